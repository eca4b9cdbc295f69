// The GPU fault buffer on the software driver: bits shaders would set for blocks that are not
// resident are parsed into block addresses on the GPU, and once the GPU is done those blocks become
// resident with their page-table entries.
#include "tests/video_core/buffer_cache/buffer_cache_fixture.h"
#include "video_core/buffer_cache/fault_manager.h"

namespace buffer_cache_test {
namespace {

using VideoCore::FaultManager;

class FaultBuffer : public BufferCacheTest {
protected:
    // The first block of the fault word holding GUEST's block, so whole words line up with blocks.
    static constexpr u64 FIRST_BLOCK = (GUEST >> 16) & ~u64{31};

    // Sets `bits` in fault word `word` counted from FIRST_BLOCK's, as shaders would.
    void SetFaultBits(u64 word, u32 bits) {
        runtime->FillBuffer(&cache->FaultBuffer(), (FIRST_BLOCK / 32 + word) * 4, 4, bits);
    }
    // Parses and runs the follow-up once the GPU is done.
    void Process() {
        cache->ProcessFaultBuffer();
        scheduler->Finish();
        scheduler->PopPendingOperations();
    }
    u64 ResidentBlocks() {
        u64 blocks = 0;
        for (const VideoCore::Backing& backing : cache->Backings()) {
            blocks += backing.end - backing.begin;
        }
        return blocks;
    }
};

TEST_F(FaultBuffer, NoBitSetMakesNothingResident) {
    Start();
    Process();
    EXPECT_EQ(cache->Faults().CompletedFollowUps(), 1u);
    EXPECT_EQ(cache->Faults().LastFollowUp().count, 0u);
    EXPECT_EQ(cache->Faults().LastFollowUp().ranges, 0u);
    EXPECT_TRUE(cache->Backings().empty());
}

TEST_F(FaultBuffer, NeighbouringBlocksBecomeOneResidentRange) {
    Start();
    MapGuest(FIRST_BLOCK << 16, 256 * KiB, 0x5A);
    SetFaultBits(0, 0b110);
    testing::internal::CaptureStderr();
    Process();
    const std::string log = testing::internal::GetCapturedStderr();
    const FaultManager::FollowUp& follow_up = cache->Faults().LastFollowUp();
    EXPECT_EQ(follow_up.count, 2u);
    EXPECT_EQ(follow_up.listed, 2u);
    EXPECT_EQ(follow_up.ranges, 1u);
    for (const u64 block : {FIRST_BLOCK + 1, FIRST_BLOCK + 2}) {
        EXPECT_TRUE(cache->IsBlockResident(block)) << block;
        EXPECT_NE(PageTableEntry(block), 0u) << block;
        char line[80];
        std::snprintf(line, sizeof line, "Accessed non-GPU cached memory at %#llx",
                      static_cast<unsigned long long>(block << 16));
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }
    EXPECT_FALSE(cache->IsBlockResident(FIRST_BLOCK));
    EXPECT_FALSE(cache->IsBlockResident(FIRST_BLOCK + 3));
    EXPECT_EQ(ResidentBlocks(), 2u);
    // The arena holds the guest bytes, and the bits were cleared: a second parse finds nothing.
    const auto [buffer, offset, held] = cache->ObtainBuffer((FIRST_BLOCK + 1) << 16, 64 * KiB, false, false);
    EXPECT_EQ(GpuBytes(*buffer, offset, 64 * KiB), Bytes(64 * KiB, 0x5A));
    Process();
    EXPECT_EQ(cache->Faults().LastFollowUp().count, 0u);
}

TEST_F(FaultBuffer, ASlotListsAtMost1023BlocksAndCountsThemAll) {
    Start();
    // 2000 bits: 62 full words and 16 bits of the next.
    runtime->FillBuffer(&cache->FaultBuffer(), FIRST_BLOCK / 8, 62 * 4, ~0u);
    SetFaultBits(62, 0xFFFF);
    Process();
    const FaultManager::FollowUp& follow_up = cache->Faults().LastFollowUp();
    EXPECT_EQ(follow_up.count, 2000u);
    EXPECT_EQ(follow_up.listed, 1023u);
    EXPECT_EQ(ResidentBlocks(), 1023u);
    Process();
    EXPECT_EQ(cache->Faults().LastFollowUp().count, 0u) << "dropped bits were cleared as well";
}

TEST_F(FaultBuffer, ANinthParseWaitsForTheFirstSlot) {
    Start();
    for (u32 i = 0; i < FaultManager::SLOTS; ++i) {
        cache->ProcessFaultBuffer();
    }
    EXPECT_EQ(cache->Faults().CompletedFollowUps(), 0u) << "eight parses in flight";
    cache->ProcessFaultBuffer();
    EXPECT_GE(cache->Faults().CompletedFollowUps(), 1u) << "the first slot's follow-up ran";
    scheduler->Finish();
    scheduler->PopPendingOperations();
    EXPECT_EQ(cache->Faults().CompletedFollowUps(), 9u);
}

} // namespace
} // namespace buffer_cache_test
