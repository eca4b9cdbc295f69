// The console's thread and attribute calls on host-function entries: the attribute checks, creation,
// join results and errors in both flavours, detach, early exit, priority, affinity, names and the
// report.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/thread.h"

namespace {

// The low 16 bits hold the bare error number that the posix flavour returns for the same refusal:
// `kEinval` holds 0x16, which is 22.
constexpr int32_t kEinval = static_cast<int32_t>(0x80020016);
constexpr int32_t kEsrch = static_cast<int32_t>(0x80020003);
constexpr int32_t kEdeadlk = static_cast<int32_t>(0x8002000B);

// The create calls take the entry as an untyped pointer, so host functions are cast here. The
// parameter type still makes the compiler check the function's signature.
void* Entry(uint64_t (*function)(void*)) {
    return reinterpret_cast<void*>(function);
}

uint64_t Returns42(void*) {
    return 42;
}

uint64_t ReturnsArgument(void* argument) {
    return reinterpret_cast<uint64_t>(argument);
}

// Has no return statement and so relies on `thread_exit` not coming back. The value 7 reaches the
// joiner as the thread's result.
uint64_t ExitsWith7(void*) {
    thread_exit(7);
}

// Shared by several cases. Each must set it to false before it creates a thread on
// `WaitsForRelease`, and to true before it waits for that thread to end, or the wait would never
// finish.
std::atomic<bool> release_waiter;
uint64_t WaitsForRelease(void*) {
    while (!release_waiter) {
        std::this_thread::yield();
    }
    return 1;
}

uint64_t JoinsItself(void*) {
    // Packs both refusals into one result: the console code in the low 32 bits and the posix
    // number above it, so 0x8002000B and 11 give 0x0000000B8002000B. The cast to `uint32_t` stops
    // the negative console code from spreading its sign into the upper half.
    return static_cast<uint32_t>(thread_join(thread_self(), nullptr)) |
           uint64_t{static_cast<uint16_t>(posix_join(thread_self(), nullptr))} << 32;
}

// The report's counts, which cover every guest thread of the process.
struct ReportCounts {
    size_t created = 0, exited = 0, joined = 0;
};
// Captures stdout itself, and gtest allows one such capture at a time, so call it before a test
// begins its own capture. The counts cover the whole process, so tests compare them with an
// earlier reading instead of fixed numbers.
ReportCounts Reported() {
    testing::internal::CaptureStdout();
    runtime_thread_report();
    const std::string out = testing::internal::GetCapturedStdout();
    ReportCounts c;
    EXPECT_EQ(std::sscanf(out.c_str(), "Runtime: guest threads created=%zu, exited=%zu, joined=%zu", &c.created,
                          &c.exited, &c.joined),
              3)
        << out;
    return c;
}
// Rebuilds the report line exactly, newline included, so a test can compare the entire output.
std::string ReportLine(const ReportCounts& c) {
    return "Runtime: guest threads created=" + std::to_string(c.created) + ", exited=" + std::to_string(c.exited) +
           ", joined=" + std::to_string(c.joined) + "\n";
}

// Detached threads cannot be joined: waits until the report has counted `count` more exits than
// `before`, so that no thread of a case outlives it.
void WaitForExits(const ReportCounts& before, size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Reported().exited < before.exited + count) {
        // A failed `ASSERT_LT` returns from this helper only, and the calling test then continues.
        // The 60 s limit keeps a missing exit from hanging the run.
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the exits were never counted";
        std::this_thread::yield();
    }
}

// Owns one attribute record for the length of a test.
struct Attr {
    guest_thread_attr* handle = nullptr;
    Attr() { EXPECT_EQ(attr_init(&handle), 0); }
    ~Attr() {
        // A handle that is null needs no destroy. `attr_destroy` nulls the handle it is given, so
        // a test may destroy the record early.
        if (handle) {
            attr_destroy(&handle);
        }
    }
};

TEST(ThreadAttr, DefaultsOfANewRecord) {
    Attr a;
    ASSERT_NE(a.handle, nullptr);
    EXPECT_EQ(a.handle->magic, thread_attr_magic);
    EXPECT_EQ(a.handle->detach_state, 0u);
    EXPECT_EQ(a.handle->policy, 1u);
    EXPECT_EQ(a.handle->priority, 700);
    EXPECT_EQ(a.handle->inherit, 4u);
    // 0x100000 is the 1048576 that the creation line prints for a thread made without attributes.
    EXPECT_EQ(a.handle->stack_size, 0x100000u);
    EXPECT_EQ(a.handle->guard_size, 0x1000u);
    EXPECT_EQ(a.handle->affinity, 0x7Fu);
}

TEST(ThreadAttr, SettersAcceptTheirRangeAndRefuseTheRest) {
    Attr a;
    const int32_t priority = 256;
    struct Case {
        const char* what;
        // Every setter is wrapped to take a 64-bit value, so one table can drive both the 32-bit
        // and the 64-bit ones. The lambdas capture nothing, which lets them convert to this plain
        // function pointer.
        int32_t (*call)(guest_thread_attr**, uint64_t);
        uint64_t value;
        bool accepted;
    };
    // Row order matters, since all rows act on the same record and the getters below read what is
    // left. "detach 2" follows "detach 1", so reading 1 back also shows that a refused value
    // changes nothing. The stack rows test both sides of the 0x4000 minimum, and the policy rows
    // both ends of 1 to 3.
    const Case cases[] = {
        {"stack 0x3FFF", [](guest_thread_attr** h, uint64_t v) { return attr_set_stack(h, v); }, 0x3FFF, false},
        {"stack 0x4000", [](guest_thread_attr** h, uint64_t v) { return attr_set_stack(h, v); }, 0x4000, true},
        {"detach 0", [](guest_thread_attr** h, uint64_t v) { return attr_set_detach(h, uint32_t(v)); }, 0, true},
        {"detach 1", [](guest_thread_attr** h, uint64_t v) { return attr_set_detach(h, uint32_t(v)); }, 1, true},
        {"detach 2", [](guest_thread_attr** h, uint64_t v) { return attr_set_detach(h, uint32_t(v)); }, 2, false},
        {"policy 0", [](guest_thread_attr** h, uint64_t v) { return attr_set_policy(h, uint32_t(v)); }, 0, false},
        {"policy 1", [](guest_thread_attr** h, uint64_t v) { return attr_set_policy(h, uint32_t(v)); }, 1, true},
        {"policy 3", [](guest_thread_attr** h, uint64_t v) { return attr_set_policy(h, uint32_t(v)); }, 3, true},
        {"policy 4", [](guest_thread_attr** h, uint64_t v) { return attr_set_policy(h, uint32_t(v)); }, 4, false},
        {"inherit 0", [](guest_thread_attr** h, uint64_t v) { return attr_set_inherit(h, uint32_t(v)); }, 0, true},
        {"inherit 1", [](guest_thread_attr** h, uint64_t v) { return attr_set_inherit(h, uint32_t(v)); }, 1, false},
        {"inherit 4", [](guest_thread_attr** h, uint64_t v) { return attr_set_inherit(h, uint32_t(v)); }, 4, true},
        {"affinity any", [](guest_thread_attr** h, uint64_t v) { return attr_set_affinity(h, v); }, ~0ull, true},
        {"guard any", [](guest_thread_attr** h, uint64_t v) { return attr_set_guard(h, v); }, 0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(&a.handle, c.value), c.accepted ? 0 : kEinval) << c.what;
    }
    EXPECT_EQ(attr_set_param(&a.handle, nullptr), kEinval);
    EXPECT_EQ(attr_set_param(&a.handle, &priority), 0);

    uint64_t stack = 0, mask = 0;
    // Starts at 9, a value the setter would refuse, so a getter that wrote nothing would be
    // noticed.
    uint32_t detach = 9;
    int32_t param = 0;
    EXPECT_EQ(attr_get_stack(&a.handle, &stack), 0);
    EXPECT_EQ(stack, 0x4000u);
    EXPECT_EQ(attr_get_detach(&a.handle, &detach), 0);
    EXPECT_EQ(detach, 1u);
    EXPECT_EQ(attr_get_param(&a.handle, &param), 0);
    EXPECT_EQ(param, 256);
    EXPECT_EQ(attr_affinity(&a.handle, &mask), 0);
    EXPECT_EQ(mask, ~0ull);
    EXPECT_EQ(attr_get_stack(&a.handle, nullptr), kEinval);
    EXPECT_EQ(attr_get_detach(&a.handle, nullptr), kEinval);
    EXPECT_EQ(attr_get_param(&a.handle, nullptr), kEinval);
    EXPECT_EQ(attr_affinity(&a.handle, nullptr), kEinval);

    // The posix flavour applies the same checks but returns the bare number 22.
    EXPECT_EQ(posix_attr_set_stack(&a.handle, 0x3FFF), 22);
    EXPECT_EQ(posix_attr_set_detach(&a.handle, 5), 22);
    EXPECT_EQ(posix_attr_set_param(&a.handle, nullptr), 22);
    EXPECT_EQ(posix_attr_set_stack(&a.handle, 0x8000), 0);
}

TEST(ThreadAttr, InvalidAndDestroyedHandlesAreRefused) {
    guest_thread_attr* handle = nullptr;
    guest_thread_attr fake{};
    // The right magic is not enough: the record must also be one that `attr_init` made.
    fake.magic = thread_attr_magic;
    guest_thread_attr* unlisted = &fake;
    EXPECT_EQ(attr_init(nullptr), kEinval);
    EXPECT_EQ(posix_attr_init(nullptr), 22);
    EXPECT_EQ(attr_set_stack(nullptr, 0x4000), kEinval);
    EXPECT_EQ(attr_set_stack(&handle, 0x4000), kEinval) << "handle holding null";
    EXPECT_EQ(attr_set_stack(&unlisted, 0x4000), kEinval) << "record not made by attr_init";

    ASSERT_EQ(posix_attr_init(&handle), 0);
    // A second copy of the handle, needed because the destroy below nulls `handle` itself.
    guest_thread_attr* stale = handle;
    EXPECT_EQ(attr_destroy(&handle), 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(attr_set_stack(&stale, 0x4000), kEinval);
    EXPECT_EQ(attr_destroy(&stale), kEinval);
    EXPECT_EQ(posix_attr_destroy(&stale), 22);
    guest_thread* t = nullptr;
    // Creation checks the attribute handle too, and on refusal leaves the thread pointer as it
    // was.
    EXPECT_EQ(thread_create(&t, &stale, Entry(Returns42), nullptr, "x"), kEinval);
    EXPECT_EQ(t, nullptr);
}

TEST(ThreadCreate, ArgumentChecks) {
    guest_thread* t = nullptr;
    // A pointer to a null handle is refused, whereas a null attribute pointer, used in other
    // cases, selects the defaults.
    guest_thread_attr* none = nullptr;
    EXPECT_EQ(thread_create(nullptr, nullptr, Entry(Returns42), nullptr, "x"), kEinval);
    EXPECT_EQ(thread_create(&t, nullptr, nullptr, nullptr, "x"), kEinval);
    EXPECT_EQ(thread_create(&t, &none, Entry(Returns42), nullptr, "x"), kEinval);
    EXPECT_EQ(posix_create(&t, &none, Entry(Returns42), nullptr), 22);
    EXPECT_EQ(t, nullptr);
}

TEST(ThreadCreate, JoinYieldsTheResultAndTheReportCountsIt) {
    // Read before the capture starts, since `Reported` makes a capture of its own.
    const ReportCounts before = Reported();
    testing::internal::CaptureStdout();
    guest_thread* t = nullptr;
    ASSERT_EQ(thread_create(&t, nullptr, Entry(Returns42), nullptr, nullptr), 0);
    uint64_t result = 0;
    EXPECT_EQ(thread_join(t, &result), 0);
    EXPECT_EQ(result, 42u);
    // The record is still readable after the join, and a null name has become "guest".
    EXPECT_STREQ(t->name, "guest");
    runtime_thread_report();
    const std::string out = testing::internal::GetCapturedStdout();
    // Each count rises by one, so the exit must already be counted when the join returns.
    EXPECT_EQ(out, "Runtime: guest thread 'guest' created (stack=1048576, prio=700)\n" +
                       ReportLine({before.created + 1, before.exited + 1, before.joined + 1}));
}

TEST(ThreadCreate, SmallStacksStartAt64KiBAndAttributesAreCopied) {
    Attr a;
    const int32_t priority = 123;
    // 0x4000 is 16384 bytes, the smallest size the setter accepts. The thread is started with
    // 65536 instead, as the creation line shows, while the record keeps the 0x4000 that was asked
    // for.
    ASSERT_EQ(attr_set_stack(&a.handle, 0x4000), 0);
    ASSERT_EQ(attr_set_param(&a.handle, &priority), 0);
    testing::internal::CaptureStdout();
    guest_thread* t = nullptr;
    ASSERT_EQ(thread_create(&t, &a.handle, Entry(ReturnsArgument), reinterpret_cast<void*>(5),
                            "a-thread-name-longer-than-thirty-one"),
              0);
    uint64_t result = 0;
    EXPECT_EQ(thread_join(t, &result), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Runtime: guest thread 'a-thread-name-longer-than-thirt' created (stack=65536, prio=123)\n");
    EXPECT_EQ(result, 5u);
    EXPECT_EQ(t->attr.stack_size, 0x4000u);
    // The thread's own copy of the attributes is not linked to another record.
    EXPECT_EQ(t->attr.next, nullptr);
    EXPECT_EQ(t->host_owned, 0u);
}

TEST(ThreadCreate, ExitCallEndsTheThreadWithItsValue) {
    guest_thread* t = nullptr;
    ASSERT_EQ(posix_create(&t, nullptr, Entry(ExitsWith7), nullptr), 0);
    // `posix_create` takes no name, so the thread gets this one.
    EXPECT_STREQ(t->name, "posix");
    uint64_t result = 0;
    EXPECT_EQ(posix_join(t, &result), 0);
    EXPECT_EQ(result, 7u);
}

TEST(ThreadJoin, ErrorsInBothFlavours) {
    // Three guest threads start in this case. The detached one cannot be joined, so the wait at
    // the end needs this reading to know when all have exited.
    const ReportCounts before = Reported();
    guest_thread* joined = nullptr;
    ASSERT_EQ(thread_create(&joined, nullptr, Entry(Returns42), nullptr, "joined"), 0);
    ASSERT_EQ(thread_join(joined, nullptr), 0);
    Attr detached_attr;
    ASSERT_EQ(attr_set_detach(&detached_attr.handle, 1), 0);
    guest_thread* detached = nullptr;
    ASSERT_EQ(thread_create(&detached, &detached_attr.handle, Entry(Returns42), nullptr, "detached"), 0);
    guest_thread* host = nullptr;
    // Asking for the current thread on a plain host thread yields a record marked as host-owned.
    // That thread has already ended when the table uses the pointer.
    std::thread([&] { host = runtime_thread_current(); }).join();
    guest_thread bogus{};

    struct Case {
        const char* what;
        guest_thread* thread;
        int32_t console;
    };
    const Case cases[] = {
        {"unknown handle", &bogus, kEsrch},
        {"null handle", nullptr, kEsrch},
        {"host-owned thread", host, kEsrch},
        {"detached thread", detached, kEinval},
        {"second join", joined, kEinval},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(thread_join(c.thread, nullptr), c.console) << c.what;
        // Masking leaves the bare number, so 0x80020003 becomes 3 and 0x80020016 becomes 22.
        EXPECT_EQ(posix_join(c.thread, nullptr), c.console & 0xFFFF) << c.what;
    }

    guest_thread* self_joiner = nullptr;
    ASSERT_EQ(thread_create(&self_joiner, nullptr, Entry(JoinsItself), nullptr, "self"), 0);
    uint64_t codes = 0;
    ASSERT_EQ(thread_join(self_joiner, &codes), 0);
    EXPECT_EQ(static_cast<int32_t>(codes & 0xFFFFFFFF), kEdeadlk);
    EXPECT_EQ(codes >> 32, 11u) << "EDEADLK in the console's numbering";
    WaitForExits(before, 3);
}

TEST(ThreadJoin, OfTwoConcurrentJoinersExactlyOneWaits) {
    release_waiter = false;
    guest_thread* t = nullptr;
    ASSERT_EQ(thread_create(&t, nullptr, Entry(WaitsForRelease), nullptr, "waited"), 0);
    // The value -1 means that the join has not returned yet. It cannot be confused with the
    // results expected here, 0 and `kEinval`.
    std::atomic<int> results[2] = {-1, -1};
    std::thread a([&] { results[0] = thread_join(t, nullptr); });
    std::thread b([&] { results[1] = thread_join(t, nullptr); });
    // One of them is refused at once; the other waits until the thread ends.
    while (results[0] == -1 && results[1] == -1) {
        std::this_thread::yield();
    }
    // While `release_waiter` is false the guest thread cannot end, so the first join to return has
    // to be the refused one. Which of the two it is depends on timing.
    const int first = results[0] != -1 ? 0 : 1;
    EXPECT_EQ(results[first], kEinval);
    // Must come before the host threads are joined, as one of them is still waiting for the guest
    // thread to end.
    release_waiter = true;
    a.join();
    b.join();
    EXPECT_EQ(results[1 - first], 0);
}

TEST(ThreadDetach, OnceOnlyAndAttrGetReportsIt) {
    const ReportCounts before = Reported();
    release_waiter = false;
    guest_thread* t = nullptr;
    ASSERT_EQ(thread_create(&t, nullptr, Entry(WaitsForRelease), nullptr, "to-detach"), 0);
    guest_thread bogus{};
    EXPECT_EQ(thread_detach(&bogus), kEsrch);
    EXPECT_EQ(thread_detach(t), 0);
    EXPECT_EQ(thread_detach(t), kEinval);
    Attr a;
    uint32_t state = 0;
    // Copies the thread's attributes into the record that `a` already owns. The magic checked
    // below has to survive this, so that the handle stays valid for the destructor.
    EXPECT_EQ(attr_get(t, &a.handle), 0);
    EXPECT_EQ(attr_get_detach(&a.handle, &state), 0);
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(a.handle->magic, thread_attr_magic);
    EXPECT_EQ(attr_get(nullptr, &a.handle), kEinval);
    EXPECT_EQ(attr_get(&bogus, &a.handle), kEsrch);
    release_waiter = true;
    // The thread is detached, so watching the exit count takes the place of a join.
    WaitForExits(before, 1);
}

TEST(ThreadCalls, PriorityAffinityAreRecordedOnly) {
    // Called on the test's own host thread, which gets a record too.
    guest_thread* self = thread_self();
    guest_thread bogus{};
    int32_t priority = 0;
    uint64_t mask = 0;
    // An odd negative value shows that no range check is applied. Both the getter and
    // `runtime_thread_current_priority` give it back unchanged.
    EXPECT_EQ(thread_set_prio(self, -12345), 0);
    EXPECT_EQ(thread_get_prio(self, &priority), 0);
    EXPECT_EQ(priority, -12345);
    EXPECT_EQ(runtime_thread_current_priority(), -12345);
    EXPECT_EQ(thread_get_prio(self, nullptr), kEinval);
    EXPECT_EQ(thread_get_prio(&bogus, &priority), kEsrch);
    EXPECT_EQ(thread_set_prio(&bogus, 1), kEsrch);
    EXPECT_EQ(thread_set_affinity(self, 3), 0);
    EXPECT_EQ(thread_get_affinity(self, &mask), 0);
    EXPECT_EQ(mask, 3u);
    EXPECT_EQ(thread_get_affinity(self, nullptr), kEinval);
    EXPECT_EQ(thread_set_affinity(&bogus, 1), kEsrch);
    EXPECT_EQ(thread_get_affinity(&bogus, &mask), kEsrch);
    EXPECT_EQ(thread_yield(), 0);
    EXPECT_EQ(thread_equal(self, self), 1);
    EXPECT_EQ(thread_equal(self, &bogus), 0);
}

TEST(ThreadCalls, RenameChangesTheHostNameOnlyForTheCallingThread) {
    release_waiter = false;
    guest_thread* other = nullptr;
    ASSERT_EQ(thread_create(&other, nullptr, Entry(WaitsForRelease), nullptr, "other"), 0);
    auto host_name = [](pthread_t thread) {
        // Larger than the 16 bytes that Linux needs for a thread name with its terminator.
        char name[32] = {};
        pthread_getname_np(thread, name, sizeof name);
        return std::string(name);
    };
    // Without this wait the rename could come before the thread sets its own host name, and the
    // check that the host name stays "other" would depend on timing.
    while (host_name(other->host) != "other") {  // the thread names itself as it starts
        std::this_thread::yield();
    }
    EXPECT_EQ(thread_rename(other, "renamed-other"), 0);
    EXPECT_STREQ(other->name, "renamed-other");
    EXPECT_EQ(host_name(other->host), "other");

    guest_thread* self = thread_self();
    EXPECT_EQ(thread_rename(self, "a-very-long-name-for-this-thread-indeed"), 0);
    // The record keeps 31 characters, while the host name below keeps 15, the most Linux allows.
    EXPECT_STREQ(self->name, "a-very-long-name-for-this-threa");
    char host[32] = {};
    pthread_getname_np(pthread_self(), host, sizeof host);
    EXPECT_STREQ(host, "a-very-long-nam");
    EXPECT_EQ(thread_rename(self, nullptr), kEinval);
    guest_thread bogus{};
    EXPECT_EQ(thread_rename(&bogus, "x"), kEsrch);
    // The other thread spins until this is set, so the join has to come after it.
    release_waiter = true;
    EXPECT_EQ(thread_join(other, nullptr), 0);
}

TEST(ThreadResolve, KeysOfTheUnit) {
    // Keys match as a whole, suffix included: the key that finds `posix_join` gives null under
    // another library suffix, and so does a plain function name.
    EXPECT_EQ(runtime_thread_resolve("aI+OeCz8xrQ#libkernel"), reinterpret_cast<void*>(&thread_self));
    EXPECT_EQ(runtime_thread_resolve("FJrT5LuUBAU#libkernel"), reinterpret_cast<void*>(&thread_exit));
    EXPECT_EQ(runtime_thread_resolve("h9CcP3J0oVM#libkernel"), reinterpret_cast<void*>(&posix_join));
    EXPECT_EQ(runtime_thread_resolve("El+cQ20DynU#libkernel"), reinterpret_cast<void*>(&attr_set_guard));
    EXPECT_EQ(runtime_thread_resolve("h9CcP3J0oVM#libScePosix"), nullptr) << "the posix rule is the caller's";
    EXPECT_EQ(runtime_thread_resolve("scePthreadSelf"), nullptr);
}

} // namespace
