// A stand-in wedge2 for the end-to-end tests, put beside a copy of the wedge:
// it waits LATE_WEDGE2_MS, then runs the real wedge2 that LATE_WEDGE2_REAL
// names with its own command tail, handles and console, and ends as it ends.
// It stands for a wedge2 that comes late, on a loaded machine.
#include <string>

#include "stand_in.h"

int main() {
    Sleep(static_cast<DWORD>(std::stoul(L"0" + e2e::VariableOf(L"LATE_WEDGE2_MS"))));
    return e2e::RunInstead(e2e::VariableOf(L"LATE_WEDGE2_REAL"));
}
