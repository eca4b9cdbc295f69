/*
 * Makes and tracks the Vulkan images that stand for guest surfaces. An Image derives flags, usage,
 * aspect and host format from its ImageInfo, asks the device for limits and creates a first
 * backing through UniqueImage, which owns the handle and memory and releases them through the
 * scheduler. FindView then makes or reuses views on the current backing, while GetBarriers appends
 * barriers from its recorded state. That state changes without any command being recorded, so the
 * caller has to submit the barriers in the order of the calls.
 */
#include "video_core/texture_cache/image.h"

#include <optional>
#include <utility>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/orvex_stats.h"
#include "common/timer.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace VideoCore {

namespace {

// Writes after which a barrier is needed even when layout and access stay the same: two transfer
// writes in a row in eGeneral must still be ordered against each other.
constexpr vk::AccessFlags2 WRITE_ACCESS_NEEDING_BARRIER = vk::AccessFlagBits2::eShaderWrite |
                                                          vk::AccessFlagBits2::eTransferWrite |
                                                          vk::AccessFlagBits2::eMemoryWrite;

// A subresource already in the layout with the same read access needs nothing.
bool NeedsBarrier(const ImageState& state, vk::ImageLayout layout, vk::AccessFlags2 access) {
    return state.layout != layout || state.access != access ||
           (state.access & WRITE_ACCESS_NEEDING_BARRIER);
}

// Adds the construction time to the frame statistics however the constructor is left.
class CreateTimer {
public:
    CreateTimer() : start{OrvexStats::enabled ? Common::SteadyNanoseconds() : 0} {}
    ~CreateTimer() {
        if (OrvexStats::enabled) {
            OrvexStats::t_image_create.fetch_add(Common::SteadyNanoseconds() - start,
                                                 std::memory_order_relaxed);
        }
    }
    CreateTimer(const CreateTimer&) = delete;
    CreateTimer& operator=(const CreateTimer&) = delete;

private:
    u64 start;
};

vk::ImageUsageFlags UsageFor(const ImageInfo& info, const Vulkan::Instance& instance) {
    using Usage = vk::ImageUsageFlagBits;
    const vk::ImageUsageFlags transfer_sampled =
        Usage::eTransferSrc | Usage::eTransferDst | Usage::eSampled;
    // Block-compressed formats cannot be colour attachments, so only eStorage is added. It is
    // provisional: QuerySupportedSamples takes it out when the device accepts the image only
    // without it.
    if (info.props.is_block) {
        return transfer_sampled | Usage::eStorage;
    }
    if (info.props.is_depth) {
        return transfer_sampled | Usage::eDepthStencilAttachment;
    }
    vk::ImageUsageFlags usage = transfer_sampled | Usage::eStorage | Usage::eColorAttachment;
    if (instance.IsAttachmentFeedbackLoopSupported()) {
        usage |= Usage::eAttachmentFeedbackLoopEXT;
    }
    return usage;
}

vk::ImageAspectFlags AspectFor(const ImageInfo& info) {
    if (info.props.is_block || !info.props.is_depth) {
        return vk::ImageAspectFlagBits::eColor;
    }
    return info.props.has_stencil
               ? vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil
               : vk::ImageAspectFlags{vk::ImageAspectFlagBits::eDepth};
}

vk::ImageCreateFlags CreateFlagsFor(const ImageInfo& info, const Vulkan::Instance& instance) {
    // eMutableFormat allows views in another format than the image's; eExtendedUsage allows usage
    // that the image's own format lacks as long as a view format has it.
    vk::ImageCreateFlags flags =
        vk::ImageCreateFlagBits::eMutableFormat | vk::ImageCreateFlagBits::eExtendedUsage;
    if (info.props.is_volume) {
        flags |= vk::ImageCreateFlagBits::e2DArrayCompatible;
        const auto& view_of_3d = instance.GetImage2DViewOf3DFeatures();
        // 2D views of a volume may go into descriptors only with this extension: image2DViewOf3D
        // covers storage images and sampler2DViewOf3D sampled ones. The flag is set only when both
        // are there.
        if (instance.IsImage2DViewOf3DSupported() && view_of_3d.image2DViewOf3D &&
            view_of_3d.sampler2DViewOf3D) {
            flags |= vk::ImageCreateFlagBits::e2DViewCompatibleEXT;
        }
    }
    // Allows an uncompressed view with one texel per block, such as a 64-bit format over BC1.
    // Vulkan requires eMutableFormat with it, which is set above.
    if (info.props.is_block && instance.IsBlockTexelViewSupported()) {
        flags |= vk::ImageCreateFlagBits::eBlockTexelViewCompatible;
    }
    return flags;
}

// Guest descriptors can ask for more than any device holds (a cube of 8192 slices is 49152
// layers); such a request must not reach image creation.
bool WithinLimits(const vk::ImageCreateInfo& create_info, const vk::ImageFormatProperties& limits) {
    // Sizes equal to the limit pass. create_info.samples is a single bit, tested against the
    // device's mask of counts.
    return create_info.extent.width <= limits.maxExtent.width &&
           create_info.extent.height <= limits.maxExtent.height &&
           create_info.extent.depth <= limits.maxExtent.depth &&
           create_info.mipLevels <= limits.maxMipLevels &&
           create_info.arrayLayers <= limits.maxArrayLayers &&
           (limits.sampleCounts & create_info.samples);
}

} // namespace

// Storage and the feedback loop add no feature, so Create picks the host format without asking for
// storage support; QuerySupportedSamples settles that afterwards.
vk::FormatFeatureFlags2 FormatFeaturesFor(vk::ImageUsageFlags usage) {
    vk::FormatFeatureFlags2 features = vk::FormatFeatureFlagBits2::eSampledImage |
                                       vk::FormatFeatureFlagBits2::eTransferSrc |
                                       vk::FormatFeatureFlagBits2::eTransferDst;
    if (usage & vk::ImageUsageFlagBits::eColorAttachment) {
        features |= vk::FormatFeatureFlagBits2::eColorAttachment;
    }
    if (usage & vk::ImageUsageFlagBits::eDepthStencilAttachment) {
        features |= vk::FormatFeatureFlagBits2::eDepthStencilAttachment;
    }
    return features;
}

UniqueImage::UniqueImage(vk::Device device_, VmaAllocator allocator_, Vulkan::Scheduler& scheduler_)
    : device{device_}, allocator{allocator_}, scheduler{&scheduler_} {}

UniqueImage::~UniqueImage() {
    Destroy();
}

// Emptying the source leaves one owner, so the source's destructor queues no release. It keeps its
// allocator and scheduler.
UniqueImage::UniqueImage(UniqueImage&& other) noexcept
    : device{other.device}, allocator{other.allocator},
      allocation{std::exchange(other.allocation, nullptr)},
      image{std::exchange(other.image, vk::Image{})}, image_ci{other.image_ci},
      allocation_size{std::exchange(other.allocation_size, 0)}, scheduler{other.scheduler} {}

UniqueImage& UniqueImage::operator=(UniqueImage&& other) noexcept {
    if (this != &other) {
        // Runs before the members are replaced, because the old image must go back through its own
        // allocator and scheduler. Without the self-check, self-assignment would release the
        // image.
        Destroy();
        device = other.device;
        allocator = other.allocator;
        allocation = std::exchange(other.allocation, nullptr);
        image = std::exchange(other.image, vk::Image{});
        image_ci = other.image_ci;
        allocation_size = std::exchange(other.allocation_size, 0);
        scheduler = other.scheduler;
    }
    return *this;
}

void UniqueImage::Create(const vk::ImageCreateInfo& create_info) {
    ASSERT_MSG(allocator != nullptr && scheduler != nullptr, "Image created without an allocator");
    ASSERT(!image);
    image_ci = create_info;
    const Vulkan::AllocationCreateInfo alloc_info{
        .flags = Vulkan::AllocationFlags::WithinBudget,
        .usage = Vulkan::MemoryUsage::AutoPreferDevice,
    };
    vk::Image created;
    Vulkan::AllocationInfo allocation_info{};
    const vk::Result result =
        allocator->CreateImage(create_info, alloc_info, &created, &allocation, &allocation_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed allocating image with error {}",
               vk::to_string(result));
    image = created;
    allocation_size = allocation_info.size;
}

void UniqueImage::Destroy() {
    if (image) {
        // The lambda copies the handles because the members are cleared below and this object may
        // be gone when it runs. A second Destroy finds no image and queues nothing.
        scheduler->DeferRelease([allocator = allocator, image = image, allocation = allocation] {
            allocator->Free(image, allocation);
        });
    }
    image = vk::Image{};
    allocation = nullptr;
    allocation_size = 0;
}

Image::Image(const Vulkan::Instance& instance_, Vulkan::Runtime& runtime_,
             Common::SlotVector<ImageView>& slot_image_views_, const ImageInfo& info_)
    : cpu_addr{info_.guest_address}, cpu_addr_end{info_.guest_address + info_.guest_size},
      info{info_}, instance{&instance_}, runtime{&runtime_}, slot_image_views{&slot_image_views_} {
    const CreateTimer timer;
    // Without a format nothing is created: backing stays null, uid stays 0 and mip_hashes is
    // empty, so GetImage returns a null handle and FindView asserts.
    if (info.pixel_format == vk::Format::eUndefined) {
        return;
    }
    Create();
}

void Image::Create() {
    // fetch_add returns the old value, hence the + 1: the first image gets 1, and 0 is left for
    // images that never got here. A surface refused below for its size has still used up a uid.
    uid = global_image_uid.fetch_add(1, std::memory_order_relaxed) + 1;
    mip_hashes.resize(info.resources.levels, 0);

    const vk::ImageCreateFlags create_flags = CreateFlagsFor(info, *instance);
    usage_flags = UsageFor(info, *instance);
    aspect_mask = AspectFor(info);
    format_features = FormatFeaturesFor(usage_flags);
    const vk::Format host_format = instance->GetSupportedFormat(info.pixel_format, format_features);
    const vk::ImageType type = ConvertImageType(info.type);
    // Has to run before create_info is filled, since it sets supported_samples and may take
    // eStorage out of usage_flags; both are read below.
    const std::optional<vk::ImageFormatProperties> limits =
        QuerySupportedSamples(host_format, type, create_flags);

    vk::ImageCreateInfo create_info{};
    create_info.flags = create_flags;
    create_info.imageType = type;
    create_info.format = host_format;
    // A volume has one layer, and only a volume has depth.
    create_info.extent = vk::Extent3D{info.size.width, info.size.height,
                                      type == vk::ImageType::e3D ? info.size.depth : 1u};
    create_info.mipLevels = info.resources.levels;
    create_info.arrayLayers = type == vk::ImageType::e3D ? 1u : info.resources.layers;
    create_info.samples = Vulkan::LiverpoolToVK::NumSamples(info.num_samples, supported_samples);
    create_info.tiling = vk::ImageTiling::eOptimal;
    create_info.usage = usage_flags;
    create_info.sharingMode = vk::SharingMode::eExclusive;
    create_info.initialLayout = vk::ImageLayout::eUndefined;
    // limits is empty when the device query failed, and nothing is compared then. On refusal
    // backing stays null, as for an image without a format.
    if (limits && !WithinLimits(create_info, *limits)) {
        LOG_WARNING("Render.Vulkan",
                    "Surface at {:#x} ({}x{}x{}, {} levels, {} layers) is beyond what the device "
                    "allows for {} ({}x{}x{}, {} levels, {} layers); it is not created",
                    info.guest_address, create_info.extent.width, create_info.extent.height,
                    create_info.extent.depth, create_info.mipLevels, create_info.arrayLayers,
                    vk::to_string(host_format), limits->maxExtent.width, limits->maxExtent.height,
                    limits->maxExtent.depth, limits->maxMipLevels, limits->maxArrayLayers);
        return;
    }

    // backing points into the deque, which does not move its elements when more are appended, so
    // the pointer stays good as backings are added.
    BackingImage& first = backing_images.emplace_back();
    first.num_samples = info.num_samples;
    backing = &first;
    first.image = CreateBackingImage(create_info, info.num_samples, false);
}

// Queries the device with the full usage and, if the format is refused, again without eStorage. A
// failed query writes nothing, so supported_samples stays e1 and limits stays empty until one
// succeeds.
std::optional<vk::ImageFormatProperties> Image::QuerySupportedSamples(
    vk::Format host_format, vk::ImageType type, vk::ImageCreateFlags create_flags) {
    const vk::PhysicalDevice physical_device = instance->GetPhysicalDevice();
    std::optional<vk::ImageFormatProperties> limits;
    const auto query = [&](vk::ImageUsageFlags usage) {
        const vk::PhysicalDeviceImageFormatInfo2 format_info{
            host_format, type, vk::ImageTiling::eOptimal, usage, create_flags};
        vk::ImageFormatProperties2 properties{};
        const vk::Result result = physical_device.getImageFormatProperties2(&format_info, &properties);
        if (result == vk::Result::eSuccess) {
            supported_samples = properties.imageFormatProperties.sampleCounts;
            limits = properties.imageFormatProperties;
        }
        return result;
    };
    supported_samples = vk::SampleCountFlagBits::e1;
    vk::Result result = query(usage_flags);
    if (result == vk::Result::eErrorFormatNotSupported &&
        (usage_flags & vk::ImageUsageFlagBits::eStorage)) {
        const vk::ImageUsageFlags without_storage = usage_flags & ~vk::ImageUsageFlagBits::eStorage;
        result = query(without_storage);
        if (result == vk::Result::eSuccess) {
            usage_flags = without_storage;
            format_features = FormatFeaturesFor(usage_flags);
            return limits;
        }
    }
    if (result == vk::Result::eErrorFormatNotSupported) {
        LOG_ERROR("Render.Vulkan", "image format {} type {} is not supported (flags {}, usage {})",
                  vk::to_string(host_format), vk::to_string(type), vk::to_string(create_flags),
                  vk::to_string(usage_flags));
    }
    return limits;
}

// Destroying the deque hands each backing's image to the scheduler's deferred releases. The views
// are not erased here; their slots belong to the texture cache.
Image::~Image() = default;

// num_samples and is_extra_backing go only into the debug name; the real sample count is
// create_info.samples. The caller becomes the owner of the returned image.
UniqueImage Image::CreateBackingImage(const vk::ImageCreateInfo& create_info, u32 num_samples,
                                      bool is_extra_backing) const {
    UniqueImage image{instance->GetDevice(), instance->GetAllocator(), runtime->GetScheduler()};
    image.Create(create_info);
    Vulkan::SetObjectName(instance->GetDevice(), image.image,
                          "Image {}x{}x{} {} {} {:#x}:{:#x} L:{} M:{} S:{}{}", info.size.width,
                          info.size.height, info.size.depth, AmdGpu::NameOf(info.tile_mode),
                          vk::to_string(info.pixel_format), info.guest_address, info.guest_size,
                          info.resources.layers, info.resources.levels, num_samples,
                          is_extra_backing ? " (backing)" : "");
    return image;
}

ImageView& Image::FindView(const ImageViewInfo& view_info, bool ensure_samples) {
    // The texture cache hands out no image without a host image; a stencil placeholder has none.
    ASSERT_MSG(backing != nullptr, "View of the image at {:#x}, which has no host image",
               info.guest_address);
    // Only single-sampled against multisampled counts: a backing of 4 with an image of 8 stays, a
    // backing of 1 with an image of 4 is switched.
    if (ensure_samples && (backing->num_samples > 1) != (info.num_samples > 1)) {
        runtime->SetBackingSamples(this, info.num_samples, true);
    }
    // Taken after the switch, which can change backing; views belong to one backing and must be
    // looked up on the right one.
    BackingImage& current = *backing;
    if (current.last_view < current.view_infos.size() &&
        current.view_infos[current.last_view] == view_info) {
        return (*slot_image_views)[current.view_ids[current.last_view]];
    }
    for (u32 i = 0; i < current.view_infos.size(); ++i) {
        if (current.view_infos[i] == view_info) {
            current.last_view = i;
            return (*slot_image_views)[current.view_ids[i]];
        }
    }
    const Common::SlotId id = slot_image_views->insert(*instance, view_info, *this);
    current.view_infos.push_back(view_info);
    current.view_ids.push_back(id);
    return (*slot_image_views)[id];
}

ImageState Image::GetSubresourceState(u32 mip, u32 layer) const {
    if (backing->subresource_states.empty()) {
        return backing->state;
    }
    // With 6 layers, level 2 layer 1 is entry 2 * 6 + 1 = 13. Nothing is checked here, so mip and
    // layer must lie within the image.
    return backing->subresource_states[mip * backing->image.image_ci.arrayLayers + layer];
}

// Keeps one state for the whole backing until a part is moved alone. With 3 levels and 6 layers in
// one state, a new layout for level 1 splits it into 18 entries and appends 6 barriers; a later
// request for the whole image walks all 18 and merges them again.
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

    const bool whole = !range || (range->base_mip == 0 && range->base_layer == 0 &&
                                  range->num_mips == mips && range->num_layers == layers);
    if (whole && current.subresource_states.empty()) {
        if (NeedsBarrier(current.state, layout, dst_access)) {
            push(current.state, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS);
            current.state = wanted;
        }
        return;
    }
    if (current.subresource_states.empty()) {
        current.subresource_states.assign(static_cast<size_t>(mips) * layers, current.state);
    }
    const SubresourceRange requested = whole ? SubresourceRange{0, 0, mips, layers} : *range;
    for (u32 mip = requested.base_mip; mip < requested.base_mip + requested.num_mips; ++mip) {
        for (u32 layer = requested.base_layer; layer < requested.base_layer + requested.num_layers;
             ++layer) {
            const size_t index = static_cast<size_t>(mip) * layers + layer;
            // Level and layer are tested separately because index alone would, with 6 layers,
            // accept layer 6 of level 0 as layer 0 of level 1.
            ASSERT_MSG(mip < mips && layer < layers && index < current.subresource_states.size(),
                       "Barrier for level {} layer {} of an image of {} levels and {} layers", mip,
                       layer, mips, layers);
            ImageState& state = current.subresource_states[index];
            if (!NeedsBarrier(state, layout, dst_access)) {
                continue;
            }
            // state is a reference to the entry, so the barrier must read the old state before the
            // next line replaces it.
            push(state, mip, 1, layer, 1);
            state = wanted;
        }
    }
    // Each entry now has the wanted layout and access, either by a barrier or because it had them
    // already, so one state can stand for all again.
    if (whole) {
        current.subresource_states.clear();
    }
    // After a partial request the lookups here read the entries instead; after a whole one this is
    // the state of the entire backing.
    current.state = wanted;
}

} // namespace VideoCore
