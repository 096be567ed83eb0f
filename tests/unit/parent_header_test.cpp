// The C header against what it stands for: every flag the guide's flag table
// names is a macro of the header, with the protocol's value.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "protocol_flag_table.h"
#include "wedge/parent.h"

namespace {

// Compares the flag macros of the C header with the protocol's values, and the flag names in the
// guide with both the header's text and the table below. The guide and the header are read as text
// from the source tree, so WEDGE_SOURCE_DIR must point at it when the tests run. A file that
// cannot be opened reads as an empty text, which the checks for particular names then report.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Each name is written once as text and once as the macro, so the value is the one the compiler
// sees. A flag added to the protocol needs a line here.
const std::map<std::string, int32_t> kHeaderFlags = {
    {"WEDGE_MODE_MASK", WEDGE_MODE_MASK},
    {"WEDGE_MODE_DOS_SHELL", WEDGE_MODE_DOS_SHELL},
    {"WEDGE_MODE_CYGWIN", WEDGE_MODE_CYGWIN},
    {"WEDGE_FLAG_HIDE_CONSOLE", WEDGE_FLAG_HIDE_CONSOLE},
    {"WEDGE_FLAG_ANNOUNCE", WEDGE_FLAG_ANNOUNCE},
    {"WEDGE_FLAG_PAUSE", WEDGE_FLAG_PAUSE},
    {"WEDGE_FLAG_CHANNELS", WEDGE_FLAG_CHANNELS},
    {"WEDGE_FLAG_ENDS_WITH_WEDGE", WEDGE_FLAG_ENDS_WITH_WEDGE},
    {"WEDGE_FLAG_PAUSE_ON_FAILURE", WEDGE_FLAG_PAUSE_ON_FAILURE},
    {"WEDGE_FLAG_UTF8_CONSOLE", WEDGE_FLAG_UTF8_CONSOLE},
    {"WEDGE_FLAG_REPORT", WEDGE_FLAG_REPORT},
    {"WEDGE_FLAG_PSEUDO_CONSOLE", WEDGE_FLAG_PSEUDO_CONSOLE},
    {"WEDGE_FLAG_CHANNEL_PIPE", WEDGE_FLAG_CHANNEL_PIPE},
};

TEST(ParentHeaderTest, TheFlagsAreTheProtocols) {
    // Whole maps are compared, so a flag missing on either side fails just as a wrong value does.
    EXPECT_EQ(kHeaderFlags, wedge::testing::ProtocolFlagValues());
}

TEST(ParentHeaderTest, EveryFlagTheGuideNamesIsTheHeaders) {
    const std::string guide = ReadFile(std::string(WEDGE_SOURCE_DIR) + "/docs/integration.md");
    const std::string header = ReadFile(std::string(WEDGE_SOURCE_DIR) + "/include/wedge/parent.h");
    std::set<std::string> named;
    // Only names between backticks count, and group 1 is the whole name without them. The set
    // below keeps a name used many times from being checked more than once.
    const std::regex flag("`(WEDGE_(FLAG|MODE)_[A-Z0-9_]+)`");
    for (std::sregex_iterator it(guide.begin(), guide.end(), flag), end; it != end; ++it)
        named.insert((*it)[1]);
    // The bits a parent of its own sets, which the header once left out.
    for (const char* bit : {"WEDGE_FLAG_ENDS_WITH_WEDGE", "WEDGE_FLAG_PAUSE_ON_FAILURE",
                            "WEDGE_FLAG_UTF8_CONSOLE", "WEDGE_FLAG_REPORT"})
        EXPECT_EQ(named.count(bit), 1u) << bit << " is not in the guide";
    for (const std::string& name : named) {
        // The space behind the name keeps WEDGE_FLAG_PAUSE from being found in the line of
        // WEDGE_FLAG_PAUSE_ON_FAILURE.
        EXPECT_NE(header.find("#define " + name + " "), std::string::npos) << name << " is not in the header";
        EXPECT_EQ(kHeaderFlags.count(name), 1u) << name;
    }
}

}  // namespace
