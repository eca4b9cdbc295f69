// Builds GCN machine words for tests, one call per instruction in the console's encodings: scalar,
// vector (VOP3 with its ten-bit numbers, VOP3P), interpolation, memory and export forms, with
// literal constants and SDWA and DPP words. Opcodes are the decoder's flat numbers; the encoder
// turns them back into each encoding's own numbers. The words are checked against an assembler's
// output in the front-end tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shader_recompiler/frontend/opcodes.h"

namespace orvex::test::gcn {

using Shader::Gcn::Opcode;

// A source or destination operand: its code in the instruction's field (nine-bit codes: vector
// registers from 256), plus the literal that follows the instruction when the code is 255.
struct Operand {
    std::uint32_t code = 0;
    std::optional<std::uint32_t> literal;
};

Operand S(std::uint32_t n);    // scalar register n
Operand V(std::uint32_t n);    // vector register n
Operand Lit(std::uint32_t value);
Operand Int(std::int32_t value); // inline integer -16..64
Operand Float(float value);      // inline 0.5, 1.0, 2.0, 4.0 and their negatives
Operand Code(std::uint32_t raw); // any raw field code

inline const Operand VccLo{106};
inline const Operand VccHi{107};
inline const Operand M0{124};
inline const Operand ExecLo{126};
inline const Operand ExecHi{127};
inline const Operand InvTwoPi{248};
inline const Operand SdwaSrc{249}; // src0 of a VOP1, VOP2 or VOPC followed by Sdwa()
inline const Operand DppSrc{250};  // src0 of a VOP1 or VOP2 followed by Dpp()
inline const Operand VccZ{251};
inline const Operand ExecZ{252};
inline const Operand Scc{253};

// Modifier bits of VOP3, bit i for source i.
struct Vop3Mods {
    std::uint32_t abs = 0;
    std::uint32_t neg = 0;
    std::uint32_t op_sel = 0; // bits 0-2 sources, bit 3 the destination
    bool clamp = false;
    std::uint32_t omod = 0; // 1: *2, 2: *4, 3: /2
};

struct Vop3pMods {
    std::uint32_t neg = 0;
    std::uint32_t neg_hi = 0;
    std::uint32_t op_sel = 0;
    std::uint32_t op_sel_hi = 7; // the assembler's default: every source's high half
    bool clamp = false;
};

struct SdwaFields {
    Operand src0;           // a scalar source sets the S0 bit
    std::uint32_t dst_sel = 6;
    std::uint32_t dst_unused = 0;
    bool clamp = false;
    std::uint32_t omod = 0;
    std::uint32_t src0_sel = 6;
    bool src0_sext = false, src0_neg = false, src0_abs = false;
    std::uint32_t src1_sel = 6;
    bool src1_sext = false, src1_neg = false, src1_abs = false;
    bool src1_scalar = false; // S1: the instruction's VSRC1 field names a scalar source
    // VOPC: the result goes to VCC, or to the scalar registers from vopc_sdst; no dst_sel,
    // dst_unused, clamp or omod.
    bool vopc = false;
    std::optional<std::uint32_t> vopc_sdst;
};

struct DppFields {
    std::uint32_t src0 = 0; // vector register
    std::uint32_t ctrl = 0xE4;
    bool bound_ctrl = false;
    bool src0_neg = false, src0_abs = false, src1_neg = false, src1_abs = false;
    std::uint32_t bank_mask = 0xF;
    std::uint32_t row_mask = 0xF;
};

struct DsFields {
    std::uint32_t addr = 0, data0 = 0, data1 = 0, vdst = 0;
    std::uint32_t offset0 = 0, offset1 = 0;
    bool gds = false;
};

struct BufferFields {
    std::uint32_t vaddr = 0, vdata = 0;
    std::uint32_t srsrc = 0; // first of the four scalar registers
    Operand soffset{128};
    std::uint32_t offset = 0;
    bool offen = false, idxen = false, glc = false, addr64 = false, lds = false;
    bool slc = false, tfe = false;
    std::uint32_t dfmt = 0, nfmt = 0; // MTBUF only
};

struct ImageFields {
    std::uint32_t vaddr = 0, vdata = 0;
    std::uint32_t srsrc = 0; // first of the eight (or four) scalar registers
    std::uint32_t ssamp = 0; // first of the four scalar registers
    std::uint32_t dmask = 0xF;
    bool unorm = false, glc = false, da = false, r128 = false, tfe = false, lwe = false,
         slc = false;
};

struct ExportFields {
    std::uint32_t target = 0;
    std::uint32_t en = 0xF;
    std::uint32_t vsrc[4] = {0, 0, 0, 0};
    bool compr = false, done = false, vm = false;
};

class Encoder {
public:
    Encoder& Sop2(Opcode op, Operand sdst, Operand src0, Operand src1);
    Encoder& Sopk(Opcode op, Operand sdst, std::uint32_t simm16,
                  std::optional<std::uint32_t> imm32 = std::nullopt);
    Encoder& Sop1(Opcode op, Operand sdst, Operand src0);
    Encoder& Sopc(Opcode op, Operand src0, Operand src1);
    Encoder& Sopp(Opcode op, std::uint32_t simm16 = 0);
    // Immediate dword offset.
    Encoder& Smrd(Opcode op, std::uint32_t sdst, std::uint32_t sbase, std::uint32_t offset);
    // Register (or literal) offset.
    Encoder& Smrd(Opcode op, std::uint32_t sdst, std::uint32_t sbase, Operand soffset);
    // V_MADMK_F32 and V_MADAK_F32 take their constant as `k`.
    Encoder& Vop2(Opcode op, Operand vdst, Operand src0, Operand vsrc1,
                  std::optional<std::uint32_t> k = std::nullopt);
    Encoder& Vop1(Opcode op, Operand vdst, Operand src0);
    Encoder& Vopc(Opcode op, Operand src0, Operand vsrc1);
    // VOP3a; for compares and lane reads `dst` is the scalar destination.
    Encoder& Vop3(Opcode op, Operand dst, Operand src0, Operand src1, Operand src2 = {0},
                  const Vop3Mods& mods = {});
    // VOP3b: a vector and a scalar destination.
    Encoder& Vop3b(Opcode op, Operand vdst, Operand sdst, Operand src0, Operand src1,
                   Operand src2 = {0}, const Vop3Mods& mods = {});
    Encoder& Vop3p(Opcode op, Operand vdst, Operand src0, Operand src1, Operand src2 = {0},
                   const Vop3pMods& mods = {});
    Encoder& Vintrp(Opcode op, std::uint32_t vdst, std::uint32_t vsrc, std::uint32_t attr,
                    std::uint32_t chan);
    Encoder& Ds(Opcode op, const DsFields& fields);
    Encoder& Mubuf(Opcode op, const BufferFields& fields);
    Encoder& Mtbuf(Opcode op, const BufferFields& fields);
    Encoder& Mimg(Opcode op, const ImageFields& fields);
    Encoder& Exp(const ExportFields& fields);
    // Extension words, after a VOP1, VOP2 or VOPC whose src0 is SdwaSrc or DppSrc.
    Encoder& Sdwa(const SdwaFields& fields);
    Encoder& Dpp(const DppFields& fields);
    // Any raw word.
    Encoder& Word(std::uint32_t word);

    const std::vector<std::uint32_t>& Words() const {
        return words;
    }
    std::span<const std::uint32_t> Span() const {
        return words;
    }
    std::uint32_t Bytes() const {
        return static_cast<std::uint32_t>(words.size() * 4);
    }

private:
    Encoder& Emit(std::uint32_t word, std::initializer_list<Operand> sources);
    Encoder& Emit(std::uint32_t word0, std::uint32_t word1);

    std::vector<std::uint32_t> words;
};

// The opcode number within its encoding: the ten-bit VOP3 number for VOPC, VOP2 and VOP1
// instructions and VOP3-only ones alike when `vop3` is set.
std::uint32_t EncodingOpcode(Opcode op, bool vop3 = false);

// The words as the console stores them, little-endian: the contents of a word file.
std::string WordBytes(std::span<const std::uint32_t> words);

} // namespace orvex::test::gcn
