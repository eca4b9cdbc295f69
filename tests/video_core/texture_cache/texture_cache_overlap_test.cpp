#include <algorithm>
#include <vector>

#include "runtime/memory.h"
#include "tests/video_core/texture_cache/texture_cache_fixture.h"

namespace TextureCacheTest {
namespace {

using BindingType = VideoCore::TextureCache::BindingType;

class TextureCacheOverlapTest : public TextureCacheFixture {
protected:
    // Submits empty work until the scheduler's tick has advanced by `ticks`.
    void AdvanceTicks(u64 ticks) {
        for (u64 i = 0; i < ticks; ++i) {
            scheduler->Flush();
        }
    }

    // Whether the page of BASE + `offset` still lists the image `uid` in slot `id`.
    bool Registered(Common::SlotId id, u64 uid, u64 offset = 0) {
        const std::vector<Common::SlotId> listed = cache->PageEntry((BASE + offset) >> 20);
        return std::any_of(listed.begin(), listed.end(), [&](Common::SlotId entry) {
            return entry == id && ImageOf(entry).uid == uid;
        });
    }

    // A texel that tells where it came from: `tag` names the source, x and y the pixel.
    static u32 Texel(u32 tag, u32 x, u32 y) {
        return tag << 16 | y << 8 | x;
    }

    // The texels of a square level of side `extent` whose source is `tag`, row by row.
    static std::vector<u32> Level(u32 tag, u32 extent) {
        std::vector<u32> texels;
        for (u32 y = 0; y < extent; ++y) {
            for (u32 x = 0; x < extent; ++x) {
                texels.push_back(Texel(tag, x, y));
            }
        }
        return texels;
    }

    // Writes a square level of side `extent` from source `tag` into guest memory at BASE + `offset`.
    static void WriteGuest(u64 offset, u32 extent, u32 tag) {
        const std::vector<u32> texels = Level(tag, extent);
        std::memcpy(reinterpret_cast<void*>(BASE + offset), texels.data(), texels.size() * 4);
    }
};

TEST_F(TextureCacheOverlapTest, ImageUsedWithinThirtyTwoTicksIsKept) {
    struct Case {
        u64 age;
        bool freed;
    };
    for (const Case c : {Case{32, false}, Case{33, true}}) {
        auto cached = Surface(0, 32, 32);
        const Common::SlotId old_id = cache->FindImage(cached);
        const u64 old_uid = ImageOf(old_id).uid;
        AdvanceTicks(40);
        ImageOf(old_id).tick_accessed_last = scheduler->CurrentTick() - c.age;
        // Same address, another pitch: the cached image is dropped when it may be.
        auto other = Surface(0, 64, 32);
        const Common::SlotId new_id = cache->FindImage(other);
        EXPECT_NE(ImageOf(new_id).uid, old_uid);
        EXPECT_EQ(Registered(old_id, old_uid), !c.freed) << "age " << c.age;
        std::scoped_lock lock{cache->CacheMutex()};
        for (const Common::SlotId id : cache->PageEntry(BASE >> 20)) {
            cache->FreeImage(id);
        }
    }
}

TEST_F(TextureCacheOverlapTest, RequestInsideAnArrayGetsALayerView) {
    auto array = Surface(0, 16, 16);
    array.info.resources.layers = 4;
    array.info.type = AmdGpu::ImageType::Color2D;
    array.info.mips_layout[0].size = 4 * 1024;
    array.info.guest_size = 4 * 1024;
    const Common::SlotId id = cache->FindImage(array);

    auto layer = Surface(3 * 1024, 16, 16);
    EXPECT_EQ(cache->FindImage(layer), id);
    EXPECT_EQ(layer.view_info.range.base_layer, 3u);
    EXPECT_EQ(layer.view_info.range.base_mip, 0u);

    // The memo keeps the offset while nothing is registered.
    auto again = Surface(3 * 1024, 16, 16);
    EXPECT_EQ(cache->FindImage(again), id);
    EXPECT_EQ(again.view_info.range.base_layer, 3u);

    // Another registration drops an entry with an offset: the lookup walks the table again.
    auto elsewhere = Surface(4 * MiB, 16, 16);
    cache->FindImage(elsewhere);
    const u64 hits = cache->FindMemoHits();
    auto after = Surface(3 * 1024, 16, 16);
    EXPECT_EQ(cache->FindImage(after), id);
    EXPECT_EQ(cache->FindMemoHits(), hits) << "answered from a stale memo entry";
    EXPECT_EQ(after.view_info.range.base_layer, 3u);
}

TEST_F(TextureCacheOverlapTest, MoreLevelsExpandTheImage) {
    auto single = Surface(0, 32, 32);
    const Common::SlotId old_id = cache->FindImage(single);
    const u64 old_uid = ImageOf(old_id).uid;
    auto chain = Surface(0, 32, 32);
    chain.info.resources.levels = 2;
    chain.info.mips_layout[1] = {16 * 16 * 4, 16, 16, 32 * 32 * 4};
    chain.info.guest_size += 16 * 16 * 4;
    const int uploads = source->obtained;
    const Common::SlotId new_id = cache->FindImage(chain);
    EXPECT_FALSE(Registered(old_id, old_uid)) << "replaced";
    EXPECT_EQ(ImageOf(new_id).info.resources.levels, 2u);
    EXPECT_EQ(source->obtained, uploads + 1) << "the guest bytes first";
    EXPECT_EQ(ImageOf(new_id).track_addr, BASE) << "watched at once";
}

TEST_F(TextureCacheOverlapTest, ColourTargetOverDepthGetsAColourCopy) {
    auto depth = Surface(0, 32, 32, vk::Format::eD32Sfloat);
    depth.info.props.is_depth = true;
    depth.view_info.format = vk::Format::eD32Sfloat;
    depth.type = BindingType::DepthTarget;
    const Common::SlotId depth_id = cache->FindImage(depth);
    const u64 depth_uid = ImageOf(depth_id).uid;

    auto colour = Surface(0, 32, 32, vk::Format::eR32Sfloat);
    colour.view_info.format = vk::Format::eR32Sfloat;
    colour.type = BindingType::RenderTarget;
    const Common::SlotId colour_id = cache->FindImage(colour);
    EXPECT_FALSE(Registered(depth_id, depth_uid)) << "the depth image is freed";
    const VideoCore::Image& image = ImageOf(colour_id);
    EXPECT_FALSE(image.info.props.is_depth);
    EXPECT_EQ(image.flags & VideoCore::IMAGE_REFRESH_MASK, 0u) << "contents come from the copy";
}

TEST_F(TextureCacheOverlapTest, ShorterIntegerViewReusesATallerTarget) {
    struct Case {
        const char* name;
        bool allow_partial;
        bool switched_off;
        bool reused;
    };
    const Case cases[] = {
        {"partial view", true, false, true},
        {"partial views not allowed", false, false, false},
        {"switched off", true, true, false},
    };
    u64 offset = 0;
    for (const Case& c : cases) {
        auto target = Surface(offset, 64, 512, vk::Format::eR32Sfloat);
        target.type = BindingType::RenderTarget;
        const Common::SlotId target_id = cache->FindImage(target);
        if (c.switched_off) {
            runtime_disabled_optimizations.fetch_or(1ull << 58);
        }
        auto view = Surface(offset, 64, 256, vk::Format::eR32Uint);
        view.allow_partial = c.allow_partial;
        const Common::SlotId got = cache->FindImage(view);
        runtime_disabled_optimizations.fetch_and(~(1ull << 58));
        EXPECT_EQ(got == target_id, c.reused) << c.name;
        offset += 2 * MiB;
    }
}

TEST_F(TextureCacheOverlapTest, RequestAtTheThirdLevelGetsALevelView) {
    auto chain = Chain(0, 3);
    const Common::SlotId chain_id = cache->FindImage(chain);
    auto level = Surface(32 * 32 * 4 + 16 * 16 * 4, 8, 8);
    EXPECT_EQ(cache->FindImage(level), chain_id);
    EXPECT_EQ(level.view_info.range.base_mip, 2u);
    EXPECT_EQ(level.view_info.range.base_layer, 0u);
}

TEST_F(TextureCacheOverlapTest, LevelInsideTheRequestIsCopiedIntoTheChosenImage) {
    // The first level's image is expanded for the request; the second level's image is then a
    // level of the chosen image: copied into it and freed.
    auto first = Surface(0, 32, 32);
    const Common::SlotId first_id = cache->FindImage(first);
    auto second = Surface(32 * 32 * 4, 16, 16);
    const Common::SlotId second_id = cache->FindImage(second);
    const u64 first_uid = ImageOf(first_id).uid;
    const u64 second_uid = ImageOf(second_id).uid;

    auto chain = Chain(0, 2);
    const Common::SlotId chain_id = cache->FindImage(chain);
    EXPECT_FALSE(Registered(first_id, first_uid));
    EXPECT_FALSE(Registered(second_id, second_uid)) << "the level image is freed after its copy";
    EXPECT_EQ(ImageOf(chain_id).info.resources.levels, 2u);
    EXPECT_EQ(cache->PageEntry(BASE >> 20), (std::vector<Common::SlotId>{chain_id}));
}

TEST_F(TextureCacheOverlapTest, TargetLevelInsideTheRequestMakesTheChosenImageATarget) {
    struct Case {
        const char* name;
        bool with_chosen;
    };
    u64 offset = 0;
    for (const Case c : {Case{"chosen image", true}, Case{"nothing chosen", false}}) {
        if (c.with_chosen) {
            auto first = Surface(offset, 32, 32);
            cache->FindImage(first);
        }
        auto level = Surface(offset + 32 * 32 * 4, 16, 16);
        const Common::SlotId level_id = cache->FindImage(level);
        const u64 level_uid = ImageOf(level_id).uid;
        ImageOf(level_id).binding |= VideoCore::IMAGE_IS_TARGET;

        auto chain = Chain(offset, 2);
        const Common::SlotId chain_id = cache->FindImage(chain);
        EXPECT_FALSE(Registered(level_id, level_uid, offset)) << c.name;
        EXPECT_EQ(ImageOf(chain_id).info.resources.levels, 2u) << c.name;
        EXPECT_EQ((ImageOf(chain_id).binding & VideoCore::IMAGE_IS_TARGET) != 0, c.with_chosen)
            << c.name << ": the chosen image takes over the target";
        offset += 2 * MiB;
    }
}

TEST_F(TextureCacheOverlapTest, DepthTargetOverAnotherDepthLayoutGetsANewImage) {
    struct Case {
        const char* name;
        vk::Format format;
        u32 bits, fragments;
        bool stencil;
        bool reused;
    };
    const Case cases[] = {
        {"same depth layout", vk::Format::eD32Sfloat, 32, 1, false, true},
        {"with stencil", vk::Format::eD32SfloatS8Uint, 32, 1, true, false},
        {"16-bit depth", vk::Format::eD16Unorm, 16, 2, false, false},
    };
    u64 offset = 0;
    for (const Case& c : cases) {
        auto cached = Surface(offset, 32, 32, vk::Format::eD32Sfloat);
        cached.info.props.is_depth = true;
        cached.type = BindingType::DepthTarget;
        const Common::SlotId cached_id = cache->FindImage(cached);
        const u64 cached_uid = ImageOf(cached_id).uid;

        auto target = Surface(offset, 32, 32, c.format);
        target.info.props.is_depth = true;
        target.info.props.has_stencil = c.stencil;
        target.info.num_bits = c.bits;
        target.info.num_fragments = c.fragments;
        target.view_info.format = c.format;
        target.type = BindingType::DepthTarget;
        const Common::SlotId got = cache->FindImage(target);
        EXPECT_EQ(ImageOf(got).uid == cached_uid, c.reused) << c.name;
        if (!c.reused) {
            EXPECT_EQ(ImageOf(got).info.pixel_format, c.format) << c.name;
            EXPECT_EQ(ImageOf(got).flags & VideoCore::IMAGE_REFRESH_MASK, 0u)
                << c.name << ": contents come from the copy";
            EXPECT_EQ(cache->PageEntry((BASE + offset) >> 20), (std::vector<Common::SlotId>{got}))
                << c.name << ": the old depth image is freed";
        }
        offset += 2 * MiB;
    }
}

TEST_F(TextureCacheOverlapTest, UnresolvableOverlapLogsBothImagesAndTheirComparison) {
    auto cached = Surface(0, 32, 32);
    cache->FindImage(cached);
    AdvanceTicks(3);
    // Same place, same layout and format, but twice the bytes: no rule explains it.
    auto larger = Surface(0, 32, 32);
    larger.info.guest_size = 2 * 32 * 32 * 4;
    larger.type = BindingType::Storage;
    testing::internal::CaptureStderr();
    cache->FindImage(larger);
    const std::string log = testing::internal::GetCapturedStderr();
    const u64 tick = scheduler->CurrentTick();
    const std::string expected = fmt::format(
        "Unresolvable image overlap with equal memory address:\n"
        "=== OLD IMAGE (cached) ===\n"
        "  Address:        {0:#x}\n"
        "  Size:           0x1000 bytes\n"
        "  Format:         R8G8B8A8Unorm\n"
        "  Type:           9\n"
        "  Width:          32\n"
        "  Height:         32\n"
        "  Depth:          1\n"
        "  Pitch:          32\n"
        "  Mip levels:     1\n"
        "  Array layers:   1\n"
        "  Samples:        1\n"
        "  Tile mode:      0x8\n"
        "  Block size:     32 bits\n"
        "  Is block-comp:  0\n"
        "  Guest size:     0x1000\n"
        "  Last accessed:  tick {1}\n"
        "  Safe to delete: false\n"
        "  isPow2:         false\n"
        "  Alt tile:       false\n"
        "\n"
        "=== NEW IMAGE (requested) ===\n"
        "  Address:        {0:#x}\n"
        "  Size:           0x2000 bytes\n"
        "  Format:         R8G8B8A8Unorm\n"
        "  Type:           9\n"
        "  Width:          32\n"
        "  Height:         32\n"
        "  Depth:          1\n"
        "  Pitch:          32\n"
        "  Mip levels:     1\n"
        "  Array layers:   1\n"
        "  Samples:        1\n"
        "  Tile mode:      0x8\n"
        "  Block size:     32 bits\n"
        "  Is block-comp:  0\n"
        "  Guest size:     0x2000\n"
        "  isPow2:         false\n"
        "  Alt tile:       false\n"
        "\n"
        "=== COMPARISON ===\n"
        "  Same format:           true\n"
        "  Same type:             true\n"
        "  Same tile mode:        true\n"
        "  Same block size:       true\n"
        "  Same BlockDim:         true\n"
        "  Same pitch:            true\n"
        "  Same pow2:             true\n"
        "  Same alt tile:         true\n"
        "  Old resources <= new:  true (old: 1, new: 1)\n"
        "  Old size <= new size:  true\n"
        "  Expected size (calc):  4096 bytes\n"
        "  Size ratio (new/expected): 2.00x\n"
        "  Size ratio (new/old):  2.00x\n"
        "  Old vs expected diff:  0 bytes (+0.00%)\n"
        "  New vs expected diff:  4096 bytes (+100.00%)\n"
        "  Merged image ID:       {2}\n"
        "  Binding type:          1\n"
        "  Current tick:          {3}\n"
        "  Age (ticks since last access): 3\n",
        BASE, tick - 3, Common::SlotId{}.index, tick);
    EXPECT_NE(log.find(expected), std::string::npos) << "expected\n" << expected << "\nlogged\n" << log;
}

// Guest sources are tagged 1 (first level) and 2 (second level) while the images are made, then
// overwritten with tags 3 and 4 behind the cache's back: a level holding 1 or 2 afterwards came
// from a cached image, one holding 3 or 4 from guest memory.
constexpr u32 FIRST_IMAGE = 1, SECOND_IMAGE = 2, FIRST_GUEST = 3, SECOND_GUEST = 4;
constexpr u64 SECOND_LEVEL = 32 * 32 * 4;

TEST_F(TextureCacheOverlapTest, ExpandedImageKeepsTheOldLevelAndTakesTheRestFromGuestMemory) {
    WriteGuest(0, 32, FIRST_IMAGE);
    Use(Surface(0, 32, 32));
    Finish();
    WriteGuest(0, 32, FIRST_GUEST);
    WriteGuest(SECOND_LEVEL, 16, SECOND_GUEST);

    const Common::SlotId chain_id = Use(Chain(0, 2));
    EXPECT_EQ(ReadLevel(chain_id, 0), Level(FIRST_IMAGE, 32)) << "the old image's contents";
    EXPECT_EQ(ReadLevel(chain_id, 1), Level(SECOND_GUEST, 16)) << "the guest bytes";
}

TEST_F(TextureCacheOverlapTest, LevelImageIsCopiedIntoTheLevelOfTheChosenImage) {
    WriteGuest(0, 32, FIRST_IMAGE);
    WriteGuest(SECOND_LEVEL, 16, SECOND_IMAGE);
    Use(Surface(0, 32, 32));
    Use(Surface(SECOND_LEVEL, 16, 16));
    Finish();
    WriteGuest(0, 32, FIRST_GUEST);
    WriteGuest(SECOND_LEVEL, 16, SECOND_GUEST);

    const Common::SlotId chain_id = Use(Chain(0, 2));
    EXPECT_EQ(ReadLevel(chain_id, 0), Level(FIRST_IMAGE, 32));
    EXPECT_EQ(ReadLevel(chain_id, 1), Level(SECOND_IMAGE, 16)) << "the level image's contents";
}

} // namespace
} // namespace TextureCacheTest
