// Scene proxies over the real texture cache on the software driver: a proxy lives no longer than
// the native image it stands for.
#include <gtest/gtest.h>

#include <vector>

#include "tests/video_core/texture_cache/texture_cache_fixture.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"

namespace {

using TextureCacheTest::MiB;

constexpr u64 TARGET_BYTES = 1920ull * 1080 * 4;

class SceneProxyLifetimeTest : public TextureCacheTest::TextureCacheFixture {
protected:
    void SetUp() override {
        TextureCacheFixture::SetUp();
        scene = std::make_unique<Vulkan::SceneTargets>(*instance, *scheduler, *runtime, *cache);
        scene->SetSize({1280, 720});
    }
    void TearDown() override {
        Finish();
        scene.reset();
        TextureCacheFixture::TearDown();
    }

    // A full-size target at `offset`; its contents do not matter, so nothing is uploaded.
    Common::SlotId FullSizeTarget(u64 offset) {
        VideoCore::TextureCache::ImageDesc desc = Surface(offset, 1920, 1080);
        return cache->FindImage(desc);
    }

    std::unique_ptr<Vulkan::SceneTargets> scene;
};

TEST_F(SceneProxyLifetimeTest, FreeingAnImageDropsItsProxies) {
    std::vector<Common::SlotId> freed;
    for (u64 i = 0; i < 4; ++i) {
        freed.push_back(FullSizeTarget(i * 8 * MiB));
    }
    const Common::SlotId kept = FullSizeTarget(40 * MiB);
    VideoCore::ImageViewInfo view_info{};
    view_info.format = vk::Format::eR8G8B8A8Unorm;
    // Filled proxies, one of them drawn into and so newer than its image.
    for (const Common::SlotId id : freed) {
        scene->Get(id, 0);
    }
    scene->Attachment(freed[0], view_info);
    scene->Get(kept, 0);
    Finish();
    ASSERT_EQ(scene->EntryCount(), 5u);

    cache->UnmapMemory(TextureCacheTest::BASE, 4 * 8 * MiB);
    EXPECT_EQ(scene->EntryCount(), 1u) << "only the live image keeps its proxy";
    Finish();
    // The live image's proxy is the one it had, and still current.
    EXPECT_TRUE(scene->ProxyCurrent(ImageOf(kept), 0, 1));
    EXPECT_EQ(scene->Get(kept, 0).image.image_ci.extent, (vk::Extent3D{1280, 720, 1}));
    EXPECT_EQ(scene->EntryCount(), 1u);
    // A new image at a freed address gets a proxy of its own.
    const Common::SlotId again = FullSizeTarget(0);
    scene->Get(again, 0);
    EXPECT_EQ(scene->EntryCount(), 2u);
}

} // namespace
