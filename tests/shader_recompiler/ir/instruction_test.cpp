/*
 * Tests instructions together with the use lists that link each producer to the arguments reading
 * it. The tests build small blocks through Append, change them with one operation at a time, and
 * then compare use counts by hand or let UseListsExact check both directions of the link. A last
 * test applies long random sequences of the same operations and repeats that check after each
 * step. Two further tests cover the release of the pools and the set of opcodes with side effects.
 */
#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ir_fixture.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::IR {
namespace {

using Fixture::Append;

// Counts the entries equal to the pair of user and operand index, so 0 means a lost entry and 2 a
// doubled one. For an add that reads x twice, operands 0 and 1 each count 1. The const_cast only
// builds the key for the comparison; nothing is written through it.
std::size_t CountUses(const Inst* used, const Inst* user, u32 operand) {
    return std::ranges::count(used->Uses(), IR::Use{const_cast<Inst*>(user), operand});
}

// Every argument that refers to an instruction has exactly one entry in that instruction's use
// list, and every entry is backed by such an argument.
::testing::AssertionResult UseListsExact(const std::vector<Inst*>& insts) {
    // Only the listed instructions are inspected, so a caller has to pass every one whose links
    // matter. The argument loop finds missing or doubled entries, and the loop over the uses finds
    // entries that outlived their argument.
    for (const Inst* const inst : insts) {
        for (std::size_t index = 0; index < inst->NumArgs(); ++index) {
            const Value arg = inst->Arg(index);
            // CountUses dereferences the producer, so this relies on IsInstRef being false for a
            // null instruction reference, which one of the tests stores on purpose.
            if (arg.IsInstRef() && CountUses(arg.Inst(), inst, static_cast<u32>(index)) != 1) {
                return ::testing::AssertionFailure()
                       << "argument " << index << " of " << NameOf(inst->GetOpcode())
                       << " has no single use entry";
            }
        }
        for (const IR::Use& use : inst->Uses()) {
            // The order matters: the operand index is checked before Arg reads it, and IsInstRef
            // before Inst is taken from the value.
            if (use.operand >= use.user->NumArgs() || !use.user->Arg(use.operand).IsInstRef() ||
                use.user->Arg(use.operand).Inst() != inst) {
                return ::testing::AssertionFailure()
                       << "stale use entry {" << NameOf(use.user->GetOpcode()) << ", " << use.operand
                       << "} on " << NameOf(inst->GetOpcode());
            }
        }
    }
    return ::testing::AssertionSuccess();
}

class IrInstruction : public ::testing::Test {
protected:
    // Declared before the block because members are initialised in order and the block is created
    // from these pools.
    Fixture::Pools pools;
    Block* block = pools.NewBlock();
};

TEST_F(IrInstruction, SetArgKeepsOneEntryPerArgument) {
    Inst* const x = Append(block, Opcode::UndefU32);
    Inst* const add = Append(block, Opcode::IAdd32, {Value{u32{1}}, Value{u32{2}}});
    add->SetArg(1, Value{x});
    // Storing the same value again has to drop the old entry before or while adding the new one;
    // otherwise the count would be 2.
    add->SetArg(1, Value{x});
    EXPECT_EQ(x->UseCount(), 1u);
    EXPECT_EQ(CountUses(x, add, 1), 1u);
    add->SetArg(1, Value{u32{7}});
    EXPECT_EQ(x->UseCount(), 0u);
    EXPECT_EQ(add->Arg(1), Value{u32{7}});
    // A null instruction reference records no use.
    add->SetArg(0, Value{static_cast<Inst*>(nullptr)});
    EXPECT_TRUE(UseListsExact({x, add}));
}

TEST_F(IrInstruction, ReplaceUsesWithMovesEveryUse) {
    Inst* const x = Append(block, Opcode::UndefU32);
    Inst* const y = Append(block, Opcode::UndefU32);
    Inst* const add = Append(block, Opcode::IAdd32, {Value{x}, Value{x}});
    Inst* const other = Append(block, Opcode::INeg32, {Value{x}});
    // The add reads x through two operands and the negation through one, so 2 + 1 = 3 entries have
    // to move.
    ASSERT_EQ(x->UseCount(), 3u);
    x->ReplaceUsesWith(Value{y});
    EXPECT_EQ(x->UseCount(), 0u);
    EXPECT_EQ(x->GetOpcode(), Opcode::Void);
    EXPECT_EQ(y->UseCount(), 3u);
    EXPECT_EQ(add->Arg(0), Value{y});
    EXPECT_EQ(add->Arg(1), Value{y});
    EXPECT_EQ(other->Arg(0), Value{y});
    EXPECT_TRUE(UseListsExact({x, y, add, other}));
    // The replaced instruction stays in its block as Void until a pass removes it.
    EXPECT_EQ(block->size(), 4u);
    EXPECT_EQ(x->GetParent(), block);

    // Replacing with an immediate leaves the producer without uses and its arguments dropped.
    Inst* const neg = Append(block, Opcode::INeg32, {Value{y}});
    Inst* const user = Append(block, Opcode::IAdd32, {Value{neg}, Value{u32{1}}});
    neg->ReplaceUsesWith(Value{u32{9}});
    EXPECT_EQ(user->Arg(0), Value{u32{9}});
    // The negation briefly raised the count of y to 4. Replacing its uses turned it into Void and
    // dropped its argument, which brings the count back to 3.
    EXPECT_EQ(y->UseCount(), 3u);
    EXPECT_TRUE(UseListsExact({y, neg, user}));
}

TEST_F(IrInstruction, PhiOperands) {
    Block* const other = pools.NewBlock();
    Inst* const x = Append(block, Opcode::UndefU32);
    // A phi goes in front of what the block already holds, so it is fetched with front() and not
    // with back() as Append does.
    block->PrependNewInst(block->begin(), Opcode::Phi);
    Inst* const phi = &block->front();
    phi->AddPhiOperand(other, Value{u32{7}});
    EXPECT_EQ(x->UseCount(), 0u);
    phi->AddPhiOperand(block, Value{x});
    EXPECT_EQ(CountUses(x, phi, 1), 1u);
    EXPECT_EQ(phi->NumArgs(), 2u);
    EXPECT_EQ(phi->PhiBlock(0), other);
    EXPECT_EQ(phi->PhiBlock(1), block);
    // Replacing an operand's value keeps its block.
    phi->SetArg(1, Value{u32{3}});
    EXPECT_EQ(phi->PhiBlock(1), block);
    EXPECT_EQ(x->UseCount(), 0u);
    // A third operand grows past the inline room.
    phi->AddPhiOperand(other, Value{x});
    // Operands 2 and 3 carry the same value from the same block and still need separate entries,
    // told apart by the operand index.
    phi->AddPhiOperand(other, Value{x});
    EXPECT_EQ(x->UseCount(), 2u);
    EXPECT_TRUE(UseListsExact({x, phi}));
    phi->ClearArgs();
    EXPECT_EQ(phi->NumArgs(), 0u);
    EXPECT_EQ(x->UseCount(), 0u);
    // The operands are cleared before the opcode changes. The six slots read afterwards must be
    // empty, so nothing of the former phi operands shows through as ordinary arguments.
    phi->ReplaceOpcode(Opcode::Void);
    for (std::size_t index = 0; index < 6; ++index) {
        EXPECT_TRUE(phi->Arg(index).IsEmpty());
    }
}

TEST_F(IrInstruction, Queries) {
    Inst* const x = Append(block, Opcode::UndefU32);
    // With no arguments at all the answer is true; a single instruction reference is enough to
    // make it false.
    EXPECT_TRUE(Append(block, Opcode::Barrier)->AreAllArgsImmediates());
    EXPECT_FALSE(Append(block, Opcode::IAdd32, {Value{u32{1}}, Value{x}})->AreAllArgsImmediates());
    EXPECT_TRUE(Append(block, Opcode::IAdd32, {Value{u32{1}}, Value{u32{2}}})->AreAllArgsImmediates());

    // Inserting before end() appends, so back() is the new phi. Its result type is not fixed by
    // the opcode but read from the flags, which hold the type as a number.
    block->PrependNewInst(block->end(), Opcode::Phi, {}, static_cast<u32>(Type::U1));
    EXPECT_EQ(block->back().Type(), Type::U1);
    // Here the type comes from the register named in the argument.
    EXPECT_EQ(Append(block, Opcode::GetVirtualRegister, {Value{VirtualReg(4, Type::F32)}})->Type(),
              Type::F32);
    EXPECT_EQ(Append(block, Opcode::ImageHandle, {Value{}, Value{}})->Type(), Type::Opaque);
    EXPECT_EQ(x->Type(), Type::U32);
}

TEST_F(IrInstruction, CopyHasFreshStateAndOwnUses) {
    Inst* const x = Append(block, Opcode::UndefU32);
    Inst* const base = Append(block, Opcode::IAdd32, {Value{x}, Value{x}});
    // The fields below get values other than their defaults, so that anything wrongly carried over
    // into the copy would show.
    base->SetFlags(u64{0xdeadbeef00000001});
    base->SetRegTag(RegTag{RegType::VectorReg, 2, Type::Void});
    base->SetSccIndex(5);
    base->SetResultId(6);
    // The copy takes the opcode, the flags and the arguments. The register tag, the indices, the
    // link into the block and the list of users belong to the original and start afresh.
    Inst copy{*base};
    EXPECT_EQ(copy.GetOpcode(), Opcode::IAdd32);
    EXPECT_EQ(copy.Flags(), u64{0xdeadbeef00000001});
    EXPECT_EQ(copy.GetRegTag(), EMPTY_REG_TAG);
    EXPECT_EQ(copy.SccIndex(), 0u);
    EXPECT_EQ(copy.ResultId(), 0u);
    EXPECT_FALSE(copy.is_linked());
    EXPECT_EQ(copy.UseCount(), 0u);
    // Two entries from the original and two from the copy. Each copied argument has to register
    // itself under the copy's own address.
    EXPECT_EQ(x->UseCount(), 4u);
    EXPECT_EQ(CountUses(x, &copy, 0), 1u);
    EXPECT_EQ(CountUses(x, &copy, 1), 1u);
    copy.ClearArgs();
    // Clearing the copy takes away its own two entries, and the two of the original stay.
    EXPECT_EQ(x->UseCount(), 2u);

    // This overload puts a copy of the instruction into the block, so x gains two uses again and
    // the new instruction gets a parent.
    const auto inserted = block->PrependNewInst(block->end(), *base);
    EXPECT_EQ(inserted->GetParent(), block);
    EXPECT_EQ(x->UseCount(), 4u);
}

TEST_F(IrInstruction, InvalidateLeavesOwnUses) {
    Inst* const x = Append(block, Opcode::UndefU32);
    Inst* const neg = Append(block, Opcode::INeg32, {Value{x}});
    Inst* const user = Append(block, Opcode::INeg32, {Value{neg}});
    // Unlike ReplaceUsesWith, this does not touch the users: the argument on x is dropped, but the
    // last instruction still refers to the invalidated one, so that single use entry has to
    // remain.
    neg->Invalidate();
    EXPECT_EQ(neg->GetOpcode(), Opcode::Void);
    EXPECT_EQ(x->UseCount(), 0u);
    EXPECT_EQ(neg->UseCount(), 1u);
    EXPECT_TRUE(UseListsExact({x, neg, user}));
}

TEST(IrPools, ReleaseInEitherOrder) {
    // Instructions are linked to their block and to each other through uses, so either pool may be
    // emptied while the other still holds objects that point into it.
    for (const bool instructions_first : {true, false}) {
        Common::ObjectPool<Inst> inst_pool{4};
        Common::ObjectPool<Block> block_pool{4};
        for (int i = 0; i < 3; ++i) {
            Block* const block = block_pool.Create(inst_pool);
            Inst* const x = Append(block, Opcode::UndefU32);
            Append(block, Opcode::IAdd32, {Value{x}, Value{x}});
            Append(block, Opcode::Barrier);
        }
        if (instructions_first) {
            inst_pool.ReleaseContents();
            block_pool.ReleaseContents();
        } else {
            block_pool.ReleaseContents();
            inst_pool.ReleaseContents();
        }
        // The pools are usable again after a release.
        Block* const block = block_pool.Create(inst_pool);
        Append(block, Opcode::Barrier);
        EXPECT_EQ(block->size(), 1u);
    }
}

TEST(IrInstructionSideEffects, ExactlyTheEffectfulOpcodes) {
    // The set is written as opcode numbers and not taken from the table, so renumbering an opcode
    // fails here as well. For example, 57 is SetAttribute and 411 is DataAppend.
    std::set<u32> effectful{57, 59, 61, 411, 412, 415, 417, 418, 421, 422, 423, 424};
    // Both ends are included: 97 to 129 runs from StoreBufferU8 to BufferAtomicFCmpSwap32, and 384
    // to 398 from ImageWrite to ImageAtomicCmpSwap32.
    const auto add_range = [&](u32 first, u32 last) {
        for (u32 op = first; op <= last; ++op) {
            effectful.insert(op);
        }
    };
    add_range(2, 7);
    add_range(10, 14);
    add_range(18, 44);
    add_range(97, 129);
    add_range(384, 398);
    // Walks the whole table and compares for equality, so an opcode wrongly marked fails just like
    // one left out.
    for (u32 number = 0; number < Detail::NUM_OPCODES; ++number) {
        const Inst inst{static_cast<Opcode>(number), 0};
        EXPECT_EQ(inst.MayHaveSideEffects(), effectful.contains(number))
            << number << " " << NameOf(inst.GetOpcode());
    }
}

// Random rewrites through every argument-changing operation keep the use lists exact.
TEST(IrInstructionProperty, UseListsStayExactUnderRandomRewrites) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        // The generator gives the same sequence for the same seed, so the seed and step in a
        // failure message lead back to the failing rewrite.
        std::mt19937 rng{seed};
        Fixture::Pools pools;
        Block* const block = pools.NewBlock();
        std::vector<Inst*> insts;
        const auto pick = [&]() { return insts[rng() % insts.size()]; };
        const auto random_value = [&]() {
            // About one value in three is an immediate, so arguments keep switching between having
            // and not having a use entry.
            return rng() % 3 == 0 ? Value{u32{static_cast<u32>(rng() % 100)}} : Value{pick()};
        };
        // pick() divides by the size of the list, so it must not be empty. Nothing is ever removed
        // from it: instructions turned into Void stay and can be picked again.
        for (int i = 0; i < 8; ++i) {
            insts.push_back(Append(block, Opcode::UndefU32));
        }
        for (int step = 0; step < 400; ++step) {
            switch (rng() % 7) {
            case 0:
                insts.push_back(Append(block, Opcode::IAdd32, {random_value(), random_value()}));
                break;
            case 1:
                insts.push_back(Append(block, Opcode::BitFieldInsert32,
                                       {random_value(), random_value(), random_value(), random_value()}));
                break;
            case 2: {
                Inst* const inst = pick();
                // Without arguments the remainder below would divide by zero.
                if (inst->NumArgs() > 0) {
                    inst->SetArg(rng() % inst->NumArgs(), random_value());
                }
                break;
            }
            case 3: {
                Inst* const inst = pick();
                Value replacement = random_value();
                // An instruction is not offered as its own replacement; the immediate 0 takes its
                // place.
                if (replacement.IsInstRef() && replacement.Inst() == inst) {
                    replacement = Value{u32{0}};
                }
                inst->ReplaceUsesWith(replacement);
                break;
            }
            case 4: {
                block->PrependNewInst(block->begin(), Opcode::Phi, {}, static_cast<u32>(Type::U32));
                Inst* const phi = &block->front();
                // One to four operands, so phis occur both within the inline room and beyond it.
                const int operands = 1 + static_cast<int>(rng() % 4);
                for (int i = 0; i < operands; ++i) {
                    phi->AddPhiOperand(block, random_value());
                }
                // The phi joins the list only after its operands are drawn, so it cannot be its
                // own operand at this point, though a later SetArg may make it one.
                insts.push_back(phi);
                break;
            }
            case 5:
                pick()->Invalidate();
                break;
            case 6:
                pick()->ClearArgs();
                break;
            }
            // Checked after each step rather than at the end, so that the step reported is the one
            // that broke the lists.
            ASSERT_TRUE(UseListsExact(insts)) << "seed " << seed << " step " << step;
        }
    }
}

} // namespace
} // namespace Shader::IR
