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

// One pixel from its four neighbours.
fsr_vec3 rcasFilter(fsr_vec3 up, fsr_vec3 left, fsr_vec3 centre, fsr_vec3 right, fsr_vec3 down,
                    fsr_float sharpness) {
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

fsr_vec3 rcasSharpen(ivec2 pixel, fsr_float sharpness) {
    return rcasFilter(rcasLoad(pixel + ivec2(0, -1)), rcasLoad(pixel + ivec2(-1, 0)), rcasLoad(pixel),
                      rcasLoad(pixel + ivec2(1, 0)), rcasLoad(pixel + ivec2(0, 1)), sharpness);
}

// The 2 x 2 block of pixels from `pixel`, from the 12 texels their crosses cover, each read once:
// where reads cost more than the arithmetic, as on a CPU. Top left, top right, bottom left,
// bottom right.
void rcasBlock(ivec2 pixel, fsr_float sharpness, out fsr_vec3 colour[4]) {
    const fsr_vec3 a0 = rcasLoad(pixel + ivec2(0, -1)), a1 = rcasLoad(pixel + ivec2(1, -1));
    const fsr_vec3 b0 = rcasLoad(pixel + ivec2(-1, 0)), b1 = rcasLoad(pixel);
    const fsr_vec3 b2 = rcasLoad(pixel + ivec2(1, 0)), b3 = rcasLoad(pixel + ivec2(2, 0));
    const fsr_vec3 c0 = rcasLoad(pixel + ivec2(-1, 1)), c1 = rcasLoad(pixel + ivec2(0, 1));
    const fsr_vec3 c2 = rcasLoad(pixel + ivec2(1, 1)), c3 = rcasLoad(pixel + ivec2(2, 1));
    const fsr_vec3 d0 = rcasLoad(pixel + ivec2(0, 2)), d1 = rcasLoad(pixel + ivec2(1, 2));
    colour[0] = rcasFilter(a0, b0, b1, b2, c1, sharpness);
    colour[1] = rcasFilter(a1, b1, b2, b3, c2, sharpness);
    colour[2] = rcasFilter(b1, c0, c1, c2, d0, sharpness);
    colour[3] = rcasFilter(b2, c1, c2, c3, d1, sharpness);
}

#endif
