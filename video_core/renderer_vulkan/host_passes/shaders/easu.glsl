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
// The includer defines, before including this file,
//     fsr_vec4 easuGatherR(vec2 uv), easuGatherG(vec2 uv), easuGatherB(vec2 uv)
// returning one channel of the 2 x 2 texels around `uv` (in textureGather's order: bottom-left,
// bottom-right, top-right, top-left), with coordinates clamped to the image.
//
// The constants (32-bit floats as bits):
//     con0: input/output scale in x and y, then the offset from output pixel to input position
//     con1: texel size in x and y, then the offset of the first gather from texel f's corner
//     con2, con3.xy: the offsets of the other three gathers from the first.
#ifndef EASU_GLSL
#define EASU_GLSL

#include "filter_math.glsl"

// Adds the cross around one centre texel to the direction and edge strength, with the texel's
// bilinear weight.
void easuAnalyse(inout fsr_vec2 dir, inout fsr_float strength, fsr_float weight, fsr_float up,
                 fsr_float left, fsr_float centre, fsr_float right, fsr_float down) {
    const fsr_vec2 gradient = fsr_vec2(right - left, down - up);
    const fsr_vec2 steepest_side = fsr_vec2(max(abs(right - centre), abs(centre - left)),
                                          max(abs(down - centre), abs(centre - up)));
    // Both sides rising the same way give |gradient| >= steepest side; a reversal gives less.
    const fsr_vec2 ramp = clamp(abs(gradient) * fsr_vec2(approxRcp(steepest_side.x),
                                                       approxRcp(steepest_side.y)),
                               fsr_float(0.0), fsr_float(1.0));
    dir += gradient * weight;
    strength += dot(ramp, ramp) * weight;
}

// Adds one texel, `offset` away from the output position, to the filter.
void easuTap(inout fsr_vec3 sum, inout fsr_float total, fsr_vec2 offset, fsr_vec2 dir, fsr_vec2 axes,
             fsr_float lobe, fsr_float window_end, fsr_vec3 colour) {
    // Into the edge's frame: x along the gradient, y along the edge, then scaled per axis.
    const fsr_vec2 v =
        fsr_vec2(offset.x * dir.x + offset.y * dir.y, offset.y * dir.x - offset.x * dir.y) * axes;
    const fsr_float d2 = min(dot(v, v), window_end);
    // (25/16 (2/5 d2 - 1)^2 - 9/16) (lobe d2 - 1)^2 approximates a Lanczos kernel of radius 2
    // with a windowed negative lobe, without trigonometry or a square root.
    const fsr_float base = fsr_float(0.4) * d2 - fsr_float(1.0);
    const fsr_float window = lobe * d2 - fsr_float(1.0);
    const fsr_float w =
        (fsr_float(25.0 / 16.0) * base * base - fsr_float(9.0 / 16.0)) * (window * window);
    sum += colour * w;
    total += w;
}

fsr_vec3 easuFilter(uvec2 pixel, uvec4 con0, uvec4 con1, uvec4 con2, uvec4 con3) {
    // Positions stay in 32 bits: half precision cannot address texels of a large image.
    const vec2 position = vec2(pixel) * uintBitsToFloat(con0.xy) + uintBitsToFloat(con0.zw);
    const vec2 corner = floor(position);
    const fsr_vec2 frac = fsr_vec2(position - corner);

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

    // Luma doubled, from the colour's cheap weights 1/2, 1, 1/2.
    const fsr_vec4 l0 = r0 * fsr_float(0.5) + g0 + b0 * fsr_float(0.5);
    const fsr_vec4 l1 = r1 * fsr_float(0.5) + g1 + b1 * fsr_float(0.5);
    const fsr_vec4 l2 = r2 * fsr_float(0.5) + g2 + b2 * fsr_float(0.5);
    const fsr_vec4 l3 = r3 * fsr_float(0.5) + g3 + b3 * fsr_float(0.5);
    const fsr_float lb = l0.x, lc = l0.y;
    const fsr_float le = l1.w, lf = l1.z, li = l1.x, lj = l1.y;
    const fsr_float lg = l2.w, lh = l2.z, lk = l2.x, ll = l2.y;
    const fsr_float ln = l3.w, lo = l3.z;

    const fsr_float one = fsr_float(1.0);
    fsr_vec2 dir = fsr_vec2(0.0);
    fsr_float strength = fsr_float(0.0);
    easuAnalyse(dir, strength, (one - frac.x) * (one - frac.y), lb, le, lf, lg, lj);
    easuAnalyse(dir, strength, frac.x * (one - frac.y), lc, lf, lg, lh, lk);
    easuAnalyse(dir, strength, (one - frac.x) * frac.y, lf, li, lj, lk, ln);
    easuAnalyse(dir, strength, frac.x * frac.y, lg, lj, lk, ll, lo);

    // A flat neighbourhood has no direction: any will do, the kernel is round there.
    const fsr_float dir_length2 = dot(dir, dir);
    const bool no_gradient = dir_length2 < fsr_float(1.0 / 32768.0);
    dir = no_gradient ? fsr_vec2(1.0, 0.0) : dir * inversesqrt(dir_length2);
    // Strength 0..2 from the two axes, shaped to 0..1.
    strength = strength * fsr_float(0.5);
    strength *= strength;
    // 1 on an axis, sqrt(2) on a diagonal: the footprint's reach along the edge.
    const fsr_float stretch = dot(dir, dir) / max(abs(dir.x), abs(dir.y));
    const fsr_vec2 axes = fsr_vec2(one + (stretch - one) * strength, one - fsr_float(0.5) * strength);
    const fsr_float lobe = fsr_float(0.5) - fsr_float(0.29) * strength;
    const fsr_float window_end = one / lobe;

    const fsr_vec3 cb = fsr_vec3(r0.x, g0.x, b0.x), cc = fsr_vec3(r0.y, g0.y, b0.y);
    const fsr_vec3 ce = fsr_vec3(r1.w, g1.w, b1.w), cf = fsr_vec3(r1.z, g1.z, b1.z);
    const fsr_vec3 ci = fsr_vec3(r1.x, g1.x, b1.x), cj = fsr_vec3(r1.y, g1.y, b1.y);
    const fsr_vec3 cg = fsr_vec3(r2.w, g2.w, b2.w), ch = fsr_vec3(r2.z, g2.z, b2.z);
    const fsr_vec3 ck = fsr_vec3(r2.x, g2.x, b2.x), cl = fsr_vec3(r2.y, g2.y, b2.y);
    const fsr_vec3 cn = fsr_vec3(r3.w, g3.w, b3.w), co = fsr_vec3(r3.z, g3.z, b3.z);

    fsr_vec3 sum = fsr_vec3(0.0);
    fsr_float total = fsr_float(0.0);
    easuTap(sum, total, fsr_vec2(0.0, -1.0) - frac, dir, axes, lobe, window_end, cb);
    easuTap(sum, total, fsr_vec2(1.0, -1.0) - frac, dir, axes, lobe, window_end, cc);
    easuTap(sum, total, fsr_vec2(-1.0, 0.0) - frac, dir, axes, lobe, window_end, ce);
    easuTap(sum, total, fsr_vec2(0.0, 0.0) - frac, dir, axes, lobe, window_end, cf);
    easuTap(sum, total, fsr_vec2(1.0, 0.0) - frac, dir, axes, lobe, window_end, cg);
    easuTap(sum, total, fsr_vec2(2.0, 0.0) - frac, dir, axes, lobe, window_end, ch);
    easuTap(sum, total, fsr_vec2(-1.0, 1.0) - frac, dir, axes, lobe, window_end, ci);
    easuTap(sum, total, fsr_vec2(0.0, 1.0) - frac, dir, axes, lobe, window_end, cj);
    easuTap(sum, total, fsr_vec2(1.0, 1.0) - frac, dir, axes, lobe, window_end, ck);
    easuTap(sum, total, fsr_vec2(2.0, 1.0) - frac, dir, axes, lobe, window_end, cl);
    easuTap(sum, total, fsr_vec2(0.0, 2.0) - frac, dir, axes, lobe, window_end, cn);
    easuTap(sum, total, fsr_vec2(1.0, 2.0) - frac, dir, axes, lobe, window_end, co);

    const fsr_vec3 lowest = min(min(cf, cg), min(cj, ck));
    const fsr_vec3 highest = max(max(cf, cg), max(cj, ck));
    return clamp(sum / total, lowest, highest);
}

#endif
