// The sample program of the demo: prints its arguments, its working
// directory and SAMPLE_GREETING (set by a directive), then reads one line
// from standard input and prints it. Text goes out as UTF-8.
#include <windows.h>
//
#include <shellapi.h>

#include <string>

namespace {

// Converts in two calls: the first has no output buffer and yields the byte count, the second
// fills a string of that size. With the default length of -1 the API counts and writes the
// terminator too, which is why only that case pops a byte. A zero length returns early because the
// API rejects it.
std::string Utf8(const wchar_t* text, int length = -1) {
    if (length == 0) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    if (length < 0 && !out.empty()) out.pop_back();  // the terminator
    return out;
}

void Say(const std::string& text) {
    const std::string line = text + "\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
              nullptr);
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    // The count includes the program name, so 1 prints as 0; the test keeps a count of 0 from
    // printing -1.
    Say("sample: " + std::to_string(count > 0 ? count - 1 : 0) + " argument(s)");
    for (int i = 1; argv != nullptr && i < count; ++i) Say("  [" + std::to_string(i) + "] " + Utf8(argv[i]));
    // The array and its strings are one block, so a single call frees them all.
    if (argv != nullptr) LocalFree(argv);

    wchar_t directory[MAX_PATH * 4];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH * 4, directory);
    Say("sample: working directory " + Utf8(directory, static_cast<int>(length)));

    wchar_t greeting[1024];
    const DWORD greetingLength = GetEnvironmentVariableW(L"SAMPLE_GREETING", greeting, 1024);
    Say(greetingLength > 0 && greetingLength < 1024
            ? "sample: SAMPLE_GREETING=" + Utf8(greeting, static_cast<int>(greetingLength))
            : std::string("sample: SAMPLE_GREETING is not set"));

    std::string line;
    char unit = 0;
    DWORD got = 0;
    // Reading single bytes leaves input after the newline unconsumed.
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &unit, 1, &got, nullptr) && got == 1 && unit != '\n')
        line.push_back(unit);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // got is still 1 when a newline ended the loop, so an empty line counts as input.
    Say(got == 1 || !line.empty() ? "sample: read \"" + line + "\"" : std::string("sample: no input"));
    return 0;
}
