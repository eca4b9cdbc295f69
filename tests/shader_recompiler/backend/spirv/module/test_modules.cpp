/*
 * Builds a compute shader with the module builder and gives the same arithmetic in C++, so a
 * caller can compare what the shader stores with what it should store. The shader sums 3 * i in a
 * loop, adds a clamped invocation index, passes the result through a called function and writes it
 * to the buffer. A change to the arithmetic on one side needs the same change on the other.
 */
#include "tests/shader_recompiler/backend/spirv/module/test_modules.h"

#include <algorithm>

#include "shader_recompiler/backend/spirv/module/module.h"

namespace SpirvTest {

using Spirv::Id;

// Closed form of the shader's loop: the sum of 3 * i for i below n is 3 * n * (n - 1) / 2.
// Invocation 10 gives n = 2, 3 + 10 = 13, and 13 ^ 0x5A = 87. For n = 0 the unsigned n - 1 wraps,
// but it is multiplied by zero.
u32 ComputeExpected(u32 invocation) {
    const u32 n = invocation % 8;
    return (3 * n * (n - 1) / 2 + std::max(invocation, 5u)) ^ 0x5Au;
}

std::vector<u32> BuildComputeModule() {
    Spirv::Module m(0x00010600);
    m.AddCapability(spv::Capability::Shader);
    const Id void_type = m.TypeVoid();
    const Id bool_type = m.TypeBool();
    const Id u32_type = m.TypeInt(32, false);
    const Id uvec3 = m.TypeVector(u32_type, 3);
    const auto c = [&](u32 v) { return m.Constant(u32_type, v); };

    // Storage buffer { u32 data[]; }
    const Id array = m.TypeRuntimeArray(u32_type);
    m.Decorate(array, spv::Decoration::ArrayStride, 4);
    const Id block = m.TypeStruct(array);
    m.Decorate(block, spv::Decoration::Block);
    m.MemberDecorate(block, 0, spv::Decoration::Offset, 0);
    m.MemberName(block, 0, "data");
    const Id buffer =
        m.AddGlobalVariable(m.TypePointer(spv::StorageClass::StorageBuffer, block),
                            spv::StorageClass::StorageBuffer);
    m.Decorate(buffer, spv::Decoration::DescriptorSet, 0);
    m.Decorate(buffer, spv::Decoration::Binding, 0);
    m.Name(buffer, "buffer");
    const Id gid = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Input, uvec3),
                                       spv::StorageClass::Input);
    m.Decorate(gid, spv::Decoration::BuiltIn, spv::BuiltIn::GlobalInvocationId);

    // The called function: x ^ 0x5A. Called before it is defined.
    const Id mix_type = m.TypeFunction(u32_type, u32_type);
    // Reserves the id that the call in main uses; UseForwardId later gives it to the function
    // defined next.
    const Id mix = m.ForwardId();
    m.Name(mix, "mix");

    const Id main = m.OpFunction(void_type, spv::FunctionControlMask::MaskNone,
                                 m.TypeFunction(void_type));
    const Id entry = m.AddLabel();
    const Id invocation = m.OpCompositeExtract(u32_type, m.OpLoad(uvec3, gid), 0u);
    const Id count = m.OpUMod(u32_type, invocation, c(8));
    const Id header = m.OpLabel();
    const Id body = m.OpLabel();
    const Id cont = m.OpLabel();
    const Id merge = m.OpLabel();
    m.OpBranch(header);

    m.AddLabel(header);
    // The values from cont do not exist yet, so the phis name just their predecessors here and get
    // their operands at the end.
    const Id i = m.DeferredOpPhi(u32_type, {entry, cont});
    const Id sum = m.DeferredOpPhi(u32_type, {entry, cont});
    const Id more = m.OpULessThan(bool_type, i, count);
    // SPIR-V wants the merge instruction directly before the block's branch.
    m.OpLoopMerge(merge, cont, spv::LoopControlMask::MaskNone);
    m.OpBranchConditional(more, body, merge);

    m.AddLabel(body);
    const Id sum_next = m.OpIAdd(u32_type, sum, m.OpIMul(u32_type, i, c(3)));
    const Id i_next = m.OpIAdd(u32_type, i, c(1));
    m.OpBranch(cont);

    m.AddLabel(cont);
    m.OpBranch(header);

    m.AddLabel(merge);
    const Id result = m.OpIAdd(u32_type, sum, m.OpUMax(u32_type, invocation, c(5)));
    // A local variable added late in the function still lands in the entry block.
    const Id local = m.AddLocalVariable(m.TypePointer(spv::StorageClass::Function, u32_type));
    m.OpStore(local, m.OpFunctionCall(u32_type, mix, m.OpCopyObject(u32_type, result)));
    const Id element = m.OpAccessChain(m.TypePointer(spv::StorageClass::StorageBuffer, u32_type),
                                       buffer, {c(0), invocation});
    m.OpStore(element, m.OpLoad(u32_type, local));
    m.OpReturn();
    m.OpFunctionEnd();

    m.UseForwardId(mix);
    m.OpFunction(u32_type, spv::FunctionControlMask::Pure, mix_type);
    const Id x = m.OpFunctionParameter(u32_type);
    m.AddLabel();
    m.OpReturnValue(m.OpBitwiseXor(u32_type, x, c(0x5A)));
    m.OpFunctionEnd();

    const Id initial[] = {c(0), c(0)};
    const Id next[] = {i_next, sum_next};
    // Counts finished phis. It advances after operand 1, so the callback relies on phis arriving
    // in creation order, i then sum, with operand 0 first.
    size_t phi = 0;
    m.PatchDeferredPhi([&](size_t index, Id label) -> std::pair<Id, Id> {
        if (index == 0) {
            return {initial[phi], label};
        }
        return {next[phi++], label};
    });

    // From SPIR-V 1.4 the interface lists every global variable the entry point uses, so the
    // storage buffer is here beside the input.
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main, "main", {gid, buffer});
    m.AddExecutionMode(main, spv::ExecutionMode::LocalSize, kComputeLocalSize, 1, 1);
    m.Name(main, "main");
    return m.Assemble();
}

} // namespace SpirvTest
