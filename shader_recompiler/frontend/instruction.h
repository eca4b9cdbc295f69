// Decoded GCN instructions: the flat opcode, its encoding and metadata, the per-encoding control
// bits and up to four sources and two destinations. The decoder fills the record; everything after
// it reads only these records, never raw words.
#pragma once

#include <array>
#include <optional>

#include "common/types.h"
#include "shader_recompiler/frontend/opcodes.h"

namespace Shader::Gcn {

// An encoding is named by its fixed bit pattern: a word belongs to it when the word masked with the
// encoding's mask equals this value.
enum class InstEncoding : u32 {
    ILLEGAL = 1,
    SOP1 = 0xBE800000,
    SOPC = 0xBF000000,
    SOPP = 0xBF800000,
    VOPC = 0x7C000000,
    VOP1 = 0x7E000000,
    VINTRP = 0xC8000000,
    VOP3P = 0xCC000000,
    VOP3 = 0xD0000000,
    DS = 0xD8000000,
    MUBUF = 0xE0000000,
    MTBUF = 0xE8000000,
    MIMG = 0xF0000000,
    EXP = 0xF8000000,
    SMRD = 0xC0000000,
    SOPK = 0xB0000000,
    SOP2 = 0x80000000,
    VOP2 = 0x00000000,
};

enum class InstCategory : u32 {
    Undefined = 0,
    ScalarALU = 1,
    ScalarMemory = 2,
    VectorALU = 3,
    VectorMemory = 4,
    FlowControl = 5,
    DataShare = 6,
    VectorInterpolation = 7,
    Export = 8,
    DebugProfile = 9,
};

// Where an operand's value comes from. The values are the GCN source-operand codes; a raw code
// without a name here becomes the kind equal to the code.
// "ScalarALU", "VectorMemory", ...; "Unknown" for a value outside the enumeration.
std::string_view NameOf(InstCategory category);

enum class OperandKind : u32 {
    Sgpr = 0,
    VccLo = 106,
    VccHi = 107,
    M0 = 124,
    ExecLo = 126,
    ExecHi = 127,
    Zero = 128,
    PosInt = 129, // code keeps the raw 129..192 (1..64)
    NegInt = 193, // code keeps the raw 193..208 (-1..-16)
    FloatHalf = 240,
    FloatMinusHalf = 241,
    FloatOne = 242,
    FloatMinusOne = 243,
    FloatTwo = 244,
    FloatMinusTwo = 245,
    FloatFour = 246,
    FloatMinusFour = 247,
    InvTwoPi = 248,
    SdwaWord = 249, // replaced while decoding
    DppWord = 250,  // replaced while decoding
    VccZ = 251,
    ExecZ = 252,
    Scc = 253,
    LdsDirect = 254,
    Literal = 255, // code holds the literal value
    Vgpr = 256,
    None = 0xFFFFFFFF,
};

enum class OperandType : u32 {
    None = 0,
    Any = 1,
    U16 = 2,
    U32 = 3,
    U64 = 4,
    S16 = 5,
    S32 = 6,
    S64 = 7,
    F16 = 8,
    F32 = 9,
    F64 = 10,
};

enum class DppCtrl : u16 {
    DppQuadPerm = 0x000,
    DppRowShiftLeft = 0x101,
    DppRowShiftRight = 0x111,
    DppRowRotateRight = 0x121,
    DppRowMirror = 0x140,
    DppRowHalfMirror = 0x141,
};

// The decoded control of a DPP word.
struct DppOperation {
    DppCtrl ctrl;
    u16 value;      // the quad permutation, or the shift or rotate amount
    bool bound_ctrl;
    u8 row_mask;
    u8 bank_mask;

    bool operator==(const DppOperation&) const = default;
};

namespace Dpp {
// Classifies bits 8-16 of a DPP word; a control outside the known forms stops the compile.
DppOperation GetOperation(u32 dpp_word);
} // namespace Dpp

struct InstOperand {
    OperandKind kind = OperandKind::None;
    OperandType type = OperandType::None;
    // Input modifiers.
    bool neg = false;
    bool neg_hi = false; // negate the high half (packed math)
    bool abs = false;
    bool sext = false; // SDWA select sign-extends
    // Output modifiers, meaningful on the first destination.
    bool clamp = false;
    float omod = 0.0f; // 2.0, 4.0 or 0.5; 0.0: none
    // Take the high 16-bit half.
    bool op_sel = false;
    bool op_sel_hi = false;
    u32 sdwa_unused = 3; // 0 pad, 1 sign-extend, 2 preserve; 3: not SDWA
    u32 sdwa_sel = 7;    // 0..3 byte, 4..5 word, 6 dword; 7: not SDWA
    std::optional<DppOperation> dpp;
    u32 code = 0xFFFFFFFF; // register number, raw constant code or literal value
};

// Control records: each a 64-bit view of the instruction's words (the second word is bits 32-63),
// with the fields the decoder rewrites noted.
struct InstControlSOPK {
    u64 simm : 16;
    u64 : 48;
};

struct InstControlSOPP {
    u64 simm : 16;
    u64 : 48;
};

struct InstControlSMRD {
    u64 offset : 8;
    u64 imm : 1;
    u64 count : 5; // dwords loaded, for the load opcodes (replaces the base register bits)
    u64 : 50;
};

struct InstControlVINTRP {
    u64 : 8;
    u64 chan : 2;
    u64 attr : 6;
    u64 : 48;
};

struct InstControlVOP3 {
    u64 : 8;
    u64 abs : 3;
    u64 clamp : 1;
    u64 op_sel : 4;
    u64 : 43;
    u64 omod : 2;
    u64 neg : 3;
};

struct InstControlVOP3P {
    u64 : 8;
    u64 neg_hi : 3;
    u64 op_sel : 3;
    u64 op_sel_hi_2 : 1;
    u64 clamp : 1;
    u64 : 43;
    u64 op_sel_hi_01 : 2;
    u64 neg : 3;

    // The op_sel_hi bit of source 0, 1 or 2.
    bool get_op_sel_hi(u32 index) const;
};

struct InstControlDS {
    u64 offset0 : 8;
    u64 offset1 : 8;
    u64 : 1;
    u64 gds : 1;
    // The opcode bits are replaced by these flags.
    u64 dual : 1;     // two addresses
    u64 sign : 1;     // signed data
    u64 src2 : 1;     // a _SRC2_ form
    u64 stride64 : 1; // an ST64 form of the dual operations
    u64 byte : 1;
    u64 half : 1;
    u64 b32 : 1;
    u64 b64 : 1;
    u64 : 38;
};

struct InstControlMUBUF {
    u64 offset : 12;
    u64 offen : 1;
    u64 idxen : 1;
    u64 glc : 1;
    u64 addr64 : 1;
    u64 lds : 1;
    u64 : 37;
    u64 slc : 1;
    u64 tfe : 1;
    // Replace the SOFFSET byte for the opcodes with a known access shape.
    u64 count : 3;
    u64 size : 5; // bytes
};

struct InstControlMTBUF {
    u64 offset : 12;
    u64 offen : 1;
    u64 idxen : 1;
    u64 glc : 1;
    u64 addr64 : 1;
    u64 : 3;
    u64 dfmt : 4;
    u64 nfmt : 3;
    u64 : 28;
    u64 slc : 1;
    u64 tfe : 1;
    u64 count : 3; // replaces the low SOFFSET bits
    u64 : 5;
};

// Modifiers of the image opcodes, from their name suffixes.
enum class MimgModifier : u32 {
    Lod = 1,
    Bias = 2,
    LodClamp = 4,
    Derivative = 8,
    CoarseDerivative = 16,
    Level0 = 32,
    Pcf = 64,
    Offsets = 128,
};

struct InstControlMIMG {
    u64 : 8;
    u64 dmask : 4;
    u64 unorm : 1;
    u64 glc : 1;
    u64 da : 1;
    u64 r128 : 1;
    u64 tfe : 1;
    u64 lwe : 1;
    u64 : 7;
    u64 slc : 1;
    u64 mod : 32; // MimgModifier bits (replace the encoding and register bits)
    u64 : 6;
};

struct InstControlEXP {
    u64 en : 4;
    u64 target : 6;
    u64 compr : 1;
    u64 done : 1;
    u64 vm : 1;
    u64 : 51;
};

union InstControl {
    u64 raw;
    InstControlSOPK sopk;
    InstControlSOPP sopp;
    InstControlSMRD smrd;
    InstControlVINTRP vintrp;
    InstControlVOP3 vop3;
    InstControlVOP3P vop3p;
    InstControlDS ds;
    InstControlMUBUF mubuf;
    InstControlMTBUF mtbuf;
    InstControlMIMG mimg;
    InstControlEXP exp;
};
static_assert(sizeof(InstControl) == 8);

struct GcnInst {
    Opcode opcode{};
    InstEncoding encoding{};
    u32 inst_class = 0;
    InstCategory category = InstCategory::Undefined;
    InstControl control{};
    u32 length = 0; // bytes, extension words included
    u32 src_count = 0;
    u32 dst_count = 0;
    std::array<InstOperand, 4> src{};
    std::array<InstOperand, 2> dst{};

    // pc + 4 + 4 * the signed 16-bit immediate: relative to the end of a one-word branch.
    u32 BranchTarget(u32 pc) const;
    bool IsUnconditionalBranch() const;
    // The debug branches stop the compile: their conditions have no meaning here.
    bool IsConditionalBranch() const;
    bool IsTerminateInstruction() const;
    bool IsFork() const;
    // A compare that also writes EXEC.
    bool IsCmpx() const;
};

} // namespace Shader::Gcn
