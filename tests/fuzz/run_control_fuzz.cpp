// The run's channels over any bytes: the control reader gives the same
// commands however the stream is cut, and only for lines that are exactly a
// command; the report reader never reads past what arrived, and what the
// writers wrote reads back exactly, whatever follows it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/control_channel.h"
#include "protocol/status_channel.h"

namespace {

using namespace wedge;

// Names the broken rule's line before stopping, for the crash report.
#define Check(rule) CheckAt((rule), __LINE__)
void CheckAt(bool rule, int line) {
    if (rule) return;
    std::fprintf(stderr, "broken rule at line %d of %s\n", line, __FILE__);
    std::abort();
}

// The commands by the rule itself: each LF-ended line that, without one CR
// in front of the LF, is a command's name.
std::vector<ControlMessage> ExpectedCommands(const std::string& bytes) {
    std::vector<ControlMessage> commands;
    size_t start = 0;
    for (size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = bytes.substr(start, end - start);
        if (line.size() > kLongestControlLine) continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        for (ControlCommand command : {ControlCommand::Interrupt, ControlCommand::Break,
                                       ControlCommand::Terminate, ControlCommand::Resume})
            if (WriteControlCommand(command) == line + "\n") commands.push_back(command);
        // A resize is exactly what its writer writes for some size.
        unsigned columns = 0, rows = 0;
        char after = 0;
        if (std::sscanf(line.c_str(), "resize %5u %5u%c", &columns, &rows, &after) == 2 && columns >= 1 &&
            rows >= 1 && columns <= kLargestPseudoConsoleSide && rows <= kLargestPseudoConsoleSide &&
            WriteResizeCommand(static_cast<uint16_t>(columns), static_cast<uint16_t>(rows)) == line + "\n")
            commands.push_back(ControlMessage(ControlCommand::Resize, static_cast<uint16_t>(columns),
                                              static_cast<uint16_t>(rows)));
    }
    return commands;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string stream = in.ConsumeRandomLengthString(4096);

    ControlReader reader;
    std::vector<ControlMessage> got;
    for (size_t at = 0; at < stream.size();) {
        const size_t piece = in.ConsumeIntegralInRange<size_t>(1, stream.size() - at);
        for (const ControlMessage& message : reader.Feed(std::string_view(stream).substr(at, piece)))
            got.push_back(message);
        at += piece;
    }
    Check(got == ExpectedCommands(stream));

    // Any bytes: a record only from a finished line.
    const StatusReport any = ReadStatusReport(stream);
    if (any.record || any.startedProcessId) Check(stream.find('\n') != std::string::npos);
    if (any.figures) Check(any.record && any.record->outcome == Outcome::Exit);

    RunFigures figures;
    figures.ending = static_cast<Ending>(in.ConsumeIntegralInRange<int>(0, 5));
    figures.elapsedMs = in.ConsumeIntegral<uint64_t>();
    figures.cpuMs = in.ConsumeIntegral<uint64_t>();
    figures.peakKib = in.ConsumeIntegral<uint64_t>();
    figures.codePage = in.ConsumeIntegral<uint32_t>();
    figures.codePageError = in.ConsumeIntegral<uint32_t>();
    figures.interruptError = in.ConsumeIntegral<uint32_t>();
    figures.breakError = in.ConsumeIntegral<uint32_t>();
    figures.timedOut = in.ConsumeBool();
    const ProgramIds ids{in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint32_t>()};
    const uint32_t status = in.ConsumeIntegral<uint32_t>();
    const std::string written = WriteStartedRecord(ids) + WriteEndRecord(status, figures);
    const StatusReport report = ReadStatusReport(written + in.ConsumeRemainingBytesAsString());
    Check(report.startedProcessId == ids.processId);
    Check(report.startedThreadId == ids.threadId);
    Check(report.record == (StatusRecord{Outcome::Exit, status}));
    Check(report.figures == figures);
    // Cut anywhere, the final record is either whole or missing.
    const size_t cut = written.size() > 0 ? static_cast<size_t>(status) % written.size() : 0;
    const StatusReport partial = ReadStatusReport(written.substr(0, cut));
    Check(!partial.record);
    return 0;
}
