// Conversions of the GPU's packed number formats to 32-bit floats.
#pragma once

#include "common/types.h"

namespace NumberUtils {

// Unsigned floats: 5-bit exponent with a 6-bit (11-bit format) or 5-bit (10-bit format) mantissa in
// the low bits.
f32 Uf11ToF32(u16 value);
f32 Uf10ToF32(u16 value);
// IEEE 754 binary16, exactly.
f32 Uf16ToF32(u16 value);
// To binary16, rounded to nearest even; NaNs stay NaNs, overflow becomes infinity.
u16 F32ToF16(f32 value);

// value / (2^n - 1); inputs are not masked to n bits and results are not clamped.
f32 U2ToUnorm(u8 value);
f32 U4ToUnorm(u8 value);
f32 U5ToUnorm(u8 value);
f32 U6ToUnorm(u8 value);
f32 U8ToUnorm(u8 value);
f32 U10ToUnorm(u16 value);
f32 U16ToUnorm(u16 value);

// value / (2^(n-1) - 1); the most negative input gives slightly below -1.
f32 S2ToSnorm(s8 value);
f32 S4ToSnorm(s8 value);
f32 S5ToSnorm(s8 value);
f32 S6ToSnorm(s8 value);
f32 S8ToSnorm(s8 value);
f32 S10ToSnorm(s16 value);
f32 S16ToSnorm(s16 value);

} // namespace NumberUtils
