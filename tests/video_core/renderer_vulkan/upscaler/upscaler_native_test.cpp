// The native-size path and the upscaler's use of its own passes, over the real texture cache,
// scene targets and camera motion on the software driver: when the trigger runs the upscale, what
// an unfit scene colour or an unready camera does, proxies or native inputs, the providers'
// failures, the merge modes, the sharpening amounts, the TAA diagnostics, and the default layer
// without its SDK. The providers are the fixture's fakes; a watch on the dispatcher sees the
// passes' pipelines, constants and blits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <string>
#include <vector>

#include "common/number_utils.h"
#include "tests/video_core/renderer_vulkan/dispatch_hook.h"
#include "tests/video_core/renderer_vulkan/upscaler/upscaler_fixture.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/texture_cache/texture_cache.h"

namespace {

using TextureCacheTest::BASE;
using VulkanTest::DispatchHook;

// The scene colour need not be the output size: small images keep the passes quick.
constexpr u32 W = 64;
constexpr u32 H = 32;
// Byte offsets from BASE in guest memory, 1 MiB apart. A 64x32 image of 8 bytes per texel takes
// 16384 bytes, so the small surfaces placed at these offsets cannot overlap.
constexpr u64 COLOR_OFFSET = 0;
constexpr u64 DEPTH_OFFSET = 1ull << 20;
constexpr u64 OTHER_OFFSET = 2ull << 20;

// ---- What the passes record ----

struct Dispatched {
    vk::Pipeline pipeline;
    std::vector<u8> constants; // the last push before the dispatch
};

// The state the four hooks write and CommandWatch reads, both under the mutex. The bound pipeline
// and the constants are not kept per command buffer: a dispatch is put down to the last compute
// bind and the last push seen on any of them.
struct Watched {
    std::mutex mutex;
    vk::Pipeline compute;
    std::vector<u8> constants;
    std::vector<Dispatched> dispatches;
    u32 blits = 0;
};
// Vulkan entry points carry no user pointer, so the hooks find their state through this global. It
// points into the live CommandWatch, and a second one made meanwhile would take it over, so tests
// keep one at a time.
Watched* watched = nullptr;
// The real entry points, which the hooks call after noting a command, so that the recorded command
// buffer is the same as without a watch.
PFN_vkCmdBindPipeline original_bind = nullptr;
PFN_vkCmdPushConstants original_push = nullptr;
PFN_vkCmdDispatch original_dispatch = nullptr;
PFN_vkCmdBlitImage original_blit = nullptr;

VKAPI_ATTR void VKAPI_CALL WatchBind(VkCommandBuffer cmd, VkPipelineBindPoint point, VkPipeline pipeline) {
    // A graphics bind does not change what a dispatch runs, so it must not replace the noted
    // compute pipeline.
    if (point == VK_PIPELINE_BIND_POINT_COMPUTE) {
        std::scoped_lock lock{watched->mutex};
        watched->compute = pipeline;
    }
    original_bind(cmd, point, pipeline);
}

VKAPI_ATTR void VKAPI_CALL WatchPush(VkCommandBuffer cmd, VkPipelineLayout layout, VkShaderStageFlags stages,
                                     u32 offset, u32 size, const void* data) {
    {
        std::scoped_lock lock{watched->mutex};
        const u8* bytes = static_cast<const u8*>(data);
        // The last push replaces the bytes of the one before, and its offset is dropped. Offsets
        // given to ConstantAt therefore count from the start of that push, not from the start of
        // the layout's push constant range.
        watched->constants.assign(bytes, bytes + size);
        (void)offset;
    }
    original_push(cmd, layout, stages, offset, size, data);
}

VKAPI_ATTR void VKAPI_CALL WatchDispatch(VkCommandBuffer cmd, u32 x, u32 y, u32 z) {
    {
        std::scoped_lock lock{watched->mutex};
        // The constants are copied into the record, so a later push cannot change what an earlier
        // dispatch is seen to have used.
        watched->dispatches.push_back({watched->compute, watched->constants});
    }
    original_dispatch(cmd, x, y, z);
}

VKAPI_ATTR void VKAPI_CALL WatchBlit(VkCommandBuffer cmd, VkImage src, VkImageLayout src_layout, VkImage dst,
                                     VkImageLayout dst_layout, u32 count, const VkImageBlit* regions,
                                     VkFilter filter) {
    {
        std::scoped_lock lock{watched->mutex};
        ++watched->blits;
    }
    original_blit(cmd, src, src_layout, dst, dst_layout, count, regions, filter);
}

// Sees the compute binds, pushes, dispatches and blits recorded while it lives. Make it after
// Start() or Frame() when only the commands of the next trigger should count, and read it before
// the upscaler that owns the pipelines is gone.
class CommandWatch {
public:
    CommandWatch()
        : bind{VulkanTest::Dispatcher().vkCmdBindPipeline, &WatchBind},
          push{VulkanTest::Dispatcher().vkCmdPushConstants, &WatchPush},
          dispatch{VulkanTest::Dispatcher().vkCmdDispatch, &WatchDispatch},
          blit{VulkanTest::Dispatcher().vkCmdBlitImage, &WatchBlit} {
        // The originals are known only once the hook members exist, so they are copied in the
        // body. No command may be recorded until the body has also set the state pointer.
        original_bind = bind.Original();
        original_push = push.Original();
        original_dispatch = dispatch.Original();
        original_blit = blit.Original();
        watched = &state;
    }
    ~CommandWatch() {
        watched = nullptr;
    }
    // A copy would have its own state while the global still pointed into the first object.
    CommandWatch(const CommandWatch&) = delete;
    CommandWatch& operator=(const CommandWatch&) = delete;

    // The dispatches of one pipeline, in order.
    std::vector<Dispatched> Of(vk::Pipeline pipeline) {
        std::scoped_lock lock{state.mutex};
        std::vector<Dispatched> found;
        for (const Dispatched& d : state.dispatches) {
            if (d.pipeline == pipeline) {
                found.push_back(d);
            }
        }
        return found;
    }
    u32 Blits() {
        std::scoped_lock lock{state.mutex};
        return state.blits;
    }
    // Drops the records but keeps the bound pipeline and the constants, since a command buffer may
    // go on dispatching with what was bound before the call.
    void Clear() {
        std::scoped_lock lock{state.mutex};
        state.dispatches.clear();
        state.blits = 0;
    }

private:
    // Declared before the hooks, so it is constructed before them and destroyed after them.
    Watched state;
    DispatchHook<PFN_vkCmdBindPipeline> bind;
    DispatchHook<PFN_vkCmdPushConstants> push;
    DispatchHook<PFN_vkCmdDispatch> dispatch;
    DispatchHook<PFN_vkCmdBlitImage> blit;
};

template <typename T>
T ConstantAt(const Dispatched& d, size_t offset) {
    // A push too short for the value fails the test and gives zero instead of reading past the
    // end: a u32 at offset 12 needs at least 16 bytes. The copy goes through memcpy because the
    // bytes have no alignment for T.
    T value{};
    EXPECT_GE(d.constants.size(), offset + sizeof(T));
    if (d.constants.size() >= offset + sizeof(T)) {
        std::memcpy(&value, d.constants.data() + offset, sizeof(T));
    }
    return value;
}

// A profiler that keeps the labels and the timestamps written, installed while it lives.
class FakeProfiler final : public Vulkan::GpuProfiler {
public:
    FakeProfiler() {
        instance_ptr = this;
    }
    ~FakeProfiler() override {
        instance_ptr = nullptr;
    }
    const Vulkan::Scheduler* ProfiledScheduler() const override {
        return nullptr;
    }
    u64 LastLabel() const override {
        // Zero stands for no timestamp yet; otherwise this is the id written last, whether or not
        // it has a label.
        return timestamps.empty() ? 0 : timestamps.back();
    }
    bool HasLabel(u64 id) const override {
        return labels.contains(id);
    }
    void AddLabel(u64 id, std::string name) override {
        labels[id] = std::move(name);
    }
    void WriteTimestamp(u64 id) override {
        timestamps.push_back(id);
    }

    // The texts of the timestamps written, in order.
    std::vector<std::string> Written() const {
        std::vector<std::string> texts;
        for (const u64 id : timestamps) {
            // A timestamp whose label was never added comes out as "?", so a missing AddLabel
            // shows up as a mismatch in the compared texts.
            texts.push_back(labels.contains(id) ? labels.at(id) : "?");
        }
        return texts;
    }

    std::map<u64, std::string> labels;
    // Kept as a list so that order and repeats survive: the same label written twice gives two
    // entries here but one in the map.
    std::vector<u64> timestamps;
};

u64 LabelId(std::string_view text) {
    // Has to give the same id as the upscaler writes for that text, since a test compares the two
    // directly. Changing the hash or the constant on one side breaks that test.
    return std::hash<std::string_view>{}(text) ^ 0xf5a00000ull;
}

// ---- Guest surfaces ----

VideoCore::TextureCache::ImageDesc SurfaceDesc(u64 offset, u32 width, u32 height, vk::Format format,
                                               u32 bytes_per_texel, bool depth, u32 levels = 1) {
    VideoCore::TextureCache::ImageDesc desc;
    VideoCore::ImageInfo& info = desc.info;
    info.pixel_format = format;
    info.size = VideoCore::Extent3D{width, height, 1};
    // The pitch equals the width, so rows follow each other without padding. FillColor relies on
    // this when it indexes texels by y * W + x.
    info.pitch = width;
    info.num_bits = bytes_per_texel * 8;
    info.guest_address = BASE + offset;
    info.resources.levels = levels;
    u32 level_offset = 0;
    // Levels lie one after the other, and the running offset ends as the guest size. For 1920x1080
    // at 4 bytes with two levels, level 0 takes 8294400 bytes at offset 0, level 1 is 960x540 with
    // 2073600 bytes at offset 8294400, and the size is 10368000.
    for (u32 mip = 0; mip < levels; ++mip) {
        // Halving stops at 1, so a long chain on a narrow image never gets a level without texels.
        const u32 w = std::max(width >> mip, 1u);
        const u32 h = std::max(height >> mip, 1u);
        info.mips_layout[mip] = {w * h * bytes_per_texel, w, h, level_offset};
        level_offset += w * h * bytes_per_texel;
    }
    info.guest_size = level_offset;
    info.props.is_depth = depth;
    desc.view_info.format = format;
    return desc;
}

// A vertical step at x = 32 from dark to bright, in 16-bit floats.
u16 StepTexel(u32 x, u32 channel) {
    // Alpha is 0.5 on both sides of the step, a value neither colour side has, so a pass that
    // overwrites alpha with colour is noticed.
    if (channel == 3) {
        return NumberUtils::F32ToF16(0.5f);
    }
    // Both values, like the alpha, are exact in 16-bit floats, which lets tests compare untouched
    // texels bit for bit. Column 31 is the last dark one and column 32 the first bright one.
    return NumberUtils::F32ToF16(x < W / 2 ? 0.25f : 0.75f);
}

// Plays the renderer's part by hand: Start() makes the upscaler and opens a frame, Trigger()
// reaches the upscale point, and Frame() opens the next one. Settings that matter when the
// upscaler is made have to be set before Start().
class NativePathTest : public UpscalerTest::UpscalerFixture {
protected:
    void SetUp() override {
        UpscalerFixture::SetUp();
        // Upscaler 1 is the choice whose run is labelled "FSR". Tests that need another one
        // overwrite this after SetUp.
        OrvexSettings::Get().upscaler = 1;
        OrvexSettings::Get().debug_view = 0;
    }
    void TearDown() override {
        OrvexSettings::Get().debug_view = 0;
        // The environment belongs to the process, so the variable is removed here too: a test that
        // stops before its own unsetenv would otherwise pass it on to the next test.
        unsetenv("ORVEX_TAA_DIAGNOSTICS");
        UpscalerFixture::TearDown();
    }

    // Makes the upscaler, the scene colour and the G-buffer depth, and starts a frame.
    // Returns what the upscaler printed when it was made.
    std::string Start() {
        const std::string printed = Make();
        // The step is written to guest memory first, so that it is already there when the image
        // over that memory is put to use.
        FillColor(COLOR_OFFSET);
        color = Use(SurfaceDesc(COLOR_OFFSET, W, H, vk::Format::eR16G16B16A16Sfloat, 8, false));
        depth = Use(SurfaceDesc(DEPTH_OFFSET, W, H, vk::Format::eD32Sfloat, 4, true));
        Finish();
        // The frame is left open with its inputs in place, so a test can call Trigger() straight
        // after Start().
        Frame();
        return printed;
    }

    void FillColor(u64 offset) {
        u16* texels = reinterpret_cast<u16*>(BASE + offset);
        for (u32 y = 0; y < H; ++y) {
            for (u32 x = 0; x < W; ++x) {
                for (u32 c = 0; c < 4; ++c) {
                    texels[(u64{y} * W + x) * 4 + c] = StepTexel(x, c);
                }
            }
        }
    }

    // A frame start, the G-buffer pass with a ready camera and the scene colour.
    void Frame() {
        FrameStart();
        camera->OnGBufferPass(depth);
        // Set after the G-buffer pass so that these values stand whatever the pass made of the
        // camera. The upscale needs the previous camera as well as the current one, and a test's
        // first frame has no real one before it.
        camera->current.valid = camera->previous.valid = true;
        upscaler->OnSceneColor(color);
    }

    // The trigger shader's dispatch; returns what it printed, after the GPU ran it.
    std::string Trigger() {
        // The capture also covers Finish(), so lines printed while the work is submitted are
        // returned as well. GoogleTest allows one stdout capture at a time, so a test must not
        // hold its own around this call.
        testing::internal::CaptureStdout();
        upscaler->OnDispatch(upscaler->native_trigger);
        Finish();
        return testing::internal::GetCapturedStdout();
    }

    // The scene colour's 16-bit texels.
    std::vector<u16> ReadColor() {
        VideoCore::Image& image = ImageOf(color);
        // Four 16-bit channels make 8 bytes a texel: 64 * 32 * 8 = 16384 bytes, read back as 8192
        // values.
        const u64 bytes = u64{W} * H * 8;
        VideoCore::Buffer readback{*instance, *scheduler, 0, bytes, VideoCore::MemoryType::HostCached,
                                   "readback"};
        const vk::BufferImageCopy region{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {},
                                         vk::Extent3D{W, H, 1}};
        runtime->DownloadImage(&image, &readback, {&region, 1});
        // The copy must have finished on the GPU before the mapped memory is read, and the
        // invalidate must come after it: cached host memory need not be coherent, and the CPU
        // could otherwise see old bytes.
        Finish();
        readback.Invalidate(0, bytes);
        std::vector<u16> texels(bytes / 2);
        std::memcpy(texels.data(), readback.MappedData(), bytes);
        return texels;
    }

    // The same texels as FillColor writes, built on the host, so equality with ReadColor() means
    // that no pass changed a single bit of the image.
    static std::vector<u16> DrawnColor() {
        std::vector<u16> texels(u64{W} * H * 4);
        for (u32 y = 0; y < H; ++y) {
            for (u32 x = 0; x < W; ++x) {
                for (u32 c = 0; c < 4; ++c) {
                    texels[(u64{y} * W + x) * 4 + c] = StepTexel(x, c);
                }
            }
        }
        return texels;
    }

    Common::SlotId color{};
    Common::SlotId depth{};
};

TEST_F(NativePathTest, TheTriggerRunsTheUpscaleOnceAFrame) {
    Start();
    // Made after Start(), so the labels and timestamps it holds come from the dispatches below.
    FakeProfiler profiler;
    upscaler->OnDispatch(0x1234);
    EXPECT_FALSE(upscaler->point_reached) << "another compute shader";
    Trigger();
    EXPECT_EQ(providers.recorded_dispatches.size(), 1u);
    EXPECT_EQ(profiler.Written(), std::vector<std::string>{"upscaler Run (FSR)"});
    EXPECT_EQ(profiler.timestamps, std::vector<u64>{LabelId("upscaler Run (FSR)")});
    EXPECT_TRUE(upscaler->point_reached);
    EXPECT_TRUE(upscaler->ran);
    EXPECT_FALSE(upscaler->reset_history);
    EXPECT_FALSE(upscaler->RasterScaling());
    Trigger();
    EXPECT_EQ(providers.recorded_dispatches.size(), 1u) << "a second dispatch in the frame";
    Frame();
    Trigger();
    EXPECT_EQ(providers.recorded_dispatches.size(), 2u);

    // Another output size leaves the game's frame to the scaled path.
    Frame();
    // Set after Frame(), because a frame start settles the output size and could replace the
    // value.
    upscaler->output_size = {2560, 1440};
    Trigger();
    EXPECT_FALSE(upscaler->point_reached);
    EXPECT_EQ(providers.recorded_dispatches.size(), 2u);
}

TEST_F(NativePathTest, ATriggerBeforeTheSceneColourOrTheCameraOnlyResets) {
    Start();
    struct Case {
        const char* what;
        bool scene_color;
        bool camera;
    };
    for (const Case c : {Case{"no scene colour", false, true}, Case{"no camera", true, false}}) {
        SCOPED_TRACE(c.what);
        Frame();
        if (!c.scene_color) {
            upscaler->scene_color = {};
        }
        camera->previous.valid = c.camera;
        // The camera is taken away, or left, after Frame() marked it valid, so each case lacks
        // exactly one input.
        upscaler->reset_history = false;
        // The flag was cleared just before, so finding it true afterwards means that this trigger
        // raised it.
        Trigger();
        EXPECT_TRUE(upscaler->point_reached);
        EXPECT_TRUE(upscaler->reset_history);
        EXPECT_FALSE(upscaler->ran);
        EXPECT_TRUE(providers.recorded_dispatches.empty());
    }
}

TEST_F(NativePathTest, AnUnfitSceneColourRecordsNothingAndTheNextFrameResets) {
    Start();
    const Common::SlotId rgba8 = Use(SurfaceDesc(OTHER_OFFSET, W, H, vk::Format::eR8G8B8A8Unorm, 4, false));
    // Half as wide as the colour, so the height and the format fit and the width alone makes the
    // pair unfit.
    const Common::SlotId small_depth =
        Use(SurfaceDesc(OTHER_OFFSET + (1ull << 20), W / 2, H, vk::Format::eD32Sfloat, 4, true));
    Finish();
    struct Case {
        const char* what;
        Common::SlotId color;
        Common::SlotId depth;
        bool storage;
    };
    for (const Case c : {Case{"8-bit colour", rgba8, depth, true},
                         Case{"depth of another size", color, small_depth, true},
                         Case{"colour without storage", color, depth, false}}) {
        SCOPED_TRACE(c.what);
        Frame();
        // These calls follow the ones in Frame() and replace the depth and the colour given there;
        // the camera stays valid, so the image is what stops the upscale.
        camera->OnGBufferPass(c.depth);
        upscaler->OnSceneColor(c.color);
        VideoCore::Image& image = ImageOf(color);
        const vk::ImageUsageFlags usage = image.usage_flags;
        if (!c.storage) {
            // Takes the storage bit from the cache's own record of the image, for the length of
            // one trigger. It is put back right after, since the same image serves the next
            // frames.
            image.usage_flags &= ~vk::ImageUsageFlags{vk::ImageUsageFlagBits::eStorage};
        }
        upscaler->reset_history = false;
        Trigger();
        image.usage_flags = usage;
        EXPECT_TRUE(providers.recorded_dispatches.empty());
        EXPECT_FALSE(upscaler->ran);
        // The trigger itself leaves the flag alone. The frame start that follows raises it, having
        // found that the last frame ran no upscale, so the history is a frame behind.
        EXPECT_FALSE(upscaler->reset_history);
        FrameStart();
        EXPECT_TRUE(upscaler->reset_history);
    }
}

TEST_F(NativePathTest, ProxiesServeOnlyWhenColourAndDepthBothHaveThem) {
    // Set before Start(), as the scene size is settled at a frame start. Preset 3 halves each
    // side: 1920x1080 becomes 960x540.
    OrvexSettings::Get().preset = 3;
    Start();
    ASSERT_EQ(scene->Size(), (Vulkan::SceneResolution::Size{960, 540}));
    // Full-size targets have proxies; their contents do not matter here, so nothing is uploaded.
    const auto find = [&](VideoCore::TextureCache::ImageDesc desc) { return cache->FindImage(desc); };
    // The offsets leave room for full-size surfaces: this one takes 1920 * 1080 * 8 = 16588800
    // bytes, just under 16 MiB, and so ends below 24 MiB. The depth takes half of that and ends
    // below 36 MiB.
    const Common::SlotId full_color =
        find(SurfaceDesc(4ull << 20, 1920, 1080, vk::Format::eR16G16B16A16Sfloat, 8, false));
    const Common::SlotId full_depth = find(SurfaceDesc(24ull << 20, 1920, 1080, vk::Format::eD32Sfloat, 4, true));
    const Common::SlotId two_levels =
        find(SurfaceDesc(36ull << 20, 1920, 1080, vk::Format::eD32Sfloat, 4, true, 2));
    struct Case {
        const char* what;
        Common::SlotId depth;
        u32 width;
        u32 height;
        bool proxy;
    };
    // A depth with two levels has no proxy: both inputs are then the native images.
    for (const Case c : {Case{"both eligible", full_depth, 960, 540, true},
                         Case{"depth not eligible", two_levels, 1920, 1080, false}}) {
        SCOPED_TRACE(c.what);
        // Emptied for each case, so that entry 0 is the dispatch of this case.
        providers.recorded_dispatches.clear();
        FrameStart();
        camera->OnGBufferPass(c.depth);
        camera->current.valid = camera->previous.valid = true;
        upscaler->OnSceneColor(full_color);
        Trigger();
        ASSERT_EQ(providers.recorded_dispatches.size(), 1u);
        const FfxVkPortableUpscaleDispatchInfo& info = providers.recorded_dispatches[0];
        EXPECT_EQ(info.color.width, c.width);
        EXPECT_EQ(info.color.height, c.height);
        // With a proxy the provider must get some other image than the native one, without a proxy
        // exactly the native one. Colour and depth are held to the same answer, because inputs of
        // two different sizes could not be upscaled together.
        EXPECT_EQ(info.color.image == static_cast<VkImage>(ImageOf(full_color).GetImage()), !c.proxy);
        EXPECT_EQ(info.depth.image == static_cast<VkImage>(ImageOf(c.depth).GetImage()), !c.proxy);
    }
}

TEST_F(NativePathTest, AFailingProviderLeavesTheSceneColourAsDrawn) {
    // The fake still notes the call but returns an error, so one recorded dispatch together with
    // no run means that the result was checked.
    providers.record_result = FFX_VK_PORTABLE_ERROR_INVALID;
    Start();
    CommandWatch watch;
    Trigger();
    EXPECT_EQ(providers.recorded_dispatches.size(), 1u);
    EXPECT_FALSE(upscaler->ran);
    // A merge would write to the scene colour without a valid upscaled image to take it from, so
    // it must not be dispatched after a failure.
    EXPECT_TRUE(watch.Of(upscaler->passes.MergePipeline()).empty());
    EXPECT_EQ(ReadColor(), DrawnColor());
}

TEST_F(NativePathTest, TheMergeShowsTheMaskOnlyWhenOneWasBuilt) {
    // Turns the reactive mask on; whether one is built then depends on the draws of the frame,
    // which the cases vary.
    OrvexSettings::Get().reactive = true;
    Start();
    struct Case {
        int debug_view;
        bool mask_bit;
        bool with_mask;
        u32 mode;
    };
    // Mode 1 shows the mask and needs one: debug view 1 gives mode 0 without a mask and 1 with it,
    // and bit 28 alone acts the same way. Debug view 2 gives mode 2 either way.
    for (const Case c : {Case{0, false, false, 0}, Case{1, false, false, 0}, Case{1, false, true, 1},
                         Case{0, true, false, 0}, Case{0, true, true, 1}, Case{2, false, false, 2},
                         Case{2, false, true, 2}}) {
        SCOPED_TRACE("debug view " + std::to_string(c.debug_view) + (c.mask_bit ? " bit 28" : "") +
                     (c.with_mask ? " with mask" : ""));
        OrvexSettings::Get().debug_view = c.debug_view;
        // Stores the whole word, so a bit from the case before does not linger; the last case
        // leaves it at zero.
        runtime_disabled_optimizations.store(c.mask_bit ? 1ull << 28 : 0);
        Frame();
        CommandWatch watch;
        if (c.with_mask) {
            // The blended draw comes before the composite, as the mask is made from what blending
            // changed in between; after both calls the snapshot has been taken.
            upscaler->OnBlendedSceneDraw();
            upscaler->OnSceneComposite();
            EXPECT_TRUE(upscaler->snapshot_taken);
        }
        Trigger();
        EXPECT_EQ(upscaler->reactive_built, c.with_mask);
        const std::vector<Dispatched> merges = watch.Of(upscaler->passes.MergePipeline());
        ASSERT_EQ(merges.size(), 1u);
        EXPECT_EQ(ConstantAt<u32>(merges[0], 0), c.mode);
        EXPECT_EQ(watch.Of(upscaler->passes.ReactivePipeline()).size(), c.with_mask ? 1u : 0u);
        ASSERT_FALSE(providers.recorded_dispatches.empty());
        // A provider must be given a null image when no mask was built in this frame, not the one
        // left from an earlier case.
        EXPECT_EQ(providers.recorded_dispatches.back().reactiveMask.image != VK_NULL_HANDLE, c.with_mask);
    }
}

TEST_F(NativePathTest, OnlyOutsideProvidersGetTheExtraSharpening) {
    // Both are set before Start(), so that choices 2 and 5 can run rather than fall back to
    // another provider.
    providers.fsr4_capable = true;
    providers.dlss_present = true;
    Start();
    struct Case {
        int upscaler;
        float sharpness;
        u32 blits;        // the extra pass copies the image first
        float taa_amount; // the sharpening after TAA, 0 for none
    };
    // Choices 1, 2 and 5 are FSR 3, FSR 4 and DLSS; 4 is TAA. At 1.6 the first three get an extra
    // pass with 1.6 - 1 = 0.6, while TAA sharpens once with the full 1.6. At 0.5 nothing is left
    // over 1, so only TAA sharpens.
    for (const Case c : {Case{1, 1.6f, 1, 0.0f}, Case{2, 1.6f, 1, 0.0f}, Case{5, 1.6f, 1, 0.0f},
                         Case{4, 1.6f, 0, 1.6f}, Case{1, 0.5f, 0, 0.0f}, Case{4, 0.5f, 0, 0.5f}}) {
        SCOPED_TRACE("upscaler " + std::to_string(c.upscaler) + " sharpness " + std::to_string(c.sharpness));
        OrvexSettings::Get().upscaler = c.upscaler;
        OrvexSettings::Get().sharpness = c.sharpness;
        Frame();
        CommandWatch watch;
        Trigger();
        EXPECT_TRUE(upscaler->ran);
        EXPECT_EQ(watch.Blits(), c.blits);
        const std::vector<Dispatched> sharpened = watch.Of(upscaler->passes.SharpenPipeline(false));
        std::vector<float> amounts;
        for (const Dispatched& d : sharpened) {
            amounts.push_back(ConstantAt<float>(d, 0));
        }
        std::vector<float> expected;
        if (c.taa_amount > 0.0f) {
            expected.push_back(c.taa_amount);
        }
        if (c.blits > 0) {
            expected.push_back(c.sharpness - 1.0f);
        }
        ASSERT_EQ(amounts.size(), expected.size());
        for (size_t i = 0; i < amounts.size(); ++i) {
            EXPECT_NEAR(amounts[i], expected[i], 1e-6f);
        }
    }
}

TEST_F(NativePathTest, ExtraSharpeningOfTheUiColourImageUsesTheEightBitPass) {
    OrvexSettings::Get().sharpness = 1.6f;
    Start();
    // Called directly because no trigger runs in this test, and ExtraSharpen needs the resources
    // to exist.
    ASSERT_TRUE(upscaler->EnsureResources(W, H, W, H, true));
    // An 8-bit image in GENERAL, as the UI colour image stands between its passes.
    const auto make = [&](u32 width, u32 height) {
        VideoCore::UniqueImage image{instance->GetDevice(), instance->GetAllocator(), *scheduler};
        image.Create(vk::ImageCreateInfo{
            {}, vk::ImageType::e2D, vk::Format::eR8G8B8A8Unorm, vk::Extent3D{width, height, 1}, 1, 1,
            vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal,
            vk::ImageUsageFlagBits::eStorage | vk::ImageUsageFlagBits::eTransferSrc |
                vk::ImageUsageFlagBits::eSampled});
        const vk::ImageMemoryBarrier2 to_general{
            vk::PipelineStageFlagBits2::eAllCommands, {}, vk::PipelineStageFlagBits2::eAllCommands,
            vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
            vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral, VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED, image.image, {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
        scheduler->CommandBuffer().pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_general});
        return image;
    };
    const VideoCore::UniqueImage ui = make(W, H);
    // Twice as wide, so the copy made for the first image does not fit and has to be made again.
    const VideoCore::UniqueImage larger = make(2 * W, H);
    CommandWatch watch;
    upscaler->ExtraSharpen(scheduler->CommandBuffer(), ui.image, true, W, H);
    upscaler->ExtraSharpen(scheduler->CommandBuffer(), larger.image, true, 2 * W, H);
    // Both images are locals used by commands still being recorded, so the work is finished while
    // they are alive.
    Finish();
    EXPECT_EQ(watch.Blits(), 2u);
    EXPECT_EQ(upscaler->sharpen_copy_size, (std::array<u32, 2>{2 * W, H})) << "remade for the size";
    EXPECT_EQ(upscaler->ldr_target_image, larger.image) << "the 8-bit view follows the image";
    const std::vector<Dispatched> ldr = watch.Of(upscaler->passes.SharpenPipeline(true));
    ASSERT_EQ(ldr.size(), 2u);
    EXPECT_NEAR(ConstantAt<float>(ldr[0], 0), 0.6f, 1e-6f);
    EXPECT_TRUE(watch.Of(upscaler->passes.SharpenPipeline(false)).empty());

    // Sharpening off, or a sharpness up to 1, leaves the image alone.
    watch.Clear();
    OrvexSettings::Get().sharpness = 1.0f;
    upscaler->ExtraSharpen(scheduler->CommandBuffer(), ui.image, true, W, H);
    OrvexSettings::Get().sharpness = 1.6f;
    OrvexSettings::Get().sharpen = false;
    upscaler->ExtraSharpen(scheduler->CommandBuffer(), ui.image, true, W, H);
    Finish();
    EXPECT_EQ(watch.Blits(), 0u);
    EXPECT_TRUE(watch.Of(upscaler->passes.SharpenPipeline(true)).empty());
}

TEST_F(NativePathTest, TaaUpscalesAtTheNativeSizeAndSharpensTheSceneColour) {
    OrvexSettings::Values& values = OrvexSettings::Get();
    values.upscaler = 4;
    // Without jitter the current frame is sampled at its own texel centres, so the step stays
    // between columns 31 and 32 and the exact values below hold.
    values.jitter = false;
    values.sharpness = 1.0f;
    Start();
    CommandWatch watch;
    FakeProfiler profiler;
    Trigger();
    EXPECT_TRUE(upscaler->ran);
    EXPECT_EQ(profiler.Written(), std::vector<std::string>{"upscaler Run (TAA)"});
    const std::vector<Dispatched> taa = watch.Of(upscaler->passes.TaaPipeline());
    ASSERT_EQ(taa.size(), 1u);
    // The word at byte 8 of the constants is the reset flag and the one at byte 12 is the mode.
    EXPECT_EQ(ConstantAt<u32>(taa[0], 8), 1u) << "the first run resets";
    EXPECT_EQ(ConstantAt<u32>(taa[0], 12), 0u) << "no diagnostics, no variants";
    // The reset frame shows the current colour, sharpened: the step overshoots on both sides and
    // the scene keeps its alpha; far from the step the colour is as drawn.
    const std::vector<u16> out = ReadColor();
    const auto at = [&](u32 x, u32 y, u32 c) { return NumberUtils::Uf16ToF32(out[(u64{y} * W + x) * 4 + c]); };
    EXPECT_LT(at(W / 2 - 1, 16, 0), 0.25f);
    EXPECT_GT(at(W / 2, 16, 0), 0.75f);
    EXPECT_NEAR(at(4, 16, 1), 0.25f, 1e-3f);
    EXPECT_NEAR(at(60, 16, 2), 0.75f, 1e-3f);
    EXPECT_EQ(at(W / 2, 16, 3), 0.5f);

    // With variant bits the mode word carries them above the diagnostic byte.
    runtime_disabled_optimizations.store((1ull << 52) | (1ull << 53));
    Frame();
    watch.Clear();
    Trigger();
    const std::vector<Dispatched> second = watch.Of(upscaler->passes.TaaPipeline());
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(ConstantAt<u32>(second[0], 8), 0u);
    // Bits 52 and 53 become variants 2 and 4: (2 | 4) << 8 is 0x600, with the low byte still zero
    // because no diagnostics are on.
    EXPECT_EQ(ConstantAt<u32>(second[0], 12), (2u | 4u) << 8);
}

TEST_F(NativePathTest, TaaDiagnosticsSetToZeroShowTheHistoryWeightWithoutSharpening) {
    setenv("ORVEX_TAA_DIAGNOSTICS", "0", 1);
    OrvexSettings::Values& values = OrvexSettings::Get();
    values.upscaler = 4;
    values.jitter = false;
    values.sharpness = 1.0f;
    Start();
    CommandWatch watch;
    const std::string first = Trigger();
    // The value has been taken up by now: the diagnostic lines go on in the loop below although
    // the variable is gone.
    unsetenv("ORVEX_TAA_DIAGNOSTICS");
    EXPECT_EQ(first, "TAA: context 64x32 -> 64x32 (HDR scene color), no FSR model\n"
                     "TAA diagnostic: reset=1 jitter=0.000000,0.000000 mode=1\n");
    const std::vector<Dispatched> taa = watch.Of(upscaler->passes.TaaPipeline());
    ASSERT_EQ(taa.size(), 1u);
    // A setting of "0" arrives as 1 in the low byte, because 0 there means that no diagnostics are
    // on.
    EXPECT_EQ(ConstantAt<u32>(taa[0], 12), 1u);
    EXPECT_TRUE(watch.Of(upscaler->passes.SharpenPipeline(false)).empty());
    // The merge keeps the scene's alpha; the colour is the unsharpened current colour.
    EXPECT_EQ(ReadColor(), DrawnColor());
    // The line is printed for the first 16 runs of the process only.
    u32 lines = 1;
    for (int frame = 0; frame < 20; ++frame) {
        Frame();
        const std::string printed = Trigger();
        // Starts from 1 for the line already checked above; the 20 further frames add 15 and then
        // print nothing. The count is kept for the process, so it holds when no earlier test has
        // printed this line.
        lines += static_cast<u32>(std::count(printed.begin(), printed.end(), '\n'));
    }
    EXPECT_EQ(lines, 16u);
}

// A provider may submit inside its call (waiting for a frame slot, rebuilding itself), which
// leaves the scheduler on a new command buffer: the sharpening, the barriers and the merge after it
// go there, not into the one submitted.
TEST_F(NativePathTest, WorkAfterAProviderThatSubmittedGoesIntoTheOpenCommandBuffer) {
    providers.fsr4_capable = true;
    providers.dlss_present = true;
    OrvexSettings::Get().sharpness = 1.6f;
    for (const int provider : {2, 5}) {
        SCOPED_TRACE(provider == 2 ? "FSR 4" : "DLSS");
        OrvexSettings::Get().upscaler = provider;
        Start();
        // Installed after Start(), so the flush happens in the provider call of the trigger and
        // not while the upscaler is being made.
        providers.inside_provider = [&] { scheduler->Flush(); };
        CommandWatch watch;
        Trigger();
        providers.inside_provider = {};
        EXPECT_TRUE(upscaler->ran);
        EXPECT_EQ(watch.Of(upscaler->passes.MergePipeline()).size(), 1u);
        EXPECT_EQ(watch.Of(upscaler->passes.SharpenPipeline(false)).size(), 1u);
        // Comes last because the checks above look up pipelines in its passes. The next round
        // makes a new upscaler for the other provider.
        upscaler.reset();
    }
}

TEST_F(NativePathTest, WithoutTheSdkTheDefaultLayerLeavesTheSceneColourAsDrawn) {
    // Puts back the layer that the fixture's fakes replaced, before Start() makes the upscaler, so
    // that the start-up line comes from it.
    Vulkan::InstallUpscalerProviders(previous_providers);
    // Said once, at the start: the first request for a context does not repeat it.
    std::string printed = Start();
    EXPECT_EQ(printed.find("Upscaler: FSR 3.1 available"), std::string::npos) << printed;
    // Many frames in a row show that a failed context is reported once and not again at each
    // trigger, and that the repeated failures still leave the picture untouched.
    for (int frame = 0; frame < 100; ++frame) {
        Frame();
        printed += Trigger();
    }
    const auto count = [&](const std::string& line) {
        size_t n = 0;
        for (size_t at = printed.find(line); at != std::string::npos; at = printed.find(line, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("Upscaler: FSR 3.1 unavailable (built without the FidelityFX SDK)\n"), 1u) << printed;
    EXPECT_EQ(count("Upscaler: FSR 3 context creation failed\n"), 1u) << printed;
    EXPECT_FALSE(upscaler->ran);
    EXPECT_EQ(ReadColor(), DrawnColor());
}

} // namespace
