// Kernel event queues through their guest functions, with the kernel service thread running their
// timers, as the game would use them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/kernel_error.h"
#include "gpu/shim/bridge_state.h"
#include "runtime/clock.h"
#include "tests/support/child_process.h"
#include "tests/support/log_threshold.h"
#include "runtime/thread.h"
#include "tests/core/libraries/kernel/kernel_test_support.h"

using namespace Libraries::Kernel;
using Libraries::Kernel::Test::WaitUntil;
using namespace std::chrono_literals;

namespace {

using Event = GuestKernelEvent;

// Gives each test a new queue, so idents can repeat from test to test. What a test leaves behind,
// such as an armed timer, goes with the queue in TearDown.
class Equeue : public ::testing::Test {
protected:
    void SetUp() override {
        StartKernelService();
        ASSERT_EQ(sceKernelCreateEqueue(&handle, "test queue"), 0);
    }
    void TearDown() override {
        sceKernelDeleteEqueue(handle);
    }

    // Polls the queue (timeout 0) and returns what it reported.
    std::vector<Event> Poll() {
        // Holds at most eight reports per poll, which is more than any test here has ready at
        // once.
        Event events[8]{};
        // Starts at -1 so that a call that leaves the count unwritten is treated as having
        // reported nothing; std::max keeps the returned range from running backwards.
        int count = -1;
        u32 zero = 0;
        const s32 code = sceKernelWaitEqueue(handle, events, 8, &count, &zero);
        // A poll must answer 0 exactly when it reports something and the timeout error otherwise,
        // so every use of Poll checks this pairing as well.
        EXPECT_EQ(code, count > 0 ? 0 : ErrorEtimedout);
        return {events, events + std::max(count, 0)};
    }

    // Waits without a timeout for one event.
    Event WaitOne() {
        // Blocks until something is ready. A test that calls this must have an event triggered, a
        // timer armed, or another thread that will trigger one.
        Event event{};
        int count = 0;
        EXPECT_EQ(sceKernelWaitEqueue(handle, &event, 1, &count, nullptr), 0);
        EXPECT_EQ(count, 1);
        return event;
    }

    s64 handle = 0;
};

// Both creation calls draw from one counter. If the first handle is 0x40000, posix_kqueue gives
// 0x40001 and the third call gives 0x40002. A queue made by posix_kqueue is named after its own
// handle in decimal, here "kqueue262145".
TEST(EqueueCreate, HandlesCountUpAcrossBothCreationCalls) {
    s64 first = 0, third = 0;
    ASSERT_EQ(sceKernelCreateEqueue(&first, "first"), 0);
    const int second = posix_kqueue();
    ASSERT_EQ(sceKernelCreateEqueue(&third, "third"), 0);
    EXPECT_GE(first, 0x40000);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(third, first + 2);
    ASSERT_NE(GetEqueue(second), nullptr);
    EXPECT_EQ(GetEqueue(second)->GetName(), "kqueue" + std::to_string(second));
    EXPECT_EQ(GetEqueue(static_cast<int>(third))->GetName(), "third");
    // Deletion removes the handle from the lookup at once, and a second deletion of the same
    // handle fails instead of reaching another queue.
    for (const s64 h : {first, s64{second}, third}) {
        EXPECT_EQ(sceKernelDeleteEqueue(h), 0);
        EXPECT_EQ(GetEqueue(static_cast<int>(h)), nullptr);
        EXPECT_EQ(sceKernelDeleteEqueue(h), ErrorEbadf) << "handles are not reused";
    }
}

// The limit includes 32: a name of 32 bytes is accepted and kept whole, one of 33 is refused. Each
// refusal has its own message and leaves the handle variable at -1.
TEST(EqueueCreate, RefusesNullArgumentsAndNamesOfMoreThan32Bytes) {
    const std::string name32(32, 'n'), name33(33, 'n');
    s64 handle = -1;
    struct Case {
        s64* handle;
        const char* name;
        s32 code;
        const char* message;
    } cases[] = {
        {nullptr, "queue", ErrorEinval, "Event queue is null!"},
        {&handle, nullptr, ErrorEinval, "Event queue name is null!"},
        {&handle, name33.c_str(), ErrorEnametoolong, "Event queue name exceeds 32 bytes!"},
    };
    // The expected messages are logged at error level, so the threshold has to let that level
    // through before stderr is captured.
    const orvex::test::LogThreshold errors{spdlog::level::err};
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(sceKernelCreateEqueue(c.handle, c.name), c.code) << c.message;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("<Error> equeue.cpp:")), std::string::npos) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(handle, -1);
    }
    ASSERT_EQ(sceKernelCreateEqueue(&handle, name32.c_str()), 0);
    EXPECT_EQ(GetEqueue(static_cast<int>(handle))->GetName(), name32);
    EXPECT_EQ(sceKernelDeleteEqueue(handle), 0);
}

// Separates the two failures a caller can get: ErrorEbadf when the queue does not exist,
// ErrorEnoent when the queue exists but holds no such event.
TEST(EqueueCalls, UnknownHandlesAndMissingEvents) {
    s64 live = 0;
    ASSERT_EQ(sceKernelCreateEqueue(&live, "live"), 0);
    s64 gone = 0;
    ASSERT_EQ(sceKernelCreateEqueue(&gone, "gone"), 0);
    ASSERT_EQ(sceKernelDeleteEqueue(gone), 0);
    const GuestKernelTimespec time{0, 5'000'000};
    Event event{};
    int count = 7;
    // One handle was valid and then deleted. The other was never given out, since 12345 lies below
    // 0x40000, where handles begin.
    for (const s64 h : {gone, s64{12345}}) {
        EXPECT_EQ(sceKernelDeleteEqueue(h), ErrorEbadf);
        EXPECT_EQ(sceKernelWaitEqueue(h, &event, 1, &count, nullptr), ErrorEbadf);
        EXPECT_EQ(sceKernelAddUserEvent(h, 1), ErrorEbadf);
        EXPECT_EQ(sceKernelAddUserEventEdge(h, 1), ErrorEbadf);
        EXPECT_EQ(sceKernelTriggerUserEvent(h, 1, nullptr), ErrorEbadf);
        EXPECT_EQ(sceKernelDeleteUserEvent(h, 1), ErrorEbadf);
        EXPECT_EQ(sceKernelAddTimerEvent(h, 1, 1000, nullptr), ErrorEbadf);
        EXPECT_EQ(sceKernelDeleteTimerEvent(h, 1), ErrorEbadf);
        EXPECT_EQ(sceKernelAddHRTimerEvent(h, 1, &time, nullptr), ErrorEbadf);
        EXPECT_EQ(sceKernelDeleteHRTimerEvent(h, 1), ErrorEbadf);
    }
    // A wait refused for its handle leaves the count as the caller set it.
    EXPECT_EQ(count, 7);
    // Only the low 32 bits of a handle count.
    EXPECT_EQ(sceKernelAddUserEvent(live | (s64{0x1234} << 32), 1), 0);
    // The queue holds only user event 1 at this point, so ident 2 is missing for triggering and
    // for deletion.
    EXPECT_EQ(sceKernelTriggerUserEvent(live, 2, nullptr), ErrorEnoent);
    EXPECT_EQ(sceKernelDeleteUserEvent(live, 2), ErrorEnoent);
    // Events are found by ident and filter together: ident 1 exists as a user event, yet neither
    // kind of timer deletion finds it.
    EXPECT_EQ(sceKernelDeleteTimerEvent(live, 1), ErrorEnoent) << "a user event is not a timer";
    EXPECT_EQ(sceKernelDeleteHRTimerEvent(live, 1), ErrorEnoent);
    EXPECT_EQ(sceKernelDeleteUserEvent(live, 1), 0);
    EXPECT_EQ(sceKernelDeleteUserEvent(live, 1), ErrorEnoent);
    EXPECT_EQ(sceKernelDeleteEqueue(live), 0);
}

// The level event is triggered first and stays triggered through the refused calls, so the last
// wait, which has no timeout, returns at once instead of blocking.
TEST_F(Equeue, WaitArgumentChecks) {
    ASSERT_EQ(sceKernelAddUserEvent(handle, 1), 0);
    ASSERT_EQ(sceKernelTriggerUserEvent(handle, 1, nullptr), 0);
    int count = 7;
    // A null event array is refused before the count is touched, so it keeps its 7.
    EXPECT_EQ(sceKernelWaitEqueue(handle, nullptr, 1, &count, nullptr), ErrorEfault);
    EXPECT_EQ(count, 7);
    Event event{};
    // Asking for zero events is refused too, but here the count has already been set to 0. The
    // next call shows that the same refusal copes with a null count pointer.
    EXPECT_EQ(sceKernelWaitEqueue(handle, &event, 0, &count, nullptr), ErrorEinval);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(sceKernelWaitEqueue(handle, &event, 0, nullptr, nullptr), ErrorEinval);
    // Without a count pointer the wait still reports.
    EXPECT_EQ(sceKernelWaitEqueue(handle, &event, 1, nullptr, nullptr), 0);
    EXPECT_EQ(event.ident, 1u);
}

// A timeout that points at 0 returns at once, unlike a null timeout pointer, which waits without
// limit. The timed-out poll overwrites the 7 in the count with 0, and a poll with a triggered
// event reports it normally.
TEST_F(Equeue, TimeoutZeroPolls) {
    Event event{};
    int count = 7;
    u32 zero = 0;
    EXPECT_EQ(sceKernelWaitEqueue(handle, &event, 1, &count, &zero), ErrorEtimedout);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(sceKernelAddUserEventEdge(handle, 3), 0);
    ASSERT_EQ(sceKernelTriggerUserEvent(handle, 3, nullptr), 0);
    EXPECT_EQ(sceKernelWaitEqueue(handle, &event, 1, &count, &zero), 0);
    EXPECT_EQ(count, 1);
}

// A level event is reported by every wait until it is deleted; an edge event is reported once per
// trigger. The test triggers both and then polls repeatedly to see which one remains.
TEST_F(Equeue, LevelUserEventsStayTriggeredEdgeOnesReportOnce) {
    int level_data = 0, edge_data = 0;
    ASSERT_EQ(sceKernelAddUserEvent(handle, 10), 0);
    ASSERT_EQ(sceKernelAddUserEventEdge(handle, 20), 0);
    EXPECT_TRUE(Poll().empty());
    // Triggered in the reverse of the order in which they were added, so that the order of the
    // reports tells the two apart.
    ASSERT_EQ(sceKernelTriggerUserEvent(handle, 20, &edge_data), 0);
    ASSERT_EQ(sceKernelTriggerUserEvent(handle, 10, &level_data), 0);

    const auto first = Poll();
    ASSERT_EQ(first.size(), 2u);
    // Reports follow the order of addition, not of triggering.
    EXPECT_EQ(sceKernelGetEventId(&first[0]), 10u);
    // The user filter is -11, the value of EVFILT_USER in FreeBSD.
    EXPECT_EQ(sceKernelGetEventFilter(&first[0]), -11);
    EXPECT_EQ(sceKernelGetEventUserData(&first[0]), &level_data);
    EXPECT_EQ(first[0].flags, 0) << "EV_ADD is not kept";
    EXPECT_EQ(sceKernelGetEventId(&first[1]), 20u);
    EXPECT_EQ(sceKernelGetEventUserData(&first[1]), &edge_data);
    EXPECT_EQ(first[1].flags, Event::EV_CLEAR);

    // Two rounds show that the level event is not used up by being reported, while the edge event
    // is already gone after the first poll.
    for (int again = 0; again < 2; ++again) {
        const auto later = Poll();
        ASSERT_EQ(later.size(), 1u);
        EXPECT_EQ(later[0].ident, 10u);
    }
    // A new trigger makes the edge event ready again, so both are reported. That poll also uses up
    // the trigger, which is why nothing is left once the level event is deleted.
    ASSERT_EQ(sceKernelTriggerUserEvent(handle, 20, nullptr), 0);
    EXPECT_EQ(Poll().size(), 2u);
    EXPECT_EQ(sceKernelDeleteUserEvent(handle, 10), 0);
    EXPECT_TRUE(Poll().empty());
}

// Events beyond the caller's array stay triggered for a later wait. With three ready and room for
// two, the first wait takes idents 1 and 2 and the poll after it finds 3. Edge events are used so
// that the first two do not come back in the poll.
TEST_F(Equeue, OneWaitReportsAtMostCountEvents) {
    for (int id = 1; id <= 3; ++id) {
        ASSERT_EQ(sceKernelAddUserEventEdge(handle, id), 0);
        ASSERT_EQ(sceKernelTriggerUserEvent(handle, id, nullptr), 0);
    }
    Event events[2]{};
    int count = 0;
    ASSERT_EQ(sceKernelWaitEqueue(handle, events, 2, &count, nullptr), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(events[0].ident, 1u);
    EXPECT_EQ(events[1].ident, 2u);
    const auto rest = Poll();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].ident, 3u);
}

// The period is given in microseconds and cut to whole milliseconds: 16666 becomes 16. Expiries
// nobody reads add up in the data field of one event instead of making several reports.
TEST_F(Equeue, TimerOf16666MicrosecondsCountsExpiriesForALateReader) {
    int marker = 0;
    ASSERT_EQ(sceKernelAddTimerEvent(handle, 5, 16666, &marker), 0);
    std::this_thread::sleep_for(60ms);  // three or more 16 ms periods pass unread
    const Event late = WaitOne();
    EXPECT_EQ(late.ident, 5u);
    EXPECT_EQ(late.filter, Event::Timer);
    EXPECT_EQ(late.flags, Event::EV_CLEAR);
    EXPECT_EQ(late.udata, &marker);
    // In 60 ms a 16 ms timer expires at 16, 32 and 48 ms, so about 3 is expected. The lower bound
    // leaves room for a late service thread, the upper one for a test thread that sleeps too long.
    // A period of 16 microseconds would give about 3750.
    EXPECT_GE(late.data, 2u);
    EXPECT_LE(late.data, 60u) << "the period is 16 ms";
    // The report cleared the count: the next wait sees the periods since.
    const Event next = WaitOne();
    EXPECT_GE(next.data, 1u);
    EXPECT_LT(next.data, late.data + 60);
    EXPECT_EQ(sceKernelDeleteTimerEvent(handle, 5), 0);
    EXPECT_EQ(sceKernelDeleteTimerEvent(handle, 5), ErrorEnoent);
}

// 500 microseconds cut to whole milliseconds would be 0, so the period is raised to 1 ms.
TEST_F(Equeue, TimerPeriodBelowOneMillisecondRunsAtOneMillisecond) {
    // Taken before the timer is added, so that the measured time covers every expiry that can be
    // counted.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(sceKernelAddTimerEvent(handle, 6, 500, nullptr), 0);
    std::this_thread::sleep_for(20ms);
    const Event event = WaitOne();
    const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start).count();
    // At most one expiry per millisecond; a period of 0 would re-arm at once, thousands of times.
    EXPECT_GE(event.data, 1u);
    // The extra 1 makes up for duration_cast dropping the fraction: after 20.9 ms the elapsed time
    // reads 20, and 21 expiries are still accepted.
    EXPECT_LE(event.data, static_cast<u64>(elapsed_ms) + 1);
    EXPECT_EQ(sceKernelDeleteTimerEvent(handle, 6), 0);
}

// The two kinds of HR timer live in different lists of the queue. HasSmallTimer looks at the short
// ones, EventExists at the normal events, and each timer must appear in one list and not in the
// other. Both kinds fire once, with data 1, and then disappear.
TEST_F(Equeue, HrTimersBelow1200MicrosecondsArePolledLongerOnesUseTheService) {
    auto queue = GetEqueue(static_cast<int>(handle));
    int marker = 0;
    // 1 ms is 1000 microseconds, below the limit of 1200, and 2 ms is above it.
    const GuestKernelTimespec one_ms{0, 1'000'000}, two_ms{0, 2'000'000};

    ASSERT_EQ(sceKernelAddHRTimerEvent(handle, 1, &one_ms, &marker), 0);
    EXPECT_TRUE(queue->HasSmallTimer());
    EXPECT_FALSE(queue->EventExists(1, Event::HrTimer));
    Event event = WaitOne();
    EXPECT_EQ(event.ident, 1u);
    EXPECT_EQ(event.filter, Event::HrTimer);
    EXPECT_EQ(event.data, 1u);
    EXPECT_EQ(event.udata, &marker);
    EXPECT_FALSE(queue->HasSmallTimer()) << "reported once, then gone";

    ASSERT_EQ(sceKernelAddHRTimerEvent(handle, 2, &two_ms, &marker), 0);
    EXPECT_FALSE(queue->HasSmallTimer());
    EXPECT_TRUE(queue->EventExists(2, Event::HrTimer));
    event = WaitOne();
    EXPECT_EQ(event.ident, 2u);
    EXPECT_EQ(event.data, 1u);
    EXPECT_EQ(event.flags, Event::EV_ONESHOT | Event::EV_CLEAR);
    EXPECT_FALSE(queue->EventExists(2, Event::HrTimer)) << "one-shot events go when reported";
    EXPECT_TRUE(Poll().empty());
}

// Timers 1 and 3, at 1.1 ms, go into the small list; timer 2, at 5 s, goes among the normal
// events. Deletion has to search both, whichever of them is in use.
TEST_F(Equeue, DeletingHrTimersFindsThemInEitherList) {
    auto queue = GetEqueue(static_cast<int>(handle));
    const GuestKernelTimespec short_time{0, 1'100'000}, long_time{5, 0};
    ASSERT_EQ(sceKernelAddHRTimerEvent(handle, 1, &short_time, nullptr), 0);
    ASSERT_EQ(sceKernelAddHRTimerEvent(handle, 2, &long_time, nullptr), 0);
    ASSERT_EQ(sceKernelAddHRTimerEvent(handle, 3, &short_time, nullptr), 0);
    EXPECT_EQ(sceKernelDeleteHRTimerEvent(handle, 2), 0) << "a normal timer while small ones are pending";
    EXPECT_FALSE(queue->EventExists(2, Event::HrTimer));
    // Removing the normal timer leaves the small ones in place.
    EXPECT_TRUE(queue->HasSmallTimer());
    EXPECT_EQ(sceKernelDeleteHRTimerEvent(handle, 2), ErrorEnoent);
    // These may already be due, but no wait has collected them, so they are still there to delete.
    EXPECT_EQ(sceKernelDeleteHRTimerEvent(handle, 1), 0);
    EXPECT_EQ(sceKernelDeleteHRTimerEvent(handle, 3), 0);
    EXPECT_FALSE(queue->HasSmallTimer());
    EXPECT_EQ(sceKernelDeleteHRTimerEvent(handle, 1), ErrorEnoent);
    // Without a time there is nothing to choose a list by, so the call is refused.
    EXPECT_EQ(sceKernelAddHRTimerEvent(handle, 3, nullptr, nullptr), ErrorEinval);
}

// Triggers that no wait has collected merge into one report, and the last one's data wins: 0x111
// is replaced by 0x222. A trigger for an ident that was never added returns false and changes
// nothing.
TEST_F(Equeue, GraphicsCoreTriggersBeforeAWaitGiveOneReportWithTheLastData) {
    auto queue = GetEqueue(static_cast<int>(handle));
    ASSERT_TRUE(queue->AddEvent({.ident = 0x40, .filter = Event::GraphicsCore, .flags = Event::EV_ADD}));
    EXPECT_FALSE(queue->TriggerEvent(0x41, Event::GraphicsCore, reinterpret_cast<void*>(1)));
    EXPECT_TRUE(queue->TriggerEvent(0x40, Event::GraphicsCore, reinterpret_cast<void*>(0x111)));
    EXPECT_TRUE(queue->TriggerEvent(0x40, Event::GraphicsCore, reinterpret_cast<void*>(0x222)));
    const auto reported = Poll();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].data, 0x222u);
    // The event was added with EV_ADD alone, so the queue itself gives this filter EV_CLEAR. That
    // is why the next poll is empty.
    EXPECT_EQ(reported[0].flags, Event::EV_CLEAR);
    EXPECT_TRUE(Poll().empty());
}

// For a matching payload the report keeps the payload's upper 48 bits and puts a trigger count in
// bits 12 to 15. Two triggers with 0x123456789ABC0006 give 0x123456789ABC2000 above the low 12
// bits. The count stops at 15, so 20 triggers give 0xF000 there and do not carry into the payload.
TEST_F(Equeue, VideoOutTriggersStampTheDataAndCountUpToFifteen) {
    auto queue = GetEqueue(static_cast<int>(handle));
    ASSERT_TRUE(queue->AddEvent({.ident = 0x06, .filter = Event::VideoOut, .flags = Event::EV_ADD}));
    ASSERT_TRUE(queue->AddEvent({.ident = 0xFE, .filter = Event::VideoOut, .flags = Event::EV_ADD}));
    struct Case {
        u64 ident;
        u64 payload;
        int triggers;
        u64 counter;  // bits 12-15 after the triggers; ~0 when the data stays 0
    } cases[] = {
        {0x06, 0x1234'5678'9ABC'0006, 1, 0x1000},
        {0x06, 0x1234'5678'9ABC'0006, 2, 0x2000},
        {0x06, 0x1234'5678'9ABC'0006, 20, 0xF000},
        {0x06, 0x1234'5678'9ABC'0007, 1, ~0ull},  // another port's event
        {0x06, 0, 1, ~0ull},
        {0xFE, 0x1234'5678'9ABC'00FE, 1, ~0ull},
    };
    // The cases share one queue and run in order. The second expects a count of 2, not 3, and the
    // later ones expect data 0, so each report must clear both the count and the data left by the
    // case before it.
    for (const Case& c : cases) {
        for (int i = 0; i < c.triggers; ++i) {
            // The trigger succeeds even when the payload does not belong to the event. The event
            // is then still reported, but its data stays 0.
            EXPECT_TRUE(queue->TriggerEvent(c.ident, Event::VideoOut, reinterpret_cast<void*>(c.payload)));
        }
        const auto reported = Poll();
        ASSERT_EQ(reported.size(), 1u) << c.triggers;
        if (c.counter == ~0ull) {
            EXPECT_EQ(reported[0].data, 0u) << std::hex << c.payload;
        } else {
            // The low 12 bits of the report are masked away before comparing, so the test makes no
            // demand on them.
            EXPECT_EQ(reported[0].data & ~u64{0xFFF}, (c.payload & ~u64{0xFFFF}) | c.counter) << c.triggers;
        }
    }
}

// Adding the same ident and filter again succeeds and makes no second event. Only the user data
// pointer changes; the pending trigger and its data, 9, survive.
TEST_F(Equeue, AddingAnExistingEventOnlyUpdatesItsUserData) {
    auto queue = GetEqueue(static_cast<int>(handle));
    int first = 0, second = 0;
    ASSERT_TRUE(queue->AddEvent({.ident = 1, .filter = Event::GraphicsCore, .flags = Event::EV_ADD, .udata = &first}));
    ASSERT_TRUE(queue->TriggerEvent(1, Event::GraphicsCore, reinterpret_cast<void*>(9)));
    ASSERT_TRUE(queue->AddEvent({.ident = 1, .filter = Event::GraphicsCore, .flags = Event::EV_ADD, .udata = &second}));
    const auto reported = Poll();
    ASSERT_EQ(reported.size(), 1u) << "still one event, still triggered";
    EXPECT_EQ(reported[0].udata, &second);
    EXPECT_EQ(reported[0].data, 9u);
}

// Unlike the sceKernel calls, which return their error code, posix_kevent returns -1 and puts the
// error in the calling thread's errno. A filter the queue does not support is logged and skipped,
// and the rest of the list is still applied.
TEST_F(Equeue, KeventErrnosAndUnsupportedFiltersAreSkipped) {
    const int queue = static_cast<int>(handle);
    *__Error() = 0;
    EXPECT_EQ(posix_kevent(queue + 1000, nullptr, 0, nullptr, 0, nullptr), -1);
    // Errno 9 is EBADF.
    EXPECT_EQ(*__Error(), 9);

    int marker = 0;
    const Event add[] = {
        {.ident = 1, .filter = Event::Read, .flags = Event::EV_ADD},
        {.ident = 7, .filter = Event::User, .flags = Event::EV_ADD | Event::EV_CLEAR},
        {.ident = 7, .filter = Event::User, .fflags = Event::NOTE_TRIGGER, .udata = &marker},
    };
    const orvex::test::LogThreshold errors{spdlog::level::err};
    testing::internal::CaptureStderr();
    // Changes are applied in list order, so the third can trigger the event that the second added.
    // The trigger also supplies the user data pointer seen in the report.
    EXPECT_EQ(posix_kevent(queue, add, 3, nullptr, 0, nullptr), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unsupported event filter Read"), std::string::npos) << err;
    Event out[4]{};
    const GuestKernelTimespec zero{0, 0};
    ASSERT_EQ(posix_kevent(queue, nullptr, 0, out, 4, &zero), 1);
    EXPECT_EQ(out[0].ident, 7u);
    EXPECT_EQ(out[0].udata, &marker);
    // The event was added with EV_CLEAR, so one report uses up its trigger. An expired timeout is
    // not an error here: the result is 0 events.
    EXPECT_EQ(posix_kevent(queue, nullptr, 0, out, 4, &zero), 0);

    // A failing change stops the list; the changes before it stay applied.
    struct Case {
        Event change;
        int error;
    } cases[] = {
        {{.ident = 8, .filter = Event::User, .flags = Event::EV_DELETE}, 2},
        {{.ident = 8, .filter = Event::User, .fflags = Event::NOTE_TRIGGER}, 2},
    };
    // Event 9 is added first in each list and must still exist after the second change fails with
    // errno 2, ENOENT. In the second round it is already there, and adding it again does no harm.
    // The output array is valid, so the -1 comes from the failing change alone.
    for (const Case& c : cases) {
        const Event changes[] = {{.ident = 9, .filter = Event::User, .flags = Event::EV_ADD}, c.change};
        *__Error() = 0;
        EXPECT_EQ(posix_kevent(queue, changes, 2, out, 4, &zero), -1);
        EXPECT_EQ(*__Error(), c.error);
        EXPECT_TRUE(GetEqueue(queue)->EventExists(9, Event::User));
    }
    const Event remove[] = {{.ident = 7, .filter = Event::User, .flags = Event::EV_DELETE}};
    EXPECT_EQ(posix_kevent(queue, remove, 1, nullptr, 0, nullptr), 0);
    EXPECT_FALSE(GetEqueue(queue)->EventExists(7, Event::User));
}

// Guest arrays and the period an HR timer change points at are checked before they are read.
TEST_F(Equeue, KeventRefusesNullArraysAndUnreadableTimerPeriods) {
    const int queue = static_cast<int>(handle);
    Event out[2]{};
    const GuestKernelTimespec zero{0, 0};
    const Event user_add[] = {{.ident = 3, .filter = Event::User, .flags = Event::EV_ADD}};
    *__Error() = 0;
    // One change is announced but the list is null, which gives errno 14, EFAULT.
    EXPECT_EQ(posix_kevent(queue, nullptr, 1, out, 2, &zero), -1);
    EXPECT_EQ(*__Error(), 14);
    *__Error() = 0;
    // The change list is good and only the output array is null. Both arrays are checked before
    // the first change is applied, so event 3 must not appear.
    EXPECT_EQ(posix_kevent(queue, user_add, 1, nullptr, 1, &zero), -1);
    EXPECT_EQ(*__Error(), 14);
    EXPECT_FALSE(GetEqueue(queue)->EventExists(3, Event::User)) << "refused before any change";

    // The address is mapped but has no access rights, so reading the period through it directly
    // would raise a signal.
    void* const page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    // For an HR timer added through kevent, the data field holds the address of the period, not
    // the period itself. Null, a very low address and the protected page must each give errno 22,
    // EINVAL, and leave no timer behind.
    for (const u64 period_at : {u64{0}, u64{0x10}, reinterpret_cast<u64>(page)}) {
        const Event timer[] = {{.ident = 4, .filter = Event::HrTimer, .flags = Event::EV_ADD, .data = period_at}};
        *__Error() = 0;
        EXPECT_EQ(posix_kevent(queue, timer, 1, nullptr, 0, nullptr), -1) << period_at;
        EXPECT_EQ(*__Error(), 22) << period_at;
        EXPECT_FALSE(GetEqueue(queue)->EventExists(4, Event::HrTimer));
    }
    munmap(page, 4096);

    // Two seconds and a quarter, as the pair of whole seconds and a binary fraction.
    const u64 period[2] = {2, u64{1} << 62};
    const Event timer[] = {{.ident = 4, .filter = Event::HrTimer, .flags = Event::EV_ADD,
                            .data = reinterpret_cast<u64>(period)}};
    // The second word counts in units of 1/2^64 s, so 2^62 is 0.25 s and the whole period is 2.25
    // s. That is far above the small timer limit, so the timer appears among the normal events. It
    // is still pending when TearDown deletes the queue.
    EXPECT_EQ(posix_kevent(queue, timer, 1, nullptr, 0, nullptr), 0);
    EXPECT_TRUE(GetEqueue(queue)->EventExists(4, Event::HrTimer));
}

// Unmapped or read-only lists and timeouts are answered with EFAULT, as a null list is.
TEST_F(Equeue, KeventAnswersUnreachableListsAndTimeoutsWithEfault) {
    const int queue = static_cast<int>(handle);
    // An unmapped page, a read-only one, and another unmapped one.
    char* const pages = static_cast<char*>(mmap(nullptr, 3 * 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    auto* const unmapped = reinterpret_cast<Event*>(pages);
    auto* const read_only = reinterpret_cast<Event*>(pages + 4096);
    // A change list whose first change is readable and whose second lies in the unmapped page.
    Event* const straddling = reinterpret_cast<Event*>(pages + 2 * 4096) - 1;
    // The middle page is writable only long enough to store one change in its last slot. The slot
    // after it begins in the protected third page.
    ASSERT_EQ(mprotect(pages + 4096, 4096, PROT_READ | PROT_WRITE), 0);
    *straddling = {.ident = 5, .filter = Event::User, .flags = Event::EV_ADD};
    ASSERT_EQ(mprotect(pages + 4096, 4096, PROT_READ), 0);

    // Adds event 6 and triggers it in the same call, so that there is a report to deliver and the
    // output array has to be written.
    const Event trigger[] = {{.ident = 6, .filter = Event::User, .flags = Event::EV_ADD},
                             {.ident = 6, .filter = Event::User, .fflags = Event::NOTE_TRIGGER}};
    Event out[2]{};
    const GuestKernelTimespec zero{0, 0};
    const auto* const unmapped_time = reinterpret_cast<const GuestKernelTimespec*>(pages);
    struct Case {
        const char* what;
        const Event* changes;
        u64 nchanges;
        Event* events;
        const GuestKernelTimespec* timeout;
    } cases[] = {
        {"unmapped change list", unmapped, 1, nullptr, nullptr},
        {"unmapped event list", trigger, 2, unmapped, &zero},
        {"read-only event list", trigger, 2, read_only, &zero},
        {"unmapped timeout", trigger, 2, out, unmapped_time},
    };
    for (const Case& c : cases) {
        *__Error() = 0;
        // The first case passes no output array, so its size must be 0; otherwise the null array
        // would cause the EFAULT instead of the change list.
        EXPECT_EQ(posix_kevent(queue, c.changes, c.nchanges, c.events, c.events ? 2 : 0, c.timeout), -1) << c.what;
        EXPECT_EQ(*__Error(), 14) << c.what;
    }
    // A list running off its mapping applies what it could read before the fault.
    *__Error() = 0;
    EXPECT_EQ(posix_kevent(queue, straddling, 2, nullptr, 0, nullptr), -1);
    EXPECT_EQ(*__Error(), 14);
    EXPECT_TRUE(GetEqueue(queue)->EventExists(5, Event::User));
    // A new anonymous mapping reads as zeros, and the stored change sits at the other end of the
    // page, so the first slot is still 0 unless a report was written there.
    EXPECT_EQ(read_only->ident, 0u) << "nothing written into read-only memory";
    munmap(pages, 3 * 4096);

    // Reachable lists still report.
    EXPECT_EQ(posix_kevent(queue, trigger, 2, out, 2, &zero), 1);
    EXPECT_EQ(out[0].ident, 6u);
}

// Accepted times have seconds of at least 0 and nanoseconds from 0 to 999,999,999. The list covers
// one past the upper end, a value far beyond it, negative parts alone and together, and INT64_MIN,
// which would overflow if it were scaled to a smaller unit.
TEST_F(Equeue, HrTimerTimesOutOfRangeAreRefused) {
    auto queue = GetEqueue(static_cast<int>(handle));
    const GuestKernelTimespec refused[] = {{0, 1'000'000'000}, {1, 999'999'999'999}, {0, -1}, {-1, 0}, {-1, -1},
                                           {INT64_MIN, 0}};
    for (const GuestKernelTimespec& time : refused) {
        EXPECT_EQ(sceKernelAddHRTimerEvent(handle, 1, &time, nullptr), ErrorEinval) << time.tv_sec << " " << time.tv_nsec;
        // A refused timer must be in neither list.
        EXPECT_FALSE(queue->HasSmallTimer());
        EXPECT_FALSE(queue->EventExists(1, Event::HrTimer));
    }
    const GuestKernelTimespec longest_fraction{0, 999'999'999};
    EXPECT_EQ(sceKernelAddHRTimerEvent(handle, 1, &longest_fraction, nullptr), 0);
    EXPECT_TRUE(queue->EventExists(1, Event::HrTimer));
}

// Small timers are collected with the triggered events by every wait: a poll finds a due one, a
// pending one hides no event that is ready, and one added while a thread waits wakes it.
TEST_F(Equeue, SmallTimersAreCollectedWithTheOtherEventsByEveryWait) {
    auto queue = GetEqueue(static_cast<int>(handle));
    const GuestKernelTimespec short_time{0, 1'000'000};
    ASSERT_EQ(sceKernelAddHRTimerEvent(handle, 1, &short_time, nullptr), 0);
    // Polls until the 1 ms timer falls due. The earlier polls find nothing and must time out
    // without removing it.
    WaitUntil([&] {
        const std::vector<Event> polled = Poll();
        return polled.size() == 1 && polled[0].ident == 1u && polled[0].filter == Event::HrTimer;
    });
    EXPECT_FALSE(queue->HasSmallTimer());

    // One nanosecond below 1200 microseconds, so this is the longest time that still makes a small
    // timer.
    const GuestKernelTimespec far_small{0, 1'199'999};
    ASSERT_EQ(sceKernelAddUserEvent(handle, 2), 0);
    ASSERT_EQ(sceKernelTriggerUserEvent(handle, 2, nullptr), 0);
    ASSERT_EQ(sceKernelAddHRTimerEvent(handle, 3, &far_small, nullptr), 0);
    Event events[4]{};
    int count = 0;
    ASSERT_EQ(sceKernelWaitEqueue(handle, events, 4, &count, nullptr), 0);
    // The timer may fall due by the time the wait collects events, so the count can be 1 or 2.
    // Only the place of the user event is fixed.
    ASSERT_GE(count, 1);
    EXPECT_EQ(events[0].ident, 2u) << "the triggered user event comes first";
    EXPECT_EQ(events[0].filter, Event::User);
    ASSERT_EQ(sceKernelDeleteUserEvent(handle, 2), 0);
    // The result is not checked, because the wait above may have reported the timer already.
    sceKernelDeleteHRTimerEvent(handle, 3);

    auto waiter = std::async(std::launch::async, [&] {
        Event event{};
        int reported = 0;
        sceKernelWaitEqueue(handle, &event, 1, &reported, nullptr);
        return event.ident;
    });
    // The timer must be added only after the thread has entered its wait; otherwise the wait would
    // find it on entry and the wake-up would go untested.
    WaitUntil([&] { return queue->WaiterCount() == 1; });
    ASSERT_EQ(sceKernelAddHRTimerEvent(handle, 4, &short_time, nullptr), 0);
    // The destructor of a future from std::async blocks until its thread ends. If the timer did
    // not wake the waiter, a user event has to release it before FAIL leaves the test, or the test
    // would hang.
    if (waiter.wait_for(10s) != std::future_status::ready) {
        sceKernelAddUserEvent(handle, 5);
        sceKernelTriggerUserEvent(handle, 5, nullptr);
        FAIL() << "a small timer added during a wait did not end it";
    }
    EXPECT_EQ(waiter.get(), 4u);
}

// An event cannot be added to a queue that was deleted while a thread still held it: that is the
// add failure behind errno 12 and 0x8002000C.
TEST(EqueueDelete, AQueueHeldPastItsDeletionRefusesNewEvents) {
    s64 handle = 0;
    ASSERT_EQ(sceKernelCreateEqueue(&handle, "held"), 0);
    // Keeps the queue object usable after its handle is gone, as a thread inside a call would.
    const auto held = GetEqueue(static_cast<int>(handle));
    ASSERT_EQ(sceKernelDeleteEqueue(handle), 0);
    EXPECT_TRUE(held->IsClosed());
    // Normal events, service timers and small timers take different ways into the queue, so each
    // is tried on the closed one.
    EXPECT_FALSE(held->AddEvent({.ident = 1, .filter = Event::User, .flags = Event::EV_ADD}));
    EXPECT_FALSE(held->AddEvent({.ident = 1, .filter = Event::Timer, .flags = Event::EV_ADD, .data = 1}));
    EXPECT_FALSE(held->AddSmallTimer({.ident = 1, .filter = Event::HrTimer}));
}

TEST_F(Equeue, KeventTimeoutsAreComputedIn64BitsWithNegativePartsAsZero) {
    const int queue = static_cast<int>(handle);
    ASSERT_EQ(sceKernelAddUserEventEdge(handle, 1), 0);
    Event out{};
    // Negative parts count as 0: a poll.
    const GuestKernelTimespec negative{-1, -5};
    // Runs on another thread so that a call that blocks shows up as a failure after 10 s. The edge
    // event is triggered in that case only, to let the future's destructor finish.
    auto poll = std::async(std::launch::async, [&] { return posix_kevent(queue, nullptr, 0, &out, 1, &negative); });
    if (poll.wait_for(10s) != std::future_status::ready) {
        sceKernelTriggerUserEvent(handle, 1, nullptr);
        FAIL() << "a negative timeout waited";
    }
    EXPECT_EQ(poll.get(), 0);

    // 4294.967296 s is 2^32 microseconds: in 32 bits it would be a poll.
    const GuestKernelTimespec long_wait{4294, 967'296'000};
    auto wait = std::async(std::launch::async, [&] { return posix_kevent(queue, nullptr, 0, &out, 1, &long_wait); });
    // Makes sure the thread is inside its wait before the 50 ms check, so that a slow thread start
    // cannot pass for a long timeout.
    WaitUntil([&] { return GetEqueue(queue)->WaiterCount() == 1; });
    EXPECT_EQ(wait.wait_for(50ms), std::future_status::timeout) << "the long timeout ended early";
    ASSERT_EQ(sceKernelTriggerUserEvent(handle, 1, nullptr), 0);
    EXPECT_EQ(wait.get(), 1);
    EXPECT_EQ(out.ident, 1u);
}

// Each trigger of the edge event must be used up by exactly one of the three waiting threads,
// leaving the others asleep.
TEST_F(Equeue, EveryTriggerWakesOneOfSeveralWaiters) {
    ASSERT_EQ(sceKernelAddUserEventEdge(handle, 1), 0);
    constexpr int waiters = 3;
    std::atomic<int> woken = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < waiters; ++i) {
        threads.emplace_back([&] {
            WaitOne();
            ++woken;
        });
    }
    auto queue = GetEqueue(static_cast<int>(handle));
    for (int i = 0; i < waiters; ++i) {
        // The expected number of waiters falls 3, 2, 1 as the woken count rises 1, 2, 3. Waiting
        // for both keeps a trigger from being raised while the one before it is still uncollected.
        WaitUntil([&] { return queue->WaiterCount() == waiters - i; });
        ASSERT_EQ(sceKernelTriggerUserEvent(handle, 1, nullptr), 0);
        WaitUntil([&] { return woken.load() == i + 1; });
    }
    for (auto& t : threads) {
        t.join();
    }
}

// Deleting a queue must end the waits already running on it, through both interfaces. The user
// event is never triggered, so the deletion is the only thing that can wake the two threads.
TEST(EqueueDelete, WaitersWakeWithNoSuchQueue) {
    StartKernelService();
    s64 handle = 0;
    ASSERT_EQ(sceKernelCreateEqueue(&handle, "doomed"), 0);
    ASSERT_EQ(sceKernelAddUserEvent(handle, 1), 0);
    const auto queue = GetEqueue(static_cast<int>(handle));
    auto kernel_wait = std::async(std::launch::async, [&] {
        Event event{};
        int count = 7;
        const s32 code = sceKernelWaitEqueue(handle, &event, 1, &count, nullptr);
        return std::pair(code, count);
    });
    auto posix_wait = std::async(std::launch::async, [&] {
        Event event{};
        *__Error() = 0;
        const int result = posix_kevent(static_cast<int>(handle), nullptr, 0, &event, 1, nullptr);
        // Errno belongs to the thread that made the call, so it is read here and passed back with
        // the result.
        return std::pair(result, *__Error());
    });
    WaitUntil([&] { return queue->WaiterCount() == 2; });
    ASSERT_EQ(sceKernelDeleteEqueue(handle), 0);
    // The count goes from 7 to 0 although the wait fails, unlike a wait whose handle was unknown
    // from the start.
    EXPECT_EQ(kernel_wait.get(), std::pair(ErrorEbadf, 0));
    EXPECT_EQ(posix_wait.get(), std::pair(-1, 9));
    // Both threads have left the wait. The queue can still be asked because this test holds it
    // past its deletion.
    EXPECT_EQ(queue->WaiterCount(), 0);
}

// The wait starts after the deletion, on the held queue object, and has no timeout. It must return
// 0 events at once, neither blocking nor reporting the timer that was pending.
TEST(EqueueDelete, SmallTimerPollersWakeWithNoSuchQueue) {
    s64 handle = 0;
    ASSERT_EQ(sceKernelCreateEqueue(&handle, "doomed"), 0);
    const GuestKernelTimespec short_time{0, 1'000'000};
    ASSERT_EQ(sceKernelAddHRTimerEvent(handle, 1, &short_time, nullptr), 0);
    const auto queue = GetEqueue(static_cast<int>(handle));
    ASSERT_EQ(sceKernelDeleteEqueue(handle), 0);
    Event event{};
    EXPECT_EQ(queue->WaitForEvents({&event, 1}, std::nullopt), 0) << "the deleted queue's timers are gone";
}

// The host keeps the first 15 bytes of "orvex:kernel_service".
TEST(KernelService, RunsOnAThreadNamedOrvexKernelService) {
    StartKernelService();
    StartKernelService();  // once only
    int named = 0;
    // Looks through the names of all threads of the process until the service thread shows up. The
    // count restarts on each pass, so it describes a single pass, and 1 proves that the second
    // start made no second thread.
    WaitUntil([&] {
        named = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            named += name == "orvex:kernel_se";
        }
        return named != 0;
    });
    EXPECT_EQ(named, 1);
}

// Follows the service through idle, running and idle again. Triggering and collecting a user event
// must not start its loop; a 2 ms timer, long enough to need the service, must, and the loop must
// end once that one-shot timer has fired.
TEST(KernelService, SleepsWithoutTimersWakesForOneAndSleepsAgain) {
    StartKernelService();
    // Timers of earlier cases may still be winding down.
    WaitUntil([] { return !KernelServiceRunning(); });
    s64 handle = 0;
    ASSERT_EQ(sceKernelCreateEqueue(&handle, "service"), 0);
    ASSERT_EQ(sceKernelAddUserEventEdge(handle, 1), 0);
    ASSERT_EQ(sceKernelTriggerUserEvent(handle, 1, nullptr), 0);
    Event event{};
    int count = 0;
    ASSERT_EQ(sceKernelWaitEqueue(handle, &event, 1, &count, nullptr), 0);
    EXPECT_FALSE(KernelServiceRunning()) << "no timer: nothing to run";
    const GuestKernelTimespec two_ms{0, 2'000'000};
    ASSERT_EQ(sceKernelAddHRTimerEvent(handle, 2, &two_ms, nullptr), 0);
    ASSERT_EQ(sceKernelWaitEqueue(handle, &event, 1, &count, nullptr), 0);
    EXPECT_EQ(event.filter, Event::HrTimer);
    EXPECT_EQ(event.ident, 2u);
    WaitUntil([] { return !KernelServiceRunning(); });
    EXPECT_EQ(sceKernelDeleteEqueue(handle), 0);
}

// Stops a 20 ms periodic timer in two ways, by deleting the timer and by deleting its queue. Both
// must cancel it, since a timer that went on re-arming would keep the service running.
TEST(KernelService, DeletingAPeriodicTimerCancelsItAndTheServiceSleeps) {
    StartKernelService();
    for (const bool delete_queue : {false, true}) {
        s64 handle = 0;
        ASSERT_EQ(sceKernelCreateEqueue(&handle, "periodic"), 0);
        ASSERT_EQ(sceKernelAddTimerEvent(handle, 1, 20'000, nullptr), 0);
        Event event{};
        int count = 0;
        ASSERT_EQ(sceKernelWaitEqueue(handle, &event, 1, &count, nullptr), 0);
        // The second report shows that the timer re-armed itself after the first.
        ASSERT_EQ(sceKernelWaitEqueue(handle, &event, 1, &count, nullptr), 0);
        EXPECT_TRUE(KernelServiceRunning()) << "a periodic timer keeps the loop running";
        // The cancellation message is logged at debug level, so that level has to be let through
        // before the deletion.
        const orvex::test::LogThreshold debug_lines{spdlog::level::debug};
        testing::internal::CaptureStderr();
        if (delete_queue) {
            ASSERT_EQ(sceKernelDeleteEqueue(handle), 0);
        } else {
            ASSERT_EQ(sceKernelDeleteTimerEvent(handle, 1), 0);
        }
        // The capture is read only once the loop has stopped, so that lines logged while it winds
        // down are included.
        WaitUntil([] { return !KernelServiceRunning(); });
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("<Debug> equeue.cpp:"), std::string::npos) << err;
        EXPECT_NE(err.find(": Timer cancelled\n"), std::string::npos) << err;
        // In the second round the queue is already deleted, and deleting it again would fail.
        if (!delete_queue) {
            EXPECT_EQ(sceKernelDeleteEqueue(handle), 0);
        }
    }
}

// Threads arm one-shot timers over and over while a periodic timer re-arms on the service thread:
// every armed timer fires, so no request to run the loop was lost.
TEST(KernelService, NoRequestIsLostUnderReArming) {
    StartKernelService();
    s64 periodic = 0;
    ASSERT_EQ(sceKernelCreateEqueue(&periodic, "periodic"), 0);
    constexpr int threads = 4;
    constexpr int rounds = 150;
    std::atomic<int> lost = 0;
    auto arm_and_wait = [&](int index) {
        s64 handle = 0;
        ASSERT_EQ(sceKernelCreateEqueue(&handle, "stress"), 0);
        // The threads use 1.2, 1.3, 1.4 and 1.5 ms. None of these is below 1200 microseconds, so
        // every timer needs the service thread, and the different times keep the threads from
        // running in step.
        const GuestKernelTimespec time{0, 1'200'000 + 100'000 * index};
        for (int round = 0; round < rounds; ++round) {
            // Half the time a periodic timer keeps the service busy, half the time it idles.
            if (index == 0 && round % 25 == 0) {
                // Thread 0 adds the periodic timer in rounds 0, 50 and 100 and deletes it in
                // rounds 25, 75 and 125.
                if (round % 50 == 0) {
                    sceKernelAddTimerEvent(periodic, 1, 1000, nullptr);
                } else {
                    sceKernelDeleteTimerEvent(periodic, 1);
                }
            }
            ASSERT_EQ(sceKernelAddHRTimerEvent(handle, round, &time, nullptr), 0);
            Event event{};
            int count = 0;
            // Two seconds is far longer than any of the timers, so running into it means the timer
            // never fired. The round is then counted as lost instead of hanging the test.
            u32 timeout = 2'000'000;
            if (sceKernelWaitEqueue(handle, &event, 1, &count, &timeout) != 0) {
                ++lost;
                sceKernelDeleteHRTimerEvent(handle, round);
            }
        }
        sceKernelDeleteEqueue(handle);
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back(arm_and_wait, i);
    }
    for (auto& t : workers) {
        t.join();
    }
    EXPECT_EQ(lost.load(), 0);
    sceKernelDeleteEqueue(periodic);
}

TEST(KernelCalls, ForwardToTheRuntimeClocksAndErrno) {
    // The frequency must equal the runtime's own. The process time counter runs at 1 GHz, so it
    // counts nanoseconds.
    EXPECT_EQ(sceKernelGetTscFrequency(), runtime_tsc_frequency());
    EXPECT_EQ(sceKernelGetProcessTimeCounterFrequency(), 1'000'000'000u);
    // Each reading lies between two readings of the runtime's own clock.
    struct Case {
        u64 (*gpu_side)();
        uint64_t (*runtime)();
    } cases[] = {
        {sceKernelReadTsc, runtime_read_tsc},
        {sceKernelGetProcessTimeCounter, runtime_process_time_counter},
        {sceKernelGetProcessTime, runtime_process_time_us},
    };
    // Reading the runtime's clock before and after brackets the call, which tests that both use
    // the same clock without needing equal values.
    for (const Case& c : cases) {
        const u64 before = c.runtime();
        const u64 reading = c.gpu_side();
        EXPECT_LE(before, reading);
        EXPECT_LE(reading, c.runtime());
    }
    EXPECT_EQ(sceKernelIsNeoMode(), 0);
    EXPECT_EQ(sceKernelUsleep(0), 0);
    EXPECT_EQ(sceKernelUsleep(100), 0);
    // Compares addresses, not values: on one thread both sides must use the same errno variable,
    // so that an error set by one is seen by the other.
    EXPECT_EQ(__Error(), runtime_errno());
    EXPECT_NE(std::async(std::launch::async, [] { return __Error(); }).get(), runtime_errno()) << "errno is per thread";
}

// The reported version follows g_sdk_version, and a null output pointer is refused with
// ErrorEinval.
TEST(KernelCalls, CompiledSdkVersionIsTheOneTheGpuSideWasStartedWith) {
    g_sdk_version = 0x0505'0031;
    s32 version = 0;
    EXPECT_EQ(sceKernelGetCompiledSdkVersion(&version), 0);
    EXPECT_EQ(version, 0x0505'0031);
    EXPECT_EQ(sceKernelGetCompiledSdkVersion(nullptr), ErrorEinval);
}

TEST(KernelCalls, EventFunctionsAreListedInRegistrationOrder) {
    const char* const expected[] = {"nh2IFMgKTv8", "RW-GEfpnsqg", "D0OdFMjp46I", "jpFjmgAC5AE", "fzyMKs9kim0",
                                    "vz+pg2zdopI", "4R6-OvI2cEA", "WDszmSbWuDk", "R74tt43xP6k", "J+LF6LwObXU",
                                    "57ZK+ODEXWY", "YWQFUyXIVdU", "F6e0kwo4cnk", "LJDwdSNTnDg", "mJ7aghmgvfc",
                                    "23CPPI1tyBY", "kwGyyjohI50"};
    const auto exports = EventQueueExports();
    // Stops the test on a different length, so that the loop below stays inside both lists.
    ASSERT_EQ(exports.size(), std::size(expected));
    for (size_t i = 0; i < exports.size(); ++i) {
        EXPECT_STREQ(exports[i].nid, expected[i]) << i;
        // The first two entries belong to libScePosix and the other fifteen to libkernel, while
        // all of them share the module libkernel.
        EXPECT_STREQ(exports[i].library, i < 2 ? "libScePosix" : "libkernel") << i;
        EXPECT_STREQ(exports[i].module, "libkernel") << i;
    }
    // Checks the function pointers of the first sceKernel entry and of the last entry, so a shift
    // between names and functions would show at either end.
    EXPECT_EQ(exports[2].function, reinterpret_cast<const void*>(&sceKernelCreateEqueue));
    EXPECT_EQ(exports[16].function, reinterpret_cast<const void*>(&sceKernelGetEventData));
}

TEST(EqueueCalls, UserDataOfANullRecordIsAnAssertionStop) {
    // The assertion ends the process, so the call is made in a child program and judged by its
    // exit code and output.
    const auto r = orvex::test::RunChild(ORVEX_KERNEL_LIBRARY_PROBE, {"user-data-of-null"});
    EXPECT_EQ(r.exit_code, 23) << r.out << r.err;
    EXPECT_NE(r.err.find("GPU [Debug] <Critical> equeue.cpp:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Assertion Failed!"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("STOP: GPU library assertion failed (see GPU log above)"), std::string::npos) << r.err;
    // The text must be absent: the child has to stop inside the call and not carry on after it.
    EXPECT_EQ(r.out.find("returned"), std::string::npos);
}

} // namespace
