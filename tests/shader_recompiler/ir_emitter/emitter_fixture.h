// A block to emit into, operand values of every type the builders take, and readers of what the
// builders made. Shared by the tests and the probe program.
#pragma once

#include <vector>

#include "common/object_pool.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"

namespace Shader::IR::Test {

struct EmitterFixture {
    // Blocks go first: they unlink the instructions the other pool still holds.
    Common::ObjectPool<Inst> inst_pool{64};
    Common::ObjectPool<Block> block_pool{4};
    // Operands that need an instruction (vectors) are made here, apart from the block under test.
    Block* inputs = block_pool.Create(inst_pool);
    Block* block = block_pool.Create(inst_pool);
    IREmitter ir{*block};

    // Immediates
    U1 v_u1 = ir.Imm1(true);
    U8 v_u8 = ir.Imm8(8);
    U16 v_u16 = ir.Imm16(16);
    U32 v_u32 = ir.Imm32(32u);
    U64 v_u64 = ir.Imm64(u64{64});
    F16 v_f16 = F16{Value::F16Bits(0x3C00)};
    F32 v_f32 = ir.Imm32(1.5f);
    F64 v_f64 = ir.Imm64(2.5);
    // Vectors
    Value v_u32x2, v_u32x3, v_u32x4, v_f32x2, v_f32x3, v_f32x4;

    EmitterFixture() {
        IREmitter in{*inputs};
        v_u32x2 = in.CompositeConstruct(v_u32, v_u32);
        v_u32x3 = in.CompositeConstruct(v_u32, v_u32, v_u32);
        v_u32x4 = in.CompositeConstruct(v_u32, v_u32, v_u32, v_u32);
        v_f32x2 = in.CompositeConstruct(v_f32, v_f32);
        v_f32x3 = in.CompositeConstruct(v_f32, v_f32, v_f32);
        v_f32x4 = in.CompositeConstruct(v_f32, v_f32, v_f32, v_f32);
    }

    std::vector<Opcode> Opcodes() const {
        std::vector<Opcode> result;
        for (const Inst& inst : *block) {
            result.push_back(inst.GetOpcode());
        }
        return result;
    }
    std::vector<const Inst*> Insts() const {
        std::vector<const Inst*> result;
        for (const Inst& inst : *block) {
            result.push_back(&inst);
        }
        return result;
    }
};

} // namespace Shader::IR::Test
