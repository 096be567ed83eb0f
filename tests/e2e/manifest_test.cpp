// The wedge's manifest (supported-OS entries) changes nothing it writes: the
// shipped wedge and the same wedge built without resources give the same
// bytes for requests that reach every kind of text it writes before and
// after the launch, its process id aside.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace {

bool HasManifest(const std::wstring& program) {
    HMODULE image = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (image == nullptr) return false;
    const bool found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) != nullptr;
    FreeLibrary(image);
    return found;
}

// The bytes with the wedge's process id written as <pid>.
std::string WithoutPid(std::string bytes, DWORD pid) {
    const std::string digits = std::to_string(pid);
    for (size_t at = bytes.find(digits); at != std::string::npos; at = bytes.find(digits, at))
        bytes.replace(at, digits.size(), "<pid>");
    return bytes;
}

TEST(WedgeManifestTest, ChangesNoByteOnTheStream) {
    const std::wstring shipped = e2e::Join(e2e::DistDir(), L"wedge.exe");
    const std::wstring plain = e2e::Join(e2e::E2eDir(), L"wedge_without_resources.exe");
    ASSERT_TRUE(HasManifest(shipped));
    ASSERT_FALSE(HasManifest(plain));

    // No wedge2 beside the wedge: every run that gets to the launch ends
    // with the not-found report, which names the folder.
    e2e::TempFolder folder(L"wedge-manifest");
    const std::wstring wedge = e2e::Join(folder.path(), L"wedge.exe");
    const wchar_t* tails[] = {L"",
                              L"\\e",
                              L"\\rbar\\n\\e4 . x.exe",
                              L"\\e16 . nosuch.exe",
                              L"\\e132 . x.exe",
                              L"\\e140 . x.exe",
                              L"PATH\\p%  )\\n\\e%  @4 C:\\w x"};
    for (const wchar_t* tail : tails) {
        std::string bytes[2];
        const std::wstring variants[2] = {shipped, plain};
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(CopyFileW(variants[i].c_str(), wedge.c_str(), FALSE));
            const e2e::RunResult result = e2e::RunProgram(wedge, tail);
            ASSERT_TRUE(result.exited);
            EXPECT_EQ(result.exitCode, 0u);
            bytes[i] = WithoutPid(result.bytes, result.processId);
        }
        EXPECT_EQ(bytes[0], bytes[1]) << e2e::Narrow(tail);
        EXPECT_EQ(bytes[0].rfind("  \r\n", 0), 0u) << bytes[0];
    }
}

}  // namespace
