#version 460
// The binding example of set 0: three storage buffers at 0 to 2, an image at 3, an image per mip
// level at 4 to 8 and a sampler at 9. Writes what it reads into the third buffer.
layout(local_size_x = 1) in;

layout(set = 0, binding = 0) readonly buffer In0 { uint in0[]; };
layout(set = 0, binding = 1) readonly buffer In1 { uint in1[]; };
layout(set = 0, binding = 2) writeonly buffer Out { uint result[]; };
layout(set = 0, binding = 3) uniform utexture2D image3;
layout(set = 0, binding = 4) uniform utexture2D levels[5];
layout(set = 0, binding = 9) uniform sampler point_sampler;

layout(push_constant) uniform Push { uint add; } push;

void main() {
    result[0] = in0[0] + in1[0] + push.add;
    result[1] = texelFetch(usampler2D(image3, point_sampler), ivec2(0), 0).x;
    for (int i = 0; i < 5; ++i) {
        result[2 + i] = texelFetch(usampler2D(levels[i], point_sampler), ivec2(0), 0).x;
    }
}
