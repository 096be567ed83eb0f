// The import probe over real images from the linker and over small byte
// images that break one assumption each.
#include "wedge/cygwin/import_probe.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "common/wide_text.h"
#include "fixtures/pe_image.h"
#include "fixtures/sim_fixture.h"

namespace wedge {
namespace {

using testing::BuildPeImage;
using testing::ImageImporting;
using testing::ImportDescriptors;
using testing::ImportNames;
using testing::ImportSection;
using testing::kSectionPointerToRawData;
using testing::kSectionSizeOfRawData;
using testing::LongImportList;
using testing::PeFile;
using testing::PeImage;
using testing::PeSection;
using testing::Put32;

// The DOS header, then 4 bytes of signature with the 20-byte file header, then the 2 bytes of
// Magic: 90 bytes, read from each image that gets as far as its section table.
constexpr uint64_t kHeaderReads = 64 + 24 + 2;

// The file is closed on every path, whatever the answer.
bool ProbeFile(const std::filesystem::path& path) {
    // The converted path is a temporary that lives until the end of this statement, long enough
    // for the call.
    const bool imports = ImportsCygwinRuntime(FromUtf8(path.string()).c_str());
    EXPECT_EQ(sim::TheWorld().openFiles, 0) << path;
    return imports;
}

class ImportProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests compare the sim's counts of bytes read and files open with absolute numbers, so
        // both have to start from nothing.
        sim::ResetWorld();
    }
    bool Probe(const std::string& bytes) {
        return ProbeFile(dir_.Write("probe.exe", bytes));
    }
    testing::TempDir dir_;
};

// --- Byte images --------------------------------------------------------------

struct ImageCase {
    const char* name;
    // A function, so that an image is built when its test runs and not while the table is
    // initialized.
    std::function<std::string()> build;
    bool imports;
};

std::string Image(const std::vector<std::string>& dlls, bool pe32Plus = false) {
    return BuildPeImage(ImageImporting(dlls, pe32Plus)).bytes;
}

std::string WithSection(PeSection section) {
    PeImage image = ImageImporting({"cygwin1.dll"});
    // Index 1 is the place of .idata in the images from ImageImporting; the section before it
    // stays as it was.
    image.sections[1] = std::move(section);
    return BuildPeImage(image).bytes;
}

// The image of ImageImporting with one 32-bit field of the .idata header set.
std::string WithIdataField(size_t field, uint32_t value) {
    PeFile file = BuildPeImage(ImageImporting({"cygwin1.dll"}));
    // Section headers are 40 bytes each and .idata is the second, so its header starts 40 bytes
    // into the table. Patching the finished file changes the claim alone; the section's bytes stay
    // where they are.
    Put32(&file.bytes, file.sectionTable + 40 + field, value);
    return file.bytes;
}

// .idata holds a KERNEL32 descriptor and a cygwin1.dll descriptor, but its
// header claims only `rawSize` bytes of it.
std::string IdataCutTo(uint32_t rawSize) {
    // The second descriptor takes bytes 20 to 39, with its Name field at 32 to 35. A claim of 36
    // is therefore the smallest that shows the name's address, and 34 or 35 cuts it. The name's
    // text lies behind the claim in each case but is still in the file, so 36 answers true.
    PeFile file = BuildPeImage(ImageImporting({"KERNEL32.dll", "cygwin1.dll"}));
    Put32(&file.bytes, file.sectionTable + 40 + kSectionSizeOfRawData, rawSize);
    return file.bytes;
}

// The first descriptor's Name rewritten so that the name lies at `fileOffset`
// by the section's own mapping.
std::string FirstNameAt(PeFile file, uint32_t fileOffset) {
    const uint32_t raw = file.rawOffsets[1];
    // Name is at byte 12 of the descriptor. The probe maps an address back as address - 0x2000 +
    // raw, and this is the inverse: with raw at 0x400, file offset 0x600 becomes 0x2200. Unsigned
    // arithmetic wraps, so 0xFFFFFFFF comes back as offset -1. 0x2000 has to match the address
    // that ImageImporting gives .idata.
    Put32(&file.bytes, raw + 12, fileOffset - raw + 0x2000);
    return file.bytes;
}

// Cases that expect false mostly keep a cygwin1.dll name somewhere in the file, so that the answer
// must come from the one thing they break and not from a missing name.
const ImageCase kImageCases[] = {
    {"Pe32Importing", [] { return Image({"cygwin1.dll"}); }, true},
    {"Pe32PlusImporting", [] { return Image({"cygwin1.dll"}, true); }, true},
    {"AfterOtherDlls",
     [] {
         return Image({"KERNEL32.dll", "msvcrt.dll", "USER32.dll", "cygwin1.dll"});
     },
     true},
    {"Capitals", [] { return Image({"CYGWIN1.DLL"}); }, true},
    {"MixedCase",
     [] {
         return Image({"KERNEL32.dll", "CygWin1.Dll"}, true);
     },
     true},
    {"OtherDllsOnly",
     [] {
         // Near misses: another digit, and a name one letter short. The next case has one letter
         // too many, so the comparison must include the terminating zero.
         return Image({"KERNEL32.dll", "cygwin2.dll", "cygwin1.dl"});
     },
     false},
    {"NameWithFurtherByte", [] { return Image({"cygwin1.dllx"}); }, false},
    {"NoDescriptors", [] { return Image({}); }, false},
    {"EmptyIdata",
     [] {
         return WithSection({".idata", 0x2000, ""});
     },
     false},
    {"ImportsInRdata",
     [] {
         // The import data is sound, but the section is looked up by the name .idata, so under
         // another name it is not found.
         return WithSection({".rdata", 0x2000, ImportSection(0x2000, {"cygwin1.dll"})});
     },
     false},
    {"UpperCaseSectionName",
     [] {
         return WithSection({".IDATA", 0x2000, ImportSection(0x2000, {"cygwin1.dll"})});
     },
     false},
    {"SectionNameWithSuffix",
     [] {
         // Fills all 8 bytes of the name field. The seventh is '$' where .idata has its zero, and
         // that decides.
         return WithSection({".idata$2", 0x2000, ImportSection(0x2000, {"cygwin1.dll"})});
     },
     false},
    {"EighthNameByteIgnored",
     [] {
         // The length is given because the name holds a zero byte, at which a plain literal would
         // end. The first seven bytes match .idata with its zero, and the X in the eighth is not
         // compared.
         return WithSection({std::string(".idata\0X", 8), 0x2000, ImportSection(0x2000, {"cygwin1.dll"})});
     },
     true},
    {"OnlyFirstIdataCounts",
     [] {
         PeImage image = ImageImporting({"KERNEL32.dll"});
         // The search stops at the first .idata, which names only KERNEL32.dll.
         image.sections.push_back({".idata", 0x3000, ImportSection(0x3000, {"cygwin1.dll"})});
         return BuildPeImage(image).bytes;
     },
     false},
    {"NoSections",
     [] {
         PeImage image = ImageImporting({"cygwin1.dll"});
         image.numberOfSections = 0;
         return BuildPeImage(image).bytes;
     },
     false},
    {"SectionTableBeyondFile",
     [] {
         PeImage image = ImageImporting({"cygwin1.dll"});
         // 65,535 headers of 40 bytes are about 2.6 MB, far more than this file holds.
         image.numberOfSections = 0xFFFF;
         return BuildPeImage(image).bytes;
     },
     false},
    {"TwoByteSignature",
     [] {
         PeImage image = ImageImporting({"cygwin1.dll"});
         // A signature other than "PE\0\0" is taken as two bytes long, with the file header right
         // behind it. The image is laid out that way, so it is read correctly.
         image.signature = "NE";
         return BuildPeImage(image).bytes;
     },
     true},
    {"OtherFourByteSignature",
     [] {
         // Read with a two-byte signature, the headers come out two bytes off.
         PeImage image = ImageImporting({"cygwin1.dll"});
         image.signature = std::string("PE\0\1", 4);
         return BuildPeImage(image).bytes;
     },
     false},
    {"Pe32TableBehindLongerOptionalHeader",
     [] {
         PeImage image = ImageImporting({"cygwin1.dll"});
         // The probe derives the table's place from Magic: 224 bytes of optional header for PE32,
         // 240 for PE32+. Here the table really is 16 bytes further on than Magic says, so .idata
         // is not found.
         image.sizeOfOptionalHeader = 240;
         return BuildPeImage(image).bytes;
     },
     false},
    {"Pe32PlusTableBehindShorterOptionalHeader",
     [] {
         PeImage image = ImageImporting({"cygwin1.dll"}, true);
         // The reverse: PE32+ makes the probe look 16 bytes behind the table's real start.
         image.sizeOfOptionalHeader = 224;
         return BuildPeImage(image).bytes;
     },
     false},
    {"MagicDecidesNotSizeOfOptionalHeader",
     [] {
         PeImage image = ImageImporting({"cygwin1.dll"});
         // Magic and size agree on 240 again, so the table is found although the image was set up
         // as PE32.
         image.magic = 0x20B;
         image.sizeOfOptionalHeader = 240;
         return BuildPeImage(image).bytes;
     },
     true},
    {"RomMagicReadAsPe32",
     [] {
         PeImage image = ImageImporting({"cygwin1.dll"});
         image.magic = 0x107;
         return BuildPeImage(image).bytes;
     },
     true},
    {"NameInAnotherSection",
     [] {
         PeImage image = ImageImporting({"KERNEL32.dll"});
         image.sections.push_back({".rdata", 0x3000, std::string("cygwin1.dll\0", 12)});
         PeFile file = BuildPeImage(image);
         // The offset belongs to the third section but is expressed through the mapping of .idata.
         // The probe applies that one mapping to each name and does not look up which section
         // holds the address.
         return FirstNameAt(file, file.rawOffsets[2]);
     },
     true},
    {"NameAtNegativeOffset",
     [] { return FirstNameAt(BuildPeImage(ImageImporting({"cygwin1.dll"})), 0xFFFFFFFF); }, false},
    {"NameFarBeyondFile",
     [] { return FirstNameAt(BuildPeImage(ImageImporting({"cygwin1.dll"})), 0x7FFFFFF0); }, false},
    {"NameCutByEndOfFile",
     [] {
         // The first name runs into the end of the file; the second would match.
         PeImage image = ImageImporting({});
         // Two descriptors and the closing zero one take 60 bytes. The valid name follows at 60 to
         // 71, and the first descriptor points behind it, to 72, where 11 bytes without a zero end
         // the file. A name that cannot be read in full ends the search, so the second is not
         // reached.
         std::string section = ImportDescriptors({0x2000 + 72, 0x2000 + 60});
         section += std::string("cygwin1.dll\0", 12);
         section += "cygwin1.dll";
         image.sections[1].bytes = section;
         return BuildPeImage(image).bytes;
     },
     false},
    {"NameEndingTheFile",
     [] {
         PeImage image = ImageImporting({});
         // One descriptor and the closing zero one take 40 bytes, so the name starts at 40 and its
         // 12 bytes reach exactly to the end of the file.
         image.sections[1].bytes = ImportDescriptors({0x2000 + 40}) + std::string("cygwin1.dll\0", 12);
         return BuildPeImage(image).bytes;
     },
     true},
    // The descriptor list has no stop of its own inside the bytes held.
    {"IdataHoldsOneDescriptor", [] { return IdataCutTo(20); }, false},
    {"IdataCutInsideSecondName", [] { return IdataCutTo(34); }, false},
    {"IdataCutBeforeSecondNameEnds", [] { return IdataCutTo(35); }, false},
    {"IdataHoldsSecondName", [] { return IdataCutTo(36); }, true},
    {"IdataBeyondFile", [] { return WithIdataField(kSectionPointerToRawData, 0x100000); }, false},
    {"IdataAtNegativeOffset", [] { return WithIdataField(kSectionPointerToRawData, 0x80000000); }, false},
    {"IdataTruncated",
     [] {
         PeFile file = BuildPeImage(ImageImporting({"KERNEL32.dll", "cygwin1.dll"}));
         // The header still claims the full section, but the file ends 30 bytes into it.
         return file.bytes.substr(0, file.rawOffsets[1] + 30);
     },
     false},
    {"NotMz",
     [] {
         std::string bytes = Image({"cygwin1.dll"});
         bytes[0] = 'Z';
         bytes[1] = 'M';
         return bytes;
     },
     false},
    {"Script", [] { return std::string("#!/bin/sh\necho cygwin1.dll\n") + std::string(200, '#'); }, false},
    {"Empty", [] { return std::string(); }, false},
    {"ShorterThanDosHeader", [] { return std::string("MZ") + std::string(61, '\0'); }, false},
    {"DosHeaderOnly", [] { return std::string("MZ") + std::string(62, '\0'); }, false},
    {"LfanewNegative",
     [] {
         std::string bytes = Image({"cygwin1.dll"});
         // Offset 60 holds the position of the signature. It is read as signed, so this value is
         // -16.
         Put32(&bytes, 60, 0xFFFFFFF0);
         return bytes;
     },
     false},
    {"LfanewBeyondFile",
     [] {
         std::string bytes = Image({"cygwin1.dll"});
         Put32(&bytes, 60, 0x7FFFFFFF);
         return bytes;
     },
     false},
    {"LfanewWithin24BytesOfEnd",
     [] {
         std::string bytes(0x100, '\0');
         bytes[0] = 'M';
         bytes[1] = 'Z';
         // Leaves 23 bytes from the signature to the end, one fewer than the 24 the probe reads
         // there.
         Put32(&bytes, 60, 0x100 - 23);
         return bytes;
     },
     false},
};

class ImageCaseTest : public ImportProbeTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ImageCaseTest, Answers) {
    EXPECT_EQ(Probe(GetParam().build()), GetParam().imports);
}

INSTANTIATE_TEST_SUITE_P(Images, ImageCaseTest, ::testing::ValuesIn(kImageCases),
                         [](const ::testing::TestParamInfo<ImageCase>& param) { return param.param.name; });

// --- Reading bounds -----------------------------------------------------------

// What the probe reads besides the headers and the section table.
struct BoundCase {
    const char* name;
    std::function<PeFile()> build;
    bool imports;
    // Bytes taken in the one read of the section: its whole size, or kLongestImportDirectory if it
    // is larger.
    uint64_t sectionBytesRead;
    // Names that had to be fetched from the file one by one, at 12 bytes each: "cygwin1.dll" and
    // its zero. Names within the bytes held do not count.
    uint64_t namesRead;
    // The number of headers in the section table. The field is last so that the usual two can be
    // left out of a case.
    uint64_t sections = 2;

    // Without this GoogleTest would print a failing case as raw bytes. It is found through the
    // type of its argument, so it has to be declared with the struct.
    friend void PrintTo(const BoundCase& c, std::ostream* out) {
        *out << c.name;
    }
};

// Descriptor i has its Name at bytes 20i + 12 to 20i + 15, so it is usable if 20i + 16 is at most
// kHeld. With 100 bytes held that would give (100 - 16) / 20 = 4: descriptor 4 ends its Name at
// byte 96, descriptor 5 would need 116.
constexpr uint32_t kHeld = kLongestImportDirectory;
// The last descriptor whose Name field lies wholly inside the bytes held.
constexpr uint32_t kLastHeldDescriptor = (kHeld - 16) / 20;

// The pair around kLastHeldDescriptor marks the limit: an import there is found, one descriptor
// further it is not, for the same number of bytes read. Where names lie outside the bytes held, a
// match ends the search, so NamesPastTheBytesHeld stops after four names, 48 bytes.
const BoundCase kBoundCases[] = {
    // Whatever follows the section is never read; names inside it cost no read.
    {"NamesInsideTheSection",
     [] {
         PeFile file = BuildPeImage(ImageImporting({"KERNEL32.dll", "cygwin1.dll", "USER32.dll"}));
         // A further 1 MiB behind the section; reading on past the claimed size would show in the
         // count.
         file.bytes += std::string(1 << 20, '\x5A');
         return file;
     },
     true, ImportSection(0x2000, {"KERNEL32.dll", "cygwin1.dll", "USER32.dll"}).size(), 0},
    {"NameInAnotherSection",
     [] {
         PeImage image = ImageImporting({"KERNEL32.dll"});
         image.sections.push_back({".rdata", 0x3000, std::string("cygwin1.dll\0", 12)});
         PeFile file = BuildPeImage(image);
         file.bytes = FirstNameAt(file, file.rawOffsets[2]);
         return file;
     },
     true, ImportSection(0x2000, {"KERNEL32.dll"}).size(), 1, 3},
    // A large well-formed section: the descriptors at its start, the names
    // at its end, past the bytes held, each read on its own.
    {"NamesPastTheBytesHeld", [] { return LongImportList(4 * kHeld, 3, ImportNames::AtSectionEnd); }, true,
     kHeld, 4},
    {"LastDescriptorHeld",
     [] { return LongImportList(2 * kHeld, kLastHeldDescriptor, ImportNames::InFirstDescriptors); }, true,
     kHeld, 0},
    {"ListRunningPastTheBytesHeld",
     [] { return LongImportList(2 * kHeld, kLastHeldDescriptor + 1, ImportNames::InFirstDescriptors); },
     false, kHeld, 0},
    // A crafted section of 1 MiB of descriptors costs one read of the bytes
    // held and, with its names outside them, one name read per descriptor held.
    {"CraftedSectionNamesInside", [] { return LongImportList(1 << 20, 0, ImportNames::InFirstDescriptors); },
     false, kHeld, 0},
    {"CraftedSectionNamesOutside", [] { return LongImportList(1 << 20, 0, ImportNames::AtSectionEnd); },
     false, kHeld, kLastHeldDescriptor + 1},
};

class ReadingBoundTest : public ImportProbeTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(ReadingBoundTest, ReadsTheHeadersOneBlockOfTheSectionAndNamesOutsideIt) {
    const PeFile file = GetParam().build();
    EXPECT_EQ(Probe(file.bytes), GetParam().imports);
    // An exact sum, so one read too many fails as surely as one too few. The section table counts
    // in full, 40 bytes a header, even those behind .idata: NameInAnotherSection pays for three.
    EXPECT_EQ(sim::TheWorld().fileBytesRead, kHeaderReads + GetParam().sections * 40 +
                                                 GetParam().sectionBytesRead + 12 * GetParam().namesRead);
}

INSTANTIATE_TEST_SUITE_P(Bounds, ReadingBoundTest, ::testing::ValuesIn(kBoundCases),
                         [](const ::testing::TestParamInfo<BoundCase>& param) { return param.param.name; });

TEST_F(ImportProbeTest, HugeSectionClaimReadsNoSectionBytes) {
    // Four gigabytes claimed in a file of a few hundred bytes: answered from
    // the file's size, with no allocation and no read of the section.
    const std::string bytes = WithIdataField(kSectionSizeOfRawData, 0xFFFFFFFF);
    ASSERT_FALSE(Probe(bytes));
    // 90 bytes of headers and 80 of section table, 170 in all; the claim is rejected before
    // anything of the section is read.
    EXPECT_EQ(sim::TheWorld().fileBytesRead, kHeaderReads + 2 * 40);
}

TEST_F(ImportProbeTest, SectionClaimOneByteBeyondFileReadsNothingMore) {
    PeFile file = BuildPeImage(ImageImporting({"cygwin1.dll"}));
    // .idata is the last section, so this is the largest claim that the file can satisfy. One more
    // byte is the smallest that must be refused.
    const uint32_t rawSize = static_cast<uint32_t>(file.bytes.size() - file.rawOffsets[1]);
    Put32(&file.bytes, file.sectionTable + 40 + kSectionSizeOfRawData, rawSize + 1);
    ASSERT_FALSE(Probe(file.bytes));
    EXPECT_EQ(sim::TheWorld().fileBytesRead, kHeaderReads + 2 * 40);
}

// --- Paths ----------------------------------------------------------------------

TEST_F(ImportProbeTest, UnopenablePathsAnswerFalse) {
    // The file is written only so that "sub" exists as a directory; opening a directory has to
    // fail just like opening a missing file.
    dir_.Write("sub/file.exe", Image({"cygwin1.dll"}));
    EXPECT_FALSE(ProbeFile(dir_.path() / "sub"));
    EXPECT_FALSE(ProbeFile(dir_.path() / "missing.exe"));
    // Called without ProbeFile, so the count of open files is checked by hand below.
    EXPECT_FALSE(ImportsCygwinRuntime(u""));
    EXPECT_EQ(sim::TheWorld().openFiles, 0);
}

TEST_F(ImportProbeTest, UnreadableFileAnswersFalse) {
    // The image would answer true if it could be read, so the false below can only come from the
    // failed access.
    const auto path = dir_.Write("locked.exe", Image({"cygwin1.dll"}));
    dir_.MakeUnreadable("locked.exe");
    EXPECT_FALSE(ProbeFile(path));
}

// --- ReadExactAt ---------------------------------------------------------------

struct ReadCase {
    int32_t offset;
    uint32_t count;
    bool ok;
};

TEST_F(ImportProbeTest, ReadExactAtPositionsThenReadsExactly) {
    std::string bytes;
    // Each byte holds its own offset, so a read from the wrong position gives wrong content.
    for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>(i));
    const auto path = dir_.Write("data.bin", bytes);
    // A read succeeds if offset + count stays within the 100 bytes: 99 and 1 fit, 99 and 2 do not.
    // A count of zero succeeds even far behind the end, but a negative offset fails even then.
    const ReadCase cases[] = {
        {0, 100, true}, {0, 101, false},       {99, 1, true},        {99, 2, false},
        {100, 0, true}, {1000, 0, true},       {100, 1, false},      {-1, 0, false},
        {-1, 4, false}, {INT32_MIN, 4, false}, {INT32_MAX, 0, true}, {10, 4, true},
    };
    // One handle serves all the cases, out of order and after failed reads, so each read has to
    // set its own position.
    platform::Handle file = platform::OpenFileForReading(FromUtf8(path.string()).c_str());
    ASSERT_TRUE(platform::IsUsableHandle(file));
    for (const ReadCase& c : cases) {
        // The extra byte is a guard that must survive the read; 0xEE does not occur in the data,
        // which ends at 99. It also keeps the buffer from being empty when the count is zero.
        std::vector<uint8_t> destination(c.count + 1, 0xEE);
        EXPECT_EQ(ReadExactAt(file, c.offset, c.count, destination.data()), c.ok)
            << "offset " << c.offset << " count " << c.count;
        if (c.ok && c.count > 0) {
            EXPECT_EQ(std::memcmp(destination.data(), bytes.data() + c.offset, c.count), 0) << c.offset;
        }
        EXPECT_EQ(destination[c.count], 0xEE) << "wrote past the count at " << c.offset;
    }
    platform::CloseHandle(file);
}

// --- Images from the linker -----------------------------------------------------

struct LinkedCase {
    const char* file;
    bool imports;
};

class LinkedImageTest : public ImportProbeTest, public ::testing::WithParamInterface<LinkedCase> {};

TEST_P(LinkedImageTest, Answers) {
    const std::filesystem::path path = std::filesystem::path(WEDGE_PE_FIXTURES_DIR) / GetParam().file;
    // The images exist only where a mingw-w64 compiler built them; elsewhere the case is skipped
    // and not failed.
    if (!testing::LoadHostFile(path)) GTEST_SKIP() << path << " not built (no mingw-w64 compiler)";
    EXPECT_EQ(ProbeFile(path), GetParam().imports);
    // Finding the answer must not take a read of the whole file. Half is a loose bound, since the
    // linker decides the exact layout.
    EXPECT_LT(sim::TheWorld().fileBytesRead, std::filesystem::file_size(path) / 2);
}

// The runtime's own cygwin1.dll answers false: the question is whether an image imports the
// library, not whether it is the library.
INSTANTIATE_TEST_SUITE_P(Fixtures, LinkedImageTest,
                         ::testing::Values(LinkedCase{"x86_64/cygwin/cygwin_target.exe", true},
                                           LinkedCase{"x86_64/plain_target.exe", false},
                                           LinkedCase{"x86_64/cygwin/cygwin1.dll", false},
                                           LinkedCase{"i686/cygwin/cygwin_target.exe", true},
                                           LinkedCase{"i686/plain_target.exe", false},
                                           LinkedCase{"i686/cygwin/cygwin1.dll", false}));

TEST_F(ImportProbeTest, LinkedImagesAreWhatTheyClaim) {
    // PE32+ from x86_64, PE32 from i686: Magic at F + 20.
    const std::pair<const char*, uint16_t> expected[] = {{"x86_64/cygwin/cygwin_target.exe", 0x20B},
                                                         {"i686/cygwin/cygwin_target.exe", 0x10B}};
    for (const auto& [file, magic] : expected) {
        const std::filesystem::path path = std::filesystem::path(WEDGE_PE_FIXTURES_DIR) / file;
        // Checks the host's file system directly, as the bytes are read here with a plain stream
        // and not through the probe.
        if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " not built (no mingw-w64 compiler)";
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 64u);
        uint32_t lfanew = 0;
        std::memcpy(&lfanew, bytes.data() + 60, 4);
        // Magic ends 26 bytes after the signature starts: 4 for the signature, 20 for the file
        // header, 2 for Magic itself. This makes the indexing below stay within the bytes.
        ASSERT_LT(lfanew + 26, bytes.size());
        EXPECT_EQ(bytes.substr(lfanew, 4), std::string("PE\0\0", 4)) << file;
        // Magic is stored low byte first. The casts keep a byte of 0x80 or more from turning
        // negative where char is signed, which would spoil the combined value.
        EXPECT_EQ(static_cast<uint8_t>(bytes[lfanew + 24]) | (static_cast<uint8_t>(bytes[lfanew + 25]) << 8),
                  magic)
            << file;
    }
}

}  // namespace
}  // namespace wedge
