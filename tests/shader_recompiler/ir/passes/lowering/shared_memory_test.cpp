// Shared memory on hosts without explicit workgroup layout or with less workgroup memory than the
// console, and clip distances from user clip planes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lowering_fixture.h"
#include "tests/shader_recompiler/ir/passes/evaluator.h"
#include "tests/support/gpu_stop.h"
#include "tests/support/refusal.h"

namespace Shader::Optimization::Test {
namespace {

// Builds small IR programs by hand, runs one lowering pass over each and checks what the pass
// leaves behind. The checks count opcodes, compare the program's text or operands, or run the
// lowered block with RunLockstep and compare the printed values. The first test covers the masks
// that sum up which widths a program accesses, the next two groups cover splitting shared accesses
// and moving them to a storage buffer, and the last covers clip distances. Each case makes its own
// fixture, so no program state passes from one to the next.
constexpr u32 U8Bit = static_cast<u32>(IR::Type::U8);
constexpr u32 U16Bit = static_cast<u32>(IR::Type::U16);
constexpr u32 U32Bit = static_cast<u32>(IR::Type::U32);
constexpr u32 U64Bit = static_cast<u32>(IR::Type::U64);

// The software driver's limits: 32 KiB of workgroup memory, no explicit layout.
Profile SoftwareDriver() {
    Profile profile;
    // Workgroup memory above this many bytes has to move to a buffer: the 65536 used below exceeds
    // 32768, while 16384 fits and moves only for another reason.
    profile.max_shared_memory_size = 32 * 1024;
    profile.support_workgroup_explicit_layout_16bit = 0;
    return profile;
}

// The type mask is the union of the widths of all shared accesses, plain or atomic, so a barrier
// alone gives 0. The special mask picks out the 64-bit compare-swap: a 32-bit add gives nothing
// there, while the compare-swap sets U64Bit in both masks.
TEST(SharedMemoryTypes, WidthsOfAccessesAndAtomics) {
    struct Case {
        const char* name;
        void (*build)(IREmitter& ir);
        u32 types;
        u32 special;
    };
    const std::vector<Case> cases{
        {"none",
         [](IREmitter& ir) {
             ir.Barrier();
         },
         0, 0},
        {"16-bit write",
         [](IREmitter& ir) {
             ir.WriteShared(16, ir.Imm16(1), ir.Imm32(0u));
         },
         U16Bit, 0},
        {"32-bit atomic and 64-bit load",
         [](IREmitter& ir) {
             ir.DebugPrint("v", {ir.SharedAtomicIAdd(ir.Imm32(0u), ir.Imm32(1u)),
                                 ir.LoadShared(64, false, ir.Imm32(8u))});
         },
         U32Bit | U64Bit, 0},
        {"64-bit compare-swap",
         [](IREmitter& ir) {
             ir.SharedAtomicCmpSwap(ir.Imm32(0u), ir.Imm64(u64{1}), ir.Imm64(u64{2}));
         },
         U64Bit, U64Bit},
    };
    for (const Case& c : cases) {
        ProgramFixture f{1};
        IREmitter ir = f.At(0);
        c.build(ir);
        EXPECT_EQ(CalculateSharedMemoryTypes(f.program), c.types) << c.name;
        EXPECT_EQ(CalculateSpecialSharedAtomicTypes(f.program), c.special) << c.name;
    }
}

// A 16-bit read of the word 0xAAAABBBB stored at byte 4.
u64 ReadHalf(u32 address) {
    ProgramFixture f{1};
    IREmitter ir = f.At(0);
    ir.WriteShared(32, ir.Imm32(0xAAAABBBBu), ir.Imm32(4u));
    ir.DebugPrint("v", {ir.UConvert(32, ir.LoadShared(16, false, ir.Imm32(address)))});
    SharedMemorySimplifyPass(f.program, SoftwareDriver());
    EXPECT_EQ(Count(f.program, Opcode::LoadSharedU16), 0u);
    EXPECT_EQ(Invalid(f.program, IrForm::Ssa), "");
    return RunLockstep(*f[0], {1, 1}).at(0).at(0);
}

TEST(SharedMemorySimplify, SixteenBitReadsTakeTheirHalfOfTheWord) {
    // Byte 6 lies two bytes into the word at 4, so the result is bits 16 to 31, 0xAAAA; byte 4
    // gives bits 0 to 15, 0xBBBB.
    EXPECT_EQ(ReadHalf(6), 0xAAAAu);
    EXPECT_EQ(ReadHalf(4), 0xBBBBu);
}

// Two invocations write the two halves of one word in the same step: both values must land.
TEST(SharedMemorySimplify, ConcurrentHalfWritesOfOneWordBothLand) {
    ProgramFixture f{1};
    IREmitter ir = f.At(0);
    const U32 index = ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex);
    // Invocation 0 gets (0 + 1) * 0x1111 = 0x1111 and invocation 1 gets 0x2222, so the word read
    // back shows whose half landed.
    const U32 value{ir.IMul(ir.IAdd(index, ir.Imm32(1u)), ir.Imm32(0x1111u))};
    ir.WriteShared(16, ir.UConvert(16, value), ir.IMul(index, ir.Imm32(2u)));
    // The barrier puts both writes before the read, so both invocations print the finished word.
    ir.Barrier();
    ir.DebugPrint("v", {ir.LoadShared(32, false, ir.Imm32(0u))});
    SharedMemorySimplifyPass(f.program, SoftwareDriver());
    EXPECT_EQ(Count(f.program, Opcode::WriteSharedU16), 0u);
    EXPECT_EQ(Invalid(f.program, IrForm::Ssa), "");
    const auto prints = RunLockstep(*f[0], {2, 2});
    // Invocation 1's 0x2222 sits in the high half above invocation 0's 0x1111. If each invocation
    // loaded the word, merged its half and stored it back, both would start from the same old word
    // and the later store would erase the other's half.
    EXPECT_EQ(prints.at(0), (std::vector<u64>{0x22221111, 0x22221111}));
}

TEST(SharedMemorySimplify, SixtyFourBitAccessesSplitUnlessAtomicsNeedThem) {
    for (const bool has_atomic : {false, true}) {
        ProgramFixture f{1};
        IREmitter ir = f.At(0);
        const U32 address = ir.GetUserData(ScalarReg{0});
        ir.WriteShared(64, ir.LoadShared(64, false, address), ir.IAdd(address, ir.Imm32(8u)));
        if (has_atomic) {
            // The atomic needs the memory as 64-bit values, so the load and the write beside it
            // must stay whole.
            ir.SharedAtomicIAdd(address, ir.Imm64(u64{1}));
        }
        SharedMemorySimplifyPass(f.program, SoftwareDriver());
        EXPECT_EQ(Count(f.program, Opcode::LoadSharedU64), has_atomic ? 1u : 0u);
        EXPECT_EQ(Count(f.program, Opcode::WriteSharedU64), has_atomic ? 1u : 0u);
        // Without the atomic, the one 64-bit load becomes two 32-bit loads and the one write two
        // 32-bit writes; with it, no 32-bit access appears.
        EXPECT_EQ(Count(f.program, Opcode::LoadSharedU32), has_atomic ? 0u : 2u);
        EXPECT_EQ(Count(f.program, Opcode::WriteSharedU32), has_atomic ? 0u : 2u);
        EXPECT_EQ(Invalid(f.program, IrForm::Ssa), "");
    }
    // Low half first, at a and a + 4.
    ProgramFixture f{1};
    IREmitter ir = f.At(0);
    // Distinct halves make a swapped order visible: 0x11111111 at 16 is the low half and
    // 0x22222222 at 20 the high half of the value loaded from 16.
    ir.WriteShared(32, ir.Imm32(0x11111111u), ir.Imm32(16u));
    ir.WriteShared(32, ir.Imm32(0x22222222u), ir.Imm32(20u));
    const U64 loaded{ir.LoadShared(64, false, ir.Imm32(16u))};
    ir.WriteShared(64, loaded, ir.Imm32(32u));
    ir.DebugPrint("v", {loaded});
    ir.DebugPrint("v", {ir.LoadShared(32, false, ir.Imm32(36u))});
    SharedMemorySimplifyPass(f.program, SoftwareDriver());
    const auto prints = RunLockstep(*f[0], {1, 1});
    EXPECT_EQ(prints.at(0).at(0), 0x2222222211111111u);
    EXPECT_EQ(prints.at(1).at(0), 0x22222222u);
}

TEST(SharedMemorySimplify, OnlyComputeShadersOnHostsWithoutExplicitLayout) {
    // Each round gives the pass one reason to do nothing: first a fragment hardware stage without
    // explicit layout, then a compute stage with it. The software stage is Compute both times, so
    // the hardware stage decides the first round.
    for (const bool explicit_layout : {false, true}) {
        StageProgram f{explicit_layout ? HwStage::Cs : HwStage::Fs, SwStage::Compute};
        IREmitter ir = f.At(0);
        ir.DebugPrint("v", {ir.LoadShared(16, false, ir.Imm32(2u))});
        Profile profile = SoftwareDriver();
        profile.support_workgroup_explicit_layout_16bit = explicit_layout ? 1 : 0;
        const std::string before = f.Text();
        SharedMemorySimplifyPass(f.program, profile);
        EXPECT_EQ(f.Text(), before);
    }
}

// A one-block compute program together with the runtime info that SharedMemoryToStoragePass reads.
// The constructor argument is the workgroup memory size in bytes; the pass weighs it against the
// profile's limit and uses it as the distance between two workgroups' areas in the buffer.
struct ComputeShader : ProgramFixture {
    RuntimeInfo runtime{SwStage::Compute, HwStage::Cs};
    IREmitter ir = At(0);

    explicit ComputeShader(u32 shared_memory) : ProgramFixture{1} {
        runtime.hw_info.cs.shared_memory_size = shared_memory;
    }
};

TEST(SharedMemoryToStorage, LargeWorkgroupMemoryMovesToABuffer) {
    ComputeShader c{32768};
    // Byte 8 becomes element 2 for workgroup 0 and (8 + 32768) / 4 = 8194 for workgroup 1, so the
    // two use separate parts of the buffer.
    c.ir.DebugPrint("v", {c.ir.LoadShared(32, false, c.ir.Imm32(8u))});
    Profile profile;
    profile.max_shared_memory_size = 16384;
    // With explicit layout available, only the size, 32768 against a limit of 16384, is left to
    // force the move.
    profile.support_workgroup_explicit_layout_16bit = 1;
    SharedMemoryToStoragePass(c.program, c.runtime, profile);
    ASSERT_EQ(c.info.buffers.size(), 1u);
    const BufferResource& buffer = c.info.buffers[0];
    EXPECT_EQ(buffer.buffer_type, BufferType::SharedMemory);
    EXPECT_EQ(buffer.used_types, U32Bit);
    // The record counts as written although the program only loads from it.
    EXPECT_EQ(buffer.is_written, 1u);
    // Workgroup w's dword at byte 8 is element (8 + 32768 w) / 4.
    EXPECT_EQ(c.Text(), "Block $0 predecessors []\n"
                        "%2     = GetAttributeU32 WorkgroupIndex, #0 (uses: 1)\n"
                        "%3     = IMul32 %2, #32768 (uses: 1)\n"
                        "%4     = IAdd32 #8, %3 (uses: 1)\n"
                        "%5     = ShiftRightLogical32 %4, #2 (uses: 1)\n"
                        "%6     = LoadBufferU32 #0, %5 (uses: 1)\n"
                        "         DebugPrint <unknown immediate type>, %6, %7, %8, %9\n"
                        "\n");
    EXPECT_EQ(Invalid(c.program, IrForm::Ssa), "");
}

TEST(SharedMemoryToStorage, EveryAccessKindHasItsBufferForm) {
    ComputeShader c{65536};
    IREmitter& ir = c.ir;
    // Run-time values keep the buffer index an instruction; the loop below takes Inst() of that
    // operand and so needs an instruction there.
    const U32 a = ir.GetUserData(ScalarReg{0});
    const U32 v = ir.GetUserData(ScalarReg{1});
    const U64 v64{ir.PackUint2x32(ir.CompositeConstruct(v, v))};
    ir.WriteShared(8, v, a);
    ir.WriteShared(16, ir.UConvert(16, v), a);
    ir.WriteShared(32, v, a);
    ir.WriteShared(64, v64, a);
    // Values in braces are evaluated from left to right, so the accesses are emitted in the order
    // written, which the ordered lists of opcodes and shifts below depend on.
    ir.DebugPrint("l", {ir.LoadShared(16, false, a), ir.LoadShared(32, false, a),
                        ir.LoadShared(64, false, a)});
    ir.DebugPrint("a", {ir.SharedAtomicIAdd(a, v), ir.SharedAtomicIAdd(a, v64),
                        ir.SharedAtomicISub(a, v), ir.SharedAtomicIMin(a, v, true)});
    // The last argument chooses signed or unsigned: true must give the SMin and SMax forms, false
    // the UMin and UMax forms.
    ir.DebugPrint("a", {ir.SharedAtomicIMin(a, v64, false), ir.SharedAtomicIMax(a, v, true),
                        ir.SharedAtomicIMax(a, v64, false), ir.SharedAtomicInc(a, v)});
    ir.DebugPrint("a", {ir.SharedAtomicDec(a, v), ir.SharedAtomicAnd(a, v), ir.SharedAtomicOr(a, v),
                        ir.SharedAtomicXor(a, v)});
    ir.DebugPrint("a", {ir.SharedAtomicCmpSwap(a, v, a)});
    SharedMemoryToStoragePass(c.program, c.runtime, SoftwareDriver());
    ASSERT_EQ(c.info.buffers.size(), 1u);
    EXPECT_EQ(c.info.buffers[0].used_types, U8Bit | U16Bit | U32Bit | U64Bit);
    EXPECT_EQ(CalculateSharedMemoryTypes(c.program), 0u);
    std::vector<std::string> ops;
    std::vector<u32> shifts;
    for (const Inst& inst : *c[0]) {
        const std::string_view name = NameOf(inst.GetOpcode());
        if (name.starts_with("LoadBuffer") || name.starts_with("StoreBuffer") ||
            name.starts_with("BufferAtomic")) {
            ops.emplace_back(name);
            // Bytes are indexed by the byte offset itself.
            const IR::Inst& index = *inst.Arg(1).Inst();
            // The shift is the base-2 logarithm of the access width in bytes: 1 for 16 bits, 2 for
            // 32, 3 for 64. An 8-bit access has no shift instruction and is recorded as 0.
            shifts.push_back(index.GetOpcode() == Opcode::ShiftRightLogical32
                                 ? ImmU32(index.Arg(1))
                                 : 0);
        }
        if (name == "BufferAtomicInc32" || name == "BufferAtomicDec32") {
            EXPECT_EQ(inst.Arg(2).Inst(), v.Inst()) << name << " keeps its limit";
        }
    }
    EXPECT_EQ(ops, (std::vector<std::string>{
                       "StoreBufferU8", "StoreBufferU16", "StoreBufferU32", "StoreBufferU64",
                       "LoadBufferU16",
                       "LoadBufferU32", "LoadBufferU64", "BufferAtomicIAdd32", "BufferAtomicIAdd64",
                       "BufferAtomicISub32", "BufferAtomicSMin32", "BufferAtomicUMin64",
                       "BufferAtomicSMax32", "BufferAtomicUMax64", "BufferAtomicInc32",
                       "BufferAtomicDec32", "BufferAtomicAnd32", "BufferAtomicOr32",
                       "BufferAtomicXor32", "BufferAtomicCmpSwap32"}));
    EXPECT_EQ(shifts, (std::vector<u32>{0, 1, 2, 3, 1, 2, 3, 2, 3, 2, 2, 3, 2, 3, 2, 2, 2, 2, 2, 2}));
    EXPECT_EQ(Invalid(c.program, IrForm::Ssa), "");
}

TEST(SharedMemoryToStorage, WhenTheHostKeepsWorkgroupMemory) {
    struct Case {
        const char* name;
        u32 shared_memory;
        bool explicit_layout;
        bool with_u64_atomic;
        bool moved;
    };
    const std::vector<Case> cases{
        {"above 32 KiB on the software driver", 65536, false, false, true},
        {"within the limit, one width", 16384, false, false, false},
        {"within the limit, U32 with 64-bit atomics", 16384, false, true, true},
        {"within the limit with explicit layout", 16384, true, true, false},
    };
    for (const Case& c : cases) {
        ComputeShader s{c.shared_memory};
        // A single 32-bit write gives the program one width; the 64-bit atomic below adds a
        // second. Without explicit layout this mix forces the move even for 16384 bytes, while
        // with it the memory can stay.
        s.ir.WriteShared(32, s.ir.Imm32(1u), s.ir.Imm32(0u));
        if (c.with_u64_atomic) {
            s.ir.SharedAtomicIAdd(s.ir.Imm32(8u), s.ir.Imm64(u64{1}));
        }
        Profile profile = SoftwareDriver();
        profile.support_workgroup_explicit_layout_16bit = c.explicit_layout ? 1 : 0;
        SharedMemoryToStoragePass(s.program, s.runtime, profile);
        EXPECT_EQ(s.info.buffers.size(), c.moved ? 1u : 0u) << c.name;
        EXPECT_EQ(Count(s.program, Opcode::WriteSharedU32), c.moved ? 0u : 1u) << c.name;
    }
    // Not a compute shader.
    StageProgram fragment{HwStage::Fs, SwStage::Fragment};
    IREmitter ir = fragment.At(0);
    ir.WriteShared(32, ir.Imm32(1u), ir.Imm32(0u));
    RuntimeInfo runtime{SwStage::Fragment, HwStage::Fs};
    SharedMemoryToStoragePass(fragment.program, runtime, SoftwareDriver());
    EXPECT_EQ(fragment.info.buffers.size(), 0u);
}

// The IR's buffer atomics have 64-bit forms only for add, minimum and maximum.
TEST(SharedMemoryToStorage, RefusesSixtyFourBitAtomicsWithoutABufferForm) {
    // Builds a shader whose 65536 bytes exceed the driver's 32768, so the pass has to move the
    // atomic and meets the missing 64-bit buffer form.
    const auto move = [](Value (*atomic)(IREmitter & ir, const U32& a, const U64& v)) {
        ComputeShader c{65536};
        const U32 a = c.ir.GetUserData(ScalarReg{0});
        const U64 v{c.ir.PackUint2x32(c.ir.CompositeConstruct(a, a))};
        c.ir.DebugPrint("v", {atomic(c.ir, a, v)});
        SharedMemoryToStoragePass(c.program, c.runtime, SoftwareDriver());
    };
    const auto reason = [](const char* op) {
        return std::string{""} + op +
               " in shared memory moved to a storage buffer has no buffer form";
    };
    orvex::test::ExpectRefusals({
        {"increment",
         [&] {
             move([](IREmitter& ir, const U32& a, const U64& v) -> Value {
                 return ir.SharedAtomicInc(a, v);
             });
         },
         reason("SharedAtomicInc64")},
        {"decrement",
         [&] {
             move([](IREmitter& ir, const U32& a, const U64& v) -> Value {
                 return ir.SharedAtomicDec(a, v);
             });
         },
         reason("SharedAtomicDec64")},
        {"subtract",
         [&] {
             move([](IREmitter& ir, const U32& a, const U64& v) -> Value {
                 return ir.SharedAtomicISub(a, v);
             });
         },
         reason("SharedAtomicISub64")},
        {"and",
         [&] {
             move([](IREmitter& ir, const U32& a, const U64& v) -> Value {
                 return ir.SharedAtomicAnd(a, v);
             });
         },
         reason("SharedAtomicAnd64")},
        {"or",
         [&] {
             move([](IREmitter& ir, const U32& a, const U64& v) -> Value {
                 return ir.SharedAtomicOr(a, v);
             });
         },
         reason("SharedAtomicOr64")},
        {"xor",
         [&] {
             move([](IREmitter& ir, const U32& a, const U64& v) -> Value {
                 return ir.SharedAtomicXor(a, v);
             });
         },
         reason("SharedAtomicXor64")},
        {"compare-swap",
         [&] {
             move([](IREmitter& ir, const U32& a, const U64& v) -> Value {
                 return ir.SharedAtomicCmpSwap(a, v, v);
             });
         },
         reason("SharedAtomicCmpSwap64")},
    });
}

// A vertex shader that writes its position (from Param0) in block 0 and, when `split`, the w
// component again in block 1.
struct VertexShader : StageProgram {
    RuntimeInfo runtime{SwStage::Vertex, HwStage::Vs};

    // The two blocks run 0 to 1. mask has one bit per clip plane, and components below 4 leaves
    // the upper position components unwritten, so no full dot product can be formed.
    VertexShader(u32 mask, bool split = false, u32 components = 4)
        : StageProgram{HwStage::Vs, SwStage::Vertex, 2, {{0, 1}}} {
        IREmitter ir = At(0);
        for (u32 comp = 0; comp < components; ++comp) {
            ir.SetAttribute(IR::Attribute::Position0, ir.GetAttribute(IR::Attribute::Param0, comp),
                            comp);
        }
        // A write of another attribute follows the position, which makes it the fifth SetAttribute
        // of a full position; the tests index the list on that: 0 to 3 position, 4 Param1.
        ir.SetAttribute(IR::Attribute::Param1, ir.Imm32(1.0f));
        IREmitter next = At(1);
        if (split) {
            // A constant, so a test can tell this later w from the one that block 0 copies from
            // Param0.
            next.SetAttribute(IR::Attribute::Position0, next.Imm32(1.0f), 3);
        }
        next.Epilogue();
        runtime.hw_info.vs.user_clip_plane_mask = mask;
    }
};

TEST(UserClipPlanes, EnabledPlanesGiveClipDistances) {
    VertexShader v{0b000101};
    LowerUserClipPlanes(v.program, v.runtime);
    ASSERT_EQ(v.info.buffers.size(), 1u);
    EXPECT_EQ(v.info.buffers[0].buffer_type, BufferType::UserClipPlanes);
    EXPECT_EQ(v.info.buffers[0].used_types, static_cast<u32>(IR::Type::F32));
    EXPECT_EQ(v.info.buffers[0].is_written, 0u);
    const std::vector<Inst*> planes = Find(v.program, Opcode::LoadBufferF32x4);
    ASSERT_EQ(planes.size(), 2u);
    // The index counts floats, four to a plane. Mask bits 0 and 2 are set, so the second load is
    // plane 2, at 2 * 4 = 8.
    EXPECT_EQ(ImmU32(planes[0]->Arg(1)), 0u);
    EXPECT_EQ(ImmU32(planes[1]->Arg(1)), 8u);
    const std::vector<Inst*> distances = Find(v.program, Opcode::SetAttribute);
    ASSERT_EQ(distances.size(), 7u);
    // The distances go where the program ends, in front of its epilogue.
    EXPECT_EQ(distances[4]->Arg(0).Attribute(), IR::Attribute::Param1);
    EXPECT_EQ(distances[5]->GetParent(), v.program.blocks[1]);
    EXPECT_EQ(std::next(IR::Block::InstructionList::s_iterator_to(*distances[6]))->GetOpcode(),
              Opcode::Epilogue);
    for (const u32 i : {0u, 1u}) {
        const Inst& distance = *distances[5 + i];
        EXPECT_EQ(distance.Arg(0).Attribute(), IR::Attribute::ClipDistance);
        // The component is the plane's own number, 0 and 2, not its place among the enabled
        // planes.
        EXPECT_EQ(ImmU32(distance.Arg(2)), 2 * i);
        // x p0, then fused multiply-adds of y, z and w, innermost first.
        const Inst* term = distance.Arg(1).Inst();
        for (u32 k = 3; k >= 1; --k) {
            ASSERT_EQ(term->GetOpcode(), Opcode::FPFma32);
            // The walk goes from the outermost operation inward: w first, then z and y, with the x
            // product left as the innermost term. Each first operand must be the value written to
            // that position component.
            EXPECT_EQ(term->Arg(0), distances[k]->Arg(1));
            term = term->Arg(2).Inst();
        }
        EXPECT_EQ(term->GetOpcode(), Opcode::FPMul32);
        EXPECT_EQ(term->Arg(0), distances[0]->Arg(1));
    }
    EXPECT_EQ(Invalid(v.program, IrForm::Ssa), "");
}

// w written again in the block that ends the program: the distances take that w and the other
// components from the first block.
TEST(UserClipPlanes, DistancesTakeTheLastWriteOfEachComponent) {
    VertexShader v{0b1, true};
    LowerUserClipPlanes(v.program, v.runtime);
    const std::vector<Inst*> writes = Find(v.program, Opcode::SetAttribute);
    ASSERT_EQ(writes.size(), 7u);
    const Inst& distance = *writes[6];
    ASSERT_EQ(distance.Arg(0).Attribute(), IR::Attribute::ClipDistance);
    const Inst* term = distance.Arg(1).Inst();
    ASSERT_EQ(term->GetOpcode(), Opcode::FPFma32);
    // The w in block 1 is an immediate 1.0 and the one in block 0 an attribute read, so an
    // immediate here means the later write won.
    EXPECT_TRUE(term->Arg(0).IsImmediate());
    EXPECT_EQ(term->Arg(0).F32(), 1.0f);
    term = term->Arg(2).Inst();
    for (u32 k = 2; k >= 1; --k) {
        ASSERT_EQ(term->GetOpcode(), Opcode::FPFma32);
        EXPECT_EQ(term->Arg(0), writes[k]->Arg(1));
        term = term->Arg(2).Inst();
    }
    EXPECT_EQ(term->Arg(0), writes[0]->Arg(1));
    EXPECT_EQ(Invalid(v.program, IrForm::Ssa), "");
}

// Planes are applied only if one is enabled, all four position components are written and the
// shader exports no clip distances itself. In each of the other cases the buffer record is still
// made but nothing loads from it; just the last case logs a warning.
TEST(UserClipPlanes, PlanesNotAppliedKeepTheBufferRecord) {
    struct Case {
        const char* name;
        u32 mask;
        bool split;
        u32 components;
        u32 exports_clip; // Output code of an extra position export, or 0
        const char* warning;
    };
    const std::vector<Case> cases{
        {"no plane enabled", 0, false, 4, 0, nullptr},
        {"three position components", 0b1, false, 3, 0, nullptr},
        {"own clip distances", 0b1, false, 4, static_cast<u32>(Output::ClipDist0) + 2,
         "Skipping user clip plane lowering: shader 0x1234 exports its own clip distances"},
    };
    for (const Case& c : cases) {
        VertexShader v{c.mask, c.split, c.components};
        if (c.exports_clip != 0) {
            v.runtime.hw_info.vs.num_outputs = 1;
            v.runtime.hw_info.vs.outputs[0][1] = static_cast<Output>(c.exports_clip);
        }
        // Capturing starts right before the pass and ends before the checks, so log holds just the
        // pass's output and failure messages are not swallowed.
        testing::internal::CaptureStderr();
        LowerUserClipPlanes(v.program, v.runtime);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(v.info.buffers.size(), 1u) << c.name;
        EXPECT_EQ(Count(v.program, Opcode::LoadBufferF32x4), 0u) << c.name;
        if (c.warning != nullptr) {
            EXPECT_NE(log.find("GPU [Render.Vulkan] <Warning> "), std::string::npos) << log;
            EXPECT_NE(log.find(c.warning), std::string::npos) << c.name << "\n" << log;
        } else {
            EXPECT_EQ(log, "") << c.name;
        }
    }
    // Other stages get no record.
    StageProgram fragment{HwStage::Fs, SwStage::Fragment};
    // The vertex shader with mask 0 did get a record, so here the stage makes the difference.
    LowerUserClipPlanes(fragment.program, RuntimeInfo{SwStage::Fragment, HwStage::Fs});
    EXPECT_EQ(fragment.info.buffers.size(), 0u);
}

} // namespace
} // namespace Shader::Optimization::Test
