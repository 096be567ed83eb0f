#include "wedge2/plan.h"

#include "common/growing_buffer.h"
#include "common/target_tokens.h"
#include "platform/platform.h"
#include "platform/system_text.h"
#include "wedge2/program.h"

namespace wedge::wedge2 {
namespace {

constexpr char16_t kUsage[] =
    u".\r\n  It is started by the wedge as: \"wedge2 path\" wedge-pid flags classpath-additions "
    u"\"not-found message\" directory program [arguments]\r\n";

bool Search(const std::u16string& directories, const std::u16string& name, std::u16string* found) {
    return ReadGrowing(
               SizeRule::ReturnsNeededSize,
               [&](char16_t* buffer, uint32_t size) {
                   return platform::SearchPathW(directories.c_str(), name.c_str(), size, buffer);
               },
               found) == GrowingRead::Done;
}

Plan Refuse(uint32_t status, std::u16string text) {
    Plan plan;
    plan.refusal = Refusal{status, std::move(text)};
    return plan;
}

}  // namespace

Refusal CannotStart(const Start& start, uint32_t code) {
    if (!start.line.notFoundMessage.empty())
        return {kStatusCannotStart, start.line.notFoundMessage + u"\r\n"};
    const platform::SystemText reason(code);
    return {kStatusCannotStart, StartFailureText(start.candidate, start.directory, code, reason.text())};
}

Plan PlanRun(std::u16string_view commandLine, const std::u16string& currentDirectory,
             const std::optional<std::u16string>& path) {
    Plan plan;
    Start& start = plan.start;
    std::u16string error;
    if (!ParseWedge2CommandLine(commandLine, &start.line, &error))
        return Refuse(kStatusBadCommandLine, u"wedge2: bad command line: " + error + kUsage);

    ProgramCommand command;
    if (!SplitProgramCommand(start.line.command, &command)) {
        if (!start.line.notFoundMessage.empty()) return Refuse(kStatusCannotStart, start.line.notFoundMessage + u"\r\n");
        return Refuse(kStatusCannotStart, u"wedge2: the command \"" + start.line.command +
                                              u"\" names no program; it needs a working directory and a program.\r\n");
    }
    start.directory = command.directory;
    start.candidate = CandidateName(command.program);

    if (!start.directory.empty()) {
        const uint32_t attributes = platform::GetFileAttributesW(start.directory.c_str());
        if (attributes == platform::kInvalidFileAttributes ||
            (attributes & platform::kFileAttributeDirectory) == 0) {
            const uint32_t code =
                attributes == platform::kInvalidFileAttributes ? platform::GetLastError() : platform::kErrorDirectory;
            plan.refusal = CannotStart(start, code);
            return plan;
        }
    }
    const std::u16string& here = start.directory.empty() ? currentDirectory : start.directory;
    if (!Search(here, start.candidate, &start.programPath) &&
        !(path && !path->empty() && Search(*path, start.candidate, &start.programPath))) {
        plan.refusal = CannotStart(start, platform::kErrorFileNotFound);
        return plan;
    }
    start.commandLine = BuildProgramCommandLine(start.programPath, command.arguments);
    return plan;
}

}  // namespace wedge::wedge2
