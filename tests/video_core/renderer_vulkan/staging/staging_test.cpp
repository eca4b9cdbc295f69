// The staging pool on the software driver: size classes, ring and large buffers, reuse by tick,
// trimming and the keep limit, and stream buffers that never hand out a busy or oversized range.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "video_core/buffer_cache/stream_buffer.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_staging_buffer_pool.h"

namespace {

using SchedulerTest::SharedInstance;
using Vulkan::StagingBufferPool;
using Vulkan::StagingBufferRef;
using VideoCore::MemoryType;

// Checks the staging pool first through its static size rules and then on real memory, with GPU
// progress driven by hand. Within a test, requests belong to the scheduler's open tick and keep
// their memory busy until scheduler.Finish completes it; TickFrame only advances the idle count
// that trimming uses. Most expectations therefore compare buffer identity or block counts before
// and after a Finish. Pools that depend on the keep limit are built after a KeepMb, and stream
// buffers are tested directly, without a pool.
constexpr u64 KiB = 1024;
constexpr u64 MiB = 1024 * KiB;

// Sets ORVEX_STAGING_KEEP_MB for one pool's construction.
class KeepMb {
public:
    // The old value is copied into a string because setenv and unsetenv may invalidate what getenv
    // returned. A null value runs the scope with the variable unset. The object has to be declared
    // before the pool that is to see the value.
    explicit KeepMb(const char* value) {
        if (const char* old = std::getenv("ORVEX_STAGING_KEEP_MB")) {
            saved = old;
        }
        if (value) {
            setenv("ORVEX_STAGING_KEEP_MB", value, 1);
        } else {
            unsetenv("ORVEX_STAGING_KEEP_MB");
        }
    }
    // Puts the variable back as it was, so that pools built by later tests don't inherit this
    // limit.
    ~KeepMb() {
        if (saved) {
            setenv("ORVEX_STAGING_KEEP_MB", saved->c_str(), 1);
        } else {
            unsetenv("ORVEX_STAGING_KEEP_MB");
        }
    }

private:
    // Empty when the variable was not set, which is kept apart from a variable set to an empty
    // string.
    std::optional<std::string> saved;
};

// The granularities fit a quarter of the size, rounded down to a power of two and at least 64 KiB:
// a quarter of 24 MiB is 6 MiB, giving 4 MiB. Capacity rounds the size up to that step, and the
// reuse limit is the size plus 25 % or the capacity, whichever is larger. For 129 MiB that means
// steps of 32 MiB, a capacity of 160 MiB and a limit of 161.25 MiB.
TEST(StagingSizeClasses, GranularityCapacityAndReuseLimit) {
    const struct {
        u64 size;
        u64 granularity;
        u64 capacity;
        u64 limit;
    } cases[] = {
        {0, 64 * KiB, 64 * KiB, 64 * KiB},
        {100, 64 * KiB, 64 * KiB, 64 * KiB},
        {64 * KiB, 64 * KiB, 64 * KiB, 80 * KiB},
        {1 * MiB, 256 * KiB, 1 * MiB, 1 * MiB + 256 * KiB},
        {16 * MiB + 1, 4 * MiB, 20 * MiB, 20 * MiB + 1},
        {20 * MiB, 4 * MiB, 20 * MiB, 25 * MiB},
        {24 * MiB, 4 * MiB, 24 * MiB, 30 * MiB},
        {129 * MiB, 32 * MiB, 160 * MiB, 161 * MiB + 256 * KiB},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StagingBufferPool::LargeGranularity(c.size), c.granularity) << c.size;
        EXPECT_EQ(StagingBufferPool::LargeCapacity(c.size), c.capacity) << c.size;
        EXPECT_EQ(StagingBufferPool::LargeReuseLimit(c.size), c.limit) << c.size;
    }
    EXPECT_EQ(StagingBufferPool::LargeCapacity(16 * MiB + 1), 20'971'520u);
}

// The value counts MiB and is divided by the 16 MiB block size, rounding down: 100 gives 6 and 15
// gives 0. Text that is no number keeps nothing, unlike an unset variable, which keeps 32 blocks;
// a number too large for 64 bits is capped at the maximum before the division.
TEST(StagingSizeClasses, KeepBlocks) {
    const struct {
        const char* value;
        u64 blocks;
    } cases[] = {
        {nullptr, 32}, {"100", 6}, {"512", 32}, {"15", 0}, {"16", 1}, {"0", 0}, {"junk", 0},
        {"99999999999999999999", UINT64_MAX / 16},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StagingBufferPool::KeepBlocksFor(c.value), c.blocks)
            << (c.value ? c.value : "(unset)");
    }
}

// Each test gets a new scheduler on the shared instance. The pools are locals of the test bodies,
// so they are destroyed before the scheduler they were built with.
class StagingPool : public ::testing::Test {
protected:
    Vulkan::Scheduler scheduler{SharedInstance()};
};

TEST_F(StagingPool, RingServesUpToOneBlockAndLargeBuffersTheRest) {
    StagingBufferPool pool{SharedInstance(), scheduler};
    ASSERT_EQ(pool.RingBlockCount(MemoryType::HostUncached), 8u);
    EXPECT_EQ(pool.RingBlockCount(MemoryType::HostCached), 0u);

    // Exactly one block is the largest request the ring takes; the request one byte larger below
    // goes to a large buffer.
    const StagingBufferRef whole = pool.Request(16 * MiB, MemoryType::HostUncached);
    ASSERT_NE(whole.mapped, nullptr);
    EXPECT_EQ(whole.mapped[0], 0);
    EXPECT_EQ(whole.mapped[16 * MiB - 1], 0) << "blocks made up front start zeroed";
    EXPECT_EQ(whole.buffer->SizeBytes(), 16 * MiB);
    EXPECT_EQ(whole.offset, 0u);
    EXPECT_EQ(pool.LargeBufferCount(MemoryType::HostUncached), 0u);
    EXPECT_EQ(pool.RingBlockCount(MemoryType::HostUncached), 8u);

    const StagingBufferRef large = pool.Request(16 * MiB + 1, MemoryType::HostUncached);
    EXPECT_EQ(large.buffer->SizeBytes(), 20'971'520u);
    // The reference reports the size asked for, while the buffer behind it is rounded up to 20
    // MiB.
    EXPECT_EQ(large.size, 16 * MiB + 1);
    EXPECT_EQ(pool.LargeBufferCount(MemoryType::HostUncached), 1u);

    // Aligned ring requests follow each other in one block, mapped at their offsets.
    const StagingBufferRef a = pool.Request(100, MemoryType::HostUncached, 256);
    const StagingBufferRef b = pool.Request(100, MemoryType::HostUncached, 256);
    ASSERT_NE(a.mapped, nullptr);
    EXPECT_EQ(b.offset % 256, 0u);
    // The second request may land in another block, and offsets in different blocks can't be
    // compared.
    if (a.buffer == b.buffer) {
        EXPECT_GE(b.offset, a.offset + 100);
    }
    EXPECT_EQ(a.mapped, a.buffer->MappedData() + a.offset);
    std::memset(a.mapped, 0xAB, a.size);
    std::memset(b.mapped, 0xCD, b.size);
    // Read after b was filled, so an overlap reaching a's last byte would show as 0xCD.
    EXPECT_EQ(a.mapped[99], 0xAB);

    // Device-local staging memory is not mapped.
    EXPECT_EQ(pool.Request(4 * KiB, MemoryType::DeviceLocal).mapped, nullptr);

    // A host-cached ring starts on demand.
    const StagingBufferRef cached = pool.Request(4 * KiB, MemoryType::HostCached);
    EXPECT_EQ(cached.type, MemoryType::HostCached);
    EXPECT_EQ(pool.RingBlockCount(MemoryType::HostCached), 1u);
}

// The allocator's bytes in use: what the pool's blocks and buffers hold.
u64 AllocatedBytes() {
    // Counts the whole shared instance, not one pool, so it is only useful compared with an
    // earlier reading.
    return SharedInstance().GetAllocator()->GetStatistics().total.allocation_bytes;
}

// Destroyed right after the submission of a copy between its memory, the pool keeps the memory
// until the GPU has completed: no "in use" message, and the allocator gets it back after the wait.
TEST_F(StagingPool, MemoryOutlivesThePoolUntilTheGpuIsDone) {
    const u64 before = AllocatedBytes();
    {
        StagingBufferPool pool{SharedInstance(), scheduler};
        const StagingBufferRef ring = pool.Request(1 * MiB, MemoryType::HostUncached);
        const StagingBufferRef large = pool.Request(32 * MiB, MemoryType::HostCached);
        // The handles and the offset are captured by value, so the recorded copy doesn't refer
        // back to the local references.
        scheduler.Record([src = ring.buffer->Handle(), dst = large.buffer->Handle(),
                          offset = ring.offset](vk::CommandBuffer cmdbuf) {
            cmdbuf.copyBuffer(src, dst, vk::BufferCopy{offset, 0, 1 * MiB});
        });
        // Submits without waiting, so the pool is destroyed while the copy may still be running.
        scheduler.Flush();
        ASSERT_GT(AllocatedBytes(), before + 32 * MiB);
    }
    EXPECT_GT(AllocatedBytes(), before + 32 * MiB) << "freed while the copy may still run";
    // Finish waits for the copy, and the pending operations are then run by hand; the count is
    // expected back at the baseline after both.
    scheduler.Finish();
    scheduler.PopPendingOperations();
    EXPECT_EQ(AllocatedBytes(), before);
}

TEST_F(StagingPool, RequestsBeyondThePreallocatedBlocksGetBuffersOfTheirOwnSize) {
    StagingBufferPool pool{SharedInstance(), scheduler};
    // More than the 128 MiB made up front: one buffer large enough for all of it.
    const u64 size = 129 * MiB;
    const StagingBufferRef ref = pool.Request(size, MemoryType::HostUncached);
    ASSERT_NE(ref.mapped, nullptr);
    EXPECT_GE(ref.buffer->SizeBytes(), size);
    EXPECT_EQ(ref.offset, 0u);
    // Writing the first and last byte shows that the mapping spans the whole request.
    ref.mapped[0] = 1;
    ref.mapped[size - 1] = 2;
    EXPECT_EQ(pool.RingBlockCount(MemoryType::HostUncached), 8u);
}

TEST_F(StagingPool, BusyBlocksMakeTheRingGrow) {
    StagingBufferPool pool{SharedInstance(), scheduler};
    // The references are dropped at once, yet the blocks stay busy: for ring memory the tick
    // counts, not whether a caller still holds the reference.
    for (int i = 0; i < 8; ++i) {
        pool.Request(16 * MiB, MemoryType::HostUncached);
    }
    EXPECT_EQ(pool.RingBlockCount(MemoryType::HostUncached), 8u);
    pool.Request(16, MemoryType::HostUncached);
    EXPECT_EQ(pool.RingBlockCount(MemoryType::HostUncached), 9u) << "every block is busy";

    // Once the tick has completed the blocks serve again.
    scheduler.Finish();
    for (int i = 0; i < 8; ++i) {
        pool.Request(16 * MiB, MemoryType::HostUncached);
    }
    EXPECT_EQ(pool.RingBlockCount(MemoryType::HostUncached), 9u);
}

TEST_F(StagingPool, DedicatedBuffersAreHeldUntilFreed) {
    StagingBufferPool pool{SharedInstance(), scheduler};
    const StagingBufferRef first = pool.Request(100, MemoryType::HostUncached, 1, true);
    EXPECT_EQ(first.buffer->SizeBytes(), 64 * KiB);
    // With the tick completed, only the hold keeps the first buffer from being chosen again.
    scheduler.Finish();
    const StagingBufferRef second = pool.Request(100, MemoryType::HostUncached, 1, true);
    EXPECT_NE(second.buffer, first.buffer) << "a held buffer is never chosen";

    pool.FreeDeferred(first);
    const StagingBufferRef busy = pool.Request(100, MemoryType::HostUncached, 1, true);
    EXPECT_NE(busy.buffer, first.buffer) << "freed in a tick that has not completed";
    scheduler.Finish();
    const StagingBufferRef again = pool.Request(100, MemoryType::HostUncached, 1, true);
    // The second and third buffers are still held, so the first is the only one that can serve,
    // and the count stays at three.
    EXPECT_EQ(again.buffer, first.buffer);
    EXPECT_EQ(pool.LargeBufferCount(MemoryType::HostUncached), 3u);
}

TEST_F(StagingPool, LargeBuffersAreReusedWithinTheirSizeClass) {
    StagingBufferPool pool{SharedInstance(), scheduler};
    const StagingBufferRef b24 = pool.Request(24 * MiB, MemoryType::HostUncached);
    const StagingBufferRef b28 = pool.Request(28 * MiB, MemoryType::HostUncached);
    ASSERT_EQ(b24.buffer->SizeBytes(), 24 * MiB);
    ASSERT_EQ(b28.buffer->SizeBytes(), 28 * MiB);

    // Both busy: a new buffer.
    const StagingBufferRef busy = pool.Request(20 * MiB, MemoryType::HostUncached);
    EXPECT_NE(busy.buffer, b24.buffer);
    EXPECT_NE(busy.buffer, b28.buffer);
    scheduler.Finish();

    // 20 MiB reuses its own 20 MiB buffer, the smallest that fits.
    EXPECT_EQ(pool.Request(20 * MiB, MemoryType::HostUncached).buffer, busy.buffer);
    // With that one busy again: 24 MiB is within 25 % of 20 MiB, 28 MiB is not.
    EXPECT_EQ(pool.Request(20 * MiB, MemoryType::HostUncached).buffer, b24.buffer);
    const std::size_t before = pool.LargeBufferCount(MemoryType::HostUncached);
    // The 20 and 24 MiB buffers are now both in use in the open tick. The 28 MiB one is idle but
    // above the 25 MiB reuse limit, so a new buffer is made.
    const StagingBufferRef fresh = pool.Request(20 * MiB, MemoryType::HostUncached);
    EXPECT_NE(fresh.buffer, b28.buffer);
    EXPECT_EQ(pool.LargeBufferCount(MemoryType::HostUncached), before + 1);
}

TEST_F(StagingPool, IdleRingBlocksGoAfter3000FramesDownToTheKeepLimit) {
    // 100 MiB is 6 whole blocks of 16 MiB, so two of the eight made up front may go.
    KeepMb keep{"100"};
    StagingBufferPool pool{SharedInstance(), scheduler};
    ASSERT_EQ(pool.KeepBlocks(), 6u);
    for (int i = 0; i < 2999; ++i) {
        pool.TickFrame();
    }
    EXPECT_EQ(pool.RingBlockCount(MemoryType::HostUncached), 8u) << "idle for 2999 frames";
    pool.TickFrame();
    EXPECT_EQ(pool.RingBlockCount(MemoryType::HostUncached), 6u) << "idle for 3000 frames";
    // As many idle frames again must not take the ring below the limit.
    for (int i = 0; i < 3000; ++i) {
        pool.TickFrame();
    }
    EXPECT_EQ(pool.RingBlockCount(MemoryType::HostUncached), 6u);
}

TEST_F(StagingPool, TrimmingWaitsForTheLastTickOfABlock) {
    KeepMb keep{"0"};
    StagingBufferPool pool{SharedInstance(), scheduler};
    // Leaves one ring block and two large buffers used in the open tick, one of the two also held.
    // The other seven ring blocks are never touched.
    pool.Request(64, MemoryType::HostUncached);
    const StagingBufferRef held = pool.Request(32 * MiB, MemoryType::HostUncached, 1, true);
    pool.Request(32 * MiB, MemoryType::HostUncached);
    for (int i = 0; i < 3000; ++i) {
        pool.TickFrame();
    }
    EXPECT_EQ(pool.RingBlockCount(MemoryType::HostUncached), 1u)
        << "the block used in the open tick stays";
    EXPECT_EQ(pool.LargeBufferCount(MemoryType::HostUncached), 2u);

    scheduler.Finish();
    // One frame is enough here: the idle time had already passed, and only the open tick was
    // holding the memory back.
    pool.TickFrame();
    EXPECT_EQ(pool.RingBlockCount(MemoryType::HostUncached), 0u);
    EXPECT_EQ(pool.LargeBufferCount(MemoryType::HostUncached), 1u) << "the held buffer stays";
    // Freeing ends the hold but ties the buffer to the open tick, so 3000 more frames can't trim
    // it until the Finish below.
    pool.FreeDeferred(held);
    for (int i = 0; i < 3000; ++i) {
        pool.TickFrame();
    }
    EXPECT_EQ(pool.LargeBufferCount(MemoryType::HostUncached), 1u) << "freed in an open tick";
    scheduler.Finish();
    pool.TickFrame();
    EXPECT_EQ(pool.LargeBufferCount(MemoryType::HostUncached), 0u);

    // An empty ring starts again on the next request.
    const StagingBufferRef ref = pool.Request(64, MemoryType::HostUncached);
    EXPECT_NE(ref.mapped, nullptr);
    EXPECT_EQ(pool.RingBlockCount(MemoryType::HostUncached), 1u);
}

TEST_F(StagingPool, StreamBuffersNeverHandOutBusyOrOversizedRanges) {
    VideoCore::StreamBuffer stream{SharedInstance(), scheduler, MemoryType::HostUncached, 1 * MiB};
    // One byte more than the whole buffer can never fit, so it is refused even though nothing is
    // busy.
    EXPECT_FALSE(stream.Reserve(1 * MiB + 1, 1, false));
    const auto first = stream.Reserve(768 * KiB, 1, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 0u);
    EXPECT_EQ(stream.LastTick(), scheduler.CurrentTick());
    // The rest of the buffer is too small: the ring wraps onto the busy start and refuses, and so
    // does a smaller request there, since the start is still busy.
    EXPECT_FALSE(stream.Reserve(512 * KiB, 1, false));
    // 200 KiB would have fitted in the 256 KiB behind the first range, but the refused request
    // before it has already moved the ring to the start.
    EXPECT_FALSE(stream.Reserve(200 * KiB, 4 * KiB, false));
    scheduler.Finish();
    const auto wrapped = stream.Reserve(512 * KiB, 1, false);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(*wrapped, 0u);
    // Waiting is allowed: the busy range's tick is submitted and waited for.
    const auto waited = stream.Reserve(1 * MiB, 1, true);
    ASSERT_TRUE(waited);
    EXPECT_EQ(*waited, 0u);
    // LastTick now names the tick of the new range, so the one before it is the tick that had to
    // complete.
    EXPECT_TRUE(scheduler.IsFree(stream.LastTick() - 1)) << "the wrapped range's tick completed";
}

} // namespace
