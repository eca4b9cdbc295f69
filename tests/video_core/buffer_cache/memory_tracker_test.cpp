// The memory tracker over recorded protection: new regions, uploads and write faults, the fault
// window, hot pages on a fake clock, GPU-modified pages in readbacks modes 1 and 2, refused watches,
// and the region invariants under concurrent faults and uploads.
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/orvex_stats.h"
#include "runtime/memory.h"
#include "tests/video_core/buffer_cache/recording_protect.h"
#include "video_core/buffer_cache/memory_tracker.h"

namespace tracking_test {
namespace {

using VideoCore::MemoryTracker;
using VideoCore::RegionManager;
using VideoCore::TrackerOptions;
using VideoCore::Type;

constexpr MemoryPermission None = MemoryPermission::None;
constexpr MemoryPermission Read = MemoryPermission::Read;
constexpr MemoryPermission ReadWrite = MemoryPermission::ReadWrite;
// The fake clock counts nanoseconds: the hot-page test stays hot at 20 * SECOND and expires one
// unit later.
constexpr uint64_t SECOND = 1'000'000'000;

// Atomic because the concurrency test's uploader thread advances it while the writer threads are
// faulting.
std::atomic<uint64_t> fake_now{0};
uint64_t FakeClock() {
    return fake_now.load();
}

using Runs = std::vector<std::pair<uint64_t, uint64_t>>; // first page, page count

// Tests call Start before anything else, since Upload, Fault and Region need a tracker. Take
// returns the protection calls recorded since the last Take, so a test drops its setup calls with
// one before the step it checks.
class Tracker : public ::testing::Test, protected RecordingPages {
protected:
    void SetUp() override {
        runtime_disabled_optimizations.store(0);
        fake_now = 1000 * SECOND;
    }
    // The switch word is global and the bit 15 test ends with its bit set; without this reset the
    // bit would leak into later tests.
    void TearDown() override {
        runtime_disabled_optimizations.store(0);
    }

    // Replaces whatever clock the caller passed, so hot-page expiry depends on fake_now alone. The
    // rasterizer gets a plain pointer and has to be told about each new tracker.
    void Start(TrackerOptions options = {}) {
        options.clock = &FakeClock;
        tracker = std::make_unique<MemoryTracker>(*pages, options);
        rasterizer.SetTracker(tracker.get());
    }

    // The upload of pages [first, first + count) as the buffer cache makes it: the runs taken, and for
    // a range the GPU writes, the GPU-modified mark before the region is released.
    Runs Upload(uint64_t first, uint64_t count, bool written = false) {
        Runs runs;
        tracker->IterateRegions<true>(
            BASE + first * PAGE, count * PAGE, [&](RegionManager& region, uint64_t address, uint64_t size) {
                // The runs are recorded as page numbers relative to BASE, so a test can compare
                // them with small constants.
                region.ForEachUploadRange(address, size, written, [&](uint64_t from, uint64_t bytes) {
                    runs.push_back({(from - BASE) / PAGE, bytes / PAGE});
                });
                // For a written range the region is still locked when ForEachUploadRange returns.
                // Marking before Unlock leaves no gap in which a fault on another thread could see
                // the pages uploaded but not yet GPU-modified. With `written` false there is no
                // lock left to release here.
                if (written) {
                    region.ChangeRegionState<Type::GPU, true>(address, size);
                    region.Unlock();
                }
            });
        return runs;
    }

    // The address lies 8 bytes into the page, so the tracker has to find the page from an address
    // that is not its start.
    bool Fault(uint64_t page) {
        return rasterizer.OnWriteFault(BASE + page * PAGE + 8, false);
    }

    // Valid only once the first region exists: FindRegion returns null until a query or an upload
    // has created it.
    RegionManager& Region() {
        return *tracker->FindRegion(BASE);
    }

    // The region's invariant: every clean page carries exactly its one write watch.
    void ExpectWatchesFollowMarks(uint64_t first, uint64_t end) {
        // Every region of the range must exist already. BASE starts a region, so the remainder is
        // the page's bit: page PAGES + 1 is bit 1 of the second region. Writeable equals
        // CPU-modified, and the write watch count is the opposite, 0 for an open page and 1 for a
        // clean one.
        for (uint64_t page = first; page < end; ++page) {
            const RegionManager& region = *tracker->FindRegion(BASE + page * PAGE);
            const uint64_t bit = page % RegionManager::PAGES;
            ASSERT_EQ(region.Writeable().Get(bit), region.CpuModified().Get(bit)) << page;
            ASSERT_EQ(State(page).write_watches, region.Writeable().Get(bit) ? 0 : 1) << page;
        }
    }

    std::unique_ptr<MemoryTracker> tracker;
};

TEST_F(Tracker, ANewRegionIsCpuModifiedUntilItsFirstUpload) {
    Start();
    // Has to come before the query below, which creates the region as a side effect.
    EXPECT_EQ(tracker->FindRegion(BASE), nullptr);
    EXPECT_TRUE(tracker->IsRegionCpuModified(BASE + 100 * PAGE, PAGE)) << "created on the way";
    ASSERT_NE(tracker->FindRegion(BASE), nullptr);
    EXPECT_EQ(Region().CpuModified().Count(), RegionManager::PAGES);
    EXPECT_EQ(Region().Writeable().Count(), RegionManager::PAGES);
    EXPECT_EQ(Region().GpuModified().Count(), 0u);
    EXPECT_EQ(host->Take(), std::vector<ProtectCall>{}) << "nothing is watched before an upload";

    EXPECT_EQ(Upload(0, 16), (Runs{{0, 16}}));
    EXPECT_EQ(host->Take(), (std::vector{Pages(0, 16, Read)}));
    EXPECT_EQ(Upload(0, 16), Runs{});
    EXPECT_EQ(host->Take(), std::vector<ProtectCall>{});
    EXPECT_FALSE(tracker->IsRegionCpuModified(BASE, 16 * PAGE));
    // One modified page is enough for a yes: pages 0 to 15 are clean, but page 16 was never
    // uploaded.
    EXPECT_TRUE(tracker->IsRegionCpuModified(BASE, 17 * PAGE));
}

TEST_F(Tracker, AWriteFaultOpensItsPageUntilTheNextUpload) {
    Start();
    Upload(0, 16);
    host->Take();
    // The counter is shared by the whole process, so the test compares against its value here and
    // not against zero.
    const uint64_t faults = OrvexStats::tracker_faults.load();
    EXPECT_TRUE(Fault(5));
    EXPECT_EQ(host->Take(), (std::vector{Pages(5, 1, ReadWrite)}));
    EXPECT_EQ(OrvexStats::tracker_faults.load(), faults + 1);

    // Marking an open page again is no fault and changes no protection.
    EXPECT_TRUE(rasterizer.InvalidateMemory(BASE + 5 * PAGE, PAGE, false));
    EXPECT_EQ(host->Take(), std::vector<ProtectCall>{});
    EXPECT_EQ(OrvexStats::tracker_faults.load(), faults + 1);

    EXPECT_EQ(Upload(0, 16), (Runs{{5, 1}}));
    EXPECT_EQ(host->Take(), (std::vector{Pages(5, 1, Read)}));
    ExpectWatchesFollowMarks(0, 16);

    EXPECT_FALSE(rasterizer.OnWriteFault(BASE + (64ull << 20), false)) << "outside the mapped ranges";
}

TEST_F(Tracker, AFaultWindowOfCleanPagesOpensInTwoCallsAndCountsOneFault) {
    Start();
    rasterizer.SetFaultWindow(64 * 1024);
    Upload(0, 32);
    host->Take();
    const uint64_t faults = OrvexStats::tracker_faults.load();
    Fault(17);
    // A 64 KiB window is 16 pages, aligned to its own size: page 17 falls in pages 16 to 31. The
    // faulting page opens first on its own, then one call covers the whole window, page 17
    // included.
    EXPECT_EQ(host->Take(), (std::vector{Pages(17, 1, ReadWrite), Pages(16, 16, ReadWrite)}));
    EXPECT_EQ(OrvexStats::tracker_faults.load(), faults + 1);
    EXPECT_TRUE(Region().CpuModified().AllSet(16, 32));
    EXPECT_FALSE(Region().CpuModified().AnySet(0, 16));
}

TEST_F(Tracker, TheFaultWindowLeavesGpuModifiedAndOpenPagesAlone) {
    Start();
    Upload(0, 16);
    // Page 3 is already clean, so this uploads nothing and only adds the GPU mark.
    Upload(3, 1, true); // the GPU writes page 3
    host->Take();
    Fault(7);
    EXPECT_EQ(host->Take(), (std::vector{Pages(7, 1, ReadWrite)})) << "a 4 KiB window opens one page";

    rasterizer.SetFaultWindow(64 * 1024);
    Fault(1);
    // The window of page 1 is pages 0 to 15, split around page 3 into 0 to 2 and 4 to 15. Page 7,
    // open since the earlier fault, lies inside the second run; its watch count must stay at 0.
    EXPECT_EQ(host->Take(), (std::vector{Pages(1, 1, ReadWrite), Pages(0, 3, ReadWrite),
                                         Pages(4, 12, ReadWrite)}));
    EXPECT_TRUE(Region().GpuModified().Get(3));
    EXPECT_FALSE(Region().CpuModified().Get(3)) << "GPU data waits for its readback";
    EXPECT_EQ(State(3).write_watches, 1);
    ExpectWatchesFollowMarks(0, 16);
}

TEST_F(Tracker, ThePageOfAThirdFaultStaysOpenForTwentySeconds) {
    Start({.hot_pages = true});
    const uint64_t hot = OrvexStats::hot_pages.load();
    Upload(0, 4);
    for (int fault = 1; fault <= 2; ++fault) {
        Fault(1);
        // The upload watches the page again. Without it the next write would hit an open page and
        // not count as a fault.
        EXPECT_EQ(Upload(0, 4), (Runs{{1, 1}})) << fault;
    }
    EXPECT_EQ(OrvexStats::hot_pages.load(), hot);
    host->Take();
    Fault(1);
    EXPECT_EQ(OrvexStats::hot_pages.load(), hot + 1);
    EXPECT_TRUE(Region().HotPages().Get(1));

    // Hot: uploaded at every use, never watched again.
    fake_now += 20 * SECOND;
    for (int use = 0; use < 2; ++use) {
        EXPECT_EQ(Upload(0, 4), (Runs{{1, 1}})) << use;
    }
    EXPECT_EQ(host->Take(), (std::vector{Pages(1, 1, ReadWrite)})) << "only the third fault's";
    EXPECT_TRUE(Region().CpuModified().Get(1));
    ExpectWatchesFollowMarks(0, 4);

    // Past 20 seconds the region's hot state expires at the next upload.
    fake_now += 1;
    // The uploads at exactly 20 seconds did not extend the time: one nanosecond later the page is
    // uploaded and watched again, and the hot_pages gauge drops back.
    EXPECT_EQ(Upload(0, 4), (Runs{{1, 1}}));
    EXPECT_EQ(host->Take(), (std::vector{Pages(1, 1, Read)}));
    EXPECT_EQ(OrvexStats::hot_pages.load(), hot);
    EXPECT_EQ(Region().HotPages().Count(), 0u);
    Fault(1);
    Upload(0, 4);
    Fault(1);
    Upload(0, 4);
    EXPECT_EQ(Region().HotPages().Count(), 0u) << "counting starts again from zero";
    ExpectWatchesFollowMarks(0, 4);
}

TEST_F(Tracker, SwitchBit15KeepsPagesFromBecomingHotAndExpiresHotState) {
    Start({.hot_pages = true});
    Upload(0, 4);
    runtime_disabled_optimizations.store(1ull << 15);
    for (int fault = 0; fault < 4; ++fault) {
        Fault(2);
        Upload(0, 4);
    }
    EXPECT_EQ(Region().HotPages().Count(), 0u);

    runtime_disabled_optimizations.store(0);
    // Upload comes first here so that the loop ends on the third fault, with the page hot and
    // open.
    for (int fault = 0; fault < 3; ++fault) {
        Upload(0, 4);
        Fault(2);
    }
    ASSERT_TRUE(Region().HotPages().Get(2));
    runtime_disabled_optimizations.store(1ull << 15);
    host->Take();
    // The clock has not moved, so the switch alone ends the hot state, at the next upload.
    EXPECT_EQ(Upload(0, 4), (Runs{{2, 1}}));
    EXPECT_EQ(host->Take(), (std::vector{Pages(2, 1, Read)})) << "watched again at once";
    EXPECT_EQ(Region().HotPages().Count(), 0u);
}

TEST_F(Tracker, GpuModifiedPagesAreReadProtectedInMode2Only) {
    for (const int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        // Each mode gets its own pages and recorder, so protection left by mode 1 cannot show up
        // in the calls of mode 2. The tracker is declared after them and is destroyed first.
        RecordingPages fresh;
        MemoryTracker modes{*fresh.pages, {.readbacks_mode = mode}};
        fresh.rasterizer.SetTracker(&modes);
        const auto upload_written = [&] {
            modes.IterateRegions<true>(BASE, 4 * PAGE, [](RegionManager& region, uint64_t address, uint64_t size) {
                region.ForEachUploadRange(address, size, true, [](uint64_t, uint64_t) {});
                region.ChangeRegionState<Type::GPU, true>(address, size);
                region.Unlock();
            });
        };
        upload_written();
        const std::vector<ProtectCall> marked = fresh.host->Take();
        modes.UnmarkRegionAsGpuModified(BASE, 4 * PAGE);
        const std::vector<ProtectCall> unmarked = fresh.host->Take();
        if (mode == 1) {
            EXPECT_EQ(marked, (std::vector{Pages(0, 4, Read)}));
            EXPECT_EQ(unmarked, std::vector<ProtectCall>{});
        } else {
            // In mode 2 the upload's write watch comes first, then the GPU mark removes read
            // access too. Unmarking returns to Read and not ReadWrite, because the write watch
            // still stands.
            EXPECT_EQ(marked, (std::vector{Pages(0, 4, Read), Pages(0, 4, None)}));
            EXPECT_EQ(unmarked, (std::vector{Pages(0, 4, Read)}));
        }

        // A read fault on GPU data reads it back and opens the page for reading.
        upload_written();
        fresh.host->Take();
        EXPECT_TRUE(fresh.rasterizer.ReadMemory(BASE + PAGE, 8, false));
        EXPECT_FALSE(modes.FindRegion(BASE)->GpuModified().Get(1));
        if (mode == 2) {
            EXPECT_EQ(fresh.host->Take(), (std::vector{Pages(1, 1, Read)}));
        }
        EXPECT_EQ(fresh.State(1).read_protects, 0);
    }
}

TEST_F(Tracker, PagesTheHostRefusesToWatchStayCpuModified) {
    Start();
    host->Refuse(0);
    // The run is still handed out for upload, but its pages keep their CPU mark. Clearing the mark
    // without a watch would lose later writes, since nothing would fault to report them.
    EXPECT_EQ(Upload(0, 4), (Runs{{0, 4}}));
    EXPECT_EQ(host->Take(), (std::vector{Pages(0, 4, Read), Pages(0, 4, ReadWrite)}));
    EXPECT_TRUE(Region().CpuModified().AllSet(0, 4));
    ExpectWatchesFollowMarks(0, 4);
    EXPECT_TRUE(tracker->IsRegionCpuModified(BASE, PAGE));

    // Uploaded again at the next use, when the host allows the watch.
    EXPECT_EQ(Upload(0, 4), (Runs{{0, 4}}));
    EXPECT_EQ(host->Take(), (std::vector{Pages(0, 4, Read)}));
    EXPECT_FALSE(Region().CpuModified().AnySet(0, 4));
    ExpectWatchesFollowMarks(0, 4);
}

TEST_F(Tracker, RefusedReadProtectionLeavesGpuPagesReadable) {
    Start({.readbacks_mode = 2});
    Upload(0, 4);
    host->Take();
    host->Refuse(0);
    Upload(0, 4, true);
    // The pages are clean, so the refused call is the one to None. The fallback is Read, which
    // keeps the write watch. The GPU mark is set all the same.
    EXPECT_EQ(host->Take(), (std::vector{Pages(0, 4, None), Pages(0, 4, Read)}));
    EXPECT_TRUE(Region().GpuModified().AllSet(0, 4));
    EXPECT_TRUE(Region().Readable().AllSet(0, 4));
    EXPECT_EQ(State(0).read_protects, 0);
    tracker->UnmarkRegionAsGpuModified(BASE, 4 * PAGE);
    EXPECT_EQ(host->Take(), std::vector<ProtectCall>{}) << "nothing was protected, nothing to open";
}

TEST_F(Tracker, WalksCoverEveryRegionOfARangeInOrder) {
    Start();
    const uint64_t region_pages = RegionManager::PAGES;
    // Only the first region exists: marks over both change the first alone.
    Upload(region_pages - 2, 2);
    // Covers the last page of the first region and the first page of the second. Marking does not
    // create the missing region, unlike the query in the first test.
    tracker->MarkRegionAsCpuModified(BASE + (region_pages - 1) * PAGE, 2 * PAGE);
    EXPECT_EQ(tracker->FindRegion(BASE + region_pages * PAGE), nullptr);
    EXPECT_TRUE(Region().CpuModified().Get(region_pages - 1));
    EXPECT_FALSE(Region().CpuModified().Get(region_pages - 2));

    // The two runs are adjacent but stay separate, because runs are collected region by region.
    // Page region_pages - 2 is clean and skipped; the second region is new, so both of its pages
    // are taken.
    EXPECT_EQ(Upload(region_pages - 2, 4), (Runs{{region_pages - 1, 1}, {region_pages, 2}}));
    ExpectWatchesFollowMarks(region_pages - 2, region_pages + 2);
}

TEST_F(Tracker, ConcurrentFaultsAndUploadsKeepWatchesInStep) {
    Start({.hot_pages = true});
    rasterizer.SetFaultWindow(16 * 1024);
    const uint64_t first = RegionManager::PAGES - 64;
    const uint64_t count = 128; // across two regions
    // Creates both regions before the threads start; the final check dereferences them.
    Upload(first, count);
    std::atomic<bool> done{false};
    std::thread uploader{[&] {
        while (!done.load()) {
            Upload(first, count);
            // A second passes per upload, so hot pages can expire while the writers are still
            // faulting.
            fake_now += SECOND;
        }
    }};
    std::vector<std::thread> writers;
    for (uint64_t t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (uint64_t i = 0; i < 2000; ++i) {
                // 7 shares no factor with 128, so 128 steps visit every page once, and 2000 steps
                // make over 15 rounds. The writers start at offsets 0, 31, 62 and 93.
                Fault(first + (i * 7 + t * 31) % count);
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    // The uploader runs until the writers have finished, so faults meet uploads to the end. The
    // check comes after both joins, since a running thread could change marks and watches between
    // its reads.
    done = true;
    uploader.join();
    ExpectWatchesFollowMarks(first, first + count);
}

} // namespace
} // namespace tracking_test
