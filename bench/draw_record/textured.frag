#version 460
// One buffer, one texture and one sampler, as a typical draw binds them.
layout(set = 0, binding = 0) readonly buffer Tint {
    vec4 tint;
};
layout(set = 0, binding = 1) uniform texture2D image;
layout(set = 0, binding = 2) uniform sampler image_sampler;
layout(location = 0) out vec4 color;

void main() {
    color = texture(sampler2D(image, image_sampler), vec2(0.5)) * tint;
}
