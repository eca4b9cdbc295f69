// Scalar ALU instructions (SOP1, SOP2, SOPK, SOPC): the result to the destination and SCC. SCC is
// one value for the wave: after 64-bit logic on lane masks it says whether any bit is set.
#include <array>

#include "common/assert.h"
#include "shader_recompiler/frontend/translate/operation_forms.h"
#include "shader_recompiler/guest_data_error.h"

namespace Shader::Gcn {

namespace {

using IR::U1;
using IR::U32;
using IR::U64;

} // namespace

// Turns one scalar ALU instruction into IR: sources come in through the GetSrc family, the result
// goes out through SetDst, and handlers that set SCC derive it from the values in hand, not by
// reading the destination back. SOPK and SOPC leave for their own dispatchers first, so their
// opcodes have no case in this switch. Opcodes that differ only in signedness, inversion or a bit
// value share a handler and pass the difference as an argument. SCC is also an input to the carry,
// select and conditional move handlers, so the carry handlers must read it before they replace it.
void Translator::EmitScalarAlu(const GcnInst& inst) {
    if (inst.encoding == InstEncoding::SOPK) {
        return EmitSOPK(inst);
    }
    if (inst.encoding == InstEncoding::SOPC) {
        return EmitSOPC(inst);
    }
    switch (inst.opcode) {
    case Opcode::S_ADD_U32:
        return S_ADD_U32(inst);
    case Opcode::S_SUB_U32:
        return S_SUB_U32(inst);
    case Opcode::S_ADD_I32:
        return S_ADD_I32(inst);
    case Opcode::S_SUB_I32:
        return S_SUB_I32(inst);
    case Opcode::S_ADDC_U32:
        return S_ADDC_U32(inst);
    case Opcode::S_SUBB_U32:
        return S_SUBB_U32(inst);
    case Opcode::S_MIN_I32:
        return S_MIN_U32(true, inst);
    case Opcode::S_MIN_U32:
        return S_MIN_U32(false, inst);
    case Opcode::S_MAX_I32:
        return S_MAX_U32(true, inst);
    case Opcode::S_MAX_U32:
        return S_MAX_U32(false, inst);
    case Opcode::S_CSELECT_B32:
        return S_CSELECT_B32(inst);
    case Opcode::S_CSELECT_B64:
        return S_CSELECT_B64(inst);
    case Opcode::S_AND_B32:
        return S_AND_B32(NegateMode::None, inst);
    case Opcode::S_ANDN2_B32:
        return S_AND_B32(NegateMode::Src1, inst);
    case Opcode::S_NAND_B32:
        return S_AND_B32(NegateMode::Result, inst);
    case Opcode::S_AND_B64:
        return S_AND_B64(NegateMode::None, inst);
    case Opcode::S_ANDN2_B64:
        return S_AND_B64(NegateMode::Src1, inst);
    case Opcode::S_NAND_B64:
        return S_AND_B64(NegateMode::Result, inst);
    case Opcode::S_OR_B32:
        return S_OR_B32(inst);
    case Opcode::S_ORN2_B32:
        // The mode says where the inversion goes and the member pointer which operation runs: ORN2
        // is a | ~b, while NOR is ~(a | b).
        return S_LOGICAL_B32(NegateMode::Src1, &IR::IREmitter::BitwiseOr, inst);
    case Opcode::S_NOR_B32:
        return S_LOGICAL_B32(NegateMode::Result, &IR::IREmitter::BitwiseOr, inst);
    case Opcode::S_XOR_B32:
        return S_XOR_B32(inst);
    case Opcode::S_XNOR_B32:
        return S_LOGICAL_B32(NegateMode::Result, &IR::IREmitter::BitwiseXor, inst);
    case Opcode::S_OR_B64:
        // The flag selects XOR in place of OR, so the 64-bit OR, ORN2, NOR, XOR and XNOR run
        // through one handler.
        return S_OR_B64(NegateMode::None, false, inst);
    case Opcode::S_ORN2_B64:
        return S_OR_B64(NegateMode::Src1, false, inst);
    case Opcode::S_NOR_B64:
        return S_OR_B64(NegateMode::Result, false, inst);
    case Opcode::S_XOR_B64:
        return S_OR_B64(NegateMode::None, true, inst);
    case Opcode::S_XNOR_B64:
        return S_OR_B64(NegateMode::Result, true, inst);
    case Opcode::S_LSHL_B32:
        return S_LSHL_B32(inst);
    case Opcode::S_LSHL_B64:
        return S_LSHL_B64(inst);
    case Opcode::S_LSHR_B32:
        return S_LSHR_B32(inst);
    case Opcode::S_LSHR_B64:
        return S_LSHR_B64(inst);
    case Opcode::S_ASHR_I32:
        return S_ASHR_I32(inst);
    case Opcode::S_ASHR_I64:
        return S_ASHR_I64(inst);
    case Opcode::S_BFM_B32:
        return S_BFM_B32(inst);
    case Opcode::S_BFM_B64:
        return S_BFM_B64(inst);
    case Opcode::S_MUL_I32:
        return S_MUL_I32(inst);
    case Opcode::S_ABSDIFF_I32:
        return S_ABSDIFF_I32(inst);
    case Opcode::S_BFE_U32:
        return S_BFE(false, inst);
    case Opcode::S_BFE_I32:
        return S_BFE(true, inst);
    case Opcode::S_BFE_U64:
        return S_BFE_B64(false, inst);
    case Opcode::S_BFE_I64:
        return S_BFE_B64(true, inst);
    case Opcode::S_CMOV_B32:
        return S_CMOV_B32(inst);
    case Opcode::S_CMOV_B64:
        return S_CMOV_B64(inst);
    case Opcode::S_MOV_B32:
        return S_MOV(inst);
    case Opcode::S_MOV_B64:
        return S_MOV_B64(inst);
    case Opcode::S_NOT_B32:
        return S_NOT_B32(inst);
    case Opcode::S_NOT_B64:
        return S_NOT_B64(inst);
    case Opcode::S_BREV_B32:
        return S_BREV_B32(inst);
    case Opcode::S_BCNT1_I32_B32:
        return S_BCNT1_I32_B32(inst);
    case Opcode::S_BCNT1_I32_B64:
        return S_BCNT1_I32_B64(inst);
    // Both widths go to one handler, which takes the width from the type of the source operand and
    // not from the opcode.
    case Opcode::S_BCNT0_I32_B32:
    case Opcode::S_BCNT0_I32_B64:
        return S_BCNT0_I32(inst);
    case Opcode::S_FF0_I32_B32:
    case Opcode::S_FF0_I32_B64:
        return S_FF0_I32(inst);
    case Opcode::S_FLBIT_I32:
    case Opcode::S_FLBIT_I32_I64:
        return S_FLBIT_I32(inst);
    case Opcode::S_SEXT_I32_I8:
        return S_SEXT_I32(8, inst);
    case Opcode::S_SEXT_I32_I16:
        return S_SEXT_I32(16, inst);
    case Opcode::S_FF1_I32_B32:
        return S_FF1_I32_B32(inst);
    case Opcode::S_FF1_I32_B64:
        return S_FF1_I32_B64(inst);
    case Opcode::S_FLBIT_I32_B32:
        return S_FLBIT_I32_B32(inst);
    case Opcode::S_FLBIT_I32_B64:
        return S_FLBIT_I32_B64(inst);
    case Opcode::S_ABS_I32:
        return S_ABS_I32(inst);
    case Opcode::S_WQM_B32:
    case Opcode::S_WQM_B64:
        return S_WQM(inst);
    case Opcode::S_QUADMASK_B32:
    case Opcode::S_QUADMASK_B64:
        return S_QUADMASK(inst);
    case Opcode::S_MOVRELS_B32:
    case Opcode::S_MOVRELS_B64:
        return S_MOVRELS(inst);
    case Opcode::S_MOVRELD_B32:
    case Opcode::S_MOVRELD_B64:
        return S_MOVRELD(inst);
    case Opcode::S_BITSET0_B32:
        return S_BITSET_B32(0, inst);
    case Opcode::S_BITSET1_B32:
        return S_BITSET_B32(1, inst);
    case Opcode::S_BITSET0_B64:
        return S_BITSET_B64(0, inst);
    case Opcode::S_BITSET1_B64:
        return S_BITSET_B64(1, inst);
    case Opcode::S_AND_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(NegateMode::None, &IR::IREmitter::BitwiseAnd, inst);
    case Opcode::S_OR_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(NegateMode::None, &IR::IREmitter::BitwiseOr, inst);
    case Opcode::S_XOR_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(NegateMode::None, &IR::IREmitter::BitwiseXor, inst);
    case Opcode::S_ANDN2_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(NegateMode::Src1, &IR::IREmitter::BitwiseAnd, inst);
    case Opcode::S_ORN2_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(NegateMode::Src1, &IR::IREmitter::BitwiseOr, inst);
    case Opcode::S_NAND_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(NegateMode::Result, &IR::IREmitter::BitwiseAnd, inst);
    case Opcode::S_NOR_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(NegateMode::Result, &IR::IREmitter::BitwiseOr, inst);
    case Opcode::S_XNOR_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(NegateMode::Result, &IR::IREmitter::BitwiseXor, inst);
    default:
        return LogMissingOpcode(inst);
    }
}

// Compares write SCC and no register. Equality gives the same answer for signed and unsigned
// words, so those opcodes share a case; the ordered compares must pass the signedness on.
void Translator::EmitSOPC(const GcnInst& inst) {
    // Reads both sources as 32-bit words, so the 64-bit bit tests cannot go through it and have a
    // handler of their own.
    const auto compare = [&](auto&& condition) {
        const U32 s0 = GetSrc(inst.src[0]);
        const U32 s1 = GetSrc(inst.src[1]);
        ir.SetScc(condition(s0, s1));
    };
    switch (inst.opcode) {
    case Opcode::S_CMP_EQ_I32:
    case Opcode::S_CMP_EQ_U32:
        return compare([&](const U32& a, const U32& b) { return ir.IEqual(a, b); });
    case Opcode::S_CMP_LG_I32:
    case Opcode::S_CMP_LG_U32:
        return compare([&](const U32& a, const U32& b) { return ir.INotEqual(a, b); });
    case Opcode::S_CMP_GT_I32:
    case Opcode::S_CMP_GT_U32: {
        // Signedness changes the outcome: 0xFFFFFFFF against 1 is greater as unsigned, but is -1
        // and therefore not greater as signed.
        const bool is_signed = inst.opcode == Opcode::S_CMP_GT_I32;
        return compare([&](const U32& a, const U32& b) { return ir.IGreaterThan(a, b, is_signed); });
    }
    case Opcode::S_CMP_GE_I32:
    case Opcode::S_CMP_GE_U32: {
        const bool is_signed = inst.opcode == Opcode::S_CMP_GE_I32;
        return compare(
            [&](const U32& a, const U32& b) { return ir.IGreaterThanEqual(a, b, is_signed); });
    }
    case Opcode::S_CMP_LT_I32:
    case Opcode::S_CMP_LT_U32: {
        const bool is_signed = inst.opcode == Opcode::S_CMP_LT_I32;
        return compare([&](const U32& a, const U32& b) { return ir.ILessThan(a, b, is_signed); });
    }
    case Opcode::S_CMP_LE_I32:
    case Opcode::S_CMP_LE_U32: {
        const bool is_signed = inst.opcode == Opcode::S_CMP_LE_I32;
        return compare(
            [&](const U32& a, const U32& b) { return ir.ILessThanEqual(a, b, is_signed); });
    }
    case Opcode::S_BITCMP0_B32:
        // The first argument is the bit value that makes SCC true, the second the width of the
        // tested source.
        return S_BITCMP(0, 32, inst);
    case Opcode::S_BITCMP1_B32:
        return S_BITCMP(1, 32, inst);
    case Opcode::S_BITCMP0_B64:
        return S_BITCMP(0, 64, inst);
    case Opcode::S_BITCMP1_B64:
        return S_BITCMP(1, 64, inst);
    default:
        return LogMissingOpcode(inst);
    }
}

// The 16-bit immediate is the second operand, and dst[0] names the register that the compares, the
// conditional move and the arithmetic forms read. The compares leave that register as it is and
// write only SCC.
void Translator::EmitSOPK(const GcnInst& inst) {
    const u32 simm = static_cast<u32>(inst.control.sopk.simm);
    // This is a range test on the enumerators, so it depends on the unsigned compares lying
    // together in Opcode, from EQ to LE. An opcode inserted between them would also lose its sign
    // extension.
    const bool zero_extends =
        inst.opcode >= Opcode::S_CMPK_EQ_U32 && inst.opcode <= Opcode::S_CMPK_LE_U32;
    // Going through s16 copies bit 15 upwards: 0xFFFE becomes 0xFFFFFFFE, which is -2. The
    // unsigned compares take simm without that step.
    const U32 k = ir.Imm32(zero_extends ? simm : static_cast<u32>(static_cast<s16>(simm)));
    const InstOperand& reg = inst.dst[0];
    const auto compare = [&](auto&& condition) { ir.SetScc(condition(GetSrc(reg))); };
    switch (inst.opcode) {
    case Opcode::S_MOVK_I32:
        return SetDst(reg, k);
    case Opcode::S_CMOVK_I32: {
        // The old register value is needed because the IR selects a value rather than skipping the
        // write: with SCC clear, the register is rewritten with what it held.
        const U32 s = GetSrc(reg);
        return SetDst(reg, ir.Select(ir.GetScc(), k, s));
    }
    case Opcode::S_CMPK_EQ_I32:
    case Opcode::S_CMPK_EQ_U32:
        return compare([&](const U32& s) { return ir.IEqual(s, k); });
    case Opcode::S_CMPK_LG_I32:
    case Opcode::S_CMPK_LG_U32:
        return compare([&](const U32& s) { return ir.INotEqual(s, k); });
    case Opcode::S_CMPK_GT_I32:
    case Opcode::S_CMPK_GT_U32: {
        const bool is_signed = inst.opcode == Opcode::S_CMPK_GT_I32;
        return compare([&](const U32& s) { return ir.IGreaterThan(s, k, is_signed); });
    }
    case Opcode::S_CMPK_GE_I32:
    case Opcode::S_CMPK_GE_U32: {
        const bool is_signed = inst.opcode == Opcode::S_CMPK_GE_I32;
        return compare([&](const U32& s) { return ir.IGreaterThanEqual(s, k, is_signed); });
    }
    case Opcode::S_CMPK_LT_I32:
    case Opcode::S_CMPK_LT_U32: {
        const bool is_signed = inst.opcode == Opcode::S_CMPK_LT_I32;
        return compare([&](const U32& s) { return ir.ILessThan(s, k, is_signed); });
    }
    case Opcode::S_CMPK_LE_I32:
    case Opcode::S_CMPK_LE_U32: {
        const bool is_signed = inst.opcode == Opcode::S_CMPK_LE_I32;
        return compare([&](const U32& s) { return ir.ILessThanEqual(s, k, is_signed); });
    }
    case Opcode::S_ADDK_I32:
        return S_ADDK_I32(inst);
    case Opcode::S_MULK_I32: {
        // The product is kept to 32 bits and SCC is left as it was, unlike the add above.
        const U32 s = GetSrc(reg);
        return SetDst(reg, ir.IMul(s, k));
    }
    default:
        return LogMissingOpcode(inst);
    }
}

namespace {

// Leaves 0 or 1, so that two signs can be compared as plain integers whatever the other bits of
// the words hold.
U32 SignBit(IR::IREmitter& ir, const U32& value) {
    return U32{ir.ShiftRightLogical(value, ir.Imm32(31u))};
}

// SCC of a signed 32-bit add: both operands have one sign and the result the other.
U1 SignedAddOverflow(IR::IREmitter& ir, const U32& a, const U32& b, const U32& result) {
    // Operands of different sign cannot overflow, hence the first test. 0x7FFFFFFF + 1 gives
    // 0x80000000: both operands have sign 0 and the result has sign 1, so SCC is set.
    const U32 sign_a = SignBit(ir, a);
    return ir.LogicalAnd(ir.IEqual(sign_a, SignBit(ir, b)), ir.INotEqual(sign_a, SignBit(ir, result)));
}

} // namespace

// SCC of most 32-bit results: whether the result is not zero.
void Translator::SetNonZeroScc(const IR::Value& result) {
    // The value must be a 32-bit one; 64-bit results go through SetNonZeroScc64, since a test of
    // one word would miss bits in the other.
    ir.SetScc(ir.INotEqual(U32{result}, ir.Imm32(0u)));
}

// SCC of a 64-bit result: whether it is not zero. A lane mask is the wave's (a ballot), so every
// lane sees the same SCC and a branch on it takes one way for the wave.
void Translator::SetNonZeroScc64(const IR::Value& result) {
    ir.SetScc(ir.INotEqual(U64{result}, ir.Imm64(u64{0})));
}

// The sum wraps at 32 bits, and a wrapped sum is smaller than either operand, so one unsigned
// compare finds the carry.
void Translator::S_ADD_U32(const GcnInst& inst) {
    const U32 s0 = GetSrc(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    const U32 result{ir.IAdd(s0, s1)};
    SetDst(inst.dst[0], result);
    // 0xFFFFFFFF + 2 wraps to 1, which is below s0, so the carry is set; 5 + 2 gives 7, which is
    // not.
    ir.SetScc(ir.ILessThan(result, s0, false)); // the carry out
}

void Translator::S_SUB_U32(const GcnInst& inst) {
    const U32 s0 = GetSrc(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    SetDst(inst.dst[0], ir.ISub(s0, s1));
    // Unsigned: 3 - 5 needs a borrow because 5 > 3, while equal sources need none.
    ir.SetScc(ir.IGreaterThan(s1, s0, false)); // the borrow
}

void Translator::S_ADD_I32(const GcnInst& inst) {
    const U32 s0 = GetSrc(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    const U32 result{ir.IAdd(s0, s1)};
    SetDst(inst.dst[0], result);
    ir.SetScc(SignedAddOverflow(ir, s0, s1, result));
}

// A subtraction can overflow only when the operands differ in sign, and has done so when the
// result's sign is not that of s0. 0x80000000 - 1 gives 0x7FFFFFFF: signs 1 and 0 going in and 0
// coming out, so SCC is set. SignedAddOverflow tests for equal signs and cannot be used here.
void Translator::S_SUB_I32(const GcnInst& inst) {
    const U32 s0 = GetSrc(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    const U32 result{ir.ISub(s0, s1)};
    SetDst(inst.dst[0], result);
    const U32 sign0 = SignBit(ir, s0);
    ir.SetScc(ir.LogicalAnd(ir.INotEqual(sign0, SignBit(ir, s1)),
                            ir.INotEqual(sign0, SignBit(ir, result))));
}

// The carry out comes from either addition.
void Translator::S_ADDC_U32(const GcnInst& inst) {
    const U32 s0 = GetSrc(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    // SCC holds the carry of the previous word at this point, so it has to be read before SetScc
    // below replaces it.
    const U32 carry{ir.Select(ir.GetScc(), ir.Imm32(1u), ir.Imm32(0u))};
    const U32 sum{ir.IAdd(s0, s1)};
    const U32 result{ir.IAdd(sum, carry)};
    SetDst(inst.dst[0], result);
    // Each addition needs its own test. With s0 = 0xFFFFFFFF, s1 = 0 and a carry in, the sum stays
    // 0xFFFFFFFF and shows no wrap, but adding the carry gives 0, which is below the sum.
    // Comparing the final result with s0 alone would miss s1 = 0xFFFFFFFF with a carry in, where
    // the result equals s0.
    ir.SetScc(ir.LogicalOr(ir.ILessThan(sum, s0, false), ir.ILessThan(result, sum, false)));
}

// The counterpart of S_ADDC_U32: SCC comes in as the borrow of the lower word and goes out as the
// borrow of this one, which lets a chain of these subtract wider integers.
void Translator::S_SUBB_U32(const GcnInst& inst) {
    const U32 s0 = GetSrc(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    const U32 borrow{ir.Select(ir.GetScc(), ir.Imm32(1u), ir.Imm32(0u))};
    const U32 difference{ir.ISub(s0, s1)};
    const U32 result{ir.ISub(difference, borrow)};
    SetDst(inst.dst[0], result);
    // Either step can borrow. For 5 - 5 with a borrow in, the first difference is 0 and s1 > s0 is
    // false, but the borrow of 1 is greater than 0, so SCC is set and the result is 0xFFFFFFFF.
    ir.SetScc(
        ir.LogicalOr(ir.IGreaterThan(s1, s0, false), ir.IGreaterThan(borrow, difference, false)));
}

// SCC says whether the first source is the result.
void Translator::S_MIN_U32(bool is_signed, const GcnInst& inst) {
    const U32 s0 = GetSrc(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    // Serves the signed form as well, despite the name: the minimum of 0xFFFFFFFF and 1 is the
    // first source when signed and the second when unsigned.
    const U32 result = ir.IMin(s0, s1, is_signed);
    SetDst(inst.dst[0], result);
    // Equal sources set SCC too, since the test compares values and not which operand was picked.
    ir.SetScc(ir.IEqual(result, s0));
}

void Translator::S_MAX_U32(bool is_signed, const GcnInst& inst) {
    const U32 s0 = GetSrc(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    const U32 result = ir.IMax(s0, s1, is_signed);
    SetDst(inst.dst[0], result);
    // As in S_MIN_U32, a tie counts as the first source and sets SCC.
    ir.SetScc(ir.IEqual(result, s0));
}

void Translator::S_CSELECT_B32(const GcnInst& inst) {
    // SCC is the condition here and keeps its value: the first source is taken when it is set, the
    // second when it is clear. Both sources are read either way.
    Binary<U32>(*this, inst, [&](const U32& a, const U32& b) { return ir.Select(ir.GetScc(), a, b); });
}

void Translator::S_CSELECT_B64(const GcnInst& inst) {
    Binary<U64, Width64>(*this, inst,
                         [&](const U64& a, const U64& b) { return ir.Select(ir.GetScc(), a, b); });
}

// The logical operations with an inverted operand or result.
template <typename T>
IR::Value Translator::Logical(NegateMode negate, const T& a, const T& b, LogicalOp op) {
    // Only the second operand can be inverted, so the order of a and b matters to callers even
    // though the operations themselves are symmetric.
    const T operand = negate == NegateMode::Src1 ? T{ir.BitwiseNot(b)} : b;
    // The operation is called through a pointer to an IREmitter member, so any LogicalOp that
    // accepts the operand width will do. With a = 0b1100 and b = 0b1010, AND gives 0b1000, and
    // with Src1 inverted 0b0100.
    const T result{(ir.*op)(a, operand)};
    return negate == NegateMode::Result ? T{ir.BitwiseNot(result)} : result;
}

void Translator::S_AND_B32(NegateMode negate, const GcnInst& inst) {
    // Binary writes the destination and hands back the value it wrote, inversion included, so a
    // NAND sets SCC from the inverted result.
    SetNonZeroScc(Binary<U32>(*this, inst, [&](const U32& a, const U32& b) {
        return Logical(negate, a, b, &IR::IREmitter::BitwiseAnd);
    }));
}

// The 64-bit forms set SCC before the destination is written.
void Translator::S_AND_B64(NegateMode negate, const GcnInst& inst) {
    Binary<U64, Width64>(*this, inst, [&](const U64& a, const U64& b) {
        const IR::Value result = Logical(negate, a, b, &IR::IREmitter::BitwiseAnd);
        // SCC is derived inside the operation, after any inversion, so it describes exactly the
        // value that Binary goes on to write.
        SetNonZeroScc64(result);
        return result;
    });
}

void Translator::S_OR_B32(const GcnInst& inst) {
    SetNonZeroScc(
        Binary<U32>(*this, inst, [&](const U32& a, const U32& b) { return ir.BitwiseOr(a, b); }));
}

void Translator::S_OR_B64(NegateMode negate, bool is_xor, const GcnInst& inst) {
    Binary<U64, Width64>(*this, inst, [&](const U64& a, const U64& b) {
        // Both choices are IREmitter member functions of the LogicalOp shape, so the inversion
        // logic does not need to know which one runs.
        const IR::Value result = Logical(negate, a, b,
                                         is_xor ? &IR::IREmitter::BitwiseXor
                                                : &IR::IREmitter::BitwiseOr);
        SetNonZeroScc64(result);
        return result;
    });
}

void Translator::S_LOGICAL_B32(NegateMode negate, LogicalOp op, const GcnInst& inst) {
    // Takes the 32-bit forms that have no handler of their own: ORN2, NOR and XNOR.
    SetNonZeroScc(Binary<U32>(*this, inst, [&](const U32& a, const U32& b) {
        return Logical(negate, a, b, op);
    }));
}

void Translator::S_XOR_B32(const GcnInst& inst) {
    SetNonZeroScc(
        Binary<U32>(*this, inst, [&](const U32& a, const U32& b) { return ir.BitwiseXor(a, b); }));
}

void Translator::S_NOT_B32(const GcnInst& inst) {
    // SCC tests the inverted value: a source of all ones gives 0 and clears it.
    SetNonZeroScc(Unary<U32>(*this, inst, [&](const U32& a) { return ir.BitwiseNot(a); }));
}

void Translator::S_NOT_B64(const GcnInst& inst) {
    Unary<U64, Width64>(*this, inst, [&](const U64& a) {
        const IR::Value result = ir.BitwiseNot(a);
        SetNonZeroScc64(result);
        return result;
    });
}

void Translator::S_LSHL_B32(const GcnInst& inst) {
    SetNonZeroScc(Binary<U32>(*this, inst, [&](const U32& a, const U32& b) {
        // The amount goes through Low5 before it reaches the IR shift, as in the other 32-bit
        // shifts here.
        return ir.ShiftLeftLogical(a, Low5(b));
    }));
}

void Translator::S_LSHR_B32(const GcnInst& inst) {
    SetNonZeroScc(Binary<U32>(*this, inst, [&](const U32& a, const U32& b) {
        return ir.ShiftRightLogical(a, Low5(b));
    }));
}

void Translator::S_ASHR_I32(const GcnInst& inst) {
    SetNonZeroScc(Binary<U32>(*this, inst, [&](const U32& a, const U32& b) {
        // The arithmetic shift fills with copies of the sign bit: 0x80000000 shifted by 4 gives
        // 0xF8000000, where S_LSHR_B32 would give 0x08000000.
        return ir.ShiftRightArithmetic(a, Low5(b));
    }));
}

// The 64-bit shifts take their amount from the low word of the second source: the IR's shift
// amount is 32 bits, and only its low six bits count.
void Translator::S_LSHL_B64(const GcnInst& inst) {
    const U64 s0 = GetSrc64(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    // The mask keeps the amount from 0 to 63: an amount of 64 becomes 0 and leaves the source
    // unchanged, while 65 shifts by 1.
    const U64 result{ir.ShiftLeftLogical(s0, ir.BitwiseAnd(s1, ir.Imm32(63u)))};
    SetDst64(inst.dst[0], result);
    SetNonZeroScc64(result);
}

void Translator::S_ASHR_I64(const GcnInst& inst) {
    const U64 s0 = GetSrc64(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    // The sign comes from bit 63 of the pair, so a negative value shifted by 63 becomes all ones.
    const U64 result{ir.ShiftRightArithmetic(s0, ir.BitwiseAnd(s1, ir.Imm32(63u)))};
    SetDst64(inst.dst[0], result);
    SetNonZeroScc64(result);
}

void Translator::S_LSHR_B64(const GcnInst& inst) {
    const U64 s0 = GetSrc64(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    const U64 result{ir.ShiftRightLogical(s0, ir.BitwiseAnd(s1, ir.Imm32(63u)))};
    SetDst64(inst.dst[0], result);
    SetNonZeroScc64(result);
}

// Builds a run of ones from a width and an offset, both cut to six bits. SCC is not touched by
// either mask form.
void Translator::S_BFM_B64(const GcnInst& inst) {
    const U32 width{ir.BitwiseAnd(GetSrc(inst.src[0]), ir.Imm32(63u))};
    const U32 offset{ir.BitwiseAnd(GetSrc(inst.src[1]), ir.Imm32(63u))};
    // Subtracting 1 from a single bit gives the ones below it: width 4 makes 16 - 1 = 0xF, and
    // offset 8 moves that to 0xF00. A width of 0, or of 64 once masked, gives an empty mask. Ones
    // shifted past bit 63 are lost.
    const U64 mask{ir.ISub(ir.ShiftLeftLogical(ir.Imm64(u64{1}), width), ir.Imm64(u64{1}))};
    SetDst64(inst.dst[0], ir.ShiftLeftLogical(mask, offset));
}

void Translator::S_BFM_B32(const GcnInst& inst) {
    Binary<U32>(*this, inst, [&](const U32& a, const U32& b) {
        // The same construction as the 64-bit mask, in one word: width 3 and offset 4 give 0b111
        // and then 0x70.
        const U32 mask{ir.ISub(ir.ShiftLeftLogical(ir.Imm32(1u), Low5(a)), ir.Imm32(1u))};
        return ir.ShiftLeftLogical(mask, Low5(b));
    });
}

void Translator::S_MUL_I32(const GcnInst& inst) {
    // Keeps the low 32 bits of the product, which are the same for signed and unsigned sources,
    // and leaves SCC alone.
    Binary<U32>(*this, inst, [&](const U32& a, const U32& b) { return ir.IMul(a, b); });
}

// The field width is seven bits and may reach past bit 31; GCN then extracts up to bit 31, so
// the IR gets the width cut to what is left of the word, which keeps the field in range.
void Translator::S_BFE(bool is_signed, const GcnInst& inst) {
    SetNonZeroScc(Binary<U32>(*this, inst, [&](const U32& a, const U32& b) {
        const U32 offset = Low5(b);
        // The second source packs both parts of the field: the offset at the bottom and the width
        // from bit 16 up.
        const U32 width = ir.BitFieldExtract(b, ir.Imm32(16u), ir.Imm32(7u), false);
        // With offset 28 and width 8, four bits are left in the word, so the count becomes 4. For
        // the signed form, the sign is then taken from bit 31, the last bit of the shortened
        // field.
        const U32 count = ir.UMin(width, U32{ir.ISub(ir.Imm32(32u), offset)});
        return ir.BitFieldExtract(a, offset, count, is_signed);
    }));
}

// The 64-bit field: offset in bits 0-5, width in bits 16-22 of the second source; a field that
// reaches past bit 63 ends there. The IR has no 64-bit field extraction: the field is shifted to
// the top and back, which also sign-extends it, and no shift reaches 64.
void Translator::S_BFE_B64(bool is_signed, const GcnInst& inst) {
    const U64 s0 = GetSrc64(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    const U32 offset{ir.BitwiseAnd(s1, ir.Imm32(63u))};
    const U32 width = ir.BitFieldExtract(s1, ir.Imm32(16u), ir.Imm32(7u), false);
    // Unlike the 32-bit form, the limit is 64 less the offset: offset 60 with width 8 leaves a
    // count of 4.
    const U32 count = ir.UMin(width, U32{ir.ISub(ir.Imm32(64u), offset)});
    // An empty field would ask for a downward shift of 64. Both amounts are therefore set to 0 in
    // that case, and the last select replaces the field with 0.
    const U1 empty = ir.IEqual(count, ir.Imm32(0u));
    // The amount that brings the field's top bit to bit 63. For offset 8 and width 4 it is 64 - 12
    // = 52, and the shift down is 64 - 4 = 60, which leaves the four bits at the bottom. A full
    // 64-bit field shifts by 0 both ways.
    const U32 up{ir.Select(empty, ir.Imm32(0u),
                           U32{ir.ISub(ir.Imm32(64u), ir.IAdd(offset, count))})};
    const U32 down{ir.Select(empty, ir.Imm32(0u), U32{ir.ISub(ir.Imm32(64u), count)})};
    const U64 top{ir.ShiftLeftLogical(s0, up)};
    // The signed form fills from bit 63, which is now the top bit of the field, so the shift down
    // is also the sign extension.
    const U64 field{is_signed ? ir.ShiftRightArithmetic(top, down)
                              : ir.ShiftRightLogical(top, down)};
    const U64 result{ir.Select(empty, ir.Imm64(u64{0}), field)};
    SetDst64(inst.dst[0], result);
    SetNonZeroScc64(result);
}

void Translator::S_CMOV_B32(const GcnInst& inst) {
    const U32 s0 = GetSrc(inst.src[0]);
    // The destination is read as a source too, because a clear SCC must leave it with its old
    // value and the IR writes it in either case. SCC itself is not changed.
    SetDst(inst.dst[0], ir.Select(ir.GetScc(), s0, GetSrc(inst.dst[0])));
}

void Translator::S_CMOV_B64(const GcnInst& inst) {
    const U64 s0 = GetSrc64(inst.src[0]);
    SetDst64(inst.dst[0], ir.Select(ir.GetScc(), s0, GetSrc64(inst.dst[0])));
}

void Translator::S_ABSDIFF_I32(const GcnInst& inst) {
    SetNonZeroScc(Binary<U32>(*this, inst,
                              [&](const U32& a, const U32& b) { return ir.IAbs(U32{ir.ISub(a, b)}); }));
}

void Translator::S_ABS_I32(const GcnInst& inst) {
    SetNonZeroScc(Unary<U32>(*this, inst, [&](const U32& a) { return ir.IAbs(a); }));
}

void Translator::S_MOV(const GcnInst& inst) {
    Unary<U32>(*this, inst, [](const U32& a) { return a; });
}

void Translator::S_MOV_B64(const GcnInst& inst) {
    Unary<U64, Width64>(*this, inst, [](const U64& a) { return a; });
}

void Translator::S_BREV_B32(const GcnInst& inst) {
    Unary<U32>(*this, inst, [&](const U32& a) { return ir.BitReverse(a); });
}

void Translator::S_BCNT1_I32_B32(const GcnInst& inst) {
    // SCC tests the count, which is zero exactly when the source has no set bit.
    SetNonZeroScc(Unary<U32>(*this, inst, [&](const U32& a) { return ir.BitCount(a); }));
}

void Translator::S_BCNT1_I32_B64(const GcnInst& inst) {
    // Unary cannot serve here, because it reads and writes at one width and this takes a pair in
    // and gives a single word out.
    const U32 result = ir.BitCount(GetSrc64(inst.src[0]));
    SetDst(inst.dst[0], result);
    SetNonZeroScc(result);
}

// The 64-bit forms read their source as a pair.
IR::U32U64 Translator::ScalarSource(const GcnInst& inst) {
    // The operand's type decides the width, and the type of the returned value carries it on:
    // callers ask Type() instead of looking at the opcode again.
    const bool is_64 = inst.src[0].type == OperandType::U64 || inst.src[0].type == OperandType::S64;
    return is_64 ? IR::U32U64{GetSrc64(inst.src[0])} : IR::U32U64{GetSrc(inst.src[0])};
}

void Translator::S_BCNT0_I32(const GcnInst& inst) {
    const IR::U32U64 s0 = ScalarSource(inst);
    const u32 bits = s0.Type() == IR::Type::U64 ? 64 : 32;
    // Counts the zeros as the width less the ones: 0x0000FFFF in 32 bits gives 32 - 16 = 16. SCC
    // is clear when every bit is set.
    const U32 result{ir.ISub(ir.Imm32(bits), ir.BitCount(s0))};
    SetDst(inst.dst[0], result);
    SetNonZeroScc(result);
}

void Translator::S_FF0_I32(const GcnInst& inst) {
    // The lowest zero bit is the lowest set bit of the inverse: 0b0111 has its first zero at bit
    // 3. The inversion is done at the source's own width, so a pair is searched through both
    // words.
    SetDst(inst.dst[0], ir.FindILsb(ir.BitwiseNot(ScalarSource(inst))));
}

// Bits from the top equal to the sign bit: the leading zeros once a negative value is inverted;
// -1 for 0 and -1.
void Translator::S_FLBIT_I32(const GcnInst& inst) {
    const IR::U32U64 s0 = ScalarSource(inst);
    const u32 top = s0.Type() == IR::Type::U64 ? 63 : 31;
    // Spreads the sign over the whole value, giving all ones for a negative source and 0
    // otherwise, so the XOR inverts only negative ones. 0xFFFFFFF0 becomes 0xF, whose highest bit
    // is 3, and the result is 31 - 3 = 28.
    const IR::U32U64 sign = ir.ShiftRightArithmetic(s0, ir.Imm32(top));
    SetDst(inst.dst[0], LeadingZeros(ir, ir.BitwiseXor(s0, sign)));
}

void Translator::S_SEXT_I32(u32 bits, const GcnInst& inst) {
    Unary<U32>(*this, inst, [&](const U32& a) {
        // A signed extraction from bit 0 repeats the field's top bit upwards: with 8 bits, 0x80
        // becomes 0xFFFFFF80 and 0x7F stays as it is. Source bits above the field are ignored.
        return ir.BitFieldExtract(a, ir.Imm32(0u), ir.Imm32(bits), true);
    });
}

void Translator::S_FF1_I32_B32(const GcnInst& inst) {
    Unary<U32>(*this, inst, [&](const U32& a) { return ir.FindILsb(a); });
}

void Translator::S_FF1_I32_B64(const GcnInst& inst) {
    SetDst(inst.dst[0], ir.BallotFindLsb(GetSrc64(inst.src[0])));
}

void Translator::S_FLBIT_I32_B32(const GcnInst& inst) {
    // LeadingZeros supplies the all-ones answer for a source of 0; no sign handling is wanted
    // here, unlike in S_FLBIT_I32.
    Unary<U32>(*this, inst, [&](const U32& a) { return LeadingZeros(ir, a); });
}

void Translator::S_FLBIT_I32_B64(const GcnInst& inst) {
    SetDst(inst.dst[0], LeadingZeros(ir, GetSrc64(inst.src[0])));
}

void Translator::S_BITSET_B32(u32 value, const GcnInst& inst) {
    // One bit changes and the other 31 must survive, so the destination is also an input.
    const U32 old = GetSrc(inst.dst[0]);
    // The bit number is the low five bits of the source, so 33 addresses bit 1. The insert then
    // replaces a single bit there with `value`, which is 0 or 1.
    const U32 offset = ir.BitFieldExtract(GetSrc(inst.src[0]), ir.Imm32(0u), ir.Imm32(5u), false);
    SetDst(inst.dst[0], ir.BitFieldInsert(old, ir.Imm32(value), offset, ir.Imm32(1u)));
}

void Translator::S_BITSET_B64(u32 value, const GcnInst& inst) {
    const U64 old = GetSrc64(inst.dst[0]);
    const U32 offset{ir.BitwiseAnd(GetSrc(inst.src[0]), ir.Imm32(63u))};
    SetDst64(inst.dst[0], ir.BitFieldInsert(old, ir.Imm64(u64{value}), offset, ir.Imm32(1u)));
}

// The old mask goes out first (the source was read already, so it may be the destination); the
// new one combines the source with the old mask, or with its inverse for the N2 forms.
void Translator::S_SAVEEXEC_B64(NegateMode negate, LogicalOp op, const GcnInst& inst) {
    // EXEC is a condition per lane in the IR; the ballot gathers it into the 64-bit mask that the
    // guest sees. It is taken before anything is written, as both the saved value and the
    // operation need the old mask.
    const U64 exec = ir.Ballot(ir.GetExec());
    const U64 s0 = GetSrc64(inst.src[0]);
    SetDst64(inst.dst[0], exec);
    // EXEC is the second operand, so the Src1 mode inverts it and not the source: ANDN2 gives s0 &
    // ~exec, the source lanes that were not running.
    const U64 result{Logical(negate, s0, exec, op)};
    // The reverse of the ballot: every lane takes its own bit of the new mask as its condition.
    ir.SetExec(ir.InverseBallot(result));
    // SCC reports whether any bit of the new mask is set, not of the saved one.
    SetNonZeroScc64(result);
}

// The quads of a mask: `any` holds bit 4k where quad k has a set bit, the others clear.
IR::U32U64 Translator::QuadBits(const IR::U32U64& mask) {
    const bool is_64 = mask.Type() == IR::Type::U64;
    const auto wide = [&](u64 value) {
        return is_64 ? IR::U32U64{ir.Imm64(value)} : IR::U32U64{ir.Imm32(static_cast<u32>(value))};
    };
    // Folds each quad downwards: after the shift by 1 and then by 2, bit 4k is the OR of bits 4k
    // to 4k + 3. For 0x20 the steps give 0x30 and 0x3C, and the final mask leaves 0x10, the bit of
    // quad 1. That mask also removes what was shifted in from the quad above.
    const IR::U32U64 pairs = ir.BitwiseOr(mask, ir.ShiftRightLogical(mask, ir.Imm32(1u)));
    const IR::U32U64 quads = ir.BitwiseOr(pairs, ir.ShiftRightLogical(pairs, ir.Imm32(2u)));
    return ir.BitwiseAnd(quads, wide(0x1111'1111'1111'1111ULL));
}

IR::U32U64 Translator::WideConstant(const IR::U32U64& like, u64 value) {
    // The constant takes the width of `like`, because both operands of an IR operation must match;
    // for a 32-bit value the upper half of the constant is dropped.
    return like.Type() == IR::Type::U64 ? IR::U32U64{ir.Imm64(value)}
                                        : IR::U32U64{ir.Imm32(static_cast<u32>(value))};
}

void Translator::SetScalarResult(const GcnInst& inst, const IR::U32U64& result) {
    // The result's own type picks the writer and the SCC test together, so a pair is written and
    // tested as a pair.
    if (result.Type() == IR::Type::U64) {
        SetDst64(inst.dst[0], U64{result});
        SetNonZeroScc64(result);
    } else {
        SetDst(inst.dst[0], U32{result});
        SetNonZeroScc(result);
    }
}

// Whole-quad mode: every quad of lanes with a set bit becomes all set.
void Translator::S_WQM(const GcnInst& inst) {
    const IR::U32U64 any = QuadBits(ScalarSource(inst));
    // Spreads bit 4k back over its quad by doubling: 0x10 becomes 0x30 and then 0xF0. Nothing
    // reaches the next quad, because QuadBits left only the lowest bit of each one.
    const IR::U32U64 pairs = ir.BitwiseOr(any, ir.ShiftLeftLogical(any, ir.Imm32(1u)));
    SetScalarResult(inst, ir.BitwiseOr(pairs, ir.ShiftLeftLogical(pairs, ir.Imm32(2u))));
}

// One bit for each quad of lanes, set where the quad has a set bit: the quads' bits, four apart,
// are packed together by halving the distance between groups of them.
void Translator::S_QUADMASK(const GcnInst& inst) {
    struct Step {
        u32 shift;
        u64 keep;
    };
    // Each step moves the upper group of a pair down next to the lower one, and `keep` clears the
    // copies left behind. Groups double from 1 bit to 2, 4 and 8, and so the shifts are 4 - 1, 8 -
    // 2, 16 - 4 and 32 - 8.
    constexpr std::array<Step, 4> steps{{{3, 0x0303'0303'0303'0303ULL},
                                         {6, 0x000F'000F'000F'000FULL},
                                         {12, 0x0000'00FF'0000'00FFULL},
                                         {24, 0xFFFFULL}}};
    IR::U32U64 bits = QuadBits(ScalarSource(inst));
    // The last step joins the two 32-bit halves, so a 32-bit mask, with its eight quads, is
    // finished one step earlier.
    const size_t count = bits.Type() == IR::Type::U64 ? steps.size() : steps.size() - 1;
    for (size_t i = 0; i < count; ++i) {
        // For 0xF00F the quad bits are 0x1001; the steps turn them into 0x0201 and then 0x9, so
        // bits 0 and 3 stand for quads 0 and 3.
        const IR::U32U64 merged =
            ir.BitwiseOr(bits, ir.ShiftRightLogical(bits, ir.Imm32(steps[i].shift)));
        bits = ir.BitwiseAnd(merged, WideConstant(bits, steps[i].keep));
    }
    SetScalarResult(inst, bits);
}

// Relative scalar moves address the registers from the operand's by M0 (in pairs for the 64-bit
// forms): every register up to the last one is read, or rewritten, under a compare with M0. A read
// past the last register gives 0 and a write there is dropped.
u32 Translator::RelativeScalarBase(const GcnInst& inst, const InstOperand& operand) {
    // The register number is computed from the operand's code, which is a scalar register index
    // only for this kind; other kinds are refused before the code is used as one.
    if (operand.kind != OperandKind::Sgpr) {
        RefuseGuestData("{} addresses scalar registers from operand code {}, not a scalar register",
                        NameOf(inst.opcode), static_cast<u32>(operand.kind));
    }
    return operand.code;
}

void Translator::S_MOVRELS(const GcnInst& inst) {
    const bool is_64 = inst.opcode == Opcode::S_MOVRELS_B64;
    const u32 base = RelativeScalarBase(inst, inst.src[0]);
    const u32 width = is_64 ? 2 : 1;
    // M0 is a run-time value, so the register cannot be picked during translation. The loop
    // instead emits a chain of selects over the candidates.
    const U32 m0 = ir.GetM0();
    // These zeros are what remains if no compare matches, which is how a read out of range gives
    // 0.
    std::array<U32, 2> words{ir.Imm32(0u), ir.Imm32(0u)};
    // The bound includes the whole element, so a pair that would only half fit is left out.
    for (u32 i = 0; base + i * width + width <= IR::NUM_SCALAR_REGS; ++i) {
        // M0 counts registers, not pairs: for a 64-bit move from register 10 with M0 = 4, the
        // match is i = 2, which reads registers 14 and 15.
        const U1 chosen = ir.IEqual(m0, ir.Imm32(i * width));
        for (u32 k = 0; k < width; ++k) {
            const U32 value = ir.GetScalarReg(IR::ScalarReg(base + i * width + k));
            words[k] = U32{ir.Select(chosen, value, words[k])};
        }
    }
    if (is_64) {
        SetDst64(inst.dst[0], ir.PackUint2x32(ir.CompositeConstruct(words[0], words[1])));
    } else {
        SetDst(inst.dst[0], words[0]);
    }
}

void Translator::S_MOVRELD(const GcnInst& inst) {
    const bool is_64 = inst.opcode == Opcode::S_MOVRELD_B64;
    const u32 base = RelativeScalarBase(inst, inst.dst[0]);
    const u32 width = is_64 ? 2 : 1;
    // The source is read in full before the loop rewrites registers, since it may itself be among
    // them. The 32-bit form fills only the first word, and its inner loop never reaches the
    // second.
    std::array<U32, 2> words{};
    if (is_64) {
        const IR::Value pair = ir.UnpackUint2x32(GetSrc64(inst.src[0]));
        words = {U32{ir.CompositeExtract(pair, 0)}, U32{ir.CompositeExtract(pair, 1)}};
    } else {
        words[0] = GetSrc(inst.src[0]);
    }
    const U32 m0 = ir.GetM0();
    for (u32 i = 0; base + i * width + width <= IR::NUM_SCALAR_REGS; ++i) {
        const U1 chosen = ir.IEqual(m0, ir.Imm32(i * width));
        for (u32 k = 0; k < width; ++k) {
            const IR::ScalarReg reg{base + i * width + k};
            // Each candidate is written, but those that do not match M0 get their own value back.
            // With no match, every register keeps its content.
            ir.SetScalarReg(reg, U32{ir.Select(chosen, words[k], ir.GetScalarReg(reg))});
        }
    }
}

// Moves the addressed bit down to bit 0 and compares it with `value`, so a single handler covers
// the tests for 0 and for 1. The index is cut to the source's width: for 32 bits, an index of 35
// tests bit 3.
void Translator::S_BITCMP(u32 value, u32 width, const GcnInst& inst) {
    U32 bit;
    if (width == 32) {
        const U32 s0 = GetSrc(inst.src[0]);
        const U32 index{ir.BitwiseAnd(GetSrc(inst.src[1]), ir.Imm32(31u))};
        bit = U32{ir.BitwiseAnd(ir.ShiftRightLogical(s0, index), ir.Imm32(1u))};
    } else if (width == 64) {
        const U64 s0 = GetSrc64(inst.src[0]);
        const U32 index{ir.BitwiseAnd(GetSrc(inst.src[1]), ir.Imm32(63u))};
        const U64 bit64{ir.BitwiseAnd(ir.ShiftRightLogical(s0, index), ir.Imm64(u64{1}))};
        // The low word holds the bit.
        bit = U32{ir.CompositeExtract(ir.UnpackUint2x32(bit64), 0)};
    } else {
        // The dispatcher passes only 32 or 64, so another width is an error in the translator and
        // not in the guest shader.
        UNREACHABLE();
    }
    ir.SetScc(ir.IEqual(bit, ir.Imm32(value)));
}

void Translator::S_ADDK_I32(const GcnInst& inst) {
    const u32 simm = static_cast<u32>(inst.control.sopk.simm);
    // The immediate is signed, so 0xFFFF adds -1; the same extended value must go into the
    // overflow test below for its sign to be right.
    const U32 k = ir.Imm32(static_cast<u32>(static_cast<s16>(simm)));
    // The destination is also the first operand, and its old value is kept here for the overflow
    // test after the write.
    const U32 s = GetSrc(inst.dst[0]);
    const U32 result{ir.IAdd(s, k)};
    SetDst(inst.dst[0], result);
    ir.SetScc(SignedAddOverflow(ir, s, k, result));
}

} // namespace Shader::Gcn
