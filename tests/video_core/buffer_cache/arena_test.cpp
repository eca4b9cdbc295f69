// The buffer cache's rules that need no device: arena and block sizes, the interval lists of
// backings and gaps, range sets, the fault window and the buffer statistics.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/gpu_stop.h"
#include "video_core/buffer_cache/arena.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/buffer_stats.h"
#include "video_core/buffer_cache/interval_list.h"
#include "video_core/buffer_cache/range_set.h"

namespace {

using VideoCore::Backing;
using VideoCore::Interval;
using VideoCore::IntervalList;

constexpr u64 KiB = 1ull << 10;
constexpr u64 MiB = 1ull << 20;
constexpr u64 GiB = 1ull << 30;

// The arena is the largest of 4, 2 and 1 GiB whose double still fits the driver's limit, since two
// arenas can be joined into one buffer. A limit of 8 GiB gives 4 GiB, and one byte less gives 2
// GiB. 1 GiB is the floor, so limits of 512 MiB and 0 get it although its double does not fit.
// Anything below 4 GiB is flagged as reduced.
TEST(ArenaSizing, SparseArenasFollowTheDriverBufferLimit) {
    const struct {
        u64 max_buffer_size;
        u64 arena_size;
        bool reduced;
    } cases[] = {
        {16 * GiB, 4 * GiB, false}, {8 * GiB, 4 * GiB, false},    {8 * GiB - 1, 2 * GiB, true},
        {4 * GiB, 2 * GiB, true},   {4 * GiB - 1, 1 * GiB, true}, {2 * GiB, 1 * GiB, true},
        {512 * MiB, 1 * GiB, true}, {0, 1 * GiB, true},
    };
    for (const auto& c : cases) {
        const VideoCore::SparseArenaSize size = VideoCore::SparseArenaBits(c.max_buffer_size);
        EXPECT_EQ(1ull << size.arena_bits, c.arena_size) << c.max_buffer_size;
        EXPECT_EQ(size.reduced, c.reduced) << c.max_buffer_size;
    }
}

// The block is 16 KiB rounded up to a multiple of the alignment, so an alignment of 64 KiB gives
// 64 KiB. An alignment of 0 is accepted and gives the same 16 KiB as 1.
TEST(ArenaSizing, SparseBlocksAreAtLeast16KiBInWholeAlignments) {
    const struct {
        u64 alignment;
        u64 block;
    } cases[] = {{0, 16 * KiB},      {1, 16 * KiB},       {4 * KiB, 16 * KiB}, {16 * KiB, 16 * KiB},
                 {64 * KiB, 64 * KiB}, {2 * MiB, 2 * MiB}};
    for (const auto& c : cases) {
        EXPECT_EQ(VideoCore::SparseBlockSize(c.alignment), c.block) << c.alignment;
    }
    // Rounding up to a multiple need not give a power of two, and such a size must stop rather
    // than be used. 24 KiB is taken as it is, and 12 KiB needs two multiples to reach 16 KiB, so
    // both end at 24576.
    orvex::test::ExpectGpuStops({
        {"24 KiB", [] { VideoCore::SparseBlockSize(24 * KiB); },
         "Assertion Failed!\nSparse block size 24576 is not a power of 2"},
        {"12 KiB rounds 16 KiB up to 24 KiB", [] { VideoCore::SparseBlockSize(12 * KiB); },
         "Assertion Failed!\nSparse block size 24576 is not a power of 2"},
    });
}

// The result is the smallest of an eighth of the budget, half the largest allocation and the
// sparse arena size, rounded down to a power of two and never below 64 MiB. With 16 GiB of budget
// and allocations of 256 MiB, the eighth is 2 GiB but the half is 128 MiB, so 128 MiB wins.
TEST(ArenaSizing, OrdinaryArenasLetSeveralFitTheBudget) {
    const struct {
        u64 budget;
        u64 max_allocation;
        u32 sparse_bits;
        u64 arena_size;
    } cases[] = {
        {1792 * MiB, 2 * GiB, 30, 128 * MiB}, // an eighth is 224 MiB
        {16 * GiB, 4 * GiB, 32, 2 * GiB},     // two arenas make one allocation
        {64 * GiB, 16 * GiB, 32, 4 * GiB},    // no larger than sparse arenas
        {64 * GiB, 16 * GiB, 30, 1 * GiB},
        {16 * GiB, 256 * MiB, 32, 128 * MiB},
        {256 * MiB, 2 * GiB, 30, 64 * MiB}, // the lower limit
        {0, 0, 30, 64 * MiB},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(1ull << VideoCore::OrdinaryArenaBits(c.budget, c.max_allocation, c.sparse_bits),
                  c.arena_size)
            << c.budget << " / " << c.max_allocation;
    }
}

TEST(ArenaSizing, SparsePathNeedsFeaturesAndQueue) {
    // The three low bits of the counter run through all eight combinations of the flags; only 7,
    // with all of them set, may take the sparse path.
    for (int bits = 0; bits < 8; ++bits) {
        const bool queue = bits & 1, binding = bits & 2, residency = bits & 4;
        EXPECT_EQ(VideoCore::SparseArenasAvailable(queue, binding, residency), bits == 7) << bits;
    }
}

std::vector<Interval> Entries(const IntervalList<Interval>& list) {
    return {list.begin(), list.end()};
}

// Intervals are half-open, so one ending at 20 and one starting at 20 leave nothing between them
// and become one entry. The entries come out sorted and disjoint whatever the order of the adds.
// Adding {15, 55} over three entries swallows them and keeps their outer ends, which gives {10,
// 60}. An interval whose end is not above its begin changes nothing.
TEST(IntervalLists, AddingMergesTouchingAndOverlappingIntervals) {
    const struct {
        const char* name;
        std::vector<Interval> adds;
        std::vector<Interval> result;
    } cases[] = {
        {"apart", {{10, 20}, {30, 40}, {0, 5}}, {{0, 5}, {10, 20}, {30, 40}}},
        {"touching at the end", {{10, 20}, {20, 30}}, {{10, 30}}},
        {"touching at the start", {{20, 30}, {10, 20}}, {{10, 30}}},
        {"overlapping", {{10, 20}, {15, 25}}, {{10, 25}}},
        {"inside", {{10, 40}, {20, 30}}, {{10, 40}}},
        {"covering several", {{10, 20}, {30, 40}, {50, 60}, {15, 55}}, {{10, 60}}},
        {"filling a gap", {{10, 20}, {30, 40}, {20, 30}}, {{10, 40}}},
        {"empty ones ignored", {{10, 20}, {25, 25}, {30, 20}}, {{10, 20}}},
    };
    for (const auto& c : cases) {
        IntervalList<Interval> list;
        for (const Interval& x : c.adds) {
            list.Add(x);
        }
        EXPECT_EQ(Entries(list), c.result) << c.name;
    }
}

TEST(IntervalLists, GapsAndOverlapsOfARange) {
    IntervalList<Interval> list;
    list.Add({10, 20});
    list.Add({30, 40});
    std::vector<Interval> gaps;
    // Gaps are cut to the range asked for: the first starts at 5, not at 0, and nothing is
    // reported after 30, because the entry {30, 40} covers the rest up to 35.
    list.ForEachGap(5, 35, [&](u64 begin, u64 end) { gaps.push_back({begin, end}); });
    EXPECT_EQ(gaps, (std::vector<Interval>{{5, 10}, {20, 30}}));
    gaps.clear();
    list.ForEachGap(12, 18, [&](u64 begin, u64 end) { gaps.push_back({begin, end}); });
    EXPECT_TRUE(gaps.empty());
    gaps.clear();
    list.ForEachGap(40, 45, [&](u64 begin, u64 end) { gaps.push_back({begin, end}); });
    EXPECT_EQ(gaps, (std::vector<Interval>{{40, 45}})) << "an entry ending at the start is no overlap";
    std::vector<Interval> overlaps;
    // Overlapping entries are reported whole, not cut to the range: {30, 40} comes back although
    // the walk stops at 31. The entry {10, 20} only touches the start and is left out.
    list.ForEachOverlap(20, 31, [&](const Interval& e) { overlaps.push_back(e); });
    EXPECT_EQ(overlaps, (std::vector<Interval>{{30, 40}}));
}

TEST(ResidentBlockBits, SetRangesAreWhatTheTestsFindSetAcrossWords) {
    VideoCore::ResidentBlocks bits;
    bits.Reset(256);
    std::vector<bool> expected(256, false);
    // Within a word, across one word boundary, a whole word, and over three words.
    const std::vector<Interval> ranges = {{3, 9}, {60, 70}, {128, 192}, {100, 101}, {190, 256}};
    for (const Interval& range : ranges) {
        bits.Set(range.begin, range.end);
        for (u64 block = range.begin; block < range.end; ++block) {
            expected[block] = true;
        }
    }
    for (u64 block = 0; block < 256; ++block) {
        EXPECT_EQ(bits.IsSet(block), expected[block]) << block;
    }
    // A plain vector of flags serves as the model: the answer for each range is worked out block
    // by block and compared with the one the word-wise bits give.
    const auto all_expected = [&](u64 begin, u64 end) {
        return std::all_of(expected.begin() + begin, expected.begin() + end, [](bool b) { return b; });
    };
    // Steps of 7 and 5 move both ends through many positions within the words. The end starts at
    // one past the begin, so no empty range is asked about.
    for (u64 begin = 0; begin < 256; begin += 7) {
        for (u64 end = begin + 1; end <= 256; end += 5) {
            EXPECT_EQ(bits.AllSet(begin, end), all_expected(begin, end)) << begin << " " << end;
        }
    }
    EXPECT_TRUE(bits.AllSet(128, 192));
    EXPECT_TRUE(bits.AllSet(60, 70));
    // Blocks 59 and 70 are clear, so widening the set range by a single block at either side must
    // turn the answer to false.
    EXPECT_FALSE(bits.AllSet(59, 70));
    EXPECT_FALSE(bits.AllSet(60, 71));
}

// Makes a handle out of a plain number. The interval list compares handles and never passes them
// to a device, so no memory has to exist behind them.
vk::DeviceMemory Memory(u64 handle) {
    return vk::DeviceMemory{reinterpret_cast<VkDeviceMemory>(handle)};
}

// A backing is a block range, its memory and the byte offset of its first block. Two neighbours
// join only if the second one's offset continues the first: ten blocks after offset 0 that is 10
// << 16, while 11 << 16 stays apart. When the front of an entry is cut off, the offset must move
// along with the begin. An entry from block 10 at offset 1 << 16 that is cut to start at 15
// continues at 6 << 16.
TEST(IntervalLists, BackingsSplitWithTheirMemoryAndJoinWhereItContinues) {
    constexpr u32 BITS = 16; // 64 KiB blocks
    const vk::DeviceMemory a = Memory(0x1000), b = Memory(0x2000);
    const struct {
        const char* name;
        std::vector<Backing> adds;
        std::vector<Backing> result;
    } cases[] = {
        {"continuing memory joins", {{10, 20, a, 0}, {20, 30, a, 10 << BITS}}, {{10, 30, a, 0}}},
        {"other memory stays apart", {{10, 20, a, 0}, {20, 30, b, 0}}, {{10, 20, a, 0}, {20, 30, b, 0}}},
        {"a gap in the memory stays apart",
         {{10, 20, a, 0}, {20, 30, a, 11 << BITS}},
         {{10, 20, a, 0}, {20, 30, a, 11 << BITS}}},
        {"an overlap cuts both sides",
         {{10, 40, a, 0}, {20, 30, b, 0}},
         {{10, 20, a, 0}, {20, 30, b, 0}, {30, 40, a, 20ull << BITS}}},
        {"the cut remainder keeps its memory",
         {{10, 40, a, 1 << BITS}, {5, 15, b, 0}},
         {{5, 15, b, 0}, {15, 40, a, 6ull << BITS}}},
        {"a touching neighbour at the end is kept whole",
         {{20, 30, a, 0}, {10, 20, b, 0}},
         {{10, 20, b, 0}, {20, 30, a, 0}}},
        {"replacing with the same memory joins back",
         {{10, 40, a, 0}, {20, 30, b, 0}, {20, 30, a, 10ull << BITS}},
         {{10, 40, a, 0}}},
    };
    for (const auto& c : cases) {
        IntervalList<Backing> list{BITS};
        for (const Backing& x : c.adds) {
            list.Add(x);
        }
        EXPECT_EQ((std::vector<Backing>{list.begin(), list.end()}), c.result) << c.name;
    }
}

TEST(RangeSets, AddSubtractAndWalkARange) {
    VideoCore::RangeSet set;
    set.Add(0x1000, 0x2000);
    set.Add(0x2000, 0x3000);
    set.Add(0x5000, 0x6000);
    // The first two adds touch and have become 0x1000 to 0x3000, so this removal cuts the tail of
    // one entry and the head of the next.
    set.Subtract(0x2800, 0x5800);
    std::vector<Interval> all;
    set.ForEach([&](u64 begin, u64 end) { all.push_back({begin, end}); });
    EXPECT_EQ(all, (std::vector<Interval>{{0x1000, 0x2800}, {0x5800, 0x6000}}));
    std::vector<Interval> cut;
    // Unlike the walk over interval list overlaps, this one cuts what it reports to the range
    // asked for.
    set.ForEachInRange(0x2000, 0x5900, [&](u64 begin, u64 end) { cut.push_back({begin, end}); });
    EXPECT_EQ(cut, (std::vector<Interval>{{0x2000, 0x2800}, {0x5800, 0x5900}}));
    set.Clear();
    EXPECT_TRUE(set.Empty());
}

// The setting is a count of KiB, rounded up to a power of two and then held between 4 KiB and 1
// MiB: 5 gives 8 KiB, 100 gives 128 KiB and 1025 ends at the upper limit. No setting at all means
// 256 KiB, while zero, negative numbers and words fall to the lower limit.
TEST(FaultWindow, SettingGivesAPowerOfTwoFrom4KiBTo1MiB) {
    const struct {
        const char* value;
        u64 window;
    } cases[] = {{nullptr, 256 * KiB}, {"4", 4 * KiB},      {"0", 4 * KiB},    {"-8", 4 * KiB},
                 {"word", 4 * KiB},    {"", 4 * KiB},       {"5", 8 * KiB},    {"64", 64 * KiB},
                 {"100", 128 * KiB},   {"1024", 1 * MiB},   {"5000", 1 * MiB}, {"1025", 1 * MiB}};
    for (const auto& c : cases) {
        EXPECT_EQ(VideoCore::FaultWindowFrom(c.value), c.window) << (c.value ? c.value : "(unset)");
    }
}

// A steady clock the test moves.
u64 fake_now = 0;
u64 FakeClock() {
    return fake_now;
}

// Reads back everything the statistics wrote. The flush pushes out buffered text before the
// position moves. The last rewind leaves the position at the start, so later output overwrites
// what was read instead of following it.
std::string Printed(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char line[512];
    while (std::fgets(line, sizeof line, file)) {
        text += line;
    }
    std::rewind(file);
    return text;
}

class BufferStatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is shared by all tests in this file, so each one sets it anew before it
        // creates its statistics. It counts nanoseconds; this is one second.
        fake_now = 1'000'000'000;
        out = std::tmpfile();
        ASSERT_NE(out, nullptr);
    }
    void TearDown() override {
        std::fclose(out);
    }

    // `count` requests of 4 KiB at 0x20_0000_0000 through the stream path.
    void Requests(VideoCore::BufferStats& stats, u64 count) {
        for (u64 i = 0; i < count; ++i) {
            stats.BeginRequest(0x20'0000'0000, 4096, 1);
            stats.AddStream(0x20'0000'0000, 4096);
        }
    }

    std::FILE* out = nullptr;
};

TEST_F(BufferStatsTest, PrintsAtThe4096thCallOnceFiveSecondsHavePassed) {
    VideoCore::BufferStats stats{&FakeClock, out};
    Requests(stats, 4096);
    EXPECT_EQ(Printed(out), "") << "a burst shorter than 5 seconds prints nothing";
    fake_now += 5'000'000'000;
    Requests(stats, 4095);
    EXPECT_EQ(Printed(out), "") << "only every 4096th call looks at the clock";
    stats.AddArena(0x10'4010'0000, 3'000'000, 6'000'000);
    Requests(stats, 1);
    const std::string printed = Printed(out);
    // Between them, the calls add up to 8191 stream copies before the printing one adds its own:
    // 8191 / 5 is 1638 per second, and 8191 * 4096 / 5 is 6.71 MB. The single arena binding rounds
    // to 0 per second, while its 3 MB bound and 6 MB uploaded show as 0.60 and 1.20.
    EXPECT_EQ(printed,
              "Buffer stats (5.0 s, per second): region, stream copies/bytes, arena bindings, "
              "re-uploaded bytes\n"
              "  hot window reuse distance in frames (1,2,3,4,5-8,9-16,17+): 0 0 0 0 0 0 0\n"
              "  0x2000000000:     1638 copies     6.71 MB,        0 arena     0.00 MB bound,     0.00 MB uploads\n"
              "  0x1040100000:        0 copies     0.00 MB,        0 arena     0.60 MB bound,     1.20 MB uploads\n");
    // Reset: the call that printed opens the next period.
    ASSERT_EQ(stats.Regions().size(), 1u);
    // The printing happens inside BeginRequest, ahead of AddStream, so the last request's copy is
    // missing from the printed figures and is the first of the new period.
    EXPECT_EQ(stats.Regions().begin()->second.stream_copies, 1u);
}

TEST_F(BufferStatsTest, QuietHotWindowRegionsAreLeftOut) {
    VideoCore::BufferStats stats{&FakeClock, out};
    // Both regions bind the same amount and differ by one uploaded byte. 5,000,000 bytes over the
    // five seconds is 1 MB per second, the least that gets a hot window region printed.
    stats.AddArena(0x10'4020'0000, 4096, 4'999'999);
    stats.AddArena(0x10'4030'0000, 4096, 5'000'000);
    fake_now += 5'000'000'000;
    Requests(stats, 4096);
    const std::string printed = Printed(out);
    EXPECT_EQ(printed.find("0x1040200000"), std::string::npos) << printed;
    EXPECT_NE(printed.find("0x1040300000"), std::string::npos) << printed;
}

// Pages are 64 KiB, and each remembers the last frame that asked for it. A first use and a repeat
// in the same frame count nothing; otherwise the frame difference picks a bucket. Distance 1 lands
// in the first, 5 in the 5-8 bucket and 39 in the last, which gives {1, 0, 0, 0, 1, 0, 1}.
TEST_F(BufferStatsTest, HotWindowPagesCountTheirReuseDistance) {
    VideoCore::BufferStats stats{&FakeClock, out};
    constexpr u64 PAGE = 0x10'4000'0000;
    stats.BeginRequest(PAGE, 0x20000, 1); // two new pages
    stats.BeginRequest(PAGE, 0x10000, 1); // same frame: nothing
    stats.BeginRequest(PAGE, 0x10000, 2); // distance 1
    stats.BeginRequest(PAGE, 0x10000, 7); // distance 5
    stats.BeginRequest(PAGE + 0x10000, 1, 40); // distance 39
    stats.BeginRequest(0x20'0000'0000, 0x10000, 9); // outside the window
    EXPECT_EQ(stats.ReuseHistogram(), (std::array<u64, 7>{1, 0, 0, 0, 1, 0, 1}));
    // Inside the hot window the key is the address in 1 MiB steps with bit 40 set, which sorts
    // these regions after all others. Elsewhere it is the address in 256 MiB steps. The addresses
    // just below and just past the window take the coarse form.
    EXPECT_EQ(VideoCore::BufferStats::RegionKey(0x10'4012'3456), (1ull << 40) | 0x10401);
    EXPECT_EQ(VideoCore::BufferStats::RegionKey(0x10'5000'0000), 0x105u);
    EXPECT_EQ(VideoCore::BufferStats::RegionKey(0x10'3FFF'FFFF), 0x103u);
}

} // namespace
