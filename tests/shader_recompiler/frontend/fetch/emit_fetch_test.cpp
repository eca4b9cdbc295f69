// The attribute reads emitted in place of the fetch call: which input component (or constant)
// reaches each vector register, by the V#'s selects and data format, and the number conversion.
#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/translate/emit_fetch.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "tests/shader_recompiler/frontend/fetch/fetch_fixture.h"
#include "tests/support/gpu_stop.h"

namespace {

using namespace Shader;
using namespace Shader::Gcn;
using namespace Shader::Gcn::Test;

// What a value is made of: "Param0.x", an immediate, or an operation over its arguments.
std::string Source(const IR::Value& value);

// Names component `index` of a four-float vector by following it back to where it was made. It and
// Source call each other until they reach an attribute, an immediate or an operation they do not
// look through. The vector must be an instruction, not an immediate.
std::string Element(const IR::Value& vector, u32 index) {
    const IR::Inst* inst = vector.Inst();
    switch (inst->GetOpcode()) {
    case IR::Opcode::CompositeShuffleF32x4: {
        // Arguments 0 and 1 are the two input vectors and 2 to 5 the picks. A pick of 0 to 3 names
        // a component of the first vector, 4 to 7 one of the second: pick 5 is component 1 of
        // argument 1.
        const u32 pick = inst->Arg(2 + index).U32();
        return pick < 4 ? Element(inst->Arg(0), pick) : Element(inst->Arg(1), pick - 4);
    }
    case IR::Opcode::CompositeConstructF32x4:
        return Source(inst->Arg(index));
    default:
        // An operation that is not looked through still yields a distinct text, its name and the
        // component, so a mismatch shows up in the comparison instead of stopping the test.
        return fmt::format("{}[{}]", IR::NameOf(inst->GetOpcode()), index);
    }
}

std::string Source(const IR::Value& value) {
    if (value.IsImmediate()) {
        // A float 0 or 1 prints without a decimal point, so it reads the same as the integer, and
        // the expected texts \"0\" and \"1\" match either type.
        return value.Type() == IR::Type::F32 ? fmt::format("{}", value.F32())
                                             : fmt::format("{}", value.U32());
    }
    const IR::Inst* inst = value.Inst();
    switch (inst->GetOpcode()) {
    case IR::Opcode::GetAttribute:
        // The component argument must be 0 to 3, as it indexes the four letters directly.
        return fmt::format("{}.{}", inst->Arg(0).Attribute(), "xyzw"[inst->Arg(1).U32()]);
    case IR::Opcode::CompositeExtractF32x4:
        return Element(inst->Arg(0), inst->Arg(1).U32());
    // Looked through without a trace in the text, because a bit cast does not change which
    // component reaches the register.
    case IR::Opcode::BitCastU32F32:
        return Source(inst->Arg(0));
    default: {
        // Anything else keeps its name and arguments, so a conversion around an attribute stays
        // visible: the text then contains \"Param0.x\" without being equal to it.
        std::string text = fmt::format("{}(", IR::NameOf(inst->GetOpcode()));
        for (size_t i = 0; i < inst->NumArgs(); ++i) {
            text += (i ? ", " : "") + Source(inst->Arg(i));
        }
        return text + ")";
    }
    }
}

struct Emitted {
    Common::ObjectPool<IR::Inst> inst_pool{64};
    Common::ObjectPool<IR::Block> block_pool{4};
    // Members are initialised in declaration order: the pools must precede the block created from
    // them, and the block must precede the emitter that writes into it.
    IR::Block* block = block_pool.Create(inst_pool);
    IR::IREmitter ir{*block};

    // The last value written to each vector register.
    std::map<u32, std::string> Registers() const {
        std::map<u32, std::string> registers;
        // Walks the block in program order, so a later write to a register replaces the earlier
        // entry, just as it would when executed.
        for (const IR::Inst& inst : *block) {
            if (inst.GetOpcode() == IR::Opcode::SetVectorRegister) {
                registers[static_cast<u32>(inst.Arg(0).VectorReg())] = Source(inst.Arg(1));
            }
        }
        return registers;
    }
};

// Destination selects x, y, z, w (0 zero, 1 one, 4..7 x..w) with a number and data format.
AmdGpu::Buffer Descriptor(std::array<u32, 4> selects, u32 number_format, u32 data_format) {
    AmdGpu::Buffer buffer{{0x10000, 0, 1024, 0}};
    // Four 3-bit selects, then the number format from bit 12 and the data format from bit 15.
    // Identity selects {4, 5, 6, 7} give 0xFAC; with number format 7 and data format 14 the word
    // is 0x77FAC.
    buffer.dword[3] = selects[0] | selects[1] << 3 | selects[2] << 6 | selects[3] << 9 |
                      number_format << 12 | data_format << 15;
    return buffer;
}

constexpr u32 Float = 7; // number format
constexpr u32 Uscaled = 2;

using Registers = std::map<u32, std::string>;

TEST(GcnEmitFetch, SelectsByDataFormat) {
    struct Case {
        const char* name;
        AmdGpu::Buffer buffer;
        Registers expected;
    };
    // A select first names a component, which the data format may then redirect. With Format8 and
    // selects {7, 7, 1, 5}, both 7s ask for w, which reads x there, so v4 and v5 get Param0.x; 1
    // gives the constant and 5 gives y. Selects 2 and 3 come out as 0, like select 0.
    const std::vector<Case> cases{
        {"identity (Format32_32_32_32)", Descriptor({4, 5, 6, 7}, Float, 14),
         {{4, "Param0.x"}, {5, "Param0.y"}, {6, "Param0.z"}, {7, "Param0.w"}}},
        {"constants", Descriptor({0, 1, 2, 3}, Float, 14),
         {{4, "0"}, {5, "1"}, {6, "0"}, {7, "0"}}},
        {"Format32: w reads x", Descriptor({4, 0, 0, 7}, Float, 4),
         {{4, "Param0.x"}, {5, "0"}, {6, "0"}, {7, "Param0.x"}}},
        {"Format8: w reads x", Descriptor({7, 7, 1, 5}, Float, 1),
         {{4, "Param0.x"}, {5, "Param0.x"}, {6, "1"}, {7, "Param0.y"}}},
        {"Format16: w reads x", Descriptor({4, 5, 7, 1}, Float, 2),
         {{4, "Param0.x"}, {5, "Param0.y"}, {6, "Param0.x"}, {7, "1"}}},
        {"Format11_11_10 swaps x and z", Descriptor({4, 5, 6, 1}, Float, 7),
         {{4, "Param0.z"}, {5, "Param0.y"}, {6, "Param0.x"}, {7, "1"}}},
        {"Format10_10_10_2 reverses", Descriptor({4, 5, 6, 7}, Float, 8),
         {{4, "Param0.w"}, {5, "Param0.z"}, {6, "Param0.y"}, {7, "Param0.x"}}},
        {"other formats keep the order", Descriptor({7, 6, 5, 4}, Float, 10),
         {{4, "Param0.w"}, {5, "Param0.z"}, {6, "Param0.y"}, {7, "Param0.x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FetchStage stage(OneAttributeFetch());
        // The V# has to be in place before emission, since its selects and formats decide what is
        // emitted.
        stage.SetBuffer(3, c.buffer);
        const auto fetch = ParseFetchShader(stage.info);
        Emitted emitted;
        EmitFetchAttributes(emitted.ir, stage.info, *fetch);
        // Whole maps are compared, so a write to a register outside the expected four fails too.
        EXPECT_EQ(emitted.Registers(), c.expected);
    }
}

TEST(GcnEmitFetch, NumberConversionBeforeTheSelects) {
    FetchStage stage(OneAttributeFetch());
    stage.SetBuffer(3, Descriptor({4, 5, 0, 1}, Uscaled, 14));
    const auto fetch = ParseFetchShader(stage.info);
    Emitted emitted;
    EmitFetchAttributes(emitted.ir, stage.info, *fetch);
    const Registers registers = emitted.Registers();
    // Constants chosen by the selects bypass the conversion: they remain plain immediates although
    // the number format is not float.
    EXPECT_EQ(registers.at(6), "0");
    EXPECT_EQ(registers.at(7), "1");
    EXPECT_NE(registers.at(4), "Param0.x"); // converted from the integer bits
    // Only the component inside the expression is pinned; which operations perform the conversion
    // is left open.
    EXPECT_NE(registers.at(4).find("Param0.x"), std::string::npos) << registers.at(4);
    EXPECT_NE(registers.at(5).find("Param0.y"), std::string::npos) << registers.at(5);
}

TEST(GcnEmitFetch, EveryAttributeWritesFourRegistersInLoadOrder) {
    Encoder e;
    // Both loads use the V# in s8, but each becomes an attribute of its own, Param0 and Param1.
    // Their four-register ranges, v4 to v7 and v6 to v9, overlap on purpose: emitting them in the
    // other order would leave Param0.z and Param0.w in v6 and v7.
    e.Smrd(Opcode::S_LOAD_DWORDX8, 8, 4, 3)
        .Mubuf(Opcode::BUFFER_LOAD_FORMAT_X, {.vdata = 4, .srsrc = 8})
        .Mubuf(Opcode::BUFFER_LOAD_FORMAT_XY, {.vdata = 6, .srsrc = 8})
        .Sop1(Opcode::S_SETPC_B64, S(0), S(0));
    FetchStage stage(e);
    stage.SetBuffer(3, Descriptor({4, 5, 6, 7}, Float, 14));
    const auto fetch = ParseFetchShader(stage.info);
    Emitted emitted;
    EmitFetchAttributes(emitted.ir, stage.info, *fetch);
    // The one-component load sets v4..v7; the later attribute overwrites v6 and v7.
    EXPECT_EQ(emitted.Registers(), (Registers{{4, "Param0.x"},
                                              {5, "Param0.y"},
                                              {6, "Param1.x"},
                                              {7, "Param1.y"},
                                              {8, "Param1.z"},
                                              {9, "Param1.w"}}));
}

TEST(GcnEmitFetch, MarksTheInfoAndReturnsTheParse) {
    FetchStage stage(OneAttributeFetch());
    // Both fields are cleared first, so the values expected below can only have been set by the
    // call to EmitFetch.
    stage.info.has_fetch_shader = 0;
    stage.info.fetch_shader_sgpr_base = 0;
    stage.SetBuffer(3, Descriptor({4, 5, 6, 7}, Float, 14));
    Encoder swappc;
    // The call's source register is what EmitFetch must record as the base of the fetch address.
    swappc.Sop1(Opcode::S_SWAPPC_B64, S(0), S(FetchStage::FetchRegister));
    GcnCodeSlice slice(swappc.Span());
    const GcnInst call = GcnDecodeContext{}.decodeInstruction(slice);
    Emitted emitted;
    const FetchShaderData fetch = EmitFetch(emitted.ir, stage.info, call);
    EXPECT_EQ(stage.info.has_fetch_shader, 1);
    EXPECT_EQ(stage.info.fetch_shader_sgpr_base, FetchStage::FetchRegister);
    EXPECT_EQ(fetch.size, 20u);
    EXPECT_EQ(fetch.vertex_offset_sgpr, 6u);
    // One attribute gives four registers, which shows that the reads were emitted as well as the
    // parse returned.
    EXPECT_EQ(emitted.Registers().size(), 4u);
}

TEST(GcnEmitFetch, AnEmptySnapshotStopsTheCompile) {
    // Runs in a child because the expected assertion ends the process.
    const auto result = orvex::test::RunForked([] {
        FetchStage stage(OneAttributeFetch());
        FetchShaderSnapshot snapshot;
        snapshot.info = &stage.info; // captured while the stage had no fetch shader
        // The guard has to stay in scope across EmitFetch, which then finds a snapshot for this
        // stage's info with no fetch data in it.
        const ScopedFetchShaderSnapshot guard(snapshot);
        Encoder swappc;
        swappc.Sop1(Opcode::S_SWAPPC_B64, S(0), S(FetchStage::FetchRegister));
        GcnCodeSlice slice(swappc.Span());
        const GcnInst call = GcnDecodeContext{}.decodeInstruction(slice);
        Emitted emitted;
        (void)EmitFetch(emitted.ir, stage.info, call);
    });
    EXPECT_EQ(orvex::test::GpuStopReason(result), "Assertion Failed!")
        << orvex::test::DescribeChild(result);
}

} // namespace
