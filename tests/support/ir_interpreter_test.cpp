// The one-lane interpreter itself: its half-precision conversions, the values it refuses to make
// up, and phis taking the operand of the block the lane came from.
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "common/object_pool.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "tests/support/ir_interpreter.h"

namespace Shader::IR::Test {
namespace {

TEST(IrInterpreter, HalfConversionsRoundToNearestEven) {
    struct Case {
        f32 value;
        u16 half;
    };
    const Case cases[]{
        {1.0f, 0x3C00},           {-2.0f, 0xC000},         {65504.0f, 0x7BFF},
        {65520.0f, 0x7C00},       {0x1p-14f, 0x0400},      {0x1p-24f, 0x0001},
        {0x1p-25f, 0x0000},       {0x1.8p-24f, 0x0002},    {1.0f + 0x1p-11f, 0x3C00},
        {1.0f + 0x3p-11f, 0x3C02}, {-0.0f, 0x8000},        {INFINITY, 0x7C00},
        {-INFINITY, 0xFC00},      {0x1.ff8p-15f, 0x03FF}, {0x1.ffcp-15f, 0x0400},  {1e-10f, 0x0000},
    };
    // Several rows sit exactly halfway between two halves, where the even neighbour must win.
    // 65520 lies midway between 65504 and 65536 and becomes infinity, 0x1p-25 lies midway between
    // zero and the smallest subnormal and becomes zero, and 1 + 3 * 2^-11 goes up to 0x3C02
    // because 0x3C01 is odd.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(FloatToHalf(c.value), c.half);
    }
    // The mask keeps the exponent and the top mantissa bit, so the sign and the remaining payload
    // of the NaN are left open.
    EXPECT_EQ(FloatToHalf(std::bit_cast<f32>(0x7FC00000u)) & 0x7E00, 0x7E00) << "a quiet NaN";
    // Every half that is not a NaN comes back as the same bits.
    for (u32 bits = 0; bits < 0x10000; ++bits) {
        const auto half = static_cast<u16>(bits);
        // All exponent bits set with a zero mantissa is infinity, which stays in the round trip; a
        // nonzero mantissa is a NaN and has no single bit pattern to compare.
        if ((half & 0x7C00) == 0x7C00 && (half & 0x3FF) != 0) {
            EXPECT_TRUE(std::isnan(HalfToFloat(half))) << std::hex << bits;
            continue;
        }
        ASSERT_EQ(FloatToHalf(HalfToFloat(half)), half) << std::hex << bits;
    }
    EXPECT_EQ(HalfToFloat(0x0001), 0x1p-24f);
    // 0x3555 has exponent field 13, so 2^-2, and mantissa 0x155, so 1 + 341/1024: about 0.33325.
    EXPECT_EQ(HalfToFloat(0x3555), 0x1.554p-2f);
}

// The blocks are created from these pools, so a Blocks object must outlive the blocks it hands
// out.
struct Blocks {
    Common::ObjectPool<Inst> inst_pool{64};
    Common::ObjectPool<Block> block_pool{8};
    Block* Make() {
        return block_pool.Create(inst_pool);
    }
};

TEST(IrInterpreter, UndefinedValuesAndOtherLanesThrow) {
    const std::vector<std::pair<const char*, std::function<void(IREmitter&)>>> cases{
        {"shift by the width",
         [](IREmitter& ir) { ir.ShiftLeftLogical(ir.Imm32(1u), ir.Imm32(32u)); }},
        {"64-bit shift by 64",
         [](IREmitter& ir) { ir.ShiftRightLogical(ir.Imm64(u64{1}), ir.Imm32(64u)); }},
        {"field past the word",
         [](IREmitter& ir) { ir.BitFieldExtract(ir.Imm32(1u), ir.Imm32(20u), ir.Imm32(16u)); }},
        {"insert past the word", [](IREmitter& ir) {
             // Offset 31 plus count 2 ends at bit 33, one past a 32-bit word.
             ir.BitFieldInsert(ir.Imm32(1u), ir.Imm32(1u), ir.Imm32(31u), ir.Imm32(2u));
         }},
        {"division by zero", [](IREmitter& ir) { ir.IDiv(ir.Imm32(1u), ir.Imm32(0u)); }},
        {"another lane", [](IREmitter& ir) { ir.ReadLane(ir.Imm32(1u), ir.Imm32(3u)); }},
        {"buffer memory",
         [](IREmitter& ir) {
             ir.LoadBufferU32(1, ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u),
                                                       ir.Imm32(0u)),
                              ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u)),
                              {});
         }},
        {"shared memory past its end",
         [](IREmitter& ir) { ir.LoadShared(32, false, ir.Imm32(Interpreter::SharedMemoryBytes)); }},
        {"a shared write straddling its end",
         [](IREmitter& ir) {
             // Eight bytes starting four before the end: the first half fits and the second does
             // not, so checking the start address alone would miss it.
             ir.WriteShared(64, ir.Imm64(u64{1}), ir.Imm32(Interpreter::SharedMemoryBytes - 4));
         }},
        {"shared memory off its alignment",
         [](IREmitter& ir) { ir.LoadShared(32, false, ir.Imm32(2u)); }},
        {"the global data share", [](IREmitter& ir) { ir.LoadShared(32, false, ir.Imm32(0u), true); }},
    };
    for (const auto& [name, emit] : cases) {
        SCOPED_TRACE(name);
        Blocks blocks;
        Block* block = blocks.Make();
        IREmitter ir{*block};
        emit(ir);
        Interpreter lane;
        // The instructions are emitted before this statement, so an exception from the emitter
        // fails the test instead of passing for the interpreter's refusal.
        EXPECT_THROW(lane.RunBlock(*block), InterpreterError);
    }
}

// Builds a diamond, entry to taken or other and then to merge, and runs it once for each value of
// the condition.
TEST(IrInterpreter, PhisTakeTheOperandOfTheBlockTheLaneCameFrom) {
    for (const bool scc : {true, false}) {
        SCOPED_TRACE(scc);
        Blocks blocks;
        Block* entry = blocks.Make();
        Block* taken = blocks.Make();
        Block* other = blocks.Make();
        Block* merge = blocks.Make();
        IREmitter ir{*entry};
        entry->branch_condition = ir.ConditionRef(ir.GetScc());
        // Order matters: the branch added first is the one expected when the condition holds,
        // which gives 7 for a true SCC.
        entry->AddBranch(taken);
        entry->AddBranch(other);
        taken->AddBranch(merge);
        other->AddBranch(merge);
        Inst& phi = *merge->PrependNewInst(merge->end(), Opcode::Phi, {},
                                           static_cast<u32>(Type::U32));
        phi.AddPhiOperand(taken, Value{u32{7}});
        phi.AddPhiOperand(other, Value{u32{9}});
        // Copies the phi into a register, so that its value can be read from the lane after the
        // run.
        IREmitter{*merge}.SetScalarReg(ScalarReg{3}, U32{Value{&phi}});

        Interpreter lane;
        lane.regs.scc = scc;
        lane.Run(*entry);
        EXPECT_EQ(lane.regs.sgpr[3], scc ? 7u : 9u);
    }
}

} // namespace
} // namespace Shader::IR::Test
