// Ring and LDS outputs of the stages before geometry and hull shaders become attributes; lane
// reads of constant lanes take the value written there.
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "lowering_fixture.h"
#include "tests/support/gcn_encoder.h"
#include "tests/support/gpu_stop.h"
#include "tests/support/refusal.h"

namespace Shader::Optimization::Test {
namespace {

using IR::Attribute;

// (attribute, value producer's opcode, component) of every SetAttribute of the program.
using Sets = std::vector<std::tuple<Attribute, u32>>;
// Argument 0 is the attribute and argument 2 the component; the written value, argument 1, is not
// compared. The pairs come in instruction order, so the expected lists also fix the order of the
// outputs.
Sets AttributeSets(const Program& program) {
    Sets sets;
    for (const Inst* const set : Find(program, Opcode::SetAttribute)) {
        sets.emplace_back(set->Arg(0).Attribute(), ImmU32(set->Arg(2)));
    }
    return sets;
}

// A buffer access counts as a ring access when glc and slc are both set, so one parameter drives
// the two together.
IR::BufferInstInfo RingFlags(u32 offset, bool ring = true) {
    IR::BufferInstInfo flags{};
    flags.offset = offset;
    flags.glc = ring;
    flags.slc = ring;
    return flags;
}

TEST(RingAccessElimination, LocalStageLdsWritesBecomeParameters) {
    StageProgram f{HwStage::Ls, SwStage::Vertex};
    IREmitter ir = f.At(0);
    // Each parameter takes four dwords, 16 bytes. Bytes 12 to 19 are dwords 3 and 4, so this
    // single 64-bit write has to split into Param0 component 3 and Param1 component 0. The write
    // at byte 20 is dword 5, Param1 component 1.
    ir.WriteShared(64,
                   ir.PackUint2x32(ir.CompositeConstruct(ir.GetUserData(ScalarReg{0}),
                                                         ir.GetUserData(ScalarReg{1}))),
                   ir.Imm32(12u));
    ir.WriteShared(32, ir.GetUserData(ScalarReg{2}), ir.Imm32(20u));
    RingAccessElimination(f.program, RuntimeInfo{SwStage::Vertex, HwStage::Ls});
    EXPECT_EQ(AttributeSets(f.program),
              (Sets{{Attribute::Param0, 3}, {Attribute::Param1, 0}, {Attribute::Param1, 1}}));
    EXPECT_EQ(Count(f.program, Opcode::WriteSharedU64) + Count(f.program, Opcode::WriteSharedU32),
              0u);
    EXPECT_EQ(Invalid(f.program, IrForm::Ssa), "");
}

TEST(RingAccessElimination, ExportStageRingStoresBecomeOutputs) {
    StageProgram f{HwStage::Es, SwStage::Vertex};
    IREmitter ir = f.At(0);
    const Value address = ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u));
    // The ring item starts with Position0 in dwords 0 to 3, followed by the parameters with four
    // dwords each. Byte 4 is dword 1, Position0 component 1; byte 36 is dword 9, and 9 - 4 = 5
    // gives Param1 component 1.
    for (const u32 offset : {4u, 36u}) {
        ir.StoreBufferU32(1, ir.Imm32(0u), address, ir.GetUserData(ScalarReg{0}),
                          RingFlags(offset));
    }
    // Not a ring store: glc alone.
    IR::BufferInstInfo plain = RingFlags(8, false);
    plain.glc = 1;
    ir.StoreBufferU32(1, ir.Imm32(0u), address, ir.GetUserData(ScalarReg{0}), plain);
    RuntimeInfo runtime{SwStage::Vertex, HwStage::Es};
    runtime.hw_info.es.ring_item_size = 16;
    RingAccessElimination(f.program, runtime);
    EXPECT_EQ(AttributeSets(f.program), (Sets{{Attribute::Position0, 1}, {Attribute::Param1, 1}}));
    // The one store left is the plain one: an ordinary buffer write must survive the pass.
    EXPECT_EQ(Count(f.program, Opcode::StoreBufferU32), 1u);
    EXPECT_EQ(Invalid(f.program, IrForm::Ssa), "");
}

using namespace orvex::test::gcn;

constexpr u32 Pos0 = 12;
constexpr u32 Param0 = 32;

void RingLoad(Encoder& e, u32 vgpr, u32 offset) {
    e.Mubuf(Gcn::Opcode::BUFFER_LOAD_DWORD,
            {.vaddr = 0, .vdata = vgpr, .srsrc = 8, .offset = offset, .offen = true, .glc = true});
}

// A geometry shader whose copy shader exports ring dwords 0 and 1024 as the position's x and y
// and dword 2048 as Param0.x: 16 vertices of 4 bytes per output dword in the shader's ring.
struct GeometryShader : StageProgram {
    Encoder copy;
    RuntimeInfo runtime{SwStage::Geometry, HwStage::Gs};
    IREmitter ir = At(0);

    // dwords_per_vertex is the item size the runtime info claims; it does not change the copy
    // shader, so a test can make the two disagree. The default 3 matches the three loads, and
    // single_load emits just one.
    explicit GeometryShader(bool single_load = false, u32 dwords_per_vertex = 3)
        : StageProgram{HwStage::Gs, SwStage::Geometry} {
        copy.Sop1(Gcn::Opcode::S_MOV_B32, VccHi, Lit(0x1234));
        if (single_load) {
            RingLoad(copy, 3, 0);
            copy.Exp({.target = Param0, .en = 1, .vsrc = {3, 0, 0, 0}});
        } else {
            RingLoad(copy, 1, 0);
            RingLoad(copy, 2, 1024);
            copy.Exp({.target = Pos0, .en = 0b0011, .vsrc = {1, 2, 0, 0}});
            RingLoad(copy, 3, 2048);
            copy.Exp({.target = Param0, .en = 1, .vsrc = {3, 0, 0, 0}});
        }
        copy.Sopp(Gcn::Opcode::S_ENDPGM);
        HwGeometryRuntimeInfo& gs = runtime.hw_info.gs;
        // This is an address into the encoder's own words, so it is taken after the last
        // instruction is encoded, and the fixture must stay alive with its code unchanged while
        // the pass runs.
        gs.copy_shader_address = reinterpret_cast<u64>(copy.Words().data());
        gs.copy_shader_size = copy.Words().size();
        gs.output_vertices = 16;
        gs.out_vertex_data_size = dwords_per_vertex;
    }

    // The address operands are all zero, so the offset in the flags alone says which vertex and
    // dword is stored.
    void Store(u32 offset) {
        ir.StoreBufferU32(1, ir.Imm32(0u),
                          ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u)),
                          ir.GetUserData(ScalarReg{0}), RingFlags(offset));
    }
};

TEST(RingAccessElimination, GeometryOutputsGoWhereTheCopyShaderExports) {
    GeometryShader g;
    // Vertex 1 of dword 0; vertex 2 of dword 1; vertex 0 of dword 2; past the ring, dword 1.
    for (const u32 offset : {4u, 64u + 8u, 128u, 192u + 68u}) {
        // An output dword takes 16 * 4 = 64 bytes here and a step of 1024 in the copy shader.
        // Offset 72 lies in step 1, copy offset 1024, the position's y; 128 is step 2, copy offset
        // 2048, Param0. Three dwords fill 192 bytes, so 260 wraps to 68 and is y again.
        g.Store(offset);
    }
    RingAccessElimination(g.program, g.runtime);
    EXPECT_EQ(AttributeSets(g.program), (Sets{{Attribute::Position0, 0},
                                              {Attribute::Position0, 1},
                                              {Attribute::Param0, 0},
                                              {Attribute::Position0, 1}}));
    EXPECT_EQ(g.info.copy_shader_data.ring_load_count, 3u);
    EXPECT_EQ(g.info.copy_shader_data.ring_map.size(), 3u);
    EXPECT_EQ(Count(g.program, Opcode::StoreBufferU32), 0u);
    EXPECT_EQ(Invalid(g.program, IrForm::Ssa), "");
}

TEST(RingAccessElimination, CopyShaderDwordCountOverridesASmallerItemSize) {
    GeometryShader g{false, 2};
    // With the copy shader's 3 dwords, 260 wraps at 192 to 68, which is dword 1, component 1. With
    // the claimed 2 it would wrap at 128 to 4, dword 0, component 0, so the expected output tells
    // which count was used.
    g.Store(192 + 68);
    // Capture has to surround the pass, because the warning goes to stderr while it runs.
    testing::internal::CaptureStderr();
    RingAccessElimination(g.program, g.runtime);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("GPU [Render.Vulkan] <Warning> "), std::string::npos) << log;
    EXPECT_NE(log.find("VERT_ITEMSIZE 2 is different than actual number of dwords per vertex 3"),
              std::string::npos)
        << log;
    EXPECT_EQ(AttributeSets(g.program), (Sets{{Attribute::Position0, 1}}));
}

TEST(RingAccessElimination, SingleRingLoadHasNoDwordStep) {
    GeometryShader g{true, 1};
    g.Store(0);
    RingAccessElimination(g.program, g.runtime);
    // The step is the distance between loads, and one load gives none; the pass must then place
    // offset 0 without dividing by the step.
    EXPECT_EQ(g.info.copy_shader_data.offset_span, 0u);
    EXPECT_EQ(AttributeSets(g.program), (Sets{{Attribute::Param0, 0}}));
}

TEST(RingAccessElimination, GeometryInputsReadTheExportStagesAttributes) {
    struct Case {
        const char* name;
        bool idxen;
        u32 ring_offset;
        Attribute attribute;
        u32 comp;
    };
    // An input dword takes 256 bytes of the ring. 2560 / 256 is dword 10: 0 to 3 are Position0, 4
    // to 7 Param0 and 8 to 11 Param1, so it is component 2 of Param1. 256 is dword 1, Position0
    // component 1.
    const std::vector<Case> cases{
        {"Param1.z", false, 2048 + 512, Attribute::Param1, 2},
        {"Position0.y indexed", true, 256, Attribute::Position0, 1},
    };
    for (const Case& c : cases) {
        GeometryShader g;
        IR::BufferInstInfo flags = RingFlags(0);
        flags.idxen = c.idxen;
        // The vertex offset 12 in the component the index mode reads; 99 in the other.
        const u32 index = c.idxen ? 12 : 99;
        const u32 offset = c.idxen ? 99 : 12;
        const Value loaded =
            g.ir.LoadBufferU32(1, g.ir.Imm32(0u),
                               g.ir.CompositeConstruct(g.ir.Imm32(index), g.ir.Imm32(offset),
                                                       g.ir.Imm32(c.ring_offset)),
                               flags);
        g.ir.DebugPrint("v", {loaded});
        RingAccessElimination(g.program, g.runtime);
        // The load itself must turn into the bitcast, so its users keep a U32 while the attribute
        // read delivers an F32.
        const Inst& load = *loaded.Inst();
        ASSERT_EQ(load.GetOpcode(), Opcode::BitCastU32F32) << c.name;
        const Inst& attribute = *load.Arg(0).Inst();
        EXPECT_EQ(attribute.GetOpcode(), Opcode::GetAttribute) << c.name;
        EXPECT_EQ(attribute.Arg(0).Attribute(), c.attribute) << c.name;
        EXPECT_EQ(ImmU32(attribute.Arg(1)), c.comp) << c.name;
        // The vertex offset 12 divided by 4 gives vertex 3; the decoy 99 would give 24.
        EXPECT_EQ(ImmU32(attribute.Arg(2)), 3u) << c.name;
        EXPECT_EQ(Invalid(g.program, IrForm::Ssa), "") << c.name;
    }
}

// A per-lane value, as a vector register holds one.
U32 Vector(IREmitter& ir, u32 n) {
    return ir.GetAttributeU32(Attribute::LocalInvocationId, n);
}

TEST(ReadLaneElimination, ReadThroughTwoWritesTakesTheWrittenValue) {
    ProgramFixture f{1};
    IREmitter ir = f.At(0);
    const U32 x = Vector(ir, 0);
    const U32 a = ir.GetUserData(ScalarReg{1});
    const U32 b = ir.GetUserData(ScalarReg{2});
    // The inner write puts a in lane 3, the outer one b in lane 5. A read of lane 3 has to step
    // over the outer write, which is possible because both lane numbers are constants and 5
    // differs from 3.
    const U32 vector = ir.WriteLane(ir.WriteLane(x, a, ir.Imm32(3u)), b, ir.Imm32(5u));
    const U32 lane3 = ir.ReadLane(vector, ir.Imm32(3u));
    const U32 lane5 = ir.ReadLane(vector, ir.Imm32(5u));
    const U32 dynamic = ir.ReadLane(vector, ir.GetUserData(ScalarReg{3}));
    // A write to a lane unknown at compile time may hit lane 3.
    const U32 unknown =
        ir.ReadLane(ir.WriteLane(vector, b, ir.GetUserData(ScalarReg{4})), ir.Imm32(3u));
    ir.DebugPrint("v", {lane3, lane5, dynamic, unknown});
    Inst& print = f[0]->back();
    ReadLaneEliminationPass(f.program);
    EXPECT_EQ(print.Arg(1), a);
    EXPECT_EQ(print.Arg(2), b);
    EXPECT_EQ(print.Arg(3), dynamic);
    EXPECT_EQ(dynamic.Inst()->GetOpcode(), Opcode::ReadLane);
    EXPECT_EQ(print.Arg(4), unknown);
    EXPECT_EQ(unknown.Inst()->GetOpcode(), Opcode::ReadLane);
}

// 0 entry -> 1 header <-> 2 body; 1 -> 3 exit. The body writes lane 2 of the header's phi.
TEST(ReadLaneElimination, LoopPhiGivesAPhiOfTheLane) {
    ProgramFixture f{4, {{0, 1}, {1, 2}, {2, 1}, {1, 3}}};
    f[0]->AppendNewInst(Opcode::UndefU32);
    Inst* const undef = &f[0]->back();
    // Created empty because its back-edge operand is the lane write built from the phi itself; the
    // operands follow once that exists.
    Inst* const phi = AddPhi(f[1], IR::Type::U32, {});
    IREmitter body = f.At(2);
    const U32 written = body.GetUserData(ScalarReg{4});
    const U32 next = body.WriteLane(U32{Value{phi}}, written, body.Imm32(2u));
    phi->AddPhiOperand(f[0], Value{undef});
    phi->AddPhiOperand(f[2], next);
    IREmitter exit = f.At(3);
    // The read sits behind the loop, where a search for lane 2 meets the phi, then the write in
    // the body. The result needs a phi of its own: undefined when coming from the entry, the
    // written value when coming from the body.
    exit.DebugPrint("v", {exit.ReadLane(U32{Value{phi}}, exit.Imm32(2u))});
    Inst& print = f[3]->back();
    ReadLaneEliminationPass(f.program);
    const Value lane = print.Arg(1);
    ASSERT_TRUE(lane.IsPhi());
    const Inst& lane_phi = *lane.Inst();
    EXPECT_EQ(lane_phi.Type(), IR::Type::U32);
    // The lane phi belongs beside the vector phi, where both incoming edges meet, and not in the
    // exit block that asks for it.
    EXPECT_EQ(lane_phi.GetParent(), f[1]);
    ASSERT_EQ(lane_phi.NumArgs(), 2u);
    EXPECT_EQ(lane_phi.PhiBlock(0), f[0]);
    EXPECT_EQ(lane_phi.Arg(0), Value{undef});
    EXPECT_EQ(lane_phi.PhiBlock(1), f[2]);
    EXPECT_EQ(lane_phi.Arg(1), written);
    EXPECT_EQ(Invalid(f.program, IrForm::Ssa), "");
}

// 0 -> 1, 0 -> 2, 1 -> 3, 2 -> 3: both sides write the same value to lane 3.
TEST(ReadLaneElimination, PhiOfOneValueIsRemoved) {
    ProgramFixture f{4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}};
    IREmitter entry = f.At(0);
    const U32 x = Vector(entry, 0);
    const U32 a = entry.GetUserData(ScalarReg{1});
    IREmitter left = f.At(1);
    const U32 w1 = left.WriteLane(x, a, left.Imm32(3u));
    IREmitter right = f.At(2);
    const U32 w2 = right.WriteLane(x, a, right.Imm32(3u));
    // Resolving lane 3 on both edges gives a phi of a and a, which must collapse to a. That is
    // allowed since a is defined in the entry block, ahead of both branches.
    Inst* const phi = AddPhi(f[3], IR::Type::U32, {{f[1], w1}, {f[2], w2}});
    IREmitter merge = f.At(3);
    merge.DebugPrint("v", {merge.ReadLane(U32{Value{phi}}, merge.Imm32(3u))});
    Inst& print = f[3]->back();
    ReadLaneEliminationPass(f.program);
    EXPECT_EQ(print.Arg(1), a);
    // Only the vector phi is left in the merge block.
    EXPECT_EQ(Count(f.program, Opcode::Phi), 1u);
    EXPECT_EQ(Invalid(f.program, IrForm::Ssa), "");
}

TEST(ReadLaneElimination, ReadsItCannotResolveStay) {
    struct Case {
        const char* name;
        // Builds the vector of the read in block 3 (a merge of blocks 1 and 2).
        Value (*vector)(ProgramFixture& f);
    };
    const std::vector<Case> cases{
        {"phi operand is a lane read",
         [](ProgramFixture& f) -> Value {
             // A lane of an undefined vector, read at a lane unknown at compile time.
             f[1]->AppendNewInst(Opcode::UndefU32);
             const U32 undef{Value{&f[1]->back()}};
             IREmitter left = f.At(1);
             // The right side does write lane 3, but a phi of the lane needs a value on both
             // edges, and this operand is itself a lane read with no write to follow.
             const U32 read = left.ReadLane(undef, left.GetUserData(ScalarReg{6}));
             IREmitter right = f.At(2);
             const U32 w = right.WriteLane(Vector(right, 0), right.GetUserData(ScalarReg{1}),
                                           right.Imm32(3u));
             return Value{AddPhi(f[3], IR::Type::U32, {{f[1], read}, {f[2], w}})};
         }},
        {"write of a lane unknown at compile time",
         [](ProgramFixture& f) -> Value {
             // Lane 3 holds a on both sides, unless the left side's later write hits it.
             IREmitter left = f.At(1);
             const U32 a = left.GetUserData(ScalarReg{1});
             // Ignoring the outer write would give a on both sides and fold the read, as in
             // PhiOfOneValueIsRemoved.
             const U32 w =
                 left.WriteLane(left.WriteLane(Vector(left, 0), a, left.Imm32(3u)),
                                left.GetUserData(ScalarReg{5}), left.GetUserData(ScalarReg{2}));
             IREmitter right = f.At(2);
             const U32 v = right.WriteLane(Vector(right, 0), a, right.Imm32(3u));
             return Value{AddPhi(f[3], IR::Type::U32, {{f[1], w}, {f[2], v}})};
         }},
        {"vector register read",
         [](ProgramFixture& f) -> Value {
             IREmitter merge = f.At(3);
             return Vector(merge, 2);
         }},
    };
    for (const Case& c : cases) {
        ProgramFixture f{4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}};
        // The vector must be built first, so that whatever the case adds to block 3 stands before
        // the read that uses it.
        const Value vector = c.vector(f);
        IREmitter merge = f.At(3);
        const U32 read = merge.ReadLane(U32{vector}, merge.Imm32(3u));
        merge.DebugPrint("v", {read});
        ReadLaneEliminationPass(f.program);
        EXPECT_EQ(read.Inst()->GetOpcode(), Opcode::ReadLane) << c.name;
        EXPECT_EQ(f[3]->back().Arg(1), read) << c.name;
    }
}

TEST(RingAccessElimination, RefusesRingAccessesItCannotPlace) {
    orvex::test::ExpectRefusals({
        {"local stage write at a run-time address",
         [] {
             StageProgram f{HwStage::Ls, SwStage::Vertex};
             IREmitter ir = f.At(0);
             // The address is a register value, so no parameter and component can be worked out
             // for it.
             ir.WriteShared(32, ir.Imm32(1u), ir.GetUserData(ScalarReg{0}));
             RingAccessElimination(f.program, RuntimeInfo{SwStage::Vertex, HwStage::Ls});
         },
         "the local stage writes its outputs at an LDS address it computes"},
        {"export ring store past the item size",
         [] {
             StageProgram f{HwStage::Es, SwStage::Vertex};
             IREmitter ir = f.At(0);
             // A 16-dword item ends at byte 63, so 64 is the first offset out of range.
             ir.StoreBufferU32(1, ir.Imm32(0u),
                               ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u)),
                               ir.Imm32(1u), RingFlags(64));
             RuntimeInfo runtime{SwStage::Vertex, HwStage::Es};
             runtime.hw_info.es.ring_item_size = 16;
             RingAccessElimination(f.program, runtime);
         },
         "ring store at byte 64 of a 16-dword item"},
        {"geometry output the copy shader does not export",
         [] {
             GeometryShader g;
             g.Store(192 - 4 + 192);
             // With 32 vertices three dwords fill 3 * 32 * 4 = 384 bytes, so offset 380 does not
             // wrap. In the copy shader's 64-byte steps it falls in step 5, and 5 * 1024 = 5120
             // lies past the last load at 2048. With the fixture's 16 vertices it would wrap at
             // 192 to 188, step 2, and be found.
             g.runtime.hw_info.gs.output_vertices = 32;
             RingAccessElimination(g.program, g.runtime);
         },
         "the copy shader reads no output at ring offset 5120"},
        {"geometry input at a run-time ring offset",
         [] {
             GeometryShader g;
             // The third address component selects the attribute, and a register value there
             // leaves no constant to divide into a dword.
             g.ir.DebugPrint(
                 "v", {g.ir.LoadBufferU32(1, g.ir.Imm32(0u),
                                          g.ir.CompositeConstruct(g.ir.Imm32(0u), g.ir.Imm32(0u),
                                                                  g.ir.GetUserData(ScalarReg{2})),
                                          RingFlags(0))});
             RingAccessElimination(g.program, g.runtime);
         },
         "Geometry shader ring load with an offset unknown at compile time"},
    });
}

TEST(ReadLaneElimination, StopsOnAPhiOfOnlyItself) {
    orvex::test::ExpectGpuStops({
        {"self-only phi",
         [] {
             // 0 -> 1 <-> 1: the loop's vector phi merges only itself.
             ProgramFixture f{2, {{0, 1}, {1, 1}}};
             // The phi gets itself as its sole operand, so no value ever enters the cycle and a
             // lane phi built from it has nothing to collapse to. The pass has to stop here
             // instead of making up a value.
             Inst* const phi = AddPhi(f[1], IR::Type::U32, {});
             phi->AddPhiOperand(f[1], Value{phi});
             IREmitter body = f.At(1);
             body.DebugPrint("v", {body.ReadLane(U32{Value{phi}}, body.Imm32(0u))});
             ReadLaneEliminationPass(f.program);
         },
         "Assertion Failed!"},
    });
}

} // namespace
} // namespace Shader::Optimization::Test
