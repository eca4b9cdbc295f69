/*
 * Turns the machine words of a GCN shader into GcnInst records, one for a call of
 * decodeInstruction. The leading bits of the first word choose the encoding, and the decoder for
 * that encoding unpacks its fields into m_instruction. Class, length and operand types then come
 * from the format table, and after that a four-byte encoding may pull a literal, SDWA or DPP word
 * from the same slice. These steps share m_instruction and depend on their order. Opcodes use one
 * flat numbering in which an encoding owns a range starting at a fixed base, and two helpers
 * convert between it and the encoding's own opcode field. Truncated code, unknown encodings and
 * opcodes without a format row are refused.
 */
#include <array>

#include "common/assert.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/format.h"
#include "shader_recompiler/guest_data_error.h"

namespace Shader::Gcn {

namespace {

// The enumerator's own value is the bit pattern: a word matches when its masked bits equal the
// encoding cast to u32. A new encoding therefore needs an enumerator with the right leading bits
// as well as a row in the table.
struct EncodingPattern {
    u32 mask;
    InstEncoding encoding;
};

// The first matching row wins: the longer patterns come first.
constexpr std::array<EncodingPattern, 17> EncodingPatterns{{
    {0xFF800000, InstEncoding::SOP1},
    {0xFF800000, InstEncoding::SOPC},
    {0xFF800000, InstEncoding::SOPP},
    {0xFE000000, InstEncoding::VOPC},
    {0xFE000000, InstEncoding::VOP1},
    {0xFC000000, InstEncoding::VINTRP},
    {0xFC000000, InstEncoding::VOP3P},
    {0xFC000000, InstEncoding::VOP3},
    {0xFC000000, InstEncoding::DS},
    {0xFC000000, InstEncoding::MUBUF},
    {0xFC000000, InstEncoding::MTBUF},
    {0xFC000000, InstEncoding::MIMG},
    {0xFC000000, InstEncoding::EXP},
    {0xF8000000, InstEncoding::SMRD},
    {0xF0000000, InstEncoding::SOPK},
    {0xC0000000, InstEncoding::SOP2},
    {0x80000000, InstEncoding::VOP2},
}};

// Takes a u64 so that a field of a two-word instruction can be addressed by its position in the
// joined words. The count must stay below 64 for the shift to be defined, and the result is cut to
// 32 bits.
constexpr u32 Bits(u64 value, u32 first, u32 count) {
    return static_cast<u32>((value >> first) & ((u64{1} << count) - 1));
}

// Source codes of scalar fields: registers, constants and special registers.
InstOperand ScalarSource(u32 code) {
    InstOperand operand;
    // The raw code is kept even for constants, so users subtract the bias themselves: code 133 is
    // PosInt and stands for 133 - 128 = 5, which is how the copy shader parser reads it.
    operand.code = code;
    if (code < 104) {
        operand.kind = OperandKind::Sgpr;
    } else if (code >= 129 && code <= 192) {
        operand.kind = OperandKind::PosInt;
    } else if (code >= 193 && code <= 208) {
        operand.kind = OperandKind::NegInt;
    } else {
        // The remaining kinds have the raw source code as their enumerator value, so the cast
        // names them directly. The codes that announce a literal, SDWA or DPP word come out here
        // too, and the later steps look for those kinds.
        operand.kind = static_cast<OperandKind>(code);
    }
    return operand;
}

// Nine-bit source codes: the scalar codes, and vector registers from 256.
InstOperand VectorSource(u32 code) {
    // Bit 8 marks a vector register and the low eight bits are its number: code 261 is v5.
    if (code & 0x100) {
        InstOperand operand;
        operand.kind = OperandKind::Vgpr;
        operand.code = code - 256;
        return operand;
    }
    return ScalarSource(code);
}

// Destination fields of seven bits cannot reach the inline constants, so codes from 104 up need no
// range checks and map straight to special registers such as VCC.
InstOperand ScalarDestination(u32 code) {
    InstOperand operand;
    operand.code = code;
    operand.kind = code < 104 ? OperandKind::Sgpr : static_cast<OperandKind>(code);
    return operand;
}

InstOperand Vgpr(u32 number) {
    InstOperand operand;
    operand.kind = OperandKind::Vgpr;
    operand.code = number;
    return operand;
}

InstOperand Sgpr(u32 number) {
    InstOperand operand;
    operand.kind = OperandKind::Sgpr;
    operand.code = number;
    return operand;
}

// The implicit lane mask result of compares and carry operations. It is named by its low half but
// typed U64, because the mask spans the VCC pair, and having a type already keeps
// updateInstructionMeta from replacing it.
InstOperand VccLoMask() {
    InstOperand operand;
    operand.kind = OperandKind::VccLo;
    operand.type = OperandType::U64;
    operand.code = 106;
    return operand;
}

// Code 0 means no modifier and is stored as 0.0f, so a user must test for it before multiplying.
// Code 3 halves the result.
float OutputModifier(u32 bits) {
    constexpr std::array<float, 4> Multipliers{0.0f, 2.0f, 4.0f, 0.5f};
    return Multipliers[bits & 3];
}

// Dword counts of the scalar loads, by opcode: 0..4 and 8..12 load 1, 2, 4, 8 and 16 dwords.
std::optional<u32> SmrdDwordCount(u32 op) {
    if (op <= 4 || (op >= 8 && op <= 12)) {
        // Opcodes 8 to 12 are the buffer forms of 0 to 4, so masking with 7 folds both ranges
        // together: 10 & 7 = 2 gives 1 << 2 = 4 dwords.
        return 1u << (op & 7);
    }
    return std::nullopt;
}

// The size covers the whole access in bytes, not one element: a three-dword load has count 3 and
// size 12.
struct BufferAccess {
    u32 count;
    u32 size;
};

// Element count and byte size of the MUBUF opcodes with a known access shape.
std::optional<BufferAccess> MubufAccess(u32 op) {
    constexpr std::array<u32, 4> DwordCounts{1, 2, 4, 3}; // DWORD, X2, X4, X3
    // The format loads count X to XYZW from opcode 0 and the format stores do the same from opcode
    // 4, with four bytes reckoned for a component: opcode 2 gives 3 components and 12 bytes, as
    // opcode 6 does.
    if (op <= 3) {
        return BufferAccess{op + 1, 4 * (op + 1)};
    }
    if (op <= 7) {
        return BufferAccess{op - 3, 4 * (op - 3)};
    }
    if (op == 8 || op == 9 || op == 24) {
        return BufferAccess{1, 1};
    }
    if (op == 10 || op == 11 || op == 25 || op == 26) {
        return BufferAccess{1, 2};
    }
    if ((op >= 12 && op <= 15) || (op >= 28 && op <= 31)) {
        // The X4 form is numbered before X3, so the count needs a table instead of op + 1: opcode
        // 14 gives 4 dwords and opcode 15 gives 3.
        const u32 count = DwordCounts[op & 3];
        return BufferAccess{count, 4 * count};
    }
    // Atomics on one dword; the 64-bit ones below sit 32 opcodes higher and count as two dwords.
    if (op >= 48 && op <= 64) {
        return BufferAccess{1, 4};
    }
    if (op >= 80 && op <= 96) {
        return BufferAccess{2, 8};
    }
    return std::nullopt;
}

// The first word is the low half, so bit b of the second word is bit 32 + b of the result:
// position 59 is bit 27 of word1.
u64 Words(u32 word0, u32 word1) {
    return u64{word0} | (u64{word1} << 32);
}

} // namespace

// The short patterns also match words of longer ones, so the order of the rows decides. The shader
// marker 0xBEEB03FF masked with 0xFF800000 is 0xBE800000 and is taken as SOP1, though its top bits
// would also satisfy the SOPK and SOP2 rows further down. A word that no row matches yields
// ILLEGAL, which decodeInstruction refuses.
InstEncoding GetInstructionEncoding(u32 word) {
    for (const EncodingPattern& pattern : EncodingPatterns) {
        if ((word & pattern.mask) == static_cast<u32>(pattern.encoding)) {
            return pattern.encoding;
        }
    }
    return InstEncoding::ILLEGAL;
}

// Names the opcodes whose extra constant is implied by the opcode itself. Other instructions ask
// for a literal through a source code, which decodeLiteralConstant finds by operand kind.
bool HasAdditionalLiteral(InstEncoding encoding, Opcode opcode) {
    switch (encoding) {
    case InstEncoding::SOPK:
        return opcode == Opcode::S_SETREG_IMM32_B32;
    case InstEncoding::VOP2:
        return opcode == Opcode::V_MADMK_F32 || opcode == Opcode::V_MADAK_F32;
    default:
        return false;
    }
}

// These opcodes use bits 8 to 14 of the first VOP3 word for a second, scalar destination, where
// the others keep the abs and clamp bits. An opcode left off this list would have its carry or
// mask register read as abs flags.
bool IsVop3BEncoding(Opcode opcode) {
    switch (opcode) {
    case Opcode::V_ADD_I32:
    case Opcode::V_SUB_I32:
    case Opcode::V_SUBREV_I32:
    case Opcode::V_ADDC_U32:
    case Opcode::V_SUBB_U32:
    case Opcode::V_SUBBREV_U32:
    case Opcode::V_DIV_SCALE_F32:
    case Opcode::V_DIV_SCALE_F64:
    case Opcode::V_MAD_U64_U32:
    case Opcode::V_MAD_I64_I32:
        return true;
    default:
        return false;
    }
}

namespace Dpp {

// Splits the nine-bit control field into an operation and its amount, which sits in the low four
// bits for shifts and rotates: 0x113 is a row shift right by 3. A quad permutation keeps all eight
// bits, two for each lane, so 0xE4 leaves the lanes in place. Values between the ranges, such as
// 0x100 or 0x110 (a shift by zero), are refused.
DppOperation GetOperation(u32 dpp_word) {
    const u32 control = Bits(dpp_word, 8, 9);
    DppOperation operation{};
    operation.bound_ctrl = Bits(dpp_word, 19, 1) != 0;
    operation.bank_mask = static_cast<u8>(Bits(dpp_word, 24, 4));
    operation.row_mask = static_cast<u8>(Bits(dpp_word, 28, 4));
    if (control <= 0x0FF) {
        operation.ctrl = DppCtrl::DppQuadPerm;
        operation.value = static_cast<u16>(control);
    } else if (control >= 0x101 && control <= 0x10F) {
        operation.ctrl = DppCtrl::DppRowShiftLeft;
        operation.value = static_cast<u16>(control & 0xF);
    } else if (control >= 0x111 && control <= 0x11F) {
        operation.ctrl = DppCtrl::DppRowShiftRight;
        operation.value = static_cast<u16>(control & 0xF);
    } else if (control >= 0x121 && control <= 0x12F) {
        operation.ctrl = DppCtrl::DppRowRotateRight;
        operation.value = static_cast<u16>(control & 0xF);
    } else if (control == 0x140) {
        operation.ctrl = DppCtrl::DppRowMirror;
    } else if (control == 0x141) {
        operation.ctrl = DppCtrl::DppRowHalfMirror;
    } else {
        RefuseGuestData("malformed dpp_ctrl");
    }
    return operation;
}

} // namespace Dpp

// Bytes of the fixed part alone; a literal, SDWA or DPP word is added to the instruction's length
// when it is read. The result also steers decodeInstruction between its one-word and two-word
// branches, and zero tells mapEncodingOp that the encoding has no opcode range.
u32 GcnDecodeContext::getEncodingLength(InstEncoding encoding) {
    switch (encoding) {
    case InstEncoding::SOP1:
    case InstEncoding::SOPP:
    case InstEncoding::SOPC:
    case InstEncoding::SOPK:
    case InstEncoding::SOP2:
    case InstEncoding::VOPC:
    case InstEncoding::VOP1:
    case InstEncoding::VOP2:
    case InstEncoding::SMRD:
    case InstEncoding::VINTRP:
        return 4;
    case InstEncoding::VOP3:
    case InstEncoding::VOP3P:
    case InstEncoding::MUBUF:
    case InstEncoding::MTBUF:
    case InstEncoding::MIMG:
    case InstEncoding::DS:
    case InstEncoding::EXP:
        return 8;
    default:
        return 0;
    }
}

// Start of each encoding's range in the flat Opcode numbering. The same bases are written out in
// the decode methods and in the VOP3 conversions, so they must change together with the order of
// the Opcode enumerators. A range ends where the next begins: VOPC has 248 entries, 165 to 412,
// and VOP2 starts at 413.
u32 GcnDecodeContext::getOpMapOffset(InstEncoding encoding) {
    switch (encoding) {
    case InstEncoding::SOP2:
        return 0;
    case InstEncoding::SOPK:
        return 45;
    case InstEncoding::SOP1:
        return 67;
    case InstEncoding::SOPC:
        return 121;
    case InstEncoding::SOPP:
        return 138;
    case InstEncoding::VOPC:
        return 165;
    case InstEncoding::VOP2:
        return 413;
    case InstEncoding::VOP1:
        return 473;
    case InstEncoding::VOP3:
        return 559;
    case InstEncoding::VINTRP:
        return 1583;
    case InstEncoding::SMRD:
        return 1586;
    case InstEncoding::DS:
        return 1618;
    case InstEncoding::MUBUF:
        return 1874;
    case InstEncoding::MTBUF:
        return 1988;
    case InstEncoding::MIMG:
        return 1996;
    case InstEncoding::EXP:
        return 2108;
    case InstEncoding::VOP3P:
        return 2109;
    default:
        return 0;
    }
}

// The inverse of flatOpcode, giving the index by which the format table is looked up. VOP3 forms
// of the short vector instructions share the flat opcode of their short form, so the encoding is
// needed to tell which index is meant: flat 450 is index 450 - 413 = 37 under VOP2 but 450 - 157 =
// 293 under VOP3.
u32 GcnDecodeContext::mapEncodingOp(InstEncoding encoding, Opcode opcode) {
    const u32 flat = static_cast<u32>(opcode);
    if (encoding == InstEncoding::VOP3) {
        if (flat >= 165 && flat <= 412) {
            return flat - 165; // VOPC forms
        }
        if (flat >= 413 && flat <= 472) {
            return flat - 157; // VOP2 forms: 256 + (flat - 413)
        }
        if (flat >= 473 && flat <= 558) {
            return flat - 89; // VOP1 forms: 384 + (flat - 473)
        }
        return flat - 559;
    }
    if (getEncodingLength(encoding) == 0) {
        return flat;
    }
    return flat - getOpMapOffset(encoding);
}

// Folds the VOP3 copies of VOPC, VOP2 and VOP1 opcodes onto the flat opcode of the short form, so
// later code sees one opcode for both: VOP3 index 257 becomes 414, the same as VOP2 index 1.
// Indices in the gaps and the VOP3-only ones fall through to 559 + index.
Opcode GcnDecodeContext::flatOpcode(InstEncoding encoding, u32 index) {
    if (encoding == InstEncoding::VOP3) {
        if (index < 248) {
            return static_cast<Opcode>(165 + index);
        }
        if (index >= 256 && index <= 315) {
            return static_cast<Opcode>(413 + (index - 256));
        }
        if (index >= 384 && index <= 469) {
            return static_cast<Opcode>(473 + (index - 384));
        }
    }
    return static_cast<Opcode>(getOpMapOffset(encoding) + index);
}

// Every word a decoder consumes comes through here, so an instruction cut off by the end of the
// code is refused instead of being read past it. The offset of the instruction serves the message
// alone.
u32 GcnDecodeContext::readWord(GcnCodeSlice& code, u32 inst_offset) {
    REFUSE_UNLESS(!code.atEnd(),
                  "instruction at byte offset {:#x} runs past the end of the code at byte offset "
                  "{:#x}",
                  inst_offset, code.offset());
    return code.readU32();
}

GcnInst GcnDecodeContext::decodeInstruction(GcnCodeSlice& code) {
    const u32 inst_offset = code.offset();
    REFUSE_UNLESS(!code.atEnd(), "no instruction at byte offset {:#x}: the code ends there",
                  inst_offset);
    // Peeked, not read, because the branches below read this word again as word0.
    const u32 word = code.peekU32();
    const InstEncoding encoding = GetInstructionEncoding(word);
    REFUSE_UNLESS(encoding != InstEncoding::ILLEGAL, "illegal encoding: {:#x} at byte offset {:#x}",
                  word, inst_offset);

    // The decoders write just the fields they have, and later steps test for operand types still
    // None and for the Literal, SDWA and DPP kinds. Anything left from the previous instruction
    // would be mistaken for part of this one.
    m_instruction = GcnInst{};
    if (getEncodingLength(encoding) == 4) {
        const u32 word0 = readWord(code, inst_offset);
        switch (encoding) {
        case InstEncoding::SOP2:
            decodeSOP2(word0);
            break;
        case InstEncoding::SOPK:
            decodeSOPK(word0);
            break;
        case InstEncoding::SOP1:
            decodeSOP1(word0);
            break;
        case InstEncoding::SOPC:
            decodeSOPC(word0);
            break;
        case InstEncoding::SOPP:
            decodeSOPP(word0);
            break;
        case InstEncoding::SMRD:
            decodeSMRD(word0);
            break;
        case InstEncoding::VINTRP:
            decodeVINTRP(word0);
            break;
        case InstEncoding::VOP2:
            decodeVOP2(word0);
            break;
        case InstEncoding::VOP1:
            decodeVOP1(word0);
            break;
        case InstEncoding::VOPC:
            decodeVOPC(word0);
            break;
        default:
            UNREACHABLE();
        }
        // Must precede the three steps below: it assigns the length they add to, the source count
        // that places an implied literal, and the operand types that the SDWA step carries over.
        updateInstructionMeta(encoding);
        decodeLiteralConstant(encoding, code, inst_offset);
        decodeSubDwordAddressing(encoding, code, inst_offset);
        decodeDataParallelPrimitive(code, inst_offset);
    } else {
        const u32 word0 = readWord(code, inst_offset);
        const u32 word1 = readWord(code, inst_offset);
        switch (encoding) {
        case InstEncoding::VOP3:
            decodeVOP3(word0, word1);
            break;
        case InstEncoding::VOP3P:
            decodeVOP3P(word0, word1);
            break;
        case InstEncoding::DS:
            decodeDS(word0, word1);
            break;
        case InstEncoding::MUBUF:
            decodeMUBUF(word0, word1);
            break;
        case InstEncoding::MTBUF:
            decodeMTBUF(word0, word1);
            break;
        case InstEncoding::MIMG:
            decodeMIMG(word0, word1);
            break;
        case InstEncoding::EXP:
            decodeEXP(word0, word1);
            break;
        default:
            UNREACHABLE();
        }
        // No trailing words are looked for after a two-word encoding, so its length stays 8.
        updateInstructionMeta(encoding);
    }
    // Comes last because it overrides types that updateInstructionMeta filled in from the format
    // table.
    repairOperandType();
    return m_instruction;
}

void GcnDecodeContext::decodeSOP2(u32 word) {
    // The SOP2 range starts at flat opcode 0, so the field needs no base.
    m_instruction.opcode = static_cast<Opcode>(Bits(word, 23, 7));
    m_instruction.src[0] = ScalarSource(Bits(word, 0, 8));
    m_instruction.src[1] = ScalarSource(Bits(word, 8, 8));
    m_instruction.dst[0] = ScalarDestination(Bits(word, 16, 7));
    m_instruction.dst_count = 1;
    m_instruction.control.raw = word;
}

void GcnDecodeContext::decodeSOPK(u32 word) {
    m_instruction.opcode = static_cast<Opcode>(45 + Bits(word, 23, 5));
    m_instruction.dst[0] = ScalarDestination(Bits(word, 16, 7));
    m_instruction.dst_count = 1;
    // Stored as the bare 16-bit field. Sign extension is left to the user, as the copy shader
    // parser does for S_MOVK_I32 and S_ADDK_I32: 0xFFFF there means -1.
    m_instruction.control.sopk.simm = Bits(word, 0, 16);
}

// Traced on the shader marker 0xBEEB03FF: bits 8 to 15 are 3, giving flat opcode 70 (S_MOV_B32),
// bits 16 to 22 are 107 (vcc_hi), and the low byte 255 is the literal code, so the value follows
// in the next word.
void GcnDecodeContext::decodeSOP1(u32 word) {
    m_instruction.opcode = static_cast<Opcode>(67 + Bits(word, 8, 8));
    m_instruction.src[0] = ScalarSource(Bits(word, 0, 8));
    m_instruction.dst[0] = ScalarDestination(Bits(word, 16, 7));
    m_instruction.dst_count = 1;
    m_instruction.control.raw = word;
}

// No destination is recorded, since scalar compares deliver their result in SCC.
void GcnDecodeContext::decodeSOPC(u32 word) {
    m_instruction.opcode = static_cast<Opcode>(121 + Bits(word, 16, 7));
    m_instruction.src[0] = ScalarSource(Bits(word, 0, 8));
    m_instruction.src[1] = ScalarSource(Bits(word, 8, 8));
    m_instruction.control.raw = word;
}

void GcnDecodeContext::decodeSOPP(u32 word) {
    m_instruction.opcode = static_cast<Opcode>(138 + Bits(word, 16, 7));
    m_instruction.control.sopp.simm = Bits(word, 0, 16);
}

void GcnDecodeContext::decodeSMRD(u32 word) {
    const u32 op = Bits(word, 22, 5);
    m_instruction.opcode = static_cast<Opcode>(1586 + op);
    // The base field counts pairs of SGPRs and is stored unscaled: code 4 means that the address
    // or descriptor starts at s8.
    m_instruction.src[0] = Sgpr(Bits(word, 9, 6));
    // With bit 8 clear the offset is a source operand, typed here so that the format's source type
    // does not apply to it. With the bit set it is an immediate, and src[1] stays empty; the
    // offset is then found in the control word.
    if (Bits(word, 8, 1) == 0) {
        m_instruction.src[1] = ScalarSource(Bits(word, 0, 8));
        m_instruction.src[1].type = OperandType::U32;
    }
    m_instruction.dst[0] = Sgpr(Bits(word, 15, 7));
    m_instruction.dst_count = 1;
    m_instruction.control.raw = word;
    // The count goes in after raw, as the assignment of raw fills the control word that the
    // per-encoding views read.
    if (const auto count = SmrdDwordCount(op)) {
        m_instruction.control.smrd.count = *count;
    }
}

void GcnDecodeContext::decodeVINTRP(u32 word) {
    m_instruction.opcode = static_cast<Opcode>(1583 + Bits(word, 16, 2));
    m_instruction.src[0] = Vgpr(Bits(word, 0, 8));
    m_instruction.dst[0] = Vgpr(Bits(word, 18, 8));
    m_instruction.dst_count = 1;
    // The attribute and channel are not turned into operands; they are kept in the control word.
    m_instruction.control.raw = word;
}

void GcnDecodeContext::decodeVOP2(u32 word) {
    const u32 op = Bits(word, 25, 6);
    m_instruction.opcode = static_cast<Opcode>(413 + op);
    m_instruction.src[0] = VectorSource(Bits(word, 0, 9));
    m_instruction.src[1] = Vgpr(Bits(word, 9, 8));
    m_instruction.dst[0] = Vgpr(Bits(word, 17, 8));
    m_instruction.dst_count = 1;
    if (op == 1) { // V_READLANE_B32: a scalar lane select and a scalar result
        m_instruction.src[1] = ScalarSource(Bits(word, 9, 8));
        m_instruction.dst[0] = ScalarSource(Bits(word, 17, 8));
        m_instruction.dst[0].type = OperandType::U32;
    } else if (op == 2) { // V_WRITELANE_B32: a scalar lane select
        m_instruction.src[1] = ScalarSource(Bits(word, 9, 8));
    } else if (op >= 37 && op <= 42) { // carry out in VCC
        m_instruction.dst[1] = VccLoMask();
    }
    m_instruction.control.raw = word;
}

void GcnDecodeContext::decodeVOP1(u32 word) {
    const u32 op = Bits(word, 9, 8);
    m_instruction.opcode = static_cast<Opcode>(473 + op);
    m_instruction.src[0] = VectorSource(Bits(word, 0, 9));
    m_instruction.dst[0] = Vgpr(Bits(word, 17, 8));
    m_instruction.dst_count = 1;
    if (op == 2) { // V_READFIRSTLANE_B32: a scalar result
        m_instruction.dst[0] = ScalarSource(Bits(word, 17, 8));
        m_instruction.dst[0].type = OperandType::U32;
    }
    m_instruction.control.raw = word;
}

void GcnDecodeContext::decodeVOPC(u32 word) {
    m_instruction.opcode = static_cast<Opcode>(165 + Bits(word, 17, 8));
    m_instruction.src[0] = VectorSource(Bits(word, 0, 9));
    m_instruction.src[1] = Vgpr(Bits(word, 9, 8));
    // The lane mask result of a compare goes in dst[1], in the short form as in the VOP3 form, and
    // dst[0] is not filled here.
    m_instruction.dst[1] = VccLoMask();
    m_instruction.control.raw = word;
}

// Handles three layouts of the first word in one pass: plain VOP3, forms with a second scalar
// destination, and compares, whose destination byte names a scalar register. The index n decides
// between them wherever the flat opcode cannot show which encoding was used.
void GcnDecodeContext::decodeVOP3(u32 word0, u32 word1) {
    const u64 words = Words(word0, word1);
    // The opcode is ten bits wide but split: bits 17 to 25 hold the low nine, and bit 16 holds the
    // top one.
    const u32 n = Bits(word0, 17, 9) | (Bits(word0, 16, 1) << 9);
    m_instruction.opcode = flatOpcode(InstEncoding::VOP3, n);
    for (u32 i = 0; i < 3; ++i) {
        m_instruction.src[i] = VectorSource(Bits(words, 32 + 9 * i, 9));
    }
    m_instruction.dst[0] = Vgpr(Bits(word0, 0, 8));
    const bool vop3b = IsVop3BEncoding(m_instruction.opcode);
    if (vop3b) {
        m_instruction.dst[1] = ScalarDestination(Bits(word0, 8, 7));
        m_instruction.dst[1].type = OperandType::U64;
    }
    if (n < 248) { // compares write a lane mask
        // The byte read above as a vector destination is really the SGPR pair that receives the
        // mask, so it is decoded again as a scalar code and typed U64 for one bit per lane.
        m_instruction.dst[1] = ScalarSource(Bits(word0, 0, 8));
        m_instruction.dst[1].type = OperandType::U64;
    }
    if (n == 257 || n == 386) { // V_READLANE_B32, V_READFIRSTLANE_B32
        m_instruction.dst[0] = ScalarSource(Bits(word0, 0, 8));
        m_instruction.dst[0].type = OperandType::U32;
    }
    m_instruction.dst_count = (n >= 293 && n <= 366) ? 2 : 1;
    // Forms with a second scalar destination have no abs or clamp bits, as its register number
    // occupies them. The negate bits lie in the second word and exist in both layouts.
    if (!vop3b) {
        for (u32 i = 0; i < 3; ++i) {
            m_instruction.src[i].abs = Bits(word0, 8 + i, 1) != 0;
        }
        m_instruction.dst[0].clamp = Bits(word0, 11, 1) != 0;
    }
    for (u32 i = 0; i < 3; ++i) {
        m_instruction.src[i].neg = Bits(words, 61 + i, 1) != 0;
        m_instruction.src[i].op_sel = Bits(word0, 12 + i, 1) != 0;
    }
    m_instruction.dst[0].op_sel = Bits(word0, 15, 1) != 0;
    m_instruction.dst[0].omod = OutputModifier(Bits(words, 59, 2));
    m_instruction.control.raw = words;
}

void GcnDecodeContext::decodeVOP3P(u32 word0, u32 word1) {
    const u64 words = Words(word0, word1);
    m_instruction.opcode = static_cast<Opcode>(2109 + Bits(word0, 16, 7));
    // Written before the loop because get_op_sel_hi reads the control word; with the assignment
    // after it, the high selects would come from an empty one.
    m_instruction.control.raw = words;
    for (u32 i = 0; i < 3; ++i) {
        InstOperand& src = m_instruction.src[i];
        src = VectorSource(Bits(words, 32 + 9 * i, 9));
        src.neg = Bits(words, 61 + i, 1) != 0;
        // Here bits 8 to 10 negate the high half of a packed source, where plain VOP3 has abs, and
        // the half selects start at bit 11 instead of 12.
        src.neg_hi = Bits(word0, 8 + i, 1) != 0;
        src.op_sel = Bits(word0, 11 + i, 1) != 0;
        src.op_sel_hi = m_instruction.control.vop3p.get_op_sel_hi(i);
    }
    m_instruction.dst[0] = Vgpr(Bits(word0, 0, 8));
    m_instruction.dst[0].clamp = Bits(word0, 15, 1) != 0;
}

void GcnDecodeContext::decodeDS(u32 word0, u32 word1) {
    const u32 op = Bits(word0, 18, 8);
    m_instruction.opcode = static_cast<Opcode>(1618 + op);
    m_instruction.src[0] = Vgpr(Bits(word1, 0, 8));
    m_instruction.src[1] = Vgpr(Bits(word1, 8, 8));
    m_instruction.src[2] = Vgpr(Bits(word1, 16, 8));
    m_instruction.dst[0] = Vgpr(Bits(word1, 24, 8));
    m_instruction.dst_count = 1;

    // The opcode bits 18 to 25 are blanked so that they do not leak into the control word whose
    // flags are set below. The flags must follow this assignment, which overwrites the word.
    m_instruction.control.raw = Words(word0 & ~(0xFFu << 18), word1);
    InstControlDS& ds = m_instruction.control.ds;
    const Opcode opcode = m_instruction.opcode;
    const OperandType type = InstructionFormat(InstEncoding::DS, op).src_type;
    // The ST64 forms also access two addresses but set stride64 and not dual, so a search for
    // two-offset accesses has to test both flags.
    ds.dual = opcode == Opcode::DS_WRITE2_B32 || opcode == Opcode::DS_WRXCHG2_RTN_B32 ||
              opcode == Opcode::DS_READ2_B32 || opcode == Opcode::DS_WRITE2_B64 ||
              opcode == Opcode::DS_WRXCHG2_RTN_B64 || opcode == Opcode::DS_READ2_B64;
    ds.stride64 = opcode == Opcode::DS_WRITE2ST64_B32 ||
                  opcode == Opcode::DS_WRXCHG2ST64_RTN_B32 || opcode == Opcode::DS_READ2ST64_B32 ||
                  opcode == Opcode::DS_WRITE2ST64_B64 ||
                  opcode == Opcode::DS_WRXCHG2ST64_RTN_B64 || opcode == Opcode::DS_READ2ST64_B64;
    ds.sign = type == OperandType::S32;
    ds.src2 = op >= 128 && op <= 211;
    ds.byte = opcode == Opcode::DS_WRITE_B8 || opcode == Opcode::DS_READ_I8 ||
              opcode == Opcode::DS_READ_U8;
    ds.half = opcode == Opcode::DS_WRITE_B16 || opcode == Opcode::DS_READ_I16 ||
              opcode == Opcode::DS_READ_U16;
    // Byte and half accesses may still have a 32-bit type in the format table, so the wide flags
    // are skipped for them and this method sets at most one width flag.
    if (!ds.byte && !ds.half) {
        ds.b32 = type == OperandType::U32 || type == OperandType::S32;
        ds.b64 = type == OperandType::U64 || type == OperandType::S64;
    }
}

void GcnDecodeContext::decodeMUBUF(u32 word0, u32 word1) {
    const u32 op = Bits(word0, 18, 7);
    m_instruction.opcode = static_cast<Opcode>(1874 + op);
    m_instruction.src[0] = Vgpr(Bits(word1, 0, 8));
    // The data register is a source for loads and stores alike. The copy shader parser relies on
    // this: it takes the register a ring load fills from src[1] and the scalar offset from src[3].
    m_instruction.src[1] = Vgpr(Bits(word1, 8, 8));
    // The descriptor field counts groups of four SGPRs and is stored unscaled: code 3 means s12 to
    // s15.
    m_instruction.src[2] = Sgpr(Bits(word1, 16, 5));
    m_instruction.src[3] = ScalarSource(Bits(word1, 24, 8));
    m_instruction.control.raw = Words(word0, word1);
    if (const auto access = MubufAccess(op)) {
        m_instruction.control.mubuf.count = access->count;
        m_instruction.control.mubuf.size = access->size;
    }
}

void GcnDecodeContext::decodeMTBUF(u32 word0, u32 word1) {
    const u32 op = Bits(word0, 16, 3);
    m_instruction.opcode = static_cast<Opcode>(1988 + op);
    m_instruction.src[0] = Vgpr(Bits(word1, 0, 8));
    m_instruction.src[1] = Vgpr(Bits(word1, 8, 8));
    m_instruction.src[2] = Sgpr(Bits(word1, 16, 5));
    m_instruction.src[3] = ScalarSource(Bits(word1, 24, 8));
    m_instruction.control.raw = Words(word0, word1);
    // Stores repeat the order of the loads four opcodes higher, so the low two bits give the
    // component count: op 6 gives 2 + 1 = 3.
    m_instruction.control.mtbuf.count = (op & 3) + 1;
}

void GcnDecodeContext::decodeMIMG(u32 word0, u32 word1) {
    const u32 op = Bits(word0, 18, 7);
    m_instruction.opcode = static_cast<Opcode>(1996 + op);
    m_instruction.src[0] = Vgpr(Bits(word1, 0, 8));
    // Image descriptor and sampler fields both count groups of four SGPRs and are stored as
    // encoded. The data register is dst[0] even for image stores, and src[1] is not filled.
    m_instruction.src[2] = Sgpr(Bits(word1, 16, 5));
    m_instruction.src[3] = Sgpr(Bits(word1, 21, 5));
    m_instruction.dst[0] = Vgpr(Bits(word1, 8, 8));
    m_instruction.control.raw = Words(word0, word1);
    m_instruction.control.mimg.mod = MimgModifiers(op);
}

void GcnDecodeContext::decodeEXP(u32 word0, u32 word1) {
    m_instruction.opcode = Opcode::EXP;
    // All four registers are recorded whether they are exported or not. The enable bits in
    // control.exp.en say which ones count, and the copy shader parser tests them before it uses a
    // source.
    for (u32 i = 0; i < 4; ++i) {
        m_instruction.src[i] = Vgpr(Bits(word1, 8 * i, 8));
    }
    m_instruction.control.raw = Words(word0, word1);
}

// Completes the operands from the format table without disturbing what the decoder knew better: a
// type is filled in where it is still None, so the U32 of a lane read or the U64 of a mask
// survives.
void GcnDecodeContext::updateInstructionMeta(InstEncoding encoding) {
    const InstFormat format =
        InstructionFormat(encoding, mapEncodingOp(encoding, m_instruction.opcode));
    // An empty row means that the operand count and types are unknown, so the instruction is
    // refused rather than passed on half described.
    REFUSE_UNLESS(!format.IsEmpty(),
                  "Instruction format table incomplete for opcode {} ({}, encoding = 0x{:x})",
                  NameOf(m_instruction.opcode), static_cast<u32>(m_instruction.opcode),
                  static_cast<u32>(encoding));

    m_instruction.inst_class = format.inst_class;
    m_instruction.category = format.category;
    m_instruction.encoding = encoding;
    m_instruction.src_count = format.src_count;
    m_instruction.length = getEncodingLength(encoding);
    for (u32 i = 0; i < m_instruction.src_count; ++i) {
        if (m_instruction.src[i].type == OperandType::None) {
            m_instruction.src[i].type = format.src_type;
        }
    }
    if (m_instruction.dst_count == 2 && m_instruction.dst[1].type == OperandType::None) {
        m_instruction.dst[1].type = OperandType::U64;
    }
    if ((m_instruction.dst_count == 1 || m_instruction.dst_count == 2) &&
        m_instruction.dst[0].type == OperandType::None) {
        m_instruction.dst[0].type = format.dst_type;
    }
}

// Takes the literal from the next word, either for the opcodes that imply one or for the first
// source whose code asked for one. Without this read the constant would be decoded as the next
// instruction.
void GcnDecodeContext::decodeLiteralConstant(InstEncoding encoding, GcnCodeSlice& code,
                                             u32 inst_offset) {
    if (HasAdditionalLiteral(encoding, m_instruction.opcode)) {
        // The implied literal goes just behind the encoded sources: with two of them it becomes
        // src[2] and src_count rises to 3.
        const u32 index = m_instruction.src_count;
        const InstFormat format =
            InstructionFormat(encoding, mapEncodingOp(encoding, m_instruction.opcode));
        InstOperand& literal = m_instruction.src[index];
        literal.kind = OperandKind::Literal;
        literal.code = readWord(code, inst_offset);
        literal.type = format.src_type;
        m_instruction.src_count += 1;
        m_instruction.length += 4;
        return;
    }
    for (InstOperand& src : m_instruction.src) {
        if (src.kind == OperandKind::Literal) {
            // Replaces the marker code with the constant itself, so for a Literal operand the code
            // field is the value, as the copy shader parser expects for S_MOV_B32.
            src.code = readWord(code, inst_offset);
            m_instruction.length += 4;
            return;
        }
    }
}

// The first source's code merely announced the SDWA word, which holds the real register number
// together with part selects and modifiers. It is read and counted in the length before the
// encoding is checked, so decoding continues at the right word even when the word itself is
// ignored.
void GcnDecodeContext::decodeSubDwordAddressing(InstEncoding encoding, GcnCodeSlice& code,
                                                u32 inst_offset) {
    if (m_instruction.src[0].kind != OperandKind::SdwaWord) {
        return;
    }
    const u32 sdwa = readWord(code, inst_offset);
    m_instruction.length += 4;
    if (encoding != InstEncoding::VOP1 && encoding != InstEncoding::VOP2 &&
        encoding != InstEncoding::VOPC) {
        LOG_WARNING("Render.Recompiler", "illegal instruction: SDWA used outside VOP1/VOP2/VOPC");
        return;
    }

    InstOperand& src0 = m_instruction.src[0];
    // The operand is rebuilt from scratch below, which would lose the type that the format table
    // gave it.
    const OperandType src0_type = src0.type;
    src0 = Bits(sdwa, 23, 1) ? ScalarSource(Bits(sdwa, 0, 8)) : Vgpr(Bits(sdwa, 0, 8));
    src0.type = src0_type;
    src0.sdwa_sel = Bits(sdwa, 16, 3);
    src0.sext = Bits(sdwa, 19, 1) != 0;
    src0.neg = Bits(sdwa, 20, 1) != 0;
    src0.abs = Bits(sdwa, 21, 1) != 0;

    InstOperand& src1 = m_instruction.src[1];
    const OperandType src1_type = src1.type;
    // The register number was already decoded from the first word; bit 31 just says which file it
    // belongs to, so code 5 becomes s5 when it is set and v5 otherwise.
    src1 = Bits(sdwa, 31, 1) ? ScalarSource(src1.code) : Vgpr(src1.code);
    src1.type = src1_type;
    src1.sdwa_sel = Bits(sdwa, 24, 3);
    src1.sext = Bits(sdwa, 27, 1) != 0;
    src1.neg = Bits(sdwa, 28, 1) != 0;
    src1.abs = Bits(sdwa, 29, 1) != 0;

    InstOperand& dst0 = m_instruction.dst[0];
    // In a compare's SDWA word the bits from 8 to 15 describe a scalar destination, where the
    // other encodings keep the part select, unused-bits mode, clamp and output modifier. The
    // return keeps them from being read as those.
    if (encoding == InstEncoding::VOPC) {
        dst0.kind = Bits(sdwa, 15, 1) ? OperandKind::Sgpr : OperandKind::VccLo;
        dst0.code = Bits(sdwa, 8, 7);
        return;
    }
    dst0.sdwa_sel = Bits(sdwa, 8, 3);
    dst0.sdwa_unused = Bits(sdwa, 11, 2);
    dst0.clamp = Bits(sdwa, 13, 1) != 0;
    dst0.omod = OutputModifier(Bits(sdwa, 14, 2));
}

// The first source's code announced a DPP word, whose low byte is the real vector register. Kind
// and code are changed in place, so the type from the format table stays. The lane movement
// applies to src[0], while src[1] gets just its negate and abs bits from this word.
void GcnDecodeContext::decodeDataParallelPrimitive(GcnCodeSlice& code, u32 inst_offset) {
    InstOperand& src0 = m_instruction.src[0];
    if (src0.kind != OperandKind::DppWord) {
        return;
    }
    const u32 dpp = readWord(code, inst_offset);
    m_instruction.length += 4;
    src0.kind = OperandKind::Vgpr;
    src0.code = Bits(dpp, 0, 8);
    src0.neg = Bits(dpp, 20, 1) != 0;
    src0.abs = Bits(dpp, 21, 1) != 0;
    m_instruction.src[1].neg = Bits(dpp, 22, 1) != 0;
    m_instruction.src[1].abs = Bits(dpp, 23, 1) != 0;
    const DppOperation operation = Dpp::GetOperation(dpp);
    // The operation is recorded on the operand and logged, and decoding goes on; the error log
    // does not stop the compile.
    src0.dpp = operation;
    LOG_ERROR("Render.Recompiler",
              "unhandled DPP operation: {} ({:#x}), value {}, bc {}, row_mask {:#b}, bank_mask {:#b}",
              operation.ctrl == DppCtrl::DppQuadPerm ? "DppQuadPerm" : "",
              static_cast<u32>(operation.ctrl), operation.value, operation.bound_ctrl,
              operation.row_mask, operation.bank_mask);
}

// The format table has one source type for all operands of an instruction, which does not fit
// opcodes with mixed widths. The third source of V_ADDC_U32 is the carry-in lane mask, and that of
// the two wide multiply-adds is a 64-bit addend.
void GcnDecodeContext::repairOperandType() {
    switch (m_instruction.opcode) {
    case Opcode::V_ADDC_U32:
    case Opcode::V_MAD_U64_U32:
        m_instruction.src[2].type = OperandType::U64;
        break;
    case Opcode::V_MAD_I64_I32:
        m_instruction.src[2].type = OperandType::S64;
        break;
    case Opcode::IMAGE_GATHER4_C:
    case Opcode::IMAGE_GATHER4_C_O:
        m_instruction.src[0].type = OperandType::Any;
        break;
    default:
        break;
    }
}

} // namespace Shader::Gcn
