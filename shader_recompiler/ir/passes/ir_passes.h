// The passes over IR programs, and the validator that checks a program's invariants between them.
// Every pass rewrites the program in place: new instructions go before the one being rewritten, a
// replaced instruction has its uses redirected and stays in its block as Void until dead-code
// elimination unlinks it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/passes/resource_discovery.h"
#include "shader_recompiler/ir/program.h"

namespace Shader {
struct Info;
struct Profile;
struct RuntimeInfo;

// A fragment shader whose clip distances arrive as an extra interpolated input discards the
// fragments they reject; the input count grows by that input.
void InjectClipDistanceAttributes(IR::Program& program, RuntimeInfo& runtime_info);
} // namespace Shader

namespace Shader::IR {
class IREmitter;
}

namespace Shader::Optimization {

// Carries every 64-bit float as a 32-bit one, for hosts without 64-bit floats.
void LowerFp64ToFp32(IR::Program& program);
// The two words (U32x2, low first) of the double equal to the F32 `value`.
IR::Value F32ToPackedF64(IR::IREmitter& ir, const IR::Value& value);

// Turns register, goto-variable and virtual-register accesses into SSA values with phis.
void SsaRewritePass(IR::Program& program);

// Folds constants, algebraic identities and inverse round trips in one sweep over `blocks` from
// the last to the first (reverse post order for a post-order list).
void ConstantPropagationPass(IR::BlockList& blocks);

// Reads the tessellation constants at compile time into the runtime info, tags every LDS access
// with the region its address lies in (input or output control points, patch constants) and
// replaces the constant reads by immediates.
void TessellationPreprocess(IR::Program& program, RuntimeInfo& runtime_info);
// Hull shader LDS traffic and tess-factor stores become control-point and patch operations.
void HullShaderTransform(IR::Program& program, const RuntimeInfo& runtime_info);
// Domain shader LDS reads become control-point and patch reads.
void DomainShaderTransform(const IR::Program& program, const RuntimeInfo& runtime_info);
// The rings and LDS between the stages before a geometry or hull shader become attributes.
void RingAccessElimination(const IR::Program& program, const RuntimeInfo& runtime_info);
// Lane reads of constant lanes take the value written there, through phis.
void ReadLaneEliminationPass(IR::Program& program);

// Formatted buffer accesses become raw accesses with unpacking, conversion and selects.
void LowerBufferFormatToRaw(IR::Program& program);
// U64 when the program has 64-bit shared atomics, else no type.
u32 CalculateSpecialSharedAtomicTypes(IR::Program& program);
// The IR type bits (U16, U32, U64) of every shared-memory access width.
u32 CalculateSharedMemoryTypes(IR::Program& program);
// On hosts without explicit workgroup layout, compute shaders access shared memory in 32-bit
// units (64-bit ones too when they have 64-bit shared atomics).
void SharedMemorySimplifyPass(IR::Program& program, const Profile& profile);
// Moves a compute shader's shared memory into a storage buffer when the host cannot hold it.
void SharedMemoryToStoragePass(IR::Program& program, const RuntimeInfo& runtime_info,
                               const Profile& profile);
// Clip distances from the guest's enabled user clip planes, for the vertex hardware stage.
void LowerUserClipPlanes(IR::Program& program, const RuntimeInfo& runtime_info);

// Merges phi cycles that carry a converted value into cycles of the unconverted value, and merges
// equal phi cycles.
void PhiSimplificationPass(IR::Program& program);
// Within one block (after its phis), later bit casts, 64-bit unpacks and ballots of the same
// arguments as an earlier one are replaced by it.
void DeduplicateBlockInsts(IR::Block& block);
// Rewrites every 64-bit mask expression that ends in an InverseBallot into per-lane U1 logic.
void InverseBallotEliminationPass(IR::Program& program);
// Lowers the masked bit count, the class compare and extracts from the packed ancillary register
// to portable operations.
void LowerHardwareIntrinsics(IR::Program& program);
// Replaces every phi by a register read: of its GCN register, or of a new virtual register that
// each predecessor writes at its end.
void LowerPhisToRegsPass(IR::Program& program);

// Routes every use that its definition no longer dominates through a new virtual register.
void SsaRepairPass(IR::Program& program);
// Barriers between shared-memory accesses of a compute workgroup of at most one wave that the host
// runs as several subgroups, and after divergent control flow.
void SharedMemoryBarrierPass(IR::Program& program, const RuntimeInfo& runtime_info,
                             const Profile& profile);
// Unlinks every instruction that no side-effecting instruction needs.
void DeadCodeEliminationPass(IR::Program& program);
// Rebuilds the 64-lane view of ballots, lane reads, the lane id and the mask of lower lanes for a
// compute workgroup that the host runs as subgroups narrower than a wave.
void LowerWave64BallotPass(IR::Program& program, const RuntimeInfo& runtime_info,
                           const Profile& profile);
// Scales interpolated parameters that a fragment shader truncates to integers by 1 + 2^-16.
void InterpolatedIntegerPass(IR::Program& program);
// Records what one instruction uses in the shader's information.
void Visit(Info& info, const IR::Inst& inst);
// Records what the final program uses, and applies the direct-memory-access setting.
void CollectShaderInfoPass(IR::Program& program, const Profile& profile);

// Resources. Discovery records which values produce each descriptor dword of every resource
// instruction; flattening gives every constant read that hangs off the user data a flat-buffer
// slot and generates the walker that fills the slots; patching binds each descriptor to an entry
// of the stage's resource lists and rewrites the instructions to use it.
ResourceDiscoveryList ResourceDiscoverPass(IR::Program& program, const Profile& profile);
void FlattenExtendedUserdataPass(IR::Program& program);
void ResourcePatchingPass(Info& info, const ResourceDiscoveryList& discovered,
                          const Profile& profile);
// The flat-buffer dword of a ReadConst or ReadConstBuffer; 0 while it has none.
u16 GetFlatbufOffset(const IR::Inst& inst);
void SetFlatbufOffset(IR::Inst& inst, u16 offset);

// What the validator expects of a program.
enum class IrForm {
    // Values may cross blocks through register reads and writes (after translation, after phi
    // lowering and SSA repair): no dominance rule.
    Registers,
    // SSA: no register reads remain and every use is dominated by its definition.
    Ssa,
};

// The invariants the program breaks, one text each; empty when it is sound. Checks the edge lists,
// the use lists, phi placement and operands, argument types and, in SSA form, dominance.
std::vector<std::string> ValidateProgram(const IR::Program& program, IrForm form);
// Stops (assertion) naming what is broken and the step `after` that broke it; for running between
// passes in tests and debug builds.
void IrValidationPass(const IR::Program& program, IrForm form, std::string_view after);

} // namespace Shader::Optimization
