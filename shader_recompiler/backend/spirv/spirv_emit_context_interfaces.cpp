// The emit context's stage inputs and outputs: built-ins, user attributes between stages,
// tessellation arrays and patch values, colour outputs, and the extra attributes of clip-distance
// emulation and object motion. Which exist follows the stage, what the shader reads and writes
// (the Info's attribute masks), the stage's runtime info and the host profile.
#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/motion_vectors.h"

namespace Shader::Backend::SPIRV {

namespace {

using IR::Attribute;

// An fs_interpolation entry keeps the interpolation kind in its low byte and the sampling code in
// its high byte. The first three constants are kinds and SampleCentroid is a sampling code, so a 5
// in the low byte is not centroid.
constexpr u8 InterpDefault = 1;
constexpr u8 InterpPerVertex = 3;
constexpr u8 InterpFlat = 4;
constexpr u8 SampleCentroid = 5;

// Geometry input primitive codes of the guest.
constexpr u32 PrimPointList = 1;
constexpr u32 PrimLineList = 2;
constexpr u32 PrimLineStrip = 3;
constexpr u32 PrimTriangleList = 4;
constexpr u32 PrimTriangleStrip = 6;
constexpr u32 PrimLineListAdjacency = 10;
constexpr u32 PrimTriangleListAdjacency = 12;
constexpr u32 PrimRectList = 17;

// The value is a bit mask with one bit per component, bit 0 being x. A nonzero result means that
// at least one component is read.
u8 Loads(const Info& info, Attribute attribute) {
    return info.attribute_loads[static_cast<size_t>(attribute)];
}
u8 Stores(const Info& info, Attribute attribute) {
    return info.attribute_stores[static_cast<size_t>(attribute)];
}
// Tests the x bit alone: a mask of 2 (only y) is false here, although a plain Loads test would be
// true. A true result therefore implies that Loads is nonzero too.
bool LoadsX(const Info& info, Attribute attribute) {
    return (Loads(info, attribute) & 1) != 0;
}
bool StoresX(const Info& info, Attribute attribute) {
    return (Stores(info, attribute) & 1) != 0;
}

// 16-byte attribute slots covering `bytes`.
u32 Vec4Slots(u32 bytes) {
    // Rounds up, so 16 bytes give 1 slot, 20 give 2, and 0 gives 0. Callers test for 0 because a
    // zero-length array type cannot be declared.
    return (bytes + 15) / 16;
}

// Fragment inputs whose value is the default, not an interpolated attribute.
bool UsesDefaultValue(const PsInput& input) {
    // An input marked both default and flat still counts as an attribute. DefineFragmentInputs and
    // DefineAmdPerVertexAttribs both filter with this test, so the second never visits a slot that
    // the first left without a variable.
    return input.is_default && !input.is_flat;
}

// The fragment stage's user inputs; the last one is the injected clip-distance input when its
// flag is set. The record holds 32; a runtime info naming more cannot be declared.
u32 FragmentUserInputs(const HwFragmentRuntimeInfo& fs) {
    ASSERT_MSG(fs.num_inputs <= HwFragmentRuntimeInfo::MaxInputs,
               "Fragment shader reads {} inputs, at most {} can be declared", fs.num_inputs,
               HwFragmentRuntimeInfo::MaxInputs);
    // Five inputs with the flag set leave four user inputs. The comparison before the subtraction
    // keeps the unsigned result from wrapping when num_inputs is 0 and the flag is 1.
    const u32 clip = fs.clip_distance_emulation;
    return fs.num_inputs > clip ? fs.num_inputs - clip : 0;
}

} // namespace

// Gives the vertices of one input primitive, not of a whole strip, so a line strip yields 2 and a
// triangle strip 3. DefineGeometryInputs uses it as the array length of gl_in and of each
// attribute, which has to agree with the input topology.
u32 NumVertices(u32 primitive) {
    switch (primitive) {
    case PrimPointList:
        return 1;
    case PrimLineList:
    case PrimLineStrip:
        return 2;
    case PrimTriangleList:
    case PrimTriangleStrip:
    case PrimRectList:
        return 3;
    case PrimLineListAdjacency:
        return 4;
    case PrimTriangleListAdjacency:
        return 6;
    default:
        UNREACHABLE_MSG("Geometry input primitive type {}", primitive);
    }
}

Id EmitContext::DefineAttributeVariable(Id type, spv::StorageClass storage_class, u32 location,
                                        std::string_view name) {
    // No built-in is passed, because a SPIR-V variable carries either a BuiltIn or a Location, not
    // both.
    const Id variable = DefineVariable(type, std::nullopt, storage_class);
    Decorate(variable, spv::Decoration::Location, location);
    Name(variable, name);
    return variable;
}

// Has to run before DefineAmdPerVertexAttribs and DefineWorkgroupIndex, which emit instructions on
// the variables declared here.
void EmitContext::DefineInputs() {
    if (info.uses_lane_id) {
        subgroup_local_invocation_id = DefineVariable(
            u32_ids[1], spv::BuiltIn::SubgroupLocalInvocationId, spv::StorageClass::Input);
        // Vulkan requires integer inputs of a fragment shader to be Flat. The decoration is added
        // here whatever the stage.
        Decorate(subgroup_local_invocation_id, spv::Decoration::Flat);
    }
    if (Loads(info, Attribute::SubgroupLtMask)) {
        // The SubgroupLtMask built-in is only legal with this capability, so it is requested
        // together with the variable and not for shaders that don't read the mask.
        AddCapability(spv::Capability::GroupNonUniformBallot);
        subgroup_lt_mask =
            DefineVariable(u32_ids[4], spv::BuiltIn::SubgroupLtMask, spv::StorageClass::Input);
        Decorate(subgroup_lt_mask, spv::Decoration::Flat);
    }
    const auto input = [this](Id type, spv::BuiltIn builtin) {
        return DefineVariable(type, builtin, spv::StorageClass::Input);
    };
    switch (sw_stage) {
    case SwStage::Fragment:
        DefineFragmentInputs();
        break;
    case SwStage::Vertex:
        DefineVertexInputs();
        break;
    case SwStage::TessellationControl: {
        invocation_id = input(u32_ids[1], spv::BuiltIn::InvocationId);
        patch_vertices = input(u32_ids[1], spv::BuiltIn::PatchVertices);
        primitive_id = input(u32_ids[1], spv::BuiltIn::PrimitiveId);
        // tess_constant_0 is used as the byte size of one input vertex's attributes: 40 bytes
        // become 3 vec4 slots. With 0 bytes no array is declared and tess_input_array is left
        // unset.
        const u32 slots = Vec4Slots(runtime_info.sw_info.tcs.tess_constant_0);
        if (slots > 0) {
            const Id per_vertex = TypeArray(f32_ids[4], ConstU32(slots));
            // The outer index selects the vertex and the inner one the slot. The outer length is a
            // fixed 32 and does not follow the patch size. The vertex dimension takes up no
            // locations, so slot s of every vertex is at Location s.
            tess_input_array = DefineAttributeVariable(TypeArray(per_vertex, ConstU32(32)),
                                                       spv::StorageClass::Input, 0, "in_attrs");
        }
        break;
    }
    case SwStage::TessellationEval: {
        tess_coord = input(f32_ids[3], spv::BuiltIn::TessCoord);
        primitive_id = input(u32_ids[1], spv::BuiltIn::PrimitiveId);
        // The control stage sizes its out_attrs array from its own tess_constant_1 in the same
        // way. Both stages need the same value, since it also decides where the patch values
        // start.
        const u32 slots = Vec4Slots(runtime_info.sw_info.tes.tess_constant_1);
        if (slots > 0) {
            const Id per_vertex = TypeArray(f32_ids[4], ConstU32(slots));
            tess_input_array = DefineAttributeVariable(TypeArray(per_vertex, ConstU32(32)),
                                                       spv::StorageClass::Input, 0, "in_attrs");
        }
        // Patch values come after the per-vertex slots, and their location depends on the index
        // and not on how many bits are set. With 3 slots, patch value 2 is at Location 5 even if
        // values 0 and 1 are absent, which matches the control stage's outputs.
        for (u32 i = 0; i < NumPatchValues; ++i) {
            if (info.generic_patch_mask & (1u << i)) {
                patch_vars[i] = DefineAttributeVariable(f32_ids[4], spv::StorageClass::Input,
                                                        slots + i, fmt::format("patch_in{}", i));
                Decorate(patch_vars[i], spv::Decoration::Patch);
            }
        }
        break;
    }
    case SwStage::Geometry:
        DefineGeometryInputs();
        break;
    case SwStage::Compute:
        // Reading only the workgroup index still needs this variable, because DefineWorkgroupIndex
        // computes the index from the workgroup id and the workgroup counts.
        if (Loads(info, Attribute::WorkgroupId) || Loads(info, Attribute::WorkgroupIndex)) {
            workgroup_id = input(u32_ids[3], spv::BuiltIn::WorkgroupId);
        }
        if (Loads(info, Attribute::WorkgroupIndex)) {
            num_workgroups = input(u32_ids[3], spv::BuiltIn::NumWorkgroups);
        }
        if (Loads(info, Attribute::LocalInvocationId)) {
            local_invocation_id = input(u32_ids[3], spv::BuiltIn::LocalInvocationId);
        }
        if (LoadsX(info, Attribute::LocalInvocationIndex)) {
            local_invocation_index = input(u32_ids[1], spv::BuiltIn::LocalInvocationIndex);
        }
        break;
    }
}

void EmitContext::DefineFragmentInputs() {
    const HwFragmentRuntimeInfo& fs = runtime_info.hw_info.fs;
    // At most one of the two flags is true, and the AMD path wins when the host has both. When
    // neither is true, the barycentric helpers below declare nothing.
    const bool amd = profile.support_explicit_vertex_parameter != 0;
    const bool khr = !amd && profile.support_fragment_barycentric != 0;
    const auto input = [this](Id type, spv::BuiltIn builtin) {
        return DefineVariable(type, builtin, spv::StorageClass::Input);
    };
    const auto flat_input = [&](Id type, spv::BuiltIn builtin) {
        const Id variable = input(type, builtin);
        Decorate(variable, spv::Decoration::Flat);
        return variable;
    };

    // Without the AMD built-in, a pull-model read also needs FragCoord, whose w component holds
    // 1/w, a value that BaryCoordKHR does not supply.
    if (fs.object_motion || Loads(info, Attribute::FragCoord) ||
        (Loads(info, Attribute::BaryCoordPullModel) && !amd)) {
        frag_coord = input(f32_ids[4], spv::BuiltIn::FragCoord);
    }
    if (LoadsX(info, Attribute::IsFrontFace)) {
        front_facing = input(bool_ids[1], spv::BuiltIn::FrontFacing);
    }
    if (Loads(info, Attribute::RenderTargetIndex)) {
        layer = flat_input(u32_ids[1], spv::BuiltIn::Layer);
    }
    if (LoadsX(info, Attribute::SampleIndex)) {
        sample_index = flat_input(u32_ids[1], spv::BuiltIn::SampleId);
    }
    if (LoadsX(info, Attribute::IsHelperInvocation)) {
        helper_invocation = input(bool_ids[1], spv::BuiltIn::HelperInvocation);
    }
    if (LoadsX(info, Attribute::SampleMask)) {
        // SPIR-V defines SampleMask as an array of 32-bit words, so even a single word needs the
        // array type. One word covers 32 samples.
        input_sample_mask = input(TypeArray(u32_ids[1], const_u32_one), spv::BuiltIn::SampleMask);
    }

    // Barycentrics: the AMD built-ins, else the one KHR vector for every perspective form.
    const auto khr_smooth = [&] {
        // Several perspective forms can be read by one shader. The check makes them share a single
        // BaryCoordKHR variable instead of declaring the built-in again for each.
        if (!bary_coord_khr) {
            bary_coord_khr = input(f32_ids[3], spv::BuiltIn::BaryCoordKHR);
        }
    };
    // On the AMD path each form gets its own variable through amd_id. On the KHR path amd_id stays
    // unset and only bary_coord_khr is filled, so code that reads barycentrics has to choose by
    // the same profile flags.
    const auto bary = [&](Attribute attribute, Id& amd_id, spv::BuiltIn amd_builtin, u32 amd_size) {
        if (!Loads(info, attribute)) {
            return;
        }
        if (amd) {
            amd_id = input(f32_ids[amd_size], amd_builtin);
        } else if (khr) {
            khr_smooth();
        }
    };
    bary(Attribute::BaryCoordSmooth, bary_coord_smooth, spv::BuiltIn::BaryCoordSmoothAMD, 2);
    bary(Attribute::BaryCoordPullModel, bary_coord_pull_model, spv::BuiltIn::BaryCoordPullModelAMD, 3);
    bary(Attribute::BaryCoordSmoothCentroid, bary_coord_smooth_centroid,
         spv::BuiltIn::BaryCoordSmoothCentroidAMD, 2);
    bary(Attribute::BaryCoordSmoothSample, bary_coord_smooth_sample,
         spv::BuiltIn::BaryCoordSmoothSampleAMD, 2);
    // Relies on the SampleIndex block above having run: if the shader also reads the sample index,
    // that variable is reused and SampleId is not declared twice.
    if (Loads(info, Attribute::BaryCoordSmoothSample) && !sample_index) {
        // The accessor interpolates at the sample being shaded.
        sample_index = flat_input(u32_ids[1], spv::BuiltIn::SampleId);
    }
    const auto nopersp = [&](Attribute attribute, Id& id, spv::BuiltIn amd_builtin) {
        if (!Loads(info, attribute)) {
            return;
        }
        if (amd) {
            id = input(f32_ids[2], amd_builtin);
        } else if (khr) {
            id = input(f32_ids[3], spv::BuiltIn::BaryCoordNoPerspKHR);
        }
    };
    nopersp(Attribute::BaryCoordNoPersp, bary_coord_nopersp, spv::BuiltIn::BaryCoordNoPerspAMD);
    nopersp(Attribute::BaryCoordNoPerspSample, bary_coord_nopersp_sample,
            spv::BuiltIn::BaryCoordNoPerspSampleAMD);

    // User inputs, at Location = parameter offset, one further when the clip distances come first.
    const u32 num_user = FragmentUserInputs(fs);
    const u32 clip = fs.clip_distance_emulation;
    for (u32 i = 0; i < num_user; ++i) {
        const PsInput& ps_input = fs.inputs[i];
        if (UsesDefaultValue(ps_input)) {
            continue;
        }
        // An entry of 0x0501 splits into kind 1, default interpolation, and sampling 5, centroid.
        // A high byte of 0 means that no sampling decoration is added.
        const u16 interpolation = info.fs_interpolation[i];
        const u8 kind = interpolation & 0xFF;
        const u8 sampling = interpolation >> 8;
        // With clip distances in front, parameter 2 is read from Location 3. The vertex stage
        // shifts its parameters by the same one in DefineOutputs, so the two stages must agree on
        // whether emulation is active.
        const u32 location = ps_input.param_index + clip;
        Id variable;
        // The KHR form of a per-vertex input is an array of three vec4s, one for each triangle
        // vertex. The AMD form stays a single vec4 with ExplicitInterpAMD, and
        // DefineAmdPerVertexAttribs later fetches its three vertex values.
        if (kind == InterpPerVertex && !amd) {
            ASSERT_MSG(khr,
                       "Fragment input {} is read per vertex, which needs barycentrics or "
                       "explicit vertex parameters that this host lacks",
                       i);
            variable = DefineAttributeVariable(TypeArray(f32_ids[4], ConstU32(3)),
                                               spv::StorageClass::Input, location,
                                               fmt::format("fs_in_attr{}_p", i));
            Decorate(variable, spv::Decoration::PerVertexKHR);
        } else {
            variable = DefineAttributeVariable(f32_ids[4], spv::StorageClass::Input, location,
                                               fmt::format("fs_in_attr{}", i));
            if (kind == InterpPerVertex) {
                Decorate(variable, spv::Decoration::ExplicitInterpAMD);
            } else if (kind == InterpFlat) {
                Decorate(variable, spv::Decoration::Flat);
            } else if (kind != InterpDefault) {
                // Reached by every kind other than per-vertex, flat and default. The default kind
                // gets no decoration because perspective-correct interpolation is what SPIR-V does
                // without one.
                Decorate(variable, spv::Decoration::NoPerspective);
            }
        }
        if (sampling != 0) {
            Decorate(variable, sampling == SampleCentroid ? spv::Decoration::Centroid
                                                          : spv::Decoration::Sample);
        }
        // The slot is indexed by input number, while the Location comes from the parameter offset,
        // so the two can differ. Inputs skipped above leave their slot untouched.
        input_slots[i] = {{variable}, input_f32, f32_ids[1], 4, false, false, kind == InterpPerVertex};
    }
    // The clip distances take Location 0, which the shift above left free, but the slot after the
    // last user input. With num_inputs at 5, users have slots 0 to 3 and this input has slot 4.
    if (clip) {
        const Id variable =
            DefineAttributeVariable(f32_ids[4], spv::StorageClass::Input, 0, "cldist_attr0");
        input_slots[num_user] = {{variable}, input_f32, f32_ids[1], 4, false, false, false};
    }
}

void EmitContext::DefineVertexInputs() {
    vertex_index = DefineVariable(u32_ids[1], spv::BuiltIn::VertexIndex, spv::StorageClass::Input);
    instance_index =
        DefineVariable(u32_ids[1], spv::BuiltIn::InstanceIndex, spv::StorageClass::Input);
    if (LoadsX(info, Attribute::BaseVertex)) {
        base_vertex = DefineVariable(u32_ids[1], spv::BuiltIn::BaseVertex, spv::StorageClass::Input);
    }
    if (LoadsX(info, Attribute::BaseInstance)) {
        base_instance =
            DefineVariable(u32_ids[1], spv::BuiltIn::BaseInstance, spv::StorageClass::Input);
    }
    const std::optional<Gcn::FetchShaderData> fetch = Gcn::ParseFetchShader(info);
    // Without a fetch shader there are no vertex attributes to declare, and the stage has only the
    // built-ins above.
    if (!fetch) {
        return;
    }
    for (const Gcn::VertexAttribute& attribute : fetch->attributes) {
        // The semantic serves both as the Location and as the index into input_slots, so it has to
        // be in range before either use.
        ASSERT(attribute.semantic < NumAttributeSlots);
        const AmdGpu::Buffer sharp = attribute.GetSharp(info);
        // The component type comes from the number format of the buffer described by the
        // attribute's sharp. Vulkan requires the input's numeric class to match the vertex format,
        // so the emitted module depends on that descriptor and not only on the shader code.
        const AmdGpu::NumberFormat number_format =
            AmdGpu::EffectiveNumberFormat(sharp.num_format(), sharp.data_format());
        // Only Uint and Sint select integer vectors; every other number format is read as float.
        const VectorIds* family = number_format == AmdGpu::NumberFormat::Uint   ? &u32_ids
                                  : number_format == AmdGpu::NumberFormat::Sint ? &i32_ids
                                                                                : &f32_ids;
        const Id type = (*family)[1];
        // Attributes stepped by instance rather than indexed by vertex.
        const bool per_instance = attribute.instance_data != Gcn::InstanceIdType::None;
        const Id variable = DefineAttributeVariable(
            (*family)[4], spv::StorageClass::Input, attribute.semantic,
            fmt::format("{}{}", per_instance ? "vs_instance_attr" : "vs_in_attr", attribute.semantic));
        const Id pointer = family == &u32_ids ? input_u32 : family == &i32_ids ? input_s32 : input_f32;
        input_slots[attribute.semantic] = {{variable}, pointer, type, 4, family != &f32_ids, false, false};
    }
}

void EmitContext::DefineGeometryInputs() {
    const HwGeometryRuntimeInfo& gs = runtime_info.hw_info.gs;
    primitive_id = DefineVariable(u32_ids[1], spv::BuiltIn::PrimitiveId, spv::StorageClass::Input);

    const Id per_vertex =
        TypeStruct({f32_ids[4], f32_ids[1], TypeArray(f32_ids[1], const_u32_one)});
    Name(per_vertex, "gl_PerVertex");
    MemberName(per_vertex, 0, "gl_Position");
    MemberName(per_vertex, 1, "gl_PointSize");
    MemberName(per_vertex, 2, "gl_ClipDistance");
    // The built-ins are decorated on the struct's members, which is why gs_input_vertices itself
    // is defined without a built-in or a Location. The Block decoration is required for such a
    // struct.
    MemberDecorate(per_vertex, 0, spv::Decoration::BuiltIn, spv::BuiltIn::Position);
    MemberDecorate(per_vertex, 1, spv::Decoration::BuiltIn, spv::BuiltIn::PointSize);
    MemberDecorate(per_vertex, 2, spv::Decoration::BuiltIn, spv::BuiltIn::ClipDistance);
    Decorate(per_vertex, spv::Decoration::Block);

    const u32 vertices = NumVertices(gs.in_primitive);
    gs_input_vertices =
        DefineVariable(TypeArray(per_vertex, ConstU32(vertices)), std::nullopt, spv::StorageClass::Input);
    Name(gs_input_vertices, "gl_in");

    // Each ring item holds the position and then one vec4 per attribute.
    const u32 item_size = gs.in_vertex_data_size;
    // The lower bound also protects the subtraction below: an item of fewer than 4 dwords would
    // give 0 - 1 and wrap to a huge attribute count.
    ASSERT_MSG(item_size >= 4 && item_size <= 4 * (NumAttributeSlots + 1),
               "Geometry ring item of {} dwords: it must hold the position and at most {} "
               "attributes",
               item_size, NumAttributeSlots);
    // An item of 12 dwords is 4 for the position and 8 for two attributes: 12 / 4 - 1 = 2. Dwords
    // that do not fill a whole vec4 are dropped by the division.
    const u32 attributes = item_size / 4 - 1;
    const Id array_type = TypeArray(f32_ids[4], ConstU32(vertices));
    for (u32 i = 0; i < attributes; ++i) {
        // Each attribute is an array over the primitive's vertices, yet uses a single Location,
        // since the vertex dimension of geometry inputs is not counted.
        const Id variable = DefineAttributeVariable(array_type, spv::StorageClass::Input, i,
                                                    fmt::format("gs_in_attr{}", i));
        input_slots[i] = {{variable}, input_f32, f32_ids[1], 4, false, false, true};
    }
}

// Shared by the vertex, tessellation evaluation and geometry stages. The position is declared in
// every case, the other built-ins only when the shader stores them.
void EmitContext::DefineVertexBlock() {
    const auto output = [this](Id type, spv::BuiltIn builtin, Id initializer = {}) {
        return DefineVariable(type, builtin, spv::StorageClass::Output, initializer);
    };
    output_position = output(f32_ids[4], spv::BuiltIn::Position);
    // Under emulation the ClipDistance built-in is left out here and DefineOutputs later sets
    // clip_distances to a plain vec4. The same member is thus either an array of eight floats or a
    // vec4, and code that writes it must tell them apart.
    const bool emulate = sw_stage == SwStage::Vertex && hw_stage == HwStage::Vs &&
                         EmulatesClipDistances();
    const auto zero_array = [this] {
        const Id type = TypeArray(f32_ids[1], ConstU32(8));
        // The arrays start at zero because a shader may store only some of the eight distances. An
        // unwritten element would otherwise be undefined and could clip or cull at random, while a
        // distance of 0 counts as inside.
        const std::array<Id, 8> zeros{const_f32_zero, const_f32_zero, const_f32_zero, const_f32_zero,
                                      const_f32_zero, const_f32_zero, const_f32_zero, const_f32_zero};
        return std::pair{type, ConstantComposite(type, zeros)};
    };
    if (Stores(info, Attribute::ClipDistance) && !emulate) {
        const auto [type, zeros] = zero_array();
        clip_distances = output(type, spv::BuiltIn::ClipDistance, zeros);
    }
    if (Stores(info, Attribute::CullDistance)) {
        const auto [type, zeros] = zero_array();
        cull_distances = output(type, spv::BuiltIn::CullDistance, zeros);
    }
    if (Stores(info, Attribute::PointSize)) {
        output_point_size = output(f32_ids[1], spv::BuiltIn::PointSize);
    }
    if (Stores(info, Attribute::RenderTargetIndex)) {
        layer = output(u32_ids[1], spv::BuiltIn::Layer);
    }
    if (Stores(info, Attribute::ViewportIndex)) {
        output_viewport_index = output(u32_ids[1], spv::BuiltIn::ViewportIndex);
    }
}

void EmitContext::DefineOutputs() {
    const auto param_outputs = [this](u32 count, u32 location_offset, bool only_stored) {
        for (u32 i = 0; i < count; ++i) {
            // Skipped parameters leave gaps and the rest are not packed together: parameter 3
            // stays at Location 3 plus the offset. The fragment stage finds its inputs by that
            // same parameter number.
            if (only_stored && !Stores(info, Attribute::Param0 + static_cast<int>(i))) {
                continue;
            }
            const Id variable = DefineAttributeVariable(f32_ids[4], spv::StorageClass::Output,
                                                        i + location_offset,
                                                        fmt::format("out_attr{}", i));
            output_slots[i] = {{variable}, output_f32, f32_ids[1], 4, false, false, false};
        }
    };
    switch (sw_stage) {
    case SwStage::Fragment:
        DefineFragmentOutputs();
        break;
    case SwStage::TessellationControl: {
        // The levels have the fixed sizes SPIR-V demands, four outer and two inner floats, and are
        // Patch variables because they belong to the whole patch and not to one control point.
        if (info.stores_tess_outer) {
            tess_level_outer = DefineVariable(TypeArray(f32_ids[1], ConstU32(4)),
                                              spv::BuiltIn::TessLevelOuter, spv::StorageClass::Output);
            Decorate(tess_level_outer, spv::Decoration::Patch);
        }
        if (info.stores_tess_inner) {
            tess_level_inner = DefineVariable(TypeArray(f32_ids[1], ConstU32(2)),
                                              spv::BuiltIn::TessLevelInner, spv::StorageClass::Output);
            Decorate(tess_level_inner, spv::Decoration::Patch);
        }
        const TessControlSwInfo& tcs = runtime_info.sw_info.tcs;
        const u32 slots = Vec4Slots(tcs.tess_constant_1);
        if (slots > 0) {
            // A pass-through hull emits as many control points as it receives, so the array length
            // comes from the input count in that case.
            const u32 points = IsPassThroughHull(tcs) ? tcs.num_input_cp : tcs.num_output_cp;
            const Id per_point = TypeArray(f32_ids[4], ConstU32(slots));
            ring_output_array = DefineAttributeVariable(TypeArray(per_point, ConstU32(points)),
                                                        spv::StorageClass::Output, 0, "out_attrs");
        }
        for (u32 i = 0; i < NumPatchValues; ++i) {
            if (info.generic_patch_mask & (1u << i)) {
                patch_vars[i] = DefineAttributeVariable(f32_ids[4], spv::StorageClass::Output,
                                                        slots + i, fmt::format("patch_out{}", i));
                Decorate(patch_vars[i], spv::Decoration::Patch);
            }
        }
        break;
    }
    case SwStage::Vertex: {
        DefineVertexBlock();
        // A vertex shader running as Ls feeds the tessellation control stage, so its attributes
        // form one array of vec4s from Location 0, like that stage's in_attrs. The early break
        // means that no parameter, motion or clip-distance outputs are declared.
        if (hw_stage == HwStage::Ls) {
            const u32 slots = Vec4Slots(runtime_info.hw_info.ls.ls_stride);
            if (slots > 0) {
                ring_output_array = DefineAttributeVariable(TypeArray(f32_ids[4], ConstU32(slots)),
                                                            spv::StorageClass::Output, 0,
                                                            "out_attrs");
            }
            break;
        }
        // Unlike the test in DefineVertexBlock, this one also requires that the shader stores clip
        // distances. A shader that stores none keeps its parameters unshifted.
        const bool emulate = hw_stage == HwStage::Vs && EmulatesClipDistances() &&
                             Stores(info, Attribute::ClipDistance);
        param_outputs(NumAttributeSlots, emulate ? 1 : 0, true);
        // The address is tested while the module is being emitted, so whether the two outputs
        // exist is fixed for that compiled shader. Locations 30 and 31 are the ones where the
        // fragment stage declares motion_cur and motion_prev.
        if (hw_stage == HwStage::Vs && runtime_info.hw_info.vs.object_motion &&
            MotionVectors::positions_address.load(std::memory_order_relaxed) != 0) {
            motion_cur_output =
                DefineAttributeVariable(f32_ids[4], spv::StorageClass::Output, 30, "motion_cur");
            motion_prev_output =
                DefineAttributeVariable(f32_ids[4], spv::StorageClass::Output, 31, "motion_prev");
        }
        // Takes the Location 0 that param_outputs left free by shifting the parameters. As a vec4
        // it has room for four distances.
        if (emulate) {
            clip_distances =
                DefineAttributeVariable(f32_ids[4], spv::StorageClass::Output, 0, "cldist_attr0");
        }
        break;
    }
    case SwStage::TessellationEval:
        DefineVertexBlock();
        param_outputs(NumAttributeSlots, 0, true);
        break;
    case SwStage::Geometry: {
        DefineVertexBlock();
        // The number of parameters comes from the copy shader's data, and all of them are declared
        // whether or not the attribute masks show a store, at Locations 0 to count - 1.
        const u32 count = info.copy_shader_data.param_count;
        ASSERT_MSG(count <= NumAttributeSlots,
                   "Geometry shader writes {} output parameters, at most {} can be declared", count,
                   NumAttributeSlots);
        param_outputs(count, 0, false);
        break;
    }
    case SwStage::Compute:
        break;
    default:
        UNREACHABLE();
    }
}

void EmitContext::DefineFragmentOutputs() {
    const HwFragmentRuntimeInfo& fs = runtime_info.hw_info.fs;
    if (StoresX(info, Attribute::Depth)) {
        frag_depth = DefineVariable(f32_ids[1], spv::BuiltIn::FragDepth, spv::StorageClass::Output);
    }
    if (StoresX(info, Attribute::SampleMask)) {
        output_sample_mask = DefineVariable(TypeArray(u32_ids[1], const_u32_one),
                                            spv::BuiltIn::SampleMask, spv::StorageClass::Output);
    }
    // On a host without stencil export frag_stencil_ref stays unset even though the shader stores
    // a stencil value.
    if (StoresX(info, Attribute::StencilRef) && profile.support_stencil_export) {
        frag_stencil_ref =
            DefineVariable(i32_ids[1], spv::BuiltIn::FragStencilRefEXT, spv::StorageClass::Output);
    }
    u32 num_targets = 0;
    for (u32 i = 0; i < NumColorTargets; ++i) {
        if (!Stores(info, Attribute::RenderTarget0 + static_cast<int>(i))) {
            continue;
        }
        // The number format is in bits 6 to 9 of the colour buffer's format word: 0x14A >> 6 is 5,
        // and the mask keeps 5. It decides whether the output is a float, signed or unsigned
        // vector, which has to match the class of the attachment.
        const auto number_format =
            static_cast<AmdGpu::NumberFormat>((fs.color_buffers[i].format >> 6) & 0xF);
        Id pointer = output_f32;
        Id type = f32_ids[1];
        VectorIds* family = &f32_ids;
        if (number_format == AmdGpu::NumberFormat::Sint) {
            pointer = output_s32;
            type = i32_ids[1];
            family = &i32_ids;
        } else if (number_format == AmdGpu::NumberFormat::Uint) {
            pointer = output_u32;
            type = u32_ids[1];
            family = &u32_ids;
        }
        const Id variable = DefineVariable((*family)[4], std::nullopt, spv::StorageClass::Output);
        Name(variable, fmt::format("frag_color{}", i));
        // With dual source blending both exports go to the same attachment, so they share Location
        // 0 and are told apart by Index: target 0 has Index 0 and target 1 has Index 1. The check
        // at the end of the method limits the exports accordingly.
        if (fs.dual_source_blend) {
            Decorate(variable, spv::Decoration::Location, 0u);
            Decorate(variable, spv::Decoration::Index, i);
        } else {
            Decorate(variable, spv::Decoration::Location, i);
        }
        frag_color_slots[i] = {{variable}, pointer, type, 4, family != &f32_ids, false, false};
        ++num_targets;
    }
    // The motion vector borrows colour Location 7, so it gives way when the shader itself exports
    // target 7, and then neither the output nor its two inputs are declared. The test reads
    // frag_color_slots and must therefore follow the loop above.
    if (fs.object_motion && !frag_color_slots[7].attr_ids[0]) {
        motion_vector_output =
            DefineAttributeVariable(f32_ids[4], spv::StorageClass::Output, 7, "motion_vector");
        motion_cur_input = DefineAttributeVariable(f32_ids[4], spv::StorageClass::Input, 30, "motion_cur");
        motion_prev_input =
            DefineAttributeVariable(f32_ids[4], spv::StorageClass::Input, 31, "motion_prev");
    }
    ASSERT_MSG(!fs.dual_source_blend || num_targets <= 2,
               "Dual source blending enabled, there must be at most two MRT exports");
}

// Emits instructions and not only declarations, so it has to be called inside a function body,
// after DefineFragmentInputs has filled the slots. It does nothing outside the AMD path.
void EmitContext::DefineAmdPerVertexAttribs() {
    if (hw_stage != HwStage::Fs || !profile.support_explicit_vertex_parameter) {
        return;
    }
    const HwFragmentRuntimeInfo& fs = runtime_info.hw_info.fs;
    const u32 num_user = FragmentUserInputs(fs);
    for (u32 i = 0; i < num_user; ++i) {
        if (UsesDefaultValue(fs.inputs[i]) || (info.fs_interpolation[i] & 0xFF) != InterpPerVertex) {
            continue;
        }
        InterfaceAttribute& slot = input_slots[i];
        // The variable is saved first because the loop's first pass overwrites attr_ids[0].
        // Reading the slot again for vertices 1 and 2 would pass a fetched value where the
        // instruction needs the input variable.
        const Id variable = slot.attr_ids[0];
        for (u32 j = 0; j < 3; ++j) {
            slot.attr_ids[j] =
                OpInterpolateAtVertexAMD(f32_ids[slot.num_components], variable, ConstU32(j));
        }
        // From here on attr_ids holds three values instead of a pointer, so readers must use them
        // directly and not load from them.
        slot.has_vertex_values = true;
    }
}

// Emits loads, so it too belongs inside a function body. DefineInputs declares both operands
// whenever any bit of the mask is set, which covers the x bit tested here.
void EmitContext::DefineWorkgroupIndex() {
    if (!LoadsX(info, Attribute::WorkgroupIndex)) {
        return;
    }
    const Id u32_type = u32_ids[1];
    const Id id = OpLoad(u32_ids[3], workgroup_id);
    const Id counts = OpLoad(u32_ids[3], num_workgroups);
    const Id x = OpCompositeExtract(u32_type, id, {0u});
    const Id y = OpCompositeExtract(u32_type, id, {1u});
    const Id z = OpCompositeExtract(u32_type, id, {2u});
    const Id nx = OpCompositeExtract(u32_type, counts, {0u});
    const Id ny = OpCompositeExtract(u32_type, counts, {1u});
    // Numbers the workgroups with x varying fastest: x + y * nx + z * nx * ny. For counts (4, 3,
    // 2) and id (1, 2, 1) that is 1 + 8 + 12 = 21, out of 0 to 23.
    const Id xy = OpIAdd(u32_type, x, OpIMul(u32_type, y, nx));
    workgroup_index =
        OpIAdd(u32_type, xy, OpIMul(u32_type, z, OpIMul(u32_type, nx, ny)));
    Name(workgroup_index, "workgroup_index");
}

} // namespace Shader::Backend::SPIRV
