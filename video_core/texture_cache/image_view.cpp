/*
 * Turns guest descriptions of textures, colour targets and depth targets into view records, and
 * those records into Vulkan image views. The ImageViewInfo constructors work from the guest's
 * registers alone and cut off values that would wrap or leave the described texture. The ImageView
 * constructor then meets the host image: it clamps the range to the levels and layers that exist,
 * settles format and aspect through ResolveViewFormat, and creates the handle. The record keeps
 * the range as it was asked for, so the clamped range lives just in the Vulkan view and its debug
 * name.
 */
#include "video_core/texture_cache/image_view.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/resource.h"
#include "shader_recompiler/specialization.h"
#include "video_core/amdgpu/regs_color.h"
#include "video_core/amdgpu/regs_depth.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/texture_cache/image.h"

namespace VideoCore {

namespace {

using AmdGpu::ImageType;

// The number format is resolved against the data format as the guest gave it, not against the
// remapped one, so both arguments must arrive unmapped.
vk::Format RemappedFormat(AmdGpu::DataFormat data_format, AmdGpu::NumberFormat number_format) {
    return Vulkan::LiverpoolToVK::SurfaceFormat(
        AmdGpu::EffectiveDataFormat(data_format),
        AmdGpu::EffectiveNumberFormat(number_format, data_format));
}

// Layers of the whole texture: 1 for a volume, else the array size (six faces per cube),
// rounded up to a power of two under power-of-two padding.
u32 TextureLayers(const AmdGpu::Image& image) {
    if (image.type() == ImageType::Color3D) {
        return 1;
    }
    u32 layers = image.depth() + 1;
    if (image.type() == ImageType::Cube) {
        layers *= 6;
    }
    // Padding comes after the face count: a cube with depth() 1 has 2 * 6 = 12 layers, which
    // padding raises to 16. A single layer stays 1.
    if (image.pow2pad() && layers >= 2) {
        layers = std::bit_ceil(layers);
    }
    return layers;
}

bool IsMultisampleType(ImageType type) {
    return type == ImageType::Color2DMsaa || type == ImageType::Color2DMsaaArray;
}

ImageType TargetViewType(u32 layers) {
    return layers > 1 ? ImageType::Color2DArray : ImageType::Color2D;
}

// The slices a target view register names, first to last. The image holds slices 0 to the last
// one, so a first slice above the last names none the image has: the view keeps the last slice.
// `warned` keeps it to one Warning per kind of target.
SubresourceRange TargetSlices(const char* target, u64 address, u32 first, u32 last,
                              std::atomic<bool>& warned) {
    // With first 5 and last 2 the count below would be 2 - 5 + 1, which wraps to a huge unsigned
    // number; setting first to 2 gives one layer instead.
    if (first > last) {
        // The exchange returns the old value, so one thread alone sees false and logs, even when
        // several build views at once. Relaxed order is enough because the flag guards no other
        // data.
        if (!warned.exchange(true, std::memory_order_relaxed)) {
            LOG_WARNING("Render.Vulkan",
                        "{} view at {:#x} starts at slice {}, above its last slice {}; the view "
                        "takes slice {} alone",
                        target, address, first, last, last);
        }
        first = last;
    }
    SubresourceRange range;
    range.base_layer = first;
    range.num_layers = last - first + 1;
    return range;
}

// Each pair shares its channel order and bit layout, so the same bytes can be read through either
// format. Formats without an entry come back unchanged, which lets callers pass any format.
vk::Format UnormTwin(vk::Format format) {
    switch (format) {
    case vk::Format::eR8Srgb:
        return vk::Format::eR8Unorm;
    case vk::Format::eR8G8Srgb:
        return vk::Format::eR8G8Unorm;
    case vk::Format::eR8G8B8A8Srgb:
        return vk::Format::eR8G8B8A8Unorm;
    case vk::Format::eB8G8R8A8Srgb:
        return vk::Format::eB8G8R8A8Unorm;
    case vk::Format::eA8B8G8R8SrgbPack32:
        return vk::Format::eA8B8G8R8UnormPack32;
    default:
        return format;
    }
}

// Colour formats are listed beside the depth ones because a guest texture descriptor can name the
// depth plane as plain 16-bit or 32-bit data.
bool IsDepthReading(vk::Format format) {
    switch (format) {
    case vk::Format::eR16Unorm:
    case vk::Format::eR32Uint:
    case vk::Format::eR32Sfloat:
    case vk::Format::eD16Unorm:
    case vk::Format::eD32Sfloat:
        return true;
    default:
        return false;
    }
}

bool IsStencilReading(vk::Format format) {
    return format == vk::Format::eR8Unorm || format == vk::Format::eR8Uint ||
           format == vk::Format::eS8Uint;
}

// Depth is tested first, so a view that carries both the depth and the stencil aspect is named
// "Depth".
const char* AspectName(vk::ImageAspectFlags aspect) {
    if (aspect & vk::ImageAspectFlagBits::eDepth) {
        return "Depth";
    }
    if (aspect & vk::ImageAspectFlagBits::eStencil) {
        return "Stencil";
    }
    return "Color";
}

} // namespace

ImageViewInfo::ImageViewInfo(const AmdGpu::Image& image, const Shader::ImageResource& desc)
    : is_storage{desc.is_written != 0} {
    AmdGpu::NumberFormat number_format = image.num_format();
    // Storage images are generally not available in sRGB formats, so a written texture is
    // described as unorm from the start.
    if (number_format == AmdGpu::NumberFormat::Srgb && is_storage) {
        number_format = AmdGpu::NumberFormat::Unorm;
    }
    format = RemappedFormat(image.data_format(), number_format);
    if (desc.is_depth) {
        format = Vulkan::LiverpoolToVK::PromoteFormatToDepth(format);
    }

    const ImageType raw_type = image.type();
    const bool is_array = desc.is_array != 0;
    range.base_mip = image.base_level();
    // Signed arithmetic lets a base level above the last one show as zero or less: base 3 with
    // last 1 gives -1, which becomes one level instead of a wrapped count. Multisampled types get
    // one level whatever the level fields hold.
    const s32 levels = static_cast<s32>(image.last_level()) + 1 - static_cast<s32>(image.base_level());
    range.num_mips = IsMultisampleType(raw_type) || levels <= 0 ? 1u : static_cast<u32>(levels);
    if (desc.mip_mode == Shader::MipMode::Fixed) {
        // The shader's code names one level, which the view must start at; it stays in the image.
        const u32 last = std::max<u32>(image.last_level(), image.base_level());
        // With base level 2, fixed_mip 3 and last level 4 the sum 5 is cut to 4. If the
        // descriptor's base lies above its last level, `last` is the base itself and the view
        // stays there.
        range.base_mip = std::min<u32>(range.base_mip + desc.fixed_mip, last);
        range.num_mips = 1;
    }
    // TextureLayers gives at least 1, so the subtraction cannot wrap. A volume yields 0 here, and
    // a base of 7 in a six-layer texture becomes 5. The layer count set next is not cut against
    // this base; ClampToImage does that once the host image is known.
    range.base_layer = std::min(image.base_array(), TextureLayers(image) - 1);
    range.num_layers = image.NumViewLayers(is_array);
    type = Shader::ViewType(image, is_array);
    min_lod = image.min_lod();
    // Vulkan demands the identity swizzle for storage image views, and that is what the default
    // mapping means.
    if (!is_storage) {
        mapping = Vulkan::LiverpoolToVK::ComponentMapping(image.DstSelect());
    }
}

ImageViewInfo::ImageViewInfo(const AmdGpu::ColorBuffer& color_buffer) {
    // The flag is local to this constructor, so a warning about a render target does not silence
    // the one about depth targets.
    static std::atomic<bool> warned{false};
    // A linear general target ignores its start slice: the view covers slice 0 up to the slice
    // maximum.
    range = TargetSlices("Render target", color_buffer.Address(),
                         color_buffer.IsLinearGeneral() ? 0 : color_buffer.SliceStart(),
                         color_buffer.SliceMax(), warned);
    type = TargetViewType(range.num_layers);
    format = RemappedFormat(color_buffer.GetDataFmt(), color_buffer.GetNumberFmt());
}

// For a depth target the storage flag records whether depth writes are on. As records compare by
// every field, the same slices with writes on and with writes off are two different views.
ImageViewInfo::ImageViewInfo(const AmdGpu::DepthBuffer& depth_buffer, AmdGpu::DepthView view,
                             AmdGpu::DepthControl control)
    : is_storage{control.ZWriteEnable()} {
    format = Vulkan::LiverpoolToVK::DepthFormat(depth_buffer.GetZFormat(),
                                                depth_buffer.GetStencilFormat());
    static std::atomic<bool> warned{false};
    // The base register counts 256-byte units and is widened before the shift, so its upper bits
    // survive. The address serves the warning text alone.
    range = TargetSlices("Depth target", u64{depth_buffer.z_read_base} << 8, view.SliceStart(),
                         view.SliceMax(), warned);
    type = TargetViewType(range.num_layers);
}

// The sample count belongs to the Vulkan image and not to the view type, so a multisampled 2D view
// maps to the same type as a plain one.
vk::ImageViewType ConvertImageViewType(ImageType type) {
    switch (type) {
    case ImageType::Color1D:
        return vk::ImageViewType::e1D;
    case ImageType::Color2D:
    case ImageType::Color2DMsaa:
        return vk::ImageViewType::e2D;
    case ImageType::Color3D:
        return vk::ImageViewType::e3D;
    case ImageType::Color1DArray:
        return vk::ImageViewType::e1DArray;
    case ImageType::Color2DArray:
        return vk::ImageViewType::e2DArray;
    default:
        UNREACHABLE_MSG("Unexpected image view type {}", static_cast<u64>(type));
    }
}

// Layered host images are judged by their plain type, so array types appear on the view side
// alone. A 2D view is also accepted on a volume, where its layers are depth slices.
bool IsViewTypeCompatible(ImageType view_type, ImageType image_type) {
    switch (view_type) {
    case ImageType::Color2D:
    case ImageType::Color2DArray:
    case ImageType::Color2DMsaa:
    case ImageType::Color2DMsaaArray:
        return image_type == ImageType::Color2D || image_type == ImageType::Color3D;
    case ImageType::Color1D:
    case ImageType::Color1DArray:
        return image_type == ImageType::Color1D;
    case ImageType::Color3D:
        return image_type == ImageType::Color3D;
    default:
        UNREACHABLE_MSG("Unexpected image view type {}", static_cast<u64>(view_type));
    }
}

ViewFormat ResolveViewFormat(const ImageViewInfo& info, vk::Format image_format,
                             vk::ImageAspectFlags image_aspect) {
    ViewFormat view{info.format, image_aspect};
    // An eD32SfloatS8Uint image viewed as eR32Sfloat becomes its own format with the depth aspect.
    // A format that matches neither this test nor the next keeps the requested format and all the
    // image's aspects.
    if ((image_aspect & vk::ImageAspectFlagBits::eDepth) && IsDepthReading(view.format)) {
        view = {image_format, vk::ImageAspectFlagBits::eDepth};
    }
    // This looks at view.format, which the depth branch may have replaced by the image's own
    // format. A combined depth-stencil format is no stencil reading, so a depth match stays as it
    // is.
    if ((image_aspect & vk::ImageAspectFlagBits::eStencil) && IsStencilReading(view.format)) {
        view = {image_format, vk::ImageAspectFlagBits::eStencil};
    }
    if (info.is_storage) {
        view.format = UnormTwin(view.format);
    }
    return view;
}

namespace {

SubresourceRange ClampToImage(SubresourceRange range, const vk::ImageCreateInfo& image,
                              vk::ImageViewType view_type) {
    // The base is clamped before the count, since the count may reach just as far as the levels
    // left after it. With 5 levels, base 3 and count 4 become levels 3 and 4; a count of 0 becomes
    // 1. The image must have at least one level and one layer.
    range.base_mip = std::min(range.base_mip, image.mipLevels - 1);
    range.num_mips = std::clamp(range.num_mips, 1u, image.mipLevels - range.base_mip);
    // The layers of a 2D view of a volume are the slices of its level.
    u32 layers = image.arrayLayers;
    if (image.imageType == vk::ImageType::e3D && view_type != vk::ImageViewType::e3D) {
        // The shift relies on the clamped base level. A volume 16 deep has 4 slices at level 2,
        // and the lower bound keeps one slice where the shift reaches 0.
        layers = std::max(image.extent.depth >> range.base_mip, 1u);
    }
    range.base_layer = std::min(range.base_layer, layers - 1);
    range.num_layers = std::clamp(range.num_layers, 1u, layers - range.base_layer);
    return range;
}

} // namespace

ImageView::ImageView(const Vulkan::Instance& instance, const ImageViewInfo& info_,
                     const Image& image)
    : info{info_} {
    // Guest descriptors may name levels or layers the image does not have (a BASE_LEVEL above
    // LAST_LEVEL): the view covers the ones it has.
    const vk::ImageViewType view_type = ConvertImageViewType(info.type);
    const SubresourceRange range =
        ClampToImage(info.range, image.backing->image.image_ci, view_type);
    vk::ImageUsageFlags usage = image.usage_flags;
    // A view takes over all usages of its image unless told otherwise, and Vulkan requires its
    // format to support them. Dropping storage here lets a sampled view use a format, such as an
    // sRGB one, that cannot be stored to.
    if (!info.is_storage) {
        usage &= ~vk::ImageUsageFlagBits::eStorage;
    }
    vk::StructureChain<vk::ImageViewCreateInfo, vk::ImageViewUsageCreateInfo,
                       vk::ImageViewMinLodCreateInfoEXT>
        chain{};
    chain.get<vk::ImageViewUsageCreateInfo>().usage = usage;
    // A raw value of 384 means level 1.5. It is capped at the last level of the clamped range, so
    // a view of levels 0 to 1 gets 1.0. Without the extension, or with no minimum, the structure
    // must leave the chain, because a linked one would be read.
    if (info.min_lod != 0 && instance.IsImageViewMinLodSupported()) {
        const u32 last_level = range.base_mip + range.num_mips - 1;
        chain.get<vk::ImageViewMinLodCreateInfoEXT>().minLod =
            std::min(static_cast<float>(last_level), static_cast<float>(info.min_lod) / 256.0f);
    } else {
        chain.unlink<vk::ImageViewMinLodCreateInfoEXT>();
    }

    const ViewFormat view = ResolveViewFormat(info, image.info.pixel_format, image.aspect_mask);
    vk::ImageViewCreateInfo& create_info = chain.get<vk::ImageViewCreateInfo>();
    create_info.image = image.GetImage();
    create_info.viewType = view_type;
    create_info.format = instance.GetSupportedFormat(view.format, image.format_features);
    create_info.components = info.mapping;
    create_info.subresourceRange = vk::ImageSubresourceRange{
        view.aspect, range.base_mip, range.num_mips, range.base_layer, range.num_layers};

    // A mismatch is logged and creation goes on, so the message precedes whatever the driver
    // reports.
    if (!IsViewTypeCompatible(info.type, image.info.type)) {
        LOG_ERROR("Render.Vulkan", "image view type {} is incompatible with image type {}",
                  AmdGpu::NameOf(info.type), AmdGpu::NameOf(image.info.type));
    }

    const vk::Device device = instance.GetDevice();
    auto [result, created] = device.createImageViewUnique(create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create image view: {}",
               vk::to_string(result));
    image_view = std::move(created);

    const ImageInfo& image_info = image.info;
    Vulkan::SetObjectName(device, *image_view, "ImageView {}x{}x{} {:#x}:{:#x} {}:{} {}:{} ({})",
                          image_info.size.width, image_info.size.height, image_info.size.depth,
                          image_info.guest_address, image_info.guest_size, range.base_mip,
                          range.base_mip + range.num_mips - 1, range.base_layer,
                          range.base_layer + range.num_layers - 1, AspectName(view.aspect));
}

ImageView::~ImageView() = default;

} // namespace VideoCore
