/*
 * Opens the run's status and control channels, either from handles that the variables name or from
 * a named pipe created here. Channels::Take removes the variables, lets ChooseRunChannels decide,
 * and then keeps a refusal, waits for the expected client on the pipe, or adopts the handles.
 * ChannelEnd hides the difference afterwards: the pipe is read and written with overlapped calls
 * that are waited out, a handle with plain blocking ones. When one end serves both directions,
 * sharesEnd_ makes control() return the status end and stops EndStatusChannel from closing it.
 */
#include "wedge2/win32/channels_win32.h"

#include <vector>

#include "platform/win32/tools_win32.h"
#include "protocol/control_channel.h"
#include "wedge2/run_control.h"
#include "wedge2/variables.h"
#include "wedge2/win32/console_win32.h"

namespace wedge::wedge2::win32 {
namespace {

using platform::OwnedHandle;
using wedge::win32::AsWide;

// Waits one overlapped transfer out to its end.
bool Transfer(HANDLE handle, bool write, void* buffer, DWORD size, DWORD* done) {
    // Each transfer has its own OVERLAPPED and event, so a read and a write pending on the same
    // handle do not wake each other. Both live in this call, which therefore must not return while
    // the transfer is pending.
    OVERLAPPED overlapped{};
    OwnedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) return false;
    overlapped.hEvent = event.get();
    const BOOL ok = write ? WriteFile(handle, buffer, size, nullptr, &overlapped)
                          : ReadFile(handle, buffer, size, nullptr, &overlapped);
    // Pending is the usual outcome, not a failure. A transfer that finishes at once also goes on
    // to GetOverlappedResult, which supplies the byte count.
    if (!ok && GetLastError() != ERROR_IO_PENDING) return false;
    return GetOverlappedResult(handle, &overlapped, done, TRUE) != FALSE;
}

// The security calls live in ADVAPI32, which only the named pipe needs:
// loaded then, so that no other run pays for it.
struct SecurityCalls {
    decltype(&OpenProcessToken) openProcessToken = nullptr;
    decltype(&GetTokenInformation) getTokenInformation = nullptr;
    decltype(&GetLengthSid) getLengthSid = nullptr;
    decltype(&InitializeAcl) initializeAcl = nullptr;
    decltype(&AddAccessAllowedAce) addAccessAllowedAce = nullptr;
    decltype(&InitializeSecurityDescriptor) initializeSecurityDescriptor = nullptr;
    decltype(&SetSecurityDescriptorOwner) setSecurityDescriptorOwner = nullptr;
    decltype(&SetSecurityDescriptorDacl) setSecurityDescriptorDacl = nullptr;

    // Call is deduced from the field passed in, so each address gets the signature that the
    // Windows headers declare.
    template <typename Call>
    static bool Find(HMODULE module, const char* name, Call* call) {
        *call = reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(module, name)));
        return *call != nullptr;
    }

    bool Load() {
        // The module stays loaded, which keeps the pointers usable. The chain stops at the first
        // miss, so the last error is still that call's when Make records it.
        HMODULE module = LoadLibraryW(L"advapi32.dll");
        return module != nullptr && Find(module, "OpenProcessToken", &openProcessToken) &&
               Find(module, "GetTokenInformation", &getTokenInformation) &&
               Find(module, "GetLengthSid", &getLengthSid) && Find(module, "InitializeAcl", &initializeAcl) &&
               Find(module, "AddAccessAllowedAce", &addAccessAllowedAce) &&
               Find(module, "InitializeSecurityDescriptor", &initializeSecurityDescriptor) &&
               Find(module, "SetSecurityDescriptorOwner", &setSecurityDescriptorOwner) &&
               Find(module, "SetSecurityDescriptorDacl", &setSecurityDescriptorDacl);
    }
};

// The current user alone may open the pipe.
struct OwnUserOnly {
    // Holds the TOKEN_USER and the SID it points to. The descriptor refers to this buffer and to
    // the ACL, and the attributes refer to the descriptor, so after Make the object must stay in
    // place until the pipe is created.
    std::vector<unsigned char> user;
    std::vector<unsigned char> acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};

    // The code of the call that failed, read at once.
    DWORD failure = 0;

    bool Fail() {
        failure = GetLastError();
        return false;
    }

    bool Make() {
        SecurityCalls call;
        if (!call.Load()) return Fail();
        HANDLE token = nullptr;
        if (!call.openProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return Fail();
        const OwnedHandle owned(token);
        DWORD size = 0;
        // Called without a buffer only to learn the size; its failure is expected, and just a size
        // of 0 counts as an error.
        call.getTokenInformation(token, TokenUser, nullptr, 0, &size);
        if (size == 0) return Fail();
        user.resize(size);
        if (!call.getTokenInformation(token, TokenUser, user.data(), size, &size)) return Fail();
        PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
        // ACCESS_ALLOWED_ACE already includes the SID's first four bytes, so this leaves four to
        // spare: a 28-byte SID gives 8 + 12 + 28 = 48, of which 44 are used.
        const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + call.getLengthSid(sid);
        acl.resize(aclSize);
        PACL list = reinterpret_cast<PACL>(acl.data());
        if (!call.initializeAcl(list, aclSize, ACL_REVISION) ||
            !call.addAccessAllowedAce(list, ACL_REVISION, GENERIC_ALL, sid) ||
            !call.initializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !call.setSecurityDescriptorOwner(&descriptor, sid, FALSE) ||
            !call.setSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE))
            return Fail();
        attributes.lpSecurityDescriptor = &descriptor;
        return true;
    }
};

struct PipeFailure {
    PipeStep step;
    // The system's error code, or 0 when the wait ended without a client.
    DWORD code;
    // The process id of the last client that was disconnected, 0 if there was none.
    DWORD turnedAway;
};

// Creates \\.\pipe\<name> (first instance only, local clients only, open to
// wedge2's own user alone) and waits for the request's client to open it:
// another process that does is disconnected, and the wait goes on. The
// wedge's end ends the wait, as nobody is left to open the pipe then.
std::optional<PipeFailure> OpenChannelPipe(const std::u16string& path, DWORD client, HANDLE wedge,
                                           ChannelEnd* pipe) {
    // Nobody is left to open the pipe once the wedge has gone.
    if (wedge == nullptr) return PipeFailure{PipeStep::WedgeEnded, 0, 0};
    OwnUserOnly security;
    if (!security.Make()) return PipeFailure{PipeStep::Secure, security.failure, 0};
    OwnedHandle owned(CreateNamedPipeW(
        AsWide(path), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096, 0,
        &security.attributes));
    if (!owned.valid()) return PipeFailure{PipeStep::Create, GetLastError(), 0};
    const OwnedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) return PipeFailure{PipeStep::Connect, GetLastError(), 0};
    // One deadline covers all the rounds, so clients that are turned away cannot prolong the wait.
    const ULONGLONG deadline = GetTickCount64() + kPipeConnectWaitMs;
    DWORD turnedAway = 0;
    for (;;) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        // The event is manual-reset and shared by the rounds: the last client's signal must not
        // pass for the next one's.
        ResetEvent(event.get());
        bool connected = ConnectNamedPipe(owned.get(), &overlapped) != FALSE;
        DWORD code = GetLastError();
        // A client that opened the pipe before this call is reported as an error, yet it is
        // connected.
        if (!connected && code == ERROR_PIPE_CONNECTED) connected = true;
        if (!connected && code == ERROR_IO_PENDING) {
            const ULONGLONG now = GetTickCount64();
            const HANDLE waits[] = {event.get(), wedge};
            // Past the deadline the unsigned difference would wrap to a huge wait, so 0 is used:
            // with 500 ms left it waits 500, and 5 ms late it only looks. If both handles are
            // signalled, the lower index wins and the connection is taken.
            const DWORD woke = WaitForMultipleObjects(
                2, waits, FALSE, now >= deadline ? 0 : static_cast<DWORD>(deadline - now));
            if (woke != WAIT_OBJECT_0) {
                DWORD ignored = 0;
                CancelIo(owned.get());
                // Cancelling only asks for the end. The system may still write to the OVERLAPPED
                // on this stack, so the call waits until the operation is really over.
                GetOverlappedResult(owned.get(), &overlapped, &ignored, TRUE);
                const PipeStep step = woke == WAIT_OBJECT_0 + 1 ? PipeStep::WedgeEnded : PipeStep::Wait;
                return PipeFailure{step, 0, turnedAway};
            }
            DWORD ignored = 0;
            connected = GetOverlappedResult(owned.get(), &overlapped, &ignored, FALSE) != FALSE;
            code = GetLastError();
        }
        if (!connected) return PipeFailure{PipeStep::Connect, code, turnedAway};
        ULONG connectedId = 0;
        // A client whose id cannot be read is treated like a wrong one.
        if (GetNamedPipeClientProcessId(owned.get(), &connectedId) && connectedId == client) break;
        turnedAway = connectedId;
        // The pipe has a single instance, which must be disconnected before it can accept another
        // client.
        DisconnectNamedPipe(owned.get());
    }
    *pipe = ChannelEnd(std::move(owned), true);
    return std::nullopt;
}

// Keeps a handle that the request asked for from the program, so that
// nothing it does can write the status or send commands; none when there
// is none to use.
ChannelEnd HandleChannel(const ChannelChoice& choice) {
    // The stream is the parent's and stays as it would be: say it in the window.
    if (!choice.refusal.empty()) WriteToConsole(choice.refusal);
    if (!choice.handle) return ChannelEnd();
    OwnedHandle channel(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(*choice.handle)));
    // Not ours to close: the parent's handle that wedge2 was asked to use.
    if (!SetHandleInformation(channel.get(), HANDLE_FLAG_INHERIT, 0)) {
        // Without the release, the destructor would close the handle on this path.
        channel.release();
        return ChannelEnd();
    }
    return ChannelEnd(std::move(channel), false);
}

}  // namespace

// Take passes this to ChooseRunChannels as a callback. A value of 0 counts as standard when a
// standard handle is missing, as GetStdHandle then returns null.
HandleFacts FactsOfHandle(uint32_t value) {
    const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
    bool standard = false;
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        standard = standard || GetStdHandle(which) == handle;
    return HandleFacts{standard, GetFileType(handle)};
}

bool ChannelEnd::Write(const std::string& bytes) const {
    if (!overlapped_) return wedge::win32::WriteAll(handle(), bytes.data(), bytes.size());
    size_t at = 0;
    // A transfer may take only part: if 6 of 10 bytes go out, the next round sends 4 from offset
    // 6. A round that moves nothing fails, or the loop would never end.
    while (at < bytes.size()) {
        DWORD done = 0;
        if (!Transfer(handle(), true, const_cast<char*>(bytes.data() + at),
                      static_cast<DWORD>(bytes.size() - at), &done) ||
            done == 0)
            return false;
        at += done;
    }
    return true;
}

bool ChannelEnd::Read(char* buffer, DWORD size, DWORD* got) const {
    *got = 0;
    const bool ok = overlapped_ ? Transfer(handle(), false, buffer, size, got)
                                : ReadFile(handle(), buffer, size, got, nullptr) != FALSE;
    // A successful read of zero bytes also counts as the end, so a true result comes with at least
    // one byte.
    return ok && *got > 0;
}

Channels Channels::Take(std::optional<int32_t> flags, HANDLE wedge) {
    // The variables are taken out before the choice is made, so they leave the environment even
    // when the outcome is a refusal.
    RunChannels choice = ChooseRunChannels(flags, TakeChannelVariables(), FactsOfHandle);
    Channels channels;
    channels.report_ = choice.report;
    if (choice.refusal) {
        channels.refusal_ = std::move(choice.refusal);
    } else if (choice.pipePath) {
        if (const std::optional<PipeFailure> failure =
                OpenChannelPipe(*choice.pipePath, choice.pipeClient, wedge, &channels.status_)) {
            channels.refusal_ =
                ChannelPipeRefusal(*choice.pipePath, failure->step, failure->code, failure->turnedAway);
        } else {
            channels.sharesEnd_ = true;
            // Written before Take returns, so the key record precedes whatever the caller writes
            // to the pipe.
            if (!choice.pipeKey.empty()) channels.status_.Write(WriteKeyRecord(choice.pipeKey));
        }
    } else {
        channels.status_ = HandleChannel(choice.status);
        // One handle named for both is one end, closed once.
        channels.sharesEnd_ = choice.status.handle && choice.status.handle == choice.control.handle;
        // A shared handle leaves control_ empty, as a second owner would close it again. If that
        // handle proved unusable, control() returns the same invalid end as status().
        if (!channels.sharesEnd_) channels.control_ = HandleChannel(choice.control);
    }
    return channels;
}

std::vector<uint32_t> Channels::HandleValues() const {
    std::vector<uint32_t> values;
    // A shared end is listed once, because control_ is then invalid.
    for (const ChannelEnd* end : {&status_, &control_})
        if (end->valid()) values.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(end->handle())));
    return values;
}

void Channels::EndStatusChannel(const std::string& bytes) {
    // Does nothing without a status channel, or once a handle channel has been closed by an
    // earlier call.
    if (!status_.valid()) return;
    status_.Write(bytes);
    if (!sharesEnd_) status_.Close();
}

}  // namespace wedge::wedge2::win32
