#include "wedge_run/plan.h"

#include "common/growing_buffer.h"
#include "common/wide_text.h"
#include "platform/platform.h"
#include "platform/system_text.h"
#include "protocol/request_encoder.h"

namespace wedge::run {
namespace {

std::u16string FullPath(const std::u16string& path) {
    std::u16string full;
    if (ReadGrowing(
            SizeRule::ReturnsNeededSize,
            [&](char16_t* buffer, uint32_t size) { return platform::GetFullPathNameW(path.c_str(), size, buffer); },
            &full) != GrowingRead::Done)
        return path;
    return full;
}

std::u16string Reason(uint32_t code) {
    const platform::SystemText text(code);
    return ReasonText(text.text(), code);
}

Plan Refuse(int status, std::u16string_view text) {
    Plan plan;
    plan.refusal = Fail(status, text);
    return plan;
}

}  // namespace

Refusal Fail(int status, std::u16string_view text) {
    return {status, u"wedge-run: " + std::u16string(text) + u"\r\n"};
}

Refusal UsageRefusal(std::u16string_view error) {
    return Fail(kStatusUsage, std::u16string(error) + u".\r\nTry \"wedge-run --help\".");
}

std::u16string DefaultWedgePath(std::u16string_view ownPath) {
    const size_t slash = ownPath.find_last_of(u"\\/");
    return std::u16string(ownPath.substr(0, slash == std::u16string_view::npos ? 0 : slash + 1)) + u"wedge.exe";
}

Plan PlanRun(const Options& options, std::u16string_view ownPath) {
    Plan plan;
    plan.start.wedgePath = FullPath(options.wedgePath.value_or(DefaultWedgePath(ownPath)));
    const std::u16string& wedgePath = plan.start.wedgePath;
    const uint32_t attributes = platform::GetFileAttributesW(wedgePath.c_str());
    if (attributes == platform::kInvalidFileAttributes || (attributes & platform::kFileAttributeDirectory) != 0) {
        const uint32_t code =
            attributes == platform::kInvalidFileAttributes ? platform::GetLastError() : platform::kErrorDirectory;
        return Refuse(kStatusFailed, u"cannot find the wedge \"" + wedgePath + u"\": " + Reason(code) +
                                         u". Give its path with --wedge PATH.");
    }
    const auto tail = EncodeRequest(RequestFor(options));
    if (!tail) return Refuse(kStatusUsage, u"a text of the request holds a NUL character, which cannot be passed on.");
    plan.start.commandLine = u"\"" + wedgePath + u"\" " + *tail;
    if (plan.start.commandLine.size() > kLongestCommandLine)
        return Refuse(kStatusUsage,
                      u"the request takes " + DecimalText(static_cast<uint32_t>(plan.start.commandLine.size())) +
                          u" characters once encoded; Windows passes at most " +
                          DecimalText(static_cast<uint32_t>(kLongestCommandLine)) + u".");
    return plan;
}

int RunStatus(std::optional<uint32_t> wedgeStatus) {
    return wedgeStatus ? static_cast<int>(*wedgeStatus) : 0;
}

Refusal WedgeStartFailure(std::u16string_view wedgePath, uint32_t code) {
    return Fail(kStatusFailed, u"cannot start the wedge \"" + std::u16string(wedgePath) + u"\": " + Reason(code) + u".");
}

Refusal PipeFailure(uint32_t code) {
    return Fail(kStatusFailed, u"cannot make the pipes for the wedge: " + Reason(code) + u".");
}

}  // namespace wedge::run
