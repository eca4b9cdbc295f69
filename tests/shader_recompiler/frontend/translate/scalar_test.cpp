// Scalar ALU and program-flow translation: every handler's result and SCC through the interpreter,
// the SOPK immediates, the blocks the lane follows, missing opcodes and the flow stops.
#include <gtest/gtest.h>

#include "tests/shader_recompiler/frontend/translate/translate_fixture.h"
#include "tests/support/gpu_stop.h"
#include "tests/support/refusal.h"

namespace Shader::Gcn::Test {
namespace {

using O = Opcode;

// Builds a one-instruction program for a table row. The defaults read s1 and s2 and write s0, so
// most 32-bit rows only name an opcode, seed s1 and s2 and look at s0. Rows with 64-bit operands
// must pass their own registers: a pair at s0 also covers s1, so the default sources would overlap
// the destination.
Encoder Sop2(Opcode op, Operand dst = S(0), Operand src0 = S(1), Operand src1 = S(2)) {
    return Encoder{}.Sop2(op, dst, src0, src1);
}

// The one-source counterpart of Sop2, with the same defaults: s1 is read and s0 written.
// Instructions that also read their destination, such as the bitset ones, need s0 seeded too.
Encoder Sop1(Opcode op, Operand dst = S(0), Operand src0 = S(1)) {
    return Encoder{}.Sop1(op, dst, src0);
}

// Compares have no destination operand; their outcome is SCC alone, so rows built with this helper
// expect nothing but scc.
Encoder Sopc(Opcode op, Operand src0 = S(1), Operand src1 = S(2)) {
    return Encoder{}.Sopc(op, src0, src1);
}

// The immediate comes before the destination here, the reverse of the encoder call, so that the
// register can default to s0. For the S_CMPK opcodes that register is the left operand and is
// read, not written; S_ADDK and S_MULK both read and write it.
Encoder Sopk(Opcode op, u32 simm, Operand dst = S(0)) {
    return Encoder{}.Sopk(op, dst, simm);
}

// SCC means something different per opcode: unsigned carry or borrow for the U32 forms, signed
// overflow for S_ADD_I32 and S_SUB_I32, and a nonzero result for S_ABSDIFF_I32 and S_ABS_I32. The
// row -1 + 1 separates the first two: 0xFFFFFFFF + 1 carries out of bit 31, yet no signed overflow
// occurs, so SCC is 0.
TEST(GcnScalarAlu, ArithmeticWithCarriesAndOverflow) {
    // Each row here that expects SCC 0 starts with SCC 1, so a handler that forgets to write SCC
    // fails. The same seed shows that S_ADD_U32 takes no carry in: 1 + 2 gives 3, where S_ADDC_U32
    // gives 4. S_MUL_I32 does not write SCC; its row names scc in a separate last list instead of
    // among the expected values, as do other rows for such instructions below.
    ExpectValues({
        {"add_u32 carry", Sop2(O::S_ADD_U32), {{s(1), 0xFFFFFFFF}, {s(2), 1}}, {{s(0), 0}, {scc, 1}}},
        {"add_u32", Sop2(O::S_ADD_U32), {{s(1), 1}, {s(2), 2}, {scc, 1}}, {{s(0), 3}, {scc, 0}}},
        {"sub_u32 borrow", Sop2(O::S_SUB_U32), {{s(1), 0}, {s(2), 1}},
         {{s(0), 0xFFFFFFFF}, {scc, 1}}},
        {"sub_u32", Sop2(O::S_SUB_U32), {{s(1), 5}, {s(2), 3}, {scc, 1}}, {{s(0), 2}, {scc, 0}}},
        {"add_i32 overflow", Sop2(O::S_ADD_I32), {{s(1), 0x7FFFFFFF}, {s(2), 1}},
         {{s(0), 0x80000000}, {scc, 1}}},
        {"add_i32 -1 + 1", Sop2(O::S_ADD_I32), {{s(1), 0xFFFFFFFF}, {s(2), 1}, {scc, 1}},
         {{s(0), 0}, {scc, 0}}},
        {"sub_i32 overflow", Sop2(O::S_SUB_I32), {{s(1), 0x80000000}, {s(2), 1}},
         {{s(0), 0x7FFFFFFF}, {scc, 1}}},
        {"sub_i32", Sop2(O::S_SUB_I32), {{s(1), 5}, {s(2), 7}, {scc, 1}},
         {{s(0), 0xFFFFFFFE}, {scc, 0}}},
        // The carry of S_ADDC comes from either addition.
        {"addc carry of the second add", Sop2(O::S_ADDC_U32),
         {{s(1), 0xFFFFFFFF}, {s(2), 0}, {scc, 1}}, {{s(0), 0}, {scc, 1}}},
        {"addc carry of the first add", Sop2(O::S_ADDC_U32),
         {{s(1), 0xFFFFFFFF}, {s(2), 2}, {scc, 0}}, {{s(0), 1}, {scc, 1}}},
        {"addc", Sop2(O::S_ADDC_U32), {{s(1), 1}, {s(2), 2}, {scc, 1}}, {{s(0), 4}, {scc, 0}}},
        {"subb borrow of the second sub", Sop2(O::S_SUBB_U32), {{s(1), 0}, {s(2), 0}, {scc, 1}},
         {{s(0), 0xFFFFFFFF}, {scc, 1}}},
        {"subb", Sop2(O::S_SUBB_U32), {{s(1), 5}, {s(2), 3}, {scc, 1}}, {{s(0), 1}, {scc, 0}}},
        {"mul_i32", Sop2(O::S_MUL_I32), {{s(1), 0xFFFFFFFD}, {s(2), 7}, {scc, 1}},
         {{s(0), static_cast<u32>(-21)}}, {scc}},
        {"absdiff_i32", Sop2(O::S_ABSDIFF_I32), {{s(1), 3}, {s(2), 10}}, {{s(0), 7}, {scc, 1}}},
        {"absdiff_i32 equal", Sop2(O::S_ABSDIFF_I32), {{s(1), 3}, {s(2), 3}, {scc, 1}},
         {{s(0), 0}, {scc, 0}}},
        {"abs_i32", Sop1(O::S_ABS_I32), {{s(1), 0xFFFFFFFB}}, {{s(0), 5}, {scc, 1}}},
        {"abs_i32 of the minimum", Sop1(O::S_ABS_I32), {{s(1), 0x80000000}},
         {{s(0), 0x80000000}, {scc, 1}}},
    });
}

// Equal sources count as the first one being chosen, so the comparison behind SCC must include
// equality: the minimum of 4 and 4 sets SCC to 1.
TEST(GcnScalarAlu, MinMaxSetSccWhenTheFirstSourceIsTheResult) {
    // The signed and unsigned rows share the inputs 0xFFFFFFFF and 1 so that a mixed-up signedness
    // shows. Signed, the first source is -1 and is the minimum, giving SCC 1; unsigned, it is the
    // largest value, so the minimum is 1 and SCC is 0.
    ExpectValues({
        {"min_i32", Sop2(O::S_MIN_I32), {{s(1), 0xFFFFFFFF}, {s(2), 1}},
         {{s(0), 0xFFFFFFFF}, {scc, 1}}},
        {"min_u32", Sop2(O::S_MIN_U32), {{s(1), 0xFFFFFFFF}, {s(2), 1}, {scc, 1}},
         {{s(0), 1}, {scc, 0}}},
        {"min_u32 equal", Sop2(O::S_MIN_U32), {{s(1), 4}, {s(2), 4}}, {{s(0), 4}, {scc, 1}}},
        {"max_i32", Sop2(O::S_MAX_I32), {{s(1), 0xFFFFFFFF}, {s(2), 1}, {scc, 1}},
         {{s(0), 1}, {scc, 0}}},
        {"max_u32", Sop2(O::S_MAX_U32), {{s(1), 0xFFFFFFFF}, {s(2), 1}},
         {{s(0), 0xFFFFFFFF}, {scc, 1}}},
        {"max_i32 equal", Sop2(O::S_MAX_I32), {{s(1), 9}, {s(2), 9}}, {{s(0), 9}, {scc, 1}}},
    });
}

// These instructions read SCC at most and leave it as it was. The conditional S_CMOVK_I32 keeps
// the old destination when SCC is 0, which is why its rows seed s0 with 5: the result must be 5
// again, not zero and not the immediate.
TEST(GcnScalarAlu, SelectsAndMoves) {
    // Rows that do not seed scc run with it clear, so the 64-bit select takes its second pair, s4
    // and s5. Its two pairs differ in both words, so a select that mixes halves is caught.
    // S_MOVK_I32 and S_CMOVK_I32 sign-extend their 16 bits: 0x8000 becomes 0xFFFF8000.
    ExpectValues({
        {"cselect scc1", Sop2(O::S_CSELECT_B32), {{s(1), 7}, {s(2), 9}, {scc, 1}}, {{s(0), 7}},
         {scc}},
        {"cselect scc0", Sop2(O::S_CSELECT_B32), {{s(1), 7}, {s(2), 9}}, {{s(0), 9}}},
        {"cselect_b64", Sop2(O::S_CSELECT_B64, S(0), S(2), S(4)),
         {{s_pair(2), 0x1111111122222222}, {s_pair(4), 0x3333333344444444}},
         {{s_pair(0), 0x3333333344444444}}, {scc}},
        {"mov_b32", Sop1(O::S_MOV_B32), {{s(1), 0xDEADBEEF}}, {{s(0), 0xDEADBEEF}}, {scc}},
        {"mov_b64", Sop1(O::S_MOV_B64, S(0), S(2)), {{s_pair(2), 0x0123456789ABCDEF}},
         {{s_pair(0), 0x0123456789ABCDEF}}, {scc}},
        {"movk sign-extends", Sopk(O::S_MOVK_I32, 0xFFFF), {}, {{s(0), 0xFFFFFFFF}}},
        {"movk", Sopk(O::S_MOVK_I32, 0x1234), {}, {{s(0), 0x1234}}},
        {"cmovk scc1", Sopk(O::S_CMOVK_I32, 0x8000), {{s(0), 5}, {scc, 1}},
         {{s(0), 0xFFFF8000}}},
        {"cmovk scc0", Sopk(O::S_CMOVK_I32, 0x8000), {{s(0), 5}}, {{s(0), 5}}},
    });
}

// For all of these operations SCC is 1 exactly when the result is nonzero. The rows with a zero
// result seed SCC with 1 to prove that it is cleared.
TEST(GcnScalarAlu, LogicalOperations) {
    const Values in32{{s(1), 0xF0F0}, {s(2), 0xFF00}};
    // Both words carry set bits, so an operation applied to only one half gives a wrong pair. The
    // low bits are chosen so that XOR, ANDN2, NAND and NOR leave bit 0 clear while other bits are
    // set; SCC taken from bit 0 alone would then be 0 instead of 1.
    const Values in64{{s_pair(2), 0xF0F0'0000'0000'00F1}, {s_pair(4), 0xFF00'0000'0000'0001}};
    // Moves the operands to the disjoint pairs at s0, s2 and s4, matching the registers that in64
    // seeds.
    const auto sop2_64 = [](Opcode op) { return Sop2(op, S(0), S(2), S(4)); };
    // In the quad rows, 0x8000000001000021 has bits 0, 5, 24 and 63 set, which lie in quads 0, 1,
    // 6 and 15. S_WQM_B64 fills those quads, giving 0xFF, 0x0F000000 and 0xF at the top.
    // S_QUADMASK_B64 sets one bit per quad instead: 1 + 2 + 0x40 + 0x8000 = 0x8043.
    ExpectValues({
        {"and_b32", Sop2(O::S_AND_B32), in32, {{s(0), 0xF000}, {scc, 1}}},
        {"andn2_b32", Sop2(O::S_ANDN2_B32), in32, {{s(0), 0x00F0}, {scc, 1}}},
        {"nand_b32", Sop2(O::S_NAND_B32), in32, {{s(0), 0xFFFF0FFF}, {scc, 1}}},
        {"and_b32 zero", Sop2(O::S_AND_B32), {{s(1), 0xF}, {s(2), 0xF0}, {scc, 1}},
         {{s(0), 0}, {scc, 0}}},
        {"or_b32", Sop2(O::S_OR_B32), in32, {{s(0), 0xFFF0}, {scc, 1}}},
        {"xor_b32", Sop2(O::S_XOR_B32), in32, {{s(0), 0x0FF0}, {scc, 1}}},
        {"xor_b32 zero", Sop2(O::S_XOR_B32), {{s(1), 5}, {s(2), 5}, {scc, 1}},
         {{s(0), 0}, {scc, 0}}},
        {"not_b32", Sop1(O::S_NOT_B32), {{s(1), 0xFFFFFFFF}, {scc, 1}}, {{s(0), 0}, {scc, 0}}},
        // SCC of a 64-bit result says whether any bit is set, not only this lane's (bit 0).
        {"and_b64", sop2_64(O::S_AND_B64), in64, {{s_pair(0), 0xF000'0000'0000'0001}, {scc, 1}}},
        {"andn2_b64", sop2_64(O::S_ANDN2_B64), in64,
         {{s_pair(0), 0x00F0'0000'0000'00F0}, {scc, 1}}},
        {"nand_b64", sop2_64(O::S_NAND_B64), in64, {{s_pair(0), 0x0FFF'FFFF'FFFF'FFFE}, {scc, 1}}},
        {"and_b64 zero", sop2_64(O::S_AND_B64), {{s_pair(2), 0xF0}, {s_pair(4), 0xF}, {scc, 1}},
         {{s_pair(0), 0}, {scc, 0}}},
        {"or_b64", sop2_64(O::S_OR_B64), in64, {{s_pair(0), 0xFFF0'0000'0000'00F1}, {scc, 1}}},
        {"orn2_b64", sop2_64(O::S_ORN2_B64), in64, {{s_pair(0), 0xF0FF'FFFF'FFFF'FFFF}, {scc, 1}}},
        {"nor_b64", sop2_64(O::S_NOR_B64), in64, {{s_pair(0), 0x000F'FFFF'FFFF'FF0E}, {scc, 1}}},
        {"xor_b64", sop2_64(O::S_XOR_B64), in64, {{s_pair(0), 0x0FF0'0000'0000'00F0}, {scc, 1}}},
        {"xnor_b64", sop2_64(O::S_XNOR_B64), in64, {{s_pair(0), 0xF00F'FFFF'FFFF'FF0F}, {scc, 1}}},
        {"not_b64", Sop1(O::S_NOT_B64, S(0), S(2)), {{s_pair(2), 0x1}},
         {{s_pair(0), 0xFFFF'FFFF'FFFF'FFFE}, {scc, 1}}},
        // Each quad of lanes with a set bit: all four bits, or one bit of the quad mask.
        {"wqm_b64", Sop1(O::S_WQM_B64, S(0), S(2)), {{s_pair(2), 0x8000'0000'0100'0021}},
         {{s_pair(0), 0xF000'0000'0F00'00FF}, {scc, 1}}},
        {"wqm_b32 zero", Sop1(O::S_WQM_B32, S(0), S(2)), {{s(2), 0}, {scc, 1}},
         {{s(0), 0}, {scc, 0}}},
        {"quadmask_b64", Sop1(O::S_QUADMASK_B64, S(0), S(2)), {{s_pair(2), 0x8000'0000'0100'0021}},
         {{s_pair(0), 0x8043}, {scc, 1}}},
        {"quadmask_b32", Sop1(O::S_QUADMASK_B32, S(0), S(2)), {{s(2), 0x1100'0021}},
         {{s(0), 0xC3}, {scc, 1}}},
    });
}

// A 32-bit shift uses the low five bits of its amount and a 64-bit shift the low six, so an
// oversized amount wraps instead of clearing the result. 33 becomes 1 and 3 << 1 is 6; 36 becomes
// 4 for a 32-bit value but stays 36 for a pair; 64 becomes 0 and 68 becomes 4.
TEST(GcnScalarAlu, ShiftsMaskTheirAmount) {
    // SCC reports a nonzero result, not the bit shifted out: 0x80000000 << 1 loses its only bit
    // and clears SCC. For the 64-bit rows the amount is a single register or an inline constant,
    // while the value is a pair.
    ExpectValues({
        {"lshl_b32 by 33", Sop2(O::S_LSHL_B32), {{s(1), 3}, {s(2), 33}}, {{s(0), 6}, {scc, 1}}},
        {"lshl_b32 out", Sop2(O::S_LSHL_B32), {{s(1), 0x80000000}, {s(2), 1}, {scc, 1}},
         {{s(0), 0}, {scc, 0}}},
        {"lshr_b32 by 36", Sop2(O::S_LSHR_B32), {{s(1), 0x80000000}, {s(2), 36}},
         {{s(0), 0x08000000}, {scc, 1}}},
        {"ashr_i32", Sop2(O::S_ASHR_I32), {{s(1), 0x80000000}, {s(2), 4}},
         {{s(0), 0xF8000000}, {scc, 1}}},
        {"lshl_b64 by 64", Sop2(O::S_LSHL_B64, S(0), S(2), Int(64)), {{s_pair(2), 0x8000'0000'0000'0001}},
         {{s_pair(0), 0x8000'0000'0000'0001}, {scc, 1}}},
        {"lshl_b64 by 36", Sop2(O::S_LSHL_B64, S(0), S(2), S(4)),
         {{s_pair(2), 0x0000'0000'F000'0001}, {s(4), 36}}, {{s_pair(0), 0x0000'0010'0000'0000}, {scc, 1}}},
        {"lshl_b64 to zero", Sop2(O::S_LSHL_B64, S(0), S(2), S(4)),
         {{s_pair(2), 0x8000'0000'0000'0000}, {s(4), 1}, {scc, 1}}, {{s_pair(0), 0}, {scc, 0}}},
        {"ashr_i64 by 68", Sop2(O::S_ASHR_I64, S(0), S(2), S(4)),
         {{s_pair(2), 0x8000'0000'0000'0000}, {s(4), 68}}, {{s_pair(0), 0xF800'0000'0000'0000}, {scc, 1}}},
    });
}

// The bit-field extracts pack their range into the second source: the offset in the low bits and
// the width from bit 16. 0x00080004 means 8 bits at offset 4, so 0x12345678 gives 0x67. A width of
// 0 gives 0, and the signed form copies the top extracted bit upwards, so the four bits 0xF become
// -1.
TEST(GcnScalarAlu, BitFields) {
    // Counts and positions have their own edge cases. The bit searches return -1 for zero, as no
    // position fits. S_FLBIT counts from the top, so bit 40 of a pair gives 63 - 40 = 23, while
    // S_FF1 gives 40. The bitset rows seed the destination because its other bits must survive:
    // bit 36 wraps to bit 4 and turns 0x1 into 0x11, and 104 wraps to bit 40 of a pair.
    ExpectValues({
        {"bfm_b32", Sop2(O::S_BFM_B32), {{s(1), 4}, {s(2), 8}}, {{s(0), 0xF00}}, {scc}},
        {"bfm_b32 masks", Sop2(O::S_BFM_B32), {{s(1), 36}, {s(2), 40}}, {{s(0), 0xF00}}},
        {"bfe_u32 8 bits at 4", Sop2(O::S_BFE_U32), {{s(1), 0x12345678}, {s(2), 0x00080004}},
         {{s(0), 0x67}, {scc, 1}}},
        {"bfe_i32 sign", Sop2(O::S_BFE_I32), {{s(1), 0x000000F0}, {s(2), 0x00040004}},
         {{s(0), 0xFFFFFFFF}, {scc, 1}}},
        {"bfe_u32 width 0", Sop2(O::S_BFE_U32), {{s(1), 0xFFFFFFFF}, {s(2), 0x00000004}, {scc, 1}},
         {{s(0), 0}, {scc, 0}}},
        // A seven-bit width past bit 31 extracts up to bit 31.
        {"bfe_u32 width 100", Sop2(O::S_BFE_U32), {{s(1), 0xF0000000}, {s(2), 0x00640004}},
         {{s(0), 0x0F000000}, {scc, 1}}},
        {"bfe_i32 width 40 at 28", Sop2(O::S_BFE_I32), {{s(1), 0x80000000}, {s(2), 0x0028001C}},
         {{s(0), 0xFFFFFFF8}, {scc, 1}}},
        {"brev_b32", Sop1(O::S_BREV_B32), {{s(1), 0x00000001}}, {{s(0), 0x80000000}}, {scc}},
        {"bcnt1_b32", Sop1(O::S_BCNT1_I32_B32), {{s(1), 0xF0F0}}, {{s(0), 8}, {scc, 1}}},
        {"bcnt1_b32 zero", Sop1(O::S_BCNT1_I32_B32), {{s(1), 0}, {scc, 1}}, {{s(0), 0}, {scc, 0}}},
        {"bcnt1_b64", Sop1(O::S_BCNT1_I32_B64, S(0), S(2)), {{s_pair(2), 0x8000'0001'0000'0003}},
         {{s(0), 4}, {scc, 1}}},
        {"ff1_b32", Sop1(O::S_FF1_I32_B32), {{s(1), 0x8}}, {{s(0), 3}}, {scc}},
        {"ff1_b32 of 0", Sop1(O::S_FF1_I32_B32), {{s(1), 0}}, {{s(0), 0xFFFFFFFF}}},
        {"ff1_b64", Sop1(O::S_FF1_I32_B64, S(0), S(2)), {{s_pair(2), 0x0000'0100'0000'0000}},
         {{s(0), 40}}},
        {"flbit_b32 of 0", Sop1(O::S_FLBIT_I32_B32), {{s(1), 0}}, {{s(0), 0xFFFFFFFF}}, {scc}},
        {"flbit_b32 of 1", Sop1(O::S_FLBIT_I32_B32), {{s(1), 1}}, {{s(0), 31}}},
        {"flbit_b32 of the top bit", Sop1(O::S_FLBIT_I32_B32), {{s(1), 0x80000000}}, {{s(0), 0}}},
        {"flbit_b64 of 1", Sop1(O::S_FLBIT_I32_B64, S(0), S(2)), {{s_pair(2), 1}}, {{s(0), 63}}},
        {"flbit_b64 of 0", Sop1(O::S_FLBIT_I32_B64, S(0), S(2)), {{s_pair(2), 0}},
         {{s(0), 0xFFFFFFFF}}},
        {"flbit_b64 high word", Sop1(O::S_FLBIT_I32_B64, S(0), S(2)),
         {{s_pair(2), 0x0000'0100'0000'0000}}, {{s(0), 23}}},
        {"bitset1_b32", Sop1(O::S_BITSET1_B32), {{s(0), 0x1}, {s(1), 36}}, {{s(0), 0x11}}, {scc}},
        {"bitset0_b32", Sop1(O::S_BITSET0_B32), {{s(0), 0xFF}, {s(1), 3}}, {{s(0), 0xF7}}},
        {"bitset1_b64", Sop1(O::S_BITSET1_B64, S(0), S(2)), {{s_pair(0), 1}, {s(2), 104}},
         {{s_pair(0), 0x0000'0100'0000'0001}}},
        {"bitset0_b64", Sop1(O::S_BITSET0_B64, S(0), S(2)), {{s_pair(0), ~u64{0}}, {s(2), 63}},
         {{s_pair(0), 0x7FFF'FFFF'FFFF'FFFF}}},
    });
}

// Three steps depend on each other: read the source, save the old EXEC to the destination, then
// write the new EXEC computed from the source and the old mask. With the source and destination
// both at s2, saving first would make the AND see 1 & 1 and leave the lane on, where the right
// result is 0 & 1 = 0.
TEST(GcnScalarAlu, SaveExecWritesTheOldMaskFirst) {
    // The interpreter runs one lane, so exec is given and expected as 0 or 1, and only bit 0 of a
    // 64-bit mask decides it. ANDing with 0xFFFFFFFFFFFFFFFE therefore switches the lane off
    // although the source has 63 bits set.
    ExpectValues({
        {"and_saveexec to off", Sop1(O::S_AND_SAVEEXEC_B64, S(0), S(2)),
         {{exec, 1}, {s_pair(2), 0xFFFF'FFFF'FFFF'FFFE}}, {{s_pair(0), 1}, {exec, 0}, {scc, 0}}},
        {"and_saveexec stays on", Sop1(O::S_AND_SAVEEXEC_B64, S(0), S(2)),
         {{exec, 1}, {s_pair(2), 0x3}}, {{s_pair(0), 1}, {exec, 1}, {scc, 1}}},
        // The source is read before the old mask overwrites it.
        {"and_saveexec onto its source", Sop1(O::S_AND_SAVEEXEC_B64, S(2), S(2)),
         {{exec, 1}, {s_pair(2), 0}}, {{s_pair(2), 1}, {exec, 0}, {scc, 0}}},
        {"orn2_saveexec", Sop1(O::S_ORN2_SAVEEXEC_B64, S(0), S(2)), {{exec, 0}, {s_pair(2), 0}},
         {{s_pair(0), 0}, {exec, 1}, {scc, 1}}},
        // EXEC is off for this lane but on for the others the inverted mask names, so SCC is set.
        {"orn2_saveexec off", Sop1(O::S_ORN2_SAVEEXEC_B64, S(0), S(2)), {{exec, 1}, {s_pair(2), 0}},
         {{s_pair(0), 1}, {exec, 0}, {scc, 1}}},
    });
}

TEST(GcnScalarAlu, Compares) {
    // One 32-bit compare: a goes to s1, b to s2, and expected is the SCC it must leave.
    struct Compare {
        Opcode op;
        u32 a, b;
        bool expected;
    };
    // Ordered compares are paired by signedness over the same kind of values: 1 > 0xFFFFFFFF holds
    // when the right side is -1 and fails when it is unsigned. For the bit tests b is a bit index
    // taken modulo 32, so 36 tests bit 4 of 0x10, which is set.
    const std::vector<Compare> compares{
        {O::S_CMP_EQ_I32, 4, 4, true},          {O::S_CMP_EQ_U32, 4, 5, false},
        {O::S_CMP_LG_I32, 4, 5, true},          {O::S_CMP_LG_U32, 4, 4, false},
        {O::S_CMP_GT_I32, 1, 0xFFFFFFFF, true}, {O::S_CMP_GT_U32, 1, 0xFFFFFFFF, false},
        {O::S_CMP_GE_I32, 3, 3, true},          {O::S_CMP_GE_U32, 2, 3, false},
        {O::S_CMP_LT_I32, 0xFFFFFFFF, 1, true}, {O::S_CMP_LT_U32, 0xFFFFFFFF, 1, false},
        {O::S_CMP_LE_I32, 3, 3, true},          {O::S_CMP_LE_U32, 0xFFFFFFFF, 3, false},
        {O::S_BITCMP1_B32, 0x10, 36, true},     {O::S_BITCMP0_B32, 0x10, 4, false},
        {O::S_BITCMP1_B32, 0x10, 3, false},     {O::S_BITCMP0_B32, 0x10, 3, true},
    };
    std::vector<ValueCase> cases;
    for (const Compare& c : compares) {
        // SCC starts as the opposite of the expected outcome, so a compare that leaves it
        // untouched cannot pass.
        cases.push_back({std::string{Gcn::NameOf(c.op)}, Sopc(c.op),
                         {{s(1), c.a}, {s(2), c.b}, {scc, c.expected ? 0u : 1u}},
                         {{scc, c.expected ? 1u : 0u}}});
    }
    // The 64-bit tests do not fit the struct, as their first source is a pair and the index sits
    // in s4. The index wraps at 64: 104 selects bit 40, the only one set.
    cases.push_back({"bitcmp1_b64 high bit", Sopc(O::S_BITCMP1_B64, S(2), S(4)),
                     {{s_pair(2), 0x0000'0100'0000'0000}, {s(4), 104}}, {{scc, 1}}});
    cases.push_back({"bitcmp0_b64", Sopc(O::S_BITCMP0_B64, S(2), S(4)),
                     {{s_pair(2), 0x0000'0100'0000'0000}, {s(4), 40}, {scc, 1}}, {{scc, 0}}});
    ExpectValues(cases);
}

// The extension must follow the signedness of the compare. For S_CMPK_LE_U32, 0xFFFFFFFE against
// 0xFFFE is false; a sign-extended immediate would equal the register and make it true. The
// arithmetic forms sign-extend: 10 + 0xFFFF is 10 - 1 = 9 without signed overflow, and 21 times
// 0xFFFE is 21 * -2 = -42.
TEST(GcnScalarAlu, SopkImmediatesAreSignOrZeroExtended) {
    ExpectValues({
        // The unsigned compares take 0xFFFF as 0x0000FFFF, the signed ones as -1.
        {"cmpk_gt_u32", Sopk(O::S_CMPK_GT_U32, 0xFFFF), {{s(0), 0x10000}}, {{scc, 1}}},
        {"cmpk_gt_i32", Sopk(O::S_CMPK_GT_I32, 0xFFFF), {{s(0), 0x10000}}, {{scc, 1}}},
        {"cmpk_gt_i32 against -1", Sopk(O::S_CMPK_GT_I32, 0xFFFF), {{s(0), 0xFFFFFFFE}, {scc, 1}},
         {{scc, 0}}},
        {"cmpk_eq_u32", Sopk(O::S_CMPK_EQ_U32, 0xFFFF), {{s(0), 0xFFFF}}, {{scc, 1}}},
        {"cmpk_eq_i32", Sopk(O::S_CMPK_EQ_I32, 0xFFFF), {{s(0), 0xFFFFFFFF}}, {{scc, 1}}},
        {"cmpk_lg_i32", Sopk(O::S_CMPK_LG_I32, 3), {{s(0), 3}, {scc, 1}}, {{scc, 0}}},
        {"cmpk_lg_u32", Sopk(O::S_CMPK_LG_U32, 3), {{s(0), 4}}, {{scc, 1}}},
        {"cmpk_ge_i32", Sopk(O::S_CMPK_GE_I32, 0x8000), {{s(0), 0xFFFF8000}}, {{scc, 1}}},
        {"cmpk_ge_u32", Sopk(O::S_CMPK_GE_U32, 0x8000), {{s(0), 0x7FFF}, {scc, 1}}, {{scc, 0}}},
        {"cmpk_lt_i32", Sopk(O::S_CMPK_LT_I32, 0), {{s(0), 0xFFFFFFFF}}, {{scc, 1}}},
        {"cmpk_lt_u32", Sopk(O::S_CMPK_LT_U32, 0), {{s(0), 0xFFFFFFFF}, {scc, 1}}, {{scc, 0}}},
        {"cmpk_le_i32", Sopk(O::S_CMPK_LE_I32, 0xFFFE), {{s(0), 0xFFFFFFFE}}, {{scc, 1}}},
        {"cmpk_le_u32", Sopk(O::S_CMPK_LE_U32, 0xFFFE), {{s(0), 0xFFFFFFFE}, {scc, 1}},
         {{scc, 0}}},
        {"addk_i32", Sopk(O::S_ADDK_I32, 0xFFFF), {{s(0), 10}, {scc, 1}}, {{s(0), 9}, {scc, 0}}},
        {"addk_i32 overflow", Sopk(O::S_ADDK_I32, 1), {{s(0), 0x7FFFFFFF}},
         {{s(0), 0x80000000}, {scc, 1}}},
        {"mulk_i32", Sopk(O::S_MULK_I32, 0xFFFE), {{s(0), 21}}, {{s(0), static_cast<u32>(-42)}},
         {scc}},
    });
}

TEST(GcnScalarFlow, GetPcGivesTheOffsetPastItself) {
    Encoder code;
    for (int i = 0; i < 16; ++i) {
        code.Sopp(O::S_NOP);
    }
    // Sixteen one-word instructions put this one at 16 * 4 = 0x40. The result is the address of
    // the next instruction, 0x44, as an offset from the start of the program. The nonzero start
    // makes it differ from a constant 4.
    code.Sop1(O::S_GETPC_B64, S(4), S(0));
    // s5 starts with 7 so that the zero expected below proves the high word is written, not merely
    // left alone.
    const Interpreter lane = Evaluate(code, {{s(5), 7}});
    EXPECT_EQ(ValueOf(lane, s(4)), 0x44u);
    EXPECT_EQ(ValueOf(lane, s(5)), 0u);
    // The value is marked as a program-counter value.
    const auto translation = TranslateCode(code, ComputeStage());
    EXPECT_EQ(CountOf(translation->Entry(), IR::Opcode::GetPcLo), 1u);
}

TEST(GcnScalarFlow, InstructionsWithoutIr) {
    // These are accepted and have no effect to model, which differs from an opcode without a
    // translation: the block stays empty and translation_failed stays false. Both checks are
    // needed, since a skipped unknown opcode would leave the block empty as well.
    Encoder code;
    code.Sopp(O::S_NOP)
        .Sopp(O::S_WAITCNT, 0)
        .Sopp(O::S_SETPRIO, 1)
        .Sopp(O::S_TRAP, 2)
        .Sopp(O::S_SENDMSG, 3)
        .Sopp(O::S_SENDMSG, 2) // the geometry message without an operation
        .Sopp(O::S_INCPERFLEVEL, 1)
        .Sopp(O::S_SLEEP, 1)
        .Sopp(O::S_ICACHE_INV)
        .Smrd(O::S_DCACHE_INV, 0, 0, 0)
        .Mubuf(O::BUFFER_WBINVL1, {})
        .Mubuf(O::BUFFER_WBINVL1_SC, {})
        .Vop1(O::V_NOP, V(0), V(0))
        .Vop3(O::V_NOP, V(0), V(0), V(0));
    const auto translation = TranslateCode(code, ComputeStage());
    EXPECT_TRUE(translation->Entry().empty());
    EXPECT_FALSE(translation->info.translation_failed);
}

TEST(GcnScalarFlow, BarrierAndGeometryMessages) {
    // The low four bits of the immediate name the message, 2 for geometry, and the bits above them
    // its operation: 0x22 carries operation 2, emit, and 0x12 operation 1, cut.
    Encoder code;
    code.Sopp(O::S_BARRIER)
        .Sopp(O::S_SENDMSG, 0x22) // emit
        .Sopp(O::S_SENDMSG, 0x22)
        .Sopp(O::S_SENDMSG, 0x12); // cut
    const auto translation = TranslateCode(code, ComputeStage());
    // The order matters and the two equal emits must both survive, as each one stands for a vertex
    // of its own.
    EXPECT_EQ(OpcodesOf(translation->Entry()),
              (std::vector{IR::Opcode::Barrier, IR::Opcode::EmitVertex, IR::Opcode::EmitVertex,
                           IR::Opcode::EmitPrimitive}));
    Interpreter lane;
    lane.Run(translation->Entry());
    EXPECT_EQ(lane.vertices_emitted, 2u);
    EXPECT_EQ(lane.primitives_emitted, 1u);
}

// s2 = 1 only when s0 != s1; s3 = 2 in any case.
Encoder SkipUnlessDifferent() {
    Encoder code;
    // The branch offset counts words from the instruction after the branch, so 1 skips exactly the
    // move to s2. That move has to stay one word long, which the inline constant ensures; a
    // literal would add a word and the branch would land inside the instruction.
    code.Sopc(O::S_CMP_EQ_U32, S(0), S(1))
        .Sopp(O::S_CBRANCH_SCC1, 1)
        .Sop1(O::S_MOV_B32, S(2), Int(1))
        .Sop1(O::S_MOV_B32, S(3), Int(2));
    return code;
}

TEST(GcnScalarFlow, TheLaneFollowsItsBranches) {
    const Interpreter taken = Evaluate(SkipUnlessDifferent(), {{s(0), 5}, {s(1), 5}});
    // Asks whether s2 was written, not for its value, because a register holding zero could not
    // tell a skipped move from one that wrote zero.
    EXPECT_FALSE(WasWritten(taken, s(2)));
    EXPECT_EQ(ValueOf(taken, s(3)), 2u);
    const Interpreter not_taken = Evaluate(SkipUnlessDifferent(), {{s(0), 5}, {s(1), 6}});
    EXPECT_EQ(ValueOf(not_taken, s(2)), 1u);
    EXPECT_EQ(ValueOf(not_taken, s(3)), 2u);
}

TEST(GcnScalarFlow, OnlyConditionalBlocksGetAConditionReference) {
    Encoder code = SkipUnlessDifferent();
    // The unconditional branch goes to the very next instruction but still ends its block. The
    // program thus splits into four: compare and conditional branch, the move to s2, the move to
    // s3 with this branch, and the move to s4.
    code.Sopp(O::S_BRANCH, 0).Sop1(O::S_MOV_B32, S(4), Int(3));
    const auto translation = TranslateCode(code, ComputeStage());
    // Fatal on a mismatch, since the index below relies on the first block existing.
    ASSERT_EQ(translation->blocks.size(), 4u);
    const IR::Block& conditional = *translation->blocks[0];
    EXPECT_FALSE(conditional.branch_condition.IsEmpty());
    EXPECT_EQ(CountOf(conditional, IR::Opcode::ConditionRef), 1u);
    // Neither the blocks that fall through nor the one ending in S_BRANCH may hold a condition;
    // only the first block has two successors.
    for (size_t i = 1; i < translation->blocks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(translation->blocks[i]->branch_condition.IsEmpty());
        EXPECT_EQ(CountOf(*translation->blocks[i], IR::Opcode::ConditionRef), 0u);
    }
}

TEST(GcnScalarAlu, MissingOpcodesAreLoggedAndTranslationGoesOn) {
    // The child process lets the test read the log from its stderr. A failed expectation inside
    // the child would not reach this process, so the child folds its checks into its exit code.
    const orvex::test::ChildResult result = orvex::test::RunForked([] {
        Encoder code;
        code.Sop1(O::S_BREV_B64, S(0), S(2))
            .Vop3(O::V_MQSAD_U32_U8, V(0), V(2), V(4), V(6))
            .Sop1(O::S_MOV_B32, S(3), Int(7));
        const auto translation = TranslateCode(code, ComputeStage());
        Interpreter lane;
        lane.Run(translation->Entry());
        // Three things must hold: the failure is recorded, the move after the two unknown opcodes
        // still runs, and S_BREV_B64 leaves its destination unwritten instead of giving it some
        // made-up value.
        std::exit(translation->info.translation_failed && lane.regs.sgpr[3] == 7 &&
                          !lane.written.sgpr[0]
                      ? 0
                      : 1);
    });
    EXPECT_EQ(result.exit_code, 0) << orvex::test::DescribeChild(result);
    // The opcode number is formatted from the enum, so the expected text follows the enum if its
    // values change.
    EXPECT_NE(result.err.find(fmt::format("Unknown opcode S_BREV_B64 ({}, category = ScalarALU)",
                                          static_cast<u32>(O::S_BREV_B64))),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("Unknown opcode V_MQSAD_U32_U8"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("<Error>"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("[Render.Recompiler]"), std::string::npos) << result.err;
}

// The hardware-register and halt instructions have no translation: each is logged and marks
// the translation failed, which refuses the shader once every block is translated.
TEST(GcnScalarFlow, InstructionsWithoutATranslationAreMarked) {
    const std::vector<std::pair<const char*, Encoder>> cases{
        {"s_sendmsghalt", Encoder{}.Sopp(O::S_SENDMSGHALT, 3)},
        {"s_getreg", Encoder{}.Sopk(O::S_GETREG_B32, S(0), 0x1801)},
        {"s_setreg", Encoder{}.Sopk(O::S_SETREG_B32, S(0), 0x1801)},
        {"s_setreg_imm32", Encoder{}.Sopk(O::S_SETREG_IMM32_B32, S(0), 0x1801, 5)},
        {"s_rfe (undefined category)", Encoder{}.Sop1(O::S_RFE_B64, S(0), S(2))},
    };
    for (const auto& [name, code] : cases) {
        SCOPED_TRACE(name);
        // TranslateCode returns normally here and only the flag reports the problem, unlike the
        // refusals in the next test. The returned object lives until the end of the statement,
        // long enough to read the flag.
        EXPECT_TRUE(TranslateCode(code, ComputeStage())->info.translation_failed);
    }
}

TEST(GcnScalarFlow, Refusals) {
    const auto translate = [](Encoder code) {
        // Returns the translation as a callable for ExpectRefusals to run. The program is captured
        // by value because the parameter is gone once the outer lambda returns; a reference would
        // dangle.
        return [code] { TranslateCode(code, ComputeStage()); };
    };
    // Each program has a single instruction, hence the offset 0x0 in the messages. Message 0x32 is
    // the geometry message with operation 3, emit and cut together, while the separate operations
    // 0x22 and 0x12 translate. S_SWAPPC_B64 is refused because the stage is a compute one.
    orvex::test::ExpectRefusals({
        {"s_sendmsg interrupt", translate(Encoder{}.Sopp(O::S_SENDMSG, 1)),
         "S_SENDMSG at 0x0: message 1 has no translation"},
        {"s_sendmsg emit and cut", translate(Encoder{}.Sopp(O::S_SENDMSG, 0x32)),
         "S_SENDMSG at 0x0: the geometry message's emit-and-cut has no translation"},
        {"s_swappc outside a vertex stage", translate(Encoder{}.Sop1(O::S_SWAPPC_B64, S(0), S(2))),
         "S_SWAPPC_B64 at 0x0: a fetch sub-shader is called outside a vertex stage"},
    });
}

} // namespace
} // namespace Shader::Gcn::Test
