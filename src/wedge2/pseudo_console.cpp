/*
 * Holds the decisions around a host in a pseudo console as functions of their input, with system
 * facts about handles and the parent fetched through the callbacks passed in. WriteHostRequest and
 * ReadHostRequest are two ends of one text format, and ChooseHostRole accepts such a text only
 * after checking it against the parent process and the handles. On the way back, HostReportReader
 * turns the report pipe's bytes into events as they arrive, while a failure record is left for
 * RefusalOfHostReport. The reader is the one piece that keeps state between calls.
 */
#include "wedge2/pseudo_console.h"

#include <iterator>

#include "common/decimal.h"
#include "common/wide_text.h"
#include "platform/platform.h"
#include "platform/system_text.h"

namespace wedge::wedge2 {
namespace {

// The exit status and the record carry the same number, so both ways of learning about the refusal
// agree.
Refusal Refuse(std::u16string text) {
    return {kStatusNoPseudoConsole,
            u"wedge2: " + std::move(text) + u" The program was not started.\r\n",
            {Outcome::Refused, kStatusNoPseudoConsole}};
}

constexpr char16_t kHexDigits[] = u"0123456789abcdef";

// Two lowercase hex digits for each byte.
template <typename Bytes>
std::u16string HexText(const Bytes& bytes) {
    std::u16string text;
    for (uint8_t byte : bytes) {
        text.push_back(kHexDigits[byte >> 4]);
        text.push_back(kHexDigits[byte & 15]);
    }
    return text;
}

// The text up to the next space, which is taken too; false without one.
bool TakeField(std::u16string_view* text, std::u16string_view* field) {
    // Without a space `text` stays as it was, so a request cut short in a field fails there.
    const size_t space = text->find(u' ');
    if (space == std::u16string_view::npos) return false;
    *field = text->substr(0, space);
    text->remove_prefix(space + 1);
    return true;
}

// A decimal without a leading zero, and the blank after it.
bool ReadField(std::u16string_view* text, uint32_t* value) {
    std::u16string_view field;
    // Each number has one spelling: "0" and "10" pass, "010" does not. Whether zero makes sense is
    // left to the caller.
    return TakeField(text, &field) && ParseUnsignedDecimal32(field, value) == DecimalParse::Ok &&
           (field.size() == 1 || field[0] != u'0');
}

int HexDigit(char16_t unit) {
    // Uppercase digits are not in the table and give -1, so they are refused.
    for (int digit = 0; digit < 16; ++digit)
        if (kHexDigits[digit] == unit) return digit;
    return -1;
}

// Exactly HexText's form, and the blank after it.
template <typename Bytes>
bool ReadHexField(std::u16string_view* text, Bytes& bytes) {
    std::u16string_view field;
    // The length has to fit exactly: 16 digits for the 8 address bytes, 32 for the key. This also
    // keeps the indexes below within the field.
    if (!TakeField(text, &field) || field.size() != 2 * std::size(bytes)) return false;
    for (size_t at = 0; at < std::size(bytes); ++at) {
        const int high = HexDigit(field[2 * at]);
        const int low = HexDigit(field[2 * at + 1]);
        if (high < 0 || low < 0) return false;
        bytes[at] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

}  // namespace

std::u16string WriteHostRequest(const HostRequest& request) {
    uint8_t address[8];
    // Highest byte first, whatever the machine's byte order: 0x1234 is written as
    // 0000000000001234.
    for (size_t at = 0; at < sizeof address; ++at)
        address[at] = static_cast<uint8_t>(request.keyAddress >> (8 * (sizeof address - 1 - at)));
    // The application comes last because it may hold spaces. The blank in front of it is written
    // even when it is empty, since the reader needs one after the control handle.
    return DecimalText(request.wedge2ProcessId) + u" " + HexText(address) + u" " + HexText(request.key) +
           u" " + DecimalText(request.reportHandle) + u" " + DecimalText(request.controlHandle) + u" " +
           request.application;
}

std::optional<HostRequest> ReadHostRequest(std::u16string_view text) {
    HostRequest request;
    uint8_t address[8];
    const bool read = ReadField(&text, &request.wedge2ProcessId) && ReadHexField(&text, address) &&
                      ReadHexField(&text, request.key) && ReadField(&text, &request.reportHandle) &&
                      ReadField(&text, &request.controlHandle);
    // Zero is no usable process id or handle. Refusing a zero id also matters to ChooseHostRole,
    // where a parent that cannot be told has id 0 and must not match.
    if (!read || request.wedge2ProcessId == 0 || request.reportHandle == 0 || request.controlHandle == 0)
        return std::nullopt;
    // Undoes the writer's order: each byte pushes the earlier ones up by 8 bits, so the first ends
    // on top.
    for (uint8_t byte : address) request.keyAddress = (request.keyAddress << 8) | byte;
    request.application = text;
    return request;
}

std::optional<HostRequest> ChooseHostRole(const std::optional<std::u16string>& variable,
                                          HandleFactsOf handleFactsOf, ParentFactsOf parentFactsOf) {
    if (!variable) return std::nullopt;
    const std::optional<HostRequest> request = ReadHostRequest(*variable);
    if (!request) return std::nullopt;
    const ParentFacts parent = parentFactsOf(*request);
    // Absent key bytes compare unequal to any key, so memory that could not be read makes no host.
    if (parent.processId != request->wedge2ProcessId || !parent.runsThisProgram ||
        parent.bytesAtKey != request->key)
        return std::nullopt;
    // Both handles must pass; one that is no pipe, or is a standard handle, is enough to drop the
    // role.
    for (uint32_t handle : {request->reportHandle, request->controlHandle}) {
        const HandleFacts facts = handleFactsOf(handle);
        if (facts.fileType != platform::kFileTypePipe || facts.isStandardHandle) return std::nullopt;
    }
    return request;
}

std::string HostStartFailureRecord(uint32_t code) {
    // The outcome is derived from the code, and RefusalOfHostReport reads the record back at the
    // other end.
    return WriteStatusRecord({OutcomeOfStartFailure(code), code});
}

std::vector<HostEvent> HostReportReader::Feed(std::string_view bytes) {
    std::vector<HostEvent> events;
    while (!done_ && !bytes.empty()) {
        const size_t end = bytes.find('\n');
        // A line may arrive in pieces, and `line_` keeps its beginning between calls: "attac"
        // gives no event, and "hed\n" after it gives Attached. Without a newline the whole rest is
        // taken.
        line_.append(bytes.substr(0, end));
        // Checked before the line is complete, so bytes without a newline cannot make `line_` grow
        // from call to call. Once `done_` is set, later calls return nothing.
        if (line_.size() > kLongestHostReport) done_ = true;
        if (end == std::string_view::npos || done_) break;
        bytes.remove_prefix(end + 1);
        // The newline was cut off above, but the constant includes it.
        if (line_ + '\n' == kHostAttachedLine) {
            events.push_back({HostEvent::Kind::Attached, {}});
        } else if (const std::optional<ProgramIds> ids = ReadStartedLine(line_)) {
            events.push_back({HostEvent::Kind::Started, *ids});
        } else {
            // A not-found or cannot-start line ends up here as well; it yields no event.
            done_ = true;
        }
        line_.clear();
    }
    return events;
}

std::optional<Refusal> RefusalOfHostReport(std::string_view bytes, const Start& start) {
    const std::optional<StatusRecord> record = ReadStatusRecord(bytes);
    if (!record || (record->outcome != Outcome::NotFound && record->outcome != Outcome::CannotStart))
        return std::nullopt;
    return CannotRun(start, record->value);
}

std::optional<uint32_t> ChooseConsoleProcess(const std::vector<ChildProcess>& children, uint64_t asked,
                                             uint32_t hostId) {
    const ChildProcess* newest = nullptr;
    bool shared = false;
    for (const ChildProcess& child : children) {
        // A process made exactly at `asked` still counts. The test for an absent time has to
        // precede the dereference.
        if (child.processId == hostId || !child.made || *child.made < asked) continue;
        // With times 110, 130, 130 the last two tie and nothing is chosen; a further child made at
        // 140 would clear `shared` and win. A tie among older children therefore does no harm.
        if (newest != nullptr && *child.made == *newest->made) {
            shared = true;
        } else if (newest == nullptr || *child.made > *newest->made) {
            newest = &child;
            shared = false;
        }
    }
    if (newest == nullptr || shared) return std::nullopt;
    return newest->processId;
}

SettingsChoice ChooseSettings(const std::optional<std::u16string>& variable) {
    SettingsChoice choice;
    // No variable means the default settings and no refusal.
    if (!variable) return choice;
    if (const auto settings = ReadPseudoConsoleSettings(*variable)) {
        choice.settings = *settings;
        return choice;
    }
    // The settings stay at their defaults here, so a caller has to look at `refusal` before using
    // them.
    choice.refusal =
        Refuse(std::u16string(kPseudoConsoleVariable) + u"=" + *variable +
               u" is not understood: it takes \"plain\" and a size \"<columns>x<rows>\" (each 1 to " +
               DecimalText(uint32_t{kLargestPseudoConsoleSide}) + u"), separated by a comma.");
    return choice;
}

Refusal NoPseudoConsole() {
    return Refuse(
        u"a pseudo console was asked for, and this system has none (CreatePseudoConsole came with Windows 10 "
        u"version 1809).");
}

Refusal PseudoConsoleFailed(std::u16string_view what, uint32_t code) {
    // The system's code shows up in the text alone; status and record still say
    // kStatusNoPseudoConsole.
    return Refuse(u"the pseudo console could not be made: " + std::u16string(what) + u" failed: " +
                  platform::SystemReason(code) + u".");
}

}  // namespace wedge::wedge2
