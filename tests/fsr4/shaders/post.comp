#version 450
// Test post pass: writes B into the output (or C), this frame's marker (jitter x times 8) into the
// other ping-pong image, and its group counts and main block into the scratch buffer.
layout(local_size_x = 16, local_size_y = 16) in;
layout(binding = 3) uniform texture2D color_in;
layout(binding = 6) uniform texture2D exposure_in;
layout(binding = 9) uniform texture2D pre_in;
layout(binding = 22, rgba16f) uniform writeonly image2D history_out;
layout(binding = 23, rgba16f) uniform writeonly image2D result_out;
layout(binding = 27, rgba8) uniform writeonly image2D pong_out;
layout(binding = 32) buffer Scratch { uint data[]; } scratch;
layout(binding = 43) uniform Main { uvec4 a[6]; uvec2 b; } main_block;
layout(binding = 35) uniform sampler linear;

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(result_out);
    if (p == ivec2(0)) {
        scratch.data[100] = gl_NumWorkGroups.x;
        scratch.data[101] = gl_NumWorkGroups.y;
        scratch.data[102] = gl_NumWorkGroups.z;
        for (int i = 0; i < 24; ++i) {
            scratch.data[104 + i] = main_block.a[i / 4][i % 4];
        }
        scratch.data[128] = floatBitsToUint(texelFetch(sampler2D(color_in, linear), p, 0).r);
        scratch.data[129] = floatBitsToUint(texelFetch(sampler2D(exposure_in, linear), p, 0).r);
    }
    if (p.x >= size.x || p.y >= size.y) {
        return;
    }
    vec4 pre = texelFetch(sampler2D(pre_in, linear), p, 0);
    float jitter_x = uintBitsToFloat(main_block.a[1].z);
    imageStore(result_out, p, vec4(pre.xyz, float(p.x + 16 * p.y)));
    imageStore(history_out, p, pre);
    imageStore(pong_out, p, vec4(round(jitter_x * 8.0) / 255.0));
}
