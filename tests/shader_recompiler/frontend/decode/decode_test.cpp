// Words to decoded fields, encoding by encoding: opcodes, operand kinds, codes and types, counts,
// lengths with literal, SDWA and DPP words, modifiers and the control records.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/decode.h"
#include "tests/support/gcn_encoder.h"

namespace {

using namespace Shader::Gcn;
using namespace orvex::test::gcn;
using Kind = OperandKind;
using Type = OperandType;

// The encoder must hold exactly one instruction together with its extra words. The checks are
// EXPECT and not ASSERT because ASSERT returns without a value and cannot be used in a function
// that returns one.
GcnInst DecodeOne(const Encoder& encoder) {
    // The slice reads the encoder's own words, so the encoder has to live until decoding is done.
    GcnCodeSlice slice(encoder.Span());
    GcnDecodeContext context;
    const GcnInst inst = context.decodeInstruction(slice);
    EXPECT_TRUE(slice.atEnd()) << "the instruction left words unread";
    // Checked apart from the cursor: the slice could stop at the right place while the instruction
    // reports a wrong length, and a caller that adds up lengths would drift.
    EXPECT_EQ(inst.length, encoder.Bytes());
    return inst;
}

// Lets a case pass a lambda, which converts to std::function and selects this overload. The local
// encoder outlives the decode it is passed to.
GcnInst DecodeOne(const std::function<void(Encoder&)>& encode) {
    Encoder encoder;
    encode(encoder);
    return DecodeOne(encoder);
}

// The three fields each table row compares. Modifiers such as neg, abs and the SDWA selectors have
// tests of their own further down.
struct Operand {
    Kind kind;
    u32 code;
    Type type;
};

void ExpectOperands(const char* what, std::span<const InstOperand> actual,
                    const std::vector<Operand>& expected) {
    // Only the listed operands are compared: an empty list checks nothing, and slots past its end
    // go unchecked. The list must not be longer than the span, because actual[i] has no bounds
    // check.
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(std::string(what) + std::to_string(i));
        EXPECT_EQ(actual[i].kind, expected[i].kind);
        EXPECT_EQ(actual[i].code, expected[i].code);
        EXPECT_EQ(actual[i].type, expected[i].type);
    }
}

struct FieldCase {
    const char* name;
    std::function<void(Encoder&)> encode;
    Opcode opcode;
    InstEncoding encoding;
    // The counts are compared exactly and are independent of how many operands a row lists.
    // v_add_i32_e64 expects src_count 3 but lists two sources, and v_cmp_gt_f32_e64 expects
    // dst_count 1 although dst[1] is filled as well.
    u32 src_count;
    u32 dst_count;
    std::vector<Operand> src;
    std::vector<Operand> dst;
};

// What an unused slot holds. Code 0 would be ambiguous, as it is also register 0, so the code has
// all bits set.
const Operand NoOperand{Kind::None, 0xFFFFFFFF, Type::None};
// The implicit mask destination of compares and carries: vcc_lo with a 64-bit type, standing for
// the whole pair. Its slot is dst[1], behind the ordinary destination.
const Operand VccMask{Kind::VccLo, 106, Type::U64};

Operand Sg(u32 n, Type type) {
    return {Kind::Sgpr, n, type};
}
// The code is the bare register number. A nine-bit source field stores v2 as 256 + 2 and an
// eight-bit one as 2, and both must come out as 2.
Operand Vg(u32 n, Type type) {
    return {Kind::Vgpr, n, type};
}

// Inline integers keep their operand code instead of their value: 0 to 64 are 128 + n, so 3 is 131
// and 64 is 192, and negatives are 192 - n, so -3 is 195. A literal has its value as code once the
// word is read. Only one literal word is read per instruction, so in the row with two of them the
// second keeps 255, the code that announces a literal. Types come from the opcode and apply to
// scalar and vector operands alike.
const std::vector<FieldCase> FieldCases{
    // Scalar ALU
    {"s_mov_b32 vcc_hi, literal",
     [](Encoder& e) { e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(0x1234)); }, Opcode::S_MOV_B32,
     InstEncoding::SOP1, 1, 1, {{Kind::Literal, 0x1234, Type::U32}},
     {{Kind::VccHi, 107, Type::U32}}},
    {"s_mov_b32 m0, -3", [](Encoder& e) { e.Sop1(Opcode::S_MOV_B32, M0, Int(-3)); },
     Opcode::S_MOV_B32, InstEncoding::SOP1, 1, 1, {{Kind::NegInt, 195, Type::U32}},
     {{Kind::M0, 124, Type::U32}}},
    {"s_add_u32 registers", [](Encoder& e) { e.Sop2(Opcode::S_ADD_U32, S(1), S(2), S(103)); },
     Opcode::S_ADD_U32, InstEncoding::SOP2, 2, 1, {Sg(2, Type::U32), Sg(103, Type::U32)},
     {Sg(1, Type::U32)}},
    {"s_lshl_b32 inline integers",
     [](Encoder& e) { e.Sop2(Opcode::S_LSHL_B32, S(5), Int(3), Int(64)); }, Opcode::S_LSHL_B32,
     InstEncoding::SOP2, 2, 1, {{Kind::PosInt, 131, Type::U32}, {Kind::PosInt, 192, Type::U32}},
     {Sg(5, Type::U32)}},
    {"s_and_b64 exec", [](Encoder& e) { e.Sop2(Opcode::S_AND_B64, ExecLo, ExecLo, VccLo); },
     Opcode::S_AND_B64, InstEncoding::SOP2, 2, 1,
     {{Kind::ExecLo, 126, Type::U64}, {Kind::VccLo, 106, Type::U64}},
     {{Kind::ExecLo, 126, Type::U64}}},
    {"two literal sources read one literal",
     [](Encoder& e) { e.Sop2(Opcode::S_ADD_U32, S(1), Lit(7), Lit(9)); }, Opcode::S_ADD_U32,
     InstEncoding::SOP2, 2, 1, {{Kind::Literal, 7, Type::U32}, {Kind::Literal, 255, Type::U32}},
     {}},
    {"scalar special codes",
     [](Encoder& e) { e.Sop2(Opcode::S_CSELECT_B32, S(0), Scc, Code(104)); },
     Opcode::S_CSELECT_B32, InstEncoding::SOP2, 2, 1,
     {{Kind::Scc, 253, Type::U32}, {static_cast<Kind>(104), 104, Type::U32}}, {}},
    {"s_movk_i32", [](Encoder& e) { e.Sopk(Opcode::S_MOVK_I32, S(2), 0xFFF0); },
     Opcode::S_MOVK_I32, InstEncoding::SOPK, 0, 1, {}, {Sg(2, Type::S32)}},
    {"s_setreg_imm32_b32 takes the literal as source 0",
     [](Encoder& e) { e.Sopk(Opcode::S_SETREG_IMM32_B32, S(0), 0x1801, 0x1234); },
     Opcode::S_SETREG_IMM32_B32, InstEncoding::SOPK, 1, 1, {{Kind::Literal, 0x1234, Type::U32}},
     {}},
    {"s_getpc_b64", [](Encoder& e) { e.Sop1(Opcode::S_GETPC_B64, S(4), S(0)); },
     Opcode::S_GETPC_B64, InstEncoding::SOP1, 0, 1, {}, {Sg(4, Type::U64)}},
    {"s_cmp_lg_i32 literal", [](Encoder& e) { e.Sopc(Opcode::S_CMP_LG_I32, S(1), Lit(0x10000)); },
     Opcode::S_CMP_LG_I32, InstEncoding::SOPC, 2, 0,
     {Sg(1, Type::S32), {Kind::Literal, 0x10000, Type::S32}}, {NoOperand}},
    {"s_endpgm", [](Encoder& e) { e.Sopp(Opcode::S_ENDPGM); }, Opcode::S_ENDPGM,
     InstEncoding::SOPP, 0, 0, {}, {NoOperand}},
    // Scalar memory
    {"s_load_dwordx4 immediate offset", [](Encoder& e) { e.Smrd(Opcode::S_LOAD_DWORDX4, 8, 2, 4); },
     Opcode::S_LOAD_DWORDX4, InstEncoding::SMRD, 1, 1, {Sg(1, Type::U32), NoOperand},
     {Sg(8, Type::U32)}},
    {"s_buffer_load_dword register offset",
     [](Encoder& e) { e.Smrd(Opcode::S_BUFFER_LOAD_DWORD, 1, 4, S(2)); },
     Opcode::S_BUFFER_LOAD_DWORD, InstEncoding::SMRD, 1, 1, {Sg(2, Type::F32), Sg(2, Type::U32)},
     {Sg(1, Type::F32)}},
    {"s_load_dword literal offset",
     [](Encoder& e) { e.Smrd(Opcode::S_LOAD_DWORD, 1, 2, Lit(0x12345)); },
     Opcode::S_LOAD_DWORD, InstEncoding::SMRD, 1, 1,
     {Sg(1, Type::U32), {Kind::Literal, 0x12345, Type::U32}}, {Sg(1, Type::U32)}},
    {"s_memtime", [](Encoder& e) { e.Smrd(Opcode::S_MEMTIME, 2, 0, S(0)); }, Opcode::S_MEMTIME,
     InstEncoding::SMRD, 0, 1, {}, {Sg(2, Type::U64)}},
    // VOP2
    {"v_add_f32", [](Encoder& e) { e.Vop2(Opcode::V_ADD_F32, V(1), V(2), V(3)); },
     Opcode::V_ADD_F32, InstEncoding::VOP2, 2, 1, {Vg(2, Type::F32), Vg(3, Type::F32)},
     {Vg(1, Type::F32)}},
    {"v_add_f32 scalar and literal",
     [](Encoder& e) { e.Vop2(Opcode::V_ADD_F32, V(255), Lit(0x3FC00000), V(255)); },
     Opcode::V_ADD_F32, InstEncoding::VOP2, 2, 1,
     {{Kind::Literal, 0x3FC00000, Type::F32}, Vg(255, Type::F32)}, {Vg(255, Type::F32)}},
    {"v_madak_f32 adds its constant as source 2",
     [](Encoder& e) { e.Vop2(Opcode::V_MADAK_F32, V(1), V(2), V(3), 0x40000000); },
     Opcode::V_MADAK_F32, InstEncoding::VOP2, 3, 1,
     {Vg(2, Type::F32), Vg(3, Type::F32), {Kind::Literal, 0x40000000, Type::F32}}, {}},
    {"v_madmk_f32 with a literal source reads one word",
     [](Encoder& e) { e.Vop2(Opcode::V_MADMK_F32, V(1), Code(255), V(3), 0x40000000); },
     Opcode::V_MADMK_F32, InstEncoding::VOP2, 3, 1,
     {{Kind::Literal, 255, Type::F32}, Vg(3, Type::F32), {Kind::Literal, 0x40000000, Type::F32}},
     {}},
    {"v_readlane_b32", [](Encoder& e) { e.Vop2(Opcode::V_READLANE_B32, S(1), V(2), Int(7)); },
     Opcode::V_READLANE_B32, InstEncoding::VOP2, 2, 1,
     {Vg(2, Type::U32), {Kind::PosInt, 135, Type::U32}}, {Sg(1, Type::U32)}},
    {"v_writelane_b32", [](Encoder& e) { e.Vop2(Opcode::V_WRITELANE_B32, V(1), S(2), M0); },
     Opcode::V_WRITELANE_B32, InstEncoding::VOP2, 2, 1,
     {Sg(2, Type::U32), {Kind::M0, 124, Type::U32}}, {Vg(1, Type::U32)}},
    {"v_add_i32 carries out to vcc", [](Encoder& e) { e.Vop2(Opcode::V_ADD_I32, V(1), V(2), V(3)); },
     Opcode::V_ADD_I32, InstEncoding::VOP2, 2, 1, {}, {Vg(1, Type::S32), VccMask}},
    // VOP1
    {"v_mov_b32 inline float", [](Encoder& e) { e.Vop1(Opcode::V_MOV_B32, V(1), Float(-4.0f)); },
     Opcode::V_MOV_B32, InstEncoding::VOP1, 1, 1, {{Kind::FloatMinusFour, 247, Type::U32}},
     {Vg(1, Type::U32)}},
    {"v_readfirstlane_b32", [](Encoder& e) { e.Vop1(Opcode::V_READFIRSTLANE_B32, S(5), V(2)); },
     Opcode::V_READFIRSTLANE_B32, InstEncoding::VOP1, 1, 1, {Vg(2, Type::U32)},
     {Sg(5, Type::U32)}},
    {"v_cvt_f32_u32", [](Encoder& e) { e.Vop1(Opcode::V_CVT_F32_U32, V(1), S(9)); },
     Opcode::V_CVT_F32_U32, InstEncoding::VOP1, 1, 1, {Sg(9, Type::U32)}, {Vg(1, Type::F32)}},
    {"v_nop", [](Encoder& e) { e.Vop1(Opcode::V_NOP, V(0), V(0)); }, Opcode::V_NOP,
     InstEncoding::VOP1, 0, 1, {}, {}},
    // VOPC
    {"v_cmp_gt_f32", [](Encoder& e) { e.Vopc(Opcode::V_CMP_GT_F32, V(1), V(2)); },
     Opcode::V_CMP_GT_F32, InstEncoding::VOPC, 2, 0, {Vg(1, Type::F32), Vg(2, Type::F32)},
     {NoOperand, VccMask}},
    {"v_cmpx_eq_u32 literal", [](Encoder& e) { e.Vopc(Opcode::V_CMPX_EQ_U32, Lit(0x100), V(2)); },
     Opcode::V_CMPX_EQ_U32, InstEncoding::VOPC, 2, 0,
     {{Kind::Literal, 0x100, Type::U32}, Vg(2, Type::U32)}, {NoOperand, VccMask}},
    // VOP3
    {"v_cmp_gt_f32_e64 writes its mask to dst1",
     [](Encoder& e) { e.Vop3(Opcode::V_CMP_GT_F32, S(4), V(1), V(2)); }, Opcode::V_CMP_GT_F32,
     InstEncoding::VOP3, 2, 1, {Vg(1, Type::F32), Vg(2, Type::F32)},
     {Vg(4, Type::F32), Sg(4, Type::U64)}},
    {"v_cmp_eq_u32_e64 into vcc", [](Encoder& e) { e.Vop3(Opcode::V_CMP_EQ_U32, VccLo, V(1), S(2)); },
     Opcode::V_CMP_EQ_U32, InstEncoding::VOP3, 2, 1, {Vg(1, Type::U32), Sg(2, Type::U32)},
     {Vg(106, Type::U32), {Kind::VccLo, 106, Type::U64}}},
    {"v_add_f32_e64 keeps the VOP2 opcode",
     [](Encoder& e) { e.Vop3(Opcode::V_ADD_F32, V(1), V(2), S(3)); }, Opcode::V_ADD_F32,
     InstEncoding::VOP3, 2, 1, {Vg(2, Type::F32), Sg(3, Type::F32)}, {Vg(1, Type::F32)}},
    {"v_mad_f32 (number 321)", [](Encoder& e) { e.Vop3(Opcode::V_MAD_F32, V(1), V(2), V(3), V(4)); },
     Opcode::V_MAD_F32, InstEncoding::VOP3, 3, 2,
     {Vg(2, Type::F32), Vg(3, Type::F32), Vg(4, Type::F32)},
     {Vg(1, Type::F32), {Kind::None, 0xFFFFFFFF, Type::U64}}},
    {"v_add_i32_e64 (VOP3b)", [](Encoder& e) { e.Vop3b(Opcode::V_ADD_I32, V(1), S(4), V(2), V(3)); },
     Opcode::V_ADD_I32, InstEncoding::VOP3, 3, 2, {Vg(2, Type::S32), Vg(3, Type::S32)},
     {Vg(1, Type::S32), Sg(4, Type::U64)}},
    {"v_div_scale_f32 into vcc",
     [](Encoder& e) { e.Vop3b(Opcode::V_DIV_SCALE_F32, V(1), VccLo, V(2), V(3), V(4)); },
     Opcode::V_DIV_SCALE_F32, InstEncoding::VOP3, 3, 2, {},
     {Vg(1, Type::F32), {Kind::VccLo, 106, Type::U64}}},
    {"v_mad_u64_u32 repairs source 2",
     [](Encoder& e) { e.Vop3b(Opcode::V_MAD_U64_U32, V(1), S(6), V(2), V(3), V(4)); },
     Opcode::V_MAD_U64_U32, InstEncoding::VOP3, 3, 1,
     {Vg(2, Type::U32), Vg(3, Type::U32), Vg(4, Type::U64)},
     {Vg(1, Type::U64), Sg(6, Type::U64)}},
    {"v_mad_i64_i32 repairs source 2",
     [](Encoder& e) { e.Vop3b(Opcode::V_MAD_I64_I32, V(1), S(6), V(2), V(3), V(4)); },
     Opcode::V_MAD_I64_I32, InstEncoding::VOP3, 3, 1,
     {Vg(2, Type::S32), Vg(3, Type::S32), Vg(4, Type::S64)}, {Vg(1, Type::S64)}},
    {"v_addc_u32_e64 repairs source 2",
     [](Encoder& e) { e.Vop3b(Opcode::V_ADDC_U32, V(1), S(6), V(2), V(3), S(8)); },
     Opcode::V_ADDC_U32, InstEncoding::VOP3, 3, 2,
     {Vg(2, Type::U32), Vg(3, Type::U32), Sg(8, Type::U64)}, {}},
    {"v_readlane_b32_e64 has a scalar destination",
     [](Encoder& e) { e.Vop3(Opcode::V_READLANE_B32, S(9), V(2), S(3)); },
     Opcode::V_READLANE_B32, InstEncoding::VOP3, 2, 1, {}, {Sg(9, Type::U32)}},
    {"v_readfirstlane_b32_e64", [](Encoder& e) { e.Vop3(Opcode::V_READFIRSTLANE_B32, VccHi, V(2), {0}); },
     Opcode::V_READFIRSTLANE_B32, InstEncoding::VOP3, 1, 1, {}, {{Kind::VccHi, 107, Type::U32}}},
    {"v_cvt_f32_u32_e64", [](Encoder& e) { e.Vop3(Opcode::V_CVT_F32_U32, V(1), V(2), {0}); },
     Opcode::V_CVT_F32_U32, InstEncoding::VOP3, 1, 1, {Vg(2, Type::U32)}, {Vg(1, Type::F32)}},
    {"v_ldexp_f16 in VOP3 form (number 315)",
     [](Encoder& e) { e.Vop3(Opcode::V_LDEXP_F16, V(1), V(2), V(3)); }, Opcode::V_LDEXP_F16,
     InstEncoding::VOP3, 2, 2, {Vg(2, Type::F16), Vg(3, Type::F16)}, {Vg(1, Type::F16)}},
    {"v_add3_u32 (number 877, bit 16)",
     [](Encoder& e) { e.Vop3(Opcode::V_ADD3_U32, V(1), V(2), Int(1), Lit(0)); },
     Opcode::V_ADD3_U32, InstEncoding::VOP3, 3, 1,
     {Vg(2, Type::U32), {Kind::PosInt, 129, Type::U32}, {Kind::Literal, 255, Type::U32}},
     {Vg(1, Type::U32)}},
    {"v_lshl_b64", [](Encoder& e) { e.Vop3(Opcode::V_LSHL_B64, V(1), V(3), Int(5)); },
     Opcode::V_LSHL_B64, InstEncoding::VOP3, 2, 2, {Vg(3, Type::U64), {Kind::PosInt, 133, Type::U64}},
     {Vg(1, Type::U64), {Kind::None, 0xFFFFFFFF, Type::U64}}},
    // VOP3P
    {"v_pk_fma_f16", [](Encoder& e) { e.Vop3p(Opcode::V_PK_FMA_F16, V(1), V(2), S(3), V(4)); },
     Opcode::V_PK_FMA_F16, InstEncoding::VOP3P, 3, 0,
     {Vg(2, Type::F16), Sg(3, Type::F16), Vg(4, Type::F16)}, {Vg(1, Type::None)}},
    {"v_pk_ashrrev_i16", [](Encoder& e) { e.Vop3p(Opcode::V_PK_ASHRREV_I16, V(1), S(2), V(3)); },
     Opcode::V_PK_ASHRREV_I16, InstEncoding::VOP3P, 2, 0, {Sg(2, Type::S16), Vg(3, Type::S16)},
     {}},
    // VINTRP
    {"v_interp_p2_f32", [](Encoder& e) { e.Vintrp(Opcode::V_INTERP_P2_F32, 1, 2, 3, 1); },
     Opcode::V_INTERP_P2_F32, InstEncoding::VINTRP, 1, 1, {Vg(2, Type::F32)}, {Vg(1, Type::F32)}},
    // DS
    {"ds_read_b32", [](Encoder& e) { e.Ds(Opcode::DS_READ_B32, {.addr = 2, .vdst = 1}); },
     Opcode::DS_READ_B32, InstEncoding::DS, 3, 1,
     {Vg(2, Type::U32), Vg(0, Type::U32), Vg(0, Type::U32)}, {Vg(1, Type::U32)}},
    {"ds_write2_b64",
     [](Encoder& e) { e.Ds(Opcode::DS_WRITE2_B64, {.addr = 1, .data0 = 2, .data1 = 4}); },
     Opcode::DS_WRITE2_B64, InstEncoding::DS, 3, 1,
     {Vg(1, Type::U64), Vg(2, Type::U64), Vg(4, Type::U64)}, {}},
    // MUBUF, MTBUF
    {"buffer_load_format_xyzw",
     [](Encoder& e) {
         // The sources are vaddr, vdata, srsrc and soffset in that order, for loads too, so the
         // loaded register is src[1] and dst stays empty. The resource field counts groups of
         // four: s8 is stored as 8 / 4 = 2.
         e.Mubuf(Opcode::BUFFER_LOAD_FORMAT_XYZW, {.vaddr = 0, .vdata = 4, .srsrc = 8, .idxen = true});
     },
     Opcode::BUFFER_LOAD_FORMAT_XYZW, InstEncoding::MUBUF, 4, 0,
     {Vg(0, Type::U32), Vg(4, Type::U32), Sg(2, Type::U32), {Kind::Zero, 128, Type::U32}},
     {NoOperand}},
    {"buffer_store_dword scalar offset",
     [](Encoder& e) {
         // s12 becomes resource code 3, while the scalar offset s4 keeps code 4. Only the resource
         // field is in units of four registers.
         e.Mubuf(Opcode::BUFFER_STORE_DWORD, {.vaddr = 7, .vdata = 1, .srsrc = 12, .soffset = S(4)});
     },
     Opcode::BUFFER_STORE_DWORD, InstEncoding::MUBUF, 4, 0,
     {Vg(7, Type::U32), Vg(1, Type::U32), Sg(3, Type::U32), Sg(4, Type::U32)}, {}},
    {"buffer_atomic_cmpswap_x2",
     [](Encoder& e) {
         // 62 is encoded as 128 + 62 = 190. The X2 opcode makes its type U64, and the address and
         // resource get that type as well, so the type does not give an operand's real width here.
         e.Mubuf(Opcode::BUFFER_ATOMIC_CMPSWAP_X2, {.vdata = 2, .srsrc = 4, .soffset = Int(62)});
     },
     Opcode::BUFFER_ATOMIC_CMPSWAP_X2, InstEncoding::MUBUF, 4, 0,
     {Vg(0, Type::U64), Vg(2, Type::U64), Sg(1, Type::U64), {Kind::PosInt, 190, Type::U64}}, {}},
    {"tbuffer_load_format_xy",
     [](Encoder& e) { e.Mtbuf(Opcode::TBUFFER_LOAD_FORMAT_XY, {.vdata = 4, .srsrc = 8}); },
     Opcode::TBUFFER_LOAD_FORMAT_XY, InstEncoding::MTBUF, 4, 0,
     {Vg(0, Type::U32), Vg(4, Type::U32), Sg(2, Type::U32)}, {}},
    // MIMG
    {"image_sample (flat 2028)",
     [](Encoder& e) { e.Mimg(Opcode::IMAGE_SAMPLE, {.vaddr = 4, .srsrc = 8, .ssamp = 16}); },
     Opcode::IMAGE_SAMPLE, InstEncoding::MIMG, 4, 0,
     {Vg(4, Type::F32), {Kind::None, 0xFFFFFFFF, Type::F32}, Sg(2, Type::F32), Sg(4, Type::F32)},
     {Vg(0, Type::None)}},
    {"image_gather4_c repairs source 0",
     [](Encoder& e) { e.Mimg(Opcode::IMAGE_GATHER4_C, {.vaddr = 4, .vdata = 9, .srsrc = 8}); },
     Opcode::IMAGE_GATHER4_C, InstEncoding::MIMG, 4, 0,
     {{Kind::Vgpr, 4, Type::Any}, {Kind::None, 0xFFFFFFFF, Type::U32}}, {Vg(9, Type::None)}},
    {"image_gather4 takes U32", [](Encoder& e) { e.Mimg(Opcode::IMAGE_GATHER4, {.vaddr = 4}); },
     Opcode::IMAGE_GATHER4, InstEncoding::MIMG, 4, 0, {Vg(4, Type::U32)}, {}},
    // EXP
    {"exp pos0",
     [](Encoder& e) { e.Exp({.target = 12, .vsrc = {1, 2, 3, 255}, .done = true}); },
     Opcode::EXP, InstEncoding::EXP, 4, 0,
     {Vg(1, Type::F32), Vg(2, Type::F32), Vg(3, Type::F32), Vg(255, Type::F32)}, {NoOperand}},
};

TEST(GcnDecode, FieldsOfEveryEncoding) {
    for (const FieldCase& c : FieldCases) {
        SCOPED_TRACE(c.name);
        // A fresh encoder and decode context for each row, so no row can depend on an earlier one.
        const GcnInst inst = DecodeOne(c.encode);
        // The number is streamed because a failing enum comparison would otherwise be hard to look
        // up in the opcode table.
        EXPECT_EQ(inst.opcode, c.opcode) << static_cast<u32>(inst.opcode);
        EXPECT_EQ(inst.encoding, c.encoding);
        EXPECT_EQ(inst.src_count, c.src_count);
        EXPECT_EQ(inst.dst_count, c.dst_count);
        ExpectOperands("src", inst.src, c.src);
        ExpectOperands("dst", inst.dst, c.dst);
    }
}

TEST(GcnDecode, EncodingsByFixedBits) {
    struct Case {
        u32 word;
        InstEncoding encoding;
        // Bytes of the bare encoding, without any literal, SDWA or DPP word. Illegal words have
        // length 0, so a caller cannot use it to step over them.
        u32 length;
    };
    // Several rows sit on both sides of a border, because short prefixes contain longer ones.
    // 0xBE7FFFFF is still SOPK and the next word, 0xBE800000, is SOP1; 0x7BFFFFFF is VOP2 and
    // 0x7C000000 is VOPC. Testing the short prefix first would swallow the narrower encodings.
    const std::vector<Case> cases{
        {0xBE800000, InstEncoding::SOP1, 4},   {0xBF000000, InstEncoding::SOPC, 4},
        {0xBF800000, InstEncoding::SOPP, 4},   {0x7C000000, InstEncoding::VOPC, 4},
        {0x7E000000, InstEncoding::VOP1, 4},   {0xC8000000, InstEncoding::VINTRP, 4},
        {0xCC000000, InstEncoding::VOP3P, 8},  {0xD0000000, InstEncoding::VOP3, 8},
        {0xD8000000, InstEncoding::DS, 8},     {0xE0000000, InstEncoding::MUBUF, 8},
        {0xE8000000, InstEncoding::MTBUF, 8},  {0xF0000000, InstEncoding::MIMG, 8},
        {0xF8000000, InstEncoding::EXP, 8},    {0xC0000000, InstEncoding::SMRD, 4},
        {0xC7FFFFFF, InstEncoding::SMRD, 4},   {0xB0000000, InstEncoding::SOPK, 4},
        {0xBE7FFFFF, InstEncoding::SOPK, 4},   {0x80000000, InstEncoding::SOP2, 4},
        {0xAFFFFFFF, InstEncoding::SOP2, 4},   {0x00000000, InstEncoding::VOP2, 4},
        {0x7BFFFFFF, InstEncoding::VOP2, 4},   {0xD4000000, InstEncoding::ILLEGAL, 0},
        {0xDC000000, InstEncoding::ILLEGAL, 0}, {0xE4000000, InstEncoding::ILLEGAL, 0},
        {0xEC000000, InstEncoding::ILLEGAL, 0}, {0xF4000000, InstEncoding::ILLEGAL, 0},
        {0xFFFFFFFF, InstEncoding::ILLEGAL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        EXPECT_EQ(GetInstructionEncoding(c.word), c.encoding);
        // Asked with the expected encoding and not the decoded one, so a wrong classification does
        // not also hide a wrong length.
        EXPECT_EQ(GcnDecodeContext::getEncodingLength(c.encoding), c.length);
    }
    // Pins the number itself, so moving the enumerator fails here.
    EXPECT_EQ(static_cast<u32>(InstEncoding::ILLEGAL), 1u);
}

TEST(GcnDecode, CategoryAndClassComeFromTheRow) {
    GcnInst inst = DecodeOne([](Encoder& e) { e.Sop1(Opcode::S_MOV_B32, S(1), S(2)); });
    // SOP1 number 3 in the flat table, where the SOP1 rows start at 67: 67 + 3 = 70.
    EXPECT_EQ(static_cast<u32>(inst.opcode), 70u);
    EXPECT_EQ(inst.category, InstCategory::ScalarALU);
    inst = DecodeOne([](Encoder& e) { e.Smrd(Opcode::S_BUFFER_LOAD_DWORDX8, 8, 4, 0); });
    EXPECT_EQ(inst.category, InstCategory::ScalarMemory);
    // Category and class are separate columns. The class is compared as a plain number, so
    // renumbering the classes shows up here.
    EXPECT_EQ(inst.inst_class, 50u);
    inst = DecodeOne([](Encoder& e) { e.Mtbuf(Opcode::TBUFFER_STORE_FORMAT_X, {}); });
    EXPECT_EQ(inst.category, InstCategory::VectorMemory);
    EXPECT_EQ(inst.inst_class, 53u);
    inst = DecodeOne([](Encoder& e) { e.Sopp(Opcode::S_SETHALT, 1); });
    EXPECT_EQ(inst.category, InstCategory::Undefined); // decodes; the translation stops
    inst = DecodeOne([](Encoder& e) { e.Vop3(Opcode::V_ADD_F32, V(1), V(2), V(3)); });
    // The VOP3 form of a VOP2 instruction decodes to the same flat opcode as the short form. Its
    // VOP3 number is 259 = 256 + 3, yet the result is the VOP2 row 416, so a translator needs one
    // case for both forms.
    EXPECT_EQ(static_cast<u32>(inst.opcode), 416u);
    inst = DecodeOne([](Encoder& e) { e.Vop3(Opcode::V_MAD_F32, V(1), V(2), V(3), V(4)); });
    // A VOP3-only instruction has its own row: number 321 lands at 559 + 321 = 880.
    EXPECT_EQ(static_cast<u32>(inst.opcode), 880u);
}

TEST(GcnDecode, Vop3Modifiers) {
    // Each mask has one bit per source: abs 4 is source 2 and neg 3 is sources 0 and 1. In op_sel
    // 0xA, bit 1 is source 1 and bit 3 is the destination.
    GcnInst inst = DecodeOne([](Encoder& e) {
        e.Vop3(Opcode::V_MAD_F32, V(1), V(2), V(3), V(4),
               {.abs = 4, .neg = 3, .op_sel = 0xA, .clamp = true, .omod = 3});
    });
    EXPECT_FALSE(inst.src[0].abs);
    EXPECT_FALSE(inst.src[1].abs);
    EXPECT_TRUE(inst.src[2].abs);
    EXPECT_TRUE(inst.src[0].neg);
    EXPECT_TRUE(inst.src[1].neg);
    EXPECT_FALSE(inst.src[2].neg);
    EXPECT_FALSE(inst.src[0].op_sel);
    EXPECT_TRUE(inst.src[1].op_sel);
    EXPECT_FALSE(inst.src[2].op_sel);
    // Bit 3 of op_sel ends up on the destination operand, not on a fourth source.
    EXPECT_TRUE(inst.dst[0].op_sel);
    EXPECT_TRUE(inst.dst[0].clamp);
    EXPECT_EQ(inst.dst[0].omod, 0.5f);

    // omod is stored as the multiplier and not as the field value. Field 0 gives 0.0f and not
    // 1.0f, so code that applies omod has to test for zero first or it would wipe out the result.
    for (const auto& [bits, multiplier] :
         std::vector<std::pair<u32, float>>{{0, 0.0f}, {1, 2.0f}, {2, 4.0f}, {3, 0.5f}}) {
        inst = DecodeOne(
            [&](Encoder& e) { e.Vop3(Opcode::V_ADD_F32, V(1), V(2), V(3), {0}, {.omod = bits}); });
        EXPECT_EQ(inst.dst[0].omod, multiplier) << bits;
    }

    // VOP3b: bits 8-14 are the scalar destination, not abs and clamp.
    inst = DecodeOne([](Encoder& e) {
        // 0x0F sets the low four bits of that range. Bits 8 to 10 would be the abs flags in the
        // other VOP3 layout, so decoding with the wrong layout would mark all three sources.
        e.Vop3b(Opcode::V_SUB_I32, V(1), S(0x0F), V(2), V(3), {0}, {.neg = 4});
    });
    EXPECT_EQ(inst.dst[1].code, 0x0Fu);
    // Walks all source slots, including those past the third, so a flag set on an unused one is
    // caught too.
    for (const InstOperand& src : inst.src) {
        EXPECT_FALSE(src.abs);
    }
    EXPECT_FALSE(inst.dst[0].clamp);
    // The neg bits lie outside the shared range and keep their meaning in VOP3b: 4 is bit 2,
    // source 2.
    EXPECT_TRUE(inst.src[2].neg);
}

TEST(GcnDecode, Vop3pModifiers) {
    const GcnInst inst = DecodeOne([](Encoder& e) {
        e.Vop3p(Opcode::V_PK_FMA_F16, V(1), V(2), V(3), V(4),
                {.neg = 1, .neg_hi = 6, .op_sel = 5, .op_sel_hi = 2, .clamp = true});
    });
    // The masks written out per source, lowest bit first: neg 1 is source 0, neg_hi 6 is sources 1
    // and 2, op_sel 5 is sources 0 and 2, and op_sel_hi 2 is source 1.
    const std::array<bool, 3> neg{true, false, false}, neg_hi{false, true, true},
        op_sel{true, false, true}, op_sel_hi{false, true, false};
    for (u32 i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(inst.src[i].neg, neg[i]);
        EXPECT_EQ(inst.src[i].neg_hi, neg_hi[i]);
        EXPECT_EQ(inst.src[i].op_sel, op_sel[i]);
        EXPECT_EQ(inst.src[i].op_sel_hi, op_sel_hi[i]);
        // The operand flag and the control record's accessor must agree, as the accessor collects
        // the value from bits that are not adjacent.
        EXPECT_EQ(inst.control.vop3p.get_op_sel_hi(i), op_sel_hi[i]);
    }
    EXPECT_TRUE(inst.dst[0].clamp);
    // Source 2's op_sel_hi is bit 14, sources 0 and 1 bits 59 and 60.
    EXPECT_EQ(inst.control.raw >> 14 & 1, 0u);
    // Bit 59 is clear for source 0 and bit 60 is set for source 1, which reads as 0b10 = 2.
    EXPECT_EQ(inst.control.raw >> 59 & 3, 2u);
}

TEST(GcnDecode, ScalarMemoryCounts) {
    // The decoder derives the count from the opcode, as the instruction word has no field for it.
    const std::vector<std::pair<Opcode, u32>> counts{
        {Opcode::S_LOAD_DWORD, 1},           {Opcode::S_LOAD_DWORDX2, 2},
        {Opcode::S_LOAD_DWORDX4, 4},         {Opcode::S_LOAD_DWORDX8, 8},
        {Opcode::S_LOAD_DWORDX16, 16},       {Opcode::S_BUFFER_LOAD_DWORD, 1},
        {Opcode::S_BUFFER_LOAD_DWORDX2, 2},  {Opcode::S_BUFFER_LOAD_DWORDX4, 4},
        {Opcode::S_BUFFER_LOAD_DWORDX8, 8},  {Opcode::S_BUFFER_LOAD_DWORDX16, 16},
    };
    for (const auto& [opcode, count] : counts) {
        SCOPED_TRACE(NameOf(opcode));
        // Base pair 31 (s[62:63]) has every base bit set: the count must replace them.
        const GcnInst inst = DecodeOne([&](Encoder& e) { e.Smrd(opcode, 8, 62, 0x7F); });
        // The count shares bits with the base register field. Merely adding it with OR would leave
        // the ones of pair 31 in place, and a count of 1 would read as 31.
        EXPECT_EQ(inst.control.smrd.count, count);
        EXPECT_EQ(inst.control.smrd.offset, 0x7Fu);
        EXPECT_EQ(inst.control.smrd.imm, 1u);
        // The operand still names pair 31 (62 / 2), so writing the count must not change the base
        // that the operand reports.
        EXPECT_EQ(inst.src[0].code, 31u);
    }
    // Other opcodes keep the word's bits there.
    const GcnInst memtime = DecodeOne([](Encoder& e) { e.Smrd(Opcode::S_MEMTIME, 2, 62, S(0)); });
    // S_MEMTIME loads no counted dwords, so nothing is written over the field. A reader must check
    // the opcode before it trusts count.
    EXPECT_EQ(memtime.control.raw >> 9 & 0x1F, 31u);
    EXPECT_EQ(memtime.control.smrd.imm, 0u);
}

TEST(GcnDecode, BufferCountsAndSizes) {
    struct Case {
        Opcode opcode;
        // Number of components or dwords moved, and below it the size in bytes. Sub-dword accesses
        // have count 1 with size 1 or 2, so size cannot be computed as count * 4.
        u32 count;
        u32 size;
    };
    // Format loads and stores are given 4 bytes per component, so XYZ is 3 and 12. This is the
    // size in registers; the instruction does not say how large the element is in memory. The
    // 64-bit atomics count as two dwords.
    const std::vector<Case> cases{
        {Opcode::BUFFER_LOAD_FORMAT_X, 1, 4},     {Opcode::BUFFER_LOAD_FORMAT_XYZW, 4, 16},
        {Opcode::BUFFER_STORE_FORMAT_X, 1, 4},    {Opcode::BUFFER_STORE_FORMAT_XYZ, 3, 12},
        {Opcode::BUFFER_LOAD_UBYTE, 1, 1},        {Opcode::BUFFER_LOAD_SBYTE, 1, 1},
        {Opcode::BUFFER_LOAD_USHORT, 1, 2},       {Opcode::BUFFER_LOAD_SSHORT, 1, 2},
        {Opcode::BUFFER_LOAD_DWORD, 1, 4},        {Opcode::BUFFER_LOAD_DWORDX2, 2, 8},
        {Opcode::BUFFER_LOAD_DWORDX4, 4, 16},     {Opcode::BUFFER_LOAD_DWORDX3, 3, 12},
        {Opcode::BUFFER_STORE_BYTE, 1, 1},        {Opcode::BUFFER_STORE_SHORT, 1, 2},
        {Opcode::BUFFER_STORE_DWORD, 1, 4},       {Opcode::BUFFER_STORE_DWORDX2, 2, 8},
        {Opcode::BUFFER_STORE_DWORDX3, 3, 12},    {Opcode::BUFFER_ATOMIC_SUB, 1, 4},
        {Opcode::BUFFER_ATOMIC_SWAP, 1, 4},       {Opcode::BUFFER_ATOMIC_FMAX, 1, 4},
        {Opcode::BUFFER_ATOMIC_SWAP_X2, 2, 8},    {Opcode::BUFFER_ATOMIC_FMAX_X2, 2, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(NameOf(c.opcode));
        const GcnInst inst = DecodeOne([&](Encoder& e) {
            // The neighbouring fields are filled with distinctive values, so a count or size
            // written over a field that is still needed would show up in the checks below.
            e.Mubuf(c.opcode, {.vaddr = 1, .vdata = 2, .srsrc = 124, .soffset = S(0x55),
                               .offset = 0xABC, .offen = true, .glc = true, .slc = true});
        });
        EXPECT_EQ(inst.control.mubuf.count, c.count);
        EXPECT_EQ(inst.control.mubuf.size, c.size);
        EXPECT_EQ(inst.control.mubuf.offset, 0xABCu);
        EXPECT_EQ(inst.control.mubuf.offen, 1u);
        // idxen is the one flag left clear, which catches a mix-up with its neighbour offen.
        EXPECT_EQ(inst.control.mubuf.idxen, 0u);
        EXPECT_EQ(inst.control.mubuf.glc, 1u);
        EXPECT_EQ(inst.control.mubuf.slc, 1u);
        EXPECT_EQ(inst.src[2].code, 31u); // s[124:127], unscaled
        // The operand keeps the full scalar offset even though the control record reuses bits of
        // that byte for derived values.
        EXPECT_EQ(inst.src[3].code, 0x55u);
    }
    const GcnInst mtbuf = DecodeOne([](Encoder& e) {
        e.Mtbuf(Opcode::TBUFFER_STORE_FORMAT_XYZW, {.soffset = S(0x55), .dfmt = 14, .nfmt = 7});
    });
    EXPECT_EQ(mtbuf.control.mtbuf.count, 4u);
    EXPECT_EQ(mtbuf.control.mtbuf.dfmt, 14u);
    EXPECT_EQ(mtbuf.control.mtbuf.nfmt, 7u);
    // 0x55 is 0b01010101. Shifted right by 3 it leaves 0b01010 = 10, which must survive, while the
    // low three bits (5) make room for the count of 4. The register number therefore has to be
    // taken from src[3] and not from the control record.
    EXPECT_EQ(mtbuf.control.raw >> 59, 0x55u >> 3); // the SOFFSET byte's high bits stay
}

TEST(GcnDecode, DataShareFlags) {
    struct Case {
        Opcode opcode;
        // Derived from the opcode, not read from the word. dual and stride64 exclude each other in
        // these rows, so code that handles both two-address forms has to test both flags.
        bool dual, sign, src2, stride64, byte, half, b32, b64;
    };
    // The flags follow fixed opcode sets and not the mnemonic: DS_MIN_I64 has no sign,
    // DS_MAX_SRC2_F64 has no b64, and DS_CMPST_F32 has no flag at all. Code that needs a width for
    // those must take it from the opcode.
    const std::vector<Case> cases{
        {Opcode::DS_READ_B32, false, false, false, false, false, false, true, false},
        {Opcode::DS_READ2_B32, true, false, false, false, false, false, true, false},
        {Opcode::DS_READ2ST64_B32, false, false, false, true, false, false, true, false},
        {Opcode::DS_WRITE2_B64, true, false, false, false, false, false, false, true},
        {Opcode::DS_WRXCHG2ST64_RTN_B64, false, false, false, true, false, false, false, true},
        {Opcode::DS_WRXCHG2_RTN_B32, true, false, false, false, false, false, true, false},
        {Opcode::DS_MIN_I32, false, true, false, false, false, false, true, false},
        {Opcode::DS_MIN_I64, false, false, false, false, false, false, false, true},
        {Opcode::DS_READ_I8, false, true, false, false, true, false, false, false},
        {Opcode::DS_READ_U8, false, false, false, false, true, false, false, false},
        {Opcode::DS_WRITE_B16, false, false, false, false, false, true, false, false},
        {Opcode::DS_READ_I16, false, true, false, false, false, true, false, false},
        {Opcode::DS_ADD_SRC2_U32, false, false, true, false, false, false, true, false},
        {Opcode::DS_MAX_SRC2_F64, false, false, true, false, false, false, false, false},
        {Opcode::DS_CMPST_F32, false, false, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(NameOf(c.opcode));
        const GcnInst inst = DecodeOne([&](Encoder& e) {
            e.Ds(c.opcode, {.addr = 1, .data0 = 2, .data1 = 3, .vdst = 4, .offset0 = 0x12,
                            .offset1 = 0x34, .gds = true});
        });
        const InstControlDS& ds = inst.control.ds;
        // The one-bit fields are converted so that both sides of the comparison are bool.
        EXPECT_EQ(bool(ds.dual), c.dual);
        EXPECT_EQ(bool(ds.sign), c.sign);
        EXPECT_EQ(bool(ds.src2), c.src2);
        EXPECT_EQ(bool(ds.stride64), c.stride64);
        EXPECT_EQ(bool(ds.byte), c.byte);
        EXPECT_EQ(bool(ds.half), c.half);
        EXPECT_EQ(bool(ds.b32), c.b32);
        EXPECT_EQ(bool(ds.b64), c.b64);
        EXPECT_EQ(ds.offset0, 0x12u);
        EXPECT_EQ(ds.offset1, 0x34u);
        EXPECT_EQ(ds.gds, 1u);
        // The second word packs addr, data0, data1 and vdst from the low byte up: 1, 2, 3, 4. It
        // must come through unchanged, so the derived flags may only take bits of the first word.
        EXPECT_EQ(inst.control.raw >> 32, 0x04030201u);
    }
}

TEST(GcnDecode, ImageModifiersAndFields) {
    struct Case {
        Opcode opcode;
        u32 modifiers;
    };
    using M = MimgModifier;
    // Folds the enumerators into the mask form in which the control record stores them. An empty
    // list gives 0.
    const auto bits = [](std::initializer_list<M> list) {
        u32 value = 0;
        for (const M m : list) {
            value |= static_cast<u32>(m);
        }
        return value;
    };
    // The suffixes add up one by one: C is Pcf, D is Derivative, CL is LodClamp and O is Offsets,
    // so C_D_CL_O has four bits set. L and LZ are different modifiers, Lod and Level0.
    // IMAGE_GET_LOD and IMAGE_LOAD_MIP have none despite their names.
    const std::vector<Case> cases{
        {Opcode::IMAGE_SAMPLE, 0},
        {Opcode::IMAGE_SAMPLE_CL, bits({M::LodClamp})},
        {Opcode::IMAGE_SAMPLE_L, bits({M::Lod})},
        {Opcode::IMAGE_SAMPLE_B_CL, bits({M::Bias, M::LodClamp})},
        {Opcode::IMAGE_SAMPLE_LZ_O, bits({M::Level0, M::Offsets})},
        {Opcode::IMAGE_SAMPLE_C_D_CL_O, bits({M::Pcf, M::Derivative, M::LodClamp, M::Offsets})},
        {Opcode::IMAGE_SAMPLE_CD, bits({M::CoarseDerivative})},
        {Opcode::IMAGE_GATHER4, 0},
        {Opcode::IMAGE_GATHER4_C_B_CL_O, bits({M::Pcf, M::Bias, M::LodClamp, M::Offsets})},
        {Opcode::IMAGE_GATHER4_LZ, bits({M::Level0})},
        {Opcode::IMAGE_GET_LOD, 0},
        {Opcode::IMAGE_LOAD_MIP, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(NameOf(c.opcode));
        const GcnInst inst = DecodeOne([&](Encoder& e) {
            // The address and data registers are all ones, so leftover bits of the word would show
            // up in the modifier mask.
            e.Mimg(c.opcode, {.vaddr = 0xFF, .vdata = 0xFF, .srsrc = 124, .ssamp = 124,
                              .dmask = 0xA, .unorm = true, .r128 = true, .slc = true});
        });
        EXPECT_EQ(inst.control.mimg.mod, c.modifiers);
        EXPECT_EQ(inst.control.mimg.dmask, 0xAu);
        EXPECT_EQ(inst.control.mimg.unorm, 1u);
        EXPECT_EQ(inst.control.mimg.r128, 1u);
        EXPECT_EQ(inst.control.mimg.slc, 1u);
        // The sampler field counts groups of four registers like the resource does: 124 / 4 = 31,
        // the largest value its five bits can hold.
        EXPECT_EQ(inst.src[3].code, 31u);
    }
}

TEST(GcnDecode, InterpolationAndExportControls) {
    const GcnInst interp =
        DecodeOne([](Encoder& e) { e.Vintrp(Opcode::V_INTERP_MOV_F32, 1, 2, 31, 3); });
    // Attribute and channel are tested at 31 and 3, where a field read one bit too narrow would
    // lose its top bit.
    EXPECT_EQ(interp.control.vintrp.attr, 31u);
    EXPECT_EQ(interp.control.vintrp.chan, 3u);
    const GcnInst exp = DecodeOne([](Encoder& e) {
        e.Exp({.target = 33, .en = 0x5, .vsrc = {1, 2, 3, 4}, .compr = true, .done = true, .vm = true});
    });
    // Target 33 needs all six bits of its field; with five it would read as 1.
    EXPECT_EQ(exp.control.exp.target, 33u);
    EXPECT_EQ(exp.control.exp.en, 5u);
    EXPECT_EQ(exp.control.exp.compr, 1u);
    EXPECT_EQ(exp.control.exp.done, 1u);
    EXPECT_EQ(exp.control.exp.vm, 1u);
    const GcnInst sopk = DecodeOne([](Encoder& e) { e.Sopk(Opcode::S_MOVK_I32, S(2), 0xFFF0); });
    EXPECT_EQ(sopk.control.sopk.simm, 0xFFF0u);
    // raw equals the immediate alone, so the opcode and destination bits have been cleared from
    // the record. The immediate stays unsigned here: 0xFFF0 means -16 only after the user
    // sign-extends it.
    EXPECT_EQ(sopk.control.raw, 0xFFF0u);
    const GcnInst sopp = DecodeOne([](Encoder& e) { e.Sopp(Opcode::S_BRANCH, 0xFFFE); });
    // Branches work the same way. The offset 0xFFFE, which is -2 as a signed number, is not
    // extended by the decoder.
    EXPECT_EQ(sopp.control.raw, 0xFFFEu);
}

TEST(GcnDecode, SubDwordAddressing) {
    // VOP1: the register comes from the SDWA word; 8 bytes.
    GcnInst inst = DecodeOne([](Encoder& e) {
        // The source field holds only the marker for an SDWA word, so v2 can come from nowhere but
        // the second word.
        e.Vop1(Opcode::V_MOV_B32, V(1), SdwaSrc)
            .Sdwa({.src0 = V(2), .dst_sel = 5, .dst_unused = 2, .clamp = true, .omod = 1,
                   .src0_sel = 2, .src0_sext = true});
    });
    EXPECT_EQ(inst.length, 8u);
    ExpectOperands("src", inst.src, {Vg(2, Type::U32)});
    EXPECT_EQ(inst.src[0].sdwa_sel, 2u);
    EXPECT_TRUE(inst.src[0].sext);
    // Destination selectors are stored on dst[0] and source selectors on their own operand, all as
    // raw field values.
    EXPECT_EQ(inst.dst[0].sdwa_sel, 5u);
    EXPECT_EQ(inst.dst[0].sdwa_unused, 2u);
    EXPECT_TRUE(inst.dst[0].clamp);
    // Converted to a multiplier just as in VOP3: field 1 is 2.0.
    EXPECT_EQ(inst.dst[0].omod, 2.0f);

    // VOP2: a scalar src0, a scalar src1 and the input modifiers.
    inst = DecodeOne([](Encoder& e) {
        // The src1 field of VOP2 holds only a vector register number. src1_scalar changes what the
        // 7 means, so it must decode as s7 and not v7.
        e.Vop2(Opcode::V_ADD_F32, V(1), SdwaSrc, S(7))
            .Sdwa({.src0 = S(2), .src0_neg = true, .src0_abs = true, .src1_sel = 4,
                   .src1_sext = true, .src1_neg = true, .src1_abs = true, .src1_scalar = true});
    });
    ExpectOperands("src", inst.src, {Sg(2, Type::F32), Sg(7, Type::F32)});
    EXPECT_TRUE(inst.src[0].neg);
    EXPECT_TRUE(inst.src[0].abs);
    // No selector was given for source 0, and 6 selects the whole dword. Code 0 would be the
    // lowest byte, so a missing selector must not turn into 0.
    EXPECT_EQ(inst.src[0].sdwa_sel, 6u);
    EXPECT_EQ(inst.src[1].sdwa_sel, 4u);
    EXPECT_TRUE(inst.src[1].sext && inst.src[1].neg && inst.src[1].abs);
    EXPECT_EQ(inst.dst[0].sdwa_sel, 6u);

    // VOPC: the result into scalar registers, or VCC.
    inst = DecodeOne([](Encoder& e) {
        // A compare has no vector destination, so its SDWA word uses the destination bits for a
        // scalar register. The vopc flag makes the encoder write that layout.
        e.Vopc(Opcode::V_CMP_GT_F32, SdwaSrc, V(2)).Sdwa({.src0 = V(1), .vopc = true, .vopc_sdst = 4});
    });
    // The chosen register goes to dst[0], while dst[1] still holds the implicit VCC mask. Unlike
    // in the VOP3 form, the place to look for the result is dst[0].
    ExpectOperands("dst", inst.dst, {{Kind::Sgpr, 4, Type::None}, VccMask});
    ExpectOperands("src", inst.src, {Vg(1, Type::F32), Vg(2, Type::F32)});
    inst = DecodeOne([](Encoder& e) {
        e.Vopc(Opcode::V_CMP_GT_F32, SdwaSrc, V(2)).Sdwa({.src0 = V(1), .vopc = true});
    });
    // Without an explicit register dst[0] is VCC by its kind, but its code is 0 and not 106. Code
    // that reads this operand has to go by the kind.
    ExpectOperands("dst", inst.dst, {{Kind::VccLo, 0, Type::None}});

    // Outside VOP1, VOP2 and VOPC the word is consumed and the source stays an SDWA marker.
    inst = DecodeOne([](Encoder& e) { e.Sop2(Opcode::S_ADD_U32, S(1), SdwaSrc, S(3)).Word(0); });
    EXPECT_EQ(inst.length, 8u);
    EXPECT_EQ(inst.src[0].kind, Kind::SdwaWord);
}

TEST(GcnDecode, DataParallelPrimitives) {
    GcnInst inst = DecodeOne([](Encoder& e) {
        // Source 0 is only the marker for a DPP word, which supplies the real register v9. The
        // modifiers of both sources are in that word too.
        e.Vop2(Opcode::V_ADD_F32, V(1), DppSrc, V(3))
            .Dpp({.src0 = 9, .ctrl = 0x101, .bound_ctrl = true, .src0_neg = true, .src1_abs = true,
                  .bank_mask = 5, .row_mask = 0xA});
    });
    EXPECT_EQ(inst.length, 8u);
    ExpectOperands("src", inst.src, {Vg(9, Type::F32), Vg(3, Type::F32)});
    EXPECT_TRUE(inst.src[0].neg);
    EXPECT_FALSE(inst.src[0].abs);
    EXPECT_FALSE(inst.src[1].neg);
    EXPECT_TRUE(inst.src[1].abs);
    // ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(inst.src[0].dpp.has_value());
    // The row mask comes before the bank mask in DppOperation, the opposite of the order the
    // encoder was given. Swapped, 0xA and 5 would still compile.
    EXPECT_EQ(*inst.src[0].dpp, (DppOperation{DppCtrl::DppRowShiftLeft, 1, true, 0xA, 5}));
    // The operation applies to source 0 alone, even though source 1 takes modifiers from the same
    // word.
    EXPECT_FALSE(inst.src[1].dpp.has_value());

    struct Case {
        u32 control;
        DppCtrl ctrl;
        u16 value;
    };
    // Controls up to 0xFF are a quad permutation with the whole byte as value. The shifts and
    // rotations keep only the low four bits, so 0x10F is a shift by 15. The mirrors have no
    // amount, and 0x141 gives 0 and not 1.
    const std::vector<Case> cases{
        {0x000, DppCtrl::DppQuadPerm, 0x00},       {0x0E4, DppCtrl::DppQuadPerm, 0xE4},
        {0x0FF, DppCtrl::DppQuadPerm, 0xFF},       {0x101, DppCtrl::DppRowShiftLeft, 1},
        {0x10F, DppCtrl::DppRowShiftLeft, 15},     {0x111, DppCtrl::DppRowShiftRight, 1},
        {0x11F, DppCtrl::DppRowShiftRight, 15},    {0x121, DppCtrl::DppRowRotateRight, 1},
        {0x12F, DppCtrl::DppRowRotateRight, 15},   {0x140, DppCtrl::DppRowMirror, 0},
        {0x141, DppCtrl::DppRowHalfMirror, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        // Builds the DPP word by hand: the control starts at bit 8, and the top byte 0x3C holds
        // row mask 3 above bank mask 0xC. The bound control bit stays clear.
        const DppOperation op = Dpp::GetOperation(c.control << 8 | 0x3C000000);
        EXPECT_EQ(op.ctrl, c.ctrl);
        EXPECT_EQ(op.value, c.value);
        EXPECT_EQ(op.row_mask, 3u);
        EXPECT_EQ(op.bank_mask, 0xCu);
        EXPECT_FALSE(op.bound_ctrl);
    }
}

TEST(GcnDecode, ConsecutiveInstructionsAdvanceTheCursor) {
    Encoder encoder;
    // Mixes the ways an instruction gets its length: a literal, a two-word encoding, an SDWA word
    // and a plain single word.
    encoder.Sop1(Opcode::S_MOV_B32, S(1), Lit(5))
        .Vop3(Opcode::V_MAD_F32, V(1), V(2), V(3), V(4))
        .Vop1(Opcode::V_MOV_B32, V(1), SdwaSrc)
        .Sdwa({.src0 = V(2)})
        .Sopp(Opcode::S_ENDPGM);
    GcnCodeSlice slice(encoder.Span());
    GcnDecodeContext context;
    std::vector<std::pair<Opcode, u32>> decoded;
    std::vector<u32> offsets;
    while (!slice.atEnd()) {
        // Taken before decoding, since decodeInstruction moves the cursor.
        offsets.push_back(slice.offset());
        const GcnInst inst = context.decodeInstruction(slice);
        decoded.emplace_back(inst.opcode, inst.length);
    }
    const std::vector<std::pair<Opcode, u32>> expected{{Opcode::S_MOV_B32, 8},
                                                       {Opcode::V_MAD_F32, 8},
                                                       {Opcode::V_MOV_B32, 8},
                                                       {Opcode::S_ENDPGM, 4}};
    // Four entries, not five: the SDWA word belongs to the move before it. Were it left behind, it
    // would be decoded as an instruction of its own and everything after it would shift.
    EXPECT_EQ(decoded, expected);
    EXPECT_EQ(offsets, (std::vector<u32>{0, 8, 16, 24}));
}

TEST(GcnDecode, MapsFlatOpcodesBackToTableIndices) {
    struct Case {
        InstEncoding encoding;
        Opcode opcode;
        u32 index;
    };
    // VOP3 numbers come in blocks: compares keep their VOPC number, VOP2 instructions add 256 (3
    // becomes 259), VOP1 instructions add 384 (6 becomes 390), and the rest have numbers of their
    // own, such as 321. The flat opcode alone therefore cannot give the index; the encoding has to
    // be passed too. ILLEGAL has table offset 0, so 880 comes back unchanged.
    const std::vector<Case> cases{
        {InstEncoding::SOP1, Opcode::S_MOV_B32, 3},
        {InstEncoding::VOP3, Opcode::V_CMP_GT_F32, 4},
        {InstEncoding::VOP3, Opcode::V_ADD_F32, 259},
        {InstEncoding::VOP3, Opcode::V_LDEXP_F16, 315},
        {InstEncoding::VOP3, Opcode::V_CVT_F32_U32, 390},
        {InstEncoding::VOP3, Opcode::V_SQRT_F16, 469},
        {InstEncoding::VOP3, Opcode::V_MAD_F32, 321},
        {InstEncoding::VOP3, Opcode::V_OR3_B32, 882},
        {InstEncoding::VOP3P, Opcode::V_MAD_MIXHI_F16, 34},
        {InstEncoding::EXP, Opcode::EXP, 0},
        {InstEncoding::ILLEGAL, Opcode::V_MAD_F32, 880},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(NameOf(c.opcode));
        EXPECT_EQ(GcnDecodeContext::mapEncodingOp(c.encoding, c.opcode), c.index);
    }
    // Start of the MIMG rows. IMAGE_SAMPLE is number 32 there, which gives its flat opcode 1996 +
    // 32 = 2028.
    EXPECT_EQ(GcnDecodeContext::getOpMapOffset(InstEncoding::MIMG), 1996u);
    EXPECT_EQ(GcnDecodeContext::getOpMapOffset(InstEncoding::ILLEGAL), 0u);
}

TEST(GcnDecode, AdditionalLiteralsAndVop3bOpcodes) {
    EXPECT_TRUE(HasAdditionalLiteral(InstEncoding::SOPK, Opcode::S_SETREG_IMM32_B32));
    EXPECT_TRUE(HasAdditionalLiteral(InstEncoding::VOP2, Opcode::V_MADMK_F32));
    EXPECT_TRUE(HasAdditionalLiteral(InstEncoding::VOP2, Opcode::V_MADAK_F32));
    // The encoding counts and not only the opcode: the same V_MADAK_F32 under VOP3 brings no extra
    // word. Answering true would consume the next instruction as a constant.
    EXPECT_FALSE(HasAdditionalLiteral(InstEncoding::VOP3, Opcode::V_MADAK_F32));
    EXPECT_FALSE(HasAdditionalLiteral(InstEncoding::SOPK, Opcode::S_SETREG_B32));
    // These instructions write a second, scalar result such as a carry or a scale flag, and so
    // need the VOP3 layout with a scalar destination field.
    for (const Opcode op : {Opcode::V_ADD_I32, Opcode::V_SUB_I32, Opcode::V_SUBREV_I32,
                            Opcode::V_ADDC_U32, Opcode::V_SUBB_U32, Opcode::V_SUBBREV_U32,
                            Opcode::V_DIV_SCALE_F32, Opcode::V_DIV_SCALE_F64,
                            Opcode::V_MAD_U64_U32, Opcode::V_MAD_I64_I32}) {
        EXPECT_TRUE(IsVop3BEncoding(op)) << NameOf(op);
    }
    EXPECT_FALSE(IsVop3BEncoding(Opcode::V_ADD_F32));
    // V_DIV_FMAS_F32 reads VCC but writes no scalar result, so it keeps the ordinary layout with
    // abs bits, unlike its partner V_DIV_SCALE_F32.
    EXPECT_FALSE(IsVop3BEncoding(Opcode::V_DIV_FMAS_F32));
}

} // namespace
