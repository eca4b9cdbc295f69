/*
 * Widens small floats by scaling or by rebuilding binary32 bits, narrows binary32 to binary16 with
 * integer arithmetic, and maps normalised integers through one constant factor per width. The
 * functions keep no state.
 */
#include "common/number_utils.h"

#include <algorithm>
#include <cmath>
#include <bit>

namespace NumberUtils {

namespace {

// 2^(e - 15) for a 5-bit exponent e, in single precision.
f32 ExponentScale(u32 e) {
    // For e = 16 this gives 2, for e = 14 it gives 1 / 2. Each branch keeps its shift count in
    // range.
    return e >= 15 ? static_cast<f32>(1u << (e - 15)) : 1.0f / static_cast<f32>(0x8000u >> e);
}

// Uf11ToF32(0x3E0) arrives with e = 15 and m = 32: (1 + 32 / 64) * 1 = 1.5.
f32 UnsignedFloat(u32 e, u32 m, u32 mantissa_bits) {
    const f32 mantissa_range = static_cast<f32>(1u << mantissa_bits);
    if (e == 31) {
        return std::bit_cast<f32>(0x7F800000u + m); // infinity for m = 0, else a NaN
    }
    if (e == 0) {
        // Denormal: m / 2^bits * 2^-14.
        return static_cast<f32>(m) / mantissa_range * (1.0f / 16384.0f);
    }
    return (1.0f + static_cast<f32>(m) / mantissa_range) * ExponentScale(e);
}

template <u32 Bits, typename T>
f32 Unorm(T value) {
    // Multiplying by a rounded reciprocal can differ from a true division in the last bit.
    constexpr f32 factor = 1.0f / static_cast<f32>((1u << Bits) - 1);
    return static_cast<f32>(value) * factor;
}

template <u32 Bits, typename T>
f32 Snorm(T value) {
    // For 8 bits the divisor is 127, so -128 gives about -1.008; for 2 bits it is 1, so -2 gives
    // -2.
    constexpr f32 factor = 1.0f / static_cast<f32>((1u << (Bits - 1)) - 1);
    return static_cast<f32>(value) * factor;
}

} // namespace

f32 Uf11ToF32(u16 value) {
    return UnsignedFloat((value >> 6) & 0x1F, value & 0x3F, 6);
}

f32 Uf10ToF32(u16 value) {
    return UnsignedFloat((value >> 5) & 0x1F, value & 0x1F, 5);
}

f32 Uf16ToF32(u16 value) {
    const u32 sign = static_cast<u32>(value & 0x8000) << 16;
    s32 exponent = (value >> 10) & 0x1F;
    u32 mantissa = value & 0x3FF;
    if (exponent == 31) {
        return std::bit_cast<f32>(sign | 0x7F800000u | (mantissa << 13));
    }
    if (exponent == 0) {
        if (mantissa == 0) {
            return std::bit_cast<f32>(sign);
        }
        // Normalise the subnormal: shift the leading one into the implicit position.
        exponent = 1;
        // For mantissa 1 the loop shifts ten times and leaves exponent -9; adding 112 below gives
        // 103, which is 2^-24.
        while ((mantissa & 0x400) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        mantissa &= 0x3FF;
    }
    // 112 is the difference of the exponent biases, 127 - 15.
    return std::bit_cast<f32>(sign | (static_cast<u32>(exponent + 112) << 23) | (mantissa << 13));
}

u16 F32ToF16(f32 value) {
    const u32 f = std::bit_cast<u32>(value);
    const u32 sign = (f >> 16) & 0x8000;
    const u32 abs = f & 0x7FFFFFFF;
    if (abs > 0x7F800000) {
        // 0x7E00 includes the quiet bit, so a NaN whose upper payload bits are zero does not turn
        // into infinity.
        return static_cast<u16>(sign | 0x7E00 | ((abs >> 13) & 0x3FF));
    }
    if (abs >= 0x47800000) {  // 65536.0 and above, infinity included
        return static_cast<u16>(sign | 0x7C00);
    }
    if (abs < 0x38800000) {  // below the smallest normal half: denormal or zero
        // The result counts steps of 2^-24, the denormal unit. Rounding up to 1024 gives 0x400,
        // correctly the smallest normal half.
        const float scaled = std::bit_cast<float>(abs) * 16777216.0f;  // * 2^24, exact
        return static_cast<u16>(sign | static_cast<u32>(std::nearbyint(scaled)));
    }
    // Adding the lowest kept bit sends ties to even: 0x3F801000 gives 0x3C00, 0x3F803000 gives
    // 0x3C02. A carry may run into the exponent, so 65520 becomes 0x7C00, infinity.
    const u32 rounded = abs + 0xFFF + ((abs >> 13) & 1);
    const u32 half = ((rounded >> 13) - (112u << 10));
    return static_cast<u16>(sign | std::min<u32>(half, 0x7C00));
}

f32 U2ToUnorm(u8 value) { return Unorm<2>(value); }
f32 U4ToUnorm(u8 value) { return Unorm<4>(value); }
f32 U5ToUnorm(u8 value) { return Unorm<5>(value); }
f32 U6ToUnorm(u8 value) { return Unorm<6>(value); }
f32 U8ToUnorm(u8 value) { return Unorm<8>(value); }
f32 U10ToUnorm(u16 value) { return Unorm<10>(value); }
f32 U16ToUnorm(u16 value) { return Unorm<16>(value); }

f32 S2ToSnorm(s8 value) { return Snorm<2>(value); }
f32 S4ToSnorm(s8 value) { return Snorm<4>(value); }
f32 S5ToSnorm(s8 value) { return Snorm<5>(value); }
f32 S6ToSnorm(s8 value) { return Snorm<6>(value); }
f32 S8ToSnorm(s8 value) { return Snorm<8>(value); }
f32 S10ToSnorm(s16 value) { return Snorm<10>(value); }
f32 S16ToSnorm(s16 value) { return Snorm<16>(value); }

} // namespace NumberUtils
