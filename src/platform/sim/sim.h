// The simulated operating system behind platform.h, for native tests,
// fuzzers and benchmarks. One world per process; tests reset it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace wedge::sim {

// Windows compares variable names without regard to letter case.
struct CaseInsensitiveLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
};

// A file of the simulated disk: its bytes, then zeros up to `size` (a hole,
// so that a huge file costs no memory).
struct File {
    std::string bytes;
    uint64_t size = 0;
    bool unreadable = false;
};

struct Object {
    enum class Kind { Sink, File, Process, Thread };
    Kind kind = Kind::Sink;
    std::string name;
    bool closed = false;
    int closeCount = 0;

    // Sink: records the bytes written, or fails on demand.
    uint32_t fileType = platform::kFileTypePipe;
    std::string bytes;
    std::vector<uint32_t> writeSizes;  // every WriteFile call, zero-byte probes included
    bool failWrites = false;
    uint32_t failError = platform::kErrorNoData;
    // What the failed writes carried, lost to the reader.
    std::string refusedBytes;
    // Every write's bytes in order, delivered or refused: what was written.
    std::string attemptedBytes;

    // File: an open file of the world's, read from `position`.
    const File* file = nullptr;
    uint64_t position = 0;

    // Process or thread: whether closing it fails.
    bool failClose = false;
};

// The platform calls that a test or fuzzer can make fail, each counted on its
// own from the world's reset.
enum class Call {
    WriteFile,      // WriteFile of one or more bytes on a sink
    ZeroByteWrite,  // WriteFile of zero bytes on a sink (the parent probe)
    Wait,           // WaitForSingleObject
    SetVariable,    // SetEnvironmentVariableW
    GetVariable,    // GetEnvironmentVariableW
    SearchPath,     // SearchPathW
    OpenFile,       // OpenFileForReading
    FileSize,       // GetFileSizeEx
    Seek,           // SetFilePointerEx
    ReadFile,       // ReadFile
    Count
};

// Which calls of one kind fail: call n (from 0) fails when bit n of `mask` is
// set; bit 31 stands for every call from the 31st on.
struct Fault {
    uint32_t mask = 0;
    uint32_t error = 0;
    uint32_t calls = 0;
};

struct CreatedProcess {
    std::u16string commandLine;
    bool inheritHandles = false;
    uint32_t creationFlags = 0;
    platform::StartupRecord startup;
    std::u16string title;
    // Bytes the standard error sink had received when the process was made.
    size_t errorBytesBefore = 0;
};

struct World {
    std::u16string commandLine = u"wedge.exe";
    std::u16string modulePath = u"C:\\app\\bin\\wedge.exe";
    uint32_t moduleError = 0;  // nonzero: GetModuleFileNameW fails with it
    uint32_t processId = 812;
    uint32_t lastError = 0;
    // A host path; relative paths are read against it.
    std::u16string currentDirectory = u"/";
    // GetSystemDirectoryW; a nonzero error makes it fail with that code.
    std::u16string systemDirectory = u"/windows/system32";
    uint32_t systemDirectoryError = 0;

    std::map<std::u16string, std::u16string, CaseInsensitiveLess> environment;
    // Every SetEnvironmentVariableW that reached the environment's rules:
    // name, value (absent for a removal), whether it took effect.
    struct VariableSet {
        std::u16string name;
        std::optional<std::u16string> value;
        bool ok = false;
    };
    std::vector<VariableSet> variableSets;
    // SetEnvironmentVariableW refuses a longer value (87).
    size_t longestVariableValue = 32767;
    // Called at each SetEnvironmentVariableW; a test may throw from it to
    // stand for memory running out mid-run.
    std::function<void()> onSetEnvironmentVariable;
    // FormatMessageW texts; a code without one fails.
    std::map<uint32_t, std::u16string> systemTexts;
    int liveSystemTexts = 0;

    platform::Handle stdInput = nullptr;
    platform::Handle stdOutput = nullptr;
    platform::Handle stdError = nullptr;

    bool versionFails = false;
    uint32_t platformId = 2;

    // CreateProcessW: a nonzero code makes it fail with that code.
    uint32_t createProcessError = 0;
    std::vector<CreatedProcess> created;
    Object* lastProcess = nullptr;
    Object* lastThread = nullptr;
    bool failCloseProcess = false;
    bool failCloseThread = false;

    // WaitForSingleObject results in order; when empty the process has ended.
    std::deque<uint32_t> waitResults;
    uint32_t waitFailedError = platform::kErrorInvalidHandle;
    // Called at each wait with its number from 1, before the result is given.
    std::function<void(int)> onWait;
    int waits = 0;
    std::vector<uint32_t> waitTimeouts;

    // The simulated disk: file paths as the platform calls receive them
    // ('/' separates folders; a run of them counts as one), and folders that
    // hold no file.
    std::map<std::u16string, File> files;
    std::vector<std::u16string> folders;

    Fault faults[static_cast<int>(Call::Count)];
    // Counts the call; true when it is to fail, with the fault's code set.
    bool Fails(Call call);
    Fault& FaultOf(Call call) {
        return faults[static_cast<int>(call)];
    }

    // False: the call log records nothing (fuzzers, for speed).
    bool logCalls = true;

    // Bytes read from files, for the probe's reading bounds.
    uint64_t fileBytesRead = 0;
    int openFiles = 0;

    // Every call that acts on the outside, in order, as short text.
    std::vector<std::string> log;

    // Every object handed out; after a reset the first `objectsInUse` are live
    // and the rest wait to be reused.
    std::vector<std::unique_ptr<Object>> objects;
    size_t objectsInUse = 0;

    // Objects handed out and not yet closed, the standard handles included.
    int OpenObjects() const;

    Object* NewSink(const std::string& name, uint32_t fileType = platform::kFileTypePipe);
    Object* NewObject(Object::Kind kind, const std::string& name);
};

World& TheWorld();
// A new world with an error pipe, standard English texts for the usual
// codes, and no environment.
World& ResetWorld();

Object* AsObject(platform::Handle handle);

// Puts a file on the world's disk, replacing one of that path; `size` larger
// than the bytes pads the file with zeros.
void PutFile(const std::u16string& path, std::string bytes, uint64_t size = 0);
// A folder of the world's disk that holds no file.
void PutFolder(const std::u16string& path);
// Removes the files and folders at and below `path`.
void RemoveTree(const std::u16string& path);

// The text of the sink installed as standard error.
const std::string& ErrorBytes();

}  // namespace wedge::sim
