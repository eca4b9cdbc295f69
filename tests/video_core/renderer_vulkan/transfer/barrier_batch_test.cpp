// The barrier batches of the transfer runtime through a recording sink, and its pure helpers:
// buffer footprints of buffer-image regions, texel blocks against the Vulkan registry, copy layer
// coercion, sample-count step-down.
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/memory.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_barrier_batch.h"
#include "video_core/renderer_vulkan/vk_transfer_helpers.h"
#include "video_core/texture_cache/image_info.h"

namespace {

using Vulkan::AddressRange;
using Vulkan::BarrierBatch;
using Flags = vk::AccessFlagBits2;
using Stage = vk::PipelineStageFlagBits2;

// One PipelineBarrier call as the batch made it. The flag keeps a missing memory barrier distinct
// from one that is present but has empty masks.
struct RecordedDependency {
    bool has_memory_barrier = false;
    vk::MemoryBarrier2 memory_barrier;
    std::vector<vk::ImageMemoryBarrier2> image_barriers;
};

// Stands in for the command buffer side: instead of recording Vulkan commands it keeps what the
// batch passed, for the test to inspect after a flush.
class RecordingSink final : public Vulkan::BarrierSink {
public:
    void EndRendering() override {
        ++end_renderings;
    }
    void PipelineBarrier(const vk::MemoryBarrier2* memory_barrier,
                         std::span<const vk::ImageMemoryBarrier2> image_barriers) override {
        RecordedDependency& d = dependencies.emplace_back();
        d.has_memory_barrier = memory_barrier != nullptr;
        // The barrier and the span belong to the caller, so both are copied; the batch empties its
        // list of image barriers after a flush.
        if (memory_barrier) {
            d.memory_barrier = *memory_barrier;
        }
        d.image_barriers.assign(image_barriers.begin(), image_barriers.end());
    }

    // Counts how often the batch asked for the current rendering to be ended.
    int end_renderings = 0;
    std::vector<RecordedDependency> dependencies;
};

// Gives every test a fresh sink and batch. The mask of disabled optimisations is global, so it is
// cleared before each test and again after it, so that a bit set by one test does not reach the
// next.
class BarrierBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_disabled_optimizations.store(0);
    }
    void TearDown() override {
        runtime_disabled_optimizations.store(0);
    }
    // Asks the tracker directly for a noted read in the range. Both ends are inclusive, so equal
    // arguments test a single byte.
    bool Read(u64 first, u64 last) const {
        return batch.Tracker().FindRange({KEY, first, last}, Vulkan::Access::Read);
    }
    bool Written(u64 first, u64 last) const {
        return batch.Tracker().FindRange({KEY, first, last}, Vulkan::Access::Write);
    }

    // Identifies the buffer to the tracker; notes under another key, such as KEY + 1, do not mix
    // with these.
    static constexpr u64 KEY = 0x5000;
    // Declared ahead of the batch because members are initialised in this order and the batch is
    // constructed from the sink.
    RecordingSink sink;
    BarrierBatch batch{sink};
};

TEST_F(BarrierBatchTest, ReadWriteNotesAreNotWidened) {
    // 16 bytes from 0x1234 end at 0x1243, so 0x1244 is the first byte outside. A write widened to
    // its page would report hazards for bytes the shader cannot have touched.
    batch.AccessBuffer(KEY, 0x1234, 0x10, Stage::eComputeShader, Flags::eShaderRead | Flags::eShaderWrite);
    EXPECT_TRUE(Written(0x1234, 0x1234));
    EXPECT_TRUE(Written(0x1243, 0x1243));
    EXPECT_FALSE(Written(0x1244, 0x1FFF));
    EXPECT_TRUE(Read(0x1243, 0x1243));
    EXPECT_FALSE(Read(0x1000, 0x1233));
    EXPECT_FALSE(Read(0x1244, 0x1FFF));
}

TEST_F(BarrierBatchTest, ReadNotesCoverWholePagesUnlessSwitchedOff) {
    struct Case {
        bool widening_off;
        u64 first;
        u64 last;
    };
    // The same note of 0x1234..0x1243 is checked at the edges of what it should cover: the whole
    // page 0x1000..0x1FFF with widening, the exact bytes without it.
    for (const Case c : {Case{false, 0x1000, 0x1FFF}, Case{true, 0x1234, 0x1243}}) {
        SCOPED_TRACE(c.widening_off ? "bit 11 set" : "bit 11 clear");
        runtime_disabled_optimizations.store(c.widening_off ? 1ull << 11 : 0);
        // A batch of its own per case, made after the mask is set, keeps the first case's notes
        // out of the second.
        RecordingSink local_sink;
        BarrierBatch local{local_sink};
        local.AccessBuffer(KEY, 0x1234, 0x10, Stage::eVertexShader, Flags::eShaderRead);
        const auto& tracker = local.Tracker();
        EXPECT_TRUE(tracker.FindRange({KEY, c.first, c.first}, Vulkan::Access::Read));
        EXPECT_TRUE(tracker.FindRange({KEY, c.last, c.last}, Vulkan::Access::Read));
        // One byte beyond each edge must be free, which pins the range exactly: with widening
        // these are 0xFFF and 0x2000.
        EXPECT_FALSE(tracker.FindRange({KEY, c.first - 1, c.first - 1}, Vulkan::Access::Read));
        EXPECT_FALSE(tracker.FindRange({KEY, c.last + 1, c.last + 1}, Vulkan::Access::Read));
        // The final argument says whether the coming access writes. A read after a read is no
        // hazard, anywhere in the buffer.
        EXPECT_FALSE(local.IsBufferAccessed(KEY, 0, 0x10000, false));
    }
}

TEST_F(BarrierBatchTest, HazardQueries) {
    // Only 0x1234..0x1243 is noted, but the loop below probes the first, a middle and the last
    // four bytes of the surrounding page.
    batch.AccessBuffer(KEY, 0x1234, 0x10, Stage::eVertexShader, Flags::eShaderRead);
    // A read note makes every byte of its page a write-after-read hazard, never a read hazard.
    for (const u64 offset : {0x1000ull, 0x1800ull, 0x1FFCull}) {
        EXPECT_TRUE(batch.IsBufferAccessed(KEY, offset, 4, true)) << offset;
        EXPECT_FALSE(batch.IsBufferAccessed(KEY, offset, 4, false)) << offset;
    }
    // The first byte of the next page lies outside the widened note.
    EXPECT_FALSE(batch.IsBufferAccessed(KEY, 0x2000, 4, true));
    EXPECT_FALSE(batch.IsBufferAccessed(KEY + 1, 0x1000, 4, true)) << "another buffer";
    batch.AccessBuffer(KEY, 0x8000, 0x100, Stage::eCopy, Flags::eTransferWrite);
    // A write note is a hazard for a later read too. It covers exactly 0x8000..0x80FF, so the byte
    // at 0x8100 is free even for a write.
    EXPECT_TRUE(batch.IsBufferAccessed(KEY, 0x80FF, 1, false));
    EXPECT_FALSE(batch.IsBufferAccessed(KEY, 0x8100, 1, true));
}

// Two identical notes in one epoch cost one tracker insertion with the cache on, and two when bit
// 9 switches it off.
TEST_F(BarrierBatchTest, RepeatedNotesReachTheTrackerOncePerEpoch) {
    struct Case {
        u64 mask;
        u64 expected_before_flush;
    };
    for (const Case c : {Case{0, 1}, Case{1ull << 9, 2}}) {
        SCOPED_TRACE(c.mask ? "cache off" : "cache on");
        runtime_disabled_optimizations.store(c.mask);
        RecordingSink local_sink;
        BarrierBatch local{local_sink};
        local.AccessBuffer(KEY, 0x100, 0x40, Stage::eCopy, Flags::eTransferWrite);
        local.AccessBuffer(KEY, 0x100, 0x40, Stage::eCopy, Flags::eTransferWrite);
        EXPECT_EQ(local.TrackerInsertions(), c.expected_before_flush);
        EXPECT_TRUE(local.Flush());
        local.AccessBuffer(KEY, 0x100, 0x40, Stage::eCopy, Flags::eTransferWrite);
        // The flush emptied the tracker, so the repeated note has to be inserted again. If the
        // cache outlived the epoch, the access would be skipped and a later hazard missed.
        EXPECT_EQ(local.TrackerInsertions(), c.expected_before_flush + 1)
            << "a new epoch empties the cache";
        // Confirms that the insertion really made the range visible to queries, beyond raising the
        // counter.
        EXPECT_TRUE(local.IsBufferAccessed(KEY, 0x100, 4, false));
    }
}

TEST_F(BarrierBatchTest, UntrackedAccessStillJoinsTheBarrier) {
    // An indirect command read is not kept in the tracker, so it is no hazard for a later write to
    // the same bytes. Its stage still has to reach the next barrier, or that barrier would not
    // wait for the indirect read.
    batch.AccessBuffer(KEY, 0, 64, Stage::eDrawIndirect, Flags::eIndirectCommandRead);
    EXPECT_FALSE(batch.IsBufferAccessed(KEY, 0, 64, true));
    ASSERT_TRUE(batch.Flush());
    ASSERT_EQ(sink.dependencies.size(), 1u);
    EXPECT_TRUE(sink.dependencies[0].has_memory_barrier);
    EXPECT_EQ(sink.dependencies[0].memory_barrier.srcStageMask,
              vk::PipelineStageFlags2{Stage::eDrawIndirect});
    // Read access needs no flush of caches, so only the stage is carried and the source access
    // stays empty.
    EXPECT_EQ(sink.dependencies[0].memory_barrier.srcAccessMask, vk::AccessFlags2{});
}

TEST_F(BarrierBatchTest, FlushEmitsOneDependencyAndStartsAnEpoch) {
    // Three notes on two buffers and one image barrier, all of which have to end up in a single
    // dependency.
    batch.AccessBuffer(KEY, 0, 256, Stage::eVertexInput, Flags::eVertexAttributeRead);
    batch.AccessBuffer(KEY, 4096, 256, Stage::eComputeShader, Flags::eShaderRead | Flags::eShaderWrite);
    batch.AccessBuffer(KEY + 8, 0, 16, Stage::eClear, Flags::eTransferWrite);
    vk::ImageMemoryBarrier2 image_barrier{};
    image_barrier.newLayout = vk::ImageLayout::eTransferDstOptimal;
    batch.ImageBarriers().push_back(image_barrier);
    // The epoch is compared with its earlier value below, so the test does not depend on where
    // counting starts.
    const u32 epoch = batch.Epoch();
    ASSERT_TRUE(batch.Flush());
    // The batch ends rendering itself when it has something to emit, as its callers may flush in
    // the middle of a rendering pass.
    EXPECT_EQ(sink.end_renderings, 1);
    ASSERT_EQ(sink.dependencies.size(), 1u);
    const RecordedDependency& d = sink.dependencies[0];
    ASSERT_TRUE(d.has_memory_barrier);
    // The source stages are the union over all three notes, reads included, since a later write
    // also has to wait for earlier reads.
    EXPECT_EQ(d.memory_barrier.srcStageMask,
              Stage::eVertexInput | Stage::eComputeShader | Stage::eClear);
    EXPECT_EQ(d.memory_barrier.srcAccessMask, Flags::eShaderWrite | Flags::eTransferWrite)
        << "only write accesses are made available";
    // The destination side is as wide as possible, because the batch does not know which commands
    // will follow.
    EXPECT_EQ(d.memory_barrier.dstStageMask, vk::PipelineStageFlags2{Stage::eAllCommands});
    EXPECT_EQ(d.memory_barrier.dstAccessMask, Flags::eMemoryRead | Flags::eMemoryWrite);
    ASSERT_EQ(d.image_barriers.size(), 1u);
    EXPECT_EQ(d.image_barriers[0].newLayout, vk::ImageLayout::eTransferDstOptimal);

    EXPECT_EQ(batch.Epoch(), epoch + 1);
    EXPECT_TRUE(batch.ImageBarriers().empty());
    // The pending masks have to be cleared too, otherwise the next flush would repeat this epoch's
    // stages.
    EXPECT_FALSE(batch.PendingMemoryBarrier().srcStageMask);
    EXPECT_FALSE(batch.PendingMemoryBarrier().srcAccessMask);
    // The queried 1 MiB spans both notes made under this key.
    EXPECT_FALSE(batch.IsBufferAccessed(KEY, 0, 1 << 20, true)) << "the tracker is emptied";
}

// An empty flush returns false and leaves everything as it was. Ending rendering needlessly would
// split a pass, and a new epoch would discard the cache for nothing.
TEST_F(BarrierBatchTest, FlushWithNothingPendingRecordsNothing) {
    const u32 epoch = batch.Epoch();
    EXPECT_FALSE(batch.Flush());
    EXPECT_EQ(sink.end_renderings, 0) << "the rendering pass stays open";
    EXPECT_TRUE(sink.dependencies.empty());
    EXPECT_EQ(batch.Epoch(), epoch);
}

TEST_F(BarrierBatchTest, ImageBarriersAloneCarryNoMemoryBarrier) {
    batch.ImageBarriers().push_back(vk::ImageMemoryBarrier2{});
    batch.ImageBarriers().push_back(vk::ImageMemoryBarrier2{});
    ASSERT_TRUE(batch.Flush());
    ASSERT_EQ(sink.dependencies.size(), 1u);
    // The sink gets a null memory barrier, not one with empty masks.
    EXPECT_FALSE(sink.dependencies[0].has_memory_barrier);
    EXPECT_EQ(sink.dependencies[0].image_barriers.size(), 2u);
}

// A row length or image height of zero means tightly packed in Vulkan, so the defaults describe
// data without padding.
vk::BufferImageCopy Region(u32 w, u32 h, u32 layers, u32 row_length = 0, u32 image_height = 0,
                           u32 depth = 1) {
    vk::BufferImageCopy region{};
    region.bufferRowLength = row_length;
    region.bufferImageHeight = image_height;
    region.imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, layers};
    region.imageExtent = vk::Extent3D{w, h, depth};
    return region;
}

// The size runs to the end of the last texel row, which is not padded: 64 by 64 RGBA8 in rows of
// 128 takes (63 * 128 + 64) * 4 = 32512 bytes. Block formats count whole blocks, rounded up, so a
// 2 by 2 BC1 region still takes one block of 8 bytes. An unknown format gives zero.
TEST(TransferHelpers, BufferImageCopySize) {
    struct Case {
        const char* name;
        vk::BufferImageCopy region;
        vk::Format format;
        u32 bytes;
    };
    const std::vector<Case> cases = {
        {"64x64 RGBA8", Region(64, 64, 1), vk::Format::eR8G8B8A8Unorm, 16384},
        {"64x64 RGBA8, rows of 128", Region(64, 64, 1, 128), vk::Format::eR8G8B8A8Unorm, 32512},
        {"16x16 BC1", Region(16, 16, 1), vk::Format::eBc1RgbaUnormBlock, 128},
        {"16x16 BC1, 2 layers", Region(16, 16, 2), vk::Format::eBc1RgbaUnormBlock, 256},
        {"2x2 BC1", Region(2, 2, 1), vk::Format::eBc1RgbUnormBlock, 8},
        {"16x16 BC7", Region(16, 16, 1), vk::Format::eBc7UnormBlock, 256},
        {"20x16 ASTC 10x8", Region(20, 16, 1), vk::Format::eAstc10x8UnormBlock, 64},
        {"16x8 PVRTC 2bpp", Region(16, 8, 1), vk::Format::ePvrtc12BppUnormBlockIMG, 32},
        {"4x4 D32S8", Region(4, 4, 1), vk::Format::eD32SfloatS8Uint, 80},
        {"4x2 G8B8G8R8 4:2:2", Region(4, 2, 1), vk::Format::eG8B8G8R8422Unorm, 16},
        {"8x8x4 R16, volume", Region(8, 8, 1, 0, 0, 4), vk::Format::eR16Uint, 512},
        {"unknown format", Region(64, 64, 1), vk::Format::eUndefined, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vulkan::BufferImageCopySize(c.region, c.format), c.bytes) << c.name;
    }
}

// The texel block of every format the Vulkan registry describes, by enumeration value.
struct RegistryBlock {
    // Used in failure messages, where the bare enumeration value would say little.
    std::string name;
    Vulkan::TexelBlock block;
};

// Reads a decimal attribute from one line of XML. The word boundary keeps "number" from matching
// inside "extnumber". A value that is absent or not made of digits alone gives the fallback.
u32 Attribute(const std::string& line, const char* name, u32 fallback) {
    const std::regex pattern(std::string{"\\b"} + name + "=\"([0-9]+)\"");
    std::smatch match;
    return std::regex_search(line, match, pattern) ? static_cast<u32>(std::stoul(match[1])) : fallback;
}

// Scans the registry line by line instead of parsing XML, which relies on each tag standing on one
// line. Numeric values and block descriptions sit in different parts of the registry, so they are
// gathered in two maps by name and joined at the end.
std::map<u32, RegistryBlock> ReadRegistryBlocks(const char* path) {
    std::ifstream file(path);
    // A non-fatal check, because ASSERT macros need a function that returns void. With no file the
    // loop reads nothing and the caller's size check fails.
    EXPECT_TRUE(file) << path << " is missing (install libvulkan-dev)";
    // The lowercase x is needed for names with block dimensions, such as those of the ASTC
    // formats.
    const std::regex name_pattern("name=\"(VK_FORMAT_[A-Z0-9_x]+)\"");
    const std::regex extent_pattern("blockExtent=\"([0-9]+),([0-9]+),([0-9]+)\"");
    std::map<std::string, u32> values;
    std::map<std::string, Vulkan::TexelBlock> blocks;
    // Number of the extension element read last. It carries over to the enum lines that follow,
    // which usually do not repeat it.
    u32 extension = 0;
    std::string line;
    std::smatch match;
    while (std::getline(file, line)) {
        if (line.find("<extension ") != std::string::npos) {
            extension = Attribute(line, "number", 0);
        }
        if (!std::regex_search(line, match, name_pattern)) {
            continue;
        }
        // Copied out, because the match is reused for the block extent further down.
        const std::string name = match[1];
        // Aliases are left out: they carry no number of their own, so the formula below would
        // invent one.
        if (line.find("<enum ") != std::string::npos && line.find("alias=") == std::string::npos) {
            // A core value, or an extension's: 1000000000 + (extension - 1) * 1000 + offset.
            const u32 value = Attribute(line, "value", UINT32_MAX);
            // An enum's own extension number wins over the enclosing one, as a format taken into a
            // core version keeps the value its extension gave it.
            const u32 ext = Attribute(line, "extnumber", extension);
            // The largest u32 marks a missing value attribute. Extension 55 with offset 0, for
            // example, gives 1000000000 + 54 * 1000 + 0 = 1000054000.
            values[name] = value != UINT32_MAX
                               ? value
                               : 1000000000u + (ext - 1) * 1000u + Attribute(line, "offset", 0);
        } else if (line.find("<format ") != std::string::npos) {
            // A format without a block extent has blocks of one texel, so the block size is then
            // the size of a texel.
            Vulkan::TexelBlock block{1, 1, Attribute(line, "blockSize", 0)};
            // The third number, the block's depth, is matched but not stored, as TexelBlock is
            // compared by width, height and bytes alone.
            if (std::regex_search(line, match, extent_pattern)) {
                block.width = static_cast<u32>(std::stoul(match[1]));
                block.height = static_cast<u32>(std::stoul(match[2]));
            }
            blocks[name] = block;
        }
    }
    std::map<u32, RegistryBlock> by_value;
    for (const auto& [name, block] : blocks) {
        const auto value = values.find(name);
        EXPECT_NE(value, values.end()) << name << " has a format entry but no value";
        // A name without a value has been reported just above; skipping it avoids reading through
        // the end iterator.
        if (value != values.end()) {
            by_value[value->second] = {name, block};
        }
    }
    return by_value;
}

TEST(TransferHelpers, TexelBlocksMatchTheRegistry) {
    const auto registry = ReadRegistryBlocks("/usr/share/vulkan/registry/vk.xml");
    // Guards against a loop over an empty or nearly empty map, which would pass without having
    // checked anything.
    ASSERT_GT(registry.size(), 200u) << "the registry's format list was not read";
    for (const auto& [value, entry] : registry) {
        // The cast allows values for which the installed headers may have no enumerator, so the
        // lookup is tested against the registry and not against the headers.
        const Vulkan::TexelBlock block = Vulkan::GetTexelBlock(static_cast<vk::Format>(value));
        EXPECT_EQ(block.bytes, entry.block.bytes) << entry.name << " (" << value << ")";
        EXPECT_EQ(block.width, entry.block.width) << entry.name << " (" << value << ")";
        EXPECT_EQ(block.height, entry.block.height) << entry.name << " (" << value << ")";
    }
    // Checked apart from the loop: no size is known for the undefined format, and zero is how the
    // lookup says so.
    EXPECT_EQ(Vulkan::GetTexelBlock(vk::Format::eUndefined).bytes, 0u);
}

TEST(TransferHelpers, SampleCountsStepDownToSupportedOnes) {
    // The gap at two samples is deliberate. A request for 2 has to drop to 1, while 8 and 16 pass
    // over unsupported counts down to 4.
    const vk::SampleCountFlags one_and_four = vk::SampleCountFlagBits::e1 | vk::SampleCountFlagBits::e4;
    struct Case {
        u32 requested;
        vk::SampleCountFlagBits expected;
    };
    for (const Case c : {Case{1, vk::SampleCountFlagBits::e1}, Case{2, vk::SampleCountFlagBits::e1},
                         Case{4, vk::SampleCountFlagBits::e4}, Case{8, vk::SampleCountFlagBits::e4},
                         Case{16, vk::SampleCountFlagBits::e4}}) {
        EXPECT_EQ(Vulkan::LiverpoolToVK::NumSamples(c.requested, one_and_four), c.expected)
            << c.requested;
    }
}

// Fills in only what the layer rules look at; the 64 by 64 base size is the same for source and
// destination.
VideoCore::ImageInfo Info(AmdGpu::ImageType type, u32 layers, u32 depth = 1) {
    VideoCore::ImageInfo info{};
    info.type = type;
    info.resources.layers = layers;
    info.size = VideoCore::Extent3D{64, 64, depth};
    return info;
}

TEST(TransferHelpers, CopyLayerCoercion) {
    using AmdGpu::ImageType;
    struct Case {
        const char* name;
        VideoCore::ImageInfo src;
        VideoCore::ImageInfo dst;
        // The depth of the copy is passed separately from the two images, and equals the depth of
        // the 3D image where there is one.
        u32 depth;
        // Layer counts for the source and the destination, in that order. A 3D image counts as one
        // layer, with its slices matched to the other side's layers.
        std::pair<u32, u32> expected;
        std::vector<std::string> warnings;
    };
    // Between a 2D array and a volume, the array side gets the smaller of its layers and the copy
    // depth: 6 layers into depth 4 give 4, and 2 layers into depth 4 give 2. Without that clamp
    // the copy would name layers the array does not have.
    const std::vector<Case> cases = {
        {"equal arrays", Info(ImageType::Color2DArray, 4), Info(ImageType::Color2DArray, 4), 1, {4, 4}, {}},
        {"arrays of 4 and 6", Info(ImageType::Color2DArray, 4), Info(ImageType::Color2DArray, 6), 1,
         {4, 4}, {"Coercing copy source layers 4 and destination layers 6 to minimum."}},
        {"6 layers into depth 4", Info(ImageType::Color2DArray, 6), Info(ImageType::Color3D, 1, 4), 4,
         {4, 1}, {"Coercing copy 2D source layers 6 to 3D destination depth 4"}},
        {"2 layers into depth 4: clamped to the source's layers", Info(ImageType::Color2DArray, 2),
         Info(ImageType::Color3D, 1, 4), 4, {2, 1},
         {"Coercing copy 2D source layers 2 to 3D destination depth 4"}},
        {"depth 4 into 8 layers", Info(ImageType::Color3D, 1, 4), Info(ImageType::Color2DArray, 8), 4,
         {1, 4}, {"Coercing copy 2D destination layers 8 to 3D source depth 4"}},
        {"depth 8 into 4 layers: clamped to the destination's layers", Info(ImageType::Color3D, 1, 8),
         Info(ImageType::Color2DArray, 4), 8, {1, 4},
         {"Coercing copy 2D destination layers 4 to 3D source depth 8"}},
        {"3D with layers", Info(ImageType::Color3D, 3, 4), Info(ImageType::Color3D, 2, 4), 4, {1, 1},
         {"Coercing copy 3D source layers 3 to 1.", "Coercing copy 3D destination layers 2 to 1."}},
        {"1D against 2D unchanged", Info(ImageType::Color1D, 3), Info(ImageType::Color2D, 5), 1,
         {3, 5}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The warnings are part of the expected behaviour, so stderr is captured around this one
        // call.
        testing::internal::CaptureStderr();
        const auto result = Vulkan::SanitizeCopyLayers(c.src, c.dst, c.depth);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.expected);
        size_t lines = 0;
        // A warning takes one line, so counting line ends also catches an extra warning that no
        // row expects, and any output at all where the list is empty.
        for (const char ch : log) {
            lines += ch == '\n';
        }
        EXPECT_EQ(lines, c.warnings.size()) << log;
        for (const std::string& warning : c.warnings) {
            EXPECT_NE(log.find("<Warning>"), std::string::npos) << log;
            EXPECT_NE(log.find("[Render.Vulkan]"), std::string::npos) << log;
            EXPECT_NE(log.find(warning), std::string::npos) << "missing: " << warning << "\n" << log;
        }
    }
}

} // namespace
