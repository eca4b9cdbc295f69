// Reads and writes of shader state: user data in the push block, constants through the flat
// buffer, stage attributes, tessellation control points and patch values, and typed buffer
// accesses. They only use what the emit context declared.
#include <bit>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/settings.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::Backend::SPIRV {

namespace {

using IR::Attribute;

// Members of the push block "AuxData".
constexpr u32 PushUserDataMember = 4;
// One u32 holds both sizes: width in the low 16 bits, height in the high 16.
constexpr u32 PushSceneSizeMember = 12;

// The host renders full-size targets at the scene size the push block carries; FragCoord reads
// as if the target had the guest's nominal size.
constexpr u32 GuestTargetWidth = 1920;
// The nominal sizes also stand in as the divisor when the push block carries 0 for a dimension.
constexpr u32 GuestTargetHeight = 1080;

// A range test, so it relies on the Param enumerators being contiguous.
bool IsParam(Attribute attr) {
    return attr >= Attribute::Param0 && attr <= Attribute::Param31;
}

// Valid only after IsParam: a code below Param0 would wrap to a huge index, and the slot arrays
// are then read with plain operator[].
u32 ParamIndex(Attribute attr) {
    return static_cast<u32>(attr) - static_cast<u32>(Attribute::Param0);
}

// Codes in this range index frag_color_slots directly, with no base subtracted as ParamIndex does,
// so that use relies on RenderTarget0 being code 0.
bool IsRenderTarget(Attribute attr) {
    return attr >= Attribute::RenderTarget0 && attr <= Attribute::RenderTarget7;
}

// Loads element `indices` of `variable` through a pointer of `pointer_type`.
Id LoadElement(EmitContext& ctx, Id type, Id pointer_type, Id variable,
               std::initializer_list<Id> indices) {
    return ctx.OpLoad(type, ctx.OpAccessChain(pointer_type, variable, indices));
}

// An Id of 0 means the context declared no such variable. Without the assert the access chain
// would refer to an id that does not exist.
Id LoadInputF32(EmitContext& ctx, Id variable, u32 component) {
    ASSERT_MSG(variable.value != 0, "The stage declares no input for this attribute");
    return LoadElement(ctx, ctx.f32_ids[1], ctx.input_f32, variable, {ctx.ConstU32(component)});
}

// The variable must be a vector or array of u32 that the stage declared, as the chain always adds
// one index.
Id LoadInputU32(EmitContext& ctx, Id variable, u32 component) {
    return LoadElement(ctx, ctx.u32_ids[1], ctx.input_u32, variable, {ctx.ConstU32(component)});
}

// The pointer type of an access chain must have the storage class of its base variable, so the
// input and output pointer types kept in the context do not fit here. The first index is the block
// member; a second one picks a component inside it.
Id PushU32(EmitContext& ctx, std::initializer_list<Id> indices) {
    const Id pointer_type = ctx.TypePointer(spv::StorageClass::PushConstant, ctx.u32_ids[1]);
    return LoadElement(ctx, ctx.u32_ids[1], pointer_type, ctx.push_data_var, indices);
}

// FragCoord x or y scaled from the host's render size to the guest's nominal one.
Id RescaleFragCoord(EmitContext& ctx, Id value, u32 comp) {
    // Everything below is emitted as shader code, since the size is known only when the shader
    // runs. With a host width of 3840 the scale is 1920 / 3840 = 0.5, so x = 2000.5 reads as
    // 1000.25.
    const Id u32_type = ctx.u32_ids[1];
    const Id size = PushU32(ctx, {ctx.ConstU32(PushSceneSizeMember)});
    const u32 nominal = comp == 0 ? GuestTargetWidth : GuestTargetHeight;
    // Width is masked out with 0xFFFF, height shifted down by 16: 0x08700F00 gives 3840 and 2160.
    const Id host = comp == 0 ? ctx.OpBitwiseAnd(u32_type, size, ctx.ConstU32(0xFFFF))
                              : ctx.OpShiftRightLogical(u32_type, size, ctx.ConstU32(16));
    // A size of 0 would divide by zero. Selecting the nominal size as divisor makes the scale 1
    // instead, which leaves the coordinate unchanged.
    const Id unset = ctx.OpIEqual(ctx.bool_ids[1], host, ctx.const_u32_zero);
    const Id divisor = ctx.OpSelect(u32_type, unset, ctx.ConstU32(nominal), host);
    const Id scale = ctx.OpFDiv(ctx.f32_ids[1], ctx.ConstF32(static_cast<f32>(nominal)),
                                ctx.OpConvertUToF(ctx.f32_ids[1], divisor));
    return ctx.OpFMul(ctx.f32_ids[1], value, scale);
}

// The host's barycentrics are the KHR three weights (not the AMD pair).
bool HasKhrBarycentrics(const EmitContext& ctx) {
    // The explicit vertex parameter path wins when the host supports both, and the pairs it reads
    // need no component shift.
    return !ctx.profile.support_explicit_vertex_parameter && ctx.profile.support_fragment_barycentric;
}

// Returns component comp of an input parameter, as f32 whatever the slot's own type is. index
// names the vertex and matters only for slots that are arrays.
Id GetParam(EmitContext& ctx, Attribute attr, u32 comp, u32 index) {
    const InterfaceAttribute& slot = ctx.input_slots[ParamIndex(attr)];
    const Id variable = slot.attr_ids[0];
    Id value;
    if (slot.is_array) {
        // Both array paths below index a component inside the vertex's value, which a scalar does
        // not allow.
        ASSERT(slot.num_components > 1);
        // Here attr_ids holds one vector value per vertex rather than a pointer to a variable, so
        // the component is extracted from it without a load. at() refuses a vertex index outside
        // the array.
        if (slot.has_vertex_values) {
            value = ctx.OpCompositeExtract(slot.component_type, slot.attr_ids.at(index), {comp});
        } else {
            value = LoadElement(ctx, slot.component_type, slot.pointer_type, variable,
                                {ctx.ConstU32(index), ctx.ConstU32(comp)});
        }
    } else {
        ASSERT(!slot.has_vertex_values);
        // A one-component input is a plain scalar with nothing to index, so it is loaded whole and
        // comp is ignored.
        value = slot.num_components > 1
                    ? LoadElement(ctx, slot.component_type, slot.pointer_type, variable,
                                  {ctx.ConstU32(comp)})
                    : ctx.OpLoad(slot.component_type, variable);
    }
    // The bits are kept, not converted: integer 1 comes back as the float with bit pattern
    // 0x00000001, and a later bitcast to u32 recovers it.
    return slot.is_integer ? ctx.OpBitcast(ctx.f32_ids[1], value) : value;
}

// weights is a loaded vector, not a pointer, and comp a literal from 0 to 2. Callers have already
// skipped the first weight where the guest expects a pair.
Id KhrBarycentric(EmitContext& ctx, Id weights, u32 comp) {
    return ctx.OpCompositeExtract(ctx.f32_ids[1], weights, {comp});
}

Id LoadKhrBarycentrics(EmitContext& ctx) {
    ASSERT_MSG(ctx.bary_coord_khr.value != 0, "The stage declares no barycentrics");
    return ctx.OpLoad(ctx.f32_ids[3], ctx.bary_coord_khr);
}

// One element of a buffer's typed view: the view, the offset the prologue loaded for its width,
// and the element type.
struct BufferAccess {
    // Pointers to members let one table entry select the same view and offset in whichever buffer
    // the handle names.
    EmitContext::BufferView EmitContext::BufferDefinition::*view;
    Id EmitContext::BufferDefinition::*offset;
};

// Each view goes with the offset counted in its own element size. Mixing them would misplace the
// access: byte offset 16 is word 8, dword 4 and qword 2.
constexpr BufferAccess U8Access{&EmitContext::BufferDefinition::u8_view,
                                &EmitContext::BufferDefinition::offset};
constexpr BufferAccess U16Access{&EmitContext::BufferDefinition::u16_view,
                                 &EmitContext::BufferDefinition::offset_words};
constexpr BufferAccess U32Access{&EmitContext::BufferDefinition::u32_view,
                                 &EmitContext::BufferDefinition::offset_dwords};
// Shares offset_dwords with U32Access, both elements being four bytes wide.
constexpr BufferAccess F32Access{&EmitContext::BufferDefinition::f32_view,
                                 &EmitContext::BufferDefinition::offset_dwords};
constexpr BufferAccess U64Access{&EmitContext::BufferDefinition::u64_view,
                                 &EmitContext::BufferDefinition::offset_qwords};

// The pointers to elements index, index + 1, ... index + count - 1 of the view; the buffer's
// offset is added once.
template <size_t N>
std::array<Id, N> ElementPointers(EmitContext& ctx, u32 handle, Id index, BufferAccess access) {
    // The array is read with operator[] next, so a handle past the end has to stop here.
    ASSERT_MSG(handle < ctx.buffer_defs.size(), "Buffer {} of {}", handle, ctx.buffer_defs.size());
    const EmitContext::BufferDefinition& buffer = ctx.buffer_defs[handle];
    const EmitContext::BufferView& view = buffer.*access.view;
    const Id u32_type = ctx.u32_ids[1];
    // An offset Id of 0 means that no offset value exists for this buffer, not that the offset is
    // zero at run time; then the index is used as it is.
    if (const Id offset = buffer.*access.offset; offset.value != 0) {
        index = ctx.OpIAdd(u32_type, index, offset);
    }
    std::array<Id, N> pointers;
    // Index 5 with an offset of 8 and N = 3 gives elements 13, 14 and 15. The first reuses index,
    // which spares an addition of 0.
    for (u32 i = 0; i < N; ++i) {
        const Id element = i == 0 ? index : ctx.OpIAdd(u32_type, index, ctx.ConstU32(i));
        // The leading zero selects the first member of the block, the array of elements; the
        // second index is the element in it.
        pointers[i] = ctx.OpAccessChain(view.element_pointer, view.variable,
                                        {ctx.const_u32_zero, element});
    }
    return pointers;
}

// The views are arrays of scalars, so a vector is read as N separate loads and then assembled.
// With N == 1 the scalar is returned directly and result_type goes unused. Narrow types are not
// widened here: a U8 load yields a u8 value.
template <size_t N>
Id LoadBuffer(EmitContext& ctx, u32 handle, Id index, BufferAccess access, Id element_type,
              Id result_type) {
    const std::array<Id, N> pointers = ElementPointers<N>(ctx, handle, index, access);
    if constexpr (N == 1) {
        return ctx.OpLoad(element_type, pointers[0]);
    } else {
        std::array<Id, N> elements;
        for (size_t i = 0; i < N; ++i) {
            elements[i] = ctx.OpLoad(element_type, pointers[i]);
        }
        return ctx.OpCompositeConstruct(result_type, elements);
    }
}

// The mirror of LoadBuffer: value is a scalar for N == 1 and otherwise a vector of at least N
// components, taken apart and stored in ascending order.
template <size_t N>
void StoreBuffer(EmitContext& ctx, u32 handle, Id index, Id value, BufferAccess access,
                 Id element_type) {
    const std::array<Id, N> pointers = ElementPointers<N>(ctx, handle, index, access);
    if constexpr (N == 1) {
        ctx.OpStore(pointers[0], value);
    } else {
        for (u32 i = 0; i < N; ++i) {
            ctx.OpStore(pointers[i], ctx.OpCompositeExtract(element_type, value, {i}));
        }
    }
}

// The component type a written attribute takes.
Id OutputAttrComponentType(EmitContext& ctx, Attribute attr) {
    // Colour targets and parameters take their type from the slot the context declared, so both
    // are handled before the switch over built-ins.
    if (IsRenderTarget(attr)) {
        return ctx.frag_color_slots[static_cast<u32>(attr)].component_type;
    }
    if (IsParam(attr)) {
        return ctx.output_slots[ParamIndex(attr)].component_type;
    }
    switch (attr) {
    case Attribute::RenderTargetIndex:
    case Attribute::ViewportIndex:
    case Attribute::SampleMask:
        return ctx.u32_ids[1];
    // The stencil reference output is signed, unlike the other integer built-ins here.
    case Attribute::StencilRef:
        return ctx.i32_ids[1];
    default:
        return ctx.f32_ids[1];
    }
}

// value must already have the slot's component type. A scalar slot is stored whole because an
// access chain cannot index into it, and comp is then ignored.
void StoreComponent(EmitContext& ctx, const InterfaceAttribute& slot, Id value, u32 comp) {
    if (slot.num_components > 1) {
        ctx.OpStore(ctx.OpAccessChain(slot.pointer_type, slot.attr_ids[0], {ctx.ConstU32(comp)}),
                    value);
    } else {
        ctx.OpStore(slot.attr_ids[0], value);
    }
}

void StoreOutputF32(EmitContext& ctx, Id variable, std::initializer_list<Id> indices, Id value) {
    ctx.OpStore(ctx.OpAccessChain(ctx.output_f32, variable, indices), value);
}

// The patch value `patch` names: its variable and component.
std::pair<Id, u32> GenericPatch(EmitContext& ctx, IR::Patch patch) {
    // Lower codes wrap to a huge index, which at() refuses like any other out of range.
    const u64 offset = static_cast<u64>(patch) - static_cast<u64>(IR::Patch::Component0);
    // Four components are packed into each patch variable: Component0 + 6 is variable 1, component
    // 2.
    return {ctx.patch_vars.at(offset / 4), static_cast<u32>(offset % 4)};
}

} // namespace

// Only the registers set in ud_mask occupy push slots, packed in ascending order, so a register's
// place is the number of used registers below it. The register's own bit should be set; otherwise
// the slot found belongs to the next used register.
Id EmitGetUserData(EmitContext& ctx, IR::ScalarReg reg) {
    // The remainder keeps the shift below 32, where it is defined. For index 0 the mask becomes 0
    // and the count is 0.
    const u32 index = static_cast<u32>(reg) % 32;
    const u32 below = std::popcount(ctx.info.ud_mask & ((1u << index) - 1));
    const u32 k = ctx.bindings.user_data_slot + below;
    ASSERT_MSG(k < PushData::NumUdRegs, "User-data register {} goes to push slot {} of {}", index,
               k, PushData::NumUdRegs);
    // The block stores the slots as vectors of four. With ud_mask 0b10110, index 4 and
    // user_data_slot 5, two bits lie below, so k = 7, which is member 5, component 3.
    const Id value = PushU32(ctx, {ctx.ConstU32(PushUserDataMember + k / 4), ctx.ConstU32(k % 4)});
    ctx.Name(value, fmt::format("ud_{}", index));
    return value;
}

// Tries three sources in turn: the flat buffer, guest memory through base and offset, and finally
// a constant 0.
Id EmitReadConst(EmitContext& ctx, IR::Inst* inst, Id base, Id offset) {
    // The instruction's flags carry the dword's position in the flat buffer, with 0 meaning that
    // it has none.
    const auto flatbuf_dword = static_cast<u32>(inst->Flags());
    if (flatbuf_dword != 0) {
        return ctx.EmitFlatbufferLoad(ctx.ConstU32(flatbuf_dword));
    }
    if (EmulatorSettingsImpl::IsDirectMemoryAccessEnabled()) {
        // base and offset are needed only on this path; a resolved read ignores them.
        return ctx.OpFunctionCall(ctx.u32_ids[1], ctx.read_const_dynamic_func, {base, offset});
    }
    // Flat-buffer dword 0 is a user-data register, not the constant.
    LOG_WARNING("Render.Recompiler",
                "Shader {:#x}: a constant read whose address the flattening could not resolve "
                "reads 0 while direct memory access is off",
                ctx.info.pgm_hash);
    return ctx.const_u32_zero;
}

Id EmitReadConstBuffer(EmitContext& ctx, u32 handle, Id index) {
    // The instruction pointer may be null because the U32 load generated by BUFFER_ACCESS leaves
    // that parameter unnamed and unused. index counts dwords.
    return EmitLoadBufferU32(ctx, nullptr, handle, index);
}

// Yields f32 for each attribute it handles. comp picks the component; index picks the vertex and
// is used only by parameters and Position0.
Id EmitGetAttribute(EmitContext& ctx, Attribute attr, u32 comp, u32 index) {
    if (IsParam(attr)) {
        return GetParam(ctx, attr, comp, index);
    }
    // The guest asks for a pair, comp 0 or 1, which becomes weight 1 or 2. Pull-model coordinates
    // add 1 themselves, so that attribute has to stay outside this range or it would be shifted
    // twice.
    if (attr >= Attribute::BaryCoordNoPersp && attr <= Attribute::BaryCoordSmoothSample &&
        HasKhrBarycentrics(ctx)) {
        ++comp; // the first of the three weights belongs to the provoking vertex
    }
    const bool amd = ctx.profile.support_explicit_vertex_parameter != 0;
    switch (attr) {
    case Attribute::Position0:
        ASSERT(ctx.sw_stage == SwStage::Geometry);
        // The chain goes from the vertex to member 0 of its block, then to the component.
        return LoadElement(ctx, ctx.f32_ids[1], ctx.input_f32, ctx.gs_input_vertices,
                           {ctx.ConstU32(index), ctx.const_u32_zero, ctx.ConstU32(comp)});
    case Attribute::FragCoord: {
        const Id value = LoadInputF32(ctx, ctx.frag_coord, comp);
        // Only x and y depend on the render size; z and w pass through unscaled.
        return comp < 2 ? RescaleFragCoord(ctx, value, comp) : value;
    }
    case Attribute::BaryCoordSmooth:
        return amd ? LoadInputF32(ctx, ctx.bary_coord_smooth, comp)
                   : KhrBarycentric(ctx, LoadKhrBarycentrics(ctx), comp);
    case Attribute::BaryCoordSmoothCentroid:
        if (amd) {
            return LoadInputF32(ctx, ctx.bary_coord_smooth_centroid, comp);
        }
        ASSERT_MSG(ctx.bary_coord_khr.value != 0, "The stage declares no barycentrics");
        // Interpolation instructions take a pointer to the input, so the variable itself is passed
        // instead of a loaded value. Loading first would fix the default interpolation position.
        return KhrBarycentric(ctx, ctx.OpInterpolateAtCentroid(ctx.f32_ids[3], ctx.bary_coord_khr),
                              comp);
    case Attribute::BaryCoordSmoothSample: {
        if (amd) {
            return LoadInputF32(ctx, ctx.bary_coord_smooth_sample, comp);
        }
        ASSERT_MSG(ctx.bary_coord_khr.value != 0, "The stage declares no barycentrics");
        // The sample number is read at run time, so each sample's invocation interpolates at its
        // own position.
        const Id sample = ctx.OpLoad(ctx.u32_ids[1], ctx.sample_index);
        return KhrBarycentric(
            ctx, ctx.OpInterpolateAtSample(ctx.f32_ids[3], ctx.bary_coord_khr, sample), comp);
    }
    case Attribute::BaryCoordNoPersp:
        // Both kinds of barycentrics go through the same variable; on a KHR host comp was already
        // raised by one.
        return LoadInputF32(ctx, ctx.bary_coord_nopersp, comp);
    case Attribute::BaryCoordNoPerspSample:
        return LoadInputF32(ctx, ctx.bary_coord_nopersp_sample, comp);
    case Attribute::BaryCoordPullModel: {
        ASSERT_MSG(comp < 3, "Invalid BaryCoordPullModel component {}", comp);
        if (amd) {
            return LoadInputF32(ctx, ctx.bary_coord_pull_model, comp);
        }
        // (i/w, j/w, 1/w) from the perspective weights and FragCoord.w.
        const Id w = LoadInputF32(ctx, ctx.frag_coord, 3);
        // SPIR-V defines FragCoord.w as 1/w, so despite its name this local is already the third
        // component. It comes straight from the input and skips the rescaling.
        if (comp == 2) {
            return w;
        }
        // Multiplying by 1/w is the division by w: a weight of 0.5 at w = 2 gives 0.25.
        return ctx.OpFMul(ctx.f32_ids[1], KhrBarycentric(ctx, LoadKhrBarycentrics(ctx), comp + 1), w);
    }
    case Attribute::TessellationEvaluationPointU:
        // The component is fixed by the attribute, so comp plays no part.
        return LoadInputF32(ctx, ctx.tess_coord, 0);
    case Attribute::TessellationEvaluationPointV:
        return LoadInputF32(ctx, ctx.tess_coord, 1);
    default:
        UNREACHABLE_MSG("Read attribute {}", attr);
    }
}

Id EmitGetAttributeU1(EmitContext& ctx, Attribute attr, u32 comp) {
    // Both booleans are scalars, so there is no other component to ask for.
    ASSERT(comp == 0);
    switch (attr) {
    case Attribute::IsHelperInvocation:
        return ctx.OpLoad(ctx.bool_ids[1], ctx.helper_invocation);
    case Attribute::IsFrontFace:
        return ctx.OpLoad(ctx.bool_ids[1], ctx.front_facing);
    default:
        UNREACHABLE_MSG("Unsupported U1 attribute {}", attr);
    }
}

Id EmitGetAttributeU32(EmitContext& ctx, Attribute attr, u32 comp) {
    const Id u32_type = ctx.u32_ids[1];
    switch (attr) {
    case Attribute::RenderTargetIndex:
        return ctx.OpLoad(u32_type, ctx.layer);
    case Attribute::VertexId:
        return ctx.OpLoad(u32_type, ctx.vertex_index);
    case Attribute::PrimitiveId:
        return ctx.OpLoad(u32_type, ctx.primitive_id);
    case Attribute::InstanceId:
        return ctx.OpLoad(u32_type, ctx.instance_index);
    case Attribute::SampleIndex:
        return ctx.OpLoad(u32_type, ctx.sample_index);
    case Attribute::WorkgroupId:
        return LoadInputU32(ctx, ctx.workgroup_id, comp);
    case Attribute::WorkgroupIndex:
        // Already a value rather than a variable, so it is returned without a load.
        return ctx.workgroup_index;
    case Attribute::LocalInvocationId:
        return LoadInputU32(ctx, ctx.local_invocation_id, comp);
    case Attribute::LocalInvocationIndex:
        return ctx.OpLoad(u32_type, ctx.local_invocation_index);
    case Attribute::InvocationId:
        ASSERT(ctx.sw_stage == SwStage::Geometry || ctx.sw_stage == SwStage::TessellationControl);
        return ctx.OpLoad(u32_type, ctx.invocation_id);
    case Attribute::PatchVertices:
        ASSERT(ctx.sw_stage == SwStage::TessellationControl);
        return ctx.OpLoad(u32_type, ctx.patch_vertices);
    case Attribute::PackedHullInvocationInfo:
        ASSERT(ctx.sw_stage == SwStage::TessellationControl);
        // A pass-through hull gets 0 for the whole word, whichever invocation runs.
        if (IsPassThroughHull(ctx.runtime_info.sw_info.tcs)) {
            return ctx.const_u32_zero;
        }
        // The invocation number sits from bit 8 upwards and the other fields read 0: invocation 2
        // gives 0x200.
        return ctx.OpShiftLeftLogical(u32_type, ctx.OpLoad(u32_type, ctx.invocation_id),
                                      ctx.ConstU32(8));
    case Attribute::SampleMask:
        // The sample mask is an array in SPIR-V; its first word is the one read.
        return LoadInputU32(ctx, ctx.input_sample_mask, 0);
    case Attribute::SubgroupLtMask:
        return LoadInputU32(ctx, ctx.subgroup_lt_mask, comp);
    case Attribute::BaseVertex:
        return ctx.OpLoad(u32_type, ctx.base_vertex);
    case Attribute::BaseInstance:
        return ctx.OpLoad(u32_type, ctx.base_instance);
    default:
        UNREACHABLE_MSG("Read U32 attribute {}", attr);
    }
}

// value arrives as f32 and is reinterpreted to the type the output was declared with. Parameters
// and colour targets are stored through their slots, the remaining attributes through their own
// variables.
void EmitSetAttribute(EmitContext& ctx, Attribute attr, Id value, u32 comp) {
    // A local stage's parameters go to the ring of floats the hull stage reads; it has no output
    // slots whose types could apply.
    if (IsParam(attr) && ctx.hw_stage == HwStage::Ls) {
        // In this stage the array has two levels, parameter and component, with no vertex index as
        // in the hull stage.
        StoreOutputF32(ctx, ctx.ring_output_array,
                       {ctx.ConstU32(ParamIndex(attr)), ctx.ConstU32(comp)}, value);
        return;
    }
    const Id type = OutputAttrComponentType(ctx, attr);
    if (type != ctx.f32_ids[1]) {
        // Reinterprets the bits without converting: 0x3F800000 reaches a u32 output as 1065353216,
        // not as 1.
        value = ctx.OpBitcast(type, value);
    }
    if (IsRenderTarget(attr)) {
        StoreComponent(ctx, ctx.frag_color_slots[static_cast<u32>(attr)], value, comp);
        return;
    }
    if (IsParam(attr)) {
        const InterfaceAttribute& slot = ctx.output_slots[ParamIndex(attr)];
        // A parameter the stage did not declare has no variable to store to.
        ASSERT(slot.attr_ids[0].value != 0);
        StoreComponent(ctx, slot, value, comp);
        return;
    }
    switch (attr) {
    case Attribute::Depth:
        ctx.OpStore(ctx.frag_depth, value);
        break;
    case Attribute::Position0:
        StoreOutputF32(ctx, ctx.output_position, {ctx.ConstU32(comp)}, value);
        break;
    case Attribute::ClipDistance:
        StoreOutputF32(ctx, ctx.clip_distances, {ctx.ConstU32(comp)}, value);
        break;
    case Attribute::CullDistance:
        StoreOutputF32(ctx, ctx.cull_distances, {ctx.ConstU32(comp)}, value);
        break;
    case Attribute::RenderTargetIndex:
        ctx.OpStore(ctx.layer, value);
        break;
    case Attribute::ViewportIndex:
        ctx.OpStore(ctx.output_viewport_index, value);
        break;
    case Attribute::PointSize:
        ctx.OpStore(ctx.output_point_size, value);
        break;
    case Attribute::StencilRef:
        // Without host support the write is dropped, and the shader still compiles.
        if (ctx.profile.support_stencil_export) {
            ctx.OpStore(ctx.frag_stencil_ref, value);
        }
        break;
    case Attribute::SampleMask:
        // The output mask is an array like the input one, so even a single word needs an access
        // chain.
        ctx.OpStore(ctx.OpAccessChain(ctx.output_u32, ctx.output_sample_mask, {ctx.const_u32_zero}),
                    value);
        break;
    default:
        UNREACHABLE_MSG("Write attribute {}", attr);
    }
}

// All three indices are Ids, so they may be computed at run time, and the array is addressed as
// vertex, attribute, component.
Id EmitGetTessGenericAttribute(EmitContext& ctx, Id vertex_index, Id attr_index, Id comp_index) {
    return LoadElement(ctx, ctx.f32_ids[1], ctx.input_f32, ctx.tess_input_array,
                       {vertex_index, attr_index, comp_index});
}

// Reads an output, so the pointer has the output storage class. vertex_index is free, which lets
// one invocation read what another wrote.
Id EmitReadTcsGenericOuputAttribute(EmitContext& ctx, Id vertex_index, Id attr_index,
                                    Id comp_index) {
    return LoadElement(ctx, ctx.f32_ids[1], ctx.output_f32, ctx.ring_output_array,
                       {vertex_index, attr_index, comp_index});
}

void EmitSetTcsGenericAttribute(EmitContext& ctx, Id value, Id attr_index, Id comp_index) {
    // A control-stage invocation may write per-vertex outputs only at its own index, so the vertex
    // is not a parameter here.
    const Id invocation = ctx.OpLoad(ctx.u32_ids[1], ctx.invocation_id);
    StoreOutputF32(ctx, ctx.ring_output_array, {invocation, attr_index, comp_index}, value);
}

// Handles the generic patch values only; a tessellation level code makes the lookup in
// GenericPatch fail.
Id EmitGetPatch(EmitContext& ctx, IR::Patch patch) {
    const auto [variable, comp] = GenericPatch(ctx, patch);
    // The control stage reads back its own patch outputs.
    const Id pointer_type = ctx.sw_stage == SwStage::TessellationControl ? ctx.output_f32
                                                                         : ctx.input_f32;
    return LoadElement(ctx, ctx.f32_ids[1], pointer_type, variable, {ctx.ConstU32(comp)});
}

void EmitSetPatch(EmitContext& ctx, IR::Patch patch, Id value) {
    const auto code = static_cast<u64>(patch);
    // Generic components are taken first because GenericPatch is valid only from Component0
    // upwards.
    if (code >= static_cast<u64>(IR::Patch::Component0)) {
        const auto [variable, comp] = GenericPatch(ctx, patch);
        StoreOutputF32(ctx, variable, {ctx.ConstU32(comp)}, value);
        return;
    }
    // The code itself is the element of the outer level array, which relies on the outer factors
    // being the lowest codes, starting at 0.
    if (code <= static_cast<u64>(IR::Patch::TessellationLodBottom)) {
        StoreOutputF32(ctx, ctx.tess_level_outer, {ctx.ConstU32(static_cast<u32>(code))}, value);
        return;
    }
    if (patch == IR::Patch::TessellationLodInteriorU || patch == IR::Patch::TessellationLodInteriorV) {
        // The inner level array has two elements, U first and then V.
        const u32 element = patch == IR::Patch::TessellationLodInteriorU ? 0 : 1;
        StoreOutputF32(ctx, ctx.tess_level_inner, {ctx.ConstU32(element)}, value);
        return;
    }
    UNREACHABLE_MSG("Patch {}", patch);
}

// The type arguments mention ctx, which resolves to the parameter of the generated functions.
// count has to match the size of result_type; stores use only the element type.
#define BUFFER_ACCESS(suffix, count, access, element_type, result_type)                            \
    Id EmitLoadBuffer##suffix(EmitContext& ctx, IR::Inst*, u32 handle, Id index) {                 \
        return LoadBuffer<count>(ctx, handle, index, access, element_type, result_type);           \
    }                                                                                              \
    void EmitStoreBuffer##suffix(EmitContext& ctx, IR::Inst*, u32 handle, Id index, Id value) {    \
        StoreBuffer<count>(ctx, handle, index, value, access, element_type);                       \
    }
// index counts elements of the chosen view, not bytes, and a U32x4 access at index 5 touches
// dwords 5 to 8. U64 is one element of the 64-bit view, so its index counts qwords.
BUFFER_ACCESS(U8, 1, U8Access, ctx.u8_id, ctx.u8_id)
BUFFER_ACCESS(U16, 1, U16Access, ctx.u16_id, ctx.u16_id)
BUFFER_ACCESS(U32, 1, U32Access, ctx.u32_ids[1], ctx.u32_ids[1])
BUFFER_ACCESS(U32x2, 2, U32Access, ctx.u32_ids[1], ctx.u32_ids[2])
BUFFER_ACCESS(U32x3, 3, U32Access, ctx.u32_ids[1], ctx.u32_ids[3])
BUFFER_ACCESS(U32x4, 4, U32Access, ctx.u32_ids[1], ctx.u32_ids[4])
BUFFER_ACCESS(U64, 1, U64Access, ctx.u64_id, ctx.u64_id)
BUFFER_ACCESS(F32, 1, F32Access, ctx.f32_ids[1], ctx.f32_ids[1])
BUFFER_ACCESS(F32x2, 2, F32Access, ctx.f32_ids[1], ctx.f32_ids[2])
BUFFER_ACCESS(F32x3, 3, F32Access, ctx.f32_ids[1], ctx.f32_ids[3])
BUFFER_ACCESS(F32x4, 4, F32Access, ctx.f32_ids[1], ctx.f32_ids[4])
#undef BUFFER_ACCESS

Id EmitLoadBufferFormatF32(EmitContext&, IR::Inst*) {
    // No code is emitted for formatted accesses, so the IR given to this backend must not contain
    // them.
    UNREACHABLE_MSG("SPIR-V instruction");
}

void EmitStoreBufferFormatF32(EmitContext&, IR::Inst*) {
    UNREACHABLE_MSG("SPIR-V instruction");
}

// Register and goto variable operations likewise have no SPIR-V form here and must be gone from
// the IR before emission.
#define UNREACHABLE_INSTRUCTION(name)                                                              \
    void Emit##name(EmitContext&) {                                                                \
        UNREACHABLE_MSG("Unreachable instruction");                                                \
    }
UNREACHABLE_INSTRUCTION(GetScalarRegister)
UNREACHABLE_INSTRUCTION(SetScalarRegister)
UNREACHABLE_INSTRUCTION(GetVectorRegister)
UNREACHABLE_INSTRUCTION(SetVectorRegister)
UNREACHABLE_INSTRUCTION(GetVirtualRegister)
UNREACHABLE_INSTRUCTION(SetVirtualRegister)
UNREACHABLE_INSTRUCTION(GetGotoVariable)
UNREACHABLE_INSTRUCTION(SetGotoVariable)
#undef UNREACHABLE_INSTRUCTION

} // namespace Shader::Backend::SPIRV
