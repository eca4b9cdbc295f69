#version 450
// The passes of the upscaler, one module each: FSR_PASS_EASU upsamples the input to the output
// size, FSR_PASS_RCAS sharpens it at the output size, FSR_PASS_EASU_RCAS does both at 1:1 in one
// pass (32-bit only). They compute in 16-bit floats, or with FSR_FULL_PRECISION in 32-bit floats,
// for devices that would emulate the narrow type: a CPU, where texel reads and image writes also
// cost more than the arithmetic, so there each invocation takes a block of pixels and reads the
// texels the block shares once; with 16-bit floats each of the 64 invocations of a group takes
// four pixels 8 apart, a 16 x 16 tile, and upsamples from gathers.
//
// With FSR_DISPLAY_OUTPUT the pass is the frame's last: it writes the frame's image itself, of any
// format a shader can write, converted for display as the post-processing draw would
// (display_curve.glsl), which then does not run.
#if !FSR_FULL_PRECISION
#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require
#endif
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_EXT_control_flow_attributes : require
#extension GL_GOOGLE_include_directive : require

layout(local_size_x = 64) in;

layout(set = 0, binding = 0) uniform texture2D input_image;
#if FSR_DISPLAY_OUTPUT
layout(set = 0, binding = 1) uniform writeonly image2D output_image;
#else
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D output_image;
#endif
layout(set = 0, binding = 2) uniform sampler input_sampler;

layout(push_constant) uniform const_buffer {
    uvec4 Const0;
    uvec4 Const1;
    uvec4 Const2;
    uvec4 Const3;
    uvec4 Sample; // x: square the result (the last pass of HDR output); z: the display gamma
};

#include "filter_math.glsl"

#if FSR_DISPLAY_OUTPUT
#include "display_curve.glsl"
// DISPLAY_SDR, DISPLAY_SDR_FROM_SRGB or DISPLAY_HDR.
layout(constant_id = 0) const uint DISPLAY_MODE = DISPLAY_SDR;
// The gamma is 1: the sRGB curve in its cheaper form.
layout(constant_id = 1) const bool SRGB_CURVE = false;
#endif

#if FSR_FULL_PRECISION
// The pixels an invocation filters, in x and in y; the 64 invocations of a group take 8 x 8 blocks.
#if FSR_PASS_EASU
#define BLOCK_W 4
#define BLOCK_H 4
#define EASU_BLOCK_W BLOCK_W
#define EASU_BLOCK_H BLOCK_H
// Set where no block's pixels move on to the next input texel at every pixel (EasuSpansShort).
layout(constant_id = 2) const bool EASU_SHORT_SPAN = false;
#elif FSR_PASS_RCAS
#define BLOCK_W 8
#define BLOCK_H 4
#define RCAS_BLOCK_W BLOCK_W
#define RCAS_BLOCK_H BLOCK_H
#else
#define BLOCK_W 8
#define BLOCK_H 8
#define EASU_RCAS_BLOCK BLOCK_W
#endif
#else
#define EASU_GATHER 1
#endif

fsr_vec3 fsrLoad(ivec2 texel) {
    const ivec2 last = textureSize(input_image, 0) - 1;
    return fsr_vec3(texelFetch(input_image, clamp(texel, ivec2(0), last), 0).rgb);
}

#if FSR_PASS_EASU && EASU_GATHER
fsr_vec4 easuGatherR(vec2 uv) {
    return fsr_vec4(textureGather(sampler2D(input_image, input_sampler), uv, 0));
}
fsr_vec4 easuGatherG(vec2 uv) {
    return fsr_vec4(textureGather(sampler2D(input_image, input_sampler), uv, 1));
}
fsr_vec4 easuGatherB(vec2 uv) {
    return fsr_vec4(textureGather(sampler2D(input_image, input_sampler), uv, 2));
}
#include "easu.glsl"
#elif FSR_PASS_EASU
#define easuLoad fsrLoad
#include "easu.glsl"
#elif FSR_PASS_RCAS
#define rcasLoad fsrLoad
#include "rcas.glsl"
#elif FSR_PASS_EASU_RCAS && FSR_FULL_PRECISION
#define easuLoad fsrLoad
#define rcasLoad fsrLoad
#include "easu_rcas.glsl"
#else
#error "FSR_PASS_EASU, FSR_PASS_RCAS or (32-bit) FSR_PASS_EASU_RCAS must be set"
#endif

#if FSR_FULL_PRECISION
#define RCAS_SHARPNESS uintBitsToFloat(Const0.x)
#else
#define RCAS_SHARPNESS unpackFloat2x16(Const0.y).x
#endif

// Squares the colour for the last pass of HDR output and stores it with alpha 1, converted for
// display when the pass writes the frame, unless the pixel lies beyond the image.
void storePixel(uvec2 pixel, fsr_vec3 colour) {
    const ivec2 size = imageSize(output_image);
    if (pixel.x >= uint(size.x) || pixel.y >= uint(size.y)) {
        return;
    }
    if (Sample.x == 1u) {
        colour *= colour;
    }
    vec3 stored = vec3(colour);
#if FSR_DISPLAY_OUTPUT
    stored = displayConvert(stored, DISPLAY_MODE, SRGB_CURVE, uintBitsToFloat(Sample.z));
#endif
    imageStore(output_image, ivec2(pixel), vec4(stored, 1.0));
}

#if FSR_FULL_PRECISION
void main() {
    // Invocation i takes the block at (i mod 8, i / 8) of the tile's 8 x 8 blocks.
    const uint i = gl_LocalInvocationID.x;
    const uvec2 pixel =
        gl_WorkGroupID.xy * uvec2(8 * BLOCK_W, 8 * BLOCK_H) + uvec2(BLOCK_W, BLOCK_H) * uvec2(i & 7u, i >> 3);
    fsr_vec3 colour[BLOCK_W * BLOCK_H];
#if FSR_PASS_EASU
    easuBlock(pixel, Const0, colour);
#elif FSR_PASS_RCAS
    rcasBlock(ivec2(pixel), RCAS_SHARPNESS, colour);
#else
    easuRcasBlock(ivec2(pixel), textureSize(input_image, 0) - 1, RCAS_SHARPNESS, colour);
#endif
    [[unroll]] for (uint y = 0; y < BLOCK_H; ++y) {
        [[unroll]] for (uint x = 0; x < BLOCK_W; ++x) {
            storePixel(pixel + uvec2(x, y), colour[y * BLOCK_W + x]);
        }
    }
}
#else
// Invocation i of 64 to its place in an 8 x 8 block: bits 1-3 give x; bit 0 and bits 4-5 give y,
// so neighbouring invocations take vertically adjacent pixels in pairs.
uvec2 remap8x8(uint i) {
    return uvec2(bitfieldExtract(i, 1, 3), bitfieldInsert(bitfieldExtract(i, 3, 3), i, 0, 1));
}

void filterPixel(uvec2 pixel) {
    const ivec2 size = imageSize(output_image);
    if (pixel.x >= uint(size.x) || pixel.y >= uint(size.y)) {
        return;
    }
#if FSR_PASS_EASU
    const fsr_vec3 colour = easuFilter(pixel, Const0, Const1, Const2, Const3);
#else
    const fsr_vec3 colour = rcasSharpen(ivec2(pixel), RCAS_SHARPNESS);
#endif
    storePixel(pixel, colour);
}

void main() {
    uvec2 pixel = remap8x8(gl_LocalInvocationID.x) + gl_WorkGroupID.xy * 16u;
    filterPixel(pixel);
    pixel.x += 8u;
    filterPixel(pixel);
    pixel.y += 8u;
    filterPixel(pixel);
    pixel.x -= 8u;
    filterPixel(pixel);
}
#endif
