// The GPU side's memory adapter over the runtime core's guest memory: the rasterizer's hooks, sparse
// copies, writes around page protection and the protection counters.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "common/orvex_stats.h"
#include "common/singleton.h"
#include "core/memory.h"
#include "tests/core/recording_rasterizer.h"
#include "tests/runtime/memory/memory_fixture.h"
#include "video_core/renderer_vulkan/orvex_copy.h"

namespace core_test {
namespace {

using memory_test::FIXED_BASE;
using memory_test::HostProt;
using memory_test::PAGE;
using memory_test::RW;

// Each test maps guest memory at fixed addresses through the runtime's own calls, then checks what
// the memory manager does with it: which hooks a bound rasterizer receives, which bytes a copy or
// backing write moves, and which counters advance. The manager is one instance reached through a
// singleton, so a rasterizer bound in one test would stay bound in the next. TearDown therefore
// unbinds first, while the fixture's rasterizer still exists, and only then lets the base fixture
// tear down.
class MemoryManagerTest : public memory_test::Memory {
protected:
    void TearDown() override {
        memory->SetRasterizer(nullptr);
        memory_test::Memory::TearDown();
    }

    Core::MemoryManager* memory = Common::Singleton<Core::MemoryManager>::Instance();
    RecordingRasterizer rasterizer;
};

TEST_F(MemoryManagerTest, HooksReachTheBoundRasterizer) {
    // The first page is mapped before the bind and the second after it, so both ways of announcing
    // a mapping are covered.
    const int64_t block = Allocate(2 * PAGE);
    MapDirect(block, PAGE, FIXED_BASE);
    memory->SetRasterizer(&rasterizer);
    // Take empties the log, so each expectation covers only the calls made since the one before.
    EXPECT_EQ(rasterizer.Take(), (std::vector<Call>{{'r', FIXED_BASE, PAGE}, {'m', FIXED_BASE, PAGE}}))
        << "an existing mapping is announced as it binds";

    MapDirect(block + static_cast<int64_t>(PAGE), PAGE, FIXED_BASE + 4 * PAGE);
    ASSERT_EQ(kernel_mprotect(memory_test::At(FIXED_BASE), PAGE, GUEST_PROT_CPU_READ), 0);
    ASSERT_EQ(direct_unmap(reinterpret_cast<void*>(FIXED_BASE), PAGE), 0);
    memory->InvalidateMemory(FIXED_BASE + 4 * PAGE, 64);
    // The protection change and the unmap of the first page together give one invalidate followed
    // by one unmap. The lower-case 'i' also checks that both invalidations arrive with
    // on_gpu_thread false.
    EXPECT_EQ(rasterizer.Take(), (std::vector<Call>{{'r', FIXED_BASE + 4 * PAGE, PAGE},
                                                    {'m', FIXED_BASE + 4 * PAGE, PAGE},
                                                    {'i', FIXED_BASE, PAGE},
                                                    {'u', FIXED_BASE, PAGE},
                                                    {'i', FIXED_BASE + 4 * PAGE, 64}}));

    memory->SetRasterizer(nullptr);
    // This address was unmapped above, so the mapping is a new one that a bound rasterizer would
    // have been told of.
    MapDirect(block, PAGE, FIXED_BASE);
    memory->InvalidateMemory(FIXED_BASE, 64);
    EXPECT_EQ(rasterizer.Take(), std::vector<Call>{}) << "nothing reaches an unbound rasterizer";
}

// Holds every map call until released.
class BlockingRasterizer final : public RecordingRasterizer {
public:
    // Entered is set before the wait, so a test that sees it knows the caller is inside the hook.
    // The call is recorded only after the release.
    void MapMemory(uint64_t address, uint64_t size) override {
        entered.store(true);
        entered.notify_all();
        release.wait(false);
        RecordingRasterizer::MapMemory(address, size);
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
};

TEST_F(MemoryManagerTest, UnbindingWaitsForTheHookCallInFlight) {
    BlockingRasterizer blocking;
    // Binding announces existing mappings through MapMemory on this very thread, so the gate is
    // open during the bind and closed afterwards. Entered is reset too, in case the bind set it.
    blocking.release.store(true);
    memory->SetRasterizer(&blocking);
    blocking.release.store(false);
    blocking.entered.store(false);

    const int64_t block = Allocate(PAGE);
    std::thread guest([&] { MapDirect(block, PAGE, FIXED_BASE); });
    // Returns once the guest thread is inside the hook; unbinding earlier could finish before
    // there was any call to wait for.
    blocking.entered.wait(false);
    std::atomic<bool> unbound{false};
    std::thread unbinder([&] {
        memory->SetRasterizer(nullptr);
        unbound.store(true);
    });
    // The pause gives the unbinder time to return too early. If that thread is slow to start, the
    // check below still passes, so a loaded machine can't cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // This must not be an ASSERT: returning here would destroy two joinable threads, which
    // terminates the process.
    EXPECT_FALSE(unbound.load()) << "the unbind returned while the map call still ran";
    // The release has to come before the joins, as both threads are waiting on the hook call.
    blocking.release.store(true);
    blocking.release.notify_all();
    unbinder.join();
    guest.join();
    EXPECT_TRUE(unbound.load());
    EXPECT_EQ(memory->Rasterizer(), nullptr);
}

TEST_F(MemoryManagerTest, SparseCopyReadsUnmappedPartsAsZeros) {
    // A gap, one mapped page, a reserved page, the mapped page again, then nothing above.
    const int64_t block = Allocate(PAGE);
    uint8_t* area = MapDirect(block, PAGE, FIXED_BASE + PAGE);
    std::memset(area, 0xAB, PAGE);
    // The reserved page has an address range but no memory behind it, and must read as zeros just
    // like the gap.
    Reserve(PAGE, FIXED_BASE + 2 * PAGE);
    // The same block is mapped a second time, so this page shows 0xAB without being filled.
    MapDirect(block, PAGE, FIXED_BASE + 3 * PAGE);
    // The filler 0xEE is neither of the expected values, so a byte the copy skipped is caught.
    std::vector<uint8_t> copy(5 * PAGE + 100, 0xEE);
    memory->CopySparseMemory(FIXED_BASE + 8, copy.data(), copy.size());

    // The half-open ranges cover the whole buffer. The copy starts 8 bytes into the first page, so
    // each boundary lies 8 bytes early: copy[PAGE - 8] comes from FIXED_BASE + PAGE, the first
    // mapped byte.
    const struct {
        uint64_t from, to;
        uint8_t value;
    } expected[] = {
        {0, PAGE - 8, 0}, {PAGE - 8, 2 * PAGE - 8, 0xAB}, {2 * PAGE - 8, 3 * PAGE - 8, 0},
        {3 * PAGE - 8, 4 * PAGE - 8, 0xAB}, {4 * PAGE - 8, copy.size(), 0},
    };
    for (const auto& e : expected) {
        for (uint64_t i = e.from; i < e.to; ++i) {
            ASSERT_EQ(copy[i], e.value) << "byte " << i;
        }
    }
    memory->CopySparseMemory(FIXED_BASE, nullptr, 0);  // nothing to do, nothing touched
}

TEST_F(MemoryManagerTest, SparseCopyReadsPagesNoCpuAccessMayRead) {
    // One page without guest access, one the GPU side read-protected for its tracking: copies of
    // either run on GPU-side threads, which must never fault on them.
    const int64_t block = Allocate(2 * PAGE);
    uint8_t* area = MapDirect(block, 2 * PAGE, FIXED_BASE);
    // The fill has to come before the two protection changes, after which a plain write here would
    // fault.
    std::memset(area, 0x5C, 2 * PAGE);
    ASSERT_EQ(kernel_mprotect(area, PAGE, 0), 0);
    ASSERT_EQ(runtime_memory_gpu_protect(FIXED_BASE + PAGE, PAGE, 0, 0), 0);
    // With the host showing no access on either page, a plain read through these addresses would
    // fault, so the copy below has to reach the bytes another way.
    ASSERT_EQ(HostProt(area), "---");
    ASSERT_EQ(HostProt(area + PAGE), "---");

    std::vector<uint8_t> copy(2 * PAGE, 0);
    memory->CopySparseMemory(FIXED_BASE, copy.data(), copy.size());
    EXPECT_EQ(copy, std::vector<uint8_t>(2 * PAGE, 0x5C));
    ASSERT_EQ(runtime_memory_gpu_protect(FIXED_BASE + PAGE, PAGE, 1, 1), 0);
}

TEST_F(MemoryManagerTest, LargeCopiesSplitIntoHalfMebibyteChunksForThePool) {
    // Without the pool a copy is one chunk. With it, sizes from 2 MiB up are divided by 512 KiB
    // and rounded up: 2 MiB gives 4, one byte more gives 5, and one byte less stays whole.
    const struct {
        uint64_t size;
        bool pool;
        uint64_t chunks;
    } cases[] = {
        {3ull << 20, true, 6},         {3ull << 20, false, 1},
        {(2ull << 20) - 1, true, 1},   {2ull << 20, true, 4},
        {(2ull << 20) + 1, true, 5},   {1, true, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Core::SparseCopyChunks(c.size, c.pool), c.chunks) << c.size << (c.pool ? " pooled" : "");
    }

    // 3 MiB through the pool: a mapped MiB at 1 MiB in, the rest unmapped, every chunk in place.
    ASSERT_TRUE(OrvexCopy::Enabled()) << "the copy pool has no workers";
    const uint64_t mib = 1ull << 20;
    const int64_t block = Allocate(mib);
    uint8_t* area = MapDirect(block, mib, FIXED_BASE + mib);
    for (uint64_t i = 0; i < mib; ++i) {
        // The shifted term tells chunks apart, since i * 7 alone repeats every 256 bytes. Offset 0
        // holds 0, while offset 512 KiB holds 128, so two swapped chunks would show.
        area[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    }
    std::vector<uint8_t> copy(3 * mib, 0xEE);
    memory->CopySparseMemory(FIXED_BASE, copy.data(), copy.size());
    for (uint64_t i = 0; i < copy.size(); ++i) {
        // Below 1 MiB this wraps around, which is harmless because j is used only for the mapped
        // MiB.
        const uint64_t j = i - mib;
        const uint8_t want = i >= mib && i < 2 * mib ? static_cast<uint8_t>(j * 7 + (j >> 12)) : 0;
        ASSERT_EQ(copy[i], want) << "byte " << i;
    }
}

TEST_F(MemoryManagerTest, BackingWritesPassProtectionAndReportImageSizedWrites) {
    const int64_t block = Allocate(PAGE);
    uint8_t* area = MapDirect(block, PAGE, FIXED_BASE);
    memory->SetRasterizer(&rasterizer);
    // Drops the calls that announced the mapping at the bind.
    rasterizer.Take();
    memory->GetAddressSpace().Protect(FIXED_BASE, PAGE, Core::MemoryPermission::Read);
    ASSERT_EQ(HostProt(area), "r--");

    const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Both writes land on a page the host holds read-only. The test pins 8 bytes as unreported and
    // 16 as reported, and leaves the sizes between them open.
    EXPECT_TRUE(memory->TryWriteBacking(area + 32, bytes, 8));
    EXPECT_EQ(rasterizer.Take(), std::vector<Call>{}) << "8 bytes are a label, not image data";
    EXPECT_TRUE(memory->TryWriteBacking(area + 64, bytes, 16));
    EXPECT_EQ(rasterizer.Take(), (std::vector<Call>{{'b', FIXED_BASE + 64, 16}}));
    EXPECT_EQ(std::memcmp(area + 32, bytes, 8), 0);
    EXPECT_EQ(std::memcmp(area + 64, bytes, 16), 0);

    EXPECT_FALSE(memory->TryWriteBacking(reinterpret_cast<void*>(FIXED_BASE + 2 * PAGE), bytes, 16)) << "a gap";
    // Eight bytes would fit in the page and eight would not; the write as a whole is refused, and
    // nothing is reported for it.
    EXPECT_FALSE(memory->TryWriteBacking(area + PAGE - 8, bytes, 16)) << "running into a gap";
    EXPECT_EQ(rasterizer.Take(), std::vector<Call>{});
}

TEST_F(MemoryManagerTest, ProtectCountsCallsAndPages) {
    const int64_t block = Allocate(PAGE);
    uint8_t* area = MapDirect(block, PAGE, FIXED_BASE);
    Core::AddressSpace& space = memory->GetAddressSpace();
    struct Counters {
        uint64_t calls, pages, revoke_calls, revoke_pages;
        bool operator==(const Counters&) const = default;
    };
    // The counters are shared by the whole process and earlier tests move them, so only
    // differences are compared.
    const auto read = [] {
        return Counters{OrvexStats::protect_calls.load(), OrvexStats::protect_pages.load(),
                        OrvexStats::protect_revoke_calls.load(), OrvexStats::protect_revoke_pages.load()};
    };
    const auto delta = [](Counters after, Counters before) {
        return Counters{after.calls - before.calls, after.pages - before.pages,
                        after.revoke_calls - before.revoke_calls, after.revoke_pages - before.revoke_pages};
    };
    // Pages are 4 KiB and a partial one counts whole: 4097 bytes make 2, and PAGE makes 4. Read
    // and None also count as revokes, ReadWrite does not. The cases build on each other, and the
    // last one gives the whole page its access back.
    const struct {
        uint64_t size;
        Core::MemoryPermission permission;
        Counters counted;
        const char* host;
    } cases[] = {
        {4097, Core::MemoryPermission::Read, {1, 2, 1, 2}, "r--"},
        {4096, Core::MemoryPermission::ReadWrite, {1, 1, 0, 0}, "rw-"},
        {PAGE, Core::MemoryPermission::None, {1, 4, 1, 4}, "---"},
        {PAGE, Core::MemoryPermission::ReadWrite, {1, 4, 0, 0}, "rw-"},
    };
    for (const auto& c : cases) {
        const Counters before = read();
        space.Protect(FIXED_BASE, c.size, c.permission);
        EXPECT_EQ(delta(read(), before), c.counted) << c.size;
        EXPECT_EQ(HostProt(area), c.host) << c.size;
    }
    const auto regions = space.GetUsableRegions();
    ASSERT_EQ(regions.iterative_size(), 1u);
    // The single region is half-open: its last address is CONSOLE_RANGE_END - 1.
    EXPECT_EQ(regions.begin()->lower(), CONSOLE_RANGE_START);
    EXPECT_EQ(regions.begin()->upper(), CONSOLE_RANGE_END);
    EXPECT_TRUE(boost::icl::contains(regions, CONSOLE_RANGE_END - 1));
    EXPECT_FALSE(boost::icl::contains(regions, CONSOLE_RANGE_END));
}

} // namespace
} // namespace core_test
