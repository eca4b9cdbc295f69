// Every way decoding refuses the code, each in a child process: the reason the refusal gives, and
// the one internal check that stops with exit code 23. Code that ends early sits right before an
// inaccessible page, so a read past its end would end the child with a signal instead.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/decode.h"
#include "tests/support/gcn_encoder.h"
#include "tests/support/gpu_stop.h"
#include "tests/support/refusal.h"

namespace {

using namespace Shader::Gcn;
using namespace orvex::test::gcn;
using orvex::test::DescribeChild;
using orvex::test::GpuStopReason;
using orvex::test::RunForked;

// The words at the very end of a readable page; the next page has no access.
std::span<const u32> BeforeGuardPage(const std::vector<u32>& words) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Two adjacent pages, so that the second can be closed off. Nothing unmaps them, which keeps
    // the returned span valid until the process ends.
    auto* base = static_cast<u8*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // The order matters: mprotect may only touch the second page once mmap is known to have
    // succeeded.
    if (base == MAP_FAILED || mprotect(base + page, page, PROT_NONE) != 0) {
        // A failed setup ends the process by a signal, so it cannot pass for a refusal.
        std::abort();
    }
    auto* end = reinterpret_cast<u32*>(base + page);
    // The words must fit in one page, or begin would fall before the mapping. With no words, begin
    // equals end, and reading even one word hits the closed page.
    u32* begin = end - words.size();
    std::copy(words.begin(), words.end(), begin);
    return {begin, words.size()};
}

void DecodeAll(const std::vector<u32>& words) {
    GcnCodeSlice slice(BeforeGuardPage(words));
    GcnDecodeContext context;
    // Ends only because each decode moves the slice forward. A refusal leaves the loop early, so
    // words after the refused instruction are not looked at.
    while (!slice.atEnd()) {
        context.decodeInstruction(slice);
    }
}

std::vector<u32> Words(const std::function<void(Encoder&)>& encode) {
    Encoder encoder;
    encode(encoder);
    return encoder.Words();
}

// The decoder appends the name, the flat opcode number and the encoding bits. This string has to
// be defined above Refusals, whose initializer already concatenates it.
const std::string Incomplete = "Instruction format table incomplete for opcode ";

std::function<void()> Decoding(const std::function<void(Encoder&)>& encode) {
    // Encoding happens now and only the finished words are captured, so the closure does not
    // depend on the encode reference. Decoding waits until the case runs.
    return [words = Words(encode)] { DecodeAll(words); };
}

// Each case is a name, an action and the reason expected from it. For VOP3 number 1000 the word is
// split: 1000 & 0x1FF = 488 goes into bits 17 to 25 and the remaining 512 is bit 16. The flat
// number is then 559 + 1000 = 1559, which has no name, hence the blank before the bracket.
const std::vector<orvex::test::RefusalCase> Refusals{
    {"illegal first word", [] { DecodeAll({0xD4000000}); },
     "illegal encoding: 0xd4000000 at byte offset 0x0"},
    {"illegal word after others",
     Decoding([](Encoder& e) { e.Sopp(Opcode::S_NOP).Word(0xFC00BEEF); }),
     "illegal encoding: 0xfc00beef at byte offset 0x4"},
    {"DS_NOP", Decoding([](Encoder& e) { e.Ds(Opcode::DS_NOP, {}); }),
     Incomplete + "DS_NOP (1638, encoding = 0xd8000000)"},
    {"S_SETKILL", Decoding([](Encoder& e) { e.Sopp(Opcode::S_SETKILL, 1); }),
     Incomplete + "S_SETKILL (149, encoding = 0xbf800000)"},
    {"DS_GWS_INIT", Decoding([](Encoder& e) { e.Ds(Opcode::DS_GWS_INIT, {}); }),
     Incomplete + "DS_GWS_INIT (1643, encoding = 0xd8000000)"},
    {"V_LDEXP_F16 as VOP2 lies past the table",
     Decoding([](Encoder& e) { e.Vop2(Opcode::V_LDEXP_F16, V(1), V(2), V(3)); }),
     Incomplete + "V_LDEXP_F16 (472, encoding = 0x0)"},
    {"V_CLREXCP in VOP3 form",
     Decoding([](Encoder& e) { e.Vop3(Opcode::V_CLREXCP, V(0), V(0), V(0)); }),
     Incomplete + "V_CLREXCP (538, encoding = 0xd0000000)"},
    {"VOP3 number without an instruction",
     [] { DecodeAll({0xD0000000u | (1000u & 0x1FF) << 17 | 1u << 16, 0}); },
     Incomplete + " (1559, encoding = 0xd0000000)"},
    {"IMAGE_SAMPLE_C_CD", Decoding([](Encoder& e) { e.Mimg(Opcode::IMAGE_SAMPLE_C_CD, {}); }),
     Incomplete + "IMAGE_SAMPLE_C_CD (2102, encoding = 0xf0000000)"},
    {"S_CBRANCH_JOIN", Decoding([](Encoder& e) { e.Sop1(Opcode::S_CBRANCH_JOIN, S(0), S(4)); }),
     Incomplete + "S_CBRANCH_JOIN (117, encoding = 0xbe800000)"},
    // Words that would run past the end of the code.
    {"no instruction at all",
     [] {
         GcnCodeSlice slice(BeforeGuardPage({}));
         // DecodeAll would see an empty slice at its end and decode nothing, so this case calls
         // the decoder directly.
         GcnDecodeContext{}.decodeInstruction(slice);
     },
     "no instruction at byte offset 0x0: the code ends there"},
    {"second word of VOP3", [] { DecodeAll({0xD2820401}); },
     "instruction at byte offset 0x0 runs past the end of the code at byte offset 0x4"},
    {"literal",
     [] {
         auto words = Words([](Encoder& e) {
             e.Sopp(Opcode::S_NOP).Sop1(Opcode::S_MOV_B32, VccHi, Lit(0x1234));
         });
         // Drops the literal. S_NOP fills bytes 0 to 3 and S_MOV_B32 bytes 4 to 7, so the code
         // ends at 8 where the literal should start.
         words.pop_back();
         DecodeAll(words);
     },
     "instruction at byte offset 0x4 runs past the end of the code at byte offset 0x8"},
    {"additional literal",
     [] {
         auto words = Words(
             [](Encoder& e) { e.Vop2(Opcode::V_MADAK_F32, V(1), V(2), V(3), 0x40000000); });
         // The constant of V_MADAK_F32 is a word of its own even though both sources are
         // registers. Without it, 4 of the 8 bytes remain.
         words.pop_back();
         DecodeAll(words);
     },
     "instruction at byte offset 0x0 runs past the end of the code at byte offset 0x4"},
    {"scalar load literal offset",
     [] {
         auto words = Words([](Encoder& e) {
             e.Sopp(Opcode::S_NOP).Sopp(Opcode::S_NOP).Smrd(Opcode::S_LOAD_DWORD, 1, 2, Lit(8));
         });
         // The load starts at byte 8 after two S_NOPs, and its offset would have been at byte 12.
         words.pop_back();
         DecodeAll(words);
     },
     "instruction at byte offset 0x8 runs past the end of the code at byte offset 0xc"},
    {"SDWA word", [] { DecodeAll(Words([](Encoder& e) { e.Vop1(Opcode::V_MOV_B32, V(1), SdwaSrc); })); },
     "instruction at byte offset 0x0 runs past the end of the code at byte offset 0x4"},
    {"DPP word",
     [] { DecodeAll(Words([](Encoder& e) { e.Vop2(Opcode::V_ADD_F32, V(1), DppSrc, V(2)); })); },
     "instruction at byte offset 0x0 runs past the end of the code at byte offset 0x4"},
    // Malformed fields.
    {"DPP control 0x130",
     Decoding([](Encoder& e) {
         // 0x130 lies between the row rotations, which end at 0x12F, and the row mirror at 0x140.
         e.Vop1(Opcode::V_MOV_B32, V(1), DppSrc).Dpp({.src0 = 2, .ctrl = 0x130});
     }),
     "malformed dpp_ctrl"},
    {"DPP control 0x100", [] { (void)Dpp::GetOperation(0x100 << 8); }, "malformed dpp_ctrl"},
    {"debug branch",
     [] {
         // Built by hand because decoding is not what refuses this opcode; asking whether it
         // terminates the program is.
         GcnInst inst;
         inst.opcode = Opcode::S_CBRANCH_CDBGUSER;
         (void)inst.IsTerminateInstruction();
     },
     "S_CBRANCH_CDBGUSER branches on the console's debugger, which is not translated"},
};

TEST(GcnDecodeStops, EachRefusalGivesItsReason) {
    orvex::test::ExpectRefusals(Refusals);
}

TEST(GcnDecodeStops, AnInternalCheckStops) {
    // Sources are numbered 0 to 2, so 3 is a caller's mistake and not bad shader code. It
    // therefore stops the process instead of raising a refusal.
    orvex::test::ExpectGpuStops({{"op_sel_hi of source 3",
                                  [] { (void)InstControlVOP3P{}.get_op_sel_hi(3); },
                                  "Unreachable code!\nget_op_sel_hi: 3"}});
}

TEST(GcnDecodeStops, WholeCodeBeforeTheGuardPageDecodes) {
    // The guard page itself is never touched when the last instruction ends exactly at it.
    const auto result = RunForked([] {
        DecodeAll(Words([](Encoder& e) {
            // Two instructions of two words each. The SDWA word is the last one before the closed
            // page, so reading one word too many would end the child by a signal.
            e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(1)).Vop1(Opcode::V_MOV_B32, V(1), SdwaSrc).Sdwa(
                {.src0 = V(2)});
        }));
    });
    EXPECT_EQ(result.exit_code, 0) << DescribeChild(result);
}

TEST(GcnDecodeStops, SdwaOutsideVectorAluOnlyWarns) {
    const auto result = RunForked([] {
        // Word(0) is there to be consumed as the SDWA word. Without it the decoder would run past
        // the end and refuse the code before the warning could be checked.
        DecodeAll(Words([](Encoder& e) { e.Sopc(Opcode::S_CMP_EQ_U32, SdwaSrc, S(1)).Word(0); }));
    });
    EXPECT_EQ(result.exit_code, 0) << DescribeChild(result);
    // The log prefix and the message are searched for separately, so the text between them is left
    // open.
    EXPECT_NE(result.err.find("GPU [Render.Recompiler] <Warning> "), std::string::npos);
    EXPECT_NE(result.err.find("illegal instruction: SDWA used outside VOP1/VOP2/VOPC\n"),
              std::string::npos)
        << result.err;
}

TEST(GcnDecodeStops, DppIsLoggedAsUnhandled) {
    const auto result = RunForked([] {
        DecodeAll(Words([](Encoder& e) {
            // Both operations go through one child run. It must still exit with 0, since this
            // error is only logged and decoding continues.
            e.Vop1(Opcode::V_MOV_B32, V(1), DppSrc)
                .Dpp({.src0 = 2, .ctrl = 0x1B, .bound_ctrl = true, .bank_mask = 0x5,
                      .row_mask = 0xA})
                .Vop1(Opcode::V_MOV_B32, V(1), DppSrc)
                .Dpp({.src0 = 2, .ctrl = 0x121});
        }));
    });
    EXPECT_EQ(result.exit_code, 0) << DescribeChild(result);
    EXPECT_NE(result.err.find("GPU [Render.Recompiler] <Error> "), std::string::npos);
    // Control 0x1B is printed as decimal 27. The masks are binary without leading zeros, so bank
    // mask 0x5 reads 0b101.
    EXPECT_NE(result.err.find("unhandled DPP operation: DppQuadPerm (0x0), value 27, bc true, "
                              "row_mask 0b1010, bank_mask 0b101\n"),
              std::string::npos)
        << result.err;
    // 0x121 splits into operation 0x120 and amount 1, but the message has no name for it and shows
    // the whole control. The masks were not given and come out as all ones.
    EXPECT_NE(result.err.find("unhandled DPP operation:  (0x121), value 1, bc false, "
                              "row_mask 0b1111, bank_mask 0b1111\n"),
              std::string::npos)
        << result.err;
}

} // namespace
