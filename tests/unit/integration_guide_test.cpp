// The worked examples of docs/integration.md, character for character: each
// example's inputs, read from the guide, go through the request encoder, and
// the decoded tail and the command line must be the guide's; the wedge's own
// decoding and parsing must give the inputs back. The guide's list of the
// codes that mean "not found" is the one wedge2 goes by.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "platform/sim/sim.h"
#include "protocol/percent_escapes.h"
#include "protocol/request_encoder.h"
#include "protocol/status_channel.h"
#include "wedge/driver/entry.h"
#include "wedge/driver/request.h"
#include "wedge/environment/directives.h"

namespace {

using wedge::FromUtf8;
using wedge::ToUtf8;

// The guide's marked blocks: "<!-- worked-example NAME: PART -->" and the
// fenced block after it, by NAME and PART.
using Blocks = std::map<std::string, std::map<std::string, std::string>>;

// Reads the whole guide into one string. Binary mode keeps the bytes as they are in the file,
// since the examples are compared character for character. If the file can't be opened the result
// is an empty string, not an error; HasTheThreeWorkedExamples then fails on its list of names.
std::string ReadGuide() {
    std::ifstream file(std::string(WEDGE_SOURCE_DIR) + "/docs/integration.md", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

Blocks ReadWorkedExamples() {
    Blocks blocks;
    std::istringstream lines(ReadGuide());
    std::string line, name, part;
    const std::string open = "<!-- worked-example ";
    while (std::getline(lines, line)) {
        // rfind with position 0 looks at the start of the line alone, so a marker must begin its
        // line.
        if (line.rfind(open, 0) == 0) {
            const size_t colon = line.find(": ", open.size());
            // A colon that was not found is npos, and a search from npos finds nothing, so the one
            // check below covers both. "<!-- worked-example cygwin: decoded tail -->" gives the
            // name "cygwin" and the part "decoded tail".
            const size_t close = line.find(" -->", colon);
            if (colon == std::string::npos || close == std::string::npos) continue;
            name = line.substr(open.size(), colon - open.size());
            part = line.substr(colon + 2, close - colon - 2);
            // Skips blank lines between marker and fence and leaves the first other line in line.
            // At the end of the text line is not a fence, so the check below reports it.
            while (std::getline(lines, line) && line.empty()) {
            }
            if (line != "```") {
                ADD_FAILURE() << "no fenced block after the marker of " << name << ": " << part;
                continue;
            }
            std::string content;
            // Lines are joined by "\n" with none after the last, so a one-line block compares
            // equal to a plain string.
            while (std::getline(lines, line) && line != "```")
                content += (content.empty() ? "" : "\n") + line;
            blocks[name][part] = content;
        }
    }
    return blocks;
}

// One example's "inputs" block. The directory, program and arguments are kept apart until the
// whole block is read, because request.command is built from the three together.
struct Inputs {
    std::u16string wedge;
    wedge::Request request;
    std::u16string directory, program;
    std::vector<std::u16string> arguments;
};

// "KEY  VALUE" lines; a directive's VALUE is NAME=VALUE.
Inputs ParseInputs(const std::string& block) {
    Inputs inputs;
    std::istringstream lines(block);
    std::string line;
    const std::map<std::string, wedge::DirectiveKind> kinds = {
        {"set", wedge::DirectiveKind::Set},
        {"prepend", wedge::DirectiveKind::Prepend},
        {"append", wedge::DirectiveKind::Append},
        {"information", wedge::DirectiveKind::Information}};
    while (std::getline(lines, line)) {
        // A line without a space is all key: both searches give npos and the value is empty, so
        // "argument" alone stands for an empty argument. Spaces inside or after the value are
        // kept.
        const size_t keyEnd = line.find(' ');
        const std::string key = line.substr(0, keyEnd);
        const size_t valueStart = line.find_first_not_of(' ', keyEnd);
        const std::u16string value = FromUtf8(valueStart == std::string::npos ? "" : line.substr(valueStart));
        if (key == "wedge") {
            inputs.wedge = value;
        } else if (key == "flags") {
            inputs.request.flags = std::stoi(ToUtf8(value));
        } else if (key == "directory") {
            inputs.directory = value;
        } else if (key == "program") {
            inputs.program = value;
        } else if (key == "argument") {
            inputs.arguments.push_back(value);
        } else if (kinds.count(key) != 0) {
            // The first "=" divides name from value, so "A=b=c" sets A to "b=c".
            const size_t equals = value.find(u'=');
            // EXPECT, because ASSERT returns without a value and can't be used in a function that
            // returns Inputs.
            EXPECT_NE(equals, std::u16string::npos) << line;
            inputs.request.directives.push_back(
                {kinds.at(key), value.substr(0, equals), value.substr(equals + 1)});
        } else {
            ADD_FAILURE() << "unknown input line: " << line;
        }
    }
    // Built after the loop, so the directory, program and argument lines may stand anywhere in the
    // block; the order among the arguments still counts.
    inputs.request.command = wedge::BuildCommand(inputs.directory, inputs.program, inputs.arguments);
    return inputs;
}

// The tests below loop over whatever blocks are found and would pass with none, so this one pins
// the set. The map sorts its keys, hence the alphabetical list; the three parts are "inputs",
// "decoded tail" and "command line".
TEST(IntegrationGuideTest, HasTheThreeWorkedExamples) {
    const Blocks blocks = ReadWorkedExamples();
    std::vector<std::string> names;
    for (const auto& [name, parts] : blocks) {
        names.push_back(name);
        EXPECT_EQ(parts.size(), 3u) << name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"cygwin", "path-and-message", "plain-run"}));
}

TEST(IntegrationGuideTest, WorkedExamplesAreWhatTheEncoderWrites) {
    for (const auto& [name, parts] : ReadWorkedExamples()) {
        SCOPED_TRACE(name);
        const Inputs inputs = ParseInputs(parts.at("inputs"));
        EXPECT_EQ(ToUtf8(wedge::BuildDecodedTail(inputs.request)), parts.at("decoded tail"));
        const auto encoded = wedge::EncodeRequest(inputs.request);
        // ASSERT, since the result is dereferenced on the next line.
        ASSERT_TRUE(encoded);
        EXPECT_EQ(ToUtf8(u"\"" + inputs.wedge + u"\" " + *encoded), parts.at("command line"));
    }
}

// What the wedge itself reads from each example's command line.
TEST(IntegrationGuideTest, TheWedgeReadsTheInputsBack) {
    for (const auto& [name, parts] : ReadWorkedExamples()) {
        SCOPED_TRACE(name);
        const Inputs inputs = ParseInputs(parts.at("inputs"));
        const std::u16string commandLine = FromUtf8(parts.at("command line"));
        // The program name is skipped before decoding, so percent escapes are decoded in the tail
        // and not in the wedge's own path.
        const std::u16string decoded =
            wedge::DecodePercentEscapes(wedge::SkipProgramName(commandLine.c_str()));
        EXPECT_EQ(ToUtf8(decoded), parts.at("decoded tail"));

        // A new world for each example, so variables set by one don't reach the next.
        wedge::sim::ResetWorld();
        const int32_t endFlag = wedge::FindEndFlag(decoded);
        // The index is used as an unsigned offset below, so a negative one has to stop the test
        // here.
        ASSERT_GE(endFlag, 0);
        const wedge::DirectiveResults results = wedge::ApplyEnvironmentDirectives(decoded.c_str(), endFlag);
        const auto& environment = wedge::sim::TheWorld().environment;
        for (const wedge::Directive& directive : inputs.request.directives) {
            if (directive.kind == wedge::DirectiveKind::Information) {
                if (directive.name == wedge::kNotFoundMessageKeyword) {
                    EXPECT_EQ(ToUtf8(results.notFoundMessage.value_or(u"(absent)")), ToUtf8(directive.value));
                }
                continue;
            }
            // The sim starts with no variables: prepend and append just set.
            const auto found = environment.find(directive.name);
            ASSERT_NE(found, environment.end()) << ToUtf8(directive.name);
            // Holds as long as an example names each variable once; a second directive for the
            // same name could change the value compared here.
            EXPECT_EQ(ToUtf8(found->second), ToUtf8(directive.value));
        }
        // Steps over the two units of "\e" to the first unit of the flags number.
        const size_t flagsStart = static_cast<size_t>(endFlag) + 2;
        const wedge::FlagsArgument flags =
            wedge::ConvertFlagsArgument(std::u16string_view(decoded).substr(flagsStart));
        ASSERT_TRUE(flags.ok);
        EXPECT_EQ(flags.value, inputs.request.flags);
        // What follows the consumed units must be the command exactly, so consumed has to cover
        // whatever stands between number and command.
        EXPECT_EQ(ToUtf8(decoded.substr(flagsStart + static_cast<size_t>(flags.consumed))),
                  ToUtf8(inputs.request.command));
    }
}

// Every "N (ERROR_NAME)" of the status channel's not-found row, in order.
TEST(IntegrationGuideTest, NotFoundRowNamesTheCodesThatWedge2Reports) {
    std::istringstream lines(ReadGuide());
    std::string line;
    std::vector<std::string> named;
    while (std::getline(lines, line)) {
        // The "\\n" is a backslash and an "n" as typed in the guide, not a line break.
        if (line.rfind("| `not-found <code>\\n` |", 0) != 0) continue;
        // "2 (ERROR_FILE_NOT_FOUND" becomes "2 ERROR_FILE_NOT_FOUND". The closing parenthesis is
        // not part of the pattern, so more text may follow the name inside it.
        const std::regex code("([0-9]+) \\((ERROR_[A-Z_]+)");
        for (std::sregex_iterator it(line.begin(), line.end(), code), end; it != end; ++it)
            named.push_back((*it)[1].str() + " " + (*it)[2].str());
    }
    std::vector<std::string> table;
    for (const wedge::NotFoundCode& entry : wedge::kNotFoundCodes)
        table.push_back(std::to_string(entry.code) + " " + std::string(entry.name));
    // Compares order as well as content: reordering the table or the row alone fails here.
    EXPECT_EQ(named, table);
}

}  // namespace
