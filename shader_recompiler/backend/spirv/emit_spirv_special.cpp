// The function's prologue and epilogue (object-motion capture and the vertex position fix-ups),
// barriers, discard, geometry output, debug printing and the shader clock.
#include <algorithm>
#include <bit>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/ir/value.h"
#include "shader_recompiler/motion_vectors.h"

namespace Shader::Backend::SPIRV {

namespace {

// Members of the push block "AuxData".
constexpr u32 PushXOffset = 0;
constexpr u32 PushYOffset = 1;
constexpr u32 PushXScale = 2;
constexpr u32 PushYScale = 3;
constexpr u32 PushMotionParam = 11;

// The memory every barrier orders: uniform, workgroup, atomic-counter and image memory, with
// acquire-release semantics.
constexpr u32 AllMemorySemantics = 0xD48;

// The host's viewport is at most twice this in each direction when positions are converted.
constexpr u32 MaxHalfViewport = 8192;

// Object-motion records: 32 bytes of parameters per draw, 16 bytes of position per slot.
constexpr u64 MotionParamBytes = 32;
// One four-component f32 vector; CaptureVertexMotion writes it word by word and reads it back
// whole.
constexpr u64 MotionPositionBytes = 16;

// Loads one member of the push block. `type` has to match the member's declared type, since the
// pointer type is built from it.
Id PushMember(EmitContext& ctx, Id type, u32 member) {
    const Id pointer_type = ctx.TypePointer(spv::StorageClass::PushConstant, type);
    return ctx.OpLoad(type, ctx.OpAccessChain(pointer_type, ctx.push_data_var, {ctx.ConstU32(member)}));
}

// SPIR-V takes scopes as ids of constants, not as literal numbers, so each scope needs a u32
// constant.
Id ScopeConstant(EmitContext& ctx, spv::Scope scope) {
    return ctx.ConstU32(static_cast<u32>(scope));
}

// A selection on `condition` whose true branch runs `body`; the merge becomes the current label.
template <typename Body>
void EmitIf(EmitContext& ctx, Id condition, Body&& body) {
    // Both labels are allocated before either block exists because the merge and the branch name
    // them ahead of their placement. The merge instruction must stand directly before the
    // conditional branch.
    const Id then_label = ctx.OpLabel();
    const Id merge_label = ctx.OpLabel();
    ctx.OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    ctx.OpBranchConditional(condition, then_label, merge_label);
    ctx.current_label = ctx.AddLabel(then_label);
    // The body has to leave its last block open: the branch to the merge label is written right
    // after it, and a terminator inside the body would leave that branch without a block.
    body();
    ctx.OpBranch(merge_label);
    ctx.current_label = ctx.AddLabel(merge_label);
}

// A pointer of `pointer_type` (PhysicalStorageBuffer) to the u64 address `address`.
Id PhysicalPointer(EmitContext& ctx, Id pointee, Id address) {
    const Id pointer_type = ctx.TypePointer(spv::StorageClass::PhysicalStorageBuffer, pointee);
    return ctx.OpConvertUToPtr(pointer_type, address);
}

// Physical storage accesses must state their alignment. This one promises 16 bytes, so the address
// must be a multiple of 16, as the 32-byte and 16-byte record strides keep it when the base is.
Id LoadAligned16(EmitContext& ctx, Id type, Id address) {
    return ctx.OpLoad(type, PhysicalPointer(ctx, type, address), spv::MemoryAccessMask::Aligned,
                      {16u});
}

// `base` + `index` * `stride` as a u64 address; `index` is u32.
Id Address(EmitContext& ctx, u64 base, Id index, u64 stride, u64 extra = 0) {
    // The index is widened before the multiplication so that large offsets survive: index
    // 0x10000000 with stride 16 is 0x100000000, which would wrap to 0 in 32 bits.
    const Id offset = ctx.OpIMul(ctx.u64_id, ctx.OpUConvert(ctx.u64_id, index), ctx.ConstU64(stride));
    // Base and extra offset are summed while emitting and become one constant, so the shader does
    // a single addition.
    return ctx.OpIAdd(ctx.u64_id, ctx.ConstU64(base + extra), offset);
}

// Records the vertex's clip-space position for the draw's object motion and passes it on with the
// position the same vertex had in the previous frame (z of the previous one says whether there
// was one).
void CaptureVertexMotion(EmitContext& ctx) {
    const Id u32_type = ctx.u32_ids[1];
    const Id bool_type = ctx.bool_ids[1];
    // Both buffer addresses are read while the shader is being generated and end up in it as
    // constants. The generated code is therefore tied to the buffers in place at this moment.
    const u64 params = MotionVectors::params_address.load(std::memory_order_relaxed);
    const u64 positions = MotionVectors::positions_address.load(std::memory_order_relaxed);

    const Id pos = ctx.OpLoad(ctx.f32_ids[4], ctx.output_position);
    const Id draw = PushMember(ctx, u32_type, PushMotionParam);
    // The first half of the draw's record holds the two base slots, the vertex count and the
    // flags; the second half holds the first vertex, the first instance and the instance count.
    const Id r0 = LoadAligned16(ctx, ctx.u32_ids[4], Address(ctx, params, draw, MotionParamBytes));
    const Id r1 =
        LoadAligned16(ctx, ctx.u32_ids[4], Address(ctx, params, draw, MotionParamBytes, 16));
    const auto word = [&](Id vector, u32 i) { return ctx.OpCompositeExtract(u32_type, vector, {i}); };
    const Id current_base = word(r0, 0);
    const Id previous_base = word(r0, 1);
    const Id vertex_count = word(r0, 2);
    const Id flags = word(r0, 3);

    // Unsigned subtraction also catches indices below the first one: vertex 4 with first vertex 5
    // becomes 0xFFFFFFFF and fails the range test below.
    const Id vertex = ctx.OpISub(u32_type, ctx.OpLoad(u32_type, ctx.vertex_index), word(r1, 0));
    const Id instance = ctx.OpISub(u32_type, ctx.OpLoad(u32_type, ctx.instance_index), word(r1, 1));
    const Id in_range = ctx.OpLogicalAnd(bool_type, ctx.OpULessThan(bool_type, vertex, vertex_count),
                                         ctx.OpULessThan(bool_type, instance, word(r1, 2)));
    // Slots run through all vertices of one instance before the next: vertex 3 of instance 2 with
    // 10 vertices per instance is slot 23.
    const Id slot = ctx.OpIAdd(u32_type, vertex, ctx.OpIMul(u32_type, instance, vertex_count));
    const auto flag = [&](u32 bit) {
        const Id set = ctx.OpINotEqual(bool_type, ctx.OpBitwiseAnd(u32_type, flags, ctx.ConstU32(bit)),
                                       ctx.const_u32_zero);
        // Every flag is combined with the range test, so a vertex outside the record's counts
        // neither writes nor reads a position slot.
        return ctx.OpLogicalAnd(bool_type, in_range, set);
    };
    const Id store_now = flag(1);
    const Id read_previous = flag(2);

    EmitIf(ctx, store_now, [&] {
        const Id index = ctx.OpIAdd(u32_type, current_base, slot);
        for (u32 n = 0; n < 4; ++n) {
            const Id address = Address(ctx, positions, index, MotionPositionBytes, 4 * n);
            const Id bits = ctx.OpBitcast(u32_type, ctx.OpCompositeExtract(ctx.f32_ids[1], pos, {n}));
            // Invocations that shade the same vertex may write the same slot at once; atomic
            // exchanges keep that from being a data race, and the old value is ignored. Each word
            // is atomic by itself, not the whole position.
            ctx.OpAtomicExchange(u32_type, PhysicalPointer(ctx, u32_type, address),
                                 ScopeConstant(ctx, spv::Scope::Device), ctx.const_u32_zero, bits);
        }
    });
    // Without a usable previous position the current one takes its place, so the two positions
    // agree in x, y and w and the fragment stage computes no motion from them.
    Id previous = ctx.EmitSelection(
        ctx.f32_ids[4], read_previous,
        [&] {
            const Id index = ctx.OpIAdd(u32_type, previous_base, slot);
            return LoadAligned16(ctx, ctx.f32_ids[4],
                                 Address(ctx, positions, index, MotionPositionBytes));
        },
        [&] { return pos; });
    const Id had_previous =
        ctx.OpSelect(ctx.f32_ids[1], read_previous, ctx.ConstF32(1.0f), ctx.const_f32_zero);
    // The marker overwrites z of the previous position, which the motion calculation does not
    // need: it uses x, y and w only.
    previous = ctx.OpCompositeInsert(ctx.f32_ids[4], had_previous, previous, {2u});
    ctx.OpStore(ctx.motion_cur_output, pos);
    ctx.OpStore(ctx.motion_prev_output, previous);
}

// The screen-space motion of the fragment from its two interpolated clip-space positions, zero
// where either has no usable w; w carries the fragment's depth.
void WriteMotionVector(EmitContext& ctx) {
    const Id f32_type = ctx.f32_ids[1];
    const Id bool_type = ctx.bool_ids[1];
    const Id current = ctx.OpLoad(ctx.f32_ids[4], ctx.motion_cur_input);
    const Id previous = ctx.OpLoad(ctx.f32_ids[4], ctx.motion_prev_input);
    const auto component = [&](Id vector, u32 i) {
        return ctx.OpCompositeExtract(f32_type, vector, {i});
    };
    const Id current_w = component(current, 3);
    const Id previous_w = component(previous, 3);
    const auto motion = [&](u32 axis, u32 scale_member) {
        // Each position is divided by its own w before the subtraction, and the result points from
        // the current place to the previous one. With 0.5 before, 0.25 now and a scale of 960, the
        // motion is 240.
        const Id from = ctx.OpFDiv(f32_type, component(previous, axis), previous_w);
        const Id to = ctx.OpFDiv(f32_type, component(current, axis), current_w);
        return ctx.OpFMul(f32_type, ctx.OpFSub(f32_type, from, to),
                          PushMember(ctx, f32_type, scale_member));
    };
    const Id mx = motion(0, PushXScale);
    const Id my = motion(1, PushYScale);
    const Id min_w = ctx.ConstF32(std::bit_cast<f32>(0x3727C5ACu));
    // Ordered comparisons are false for NaN, so a NaN w counts as unusable too. The divisions
    // above run regardless, and the selection afterwards drops whatever they gave for a bad w.
    const Id valid = ctx.OpLogicalAnd(bool_type, ctx.OpFOrdGreaterThan(bool_type, previous_w, min_w),
                                      ctx.OpFOrdGreaterThan(bool_type, current_w, min_w));
    const auto when_valid = [&](Id value) {
        return ctx.OpSelect(f32_type, valid, value, ctx.const_f32_zero);
    };
    const Id depth = ctx.OpLoad(f32_type, ctx.OpAccessChain(ctx.input_f32, ctx.frag_coord,
                                                            {ctx.ConstU32(2)}));
    // The third component passes on the interpolated marker for a previous position. Depth is
    // written even when the motion is not valid.
    ctx.OpStore(ctx.motion_vector_output,
                ctx.OpCompositeConstruct(ctx.f32_ids[4], {when_valid(mx), when_valid(my),
                                                          when_valid(component(previous, 2)),
                                                          depth}));
}

// Maps the guest's -1..1 depth range to the host's 0..1.
void ConvertDepthMode(EmitContext& ctx) {
    const Id f32_type = ctx.f32_ids[1];
    const Id pos = ctx.OpLoad(ctx.f32_ids[4], ctx.output_position);
    const Id z = ctx.OpCompositeExtract(f32_type, pos, {2u});
    const Id w = ctx.OpCompositeExtract(f32_type, pos, {3u});
    // The mapping happens before the division by w, hence the added w: with w = 2, z = -2 becomes
    // 0 and z = 2 becomes 2, which divide to 0 and 1.
    const Id new_z = ctx.OpFMul(f32_type, ctx.OpFAdd(f32_type, z, w), ctx.ConstF32(0.5f));
    ctx.OpStore(ctx.output_position, ctx.OpCompositeInsert(ctx.f32_ids[4], new_z, pos, {2u}));
}

// The guest writes window coordinates: apply its viewport transform from the push data and map
// the result into a host viewport of twice the half sizes.
void ConvertPositionToClipSpace(EmitContext& ctx) {
    // The push data holds one scale and one offset per axis, so a shader that picks its viewport
    // by index cannot be converted here.
    ASSERT_MSG(ctx.info.attribute_stores[static_cast<size_t>(IR::Attribute::ViewportIndex)] == 0,
               "Multi-viewport with shader clip space conversion not yet implemented.");
    const Id f32_type = ctx.f32_ids[1];
    const Id pos = ctx.OpLoad(ctx.f32_ids[4], ctx.output_position);
    const auto half = [](u32 size) { return static_cast<f32>(std::min(size / 2, MaxHalfViewport)); };
    const auto convert = [&](u32 axis, u32 scale_member, u32 offset_member, f32 half_size) {
        const Id scaled = ctx.OpFMul(f32_type, ctx.OpCompositeExtract(f32_type, pos, {axis}),
                                     PushMember(ctx, f32_type, scale_member));
        const Id window = ctx.OpFAdd(f32_type, scaled, PushMember(ctx, f32_type, offset_member));
        // With a half size of 8192, window coordinate 0 becomes -1, 8192 becomes 0 and 16384
        // becomes 1. Larger limits are clamped to that half size, smaller ones use their own.
        return ctx.OpFSub(f32_type, ctx.OpFDiv(f32_type, window, ctx.ConstF32(half_size)),
                          ctx.ConstF32(1.0f));
    };
    const Id x = convert(0, PushXScale, PushXOffset, half(ctx.profile.max_viewport_width));
    const Id y = convert(1, PushYScale, PushYOffset, half(ctx.profile.max_viewport_height));
    ctx.OpStore(ctx.output_position,
                ctx.OpCompositeConstruct(ctx.f32_ids[4],
                                         {x, y, ctx.OpCompositeExtract(f32_type, pos, {2u}),
                                          ctx.OpCompositeExtract(f32_type, pos, {3u})}));
}

// Demotion is not a terminator: the invocation goes on as a helper, so derivatives of its
// neighbours stay defined and the current block stays open, which EmitIf relies on in
// EmitDiscardCond.
void Demote(EmitContext& ctx) {
    ctx.OpDemoteToHelperInvocation();
}

} // namespace

void EmitPrologue(EmitContext& ctx) {
    if (ctx.hw_stage == HwStage::Fs) {
        ctx.DefineAmdPerVertexAttribs();
    }
    ctx.DefineWorkgroupIndex();
    ctx.DefineBufferProperties();
}

// Motion capture has to run before the position fix-ups, because it loads the output position and
// needs it as the guest wrote it. A nonzero output id means the context declared that output. The
// two fix-ups may both apply; each reloads the position the one before it stored.
void EmitEpilogue(EmitContext& ctx) {
    if (ctx.motion_cur_output.value != 0) {
        CaptureVertexMotion(ctx);
    }
    if (ctx.motion_vector_output.value != 0) {
        WriteMotionVector(ctx);
    }
    if (ctx.hw_stage == HwStage::Vs) {
        const HwVertexRuntimeInfo& vs = ctx.runtime_info.hw_info.vs;
        if (vs.emulate_depth_negative_one_to_one == 1) {
            ConvertDepthMode(ctx);
        }
        if (vs.clip_disable == 1) {
            ConvertPositionToClipSpace(ctx);
        }
    }
}

void EmitBarrier(EmitContext& ctx) {
    // The control stage's outputs are ordered by the barrier itself.
    const bool tess_control = ctx.sw_stage == SwStage::TessellationControl;
    // Execution is synchronised across the workgroup in either case; only the memory scope and
    // semantics differ by stage.
    const Id memory = ScopeConstant(ctx, tess_control ? spv::Scope::Invocation : spv::Scope::Workgroup);
    const Id semantics = tess_control ? ctx.const_u32_zero : ctx.ConstU32(0x108);
    ctx.OpControlBarrier(ScopeConstant(ctx, spv::Scope::Workgroup), memory, semantics);
}

void EmitWorkgroupMemoryBarrier(EmitContext& ctx) {
    ctx.OpMemoryBarrier(ScopeConstant(ctx, spv::Scope::Workgroup), ctx.ConstU32(AllMemorySemantics));
}

void EmitDeviceMemoryBarrier(EmitContext& ctx) {
    ctx.OpMemoryBarrier(ScopeConstant(ctx, spv::Scope::Device), ctx.ConstU32(AllMemorySemantics));
}

void EmitDiscard(EmitContext& ctx) {
    Demote(ctx);
}

void EmitDiscardCond(EmitContext& ctx, Id condition) {
    EmitIf(ctx, condition, [&] { Demote(ctx); });
}

void EmitEmitVertex(EmitContext& ctx) {
    ctx.OpEmitVertex();
}

void EmitEmitPrimitive(EmitContext& ctx) {
    ctx.OpEndPrimitive();
}

void EmitDebugPrint(EmitContext& ctx, IR::Inst* inst, Id format, Id arg0, Id arg1, Id arg2,
                    Id arg3) {
    const std::array<Id, 4> args{arg0, arg1, arg2, arg3};
    // The instruction's flags carry the number of arguments in use. Clamping to four keeps the
    // span inside the array, and ids past the count are not passed on.
    const size_t count = std::min<size_t>(inst->Flags(), args.size());
    ctx.OpDebugPrintf(format, Spirv::IdSpan(args.data(), count));
}

Id EmitMemtime(EmitContext& ctx) {
    if (ctx.profile.support_shader_clock) {
        return ctx.OpReadClockKHR(ctx.u64_id, ScopeConstant(ctx, spv::Scope::Subgroup));
    }
    // Without a shader clock every reading is the constant 1, so the difference between two
    // readings is 0.
    return ctx.const_u64_one;
}

} // namespace Shader::Backend::SPIRV
