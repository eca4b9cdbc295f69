// Robust contrast-adaptive sharpening of one pixel, in half precision or, with RCAS_FULL_PRECISION
// set to 1 before including, in 32-bit floats.
//
// The pixel is sharpened against its four direct neighbours with a negative lobe:
//     result = (lobe * (up + left + right + down) + centre) / (4 * lobe + 1),  lobe <= 0.
// The lobe is the strongest one that cannot push any channel out of [0, 1], taking the centre
// anywhere within its neighbours' range: with n the neighbours' minimum and x their maximum,
// staying above 0 needs lobe >= -n / (4x) and staying below 1 needs lobe >= (1 - x) / (4n - 4).
// The channel that allows the least decides. `sharpness` (1 full, 0.5 a stop less, ...) scales the
// result; noise is not treated.
//
// In half precision the includer enables GL_EXT_shader_explicit_arithmetic_types_float16 and
// _int16. It defines, before including this file,
//     f16vec3 rcasLoad(ivec2 pixel)      (vec3 in full precision)
// which returns the input colour at `pixel`, keeping coordinates outside the image inside it.
#ifndef RCAS_GLSL
#define RCAS_GLSL

#if RCAS_FULL_PRECISION
#define rcas_float float
#define rcas_vec3 vec3

// The rough reciprocal of half_math.glsl on 32-bit floats: the same bias, moved to the wider
// mantissa, so both precisions filter alike.
vec3 approxRcp(vec3 x) {
    return uintBitsToFloat(uvec3(0x7EF08000u) - floatBitsToUint(x));
}

float max3(vec3 v) {
    return max(v.x, max(v.y, v.z));
}
#else
#include "half_math.glsl"
#define rcas_float float16_t
#define rcas_vec3 f16vec3
#endif

// Keeps the denominator 4 * lobe + 1 at 1/4 or more.
const rcas_float RCAS_LOBE_LIMIT = rcas_float(0.25 - 1.0 / 16.0);

rcas_vec3 rcasSharpen(ivec2 pixel, rcas_float sharpness) {
    const rcas_vec3 up = rcasLoad(pixel + ivec2(0, -1));
    const rcas_vec3 left = rcasLoad(pixel + ivec2(-1, 0));
    const rcas_vec3 centre = rcasLoad(pixel);
    const rcas_vec3 right = rcasLoad(pixel + ivec2(1, 0));
    const rcas_vec3 down = rcasLoad(pixel + ivec2(0, 1));

    const rcas_vec3 ring_min = min(min(up, down), min(left, right));
    const rcas_vec3 ring_max = max(max(up, down), max(left, right));
    // The rough reciprocals stay finite for a black or white ring, where the limit is then 0.
    const rcas_vec3 keep_above_zero = -ring_min * approxRcp(rcas_float(4.0) * ring_max);
    const rcas_vec3 keep_below_one =
        (rcas_float(1.0) - ring_max) * approxRcp(rcas_float(4.0) * ring_min - rcas_float(4.0));
    const rcas_vec3 channel_lobe = max(keep_above_zero, keep_below_one);
    const rcas_float lobe =
        max(-RCAS_LOBE_LIMIT, min(max3(channel_lobe), rcas_float(0.0))) * sharpness;

    const rcas_vec3 ring_sum = (up + down) + (left + right);
    return (lobe * ring_sum + centre) / (rcas_float(4.0) * lobe + rcas_float(1.0));
}

#endif
