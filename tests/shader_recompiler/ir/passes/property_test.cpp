// Random control flow with random register reads and writes through the whole chain of SSA passes:
// after each pass the program is valid IR, every side-effecting instruction survives, and running
// it along the same paths writes the same values.
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "evaluator.h"
#include "pass_fixture.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization::Test {
namespace {

class RandomProgram {
public:
    explicit RandomProgram(u32 seed) : rng{seed}, f{1 + Below(9)} {
        Edges();
        for (std::size_t b = 0; b < f.program.blocks.size(); ++b) {
            Fill(b);
        }
        // The passes hand out virtual registers after the one the program uses.
        f.program.next_virtual_register = 8;
        f.Order();
    }

    ProgramFixture& fixture() {
        return f;
    }
    const TakeableSuccessors& takeable() const {
        return original_successors;
    }

    // What structuring does to the graph: paths the original code never takes, here from the
    // entry through a new empty block into random blocks. Runs keep to the original edges.
    void AddBypasses() {
        auto& blocks = f.program.blocks;
        for (Block* const block : blocks) {
            original_successors.try_emplace(block, block->successors.size());
        }
        if (blocks.size() < 2) {
            return;
        }
        for (u32 count = 1 + Below(2); count > 0; --count) {
            Block* const target = blocks[1 + Below(static_cast<u32>(blocks.size() - 1))];
            Block* const bypass = f.pools.NewBlock();
            blocks.front()->AddBranch(bypass);
            bypass->AddBranch(target);
            blocks.push_back(bypass);
        }
        f.Order();
    }
    std::size_t stores() const {
        return next_store;
    }

private:
    u32 Below(u32 bound) {
        return std::uniform_int_distribution<u32>{0, bound - 1}(rng);
    }

    // Every block reachable from the entry, which no edge enters; up to two more edges a block.
    void Edges() {
        auto& blocks = f.program.blocks;
        const auto link = [&](std::size_t from, std::size_t to) {
            auto& successors = blocks[from]->successors;
            if (to != 0 && std::ranges::find(successors, blocks[to]) == successors.end()) {
                blocks[from]->AddBranch(blocks[to]);
            }
        };
        for (std::size_t b = 1; b < blocks.size(); ++b) {
            link(Below(static_cast<u32>(b)), b);
        }
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            for (u32 extra = Below(3); extra > 0; --extra) {
                link(b, Below(static_cast<u32>(blocks.size())));
            }
        }
    }

    void Fill(std::size_t b) {
        IREmitter ir = f.At(b);
        // Opaque values, so that not everything folds to constants.
        std::vector<U32> pool{ir.GetUserData(ScalarReg{Below(4)})};
        const auto pick = [&]() -> U32 {
            if (Below(6) == 0) {
                return ir.Imm32(Below(1000));
            }
            return pool[Below(static_cast<u32>(pool.size()))];
        };
        const ScalarReg sgpr{Below(4)};
        if (b == 0) {
            // Vector registers that only ever hold floats: their phis fold to float phis, which
            // lowering carries in virtual registers.
            ir.SetVectorReg(VectorReg{0}, ir.FPNeg(ir.BitCast<F32, U32>(pick())));
            ir.SetVectorReg(VectorReg{1}, ir.FPNeg(ir.BitCast<F32, U32>(pick())));
        }
        for (u32 count = Below(8); count > 0; --count) {
            switch (Below(11)) {
            case 0:
                pool.push_back(ir.GetScalarReg(ScalarReg{Below(4)}));
                break;
            case 1:
                ir.SetScalarReg(ScalarReg{Below(4)}, pick());
                break;
            case 2:
                // A float write: the register holds a bit cast, which phi simplification folds.
                ir.SetVectorReg(VectorReg{Below(2)}, ir.FPNeg(ir.BitCast<F32, U32>(pick())));
                break;
            case 3:
                pool.push_back(ir.GetVectorReg(VectorReg{Below(2)}));
                break;
            case 4:
                if (Below(2) == 0) {
                    ir.SetM0(pick());
                } else {
                    pool.push_back(ir.GetM0());
                }
                break;
            case 5:
                if (Below(2) == 0) {
                    ir.SetVirtualReg({7, IR::Type::U32}, pick());
                } else {
                    pool.push_back(U32{ir.GetVirtualReg({7, IR::Type::U32})});
                }
                break;
            case 6:
                ir.SetScc(ir.IEqual(pick(), ir.Imm32(Below(4))));
                break;
            case 7:
                pool.push_back(U32{ir.Select(ir.GetScc(), pick(), pick())});
                break;
            case 8:
                pool.push_back(U32{ir.IAdd(pick(), pick())});
                break;
            case 9:
                pool.push_back(ir.GetScalarReg(sgpr));
                ir.SetScalarReg(sgpr, ir.IAdd(pool.back(), ir.Imm32(1u)));
                break;
            default:
                ir.WriteShared(32, pick(), ir.Imm32(static_cast<u32>(4 * next_store++)));
                break;
            }
        }
        if (Below(2) == 0) {
            ir.WriteShared(32, pick(), ir.Imm32(static_cast<u32>(4 * next_store++)));
        }
    }

    std::mt19937 rng;
    ProgramFixture f;
    std::size_t next_store = 0;
    TakeableSuccessors original_successors;
};

struct Step {
    const char* name;
    IrForm form;
    void (*run)(RandomProgram&);
};

const Step STEPS[]{
    {"SSA construction", IrForm::Ssa,
     [](RandomProgram& r) { SsaRewritePass(r.fixture().program); }},
    {"constant propagation", IrForm::Ssa,
     [](RandomProgram& r) { ConstantPropagationPass(r.fixture().program.post_order_blocks); }},
    {"phi simplification", IrForm::Ssa,
     [](RandomProgram& r) { PhiSimplificationPass(r.fixture().program); }},
    {"phi lowering", IrForm::Registers,
     [](RandomProgram& r) {
         // As the recompiler does before lowering: the SSA tables are emptied.
         for (Block* const block : r.fixture().program.blocks) {
             block->register_values = {};
         }
         LowerPhisToRegsPass(r.fixture().program);
     }},
    {"new paths", IrForm::Registers, [](RandomProgram& r) { r.AddBypasses(); }},
    {"SSA repair", IrForm::Registers,
     [](RandomProgram& r) { SsaRepairPass(r.fixture().program); }},
    {"SSA construction again", IrForm::Ssa,
     [](RandomProgram& r) { SsaRewritePass(r.fixture().program); }},
    {"dead-code elimination", IrForm::Ssa,
     [](RandomProgram& r) { DeadCodeEliminationPass(r.fixture().program); }},
};

TEST(PassChain, RandomProgramsStayValidAndComputeTheSame) {
    for (u32 seed = 1; seed <= 1000; ++seed) {
        RandomProgram random{seed};
        Program& program = random.fixture().program;
        std::mt19937 path_rng{seed * 7919};
        std::vector<std::vector<u32>> paths(4);
        for (auto& path : paths) {
            for (int i = 0; i < 64; ++i) {
                path.push_back(path_rng());
            }
        }
        ASSERT_EQ(ValidateProgram(program, IrForm::Registers), std::vector<std::string>{})
            << "seed " << seed;
        std::vector<Trace> expected;
        for (const auto& path : paths) {
            expected.push_back(RunProgram(program, path));
        }
        for (const Step& step : STEPS) {
            step.run(random);

            const auto problems = ValidateProgram(program, step.form);
            ASSERT_TRUE(problems.empty())
                << "seed " << seed << " after " << step.name << ": " << problems.front() << "\n"
                << random.fixture().Text();
            for (std::size_t p = 0; p < paths.size(); ++p) {
                ASSERT_EQ(RunProgram(program, paths[p], random.takeable()), expected[p])
                    << "seed " << seed << " path " << p << " after " << step.name << "\n"
                    << random.fixture().Text();
            }
        }
        EXPECT_EQ(Count(program, Opcode::WriteSharedU32), random.stores()) << "seed " << seed;
    }
}

} // namespace
} // namespace Shader::Optimization::Test
