#version 450
// The upscaler's own temporal anti-aliasing at the render size: the jittered current colour is
// blended with last frame's result, reprojected by the motion vectors. History taps count only
// where the depth stored with them matches the depth this pixel expects last frame, and the
// history is kept inside the current neighbourhood's colours. The next history holds each pixel's
// result with its depth, dilated to the nearest neighbour and extrapolated to the jittered
// position.
//
// `pad` carries the mode: bits 0-7 the diagnostic picture (0 none), bits 8-12 the variants
//   1 blend in tonemapped space        2 clip in a YCoCg box instead of clamping in RGB
//   4 narrow that box by the variance  8 current colour from the Gaussian 3x3 neighbourhood
//  16 accept no nearer history surface for still pixels

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D color_tex;
layout(set = 0, binding = 1) uniform sampler2D depth_tex;
layout(set = 0, binding = 2) uniform sampler2D motion_tex;
layout(set = 0, binding = 3) uniform sampler2D history_tex;
layout(set = 0, binding = 4, rgba16f) uniform writeonly image2D result_img;
layout(set = 0, binding = 5, rgba32f) uniform writeonly image2D next_history;
layout(set = 0, binding = 6, rgba16f) uniform writeonly image2D diagnostic_img;

layout(push_constant) uniform Params {
    vec2 jitter;
    uint reset_history;
    uint pad;
    vec4 proj;       // x scale, y scale, A, B: depth = A + B / view z
    vec4 prev_proj;
    vec4 previous_z; // current view space to last frame's view z
};

const uint VARIANT_TONEMAPPED_BLEND = 1u;
const uint VARIANT_YCOCG_CLIP = 2u;
const uint VARIANT_VARIANCE_CLIP = 4u;
const uint VARIANT_GAUSSIAN_CURRENT = 8u;
const uint VARIANT_NO_NEARER_HISTORY = 16u;

ivec2 size;

ivec2 Clamped(ivec2 q) {
    return clamp(q, ivec2(0), size - 1);
}

vec3 Colour(ivec2 q) {
    return texelFetch(color_tex, Clamped(q), 0).rgb;
}

float Depth(ivec2 q) {
    return texelFetch(depth_tex, Clamped(q), 0).r;
}

bool Finite(vec4 v) {
    return !any(isnan(v)) && !any(isinf(v));
}

float Luma(vec3 c) {
    return dot(c, vec3(0.2126, 0.7152, 0.0722));
}

vec3 Tonemap(vec3 c) {
    const vec3 positive = max(c, vec3(0.0));
    return positive / (1.0 + Luma(positive));
}

vec3 Untonemap(vec3 c) {
    return c / max(1.0 - Luma(c), 0.0001);
}

vec3 ToYCoCg(vec3 c) {
    return vec3(dot(c, vec3(0.25, 0.5, 0.25)), dot(c, vec3(0.5, 0.0, -0.5)),
                dot(c, vec3(-0.25, 0.5, -0.25)));
}

vec3 FromYCoCg(vec3 c) {
    return vec3(c.x + c.y - c.z, c.x + c.z, c.x - c.y - c.z);
}

vec3 Bilinear(vec2 pos) {
    const ivec2 base = ivec2(floor(pos));
    const vec2 f = pos - floor(pos);
    const vec3 top = mix(Colour(base), Colour(base + ivec2(1, 0)), f.x);
    const vec3 bottom = mix(Colour(base + ivec2(0, 1)), Colour(base + ivec2(1, 1)), f.x);
    return mix(top, bottom, f.y);
}

// The depth the surface at this pixel had last frame, from its current depth: 1 for the sky and
// -1 when it was behind last frame's camera.
float ExpectedDepth(float depth, vec2 current_pos) {
    if (depth >= 1.0) {
        return 1.0;
    }
    const vec2 uv = (current_pos + 0.5 - jitter) / vec2(size);
    const vec2 ndc = vec2(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y);
    const float z = proj.w / min(depth - proj.z, -1e-8);
    const float prev_z = dot(previous_z, vec4(ndc.x * z / proj.x, ndc.y * z / proj.y, z, 1.0));
    return prev_z <= 0.0 ? -1.0 : prev_proj.z + prev_proj.w / prev_z;
}

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    size = imageSize(result_img);
    if (any(greaterThanEqual(p, size))) {
        return;
    }
    const uint diag = pad & 255u;
    const uint variant = pad >> 8;
    const vec2 current_pos = vec2(p) + jitter;
    const ivec2 color_source = ivec2(floor(current_pos + 0.5));

    // The neighbourhood of the current colour.
    vec3 rgb_min = vec3(1e30);
    vec3 rgb_max = vec3(-1e30);
    vec3 ycocg_min = vec3(1e30);
    vec3 ycocg_max = vec3(-1e30);
    vec3 ycocg_sum = vec3(0.0);
    vec3 ycocg_squares = vec3(0.0);
    vec3 filtered = vec3(0.0);
    float weight_sum = 0.0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const ivec2 q = color_source + ivec2(dx, dy);
            vec3 c = Colour(q);
            if (!Finite(vec4(c, 0.0))) {
                c = vec3(0.0);
            }
            rgb_min = min(rgb_min, c);
            rgb_max = max(rgb_max, c);
            const vec2 offset = vec2(q) - current_pos;
            const float w = exp(-2.29 * dot(offset, offset));
            filtered += Tonemap(c) * w;
            weight_sum += w;
            const vec3 t = ToYCoCg(Tonemap(c));
            ycocg_sum += t;
            ycocg_squares += t * t;
            ycocg_min = min(ycocg_min, t);
            ycocg_max = max(ycocg_max, t);
        }
    }
    const vec3 current = (variant & VARIANT_GAUSSIAN_CURRENT) != 0u
                             ? Untonemap(filtered / weight_sum)
                             : Bilinear(current_pos);
    rgb_min = min(rgb_min, current);
    rgb_max = max(rgb_max, current);
    ycocg_min = min(ycocg_min, ToYCoCg(Tonemap(current)));
    ycocg_max = max(ycocg_max, ToYCoCg(Tonemap(current)));

    // The nearest depth around the pixel, extrapolated along the flatter side of each axis.
    float depth = Depth(color_source);
    ivec2 source = color_source;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const ivec2 q = color_source + ivec2(dx, dy);
            const float d = Depth(q);
            if (d < depth) {
                depth = d;
                source = q;
            }
        }
    }
    if (depth < 1.0) {
        const float limit = max(2e-7, 0.1 * abs(proj.z - depth));
        vec2 slopes;
        for (int axis = 0; axis < 2; ++axis) {
            const ivec2 step = axis == 0 ? ivec2(1, 0) : ivec2(0, 1);
            const float left = depth - Depth(source - step);
            const float right = Depth(source + step) - depth;
            const float slope = abs(left) <= abs(right) ? left : right;
            slopes[axis] = abs(slope) > limit ? 0.0 : slope;
        }
        depth = clamp(depth + dot(current_pos - vec2(source), slopes), 0.0, 0.99999988);
    }

    vec3 result = current;
    vec3 clipped = current;
    float history_weight = 0.0;
    vec2 previous_pos = vec2(p);
    if (reset_history == 0u) {
        const vec2 motion = texelFetch(motion_tex, Clamped(source), 0).xy;
        previous_pos = vec2(p) + motion;
        if (Finite(vec4(motion, 0.0, 0.0)) && all(greaterThanEqual(previous_pos, vec2(0.0))) &&
            all(lessThanEqual(previous_pos, vec2(size - 1)))) {
            const float expected = ExpectedDepth(depth, current_pos);
            const float threshold = max(2e-7, 0.02 * abs(prev_proj.z - expected));
            const bool still = length(motion) < 1.0;
            const ivec2 base = p + ivec2(floor(motion));
            const vec2 f = motion - floor(motion);
            vec3 sum = vec3(0.0);
            float coverage = 0.0;
            for (int tap = 0; tap < 4; ++tap) {
                const ivec2 offset = ivec2(tap & 1, tap >> 1);
                const float w = (offset.x == 1 ? f.x : 1.0 - f.x) * (offset.y == 1 ? f.y : 1.0 - f.y);
                const vec4 h = texelFetch(history_tex, Clamped(base + offset), 0);
                // The history's alpha is the depth stored with it.
                bool same = (depth >= 1.0 && h.a >= 1.0) ||
                            (h.a < 1.0 && abs(h.a - expected) <= threshold);
                if (!same && (variant & VARIANT_NO_NEARER_HISTORY) == 0u && still &&
                    h.a < expected && expected < 1.0) {
                    same = true;
                }
                if (same && Finite(h)) {
                    sum += h.rgb * w;
                    coverage += w;
                }
            }
            if (expected >= 0.0 && coverage > 0.01) {
                vec3 history = sum / coverage;
                const float moving = clamp(length(motion) / 8.0, 0.0, 1.0);
                if ((variant & VARIANT_YCOCG_CLIP) != 0u) {
                    vec3 box_min = ycocg_min;
                    vec3 box_max = ycocg_max;
                    if ((variant & VARIANT_VARIANCE_CLIP) != 0u) {
                        const vec3 mean = ycocg_sum / 9.0;
                        const vec3 sigma = sqrt(max(ycocg_squares / 9.0 - mean * mean, vec3(0.0)));
                        const float gamma = mix(1.25, 0.9, moving);
                        box_min = max(box_min, mean - gamma * sigma);
                        box_max = min(box_max, mean + gamma * sigma);
                    }
                    vec3 h = ToYCoCg(Tonemap(history));
                    const vec3 centre = (box_min + box_max) * 0.5;
                    const vec3 half_extent = max((box_max - box_min) * 0.5, vec3(1e-5));
                    const vec3 offset = h - centre;
                    const vec3 ratios = abs(offset) / half_extent;
                    const float ratio = max(ratios.x, max(ratios.y, ratios.z));
                    if (ratio > 1.0) {
                        h = centre + offset / ratio;
                    }
                    history = Untonemap(FromYCoCg(h));
                } else {
                    history = clamp(history, rgb_min, rgb_max);
                }
                history_weight = mix(0.98, 0.85, moving) * coverage;
                result = (variant & VARIANT_TONEMAPPED_BLEND) != 0u
                             ? Untonemap(mix(Tonemap(current), Tonemap(history), history_weight))
                             : mix(current, history, history_weight);
                clipped = history;
            }
        }
    }

    const vec3 shown = diag == 2u ? current : diag == 3u ? clipped : result;
    imageStore(result_img, p, vec4(shown, diag != 0u ? history_weight : 1.0));
    imageStore(next_history, p, vec4(result, depth));
    if (diag != 0u) {
        const vec4 diagnostic =
            diag == 2u ? vec4(texelFetch(history_tex, p, 0).rgb, length(previous_pos - vec2(p)))
                       : vec4(clipped, history_weight);
        imageStore(diagnostic_img, p, diagnostic);
    }
}
