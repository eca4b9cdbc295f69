/*
 * Emits the arithmetic that converts channel values between their stored form and shader floats.
 * The scalar functions pick a sequence by conversion kind while the shader is translated, so no
 * branch on the kind is emitted. The Vec4 forms run the scalar ones on each component. Integer
 * kinds use bit casts to carry integers inside F32 values, so such a value must not be used in
 * float arithmetic before its conversion.
 */
#include "shader_recompiler/ir/reinterpret.h"

#include <array>
#include <bit>

#include "common/assert.h"

namespace Shader::IR {

namespace {

// The curve's constants by their exact F32 bits.
constexpr f32 SRGB_OFFSET = std::bit_cast<f32>(0x3D6147AEu);    // 0.055
constexpr f32 SRGB_SCALE = std::bit_cast<f32>(0x3F72A76Fu);     // one step above 1 / 1.055
constexpr f32 SRGB_EXPONENT = std::bit_cast<f32>(0x4019999Au);  // 2.4
constexpr f32 SRGB_LINEAR = std::bit_cast<f32>(0x3D9E8391u);    // 1 / 12.92
constexpr f32 SRGB_THRESHOLD = std::bit_cast<f32>(0x3D25AEE6u); // 0.04045

// A power of two, so an F32 holds it exactly.
constexpr f32 TWO_TO_32 = 4294967296.0f;
// The largest float below 1.0: scaled by 2^32 it is the largest float an unsigned integer holds.
constexpr f32 BELOW_ONE = 0.99999994f;

// (2x + 1) / divisor: the signed integer channel mapped to [-1, 1] without a zero point.
F32 ReadSignedNormNz(IREmitter& ir, const F32& value, f32 divisor) {
    // With divisor 255, channel -128 gives -255 / 255 = -1 and 127 gives 255 / 255 = 1. Channel 0
    // gives 1 / 255, so no channel value maps to zero.
    const U32 bits = ir.BitCast<U32, F32>(value);
    const U32 doubled = U32{ir.IMul(bits, ir.Imm32(2u))};
    const U32 odd = U32{ir.IAdd(doubled, ir.Imm32(1u))};
    const F32 number = F32{ir.ConvertSToF(32, 32, odd)};
    return F32{ir.FPDiv(number, ir.Imm32(divisor))};
}

// (clamp(x, -1, 1) * factor - 1) / 2 as a signed integer channel.
F32 WriteSignedNormNz(IREmitter& ir, const F32& value, f32 factor) {
    // With factor 255, 1.0 goes 255, 254, 127 and -1.0 goes -255, -256, -128. The clamp keeps
    // larger inputs from leaving the channel's range.
    const F32 clamped = F32{ir.FPClamp(value, ir.Imm32(-1.0f), ir.Imm32(1.0f))};
    const F32 scaled = F32{ir.FPMul(clamped, ir.Imm32(factor))};
    const F32 even = F32{ir.FPSub(scaled, ir.Imm32(1.0f))};
    const F32 halved = F32{ir.FPDiv(even, ir.Imm32(2.0f))};
    return ir.BitCast<F32, U32>(ir.ConvertFToS(32, halved));
}

// Takes the vector apart, runs convert on each component and rebuilds it. The extracts are all
// emitted before the first conversion.
template <typename Convert>
Value ConvertVec4(IREmitter& ir, const Value& value, Convert&& convert) {
    std::array<Value, 4> components;
    for (std::size_t i = 0; i < components.size(); ++i) {
        components[i] = ir.CompositeExtract(value, i);
    }
    for (Value& component : components) {
        component = convert(F32{component});
    }
    return ir.CompositeConstruct(components[0], components[1], components[2], components[3]);
}

} // namespace

F32 ApplyGammaToLinear(IREmitter& ir, const F32& value) {
    const F32 shifted = F32{ir.FPAdd(value, ir.Imm32(SRGB_OFFSET))};
    const F32 scaled = F32{ir.FPMul(shifted, ir.Imm32(SRGB_SCALE))};
    const F32 curved = ir.FPPow(scaled, ir.Imm32(SRGB_EXPONENT));
    const F32 linear = F32{ir.FPMul(value, ir.Imm32(SRGB_LINEAR))};
    // Ordered and strict: the threshold itself and NaN take the linear branch.
    const U1 above = ir.FPGreaterThan(value, ir.Imm32(SRGB_THRESHOLD), true);
    return F32{ir.Select(above, curved, linear)};
}

Value ApplyForceDegamma(IREmitter& ir, const Value& value) {
    const F32 x = F32{ir.CompositeExtract(value, 0)};
    const F32 y = F32{ir.CompositeExtract(value, 1)};
    const F32 z = F32{ir.CompositeExtract(value, 2)};
    const F32 alpha = F32{ir.CompositeExtract(value, 3)};
    const F32 linear_x = ApplyGammaToLinear(ir, x);
    const F32 linear_y = ApplyGammaToLinear(ir, y);
    const F32 linear_z = ApplyGammaToLinear(ir, z);
    return ir.CompositeConstruct(linear_x, linear_y, linear_z, alpha);
}

// The read direction, from stored channel to shader float.
F32 ApplyReadNumberConversion(IREmitter& ir, const F32& value,
                              const AmdGpu::NumberConversion& conversion) {
    switch (conversion) {
    case AmdGpu::NumberConversion::NoConversion:
        return value;
    case AmdGpu::NumberConversion::UintBitsToFloat:
        // The bit cast recovers the integer, then the conversion takes its numeric value: bits
        // 0x00000007 become 7.0.
        return F32{ir.ConvertUToF(32, 32, ir.BitCast<U32, F32>(value))};
    case AmdGpu::NumberConversion::SintBitsToFloat:
        return F32{ir.ConvertSToF(32, 32, ir.BitCast<U32, F32>(value))};
    // Stretches [0, 1] to [-1, 1]: 0.25 becomes -0.5.
    case AmdGpu::NumberConversion::UnormToSignedRange: {
        const F32 doubled = F32{ir.FPMul(value, ir.Imm32(2.0f))};
        return F32{ir.FPSub(doubled, ir.Imm32(1.0f))};
    }
    case AmdGpu::NumberConversion::Sint8ToNormNz:
        // The divisor is twice the largest channel value plus one: 2 * 127 + 1 = 255, and 2 *
        // 32767 + 1 = 65535 for 16 bits.
        return ReadSignedNormNz(ir, value, 255.0f);
    case AmdGpu::NumberConversion::Sint16ToNormNz:
        return ReadSignedNormNz(ir, value, 65535.0f);
    case AmdGpu::NumberConversion::Uint32ToNormalized: {
        const F32 number = F32{ir.ConvertUToF(32, 32, ir.BitCast<U32, F32>(value))};
        // Bits 0x80000000 are 2^31 and yield 0.5.
        return F32{ir.FPDiv(number, ir.Imm32(TWO_TO_32))};
    }
    case AmdGpu::NumberConversion::GammaToLinear:
        return ApplyGammaToLinear(ir, value);
    }
    UNREACHABLE();
}

// The write direction undoes the read one, kind by kind, except for the gamma curve.
F32 ApplyWriteNumberConversion(IREmitter& ir, const F32& value,
                               const AmdGpu::NumberConversion& conversion) {
    switch (conversion) {
    case AmdGpu::NumberConversion::NoConversion:
        return value;
    case AmdGpu::NumberConversion::UintBitsToFloat:
        // The reverse of the read: 7.0 becomes the integer 7, whose bits travel on as an F32.
        return ir.BitCast<F32, U32>(ir.ConvertFToU(32, value));
    case AmdGpu::NumberConversion::SintBitsToFloat:
        return ir.BitCast<F32, U32>(ir.ConvertFToS(32, value));
    case AmdGpu::NumberConversion::UnormToSignedRange: {
        // Maps -0.5 back to 0.25. Nothing is clamped, so an input outside [-1, 1] gives a result
        // outside [0, 1].
        const F32 shifted = F32{ir.FPAdd(value, ir.Imm32(1.0f))};
        return F32{ir.FPDiv(shifted, ir.Imm32(2.0f))};
    }
    case AmdGpu::NumberConversion::Sint8ToNormNz:
        return WriteSignedNormNz(ir, value, 255.0f);
    case AmdGpu::NumberConversion::Sint16ToNormNz:
        return WriteSignedNormNz(ir, value, 65535.0f);
    case AmdGpu::NumberConversion::Uint32ToNormalized: {
        // Converting 2^32 to an unsigned integer is undefined: only values below 1.0 are scaled
        // and converted, 1.0 and above saturate to the largest value.
        const F32 clamped = F32{ir.FPClamp(value, ir.Imm32(0.0f), ir.Imm32(BELOW_ONE))};
        // 0.5 becomes 2^31; the upper clamp bound becomes 2^32 - 256, which still fits in 32 bits.
        const F32 scaled = F32{ir.FPMul(clamped, ir.Imm32(TWO_TO_32))};
        const U32 converted = U32{ir.ConvertFToU(32, scaled)};
        // Tests the unclamped value, because the clamped one never reaches 1.0.
        const U1 saturates = ir.FPGreaterThanEqual(value, ir.Imm32(1.0f));
        return ir.BitCast<F32, U32>(U32{ir.Select(saturates, ir.Imm32(0xFFFFFFFFu), converted)});
    }
    default:
        // No write form of the gamma curve.
        UNREACHABLE();
    }
}

Value ApplyReadNumberConversionVec4(IREmitter& ir, const Value& value,
                                    const AmdGpu::NumberConversion& conversion) {
    if (conversion == AmdGpu::NumberConversion::NoConversion) {
        return value;
    }
    return ConvertVec4(ir, value, [&](const F32& component) {
        return ApplyReadNumberConversion(ir, component, conversion);
    });
}

// GammaToLinear must not be passed here, as the scalar form has no case for it.
Value ApplyWriteNumberConversionVec4(IREmitter& ir, const Value& value,
                                     const AmdGpu::NumberConversion& conversion) {
    if (conversion == AmdGpu::NumberConversion::NoConversion) {
        return value;
    }
    return ConvertVec4(ir, value, [&](const F32& component) {
        return ApplyWriteNumberConversion(ir, component, conversion);
    });
}

} // namespace Shader::IR
