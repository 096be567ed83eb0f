// The driver target's saved corpus, replayed with the call log on: besides
// keeping every rule of the target, it must reach the failure paths that the
// command line alone never reaches.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "fuzz/driver_script.h"
#include "platform/sim/sim.h"

namespace wedge {
namespace {

// What one run showed: the bytes that reached any sink, and the path of the
// wedge2 it started.
struct Seen {
    std::string stream;
    std::string wedge2Line;
    uint32_t consoleRows = 0;
};

std::vector<Seen> ReplayDriverCorpus() {
    std::vector<Seen> runs;
    const std::filesystem::path corpus = std::filesystem::path(WEDGE_FUZZ_CORPUS_DIR) / "driver_fuzz";
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        fuzz::RunDriverInput(bytes.data(), bytes.size(), true);
        const sim::World& w = sim::TheWorld();
        Seen seen;
        for (size_t i = 0; i < w.objectsInUse; ++i)
            if (w.objects[i]->kind == sim::Object::Kind::Sink) seen.stream += w.objects[i]->bytes;
        if (!w.created.empty()) {
            seen.wedge2Line = ToUtf8(w.created[0].commandLine);
            seen.consoleRows = w.created[0].startup.yCountChars;
        }
        runs.push_back(std::move(seen));
    }
    return runs;
}

TEST(DriverCorpusTest, ReachesTheFailurePaths) {
    const std::vector<Seen> runs = ReplayDriverCorpus();
    ASSERT_FALSE(runs.empty());
    auto anyStream = [&](const std::string& text) {
        for (const Seen& seen : runs)
            if (seen.stream.find(text) != std::string::npos) return true;
        return false;
    };
    auto anyWedge2 = [&](const std::string& name) {
        for (const Seen& seen : runs)
            if (seen.wedge2Line.find(name + "\" ") != std::string::npos) return true;
        return false;
    };
    // Every branch of the launch-failure report.
    for (const char* text : {"\" not found.\r\n", "\" denied.\r\n", "\" is not an executable.\r\n",
                             " ----Tolvek wedge: not enough memory to run command \"",
                             " ----Tolvek wedge error: could not run ("})
        EXPECT_TRUE(anyStream(text)) << text;
    EXPECT_TRUE(anyStream(" ----Tolvek wedge error: could not write to parent.\r\n"));
    EXPECT_TRUE(anyStream(" ----Tolvek wedge error: wait for wedge2 failed.\r\n"));
    EXPECT_TRUE(anyStream(" ----Tolvek wedge warning: could not set env var \""));
    EXPECT_TRUE(anyStream(" ----Tolvek wedge warning: could not find cygwin1.dll."));
    EXPECT_TRUE(anyStream(" ----Tolvek wedge error: could not get module filename."));
    EXPECT_TRUE(anyStream(" ----Tolvek wedge error: unexpected module filename."));
    // The cygwin wedge under both of its names, and the plain one.
    EXPECT_TRUE(anyWedge2("\\wedgec.exe"));
    EXPECT_TRUE(anyWedge2("\\grevodak.exe"));
    EXPECT_TRUE(anyWedge2("\\wedge2.exe"));
    std::set<uint32_t> rows;
    for (const Seen& seen : runs)
        if (!seen.wedge2Line.empty()) rows.insert(seen.consoleRows);
    EXPECT_EQ(rows, (std::set<uint32_t>{50, 200}));
}

}  // namespace
}  // namespace wedge
