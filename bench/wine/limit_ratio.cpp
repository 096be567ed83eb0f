// The speed limits, side by side in one run under Wine (or on Windows), each
// figure against the bare program that is its limit:
// - the whole run of a program that ends at once through wedge-run against a
//   bare chain of three (bare_run -> bare_launcher -> bare_wedge2), from the
//   start to the parent's end of the run (the first process gone, its output
//   at its end), and its two parts either side of the program's first
//   instruction;
// - wedge-run --pty and --pty=plain against the bare pseudo-console host
//   (bare_pty_host): the time to the first byte of an unflushed prompt, the
//   whole run of a program that ends at once, and the rate at which the
//   console carries line-sized and 64 KiB writes (from the program's first
//   text to its last, so without the start); the prompt and the whole run
//   also against the bare host started behind the bare chain's own starts
//   (bare_run -> bare_launcher -> bare_pty_host, as wedge-run -> wedge ->
//   wedge2, bare_run relaying its input as wedge-run does);
// - the library's read path (wedge_run_read, 64 KiB reads) against the same
//   program's output read from a pipe directly.
// The variants alternate, round by round, so that a slow spell of the machine
// falls on all of them. It asserts nothing.
//   limit_ratio.exe [rounds [programs folder [groups [other programs folder]]]]
// groups: any of whole, pty, read, comma-separated (all by default); start
// runs only the pseudo console's start and end (the whole run, the prompt and
// its answer), without the throughput; prompt only the prompt and its answer.
// The whole run, the prompts and the line-sized writes go through the other
// folder's programs too, when it is given (another build's, installed:
// before and after a change), run by run alternating with ours; the median
// of the pairs' differences, and how often ours was faster, tell a change
// from the machine's noise better than two medians do.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "launch_common.h"
#include "wedge/parent.h"

namespace {

using bench::Join;
using bench::Milliseconds;
using bench::OwnFolder;

constexpr unsigned long long kReadBytes = 128ull * 1024 * 1024;
constexpr int kTextLines = 2500;
constexpr unsigned long long kConsoleBulkBytes = 4ull * 1024 * 1024;
constexpr char kEnd[] = "BENCH-END";
constexpr char kPrompt[] = "name?";
constexpr DWORD kGiveUpMs = 60000;

LONGLONG Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

double Median(std::vector<double> values) {
    values.erase(std::remove(values.begin(), values.end(), 0.0), values.end());
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The text that a console's output shows, its VT sequences left out, with the
// time at which each character arrived.
class ShownText {
public:
    void Feed(const char* bytes, size_t size, LONGLONG now) {
        for (size_t i = 0; i < size; ++i) {
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            switch (state_) {
                case State::Text:
                    if (c == 0x1B) {
                        state_ = State::Escape;
                    } else if (c >= 0x20 && c != 0x7F) {
                        text_.push_back(static_cast<char>(c));
                        times_.push_back(now);
                    }
                    break;
                case State::Escape:
                    state_ = c == '[' ? State::Csi : c == ']' ? State::Osc : State::Text;
                    break;
                case State::Csi:
                    if (c >= 0x40 && c <= 0x7E) state_ = State::Text;
                    break;
                case State::Osc:
                    if (c == 0x07 || c == 0x1B) state_ = State::Text;
                    break;
            }
        }
    }
    // When the first character of `wanted` arrived, or 0 while it has not;
    // then only the tail that a later match could start in is kept.
    LONGLONG Arrival(std::string_view wanted) {
        const size_t at = text_.find(wanted);
        if (at != std::string::npos) return times_[at];
        if (text_.size() > wanted.size()) {
            const size_t drop = text_.size() - wanted.size();
            text_.erase(0, drop);
            times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(drop));
        }
        return 0;
    }

private:
    enum class State { Text, Escape, Csi, Osc } state_ = State::Text;
    std::string text_;
    std::vector<LONGLONG> times_;
};

// A child with its standard input on a pipe that the benchmark writes and
// its standard output and error on one that it reads.
struct Child {
    HANDLE process = nullptr;
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    LONGLONG started = 0;

    // `outputSize`: the output pipe's buffer, 0 for the system's default.
    bool Start(std::wstring commandLine, const std::wstring& directory = std::wstring(),
               DWORD outputSize = 0) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE inputRead = nullptr, outputWrite = nullptr;
        if (!CreatePipe(&inputRead, &input, &inherit, 0)) return false;
        if (!CreatePipe(&output, &outputWrite, &inherit, outputSize)) return false;
        SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inputRead;
        startup.hStdOutput = outputWrite;
        startup.hStdError = outputWrite;
        PROCESS_INFORMATION info{};
        started = Now();
        const BOOL created = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                            directory.empty() ? nullptr : directory.c_str(), &startup, &info);
        CloseHandle(inputRead);
        CloseHandle(outputWrite);
        if (!created) return false;
        CloseHandle(info.hThread);
        process = info.hProcess;
        return true;
    }
    void CloseInput() {
        if (input != nullptr) CloseHandle(input);
        input = nullptr;
    }
    // Reads to the output's end, `seen` told of every chunk; then the end of
    // the process. The time of the parent's end of the run.
    LONGLONG ReadToEnd(const std::function<void(const char*, size_t, LONGLONG)>& seen) {
        std::vector<char> buffer(1 << 16);
        DWORD got = 0;
        while (ReadFile(output, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0)
            if (seen) seen(buffer.data(), got, Now());
        WaitForSingleObject(process, kGiveUpMs);
        return Now();
    }
    ~Child() {
        CloseInput();
        if (output != nullptr) CloseHandle(output);
        if (process != nullptr) {
            TerminateProcess(process, 1);
            CloseHandle(process);
        }
    }
};

// ms from the start to the parent's end of the run.
double WholeRun(const std::wstring& commandLine, const std::wstring& directory = std::wstring()) {
    Child child;
    if (!child.Start(commandLine, directory)) return 0;
    child.CloseInput();
    return Milliseconds(child.ReadToEnd(nullptr) - child.started);
}

// The whole run of the stand-in, and its two parts: ms to the program's first
// instruction (the stamp it writes) and from there to the parent's end.
struct SplitRun {
    std::vector<double>* whole;
    std::vector<double>* start;
    std::vector<double>* end;
};
void WholeRunSplit(const std::wstring& commandLine, const std::wstring& stamp, const SplitRun& into) {
    DeleteFileW(stamp.c_str());
    SetEnvironmentVariableW(L"WEDGE_BENCH_STAMP", stamp.c_str());
    Child child;
    const bool started = child.Start(commandLine);
    SetEnvironmentVariableW(L"WEDGE_BENCH_STAMP", nullptr);
    if (!started) return into.whole->push_back(0);
    child.CloseInput();
    const LONGLONG ended = child.ReadToEnd(nullptr);
    into.whole->push_back(Milliseconds(ended - child.started));
    LARGE_INTEGER first{};
    DWORD got = 0;
    HANDLE file = CreateFileW(stamp.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const bool read = ReadFile(file, &first, sizeof first, &got, nullptr) && got == sizeof first;
    CloseHandle(file);
    if (!read || first.QuadPart < child.started || first.QuadPart > ended) return;
    into.start->push_back(Milliseconds(first.QuadPart - child.started));
    into.end->push_back(Milliseconds(ended - first.QuadPart));
}

// The prompt's first byte, ms after the start; then the answer (a line
// end that the console sees as Enter) and the end of the run.
struct PromptTimes {
    double prompt = 0;
    double endAfterAnswer = 0;
};
PromptTimes Prompt(const std::wstring& commandLine, const std::wstring& directory, std::string_view answer) {
    PromptTimes times;
    Child child;
    if (!child.Start(commandLine, directory)) return times;
    ShownText shown;
    LONGLONG answered = 0;
    const LONGLONG ended = child.ReadToEnd([&](const char* bytes, size_t size, LONGLONG now) {
        shown.Feed(bytes, size, now);
        if (answered != 0) return;
        if (const LONGLONG arrival = shown.Arrival(kPrompt)) {
            times.prompt = Milliseconds(arrival - child.started);
            DWORD written = 0;
            WriteFile(child.input, answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr);
            child.CloseInput();
            answered = Now();
        }
    });
    if (answered != 0) times.endAfterAnswer = Milliseconds(ended - answered);
    return times;
}

// MB/s of the program's bytes as the console carries them: from the arrival
// of their first text to that of the end mark.
double Carried(const std::wstring& commandLine, const std::wstring& directory, std::string_view first,
               unsigned long long bytes) {
    Child child;
    if (!child.Start(commandLine, directory)) return 0;
    child.CloseInput();
    ShownText shown;
    LONGLONG began = 0, finished = 0;
    child.ReadToEnd([&](const char* chunk, size_t size, LONGLONG now) {
        if (finished != 0) return;
        shown.Feed(chunk, size, now);
        if (began == 0) began = shown.Arrival(first);
        if (began != 0) finished = shown.Arrival(kEnd);
    });
    if (began == 0 || finished <= began) return 0;
    return static_cast<double>(bytes) / 1e6 / (Milliseconds(finished - began) / 1000);
}

// MB/s of kReadBytes read from a pipe in 64 KiB reads, first byte to last.
// The library's stream pipe holds 64 KiB; the system's default pipe less.
double ReadDirect(const std::wstring& commandLine, DWORD pipeSize) {
    Child child;
    if (!child.Start(commandLine, std::wstring(), pipeSize)) return 0;
    child.CloseInput();
    unsigned long long total = 0;
    LONGLONG first = 0, last = 0;
    child.ReadToEnd([&](const char*, size_t size, LONGLONG now) {
        if (first == 0) first = now;
        total += size;
        last = now;
    });
    if (total < kReadBytes || last <= first) return 0;
    return static_cast<double>(kReadBytes) / 1e6 / (Milliseconds(last - first) / 1000);
}

// The same through the library; the wedge's opening (4 bytes) comes first.
double ReadThroughLibrary(const std::wstring& wedge, const std::wstring& folder) {
    wedge_request* request = nullptr;
    if (wedge_request_create(&request) != WEDGE_OK) return 0;
    wedge_request_set_wedge(request, wedge.c_str());
    wedge_request_set_directory(request, folder.c_str());
    wedge_request_set_program(request, L"bench_writer.exe");
    wedge_request_add_argument(request, L"bulk");
    wedge_request_add_argument(request, std::to_wstring(kReadBytes).c_str());
    wedge_run* run = nullptr;
    double rate = 0;
    if (wedge_start(request, &run) == WEDGE_OK) {
        std::vector<char> buffer(1 << 16);
        unsigned long long total = 0;
        LONGLONG first = 0, last = 0;
        size_t got = 0;
        while (wedge_run_read(run, buffer.data(), buffer.size(), &got) == WEDGE_OK && got > 0) {
            total += got;
            if (first == 0 && total > 4) first = Now();
            last = Now();
        }
        wedge_run_wait(run, kGiveUpMs);
        wedge_run_free(run);
        if (total >= kReadBytes + 4 && last > first)
            rate = static_cast<double>(kReadBytes) / 1e6 / (Milliseconds(last - first) / 1000);
    } else {
        std::fprintf(stderr, "limit_ratio: the library's start failed: %ls\n",
                     wedge_request_message(request));
    }
    wedge_request_free(request);
    return rate;
}

// The differences round by round, where both gave a figure: a slow spell
// of the machine that spans a round falls on both.
std::vector<double> Differences(const std::vector<double>& ours, const std::vector<double>& theirs) {
    std::vector<double> differences;
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
        if (ours[i] != 0 && theirs[i] != 0) differences.push_back(ours[i] - theirs[i]);
    return differences;
}

// Their median; a difference may be 0, which Median would take for a missed run.
double PairedDifference(const std::vector<double>& ours, const std::vector<double>& theirs) {
    std::vector<double> differences = Differences(ours, theirs);
    if (differences.empty()) return 0;
    std::sort(differences.begin(), differences.end());
    const size_t n = differences.size();
    return n % 2 ? differences[n / 2] : (differences[n / 2 - 1] + differences[n / 2]) / 2;
}

double Ratio(double ours, double limit) {
    return limit > 0 ? ours / limit : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const std::wstring benchFolder = OwnFolder();
    const std::wstring dist = bench::ProgramsFolder(argc, argv);
    SetEnvironmentVariableW(L"WEDGE_BENCH_STAMP", nullptr);

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = Join(temp, L"wedge-limit-bench-" + std::to_wstring(GetCurrentProcessId()));
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring writer = Join(folder, L"bench_writer.exe"), standIn = Join(folder, L"stand_in.exe");
    if (!CopyFileW(Join(benchFolder, L"bench_writer.exe").c_str(), writer.c_str(), FALSE) ||
        !CopyFileW(Join(benchFolder, L"stand_in.exe").c_str(), standIn.c_str(), FALSE)) {
        std::fprintf(stderr, "limit_ratio: cannot copy the programs into %ls (error %lu)\n", folder.c_str(),
                     GetLastError());
        return 1;
    }
    // The opening of a command line that runs `programs`' wedge-run with
    // `options` in the folder; none without a folder of programs.
    const auto wedgeRunOf = [&](const std::wstring& programs, const wchar_t* options) {
        return programs.empty()
                   ? std::wstring()
                   : L"\"" + Join(programs, L"wedge-run.exe") + L"\" " + options + L"-- \"" + folder + L"\" ";
    };
    const std::wstring run = wedgeRunOf(dist, L""), pty = wedgeRunOf(dist, L"--pty "),
                       plain = wedgeRunOf(dist, L"--pty=plain ");
    // Another build's programs, timed beside ours: before and after a change in one run.
    const std::wstring other = argc > 4 ? bench::Wide(argv[4]) : std::wstring();
    const std::wstring otherRun = wedgeRunOf(other, L""), otherPty = wedgeRunOf(other, L"--pty "),
                       otherPlain = wedgeRunOf(other, L"--pty=plain ");
    std::vector<double> otherWhole, otherStart, otherEnd, otherPrompt, otherPlainPrompt, otherLines,
        otherPlainLines;
    const std::wstring stamp = Join(folder, L"stamp");
    const std::wstring host = L"\"" + Join(benchFolder, L"bare_pty_host.exe") + L"\" ";
    const std::wstring bareChain = L"\"" + Join(benchFolder, L"bare_run.exe") + L"\" \"" +
                                   Join(benchFolder, L"bare_launcher.exe") + L"\" \"" +
                                   Join(benchFolder, L"bare_wedge2.exe") + L"\" --chdir \"" + folder +
                                   L"\" \"" + standIn + L"\"";
    const std::wstring text = L"text " + std::to_wstring(kTextLines) + L" BENCH-END";
    const std::wstring bulk = L"bulk " + std::to_wstring(kConsoleBulkBytes) + L" BENCH-END";
    const std::wstring readBulk = L"bulk " + std::to_wstring(kReadBytes);
    const std::wstring wedge = Join(dist, L"wedge.exe");
    constexpr unsigned long long kTextBytes = 80ull * kTextLines;

    enum {
        WholeOurs,
        WholeBare,
        WholeOursStart,
        WholeBareStart,
        WholeOursEnd,
        WholeBareEnd,
        PtyEndOurs,
        PtyEndPlain,
        PtyEndBare,
        PtyEndChain,
        PromptOurs,
        PromptPlain,
        PromptBare,
        PromptChain,
        AnswerOurs,
        AnswerPlain,
        AnswerBare,
        AnswerChain,
        LinesOurs,
        LinesPlain,
        LinesBare,
        BulkOurs,
        BulkPlain,
        BulkBare,
        ReadLibrary,
        ReadDirectPipe,
        ReadDefaultPipe,
        kFigures
    };
    const char* const names[kFigures] = {"whole run: wedge-run",
                                         "whole run: bare chain",
                                         "whole run's start: wedge-run",
                                         "whole run's start: bare chain",
                                         "whole run's end: wedge-run",
                                         "whole run's end: bare chain",
                                         "pty end: --pty",
                                         "pty end: --pty=plain",
                                         "pty end: bare host",
                                         "pty end: bare chain",
                                         "prompt: --pty",
                                         "prompt: --pty=plain",
                                         "prompt: bare host",
                                         "prompt: bare chain",
                                         "answer: --pty",
                                         "answer: --pty=plain",
                                         "answer: bare host",
                                         "answer: bare chain",
                                         "lines: --pty",
                                         "lines: --pty=plain",
                                         "lines: bare host",
                                         "bulk: --pty",
                                         "bulk: --pty=plain",
                                         "bulk: bare host",
                                         "read: library",
                                         "read: pipe of 64 KiB",
                                         "read: default pipe"};
    std::vector<std::vector<double>> samples(kFigures);
    const std::wstring hostWriter = host + L"\"" + writer + L"\" ";
    const std::wstring chainHost = L"\"" + Join(benchFolder, L"bare_run.exe") + L"\" --relay-input \"" +
                                   Join(benchFolder, L"bare_launcher.exe") + L"\" " + host;
    const auto prompt = [&](const std::wstring& line, std::string_view answer, int at, int after) {
        const PromptTimes times = Prompt(line + L"prompt", folder, answer);
        samples[at].push_back(times.prompt);
        samples[after].push_back(times.endAfterAnswer);
    };
    struct Step {
        const char* group;
        std::function<void()> run;
    };
    const std::vector<Step> all = {
        {"whole",
         [&] {
             // With the other build, its runs alternate with ours, in turned
             // order, each pair's difference kept: the machine's slow spells
             // fall on both sides of a pair alike.
             for (int i = 0; i < 3; ++i) {
                 const bool otherFirst = !otherRun.empty() && (i + otherWhole.size()) % 2 == 1;
                 if (otherFirst)
                     WholeRunSplit(otherRun + L"stand_in.exe", stamp, {&otherWhole, &otherStart, &otherEnd});
                 WholeRunSplit(run + L"stand_in.exe", stamp,
                               {&samples[WholeOurs], &samples[WholeOursStart], &samples[WholeOursEnd]});
                 if (!otherRun.empty() && !otherFirst)
                     WholeRunSplit(otherRun + L"stand_in.exe", stamp, {&otherWhole, &otherStart, &otherEnd});
             }
         }},
        {"whole",
         [&] {
             for (int i = 0; i < 3; ++i)
                 WholeRunSplit(bareChain, stamp,
                               {&samples[WholeBare], &samples[WholeBareStart], &samples[WholeBareEnd]});
         }},
        {"pty,start", [&] { samples[PtyEndOurs].push_back(WholeRun(pty + L"stand_in.exe")); }},
        {"pty,start", [&] { samples[PtyEndPlain].push_back(WholeRun(plain + L"stand_in.exe")); }},
        {"pty,start",
         [&] { samples[PtyEndBare].push_back(WholeRun(host + L"\"" + standIn + L"\"", folder)); }},
        {"pty,start",
         [&] { samples[PtyEndChain].push_back(WholeRun(chainHost + L"\"" + standIn + L"\"", folder)); }},
        {"pty,start,prompt", [&] { prompt(pty + L"bench_writer.exe ", "a\n", PromptOurs, AnswerOurs); }},
        {"pty,start,prompt", [&] { prompt(plain + L"bench_writer.exe ", "a\n", PromptPlain, AnswerPlain); }},
        {"pty,start,prompt",
         [&] {
             if (otherPty.empty()) return;
             otherPrompt.push_back(Prompt(otherPty + L"bench_writer.exe prompt", folder, "a\n").prompt);
             otherPlainPrompt.push_back(
                 Prompt(otherPlain + L"bench_writer.exe prompt", folder, "a\n").prompt);
         }},
        {"pty,start,prompt", [&] { prompt(hostWriter, "a\r", PromptBare, AnswerBare); }},
        {"pty,start,prompt",
         [&] { prompt(chainHost + L"\"" + writer + L"\" ", "a\r", PromptChain, AnswerChain); }},
        {"pty",
         [&] {
             samples[LinesOurs].push_back(
                 Carried(pty + L"bench_writer.exe " + text, folder, "abcdefgh", kTextBytes));
         }},
        {"pty",
         [&] {
             samples[LinesPlain].push_back(
                 Carried(plain + L"bench_writer.exe " + text, folder, "abcdefgh", kTextBytes));
         }},
        {"pty",
         [&] {
             if (otherPty.empty()) return;
             otherLines.push_back(
                 Carried(otherPty + L"bench_writer.exe " + text, folder, "abcdefgh", kTextBytes));
             otherPlainLines.push_back(
                 Carried(otherPlain + L"bench_writer.exe " + text, folder, "abcdefgh", kTextBytes));
         }},
        {"pty",
         [&] { samples[LinesBare].push_back(Carried(hostWriter + text, folder, "abcdefgh", kTextBytes)); }},
        {"pty",
         [&] {
             samples[BulkOurs].push_back(
                 Carried(pty + L"bench_writer.exe " + bulk, folder, "xxxxxxxx", kConsoleBulkBytes));
         }},
        {"pty",
         [&] {
             samples[BulkPlain].push_back(
                 Carried(plain + L"bench_writer.exe " + bulk, folder, "xxxxxxxx", kConsoleBulkBytes));
         }},
        {"pty",
         [&] {
             samples[BulkBare].push_back(Carried(hostWriter + bulk, folder, "xxxxxxxx", kConsoleBulkBytes));
         }},
        {"read", [&] { samples[ReadLibrary].push_back(ReadThroughLibrary(wedge, folder)); }},
        {"read",
         [&] { samples[ReadDirectPipe].push_back(ReadDirect(L"\"" + writer + L"\" " + readBulk, 1 << 16)); }},
        {"read",
         [&] { samples[ReadDefaultPipe].push_back(ReadDirect(L"\"" + writer + L"\" " + readBulk, 0)); }},
    };
    const std::string chosen = argc > 3 ? argv[3] : "whole,pty,read";
    const auto wanted = [&](std::string_view group) {
        return ("," + chosen + ",").find("," + std::string(group) + ",") != std::string::npos;
    };
    // A step may belong to several groups, comma-separated.
    const auto wantedAny = [&](std::string_view groups) {
        for (size_t at = 0; at <= groups.size();) {
            const size_t end = std::min(groups.find(',', at), groups.size());
            if (wanted(groups.substr(at, end - at))) return true;
            at = end + 1;
        }
        return false;
    };
    std::vector<std::function<void()>> steps;
    for (const Step& step : all)
        if (wantedAny(step.group)) steps.push_back(step.run);
    // One round first for the caches, then the rounds, each in a turned order.
    for (const auto& step : steps) step();
    for (auto& figure : samples) figure.clear();
    for (auto* figure : {&otherWhole, &otherStart, &otherEnd, &otherPrompt, &otherPlainPrompt, &otherLines,
                         &otherPlainLines})
        figure->clear();
    for (int turn = 0; turn < rounds; ++turn)
        for (size_t i = 0; i < steps.size(); ++i) steps[(i + static_cast<size_t>(turn)) % steps.size()]();

    std::vector<double> m(kFigures);
    std::vector<size_t> missed(kFigures);
    for (int i = 0; i < kFigures; ++i) {
        m[i] = Median(samples[i]);
        missed[i] = static_cast<size_t>(std::count(samples[i].begin(), samples[i].end(), 0.0));
    }
    std::printf("the speed limits, %d rounds side by side, medians\n", rounds);
    if (wanted("whole"))
        std::printf(
            "  whole run of a program that ends at once, ms: wedge-run %.1f, bare chain of three %.1f; "
            "ratio %.3f (goal <= 1.10)\n",
            m[WholeOurs], m[WholeBare], Ratio(m[WholeOurs], m[WholeBare]));
    if (wanted("whole"))
        std::printf(
            "    to the program's first instruction: wedge-run %.1f, bare chain %.1f; from there to the end: "
            "%.1f, %.1f\n",
            m[WholeOursStart], m[WholeBareStart], m[WholeOursEnd], m[WholeBareEnd]);
    if (wanted("whole") && !otherWhole.empty())
        std::printf(
            "  the same through %ls: wedge-run %.1f; ratio %.3f; to the first instruction %.1f, from there "
            "%.1f\n",
            other.c_str(), Median(otherWhole), Ratio(Median(otherWhole), m[WholeBare]), Median(otherStart),
            Median(otherEnd));
    // Ours less the other build's, run after run.
    const std::vector<double> pairs = Differences(samples[WholeOurs], otherWhole);
    if (wanted("whole") && !pairs.empty()) {
        double sum = 0;
        size_t faster = 0;
        for (double difference : pairs) {
            sum += difference;
            if (difference < 0) ++faster;
        }
        std::printf(
            "    ours less the other's, run by run (%zu pairs): median %+.1f ms, mean %+.1f ms; ours faster "
            "in %zu\n",
            pairs.size(), PairedDifference(samples[WholeOurs], otherWhole),
            sum / static_cast<double>(pairs.size()), faster);
    }
    if (wanted("pty") || wanted("start"))
        std::printf(
            "  pseudo console, whole run of a program that ends at once, ms: --pty %.1f, --pty=plain %.1f, "
            "bare host %.1f, bare host behind the bare chain %.1f; ratios to the bare host %.3f, %.3f; later "
            "than the bare host behind the chain by %.1f and %.1f\n",
            m[PtyEndOurs], m[PtyEndPlain], m[PtyEndBare], m[PtyEndChain], Ratio(m[PtyEndOurs], m[PtyEndBare]),
            Ratio(m[PtyEndPlain], m[PtyEndBare]), m[PtyEndOurs] - m[PtyEndChain],
            m[PtyEndPlain] - m[PtyEndChain]);
    if (wanted("pty") || wanted("start") || wanted("prompt")) {
        std::printf(
            "  pseudo console, first byte of an unflushed prompt, ms: --pty %.1f, --pty=plain %.1f, bare "
            "host %.1f, bare host behind the bare chain %.1f\n",
            m[PromptOurs], m[PromptPlain], m[PromptBare], m[PromptChain]);
        std::printf(
            "    later than the bare host behind the chain by %.1f and %.1f (goal <= 20); than the bare "
            "host alone by %.1f and %.1f (goal <= 100)\n",
            m[PromptOurs] - m[PromptChain], m[PromptPlain] - m[PromptChain], m[PromptOurs] - m[PromptBare],
            m[PromptPlain] - m[PromptBare]);
        if (!otherPrompt.empty())
            std::printf(
                "    the same through %ls: --pty %.1f, --pty=plain %.1f; later than behind the chain by %.1f "
                "and %.1f; ours later than it, round by round, by %.1f and %.1f\n",
                other.c_str(), Median(otherPrompt), Median(otherPlainPrompt),
                Median(otherPrompt) - m[PromptChain], Median(otherPlainPrompt) - m[PromptChain],
                PairedDifference(samples[PromptOurs], otherPrompt),
                PairedDifference(samples[PromptPlain], otherPlainPrompt));
        std::printf(
            "    round by round, --pty=plain later than --pty by %.1f; --pty later than the bare host behind "
            "the chain by %.1f\n",
            PairedDifference(samples[PromptPlain], samples[PromptOurs]),
            PairedDifference(samples[PromptOurs], samples[PromptChain]));
        std::printf(
            "  pseudo console, the run's end after the prompt's answer, ms: --pty %.1f, --pty=plain %.1f, "
            "bare host %.1f, bare host behind the bare chain %.1f\n",
            m[AnswerOurs], m[AnswerPlain], m[AnswerBare], m[AnswerChain]);
    }
    if (wanted("pty")) {
        std::printf(
            "  pseudo console, %d line-sized writes (80 bytes), MB/s: --pty %.2f, --pty=plain %.2f, bare "
            "host "
            "%.2f; ratios %.3f, %.3f (goal >= 0.9)\n",
            kTextLines, m[LinesOurs], m[LinesPlain], m[LinesBare], Ratio(m[LinesOurs], m[LinesBare]),
            Ratio(m[LinesPlain], m[LinesBare]));
        if (!otherLines.empty())
            std::printf("    the same through %ls: --pty %.2f, --pty=plain %.2f; ratios %.3f, %.3f\n",
                        other.c_str(), Median(otherLines), Median(otherPlainLines),
                        Ratio(Median(otherLines), m[LinesBare]),
                        Ratio(Median(otherPlainLines), m[LinesBare]));
        std::printf(
            "  pseudo console, %llu MiB in 64 KiB writes, MB/s: --pty %.2f, --pty=plain %.2f, bare host "
            "%.2f; "
            "ratios %.3f, %.3f (goal >= 0.9)\n",
            kConsoleBulkBytes >> 20, m[BulkOurs], m[BulkPlain], m[BulkBare], Ratio(m[BulkOurs], m[BulkBare]),
            Ratio(m[BulkPlain], m[BulkBare]));
    }
    if (wanted("read"))
        std::printf(
            "  the library's read path, %llu MiB in 64 KiB reads, MB/s: wedge_run_read %.1f, direct pipe of "
            "64 KiB %.1f; ratio %.3f (goal >= 0.95); direct pipe of the default size %.1f (%.3f)\n",
            kReadBytes >> 20, m[ReadLibrary], m[ReadDirectPipe], Ratio(m[ReadLibrary], m[ReadDirectPipe]),
            m[ReadDefaultPipe], Ratio(m[ReadLibrary], m[ReadDefaultPipe]));
    for (int i = 0; i < kFigures; ++i)
        if (missed[i] > 0) std::printf("  (%s: %zu runs gave no figure)\n", names[i], missed[i]);

    for (const std::wstring& file : {writer, standIn, stamp}) DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
    return 0;
}
