// Shaders with resources for the resource-pass tests: descriptors assembled from user data the way
// the translator assembles them from scalar registers, a stage Info with its user data, and a
// small evaluator that computes what an IR value yields for given leaf values.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/profile.h"
#include "tests/shader_recompiler/ir/passes/pass_fixture.h"
#include "video_core/amdgpu/resource.h"

namespace Shader::Optimization::Test {

// A one-block shader whose user data the test fills.
struct ResourceShader : ProgramFixture {
    std::array<u32, NumUserDataRegs> user_data{};
    IREmitter ir;

    explicit ResourceShader(SwStage stage = SwStage::Compute)
        : ProgramFixture{1}, ir{*program.blocks[0]} {
        info.sw_stage = stage;
        info.user_data = user_data;
    }

    // The descriptor words at user-data register `first` onwards.
    void SetUserData(u32 first, std::span<const u32> words) {
        std::copy(words.begin(), words.end(), user_data.begin() + first);
    }

    IR::Block* Entry() const {
        return program.blocks[0];
    }
    U32 Ud(u32 reg) {
        return ir.GetUserData(IR::ScalarReg{reg});
    }
    // GetUserData of `count` registers from `first`.
    std::vector<Value> UdWords(u32 first, u32 count) {
        std::vector<Value> words;
        for (u32 i = 0; i < count; ++i) {
            words.push_back(Ud(first + i));
        }
        return words;
    }
    Value Composite(const std::vector<Value>& parts) {
        return ir.CompositeConstruct(std::span<const Value>{parts});
    }
    Value Address(const Value& vindex, const Value& voffset, const Value& soffset) {
        return ir.CompositeConstruct(vindex, voffset, soffset);
    }

    // Discovery, the flat buffer of the user data, then patching.
    void Patch(const Profile& profile = {});
};

// A V#, T# or S# as dwords.
std::array<u32, 4> BufferWords(u64 base, u32 stride, u32 num_records = 0x1000,
                               AmdGpu::DataFormat format = AmdGpu::DataFormat::Format32);
std::array<u32, 8> ImageWords(AmdGpu::ImageType type, u32 width, u32 height,
                              AmdGpu::DataFormat format = AmdGpu::DataFormat::Format8_8_8_8,
                              AmdGpu::NumberFormat number = AmdGpu::NumberFormat::Unorm);

// What a value computes: 32-bit words (one for a scalar, booleans 0 or 1). Instructions listed in
// `leaves` yield the given words; the evaluator knows the integer, float, composite and
// conversion operations the resource passes emit.
using Words = std::vector<u32>;
using Leaves = std::unordered_map<const IR::Inst*, Words>;
Words Evaluate(const Value& value, const Leaves& leaves = {});
u32 EvaluateU32(const Value& value, const Leaves& leaves = {});
f32 EvaluateF32(const Value& value, const Leaves& leaves = {});

// A use of `value` that outlives the passes: passes redirect it to whatever replaces the value.
IR::Inst* Keep(IREmitter& ir, const Value& value);
// The value a kept use reads now.
Value Kept(const IR::Inst* keep);

} // namespace Shader::Optimization::Test
