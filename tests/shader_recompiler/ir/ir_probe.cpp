// Runs one IR misuse (which must stop the process) or one program dump, chosen by argv[1].
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "ir_fixture.h"
#include "shader_recompiler/ir/condition.h"
#include "shader_recompiler/ir/ir_dump.h"

using namespace Shader::IR;
using Shader::IR::Fixture::Pools;

namespace {

// Maps each name to the code run for it. A misuse case has to end the process inside its function:
// if it returns, main exits with 0, which tells the caller that the misuse went unnoticed.
const std::map<std::string, std::function<void()>> cases{
    {"attribute_overflow", [] { (void)(Attribute::Param31 + 1); }},
    {"virtual_reg_opaque", [] { (void)VirtualReg(1, Type::Opaque); }},
    {"condition_name", [] { (void)NameOf(static_cast<Condition>(8)); }},
    {"typed_value_mismatch", [] { (void)U32F32{Value{u64{1}}}; }},
    {"hash_virtual_reg", [] { (void)Value{VirtualReg(1, Type::U32)}.Hash(); }},
    {"compare_patch", [] { (void)(Value{Patch::Component0} == Value{Patch::Component0}); }},
    {"set_arg_out_of_bounds",
     [] {
         Inst inst{Opcode::IAdd32, 0};
         // IAdd32 takes two arguments, so 2 is the first index out of range.
         inst.SetArg(2, Value{u32{1}});
     }},
    {"copy_phi",
     [] {
         Inst phi{Opcode::Phi, 0};
         Inst copy{phi};
     }},
    {"phi_block_not_phi",
     [] {
         Inst inst{Opcode::IAdd32, 0};
         (void)inst.PhiBlock(0);
     }},
    {"phi_block_out_of_bounds",
     [] {
         Inst phi{Opcode::Phi, 0};
         // Two operands make 0 and 1 valid and 2 the first index past the end. The blocks can be
         // null because only the index matters here.
         phi.AddPhiOperand(nullptr, Value{u32{1}});
         phi.AddPhiOperand(nullptr, Value{u32{2}});
         (void)phi.PhiBlock(2);
     }},
    {"immediates_on_phi",
     [] {
         Inst phi{Opcode::Phi, 0};
         (void)phi.AreAllArgsImmediates();
     }},
    {"into_phi",
     [] {
         Inst inst{Opcode::IAdd32, 0};
         // Only the change into Phi is refused; a phi with its operands cleared may become Void.
         inst.ReplaceOpcode(Opcode::Phi);
     }},
    {"no_parent",
     [] {
         Inst inst{Opcode::Barrier, 0};
         (void)inst.GetParent();
     }},
    {"wrong_arg_count",
     [] {
         Pools pools;
         pools.NewBlock()->AppendNewInst(Opcode::IAdd32, {Value{u32{1}}});
     }},
    {"duplicate_successor",
     [] {
         Pools pools;
         Block* a = pools.NewBlock();
         Block* b = pools.NewBlock();
         a->AddBranch(b);
         a->AddBranch(b);
     }},
    {"duplicate_predecessor",
     [] {
         Pools pools;
         Block* a = pools.NewBlock();
         Block* b = pools.NewBlock();
         // Fills only the predecessor side by hand, so the block has no successor yet and the
         // duplicate has to be found in the other list.
         b->predecessors.push_back(a);
         a->AddBranch(b);
     }},
    {"dump_unnumbered_predecessor",
     [] {
         Pools pools;
         Block* a = pools.NewBlock();
         Block* b = pools.NewBlock();
         // The block is dumped on its own, so its predecessor has no number to be printed with.
         a->AddBranch(b);
         (void)DumpBlock(*b);
     }},
    {"dump",
     [] {
         Shader::IR::Fixture::DumpProgramFixture fixture;
         DumpProgram(fixture.program, fixture.info, "");
         // Before structuring the syntax list is still empty.
         fixture.program.syntax_list.clear();
         DumpProgram(fixture.program, fixture.info, "pre-res-discover.");
         std::puts("dumped");
     }},
    {"dump_past_file_limit",
     [] {
         // Files stop growing at 16 bytes: every dump write comes out short.
         std::signal(SIGXFSZ, SIG_IGN);
         // Soft and hard limit are both 16 bytes. With the signal ignored, a write past the limit
         // fails with an error instead of ending the process.
         const rlimit limit{16, 16};
         setrlimit(RLIMIT_FSIZE, &limit);
         Shader::IR::Fixture::DumpProgramFixture fixture;
         DumpProgram(fixture.program, fixture.info, "");
         // Reaching this line shows that the failed writes did not stop the program.
         std::puts("dumped");
     }},
};

} // namespace

int main(int argc, char** argv) {
    // The count is tested first, so argv[1] is read only when it was given. Status 2 keeps a
    // mistyped case name apart from a case that ran through.
    if (argc != 2 || !cases.contains(argv[1])) {
        std::fprintf(stderr, "usage: ir_probe <case>\n");
        return 2;
    }
    cases.at(argv[1])();
    return 0;
}
