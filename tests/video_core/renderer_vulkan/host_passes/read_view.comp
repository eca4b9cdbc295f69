#version 450
// Level 0 of a view into a buffer, row by row, one texel per invocation.
#extension GL_EXT_samplerless_texture_functions : require

layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform texture2D source;
layout(set = 0, binding = 1, std430) writeonly buffer Texels {
    vec4 texels[];
};

void main() {
    const ivec2 size = textureSize(source, 0);
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x < size.x && p.y < size.y) {
        texels[p.y * size.x + p.x] = texelFetch(source, p, 0);
    }
}
