// Host buffers: type names, the placement table and its spellings, memory-type choice, and real
// buffers and stream buffers on the software driver with the validation layer watching.
#include <array>
#include <cstring>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/stream_buffer.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

using SchedulerTest::SharedInstance;
using Vulkan::AllocationFlags;
using Vulkan::MemoryUsage;
using VideoCore::MemoryType;
using VideoCore::StreamPlacement;
using Property = vk::MemoryPropertyFlagBits;

constexpr u64 KiB = 1024;

// Raw numbers are cast to the enum, so the table fixes each type's numeric value as well as its
// name, and can pass 255 to reach the fallback name.
TEST(BufferTypes, Names) {
    const struct {
        u8 value;
        const char* name;
    } cases[] = {{0, "DeviceLocal"}, {1, "HostUncached"}, {2, "HostCached"}, {3, "Stream"},
                 {4, "Sparse"},      {5, "Invalid"},      {255, "Invalid"}};
    for (const auto& c : cases) {
        EXPECT_EQ(VideoCore::BufferTypeName(static_cast<MemoryType>(c.value)), c.name) << int{c.value};
    }
}

// Matching is exact: a capital letter, an extra character or a trailing space makes the value
// unrecognised. Unrecognised and unset values both fall back to Cached rather than fail.
TEST(BufferTypes, StreamMemorySpellings) {
    const struct {
        const char* value;
        StreamPlacement placement;
    } cases[] = {
        {nullptr, StreamPlacement::Cached}, {"device", StreamPlacement::Device},
        {"host", StreamPlacement::Host},    {"cached", StreamPlacement::Cached},
        {"Device", StreamPlacement::Cached}, {"HOST", StreamPlacement::Cached},
        {"hostx", StreamPlacement::Cached}, {"device ", StreamPlacement::Cached},
        {"", StreamPlacement::Cached},
    };
    for (const auto& c : cases) {
        // A null char pointer must not be streamed into the message, so the unset case prints a
        // label instead.
        EXPECT_EQ(VideoCore::StreamPlacementFrom(c.value), c.placement)
            << (c.value ? c.value : "(unset)");
    }
}

// The stream placement counts only for the Stream type. HostCached is given Device here and must
// still prefer the host, while Stream changes its usage with Device or Host, and with Cached
// trades sequential for random access and also prefers cached memory.
TEST(BufferTypes, PlacementTable) {
    constexpr AllocationFlags budget = AllocationFlags::WithinBudget;
    constexpr AllocationFlags mapped = AllocationFlags::Mapped;
    constexpr AllocationFlags sequential = AllocationFlags::HostAccessSequentialWrite;
    constexpr AllocationFlags random = AllocationFlags::HostAccessRandom;
    const vk::MemoryPropertyFlags coherent = Property::eHostCoherent;
    const struct {
        MemoryType type;
        StreamPlacement stream;
        MemoryUsage usage;
        AllocationFlags flags;
        vk::MemoryPropertyFlags preferred;
    } cases[] = {
        {MemoryType::DeviceLocal, StreamPlacement::Cached, MemoryUsage::AutoPreferDevice, budget, {}},
        {MemoryType::HostUncached, StreamPlacement::Cached, MemoryUsage::AutoPreferHost,
         budget | mapped | sequential, coherent},
        {MemoryType::HostCached, StreamPlacement::Device, MemoryUsage::AutoPreferHost,
         budget | mapped | random, coherent},
        {MemoryType::Stream, StreamPlacement::Device, MemoryUsage::AutoPreferDevice,
         budget | mapped | sequential, coherent},
        {MemoryType::Stream, StreamPlacement::Host, MemoryUsage::AutoPreferHost,
         budget | mapped | sequential, coherent},
        {MemoryType::Stream, StreamPlacement::Cached, MemoryUsage::AutoPreferHost,
         budget | mapped | random, Property::eHostCoherent | Property::eHostCached},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << VideoCore::BufferTypeName(c.type) << " placement "
                                          << int(c.stream));
        const Vulkan::AllocationCreateInfo plain = VideoCore::BufferPlacement(c.type, c.stream, false);
        EXPECT_EQ(plain.usage, c.usage);
        // Comparing the raw bits catches an extra flag as well as a missing one.
        EXPECT_EQ(static_cast<u32>(plain.flags), static_cast<u32>(c.flags));
        EXPECT_EQ(plain.preferred_flags, c.preferred);
        EXPECT_EQ(plain.required_flags, vk::MemoryPropertyFlags{}) << "nothing is required";
        // The last argument may add the dedicated bit and nothing else: DeviceLocal goes from the
        // budget flag alone to budget plus dedicated.
        const Vulkan::AllocationCreateInfo addressed = VideoCore::BufferPlacement(c.type, c.stream, true);
        EXPECT_EQ(static_cast<u32>(addressed.flags),
                  static_cast<u32>(c.flags | AllocationFlags::DedicatedMemory));
    }
}

// The functions that take only a type have no placement argument, so this ties their answers to
// the table and keeps the two from drifting apart.
TEST(BufferTypes, TypeOnlyFunctionsFollowTheTableWithoutBudgetOrDedicatedBits) {
    for (const MemoryType type : {MemoryType::DeviceLocal, MemoryType::HostUncached,
                                  MemoryType::HostCached, MemoryType::Stream}) {
        SCOPED_TRACE(VideoCore::BufferTypeName(type));
        // The expected row uses the placement currently in force. A fixed one would make the
        // Stream comparison depend on how the process was configured.
        const auto row = VideoCore::BufferPlacement(type, VideoCore::StreamMemory(), false);
        EXPECT_EQ(VideoCore::MemoryUsageVma(type), row.usage);
        // Only the budget bit is masked out of the row, which leaves HostUncached, for example,
        // with mapped plus sequential write. The dedicated bit is already absent because the row
        // was requested with false.
        EXPECT_EQ(static_cast<u32>(VideoCore::MemoryUsageVmaFlags(type)),
                  static_cast<u32>(row.flags) & ~static_cast<u32>(AllocationFlags::WithinBudget));
        EXPECT_EQ(VideoCore::MemoryUsagePreferredVmaFlags(type), row.preferred_flags);
    }
    // Sparse is kept out of the loop and checked by itself: it has no usage and no flags, yet the
    // preferred properties still name coherent memory.
    EXPECT_EQ(VideoCore::MemoryUsageVma(MemoryType::Sparse), MemoryUsage::Unknown);
    EXPECT_EQ(VideoCore::MemoryUsageVmaFlags(MemoryType::Sparse), AllocationFlags::None);
    EXPECT_EQ(VideoCore::MemoryUsagePreferredVmaFlags(MemoryType::Sparse),
              vk::MemoryPropertyFlags{Property::eHostCoherent});
}

// The answer is the lowest index whose bit is set in the allowed mask and whose flags contain
// everything wanted; extra flags don't disqualify a type.
TEST(BufferTypes, FindMemoryType) {
    vk::PhysicalDeviceMemoryProperties properties{};
    // This count bounds the search. The array behind it is longer, and its zeroed entries would
    // satisfy an empty request, so mask 0b1'0000 finds nothing only because index 4 lies past the
    // count.
    properties.memoryTypeCount = 4;
    properties.memoryTypes[0].propertyFlags = Property::eDeviceLocal;
    properties.memoryTypes[1].propertyFlags = Property::eHostVisible | Property::eHostCoherent;
    properties.memoryTypes[2].propertyFlags =
        Property::eHostVisible | Property::eHostCoherent | Property::eHostCached;
    properties.memoryTypes[3].propertyFlags = Property::eDeviceLocal | Property::eHostVisible;
    const vk::MemoryPropertyFlags visible = Property::eHostVisible;
    const vk::MemoryPropertyFlags cached = Property::eHostVisible | Property::eHostCached;
    const struct {
        vk::MemoryPropertyFlags wanted;
        u32 allowed;
        std::optional<u32> found;
    } cases[] = {
        {{}, 0, std::nullopt},      {visible, 0, std::nullopt}, {{}, 0b1111, 0u},
        {{}, 0b1100, 2u},           {visible, 0b1111, 1u},      {visible, 0b1001, 3u},
        {cached, 0b1011, std::nullopt}, {cached, 0b0100, 2u},
        {{}, 0b1'0000, std::nullopt}, // beyond the device's types
    };
    // Two rows traced: visible with mask 0b1001 skips type 0, which the host can't see, and the
    // masked types 1 and 2, so it finds 3. Cached with 0b1011 masks out type 2, the only one with
    // both flags, and finds nothing.
    for (const auto& c : cases) {
        EXPECT_EQ(VideoCore::FindMemoryType(properties, c.wanted, c.allowed), c.found)
            << vk::to_string(c.wanted) << " allowed " << c.allowed;
    }
}

// A name that is given replaces the generated one entirely; otherwise address and size are printed
// in unpadded hex.
TEST(BufferTypes, NamesAndHostRangeSync) {
    EXPECT_EQ(VideoCore::BufferName("", 0x12340000, 0x8000), "Buffer 0x12340000:0x8000");
    EXPECT_EQ(VideoCore::BufferName("", 0, 0x10), "Buffer 0x0:0x10");
    EXPECT_EQ(VideoCore::BufferName("Fault buffer", 0x1000, 0x10), "Fault buffer");
    // Mapped and coherent, mapped and not, device-local, sparse (neither mapped nor coherent).
    EXPECT_FALSE(VideoCore::NeedsHostRangeSync(true, true));
    // Of the four combinations only this one needs a sync: the host can write through a mapping,
    // but the memory doesn't keep itself coherent.
    EXPECT_TRUE(VideoCore::NeedsHostRangeSync(true, false));
    EXPECT_FALSE(VideoCore::NeedsHostRangeSync(false, true));
    EXPECT_FALSE(VideoCore::NeedsHostRangeSync(false, false));
}

// Each test gets a new fixture and so its own scheduler, while the instance and its allocator are
// shared. Allocator totals can therefore include memory from elsewhere and are only useful as
// differences.
class Buffers : public ::testing::Test {
protected:
    u32 DedicatedCount() const {
        return SharedInstance().GetAllocator()->GetStatistics().total.dedicated_count;
    }

    // Records a copy of `size` bytes between two buffers, submits and waits.
    void CopyAndWait(const VideoCore::Buffer& from, u64 from_offset, const VideoCore::Buffer& to,
                     u64 size) {
        // Handles and numbers are captured by value, so the command doesn't depend on this
        // function's parameters when it runs. The buffers themselves must live until the wait
        // below is over.
        scheduler.Record([src = from.Handle(), dst = to.Handle(), from_offset,
                          size](vk::CommandBuffer cmdbuf) {
            // The offset applies to the source only; the bytes land at the start of the target.
            cmdbuf.copyBuffer(src, dst, vk::BufferCopy{from_offset, 0, size});
        });
        scheduler.Finish();
    }

    Vulkan::Scheduler scheduler{SharedInstance()};
};

TEST_F(Buffers, EveryPlacedBufferHasItsOwnMemoryAndAnAddress) {
    const struct {
        MemoryType type;
        bool mapped;
    } cases[] = {{MemoryType::DeviceLocal, false}, {MemoryType::HostUncached, true},
                 {MemoryType::HostCached, true},   {MemoryType::Stream, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(VideoCore::BufferTypeName(c.type));
        // Read again on every pass, just before construction: the previous pass's buffer has left
        // scope by then, so the difference of one belongs to this buffer alone.
        const u32 dedicated = DedicatedCount();
        VideoCore::Buffer buffer{SharedInstance(), scheduler, 0x4000'0000, 64 * KiB, c.type, ""};
        EXPECT_TRUE(buffer.Handle());
        EXPECT_EQ(buffer.CpuAddr(), 0x4000'0000u);
        EXPECT_EQ(buffer.SizeBytes(), 64 * KiB);
        EXPECT_EQ(buffer.GetMemoryType(), c.type);
        EXPECT_NE(buffer.BufferDeviceAddress(), 0u);
        EXPECT_EQ(buffer.IsHostMapped(), c.mapped);
        EXPECT_EQ(DedicatedCount(), dedicated + 1) << "device-address buffers get memory of their own";
        // All of the software driver's memory is host-coherent: flushes and invalidates have
        // nothing to do.
        EXPECT_TRUE(buffer.IsCoherent());
        EXPECT_FALSE(buffer.Flush(0, 64 * KiB));
        EXPECT_FALSE(buffer.Invalidate(0, 64 * KiB));
    }
}

// Bytes travel from the host into one mapped buffer, through a GPU copy into another, and back to
// the host through the second mapping.
TEST_F(Buffers, BytesWrittenThroughTheMappingReachTheGpuAndComeBack) {
    VideoCore::Buffer upload{SharedInstance(), scheduler, 0, 4 * KiB, MemoryType::HostUncached, "upload"};
    VideoCore::Buffer download{SharedInstance(), scheduler, 0, 4 * KiB, MemoryType::HostCached, "download"};
    // Byte i holds 7 + i modulo 256, so neighbouring bytes differ and a copy shifted by a few
    // bytes would show up in the comparison.
    std::iota(upload.MappedData(), upload.MappedData() + 4 * KiB, u8{7});
    // Must precede submission: on memory that isn't coherent the GPU could otherwise read stale
    // bytes.
    upload.Flush(0, 4 * KiB);
    // The GPU fills the first word itself, so the mapping must start at the buffer's first byte.
    scheduler.Record([src = upload.Handle(), dst = download.Handle()](vk::CommandBuffer cmdbuf) {
        cmdbuf.fillBuffer(dst, 0, 4, 0x0A0B0C0D);
        // Orders the two transfer writes to the same buffer. The fill covers bytes 0 to 3 and the
        // copy starts at byte 4.
        const vk::MemoryBarrier barrier{vk::AccessFlagBits::eTransferWrite,
                                        vk::AccessFlagBits::eTransferWrite};
        cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                               vk::PipelineStageFlagBits::eTransfer, {}, barrier, {}, {});
        // Shifting the target by 4 leaves room for 4092 bytes, so the last four uploaded bytes are
        // not copied.
        cmdbuf.copyBuffer(src, dst, vk::BufferCopy{0, 4, 4 * KiB - 4});
    });
    scheduler.Finish();
    // Comes after the wait and before the first read, so that the host doesn't see old cached
    // contents on memory that isn't coherent.
    download.Invalidate(0, 4 * KiB);
    // The fill word is stored little-endian, lowest byte first.
    const u8 first_word[4] = {0x0D, 0x0C, 0x0B, 0x0A};
    EXPECT_EQ(std::memcmp(download.MappedData(), first_word, 4), 0);
    EXPECT_EQ(std::memcmp(download.MappedData() + 4, upload.MappedData(), 4 * KiB - 4), 0);
}

TEST_F(Buffers, StreamBuffersTakeExactlyTheirSize) {
    VideoCore::StreamBuffer stream{SharedInstance(), scheduler, MemoryType::Stream, 64 * KiB};
    EXPECT_EQ(stream.CpuAddr(), 0u);
    // One byte too many gives a null pointer and offset 0 instead of a stop. The full-size request
    // that follows still starts at 0, so the refused one used up no space.
    EXPECT_EQ(stream.Map(64 * KiB + 1, 0, false), (std::pair<u8*, u64>{nullptr, 0}));
    const auto [pointer, offset] = stream.Map(64 * KiB, 0, false);
    EXPECT_EQ(pointer, stream.MappedData());
    EXPECT_EQ(offset, 0u);
    stream.Commit();
    // A commit that fills the buffer leaves the offset at its end, 65536, and doesn't wrap it to
    // 0.
    EXPECT_EQ(stream.Ring().Offset(), 64 * KiB);
    EXPECT_EQ(stream.LastTick(), scheduler.CurrentTick());
}

TEST_F(Buffers, StreamCopiesInOneTickShareAWatchAndReachTheGpu) {
    VideoCore::StreamBuffer stream{SharedInstance(), scheduler, MemoryType::Stream, 64 * KiB};
    const std::array<u32, 4> words{0x11111111, 0x22222222, 0x33333333, 0x44444444};
    const std::array<float, 2> floats{1.5f, -2.0f};
    const u64 first = stream.Copy(words.data(), sizeof(words));
    // The first copy ends at byte 16; the requested alignment of 256 moves this one up to 256.
    const u64 second = stream.Copy(floats.data(), sizeof(floats), 256);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 256u);
    // Asserted, not merely expected, because the next lines read watch 0.
    ASSERT_EQ(stream.Ring().CurrentWatchCount(), 1u);
    EXPECT_EQ(stream.Ring().CurrentWatch(0).tick, scheduler.CurrentTick());
    // The single watch was widened to the end of the second copy, 256 + 8 = 264, so it covers
    // both.
    EXPECT_EQ(stream.Ring().CurrentWatch(0).upper_bound, 256 + sizeof(floats));

    VideoCore::Buffer readback{SharedInstance(), scheduler, 0, 4 * KiB, MemoryType::HostCached, "readback"};
    // Copying from stream offset 0 keeps offsets equal on both sides. The padding from byte 16 to
    // 255 is copied too, but never compared.
    CopyAndWait(stream, 0, readback, 256 + sizeof(floats));
    EXPECT_EQ(std::memcmp(readback.MappedData(), words.data(), sizeof(words)), 0);
    EXPECT_EQ(std::memcmp(readback.MappedData() + 256, floats.data(), sizeof(floats)), 0);

    // A commit in the next tick starts a watch of its own.
    stream.Copy(words.data(), sizeof(words));
    // The wait inside CopyAndWait moved the scheduler past the first tick, so this copy adds a
    // second watch instead of widening the first.
    EXPECT_EQ(stream.Ring().CurrentWatchCount(), 2u);
}

} // namespace
