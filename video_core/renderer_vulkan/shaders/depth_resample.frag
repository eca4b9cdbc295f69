#version 450
// Copies depth, and with STENCIL_EXPORT or STENCIL_BITS also stencil, between a depth image and its
// scene proxy: every fragment takes the source texel under its centre, clamped to the last row and
// column. Without stencil export, STENCIL_BITS runs once per stencil bit: a pass with a non-zero
// `bit` keeps only the fragments whose source stencil has that bit, and the pipeline writes the
// bit as the stencil reference under a write mask of that bit.
#extension GL_EXT_samplerless_texture_functions : require
#if defined(STENCIL_EXPORT)
#extension GL_ARB_shader_stencil_export : require
#endif
#if defined(STENCIL_BITS)
#extension GL_EXT_demote_to_helper_invocation : require
#endif

layout(location = 0) in vec2 uv;

layout(set = 0, binding = 0) uniform texture2D src_depth;
#if defined(STENCIL_EXPORT) || defined(STENCIL_BITS)
layout(set = 0, binding = 1) uniform utexture2D src_stencil;
#endif
#if defined(STENCIL_BITS)
layout(push_constant) uniform StencilBit {
    uint bit;
};
#endif

void main() {
    const ivec2 size = textureSize(src_depth, 0);
    const ivec2 coord = min(ivec2(uv * vec2(size)), size - 1);
#if defined(STENCIL_BITS)
    if (bit != 0u && (texelFetch(src_stencil, coord, 0).r & bit) == 0u) {
        demote;
    }
#endif
    gl_FragDepth = texelFetch(src_depth, coord, 0).r;
#if defined(STENCIL_EXPORT)
    gl_FragStencilRefARB = int(texelFetch(src_stencil, coord, 0).r);
#endif
}
