/*
 * Drives the texture cache through its lookups and binds and checks the state they leave: alias
 * groups, memoised views, metadata records, stencil placeholders, samplers and queued downloads. A
 * typical test describes a surface, gets a slot id from FindImage, then passes that id with the
 * same description to FindTexture, FindRenderTarget or FindDepthTarget. Those second calls are
 * where writers, metadata and placeholders are recorded, so checks on them come after the bind.
 * Several checks compare exact totals and hold only if the test starts with no such records in the
 * cache.
 */
#include "common/settings.h"
#include "tests/support/gpu_stop.h"
#include "tests/video_core/texture_cache/texture_cache_fixture.h"
#include "video_core/amdgpu/resource.h"

namespace TextureCacheTest {
namespace {

using BindingType = VideoCore::TextureCache::BindingType;
using MetaType = VideoCore::TextureCache::MetaType;

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class TextureCacheViewTest : public TextureCacheFixture {};

// Two images over the same bytes share one alias record. Binding one as a target makes it the
// writer, and updating the other then copies the contents across a single time.
TEST_F(TextureCacheViewTest, AliasCopyFromTheWriterIsMadeOnce) {
    auto a_desc = Surface(0, 64, 64, vk::Format::eR8G8B8A8Unorm);
    a_desc.type = BindingType::RenderTarget;
    const Common::SlotId a = cache->FindImage(a_desc);
    auto b_desc = Surface(0, 64, 64, vk::Format::eR32Uint);
    b_desc.view_info.format = vk::Format::eR32Uint;
    const Common::SlotId b = cache->FindImage(b_desc, true);
    // The rest needs two separate images: had the lookup handed back a, there would be nothing to
    // copy between.
    ASSERT_NE(a, b);
    EXPECT_NE(ImageOf(a).flags & VideoCore::IMAGE_ALIASED, 0u);
    EXPECT_NE(ImageOf(b).flags & VideoCore::IMAGE_ALIASED, 0u);
    // The pointer is read again after the later binds, so it relies on the alias record staying in
    // place while the group lives.
    const auto* state = cache->FindAliasState(BASE);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->members, 2u);

    cache->FindRenderTarget(a, a_desc);
    EXPECT_EQ(state->writer, a);
    cache->UpdateImage(b);
    EXPECT_EQ(cache->AliasCopies(), 1u);
    // Equal sequence numbers mark b as holding what a last wrote, which is why the second
    // UpdateImage adds no copy.
    EXPECT_EQ(ImageOf(b).alias_sequence, ImageOf(a).alias_sequence);
    // Of the low four flag bits, only IMAGE_GPU_MODIFIED may be left after the copy; the higher
    // bits are masked out and not checked here.
    EXPECT_EQ(ImageOf(b).flags & 0xFu, VideoCore::IMAGE_GPU_MODIFIED);
    cache->UpdateImage(b);
    EXPECT_EQ(cache->AliasCopies(), 1u) << "B already holds A's contents";
}

// A later write that covers only part of the current writer does not take its place. It waits as
// pending until the writer is updated, which copies it in and clears the entry.
TEST_F(TextureCacheViewTest, PendingSmallerWriterIsMergedIntoTheWriter) {
    auto a_desc = Surface(0, 64, 64);
    a_desc.type = BindingType::RenderTarget;
    const Common::SlotId a = cache->FindImage(a_desc);
    // Same address and width but 32 rows instead of 64, so b overlays the first half of a.
    auto b_desc = Surface(0, 64, 32);
    b_desc.type = BindingType::RenderTarget;
    const Common::SlotId b = cache->FindImage(b_desc);
    ASSERT_NE(a, b);
    const auto* state = cache->FindAliasState(BASE);
    ASSERT_NE(state, nullptr);

    cache->FindRenderTarget(a, a_desc);
    cache->FindRenderTarget(b, b_desc);
    EXPECT_EQ(state->writer, a);
    EXPECT_EQ(state->pending, b) << "B covers only half of A";
    // Taken after both binds, so that only the copy made by the update below is counted.
    const u64 copies = cache->AliasCopies();
    cache->UpdateImage(a);
    EXPECT_EQ(cache->AliasCopies(), copies + 1);
    EXPECT_FALSE(state->pending);
    EXPECT_EQ(state->writer, a);
    EXPECT_EQ(ImageOf(a).alias_sequence, ImageOf(b).alias_sequence);
}

// A memo remembers the image, the view and the backing that view belongs to. Image id and
// description stay the same here, so only the changed backing can tell that the memo is out of
// date.
TEST_F(TextureCacheViewTest, ViewMemoMissesAfterABackingSwitch) {
    auto desc = Surface(0, 64, 64);
    const Common::SlotId id = cache->FindImage(desc);
    VideoCore::TextureCache::ViewMemo memo;
    const vk::ImageView first = cache->FindTexture(id, desc, &memo).Handle();
    EXPECT_EQ(memo.image_id, id);
    ASSERT_TRUE(memo.view_id);
    EXPECT_EQ(cache->FindTexture(id, desc, &memo).Handle(), first) << "memo hit";

    VideoCore::Image& image = ImageOf(id);
    ASSERT_TRUE(image.supported_samples & vk::SampleCountFlagBits::e4);
    // Puts a 4-sample backing in place of the 1-sample one while the memo still refers to the
    // latter.
    runtime->SetBackingSamples(&image, 4, false);
    ASSERT_EQ(image.backing->num_samples, 4u);
    const vk::ImageView again = cache->FindTexture(id, desc, &memo).Handle();
    EXPECT_EQ(image.backing->num_samples, 1u) << "the lookup brought back the image's own backing";
    // The original backing kept its views, so the same handle comes back instead of a newly made
    // one.
    EXPECT_EQ(again, first);
    EXPECT_EQ(memo.view_list, image.backing);
}

TEST_F(TextureCacheViewTest, TargetMetadataIsRecordedOnceAndKept) {
    auto desc = Surface(0, 64, 64);
    desc.type = BindingType::RenderTarget;
    desc.info.meta_info.cmask_address = BASE + 8 * MiB;
    desc.info.meta_info.fmask_address = BASE + 9 * MiB;
    const Common::SlotId id = cache->FindImage(desc);
    cache->FindRenderTarget(id, desc);
    // Binding again with the same addresses must add nothing: the count stays at two, one CMask
    // and one FMask record.
    cache->FindRenderTarget(id, desc);
    EXPECT_EQ(cache->SurfaceMetaCount(), 2u);
    EXPECT_EQ(cache->FindSurfaceMeta(BASE + 8 * MiB), MetaType::CMask);
    EXPECT_EQ(cache->FindSurfaceMeta(BASE + 9 * MiB), MetaType::FMask);
    EXPECT_EQ(ImageOf(id).info.meta_info.fmask_address, BASE + 9 * MiB);
    EXPECT_NE(ImageOf(id).usage & VideoCore::IMAGE_USED_AS_RENDER_TARGET, 0u);

    auto depth = Surface(2 * MiB, 64, 64, vk::Format::eD32Sfloat);
    depth.type = BindingType::DepthTarget;
    depth.info.props.is_depth = true;
    depth.view_info.format = vk::Format::eD32Sfloat;
    depth.info.meta_info.htile_address = BASE + 10 * MiB;
    const Common::SlotId depth_id = cache->FindImage(depth);
    // The mask is set on the cached image and not on the description, since the bind takes the
    // clear mask from the image.
    ImageOf(depth_id).info.meta_info.htile_clear_mask = 0x5;
    cache->FindDepthTarget(depth_id, depth);
    // A record already exists at this address, so the bind below leaves its mask at 0x5 and
    // ignores 0x7.
    ImageOf(depth_id).info.meta_info.htile_clear_mask = 0x7;
    cache->FindDepthTarget(depth_id, depth);
    const auto htile = cache->SurfaceMetaInfo(BASE + 10 * MiB);
    ASSERT_TRUE(htile);
    EXPECT_EQ(htile->type, MetaType::HTile);
    EXPECT_EQ(htile->clear_mask, 0x5u) << "the first record is kept";
}

// A target bound again with its metadata elsewhere leaves no record at the old address, where
// texel buffers would otherwise read as expanded metadata.
TEST_F(TextureCacheViewTest, TargetMetadataMovesWithItsTarget) {
    auto desc = Surface(0, 64, 64);
    desc.type = BindingType::RenderTarget;
    desc.info.meta_info.cmask_address = BASE + 8 * MiB;
    const Common::SlotId id = cache->FindImage(desc);
    cache->FindRenderTarget(id, desc);
    // Only the metadata address changes; the image and its slot id stay the same, so this is a
    // rebind and not a new target.
    desc.info.meta_info.cmask_address = BASE + 12 * MiB;
    cache->FindRenderTarget(id, desc);
    EXPECT_FALSE(cache->FindSurfaceMeta(BASE + 8 * MiB));
    EXPECT_EQ(cache->FindSurfaceMeta(BASE + 12 * MiB), MetaType::CMask);

    auto depth = Surface(2 * MiB, 64, 64, vk::Format::eD32Sfloat);
    depth.type = BindingType::DepthTarget;
    depth.info.props.is_depth = true;
    depth.view_info.format = vk::Format::eD32Sfloat;
    depth.info.meta_info.htile_address = BASE + 10 * MiB;
    const Common::SlotId depth_id = cache->FindImage(depth);
    cache->FindDepthTarget(depth_id, depth);
    depth.info.meta_info.htile_address = BASE + 11 * MiB;
    cache->FindDepthTarget(depth_id, depth);
    EXPECT_FALSE(cache->SurfaceMetaInfo(BASE + 10 * MiB));
    ASSERT_TRUE(cache->SurfaceMetaInfo(BASE + 11 * MiB));
    EXPECT_EQ(cache->SurfaceMetaInfo(BASE + 11 * MiB)->type, MetaType::HTile);
    EXPECT_EQ(ImageOf(depth_id).info.meta_info.htile_address, BASE + 11 * MiB);
    // One CMask and one HTile record. Had the old addresses been kept as well, the count would be
    // four.
    EXPECT_EQ(cache->SurfaceMetaCount(), 2u);
}

// Binding a depth target that has a separate stencil plane registers a second image at the stencil
// address. It stands for those guest bytes and points back to the depth image.
TEST_F(TextureCacheViewTest, DepthTargetGetsOneStencilPlaceholder) {
    auto depth = Surface(0, 64, 64, vk::Format::eD32SfloatS8Uint);
    depth.type = BindingType::DepthTarget;
    depth.info.props.is_depth = true;
    depth.info.props.has_stencil = true;
    depth.view_info.format = vk::Format::eD32SfloatS8Uint;
    depth.info.stencil_address = BASE + 4 * MiB;
    depth.info.stencil_size = 64 * 64;
    const Common::SlotId id = cache->FindImage(depth);
    cache->FindDepthTarget(id, depth);
    // Page entries are indexed by address >> 20, so a page spans 1 MiB. The stencil plane starts
    // four pages after the depth surface, which leaves the placeholder alone in its entry.
    const auto first = cache->PageEntry((BASE + 4 * MiB) >> 20);
    ASSERT_EQ(first.size(), 1u);
    cache->FindDepthTarget(id, depth);
    EXPECT_EQ(cache->PageEntry((BASE + 4 * MiB) >> 20), first) << "reused";

    const VideoCore::Image& stencil = ImageOf(first.front());
    EXPECT_FALSE(stencil.GetImage()) << "no host image";
    // The link to the depth image is kept as both slot index and uid, and both have to match.
    EXPECT_EQ(stencil.depth_image, id.index);
    EXPECT_EQ(stencil.depth_image_uid, ImageOf(id).uid);
    EXPECT_NE(stencil.flags & VideoCore::IMAGE_REGISTERED, 0u);
    EXPECT_EQ(stencil.info.guest_size, 64u * 64u);
}

TEST_F(TextureCacheViewTest, StencilPlanePastTheAddressSpaceIsRefusedWithAWarning) {
    auto depth = Surface(0, 64, 64, vk::Format::eD32SfloatS8Uint);
    depth.type = BindingType::DepthTarget;
    depth.info.props.is_depth = true;
    depth.info.props.has_stencil = true;
    depth.view_info.format = vk::Format::eD32SfloatS8Uint;
    // With 0x1000 bytes from 0xffffffff00 the plane would end at 0x10000000f00, which is 0xf00
    // bytes past the 40-bit limit.
    depth.info.stencil_address = (1ull << 40) - 256; // the highest base the register holds
    depth.info.stencil_size = 64 * 64;
    const Common::SlotId id = cache->FindImage(depth);
    // Capture starts after FindImage, so the warning has to come from the depth bind itself.
    testing::internal::CaptureStderr();
    cache->FindDepthTarget(id, depth);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Refusing the stencil plane at 0xffffffff00 of 0x1000 bytes"),
              std::string::npos)
        << log;
    EXPECT_EQ(cache->PageEntry(BASE >> 20).size(), 1u) << "only the depth image";
}

// A view naming levels or layers the image does not have covers the ones it has; the validation
// layer would report anything else.
TEST_F(TextureCacheViewTest, ViewRangesAreKeptInsideTheImage) {
    auto desc = Surface(0, 32, 32);
    const Common::SlotId id = cache->FindImage(desc);
    // Each range gives first level, first layer, level count and layer count. The four cases go
    // wrong in one field each: first level 3, four levels, first layer 2, six layers.
    for (const VideoCore::SubresourceRange range : {
             VideoCore::SubresourceRange{3, 0, 1, 1}, // BASE_LEVEL above LAST_LEVEL
             VideoCore::SubresourceRange{0, 0, 4, 1},
             VideoCore::SubresourceRange{0, 2, 1, 1},
             VideoCore::SubresourceRange{0, 0, 1, 6},
         }) {
        auto view = desc;
        view.view_info.range = range;
        EXPECT_TRUE(cache->FindTexture(id, view).Handle());
    }
    Finish();
}

// An image without a host image has no views: asking for one stops, naming it.
TEST_F(TextureCacheViewTest, AViewOfAnImageWithoutAHostImageStops) {
    auto depth = Surface(0, 64, 64, vk::Format::eD32SfloatS8Uint);
    depth.type = BindingType::DepthTarget;
    depth.info.props.is_depth = true;
    depth.info.props.has_stencil = true;
    depth.view_info.format = vk::Format::eD32SfloatS8Uint;
    depth.info.stencil_address = BASE + 4 * MiB;
    depth.info.stencil_size = 64 * 64;
    const Common::SlotId id = cache->FindImage(depth);
    // This bind creates the placeholder that is fetched from the page entry below.
    cache->FindDepthTarget(id, depth);
    const Common::SlotId placeholder = cache->PageEntry((BASE + 4 * MiB) >> 20).front();
    // The message must name the stencil plane's address, 4 MiB after BASE, and not that of the
    // depth image it belongs to.
    orvex::test::ExpectGpuStops({
        {"placeholder view", [&] { ImageOf(placeholder).FindView(depth.view_info); },
         fmt::format("Assertion Failed!\nView of the image at {:#x}, which has no host image",
                     BASE + 4 * MiB)},
    });
}

TEST_F(TextureCacheViewTest, SamplerKeyLeavesOutTheBorderColourTable) {
    AmdGpu::Sampler sampler{};
    sampler.dword = {0x1, 0, 0, 0}; // clamp x: mirror
    const vk::Sampler first = cache->GetSampler(sampler, 0x1000, false, 0.0f);
    // Only the address differs from the first call, and the same sampler is returned.
    EXPECT_EQ(cache->GetSampler(sampler, 0x2000, false, 0.0f), first);
    EXPECT_EQ(cache->SamplerCount(), 1u);
    EXPECT_NE(cache->GetSampler(sampler, 0x1000, true, 0.0f), first);
    EXPECT_NE(cache->GetSampler(sampler, 0x1000, false, 0.5f), first);
    // The flag and the float are part of the key, so the three samplers are (false, 0.0), (true,
    // 0.0) and (false, 0.5).
    EXPECT_EQ(cache->SamplerCount(), 3u);
}

} // namespace
} // namespace TextureCacheTest

namespace TextureCacheTest {
namespace {

TEST_F(TextureCacheViewTest, BufferCacheSeesImagesAndMetadataThroughItsInterface) {
    auto desc = Surface(0, 16, 16);
    desc.type = BindingType::RenderTarget;
    desc.info.meta_info.cmask_address = BASE + 8 * MiB;
    // Queries go through the base interface while the binds use the cache itself, so both have to
    // see the same state.
    VideoCore::TextureCacheInterface& seen = *cache;
    const u64 generation = seen.RegistrationGeneration();
    const Common::SlotId id = cache->FindImage(desc);
    // Registering one image moves the generation on by exactly one, which lets a holder of the old
    // number notice the change.
    EXPECT_EQ(seen.RegistrationGeneration(), generation + 1);
    cache->FindRenderTarget(id, desc);
    EXPECT_EQ(seen.FindSurfaceMeta(BASE + 8 * MiB), VideoCore::MetaDataType::CMask);
    EXPECT_FALSE(seen.FindSurfaceMeta(BASE + 9 * MiB));
    EXPECT_EQ(seen.FindImageFromRange(BASE, 1024, true), &ImageOf(id)) << "GPU-written";
    // 16 x 16 texels of 4 bytes take 1024 bytes, so a range starting 4096 bytes on does not touch
    // the image, even without asking for GPU-written ones.
    EXPECT_EQ(seen.FindImageFromRange(BASE + 4096, 1024, false), nullptr);
}

} // namespace
} // namespace TextureCacheTest

namespace TextureCacheTest {
namespace {

// Runs twice: as is (linear readback off) and with ORVEX_READBACK_LINEAR=1.
TEST_F(TextureCacheViewTest, StorageUseOfALinearImageQueuesItsDownloadOnce) {
    // Read at run time, so the same expectations serve both runs.
    const bool linear_readback = EmulatorSettingsImpl::IsReadbackLinearImagesEnabled();
    auto texture = Surface(0, 16, 16);
    const Common::SlotId texture_id = cache->FindImage(texture);
    cache->FindTexture(texture_id, texture);
    EXPECT_FALSE(cache->IsDownloadQueued(texture_id)) << "sampling writes nothing";

    // Placed 1 MiB on, so that it becomes an image of its own and not another use of the sampled
    // one.
    auto storage = Surface(MiB, 16, 16);
    storage.type = BindingType::Storage;
    storage.view_info.is_storage = true;
    const Common::SlotId storage_id = cache->FindImage(storage);
    cache->FindTexture(storage_id, storage);
    cache->FindTexture(storage_id, storage);
    EXPECT_EQ(cache->IsDownloadQueued(storage_id), linear_readback);
    // Storage use marks the image as written by the GPU whether or not readback is enabled.
    EXPECT_NE(ImageOf(storage_id).flags & VideoCore::IMAGE_GPU_MODIFIED, 0u);
}

} // namespace
} // namespace TextureCacheTest
