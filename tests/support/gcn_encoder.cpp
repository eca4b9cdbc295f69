/*
 * Packs instruction fields into 32-bit words and appends them to the encoder's one word list, in
 * call order. Each instruction method turns the flat opcode into its encoding's own number, shifts
 * the fields into place over a fixed prefix and hands the result to Emit, which also adds a
 * trailing literal for the one-word forms. Numeric fields are cut to their width without an error,
 * but the opcode number is not masked, so an opcode has to be passed to the method of its own
 * encoding.
 */
#include "tests/support/gcn_encoder.h"

#include <array>
#include <stdexcept>
#include <string>

namespace orvex::test::gcn {

namespace {

// Both ends are inclusive. A flat number maps to vop3_base plus its distance from first, so 415 in
// the range from 413 becomes 256 + 2 = 258.
struct FlatRange {
    std::uint32_t first;
    std::uint32_t last;
    std::uint32_t vop3_base; // the range's first ten-bit VOP3 number
};

// Encoding bases of the flat numbering, lowest first.
constexpr std::array<std::uint32_t, 17> Bases{0,    45,   67,   121,  138,  165,  413,  473, 559,
                                              1583, 1586, 1618, 1874, 1988, 1996, 2108, 2109};

// VOPC, VOP2 and VOP1 instructions keep their flat numbers in VOP3 form.
constexpr std::array<FlatRange, 4> Vop3Ranges{{
    {165, 412, 0},
    {413, 472, 256},
    {473, 558, 384},
    {559, 1582, 0},
}};

// Keeps the low bits only. V(5) has code 261: nine bits keep 261, while eight bits give 5, as
// fields that can hold only a vector register expect.
std::uint32_t Field(const Operand& operand, std::uint32_t bits) {
    return operand.code & ((1u << bits) - 1);
}

} // namespace

Operand S(std::uint32_t n) {
    return {n};
}

Operand V(std::uint32_t n) {
    // In nine-bit source fields, codes from 256 up name vector registers; lower ones are scalar
    // registers and constants.
    return {256 + n};
}

Operand Lit(std::uint32_t value) {
    // Code 255 announces the literal, and Emit writes the value after the instruction word.
    return {255, value};
}

// Zero to 64 map to codes 128 to 192, and -1 to -16 to codes 193 to 208, so Int(-16) is 192 + 16.
// Other values throw; they need Lit.
Operand Int(std::int32_t value) {
    if (value >= 0 && value <= 64) {
        return {128 + static_cast<std::uint32_t>(value)};
    }
    if (value >= -16 && value < 0) {
        return {192 + static_cast<std::uint32_t>(-value)};
    }
    throw std::invalid_argument("no inline integer " + std::to_string(value));
}

Operand Float(float value) {
    // The position in this table is the code's offset from 240, so the order matters: 2.0 at index
    // 4 gives 244. The match is exact, and 0.0 is not in the table; Int(0) has the same bits.
    constexpr std::array<float, 8> Constants{0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -2.0f, 4.0f, -4.0f};
    for (std::uint32_t i = 0; i < Constants.size(); ++i) {
        if (Constants[i] == value) {
            return {240 + i};
        }
    }
    throw std::invalid_argument("no inline float " + std::to_string(value));
}

Operand Code(std::uint32_t raw) {
    return {raw};
}

std::uint32_t EncodingOpcode(Opcode op, bool vop3) {
    const auto flat = static_cast<std::uint32_t>(op);
    if (vop3) {
        for (const FlatRange& range : Vop3Ranges) {
            if (flat >= range.first && flat <= range.last) {
                return range.vop3_base + (flat - range.first);
            }
        }
        // Reached by flat numbers outside 165 to 1582, such as those of the scalar encodings.
        throw std::invalid_argument("opcode " + std::to_string(flat) + " has no VOP3 form");
    }
    std::uint32_t base = 0;
    // The last base not above the number wins, which relies on the ascending order: 1590 passes
    // 1586 but not 1618, so the result is 4.
    for (const std::uint32_t b : Bases) {
        if (flat >= b) {
            base = b;
        }
    }
    return flat - base;
}

Encoder& Encoder::Emit(std::uint32_t word, std::initializer_list<Operand> sources) {
    words.push_back(word);
    for (const Operand& source : sources) {
        // Only the first literal found is written, so two sources with different literals would
        // both read that one.
        if (source.literal) {
            words.push_back(*source.literal);
            break; // one literal per instruction
        }
    }
    return *this;
}

// For the two-word forms. No operands are passed in, so a literal's value is not written.
Encoder& Encoder::Emit(std::uint32_t word0, std::uint32_t word1) {
    words.push_back(word0);
    words.push_back(word1);
    return *this;
}

Encoder& Encoder::Sop2(Opcode op, Operand sdst, Operand src0, Operand src1) {
    return Emit(0x80000000u | EncodingOpcode(op) << 23 | Field(sdst, 7) << 16 |
                    Field(src1, 8) << 8 | Field(src0, 8),
                {src0, src1});
}

Encoder& Encoder::Sopk(Opcode op, Operand sdst, std::uint32_t simm16,
                       std::optional<std::uint32_t> imm32) {
    // The optional constant travels as an operand with an unused code, so Emit appends it when
    // present and nothing otherwise.
    return Emit(0xB0000000u | EncodingOpcode(op) << 23 | Field(sdst, 7) << 16 | (simm16 & 0xFFFF),
                {Operand{0, imm32}});
}

Encoder& Encoder::Sop1(Opcode op, Operand sdst, Operand src0) {
    return Emit(0xBE800000u | Field(sdst, 7) << 16 | EncodingOpcode(op) << 8 | Field(src0, 8),
                {src0});
}

Encoder& Encoder::Sopc(Opcode op, Operand src0, Operand src1) {
    return Emit(0xBF000000u | EncodingOpcode(op) << 16 | Field(src1, 8) << 8 | Field(src0, 8),
                {src0, src1});
}

Encoder& Encoder::Sopp(Opcode op, std::uint32_t simm16) {
    return Emit(0xBF800000u | EncodingOpcode(op) << 16 | (simm16 & 0xFFFF), {});
}

Encoder& Encoder::Smrd(Opcode op, std::uint32_t sdst, std::uint32_t sbase, std::uint32_t offset) {
    // The base field counts register pairs, so sbase 8 is stored as 4 and an odd number loses its
    // low bit. Bit 8 marks the offset as an immediate.
    return Emit(0xC0000000u | EncodingOpcode(op) << 22 | (sdst & 0x7F) << 15 |
                    ((sbase >> 1) & 0x3F) << 9 | 1u << 8 | (offset & 0xFF),
                {});
}

Encoder& Encoder::Smrd(Opcode op, std::uint32_t sdst, std::uint32_t sbase, Operand soffset) {
    // Bit 8 stays clear here, so the low eight bits are read as an operand code, and 255 brings a
    // literal word along.
    return Emit(0xC0000000u | EncodingOpcode(op) << 22 | (sdst & 0x7F) << 15 |
                    ((sbase >> 1) & 0x3F) << 9 | Field(soffset, 8),
                {soffset});
}

Encoder& Encoder::Vop2(Opcode op, Operand vdst, Operand src0, Operand vsrc1,
                       std::optional<std::uint32_t> k) {
    // src0 is listed before k, so a literal in src0 would take the single literal slot and k would
    // be dropped.
    return Emit(EncodingOpcode(op) << 25 | Field(vdst, 8) << 17 | Field(vsrc1, 8) << 9 |
                    Field(src0, 9),
                {src0, Operand{0, k}});
}

Encoder& Encoder::Vop1(Opcode op, Operand vdst, Operand src0) {
    return Emit(0x7E000000u | Field(vdst, 8) << 17 | EncodingOpcode(op) << 9 | Field(src0, 9),
                {src0});
}

Encoder& Encoder::Vopc(Opcode op, Operand src0, Operand vsrc1) {
    return Emit(0x7C000000u | EncodingOpcode(op) << 17 | Field(vsrc1, 8) << 9 | Field(src0, 9),
                {src0});
}

namespace {

// Word 0 of VOP3 with the ten-bit number: bits 17-25 and bit 16 as the tenth bit.
std::uint32_t Vop3Word0(Opcode op) {
    const std::uint32_t n = EncodingOpcode(op, true);
    // Number 600 splits into 600 & 0x1FF = 88 for bits 17-25 and 600 >> 9 = 1 for bit 16.
    return 0xD0000000u | (n & 0x1FF) << 17 | (n >> 9) << 16;
}

std::uint32_t Vop3Word1(const Operand& src0, const Operand& src1, const Operand& src2,
                        const Vop3Mods& mods) {
    return (mods.neg & 7) << 29 | (mods.omod & 3) << 27 | Field(src2, 9) << 18 |
           Field(src1, 9) << 9 | Field(src0, 9);
}

} // namespace

Encoder& Encoder::Vop3(Opcode op, Operand dst, Operand src0, Operand src1, Operand src2,
                       const Vop3Mods& mods) {
    return Emit(Vop3Word0(op) | (mods.op_sel & 0xF) << 12 | std::uint32_t{mods.clamp} << 11 |
                    (mods.abs & 7) << 8 | Field(dst, 8),
                Vop3Word1(src0, src1, src2, mods));
}

Encoder& Encoder::Vop3b(Opcode op, Operand vdst, Operand sdst, Operand src0, Operand src1,
                        Operand src2, const Vop3Mods& mods) {
    // The scalar destination takes bits 8-14, where Vop3 puts abs, clamp and most of op_sel. Of
    // the modifiers, only neg and omod are used, through Vop3Word1.
    return Emit(Vop3Word0(op) | Field(sdst, 7) << 8 | Field(vdst, 8),
                Vop3Word1(src0, src1, src2, mods));
}

Encoder& Encoder::Vop3p(Opcode op, Operand vdst, Operand src0, Operand src1, Operand src2,
                        const Vop3pMods& mods) {
    // op_sel_hi is split over both words: source 2's bit goes to bit 14 here, those of sources 0
    // and 1 to bits 27-28 of word 1.
    const std::uint32_t word0 = 0xCC000000u | EncodingOpcode(op) << 16 |
                                std::uint32_t{mods.clamp} << 15 | ((mods.op_sel_hi >> 2) & 1) << 14 |
                                (mods.op_sel & 7) << 11 | (mods.neg_hi & 7) << 8 | Field(vdst, 8);
    const std::uint32_t word1 = (mods.neg & 7) << 29 | (mods.op_sel_hi & 3) << 27 |
                                Field(src2, 9) << 18 | Field(src1, 9) << 9 | Field(src0, 9);
    return Emit(word0, word1);
}

Encoder& Encoder::Vintrp(Opcode op, std::uint32_t vdst, std::uint32_t vsrc, std::uint32_t attr,
                         std::uint32_t chan) {
    return Emit(0xC8000000u | (vdst & 0xFF) << 18 | EncodingOpcode(op) << 16 | (attr & 0x3F) << 10 |
                    (chan & 3) << 8 | (vsrc & 0xFF),
                {});
}

Encoder& Encoder::Ds(Opcode op, const DsFields& f) {
    // The offset bytes are adjacent, so a single 16-bit offset 0x1234 is passed as offset0 0x34
    // and offset1 0x12.
    return Emit(0xD8000000u | EncodingOpcode(op) << 18 | std::uint32_t{f.gds} << 17 |
                    (f.offset1 & 0xFF) << 8 | (f.offset0 & 0xFF),
                (f.vdst & 0xFF) << 24 | (f.data1 & 0xFF) << 16 | (f.data0 & 0xFF) << 8 |
                    (f.addr & 0xFF));
}

namespace {

std::uint32_t BufferWord1(const BufferFields& f) {
    // The descriptor field counts groups of four scalar registers: srsrc 8 is stored as 2, and a
    // number that is not a multiple of four is rounded down.
    return Field(f.soffset, 8) << 24 | std::uint32_t{f.tfe} << 23 | std::uint32_t{f.slc} << 22 |
           ((f.srsrc >> 2) & 0x1F) << 16 | (f.vdata & 0xFF) << 8 | (f.vaddr & 0xFF);
}

std::uint32_t BufferAddressBits(const BufferFields& f) {
    // Fills bits 0-15, which both buffer forms lay out alike; the callers add what lies above.
    return std::uint32_t{f.addr64} << 15 | std::uint32_t{f.glc} << 14 |
           std::uint32_t{f.idxen} << 13 | std::uint32_t{f.offen} << 12 | (f.offset & 0xFFF);
}

} // namespace

Encoder& Encoder::Mubuf(Opcode op, const BufferFields& f) {
    return Emit(0xE0000000u | EncodingOpcode(op) << 18 | std::uint32_t{f.lds} << 16 |
                    BufferAddressBits(f),
                BufferWord1(f));
}

Encoder& Encoder::Mtbuf(Opcode op, const BufferFields& f) {
    // The opcode starts at bit 16, where Mubuf has lds, so that flag is not read here.
    return Emit(0xE8000000u | (f.nfmt & 7) << 23 | (f.dfmt & 0xF) << 19 | EncodingOpcode(op) << 16 |
                    BufferAddressBits(f),
                BufferWord1(f));
}

Encoder& Encoder::Mimg(Opcode op, const ImageFields& f) {
    // Both descriptor numbers in word 1 are stored in groups of four registers, so ssamp 12
    // becomes 3.
    return Emit(0xF0000000u | std::uint32_t{f.slc} << 25 | EncodingOpcode(op) << 18 |
                    std::uint32_t{f.lwe} << 17 | std::uint32_t{f.tfe} << 16 |
                    std::uint32_t{f.r128} << 15 | std::uint32_t{f.da} << 14 |
                    std::uint32_t{f.glc} << 13 | std::uint32_t{f.unorm} << 12 |
                    (f.dmask & 0xF) << 8,
                ((f.ssamp >> 2) & 0x1F) << 21 | ((f.srsrc >> 2) & 0x1F) << 16 |
                    (f.vdata & 0xFF) << 8 | (f.vaddr & 0xFF));
}

Encoder& Encoder::Exp(const ExportFields& f) {
    return Emit(0xF8000000u | std::uint32_t{f.vm} << 12 | std::uint32_t{f.done} << 11 |
                    std::uint32_t{f.compr} << 10 | (f.target & 0x3F) << 4 | (f.en & 0xF),
                (f.vsrc[3] & 0xFF) << 24 | (f.vsrc[2] & 0xFF) << 16 | (f.vsrc[1] & 0xFF) << 8 |
                    (f.vsrc[0] & 0xFF));
}

Encoder& Encoder::Sdwa(const SdwaFields& f) {
    // Only eight bits of the code are stored, so S(5) and V(5) look the same there; bit 23 tells
    // them apart.
    const bool src0_scalar = f.src0.code < 256;
    std::uint32_t word = Field(f.src0, 8) | (f.src0_sel & 7) << 16 |
                         std::uint32_t{f.src0_sext} << 19 | std::uint32_t{f.src0_neg} << 20 |
                         std::uint32_t{f.src0_abs} << 21 | std::uint32_t{src0_scalar} << 23 |
                         (f.src1_sel & 7) << 24 | std::uint32_t{f.src1_sext} << 27 |
                         std::uint32_t{f.src1_neg} << 28 | std::uint32_t{f.src1_abs} << 29 |
                         std::uint32_t{f.src1_scalar} << 31;
    // Compares use bits 8-15 for a scalar destination instead of the result modifiers. Bit 15 says
    // that one is given; left clear, the result goes to VCC.
    if (f.vopc) {
        if (f.vopc_sdst) {
            word |= (*f.vopc_sdst & 0x7F) << 8 | 1u << 15;
        }
    } else {
        word |= (f.dst_sel & 7) << 8 | (f.dst_unused & 3) << 11 | std::uint32_t{f.clamp} << 13 |
                (f.omod & 3) << 14;
    }
    return Word(word);
}

Encoder& Encoder::Dpp(const DppFields& f) {
    // With the default fields this gives 0xFF00E400: both masks full, ctrl 0xE4 from bit 8, and
    // register 0.
    return Word((f.src0 & 0xFF) | (f.ctrl & 0x1FF) << 8 | std::uint32_t{f.bound_ctrl} << 19 |
                std::uint32_t{f.src0_neg} << 20 | std::uint32_t{f.src0_abs} << 21 |
                std::uint32_t{f.src1_neg} << 22 | std::uint32_t{f.src1_abs} << 23 |
                (f.bank_mask & 0xF) << 24 | (f.row_mask & 0xF) << 28);
}

Encoder& Encoder::Word(std::uint32_t word) {
    words.push_back(word);
    return *this;
}

std::string WordBytes(std::span<const std::uint32_t> words) {
    std::string bytes;
    bytes.reserve(words.size() * 4);
    for (const std::uint32_t word : words) {
        for (int i = 0; i < 4; ++i) {
            // Shifting makes the byte order independent of the host: 0xBF810000 becomes 00 00 81
            // BF.
            bytes.push_back(static_cast<char>(word >> (8 * i)));
        }
    }
    return bytes;
}

} // namespace orvex::test::gcn
