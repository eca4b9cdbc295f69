// The C-library glue in-process: exit handlers, static-initialisation guards, module TLS, the stack
// canary, heap trace information; and, through a probe program, the calls that end the process.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/start.h"
#include "tests/support/child_process.h"

namespace {

// Checks exit handlers, initialisation guards, thread-local blocks, the canary and environment
// lookups by calling them directly in the test process. Handlers append their names to one shared
// list, so the order in which they ran can be compared as a whole; each test that uses the list
// clears it first. Handlers stay registered until a finalize call runs them, so those tests also
// drain what they register. Calls that end the process cannot be made here: they run in a child
// process, which is judged by its exit code and its two output streams.
std::vector<std::string> ran;

void Record(void* name) {
    ran.push_back(static_cast<const char*>(name));
}

// Registers a further handler while the finalizer is already walking the table, so the table
// changes under the walk.
void RegistersAnother(void* name) {
    Record(name);
    guest_cxa_atexit(Record, const_cast<char*>("registered while running"), nullptr);
}

TEST(ExitHandlers, RunNewestFirstIncludingOnesRegisteredByAHandler) {
    ran.clear();
    ASSERT_EQ(guest_cxa_atexit(Record, const_cast<char*>("oldest"), nullptr), 0);
    ASSERT_EQ(guest_cxa_atexit(RegistersAnother, const_cast<char*>("middle"), nullptr), 0);
    ASSERT_EQ(guest_cxa_atexit(Record, const_cast<char*>("newest"), nullptr), 0);
    runtime_finalize(0);
    // "middle" registers its extra handler when only "oldest" is left. The extra one is then the
    // newest, so it runs before "oldest".
    EXPECT_EQ(ran, (std::vector<std::string>{"newest", "middle", "registered while running", "oldest"}));
    ran.clear();
    runtime_finalize(0);
    EXPECT_TRUE(ran.empty()) << "a handler runs once";
}

TEST(ExitHandlers, AModuleFinalizerRunsOnlyThatModulesHandlers) {
    ran.clear();
    // Only the addresses matter: they serve as two distinct module handles, and the values are not
    // used.
    int module_a = 0, module_b = 0;
    guest_cxa_atexit(Record, const_cast<char*>("a1"), &module_a);
    guest_cxa_atexit(Record, const_cast<char*>("b"), &module_b);
    guest_cxa_atexit(Record, const_cast<char*>("a2"), &module_a);
    guest_finalize(&module_a);
    EXPECT_EQ(ran, (std::vector<std::string>{"a2", "a1"}));
    // A null handle runs what is still registered whatever its module. Just "b" is added, so the
    // two handlers of module_a were removed when they ran.
    guest_finalize(nullptr);
    EXPECT_EQ(ran, (std::vector<std::string>{"a2", "a1", "b"}));
}

TEST(ExitHandlers, NullFunctionsAreRefusedAndTheTableGrowsPastItsFirstCapacity) {
    EXPECT_EQ(guest_atexit(nullptr), -1);
    EXPECT_EQ(guest_cxa_atexit(nullptr, nullptr, nullptr), -1);
    ran.clear();
    // Every registration must succeed and all 200 must run, so growing the table may neither fail
    // nor lose entries already in it.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(guest_cxa_atexit(Record, const_cast<char*>("x"), nullptr), 0);
    }
    runtime_finalize(0);
    EXPECT_EQ(ran.size(), 200u);
}

TEST(StaticGuards, TwoThreadsOnOneGuardGetOneAndZero) {
    alignas(8) uint64_t guard = 0;
    ASSERT_EQ(guard_acquire(&guard), 1);
    // guard_acquire answers 1 when the caller must initialise and 0 when that is already done.
    // Starting from -1, neither answer, lets the test see that the thread has not returned yet.
    std::atomic<int> other{-1};
    std::thread waiter([&] { other = guard_acquire(&guard); });
    // A slow start of the thread cannot fail the test: it has then not returned either, and the
    // value is still -1.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(other.load(), -1) << "the second thread waits while the first initialises";
    guard_release(&guard);
    waiter.join();
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(guard_acquire(&guard), 0);
}

TEST(StaticGuards, AfterAnAbortTheWaitingThreadInitialises) {
    alignas(8) uint64_t guard = 0;
    ASSERT_EQ(guard_acquire(&guard), 1);
    EXPECT_NE(guard >> 32, 0u) << "the owner id is in the high half";
    std::atomic<int> other{-1};
    std::thread waiter([&] {
        other = guard_acquire(&guard);
        // The waiter was told to initialise, so it has to release the guard. That release leaves
        // the value 1 checked below, with the owner id gone from the high half.
        if (other == 1) guard_release(&guard);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    guard_abort(&guard);
    waiter.join();
    EXPECT_EQ(other.load(), 1);
    EXPECT_EQ(guard, 1u);
}

// On a thread of its own: a thread keeps its block, changes included, for the rest of its life.
TEST(ModuleTls, EachThreadGetsItsOwnCopyOfTheImage) {
    static const uint8_t image[4] = {9, 8, 7, 6};
    // Module 5 has a 4-byte image in a 64-byte block, so bytes 4 to 63 have no initial data and
    // must read zero.
    runtime_set_module_tls(5, image, 4, 64);
    std::thread([] {
        // The argument is a pair of module id and offset into the block; offset 63 is the last
        // byte.
        const uint64_t first[2] = {5, 0};
        const uint64_t last[2] = {5, 63};
        auto* block = static_cast<uint8_t*>(guest_tls_get_addr(first));
        EXPECT_EQ(std::memcmp(block, image, 4), 0);
        EXPECT_EQ(static_cast<uint8_t*>(guest_tls_get_addr(last)), block + 63);
        EXPECT_EQ(block[63], 0);
        block[0] = 1;
        uint8_t* other_block = nullptr;
        // The outer thread is still alive and holds its block, so the inner thread's address
        // cannot be the same one reused.
        std::thread([&] { other_block = static_cast<uint8_t*>(guest_tls_get_addr(first)); }).join();
        EXPECT_NE(other_block, block);
        EXPECT_EQ(guest_tls_get_addr(first), block) << "kept for the thread";
    }).join();
}

TEST(Start, TheCanaryIsDrawnOnlyWithCapabilityBit0) {
    runtime_start(0);
    EXPECT_EQ(*runtime_stack_canary(), 0u);
    EXPECT_EQ(runtime_capabilities(), 0u);
    runtime_start(1);
    EXPECT_NE(*runtime_stack_canary(), 0u);
    // The low byte stays zero even when a canary is drawn. On a little-endian machine it is the
    // first byte in memory, where a string copy would stop.
    EXPECT_EQ(*runtime_stack_canary() & 0xFF, 0u);
}

TEST(Start, HeapTraceInfoAndProcessParameters) {
    alignas(8) uint8_t record[32];
    // The fill makes every byte nonzero, so the zero read at offset 12 must have been written by
    // the call.
    std::memset(record, 0xEE, sizeof record);
    guest_heap_trace_info(record);
    uint32_t zero;
    void* mask;
    void* table;
    std::memcpy(&zero, record + 12, 4);
    std::memcpy(&mask, record + 16, 8);
    std::memcpy(&table, record + 24, 8);
    EXPECT_EQ(zero, 0u);
    ASSERT_NE(mask, nullptr);
    ASSERT_NE(table, nullptr);
    // Reading index 15 and index 511 requires the two areas to be at least 16 and 512 bytes long.
    EXPECT_EQ(static_cast<uint8_t*>(mask)[15], 0);
    EXPECT_EQ(static_cast<uint8_t*>(table)[511], 0);
    int param = 0;
    runtime_set_procparam(&param);
    EXPECT_EQ(guest_procparam(), &param);
}

// The guest sees the host's variables of orvex's namespace only.
TEST(Start, GetenvAnswersOrvexVariablesOnly) {
    setenv("ORVEX_TEST_GUEST_VALUE", "seen", 1);
    // This name lacks the underscore after ORVEX, so it shows that the underscore belongs to the
    // required prefix. The lower-case lookup below shows that case counts too.
    setenv("ORVEXTEST_GUEST_VALUE", "hidden", 1);
    EXPECT_STREQ(guest_getenv("ORVEX_TEST_GUEST_VALUE"), "seen");
    EXPECT_EQ(guest_getenv("ORVEXTEST_GUEST_VALUE"), nullptr);
    EXPECT_EQ(guest_getenv("orvex_TEST_GUEST_VALUE"), nullptr);
    EXPECT_EQ(guest_getenv("ORVEX_TEST_GUEST_UNSET"), nullptr);
    // PATH must exist on the host, or the null answer on the next line would prove nothing about
    // the filter.
    ASSERT_NE(std::getenv("PATH"), nullptr);
    EXPECT_EQ(guest_getenv("PATH"), nullptr);
    EXPECT_EQ(guest_getenv(nullptr), nullptr);
    unsetenv("ORVEX_TEST_GUEST_VALUE");
    unsetenv("ORVEXTEST_GUEST_VALUE");
    EXPECT_EQ(guest_getenv("ORVEX_TEST_GUEST_VALUE"), nullptr);
}

// What one probe call must leave behind. Stdout is compared at its beginning and its end only,
// which leaves room for report lines between them; stderr must match in full.
struct Stop {
    const char* call;
    int exit_code;
    const char* err;
    const char* out;        // how stdout begins
    const char* out_end;    // how it ends
};

TEST(Start, CallsThatEndTheProcess) {
    const Stop stops[] = {
        {"recursive-guard", 21, "STOP: recursive/concurrent static initialization is not supported yet\n", "", ""},
        {"tls-offset", 21, "STOP: unsupported TLS module/offset\n", "last byte 0\n", ""},
        {"tls-id", 21, "STOP: unsupported TLS module id\n", "", ""},
        {"stack-fail", 22, "STOP: guest stack protector detected corruption\n", "", ""},
        {"exit", 3, "",
         "Runtime: guest requested exit(3)\nhandler second\nhandler first\n"
         "Runtime: _init_env=0, atexit=0, __cxa_atexit=2, registered handlers=2\n"
         "Runtime: static guards acquired=0, released=0\n",
         "Runtime: memory operations=0\nreport hook\n"},
    };
    for (const Stop& s : stops) {
        const auto r = orvex::test::RunChild(ORVEX_LOADER_PROBE, {s.call});
        EXPECT_EQ(r.exit_code, s.exit_code) << s.call;
        EXPECT_EQ(r.err, s.err) << s.call;
        EXPECT_EQ(r.out.substr(0, std::strlen(s.out)), s.out) << s.call;
        const size_t end = std::strlen(s.out_end);
        // Without the minimum, output shorter than the expected ending would make the subtraction
        // wrap and substr throw. With 5 bytes of output and an ending of 10, all 5 are compared
        // and the check fails normally.
        EXPECT_EQ(r.out.substr(r.out.size() - std::min(end, r.out.size())), s.out_end) << s.call;
    }
}

} // namespace
