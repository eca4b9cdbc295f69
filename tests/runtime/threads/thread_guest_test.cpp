// Guest programs through the real loader: threads created, joined with results, detached and ended
// early, TLS read through the thread pointer, the main thread's refused exit, a shared static guard,
// and the demo game's second thread.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace {

using orvex::test::ChildResult;
using orvex::test::RunChild;

// Starts the loader as a child process on <guest directory>/<name>.bin, without graphics
// (--cpu-only) and with 60 seconds to finish. "threads_guard" thus boots .../threads_guard.bin.
// Nothing is checked here: each caller judges the exit code and the two output streams.
ChildResult RunGuest(const std::string& name) {
    const std::string boot = std::string(ORVEX_GUEST_DIR) + "/" + name + ".bin";
    return RunChild(orvex::test::OrvexBinary(), {boot, "--cpu-only"}, {.timeout_seconds = 60});
}

TEST(ThreadGuests, CreateJoinDetachExitAndTlsThroughTheThreadPointer) {
    const ChildResult r = RunGuest("threads_lifecycle");
    EXPECT_EQ(r.exit_code, 109) << r.out << r.err;
    // Each line is searched for separately, so the test does not depend on the order in which the
    // creations are printed.
    for (const char* line : {
             "Guest TCB loads redirected to the TEB TLS slot: 1\n",
             "Runtime: guest thread 'small' created (stack=65536, prio=700)\n",
             "Runtime: guest thread 'worker' created (stack=1048576, prio=700)\n",
             "Runtime: guest thread 'posix' created (stack=1048576, prio=700)\n",
             "Runtime: guest thread 'detached' created (stack=65536, prio=700)\n",
         }) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin:\n" << r.out;
    }
    // Four of the five threads are joined, which makes sure they have ended. Nobody waits for the
    // detached one, so it may or may not be counted as exited when the totals are printed: 4 and 5
    // are both right.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("Runtime: guest threads created=5, exited=[45], joined=4\n")))
        << r.out;
}

TEST(ThreadGuests, MainThreadCannotExitThroughTheThreadCall) {
    const ChildResult r = RunGuest("threads_main_exit");
    EXPECT_EQ(r.exit_code, 21) << r.out << r.err;
    // Compares the whole of stderr, so any extra diagnostic also fails the test.
    EXPECT_EQ(r.err, "STOP: pthread_exit on host-owned/main thread\n");
}

TEST(ThreadGuests, TwoThreadsOnOneStaticGuardGetOneAndZero) {
    const ChildResult r = RunGuest("threads_guard");
    EXPECT_EQ(r.exit_code, 10) << r.out << r.err;
    // Both threads reach the same guard, but one acquisition and one release are counted: the
    // second thread must find the initialisation done and not run it again.
    EXPECT_NE(r.out.find("Runtime: static guards acquired=1, released=1\n"), std::string::npos) << r.out;
}

TEST(ThreadGuests, DemoStartsASecondThreadAndJoinsIt) {
    const orvex::test::TempDir user;
    // Its app0 tree without frames.txt: the demo ends after its CPU part.
    const orvex::test::TempDir app;
    // message.txt is copied into a fresh folder instead of passing the demo's own tree, because
    // that is how frames.txt is kept away from the guest.
    app.Write("message.txt", orvex::test::ReadFile(std::string(ORVEX_DEMO_APP0) + "/message.txt"));
    const ChildResult r = RunChild(orvex::test::OrvexBinary(),
                                   {std::string(ORVEX_GUEST_DIR) + "/demo.bin", "--cpu-only", "--app0", app.path(),
                                    "--user", user.path()},
                                   {.timeout_seconds = 60});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Runtime: guest threads created=1, exited=1, joined=1\n"), std::string::npos) << r.out;
}

} // namespace
