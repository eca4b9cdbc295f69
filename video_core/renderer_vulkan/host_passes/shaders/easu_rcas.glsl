// Upsampling at 1:1 and sharpening in one pass, in 32-bit floats: a block of EASU_RCAS_BLOCK x
// EASU_RCAS_BLOCK pixels from the upsampled values of the block and of the ring around it, which
// its sharpening crosses reach, kept in registers rather than stored and read back. Where reads
// and writes cost more than the arithmetic, as on a CPU, computing the ring twice (once for each
// block it borders) is the cheaper side. The values are those of the two passes one after the
// other, but for the rounding of the image between them.
//
// The includer defines EASU_RCAS_BLOCK, enables GL_EXT_control_flow_attributes and, before
// including easu.glsl and rcas.glsl, the loads both of them name, which return the input texel
// with coordinates clamped to the image.
#ifndef EASU_RCAS_GLSL
#define EASU_RCAS_GLSL

#include "easu.glsl"
#include "rcas.glsl"

// The block from `pixel` in an image whose last pixel is `last`, row by row.
void easuRcasBlock(ivec2 pixel, ivec2 last, fsr_float sharpness,
                   out fsr_vec3 colour[EASU_RCAS_BLOCK * EASU_RCAS_BLOCK]) {
    // square[x + 2][y + 2] is the texel (x, y) from `pixel`: the footprints of the block and its
    // ring. Texels no footprint covers are not read (the compiler drops their loads).
    fsr_vec3 square[EASU_RCAS_BLOCK + 5][EASU_RCAS_BLOCK + 5];
    [[unroll]] for (int y = -2; y <= EASU_RCAS_BLOCK + 2; ++y) {
        [[unroll]] for (int x = -2; x <= EASU_RCAS_BLOCK + 2; ++x) {
            square[x + 2][y + 2] = easuLoad(pixel + ivec2(x, y));
        }
    }
    // upsampled[x + 1][y + 1] is the upsampled pixel (x, y) from `pixel`; the ring's corners are
    // not needed.
    fsr_vec3 upsampled[EASU_RCAS_BLOCK + 2][EASU_RCAS_BLOCK + 2];
    [[unroll]] for (int y = -1; y <= EASU_RCAS_BLOCK; ++y) {
        [[unroll]] for (int x = -1; x <= EASU_RCAS_BLOCK; ++x) {
            const bool corner = (x == -1 || x == EASU_RCAS_BLOCK) && (y == -1 || y == EASU_RCAS_BLOCK);
            EasuTexels t;
#define EASU_AT(dx, dy) square[x + 2 + (dx)][y + 2 + (dy)]
            EASU_TEXELS(t, EASU_AT);
#undef EASU_AT
            upsampled[x + 1][y + 1] = corner ? fsr_vec3(0.0) : easuKernelAtTexel(t);
        }
    }
    // The sharpening pass reads the upsampled image with coordinates clamped to it: beyond an edge
    // of the image a pixel's neighbour is the pixel itself.
    [[unroll]] for (int y = 0; y < EASU_RCAS_BLOCK; ++y) {
        [[unroll]] for (int x = 0; x < EASU_RCAS_BLOCK; ++x) {
            const ivec2 at = pixel + ivec2(x, y);
            const fsr_vec3 centre = upsampled[x + 1][y + 1];
            const fsr_vec3 up = at.y > 0 ? upsampled[x + 1][y] : centre;
            const fsr_vec3 left = at.x > 0 ? upsampled[x][y + 1] : centre;
            const fsr_vec3 right = at.x < last.x ? upsampled[x + 2][y + 1] : centre;
            const fsr_vec3 down = at.y < last.y ? upsampled[x + 1][y + 2] : centre;
            colour[y * EASU_RCAS_BLOCK + x] = rcasFilter(up, left, centre, right, down, sharpness);
        }
    }
}

#endif
