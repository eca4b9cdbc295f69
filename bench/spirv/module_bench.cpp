// Assembles a compute module of about 10,000 instructions the way the backend writes one: types and
// constants asked for again and again (deduplicated), blocks with deferred phis, then Assemble.
#include <benchmark/benchmark.h>

#include "shader_recompiler/backend/spirv/module/module.h"

namespace {

using Spirv::Id;

// Four per block (branch, label, phi, store) plus five rounds of seven: 4 + 5 * 7 = 39, so 250
// blocks give 9,750.
constexpr u32 kBlocks = 250;  // 39 instructions each

size_t BuildModule() {
    Spirv::Module m(0x00010600);
    m.AddCapability(spv::Capability::Shader);
    const Id void_type = m.TypeVoid();
    const Id u32_type = m.TypeInt(32, false);
    const Id f32_type = m.TypeFloat(32);
    const Id bool_type = m.TypeBool();
    const Id ptr = m.TypePointer(spv::StorageClass::Private, u32_type);
    const Id var = m.AddGlobalVariable(ptr, spv::StorageClass::Private);
    const Id main = m.OpFunction(void_type, spv::FunctionControlMask::MaskNone,
                                 m.TypeFunction(void_type));
    Id previous = m.AddLabel();
    Id value = m.OpLoad(u32_type, var);
    for (u32 b = 0; b < kBlocks; ++b) {
        // The id is needed before the block exists: the branch closing the previous block names
        // it, and AddLabel then places it.
        const Id label = m.OpLabel();
        m.OpBranch(label);
        m.AddLabel(label);
        // SPIR-V wants phis first in their block. The variable then carries each round's select
        // result into the next round.
        Id phi = m.DeferredOpPhi(u32_type, previous);
        for (u32 k = 0; k < 5; ++k) {
            const Id scaled = m.OpIMul(u32_type, phi, m.Constant(u32_type, k + 3));
            const Id sum = m.OpIAdd(u32_type, scaled, m.Constant(u32_type, b));
            const Id f = m.OpConvertUToF(f32_type, sum);
            const Id g = m.OpFMul(f32_type, f, m.Constant(f32_type, 0.5f));
            // C++ leaves the order of the two nested calls open; either is valid, as neither uses
            // the other's result.
            phi = m.OpSelect(u32_type, m.OpFOrdLessThan(bool_type, g, m.Constant(f32_type, 1e6f)),
                             sum, m.OpConvertFToU(u32_type, g));
        }
        m.OpStore(var, phi);
        previous = label;
    }
    m.OpReturn();
    m.OpFunctionEnd();
    // Every phi gets the entry block's load, which dominates all blocks and so is valid on any
    // incoming edge.
    m.PatchDeferredPhi([&](size_t, Id label) { return std::pair{value, label}; });
    // From SPIR-V 1.4 on, the interface must list Private variables too, hence var.
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main, "main", var);
    m.AddExecutionMode(main, spv::ExecutionMode::LocalSize, 64, 1, 1);
    return m.Assemble().size();
}

void BM_AssembleTenThousandInstructions(benchmark::State& state) {
    size_t words = 0;
    for (auto _ : state) {
        words = BuildModule();
        benchmark::DoNotOptimize(words);
    }
    state.counters["words"] = static_cast<double>(words);
    // Counts only the block instructions, not the types, constants or entry code.
    state.SetItemsProcessed(state.iterations() * kBlocks * 39);
}
BENCHMARK(BM_AssembleTenThousandInstructions)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
