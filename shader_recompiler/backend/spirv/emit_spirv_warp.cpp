// Operations across the lanes of a subgroup. The guest's 64-lane masks are the low two words of
// the host's ballots; the wave64 lowering has already split masks wider than the host's subgroup.
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

namespace {

constexpr u32 WaveLanes = 64;

Id SubgroupScope(EmitContext& ctx) {
    return ctx.ConstU32(static_cast<u32>(spv::Scope::Subgroup));
}

// A built-in u32 input the context did not need for anything else.
Id BuiltInU32(EmitContext& ctx, Id& variable, spv::BuiltIn builtin) {
    if (variable.value == 0) {
        variable = ctx.DefineVariable(ctx.u32_ids[1], builtin, spv::StorageClass::Input);
        if (ctx.sw_stage == SwStage::Fragment) {
            ctx.Decorate(variable, spv::Decoration::Flat);
        }
    }
    return ctx.OpLoad(ctx.u32_ids[1], variable);
}

// The lane's index in its guest wave: the local index in a compute workgroup (waves are cut from
// it in order), the subgroup's own numbering elsewhere.
Id WaveLaneIndex(EmitContext& ctx) {
    if (ctx.sw_stage == SwStage::Compute) {
        const Id index =
            BuiltInU32(ctx, ctx.local_invocation_index, spv::BuiltIn::LocalInvocationIndex);
        return ctx.OpBitwiseAnd(ctx.u32_ids[1], index, ctx.ConstU32(WaveLanes - 1));
    }
    return BuiltInU32(ctx, ctx.subgroup_local_invocation_id, spv::BuiltIn::SubgroupLocalInvocationId);
}

// A 64-lane mask as the host's four-word ballot, upper words zero.
Id MaskToBallot(EmitContext& ctx, Id mask) {
    const Id words = ctx.OpBitcast(ctx.u32_ids[2], mask);
    return ctx.OpVectorShuffle(ctx.u32_ids[4], words, ctx.ConstU32Vector({0, 0}), {0u, 1u, 2u, 3u});
}

} // namespace

Id EmitLaneId(EmitContext& ctx) {
    return ctx.OpLoad(ctx.u32_ids[1], ctx.subgroup_local_invocation_id);
}

Id EmitWarpId(EmitContext&) {
    UNREACHABLE();
}

Id EmitQuadBroadcast(EmitContext& ctx, Id value, Id index) {
    return ctx.OpGroupNonUniformQuadBroadcast(ctx.u32_ids[1], SubgroupScope(ctx), value, index);
}

Id EmitReadFirstLane(EmitContext& ctx, Id value) {
    if (!ctx.host.HasSubgroups(ctx.sw_stage)) {
        return value; // the driver warned: each lane reads its own value
    }
    return ctx.OpGroupNonUniformBroadcastFirst(ctx.u32_ids[1], SubgroupScope(ctx), value);
}

Id EmitShuffle(EmitContext& ctx, Id value, Id index) {
    return ctx.OpGroupNonUniformShuffle(ctx.u32_ids[1], SubgroupScope(ctx), value, index);
}

Id EmitShuffleXor(EmitContext& ctx, Id value, Id mask) {
    return ctx.OpGroupNonUniformShuffleXor(ctx.u32_ids[1], SubgroupScope(ctx), value, mask);
}

Id EmitReadLane(EmitContext& ctx, Id value, Id lane) {
    return ctx.OpGroupNonUniformBroadcast(ctx.u32_ids[1], SubgroupScope(ctx), value, lane);
}

Id EmitWriteLane(EmitContext& ctx, Id old_value, Id value, u32 lane) {
    const Id is_lane = ctx.OpIEqual(ctx.bool_ids[1], WaveLaneIndex(ctx), ctx.ConstU32(lane));
    return ctx.OpSelect(ctx.u32_ids[1], is_lane, value, old_value);
}

Id EmitBallot(EmitContext& ctx, Id bit) {
    const Id ballot = ctx.OpGroupNonUniformBallot(ctx.u32_ids[4], SubgroupScope(ctx), bit);
    return ctx.OpBitcast(ctx.u64_id, ctx.OpVectorShuffle(ctx.u32_ids[2], ballot, ballot, {0u, 1u}));
}

Id EmitBallotFindLsb(EmitContext& ctx, Id mask) {
    return ctx.OpGroupNonUniformBallotFindLSB(ctx.u32_ids[1], SubgroupScope(ctx),
                                              MaskToBallot(ctx, mask));
}

Id EmitInverseBallot(EmitContext& ctx, Id mask) {
    return ctx.OpGroupNonUniformInverseBallot(ctx.bool_ids[1], SubgroupScope(ctx),
                                              MaskToBallot(ctx, mask));
}

Id EmitGroupAny(EmitContext& ctx, Id bit) {
    // No usage flag records the vote; the capability comes with its one user.
    ctx.AddCapability(spv::Capability::GroupNonUniformVote);
    return ctx.OpGroupNonUniformAny(ctx.bool_ids[1], SubgroupScope(ctx), bit);
}

} // namespace Shader::Backend::SPIRV
