/*
 * Feeds hand-built command buffers to DcbStats and compares the text it prints with the expected
 * rates, shares and histogram. The tests drive time through a variable that the injected clock
 * reads, so a print happens at a known call to Gather. Standard output is captured around the
 * calls, which also shows when nothing was printed. The second argument of Gather separates
 * submitted buffers (0) from indirect ones (1 and up).
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/pm4_stream.h"
#include "video_core/amdgpu/dcb_stats.h"

namespace {

using namespace AmdGpu;
using orvex::test::Pm4Stream;
using Op = PM4ItOpcode;

// Shared by the tests in this file, so each one sets it back to 0 before it makes its DcbStats.
double now = 0;
double FakeClock() {
    return now;
}

std::string Line(const char* set, const char* rates, const char* shares, const char* hist) {
    return std::string("DCB stats ") + set + ": " + rates + "; draw buffers: " + shares +
           " reg writes before first draw; draws/buffer hist " + hist + "\n";
}

TEST(DcbStats, CountsBothSetsAndPrintsEveryFiveSecondsFromATopLevelBuffer) {
    now = 0;
    DcbStats stats(FakeClock);
    // 36 words: state before the first draw counts, the context write after it does not.
    Pm4Stream a;
    a.Packet(Op::ClearState, {0});
    a.SetRegs(Op::SetContextReg, 0x10, {1, 2, 3});
    a.SetRegs(Op::SetShReg, 0x10, {1, 2});
    a.Packet(Op::DrawIndex2, {3, 0, 0, 3, 0});
    a.SetRegs(Op::SetContextReg, 0x10, {1, 2, 3, 4, 5});
    a.Packet(Op::DrawIndexAuto, {3, 2});
    a.Packet(Op::DispatchDirect, {1, 1, 1, 1});
    a.Packet(Op::IndirectBuffer, {0, 0, 0});
    ASSERT_EQ(a.Size(), 36u);
    Pm4Stream b;
    for (int i = 0; i < 12; ++i) {
        b.Packet(Op::DrawIndexAuto, {3, 2});
    }
    Pm4Stream c;
    c.Filler().Hint(1, 1);

    testing::internal::CaptureStdout();
    // Ten buffers of 2 draws and 1 dispatch over 5 seconds give the 4 draws/s and 2 dispatches/s
    // expected below, and ten entries in the 1-9 bucket.
    for (int i = 0; i < 10; ++i) {
        stats.Gather(a.Span(), 0);
    }
    now = 5;
    for (int i = 0; i < 5; ++i) {
        stats.Gather(b.Span(), i + 1); // indirect buffers never print
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    // This buffer triggers the print and is counted in it: 11 buffers in 5 seconds show as 2, and
    // it is the one entry in bucket 0. It has no draws, so the ClearState share stays at 100%.
    stats.Gather(c.Span(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              Line("submitted",
                   "2 buffers/s (2 with draws), 4 draws/s, 2 dispatches/s, max 2 draws in one "
                   "buffer, 2 IBs/s, "
                   "0 kdw/s",
                   "100% start with ClearState, 3 ctx + 2 sh",
                   "0:1 1-9:10 10-99:0 100-499:0 500-1999:0 2000+:0") +
                  Line("indirect",
                       "1 buffers/s (1 with draws), 12 draws/s, 0 dispatches/s, max 12 draws in "
                       "one buffer, 0 "
                       "IBs/s, 0 kdw/s",
                       "0% start with ClearState, 0 ctx + 0 sh",
                       "0:0 1-9:0 10-99:5 100-499:0 500-1999:0 2000+:0"));

    // The counters started over at the print.
    testing::internal::CaptureStdout();
    // One second after the last print nothing is due. At 10.5 the gap is 5.5 seconds, so both
    // buffers appear in a single print.
    now = 6;
    stats.Gather(c.Span(), 0);
    now = 10.5;
    stats.Gather(c.Span(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              Line("submitted",
                   "0 buffers/s (0 with draws), 0 draws/s, 0 dispatches/s, max 0 draws in one "
                   "buffer, 0 IBs/s, "
                   "0 kdw/s",
                   "0% start with ClearState, 0 ctx + 0 sh",
                   "0:2 1-9:0 10-99:0 100-499:0 500-1999:0 2000+:0") +
                  Line("indirect",
                       "0 buffers/s (0 with draws), 0 draws/s, 0 dispatches/s, max 0 draws in one "
                       "buffer, 0 "
                       "IBs/s, 0 kdw/s",
                       "0% start with ClearState, 0 ctx + 0 sh",
                       "0:0 1-9:0 10-99:0 100-499:0 500-1999:0 2000+:0"));
}

TEST(DcbStats, TheScanEndsAtATypeZeroHeaderAndBucketsByDrawCount) {
    now = 0;
    DcbStats stats(FakeClock);
    Pm4Stream stopped;
    // One draw before the type-0 header; the nine behind it would move the buffer to 10-99.
    stopped.Packet(Op::DrawIndexAuto, {3, 2}).Raw(0x0000A000);
    for (int i = 0; i < 9; ++i) {
        stopped.Packet(Op::DrawIndexAuto, {3, 2});
    }
    stats.Gather(stopped.Span(), 0);
    // The counts sit on both edges of the buckets. With the stopped buffer's single draw, 1-9
    // holds two entries, and 2000 is alone in the last.
    for (const u32 draws : {9u, 10u, 99u, 100u, 499u, 500u, 1999u, 2000u}) {
        Pm4Stream many;
        for (u32 i = 0; i < draws; ++i) {
            many.Packet(Op::DrawIndexAuto, {3, 2});
        }
        stats.Gather(many.Span(), 0);
    }
    now = 5;
    testing::internal::CaptureStdout();
    // Even an empty top-level buffer triggers the print, and it is the one entry in bucket 0.
    stats.Gather({}, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("max 2000 draws in one buffer"), std::string::npos) << out;
    EXPECT_NE(out.find("hist 0:1 1-9:2 10-99:2 100-499:2 500-1999:2 2000+:1\n"), std::string::npos)
        << out;
}

} // namespace
