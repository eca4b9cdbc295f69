#version 450
// Sample i of the depth target takes channel i of the colour texel under it. A texel has four
// channels; samples past the fourth take the last one.
#extension GL_EXT_samplerless_texture_functions : require

layout(location = 0) in vec2 uv;
layout(set = 0, binding = 0) uniform texture2D color;

void main() {
    const ivec2 coord = ivec2(uv * vec2(textureSize(color, 0)));
    const vec4 texel = texelFetch(color, coord, 0);
    const int channel = min(gl_SampleID, 3);
#ifdef FALLBACK
    // Games that wrote only some channels leave the rest at zero: those samples repeat sample 0.
    float depth = texel[channel];
    if (gl_SampleID != 0 && depth == 0.0) {
        depth = texel[0];
    }
    gl_FragDepth = depth;
#else
    gl_FragDepth = texel[channel];
#endif
}
