// Compute dispatches that copy or clear render targets through their memory as plain buffers:
// recognised before binding and carried out on the images the texture cache holds for that memory,
// so the memory is never downloaded and uploaded again for them.
#include "common/logging/log.h"
#include "core/memory.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/renderer_vulkan/vk_draw_commands.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_vertex_inputs.h"

namespace Vulkan {

namespace {

constexpr u32 RECOGNISED_GROUP_THREADS = 64;
constexpr u64 CLEAR_VALUE_BYTES = 16;

// The compute stage of a dispatch with exactly two guest buffers and no image, run 64 threads a
// group; null for anything else.
const Shader::Info* TwoBufferStage(const Pipeline* pipeline, const AmdGpu::ComputeProgram& cs) {
    if (pipeline == nullptr || !pipeline->IsCompute() ||
        ThreadsPerGroupX(cs) != RECOGNISED_GROUP_THREADS) {
        return nullptr;
    }
    const Shader::Info* info = pipeline->GetStage(Shader::SwStage::Compute);
    if (info == nullptr || info->buffers.size() != 2 || !info->images.empty()) {
        return nullptr;
    }
    for (const Shader::BufferResource& buffer : info->buffers) {
        if (buffer.buffer_type != Shader::BufferType::Guest) {
            return nullptr;
        }
    }
    return info;
}

// The element size of a V#'s data format, 0 for a format without one.
u32 BufferElementBits(const AmdGpu::Buffer& sharp) {
    const AmdGpu::DataFormat format = AmdGpu::EffectiveDataFormat(sharp.data_format());
    return AmdGpu::IsValidDataFormat(format) && format != AmdGpu::DataFormat::FormatInvalid
               ? AmdGpu::NumBitsPerBlock(format)
               : 0;
}

} // namespace

bool Rasterizer::IsComputeImageCopy(const Pipeline* pipeline) {
    const AmdGpu::ComputeProgram& cs = ComputeProgram();
    const Shader::Info* info = TwoBufferStage(pipeline, cs);
    if (info == nullptr) {
        return false;
    }
    const Shader::BufferResource& first = info->buffers[0];
    const Shader::BufferResource& second = info->buffers[1];
    if (!first.is_formatted || !second.is_formatted || (first.is_written != 0) == (second.is_written != 0)) {
        return false;
    }
    const AmdGpu::Buffer v0 = first.GetSharp(*info);
    const AmdGpu::Buffer v1 = second.GetSharp(*info);
    const u64 size = VertexBufferBytes(v0);
    if (size != VertexBufferBytes(v1) || size == 0 || size > 0xFFFFFFFFull ||
        size / 256 != cs.DimX()) {
        return false;
    }
    VideoCore::Image* a = texture_cache.FindImageFromRange(v0.base_address(), static_cast<u32>(size), true);
    VideoCore::Image* b =
        a != nullptr ? texture_cache.FindImageFromRange(v1.base_address(), static_cast<u32>(size), false)
                     : nullptr;
    if (a == nullptr || b == nullptr) {
        return false;
    }
    texture_cache.TouchImage(*a);
    texture_cache.TouchImage(*b);
    if (a->info.guest_size != b->info.guest_size || a->info.pitch != b->info.pitch ||
        a->info.num_bits != b->info.num_bits || a->info.guest_size != size) {
        return false;
    }
    VideoCore::Image* source = first.is_written ? b : a;
    VideoCore::Image* destination = first.is_written ? a : b;
    runtime.CopyColorAndDepth(source, destination);
    return true;
}

bool Rasterizer::IsComputeMetaClear(const Pipeline* pipeline) {
    if (pipeline == nullptr || !pipeline->IsCompute()) {
        return false;
    }
    const Shader::Info* info = pipeline->GetStage(Shader::SwStage::Compute);
    if (info == nullptr) {
        return false;
    }
    const auto is_meta = [&](const Shader::BufferResource& buffer) {
        return buffer.buffer_type == Shader::BufferType::Guest &&
               texture_cache.SurfaceMetaInfo(buffer.GetSharp(*info).base_address()).has_value();
    };
    for (const Shader::BufferResource& buffer : info->buffers) {
        if (!buffer.is_written && is_meta(buffer)) {
            return false; // it reads metadata: not a clear
        }
    }
    if (info->uses_bitwise_xor) {
        return false; // tile addressing: a real metadata write
    }
    for (const Shader::BufferResource& buffer : info->buffers) {
        if (buffer.is_written && is_meta(buffer)) {
            // Every slice now holds a fast clear, applied when the target is next used.
            texture_cache.UpdateSurfaceMeta(buffer.GetSharp(*info).base_address(), ~0u, 0);
            LOG_TRACE("Render.Vulkan", "Metadata update skipped");
            return true;
        }
    }
    return false;
}

bool Rasterizer::IsComputeImageClear(const Pipeline* pipeline) {
    const AmdGpu::ComputeProgram& cs = ComputeProgram();
    const Shader::Info* info = TwoBufferStage(pipeline, cs);
    if (info == nullptr) {
        return false;
    }
    const Shader::BufferResource& value_buffer = info->buffers[0];
    const Shader::BufferResource& target_buffer = info->buffers[1];
    if (value_buffer.is_formatted || value_buffer.is_written || !target_buffer.is_formatted ||
        !target_buffer.is_written) {
        return false;
    }
    const AmdGpu::Buffer value = value_buffer.GetSharp(*info);
    const AmdGpu::Buffer target = target_buffer.GetSharp(*info);
    const u32 bits = BufferElementBits(target);
    const u64 size = VertexBufferBytes(target);
    if (bits == 0 || VertexBufferBytes(value) != CLEAR_VALUE_BYTES ||
        size != u64{bits / 8} * cs.DimX() * 128 || size == 0 || size > 0xFFFFFFFFull) {
        return false;
    }
    VideoCore::Image* image =
        texture_cache.FindImageFromRange(target.base_address(), static_cast<u32>(size), false);
    if (image == nullptr) {
        return false;
    }
    texture_cache.TouchImage(*image);
    if (image->info.guest_size != size || image->info.num_bits != bits ||
        image->info.props.is_depth) {
        return false;
    }
    // The value is read from guest memory in place: an unmapped one leaves the dispatch to run.
    const u64 value_address = value.base_address();
    if (value_address == 0 || memory->ClampRangeSize(value_address, CLEAR_VALUE_BYTES) != CLEAR_VALUE_BYTES) {
        return false;
    }
    vk::ClearValue clear{};
    std::memcpy(&clear.color, reinterpret_cast<const void*>(value_address), CLEAR_VALUE_BYTES);
    const VideoCore::SubresourceRange range{0, 0, image->info.resources.levels,
                                            image->info.resources.layers};
    runtime.ClearImage(image, range, clear);
    return true;
}

} // namespace Vulkan
