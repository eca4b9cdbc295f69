#version 450
// Test automatic exposure: the exposure becomes the block's mip count plus a half.
layout(local_size_x = 1) in;
layout(binding = 0) uniform texture2D color_in;
layout(binding = 21, r32ui) uniform writeonly uimage2D counter;
layout(binding = 22, r32f) uniform writeonly image2D luminance;
layout(binding = 23, r32f) uniform writeonly image2D exposure;
layout(binding = 43) uniform Spd { uvec4 a[2]; } spd;
layout(binding = 35) uniform sampler linear;

void main() {
    if (gl_WorkGroupID != uvec3(0)) {
        return;
    }
    imageStore(counter, ivec2(0), uvec4(spd.a[0].y));
    imageStore(luminance, ivec2(0), texelFetch(sampler2D(color_in, linear), ivec2(0), 0));
    float value = float(spd.a[0].x) + 0.5;
    imageStore(exposure, ivec2(0), vec4(value));
    imageStore(exposure, ivec2(1, 0), vec4(value));
}
