#version 460
// Writes every sample of a multisampled storage image from a buffer: sample s of texel (x, y) is
// word (s * height + y) * width + x. One workgroup per texel and sample.
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) readonly buffer Texels {
    uint words[];
};
#if defined(FILL_FLOAT)
layout(set = 0, binding = 1, r32f) uniform writeonly image2DMS target;
#define TEXEL(word) vec4(uintBitsToFloat(word))
#elif defined(FILL_SINT)
layout(set = 0, binding = 1, r32i) uniform writeonly iimage2DMS target;
#define TEXEL(word) ivec4(int(word))
#else
layout(set = 0, binding = 1, r32ui) uniform writeonly uimage2DMS target;
#define TEXEL(word) uvec4(word)
#endif

void main() {
    const uvec3 id = gl_WorkGroupID;
    const uvec3 size = gl_NumWorkGroups;
    const uint word = words[(id.z * size.y + id.y) * size.x + id.x];
    imageStore(target, ivec2(id.xy), int(id.z), TEXEL(word));
}
