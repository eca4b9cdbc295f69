// The upscaler's edge-adaptive filter on the CPU in 32-bit floats, written from its definition:
// the position of the output pixel between four input texels, the gradient direction and edge
// strength from the luma crosses around them, and the rotated, stretched Lanczos-like kernel over
// the twelve texels around, clamped to the four nearest.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>

#include "tests/video_core/renderer_vulkan/upscaler_passes/reference.h"

namespace HostPassTest {

using UpscalerPassTest::Plane;
using UpscalerPassTest::V3;

inline float RoughRcp(float v) {
    return std::bit_cast<float>(0x7EF08000u - std::bit_cast<u32>(v));
}

struct EasuDirection {
    float x = 0, y = 0, strength = 0;
};

// One luma cross, weighted by its texel's share of the position.
inline void EasuCross(EasuDirection& d, float weight, float up, float left, float centre, float right,
                      float down) {
    const float gx = right - left;
    const float gy = down - up;
    const float side_x = std::max(std::abs(right - centre), std::abs(centre - left));
    const float side_y = std::max(std::abs(down - centre), std::abs(centre - up));
    const float ramp_x = std::clamp(std::abs(gx) * RoughRcp(side_x), 0.0f, 1.0f);
    const float ramp_y = std::clamp(std::abs(gy) * RoughRcp(side_y), 0.0f, 1.0f);
    d.x += gx * weight;
    d.y += gy * weight;
    d.strength += (ramp_x * ramp_x + ramp_y * ramp_y) * weight;
}

// Output pixel (x, y) of `in` scaled to out_w x out_h.
inline V3 EasuPixel(const Plane& in, int out_w, int out_h, int x, int y) {
    const float scale_x = static_cast<float>(in.width) * (1.0f / static_cast<float>(out_w));
    const float scale_y = static_cast<float>(in.height) * (1.0f / static_cast<float>(out_h));
    const float px = static_cast<float>(x) * scale_x + (0.5f * scale_x - 0.5f);
    const float py = static_cast<float>(y) * scale_y + (0.5f * scale_y - 0.5f);
    const int cx = static_cast<int>(std::floor(px));
    const int cy = static_cast<int>(std::floor(py));
    const float fx = px - static_cast<float>(cx);
    const float fy = py - static_cast<float>(cy);

    // Texels around f = (cx, cy):   b c / e f g h / i j k l / n o
    const auto texel = [&](int dx, int dy) { return in.Rgb(cx + dx, cy + dy); };
    const V3 b = texel(0, -1), c = texel(1, -1);
    const V3 e = texel(-1, 0), f = texel(0, 0), g = texel(1, 0), h = texel(2, 0);
    const V3 i = texel(-1, 1), j = texel(0, 1), k = texel(1, 1), l = texel(2, 1);
    const V3 n = texel(0, 2), o = texel(1, 2);
    const auto luma = [](V3 t) { return t.x * 0.5f + t.y + t.z * 0.5f; };

    EasuDirection d;
    EasuCross(d, (1 - fx) * (1 - fy), luma(b), luma(e), luma(f), luma(g), luma(j));
    EasuCross(d, fx * (1 - fy), luma(c), luma(f), luma(g), luma(h), luma(k));
    EasuCross(d, (1 - fx) * fy, luma(f), luma(i), luma(j), luma(k), luma(n));
    EasuCross(d, fx * fy, luma(g), luma(j), luma(k), luma(l), luma(o));

    float dir_x = 1.0f, dir_y = 0.0f;
    const float length2 = d.x * d.x + d.y * d.y;
    if (length2 >= 1.0f / 32768.0f) {
        const float inv = 1.0f / std::sqrt(length2);
        dir_x = d.x * inv;
        dir_y = d.y * inv;
    }
    float strength = d.strength * 0.5f;
    strength *= strength;
    const float stretch = (dir_x * dir_x + dir_y * dir_y) / std::max(std::abs(dir_x), std::abs(dir_y));
    const float axis_x = 1.0f + (stretch - 1.0f) * strength;
    const float axis_y = 1.0f - 0.5f * strength;
    const float lobe = 0.5f - 0.29f * strength;
    const float window_end = 1.0f / lobe;

    V3 sum{};
    float total = 0.0f;
    const auto tap = [&](float ox, float oy, V3 colour) {
        ox -= fx;
        oy -= fy;
        const float vx = (ox * dir_x + oy * dir_y) * axis_x;
        const float vy = (oy * dir_x - ox * dir_y) * axis_y;
        const float d2 = std::min(vx * vx + vy * vy, window_end);
        const float base = 0.4f * d2 - 1.0f;
        const float window = lobe * d2 - 1.0f;
        const float w = (25.0f / 16.0f * base * base - 9.0f / 16.0f) * (window * window);
        sum = sum + colour * w;
        total += w;
    };
    tap(0, -1, b);
    tap(1, -1, c);
    tap(-1, 0, e);
    tap(0, 0, f);
    tap(1, 0, g);
    tap(2, 0, h);
    tap(-1, 1, i);
    tap(0, 1, j);
    tap(1, 1, k);
    tap(2, 1, l);
    tap(0, 2, n);
    tap(1, 2, o);
    const V3 lowest = UpscalerPassTest::Min(UpscalerPassTest::Min(f, g), UpscalerPassTest::Min(j, k));
    const V3 highest = UpscalerPassTest::Max(UpscalerPassTest::Max(f, g), UpscalerPassTest::Max(j, k));
    return UpscalerPassTest::Min(UpscalerPassTest::Max(sum / total, lowest), highest);
}

} // namespace HostPassTest
