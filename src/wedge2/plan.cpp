/*
 * Turns wedge2's command line into either a complete description of the process to create or a
 * Refusal. PlanRun runs four steps over one shared Start: reading the command, checking its
 * directory, finding the program and building the line. Each step relies on fields that the
 * earlier ones filled, and the first refusal ends the work. Where the parent gave a not-found
 * message, most refusals carry it as their text, while the record still holds the real code.
 */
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

// Begins with a full stop because it is appended to the reason, which has none.
constexpr char16_t kUsage[] =
    u".\r\n  It is started by the wedge as: \"wedge2 path\" wedge-pid flags classpath-additions "
    u"\"not-found message\" directory program [arguments]\r\n";

// The system's text with its one insert, %1, filled with the program.
std::u16string FilledSystemText(uint32_t code, std::u16string_view program) {
    const platform::SystemText system(code);
    std::u16string text(system.text());
    // The search goes on behind the inserted name. A program whose own name holds %1 would
    // otherwise be filled into itself without end.
    for (size_t at = 0; (at = text.find(u"%1", at)) != std::u16string::npos; at += program.size())
        text.replace(at, 2, program);
    return text;
}

// The longest command line, without its terminator.
constexpr size_t kLongestCommandLine = platform::kLongestCommandLineUnits - 1;

}  // namespace

// The parent's not-found message replaces the text only; the record keeps the code and the outcome
// derived from it. Before Find has succeeded programPath is empty, and the candidate fills the
// system's text instead.
Refusal CannotStart(const Start& start, uint32_t code) {
    const StatusRecord record{OutcomeOfStartFailure(code), code};
    if (!start.line.notFoundMessage.empty())
        return {kStatusCannotStart, start.line.notFoundMessage + u"\r\n", record};
    const std::u16string& program = start.programPath.empty() ? start.candidate : start.programPath;
    return {kStatusCannotStart,
            StartFailureText(start.candidate, start.directory, code, FilledSystemText(code, program)),
            record};
}

// For a failure after the program was found: the outcome is set to CannotStart whatever the code
// alone would give, so that the record does not depend on how a code is classed.
Refusal CannotRun(const Start& start, uint32_t code) {
    Refusal refusal = CannotStart(start, code);
    refusal.record.outcome = Outcome::CannotStart;
    return refusal;
}

namespace {

// The command line read and the command split into the directory, the
// program and its arguments.
std::optional<Refusal> ReadCommand(std::u16string_view commandLine, Start* start, ProgramCommand* command) {
    std::u16string error;
    if (!ParseWedge2CommandLine(commandLine, &start->line, &error))
        return Refusal{kStatusBadCommandLine,
                       u"wedge2: bad command line: " + error + kUsage,
                       {Outcome::Refused, kStatusBadCommandLine}};
    // Two cases fall through: a command with too few tokens, and one whose program token is there
    // but empty, as a quoted "" can be. They share the status and the record and differ only in
    // the text, and only when the parent gave no message.
    const bool split = SplitProgramCommand(start->line.command, command);
    if (split && !command->program.empty()) {
        start->directory = command->directory;
        start->candidate = ProgramCandidate(command->program);
        return std::nullopt;
    }
    const StatusRecord record{Outcome::NotFound, platform::kErrorFileNotFound};
    if (!start->line.notFoundMessage.empty())
        return Refusal{kStatusCannotStart, start->line.notFoundMessage + u"\r\n", record};
    if (!split)
        return Refusal{kStatusCannotStart,
                       u"wedge2: the command \"" + start->line.command +
                           u"\" names no program; it needs a working directory and a program.\r\n",
                       record};
    return Refusal{
        kStatusCannotStart,
        u"wedge2: the program's name is empty in the command \"" + start->line.command + u"\".\r\n", record};
}

// A working directory that the command names must be a folder.
std::optional<Refusal> CheckDirectory(const Start& start) {
    if (start.directory.empty()) return std::nullopt;
    const uint32_t attributes = platform::GetFileAttributesW(start.directory.c_str());
    if (attributes != platform::kInvalidFileAttributes &&
        (attributes & platform::kFileAttributeDirectory) != 0)
        return std::nullopt;
    // The system has a code only when the call itself failed. For a path that exists but is no
    // folder the call succeeded, so the code is chosen here. GetLastError has to come before any
    // other system call.
    const uint32_t code =
        attributes == platform::kInvalidFileAttributes ? platform::GetLastError() : platform::kErrorDirectory;
    if (!start.line.notFoundMessage.empty()) return CannotStart(start, code);
    // Built here because CannotStart's text would blame the program, while it is the directory
    // that cannot be used. The status and the record are the same as CannotStart would give.
    return Refusal{kStatusCannotStart,
                   u"wedge2: the working directory \"" + start.directory + u"\" cannot be used: " +
                       platform::SystemReason(code) + u".\r\n",
                   {OutcomeOfStartFailure(code), code}};
}

// The program found, in the working directory (read against
// `currentDirectory` when the command names none) or on `path`.
std::optional<Refusal> Find(const std::u16string& currentDirectory, const std::optional<std::u16string>& path,
                            Start* start) {
    std::u16string directory;
    // The search gets a full path, so that its result does not hang on a relative directory.
    if (!FullPath(start->directory.empty() ? currentDirectory : start->directory, &directory))
        return CannotStart(*start, platform::GetLastError());
    ProgramSearch search = FindProgram(start->candidate, directory, path);
    if (!search.path.empty()) {
        start->programPath = std::move(search.path);
        return std::nullopt;
    }
    Refusal refusal = CannotStart(*start, search.code);
    // The text is made again with search.where in the directory's place, so that it tells where
    // the program was looked for. The status and the record stay.
    if (start->line.notFoundMessage.empty())
        refusal.text = StartFailureText(start->candidate, start->directory, search.code,
                                        FilledSystemText(search.code, start->candidate), search.where);
    return refusal;
}

// What CreateProcessW is given: the program itself, or the system's cmd.exe
// for a batch file, and a line that Windows passes whole.
std::optional<Refusal> BuildLine(std::u16string_view arguments, Start* start) {
    // Decided on the path that was found, not on the name in the command, since the search may
    // have settled the file's ending.
    if (IsBatchFile(start->programPath)) {
        std::u16string system;
        if (ReadGrowing(
                SizeRule::ReturnsNeededSize,
                [](char16_t* buffer, uint32_t size) { return platform::GetSystemDirectoryW(buffer, size); },
                &system) != GrowingRead::Done)
            return CannotRun(*start, platform::GetLastError());
        BatchCommand batch = BuildBatchCommandLine(start->programPath, arguments);
        if (!batch.problem.empty())
            // The parent's not-found message would not say why: this is
            // about the arguments, not about finding the program.
            return Refusal{kStatusCannotStart,
                           u"wedge2: the batch file \"" + start->programPath + u"\" is not run: " +
                               batch.problem + u".\r\n",
                           {Outcome::CannotStart, kBatchRefusedCode}};
        start->applicationPath =
            system + (!system.empty() && system.back() == u'\\' ? u"" : u"\\") + u"cmd.exe";
        start->commandLine = std::move(batch.commandLine);
    } else {
        // The same path goes into both fields, and in the command line it stands in quotes, so a
        // blank in it does not split the program's name.
        start->applicationPath = start->programPath;
        start->commandLine = BuildProgramCommandLine(start->programPath, arguments);
    }
    // Measured on the finished line, so the quoted path and, for a batch file, everything added
    // for cmd.exe count too. A line of exactly kLongestCommandLine units still passes.
    if (start->commandLine.size() <= kLongestCommandLine) return std::nullopt;
    // Cut, the program would get other arguments than it was given.
    Refusal refusal = CannotStart(*start, platform::kErrorFilenameExcedRange);
    if (start->line.notFoundMessage.empty())
        refusal.text = u"wedge2: the command line for \"" + start->programPath + u"\" takes " +
                       DecimalText(static_cast<uint32_t>(start->commandLine.size())) +
                       u" characters; Windows passes at most " +
                       DecimalText(static_cast<uint32_t>(kLongestCommandLine)) + u".\r\n";
    return refusal;
}

}  // namespace

// The order is fixed: CheckDirectory needs the directory from ReadCommand, and BuildLine needs the
// programPath from Find. After a refusal plan.start holds only what the steps up to it had filled,
// so refusal must be looked at first.
Plan PlanRun(std::u16string_view commandLine, const std::u16string& currentDirectory,
             const std::optional<std::u16string>& path) {
    Plan plan;
    ProgramCommand command;
    plan.refusal = ReadCommand(commandLine, &plan.start, &command);
    if (!plan.refusal) plan.refusal = CheckDirectory(plan.start);
    if (!plan.refusal) plan.refusal = Find(currentDirectory, path, &plan.start);
    if (!plan.refusal) plan.refusal = BuildLine(command.arguments, &plan.start);
    return plan;
}

}  // namespace wedge::wedge2
