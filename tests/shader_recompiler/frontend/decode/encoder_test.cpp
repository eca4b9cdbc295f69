// The test encoder against words an assembler produced (golden/gcn_encodings.txt): every encoding,
// literals, inline constants, modifiers, SDWA and DPP words and VOP3P.
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/gcn_encoder.h"

namespace {

using namespace orvex::test::gcn;
using Op = Shader::Gcn::Opcode;

// Checks the GCN test encoder by looking each table entry up, by its assembly text, in a map read
// from the golden file, then comparing the words its lambda emits with the stored ones. Both
// lookup tests share the table and read the file afresh, one going from table to file and the
// other from file to table, so a case and its golden line have to be added together. The stored
// cpu name decides whether whole instructions or only extension words are compared. A last test
// needs no golden line and works out the expected word by hand.
struct Golden {
    std::string cpu;
    std::vector<std::uint32_t> words;
};

// Strips spaces at both ends only; tabs and inner spacing stay, so they count when the text is
// used as a map key. A blank string must be caught before substr, because a start of npos would
// throw out_of_range.
std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(' ');
    const size_t end = text.find_last_not_of(' ');
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// Builds a map from assembly text to its cpu and words. A file that can't be opened records a
// failure but doesn't stop the test: the loop reads nothing and the callers get an empty map.
std::map<std::string, Golden> ReadGolden() {
    std::ifstream file(ORVEX_GCN_GOLDEN_PATH);
    EXPECT_TRUE(file.good()) << ORVEX_GCN_GOLDEN_PATH;
    std::map<std::string, Golden> golden;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // A line has three fields split by semicolons: cpu, assembly, words. The assembly text may
        // hold commas, brackets and colons, but a semicolon inside it would move the third field.
        const size_t first = line.find(';');
        const size_t second = line.find(';', first + 1);
        Golden entry{Trim(line.substr(0, first)), {}};
        std::istringstream words(line.substr(second + 1));
        std::string word;
        while (words >> word) {
            // Base 16 accepts the digits with or without a 0x prefix. Text that doesn't start as a
            // hex number makes stoul throw, which fails the test instead of skipping the line.
            entry.words.push_back(static_cast<std::uint32_t>(std::stoul(word, nullptr, 16)));
        }
        // emplace keeps the first entry when the same assembly appears twice, so a later
        // duplicate, even for another cpu, is ignored.
        golden.emplace(Trim(line.substr(first + 1, second - first - 1)), entry);
    }
    return golden;
}

// Pairs a golden key with the calls that should give the same words. The assembly string is never
// parsed here, so nothing but the word comparison ties it to the lambda.
struct Case {
    std::string assembly;
    std::function<void(Encoder&)> encode;
};

// Keys must match the golden text character for character. Register ranges are passed by their
// first register, so s[2:3] is S(2). Some immediates are packed by hand: hwreg(HW_REG_MODE, 0, 4)
// is register 1 with size minus one in bits 11 and up, (3 << 11) | 1; branch -2 is 0xFFFE in
// 16-bit two's complement; and waitcnt 0x70 zeroes the vmcnt and lgkmcnt fields while leaving
// expcnt at 7, its no-wait value.
const std::vector<Case> Cases{
    // SOP2
    {"s_add_u32 s1, s2, s3", [](Encoder& e) { e.Sop2(Op::S_ADD_U32, S(1), S(2), S(3)); }},
    {"s_add_u32 s4, s4, 0x12345678",
     [](Encoder& e) { e.Sop2(Op::S_ADD_U32, S(4), S(4), Lit(0x12345678)); }},
    {"s_and_b64 exec, exec, s[2:3]",
     [](Encoder& e) { e.Sop2(Op::S_AND_B64, ExecLo, ExecLo, S(2)); }},
    {"s_lshl_b32 s5, 3, 8", [](Encoder& e) { e.Sop2(Op::S_LSHL_B32, S(5), Int(3), Int(8)); }},
    // SOPK
    {"s_movk_i32 s2, 0xfff0", [](Encoder& e) { e.Sopk(Op::S_MOVK_I32, S(2), 0xFFF0); }},
    {"s_setreg_imm32_b32 hwreg(HW_REG_MODE, 0, 4), 0x1234",
     [](Encoder& e) { e.Sopk(Op::S_SETREG_IMM32_B32, S(0), (3 << 11) | 1, 0x1234); }},
    // SOP1
    {"s_mov_b32 vcc_hi, 0x1234", [](Encoder& e) { e.Sop1(Op::S_MOV_B32, VccHi, Lit(0x1234)); }},
    {"s_mov_b64 exec, s[2:3]", [](Encoder& e) { e.Sop1(Op::S_MOV_B64, ExecLo, S(2)); }},
    {"s_mov_b32 m0, -3", [](Encoder& e) { e.Sop1(Op::S_MOV_B32, M0, Int(-3)); }},
    {"s_getpc_b64 s[4:5]", [](Encoder& e) { e.Sop1(Op::S_GETPC_B64, S(4), S(0)); }},
    {"s_setpc_b64 s[4:5]", [](Encoder& e) { e.Sop1(Op::S_SETPC_B64, S(0), S(4)); }},
    {"s_swappc_b64 s[2:3], s[4:5]", [](Encoder& e) { e.Sop1(Op::S_SWAPPC_B64, S(2), S(4)); }},
    {"s_and_saveexec_b64 s[6:7], vcc",
     [](Encoder& e) { e.Sop1(Op::S_AND_SAVEEXEC_B64, S(6), VccLo); }},
    // SOPC
    {"s_cmp_eq_u32 s1, 5", [](Encoder& e) { e.Sopc(Op::S_CMP_EQ_U32, S(1), Int(5)); }},
    {"s_cmp_lg_i32 s1, 0x10000", [](Encoder& e) { e.Sopc(Op::S_CMP_LG_I32, S(1), Lit(0x10000)); }},
    // SOPP
    {"s_cbranch_scc1 3", [](Encoder& e) { e.Sopp(Op::S_CBRANCH_SCC1, 3); }},
    {"s_branch -2", [](Encoder& e) { e.Sopp(Op::S_BRANCH, 0xFFFE); }},
    {"s_endpgm", [](Encoder& e) { e.Sopp(Op::S_ENDPGM); }},
    {"s_waitcnt vmcnt(0) lgkmcnt(0)", [](Encoder& e) { e.Sopp(Op::S_WAITCNT, 0x70); }},
    // SMRD
    {"s_load_dwordx4 s[8:11], s[2:3], 0x4",
     [](Encoder& e) { e.Smrd(Op::S_LOAD_DWORDX4, 8, 2, 4); }},
    {"s_buffer_load_dword s1, s[4:7], s2",
     [](Encoder& e) { e.Smrd(Op::S_BUFFER_LOAD_DWORD, 1, 4, S(2)); }},
    {"s_buffer_load_dwordx16 s[16:31], s[4:7], 0x10",
     [](Encoder& e) { e.Smrd(Op::S_BUFFER_LOAD_DWORDX16, 16, 4, 0x10); }},
    {"s_load_dword s1, s[2:3], 0x12345",
     [](Encoder& e) { e.Smrd(Op::S_LOAD_DWORD, 1, 2, Lit(0x12345)); }},
    {"s_memtime s[2:3]", [](Encoder& e) { e.Smrd(Op::S_MEMTIME, 2, 0, S(0)); }},
    // VOP2
    {"v_add_f32 v1, v2, v3", [](Encoder& e) { e.Vop2(Op::V_ADD_F32, V(1), V(2), V(3)); }},
    {"v_add_f32 v1, s2, v3", [](Encoder& e) { e.Vop2(Op::V_ADD_F32, V(1), S(2), V(3)); }},
    {"v_add_f32 v1, 0x3fc00000, v3",
     [](Encoder& e) { e.Vop2(Op::V_ADD_F32, V(1), Lit(0x3FC00000), V(3)); }},
    {"v_madmk_f32 v1, v2, 0x40000000, v3",
     [](Encoder& e) { e.Vop2(Op::V_MADMK_F32, V(1), V(2), V(3), 0x40000000); }},
    {"v_madak_f32 v1, v2, v3, 0x40000000",
     [](Encoder& e) { e.Vop2(Op::V_MADAK_F32, V(1), V(2), V(3), 0x40000000); }},
    {"v_readlane_b32 s1, v2, s3", [](Encoder& e) { e.Vop2(Op::V_READLANE_B32, S(1), V(2), S(3)); }},
    {"v_readlane_b32 s1, v2, 7", [](Encoder& e) { e.Vop2(Op::V_READLANE_B32, S(1), V(2), Int(7)); }},
    {"v_writelane_b32 v1, s2, 5",
     [](Encoder& e) { e.Vop2(Op::V_WRITELANE_B32, V(1), S(2), Int(5)); }},
    {"v_add_i32 v1, vcc, v2, v3", [](Encoder& e) { e.Vop2(Op::V_ADD_I32, V(1), V(2), V(3)); }},
    {"v_cndmask_b32 v1, v2, v3, vcc",
     [](Encoder& e) { e.Vop2(Op::V_CNDMASK_B32, V(1), V(2), V(3)); }},
    // VOP1
    {"v_mov_b32 v1, -4.0", [](Encoder& e) { e.Vop1(Op::V_MOV_B32, V(1), Float(-4.0f)); }},
    {"v_mov_b32 v255, v0", [](Encoder& e) { e.Vop1(Op::V_MOV_B32, V(255), V(0)); }},
    {"v_readfirstlane_b32 s5, v2",
     [](Encoder& e) { e.Vop1(Op::V_READFIRSTLANE_B32, S(5), V(2)); }},
    {"v_cvt_f32_u32 v1, v2", [](Encoder& e) { e.Vop1(Op::V_CVT_F32_U32, V(1), V(2)); }},
    // VOPC
    {"v_cmp_gt_f32 vcc, v1, v2", [](Encoder& e) { e.Vopc(Op::V_CMP_GT_F32, V(1), V(2)); }},
    {"v_cmpx_gt_f32 vcc, s1, v2", [](Encoder& e) { e.Vopc(Op::V_CMPX_GT_F32, S(1), V(2)); }},
    {"v_cmp_eq_u32 vcc, 0x100, v2",
     [](Encoder& e) { e.Vopc(Op::V_CMP_EQ_U32, Lit(0x100), V(2)); }},
    // VOP3 and VOP3b
    {"v_cmp_gt_f32_e64 s[4:5], v1, v2",
     [](Encoder& e) { e.Vop3(Op::V_CMP_GT_F32, S(4), V(1), V(2)); }},
    {"v_add_f32_e64 v1, -v2, |v3| clamp mul:2",
     [](Encoder& e) {
         // abs and neg are masks with bit i for source i: neg = 1 negates v2 and abs = 2 takes the
         // absolute value of v3. The {0} fills the unused third source so that the modifiers can
         // follow it.
         e.Vop3(Op::V_ADD_F32, V(1), V(2), V(3), {0},
                {.abs = 2, .neg = 1, .clamp = true, .omod = 1});
     }},
    {"v_mad_f32 v1, -v2, v3, |v4| div:2",
     [](Encoder& e) {
         // abs = 4 is bit 2, the third source v4. The omod codes are 1 for mul:2, 2 for mul:4 and
         // 3 for div:2, so they are not the factor itself.
         e.Vop3(Op::V_MAD_F32, V(1), V(2), V(3), V(4), {.abs = 4, .neg = 1, .omod = 3});
     }},
    {"v_fma_f32 v1, v2, s3, 1.0 mul:4",
     [](Encoder& e) { e.Vop3(Op::V_FMA_F32, V(1), V(2), S(3), Float(1.0f), {.omod = 2}); }},
    {"v_add_i32_e64 v1, s[4:5], v2, v3",
     [](Encoder& e) { e.Vop3b(Op::V_ADD_I32, V(1), S(4), V(2), V(3)); }},
    {"v_div_scale_f32 v1, s[2:3], v2, v3, v4",
     [](Encoder& e) { e.Vop3b(Op::V_DIV_SCALE_F32, V(1), S(2), V(2), V(3), V(4)); }},
    {"v_cvt_f32_u32_e64 v1, v2", [](Encoder& e) { e.Vop3(Op::V_CVT_F32_U32, V(1), V(2), {0}); }},
    {"v_cndmask_b32_e64 v1, v2, v3, s[4:5]",
     [](Encoder& e) { e.Vop3(Op::V_CNDMASK_B32, V(1), V(2), V(3), S(4)); }},
    {"v_lshl_b64 v[1:2], v[3:4], 5",
     [](Encoder& e) { e.Vop3(Op::V_LSHL_B64, V(1), V(3), Int(5)); }},
    // VINTRP
    {"v_interp_p1_f32 v1, v2, attr3.y",
     [](Encoder& e) { e.Vintrp(Op::V_INTERP_P1_F32, 1, 2, 3, 1); }},
    {"v_interp_mov_f32 v1, p0, attr31.w",
     [](Encoder& e) { e.Vintrp(Op::V_INTERP_MOV_F32, 1, 2, 31, 3); }},
    // DS
    {"ds_read_b32 v1, v2 offset:16",
     [](Encoder& e) { e.Ds(Op::DS_READ_B32, {.addr = 2, .vdst = 1, .offset0 = 16}); }},
    {"ds_write2_b32 v1, v2, v3 offset0:1 offset1:2",
     [](Encoder& e) {
         // The two-address forms use offset0 and offset1 as separate offsets, one for each data
         // register.
         e.Ds(Op::DS_WRITE2_B32, {.addr = 1, .data0 = 2, .data1 = 3, .offset0 = 1, .offset1 = 2});
     }},
    {"ds_read2st64_b32 v[1:2], v3 offset1:1",
     [](Encoder& e) { e.Ds(Op::DS_READ2ST64_B32, {.addr = 3, .vdst = 1, .offset1 = 1}); }},
    {"ds_add_u32 v1, v2 offset:65535 gds",
     [](Encoder& e) {
         // A single-address form joins both bytes into one 16-bit offset, offset0 being the low
         // one: 0xFF | 0xFF << 8 = 65535.
         e.Ds(Op::DS_ADD_U32,
              {.addr = 1, .data0 = 2, .offset0 = 0xFF, .offset1 = 0xFF, .gds = true});
     }},
    // MUBUF
    {"buffer_load_format_xyzw v[4:7], v0, s[8:11], 0 idxen",
     [](Encoder& e) {
         // soffset is left out where the assembly has 0, so this case also pins the default to the
         // constant 0 and not to register s0.
         e.Mubuf(Op::BUFFER_LOAD_FORMAT_XYZW, {.vaddr = 0, .vdata = 4, .srsrc = 8, .idxen = true});
     }},
    {"buffer_load_dwordx3 v[1:3], v2, s[8:11], s4 offen offset:16 glc slc",
     [](Encoder& e) {
         // Designated initializers must follow the declaration order of the struct's fields, so
         // new modifiers can't be added in any order.
         e.Mubuf(Op::BUFFER_LOAD_DWORDX3,
                 {.vaddr = 2, .vdata = 1, .srsrc = 8, .soffset = S(4), .offset = 16,
                  .offen = true, .glc = true, .slc = true});
     }},
    {"buffer_store_dword v1, v[2:3], s[12:15], 0 addr64 offset:4095",
     [](Encoder& e) {
         // 4095 is the largest value the 12-bit offset field holds. With addr64 the address is a
         // register pair, given by its first register, v2.
         e.Mubuf(Op::BUFFER_STORE_DWORD,
                 {.vaddr = 2, .vdata = 1, .srsrc = 12, .offset = 4095, .addr64 = true});
     }},
    {"buffer_atomic_add v1, v2, s[8:11], 0 offen glc",
     [](Encoder& e) {
         // On an atomic, glc asks for the value from before the operation to be returned in vdata.
         e.Mubuf(Op::BUFFER_ATOMIC_ADD,
                 {.vaddr = 2, .vdata = 1, .srsrc = 8, .offen = true, .glc = true});
     }},
    {"buffer_load_ubyte v1, off, s[8:11], 62 tfe",
     [](Encoder& e) {
         // The "off" address means that neither idxen nor offen is set, so vaddr is left out. 62
         // lies within the inline constant range, which ends at 64, and needs no literal word.
         e.Mubuf(Op::BUFFER_LOAD_UBYTE, {.vdata = 1, .srsrc = 8, .soffset = Int(62), .tfe = true});
     }},
    // MTBUF
    {"tbuffer_load_format_xy v[4:5], v0, s[8:11], 0 "
     "format:[BUF_DATA_FORMAT_32_32,BUF_NUM_FORMAT_FLOAT] idxen",
     [](Encoder& e) {
         // dfmt 11 is the 32_32 data format and nfmt 7 the float number format. The address v0
         // comes from the default vaddr.
         e.Mtbuf(Op::TBUFFER_LOAD_FORMAT_XY,
                 {.vdata = 4, .srsrc = 8, .idxen = true, .dfmt = 11, .nfmt = 7});
     }},
    {"tbuffer_store_format_xyzw v[4:7], v0, s[8:11], s2 format:[BUF_DATA_FORMAT_8_8_8_8] offen "
     "offset:4",
     [](Encoder& e) {
         // The assembly names no number format, so nfmt stays at its default, which has to agree
         // with the one the assembler assumes.
         e.Mtbuf(Op::TBUFFER_STORE_FORMAT_XYZW,
                 {.vdata = 4, .srsrc = 8, .soffset = S(2), .offset = 4, .offen = true, .dfmt = 10});
     }},
    // MIMG
    {"image_sample v[0:3], v[4:5], s[8:15], s[16:19] dmask:0xf",
     [](Encoder& e) { e.Mimg(Op::IMAGE_SAMPLE, {.vaddr = 4, .srsrc = 8, .ssamp = 16}); }},
    {"image_gather4_c v[0:3], v[4:7], s[8:15], s[16:19] dmask:0x1",
     [](Encoder& e) {
         // For a gather, dmask picks the one channel to fetch from four texels, so 0x1 still fills
         // four registers. It must be given here because the default matches dmask:0xf, as the
         // plain sample case shows.
         e.Mimg(Op::IMAGE_GATHER4_C, {.vaddr = 4, .srsrc = 8, .ssamp = 16, .dmask = 1});
     }},
    {"image_load v[0:3], v[4:7], s[8:15] dmask:0xf unorm glc da",
     [](Encoder& e) {
         // A load takes no sampler, so ssamp is left out; dmask and vdata rely on their defaults,
         // 0xf and v0.
         e.Mimg(Op::IMAGE_LOAD,
                {.vaddr = 4, .srsrc = 8, .unorm = true, .glc = true, .da = true});
     }},
    {"image_sample_c_d_cl_o v[0:1], v[4:11], s[8:15], s[16:19] dmask:0x3 slc",
     [](Encoder& e) {
         // dmask 3 has two bits set, which is why the result is just v[0:1].
         e.Mimg(Op::IMAGE_SAMPLE_C_D_CL_O,
                {.vaddr = 4, .srsrc = 8, .ssamp = 16, .dmask = 3, .slc = true});
     }},
    {"image_store v[0:3], v[4:7], s[96:103] dmask:0xf lwe",
     [](Encoder& e) { e.Mimg(Op::IMAGE_STORE, {.vaddr = 4, .srsrc = 96, .lwe = true}); }},
    {"image_load v[0:4], v[4:7], s[96:103] dmask:0xf tfe lwe",
     [](Encoder& e) {
         // tfe adds a status register after the data: four channels from dmask 0xf plus one give
         // v[0:4]. The encoder call only names the first register, so the count shows in the
         // assembly alone.
         e.Mimg(Op::IMAGE_LOAD, {.vaddr = 4, .srsrc = 96, .tfe = true, .lwe = true});
     }},
    // EXP
    {"exp param0 v4, v5, off, off done",
     [](Encoder& e) { e.Exp({.target = 32, .en = 3, .vsrc = {4, 5, 0, 0}, .done = true}); }},
    {"exp pos0 v1, v2, v3, v4 done vm",
     [](Encoder& e) { e.Exp({.target = 12, .vsrc = {1, 2, 3, 4}, .done = true, .vm = true}); }},
    {"exp mrt0 v1, v1, v2, v2 compr",
     [](Encoder& e) { e.Exp({.target = 0, .vsrc = {1, 2, 0, 0}, .compr = true}); }},
    // SDWA (extension word)
    {"v_mov_b32_sdwa v1, v2 dst_sel:WORD_1 dst_unused:UNUSED_PRESERVE src0_sel:BYTE_2",
     [](Encoder& e) {
         // SdwaSrc stands in the first word's src0 field, and the real source moves to the
         // extension word. Selectors are 0 to 3 for BYTE_0 to BYTE_3, 4 for WORD_0 and 5 for
         // WORD_1; left out, they mean DWORD. A VOP1 has no second source, so src1_sel is cleared
         // explicitly.
         e.Vop1(Op::V_MOV_B32, V(1), SdwaSrc)
             .Sdwa({.src0 = V(2), .dst_sel = 5, .dst_unused = 2, .src0_sel = 2, .src1_sel = 0});
     }},
    {"v_add_f32_sdwa v1, -v2, |v3| dst_sel:DWORD dst_unused:UNUSED_PAD src0_sel:WORD_0 "
     "src1_sel:BYTE_1",
     [](Encoder& e) {
         // Only src0 moves to the extension word. v3 stays in the first word, while its selector
         // and abs flag sit in the extension.
         e.Vop2(Op::V_ADD_F32, V(1), SdwaSrc, V(3))
             .Sdwa({.src0 = V(2), .src0_sel = 4, .src0_neg = true, .src1_sel = 1,
                    .src1_abs = true});
     }},
    {"v_add_f32_sdwa v1, s2, v3 clamp dst_sel:DWORD dst_unused:UNUSED_SEXT src0_sel:DWORD "
     "src1_sel:DWORD",
     [](Encoder& e) {
         e.Vop2(Op::V_ADD_F32, V(1), SdwaSrc, V(3))
             .Sdwa({.src0 = S(2), .dst_unused = 1, .clamp = true});
     }},
    {"v_mul_f32_sdwa v1, v2, v3 mul:4 dst_sel:BYTE_3 dst_unused:UNUSED_PAD src0_sel:BYTE_0 "
     "src1_sel:WORD_1",
     [](Encoder& e) {
         // src0_sel = 0 has to be written out: BYTE_0 is not the default, DWORD is.
         e.Vop2(Op::V_MUL_F32, V(1), SdwaSrc, V(3))
             .Sdwa({.src0 = V(2), .dst_sel = 3, .omod = 2, .src0_sel = 0, .src1_sel = 5});
     }},
    {"v_cvt_f32_i32_sdwa v1, sext(v2) dst_sel:DWORD dst_unused:UNUSED_PAD src0_sel:WORD_1",
     [](Encoder& e) {
         e.Vop1(Op::V_CVT_F32_I32, V(1), SdwaSrc)
             .Sdwa({.src0 = V(2), .src0_sel = 5, .src0_sext = true, .src1_sel = 0});
     }},
    {"v_cmp_gt_f32_sdwa s[4:5], v1, v2 src0_sel:WORD_1 src1_sel:BYTE_0",
     [](Encoder& e) {
         // A compare has no vector destination, so with vopc set the extension word carries a
         // scalar destination instead: vopc_sdst = 4 means s[4:5].
         e.Vopc(Op::V_CMP_GT_F32, SdwaSrc, V(2))
             .Sdwa({.src0 = V(1), .src0_sel = 5, .src1_sel = 0, .vopc = true, .vopc_sdst = 4});
     }},
    {"v_cmp_gt_f32_sdwa vcc, v1, s2 src0_sel:BYTE_0 src1_sel:DWORD",
     [](Encoder& e) {
         // Without vopc_sdst the result goes to vcc. The first word's src1 field is too narrow to
         // tell s2 from v2, so src1_scalar has to say so in the extension word.
         e.Vopc(Op::V_CMP_GT_F32, SdwaSrc, S(2))
             .Sdwa({.src0 = V(1), .src0_sel = 0, .src1_scalar = true, .vopc = true});
     }},
    // DPP (extension word)
    {"v_mov_b32_dpp v1, v2 quad_perm:[1,0,3,2] row_mask:0xf bank_mask:0xf",
     [](Encoder& e) { e.Vop1(Op::V_MOV_B32, V(1), DppSrc).Dpp({.src0 = 2, .ctrl = 0xB1}); }},
    {"v_add_f32_dpp v1, -v2, |v3| row_shl:1 row_mask:0xa bank_mask:0x5 bound_ctrl:0",
     [](Encoder& e) {
         // ctrl holds the lane pattern: row_shl is 0x100 plus the shift, here 0x101, while
         // quad_perm packs two bits per lane, so [1,0,3,2] above is 1 | 0 << 2 | 3 << 4 | 2 << 6 =
         // 0xB1. The assembler's bound_ctrl:0 spelling sets the bit, hence true.
         e.Vop2(Op::V_ADD_F32, V(1), DppSrc, V(3))
             .Dpp({.src0 = 2, .ctrl = 0x101, .bound_ctrl = true, .src0_neg = true,
                   .src1_abs = true, .bank_mask = 5, .row_mask = 0xA});
     }},
    {"v_add_f32_dpp v1, |v2|, -v3 row_shr:15 row_mask:0xf bank_mask:0xf",
     [](Encoder& e) {
         // row_shr starts at 0x110, so a shift of 15 gives 0x11F. Both masks are left to their
         // default of 0xf.
         e.Vop2(Op::V_ADD_F32, V(1), DppSrc, V(3))
             .Dpp({.src0 = 2, .ctrl = 0x11F, .src0_abs = true, .src1_neg = true});
     }},
    {"v_mov_b32_dpp v1, v2 row_ror:1 row_mask:0xf bank_mask:0xf",
     [](Encoder& e) { e.Vop1(Op::V_MOV_B32, V(1), DppSrc).Dpp({.src0 = 2, .ctrl = 0x121}); }},
    {"v_mov_b32_dpp v1, v2 row_mirror row_mask:0xf bank_mask:0xf",
     [](Encoder& e) { e.Vop1(Op::V_MOV_B32, V(1), DppSrc).Dpp({.src0 = 2, .ctrl = 0x140}); }},
    {"v_mov_b32_dpp v1, v2 row_half_mirror row_mask:0x3 bank_mask:0xc",
     [](Encoder& e) {
         // 0x141 mirrors within half rows and 0x140, in the case above, across the full row. The
         // unequal masks would expose a swap of the two fields.
         e.Vop1(Op::V_MOV_B32, V(1), DppSrc)
             .Dpp({.src0 = 2, .ctrl = 0x141, .bank_mask = 0xC, .row_mask = 3});
     }},
    // VOP3P
    {"v_pk_add_f16 v1, v2, v3", [](Encoder& e) { e.Vop3p(Op::V_PK_ADD_F16, V(1), V(2), V(3)); }},
    {"v_pk_fma_f16 v1, v2, v3, v4 op_sel:[1,0,1] op_sel_hi:[0,1,0] neg_lo:[1,0,0] "
     "neg_hi:[0,1,1] clamp",
     [](Encoder& e) {
         // The assembly lists run from source 0 up, while the masks hold source 0 in bit 0: op_sel
         // [1,0,1] is 5, op_sel_hi [0,1,0] is 2 and neg_hi [0,1,1] is 6.
         e.Vop3p(Op::V_PK_FMA_F16, V(1), V(2), V(3), V(4),
                 {.neg = 1, .neg_hi = 6, .op_sel = 5, .op_sel_hi = 2, .clamp = true});
     }},
    {"v_pk_mad_u16 v1, v2, v3, v4",
     [](Encoder& e) { e.Vop3p(Op::V_PK_MAD_U16, V(1), V(2), V(3), V(4)); }},
    {"v_pk_ashrrev_i16 v1, s2, v3",
     [](Encoder& e) { e.Vop3p(Op::V_PK_ASHRREV_I16, V(1), S(2), V(3)); }},
    {"v_pk_mul_lo_u16 v255, 1, v3 op_sel_hi:[0,0]",
     [](Encoder& e) {
         // The assembly clears op_sel_hi for the two real sources only. The bit of the unused
         // third source stays set, which leaves 4 and not 0.
         e.Vop3p(Op::V_PK_MUL_LO_U16, V(255), Int(1), V(3), {0}, {.op_sel_hi = 4});
     }},
};

// The width of 10 includes the 0x prefix, so 1 prints as 0x00000001 and words line up in failure
// messages.
std::string Hex(const std::vector<std::uint32_t>& words) {
    std::string text;
    for (const std::uint32_t word : words) {
        text += fmt::format("{:#010x} ", word);
    }
    return text;
}

TEST(GcnEncoder, MatchesAssembledWords) {
    const auto golden = ReadGolden();
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.assembly);
        const auto it = golden.find(c.assembly);
        // ASSERT ends the whole test, so cases after a missing golden line don't run. It must come
        // before the iterator is dereferenced below.
        ASSERT_NE(it, golden.end()) << "no golden words: add the line and run regenerate.py";
        // A new encoder for each case keeps words of earlier cases out of the comparison.
        Encoder encoder;
        c.encode(encoder);
        std::vector<std::uint32_t> expected = it->second.words;
        std::vector<std::uint32_t> actual = encoder.Words();
        if (it->second.cpu == "gfx900") {
            // Only the extension word: the first word carries another chip's opcode numbers.
            ASSERT_EQ(actual.size(), 2u);
            // Dropping the first word from both sides keeps the lists aligned. For such an entry
            // the opcode is therefore not compared at all.
            expected.erase(expected.begin());
            actual.erase(actual.begin());
        }
        // EXPECT lets the loop go on, so one run reports all mismatching cases, each named by the
        // trace. The vectors are compared by length too, so a missing or surplus literal word also
        // fails.
        EXPECT_EQ(actual, expected) << "encoder " << Hex(actual) << "assembler " << Hex(expected);
    }
}

// Catches golden lines that no case uses, which the lookup in the other direction would pass over.
TEST(GcnEncoder, EveryGoldenLineHasAnEncoderCase) {
    std::set<std::string> covered;
    for (const Case& c : Cases) {
        covered.insert(c.assembly);
    }
    for (const auto& [assembly, entry] : ReadGolden()) {
        EXPECT_TRUE(covered.contains(assembly)) << assembly;
    }
}

// The console's VOP3 numbers from 512 on put their tenth bit in bit 16, which no assembler here
// writes; the rule is checked on its own.
TEST(GcnEncoder, Vop3NumbersAbove511UseBit16) {
    Encoder encoder;
    encoder.Vop3(Op::V_ADD3_U32, V(1), V(2), V(3), V(4));
    // 877 is 512 + 365, so the tenth bit is set and the low nine bits hold 365.
    const std::uint32_t n = 877; // V_ADD3_U32
    // 365 << 17 is 0x02DA0000; with the 0xD0000000 prefix, bit 16 and destination v1 the word is
    // 0xD2DB0001. The second word, with the sources, is not checked here.
    EXPECT_EQ(encoder.Words()[0], 0xD0000000u | (n & 0x1FF) << 17 | 1u << 16 | 1u);
    EXPECT_EQ(EncodingOpcode(Op::V_ADD3_U32, true), n);
    // VOP3 renumbers the short encodings: VOP2 opcodes start at 256, so 3 becomes 259, and VOP1
    // opcodes at 384, so 6 becomes 390. Both stay below 512 and leave bit 16 alone.
    EXPECT_EQ(EncodingOpcode(Op::V_ADD_F32, true), 259u);
    EXPECT_EQ(EncodingOpcode(Op::V_CVT_F32_U32, true), 390u);
}

} // namespace
