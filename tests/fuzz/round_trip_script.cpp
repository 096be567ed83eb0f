// The round trip of a structured request; see round_trip_script.h.
#include "fuzz/round_trip_script.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/pe_image.h"
#include "platform/sim/sim.h"
#include "protocol/console_title.h"
#include "protocol/flags.h"
#include "protocol/request_encoder.h"
#include "protocol/wedge2_command_line.h"
#include "wedge/driver/entry.h"
#include "wedge/driver/request.h"

namespace {

using namespace wedge;

// Names the broken rule's line before stopping, for the crash report.
#define Check(rule) CheckAt((rule), __LINE__)
void CheckAt(bool rule, int line) {
    if (rule) return;
    std::fprintf(stderr, "broken rule at line %d of %s\n", line, __FILE__);
    std::abort();
}

// Turns a 0 into a backslash, so no generated text ends early at a NUL. A drained input also reads
// as 0 and therefore yields backslashes.
char16_t AnyUnitButNul(FuzzedDataProvider& in) {
    const uint16_t unit = in.ConsumeIntegral<uint16_t>();
    return unit == 0 ? u'\\' : static_cast<char16_t>(unit);
}

// How many texts of 30,000 to 40,000 units the current input may still get.
size_t longTextsLeft = 0;

// Short texts of any units, now and then (while the input may) one of
// 30,000 to 40,000 units.
std::u16string AnyText(FuzzedDataProvider& in) {
    const uint8_t shape = in.ConsumeIntegral<uint8_t>();
    // A shape of 255 asks for a long text. With none left it falls through to the short branch and
    // gives 255 % 24 = 15 units.
    if (shape == 255 && longTextsLeft > 0) {
        --longTextsLeft;
        const size_t length = in.ConsumeIntegralInRange<size_t>(30000, 40000);
        // One unit repeated, so a text of 30,000 units or more costs only a few input bytes.
        return std::u16string(length, AnyUnitButNul(in));
    }
    std::u16string text;
    const size_t length = shape % 24;
    // A drained input ends the text early instead of padding it with units read as zeros.
    for (size_t i = 0; i < length && in.remaining_bytes() > 0; ++i) {
        // Mostly the units that mean something to one of the layers.
        const uint8_t pick = in.ConsumeIntegral<uint8_t>();
        // The two surrogate halves are separate picks, so unpaired ones occur as well as pairs.
        // The size less 1 keeps the array's closing NUL out of the draw.
        static constexpr char16_t kSpecial[] = u"\\\"' \t%;=enrpaidq\u00e9\u3000\xd800\xdc00";
        text.push_back(pick < 128 ? kSpecial[pick % (std::size(kSpecial) - 1)] : AnyUnitButNul(in));
    }
    return text;
}

std::u16string AnyName(FuzzedDataProvider& in) {
    static const char16_t* kNames[] = {u"FOO",
                                       u"foo",
                                       u"PATH",
                                       u"BAR",
                                       kNotFoundMessageKeyword,
                                       kAddAppletviewerClasspathKeyword,
                                       kAddEmulatorClasspathKeyword,
                                       u"",
                                       u"A=B",
                                       u"=C:"};
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    // With ten names in the table, picks 0 to 19 take each of them twice and 20 to 255 build a
    // free text.
    return pick < 2 * std::size(kNames) ? std::u16string(kNames[pick % std::size(kNames)]) : AnyText(in);
}

// The standard rules' reading of the wedge's quoting of a message.
std::u16string MessageAsRead(const std::u16string& message) {
    std::u16string out;
    for (size_t i = 0; i < message.size();) {
        if (message[i] != u'\\') {
            out.push_back(message[i++]);
            continue;
        }
        size_t run = 0;
        while (i + run < message.size() && message[i + run] == u'\\') ++run;
        i += run;
        // Only the backslashes are written here; a quote after the run is copied by the next turn
        // of the loop. Three backslashes before a quote become one (3 / 2), three at the end of
        // the message become two ((3 + 1) / 2), and three before any other unit stay three.
        if (i < message.size() && message[i] == u'"')
            out.append(run / 2, u'\\');
        else if (i == message.size())
            out.append((run + 1) / 2, u'\\');
        else
            out.append(run, u'\\');
    }
    return out;
}

// Gives the bytes expected on the stream for a text: everything before the first unit above
// U+00FF, with a CR put before each LF. A CR already there is kept, so CR LF comes out as CR CR
// LF.
std::string Latin1Cut(std::u16string_view text) {
    std::string bytes;
    for (char16_t unit : text) {
        if (unit > 0xFF) break;
        if (unit == u'\n') bytes.push_back('\r');
        bytes.push_back(static_cast<char>(unit));
    }
    return bytes;
}

struct Images {
    std::string cygwin =
        testing::BuildPeImage(testing::ImageImporting({"KERNEL32.dll", "cygwin1.dll"})).bytes;
    std::string plain = testing::BuildPeImage(testing::ImageImporting({"KERNEL32.dll"})).bytes;
};

}  // namespace

namespace wedge::fuzz {

// Decodes the bytes into a request, encodes it, runs the wedge on the result in a fresh world,
// then works out the outcome a second time from the request alone and compares environment,
// warnings and started process with it. The long-text allowance is a global, so it is set anew
// before anything is drawn.
void RunRoundTrip(const uint8_t* data, size_t size, size_t longTexts) {
    longTextsLeft = longTexts;
    FuzzedDataProvider in(data, size);
    static const Images images;

    Request request;
    const size_t directives = in.ConsumeIntegralInRange<size_t>(0, 6);
    for (size_t i = 0; i < directives; ++i) {
        static constexpr DirectiveKind kKinds[] = {DirectiveKind::Set, DirectiveKind::Prepend,
                                                   DirectiveKind::Append, DirectiveKind::Information};
        Directive directive;
        directive.kind = kKinds[in.ConsumeIntegral<uint8_t>() % 4];
        directive.name = AnyName(in);
        directive.value = AnyText(in);
        request.directives.push_back(std::move(directive));
    }
    static constexpr int32_t kFlags[] = {0x04, 0x0C, 0x8C, 0x10, 0x50, 0xD0, 0x14, 0x1C, -1, 0x10010};
    const uint8_t flagsPick = in.ConsumeIntegral<uint8_t>();
    request.flags = flagsPick < 200 ? kFlags[flagsPick % std::size(kFlags)] : in.ConsumeIntegral<int32_t>();
    bool knownTarget = false;
    std::u16string knownFolder;
    if (in.ConsumeBool()) {
        request.command = AnyText(in);
    } else {
        static const char16_t* kFolders[] = {u"/cyg", u"/plain", u"/empty"};
        const uint8_t folderPick = in.ConsumeIntegral<uint8_t>();
        const std::u16string folder = folderPick < 192 ? kFolders[folderPick % 3] : AnyText(in);
        const std::u16string program = in.ConsumeBool() ? u"prog" : AnyText(in);
        // Only a folder from the table together with "prog" has a probe result that can be
        // foretold; any other command gets the looser flags check near the end.
        knownTarget = folderPick < 192 && program == u"prog";
        knownFolder = folder;
        std::vector<std::u16string> arguments(in.ConsumeIntegralInRange<size_t>(0, 3));
        for (auto& argument : arguments) argument = AnyText(in);
        request.command = BuildCommand(folder, program, arguments);
    }
    const std::optional<std::u16string> tail = EncodeRequest(request);
    // Every request that can be drawn must be encodable, odd names and lone surrogates included;
    // the command line below dereferences the result.
    Check(tail.has_value());

    // The world: the runtime in /rt, a Cygwin target and a plain one.
    sim::World& w = sim::ResetWorld();
    w.logCalls = false;
    sim::PutFile(u"/cyg/prog.exe", images.cygwin);
    sim::PutFile(u"/plain/prog.exe", images.plain);
    sim::PutFile(u"/rt/cygwin1.dll", "MZ");
    sim::PutFolder(u"/empty");
    static const char16_t* kStartPaths[] = {nullptr, u"/rt", u"/nowhere"};
    if (const char16_t* path = kStartPaths[in.ConsumeIntegral<uint8_t>() % 3]) w.environment[u"PATH"] = path;
    // Spelled unlike the table's "FOO" and "foo", so that a directive can meet an existing
    // variable under another case.
    if (in.ConsumeBool()) w.environment[u"Foo"] = u"start";
    // Copied before the run, and with the map's own ordering, so the lookups below match names as
    // the world's environment does.
    auto expected = w.environment;
    w.commandLine = u"wedge.exe " + *tail;

    Check(WedgeMain() == 0);

    // The environment and the warnings of refused sets.
    std::optional<std::u16string> message;
    int32_t classpath = 0;
    std::string stream;
    for (size_t i = 0; i < w.objectsInUse; ++i) stream += w.objects[i]->bytes;
    size_t refused = 0;
    for (const Directive& directive : request.directives) {
        // The last not-found message wins, while the classpath keywords add up as bits and their
        // values are ignored. An information directive with any other name must change nothing.
        if (directive.kind == DirectiveKind::Information) {
            if (directive.name == kNotFoundMessageKeyword) message = directive.value;
            if (directive.name == kAddAppletviewerClasspathKeyword) classpath |= 1;
            if (directive.name == kAddEmulatorClasspathKeyword) classpath |= 2;
            continue;
        }
        // Directives apply in order, each to the result of those before it: FOO at "a", prepended
        // with "b" and then appended with "c", ends as "bac".
        auto found = expected.find(directive.name);
        const std::u16string current = found == expected.end() ? std::u16string() : found->second;
        std::u16string value = directive.value;
        if (directive.kind == DirectiveKind::Prepend) value += current;
        if (directive.kind == DirectiveKind::Append) value = current + value;
        // The search starts at index 1, so "=C:" is accepted while "A=B" and the empty name are
        // refused.
        const bool refusedByName =
            directive.name.empty() || directive.name.find(u'=', 1) != std::u16string::npos;
        // The limit is on the joined value: 32,767 units pass, but a short prepend to a value near
        // the limit can be refused. A refusal leaves the expected value as it was, and later
        // directives build on that.
        if (refusedByName || value.size() > 32767) {
            ++refused;
            const std::u16string warning = u"\n ----Tolvek wedge warning: could not set env var \"" +
                                           directive.name + u"\" to \"" + value +
                                           u"\".\n     error # 87 \"The parameter is incorrect.\r\n\".\n";
            Check(stream.find(Latin1Cut(warning)) != std::string::npos);
            continue;
        }
        // Assigning through the iterator keeps the spelling of the name already stored; the final
        // walk compares names exactly, so a changed spelling would fail.
        if (found != expected.end())
            found->second = std::move(value);
        else
            expected.emplace(directive.name, std::move(value));
    }
    size_t warnings = 0;
    for (size_t at = 0;
         (at = stream.find(" ----Tolvek wedge warning: could not set env var", at)) != std::string::npos;
         ++at)
        ++warnings;
    // Two equal refusals would both find the same warning above, so this count is what demands one
    // for each, and none for an accepted set.
    Check(warnings == refused);
    // Must precede the walk, which tests only the end of `expected` and would otherwise step past
    // the end of a shorter environment.
    Check(expected.size() == w.environment.size());
    for (auto a = expected.begin(), b = w.environment.begin(); a != expected.end(); ++a, ++b)
        Check(a->first == b->first && a->second == b->second);

    // wedge2's line; one past CreateProcessW's limit starts nothing and is
    // reported with ERROR_FILENAME_EXCED_RANGE.
    if (w.created.empty()) {
        // The code line follows the command line, which a unit above U+00FF
        // cuts off with the rest of the message.
        Check(stream.find("\r\n ----Tolvek wedge error: could not run (") != std::string::npos);
        // Only a line near the limit is refused: the rest of the line (path,
        // numbers, title) is well under 200 units.
        const std::u16string quoted = QuoteArgument(message ? &*message : nullptr);
        // With 100 units of quoted message, for example, a refusal is accepted only from a command
        // of 32,468 units up.
        Check(request.command.size() + quoted.size() + 200 > 32767);
        return;
    }
    Check(w.created.size() == 1);
    Wedge2CommandLine parsed;
    std::u16string error;
    Check(ParseWedge2CommandLine(w.created[0].commandLine, &parsed, &error));
    Check(parsed.wedgeProcessId == static_cast<int32_t>(w.processId));
    Check(parsed.classpathAdditions == classpath);
    Check(parsed.notFoundMessage == (message ? MessageAsRead(*message) : std::u16string()));

    int32_t flags = request.flags;
    // A debug-connect request is expected to reach wedge2 in DOS shell mode, so the mode is
    // swapped before any flags are compared.
    if (ModeOf(flags) == WEDGE_MODE_DEBUG_CONNECT) flags -= WEDGE_MODE_DEBUG_CONNECT - WEDGE_MODE_DOS_SHELL;
    if (ModeOf(flags) == WEDGE_MODE_CYGWIN) {
        char16_t found[300];
        // Asked after the run, when the environment holds whatever PATH the directives left.
        const bool runtime = platform::SearchPathW(nullptr, u"cygwin1.dll", 300, found) != 0;
        const bool fallsBack = FallBackToDosShell(flags) == parsed.flags && flags != parsed.flags;
        if (knownTarget) {
            // A plain target falls back even with the runtime present, and a missing runtime makes
            // any known target fall back. "/empty" holds no program, and that alone must not
            // change the flags.
            const bool expectFallBack = knownFolder == u"/plain" || !runtime;
            Check(parsed.flags == (expectFallBack ? FallBackToDosShell(flags) : flags));
        } else {
            Check(parsed.flags == flags || fallsBack);
        }
    } else {
        Check(parsed.flags == flags);
    }
    // Taken from the parsed flags, not the requested ones, since a fallback also changes which
    // title is due.
    const bool cygwin = ModeOf(parsed.flags) == WEDGE_MODE_CYGWIN;
    Check(parsed.hadTitle == !cygwin);
    Check(w.created[0].title == (cygwin ? std::u16string(kConsoleTitle)
                                        : ConsoleTitleWithProcessId(static_cast<int32_t>(w.processId))));

    // Leading white space is expected to be lost before the command; everything after it, trailing
    // blanks included, must arrive unchanged.
    size_t start = 0;
    while (start < request.command.size() && IsFlagsWhiteSpace(request.command[start])) ++start;
    Check(parsed.command == std::u16string_view(request.command).substr(start));
}

// Empties the containers of the global world, which outlives the run, so that libFuzzer does not
// take their contents for a leak. Call it only after RunRoundTrip, whose checks read them.
void ReleaseRoundTrip() {
    sim::World& w = sim::TheWorld();
    w.environment.clear();
    w.files.clear();
    w.folders.clear();
    w.variableSets.clear();
    w.created.clear();
    w.waitResults.clear();
    w.log.clear();
}

}  // namespace wedge::fuzz
