#version 460
// Stores the first push-constant word in word 0 of the buffer at binding 0.
layout(local_size_x = 1) in;

layout(set = 0, binding = 0) writeonly buffer Out { uint result[]; };
layout(push_constant) uniform Push { uint value; } push;

void main() {
    result[0] = push.value;
}
