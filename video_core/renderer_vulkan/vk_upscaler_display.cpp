// Display redirection: once a frame has switched to the output-size UI images, the passes that
// follow on the HUD target, its depth and the game's display buffers land in output-size images,
// and the presenter shows the host display image instead of the guest buffer.
#include <cstdio>

#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_dump_file.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/vk_upscaler_dumps.h"
#include "video_core/renderer_vulkan/vk_upscaler_images.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Vulkan {

namespace {

// Value-initialised swizzles are all eIdentity, which Vulkan requires of a view used as a color
// attachment, so both color redirects pass this mapping.
constexpr vk::ComponentMapping identity{};

bool IsBgra(vk::Format format) {
    return format == vk::Format::eB8G8R8A8Srgb || format == vk::Format::eB8G8R8A8Unorm;
}

} // namespace

// Looks for a view with the same format and mapping and makes one only when none matches. The
// image is not part of the comparison, so a list must belong to one image and be emptied when that
// image is replaced, as EnsureDisplayImage does. The list owns the views: a returned handle lasts
// only as long as its entry.
vk::ImageView TemporalUpscaler::Mirror(vk::Image image, std::vector<MirrorView>& list,
                                       vk::Format format, const vk::ComponentMapping& mapping) {
    for (const MirrorView& mirror : list) {
        if (mirror.format == format && mirror.mapping == mapping) {
            return *mirror.view;
        }
    }
    // The images carry storage usage that the view's format may not support; the view is only
    // ever sampled or rendered to.
    const vk::ImageViewUsageCreateInfo usage{vk::ImageUsageFlagBits::eSampled |
                                             vk::ImageUsageFlagBits::eColorAttachment};
    const vk::ImageViewCreateInfo view_info{
        {}, image, vk::ImageViewType::e2D, format, mapping,
        {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}, &usage};
    list.push_back(MirrorView{format, mapping,
                              Check<"create upscaler mirror view">(
                                  instance.GetDevice().createImageViewUnique(view_info))});
    return *list.back().view;
}

// Tries the UI image first, then the host display image for the guest address. On false the target
// is left untouched and the pass stays on the guest image. Apart from the UI target, binding
// anything that is not a display buffer clears previous_ui, so a display pass after it is no
// longer redirected.
bool TemporalUpscaler::RedirectColor(Common::SlotId color_id,
                                     const VideoCore::ImageViewInfo& view_info, Target& target) {
    if (ui_active && color_id == ui_color_slot) {
        target.view = Mirror(ui_color_image.image, ui_mirrors, view_info.format, identity);
        target.layout = vk::ImageLayout::eGeneral;
        target.width = ui_size[0];
        target.height = ui_size[1];
        target.ui = true;
        return true;
    }
    VideoCore::Image& guest = texture_cache.GetImage(color_id);
    texture_cache.TouchImage(guest);
    const u64 address = guest.info.guest_address;
    if (!is_display_buffer(address)) {
        // The first pass on something else after the display pass ends the frame's display.
        previous_ui = false;
        in_display = false;
        return false;
    }
    // Without a UI pass leading up to it, this display pass draws into the guest buffer. An older
    // host image must then stop standing in for it, so DisplayOverride has to find the entry
    // invalid. The lookup creates an invalid entry if the address is new.
    if (!previous_ui) {
        std::scoped_lock lock{display_mutex};
        display_images[address].valid = false;
        return false;
    }
    // Comes before the barrier is recorded, because it may finish the scheduler and put a new
    // image in the entry; the barrier has to name the image that is drawn to.
    DisplayImage& display = EnsureDisplayImage(address, guest);
    // A layout transition like this one cannot be recorded inside a rendering pass, so any open
    // pass is closed first.
    scheduler.EndRendering();
    // The previous contents are discarded: the pass draws the whole display.
    const vk::ImageMemoryBarrier2 barrier = Motion::ImageBarrier(
        display.image.image, vk::ImageAspectFlagBits::eColor, vk::ImageLayout::eUndefined,
        vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits2::eColorAttachmentOutput,
        vk::AccessFlagBits2::eColorAttachmentWrite);
    // The barrier is captured by value since the command may run after this function has returned.
    scheduler.Record([barrier](vk::CommandBuffer cmdbuf) { Motion::RecordImageBarrier(cmdbuf, barrier); });
    {
        // Set only once the image has its transition recorded, and under the mutex because
        // DisplayOverride reads the flag from the presenting side.
        std::scoped_lock lock{display_mutex};
        display.valid = true;
    }
    target.view = Mirror(display.image.image, display.mirrors, view_info.format, identity);
    target.layout = vk::ImageLayout::eGeneral;
    target.width = ui_size[0];
    target.height = ui_size[1];
    target.ui = false;
    return true;
}

// Returns the entry for the address, remaking its image when the format or the output size
// differs. With an entry of 2560x1440 and ui_size now 3840x2160, it is marked invalid under the
// lock, the GPU is waited for, and the new image is swapped in under the lock again. A remade
// entry comes back still invalid; RedirectColor validates it.
TemporalUpscaler::DisplayImage& TemporalUpscaler::EnsureDisplayImage(u64 address,
                                                                      const VideoCore::Image& guest) {
    const vk::Format format = guest.info.pixel_format;
    DisplayImage* display;
    {
        std::scoped_lock lock{display_mutex};
        // Map nodes stay where they are, so the entry can be used after the lock.
        display = &display_images[address];
        // A new map entry has no image yet, so the first test sends it on to creation.
        if (display->image.image && display->format == format && display->width == ui_size[0] &&
            display->height == ui_size[1]) {
            return *display;
        }
        // The presenter shows the guest buffer until the new image is published.
        display->valid = false;
    }
    // The wait for the GPU happens outside the mutex: a presenter asking meanwhile, perhaps while
    // it holds the submission lock this wait needs, gets its answer at once.
    scheduler.Finish();
    std::printf("Display: host buffer %ux%u (live)\n", ui_size[0], ui_size[1]);
    // Built in a local outside the mutex, so creating it does not hold up DisplayOverride.
    VideoCore::UniqueImage image{instance.GetDevice(), instance.GetAllocator(), scheduler};
    // The mutable format flag lets Mirror make views in whichever compatible format a pass asks
    // for, and transfer source usage lets RecordPresentDump copy from the image.
    image.Create(UpscalerImages::Info(format, ui_size[0], ui_size[1],
                                      vk::ImageUsageFlagBits::eTransferSrc |
                                          vk::ImageUsageFlagBits::eSampled |
                                          vk::ImageUsageFlagBits::eColorAttachment,
                                      vk::ImageCreateFlagBits::eMutableFormat));
    // Declared outside the locked block so that the old views are destroyed on return, after the
    // mutex has been released and long after the GPU wait.
    std::vector<MirrorView> old_mirrors;
    {
        std::scoped_lock lock{display_mutex};
        old_mirrors = std::move(display->mirrors);
        // Views of the replaced image must not stay in the list, or Mirror would hand them out for
        // the new one.
        display->mirrors.clear();
        display->image = std::move(image);
        display->format = format;
        display->width = ui_size[0];
        display->height = ui_size[1];
    }
    return *display;
}

// Makes the presenter fall back to the guest buffer for this target. It uses find so that no entry
// is created, and it keeps the image, which a later redirect can use again.
void TemporalUpscaler::CancelDisplay(Common::SlotId color_id) {
    const u64 address = texture_cache.GetImage(color_id).info.guest_address;
    std::scoped_lock lock{display_mutex};
    if (const auto it = display_images.find(address); it != display_images.end()) {
        it->second.valid = false;
    }
}

bool TemporalUpscaler::RedirectDepth(Common::SlotId depth_id, Target& target, bool display_pass) {
    // The display depth is tried alone here: if its format is refused, the result is false and the
    // UI depth below is not considered.
    if (OrvexSettings::Get().is_brasmere && display_pass && previous_ui) {
        return RedirectDisplayDepth(depth_id, target);
    }
    // A HUD without depth has no guest depth the UI depth stands for.
    if (ui_active && depth_id && depth_id == ui_depth_slot) {
        target.view = *ui_depth_view;
        target.layout = vk::ImageLayout::eGeneral;
        target.width = ui_size[0];
        target.height = ui_size[1];
        target.ui = true;
        return true;
    }
    return false;
}

// Pairs the redirected display color with a depth image of the same output size. Formats other
// than the two accepted ones return false before anything is created or waited for.
bool TemporalUpscaler::RedirectDisplayDepth(Common::SlotId depth_id, Target& target) {
    VideoCore::Image& guest = texture_cache.GetImage(depth_id);
    texture_cache.TouchImage(guest);
    const vk::Format format = guest.info.pixel_format;
    if (format != vk::Format::eD32Sfloat && format != vk::Format::eD32SfloatS8Uint) {
        return false;
    }
    // One image serves all display passes, so a change of size or format replaces it. Finish comes
    // first because submitted work may still use the old one.
    if (!display_depth.image || display_depth_size != ui_size || display_depth_format != format) {
        scheduler.Finish();
        MakeDepthImage(format, display_depth, display_depth_view);
        display_depth_size = ui_size;
        display_depth_format = format;
        std::printf("Brasmere: display depth redirected %ux%u\n", ui_size[0], ui_size[1]);
    }
    // Runs on every redirect, including those that keep the existing image.
    PrepareDepth(depth_id, display_depth.image, format, ui_size[0], ui_size[1]);
    target.view = *display_depth_view;
    target.layout = vk::ImageLayout::eGeneral;
    target.width = ui_size[0];
    target.height = ui_size[1];
    target.ui = false;
    return true;
}

bool TemporalUpscaler::RedirectSampled(Common::SlotId image_id,
                                       const VideoCore::ImageViewInfo& view_info,
                                       vk::ImageView& view, vk::ImageLayout& layout) {
    if (image_id != ui_color_slot || !previous_ui) {
        return false;
    }
    // The first sampling after the UI was drawn records one barrier; later samplings skip it while
    // ui_sampled stays set.
    if (!ui_sampled) {
        ui_sampled = true;
        scheduler.EndRendering();
        vk::ImageMemoryBarrier2 barrier = Motion::ImageBarrier(
            ui_color_image.image, vk::ImageAspectFlagBits::eColor, vk::ImageLayout::eGeneral,
            vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits2::eAllCommands,
            vk::AccessFlagBits2::eShaderRead);
        // The layout is general on both sides, so the barrier only makes finished color writes
        // visible to shader reads; the source is set here to exactly those writes.
        barrier.srcStageMask = vk::PipelineStageFlagBits2::eColorAttachmentOutput;
        barrier.srcAccessMask = vk::AccessFlagBits2::eColorAttachmentWrite;
        scheduler.Record([barrier](vk::CommandBuffer cmdbuf) { Motion::RecordImageBarrier(cmdbuf, barrier); });
    }
    // A sampled view keeps the swizzle the guest asked for, unlike the attachment views, which use
    // identity.
    view = Mirror(ui_color_image.image, ui_mirrors, view_info.format, view_info.mapping);
    layout = vk::ImageLayout::eGeneral;
    return true;
}

// Gives the presenter the host image for a guest address, or false with the output untouched. The
// mutex is held throughout, present dump included, so the entry cannot be swapped while its copy
// is recorded.
bool TemporalUpscaler::DisplayOverride(u64 address, Display& display) {
    std::scoped_lock lock{display_mutex};
    const auto it = display_images.find(address);
    if (it == display_images.end() || !it->second.valid) {
        return false;
    }
    const DisplayImage& image = it->second;
    display = Display{image.image.image, image.format, image.width, image.height};
    if (present_scheduler != nullptr) {
        // Each query can use up one pending dump, so it is made only when a valid host image is
        // about to be shown.
        if (const int index = UpscalerDumps::PresentDumpIndex(); index >= 0) {
            RecordPresentDump(image, index);
        }
    }
    return true;
}

// Runs under the mutex taken by DisplayOverride. The index has already been taken from the
// schedule, so a format that is not dumped still uses up its number.
void TemporalUpscaler::RecordPresentDump(const DisplayImage& display, int index) {
    // A display buffer of 64-bit texels makes a display image of them too.
    const u32 texel_bytes = DumpTexelBytes(display.format);
    if (texel_bytes == 0) {
        std::printf("Dump: present image in %s is not dumped\n",
                    vk::to_string(display.format).c_str());
        return;
    }
    const char* word = texel_bytes == 8 ? "rgba16f" : IsBgra(display.format) ? "bgra" : "rgba";
    // Copies from an image to a buffer are not allowed inside a rendering pass.
    present_scheduler->EndRendering();
    // RedirectColor moved this image to the general layout, which the dump's copy relies on.
    const UpscalerDumps::DumpImage image{display.image.image, display.width, display.height,
                                         texel_bytes, "present", word,
                                         vk::ImageAspectFlagBits::eColor};
    UpscalerDumps::DumpImages(instance, *present_scheduler, present_scheduler->CommandBuffer(), index,
                              {&image, 1});
}

} // namespace Vulkan
