// On the console the stages in front of a geometry shader pass their outputs through memory rings
// (the export ring into the geometry shader, the geometry output ring back out through the copy
// shader), and the stage in front of a hull shader passes them through LDS. The host has stage
// inputs and outputs instead: ring and LDS accesses of those stages become attribute accesses.
#include <span>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/frontend/copy_shader.h"
#include "shader_recompiler/guest_data_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/buffer_address.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/position.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Optimization {

namespace {

using IR::Attribute;
using IR::Inst;
using IR::Opcode;
using IR::Value;

// Ring accesses are the buffer accesses with both glc and slc set.
bool IsRingAccess(const Inst& inst) {
    const auto flags = inst.Flags<IR::BufferInstInfo>();
    return flags.glc && flags.slc;
}

// The local stage writes its outputs at fixed LDS offsets: 16 bytes per parameter.
void LowerLocalOutput(Inst& inst) {
    const Value address = inst.Arg(0);
    REFUSE_UNLESS(address.Tag() == IR::Type::U32,
                  "the local stage writes its outputs at an LDS address it computes");
    const u32 offset = address.U32();
    IR::IREmitter ir{inst};
    const auto set_dword = [&](u32 byte, const IR::U32& value) {
        ir.SetAttribute(Attribute::Param0 + static_cast<int>(byte / 16),
                        ir.BitCast<IR::F32, IR::U32>(value), (byte / 4) % 4);
    };
    if (inst.GetOpcode() == Opcode::WriteSharedU32) {
        set_dword(offset, IR::U32{inst.Arg(1)});
    } else {
        const Value words = ir.UnpackUint2x32(IR::U64{inst.Arg(1)});
        set_dword(offset, IR::U32{ir.CompositeExtract(words, 0)});
        set_dword(offset + 4, IR::U32{ir.CompositeExtract(words, 1)});
    }
    inst.Invalidate();
}

// The export stage stores each output dword at a fixed ring offset: the position first, then the
// parameters, 16 bytes each.
void LowerExportOutput(Inst& inst, const RuntimeInfo& runtime_info) {
    const u32 offset = inst.Flags<IR::BufferInstInfo>().offset;
    REFUSE_UNLESS(offset < 4 * runtime_info.hw_info.es.ring_item_size,
                  "ring store at byte {} of a {}-dword item", offset,
                  runtime_info.hw_info.es.ring_item_size);
    const Attribute attribute =
        offset < 16 ? Attribute::Position0 : Attribute::Param0 + static_cast<int>(offset / 16 - 1);
    IR::IREmitter ir{inst};
    const IR::F32 value = ir.BitCast<IR::F32, IR::U32>(IR::U32{inst.Arg(2)});
    inst.ClearArgs();
    inst.ReplaceOpcode(Opcode::SetAttribute);
    inst.SetFlags(u64{0});
    inst.SetArg(0, Value{attribute});
    inst.SetArg(1, value);
    inst.SetArg(2, Value{(offset / 4) % 4});
}

// The code of the geometry stage's copy shader, whose size the runtime info counts in words.
std::span<const u32> CopyShaderCode(const HwGeometryRuntimeInfo& gs) {
    return {reinterpret_cast<const u32*>(gs.copy_shader_address),
            static_cast<std::size_t>(gs.copy_shader_size)};
}

// A geometry output dword goes where the copy shader exports the ring value it loads from there.
void LowerGeometryOutput(Inst& inst, const CopyShaderData& copy, u32 ring_item_dwords,
                         const HwGeometryRuntimeInfo& gs) {
    const u32 offset = inst.Flags<IR::BufferInstInfo>().offset;
    // The copy shader's offsets step by one output dword of all 64 lanes; a single ring load has
    // no step, and the store's offset is then the output dword's own.
    const u32 dword_step = 4 * copy.offset_span;
    u32 ring_offset = dword_step == 0 ? offset : offset - offset % dword_step;
    const u32 ring_size = 4 * gs.output_vertices * ring_item_dwords;
    if (ring_size != 0 && ring_offset >= ring_size) {
        ring_offset %= ring_size;
    }
    const auto it = copy.ring_map.find(ring_offset * 16);
    REFUSE_UNLESS(it != copy.ring_map.end(), "the copy shader reads no output at ring offset {}",
                  ring_offset * 16);
    const auto [attribute, comp] = it->second;
    IR::IREmitter ir{inst};
    const IR::F32 value = ir.BitCast<IR::F32, IR::U32>(IR::U32{inst.Arg(2)});
    if (attribute >= Attribute::Position0 && attribute <= Attribute::Position3) {
        IR::ExportPosition(ir, gs, false, attribute, comp, value);
    } else {
        ir.SetAttribute(attribute, value, comp);
    }
    inst.Invalidate();
}

// A geometry input dword: the ring holds 1024 bytes per attribute (256 per component) for each
// input vertex, whose offset the address carries.
void LowerGeometryInput(Inst& inst) {
    const bool indexed = inst.Flags<IR::BufferInstInfo>().idxen;
    const IR::U32 vertex_offset =
        IR::GetBufferAddressComponent(&inst, indexed ? IR::BufferAddressComponent::VectorIndex
                                                     : IR::BufferAddressComponent::VectorOffset);
    const IR::U32 ring_offset =
        IR::GetBufferAddressComponent(&inst, IR::BufferAddressComponent::ScalarOffset);
    REFUSE_UNLESS(vertex_offset.IsImmediate() && ring_offset.IsImmediate(),
                  "Geometry shader ring load with an offset unknown at compile time");
    const u32 s = ring_offset.U32();
    const Attribute attribute =
        s < 1024 ? Attribute::Position0 : Attribute::Param0 + static_cast<int>(s / 1024 - 1);
    IR::IREmitter ir{inst};
    const IR::F32 value = ir.GetAttribute(attribute, (s / 256) % 4, vertex_offset.U32() / 4);
    inst.ClearArgs();
    inst.ReplaceOpcode(Opcode::BitCastU32F32);
    inst.SetFlags(u64{0});
    inst.SetArg(0, value);
}

void EliminateGeometryRings(const IR::Program& program, const RuntimeInfo& runtime_info) {
    const HwGeometryRuntimeInfo& gs = runtime_info.hw_info.gs;
    Info& info = program.info;
    info.copy_shader_data = ParseCopyShader(CopyShaderCode(gs));
    const CopyShaderData& copy = info.copy_shader_data;
    u32 ring_item_dwords = gs.out_vertex_data_size;
    if (copy.ring_load_count != 0 && copy.ring_load_count > ring_item_dwords) {
        LOG_WARNING("Render.Vulkan",
                    "VERT_ITEMSIZE {} is different than actual number of dwords per vertex {}",
                    ring_item_dwords, copy.ring_load_count);
        ring_item_dwords = copy.ring_load_count;
    }
    for (IR::Block* const block : program.blocks) {
        for (Inst& inst : *block) {
            if (inst.GetOpcode() == Opcode::StoreBufferU32 && IsRingAccess(inst)) {
                LowerGeometryOutput(inst, copy, ring_item_dwords, gs);
            } else if (inst.GetOpcode() == Opcode::LoadBufferU32 && IsRingAccess(inst)) {
                LowerGeometryInput(inst);
            }
        }
    }
}

} // namespace

void RingAccessElimination(const IR::Program& program, const RuntimeInfo& runtime_info) {
    switch (program.info.stage) {
    case HwStage::Ls:
        for (IR::Block* const block : program.blocks) {
            for (Inst& inst : *block) {
                const Opcode op = inst.GetOpcode();
                if (op == Opcode::WriteSharedU32 || op == Opcode::WriteSharedU64) {
                    LowerLocalOutput(inst);
                }
            }
        }
        break;
    case HwStage::Es:
        for (IR::Block* const block : program.blocks) {
            for (Inst& inst : *block) {
                if (inst.GetOpcode() == Opcode::StoreBufferU32 && IsRingAccess(inst)) {
                    LowerExportOutput(inst, runtime_info);
                }
            }
        }
        break;
    case HwStage::Gs:
        EliminateGeometryRings(program, runtime_info);
        break;
    default:
        break;
    }
}

} // namespace Shader::Optimization
