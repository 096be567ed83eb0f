#include "fuzz/driver_script.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

#include "fixtures/pe_image.h"
#include "platform/sim/sim.h"
#include "protocol/console_title.h"
#include "protocol/flags.h"
#include "protocol/percent_escapes.h"
#include "protocol/wedge2_command_line.h"
#include "wedge/driver/entry.h"

namespace wedge::fuzz {
namespace {

using platform::Handle;
using sim::Call;
using sim::Object;
using sim::World;

// The codes the wedge treats apart, then any other.
uint32_t PickError(uint8_t pick) {
    static constexpr uint32_t kCodes[] = {2, 5, 193, 8, 14, 6, 87, 232, 1359, 122, 0, 3};
    if (pick < std::size(kCodes)) return kCodes[pick];
    return pick * 2654435761u;
}

const std::u16string& ModulePath(uint8_t pick) {
    static const std::u16string kPaths[] = {
        u"C:\\app\\bin\\wedge.exe",
        u"C:\\app\\bin\\plomtarix.exe",
        u"C:\\app\\bin\\PlomTarix.EXE",
        u"plomtarix.exe",
        u"tarix.exe",
        u"C:\\app\\bin\\xplomtarix.exe",
        u"C:\\app.d\\wedge",
        u"C:\\app\\bin\\wedge",
        u"C:\\app\\bin\\wedge.",
        u"C:\\" + std::u16string(300, u'a') + u"\\wedge.exe",
        u"C:\\" + std::u16string(40000, u'a') + u"\\wedge.exe",
        u"C:\\app\\bin\\w\u00e9dge\u4e2d.exe",
        u"",
    };
    return kPaths[pick % std::size(kPaths)];
}

// A standard handle of the script's kind; `error` stands for "the same as
// standard error".
Handle PickHandle(World& w, uint8_t pick, const char* name, Handle error) {
    switch (pick % 8) {
        case 0:
            return w.NewSink(name, platform::kFileTypePipe);
        case 1:
            return w.NewSink(name, platform::kFileTypeChar);
        case 2:
            return w.NewSink(name, platform::kFileTypeDisk);
        case 3:
            return w.NewSink(name, platform::kFileTypeUnknown);
        case 4:
            return nullptr;
        case 5:
            return platform::InvalidHandle();
        case 6:
            return error;
        default: {
            Object* closed = w.NewSink(name);
            closed->closed = true;
            return closed;
        }
    }
}

const std::u16string& PathValue(uint8_t pick) {
    static const std::u16string kValues[] = {
        u"/nonexistent-wedge-fuzz",
        u"",  // stands for a missing PATH
        u"/rt",
        u"/cyg;/rt",
        u"/empty;/rt",
        u"",
        u"/plain",
        std::u16string(5000, u'p') + u";/rt",
        u"/cyg",
    };
    return kValues[pick % std::size(kValues)];
}

const std::u16string& VariableValue(uint8_t pick) {
    static const std::u16string kValues[] = {
        u"",  // stands for a missing variable
        u"",
        u"x",
        std::u16string(1500, u'v'),
        std::u16string(64, u'w'),
        std::u16string(63, u'w'),
        u"\u00e9\u4e2d",
        u"a;b",
    };
    return kValues[pick % std::size(kValues)];
}

struct Images {
    std::string cygwin32;
    std::string cygwin64;
    std::string plain;
    std::string third;
};

const Images& TheImages() {
    static const Images images = [] {
        Images made;
        made.cygwin32 = testing::BuildPeImage(testing::ImageImporting({"KERNEL32.dll", "cygwin1.dll"})).bytes;
        made.cygwin64 = testing::BuildPeImage(testing::ImageImporting({"cygwin1.dll"}, true)).bytes;
        made.plain = testing::BuildPeImage(testing::ImageImporting({"KERNEL32.dll"})).bytes;
        made.third =
            testing::BuildPeImage(testing::ImageImporting({"KERNEL32.dll", "msvcrt.dll", "cygwin1.dll"}))
                .bytes;
        return made;
    }();
    return images;
}

void PutTarget(uint8_t pick, uint8_t cut) {
    const Images& images = TheImages();
    const std::u16string path = u"/cyg/prog.exe";
    switch (pick % 7) {
        case 0:
            sim::PutFile(path, images.cygwin32);
            break;
        case 1:
            sim::PutFile(path, images.cygwin64);
            break;
        case 2:
            sim::PutFile(path, images.plain);
            break;
        case 3:
            sim::PutFolder(u"/cyg");
            break;
        case 4:
            sim::PutFile(path, images.cygwin32);
            sim::TheWorld().files[path].unreadable = true;
            break;
        case 5:
            sim::PutFile(path, images.cygwin32.substr(0, size_t{cut} * 4));
            break;
        default:
            sim::PutFile(path, images.third);
            break;
    }
    sim::PutFile(u"/plain/prog.exe", images.plain);
    sim::PutFolder(u"/empty");
}

// Every LF the stream carries was written as CR LF.
bool LineEndsHold(const std::string& bytes) {
    const char* begin = bytes.data();
    const char* end = begin + bytes.size();
    for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr; ++p)
        if (p == begin || p[-1] != '\r') return false;
    return true;
}

// Whole texts compared at once: a unit-by-unit compare is traced by the
// fuzzer's instrumentation, which makes 32,767-unit values slow.
bool Same(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

// The starting environment, pointing into the script's tables: its values
// may be long, and copying them would cost more than the run.
std::vector<std::pair<std::u16string, const std::u16string*>> startEnvironment;

// Names the broken rule's line before stopping, for the crash report.
#define Check(rule) CheckAt((rule), __LINE__)
void CheckAt(bool rule, int line) {
    if (rule) return;
    std::fprintf(stderr, "broken rule at line %d of %s\n", line, __FILE__);
    std::abort();
}

}  // namespace

std::u16string BuildDriverWorld(const uint8_t* data, size_t size) {
    World& w = sim::ResetWorld();
    FuzzedDataProvider script(data, std::min(size, kDriverScriptBytes));

    const uint16_t faulty = script.ConsumeIntegral<uint16_t>();
    for (int call = 0; call < static_cast<int>(Call::Count); ++call) {
        if (((faulty >> call) & 1) == 0) continue;
        sim::Fault& fault = w.faults[call];
        fault.mask = script.ConsumeIntegral<uint32_t>();
        fault.error = PickError(script.ConsumeIntegral<uint8_t>());
    }
    const uint8_t create = script.ConsumeIntegral<uint8_t>();
    w.createProcessError = create == 0 ? 0 : PickError(static_cast<uint8_t>(create - 1));
    const uint8_t version = script.ConsumeIntegral<uint8_t>();
    w.versionFails = version == 2;
    w.platformId = version == 1 ? platform::kPlatformWin32Windows : version < 3 ? 2 : version;
    w.modulePath = ModulePath(script.ConsumeIntegral<uint8_t>());
    const uint8_t moduleError = script.ConsumeIntegral<uint8_t>();
    w.moduleError = moduleError == 0 ? 0 : PickError(static_cast<uint8_t>(moduleError - 1));

    // Made in this order, so that an "as standard error" pick has one to take.
    const uint8_t inputPick = script.ConsumeIntegral<uint8_t>();
    const uint8_t outputPick = script.ConsumeIntegral<uint8_t>();
    const uint8_t errorPick = script.ConsumeIntegral<uint8_t>();
    w.stdError =
        errorPick % 8 == 0 ? w.stdError : PickHandle(w, errorPick == 6 ? 0 : errorPick, "stderr", nullptr);
    w.stdInput = inputPick == 0 ? w.stdInput : PickHandle(w, inputPick, "stdin", w.stdError);
    w.stdOutput = outputPick == 0 ? w.stdError : PickHandle(w, outputPick, "stdout", w.stdError);

    const uint8_t waits = script.ConsumeIntegral<uint8_t>();
    if (waits == 0) {
        // A wedge2 that runs for two slices, so the probe runs too.
        w.waitResults = {platform::kWaitTimeout, platform::kWaitTimeout};
    } else {
        for (int i = 0; i < (waits & 7); ++i) {
            const uint8_t result = script.ConsumeIntegral<uint8_t>() % 3;
            w.waitResults.push_back(result == 0   ? platform::kWaitObject0
                                    : result == 1 ? platform::kWaitTimeout
                                                  : platform::kWaitFailed);
        }
    }
    w.waitFailedError = PickError(script.ConsumeIntegral<uint8_t>());

    startEnvironment.clear();
    const uint8_t path = script.ConsumeIntegral<uint8_t>();
    if (path % 9 != 1) startEnvironment.emplace_back(u"PATH", &PathValue(path));
    for (const char16_t* name : {u"FOO", u"BAR", u"CLASSPATH", u"=C:"}) {
        const uint8_t pick = script.ConsumeIntegral<uint8_t>();
        if (pick % 8 != 0) startEnvironment.emplace_back(name, &VariableValue(pick));
    }
    for (const auto& [name, value] : startEnvironment) w.environment[name] = *value;
    // A system that refuses values beyond 64 units meets the refusal with
    // short texts; the real limit needs 32,767-unit ones, which are slow.
    static constexpr size_t kLongestValues[] = {32767, 64, 1};
    w.longestVariableValue = kLongestValues[script.ConsumeIntegral<uint8_t>() % 3];

    const uint8_t target = script.ConsumeIntegral<uint8_t>();
    PutTarget(target, script.ConsumeIntegral<uint8_t>());
    if (script.ConsumeIntegral<uint8_t>() % 2 == 0) sim::PutFile(u"/rt/cygwin1.dll", "MZ");

    std::u16string commandLine;
    for (size_t i = kDriverScriptBytes; i + 1 < size; i += 2) {
        const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) break;
        commandLine.push_back(unit);
    }
    return commandLine;
}

void RunDriverInput(const uint8_t* data, size_t size, bool logCalls) {
    World& w = sim::TheWorld();
    w.commandLine = BuildDriverWorld(data, size);
    w.logCalls = logCalls;
    const size_t objectsBefore = w.objectsInUse;
    bool openBefore[8] = {};
    for (size_t i = 0; i < objectsBefore && i < std::size(openBefore); ++i)
        openBefore[i] = !w.objects[i]->closed;
    const auto& before = startEnvironment;

    Check(WedgeMain() == 0);

    // Handles: every object the wedge was given open or opened itself is
    // closed exactly once; no file or system text is left.
    for (size_t i = 0; i < w.objectsInUse; ++i) {
        const Object& object = *w.objects[i];
        const bool given = i < objectsBefore;
        if (given && !openBefore[i]) continue;
        const bool isStandard = object.kind == Object::Kind::Sink &&
                                (&object == w.stdInput || &object == w.stdOutput || &object == w.stdError);
        if (given && !isStandard) continue;
        Check(object.closeCount == 1);
    }
    Check(w.openFiles == 0);
    Check(w.liveSystemTexts == 0);

    // The stream: CR LF line ends in what was written; a failed write may
    // split a pair between what arrived and what was lost.
    for (size_t i = 0; i < w.objectsInUse; ++i) {
        const Object& object = *w.objects[i];
        if (object.kind != Object::Kind::Sink) continue;
        Check(LineEndsHold(object.attemptedBytes));
        if (object.refusedBytes.empty()) Check(LineEndsHold(object.bytes));
    }

    // The environment: each variable holds its last accepted set, or else
    // its starting value; no removal. A refused set leaves it as it was.
    sim::CaseInsensitiveLess less;
    auto sameName = [&](const std::u16string& a, const std::u16string& b) {
        return !less(a, b) && !less(b, a);
    };
    for (const World::VariableSet& set : w.variableSets) Check(set.value.has_value());
    for (const auto& [name, value] : w.environment) {
        const World::VariableSet* last = nullptr;
        for (const World::VariableSet& set : w.variableSets)
            if (set.ok && sameName(set.name, name)) last = &set;
        if (last != nullptr) {
            Check(Same(value, *last->value));
        } else {
            bool found = false;
            for (const auto& [startName, startValue] : before)
                if (Same(startName, name)) found = Same(*startValue, value);
            Check(found);
        }
    }
    // Nothing went missing: every starting name and every accepted set is there.
    for (const auto& [name, value] : before) Check(w.environment.count(name) == 1);
    for (const World::VariableSet& set : w.variableSets)
        if (set.ok) Check(w.environment.count(set.name) == 1);

    // wedge2: at most one start, with a line that reads back.
    Check(w.created.size() <= 1);
    if (w.created.empty()) return;
    const sim::CreatedProcess& start = w.created[0];
    Wedge2CommandLine parsed;
    std::u16string error;
    Check(ParseWedge2CommandLine(start.commandLine, &parsed, &error));
    Check(parsed.wedgeProcessId == static_cast<int32_t>(w.processId));
    Check(ModeOf(parsed.flags) != WEDGE_MODE_DEBUG_CONNECT);
    const bool cygwin = ModeOf(parsed.flags) == WEDGE_MODE_CYGWIN;
    Check(parsed.hadTitle == !cygwin);
    Check(start.title == (cygwin ? std::u16string(kConsoleTitle)
                                 : ConsoleTitleWithProcessId(static_cast<int32_t>(w.processId))));
    // wedge2 lies beside the wedge under the name of its mode.
    const size_t dot = w.modulePath.rfind(u'.');
    Check(dot != std::u16string::npos);
    const std::u16string_view stem = std::u16string_view(w.modulePath).substr(0, dot);
    const std::u16string& path = parsed.wedge2Path;
    if (!cygwin) {
        Check(path == std::u16string(stem) + u"2.exe");
    } else if (path.size() >= 12 && path.compare(path.size() - 12, 12, u"grevodak.exe") == 0) {
        Check(stem.size() >= 9 && path == std::u16string(stem.substr(0, stem.size() - 9)) + u"grevodak.exe");
    } else {
        Check(path == std::u16string(stem) + u"c.exe");
    }
    // The command is the end of the decoded tail, raw; an escape for U+0000
    // ends the tail there.
    std::u16string tail = SkipProgramName(w.commandLine.c_str());
    if (tail.find(u'%') != std::u16string::npos) tail = DecodePercentEscapes(tail);
    tail.resize(std::min(tail.size(), tail.find(u'\0')));
    Check(parsed.command.size() <= tail.size() &&
          Same(std::u16string_view(tail).substr(tail.size() - parsed.command.size()), parsed.command));
}

void ReleaseRun() {
    World& w = sim::TheWorld();
    w.environment.clear();
    w.files.clear();
    w.folders.clear();
    w.variableSets.clear();
    w.created.clear();
    w.waitResults.clear();
    w.log.clear();
    startEnvironment.clear();
}

}  // namespace wedge::fuzz
