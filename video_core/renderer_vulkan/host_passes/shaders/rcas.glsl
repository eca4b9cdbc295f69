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

// A block of RCAS_BLOCK_W x RCAS_BLOCK_H pixels from `pixel`, from the texels their crosses
// cover, each read once: where reads cost more than the arithmetic, as on a CPU. Row by row; the
// includer defines both sizes and enables GL_EXT_control_flow_attributes.
#ifdef RCAS_BLOCK_W
void rcasBlock(ivec2 pixel, fsr_float sharpness, out fsr_vec3 colour[RCAS_BLOCK_W * RCAS_BLOCK_H]) {
    // ring[x + 1][y + 1] is the texel (x, y) from `pixel`; the square's corners are not read.
    fsr_vec3 ring[RCAS_BLOCK_W + 2][RCAS_BLOCK_H + 2];
    [[unroll]] for (int y = -1; y <= RCAS_BLOCK_H; ++y) {
        [[unroll]] for (int x = -1; x <= RCAS_BLOCK_W; ++x) {
            const bool corner = (x == -1 || x == RCAS_BLOCK_W) && (y == -1 || y == RCAS_BLOCK_H);
            ring[x + 1][y + 1] = corner ? fsr_vec3(0.0) : rcasLoad(pixel + ivec2(x, y));
        }
    }
    [[unroll]] for (int y = 0; y < RCAS_BLOCK_H; ++y) {
        [[unroll]] for (int x = 0; x < RCAS_BLOCK_W; ++x) {
            colour[y * RCAS_BLOCK_W + x] =
                rcasFilter(ring[x + 1][y], ring[x][y + 1], ring[x + 1][y + 1], ring[x + 2][y + 1],
                           ring[x + 1][y + 2], sharpness);
        }
    }
}
#endif

#endif
