// The ordered handler list behind every access violation the runtime core offers the GPU side.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/signals.h"

namespace {

using Core::SignalDispatch;

// What the handlers saw on this thread, in call order.
thread_local std::vector<int> calls;

// Handlers are passed as plain function pointers and can't carry state, so the id and the answer
// are template arguments and the trace goes to the thread's own list.
template <int Id, bool Claims>
bool Handler(void*, void*) {
    calls.push_back(Id);
    return Claims;
}

std::vector<int> Dispatch(const SignalDispatch& dispatch, bool* claimed = nullptr) {
    calls.clear();
    const bool result = dispatch.DispatchAccessViolation(nullptr, nullptr);
    if (claimed) {
        *claimed = result;
    }
    return calls;
}

TEST(SignalDispatch, HandlersRunInAscendingPriorityUntilOneClaims) {
    SignalDispatch dispatch;
    // Starts as the opposite of the expected answer, so a result that was never written would
    // show.
    bool claimed = true;
    EXPECT_EQ(Dispatch(dispatch, &claimed), std::vector<int>{});
    EXPECT_FALSE(claimed) << "no handlers";

    // Added out of order, so the ascending walk can't come from insertion order.
    dispatch.AddAccessViolationHandler(5, Handler<5, false>);
    dispatch.AddAccessViolationHandler(1, Handler<1, false>);
    dispatch.AddAccessViolationHandler(3, Handler<3, false>);
    EXPECT_EQ(Dispatch(dispatch, &claimed), (std::vector<int>{1, 3, 5}));
    EXPECT_FALSE(claimed);

    // The claim at priority 2 ends the walk before 3 and 5.
    dispatch.AddAccessViolationHandler(2, Handler<2, true>);
    EXPECT_EQ(Dispatch(dispatch, &claimed), (std::vector<int>{1, 2}));
    EXPECT_TRUE(claimed);
}

TEST(SignalDispatch, APriorityAlreadyTakenKeepsItsFirstHandler) {
    SignalDispatch dispatch;
    dispatch.AddAccessViolationHandler(0, Handler<10, false>);
    // Had this handler replaced the first or joined it, its claim would have ended the walk before
    // 12.
    dispatch.AddAccessViolationHandler(0, Handler<11, true>);
    dispatch.AddAccessViolationHandler(1, Handler<12, false>);
    bool claimed = true;
    EXPECT_EQ(Dispatch(dispatch, &claimed), (std::vector<int>{10, 12}));
    EXPECT_FALSE(claimed);
}

// Never claims, so each walk runs to the end of the list.
template <int Id>
bool Ordered(void*, void*) {
    calls.push_back(Id);
    return false;
}

template <int... Ids>
void AddAll(SignalDispatch& dispatch, std::integer_sequence<int, Ids...>) {
    // Highest first, so every addition lands in front of the list.
    constexpr int count = sizeof...(Ids);
    // Template arguments must be compile-time constants, so the pack is expanded into an array
    // that the loop can index.
    const SignalDispatch::AccessViolationHandler handlers[] = {Ordered<Ids>...};
    for (int i = count - 1; i >= 0; --i) {
        dispatch.AddAccessViolationHandler(static_cast<u32>(i), handlers[i]);
    }
}

TEST(SignalDispatch, AdditionsWhileOtherThreadsDispatch) {
    SignalDispatch dispatch;
    std::atomic<bool> done{false};
    std::atomic<int> bad_walks{0};
    std::vector<std::thread> walkers;
    for (int t = 0; t < 4; ++t) {
        walkers.emplace_back([&] {
            while (!done.load()) {
                calls.clear();
                dispatch.DispatchAccessViolation(nullptr, nullptr);
                // A walk sees one published list whole: ascending, and ending with the highest
                // priority added so far.
                for (size_t i = 1; i < calls.size(); ++i) {
                    // Additions run from 63 down to 0, so a whole list is an unbroken run such as
                    // 61, 62, 63; a gap means a torn walk.
                    if (calls[i] != calls[i - 1] + 1) {
                        ++bad_walks;
                    }
                }
                // An empty walk is valid, as it may come before the first addition.
                if (!calls.empty() && calls.back() != 63) {
                    ++bad_walks;
                }
            }
        });
    }
    AddAll(dispatch, std::make_integer_sequence<int, 64>{});
    done = true;
    for (std::thread& walker : walkers) {
        walker.join();
    }
    EXPECT_EQ(bad_walks.load(), 0);
    calls.clear();
    dispatch.DispatchAccessViolation(nullptr, nullptr);
    // Once the additions are over, a walk must reach all 64 handlers, so none was lost.
    EXPECT_EQ(calls.size(), 64u);
}

} // namespace
