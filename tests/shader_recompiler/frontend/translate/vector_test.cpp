// Vector ALU translation: every handler's result through the interpreter (float, integer and bit
// operations, carries, compares, conversions, 64-bit, 16-bit, packed, mixed-precision, cube maps,
// relative moves, bit scans), the IR shapes the rules fix, and the stops.
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "tests/shader_recompiler/frontend/translate/translate_fixture.h"
#include "tests/support/gpu_stop.h"

namespace Shader::Gcn::Test {
namespace {

using O = Opcode;

constexpr f32 Inf = std::numeric_limits<f32>::infinity();
// A quiet NaN whose low bits are clear. The legacy minimum and maximum cases use 0x7FC00001 as a
// second NaN, and the differing last bit shows that the source itself was returned and not some
// default NaN.
const f32 NaN = std::bit_cast<f32>(0x7FC00000u);

// The destination is fixed at v0, so cases whose result must land elsewhere, such as the 64-bit
// conversions into v4 and v5, build their code with Encoder directly.
Encoder Vop1(Opcode op, Operand src0 = V(1)) {
    return Encoder{}.Vop1(op, V(0), src0);
}
// Opcodes that also read their destination, such as V_MAC_F32, use v0 as the addend here, so those
// cases list a starting value for v0: 2 * 3 + 1 = 7.
Encoder Vop2(Opcode op, Operand src0 = V(1), Operand src1 = V(2)) {
    return Encoder{}.Vop2(op, V(0), src0, src1);
}
// Three sources are encoded even for opcodes that use two. The default third source is v3, which
// the multiplies in IntegerArithmetic set to 0 through Int3.
Encoder Vop3(Opcode op, Operand src0 = V(1), Operand src1 = V(2), Operand src2 = V(3),
             const Vop3Mods& mods = {}) {
    return Encoder{}.Vop3(op, V(0), src0, src1, src2, mods);
}
// With the default modifiers the low lane works on the low halves and the high lane on the high
// halves. Cases that need another choice, or whole 32-bit sources in the mixed-precision forms,
// set op_sel and op_sel_hi themselves.
Encoder Vop3p(Opcode op, Operand src0 = V(1), Operand src1 = V(2), Operand src2 = V(3),
              const Vop3pMods& mods = {}) {
    return Encoder{}.Vop3p(op, V(0), src0, src1, src2, mods);
}

// A float operation of one, two or three sources, checked against the host's value.
ValueCase Float1(Opcode op, f32 a, f32 expected) {
    // The case is named after the opcode, so several cases of one opcode share a name. Cases that
    // need telling apart are written out with their own text.
    return {std::string{Gcn::NameOf(op)}, Vop1(op), {{v(1), F(a)}}, {{v(0), F(expected)}}};
}
ValueCase Float2(Opcode op, f32 a, f32 b, f32 expected) {
    // The first value goes to v1 and the second to v2 whatever the opcode does with them. A
    // reversed form therefore swaps the roles: V_SUBREV_F32 of 1.5 and 2.25 expects 2.25 - 1.5 =
    // 0.75.
    return {std::string{Gcn::NameOf(op)}, Vop2(op), {{v(1), F(a)}, {v(2), F(b)}},
            {{v(0), F(expected)}}};
}
ValueCase Float3(Opcode op, f32 a, f32 b, f32 c, f32 expected) {
    // This goes through the three-operand encoding, so it suits opcodes that read v1, v2 and v3 in
    // that order and leave their result in v0.
    return {std::string{Gcn::NameOf(op)}, Vop3(op), {{v(1), F(a)}, {v(2), F(b)}, {v(3), F(c)}},
            {{v(0), F(expected)}}};
}
ValueCase Int2(Opcode op, u32 a, u32 b, u32 expected) {
    // Operands are raw 32-bit patterns, so signed inputs and results are written as casts or as
    // hexadecimal, for example 0xFFFFFFFF for -1.
    return {std::string{Gcn::NameOf(op)}, Vop2(op), {{v(1), a}, {v(2), b}}, {{v(0), expected}}};
}
ValueCase Int3(Opcode op, u32 a, u32 b, u32 c, u32 expected) {
    // The third value is placed in v3 even when the opcode takes two sources; the high and low
    // multiplies pass 0 there and expect a result that does not depend on it.
    return {std::string{Gcn::NameOf(op)}, Vop3(op), {{v(1), a}, {v(2), b}, {v(3), c}},
            {{v(0), expected}}};
}

TEST(GcnVectorAlu, FloatArithmetic) {
    // The fused cases rest on one product: (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24. A float near 1 has
    // steps of 2^-23, so 2^-24 is a tie that rounds to even and is lost when the product is
    // rounded first. V_MAD_F32 then gives 2^-11, while a single rounding keeps 2^-11 + 2^-24. The
    // literal is the multiplier in V_MADMK_F32 (2 * 3 + 0.5) and the addend in V_MADAK_F32 (2 * 3
    // + 0.5), hence the equal results.
    ExpectValues({
        Float2(O::V_ADD_F32, 1.5f, 2.25f, 3.75f),
        Float2(O::V_SUB_F32, 1.5f, 2.25f, -0.75f),
        Float2(O::V_SUBREV_F32, 1.5f, 2.25f, 0.75f),
        Float2(O::V_MUL_F32, 1.5f, -4.0f, -6.0f),
        Float2(O::V_MUL_F32, 0.0f, Inf, 0.0f * Inf),
        Float2(O::V_MUL_F32, -0.0f, NaN, -0.0f * NaN),
        // The legacy multiply gives +0.0 for a zero source, whatever the other one is.
        Float2(O::V_MUL_LEGACY_F32, 0.0f, Inf, 0.0f),
        Float2(O::V_MUL_LEGACY_F32, -0.0f, NaN, 0.0f),
        Float2(O::V_MUL_LEGACY_F32, Inf, -0.0f, 0.0f),
        Float2(O::V_MUL_LEGACY_F32, 2.0f, 3.0f, 6.0f),
        {"v_mac_f32", Vop2(O::V_MAC_F32), {{v(0), F(1.0f)}, {v(1), F(2.0f)}, {v(2), F(3.0f)}},
         {{v(0), F(7.0f)}}},
        {"v_mac_legacy_f32", Vop2(O::V_MAC_LEGACY_F32),
         {{v(0), F(1.0f)}, {v(1), F(0.0f)}, {v(2), F(Inf)}}, {{v(0), F(0.0f * Inf + 1.0f)}}},
        Float3(O::V_MAD_F32, 2.0f, 3.0f, 4.0f, 10.0f),
        Float3(O::V_MAD_LEGACY_F32, 2.0f, 3.0f, -4.0f, 2.0f),
        // One rounding for the fused forms, two for the separate multiply and add.
        Float3(O::V_FMA_F32, 1.0f + 0x1p-12f, 1.0f + 0x1p-12f, -1.0f, 0x1p-11f + 0x1p-24f),
        Float3(O::V_MAD_F32, 1.0f + 0x1p-12f, 1.0f + 0x1p-12f, -1.0f, 0x1p-11f),
        {"v_madak_f32 is fused", Encoder{}.Vop2(O::V_MADAK_F32, V(0), V(1), V(2), F(-1.0f)),
         {{v(1), F(1.0f + 0x1p-12f)}, {v(2), F(1.0f + 0x1p-12f)}},
         {{v(0), F(0x1p-11f + 0x1p-24f)}}},
        {"v_madmk_f32", Encoder{}.Vop2(O::V_MADMK_F32, V(0), V(1), V(2), F(3.0f)),
         {{v(1), F(2.0f)}, {v(2), F(0.5f)}}, {{v(0), F(6.5f)}}},
        {"v_madak_f32", Encoder{}.Vop2(O::V_MADAK_F32, V(0), V(1), V(2), F(0.5f)),
         {{v(1), F(2.0f)}, {v(2), F(3.0f)}}, {{v(0), F(6.5f)}}},
        Float3(O::V_MIN3_F32, 3.0f, -1.0f, 2.0f, -1.0f),
        Float3(O::V_MAX3_F32, 3.0f, -1.0f, 2.0f, 3.0f),
        Float3(O::V_MED3_F32, 3.0f, -1.0f, 2.0f, 2.0f),
        Float3(O::V_MED3_F32, -1.0f, 2.0f, 3.0f, 2.0f),
        {"v_ldexp_f32", Vop2(O::V_LDEXP_F32), {{v(1), F(1.5f)}, {v(2), static_cast<u32>(-2)}},
         {{v(0), F(0.375f)}}},
    });
}

TEST(GcnVectorAlu, MinMaxAndTheLegacyNanRule) {
    // A NaN in the first source gives 3.0 under both rules, because the ordinary minimum drops the
    // NaN and the legacy one returns its second source. The cases with the NaN second are the ones
    // that tell the rules apart: the legacy forms must hand back 0x7FC00001 unchanged.
    ExpectValues({
        Float2(O::V_MIN_F32, 3.0f, -2.0f, -2.0f),
        Float2(O::V_MAX_F32, 3.0f, -2.0f, 3.0f),
        Float2(O::V_MIN_F32, NaN, 3.0f, 3.0f),
        // The legacy forms return the second source when either is NaN.
        Float2(O::V_MIN_LEGACY_F32, NaN, 3.0f, 3.0f),
        {"v_min_legacy_f32 NaN second", Vop2(O::V_MIN_LEGACY_F32),
         {{v(1), F(3.0f)}, {v(2), 0x7FC00001}}, {{v(0), 0x7FC00001}}},
        Float2(O::V_MIN_LEGACY_F32, 3.0f, -2.0f, -2.0f),
        Float2(O::V_MAX_LEGACY_F32, NaN, 3.0f, 3.0f),
        {"v_max_legacy_f32 NaN second", Vop2(O::V_MAX_LEGACY_F32),
         {{v(1), F(3.0f)}, {v(2), 0x7FC00001}}, {{v(0), 0x7FC00001}}},
        Float2(O::V_MAX_LEGACY_F32, 3.0f, -2.0f, 3.0f),
    });
}

TEST(GcnVectorAlu, FloatFunctions) {
    // Inputs sit where similar functions disagree. Fract of -1.25 is -1.25 - floor(-1.25) = -1.25
    // + 2 = 0.75, not -0.25. 2.5 and 3.5 both lie halfway and go to the even neighbours 2 and 4.
    // The mantissa and exponent split keeps the mantissa in [0.5, 1): 8 = 0.5 * 2^4 gives 4, and
    // 0.1 = 0.8 * 2^-3 gives -3.
    ExpectValues({
        Float1(O::V_FRACT_F32, -1.25f, 0.75f),
        Float1(O::V_TRUNC_F32, -1.75f, -1.0f),
        Float1(O::V_CEIL_F32, 1.25f, 2.0f),
        Float1(O::V_RNDNE_F32, 2.5f, 2.0f),
        Float1(O::V_RNDNE_F32, 3.5f, 4.0f),
        Float1(O::V_FLOOR_F32, -1.25f, -2.0f),
        Float1(O::V_EXP_F32, 3.0f, 8.0f),
        Float1(O::V_LOG_F32, 8.0f, 3.0f),
        Float1(O::V_LOG_CLAMP_F32, 0.25f, -2.0f),
        Float1(O::V_RCP_F32, 2.0f, 0.5f),
        Float1(O::V_RCP_CLAMP_F32, 4.0f, 0.25f),
        Float1(O::V_RCP_IFLAG_F32, -2.0f, -0.5f),
        Float1(O::V_RCP_F32, 0.0f, Inf),
        // The legacy reciprocal turns an infinite result into a zero of its sign.
        Float1(O::V_RCP_LEGACY_F32, 0.0f, 0.0f),
        {"v_rcp_legacy_f32 of -0.0", Vop1(O::V_RCP_LEGACY_F32), {{v(1), F(-0.0f)}},
         {{v(0), 0x80000000}}},
        Float1(O::V_RCP_LEGACY_F32, 2.0f, 0.5f),
        Float1(O::V_RSQ_F32, 4.0f, 0.5f),
        Float1(O::V_RSQ_CLAMP_F32, 16.0f, 0.25f),
        Float1(O::V_RSQ_LEGACY_F32, 0.25f, 2.0f),
        Float1(O::V_SQRT_F32, 2.25f, 1.5f),
        // Sine and cosine count in full turns.
        Float1(O::V_SIN_F32, 0.25f, std::sin(2.0f * std::numbers::pi_v<f32> * 0.25f)),
        Float1(O::V_COS_F32, 0.0f, 1.0f),
        Float1(O::V_COS_F32, 0.5f, std::cos(2.0f * std::numbers::pi_v<f32> * 0.5f)),
        Float1(O::V_FREXP_MANT_F32, 8.0f, 0.5f),
        {"v_frexp_exp_i32_f32", Vop1(O::V_FREXP_EXP_I32_F32), {{v(1), F(8.0f)}}, {{v(0), 4}}},
        {"v_frexp_exp_i32_f32 small", Vop1(O::V_FREXP_EXP_I32_F32), {{v(1), F(0.1f)}},
         {{v(0), static_cast<u32>(-3)}}},
    });
}

TEST(GcnVectorAlu, MovesKeepBitsAndSelectByMask) {
    // 0x7FA00001 is a signalling NaN, so a move that went through float arithmetic could set its
    // quiet bit and fail. The lane under test is lane 0 and reads bit 0 of the mask: a VCC of 2
    // belongs to lane 1 and counts as clear. In the two scalar pair cases VCC holds the opposite
    // of the pair, so selecting by the wrong mask gives the wrong source.
    ExpectValues({
        {"v_mov_b32 NaN payload", Vop1(O::V_MOV_B32), {{v(1), 0x7FA00001}}, {{v(0), 0x7FA00001}}},
        {"v_mov_b32 from a scalar", Vop1(O::V_MOV_B32, S(7)), {{s(7), 0x12345678}},
         {{v(0), 0x12345678}}},
        {"v_cndmask_b32 vcc set", Vop2(O::V_CNDMASK_B32), {{v(1), 1}, {v(2), 2}, {vcc, 1}},
         {{v(0), 2}}},
        {"v_cndmask_b32 vcc clear", Vop2(O::V_CNDMASK_B32), {{v(1), 1}, {v(2), 2}, {vcc, 2}},
         {{v(0), 1}}},
        {"v_cndmask_b32 by a scalar pair", Vop3(O::V_CNDMASK_B32, V(1), V(2), S(4)),
         {{v(1), 1}, {v(2), 2}, {vcc, 0}, {s_pair(4), 1}}, {{v(0), 2}}},
        {"v_cndmask_b32 pair clear", Vop3(O::V_CNDMASK_B32, V(1), V(2), S(4)),
         {{v(1), 1}, {v(2), 2}, {vcc, 1}, {s_pair(4), 0}}, {{v(0), 1}}},
    });
}

TEST(GcnVectorAlu, CarriesGoToVccOrTheScalarDestination) {
    // The carry goes out to the pair at s4 and comes in from the pair at s6. Keeping both apart
    // from VCC lets a case detect a translation that falls back to VCC for either one.
    const auto vop3b = [](Opcode op, Operand src2 = S(6)) {
        return Encoder{}.Vop3b(op, V(0), S(4), V(1), V(2), src2);
    };
    // The carry is a mask bit for lane 0, so 1 means carry or borrow and 0 must be written too:
    // adding 2 and 3 with VCC at 1 expects 5 and a cleared VCC, which also shows that V_ADD_I32
    // takes no carry in. The borrow counts in the comparison as well: 5 - 5 - 1 wraps to
    // 0xFFFFFFFF and borrows, though 5 is not below 5. Where the carry goes to a pair, VCC must be
    // left alone.
    ExpectValues({
        {"v_add_i32 carry", Vop2(O::V_ADD_I32), {{v(1), 0xFFFFFFFF}, {v(2), 1}},
         {{v(0), 0}, {vcc, 1}}},
        {"v_add_i32", Vop2(O::V_ADD_I32), {{v(1), 2}, {v(2), 3}, {vcc, 1}}, {{v(0), 5}, {vcc, 0}}},
        {"v_add_i32 three operands", vop3b(O::V_ADD_I32),
         {{v(1), 0xFFFFFFFF}, {v(2), 1}, {vcc, 0x55}}, {{v(0), 0}, {s_pair(4), 1}}, {vcc}},
        {"v_sub_i32 borrow", Vop2(O::V_SUB_I32), {{v(1), 1}, {v(2), 2}},
         {{v(0), 0xFFFFFFFF}, {vcc, 1}}},
        {"v_subrev_i32", Vop2(O::V_SUBREV_I32), {{v(1), 1}, {v(2), 2}, {vcc, 1}},
         {{v(0), 1}, {vcc, 0}}},
        {"v_subrev_i32 borrow", Vop2(O::V_SUBREV_I32), {{v(1), 3}, {v(2), 2}},
         {{v(0), 0xFFFFFFFF}, {vcc, 1}}},
        {"v_addc_u32 carry in", Vop2(O::V_ADDC_U32), {{v(1), 0xFFFFFFFF}, {v(2), 0}, {vcc, 1}},
         {{v(0), 0}, {vcc, 1}}},
        {"v_addc_u32", Vop2(O::V_ADDC_U32), {{v(1), 2}, {v(2), 3}, {vcc, 1}},
         {{v(0), 6}, {vcc, 0}}},
        {"v_addc_u32 three operands", vop3b(O::V_ADDC_U32),
         {{v(1), 2}, {v(2), 3}, {s_pair(6), 1}, {vcc, 0}}, {{v(0), 6}, {s_pair(4), 0}}, {vcc}},
        {"v_subb_u32 5 - 5 - 1", Vop2(O::V_SUBB_U32), {{v(1), 5}, {v(2), 5}, {vcc, 1}},
         {{v(0), 0xFFFFFFFF}, {vcc, 1}}},
        {"v_subb_u32", Vop2(O::V_SUBB_U32), {{v(1), 9}, {v(2), 5}, {vcc, 1}},
         {{v(0), 3}, {vcc, 0}}},
        {"v_subbrev_u32", Vop2(O::V_SUBBREV_U32), {{v(1), 5}, {v(2), 9}, {vcc, 1}},
         {{v(0), 3}, {vcc, 0}}},
        {"v_subbrev_u32 borrow", vop3b(O::V_SUBBREV_U32),
         {{v(1), 5}, {v(2), 5}, {s_pair(6), 1}, {vcc, 0}}, {{v(0), 0xFFFFFFFF}, {s_pair(4), 1}}, {vcc}},
    });
}

TEST(GcnVectorAlu, IntegerArithmetic) {
    // The 24-bit forms drop the top byte first: 0xFF000003 counts as 3, and 0x00FFFFFF is -1 when
    // signed, so the signed multiply-add gives -1 * 3 + 10 = 7. The three-way cases reuse 5,
    // 0xFFFFFFFE and 3, whose order depends on the sign: the median is 3 for signed (-2, 3, 5) and
    // 5 for unsigned. Shift amounts wrap at 32, so V_ADD_LSHL_U32 computes (1 + 2) << (33 & 31) =
    // 6 and V_LSHL_ADD_U32 computes (3 << 2) + 1 = 13.
    ExpectValues({
        Int2(O::V_MUL_I32_I24, 0x00FFFFFF, 2, static_cast<u32>(-2)),
        Int2(O::V_MUL_U32_U24, 0x00FFFFFF, 2, 0x1FFFFFE),
        Int2(O::V_MUL_U32_U24, 0xFF000003, 0x12000002, 6),
        Int3(O::V_MAD_I32_I24, 0x00FFFFFF, 3, 10, 7),
        Int3(O::V_MAD_U32_U24, 0xFF000003, 4, 10, 22),
        Int3(O::V_MUL_LO_U32, 0x10001, 0x10001, 0, 0x20001),
        Int3(O::V_MUL_LO_I32, 0xFFFFFFFF, 5, 0, static_cast<u32>(-5)),
        Int3(O::V_MUL_HI_U32, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFE),
        Int3(O::V_MUL_HI_I32, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0),
        Int3(O::V_MUL_HI_I32, 0x80000000, 2, 0, 0xFFFFFFFF),
        Int2(O::V_MIN_I32, 0xFFFFFFFF, 1, 0xFFFFFFFF),
        Int2(O::V_MIN_U32, 0xFFFFFFFF, 1, 1),
        Int2(O::V_MAX_I32, 0xFFFFFFFF, 1, 1),
        Int2(O::V_MAX_U32, 0xFFFFFFFF, 1, 0xFFFFFFFF),
        Int3(O::V_MIN3_I32, 5, 0xFFFFFFFE, 3, 0xFFFFFFFE),
        Int3(O::V_MIN3_U32, 5, 0xFFFFFFFE, 3, 3),
        Int3(O::V_MAX3_I32, 5, 0xFFFFFFFE, 3, 5),
        Int3(O::V_MAX3_U32, 5, 0xFFFFFFFE, 3, 0xFFFFFFFE),
        Int3(O::V_MED3_I32, 5, 0xFFFFFFFE, 3, 3),
        Int3(O::V_MED3_U32, 5, 0xFFFFFFFE, 3, 5),
        Int3(O::V_SAD_U32, 3, 10, 5, 12),
        Int3(O::V_SAD_U32, 10, 3, 5, 12),
        {"v_sad_u32 with a zero", Vop3(O::V_SAD_U32, Int(0), V(2), V(3)),
         {{v(2), 9}, {v(3), 1}}, {{v(0), 10}}},
        Int3(O::V_ADD3_U32, 0xFFFFFFFF, 2, 3, 4),
        Int3(O::V_ADD_LSHL_U32, 1, 2, 33, 6),
        Int3(O::V_LSHL_ADD_U32, 3, 34, 1, 13),
        Int2(O::V_BCNT_U32_B32, 0xF0F0, 2, 10),
        // This lane is lane 0: no lane lies below it, so the count is the base.
        Int2(O::V_MBCNT_LO_U32_B32, 0xFFFFFFFF, 7, 7),
        Int3(O::V_MBCNT_HI_U32_B32, 0xFFFFFFFF, 7, 0, 7),
    });
}

// V_ALIGNBIT_B32 shifts the 64-bit value src0:src1 right and keeps the low word. An amount of 40
// counts as 8 and gives 0x789ABCDE, the same as one byte in V_ALIGNBYTE_B32, whose amount of 4
// wraps to 0 and returns src1. V_BFI_B32 takes src1 where the mask bit is set and src2 where it is
// clear.
TEST(GcnVectorAlu, BitOperations) {
    // A bit field offset counts five bits, so 40 means 8 and 0x12345678 yields 0x56. A field at
    // offset 28 with width 8 has just four bits left: unsigned it reads 0xF, and signed its top
    // bit is bit 31, so 0x8 extends to 0xFFFFFFF8. The immediate forms repeat this because the
    // translation reduces constant fields itself, as IrShapesOfTheRules checks, and must reach the
    // same answer as for registers.
    ExpectValues({
        Int2(O::V_AND_B32, 0xF0F0, 0xFF00, 0xF000),
        Int2(O::V_OR_B32, 0xF0F0, 0xFF00, 0xFFF0),
        Int2(O::V_XOR_B32, 0xF0F0, 0xFF00, 0x0FF0),
        {"v_not_b32", Vop1(O::V_NOT_B32), {{v(1), 0xF0F0}}, {{v(0), 0xFFFF0F0F}}},
        // Shift amounts count five bits; the reversed forms take theirs from src0.
        Int2(O::V_LSHR_B32, 0x80000000, 33, 0x40000000),
        Int2(O::V_LSHRREV_B32, 33, 0x80000000, 0x40000000),
        Int2(O::V_ASHR_I32, 0x80000000, 33, 0xC0000000),
        Int2(O::V_ASHRREV_I32, 33, 0x80000000, 0xC0000000),
        Int2(O::V_LSHL_B32, 3, 33, 6),
        Int2(O::V_LSHLREV_B32, 33, 3, 6),
        Int2(O::V_BFM_B32, 4, 8, 0xF00),
        Int2(O::V_BFM_B32, 36, 40, 0xF00),
        Int3(O::V_BFE_U32, 0x12345678, 4, 8, 0x67),
        Int3(O::V_BFE_I32, 0x000000F0, 4, 4, 0xFFFFFFFF),
        Int3(O::V_BFE_U32, 0x12345678, 40, 8, 0x56),
        // A field reaching past bit 31 ends there.
        Int3(O::V_BFE_U32, 0xF0000000, 28, 8, 0xF),
        Int3(O::V_BFE_I32, 0x80000000, 28, 8, 0xFFFFFFF8),
        {"v_bfe_u32 immediate offset 40", Vop3(O::V_BFE_U32, V(1), Int(40), Int(8)),
         {{v(1), 0x12345678}}, {{v(0), 0x56}}},
        {"v_bfe_i32 immediate field past bit 31", Vop3(O::V_BFE_I32, V(1), Int(28), Int(40)),
         {{v(1), 0x80000000}}, {{v(0), 0xFFFFFFF8}}},
        Int3(O::V_BFI_B32, 0xFF00FF00, 0x12345678, 0x9ABCDEF0, 0x12BC56F0),
        {"v_bfrev_b32", Vop1(O::V_BFREV_B32), {{v(1), 0x00000003}}, {{v(0), 0xC0000000}}},
        Int3(O::V_ALIGNBIT_B32, 0x12345678, 0x9ABCDEF0, 0, 0x9ABCDEF0),
        Int3(O::V_ALIGNBIT_B32, 0x12345678, 0x9ABCDEF0, 31, (0x12345678u << 1) | 1),
        Int3(O::V_ALIGNBIT_B32, 0x12345678, 0x9ABCDEF0, 40, 0x789ABCDE),
        Int3(O::V_ALIGNBYTE_B32, 0x12345678, 0x9ABCDEF0, 1, 0x789ABCDE),
        Int3(O::V_ALIGNBYTE_B32, 0x12345678, 0x9ABCDEF0, 4, 0x9ABCDEF0),
        Int3(O::V_LSHL_OR_B32, 3, 33, 1, 7),
        Int3(O::V_AND_OR_B32, 0xFF, 0x0F0F, 0x1000, 0x100F),
        Int3(O::V_OR3_B32, 1, 2, 4, 7),
    });
}

// The host's answer for each compare condition, for float, signed and unsigned operands.
struct CompareRow {
    Opcode op;
    // One signature serves every operand type because the operands are widened to f64 first. That
    // is exact for f32, s32 and u32. 64-bit integers above 2^53 may round, so their inputs must
    // keep their order after rounding: ~u64{0} becomes 2^64, which is still above 1.
    std::function<bool(f64, f64)> holds; // on the operands' values
    // Set for the V_CMPX opcodes, which write their result to EXEC as well as to the scalar
    // destination.
    bool set_exec = false;
};

// Runs each row against each input pair, so adding an opcode or an input widens the whole table. T
// decides how the operands are encoded and printed; is_64 decides whether they occupy one register
// or two, and must agree with the width of T and of the opcodes.
template <typename T>
void ExpectCompares(const std::vector<CompareRow>& rows, const std::vector<std::pair<T, T>>& inputs,
                    bool is_64) {
    std::vector<ValueCase> cases;
    for (const CompareRow& row : rows) {
        for (const auto& [a, b] : inputs) {
            // The expected value comes from the host's own comparison and not from a table, so NaN
            // behaviour follows from the row's predicate. A NaN stays a NaN when widened to f64.
            const bool expected = row.holds(static_cast<f64>(a), static_cast<f64>(b));
            // Integers are widened by a plain cast. Floats must not take that branch, because a
            // cast would turn 1.0f into the integer 1 instead of keeping its encoding, 0x3F800000.
            const auto bits = [](T value) -> u64 {
                if constexpr (std::is_same_v<T, f32>) {
                    return F(value);
                } else if constexpr (std::is_same_v<T, f64>) {
                    return D(value);
                } else {
                    return static_cast<u64>(value);
                }
            };
            // The operands start at v2 and v4 so that the 64-bit forms, which take v2 with v3 and
            // v4 with v5, do not overlap. The encoded instruction is the same for both widths.
            const Reg x = is_64 ? v_pair(2) : v(2);
            const Reg y = is_64 ? v_pair(4) : v(4);
            // VCC starts as the opposite of the expected result, so a compare that does not write
            // it fails whichever way the condition goes.
            ValueCase c{fmt::format("{} {} {}", Gcn::NameOf(row.op), a, b),
                        Encoder{}.Vopc(row.op, V(2), V(4)),
                        {{x, bits(a)}, {y, bits(b)}, {vcc, expected ? 0u : 1u}},
                        {{vcc, expected ? 1u : 0u}}};
            // The lane has to be active at the start for this to hold, since an inactive lane
            // would leave EXEC at 0 even when the condition is true.
            // ExecWritesAndScalarDestinations covers that case with an explicit EXEC.
            if (row.set_exec) {
                c.out.push_back({exec, expected ? 1u : 0u});
            }
            cases.push_back(c);
        }
    }
    ExpectValues(cases);
}

TEST(GcnVectorCompare, FloatConditionsAgainstTheHost) {
    // The negated compares hold for unordered operands: NEQ of NaN is the NaN test.
    const auto lt = [](f64 a, f64 b) { return a < b; };
    // Host comparisons with a NaN operand are false for <, <=, >, >= and ==, which is what the
    // ordered conditions need without any special case.
    const auto eq = [](f64 a, f64 b) { return a == b; };
    const auto le = [](f64 a, f64 b) { return a <= b; };
    const auto gt = [](f64 a, f64 b) { return a > b; };
    // This is not a != b, because != is true when an operand is NaN. Two ordered comparisons
    // joined by "or" are false for NaN, as the less-or-greater condition requires.
    const auto lg = [](f64 a, f64 b) { return a < b || a > b; };
    const auto ge = [](f64 a, f64 b) { return a >= b; };
    // The unordered condition: true as soon as one operand is NaN, whatever the other one is.
    const auto u = [](f64 a, f64 b) { return std::isnan(a) || std::isnan(b); };
    // Builds the negated conditions from the ordered ones, capturing the predicate by value.
    // Negation is not the same as the opposite comparison: for NaN and 1.0, no(lt) is true while
    // ge is false, so V_CMP_NLT_F32 must not be translated as V_CMP_GE_F32.
    const auto no = [](auto holds) { return [holds](f64 a, f64 b) { return !holds(a, b); }; };
    const auto never = [](f64, f64) { return false; };
    const auto always = [](f64, f64) { return true; };
    // The third member marks the V_CMPX rows, whose result is also expected in EXEC; rows without
    // it default to false.
    const std::vector<CompareRow> rows32{
        {O::V_CMP_F_F32, never},      {O::V_CMP_LT_F32, lt},         {O::V_CMP_EQ_F32, eq},
        {O::V_CMP_LE_F32, le},        {O::V_CMP_GT_F32, gt},         {O::V_CMP_LG_F32, lg},
        {O::V_CMP_GE_F32, ge},        {O::V_CMP_U_F32, u},           {O::V_CMP_NGE_F32, no(ge)},
        {O::V_CMP_NGT_F32, no(gt)},   {O::V_CMP_NLE_F32, no(le)},    {O::V_CMP_NEQ_F32, no(eq)},
        {O::V_CMP_NLT_F32, no(lt)},   {O::V_CMPX_F_F32, never, true}, {O::V_CMPX_LT_F32, lt, true},
        {O::V_CMPX_EQ_F32, eq, true}, {O::V_CMPX_LE_F32, le, true},  {O::V_CMPX_GT_F32, gt, true},
        {O::V_CMPX_LG_F32, lg, true}, {O::V_CMPX_GE_F32, ge, true},
        {O::V_CMPX_NGE_F32, no(ge), true}, {O::V_CMPX_NLG_F32, no(lg), true},
        {O::V_CMPX_NGT_F32, no(gt), true}, {O::V_CMPX_NLE_F32, no(le), true},
        {O::V_CMPX_NEQ_F32, no(eq), true}, {O::V_CMPX_NLT_F32, no(lt), true},
        {O::V_CMPX_TRU_F32, always, true},
    };
    const f32 nan = NaN;
    // The pairs cover less, greater, equal, one NaN and two NaNs. The last pair has identical bits
    // in both operands, so a V_CMP_EQ_F32 done on integers would wrongly hold there.
    ExpectCompares<f32>(rows32, {{1.0f, 2.0f}, {2.0f, 1.0f}, {2.0f, 2.0f}, {nan, 1.0f}, {nan, nan}},
                        false);
    const std::vector<CompareRow> rows64{
        {O::V_CMP_F_F64, never},    {O::V_CMP_LT_F64, lt},       {O::V_CMP_EQ_F64, eq},
        {O::V_CMP_LE_F64, le},      {O::V_CMP_GT_F64, gt},       {O::V_CMP_LG_F64, lg},
        {O::V_CMP_GE_F64, ge},      {O::V_CMP_U_F64, u},         {O::V_CMP_NGE_F64, no(ge)},
        {O::V_CMP_NGT_F64, no(gt)}, {O::V_CMP_NLE_F64, no(le)},  {O::V_CMP_NEQ_F64, no(eq)},
        {O::V_CMP_NLT_F64, no(lt)},
    };
    const f64 nan64 = std::numeric_limits<f64>::quiet_NaN();
    // The NaN is in the second operand here, while the 32-bit inputs have it in the first or in
    // both, so between them both positions are covered.
    ExpectCompares<f64>(rows64, {{1.0, 2.0}, {2.0, 1.0}, {2.0, 2.0}, {1.0, nan64}}, true);
}

TEST(GcnVectorCompare, IntegerConditionsAgainstTheHost) {
    const auto lt = [](f64 a, f64 b) { return a < b; };
    const auto eq = [](f64 a, f64 b) { return a == b; };
    const auto le = [](f64 a, f64 b) { return a <= b; };
    const auto gt = [](f64 a, f64 b) { return a > b; };
    // Integers have no unordered values, so plain inequality is right here, unlike in the float
    // test.
    const auto ne = [](f64 a, f64 b) { return a != b; };
    const auto ge = [](f64 a, f64 b) { return a >= b; };
    const auto never = [](f64, f64) { return false; };
    const auto always = [](f64, f64) { return true; };
    // The pair {-1, 1} has the same bits as {0xFFFFFFFF, 1} in the unsigned list below.
    // V_CMP_LT_I32 must hold for it and V_CMP_LT_U32 must not, so mixing up the signedness of an
    // ordered compare fails on that pair.
    ExpectCompares<s32>({{O::V_CMP_LT_I32, lt},         {O::V_CMP_EQ_I32, eq},
                         {O::V_CMP_LE_I32, le},         {O::V_CMP_GT_I32, gt},
                         {O::V_CMP_NE_I32, ne},         {O::V_CMP_GE_I32, ge},
                         {O::V_CMPX_LT_I32, lt, true},  {O::V_CMPX_EQ_I32, eq, true},
                         {O::V_CMPX_LE_I32, le, true},  {O::V_CMPX_GT_I32, gt, true},
                         {O::V_CMPX_LG_I32, ne, true},  {O::V_CMPX_GE_I32, ge, true}},
                        {{1, 2}, {2, 1}, {2, 2}, {-1, 1}}, false);
    ExpectCompares<u32>({{O::V_CMP_F_U32, never},        {O::V_CMP_LT_U32, lt},
                         {O::V_CMP_EQ_U32, eq},          {O::V_CMP_LE_U32, le},
                         {O::V_CMP_GT_U32, gt},          {O::V_CMP_NE_U32, ne},
                         {O::V_CMP_GE_U32, ge},          {O::V_CMP_TRU_U32, always},
                         {O::V_CMPX_F_U32, never, true}, {O::V_CMPX_LT_U32, lt, true},
                         {O::V_CMPX_EQ_U32, eq, true},   {O::V_CMPX_LE_U32, le, true},
                         {O::V_CMPX_GT_U32, gt, true},   {O::V_CMPX_NE_U32, ne, true},
                         {O::V_CMPX_GE_U32, ge, true},   {O::V_CMPX_TRU_U32, always, true}},
                        {{1, 2}, {2, 1}, {2, 2}, {0xFFFFFFFF, 1}}, false);
    // 64-bit operands that differ only in their high words.
    constexpr s64 big = s64{1} << 40;
    // The low word of 2^40 is 0, below the low word of 1. A translation that looked at low words
    // alone would order {1, big} the wrong way round. The negative input needs the sign taken from
    // bit 63.
    ExpectCompares<s64>({{O::V_CMP_F_I64, never},  {O::V_CMP_LT_I64, lt},  {O::V_CMP_EQ_I64, eq},
                         {O::V_CMP_LE_I64, le},    {O::V_CMP_GT_I64, gt},  {O::V_CMP_LG_I64, ne},
                         {O::V_CMP_GE_I64, ge},    {O::V_CMP_TRU_I64, always},
                         {O::V_CMPX_EQ_I64, eq, true}},
                        {{1, big}, {big, 1}, {big, big}, {-big, 1}}, true);
    // The largest u64 against 1 plays the part that a negative number plays in the signed list:
    // read as signed it would be -1, and less-than would hold when it must not.
    ExpectCompares<u64>({{O::V_CMP_LT_U64, lt},
                         {O::V_CMP_EQ_U64, eq},
                         {O::V_CMP_GT_U64, gt},
                         {O::V_CMP_LG_U64, ne},
                         {O::V_CMPX_EQ_U64, eq, true},
                         {O::V_CMPX_LG_U64, ne, true}},
                        {{1, u64{1} << 40}, {u64{1} << 40, 1}, {u64{1} << 40, u64{1} << 40},
                         {~u64{0}, 1}}, true);
}

TEST(GcnVectorCompare, ExecWritesAndScalarDestinations) {
    // The V_CMPX results are the condition combined with the incoming EXEC, and the scalar
    // destination gets the same mask. An always-true compare in an inactive lane therefore clears
    // VCC from 1 to 0. With a pair at s10 as destination VCC must stay untouched, and a plain
    // V_CMP must leave EXEC alone too. The comparison 0 > -1 holds only when read as signed.
    ExpectValues({
        // Active lanes stay active and the destination gets the unchanged mask.
        {"v_cmpx_tru_f32", Encoder{}.Vopc(O::V_CMPX_TRU_F32, V(1), V(2)), {{exec, 1}},
         {{exec, 1}, {vcc, 1}}},
        {"v_cmpx_f_u32", Encoder{}.Vopc(O::V_CMPX_F_U32, V(1), V(2)), {{exec, 1}, {vcc, 1}},
         {{exec, 0}, {vcc, 0}}},
        // An inactive lane stays inactive.
        {"v_cmpx_tru_f32 inactive", Encoder{}.Vopc(O::V_CMPX_TRU_F32, V(1), V(2)),
         {{exec, 0}, {vcc, 1}}, {{exec, 0}, {vcc, 0}}},
        {"v_cmp_eq_u32 to a scalar pair",
         Encoder{}.Vop3(O::V_CMP_EQ_U32, S(10), V(1), V(2)), {{v(1), 3}, {v(2), 3}},
         {{s_pair(10), 1}}, {vcc, exec}},
        {"v_cmpx_gt_i32 to a scalar pair",
         Encoder{}.Vop3(O::V_CMPX_GT_I32, S(10), V(1), Int(-1)), {{v(1), 0}, {exec, 1}},
         {{s_pair(10), 1}, {exec, 1}}, {vcc}},
    });
}

// The class mask as an operand: an inline constant or literal is an immediate, a register is not.
bool ClassHolds(const InstOperand& mask, u32 value) {
    // The instruction is encoded with v2 as its mask and decoded once, and the mask operand is
    // then replaced below. This lets a caller hand the translation any operand kind, a literal
    // included, without depending on how the encoder would write it.
    std::vector<GcnInst> insts = orvex::test::DecodeAll(
        Encoder{}.Vop3(O::V_CMP_CLASS_F32, VccLo, V(1), V(2)).Sopp(O::S_ENDPGM).Span());
    // This must happen before the translation runs, because the choice between an immediate and a
    // register mask depends on the operand kind found there.
    insts[0].src[1] = mask;
    GcnTranslation translation{ComputeStage()};
    translation.Translate(insts, false);
    // The registers have to be set before Run, since the translated block reads them when it
    // executes.
    Interpreter lane;
    lane.regs.vgpr[1] = value;
    // Used when the mask operand is this register. For an immediate mask it is a decoy: reading v2
    // by mistake would accept +0.0 alone.
    lane.regs.vgpr[2] = 0x40; // +0.0 only
    // Bit 1 belongs to another lane. Starting from 2 means neither outcome is present beforehand,
    // and the final test for exactly 1 also needs that stale bit to be gone.
    lane.regs.vcc = 2;
    lane.Run(translation.Entry());
    // A false result would look the same as an unwritten VCC to the return below, as 2 is not 1
    // either, so the write is checked separately.
    EXPECT_TRUE(lane.written.vcc);
    return lane.regs.vcc == 1;
}

TEST(GcnVectorCompare, ClassWithImmediateAndRegisterMasks) {
    // Builds the operand directly as a literal, carrying the mask in its code field.
    const auto immediate = [](u32 mask) {
        return InstOperand{.kind = OperandKind::Literal, .code = mask};
    };
    // Code 2 names v2, the register that ClassHolds loads with 0x40; a different code would read a
    // register it does not set.
    const InstOperand in_register{.kind = OperandKind::Vgpr, .code = 2};
    struct Row {
        const char* name;
        InstOperand mask;
        u32 value;
        bool expected;
    };
    // Some masks select classes that a simpler test could stand in for, and the rows probe the
    // edges of such a test. Mask 3 accepts both a quiet and a signalling NaN. Mask 0x204 accepts
    // both infinities but not the largest finite float. For 0x3C a plain "less than zero" would
    // miss -0.0, and looking at the sign bit alone would accept the negative NaN 0xFFC00000.
    const std::vector<Row> rows{
        {"mask 3 NaN", immediate(3), 0x7FC00000, true},
        {"mask 3 signalling NaN", immediate(3), 0x7F800001, true},
        {"mask 3 one", immediate(3), static_cast<u32>(F(1.0f)), false},
        {"mask 0x204 +inf", immediate(0x204), static_cast<u32>(F(Inf)), true},
        {"mask 0x204 -inf", immediate(0x204), static_cast<u32>(F(-Inf)), true},
        {"mask 0x204 max", immediate(0x204), static_cast<u32>(F(std::numeric_limits<f32>::max())),
         false},
        // 0x3c is every negative number: -0.0 and negative denormals hold, +0.0 and NaN do not.
        {"mask 0x3c -1", immediate(0x3C), static_cast<u32>(F(-1.0f)), true},
        {"mask 0x3c -0", immediate(0x3C), 0x80000000, true},
        {"mask 0x3c -denormal", immediate(0x3C), 0x80000001, true},
        {"mask 0x3c -inf", immediate(0x3C), static_cast<u32>(F(-Inf)), true},
        {"mask 0x3c +0", immediate(0x3C), 0, false},
        {"mask 0x3c +1", immediate(0x3C), static_cast<u32>(F(1.0f)), false},
        {"mask 0x3c -NaN", immediate(0x3C), 0xFFC00000, false},
        // Every class bit counts.
        {"mask 0x3ff holds for -1", immediate(0x3FF), static_cast<u32>(F(-1.0f)), true},
        {"mask 0x207 holds for +inf", immediate(0x207), static_cast<u32>(F(Inf)), true},
        {"mask 0x40 holds for +0 only", immediate(0x40), 0x80000000, false},
        {"register mask +0", in_register, 0, true},
        {"register mask -0", in_register, 0x80000000, false},
    };
    // The trace puts the row's name into the failure text, including for the VCC check inside
    // ClassHolds, which has no other way to tell which row called it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ClassHolds(row.mask, row.value), row.expected);
    }
    // Encoded: an inline constant in the three-operand form, a register in the compare form.
    ExpectValues({
        {"inline 0x3c", Encoder{}.Vop3(O::V_CMP_CLASS_F32, VccLo, V(1), Int(0x3C)),
         {{v(1), 0}, {vcc, 1}}, {{vcc, 0}}},
        {"inline 3", Encoder{}.Vop3(O::V_CMP_CLASS_F32, VccLo, V(1), Int(3)),
         {{v(1), 0x7FC00000}}, {{vcc, 1}}},
        {"register", Encoder{}.Vopc(O::V_CMP_CLASS_F32, V(1), V(2)),
         {{v(1), 0x80000000}, {v(2), 0x20}}, {{vcc, 1}}},
    });
}

// The 4-bit offset conversion reads its low four bits as signed and divides by 16: 0x1F keeps 0xF,
// which is -1 and gives -0.0625; 0x19 keeps 9, which is -7 and gives -0.4375. For the normalized
// packs, 0.5 * 65535 = 32767.5 rounds to 0x8000, and -2.0 clamps to -1.0 and becomes -32767, or
// 0x8001, not 0x8000.
TEST(GcnVectorAlu, Conversions) {
    // The first two cases pass integer bits through a float parameter; both patterns are quiet
    // NaNs as floats, so they survive the trip. Rounding directions differ by opcode: the plain
    // conversion truncates -2.7 to -2, the floor form takes -2.5 to -3, and V_CVT_RPI_I32_F32
    // behaves as floor(x + 0.5), taking 2.5 to 3 and -2.5 to -2. Out-of-range values saturate and
    // NaN becomes 0.
    ExpectValues({
        Float1(O::V_CVT_F32_I32, std::bit_cast<f32>(0xFFFFFFFDu), -3.0f),
        Float1(O::V_CVT_F32_U32, std::bit_cast<f32>(0xFFFFFFFFu), 4294967296.0f),
        {"v_cvt_i32_f32", Vop1(O::V_CVT_I32_F32), {{v(1), F(-2.7f)}}, {{v(0), static_cast<u32>(-2)}}},
        {"v_cvt_i32_f32 saturates", Vop1(O::V_CVT_I32_F32), {{v(1), F(3e9f)}}, {{v(0), 0x7FFFFFFF}}},
        {"v_cvt_i32_f32 NaN", Vop1(O::V_CVT_I32_F32), {{v(1), F(NaN)}}, {{v(0), 0}}},
        {"v_cvt_u32_f32", Vop1(O::V_CVT_U32_F32), {{v(1), F(-1.0f)}}, {{v(0), 0}}},
        {"v_cvt_u32_f32 large", Vop1(O::V_CVT_U32_F32), {{v(1), F(3e9f)}}, {{v(0), 3000000000u}}},
        {"v_cvt_flr_i32_f32", Vop1(O::V_CVT_FLR_I32_F32), {{v(1), F(-2.5f)}},
         {{v(0), static_cast<u32>(-3)}}},
        {"v_cvt_rpi_i32_f32", Vop1(O::V_CVT_RPI_I32_F32), {{v(1), F(2.5f)}}, {{v(0), 3}}},
        {"v_cvt_rpi_i32_f32 negative", Vop1(O::V_CVT_RPI_I32_F32), {{v(1), F(-2.5f)}},
         {{v(0), static_cast<u32>(-2)}}},
        {"v_cvt_i32_f64", Vop1(O::V_CVT_I32_F64, V(2)), {{v_pair(2), D(-7.9)}},
         {{v(0), static_cast<u32>(-7)}}},
        {"v_cvt_f64_i32", Encoder{}.Vop1(O::V_CVT_F64_I32, V(4), V(1)), {{v(1), 0xFFFFFFF9}},
         {{v_pair(4), D(-7.0)}}},
        {"v_cvt_f64_u32", Encoder{}.Vop1(O::V_CVT_F64_U32, V(4), V(1)), {{v(1), 0xFFFFFFFF}},
         {{v_pair(4), D(4294967295.0)}}},
        {"v_cvt_f32_f64", Vop1(O::V_CVT_F32_F64, V(2)), {{v_pair(2), D(0.1)}},
         {{v(0), F(static_cast<f32>(0.1))}}},
        {"v_cvt_f64_f32", Encoder{}.Vop1(O::V_CVT_F64_F32, V(4), V(1)), {{v(1), F(0.1f)}},
         {{v_pair(4), D(static_cast<f64>(0.1f))}}},
        {"v_cvt_f32_ubyte0", Vop1(O::V_CVT_F32_UBYTE0), {{v(1), 0x11223344}}, {{v(0), F(68.0f)}}},
        {"v_cvt_f32_ubyte1", Vop1(O::V_CVT_F32_UBYTE1), {{v(1), 0x11223344}}, {{v(0), F(51.0f)}}},
        {"v_cvt_f32_ubyte2", Vop1(O::V_CVT_F32_UBYTE2), {{v(1), 0x11223344}}, {{v(0), F(34.0f)}}},
        {"v_cvt_f32_ubyte3", Vop1(O::V_CVT_F32_UBYTE3), {{v(1), 0xFF223344}}, {{v(0), F(255.0f)}}},
        // Only the low four bits of the immediate count.
        {"v_cvt_off_f32_i4 8", Vop1(O::V_CVT_OFF_F32_I4, Int(8)), {}, {{v(0), F(-0.5f)}}},
        {"v_cvt_off_f32_i4 0x1f", Vop1(O::V_CVT_OFF_F32_I4, Lit(0x1F)), {}, {{v(0), F(-0.0625f)}}},
        {"v_cvt_off_f32_i4 7", Vop1(O::V_CVT_OFF_F32_I4, Int(7)), {}, {{v(0), F(0.4375f)}}},
        // A register's low four bits, as a signed count of sixteenths.
        {"v_cvt_off_f32_i4 of a register", Vop1(O::V_CVT_OFF_F32_I4), {{v(1), 0xABCD'0019}},
         {{v(0), F(-0.4375f)}}},
        {"v_cvt_off_f32_i4 of a register 6", Vop1(O::V_CVT_OFF_F32_I4), {{v(1), 0x36}},
         {{v(0), F(0.375f)}}},
        {"v_cvt_pknorm_u16_f32", Vop2(O::V_CVT_PKNORM_U16_F32), {{v(1), F(1.0f)}, {v(2), F(0.5f)}},
         {{v(0), 0x8000FFFF}}},
        {"v_cvt_pknorm_i16_f32", Vop2(O::V_CVT_PKNORM_I16_F32), {{v(1), F(-2.0f)}, {v(2), F(1.0f)}},
         {{v(0), 0x7FFF8001}}},
        {"v_cvt_pkrtz_f16_f32", Vop2(O::V_CVT_PKRTZ_F16_F32), {{v(1), F(1.0f)}, {v(2), F(-2.0f)}},
         {{v(0), 0xC0003C00}}},
        {"v_cvt_pk_u16_u32", Vop2(O::V_CVT_PK_U16_U32), {{v(1), 0x12345}, {v(2), 7}},
         {{v(0), 0x00072345}}},
        {"v_cvt_pk_i16_i32", Vop2(O::V_CVT_PK_I16_I32), {{v(1), 0xFFFFFFFF}, {v(2), 2}},
         {{v(0), 0x0002FFFF}}},
    });
}

TEST(GcnVectorAlu, HalfConversionsWithAndWithoutHostHalfFloats) {
    // Both settings share one list of expected bits, because the guest's result must not depend on
    // whether the host has 16-bit floats.
    for (const bool float16 : {false, true}) {
        SCOPED_TRACE(float16);
        Profile profile;
        profile.support_float16 = float16;
        // 1 + 2^-11 lies exactly between the halves 0x3C00 (1.0) and 0x3C01 (1 + 2^-10), and the
        // tie goes to the even 0x3C00. The source 0xFFFF3C00 checks that the upper half is ignored
        // when a half is read, and 0x0001 is the smallest denormal half, 2^-24, which must not be
        // flushed to zero.
        ExpectValues({
                         {"v_cvt_f16_f32", Vop1(O::V_CVT_F16_F32), {{v(1), F(-1.5f)}},
                          {{v(0), 0xBE00}}},
                         {"v_cvt_f16_f32 rounds to even", Vop1(O::V_CVT_F16_F32),
                          {{v(1), F(1.0f + 0x1p-11f)}}, {{v(0), 0x3C00}}},
                         {"v_cvt_f32_f16", Vop1(O::V_CVT_F32_F16), {{v(1), 0xFFFF3C00}},
                          {{v(0), F(1.0f)}}},
                         {"v_cvt_f32_f16 denormal", Vop1(O::V_CVT_F32_F16), {{v(1), 0x0001}},
                          {{v(0), F(0x1p-24f)}}},
                     },
                     profile);
    }
}

TEST(GcnVectorAlu, PackU8RoundsClampsAndPlaces) {
    // The expected output is left empty here and filled in by the loop below. All cases share the
    // base 0x11223344 in v3, so the three bytes that are not replaced can be seen to survive.
    const auto pk = [](f32 value, u32 byte) -> ValueCase {
        return {fmt::format("{} at {}", value, byte), Vop3(O::V_CVT_PK_U8_F32),
                {{v(1), F(value)}, {v(2), byte}, {v(3), 0x11223344}}, {}};
    };
    std::vector<ValueCase> cases{pk(NaN, 0), pk(300.0f, 0), pk(2.5f, 0), pk(3.5f, 2), pk(7.0f, 5),
                                 pk(-4.0f, 3)};
    // These entries pair with the cases by position, so the two lists must be extended together.
    // NaN and -4 pack as 0, 300 as 0xFF, and the ties 2.5 and 3.5 go to the even 2 and 4. The byte
    // index counts two bits: 5 means byte 1, giving 0x11220744.
    const std::vector<u32> expected{0x11223300, 0x112233FF, 0x11223302, 0x11043344, 0x11220744,
                                    0x00223344};
    for (size_t i = 0; i < cases.size(); ++i) {
        cases[i].out = {{v(0), expected[i]}};
    }
    ExpectValues(cases);
}

TEST(GcnVectorAlu, SixtyFourBitOperations) {
    // Each 64-bit operand takes two registers, so the sources start at v2, v4 and v6 and the
    // result fills v0 and v1. For the shifts the second source is a single 32-bit amount in v4 or
    // a constant.
    const auto vop3_64 = [](Opcode op, Operand src1 = V(4), Operand src2 = V(6)) {
        return Encoder{}.Vop3(op, V(0), V(2), src1, src2);
    };
    const auto vop1_64 = [](Opcode op) { return Encoder{}.Vop1(op, V(0), V(2)); };
    // The fused case needs a product that rounding would hide: 0.1 * 10.0 rounds to exactly 1.0,
    // so separate steps would return 0, while one rounding leaves a tiny non-zero remainder. The
    // shift cases go past the word boundary or the amount's range: shifting 0x1'0000'0001 left by
    // 36 moves bit 0 to bit 36 and drops the upper one, and an amount of 66 counts as 2. The
    // exponent result is a 32-bit value in v0, not a pair.
    ExpectValues({
        {"v_add_f64", vop3_64(O::V_ADD_F64), {{v_pair(2), D(0.1)}, {v_pair(4), D(0.2)}},
         {{v_pair(0), D(0.1 + 0.2)}}},
        {"v_mul_f64", vop3_64(O::V_MUL_F64), {{v_pair(2), D(0.1)}, {v_pair(4), D(3.0)}},
         {{v_pair(0), D(0.1 * 3.0)}}},
        {"v_max_f64", vop3_64(O::V_MAX_F64), {{v_pair(2), D(-1.0)}, {v_pair(4), D(2.0)}},
         {{v_pair(0), D(2.0)}}},
        {"v_fma_f64", vop3_64(O::V_FMA_F64), {{v_pair(2), D(0.1)}, {v_pair(4), D(10.0)}, {v_pair(6), D(-1.0)}},
         {{v_pair(0), D(std::fma(0.1, 10.0, -1.0))}}},
        {"v_floor_f64", vop1_64(O::V_FLOOR_F64), {{v_pair(2), D(-1.5)}}, {{v_pair(0), D(-2.0)}}},
        {"v_fract_f64", vop1_64(O::V_FRACT_F64), {{v_pair(2), D(-1.25)}}, {{v_pair(0), D(0.75)}}},
        {"v_rcp_f64", vop1_64(O::V_RCP_F64), {{v_pair(2), D(4.0)}}, {{v_pair(0), D(0.25)}}},
        {"v_frexp_mant_f64", vop1_64(O::V_FREXP_MANT_F64), {{v_pair(2), D(8.0)}},
         {{v_pair(0), D(0.5)}}},
        {"v_frexp_exp_i32_f64", vop1_64(O::V_FREXP_EXP_I32_F64), {{v_pair(2), D(0.1)}},
         {{v(0), static_cast<u32>(-3)}}},
        // The amount counts six bits: 64 shifts by 0.
        {"v_lshl_b64 by 64", vop3_64(O::V_LSHL_B64, Int(64)), {{v_pair(2), 0x8000'0000'0000'0001}},
         {{v_pair(0), 0x8000'0000'0000'0001}}},
        {"v_lshl_b64 by 36", vop3_64(O::V_LSHL_B64, V(4)), {{v_pair(2), 0x1'0000'0001}, {v(4), 36}},
         {{v_pair(0), 0x0000'0010'0000'0000}}},
        {"v_lshr_b64", vop3_64(O::V_LSHR_B64, V(4)), {{v_pair(2), 0x8000'0000'0000'0000}, {v(4), 66}},
         {{v_pair(0), 0x2000'0000'0000'0000}}},
        {"v_ashr_i64", vop3_64(O::V_ASHR_I64, V(4)), {{v_pair(2), 0x8000'0000'0000'0000}, {v(4), 4}},
         {{v_pair(0), 0xF800'0000'0000'0000}}},
    });
}

TEST(GcnVectorAlu, MadU64U32WritesItsCarryToItsScalarDestination) {
    // The addend is 64 bits wide and sits in v4 and v5, while the two factors are single
    // registers. The scalar destination is a parameter so that one encoding serves both VCC and an
    // explicit pair.
    const auto mad = [](Operand sdst) {
        return Encoder{}.Vop3b(O::V_MAD_U64_U32, V(0), sdst, V(2), V(3), V(4));
    };
    // VCC starts at 1 although no carry is expected, so the case also proves that a zero carry is
    // written.
    const Values in{{v(2), 0xFFFFFFFF}, {v(3), 0xFFFFFFFF}, {v_pair(4), 1}, {vcc, 1}};
    // The first factor is widened before the multiply; otherwise the product would wrap to 32
    // bits. It is 2^64 - 2^33 + 1, so adding 1 still fits, while adding 2^64 - 1 wraps to product
    // - 1 with a carry.
    const u64 product = u64{0xFFFFFFFF} * 0xFFFFFFFF;
    ExpectValues({
        {"no carry", mad(VccLo), in, {{v_pair(0), product + 1}, {vcc, 0}}},
        {"carry out to vcc", mad(VccLo), {{v(2), 0xFFFFFFFF}, {v(3), 0xFFFFFFFF}, {v_pair(4), ~u64{0}}},
         {{v_pair(0), product - 1}, {vcc, 1}}},
        {"carry out to a pair", mad(S(8)),
         {{v(2), 0xFFFFFFFF}, {v(3), 0xFFFFFFFF}, {v_pair(4), ~u64{0}}, {vcc, 0x55}},
         {{v_pair(0), product - 1}, {s_pair(8), 1}}, {vcc}},
    });
}

TEST(GcnVectorAlu, SixteenBitOperationsKeepTheOtherHalf) {
    // Widened to 64 bits because the results are combined with the upper half by shifts and ors
    // and then stored as register values.
    const auto half = [](f32 value) { return u64{IR::Test::FloatToHalf(value)}; };
    // A pattern for the upper half of v0. Cases that start with it and expect it back check that a
    // 16-bit result replaces the low half and nothing else.
    const u64 keep = 0xABCD0000;
    // In the shift case 0x10013 has the low half 0x0013, of which four bits count, so 0x8010 moves
    // right by 3 to 0x1002. The op_sel value 0b1011 picks the high halves of both sources with
    // bits 0 and 1 and of the destination with bit 3. The 7.0 in the low half of v2 is a decoy:
    // using it would give 8.0 instead of 3.0.
    ExpectValues({
        {"v_add_f16", Vop2(O::V_ADD_F16), {{v(0), keep}, {v(1), half(1.5f)}, {v(2), half(2.0f)}},
         {{v(0), keep | half(3.5f)}}},
        {"v_sub_f16", Vop2(O::V_SUB_F16), {{v(0), keep}, {v(1), half(1.5f)}, {v(2), half(2.0f)}},
         {{v(0), keep | half(-0.5f)}}},
        {"v_mul_f16", Vop2(O::V_MUL_F16), {{v(1), half(1.5f)}, {v(2), half(-2.0f)}},
         {{v(0), half(-3.0f)}}},
        {"v_max_f16", Vop2(O::V_MAX_F16), {{v(1), half(1.5f)}, {v(2), half(-2.0f)}},
         {{v(0), half(1.5f)}}},
        {"v_min_f16", Vop2(O::V_MIN_F16), {{v(1), half(1.5f)}, {v(2), half(-2.0f)}},
         {{v(0), half(-2.0f)}}},
        {"v_min3_f16", Vop3(O::V_MIN3_F16),
         {{v(1), half(1.0f)}, {v(2), half(-2.0f)}, {v(3), half(3.0f)}}, {{v(0), half(-2.0f)}}},
        {"v_max3_f16", Vop3(O::V_MAX3_F16),
         {{v(1), half(1.0f)}, {v(2), half(-2.0f)}, {v(3), half(3.0f)}}, {{v(0), half(3.0f)}}},
        {"v_med3_f16", Vop3(O::V_MED3_F16),
         {{v(1), half(1.0f)}, {v(2), half(-2.0f)}, {v(3), half(3.0f)}}, {{v(0), half(1.0f)}}},
        // The shift amount is the low four bits of the first source's low half.
        {"v_lshrrev_b16", Vop3(O::V_LSHRREV_B16), {{v(0), keep}, {v(1), 0x10013}, {v(2), 0x8010}},
         {{v(0), keep | 0x1002}}},
        {"v_lshlrev_b16", Vop3(O::V_LSHLREV_B16), {{v(1), 4}, {v(2), 0xFFFF1234}}, {{v(0), 0x2340}}},
        {"v_ashrrev_i16", Vop3(O::V_ASHRREV_I16), {{v(0), keep}, {v(1), 4}, {v(2), 0x8000}},
         {{v(0), keep | 0xF800}}},
        // op_sel names the high halves of the sources and of the destination.
        {"v_add_f16 high halves", Vop3(O::V_ADD_F16, V(1), V(2), Int(0), {.op_sel = 0b1011}),
         {{v(0), 0x1234}, {v(1), half(1.0f) << 16}, {v(2), half(2.0f) << 16 | half(7.0f)}},
         {{v(0), half(3.0f) << 16 | 0x1234}}},
        {"v_add_f16 clamp", Vop3(O::V_ADD_F16, V(1), V(2), Int(0), {.clamp = true}),
         {{v(1), half(1.0f)}, {v(2), half(2.0f)}}, {{v(0), half(1.0f)}}},
    });
}

// The 16-bit cases put an overflow in one lane and an ordinary sum in the other. 0xFFFF + 1 must
// give 0 without carrying into the high lane, and with clamp it stays at 0xFFFF. Signed clamping
// works at both ends: 0x8000 - 1 stays 0x8000, and 0x7FFF - (-1) stays 0x7FFF. V_PK_MAD_U16 wraps
// its high lane: 3 * 7 + 0xFFFF = 20.
TEST(GcnVectorAlu, PackedOperations) {
    // Takes the low lane first, the reverse of how a hexadecimal constant reads: pk(1, 2) is
    // 0x00020001. Both arguments must fit in 16 bits, since the low one is not masked.
    const auto pk = [](u32 lo, u32 hi) { return u64{hi} << 16 | lo; };
    const auto hpk = [](f32 lo, f32 hi) { return Halves(lo, hi); };
    // Bit n of op_sel or op_sel_hi belongs to source n. In the swapped case op_sel 0b01 gives the
    // low lane the high half of v1 and the low half of v2, 2 + 10 = 12, and op_sel_hi 0b10 gives
    // the high lane 1 + 20 = 21. The same selection puts the constant 5 in the high lane: 0 + 1 =
    // 1 below and 5 + 7 = 12 above. In the negated case the low lane is -2 + 3 = 1 and the high
    // lane 0.5 - 4 = -3.5.
    ExpectValues({
        {"v_pk_add_u16", Vop3p(O::V_PK_ADD_U16), {{v(1), pk(0xFFFF, 2)}, {v(2), pk(1, 3)}},
         {{v(0), pk(0, 5)}}},
        {"v_pk_add_u16 clamp", Vop3p(O::V_PK_ADD_U16, V(1), V(2), V(3), {.clamp = true}),
         {{v(1), pk(0xFFFF, 2)}, {v(2), pk(1, 3)}}, {{v(0), pk(0xFFFF, 5)}}},
        {"v_pk_sub_u16", Vop3p(O::V_PK_SUB_U16), {{v(1), pk(1, 9)}, {v(2), pk(2, 3)}},
         {{v(0), pk(0xFFFF, 6)}}},
        {"v_pk_add_i16", Vop3p(O::V_PK_ADD_I16), {{v(1), pk(0xFFFF, 2)}, {v(2), pk(0xFFFF, 3)}},
         {{v(0), pk(0xFFFE, 5)}}},
        {"v_pk_sub_i16 clamp", Vop3p(O::V_PK_SUB_I16, V(1), V(2), V(3), {.clamp = true}),
         {{v(1), pk(0x8000, 0x7FFF)}, {v(2), pk(1, 0xFFFF)}}, {{v(0), pk(0x8000, 0x7FFF)}}},
        {"v_pk_mul_lo_u16", Vop3p(O::V_PK_MUL_LO_U16), {{v(1), pk(0x100, 3)}, {v(2), pk(0x101, 4)}},
         {{v(0), pk(0x0100, 12)}}},
        {"v_pk_mad_u16", Vop3p(O::V_PK_MAD_U16),
         {{v(1), pk(2, 3)}, {v(2), pk(5, 7)}, {v(3), pk(1, 0xFFFF)}}, {{v(0), pk(11, 20)}}},
        {"v_pk_max_u16", Vop3p(O::V_PK_MAX_U16), {{v(1), pk(2, 0x8000)}, {v(2), pk(5, 7)}},
         {{v(0), pk(5, 0x8000)}}},
        {"v_pk_min_u16", Vop3p(O::V_PK_MIN_U16), {{v(1), pk(2, 0x8000)}, {v(2), pk(5, 7)}},
         {{v(0), pk(2, 7)}}},
        // Each half's amount counts four bits.
        {"v_pk_lshlrev_b16", Vop3p(O::V_PK_LSHLREV_B16), {{v(1), pk(17, 4)}, {v(2), pk(3, 0x1234)}},
         {{v(0), pk(6, 0x2340)}}},
        {"v_pk_lshrrev_b16", Vop3p(O::V_PK_LSHRREV_B16), {{v(1), pk(1, 20)}, {v(2), pk(6, 0x8000)}},
         {{v(0), pk(3, 0x0800)}}},
        {"v_pk_fma_f16", Vop3p(O::V_PK_FMA_F16),
         {{v(1), hpk(2.0f, 0.5f)}, {v(2), hpk(3.0f, 4.0f)}, {v(3), hpk(1.0f, -1.0f)}},
         {{v(0), hpk(7.0f, 1.0f)}}},
        {"v_pk_add_f16", Vop3p(O::V_PK_ADD_F16), {{v(1), hpk(2.0f, 0.5f)}, {v(2), hpk(3.0f, 4.0f)}},
         {{v(0), hpk(5.0f, 4.5f)}}},
        {"v_pk_add_f16 clamp", Vop3p(O::V_PK_ADD_F16, V(1), V(2), V(3), {.clamp = true}),
         {{v(1), hpk(2.0f, -0.5f)}, {v(2), hpk(3.0f, 0.25f)}}, {{v(0), hpk(1.0f, 0.0f)}}},
        {"v_pk_mul_f16", Vop3p(O::V_PK_MUL_F16), {{v(1), hpk(2.0f, 0.5f)}, {v(2), hpk(3.0f, 4.0f)}},
         {{v(0), hpk(6.0f, 2.0f)}}},
        {"v_pk_min_f16", Vop3p(O::V_PK_MIN_F16), {{v(1), hpk(2.0f, 0.5f)}, {v(2), hpk(3.0f, 0.25f)}},
         {{v(0), hpk(2.0f, 0.25f)}}},
        {"v_pk_max_f16", Vop3p(O::V_PK_MAX_F16), {{v(1), hpk(2.0f, 0.5f)}, {v(2), hpk(3.0f, 0.25f)}},
         {{v(0), hpk(3.0f, 0.5f)}}},
        // A constant fills the lanes whose select bit is clear; the others get zero.
        {"v_pk_add_u16 constant", Vop3p(O::V_PK_ADD_U16, Int(5), V(2)), {{v(2), pk(1, 7)}},
         {{v(0), pk(6, 7)}}},
        {"v_pk_add_u16 constant in the high lane",
         Vop3p(O::V_PK_ADD_U16, Int(5), V(2), V(3), {.op_sel = 0b01, .op_sel_hi = 0b10}),
         {{v(2), pk(1, 7)}}, {{v(0), pk(1, 12)}}},
        {"v_pk_add_f16 constant", Vop3p(O::V_PK_ADD_F16, Float(2.0f), V(2)),
         {{v(2), hpk(0.5f, 0.25f)}}, {{v(0), hpk(2.5f, 0.25f)}}},
        // Halves chosen by op_sel (low lane) and op_sel_hi (high lane); negation per lane.
        {"v_pk_add_u16 swapped halves", Vop3p(O::V_PK_ADD_U16, V(1), V(2), V(3),
                                              {.op_sel = 0b01, .op_sel_hi = 0b10}),
         {{v(1), pk(1, 2)}, {v(2), pk(10, 20)}}, {{v(0), pk(12, 21)}}},
        {"v_pk_add_f16 negated", Vop3p(O::V_PK_ADD_F16, V(1), V(2), V(3),
                                       {.neg = 0b01, .neg_hi = 0b10}),
         {{v(1), hpk(2.0f, 0.5f)}, {v(2), hpk(3.0f, 4.0f)}}, {{v(0), hpk(1.0f, -3.5f)}}},
    });
}

TEST(GcnVectorAlu, MixedPrecisionMultiplyAdd) {
    const auto half = [](f32 value) { return u64{IR::Test::FloatToHalf(value)}; };
    // In the first case op_sel_hi 0b011 makes the first two sources halves and leaves the third a
    // float, and op_sel 0b010 takes the second from its high half: 1.5 * 2 + 0.25 = 3.25. The
    // other cases clear op_sel_hi explicitly to get whole floats. With the absolute value on the
    // first source and a negated third, |-1.5| * 2 - 0.25 = 2.75. The low and high forms write one
    // half of v0 and must keep the other.
    ExpectValues({
        // op_sel_hi makes a source a half, op_sel picks which.
        {"v_mad_mix_f32 halves", Vop3p(O::V_MAD_MIX_F32, V(1), V(2), V(3),
                                       {.op_sel = 0b010, .op_sel_hi = 0b011}),
         {{v(1), half(1.5f)}, {v(2), half(2.0f) << 16}, {v(3), F(0.25f)}}, {{v(0), F(3.25f)}}},
        {"v_mad_mix_f32 floats", Vop3p(O::V_MAD_MIX_F32, V(1), V(2), V(3), {.op_sel_hi = 0}),
         {{v(1), F(1.5f)}, {v(2), F(2.0f)}, {v(3), F(0.25f)}}, {{v(0), F(3.25f)}}},
        // The high negate bit is the absolute value here.
        {"v_mad_mix_f32 abs and neg", Vop3p(O::V_MAD_MIX_F32, V(1), V(2), V(3),
                                            {.neg = 0b100, .neg_hi = 0b001, .op_sel_hi = 0}),
         {{v(1), F(-1.5f)}, {v(2), F(2.0f)}, {v(3), F(0.25f)}}, {{v(0), F(2.75f)}}},
        {"v_mad_mixlo_f16", Vop3p(O::V_MAD_MIXLO_F16, V(1), V(2), V(3), {.op_sel_hi = 0}),
         {{v(0), 0xABCD1234}, {v(1), F(1.5f)}, {v(2), F(2.0f)}, {v(3), F(0.25f)}},
         {{v(0), 0xABCD0000 | half(3.25f)}}},
        {"v_mad_mixhi_f16", Vop3p(O::V_MAD_MIXHI_F16, V(1), V(2), V(3), {.op_sel_hi = 0}),
         {{v(0), 0xABCD1234}, {v(1), F(1.5f)}, {v(2), F(2.0f)}, {v(3), F(0.25f)}},
         {{v(0), half(3.25f) << 16 | 0x1234}}},
    });
}

TEST(GcnVectorAlu, CubeMapCoordinates) {
    // The coordinates become part of the case name, since one opcode is tried with many directions
    // and the opcode alone would not identify a failure.
    const auto cube = [](Opcode op, f32 x, f32 y, f32 z, f32 expected) -> ValueCase {
        return {fmt::format("{} ({}, {}, {})", Gcn::NameOf(op), x, y, z), Vop3(op),
                {{v(1), F(x)}, {v(2), F(y)}, {v(3), F(z)}}, {{v(0), F(expected)}}};
    };
    // The face is twice the index of the axis with the largest magnitude, plus one when that
    // coordinate is negative. For (-2, 2, 0) x and y tie, y wins and is positive, giving 2; for
    // (0, -1, -1) z wins and is negative, giving 5.
    const std::vector<ValueCase> face_ids{
        // z wins ties with x and y, y a tie with x.
        cube(O::V_CUBEID_F32, 1, 1, 1, 4), cube(O::V_CUBEID_F32, -2, 2, 0, 2),
        cube(O::V_CUBEID_F32, -3, 1, 1, 1), cube(O::V_CUBEID_F32, 0, -1, -1, 5),
        cube(O::V_CUBEID_F32, 3, -4, 1, 3), cube(O::V_CUBEID_F32, 3, 1, -1, 0),
    };
    // The face must be the same with and without the host's GCN shader support, so both settings
    // run the one list, ties included.
    for (const bool native : {false, true}) {
        SCOPED_TRACE(native);
        Profile profile;
        profile.support_gcn_shader = native;
        ExpectValues(face_ids, profile);
    }
    // The coordinates are not yet divided by the major axis, and V_CUBEMA_F32 returns twice that
    // axis with its sign: x = -3 gives -6. The other two depend on the face: for (3, 1, 2) the
    // major axis is +x, so V_CUBESC_F32 is -z = -2 and V_CUBETC_F32 is -y = -1, while on -x the
    // first becomes +z = 2.
    ExpectValues({
        cube(O::V_CUBESC_F32, 3, 1, 2, -2), cube(O::V_CUBESC_F32, -3, 1, 2, 2),
        cube(O::V_CUBESC_F32, 1, 3, 2, 1), cube(O::V_CUBESC_F32, 1, 2, -3, -1),
        cube(O::V_CUBETC_F32, 3, 1, 2, -1), cube(O::V_CUBETC_F32, 1, 3, 2, 2),
        cube(O::V_CUBETC_F32, 1, -3, 2, -2), cube(O::V_CUBETC_F32, 1, 2, 3, -2),
        cube(O::V_CUBEMA_F32, -3, 1, 2, -6), cube(O::V_CUBEMA_F32, 1, 3, 2, 6),
        cube(O::V_CUBEMA_F32, 1, 2, -3, -6),
    });
}

TEST(GcnVectorAlu, RelativeMovesWithinTheAllocatedRegisters) {
    // Each register holds 100 plus its index, so a result names the register it was read from: 106
    // can only have come from v6. All sixteen are set, v0 to v15.
    Values registers{{v(0), 100}};
    for (u32 i = 1; i < 16; ++i) {
        registers.push_back({v(i), 100 + i});
    }
    // Returns a fresh copy with the extra values appended, leaving the shared list unchanged for
    // the next case.
    const auto with = [&](Values extra) {
        Values all = registers;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    // M0 is added to the source index in V_MOVRELS_B32, to the destination in V_MOVRELD_B32 and to
    // both in V_MOVRELSD_B32. From v4 an M0 of 11 reaches v15, the last one, and 12 is already out
    // of range. A destination out of range, 4 + 20 = 24, drops the write: v4 and v15 keep their
    // values. The combined form with M0 at 1 copies v9 to v3, giving 109.
    ExpectValues({
        {"v_movrels_b32", Encoder{}.Vop1(O::V_MOVRELS_B32, V(1), V(4)), with({{m0, 2}}),
         {{v(1), 106}}},
        {"v_movrels_b32 last", Encoder{}.Vop1(O::V_MOVRELS_B32, V(1), V(4)), with({{m0, 11}}),
         {{v(1), 115}}},
        // Past the last allocated register the move reads v0.
        {"v_movrels_b32 past the end", Encoder{}.Vop1(O::V_MOVRELS_B32, V(1), V(4)),
         with({{m0, 12}}), {{v(1), 100}}},
        {"v_movreld_b32", Encoder{}.Vop1(O::V_MOVRELD_B32, V(4), V(1)), with({{m0, 3}}),
         {{v(7), 101}, {v(4), 104}}},
        {"v_movreld_b32 past the end", Encoder{}.Vop1(O::V_MOVRELD_B32, V(4), V(1)),
         with({{m0, 20}}), {{v(15), 115}, {v(4), 104}}},
        {"v_movrelsd_b32", Encoder{}.Vop1(O::V_MOVRELSD_B32, V(2), V(8)), with({{m0, 1}}),
         {{v(3), 109}}},
    });
    // A base at or above the allocated count emits no register access.
    const auto translation =
        TranslateCode(Encoder{}.Vop1(O::V_MOVRELD_B32, V(16), V(1)), ComputeStage(16));
    // With 16 registers allocated the highest is v15, so v16 as a base is out of range for every
    // M0 and no write can be needed.
    EXPECT_EQ(CountOf(translation->Entry(), IR::Opcode::SetVectorRegister), 0u);
    EXPECT_EQ(CountOf(translation->Entry(), IR::Opcode::GetVectorRegister), 1u); // the source
}

TEST(GcnVectorAlu, BitScans) {
    // V_FFBH_U32 counts from the top bit down to the first set bit, so 1 gives 31 and the top bit
    // gives 0. The signed form looks for the first bit that differs from the sign: 0x7FFFFFFF
    // gives 1 and -2 gives 31. When there is no such bit, as for 0 and for -1 in the signed form,
    // the result is 0xFFFFFFFF and not 32.
    ExpectValues({
        {"v_ffbh_u32 of 0", Vop1(O::V_FFBH_U32), {{v(1), 0}}, {{v(0), 0xFFFFFFFF}}},
        {"v_ffbh_u32 of 1", Vop1(O::V_FFBH_U32), {{v(1), 1}}, {{v(0), 31}}},
        {"v_ffbh_u32 top bit", Vop1(O::V_FFBH_U32), {{v(1), 0x80000000}}, {{v(0), 0}}},
        {"v_ffbh_i32 of -1", Vop1(O::V_FFBH_I32), {{v(1), 0xFFFFFFFF}}, {{v(0), 0xFFFFFFFF}}},
        {"v_ffbh_i32 of 0", Vop1(O::V_FFBH_I32), {{v(1), 0}}, {{v(0), 0xFFFFFFFF}}},
        {"v_ffbh_i32 of 0x7fffffff", Vop1(O::V_FFBH_I32), {{v(1), 0x7FFFFFFF}}, {{v(0), 1}}},
        {"v_ffbh_i32 of -2", Vop1(O::V_FFBH_I32), {{v(1), 0xFFFFFFFE}}, {{v(0), 31}}},
        {"v_ffbl_b32", Vop1(O::V_FFBL_B32), {{v(1), 0x80}}, {{v(0), 7}}},
        {"v_ffbl_b32 of 0", Vop1(O::V_FFBL_B32), {{v(1), 0}}, {{v(0), 0xFFFFFFFF}}},
    });
}

TEST(GcnVectorAlu, IrShapesOfTheRules) {
    // V_SAD_U32 with an inline zero: no maximum, minimum or subtraction.
    const auto sad = TranslateCode(Vop3(O::V_SAD_U32, Int(0), V(2), V(3)), ComputeStage());
    // An unsigned difference from zero is the other operand itself, so the sum needs one addition.
    // The value test above would pass either way; counting the opcodes is what pins the shorter
    // form.
    for (const IR::Opcode op : {IR::Opcode::UMax32, IR::Opcode::UMin32, IR::Opcode::ISub32}) {
        EXPECT_EQ(CountOf(sad->Entry(), op), 0u) << IR::NameOf(op);
    }
    // V_BFE_U32 with immediates passes the masked, in-range field as immediates.
    const auto bfe = TranslateCode(Vop3(O::V_BFE_U32, V(1), Int(40), Int(30)), ComputeStage());
    // Stays null when the translation emits no unsigned extract, which the assertion after the
    // loop turns into a failure.
    const IR::Inst* extract = nullptr;
    for (const IR::Inst& inst : bfe->Entry()) {
        if (inst.GetOpcode() == IR::Opcode::BitFieldUExtract) {
            extract = &inst;
        }
    }
    // This and the next check are assertions, not expectations, because the lines after them
    // dereference the pointer and read the arguments as immediates.
    ASSERT_NE(extract, nullptr);
    ASSERT_TRUE(extract->Arg(1).IsImmediate() && extract->Arg(2).IsImmediate());
    // The encoded offset 40 counts five bits and becomes 40 & 31 = 8.
    EXPECT_EQ(extract->Arg(1).U32(), 8u);
    // From bit 8 there are 32 - 8 = 24 bits left, so the encoded width of 30 is cut to 24.
    EXPECT_EQ(extract->Arg(2).U32(), 24u);
    // The two-operand compare writes VCC through its halves.
    const auto cmp = TranslateCode(Encoder{}.Vopc(O::V_CMP_EQ_U32, V(1), V(2)), ComputeStage());
    EXPECT_EQ(CountOf(cmp->Entry(), IR::Opcode::SetVccLo), 1u);
    EXPECT_EQ(CountOf(cmp->Entry(), IR::Opcode::SetVccHi), 1u);
    // One ballot supplies the mask for both halves; a second one would mean the lane condition was
    // gathered twice.
    EXPECT_EQ(CountOf(cmp->Entry(), IR::Opcode::Ballot), 1u);
}

TEST(GcnVectorAlu, OpcodesWithoutARowAreReportedMissing) {
    // The work runs in a child process so that its error output can be captured and searched for
    // the reports, and so that a stop would end the child and not the test run.
    const orvex::test::ChildResult result = orvex::test::RunForked([] {
        Encoder code;
        // The V_MOV_B32 after the two opcodes without a row shows that the translation goes on
        // past them and still handles what follows.
        code.Vopc(O::V_CMP_LT_I16, V(1), V(2))
            .Vop3(O::V_MUL_HI_I32_I24, V(0), V(1), V(2))
            .Vop1(O::V_MOV_B32, V(3), Int(5));
        const auto translation = TranslateCode(code, ComputeStage());
        Interpreter lane;
        lane.Run(translation->Entry());
        // The child reports through its exit code, which the parent checks. It is 0 when the
        // failure flag is set, the later move took effect, and neither unsupported opcode wrote
        // its destination, VCC or v0.
        std::exit(translation->info.translation_failed && lane.regs.vgpr[3] == 5 &&
                          !lane.written.vcc && !lane.written.vgpr[0]
                      ? 0
                      : 1);
    });
    EXPECT_EQ(result.exit_code, 0) << orvex::test::DescribeChild(result);
    // Both opcodes must be named in the output, which shows that the first report does not
    // suppress the second.
    EXPECT_NE(result.err.find("Unknown opcode V_CMP_LT_I16"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Unknown opcode V_MUL_HI_I32_I24"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("category = VectorALU"), std::string::npos) << result.err;
}

} // namespace
} // namespace Shader::Gcn::Test
