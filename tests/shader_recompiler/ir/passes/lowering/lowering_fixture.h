// Helpers of the lowering-pass tests: programs of a given stage, the opcodes a pass leaves, and
// the validator's verdict as text.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/passes/ir_passes.h"
#include "tests/shader_recompiler/ir/passes/pass_fixture.h"

namespace Shader::Optimization::Test {

// A program of `count` blocks for the given stages.
struct StageProgram : ProgramFixture {
    StageProgram(HwStage hw, SwStage sw, std::size_t count = 1,
                 std::initializer_list<std::pair<int, int>> edges = {})
        : ProgramFixture{count, edges} {
        info.stage = hw;
        info.sw_stage = sw;
    }
};

// The opcode names of the instructions of `block` that are not Void, one space apart.
inline std::string Opcodes(const Block& block) {
    std::string names;
    for (const Inst& inst : block) {
        if (inst.GetOpcode() != Opcode::Void) {
            names += names.empty() ? "" : " ";
            names += NameOf(inst.GetOpcode());
        }
    }
    return names;
}

// Every instruction of `op` in the program, in block and instruction order.
inline std::vector<Inst*> Find(const Program& program, Opcode op) {
    std::vector<Inst*> found;
    for (Block* const block : program.blocks) {
        for (Inst& inst : *block) {
            if (inst.GetOpcode() == op) {
                found.push_back(&inst);
            }
        }
    }
    return found;
}

// The invariants the program breaks, one per line.
inline std::string Invalid(const Program& program, IrForm form) {
    std::string text;
    for (const std::string& problem : ValidateProgram(program, form)) {
        text += problem + "\n";
    }
    return text;
}

inline u32 ImmU32(const Value& value) {
    EXPECT_EQ(value.Tag(), IR::Type::U32) << "not a U32 immediate";
    return value.Tag() == IR::Type::U32 ? value.U32() : ~0u;
}

} // namespace Shader::Optimization::Test
