// Real faults on guest memory the page manager protects, through the runtime core's fault handler,
// the bridge and the signal dispatch, with a rasterizer that forwards them to the memory tracker.
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/orvex_stats.h"
#include "common/singleton.h"
#include "core/memory.h"
#include "host/memory.h"
#include "runtime/fault.h"
#include "runtime/jump_buffer.h"
#include "tests/runtime/files/file_fixture.h"
#include "tests/runtime/memory/memory_fixture.h"
#include "tests/support/gpu_stop.h"
#include "tests/support/guest_fault_memory.h"
#include "tests/support/tracking_rasterizer.h"
#include "video_core/buffer_cache/memory_tracker.h"
#include "video_core/page_manager.h"
#include "video_core/preparation_recovery.h"

namespace tracking_test {
namespace {

using memory_test::FIXED_BASE;
using memory_test::HostProt;
using orvex::test::TrackingRasterizer;
using Call = TrackingRasterizer::Call;
using VideoCore::RegionManager;
using VideoCore::Type;

// Tracking works on 4 KiB pages; guest mappings come in whole guest pages.
constexpr uint64_t PAGE = 4096;
constexpr uint64_t PAGES = 8;
static_assert(PAGES * PAGE % GUEST_PAGE == 0);

[[gnu::noinline]] void WriteWord(volatile uint64_t* address, uint64_t value) {
    *address = value;
}

[[gnu::noinline]] uint64_t ReadWord(const volatile uint64_t* address) {
    return *address;
}

uint64_t* At(uint8_t* area, uint64_t offset) {
    return reinterpret_cast<uint64_t*>(area + offset);
}

class GuestFaults : public orvex::test::GuestFaultMemory {
protected:
    void SetUp() override {
        memory_test::Memory::SetUp();
        area = MapDirect(Allocate(PAGES * PAGE), PAGES * PAGE, FIXED_BASE);
        rasterizer.AddMapped(FIXED_BASE, PAGES * PAGE);
    }
    void TearDown() override {
        tracker.reset();
        pages.reset();
        memory_test::Memory::TearDown();
    }

    void Start(int readbacks_mode = 1) {
        pages = std::make_unique<VideoCore::PageManager>(&rasterizer);
        tracker = std::make_unique<VideoCore::MemoryTracker>(
            *pages, VideoCore::TrackerOptions{.readbacks_mode = readbacks_mode});
        rasterizer.SetTracker(tracker.get());
    }

    // Uploads the guest pages [first, first + count), which watches them; `written` marks them
    // GPU-modified as a GPU write would.
    void Synchronize(uint64_t first, uint64_t count, bool written = false) {
        tracker->IterateRegions<true>(
            FIXED_BASE + first * PAGE, count * PAGE,
            [&](RegionManager& region, uint64_t address, uint64_t size) {
                region.ForEachUploadRange(address, size, written, [](uint64_t, uint64_t) {});
                if (written) {
                    region.ChangeRegionState<Type::GPU, true>(address, size);
                    region.Unlock();
                }
            });
    }

    bool CpuModified(uint64_t page) {
        return tracker->FindRegion(FIXED_BASE)->CpuModified().Get(page);
    }

    TrackingRasterizer rasterizer;
    std::unique_ptr<VideoCore::PageManager> pages;
    std::unique_ptr<VideoCore::MemoryTracker> tracker;
    uint8_t* area = nullptr;
};

TEST_F(GuestFaults, AWriteToAWatchedPageReachesTheTrackerAndResumes) {
    Start();
    Synchronize(0, 4);
    ASSERT_EQ(HostProt(area), "r--");
    ASSERT_EQ(HostProt(area + 3 * PAGE), "r--");
    ASSERT_FALSE(CpuModified(1));

    WriteWord(At(area, PAGE + 96), 0x1122334455667788ull);
    EXPECT_EQ(*At(area, PAGE + 96), 0x1122334455667788ull) << "the write completed";
    EXPECT_EQ(rasterizer.TakeCalls(), (std::vector<Call>{{'w', FIXED_BASE + PAGE + 96, 8, false}}));
    EXPECT_EQ(HostProt(area + PAGE), "rw-");
    EXPECT_EQ(HostProt(area), "r--");
    EXPECT_EQ(HostProt(area + 2 * PAGE), "r--");
    EXPECT_TRUE(CpuModified(1));

    WriteWord(At(area, PAGE + 200), 1);
    EXPECT_EQ(rasterizer.TakeCalls(), std::vector<Call>{}) << "an open page does not fault";

    // On the command processor's thread the fault is counted and resolved in place.
    rasterizer.SetGpuThread(std::this_thread::get_id());
    const uint64_t gpu_faults = OrvexStats::gpu_signal_faults.load();
    WriteWord(At(area, 2 * PAGE), 2);
    EXPECT_EQ(rasterizer.TakeCalls(), (std::vector<Call>{{'w', FIXED_BASE + 2 * PAGE, 8, true}}));
    EXPECT_EQ(OrvexStats::gpu_signal_faults.load(), gpu_faults + 1);
    EXPECT_EQ(*At(area, 2 * PAGE), 2u);
}

TEST_F(GuestFaults, WritesThroughTheRuntimesOwnViewDoNotFault) {
    Start();
    Synchronize(0, 4);
    const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_TRUE(Common::Singleton<Core::MemoryManager>::Instance()->TryWriteBacking(area + 32, bytes, 16));
    EXPECT_EQ(std::memcmp(area + 32, bytes, 16), 0);
    EXPECT_EQ(rasterizer.TakeCalls(), std::vector<Call>{});
    EXPECT_EQ(HostProt(area), "r--");
}

TEST_F(GuestFaults, AReadOfGpuDataFaultsAndIsReadBackFirst) {
    Start(2);
    std::memset(area + 2 * PAGE, 0x6B, PAGE);
    Synchronize(0, 4);
    Synchronize(2, 1, true);
    ASSERT_EQ(HostProt(area + 2 * PAGE), "---");
    const uint64_t reads = OrvexStats::read_faults.load();

    EXPECT_EQ(ReadWord(At(area, 2 * PAGE + 16)), 0x6B6B6B6B6B6B6B6Bull);
    EXPECT_EQ(rasterizer.TakeCalls(), (std::vector<Call>{{'r', FIXED_BASE + 2 * PAGE + 16, 8, false}}));
    EXPECT_EQ(OrvexStats::read_faults.load(), reads + 1);
    EXPECT_EQ(HostProt(area + 2 * PAGE), "r--") << "read back, still watched for writes";
}

// Writes under a recovery point, the runtime's own or a draw preparation's: 1 when the thread came
// back through it.
[[gnu::noinline]] int WriteUnderRecovery(uint64_t* address, bool preparation) {
    OrvexJumpBuffer buffer;
    if (preparation) {
        VideoCore::ArmPreparationRecovery(&buffer);
    } else {
        runtime_fault_recover = &buffer;
    }
    if (orvex_setjmp(&buffer) != 0) {
        VideoCore::DisarmPreparationRecovery();
        return 1;
    }
    WriteWord(address, 3);
    VideoCore::DisarmPreparationRecovery();
    return 0;
}

// Only a draw preparation's recovery point makes the handler decline: that worker must never wait.
// Any other recovery point, such as the one the runtime's file calls set while they touch a
// destination, has its fault resolved as usual.
TEST_F(GuestFaults, OnlyADrawPreparationIsNeverMadeToWait) {
    Start();
    Synchronize(0, 2);
    EXPECT_EQ(WriteUnderRecovery(At(area, 8), true), 1);
    EXPECT_EQ(rasterizer.TakeCalls(), std::vector<Call>{}) << "declined before the rasterizer";
    EXPECT_EQ(HostProt(area), "r--");
    EXPECT_FALSE(CpuModified(0));
    EXPECT_FALSE(VideoCore::IsPreparationRecoveryArmed());

    EXPECT_EQ(WriteUnderRecovery(At(area, PAGE + 8), false), 0);
    EXPECT_EQ(*At(area, PAGE + 8), 3u);
    EXPECT_EQ(rasterizer.TakeCalls(), (std::vector<Call>{{'w', FIXED_BASE + PAGE + 8, 8, false}}));
    EXPECT_EQ(HostProt(area + PAGE), "rw-");
    EXPECT_TRUE(CpuModified(1));
}

// A guest reads a file into a buffer the cache watches: the read completes whole and the cache
// sees the write.
TEST_F(GuestFaults, AFileReadIntoAWatchedBufferArrivesAndIsSeen) {
    orvex::test::TempDir app, user;
    orvex::test::ClearMounts();
    runtime_file_configure(app.path().c_str(), user.path().c_str());
    std::string data;
    for (size_t i = 0; i < PAGE + 300; ++i) {
        data.push_back(static_cast<char>('A' + i % 23));
    }
    app.Write("level.bin", data);
    Start();
    Synchronize(0, 4);
    const int fd = static_cast<int>(sce_open("/app0/level.bin", 0, 0));
    ASSERT_GE(fd, 3);
    EXPECT_EQ(sce_read(fd, area + PAGE + 100, data.size()), static_cast<int64_t>(data.size()));
    EXPECT_EQ(std::memcmp(area + PAGE + 100, data.data(), data.size()), 0);
    sce_close(fd);
    const std::vector<Call> calls = rasterizer.TakeCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().kind, 'w');
    EXPECT_TRUE(CpuModified(1));
    EXPECT_TRUE(CpuModified(2));
    EXPECT_FALSE(CpuModified(0));
    EXPECT_EQ(HostProt(area), "r--");
    orvex::test::ClearMounts();
}

TEST_F(GuestFaults, FaultsTheTrackerCannotResolveReachTheFatalReport) {
    Start();
    const struct {
        const char* name;
        std::function<void()> body;
        uint64_t address;
    } cases[] = {
        {"outside every GPU-mapped range",
         [this] {
             uint8_t* outside = MapDirect(Allocate(GUEST_PAGE), GUEST_PAGE, FIXED_BASE + 16 * PAGE);
             pages->UpdatePageWatchers<true, false>(FIXED_BASE + 16 * PAGE, PAGE);
             WriteWord(At(outside, 16), 4);
         },
         FIXED_BASE + 16 * PAGE + 16},
        {"inside the tracking locks",
         [this] {
             Synchronize(0, 1);
             VideoCore::EnterTrackingLocks();
             WriteWord(At(area, 24), 5);
         },
         FIXED_BASE + 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const orvex::test::ChildResult result = orvex::test::RunForked(c.body);
        EXPECT_EQ(result.exit_code, 3) << orvex::test::DescribeChild(result);
        char line[64];
        std::snprintf(line, sizeof line, "Fault: write access to 0x%llx",
                      static_cast<unsigned long long>(c.address));
        EXPECT_NE(result.err.find(line), std::string::npos) << result.err;
    }
}

// A store to memory the guest mapped read-only, or a read of memory it mapped without access, is
// the guest's own access violation even where the GPU maps and watches it: the tracker leaves it
// to the runtime's fatal report instead of resuming a store that faults again for ever.
TEST_F(GuestFaults, AccessesTheGuestsOwnProtectionForbidsReachTheFatalReport) {
    Start();
    const struct {
        const char* name;
        int prot;
        bool watched;
        bool write;
    } cases[] = {
        {"store to read-only memory", GUEST_PROT_CPU_READ | GUEST_PROT_GPU_READ, false, true},
        {"store to watched read-only memory", GUEST_PROT_CPU_READ | GUEST_PROT_GPU_READ, true, true},
        {"read of memory without access", 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t at = FIXED_BASE + 16 * PAGE;
        const orvex::test::ChildResult result = orvex::test::RunForked(
            [&] {
                uint8_t* page = MapDirect(Allocate(GUEST_PAGE), GUEST_PAGE, at, c.prot);
                rasterizer.AddMapped(at, GUEST_PAGE);
                if (c.watched) {
                    pages->UpdatePageWatchers<true, false>(at, PAGE);
                }
                if (c.write) {
                    WriteWord(At(page, 16), 7);
                } else {
                    ReadWord(At(page, 16));
                }
            },
            {.timeout_seconds = 30});
        EXPECT_FALSE(result.timed_out) << "the access was resumed for ever";
        EXPECT_EQ(result.exit_code, 3) << orvex::test::DescribeChild(result);
        char line[64];
        std::snprintf(line, sizeof line, "Fault: %s access to 0x%llx", c.write ? "write" : "read",
                      static_cast<unsigned long long>(at + 16));
        EXPECT_NE(result.err.find(line), std::string::npos) << result.err;
    }
}

// Runs `body` in a forked child once the process holds as many memory mappings as the host allows:
// every other page of a large guest mapping is watched until the host refuses a watch. `body` gets
// the refused page. Nothing is committed: protection changes do not touch the pages.
class AtTheMappingLimit : public GuestFaults {
protected:
    orvex::test::ChildResult RunAtLimit(const std::function<void(uint64_t refused)>& body) {
        return orvex::test::RunForked(
            [&] {
                const uint64_t limit = host_memory_mapping_limit();
                const uint64_t span = ((limit + 8192) * PAGE + (4ull << 20) - 1) & ~((4ull << 20) - 1);
                const uint64_t base = FIXED_BASE + (64ull << 20);
                MapDirect(Allocate(span), span, base);
                rasterizer.AddMapped(base, span);
                for (uint64_t page = base + PAGE; page < base + span; page += 2 * PAGE) {
                    if (!pages->UpdatePageWatchers<true, false>(page, PAGE)) {
                        body(page);
                        return;
                    }
                }
                std::_Exit(10); // the limit was never reached
            },
            {.timeout_seconds = 60});
    }
};

TEST_F(AtTheMappingLimit, RefusedWatchesLeaveTheirPagesOpenAndCpuModified) {
    Start();
    const orvex::test::ChildResult result = RunAtLimit([this](uint64_t refused) {
        if (pages->State(refused).write_watches != 0 || HostProt(reinterpret_cast<void*>(refused)) != "rw-") {
            std::_Exit(11);
        }
        // An upload in the middle of a mapping needs two more mappings: the watch is refused and
        // the pages stay CPU-modified, to be uploaded at every use.
        Synchronize(1, 2);
        if (!CpuModified(1) || !CpuModified(2) || HostProt(area + PAGE) != "rw-") {
            std::_Exit(12);
        }
        // The write that would have faulted lands without a fault.
        WriteWord(At(area, PAGE + 8), 6);
        if (!rasterizer.TakeCalls().empty()) {
            std::_Exit(13);
        }
    });
    EXPECT_EQ(result.exit_code, 0) << orvex::test::DescribeChild(result);
    const std::string warning = "Pages that cannot be watched stay CPU-modified";
    const size_t first = result.err.find(warning);
    EXPECT_NE(first, std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(warning, first + 1), std::string::npos) << "one warning";
    EXPECT_NE(result.err.find("it allows at most " + std::to_string(host_memory_mapping_limit()) +
                              " memory mappings, vm.max_map_count"),
              std::string::npos)
        << result.err;
}

TEST_F(AtTheMappingLimit, AnOpeningTheHostRefusesStops) {
    Start();
    // Three watched pages in one mapping: opening the middle one needs two more mappings.
    pages->UpdatePageWatchers<true, false>(FIXED_BASE + 4 * PAGE, 3 * PAGE);
    const orvex::test::ChildResult result = RunAtLimit([this](uint64_t) {
        pages->UpdatePageWatchers<false, false>(FIXED_BASE + 5 * PAGE, PAGE);
    });
    char reason[160];
    std::snprintf(reason, sizeof reason, "Assertion Failed!\nCould not unprotect guest memory 0x%llx - 0x%llx",
                  static_cast<unsigned long long>(FIXED_BASE + 5 * PAGE),
                  static_cast<unsigned long long>(FIXED_BASE + 6 * PAGE));
    const std::optional<std::string> stop = orvex::test::GpuStopReason(result);
    ASSERT_TRUE(stop.has_value()) << orvex::test::DescribeChild(result);
    EXPECT_EQ(stop->rfind(reason, 0), 0u) << *stop;
    pages->UpdatePageWatchers<false, false>(FIXED_BASE + 4 * PAGE, 3 * PAGE);
}

} // namespace
} // namespace tracking_test
