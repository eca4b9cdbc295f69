#version 450
// The baseline: a plain copy of the input into the output at the output size, one pixel per
// invocation, with the host passes' bindings.
#extension GL_EXT_samplerless_texture_functions : require

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D input_image;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D output_image;

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(output_image)))) {
        return;
    }
    imageStore(output_image, p, texelFetch(input_image, p, 0));
}
