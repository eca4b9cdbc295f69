#version 450
// Writes the upscaled image back into the game's scene colour, keeping the scene's alpha. Mode 1
// shows the reactive mask in red over the darkened image, mode 2 the motion vectors (red and green)
// and the pixels object motion wrote (blue) over the image's luminance.
#extension GL_EXT_samplerless_texture_functions : require

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0, rgba16f) uniform readonly image2D upscaled;
layout(set = 0, binding = 1, rgba16f) uniform image2D scene;
layout(set = 0, binding = 2, r8) uniform readonly image2D reactive;
layout(set = 0, binding = 3) uniform texture2D motion;
layout(set = 0, binding = 4) uniform texture2D objects;

layout(push_constant) uniform Params {
    uint mode;
};

// The texel of an image of `size` that covers scene pixel `p`.
ivec2 Covering(ivec2 p, ivec2 size, ivec2 scene_size) {
    return min(p * size / scene_size, size - 1);
}

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    const ivec2 scene_size = imageSize(scene);
    if (any(greaterThanEqual(p, scene_size))) {
        return;
    }
    vec3 colour = imageLoad(upscaled, p).rgb;
    if (mode == 1u) {
        const float mask = imageLoad(reactive, Covering(p, imageSize(reactive), scene_size)).r;
        colour = mix(colour * 0.25, vec3(4.0, 0.0, 0.0), mask);
    } else if (mode == 2u) {
        const ivec2 m = textureSize(motion, 0);
        const ivec2 s = Covering(p, m, scene_size);
        const vec2 mv = texelFetch(motion, s, 0).xy;
        const bool object = textureSize(objects, 0) == m && texelFetch(objects, s, 0).b > 0.99;
        const float luma = dot(min(colour, vec3(1.0)), vec3(0.3, 0.6, 0.1));
        colour = vec3(luma * 0.3) +
                 vec3(clamp(abs(mv.x) / 8.0, 0.0, 1.0), clamp(abs(mv.y) / 8.0, 0.0, 1.0),
                      object ? 0.6 : 0.0);
    }
    imageStore(scene, p, vec4(colour, imageLoad(scene, p).a));
}
