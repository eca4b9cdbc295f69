#version 450
// A test picture with something for every filter: flat areas, hard diagonal and straight edges,
// ramps and fine noise. Written in the format of the image it is given.
layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 1) uniform writeonly image2D output_image;

float noise(uvec2 p) {
    uint h = p.x * 0x8DA6B343u ^ p.y * 0xD8163841u;
    h = (h ^ (h >> 15)) * 0x2C1B3C6Du;
    return float(h >> 8) / 16777216.0;
}

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    const ivec2 size = imageSize(output_image);
    if (any(greaterThanEqual(p, size))) {
        return;
    }
    const bool band = ((p.x + 2 * p.y) / 97) % 2 == 0;
    const bool box = (p.x / 64 + p.y / 64) % 3 == 0;
    vec3 c = band ? vec3(0.8, 0.6, 0.2) : vec3(0.1, 0.2, 0.4);
    if (box) {
        c = vec3(float(p.x) / float(size.x), float(p.y) / float(size.y), 0.5);
    }
    if (p.y > size.y * 3 / 4) {
        c = mix(c, vec3(noise(uvec2(p))), 0.5);
    }
    imageStore(output_image, p, vec4(c, 1.0));
}
