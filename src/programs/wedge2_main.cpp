// wedge2 (also shipped as wedgec.exe and grevodak.exe): runs the command that
// the wedge hands it in the console that the wedge made for it, and ends with
// the program's exit status (wedge2/win32/wedge2_win32.h).
#include <windows.h>

#include <string>

#include "wedge2/win32/wedge2_win32.h"

namespace {

[[noreturn]] void RunAndExit() {
    const std::u16string commandLine(reinterpret_cast<const char16_t*>(GetCommandLineW()));
    ExitProcess(static_cast<UINT>(wedge::wedge2::win32::RunWedge2(commandLine)));
}

}  // namespace

// The C runtime's: runs the static constructors, once.
extern "C" void __main();

// wedge2 starts here (-e), ahead of the C runtime's start-up: it reads its
// command line with GetCommandLineW, uses no stdio and ends with
// ExitProcess, so of that work only the static constructors are needed;
// the heap is msvcrt's own, ready when the DLL is loaded.
extern "C" [[noreturn]] void Wedge2Entry() {
    __main();
    RunAndExit();
}

// The runtime's start-up object names main; the entry above never calls it.
int main() {
    RunAndExit();
}
