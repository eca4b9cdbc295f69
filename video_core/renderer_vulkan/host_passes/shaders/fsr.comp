#version 450
// The two passes of the upscaler, one module each: FSR_PASS_EASU upsamples the input to the
// output size, FSR_PASS_RCAS sharpens it at the output size. Every invocation filters four pixels,
// so the 64 invocations of a group cover a 16 x 16 tile. They compute in 16-bit floats, or with
// FSR_FULL_PRECISION in 32-bit floats, for devices that would emulate the narrow type: a CPU, where
// texel reads also cost more than the arithmetic, so there each invocation takes a 2 x 2 block of
// pixels and reads the texels the block shares once; with 16-bit floats it takes four pixels 8
// apart and upsamples from gathers.
#if !FSR_FULL_PRECISION
#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require
#endif
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_EXT_control_flow_attributes : require
#extension GL_GOOGLE_include_directive : require

layout(local_size_x = 64) in;

layout(set = 0, binding = 0) uniform texture2D input_image;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D output_image;
layout(set = 0, binding = 2) uniform sampler input_sampler;

layout(push_constant) uniform const_buffer {
    uvec4 Const0;
    uvec4 Const1;
    uvec4 Const2;
    uvec4 Const3;
    uvec4 Sample; // x: square the result (the last pass of HDR output)
};

#include "filter_math.glsl"

#if FSR_FULL_PRECISION
#define FSR_BLOCKS 1
// Upsampling at 1:1, as before sharpening: set by the pipeline.
layout(constant_id = 0) const bool SAME_SIZE = false;
#else
#define EASU_GATHER 1
#endif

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
fsr_vec3 easuLoad(ivec2 texel) {
    const ivec2 last = textureSize(input_image, 0) - 1;
    return fsr_vec3(texelFetch(input_image, clamp(texel, ivec2(0), last), 0).rgb);
}
#include "easu.glsl"
#elif FSR_PASS_RCAS
fsr_vec3 rcasLoad(ivec2 pixel) {
    const ivec2 last = textureSize(input_image, 0) - 1;
    return fsr_vec3(texelFetch(input_image, clamp(pixel, ivec2(0), last), 0).rgb);
}
#include "rcas.glsl"
#else
#error "FSR_PASS_EASU or FSR_PASS_RCAS must be set"
#endif

#if FSR_FULL_PRECISION
#define RCAS_SHARPNESS uintBitsToFloat(Const0.x)
#else
#define RCAS_SHARPNESS unpackFloat2x16(Const0.y).x
#endif

// Squares the colour for the last pass of HDR output and stores it with alpha 1, unless the pixel
// lies beyond the image.
void storePixel(uvec2 pixel, fsr_vec3 colour) {
    const ivec2 size = imageSize(output_image);
    if (pixel.x >= uint(size.x) || pixel.y >= uint(size.y)) {
        return;
    }
    if (Sample.x == 1u) {
        colour *= colour;
    }
    imageStore(output_image, ivec2(pixel), vec4(vec3(colour), 1.0));
}

#if FSR_BLOCKS
void main() {
    // Invocation i takes the 2 x 2 block at (i mod 8, i / 8) of the tile's 8 x 8 blocks.
    const uint i = gl_LocalInvocationID.x;
    const uvec2 pixel = gl_WorkGroupID.xy * 16u + 2u * uvec2(i & 7u, i >> 3);
    fsr_vec3 colour[4];
#if FSR_PASS_EASU
    easuBlock(pixel, Const0, SAME_SIZE, colour);
#else
    rcasBlock(ivec2(pixel), RCAS_SHARPNESS, colour);
#endif
    storePixel(pixel, colour[0]);
    storePixel(pixel + uvec2(1, 0), colour[1]);
    storePixel(pixel + uvec2(0, 1), colour[2]);
    storePixel(pixel + uvec2(1, 1), colour[3]);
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
