// CPU references of the upscaler passes' arithmetic, written from their definitions and kept
// apart from the shaders, so the tests compare two independent forms.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "common/types.h"

namespace UpscalerPassTest {

// Computes single output pixels of a sharpener, a reactive mask and a temporal accumulator from
// small float images. V3 carries the colour arithmetic and Plane supplies texels with edge
// clamping, so the filters can read neighbours past the border. SharpenPixel normalises a cross of
// texels before handing it to Rcas, while ReactivePixel works on two colours alone. TaaAt gathers
// a neighbourhood, follows motion into the history, rejects taps by depth, limits the colour and
// blends. No state is kept between calls: the caller passes next_history back as the history plane
// of the following frame.
struct V3 {
    float x = 0, y = 0, z = 0;
    float& operator[](int i) {
        return i == 0 ? x : i == 1 ? y : z;
    }
    float operator[](int i) const {
        return i == 0 ? x : i == 1 ? y : z;
    }
};
inline V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline V3 operator*(V3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
inline V3 operator*(V3 a, V3 b) {
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}
inline V3 operator/(V3 a, float s) {
    return {a.x / s, a.y / s, a.z / s};
}
inline V3 Min(V3 a, V3 b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}
inline V3 Max(V3 a, V3 b) {
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}
inline V3 Mix(V3 a, V3 b, float t) {
    return a + (b - a) * t;
}
inline float Max3(V3 v) {
    return std::max(v.x, std::max(v.y, v.z));
}
inline float Dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// A plain image of RGBA floats.
struct Plane {
    int width = 0;
    int height = 0;
    // Row by row from the top, width * height entries; At indexes it without a bounds check.
    std::vector<std::array<float, 4>> texels;

    // Coordinates outside the image repeat the border texel. Width and height must be at least 1,
    // because std::clamp needs an upper bound that is not below the lower one.
    std::array<float, 4> At(int x, int y) const {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return texels[static_cast<size_t>(y) * width + x];
    }
    V3 Rgb(int x, int y) const {
        const auto t = At(x, y);
        return {t[0], t[1], t[2]};
    }
};

// ---- Sharpening.

inline V3 RoughRcp(V3 v) {
    V3 r;
    for (int i = 0; i < 3; ++i) {
        // Subtracting the float's bits negates its exponent, which approximates 1/x without
        // dividing: 1.0 gives about 0.94 and 2.0 about 0.47. Zero gives a huge finite number
        // instead of infinity, so a zero numerator still yields zero in Rcas. Unsigned wrap-around
        // keeps the sign of negative inputs.
        r[i] = std::bit_cast<float>(0x7EF08000u - std::bit_cast<u32>(v[i]));
    }
    return r;
}

// Expects colours in 0..1. The two limits estimate how much negative ring weight fits before the
// result leaves that range at the dark or bright end; a black ring gives a lobe of 0 and leaves
// the centre unchanged.
inline V3 Rcas(V3 up, V3 left, V3 centre, V3 right, V3 down, float sharpness) {
    const V3 mn = Min(Min(up, down), Min(left, right));
    const V3 mx = Max(Max(up, down), Max(left, right));
    const V3 four{4, 4, 4};
    const V3 one{1, 1, 1};
    const V3 above = (V3{} - mn) * RoughRcp(mx * 4.0f);
    const V3 below = (one - mx) * RoughRcp(mn * 4.0f - four);
    // The lobe stays within -0.1875..0, so with sharpness at most 1 the divisor below is never
    // under 1 - 0.75 = 0.25.
    const float lobe = std::max(-0.1875f, std::min(Max3(Max(above, below)), 0.0f)) * sharpness;
    return ((up + down + left + right) * lobe + centre) / (4.0f * lobe + 1.0f);
}

inline V3 SharpenPixel(const Plane& in, int x, int y, float strength) {
    const float amount = std::clamp(strength, 0.0f, 2.0f);
    const auto load = [&](int dx, int dy) { return Max(in.Rgb(x + dx, y + dy), V3{}); };
    const V3 centre = load(0, 0);
    if (amount == 0.0f) {
        return centre;
    }
    const V3 up = load(0, -1), left = load(-1, 0), right = load(1, 0), down = load(0, 1);
    const V3 peak = Max(centre, Max(Max(up, down), Max(left, right)));
    const V3 low = Min(centre, Min(Min(up, down), Min(left, right)));
    const float scale = std::max(1.0f, Max3(peak));
    // A flat cross is returned untouched, so the rough reciprocals cannot shift its colour.
    if (Max3(peak - low) <= 1e-6f * scale) {
        return centre;
    }
    const float inv = 1.0f / scale;
    // Strength up to 1 sets the lobe: 0.5 gives 2^-1 = 0.5 and 1 gives 1. Above 1 the lobe stays
    // full and the Mix below extrapolates past the sharpened colour.
    const float sharpness = std::exp2(-2.0f * (1.0f - std::min(amount, 1.0f)));
    const V3 rcas = Rcas(up * inv, left * inv, centre * inv, right * inv, down * inv, sharpness);
    const V3 mixed = Mix(centre, rcas * scale, amount);
    return Min(Max(mixed, V3{}), V3{scale, scale, scale});
}

// ---- Reactive mask and merge.

inline float ReactivePixel(V3 opaque, V3 scene, float scale, float max_value, float threshold) {
    const V3 before = Max(opaque, V3{});
    const V3 after = Max(scene, V3{});
    const float peak = std::max(Max3(before), Max3(after));
    const V3 d = after - before;
    const float change = Max3({std::abs(d.x), std::abs(d.y), std::abs(d.z)}) / std::max(peak, 0.001f);
    const float value = change * scale;
    return value < threshold ? 0.0f : std::min(value, max_value);
}

// ---- TAA.

struct TaaInputs {
    Plane color, depth, motion, history;
    std::array<float, 2> jitter{};
    u32 reset = 0;
    // The low 8 bits pick the diagnostic view. The bits above are switches: 1 blends tonemapped, 2
    // clips in YCoCg, 4 tightens that box by variance, 8 filters the current colour, 16 forbids
    // the relaxed depth match.
    u32 mode = 0;
    // Depth is proj[2] + proj[3] / z, and proj[0] and proj[1] scale x and y. previous_z is the row
    // that turns a current view position into its previous view z.
    std::array<float, 4> proj{}, prev_proj{}, previous_z{};
};

struct TaaPixel {
    std::array<float, 4> result;
    std::array<float, 4> next_history;
    std::array<float, 4> diagnostic;
};

inline float Luma(V3 c) {
    return Dot(c, {0.2126f, 0.7152f, 0.0722f});
}
inline V3 Tonemap(V3 c) {
    const V3 p = Max(c, V3{});
    return p / (1.0f + Luma(p));
}
inline V3 Untonemap(V3 c) {
    return c / std::max(1.0f - Luma(c), 0.0001f);
}
inline V3 ToYCoCg(V3 c) {
    return {Dot(c, {0.25f, 0.5f, 0.25f}), Dot(c, {0.5f, 0.0f, -0.5f}), Dot(c, {-0.25f, 0.5f, -0.25f})};
}
inline V3 FromYCoCg(V3 c) {
    return {c.x + c.y - c.z, c.x + c.z, c.x - c.y - c.z};
}
inline bool Finite(V3 c) {
    return std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z);
}

inline TaaPixel TaaAt(const TaaInputs& in, int px, int py) {
    const int w = in.color.width, h = in.color.height;
    const u32 diag = in.mode & 255u;
    const u32 variant = in.mode >> 8;
    const float cx = px + in.jitter[0], cy = py + in.jitter[1];
    // The texel nearest to the jittered position: px 10 with jitter 0.6 gives 10.6 and picks 11.
    const int sx = static_cast<int>(std::floor(cx + 0.5f)), sy = static_cast<int>(std::floor(cy + 0.5f));

    V3 rgb_min{1e30f, 1e30f, 1e30f}, rgb_max{-1e30f, -1e30f, -1e30f};
    V3 y_min = rgb_min, y_max = rgb_max, y_sum{}, y_sq{}, filtered{};
    float weight_sum = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            V3 c = in.color.Rgb(sx + dx, sy + dy);
            // One NaN or infinity would spoil every sum and bound below, so such a texel counts as
            // black.
            if (!Finite(c)) {
                c = {};
            }
            rgb_min = Min(rgb_min, c);
            rgb_max = Max(rgb_max, c);
            const float ox = sx + dx - cx, oy = sy + dy - cy;
            const float wt = std::exp(-2.29f * (ox * ox + oy * oy));
            filtered = filtered + Tonemap(c) * wt;
            weight_sum += wt;
            const V3 t = ToYCoCg(Tonemap(c));
            y_sum = y_sum + t;
            y_sq = y_sq + t * t;
            y_min = Min(y_min, t);
            y_max = Max(y_max, t);
        }
    }
    V3 current;
    if (variant & 8u) {
        current = Untonemap(filtered / weight_sum);
    } else {
        const int bx = static_cast<int>(std::floor(cx)), by = static_cast<int>(std::floor(cy));
        const float fx = cx - std::floor(cx), fy = cy - std::floor(cy);
        const V3 top = Mix(in.color.Rgb(bx, by), in.color.Rgb(bx + 1, by), fx);
        const V3 bottom = Mix(in.color.Rgb(bx, by + 1), in.color.Rgb(bx + 1, by + 1), fx);
        current = Mix(top, bottom, fy);
    }
    // The interpolated or filtered colour joins both boxes, so history equal to it is inside the
    // min/max bounds.
    rgb_min = Min(rgb_min, current);
    rgb_max = Max(rgb_max, current);
    y_min = Min(y_min, ToYCoCg(Tonemap(current)));
    y_max = Max(y_max, ToYCoCg(Tonemap(current)));

    const auto depth_at = [&](int x, int y) { return in.depth.At(x, y)[0]; };
    float depth = depth_at(sx, sy);
    int srcx = sx, srcy = sy;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const float d = depth_at(sx + dx, sy + dy);
            // Motion is later read from the texel with the smallest depth, so pixels on an edge
            // follow the foreground. Ties keep the centre.
            if (d < depth) {
                depth = d;
                srcx = sx + dx;
                srcy = sy + dy;
            }
        }
    }
    if (depth < 1.0f) {
        const float limit = std::max(2e-7f, 0.1f * std::abs(in.proj[2] - depth));
        float slopes[2];
        for (int axis = 0; axis < 2; ++axis) {
            const int ax = axis == 0 ? 1 : 0, ay = axis == 0 ? 0 : 1;
            const float left = depth - depth_at(srcx - ax, srcy - ay);
            const float right = depth_at(srcx + ax, srcy + ay) - depth;
            // The smaller one-sided difference avoids measuring across a depth edge; a slope still
            // over the limit is dropped.
            const float slope = std::abs(left) <= std::abs(right) ? left : right;
            slopes[axis] = std::abs(slope) > limit ? 0.0f : slope;
        }
        // Moves the depth from the chosen texel to the sample position. The upper bound stays
        // below 1, which marks background.
        depth = std::clamp(depth + (cx - srcx) * slopes[0] + (cy - srcy) * slopes[1], 0.0f,
                           0.99999988f);
    }

    V3 result = current, clipped = current;
    float weight = 0;
    float prevx = static_cast<float>(px), prevy = static_cast<float>(py);
    if (in.reset == 0) {
        const auto m = in.motion.At(srcx, srcy);
        const float mx = m[0], my = m[1];
        prevx = px + mx;
        prevy = py + my;
        if (std::isfinite(mx) && std::isfinite(my) && prevx >= 0 && prevy >= 0 && prevx <= w - 1 &&
            prevy <= h - 1) {
            float expected = 1.0f;
            if (depth < 1.0f) {
                const float u = (cx + 0.5f - in.jitter[0]) / w, v = (cy + 0.5f - in.jitter[1]) / h;
                const float nx = 2 * u - 1, ny = 1 - 2 * v;
                // Solves the depth equation for view z; the cap keeps the divisor negative and
                // away from zero.
                const float z = in.proj[3] / std::min(depth - in.proj[2], -1e-8f);
                const auto& q = in.previous_z;
                const float prev_z = q[0] * (nx * z / in.proj[0]) + q[1] * (ny * z / in.proj[1]) + q[2] * z + q[3];
                // -1 marks a point behind the previous camera, for which history is refused below.
                expected = prev_z <= 0 ? -1.0f : in.prev_proj[2] + in.prev_proj[3] / prev_z;
            }
            const float threshold = std::max(2e-7f, 0.02f * std::abs(in.prev_proj[2] - expected));
            const float length = std::sqrt(mx * mx + my * my);
            // Floor also handles negative motion: mx = -0.25 gives bx = px - 1 and fx = 0.75, so
            // px itself weighs 0.75.
            const int bx = px + static_cast<int>(std::floor(mx)), by = py + static_cast<int>(std::floor(my));
            const float fx = mx - std::floor(mx), fy = my - std::floor(my);
            V3 sum{};
            float coverage = 0;
            for (int tap = 0; tap < 4; ++tap) {
                const int ox = tap & 1, oy = tap >> 1;
                const float wt = (ox ? fx : 1 - fx) * (oy ? fy : 1 - fy);
                const auto hv = in.history.At(bx + ox, by + oy);
                const float a = hv[3];
                bool same = (depth >= 1.0f && a >= 1.0f) || (a < 1.0f && std::abs(a - expected) <= threshold);
                // Under one pixel of motion, a stored depth nearer than expected is accepted too.
                if (!same && !(variant & 16u) && length < 1.0f && a < expected && expected < 1.0f) {
                    same = true;
                }
                const V3 c{hv[0], hv[1], hv[2]};
                if (same && Finite(c) && std::isfinite(a)) {
                    sum = sum + c * wt;
                    coverage += wt;
                }
            }
            if (expected >= 0 && coverage > 0.01f) {
                // Dividing by coverage restores full brightness after rejected taps; the blend
                // weight is reduced by the same coverage instead.
                V3 history = sum / coverage;
                const float moving = std::clamp(length / 8.0f, 0.0f, 1.0f);
                if (variant & 2u) {
                    V3 bmin = y_min, bmax = y_max;
                    if (variant & 4u) {
                        const V3 mean = y_sum / 9.0f;
                        const V3 var = y_sq / 9.0f - mean * mean;
                        const V3 sigma{std::sqrt(std::max(var.x, 0.0f)), std::sqrt(std::max(var.y, 0.0f)),
                                       std::sqrt(std::max(var.z, 0.0f))};
                        const float gamma = 1.25f + (0.9f - 1.25f) * moving;
                        bmin = Max(bmin, mean - sigma * gamma);
                        bmax = Min(bmax, mean + sigma * gamma);
                    }
                    V3 t = ToYCoCg(Tonemap(history));
                    const V3 centre = (bmin + bmax) * 0.5f;
                    // Keeps a flat neighbourhood from dividing by zero.
                    const V3 half = Max((bmax - bmin) * 0.5f, V3{1e-5f, 1e-5f, 1e-5f});
                    const V3 off = t - centre;
                    float ratio = 0;
                    for (int i = 0; i < 3; ++i) {
                        ratio = std::max(ratio, std::abs(off[i]) / half[i]);
                    }
                    if (ratio > 1.0f) {
                        // Shrinks all channels by one ratio, moving along the line to the box
                        // centre: offset 0.2 with half size 0.1 becomes 0.1.
                        t = centre + off / ratio;
                    }
                    history = Untonemap(FromYCoCg(t));
                } else {
                    history = Min(Max(history, rgb_min), rgb_max);
                }
                // With full coverage this is 0.98 at rest, 0.915 at 4 pixels and 0.85 from 8
                // pixels on.
                weight = (0.98f + (0.85f - 0.98f) * moving) * coverage;
                result = (variant & 1u) ? Untonemap(Mix(Tonemap(current), Tonemap(history), weight))
                                        : Mix(current, history, weight);
                clipped = history;
            }
        }
    }
    const V3 shown = diag == 2 ? current : diag == 3 ? clipped : result;
    TaaPixel out;
    out.result = {shown.x, shown.y, shown.z, diag != 0 ? weight : 1.0f};
    // Stores the blended result even when a diagnostic view is shown, so viewing does not alter
    // accumulation. Alpha holds the depth that the next frame's taps are matched against.
    out.next_history = {result.x, result.y, result.z, depth};
    if (diag == 2) {
        const auto hv = in.history.At(px, py);
        out.diagnostic = {hv[0], hv[1], hv[2], std::hypot(prevx - px, prevy - py)};
    } else {
        out.diagnostic = {clipped.x, clipped.y, clipped.z, weight};
    }
    return out;
}

} // namespace UpscalerPassTest
