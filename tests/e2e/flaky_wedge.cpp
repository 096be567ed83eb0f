// A stand-in wedge for the end-to-end tests: the first FLAKY_WEDGE_FAILS
// starts (counted in the file FLAKY_WEDGE_COUNT) write what the real wedge
// writes when its start of wedge2 fails with Wine's transient internal error
// (1359), FLAKY_WEDGE_PAUSE_MS after their opening, and end; every later
// start runs the real wedge of dist/ with the same command tail and handles,
// and ends as it ends.
#include <fstream>
#include <string>

#include "harness.h"
#include "stand_in.h"

namespace {

void Write(const std::string& bytes) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
}

}  // namespace

int main() {
    const std::wstring countFile = e2e::VariableOf(L"FLAKY_WEDGE_COUNT");
    int starts = 0;
    std::ifstream(countFile.c_str()) >> starts;
    std::ofstream(countFile.c_str(), std::ios::trunc) << starts + 1;
    const std::wstring real = e2e::Join(e2e::DistDir(), L"wedge.exe");
    const std::wstring tail = e2e::CommandTail();

    if (starts < std::stoi(L"0" + e2e::VariableOf(L"FLAKY_WEDGE_FAILS"))) {
        // The wedge's opening, its pid line (the announce bit), and its
        // framed report with wedge2's line.
        const std::wstring wedge2Line = L"\"" + e2e::Join(e2e::DistDir(), L"wedge2.exe") + L"\" " +
                                        std::to_wstring(GetCurrentProcessId()) + L" 132 0 \"\" " + tail;
        Write("  \r\n ----Tolvek wedge: pid for wedge is " + std::to_string(GetCurrentProcessId()) + ".\r\n");
        Sleep(static_cast<DWORD>(std::stoul(L"0" + e2e::VariableOf(L"FLAKY_WEDGE_PAUSE_MS"))));
        Write("\r\n ----Tolvek wedge error: could not run (" + e2e::WedgeBytes(wedge2Line) +
              ").\r\n     error # 1359 \"" + e2e::SystemTextBytes(ERROR_INTERNAL_ERROR) + "\".\r\n");
        return 0;
    }

    return e2e::RunInstead(real);
}
