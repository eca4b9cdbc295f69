#include "video_core/texture_cache/image.h"

#include <utility>

#include "common/assert.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_transfer_helpers.h"

namespace VideoCore {

namespace {

constexpr vk::AccessFlags2 WRITE_ACCESS_NEEDING_BARRIER = vk::AccessFlagBits2::eShaderWrite |
                                                          vk::AccessFlagBits2::eTransferWrite |
                                                          vk::AccessFlagBits2::eMemoryWrite;

// A subresource already in the layout with the same read access needs nothing.
bool NeedsBarrier(const ImageState& state, vk::ImageLayout layout, vk::AccessFlags2 access) {
    return state.layout != layout || state.access != access ||
           (access & WRITE_ACCESS_NEEDING_BARRIER);
}

vk::ImageUsageFlags UsageFor(vk::FormatFeatureFlags features, bool depth) {
    vk::ImageUsageFlags usage =
        vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst;
    if (features & vk::FormatFeatureFlagBits::eSampledImage) {
        usage |= vk::ImageUsageFlagBits::eSampled;
    }
    if (!depth && (features & vk::FormatFeatureFlagBits::eColorAttachment)) {
        usage |= vk::ImageUsageFlagBits::eColorAttachment;
    }
    if (depth && (features & vk::FormatFeatureFlagBits::eDepthStencilAttachment)) {
        usage |= vk::ImageUsageFlagBits::eDepthStencilAttachment;
    }
    return usage;
}

} // namespace

UniqueImage::UniqueImage(VmaAllocator allocator_, Vulkan::Scheduler& scheduler_)
    : allocator{allocator_}, scheduler{&scheduler_} {}

UniqueImage::~UniqueImage() {
    Destroy();
}

UniqueImage::UniqueImage(UniqueImage&& other) noexcept
    : image{std::exchange(other.image, vk::Image{})}, image_ci{other.image_ci},
      allocator{other.allocator}, scheduler{other.scheduler},
      allocation{std::exchange(other.allocation, nullptr)} {}

UniqueImage& UniqueImage::operator=(UniqueImage&& other) noexcept {
    if (this != &other) {
        Destroy();
        image = std::exchange(other.image, vk::Image{});
        image_ci = other.image_ci;
        allocator = other.allocator;
        scheduler = other.scheduler;
        allocation = std::exchange(other.allocation, nullptr);
    }
    return *this;
}

void UniqueImage::Create(const vk::ImageCreateInfo& create_info) {
    ASSERT_MSG(allocator != nullptr && scheduler != nullptr, "Image created without an allocator");
    ASSERT_MSG(!image, "Image created twice");
    image_ci = create_info;
    const Vulkan::AllocationCreateInfo alloc_info{.usage = Vulkan::MemoryUsage::AutoPreferDevice};
    vk::Image created;
    Vulkan::Check<"create image">(
        allocator->CreateImage(create_info, alloc_info, &created, &allocation, nullptr));
    image = created;
}

void UniqueImage::Destroy() {
    if (image) {
        scheduler->DeferRelease([allocator = allocator, image = image, allocation = allocation] {
            allocator->Free(image, allocation);
        });
    }
    image = vk::Image{};
    allocation = nullptr;
}

Image::Image(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
             const ImageInfo& info_)
    : instance{&instance_}, scheduler{&scheduler_}, info{info_} {
    aspect_mask = Vulkan::FormatAspectMask(info.pixel_format);
    const bool depth = info.props.is_depth;
    const vk::PhysicalDevice physical_device = instance->GetPhysicalDevice();
    const vk::FormatProperties format_props =
        physical_device.getFormatProperties(info.pixel_format);
    const vk::ImageType type = Vulkan::ConvertImageType(info.type);
    const vk::ImageUsageFlags usage = UsageFor(format_props.optimalTilingFeatures, depth);
    const auto image_props = physical_device.getImageFormatProperties(
        info.pixel_format, type, vk::ImageTiling::eOptimal, usage, {});
    supported_samples = image_props.result == vk::Result::eSuccess
                            ? image_props.value.sampleCounts
                            : vk::SampleCountFlags{vk::SampleCountFlagBits::e1};

    vk::ImageCreateInfo create_info{};
    create_info.imageType = type;
    create_info.format = info.pixel_format;
    create_info.extent = vk::Extent3D{info.size.width, info.size.height,
                                      type == vk::ImageType::e3D ? info.size.depth : 1u};
    create_info.mipLevels = info.resources.levels;
    create_info.arrayLayers = type == vk::ImageType::e3D ? 1u : info.resources.layers;
    create_info.samples = Vulkan::LiverpoolToVK::NumSamples(info.num_samples, supported_samples);
    create_info.tiling = vk::ImageTiling::eOptimal;
    create_info.usage = usage;
    create_info.sharingMode = vk::SharingMode::eExclusive;
    create_info.initialLayout = vk::ImageLayout::eUndefined;

    BackingImage& first = backing_images.emplace_back();
    first.num_samples = info.num_samples;
    first.image = CreateBackingImage(create_info, info.num_samples, false);
    backing = &first;
}

Image::~Image() = default;

UniqueImage Image::CreateBackingImage(const vk::ImageCreateInfo& create_info, u32 num_samples,
                                      bool is_extra_backing) const {
    UniqueImage image{instance->GetAllocator(), *scheduler};
    image.Create(create_info);
    Vulkan::SetObjectName(instance->GetDevice(), image.image,
                          "Image {}x{}x{} {} {} {:#x}:{:#x} L:{} M:{} S:{}{}", info.size.width,
                          info.size.height, info.size.depth, AmdGpu::NameOf(info.tile_mode),
                          vk::to_string(info.pixel_format), info.guest_address, info.guest_size,
                          info.resources.layers, info.resources.levels, num_samples,
                          is_extra_backing ? " (backing)" : "");
    return image;
}

ImageState Image::GetSubresourceState(u32 mip, u32 layer) const {
    if (backing->subresource_states.empty()) {
        return backing->state;
    }
    return backing->subresource_states[mip * backing->image.image_ci.arrayLayers + layer];
}

void Image::GetBarriers(ImageBarrierList& barriers, vk::ImageLayout layout,
                        vk::AccessFlags2 dst_access, vk::PipelineStageFlags2 dst_stages,
                        std::optional<SubresourceRange> range) {
    BackingImage& current = *backing;
    const ImageState wanted{dst_stages, dst_access, layout};
    auto push = [&](const ImageState& from, u32 mip, u32 num_mips, u32 layer, u32 num_layers) {
        barriers.push_back(vk::ImageMemoryBarrier2{
            from.stage, from.access, dst_stages, dst_access, from.layout, layout,
            VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, current.image.image,
            vk::ImageSubresourceRange{aspect_mask, mip, num_mips, layer, num_layers}});
    };
    // The Vulkan image's own counts: a 3D image has one layer whatever the description says.
    const u32 mips = current.image.image_ci.mipLevels;
    const u32 layers = current.image.image_ci.arrayLayers;
    // Per-subresource barriers of `mips` x [first_layer, end_layer), consecutive layers with one
    // old state merged into one barrier.
    auto push_subresources = [&](u32 first_mip, u32 end_mip, u32 first_layer, u32 end_layer) {
        for (u32 mip = first_mip; mip < end_mip; ++mip) {
            u32 layer = first_layer;
            while (layer < end_layer) {
                ImageState& state = current.subresource_states[mip * layers + layer];
                const ImageState from = state;
                u32 end = layer;
                while (end < end_layer && current.subresource_states[mip * layers + end] == from) {
                    current.subresource_states[mip * layers + end] = wanted;
                    ++end;
                }
                if (NeedsBarrier(from, layout, dst_access)) {
                    push(from, mip, 1, layer, end - layer);
                }
                layer = end;
            }
        }
    };

    const bool whole = !range || (range->base_mip == 0 && range->base_layer == 0 &&
                                  range->num_mips >= mips && range->num_layers >= layers);
    if (whole) {
        if (current.subresource_states.empty()) {
            if (NeedsBarrier(current.state, layout, dst_access)) {
                push(current.state, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS);
            }
        } else {
            push_subresources(0, mips, 0, layers);
            current.subresource_states.clear();
        }
        current.state = wanted;
        return;
    }
    if (current.subresource_states.empty()) {
        current.subresource_states.assign(static_cast<size_t>(mips) * layers, current.state);
    }
    const u32 first_mip = std::min(range->base_mip, mips);
    const u32 end_mip = std::min(mips, first_mip + range->num_mips);
    const u32 first_layer = std::min(range->base_layer, layers);
    const u32 end_layer = std::min(layers, first_layer + range->num_layers);
    push_subresources(first_mip, end_mip, first_layer, end_layer);
}

} // namespace VideoCore
