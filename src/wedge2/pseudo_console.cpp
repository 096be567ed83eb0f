#include "wedge2/pseudo_console.h"

#include "common/decimal.h"
#include "common/wide_text.h"
#include "platform/platform.h"
#include "platform/system_text.h"

namespace wedge::wedge2 {
namespace {

Refusal Refuse(std::u16string text) {
    return {kStatusNoPseudoConsole,
            u"wedge2: " + std::move(text) + u" The program was not started.\r\n",
            {Outcome::Refused, kStatusNoPseudoConsole}};
}

}  // namespace

std::u16string WriteHostRequest(const HostRequest& request) {
    return DecimalText(request.reportHandle) + u" " + DecimalText(request.controlHandle) + u" " +
           request.application;
}

namespace {

// One handle value and the blank after it, taken off the front of `text`.
bool TakeHandle(std::u16string_view* text, uint32_t* value) {
    const size_t space = text->find(u' ');
    if (space == std::u16string_view::npos) return false;
    if (ParseUnsignedDecimal32(text->substr(0, space), value) != DecimalParse::Ok || *value == 0)
        return false;
    text->remove_prefix(space + 1);
    return true;
}

}  // namespace

std::optional<HostRequest> ReadHostRequest(std::u16string_view text) {
    HostRequest request;
    if (!TakeHandle(&text, &request.reportHandle) || !TakeHandle(&text, &request.controlHandle))
        return std::nullopt;
    request.application = text;
    return request;
}

std::optional<HostRequest> ChooseHostRole(const std::optional<std::u16string>& variable,
                                          HandleFactsOf factsOf) {
    if (!variable) return std::nullopt;
    const std::optional<HostRequest> request = ReadHostRequest(*variable);
    if (!request) return std::nullopt;
    for (uint32_t handle : {request->reportHandle, request->controlHandle}) {
        const HandleFacts facts = factsOf(handle);
        if (facts.fileType != platform::kFileTypePipe || facts.isStandardHandle) return std::nullopt;
    }
    return request;
}

std::string HostStartFailureRecord(uint32_t code) {
    return WriteStatusRecord({OutcomeOfStartFailure(code), code});
}

std::vector<HostEvent> HostReportReader::Feed(std::string_view bytes) {
    std::vector<HostEvent> events;
    while (!done_ && !bytes.empty()) {
        const size_t end = bytes.find('\n');
        line_.append(bytes.substr(0, end));
        if (line_.size() > kLongestHostReport) done_ = true;
        if (end == std::string_view::npos || done_) break;
        bytes.remove_prefix(end + 1);
        if (line_ + '\n' == kHostAttachedLine) {
            events.push_back({HostEvent::Kind::Attached, {}});
        } else if (const std::optional<ProgramIds> ids = ReadStartedLine(line_)) {
            events.push_back({HostEvent::Kind::Started, *ids});
        } else {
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

SettingsChoice ChooseSettings(const std::optional<std::u16string>& variable) {
    SettingsChoice choice;
    if (!variable) return choice;
    if (const auto settings = ReadPseudoConsoleSettings(*variable)) {
        choice.settings = *settings;
        return choice;
    }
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
    return Refuse(u"the pseudo console could not be made: " + std::u16string(what) + u" failed: " +
                  platform::SystemReason(code) + u".");
}

}  // namespace wedge::wedge2
