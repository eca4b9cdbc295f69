// Vectors of u32 and f32: construction, extraction, insertion, shuffles; and select.
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

namespace {

// Immediates only make a constant, which needs no instruction in the block.
Id Construct(EmitContext& ctx, IR::Inst* inst, Id type, std::initializer_list<Id> elements) {
    // The test looks at the IR arguments because an Id alone does not tell whether it names a
    // constant. One argument that is no immediate is enough for the instruction path, as a
    // constant composite may only be made of constants.
    if (inst->AreAllArgsImmediates()) {
        return ctx.ConstantComposite(type, elements);
    }
    return ctx.OpCompositeConstruct(type, elements);
}

} // namespace

// The type arrays are indexed by component count, so the index has to agree with the elements
// passed. inst serves only the immediates test; the operands are e1 and e2.
Id EmitCompositeConstructU32x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2) {
    return Construct(ctx, inst, ctx.u32_ids[2], {e1, e2});
}
Id EmitCompositeConstructU32x3(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3) {
    return Construct(ctx, inst, ctx.u32_ids[3], {e1, e2, e3});
}
Id EmitCompositeConstructU32x4(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3, Id e4) {
    return Construct(ctx, inst, ctx.u32_ids[4], {e1, e2, e3, e4});
}
// Joins two vectors of two, not scalars: OpCompositeConstruct takes vectors as constituents of a
// vector if their components add up to the result, here 2 + 2 = 4. (a, b) and (c, d) give (a, b,
// c, d).
Id EmitCompositeConstructU32x2x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2) {
    return Construct(ctx, inst, ctx.u32_ids[4], {e1, e2});
}
// index becomes a literal of the instruction, so it must be known while emitting and, for this
// width, be 0 or 1. The result is the scalar type.
Id EmitCompositeExtractU32x2(EmitContext& ctx, Id composite, u32 index) {
    return ctx.OpCompositeExtract(ctx.u32_ids[1], composite, {index});
}
Id EmitCompositeExtractU32x3(EmitContext& ctx, Id composite, u32 index) {
    return ctx.OpCompositeExtract(ctx.u32_ids[1], composite, {index});
}
Id EmitCompositeExtractU32x4(EmitContext& ctx, Id composite, u32 index) {
    return ctx.OpCompositeExtract(ctx.u32_ids[1], composite, {index});
}
// SPIR-V wants the new component before the vector, the reverse of this signature, so the two Ids
// swap places. The result is a new value; the input vector keeps its components.
Id EmitCompositeInsertU32x2(EmitContext& ctx, Id composite, Id object, u32 index) {
    return ctx.OpCompositeInsert(ctx.u32_ids[2], object, composite, {index});
}
Id EmitCompositeInsertU32x3(EmitContext& ctx, Id composite, Id object, u32 index) {
    return ctx.OpCompositeInsert(ctx.u32_ids[3], object, composite, {index});
}
Id EmitCompositeInsertU32x4(EmitContext& ctx, Id composite, Id object, u32 index) {
    return ctx.OpCompositeInsert(ctx.u32_ids[4], object, composite, {index});
}
// The literals number the components of both vectors laid end to end. With inputs (a, b) and (c,
// d), {1, 2} gives (b, c).
Id EmitCompositeShuffleU32x2(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1) {
    return ctx.OpVectorShuffle(ctx.u32_ids[2], composite1, composite2, {comp0, comp1});
}
Id EmitCompositeShuffleU32x3(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2) {
    return ctx.OpVectorShuffle(ctx.u32_ids[3], composite1, composite2, {comp0, comp1, comp2});
}
// With inputs of four components the numbering runs to 7: {0, 5, 2, 7} takes x and z from
// composite1, y and w from composite2.
Id EmitCompositeShuffleU32x4(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2, u32 comp3) {
    return ctx.OpVectorShuffle(ctx.u32_ids[4], composite1, composite2, {comp0, comp1, comp2, comp3});
}

Id EmitCompositeConstructF32x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2) {
    return Construct(ctx, inst, ctx.f32_ids[2], {e1, e2});
}
Id EmitCompositeConstructF32x3(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3) {
    return Construct(ctx, inst, ctx.f32_ids[3], {e1, e2, e3});
}
Id EmitCompositeConstructF32x4(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3, Id e4) {
    return Construct(ctx, inst, ctx.f32_ids[4], {e1, e2, e3, e4});
}
// As in the u32 form, e1 and e2 are pairs, which is why the result type has four components.
Id EmitCompositeConstructF32x2x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2) {
    return Construct(ctx, inst, ctx.f32_ids[4], {e1, e2});
}
Id EmitCompositeExtractF32x2(EmitContext& ctx, Id composite, u32 index) {
    return ctx.OpCompositeExtract(ctx.f32_ids[1], composite, {index});
}
Id EmitCompositeExtractF32x3(EmitContext& ctx, Id composite, u32 index) {
    return ctx.OpCompositeExtract(ctx.f32_ids[1], composite, {index});
}
Id EmitCompositeExtractF32x4(EmitContext& ctx, Id composite, u32 index) {
    return ctx.OpCompositeExtract(ctx.f32_ids[1], composite, {index});
}
Id EmitCompositeInsertF32x2(EmitContext& ctx, Id composite, Id object, u32 index) {
    return ctx.OpCompositeInsert(ctx.f32_ids[2], object, composite, {index});
}
Id EmitCompositeInsertF32x3(EmitContext& ctx, Id composite, Id object, u32 index) {
    return ctx.OpCompositeInsert(ctx.f32_ids[3], object, composite, {index});
}
Id EmitCompositeInsertF32x4(EmitContext& ctx, Id composite, Id object, u32 index) {
    return ctx.OpCompositeInsert(ctx.f32_ids[4], object, composite, {index});
}
Id EmitCompositeShuffleF32x2(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1) {
    return ctx.OpVectorShuffle(ctx.f32_ids[2], composite1, composite2, {comp0, comp1});
}
Id EmitCompositeShuffleF32x3(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2) {
    return ctx.OpVectorShuffle(ctx.f32_ids[3], composite1, composite2, {comp0, comp1, comp2});
}
Id EmitCompositeShuffleF32x4(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2, u32 comp3) {
    return ctx.OpVectorShuffle(ctx.f32_ids[4], composite1, composite2, {comp0, comp1, comp2, comp3});
}

// OpSelect picks between two values that both exist already, so no branch is emitted and both
// sides are computed whatever cond is. Both must have the result type, hence one function per
// type.
Id EmitSelectU1(EmitContext& ctx, Id cond, Id true_value, Id false_value) {
    return ctx.OpSelect(ctx.bool_ids[1], cond, true_value, false_value);
}
Id EmitSelectU32(EmitContext& ctx, Id cond, Id true_value, Id false_value) {
    return ctx.OpSelect(ctx.u32_ids[1], cond, true_value, false_value);
}
Id EmitSelectF32(EmitContext& ctx, Id cond, Id true_value, Id false_value) {
    return ctx.OpSelect(ctx.f32_ids[1], cond, true_value, false_value);
}
Id EmitSelectU64(EmitContext& ctx, Id cond, Id true_value, Id false_value) {
    return ctx.OpSelect(ctx.u64_id, cond, true_value, false_value);
}

} // namespace Shader::Backend::SPIRV
