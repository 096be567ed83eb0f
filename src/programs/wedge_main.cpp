// The GUI-subsystem entry of wedge.exe.
#include <windows.h>

#include "wedge/driver/entry.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return wedge::WedgeMain();
}
