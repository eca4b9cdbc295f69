#version 450
// A pre pass that samples through a combined image-sampler, which the layout rules refuse.
layout(local_size_x = 1) in;
layout(binding = 3) uniform sampler2D color_in;
layout(binding = 32) buffer Scratch { uint data[]; } scratch;

void main() {
    scratch.data[0] = floatBitsToUint(texelFetch(color_in, ivec2(0), 0).r);
}
