#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    if ((unit >= u'a' && unit <= u'z') || (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7) ||
        (unit >= 0x3B1 && unit <= 0x3C9 && unit != 0x3C2) || (unit >= 0x430 && unit <= 0x44F))
        return static_cast<char16_t>(unit - 0x20);
    if (unit >= 0x450 && unit <= 0x45F) return static_cast<char16_t>(unit - 0x50);
    if (unit == 0xFF) return 0x178;
    return unit;
}

World* world = nullptr;

}  // namespace

bool CaseInsensitiveLess::operator()(const std::u16string& a, const std::u16string& b) const {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        char16_t x = FoldCase(a[i]);
        char16_t y = FoldCase(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

Object* World::NewObject(Object::Kind kind, const std::string& name) {
    auto object = std::make_unique<Object>();
    object->kind = kind;
    object->name = name;
    objects.push_back(std::move(object));
    return objects.back().get();
}

Object* World::NewSink(const std::string& name, uint32_t fileType) {
    Object* sink = NewObject(Object::Kind::Sink, name);
    sink->fileType = fileType;
    return sink;
}

World& TheWorld() {
    if (world == nullptr) ResetWorld();
    return *world;
}

World& ResetWorld() {
    if (world != nullptr) {
        for (auto& object : world->objects)
            if (object->fd >= 0) ::close(object->fd);
        delete world;
    }
    world = new World();
    world->stdInput = world->NewSink("stdin");
    world->stdError = world->NewSink("stderr");
    world->stdOutput = world->stdError;
    world->systemTexts = {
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
    return *world;
}

Object* AsObject(platform::Handle handle) {
    return static_cast<Object*>(handle);
}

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

bool IsUsableHandle(Handle handle) {
    return handle != nullptr && handle != InvalidHandle();
}

const char16_t* GetCommandLineW() {
    return TheWorld().commandLine.c_str();
}

const char16_t* CharNextW(const char16_t* position) {
    return *position == 0 ? position : position + 1;
}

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
    if (size == 0) return 0;
    const std::u16string& path = w.modulePath;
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

uint32_t GetFileType(Handle handle) {
    Object* object = AsObject(handle);
    if (object->closed) {
        TheWorld().lastError = kErrorInvalidHandle;
        return kFileTypeUnknown;
    }
    TheWorld().lastError = 0;
    return object->kind == Object::Kind::File ? kFileTypeDisk : object->fileType;
}

bool WriteFile(Handle handle, const void* data, uint32_t size, uint32_t* written) {
    auto& w = TheWorld();
    if (written) *written = 0;
    if (!IsUsableHandle(handle)) {
        w.lastError = kErrorInvalidHandle;
        return false;
    }
    Object* object = AsObject(handle);
    w.log.push_back("WriteFile " + object->name + " " + std::to_string(size));
    if (object->closed || object->kind != Object::Kind::Sink) {
        w.lastError = kErrorInvalidHandle;
        return false;
    }
    object->writeSizes.push_back(size);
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
    w.log.push_back("CloseHandle " + object->name);
    ++object->closeCount;
    if (object->closed || object->failClose) {
        w.lastError = kErrorInvalidHandle;
        return false;
    }
    object->closed = true;
    if (object->fd >= 0) {
        ::close(object->fd);
        object->fd = -1;
        --w.openFiles;
    }
    return true;
}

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
    if (memory == nullptr) return;
    --TheWorld().liveSystemTexts;
    std::free(memory);
}

uint32_t GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, uint32_t capacity) {
    auto& w = TheWorld();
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
    w.log.push_back("SetEnvironmentVariableW " + ToUtf8(key));
    if (w.onSetEnvironmentVariable) w.onSetEnvironmentVariable();
    // A leading '=' is allowed: that is how the per-drive "=C:" variables exist.
    if (key.empty() || key.find(u'=', 1) != std::u16string::npos) {
        w.lastError = kErrorInvalidParameter;
        return false;
    }
    if (value == nullptr) {
        w.environment.erase(key);
        return true;
    }
    std::u16string text(value);
    if (text.size() > 32767) {
        w.lastError = kErrorInvalidParameter;
        return false;
    }
    // Windows keeps the spelling of the first set of a name.
    auto found = w.environment.find(key);
    if (found != w.environment.end())
        found->second = std::move(text);
    else
        w.environment.emplace(std::move(key), std::move(text));
    return true;
}

namespace {

bool IsRegularFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A text query's answer: the length, or the size needed with the terminator.
uint32_t CopyOut(const std::u16string& text, uint32_t bufferLength, char16_t* buffer) {
    if (text.size() + 1 > bufferLength) return static_cast<uint32_t>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return static_cast<uint32_t>(text.size());
}

}  // namespace

uint32_t GetFileAttributesW(const char16_t* path) {
    struct stat info;
    if (::stat(ToUtf8(path).c_str(), &info) != 0) {
        TheWorld().lastError = kErrorFileNotFound;
        return kInvalidFileAttributes;
    }
    return S_ISDIR(info.st_mode) ? kFileAttributeDirectory : kFileAttributeNormal;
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
    // Host paths: '/' begins an absolute one.
    if (text[0] != u'/') text = TheWorld().currentDirectory + u"/" + text;
    return CopyOut(text, bufferLength, buffer);
}

uint32_t SearchPathW(const char16_t* path, const char16_t* fileName, uint32_t bufferLength,
                     char16_t* buffer) {
    auto& w = TheWorld();
    std::u16string name(fileName);
    w.log.push_back("SearchPathW " + (path ? ToUtf8(path) : std::string("(default)")) + " " + ToUtf8(name));
    std::vector<std::u16string> directories;
    if (!name.empty() && name[0] == u'/') {
        directories.push_back(std::u16string());
    } else {
        std::u16string list;
        if (path != nullptr) {
            list = path;
        } else {
            auto found = w.environment.find(u"PATH");
            if (found != w.environment.end()) list = found->second;
        }
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(u';', start);
            if (end == std::u16string::npos) end = list.size();
            if (end > start) directories.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    for (const auto& directory : directories) {
        std::u16string candidate = directory.empty() ? name : directory + u"/" + name;
        if (!IsRegularFile(ToUtf8(candidate))) continue;
        if (candidate.size() + 1 > bufferLength) return static_cast<uint32_t>(candidate.size() + 1);
        std::memcpy(buffer, candidate.c_str(), (candidate.size() + 1) * sizeof(char16_t));
        return static_cast<uint32_t>(candidate.size());
    }
    w.lastError = kErrorFileNotFound;
    return 0;
}

Handle OpenFileForReading(const char16_t* path) {
    auto& w = TheWorld();
    std::string host = ToUtf8(path);
    struct stat info;
    if (::stat(host.c_str(), &info) != 0) {
        w.lastError = kErrorFileNotFound;
        return InvalidHandle();
    }
    if (!S_ISREG(info.st_mode)) {
        w.lastError = kErrorAccessDenied;
        return InvalidHandle();
    }
    int fd = ::open(host.c_str(), O_RDONLY);
    if (fd < 0) {
        w.lastError = kErrorAccessDenied;
        return InvalidHandle();
    }
    Object* file = w.NewObject(Object::Kind::File, "file");
    file->fd = fd;
    ++w.openFiles;
    return file;
}

bool GetFileSizeEx(Handle file, int64_t* size) {
    Object* object = AsObject(file);
    struct stat info;
    if (object->fd < 0 || ::fstat(object->fd, &info) != 0) return false;
    *size = info.st_size;
    return true;
}

bool SetFilePointerEx(Handle file, int64_t offset) {
    Object* object = AsObject(file);
    if (offset < 0 || object->fd < 0) {
        TheWorld().lastError = kErrorNegativeSeek;
        return false;
    }
    return ::lseek(object->fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool ReadFile(Handle file, void* buffer, uint32_t count, uint32_t* read) {
    Object* object = AsObject(file);
    if (read) *read = 0;
    if (object->fd < 0) return false;
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::read(object->fd, static_cast<char*>(buffer) + done, count - done);
        if (n < 0) return false;
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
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

bool CreateProcessW(char16_t* commandLine, bool inheritHandles, uint32_t creationFlags,
                    const StartupRecord& startup, ProcessInformation* information) {
    auto& w = TheWorld();
    w.log.push_back("CreateProcessW");
    sim::CreatedProcess record;
    record.commandLine = commandLine;
    record.inheritHandles = inheritHandles;
    record.creationFlags = creationFlags;
    record.startup = startup;
    record.title = startup.title ? std::u16string(startup.title) : std::u16string();
    record.startup.title = nullptr;  // the caller releases it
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

uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds) {
    auto& w = TheWorld();
    ++w.waits;
    w.waitTimeouts.push_back(milliseconds);
    w.log.push_back("WaitForSingleObject");
    if (w.onWait) w.onWait(w.waits);
    Object* object = IsUsableHandle(handle) ? AsObject(handle) : nullptr;
    if (object == nullptr || object->closed) {
        w.lastError = kErrorInvalidHandle;
        return kWaitFailed;
    }
    if (w.waitResults.empty()) return kWaitObject0;
    uint32_t result = w.waitResults.front();
    w.waitResults.pop_front();
    if (result == kWaitFailed) w.lastError = w.waitFailedError;
    return result;
}

}  // namespace wedge::platform
