// A channel is the request's to ask for: a status variable that reaches
// wedge2 only through the environment (inherited from anything upstream)
// makes it write nowhere, and the parent's stream stays byte for byte what
// it is without the variable. And no process of a run escapes its job.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "echo_report.h"
#include "harness.h"
#include "protocol/flags.h"
#include "protocol/request_encoder.h"

namespace {

using e2e::Narrow;
using e2e::RunOptions;
using e2e::RunResult;

std::u16string U16(const std::wstring& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.c_str()));
}

class ChannelRequestTest : public ::testing::Test {
protected:
    ChannelRequestTest() : folder_(L"channel request") {
        folder_.Copy(e2e::EchoProgram(), L"echo_child.exe");
    }

    // The wedge started directly with a request for the echo child, which
    // ends with 5; `flags` without WEDGE_FLAG_CHANNELS unless a test adds it.
    RunResult RunWedge(int32_t flags, RunOptions options) {
        wedge::Request request;
        request.directives.push_back({wedge::DirectiveKind::Set, u"ECHO_ACTIONS", u"exit:5"});
        request.flags = flags;
        request.command = u"\"" + U16(folder_.path()) + u"\" echo_child";
        const auto tail = wedge::EncodeRequest(request);
        options.output = RunOptions::Output::None;
        const std::u16string& text = *tail;
        return e2e::RunProgram(e2e::Join(e2e::DistDir(), L"wedge.exe"),
                               std::wstring(reinterpret_cast<const wchar_t*>(text.c_str())), options);
    }

    // The stream with the pids taken out, which differ from run to run.
    static std::string WithoutPids(const std::string& bytes) {
        return std::regex_replace(bytes, std::regex("echo: pid=[0-9]+"), "echo: pid=N");
    }

    std::wstring File(const std::wstring& name) const {
        return e2e::Join(folder_.path(), name);
    }

    e2e::TempFolder folder_;
};

struct InheritedCase {
    const char* name;
    // The variable's value; empty: the wedge's own standard error handle.
    const wchar_t* value;
    int32_t flags;
};

class InheritedVariableTest : public ChannelRequestTest,
                              public ::testing::WithParamInterface<InheritedCase> {};

TEST_P(InheritedVariableTest, NothingIsWrittenAndTheStreamIsUnchanged) {
    const RunResult plain = RunWedge(GetParam().flags, {});
    ASSERT_TRUE(plain.exited);
    ASSERT_TRUE(e2e::ReadEchoReport(plain.bytes).complete) << plain.bytes;

    RunOptions options;
    if (std::wstring(GetParam().value).empty())
        options.errorHandleVariable = L"WEDGE_STATUS_HANDLE";
    else
        options.environment.emplace_back(L"WEDGE_STATUS_HANDLE", GetParam().value);
    const RunResult inherited = RunWedge(GetParam().flags, options);
    ASSERT_TRUE(inherited.exited);
    EXPECT_EQ(WithoutPids(inherited.bytes), WithoutPids(plain.bytes));
    EXPECT_EQ(inherited.bytes.find("exit 5"), std::string::npos) << inherited.bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Values, InheritedVariableTest,
    ::testing::Values(InheritedCase{"TheWedgesStandardError", L"", 4},
                      InheritedCase{"Garbage", L"not a handle", 4}, InheritedCase{"Zero", L"0", 4},
                      InheritedCase{"TooLarge", L"99999999999", 4}, InheritedCase{"Negative", L"-8", 4},
                      // Asked for, but the handle is the stream itself: still nothing.
                      InheritedCase{"AskedButTheStandardError", L"", 4 | wedge::WEDGE_FLAG_CHANNELS},
                      InheritedCase{"AskedButGarbage", L"12x", 4 | wedge::WEDGE_FLAG_CHANNELS}),
    [](const auto& param) { return std::string(param.param.name); });

// An inheritable file of the parent's whose value the variable holds: without
// the bit, or with it (a file is no pipe), wedge2 writes nothing into it.
TEST_F(ChannelRequestTest, AnUnrelatedFileOfTheParentStaysEmpty) {
    for (int32_t flags : {4, 4 | wedge::WEDGE_FLAG_CHANNELS}) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const std::wstring path = File(L"unrelated-" + std::to_wstring(flags) + L".txt");
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        RunOptions options;
        options.environment.emplace_back(L"WEDGE_STATUS_HANDLE",
                                         std::to_wstring(reinterpret_cast<uintptr_t>(file)));
        const RunResult result = RunWedge(flags, options);
        LARGE_INTEGER size{};
        GetFileSizeEx(file, &size);
        CloseHandle(file);
        ASSERT_TRUE(result.exited);
        EXPECT_TRUE(e2e::ReadEchoReport(result.bytes).complete) << result.bytes;
        EXPECT_EQ(size.QuadPart, 0) << "flags " << flags;
    }
}

// A grandchild that asks to break away from the job is refused; whatever
// the system lets it do, it does not outlive the run.
TEST_F(ChannelRequestTest, NoGrandchildBreaksAwayFromTheJob) {
    std::wstring tail;
    for (const wchar_t* argument : {L"--hide", L"--set", L"ECHO_ACTIONS=breakaway", L"--"})
        tail += std::wstring(argument) + L" ";
    tail += L"\"" + folder_.path() + L"\" echo_child";
    RunOptions options;
    options.output = RunOptions::Output::Captured;
    const RunResult result = e2e::RunProgram(e2e::Join(e2e::DistDir(), L"wedge-run.exe"), tail, options);
    ASSERT_TRUE(result.exited);
    const e2e::EchoReport report = e2e::ReadEchoReport(result.output);
    ASSERT_TRUE(report.complete) << result.output;
    if (report.grandchildId == 0)
        EXPECT_EQ(report.spawnError, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << result.output;
    else
        EXPECT_TRUE(e2e::Ends(report.grandchildId, 10000)) << "the grandchild outlived the run";
}

}  // namespace
