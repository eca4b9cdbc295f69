#version 450
// Each destination sample takes the source's sample of the same index at the same pixel; a source
// with fewer samples gives its last one to the samples it lacks.
#extension GL_ARB_shader_texture_image_samples : require
#extension GL_EXT_samplerless_texture_functions : require

layout(set = 0, binding = 0) uniform texture2DMS source;
layout(location = 0) out vec4 color;

void main() {
    const int sample_index = min(gl_SampleID, textureSamples(source) - 1);
    color = texelFetch(source, ivec2(gl_FragCoord.xy), sample_index);
}
