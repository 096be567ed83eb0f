// wedge2's executor: it carries out what wedge2's portable decisions say
// (the plan, the channels, the run's control, the pseudo console) with
// Win32, and is covered end to end.
//
// The program inherits wedge2's standard handles and environment untouched,
// so its output reaches the parent byte for byte; wedge2's own words go to
// standard error only when the program cannot be started, and otherwise to
// the console window alone. The program and everything it starts run in a
// job that ends with wedge2, so closing the window ends them all.
#pragma once

#include <string>

namespace wedge::wedge2::win32 {

// The whole of wedge2 for its command line (as GetCommandLineW gives it):
// a host's run when it was started as one, otherwise the program's run.
// The status wedge2 ends with.
int RunWedge2(const std::u16string& commandLine);

}  // namespace wedge::wedge2::win32
