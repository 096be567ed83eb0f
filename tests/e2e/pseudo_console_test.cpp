// The pseudo-console mode end to end: an interactive program through
// wedge-run --pty and through a parent of these tests' own that starts the
// wedge itself. Prompts arrive before the parent answers them, the program
// sees a terminal, colours come as VT sequences (none with plain), the
// console's tail is never lost, and the status is the one without the mode.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.h"
#include "protocol/control_channel.h"
#include "protocol/flags.h"
#include "protocol/pseudo_console_settings.h"
#include "protocol/request_encoder.h"
#include "protocol/status_channel.h"
#include "pty_lines.h"
#include "wedge2/terminal_text.h"

namespace {

constexpr char kOpening[] = "  \r\n";
// Only a guard against a hang: an answer that works arrives in well under it.
constexpr DWORD kPatienceMs = 30000;

std::wstring Quoted(const std::wstring& argument) {
    const std::u16string quoted =
        wedge::QuoteProgramArgument(std::u16string(reinterpret_cast<const char16_t*>(argument.c_str())));
    return std::wstring(reinterpret_cast<const wchar_t*>(quoted.c_str()));
}

std::u16string U16(const std::wstring& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.c_str()));
}

// The win32 thread model has no std::mutex.
class Guard {
public:
    explicit Guard(SRWLOCK* lock) : lock_(lock) {
        AcquireSRWLockExclusive(lock_);
    }
    ~Guard() {
        ReleaseSRWLockExclusive(lock_);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    SRWLOCK* lock_;
};

// Set when a session's stream carried the wedge's report of Wine's transient
// failure to start wedge2.
std::atomic<bool> gTransientSeen{false};

// A parent that talks with the program: standard input is a pipe written
// when the test says so, standard output and standard error one pipe read
// on a thread that notes when each piece arrived. `Text` is the stream as a
// terminal user reads it (plain text); `Bytes` is the stream itself.
class Session {
public:
    Session(const std::wstring& program, std::wstring commandLine, HANDLE inherited = nullptr,
            const std::vector<std::pair<std::wstring, std::wstring>>& environment = {}) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE inputRead = nullptr, streamWrite = nullptr;
        if (!CreatePipe(&inputRead, &input_, &inherit, 0) || !CreatePipe(&stream_, &streamWrite, &inherit, 0))
            throw std::runtime_error("CreatePipe failed");
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(stream_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inputRead;
        startup.hStdOutput = streamWrite;
        startup.hStdError = streamWrite;
        for (const auto& [name, value] : environment) SetEnvironmentVariableW(name.c_str(), value.c_str());
        PROCESS_INFORMATION created{};
        BOOL started = FALSE;
        // Wine fails a start now and then with ERROR_INTERNAL_ERROR and
        // succeeds when asked again.
        for (int attempt = 0; attempt < 3 && !started; ++attempt) {
            if (attempt > 0) Sleep(50);
            started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                     nullptr, &startup, &created);
            if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
        }
        for (const auto& [name, value] : environment) SetEnvironmentVariableW(name.c_str(), nullptr);
        CloseHandle(inputRead);
        CloseHandle(streamWrite);
        if (inherited != nullptr) CloseHandle(inherited);
        if (!started) throw std::runtime_error("CreateProcessW failed");
        CloseHandle(created.hThread);
        process_ = created.hProcess;
        arrived_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        reader_ = CreateThread(nullptr, 0, Read, this, 0, nullptr);
    }
    ~Session() {
        if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
        CloseInput();
        WaitForSingleObject(reader_, INFINITE);
        for (HANDLE handle : {reader_, process_, stream_, arrived_}) CloseHandle(handle);
    }

    // When `text` had arrived whole in the plain text, waiting for it up
    // to the guard; 0 when it did not come.
    ULONGLONG WaitFor(const std::string& text) {
        const ULONGLONG until = GetTickCount64() + kPatienceMs;
        for (;;) {
            {
                const Guard lock(&mutex_);
                const size_t at = text_.find(text);
                if (at != std::string::npos)
                    for (const auto& [end, time] : arrivals_)
                        if (end >= at + text.size()) return time;
                if (ended_) return 0;
            }
            const ULONGLONG now = GetTickCount64();
            if (now >= until) return 0;
            WaitForSingleObject(arrived_, static_cast<DWORD>(until - now));
        }
    }
    // The time just before the bytes went out.
    ULONGLONG Write(const std::string& bytes) {
        const ULONGLONG now = GetTickCount64();
        DWORD written = 0;
        WriteFile(input_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        return now;
    }
    void CloseInput() {
        if (input_ != nullptr) CloseHandle(input_);
        input_ = nullptr;
    }
    // The exit status, once the program has ended and the stream is done;
    // STILL_ACTIVE when it did not end within the guard.
    DWORD Finish() {
        CloseInput();
        if (WaitForSingleObject(process_, kPatienceMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
        WaitForSingleObject(reader_, kPatienceMs);
        DWORD status = STILL_ACTIVE;
        GetExitCodeProcess(process_, &status);
        return status;
    }
    std::string Bytes() {
        const Guard lock(&mutex_);
        return bytes_;
    }
    std::string Text() {
        const Guard lock(&mutex_);
        return text_;
    }

private:
    static DWORD WINAPI Read(void* self) {
        auto* session = static_cast<Session*>(self);
        wedge::wedge2::PlainText plain;
        std::string buffer(65536, '\0');
        DWORD got = 0;
        while (ReadFile(session->stream_, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
               got > 0) {
            const Guard lock(&session->mutex_);
            session->bytes_.append(buffer.data(), got);
            if (session->bytes_.find("error # 1359 ") != std::string::npos) gTransientSeen = true;
            plain.Feed(std::string_view(buffer.data(), got), &session->text_);
            session->arrivals_.emplace_back(session->text_.size(), GetTickCount64());
            SetEvent(session->arrived_);
        }
        const Guard lock(&session->mutex_);
        plain.Finish(&session->text_);
        session->arrivals_.emplace_back(session->text_.size(), GetTickCount64());
        session->ended_ = true;
        SetEvent(session->arrived_);
        return 0;
    }

    HANDLE input_ = nullptr;
    HANDLE stream_ = nullptr;
    HANDLE process_ = nullptr;
    HANDLE reader_ = nullptr;
    HANDLE arrived_ = nullptr;
    SRWLOCK mutex_ = SRWLOCK_INIT;
    std::string bytes_;
    std::string text_;
    // The plain text's length after each read, and when it came.
    std::vector<std::pair<size_t, ULONGLONG>> arrivals_;
    bool ended_ = false;
};

class ChildFolder {
public:
    ChildFolder() : folder_(L"pseudo console \u00e9") {
        folder_.Copy(e2e::Join(e2e::E2eDir(), L"pty_child.exe"), L"pty_child.exe");
    }
    const std::wstring& path() const {
        return folder_.path();
    }

private:
    e2e::TempFolder folder_;
};

enum class Parent { WedgeRun, Own };

struct Route {
    const char* name;
    Parent parent;
    bool plain;
};

const Route kRoutes[] = {
    {"wedge-run --pty", Parent::WedgeRun, false},
    {"wedge-run --pty=plain", Parent::WedgeRun, true},
    {"own parent", Parent::Own, false},
    {"own parent, plain", Parent::Own, true},
};

// The parent of these tests starts the wedge with a request of its own and
// reads the status channel itself.
class OwnParent {
public:
    // With `control`, the request carries a control channel too (Control()).
    OwnParent(bool plain, const std::vector<std::wstring>& command, const std::wstring& settings = L"",
              bool control = false) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE statusWrite = nullptr, controlRead = nullptr;
        if (!CreatePipe(&status_, &statusWrite, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
        SetHandleInformation(status_, HANDLE_FLAG_INHERIT, 0);
        if (control) {
            if (!CreatePipe(&controlRead, &control_, &inherit, 0))
                throw std::runtime_error("CreatePipe failed");
            SetHandleInformation(control_, HANDLE_FLAG_INHERIT, 0);
        }
        wedge::Request request;
        request.flags = wedge::WEDGE_MODE_DOS_SHELL | wedge::WEDGE_FLAG_HIDE_CONSOLE |
                        wedge::WEDGE_FLAG_CHANNELS | wedge::WEDGE_FLAG_PSEUDO_CONSOLE;
        std::u16string value = U16(settings);
        if (plain) value = wedge::WritePseudoConsoleSettings({true, 80, 25});
        if (plain || !settings.empty())
            request.directives.push_back({wedge::DirectiveKind::Set, wedge::kPseudoConsoleVariable, value});
        request.directives.push_back(
            {wedge::DirectiveKind::Set, wedge::kStatusHandleVariable,
             wedge::StatusHandleText(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(statusWrite)))});
        if (control)
            request.directives.push_back(
                {wedge::DirectiveKind::Set, wedge::kControlHandleVariable,
                 wedge::StatusHandleText(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(controlRead)))});
        std::vector<std::u16string> arguments;
        for (size_t i = 2; i < command.size(); ++i) arguments.push_back(U16(command[i]));
        request.command = wedge::BuildCommand(U16(command[0]), U16(command[1]), arguments);
        const std::wstring wedge = e2e::Join(e2e::DistDir(), L"wedge.exe");
        const std::u16string tail = *wedge::EncodeRequest(request);
        session_.emplace(wedge, L"\"" + wedge + L"\" " + std::wstring(tail.begin(), tail.end()), statusWrite);
        if (controlRead != nullptr) CloseHandle(controlRead);
    }
    ~OwnParent() {
        CloseHandle(status_);
        if (control_ != nullptr) CloseHandle(control_);
    }
    // A command on the control channel.
    void Control(const std::string& line) {
        DWORD written = 0;
        WriteFile(control_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    Session& session() {
        return *session_;
    }
    // What wedge2 wrote on the status channel, once the wedge has ended.
    std::string Record() {
        std::string bytes;
        char buffer[64];
        DWORD got = 0;
        while (ReadFile(status_, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
        return bytes;
    }

private:
    HANDLE status_ = nullptr;
    HANDLE control_ = nullptr;
    std::optional<Session> session_;
};

// The program through `route`; `command` is the directory, the program and
// its arguments.
class Chain {
public:
    Chain(const Route& route, const std::vector<std::wstring>& command,
          const std::vector<std::pair<std::wstring, std::wstring>>& environment = {}) {
        if (route.parent == Parent::Own) {
            own_.emplace(route.plain, command);
            return;
        }
        const std::wstring wedgeRun = e2e::Join(e2e::DistDir(), L"wedge-run.exe");
        std::wstring line =
            L"\"" + wedgeRun + L"\" --hide " + (route.plain ? L"--pty=plain" : L"--pty") + L" --";
        for (const std::wstring& argument : command) line += L" " + Quoted(argument);
        wedgeRun_.emplace(wedgeRun, line, nullptr, environment);
    }
    Session& session() {
        return own_ ? own_->session() : *wedgeRun_;
    }
    // The status as the parent learns it: wedge-run's, or the record's.
    std::string Status() {
        const DWORD status = session().Finish();
        if (!own_) return "exit " + std::to_string(status) + "\n";
        return own_->Record();
    }

private:
    std::optional<OwnParent> own_;
    std::optional<Session> wedgeRun_;
};

class PseudoConsoleRouteTest : public ::testing::TestWithParam<Route> {};

// Wine fails a start now and then with ERROR_INTERNAL_ERROR, and the wedge
// reports it on the stream and may not start wedge2 again (with wedge-run's
// output handed down nobody can start the chain once more without doubling
// the stream). A test whose chain met it runs again, at most twice; its
// failures count only from the run that is kept.
void RetryingTransient(const std::function<void()>& body) {
    for (int attempt = 1;; ++attempt) {
        gTransientSeen = false;
        ::testing::TestPartResultArray results;
        {
            const ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            body();
        }
        if (gTransientSeen && attempt < 3) continue;
        for (int i = 0; i < results.size(); ++i) {
            const ::testing::TestPartResult& result = results.GetTestPartResult(i);
            ADD_FAILURE_AT(result.file_name() != nullptr ? result.file_name() : "?", result.line_number())
                << result.message();
        }
        return;
    }
}

// A test of every route, run again when its chain met Wine's transient failure.
#define ROUTE_TEST(name)                                       \
    void name##Body(const Route& route);                       \
    TEST_P(PseudoConsoleRouteTest, name) {                     \
        RetryingTransient([this] { name##Body(GetParam()); }); \
    }                                                          \
    void name##Body(const Route& route)

ROUTE_TEST(ThePromptArrivesBeforeTheAnswerAndTheAnswerReachesTheProgram) {
    ChildFolder folder;
    Chain run(route, {folder.path(), L"pty_child", L"prompt"});
    Session& session = run.session();
    const ULONGLONG prompted = session.WaitFor("Your name? ");
    const ULONGLONG answered = session.Write("Ada Lovelace\r\n");
    EXPECT_NE(prompted, 0u) << "no prompt before the answer: " << session.Text();
    EXPECT_LE(prompted, answered);
    EXPECT_NE(session.WaitFor("Hello, Ada Lovelace!\r\n"), 0u) << session.Text();
    EXPECT_EQ(run.Status(), "exit 0\n");
    EXPECT_NE(session.Text().find("a terminal: yes\r\n"), std::string::npos) << session.Text();
    EXPECT_EQ(session.Bytes().rfind(kOpening, 0), 0u);
    if (route.plain) {
        EXPECT_EQ(session.Bytes().find('\x1b'), std::string::npos) << session.Bytes();
    }
}

// A batch file runs through cmd.exe in the console all the same.
ROUTE_TEST(ABatchFilesPromptArrivesBeforeTheAnswer) {
    ChildFolder folder;
    const std::string script = "@echo off\r\nset /p NAME=Your name? \r\necho Hello, %NAME%!\r\nexit /b 4\r\n";
    const HANDLE file = CreateFileW(e2e::Join(folder.path(), L"ask.cmd").c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, script.data(), static_cast<DWORD>(script.size()), &written, nullptr);
    CloseHandle(file);
    Chain run(route, {folder.path(), L"ask.cmd"});
    Session& session = run.session();
    const ULONGLONG prompted = session.WaitFor("Your name? ");
    const ULONGLONG answered = session.Write("Ada\r\n");
    EXPECT_NE(prompted, 0u) << session.Text();
    EXPECT_LE(prompted, answered);
    EXPECT_NE(session.WaitFor("Hello, Ada!\r\n"), 0u) << session.Text();
    EXPECT_EQ(run.Status(), "exit 4\n");
}

ROUTE_TEST(GetchReadsTheKeyThatTheParentWrites) {
    ChildFolder folder;
    Chain run(route, {folder.path(), L"pty_child", L"getch"});
    Session& session = run.session();
    EXPECT_NE(session.WaitFor("Press a key: "), 0u) << session.Text();
    session.Write("x");
    EXPECT_NE(session.WaitFor("key 120\r\n"), 0u) << session.Text();
    EXPECT_EQ(run.Status(), "exit 0\n");
}

// The colour set with SetConsoleTextAttribute: an SGR sequence that asks
// for bright red (91, or 31 with bold), and nothing of it with plain.
ROUTE_TEST(AColourArrivesAsAVtSequenceOrNotAtAll) {
    ChildFolder folder;
    Chain run(route, {folder.path(), L"pty_child", L"colour"});
    Session& session = run.session();
    EXPECT_EQ(run.Status(), "exit 0\n");
    EXPECT_NE(session.Text().find("red normal\r\n"), std::string::npos) << session.Text();
    const std::string bytes = session.Bytes();
    bool red = false;
    for (size_t at = 0; (at = bytes.find("\x1b[", at)) != std::string::npos; ++at) {
        const size_t end = bytes.find_first_not_of("0123456789;", at + 2);
        if (end == std::string::npos || bytes[end] != 'm') continue;
        const std::string parameters = ";" + bytes.substr(at + 2, end - at - 2) + ";";
        red = red || parameters.find(";91;") != std::string::npos ||
              (parameters.find(";31;") != std::string::npos && parameters.find(";1;") != std::string::npos);
    }
    if (route.plain) {
        EXPECT_EQ(bytes.find('\x1b'), std::string::npos) << bytes;
    } else {
        EXPECT_TRUE(red) << bytes;
    }
}

// Everything at once and gone at once: the console's tail arrives before
// the status, every byte in order.
ROUTE_TEST(AMebibyteWrittenAtTheEndArrivesWhole) {
    ChildFolder folder;
    Chain run(route, {folder.path(), L"pty_child", L"mebibyte"});
    Session& session = run.session();
    EXPECT_EQ(run.Status(), "exit 7\n");
    const std::string text = session.Text();
    const std::string expected = e2e::MebibyteLines();
    ASSERT_EQ(text.size(), std::string(kOpening).size() + expected.size()) << text.substr(text.size() - 200);
    EXPECT_TRUE(text == kOpening + expected);
    if (route.plain) {
        EXPECT_TRUE(session.Bytes() == kOpening + expected);
    }
}

// The parent's end of input is the console's: Ctrl+Z and Enter.
ROUTE_TEST(TheEndOfTheInputEndsTheProgramsReading) {
    ChildFolder folder;
    Chain run(route, {folder.path(), L"pty_child", L"lines"});
    Session& session = run.session();
    session.Write("one\ntwo\r\nthree\n");
    session.CloseInput();
    EXPECT_NE(session.WaitFor("lines 3\r\n"), 0u) << session.Text();
    EXPECT_EQ(run.Status(), "exit 0\n");
}

// Ctrl+C reaches a pseudo console as 0x03 in its input, which is what the
// parent's own 0x03 is; the host stays to report how the program ended.
ROUTE_TEST(CtrlCInTheInputEndsTheProgram) {
    ChildFolder folder;
    Chain run(route, {folder.path(), L"pty_child", L"wait"});
    Session& session = run.session();
    EXPECT_NE(session.WaitFor("waiting\r\n"), 0u) << session.Text();
    session.Write("\x03");
    // Without a handler of its own the program ends with 0 under Wine,
    // STATUS_CONTROL_C_EXIT on Windows; never with its own 9.
    const std::string status = run.Status();
    EXPECT_TRUE(status == "exit 0\n" || status == "exit 3221225786\n") << status;
}

ROUTE_TEST(TheStatusIsTheProgramsWhole) {
    ChildFolder folder;
    for (const wchar_t* status : {L"0", L"3", L"1000000", L"0xC0000005"}) {
        Chain run(route, {folder.path(), L"pty_child", L"exit", status});
        EXPECT_EQ(run.Status(), "exit " + std::to_string(std::wcstoul(status, nullptr, 0)) + "\n");
    }
}

ROUTE_TEST(TheProgramSeesNoneOfTheModesVariables) {
    ChildFolder folder;
    Chain run(route, {folder.path(), L"pty_child", L"variables"});
    EXPECT_EQ(run.Status(), "exit 0\n");
    EXPECT_NE(run.session().Text().find("settings unset, host unset\r\n"), std::string::npos)
        << run.session().Text();
}

ROUTE_TEST(AMissingProgramIsReportedAsWithoutTheMode) {
    ChildFolder folder;
    Chain run(route, {folder.path(), L"no_such_program"});
    const std::string status = run.Status();
    if (route.parent == Parent::Own) {
        EXPECT_EQ(status, "not-found 2\n");
    } else {
        EXPECT_EQ(status, "exit 127\n");
    }
    EXPECT_NE(run.session().Bytes().find("no_such_program.exe"), std::string::npos) << run.session().Bytes();
}

INSTANTIATE_TEST_SUITE_P(Routes, PseudoConsoleRouteTest, ::testing::ValuesIn(kRoutes),
                         [](const ::testing::TestParamInfo<Route>& route) {
                             return std::string(route.param.parent == Parent::Own ? "OwnParent"
                                                                                  : "WedgeRun") +
                                    (route.param.plain ? "Plain" : "Terminal");
                         });

// Node 18's readline asks at once and hears the answer.
TEST(PseudoConsoleTest, NodesReadlinePromptArrivesAtOnce) {
    const std::wstring node = e2e::Join(e2e::Join(e2e::E2eDir(), L"node18"), L"node.exe");
    if (GetFileAttributesW(node.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "no node18\\node.exe";
    const std::wstring script =
        L"const rl = require('readline').createInterface({input: process.stdin, output: process.stdout});"
        L"rl.question('Which colour? ', (a) => { console.log('chose ' + a); rl.close(); });";
    ChildFolder folder;
    Chain run(kRoutes[0], {folder.path(), node, L"-e", script}, {{L"NODE_SKIP_PLATFORM_CHECK", L"1"}});
    Session& session = run.session();
    const ULONGLONG prompted = session.WaitFor("Which colour? ");
    const ULONGLONG answered = session.Write("teal\r");
    EXPECT_NE(prompted, 0u) << session.Text();
    EXPECT_LE(prompted, answered);
    EXPECT_NE(session.WaitFor("chose teal"), 0u) << session.Text();
    EXPECT_EQ(run.Status(), "exit 0\n");
}

// Without the bit the mode's variables are taken out all the same, and one
// that no wedge2 set for its host makes none.
TEST(PseudoConsoleTest, WithoutTheBitTheVariablesAreTakenOutAndChangeNothing) {
    ChildFolder folder;
    const std::wstring wedge = e2e::Join(e2e::DistDir(), L"wedge.exe");
    for (const wchar_t* host : {L"4 ", L"8 C:\\x.exe", L"123456 ", L"nonsense"}) {
        // A parent of its own that sets them: wedge2 takes both out unused.
        wedge::Request request;
        request.flags = wedge::WEDGE_MODE_DOS_SHELL | wedge::WEDGE_FLAG_HIDE_CONSOLE;
        request.directives.push_back({wedge::DirectiveKind::Set, wedge::kPseudoConsoleVariable, u"plain"});
        request.directives.push_back(
            {wedge::DirectiveKind::Set, wedge::kPseudoConsoleHostVariable, U16(host)});
        request.command = wedge::BuildCommand(U16(folder.path()), u"pty_child", {u"variables"});
        const std::u16string tail = *wedge::EncodeRequest(request);
        Session session(wedge, L"\"" + wedge + L"\" " + std::wstring(tail.begin(), tail.end()));
        EXPECT_EQ(session.Finish(), 0u);
        EXPECT_EQ(session.Bytes(), std::string(kOpening) + "settings unset, host unset\r\n")
            << e2e::Narrow(host);
    }
    // wedge-run, over the library, refuses to set them at all.
    const std::wstring wedgeRun = e2e::Join(e2e::DistDir(), L"wedge-run.exe");
    Session refused(wedgeRun, L"\"" + wedgeRun + L"\" --hide --set WEDGE_PSEUDO_CONSOLE=plain -- " +
                                  Quoted(folder.path()) + L" pty_child variables");
    EXPECT_EQ(refused.Finish(), 125u);
    EXPECT_EQ(refused.Bytes(),
              "wedge-run: \"WEDGE_PSEUDO_CONSOLE\" is a variable of the chain's own, which wedge2 reads for "
              "itself: a request cannot set it.\r\n");
}

// A value of the settings variable that wedge2 does not understand: the
// program is not started, and the record says why.
// A resize on the control channel reaches the program's console.
TEST(PseudoConsoleTest, AResizeOnTheControlChannelReachesTheConsole) {
    ChildFolder folder;
    OwnParent parent(true, {folder.path(), L"pty_child", L"size"}, L"", true);
    Session& session = parent.session();
    ASSERT_NE(session.WaitFor("size 80x25"), 0u) << session.Text();
    parent.Control(wedge::WriteResizeCommand(100, 30));
    // Ignored: no console has that size.
    parent.Control("resize 0 30\n");
    if (e2e::UnderWine()) {
        // Wine 8's ResizePseudoConsole changes nothing: the run goes on unharmed.
        session.Write("again\r\n");
        EXPECT_NE(session.WaitFor("size 80x25\r\nagain\r\nsize 80x25"), 0u) << session.Text();
        EXPECT_EQ(session.Finish(), 0u) << session.Text();
        return;
    }
    // The command and the input travel apart: ask until the new size shows.
    for (int ask = 0; ask < 50 && session.Text().find("size 100x30") == std::string::npos; ++ask) {
        session.Write("again\r\n");
        Sleep(100);
    }
    EXPECT_NE(session.Text().find("size 100x30"), std::string::npos) << session.Text();
    EXPECT_EQ(session.Text().find("size 0x30"), std::string::npos) << session.Text();
    EXPECT_EQ(session.Finish(), 0u) << session.Text();
}

TEST(PseudoConsoleTest, SettingsThatAreNotUnderstoodAreRefused) {
    ChildFolder folder;
    OwnParent parent(false, {folder.path(), L"pty_child", L"variables"}, L"colour");
    Session& session = parent.session();
    EXPECT_EQ(session.Finish(), 0u);
    EXPECT_EQ(parent.Record(), "refused 3\n");
    EXPECT_NE(session.Bytes().find("WEDGE_PSEUDO_CONSOLE=colour is not understood"), std::string::npos)
        << session.Bytes();
    EXPECT_EQ(session.Bytes().find("settings"), std::string::npos) << session.Bytes();
}

}  // namespace
