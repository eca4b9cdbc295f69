// Event flags through their guest functions, with waiters on their own threads.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "core/libraries/kernel/event_flag.h"
#include "core/libraries/kernel/kernel_error.h"
#include "runtime/thread.h"
#include "tests/core/libraries/kernel/kernel_test_support.h"

using namespace Libraries::Kernel;
using Libraries::Kernel::Test::WaitUntil;
using namespace std::chrono_literals;

namespace {

// The condition and the clear mode share one mode word, so a wait passes kOr | kClearAll as 0x12.
// A call needs exactly one of the two conditions, and at most one of the two clear modes.
constexpr u32 kAnd = 0x01, kOr = 0x02, kClearAll = 0x10, kClearPattern = 0x20;
// Attributes are a separate word given at creation. kMulti has the same value as kClearPattern, so
// swapping them compiles and still means something, just in the other word.
constexpr u32 kSingle = 0x00, kMulti = 0x20, kFifo = 0x01, kPriority = 0x02;

// What a waiter thread brings back: the return code of its wait and the bits that the wait wrote.
struct WaitResult {
    s32 code;
    u64 pattern;
};

// Futures from std::async block in their destructor, and a test's locals are destroyed before
// TearDown runs. A test must therefore release its waiters in its own body; the deletes in
// TearDown come too late for them.
class EventFlag : public ::testing::Test {
protected:
    void TearDown() override {
        for (GuestEventFlag flag : created) {
            sceKernelDeleteEventFlag(flag);
        }
    }

    // A failed creation records a test failure but does not stop the test, which then goes on with
    // handle 0.
    GuestEventFlag Create(u32 attributes, u64 bits) {
        GuestEventFlag flag = 0;
        EXPECT_EQ(sceKernelCreateEventFlag(&flag, "flag", attributes, bits, nullptr), 0);
        created.push_back(flag);
        return flag;
    }

    // Starts a waiter on its own thread (with the given guest priority) and returns once it waits.
    std::future<WaitResult> StartWaiter(GuestEventFlag flag, u64 pattern, u32 mode, s32 priority = 700) {
        // The count is taken before the thread starts, so the wait below can look for exactly one
        // more. This holds as long as no other waiter joins or leaves the flag meanwhile.
        const size_t before = GetEventFlag(flag)->WaiterCount();
        // The arguments are captured by value because the thread outlives this call. The async
        // policy forces a real thread: a deferred task would not run before get(), and the waiter
        // count would never rise.
        auto waiter = std::async(std::launch::async, [=] {
            // The priority is set on the waiting thread itself before it queues, so a flag that
            // serves by priority finds it in place.
            thread_set_prio(thread_self(), priority);
            // All ones is a value no test expects, so a wait that leaves the pattern unwritten
            // shows up.
            WaitResult result{0, ~0ull};
            result.code = sceKernelWaitEventFlag(flag, pattern, mode, &result.pattern, nullptr);
            return result;
        });
        // Returning only after the waiter is counted makes successive StartWaiter calls arrive in
        // a known order.
        WaitUntil([&] { return GetEventFlag(flag)->WaiterCount() == before + 1; });
        return waiter;
    }

    // Reads the bits without changing them, through a poll for any bit with no clear mode. With
    // bits 0b100 the poll succeeds; with bits 0 it is busy but still writes 0, so both codes are
    // accepted. A single-waiter flag that has a waiter would answer ErrorEperm and fail here.
    u64 Bits(GuestEventFlag flag) {
        u64 bits = ~0ull;
        const s32 code = sceKernelPollEventFlag(flag, ~0ull, kOr, &bits);
        EXPECT_TRUE(code == 0 || code == ErrorEbusy) << std::hex << code;
        return bits;
    }

    std::vector<GuestEventFlag> created;
};

// A zero wait asks for the state without blocking and leaves the result in the future.
bool Ready(std::future<WaitResult>& waiter) {
    return waiter.wait_for(0s) == std::future_status::ready;
}

// The waiter's result once it is released. A waiter still waiting after 30 s fails the test and is
// released by a cancel, so a fault never hangs the test.
WaitResult Released(std::future<WaitResult>& waiter, GuestEventFlag flag) {
    if (waiter.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "waiter not released";
        // The cancel wakes the waiter, so the get() below can return.
        sceKernelCancelEventFlag(flag, 0, nullptr);
    }
    // get() empties the future, so this can be called once per waiter.
    return waiter.get();
}

TEST_F(EventFlag, AndWaitIsReleasedWhenTheLastBitArrivesAndClearsItsPattern) {
    // Bit 0 is set from the start and bit 1 is missing, so an And wait for 0b011 blocks. Setting
    // 0b010 makes the bits 0b111, and clearing the pattern 0b011 leaves 0b100.
    const GuestEventFlag flag = Create(kMulti, 0b101);
    auto waiter = StartWaiter(flag, 0b011, kAnd | kClearPattern);
    EXPECT_FALSE(Ready(waiter));
    ASSERT_EQ(sceKernelSetEventFlag(flag, 0b010), 0);
    const WaitResult result = Released(waiter, flag);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.pattern, 0b111u) << "the bits when released, before clearing";
    EXPECT_EQ(Bits(flag), 0b100u);
}

// Every case starts from 0b0110. For Or with 0b1100, bit 2 matches, and clearing the pattern takes
// away bits 2 and 3, leaving 0b0010. The last case shows that an unmet condition clears nothing,
// even with kClearAll.
TEST_F(EventFlag, ConditionsAndClearModesOfAConditionThatAlreadyHolds) {
    struct Case {
        u64 bits;
        u64 pattern;
        u32 mode;
        s32 code;
        u64 after;
    } cases[] = {
        {0b0110, 0b0110, kAnd, 0, 0b0110},
        {0b0110, 0b0111, kAnd, ErrorEbusy, 0b0110},
        {0b0110, 0b1100, kOr, 0, 0b0110},
        {0b0110, 0b1001, kOr, ErrorEbusy, 0b0110},
        {0b0110, 0b0100, kOr | kClearAll, 0, 0},
        {0b0110, 0b1100, kOr | kClearPattern, 0, 0b0010},
        {0b0110, 0b0111, kAnd | kClearAll, ErrorEbusy, 0b0110},
    };
    for (const Case& c : cases) {
        // A new flag per case keeps the clearing of one case out of the next.
        const GuestEventFlag flag = Create(kSingle, c.bits);
        u64 result = ~0ull;
        EXPECT_EQ(sceKernelPollEventFlag(flag, c.pattern, c.mode, &result), c.code) << c.pattern << " " << c.mode;
        EXPECT_EQ(result, c.bits) << "the current bits, met or not";
        EXPECT_EQ(Bits(flag), c.after) << c.pattern << " " << c.mode;
        // The cases that were met run again through the blocking wait, which must give the same
        // answer without blocking.
        if (c.code == 0) {
            u32 timeout = 1000;
            // Set adds the bits that the poll may have cleared. Clear then keeps the bits named in
            // its argument; if it removed them, the flag would be 0 and the wait below would time
            // out.
            EXPECT_EQ(sceKernelSetEventFlag(flag, c.bits), 0);
            EXPECT_EQ(sceKernelClearEventFlag(flag, c.bits), 0);
            EXPECT_EQ(sceKernelWaitEventFlag(flag, c.pattern, c.mode, nullptr, &timeout), 0);
            EXPECT_EQ(timeout, 1000u) << "an immediate release leaves the timeout";
        }
    }
}

// Waiters that all clear every bit: one set releases exactly one of them, chosen by the flag's
// queue mode; the cancel that follows counts the ones still waiting.
TEST_F(EventFlag, OneSetReleasesTheFirstWaiterInServiceOrder) {
    // `released` is the index in order of arrival of the waiter that the set should wake.
    struct Case {
        u32 attributes;
        std::vector<s32> priorities;  // in order of arrival
        size_t released;
    } cases[] = {
        {kMulti | kFifo, {200, 100}, 0},
        {kMulti, {200, 100}, 0},
        {kMulti | kPriority, {200, 100}, 1},
        {kMulti | kPriority, {100, 100}, 0},
        {kMulti | kPriority, {300, 100, 200}, 1},
        {kMulti | kPriority, {300, 200, 100, 100}, 2},
    };
    for (const Case& c : cases) {
        const GuestEventFlag flag = Create(c.attributes, 0);
        std::vector<std::future<WaitResult>> waiters;
        for (const s32 priority : c.priorities) {
            // The waiters differ in priority alone, so the one that is released shows the service
            // order.
            waiters.push_back(StartWaiter(flag, 0b1, kOr | kClearAll, priority));
        }
        ASSERT_EQ(sceKernelSetEventFlag(flag, 0b1), 0);
        // Starting at -1 tells a count that was not written from a count of zero.
        int still_waiting = -1;
        // The cancel also wakes the waiters that the set passed over, so the loop below does not
        // wait for its 30 s limit.
        ASSERT_EQ(sceKernelCancelEventFlag(flag, 0, &still_waiting), 0);
        EXPECT_EQ(still_waiting, static_cast<int>(c.priorities.size()) - 1) << "the clearing left nothing";
        for (size_t i = 0; i < waiters.size(); ++i) {
            const WaitResult result = Released(waiters[i], flag);
            EXPECT_EQ(result.code, i == c.released ? 0 : ErrorEcanceled)
                << std::hex << c.attributes << std::dec << " waiter " << i;
        }
    }
}

// The three waiters have equal priority and are looked at in arrival order. The set makes the bits
// 0b11: a is met and clears nothing, b is met and clears both bits, and c finds 0. Both a and b
// report 0b11, the bits before b's clearing.
TEST_F(EventFlag, OneSetReleasesEveryWaiterWhoseConditionStillHolds) {
    const GuestEventFlag flag = Create(kMulti, 0);
    auto a = StartWaiter(flag, 0b01, kOr);
    auto b = StartWaiter(flag, 0b11, kAnd | kClearPattern);
    auto c = StartWaiter(flag, 0b10, kOr);
    ASSERT_EQ(sceKernelSetEventFlag(flag, 0b11), 0);
    int still_waiting = -1;
    ASSERT_EQ(sceKernelCancelEventFlag(flag, 0, &still_waiting), 0);
    EXPECT_EQ(still_waiting, 1) << "b cleared bit 1 before c was looked at";
    EXPECT_EQ(Released(a, flag).pattern, 0b11u);
    EXPECT_EQ(Released(b, flag).pattern, 0b11u);
    EXPECT_EQ(Released(c, flag).code, ErrorEcanceled);
}

TEST_F(EventFlag, TimedOutWaitReturnsTheBitsAndZeroTimeLeft) {
    // Bit 0 is never set, so the timeout alone can end this wait.
    const GuestEventFlag flag = Create(kSingle, 0b100);
    u64 result = 0;
    u32 timeout = 1000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sceKernelWaitEventFlag(flag, 0b1, kAnd, &result, &timeout), ErrorEtimedout);
    // The timeout is in microseconds: 1000 of them make the 1 ms checked here.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1ms);
    EXPECT_EQ(timeout, 0u);
    EXPECT_EQ(result, 0b100u);
    // A wait that times out must take itself off the flag, or a single-waiter flag would refuse
    // the next wait.
    EXPECT_EQ(GetEventFlag(flag)->WaiterCount(), 0u);
}

TEST_F(EventFlag, ReleasedTimedWaitReportsTheTimeLeft) {
    const GuestEventFlag flag = Create(kMulti, 0);
    // StartWaiter passes no timeout, so this test starts its own thread and brings the remaining
    // time back with the code.
    auto waiter = std::async(std::launch::async, [flag] {
        u32 timeout = 60'000'000;
        const s32 code = sceKernelWaitEventFlag(flag, 0b1, kOr, nullptr, &timeout);
        return std::pair(code, timeout);
    });
    // The set must come after the thread blocks. A wait that is met at once leaves the timeout at
    // 60'000'000, and the check for less time left would fail.
    WaitUntil([&] { return GetEventFlag(flag)->WaiterCount() == 1; });
    ASSERT_EQ(sceKernelSetEventFlag(flag, 0b1), 0);
    const auto [code, left] = waiter.get();
    EXPECT_EQ(code, 0);
    EXPECT_LT(left, 60'000'000u);
    // Half of the 60 s is a wide margin for a slow machine, yet it still rules out a timeout that
    // was zeroed on release.
    EXPECT_GT(left, 30'000'000u);
}

TEST_F(EventFlag, PollOfAnUnmetConditionIsBusyWithTheCurrentBits) {
    const GuestEventFlag flag = Create(kSingle, 0b10);
    u64 result = 0;
    EXPECT_EQ(sceKernelPollEventFlag(flag, 0b01, kOr, &result), ErrorEbusy);
    EXPECT_EQ(result, 0b10u);
    // The result pointer may be null; the code is the same.
    EXPECT_EQ(sceKernelPollEventFlag(flag, 0b01, kOr, nullptr), ErrorEbusy);
}

TEST_F(EventFlag, CancelReleasesEveryWaiterWithTheNewPattern) {
    // Neither waiter's condition is met by 0b1010, as bit 0 is clear in it, so their release comes
    // from the cancel itself.
    const GuestEventFlag flag = Create(kMulti, 0);
    auto a = StartWaiter(flag, 0b1, kAnd);
    auto b = StartWaiter(flag, 0b1, kOr | kClearAll);
    int released = -1;
    ASSERT_EQ(sceKernelCancelEventFlag(flag, 0b1010, &released), 0);
    EXPECT_EQ(released, 2);
    // Futures can't be copied, so the loop goes over pointers.
    for (auto* waiter : {&a, &b}) {
        const WaitResult result = Released(*waiter, flag);
        EXPECT_EQ(result.code, ErrorEcanceled);
        EXPECT_EQ(result.pattern, 0b1010u);
    }
    // The cancel replaces the bits with its pattern, and the kClearAll of b does not apply to a
    // cancelled wait: the bits stay 0b1010.
    EXPECT_EQ(Bits(flag), 0b1010u);
    // With nobody waiting the cancel still succeeds, and it writes a count of 0 over the earlier
    // 2.
    EXPECT_EQ(sceKernelCancelEventFlag(flag, 0, &released), 0);
    EXPECT_EQ(released, 0);
}

TEST_F(EventFlag, DeleteReleasesItsWaiterAndReturnsOnlyAfterItLeft) {
    GuestEventFlag flag = 0;
    // Created directly, not through Create, because the test deletes the flag itself.
    ASSERT_EQ(sceKernelCreateEventFlag(&flag, "doomed", kSingle, 0, nullptr), 0);
    auto waiter = StartWaiter(flag, 0b1, kAnd);
    // Taken before the delete, since the handle no longer finds the flag afterwards. It lets the
    // test look at the waiter count and wait on the deleted flag.
    const auto held = GetEventFlag(flag);
    ASSERT_EQ(sceKernelDeleteEventFlag(flag), 0);
    EXPECT_EQ(held->WaiterCount(), 0u);
    const WaitResult result = Released(waiter, flag);
    EXPECT_EQ(result.code, ErrorEacces);
    // The waiter gets the flag's bits, here 0, in place of the all ones it started with.
    EXPECT_EQ(result.pattern, 0u);
    // A thread that still holds the flag finds it deleted.
    EXPECT_EQ(held->Wait(0b1, EventFlagInternal::WaitMode::And, EventFlagInternal::ClearMode::None, nullptr,
                         nullptr),
              ErrorEacces);
}

// The refusal comes before any waiting, which the unchanged timeout shows, and a poll is refused
// in the same way. Once the first waiter has left, a poll succeeds, as the first wait cleared
// nothing and bit 0 is still set.
TEST_F(EventFlag, SingleWaiterFlagRefusesASecondWaiter) {
    const GuestEventFlag flag = Create(kSingle, 0);
    auto waiter = StartWaiter(flag, 0b1, kAnd);
    u32 timeout = 1000;
    EXPECT_EQ(sceKernelWaitEventFlag(flag, 0b1, kAnd, nullptr, &timeout), ErrorEperm);
    EXPECT_EQ(timeout, 1000u);
    EXPECT_EQ(sceKernelPollEventFlag(flag, 0b1, kAnd, nullptr), ErrorEperm);
    ASSERT_EQ(sceKernelSetEventFlag(flag, 0b1), 0);
    EXPECT_EQ(Released(waiter, flag).code, 0);
    EXPECT_EQ(sceKernelPollEventFlag(flag, 0b1, kAnd, nullptr), 0) << "waits one after another are fine";
}

// With one waiter blocked, a poll tells the modes apart: a single-waiter flag refuses it with
// ErrorEperm, and a multi-waiter flag looks at the bits and is busy. Of the accepted attributes,
// those with 0x20 give the multi mode; 0x10 and none at all both give single.
TEST_F(EventFlag, AttributesChooseTheThreadMode) {
    struct Case {
        u32 attributes;
        bool multi;
    } cases[] = {{0x00, false}, {0x01, false}, {0x02, false}, {0x10, false},
                 {0x20, true},  {0x21, true},  {0x22, true}};
    for (const Case& c : cases) {
        const GuestEventFlag flag = Create(c.attributes, 0);
        auto waiter = StartWaiter(flag, 0b1, kAnd);
        EXPECT_EQ(sceKernelPollEventFlag(flag, 0b1, kAnd, nullptr), c.multi ? ErrorEbusy : ErrorEperm)
            << std::hex << c.attributes;
        ASSERT_EQ(sceKernelSetEventFlag(flag, 0b1), 0);
        EXPECT_EQ(Released(waiter, flag).code, 0);
    }
}

TEST(EventFlagCreate, RefusesInvalidAttributesArgumentsAndLongNames) {
    const GuestKernelEventFlagOptParam option{8};
    // 31 characters is the longest accepted name, and 32 is one too many.
    const std::string name31(31, 'n'), name32(32, 'n');
    GuestEventFlag flag = 0;
    // 0x03 asks for both queue modes and 0x30 for both thread modes; 0x40 and 0x133 carry bits
    // outside those. The last case has a bad attribute and a long name together and expects
    // ErrorEinval, so the attributes are checked before the name's length.
    struct Case {
        GuestEventFlag* handle;
        const char* name;
        u32 attributes;
        const GuestKernelEventFlagOptParam* option;
        s32 code;
    } cases[] = {
        {&flag, "f", 0x03, nullptr, ErrorEinval},   {&flag, "f", 0x30, nullptr, ErrorEinval},
        {&flag, "f", 0x40, nullptr, ErrorEinval},   {&flag, "f", 0x133, nullptr, ErrorEinval},
        {nullptr, "f", 0, nullptr, ErrorEinval},    {&flag, nullptr, 0, nullptr, ErrorEinval},
        {&flag, "f", 0, &option, ErrorEinval},      {&flag, name32.c_str(), 0, nullptr, ErrorEnametoolong},
        {&flag, name32.c_str(), 0x03, nullptr, ErrorEinval},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sceKernelCreateEventFlag(c.handle, c.name, c.attributes, 0, c.option), c.code)
            << std::hex << c.attributes;
        // A refused creation leaves the caller's handle as it was.
        EXPECT_EQ(flag, 0u);
    }
    ASSERT_EQ(sceKernelCreateEventFlag(&flag, name31.c_str(), 0x22, 0x5, nullptr), 0);
    EXPECT_NE(flag, 0u);
    EXPECT_EQ(sceKernelDeleteEventFlag(flag), 0);
}

TEST(EventFlagCalls, RefusesBadHandlesAndModeWords) {
    GuestEventFlag flag = 0;
    ASSERT_EQ(sceKernelCreateEventFlag(&flag, "f", 0, 0b1, nullptr), 0);
    // The words are, in turn, an empty pattern, no condition, both conditions, both clear modes,
    // and two unknown bits. Bit 0 of the flag is set, so a pattern of 1 would be met if the word
    // were accepted.
    struct Case {
        u64 pattern;
        u32 mode;
    } invalid[] = {{0, kAnd}, {1, 0}, {1, 3}, {1, kAnd | 0x30}, {1, kAnd | 0x40}, {1, kOr | 0x100}};
    for (const Case& c : invalid) {
        // Odd starting values show that a refused call writes neither the result nor the timeout.
        u64 result = 7;
        u32 timeout = 5;
        EXPECT_EQ(sceKernelPollEventFlag(flag, c.pattern, c.mode, &result), ErrorEinval) << c.mode;
        EXPECT_EQ(sceKernelWaitEventFlag(flag, c.pattern, c.mode, &result, &timeout), ErrorEinval) << c.mode;
        EXPECT_EQ(result, 7u);
        EXPECT_EQ(timeout, 5u);
    }
    // The third handle equals the real one in its low 32 bits, so a lookup that cut the handle to
    // 32 bits would wrongly find the flag.
    for (const GuestEventFlag bad : {GuestEventFlag{0}, flag + 1, flag + (u64{1} << 32), GuestEventFlag{0xFFFF'FFFF}}) {
        EXPECT_EQ(sceKernelSetEventFlag(bad, 1), ErrorEsrch);
        EXPECT_EQ(sceKernelClearEventFlag(bad, 1), ErrorEsrch);
        EXPECT_EQ(sceKernelCancelEventFlag(bad, 1, nullptr), ErrorEsrch);
        EXPECT_EQ(sceKernelPollEventFlag(bad, 1, kAnd, nullptr), ErrorEsrch);
        u32 timeout = 1000;
        EXPECT_EQ(sceKernelWaitEventFlag(bad, 1, kAnd, nullptr, &timeout), ErrorEsrch);
        EXPECT_EQ(sceKernelDeleteEventFlag(bad), ErrorEsrch);
    }
    EXPECT_EQ(sceKernelDeleteEventFlag(flag), 0);
}

TEST(EventFlagCalls, ADeletedFlagsHandleIsRefusedEvenWhenItsSlotIsReused) {
    GuestEventFlag old_flag = 0, new_flag = 0;
    ASSERT_EQ(sceKernelCreateEventFlag(&old_flag, "old", 0, 0b1, nullptr), 0);
    ASSERT_EQ(sceKernelDeleteEventFlag(old_flag), 0);
    // Cycle through the table until a new flag lands in the old one's slot.
    for (;;) {
        ASSERT_EQ(sceKernelCreateEventFlag(&new_flag, "new", 0, 0b10, nullptr), 0);
        // Handles of the same slot differ by a multiple of EventFlagSlots, so a remainder of 0
        // means the slot is the old one.
        if ((new_flag - old_flag) % EventFlagSlots == 0) {
            break;
        }
        // Flags that land elsewhere are deleted at once, so the table does not fill up during the
        // search.
        ASSERT_EQ(sceKernelDeleteEventFlag(new_flag), 0);
    }
    EXPECT_NE(new_flag, old_flag);
    int released = 0;
    EXPECT_EQ(sceKernelSetEventFlag(old_flag, 0b100), ErrorEsrch);
    EXPECT_EQ(sceKernelClearEventFlag(old_flag, 0), ErrorEsrch);
    EXPECT_EQ(sceKernelCancelEventFlag(old_flag, 0, &released), ErrorEsrch);
    EXPECT_EQ(sceKernelPollEventFlag(old_flag, 0b1, kAnd, nullptr), ErrorEsrch);
    u32 timeout = 1000;
    EXPECT_EQ(sceKernelWaitEventFlag(old_flag, 0b1, kAnd, nullptr, &timeout), ErrorEsrch);
    EXPECT_EQ(sceKernelDeleteEventFlag(old_flag), ErrorEsrch);
    u64 bits = 0;
    // Had the old handle reached the new flag, the set would have made its bits 0b110 and the
    // clear with 0 would have emptied it.
    EXPECT_EQ(sceKernelPollEventFlag(new_flag, 0b10, kAnd, &bits), 0) << "the new flag is untouched";
    EXPECT_EQ(bits, 0b10u);
    EXPECT_EQ(sceKernelDeleteEventFlag(new_flag), 0);
}

TEST(EventFlagCalls, CreationFailsOnlyWhileEverySlotHoldsALiveFlag) {
    // Filling the table needs every slot free, so a flag left alive by an earlier test in the same
    // process would make the creation loop fail.
    std::vector<GuestEventFlag> flags(EventFlagSlots);
    for (GuestEventFlag& flag : flags) {
        ASSERT_EQ(sceKernelCreateEventFlag(&flag, "f", 0, 0, nullptr), 0);
    }
    GuestEventFlag extra = 0;
    EXPECT_EQ(sceKernelCreateEventFlag(&extra, "f", 0, 0, nullptr), ErrorEnomem);
    EXPECT_EQ(extra, 0u);
    // With one slot free, the next creation has nowhere else to go, whichever slot it would try
    // first.
    ASSERT_EQ(sceKernelDeleteEventFlag(flags[100]), 0);
    ASSERT_EQ(sceKernelCreateEventFlag(&extra, "f", 0, 0, nullptr), 0);
    EXPECT_EQ((extra - flags[100]) % EventFlagSlots, 0u) << "the freed slot";
    // The old handle is dead, so the new one takes its place for the deletes below.
    flags[100] = extra;
    for (const GuestEventFlag flag : flags) {
        EXPECT_EQ(sceKernelDeleteEventFlag(flag), 0);
    }
}

TEST(EventFlagCalls, FunctionsAreListedInRegistrationOrder) {
    const char* const expected[] = {"PZku4ZrXJqg", "7uhBFWRAS60", "BpFoboUJoZU", "8mql9OcQnd4",
                                    "9lvj5DjHZiA", "IOnSvHzqu6A", "JTvBflhYazQ"};
    const auto exports = EventFlagExports();
    // A differing size stops the test before the loop indexes past `expected`.
    ASSERT_EQ(exports.size(), std::size(expected));
    for (size_t i = 0; i < exports.size(); ++i) {
        EXPECT_STREQ(exports[i].nid, expected[i]) << i;
        EXPECT_STREQ(exports[i].library, "libkernel");
        EXPECT_STREQ(exports[i].module, "libkernel");
    }
    // The first and last rows are also tied to their functions by address.
    EXPECT_EQ(exports[0].function, reinterpret_cast<const void*>(&sceKernelCancelEventFlag));
    EXPECT_EQ(exports[6].function, reinterpret_cast<const void*>(&sceKernelWaitEventFlag));
}

} // namespace
