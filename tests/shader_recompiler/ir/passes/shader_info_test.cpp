// Shader information collection (what each instruction records, the direct-memory-access setting
// on and off) and the interpolated-integer workaround with its notices.
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "pass_fixture.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/profile.h"
#include "tests/support/child_process.h"

namespace Shader::Optimization::Test {
namespace {

// An instruction of `op` whose arguments the collection does not look at.
void Bare(Block* block, Opcode op) {
    // The argument list is as long as the opcode requires, so the instruction is well formed for
    // its opcode, but each argument is a default-constructed Value. Only opcodes whose recording
    // does not depend on their operands can go through here.
    Append(block, op, std::vector<Value>(NumArgsOf(op)));
}

// One row of the table: `build` fills a fresh program and `recorded` judges the collected Info.
// The predicate runs on the Info from before the pass as well as after it, so it should hold only
// because of what the pass recorded.
struct VisitCase {
    const char* name;
    std::function<void(ProgramFixture&)> build;
    std::function<bool(const Info&)> recorded;
    // Set to false for a row whose predicate is already true on an untouched Info, where the check
    // of the earlier copy would otherwise fail.
    bool records_something = true;
};

// The member pointer lets one helper serve every bool field of Info. Each row tests a single flag,
// so an opcode that sets two of them, such as Ballot, takes two rows. Both lambdas capture by
// value because they run long after this call has returned.
VisitCase Flag(const char* name, Opcode op, bool Info::*flag) {
    return {name, [op](ProgramFixture& f) { Bare(f[0], op); },
            [flag](const Info& info) { return info.*flag; }};
}

TEST(ShaderInfo, EachInstructionRecordsWhatItUses) {
    // Returns a builder for a patch store or load. The inner lambda copies `set` and `number`,
    // since the parameters of the outer call are gone when the loop below runs it. In the generic
    // rows, number 6 lands in bit 0 of the mask and 13, seven higher, in bit 1.
    const auto patch = [](bool set, u64 number) {
        return [set, number](ProgramFixture& f) {
            IREmitter ir = f.At(0);
            if (set) {
                ir.SetPatch(static_cast<IR::Patch>(number), ir.Imm32(1.0f));
            } else {
                // Printing the loaded value gives the load a user; a store needs none.
                ir.DebugPrint("p", {ir.GetPatch(static_cast<IR::Patch>(number))});
            }
        };
    };
    // The shared width mask has one bit per access size: 0b001 for 16 bits, 0b010 for 32 and 0b100
    // for 64. The user data mask has 32 bits, so register 37 shares bit 37 - 32 = 5 with register
    // 5.
    const VisitCase cases[]{
        Flag("discard", Opcode::Discard, &Info::has_discard),
        Flag("conditional discard", Opcode::DiscardCond, &Info::has_discard),
        Flag("64-bit buffer atomic", Opcode::BufferAtomicUMax64, &Info::uses_buffer_int64_atomics),
        Flag("buffer float minimum", Opcode::BufferAtomicFMin32, &Info::uses_buffer_float_atomics),
        Flag("half bit cast", Opcode::BitCastF16U16, &Info::uses_fp16),
        Flag("half conversion", Opcode::ConvertF32F16, &Info::uses_fp16),
        Flag("double unpack", Opcode::UnpackDouble2x32, &Info::uses_fp64),
        Flag("10-11-11 pack", Opcode::PackUfloat10_11_11, &Info::uses_pack_10_11_11),
        Flag("10-11-11 unpack", Opcode::UnpackUfloat10_11_11, &Info::uses_unpack_10_11_11),
        Flag("gather", Opcode::ImageGatherDref, &Info::has_image_gather),
        Flag("image query", Opcode::ImageQueryLod, &Info::has_image_query),
        Flag("image write", Opcode::ImageWrite, &Info::has_image_write),
        Flag("image float maximum", Opcode::ImageAtomicFMax32, &Info::uses_image_float_atomics),
        Flag("quad broadcast", Opcode::QuadBroadcast, &Info::uses_quad_broadcast),
        Flag("shuffle", Opcode::ShuffleXor, &Info::uses_shuffle),
        Flag("lane write", Opcode::WriteLane, &Info::uses_read_lane),
        Flag("ballot: ballots", Opcode::Ballot, &Info::uses_read_lane),
        Flag("ballot: subgroup operations", Opcode::Ballot, &Info::uses_lane_id),
        Flag("append: ballots", Opcode::DataAppend, &Info::uses_read_lane),
        Flag("consume: subgroup operations", Opcode::DataConsume, &Info::uses_lane_id),
        Flag("lane id", Opcode::LaneId, &Info::uses_lane_id),
        Flag("clock", Opcode::Memtime, &Info::uses_clock),
        Flag("64-bit shared atomic", Opcode::SharedAtomicUMax64, &Info::uses_shared_int64_atomics),
        {"32-bit xor", [](ProgramFixture& f) { Bare(f[0], Opcode::BitwiseXor32); },
         [](const Info& info) { return info.uses_bitwise_xor == 1; }},
        {"64-bit shared atomic width", [](ProgramFixture& f) { Bare(f[0], Opcode::SharedAtomicUMax64); },
         [](const Info& info) { return info.shared_access_widths == 0b100; }},
        {"64-bit shared write: width only", [](ProgramFixture& f) { Bare(f[0], Opcode::WriteSharedU64); },
         [](const Info& info) {
             // The atomic of the same size sets both the width bit and the atomic flag. A plain
             // 64-bit write must set the width bit alone.
             return info.shared_access_widths == 0b100 && !info.uses_shared_int64_atomics;
         }},
        {"16-bit shared read", [](ProgramFixture& f) { Bare(f[0], Opcode::LoadSharedU16); },
         [](const Info& info) { return info.shared_access_widths == 0b001; }},
        {"32-bit shared atomic", [](ProgramFixture& f) { Bare(f[0], Opcode::SharedAtomicCmpSwap32); },
         [](const Info& info) { return info.shared_access_widths == 0b010; }},
        {"user data 5",
         [](ProgramFixture& f) { f.At(0).DebugPrint("u", {f.At(0).GetUserData(ScalarReg{5})}); },
         [](const Info& info) { return info.ud_mask == 1u << 5; }},
        {"user data 37 wraps",
         [](ProgramFixture& f) { f.At(0).DebugPrint("u", {f.At(0).GetUserData(ScalarReg{37})}); },
         [](const Info& info) { return info.ud_mask == 1u << 5; }},
        {"attribute load",
         [](ProgramFixture& f) {
             f.At(0).DebugPrint("a", {f.At(0).GetAttributeU32(IR::Attribute::Param2, 3)});
         },
         [](const Info& info) {
             // Loads are kept as one component mask per attribute: component 3 of Param2 gives 1
             // << 3 = 8 in that attribute's entry.
             return info.attribute_loads[static_cast<u32>(IR::Attribute::Param2)] == 1u << 3;
         }},
        {"attribute store",
         [](ProgramFixture& f) {
             f.At(0).SetAttribute(IR::Attribute::Position0, f.At(0).Imm32(1.0f), 2);
         },
         [](const Info& info) {
             // The second half makes sure that a store is not also counted as a load of the same
             // attribute.
             return info.attribute_stores[static_cast<u32>(IR::Attribute::Position0)] == 1u << 2 &&
                    info.attribute_loads[static_cast<u32>(IR::Attribute::Position0)] == 0;
         }},
        {"outer level store", patch(true, 3),
         [](const Info& info) { return info.stores_tess_outer && !info.stores_tess_inner; }},
        {"inner level store", patch(true, 4),
         [](const Info& info) { return info.stores_tess_inner && !info.stores_tess_outer; }},
        {"generic patch store 13", patch(true, 13),
         [](const Info& info) { return info.generic_patch_mask == 1u << 1; }},
        {"generic patch load 6", patch(false, 6),
         [](const Info& info) { return info.generic_patch_mask == 1u << 0; }},
        {"level load records nothing", patch(false, 2),
         [](const Info& info) {
             // All three fields are zero or false before the pass too, so this row can only show
             // that a load of patch 2 leaves them alone.
             return info.generic_patch_mask == 0 && !info.stores_tess_outer &&
                    !info.stores_tess_inner;
         },
         false},
    };
    for (const VisitCase& c : cases) {
        // Each row gets its own program, because flags gathered for one row would satisfy the
        // predicates of later ones.
        ProgramFixture f{1};
        c.build(f);
        // This has to be a copy taken before the pass, which writes its results into the fixture's
        // own Info.
        const Info before = f.info;
        CollectShaderInfoPass(f.program, Profile{});
        EXPECT_TRUE(c.recorded(f.info)) << c.name;
        if (c.records_something) {
            // Without this check a predicate that is true by default would pass even if the
            // collection recorded nothing.
            EXPECT_FALSE(c.recorded(before)) << c.name;
        }
    }
}

TEST(ShaderInfo, ConstantReadsAddTheFlatBufferOnce) {
    ProgramFixture f{1};
    IREmitter ir = f.At(0);
    const Value base = ir.CompositeConstruct(ir.GetUserData(ScalarReg{0}), ir.GetUserData(ScalarReg{1}));
    const U32 first = ir.ReadConst(base, ir.Imm32(0u));
    const U32 second = ir.ReadConst(base, ir.Imm32(4u));
    // The flattening pass does not run in this test, so the flags of the reads are set by hand,
    // with a different value for each.
    first.Inst()->SetFlags(u64{3});
    second.Inst()->SetFlags(u64{4});
    ir.DebugPrint("c", {first, second});
    CollectShaderInfoPass(f.program, Profile{});
    // Two reads must still yield one buffer. This is an ASSERT because the lines below index
    // element 0, which an empty list does not have.
    ASSERT_EQ(f.info.buffers.size(), 1u);
    EXPECT_EQ(f.info.buffers[0].buffer_type, BufferType::ReadConstBuffer);
    EXPECT_EQ(f.info.buffers[0].used_types, static_cast<u32>(IR::Type::U32));
    EXPECT_EQ(f.info.buffers[0].is_written, 0);
    EXPECT_TRUE(f.info.has_read_const_buffer);
    EXPECT_EQ(f.info.reads_dynamic_constants, 0);
    EXPECT_EQ(f.info.dma_access_types, 0u);
}

orvex::test::ChildResult RunPassesProbe(const std::string& name, bool direct_memory_access) {
    orvex::test::ChildOptions options;
    // The optional type is spelled out because a string literal and std::nullopt have no common
    // type for the conditional operator.
    options.env["ORVEX_DIRECT_MEMORY_ACCESS"] =
        direct_memory_access ? std::optional<std::string>{"1"} : std::nullopt;
    return orvex::test::RunChild(ORVEX_PASSES_PROBE_PATH, {name}, options);
}

// The setting is read once per process, so each state runs in a child of its own.
TEST(ShaderInfo, DynamicConstantReadsFollowTheDirectMemorySetting) {
    const auto on = RunPassesProbe("collect_dynamic_read_const", true);
    EXPECT_EQ(on.exit_code, 0) << on.err;
    // Compared with the run without the setting, two more buffers follow the first, and the
    // dynamic constant and helper fields become non-zero. The first buffer and the flat buffer
    // field are the same in both.
    EXPECT_EQ(on.out,
              "buffers 1/0/0x200 2/1/0x400 3/1/0x200\n"
              "dynamic constants 1, helpers 0x3, flat buffer 1\n");
    // The log prefix and the message are searched for separately, so whatever the logger puts
    // between them does not matter.
    EXPECT_NE(on.err.find("GPU [Render] <Error> "), std::string::npos) << on.err;
    EXPECT_NE(on.err.find("Enabling DMA for shader 0x1234"), std::string::npos) << on.err;
    const auto off = RunPassesProbe("collect_dynamic_read_const", false);
    EXPECT_EQ(off.exit_code, 0) << off.err;
    EXPECT_EQ(off.out, "buffers 1/0/0x200\n"
                       "dynamic constants 0, helpers 0x0, flat buffer 1\n");
    EXPECT_EQ(off.err.find("Enabling DMA"), std::string::npos) << off.err;
    // Reads the flattening resolved need no direct access, whatever the setting.
    const auto resolved = RunPassesProbe("collect_resolved_read_const", true);
    EXPECT_EQ(resolved.exit_code, 0) << resolved.err;
    // The same output as for the dynamic read with the setting off, although the setting is on
    // here.
    EXPECT_EQ(resolved.out, "buffers 1/0/0x200\n"
                            "dynamic constants 0, helpers 0x0, flat buffer 1\n");
}

TEST(InterpolatedInteger, TruncatedParametersAreScaledFirst) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture. Their return type is
        // written out because the emitter returns typed values, while the pointer requires exactly
        // Value.
        Value (*build)(IREmitter&);
        bool scaled;
    };
    // The factor checked below is 1 + 2^-16, about 1.0000153. A parameter interpolated to 2.99999
    // would truncate to 2; multiplied first it is about 3.00004 and truncates to 3.
    const Case cases[]{
        {"truncated parameter",
         [](IREmitter& ir) -> Value { return ir.FPTrunc(ir.GetAttribute(IR::Attribute::Param3)); },
         true},
        {"floored parameter",
         [](IREmitter& ir) -> Value { return ir.FPFloor(ir.GetAttribute(IR::Attribute::Param31)); },
         true},
        {"parameter to signed",
         [](IREmitter& ir) -> Value {
             // Conversion to an integer drops the fraction by itself, so it counts as a truncation
             // without any FPTrunc before it.
             return ir.ConvertFToS(32, ir.GetAttribute(IR::Attribute::Param0, 2));
         },
         true},
        {"parameter to unsigned",
         [](IREmitter& ir) -> Value {
             return ir.ConvertFToU(32, ir.GetAttribute(IR::Attribute::Param7));
         },
         true},
        {"fragment position",
         [](IREmitter& ir) -> Value { return ir.FPTrunc(ir.GetAttribute(IR::Attribute::FragCoord)); },
         false},
        {"parameter through another operation",
         [](IREmitter& ir) -> Value {
             // The parameter has to be the direct operand of the truncation; one operation in
             // between is enough for it to be left alone.
             return ir.FPTrunc(ir.FPAbs(ir.GetAttribute(IR::Attribute::Param3)));
         },
         false},
        {"rounded parameter",
         [](IREmitter& ir) -> Value {
             // Rounding to nearest already takes 2.99999 to 3, so it gives the intended integer
             // without scaling.
             return ir.FPRoundEven(ir.GetAttribute(IR::Attribute::Param3));
         },
         false},
    };
    for (const Case& c : cases) {
        ProgramFixture f{1};
        IREmitter ir = f.At(0);
        const Value result = c.build(ir);
        ir.DebugPrint("v", {result});
        // Capturing starts after the program is built and ends right after the pass, so the text
        // holds only what was printed while the pass ran.
        testing::internal::CaptureStdout();
        InterpolatedIntegerPass(f.program);
        const std::string out = testing::internal::GetCapturedStdout();
        // The operand is read after the pass: `result` is still the same instruction, and a scaled
        // one now has the multiplication as its argument.
        const Value arg = result.Inst()->Arg(0);
        // The order of the tests matters. An immediate has no instruction to ask for an opcode,
        // and the second argument is looked at only once the opcode is known to be a
        // multiplication.
        const bool scaled = arg.IsInstRef() && arg.Inst()->GetOpcode() == Opcode::FPMul32 &&
                            arg.Inst()->Arg(1) == Value{std::bit_cast<f32>(0x3F800080u)} &&
                            arg.Inst()->Arg(0).Inst()->GetOpcode() == Opcode::GetAttribute;
        EXPECT_EQ(scaled, c.scaled) << c.name << "\n" << f.Text();
        // A notice appears exactly when something was scaled. This relies on the limit of 32
        // reported shaders not being used up; this table changes only four.
        EXPECT_EQ(out.empty(), !c.scaled) << c.name;
    }
}

// Compiles on several threads at once: the notice goes out for exactly the first 32 shaders that
// were changed, and not for shaders left alone.
TEST(InterpolatedInteger, OnlyTheFirst32ChangedShadersAreReported) {
    // A child process starts with none of its 32 notices spent, whatever other tests in this
    // process have already changed.
    const auto result = RunPassesProbe("interpolated_notices", false);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::regex line{"Shader: interpolated integer fix, 2 truncations in 0000000000abc[0-9a-f]{3}"};
    std::size_t notices = 0;
    std::istringstream lines{result.out};
    for (std::string text; std::getline(lines, text);) {
        // The whole line has to match, so notices from two threads that ran into each other on one
        // line would fail here.
        EXPECT_TRUE(std::regex_match(text, line)) << text;
        ++notices;
    }
    EXPECT_EQ(notices, 32u) << result.out;
}

} // namespace
} // namespace Shader::Optimization::Test
