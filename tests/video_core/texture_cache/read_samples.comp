#version 450
// Level 0 of a single-sampled image into a buffer, pixel-major.
#extension GL_EXT_samplerless_texture_functions : require

layout(local_size_x = 1) in;
layout(set = 0, binding = 0) uniform texture2D source;
layout(set = 0, binding = 1, std430) writeonly buffer Texels {
    vec4 texels[];
};
layout(push_constant) uniform Size {
    uint width;
    uint height;
    uint samples;
};

void main() {
    for (uint y = 0; y < height; ++y) {
        for (uint x = 0; x < width; ++x) {
            texels[y * width + x] = texelFetch(source, ivec2(x, y), 0);
        }
    }
}
