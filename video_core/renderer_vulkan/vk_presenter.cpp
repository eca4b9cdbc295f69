/*
 * Takes a guest display buffer to the window in two steps: a prepare call renders it into a free
 * frame slot and submits that work, then Present copies or blits the slot into a swapchain image
 * and queues it. The steps are joined on the GPU by the semaphore and tick stored in the slot, and
 * the slot image rests in GENERAL between them. A slot goes back to the free queue as soon as its
 * present is submitted or skipped, so whoever takes it next waits on its fence first. Present also
 * feeds back the frame size that later preparations use, derived from the swapchain extent.
 */
#include "video_core/renderer_vulkan/vk_presenter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/settings.h"
#include "core/libraries/videoout/buffer.h"
#include "gpu/shim/window.h"
#include "ui/orvex_overlay.h"
#include "ui/orvex_perf_stats.h"
#include "ui/orvex_settings.h"
#include "video_core/amdgpu/regs_color.h"
#include "video_core/renderer_vulkan/host_passes/host_pass_common.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_screenshot.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/screenshot.h"

namespace Vulkan {

namespace {

using HostPasses::ColorImageBarrier;
using HostPasses::RecordBarriers;
using Stage = vk::PipelineStageFlagBits2;
using AccessBit = vk::AccessFlagBits2;
using Layout = vk::ImageLayout;

// Alpha reads as 1 whatever the source image stores, so leftover alpha in a display buffer cannot
// reach the passes that sample it.
constexpr vk::ComponentMapping AlphaOne{vk::ComponentSwizzle::eIdentity,
                                        vk::ComponentSwizzle::eIdentity,
                                        vk::ComponentSwizzle::eIdentity, vk::ComponentSwizzle::eOne};

// Widens the helper's barrier to all remaining array layers, so a layered image changes layout as
// a whole. The clears in this file use the same REMAINING count, and a clear needs each layer it
// touches to be in the transfer layout already.
vk::ImageMemoryBarrier2 WholeImageBarrier(vk::Image image, Layout old_layout, Layout new_layout,
                                          vk::PipelineStageFlags2 src_stage,
                                          vk::AccessFlags2 src_access,
                                          vk::PipelineStageFlags2 dst_stage,
                                          vk::AccessFlags2 dst_access) {
    vk::ImageMemoryBarrier2 barrier = ColorImageBarrier(image, old_layout, new_layout, src_stage,
                                                        src_access, dst_stage, dst_access);
    barrier.subresourceRange.layerCount = VK_REMAINING_ARRAY_LAYERS;
    return barrier;
}

// Puts all the given transitions into one barrier command, so Present can move the swapchain image
// and the slot together instead of splitting the dependency in two.
void RecordByRegion(vk::CommandBuffer cmd, vk::ArrayProxy<const vk::ImageMemoryBarrier2> barriers) {
    cmd.pipelineBarrier2(
        vk::DependencyInfo{vk::DependencyFlagBits::eByRegion, {}, {}, barriers});
}

// The slot aspect-fitted into the swapchain image, both in their transfer layouts: black bars where
// the fit leaves them, then a linear blit, or a copy where that gives the same texels (at a
// fraction of a blit's cost on a CPU device).
void RecordFitted(vk::CommandBuffer cmd, const Frame& frame, vk::Image image, vk::Format format,
                  vk::Extent2D extent) {
    const PresenterRules::SwapchainFit fit =
        PresenterRules::FitIntoSwapchain({frame.width, frame.height}, frame.format, extent, format);
    // An image copy neither scales nor converts. It starts at texel 0,0 on both sides and covers
    // the whole swapchain extent, so no bars can remain and the clear below is skipped.
    if (fit.copy) {
        cmd.copyImage(frame.image, Layout::eTransferSrcOptimal, image, Layout::eTransferDstOptimal,
                      vk::ImageCopy{fit.region.srcSubresource, {}, fit.region.dstSubresource, {},
                                    vk::Extent3D{extent.width, extent.height, 1}});
        return;
    }
    // A 1920x1080 slot fitted into a 1920x1200 image leaves 120 rows that the blit does not touch.
    // Their old content is undefined after the layout change, so the whole image is cleared first;
    // clearColorImage takes no rectangle that could limit it to the bars.
    if (fit.clear) {
        cmd.clearColorImage(image, Layout::eTransferDstOptimal, vk::ClearColorValue{0.0f, 0.0f, 0.0f, 1.0f},
                            vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0,
                                                      VK_REMAINING_ARRAY_LAYERS});
        // The clear and the blit both write this image in the transfer stage. Without a
        // write-to-write dependency the GPU may overlap them, and black could land on top of the
        // picture.
        const vk::MemoryBarrier2 clear_done{Stage::eTransfer, AccessBit::eTransferWrite, Stage::eTransfer,
                                            AccessBit::eTransferWrite};
        cmd.pipelineBarrier2(vk::DependencyInfo{vk::DependencyFlagBits::eByRegion, clear_done, {}, {}});
    }
    cmd.blitImage(frame.image, Layout::eTransferSrcOptimal, image, Layout::eTransferDstOptimal, fit.region,
                  vk::Filter::eLinear);
}

// Call this after the last recorded command and before Flush, with the scheduler that is about to
// be flushed: the tick stored is that of the work still being recorded. Present waits for this
// semaphore and tick on the GPU, and RecreateFrame waits for them on the CPU.
void SetFrameReady(Frame& frame, Scheduler& scheduler) {
    frame.ready_semaphore = scheduler.GetMasterSemaphore()->Handle();
    frame.ready_tick = scheduler.CurrentTick();
}

} // namespace

// Three schedulers keep frame preparation, presents and the repeat of the last frame in separate
// command streams. The rasterizer shares the draw scheduler with PrepareFrame, so a frame is
// recorded behind the draws that produced it. Each slot gets just an id and a fence here; its
// image is made by GetRenderFrame once the slot's size or HDR state turns out not to match.
Presenter::Presenter(Frontend::WindowSDL& window_, AmdGpu::Liverpool* liverpool_)
    : window{window_}, instance{window_, EmulatorSettingsImpl::GetGpuId(),
                                EmulatorSettingsImpl::IsVkValidationEnabled(), false},
      liverpool{liverpool_}, draw_scheduler{instance, true}, present_scheduler{instance},
      last_frame_scheduler{instance}, swapchain{instance, window_},
      hdr_enabled{swapchain.IsHdrEnabled()}, runtime{instance, draw_scheduler},
      rasterizer{std::make_unique<Rasterizer>(instance, draw_scheduler, runtime, liverpool_)},
      texture_cache{rasterizer->GetTextureCache()} {
    // The variable holds the path of a trigger file, see TakeDumpTrigger. When it is unset the
    // path stays empty and dumping is off.
    if (const char* trigger = std::getenv("ORVEX_FRAME_DUMP_TRIGGER")) {
        frame_dump_trigger = trigger;
    }
    const vk::Device device = instance.GetDevice();
    const u32 count = swapchain.GetImageCount();
    // Sized once and not resized afterwards: the free queue and last_frame hold pointers into this
    // vector, and growing it would leave them dangling.
    frames.resize(count);
    for (u32 i = 0; i < count; ++i) {
        Frame& frame = frames[i];
        frame.id = static_cast<u8>(i);
        // Created signalled because no submission has used the fence yet. An unsignalled one would
        // make the first GetRenderFrame for this slot wait without end.
        frame.present_done = Check<"create present done fence">(
            device.createFence(vk::FenceCreateInfo{vk::FenceCreateFlagBits::eSignaled}));
        free_queue.push(&frame);
    }
    const vk::Format format = swapchain.GetSurfaceFormat().format;
    // This one answer decides both the usage flags of the slot images in RecreateFrame and whether
    // PrepareFrame offers the slot as a direct display target, so a pass is not handed a slot that
    // was created without the matching usage.
    slots_take_shader_writes = PresenterRules::ShaderWritesFrames(
        instance.GetFormatFeatureFlags(format), instance.GetFeatures().shaderStorageImageWriteWithoutFormat);
    fsr_pass.Create(device, instance.GetAllocator(), draw_scheduler, count,
                    HostPasses::ChooseFsrPrecision(instance));
    pp_pass.Create(device, format);
    OrvexOverlay::Init(instance, format, count);
    rasterizer->GetPipelineCache().ChooseStartupMode(*this);
    // Frame preparation asks for the upscaler's display image on the thread that records the frame
    // into the draw scheduler's command buffer; a present dump of that image goes there too.
    rasterizer->GetUpscaler().SetPresentScheduler(&draw_scheduler);
}

// All three schedulers are drained before anything is destroyed, since each may have submitted
// work that still uses a slot's image, view or fence.
Presenter::~Presenter() {
    draw_scheduler.Finish();
    present_scheduler.Finish();
    last_frame_scheduler.Finish();
    // The overlay's device objects and the sampler's use of the instance end before the device.
    OrvexOverlay::Shutdown();
    OrvexPerfStats::Stop();
    const vk::Device device = instance.GetDevice();
    for (Frame& frame : frames) {
        // A slot that was never taken has no view or image yet, but its fence exists from
        // construction on and is destroyed unconditionally.
        if (frame.image_view) {
            device.destroyImageView(frame.image_view);
        }
        if (frame.image) {
            instance.GetAllocator()->Free(frame.image, frame.allocation);
        }
        device.destroyFence(frame.present_done);
    }
}

// ---- Video-out surfaces ----

VideoCore::TextureCache::ImageDesc Presenter::DisplayBufferDesc(
    const Libraries::VideoOut::BufferAttributeGroup& group, u64 address) {
    // Registration and preparation both build their lookup here, so the two describe a given
    // buffer to the texture cache in the same way.
    VideoCore::TextureCache::ImageDesc desc{};
    desc.info = VideoCore::ImageInfo{group, address};
    desc.view_info.type = AmdGpu::ImageType::Color2D;
    // Fixed for the lookup. The view that is actually sampled takes its format from the buffer's
    // pixel format, in PrepareSource.
    desc.view_info.format = vk::Format::eR8G8B8A8Unorm;
    desc.type = VideoCore::TextureCache::BindingType::VideoOut;
    desc.allow_partial = true;
    return desc;
}

void Presenter::RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup& group,
                                        u64 address) {
    {
        // The address is recorded before the cache lookup and stays recorded if that lookup fails,
        // so IsVideoOutSurface still answers true for it. The inner scope drops the lock early,
        // which keeps readers from waiting behind the lookup. Registering an address twice stores
        // it twice without changing any answer.
        std::scoped_lock lock{video_out_mutex};
        video_out_addresses.push_back(address);
    }
    VideoCore::TextureCache::ImageDesc desc = DisplayBufferDesc(group, address);
    const Common::SlotId id = texture_cache.FindImage(desc, false);
    // The texture cache said why it refused the buffer; its flips show blank frames.
    if (!id) {
        return;
    }
    VideoCore::Image& image = texture_cache.GetImage(id);
    texture_cache.TouchImage(image);
    image.flags.Set(VideoCore::IMAGE_VIDEO_OUT);
}

// Matches on the exact start address: a color buffer that begins somewhere inside a registered
// display buffer does not count. The shared lock lets several threads ask at once while a
// registration excludes them.
bool Presenter::IsVideoOutSurface(const AmdGpu::ColorBuffer& color_buffer) const {
    const u64 address = color_buffer.Address();
    std::shared_lock lock{video_out_mutex};
    return std::find(video_out_addresses.begin(), video_out_addresses.end(), address) !=
           video_out_addresses.end();
}

bool Presenter::IsHdrSupported() const {
    return swapchain.SupportsHdr();
}

// Stores what the swapchain reports afterwards, not what was asked for, since the request may not
// take effect. Slots are not touched here; each is rebuilt when GetRenderFrame next takes it and
// finds its is_hdr out of step.
void Presenter::SetHDR(bool enable) {
    swapchain.SetHDR(enable);
    hdr_enabled.store(swapchain.IsHdrEnabled(), std::memory_order_relaxed);
}

// Relaxed order is enough because the value stands alone and publishes no other data. PrepareFrame
// reads it once per frame, so a change shows from the next prepared frame on.
void Presenter::SetPostProcessGamma(float gamma) {
    pp_gamma.store(gamma, std::memory_order_relaxed);
}

void Presenter::SetPostProcessHdr(u32 hdr) {
    pp_hdr.store(hdr, std::memory_order_relaxed);
}

void Presenter::OnFlip(u64 address) {
    FrameCapture::OnFlip(address);
}

void Presenter::AddDisplayBuffer(u64 address) {
    FrameCapture::AddDisplayBuffer(address);
}

// ---- Frame slots ----

u32 Presenter::FreeFrameCount() const {
    std::scoped_lock lock{free_mutex};
    return static_cast<u32>(free_queue.size());
}

// Covers the present submission of a slot and nothing else; the preparation is tracked by
// ready_tick. There is no timeout. A lost device stops the process, since its fence may never
// signal, and any other unsuccessful result leads to another wait.
void Presenter::WaitPresentDone(const Frame& frame) const {
    const vk::Device device = instance.GetDevice();
    while (true) {
        const vk::Result result =
            device.waitForFences(frame.present_done, VK_FALSE, std::numeric_limits<u64>::max());
        if (result == vk::Result::eSuccess) {
            return;
        }
        ASSERT_MSG(result != vk::Result::eErrorDeviceLost, "Device lost during waiting for a frame");
    }
}

// Blocks until a slot is free, then until the GPU has finished the slot's last present. The caller
// holds the slot from here until Present hands it back.
Frame* Presenter::GetRenderFrame() {
    Frame* frame;
    {
        std::unique_lock lock{free_mutex};
        // The predicate is checked again after each wakeup, so a spurious one, or another thread
        // taking the slot first, just goes back to waiting.
        free_cv.wait(lock, [this] { return !free_queue.empty(); });
        LOG_DEBUG("Render.Vulkan", "Got render frame, remaining {}", free_queue.size() - 1);
        frame = free_queue.front();
        free_queue.pop();
    }
    // Present hands a slot back right after submitting, while the GPU may still be reading it, so
    // being in the queue does not mean being idle. The wait sits outside the lock so that HandBack
    // can go on returning other slots meanwhile.
    WaitPresentDone(*frame);
    const PresenterRules::FrameSize size = FrameSize();
    // Slots are rebuilt one at a time as they are taken. After a change from 1920x1080 to
    // 2560x1440, a slot that is already prepared is still shown at the old size, and RecordFitted
    // scales it to the window.
    if (frame->width != size.width || frame->height != size.height ||
        frame->is_hdr != hdr_enabled.load(std::memory_order_relaxed)) {
        RecreateFrame(frame, size.width, size.height);
    }
    return frame;
}

// Expects a slot whose present fence has signalled, as GetRenderFrame ensures. It replaces the
// image and view but keeps the id and the fence.
void Presenter::RecreateFrame(Frame* frame, u32 width, u32 height) {
    const vk::Device device = instance.GetDevice();
    VmaAllocator allocator = instance.GetAllocator();
    // A null semaphore means that the slot was never prepared, so there is nothing to wait for.
    if (frame->ready_semaphore) {
        // A slot handed back unpresented has a signalled fence while its preparation may still be
        // running: the image goes only once that is done.
        const vk::SemaphoreWaitInfo wait{{}, frame->ready_semaphore, frame->ready_tick};
        Check<"wait for a frame's preparation">(
            device.waitSemaphores(wait, std::numeric_limits<u64>::max()));
    }
    // The view goes before the image it refers to. Both handles are then cleared, because a set
    // handle is what this function and the destructor take as something to release.
    if (frame->image_view) {
        device.destroyImageView(frame->image_view);
        frame->image_view = vk::ImageView{};
    }
    if (frame->image) {
        allocator->Free(frame->image, frame->allocation);
        frame->image = vk::Image{};
        frame->allocation = nullptr;
    }

    const vk::Format format = swapchain.GetSurfaceFormat().format;
    const vk::ImageCreateInfo image_info{
        vk::ImageCreateFlagBits::eMutableFormat,
        vk::ImageType::e2D,
        format,
        vk::Extent3D{width, height, 1},
        1,
        1,
        vk::SampleCountFlagBits::e1,
        vk::ImageTiling::eOptimal,
        PresenterRules::FrameUsage(slots_take_shader_writes),
        vk::SharingMode::eExclusive,
        {},
        Layout::eUndefined};
    AllocationCreateInfo alloc_info{};
    alloc_info.flags = AllocationFlags::WithinBudget;
    alloc_info.usage = MemoryUsage::AutoPreferDevice;
    const vk::Result result =
        allocator->CreateImage(image_info, alloc_info, &frame->image, &frame->allocation, nullptr);
    // Fatal because the callers have no way to go on without a slot image: GetRenderFrame has
    // already taken the slot out of the queue and must return it usable.
    if (result != vk::Result::eSuccess) {
        LOG_CRITICAL("Render.Vulkan", "Failed allocating texture with error {}",
                     vk::to_string(result));
        UNREACHABLE();
    }
    SetObjectName(device, frame->image, "Frame image #{}", frame->id);
    const vk::ImageViewCreateInfo view_info{{},
                                            frame->image,
                                            vk::ImageViewType::e2D,
                                            format,
                                            {},
                                            {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
    frame->image_view = Check<"create frame image view">(device.createImageView(view_info));
    // Width, height and is_hdr are what GetRenderFrame compares to decide on the next rebuild. The
    // format goes to FitIntoSwapchain, which chooses between copy and blit, and to the output
    // dump.
    frame->width = width;
    frame->height = height;
    frame->is_hdr = hdr_enabled.load(std::memory_order_relaxed);
    frame->format = format;
}

// Runs for skipped frames as well as presented ones, so last_frame may be a picture that did not
// reach the window. The queue is first in, first out, which means the slots ahead of this one are
// reused first and its content survives a little longer for PrepareLastFrame.
void Presenter::HandBack(Frame* frame) {
    last_frame = frame;
    {
        std::scoped_lock lock{free_mutex};
        free_queue.push(frame);
    }
    free_cv.notify_one();
}

// ---- Frame preparation ----

bool Presenter::TakeDumpTrigger() const {
    // Deleting the file is both the test and the acknowledgement: std::remove returns 0 when it
    // deleted something, so one created file gives one dump and the next frame finds none.
    return !frame_dump_trigger.empty() && std::remove(frame_dump_trigger.c_str()) == 0;
}

// Returns a view of the picture to show, already in SHADER_READ_ONLY layout, and writes its
// dimensions to size. The picture is either the upscaler's display image or the cached guest
// image; image_id is used just for the latter.
vk::ImageView Presenter::PrepareSource(vk::CommandBuffer cmd, bool use_upscaler,
                                       const TemporalUpscaler::Display& display,
                                       Common::SlotId image_id, vk::Format view_format,
                                       vk::Extent2D& size, bool dump) {
    if (use_upscaler) {
        const vk::Device device = instance.GetDevice();
        const vk::ImageViewCreateInfo view_info{{},
                                                display.image,
                                                vk::ImageViewType::e2D,
                                                view_format,
                                                AlphaOne,
                                                {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
        const vk::ImageView view =
            Check<"create upscaled display view">(device.createImageView(view_info));
        // The command buffer being recorded will use this view, so it can be destroyed only after
        // that work has run. A new view is made for each such frame, and without this release they
        // would pile up.
        draw_scheduler.DeferRelease([device, view] { device.destroyImageView(view); });
        // After the display pass's writes and a present dump's copy recorded just before.
        RecordBarriers(cmd, ColorImageBarrier(display.image, Layout::eGeneral,
                                              Layout::eShaderReadOnlyOptimal,
                                              Stage::eColorAttachmentOutput | Stage::eAllTransfer,
                                              AccessBit::eColorAttachmentWrite, Stage::eAllCommands,
                                              AccessBit::eShaderRead));
        size = vk::Extent2D{display.width, display.height};
        return view;
    }
    VideoCore::Image& image = texture_cache.GetImage(image_id);
    texture_cache.TouchImage(image);
    size = vk::Extent2D{image.info.size.width, image.info.size.height};
    // The dump copy needs the transfer layout, so it comes before the final move to the shader
    // layout. The transition has to be flushed into the command buffer ahead of DumpRaw, which
    // records its copy directly.
    if (dump) {
        runtime.Transit(&image, Layout::eTransferSrcOptimal, Stage::eTransfer, AccessBit::eTransferRead);
        runtime.FlushBarriers();
        DumpRaw(instance, draw_scheduler, cmd, image.GetImage(), Layout::eTransferSrcOptimal,
                image.info.pixel_format, size.width, size.height, "display", frame_dump_index);
    }
    VideoCore::ImageViewInfo view_info{};
    view_info.type = AmdGpu::ImageType::Color2D;
    view_info.format = view_format;
    view_info.mapping = AlphaOne;
    // This view comes from the image itself and is not released here, unlike the one made for the
    // upscaler's picture above.
    const vk::ImageView view = image.FindView(view_info, true).Handle();
    // Both stages are named because the first pass to sample the picture may be a compute or a
    // fragment one.
    runtime.Transit(&image, Layout::eShaderReadOnlyOptimal,
                    Stage::eFragmentShader | Stage::eComputeShader, AccessBit::eShaderRead);
    runtime.FlushBarriers();
    return view;
}

// Prints when the slot size or one of the two switches differs from the last printed line, so a
// steady picture gives one line and not one per frame. Spatial AA is reported as off for an HDR
// slot even when its setting is on.
void Presenter::LogTitleImage(vk::Extent2D source, const Frame& frame,
                              const HostPasses::FsrPass::Settings& settings) {
    const int aa = settings.spatial_aa ? 1 : 0;
    const int fsr = settings.enable ? 1 : 0;
    if (frame.width == logged_width && frame.height == logged_height && aa == logged_aa &&
        fsr == logged_fsr) {
        return;
    }
    std::printf("Brasmere image: %ux%u -> %ux%u, spatial AA %s, FSR 1 %s\n", source.width,
                source.height, frame.width, frame.height,
                settings.spatial_aa && !frame.is_hdr ? "on" : "off", settings.enable ? "on" : "off");
    logged_width = frame.width;
    logged_height = frame.height;
    logged_aa = aa;
    logged_fsr = fsr;
}

// Picks the source, takes a slot, records the passes that fill it, and submits. The result is
// ready for Present, which need not follow at once.
Frame* Presenter::PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& group,
                               u64 address) {
    const Libraries::VideoOut::PixelFormat pixel_format = group.attrib.pixel_format;
    const std::optional<vk::Format> view_format = PresenterRules::FrameViewFormat(pixel_format);
    if (!view_format) {
        UNREACHABLE_MSG("Unknown format={}", static_cast<u32>(pixel_format));
    }
    // Asked once per frame, so that the dump of the source and the dump of the finished slot
    // belong to the same frame.
    const bool dump = TakeDumpTrigger();
    TemporalUpscaler::Display display{};
    const bool use_upscaler = rasterizer->GetUpscaler().DisplayOverride(address, display);
    Common::SlotId image_id{};
    // The lookup comes before GetRenderFrame on purpose: PrepareBlankFrame takes a slot of its
    // own, and one already taken here would not get back to the queue.
    if (!use_upscaler) {
        VideoCore::TextureCache::ImageDesc desc = DisplayBufferDesc(group, address);
        image_id = texture_cache.FindImage(desc, false);
        if (!image_id) {
            // A display buffer the texture cache refused has no image to show.
            return PrepareBlankFrame(false);
        }
        texture_cache.UpdateImage(image_id);
    }

    Frame* const frame = GetRenderFrame();
    // Guest draws share this scheduler and may have left a rendering scope open. The layout
    // transitions and compute work below are not allowed inside one.
    draw_scheduler.EndRendering();
    const vk::CommandBuffer cmd = draw_scheduler.CommandBuffer();
    vk::Extent2D source_size{};
    const vk::ImageView source = PrepareSource(cmd, use_upscaler, display, image_id, *view_format,
                                               source_size, dump);
    // Remembered for SetExpectedGameSize, which runs in the next Present. The casts matter: 1920 /
    // 1080 is 1 in integers but about 1.78 as floats.
    image_aspect.store(static_cast<f32>(source_size.width) / static_cast<f32>(source_size.height),
                       std::memory_order_relaxed);

    OrvexSettings::Values& settings = OrvexSettings::Get();
    // One pixel format marks the source as sRGB-encoded. The flag goes to both the upscaling and
    // the post-processing settings, so the two agree on how to read the same picture.
    const bool srgb_input = pixel_format == Libraries::VideoOut::PixelFormat::A2R10G10B10Srgb;
    fsr_settings.enable = settings.fsr1.load(std::memory_order_relaxed);
    fsr_settings.use_rcas = settings.rcas.load(std::memory_order_relaxed);
    fsr_settings.rcas_attenuation =
        PresenterRules::RcasAttenuation(settings.rcas_strength.load(std::memory_order_relaxed));
    fsr_settings.spatial_aa = settings.spatial_aa.load(std::memory_order_relaxed);
    fsr_settings.srgb_input = srgb_input;
    const vk::Extent2D slot_size{frame->width, frame->height};
    if (settings.is_brasmere) {
        LogTitleImage(source_size, *frame, fsr_settings);
    }
    // Published for readers of the settings: the sizes this frame really used, known only now that
    // source and slot are both fixed.
    settings.presented_source_width.store(static_cast<int>(source_size.width));
    settings.presented_source_height.store(static_cast<int>(source_size.height));
    settings.presented_output_width.store(static_cast<int>(slot_size.width));
    settings.presented_output_height.store(static_cast<int>(slot_size.height));
    settings.presented_rcas.store(PresenterRules::SharpeningApplied(
        fsr_settings.use_rcas, fsr_settings.enable, source_size, slot_size));

    const HostPasses::PostProcessingPass::Settings pp_settings{
        pp_gamma.load(std::memory_order_relaxed), pp_hdr.load(std::memory_order_relaxed),
        srgb_input ? 1u : 0u};
    const HostPasses::DisplayTarget display_target{frame->image, frame->image_view, pp_settings};
    // The display target is offered only when slots accept shader writes. With a null target the
    // pass cannot write the slot itself, and the post-processing draw below has to fill it.
    const vk::ImageView passed =
        fsr_pass.Render(cmd, source, source_size, slot_size, fsr_settings, frame->is_hdr,
                        slots_take_shader_writes ? &display_target : nullptr);
    // A null view: the last pass wrote the slot itself, converted for display.
    if (passed) {
        // An UNDEFINED old layout lets the driver drop what the slot held before, which is fine
        // because the slot is about to be drawn anew.
        RecordBarriers(cmd, WholeImageBarrier(frame->image, Layout::eUndefined,
                                              Layout::eColorAttachmentOptimal,
                                              Stage::eColorAttachmentOutput,
                                              AccessBit::eColorAttachmentRead,
                                              Stage::eColorAttachmentOutput,
                                              AccessBit::eColorAttachmentWrite));
        // The size of the picture passed on depends on the settings as well as on source and slot,
        // so it is asked for here and not assumed to equal the slot size.
        pp_pass.Render(cmd, passed,
                       HostPasses::FsrPass::ResultSize(source_size, slot_size, fsr_settings), *frame,
                       pp_settings);
    }
    if (use_upscaler) {
        // The upscaler keeps its display images in GENERAL: a present dump, the next flip of the
        // same image and its next display pass all expect it there.
        RecordBarriers(cmd, ColorImageBarrier(display.image, Layout::eShaderReadOnlyOptimal,
                                              Layout::eGeneral, Stage::eAllCommands,
                                              AccessBit::eShaderRead, Stage::eAllCommands,
                                              AccessBit::eMemoryRead | AccessBit::eMemoryWrite));
    }

    if (dump) {
        // Read in the transfer layout, which the copy prefers, and left in GENERAL as every
        // preparation leaves the slot.
        RecordBarriers(cmd, ColorImageBarrier(frame->image, Layout::eGeneral,
                                              Layout::eTransferSrcOptimal, Stage::eAllCommands,
                                              AccessBit::eMemoryWrite, Stage::eTransfer,
                                              AccessBit::eTransferRead));
        DumpRaw(instance, draw_scheduler, cmd, frame->image, Layout::eTransferSrcOptimal,
                frame->format, frame->width, frame->height, "output", frame_dump_index);
        RecordBarriers(cmd, ColorImageBarrier(frame->image, Layout::eTransferSrcOptimal,
                                              Layout::eGeneral, Stage::eTransfer,
                                              AccessBit::eTransferRead, Stage::eAllCommands,
                                              AccessBit::eMemoryRead | AccessBit::eMemoryWrite));
        // Advanced after both dumps, so the "display" and "output" files of one frame carry the
        // same number.
        ++frame_dump_index;
    }
    SetFrameReady(*frame, draw_scheduler);
    draw_scheduler.Flush();
    // Comes after Flush because it is given this frame's tick and a way to wait for ticks: a tick
    // that has not been submitted would not be reached.
    pacer.Pace(frame->ready_tick, settings.frames_queued.load(std::memory_order_relaxed),
               [this](u64 tick) { draw_scheduler.Wait(tick); });
    return frame;
}

// Gives a slot cleared to zero, for when there is no picture to show. The flag selects which
// scheduler records and submits the clear, and the slot's ready tick comes from that same
// scheduler, so Present waits on the right one.
Frame* Presenter::PrepareBlankFrame(bool on_present_scheduler) {
    Frame* const frame = GetRenderFrame();
    Scheduler& scheduler = on_present_scheduler ? present_scheduler : draw_scheduler;
    scheduler.EndRendering();
    const vk::CommandBuffer cmd = scheduler.CommandBuffer();
    RecordBarriers(cmd, ColorImageBarrier(frame->image, Layout::eUndefined,
                                          Layout::eColorAttachmentOptimal,
                                          Stage::eColorAttachmentOutput,
                                          AccessBit::eColorAttachmentRead,
                                          Stage::eColorAttachmentOutput,
                                          AccessBit::eColorAttachmentWrite));
    vk::RenderingAttachmentInfo attachment{};
    attachment.imageView = frame->image_view;
    attachment.imageLayout = Layout::eColorAttachmentOptimal;
    // The clear on load does all the work: the rendering scope below begins and ends without a
    // draw.
    attachment.loadOp = vk::AttachmentLoadOp::eClear;
    attachment.storeOp = vk::AttachmentStoreOp::eStore;
    attachment.clearValue.color = vk::ClearColorValue{0.0f, 0.0f, 0.0f, 0.0f};
    vk::RenderingInfo rendering{};
    rendering.renderArea = vk::Rect2D{{0, 0}, {frame->width, frame->height}};
    rendering.layerCount = 1;
    rendering.setColorAttachments(attachment);
    cmd.beginRendering(rendering);
    cmd.endRendering();
    // Leaves the slot in GENERAL, the layout that Present names as the old one in its own barrier.
    RecordBarriers(cmd, ColorImageBarrier(frame->image, Layout::eColorAttachmentOptimal,
                                          Layout::eGeneral, Stage::eColorAttachmentOutput,
                                          AccessBit::eColorAttachmentWrite, Stage::eFragmentShader,
                                          AccessBit::eShaderRead));
    SetFrameReady(*frame, scheduler);
    scheduler.Flush();
    return frame;
}

// Readies the most recently handed back slot for showing again, or returns null if none has been
// handed back yet. The fence wait comes first because Present will reset that fence, which is not
// allowed while a submission still uses it. Nothing is redrawn: a GENERAL to GENERAL barrier keeps
// the pixels, and submitting it gives the slot a fresh ready tick to wait on.
Frame* Presenter::PrepareLastFrame() {
    if (last_frame == nullptr) {
        return nullptr;
    }
    Frame* const frame = last_frame;
    WaitPresentDone(*frame);
    last_frame_scheduler.EndRendering();
    const vk::CommandBuffer cmd = last_frame_scheduler.CommandBuffer();
    RecordBarriers(cmd, WholeImageBarrier(frame->image, Layout::eGeneral, Layout::eGeneral,
                                          Stage::eColorAttachmentOutput,
                                          AccessBit::eColorAttachmentRead,
                                          Stage::eColorAttachmentOutput,
                                          AccessBit::eColorAttachmentWrite));
    SetFrameReady(*frame, last_frame_scheduler);
    last_frame_scheduler.Flush();
    return frame;
}

// ---- Present ----

void Presenter::SetExpectedGameSize(int width, int height) {
    // Works from the current frame size, the window extent, the aspect of the last prepared
    // picture and the output setting. The result affects the next GetRenderFrame, not the slot
    // being presented now.
    const OrvexSettings::Values& settings = OrvexSettings::Get();
    const PresenterRules::FrameSize size = PresenterRules::ExpectedFrameSize(
        FrameSize(), width, height, image_aspect.load(std::memory_order_relaxed),
        settings.is_brasmere, settings.output_res.load(std::memory_order_relaxed));
    frame_width.store(size.width, std::memory_order_relaxed);
    frame_height.store(size.height, std::memory_order_relaxed);
}

// Catches a resize before an image is acquired, so the present does not start on a swapchain of
// the old size. Both callers have ruled out a zero width or height first, because Vulkan does not
// allow a swapchain with an empty extent.
void Presenter::FollowWindow() {
    swapchain.UpdateVsync();
    const u32 width = static_cast<u32>(window.GetWidth());
    const u32 height = static_cast<u32>(window.GetHeight());
    if (width != swapchain.GetWidth() || height != swapchain.GetHeight()) {
        swapchain.Recreate(width, height);
    }
}

// A failed acquire gets one rebuild and one more try. If that fails too the caller skips this
// present, and the following one starts over.
bool Presenter::AcquireImage() {
    if (swapchain.AcquireNextImage()) {
        return true;
    }
    swapchain.Recreate(static_cast<u32>(window.GetWidth()), static_cast<u32>(window.GetHeight()));
    return swapchain.AcquireNextImage();
}

// The present-ready semaphore is signalled by this submission, so the presentation engine does not
// show the image before the commands that fill it are done.
void Presenter::SubmitAndPresent(Scheduler& scheduler, SubmitInfo& info) {
    info.AddSignal(swapchain.GetPresentReadySemaphore());
    scheduler.Flush(info);
    // Vulkan requires access to a queue to be serialised between threads, so the mutex shared by
    // the schedulers is held across the present. It is taken after Flush, which submits on its
    // own, and the held lock is passed to Recreate.
    std::unique_lock lock{Scheduler::submit_mutex};
    // A window that has shrunk to nothing is left alone here, as no swapchain could be made for
    // it. A later present rebuilds through FollowWindow or AcquireImage when needed.
    if (!swapchain.Present() && window.GetWidth() != 0 && window.GetHeight() != 0) {
        swapchain.Recreate(static_cast<u32>(window.GetWidth()),
                           static_cast<u32>(window.GetHeight()), lock);
    }
}

// Shows black with the overlay on top, straight into the swapchain image. It takes no frame slot,
// so it works before any frame has been prepared and leaves the free queue as it is.
void Presenter::PresentLoadingFrame() {
    if (window.GetWidth() == 0 || window.GetHeight() == 0) {
        return;
    }
    FollowWindow();
    if (!AcquireImage()) {
        return;
    }
    const u32 index = swapchain.GetImageIndex();
    const vk::Image image = swapchain.GetImage(index);
    const vk::CommandBuffer cmd = present_scheduler.CommandBuffer();
    RecordBarriers(cmd, WholeImageBarrier(image, Layout::eUndefined, Layout::eTransferDstOptimal,
                                          Stage::eAllCommands, AccessBit::eNone, Stage::eAllCommands,
                                          AccessBit::eTransferWrite));
    cmd.clearColorImage(image, Layout::eTransferDstOptimal,
                        vk::ClearColorValue{0.0f, 0.0f, 0.0f, 1.0f},
                        vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0,
                                                  VK_REMAINING_ARRAY_LAYERS});
    RecordBarriers(cmd, WholeImageBarrier(image, Layout::eTransferDstOptimal,
                                          Layout::eColorAttachmentOptimal, Stage::eAllCommands,
                                          AccessBit::eTransferWrite, Stage::eAllCommands,
                                          AccessBit::eColorAttachmentWrite));
    OrvexOverlay::Render(cmd, swapchain.GetImageView(index), swapchain.GetExtent());
    RecordBarriers(cmd, WholeImageBarrier(image, Layout::eColorAttachmentOptimal,
                                          Layout::ePresentSrcKHR, Stage::eAllCommands,
                                          AccessBit::eColorAttachmentWrite, Stage::eAllCommands,
                                          AccessBit::eNone));
    SubmitInfo info{};
    info.AddWait(swapchain.GetImageAcquiredSemaphore());
    SubmitAndPresent(present_scheduler, info);
    // No slot fence tracks this present, so the CPU waits for it here. That keeps loading frames
    // from piling up at the cost of blocking the caller.
    present_scheduler.Finish();
}

void Presenter::SetLoading(bool shown, u32 done, u32 total) {
    OrvexOverlay::SetLoading(shown, done, total);
}

// With reuse set, the slot came from PrepareLastFrame and was already put in the free queue by its
// earlier HandBack. Queueing it again would hand the same slot to two preparations, so each exit
// below returns it only when reuse is false.
void Presenter::Present(Frame* frame, bool reuse) {
    if (window.GetWidth() == 0 || window.GetHeight() == 0) {
        if (!reuse) {
            // A skipped frame must still give its slot back. Otherwise each skip would shrink the
            // pool until GetRenderFrame blocks for good.
            HandBack(frame);
        }
        return;
    }
    FollowWindow();
    if (!AcquireImage()) {
        LOG_WARNING("Render.Vulkan", "Skipping frame!");
        if (!reuse) {
            HandBack(frame);
        }
        return;
    }
    // Reset only once an image has been acquired and a submission is certain to follow. Had the
    // fence been reset before a skipped present, nothing would signal it and the next
    // WaitPresentDone on this slot would hang.
    const vk::Result reset = instance.GetDevice().resetFences(frame->present_done);
    ASSERT_MSG(reset == vk::Result::eSuccess, "Unexpected error resetting present done fence: {}",
               vk::to_string(reset));

    const u32 index = swapchain.GetImageIndex();
    const vk::Image image = swapchain.GetImage(index);
    const vk::Extent2D extent = swapchain.GetExtent();
    const vk::CommandBuffer cmd = present_scheduler.CommandBuffer();
    {
        // The enclosing braces end the label while the command buffer is still being recorded,
        // ahead of the submission below.
        const HostPasses::HostPassLabel label{cmd, "Present"};
        SetExpectedGameSize(static_cast<int>(extent.width), static_cast<int>(extent.height));
        RecordByRegion(cmd, {WholeImageBarrier(image, Layout::eUndefined,
                                               Layout::eTransferDstOptimal, Stage::eAllCommands,
                                               AccessBit::eNone, Stage::eTransfer,
                                               AccessBit::eTransferWrite),
                             WholeImageBarrier(frame->image, Layout::eGeneral,
                                               Layout::eTransferSrcOptimal, Stage::eAllCommands,
                                               AccessBit::eColorAttachmentWrite, Stage::eTransfer,
                                               AccessBit::eTransferRead)});
        RecordFitted(cmd, *frame, image, swapchain.GetImageFormat().format, extent);
        // Placed while the slot is still in its transfer-source layout, between the two barrier
        // groups. The capture is given the slot and not the swapchain image, so the overlay is not
        // in it. Several pending requests are served by one capture.
        if (VideoCore::ConsumeGameOnlyScreenshotRequests() != 0) {
            CaptureScreenshot(instance, present_scheduler, cmd, *frame);
        }
        // Read once and kept, because the barrier and the draw below must agree. If visibility
        // changed between two reads, the overlay could be drawn into an image already in the
        // present layout, or the image could be presented in the attachment layout.
        const bool overlay = OrvexOverlay::Visible();
        // Without the overlay the swapchain image goes straight to the present layout and needs no
        // further barrier. The slot returns to GENERAL in either case, so PrepareLastFrame can
        // show it again.
        RecordByRegion(
            cmd,
            {WholeImageBarrier(image, Layout::eTransferDstOptimal,
                               overlay ? Layout::eColorAttachmentOptimal : Layout::ePresentSrcKHR,
                               Stage::eTransfer, AccessBit::eTransferWrite, Stage::eAllCommands,
                               overlay ? AccessBit::eColorAttachmentRead | AccessBit::eColorAttachmentWrite
                                       : AccessBit::eNone),
             WholeImageBarrier(frame->image, Layout::eTransferSrcOptimal, Layout::eGeneral,
                               Stage::eTransfer, AccessBit::eTransferRead, Stage::eAllCommands,
                               AccessBit::eColorAttachmentWrite)});
        if (overlay) {
            OrvexOverlay::Render(cmd, swapchain.GetImageView(index), extent);
            RecordByRegion(cmd, WholeImageBarrier(image, Layout::eColorAttachmentOptimal,
                                                  Layout::ePresentSrcKHR,
                                                  Stage::eColorAttachmentOutput,
                                                  AccessBit::eColorAttachmentWrite,
                                                  Stage::eBottomOfPipe, AccessBit::eNone));
        }
    }
    SubmitInfo info{};
    // Two waits: the acquired semaphore says that the swapchain image may be written, and the
    // ready semaphore with its tick says that the slot's picture is finished. The second lets
    // Present record and submit while the preparation is still running on the GPU.
    info.AddWait(swapchain.GetImageAcquiredSemaphore());
    info.AddWait(frame->ready_semaphore, frame->ready_tick);
    // Signalled when this submission completes. It is what WaitPresentDone waits for before the
    // slot is rendered into again.
    info.fence = frame->present_done;
    SubmitAndPresent(present_scheduler, info);
    if (!reuse) {
        HandBack(frame);
    }
}

} // namespace Vulkan

namespace VideoCore {

// Returns the presenter through its interface, so the caller owns it without depending on the
// Vulkan class.
std::unique_ptr<PresenterInterface> CreatePresenter(Frontend::WindowSDL& window,
                                                    AmdGpu::Liverpool* liverpool) {
    return std::make_unique<Vulkan::Presenter>(window, liverpool);
}

} // namespace VideoCore
