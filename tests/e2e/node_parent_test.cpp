// A real parent that nobody here wrote: Node 18 starts the wedge with
// child_process.spawn, speaks the named-pipe channel, and ends a run by
// killing the wedge (node18/node.exe beside the tests; skipped without it).
#include <gtest/gtest.h>

#include <string>

#include "channel_parent.h"
#include "echo_report.h"
#include "harness.h"
#include "protocol/control_channel.h"
#include "protocol/flags.h"
#include "protocol/request_encoder.h"
#include "protocol/status_channel.h"

namespace {

using e2e::Narrow;

std::wstring NodeExe() {
    return e2e::Join(e2e::Join(e2e::E2eDir(), L"node18"), L"node.exe");
}

// True for a directory as well as a file; a path whose attributes cannot be read for whatever
// reason counts as absent, which makes the tests skip.
bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The result is that of the Node process, not of the wedge it starts. The echo report is parsed
// out of Node's output and keeps its defaults when no report is found there.
struct NodeRun {
    e2e::RunResult result;
    e2e::EchoReport echo;
};

// Node runs channel_parent.js on the request for the echo child.
NodeRun RunNodeParent(const std::wstring& mode, const std::wstring& actions, int32_t flags,
                      const std::wstring& pipeName) {
    e2e::TempFolder folder(L"node-parent");
    folder.Copy(e2e::EchoProgram(), L"echo_child.exe");
    wedge::Request request;
    request.flags = flags;
    // Copied unit by unit: wchar_t is 16 bits wide on Windows, so surrogate pairs survive
    // unchanged.
    request.directives.push_back(
        {wedge::DirectiveKind::Set, u"ECHO_ACTIONS", std::u16string(actions.begin(), actions.end())});
    // An empty name asks for no pipe: neither the flag nor the variable goes into the request, as
    // in the kill test.
    if (!pipeName.empty()) {
        request.flags |= wedge::WEDGE_FLAG_CHANNEL_PIPE;
        request.directives.push_back({wedge::DirectiveKind::Set, wedge::kChannelPipeVariable,
                                      std::u16string(pipeName.begin(), pipeName.end())});
    }
    const std::wstring directory = folder.path();
    request.command =
        wedge::BuildCommand(std::u16string(directory.begin(), directory.end()), u"echo_child", {});
    const std::u16string tail = wedge::EncodeRequest(request).value();
    e2e::RunOptions options;
    options.output = e2e::RunOptions::Output::Captured;
    // The encoded tail travels in a variable, so its backslashes and quotes never pass through the
    // parsing of Node's own command line.
    options.environment = {{L"NODE_SKIP_PLATFORM_CHECK", L"1"},
                           {L"NODE_PARENT_WEDGE", e2e::Join(e2e::DistDir(), L"wedge.exe")},
                           {L"NODE_PARENT_TAIL", std::wstring(tail.begin(), tail.end())},
                           {L"NODE_PARENT_MODE", mode},
                           {L"NODE_PARENT_PIPE", pipeName}};
    NodeRun run;
    run.result = e2e::RunProgram(
        NodeExe(), L"\"" + e2e::Join(e2e::Join(e2e::E2eDir(), L"node"), L"channel_parent.js") + L"\"",
        options);
    // The stream as Node saw it, JSON-quoted on its line.
    const size_t at = run.result.output.find("echo: pid=");
    if (at != std::string::npos) {
        std::string stream;
        // Stops at the first unescaped quote, the end of the JSON string; an escaped one is
        // consumed together with its backslash below.
        for (size_t i = at; i < run.result.output.size() && run.result.output[i] != '"'; ++i) {
            // A backslash that is the very last character has nothing to escape and is kept as it
            // is.
            if (run.result.output[i] == '\\' && i + 1 < run.result.output.size()) {
                const char next = run.result.output[++i];
                stream += next == 'r' ? '\r' : next == 'n' ? '\n' : next;
            } else {
                stream += run.result.output[i];
            }
        }
        run.echo = e2e::ReadEchoReport(stream);
    }
    return run;
}

// The kill test depends on WEDGE_FLAG_ENDS_WITH_WEDGE: it makes the program and its child go when
// the wedge is killed.
constexpr int32_t kFlags = wedge::WEDGE_MODE_DOS_SHELL | wedge::WEDGE_FLAG_HIDE_CONSOLE |
                           wedge::WEDGE_FLAG_CHANNELS | wedge::WEDGE_FLAG_ENDS_WITH_WEDGE;

TEST(NodeParentTest, SpeaksTheNamedPipe) {
    if (!Exists(NodeExe())) GTEST_SKIP() << "no Node 18 beside the tests";
    const std::wstring pipe = e2e::UniquePipeName();
    // The sleep keeps the program running so that an interrupt can end it; the 7 given to ctrl is
    // the exit value expected in the record below.
    const NodeRun run = RunNodeParent(L"pipe", L"ctrl:7,ready,sleep:30000", kFlags, pipe);
    ASSERT_TRUE(run.result.exited);
    const std::string& output = run.result.output;
    EXPECT_NE(output.find("node: connected\n"), std::string::npos) << output;
    const size_t started = output.find("node: record started ");
    ASSERT_NE(started, std::string::npos) << output;
    // 21 is the length of "node: record started "; stoul then reads digits up to the first other
    // character.
    EXPECT_EQ(std::stoul(output.substr(started + 21)), run.echo.processId) << output;
    const size_t end = output.find("node: record exit ");
    ASSERT_NE(end, std::string::npos) << output;
    // Skips the 13 characters of "node: record " and keeps the newline: with end at 100 and the
    // newline at 140, 28 characters from 113 to 140 are taken.
    const wedge::StatusReport report =
        wedge::ReadStatusReport(output.substr(end + 13, output.find('\n', end) - end - 13 + 1));
    ASSERT_TRUE(report.figures) << output;
    EXPECT_EQ(report.record->value, 7u) << output;
    EXPECT_EQ(report.figures->ending, wedge::Ending::Interrupted) << output;
    EXPECT_NE(output.find("node: wedge-exit 0\n"), std::string::npos) << output;
}

// A parent that speaks no channel ends the run by killing the wedge.
TEST(NodeParentTest, KillingTheWedgeEndsTheRun) {
    if (!Exists(NodeExe())) GTEST_SKIP() << "no Node 18 beside the tests";
    const NodeRun run = RunNodeParent(L"kill", L"spawn,ready,sleep:30000", kFlags, L"");
    ASSERT_TRUE(run.result.exited);
    EXPECT_NE(run.result.output.find("node: killed\n"), std::string::npos) << run.result.output;
    // A zero id would mean that the stream carried no such process, and the waits below would then
    // prove nothing.
    ASSERT_NE(run.echo.processId, 0u) << run.result.output;
    ASSERT_NE(run.echo.grandchildId, 0u) << run.result.output;
    // Node has already exited here, but the processes may still be going down, hence a wait of up
    // to 10 s for each.
    EXPECT_TRUE(e2e::Ends(run.echo.processId, 10000)) << "the program outlived the wedge";
    EXPECT_TRUE(e2e::Ends(run.echo.grandchildId, 10000)) << "the program's child outlived the wedge";
}

}  // namespace
