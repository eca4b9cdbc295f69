// Where register and descriptor values of the console GPU become Vulkan values: compare and stencil
// operations, topology and rasterizer modes, blending, logic operations, sampler state, swizzles,
// surface and depth formats, sample counts and fast-clear colours. Every function is pure.
//
// Unknown guest values end in one of two ways, fixed per function: a Warning with a stated fallback,
// or the GPU side's invariant stop naming the value.
#pragma once

#include <cstdint>
#include <span>

#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/regs_color.h"
#include "video_core/amdgpu/regs_depth.h"
#include "video_core/amdgpu/regs_render_state.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan::LiverpoolToVK {

// The host formats the emulated GPU can ask for, with the features each use needs. The device probes
// every entry's host format once at start-up.
struct SurfaceFormatEntry {
    uint32_t data_format;   // AmdGpu::DataFormat
    uint32_t number_format; // AmdGpu::NumberFormat
    vk::Format vk_format;   // Undefined where the pair has no host format
    vk::FormatFeatureFlags2 flags;
};

struct DepthFormatEntry {
    uint32_t z_format;       // AmdGpu::DepthBuffer::ZFormat
    uint32_t stencil_format; // AmdGpu::DepthBuffer::StencilFormat
    vk::Format vk_format;
    vk::FormatFeatureFlags2 flags;
};

std::span<const SurfaceFormatEntry> SurfaceFormats();
std::span<const DepthFormatEntry> DepthFormats();

vk::StencilOp StencilOp(AmdGpu::StencilFunc op);
vk::CompareOp CompareOp(AmdGpu::CompareFunc func);
vk::CompareOp DepthCompare(AmdGpu::DepthCompare comp);

// Rect and quad lists become patches that a host tessellation stage expands.
vk::PrimitiveTopology PrimitiveType(AmdGpu::PrimitiveType type);
// Whether face culling applies to the primitive type.
bool IsPrimitiveCulled(AmdGpu::PrimitiveType type);
// Whether a draw of `type` can be drawn: PrimitiveType and IsPrimitiveCulled translate it.
bool IsDrawablePrimitive(AmdGpu::PrimitiveType type);
vk::PolygonMode PolygonMode(AmdGpu::PolygonMode mode);
vk::CullModeFlags CullMode(AmdGpu::CullMode mode);
vk::FrontFace FrontFace(AmdGpu::FrontFace face);

vk::BlendFactor BlendFactor(AmdGpu::BlendControl::BlendFactor factor);
bool IsDualSourceBlendFactor(AmdGpu::BlendControl::BlendFactor factor);
vk::BlendOp BlendOp(AmdGpu::BlendControl::BlendFunc func);
vk::LogicOp LogicOp(AmdGpu::ColorControl::LogicOp op);

vk::SamplerAddressMode ClampMode(AmdGpu::ClampMode mode);
vk::Filter Filter(AmdGpu::Filter filter);
vk::SamplerReductionMode FilterMode(AmdGpu::FilterMode mode);
vk::SamplerMipmapMode MipFilter(AmdGpu::MipFilter filter);
vk::BorderColor BorderColor(AmdGpu::BorderColor color);

vk::ComponentSwizzle ComponentSwizzle(AmdGpu::CompSwizzle comp_swizzle);
vk::ComponentMapping ComponentMapping(AmdGpu::CompMapping comp_mapping);

// Undefined for pairs without a host format. Callers apply the effective data and number format rules
// first where they apply.
vk::Format TrySurfaceFormat(AmdGpu::DataFormat data_format, AmdGpu::NumberFormat num_format);
// The same, stopping on a pair without a host format unless the data format is FormatInvalid.
vk::Format SurfaceFormat(AmdGpu::DataFormat data_format, AmdGpu::NumberFormat num_format);
vk::Format DepthFormat(AmdGpu::DepthBuffer::ZFormat z_format,
                       AmdGpu::DepthBuffer::StencilFormat stencil_format);
// The depth format a colour format stands for when a colour surface is used as depth.
vk::Format PromoteFormatToDepth(vk::Format format);

// n must be 1, 2, 4, 8 or 16.
vk::SampleCountFlagBits RawNumSamples(uint32_t num_samples);
// The largest count of at most n that the device supports, halving n until one is; 1 at worst.
vk::SampleCountFlagBits NumSamples(uint32_t num_samples, vk::SampleCountFlags supported);

// The colour a colour buffer's fast clear stands for: its clear words decoded by format and number
// type, then reordered by its component swap.
vk::ClearColorValue ColorBufferClearValue(const AmdGpu::ColorBuffer& color_buffer);

} // namespace Vulkan::LiverpoolToVK
