// The arithmetic of the spatial filters: 16-bit floats, or 32-bit floats when the includer sets
// FSR_FULL_PRECISION to 1 first, for devices that do not run 16-bit arithmetic natively. The same
// filter either way: `fsr_float` and its vectors name the type, and the helpers below exist in both.
// In half precision the includer enables GL_EXT_shader_explicit_arithmetic_types_float16 and
// GL_EXT_shader_explicit_arithmetic_types_int16.
#ifndef FILTER_MATH_GLSL
#define FILTER_MATH_GLSL

#if FSR_FULL_PRECISION
#define fsr_float float
#define fsr_vec2 vec2
#define fsr_vec3 vec3
#define fsr_vec4 vec4

// A rough reciprocal (within about six percent) from the bit pattern alone: subtracting the bits from
// twice the bits of 1.0, less a bias that centres the error, negates the exponent. It stays finite
// for zero, so a zero numerator over a zero denominator gives zero rather than NaN, and a negative
// argument gives a negative result. The bias is the half-precision one moved to the wider mantissa,
// so both precisions filter alike.
float approxRcp(float x) {
    return uintBitsToFloat(0x7EF08000u - floatBitsToUint(x));
}

vec3 approxRcp(vec3 x) {
    return uintBitsToFloat(uvec3(0x7EF08000u) - floatBitsToUint(x));
}
#else
#define fsr_float float16_t
#define fsr_vec2 f16vec2
#define fsr_vec3 f16vec3
#define fsr_vec4 f16vec4

// The rough reciprocal above on 16-bit floats.
float16_t approxRcp(float16_t x) {
    return uint16BitsToFloat16(uint16_t(0x7784us) - float16BitsToUint16(x));
}

f16vec3 approxRcp(f16vec3 x) {
    return uint16BitsToFloat16(u16vec3(0x7784us) - float16BitsToUint16(x));
}
#endif

fsr_float max3(fsr_vec3 v) {
    return max(v.x, max(v.y, v.z));
}

#endif
