// Data-share instructions (DS): shared-memory reads, writes and atomics, lane swizzles and the
// append and consume counters; and the cross-lane moves of the vector ALU. A fragment shader has
// no shared memory: its accesses go to per-lane scratch registers.
#include "common/assert.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/guest_data_error.h"
#include "shader_recompiler/info.h"

namespace Shader::Gcn {

namespace {

// The 16-bit byte offset of a single access: offset1 is its high byte.
u32 SingleOffset(const InstControlDS& ds) {
    // Both bytes are widened before the shift, so offset0 0x34 with offset1 0x12 gives 0x1234 and
    // the result spans 0 to 0xFFFF.
    return static_cast<u32>(ds.offset0) | static_cast<u32>(ds.offset1) << 8;
}

// How far the two offsets of a pair access are scaled: by the element size, times 64 for ST64.
u32 PairShift(u32 bit_size, bool stride64) {
    // The result is a shift count, not a factor. An offset of 3 becomes byte 12 for a 32-bit pair
    // (shift 2), 768 with ST64 (shift 8) and 1536 for a 64-bit ST64 pair (shift 9).
    return (bit_size == 64 ? 3 : 2) + (stride64 ? 6 : 0);
}

// Quad patterns in which all four lanes read one lane.
bool IsQuadBroadcast(u32 pattern) {
    // The four values repeat one two-bit lane number four times: 0xAA is 10 10 10 10, so every
    // lane reads lane 2. The caller can therefore take the lane from the low two bits alone.
    return pattern == 0x00 || pattern == 0x55 || pattern == 0xAA || pattern == 0xFF;
}

// The dword index of an append or consume counter: its byte address is the upper half of M0
// plus the instruction's offset.
IR::U32 CounterIndex(IR::IREmitter& ir, const InstControlDS& ds) {
    // With M0 0x00400000 and an offset of 8, the base is 0x40, the byte address 0x48 and the index
    // 0x12.
    const IR::U32 base = ir.BitFieldExtract(ir.GetM0(), ir.Imm32(16u), ir.Imm32(16u));
    const IR::U32 address = IR::U32{ir.IAdd(base, ir.Imm32(SingleOffset(ds)))};
    // The shift drops the low two address bits, so a byte address inside a dword names the counter
    // of that dword.
    return IR::U32{ir.ShiftRightLogical(address, ir.Imm32(2u))};
}

} // namespace

// Maps each opcode to one helper and spells out in the arguments what the opcode name implies. For
// DS_READ and DS_WRITE these are the width in bits, sign extension, pair access and the ST64
// stride; for the atomics, whether the old value goes back to a register. An opcode without a case
// is passed to LogMissingOpcode and emits no access here.
void Translator::EmitDataShare(const GcnInst& inst) {
    using O = Opcode;
    using A = AtomicOp;
    switch (inst.opcode) {
    case O::DS_ADD_U32:
        return DS_OP<IR::U32>(A::ADD, false, inst);
    case O::DS_SUB_U32:
        return DS_OP<IR::U32>(A::SUB, false, inst);
    case O::DS_MIN_I32:
        return DS_OP<IR::U32>(A::SMIN, false, inst);
    case O::DS_MAX_I32:
        return DS_OP<IR::U32>(A::SMAX, false, inst);
    case O::DS_MIN_U32:
        return DS_OP<IR::U32>(A::UMIN, false, inst);
    case O::DS_MAX_U32:
        return DS_OP<IR::U32>(A::UMAX, false, inst);
    case O::DS_AND_B32:
        return DS_OP<IR::U32>(A::AND, false, inst);
    case O::DS_OR_B32:
        return DS_OP<IR::U32>(A::OR, false, inst);
    case O::DS_XOR_B32:
        return DS_OP<IR::U32>(A::XOR, false, inst);
    case O::DS_INC_U32:
        return DS_OP<IR::U32>(A::INC, false, inst);
    case O::DS_DEC_U32:
        return DS_OP<IR::U32>(A::DEC, false, inst);
    // The one case that instantiates DS_OP for 64 bits, so data and result use register pairs.
    case O::DS_ADD_U64:
        return DS_OP<IR::U64>(A::ADD, false, inst);
    case O::DS_ADD_RTN_U32:
        return DS_OP<IR::U32>(A::ADD, true, inst);
    case O::DS_SUB_RTN_U32:
        return DS_OP<IR::U32>(A::SUB, true, inst);
    case O::DS_MIN_RTN_U32:
        return DS_OP<IR::U32>(A::UMIN, true, inst);
    case O::DS_MAX_RTN_U32:
        return DS_OP<IR::U32>(A::UMAX, true, inst);
    case O::DS_AND_RTN_B32:
        return DS_OP<IR::U32>(A::AND, true, inst);
    case O::DS_OR_RTN_B32:
        return DS_OP<IR::U32>(A::OR, true, inst);
    case O::DS_XOR_RTN_B32:
        return DS_OP<IR::U32>(A::XOR, true, inst);
    case O::DS_INC_RTN_U32:
        return DS_OP<IR::U32>(A::INC, true, inst);
    case O::DS_DEC_RTN_U32:
        return DS_OP<IR::U32>(A::DEC, true, inst);
    case O::DS_MIN_RTN_I32:
        return DS_OP<IR::U32>(A::SMIN, true, inst);
    case O::DS_MAX_RTN_I32:
        return DS_OP<IR::U32>(A::SMAX, true, inst);
    case O::DS_WRXCHG_RTN_B32:
        return DS_OP<IR::U32>(A::SWAP, true, inst);
    case O::DS_MIN_F32:
        return DS_OP<IR::U32>(A::FMIN, false, inst);
    case O::DS_MIN_RTN_F32:
        return DS_OP<IR::U32>(A::FMIN, true, inst);
    case O::DS_MAX_F32:
        return DS_OP<IR::U32>(A::FMAX, false, inst);
    case O::DS_MAX_RTN_F32:
        return DS_OP<IR::U32>(A::FMAX, true, inst);
    // The masked-or and wrap forms take two data operands, which DS_OP has no room for, so they
    // hand the emitter method itself to DS_UPDATE.
    case O::DS_MSKOR_B32:
        return DS_UPDATE(false, &IR::IREmitter::SharedAtomicMaskOr, inst);
    case O::DS_MSKOR_RTN_B32:
        return DS_UPDATE(true, &IR::IREmitter::SharedAtomicMaskOr, inst);
    case O::DS_WRAP_RTN_B32:
        return DS_UPDATE(true, &IR::IREmitter::SharedAtomicWrap, inst);
    case O::DS_WRITE_B96:
        return DS_WRITE(96, false, false, false, inst);
    case O::DS_WRITE_B128:
        return DS_WRITE(128, false, false, false, inst);
    case O::DS_READ_B96:
        return DS_READ(96, false, false, false, inst);
    case O::DS_READ_B128:
        return DS_READ(128, false, false, false, inst);
    case O::DS_WRITE_B32:
        return DS_WRITE(32, false, false, false, inst);
    case O::DS_WRITE2_B32:
        return DS_WRITE(32, false, true, false, inst);
    case O::DS_WRITE2ST64_B32:
        return DS_WRITE(32, false, true, true, inst);
    case O::DS_WRITE_B64:
        return DS_WRITE(64, false, false, false, inst);
    case O::DS_WRITE2_B64:
        return DS_WRITE(64, false, true, false, inst);
    case O::DS_WRITE2ST64_B64:
        return DS_WRITE(64, false, true, true, inst);
    case O::DS_WRITE_B16:
        return DS_WRITE(16, false, false, false, inst);
    case O::DS_WRITE_B8:
        return DS_WRITE(8, false, false, false, inst);
    case O::DS_READ_B32:
        return DS_READ(32, false, false, false, inst);
    case O::DS_READ2_B32:
        return DS_READ(32, false, true, false, inst);
    case O::DS_READ2ST64_B32:
        return DS_READ(32, false, true, true, inst);
    case O::DS_READ_B64:
        return DS_READ(64, false, false, false, inst);
    case O::DS_READ2_B64:
        return DS_READ(64, false, true, false, inst);
    case O::DS_READ2ST64_B64:
        return DS_READ(64, false, true, true, inst);
    case O::DS_READ_U16:
        return DS_READ(16, false, false, false, inst);
    case O::DS_READ_I16:
        return DS_READ(16, true, false, false, inst);
    case O::DS_READ_U8:
        return DS_READ(8, false, false, false, inst);
    case O::DS_READ_I8:
        return DS_READ(8, true, false, false, inst);
    case O::DS_CMPST_B32:
        return DS_CMPST(32, false, inst);
    case O::DS_CMPST_RTN_B32:
        return DS_CMPST(32, true, inst);
    case O::DS_CMPST_B64:
        return DS_CMPST(64, false, inst);
    case O::DS_CMPST_RTN_B64:
        return DS_CMPST(64, true, inst);
    case O::DS_SWIZZLE_B32:
        return DS_SWIZZLE_B32(inst);
    case O::DS_CONSUME:
        return DS_CONSUME(inst);
    case O::DS_APPEND:
        return DS_APPEND(inst);
    default:
        return LogMissingOpcode(inst);
    }
}

// Emits one atomic on shared memory at the address operand plus the 16-bit offset. T sets the
// width of the data and of the old value: IR::U64 goes through the 64-bit operand helpers,
// anything else through the 32-bit ones.
template <typename T>
void Translator::DS_OP(AtomicOp op, bool returns, const GcnInst& inst) {
    const bool gds = inst.control.ds.gds;
    const IR::U32 address =
        IR::U32{ir.IAdd(GetSrc(inst.src[0]), ir.Imm32(SingleOffset(inst.control.ds)))};
    // Called only inside the chosen case, so the operand is read once, at the width of T. The
    // constexpr branch is what lets the lambda return a different IR type for each instantiation.
    const auto data = [&] {
        if constexpr (std::is_same_v<T, IR::U64>) {
            return GetSrc64(inst.src[1]);
        } else {
            return GetSrc(inst.src[1]);
        }
    };
    IR::Value old;
    switch (op) {
    case AtomicOp::ADD:
        old = ir.SharedAtomicIAdd(address, data(), gds);
        break;
    case AtomicOp::SUB:
        old = ir.SharedAtomicISub(address, data(), gds);
        break;
    // Signed and unsigned minimum share one emitter call and differ only in the flag computed from
    // op; the maximum below works the same way.
    case AtomicOp::SMIN:
    case AtomicOp::UMIN:
        old = ir.SharedAtomicIMin(address, data(), op == AtomicOp::SMIN, gds);
        break;
    case AtomicOp::SMAX:
    case AtomicOp::UMAX:
        old = ir.SharedAtomicIMax(address, data(), op == AtomicOp::SMAX, gds);
        break;
    case AtomicOp::AND:
        old = ir.SharedAtomicAnd(address, data(), gds);
        break;
    case AtomicOp::OR:
        old = ir.SharedAtomicOr(address, data(), gds);
        break;
    case AtomicOp::XOR:
        old = ir.SharedAtomicXor(address, data(), gds);
        break;
    case AtomicOp::SWAP:
    case AtomicOp::FMIN:
    case AtomicOp::FMAX:
        // These three are built for 32-bit data only. In the 64-bit instantiation the block with
        // its break is discarded, so control reaches UNREACHABLE instead of falling into INC.
        if constexpr (std::is_same_v<T, IR::U32>) {
            old = op == AtomicOp::SWAP   ? ir.SharedAtomicExchange(address, data(), gds)
                  : op == AtomicOp::FMIN ? ir.SharedAtomicFMin(address, data(), gds)
                                         : ir.SharedAtomicFMax(address, data(), gds);
            break;
        }
        UNREACHABLE();
    case AtomicOp::INC:
        old = ir.SharedAtomicInc(address, data(), gds);
        break;
    case AtomicOp::DEC:
        old = ir.SharedAtomicDec(address, data(), gds);
        break;
    default:
        UNREACHABLE();
    }
    // The atomic has been emitted by now whatever the flag says; leaving here only keeps the
    // destination register untouched.
    if (!returns) {
        return;
    }
    if constexpr (std::is_same_v<T, IR::U64>) {
        SetDst64(inst.dst[0], IR::U64{old});
    } else {
        SetDst(inst.dst[0], IR::U32{old});
    }
}

// Picks the scratch register that stands in for a shared-memory location in a fragment shader.
// Only the instruction offset chooses it, the address register plays no part, so a read finds what
// a write stored when both carry the same offset.
u32 Translator::FragmentSharedVgpr(const GcnInst& inst, u32 bit_size, bool is_pair) {
    const InstControlDS& ds = inst.control.ds;
    const u32 offset = SingleOffset(ds);
    // Only single 32-bit accesses with a zero low offset byte are accepted, which leaves multiples
    // of 256: offset1 = 2 gives 512. Anything else is refused rather than mapped to a register
    // that overlaps another.
    REFUSE_UNLESS(bit_size == 32 && !is_pair && ds.offset0 == 0,
                  "Unexpected shared memory offset alignment: {}", offset);
    return GetScratchVgpr(offset);
}

// Stores one value, or two for a pair. The signedness parameter is unused because a store only
// drops high bits; it keeps the argument list the same as that of DS_READ.
void Translator::DS_WRITE(u32 bit_size, bool /*is_signed*/, bool is_pair, bool stride64,
                          const GcnInst& inst) {
    const InstControlDS& ds = inst.control.ds;
    const IR::VectorReg data0{inst.src[1].code};
    // Meaningful for pair writes only; single writes never use it.
    const IR::VectorReg data1{inst.src[2].code};
    // This test comes before the address is read, since the scratch path needs neither the address
    // nor the shared-memory emitter calls.
    if (info.stage == HwStage::Fs) {
        const u32 scratch = FragmentSharedVgpr(inst, bit_size, is_pair);
        ir.SetVectorReg(IR::VectorReg{scratch}, ir.GetVectorReg(data0));
        return;
    }
    const IR::U32 address = ir.GetVectorReg(IR::VectorReg{inst.src[0].code});
    // Shapes the register contents for the store: 16 bits are narrowed, 64 bits are joined from a
    // register pair, and 8 and 32 bits pass the whole register on.
    const auto value = [&](IR::VectorReg reg) -> IR::Value {
        switch (bit_size) {
        case 16:
            return ir.UConvert(16, ir.GetVectorReg(reg));
        case 64:
            return VectorRegisterPair(ir, static_cast<u32>(reg));
        default:
            return ir.GetVectorReg(reg);
        }
    };
    const auto write = [&](IR::VectorReg reg, u32 offset) {
        const IR::U32 at = IR::U32{ir.IAdd(address, ir.Imm32(offset))};
        // Wide stores are split before value() is consulted, as it has no case for 96 or 128 bits.
        // A 128-bit store at offset 16 writes consecutive registers to offsets 16, 20, 24 and 28,
        // as four separate stores.
        if (bit_size > 64) {
            // Three or four registers, a dword each.
            for (u32 k = 0; k < bit_size / 32; ++k) {
                const IR::U32 dword_at{ir.IAdd(at, ir.Imm32(4 * k))};
                ir.WriteShared(32, ir.GetVectorReg(reg + static_cast<int>(k)), dword_at, ds.gds);
            }
            return;
        }
        ir.WriteShared(static_cast<int>(bit_size), value(reg), at, ds.gds);
    };
    // A single access joins both offset bytes into one byte offset, while a pair treats them as
    // two element indices. Offset bytes 1 and 4 mean byte 0x401 for a single access, but bytes 4
    // and 16 for a 32-bit pair.
    if (!is_pair) {
        return write(data0, SingleOffset(ds));
    }
    const u32 shift = PairShift(bit_size, stride64);
    // The stores are emitted in operand order, so if both offsets are equal the second one comes
    // last.
    write(data0, static_cast<u32>(ds.offset0) << shift);
    write(data1, static_cast<u32>(ds.offset1) << shift);
}

void Translator::DS_READ(u32 bit_size, bool is_signed, bool is_pair, bool stride64,
                         const GcnInst& inst) {
    const InstControlDS& ds = inst.control.ds;
    // Not const on purpose: this is a cursor that each read moves past the registers it filled.
    // The second half of a 64-bit pair thus lands in the third and fourth destination registers.
    IR::VectorReg dst{inst.dst[0].code};
    if (info.stage == HwStage::Fs) {
        const u32 scratch = FragmentSharedVgpr(inst, bit_size, is_pair);
        ir.SetVectorReg(dst, ir.GetVectorReg(IR::VectorReg{scratch}));
        return;
    }
    // Read once, before any destination is written. The destination may be the address register
    // itself, and fetching the address again for the second half of a pair would then use loaded
    // data.
    const IR::U32 address = ir.GetVectorReg(IR::VectorReg{inst.src[0].code});
    // Fills the next destination registers from the value at `offset`.
    const auto read = [&](u32 offset) {
        const IR::U32 at = IR::U32{ir.IAdd(address, ir.Imm32(offset))};
        // Bytes leave before the general load below, because they are cut out of a 32-bit word by
        // ReadSharedByte.
        if (bit_size == 8) {
            ir.SetVectorReg(dst, ReadSharedByte(at, is_signed, ds.gds));
            dst = dst + 1;
            return;
        }
        if (bit_size > 64) {
            for (u32 k = 0; k < bit_size / 32; ++k) {
                const IR::U32 dword_at{ir.IAdd(at, ir.Imm32(4 * k))};
                ir.SetVectorReg(dst, IR::U32{ir.LoadShared(32, false, dword_at, ds.gds)});
                dst = dst + 1;
            }
            return;
        }
        const IR::Value value = ir.LoadShared(static_cast<int>(bit_size), is_signed, at, ds.gds);
        switch (bit_size) {
        case 16:
            // A register always receives 32 bits, so the halfword 0xFFFE becomes 0xFFFFFFFE when
            // signed and 0x0000FFFE when not.
            ir.SetVectorReg(dst, IR::U32{is_signed ? ir.SConvert(32, value) : ir.UConvert(32, value)});
            dst = dst + 1;
            break;
        case 64: {
            // The low dword goes to the first register and the high dword to the next, the order
            // in which the 64-bit store joins them.
            const IR::Value halves = ir.UnpackUint2x32(IR::U64{value});
            ir.SetVectorReg(dst, IR::U32{ir.CompositeExtract(halves, 0)});
            ir.SetVectorReg(dst + 1, IR::U32{ir.CompositeExtract(halves, 1)});
            dst = dst + 2;
            break;
        }
        default:
            ir.SetVectorReg(dst, IR::U32{value});
            dst = dst + 1;
            break;
        }
    };
    if (!is_pair) {
        return read(SingleOffset(ds));
    }
    const u32 shift = PairShift(bit_size, stride64);
    read(static_cast<u32>(ds.offset0) << shift);
    read(static_cast<u32>(ds.offset1) << shift);
}

// Shared memory holds words: a byte is read out of its word (its write is the backend's, which
// replaces the byte in its word atomically).
IR::U32 Translator::ReadSharedByte(const IR::U32& address, bool is_signed, bool gds) {
    // For address 0x16 the word is at 0x14 and the shift is 16, so bits 16 to 23 are returned. A
    // byte of 0x80 comes back as 0xFFFFFF80 when signed and 0x80 when not.
    const IR::U32 word_address{ir.BitwiseAnd(address, ir.Imm32(~3u))};
    // The byte's position in its word times eight: byte 0 is the lowest, as in little-endian
    // memory.
    const IR::U32 shift{ir.ShiftLeftLogical(ir.BitwiseAnd(address, ir.Imm32(3u)), ir.Imm32(3u))};
    const IR::U32 word{ir.LoadShared(32, false, word_address, gds)};
    return ir.BitFieldExtract(word, shift, ir.Imm32(8u), is_signed);
}

// A read-modify-write of a dword with two data operands (DS_MSKOR: mask and data, DS_WRAP: limit
// and step), returning the old dword when asked.
void Translator::DS_UPDATE(bool returns, SharedUpdateOp op, const GcnInst& inst) {
    const InstControlDS& ds = inst.control.ds;
    const IR::U32 address = IR::U32{ir.IAdd(GetSrc(inst.src[0]), ir.Imm32(SingleOffset(ds)))};
    // The operator is a pointer to an emitter method, so every operation passed in must take
    // address, two operands and the GDS flag in this order.
    const IR::U32 old = (ir.*op)(address, GetSrc(inst.src[1]), GetSrc(inst.src[2]), ds.gds);
    if (returns) {
        SetDst(inst.dst[0], old);
    }
}

// Compare-and-swap on a dword or qword. The old value is the only sign of success a shader gets:
// the swap took place if it equals the compare operand.
void Translator::DS_CMPST(u32 bit_size, bool returns, const GcnInst& inst) {
    const InstControlDS& ds = inst.control.ds;
    const IR::U32 address = IR::U32{ir.IAdd(GetSrc(inst.src[0]), ir.Imm32(SingleOffset(ds)))};
    if (bit_size == 64) {
        const IR::U64 compare = GetSrc64(inst.src[1]);
        const IR::U64 value = GetSrc64(inst.src[2]);
        // The instruction supplies compare before value, but the emitter takes value before
        // compare. Both are plain integers of one type, so exchanging them would still compile.
        const IR::U64 old = IR::U64{ir.SharedAtomicCmpSwap(address, value, compare, ds.gds)};
        if (returns) {
            SetDst64(inst.dst[0], old);
        }
        return;
    }
    const IR::U32 compare = GetSrc(inst.src[1]);
    const IR::U32 value = GetSrc(inst.src[2]);
    const IR::U32 old = IR::U32{ir.SharedAtomicCmpSwap(address, value, compare, ds.gds)};
    if (returns) {
        SetDst(inst.dst[0], old);
    }
}

// Moves a register value between lanes without touching shared memory; the offset field holds the
// lane pattern instead of an address. Bit 15 selects quad mode, otherwise the low 15 bits hold
// three five-bit masks.
void Translator::DS_SWIZZLE_B32(const GcnInst& inst) {
    const u32 offset = SingleOffset(inst.control.ds);
    const IR::U32 value = GetSrc(inst.src[0]);
    if ((offset & 0x8000) != 0) {
        // Quad mode: two bits per lane of the quad name the lane it reads.
        const u32 pattern = offset & 0xFF;
        if (IsQuadBroadcast(pattern)) {
            // All four two-bit fields are equal here, so the lowest one names the lane and no lane
            // arithmetic is needed.
            SetDst(inst.dst[0], ir.QuadBroadcast(value, ir.Imm32(pattern & 3)));
            return;
        }
        const IR::U32 lane = ir.LaneId();
        // Lane n of the quad uses pattern bits 2n and 2n+1. With pattern 0x1B, lane 6 is position
        // 2 of its quad, shifts by 4 and gets 1.
        const IR::U32 select = ir.BitFieldExtract(
            ir.Imm32(pattern), IR::U32{ir.ShiftLeftLogical(IR::U32{ir.BitwiseAnd(lane, ir.Imm32(3u))},
                                                           ir.Imm32(1u))},
            ir.Imm32(2u));
        // Clearing the low two bits gives the first lane of the quad, so a lane reads only within
        // its own quad: lane 6 has base 4 and with a selection of 1 reads lane 5.
        const IR::U32 quad_base = IR::U32{ir.BitwiseAnd(lane, ir.Imm32(0xFFFFFFFCu))};
        SetDst(inst.dst[0], ir.Shuffle(value, IR::U32{ir.BitwiseOr(quad_base, select)}));
        return;
    }
    // Bit mode, within groups of 32 lanes: ((lane & and_mask) | or_mask) ^ xor_mask.
    const u32 and_mask = offset & 0x1F;
    const u32 or_mask = (offset >> 5) & 0x1F;
    const u32 xor_mask = (offset >> 10) & 0x1F;
    // When the AND mask keeps all five bits and the OR mask sets none, only the XOR is left, and
    // it has its own IR operation. Offset 0x041F, for example, has XOR mask 1 and swaps
    // neighbouring lanes. The mask is below 32, so lanes stay in their group.
    if (and_mask == 0x1F && or_mask == 0) {
        SetDst(inst.dst[0], ir.ShuffleXor(value, ir.Imm32(xor_mask)));
        return;
    }
    const IR::U32 lane = ir.LaneId();
    // The group's first lane is set aside and put back at the end, so the masks act on the
    // position within the group only. Lane 37 splits into group 32 and position 5.
    const IR::U32 group = IR::U32{ir.BitwiseAnd(lane, ir.Imm32(0xFFFFFFE0u))};
    const IR::U32 in_group = IR::U32{
        ir.BitwiseAnd(IR::U32{ir.BitwiseAnd(lane, ir.Imm32(31u))}, ir.Imm32(and_mask | 0xE0))};
    // All three masks are five bits wide, so the result stays below 32 and can be ORed with the
    // group. With AND mask 0x1E and the others zero, lane 37 has position 5, which becomes 4, and
    // it reads lane 36.
    const IR::U32 source = IR::U32{ir.BitwiseXor(
        IR::U32{ir.BitwiseOr(in_group, ir.Imm32(or_mask))}, ir.Imm32(xor_mask))};
    SetDst(inst.dst[0], ir.Shuffle(value, IR::U32{ir.BitwiseOr(group, source)}));
}

// The counter is found from M0 and the instruction offset alone; no address or data operand is
// read. DS_CONSUME locates its counter in the same way, so both reach the same one for equal M0
// and offset.
void Translator::DS_APPEND(const GcnInst& inst) {
    SetDst(inst.dst[0], ir.DataAppend(CounterIndex(ir, inst.control.ds)));
}

void Translator::DS_CONSUME(const GcnInst& inst) {
    SetDst(inst.dst[0], ir.DataConsume(CounterIndex(ir, inst.control.ds)));
}

// Under a partial EXEC the first lane is the lowest that EXEC names (lane 0 when none), which
// need not be the first host invocation that runs.
void Translator::V_READFIRSTLANE_B32(const GcnInst& inst) {
    const IR::U32 value = GetSrc(inst.src[0]);
    // With a full EXEC the lanes the shader means are those the host runs, so the host's own
    // first-lane read gives the right answer.
    if (!exec_may_be_partial) {
        return SetDst(inst.dst[0], ir.ReadFirstLane(value));
    }
    // Collects every lane's EXEC bit into one mask, so that all lanes agree on which lane to read.
    const IR::U64 exec = ir.Ballot(ir.GetExec());
    const IR::U1 any = ir.INotEqual(exec, ir.Imm64(u64{0}));
    // The search for the lowest set bit has no useful answer for an empty mask, hence the
    // selection of lane 0. A mask of binary 10100 gives lane 2.
    const IR::U32 lane{ir.Select(any, ir.BallotFindLsb(exec), ir.Imm32(0u))};
    SetDst(inst.dst[0], ir.ReadLane(value, lane));
}

void Translator::V_READLANE_B32(const GcnInst& inst) {
    // Checked before anything is emitted: a cross-lane read needs a source with a separate value
    // for each lane.
    REFUSE_UNLESS(inst.src[0].kind == OperandKind::Vgpr,
                  "the lane is read from no vector register");
    const IR::U32 value = GetSrc(inst.src[0]);
    const IR::U32 lane = GetSrc(inst.src[1]);
    SetDst(inst.dst[0], ir.ReadLane(value, lane));
}

void Translator::V_WRITELANE_B32(const GcnInst& inst) {
    // The destination is also an input: lanes other than the selected one must keep their
    // contents, so the old register value is passed to WriteLane and the merged result replaces
    // the whole register.
    const IR::U32 old = GetSrc(inst.dst[0]);
    const IR::U32 value = GetSrc(inst.src[0]);
    const IR::U32 lane = GetSrc(inst.src[1]);
    ir.SetVectorReg(IR::VectorReg{inst.dst[0].code}, ir.WriteLane(old, value, lane));
}

} // namespace Shader::Gcn
