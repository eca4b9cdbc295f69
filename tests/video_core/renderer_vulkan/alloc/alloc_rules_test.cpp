// The allocator's block bookkeeping and decision rules, without a device.
#include <cstdint>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_memory_allocator_block.h"
#include "video_core/renderer_vulkan/vk_memory_allocator_rules.h"

namespace {

using Vulkan::AllocationCreateInfo;
using Vulkan::AllocationFlags;
using Vulkan::BlockMetadata;
using Vulkan::MemoryUsage;
using Vulkan::SuballocationKind;
using Property = vk::MemoryPropertyFlagBits;

// The tests compare the allocator's range bookkeeping and choice functions with answers worked out
// separately. Seeded random sequences of allocations and frees run against an ordered map of live
// ranges, with ExpectMatchesModel comparing both views and ModelHasRoom judging refusals. Short
// fixed sequences pin down merging, hole choice and page separation. Tables of named cases then
// check the order of memory types, the block sizes and the flush ranges, each row holding its
// input and its exact expected result.
constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t GiB = 1ull << 30;

// The taken ranges as the test itself sees them.
struct Live {
    uint64_t size;
    // Kept for the granularity check at the end of the random test; ExpectMatchesModel compares
    // offsets and sizes only.
    SuballocationKind kind;
};
using Model = std::map<uint64_t, Live>;

// The block's ranges cover it without gaps, free ranges never touch, and the taken ones are exactly
// the model's.
void ExpectMatchesModel(const BlockMetadata& block, const Model& model) {
    // Holds the end of the previous range. Each range has to begin exactly there, so a gap or an
    // overlap shows at the first range behind it.
    uint64_t expected_offset = 0;
    bool previous_free = false;
    Model taken;
    uint64_t used = 0;
    block.ForEachRange([&](uint64_t offset, uint64_t size, SuballocationKind kind) {
        EXPECT_EQ(offset, expected_offset);
        EXPECT_GT(size, 0u);
        const bool free = kind == SuballocationKind::Free;
        EXPECT_FALSE(free && previous_free) << "free ranges at " << offset << " not merged";
        previous_free = free;
        expected_offset = offset + size;
        if (!free) {
            taken.emplace(offset, Live{size, kind});
            used += size;
        }
    });
    // The walk alone cannot notice a missing tail, so the last range's end must also be the
    // block's size.
    EXPECT_EQ(expected_offset, block.Size());
    // Fatal because the loop below advances both iterators but tests only one of them for its end;
    // with fewer entries in the model, the second would run past it.
    ASSERT_EQ(taken.size(), model.size());
    auto b = model.begin();
    for (auto a = taken.begin(); a != taken.end(); ++a, ++b) {
        EXPECT_EQ(a->first, b->first);
        EXPECT_EQ(a->second.size, b->second.size);
    }
    EXPECT_EQ(block.UsedBytes(), used);
    EXPECT_EQ(block.AllocationCount(), model.size());
}

// Whether any gap of the model could hold `size` bytes at `alignment` (one kind only, so no
// granularity rule applies).
bool ModelHasRoom(const Model& model, uint64_t block_size, uint64_t size, uint64_t alignment) {
    // Walks the gaps in address order. A gap opens at the end of one live range and closes at the
    // start of the next, and the last one closes at the block's end.
    uint64_t gap_begin = 0;
    const auto fits = [&](uint64_t gap_end) {
        // Rounds the gap's start up to the alignment. With a gap from 10 to 1000 and alignment 512
        // the start is 512, so 488 bytes fit and 600 do not.
        const uint64_t start = (gap_begin + alignment - 1) / alignment * alignment;
        return start + size <= gap_end;
    };
    for (const auto& [offset, live] : model) {
        if (fits(offset)) {
            return true;
        }
        gap_begin = offset + live.size;
    }
    return fits(block_size);
}

// One run of the random test. The seed makes its steps repeat from run to run, so a failing case
// can be replayed.
struct RandomCase {
    const char* name;
    uint32_t seed;
    uint64_t block_size;
    uint64_t granularity;
    // Also decides whether refusals are checked: only a run with one kind compares them with
    // ModelHasRoom.
    bool mixed_kinds;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const RandomCase& c, std::ostream* os) {
    *os << c.name;
}

class BlockAgainstIntervalModel : public ::testing::TestWithParam<RandomCase> {};

TEST_P(BlockAgainstIntervalModel, RangesNeverOverlapAndRespectAlignmentAndGranularity) {
    const RandomCase& c = GetParam();
    std::mt19937 rng{c.seed};
    BlockMetadata block{c.block_size, c.granularity};
    Model model;
    uint32_t failures = 0;
    for (int step = 0; step < 4000; ++step) {
        // Allocations outnumber frees at about 60 to 40, so the block tends to fill up. An empty
        // model forces an allocation, since the free branch takes a remainder by the model's size.
        const bool allocate = model.empty() || rng() % 100 < 60;
        if (allocate) {
            // About one request in eight may reach 16384 bytes, the others stop at 700. The added
            // 1 rules out size zero, which the block refuses.
            const uint64_t size = 1 + rng() % (rng() % 8 == 0 ? 16384 : 700);
            // Powers of two from 1 to 256.
            const uint64_t alignment = 1ull << (rng() % 9);
            // The && binds tighter than the ?:, so a run without mixed kinds asks for Linear
            // throughout and draws no random number here.
            const SuballocationKind kind = c.mixed_kinds && rng() % 2 ? SuballocationKind::Optimal
                                                                      : SuballocationKind::Linear;
            const std::optional<uint64_t> offset = block.Allocate(size, alignment, kind);
            if (!offset) {
                ++failures;
                // With mixed kinds a gap that is large enough may still be refused, because its
                // page is shared with the other kind, and ModelHasRoom knows nothing of that.
                if (!c.mixed_kinds) {
                    ASSERT_FALSE(ModelHasRoom(model, c.block_size, size, alignment))
                        << "refused " << size << " bytes at alignment " << alignment
                        << " although a gap fits";
                }
                continue;
            }
            ASSERT_EQ(*offset % alignment, 0u);
            ASSERT_LE(*offset + size, c.block_size);
            // The model's ranges are sorted and disjoint, so a new range can overlap one of them
            // only if it also overlaps its direct successor or predecessor.
            const auto next = model.lower_bound(*offset);
            if (next != model.end()) {
                ASSERT_LE(*offset + size, next->first) << "overlaps the range at " << next->first;
            }
            if (next != model.begin()) {
                const auto prev = std::prev(next);
                ASSERT_LE(prev->first + prev->second.size, *offset)
                    << "overlaps the range at " << prev->first;
            }
            model.emplace(*offset, Live{size, kind});
        } else {
            auto victim = model.begin();
            std::advance(victim, rng() % model.size());
            // The block is told first, because erasing the entry invalidates the iterator that
            // holds the offset.
            block.Free(victim->first);
            model.erase(victim);
        }
        // The full walk runs only at steps 0, 97, 194 and so on to keep the test quick. A refused
        // allocation has already gone on to the next step and skips it.
        if (step % 97 == 0) {
            ExpectMatchesModel(block, model);
        }
    }
    ExpectMatchesModel(block, model);
    // Linear and optimal neighbours never share a granularity page. Ranges between two such
    // neighbours would themselves be in that page, so neighbours in address order are enough.
    for (auto it = model.begin(); it != model.end() && std::next(it) != model.end(); ++it) {
        const auto next = std::next(it);
        if (it->second.kind != next->second.kind) {
            // The page of the last byte, not of the end. A range of 1024 bytes at offset 0 ends
            // with byte 1023 in page 0 at granularity 1024, so a neighbour at 1024 is in page 1.
            const uint64_t last_page = (it->first + it->second.size - 1) / c.granularity;
            EXPECT_NE(last_page, next->first / c.granularity)
                << "ranges at " << it->first << " and " << next->first << " share a page";
        }
    }
    // Without a single refusal the run would say nothing about how a full block behaves.
    EXPECT_GT(failures, 0u) << "the case never filled its block";
    // Iterates over a copy, since the body erases from the model itself.
    for (const auto& [offset, live] : Model{model}) {
        block.Free(offset);
        model.erase(offset);
    }
    EXPECT_TRUE(block.IsEmpty());
    // Once everything is freed the ranges must have merged back into one that spans the block.
    EXPECT_EQ(block.LargestFreeRange(), c.block_size);
}

// The odd block size leaves a tail that no larger alignment divides. The one-kind run at
// granularity 4096 checks that pages cause no refusal when there is nothing to separate. The last
// argument turns each case's name into the test's suffix, which GoogleTest wants unique and free
// of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockAgainstIntervalModel,
    ::testing::Values(RandomCase{"OneKindSmallBlock", 1, 64 * 1024, 1, false},
                      RandomCase{"OneKindOddSize", 2, 100'003, 1, false},
                      RandomCase{"OneKindLargeGranularity", 3, 256 * 1024, 4096, false},
                      RandomCase{"MixedKindsGranularity256", 4, 128 * 1024, 256, true},
                      RandomCase{"MixedKindsGranularity4096", 5, 512 * 1024, 4096, true}),
    [](const auto& info) { return info.param.name; });

TEST(BlockMetadata, FreedNeighboursMergeIntoOneRange) {
    BlockMetadata block{1024, 1};
    const auto a = block.Allocate(256, 1, SuballocationKind::Linear);
    const auto b = block.Allocate(256, 1, SuballocationKind::Linear);
    const auto c = block.Allocate(256, 1, SuballocationKind::Linear);
    ASSERT_TRUE(a && b && c);
    block.Free(*a);
    block.Free(*c);
    EXPECT_EQ(block.LargestFreeRange(), 512u); // c merged with the tail
    // The freed range has free space on both sides and must join all of it: 256 + 256 + 512 =
    // 1024.
    block.Free(*b);
    EXPECT_EQ(block.LargestFreeRange(), 1024u);
    // Only offset 0 can hold the whole block. An empty optional does not equal 0u, so a refusal
    // fails here as well.
    EXPECT_EQ(block.Allocate(1024, 1024, SuballocationKind::Linear), 0u);
}

TEST(BlockMetadata, SmallestFittingRangeIsChosen) {
    // Eight ranges of 512 bytes fill the block completely, which leaves the holes freed below as
    // the only room.
    BlockMetadata block{4096, 1};
    std::vector<uint64_t> offsets;
    for (int i = 0; i < 8; ++i) {
        offsets.push_back(*block.Allocate(512, 1, SuballocationKind::Linear));
    }
    block.Free(offsets[1]); // a 512-byte hole
    block.Free(offsets[4]);
    block.Free(offsets[5]); // a 1024-byte hole
    // 500 bytes fit into either hole. Taking the 512-byte one keeps the other whole for the
    // request of 1000 bytes that follows.
    EXPECT_EQ(block.Allocate(500, 1, SuballocationKind::Linear), offsets[1]);
    EXPECT_EQ(block.Allocate(1000, 1, SuballocationKind::Linear), offsets[4]);
}

TEST(BlockMetadata, OptimalAfterLinearMovesToTheNextPage) {
    BlockMetadata block{8192, 1024};
    ASSERT_EQ(block.Allocate(100, 16, SuballocationKind::Linear), 0u);
    // The next multiple of 16 after byte 99 is 112, but that is still in page 0 with the linear
    // range, so the optimal one moves on to page 1.
    EXPECT_EQ(block.Allocate(100, 16, SuballocationKind::Optimal), 1024u);
    // Another linear range fits between them: it shares a page only with the linear one.
    EXPECT_EQ(block.Allocate(100, 16, SuballocationKind::Linear), 112u);
    // An optimal range cannot end in the page where a linear one begins.
    BlockMetadata tight{2048, 1024};
    ASSERT_EQ(tight.Allocate(1100, 1, SuballocationKind::Linear), 0u);
    ASSERT_EQ(tight.Allocate(16, 1, SuballocationKind::Linear), 1100u);
    // Leaves a hole from 0 to 1100, with the linear range at 1100 lying in page 1.
    tight.Free(0);
    // 1050 bytes would fit the hole but end with byte 1049 in page 1, beside the linear range. The
    // tail behind byte 1116 has only 932 bytes. The 1000 bytes asked for next end in page 0 and
    // are granted.
    EXPECT_FALSE(tight.Allocate(1050, 1, SuballocationKind::Optimal).has_value());
    EXPECT_EQ(tight.Allocate(1000, 1, SuballocationKind::Optimal), 0u);
}

TEST(BlockMetadata, RefusesWhatCannotFit) {
    BlockMetadata block{1000, 1};
    EXPECT_FALSE(block.Allocate(0, 1, SuballocationKind::Linear).has_value());
    EXPECT_FALSE(block.Allocate(1001, 1, SuballocationKind::Linear).has_value());
    ASSERT_EQ(block.Allocate(10, 1, SuballocationKind::Linear), 0u);
    // 990 bytes are free, but not at an alignment of 512 beyond offset 512.
    EXPECT_FALSE(block.Allocate(600, 512, SuballocationKind::Linear).has_value());
    // 512 + 488 is exactly 1000: a range may end right at the block's end.
    EXPECT_EQ(block.Allocate(488, 512, SuballocationKind::Linear), 512u);
}

// Memory types of the devices the ranking is checked against.
vk::PhysicalDeviceMemoryProperties MakeMemory(std::initializer_list<vk::MemoryPropertyFlags> types) {
    // The braces zero the counts, which lets memoryTypeCount serve as the next free index in the
    // loop.
    vk::PhysicalDeviceMemoryProperties memory{};
    // One heap holds all types, so the types of one device differ in their flags alone.
    memory.memoryHeapCount = 1;
    memory.memoryHeaps[0].size = 8 * GiB;
    for (const vk::MemoryPropertyFlags flags : types) {
        // A type's index is its position in the list, and the expected rankings refer to that
        // index.
        memory.memoryTypes[memory.memoryTypeCount++] = vk::MemoryType{flags, 0};
    }
    return memory;
}

const vk::MemoryPropertyFlags DL = Property::eDeviceLocal;
const vk::MemoryPropertyFlags HV = Property::eHostVisible;
const vk::MemoryPropertyFlags HC = Property::eHostCoherent;
const vk::MemoryPropertyFlags CA = Property::eHostCached;

// A discrete GPU: device memory, write-combined and cached system memory, and a small
// host-visible window into device memory.
const vk::PhysicalDeviceMemoryProperties discrete = MakeMemory({DL, HV | HC, HV | HC | CA, DL | HV | HC});
// An integrated GPU: all memory is device-local and host-visible.
const vk::PhysicalDeviceMemoryProperties integrated = MakeMemory({DL | HV | HC, DL | HV | HC | CA});
// The software driver: one type with everything.
const vk::PhysicalDeviceMemoryProperties software = MakeMemory({DL | HV | HC | CA});

// The placements the buffer wrappers ask for.
const AllocationCreateInfo device_local{AllocationFlags::WithinBudget, MemoryUsage::AutoPreferDevice};
// Host coherence is the fourth member, preferred_flags, and so a wish that influences the order.
const AllocationCreateInfo upload{AllocationFlags::WithinBudget | AllocationFlags::Mapped |
                                      AllocationFlags::HostAccessSequentialWrite,
                                  MemoryUsage::AutoPreferHost, {}, HC};
const AllocationCreateInfo download{AllocationFlags::WithinBudget | AllocationFlags::Mapped |
                                        AllocationFlags::HostAccessRandom,
                                    MemoryUsage::AutoPreferHost, {}, HC};
const AllocationCreateInfo stream_device{AllocationFlags::WithinBudget | AllocationFlags::Mapped |
                                             AllocationFlags::HostAccessSequentialWrite,
                                         MemoryUsage::AutoPreferDevice, {}, HC};
const AllocationCreateInfo stream_cached{AllocationFlags::WithinBudget | AllocationFlags::Mapped |
                                             AllocationFlags::HostAccessRandom,
                                         MemoryUsage::AutoPreferHost, {}, HC | CA};

std::vector<uint32_t> Ranked(const vk::PhysicalDeviceMemoryProperties& memory, uint32_t allowed_bits,
                             const AllocationCreateInfo& info) {
    // The result is copied into a vector so that it compares element by element with the expected
    // list.
    const Vulkan::RankedMemoryTypes ranked = Vulkan::RankMemoryTypes(memory, allowed_bits, info);
    return {ranked.begin(), ranked.end()};
}

struct RankCase {
    const char* name;
    const vk::PhysicalDeviceMemoryProperties* memory;
    AllocationCreateInfo info;
    // Bit i allows type i, so 0b0110 leaves types 1 and 2.
    uint32_t allowed_bits;
    // The complete result: a type that does not qualify must be absent, not merely last.
    std::vector<uint32_t> ranked;
};

void PrintTo(const RankCase& c, std::ostream* os) {
    *os << c.name;
}

class MemoryTypeRanking : public ::testing::TestWithParam<RankCase> {};

TEST_P(MemoryTypeRanking, OrdersTheAllowedTypesBestFirst) {
    const RankCase& c = GetParam();
    EXPECT_EQ(Ranked(*c.memory, c.allowed_bits, c.info), c.ranked);
}

AllocationCreateInfo Restricted(AllocationCreateInfo info, vk::MemoryPropertyFlags required,
                                uint32_t type_bits = 0) {
    // Works on a copy taken by value, which leaves the shared placements unchanged. A type_bits of
    // zero narrows nothing.
    info.required_flags = required;
    info.memory_type_bits = type_bits;
    return info;
}

// On the discrete GPU the uploads leave out type 0, which the host cannot see. Sequential writing
// puts uncached type 1 before cached type 2, and random access reverses them. Streaming on the
// device puts type 3 first, the only one both device-local and host-visible. The create info's
// mask 0b1000 and the resource's ~0u combine to type 3 alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryTypeRanking,
    ::testing::Values(
        RankCase{"DiscreteDeviceLocal", &discrete, device_local, ~0u, {0, 3, 1, 2}},
        RankCase{"DiscreteUpload", &discrete, upload, ~0u, {1, 2, 3}},
        RankCase{"DiscreteDownload", &discrete, download, ~0u, {2, 1, 3}},
        RankCase{"DiscreteStreamOnDevice", &discrete, stream_device, ~0u, {3, 1, 2}},
        RankCase{"DiscreteStreamCached", &discrete, stream_cached, ~0u, {2, 1, 3}},
        RankCase{"DiscreteResourceAllowsSomeTypes", &discrete, device_local, 0b0110, {1, 2}},
        RankCase{"DiscreteCreateInfoNarrowsTypes", &discrete, Restricted(upload, {}, 0b1000), ~0u, {3}},
        RankCase{"IntegratedDeviceLocal", &integrated, device_local, ~0u, {0, 1}},
        RankCase{"IntegratedDownload", &integrated, download, ~0u, {1, 0}},
        RankCase{"IntegratedUpload", &integrated, upload, ~0u, {0, 1}},
        RankCase{"SoftwareEverything", &software, stream_cached, ~0u, {0}},
        RankCase{"NoTypeHasTheRequiredFlags", &discrete, Restricted(device_local, Property::eLazilyAllocated), ~0u, {}},
        RankCase{"NoTypeAllowed", &discrete, device_local, 0, {}}),
    [](const auto& info) { return info.param.name; });

TEST(MemoryTypeRanking, ProtectedAndSpecialMemoryOnlyWhenAsked) {
    const auto memory = MakeMemory({DL | Property::eProtected, DL | Property::eDeviceCoherentAMD, DL});
    // Protected type 0 is left out altogether, while the device-coherent type 1 remains usable but
    // ranks behind plain type 2.
    EXPECT_EQ(Ranked(memory, ~0u, device_local), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(Ranked(memory, ~0u, Restricted(device_local, Property::eProtected)),
              (std::vector<uint32_t>{0}));
}

TEST(AllocatorSizes, BlocksStartSmallAndGrowToThePreferredSize) {
    // Heaps of 2 and 16 GiB share the same 256 MiB, while one of 512 MiB gets an eighth of its
    // size.
    EXPECT_EQ(Vulkan::PreferredBlockSize(16 * GiB), 256 * MiB);
    EXPECT_EQ(Vulkan::PreferredBlockSize(2 * GiB), 256 * MiB);
    EXPECT_EQ(Vulkan::PreferredBlockSize(512 * MiB), 64 * MiB);
    const uint64_t preferred = 256 * MiB;
    // With a request of one byte the size doubles from an eighth of the preferred size, 32, 64,
    // 128 MiB, and stops at 256. A request of 100 MiB skips the steps that cannot hold it and gets
    // 128.
    EXPECT_EQ(Vulkan::NextBlockSize(preferred, 0, 1), 32 * MiB);
    EXPECT_EQ(Vulkan::NextBlockSize(preferred, 1, 1), 64 * MiB);
    EXPECT_EQ(Vulkan::NextBlockSize(preferred, 2, 1), 128 * MiB);
    EXPECT_EQ(Vulkan::NextBlockSize(preferred, 7, 1), 256 * MiB);
    EXPECT_EQ(Vulkan::NextBlockSize(preferred, 0, 100 * MiB), 128 * MiB);
    // The limit is half the preferred size, and exactly half does not yet count as large.
    EXPECT_FALSE(Vulkan::IsLargeBuffer(128 * MiB, preferred));
    EXPECT_TRUE(Vulkan::IsLargeBuffer(128 * MiB + 1, preferred));
    // Four fifths of the heap.
    EXPECT_EQ(Vulkan::HeapBudgetOf(10 * GiB), 8 * GiB);
}

struct RangeCase {
    const char* name;
    // offset and size are relative to the allocation, allocation_offset is relative to the device
    // memory, and the expected range is relative to the memory too.
    uint64_t allocation_offset, allocation_size, offset, size, memory_size;
    Vulkan::MemoryRange expected;
};

void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

class NonCoherentRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(NonCoherentRanges, WidenToAtomsInsideTheMemory) {
    const RangeCase& c = GetParam();
    // The atom is 64 bytes in each case, so the expected ends are multiples of 64 unless the
    // memory stops earlier.
    EXPECT_EQ(Vulkan::NonCoherentRange(c.allocation_offset, c.allocation_size, c.offset, c.size, 64,
                                       c.memory_size),
              c.expected);
}

// In the third case 192 + 70 = 262 rounds down to 256, and the end 272 rounds up to 320, giving 64
// bytes. In the fourth the end is cut to 100 before it rounds up to 128, so the range may reach
// past the allocation. In the last one 1000 would round up to 1024, beyond the memory, and stays
// at 1000.
INSTANTIATE_TEST_SUITE_P(
    Cases, NonCoherentRanges,
    ::testing::Values(
        RangeCase{"InsideOneAtom", 128, 100, 10, 20, 4096, {128, 64}},
        RangeCase{"WholeSizeReachesTheAllocationsEnd", 128, 100, 0, VK_WHOLE_SIZE, 4096, {128, 128}},
        RangeCase{"UnalignedStartRoundsDown", 192, 256, 70, 10, 4096, {256, 64}},
        RangeCase{"SizeBeyondTheAllocationIsCut", 0, 100, 50, 1000, 4096, {0, 128}},
        RangeCase{"EndOfMemoryThatIsNoMultipleOfTheAtom", 960, 40, 0, VK_WHOLE_SIZE, 1000, {960, 40}}),
    [](const auto& info) { return info.param.name; });

} // namespace
