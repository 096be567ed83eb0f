#include "wedge/cygwin/import_probe.h"

#include <cstring>
#include <memory>
#include <new>

namespace wedge {
namespace {

using platform::Handle;

constexpr uint32_t kDosHeaderBytes = 64;
constexpr uint32_t kLfanewField = 60;
constexpr uint32_t kNtHeadBytes = 24;
constexpr uint32_t kPeSignature = 0x4550;  // "PE\0\0"
constexpr uint32_t kFileHeaderBytes = 20;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kPe32OptionalHeaderBytes = 224;
constexpr uint32_t kPe32PlusOptionalHeaderBytes = 240;
constexpr uint32_t kSectionHeaderBytes = 40;
constexpr uint32_t kDescriptorBytes = 20;
constexpr uint32_t kDescriptorNameField = 12;
// Eleven characters and the terminator: a longer name differs at byte 12.
constexpr char kRuntimeName[] = "cygwin1.dll";
constexpr uint32_t kNameBytes = sizeof kRuntimeName;

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Offsets computed from fields of the file wrap in 32 bits and are read as
// signed, so that an address past 2 GiB fails the positioning.
int32_t AsOffset(uint32_t value) {
    return static_cast<int32_t>(value);
}

// The first `count` bytes of a block that a header claims `claimed` bytes
// for. The claim is checked against the file first: one the file cannot
// satisfy would only come up short, and must not cost an allocation or a
// read on the way.
std::unique_ptr<uint8_t[]> ReadBlockAt(Handle file, int32_t offset, uint32_t claimed, uint32_t count) {
    int64_t fileSize = 0;
    if (offset < 0 || !platform::GetFileSizeEx(file, &fileSize)) return nullptr;
    if (static_cast<int64_t>(claimed) > fileSize - offset) return nullptr;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[count]);
    if (!block || !ReadExactAt(file, offset, count, block.get())) return nullptr;
    return block;
}

bool IsRuntimeName(const uint8_t* name) {
    for (uint32_t i = 0; i < kNameBytes; ++i) {
        uint8_t unit = name[i];
        if (unit >= 'A' && unit <= 'Z') unit = static_cast<uint8_t>(unit + ('a' - 'A'));
        if (unit != static_cast<uint8_t>(kRuntimeName[i])) return false;
    }
    return true;
}

// The descriptors are taken to start at the section's first byte, and every
// DLL name is mapped through this section's addresses, wherever it lies.
bool ExamineImportSection(Handle file, const uint8_t* header) {
    const uint32_t virtualAddress = Le32(header + 12);
    const uint32_t rawSize = Le32(header + 16);
    const uint32_t rawPointer = Le32(header + 20);
    const uint32_t held = rawSize < kLongestImportDirectory ? rawSize : kLongestImportDirectory;
    std::unique_ptr<uint8_t[]> bytes = ReadBlockAt(file, AsOffset(rawPointer), rawSize, held);
    if (!bytes) return false;
    // A list without its zero descriptor ends where the next Name field
    // would leave the bytes held.
    for (uint64_t p = kDescriptorNameField; p + 4 <= held; p += kDescriptorBytes) {
        const uint32_t nameAddress = Le32(bytes.get() + p);
        if (nameAddress == 0) return false;
        const uint32_t intoSection = nameAddress - virtualAddress;
        const uint32_t nameOffset = rawPointer + intoSection;
        uint8_t read[kNameBytes];
        const uint8_t* name = read;
        // A name among the bytes held is the one the file holds there; one
        // past 2 GiB fails as its read would.
        if (uint64_t{intoSection} + kNameBytes <= held && AsOffset(nameOffset) >= 0)
            name = bytes.get() + intoSection;
        else if (!ReadExactAt(file, AsOffset(nameOffset), kNameBytes, read))
            return false;
        if (IsRuntimeName(name)) return true;
    }
    return false;
}

}  // namespace

bool ReadExactAt(Handle file, int32_t offset, uint32_t count, void* destination) {
    if (!platform::SetFilePointerEx(file, offset)) return false;
    if (count == 0) return true;
    uint32_t read = 0;
    return platform::ReadFile(file, destination, count, &read) && read == count;
}

bool FindCygwinImport(Handle file) {
    uint8_t head[kDosHeaderBytes];
    if (!ReadExactAt(file, 0, kDosHeaderBytes, head)) return false;
    if (Le16(head) != 0x5A4D) return false;  // "MZ"
    const int32_t lfanew = static_cast<int32_t>(Le32(head + kLfanewField));

    if (!ReadExactAt(file, lfanew, kNtHeadBytes, head)) return false;
    // Any other signature is read on as if the headers followed two bytes.
    const uint32_t signatureBytes = Le32(head) == kPeSignature ? 4 : 2;
    const uint32_t fileHeader = static_cast<uint32_t>(lfanew) + signatureBytes;
    const uint16_t sectionCount = Le16(head + signatureBytes + 2);

    // The section table's place follows from Magic; SizeOfOptionalHeader is not consulted.
    if (!ReadExactAt(file, AsOffset(fileHeader + kFileHeaderBytes), 2, head)) return false;
    const bool pe32Plus = Le16(head) == kPe32PlusMagic;
    const uint32_t tableOffset =
        fileHeader + kFileHeaderBytes + (pe32Plus ? kPe32PlusOptionalHeaderBytes : kPe32OptionalHeaderBytes);

    const uint32_t tableBytes = uint32_t{sectionCount} * kSectionHeaderBytes;
    std::unique_ptr<uint8_t[]> table = ReadBlockAt(file, AsOffset(tableOffset), tableBytes, tableBytes);
    if (!table) return false;
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const uint8_t* header = table.get() + i * kSectionHeaderBytes;
        // Seven bytes: ".idata" and its terminator; the eighth is not looked at.
        if (std::memcmp(header, ".idata", 7) == 0) return ExamineImportSection(file, header);
    }
    return false;
}

bool ImportsCygwinRuntime(const char16_t* path) {
    const Handle file = platform::OpenFileForReading(path);
    if (!platform::IsUsableHandle(file)) return false;
    const bool imports = FindCygwinImport(file);
    platform::CloseHandle(file);
    return imports;
}

}  // namespace wedge
