// The upscaler's edge-adaptive filter and the anti-aliasing filter on the CPU in 32-bit floats,
// written from their definitions. The upscaler:
// the position of the output pixel between four input texels, the gradient direction and edge
// strength from the luma crosses around them, and the rotated, stretched Lanczos-like kernel over
// the twelve texels around, clamped to the four nearest.
#pragma once

#include <algorithm>
#include <array>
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

// The anti-aliasing filter on the CPU, from its definition: on sRGB-encoded values (a linear input
// is encoded for it and decoded after), a blend along the edge direction found from the diagonal
// neighbours' luma where the local luma range is large enough, else the texel unchanged.
inline float AaEncode(float c) {
    c = std::max(c, 0.0f);
    return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}
inline float AaDecode(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow(std::max((c + 0.055f) / 1.055f, 0.0f), 2.4f);
}

// The input filtered linearly at `uv` (normalised), edges clamped.
inline V3 Bilinear(const Plane& in, float u, float v) {
    const float x = u * static_cast<float>(in.width) - 0.5f;
    const float y = v * static_cast<float>(in.height) - 0.5f;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    const V3 top = UpscalerPassTest::Mix(in.Rgb(x0, y0), in.Rgb(x0 + 1, y0), fx);
    const V3 bottom = UpscalerPassTest::Mix(in.Rgb(x0, y0 + 1), in.Rgb(x0 + 1, y0 + 1), fx);
    return UpscalerPassTest::Mix(top, bottom, fy);
}

inline std::array<float, 4> AaPixel(const Plane& in, int x, int y, bool srgb_input) {
    const auto to_filter = [&](V3 c) {
        return srgb_input ? c : V3{AaEncode(c.x), AaEncode(c.y), AaEncode(c.z)};
    };
    const float step_x = 1.0f / static_cast<float>(in.width), step_y = 1.0f / static_cast<float>(in.height);
    const float u = (static_cast<float>(x) + 0.5f) * step_x, v = (static_cast<float>(y) + 0.5f) * step_y;
    const auto read = [&](float du, float dv) { return to_filter(Bilinear(in, u + du, v + dv)); };
    const auto luma = [](V3 c) { return c.x * 0.299f + c.y * 0.587f + c.z * 0.114f; };
    const std::array<float, 4> centre = in.At(x, y);

    const float nw = luma(read(-step_x, -step_y)), ne = luma(read(step_x, -step_y));
    const float sw = luma(read(-step_x, step_y)), se = luma(read(step_x, step_y));
    const float middle = luma(read(0, 0));
    const float lo = std::min({middle, nw, ne, sw, se});
    const float hi = std::max({middle, nw, ne, sw, se});
    if (hi - lo < std::max(0.03125f, hi / 8.0f)) {
        return centre;
    }
    float dx = sw + se - nw - ne, dy = nw + sw - ne - se;
    const float reduce = std::max((nw + ne + sw + se) / 32.0f, 0.0078125f);
    const float scale = 1.0f / (std::min(std::abs(dx), std::abs(dy)) + reduce);
    dx = std::clamp(dx * scale, -8.0f, 8.0f) * step_x;
    dy = std::clamp(dy * scale, -8.0f, 8.0f) * step_y;
    const V3 narrow = (read(-dx / 6, -dy / 6) + read(dx / 6, dy / 6)) * 0.5f;
    const V3 wide = narrow * 0.5f + (read(-dx / 2, -dy / 2) + read(dx / 2, dy / 2)) * 0.25f;
    V3 filtered = luma(wide) < lo || luma(wide) > hi ? narrow : wide;
    if (!srgb_input) {
        filtered = {AaDecode(filtered.x), AaDecode(filtered.y), AaDecode(filtered.z)};
    }
    return {filtered.x, filtered.y, filtered.z, centre[3]};
}

} // namespace HostPassTest
