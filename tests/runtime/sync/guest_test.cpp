// A producer and consumer on two guest threads through the real loader and import binding.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace {

// Runs two prebuilt guest programs under --cpu-only and checks their exit codes and the counts in
// the exit report. The first hands values from a producer to a consumer and returns a checksum,
// which the test computes again for itself. The second has eight threads repeat each operation a
// million times, so that a count lost between threads would show up in a total.
TEST(SyncGuests, ProducerConsumerOverAGuestMutexAndConditionVariables) {
    int checksum = 0;
    for (int value = 1; value <= 200; ++value) {
        // The result depends on the order of the values as well as on their sum: 1, 2, 3 give 1,
        // then 33, then 1026 % 199 = 31. The remainder stays below 199 and so fits in an exit
        // code, which holds only 0 to 255.
        checksum = (checksum * 31 + value) % 199;
    }
    const std::string boot = std::string(ORVEX_GUEST_DIR) + "/sync_producer_consumer.bin";
    const auto r = orvex::test::RunChild(orvex::test::OrvexBinary(), {boot, "--cpu-only"}, {.timeout_seconds = 60});
    EXPECT_EQ(r.exit_code, checksum) << r.out << r.err;
    // Each of the 400 locks is counted once, whatever the waits were; the mutex was created lazily.
    EXPECT_NE(r.out.find("Runtime: mutexes created=1, locks=400, unlocks=400\n"), std::string::npos) << r.out;
    // How often a thread has to wait depends on scheduling, so that number is left open while the
    // wakeups must be exactly 400.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("Runtime: condition variables created=2, waits=[0-9]+, "
                                                    "wakeups=400\n")))
        << r.out;
    EXPECT_NE(r.out.find("Runtime: semaphores created=1, deleted=1, acquired=1, signals=1, timeouts=0\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Runtime: rwlocks created=1, reads=1, writes=0, unlocks=1\n"), std::string::npos) << r.out;
}

// Eight threads counting at once on objects of their own: no count of the report may be lost.
TEST(SyncGuests, ExitReportCountsAreExactUnderConcurrency) {
    const std::string boot = std::string(ORVEX_GUEST_DIR) + "/sync_exact_counts.bin";
    const auto r = orvex::test::RunChild(orvex::test::OrvexBinary(), {boot, "--cpu-only"}, {.timeout_seconds = 120});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The timed operations are rounds / 1024 rounded up: 1000000 / 1024 is about 976.6, so 977 for
    // each thread and 7816 for all eight.
    const long long threads = 8, rounds = 1000000, timed = (rounds + 1023) / 1024;
    const auto line = [](const std::string& text) { return text + "\n"; };
    const std::string expected[] = {
        line("Runtime: guest threads created=8, exited=8, joined=8"),
        line("Runtime: mutexes created=8, locks=" + std::to_string(threads * rounds) +
             ", unlocks=" + std::to_string(threads * rounds)),
        line("Runtime: condition variables created=8, waits=" + std::to_string(threads * timed) +
             ", wakeups=" + std::to_string(threads * rounds)),
        line("Runtime: rwlocks created=8, reads=" + std::to_string(threads * rounds / 2) +
             ", writes=" + std::to_string(threads * rounds / 2) + ", unlocks=" + std::to_string(threads * rounds)),
        line("Runtime: semaphores created=8, deleted=8, acquired=" + std::to_string(threads * rounds) +
             ", signals=" + std::to_string(threads * rounds) + ", timeouts=" + std::to_string(threads * timed)),
        line("Runtime: memory operations=" + std::to_string(threads * rounds)),
    };
    // Each line is searched for on its own, so their order in the report is not checked here.
    for (const std::string& text : expected) {
        EXPECT_NE(r.out.find(text), std::string::npos) << "missing: " << text << r.out;
    }
}

} // namespace
