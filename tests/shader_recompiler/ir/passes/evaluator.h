// A small reference evaluator of IR, for checking what passes produce by running it: the bits of
// pure operations, and a lockstep run of one straight-line block over a whole workgroup with the
// lane operations of either a 64-lane wave or the host's narrower subgroups.
#pragma once

#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization::Test {

// Values as bits: U1 0 or 1, 32-bit values zero-extended, U64, and U32x2 with component 0 low.
// User-data register r holds 0x1000 + 0x111 r.
std::optional<u64> EvalPure(const IR::Inst& inst, std::span<const u64> args);

// The bits of an immediate operand.
u64 ImmediateBits(const IR::Value& value);

struct Lockstep {
    u32 invocations;
    // Lanes that ballots and lane reads see together: 64 for a GCN wave, else the host's.
    u32 lane_group;
};

// Runs `block` for every invocation, instruction by instruction (so every barrier holds), and
// returns for each DebugPrint the value of its first operand in each invocation. Workgroup memory
// that nobody wrote reads as 0xDEADBEEF.
std::vector<std::vector<u64>> RunLockstep(const IR::Block& block, const Lockstep& setup);

// What one run of a program did: the workgroup-memory writes in order (address, value).
struct Trace {
    std::vector<std::pair<u32, u64>> writes;
    bool operator==(const Trace&) const = default;
};

// Runs one invocation of `program` from its entry, in either form: registers (scalar, vector, VCC
// halves, M0, SCC, virtual) start at 0 and undefined values are 0, phis take the operand of the
// block the run came from. At a block with several successors, the next entry of `choices` picks
// one of the first `takeable` ones (all, for blocks not listed); the run ends at a block without
// successors or after `max_blocks` blocks.
using TakeableSuccessors = std::unordered_map<const IR::Block*, std::size_t>;
Trace RunProgram(const IR::Program& program, const std::vector<u32>& choices,
                 const TakeableSuccessors& takeable = {}, std::size_t max_blocks = 64);

} // namespace Shader::Optimization::Test
