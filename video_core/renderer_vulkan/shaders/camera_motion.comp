#version 450
// Per-pixel screen motion from the scene depth and the two frames' cameras: each pixel is moved
// back into view space, into the previous view, and projected again. With DEBUG_VIEW it paints
// depth, motion or the reprojected previous frame over the display image instead.
#extension GL_EXT_samplerless_texture_functions : require

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(binding = 0) uniform texture2D depth_tex;
#ifdef DEBUG_VIEW
layout(binding = 1, rgba8) uniform image2D color_img;
layout(std430, binding = 2) readonly buffer PrevFrame {
    uint prev_frame[];
};
layout(std430, binding = 3) writeonly buffer NextFrame {
    uint next_frame[];
};
// The history buffers hold this many pixels; larger displays are never indexed past them.
const int HISTORY_PIXELS = 3840 * 2160;
#else
layout(binding = 1, rg16f) writeonly uniform image2D motion_img;
layout(binding = 2) uniform texture2D object_tex;
#endif

layout(push_constant) uniform Constants {
    vec4 reproject[3];
    vec4 proj;
    vec4 prev_proj;
    vec2 size;
    vec2 jitter;
    vec2 previous_jitter;
    uint mode;
} pc;

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= int(pc.size.x) || p.y >= int(pc.size.y)) {
        return;
    }
    const float depth = texelFetch(depth_tex, p, 0).x;
    const vec2 uv = (vec2(p) + 0.5) / pc.size;
    const vec2 scene_uv = uv - pc.jitter / pc.size;
    const vec2 ndc = vec2(2.0 * scene_uv.x - 1.0, 1.0 - 2.0 * scene_uv.y);
    const bool sky = depth >= 1.0;
    const float denom = min(depth - pc.proj.z, -1e-8);
    const float z = sky ? 1.0 : pc.proj.w / denom;
    // The sky is a direction: only the rotation moves it.
    const vec4 view = vec4(ndc.x * z / pc.proj.x, ndc.y * z / pc.proj.y, z, sky ? 0.0 : 1.0);
    const vec3 prev = vec3(dot(pc.reproject[0], view), dot(pc.reproject[1], view), dot(pc.reproject[2], view));
    const vec2 prev_ndc = vec2(prev.x * pc.prev_proj.x, prev.y * pc.prev_proj.y) / max(prev.z, 1e-4);
    const vec2 prev_uv = vec2(0.5 * prev_ndc.x + 0.5, 0.5 - 0.5 * prev_ndc.y);
    vec2 motion = (prev_uv - scene_uv) * pc.size;

#ifdef DEBUG_VIEW
    const vec4 current = imageLoad(color_img, p);
    const int width = int(pc.size.x);
    const int index = p.y * width + p.x;
    if (index < HISTORY_PIXELS) {
        next_frame[index] = packUnorm4x8(current);
    }
    vec4 color;
    if (pc.mode == 3u || pc.mode == 4u) {
        const ivec2 prev_pixel = ivec2(floor(vec2(p) + 0.5 + motion + pc.previous_jitter - pc.jitter));
        vec4 before = vec4(0.0, 0.0, 0.0, 1.0);
        const int prev_index = prev_pixel.y * width + prev_pixel.x;
        if (all(greaterThanEqual(prev_pixel, ivec2(0))) && all(lessThan(prev_pixel, ivec2(pc.size))) &&
            prev_index < HISTORY_PIXELS) {
            before = unpackUnorm4x8(prev_frame[prev_index]);
        }
        const vec3 rgb = pc.mode == 3u ? before.rgb : abs(before.rgb - current.rgb) * 4.0;
        color = vec4(rgb, current.a);
    } else if (pc.mode == 1u) {
        color = vec4(fract(4.0 * depth), depth, depth < 0.0 ? 1.0 : 0.0, 1.0);
    } else if (pc.mode == 2u) {
        const float v = z / 50.0;
        color = vec4(fract(4.0 * v), v, v < 0.0 ? 1.0 : 0.0, 1.0);
    } else {
        const vec3 mv_color = sky ? vec3(0.0, 0.0, 0.3) : vec3(0.5 + motion.x / 128.0, 0.5 + motion.y / 128.0, 0.5);
        color = vec4(mix(current.rgb, mv_color, 0.75), current.a);
    }
    imageStore(color_img, p, color);
#else
    if (pc.mode == 1u) {
        // Object motion where a moving draw covered the pixel at this depth.
        const vec4 o = texelFetch(object_tex, p, 0);
        const float depth_threshold = max(2e-7, (pc.proj.z - depth) * 0.01);
        if (o.z > 0.99 && abs(o.w - depth) < depth_threshold && !any(isnan(o.xy)) && !any(isinf(o.xy))) {
            motion = o.xy;
        }
    }
    imageStore(motion_img, p, vec4(motion, 0.0, 0.0));
#endif
}
