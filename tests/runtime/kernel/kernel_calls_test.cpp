// The kernel's small calls: sysctl answers, signal bookkeeping, resource usage, fixed answers, the
// guest errno table and the unit's resolver.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "runtime/clock.h"
#include "runtime/imports.h"
#include "runtime/kernel_misc.h"
#include "runtime/thread.h"
#include "runtime/start.h"
#include "runtime/time.h"
#include "tests/support/fresh_process.h"

namespace {

// Calls the small guest kernel functions in-process and compares them with the answers a guest
// expects. Failures come in two styles: -1 with a guest errno, which errno_after folds into one
// number, and a code built by kernel_code, where 22 gives 0x80020016. State that outlives a call
// shapes the signal tests: handlers belong to the process, so their test needs a fresh one, and
// the mask belongs to a thread, so its test starts a new thread. The last two tests check the
// mapping from host to guest errors and from import keys to functions.
constexpr int32_t kernel_code(uint32_t guest_errno) {
    return static_cast<int32_t>(0x80020000u | guest_errno);
}

// The guest call is written as the argument, so it has finished before errno is read. Any result
// other than -1 becomes 0, so expecting 22 checks the return value and the errno together.
int errno_after(int result) {
    return result == -1 ? *runtime_errno() : 0;
}

TEST(Sysctl, ProcessorCountAndPageSize) {
    const int32_t cpus[2] = {6, 3};
    const int32_t page[2] = {6, 7};
    uint32_t value = 0;
    size_t length = sizeof value;
    EXPECT_EQ(guest_sysctl(cpus, 2, &value, &length, nullptr, 0), 0);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(length, 4u);

    // The length goes in as the room available and comes back as the bytes used: 64 in, 4 out.
    length = 64;
    EXPECT_EQ(guest_sysctl(page, 2, &value, &length, nullptr, 0), 0);
    EXPECT_EQ(value, 16384u);
    EXPECT_EQ(length, 4u) << "the length becomes the value's";

    length = 0;
    EXPECT_EQ(guest_sysctl(cpus, 2, nullptr, &length, nullptr, 0), 0) << "a size query";
    EXPECT_EQ(length, 4u);

    uint16_t small = 0;
    length = sizeof small;
    // Two bytes cannot hold the 4-byte value, so the call fails with 12, and the buffer stays 0
    // instead of receiving a truncated count.
    EXPECT_EQ(errno_after(guest_sysctl(cpus, 2, &small, &length, nullptr, 0)), 12);
    EXPECT_EQ(small, 0);
    EXPECT_EQ(errno_after(guest_sysctl(page, 2, &value, nullptr, nullptr, 0)), 22);
}

TEST(Sysctl, RandomBytes) {
    const int32_t random_name[2] = {1, 37};
    uint8_t bytes[64] = {};
    size_t length = sizeof bytes;
    EXPECT_EQ(guest_sysctl(random_name, 2, bytes, &length, nullptr, 0), 0);
    int zero = 0;
    for (uint8_t b : bytes) {
        zero += b == 0;
    }
    // 64 random bytes hold 64 / 256 = 0.25 zeros on average, so 16 is out of reach by chance,
    // while a buffer that was left untouched would count 64.
    EXPECT_LT(zero, 16) << "64 random bytes are not mostly zero";
    // There is no size query for this name: a null buffer, which the processor count accepts, is
    // refused here.
    EXPECT_EQ(errno_after(guest_sysctl(random_name, 2, nullptr, &length, nullptr, 0)), 22);
    EXPECT_EQ(errno_after(guest_sysctl(random_name, 2, bytes, nullptr, nullptr, 0)), 22);
}

TEST(Sysctl, MalformedCalls) {
    const int32_t cpus[2] = {6, 3};
    uint32_t value = 0;
    size_t length = sizeof value;
    EXPECT_EQ(errno_after(guest_sysctl(nullptr, 2, &value, &length, nullptr, 0)), 22);
    EXPECT_EQ(errno_after(guest_sysctl(cpus, 1, &value, &length, nullptr, 0)), 22);
    EXPECT_EQ(errno_after(guest_sysctl(cpus, 2, &value, &length, &value, 4)), 22) << "nothing can be set";
}

// The handlers are the process's: they start unset only in a fresh one.
TEST(Signals, HandlersAreRecordedPerNumber) {
    // The checks run where this returns true; elsewhere the test ends at once, as handlers set
    // earlier in the process would spoil the expected nulls.
    if (!orvex::test::RunsInFreshProcess({})) {
        return;
    }
    int first = 0;
    int second = 0;
    // 0 and 128 lie just outside the accepted numbers; 127 and 1 are accepted below.
    for (int32_t signal : {0, 128, -3}) {
        *runtime_errno() = 0;
        EXPECT_EQ(guest_signal(signal, &first), reinterpret_cast<void*>(-1)) << signal;
        EXPECT_EQ(*runtime_errno(), 22) << signal;
    }
    EXPECT_EQ(guest_signal(127, &first), nullptr);
    // Each call returns the handler it replaces, so the second one for 127 hands back &first. The
    // addresses of the two ints serve as distinguishable values and are not called. Signal 1 still
    // answers null afterwards, which shows that the slots are separate.
    EXPECT_EQ(guest_signal(127, &second), &first);
    EXPECT_EQ(guest_signal(1, &first), nullptr);
}

// On a thread of its own, whose mask starts empty.
TEST(Signals, MaskIsKeptPerThread) {
    std::thread([] {
        // The mask is 128 bits in four words. With how 3 replacing, 1 adding and 2 removing, word
        // 0 goes 0x5, then 0x5 | 0x2 = 0x7, then 0x7 without 0x1 = 0x6. Word 1 gains 0x10, and the
        // top bit of word 3 survives both later changes.
        uint32_t set[4] = {0x5, 0, 0, 0x80000000u};
        uint32_t old[4] = {1, 1, 1, 1};
        EXPECT_EQ(guest_sigprocmask(3, set, old), 0);
        EXPECT_EQ(old[0], 0u);
        const uint32_t more[4] = {0x2, 0x10, 0, 0};
        EXPECT_EQ(guest_sigprocmask(1, more, nullptr), 0);
        const uint32_t fewer[4] = {0x1, 0, 0, 0};
        EXPECT_EQ(guest_sigprocmask(2, fewer, nullptr), 0);
        // A null set changes nothing, which makes this a plain query although how says add.
        EXPECT_EQ(guest_sigprocmask(1, nullptr, old), 0);
        EXPECT_EQ(old[0], 0x6u);
        EXPECT_EQ(old[1], 0x10u);
        EXPECT_EQ(old[3], 0x80000000u);

        // An unknown how is refused after the old set was written.
        uint32_t written[4] = {};
        EXPECT_EQ(errno_after(guest_sigprocmask(4, set, written)), 22);
        EXPECT_EQ(written[0], 0x6u);

        EXPECT_EQ(guest_sigfillset(set), 0);
        for (uint32_t word : set) {
            EXPECT_EQ(word, 0xFFFFFFFFu);
        }
        EXPECT_EQ(guest_sigemptyset(set), 0);
        for (uint32_t word : set) {
            EXPECT_EQ(word, 0u);
        }
        EXPECT_EQ(errno_after(guest_sigfillset(nullptr)), 22);
        EXPECT_EQ(errno_after(guest_sigemptyset(nullptr)), 22);
    }).join();
}

TEST(Getrusage, ProcessAndThreadTimes) {
    struct Usage {
        int64_t user_seconds, user_microseconds, system_seconds, system_microseconds;
        uint8_t rest[144 - 32];
    };
    // 4 x 8 + 112 = 144. The call receives a pointer and no size, so a smaller struct would let it
    // write past the end.
    static_assert(sizeof(Usage) == 144);
    // Spend some CPU time so the thread's user time is not zero.
    volatile uint64_t spin = 0;
    // The volatile counter keeps the compiler from removing the loop, whose CPU time the check for
    // a user time above 0 relies on.
    for (uint64_t i = 0; i < 50'000'000; ++i) {
        spin = spin + i;
    }
    for (int32_t who : {0, 1}) {
        Usage usage;
        // The fill makes the zeros expected in the rest of the record something the call must
        // write, and an unwritten user_microseconds would read as negative.
        std::memset(&usage, 0xAB, sizeof usage);
        EXPECT_EQ(guest_getrusage(who, &usage), 0) << who;
        EXPECT_GE(usage.user_microseconds, 0);
        EXPECT_LT(usage.user_microseconds, 1'000'000);
        EXPECT_LT(usage.system_microseconds, 1'000'000);
        EXPECT_GT(usage.user_seconds * 1'000'000 + usage.user_microseconds, 0) << who;
        for (uint8_t b : usage.rest) {
            ASSERT_EQ(b, 0) << "the rest of the record is zeroed";
        }
    }
    uint8_t record[144];
    EXPECT_EQ(errno_after(guest_getrusage(2, record)), 22);
    EXPECT_EQ(errno_after(guest_getrusage(0, nullptr)), 22);
}

TEST(FixedAnswers, ProcessAndModuleQueries) {
    EXPECT_EQ(is_neo_mode(), 0);
    // 0x4000 is 16384, the same page size that guest_sysctl answers.
    EXPECT_EQ(get_pagesize(), 0x4000);
    EXPECT_EQ(get_pid(), 1000);
    EXPECT_EQ(yield(), 0);
    EXPECT_EQ(get_argc(), 1);
    EXPECT_STREQ(get_argv()[0], "eboot.bin");
    EXPECT_EQ(get_argv()[1], nullptr);
    uint8_t info[64];
    // The three calls separate the refusals: 3 as the second argument gives 22 despite a valid
    // buffer, a null buffer gives 14, and a call with neither problem gives 3 for this address.
    EXPECT_EQ(module_info_from_addr(0x1000, 3, info), kernel_code(22));
    EXPECT_EQ(module_info_from_addr(0x1000, 1, nullptr), kernel_code(14));
    EXPECT_EQ(module_info_from_addr(0x1000, 2, info), kernel_code(3));
    EXPECT_EQ(kernel_mlock(), 0);
    EXPECT_EQ(print_backtrace(), 0);
}

TEST(GuestErrno, HostErrorsBySymbol) {
    // Host errors are given by symbol because the two numberings differ: on Linux EAGAIN is 11 and
    // EDEADLK is 35, and the guest has them the other way round. The last three rows, among them
    // the number 200, all expect 5.
    struct Case {
        const char* name;
        int host;
        int guest;
    } cases[] = {
        {"none", 0, 0},
        {"EPERM", EPERM, 1},
        {"ENOENT", ENOENT, 2},
        {"ENOTBLK", ENOTBLK, 15},
        {"EINVAL", EINVAL, 22},
        {"ETXTBSY", ETXTBSY, 26},
        {"EDOM", EDOM, 33},
        {"ERANGE", ERANGE, 34},
        {"EAGAIN", EAGAIN, 35},
        {"EDEADLK", EDEADLK, 11},
        {"ENAMETOOLONG", ENAMETOOLONG, 63},
        {"ENOSYS", ENOSYS, 78},
        {"ENOTEMPTY", ENOTEMPTY, 66},
        {"ELOOP", ELOOP, 62},
        {"ECANCELED", ECANCELED, 85},
        {"EOVERFLOW", EOVERFLOW, 84},
        {"ETIMEDOUT", ETIMEDOUT, 60},
        {"ENOLCK", ENOLCK, 5},
        {"ECONNRESET", ECONNRESET, 5},
        {"200", 200, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runtime_guest_errno(c.host), c.guest) << c.name;
    }
}

TEST(KernelResolve, ConsoleNamesOfBothFlavoursAndThePosixLibrary) {
    runtime_start(1);
    struct Case {
        const char* key;
        void* function;
    } cases[] = {
        {"QBi7HCK03hw#libkernel", reinterpret_cast<void*>(&kernel_clock_gettime)},
        {"lLMT9vJAck0#libScePosix", reinterpret_cast<void*>(&posix_clock_gettime)},
        {"6Z83sYWFlA8#libkernel", reinterpret_cast<void*>(&hard_exit)},
        {"zE-wXIZjLoM#libkernel", reinterpret_cast<void*>(&raise_exception)},
        {"OMDRKKAZ8I4#libkernel", reinterpret_cast<void*>(&raise_exception)},
        {"OjWstbIRPUo#libkernel", reinterpret_cast<void*>(&unwind_resume)},
        {"DFmMT80xcNI#libkernel", reinterpret_cast<void*>(&guest_sysctl)},
        {"14bOACANTBo#libkernel", reinterpret_cast<void*>(&thread_once)},
        {"eoht7mQOCmo#libkernel", reinterpret_cast<void*>(&key_get)},
        {"wLlFkwG9UcQ#libc", reinterpret_cast<void*>(&posix_time)},
        // The time unit answers gettimeofday before the kernel unit is asked.
        {"n88vx3C5nW8#libkernel", reinterpret_cast<void*>(&guest_gettimeofday)},
    };
    for (const Case& c : cases) {
        // Comparing addresses catches a key bound to the wrong function even when the signatures
        // agree.
        EXPECT_EQ(runtime_resolve(c.key, false), c.function) << c.key;
    }
    EXPECT_EQ(runtime_kernel_resolve("uMei1W9uyNo#libc"), nullptr) << "exit belongs to the C-library glue";
}

} // namespace
