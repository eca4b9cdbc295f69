// The guest's user clip planes clip against the vertex position: a vertex-stage shader gets one
// clip distance per enabled plane, the dot product of its final position with the plane, whose
// four coefficients the host binds in a small buffer (planes 0 to 5, 16 bytes each).
#include <array>
#include <iterator>

#include "common/logging/log.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Optimization {

namespace {

using IR::Inst;
using IR::Opcode;

constexpr u32 NumClipPlanes = 6;

bool ExportsClipDistances(const HwVertexRuntimeInfo& vs) {
    for (u32 row = 0; row < vs.num_outputs && row < vs.outputs.size(); ++row) {
        for (const Output output : vs.outputs[row]) {
            if (output >= Output::ClipDist0 && output <= Output::ClipDist7) {
                return true;
            }
        }
    }
    return false;
}

// The values of the last write of each position component, and where the clip distances go: just
// after the last of those writes.
struct FinalPosition {
    std::array<IR::F32, 4> components;
    std::array<IR::Block*, 4> blocks{};
    IR::Block* block = nullptr;
    IR::Block::iterator after;
};

FinalPosition FindFinalPosition(const IR::Program& program) {
    FinalPosition position;
    for (IR::Block* const block : program.blocks) {
        for (Inst& inst : *block) {
            if (inst.GetOpcode() != Opcode::SetAttribute ||
                inst.Arg(0).Attribute() != IR::Attribute::Position0) {
                continue;
            }
            const u32 comp = inst.Arg(2).U32();
            position.components[comp] = IR::F32{inst.Arg(1)};
            position.blocks[comp] = block;
            position.block = block;
            position.after = std::next(IR::Block::InstructionList::s_iterator_to(inst));
        }
    }
    return position;
}

} // namespace

void LowerUserClipPlanes(IR::Program& program, const RuntimeInfo& runtime_info) {
    Info& info = program.info;
    if (info.stage != HwStage::Vs) {
        return;
    }
    BufferResource record;
    record.used_types = static_cast<u32>(IR::Type::F32);
    record.buffer_type = BufferType::UserClipPlanes;
    const u32 buffer = static_cast<u32>(info.buffers.size());
    info.buffers.push_back(record);

    const HwVertexRuntimeInfo& vs = runtime_info.hw_info.vs;
    const u32 mask = vs.user_clip_plane_mask;
    if (mask == 0) {
        return;
    }
    if (ExportsClipDistances(vs)) {
        LOG_WARNING(
            "Render.Vulkan",
            "Skipping user clip plane lowering: shader {:#x} exports its own clip distances",
            info.pgm_hash);
        return;
    }
    const FinalPosition position = FindFinalPosition(program);
    for (const IR::Block* const block : position.blocks) {
        if (block == nullptr) {
            return;
        }
    }
    // The distances are computed where the last write stands: values written in another block
    // need not be available there.
    for (const IR::Block* const block : position.blocks) {
        if (block != position.block) {
            LOG_WARNING("Render.Vulkan",
                        "Skipping user clip plane lowering: shader {:#x} writes its position in "
                        "more than one block",
                        info.pgm_hash);
            return;
        }
    }
    IR::IREmitter ir{*position.block, position.after};
    const IR::U32 handle = ir.Imm32(buffer);
    for (u32 plane = 0; plane < NumClipPlanes; ++plane) {
        if ((mask >> plane & 1) == 0) {
            continue;
        }
        const IR::Value coefficients = ir.LoadBufferF32(4, handle, ir.Imm32(4 * plane), {});
        const auto coefficient = [&](u32 k) {
            return IR::F32{ir.CompositeExtract(coefficients, k)};
        };
        IR::F32 distance{ir.FPMul(position.components[0], coefficient(0))};
        for (u32 k = 1; k < 4; ++k) {
            distance = IR::F32{ir.FPFma(position.components[k], coefficient(k), distance)};
        }
        ir.SetAttribute(IR::Attribute::ClipDistance, distance, plane);
    }
}

} // namespace Shader::Optimization
