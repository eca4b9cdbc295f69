#version 460
// Writes seed + i to word i of the buffer at a device address.
#extension GL_EXT_buffer_reference : require

layout(local_size_x = 64) in;

layout(buffer_reference, std430, buffer_reference_align = 4) buffer Words {
    uint value[];
};

layout(push_constant) uniform Push {
    Words words;
    uint count;
    uint seed;
} push;

void main() {
    const uint i = gl_GlobalInvocationID.x;
    if (i < push.count) {
        push.words.value[i] = push.seed + i;
    }
}
