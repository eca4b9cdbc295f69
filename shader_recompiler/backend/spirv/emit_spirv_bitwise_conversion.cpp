// Bit casts and packing. The Uint and Sint packing forms carry their integer lanes as the bits of
// f32 vectors; the Unorm, Snorm and Half forms take and give real f32 values.
#include "shader_recompiler/backend/spirv/emit_spirv_helpers.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

namespace {

// Bit offset and bit count of each lane, the first lane lowest. The ranges start at bit 0 and fill
// all 32 bits without a gap, which InsertBitFields depends on.
constexpr std::array<R, 4> bytes_4x8{{{0, 8}, {8, 8}, {16, 8}, {24, 8}}};
constexpr std::array<R, 4> fields_2_10_10_10{{{0, 10}, {10, 10}, {20, 10}, {30, 2}}};

Id U32(EmitContext& ctx) {
    return ctx.u32_ids[1];
}

// The four u32 lanes of an f32 vector that carries integer bits.
std::array<Id, 4> Lanes(EmitContext& ctx, Id value) {
    // A bitcast, not a conversion: the lanes hold integers in the shape of floats, and converting
    // them would change the bits.
    const Id lanes = ctx.OpBitcast(ctx.u32_ids[4], value);
    std::array<Id, 4> out;
    for (u32 i = 0; i < 4; ++i) {
        out[i] = ctx.OpCompositeExtract(U32(ctx), lanes, {i});
    }
    return out;
}

// Lanes are cut to their field, not clamped: 300 (0x12C) in a byte becomes 0x2C. The cut also
// makes one routine serve signed and unsigned lanes, since -1 (0xFFFFFFFF) leaves 0xFF.
Id Pack4(EmitContext& ctx, Id value, const std::array<R, 4>& ranges) {
    const auto [x, y, z, w] = Lanes(ctx, value);
    return InsertBitFields(ctx, {x, y, z, w}, {ranges[0], ranges[1], ranges[2], ranges[3]});
}

// The fields as u32 lanes of a vector of 4.
Id UnpackFields4(EmitContext& ctx, Id value, bool is_signed, const std::array<R, 4>& ranges) {
    // Only unpacking depends on the sign: a byte of 0xFF becomes 0xFFFFFFFF when signed and
    // 0x000000FF otherwise.
    const std::array<Id, 4> fields = ExtractBitFields(ctx, is_signed, value, ranges);
    return ctx.OpCompositeConstruct(ctx.u32_ids[4], fields);
}

Id Unpack4(EmitContext& ctx, Id value, bool is_signed, const std::array<R, 4>& ranges) {
    return ctx.OpBitcast(ctx.f32_ids[4], UnpackFields4(ctx, value, is_signed, ranges));
}

Id Pack2x16(EmitContext& ctx, Id value) {
    const Id lanes = ctx.OpBitcast(ctx.u32_ids[2], value);
    const Id x = ctx.OpCompositeExtract(U32(ctx), lanes, {0u});
    const Id y = ctx.OpCompositeExtract(U32(ctx), lanes, {1u});
    // The lower lane goes in whole, and the insert overwrites its upper half: lanes 0x00011234 and
    // 0x5678 give 0x56781234.
    return ctx.OpBitFieldInsert(U32(ctx), x, y, ctx.ConstU32(16), ctx.ConstU32(16));
}

Id Unpack2x16(EmitContext& ctx, Id value, bool is_signed) {
    const auto extract = is_signed ? &Spirv::Module::OpBitFieldSExtract
                                   : &Spirv::Module::OpBitFieldUExtract;
    const Id sixteen = ctx.ConstU32(16);
    const Id low = (ctx.*extract)(U32(ctx), value, ctx.const_u32_zero, sixteen);
    const Id high = (ctx.*extract)(U32(ctx), value, sixteen, sixteen);
    return ctx.OpBitcast(ctx.f32_ids[2], ctx.OpCompositeConstruct(ctx.u32_ids[2], {low, high}));
}

// Real values scaled to the 10/10/10/2 lanes, rounded and packed as integer bits.
Id PackNorm2_10_10_10(EmitContext& ctx, Id value, bool is_signed) {
    const Id f32x4 = ctx.f32_ids[4];
    const f32 low = is_signed ? -1.0f : 0.0f;
    // Clamped before scaling, because the packing cuts off high bits. Unsigned 1.5 would scale to
    // 1534 (0x5FE), and its low ten bits would read as 510.
    const Id clamped = ctx.OpFClamp(f32x4, value, ctx.ConstF32Vector({low, low, low, low}),
                                    ctx.ConstF32Vector({1.0f, 1.0f, 1.0f, 1.0f}));
    // The largest value of each field: 1023 for ten bits and 3 for two bits unsigned, 511 and 1
    // signed.
    const Id scale = is_signed ? ctx.ConstF32Vector({511.0f, 511.0f, 511.0f, 1.0f})
                               : ctx.ConstF32Vector({1023.0f, 1023.0f, 1023.0f, 3.0f});
    // Halves go to the even neighbour: 0.5 times 1023 is 511.5 and becomes 512.
    const Id rounded = ctx.OpRoundEven(f32x4, ctx.OpFMul(f32x4, clamped, scale));
    const Id integers = is_signed ? ctx.OpConvertFToS(ctx.u32_ids[4], rounded)
                                  : ctx.OpConvertFToU(ctx.u32_ids[4], rounded);
    // The integer packer expects its lanes as f32 bits, hence the cast. It serves the signed case
    // too: -511 is 0xFFFFFE01, and its low ten bits, 0x201, are that number in ten bits.
    return EmitPackUint2_10_10_10(ctx, ctx.OpBitcast(f32x4, integers));
}

Id UnpackNorm2_10_10_10(EmitContext& ctx, Id value, bool is_signed) {
    const Id f32x4 = ctx.f32_ids[4];
    const Id bits = ctx.OpBitcast(f32x4, UnpackFields4(ctx, value, is_signed, fields_2_10_10_10));
    const Id lanes = ctx.OpBitcast(ctx.u32_ids[4], bits);
    // The extraction has already widened each field to 32 bits with or without its sign, so the
    // conversion has to follow the same `is_signed`.
    const Id real = is_signed ? ctx.OpConvertSToF(f32x4, lanes) : ctx.OpConvertUToF(f32x4, lanes);
    const Id scale = is_signed ? ctx.ConstF32Vector({511.0f, 511.0f, 511.0f, 1.0f})
                               : ctx.ConstF32Vector({1023.0f, 1023.0f, 1023.0f, 3.0f});
    // Divides by the factors PackNorm2_10_10_10 multiplies by: an unsigned field of 1023 gives
    // 1.0, and a two-bit field of 2 gives 2/3.
    return ctx.OpFDiv(f32x4, real, scale);
}

} // namespace

Id InsertBitFields(EmitContext& ctx, std::initializer_list<Id> fields,
                   std::initializer_list<R> ranges) {
    auto field = fields.begin();
    auto range = ranges.begin();
    // The first field is taken as it is and its range is not applied. So that range must start at
    // bit 0, and the later ones must cover every bit above it, or stray high bits of the first
    // field remain. Both lists need the same length and at least one entry.
    Id result = *field;
    for (++field, ++range; field != fields.end(); ++field, ++range) {
        result = ctx.OpBitFieldInsert(U32(ctx), result, *field, ctx.ConstU32(range->offset),
                                      ctx.ConstU32(range->count));
    }
    return result;
}

std::array<Id, 4> ExtractBitFields(EmitContext& ctx, bool is_signed, Id value,
                                   const std::array<R, 4>& ranges) {
    const auto extract = is_signed ? &Spirv::Module::OpBitFieldSExtract
                                   : &Spirv::Module::OpBitFieldUExtract;
    std::array<Id, 4> fields;
    for (u32 i = 0; i < 4; ++i) {
        // The fields come out as u32 even when signed; a negative one is held as its two's
        // complement bits.
        fields[i] = (ctx.*extract)(U32(ctx), value, ctx.ConstU32(ranges[i].offset),
                                   ctx.ConstU32(ranges[i].count));
    }
    return fields;
}

Id EmitBitCastU16F16(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.u16_id, value);
}
Id EmitBitCastU32F32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(U32(ctx), value);
}
Id EmitBitCastF16U16(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.f16_ids[1], value);
}
Id EmitBitCastF32U32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.f32_ids[1], value);
}
// The first lane becomes the low half: {1, 2} gives 0x0000000200000001. EmitUnpackUint2x32 undoes
// it in the same order.
Id EmitPackUint2x32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.u64_id, value);
}
Id EmitUnpackUint2x32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.u32_ids[2], value);
}
Id EmitPackDouble2x32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.f64_ids[1], value);
}
Id EmitUnpackDouble2x32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.u32_ids[2], value);
}

// The instruction does the clamping, scaling and rounding itself and puts the first lane in the
// low half, the order Pack2x16 uses for integers.
Id EmitPackUnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpPackUnorm2x16(U32(ctx), value);
}
Id EmitUnpackUnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpUnpackUnorm2x16(ctx.f32_ids[2], value);
}
Id EmitPackSnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpPackSnorm2x16(U32(ctx), value);
}
Id EmitUnpackSnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpUnpackSnorm2x16(ctx.f32_ids[2], value);
}
Id EmitPackUint2x16(EmitContext& ctx, Id value) {
    return Pack2x16(ctx, value);
}
Id EmitUnpackUint2x16(EmitContext& ctx, Id value) {
    return Unpack2x16(ctx, value, false);
}
// The same packing as the unsigned form, since the low 16 bits of a lane do not depend on how its
// sign is read. The unpacking forms do differ.
Id EmitPackSint2x16(EmitContext& ctx, Id value) {
    return Pack2x16(ctx, value);
}
Id EmitUnpackSint2x16(EmitContext& ctx, Id value) {
    return Unpack2x16(ctx, value, true);
}
Id EmitPackHalf2x16(EmitContext& ctx, Id value) {
    return ctx.OpPackHalf2x16(U32(ctx), value);
}
Id EmitUnpackHalf2x16(EmitContext& ctx, Id value) {
    return ctx.OpUnpackHalf2x16(ctx.f32_ids[2], value);
}

Id EmitPackUnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpPackUnorm4x8(U32(ctx), value);
}
Id EmitUnpackUnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpUnpackUnorm4x8(ctx.f32_ids[4], value);
}
Id EmitPackSnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpPackSnorm4x8(U32(ctx), value);
}
Id EmitUnpackSnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpUnpackSnorm4x8(ctx.f32_ids[4], value);
}
Id EmitPackUint4x8(EmitContext& ctx, Id value) {
    return Pack4(ctx, value, bytes_4x8);
}
Id EmitUnpackUint4x8(EmitContext& ctx, Id value) {
    return Unpack4(ctx, value, false, bytes_4x8);
}
Id EmitPackSint4x8(EmitContext& ctx, Id value) {
    return Pack4(ctx, value, bytes_4x8);
}
Id EmitUnpackSint4x8(EmitContext& ctx, Id value) {
    return Unpack4(ctx, value, true, bytes_4x8);
}

Id EmitPackUfloat10_11_11(EmitContext& ctx, Id value) {
    const Id f32 = ctx.f32_ids[1];
    const Id x = ctx.OpCompositeExtract(f32, value, {0u});
    const Id y = ctx.OpCompositeExtract(f32, value, {1u});
    const Id z = ctx.OpCompositeExtract(f32, value, {2u});
    // The format gives x and y eleven bits and z ten, so z needs a conversion function of its own.
    // The functions are part of the module and are called, not expanded here.
    const Id a = ctx.OpFunctionCall(U32(ctx), ctx.f32_to_uf11_func, {x});
    const Id b = ctx.OpFunctionCall(U32(ctx), ctx.f32_to_uf11_func, {y});
    const Id c = ctx.OpFunctionCall(U32(ctx), ctx.f32_to_uf10_func, {z});
    // y lands on bits 11 to 21 and z on 22 to 31. Together they overwrite everything above x,
    // whose own eleven bits stay at the bottom.
    const Id ab = ctx.OpBitFieldInsert(U32(ctx), a, b, ctx.ConstU32(11), ctx.ConstU32(11));
    return ctx.OpBitFieldInsert(U32(ctx), ab, c, ctx.ConstU32(22), ctx.ConstU32(10));
}
Id EmitUnpackUfloat10_11_11(EmitContext& ctx, Id value) {
    const Id f32 = ctx.f32_ids[1];
    // Extracted without sign, as these small floats have no sign bit. The offsets and counts below
    // must match those of the packing above.
    const auto field = [&](u32 offset, u32 count) {
        return ctx.OpBitFieldUExtract(U32(ctx), value, ctx.ConstU32(offset), ctx.ConstU32(count));
    };
    const Id x = ctx.OpFunctionCall(f32, ctx.uf11_to_f32_func, {field(0, 11)});
    const Id y = ctx.OpFunctionCall(f32, ctx.uf11_to_f32_func, {field(11, 11)});
    const Id z = ctx.OpFunctionCall(f32, ctx.uf10_to_f32_func, {field(22, 10)});
    return ctx.OpCompositeConstruct(ctx.f32_ids[3], {x, y, z});
}

Id EmitPackUnorm2_10_10_10(EmitContext& ctx, Id value) {
    return PackNorm2_10_10_10(ctx, value, false);
}
Id EmitUnpackUnorm2_10_10_10(EmitContext& ctx, Id value) {
    return UnpackNorm2_10_10_10(ctx, value, false);
}
Id EmitPackSnorm2_10_10_10(EmitContext& ctx, Id value) {
    return PackNorm2_10_10_10(ctx, value, true);
}
Id EmitUnpackSnorm2_10_10_10(EmitContext& ctx, Id value) {
    return UnpackNorm2_10_10_10(ctx, value, true);
}
Id EmitPackUint2_10_10_10(EmitContext& ctx, Id value) {
    return Pack4(ctx, value, fields_2_10_10_10);
}
Id EmitUnpackUint2_10_10_10(EmitContext& ctx, Id value) {
    return Unpack4(ctx, value, false, fields_2_10_10_10);
}
// Shares the unsigned form's packing: a signed w of -1 keeps its low two bits, 3, and the signed
// unpacking widens them back to -1.
Id EmitPackSint2_10_10_10(EmitContext& ctx, Id value) {
    return Pack4(ctx, value, fields_2_10_10_10);
}
Id EmitUnpackSint2_10_10_10(EmitContext& ctx, Id value) {
    return Unpack4(ctx, value, true, fields_2_10_10_10);
}

} // namespace Shader::Backend::SPIRV
