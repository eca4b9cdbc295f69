/*
 * Turns register values into draw parameters and records the final draw and dispatch commands. The
 * free functions read the index buffer, the start offsets and the workgroup sizes from registers
 * or program words. The command structs carry such values by copy and, when called with a command
 * buffer, bind their pipeline and record the draw or dispatch. They set nothing else, so index
 * buffer, descriptors and dynamic state must already be recorded.
 */
#include "video_core/renderer_vulkan/vk_draw_commands.h"

#include "shader_recompiler/frontend/fetch_shader.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {

constexpr u8 NO_USER_DATA_REGISTER = 0xFF;

// A register that is not named, or that lies beyond the supplied user data, reads as 0, so the
// offset simply has no effect.
u32 UserDataRegister(std::span<const u32> user_data, u8 reg) {
    return reg != NO_USER_DATA_REGISTER && reg < user_data.size() ? user_data[reg] : 0;
}

} // namespace

IndexBufferInfo IndexBufferOf(const AmdGpu::Regs& regs, u32 index_offset) {
    IndexBufferInfo info;
    const bool wide = (regs.reg_array[AmdGpu::Regs::IndexTypeIndex] & 3) != 0;
    info.index_size = wide ? 4 : 2;
    info.type = wide ? vk::IndexType::eUint32 : vk::IndexType::eUint16;
    // Widened to 64 bits before the shift, which would otherwise lose the high part. Example: high
    // 0x12 and low 0x34567891 give 0x1234567890; an index_offset of 3 with 4-byte indices then
    // adds 12.
    const u64 base = u64{regs.reg_array[AmdGpu::Regs::IndexBaseHiIndex] & 0xFF} << 32 |
                     (regs.reg_array[AmdGpu::Regs::IndexBaseLoIndex] & ~1u);
    info.address = base + u64{index_offset} * info.index_size;
    // The guest's count is a 32-bit register; the product is bounded before it meets a u32.
    const u64 size = u64{regs.reg_array[AmdGpu::Regs::NumIndicesIndex]} * info.index_size;
    // Example: 0x80000000 indices of 2 bytes make 0x100000000 bytes, which would become 0 in a
    // u32; it is held at 0xFFFFFFFF instead.
    info.size = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(size);
    return info;
}

DrawOffsets DrawOffsetsOf(const AmdGpu::Regs& regs, const Shader::Gcn::FetchShaderData* fetch,
                          std::span<const u32> vertex_user_data) {
    const u32 index_offset = regs.reg_array[DrawRegs::VGT_INDX_OFFSET];
    if (fetch == nullptr) {
        return {index_offset, 0};
    }
    DrawOffsets offsets;
    // A register value of 0 cannot be told from an unset one, so 0 falls back to the user data.
    offsets.vertex_offset = index_offset != 0
                                ? index_offset
                                : UserDataRegister(vertex_user_data, fetch->vertex_offset_sgpr);
    offsets.first_instance = UserDataRegister(vertex_user_data, fetch->instance_offset_sgpr);
    return offsets;
}

u32 ThreadsPerGroupX(const AmdGpu::ComputeProgram& program) {
    return program.words[0x07] & 0xFFFF; // COMPUTE_NUM_THREAD_X
}

u32 LdsBytesPerGroup(const AmdGpu::ComputeProgram& program) {
    // The field is nine bits wide and counts blocks of 512 bytes: 4 means 2048 bytes, and the
    // largest value, 511, means 261632.
    return ((program.words[0x13] >> 15) & 0x1FF) * 512; // COMPUTE_PGM_RSRC2
}

void DrawCommand::operator()(vk::CommandBuffer cmdbuf) const {
    const auto draw = [&](vk::Pipeline handle) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, handle);
        if (indexed) {
            // The first index is 0 because IndexBufferOf already puts the index offset into the
            // address. Vulkan takes a signed vertex offset here, so 0xFFFFFFFF acts as -1.
            cmdbuf.drawIndexed(count, instances, 0, static_cast<s32>(vertex_offset),
                               first_instance);
        } else {
            cmdbuf.draw(count, instances, vertex_offset, first_instance);
        }
    };
    draw(pipeline);
    // The second pipeline repeats the same draw with the same parameters, after the first.
    if (squared_pipeline) {
        draw(squared_pipeline);
    }
}

void IndirectDrawCommand::operator()(vk::CommandBuffer cmdbuf) const {
    // Without the main pipeline the second one is not drawn either.
    if (!pipeline) {
        return;
    }
    const auto draw = [&](vk::Pipeline handle) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, handle);
        // With a count buffer the GPU reads the number of draws from it, capped at max_count;
        // without one, exactly max_count draws are made.
        if (indexed && count_buffer) {
            cmdbuf.drawIndexedIndirectCount(argument_buffer, argument_offset, count_buffer,
                                            count_offset, max_count, stride);
        } else if (indexed) {
            cmdbuf.drawIndexedIndirect(argument_buffer, argument_offset, max_count, stride);
        } else if (count_buffer) {
            cmdbuf.drawIndirectCount(argument_buffer, argument_offset, count_buffer, count_offset,
                                     max_count, stride);
        } else {
            cmdbuf.drawIndirect(argument_buffer, argument_offset, max_count, stride);
        }
    };
    draw(pipeline);
    if (squared_pipeline) {
        draw(squared_pipeline);
    }
}

void DispatchCommand::operator()(vk::CommandBuffer cmdbuf) const {
    // One flag controls both barriers, so the dispatch has one on each side or none at all.
    if (full_barriers) {
        Scheduler::RecordFullBarrier(cmdbuf);
    }
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
    cmdbuf.dispatch(groups_x, groups_y, groups_z);
    if (full_barriers) {
        Scheduler::RecordFullBarrier(cmdbuf);
    }
}

void IndirectDispatchCommand::operator()(vk::CommandBuffer cmdbuf) const {
    if (full_barriers) {
        Scheduler::RecordFullBarrier(cmdbuf);
    }
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
    // The three group counts are read from the buffer when the GPU executes the command, so
    // earlier writes to it must be visible by then; the leading barrier is therefore recorded
    // before this line.
    cmdbuf.dispatchIndirect(buffer, offset);
    if (full_barriers) {
        Scheduler::RecordFullBarrier(cmdbuf);
    }
}

} // namespace Vulkan
