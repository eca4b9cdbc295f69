// The state of one SPIR-V emission: the module being built plus every type, constant, interface
// variable, resource variable and helper function the per-opcode emitters refer to. The emission
// driver builds one per compiled stage; the constructor leaves the module with all globals and
// helper functions defined and no entry point yet.
#pragma once

#include <array>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/backend/descriptor_bindings.h"
#include "shader_recompiler/backend/spirv/host_support.h"
#include "shader_recompiler/backend/spirv/module/module.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/value.h"
#include "shader_recompiler/params.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "video_core/amdgpu/resource.h"

namespace Shader::Backend::SPIRV {

using Spirv::Id;

// One id per component count 1 to 4 of a type family; [1] is the scalar.
class VectorIds {
public:
    Id& operator[](u32 count) {
        return ids[count - 1];
    }
    Id operator[](u32 count) const {
        return ids[count - 1];
    }

private:
    std::array<Id, 4> ids{};
};

// One stage input or output of a user attribute.
struct InterfaceAttribute {
    // The variable; after the per-vertex expansion, the values at vertices 0, 1 and 2.
    std::array<Id, 3> attr_ids{};
    Id pointer_type;   // Input or Output pointer to one component
    Id component_type; // f32, u32 or i32
    u32 num_components = 0;
    bool is_integer = false;
    bool has_vertex_values = false;
    bool is_array = false; // an array over vertices
};

class EmitContext final : public Spirv::Module {
public:
    static constexpr u32 NumAttributeSlots = 32;
    static constexpr u32 NumColorTargets = 8;
    static constexpr u32 NumPatchValues = 30;

    EmitContext(const Profile& profile, const RuntimeInfo& runtime_info, Info& info,
                Bindings& bindings);
    ~EmitContext();

    EmitContext(const EmitContext&) = delete;
    EmitContext& operator=(const EmitContext&) = delete;

    // The SPIR-V id of an IR operand: an instruction's definition (0 while it is not emitted yet),
    // or a constant of an immediate.
    Id Def(const IR::Value& value);

    // A global variable of `type` in `storage_class`, listed in the entry point's interfaces.
    Id DefineVariable(Id type, std::optional<spv::BuiltIn> builtin, spv::StorageClass storage_class,
                      Id initializer = {});

    // Loads dword `index` (a u32 id) of the flat buffer.
    Id EmitFlatbufferLoad(Id index);

    // The size in bytes of the buffer whose V# starts at flat-buffer dword `flatbuf_dword`.
    Id GetBufferSize(u32 flatbuf_dword);

    // Code the prologue emits before anything else of the function.
    void DefineAmdPerVertexAttribs();
    void DefineWorkgroupIndex();
    void DefineBufferProperties();

    // Push data, inputs and outputs (the constructor defines them itself).
    void DefineInterfaces();

    // Host flags the profile record does not carry: clip distances travel as a user attribute
    // where the fragment stage's clip-distance emulation may ask for them (a property of the
    // proprietary driver the runtime info already keys on), and the integer clamp is trusted.
    bool EmulatesClipDistances() const {
        return profile.is_nvidia_proprietary != 0;
    }
    bool IsIntegerClampUnreliable() const {
        return false;
    }

    // A selection on `condition` whose branches compute a value of `type` each; returns the
    // merge block's phi (the false branch's value first). The merge becomes the current label.
    template <typename OnTrue, typename OnFalse>
    Id EmitSelection(Id type, Id condition, OnTrue&& on_true, OnFalse&& on_false) {
        const Id true_label = OpLabel();
        const Id false_label = OpLabel();
        const Id merge_label = OpLabel();
        OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
        OpBranchConditional(condition, true_label, false_label);
        current_label = AddLabel(true_label);
        const Id true_value = on_true();
        const Id true_end = current_label;
        OpBranch(merge_label);
        current_label = AddLabel(false_label);
        const Id false_value = on_false();
        const Id false_end = current_label;
        OpBranch(merge_label);
        current_label = AddLabel(merge_label);
        return OpPhi(type, {false_value, false_end, true_value, true_end});
    }

    // Constants of the context's scalar types.
    Id ConstU32(u32 value);
    Id ConstS32(s32 value);
    Id ConstF32(f32 value);
    Id ConstU64(u64 value);
    // A constant vector of the f32 or u32 family.
    Id ConstF32Vector(std::initializer_list<f32> values);
    Id ConstU32Vector(std::initializer_list<u32> values);

    const Profile& profile;
    const RuntimeInfo& runtime_info;
    Info& info;
    Bindings& bindings;
    // What the host offers beyond the profile; the emission driver sets it before any code.
    HostSupport host;
    HwStage hw_stage;
    SwStage sw_stage;

    Id current_label;
    std::unordered_map<u32, Id> block_end_labels;

    // --- Arithmetic types
    Id void_id;
    Id u8_id;
    Id i8_id;
    Id u16_id;
    Id i16_id;
    Id u64_id;
    VectorIds bool_ids;
    VectorIds f16_ids;
    VectorIds f32_ids;
    VectorIds f64_ids;
    VectorIds i32_ids;
    VectorIds u32_ids;

    Id full_result_i32x2;
    Id full_result_u32x2;
    Id frexp_result_f32;
    Id frexp_result_f64;

    Id input_f32;
    Id input_u32;
    Id input_s32;
    Id output_f32;
    Id output_u32;
    Id output_s32;
    Id physical_u32_ptr;

    // --- Constants
    Id const_true;
    Id const_false;
    Id const_u8_one;
    Id const_u8_zero;
    Id const_u16_zero;
    Id const_u32_one;
    Id const_u32_zero;
    Id const_f32_zero;
    Id const_u64_one;
    Id const_u64_zero;
    Id const_two_pi;

    // Every global variable the entry point lists, in definition order.
    boost::container::small_vector<Id, 16> entry_interfaces;
    // Runtime arrays that already carry their ArrayStride.
    std::vector<Id> decorated_arrays;

    // --- Resources
    struct BufferView {
        Id variable;
        Id element_pointer;
    };
    struct BufferDefinition {
        u32 binding = 0; // the stage's running buffer number
        BufferType buffer_type = BufferType::Guest;
        Id offset;
        Id offset_words;
        Id offset_dwords;
        Id offset_qwords;
        BufferView u8_view;
        BufferView u16_view;
        BufferView u32_view;
        BufferView f32_view;
        BufferView u64_view;
    };
    struct TextureDefinition {
        const VectorIds* data_types = nullptr;
        Id id;
        Id sampled_type;
        Id image_type;
        AmdGpu::ImageType view_type = AmdGpu::ImageType::Invalid;
        bool is_integer = false;
        bool is_storage = false;
        u16 mip_mode = 0;
    };
    struct SharedMemoryView {
        Id variable;
        Id element_pointer;
        Id block_pointer;
    };

    Id push_data_var;
    std::vector<BufferDefinition> buffer_defs;
    std::vector<TextureDefinition> texture_defs;
    boost::container::small_vector<Id, 4> sampler_ids;
    Id sampler_type;
    Id sampler_pointer_type;
    Id image_u32_ptr;
    Id image_f32_ptr;
    SharedMemoryView shared_memory_u16;
    SharedMemoryView shared_memory_u32;
    SharedMemoryView shared_memory_u64;
    // The stage's set-0 bindings, as the pipeline layout numbers them.
    StageBindings stage_bindings;

    u64 flatbuf_index = 0;
    u64 bda_pagetable_index = 0;
    u64 fault_buffer_index = 0;

    // --- Helper functions
    Id uf11_to_f32_func;
    Id f32_to_uf11_func;
    Id uf10_to_f32_func;
    Id f32_to_uf10_func;
    Id get_bda_pointer_func;
    Id read_const_func;
    Id read_const_dynamic_func;

    // --- Stage inputs and outputs
    std::array<InterfaceAttribute, NumAttributeSlots> input_slots{};
    std::array<InterfaceAttribute, NumAttributeSlots> output_slots{};
    std::array<InterfaceAttribute, NumColorTargets> frag_color_slots{};

    Id tess_input_array;
    Id ring_output_array;
    Id gs_input_vertices;
    std::array<Id, NumPatchValues> patch_vars{};

    Id output_position;
    Id output_point_size;
    Id layer;
    Id output_viewport_index;
    Id primitive_id;
    Id vertex_index;
    Id instance_index;
    Id base_vertex;
    Id base_instance;
    Id frag_coord;
    Id front_facing;
    Id frag_depth;
    Id frag_stencil_ref;
    Id output_sample_mask;
    Id input_sample_mask;
    Id helper_invocation;
    Id sample_index;
    Id clip_distances;
    Id cull_distances;
    Id patch_vertices;
    Id tess_level_outer;
    Id tess_level_inner;
    Id tess_coord;
    Id workgroup_id;
    Id num_workgroups;
    Id workgroup_index;
    Id local_invocation_id;
    Id local_invocation_index;
    Id invocation_id;
    Id subgroup_local_invocation_id;
    Id subgroup_lt_mask;
    Id bary_coord_khr;
    Id bary_coord_smooth;
    Id bary_coord_smooth_centroid;
    Id bary_coord_smooth_sample;
    Id bary_coord_pull_model;
    Id bary_coord_nopersp;
    Id bary_coord_nopersp_sample;

    Id motion_cur_output;
    Id motion_prev_output;
    Id motion_cur_input;
    Id motion_prev_input;
    Id motion_vector_output;

private:
    void DefineArithmeticTypes();
    void DefinePushDataBlock();
    void DefineInputs();
    void DefineFragmentInputs();
    void DefineVertexInputs();
    void DefineGeometryInputs();
    void DefineOutputs();
    void DefineFragmentOutputs();
    void DefineVertexBlock();
    void DefineSharedMemory();
    void DefineBuffers();
    BufferView DefineBuffer(bool is_written, bool coherent, u32 element_shift, Id element_type,
                            u32 binding, std::string_view name);
    void DefineImagesAndSamplers();
    void DefineFunctions();
    Id DefineFloat32ToUfloatM5(u32 mantissa_bits, std::string_view name);
    Id DefineUfloatM5ToFloat32(u32 mantissa_bits, std::string_view name);
    Id DefineGetBdaPointer();
    Id DefineReadConst(bool dynamic);

    // A named vec4 user attribute at `location`.
    Id DefineAttributeVariable(Id type, spv::StorageClass storage_class, u32 location,
                               std::string_view name);
    const BufferDefinition& HelperBuffer(u64 index, BufferType type) const;
};

// The vertex count of one geometry-shader input primitive of type `primitive` (the guest's
// primitive-type code).
u32 NumVertices(u32 primitive);

// The OpTypeImage of `image` with texel component type `sampled_type`.
Id ImageType(EmitContext& ctx, const ImageResource& image, const AmdGpu::Image& sharp,
             Id sampled_type);

// The SPIR-V image format of a storage image's T#.
spv::ImageFormat GetFormat(const AmdGpu::Image& image);

} // namespace Shader::Backend::SPIRV
