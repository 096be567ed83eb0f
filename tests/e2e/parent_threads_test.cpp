// The library's thread rule end to end: on one run, threads write, close the
// input, interrupt, break, resize, terminate, read, read without waiting and
// wait, all at once, for many rounds. Each call must give a code that it can
// give, each failure a message of the calling thread's that holds while the
// others go on, the stream exactly the bytes the program echoed (in reads
// shared between two threads), and the report one of the run's endings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "wedge/parent.h"

namespace {

using e2e::Narrow;

// Enough rounds to meet the races of the start, the end and the restart
// windows; WEDGE_THREAD_ROUNDS asks for more.
constexpr int kRounds = 100;
// A thread that has not ended by then hangs: a guard, not a timing.
constexpr DWORD kGuardMs = 60000;
// The writer stops after this much, so that a round stays short.
constexpr size_t kMostWritten = 512 * 1024;

int Rounds() {
    wchar_t value[16] = {};
    if (GetEnvironmentVariableW(L"WEDGE_THREAD_ROUNDS", value, 16) == 0) return kRounds;
    return std::max(1, _wtoi(value));
}

// What the threads of a round found wrong; any thread adds to it.
class Faults {
public:
    Faults() {
        InitializeCriticalSection(&lock_);
    }
    ~Faults() {
        DeleteCriticalSection(&lock_);
    }
    Faults(const Faults&) = delete;
    Faults& operator=(const Faults&) = delete;
    void Add(const std::string& fault) {
        EnterCriticalSection(&lock_);
        faults_.push_back(fault);
        LeaveCriticalSection(&lock_);
    }
    std::vector<std::string> Take() {
        EnterCriticalSection(&lock_);
        std::vector<std::string> taken = faults_;
        LeaveCriticalSection(&lock_);
        return taken;
    }

private:
    // std::mutex needs the posix thread model; a critical section does not.
    CRITICAL_SECTION lock_;
    std::vector<std::string> faults_;
};

// A handle for a scope.
struct OwnedEvent {
    explicit OwnedEvent(HANDLE event) : handle(event) {}
    ~OwnedEvent() {
        if (handle != nullptr) CloseHandle(handle);
    }
    OwnedEvent(const OwnedEvent&) = delete;
    OwnedEvent& operator=(const OwnedEvent&) = delete;
    HANDLE get() const {
        return handle;
    }
    HANDLE handle;
};

struct RoundState {
    explicit RoundState(const std::wstring& readyName)
        : programReady(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str())) {}
    wedge_run* run = nullptr;
    // Set by the program once its Ctrl+C handler is in place.
    OwnedEvent programReady;
    Faults faults;
    std::atomic<bool> ended{false};
    // What the writer handed over, and how much of it the library took.
    std::string attempted;
    size_t accepted = 0;
    // The stream, as each reading thread got it.
    std::array<std::vector<std::string>, 2> chunks;
    wedge_report report{};
    int reportResult = -1;
};

bool OneOf(int code, std::initializer_list<int> codes) {
    for (int allowed : codes)
        if (code == allowed) return true;
    return false;
}

// A call's code must be one it can give; a failure leaves this thread a
// message that stays while the other threads call.
void Check(RoundState* state, const char* call, int code, std::initializer_list<int> allowed) {
    if (!OneOf(code, allowed)) state->faults.Add(std::string(call) + " gave " + std::to_string(code));
    if (code == WEDGE_OK) return;
    const std::wstring first = wedge_run_message(state->run);
    Sleep(0);
    const std::wstring again = wedge_run_message(state->run);
    if (first.empty())
        state->faults.Add(std::string(call) + " gave " + std::to_string(code) + " and no message");
    if (again != first)
        state->faults.Add(std::string(call) + ": the message changed from \"" + Narrow(first) + "\" to \"" +
                          Narrow(again) + "\"");
}

void Writer(RoundState* state, int round) {
    char line[32];
    for (int k = 0; state->attempted.size() < kMostWritten && !state->ended; ++k) {
        std::snprintf(line, sizeof line, "round %03d line %07d\n", round, k);
        const size_t size = std::strlen(line);
        state->attempted.append(line, size);
        const int result = wedge_run_write(state->run, line, size);
        if (result != WEDGE_OK) {
            Check(state, "write", result, {WEDGE_E_INPUT_CLOSED, WEDGE_E_STATE});
            return;
        }
        state->accepted = state->attempted.size();
    }
}

// The interrupts and breaks wait for the program's handler, which would
// otherwise end it as a keyboard's Ctrl+C does; the resizes go from the start.
void Commander(RoundState* state) {
    while (!state->ended) {
        if (WaitForSingleObject(state->programReady.get(), 0) == WAIT_OBJECT_0) {
            Check(state, "interrupt", wedge_run_interrupt(state->run), {WEDGE_OK, WEDGE_E_STATE});
            Check(state, "break", wedge_run_break(state->run), {WEDGE_OK, WEDGE_E_STATE});
        }
        Check(state, "resize", wedge_run_resize(state->run, 100, 30), {WEDGE_E_UNSUPPORTED, WEDGE_E_STATE});
        Check(state, "resize 0x0", wedge_run_resize(state->run, 0, 0), {WEDGE_E_ARGUMENT});
        Sleep(3);
    }
}

void Reader(RoundState* state) {
    char buffer[4096];
    size_t got = 0;
    int result;
    while ((result = wedge_run_read(state->run, buffer, sizeof buffer, &got)) == WEDGE_OK && got > 0)
        state->chunks[0].emplace_back(buffer, got);
    Check(state, "read", result, {WEDGE_OK});
}

void Poller(RoundState* state) {
    const HANDLE event = reinterpret_cast<HANDLE>(wedge_run_event(state->run));
    char buffer[1500];
    for (;;) {
        size_t got = 0;
        const int result = wedge_run_read_for(state->run, buffer, sizeof buffer, &got, 0);
        if (result == WEDGE_OK && got > 0) {
            state->chunks[1].emplace_back(buffer, got);
            continue;
        }
        if (result == WEDGE_OK) return;
        if (result != WEDGE_E_TIMEOUT) return Check(state, "read_for 0", result, {WEDGE_OK, WEDGE_E_TIMEOUT});
        if (got != 0) state->faults.Add("read_for 0 timed out with bytes");
        WaitForSingleObject(event, 20);
    }
}

void Waiter(RoundState* state) {
    int result;
    while ((result = wedge_run_wait(state->run, 15)) == WEDGE_E_TIMEOUT) {
        wedge_report early{};
        early.size = sizeof early;
        const int before = wedge_run_report(state->run, &early);
        // The run may end between the wait and the report.
        Check(state, "report before the end", before, {WEDGE_E_STATE, WEDGE_OK});
    }
    Check(state, "wait", result, {WEDGE_OK});
    state->report.size = sizeof state->report;
    state->reportResult = wedge_run_report(state->run, &state->report);
    state->ended = true;
}

// The reads of both threads, one after the other (for a failure's text).
std::string Joined(const RoundState& state) {
    std::string joined;
    for (const auto& chunks : state.chunks)
        for (const std::string& chunk : chunks) joined += chunk;
    return joined;
}

// The lines that the reads gave more than once, for a failure's text.
std::string Duplicates(const RoundState& state) {
    std::string joined = Joined(state), said;
    std::vector<std::string> seen;
    for (size_t at = 0; (at = joined.find("line ", at)) != std::string::npos; at += 5) {
        const std::string line = joined.substr(at, 12);
        if (std::find(seen.begin(), seen.end(), line) != seen.end() && said.size() < 400) said += line + "; ";
        seen.push_back(line);
    }
    return "doubled: " + said + " reads: " + std::to_string(state.chunks[0].size()) + " and " +
           std::to_string(state.chunks[1].size());
}

// Each piece of the stream is a piece of what the program could echo, and
// together they hold its first bytes, each byte as often as there.
void CheckStream(const RoundState& state, const std::string& whole, size_t* length) {
    std::array<size_t, 256> counts{};
    *length = 0;
    for (const auto& chunks : state.chunks)
        for (const std::string& chunk : chunks) {
            if (whole.find(chunk) == std::string::npos) {
                ADD_FAILURE() << "a read gave bytes the program never wrote: \"" << chunk.substr(0, 80)
                              << "\"";
                return;
            }
            for (unsigned char byte : chunk) ++counts[byte];
            *length += chunk.size();
        }
    ASSERT_LE(*length, whole.size()) << Duplicates(state);
    std::array<size_t, 256> expected{};
    for (size_t i = 0; i < *length; ++i) ++expected[static_cast<unsigned char>(whole[i])];
    EXPECT_EQ(counts, expected) << "the reads lost or doubled bytes";
}

TEST(ParentThreadsTest, EveryCallFromAnyThreadAtOnce) {
    e2e::TempFolder folder(L"parent threads");
    folder.Copy(e2e::Join(e2e::E2eDir(), L"stream_child.exe"), L"stream_child.exe");
    wedge_request* request = nullptr;
    ASSERT_EQ(wedge_request_create(&request), WEDGE_OK);
    wedge_request_set_wedge(request, e2e::Join(e2e::DistDir(), L"wedge.exe").c_str());
    wedge_request_set_directory(request, folder.path().c_str());
    wedge_request_set_program(request, L"stream_child");
    const int rounds = Rounds();
    int terminatedRounds = 0, exitedRounds = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::wstring readyName =
            L"wedge-threads-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(round);
        auto state = std::make_unique<RoundState>(readyName);
        wedge_request_clear_arguments(request);
        wedge_request_add_argument(request, readyName.c_str());
        ASSERT_EQ(wedge_start(request, &state->run), WEDGE_OK) << Narrow(wedge_request_message(request));
        // Spread over the round: some close before the program runs, some
        // terminate before the close, some while the chain ends by itself.
        const DWORD closeAfterMs = 5 + static_cast<DWORD>(round * 37 % 300);
        const bool terminates = round % 3 == 1;
        const DWORD terminateAfterMs = static_cast<DWORD>(round * 53 % 350);
        RoundState* s = state.get();
        std::vector<std::unique_ptr<e2e::Thread>> threads;
        threads.push_back(std::make_unique<e2e::Thread>([s, round] { Writer(s, round); }));
        threads.push_back(std::make_unique<e2e::Thread>([s, closeAfterMs] {
            Sleep(closeAfterMs);
            Check(s, "close", wedge_run_close_input(s->run), {WEDGE_OK});
        }));
        threads.push_back(std::make_unique<e2e::Thread>([s] { Commander(s); }));
        if (terminates)
            threads.push_back(std::make_unique<e2e::Thread>([s, terminateAfterMs] {
                Sleep(terminateAfterMs);
                Check(s, "terminate", wedge_run_terminate(s->run), {WEDGE_OK, WEDGE_E_STATE});
            }));
        threads.push_back(std::make_unique<e2e::Thread>([s] { Reader(s); }));
        threads.push_back(std::make_unique<e2e::Thread>([s] { Poller(s); }));
        threads.push_back(std::make_unique<e2e::Thread>([s] { Waiter(s); }));

        for (auto& thread : threads) {
            if (!thread->Join(kGuardMs)) {
                // The run stays: freeing it under a thread that still uses it
                // would be a fault of the test's own.
                state.release();
                for (auto& other : threads) other.release();
                FAIL() << "a thread of the round did not end";
            }
        }
        wedge_run_free(state->run);

        for (const std::string& fault : state->faults.Take()) ADD_FAILURE() << fault;
        ASSERT_EQ(state->reportResult, WEDGE_OK);
        const wedge_report& report = state->report;
        if (report.outcome == WEDGE_OUTCOME_TERMINATED) {
            EXPECT_TRUE(terminates);
            EXPECT_EQ(report.status, 137u);
            ++terminatedRounds;
        } else {
            EXPECT_EQ(report.outcome, WEDGE_OUTCOME_EXIT)
                << wedge_outcome_name(report.outcome) << ", stream: \"" << Joined(*state).substr(0, 300)
                << "\"";
            EXPECT_EQ(report.value, 0u);
            EXPECT_EQ(report.status, 0u);
            ++exitedRounds;
        }
        size_t length = 0;
        CheckStream(*state, "  \r\n" + state->attempted, &length);
        // A run that ended with its input echoed every byte that the library
        // took.
        if (report.outcome == WEDGE_OUTCOME_EXIT) {
            EXPECT_EQ(length, 4 + state->accepted);
        }
        if (HasFailure() && GetEnvironmentVariableW(L"WEDGE_THREAD_ALL", nullptr, 0) == 0) break;
    }
    std::printf("%d rounds: %d ended with their input, %d terminated\n", rounds, exitedRounds,
                terminatedRounds);
    wedge_request_free(request);
}

}  // namespace
