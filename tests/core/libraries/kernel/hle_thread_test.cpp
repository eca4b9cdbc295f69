// Library threads: attached to the runtime as guest threads, stopped by request, joined safely.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "core/libraries/kernel/thread.h"
#include "runtime/thread.h"
#include "tests/core/libraries/kernel/kernel_test_support.h"
#include "tests/support/log_threshold.h"

using Libraries::Kernel::Thread;
using Libraries::Kernel::Test::WaitUntil;

namespace {

// Runs until asked to stop.
void UntilStopped(std::stop_token stop) {
    // Stopping is cooperative: the function returns because it looks at the token, so a wrapper
    // that joined without requesting a stop would wait forever.
    while (!stop.stop_requested()) {
        std::this_thread::yield();
    }
}

TEST(HleThread, IsListedAsGuestThreadOrvexHleBeforeItsFunctionRuns) {
    std::string name;
    bool listed = false;
    {
        // The inner scope ends the wrapper, which joins the thread, so `listed` and `name` are
        // complete when they are read below.
        Thread thread;
        thread.Run([&](std::stop_token) {
            guest_thread* self = runtime_thread_current();
            listed = runtime_thread_find(self) == self;
            name = self->name;
        });
    }
    EXPECT_TRUE(listed);
    EXPECT_EQ(name, "orvex:hle");
}

TEST(HleThread, JoinFromTheThreadItselfDetachesAndTheFunctionGoesOn) {
    Thread thread;
    std::atomic<bool> continued = false;
    // The lowest threshold lets every log line through to the capture, so a failed join could not
    // go unnoticed.
    const orvex::test::LogThreshold every_line{spdlog::level::trace};
    testing::internal::CaptureStderr();
    thread.Run([&](std::stop_token) {
        thread.Join();
        continued = true;
    });
    // The thread detached itself and can't be joined, so its done flag is the sign that it
    // finished. It must be awaited before the locals it refers to go away.
    WaitUntil([&] { return thread.Done(); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("join failed"), std::string::npos) << err;
    EXPECT_TRUE(continued);
    EXPECT_FALSE(thread.Joinable());
    thread.Join();  // nothing left to join
}

TEST(HleThread, DestroyingAWrapperStopsAndJoinsItsThread) {
    std::atomic<bool> returned = false;
    {
        Thread thread;
        thread.Run([&](std::stop_token stop) {
            // `returned` is set after the stop request arrives, so seeing it true after the scope
            // proves both the stop and the join.
            UntilStopped(stop);
            returned = true;
        });
        EXPECT_TRUE(thread.Joinable());
    }
    EXPECT_TRUE(returned);
}

TEST(HleThread, AWrapperThatNeverRanDoesNothing) {
    Thread thread;
    EXPECT_FALSE(thread.Joinable());
    EXPECT_FALSE(thread.Done());
    thread.Join();
}

TEST(HleThread, RunTwiceStopsAndJoinsTheFirstThreadBeforeTheSecondTakesOver) {
    Thread thread;
    std::atomic<bool> first_returned = false;
    std::atomic<bool> release_second = false;
    thread.Run([&](std::stop_token stop) {
        UntilStopped(stop);
        first_returned = true;
    });
    // This call returns once the first function has ended, which takes a stop request as well as a
    // join.
    thread.Run([&](std::stop_token) {
        // The second function ignores its token and runs until it is let go, so Done() can be
        // checked while it is certainly still running.
        while (!release_second) {
            std::this_thread::yield();
        }
    });
    EXPECT_TRUE(first_returned) << "the first thread was joined";
    EXPECT_FALSE(thread.Done()) << "the done flag is the second thread's";
    // The release must come before the join, which would otherwise wait forever.
    release_second = true;
    thread.Join();
    EXPECT_TRUE(thread.Done());
}

} // namespace
