// The GCN instruction decoder: machine words to decoded instructions.
#pragma once

#include <span>

#include "common/types.h"
#include "shader_recompiler/frontend/instruction.h"

namespace Shader::Gcn {

// A cursor over a run of code words. The decoder advances it by the words it consumes and never
// reads at or past the end: an instruction that would reach past it stops the compile.
class GcnCodeSlice {
public:
    GcnCodeSlice(const u32* begin, const u32* end) : begin{begin}, cursor{begin}, end{end} {}
    explicit GcnCodeSlice(std::span<const u32> code)
        : GcnCodeSlice(code.data(), code.data() + code.size()) {}

    bool atEnd() const {
        return cursor >= end;
    }
    // Byte offset of the cursor from the start of the code.
    u32 offset() const {
        return static_cast<u32>(cursor - begin) * 4;
    }
    u32 peekU32() const {
        return *cursor;
    }
    u32 readU32() {
        return *cursor++;
    }

private:
    const u32* begin;
    const u32* cursor;
    const u32* end;
};

// The encoding of a word by its fixed bits; ILLEGAL when it has none.
InstEncoding GetInstructionEncoding(u32 word);

// SOPK S_SETREG_IMM32_B32 and VOP2 V_MADMK_F32 and V_MADAK_F32: the literal is an extra operand.
bool HasAdditionalLiteral(InstEncoding encoding, Opcode opcode);

// VOP3 forms with a scalar destination in bits 8-14.
bool IsVop3BEncoding(Opcode opcode);

// Holds only the instruction being decoded, so one context serves any number of instructions.
class GcnDecodeContext {
public:
    // Decodes the instruction at the cursor and advances the cursor past it and its extension word.
    GcnInst decodeInstruction(GcnCodeSlice& code);

    // Bytes of the encoding's own words: 4 or 8; 0 for an encoding without a layout.
    static u32 getEncodingLength(InstEncoding encoding);
    // The encoding's flat opcode base (0 for an unknown encoding).
    static u32 getOpMapOffset(InstEncoding encoding);
    // A flat opcode back to the index of the encoding's table (VOP3: the ten-bit number).
    static u32 mapEncodingOp(InstEncoding encoding, Opcode opcode);
    // The flat opcode of row `index` of an encoding's table: the VOP3 rows of compares and of
    // VOP2 and VOP1 instructions keep those instructions' numbers.
    static Opcode flatOpcode(InstEncoding encoding, u32 index);

private:
    // Reads the next word of the instruction that began at `inst_offset`.
    static u32 readWord(GcnCodeSlice& code, u32 inst_offset);

    void decodeSOP2(u32 word);
    void decodeSOPK(u32 word);
    void decodeSOP1(u32 word);
    void decodeSOPC(u32 word);
    void decodeSOPP(u32 word);
    void decodeSMRD(u32 word);
    void decodeVINTRP(u32 word);
    void decodeVOP2(u32 word);
    void decodeVOP1(u32 word);
    void decodeVOPC(u32 word);
    void decodeVOP3(u32 word0, u32 word1);
    void decodeVOP3P(u32 word0, u32 word1);
    void decodeDS(u32 word0, u32 word1);
    void decodeMUBUF(u32 word0, u32 word1);
    void decodeMTBUF(u32 word0, u32 word1);
    void decodeMIMG(u32 word0, u32 word1);
    void decodeEXP(u32 word0, u32 word1);

    void updateInstructionMeta(InstEncoding encoding);
    void decodeLiteralConstant(InstEncoding encoding, GcnCodeSlice& code, u32 inst_offset);
    void decodeSubDwordAddressing(InstEncoding encoding, GcnCodeSlice& code, u32 inst_offset);
    void decodeDataParallelPrimitive(GcnCodeSlice& code, u32 inst_offset);
    void repairOperandType();

    GcnInst m_instruction;
};

} // namespace Shader::Gcn
