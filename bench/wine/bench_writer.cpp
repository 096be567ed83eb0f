// The benchmarks' writing program: writes to its standard output and ends.
//   bench_writer.exe bulk BYTES [END]  BYTES in writes of 64 KiB
//   bench_writer.exe text LINES [END]  LINES lines of 80 bytes, one write each
//   bench_writer.exe lines N GAP       N lines, each the performance counter at
//                                      its write in decimal, GAP ms apart
//   bench_writer.exe prompt            "name? " through the C runtime, not
//                                      flushed, then reads a line and ends
// With END, a line end and END follow the output, so that a reader of a
// console's rendering of it sees where it ends.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

namespace {

bool WriteEnd(HANDLE output, int argc, wchar_t** argv, int at) {
    if (argc <= at) return true;
    char end[128];
    const int size = std::snprintf(end, sizeof end, "\r\n%ls\r\n", argv[at]);
    DWORD written = 0;
    return size > 0 && size < static_cast<int>(sizeof end) &&
           WriteFile(output, end, static_cast<DWORD>(size), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if ((argc == 3 || argc == 4) && wcscmp(argv[1], L"bulk") == 0) {
        std::vector<char> block(64 * 1024, 'x');
        for (unsigned long long left = wcstoull(argv[2], nullptr, 10); left > 0;) {
            const DWORD size =
                left < block.size() ? static_cast<DWORD>(left) : static_cast<DWORD>(block.size());
            if (!WriteFile(output, block.data(), size, &written, nullptr)) return 1;
            left -= written;
        }
        return WriteEnd(output, argc, argv, 3) ? 0 : 1;
    }
    if ((argc == 3 || argc == 4) && wcscmp(argv[1], L"text") == 0) {
        char line[80];
        for (long i = 0, lines = wcstol(argv[2], nullptr, 10); i < lines; ++i) {
            for (size_t at = 0; at + 2 < sizeof line; ++at) line[at] = static_cast<char>('a' + (i + at) % 26);
            line[sizeof line - 2] = '\r';
            line[sizeof line - 1] = '\n';
            if (!WriteFile(output, line, sizeof line, &written, nullptr)) return 1;
        }
        return WriteEnd(output, argc, argv, 3) ? 0 : 1;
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
    if (argc == 2 && wcscmp(argv[1], L"prompt") == 0) {
        std::printf("name? ");
        char answer[256];
        return std::fgets(answer, sizeof answer, stdin) != nullptr ? 0 : 1;
    }
    return 2;
}
