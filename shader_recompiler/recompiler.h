// The recompiler's entry: one console shader's code words to an IR program in final form
// (structured control flow, SSA, resources resolved), filling the shader's information on the way.
#pragma once

#include <span>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"

namespace Shader {

struct Info;
struct Profile;
struct RuntimeInfo;

// The program's objects live in `pools` until the pools are handed to the next compile. Some
// passes change `runtime_info` (tessellation constants, clip-distance inputs). An instruction
// without a translation stops the process once every such instruction has been logged.
IR::Program TranslateProgram(std::span<const u32> code, Pools& pools, Info& info,
                             RuntimeInfo& runtime_info, const Profile& profile);

// Whether TranslateProgram runs the IR validator after each of its steps, stopping at the first
// that leaves the program broken, named. On in debug builds; the recompiler's tests switch it on.
void ValidateBetweenPasses(bool on);

// Translates every graph block into a new IR block of `program` (graph order, linked both ways),
// puts the prologue in front of the entry block, adds the edges (true target first) and sets the
// post order.
void EmitControlFlowGraph(IR::Program& program, Pools& pools, Gcn::CFG& cfg,
                          RuntimeInfo& runtime_info, const Profile& profile);

// The block of every Block node, in list order.
IR::BlockList GenerateBlocks(const IR::AbstractSyntaxList& syntax_list);

} // namespace Shader
