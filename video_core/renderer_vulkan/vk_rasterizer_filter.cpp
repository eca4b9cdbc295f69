// Draw packets that are no draws: the colour unit's fast-clear elimination, resolve and FMASK
// decompression modes, draws without a primitive type, and the depth-block override that turns a
// colour-less draw into a depth-stencil copy.
#include <atomic>

#include "common/logging/log.h"
#include "video_core/amdgpu/regs_color.h"
#include "video_core/amdgpu/regs_depth.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_runtime.h"

namespace Vulkan {

namespace {

// Decides from the current registers whether a draw packet goes on as a draw or is finished here
// as something else. FilterDraw carries out the replacement work and returns false when nothing is
// left to draw, while IsSpecialDraw gives the same verdict without side effects, so the two must
// change together. The operations build image descriptions from registers and look the images up
// in the texture cache. They then read the slice ranges back from those same descriptions, because
// the lookup may narrow them, and record the work through the runtime between host markers.
constexpr u32 CB_COLOR_CONTROL = 0xA202;
constexpr u32 DB_RENDER_OVERRIDE = 0xA003;
constexpr u32 DB_HTILE_DATA_BASE = 0xA005;

// CB_COLOR_CONTROL modes.
constexpr u32 MODE_DISABLE = 0;
constexpr u32 MODE_ELIMINATE_FAST_CLEAR = 2;
constexpr u32 MODE_RESOLVE = 3;
constexpr u32 MODE_FMASK_DECOMPRESS = 5;

// DB_RENDER_OVERRIDE: force Z dirty and valid; force stencil dirty and valid.
constexpr u32 FORCE_Z = 0x28000000;
// Each mask holds two bits, 27 and 29 for depth, 28 and 30 for stencil. Both bits of a pair have
// to be set, which is why the tests compare with the whole mask and not with zero.
constexpr u32 FORCE_STENCIL = 0x50000000;

// The mode sits in bits 4 to 6: a register value of 0x50 gives 5, the FMASK decompression.
u32 ColorMode(const AmdGpu::Regs& regs) {
    return (regs.reg_array[CB_COLOR_CONTROL] >> 4) & 7;
}

AmdGpu::PrimitiveType PrimitiveTypeOf(const AmdGpu::Regs& regs) {
    return AmdGpu::PrimitiveTypeField(regs.reg_array[AmdGpu::Regs::PrimitiveTypeIndex]);
}

// A primitive type no topology stands for: the draw is skipped, with one Warning.
bool UnknownPrimitive(AmdGpu::PrimitiveType type) {
    // None is left out because FilterDraw skips it on a path of its own, with a trace and a marker
    // instead of the warning.
    return type != AmdGpu::PrimitiveType::None && !LiverpoolToVK::IsDrawablePrimitive(type);
}

// The override asks to copy depth or stencil from the read to a different write surface.
bool DepthStencilCopyRequested(const AmdGpu::Regs& regs) {
    const u32 override_bits = regs.reg_array[DB_RENDER_OVERRIDE];
    const auto depth = regs.Get<AmdGpu::DepthBuffer>();
    // Depth and stencil are judged separately, and one of them is enough. With both force bits
    // set, a valid format, read base 0x1000 and write base 0x2000, a copy is requested. With
    // 0x1000 for both bases the surface would be copied onto itself, so the packet stays an
    // ordinary draw.
    const bool depth_copy = (override_bits & FORCE_Z) == FORCE_Z && depth.z_read_base != 0 &&
                            depth.GetZFormat() != AmdGpu::DepthBuffer::ZFormat::Invalid &&
                            depth.z_write_base != 0 && depth.z_write_base != depth.z_read_base;
    const bool stencil_copy =
        (override_bits & FORCE_STENCIL) == FORCE_STENCIL && depth.stencil_read_base != 0 &&
        depth.GetStencilFormat() != AmdGpu::DepthBuffer::StencilFormat::Invalid &&
        depth.stencil_write_base != 0 && depth.stencil_write_base != depth.stencil_read_base;
    return depth_copy || stencil_copy;
}

u64 ColorAddress(const AmdGpu::ColorBuffer& buffer) {
    // Base registers count in units of 256 bytes. The value is widened before the shift so that
    // its top bits survive it.
    u64 address = u64{buffer.base_address} << 8;
    if (buffer.IsLinearGeneral()) {
        // A linear general surface may start inside such a unit: base 0x1234 with 0x40 in the
        // view's low byte gives 0x123440. The result is used for marker texts, not for lookups.
        address |= buffer.view & 0xFF;
    }
    return address;
}

} // namespace

// True exactly where FilterDraw returns false. A new case in one needs its counterpart in the
// other, or callers will see two different answers for the same registers.
bool Rasterizer::IsSpecialDraw() const {
    const AmdGpu::Regs& regs = Regs();
    const u32 mode = ColorMode(regs);
    const AmdGpu::PrimitiveType primitive = PrimitiveTypeOf(regs);
    return mode == MODE_ELIMINATE_FAST_CLEAR || mode == MODE_RESOLVE ||
           mode == MODE_FMASK_DECOMPRESS || primitive == AmdGpu::PrimitiveType::None ||
           UnknownPrimitive(primitive) || (mode == MODE_DISABLE && DepthStencilCopyRequested(regs));
}

// Returns true if the draw should go on, false if it has been replaced or skipped. The colour mode
// is looked at first, so a resolve or fast-clear elimination runs whatever primitive type the
// packet carries. An operation that finds nothing to do still ends the packet: false does not mean
// that work was recorded.
bool Rasterizer::FilterDraw() {
    const AmdGpu::Regs& regs = Regs();
    switch (ColorMode(regs)) {
    case MODE_FMASK_DECOMPRESS:
        LOG_TRACE("Render.Vulkan", "FMask decompression pass skipped");
        ScopedMarkerInsert("FmaskDecompress", false);
        return false;
    case MODE_RESOLVE:
        LOG_TRACE("Render.Vulkan", "Resolve pass");
        Resolve();
        return false;
    case MODE_ELIMINATE_FAST_CLEAR:
        EliminateFastClear();
        return false;
    default:
        break;
    }
    const AmdGpu::PrimitiveType primitive = PrimitiveTypeOf(regs);
    if (primitive == AmdGpu::PrimitiveType::None) {
        LOG_TRACE("Render.Vulkan", "Primitive type 'None' skipped");
        ScopedMarkerInsert("PrimitiveTypeNone", false);
        return false;
    }
    if (UnknownPrimitive(primitive)) {
        static std::atomic<bool> warned{false};
        // One flag for the whole process: the first unknown type is reported and later ones, even
        // of another type, are skipped silently. Relaxed order is enough, as the flag guards no
        // other data.
        if (!warned.exchange(true, std::memory_order_relaxed)) {
            LOG_WARNING("Render.Vulkan", "Draw skipped: primitive type {} (VGT_PRIMITIVE_TYPE {:#x}) "
                        "has no topology", static_cast<u32>(primitive),
                        regs.reg_array[AmdGpu::Regs::PrimitiveTypeIndex]);
        }
        return false;
    }
    // The copy replaces the draw only with colour output disabled. In any other mode that gets
    // this far, the draw goes on even if the override bits are set.
    if (ColorMode(regs) == MODE_DISABLE && DepthStencilCopyRequested(regs)) {
        LOG_TRACE("Render.Vulkan", "Performing depth-stencil override copy");
        DepthStencilCopy();
        return false;
    }
    return true;
}

// Describes the colour target of one slot for a lookup. The caller checks first that the slot
// holds a valid buffer, since nothing is checked here.
VideoCore::TextureCache::ImageDesc Rasterizer::RenderTargetRequest(u32 slot) const {
    const auto buffer = Regs().Get<AmdGpu::ColorBuffer>(AmdGpu::ColorBuffer::RegIndex(slot));
    VideoCore::TextureCache::ImageDesc desc;
    desc.info = VideoCore::ImageInfo{buffer, Extent(slot)};
    desc.view_info = VideoCore::ImageViewInfo{buffer};
    desc.type = VideoCore::TextureCache::BindingType::RenderTarget;
    desc.allow_partial = true;
    return desc;
}

VideoCore::TextureCache::ImageDesc Rasterizer::DepthTargetRequest(bool write_surface) const {
    const AmdGpu::Regs& regs = Regs();
    const auto buffer = regs.Get<AmdGpu::DepthBuffer>();
    const AmdGpu::DepthView view{regs.reg_array[AmdGpu::Regs::DepthViewIndex]};
    const AmdGpu::DepthControl control{regs.reg_array[AmdGpu::Regs::DepthControlIndex]};
    VideoCore::TextureCache::ImageDesc desc;
    // SliceMax is the last slice's index, so one is added to get a count: a maximum of 5 means six
    // slices. write_surface chooses between the write and the read base of the same registers,
    // which lets DepthStencilCopy describe both ends with two calls.
    desc.info = VideoCore::ImageInfo{buffer, view.SliceMax() + 1,
                                     u64{regs.reg_array[DB_HTILE_DATA_BASE]} << 8,
                                     Extent(AmdGpu::DepthExtentIndex), write_surface};
    desc.view_info = VideoCore::ImageViewInfo{buffer, view, control};
    desc.type = VideoCore::TextureCache::BindingType::DepthTarget;
    desc.allow_partial = true;
    return desc;
}

// Gives both images or two null pointers, never just one, so callers need to test only the first.
// The descriptions are taken by reference because callers use their view ranges after the lookup.
std::pair<VideoCore::Image*, VideoCore::Image*> Rasterizer::FindTransferPair(
    VideoCore::TextureCache::ImageDesc& src_desc, VideoCore::TextureCache::ImageDesc& dst_desc,
    bool exact_format) {
    const Common::SlotId src_id = texture_cache.FindImage(src_desc, exact_format);
    const Common::SlotId dst_id = texture_cache.FindImage(dst_desc, exact_format);
    if (!src_id || !dst_id) {
        return {};
    }
    // Both hold what guest memory holds before the GPU reads one and writes part of the other.
    texture_cache.UpdateImage(src_id);
    texture_cache.UpdateImage(dst_id);
    VideoCore::Image& src = texture_cache.GetImage(src_id);
    VideoCore::Image& dst = texture_cache.GetImage(dst_id);
    texture_cache.TouchImage(src);
    texture_cache.TouchImage(dst);
    return {&src, &dst};
}

// The flag belongs to the caller, so each operation gets its own single warning. Both pointers
// must be non-null, because the source is read for the message.
bool Rasterizer::SameSurface(const char* operation, const VideoCore::Image* source,
                             const VideoCore::Image* destination, std::atomic<bool>& warned) {
    if (source != destination) {
        return false;
    }
    // A copy of an image onto itself would read and write it in two layouts at once.
    if (!warned.exchange(true, std::memory_order_relaxed)) {
        LOG_WARNING("Render.Vulkan", "{} skipped: source and destination are one surface at {:#x}",
                    operation, source->info.guest_address);
    }
    return true;
}

// Writes the clear colour into the image itself if the metadata still marks the target as
// fast-cleared. Only colour slot 0 is handled.
void Rasterizer::EliminateFastClear() {
    const AmdGpu::Regs& regs = Regs();
    const auto buffer = regs.Get<AmdGpu::ColorBuffer>(AmdGpu::ColorBuffer::RegIndex(0));
    if (!buffer.IsValid() || !buffer.FastClearEnabled()) {
        return;
    }
    VideoCore::TextureCache::ImageDesc desc = RenderTargetRequest(0);
    const Common::SlotId image_id = texture_cache.FindImage(desc);
    if (!image_id) {
        return;
    }
    texture_cache.FindRenderTarget(image_id, desc);

    const u64 cmask_address = u64{buffer.cmask_base} << 8;
    const auto meta = texture_cache.SurfaceMetaInfo(cmask_address);
    // The view's slices, as narrowed to what the image holds.
    const VideoCore::SubresourceRange& slices = desc.view_info.range;
    // Without metadata, or with the first slice's bit unset, no clear is pending and the image
    // keeps its contents.
    if (!meta || ((meta->clear_mask >> (slices.base_layer % 32)) & 1) == 0) {
        return;
    }
    u32 cleared = 0;
    for (u32 slice = slices.base_layer; slice < slices.base_layer + slices.num_layers; ++slice) {
        // One bit per slice, wrapping at 32: base layer 2 with three layers gives bits 2, 3 and 4,
        // or 0x1C.
        cleared |= 1u << (slice % 32);
    }
    // Takes the pending marks off these slices. Left set, they would make the next elimination
    // clear the image again, over whatever was drawn since.
    texture_cache.UpdateSurfaceMeta(cmask_address, 0, cleared);

    VideoCore::Image& image = texture_cache.GetImage(image_id);
    texture_cache.TouchImage(image);
    const vk::ClearValue clear_value{LiverpoolToVK::ColorBufferClearValue(buffer)};
    ScopeMarkerBegin(fmt::format("EliminateFastClear:MRT={:#x}:M={:#x}", ColorAddress(buffer),
                                 cmask_address),
                     false);
    runtime.ClearImage(&image, desc.view_info.range, clear_value);
    ScopeMarkerEnd(false);
}

// Resolves colour slot 0 into slot 1, each with its own slice range. Both lookups ask for the
// exact format.
void Rasterizer::Resolve() {
    const AmdGpu::Regs& regs = Regs();
    const auto src_buffer = regs.Get<AmdGpu::ColorBuffer>(AmdGpu::ColorBuffer::RegIndex(0));
    const auto dst_buffer = regs.Get<AmdGpu::ColorBuffer>(AmdGpu::ColorBuffer::RegIndex(1));
    // There is no surface to look up behind an empty slot.
    if (!src_buffer.IsValid() || !dst_buffer.IsValid()) {
        LOG_WARNING("Render.Vulkan", "Resolve skipped: colour target {} holds no buffer",
                    src_buffer.IsValid() ? 1 : 0);
        return;
    }
    VideoCore::TextureCache::ImageDesc src_desc = RenderTargetRequest(0);
    VideoCore::TextureCache::ImageDesc dst_desc = RenderTargetRequest(1);
    const auto [src, dst] = FindTransferPair(src_desc, dst_desc, true);
    static std::atomic<bool> warned{false};
    if (src == nullptr || SameSurface("Resolve", src, dst, warned)) {
        return;
    }
    ScopeMarkerBegin(fmt::format("Resolve:MRT0={:#x}:MRT1={:#x}", ColorAddress(src_buffer),
                                 ColorAddress(dst_buffer)),
                     false);
    runtime.ResolveImage(src, dst, src_desc.view_info.range, dst_desc.view_info.range);
    ScopeMarkerEnd(false);
}

// Depth and stencil travel together as one image pair, so both depth bases are needed even if the
// override asked for stencil alone.
void Rasterizer::DepthStencilCopy() {
    const AmdGpu::Regs& regs = Regs();
    const auto buffer = regs.Get<AmdGpu::DepthBuffer>();
    // Depth surfaces are found by their depth address: without one there is nothing to copy.
    if (buffer.z_read_base == 0 || buffer.z_write_base == 0) {
        LOG_WARNING("Render.Vulkan", "Depth-stencil copy skipped: no depth surface to copy {}",
                    buffer.z_read_base == 0 ? "from" : "to");
        return;
    }
    VideoCore::TextureCache::ImageDesc read_desc = DepthTargetRequest(false);
    VideoCore::TextureCache::ImageDesc write_desc = DepthTargetRequest(true);
    const auto [read_image, write_image] = FindTransferPair(read_desc, write_desc, false);
    static std::atomic<bool> warned{false};
    if (read_image == nullptr ||
        SameSurface("Depth-stencil copy", read_image, write_image, warned)) {
        return;
    }
    // The depth view's slices, as narrowed to what the image holds; level 0 only.
    VideoCore::SubresourceRange range = read_desc.view_info.range;
    // One range serves both images, taken from the read side.
    range.base_mip = 0;
    range.num_mips = 1;
    ScopeMarkerBegin(fmt::format("DepthStencilCopy:DR={:#x}:SR={:#x}:DW={:#x}:SW={:#x}",
                                 u64{buffer.z_read_base} << 8, u64{buffer.stencil_read_base} << 8,
                                 u64{buffer.z_write_base} << 8,
                                 u64{buffer.stencil_write_base} << 8),
                     false);
    runtime.CopyDepthStencil(read_image, write_image, range);
    ScopeMarkerEnd(false);
}

} // namespace Vulkan
