/*
 * Writes and reads the line records that carry a run's result, and maps start failures to
 * outcomes. The writers share Number, and the readers share ReadNumber, which enforces one
 * spelling for each value. ReadStatusReport is the top of the reading side: it cuts the bytes into
 * lines, keeps what the key and started lines bring, and stops at the final record or the first
 * line it cannot use. What was gathered up to that point is still returned.
 */
#include "protocol/status_channel.h"

#include "common/decimal.h"
#include "common/wide_text.h"
#include "protocol/control_channel.h"

namespace wedge {
namespace {

struct OutcomeName {
    Outcome outcome;
    std::string_view name;
};

// Searched by outcome when writing and by name when reading, so a new Outcome needs a row here for
// both directions.
constexpr OutcomeName kNames[] = {
    {Outcome::Exit, "exit"},
    {Outcome::NotFound, "not-found"},
    {Outcome::CannotStart, "cannot-start"},
    {Outcome::Refused, "refused"},
};

struct EndingEntry {
    Ending ending;
    std::string_view name;
};

// EndingName and ReadFigures both depend on this table; an Ending without a row would be written
// as an empty name, which ReadFigures refuses.
constexpr EndingEntry kEndings[] = {
    {Ending::Exited, "exited"},          {Ending::Interrupted, "interrupted"},
    {Ending::Terminated, "terminated"},  {Ending::ChannelEnded, "channel-ended"},
    {Ending::WedgeEnded, "wedge-ended"}, {Ending::ConsoleClosed, "console-closed"},
};

// Every number of every record: ASCII digits without a sign, a blank or a
// leading zero (0 is written alone), no larger than `largest`.
bool ReadNumber(std::string_view text, uint64_t largest, uint64_t* value) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    uint64_t result = 0;
    for (char digit : text) {
        if (digit < '0' || digit > '9') return false;
        const uint64_t unit = static_cast<uint64_t>(digit - '0');
        // Tests for overflow before multiplying. With largest 4294967295 and result 429496729, a
        // digit 5 passes, as (4294967295 - 5) / 10 is 429496729; a digit 6 gives 429496728 and is
        // refused. `largest` must be at least 9, or the subtraction could wrap.
        if (result > (largest - unit) / 10) return false;
        result = result * 10 + unit;
    }
    *value = result;
    return true;
}

bool ReadDecimal64(std::string_view text, uint64_t* value) {
    return ReadNumber(text, UINT64_MAX, value);
}

bool ReadDecimal32(std::string_view text, uint32_t* value) {
    uint64_t wide = 0;
    if (!ReadNumber(text, UINT32_MAX, &wide)) return false;
    *value = static_cast<uint32_t>(wide);
    return true;
}

std::string Number(uint64_t value) {
    std::string text;
    // The body runs once even for 0, which gives "0" and not an empty text that ReadNumber would
    // refuse.
    do {
        text.insert(text.begin(), static_cast<char>('0' + value % 10));
        value /= 10;
    } while (value != 0);
    return text;
}

// The fields behind an exit record's status, " key=value" each.
bool ReadFigures(std::string_view fields, RunFigures* figures) {
    // Collected apart from *figures, so a bad field halfway leaves the caller's object untouched.
    // Keys that do not occur keep their defaults, and a repeated key takes its last value.
    RunFigures result;
    while (!fields.empty()) {
        if (fields[0] != ' ') return false;
        fields.remove_prefix(1);
        // For the last field find gives npos, and substr then takes all that is left. Two blanks
        // in a row, or one at the end, make an empty field, which fails for want of an equals
        // sign.
        const std::string_view field = fields.substr(0, fields.find(' '));
        fields.remove_prefix(field.size());
        const size_t equals = field.find('=');
        if (equals == std::string_view::npos || equals == 0) return false;
        const std::string_view key = field.substr(0, equals);
        const std::string_view value = field.substr(equals + 1);
        // Stays true for a key that no branch below matches, which is how unknown fields are
        // skipped.
        bool ok = true;
        if (key == "ended") {
            // Turned round for this key: a name outside kEndings must fail, because a reader could
            // not say how the run ended.
            ok = false;
            for (const EndingEntry& entry : kEndings)
                if (entry.name == value) {
                    result.ending = entry.ending;
                    ok = true;
                }
        } else if (key == "elapsed-ms") {
            ok = ReadDecimal64(value, &result.elapsedMs);
        } else if (key == "cpu-ms") {
            ok = ReadDecimal64(value, &result.cpuMs);
        } else if (key == "peak-kib") {
            ok = ReadDecimal64(value, &result.peakKib);
        } else if (key == "code-page") {
            ok = ReadDecimal32(value, &result.codePage);
        } else if (key == "code-page-error") {
            ok = ReadDecimal32(value, &result.codePageError);
        } else if (key == "interrupt-error") {
            ok = ReadDecimal32(value, &result.interruptError);
        } else if (key == "break-error") {
            ok = ReadDecimal32(value, &result.breakError);
        } else if (key == "timed-out") {
            ok = value == "0" || value == "1";
            result.timedOut = value == "1";
        }
        if (!ok) return false;
    }
    *figures = result;
    return true;
}

}  // namespace

bool WasEndedFromOutside(Ending ending) {
    // Names the two endings that are the program's own, so an Ending added later counts as from
    // outside unless it is listed here.
    return ending != Ending::Exited && ending != Ending::Interrupted;
}

std::string_view EndingName(Ending ending) {
    for (const EndingEntry& entry : kEndings)
        if (entry.ending == ending) return entry.name;
    return {};
}

std::string WriteStartedRecord(const ProgramIds& ids) {
    return "started " + Number(ids.processId) + " thread-id=" + Number(ids.threadId) + "\n";
}

std::optional<ProgramIds> ReadStartedLine(std::string_view line) {
    constexpr std::string_view kStarted = "started ";
    if (!line.starts_with(kStarted)) return std::nullopt;
    line.remove_prefix(kStarted.size());
    // "started 1234 thread-id=5678" gives 1234 here. The blank stays in `line`, as the loop below
    // expects one in front of each field.
    const std::string_view pid = line.substr(0, line.find(' '));
    ProgramIds ids;
    if (!ReadDecimal32(pid, &ids.processId)) return std::nullopt;
    line.remove_prefix(pid.size());
    while (!line.empty()) {
        if (line[0] != ' ') return std::nullopt;
        line.remove_prefix(1);
        const std::string_view field = line.substr(0, line.find(' '));
        line.remove_prefix(field.size());
        const size_t equals = field.find('=');
        if (equals == std::string_view::npos || equals == 0) return std::nullopt;
        // The number is parsed only when the key matches; a field with another key passes whatever
        // its value, as long as it has a key and an equals sign.
        if (field.substr(0, equals) == "thread-id" && !ReadDecimal32(field.substr(equals + 1), &ids.threadId))
            return std::nullopt;
    }
    return ids;
}

std::string WriteEndRecord(uint32_t status, const RunFigures& figures) {
    std::string line = WriteStatusRecord({Outcome::Exit, status});
    // Takes off the LF so that the fields can follow on the same line: "exit 3\n" becomes "exit 3"
    // and then "exit 3 ended=exited" and so on.
    line.pop_back();
    line += " ended=" + std::string(EndingName(figures.ending));
    line += " elapsed-ms=" + Number(figures.elapsedMs);
    line += " cpu-ms=" + Number(figures.cpuMs);
    line += " peak-kib=" + Number(figures.peakKib);
    line += " code-page=" + Number(figures.codePage);
    line += " code-page-error=" + Number(figures.codePageError);
    line += " interrupt-error=" + Number(figures.interruptError);
    line += " break-error=" + Number(figures.breakError);
    line += " timed-out=" + Number(figures.timedOut ? 1 : 0);
    return line + "\n";
}

StatusReport ReadStatusReport(std::string_view bytes) {
    StatusReport report;
    for (bool first = true;; first = false) {
        const size_t end = bytes.find('\n');
        // Bytes without an LF are an unfinished line and are not interpreted, so a number cut
        // short is never taken for a whole one.
        if (end == std::string_view::npos) return report;
        const std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
        // A key line counts only in first place; later it matches none of the forms below and ends
        // the reading.
        if (first && line.starts_with("key ")) {
            const std::string_view key = line.substr(4);
            // The check takes UTF-16, so each byte is widened by itself; the report keeps the key
            // in its byte form.
            if (!IsUsableChannelKey(std::u16string(key.begin(), key.end()))) return report;
            report.key = std::string(key);
            continue;
        }
        if (line.starts_with("started ")) {
            const std::optional<ProgramIds> ids = ReadStartedLine(line);
            if (!ids) return report;
            report.startedProcessId = ids->processId;
            report.startedThreadId = ids->threadId;
            continue;
        }
        // The short form is tried first, with the LF put back because ReadStatusRecord demands
        // one. "exit 3 ended=exited" fails there, since "3 ended=exited" is no number, and goes on
        // to the long form below.
        if (const auto record = ReadStatusRecord(std::string(line) + '\n')) {
            report.record = record;
            return report;
        }
        // An exit record with its fields.
        if (!line.starts_with("exit ")) return report;
        const std::string_view rest = line.substr(5);
        const size_t space = rest.find(' ');
        uint32_t status = 0;
        RunFigures figures;
        // The blank at `space` is handed on with the fields, because ReadFigures wants one in
        // front of each. The status and the figures must both be good before either enters the
        // report.
        if (space == std::string_view::npos || !ReadDecimal32(rest.substr(0, space), &status) ||
            !ReadFigures(rest.substr(space), &figures))
            return report;
        report.record = StatusRecord{Outcome::Exit, status};
        report.figures = figures;
        return report;
    }
}

std::string WriteStatusRecord(const StatusRecord& record) {
    std::string text;
    for (const OutcomeName& entry : kNames)
        if (entry.outcome == record.outcome) text = entry.name;
    text += ' ';
    text += Number(record.value);
    text += '\n';
    return text;
}

std::optional<StatusRecord> ReadStatusRecord(std::string_view bytes) {
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = bytes.substr(0, end);
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    for (const OutcomeName& entry : kNames) {
        // The whole word must match, not just its beginning, and what follows the first blank must
        // be one number to the end of the line.
        if (line.substr(0, space) != entry.name) continue;
        uint32_t value = 0;
        if (!ReadDecimal32(line.substr(space + 1), &value)) return std::nullopt;
        return StatusRecord{entry.outcome, value};
    }
    return std::nullopt;
}

std::u16string StatusHandleText(uint32_t handleValue) {
    return DecimalText(handleValue);
}

std::optional<uint32_t> ReadStatusHandleText(std::u16string_view text) {
    uint32_t value = 0;
    // Zero is refused although it is a good number, so a caller that gets a value has a nonzero
    // one.
    if (ParseUnsignedDecimal32(text, &value) != DecimalParse::Ok || value == 0) return std::nullopt;
    return value;
}

// Code 2 is in kNotFoundCodes and gives NotFound; code 5 is not and gives CannotStart.
Outcome OutcomeOfStartFailure(uint32_t code) {
    for (const NotFoundCode& entry : kNotFoundCodes)
        if (entry.code == code) return Outcome::NotFound;
    return Outcome::CannotStart;
}

}  // namespace wedge
