// Half-precision helpers of the spatial filters. The includer enables
// GL_EXT_shader_explicit_arithmetic_types_float16 and GL_EXT_shader_explicit_arithmetic_types_int16.
#ifndef HALF_MATH_GLSL
#define HALF_MATH_GLSL

// A rough reciprocal (within about six percent) from the bit pattern alone: subtracting the bits from
// twice the bits of 1.0, less a bias that centres the error, negates the exponent. It stays finite
// for zero, so a zero numerator over a zero denominator gives zero rather than NaN, and a negative
// argument gives a negative result.
float16_t approxRcp(float16_t x) {
    return uint16BitsToFloat16(uint16_t(0x7784us) - float16BitsToUint16(x));
}

f16vec3 approxRcp(f16vec3 x) {
    return uint16BitsToFloat16(u16vec3(0x7784us) - float16BitsToUint16(x));
}

float16_t max3(f16vec3 v) {
    return max(v.x, max(v.y, v.z));
}

#endif
