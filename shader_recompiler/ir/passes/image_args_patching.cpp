// The final operands of image instructions: coordinates as many as the image's type has, the
// sampling opcode the flags describe, texel offsets, number-format conversion of what is read or
// written, the descriptor's swizzle for storage images and the cube-layer fix-up.
#include <array>
#include <bit>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/assert.h"
#include "shader_recompiler/guest_data_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/resource_patching.h"
#include "shader_recompiler/ir/reinterpret.h"
#include "shader_recompiler/specialization.h"

namespace Shader::Optimization {

namespace {

using AmdGpu::ImageType;
using IR::Opcode;
using IR::Value;

// Texel offsets and derivatives have one component per dimension of a layer.
u32 LayerDimensions(ImageType view, std::string_view what) {
    switch (view) {
    case ImageType::Color1D:
    case ImageType::Color1DArray:
        return 1;
    case ImageType::Color2D:
    case ImageType::Color2DArray:
    case ImageType::Color2DMsaa:
    case ImageType::Color2DMsaaArray:
        return 2;
    case ImageType::Color3D:
        return 3;
    // A cube does not get here under its own type: its view is Color2DArray, so its offsets and
    // derivatives have the two dimensions of a face.
    default:
        RefuseGuestData("{} on image type {}", what, view);
    }
}

// The operands of the composite that produced `value`.
std::vector<Value> CompositeParts(const Value& value) {
    // Only an instruction has operands to take apart; an immediate is refused here.
    REFUSE_UNLESS(value.IsInstRef(), "Image operand is not a composite");
    const IR::Inst* composite = value.Inst();
    std::vector<Value> parts;
    for (size_t i = 0; i < composite->NumArgs(); ++i) {
        parts.push_back(composite->Arg(i));
    }
    return parts;
}

// A single part is passed on as a bare scalar, because one-dimensional offsets and derivatives are
// scalars and not one-element vectors.
Value Construct(IR::IREmitter& ir, std::span<const Value> parts) {
    return parts.size() == 1 ? parts[0] : ir.CompositeConstruct(parts);
}

// The cast makes the enum's numeric values part of the contract with the shuffles below: they must
// equal the shuffle indices, with red at 4 and alpha at 7.
u32 SelectIndex(AmdGpu::CompSwizzle select) {
    return static_cast<u32>(select);
}

// Storage images apply the descriptor's swizzle in the shader. Shuffle indices 0 to 3 pick the
// constant (0, 1, 0, 0), 4 to 7 the texel's components.
Value ApplySwizzle(IR::IREmitter& ir, const Value& texel, const AmdGpu::CompMapping& selects) {
    const Value constants = ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(1.0f), ir.Imm32(0.0f),
                                                  ir.Imm32(0.0f));
    // Selects of (Blue, Green, Red, One) give the indices 6, 5, 4, 1, so the shader sees (b, g, r,
    // 1.0).
    return ir.CompositeShuffle(constants, texel, SelectIndex(selects.r), SelectIndex(selects.g),
                               SelectIndex(selects.b), SelectIndex(selects.a));
}

// Each stored channel takes the first component whose select names it, or 0.
Value ApplyInverseSwizzle(IR::IREmitter& ir, const Value& value,
                          const AmdGpu::CompMapping& selects) {
    const std::array<AmdGpu::CompSwizzle, 4> by_position{selects.r, selects.g, selects.b,
                                                         selects.a};
    // Index 0 picks the first constant, 0.0, so a channel that no select names is stored as zero
    // without further handling.
    std::array<u32, 4> indices{};
    const std::array<AmdGpu::CompSwizzle, 4> channels{
        AmdGpu::CompSwizzle::Red, AmdGpu::CompSwizzle::Green, AmdGpu::CompSwizzle::Blue,
        AmdGpu::CompSwizzle::Alpha};
    for (size_t c = 0; c < 4; ++c) {
        for (u32 position = 0; position < 4; ++position) {
            if (by_position[position] == channels[c]) {
                // With selects (Blue, Green, Red, Alpha), the red channel is found at position 2
                // and gets index 6, the value's third component. With (Red, Red, Red, One), the
                // break keeps position 0 for red, and the other three channels stay 0.
                indices[c] = 4 + position;
                break;
            }
        }
    }
    const Value constants = ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(1.0f), ir.Imm32(0.0f),
                                                  ir.Imm32(0.0f));
    return ir.CompositeShuffle(constants, value, indices[0], indices[1], indices[2], indices[3]);
}

// A new image instruction before `inst`; operands a form does not use stay empty.
Value EmitBefore(IR::Inst& inst, Opcode op, std::initializer_list<Value> args,
                 IR::TextureInstInfo flags) {
    // Callers build the operands first, call this, then chain conversions onto the returned value,
    // so the order of the calls is the order in which the instructions run.
    IR::Block& block = *inst.GetParent();
    const auto it = block.PrependNewInst(IR::Block::InstructionList::s_iterator_to(inst), op, args,
                                         flags.Raw());
    return Value{&*it};
}

// Reads and writes both derive their conversion from this same pair of formats, which keeps the
// two directions matched.
AmdGpu::NumberConversion ConversionOf(const AmdGpu::Image& tsharp) {
    return AmdGpu::MapNumberConversion(tsharp.num_format(), tsharp.data_format());
}

// The raw address operands of a sample: the registers in the order GCN delivers them.
class RawOperands {
public:
    explicit RawOperands(const IR::Inst& inst) {
        // Arguments 2 to 4 are composites and argument 5 is a lone value. With four-part
        // composites the flat indices are 0 to 3, 4 to 7, 8 to 11, and 12 for the last one.
        for (size_t group = 0; group < 3; ++group) {
            for (const Value& part : CompositeParts(inst.Arg(2 + group))) {
                components.push_back(part);
            }
        }
        components.push_back(inst.Arg(5));
    }

    // Each call consumes one register, so callers must take the operands in exactly the order the
    // instruction lays them out; skipping one that is present shifts all that follow.
    Value Next() {
        return At(cursor++);
    }
    Value At(u32 index) const {
        // The flags and the image type decide how many components are asked for, and both come
        // from guest data, so running past the end is refused instead of read.
        if (index >= components.size()) {
            RefuseGuestData("Image sample reads address component {} of {}", index,
                            components.size());
        }
        return components[index];
    }
    u32 cursor = 0;

private:
    std::vector<Value> components;
};

// Three signed 6-bit texel offsets packed at bits 0, 8 and 16.
Value TexelOffsets(IR::IREmitter& ir, const Value& raw, ImageType view) {
    const u32 count = LayerDimensions(view, "Texel offsets");
    std::optional<u32> packed_immediate;
    IR::U32 packed;
    // The address operands are typed as floats, while packed offsets are an integer. A runtime
    // value must therefore be a bit cast from an integer, and taking the cast's source recovers
    // the packed word.
    if (raw.IsInstRef()) {
        REFUSE_UNLESS(raw.Inst()->GetOpcode() == Opcode::BitCastF32U32,
                      "Texel offsets not taken from an integer register");
        packed = IR::U32{raw.Inst()->Arg(0)};
    } else {
        // A float immediate has its bits reinterpreted and not its value converted, since the
        // offsets live in the bit pattern.
        packed_immediate = raw.Type() == IR::Type::F32 ? std::bit_cast<u32>(raw.F32()) : raw.U32();
    }
    std::array<Value, 3> fields;
    for (u32 i = 0; i < count; ++i) {
        if (packed_immediate) {
            // The left shift brings the field's sign bit to bit 31 and the arithmetic right shift
            // extends it. For 0x3F02, field 0 is shifted left by 26 and yields 2; field 1 is
            // shifted left by 18 and yields 0x3F, which is -1.
            const s32 field = static_cast<s32>(*packed_immediate << (26 - 8 * i)) >> 26;
            fields[i] = ir.Imm32(static_cast<u32>(field));
        } else {
            // The runtime counterpart of the shifts above: six bits from bit 8 * i, sign-extended
            // by the last argument.
            fields[i] = ir.BitFieldExtract(packed, ir.Imm32(8 * i), ir.Imm32(6u), true);
        }
    }
    return Construct(ir, std::span{fields.data(), count});
}

// Both members stay empty when the sample carries no derivatives; otherwise each is a scalar for
// one dimension and a vector for more.
struct Derivatives {
    Value dx;
    Value dy;
};

Derivatives TakeDerivatives(IR::IREmitter& ir, RawOperands& raw, ImageType view) {
    const u32 count = LayerDimensions(view, "Derivatives");
    std::array<Value, 3> dx, dy;
    // All of dx comes before any of dy: a two-dimensional layer takes dx.x, dx.y, dy.x, dy.y. The
    // two loops must not be merged, or the registers would be paired wrongly.
    for (u32 i = 0; i < count; ++i) {
        dx[i] = raw.Next();
    }
    for (u32 i = 0; i < count; ++i) {
        dy[i] = raw.Next();
    }
    return {Construct(ir, std::span{dx.data(), count}), Construct(ir, std::span{dy.data(), count})};
}

// Coordinates scaled between texel units and the normalised range, or made integer for a read.
class CoordinateConversion {
public:
    CoordinateConversion(IR::IREmitter& ir_, const Value& handle_, IR::TextureInstInfo flags_,
                         bool integer_, bool unnormalized_)
        : ir{ir_}, handle{handle_}, flags{flags_}, integer{integer_}, unnormalized{unnormalized_} {}

    Value Convert(const Value& value, u32 component) {
        // The coordinate is already in texel units, so only its type changes.
        if (integer && unnormalized) {
            return ir.ConvertFToU(32, IR::F32{value});
        }
        // A read addresses whole texels, so a normalised coordinate is scaled up first: 0.5 on a
        // width of 1920 becomes texel 960.
        if (integer) {
            return ir.ConvertFToU(32, IR::F32{ir.FPMul(IR::F32{value}, Size(component))});
        }
        // The reverse case: sampling takes normalised coordinates, so texel position 960 on a
        // width of 1920 becomes 0.5.
        if (unnormalized) {
            return ir.FPDiv(IR::F32{value}, Size(component));
        }
        return value;
    }

private:
    IR::F32 Size(u32 component) {
        // The query is emitted on first need and reused for the other components, so one sample
        // has at most one query, and none when no coordinate needs scaling.
        if (size.IsEmpty()) {
            IR::TextureInstInfo query_flags = flags;
            size = ir.ImageQueryDimension(handle, ir.Imm32(0u), ir.Imm1(false), query_flags);
        }
        return IR::F32{
            ir.ConvertUToF(32, 32, ir.CompositeExtract(size, component))};
    }

    IR::IREmitter& ir;
    Value handle;
    IR::TextureInstInfo flags;
    bool integer;
    bool unnormalized;
    // Empty until the first call of Size, which uses that as its sign that no query has been
    // emitted yet.
    Value size{};
};

} // namespace

Value FixCubeCoords(IR::IREmitter& ir, const AmdGpu::Image& tsharp, const IR::F32& x,
                    const IR::F32& y, const IR::F32& layer) {
    // The test is on the descriptor's own type, because the view type reads Color2DArray for plain
    // arrays and cubes alike.
    if (tsharp.type() != ImageType::Cube) {
        return ir.CompositeConstruct(x, y, layer);
    }
    // Face coordinates lie in [1, 2); layer = cube * 8 + face becomes cube * 6 + face.
    const IR::F32 one = ir.Imm32(1.0f);
    // Layer 11 is cube 1, face 3: floor(11 / 8) is 1, and 11 - 2 * 1 gives 9, which is 1 * 6 + 3.
    // Subtracting two per cube closes the gap between the strides of 8 and 6 and leaves the face
    // untouched.
    const IR::F32 cube = IR::F32{ir.FPFloor(ir.FPDiv(layer, ir.Imm32(8.0f)))};
    const IR::F32 host_layer = IR::F32{ir.FPFma(cube, ir.Imm32(-2.0f), layer)};
    // Subtracting one moves the face coordinates to [0, 1), for example 1.25 to 0.25.
    return ir.CompositeConstruct(ir.FPSub(x, one), ir.FPSub(y, one), host_layer);
}

void PatchImageSampleArgs(IR::Inst& inst, Info& info, const ImageResource& image,
                          const AmdGpu::Image& tsharp) {
    // The handle packs two indices: the sampler in the upper 16 bits and the image in the lower
    // 16. 0x00020005 means sampler 2 and image 5.
    const u32 handle_bits = inst.Arg(0).U32();
    const AmdGpu::Sampler ssharp = info.samplers[handle_bits >> 16].GetSharp(info);
    auto flags = inst.Flags<IR::TextureInstInfo>();
    const ImageType view = ViewType(tsharp, image.is_array != 0);
    const Value handle = inst.Arg(0);
    IR::IREmitter ir{inst};
    RawOperands raw{inst};

    Value offsets{};
    // From here to the clamp, the order of the Next calls is the register order: offsets, bias,
    // reference, derivatives, coordinates, then level or clamp. Operands whose flag is set are
    // taken even if the instruction finally emitted has no use for them, as with the offsets of a
    // multisampled read, so that the coordinates come from the right registers.
    if (flags.offset) {
        offsets = TexelOffsets(ir, raw.Next(), view);
    }
    const Value bias = flags.bias ? raw.Next() : Value{};
    const Value reference = flags.compare ? raw.Next() : Value{};
    Derivatives derivatives{};
    if (flags.derivatives) {
        derivatives = TakeDerivatives(ir, raw, view);
    }

    // A multisampled image is read, at sample 0, rather than sampled.
    const bool integer = view == ImageType::Color2DMsaa || view == ImageType::Color2DMsaaArray;
    // Either the sampler or the instruction can ask for texel-unit coordinates.
    const bool unnormalized = ssharp.force_unnormalized() || flags.unorm;
    CoordinateConversion convert{ir, handle, flags, integer, unnormalized};
    Value coords;
    switch (view) {
    case ImageType::Color1D:
        coords = convert.Convert(raw.Next(), 0);
        break;
    case ImageType::Color2D:
    case ImageType::Color1DArray:
    case ImageType::Color2DMsaa: {
        const Value x = convert.Convert(raw.Next(), 0);
        const Value y = convert.Convert(raw.Next(), 1);
        coords = ir.CompositeConstruct(x, y);
        break;
    }
    case ImageType::Color3D: {
        const Value x = convert.Convert(raw.Next(), 0);
        const Value y = convert.Convert(raw.Next(), 1);
        const Value z = convert.Convert(raw.Next(), 2);
        coords = ir.CompositeConstruct(x, y, z);
        break;
    }
    case ImageType::Color2DArray: {
        const Value x = convert.Convert(raw.Next(), 0);
        const Value y = convert.Convert(raw.Next(), 1);
        // The layer bypasses Convert because it is an index and not a position to be scaled by the
        // image's size. It stays a float, as sampling expects.
        coords = FixCubeCoords(ir, tsharp, IR::F32{x}, IR::F32{y}, IR::F32{raw.Next()});
        break;
    }
    case ImageType::Color2DMsaaArray: {
        const Value x = convert.Convert(raw.Next(), 0);
        const Value y = convert.Convert(raw.Next(), 1);
        // A read needs an integer slice, so the layer changes type but is not scaled.
        coords = ir.CompositeConstruct(x, y, ir.ConvertFToU(32, IR::F32{raw.Next()}));
        break;
    }
    default:
        RefuseGuestData("Unexpected image type {} for a sample", view);
    }

    Value level{};
    // A level of zero is implied by the opcode and uses no register, while an explicit level does.
    // Both select the explicit-LOD forms below.
    const bool explicit_lod = flags.lod || flags.lod_zero;
    if (flags.lod) {
        REFUSE_UNLESS(!flags.lod_clamp, "Explicit LOD together with a LOD clamp");
        level = raw.Next();
    } else if (flags.lod_zero) {
        level = ir.Imm32(0.0f);
    }
    const Value clamp = flags.lod_clamp ? raw.Next() : Value{};

    // Every form inherits the raw instruction's flags unchanged.
    const auto emit = [&](Opcode op, std::initializer_list<Value> args) {
        return EmitBefore(inst, op, args, flags);
    };
    Value texel;
    // The order of the tests matters: a multisampled view overrides every flag, then gather, then
    // derivatives; compare only picks the depth-reference variant within a form. Bias, offsets and
    // clamp are passed as empty values when their flags are off.
    if (integer) {
        texel = emit(Opcode::ImageRead, {handle, coords, Value{}, ir.Imm32(0u)});
    } else if (flags.gather) {
        texel = flags.compare
                    ? emit(Opcode::ImageGatherDref, {handle, coords, offsets, reference})
                    : emit(Opcode::ImageGather, {handle, coords, offsets});
    } else if (flags.derivatives) {
        texel = flags.compare ? emit(Opcode::ImageGradientDref, {handle, coords, reference,
                                                                 derivatives.dx, derivatives.dy,
                                                                 offsets})
                              : emit(Opcode::ImageGradient, {handle, coords, derivatives.dx,
                                                             derivatives.dy, offsets, clamp});
    } else if (flags.compare) {
        texel = explicit_lod
                    ? emit(Opcode::ImageSampleDrefExplicitLod, {handle, coords, reference, level, offsets})
                    : emit(Opcode::ImageSampleDrefImplicitLod, {handle, coords, reference, bias, offsets});
    } else {
        texel = explicit_lod ? emit(Opcode::ImageSampleExplicitLod, {handle, coords, level, offsets})
                             : emit(Opcode::ImageSampleImplicitLod, {handle, coords, bias, offsets});
    }

    texel = IR::ApplyReadNumberConversionVec4(ir, texel, ConversionOf(tsharp));
    const bool srgb = tsharp.num_format() == AmdGpu::NumberFormat::Srgb;
    const AmdGpu::DataFormat format = tsharp.data_format();
    // BC4, BC5 and BC6 have no sRGB variants on the host, so an sRGB number format does not get
    // them decoded by the sampler.
    const bool block_compressed_srgb = format == AmdGpu::DataFormat::FormatBc4 ||
                                       format == AmdGpu::DataFormat::FormatBc5 ||
                                       format == AmdGpu::DataFormat::FormatBc6;
    // With any other sRGB format the texel is already linear, and a second decode would darken it:
    // 0.5 decodes to about 0.21, and once more to about 0.04.
    if (ssharp.force_degamma() && (!srgb || block_compressed_srgb)) {
        texel = IR::ApplyForceDegamma(ir, texel);
    }
    inst.ReplaceUsesWith(texel);
}

// Argument 0 must already be an immediate handle whose low 16 bits index info.images. Reads and
// raw samples are replaced by new instructions; the remaining opcodes are edited in place.
void PatchImageArgs(IR::Inst& inst, Info& info) {
    const Opcode op = inst.GetOpcode();
    if (op == Opcode::ImageQueryDimensions) {
        return;
    }
    const ImageResource& image = info.images[inst.Arg(0).U32() & 0xFFFF];
    const AmdGpu::Image tsharp = image.GetSharp(info);
    if (op == Opcode::ImageSampleRaw) {
        return PatchImageSampleArgs(inst, info, image, tsharp);
    }
    auto flags = inst.Flags<IR::TextureInstInfo>();
    const ImageType view = ViewType(tsharp, image.is_array != 0);
    const std::vector<Value> c = CompositeParts(inst.Arg(1));
    // The bound is checked at each access, so the composite needs only the components its view
    // type reads. The single-sampled cases also read the one after the coordinates, whether or not
    // it is used as a level: a 3D image needs four.
    const auto part = [&](size_t i) {
        REFUSE_UNLESS(i < c.size(), "Image coordinates have {} components", c.size());
        return c[i];
    };
    IR::IREmitter ir{inst};
    Value coords;
    Value extra;
    Value sample{};
    switch (view) {
    case ImageType::Color1D:
        coords = part(0);
        extra = part(1);
        break;
    case ImageType::Color2D:
    case ImageType::Color1DArray:
        coords = ir.CompositeConstruct(part(0), part(1));
        extra = part(2);
        break;
    case ImageType::Color3D:
    case ImageType::Color2DArray:
        coords = ir.CompositeConstruct(part(0), part(1), part(2));
        extra = part(3);
        break;
    case ImageType::Color2DMsaa:
    case ImageType::Color2DMsaaArray: {
        // x, y, the slice of an array, then the level of a MIP access, then the sample.
        const size_t layer_parts = view == ImageType::Color2DMsaaArray ? 3 : 2;
        coords = layer_parts == 3 ? ir.CompositeConstruct(part(0), part(1), part(2))
                                  : ir.CompositeConstruct(part(0), part(1));
        // This holds when no level is present. In a MIP access the same slot is the level, and the
        // sample is taken again from the next one.
        sample = part(layer_parts);
        if (flags.lod) {
            // A multisampled image has one level: level 0 is the image itself.
            if (part(layer_parts).IsInstRef() || part(layer_parts).U32() != 0) {
                // A level held in a register cannot be proven zero while the shader is compiled,
                // so it is refused just like a non-zero immediate.
                RefuseGuestData("Encountered a _mip instruction with MSAA image, and mipid is "
                                "non-zero");
            }
            LOG_WARNING("Render.Recompiler",
                        "Encountered a _mip instruction with MSAA image, and mipid is 0, "
                        "skipping LoD");
            // Clearing the flag in the local copy keeps the level operand empty below and also
            // reaches the emitted or updated instruction.
            flags.lod = 0;
            sample = part(layer_parts + 1);
        }
        extra = sample;
        break;
    }
    default:
        RefuseGuestData("Unknown image type {}", view);
    }
    // In Fixed mode the level operand is left empty even when the instruction carries one.
    const Value level = flags.lod && image.mip_mode != MipMode::Fixed ? extra : Value{};
    if (view != ImageType::Color2DMsaa && view != ImageType::Color2DMsaaArray) {
        sample = Value{};
    }

    if (op == Opcode::ImageRead) {
        // A read needs a new instruction because its swizzle and conversion must come after it;
        // the old instruction's users are then redirected to the end of that chain.
        Value texel = EmitBefore(inst, Opcode::ImageRead, {inst.Arg(0), coords, level, sample}, flags);
        // Only an image that is also written gets its swizzle applied here, matching the inverse
        // swizzle on the write path.
        if (image.is_written) {
            texel = ApplySwizzle(ir, texel, tsharp.DstSelect());
        }
        texel = IR::ApplyReadNumberConversionVec4(ir, texel, ConversionOf(tsharp));
        inst.ReplaceUsesWith(texel);
        return;
    }
    // Opcodes other than reads and writes get only their coordinates and flags replaced.
    inst.SetArg(1, coords);
    if (op == Opcode::ImageWrite) {
        inst.SetArg(2, level);
        inst.SetArg(3, sample);
        // A write is converted ahead of the instruction, so it can stay in place and merely take a
        // new argument 4. The components are put in stored order first, and the number conversion
        // then works on the channels as the format holds them.
        const Value swizzled = ApplyInverseSwizzle(ir, inst.Arg(4), tsharp.DstSelect());
        inst.SetArg(4, IR::ApplyWriteNumberConversionVec4(ir, swizzled, ConversionOf(tsharp)));
    }
    // The flags are stored back because the multisampled case may have cleared the level bit.
    inst.SetFlags(flags.Raw());
}

} // namespace Shader::Optimization
