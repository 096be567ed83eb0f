// The relay benchmark's program: writes to its standard output and ends.
//   bench_writer.exe bulk BYTES     BYTES in writes of 64 KiB
//   bench_writer.exe lines N GAP    N lines, each the performance counter at
//                                   its write in decimal, GAP ms apart
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (argc == 3 && wcscmp(argv[1], L"bulk") == 0) {
        std::vector<char> block(64 * 1024, 'x');
        for (unsigned long long left = wcstoull(argv[2], nullptr, 10); left > 0;) {
            const DWORD size =
                left < block.size() ? static_cast<DWORD>(left) : static_cast<DWORD>(block.size());
            if (!WriteFile(output, block.data(), size, &written, nullptr)) return 1;
            left -= written;
        }
        return 0;
    }
    if (argc == 4 && wcscmp(argv[1], L"lines") == 0) {
        const long lines = wcstol(argv[2], nullptr, 10);
        const DWORD gap = static_cast<DWORD>(wcstoul(argv[3], nullptr, 10));
        for (long i = 0; i < lines; ++i) {
            Sleep(gap);
            LARGE_INTEGER now;
            QueryPerformanceCounter(&now);
            char line[32];
            const int size = std::snprintf(line, sizeof line, "%lld\n", static_cast<long long>(now.QuadPart));
            if (!WriteFile(output, line, static_cast<DWORD>(size), &written, nullptr)) return 1;
        }
        return 0;
    }
    return 2;
}
