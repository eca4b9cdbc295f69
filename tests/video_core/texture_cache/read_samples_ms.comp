#version 450
// Every sample of a multisampled image into a buffer, pixel-major.
#extension GL_EXT_samplerless_texture_functions : require

layout(local_size_x = 1) in;
layout(set = 0, binding = 0) uniform texture2DMS source;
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
            for (uint s = 0; s < samples; ++s) {
                texels[(y * width + x) * samples + s] = texelFetch(source, ivec2(x, y), int(s));
            }
        }
    }
}
