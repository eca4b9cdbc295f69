// Scene proxies on the validated software driver over images the tests make themselves: which
// targets qualify and at what size, filling and resolving against CPU nearest references, the
// coherence the transfer runtime's calls keep, size changes, and the depth copy by draw in both
// stencil modes. The commands recorded are watched through the dispatcher.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/core_services.h"
#include "tests/video_core/renderer_vulkan/dispatch_hook.h"
#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/image.h"

namespace {

using Vulkan::SceneTargets;
using Vulkan::SceneResolution::Size;
using VulkanTest::Dispatcher;
using VulkanTest::DispatchHook;
using Aspect = vk::ImageAspectFlagBits;
using Features = vk::FormatFeatureFlagBits;

// What the watched entry points saw; the recorder thread calls them, so under a lock.
struct Watched {
    std::mutex mutex;
    // Counts blit regions, not commands, since the watcher adds the region count of the call.
    u32 blits = 0;
    u32 draws = 0;
    std::vector<vk::ImageLayout> barrier_layouts; // new layout of each image barrier
    // Holds four-byte pushes alone; pushes of other sizes pass through without leaving an entry.
    std::vector<u32> push_constants;
    std::vector<u32> stencil_write_masks;
    std::vector<u32> descriptor_writes; // per push of descriptors
    std::vector<bool> stencil_attachments; // per begun rendering

    // Clears the records but leaves the hooks in place. Commands that are recorded but have not
    // yet run would still be counted afterwards, so tests go through ResetWatch, which waits for
    // them first.
    void Reset() {
        std::scoped_lock lock{mutex};
        blits = draws = 0;
        barrier_layouts.clear();
        push_constants.clear();
        stencil_write_masks.clear();
        descriptor_writes.clear();
        stencil_attachments.clear();
    }
};
// The watchers replace plain Vulkan entry points, which carry no user pointer, so what they see
// has to live in a global. It therefore outlasts a test, and SetUp ends by clearing it.
Watched watched;
// The driver's own entry points, which the watchers forward to. They are null until the Hooks
// constructor fills them, so nothing may be recorded through a watcher before that.
PFN_vkCmdBlitImage original_blit;
PFN_vkCmdDraw original_draw;
PFN_vkCmdPipelineBarrier2 original_barrier;
PFN_vkCmdPushConstants original_push_constants;
PFN_vkCmdSetStencilWriteMask original_write_mask;
PFN_vkCmdPushDescriptorSetKHR original_push_descriptors;
PFN_vkCmdBeginRendering original_begin_rendering;

VKAPI_ATTR void VKAPI_CALL WatchBlit(VkCommandBuffer cmd, VkImage src, VkImageLayout src_layout,
                                     VkImage dst, VkImageLayout dst_layout, uint32_t count,
                                     const VkImageBlit* regions, VkFilter filter) {
    {
        // The inner scope releases the lock before the driver is called, so the lock covers the
        // counters and not the time spent in the driver. The other watchers follow the same
        // pattern.
        std::scoped_lock lock{watched.mutex};
        watched.blits += count;
    }
    original_blit(cmd, src, src_layout, dst, dst_layout, count, regions, filter);
}

VKAPI_ATTR void VKAPI_CALL WatchDraw(VkCommandBuffer cmd, uint32_t vertices, uint32_t instances,
                                     uint32_t first_vertex, uint32_t first_instance) {
    {
        std::scoped_lock lock{watched.mutex};
        ++watched.draws;
    }
    original_draw(cmd, vertices, instances, first_vertex, first_instance);
}

VKAPI_ATTR void VKAPI_CALL WatchBarrier(VkCommandBuffer cmd, const VkDependencyInfo* info) {
    {
        std::scoped_lock lock{watched.mutex};
        // Image barriers alone are noted, one entry for each in the order of the array. A
        // dependency with just memory or buffer barriers adds nothing.
        for (u32 n = 0; n < info->imageMemoryBarrierCount; ++n) {
            watched.barrier_layouts.push_back(
                static_cast<vk::ImageLayout>(info->pImageMemoryBarriers[n].newLayout));
        }
    }
    original_barrier(cmd, info);
}

VKAPI_ATTR void VKAPI_CALL WatchPushConstants(VkCommandBuffer cmd, VkPipelineLayout layout,
                                              VkShaderStageFlags stages, uint32_t offset,
                                              uint32_t size, const void* values) {
    // The bit-by-bit stencil draws push a single u32, which this size test picks out. The value is
    // copied with memcpy because the pointer is untyped and promises no alignment for a u32.
    if (size == sizeof(u32)) {
        u32 value = 0;
        std::memcpy(&value, values, sizeof(value));
        std::scoped_lock lock{watched.mutex};
        watched.push_constants.push_back(value);
    }
    original_push_constants(cmd, layout, stages, offset, size, values);
}

VKAPI_ATTR void VKAPI_CALL WatchWriteMask(VkCommandBuffer cmd, VkStencilFaceFlags faces,
                                          uint32_t mask) {
    {
        std::scoped_lock lock{watched.mutex};
        watched.stencil_write_masks.push_back(mask);
    }
    original_write_mask(cmd, faces, mask);
}

VKAPI_ATTR void VKAPI_CALL WatchPushDescriptors(VkCommandBuffer cmd, VkPipelineBindPoint point,
                                                VkPipelineLayout layout, uint32_t set,
                                                uint32_t count, const VkWriteDescriptorSet* writes) {
    {
        std::scoped_lock lock{watched.mutex};
        // One entry per push, holding its number of descriptor writes. A list of {2} therefore
        // means one push with two writes, not two pushes.
        watched.descriptor_writes.push_back(count);
    }
    original_push_descriptors(cmd, point, layout, set, count, writes);
}

VKAPI_ATTR void VKAPI_CALL WatchBeginRendering(VkCommandBuffer cmd, const VkRenderingInfo* info) {
    {
        std::scoped_lock lock{watched.mutex};
        // Notes whether a stencil attachment structure was passed at all; the view inside it is
        // not looked at.
        watched.stencil_attachments.push_back(info->pStencilAttachment != nullptr);
    }
    original_begin_rendering(cmd, info);
}

// Describes a single-layer 2D image whose pitch equals its width. All images get the same guest
// address, which does no harm here because the lookup in MakeScene goes by slot and uid.
VideoCore::ImageInfo Info(vk::Format format, u32 width, u32 height, u32 levels = 1) {
    VideoCore::ImageInfo info{};
    info.pixel_format = format;
    info.size = VideoCore::Extent3D{width, height, 1};
    info.pitch = width;
    info.resources.levels = levels;
    info.guest_address = 0x10000;
    // Eight bytes per texel whatever the format, and mip levels are not added. Nothing in these
    // tests reads guest memory through this size.
    info.guest_size = width * height * 8;
    // Only these two depth formats are recognised. Another depth format would be described as
    // colour until it is added here.
    info.props.is_depth = format == vk::Format::eD32Sfloat || format == vk::Format::eD32SfloatS8Uint;
    info.props.has_stencil = format == vk::Format::eD32SfloatS8Uint;
    return info;
}

VideoCore::ImageViewInfo ViewOf(vk::Format format, u32 mip = 0) {
    VideoCore::ImageViewInfo view{};
    view.format = format;
    view.range.base_mip = mip;
    return view;
}

// Nearest sampling as blits and the resample draw do it: the source texel under the centre of
// each destination pixel, clamped to the last row and column.
template <typename T>
std::vector<T> Nearest(const std::vector<T>& src, u32 sw, u32 sh, u32 dw, u32 dh) {
    // The product is formed in 64 bits so that large sizes do not wrap before the vector is sized.
    // The other helpers do the same for their texel indices.
    std::vector<T> dst(u64{dw} * dh);
    for (u32 y = 0; y < dh; ++y) {
        const u32 sy = std::min<u32>(static_cast<u32>((y + 0.5) * sh / dh), sh - 1);
        for (u32 x = 0; x < dw; ++x) {
            // From 1920 to 1280 columns, destination pixels 0, 1 and 2 have their centres at 0.75,
            // 2.25 and 3.75 in the source, so they take texels 0, 2 and 3.
            const u32 sx = std::min<u32>(static_cast<u32>((x + 0.5) * sw / dw), sw - 1);
            dst[u64{y} * dw + x] = src[u64{sy} * sw + sx];
        }
    }
    return dst;
}

// Whether `actual` is a nearest resampling of `src`. Where a destination centre falls exactly on a
// source texel edge, the driver's floating-point position may land on either side of it.
template <typename T>
bool IsNearest(const std::vector<T>& actual, const std::vector<T>& src, u32 sw, u32 sh, u32 dw,
               u32 dh) {
    const auto candidates = [](u32 d, u32 s_size, u32 d_size) {
        // Integers decide exactly whether a centre lies on an edge. From 1280 to 1920 columns,
        // pixel 1 gives 3 * 1280 = 3840 over 2 * 1920 = 3840: the quotient is 1 with no remainder,
        // so texels 1 and 0 are both accepted.
        const u64 num = (2 * u64{d} + 1) * s_size;
        const u64 den = 2 * u64{d_size};
        const u32 exact = std::min<u32>(static_cast<u32>(num / den), s_size - 1);
        // The check for zero keeps the neighbour from wrapping below the first texel. Off an edge
        // both candidates are the same texel, and the test is then as strict as Nearest.
        const u32 other = num % den == 0 && exact > 0 ? exact - 1 : exact;
        return std::pair{exact, other};
    };
    for (u32 y = 0; y < dh; ++y) {
        const auto [sy0, sy1] = candidates(y, sh, dh);
        for (u32 x = 0; x < dw; ++x) {
            const auto [sx0, sx1] = candidates(x, sw, dw);
            const T value = actual[u64{y} * dw + x];
            bool found = false;
            // The axes may round independently, so a pixel that sits on an edge both ways has four
            // acceptable sources.
            for (const u32 sy : {sy0, sy1}) {
                for (const u32 sx : {sx0, sx1}) {
                    found = found || src[u64{sy} * sw + sx] == value;
                }
            }
            // Stops at the first mismatch. One wrong resample would otherwise report up to two
            // million pixels and bury the useful line.
            if (!found) {
                ADD_FAILURE() << "pixel " << x << "," << y << " is no nearest source texel";
                return false;
            }
        }
    }
    return true;
}

std::vector<u32> ColorPattern(u32 width, u32 height) {
    std::vector<u32> texels(u64{width} * height);
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            // The column fills the low 12 bits and the row the next 12, so texels are distinct up
            // to 4096x4096 and a wrong one tells where it came from. Column 5 of row 2 is
            // 0xFF002005. Alpha stays at full.
            texels[u64{y} * width + x] = 0xFF000000u | (y & 0xFFF) << 12 | (x & 0xFFF);
        }
    }
    return texels;
}

std::vector<float> DepthPattern(u32 width, u32 height) {
    std::vector<float> texels(u64{width} * height);
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            // The values are multiples of 1/4096 in [0, 1), which a 32-bit float holds exactly, so
            // results can be compared with ==. At x = 1, y = 1 the value is 20/4096. Neighbours
            // differ by 7 steps across and 13 down, modulo 4096.
            texels[u64{y} * width + x] = static_cast<float>((x * 7 + y * 13) % 4096) / 4096.0f;
        }
    }
    return texels;
}

std::vector<u8> StencilPattern(u32 width, u32 height) {
    std::vector<u8> texels(u64{width} * height);
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            // The cast keeps the low eight bits: x = 300, y = 1 gives 303, stored as 47. All eight
            // bits vary over the image, so a stencil bit that is not copied shows up.
            texels[u64{y} * width + x] = static_cast<u8>(x ^ (y * 3));
        }
    }
    return texels;
}

class SceneProxyTest : public ::testing::Test {
protected:
    // The order matters. The instance has to exist before the hooks can read its dispatcher, and
    // the hooks are in before the scheduler and runtime can record through it. Building the scene
    // may record commands of its own, so the watch is cleared last.
    void SetUp() override {
        instance = &SchedulerTest::SharedInstance();
        hooks = std::make_unique<Hooks>();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance, true);
        runtime = std::make_unique<Vulkan::Runtime>(*instance, *scheduler);
        MakeScene();
        ResetWatch();
    }

    // Outstanding work is finished first, so no recorded command still uses what is freed. The
    // scene goes before the images its lookup reads, and the hooks come out after the scheduler is
    // gone, so that no command runs while the entry points are being put back.
    void TearDown() override {
        Finish();
        scene.reset();
        images.clear();
        buffers.clear();
        runtime.reset();
        scheduler.reset();
        hooks.reset();
        // The environment variable and the optimization mask belong to the whole process. Left
        // set, they would change the tests that run after this one.
        unsetenv("ORVEX_SCENE_STENCIL_BITS");
        runtime_disabled_optimizations.store(0);
    }

    // The scene targets over the test's own images, looked up by their index.
    void MakeScene(bool stencil_bits = false) {
        // The old targets go before new ones are made on the same runtime, and the variable is
        // settled before the constructor runs. Proxies and the scene size are lost with the old
        // object, so tests that want the stencil mode call this before SetSize.
        scene.reset();
        if (stencil_bits) {
            setenv("ORVEX_SCENE_STENCIL_BITS", "1", 1);
        } else {
            unsetenv("ORVEX_SCENE_STENCIL_BITS");
        }
        scene = std::make_unique<SceneTargets>(
            *instance, *scheduler, *runtime,
            [this](Common::SlotId slot, u64 uid) -> VideoCore::Image* {
                // An invalid slot, one out of range and one whose image was released all give
                // null, which is how a test makes an image disappear under the scene. A uid of 0
                // matches whatever image is in the slot; another uid must match exactly.
                if (!slot || slot.index >= images.size() || !images[slot.index]) {
                    return nullptr;
                }
                VideoCore::Image* image = images[slot.index].get();
                return uid == 0 || image->uid == uid ? image : nullptr;
            });
    }

    // The id is the image's position in the vector. Entries are not erased during a test, and a
    // released image leaves a null behind, so other ids stay valid. References to images survive
    // growth of the vector because it holds pointers.
    Common::SlotId Make(const VideoCore::ImageInfo& info) {
        images.push_back(std::make_unique<VideoCore::Image>(*instance, *runtime, views, info));
        return Common::SlotId{static_cast<u32>(images.size() - 1)};
    }
    VideoCore::Image& ImageOf(Common::SlotId id) {
        return *images[id.index];
    }

    // Pending barriers are handed to the scheduler before it submits and waits; the other way
    // round they would miss this submission. Once this returns the recorded commands have run, so
    // mapped buffers and the watch counts are complete.
    void Finish() {
        runtime->FlushBarriers();
        scheduler->Finish();
    }

    // Buffers are kept until TearDown, so a recorded copy cannot outlive its memory. The returned
    // reference stays valid when more are added, since the vector holds pointers.
    VideoCore::Buffer& NewBuffer(u64 bytes) {
        return *buffers.emplace_back(std::make_unique<VideoCore::Buffer>(
            *instance, *scheduler, 0, bytes, VideoCore::MemoryType::HostCached, "scene test"));
    }

    // Fills mip 0, so `texels` has to hold width times height elements, and T has to match the
    // aspect's texel in the buffer: float for depth, u8 for stencil, u32 for the colour format
    // used here.
    template <typename T>
    void Upload(Common::SlotId id, const std::vector<T>& texels, Aspect aspect) {
        VideoCore::Image& image = ImageOf(id);
        const u64 bytes = texels.size() * sizeof(T);
        VideoCore::Buffer& staging = NewBuffer(bytes);
        std::memcpy(staging.MappedData(), texels.data(), bytes);
        const vk::BufferImageCopy region{
            0, 0, 0, {aspect, 0, 0, 1}, {}, {image.info.size.width, image.info.size.height, 1}};
        // The upload goes through the runtime and so counts as a write to the native image, which
        // puts a proxy of it out of date. Tests rely on that.
        runtime->UploadImage(&image, &staging, {&region, 1});
        Finish();
    }

    // Reads the native image through the runtime, which first resolves a dirty proxy into it. The
    // result thus includes what was drawn to the proxy, and the call can record a blit or draw of
    // its own.
    template <typename T>
    std::vector<T> Download(Common::SlotId id, Aspect aspect) {
        VideoCore::Image& image = ImageOf(id);
        const vk::Extent3D extent{image.info.size.width, image.info.size.height, 1};
        const u64 bytes = u64{extent.width} * extent.height * sizeof(T);
        VideoCore::Buffer& readback = NewBuffer(bytes);
        const vk::BufferImageCopy region{0, 0, 0, {aspect, 0, 0, 1}, {}, extent};
        runtime->DownloadImage(&image, &readback, {&region, 1});
        Finish();
        // Cached host memory need not be coherent. The wait in Finish makes the GPU's writes
        // complete, and this makes them visible to the CPU; without it the copy below could read
        // old cache lines.
        readback.Invalidate(0, bytes);
        std::vector<T> texels(u64{extent.width} * extent.height);
        std::memcpy(texels.data(), readback.MappedData(), bytes);
        return texels;
    }

    // Mip 0 of the image's proxy as it stands.
    template <typename T>
    std::vector<T> ReadProxy(Common::SlotId id, Aspect aspect) {
        // Get fills a missing or outdated proxy before returning it, so a read can itself cause a
        // fill.
        SceneTargets::Entry& entry = scene->Get(id, 0);
        scene->Transition(entry, aspect, vk::ImageLayout::eTransferSrcOptimal,
                          vk::PipelineStageFlagBits2::eAllTransfer,
                          vk::AccessFlagBits2::eTransferRead);
        const vk::Extent3D extent = entry.image.image_ci.extent;
        const u64 bytes = u64{extent.width} * extent.height * sizeof(T);
        VideoCore::Buffer& readback = NewBuffer(bytes);
        const vk::BufferImageCopy region{0, 0, 0, {aspect, 0, 0, 1}, {}, extent};
        // The copy is recorded on the scheduler directly instead of through the runtime, so
        // reading the proxy is no access to the native image and resolves nothing. Handles and
        // region are captured by value because the lambda runs later, after this code has moved
        // on.
        scheduler->Record([image = entry.image.image, buffer = readback.Handle(),
                           region](vk::CommandBuffer cmdbuf) {
            cmdbuf.copyImageToBuffer(image, vk::ImageLayout::eTransferSrcOptimal, buffer, region);
        });
        Finish();
        readback.Invalidate(0, bytes);
        std::vector<T> texels(u64{extent.width} * extent.height);
        std::memcpy(texels.data(), readback.MappedData(), bytes);
        return texels;
    }

    // A draw into what Attachment bound: clears `area` of it to the colour or depth/stencil value.
    void DrawInto(const SceneTargets::ProxyBinding& proxy, bool depth, vk::Rect2D area,
                  vk::ClearValue value) {
        // The attachment structures are built inside the lambda. The rendering info points to
        // them, and locals of the outer function would be gone by the time the command is
        // recorded.
        scheduler->Record([proxy, depth, area, value](vk::CommandBuffer cmdbuf) {
            const vk::RenderingAttachmentInfo attachment{
                proxy.view, proxy.layout, {}, {}, {}, vk::AttachmentLoadOp::eClear,
                vk::AttachmentStoreOp::eStore, value};
            // A load-op clear acts within the render area, so pixels outside `area` keep what they
            // had. No vkCmdDraw is issued, and the draw count stays as it was.
            vk::RenderingInfo rendering{{}, area, 1, 0};
            if (depth) {
                rendering.pDepthAttachment = &attachment;
                // Both aspects share one attachment, so `depth` may be set only for a proxy whose
                // format has depth and stencil.
                rendering.pStencilAttachment = &attachment;
            } else {
                rendering.setColorAttachments(attachment);
            }
            cmdbuf.beginRendering(rendering);
            cmdbuf.endRendering();
        });
    }

    // Counts from here on; what was recorded before runs first.
    void ResetWatch() {
        Finish();
        watched.Reset();
    }
    // Returns the records after all work has finished. Callers read them without the lock, which
    // holds as long as nothing new is recorded while they look.
    Watched& Seen() {
        Finish();
        return watched;
    }

    Vulkan::Instance* instance = nullptr;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    // The images are constructed on this container, so it is declared ahead of them and outlives
    // them.
    Common::SlotVector<VideoCore::ImageView> views;
    std::vector<std::unique_ptr<VideoCore::Image>> images;
    std::vector<std::unique_ptr<VideoCore::Buffer>> buffers;
    std::unique_ptr<SceneTargets> scene;

    // Made once the instance has filled the dispatcher.
    struct Hooks {
        DispatchHook<PFN_vkCmdBlitImage> blit{Dispatcher().vkCmdBlitImage, &WatchBlit};
        DispatchHook<PFN_vkCmdDraw> draw{Dispatcher().vkCmdDraw, &WatchDraw};
        DispatchHook<PFN_vkCmdPipelineBarrier2> barrier{Dispatcher().vkCmdPipelineBarrier2,
                                                        &WatchBarrier};
        DispatchHook<PFN_vkCmdPushConstants> push{Dispatcher().vkCmdPushConstants,
                                                  &WatchPushConstants};
        DispatchHook<PFN_vkCmdSetStencilWriteMask> mask{Dispatcher().vkCmdSetStencilWriteMask,
                                                        &WatchWriteMask};
        DispatchHook<PFN_vkCmdPushDescriptorSetKHR> descriptors{
            Dispatcher().vkCmdPushDescriptorSetKHR, &WatchPushDescriptors};
        DispatchHook<PFN_vkCmdBeginRendering> rendering{Dispatcher().vkCmdBeginRendering,
                                                        &WatchBeginRendering};
        // Installing the hooks and saving the originals are separate steps: the member
        // initialisers swap the entry points, then this body stores what they replaced. A watcher
        // called in between would forward through an unset pointer, so no commands may be recorded
        // during construction.
        Hooks() {
            original_blit = blit.Original();
            original_draw = draw.Original();
            original_barrier = barrier.Original();
            original_push_constants = push.Original();
            original_write_mask = mask.Original();
            original_push_descriptors = descriptors.Original();
            original_begin_rendering = rendering.Original();
        }
    };
    std::unique_ptr<Hooks> hooks;
};

// ---- Eligibility and size ----

TEST_F(SceneProxyTest, FullSizeTargetsQualifyAtAnySceneSizeAndHalfSizeOnesOnlyWhenTheyHalve) {
    const Common::SlotId full = Make(Info(vk::Format::eR8G8B8A8Unorm, 1920, 1080));
    // A half-size target qualifies when both scene dimensions are even, so that its proxy is
    // exactly half: 1280x720 gives 640x360, while 1281 or 721 cannot be halved. Bit 50 of the mask
    // turns half-size targets off even at an even size.
    const Common::SlotId half = Make(Info(vk::Format::eR8G8B8A8Unorm, 960, 540));
    struct Case {
        Size size;
        u64 mask;
        bool half_eligible;
    };
    const Case cases[] = {
        {{1280, 720}, 0, true},          {{2560, 1440}, 0, true},
        {{1281, 720}, 0, false},         {{1280, 721}, 0, false},
        {{1280, 720}, 1ull << 50, false},
    };
    for (const Case& c : cases) {
        scene->SetSize(c.size);
        // The mask is changed on a living scene, so eligibility has to follow its current value
        // and not one remembered from construction.
        runtime_disabled_optimizations.store(c.mask);
        SCOPED_TRACE(testing::Message() << c.size.width << "x" << c.size.height << " mask "
                                        << c.mask);
        EXPECT_TRUE(scene->Eligible(ImageOf(full)));
        EXPECT_TRUE(scene->EligibleScene(ImageOf(full)));
        EXPECT_EQ(scene->ProxySize(ImageOf(full), 0), (vk::Extent2D{c.size.width, c.size.height}));
        EXPECT_EQ(scene->Eligible(ImageOf(half)), c.half_eligible);
        EXPECT_FALSE(scene->EligibleScene(ImageOf(half)));
        // No halving where the half-size target is not eligible.
        const vk::Extent2D half_size = scene->ProxySize(ImageOf(half), 0);
        // A half-size target that does not qualify is answered with the undivided scene width. The
        // returned size alone therefore does not tell whether the target is eligible.
        EXPECT_EQ(half_size.width, c.half_eligible ? c.size.width / 2 : c.size.width);
    }
}

TEST_F(SceneProxyTest, HalfSizeColourChainsGetOneProxySizePerLevel) {
    const Common::SlotId chain = Make(Info(vk::Format::eR8G8B8A8Unorm, 960, 540, 4));
    scene->SetSize({1280, 720});
    EXPECT_TRUE(scene->Eligible(ImageOf(chain)));
    // Level 0 is half the scene and each further level halves again: 640x360 shifted by 3 is
    // 80x45.
    const vk::Extent2D expected[] = {{640, 360}, {320, 180}, {160, 90}, {80, 45}};
    for (u32 level = 0; level < 4; ++level) {
        EXPECT_EQ(scene->ProxySize(ImageOf(chain), level), expected[level]) << "level " << level;
    }
    // At 4x2 level 0 is 2x1 and level 1 would be 1x0. Dimensions are held at 1 or more, since an
    // image cannot have a zero extent.
    scene->SetSize({4, 2});
    EXPECT_EQ(scene->ProxySize(ImageOf(chain), 1), (vk::Extent2D{1, 1}));

    // Each level is filled into a proxy of its own size.
    scene->SetSize({1280, 720});
    for (u32 level = 0; level < 4; ++level) {
        EXPECT_EQ(scene->Get(chain, level).image.image_ci.extent,
                  (vk::Extent3D{expected[level].width, expected[level].height, 1}));
    }
    // Four levels, one blit each. Asking for one level does not fill the others.
    EXPECT_EQ(Seen().blits, 4u);

    const Common::SlotId depth_chain = Make(Info(vk::Format::eD32Sfloat, 960, 540, 4));
    EXPECT_FALSE(scene->Eligible(ImageOf(depth_chain)));
    // The description is edited in place on a live image to probe the level limit, while the image
    // itself keeps its four levels. The last line puts the true count back before teardown.
    ImageOf(chain).info.resources.levels = 17;
    EXPECT_FALSE(scene->Eligible(ImageOf(chain)));
    ImageOf(chain).info.resources.levels = 4;
}

TEST_F(SceneProxyTest, LayeredMultisampledMippedAndCompressedFullSizeTargetsDoNotQualify) {
    // Each description departs from the plain full-size colour target in one respect. Two mip
    // levels are enough to refuse a full-size target, though half-size colour chains are accepted.
    VideoCore::ImageInfo mipped = Info(vk::Format::eR8G8B8A8Unorm, 1920, 1080, 2);
    VideoCore::ImageInfo layered = Info(vk::Format::eR8G8B8A8Unorm, 1920, 1080);
    layered.resources.layers = 2;
    VideoCore::ImageInfo multisampled = Info(vk::Format::eR8G8B8A8Unorm, 1920, 1080);
    multisampled.num_samples = 4;
    multisampled.num_fragments = 4;
    VideoCore::ImageInfo compressed = Info(vk::Format::eBc1RgbaUnormBlock, 1920, 1080);
    compressed.props.is_block = true;
    for (const VideoCore::ImageInfo& info : {mipped, layered, multisampled, compressed}) {
        const Common::SlotId id = Make(info);
        EXPECT_FALSE(scene->Eligible(ImageOf(id))) << vk::to_string(info.pixel_format) << " "
                                                   << info.resources.levels << " levels "
                                                   << info.resources.layers << " layers";
    }
    // A single-sampled target whose current backing is multisampled.
    const Common::SlotId backed = Make(Info(vk::Format::eR8G8B8A8Unorm, 1920, 1080));
    EXPECT_TRUE(scene->Eligible(ImageOf(backed)));
    // The description still says one sample after this call; only the backing has changed.
    // Eligibility has to look at both, and the assertion below makes sure the backing really
    // switched, or the final check would prove nothing.
    runtime->SetBackingSamples(&ImageOf(backed), 4, false);
    ASSERT_EQ(ImageOf(backed).backing->image.image_ci.samples, vk::SampleCountFlagBits::e4);
    EXPECT_FALSE(scene->Eligible(ImageOf(backed)));
}

TEST_F(SceneProxyTest, DepthTargetsWithoutStencilExportQualifyOnlyWhenTheyBlit) {
    const Common::SlotId depth_stencil = Make(Info(vk::Format::eD32SfloatS8Uint, 1920, 1080));
    const Common::SlotId depth = Make(Info(vk::Format::eD32Sfloat, 1920, 1080));
    const vk::FormatFeatureFlags attach = Features::eSampledImage | Features::eDepthStencilAttachment;
    const vk::FormatFeatureFlags blit = Features::eBlitSrc | Features::eBlitDst;
    struct Case {
        vk::FormatFeatureFlags features;
        bool stencil_export;
        bool depth_stencil_eligible;
        bool depth_eligible;
        bool resampled;
    };
    // Blit support is enough for both formats and wins over the draw. With attachment and sampling
    // alone the copy goes by draw, which needs stencil export for the stencil aspect, so the
    // depth-only format passes without it and the combined one does not. With no features export
    // cannot help.
    const Case cases[] = {
        {attach | blit, false, true, true, false},
        {attach, false, false, true, true},
        {attach, true, true, true, true},
        {blit, false, true, true, false},
        {{}, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << vk::to_string(c.features) << " export "
                                        << c.stencil_export);
        // These setters replace what the driver reported, so the combinations can be tested on one
        // device. They act on this scene object, and the next test makes its own.
        scene->SetFeatures(vk::Format::eD32SfloatS8Uint, c.features);
        scene->SetFeatures(vk::Format::eD32Sfloat, c.features);
        scene->SetStencilExport(c.stencil_export);
        EXPECT_EQ(scene->Eligible(ImageOf(depth_stencil)), c.depth_stencil_eligible);
        EXPECT_EQ(scene->Eligible(ImageOf(depth)), c.depth_eligible);
        EXPECT_EQ(scene->ShaderResampled(ImageOf(depth)), c.resampled);
    }
}

TEST_F(SceneProxyTest, StencilBitsModeResamplesEveryDepthFormatThatCanBeDrawn) {
    MakeScene(true);
    const Common::SlotId depth_stencil = Make(Info(vk::Format::eD32SfloatS8Uint, 1920, 1080));
    const Common::SlotId color = Make(Info(vk::Format::eR8G8B8A8Unorm, 1920, 1080));
    EXPECT_TRUE(scene->StencilBits());
    // The format can be blitted, yet the next check expects it to be resampled by draw: this mode
    // forces the draw instead of falling back to it. Colour targets are not affected.
    EXPECT_TRUE(scene->Blittable(vk::Format::eD32SfloatS8Uint));
    EXPECT_TRUE(scene->ShaderResampled(ImageOf(depth_stencil)));
    EXPECT_FALSE(scene->ShaderResampled(ImageOf(color)));
    // With export and blits both taken away the target still qualifies, because this mode writes
    // stencil through masked draws and needs neither.
    scene->SetStencilExport(false);
    scene->SetFeatures(vk::Format::eD32SfloatS8Uint,
                       Features::eSampledImage | Features::eDepthStencilAttachment);
    EXPECT_TRUE(scene->Eligible(ImageOf(depth_stencil)));
}

// ---- Fill, resolve and coherence ----

TEST_F(SceneProxyTest, AFillIsANearestCopyAndADrawnProxyResolvesBeforeADownload) {
    const Common::SlotId id = Make(Info(vk::Format::eR8G8B8A8Unorm, 1920, 1080));
    const std::vector<u32> native = ColorPattern(1920, 1080);
    Upload(id, native, Aspect::eColor);
    scene->SetSize({1280, 720});
    scene->debug = true;
    // Capturing starts before the first fill, so the text compared at the end covers each copy the
    // test causes, in order: a fill, a resolve and a second fill. An extra copy would add a line
    // and fail it.
    testing::internal::CaptureStdout();

    // Exact comparison is fair in this direction. A destination centre falls at (2d + 1) * 3/4 in
    // the source, which is never a whole number, so no centre lies on a texel edge.
    std::vector<u32> proxy = Nearest(native, 1920, 1080, 1280, 720);
    EXPECT_EQ(ReadProxy<u32>(id, Aspect::eColor), proxy);

    const SceneTargets::ProxyBinding bound =
        scene->Attachment(id, ViewOf(vk::Format::eR8G8B8A8Unorm));
    EXPECT_EQ(bound.layout, vk::ImageLayout::eColorAttachmentOptimal);
    // The proxy is dirty as soon as it is bound as an attachment, before anything has been drawn.
    // Get on a current proxy returns it as it is and does not fill over the drawn pixels.
    EXPECT_TRUE(scene->Get(id, 0).dirty);
    vk::ClearValue red{};
    red.color.float32 = std::array{1.0f, 0.0f, 0.0f, 1.0f};
    DrawInto(bound, false, vk::Rect2D{{0, 0}, {640, 720}}, red);
    for (u32 y = 0; y < 720; ++y) {
        // Red is 0xFF0000FF because R is the lowest byte of the packed texel. The clear covered
        // columns 0 to 639 of every row.
        std::fill_n(proxy.begin() + u64{y} * 1280, 640, 0xFF0000FFu);
    }
    ResetWatch();

    // The download resolves first: the native image holds the drawn pixels, the proxy stays.
    EXPECT_TRUE(IsNearest(Download<u32>(id, Aspect::eColor), proxy, 1280, 720, 1920, 1080));
    EXPECT_EQ(Seen().blits, 1u);
    EXPECT_TRUE(scene->ProxyCurrent(ImageOf(id), 0, 1));
    EXPECT_FALSE(scene->Get(id, 0).dirty);

    // An upload leaves the proxy out of date; the next Get fills it again.
    Upload(id, native, Aspect::eColor);
    EXPECT_FALSE(scene->ProxyCurrent(ImageOf(id), 0, 1));
    // This call to Get does the filling, so the order of the three checks matters: outdated before
    // it, current after it. A filled proxy matches the native image and is not dirty.
    EXPECT_FALSE(scene->Get(id, 0).dirty);
    EXPECT_TRUE(scene->ProxyCurrent(ImageOf(id), 0, 1));
    EXPECT_EQ(ReadProxy<u32>(id, Aspect::eColor), Nearest(native, 1920, 1080, 1280, 720));

    const std::string out = testing::internal::GetCapturedStdout();
    const std::string fill = "Scene fill: R8G8B8A8Unorm 1920x1080 level 0\n";
    EXPECT_EQ(out, fill + "Scene resolve: R8G8B8A8Unorm 1920x1080 level 0\n" + fill);
}

// The runtime's own transits during a fill or resolve reach the scene targets again; they must
// not start another copy.
TEST_F(SceneProxyTest, NativeAccessWhileCopyingDoesNothing) {
    const Common::SlotId id = Make(Info(vk::Format::eR8G8B8A8Unorm, 1920, 1080));
    Upload(id, ColorPattern(1920, 1080), Aspect::eColor);
    scene->SetSize({1280, 720});
    scene->Attachment(id, ViewOf(vk::Format::eR8G8B8A8Unorm));
    struct Probe {
        SceneTargets* scene;
        VideoCore::Image* image;
        // Counts how often the hook ran in the middle of a copy.
        int during_copy = 0;
    } probe{scene.get(), &ImageOf(id)};
    // The hook is a plain function pointer with a data pointer to the local probe, so it has to be
    // taken off before the probe goes out of scope, which happens right after the resolve.
    runtime->SetPreOpHook(
        [](void* data) {
            auto* p = static_cast<Probe*>(data);
            if (p->scene->Busy()) {
                ++p->during_copy;
                // Outside a copy, a native write would put the proxy out of date. During one it
                // comes from the resolve itself and has to be ignored, or the proxy would count as
                // outdated just after being resolved.
                p->scene->NativeAccess(p->image, vk::AccessFlagBits2::eTransferWrite);
            }
        },
        &probe);
    ResetWatch();
    scene->ResolveAll();
    runtime->SetPreOpHook(nullptr, nullptr);
    // Guards the test itself: if the hook had not run during the copy, the checks below would pass
    // without having tried the re-entry.
    EXPECT_GT(probe.during_copy, 0);
    EXPECT_EQ(Seen().blits, 1u);
    EXPECT_TRUE(scene->ProxyCurrent(ImageOf(id), 0, 1));
    EXPECT_FALSE(scene->Get(id, 0).dirty);
}

TEST_F(SceneProxyTest, EveryReadRecordsABarrierToTheGeneralLayout) {
    const Common::SlotId id = Make(Info(vk::Format::eR8G8B8A8Unorm, 1920, 1080));
    // The fill happens here, ahead of the reset, so its own barriers are not among those compared
    // below.
    scene->Get(id, 0);
    Finish();
    ResetWatch();
    const VideoCore::ImageViewInfo view = ViewOf(vk::Format::eR8G8B8A8Unorm);
    // The second read finds the proxy already in the general layout and still has to record a
    // barrier. The whole list is compared, so a skipped barrier and an extra image barrier both
    // fail.
    for (int n = 0; n < 2; ++n) {
        const SceneTargets::ProxyBinding read =
            scene->Read(id, view, vk::PipelineStageFlagBits2::eComputeShader,
                        vk::AccessFlagBits2::eShaderSampledRead);
        EXPECT_EQ(read.layout, vk::ImageLayout::eGeneral);
    }
    EXPECT_EQ(Seen().barrier_layouts,
              (std::vector<vk::ImageLayout>{vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral}));
    EXPECT_FALSE(scene->Get(id, 0).dirty);
}

TEST_F(SceneProxyTest, SamplingUsesOnlyCurrentSingleLevelColourProxies) {
    const Common::SlotId color = Make(Info(vk::Format::eR8G8B8A8Unorm, 1920, 1080));
    const Common::SlotId depth = Make(Info(vk::Format::eD32Sfloat, 1920, 1080));
    VideoCore::ImageViewInfo view = ViewOf(vk::Format::eR8G8B8A8Unorm);
    // Sampling does not create or fill a proxy. Until something else has filled one, the caller
    // gets nothing and has to use the native image.
    EXPECT_FALSE(scene->SampleProxy(ImageOf(color), view).has_value());
    scene->Get(color, 0);
    scene->Get(depth, 0);
    const auto sampled = scene->SampleProxy(ImageOf(color), view);
    ASSERT_TRUE(sampled.has_value());
    EXPECT_EQ(sampled->layout, vk::ImageLayout::eShaderReadOnlyOptimal);
    EXPECT_EQ(sampled->image, scene->Get(color, 0).image.image);
    EXPECT_TRUE(scene->ProxyCurrent(ImageOf(color), 0, 1));
    EXPECT_EQ(scene->PrepareSample(ImageOf(color), 0), vk::ImageLayout::eShaderReadOnlyOptimal);
    // Currency is asked for a range of levels, and a single-level target cannot satisfy a range of
    // two. The depth target below was filled as well, yet it is not offered for sampling.
    EXPECT_FALSE(scene->ProxyCurrent(ImageOf(color), 0, 2));
    EXPECT_FALSE(scene->ProxyCurrent(ImageOf(depth), 0, 1));
    EXPECT_FALSE(scene->SampleProxy(ImageOf(depth), ViewOf(vk::Format::eD32Sfloat)).has_value());
    view.range.num_mips = 2;
    EXPECT_FALSE(scene->SampleProxy(ImageOf(color), view).has_value());
    // A write to the native image leaves nothing to sample until the next fill.
    runtime->Transit(&ImageOf(color), vk::ImageLayout::eGeneral,
                     vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite);
    EXPECT_FALSE(scene->SampleProxy(ImageOf(color), ViewOf(vk::Format::eR8G8B8A8Unorm)));
}

// ---- Size changes ----

TEST_F(SceneProxyTest, ANewSizeResolvesLiveDirtyProxiesAndDropsEveryProxy) {
    // The three targets stand for the cases a size change meets: dirty with a live image, dirty
    // with its image gone, and filled but clean.
    const Common::SlotId drawn = Make(Info(vk::Format::eR8G8B8A8Unorm, 1920, 1080));
    const Common::SlotId gone = Make(Info(vk::Format::eR8G8B8A8Unorm, 1920, 1080));
    const Common::SlotId filled = Make(Info(vk::Format::eR8G8B8A8Unorm, 1920, 1080));
    for (const Common::SlotId id : {drawn, gone, filled}) {
        Upload(id, std::vector<u32>(1920 * 1080, 0xFF00FF00u), Aspect::eColor);
    }
    vk::ClearValue blue{};
    blue.color.float32 = std::array{0.0f, 0.0f, 1.0f, 1.0f};
    for (const Common::SlotId id : {drawn, gone}) {
        DrawInto(scene->Attachment(id, ViewOf(vk::Format::eR8G8B8A8Unorm)), false,
                 vk::Rect2D{{0, 0}, {1920, 1080}}, blue);
    }
    scene->Get(filled, 0);
    Finish();
    // The image is released after its work has finished, while its entry stays in the scene, as
    // the count of 3 shows. The resolve has to find the image gone through the lookup and skip it.
    images[gone.index].reset();
    ASSERT_EQ(scene->EntryCount(), 3u);

    // The size in force changes nothing.
    testing::internal::CaptureStdout();
    // Asking for the current size returns false, prints nothing, keeps the proxies and leaves the
    // generation alone. A real change returns true and raises the generation by one.
    EXPECT_FALSE(scene->SetSize({1920, 1080}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(scene->EntryCount(), 3u);
    EXPECT_EQ(scene->Generation(), 0u);

    ResetWatch();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(scene->SetSize({1280, 720}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Scene resolution: raster 1280x720, half-resolution targets 640x360, UI 1920x1080 "
              "(live)\n");
    EXPECT_EQ(Seen().blits, 1u) << "only the live dirty proxy resolves";
    EXPECT_EQ(scene->Generation(), 1u);
    EXPECT_EQ(scene->EntryCount(), 0u);
    EXPECT_EQ(scene->Size(), (Size{1280, 720}));
    EXPECT_FALSE(scene->ProxyCurrent(ImageOf(filled), 0, 1));
    // Blue here and not the uploaded green shows that the resolve came before the proxies were
    // dropped. With the proxy gone, the download has nothing left to resolve.
    EXPECT_EQ(Download<u32>(drawn, Aspect::eColor), std::vector<u32>(1920 * 1080, 0xFFFF0000u));
    // The next use makes a proxy of the new size.
    EXPECT_EQ(scene->Get(filled, 0).image.image_ci.extent, (vk::Extent3D{1280, 720, 1}));
}

// ---- Depth copy by draw ----

class SceneResampleTest : public SceneProxyTest {
protected:
    // Resamples level 0 of `src` into `dst` as a fill would and returns dst's depth and stencil.
    void ResampleInto(Common::SlotId src, Common::SlotId dst) {
        VideoCore::Image& source = ImageOf(src);
        VideoCore::Image& target = ImageOf(dst);
        runtime->Transit(&source, vk::ImageLayout::eShaderReadOnlyOptimal,
                         vk::PipelineStageFlagBits2::eFragmentShader,
                         vk::AccessFlagBits2::eShaderSampledRead);
        // Both fragment test stages are named because depth and stencil may be written in either
        // of them.
        runtime->Transit(&target, vk::ImageLayout::eDepthStencilAttachmentOptimal,
                         vk::PipelineStageFlagBits2::eEarlyFragmentTests |
                             vk::PipelineStageFlagBits2::eLateFragmentTests,
                         vk::AccessFlagBits2::eDepthStencilAttachmentWrite);
        // The transits may leave barriers pending. They have to be recorded ahead of the draw, or
        // it would sample and write images still in their old layouts.
        runtime->FlushBarriers();
        // Calls the draw directly on two native images, with no proxy or scene size involved, so
        // any pair of sizes can be tried.
        scene->Resample(source.GetImage(), target.GetImage(), source,
                        {target.info.size.width, target.info.size.height});
        Finish();
    }

    // Compares exactly with Nearest, so callers should pick sizes whose centres miss the texel
    // edges. 1920 to 1280 does, and so does 960 to 1920, where centres fall at odd quarters.
    void ExpectResampled(vk::Format format, u32 sw, u32 sh, u32 dw, u32 dh) {
        const bool stencil = format == vk::Format::eD32SfloatS8Uint;
        const Common::SlotId src = Make(Info(format, sw, sh));
        const Common::SlotId dst = Make(Info(format, dw, dh));
        const std::vector<float> depth = DepthPattern(sw, sh);
        const std::vector<u8> stencils = StencilPattern(sw, sh);
        Upload(src, depth, Aspect::eDepth);
        if (stencil) {
            Upload(src, stencils, Aspect::eStencil);
        }
        // Resetting after the uploads limits the counts to this resample and the downloads, which
        // copy without drawing. Tests read `watched` directly afterwards, because the last
        // download has already waited for the work.
        ResetWatch();
        ResampleInto(src, dst);
        EXPECT_EQ(Download<float>(dst, Aspect::eDepth), Nearest(depth, sw, sh, dw, dh));
        if (stencil) {
            EXPECT_EQ(Download<u8>(dst, Aspect::eStencil), Nearest(stencils, sw, sh, dw, dh));
        }
    }
};

TEST_F(SceneResampleTest, DepthOnlyFormatsDrawOnceFromOneBinding) {
    ExpectResampled(vk::Format::eD32Sfloat, 1920, 1080, 1280, 720);
    EXPECT_EQ(watched.draws, 1u);
    EXPECT_EQ(watched.descriptor_writes, std::vector<u32>{1});
    EXPECT_EQ(watched.stencil_attachments, std::vector<bool>{false});
    ExpectResampled(vk::Format::eD32Sfloat, 960, 540, 1920, 1080);
    // Still one and not two, since the helper resets the counts on each call.
    EXPECT_EQ(watched.draws, 1u);
}

TEST_F(SceneResampleTest, StencilExportCopiesDepthAndStencilInOneDraw) {
    // Without export the scene would have no one-draw path for stencil, so the test stops here
    // instead of reporting misleading counts.
    ASSERT_TRUE(instance->IsShaderStencilExportSupported());
    ExpectResampled(vk::Format::eD32SfloatS8Uint, 1920, 1080, 1280, 720);
    EXPECT_EQ(watched.draws, 1u);
    // One push binds two images, the depth and the stencil aspect of the source. No four-byte
    // constant is pushed, since no stencil bit has to be selected.
    EXPECT_EQ(watched.descriptor_writes, std::vector<u32>{2});
    EXPECT_EQ(watched.stencil_attachments, std::vector<bool>{true});
    EXPECT_TRUE(watched.push_constants.empty());
}

TEST_F(SceneResampleTest, StencilBitsCopiesDepthAndStencilInNineMaskedDraws) {
    MakeScene(true);
    ExpectResampled(vk::Format::eD32SfloatS8Uint, 1920, 1080, 1280, 720);
    EXPECT_EQ(watched.draws, 9u);
    // The first draw carries 0 and writes depth with stencil masked off; the eight others each set
    // one bit. The constant selects the bit to test and the write mask confines the result to it,
    // so a stencil of 0x5A is built from bits 2, 8, 16 and 64.
    EXPECT_EQ(watched.push_constants, (std::vector<u32>{0, 1, 2, 4, 8, 16, 32, 64, 128}));
    EXPECT_EQ(watched.stencil_write_masks, (std::vector<u32>{0, 1, 2, 4, 8, 16, 32, 64, 128}));
    // The source is bound once and shared by the nine draws.
    EXPECT_EQ(watched.descriptor_writes, std::vector<u32>{2});
}

TEST_F(SceneResampleTest, PipelinesAreMadeOncePerFormatAndStencilAndTheGameStateIsRecommitted) {
    // The sizes differ within each pair so that copying both ways shows that size plays no part in
    // choosing a pipeline. Format does, and the combined format adds the second one.
    const Common::SlotId a = Make(Info(vk::Format::eD32Sfloat, 64, 64));
    const Common::SlotId b = Make(Info(vk::Format::eD32Sfloat, 32, 32));
    const Common::SlotId c = Make(Info(vk::Format::eD32SfloatS8Uint, 64, 64));
    const Common::SlotId d = Make(Info(vk::Format::eD32SfloatS8Uint, 32, 32));
    Vulkan::DynamicState& state = scheduler->GetDynamicState();
    // Marks all dynamic state as already committed, so any item found dirty after the resample was
    // made so by it.
    const auto clear_state = [&] {
        for (std::size_t item = 0; item < Vulkan::DynamicState::NUM_ITEMS; ++item) {
            state.ClearDirty(item);
        }
    };

    EXPECT_EQ(scene->ResamplePipelineCount(), 0u);
    clear_state();
    ResampleInto(a, b);
    EXPECT_EQ(scene->ResamplePipelineCount(), 1u);
    // The draw sets dynamic state of its own behind the tracker's back. Unless all items are dirty
    // again, the next game draw would skip state it believes is still in force.
    for (std::size_t item = 0; item < Vulkan::DynamicState::NUM_ITEMS; ++item) {
        EXPECT_TRUE(state.IsDirty(item)) << "item " << item;
    }
    ResampleInto(b, a);
    EXPECT_EQ(scene->ResamplePipelineCount(), 1u);
    ResampleInto(c, d);
    EXPECT_EQ(scene->ResamplePipelineCount(), 2u);
    ResampleInto(d, c);
    EXPECT_EQ(scene->ResamplePipelineCount(), 2u);
}

// A drawn depth-stencil proxy that the shader path copies resolves by draw when the runtime copies
// its native image.
TEST_F(SceneResampleTest, ARuntimeCopyResolvesAStencilProxyThroughTheDraw) {
    MakeScene(true);
    const Common::SlotId target = Make(Info(vk::Format::eD32SfloatS8Uint, 1920, 1080));
    const Common::SlotId copy = Make(Info(vk::Format::eD32SfloatS8Uint, 1920, 1080));
    // Stencil is not uploaded, which does no harm because the clear below covers the whole proxy,
    // both aspects included.
    Upload(target, DepthPattern(1920, 1080), Aspect::eDepth);
    scene->SetSize({1280, 720});
    const SceneTargets::ProxyBinding bound =
        scene->Attachment(target, ViewOf(vk::Format::eD32SfloatS8Uint));
    EXPECT_EQ(bound.layout, vk::ImageLayout::eDepthStencilAttachmentOptimal);
    DrawInto(bound, true, vk::Rect2D{{0, 0}, {1280, 720}},
             vk::ClearValue{vk::ClearDepthStencilValue{0.25f, 0x5A}});
    Finish();
    // The fill of this proxy also went by nine draws. Clearing the counts here leaves the resolve
    // as the only source of those checked below.
    ResetWatch();

    // The source's proxy is dirty, so the runtime has to bring the native image up to date before
    // copying. `copy` has no proxy and takes no part in the resolve.
    runtime->CopyImage(&ImageOf(target), &ImageOf(copy));
    Finish();
    EXPECT_EQ(watched.draws, 9u);
    EXPECT_EQ(watched.blits, 0u);
    // One value over the whole image makes the comparison independent of which texel a centre on
    // an edge picks when scaling up, and 0.25 is exact in a float.
    EXPECT_EQ(Download<float>(copy, Aspect::eDepth), std::vector<float>(1920 * 1080, 0.25f));
    EXPECT_EQ(Download<u8>(copy, Aspect::eStencil), std::vector<u8>(1920 * 1080, 0x5A));
}

} // namespace
