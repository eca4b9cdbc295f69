#version 450
// Test pre pass: copies its constant blocks, group counts and first texels into the scratch buffer
// and writes the previous frame's ping-pong marker, the exposure and the colour into B.
layout(local_size_x = 16, local_size_y = 16) in;
layout(binding = 0) uniform texture2D history_in;
layout(binding = 1) uniform texture2D motion_in;
layout(binding = 2) uniform texture2D depth_in;
layout(binding = 3) uniform texture2D color_in;
layout(binding = 4) uniform texture2D ping_in;
layout(binding = 6) uniform texture2D exposure_in;
#ifdef USE_BINDING_5
layout(binding = 5) uniform texture2D unwritten_in;
#endif
layout(binding = 24, rgba16f) uniform writeonly image2D pre_out;
layout(binding = 32) buffer Scratch { uint data[]; } scratch;
layout(binding = 34) uniform Weights { uvec4 w[64]; } weights;
layout(binding = 43) uniform Main { uvec4 a[6]; uvec2 b; } main_block;
layout(binding = 35) uniform sampler linear;

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(pre_out);
    if (p == ivec2(0)) {
        for (int i = 0; i < 24; ++i) {
            scratch.data[i] = main_block.a[i / 4][i % 4];
        }
        scratch.data[24] = main_block.b.x;
        scratch.data[25] = main_block.b.y;
        scratch.data[26] = weights.w[0].x;
        scratch.data[27] = gl_NumWorkGroups.x;
        scratch.data[28] = gl_NumWorkGroups.y;
        scratch.data[29] = gl_NumWorkGroups.z;
        scratch.data[32] = floatBitsToUint(texelFetch(sampler2D(history_in, linear), p, 0).r);
        scratch.data[33] = floatBitsToUint(texelFetch(sampler2D(motion_in, linear), p, 0).g);
        scratch.data[34] = floatBitsToUint(texelFetch(sampler2D(depth_in, linear), p, 0).r);
        scratch.data[40] = 0u;
#ifdef USE_BINDING_5
        scratch.data[35] = floatBitsToUint(texelFetch(sampler2D(unwritten_in, linear), p, 0).r);
#endif
    }
    if (p.x >= size.x || p.y >= size.y) {
        return;
    }
    float marker = texelFetch(sampler2D(ping_in, linear), p, 0).r * 255.0;
    float exposure = texelFetch(sampler2D(exposure_in, linear), ivec2(0), 0).r;
    float color = texelFetch(sampler2D(color_in, linear), p / 2, 0).r;
    imageStore(pre_out, p, vec4(marker, exposure, color, 1.0));
}
