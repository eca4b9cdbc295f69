// Vector memory instructions: the dispatch of the buffer (MUBUF, MTBUF) and image (MIMG)
// encodings, the buffer loads, stores and atomics, and the image loads, stores, queries, atomics,
// samples and gathers. Buffers are named by the four V# dwords and addressed by (index, offset,
// scalar offset); images by their T# (and S#) dwords with the address registers packed as the
// instruction delivers them. Resource discovery and patching bind and unpack them later.
#include <array>
#include <bit>

#include "common/assert.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/guest_data_error.h"

namespace Shader::Gcn {

// Turns one decoded buffer or image instruction into IR. The switch picks a handler and passes it
// what the opcode alone implies, such as the component count, the access width or the atomic
// operation; an unlisted opcode goes to LogMissingOpcode. The buffer handlers gather address,
// flags and descriptor through shared helpers, emit one memory operation and move its result to
// consecutive vector registers. The image handlers work from a T# handle, and samples and gathers
// share EmitImageSample. Operands are read before results are written, so an instruction may
// overwrite its own address or data registers.
void Translator::EmitVectorMemory(const GcnInst& inst) {
    using O = Opcode;
    using A = AtomicOp;
    switch (inst.opcode) {
    // Buffer loads and stores; the format forms take their format from the descriptor, the
    // TBUFFER forms from the instruction.
    case O::BUFFER_LOAD_FORMAT_X:
        // The arguments are the component count, whether the format is in the instruction, whether
        // it is in the descriptor, the width in bits and whether to sign-extend.
        // BUFFER_LOAD_SSHORT passes (1, false, false, 16, true): one raw 16-bit value,
        // sign-extended.
        return BUFFER_LOAD(1, false, true, 32, false, inst);
    case O::BUFFER_LOAD_FORMAT_XY:
        return BUFFER_LOAD(2, false, true, 32, false, inst);
    case O::BUFFER_LOAD_FORMAT_XYZ:
        return BUFFER_LOAD(3, false, true, 32, false, inst);
    case O::BUFFER_LOAD_FORMAT_XYZW:
        return BUFFER_LOAD(4, false, true, 32, false, inst);
    case O::TBUFFER_LOAD_FORMAT_X:
        return BUFFER_LOAD(1, true, false, 32, false, inst);
    case O::TBUFFER_LOAD_FORMAT_XY:
        return BUFFER_LOAD(2, true, false, 32, false, inst);
    case O::TBUFFER_LOAD_FORMAT_XYZ:
        return BUFFER_LOAD(3, true, false, 32, false, inst);
    case O::TBUFFER_LOAD_FORMAT_XYZW:
        return BUFFER_LOAD(4, true, false, 32, false, inst);
    case O::BUFFER_LOAD_UBYTE:
        return BUFFER_LOAD(1, false, false, 8, false, inst);
    case O::BUFFER_LOAD_SBYTE:
        return BUFFER_LOAD(1, false, false, 8, true, inst);
    case O::BUFFER_LOAD_USHORT:
        return BUFFER_LOAD(1, false, false, 16, false, inst);
    case O::BUFFER_LOAD_SSHORT:
        return BUFFER_LOAD(1, false, false, 16, true, inst);
    case O::BUFFER_LOAD_DWORD:
        return BUFFER_LOAD(1, false, false, 32, false, inst);
    case O::BUFFER_LOAD_DWORDX2:
        return BUFFER_LOAD(2, false, false, 32, false, inst);
    case O::BUFFER_LOAD_DWORDX3:
        return BUFFER_LOAD(3, false, false, 32, false, inst);
    case O::BUFFER_LOAD_DWORDX4:
        return BUFFER_LOAD(4, false, false, 32, false, inst);
    case O::BUFFER_STORE_FORMAT_X:
        return BUFFER_STORE(1, false, true, 32, inst);
    case O::BUFFER_STORE_FORMAT_XY:
        return BUFFER_STORE(2, false, true, 32, inst);
    case O::BUFFER_STORE_FORMAT_XYZ:
        return BUFFER_STORE(3, false, true, 32, inst);
    case O::BUFFER_STORE_FORMAT_XYZW:
        return BUFFER_STORE(4, false, true, 32, inst);
    case O::TBUFFER_STORE_FORMAT_X:
        return BUFFER_STORE(1, true, false, 32, inst);
    case O::TBUFFER_STORE_FORMAT_XY:
        return BUFFER_STORE(2, true, false, 32, inst);
    case O::TBUFFER_STORE_FORMAT_XYZ:
        return BUFFER_STORE(3, true, false, 32, inst);
    case O::TBUFFER_STORE_FORMAT_XYZW:
        return BUFFER_STORE(4, true, false, 32, inst);
    // Stores take no sign flag: narrowing keeps the low bits whatever the sign.
    case O::BUFFER_STORE_BYTE:
        return BUFFER_STORE(1, false, false, 8, inst);
    case O::BUFFER_STORE_SHORT:
        return BUFFER_STORE(1, false, false, 16, inst);
    case O::BUFFER_STORE_DWORD:
        return BUFFER_STORE(1, false, false, 32, inst);
    case O::BUFFER_STORE_DWORDX2:
        return BUFFER_STORE(2, false, false, 32, inst);
    case O::BUFFER_STORE_DWORDX3:
        return BUFFER_STORE(3, false, false, 32, inst);
    case O::BUFFER_STORE_DWORDX4:
        return BUFFER_STORE(4, false, false, 32, inst);

    // Buffer atomics
    case O::BUFFER_ATOMIC_SWAP:
        // The template argument is the type of the data operand: U32 and F32 take one register,
        // U64 takes a pair.
        return BUFFER_ATOMIC<IR::U32>(A::SWAP, inst);
    case O::BUFFER_ATOMIC_CMPSWAP:
        return BUFFER_ATOMIC<IR::U32>(A::CMPSWAP, inst);
    case O::BUFFER_ATOMIC_ADD:
        return BUFFER_ATOMIC<IR::U32>(A::ADD, inst);
    case O::BUFFER_ATOMIC_SUB:
        return BUFFER_ATOMIC<IR::U32>(A::SUB, inst);
    case O::BUFFER_ATOMIC_SMIN:
        return BUFFER_ATOMIC<IR::U32>(A::SMIN, inst);
    case O::BUFFER_ATOMIC_UMIN:
        return BUFFER_ATOMIC<IR::U32>(A::UMIN, inst);
    case O::BUFFER_ATOMIC_SMAX:
        return BUFFER_ATOMIC<IR::U32>(A::SMAX, inst);
    case O::BUFFER_ATOMIC_UMAX:
        return BUFFER_ATOMIC<IR::U32>(A::UMAX, inst);
    case O::BUFFER_ATOMIC_AND:
        return BUFFER_ATOMIC<IR::U32>(A::AND, inst);
    case O::BUFFER_ATOMIC_OR:
        return BUFFER_ATOMIC<IR::U32>(A::OR, inst);
    case O::BUFFER_ATOMIC_XOR:
        return BUFFER_ATOMIC<IR::U32>(A::XOR, inst);
    case O::BUFFER_ATOMIC_INC:
        return BUFFER_ATOMIC<IR::U32>(A::INC, inst);
    case O::BUFFER_ATOMIC_DEC:
        return BUFFER_ATOMIC<IR::U32>(A::DEC, inst);
    case O::BUFFER_ATOMIC_FCMPSWAP:
        // The float forms need IR::F32 so that the data and the compare value are both read as
        // floats.
        return BUFFER_ATOMIC<IR::F32>(A::FCMPSWAP, inst);
    case O::BUFFER_ATOMIC_FMIN:
        return BUFFER_ATOMIC<IR::F32>(A::FMIN, inst);
    case O::BUFFER_ATOMIC_FMAX:
        return BUFFER_ATOMIC<IR::F32>(A::FMAX, inst);
    case O::BUFFER_ATOMIC_ADD_X2:
        // The 64-bit forms reuse the 32-bit operation names; only the type tells them apart. None
        // of them compares: the compare value is read from the single register vdata + 1, which
        // for a pair is the second half of the data.
        return BUFFER_ATOMIC<IR::U64>(A::ADD, inst);
    case O::BUFFER_ATOMIC_SMIN_X2:
        return BUFFER_ATOMIC<IR::U64>(A::SMIN, inst);
    case O::BUFFER_ATOMIC_UMIN_X2:
        return BUFFER_ATOMIC<IR::U64>(A::UMIN, inst);
    case O::BUFFER_ATOMIC_SMAX_X2:
        return BUFFER_ATOMIC<IR::U64>(A::SMAX, inst);
    case O::BUFFER_ATOMIC_UMAX_X2:
        return BUFFER_ATOMIC<IR::U64>(A::UMAX, inst);
    case O::BUFFER_WBINVL1:
    case O::BUFFER_WBINVL1_SC:
        return; // the host's caches are coherent for the shader

    // Image loads, stores, queries and atomics
    case O::IMAGE_LOAD:
        // The flag says whether the address registers include a MIP level.
        return IMAGE_LOAD(false, inst);
    case O::IMAGE_LOAD_MIP:
        return IMAGE_LOAD(true, inst);
    case O::IMAGE_STORE:
        return IMAGE_STORE(false, inst);
    case O::IMAGE_STORE_MIP:
        return IMAGE_STORE(true, inst);
    case O::IMAGE_GET_RESINFO:
        return IMAGE_GET_RESINFO(inst);
    case O::IMAGE_ATOMIC_SWAP:
        return IMAGE_ATOMIC(A::SWAP, inst);
    case O::IMAGE_ATOMIC_CMPSWAP:
        return IMAGE_ATOMIC(A::CMPSWAP, inst);
    case O::IMAGE_ATOMIC_ADD:
        return IMAGE_ATOMIC(A::ADD, inst);
    case O::IMAGE_ATOMIC_SMIN:
        return IMAGE_ATOMIC(A::SMIN, inst);
    case O::IMAGE_ATOMIC_UMIN:
        return IMAGE_ATOMIC(A::UMIN, inst);
    case O::IMAGE_ATOMIC_SMAX:
        return IMAGE_ATOMIC(A::SMAX, inst);
    case O::IMAGE_ATOMIC_UMAX:
        return IMAGE_ATOMIC(A::UMAX, inst);
    case O::IMAGE_ATOMIC_AND:
        return IMAGE_ATOMIC(A::AND, inst);
    case O::IMAGE_ATOMIC_OR:
        return IMAGE_ATOMIC(A::OR, inst);
    case O::IMAGE_ATOMIC_XOR:
        return IMAGE_ATOMIC(A::XOR, inst);
    case O::IMAGE_ATOMIC_INC:
        return IMAGE_ATOMIC(A::INC, inst);
    case O::IMAGE_ATOMIC_DEC:
        return IMAGE_ATOMIC(A::DEC, inst);
    case O::IMAGE_ATOMIC_FMIN:
        return IMAGE_ATOMIC(A::FMIN, inst);
    case O::IMAGE_ATOMIC_FMAX:
        return IMAGE_ATOMIC(A::FMAX, inst);

    // Samples and gathers
    case O::IMAGE_SAMPLE:
    case O::IMAGE_SAMPLE_D:
    case O::IMAGE_SAMPLE_L:
    case O::IMAGE_SAMPLE_B:
    case O::IMAGE_SAMPLE_LZ:
    case O::IMAGE_SAMPLE_C:
    case O::IMAGE_SAMPLE_C_LZ:
    case O::IMAGE_SAMPLE_C_L:
    case O::IMAGE_SAMPLE_C_B:
    case O::IMAGE_SAMPLE_C_D:
    case O::IMAGE_SAMPLE_O:
    case O::IMAGE_SAMPLE_D_O:
    case O::IMAGE_SAMPLE_L_O:
    case O::IMAGE_SAMPLE_B_O:
    case O::IMAGE_SAMPLE_LZ_O:
    case O::IMAGE_SAMPLE_C_O:
    case O::IMAGE_SAMPLE_C_LZ_O:
    case O::IMAGE_SAMPLE_C_L_O:
    case O::IMAGE_SAMPLE_C_B_O:
    case O::IMAGE_SAMPLE_C_D_O:
    case O::IMAGE_SAMPLE_CD:
        // One handler serves every form, because the differences between them are read from the
        // modifier bits of the instruction and not from the opcode.
        return IMAGE_SAMPLE(inst);
    case O::IMAGE_GATHER4:
    case O::IMAGE_GATHER4_L:
    case O::IMAGE_GATHER4_LZ:
    case O::IMAGE_GATHER4_C:
    case O::IMAGE_GATHER4_C_LZ:
    case O::IMAGE_GATHER4_O:
    case O::IMAGE_GATHER4_LZ_O:
    case O::IMAGE_GATHER4_C_O:
    case O::IMAGE_GATHER4_C_LZ_O:
    // The host gathers from the base level: an explicit level or a bias takes no effect.
    case O::IMAGE_GATHER4_B:
    case O::IMAGE_GATHER4_B_O:
    case O::IMAGE_GATHER4_C_L:
    case O::IMAGE_GATHER4_C_L_O:
    case O::IMAGE_GATHER4_L_O:
        return IMAGE_GATHER(inst);
    case O::IMAGE_GET_LOD:
        return IMAGE_GET_LOD(inst);
    default:
        return LogMissingOpcode(inst);
    }
}

// Index and offset come from consecutive vector registers from VADDR, each only when its bit is
// set: with both bits the index is in VADDR and the offset in VADDR + 1.
IR::Value Translator::BufferAddress(const GcnInst& inst) {
    const InstControlMUBUF& control = inst.control.mubuf;
    IR::VectorReg reg{inst.src[0].code};
    IR::U32 index = ir.Imm32(0u);
    if (control.idxen) {
        index = ir.GetVectorReg(reg);
        reg = reg + 1;
    }
    // reg has moved on only if there was an index. With VADDR = v5, both bits give index v5 and
    // offset v6, while offen alone takes the offset from v5. An absent part is the constant 0, so
    // the address has the same three components in all cases.
    const IR::U32 offset = control.offen ? ir.GetVectorReg(reg) : ir.Imm32(0u);
    const IR::U32 soffset = GetSrc(inst.src[3]);
    // The immediate offset of the instruction is not added here; BufferInfo carries it. Code that
    // needs the full byte address has to combine both.
    return ir.CompositeConstruct(index, offset, soffset);
}

// MUBUF and MTBUF keep offset, offen, idxen, glc and slc at the same bits.
IR::BufferInstInfo Translator::BufferInfo(const GcnInst& inst, bool typed, bool inst_formats) {
    const InstControlMUBUF& control = inst.control.mubuf;
    IR::BufferInstInfo buffer_info{};
    buffer_info.idxen = control.idxen;
    buffer_info.offen = control.offen;
    buffer_info.offset = control.offset;
    buffer_info.slc = control.slc;
    buffer_info.glc = control.glc;
    // Set for both kinds of format access. The BUFFER forms that use the descriptor's format are
    // typed too, but come with inst_formats false.
    buffer_info.typed = typed;
    // Only the TBUFFER forms have format fields. For the other forms dfmt and nfmt stay
    // value-initialized, as those instruction bits are no format there.
    if (inst_formats) {
        buffer_info.dfmt = inst.control.mtbuf.dfmt;
        buffer_info.nfmt = inst.control.mtbuf.nfmt;
    }
    return buffer_info;
}

// The operand counts groups of four scalar registers, so code 3 names the V# in s12 to s15.
IR::Value Translator::BufferHandle(const GcnInst& inst) {
    return ScalarRegisterGroup(ir, inst.src[2].code * 4, 4);
}

// Follows one of two routes: a typed access goes through the format load and yields floats,
// anything else loads raw integers of scalar_width bits. Widths under 32 are used with num_dwords
// = 1 only, since the narrow loads return a single value.
void Translator::BUFFER_LOAD(u32 num_dwords, bool is_inst_typed, bool is_buffer_format,
                             u32 scalar_width, bool is_signed, const GcnInst& inst) {
    const IR::Value address = BufferAddress(inst);
    const bool typed = is_inst_typed || is_buffer_format;
    const IR::BufferInstInfo buffer_info = BufferInfo(inst, typed, is_inst_typed);
    const IR::Value handle = BufferHandle(inst);
    const IR::VectorReg vdata{inst.src[1].code};
    if (typed) {
        // The format load always returns four components; the instruction keeps its count.
        const IR::Value value = ir.LoadBufferFormat(handle, address, buffer_info);
        for (u32 i = 0; i < num_dwords; ++i) {
            // Components past num_dwords are dropped and their registers left alone: FORMAT_XY
            // writes vdata and vdata + 1 and ignores z and w.
            ir.SetVectorReg(vdata + static_cast<int>(i), IR::F32{ir.CompositeExtract(value, i)});
        }
        return;
    }
    IR::Value value;
    switch (scalar_width) {
    case 32:
        value = ir.LoadBufferU32(static_cast<int>(num_dwords), handle, address, buffer_info);
        break;
    case 16:
    case 8: {
        const IR::Value narrow = scalar_width == 16
                                     ? IR::Value{ir.LoadBufferU16(handle, address, buffer_info)}
                                     : IR::Value{ir.LoadBufferU8(handle, address, buffer_info)};
        // The whole destination register is written, so the upper bits must be defined. A loaded
        // byte 0x80 becomes 0xFFFFFF80 when signed and 0x00000080 when unsigned.
        value = is_signed ? ir.SConvert(32, narrow) : ir.UConvert(32, narrow);
        break;
    }
    default:
        UNREACHABLE();
    }
    // A load of one dword gives a plain scalar, not a composite, so there is nothing to extract
    // from.
    if (num_dwords == 1) {
        ir.SetVectorReg(vdata, IR::U32{value});
        return;
    }
    for (u32 i = 0; i < num_dwords; ++i) {
        ir.SetVectorReg(vdata + static_cast<int>(i), IR::U32{ir.CompositeExtract(value, i)});
    }
}

// The counterpart of BUFFER_LOAD, with the same choice between the typed and the raw route. The
// data registers are the instruction's src[1] here as well.
void Translator::BUFFER_STORE(u32 num_dwords, bool is_inst_typed, bool is_buffer_format,
                              u32 scalar_width, const GcnInst& inst) {
    const IR::Value address = BufferAddress(inst);
    const bool typed = is_inst_typed || is_buffer_format;
    const IR::BufferInstInfo buffer_info = BufferInfo(inst, typed, is_inst_typed);
    const IR::Value handle = BufferHandle(inst);
    const IR::VectorReg vdata{inst.src[1].code};
    std::array<IR::Value, 4> values{};
    for (u32 i = 0; i < num_dwords; ++i) {
        const IR::VectorReg reg = vdata + static_cast<int>(i);
        // A format store takes floats, which also matches the float zeros that fill the missing
        // components. A raw store moves the register bits as integers.
        values[i] = typed ? IR::Value{ir.GetVectorReg<IR::F32>(reg)}
                          : IR::Value{ir.GetVectorReg(reg)};
    }
    if (typed) {
        // The format store takes four components; the ones the instruction lacks are zero.
        for (u32 i = num_dwords; i < 4; ++i) {
            // FORMAT_XY thus stores (x, y, 0, 0), so the format store can rely on four filled
            // components.
            values[i] = ir.Imm32(0.0f);
        }
        ir.StoreBufferFormat(handle, address, ir.CompositeConstruct(std::span{values}), buffer_info);
        return;
    }
    // One dword is passed as a scalar, as BUFFER_LOAD receives it. For more, the span stops at
    // num_dwords, because the remaining array entries are still empty on this route.
    const IR::Value value =
        num_dwords == 1 ? values[0] : ir.CompositeConstruct(std::span{values.data(), num_dwords});
    switch (scalar_width) {
    case 32:
        return ir.StoreBufferU32(static_cast<int>(num_dwords), handle, address, value, buffer_info);
    case 16:
        // The low bits of the register.
        return ir.StoreBufferU16(handle, address, IR::U16{ir.UConvert(16, value)}, buffer_info);
    // A register holding 0x12345678 stores 0x78 here and 0x5678 in the 16-bit case.
    case 8:
        return ir.StoreBufferU8(handle, address, IR::U8{ir.UConvert(8, value)}, buffer_info);
    default:
        UNREACHABLE();
    }
}

// Emits one atomic on the buffer and, if asked, returns the value that memory held before it. T
// fixes how the data registers are read and how the old value is written back, and op selects the
// IR operation. The access is untyped, so no format is recorded in buffer_info.
template <typename T>
void Translator::BUFFER_ATOMIC(AtomicOp op, const GcnInst& inst) {
    constexpr bool is_64bit = std::is_same_v<T, IR::U64>;
    const IR::Value address = BufferAddress(inst);
    const IR::BufferInstInfo buffer_info = BufferInfo(inst, false, false);
    const IR::VectorReg vdata{inst.src[1].code};
    IR::Value data;
    if constexpr (is_64bit) {
        // The pair is vdata and vdata + 1, the same two registers that receive the old value.
        data = VectorRegisterPair(ir, inst.src[1].code);
    } else if constexpr (std::is_same_v<T, IR::F32>) {
        data = ir.GetVectorReg<IR::F32>(vdata);
    } else {
        data = ir.GetVectorReg(vdata);
    }
    const IR::Value handle = BufferHandle(inst);
    // The compare value is in the register after the data, of the data's type.
    const auto compare = [&]() -> IR::Value {
        // This runs only for the two compare-and-swap operations, so the other atomics emit no
        // read of vdata + 1, which may hold something unrelated.
        if constexpr (std::is_same_v<T, IR::F32>) {
            return ir.GetVectorReg<IR::F32>(vdata + 1);
        } else {
            return ir.GetVectorReg(vdata + 1);
        }
    };
    IR::Value old;
    switch (op) {
    case AtomicOp::SWAP:
        old = ir.BufferAtomicSwap(handle, address, data, buffer_info);
        break;
    case AtomicOp::CMPSWAP:
        // The new value comes first and the compare value second. With vdata = v4, v4 = 7 and v5 =
        // 3, a memory value of 3 becomes 7 and any other value stays.
        old = ir.BufferAtomicCmpSwap(handle, address, data, compare(), buffer_info);
        break;
    case AtomicOp::ADD:
        old = ir.BufferAtomicIAdd(handle, address, data, buffer_info);
        break;
    case AtomicOp::SUB:
        old = ir.BufferAtomicISub(handle, address, data, buffer_info);
        break;
    case AtomicOp::SMIN:
    case AtomicOp::UMIN:
        // Signed and unsigned share one IR operation, and the flag separates them: 0xFFFFFFFF is
        // -1 for SMIN but the largest value for UMIN.
        old = ir.BufferAtomicIMin(handle, address, data, op == AtomicOp::SMIN, buffer_info);
        break;
    case AtomicOp::SMAX:
    case AtomicOp::UMAX:
        old = ir.BufferAtomicIMax(handle, address, data, op == AtomicOp::SMAX, buffer_info);
        break;
    case AtomicOp::AND:
        old = ir.BufferAtomicAnd(handle, address, data, buffer_info);
        break;
    case AtomicOp::OR:
        old = ir.BufferAtomicOr(handle, address, data, buffer_info);
        break;
    case AtomicOp::XOR:
        old = ir.BufferAtomicXor(handle, address, data, buffer_info);
        break;
    case AtomicOp::INC:
        old = ir.BufferAtomicInc(handle, address, data, buffer_info);
        break;
    case AtomicOp::DEC:
        old = ir.BufferAtomicDec(handle, address, data, buffer_info);
        break;
    case AtomicOp::FCMPSWAP:
        old = ir.BufferAtomicFCmpSwap(handle, address, data, compare(), buffer_info);
        break;
    case AtomicOp::FMIN:
        old = ir.BufferAtomicFMin(handle, address, data, buffer_info);
        break;
    case AtomicOp::FMAX:
        old = ir.BufferAtomicFMax(handle, address, data, buffer_info);
        break;
    default:
        UNREACHABLE();
    }
    // Without glc the atomic is still emitted for its effect on memory, but the data registers
    // must keep their contents.
    if (!inst.control.mubuf.glc) {
        return;
    }
    // The old value goes back to the data registers, a pair for a 64-bit atomic.
    if constexpr (is_64bit) {
        // The low half goes to the first register: an old value of 0x0000000100000002 leaves 2 in
        // vdata and 1 in vdata + 1.
        const IR::Value halves = ir.UnpackUint2x32(IR::U64{old});
        ir.SetVectorReg(vdata, IR::U32{ir.CompositeExtract(halves, 0)});
        ir.SetVectorReg(vdata + 1, IR::U32{ir.CompositeExtract(halves, 1)});
    } else {
        ir.SetVectorReg(vdata, IR::U32F32{old});
    }
}

namespace {

bool HasModifier(const InstControlMIMG& mimg, MimgModifier modifier) {
    return (mimg.mod & static_cast<u32>(modifier)) != 0;
}

// Builds the image handle from eight scalar registers, or from four if r128 marks a short
// descriptor; the high half is then an empty value. first is a register number, so callers have
// already multiplied the operand code by 4.
IR::Value TsharpHandle(IR::IREmitter& ir, const InstControlMIMG& mimg, u32 first) {
    const IR::Value low = ScalarRegisterGroup(ir, first, 4);
    const IR::Value high = mimg.r128 ? IR::Value{} : ScalarRegisterGroup(ir, first + 4, 4);
    return ir.ImageHandle(low, high);
}

// The flags of the image accesses that are not samples: array and descriptor size, and the MIP
// form of loads and stores.
IR::TextureInstInfo AccessInfo(const InstControlMIMG& mimg, bool has_mip = false) {
    IR::TextureInstInfo info{};
    // For these accesses lod means that a MIP level is among the coordinates, not that a sample
    // has an explicit level.
    info.lod = has_mip;
    info.da = mimg.da;
    info.r128 = mimg.r128;
    return info;
}

// The address operands that come before the coordinates, in the instruction's register order:
// texel offsets, bias, compare value, then the six derivatives.
u32 AddressRegisterCount(const IR::TextureInstInfo& info) {
    // The flags add one register each and the derivatives six: offsets, compare and derivatives
    // together give 4 + 1 + 1 + 6 = 12. An explicit level or a LOD clamp adds nothing to the
    // count; it has to fit in the first four. A bias is counted for gathers too, even though it
    // does not affect them, because it still shifts the coordinates.
    return 4 + info.offset + info.bias + info.compare + (info.derivatives ? 6 : 0);
}

// The largest count AddressRegisterCount can return: 4 + 3 + 6. A new kind of operand there needs
// a larger value here, as the slot array has this size.
constexpr u32 MaxAddressRegisters = 13;

} // namespace

// Emits a sample or gather without unpacking its address. The register numbers are arguments,
// while the modifiers, dmask and flags come from inst. The result has two shapes: a single scalar
// for a compare sample and four components for everything else, so a caller must know which one it
// asked for before extracting.
IR::Value EmitImageSample(IR::IREmitter& ir, const GcnInst& inst, u32 tsharp_reg, u32 sampler_reg,
                          u32 addr_reg, bool gather, u32 pc) {
    const InstControlMIMG& mimg = inst.control.mimg;
    const IR::Value handle = TsharpHandle(ir, mimg, tsharp_reg);
    const IR::Value sampler = ScalarRegisterGroup(ir, sampler_reg, 4);

    // The modifier flags must be complete before the address registers are counted, and they
    // travel with the operation so that the packed registers can be told apart later.
    IR::TextureInstInfo info{};
    info.compare = HasModifier(mimg, MimgModifier::Pcf);
    info.bias = HasModifier(mimg, MimgModifier::Bias);
    info.lod_clamp = HasModifier(mimg, MimgModifier::LodClamp);
    info.lod_zero = HasModifier(mimg, MimgModifier::Level0);
    info.lod = HasModifier(mimg, MimgModifier::Lod);
    info.offset = HasModifier(mimg, MimgModifier::Offsets);
    // Coarse derivatives (SAMPLE_CD) take the same six address registers as fine ones.
    info.derivatives = HasModifier(mimg, MimgModifier::Derivative) ||
                       HasModifier(mimg, MimgModifier::CoarseDerivative);
    if (gather && mimg.dmask != 0) {
        // Takes the index of the highest set bit: dmask 4 has 29 leading zeros, and 31 - 29 = 2
        // selects z. A zero mask is kept out because it would give 31 - 32 = -1.
        info.gather_component = 31 - std::countl_zero(static_cast<u32>(mimg.dmask));
    }
    info.da = mimg.da;
    info.unorm = mimg.unorm;
    info.gather = gather;
    info.r128 = mimg.r128;
    // Only the low 16 bits are kept: 0x12345 is recorded as 0x2345, so instructions 0x10000 apart
    // get the same value.
    info.pc = pc & 0xFFFF;

    // Registers 0 to 3 always, then as many as the flags announce, in groups of four; the slots
    // past the count are zero.
    const u32 count = AddressRegisterCount(info);
    const IR::VectorReg vaddr{addr_reg};
    std::array<IR::Value, MaxAddressRegisters> slots;
    const auto read = [&](u32 first, u32 end) {
        for (u32 i = first; i < end; ++i) {
            // With a count of 6, slots 0 to 5 come from registers and slots 6 to 12 are 0.0;
            // registers past the count do not belong to the instruction and are not read.
            // Everything is read as F32, texel offsets included, so that operands of different
            // kinds can share a composite.
            slots[i] = i < count ? IR::Value{ir.GetVectorReg<IR::F32>(vaddr + static_cast<int>(i))}
                                 : IR::Value{ir.Imm32(0.0f)};
        }
    };
    const auto group = [&](u32 first) {
        return ir.CompositeConstruct(slots[first], slots[first + 1], slots[first + 2],
                                     slots[first + 3]);
    };
    // group uses what the slots hold at that moment, so each range has to be read before it is
    // grouped.
    read(0, 4);
    const IR::Value a0 = group(0);
    read(4, MaxAddressRegisters);
    const IR::Value a1 = group(4);
    const IR::Value a2 = group(8);
    // Three groups of four cover slots 0 to 11, which leaves slot 12, the last possible register,
    // to be passed by itself.
    const IR::Value result = ir.ImageSampleRaw(handle, sampler, a0, a1, a2, slots[12], info);
    // A compare sample has one meaningful component. A compare gather has four results, one for
    // each texel, and keeps them all.
    if (!gather && info.compare) {
        return ir.CompositeExtract(result, 0);
    }
    return result;
}

IR::Value Translator::ImageDescriptor(const GcnInst& inst) {
    // Operand code 2 means that the T# starts at s8 and ends at s15, or at s11 with r128.
    return TsharpHandle(ir, inst.control.mimg, inst.src[2].code * 4);
}

// Writes the selected components to consecutive registers without gaps: dmask 0b1010 puts y in the
// first register and w in the second. A zero mask writes nothing.
void Translator::WriteByDmask(const GcnInst& inst, const IR::Value& result, bool as_float) {
    const u32 dmask = inst.control.mimg.dmask;
    IR::VectorReg dst{inst.dst[0].code};
    for (u32 i = 0; i < 4; ++i) {
        if ((dmask >> i & 1) == 0) {
            continue;
        }
        const IR::Value component = ir.CompositeExtract(result, i);
        // as_float has to match the component type of the result: texels and samples are floats,
        // image sizes are integers.
        ir.SetVectorReg(dst, as_float ? IR::U32F32{IR::F32{component}}
                                      : IR::U32F32{IR::U32{component}});
        dst = dst + 1;
    }
}

// Four address registers are read whatever the image type, so some may hold values that the image
// has no use for. The has_mip flag travels in the access info.
void Translator::IMAGE_LOAD(bool has_mip, const GcnInst& inst) {
    const IR::Value handle = ImageDescriptor(inst);
    // The MIP level, when there is one, is among the four registers.
    const IR::Value coords = VectorRegisterGroup(ir, inst.src[0].code, 4);
    const IR::Value texel =
        ir.ImageRead(handle, coords, {}, {}, AccessInfo(inst.control.mimg, has_mip));
    WriteByDmask(inst, texel, true);
}

void Translator::IMAGE_STORE(bool has_mip, const GcnInst& inst) {
    const IR::Value handle = ImageDescriptor(inst);
    const IR::Value coords = VectorRegisterGroup(ir, inst.src[0].code, 4);
    // The dmask names the components the data registers hold; the others are zero.
    const u32 dmask = inst.control.mimg.dmask;
    // The instruction's dst operand names the data registers, which a store reads.
    IR::VectorReg data{inst.dst[0].code};
    std::array<IR::Value, 4> components;
    for (u32 i = 0; i < 4; ++i) {
        if ((dmask >> i & 1) == 0) {
            components[i] = ir.Imm32(0.0f);
            continue;
        }
        // The data registers are packed: with dmask 0b0101, x comes from the first register and z
        // from the second, while y and w are 0.
        components[i] = ir.GetVectorReg<IR::F32>(data);
        data = data + 1;
    }
    ir.ImageWrite(handle, coords, {}, {}, ir.CompositeConstruct(std::span{components}),
                  AccessInfo(inst.control.mimg, has_mip));
}

void Translator::IMAGE_GET_RESINFO(const GcnInst& inst) {
    // The only address operand is the MIP level whose size is asked for.
    const IR::U32 level = ir.GetVectorReg(IR::VectorReg{inst.src[0].code});
    const IR::Value handle = ImageDescriptor(inst);
    // The w component is the level count; it is asked for only when the dmask wants it.
    const bool query_levels = (inst.control.mimg.dmask & 8) != 0;
    const IR::Value size = ir.ImageQueryDimension(handle, level, ir.Imm1(query_levels),
                                                  AccessInfo(inst.control.mimg));
    // When the level count was not queried, bit 3 of the dmask is clear, so the w component is
    // never written to a register.
    WriteByDmask(inst, size, false);
}

// The data register is both operand and destination. Only FMIN and FMAX read it as a float; the
// rest work on the raw 32 bits.
void Translator::IMAGE_ATOMIC(AtomicOp op, const GcnInst& inst) {
    const bool is_float = op == AtomicOp::FMIN || op == AtomicOp::FMAX;
    const IR::VectorReg vdata{inst.dst[0].code};
    const IR::Value value = is_float ? IR::Value{ir.GetVectorReg<IR::F32>(vdata)}
                                     : IR::Value{ir.GetVectorReg(vdata)};
    const IR::Value handle = ImageDescriptor(inst);
    const IR::Value coords = VectorRegisterGroup(ir, inst.src[0].code, 4);
    const IR::TextureInstInfo info = AccessInfo(inst.control.mimg);
    IR::Value old;
    switch (op) {
    case AtomicOp::SWAP:
        old = ir.ImageAtomicExchange(handle, coords, value, info);
        break;
    case AtomicOp::CMPSWAP:
        // The compare value is in the register after the new value, as for the buffer form.
        old = ir.ImageAtomicCmpSwap(handle, coords, value, ir.GetVectorReg(vdata + 1), info);
        break;
    case AtomicOp::ADD:
        old = ir.ImageAtomicIAdd(handle, coords, value, info);
        break;
    case AtomicOp::SMIN:
        // Unlike the buffer atomics, the unsigned minimum and maximum have their own IR
        // operations, so the signed flag is constant here.
        old = ir.ImageAtomicIMin(handle, coords, value, true, info);
        break;
    case AtomicOp::UMIN:
        old = ir.ImageAtomicUMin(handle, coords, value, info);
        break;
    case AtomicOp::SMAX:
        old = ir.ImageAtomicIMax(handle, coords, value, true, info);
        break;
    case AtomicOp::UMAX:
        old = ir.ImageAtomicUMax(handle, coords, value, info);
        break;
    case AtomicOp::AND:
        old = ir.ImageAtomicAnd(handle, coords, value, info);
        break;
    case AtomicOp::OR:
        old = ir.ImageAtomicOr(handle, coords, value, info);
        break;
    case AtomicOp::XOR:
        old = ir.ImageAtomicXor(handle, coords, value, info);
        break;
    case AtomicOp::INC:
        old = ir.ImageAtomicInc(handle, coords, value, info);
        break;
    case AtomicOp::DEC:
        old = ir.ImageAtomicDec(handle, coords, value, info);
        break;
    case AtomicOp::FMIN:
        old = ir.ImageAtomicFMin(handle, coords, value, info);
        break;
    case AtomicOp::FMAX:
        old = ir.ImageAtomicFMax(handle, coords, value, info);
        break;
    default:
        // SUB and FCMPSWAP have no case above, and the dispatch does not pass them for images. A
        // new image atomic needs a case in both places.
        UNREACHABLE();
    }
    // The old value replaces the operand only with glc; the compare register of a CMPSWAP is left
    // as it was.
    if (inst.control.mimg.glc) {
        ir.SetVectorReg(vdata, IR::U32F32{old});
    }
}

void Translator::IMAGE_SAMPLE(const GcnInst& inst) {
    // The T# and S# operands count groups of four scalar registers and are scaled by 4; the
    // address operand is already a vector register number.
    const IR::Value result = EmitImageSample(ir, inst, inst.src[2].code * 4,
                                             inst.src[3].code * 4, inst.src[0].code, false, pc);
    // A compare sample returns a scalar, from which WriteByDmask could not extract components, so
    // it is written separately below.
    if (!HasModifier(inst.control.mimg, MimgModifier::Pcf)) {
        return WriteByDmask(inst, result, true);
    }
    // A compare sample has one result, which x, y and z repeat; w is one.
    const u32 dmask = inst.control.mimg.dmask;
    IR::VectorReg dst{inst.dst[0].code};
    for (u32 i = 0; i < 4; ++i) {
        if ((dmask >> i & 1) == 0) {
            continue;
        }
        // With dmask 0b1001 the first register gets the compare result and the second gets 1.0.
        ir.SetVectorReg(dst, i < 3 ? IR::F32{result} : ir.Imm32(1.0f));
        dst = dst + 1;
    }
}

void Translator::IMAGE_GATHER(const GcnInst& inst) {
    const u32 dmask = inst.control.mimg.dmask;
    // In a gather the dmask names the component to fetch, so exactly one bit may be set;
    // EmitImageSample turns that bit into the component index.
    REFUSE_UNLESS(std::popcount(dmask) == 1, "Unexpected bits in gather dmask");
    // A compare gather compares the red component only.
    REFUSE_UNLESS(!HasModifier(inst.control.mimg, MimgModifier::Pcf) || dmask == 1,
                  "a compare gather of component mask {:#x}", dmask);
    const IR::Value result = EmitImageSample(ir, inst, inst.src[2].code * 4,
                                             inst.src[3].code * 4, inst.src[0].code, true, pc);
    // The four texels of the gathered component, whatever the dmask.
    const IR::VectorReg dst{inst.dst[0].code};
    for (u32 i = 0; i < 4; ++i) {
        // dmask 2 gathers y and still fills four registers, one for each texel, so the mask does
        // not reduce the number of registers overwritten.
        ir.SetVectorReg(dst + static_cast<int>(i), IR::F32{ir.CompositeExtract(result, i)});
    }
}

void Translator::IMAGE_GET_LOD(const GcnInst& inst) {
    const IR::Value handle = ImageDescriptor(inst);
    const IR::Value coords = VectorRegisterGroup(ir, inst.src[0].code, 4, true);
    const IR::Value lod = ir.ImageQueryLod(handle, coords, AccessInfo(inst.control.mimg));
    // Only x and y carry values.
    const u32 dmask = inst.control.mimg.dmask;
    IR::VectorReg dst{inst.dst[0].code};
    // Bits 2 and 3 of the dmask are ignored: 0xF writes two registers, and 2 puts y in the first
    // one.
    for (u32 i = 0; i < 2; ++i) {
        if ((dmask >> i & 1) != 0) {
            ir.SetVectorReg(dst, IR::F32{ir.CompositeExtract(lod, i)});
            dst = dst + 1;
        }
    }
}

} // namespace Shader::Gcn
