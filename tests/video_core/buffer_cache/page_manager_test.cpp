// The page manager's counts and the host protection calls they cause, over recorded protection:
// merged runs, stacked watches of two users, counts past 255, refused protection, and its stops.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/memory.h"
#include "tests/support/gpu_stop.h"
#include "tests/video_core/buffer_cache/recording_protect.h"

namespace tracking_test {
namespace {

using VideoCore::PageManager;
using VideoCore::RegionBits;

// Each test drives a PageManager with page numbers counted from BASE, then compares the Protect
// calls that the recording host collected with an expected list, and reads the counts through
// State. Take empties the call list, so a comparison covers just the calls since the previous
// Take, and setup calls must be taken first if they are not part of the result. Refuse makes a
// chosen later call return false. The warning tests run their body in a forked child, because they
// check what the process writes to stderr.
constexpr MemoryPermission None = MemoryPermission::None;
constexpr MemoryPermission Read = MemoryPermission::Read;
constexpr MemoryPermission ReadWrite = MemoryPermission::ReadWrite;

class PageWatchers : public ::testing::Test, protected RecordingPages {
protected:
    // The two flags choose the change: track adds or removes a watch, and is_read selects the
    // read_protects count instead of write_watches. Pages become bytes here, so Change(1, 2)
    // passes BASE + 0x1000 and a size of 0x2000.
    template <bool track, bool is_read>
    bool Change(uint64_t first, uint64_t count) {
        return pages->UpdatePageWatchers<track, is_read>(BASE + first * PAGE, count * PAGE);
    }
    // Each run is half-open, so {5, 8} sets bits 5, 6 and 7. Bit 0 stands for the page at BASE,
    // which is 4 MiB aligned.
    template <bool track, bool is_read>
    bool ChangeMask(std::initializer_list<std::pair<uint64_t, uint64_t>> runs) {
        RegionBits mask;
        for (auto [begin, end] : runs) {
            mask.SetRange(begin, end);
        }
        return pages->UpdatePageWatchersForRegion<track, is_read>(BASE, mask);
    }
};

TEST_F(PageWatchers, AWatchOnWatchedPagesChangesCountsButNotProtection) {
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // in the template arguments.
    EXPECT_TRUE((Change<true, false>(0, 4)));
    EXPECT_EQ(host->Take(), (std::vector{Pages(0, 4, Read)}));
    // Pages 1 and 2 go from one write watch to two. They need read-only protection both before and
    // after, so no host call is due.
    EXPECT_TRUE((Change<true, false>(1, 2)));
    EXPECT_EQ(host->Take(), std::vector<ProtectCall>{});
    EXPECT_EQ(State(1).write_watches, 2);
    EXPECT_EQ(State(3).write_watches, 1);
}

// A page's protection follows from both counts: any read protection gives None, write watches
// alone give Read, and neither gives ReadWrite. The four steps pass through each of these in turn.
TEST_F(PageWatchers, AReadProtectionOverAWriteWatchFallsBackToReadOnly) {
    Change<true, false>(0, 2);
    Change<true, true>(0, 2);
    Change<false, true>(0, 2);
    Change<false, false>(0, 2);
    EXPECT_EQ(host->Take(), (std::vector{Pages(0, 2, Read), Pages(0, 2, None), Pages(0, 2, Read),
                                         Pages(0, 2, ReadWrite)}));
}

TEST_F(PageWatchers, RemovingTheLastWatchesSkipsAPageThatKeepsOne) {
    Change<true, false>(0, 4);
    Change<true, false>(2, 1);
    host->Take();
    // Pages 0, 1 and 3 drop from 1 to 0 and are opened, while page 2 drops from 2 to 1 and must
    // stay read-only. That page cuts the opening into two calls.
    Change<false, false>(0, 4);
    EXPECT_EQ(host->Take(), (std::vector{Pages(0, 2, ReadWrite), Pages(3, 1, ReadWrite)}));
    EXPECT_EQ(State(2).write_watches, 1);
}

TEST_F(PageWatchers, PagesAlreadyInTheNewStateJoinTheRunBetweenChangedOnes) {
    Change<true, false>(2, 8);
    host->Take();
    // Pages 2 to 9 are read-only already, the state that pages 0, 1, 10 and 11 are moving to. One
    // call can therefore cover all twelve pages without changing the eight in between.
    ChangeMask<true, false>({{0, 2}, {10, 12}});
    EXPECT_EQ(host->Take(), (std::vector{Pages(0, 12, Read)}));
    EXPECT_EQ(State(5).write_watches, 1) << "pages outside the mask keep their counts";
    EXPECT_EQ(State(11).write_watches, 1);

    // A page in between with another protection splits the run.
    Change<true, true>(5, 1);
    host->Take();
    ChangeMask<false, false>({{0, 2}, {10, 12}});
    // Pages 2 to 9 still hold watches and must not become writable, so the opening cannot run
    // across them as the watch did.
    EXPECT_EQ(host->Take(), (std::vector{Pages(0, 2, ReadWrite), Pages(10, 2, ReadWrite)}));
}

TEST_F(PageWatchers, AMaskOfOneRunTakesTheRangePath) {
    ChangeMask<true, false>({{5, 8}});
    EXPECT_EQ(host->Take(), (std::vector{Pages(5, 3, Read)}));
    EXPECT_TRUE((ChangeMask<true, false>({})));
    EXPECT_EQ(host->Take(), std::vector<ProtectCall>{}) << "an empty mask changes nothing";
}

TEST_F(PageWatchers, EmptyAndUnalignedRanges) {
    EXPECT_TRUE((pages->UpdatePageWatchers<true, false>(BASE + PAGE, 0)));
    EXPECT_EQ(host->Take(), std::vector<ProtectCall>{});
    EXPECT_EQ(State(1).write_watches, 0);
    // Size 0 behaves differently here because the start rounds down and the end rounds up: offset
    // 100 into page 1 gives the range from page 1 to page 2. At an aligned address both ends round
    // to the same page and nothing is left.
    pages->UpdatePageWatchers<true, false>(BASE + PAGE + 100, 0);
    EXPECT_EQ(host->Take(), (std::vector{Pages(1, 1, Read)})) << "the page holding the address";
    // The range starts at the last byte of page 2 and ends after the first byte of page 3.
    pages->UpdatePageWatchers<true, false>(BASE + 3 * PAGE - 1, 2);
    EXPECT_EQ(host->Take(), (std::vector{Pages(2, 2, Read)})) << "two bytes across two pages";
}

TEST_F(PageWatchers, RangesAcrossLockStretches) {
    const uint64_t stretch = PageManager::PAGES_PER_LOCK;
    // The range takes the last page of one lock stretch and the first two of the next. A single
    // expected call shows that the boundary does not split a run.
    Change<true, false>(stretch - 1, 3);
    EXPECT_EQ(host->Take(), (std::vector{Pages(stretch - 1, 3, Read)}));
    Change<false, false>(stretch - 1, 3);
    EXPECT_EQ(host->Take(), (std::vector{Pages(stretch - 1, 3, ReadWrite)}));
}

// The loops go past 255, so a count kept in 8 bits would wrap and open a page that is still
// watched. Just the first addition and the last removal on each page may reach the host.
TEST_F(PageWatchers, ThreeHundredWatchesAndRemovalsOnOnePage) {
    for (int i = 0; i < 300; ++i) {
        Change<true, false>(7, 1);
        Change<true, true>(8, 1);
    }
    EXPECT_EQ(State(7).write_watches, 300);
    EXPECT_EQ(State(8).read_protects, 300);
    EXPECT_EQ(host->Take(), (std::vector{Pages(7, 1, Read), Pages(8, 1, None)}));
    for (int i = 0; i < 299; ++i) {
        Change<false, false>(7, 1);
        Change<false, true>(8, 1);
    }
    EXPECT_EQ(host->Take(), std::vector<ProtectCall>{}) << "one watch is left on each";
    Change<false, false>(7, 1);
    Change<false, true>(8, 1);
    EXPECT_EQ(host->Take(), (std::vector{Pages(7, 1, ReadWrite), Pages(8, 1, ReadWrite)}));
    EXPECT_EQ(State(7).write_watches, 0);
}

TEST_F(PageWatchers, ARefusedWatchLeavesCountsAndProtectionAsBefore) {
    // Refuse(0) refuses the very next call and, by its default count of 1, no other. The call that
    // restores the pages therefore succeeds.
    host->Refuse(0);
    EXPECT_FALSE((Change<true, false>(0, 4)));
    EXPECT_EQ(host->Take(), (std::vector{Pages(0, 4, Read), Pages(0, 4, ReadWrite)}))
        << "the refused call, then the pages it may have changed in part are opened again";
    EXPECT_EQ(State(0).write_watches, 0);
    EXPECT_EQ(State(3).write_watches, 0);

    EXPECT_TRUE((Change<true, false>(0, 4))) << "the next attempt is made afresh";
    EXPECT_EQ(host->Take(), (std::vector{Pages(0, 4, Read)}));
}

TEST_F(PageWatchers, ARefusalAfterAnAppliedRunRestoresEveryPageOfTheCall) {
    // Page 2 is read-protected by another user: the watch splits into runs of two protections.
    Change<true, true>(2, 1);
    Change<true, false>(6, 1);
    host->Take();
    // The first run is allowed and the second, on page 2, is refused, so there is already an
    // applied change to undo.
    host->Refuse(1);
    EXPECT_FALSE((Change<true, false>(0, 6)));
    // The first two calls are the attempt and the last three the restoration. Page 2 goes back to
    // None rather than ReadWrite, because its earlier read protection still counts. Page 3 is
    // opened too, although no call had closed it, while pages 4 and 5 get no call.
    EXPECT_EQ(host->Take(), (std::vector{Pages(0, 2, Read), Pages(2, 1, None), Pages(0, 2, ReadWrite),
                                         Pages(2, 1, None), Pages(3, 1, ReadWrite)}));
    for (uint64_t page = 0; page < 6; ++page) {
        EXPECT_EQ(State(page).write_watches, 0) << page;
    }
    EXPECT_EQ(State(2).read_protects, 1);
    EXPECT_EQ(State(6).write_watches, 1) << "outside the call";

    // The same through a region mask: only the masked pages go back.
    host->Refuse(0);
    EXPECT_FALSE((ChangeMask<true, false>({{0, 1}, {4, 5}})));
    EXPECT_EQ(host->Take(), (std::vector{Pages(0, 1, Read), Pages(0, 1, ReadWrite)}))
        << "the refusal came before page 4 was reached";
    EXPECT_EQ(State(0).write_watches, 0);
    EXPECT_EQ(State(4).write_watches, 0);
}

TEST_F(PageWatchers, ThreadsOverOverlappingRangesLeaveEveryCountAtZero) {
    std::vector<std::thread> threads;
    for (uint64_t t = 0; t < 8; ++t) {
        // The loop variable t is captured by value because it changes while the threads run; the
        // references stay valid since the threads are joined below.
        threads.emplace_back([&, t] {
            // Ranges over three lock stretches, overlapping their neighbours'.
            const uint64_t first = PageManager::PAGES_PER_LOCK - 64 + t * 48;
            for (int i = 0; i < 200; ++i) {
                // Each addition is paired with a removal of the same range, so the final counts
                // are zero however the threads interleave. Starts lie 48 pages apart and ranges
                // are 1200 pages long, so all eight threads share pages.
                Change<true, false>(first, 1200);
                Change<true, true>(first + 100, 8);
                Change<false, true>(first + 100, 8);
                Change<false, false>(first, 1200);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (uint64_t page = PageManager::PAGES_PER_LOCK - 64; page < 3 * PageManager::PAGES_PER_LOCK; ++page) {
        ASSERT_EQ(State(page).write_watches, 0) << page;
        ASSERT_EQ(State(page).read_protects, 0) << page;
    }
}

// Runs `body` on a fresh page manager in a forked child and returns what the child wrote to stderr.
std::string ChildStderr(void (*body)(RecordingPages&)) {
    // The body is a plain function pointer, so a lambda passed here cannot capture anything and
    // gets its state through the RecordingPages argument.
    const orvex::test::ChildResult result = orvex::test::RunForked([body] {
        RecordingPages recording;
        body(recording);
    });
    EXPECT_EQ(result.exit_code, 0) << orvex::test::DescribeChild(result);
    return result.err;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(PageWatcherWarnings, RefusalsAreReportedOnceNamingTheHostLimit) {
    const std::string err = ChildStderr([](RecordingPages& recording) {
        recording.host->Refuse(0);
        recording.pages->UpdatePageWatchers<true, false>(BASE, PAGE);
        // Refuse counts from the calls made so far, so this refuses the next request as well. The
        // second failure is of the other kind, a read protection, and still must add no message.
        recording.host->Refuse(0);
        recording.pages->UpdatePageWatchers<true, true>(BASE + PAGE, PAGE);
    });
    EXPECT_EQ(Count(err, "Could not write-protect guest memory 0x4000000000 - 0x4000001000"), 1u) << err;
    EXPECT_EQ(Count(err, "Could not "), 1u) << err;
    EXPECT_NE(err.find("vm.max_map_count"), std::string::npos) << err;
    EXPECT_NE(err.find("<Warning>"), std::string::npos) << err;
}

TEST(PageWatcherWarnings, UnmappedRangesAreTrackedWithAWarning) {
    const std::string err = ChildStderr([](RecordingPages& recording) {
        // The rasterizer maps 64 MiB from BASE, so this is the first unmapped address,
        // 0x4004000000. The range below starts one page before it and ends one page after it.
        const uint64_t outside = BASE + (64ull << 20);
        recording.pages->UpdatePageWatchers<true, false>(outside - PAGE, 2 * PAGE);
        // This check runs in the child, so its failure travels as exit code 5, which ChildStderr
        // compares with 0.
        if (recording.pages->State(outside).write_watches != 1) {
            std::_Exit(5);
        }
        recording.pages->UpdatePageWatchers<true, false>(BASE, 0);
    });
    EXPECT_EQ(Count(err, "Tracking memory region 0x4003fff000 - 0x4004001000 which is not fully GPU "
                         "mapped."),
              1u)
        << err;
    EXPECT_EQ(Count(err, "Tracking memory region 0x4000000000 - 0x4000000000 which is not fully GPU "
                         "mapped."),
              1u)
        << "an empty range counts as not mapped\n"
        << err;
}

TEST(PageWatcherStops, BookkeepingFaultsAndRefusedOpeningsStop) {
    orvex::test::ExpectGpuStops({
        {"removing from a count of 0",
         [] {
             RecordingPages recording;
             recording.pages->UpdatePageWatchers<false, false>(BASE, PAGE);
         },
         "Assertion Failed!\nNot enough watchers"},
        {"a count at its limit",
         [] {
             RecordingPages recording;
             // The loop makes 65536 additions, one more than 65535, the largest 16-bit value, so
             // the stop has to come by the last one.
             for (int i = 0; i <= 65535; ++i) {
                 recording.pages->UpdatePageWatchers<true, true>(BASE, PAGE);
             }
         },
         "Assertion Failed!\nToo many watchers"},
        {"an opening the host refuses",
         [] {
             RecordingPages recording;
             recording.pages->UpdatePageWatchers<true, false>(BASE, 2 * PAGE);
             // Refuse comes after the watch, so the watch succeeds and the opening fails. A
             // refused watch can be reported by returning false, but a refused opening has to
             // stop.
             recording.host->Refuse(0);
             recording.pages->UpdatePageWatchers<false, false>(BASE, 2 * PAGE);
         },
         "Assertion Failed!\nCould not unprotect guest memory 0x4000000000 - 0x4000002000: the host "
         "refused to change its protection (it allows at most " +
             std::to_string(host_memory_mapping_limit()) + " memory mappings, vm.max_map_count)"},
        {"a region mask of two runs off a region's start",
         [] {
             RecordingPages recording;
             RegionBits mask;
             // Bits 0 and 2 with a gap between them make two runs, which keeps the mask off the
             // path for a single run. The address passed is one page past a region's start.
             mask.Set(0);
             mask.Set(2);
             recording.pages->UpdatePageWatchersForRegion<true, false>(BASE + PAGE, mask);
         },
         "Assertion Failed!"},
    });
}

} // namespace
} // namespace tracking_test
