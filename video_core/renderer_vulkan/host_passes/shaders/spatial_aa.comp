#version 450
// An edge-directed anti-aliasing filter at the input size, one pixel per invocation. Where the
// luma of the pixel and its diagonal neighbours varies enough to be an edge, it blends along the
// edge's direction, found from the diagonal luma differences; flat pixels keep their texel. The
// filter works on sRGB-encoded values; a linear input is encoded for it and decoded after.
#extension GL_EXT_samplerless_texture_functions : require

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D input_image;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D output_image;
layout(set = 0, binding = 2) uniform sampler input_sampler;

layout(push_constant) uniform Constants {
    uvec4 unused[4];
    uvec4 sample_flags; // y: the input is sRGB-encoded already
};

vec3 encode(vec3 c) {
    c = max(c, vec3(0.0));
    return mix(1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, 12.92 * c, lessThanEqual(c, vec3(0.0031308)));
}

vec3 decode(vec3 c) {
    return mix(pow(max((c + 0.055) / 1.055, vec3(0.0)), vec3(2.4)), c / 12.92,
               lessThanEqual(c, vec3(0.04045)));
}

float luma(vec3 c) {
    return dot(c, vec3(0.299, 0.587, 0.114));
}

// The filter works on sRGB-encoded values.
vec3 toFilterSpace(vec3 c) {
    return sample_flags.y != 0u ? c : encode(c);
}

vec3 read(vec2 uv) {
    return toFilterSpace(textureLod(sampler2D(input_image, input_sampler), uv, 0.0).rgb);
}

vec3 readTexel(ivec2 texel) {
    return toFilterSpace(texelFetch(input_image, texel, 0).rgb);
}

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    const ivec2 size = imageSize(output_image);
    if (p.x >= size.x || p.y >= size.y) {
        return;
    }
    const vec2 texel = 1.0 / vec2(size);
    const vec2 uv = (vec2(p) + 0.5) * texel;
    const vec4 centre = texelFetch(input_image, p, 0);

    // The diagonal neighbours and the middle lie on texel centres, where the filtered read returns
    // the texel: they are read directly, edges clamped as the sampler clamps them.
    const ivec2 last = size - 1;
    const float nw = luma(readTexel(clamp(p + ivec2(-1, -1), ivec2(0), last)));
    const float ne = luma(readTexel(clamp(p + ivec2(1, -1), ivec2(0), last)));
    const float sw = luma(readTexel(clamp(p + ivec2(-1, 1), ivec2(0), last)));
    const float se = luma(readTexel(clamp(p + ivec2(1, 1), ivec2(0), last)));
    const float middle = luma(toFilterSpace(centre.rgb));
    const float lo = min(middle, min(min(nw, ne), min(sw, se)));
    const float hi = max(middle, max(max(nw, ne), max(sw, se)));
    if (hi - lo < max(0.03125, hi / 8.0)) {
        imageStore(output_image, p, centre);
        return;
    }

    vec2 dir = vec2(sw + se - nw - ne, nw + sw - ne - se);
    const float reduce = max((nw + ne + sw + se) / 32.0, 0.0078125);
    dir = clamp(dir / (min(abs(dir.x), abs(dir.y)) + reduce), -8.0, 8.0) * texel;

    const vec3 narrow = 0.5 * (read(uv - dir / 6.0) + read(uv + dir / 6.0));
    const vec3 wide = 0.5 * narrow + 0.25 * (read(uv - dir / 2.0) + read(uv + dir / 2.0));
    const float wide_luma = luma(wide);
    vec3 filtered = (wide_luma < lo || wide_luma > hi) ? narrow : wide;
    if (sample_flags.y == 0u) {
        filtered = decode(filtered);
    }
    imageStore(output_image, p, vec4(filtered, centre.a));
}
