// The sparse residency path, which the software driver cannot run: arena buffers, memory and bind
// submissions come from a recording fake of the device's sparse binding, while the page table is a
// real buffer on the device.
#include <string>
#include <vector>

#include "tests/video_core/buffer_cache/buffer_cache_fixture.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace buffer_cache_test {
namespace {

using VideoCore::ArenaBinds;
using VideoCore::Backing;

// These tests run the buffer cache against a fake sparse device and compare what it was asked with
// the expected allocations, bind lists and waits. GetArena leads to CreateArena, EnsureResident
// allocates memory and fills page table entries, and SubmitPendingArenaBinds hands the collected
// binds to BindSparse and adds a wait to the SubmitInfo. The fixture's SparseRecord is shared with
// the fake by reference, so each request can be read right after the cache call that caused it.
// Handles and device addresses are computed from plain numbers, which lets a test work out the
// expected value.
constexpr u64 FAKE_DEVICE_ADDRESSES = 1ull << 48;

// What the cache asked of the sparse binding.
struct SparseRecord {
    // The bind lists are copied out of the call's arguments, so a test can still compare them
    // after BindSparse has returned. The arena is kept as a pointer and compared by identity.
    struct Submission {
        std::vector<std::pair<const Buffer*, std::vector<vk::SparseMemoryBind>>> binds;
        vk::Semaphore semaphore;
        u64 value;
    };
    std::vector<std::pair<u64, u64>> arenas; // address, size
    std::vector<u64> allocations;            // sizes
    std::vector<vk::DeviceMemory> freed;
    std::vector<Submission> submissions;
    // Returned by each BindSparse call; a test changes it to make the next submission fail.
    vk::Result bind_result = vk::Result::eSuccess;
};

class RecordingSparseDevice final : public VideoCore::SparseArenaDevice {
public:
    RecordingSparseDevice(SparseRecord& record_, u64 alignment_)
        : record{record_}, alignment{alignment_} {}

    // The size comes back unchanged and each memory type bit is set, so the alignment is the one
    // requirement that a test varies.
    vk::MemoryRequirements ArenaRequirements(u64 size) override {
        return {size, alignment, ~0u};
    }
    std::unique_ptr<Buffer> CreateArena(u64 address, u64 size) override {
        record.arenas.emplace_back(address, size);
        return std::make_unique<FakeArena>(address, size);
    }
    // The device address is the guest address plus a fixed base, so the entry for a block can be
    // predicted as FAKE_DEVICE_ADDRESSES + (block << 16).
    u64 DeviceAddress(const Buffer& arena) override {
        return FAKE_DEVICE_ADDRESSES + arena.CpuAddr();
    }
    vk::DeviceMemory Allocate(u64 size, u32) override {
        record.allocations.push_back(size);
        // The size is recorded first, so the first handle is 0x100 and the second 0x200. No handle
        // is null, and Allocation can rebuild each from its number.
        return vk::DeviceMemory{reinterpret_cast<VkDeviceMemory>(record.allocations.size() * 0x100)};
    }
    void Free(vk::DeviceMemory memory) override {
        record.freed.push_back(memory);
    }
    vk::Result BindSparse(std::span<const ArenaBinds> binds, vk::Semaphore semaphore,
                          u64 value) override {
        // The submission is recorded before the result is returned, so a failing bind leaves a
        // record too.
        SparseRecord::Submission& submission = record.submissions.emplace_back();
        for (const ArenaBinds& entry : binds) {
            submission.binds.emplace_back(entry.arena, std::vector<vk::SparseMemoryBind>{
                                                           entry.binds.begin(), entry.binds.end()});
        }
        submission.semaphore = semaphore;
        submission.value = value;
        return record.bind_result;
    }

private:
    // An arena buffer without a device object.
    class FakeArena final : public Buffer {
    public:
        FakeArena(u64 address, u64 size) : Buffer(address, size, MemoryType::Sparse) {}
    };

    SparseRecord& record;
    u64 alignment;
};

// The index counts from 1, in the order of the Allocate calls.
vk::DeviceMemory Allocation(u64 index) {
    return vk::DeviceMemory{reinterpret_cast<VkDeviceMemory>(index * 0x100)};
}

class SparseArenas : public BufferCacheTest {
protected:
    void StartSparse(u64 alignment = 64 * KiB) {
        VideoCore::BufferCacheOptions options;
        options.sparse_device = std::make_unique<RecordingSparseDevice>(record, alignment);
        Start(std::move(options));
        // The geometry is read from the started cache, since it depends on the alignment given to
        // the fake.
        arena_blocks = cache->Geometry().BlocksPerArena();
    }
    std::vector<Backing> Backings() {
        return {cache->Backings().begin(), cache->Backings().end()};
    }

    SparseRecord record;
    u64 arena_blocks = 0;
};

TEST_F(SparseArenas, BlocksFollowTheSparseAlignment) {
    StartSparse();
    EXPECT_TRUE(cache->IsSparse());
    EXPECT_EQ(cache->Geometry().block_bits, 16u);
    // The two sizes agree with each other: 128 MiB holds 2^24 eight-byte values and 2 MiB holds
    // 2^24 bits. At 64 KiB a block, 2^24 blocks span 2^40 bytes.
    EXPECT_EQ(cache->PageTableBuffer().SizeBytes(), 128 * MiB);
    EXPECT_EQ(cache->FaultBuffer().SizeBytes(), 2 * MiB);
    EXPECT_GE(cache->Geometry().arena_bits, 30u);
    EXPECT_TRUE(record.arenas.empty()) << "arenas are made on first use";
}

TEST_F(SparseArenas, GapsOfARequestShareOneAllocationAndOneBindList) {
    StartSparse();
    // Block numbers are addresses shifted right by 16, matching the 64 KiB alignment that
    // StartSparse uses by default.
    const u64 f = GUEST >> 16;
    Buffer* const arena = cache->GetArena(f, f);
    const u64 base = arena->CpuAddr() >> 16;
    // Both block arguments are inclusive: f + 2 to f + 3 is two blocks, or 128 KiB.
    cache->EnsureResident(arena, f + 2, f + 3);
    // Six blocks are asked for and two are resident, which leaves a gap of two blocks on each
    // side. Both gaps come from one 256 KiB allocation, the first at offset 0 and the second at
    // 128 KiB.
    cache->EnsureResident(arena, f, f + 5);
    ASSERT_EQ(record.allocations, (std::vector<u64>{128 * KiB, 256 * KiB}));
    const vk::DeviceMemory first = Allocation(1), second = Allocation(2);
    // Backings are ordered by block and their end is exclusive, unlike the arguments of
    // EnsureResident.
    EXPECT_EQ(Backings(), (std::vector<Backing>{{f, f + 2, second, 0},
                                                {f + 2, f + 4, first, 0},
                                                {f + 4, f + 6, second, 128 * KiB}}));
    for (const u64 block : {f, f + 3, f + 5}) {
        EXPECT_EQ(PageTableEntry(block), FAKE_DEVICE_ADDRESSES + (block << 16)) << block;
    }
    // The block after the last requested one keeps an empty entry, so nothing beyond the request
    // became resident.
    EXPECT_EQ(PageTableEntry(f + 6), 0u);

    // Blocks already resident allocate nothing and bind nothing.
    cache->EnsureResident(arena, f + 1, f + 4);
    EXPECT_EQ(record.allocations.size(), 2u);

    Vulkan::SubmitInfo info;
    cache->SubmitPendingArenaBinds(info);
    ASSERT_EQ(record.submissions.size(), 1u);
    const SparseRecord::Submission& submission = record.submissions[0];
    ASSERT_EQ(submission.binds.size(), 1u) << "one entry per arena";
    EXPECT_EQ(submission.binds[0].first, arena);
    // Bind offsets count from the arena's start, not from address 0, hence the subtraction of its
    // first block.
    const u64 offset = (f - base) << 16;
    // Binds stand in the order they were requested, so the middle blocks of the first call come
    // before the two gaps of the second.
    EXPECT_EQ(submission.binds[0].second,
              (std::vector<vk::SparseMemoryBind>{{offset + 128 * KiB, 128 * KiB, first, 0, {}},
                                                 {offset, 128 * KiB, second, 0, {}},
                                                 {offset + 256 * KiB, 128 * KiB, second, 128 * KiB, {}}}));
    ASSERT_EQ(info.num_wait_semas, 1u) << "the submission waits for the binds";
    EXPECT_EQ(info.wait_semas[0], submission.semaphore);
    EXPECT_EQ(info.wait_ticks[0], submission.value);

    Vulkan::SubmitInfo next;
    cache->SubmitPendingArenaBinds(next);
    EXPECT_EQ(record.submissions.size(), 1u) << "nothing left to bind";
    EXPECT_EQ(next.num_wait_semas, 0u);
}

TEST_F(SparseArenas, ADeviceLostDuringTheBindStops) {
    StartSparse();
    const u64 f = GUEST >> 16;
    cache->EnsureResident(cache->GetArena(f, f), f, f);
    // The result is changed after the block became resident, so there is a pending bind for the
    // submission to fail on.
    record.bind_result = vk::Result::eErrorDeviceLost;
    orvex::test::ExpectGpuStops({{"device lost", [&] {
                                      Vulkan::SubmitInfo info;
                                      cache->SubmitPendingArenaBinds(info);
                                  },
                                  "Assertion Failed!\nDevice lost during submit"}});
}

TEST_F(SparseArenas, ArenasJoinedAcrossASlotBoundarySeeEveryResidentBlock) {
    StartSparse();
    // Both slots empty: one arena over both.
    const u64 boundary = arena_blocks * 3;
    // The request takes the last block of slot 2 and the first of slot 3, so the new arena starts
    // at slot 2 and is two slots long.
    Buffer* const spanning = cache->GetArena(boundary - 1, boundary);
    EXPECT_EQ(spanning->CpuAddr(), (boundary - arena_blocks) << 16);
    EXPECT_EQ(spanning->SizeBytes(), 2 * cache->Geometry().ArenaSize());
    EXPECT_EQ(cache->GetArena(boundary + 5, boundary + 5), spanning);

    // Two arenas of their own, each with resident blocks near the boundary, then a request across.
    const u64 next = arena_blocks * 6;
    // Slot 5 ends at next and slot 6 starts there, so these two requests each stay inside one slot
    // and give separate arenas.
    Buffer* const below = cache->GetArena(next - 4, next - 4);
    Buffer* const above = cache->GetArena(next + 1, next + 1);
    ASSERT_NE(below, above);
    cache->EnsureResident(below, next - 4, next - 3);
    cache->EnsureResident(above, next + 1, next + 1);
    Vulkan::SubmitInfo info;
    // Submitting now empties the pending list, so the second submission holds just the binds that
    // joining causes.
    cache->SubmitPendingArenaBinds(info);

    testing::internal::CaptureStderr();
    Buffer* const joined = cache->GetArena(next - 1, next);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Migrating arena"), std::string::npos) << log;
    EXPECT_EQ(joined->CpuAddr(), below->CpuAddr());
    EXPECT_EQ(joined->SizeBytes(), 2 * cache->Geometry().ArenaSize());
    // Blocks of either old arena must now resolve to the joined one, even though the old buffers
    // still exist.
    EXPECT_EQ(cache->GetArena(next - 4, next - 4), joined);
    EXPECT_EQ(cache->GetArena(next + 1, next + 1), joined);

    cache->SubmitPendingArenaBinds(info);
    ASSERT_EQ(record.submissions.size(), 2u);
    const auto& binds = record.submissions[1].binds;
    ASSERT_EQ(binds.size(), 1u);
    EXPECT_EQ(binds[0].first, joined);
    const u64 start = joined->CpuAddr() >> 16;
    // Each resident range is bound again to its existing memory at its offset in the joined arena:
    // two blocks from next - 4 and one from next + 1. The blocks between them stay unbound.
    EXPECT_EQ(binds[0].second,
              (std::vector<vk::SparseMemoryBind>{
                  {(next - 4 - start) << 16, 128 * KiB, Allocation(1), 0, {}},
                  {(next + 1 - start) << 16, 64 * KiB, Allocation(2), 0, {}}}))
        << "the joined arena binds the memory already resident, and allocates none";
    EXPECT_EQ(record.allocations.size(), 2u);
    // The four are the spanning arena, the two separate ones and the joined one.
    EXPECT_EQ(record.arenas.size(), 4u) << "the old arenas stay alive and bound";
}

} // namespace
} // namespace buffer_cache_test
