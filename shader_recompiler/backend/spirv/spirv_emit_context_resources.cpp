// The emit context's push-constant block, storage buffers, images, samplers and workgroup memory.
// Binding numbers come from the pipeline's set-0 numbering, so the layout and the draw path agree.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <string>

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/specialization.h"

namespace Shader::Backend::SPIRV {

namespace {

using AmdGpu::DataFormat;
using AmdGpu::NumberFormat;

// The push-constant block "AuxData", the shader's view of Shader::PushData.
struct PushMember {
    std::string_view name;
    u32 offset;
};
// Entry i describes member i of the struct type built in DefinePushDataBlock, so this table and
// that type list must change together and stay in the same order. The three buf_offsets members
// hold 16 + 16 + 8 = 40 bytes, which fill 80 up to 120, where motion_param begins.
constexpr std::array<PushMember, 13> push_members{{
    {"xoffset", 0},
    {"yoffset", 4},
    {"xscale", 8},
    {"yscale", 12},
    {"ud_regs0", 16},
    {"ud_regs1", 32},
    {"ud_regs2", 48},
    {"ud_regs3", 64},
    {"buf_offsets0", 80},
    {"buf_offsets1", 96},
    {"buf_offsets2", 112},
    {"motion_param", 120},
    {"scene_size", 124},
}};
// Index of buf_offsets0 in push_members. DefineBufferProperties adds b / 16 to it to reach the two
// members that follow, so the three must stay adjacent, and a member inserted in front of them
// moves this number.
constexpr u32 push_buf_offsets_member = 8;
// The offsets in the table are typed by hand. This ties the later ones to the C++ struct, so a
// field that moves in PushData stops the build instead of making shaders read the wrong bytes.
static_assert(sizeof(PushData) == 128 && offsetof(PushData, buf_offsets) == 80 &&
              offsetof(PushData, motion_param) == 120 && offsetof(PushData, scene_size) == 124);

// An empty result means the type has no fixed name; DefineBuffers tests for that and makes up a
// numbered name.
std::string_view BufferName(BufferType type) {
    switch (type) {
    case BufferType::ReadConstBuffer:
        return "srt_flatbuf";
    case BufferType::BdaPagetable:
        return "bda_pagetable";
    case BufferType::FaultBuffer:
        return "fault_buffer";
    case BufferType::GdsBuffer:
        return "gds_buffer";
    case BufferType::SharedMemory:
        return "ssbo_shmem";
    case BufferType::UserClipPlanes:
        return "clip_planes";
    default:
        return {};
    }
}

// Each IR::Type value is used as a bit in the mask, so one buffer can record several access types
// at once.
bool HasType(u32 used_types, IR::Type type) {
    return (used_types & static_cast<u32>(type)) != 0;
}

// Bits 27-29 of V# dword 3: 3 is memory the GPU keeps coherent across invocations.
constexpr u32 CoherentMemoryType = 3;

} // namespace

// Has to run before DefineBufferProperties, which loads the buffer offsets through push_data_var.
void EmitContext::DefinePushDataBlock() {
    const Id u32vec4 = u32_ids[4];
    const Id f32_type = f32_ids[1];
    const Id struct_type =
        TypeStruct({f32_type, f32_type, f32_type, f32_type, u32vec4, u32vec4, u32vec4, u32vec4,
                    u32vec4, u32vec4, u32_ids[2], u32_ids[1], u32_ids[1]});
    Name(struct_type, "AuxData");
    Decorate(struct_type, spv::Decoration::Block);
    for (u32 i = 0; i < push_members.size(); ++i) {
        MemberName(struct_type, i, push_members[i].name);
        // SPIR-V derives no layout by itself: each member of a Block needs its explicit byte
        // offset.
        MemberDecorate(struct_type, i, spv::Decoration::Offset, push_members[i].offset);
    }
    push_data_var = DefineVariable(struct_type, std::nullopt, spv::StorageClass::PushConstant);
    Name(push_data_var, "push_data");
}

// shared_access_widths is a mask of the access sizes the shader uses: 1 for 16-bit, 2 for 32-bit,
// 4 for 64-bit. Each size gets its own typed variable, and with more than one they are all
// declared over the same memory.
void EmitContext::DefineSharedMemory() {
    const u8 widths = info.shared_access_widths;
    if (widths == 0) {
        return;
    }
    // Checked only after the early return, so other stages may call this as long as they access no
    // workgroup memory. The size below is read from the compute part of hw_info.
    ASSERT(hw_stage == HwStage::Cs);
    const u32 size = info.SharedMemoryInWorkgroup(runtime_info.hw_info.cs.shared_memory_size) +
                     info.extra_shared_memory;
    // With widths 0b011 two variables must show the same bytes, which takes explicitly laid out
    // Block structs marked Aliased. A single width has nothing to overlap with and stays a plain
    // array without layout decorations.
    const bool aliased = std::popcount(widths) >= 2;
    const auto define = [&](Id element_type, u32 element_size, std::string_view name) {
        // An empty array is no valid type: a shader that accesses workgroup memory gets at least
        // one element even when the guest allocated none.
        const u32 elements = std::max((size + element_size - 1) / element_size, 1u);
        const Id array_type = TypeArray(element_type, ConstU32(elements));
        Id variable_type = array_type;
        if (aliased) {
            Decorate(array_type, spv::Decoration::ArrayStride, element_size);
            // The wrapping struct adds a level: an access chain into an aliased view needs member
            // index 0 before the element index, while the plain array takes the element index
            // directly.
            variable_type = TypeStruct({array_type});
            Decorate(variable_type, spv::Decoration::Block);
            MemberDecorate(variable_type, 0, spv::Decoration::Offset, 0u);
        }
        const Id variable = DefineVariable(variable_type, std::nullopt, spv::StorageClass::Workgroup);
        Name(variable, name);
        if (aliased) {
            Decorate(variable, spv::Decoration::Aliased);
        }
        return SharedMemoryView{variable, TypePointer(spv::StorageClass::Workgroup, element_type),
                                TypePointer(spv::StorageClass::Workgroup, variable_type)};
    };
    if (widths & 1) {
        shared_memory_u16 = define(u16_id, 2, "shared_mem_u16");
    }
    if (widths & 2) {
        shared_memory_u32 = define(u32_ids[1], 4, "shared_mem_u32");
    }
    if (widths & 4) {
        shared_memory_u64 = define(u64_id, 8, "shared_mem_u64");
    }
}

// Fills stage_bindings and buffer_defs, so it must come before DefineImagesAndSamplers, which
// takes its bindings from the first, and DefineBufferProperties, which walks the second. One
// definition is appended per entry of info.buffers, in the same order, and later code uses one
// index for both lists.
void EmitContext::DefineBuffers() {
    // The whole stage is numbered here, images and samplers included, so that buffers take their
    // bindings first as the pipeline layout expects.
    stage_bindings = AssignStageBindings(info, bindings);
    for (u32 i = 0; i < info.buffers.size(); ++i) {
        const BufferResource& buffer = info.buffers[i];
        const AmdGpu::Buffer sharp = buffer.GetSharp(info);
        switch (buffer.buffer_type) {
        case BufferType::ReadConstBuffer:
            // The special buffers are remembered by their position in info.buffers.
            flatbuf_index = i;
            break;
        case BufferType::BdaPagetable:
            bda_pagetable_index = i;
            break;
        case BufferType::FaultBuffer:
            fault_buffer_index = i;
            break;
        default:
            break;
        }
        BufferDefinition& def = buffer_defs.emplace_back();
        // This is the running buffer number, not the descriptor binding, which is read separately
        // below. With first_buffer_slot 3 and i = 2 it is 5, and an otherwise unnamed buffer is
        // called ssbo_6. DefineBufferProperties uses this number to find the buffer's offset byte.
        def.binding = stage_bindings.first_buffer_slot + i;
        def.buffer_type = buffer.buffer_type;
        // Shared memory kept in a buffer is coherent whatever its V# says. For the others the
        // three-bit field decides: a dword 3 of 0x18000000 shifted right by 27 gives 3, the
        // coherent type.
        const bool coherent = buffer.buffer_type == BufferType::SharedMemory ||
                              ((sharp.dword[3] >> 27) & 7) == CoherentMemoryType;
        const u32 binding = stage_bindings.buffers[i].binding;
        const bool written = buffer.is_written != 0;
        // Named after the running buffer number once it has moved past this buffer.
        const std::string_view type_name = BufferName(buffer.buffer_type);
        const std::string name = type_name.empty() ? fmt::format("ssbo_{}", def.binding + 1)
                                                   : std::string{type_name};
        // Each type the shader uses gets a variable of its own on the same binding, so one
        // descriptor is seen through differently typed arrays. A view for an unused type stays
        // default-initialised and must not be accessed.
        const auto view = [&](IR::Type type, u32 shift, Id element, BufferView& out) {
            if (HasType(buffer.used_types, type)) {
                out = DefineBuffer(written, coherent, shift, element, binding, name);
            }
        };
        // The second argument is the base-2 logarithm of the element size in bytes, from which
        // DefineBuffer computes the array stride: 1 << 3 = 8 for 64-bit elements.
        view(IR::Type::U64, 3, u64_id, def.u64_view);
        view(IR::Type::U32, 2, u32_ids[1], def.u32_view);
        view(IR::Type::F32, 2, f32_ids[1], def.f32_view);
        view(IR::Type::U16, 1, u16_id, def.u16_view);
        view(IR::Type::U8, 0, u8_id, def.u8_view);
    }
}

EmitContext::BufferView EmitContext::DefineBuffer(bool is_written, bool coherent, u32 element_shift,
                                                  Id element_type, u32 binding,
                                                  std::string_view name) {
    // U32 and F32 views share a stride of 4 but have different array types, so each is decorated
    // once. The struct needs no list of its own because it is determined by its only member, the
    // array type.
    const Id array_type = TypeRuntimeArray(element_type);
    const Id struct_type = TypeStruct({array_type});
    // Equal types are one id in the module: a second buffer of this element type must not
    // decorate them again.
    if (std::find(decorated_arrays.begin(), decorated_arrays.end(), array_type) ==
        decorated_arrays.end()) {
        Decorate(array_type, spv::Decoration::ArrayStride, 1u << element_shift);
        Decorate(struct_type, spv::Decoration::Block);
        MemberName(struct_type, 0, "data");
        MemberDecorate(struct_type, 0, spv::Decoration::Offset, 0u);
        decorated_arrays.push_back(array_type);
    }
    const Id variable = AddGlobalVariable(TypePointer(spv::StorageClass::StorageBuffer, struct_type),
                                          spv::StorageClass::StorageBuffer);
    Decorate(variable, spv::Decoration::Binding, binding);
    Decorate(variable, spv::Decoration::DescriptorSet, 0u);
    Name(variable, name);
    // The two decorations exclude each other here: a coherent buffer that the shader does not
    // write is only marked NonWritable.
    if (!is_written) {
        Decorate(variable, spv::Decoration::NonWritable);
    } else if (coherent) {
        Decorate(variable, spv::Decoration::Coherent);
    }
    // From SPIR-V 1.4 on, an entry point must list every global variable it uses, not just its
    // inputs and outputs.
    entry_interfaces.push_back(variable);
    return {variable, TypePointer(spv::StorageClass::StorageBuffer, element_type)};
}

Id ImageType(EmitContext& ctx, const ImageResource& image, const AmdGpu::Image& sharp,
             Id sampled_type) {
    using AmdGpu::ImageType;
    // Only atomic images ask GetFormat, so a format it cannot map stops the translation for those
    // alone. The rest are declared Unknown, which leaves the format to the bound view.
    spv::ImageFormat format = image.is_atomic ? GetFormat(sharp) : spv::ImageFormat::Unknown;
    // Happens when DefineImagesAndSamplers picked unsigned texels for a float image; SPIR-V
    // requires the declared format to agree with the sampled type.
    if (format == spv::ImageFormat::R32f && sampled_type != ctx.f32_ids[1]) {
        format = spv::ImageFormat::R32ui; // float texels declared as their bits
    }
    // Atomics need a single-channel 32- or 64-bit format: one the T# names otherwise is declared
    // by the texels' type, so the module stays valid and only the view's format disagrees.
    using F = spv::ImageFormat;
    if (image.is_atomic && format != F::R32f && format != F::R32ui && format != F::R32i &&
        format != F::R64ui && format != F::R64i) {
        // For example, an atomic image whose T# maps to Rgba8 and whose texels were chosen as
        // unsigned integers is declared R32ui.
        format = sampled_type == ctx.f32_ids[1]   ? F::R32f
                 : sampled_type == ctx.i32_ids[1] ? F::R32i
                                                  : F::R32ui;
    }
    // In OpTypeImage, 2 means a storage image accessed without a sampler and 1 an image used with
    // one. The choice must match is_storage in DefineImagesAndSamplers.
    const u32 sampled = image.is_written ? 2 : 1;
    const auto make = [&](spv::Dim dim, bool arrayed, bool multisampled) {
        // Multisampled images that are only sampled need neither capability; storage ones need the
        // first, and arrayed storage ones need both.
        if (multisampled && sampled == 2) {
            ctx.AddCapability(spv::Capability::StorageImageMultisample);
            if (arrayed) {
                ctx.AddCapability(spv::Capability::ImageMSArray);
            }
        }
        return ctx.TypeImage(sampled_type, dim, 0, arrayed, multisampled, sampled, format);
    };
    const ImageType type = Shader::ViewType(sharp, image.is_array != 0);
    switch (type) {
    case ImageType::Color1D:
        return make(spv::Dim::Dim1D, false, false);
    case ImageType::Color2D:
        return make(spv::Dim::Dim2D, false, false);
    case ImageType::Color3D:
        return make(spv::Dim::Dim3D, false, false);
    case ImageType::Color1DArray:
        return make(spv::Dim::Dim1D, true, false);
    case ImageType::Color2DArray:
        return make(spv::Dim::Dim2D, true, false);
    case ImageType::Color2DMsaa:
        return make(spv::Dim::Dim2D, false, true);
    case ImageType::Color2DMsaaArray:
        return make(spv::Dim::Dim2D, true, true);
    default:
        UNREACHABLE_MSG("Invalid texture type {}", static_cast<u32>(type));
    }
}

// Some cases test the number format as the T# stores it (raw), others the one GetNumberFmt returns
// (effective), so the two are not interchangeable. A pair without a mapping breaks out of the
// switch and ends in the unreachable message.
spv::ImageFormat GetFormat(const AmdGpu::Image& image) {
    const DataFormat data = image.data_format();
    const NumberFormat raw = image.num_format();
    const NumberFormat effective = image.GetNumberFmt();
    const auto is = [raw](std::initializer_list<NumberFormat> formats) {
        return std::find(formats.begin(), formats.end(), raw) != formats.end();
    };
    using F = spv::ImageFormat;
    using N = NumberFormat;
    switch (data) {
    case DataFormat::Format16:
        if (raw == N::Float) {
            return F::R16f;
        }
        if (is({N::Uscaled, N::Uint})) {
            return F::R16ui;
        }
        break;
    case DataFormat::Format8_8:
        if (is({N::Unorm, N::Ubnorm})) {
            return F::Rg8;
        }
        break;
    case DataFormat::Format32:
        // There is no normalised 32-bit storage format in SPIR-V, so such texels are declared as
        // plain unsigned integers.
        if (is({N::Unorm, N::Uscaled, N::Uint})) {
            return F::R32ui;
        }
        if (is({N::Sscaled, N::Sint, N::SnormNz})) {
            return F::R32i;
        }
        if (raw == N::Float) {
            return F::R32f;
        }
        break;
    case DataFormat::Format16_16:
        if (raw == N::Snorm) {
            return F::Rg16Snorm;
        }
        if (raw == N::Float) {
            return F::Rg16f;
        }
        break;
    case DataFormat::Format32_32:
        if (raw == N::Float) {
            return F::Rg32f;
        }
        if (is({N::Unorm, N::Uscaled, N::Uint})) {
            return F::Rg32ui;
        }
        break;
    case DataFormat::Format16_16_16_16:
        if (raw == N::Float) {
            return F::Rgba16f;
        }
        if (effective == N::Unorm) {
            return F::Rgba16;
        }
        break;
    case DataFormat::Format32_32_32_32:
        if (is({N::Unorm, N::Uscaled, N::Uint})) {
            return F::Rgba32ui;
        }
        if (effective == N::Float) {
            return F::Rgba32f;
        }
        break;
    case DataFormat::Format8:
        if (effective == N::Unorm) {
            return F::R8;
        }
        break;
    case DataFormat::Format8_8_8_8:
        if (effective == N::Unorm) {
            return F::Rgba8;
        }
        if (effective == N::Uint) {
            return F::Rgba8ui;
        }
        break;
    case DataFormat::Format10_11_11:
    case DataFormat::Format11_11_10:
        if (effective == N::Float) {
            return F::R11fG11fB10f;
        }
        break;
    default:
        break;
    }
    UNREACHABLE_MSG("Unknown storage format data_format={}, num_format={}",
                    static_cast<u32>(AmdGpu::EffectiveDataFormat(data)), static_cast<u32>(effective));
}

// Relies on the bindings DefineBuffers assigned. The component family chosen for an image decides
// its declared type, its format and what is recorded in texture_defs.
void EmitContext::DefineImagesAndSamplers() {
    bool any_atomic = false;
    for (u32 i = 0; i < info.images.size(); ++i) {
        const ImageResource& image = info.images[i];
        const AmdGpu::Image sharp = image.GetSharp(info);
        const NumberFormat number_format = sharp.GetNumberFmt();
        // Every number format other than Uint and Sint reads as float. Such an image keeps float
        // texels under atomics only if the shader uses float atomics and the device supports
        // 32-bit float minimum and maximum.
        const VectorIds* family = &f32_ids;
        if (number_format == NumberFormat::Uint) {
            family = &u32_ids;
        } else if (number_format == NumberFormat::Sint) {
            family = &i32_ids;
        } else if (image.is_atomic && !(info.uses_image_float_atomics &&
                                        profile.support_image_fp32_atomic_min_max)) {
            // Integer atomics, and float minimum and maximum done on bit patterns, need integer
            // texels: a float image they touch is declared as its 32-bit unsigned bits.
            family = &u32_ids;
        }
        const Id component_type = (*family)[1];
        const Id image_type = SPIRV::ImageType(*this, image, sharp, component_type);
        const DescriptorBinding& binding = stage_bindings.images[i];
        const bool per_mip = image.mip_mode == MipMode::ShaderSelects;
        // When the shader selects the mip level, the binding is an array of binding.count images;
        // otherwise it is a single image.
        const Id variable_type = per_mip ? TypeArray(image_type, ConstU32(binding.count)) : image_type;
        const Id variable =
            AddGlobalVariable(TypePointer(spv::StorageClass::UniformConstant, variable_type),
                              spv::StorageClass::UniformConstant);
        Decorate(variable, spv::Decoration::Binding, binding.binding);
        Decorate(variable, spv::Decoration::DescriptorSet, 0u);
        Name(variable, fmt::format("{}_img{}", hw_stage, i));
        const bool is_storage = image.is_written != 0;
        // data_types points into this context's own id tables, so the entry is valid only as long
        // as the context stays in place. A storage image records its component type, while a
        // sampled one records the combined type that image and sampler form when joined at the
        // point of use.
        texture_defs.push_back({
            .data_types = family,
            .id = variable,
            .sampled_type = is_storage ? component_type : TypeSampledImage(image_type),
            .image_type = image_type,
            .view_type = Shader::ViewType(sharp, image.is_array != 0),
            .is_integer = family != &f32_ids,
            .is_storage = is_storage,
            .mip_mode = static_cast<u16>(image.mip_mode),
        });
        entry_interfaces.push_back(variable);
        any_atomic |= image.is_atomic != 0;
    }
    // Image atomics work on a pointer to a texel, whose type lies in the Image storage class;
    // without atomics neither type is declared.
    if (any_atomic) {
        image_u32_ptr = TypePointer(spv::StorageClass::Image, u32_ids[1]);
        image_f32_ptr = TypePointer(spv::StorageClass::Image, f32_ids[1]);
    }
    if (info.samplers.empty()) {
        return;
    }
    sampler_type = TypeSampler();
    sampler_pointer_type = TypePointer(spv::StorageClass::UniformConstant, sampler_type);
    for (u32 j = 0; j < info.samplers.size(); ++j) {
        const Id variable = AddGlobalVariable(sampler_pointer_type, spv::StorageClass::UniformConstant);
        Decorate(variable, spv::Decoration::Binding, stage_bindings.samplers[j].binding);
        Decorate(variable, spv::Decoration::DescriptorSet, 0u);
        Name(variable, fmt::format("{}_samp{}", hw_stage, j));
        sampler_ids.push_back(variable);
        entry_interfaces.push_back(variable);
    }
}

// Emits loads and arithmetic, not just declarations, so it must be called while a function body is
// open, after the push block and the buffers are defined.
void EmitContext::DefineBufferProperties() {
    if (!profile.needs_buffer_offsets) {
        return;
    }
    const Id push_u32_pointer = TypePointer(spv::StorageClass::PushConstant, u32_ids[1]);
    for (u32 i = 0; i < buffer_defs.size(); ++i) {
        BufferDefinition& def = buffer_defs[i];
        // Other buffer types get no offset ids, so code that accesses them must not add any.
        if (def.buffer_type != BufferType::Guest) {
            continue;
        }
        const u32 b = def.binding;
        ASSERT_MSG(b < PushData::NumBufOffsets,
                   "Buffer {} of the pipeline has no push-data offset byte (at most {} buffers)", b,
                   PushData::NumBufOffsets);
        // Each buffer has one offset byte, found by its running number. For b = 22 this picks
        // member 8 + 1 = 9 and component (22 / 4) % 4 = 1, the dword at byte 100. The extraction
        // below then takes 8 bits from bit 8 * (22 % 4) = 16, which is byte 102 = 80 + 22.
        const Id pointer = OpAccessChain(push_u32_pointer, push_data_var,
                                         {ConstU32(push_buf_offsets_member + b / 16),
                                          ConstU32((b / 4) % 4)});
        const Id loaded = OpLoad(u32_ids[1], pointer);
        def.offset = OpBitFieldUExtract(u32_ids[1], loaded, ConstU32(8 * (b % 4)), ConstU32(8));
        Name(def.offset, fmt::format("buf{}_off", b));
        const u32 used = info.buffers[i].used_types;
        // Dwords are counted for the 32-bit float view as for the integer one.
        const auto scaled = [&](IR::Type type, u32 shift, Id& out, std::string_view suffix) {
            if (HasType(used, type) || (type == IR::Type::U32 && HasType(used, IR::Type::F32))) {
                // Converts the byte offset to element units once, for reuse by each access: 64
                // bytes are 32 words, 16 dwords or 8 qwords. Byte accesses use def.offset as it
                // is.
                out = OpShiftRightLogical(u32_ids[1], def.offset, ConstU32(shift));
                Name(out, fmt::format("buf{}_{}", b, suffix));
            }
        };
        scaled(IR::Type::U16, 1, def.offset_words, "word_off");
        scaled(IR::Type::U32, 2, def.offset_dwords, "dword_off");
        scaled(IR::Type::U64, 3, def.offset_qwords, "qword_off");
    }
}

// Returns the size in bytes of the buffer whose V# starts at dword flatbuf_dword of the flattened
// buffer. Stride 16 with 100 records gives 1600; with stride 0 the record count already is in
// bytes, so 4096 stays 4096. The product keeps only its low 32 bits.
Id EmitContext::GetBufferSize(u32 flatbuf_dword) {
    const Id stride_word = EmitFlatbufferLoad(ConstU32(flatbuf_dword + 1));
    const Id records = EmitFlatbufferLoad(ConstU32(flatbuf_dword + 2));
    const Id stride = OpBitFieldUExtract(u32_ids[1], stride_word, ConstU32(16), ConstU32(14));
    const Id no_stride = OpIEqual(bool_ids[1], stride, const_u32_zero);
    return OpSelect(u32_ids[1], no_stride, records, OpIMul(u32_ids[1], records, stride));
}

} // namespace Shader::Backend::SPIRV
