// Tessellation-stage programs whose tessellation constants lie in memory below 2^40, found
// through a V# in user-data registers 0 to 3 (or 4 to 7 for a second descriptor).
#pragma once

#include <algorithm>
#include <array>

#include "lowering_fixture.h"
#include "tests/shader_recompiler/info/low_memory.h"

namespace Shader::Optimization::Test {

struct TessellationConstants {
    u32 input_stride = 32;  // word 0
    u32 output_stride = 48; // word 1
    u32 output_base = 256;  // word 3
};

struct TessellationShader : StageProgram {
    Shader::Test::LowMemory memory{4096};
    std::array<u32, NumUserDataRegs> user_data{};
    RuntimeInfo runtime;
    IREmitter entry = At(0);

    TessellationShader(SwStage sw, const TessellationConstants& constants, std::size_t count = 1,
                       std::initializer_list<std::pair<int, int>> edges = {})
        : StageProgram{sw == SwStage::TessellationControl ? HwStage::Hs : HwStage::Vs, sw, count,
                       edges},
          runtime{sw, info.stage} {
        u32* const words = memory.As();
        std::fill_n(words, 9, 0xC0DEu);
        words[0] = constants.input_stride;
        words[1] = constants.output_stride;
        words[3] = constants.output_base;
        for (const u32 first : {0u, 4u}) {
            user_data[first] = static_cast<u32>(memory.Address());
            user_data[first + 1] = static_cast<u32>(memory.Address() >> 32);
        }
        info.user_data = user_data;
        runtime.sw_info.tcs.num_output_cp = 3;
        runtime.sw_info.tcs.tess_type = 1;
        entry.Prologue();
        entry.GetAttributeU32(IR::Attribute::InvocationId);
    }

    // The V# of the constants as the translator builds it from user data `first` to `first + 3`.
    Value Sharp(IREmitter& ir, u32 first = 0) {
        return ir.CompositeConstruct(
            ir.GetUserData(ScalarReg(first)), ir.GetUserData(ScalarReg(first + 1)),
            ir.GetUserData(ScalarReg(first + 2)), ir.GetUserData(ScalarReg(first + 3)));
    }
    U32 Constant(IREmitter& ir, u32 word, u32 first = 0) {
        return ir.ReadConstBuffer(Sharp(ir, first), ir.Imm32(word));
    }
    // The control point number the hull shader unpacks from its invocation info.
    U32 ControlPoint(IREmitter& ir) {
        return ir.BitFieldExtract(ir.GetAttributeU32(IR::Attribute::PackedHullInvocationInfo),
                                  ir.Imm32(8u), ir.Imm32(5u));
    }
};

} // namespace Shader::Optimization::Test
