// Image sampling, gathers, texel reads and writes, and the size and level-of-detail queries. The
// image argument rewriting has already put coordinates and operands into host form; integer
// images read and write their texels through bit casts of f32 vectors.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/ir/ir_emitter_info.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::Backend::SPIRV {

// The optional operands of one image instruction, in ascending order of their mask bits.
class ImageOperands {
public:
    // Appends without sorting. SPIR-V reads the operands in the order of the mask bits, so callers
    // must add Bias, Lod or Grad before an offset, and Lod before Sample; another order would pair
    // operands with the wrong bits.
    void Add(spv::ImageOperandsMask bit, Id operand) {
        mask = mask | bit;
        operands.push_back(operand);
    }

    // Adds the operand when the instruction has it (a nonzero id).
    void AddIf(spv::ImageOperandsMask bit, Id operand) {
        if (operand.value != 0) {
            Add(bit, operand);
        }
    }

    // A texel offset: a constant when the IR knows it, a run-time offset where the instruction
    // takes one, else dropped with a warning.
    void AddOffset(EmitContext& ctx, const IR::Value& offset, bool runtime_allowed) {
        if (offset.IsEmpty()) {
            return;
        }
        // The immediate is stored as u32 but means a signed offset: 0xFFFFFFFF becomes -1.
        if (offset.IsImmediate()) {
            Add(spv::ImageOperandsMask::ConstOffset, ctx.ConstS32(static_cast<s32>(offset.U32())));
            return;
        }
        // ConstOffset demands a constant instruction, so a vector assembled from immediates is
        // rebuilt as a constant composite instead of using its run-time definition.
        if (const Id constant = ConstantOffset(ctx, *offset.Inst()); constant.value != 0) {
            Add(spv::ImageOperandsMask::ConstOffset, constant);
            return;
        }
        // The gathers pass true here; the sampling functions pass false, since Vulkan accepts the
        // Offset operand for gathers but not for ordinary samples.
        if (runtime_allowed) {
            Add(spv::ImageOperandsMask::Offset, ctx.Def(offset));
            return;
        }
        // The sample is still emitted, but without the shift.
        LOG_WARNING("Render.Vulkan", "Runtime offset provided to unsupported image sample instruction");
    }

    // Has to agree with `operands`: each bit stands for one id, except Grad, which stands for two.
    spv::ImageOperandsMask mask = spv::ImageOperandsMask::MaskNone;
    // The largest set built here has three ids, two gradients and an offset.
    boost::container::static_vector<Id, 4> operands;

private:
    // An i32 vector constant of a composite built from immediates; 0 for anything else.
    static Id ConstantOffset(EmitContext& ctx, const IR::Inst& inst) {
        const IR::Opcode op = inst.GetOpcode();
        // The count doubles as the index of the i32 vector type; 0 marks any other opcode.
        const u32 count = op == IR::Opcode::CompositeConstructU32x2   ? 2
                          : op == IR::Opcode::CompositeConstructU32x3 ? 3
                                                                      : 0;
        // One run-time component is enough to make the whole vector unusable as a constant.
        if (count == 0 || !inst.AreAllArgsImmediates()) {
            return Id{};
        }
        boost::container::static_vector<Id, 3> components;
        for (u32 i = 0; i < count; ++i) {
            components.push_back(ctx.ConstS32(static_cast<s32>(inst.Arg(i).U32())));
        }
        return ctx.ConstantComposite(ctx.i32_ids[count], components);
    }
};

namespace {

// A handle packs two indices, the image in the low half and the sampler in the high half:
// 0x00020005 is image 5 with sampler 2.
constexpr u32 ImageIndex(u32 handle) {
    return handle & 0xFFFF;
}

constexpr u32 SamplerIndex(u32 handle) {
    return handle >> 16;
}

// Returns a reference into the context's table, so it is valid as long as that table is not
// resized.
const EmitContext::TextureDefinition& Texture(EmitContext& ctx, u32 handle) {
    const u32 index = ImageIndex(handle);
    ASSERT_MSG(index < ctx.texture_defs.size(), "Image {} of {}", index, ctx.texture_defs.size());
    return ctx.texture_defs[index];
}

// The type follows the image's own number kind; for integer images the result must pass through
// ToFloat before it reaches the IR.
Id Vec4Type(const EmitContext::TextureDefinition& texture) {
    return (*texture.data_types)[4];
}

Id LoadImage(EmitContext& ctx, const EmitContext::TextureDefinition& texture) {
    return ctx.OpLoad(texture.image_type, texture.id);
}

// Combines the separate image and sampler anew for each use. SPIR-V requires an OpSampledImage
// result to be consumed in the block that creates it, so it must not be cached across blocks.
Id SampledImage(EmitContext& ctx, u32 handle) {
    const EmitContext::TextureDefinition& texture = Texture(ctx, handle);
    const u32 sampler_index = SamplerIndex(handle);
    ASSERT_MSG(sampler_index < ctx.sampler_ids.size(), "Sampler {} of {}", sampler_index,
               ctx.sampler_ids.size());
    const Id image = LoadImage(ctx, texture);
    const Id sampler = ctx.OpLoad(ctx.sampler_type, ctx.sampler_ids[sampler_index]);
    return ctx.OpSampledImage(texture.sampled_type, image, sampler);
}

// A texel of an integer image as the f32 vector the IR carries.
Id ToFloat(EmitContext& ctx, const EmitContext::TextureDefinition& texture, Id texel) {
    // Reinterprets the bits and does not convert the number: the integer 1 becomes the float with
    // bits 0x00000001, not 1.0.
    return texture.is_integer ? ctx.OpBitcast(ctx.f32_ids[4], texel) : texel;
}

// The compare result: (r, 0, 0, 0), or r in every component when the diagnostic asks for it.
Id ExpandCompare(EmitContext& ctx, const EmitContext::TextureDefinition& texture, Id result) {
    // The scalar has the image's component type, and the composite below takes f32 members.
    if (texture.is_integer) {
        result = ctx.OpBitcast(ctx.f32_ids[1], result);
    }
    const Id rest = ctx.profile.lighting_test ? result : ctx.const_f32_zero;
    return ctx.OpCompositeConstruct(ctx.f32_ids[4], {result, rest, rest, rest});
}

// Common path of the three depth-compare samples. `level_kind` names the operand that selects the
// level and also picks the instruction; `level` holds its ids, one for Bias or Lod and two for
// Grad.
Id SampleDref(EmitContext& ctx, u32 handle, Id coords, Id dref, spv::ImageOperandsMask level_kind,
              std::initializer_list<Id> level, const IR::Value& offset) {
    const EmitContext::TextureDefinition& texture = Texture(ctx, handle);
    const Id sampled = SampledImage(ctx, handle);
    ImageOperands operands;
    // A zero id means the operand is absent, and then neither the bit nor the ids are added: a
    // sample without bias gets an empty mask. Grad needs both derivatives, and its two ids go
    // under one bit, which is why Add is not used.
    if (std::all_of(level.begin(), level.end(), [](Id id) { return id.value != 0; })) {
        operands.mask = operands.mask | level_kind;
        operands.operands.insert(operands.operands.end(), level.begin(), level.end());
    }
    // Follows the level operand because the ConstOffset bit is above Bias, Lod and Grad.
    operands.AddOffset(ctx, offset, false);
    // A compare sample returns one value, so the result type is the scalar; ExpandCompare widens
    // it afterwards.
    const Id scalar = (*texture.data_types)[1];
    const Id result =
        level_kind == spv::ImageOperandsMask::Bias
            ? ctx.OpImageSampleDrefImplicitLod(scalar, sampled, coords, dref, operands.mask,
                                               operands.operands)
            : ctx.OpImageSampleDrefExplicitLod(scalar, sampled, coords, dref, operands.mask,
                                               operands.operands);
    return ExpandCompare(ctx, texture, result);
}

// Writes `color` to the image level chosen at run time of an image bound one descriptor per mip
// level, on a host that cannot index image arrays dynamically: a switch with one constant index
// per level. A level beyond the bound ones writes nothing.
template <typename Write>
void WritePerMipSelected(EmitContext& ctx, const EmitContext::TextureDefinition& texture,
                         u32 levels, Id lod, Write&& write) {
    // The variable is an array of images here, so each access chain yields a pointer to a single
    // image.
    const Id pointer_type = ctx.TypePointer(spv::StorageClass::UniformConstant, texture.image_type);
    const Id merge = ctx.OpLabel();
    std::vector<u32> literals;
    std::vector<Id> labels;
    // literals[i] and labels[i] form one case, so both lists are filled in step. All labels must
    // exist before the switch that names them.
    for (u32 level = 0; level < levels; ++level) {
        literals.push_back(level);
        labels.push_back(ctx.OpLabel());
    }
    ctx.OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
    // The default target is the merge block: with 4 levels, cases 0 to 3 write and level 4 goes
    // straight to the merge.
    ctx.OpSwitch(lod, merge, literals, labels);
    for (u32 level = 0; level < levels; ++level) {
        // AddLabel opens the block, and the context's current label is updated with it so that it
        // names the block now being filled.
        ctx.current_label = ctx.AddLabel(labels[level]);
        const Id target = ctx.OpAccessChain(pointer_type, texture.id, {ctx.ConstU32(level)});
        // The callback runs once per level while emitting, so 3 levels put three image writes into
        // the module, of which a single invocation executes at most one.
        write(ctx.OpLoad(texture.image_type, target));
        ctx.OpBranch(merge);
    }
    // Code emitted after this call continues in the merge block.
    ctx.current_label = ctx.AddLabel(merge);
}

} // namespace

// Image handles reach the emitters below as plain u32 values, so this instruction must be gone
// before emission.
Id EmitImageHandle(EmitContext&, Id, Id) {
    UNREACHABLE_MSG("Unreachable instruction");
}

Id EmitImageSampleRaw(EmitContext&, IR::Inst*) {
    UNREACHABLE_MSG("Unreachable instruction");
}

// The level comes from screen-space derivatives plus the bias, if there is one. An absent bias
// arrives as id 0 and is left out.
Id EmitImageSampleImplicitLod(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id bias,
                              const IR::Value& offset) {
    const EmitContext::TextureDefinition& texture = Texture(ctx, handle);
    const Id sampled = SampledImage(ctx, handle);
    ImageOperands operands;
    operands.AddIf(spv::ImageOperandsMask::Bias, bias);
    operands.AddOffset(ctx, offset, false);
    return ToFloat(ctx, texture,
                   ctx.OpImageSampleImplicitLod(Vec4Type(texture), sampled, coords, operands.mask,
                                                operands.operands));
}

// The explicit instruction needs a level operand, so `lod` must be a real id.
Id EmitImageSampleExplicitLod(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id lod,
                              const IR::Value& offset) {
    const EmitContext::TextureDefinition& texture = Texture(ctx, handle);
    const Id sampled = SampledImage(ctx, handle);
    ImageOperands operands;
    operands.AddIf(spv::ImageOperandsMask::Lod, lod);
    operands.AddOffset(ctx, offset, false);
    return ToFloat(ctx, texture,
                   ctx.OpImageSampleExplicitLod(Vec4Type(texture), sampled, coords, operands.mask,
                                                operands.operands));
}

// An absent bias is passed on as id 0, which SampleDref leaves out.
Id EmitImageSampleDrefImplicitLod(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id dref,
                                  Id bias, const IR::Value& offset) {
    return SampleDref(ctx, handle, coords, dref, spv::ImageOperandsMask::Bias, {bias}, offset);
}

Id EmitImageSampleDrefExplicitLod(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id dref,
                                  Id lod, const IR::Value& offset) {
    return SampleDref(ctx, handle, coords, dref, spv::ImageOperandsMask::Lod, {lod}, offset);
}

// Gradients count as an explicit level, so this takes the same instruction as the Lod form.
Id EmitImageGradientDref(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id dref,
                         Id derivatives_dx, Id derivatives_dy, const IR::Value& offset) {
    return SampleDref(ctx, handle, coords, dref, spv::ImageOperandsMask::Grad,
                      {derivatives_dx, derivatives_dy}, offset);
}

Id EmitImageGather(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords,
                   const IR::Value& offset) {
    const EmitContext::TextureDefinition& texture = Texture(ctx, handle);
    const Id sampled = SampledImage(ctx, handle);
    ImageOperands operands;
    // Gathers accept a run-time offset, so it is kept here where the samples would drop it.
    operands.AddOffset(ctx, offset, true);
    // A gather returns one chosen component from each of four texels; which one is fixed in the
    // instruction's flags and emitted as a constant.
    const Id component = ctx.ConstU32(inst->Flags<IR::TextureInstInfo>().gather_component);
    return ToFloat(ctx, texture,
                   ctx.OpImageGather(Vec4Type(texture), sampled, coords, component, operands.mask,
                                     operands.operands));
}

// Yields four comparison results, one per texel, so the vector is returned as it is and not
// expanded as in SampleDref.
Id EmitImageGatherDref(EmitContext& ctx, IR::Inst*, u32 handle, Id coords,
                       const IR::Value& offset, Id dref) {
    const EmitContext::TextureDefinition& texture = Texture(ctx, handle);
    const Id sampled = SampledImage(ctx, handle);
    ImageOperands operands;
    operands.AddOffset(ctx, offset, true);
    return ToFloat(ctx, texture,
                   ctx.OpImageDrefGather(Vec4Type(texture), sampled, coords, dref, operands.mask,
                                         operands.operands));
}

Id EmitImageGradient(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id derivatives_dx,
                     Id derivatives_dy, const IR::Value& offset, const IR::Value&) {
    const EmitContext::TextureDefinition& texture = Texture(ctx, handle);
    const Id sampled = SampledImage(ctx, handle);
    ImageOperands operands;
    // One Grad bit covers both derivatives, so they are added as a pair, dx before dy.
    if (derivatives_dx.value != 0 && derivatives_dy.value != 0) {
        operands.mask = operands.mask | spv::ImageOperandsMask::Grad;
        operands.operands.push_back(derivatives_dx);
        operands.operands.push_back(derivatives_dy);
    }
    operands.AddOffset(ctx, offset, false);
    return ToFloat(ctx, texture,
                   ctx.OpImageSampleExplicitLod(Vec4Type(texture), sampled, coords, operands.mask,
                                                operands.operands));
}

// Returns two floats: the mip level that would be accessed, and the computed level of detail. It
// takes the sampler too, since sampler state affects the first.
Id EmitImageQueryLod(EmitContext& ctx, IR::Inst*, u32 handle, Id coords) {
    return ctx.OpImageQueryLod(ctx.f32_ids[2], SampledImage(ctx, handle), coords);
}

// Returns (size..., levels) as four u32, with unused places zero: a 256x128 2D array of 6 layers
// and 9 levels gives (256, 128, 6, 9), and a 1D image of width 64 without `has_mips` gives (64, 0,
// 0, 0).
Id EmitImageQueryDimensions(EmitContext& ctx, IR::Inst*, u32 handle, Id lod, bool has_mips) {
    const EmitContext::TextureDefinition& texture = Texture(ctx, handle);
    const Id image = LoadImage(ctx, texture);
    const Id u32_type = ctx.u32_ids[1];
    const Id zero = ctx.const_u32_zero;
    const Id levels = has_mips ? ctx.OpImageQueryLevels(u32_type, image) : zero;
    // The size query's result type must have exactly as many components as the image's dimensions,
    // with an array's layer count as one more.
    u32 components = 0;
    switch (texture.view_type) {
    case AmdGpu::ImageType::Color1D:
        components = 1;
        break;
    case AmdGpu::ImageType::Color2D:
    case AmdGpu::ImageType::Color1DArray:
    case AmdGpu::ImageType::Color2DMsaa:
        components = 2;
        break;
    case AmdGpu::ImageType::Color3D:
    case AmdGpu::ImageType::Color2DArray:
    case AmdGpu::ImageType::Color2DMsaaArray:
        components = 3;
        break;
    default:
        UNREACHABLE_MSG("SPIR-V Instruction");
    }
    // Storage and multisampled images have one size; sampled ones one per level.
    const bool sized_by_level = !texture.is_storage &&
                                texture.view_type != AmdGpu::ImageType::Color2DMsaa &&
                                texture.view_type != AmdGpu::ImageType::Color2DMsaaArray;
    const Id type = ctx.u32_ids[components];
    // The form with a level is valid for sampled, single-sampled images; the others must use the
    // plain query, and their `lod` is ignored.
    const Id size = sized_by_level ? ctx.OpImageQuerySizeLod(type, image, lod)
                                   : ctx.OpImageQuerySize(type, image);
    std::array<Id, 4> result{zero, zero, zero, levels};
    for (u32 i = 0; i < components; ++i) {
        // A one-component size is already a scalar, and OpCompositeExtract works on composites.
        result[i] = components == 1 ? size : ctx.OpCompositeExtract(u32_type, size, {i});
    }
    return ctx.OpCompositeConstruct(ctx.u32_ids[4], result);
}

// A storage read at a run-time level on a host without a level operand: the image is bound one
// descriptor per level, indexed by the level where the host can; elsewhere it reads the first.
Id StorageImageOfLevel(EmitContext& ctx, const EmitContext::TextureDefinition& texture,
                       Id lod) {
    // Without this mode the image is not bound as one descriptor per level, so there is no array
    // to index and the single image is loaded.
    if (texture.mip_mode != static_cast<u16>(MipMode::ShaderSelects)) {
        LOG_WARNING("Render.Recompiler", "A storage image read at a level reads level 0");
        return LoadImage(ctx, texture);
    }
    Id level = lod;
    if (!ctx.host.storage_image_array_dynamic_indexing) {
        LOG_WARNING("Render.Recompiler", "A storage image read at a run-time level reads the "
                                         "first level of its descriptors");
        // A constant index is allowed without the dynamic indexing feature.
        level = ctx.const_u32_zero;
    }
    const Id pointer_type = ctx.TypePointer(spv::StorageClass::UniformConstant, texture.image_type);
    return ctx.OpLoad(texture.image_type, ctx.OpAccessChain(pointer_type, texture.id, {level}));
}

// Storage images use OpImageRead, all others OpImageFetch. Operands depend on the image: a level
// for single-sampled ones, a sample index for multisampled sampled ones.
Id EmitImageRead(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id lod, Id ms) {
    const EmitContext::TextureDefinition& texture = Texture(ctx, handle);
    ImageOperands operands;
    if (texture.is_storage) {
        Id image;
        // The level then selects the descriptor, so it is not added as an operand as well.
        if (lod.value != 0 && !ctx.profile.support_image_load_store_lod) {
            image = StorageImageOfLevel(ctx, texture, lod);
        } else {
            image = LoadImage(ctx, texture);
            operands.AddIf(spv::ImageOperandsMask::Lod, lod);
        }
        return ToFloat(ctx, texture,
                       ctx.OpImageRead(Vec4Type(texture), image, coords, operands.mask,
                                       operands.operands));
    }
    const Id image = LoadImage(ctx, texture);
    // Fetching from a multisampled image takes a sample index and no level, so `lod` is left out
    // in this branch.
    if (texture.view_type == AmdGpu::ImageType::Color2DMsaa ||
        texture.view_type == AmdGpu::ImageType::Color2DMsaaArray) {
        if (ms.value != 0) {
            // A sample beyond the host image's count wraps into it.
            const Id samples = ctx.OpImageQuerySamples(ctx.u32_ids[1], image);
            operands.Add(spv::ImageOperandsMask::Sample, ctx.OpUMod(ctx.u32_ids[1], ms, samples));
        }
    } else {
        if (ms.value != 0) {
            // A sample operand on a single-sampled image makes the module invalid: drop it.
            LOG_ERROR("Render.Recompiler", "image is not MS but ms operand is provided");
        }
        operands.AddIf(spv::ImageOperandsMask::Lod, lod);
    }
    return ToFloat(ctx, texture,
                   ctx.OpImageFetch(Vec4Type(texture), image, coords, operands.mask,
                                    operands.operands));
}

// Writes directly when there is no level or the host takes a level operand. Otherwise the level
// picks one of the per-level descriptors, by a dynamic index or, where that is not available, by a
// switch.
void EmitImageWrite(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id lod, Id ms, Id color) {
    const EmitContext::TextureDefinition& texture = Texture(ctx, handle);
    // Undoes the ToFloat cast: the IR carries the color as f32 bits, and the write needs the
    // image's integer vector. It is emitted ahead of any switch, so every case block can use it.
    const Id texel = texture.is_integer ? ctx.OpBitcast(Vec4Type(texture), color) : color;
    ImageOperands operands;
    const bool per_mip = lod.value != 0 && !ctx.profile.support_image_load_store_lod;
    if (!per_mip) {
        // Comes before Sample, whose mask bit is higher.
        operands.AddIf(spv::ImageOperandsMask::Lod, lod);
    }
    operands.AddIf(spv::ImageOperandsMask::Sample, ms);
    // Shared by all three paths, which differ just in how they obtain the image. The operands are
    // complete by now, since the lambda captures them by reference.
    const auto write = [&](Id image) {
        ctx.OpImageWrite(image, coords, texel, operands.mask, operands.operands);
    };
    if (!per_mip) {
        write(LoadImage(ctx, texture));
        return;
    }
    LOG_WARNING("Render", "Fallback for ImageWrite with LOD");
    // Both paths below index texture.id as an array of descriptors, which it is only in this mode.
    ASSERT(texture.mip_mode == static_cast<u16>(MipMode::ShaderSelects));
    if (!ctx.host.storage_image_array_dynamic_indexing) {
        // The binding's descriptor count is its number of levels; bindings and texture definitions
        // use the same image index.
        const u32 levels = ctx.stage_bindings.images[ImageIndex(handle)].count;
        WritePerMipSelected(ctx, texture, levels, lod, write);
        return;
    }
    const Id pointer_type = ctx.TypePointer(spv::StorageClass::UniformConstant, texture.image_type);
    write(ctx.OpLoad(texture.image_type, ctx.OpAccessChain(pointer_type, texture.id, {lod})));
}

// Uses an instruction of the AMD GCN shader extension and has no substitute for other hosts, so
// the operation must not reach emission there. The face index is returned as a float.
Id EmitCubeFaceIndex(EmitContext& ctx, IR::Inst*, Id cube_coords) {
    if (!ctx.profile.support_gcn_shader) {
        UNREACHABLE_MSG("SPIR-V Instruction");
    }
    return ctx.OpCubeFaceIndexAMD(ctx.f32_ids[1], cube_coords);
}

} // namespace Shader::Backend::SPIRV
