// The guest's user clip planes clip against the vertex position: a vertex-stage shader gets one
// clip distance per enabled plane, the dot product of its final position with the plane, whose
// four coefficients the host binds in a small buffer (planes 0 to 5, 16 bytes each). The final
// position is what the last writes on the way to the program's end left, so the distances are
// computed where the program ends.
#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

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

// The value each position component holds where a block ends: its last write in the block, else
// the value that reaches the block, merged by a phi where paths meet. A path without any write
// gives 0.
class FinalPosition {
public:
    // Whether every component is written somewhere.
    bool Complete(const IR::Program& program) {
        for (IR::Block* const block : program.blocks) {
            for (Inst& inst : *block) {
                if (IsPositionWrite(inst)) {
                    const u32 comp = inst.Arg(2).U32();
                    written[comp] = true;
                    last_write[comp][block] = IR::F32{inst.Arg(1)};
                }
            }
        }
        return std::ranges::all_of(written, [](bool w) { return w; });
    }

    IR::F32 AtEnd(IR::Block* block, u32 comp) {
        if (const auto it = at_end[comp].find(block); it != at_end[comp].end()) {
            return it->second;
        }
        if (const auto it = last_write[comp].find(block); it != last_write[comp].end()) {
            return at_end[comp][block] = it->second;
        }
        if (block->predecessors.empty()) {
            return at_end[comp][block] = IR::IREmitter{*block}.Imm32(0.0f);
        }
        // A block with one predecessor has its value, unless the walk comes round to it again.
        if (block->predecessors.size() == 1 && !walking.contains(block)) {
            walking.insert(block);
            const IR::F32 value = AtEnd(block->predecessors.front(), comp);
            walking.erase(block);
            return at_end[comp][block] = value;
        }
        // The phi goes in before its operands are read, so loops find it.
        const auto phi = block->PrependNewInst(block->begin(), Opcode::Phi);
        phi->SetFlags(static_cast<u64>(IR::Type::F32));
        const IR::F32 value{IR::Value{&*phi}};
        at_end[comp][block] = value;
        for (IR::Block* const predecessor : block->predecessors) {
            phi->AddPhiOperand(predecessor, AtEnd(predecessor, comp));
        }
        return value;
    }

private:
    static bool IsPositionWrite(const Inst& inst) {
        return inst.GetOpcode() == Opcode::SetAttribute &&
               inst.Arg(0).Attribute() == IR::Attribute::Position0;
    }

    std::array<bool, 4> written{};
    std::array<std::unordered_map<const IR::Block*, IR::F32>, 4> last_write;
    std::array<std::unordered_map<const IR::Block*, IR::F32>, 4> at_end;
    std::unordered_set<const IR::Block*> walking;
};

// Where the distances go in a block that ends the program: in front of its epilogue.
IR::Block::iterator ExitPoint(IR::Block& block) {
    return std::ranges::find_if(block, [](const Inst& inst) {
        return inst.GetOpcode() == Opcode::Epilogue;
    });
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
    // Every block that ends the program computes the distances from the position's final values,
    // whichever writes reached it.
    FinalPosition position;
    if (!position.Complete(program)) {
        return;
    }
    for (IR::Block* const block : program.blocks) {
        if (!block->successors.empty()) {
            continue;
        }
        std::array<IR::F32, 4> components;
        for (u32 comp = 0; comp < 4; ++comp) {
            components[comp] = position.AtEnd(block, comp);
        }
        IR::IREmitter ir{*block, ExitPoint(*block)};
        const IR::U32 handle = ir.Imm32(buffer);
        for (u32 plane = 0; plane < NumClipPlanes; ++plane) {
            if ((mask >> plane & 1) == 0) {
                continue;
            }
            const IR::Value coefficients = ir.LoadBufferF32(4, handle, ir.Imm32(4 * plane), {});
            const auto coefficient = [&](u32 k) {
                return IR::F32{ir.CompositeExtract(coefficients, k)};
            };
            IR::F32 distance{ir.FPMul(components[0], coefficient(0))};
            for (u32 k = 1; k < 4; ++k) {
                distance = IR::F32{ir.FPFma(components[k], coefficient(k), distance)};
            }
            ir.SetAttribute(IR::Attribute::ClipDistance, distance, plane);
        }
    }
}

} // namespace Shader::Optimization
