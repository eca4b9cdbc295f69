// Edge-adaptive spatial upsampling of one output pixel, in the precision filter_math.glsl chooses.
//
// The output pixel maps to a position between four input texels f, g, j, k. Around them twelve
// texels are read:
//         b c
//       e f g h
//       i j k l
//         n o
// From the luma of the cross around each of f, g, j and k, weighted bilinearly by the position,
// come a gradient direction and an edge strength (1 for a clean ramp, 0 for a reversal such as a
// thin line or noise). The twelve texels are then filtered with a Lanczos-like kernel of radius 2
// that is rotated onto the gradient, stretched along the edge and narrowed across it as the edge
// gets stronger, with a negative lobe that shrinks as it does. The result is kept within the four
// nearest texels' range, so the filter cannot ring.
//
// The texels are read one of two ways. With EASU_GATHER set to 1 the includer defines, before
// including this file,
//     fsr_vec4 easuGatherR(vec2 uv), easuGatherG(vec2 uv), easuGatherB(vec2 uv)
// returning one channel of the 2 x 2 texels around `uv` (in textureGather's order: bottom-left,
// bottom-right, top-right, top-left), with coordinates clamped to the image, and easuFilter filters
// one pixel. Otherwise it defines
//     fsr_vec3 easuLoad(ivec2 texel)
// returning one texel, coordinates clamped to the image, and easuBlock filters a block of pixels,
// reading each texel once: where gathers are not cheaper than single reads, as on a CPU.
//
// The constants (32-bit floats as bits):
//     con0: input/output scale in x and y, then the offset from output pixel to input position
//     con1: texel size in x and y, then the offset of the first gather from texel f's corner
//     con2, con3.xy: the offsets of the other three gathers from the first.
#ifndef EASU_GLSL
#define EASU_GLSL

#include "filter_math.glsl"

// The gradient across one centre texel and how cleanly its cross ramps: dot(ramp, ramp) of the two
// axes' ramps, each 1 for a clean ramp and 0 for a reversal.
struct EasuCross {
    fsr_vec2 gradient;
    fsr_float ramp2;
};

EasuCross easuCross(fsr_float up, fsr_float left, fsr_float centre, fsr_float right, fsr_float down) {
    EasuCross cross;
    cross.gradient = fsr_vec2(right - left, down - up);
    const fsr_vec2 steepest_side = fsr_vec2(max(abs(right - centre), abs(centre - left)),
                                          max(abs(down - centre), abs(centre - up)));
    // Both sides rising the same way give |gradient| >= steepest side; a reversal gives less.
    const fsr_vec2 ramp = clamp(abs(cross.gradient) * fsr_vec2(approxRcp(steepest_side.x),
                                                             approxRcp(steepest_side.y)),
                               fsr_float(0.0), fsr_float(1.0));
    cross.ramp2 = dot(ramp, ramp);
    return cross;
}

// Adds one centre texel's cross to the direction and edge strength, with the texel's bilinear weight.
void easuAnalyse(inout fsr_vec2 dir, inout fsr_float strength, fsr_float weight, EasuCross cross) {
    dir += cross.gradient * weight;
    strength += cross.ramp2 * weight;
}

// The twelve texels around texel f, named as above.
struct EasuTexels {
    fsr_vec3 b, c, e, f, g, h, i, j, k, l, n, o;
};

// Fills the EasuTexels `t` from AT(x, y), the texel (x, y) from f.
#define EASU_TEXELS(t, AT)                                                                     \
    t.b = AT(0, -1);                                                                           \
    t.c = AT(1, -1);                                                                           \
    t.e = AT(-1, 0);                                                                           \
    t.f = AT(0, 0);                                                                            \
    t.g = AT(1, 0);                                                                            \
    t.h = AT(2, 0);                                                                            \
    t.i = AT(-1, 1);                                                                           \
    t.j = AT(0, 1);                                                                            \
    t.k = AT(1, 1);                                                                            \
    t.l = AT(2, 1);                                                                            \
    t.n = AT(0, 2);                                                                            \
    t.o = AT(1, 2)

// Luma doubled, from the colour's cheap weights 1/2, 1, 1/2.
fsr_float easuLuma(fsr_vec3 colour) {
    return colour.r * fsr_float(0.5) + colour.g + colour.b * fsr_float(0.5);
}

// The kernel's shape from the normalised-to-be direction and the edge strength: the direction, the
// footprint's scale along and across the edge, the negative lobe and where the window ends.
struct EasuShape {
    fsr_vec2 dir, axes;
    fsr_float lobe, window_end;
};

EasuShape easuShape(fsr_vec2 dir, fsr_float strength) {
    const fsr_float one = fsr_float(1.0);
    // A flat neighbourhood has no direction: any will do, the kernel is round there.
    const fsr_float dir_length2 = dot(dir, dir);
    const bool no_gradient = dir_length2 < fsr_float(1.0 / 32768.0);
    EasuShape shape;
    shape.dir = no_gradient ? fsr_vec2(1.0, 0.0) : dir * inversesqrt(dir_length2);
    // Strength 0..2 from the two axes, shaped to 0..1.
    strength = strength * fsr_float(0.5);
    strength *= strength;
    // 1 on an axis, sqrt(2) on a diagonal: the footprint's reach along the edge.
    const fsr_float stretch = dot(shape.dir, shape.dir) / max(abs(shape.dir.x), abs(shape.dir.y));
    shape.axes = fsr_vec2(one + (stretch - one) * strength, one - fsr_float(0.5) * strength);
    shape.lobe = fsr_float(0.5) - fsr_float(0.29) * strength;
    shape.window_end = one / shape.lobe;
    return shape;
}

// The weight of a tap at `v` in the edge's frame, scaled per axis:
// (25/16 (2/5 d2 - 1)^2 - 9/16) (lobe d2 - 1)^2 approximates a Lanczos kernel of radius 2 with a
// windowed negative lobe, without trigonometry or a square root.
fsr_float easuWeight(fsr_vec2 v, EasuShape shape) {
    const fsr_float d2 = min(dot(v, v), shape.window_end);
    const fsr_float base = fsr_float(0.4) * d2 - fsr_float(1.0);
    const fsr_float window = shape.lobe * d2 - fsr_float(1.0);
    return (fsr_float(25.0 / 16.0) * base * base - fsr_float(9.0 / 16.0)) * (window * window);
}

// Adds one texel, `offset` away from the output position, to the filter.
void easuTap(inout fsr_vec3 sum, inout fsr_float total, fsr_vec2 offset, EasuShape shape,
             fsr_vec3 colour) {
    // Into the edge's frame: x along the gradient, y along the edge, then scaled per axis.
    const fsr_vec2 dir = shape.dir;
    const fsr_vec2 v = fsr_vec2(offset.x * dir.x + offset.y * dir.y, offset.y * dir.x - offset.x * dir.y);
    const fsr_float w = easuWeight(v * shape.axes, shape);
    sum += colour * w;
    total += w;
}

// The kernel's shape at `frac` (0..1 in x and y) from texel f towards k, from the crosses around f,
// g, j and k.
EasuShape easuShapeAt(fsr_vec2 frac, EasuCross f, EasuCross g, EasuCross j, EasuCross k) {
    const fsr_float one = fsr_float(1.0);
    fsr_vec2 dir = fsr_vec2(0.0);
    fsr_float strength = fsr_float(0.0);
    easuAnalyse(dir, strength, (one - frac.x) * (one - frac.y), f);
    easuAnalyse(dir, strength, frac.x * (one - frac.y), g);
    easuAnalyse(dir, strength, (one - frac.x) * frac.y, j);
    easuAnalyse(dir, strength, frac.x * frac.y, k);
    return easuShape(dir, strength);
}

// The twelve texels filtered with `shape` at `frac`.
fsr_vec3 easuTaps(fsr_vec2 frac, EasuShape shape, EasuTexels t) {
    fsr_vec3 sum = fsr_vec3(0.0);
    fsr_float total = fsr_float(0.0);
#define EASU_TAP(x, y, colour)                                                                     \
    easuTap(sum, total, fsr_vec2(x, y) - frac, shape, colour)
    EASU_TAP(0.0, -1.0, t.b);
    EASU_TAP(1.0, -1.0, t.c);
    EASU_TAP(-1.0, 0.0, t.e);
    EASU_TAP(0.0, 0.0, t.f);
    EASU_TAP(1.0, 0.0, t.g);
    EASU_TAP(2.0, 0.0, t.h);
    EASU_TAP(-1.0, 1.0, t.i);
    EASU_TAP(0.0, 1.0, t.j);
    EASU_TAP(1.0, 1.0, t.k);
    EASU_TAP(2.0, 1.0, t.l);
    EASU_TAP(0.0, 2.0, t.n);
    EASU_TAP(1.0, 2.0, t.o);
#undef EASU_TAP

    const fsr_vec3 lowest = min(min(t.f, t.g), min(t.j, t.k));
    const fsr_vec3 highest = max(max(t.f, t.g), max(t.j, t.k));
    return clamp(sum / total, lowest, highest);
}

// The filtered colour at `frac` (0..1 in x and y) from texel f towards k.
fsr_vec3 easuKernel(fsr_vec2 frac, EasuTexels t) {
    const fsr_float lb = easuLuma(t.b), lc = easuLuma(t.c);
    const fsr_float le = easuLuma(t.e), lf = easuLuma(t.f), lg = easuLuma(t.g), lh = easuLuma(t.h);
    const fsr_float li = easuLuma(t.i), lj = easuLuma(t.j), lk = easuLuma(t.k), ll = easuLuma(t.l);
    const fsr_float ln = easuLuma(t.n), lo = easuLuma(t.o);
    const EasuShape shape = easuShapeAt(frac, easuCross(lb, le, lf, lg, lj), easuCross(lc, lf, lg, lh, lk),
                                        easuCross(lf, li, lj, lk, ln), easuCross(lg, lj, lk, ll, lo));
    return easuTaps(frac, shape, t);
}

// easuKernel at `frac` 0, where the output pixel is texel f, as at 1:1: only f's cross has weight
// in the analysis, f's own tap weighs exactly 1, and taps mirrored through f (b and j, e and g, c
// and i) lie at the same distance, so they share one weight: the same values for less arithmetic.
fsr_vec3 easuKernelAtTexel(EasuTexels t) {
    const fsr_float lb = easuLuma(t.b), le = easuLuma(t.e), lf = easuLuma(t.f);
    const fsr_float lg = easuLuma(t.g), lj = easuLuma(t.j);
    fsr_vec2 dir = fsr_vec2(0.0);
    fsr_float strength = fsr_float(0.0);
    easuAnalyse(dir, strength, fsr_float(1.0), easuCross(lb, le, lf, lg, lj));
    const EasuShape shape = easuShape(dir, strength);

    // The tap at (x, y) from f lies at ((x dx + y dy) ax, (y dx - x dy) ay) in the edge's frame.
    const fsr_float dx = shape.dir.x, dy = shape.dir.y;
    const fsr_float two = fsr_float(2.0);
#define EASU_AT(vx, vy) easuWeight(fsr_vec2(vx, vy) * shape.axes, shape)
    const fsr_float w_bj = EASU_AT(dy, dx);            // (0, -1), (0, 1)
    const fsr_float w_eg = EASU_AT(dx, dy);            // (-1, 0), (1, 0)
    const fsr_float w_ci = EASU_AT(dx - dy, dx + dy);  // (1, -1), (-1, 1)
    const fsr_float w_h = EASU_AT(two * dx, two * dy); // (2, 0)
    const fsr_float w_k = EASU_AT(dx + dy, dx - dy);   // (1, 1)
    const fsr_float w_l = EASU_AT(two * dx + dy, dx - two * dy); // (2, 1)
    const fsr_float w_n = EASU_AT(two * dy, two * dx);           // (0, 2)
    const fsr_float w_o = EASU_AT(dx + two * dy, two * dx - dy); // (1, 2)
#undef EASU_AT
    const fsr_vec3 sum = t.f + (t.b + t.j) * w_bj + (t.e + t.g) * w_eg + (t.c + t.i) * w_ci +
                         t.h * w_h + t.k * w_k + t.l * w_l + t.n * w_n + t.o * w_o;
    const fsr_float total =
        fsr_float(1.0) + two * (w_bj + w_eg + w_ci) + w_h + w_k + w_l + w_n + w_o;

    const fsr_vec3 lowest = min(min(t.f, t.g), min(t.j, t.k));
    const fsr_vec3 highest = max(max(t.f, t.g), max(t.j, t.k));
    return clamp(sum / total, lowest, highest);
}

// The input position of an output pixel, in texels with texel centres at integers; it stays in 32
// bits, as half precision cannot address texels of a large image.
vec2 easuPosition(uvec2 pixel, uvec4 con0) {
    return vec2(pixel) * uintBitsToFloat(con0.xy) + uintBitsToFloat(con0.zw);
}

#if EASU_GATHER
// One output pixel from four gathers of each colour channel.
fsr_vec3 easuFilter(uvec2 pixel, uvec4 con0, uvec4 con1, uvec4 con2, uvec4 con3) {
    const vec2 position = easuPosition(pixel, con0);
    const vec2 corner = floor(position);

    const vec2 uv0 = corner * uintBitsToFloat(con1.xy) + uintBitsToFloat(con1.zw);
    const vec2 uv1 = uv0 + uintBitsToFloat(con2.xy);
    const vec2 uv2 = uv0 + uintBitsToFloat(con2.zw);
    const vec2 uv3 = uv0 + uintBitsToFloat(con3.xy);

    // Gather 0 holds b, c (bottom row); 1 holds e, f / i, j; 2 holds g, h / k, l; 3 holds n, o
    // (top row).
    const fsr_vec4 r0 = easuGatherR(uv0), g0 = easuGatherG(uv0), b0 = easuGatherB(uv0);
    const fsr_vec4 r1 = easuGatherR(uv1), g1 = easuGatherG(uv1), b1 = easuGatherB(uv1);
    const fsr_vec4 r2 = easuGatherR(uv2), g2 = easuGatherG(uv2), b2 = easuGatherB(uv2);
    const fsr_vec4 r3 = easuGatherR(uv3), g3 = easuGatherG(uv3), b3 = easuGatherB(uv3);
    EasuTexels t;
    t.b = fsr_vec3(r0.x, g0.x, b0.x);
    t.c = fsr_vec3(r0.y, g0.y, b0.y);
    t.e = fsr_vec3(r1.w, g1.w, b1.w);
    t.f = fsr_vec3(r1.z, g1.z, b1.z);
    t.i = fsr_vec3(r1.x, g1.x, b1.x);
    t.j = fsr_vec3(r1.y, g1.y, b1.y);
    t.g = fsr_vec3(r2.w, g2.w, b2.w);
    t.h = fsr_vec3(r2.z, g2.z, b2.z);
    t.k = fsr_vec3(r2.x, g2.x, b2.x);
    t.l = fsr_vec3(r2.y, g2.y, b2.y);
    t.n = fsr_vec3(r3.w, g3.w, b3.w);
    t.o = fsr_vec3(r3.z, g3.z, b3.z);
    return easuKernel(fsr_vec2(position - corner), t);
}
#elif defined(EASU_BLOCK_W)
// A texel of a block's footprint, with its cross where it is some pixel's f, g, j or k.
struct EasuTexel {
    fsr_vec3 colour;
    EasuCross cross;
};

// `next` where `on`, else `here`.
EasuTexel easuPick(bool on, EasuTexel next, EasuTexel here) {
    EasuTexel t;
    t.colour = on ? next.colour : here.colour;
    t.cross.gradient = on ? next.cross.gradient : here.cross.gradient;
    t.cross.ramp2 = on ? next.cross.ramp2 : here.cross.ramp2;
    return t;
}

#define EASU_SQUARE_W (EASU_BLOCK_W + 3)
#define EASU_SQUARE_H (EASU_BLOCK_H + 3)

// A block of EASU_BLOCK_W x EASU_BLOCK_H pixels from `pixel`, row by row, from the texels their
// footprints cover, each read, and its luma and cross worked out, once. When upscaling, each pixel's
// f is the one of the pixel before it or the next texel, in each direction, so the footprints lie in
// a square of EASU_BLOCK_W + 3 x EASU_BLOCK_H + 3 texels without its corners, from one texel before
// the first pixel's f. Each pixel takes its twelve texels from the square shifted by how far its f
// lies from the first pixel's: one step a column or row further where that pixel's f moves on, so a
// shift costs one choice between two texels. Where EASU_SHORT_SPAN holds, no pixel's f lies
// EASU_BLOCK_W - 1 or EASU_BLOCK_H - 1 texels on from the first pixel's (upscaling by 1.5 or more),
// and the square's last column and row are neither read nor shifted. The includer defines
// EASU_BLOCK_W, EASU_BLOCK_H and EASU_SHORT_SPAN and enables GL_EXT_control_flow_attributes.
void easuBlock(uvec2 pixel, uvec4 con0, out fsr_vec3 colour[EASU_BLOCK_W * EASU_BLOCK_H]) {
    // A pixel's input position in x depends on its column alone, in y on its row alone.
    float position_x[EASU_BLOCK_W];
    float position_y[EASU_BLOCK_H];
    [[unroll]] for (int x = 0; x < EASU_BLOCK_W; ++x) {
        position_x[x] = easuPosition(pixel + uvec2(x, 0), con0).x;
    }
    [[unroll]] for (int y = 0; y < EASU_BLOCK_H; ++y) {
        position_y[y] = easuPosition(pixel + uvec2(0, y), con0).y;
    }
    const ivec2 corner = ivec2(floor(position_x[0]), floor(position_y[0]));

    // square[x + 1][y + 1] is the texel (x, y) from the first pixel's f.
    EasuTexel square[EASU_SQUARE_W][EASU_SQUARE_H];
    fsr_float luma[EASU_SQUARE_W][EASU_SQUARE_H];
    [[unroll]] for (int y = 0; y < EASU_SQUARE_H; ++y) {
        [[unroll]] for (int x = 0; x < EASU_SQUARE_W; ++x) {
            const bool unused = ((x == 0 || x == EASU_SQUARE_W - 1) && (y == 0 || y == EASU_SQUARE_H - 1)) ||
                                (EASU_SHORT_SPAN && (x == EASU_SQUARE_W - 1 || y == EASU_SQUARE_H - 1));
            square[x][y].colour = unused ? fsr_vec3(0.0) : easuLoad(corner + ivec2(x - 1, y - 1));
            luma[x][y] = easuLuma(square[x][y].colour);
        }
    }
    [[unroll]] for (int y = 0; y < EASU_SQUARE_H; ++y) {
        [[unroll]] for (int x = 0; x < EASU_SQUARE_W; ++x) {
            // Short spans put no pixel's f, g, j or k next to the square's last column or row.
            const int end_x = EASU_SHORT_SPAN ? EASU_SQUARE_W - 2 : EASU_SQUARE_W - 1;
            const int end_y = EASU_SHORT_SPAN ? EASU_SQUARE_H - 2 : EASU_SQUARE_H - 1;
            const bool inside = x > 0 && x < end_x && y > 0 && y < end_y;
            square[x][y].cross = inside ? easuCross(luma[x][y - 1], luma[x - 1][y], luma[x][y],
                                                    luma[x + 1][y], luma[x][y + 1])
                                        : EasuCross(fsr_vec2(0.0), fsr_float(0.0));
        }
    }

    // The square shifted for the pixel column in turn, then for the pixel row in turn.
    [[unroll]] for (int column = 0; column < EASU_BLOCK_W; ++column) {
        const float px = position_x[column];
        if (column > 0) {
            const bool on = floor(px) > floor(position_x[column - 1]);
            [[unroll]] for (int y = 0; y < EASU_SQUARE_H; ++y) {
                [[unroll]] for (int x = 0; x + 1 < EASU_SQUARE_W; ++x) {
                    if (!EASU_SHORT_SPAN || x + 2 < EASU_SQUARE_W) {
                        square[x][y] = easuPick(on, square[x + 1][y], square[x][y]);
                    }
                }
            }
        }
        EasuTexel shifted[4][EASU_SQUARE_H];
        [[unroll]] for (int y = 0; y < EASU_SQUARE_H; ++y) {
            [[unroll]] for (int x = 0; x < 4; ++x) {
                shifted[x][y] = square[x][y];
            }
        }
        [[unroll]] for (int row = 0; row < EASU_BLOCK_H; ++row) {
            const float py = position_y[row];
            if (row > 0) {
                const bool on = floor(py) > floor(position_y[row - 1]);
                [[unroll]] for (int y = 0; y + 1 < EASU_SQUARE_H; ++y) {
                    [[unroll]] for (int x = 0; x < 4; ++x) {
                        if (!EASU_SHORT_SPAN || y + 2 < EASU_SQUARE_H) {
                            shifted[x][y] = easuPick(on, shifted[x][y + 1], shifted[x][y]);
                        }
                    }
                }
            }
            const fsr_vec2 frac = fsr_vec2(vec2(px, py) - floor(vec2(px, py)));
            EasuTexels t;
#define EASU_AT(x, y) shifted[(x) + 1][(y) + 1].colour
            EASU_TEXELS(t, EASU_AT);
#undef EASU_AT
            const EasuShape shape = easuShapeAt(frac, shifted[1][1].cross, shifted[2][1].cross,
                                                shifted[1][2].cross, shifted[2][2].cross);
            colour[row * EASU_BLOCK_W + column] = easuTaps(frac, shape, t);
        }
    }
}
#endif

#endif
