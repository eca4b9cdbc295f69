#version 450
// Test sharpening pass: the output is C with four times the block's K (from its packed half) added
// to alpha, and the exposure it read in the exposure's place.
layout(local_size_x = 16, local_size_y = 16) in;
layout(binding = 6) uniform texture2D exposure_in;
layout(binding = 18) uniform texture2D sharpen_in;
layout(binding = 32, rgba16f) uniform writeonly image2D output_image;
layout(binding = 43) uniform Rcas { uvec4 a[2]; } rcas;
layout(binding = 35) uniform sampler linear;

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(output_image);
    if (p.x >= size.x || p.y >= size.y) {
        return;
    }
    vec4 c = texelFetch(sampler2D(sharpen_in, linear), p, 0);
    float k = unpackHalf2x16(rcas.a[0].y).y;
    float exposure = texelFetch(sampler2D(exposure_in, linear), ivec2(0), 0).r;
    imageStore(output_image, p, vec4(c.x, exposure, c.z, c.w + 4.0 * k));
}
