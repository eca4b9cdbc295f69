// Vertex and index buffers of a draw: resolved from the guest's descriptors and registers into
// rasterizer state, then emitted as commands from that state.
#include <algorithm>
#include <bit>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "core/memory.h"
#include "shader_recompiler/guest_data_error.h"
#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_draw_commands.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_selection.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

using VideoCore::PreparedVertexInputs;

// Collapses the guest buffers' byte spans into disjoint ranges ordered by start, so that
// ResolveVertexBuffers makes one buffer cache lookup per range instead of one per buffer. Spans
// [0x1000, 0x1400), [0x1200, 0x1800) and [0x3000, 0x3100) give two ranges, the first being
// [0x1000, 0x1800).
VertexRanges MergeVertexRanges(std::span<const AmdGpu::Buffer> buffers) {
    VertexRanges ranges;
    for (const AmdGpu::Buffer& buffer : buffers) {
        const u64 size = VertexBufferBytes(buffer);
        // ResolveVertexBuffers repeats this test as has_memory: a buffer dropped here belongs to
        // no range and must not be looked up in one.
        if (buffer.base_address() != 0 && size != 0) {
            ranges.push_back({buffer.base_address(), buffer.base_address() + size});
        }
    }
    // The merge below compares a range with the last merged one only, which finds every overlap
    // only when starts ascend.
    std::sort(ranges.begin(), ranges.end(),
              [](const VertexRange& a, const VertexRange& b) { return a.start < b.start; });
    VertexRanges merged;
    for (const VertexRange& range : ranges) {
        // Ranges that merely touch are joined too: [0x1000, 0x1100) and [0x1100, 0x1200) become
        // one.
        if (!merged.empty() && range.start <= merged.back().end) {
            // The maximum matters when the new range lies wholly inside the previous one, whose
            // end must not move back.
            merged.back().end = std::max(merged.back().end, range.end);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

// Looking up the base alone is enough, because merging put each buffer's whole span into a single
// range and the ranges are disjoint. The result points into `ranges`, so the list must not change
// while it is in use.
const VertexRange* FindVertexRange(const VertexRanges& ranges, u64 base) {
    for (const VertexRange& range : ranges) {
        if (range.start <= base && base < range.end) {
            return &range;
        }
    }
    return nullptr;
}

namespace {

// The cause for the pipeline's attribute `attribute`, whose V# has no host vertex format.
std::string UnformattedAttributeCause(const GraphicsPipeline& pipeline, u32 attribute) {
    const Shader::Info& vs = *pipeline.GetStage(Shader::SwStage::Vertex);
    const AmdGpu::Buffer sharp = pipeline.GetFetchShader()->attributes[attribute].GetSharp(vs);
    return NoVertexFormatCause(attribute, sharp.data_format(), sharp.num_format());
}

} // namespace

// The caller must have checked that the pipeline has a fetch shader, since it is dereferenced
// here. The attribute counts must agree because the prepared count sizes the lists copied from the
// slot.
bool Rasterizer::UsePreparedVertexInputs(const GraphicsPipeline& pipeline,
                                         const PreparedDraw* prepared) const {
    // Bit 12, like a capture, makes the draw read its attributes again.
    return prepared != nullptr && prepared->vertex_inputs.valid &&
           instance.IsVertexInputDynamicStateSupported() &&
           prepared->vertex_inputs.num_attributes == pipeline.GetFetchShader()->attributes.size() &&
           FrameCapture::state.load(std::memory_order_relaxed) == FrameCapture::Idle &&
           !OptimizationDisabled(12);
}

void Rasterizer::RefuseVertexInputs(const GraphicsPipeline& pipeline, std::string_view cause) {
    WarnSkippedProgram("vertex shader", pipeline.GetStage(Shader::SwStage::Vertex)->code_base,
                       cause);
    // A failed read can leave the lists partly filled, so they are dropped; the flag is set last
    // so that clearing cannot undo it.
    vertex_inputs.Clear();
    vertex_inputs.refused = true;
}

// Fills vertex_inputs for EmitVertexBuffers and records no commands itself. Descriptors come from
// the prepared slot or are read here; both paths then share the cache lookup, which turns guest
// addresses into host buffers and offsets.
void Rasterizer::ResolveVertexBuffers(const GraphicsPipeline* pipeline,
                                      const PreparedDraw* prepared) {
    // Cleared ahead of the early return, so a draw without attributes does not inherit the
    // previous draw's buffers.
    vertex_inputs.Clear();
    if (pipeline == nullptr || !pipeline->GetFetchShader() ||
        pipeline->GetFetchShader()->attributes.empty()) {
        return;
    }
    const AmdGpu::Regs& regs = Regs();
    VertexList<AmdGpu::Buffer> guest_buffers;
    VertexRanges ranges;
    const u8* range_index = nullptr;
    u64 buffers_hash = 0;
    const bool from_slot = UsePreparedVertexInputs(*pipeline, prepared);
    if (from_slot) {
        // The worker read the descriptors, translated the formats and merged the ranges.
        const PreparedVertexInputs& in = prepared->vertex_inputs;
        const auto* attributes =
            reinterpret_cast<const vk::VertexInputAttributeDescription2EXT*>(in.attributes);
        const auto* bindings =
            reinterpret_cast<const vk::VertexInputBindingDescription2EXT*>(in.bindings);
        // One count serves attributes, bindings and guest buffers alike: the slot holds one of
        // each per attribute.
        vertex_inputs.attributes.assign(attributes, attributes + in.num_attributes);
        vertex_inputs.bindings.assign(bindings, bindings + in.num_attributes);
        guest_buffers.assign(in.buffers, in.buffers + in.num_attributes);
        for (u32 r = 0; r < in.num_ranges; ++r) {
            // Only the bounds come from the slot; the host buffer, offset and held size are filled
            // in by the lookup loop below.
            ranges.push_back({in.ranges[r].start, in.ranges[r].end});
        }
        range_index = in.range_index;
        buffers_hash = in.buffers_hash;
    } else {
        VertexList<vk::VertexInputBindingDivisorDescriptionEXT> divisors;
        try {
            // The returned value is the index of an attribute without a host format, and an empty
            // result means success. The cause is also built inside the try block, so a guest data
            // error raised while rereading the descriptor ends in the same refusal.
            const std::optional<u32> without_format = pipeline->GetVertexInputs(
                vertex_inputs.attributes, vertex_inputs.bindings, divisors, guest_buffers,
                regs.reg_array[DrawRegs::VGT_INSTANCE_STEP_RATE_0],
                regs.reg_array[DrawRegs::VGT_INSTANCE_STEP_RATE_1]);
            if (without_format) {
                RefuseVertexInputs(*pipeline,
                                   UnformattedAttributeCause(*pipeline, *without_format));
                return;
            }
        } catch (const Shader::GuestDataError& e) {
            RefuseVertexInputs(*pipeline, e.what());
            return;
        }
        ranges = MergeVertexRanges({guest_buffers.data(), guest_buffers.size()});
    }
    if (vertex_inputs.bindings.empty()) {
        return;
    }
    // The identity covers the descriptors, not the vertices they point to: new vertex data at the
    // same address leaves it unchanged.
    if (wants_vertex_identity && !guest_buffers.empty()) {
        vertex_identity = from_slot
                              ? buffers_hash
                              : XXH3_64bits(guest_buffers.data(),
                                            guest_buffers.size() * sizeof(AmdGpu::Buffer));
    }
    if (FrameCapture::state.load(std::memory_order_relaxed) != FrameCapture::Idle &&
        gbuffer_pass) {
        if (OrvexSettings::Get().is_brasmere) {
            // The title's G-buffer draws: viewport 0's transform and the clip-space convention.
            const auto reg = [&](u32 index) { return std::bit_cast<f32>(regs.reg_array[index]); };
            FrameCapture::Note(fmt::format(
                "\n  gb viewport scale {:.9g} {:.9g} {:.9g} offset {:.9g} {:.9g} {:.9g} clip {}",
                reg(DrawRegs::PA_CL_VPORT_XSCALE), reg(DrawRegs::PA_CL_VPORT_YSCALE),
                reg(DrawRegs::PA_CL_VPORT_ZSCALE), reg(DrawRegs::PA_CL_VPORT_XOFFSET),
                reg(DrawRegs::PA_CL_VPORT_YOFFSET), reg(DrawRegs::PA_CL_VPORT_ZOFFSET),
                (regs.reg_array[DrawRegs::PA_CL_CLIP_CNTL] >> 19) & 1));
        }
        for (const AmdGpu::Buffer& buffer : guest_buffers) {
            FrameCapture::Note(fmt::format("\n  gb vb at {:#x} size {} stride {}",
                                           buffer.base_address(), VertexBufferBytes(buffer),
                                           buffer.stride()));
        }
    }

    for (VertexRange& range : ranges) {
        // Only the mapped part of a range reaches the buffer cache; a guest size past 4 GiB is cut
        // to what one lookup can hold.
        const u64 size =
            std::min<u64>(memory->ClampRangeSize(range.start, range.end - range.start), 0xFFFFFFFFull);
        // The limit above keeps the cast from wrapping: a fully mapped 5 GiB range asks for
        // 0xFFFFFFFF bytes, where a bare cast would give 0x40000000.
        const auto [buffer, offset, held] =
            buffer_cache.ObtainBuffer(range.start, static_cast<u32>(size), false, false);
        range.buffer = buffer;
        range.offset = offset;
        range.held = held;
        // Accumulated with |= so that a later range without a conflict does not erase an earlier
        // one's need for a barrier.
        barriers_pending |= runtime.IsBufferAccessed(buffer, offset, held, false);
    }
    // Each guest buffer adds one entry to every list, even without memory, because an entry's
    // position is its binding number.
    for (const AmdGpu::Buffer& guest : guest_buffers) {
        const u64 size = VertexBufferBytes(guest);
        const bool has_memory = guest.base_address() != 0 && size != 0;
        // The worker's index list advances only for buffers with memory. For three buffers whose
        // second is null, it supplies two indices, used by the first and third.
        const VertexRange* range = !has_memory          ? nullptr
                                   : from_slot ? &ranges[*range_index++]
                                                            : FindVertexRange(ranges, guest.base_address());
        if (range == nullptr || range->buffer == nullptr) {
            // Vulkan requires offset 0 with a null buffer handle.
            vertex_inputs.buffers.push_back(vk::Buffer{});
            vertex_inputs.offsets.push_back(0);
            vertex_inputs.sizes.push_back(VK_WHOLE_SIZE);
        } else {
            const u64 into = guest.base_address() - range->start;
            // No more than the range holds past the base: it may have been cut to its mapped part
            // or to an arena's end.
            const u64 held = range->held > into ? range->held - into : 0;
            vertex_inputs.buffers.push_back(held != 0 ? range->buffer->Handle() : vk::Buffer{});
            vertex_inputs.offsets.push_back(held != 0 ? into + range->offset : 0);
            vertex_inputs.sizes.push_back(held != 0 ? std::min(size, held) : VK_WHOLE_SIZE);
        }
        vertex_inputs.strides.push_back(guest.stride());
    }
}

// Works from vertex_inputs alone, so ResolveVertexBuffers must have run for this draw.
void Rasterizer::EmitVertexBuffers() {
    VertexInputs& in = vertex_inputs;
    const u32 count = in.Count();
    // A binding or attribute description takes 32 bytes, as do one buffer's handle, offset, size
    // and stride together. Four of each need 12 * 32 + 128 = 512 bytes.
    const u64 bytes = (in.bindings.size() + count + in.attributes.size()) * 32 + 128;
    scheduler.ReserveRecordData(bytes);
    // Recorded into a chunk, the arrays go with the commands; recorded at once, they are read now.
    const auto keep = [this]<typename T>(const VertexList<T>& list) -> const T* {
        if (list.empty()) {
            return nullptr;
        }
        void* copy = scheduler.AllocateRecordData(list.size() * sizeof(T));
        if (copy == nullptr) {
            return list.data();
        }
        // The recorded lambdas capture pointers, not contents, and the next draw refills
        // vertex_inputs, so a deferred command needs its own copy.
        std::memcpy(copy, list.data(), list.size() * sizeof(T));
        return static_cast<const T*>(copy);
    };
    const vk::Buffer* buffers = keep(in.buffers);
    const vk::DeviceSize* offsets = keep(in.offsets);
    if (instance.IsVertexInputDynamicStateSupported()) {
        const u32 num_bindings = static_cast<u32>(in.bindings.size());
        const u32 num_attributes = static_cast<u32>(in.attributes.size());
        const auto* bindings = keep(in.bindings);
        const auto* attributes = keep(in.attributes);
        // Strides travel inside the binding descriptions here, so the separate stride list is not
        // sent. This is recorded even with no bindings, which replaces the vertex input state left
        // by an earlier draw.
        scheduler.Record([=](vk::CommandBuffer cmdbuf) {
            cmdbuf.setVertexInputEXT(num_bindings, bindings, num_attributes, attributes);
        });
        // Vulkan does not allow binding zero vertex buffers.
        if (count > 0) {
            scheduler.Record([=](vk::CommandBuffer cmdbuf) {
                cmdbuf.bindVertexBuffers(0, count, buffers, offsets);
            });
        }
        return;
    }
    if (count > 0) {
        const vk::DeviceSize* sizes = keep(in.sizes);
        const vk::DeviceSize* strides = keep(in.strides);
        // Without dynamic vertex input, the strides and the clamped sizes are passed with the
        // buffers themselves.
        scheduler.Record([=](vk::CommandBuffer cmdbuf) {
            cmdbuf.bindVertexBuffers2(0, count, buffers, offsets, sizes, strides);
        });
    }
}

void Rasterizer::ResolveIndexBuffer(u32 index_offset) {
    const IndexBufferInfo info = IndexBufferOf(Regs(), index_offset);
    // Only what is mapped reaches the buffer cache, and the draw reads no more than it holds.
    const u32 size = static_cast<u32>(memory->ClampRangeSize(info.address, info.size));
    const auto [buffer, offset, held] = buffer_cache.ObtainBuffer(info.address, size, false, false);
    barriers_pending |= runtime.IsBufferAccessed(buffer, offset, held, false);
    // The last value is the number of whole indices held, rounded down: 10 bytes of 4-byte indices
    // give 2.
    index_binding = {buffer->Handle(), offset, info.type, held / info.index_size};
}

void Rasterizer::EmitIndexBuffer() {
    // The binding is captured by value, so resolving another draw's index buffer cannot alter a
    // command still waiting to run.
    scheduler.Record([binding = index_binding](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindIndexBuffer(binding.buffer, binding.offset, binding.type);
    });
}

} // namespace Vulkan
