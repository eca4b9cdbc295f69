// The image side of the transfer runtime: layout transitions, uploads and downloads, resolves,
// clears, the multisample backings and image-to-image copies.
#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <utility>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_transfer_helpers.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/vk_transfer_record.h"
#include "video_core/texture_cache/blit_helper.h"

namespace Vulkan {

namespace {

using VideoCore::IMAGE_GPU_MODIFIED;
using VideoCore::IMAGE_REFRESH_MASK;

// Every aspect bit up to 0x400 except stencil (0x4): depth with stencil, 0x6, becomes 0x2, and
// colour stays as it is.
constexpr vk::ImageAspectFlags NO_STENCIL{0x7FB};

// Copies between colour and depth images ask for one size, so that the pool reuses the block.
constexpr u64 OVERLAP_STAGING_SIZE = 128ull << 20;

vk::Extent3D ToVkExtent(const VideoCore::Extent3D& extent) {
    return {extent.width, extent.height, extent.depth};
}

// Copies and copies through a buffer: contents from the source, no refresh needed, written by the
// GPU when the source was.
void MarkCopied(VideoCore::Image* src, VideoCore::Image* dst) {
    // The contents now come from the source, so a refresh from guest memory would overwrite them.
    dst->flags.Clear(IMAGE_REFRESH_MASK);
    dst->flags.Set(src->flags & IMAGE_GPU_MODIFIED);
}

// Resolves, clears and depth-stencil copies: written by the GPU.
void MarkGpuWritten(VideoCore::Image* image) {
    image->flags.Clear(IMAGE_REFRESH_MASK);
    image->flags.Set(IMAGE_GPU_MODIFIED);
}

// The regions of one image copy: up to 8 inline in the recorded command, on the heap beyond.
class ImageCopyRegions {
public:
    // The ninth push moves the eight inline regions to the heap and continues there. The heap
    // block has MAX_MIPS entries and does not grow, so the caller must not push more than that;
    // CopyImage caps its levels accordingly.
    void Push(const vk::ImageCopy& region) {
        if (count == INLINE) {
            heap = std::make_unique<vk::ImageCopy[]>(VideoCore::ImageInfo::MAX_MIPS);
            std::copy(inline_regions.begin(), inline_regions.end(), heap.get());
        }
        (heap ? heap.get() : inline_regions.data())[count++] = region;
    }
    // Looked up at each call rather than stored, because the inline array changes address when the
    // object is moved into a recorded command.
    const vk::ImageCopy* Data() const {
        return heap ? heap.get() : inline_regions.data();
    }
    u32 Count() const {
        return count;
    }

private:
    static constexpr u32 INLINE = 8;
    std::array<vk::ImageCopy, INLINE> inline_regions{};
    std::unique_ptr<vk::ImageCopy[]> heap;
    u32 count = 0;
};

vk::ImageSubresourceLayers Layers(vk::ImageAspectFlags aspect, u32 mip, u32 base_layer,
                                  u32 count) {
    return vk::ImageSubresourceLayers{aspect, mip, base_layer, count};
}

// Whether the backing of the image's own sample count has more than one sample on the host (a
// count the device lacks for the format steps down, possibly to one).
bool HostMultisampled(const VideoCore::Image& image) {
    return LiverpoolToVK::NumSamples(image.info.num_samples, image.supported_samples) !=
           vk::SampleCountFlagBits::e1;
}

// Whether the regions write all of level 0.
bool CoverLevel0(const VideoCore::Image& image, std::span<const vk::BufferImageCopy> regions) {
    // One region has to cover the level by itself. Two halves that cover it together give false,
    // which costs an extra pass to keep the old contents but loses nothing. Layers are not looked
    // at, as the staged path accepts single-layer images only.
    return std::ranges::any_of(regions, [&](const vk::BufferImageCopy& region) {
        return region.imageSubresource.mipLevel == 0 && region.imageOffset == vk::Offset3D{} &&
               region.imageExtent.width >= image.info.size.width &&
               region.imageExtent.height >= image.info.size.height;
    });
}

} // namespace

// ---- Preparation and transitions ----

bool Runtime::PrepareImage(VideoCore::Image* image, vk::ImageLayout layout,
                           vk::AccessFlags2 access, vk::PipelineStageFlags2 stages,
                           std::optional<VideoCore::SubresourceRange> range) {
    // The hook and the scene targets come before GetBarriers because either may alter the image's
    // state or contents, and the barriers must start from the result.
    RunPreOpHook();
    if (scene_targets != nullptr) {
        scene_targets->NativeAccess(image, access);
    }
    auto& pending = barriers.ImageBarriers();
    // Counted after the hook and the observer, so that barriers they queue are not taken for this
    // image's own.
    const size_t before = pending.size();
    image->GetBarriers(pending, layout, access, stages, range);
    return pending.size() != before;
}

void Runtime::PrepareCopy(VideoCore::Image* src, VideoCore::Image* dst) {
    // Both results are stored before they are tested. Joining the two calls with || would skip the
    // destination whenever the source added barriers.
    const bool src_added = PrepareImage(src, vk::ImageLayout::eTransferSrcOptimal,
                                        vk::AccessFlagBits2::eTransferRead,
                                        vk::PipelineStageFlagBits2::eCopy);
    const bool dst_added = PrepareImage(dst, vk::ImageLayout::eTransferDstOptimal,
                                        vk::AccessFlagBits2::eTransferWrite,
                                        vk::PipelineStageFlagBits2::eCopy);
    if (src_added || dst_added) {
        // One flush serves both images, as their barriers sit in the same pending list.
        FlushBarriers();
    }
}

bool Runtime::Transit(VideoCore::Image* image, vk::ImageLayout layout,
                      vk::PipelineStageFlags2 stages, vk::AccessFlags2 access,
                      std::optional<VideoCore::SubresourceRange> range) {
    // The order of stages and access differs between the two signatures.
    return PrepareImage(image, layout, access, stages, range);
}

// ---- Uploads and downloads ----

void Runtime::UploadImage(VideoCore::Image* image, const VideoCore::Buffer* buffer,
                          std::span<const vk::BufferImageCopy> regions) {
    // Returns before any state is touched, so the refresh flags stay set.
    if (regions.empty()) {
        return;
    }
    // A multisampled image takes the data in its single-sampled backing, which first takes each
    // pixel's first sample unless the data replaces all of level 0. Expanded afterwards, every
    // sample holds its pixel's value: samples that differed outside the regions come back alike.
    const bool staged = HostMultisampled(*image);
    // This must come before PrepareImage and GetImage, which both work on the backing that is
    // current. For a 4-sample image with regions over a quarter of it, the first samples are
    // carried into the single-sampled backing, the data is copied in, and the result is expanded
    // to 4 samples.
    const std::optional<u32> samples_before =
        SetBufferCopyBacking(image, staged && !CoverLevel0(*image, regions), "upload");
    if (!samples_before) {
        // The refresh bits are dropped even though no data was copied, so the image does not keep
        // asking for an upload that is skipped.
        image->flags &= ~IMAGE_REFRESH_MASK;
        return;
    }
    scheduler.EndRendering();
    TransferMark mark{*this, KIND_UPLOAD, *image};
    bool flush = PrepareImage(image, vk::ImageLayout::eTransferDstOptimal,
                              vk::AccessFlagBits2::eTransferWrite,
                              vk::PipelineStageFlagBits2::eCopy);
    const vk::Format format = image->info.pixel_format;
    for (const vk::BufferImageCopy& region : regions) {
        // The buffer is only read here, so earlier reads of it are no hazard. Once one reason to
        // flush is found the other checks are skipped, since a flush covers everything pending.
        flush = flush ||
                IsRangeWritten(buffer, region.bufferOffset, BufferImageCopySize(region, format));
    }
    if (flush) {
        FlushBarriers();
    }
    auto recorded = RecordedArray<vk::BufferImageCopy>::Make(scheduler, regions);
    // The image handle is taken now, while the backing for the copy is current. RestoreBacking may
    // switch to another one before the function returns.
    scheduler.Record([handle = buffer->Handle(), target = image->GetImage(),
                      recorded = std::move(recorded)](vk::CommandBuffer cmdbuf) {
        cmdbuf.copyBufferToImage(handle, target, vk::ImageLayout::eTransferDstOptimal,
                                 recorded.Count(), recorded.Data());
    });
    // Noted after the flush, so that a later write to these bytes finds the read and waits for it.
    for (const vk::BufferImageCopy& region : regions) {
        AccessBuffer(buffer, region.bufferOffset, BufferImageCopySize(region, format),
                     vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead);
    }
    // For a multisampled image this makes the backing of its own sample count current, whichever
    // one was current before the upload.
    RestoreBacking(image, *samples_before, true);
    image->flags &= ~IMAGE_REFRESH_MASK;
}

void Runtime::DownloadImage(VideoCore::Image* image, const VideoCore::Buffer* buffer,
                            std::span<const vk::BufferImageCopy> regions) {
    if (regions.empty()) {
        return;
    }
    // The contents are always kept, because they are what is read out.
    const std::optional<u32> samples_before = SetBufferCopyBacking(image, true, "download");
    if (!samples_before) {
        return;
    }
    scheduler.EndRendering();
    TransferMark mark{*this, KIND_DOWNLOAD, *image};
    bool flush = PrepareImage(image, vk::ImageLayout::eTransferSrcOptimal,
                              vk::AccessFlagBits2::eTransferRead,
                              vk::PipelineStageFlagBits2::eCopy);
    const vk::Format format = image->info.pixel_format;
    for (const vk::BufferImageCopy& region : regions) {
        // The buffer is written here, so earlier reads of the range count as hazards as well as
        // earlier writes.
        flush = flush || IsBufferAccessed(buffer, region.bufferOffset,
                                          BufferImageCopySize(region, format), true);
    }
    if (flush) {
        FlushBarriers();
    }
    auto recorded = RecordedArray<vk::BufferImageCopy>::Make(scheduler, regions);
    scheduler.Record([handle = buffer->Handle(), source = image->GetImage(),
                      recorded = std::move(recorded)](vk::CommandBuffer cmdbuf) {
        cmdbuf.copyImageToBuffer(source, vk::ImageLayout::eTransferSrcOptimal, handle,
                                 recorded.Count(), recorded.Data());
    });
    for (const vk::BufferImageCopy& region : regions) {
        AccessBuffer(buffer, region.bufferOffset, BufferImageCopySize(region, format),
                     vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite);
    }
    // The image was only read, so no expansion is needed. Going back to the earlier backing also
    // preserves samples that differ within a pixel.
    RestoreBacking(image, *samples_before, false);
}

// ---- Resolves, clears and backings ----

void Runtime::ResolveImage(VideoCore::Image* src, VideoCore::Image* dst,
                           const VideoCore::SubresourceRange& src_range,
                           const VideoCore::SubresourceRange& dst_range) {
    // A resolve needs a single-sampled destination. The switch does not carry over the
    // destination's old contents.
    SetBackingSamples(dst, 1, false);
    scheduler.EndRendering();
    // Decided by the image that exists on the host, not by the count asked for. A 4-sample backing
    // that the device could only create with one sample gives 1 here and is copied, because
    // vkCmdResolveImage demands a multisampled source.
    const u32 samples = src->backing->image.image_ci.samples == vk::SampleCountFlagBits::e1
                            ? 1
                            : src->backing->num_samples;
    // The barriers must name the stage of the command that follows: copy and resolve are separate
    // stages in synchronization2.
    const auto stage = samples == 1 ? vk::PipelineStageFlagBits2::eCopy
                                    : vk::PipelineStageFlagBits2::eResolve;
    const bool src_added = PrepareImage(src, vk::ImageLayout::eTransferSrcOptimal,
                                        vk::AccessFlagBits2::eTransferRead, stage);
    const bool dst_added = PrepareImage(dst, vk::ImageLayout::eTransferDstOptimal,
                                        vk::AccessFlagBits2::eTransferWrite, stage);
    if (src_added || dst_added) {
        FlushBarriers();
    }
    auto [src_layers, dst_layers] = SanitizeCopyLayers(src->info, dst->info, 1);
    // Layers counted from a base layer must stay inside both images, and a resolve takes equal
    // counts on both sides.
    const u32 src_total = src->backing->image.image_ci.arrayLayers;
    const u32 dst_total = dst->backing->image.image_ci.arrayLayers;
    // With 6 layers and base layer 4, 2 remain. The inner min turns a base beyond the end into 0
    // remaining layers, where the unsigned subtraction would otherwise wrap to a huge count.
    const u32 layers = std::min({src_layers, dst_layers,
                                 src_total - std::min(src_range.base_layer, src_total),
                                 dst_total - std::min(dst_range.base_layer, dst_total)});
    // The smaller size on each axis keeps the region inside both images.
    const vk::Extent3D extent{std::min(src->info.size.width, dst->info.size.width),
                              std::min(src->info.size.height, dst->info.size.height), 1};
    const auto src_sub = Layers(vk::ImageAspectFlagBits::eColor, 0, src_range.base_layer, layers);
    const auto dst_sub = Layers(vk::ImageAspectFlagBits::eColor, 0, dst_range.base_layer, layers);
    if (samples > 1) {
        const vk::ImageResolve region{src_sub, {}, dst_sub, {}, extent};
        scheduler.Record([source = src->GetImage(), target = dst->GetImage(),
                          region](vk::CommandBuffer cmdbuf) {
            cmdbuf.resolveImage(source, vk::ImageLayout::eTransferSrcOptimal, target,
                                vk::ImageLayout::eTransferDstOptimal, region);
        });
    } else {
        // The same layers and extent as the resolve, for a source with one sample per pixel on the
        // host.
        RecordImageCopy(src, dst, vk::ImageCopy{src_sub, {}, dst_sub, {}, extent});
    }
    MarkGpuWritten(dst);
}

void Runtime::ClearImage(VideoCore::Image* image, const VideoCore::SubresourceRange& range,
                         const vk::ClearValue& value) {
    scheduler.EndRendering();
    // The range is passed on so that subresources outside the clear are not moved to the transfer
    // layout for it.
    if (PrepareImage(image, vk::ImageLayout::eTransferDstOptimal,
                     vk::AccessFlagBits2::eTransferWrite, vk::PipelineStageFlagBits2::eClear,
                     range)) {
        FlushBarriers();
    }
    // The colour aspect is fixed, so this serves colour images only. The clear lands in whichever
    // backing is current.
    const vk::ImageSubresourceRange subresources{vk::ImageAspectFlagBits::eColor, range.base_mip,
                                                 range.num_mips, range.base_layer,
                                                 range.num_layers};
    scheduler.Record([target = image->GetImage(), color = value.color,
                      subresources](vk::CommandBuffer cmdbuf) {
        cmdbuf.clearColorImage(target, vk::ImageLayout::eTransferDstOptimal, color, subresources);
    });
    // The flags belong to the whole image, even when the range covers only some of its levels or
    // layers.
    MarkGpuWritten(image);
}

void Runtime::SetBackingSamples(VideoCore::Image* image, u32 samples, bool copy) {
    RunPreOpHook();
    VideoCore::Image::BackingImage* current = image->backing;
    // Nothing to do without a backing or when the count already matches, so callers can ask for a
    // count without checking first.
    if (current == nullptr || current->num_samples == samples) {
        return;
    }
    ASSERT_MSG(!image->info.props.is_depth, "Swapping samples is only valid for color images");
    VideoCore::Image::BackingImage* target = nullptr;
    // Backings are kept and found again by the requested count, not by the host's. A request for 8
    // that the device stepped down to 4 is still found as 8.
    for (auto& candidate : image->backing_images) {
        if (candidate.num_samples == samples) {
            target = &candidate;
            break;
        }
    }
    if (target == nullptr) {
        // Format, size and usage come from the current backing; only the sample count changes.
        vk::ImageCreateInfo create_info = current->image.image_ci;
        create_info.samples = LiverpoolToVK::NumSamples(samples, image->supported_samples);
        // `current` and image->backing point at elements of this container and are used after the
        // insertion, so it has to keep element addresses stable when it grows.
        target = &image->backing_images.emplace_back();
        target->num_samples = samples;
        target->image = image->CreateBackingImage(create_info, samples, true);
    }
    // Without the copy this is a change of pointer and records no commands. The target then holds
    // whatever was last written to it, so this suits callers that overwrite the image or go back
    // to a backing they left intact.
    if (!copy) {
        image->backing = target;
        return;
    }
    scheduler.EndRendering();
    // The pass below handles one level and one layer, and anything beyond that would be lost in
    // the swap.
    ASSERT_MSG(image->info.resources.levels == 1 && image->info.resources.layers == 1,
               "Sample counts are swapped with their contents only for one level and one layer");
    ASSERT_MSG(blit_helper != nullptr, "Swapping sample counts with contents needs the blit helper");
    RunPreOpHook();
    if (scene_targets != nullptr) {
        scene_targets->NativeAccess(image, vk::AccessFlagBits2::eShaderRead);
    }
    auto& pending = barriers.ImageBarriers();
    // Covers the source, since GetBarriers works on the current backing. The target is not current
    // yet, so its barrier is written by hand below.
    image->GetBarriers(pending, vk::ImageLayout::eShaderReadOnlyOptimal,
                       vk::AccessFlagBits2::eShaderRead, vk::PipelineStageFlagBits2::eFragmentShader);
    // The target's old contents are discarded.
    pending.push_back(vk::ImageMemoryBarrier2{
        vk::PipelineStageFlagBits2::eAllCommands,
        vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
        vk::PipelineStageFlagBits2::eColorAttachmentOutput,
        vk::AccessFlagBits2::eColorAttachmentRead | vk::AccessFlagBits2::eColorAttachmentWrite,
        vk::ImageLayout::eUndefined, vk::ImageLayout::eColorAttachmentOptimal,
        VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, target->image.image,
        vk::ImageSubresourceRange{image->aspect_mask, 0, 1, 0, image->info.resources.layers}});
    // Both barriers have to be recorded before the helper's draw samples one image and renders to
    // the other.
    FlushBarriers();
    // Taken from the host image again, because a source with a requested count above 1 may really
    // be single-sampled.
    const bool src_msaa = current->image.image_ci.samples != vk::SampleCountFlagBits::e1;
    blit_helper->CopyBetweenMsImages(image->info.size.width, image->info.size.height, samples,
                                     image->info.pixel_format, src_msaa, current->image.image,
                                     target->image.image);
    // Records by hand the state that the manual barrier left the target in. The next GetBarriers
    // starts from it, so the two must be changed together.
    target->state = {vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                     vk::AccessFlagBits2::eColorAttachmentRead |
                         vk::AccessFlagBits2::eColorAttachmentWrite,
                     vk::ImageLayout::eColorAttachmentOptimal};
    // The whole target is in one state now, and entries left from an earlier use would contradict
    // it.
    target->subresource_states.clear();
    // Switched last: everything above needs the source to be the current backing.
    image->backing = target;
}

std::optional<u32> Runtime::SetBufferCopyBacking(VideoCore::Image* image, bool keep,
                                                  const char* what) {
    // An image without a backing reports one sample.
    const u32 samples_before = image->backing != nullptr ? image->backing->num_samples : 1;
    // The backing of the image's own count is single-sampled on the host here, so buffer copies
    // can use it directly. This includes images whose requested count stepped down to one.
    if (!HostMultisampled(*image)) {
        SetBackingSamples(image, image->info.num_samples, keep);
        return samples_before;
    }
    const VideoCore::ImageInfo& info = image->info;
    // The sample-count passes take level 0 and layer 0 of a colour image.
    if (info.props.is_depth || info.resources.levels != 1 || info.resources.layers != 1 ||
        blit_helper == nullptr) {
        static std::atomic<bool> warned{false};
        // The exchange lets one caller through even if several threads arrive together. The flag
        // is shared by uploads and downloads, so the line appears once for both, naming the first
        // image that was skipped.
        if (!warned.exchange(true, std::memory_order_relaxed)) {
            LOG_WARNING("Render.Vulkan",
                        "Skipping the {} of the {}-sample {} image at {:#x} ({} layers): buffer "
                        "copies take single-sampled images, and its samples cannot go through one",
                        what, info.num_samples, info.props.is_depth ? "depth" : "colour",
                        info.guest_address, info.resources.layers);
        }
        // Nothing has been switched at this point, so the caller can return without calling
        // RestoreBacking.
        return std::nullopt;
    }
    // With `keep` this records a shader pass, so callers must not have started on their own
    // barriers for the image yet.
    SetBackingSamples(image, 1, keep);
    return samples_before;
}

void Runtime::RestoreBacking(VideoCore::Image* image, u32 samples_before, bool written) {
    // Matches the early return in SetBufferCopyBacking: no separate single-sampled backing was
    // brought in, so there is none to leave.
    if (!HostMultisampled(*image)) {
        return;
    }
    if (written) {
        SetBackingSamples(image, image->info.num_samples, true);
    } else {
        // Does nothing if the single-sampled backing was already current before the copy.
        SetBackingSamples(image, samples_before, false);
    }
}

// ---- Image-to-image copies ----

void Runtime::RecordImageCopy(VideoCore::Image* src, VideoCore::Image* dst,
                              const vk::ImageCopy& region) {
    // The layouts are fixed, so both images must already be transitioned and the barriers flushed,
    // by PrepareCopy or as ResolveImage does it. The handles are those of the backings current at
    // this call.
    scheduler.Record([source = src->GetImage(), target = dst->GetImage(),
                      region](vk::CommandBuffer cmdbuf) {
        cmdbuf.copyImage(source, vk::ImageLayout::eTransferSrcOptimal, target,
                         vk::ImageLayout::eTransferDstOptimal, region);
    });
}

void Runtime::CopyImage(VideoCore::Image* src, VideoCore::Image* dst) {
    const VideoCore::ImageInfo& src_info = src->info;
    const VideoCore::ImageInfo& dst_info = dst->info;
    // The MAX_MIPS bound also keeps the region list within its heap block.
    const u32 levels = std::min({src_info.resources.levels, dst_info.resources.levels,
                                VideoCore::ImageInfo::MAX_MIPS});
    // Differing formats are logged and copied all the same; Vulkan copies the bits without
    // converting them.
    if (src_info.pixel_format != dst_info.pixel_format) {
        LOG_DEBUG("Render.Vulkan",
                  "Copy between different formats: src={}, dst={}. Result may be undefined.",
                  vk::to_string(src_info.pixel_format), vk::to_string(dst_info.pixel_format));
    }
    // Width and height are the source's, so the destination must be at least that large at every
    // copied level. Depth is taken from the destination if that is the 3D image, as a 2D source
    // has no depth of its own to give.
    const u32 width = src_info.size.width;
    const u32 height = src_info.size.height;
    const u32 depth = dst_info.type == AmdGpu::ImageType::Color3D ? dst_info.size.depth
                                                                   : src_info.size.depth;
    // The destination's old contents are given up because the copy replaces them, while the source
    // has to bring its contents along when its sample count changes.
    SetBackingSamples(dst, dst_info.num_samples, false);
    SetBackingSamples(src, src_info.num_samples, true);
    // Stencil is left out on both sides, so a copy between depth-stencil images moves depth alone.
    // CopyDepthStencil is the one that includes stencil.
    const vk::ImageAspectFlags src_aspect = src->aspect_mask & NO_STENCIL;
    const vk::ImageAspectFlags dst_aspect = dst->aspect_mask & NO_STENCIL;
    const vk::ImageType src_type = ConvertImageType(src_info.type);
    const vk::ImageType dst_type = ConvertImageType(dst_info.type);
    const bool to_3d = src_type == vk::ImageType::e2D && dst_type == vk::ImageType::e3D;
    const bool from_3d = src_type == vk::ImageType::e3D && dst_type == vk::ImageType::e2D;

    ImageCopyRegions regions;
    for (u32 level = 0; level < levels; ++level) {
        // Small levels stay at one texel: a width of 16 at level 5 shifts to 0 and is raised to 1.
        const u32 w = std::max(width >> level, 1u);
        const u32 h = std::max(height >> level, 1u);
        const u32 d = std::max(depth >> level, 1u);
        const auto [src_layers, dst_layers] = SanitizeCopyLayers(src_info, dst_info, d);
        u32 copy_src_layers, copy_dst_layers, extent_depth;
        // Layers of a 2D array become depth slices of the 3D image. With src_layers at 6 the
        // region reads 6 layers and writes 1 layer with a depth of 6.
        if (to_3d) {
            copy_src_layers = src_layers;
            copy_dst_layers = 1;
            extent_depth = src_layers;
        } else if (from_3d) {
            copy_src_layers = 1;
            copy_dst_layers = dst_layers;
            extent_depth = dst_layers;
        } else if (src_type == vk::ImageType::e3D) {
            // A 3D image has a single array layer, so the whole volume is expressed through the
            // extent.
            copy_src_layers = copy_dst_layers = 1;
            extent_depth = d;
        } else {
            // Between layered images both counts must agree, so the smaller one is used.
            copy_src_layers = copy_dst_layers = std::min(src_layers, dst_layers);
            extent_depth = 1;
        }
        regions.Push(vk::ImageCopy{Layers(src_aspect, level, 0, copy_src_layers), {},
                                        Layers(dst_aspect, level, 0, copy_dst_layers), {},
                                        vk::Extent3D{w, h, extent_depth}});
    }
    scheduler.EndRendering();
    // Follows the sample count changes, which may have replaced the backings that the barriers
    // apply to.
    PrepareCopy(src, dst);
    scheduler.Record([source = src->GetImage(), target = dst->GetImage(),
                      regions = std::move(regions)](vk::CommandBuffer cmdbuf) {
        cmdbuf.copyImage(source, vk::ImageLayout::eTransferSrcOptimal, target,
                         vk::ImageLayout::eTransferDstOptimal, regions.Count(), regions.Data());
    });
    MarkCopied(src, dst);
}

// Copies level 0 of the source into one level of the destination, starting at layer `slice`. The
// two may differ in block compression, provided that their sizes in blocks agree.
void Runtime::CopyMip(VideoCore::Image* src, VideoCore::Image* dst, u32 mip, u32 slice) {
    const VideoCore::ImageInfo& src_info = src->info;
    const VideoCore::ImageInfo& dst_info = dst->info;
    // A shift of 2 turns texels into 4x4 blocks. A block-compressed destination 256 wide at mip 2
    // gives 256 >> 4 = 16, which matches an uncompressed source 16 texels wide.
    const u32 k_src = src_info.props.is_block ? 2 : 0;
    const u32 k_dst = dst_info.props.is_block ? 2 : 0;
    ASSERT(mip < dst_info.resources.levels);
    ASSERT(std::max(dst_info.size.width >> (mip + k_dst), 1u) == src_info.size.width >> k_src);
    ASSERT(std::max(dst_info.size.height >> (mip + k_dst), 1u) == src_info.size.height >> k_src);
    ASSERT(std::max(dst_info.mips_layout[mip].pitch >> k_dst, 1u) == src_info.pitch >> k_src);
    const auto [src_layers, dst_layers] = SanitizeCopyLayers(src_info, dst_info, src_info.size.depth);
    // The destination keeps its contents, since its other levels and layers are not written here.
    SetBackingSamples(dst, dst_info.num_samples, true);
    SetBackingSamples(src, src_info.num_samples, true);
    scheduler.EndRendering();
    PrepareCopy(src, dst);
    // The extent is in texels of the source, as Vulkan requires when one side is compressed and
    // the other is not.
    RecordImageCopy(src, dst,
                    vk::ImageCopy{Layers(src->aspect_mask, 0, 0, src_layers), {},
                                  Layers(src->aspect_mask, mip, slice, dst_layers), {},
                                  ToVkExtent(src_info.size)});
    MarkCopied(src, dst);
}

void Runtime::CopyAliasImage(VideoCore::Image* src, VideoCore::Image* dst, vk::Extent3D extent) {
    SetBackingSamples(src, src->info.num_samples, true);
    // The destination's contents are carried over too, because the caller's extent may cover just
    // a part of it.
    SetBackingSamples(dst, dst->info.num_samples, true);
    scheduler.EndRendering();
    // Lives until the function returns, so the label also covers the barriers recorded for the
    // copy.
    TransferMark mark{*this, KIND_ALIAS_COPY, *dst};
    const u32 layers = std::min(src->info.resources.layers, dst->info.resources.layers);
    PrepareCopy(src, dst);
    const auto sub = Layers(vk::ImageAspectFlagBits::eColor, 0, 0, layers);
    // Neither image's refresh nor modified flags change here, unlike in CopyImage; they are left
    // to the caller.
    RecordImageCopy(src, dst, vk::ImageCopy{sub, {}, sub, {}, extent});
}

void Runtime::CopyDepthStencil(VideoCore::Image* src, VideoCore::Image* dst,
                               const VideoCore::SubresourceRange& range) {
    scheduler.EndRendering();
    PrepareCopy(src, dst);
    // Copies the aspects that both images have: depth with stencil into depth alone copies depth.
    const vk::ImageAspectFlags aspect = src->aspect_mask & dst->aspect_mask;
    const auto sub = Layers(aspect, 0, range.base_layer, range.num_layers);
    // The same layers are used on both sides and the size is the destination's, so the source must
    // be at least as large.
    RecordImageCopy(src, dst,
                    vk::ImageCopy{sub, {}, sub, {},
                                  vk::Extent3D{dst->info.size.width, dst->info.size.height, 1}});
    MarkGpuWritten(dst);
}

void Runtime::CopyImageWithBuffer(VideoCore::Image* src, VideoCore::Image* dst,
                                  const VideoCore::Buffer* buffer, u64 offset) {
    // One region has to describe both images, which works only with equal layer counts and a
    // single level.
    ASSERT(src->info.resources.layers == dst->info.resources.layers);
    ASSERT(std::min(src->info.resources.levels, dst->info.resources.levels) == 1);
    SetBackingSamples(dst, dst->info.num_samples, false);
    SetBackingSamples(src, src->info.num_samples, true);
    const u32 layers = src->backing->image.image_ci.arrayLayers;
    // Row length and image height of 0 mean tightly packed rows in the buffer.
    const vk::BufferImageCopy to_buffer{offset, 0, 0,
                                        Layers(src->aspect_mask & NO_STENCIL, 0, 0, layers),
                                        {}, ToVkExtent(src->info.size)};
    // The caller must provide at least this many bytes at `offset`.
    const u32 footprint = BufferImageCopySize(to_buffer, src->info.pixel_format);
    scheduler.EndRendering();
    const bool src_added = PrepareImage(src, vk::ImageLayout::eTransferSrcOptimal,
                                        vk::AccessFlagBits2::eTransferRead,
                                        vk::PipelineStageFlagBits2::eCopy);
    const bool dst_added = PrepareImage(dst, vk::ImageLayout::eTransferDstOptimal,
                                        vk::AccessFlagBits2::eTransferWrite,
                                        vk::PipelineStageFlagBits2::eCopy);
    if (src_added || dst_added || IsRangeWritten(buffer, offset, footprint)) {
        FlushBarriers();
    }
    vk::BufferImageCopy from_buffer = to_buffer;
    // The same bytes are read back under the destination's aspect. This is how colour data becomes
    // depth, or the reverse, without a direct copy between the two.
    from_buffer.imageSubresource.aspectMask = dst->aspect_mask & NO_STENCIL;
    scheduler.Record([source = src->GetImage(), target = dst->GetImage(),
                      handle = buffer->Handle(), to_buffer,
                      from_buffer](vk::CommandBuffer cmdbuf) {
        cmdbuf.copyImageToBuffer(source, vk::ImageLayout::eTransferSrcOptimal, handle, to_buffer);
        // The second copy reads what the first has just written. Both sit in one recorded command,
        // where the barrier batch cannot step in between, so the dependency is written here.
        const vk::MemoryBarrier2 between{vk::PipelineStageFlagBits2::eCopy,
                                         vk::AccessFlagBits2::eTransferWrite,
                                         vk::PipelineStageFlagBits2::eCopy,
                                         vk::AccessFlagBits2::eTransferRead};
        vk::DependencyInfo dependency{};
        dependency.dependencyFlags = vk::DependencyFlagBits::eByRegion;
        dependency.memoryBarrierCount = 1;
        dependency.pMemoryBarriers = &between;
        cmdbuf.pipelineBarrier2(dependency);
        cmdbuf.copyBufferToImage(handle, target, vk::ImageLayout::eTransferDstOptimal, from_buffer);
    });
    MarkCopied(src, dst);
}

void Runtime::CopyColorAndDepth(VideoCore::Image* src, VideoCore::Image* dst) {
    const bool src_depth = src->info.props.is_depth;
    const bool dst_depth = dst->info.props.is_depth;
    // Tested apart from the sample count: a depth image with one sample but two or more fragments
    // still takes the shader path.
    const bool ms_depth = dst_depth && dst->info.num_fragments >= 2;
    const u32 src_samples = src->info.num_samples;
    const u32 dst_samples = dst->info.num_samples;
    // Image copies between depth images need one format: other depth layouts go through a buffer.
    const bool depth_reformat =
        src_depth && dst_depth && src->info.pixel_format != dst->info.pixel_format;
    if (src_samples == 1 && dst_samples == 1 && !ms_depth) {
        // Maintenance8 permits image copies between colour and depth aspects. Without it, only
        // pairs of the same kind are copied directly.
        if ((instance.IsMaintenance8Supported() || src_depth == dst_depth) && !depth_reformat) {
            CopyImage(src, dst);
            return;
        }
        // The staging block must hold the whole copy, however large the images are.
        const vk::BufferImageCopy whole{0, 0, 0,
                                        Layers(src->aspect_mask & NO_STENCIL, 0, 0,
                                               src->backing->image.image_ci.arrayLayers),
                                        {}, ToVkExtent(src->info.size)};
        const u64 footprint = BufferImageCopySize(whole, src->info.pixel_format);
        // The request is at least 128 MiB: a footprint of 64 MiB asks for 128 and one of 256 MiB
        // asks for 256. The memory is device-local, as both copies through it run on the GPU.
        const StagingBufferRef staging = staging_pool.Request(
            std::max(OVERLAP_STAGING_SIZE, footprint), VideoCore::MemoryType::DeviceLocal);
        CopyImageWithBuffer(src, dst, staging.buffer, staging.offset);
        return;
    }
    if (src_samples == 1 && !src_depth && dst_depth && (ms_depth || dst_samples >= 2)) {
        ASSERT_MSG(blit_helper != nullptr, "Colour to multisampled depth copies need the blit helper");
        // The source is sampled by a fragment shader instead of being copied, hence the
        // shader-read layout.
        const bool src_added = PrepareImage(src, vk::ImageLayout::eShaderReadOnlyOptimal,
                                            vk::AccessFlagBits2::eShaderRead,
                                            vk::PipelineStageFlagBits2::eFragmentShader);
        // Depth may be written before or after the fragment shader runs, so the barrier names both
        // test stages.
        const bool dst_added = PrepareImage(
            dst, vk::ImageLayout::eDepthStencilAttachmentOptimal,
            vk::AccessFlagBits2::eDepthStencilAttachmentWrite,
            vk::PipelineStageFlagBits2::eEarlyFragmentTests |
                vk::PipelineStageFlagBits2::eLateFragmentTests);
        if (src_added || dst_added) {
            FlushBarriers();
        }
        blit_helper->ReinterpretColorAsMsDepth(dst->info.size.width, dst->info.size.height,
                                               dst_samples, src->info.pixel_format,
                                               dst->info.pixel_format, src->GetImage(),
                                               dst->GetImage());
        return;
    }
    // Reached by the remaining pairs, such as a multisampled source. The destination keeps its
    // contents.
    LOG_WARNING("Render.Vulkan", "Unimplemented depth overlap copy");
}

// ---- Transfer marks ----

u64 Runtime::TransferMark::LabelId(const char* kind, vk::Format format, u32 width, u32 height) {
    // The address of `kind` is mixed in, not its text, so equal strings at different addresses
    // give different labels. Passing the shared KIND_ constants keeps the label of one kind the
    // same throughout a run.
    return ((reinterpret_cast<u64>(kind) << 20) | 0x7A5F) ^
           (static_cast<u64>(static_cast<u32>(format)) << 40) ^ (static_cast<u64>(width) << 16) ^
           static_cast<u64>(height);
}

Runtime::TransferMark::TransferMark(Runtime& runtime, const char* kind,
                                    const VideoCore::Image& image) {
    GpuProfiler* active = GpuProfiler::instance_ptr;
    // With no profiler, or one that watches another scheduler, `profiler` stays null and the
    // destructor does nothing.
    if (active == nullptr || active->ProfiledScheduler() != &runtime.scheduler) {
        return;
    }
    profiler = active;
    // Read before Mark sets a new label, so that the destructor can return to the one that was
    // active. Nested marks unwind in this way too.
    end_label = profiler->LastLabel();
    const auto& info = image.info;
    profiler->Mark(LabelId(kind, info.pixel_format, info.size.width, info.size.height), [&] {
        return fmt::format("{} {} {}x{}", kind, vk::to_string(info.pixel_format), info.size.width,
                           info.size.height);
    });
}

Runtime::TransferMark::~TransferMark() {
    // A saved label of 0 means there is no earlier label to return to.
    if (profiler != nullptr && end_label != 0) {
        profiler->WriteTimestamp(end_label);
    }
}

} // namespace Vulkan
