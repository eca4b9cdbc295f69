// Operand readers and destination writers: constants per kind and width, literals, special
// registers, input and output modifiers, 64-bit register order, EXEC through its lane bit,
// scratch registers, and every stop of an unsupported operand.
#include <gtest/gtest.h>

#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "tests/shader_recompiler/frontend/translate/translate_fixture.h"
#include "tests/support/gpu_stop.h"
#include "tests/support/refusal.h"

namespace Shader::Gcn::Test {
namespace {

using O = Opcode;

// The second source defaults to v2, which reads as 0 unless a row sets it, so v0 shows the exact
// bits the integer read of src0 produced.
Encoder Or(Operand src0, Operand src1 = V(2)) {
    return Encoder{}.Vop2(O::V_OR_B32, V(0), src0, src1);
}
// V_MOV_B32 reads its source through the 32-bit float reader, so this is the counterpart of Or:
// the same operand goes through both readers and the resulting bits can be compared.
Encoder Mov(Operand src0) {
    return Encoder{}.Vop1(O::V_MOV_B32, V(0), src0);
}
// S_MOV_B64 exercises both the 64-bit integer reader and the 64-bit destination writer, with no
// arithmetic in between that could hide a swapped register pair.
Encoder SMov64(Operand dst, Operand src0) {
    return Encoder{}.Sop1(O::S_MOV_B64, dst, src0);
}
// The source goes through the double reader, while the narrowed result fits in v0 alone. The test
// values, such as 3.0 or -0.5, are exact in both widths, so rounding plays no part.
Encoder ToFloat(Operand src0) {
    return Encoder{}.Vop1(O::V_CVT_F32_F64, V(0), src0);
}

// Each row gives a name, the code, the registers set beforehand and the registers expected
// afterwards. The zero constant is tried with v2 = 5, because a result of 0 would look the same as
// a v0 that was not written. Reading Int(1) as a float must leave the bits 0x00000001, a denormal,
// and not convert to 1.0.
TEST(GcnOperands, ConstantsReadAsIntegersAndFloats) {
    ExpectValues({
        {"-1 as an integer", Or(Int(-1)), {}, {{v(0), 0xFFFFFFFF}}},
        {"-16 as an integer", Or(Int(-16)), {}, {{v(0), 0xFFFFFFF0}}},
        {"64 as an integer", Or(Int(64)), {}, {{v(0), 64}}},
        {"0 as an integer", Or(Int(0)), {{v(2), 5}}, {{v(0), 5}}},
        // Float constants read as integers are their bit patterns ...
        {"1.0 as an integer", Or(Float(1.0f)), {}, {{v(0), 0x3F800000}}},
        {"-4.0 as an integer", Or(Float(-4.0f)), {}, {{v(0), 0xC0800000}}},
        {"1/(2pi) as an integer", Or(InvTwoPi), {}, {{v(0), 0x3E22F983}}},
        {"1.0 as a float", Encoder{}.Vop2(O::V_ADD_F32, V(0), Float(1.0f), V(2)),
         {{v(2), F(0.5f)}}, {{v(0), F(1.5f)}}},
        {"1/(2pi) as a float", Mov(InvTwoPi), {}, {{v(0), F(0.15915494f)}}},
        // ... and integer constants read as floats keep their integer bits.
        {"1 as a float", Mov(Int(1)), {}, {{v(0), 1}}},
        {"-1 as a float", Mov(Int(-1)), {}, {{v(0), 0xFFFFFFFF}}},
        {"literal as an integer", Or(Lit(0x12345678)), {}, {{v(0), 0x12345678}}},
        {"literal as a float", Encoder{}.Vop2(O::V_ADD_F32, V(0), Lit(F(1.25f)), V(2)),
         {{v(2), F(1.0f)}}, {{v(0), F(2.25f)}}},
    });
}

// The literal rows separate two rules. As a 64-bit integer, 0x80000000 fills the low word with
// zeros above it, where sign extension would give 0xFFFFFFFF80000000. As a double, 0x3FF00000
// becomes 0x3FF0000000000000, which is 1.0. An all-ones double is a NaN, so that row computes its
// expected float with the same cast on the host instead of spelling out the bits.
TEST(GcnOperands, SixtyFourBitConstantsAndRegisterPairs) {
    ExpectValues({
        {"-1 is all ones", SMov64(S(0), Int(-1)), {}, {{s_pair(0), ~u64{0}}}},
        {"5", SMov64(S(0), Int(5)), {}, {{s_pair(0), 5}}},
        {"a float constant is its double's bits", SMov64(S(0), Float(-2.0f)), {},
         {{s_pair(0), D(-2.0)}}},
        {"a literal is zero-extended", SMov64(S(0), Lit(0x80000000)), {},
         {{s_pair(0), 0x80000000}}},
        // A double reads a literal as its high word.
        {"a literal double", ToFloat(Lit(0x3FF00000)), {}, {{v(0), F(1.0f)}}},
        {"a float constant as a double", ToFloat(Float(-0.5f)), {}, {{v(0), F(-0.5f)}}},
        {"an integer constant as a double keeps its bits", ToFloat(Int(-1)), {},
         {{v(0), F(static_cast<f32>(std::bit_cast<f64>(~u64{0})))}}},
        {"low register first", SMov64(S(0), S(6)), {{s(6), 0x11111111}, {s(7), 0x22222222}},
         {{s(0), 0x11111111}, {s(1), 0x22222222}}},
        {"vector pair", ToFloat(V(6)), {{v_pair(6), D(3.0)}}, {{v(0), F(3.0f)}}},
        {"vcc pair read", SMov64(S(0), VccLo), {{vcc, 0x1234'5678'9ABC'DEF0}},
         {{s_pair(0), 0x1234'5678'9ABC'DEF0}}},
        {"vcc pair written", SMov64(VccLo, S(2)), {{s_pair(2), 0x1234'5678'9ABC'DEF0}},
         {{vcc, 0x1234'5678'9ABC'DEF0}}},
    });
}

// Writing one half of VCC must keep the other: 0xCAFE into vcc_hi turns 0xFFFFFFFF00000001 into
// 0x0000CAFE00000001. The interpreter runs one lane, whose EXEC bit is bit 0, so exec_hi reads 0
// even while the lane is active, and a mask of 0xFFFFFFFFFFFFFFFE switches the lane off. Rows that
// expect 0 in s0 first put 9 there, to prove that the zero was written.
TEST(GcnOperands, SpecialRegisters) {
    const auto smov = [](Operand dst, Operand src) { return Encoder{}.Sop1(O::S_MOV_B32, dst, src); };
    ExpectValues({
        {"vcc_hi read", smov(S(0), VccHi), {{vcc, 0x1234'5678'0000'0001}}, {{s(0), 0x12345678}}},
        {"vcc_hi written", smov(VccHi, S(1)), {{s(1), 0xCAFE}, {vcc, 0xFFFF'FFFF'0000'0001}},
         {{vcc, 0x0000'CAFE'0000'0001}}},
        {"vcc_lo written", smov(VccLo, S(1)), {{s(1), 0xCAFE}, {vcc, 0xFFFF'FFFF'0000'0001}},
         {{vcc, 0xFFFF'FFFF'0000'CAFE}}},
        {"m0", smov(M0, S(1)), {{s(1), 77}}, {{m0, 77}}},
        {"m0 read", smov(S(0), M0), {{m0, 78}}, {{s(0), 78}}},
        // EXEC reads as this lane's bit; writes set this lane's bit from the mask.
        {"exec_lo", smov(S(0), ExecLo), {{exec, 1}}, {{s(0), 1}}},
        {"exec_lo inactive", smov(S(0), ExecLo), {{exec, 0}, {s(0), 9}}, {{s(0), 0}}},
        {"exec_hi", smov(S(0), ExecHi), {{exec, 1}, {s(0), 9}}, {{s(0), 0}}},
        {"exec pair", SMov64(S(0), ExecLo), {{exec, 1}}, {{s_pair(0), 1}}},
        {"exec from zero", SMov64(ExecLo, S(2)), {{exec, 1}, {s_pair(2), 0}}, {{exec, 0}}},
        {"exec from lanes other than this one", SMov64(ExecLo, S(2)),
         {{exec, 1}, {s_pair(2), 0xFFFF'FFFF'FFFF'FFFE}}, {{exec, 0}}},
        {"exec from this lane", SMov64(ExecLo, S(2)), {{exec, 0}, {s_pair(2), 1}}, {{exec, 1}}},
        {"scc as 1", smov(S(0), Scc), {{scc, 1}}, {{s(0), 1}}},
        {"scc as 0", smov(S(0), Scc), {{scc, 0}, {s(0), 9}}, {{s(0), 0}}},
    });
}

TEST(GcnOperands, InputModifiers) {
    // src1 and src2 default to the constant 0, so an OR or an ADD passes the modified v1 through
    // unchanged and v0 shows the modifier alone.
    const auto vop3 = [](Opcode op, const Vop3Mods& mods, Operand src1 = Int(0)) {
        return Encoder{}.Vop3(op, V(0), V(1), src1, Int(0), mods);
    };
    // abs and neg are bit masks over the sources: 1 selects src0 and 2 selects src1, so 1.5 with a
    // negated 4.0 gives -2.5. The V_LSHL_B64 rows shift by 0, which leaves the modifier as the
    // only change to the pair. With op_sel 0b10 the shifted value comes from the high half of v2,
    // 3 << 1 = 6; the low half would give 2.
    ExpectValues({
        // abs before neg: the result always has its sign bit set.
        {"integer abs and neg", vop3(O::V_OR_B32, {.abs = 1, .neg = 1}), {{v(1), 5}},
         {{v(0), 0x80000005}}},
        {"integer abs and neg of a negative", vop3(O::V_OR_B32, {.abs = 1, .neg = 1}),
         {{v(1), 0x80000005}}, {{v(0), 0x80000005}}},
        {"integer abs", vop3(O::V_OR_B32, {.abs = 1}), {{v(1), 0x80000005}}, {{v(0), 5}}},
        {"integer neg", vop3(O::V_OR_B32, {.neg = 1}), {{v(1), 5}}, {{v(0), 0x80000005}}},
        {"float abs and neg", vop3(O::V_ADD_F32, {.abs = 1, .neg = 1}), {{v(1), F(-1.5f)}},
         {{v(0), F(-1.5f)}}},
        {"float neg of the second source", vop3(O::V_ADD_F32, {.neg = 2}, V(2)),
         {{v(1), F(1.5f)}, {v(2), F(4.0f)}}, {{v(0), F(-2.5f)}}},
        {"float neg of a constant", vop3(O::V_ADD_F32, {.neg = 2}, Float(1.0f)),
         {{v(1), F(1.5f)}}, {{v(0), F(0.5f)}}},
        // The 64-bit integer modifiers act on bit 63.
        {"64-bit neg", Encoder{}.Vop3(O::V_LSHL_B64, V(0), V(2), Int(0), Int(0), {.neg = 1}),
         {{v_pair(2), 0x0000'0001'0000'0001}}, {{v_pair(0), 0x8000'0001'0000'0001}}},
        {"64-bit abs", Encoder{}.Vop3(O::V_LSHL_B64, V(0), V(2), Int(0), Int(0), {.abs = 1}),
         {{v_pair(2), 0x8000'0001'0000'0001}}, {{v_pair(0), 0x0000'0001'0000'0001}}},
        {"double neg", Encoder{}.Vop3(O::V_ADD_F64, V(0), V(2), V(4), Int(0), {.neg = 1}),
         {{v_pair(2), D(1.5)}, {v_pair(4), D(0.25)}}, {{v_pair(0), D(-1.25)}}},
        {"double abs", Encoder{}.Vop3(O::V_ADD_F64, V(0), V(2), V(4), Int(0), {.abs = 1}),
         {{v_pair(2), D(-1.5)}, {v_pair(4), D(0.25)}}, {{v_pair(0), D(1.75)}}},
        // op_sel picks the high half for a 16-bit integer read.
        {"16-bit high half", Encoder{}.Vop3(O::V_LSHLREV_B16, V(0), V(1), V(2), Int(0),
                                            {.op_sel = 0b10}),
         {{v(1), 1}, {v(2), 0x0003'0001}}, {{v(0), 6}}},
    });
}

TEST(GcnOperands, OutputModifiersOfFloatResults) {
    // Both sources are plain registers without input modifiers, so what differs from v1 + v2 comes
    // from omod or clamp.
    const auto add = [](const Vop3Mods& mods) {
        return Encoder{}.Vop3(O::V_ADD_F32, V(0), V(1), V(2), Int(0), mods);
    };
    // The omod codes 1, 2 and 3 multiply by 2, by 4 and by 0.5. The row with 0.5 + 0.5 fixes the
    // order: doubling first gives 2.0, which clamps to 1.0, while clamping first would end at 2.0.
    // The integer row uses 0x40000000, the bits of 2.0f, so a modifier wrongly applied to it would
    // change the result.
    ExpectValues({
        {"omod 2 then clamp", add({.clamp = true, .omod = 1}), {{v(1), F(0.25f)}, {v(2), F(0.125f)}},
         {{v(0), F(0.75f)}}},
        {"omod 2 then clamp to 1", add({.clamp = true, .omod = 1}),
         {{v(1), F(0.5f)}, {v(2), F(0.5f)}}, {{v(0), F(1.0f)}}},
        {"clamp to 0", add({.clamp = true}), {{v(1), F(-0.5f)}, {v(2), F(0.25f)}},
         {{v(0), F(0.0f)}}},
        {"omod 4", add({.omod = 2}), {{v(1), F(0.25f)}, {v(2), F(0.25f)}}, {{v(0), F(2.0f)}}},
        {"omod 0.5", add({.omod = 3}), {{v(1), F(3.0f)}, {v(2), F(1.0f)}}, {{v(0), F(2.0f)}}},
        {"double omod", Encoder{}.Vop3(O::V_ADD_F64, V(0), V(2), V(4), Int(0), {.omod = 1}),
         {{v_pair(2), D(1.5)}, {v_pair(4), D(0.25)}}, {{v_pair(0), D(3.5)}}},
        // Integer results are written as they are.
        {"integer result", Encoder{}.Vop3(O::V_OR_B32, V(0), V(1), V(2), Int(0),
                                          {.clamp = true, .omod = 1}),
         {{v(1), 0x40000000}, {v(2), 1}}, {{v(0), 0x40000001}}},
    });
}

// A key gets the next free register on its first request and the same one on later requests. A
// changing number would make code that stores under a key read back from a different register.
TEST(GcnOperands, ScratchRegistersStayBoundToTheirKeys) {
    Info info{HwStage::Fs, SwStage::Fragment, 0};
    // RuntimeInfo takes the software stage first, whereas Info above takes the hardware stage
    // first.
    RuntimeInfo runtime{SwStage::Fragment, HwStage::Fs};
    // The shader itself owns v0 to v23, so the first scratch register has to be v24.
    runtime.num_allocated_vgprs = 24;
    const Profile profile{};
    Translator translator{info, runtime, profile};
    EXPECT_EQ(translator.GetScratchVgpr(0x100), 24u);
    EXPECT_EQ(translator.GetScratchVgpr(0x200), 25u);
    EXPECT_EQ(translator.GetScratchVgpr(0x100), 24u);
    // Key 0 is an ordinary key and not a marker for "none". It gets 26 because the repeated
    // request for 0x100 used up no register.
    EXPECT_EQ(translator.GetScratchVgpr(0), 26u);
}

TEST(GcnOperands, SubDwordMarkersReadZeroIn16BitReads) {
    // The body runs in a child process, so the parent can search its error output afterwards. A
    // failed expectation inside the child would not reach this test, which is why the verdict
    // travels in the exit code.
    const orvex::test::ChildResult result = orvex::test::RunForked([] {
        const auto half = [](f32 value) { return u32{IR::Test::FloatToHalf(value)}; };
        Encoder code;
        // Both markers are tried in one translation: a marker read as 0 gives 0 + 1.5 = 1.5, in v0
        // for SDWA and in v1 for DPP. Translation has to carry on after the first marker for the
        // second to be reached.
        code.Vop3(O::V_ADD_F16, V(0), SdwaSrc, V(2)).Vop3(O::V_ADD_F16, V(1), DppSrc, V(2));
        const auto translation = TranslateCode(code, ComputeStage());
        Interpreter lane;
        lane.regs.vgpr[2] = half(1.5f);
        lane.Run(translation->Entry());
        // Whole 32-bit registers are compared, so the upper halves must be zero as well.
        std::exit(lane.regs.vgpr[0] == half(1.5f) && lane.regs.vgpr[1] == half(1.5f) ? 0 : 1);
    });
    EXPECT_EQ(result.exit_code, 0) << orvex::test::DescribeChild(result);
    // One Error line of the recompiler for each.
    for (const char* marker : {"unhandled SDWA", "unhandled DPP"}) {
        // The leading colon and the closing newline tie the match to the end of a log line, so a
        // marker quoted in the middle of other text does not count.
        const size_t end = result.err.find(fmt::format(": {}\n", marker));
        // This has to stop the test, since the position arithmetic below is meaningless for npos.
        ASSERT_NE(end, std::string::npos) << result.err;
        // For a marker on the very first line rfind returns npos, and adding 1 wraps to 0, the
        // start of the text.
        const size_t start = result.err.rfind('\n', end) + 1;
        // 32 is the length of the expected prefix, including the space after the severity.
        EXPECT_EQ(result.err.compare(start, 32, "GPU [Render.Recompiler] <Error> "), 0)
            << result.err.substr(start, end - start);
    }
}

TEST(GcnOperands, UnsupportedOperandsAreRefused) {
    // The encoder is copied into the returned closure, so translation happens only when
    // ExpectRefusals calls it, after the argument here is gone. The code is translated but not
    // run.
    const auto translate = [](Encoder code) {
        return [code] { TranslateCode(code, ComputeStage()); };
    };
    // The other two sources are ordinary vector registers, which leaves src0 as the only operand
    // that can be refused.
    const auto vop3 = [](Opcode op, Operand src0) {
        return Encoder{}.Vop3(op, V(0), src0, V(2), V(3));
    };
    const auto vop3p = [](Opcode op, Operand src0) {
        return Encoder{}.Vop3p(op, V(0), src0, V(2), V(3));
    };
    // The messages carry the operand's encoding, for example 124 for M0 and 253 for SCC, and the
    // offset 0x0 because each program has a single instruction. Support depends on the width and
    // the type of the read: ExecLo works as a 64-bit integer but is refused as a double, and the
    // SDWA and DPP markers stop a 32-bit read although a 16-bit read turns them into 0.
    orvex::test::ExpectRefusals({
        {"scc as a float", translate(Mov(Scc)), "V_MOV_B32 at 0x0: Unexpected operand: 253"},
        {"vccz", translate(Encoder{}.Sop1(O::S_MOV_B32, S(0), VccZ)),
         "S_MOV_B32 at 0x0: Unexpected operand: 251"},
        {"sdwa in a 32-bit read", translate(vop3(O::V_ADD_F32, SdwaSrc)),
         "V_ADD_F32 at 0x0: unhandled SDWA"},
        {"dpp in a 32-bit read", translate(vop3(O::V_ADD_F32, DppSrc)),
         "V_ADD_F32 at 0x0: unhandled DPP"},
        {"m0 as 64 bits", translate(SMov64(S(0), M0)), "S_MOV_B64 at 0x0: Unexpected operand: 124"},
        {"vcc_hi as 64 bits", translate(SMov64(S(0), VccHi)),
         "S_MOV_B64 at 0x0: Unexpected operand: 107"},
        {"exec_hi as 64 bits", translate(SMov64(S(0), ExecHi)),
         "S_MOV_B64 at 0x0: Unexpected operand: 127"},
        {"scc as 64 bits", translate(SMov64(S(0), Scc)),
         "S_MOV_B64 at 0x0: Unexpected operand: 253"},
        {"exec as a double", translate(ToFloat(ExecLo)),
         "V_CVT_F32_F64 at 0x0: Unexpected operand: 126"},
        {"1/(2pi) as a double", translate(ToFloat(InvTwoPi)),
         "V_CVT_F32_F64 at 0x0: Unexpected operand: 248"},
        {"m0 as 16 bits", translate(vop3(O::V_ADD_F16, M0)),
         "V_ADD_F16 at 0x0: Unexpected operand: 124"},
        {"exec as 16 bits", translate(vop3(O::V_ADD_F16, ExecLo)),
         "V_ADD_F16 at 0x0: Unexpected operand: 126"},
        {"m0 as a packed source", translate(vop3p(O::V_PK_ADD_U16, M0)),
         "V_PK_ADD_U16 at 0x0: Unexpected operand: 124"},
        {"scc as a mixed source", translate(vop3p(O::V_MAD_MIX_F32, Scc)),
         "V_MAD_MIX_F32 at 0x0: Unexpected operand: 253"},
        {"exec as a mixed source", translate(vop3p(O::V_MAD_MIX_F32, ExecLo)),
         "V_MAD_MIX_F32 at 0x0: Unexpected operand: 126"},
        {"an unknown destination", translate(Encoder{}.Sop1(O::S_MOV_B32, Code(125), S(1))),
         "S_MOV_B32 at 0x0: Unknown field 125"},
        {"vcc_hi as a 64-bit destination", translate(SMov64(VccHi, S(2))),
         "S_MOV_B64 at 0x0: Unexpected operand: 107"},
        {"out of scratch registers", [] {
             Info info{HwStage::Fs, SwStage::Fragment, 0};
             RuntimeInfo runtime{SwStage::Fragment, HwStage::Fs};
             // With v0 to v255 all allocated, the first scratch request would need v256, which
             // does not exist, so even a single key must be refused.
             runtime.num_allocated_vgprs = 256;
             const Profile profile{};
             Translator translator{info, runtime, profile};
             (void)translator.GetScratchVgpr(0);
         },
         "Out of VGPRs"},
    });
}

} // namespace
} // namespace Shader::Gcn::Test
