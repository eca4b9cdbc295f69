// The stream ring's bookkeeping on fake ticks: sizes, the wrap and its waits, shared watches, atom
// rounding and watch growth.
#include <algorithm>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/buffer_cache/stream_buffer.h"

namespace {

using VideoCore::StreamRing;

// Ticks up to `gpu` have completed on the GPU; `completed` is what the CPU knows of that.
struct FakeTicks final : VideoCore::StreamTicks {
    // This may lag behind gpu until RefreshCompleted or WaitTick brings it up to date.
    u64 CompletedTick() override {
        return completed;
    }
    void RefreshCompleted() override {
        // The count lets a test tell whether the ring asked for fresh progress or managed with
        // what it knew.
        ++refreshes;
        completed = gpu;
    }
    u64 CurrentTick() override {
        return current;
    }
    void WaitTick(u64 tick, Common::SourceLocation) override {
        waits.push_back(tick);
        // A wait plays the part of the GPU finishing that tick. The maximum keeps progress from
        // going backwards when an older tick is waited for.
        gpu = std::max(gpu, tick);
        completed = gpu;
    }

    u64 completed = 0;
    u64 gpu = 0;
    // Starting at 1 keeps the first tick apart from completed, which starts at 0, so work of tick
    // 1 counts as unfinished.
    u64 current = 1;
    int refreshes = 0;
    std::vector<u64> waits;
};

class Ring : public ::testing::Test {
protected:
    // Prepares and publishes in the current tick.
    std::optional<u64> Take(StreamRing& ring, u64 size, u64 alignment = 0, bool allow_wait = true) {
        const std::optional<u64> offset =
            ring.Prepare(size, alignment, allow_wait, ticks, Common::SourceLocation::current());
        // A refused range is not published, so Advance must not run after a failed Prepare.
        if (offset) {
            ring.Advance(ticks.current);
        }
        return offset;
    }

    FakeTicks ticks;
};

TEST_F(Ring, ExactlyTheRingSizeFitsAndOneByteMoreIsRefused) {
    StreamRing ring{1024, 64, false};
    EXPECT_EQ(Take(ring, 1025), std::nullopt);
    EXPECT_EQ(ring.Offset(), 0u) << "a refused size changes nothing";
    EXPECT_EQ(Take(ring, 1024), 0u);
    EXPECT_EQ(ring.Offset(), 1024u);
    // The ring is full here, yet the oversized request neither wraps nor moves the offset.
    EXPECT_EQ(Take(ring, 1025), std::nullopt);
    EXPECT_EQ(ring.Offset(), 1024u);
}

TEST_F(Ring, NothingWaitsBeforeTheFirstWrap) {
    StreamRing ring{1024, 1, false};
    // Eight ranges of 128 bytes fill the 1024 exactly, each in its own tick from 1 to 8.
    for (u64 i = 0; i < 8; ++i) {
        EXPECT_EQ(Take(ring, 128), i * 128);
        ++ticks.current;
    }
    EXPECT_EQ(ticks.refreshes, 0);
    EXPECT_TRUE(ticks.waits.empty());
    EXPECT_FALSE(ring.Invalidated());

    // The ninth range wraps onto bytes of tick 1.
    EXPECT_EQ(Take(ring, 100), 0u);
    EXPECT_TRUE(ring.Invalidated());
    // Bytes 0 to 99 lie within the first watch, which ends at 128, so tick 1 is the only one to
    // wait for.
    EXPECT_EQ(ticks.waits, std::vector<u64>{1});
}

TEST_F(Ring, RangesBelowTheReachedBoundDoNotWaitAgain) {
    StreamRing ring{1024, 1, false};
    for (u64 i = 0; i < 4; ++i) {
        Take(ring, 256);
        ++ticks.current;
    }
    EXPECT_EQ(Take(ring, 100), 0u);
    EXPECT_EQ(ticks.waits, std::vector<u64>{1});
    const int refreshes = ticks.refreshes;
    EXPECT_EQ(Take(ring, 100), 100u) << "still below the first watch's 256 bytes";
    EXPECT_EQ(ticks.waits, std::vector<u64>{1});
    EXPECT_EQ(ticks.refreshes, refreshes) << "not even the semaphore is asked";
    // This range covers bytes 200 to 599. The watch of tick 2 ends at 512 and that of tick 3 at
    // 768, so both are needed and tick 4 is not.
    EXPECT_EQ(Take(ring, 400), 200u);
    EXPECT_EQ(ticks.waits, (std::vector<u64>{1, 2, 3})) << "up to byte 600: the watches of ticks 2 and 3";
}

TEST_F(Ring, WithoutPermissionBusyBytesAreRefusedAndCompletedOnesTaken) {
    StreamRing ring{1024, 1, false};
    Take(ring, 1000);
    ++ticks.current;
    // 1000 + 100 is past the ring's 1024 bytes, so the ring wraps to 0 and meets the bytes of tick
    // 1, which is unfinished.
    EXPECT_EQ(Take(ring, 100, 0, false), std::nullopt);
    EXPECT_EQ(ticks.refreshes, 1) << "the GPU is asked once";
    EXPECT_TRUE(ticks.waits.empty());
    EXPECT_EQ(ring.Offset(), 0u) << "the wrap before the refusal stays";

    ticks.gpu = 1; // completed, but the CPU does not know yet
    EXPECT_EQ(Take(ring, 100, 0, false), 0u);
    EXPECT_EQ(ticks.refreshes, 2);
    EXPECT_TRUE(ticks.waits.empty());
}

TEST_F(Ring, CommitsOfOneTickShareAWatch) {
    StreamRing ring{4096, 1, false};
    Take(ring, 100);
    Take(ring, 50, 64);
    ASSERT_EQ(ring.CurrentWatchCount(), 1u);
    EXPECT_EQ(ring.CurrentWatch(0).tick, 1u);
    // The second range starts at 128, the next multiple of 64 after 100, and 128 + 50 is 178.
    EXPECT_EQ(ring.CurrentWatch(0).upper_bound, 178u) << "the end of the second range";
    ++ticks.current;
    Take(ring, 10);
    ASSERT_EQ(ring.CurrentWatchCount(), 2u);
    EXPECT_EQ(ring.CurrentWatch(1).upper_bound, 188u);
    EXPECT_EQ(ring.LastTick(), 2u);
}

TEST_F(Ring, NonCoherentRangesCoverWholeAtoms) {
    StreamRing ring{4096, 256, true};
    EXPECT_EQ(Take(ring, 1), 0u);
    EXPECT_EQ(ring.MappedSize(), 256u);
    EXPECT_EQ(ring.Offset(), 256u) << "a 1-byte map takes one 256-byte atom";
    EXPECT_EQ(Take(ring, 1, 64), 256u) << "aligned to the larger of both";
    // The offset is 512 before this call. A multiple of 256 alone would allow 512, but that is not
    // a multiple of 96.
    EXPECT_EQ(Take(ring, 10, 96), 768u) << "aligned to both: 768 is the least common multiple";
    EXPECT_EQ(ring.Offset(), 1024u);
    // The size is 2817 bytes, which rounds up to 12 atoms or 3072 bytes, exactly what is left
    // after 1024.
    EXPECT_EQ(Take(ring, 3072 - 255), 1024u);
    EXPECT_EQ(ring.Offset(), 4096u) << "rounded up to the ring's end";
}

TEST_F(Ring, WatchArraysGrowBy256) {
    StreamRing ring{1 << 20, 1, false};
    EXPECT_EQ(ring.WatchCapacity(), 256u);
    // Each pass has its own tick and so needs its own watch; the 257th no longer fits the first
    // 256. The 4800 bytes taken are far below the ring's 1 MiB, so no wrap interferes.
    for (int i = 0; i < 300; ++i) {
        Take(ring, 16);
        ++ticks.current;
    }
    EXPECT_EQ(ring.CurrentWatchCount(), 300u);
    EXPECT_EQ(ring.WatchCapacity(), 512u);
    EXPECT_EQ(ring.CurrentWatch(299).upper_bound, 300u * 16);
}

} // namespace
