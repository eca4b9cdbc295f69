// Robust contrast-adaptive sharpening of one pixel, in the precision filter_math.glsl chooses (32-bit
// floats with FSR_FULL_PRECISION set to 1 before including).
//
// The pixel is sharpened against its four direct neighbours with a negative lobe:
//     result = (lobe * (up + left + right + down) + centre) / (4 * lobe + 1),  lobe <= 0.
// The lobe is the strongest one that cannot push any channel out of [0, 1], taking the centre
// anywhere within its neighbours' range: with n the neighbours' minimum and x their maximum,
// staying above 0 needs lobe >= -n / (4x) and staying below 1 needs lobe >= (1 - x) / (4n - 4).
// The channel that allows the least decides. `sharpness` (1 full, 0.5 a stop less, ...) scales the
// result; noise is not treated.
//
// The includer defines, before including this file,
//     fsr_vec3 rcasLoad(ivec2 pixel)
// which returns the input colour at `pixel`, keeping coordinates outside the image inside it.
#ifndef RCAS_GLSL
#define RCAS_GLSL

#include "filter_math.glsl"

// Keeps the denominator 4 * lobe + 1 at 1/4 or more.
const fsr_float RCAS_LOBE_LIMIT = fsr_float(0.25 - 1.0 / 16.0);

fsr_vec3 rcasSharpen(ivec2 pixel, fsr_float sharpness) {
    const fsr_vec3 up = rcasLoad(pixel + ivec2(0, -1));
    const fsr_vec3 left = rcasLoad(pixel + ivec2(-1, 0));
    const fsr_vec3 centre = rcasLoad(pixel);
    const fsr_vec3 right = rcasLoad(pixel + ivec2(1, 0));
    const fsr_vec3 down = rcasLoad(pixel + ivec2(0, 1));

    const fsr_vec3 ring_min = min(min(up, down), min(left, right));
    const fsr_vec3 ring_max = max(max(up, down), max(left, right));
    // The rough reciprocals stay finite for a black or white ring, where the limit is then 0.
    const fsr_vec3 keep_above_zero = -ring_min * approxRcp(fsr_float(4.0) * ring_max);
    const fsr_vec3 keep_below_one =
        (fsr_float(1.0) - ring_max) * approxRcp(fsr_float(4.0) * ring_min - fsr_float(4.0));
    const fsr_vec3 channel_lobe = max(keep_above_zero, keep_below_one);
    const fsr_float lobe =
        max(-RCAS_LOBE_LIMIT, min(max3(channel_lobe), fsr_float(0.0))) * sharpness;

    const fsr_vec3 ring_sum = (up + down) + (left + right);
    return (lobe * ring_sum + centre) / (fsr_float(4.0) * lobe + fsr_float(1.0));
}

#endif
