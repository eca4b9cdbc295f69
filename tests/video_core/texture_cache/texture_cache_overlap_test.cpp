#include <algorithm>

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

    bool Registered(Common::SlotId id, u64 uid) {
        const std::vector<Common::SlotId> listed = cache->PageEntry(BASE >> 20);
        return std::any_of(listed.begin(), listed.end(), [&](Common::SlotId entry) {
            return entry == id && ImageOf(entry).uid == uid;
        });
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

} // namespace
} // namespace TextureCacheTest
