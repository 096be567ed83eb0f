/*
 * Answers the platform calls from one in-memory World, whose files, environment, handles and
 * last-error code are plain data that a test arranges beforehand and inspects afterwards. A handle
 * is a pointer to an Object that NewObject takes from a pool, and ResetWorld starts the pool over.
 * Many calls ask World::Fails first, which refuses them by a plan of call numbers, and several
 * also leave a record of what they were asked to do. Nothing here locks, so one thread at a time
 * may use it.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/wide_text.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"

namespace wedge::sim {
namespace {

// Windows folds names with its upper-case table; this covers the Latin-1,
// Greek and Cyrillic letters besides ASCII.
char16_t FoldCase(char16_t unit) {
    // Capitals in these ranges lie 0x20 below: 0xE9 becomes 0xC9. The division sign 0xF7 and the
    // final sigma 0x3C2 are left out, since 0x20 below them lies no capital of theirs.
    if ((unit >= u'a' && unit <= u'z') || (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7) ||
        (unit >= 0x3B1 && unit <= 0x3C9 && unit != 0x3C2) || (unit >= 0x430 && unit <= 0x44F))
        return static_cast<char16_t>(unit - 0x20);
    // This Cyrillic row has its capitals 0x50 below: 0x451 becomes 0x401.
    if (unit >= 0x450 && unit <= 0x45F) return static_cast<char16_t>(unit - 0x50);
    // The capital of this letter lies outside Latin-1, so no fixed distance reaches it.
    if (unit == 0xFF) return 0x178;
    return unit;
}

// Created on first use and then kept: a reset assigns into the same World, so references to it
// stay good.
World* world = nullptr;

}  // namespace

// Compares folded units, then lengths, so a prefix sorts first. "Path" and "PATH" are neither less
// than the other, which makes them one key in a map ordered by this.
bool CaseInsensitiveLess::operator()(const std::u16string& a, const std::u16string& b) const {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        char16_t x = FoldCase(a[i]);
        char16_t y = FoldCase(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// Hands out the next pooled Object and grows the pool only when all are in use. Growing moves the
// owning pointers, not the Objects, so handles given out earlier stay good.
Object* World::NewObject(Object::Kind kind, const std::string& name) {
    if (objectsInUse == objects.size()) objects.push_back(std::make_unique<Object>());
    Object& object = *objects[objectsInUse++];
    // A reused object keeps the capacity of its texts.
    std::string bytes = std::move(object.bytes);
    std::string refused = std::move(object.refusedBytes);
    std::string attempted = std::move(object.attemptedBytes);
    std::string ownName = std::move(object.name);
    std::vector<uint32_t> sizes = std::move(object.writeSizes);
    // Puts each field back to its default, which is why the buffers are moved out before it and
    // returned, emptied, after it. A field added to Object needs a line here only if its capacity
    // is worth keeping.
    object = Object();
    bytes.clear();
    refused.clear();
    attempted.clear();
    sizes.clear();
    ownName.assign(name);
    object.bytes = std::move(bytes);
    object.refusedBytes = std::move(refused);
    object.attemptedBytes = std::move(attempted);
    object.name = std::move(ownName);
    object.writeSizes = std::move(sizes);
    object.kind = kind;
    return &object;
}

Object* World::NewSink(const std::string& name, uint32_t fileType) {
    Object* sink = NewObject(Object::Kind::Sink, name);
    sink->fileType = fileType;
    return sink;
}

// Counts Objects handed out since the last reset and not closed. The standard handles count as
// well: a fresh world has one for input and one shared by output and error.
int World::OpenObjects() const {
    int open = 0;
    for (size_t i = 0; i < objectsInUse; ++i)
        if (!objects[i]->closed) ++open;
    return open;
}

// Bit n of the mask decides call n, counted from 0, and bit 31 decides call 31 and all later ones.
// A mask of 5 fails the first and third calls; 0x80000000 lets 31 calls pass and fails the rest.
// Passing calls advance the count too, but only a failure sets the last error.
bool World::Fails(Call call) {
    Fault& fault = FaultOf(call);
    const uint32_t n = fault.calls++;
    const bool fails = n < 31 ? ((fault.mask >> n) & 1) != 0 : ((fault.mask >> 31) & 1) != 0;
    if (fails) lastError = fault.error;
    return fails;
}

namespace {

// Built once and shared, so a reset can compare against it without allocating. The "%1" stays in
// the text as it is, because FormatMessageW here fills in no inserts.
const std::map<uint32_t, std::u16string>& DefaultSystemTexts() {
    static const std::map<uint32_t, std::u16string> texts = {
        {2, u"The system cannot find the file specified.\r\n"},
        {5, u"Access is denied.\r\n"},
        {6, u"The handle is invalid.\r\n"},
        {8, u"Not enough memory resources are available to process this command.\r\n"},
        {14, u"Not enough memory resources are available to complete this operation.\r\n"},
        {87, u"The parameter is incorrect.\r\n"},
        {122, u"The data area passed to a system call is too small.\r\n"},
        {193, u"%1 is not a valid Win32 application.\r\n"},
        {203, u"The system could not find the environment option that was entered.\r\n"},
        {232, u"The pipe is being closed.\r\n"},
    };
    return texts;
}

// Whole texts compared at once, for a cheap reset.
bool SameTexts(const std::map<uint32_t, std::u16string>& a, const std::map<uint32_t, std::u16string>& b) {
    // Equal sizes let both iterators run in step, with only one of them checked for the end. Text
    // lengths are likewise compared before memcmp reads them.
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
        if (x->first != y->first || x->second.size() != y->second.size() ||
            std::memcmp(x->second.data(), y->second.data(), x->second.size() * sizeof(char16_t)) != 0)
            return false;
    return true;
}

// Folders as one '/' each, so that "a//b" and "a/b" name one file.
std::u16string DiskKey(std::u16string_view path) {
    // Only runs of '/' shrink: "a//b/" becomes "a/b/". A trailing '/' stays, and backslashes and
    // dots are left to GetFullPathNameW.
    std::u16string key;
    key.reserve(path.size());
    for (char16_t unit : path)
        if (unit != u'/' || key.empty() || key.back() != u'/') key.push_back(unit);
    return key;
}

// True only strictly below the folder: "/a/b" is under "/a", but "/ab" and "/a" itself are not.
// The size test comes first, so path[folder.size()] is in range. An empty folder has each
// non-empty path below it.
bool UnderFolder(std::u16string_view path, std::u16string_view folder) {
    return path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
           (folder.empty() || folder.back() == u'/' || path[folder.size()] == u'/');
}

}  // namespace

World& TheWorld() {
    if (world == nullptr) ResetWorld();
    return *world;
}

// What is not carried over by name below, such as files and environment, returns to its default.
// Pooled Objects are handed out anew, so a handle from before the reset must not be used after it.
World& ResetWorld() {
    if (world == nullptr) world = new World();
    World& w = *world;
    // A fresh world, but the containers keep their capacity, so that a fuzzer
    // that resets for every input mostly reuses memory.
    auto objects = std::move(w.objects);
    auto log = std::move(w.log);
    auto created = std::move(w.created);
    auto texts = std::move(w.systemTexts);
    auto commandLine = std::move(w.commandLine);
    auto modulePath = std::move(w.modulePath);
    auto folders = std::move(w.folders);
    auto timeouts = std::move(w.waitTimeouts);
    auto sets = std::move(w.variableSets);
    w = World();
    w.variableSets = std::move(sets);
    w.variableSets.clear();
    w.objects = std::move(objects);
    w.log = std::move(log);
    w.log.clear();
    w.created = std::move(created);
    w.created.clear();
    w.folders = std::move(folders);
    w.folders.clear();
    w.waitTimeouts = std::move(timeouts);
    w.waitTimeouts.clear();
    commandLine.assign(u"wedge.exe");
    w.commandLine = std::move(commandLine);
    modulePath.assign(u"C:\\app\\bin\\wedge.exe");
    w.modulePath = std::move(modulePath);
    // Copies the defaults only when a test changed the texts, which spares most resets the
    // allocations.
    if (!SameTexts(texts, DefaultSystemTexts())) texts = DefaultSystemTexts();
    w.systemTexts = std::move(texts);
    w.stdInput = w.NewSink("stdin");
    w.stdError = w.NewSink("stderr");
    // Output and error share one Object: writes to either land in one byte sequence in their
    // order, and closing one closes both.
    w.stdOutput = w.stdError;
    return w;
}

// A size beyond the bytes leaves a hole that ReadFile fills with zeros, so a huge file costs
// little memory: "ab" with size 10 reads as two bytes and eight zeros. A smaller size is raised to
// the byte count. Putting a path again reuses its File, so an open handle reads the new content.
void PutFile(const std::u16string& path, std::string bytes, uint64_t size) {
    File& file = TheWorld().files[DiskKey(path)];
    // Taken before the move below, which may leave bytes empty.
    file.size = std::max<uint64_t>(size, bytes.size());
    file.bytes = std::move(bytes);
    file.unreadable = false;
}

// Needed only for a folder with no file below it; IsFolder infers the others from the files.
void PutFolder(const std::u16string& path) {
    TheWorld().folders.push_back(DiskKey(path));
}

// Removes the path itself and what lies below it, from files and listed folders alike. Close
// handles on those files first: an open Object points at the File erased here.
void RemoveTree(const std::u16string& path) {
    World& w = TheWorld();
    const std::u16string key = DiskKey(path);
    for (auto it = w.files.begin(); it != w.files.end();)
        it = it->first == key || UnderFolder(it->first, key) ? w.files.erase(it) : std::next(it);
    std::erase_if(w.folders, [&](const std::u16string& f) { return f == key || UnderFolder(f, key); });
}

// Only a cast. The handle must come from this World and pass IsUsableHandle before the result is
// dereferenced.
Object* AsObject(platform::Handle handle) {
    return static_cast<Object*>(handle);
}

// Holds accepted bytes only; refused ones go to refusedBytes. While output and error share an
// Object, the output is in here too.
const std::string& ErrorBytes() {
    return AsObject(TheWorld().stdError)->bytes;
}

}  // namespace wedge::sim

namespace wedge::platform {

using sim::AsObject;
using sim::Object;
using sim::TheWorld;

Handle InvalidHandle() {
    return reinterpret_cast<Handle>(static_cast<intptr_t>(-1));
}

// Both values must be caught: a failed OpenFileForReading returns InvalidHandle(), while an empty
// OwnedHandle holds null.
bool IsUsableHandle(Handle handle) {
    return handle != nullptr && handle != InvalidHandle();
}

const char16_t* GetCommandLineW() {
    return TheWorld().commandLine.c_str();
}

// Steps by one UTF-16 unit, so a surrogate pair takes two steps. Staying at the terminator keeps a
// scanning loop inside the text.
const char16_t* CharNextW(const char16_t* position) {
    return *position == 0 ? position : position + 1;
}

// Covers just the ranges listed. A digit or '_' yields 0, the same value that stands for a failed
// call.
uint16_t GetStringTypeW(char16_t unit) {
    uint16_t type = 0;
    const bool space = (unit >= 0x09 && unit <= 0x0D) || unit == 0x20 || unit == 0x85 || unit == 0xA0 ||
                       unit == 0x1680 || (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 ||
                       unit == 0x2029 || unit == 0x202F || unit == 0x205F || unit == 0x3000;
    if (space) type |= kC1Space;
    const bool alpha = (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') ||
                       (unit >= 0xC0 && unit <= 0x24F && unit != 0xD7 && unit != 0xF7) ||
                       (unit >= 0x370 && unit <= 0x3FF) || (unit >= 0x400 && unit <= 0x52F) ||
                       (unit >= 0x4E00 && unit <= 0x9FFF);
    if (alpha) type |= kC1Alpha;
    return type;
}

uint32_t GetModuleFileNameW(char16_t* buffer, uint32_t size) {
    auto& w = TheWorld();
    if (w.moduleError != 0) {
        w.lastError = w.moduleError;
        return 0;
    }
    // Without room for a terminator, size - 1 further down would wrap around.
    if (size == 0) return 0;
    const std::u16string& path = w.modulePath;
    // The default path has 20 units: a size of 21 holds it and returns 20, while a size of 20
    // stores 19 units and also returns 20. A result equal to the size therefore means the path was
    // cut, and the last error is 122 instead of 0.
    if (path.size() + 1 <= size) {
        std::memcpy(buffer, path.data(), path.size() * sizeof(char16_t));
        buffer[path.size()] = 0;
        w.lastError = 0;
        return static_cast<uint32_t>(path.size());
    }
    // Windows cuts the path, terminates it in the last unit and returns the size.
    std::memcpy(buffer, path.data(), (size - 1) * sizeof(char16_t));
    buffer[size - 1] = 0;
    w.lastError = 122;
    return size;
}

uint32_t GetCurrentProcessId() {
    return TheWorld().processId;
}

uint32_t GetLastError() {
    return TheWorld().lastError;
}

void SetLastError(uint32_t code) {
    TheWorld().lastError = code;
}

Handle GetStdHandle(StdHandle which) {
    auto& w = TheWorld();
    return which == StdHandle::Input ? w.stdInput : which == StdHandle::Output ? w.stdOutput : w.stdError;
}

// The handle must be a usable one, as it is dereferenced without a test.
uint32_t GetFileType(Handle handle) {
    Object* object = AsObject(handle);
    if (object->closed) {
        TheWorld().lastError = kErrorInvalidHandle;
        return kFileTypeUnknown;
    }
    // Cleared because kFileTypeUnknown is also a valid answer: the last error alone tells it from
    // a failure.
    TheWorld().lastError = 0;
    return object->kind == Object::Kind::File ? kFileTypeDisk : object->fileType;
}

// Takes a write whole or not at all. attemptedBytes gets what reached an open sink, and the same
// data then goes to either bytes or refusedBytes, so a test can see what a failing output lost.
bool WriteFile(Handle handle, const void* data, uint32_t size, uint32_t* written) {
    auto& w = TheWorld();
    if (written) *written = 0;
    if (!IsUsableHandle(handle)) {
        w.lastError = kErrorInvalidHandle;
        return false;
    }
    Object* object = AsObject(handle);
    if (w.logCalls) w.log.push_back("WriteFile " + object->name + " " + std::to_string(size));
    if (object->closed || object->kind != Object::Kind::Sink) {
        w.lastError = kErrorInvalidHandle;
        return false;
    }
    object->writeSizes.push_back(size);
    object->attemptedBytes.append(static_cast<const char*>(data), size);
    // Empty writes have a count of their own, so a probe does not shift the numbering of real
    // writes in the fault plan.
    if (w.Fails(size == 0 ? sim::Call::ZeroByteWrite : sim::Call::WriteFile)) {
        object->refusedBytes.append(static_cast<const char*>(data), size);
        return false;
    }
    // Refuses writes to this one sink, whereas the plan above numbers writes across all sinks. The
    // plan is asked first, so its count advances here too.
    if (object->failWrites) {
        object->refusedBytes.append(static_cast<const char*>(data), size);
        w.lastError = object->failError;
        return false;
    }
    object->bytes.append(static_cast<const char*>(data), size);
    if (written) *written = size;
    return true;
}

bool CloseHandle(Handle handle) {
    auto& w = TheWorld();
    if (!IsUsableHandle(handle)) {
        w.lastError = kErrorInvalidHandle;
        return false;
    }
    Object* object = AsObject(handle);
    if (w.logCalls) w.log.push_back("CloseHandle " + object->name);
    // Counts failed attempts as well, so a handle closed twice shows 2.
    ++object->closeCount;
    // An Object told to fail its close stays open and remains in OpenObjects.
    if (object->closed || object->failClose) {
        w.lastError = kErrorInvalidHandle;
        return false;
    }
    object->closed = true;
    if (object->kind == Object::Kind::File) {
        // Without its file the Object fails later reads, seeks and size queries. A second close
        // returns earlier, so openFiles drops once per file.
        object->file = nullptr;
        --w.openFiles;
    }
    return true;
}

// The caller owns the copy and must give it to LocalFree; liveSystemTexts goes up here and down
// there, so a leak shows as a count above 0. The returned length leaves out the terminator.
uint32_t FormatMessageW(uint32_t code, char16_t** text) {
    auto& w = TheWorld();
    auto found = w.systemTexts.find(code);
    if (found == w.systemTexts.end()) {
        w.lastError = kErrorMrMidNotFound;
        return 0;
    }
    const std::u16string& value = found->second;
    auto* copy = static_cast<char16_t*>(std::malloc((value.size() + 1) * sizeof(char16_t)));
    std::memcpy(copy, value.c_str(), (value.size() + 1) * sizeof(char16_t));
    *text = copy;
    ++w.liveSystemTexts;
    return static_cast<uint32_t>(value.size());
}

void LocalFree(void* memory) {
    // Returns before the count, which covers real texts only.
    if (memory == nullptr) return;
    --TheWorld().liveSystemTexts;
    std::free(memory);
}

// For the value "abc", a capacity of 4 copies it and returns 3; a capacity of 3 copies nothing and
// returns 4. An empty value returns 0 without touching the last error, so a caller must clear that
// beforehand to tell it from a missing variable.
uint32_t GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, uint32_t capacity) {
    auto& w = TheWorld();
    if (w.Fails(sim::Call::GetVariable)) return 0;
    auto found = w.environment.find(std::u16string(name));
    if (found == w.environment.end()) {
        w.lastError = kErrorEnvVarNotFound;
        return 0;
    }
    const std::u16string& value = found->second;
    if (value.size() + 1 > capacity) return static_cast<uint32_t>(value.size() + 1);
    std::memcpy(buffer, value.c_str(), (value.size() + 1) * sizeof(char16_t));
    return static_cast<uint32_t>(value.size());
}

bool SetEnvironmentVariableW(const char16_t* name, const char16_t* value) {
    auto& w = TheWorld();
    std::u16string key(name);
    if (w.logCalls) w.log.push_back("SetEnvironmentVariableW " + ToUtf8(key));
    // Runs before the environment changes, so a test can look at the state the call found.
    if (w.onSetEnvironmentVariable) w.onSetEnvironmentVariable();
    // Recorded before the checks, so refused sets are listed too; ok is set only on the two paths
    // that succeed.
    auto& record = w.variableSets.emplace_back();
    record.name = key;
    // Left without a value for a removal, which keeps that distinct from setting an empty text.
    if (value != nullptr) record.value.emplace(value);
    if (w.Fails(sim::Call::SetVariable)) return false;
    // A leading '=' is allowed: that is how the per-drive "=C:" variables exist.
    if (key.empty() || key.find(u'=', 1) != std::u16string::npos) {
        // The search starts at index 1: "=C:" passes, while "A=B" and an empty name are refused.
        w.lastError = kErrorInvalidParameter;
        return false;
    }
    // Removing a name that is not there succeeds as well.
    if (value == nullptr) {
        w.environment.erase(key);
        w.variableSets.back().ok = true;
        return true;
    }
    std::u16string text(value);
    if (text.size() > w.longestVariableValue) {
        w.lastError = kErrorInvalidParameter;
        return false;
    }
    // Windows keeps the spelling of the first set of a name.
    auto found = w.environment.find(key);
    if (found != w.environment.end())
        found->second = std::move(text);
    else
        w.environment.emplace(std::move(key), std::move(text));
    w.variableSets.back().ok = true;
    return true;
}

namespace {

// The result points into the World's files and is good until that file is removed or the world is
// reset.
const sim::File* FindFile(std::u16string_view path) {
    auto& files = TheWorld().files;
    auto found = files.find(sim::DiskKey(path));
    return found == files.end() ? nullptr : &found->second;
}

bool IsFolder(std::u16string_view path) {
    const std::u16string key = sim::DiskKey(path);
    const auto& w = TheWorld();
    // The parents of a listed folder exist too: listing "/a/b" makes "/a" a folder.
    for (const std::u16string& folder : w.folders)
        if (folder == key || sim::UnderFolder(folder, key)) return true;
    // A folder exists where a file lies below it.
    const std::u16string prefix = !key.empty() && key.back() == u'/' ? key : key + u'/';
    // Finds the first file key not before the prefix, so one look is enough. For "/a" the prefix
    // is "/a/": the file "/a/x" matches, "/ab" does not.
    auto next = w.files.lower_bound(prefix);
    return next != w.files.end() && next->first.compare(0, prefix.size(), prefix) == 0;
}

// A text query's answer: the length, or the size needed with the terminator.
uint32_t CopyOut(const std::u16string& text, uint32_t bufferLength, char16_t* buffer) {
    // For "/tmp", a buffer of 5 receives the text and the answer is 4; a buffer of 4 is left alone
    // and the answer is 5. An answer not below bufferLength thus asks for a second call, and a
    // length of 0 never touches the buffer.
    if (text.size() + 1 > bufferLength) return static_cast<uint32_t>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return static_cast<uint32_t>(text.size());
}

}  // namespace

uint32_t GetFileAttributesW(const char16_t* path) {
    const std::u16string_view name(path);
    if (FindFile(name) != nullptr) return kFileAttributeNormal;
    // The empty name is kept out because IsFolder would find the listed folders below it.
    if (!name.empty() && IsFolder(name)) return kFileAttributeDirectory;
    TheWorld().lastError = kErrorFileNotFound;
    return kInvalidFileAttributes;
}

uint32_t GetCurrentDirectoryW(uint32_t bufferLength, char16_t* buffer) {
    return CopyOut(TheWorld().currentDirectory, bufferLength, buffer);
}

uint32_t GetFullPathNameW(const char16_t* path, uint32_t bufferLength, char16_t* buffer) {
    std::u16string text(path);
    if (text.empty()) {
        TheWorld().lastError = kErrorInvalidParameter;
        return 0;
    }
    // Host paths: '/' begins an absolute one. As on Windows, '\\' separates
    // folders too, "." and ".." are resolved, and the last component loses
    // its trailing dots and spaces.
    if (text[0] != u'/' && text[0] != u'\\') text = TheWorld().currentDirectory + u"/" + text;
    // With "/w" as the current directory, "a\..\b. " is first joined to it, then gives the parts w
    // and a, loses a to "..", and ends as "/w/b".
    std::vector<std::u16string> parts;
    std::u16string part;
    auto take = [&](bool last) {
        if (part == u"..") {
            // A ".." at the root is dropped, so "/../x" becomes "/x".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != u".") {
            if (last)
                while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.pop_back();
            // Trimming can use up a last component such as "...", which then vanishes.
            if (!part.empty()) parts.push_back(part);
        }
        part.clear();
    };
    for (char16_t unit : text) {
        if (unit == u'/' || unit == u'\\')
            take(false);
        else
            part.push_back(unit);
    }
    // text cannot be empty here, so back() is valid. After a trailing separator the last part is
    // empty and nothing is trimmed: "/a./" stays "/a./".
    const bool trailing = text.back() == u'/' || text.back() == u'\\';
    take(true);
    std::u16string full;
    for (const std::u16string& each : parts) full += u"/" + each;
    // The root has no parts and gets its single '/' here, also when the text ended in a separator.
    if (full.empty() || trailing) full.push_back(u'/');
    return CopyOut(full, bufferLength, buffer);
}

uint32_t GetSystemDirectoryW(char16_t* buffer, uint32_t bufferLength) {
    auto& w = TheWorld();
    if (w.systemDirectoryError != 0) {
        w.lastError = w.systemDirectoryError;
        return 0;
    }
    return CopyOut(w.systemDirectory, bufferLength, buffer);
}

uint32_t SearchPathW(const char16_t* path, const char16_t* fileName, uint32_t bufferLength,
                     char16_t* buffer) {
    auto& w = TheWorld();
    const std::u16string_view name(fileName);
    if (w.logCalls)
        w.log.push_back("SearchPathW " + (path ? ToUtf8(path) : std::string("(default)")) + " " +
                        ToUtf8(std::u16string(name)));
    // Asked before the search, so searches that would find nothing use up a number in the fault
    // plan as well.
    if (w.Fails(sim::Call::SearchPath)) return 0;
    std::u16string_view list;
    // A rooted name ignores both the given path and PATH; the loop below then tries the bare name
    // once.
    if (!name.empty() && name[0] == u'/') {
        list = std::u16string_view();
    } else if (path != nullptr) {
        list = path;
    } else {
        auto found = w.environment.find(u"PATH");
        if (found != w.environment.end()) list = found->second;
    }
    const bool absolute = !name.empty() && name[0] == u'/';
    std::u16string candidate;
    size_t start = 0;
    // For the list "a;;b" and the name x, tries "a/x" and then "b/x"; the empty entry is skipped.
    // The last entry has no ';' after it, so end becomes the list's size and the next start lies
    // past it.
    while (absolute || start <= list.size()) {
        size_t end = absolute ? 0 : list.find(u';', start);
        if (end == std::u16string_view::npos) end = list.size();
        if (absolute || end > start) {
            candidate.assign(list.substr(start, end - start));
            if (!absolute) candidate.push_back(u'/');
            candidate.append(name);
            if (FindFile(candidate) != nullptr) {
                // The first match decides even when the buffer is too small: the answer is its
                // size with the terminator, and later folders are not tried.
                if (candidate.size() + 1 > bufferLength) return static_cast<uint32_t>(candidate.size() + 1);
                std::memcpy(buffer, candidate.c_str(), (candidate.size() + 1) * sizeof(char16_t));
                return static_cast<uint32_t>(candidate.size());
            }
        }
        if (absolute) break;
        start = end + 1;
    }
    w.lastError = kErrorFileNotFound;
    return 0;
}

Handle OpenFileForReading(const char16_t* path) {
    auto& w = TheWorld();
    if (w.Fails(sim::Call::OpenFile)) return InvalidHandle();
    const std::u16string_view name(path);
    const sim::File* found = FindFile(name);
    if (found == nullptr) {
        // A folder is there but cannot be opened as a file, so it reports access denied where a
        // missing path reports not found.
        w.lastError = !name.empty() && IsFolder(name) ? kErrorAccessDenied : kErrorFileNotFound;
        return InvalidHandle();
    }
    if (found->unreadable) {
        w.lastError = kErrorAccessDenied;
        return InvalidHandle();
    }
    Object* file = w.NewObject(Object::Kind::File, "file");
    // Borrowed from the World's files, not copied; CloseHandle lets go of it.
    file->file = found;
    ++w.openFiles;
    return file;
}

bool GetFileSizeEx(Handle file, int64_t* size) {
    Object* object = AsObject(file);
    // A null file marks a closed file as well as an Object that never was one.
    if (object->file == nullptr) {
        TheWorld().lastError = kErrorInvalidHandle;
        return false;
    }
    if (TheWorld().Fails(sim::Call::FileSize)) return false;
    *size = static_cast<int64_t>(object->file->size);
    return true;
}

bool SetFilePointerEx(Handle file, int64_t offset) {
    Object* object = AsObject(file);
    if (offset < 0 || object->file == nullptr) {
        TheWorld().lastError = kErrorNegativeSeek;
        return false;
    }
    if (TheWorld().Fails(sim::Call::Seek)) return false;
    // A position past the end is accepted; ReadFile then succeeds with 0 bytes.
    object->position = static_cast<uint64_t>(offset);
    return true;
}

bool ReadFile(Handle file, void* buffer, uint32_t count, uint32_t* read) {
    Object* object = AsObject(file);
    if (read) *read = 0;
    if (object->file == nullptr) {
        TheWorld().lastError = kErrorInvalidHandle;
        return false;
    }
    if (TheWorld().Fails(sim::Call::ReadFile)) return false;
    const sim::File& source = *object->file;
    // The comparison guards the unsigned subtraction, which would wrap for a position past the
    // end.
    const uint64_t available = object->position < source.size ? source.size - object->position : 0;
    const uint32_t done = static_cast<uint32_t>(std::min<uint64_t>(count, available));
    auto* out = static_cast<char*>(buffer);
    // The bytes held, then the zeros of the hole.
    const uint64_t held = object->position < source.bytes.size()
                              ? std::min<uint64_t>(done, source.bytes.size() - object->position)
                              : 0;
    // With 3 bytes held, size 10, position 2 and count 4: done is 4 and held is 1, so one byte is
    // copied, three zeros follow and the position becomes 6.
    if (held > 0) std::memcpy(out, source.bytes.data() + object->position, held);
    if (done > held) std::memset(out + held, 0, done - held);
    object->position += done;
    TheWorld().fileBytesRead += done;
    if (read) *read = done;
    return true;
}

bool GetVersionExW(uint32_t* platformId) {
    auto& w = TheWorld();
    if (w.versionFails) {
        w.lastError = kErrorInvalidParameter;
        return false;
    }
    *platformId = w.platformId;
    return true;
}

// Starts nothing: it records the request and returns two new Objects, both of which the caller
// must close. The record is stored before the outcome is decided, so failed starts are listed too.
bool CreateProcessW(char16_t* commandLine, bool inheritHandles, uint32_t creationFlags,
                    const StartupRecord& startup, ProcessInformation* information) {
    auto& w = TheWorld();
    if (w.logCalls) w.log.push_back("CreateProcessW");
    sim::CreatedProcess record;
    record.commandLine = commandLine;
    record.inheritHandles = inheritHandles;
    record.creationFlags = creationFlags;
    record.startup = startup;
    // The title is copied because the record outlives the caller's buffer; the borrowed pointer is
    // dropped right after.
    record.title = startup.title ? std::u16string(startup.title) : std::u16string();
    record.startup.title = nullptr;  // the caller releases it
    // Marks how much error output existed before the start, so a test can tell which text came
    // first.
    record.errorBytesBefore = IsUsableHandle(w.stdError) ? AsObject(w.stdError)->bytes.size() : 0;
    w.created.push_back(record);
    if (w.createProcessError != 0) {
        w.lastError = w.createProcessError;
        return false;
    }
    w.lastProcess = w.NewObject(Object::Kind::Process, "process");
    w.lastProcess->failClose = w.failCloseProcess;
    w.lastThread = w.NewObject(Object::Kind::Thread, "thread");
    w.lastThread->failClose = w.failCloseThread;
    information->process = w.lastProcess;
    information->thread = w.lastThread;
    information->processId = 4242;
    information->threadId = 4243;
    return true;
}

// Returns at once whatever the timeout, which is only recorded.
uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds) {
    auto& w = TheWorld();
    ++w.waits;
    w.waitTimeouts.push_back(milliseconds);
    if (w.logCalls) w.log.push_back("WaitForSingleObject");
    // Receives the wait's number, counted from 1, before the handle is examined, so it can still
    // close the handle or queue a result for this same wait.
    if (w.onWait) w.onWait(w.waits);
    Object* object = IsUsableHandle(handle) ? AsObject(handle) : nullptr;
    if (object == nullptr || object->closed) {
        w.lastError = kErrorInvalidHandle;
        return kWaitFailed;
    }
    // A planned failure leaves the queued results for the next wait.
    if (w.Fails(sim::Call::Wait)) return kWaitFailed;
    // With nothing queued the object counts as signalled. A queue of 258 and 0 gives a timeout
    // first, then the end of the wait.
    if (w.waitResults.empty()) return kWaitObject0;
    uint32_t result = w.waitResults.front();
    w.waitResults.pop_front();
    if (result == kWaitFailed) w.lastError = w.waitFailedError;
    return result;
}

}  // namespace wedge::platform
