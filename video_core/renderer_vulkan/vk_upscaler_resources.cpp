// The temporal upscaler's GPU resources and its calls into the outside providers: the images every
// provider run needs, the small cache of views of texture-cache images, the FSR 3.1 context with
// its dispatch record, the FSR 4 frame with the notice it publishes, and the DLSS frame.
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "runtime/core_services.h"
#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_upscaler_images.h"

namespace Vulkan {

namespace {

// Bit 26 of the runtime switch word. While it is set, NegatedJitter() flips the sign of both
// jitter components given to a provider.
constexpr u64 negate_jitter_bit = 1ull << 26;
// Creation flags for an HDR context. EnsureResources passes them when `hdr` is set, and
// DispatchFsr3 repeats them for the native path when it validates, so the two places have to
// agree.
constexpr u32 fsr3_native_flags = FFX_VK_PORTABLE_CREATE_HDR | FFX_VK_PORTABLE_CREATE_AUTO_EXPOSURE;
constexpr f32 default_far = 3000.0f;

// The usage sets below serve twice: MakeImage creates the images with them, and most are also
// quoted to the FSR 3 layer in PortableImage records. Dropping a bit changes both what the image
// can do and what validation is told.
constexpr vk::ImageUsageFlags motion_usage =
    vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage;
constexpr vk::ImageUsageFlags output_usage = vk::ImageUsageFlagBits::eTransferSrc |
                                             vk::ImageUsageFlagBits::eSampled |
                                             vk::ImageUsageFlagBits::eStorage;
constexpr vk::ImageUsageFlags snapshot_usage = vk::ImageUsageFlagBits::eTransferSrc |
                                               vk::ImageUsageFlagBits::eTransferDst |
                                               vk::ImageUsageFlagBits::eStorage;
constexpr vk::ImageUsageFlags reactive_usage = motion_usage;
// The frame dumps copy the motion image out; the FSR 3.1 record names only what the provider uses.
constexpr vk::ImageUsageFlags motion_image_usage =
    motion_usage | vk::ImageUsageFlagBits::eTransferSrc;
constexpr vk::ImageUsageFlags history_usage = output_usage;
// Describes the UI colour image to the FSR 3 layer when the scaled path upscales straight into it.
// EnsureUiResources creates the image itself, with these bits and the two transfer ones.
constexpr vk::ImageUsageFlags ui_color_usage = vk::ImageUsageFlagBits::eSampled |
                                               vk::ImageUsageFlagBits::eStorage |
                                               vk::ImageUsageFlagBits::eColorAttachment;

bool NegatedJitter() {
    return (runtime_disabled_optimizations.load(std::memory_order_relaxed) & negate_jitter_bit) != 0;
}

// Caps the setting at 1.0 from above only: 1.4 becomes 1.0, while 0.3 passes unchanged.
f32 Sharpness() {
    return std::min(OrvexSettings::Get().sharpness.load(std::memory_order_relaxed), 1.0f);
}

bool Sharpen() {
    return OrvexSettings::Get().sharpen.load(std::memory_order_relaxed);
}

const char* ColourRange(bool hdr) {
    return hdr ? "HDR scene color" : "tonemapped frame";
}

// Walks the mask from bit 0 to bit 63 and asks the provider for one name per set bit. A mask of 5,
// for example, prints the names of issues 1 and 4 on one line; a bit without a name prints as
// "unknown".
void PrintIssues(const char* what, u64 mask) {
    std::printf("Upscaler: %s invalid:", what);
    for (u32 bit = 0; bit < 64; ++bit) {
        if ((mask >> bit) & 1) {
            const char* name = CurrentUpscalerProviders().IssueName(1ull << bit);
            std::printf(" %s", name != nullptr ? name : "unknown");
        }
    }
    std::printf("\n");
}

// Describes an image with a single mip and a single layer. The struct starts zeroed, so fields not
// assigned here stay 0. `width` and `height` are the extent of the image, which may exceed the
// rendered area; that area travels separately in `renderSize`.
FfxVkPortableImage PortableImage(vk::Image image, vk::Format format, u32 width, u32 height,
                                 vk::ImageUsageFlags usage, vk::ImageAspectFlags aspect,
                                 FfxVkPortableImageState state) {
    FfxVkPortableImage record{};
    record.structSize = sizeof(FfxVkPortableImage);
    record.image = image;
    record.format = static_cast<VkFormat>(format);
    record.width = width;
    record.height = height;
    record.mipLevels = 1;
    record.arrayLayers = 1;
    record.usage = static_cast<VkImageUsageFlags>(usage);
    record.aspectMask = static_cast<VkImageAspectFlags>(aspect);
    record.state = state;
    return record;
}

// Stands for an optional input that is not supplied: the image handle stays null, but the
// structure size is still filled in.
FfxVkPortableImage EmptyImage() {
    FfxVkPortableImage record{};
    record.structSize = sizeof(FfxVkPortableImage);
    return record;
}

// Used both to create the context and, later, to validate each dispatch against it. Both calls
// need the same flags and sizes, or the dispatch is checked against a context that does not exist.
FfxVkPortableUpscaleCreateInfo UpscaleCreateInfo(u32 flags, std::array<u32, 2> render,
                                                 std::array<u32, 2> output) {
    FfxVkPortableUpscaleCreateInfo create_info{};
    create_info.structSize = sizeof(FfxVkPortableUpscaleCreateInfo);
    create_info.flags = flags;
    create_info.maxRenderSize = {render[0], render[1]};
    create_info.displaySize = {output[0], output[1]};
    return create_info;
}

// The menu reads the published notice on its own thread, possibly long after the GPU thread has
// moved on to newer texts: each distinct text is kept once for the whole process, so every pointer
// ever published stays readable.
const char* InternNotice(const char* text) {
    // The set is node based, so later insertions do not move a stored string and its c_str() stays
    // put. A text that is already there yields the pointer handed out before.
    static std::mutex mutex;
    static std::set<std::string, std::less<>> texts;
    std::scoped_lock lock{mutex};
    return texts.emplace(text).first->c_str();
}

// Null clears the notice. The provider's text lasts only until its next Record, so an interned
// copy is published instead of the pointer itself. Comparing the contents first lets a problem
// that repeats each frame skip the lock and the set lookup.
void PublishNotice(const char* problem) {
    std::atomic<const char*>& notice = OrvexSettings::Get().upscaler_notice;
    if (problem == nullptr) {
        notice = nullptr;
        return;
    }
    const char* shown = notice.load();
    if (shown != nullptr && std::strcmp(shown, problem) == 0) {
        return;
    }
    notice = InternNotice(problem);
}

} // namespace

// ---- Resources ----

TemporalUpscaler::OwnedImage TemporalUpscaler::MakeImage(u32 width, u32 height, vk::Format format,
                                                         vk::ImageUsageFlags usage) const {
    // The view is made from the finished image and covers mip 0 and layer 0 of the colour aspect,
    // so this helper does not suit depth formats. MakeDepthImage handles those.
    OwnedImage owned{VideoCore::UniqueImage{instance.GetDevice(), instance.GetAllocator(), scheduler},
                     {}};
    owned.image.Create(UpscalerImages::Info(format, width, height, usage));
    owned.view = Check<"create upscaler image view">(
        instance.GetDevice().createImageViewUnique(vk::ImageViewCreateInfo{
            {}, owned.image.image, vk::ImageViewType::e2D, format, {},
            {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}}));
    return owned;
}

// Resetting a view destroys it at once, so the GPU must be done with these images before the call;
// EnsureResources waits with Finish() first. Each view goes before the image it was made on. The
// history images are included, so leaving TAA frees them.
void TemporalUpscaler::ReleaseResources() {
    for (OwnedImage* owned : {&motion_image, &output_image, &snapshot_image, &reactive_image,
                              &history_images[0], &history_images[1]}) {
        owned->view.reset();
        owned->image.Destroy();
    }
}

// Returns true when a set matching the sizes, colour range and provider kind is ready, reusing the
// present one if nothing changed. FSR 4 and DLSS count as one kind because they need the same
// images and no FSR 3 context. On a true return after a rebuild, `reset_history` is set.
bool TemporalUpscaler::EnsureResources(u32 render_width, u32 render_height, u32 output_width,
                                       u32 output_height, bool hdr) {
    CreatePipelines();
    const bool fsr4_or_dlss = UseFsr4() || UseDlss();
    // Setting value 4 selects TAA; value 1, which the fallbacks further down store, selects FSR
    // 3.1.
    const bool taa = OrvexSettings::Get().upscaler.load(std::memory_order_relaxed) == 4;
    const std::array<u32, 2> render{render_width, render_height};
    const std::array<u32, 2> output{output_width, output_height};
    // TAA here resolves at one size only: 1280x720 into 1920x1080 is refused, 1920x1080 into
    // 1920x1080 goes on. The test comes before the teardown, so a refusal leaves the present
    // resources alone.
    if (taa && render != output) {
        std::puts("TAA: remove ORVEX_RENDER_RES to use native-resolution TAA");
        return false;
    }
    if (resources_valid && resource_render_size == render && resource_output_size == output &&
        resource_hdr == hdr && resources_fsr4_or_dlss == fsr4_or_dlss && resources_taa == taa) {
        return true;
    }

    // Work already recorded or submitted may still use the context and the images, so the GPU has
    // to be idle before either is destroyed.
    scheduler.Finish();
    // Stays false until the whole set exists. An early return below therefore leaves the set
    // marked unusable, and the next call builds again even though the sizes stored here already
    // match.
    resources_valid = false;
    UpscalerProviders& providers = CurrentUpscalerProviders();
    if (fsr3_context != nullptr) {
        providers.DestroyContext(fsr3_context);
        fsr3_context = nullptr;
    }
    resource_render_size = render;
    resource_output_size = output;
    resource_hdr = hdr;

    // Only FSR 3.1 needs a context. For the others `fsr3_context` stays null, so DispatchFsr3 must
    // not be reached with them.
    if (!taa && !fsr4_or_dlss) {
        FfxVkPortableDeviceInfo device_info{};
        device_info.structSize = sizeof(FfxVkPortableDeviceInfo);
        device_info.instance = instance.GetInstance();
        device_info.physicalDevice = instance.GetPhysicalDevice();
        device_info.device = instance.GetDevice();
        device_info.getDeviceProcAddr = VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceProcAddr;
        device_info.allocator = nullptr;
        device_info.queue = instance.GetGraphicsQueue();
        device_info.queueFamilyIndex = instance.GetQueueFamilyIndex();
        // These two features are reported as the device has them, while synchronization2 is stated
        // outright; the barriers recorded in this renderer rely on it as well.
        device_info.shaderFloat16Int8 = instance.GetVk12Features().shaderFloat16 ? 1 : 0;
        device_info.subgroupSizeControl = instance.GetVk13Features().subgroupSizeControl ? 1 : 0;
        device_info.synchronization2 = 1;
        device_info.requiredValue = 1;
        const FfxVkPortableUpscaleCreateInfo create_info =
            UpscaleCreateInfo(hdr ? fsr3_native_flags : 0, render, output);
        if (const u64 issues = providers.ValidateCreateInfo(create_info); issues != 0) {
            PrintIssues("create info", issues);
            return false;
        }
        FfxVkPortableUpscaleContext* context = nullptr;
        if (providers.CreateContext(device_info, create_info, &context) != FFX_VK_PORTABLE_OK) {
            std::puts("Upscaler: FSR 3 context creation failed");
            return false;
        }
        // Stored only after creation succeeded, so a failed attempt leaves the member null and the
        // next teardown has nothing to destroy.
        fsr3_context = context;
    }

    // The old images go only once the context exists. The new ones follow two sizes: motion,
    // snapshot and reactive mask at render size, the result at output size.
    ReleaseResources();
    motion_image =
        MakeImage(render_width, render_height, vk::Format::eR16G16Sfloat, motion_image_usage);
    output_image =
        MakeImage(output_width, output_height, vk::Format::eR16G16B16A16Sfloat, output_usage);
    snapshot_image =
        MakeImage(render_width, render_height, vk::Format::eR16G16B16A16Sfloat, snapshot_usage);
    reactive_image = MakeImage(render_width, render_height, vk::Format::eR8Unorm, reactive_usage);
    // Two output-size images of 16 bytes per pixel: at 1920x1080 each takes 33,177,600 bytes,
    // about 66 MB for the pair, which is why the other providers go without them.
    if (taa) {
        for (OwnedImage& history : history_images) {
            history = MakeImage(output_width, output_height, vk::Format::eR32G32B32A32Sfloat,
                                history_usage);
        }
    }
    history_index = 0;

    // The new images hold undefined contents, so there is no snapshot to use and the next provider
    // run has to start its history afresh.
    snapshot_taken = false;
    reset_history = true;
    resources_valid = true;
    resources_fsr4_or_dlss = fsr4_or_dlss;
    resources_taa = taa;

    if (taa) {
        std::printf("TAA: context %ux%u -> %ux%u (%s), no FSR model\n", render_width,
                    render_height, output_width, output_height, ColourRange(hdr));
    } else if (fsr4_or_dlss) {
        std::printf("Upscaler: FSR 4 inputs %ux%u -> %ux%u\n", render_width, render_height,
                    output_width, output_height);
    } else {
        // The usage is for the log line only and its result is not checked; the struct starts at
        // zero. Megabytes are decimal here: 250,000,000 bytes print as 250.0 MB.
        FfxVkPortableMemoryUsage usage{};
        usage.structSize = sizeof(FfxVkPortableMemoryUsage);
        providers.MemoryUsage(fsr3_context, usage);
        std::printf("Upscaler: FSR 3 context %ux%u -> %ux%u (%s), %.1f MB\n", render_width,
                    render_height, output_width, output_height, ColourRange(hdr),
                    static_cast<double>(usage.totalUsageInBytes) / 1'000'000.0);
    }
    return true;
}

// The cache owns the returned view, so callers must not destroy it. It stays valid until its entry
// is evicted, and even then until the work recorded so far has finished.
vk::ImageView TemporalUpscaler::CachedView(const VideoCore::Image& image, vk::Format format,
                                           vk::ImageAspectFlags aspect) {
    const u64 handle = reinterpret_cast<u64>(static_cast<VkImage>(image.GetImage()));
    const u32 format_key = static_cast<u32>(format);
    const u32 aspect_key = static_cast<u32>(aspect);
    for (CachedViewEntry& entry : view_cache) {
        // The handle alone does not identify an image, since Vulkan may give a new image the
        // handle of a destroyed one. Comparing `uid` as well keeps a view of the old image from
        // being returned for the new one.
        if (entry.view && entry.image == handle && entry.uid == image.uid &&
            entry.format == format_key && entry.aspect == aspect_key) {
            entry.stamp = ++view_stamp;
            return entry.view;
        }
    }
    // The smallest stamp marks the entry unused for longest, because both a hit and a new entry
    // take the next higher stamp. With stamps 7, 9 and 8, the entry stamped 7 is replaced.
    CachedViewEntry& victim = *std::min_element(
        view_cache.begin(), view_cache.end(),
        [](const CachedViewEntry& a, const CachedViewEntry& b) { return a.stamp < b.stamp; });
    const vk::Device device = instance.GetDevice();
    if (victim.view) {
        // Work recorded so far may still read the view.
        scheduler.DeferRelease([device, view = victim.view] { device.destroyImageView(view); });
    }
    const vk::ImageView view = Check<"create upscaler input view">(
        device.createImageView(vk::ImageViewCreateInfo{
            {}, image.GetImage(), vk::ImageViewType::e2D, format, {}, {aspect, 0, 1, 0, 1}}));
    victim = CachedViewEntry{handle, image.uid, format_key, aspect_key, view, ++view_stamp};
    return view;
}

// Milliseconds since the previous call, which also restarts the measurement, so it belongs once in
// a provider run. A gap of 8,333,333 ns gives about 8.33 ms; a 250 ms stall or a zero gap gives
// 16.6, roughly one frame at 60 Hz, so a pause does not reach the provider as one huge step.
f32 TemporalUpscaler::FrameTime() {
    const auto now = std::chrono::steady_clock::now();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_run_time).count();
    last_run_time = now;
    const f32 ms = static_cast<f32>(elapsed) / 1'000'000.0f;
    return ms > 200.0f || !(ms > 0.0f) ? 16.6f : ms;
}

// ---- Provider calls ----

bool TemporalUpscaler::DispatchFsr3(Fsr3Path path, vk::CommandBuffer cmdbuf,
                                    const Fsr3Image& color, const Fsr3Image& depth,
                                    vk::Image ui_color, f32 frame_time_ms) {
    // Two callers share this record. The scaled path reads images whose extent may be larger than
    // the rendered area and writes into the UI colour image; the native path reads render-size
    // images and writes into `output_image`.
    const bool scaled = path == Fsr3Path::Scaled;
    const std::array<u32, 2> render = resource_render_size;
    const std::array<u32, 2> output = resource_output_size;
    const std::array<u32, 2> input = scaled ? std::array<u32, 2>{color.width, color.height} : render;
    constexpr auto generic_read = FFX_VK_PORTABLE_STATE_GENERIC_READ;
    constexpr auto storage = FFX_VK_PORTABLE_STATE_STORAGE;
    constexpr auto colour_aspect = vk::ImageAspectFlagBits::eColor;

    FfxVkPortableUpscaleDispatchInfo info{};
    info.structSize = sizeof(FfxVkPortableUpscaleDispatchInfo);
    info.commandBuffer = cmdbuf;
    info.color = PortableImage(color.image, color.format, input[0], input[1], color.usage,
                               colour_aspect, generic_read);
    info.depth = PortableImage(depth.image, depth.format, input[0], input[1], depth.usage,
                               vk::ImageAspectFlagBits::eDepth, generic_read);
    info.motionVectors = PortableImage(motion_image.image.image, vk::Format::eR16G16Sfloat,
                                       render[0], render[1], motion_usage, colour_aspect,
                                       generic_read);
    info.exposure = EmptyImage();
    // The native path uses the mask whenever one was built; the scaled path also asks that the
    // option is on. Otherwise an empty record says that there is none.
    info.reactiveMask = reactive_built && (!scaled || ReactiveOn())
                            ? PortableImage(reactive_image.image.image, vk::Format::eR8Unorm,
                                            render[0], render[1], reactive_usage, colour_aspect,
                                            generic_read)
                            : EmptyImage();
    info.transparencyAndCompositionMask = EmptyImage();
    // The scaled result goes straight into the UI image, which saves the blit the other providers
    // need. The format can be fixed because OnColorTarget accepts only this one for `hud_target`,
    // whose format the UI image takes.
    info.output = scaled ? PortableImage(ui_color, vk::Format::eR8G8B8A8Unorm, output[0], output[1],
                                         ui_color_usage, colour_aspect, storage)
                         : PortableImage(output_image.image.image, vk::Format::eR16G16B16A16Sfloat,
                                         output[0], output[1], output_usage, colour_aspect, storage);
    const f32 sign = NegatedJitter() ? -1.0f : 1.0f;
    info.jitterOffsetX = jitter_offset[0] * sign;
    info.jitterOffsetY = jitter_offset[1] * sign;
    info.motionVectorScaleX = 1.0f;
    info.motionVectorScaleY = 1.0f;
    info.renderSize = {render[0], render[1]};
    info.upscaleSize = {output[0], output[1]};
    info.frameTimeDelta = frame_time_ms;
    info.preExposure = 1.0f;
    info.cameraNear = camera_motion.Near();
    // The camera's own far plane is used only for the scaled path in title mode; the other cases
    // get the fixed 3000.
    info.cameraFar = scaled && OrvexSettings::Get().is_brasmere ? camera_motion.Far() : default_far;
    info.cameraFovAngleVertical = camera_motion.VerticalFov();
    info.viewSpaceToMetersFactor = 1.0f;
    info.sharpness = Sharpness();
    info.enableSharpening = Sharpen() ? 1 : 0;
    info.reset = reset_history ? 1 : 0;
    // Advances before validation, so a rejected frame uses up a number too.
    info.frameCounter = dispatch_counter++;

    UpscalerProviders& providers = CurrentUpscalerProviders();
    // Has to repeat the flags the context was made with. RunScaled calls EnsureResources with
    // `hdr` false, which gives 0, hence 0 for the scaled path here.
    const FfxVkPortableUpscaleCreateInfo create_info =
        UpscaleCreateInfo(scaled ? 0 : fsr3_native_flags, render, output);
    if (const u64 issues = providers.ValidateDispatchInfo(create_info, info); issues != 0) {
        // The native path meets the same invalid frame every frame; its list is told once.
        static bool native_told = false;
        if (scaled) {
            PrintIssues("scaled dispatch", issues);
        } else if (!native_told) {
            native_told = true;
            PrintIssues("dispatch", issues);
        }
        // Both failures only set `failed` and leave the upscaler setting as it is; there is no
        // further provider to fall back to, unlike in RecordFsr4 and RecordDlss.
        failed = true;
        return false;
    }
    if (providers.RecordDispatch(fsr3_context, info) != FFX_VK_PORTABLE_OK) {
        std::puts(scaled ? "Upscaler: FSR 3 scaled dispatch failed" : "Upscaler: FSR 3 dispatch failed");
        failed = true;
        return false;
    }
    return true;
}

// Returns whether the upscale was recorded into `output_image`. A false return comes in two
// strengths: an ordinary one keeps the provider for the next frame, a fatal one switches the
// setting to FSR 3.1.
bool TemporalUpscaler::RecordFsr4(vk::CommandBuffer cmdbuf, const Fsr4Upscaler::Image& color,
                                  const Fsr4Upscaler::Image& depth, u32 render_width,
                                  u32 render_height, u32 output_width, u32 output_height,
                                  f32 frame_time_ms) {
    OrvexSettings::Values& settings = OrvexSettings::Get();
    Fsr4Upscaler::Frame frame{};
    frame.command_buffer = cmdbuf;
    frame.color = color;
    frame.depth = depth;
    frame.motion = {motion_image.image.image, *motion_image.view, render_width, render_height};
    frame.output = {output_image.image.image, *output_image.view, output_width, output_height};
    frame.render_width = render_width;
    frame.render_height = render_height;
    if (settings.is_brasmere) {
        // The preset follows the exact ratio on both axes: 1920x1080 to 1920x1080 gives 0,
        // 1920x1080 to 3840x2160 gives 3, and 1280x720 to 1920x1080, being 1.5, gives the dynamic
        // preset.
        const bool same = render_width == output_width && render_height == output_height;
        const bool doubled = output_width == 2 * render_width && output_height == 2 * render_height;
        frame.preset = same ? 0 : doubled ? 3 : Fsr4Upscaler::DynamicPreset;
    } else {
        frame.preset = last_preset;
    }
    const bool inverted = settings.fsr4_invert_jitter.load(std::memory_order_relaxed);
    // The two switches cancel out: either one alone negates the jitter, both together leave it as
    // it was.
    const f32 sign = inverted != NegatedJitter() ? -1.0f : 1.0f;
    frame.jitter_x = jitter_offset[0] * sign;
    frame.jitter_y = jitter_offset[1] * sign;
    frame.frame_time_ms = frame_time_ms;
    frame.camera_near = camera_motion.Near();
    frame.camera_far = settings.is_brasmere ? camera_motion.Far() : default_far;
    frame.fov_y = camera_motion.VerticalFov();
    frame.sharpness = Sharpness();
    frame.sharpen = Sharpen();
    frame.reset = reset_history;
    frame.auto_exposure = settings.fsr4_auto_exposure.load(std::memory_order_relaxed);

    const bool recorded = fsr4 != nullptr && fsr4->Record(frame);
    // Published after each attempt, so a frame without a problem also clears an older notice, as
    // does a missing provider.
    PublishNotice(fsr4 != nullptr ? fsr4->Problem() : nullptr);
    if (!recorded && fsr4 != nullptr && fsr4->Fatal()) {
        std::puts("Upscaler: falling back to FSR 3.1");
        // This frame still returns false. FSR 3.1 takes over on a later run, where EnsureResources
        // sees the changed provider kind and creates its context.
        settings.upscaler = 1;
        fsr4_failed = true;
        reset_history = true;
    }
    return recorded;
}

// Returns whether the upscale was recorded. Unlike with FSR 4, a single failure of any sort, a
// missing provider included, ends DLSS and selects FSR 3.1.
bool TemporalUpscaler::RecordDlss(vk::CommandBuffer cmdbuf, const Dlss::Resource& color,
                                  const Dlss::Resource& depth, u32 render_width,
                                  u32 render_height, u32 output_width, u32 output_height,
                                  f32 frame_time_ms, bool hdr) {
    UpscalerProviders::DlssProvider* dlss = CurrentUpscalerProviders().Dlss();
    // Gathers the different ways to fail into one result, so the fallback below is written once.
    const auto evaluate = [&] {
        if (dlss == nullptr) {
            return false;
        }
        // The quality level comes from the width ratio alone: 3840 over 1920 asks for the level of
        // scale 2.0.
        const Dlss::FeatureDesc desc{
            render_width, render_height, output_width, output_height,
            Dlss::QualityForScale(static_cast<f32>(output_width) / static_cast<f32>(render_width)),
            hdr};
        if (!dlss->HasFeature(desc)) {
            // Submitted work may still use the old feature, so it is waited for before the
            // release. The new feature is then created through the command buffer of this frame.
            scheduler.WaitSubmitted();
            dlss->ReleaseFeature();
            if (!dlss->CreateFeature(cmdbuf, desc)) {
                return false;
            }
            // A new feature has no past frames. The flag is set before the frame record is filled,
            // so this same evaluation already carries the reset.
            reset_history = true;
        }
        Dlss::Frame frame{};
        frame.color = color;
        frame.depth = depth;
        frame.motion_vectors = {motion_image.image.image, *motion_image.view,
                                VK_FORMAT_R16G16_SFLOAT, VK_IMAGE_ASPECT_COLOR_BIT, render_width,
                                render_height};
        frame.output = {output_image.image.image, *output_image.view,
                        VK_FORMAT_R16G16B16A16_SFLOAT, VK_IMAGE_ASPECT_COLOR_BIT, output_width,
                        output_height};
        const f32 sign = NegatedJitter() ? -1.0f : 1.0f;
        frame.jitter_x = jitter_offset[0] * sign;
        frame.jitter_y = jitter_offset[1] * sign;
        frame.reset = reset_history;
        frame.frame_time = frame_time_ms;
        // No separate on/off switch is filled in for sharpening here, so off is expressed as
        // strength 0.
        frame.sharpness = Sharpen() ? Sharpness() : 0.0f;
        return dlss->Evaluate(cmdbuf, frame);
    };
    if (evaluate()) {
        return true;
    }
    std::puts("Upscaler: DLSS failed; falling back to FSR 3.1");
    OrvexSettings::Get().upscaler = 1;
    dlss_failed = true;
    reset_history = true;
    return false;
}

} // namespace Vulkan
