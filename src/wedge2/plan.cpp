#include "wedge2/plan.h"

#include "common/growing_buffer.h"
#include "common/wide_text.h"
#include "platform/platform.h"
#include "platform/system_text.h"
#include "protocol/flags.h"
#include "wedge2/batch_command.h"
#include "wedge2/program.h"
#include "wedge2/program_search.h"

namespace wedge::wedge2 {
namespace {

constexpr char16_t kUsage[] =
    u".\r\n  It is started by the wedge as: \"wedge2 path\" wedge-pid flags classpath-additions "
    u"\"not-found message\" directory program [arguments]\r\n";

Plan Refuse(Refusal refusal) {
    Plan plan;
    plan.refusal = std::move(refusal);
    return plan;
}

// The system's text with its one insert, %1, filled with the program.
std::u16string FilledSystemText(uint32_t code, std::u16string_view program) {
    const platform::SystemText system(code);
    std::u16string text(system.text());
    for (size_t at = 0; (at = text.find(u"%1", at)) != std::u16string::npos; at += program.size())
        text.replace(at, 2, program);
    return text;
}

// The longest command line, without its terminator.
constexpr size_t kLongestCommandLine = platform::kLongestCommandLineUnits - 1;

}  // namespace

Refusal CannotStart(const Start& start, uint32_t code) {
    const StatusRecord record{OutcomeOfStartFailure(code), code};
    if (!start.line.notFoundMessage.empty())
        return {kStatusCannotStart, start.line.notFoundMessage + u"\r\n", record};
    const std::u16string& program = start.programPath.empty() ? start.candidate : start.programPath;
    return {kStatusCannotStart,
            StartFailureText(start.candidate, start.directory, code, FilledSystemText(code, program)),
            record};
}

Refusal CannotRun(const Start& start, uint32_t code) {
    Refusal refusal = CannotStart(start, code);
    refusal.record.outcome = Outcome::CannotStart;
    return refusal;
}

Plan PlanRun(std::u16string_view commandLine, const std::u16string& currentDirectory,
             const std::optional<std::u16string>& path) {
    Plan plan;
    Start& start = plan.start;
    std::u16string error;
    if (!ParseWedge2CommandLine(commandLine, &start.line, &error))
        return Refuse({kStatusBadCommandLine,
                       u"wedge2: bad command line: " + error + kUsage,
                       {Outcome::Refused, kStatusBadCommandLine}});

    ProgramCommand command;
    const bool split = SplitProgramCommand(start.line.command, &command);
    if (!split || command.program.empty()) {
        const StatusRecord record{Outcome::NotFound, platform::kErrorFileNotFound};
        if (!start.line.notFoundMessage.empty())
            return Refuse({kStatusCannotStart, start.line.notFoundMessage + u"\r\n", record});
        if (!split)
            return Refuse({kStatusCannotStart,
                           u"wedge2: the command \"" + start.line.command +
                               u"\" names no program; it needs a working directory and a program.\r\n",
                           record});
        return Refuse(
            {kStatusCannotStart,
             u"wedge2: the program's name is empty in the command \"" + start.line.command + u"\".\r\n",
             record});
    }
    start.directory = command.directory;
    start.candidate = ProgramCandidate(command.program);

    if (!start.directory.empty()) {
        const uint32_t attributes = platform::GetFileAttributesW(start.directory.c_str());
        if (attributes == platform::kInvalidFileAttributes ||
            (attributes & platform::kFileAttributeDirectory) == 0) {
            const uint32_t code = attributes == platform::kInvalidFileAttributes ? platform::GetLastError()
                                                                                 : platform::kErrorDirectory;
            if (!start.line.notFoundMessage.empty()) {
                plan.refusal = CannotStart(start, code);
                return plan;
            }
            return Refuse({kStatusCannotStart,
                           u"wedge2: the working directory \"" + start.directory + u"\" cannot be used: " +
                               platform::SystemReason(code) + u".\r\n",
                           {OutcomeOfStartFailure(code), code}});
        }
    }
    const std::u16string& here = start.directory.empty() ? currentDirectory : start.directory;
    std::u16string directory;
    if (!FullPath(here, &directory)) {
        plan.refusal = CannotStart(start, platform::GetLastError());
        return plan;
    }
    ProgramSearch search = FindProgram(start.candidate, directory, path);
    if (search.path.empty()) {
        plan.refusal = CannotStart(start, search.code);
        if (start.line.notFoundMessage.empty())
            plan.refusal->text =
                StartFailureText(start.candidate, start.directory, search.code,
                                 FilledSystemText(search.code, start.candidate), search.where);
        return plan;
    }
    start.programPath = std::move(search.path);
    if (IsBatchFile(start.programPath)) {
        std::u16string system;
        if (ReadGrowing(
                SizeRule::ReturnsNeededSize,
                [](char16_t* buffer, uint32_t size) { return platform::GetSystemDirectoryW(buffer, size); },
                &system) != GrowingRead::Done) {
            plan.refusal = CannotRun(start, platform::GetLastError());
            return plan;
        }
        BatchCommand batch = BuildBatchCommandLine(start.programPath, command.arguments);
        if (!batch.problem.empty())
            // The parent's not-found message would not say why: this is
            // about the arguments, not about finding the program.
            return Refuse({kStatusCannotStart,
                           u"wedge2: the batch file \"" + start.programPath + u"\" is not run: " +
                               batch.problem + u".\r\n",
                           {Outcome::CannotStart, kBatchRefusedCode}});
        start.applicationPath =
            system + (!system.empty() && system.back() == u'\\' ? u"" : u"\\") + u"cmd.exe";
        start.commandLine = std::move(batch.commandLine);
    } else {
        start.applicationPath = start.programPath;
        start.commandLine = BuildProgramCommandLine(start.programPath, command.arguments);
    }
    if (start.commandLine.size() > kLongestCommandLine) {
        // Cut, the program would get other arguments than it was given.
        plan.refusal = CannotStart(start, platform::kErrorFilenameExcedRange);
        if (start.line.notFoundMessage.empty())
            plan.refusal->text = u"wedge2: the command line for \"" + start.programPath + u"\" takes " +
                                 DecimalText(static_cast<uint32_t>(start.commandLine.size())) +
                                 u" characters; Windows passes at most " +
                                 DecimalText(static_cast<uint32_t>(kLongestCommandLine)) + u".\r\n";
    }
    return plan;
}

}  // namespace wedge::wedge2
