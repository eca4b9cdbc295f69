// Modules of every stage the backend writes, built with the builder alone, must pass spirv-val for
// Vulkan 1.3; one small module's disassembly is compared with a golden text.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shader_recompiler/backend/spirv/module/module.h"
#include "tests/shader_recompiler/backend/spirv/module/spirv_tools.h"
#include "tests/shader_recompiler/backend/spirv/module/test_modules.h"

namespace {

using Spirv::Id;
using Spirv::Module;

// The version word holds the major number in bits 16 to 23 and the minor number in bits 8 to 15,
// so this is SPIR-V 1.6.
constexpr u32 kSpirv16 = 0x00010600;

// Evaluates its argument once and prints the validator's message on failure. The check is
// non-fatal, so a test goes on to its next module. The do/while makes the macro one statement, and
// the argument must not be an expression that uses a variable named result, since the macro's own
// local would hide it.
#define EXPECT_VALID(words)                                                                        \
    do {                                                                                           \
        const auto result = SpirvTest::Validate(words);                                            \
        EXPECT_TRUE(result.ok) << result.output;                                                   \
    } while (0)

// Common scalar and vector types, created in one order so that ids stay predictable.
struct Types {
    // Members are initialized in the order of their declaration below, whatever the order of this
    // list. The scalar types must therefore stay declared before the vectors built from them, and
    // void_type before void_fn. Moving a declaration changes the order of the builder calls and
    // can leave a type built from an unset id.
    explicit Types(Module& m)
        : void_type(m.TypeVoid()), bool_type(m.TypeBool()), u32_type(m.TypeInt(32, false)),
          i32_type(m.TypeInt(32, true)), f32_type(m.TypeFloat(32)),
          vec2(m.TypeVector(f32_type, 2)), vec3(m.TypeVector(f32_type, 3)),
          vec4(m.TypeVector(f32_type, 4)), void_fn(m.TypeFunction(void_type)) {}
    Id void_type, bool_type, u32_type, i32_type, f32_type, vec2, vec3, vec4, void_fn;
};

// Declares a stage input or output matched by location. The variable's type is a pointer to the
// given type, in the same storage class that the variable itself names; SPIR-V requires the two to
// agree.
Id Variable(Module& m, spv::StorageClass storage, Id type, u32 location) {
    const Id var = m.AddGlobalVariable(m.TypePointer(storage, type), storage);
    m.Decorate(var, spv::Decoration::Location, location);
    return var;
}

// Like Variable, but the value is tied to a built-in and so takes no location. The caller must
// choose a type that Vulkan accepts for that built-in, since the validator checks the pair.
Id BuiltIn(Module& m, spv::StorageClass storage, Id type, spv::BuiltIn builtin) {
    const Id var = m.AddGlobalVariable(m.TypePointer(storage, type), storage);
    m.Decorate(var, spv::Decoration::BuiltIn, builtin);
    return var;
}

// Gives a test module a place to load from and store to without a descriptor or a location. No
// initializer is passed, so a load before the first store yields an undefined value; that is
// enough here, because these modules are validated and not run.
Id PrivateVariable(Module& m, Id type) {
    return m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Private, type), spv::StorageClass::Private);
}

// A single-invocation compute entry point `main` that writes `out`.
void AddComputeEntryPoint(Module& m, Id main, Id out) {
    // The variable goes into the interface list even when its storage class is Private,
    // PushConstant or UniformConstant, because SPIR-V 1.4 and later want all the globals in use
    // there, not just inputs and outputs.
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main, "main", out);
    m.AddExecutionMode(main, spv::ExecutionMode::LocalSize, 1, 1, 1);
}

// Validates the same words that the shared builder function hands to its other users, so a
// structural error shows up here without a Vulkan device.
TEST(SpirvValidate, ComputeModuleWithLoopPhisCallsAndLocals) {
    EXPECT_VALID(SpirvTest::BuildComputeModule());
}

// Chains the instructions so that most results feed a later one: barrier, atomics, ballot,
// broadcast, shuffle and clock all meet in the last exchange or in an earlier atomic. The
// arithmetic has no meaning of its own; the test asks whether the types, scopes and semantics
// operands are accepted together.
TEST(SpirvValidate, ComputeModuleWithAtomicsBarriersSubgroupsAndClock) {
    Module m(kSpirv16);
    m.AddCapability(spv::Capability::Shader);
    m.AddCapability(spv::Capability::Int64);
    m.AddCapability(spv::Capability::GroupNonUniform);
    m.AddCapability(spv::Capability::GroupNonUniformBallot);
    m.AddCapability(spv::Capability::GroupNonUniformShuffle);
    m.AddCapability(spv::Capability::ShaderClockKHR);
    // The clock capability comes from an extension and not from core SPIR-V, so the module has to
    // declare the extension as well as the capability.
    m.AddExtension("SPV_KHR_shader_clock");
    const Types t(m);
    const Id u64_type = m.TypeInt(64, false);
    const Id uvec4 = m.TypeVector(t.u32_type, 4);
    const auto c = [&](u32 v) { return m.Constant(t.u32_type, v); };

    const Id array = m.TypeRuntimeArray(t.u32_type);
    m.Decorate(array, spv::Decoration::ArrayStride, 4);
    const Id block = m.TypeStruct(array);
    m.Decorate(block, spv::Decoration::Block);
    m.MemberDecorate(block, 0, spv::Decoration::Offset, 0);
    const Id ssbo = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::StorageBuffer, block),
                                        spv::StorageClass::StorageBuffer);
    m.Decorate(ssbo, spv::Decoration::DescriptorSet, 0);
    m.Decorate(ssbo, spv::Decoration::Binding, 0);
    m.Decorate(ssbo, spv::Decoration::Coherent);
    // Workgroup memory is shared by the invocations of one workgroup and is not bound from
    // outside, so it takes neither descriptor set nor binding. The array length is the id of a
    // constant, not a literal, as OpTypeArray demands.
    const Id shared = m.AddGlobalVariable(
        m.TypePointer(spv::StorageClass::Workgroup, m.TypeArray(t.u32_type, c(64))),
        spv::StorageClass::Workgroup);
    const Id lane = BuiltIn(m, spv::StorageClass::Input, t.u32_type,
                            spv::BuiltIn::SubgroupLocalInvocationId);
    m.Decorate(lane, spv::Decoration::Flat);

    const Id main = m.OpFunction(t.void_type, spv::FunctionControlMask::MaskNone, t.void_fn);
    m.AddLabel();
    // Scopes and memory semantics are passed to these instructions as ids of integer constants, so
    // the enum values are first turned into constants.
    const Id device = c(static_cast<u32>(spv::Scope::Device));
    const Id workgroup = c(static_cast<u32>(spv::Scope::Workgroup));
    const Id subgroup = c(static_cast<u32>(spv::Scope::Subgroup));
    // Zero is the relaxed semantics: the atomics using it are atomic but order no other memory
    // access.
    const Id relaxed = c(0);
    // An ordering bit needs a storage-class bit beside it to say which memory is ordered. Here 0x8
    // | 0x100 gives 0x108, acquire-release on workgroup memory.
    const Id semantics = c(static_cast<u32>(spv::MemorySemanticsMask::AcquireRelease |
                                            spv::MemorySemanticsMask::WorkgroupMemory));
    const Id index = m.OpLoad(t.u32_type, lane);
    // The first index picks member 0 of the block, the second an element of its runtime array. The
    // shared variable below is a bare array, so its chain needs one index.
    const Id slot = m.OpAccessChain(m.TypePointer(spv::StorageClass::StorageBuffer, t.u32_type),
                                    ssbo, {c(0), index});
    const Id shared_slot = m.OpAccessChain(m.TypePointer(spv::StorageClass::Workgroup, t.u32_type),
                                           shared, index);
    m.OpStore(shared_slot, index);
    // Stands between the store to workgroup memory and the load below, so the invocations of the
    // workgroup have all stored before one of them reads.
    m.OpControlBarrier(workgroup, workgroup, semantics);
    const Id added = m.OpAtomicIAdd(t.u32_type, slot, device, relaxed, m.OpLoad(t.u32_type, shared_slot));
    const Id swapped = m.OpAtomicCompareExchange(t.u32_type, slot, device, relaxed, relaxed, added, c(0));
    m.OpAtomicUMax(t.u32_type, slot, device, relaxed, swapped);
    m.OpAtomicIIncrement(t.u32_type, slot, device, relaxed);
    // Storage buffers are covered by the UniformMemory bit, so this barrier orders the buffer
    // atomics around it, unlike the earlier one, which named workgroup memory.
    m.OpMemoryBarrier(device, c(static_cast<u32>(spv::MemorySemanticsMask::AcquireRelease |
                                                 spv::MemorySemanticsMask::UniformMemory)));
    // The ballot is a four-word bit mask of the subgroup lanes for which the condition holds. Just
    // the lane with index 0 votes true, so the lowest set bit found next is 0, and that value goes
    // on to the broadcast and the shuffle.
    const Id ballot = m.OpGroupNonUniformBallot(uvec4, subgroup, m.OpIEqual(t.bool_type, index, c(0)));
    const Id lsb = m.OpGroupNonUniformBallotFindLSB(t.u32_type, subgroup, ballot);
    const Id first = m.OpGroupNonUniformBroadcastFirst(t.u32_type, subgroup, lsb);
    const Id shuffled = m.OpGroupNonUniformShuffleXor(t.u32_type, subgroup, first, c(1));
    // The clock is read as two 32-bit words, which the bitcast joins into one 64-bit value with
    // the first word lowest. After the shift by 32 the upper word remains: a clock of
    // 0x0000000300000007 gives 3.
    const Id clock = m.OpReadClockKHR(m.TypeVector(t.u32_type, 2), subgroup);
    const Id clock64 = m.OpBitcast(u64_type, clock);
    const Id low = m.OpUConvert(t.u32_type, m.OpShiftRightLogical(u64_type, clock64, m.Constant(u64_type, u64{32})));
    m.OpAtomicExchange(t.u32_type, slot, device, relaxed, m.OpBitwiseOr(t.u32_type, shuffled, low));
    m.OpReturn();
    m.OpFunctionEnd();
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main, "main", {ssbo, shared, lane});
    m.AddExecutionMode(main, spv::ExecutionMode::LocalSize, 64, 1, 1);
    EXPECT_VALID(m.Assemble());
}

// Each stage is built in its own scope with its own Module, so ids and types are not shared. The
// stages are validated one at a time; the validator does not check that the outputs of one match
// the inputs of the other.
TEST(SpirvValidate, VertexAndFragmentPair) {
    {
        Module m(kSpirv16);
        m.AddCapability(spv::Capability::Shader);
        const Types t(m);
        const Id position_in = Variable(m, spv::StorageClass::Input, t.vec4, 0);
        const Id color_out = Variable(m, spv::StorageClass::Output, t.vec4, 0);
        const Id position = BuiltIn(m, spv::StorageClass::Output, t.vec4, spv::BuiltIn::Position);
        const Id vertex_index = BuiltIn(m, spv::StorageClass::Input, t.i32_type, spv::BuiltIn::VertexIndex);
        const Id push_block = m.TypeStruct({t.f32_type, t.f32_type});
        m.Decorate(push_block, spv::Decoration::Block);
        m.MemberDecorate(push_block, 0, spv::Decoration::Offset, 0);
        // Offsets are in bytes: the second float follows the four bytes of the first. Vulkan
        // requires explicit offsets on the members of a push constant block.
        m.MemberDecorate(push_block, 1, spv::Decoration::Offset, 4);
        m.Name(push_block, "AuxData");
        m.MemberName(push_block, 0, "xscale");
        m.MemberName(push_block, 1, "yscale");
        const Id push = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::PushConstant, push_block),
                                            spv::StorageClass::PushConstant);
        const Id main = m.OpFunction(t.void_type, spv::FunctionControlMask::MaskNone, t.void_fn);
        m.AddLabel();
        const Id pc_f32 = m.TypePointer(spv::StorageClass::PushConstant, t.f32_type);
        const Id xscale = m.OpLoad(t.f32_type, m.OpAccessChain(pc_f32, push, m.Constant(t.u32_type, 0u)));
        const Id yscale = m.OpLoad(t.f32_type, m.OpAccessChain(pc_f32, push, m.Constant(t.u32_type, 1u)));
        const Id in = m.OpLoad(t.vec4, position_in);
        // The shuffle indices count through the components of both operands in turn, so 0 and 1
        // pick x and y of the first one. Passing the same vector twice merely fills the second
        // operand.
        const Id xy = m.OpVectorShuffle(t.vec2, in, in, {0u, 1u});
        const Id scaled = m.OpFMul(t.vec2, xy, m.OpCompositeConstruct(t.vec2, {xscale, yscale}));
        // Tests the lowest bit of the vertex index, and the select below turns it into a depth:
        // vertex 5 gives 5 & 1 = 1 and z = 1.0, vertex 4 gives z = 0.0. The constants are signed
        // because the index was declared as a signed integer.
        const Id odd = m.OpINotEqual(t.bool_type, m.OpBitwiseAnd(t.i32_type, m.OpLoad(t.i32_type, vertex_index),
                                                                m.Constant(t.i32_type, 1)),
                                     m.Constant(t.i32_type, 0));
        const Id z = m.OpSelect(t.f32_type, odd, m.Constant(t.f32_type, 1.0f), m.Constant(t.f32_type, 0.0f));
        m.OpStore(position, m.OpCompositeConstruct(t.vec4, {m.OpCompositeExtract(t.f32_type, scaled, 0u),
                                                           m.OpCompositeExtract(t.f32_type, scaled, 1u), z,
                                                           m.Constant(t.f32_type, 1.0f)}));
        // Uses the input and both push constants a second time, so the colour output also depends
        // on them and the float subtraction and the vector-by-scalar product are covered.
        m.OpStore(color_out, m.OpVectorTimesScalar(t.vec4, in, m.OpFSub(t.f32_type, xscale, yscale)));
        m.OpReturn();
        m.OpFunctionEnd();
        m.AddEntryPoint(spv::ExecutionModel::Vertex, main, "main",
                        {position_in, color_out, position, vertex_index, push});
        EXPECT_VALID(m.Assemble());
    }
    {
        Module m(kSpirv16);
        m.AddCapability(spv::Capability::Shader);
        // Demotion is part of core SPIR-V from 1.6, so with this version word the capability alone
        // is enough and no extension is declared.
        m.AddCapability(spv::Capability::DemoteToHelperInvocation);
        m.AddCapability(spv::Capability::ImageQuery);
        const Types t(m);
        const Id color_in = Variable(m, spv::StorageClass::Input, t.vec4, 0);
        const Id color_out = Variable(m, spv::StorageClass::Output, t.vec4, 0);
        // After the dimension come depth, arrayed, multisampled and sampled. The final 1 marks an
        // image that is read through a sampler; a storage image would have 2. The format may stay
        // Unknown for sampled images.
        const Id image_type = m.TypeImage(t.f32_type, spv::Dim::Dim2D, 0, false, false, 1,
                                          spv::ImageFormat::Unknown);
        const Id sampler_type = m.TypeSampler();
        const Id image = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::UniformConstant, image_type),
                                             spv::StorageClass::UniformConstant);
        const Id sampler = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::UniformConstant, sampler_type),
                                               spv::StorageClass::UniformConstant);
        for (const auto& [var, binding] : {std::pair{image, 0u}, std::pair{sampler, 1u}}) {
            m.Decorate(var, spv::Decoration::DescriptorSet, 0);
            m.Decorate(var, spv::Decoration::Binding, binding);
        }
        const Id main = m.OpFunction(t.void_type, spv::FunctionControlMask::MaskNone, t.void_fn);
        m.AddLabel();
        const Id in = m.OpLoad(t.vec4, color_in);
        const Id uv = m.OpVectorShuffle(t.vec2, in, in, {0u, 1u});
        // SPIR-V lets a sampled image be used just in the block that creates it. Both samples must
        // therefore stay above the conditional branch; moving one past the merge label would make
        // the module invalid.
        const Id sampled_image = m.OpSampledImage(m.TypeSampledImage(image_type),
                                                  m.OpLoad(image_type, image), m.OpLoad(sampler_type, sampler));
        const Id biased = m.OpImageSampleImplicitLod(t.vec4, sampled_image, uv,
                                                     spv::ImageOperandsMask::Bias, m.Constant(t.f32_type, 0.5f));
        // Extra operands follow in the order of their mask bits, lowest first: Lod before
        // ConstOffset. Swapping the two ids would make the integer vector the level of detail and
        // fail validation. The offset has to be a constant, hence the composite constant.
        const Id lod = m.OpImageSampleExplicitLod(t.vec4, sampled_image, uv,
                                                  spv::ImageOperandsMask::Lod | spv::ImageOperandsMask::ConstOffset,
                                                  {m.Constant(t.f32_type, 0.0f),
                                                   m.ConstantComposite(m.TypeVector(t.i32_type, 2),
                                                                       {m.Constant(t.i32_type, 1), m.Constant(t.i32_type, -1)})});
        const Id levels = m.OpImageQueryLevels(t.i32_type, m.OpLoad(image_type, image));
        // A fetch takes integer texel coordinates and no sampler, so it works on the plain image.
        // The level is the last one: with 5 levels it reads level 4, at texel (0, 0).
        const Id fetched = m.OpImageFetch(t.vec4, m.OpLoad(image_type, image),
                                          m.ConstantComposite(m.TypeVector(t.i32_type, 2),
                                                              {m.Constant(t.i32_type, 0), m.Constant(t.i32_type, 0)}),
                                          spv::ImageOperandsMask::Lod, m.OpISub(t.i32_type, levels, m.Constant(t.i32_type, 1)));
        const Id ddx = m.OpDPdx(t.f32_type, m.OpCompositeExtract(t.f32_type, in, 0u));
        const Id discard = m.OpFOrdLessThan(t.bool_type, ddx, m.Constant(t.f32_type, 0.0f));
        const Id demote = m.OpLabel();
        const Id merge = m.OpLabel();
        // Names the block where the two paths meet and must come directly before the conditional
        // branch. The false edge goes straight to that block, so the selection has no else part.
        m.OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
        m.OpBranchConditional(discard, demote, merge);
        m.AddLabel(demote);
        // Demotion does not end the block, unlike a kill, so the branch to the merge block is
        // still needed as the terminator.
        m.OpDemoteToHelperInvocation();
        m.OpBranch(merge);
        m.AddLabel(merge);
        m.OpStore(color_out, m.OpFAdd(t.vec4, m.OpFAdd(t.vec4, biased, lod), fetched));
        m.OpReturn();
        m.OpFunctionEnd();
        m.AddEntryPoint(spv::ExecutionModel::Fragment, main, "main", {color_in, color_out, image, sampler});
        // Vulkan requires this mode on every fragment entry point.
        m.AddExecutionMode(main, spv::ExecutionMode::OriginUpperLeft);
        EXPECT_VALID(m.Assemble());
    }
}

// Turns each patch of four control points into a quad, as the generated quad-list stage does.
TEST(SpirvValidate, TessellationControlModule) {
    // This module carries the version word of SPIR-V 1.5, while the others here use 1.6.
    Module m(0x00010500);
    m.AddCapability(spv::Capability::Shader);
    m.AddCapability(spv::Capability::Tessellation);
    const Types t(m);
    const auto u = [&](u32 v) { return m.Constant(t.u32_type, v); };
    const auto i = [&](s32 v) { return m.Constant(t.i32_type, v); };
    const Id one = m.Constant(t.f32_type, 1.0f);

    // The members are tied to built-ins instead of offsets. One struct type serves for both the
    // input and the output array, so its members must suit both directions.
    const Id per_vertex = m.TypeStruct({t.vec4, t.f32_type});
    m.Decorate(per_vertex, spv::Decoration::Block);
    m.MemberDecorate(per_vertex, 0, spv::Decoration::BuiltIn, spv::BuiltIn::Position);
    m.MemberDecorate(per_vertex, 1, spv::Decoration::BuiltIn, spv::BuiltIn::PointSize);
    const Id invocation_id = BuiltIn(m, spv::StorageClass::Input, t.i32_type, spv::BuiltIn::InvocationId);
    // Input arrays are sized for 32 control points, although the table below selects indices 0 to
    // 3. Output arrays have 4 elements and must keep the same length as the OutputVertices mode
    // set at the end.
    const Id gl_in = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Input, m.TypeArray(per_vertex, u(32))),
                                         spv::StorageClass::Input);
    const Id attr_in = Variable(m, spv::StorageClass::Input, m.TypeArray(t.vec4, i(32)), 1);
    const Id gl_out = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Output, m.TypeArray(per_vertex, u(4))),
                                          spv::StorageClass::Output);
    const Id attr_out = Variable(m, spv::StorageClass::Output, m.TypeArray(t.vec4, i(4)), 1);
    // Vulkan fixes these shapes: two inner and four outer levels, each a 32-bit float. The Patch
    // decoration says that they exist once per patch and not once per control point.
    const Id inner = BuiltIn(m, spv::StorageClass::Output, m.TypeArray(t.f32_type, u(2)), spv::BuiltIn::TessLevelInner);
    const Id outer = BuiltIn(m, spv::StorageClass::Output, m.TypeArray(t.f32_type, u(4)), spv::BuiltIn::TessLevelOuter);
    m.Decorate(inner, spv::Decoration::Patch);
    m.Decorate(outer, spv::Decoration::Patch);

    const Id main = m.OpFunction(t.void_type, spv::FunctionControlMask::MaskNone, t.void_fn);
    m.AddLabel();
    const Id table_type = m.TypeArray(t.i32_type, i(4));
    // Maps an output control point to its input: invocation 0 copies point 1, invocation 1 point
    // 2, invocation 2 point 0 and invocation 3 point 3. The table sits in a variable because the
    // invocation index is known just at run time, and extracting from a constant composite takes
    // literal indices.
    const Id table = m.AddLocalVariable(m.TypePointer(spv::StorageClass::Function, table_type),
                                        m.ConstantComposite(table_type, {i(1), i(2), i(0), i(3)}));
    const Id out_f32 = m.TypePointer(spv::StorageClass::Output, t.f32_type);
    // A level of 1 on each outer and inner edge leaves the quad without further subdivision. The
    // C++ loop is unrolled into separate stores in the module; no loop reaches the shader.
    for (s32 k = 0; k < 4; ++k) {
        m.OpStore(m.OpAccessChain(out_f32, outer, i(k)), one);
    }
    for (s32 k = 0; k < 2; ++k) {
        m.OpStore(m.OpAccessChain(out_f32, inner, i(k)), one);
    }
    const Id invocation = m.OpLoad(t.i32_type, invocation_id);
    const Id source = m.OpLoad(t.i32_type, m.OpAccessChain(m.TypePointer(spv::StorageClass::Function, t.i32_type),
                                                          table, invocation));
    const Id position = m.OpLoad(t.vec4, m.OpAccessChain(m.TypePointer(spv::StorageClass::Input, t.vec4),
                                                        gl_in, {source, i(0)}));
    // Each invocation writes its own element of the output arrays and no other. Member 0 is the
    // position; the point size in member 1 is left unwritten.
    m.OpStore(m.OpAccessChain(m.TypePointer(spv::StorageClass::Output, t.vec4), gl_out, {invocation, i(0)}),
              position);
    const Id attr = m.OpLoad(t.vec4, m.OpAccessChain(m.TypePointer(spv::StorageClass::Input, t.vec4), attr_in, source));
    m.OpStore(m.OpAccessChain(m.TypePointer(spv::StorageClass::Output, t.vec4), attr_out, invocation), attr);
    m.OpReturn();
    m.OpFunctionEnd();
    m.AddEntryPoint(spv::ExecutionModel::TessellationControl, main, "main",
                    {invocation_id, gl_in, attr_in, gl_out, attr_out, inner, outer});
    m.AddExecutionMode(main, spv::ExecutionMode::OutputVertices, 4);
    EXPECT_VALID(m.Assemble());
}

// Passes a triangle through unchanged. The input array length matches the Triangles mode, which
// supplies three vertices, and the three emits reach but do not exceed the declared
// OutputVertices.
TEST(SpirvValidate, GeometryModule) {
    Module m(kSpirv16);
    m.AddCapability(spv::Capability::Shader);
    m.AddCapability(spv::Capability::Geometry);
    const Types t(m);
    const Id in_position = Variable(m, spv::StorageClass::Input,
                                    m.TypeArray(t.vec4, m.Constant(t.u32_type, 3u)), 0);
    const Id position = BuiltIn(m, spv::StorageClass::Output, t.vec4, spv::BuiltIn::Position);
    const Id main = m.OpFunction(t.void_type, spv::FunctionControlMask::MaskNone, t.void_fn);
    m.AddLabel();
    for (s32 k = 0; k < 3; ++k) {
        // The position is stored anew for every vertex, because output variables become undefined
        // after each emit. The input array itself carries the location, one element per vertex.
        m.OpStore(position, m.OpLoad(t.vec4, m.OpAccessChain(m.TypePointer(spv::StorageClass::Input, t.vec4),
                                                            in_position, m.Constant(t.i32_type, k))));
        m.OpEmitVertex();
    }
    m.OpEndPrimitive();
    m.OpReturn();
    m.OpFunctionEnd();
    m.AddEntryPoint(spv::ExecutionModel::Geometry, main, "main", {in_position, position});
    m.AddExecutionMode(main, spv::ExecutionMode::Triangles);
    m.AddExecutionMode(main, spv::ExecutionMode::OutputTriangleStrip);
    m.AddExecutionMode(main, spv::ExecutionMode::OutputVertices, 3);
    m.AddExecutionMode(main, spv::ExecutionMode::Invocations, 1);
    EXPECT_VALID(m.Assemble());
}

// GLSL.std.450, both AMD sets usable in compute, and debug printf, each imported on first use.
TEST(SpirvValidate, ComputeModuleUsingExtendedInstructionSets) {
    Module m(kSpirv16);
    m.AddCapability(spv::Capability::Shader);
    m.AddCapability(spv::Capability::Int64);
    const Types t(m);
    const Id u64_type = m.TypeInt(64, false);
    // The result type for the struct form of frexp: significand first, then the exponent as an
    // integer of matching width.
    const Id frexp_result = m.TypeStruct({t.f32_type, t.i32_type});
    const Id out = PrivateVariable(m, t.f32_type);
    const Id main = m.OpFunction(t.void_type, spv::FunctionControlMask::MaskNone, t.void_fn);
    m.AddLabel();
    const Id a = m.Constant(t.f32_type, 1.5f);
    const Id b = m.Constant(t.f32_type, -2.0f);
    // With these inputs the fused multiply-add gives 1.5 * -2 + 1.5 = -1.5, which lies between the
    // bounds -2 and 1.5 and passes the clamp unchanged. The lower bound has to be the smaller one,
    // since a clamp with crossed bounds is undefined.
    const Id clamped = m.OpFClamp(t.f32_type, m.OpFma(t.f32_type, a, b, a), b, a);
    const Id msb = m.OpFindUMsb(t.u32_type, m.Constant(t.u32_type, 0x80u));
    // Splits -1.5 into -0.75 and exponent 1; the extract below takes the -0.75, so the three-way
    // minimum is -1.5.
    const Id frexp = m.OpFrexpStruct(frexp_result, clamped);
    const Id min3 = m.OpFMin3AMD(t.f32_type, clamped, a, m.OpCompositeExtract(t.f32_type, frexp, 0u));
    // The highest set bit of 0x80 is bit 7, so the maximum of 7, 3 and 9 is 9.
    const Id umax3 = m.OpUMax3AMD(t.u32_type, msb, m.Constant(t.u32_type, 3u), m.Constant(t.u32_type, 9u));
    const Id face = m.OpCubeFaceIndexAMD(t.f32_type, m.ConstantComposite(t.vec3, {a, b, a}));
    const Id time = m.OpTimeAMD(u64_type);
    m.OpStore(out, m.OpFAdd(t.f32_type, min3, face));
    // The conversions have to fit the argument types: %u for the 32-bit value, %lu for the 64-bit
    // time. The format text is a string id, not an operand in place.
    m.OpDebugPrintf(m.String("umax3 %u time %lu"), {umax3, time});
    m.OpReturn();
    m.OpFunctionEnd();
    AddComputeEntryPoint(m, main, out);
    const auto words = m.Assemble();
    // Nine calls into extended sets must yield four imports, one per set. A builder that imported
    // a set again on each call would raise the count, which the validator need not object to, so
    // the number is checked separately.
    EXPECT_EQ(SpirvTest::Count(SpirvTest::Parse(words), spv::Op::OpExtInstImport), 4u);
    EXPECT_VALID(words);
}

// Covers the interpolation instructions, which take the input variable itself and not a loaded
// value, since they evaluate the attribute afresh at the chosen place. Each result is added to the
// sum, so the final store depends on them all.
TEST(SpirvValidate, FragmentModuleUsingExplicitVertexParameters) {
    Module m(kSpirv16);
    m.AddCapability(spv::Capability::Shader);
    m.AddCapability(spv::Capability::InterpolationFunction);
    const Types t(m);
    const Id per_vertex_in = Variable(m, spv::StorageClass::Input, t.vec4, 0);
    // Marks an input whose value is read per vertex with explicit instructions. It is a separate
    // variable from smooth_in, which is interpolated in the usual way.
    m.Decorate(per_vertex_in, spv::Decoration::ExplicitInterpAMD);
    const Id smooth_in = Variable(m, spv::StorageClass::Input, t.vec4, 1);
    const Id color_out = Variable(m, spv::StorageClass::Output, t.vec4, 0);
    const Id main = m.OpFunction(t.void_type, spv::FunctionControlMask::MaskNone, t.void_fn);
    m.AddLabel();
    Id sum = m.OpInterpolateAtCentroid(t.vec4, smooth_in);
    sum = m.OpFAdd(t.vec4, sum, m.OpInterpolateAtSample(t.vec4, smooth_in, m.Constant(t.i32_type, 0)));
    // Vertices 0 to 2 are the corners of the triangle being shaded. The index is passed as a
    // constant id, one new instruction per round.
    for (u32 k = 0; k < 3; ++k) {
        sum = m.OpFAdd(t.vec4, sum, m.OpInterpolateAtVertexAMD(t.vec4, per_vertex_in, m.Constant(t.u32_type, k)));
    }
    m.OpStore(color_out, sum);
    m.OpReturn();
    m.OpFunctionEnd();
    m.AddEntryPoint(spv::ExecutionModel::Fragment, main, "main", {per_vertex_in, smooth_in, color_out});
    m.AddExecutionMode(main, spv::ExecutionMode::OriginUpperLeft);
    EXPECT_VALID(m.Assemble());
}

// A selection whose merge block joins two values through deferred phis, one predecessor being a
// block split off after the phi was created.
TEST(SpirvValidate, DeferredPhisOverASelection) {
    Module m(kSpirv16);
    m.AddCapability(spv::Capability::Shader);
    const Types t(m);
    const Id out = PrivateVariable(m, t.u32_type);
    const Id main = m.OpFunction(t.void_type, spv::FunctionControlMask::MaskNone, t.void_fn);
    const Id entry = m.AddLabel();
    const Id value = m.OpLoad(t.u32_type, out);
    const Id then_label = m.OpLabel();
    const Id merge = m.OpLabel();
    const Id large = m.OpUGreaterThan(t.bool_type, value, m.Constant(t.u32_type, 4u));
    m.OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
    m.OpBranchConditional(large, then_label, merge);
    m.AddLabel(then_label);
    // Splits the taken path in two: then_label just jumps on, and split becomes the block that
    // really precedes the merge.
    const Id split = m.OpLabel();
    m.OpBranch(split);
    m.AddLabel(split);
    // The taken path doubles the value and the other keeps it, so the phi stands for 12 when the
    // variable holds 6, and for 3 when it holds 3.
    const Id doubled = m.OpShiftLeftLogical(t.u32_type, value, m.Constant(t.u32_type, 1u));
    m.OpBranch(merge);
    m.AddLabel(merge);
    // The second predecessor named here is the one known before the split and no longer branches
    // to the merge block. It is a provisional entry that the patch step must replace.
    const Id phi = m.DeferredOpPhi(t.u32_type, {entry, then_label});
    m.OpStore(out, phi);
    m.OpReturn();
    m.OpFunctionEnd();
    // Operand 0 keeps entry, while operand 1 returns split in place of the recorded label. A phi's
    // parents must be exactly the predecessors of its block, so returning then_label would make
    // the module invalid.
    m.PatchDeferredPhi([&](size_t index, Id) -> std::pair<Id, Id> {
        return index == 0 ? std::pair{value, entry} : std::pair{doubled, split};
    });
    AddComputeEntryPoint(m, main, out);
    EXPECT_VALID(m.Assemble());
}

TEST(SpirvValidate, SwitchWithCases) {
    Module m(kSpirv16);
    m.AddCapability(spv::Capability::Shader);
    const Types t(m);
    const Id out = PrivateVariable(m, t.u32_type);
    const Id main = m.OpFunction(t.void_type, spv::FunctionControlMask::MaskNone, t.void_fn);
    m.AddLabel();
    const Id value = m.OpLoad(t.u32_type, out);
    const Id one = m.OpLabel();
    const Id two = m.OpLabel();
    const Id other = m.OpLabel();
    const Id merge = m.OpLabel();
    m.OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
    // Literals and targets pair up by position: 1 goes to one, 2 to two, and any other value to
    // the default label. Both lists must have the same length.
    m.OpSwitch(value, other, {1u, 2u}, {one, two});
    for (const Id label : {one, two, other}) {
        m.AddLabel(label);
        // The label's own id serves as the stored number, so the three blocks write different
        // constants. Each block then leaves for the merge, so no case falls through into the next.
        m.OpStore(out, m.Constant(t.u32_type, label.value));
        m.OpBranch(merge);
    }
    m.AddLabel(merge);
    m.OpReturn();
    m.OpFunctionEnd();
    AddComputeEntryPoint(m, main, out);
    EXPECT_VALID(m.Assemble());
}

// The builder's paths that the stage modules above leave out, one small module each.
struct PathModule {
    // Shown through SCOPED_TRACE, so a failure in the shared loop names the module it came from.
    const char* name;
    // A function and not finished words, so the module is built inside the loop, under the trace
    // that names it.
    std::vector<u32> (*build)();
};

// Loads, stores and atomics through a 64-bit device address taken from push constants.
std::vector<u32> PhysicalStorageBufferModule() {
    Module m(kSpirv16);
    m.AddCapability(spv::Capability::Shader);
    m.AddCapability(spv::Capability::Int64);
    m.AddCapability(spv::Capability::PhysicalStorageBufferAddresses);
    // The addressing model has to match the capability above: physical storage buffer pointers are
    // 64 bits wide and are not allowed under the logical model.
    m.SetMemoryModel(spv::AddressingModel::PhysicalStorageBuffer64, spv::MemoryModel::GLSL450);
    const Types t(m);
    const Id u64_type = m.TypeInt(64, false);
    const Id push_block = m.TypeStruct(u64_type);
    m.Decorate(push_block, spv::Decoration::Block);
    m.MemberDecorate(push_block, 0, spv::Decoration::Offset, 0);
    const Id push = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::PushConstant, push_block),
                                        spv::StorageClass::PushConstant);
    const Id main = m.OpFunction(t.void_type, spv::FunctionControlMask::MaskNone, t.void_fn);
    m.AddLabel();
    const Id address = m.OpLoad(u64_type, m.OpAccessChain(m.TypePointer(spv::StorageClass::PushConstant, u64_type),
                                                         push, m.Constant(t.u32_type, 0u)));
    const Id pointer_type = m.TypePointer(spv::StorageClass::PhysicalStorageBuffer, t.u32_type);
    const Id pointer = m.OpConvertUToPtr(pointer_type, address);
    // Accesses through physical storage buffer pointers must state their alignment, as a mask bit
    // followed by the byte count. Four is the size of the u32 behind the pointer.
    const Id value = m.OpLoad(t.u32_type, pointer, spv::MemoryAccessMask::Aligned, 4u);
    // The offset is added to the integer address before the conversion, so 0x1000 leads to a
    // pointer at 0x1004, the next u32.
    const Id next = m.OpConvertUToPtr(pointer_type, m.OpIAdd(u64_type, address, m.Constant(u64_type, u64{4})));
    m.OpStore(next, value, spv::MemoryAccessMask::Aligned, 4u);
    // Adds the loaded value to the word it came from. If that word held 5, the next word receives
    // 5 and this one ends at 10. The atomic takes scope and semantics ids, but no alignment
    // operand.
    m.OpAtomicIAdd(t.u32_type, pointer, m.Constant(t.u32_type, static_cast<u32>(spv::Scope::Device)),
                   m.Constant(t.u32_type, 0u), value);
    m.OpReturn();
    m.OpFunctionEnd();
    AddComputeEntryPoint(m, main, push);
    return m.Assemble();
}

// A storage image read, written and updated atomically through a texel pointer.
std::vector<u32> StorageImageModule() {
    Module m(kSpirv16);
    m.AddCapability(spv::Capability::Shader);
    const Types t(m);
    const Id ivec2 = m.TypeVector(t.i32_type, 2);
    const Id uvec4 = m.TypeVector(t.u32_type, 4);
    // The 2 marks a storage image, used without a sampler. The format is spelled out because
    // Vulkan ties image atomics to particular formats, and because reading or writing an image of
    // unknown format would need further capabilities.
    const Id image_type = m.TypeImage(t.u32_type, spv::Dim::Dim2D, 0, false, false, 2,
                                      spv::ImageFormat::R32ui);
    const Id image = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::UniformConstant, image_type),
                                         spv::StorageClass::UniformConstant);
    m.Decorate(image, spv::Decoration::DescriptorSet, 0);
    m.Decorate(image, spv::Decoration::Binding, 0);
    const Id main = m.OpFunction(t.void_type, spv::FunctionControlMask::MaskNone, t.void_fn);
    m.AddLabel();
    const Id coord = m.ConstantComposite(ivec2, {m.Constant(t.i32_type, 1), m.Constant(t.i32_type, 2)});
    // The read returns four components although the format has one channel; the atomic below takes
    // component 0 from it.
    const Id texel = m.OpImageRead(uvec4, m.OpLoad(image_type, image), coord);
    m.OpImageWrite(m.OpLoad(image_type, image), coord, texel);
    // Takes the image variable itself, not a loaded image, and yields a pointer in the Image
    // storage class for atomics. The sample operand must be zero for an image that is not
    // multisampled.
    const Id texel_pointer = m.OpImageTexelPointer(m.TypePointer(spv::StorageClass::Image, t.u32_type),
                                                   image, coord, m.Constant(t.u32_type, 0u));
    m.OpAtomicIAdd(t.u32_type, texel_pointer, m.Constant(t.u32_type, static_cast<u32>(spv::Scope::Device)),
                   m.Constant(t.u32_type, 0u), m.OpCompositeExtract(t.u32_type, texel, 0u));
    m.OpReturn();
    m.OpFunctionEnd();
    AddComputeEntryPoint(m, main, image);
    return m.Assemble();
}

// Gathers (plain and depth-compared), a depth-compared sample, a sample with gradients and size
// queries.
std::vector<u32> ImageQueriesModule() {
    Module m(kSpirv16);
    m.AddCapability(spv::Capability::Shader);
    m.AddCapability(spv::Capability::ImageQuery);
    const Types t(m);
    const Id ivec2 = m.TypeVector(t.i32_type, 2);
    const Id color_type = m.TypeImage(t.f32_type, spv::Dim::Dim2D, 0, false, false, 1,
                                      spv::ImageFormat::Unknown);
    // Differs from color_type in the depth flag alone, so the two images keep separate types. The
    // flag marks the image used below for comparisons.
    const Id depth_type = m.TypeImage(t.f32_type, spv::Dim::Dim2D, 1, false, false, 1,
                                      spv::ImageFormat::Unknown);
    // Both images are combined with their sampler in one descriptor, so each takes a single
    // binding.
    const auto declare = [&](Id type, u32 binding) {
        const Id var = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::UniformConstant, type),
                                           spv::StorageClass::UniformConstant);
        m.Decorate(var, spv::Decoration::DescriptorSet, 0);
        m.Decorate(var, spv::Decoration::Binding, binding);
        return var;
    };
    const Id color = declare(m.TypeSampledImage(color_type), 0);
    const Id depth = declare(m.TypeSampledImage(depth_type), 1);
    const Id out = Variable(m, spv::StorageClass::Output, t.vec4, 0);
    const Id main = m.OpFunction(t.void_type, spv::FunctionControlMask::MaskNone, t.void_fn);
    m.AddLabel();
    const Id uv = m.ConstantComposite(t.vec2, {m.Constant(t.f32_type, 0.25f), m.Constant(t.f32_type, 0.75f)});
    const Id half = m.Constant(t.f32_type, 0.5f);
    const Id zero = m.Constant(t.f32_type, 0.0f);
    // Asks the builder for the sampled-image type again instead of keeping its id. The load is
    // valid just when this is the same id the variable's pointer type was made with, so the
    // builder must return one id for equal types.
    const Id color_image = m.OpLoad(m.TypeSampledImage(color_type), color);
    const Id depth_image = m.OpLoad(m.TypeSampledImage(depth_type), depth);
    // A gather collects one channel from four texels; component 1 selects green.
    const Id gathered = m.OpImageGather(t.vec4, color_image, uv, m.Constant(t.u32_type, 1u));
    // Compares the four gathered depths with 0.5 and returns one result per texel, so it takes a
    // reference value where the plain gather takes a component. The sample after it filters its
    // comparisons into a single float.
    const Id compared = m.OpImageDrefGather(t.vec4, depth_image, uv, half);
    const Id shadow = m.OpImageSampleDrefExplicitLod(t.f32_type, depth_image, uv, half,
                                                     spv::ImageOperandsMask::Lod, zero);
    const Id ddx = m.ConstantComposite(t.vec2, {m.Constant(t.f32_type, 0.01f), zero});
    const Id ddy = m.ConstantComposite(t.vec2, {zero, m.Constant(t.f32_type, 0.01f)});
    // Grad takes two operands, the x derivative and then the y derivative, each with as many
    // components as the coordinate.
    const Id graded = m.OpImageSampleExplicitLod(t.vec4, color_image, uv, spv::ImageOperandsMask::Grad,
                                                 {ddx, ddy});
    // Size and level queries take an image without a sampler, so OpImage first extracts it from
    // the combined value. Level 0 is the full size, returned as two integers for a 2D image.
    const Id size = m.OpImageQuerySizeLod(ivec2, m.OpImage(color_type, color_image), m.Constant(t.i32_type, 0));
    const Id levels = m.OpImageQueryLevels(t.i32_type, m.OpImage(depth_type, depth_image));
    const Id width = m.OpConvertSToF(t.f32_type, m.OpCompositeExtract(t.i32_type, size, 0u));
    const Id level_count = m.OpConvertSToF(t.f32_type, levels);
    const Id sum = m.OpFAdd(t.vec4, m.OpFAdd(t.vec4, gathered, compared), graded);
    // Brings all results into the one output: the summed vectors are scaled by width * levels +
    // shadow. A width of 256, 9 levels and a shadow of 1 scale by 2305. The integers were
    // converted to float first, because SPIR-V does not mix the two in arithmetic.
    m.OpStore(out, m.OpVectorTimesScalar(t.vec4, sum, m.OpFAdd(t.f32_type, m.OpFMul(t.f32_type, width, level_count),
                                                                shadow)));
    m.OpReturn();
    m.OpFunctionEnd();
    m.AddEntryPoint(spv::ExecutionModel::Fragment, main, "main", {color, depth, out});
    m.AddExecutionMode(main, spv::ExecutionMode::OriginUpperLeft);
    return m.Assemble();
}

// The float controls the backend sets on an entry point: denormals flushed, round to nearest even,
// signed zeros, infinities and NaNs kept.
std::vector<u32> FloatControlsModule() {
    Module m(kSpirv16);
    m.AddCapability(spv::Capability::Shader);
    m.AddCapability(spv::Capability::DenormFlushToZero);
    m.AddCapability(spv::Capability::RoundingModeRTE);
    m.AddCapability(spv::Capability::SignedZeroInfNanPreserve);
    const Types t(m);
    const Id out = PrivateVariable(m, t.f32_type);
    const Id main = m.OpFunction(t.void_type, spv::FunctionControlMask::MaskNone, t.void_fn);
    m.AddLabel();
    // The product is about 1e-40, below the smallest normal 32-bit float of about 1.18e-38, so it
    // is a denormal, the kind of result the flush mode is about.
    m.OpStore(out, m.OpFMul(t.f32_type, m.Constant(t.f32_type, 1e-30f), m.Constant(t.f32_type, 1e-10f)));
    m.OpReturn();
    m.OpFunctionEnd();
    AddComputeEntryPoint(m, main, out);
    // The operand is the float width the mode applies to, so 16-bit and 64-bit arithmetic would
    // keep their defaults. Each of these modes needs its own capability from the list above.
    m.AddExecutionMode(main, spv::ExecutionMode::DenormFlushToZero, 32);
    m.AddExecutionMode(main, spv::ExecutionMode::RoundingModeRTE, 32);
    m.AddExecutionMode(main, spv::ExecutionMode::SignedZeroInfNanPreserve, 32);
    return m.Assemble();
}

// A quad domain: the four corners' positions mixed by the tessellation coordinate.
std::vector<u32> TessellationEvaluationModule() {
    Module m(kSpirv16);
    m.AddCapability(spv::Capability::Shader);
    m.AddCapability(spv::Capability::Tessellation);
    const Types t(m);
    const auto u = [&](u32 v) { return m.Constant(t.u32_type, v); };
    // Sized for up to 32 control points, while the shader reads the first four, so the patch must
    // supply at least those.
    const Id corners = Variable(m, spv::StorageClass::Input, m.TypeArray(t.vec4, u(32)), 0);
    const Id tess_coord = BuiltIn(m, spv::StorageClass::Input, t.vec3, spv::BuiltIn::TessCoord);
    const Id position = BuiltIn(m, spv::StorageClass::Output, t.vec4, spv::BuiltIn::Position);
    const Id main = m.OpFunction(t.void_type, spv::FunctionControlMask::MaskNone, t.void_fn);
    m.AddLabel();
    const Id coord = m.OpLoad(t.vec3, tess_coord);
    const Id s = m.OpCompositeExtract(t.f32_type, coord, 0u);
    const Id tt = m.OpCompositeExtract(t.f32_type, coord, 1u);
    // Every call emits a new access chain and a new load, so fetching a corner twice would repeat
    // both instructions.
    const auto corner = [&](u32 k) {
        return m.OpLoad(t.vec4, m.OpAccessChain(m.TypePointer(spv::StorageClass::Input, t.vec4), corners, u(k)));
    };
    // FMix works component by component and wants all operands of the result's type, so the scalar
    // weight is spread over four components.
    const auto mix = [&](Id a, Id b, Id f) {
        return m.OpFMix(t.vec4, a, b, m.OpCompositeConstruct(t.vec4, {f, f, f, f}));
    };
    const Id bottom = mix(corner(0), corner(1), s);
    // The corners run around the quad, so the upper edge goes from 3 to 2 to keep the same
    // direction as the lower edge from 0 to 1. The coordinate (1, 1) then lands on corner 2 and
    // (0, 1) on corner 3; the edges would cross if 2 and 3 were swapped.
    const Id top = mix(corner(3), corner(2), s);
    m.OpStore(position, mix(bottom, top, tt));
    m.OpReturn();
    m.OpFunctionEnd();
    m.AddEntryPoint(spv::ExecutionModel::TessellationEvaluation, main, "main",
                    {corners, tess_coord, position});
    // The domain, the spacing and the winding are each a mode of their own. Quads makes the first
    // two tessellation coordinates run from 0 to 1 independently.
    m.AddExecutionMode(main, spv::ExecutionMode::Quads);
    m.AddExecutionMode(main, spv::ExecutionMode::SpacingEqual);
    m.AddExecutionMode(main, spv::ExecutionMode::VertexOrderCw);
    return m.Assemble();
}

TEST(SpirvValidate, BuilderPathsOutsideTheStageModules) {
    const PathModule modules[] = {
        {"physical storage buffer", &PhysicalStorageBufferModule},
        {"storage image and texel-pointer atomics", &StorageImageModule},
        {"gathers, depth compares, gradients and size queries", &ImageQueriesModule},
        {"float-control execution modes", &FloatControlsModule},
        {"tessellation evaluation", &TessellationEvaluationModule},
    };
    // The check is non-fatal, so one invalid module does not keep the later ones from being
    // tested.
    for (const PathModule& module : modules) {
        SCOPED_TRACE(module.name);
        EXPECT_VALID(module.build());
    }
}

// Each storage buffer declares its block the way a binding does, so two buffers of one element
// type share the deduplicated struct and decorate it twice: a repeat must not reach the module.
TEST(SpirvValidate, SharedBlockDecoratedByEveryBufferOfItsType) {
    Module m(kSpirv16);
    m.AddCapability(spv::Capability::Shader);
    const Types t(m);
    // Runs the whole declaration for each buffer, including the decorations of the shared array
    // and struct types. Set and binding belong to the variable, which is new on every call.
    const auto declare_buffer = [&](u32 binding) {
        const Id array = m.TypeRuntimeArray(t.u32_type);
        m.Decorate(array, spv::Decoration::ArrayStride, 4);
        const Id block = m.TypeStruct(array);
        m.Decorate(block, spv::Decoration::Block);
        m.MemberDecorate(block, 0, spv::Decoration::Offset, 0);
        const Id buffer = m.AddGlobalVariable(
            m.TypePointer(spv::StorageClass::StorageBuffer, block), spv::StorageClass::StorageBuffer);
        m.Decorate(buffer, spv::Decoration::DescriptorSet, 0);
        m.Decorate(buffer, spv::Decoration::Binding, binding);
        return buffer;
    };
    const Id src = declare_buffer(0);
    const Id dst = declare_buffer(1);
    const Id main = m.OpFunction(t.void_type, spv::FunctionControlMask::MaskNone, t.void_fn);
    m.AddLabel();
    const Id zero = m.Constant(t.u32_type, 0u);
    const Id element = m.TypePointer(spv::StorageClass::StorageBuffer, t.u32_type);
    // Copies element 0 of the first buffer to element 0 of the second. In each chain the first
    // zero selects the struct member and the second the array element.
    m.OpStore(m.OpAccessChain(element, dst, {zero, zero}),
              m.OpLoad(t.u32_type, m.OpAccessChain(element, src, {zero, zero})));
    m.OpReturn();
    m.OpFunctionEnd();
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main, "main", {src, dst});
    m.AddExecutionMode(main, spv::ExecutionMode::LocalSize, 1, 1, 1);
    const auto words = m.Assemble();
    EXPECT_VALID(words);
    const auto instructions = SpirvTest::Parse(words);
    // Two calls requested this offset. With the repeats kept there would be two member decorations
    // here and eight plain ones below instead of six.
    EXPECT_EQ(SpirvTest::Count(instructions, spv::Op::OpMemberDecorate), 1u);
    // ArrayStride, Block, and DescriptorSet and Binding of each buffer.
    EXPECT_EQ(SpirvTest::Count(instructions, spv::Op::OpDecorate), 6u);
}

// Builds a shader that stores 42 in data[0]. Its disassembly is compared with raw ids, so adding,
// removing or reordering builder calls here can renumber the ids and then needs a matching change
// to the golden text.
std::vector<u32> BuildSmallModule() {
    Module m(kSpirv16);
    m.AddCapability(spv::Capability::Shader);
    const Id void_type = m.TypeVoid();
    const Id u32_type = m.TypeInt(32, false);
    const Id array = m.TypeRuntimeArray(u32_type);
    m.Decorate(array, spv::Decoration::ArrayStride, 4);
    const Id block = m.TypeStruct(array);
    m.Decorate(block, spv::Decoration::Block);
    m.MemberDecorate(block, 0, spv::Decoration::Offset, 0);
    // Debug names appear as OpName and OpMemberName lines in the golden text, although the ids
    // themselves are printed as numbers.
    m.Name(block, "Buffer");
    m.MemberName(block, 0, "data");
    const Id buffer = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::StorageBuffer, block),
                                          spv::StorageClass::StorageBuffer);
    m.Decorate(buffer, spv::Decoration::DescriptorSet, 0);
    m.Decorate(buffer, spv::Decoration::Binding, 0);
    m.Name(buffer, "ssbo");
    const Id main = m.OpFunction(void_type, spv::FunctionControlMask::MaskNone, m.TypeFunction(void_type));
    m.Name(main, "main");
    m.AddLabel();
    const Id zero = m.Constant(u32_type, 0u);
    m.OpStore(m.OpAccessChain(m.TypePointer(spv::StorageClass::StorageBuffer, u32_type), buffer, {zero, zero}),
              m.Constant(u32_type, 42u));
    m.OpReturn();
    m.OpFunctionEnd();
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main, "main", buffer);
    m.AddExecutionMode(main, spv::ExecutionMode::LocalSize, 1, 1, 1);
    return m.Assemble();
}

// Validates the words first, so an invalid module is reported as such and not merely as a text
// difference.
TEST(SpirvDisassembly, SmallModuleMatchesGoldenText) {
    const auto words = BuildSmallModule();
    EXPECT_VALID(words);
    const auto text = SpirvTest::Disassemble(words);
    // Stops the test here, because without a disassembly output holds an error message and the
    // comparison below would say nothing useful.
    ASSERT_TRUE(text.ok) << text.output;
    // The directory macro is joined to the file name by the compiler, so it has to expand to a
    // string literal.
    std::ifstream golden_file(SPIRV_GOLDEN_DIR "/small_module.spvasm");
    ASSERT_TRUE(golden_file) << "missing golden file " SPIRV_GOLDEN_DIR "/small_module.spvasm";
    std::stringstream golden;
    golden << golden_file.rdbuf();
    // Compares the whole text, including the header comments that spirv-dis prints and the line
    // ends. The output also holds the tool's stderr, so a warning printed there would make the
    // texts differ.
    EXPECT_EQ(text.output, golden.str());
}

} // namespace
