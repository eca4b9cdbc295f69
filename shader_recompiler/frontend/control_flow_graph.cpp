#include <algorithm>
#include <bitset>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/guest_data_error.h"

namespace Shader::Gcn {

namespace {

struct OffsetCompare {
    bool operator()(u32 offset, const Block& block) const {
        return offset < block.start_offset;
    }
    bool operator()(const Block& block, u32 offset) const {
        return block.start_offset < offset;
    }
};

IR::Condition BranchCondition(Opcode opcode) {
    switch (opcode) {
    case Opcode::S_CBRANCH_SCC0:
        return IR::Condition::Scc0;
    case Opcode::S_CBRANCH_SCC1:
        return IR::Condition::Scc1;
    case Opcode::S_CBRANCH_VCCZ:
        return IR::Condition::Vccz;
    case Opcode::S_CBRANCH_VCCNZ:
        return IR::Condition::Vccnz;
    case Opcode::S_CBRANCH_EXECZ:
        return IR::Condition::Execz;
    case Opcode::S_CBRANCH_EXECNZ:
        return IR::Condition::Execnz;
    default:
        return IR::Condition::True;
    }
}

// A compare into a scalar register pair: its mask counts only the lanes EXEC names, which its
// translation reads itself.
bool IsVectorCompare(const GcnInst& inst) {
    return inst.opcode >= Opcode::V_CMP_F_F32 && inst.opcode <= Opcode::V_CMPX_TRU_U64 &&
           !inst.IsCmpx();
}

// Operations of the whole wave: lane reads and writes, compare masks and barriers run for every
// lane whatever EXEC holds (they read it themselves where it matters), so a masked region is cut
// around them rather than taking them in. Left in a region they would see only its lanes, and
// their scalar results would differ between the lanes inside and outside it.
bool IsWaveOperation(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::V_READLANE_B32:
    case Opcode::V_READFIRSTLANE_B32:
    case Opcode::V_WRITELANE_B32:
    case Opcode::S_BARRIER:
        return true;
    default:
        return IsVectorCompare(inst);
    }
}

// Instructions whose effect does not depend on which lanes are active, or that read EXEC
// themselves: an export with the valid mask discards the pixels whose lanes are off.
bool IgnoresExec(const GcnInst& inst) {
    switch (inst.category) {
    case InstCategory::ScalarALU:
    case InstCategory::ScalarMemory:
    case InstCategory::FlowControl:
        return true;
    case InstCategory::Export:
        return inst.control.exp.vm != 0;
    case InstCategory::VectorALU:
        return IsWaveOperation(inst);
    default:
        return inst.opcode == Opcode::V_READLANE_B32 || inst.opcode == Opcode::V_WRITELANE_B32 ||
               inst.opcode == Opcode::V_READFIRSTLANE_B32;
    }
}

bool IsSaveExec(Opcode opcode) {
    return opcode >= Opcode::S_AND_SAVEEXEC_B64 && opcode <= Opcode::S_XNOR_SAVEEXEC_B64;
}

// Changes EXEC: the lanes that run what follows are decided again. S_WQM_B64 is not counted: it
// translates to nothing, so EXEC stays as it was.
bool WritesExec(const GcnInst& inst) {
    if (inst.opcode == Opcode::S_WQM_B64) {
        return false;
    }
    if (IsSaveExec(inst.opcode) || inst.IsCmpx()) {
        return true;
    }
    for (u32 i = 0; i < inst.dst_count; ++i) {
        if (inst.dst[i].kind == OperandKind::ExecLo || inst.dst[i].kind == OperandKind::ExecHi) {
            return true;
        }
    }
    return false;
}

// What is known of EXEC at one point, over the lanes that reach it: whether some lane may have
// its EXEC bit clear; which scalar register pairs have their bit set in every such lane (copies
// of EXEC taken while no lane was masked); and, while lanes are masked, which pairs have their
// bit set in every lane whose EXEC bit is clear (the complement an if/else or loop keeps), so
// that ORing one back into EXEC ends the masking.
struct ExecState {
    using Pairs = std::bitset<128>; // bit n: s[n:n+1] (VCC at 106)

    bool masked = false;
    Pairs full;
    Pairs covering = Pairs{}.set(); // every pair covers an unmasked EXEC

    bool operator==(const ExecState&) const = default;

    bool Full(const InstOperand& operand) const {
        if (operand.kind == OperandKind::ExecLo) {
            return !masked;
        }
        if (operand.kind == OperandKind::NegInt && operand.code == 193) { // -1
            return true;
        }
        return IsPair(operand) && full.test(operand.code);
    }
    bool Covers(const InstOperand& operand) const {
        return Full(operand) || (IsPair(operand) && covering.test(operand.code));
    }
    void Merge(const ExecState& other) {
        masked = masked || other.masked;
        full &= other.full;
        covering &= other.covering;
    }
    void Unmask() {
        masked = false;
        covering.set();
    }
    static bool IsPair(const InstOperand& operand) {
        return (operand.kind == OperandKind::Sgpr || operand.kind == OperandKind::VccLo) &&
               operand.code < 128;
    }
};

// Scalar registers an instruction writes, from the first destination register on.
u32 ScalarWriteWidth(const GcnInst& inst, const InstOperand& dst) {
    if (inst.category == InstCategory::ScalarMemory) {
        return std::max<u32>(1, static_cast<u32>(inst.control.smrd.count));
    }
    const bool wide = dst.type == OperandType::U64 || dst.type == OperandType::S64 ||
                      dst.type == OperandType::F64;
    return wide ? 2 : 1;
}

void ForgetScalarWrites(const GcnInst& inst, ExecState& state) {
    for (u32 d = 0; d < inst.dst_count; ++d) {
        const InstOperand& dst = inst.dst[d];
        if (dst.kind != OperandKind::Sgpr && dst.kind != OperandKind::VccLo &&
            dst.kind != OperandKind::VccHi) {
            continue;
        }
        const u32 end = std::min<u32>(dst.code + ScalarWriteWidth(inst, dst), 128);
        for (u32 reg = dst.code == 0 ? 0 : dst.code - 1; reg < end; ++reg) {
            state.full.reset(reg);
            state.covering.reset(reg);
        }
    }
}

// The pair, other than EXEC, that a 64-bit logical operation combines with EXEC.
const InstOperand* OtherThanExec(const GcnInst& inst) {
    if (inst.src[0].kind == OperandKind::ExecLo) {
        return &inst.src[1];
    }
    return inst.src[1].kind == OperandKind::ExecLo ? &inst.src[0] : nullptr;
}

// The EXEC that a write to it leaves: whether lanes may be masked, and what covers them.
void StepExecWrite(const GcnInst& inst, const ExecState& before, ExecState& state) {
    const InstOperand& dst = inst.dst[0];
    const InstOperand* other = OtherThanExec(inst);
    const bool with_exec = dst.kind == OperandKind::ExecLo && other != nullptr;
    state.covering = state.full;
    switch (inst.opcode) {
    case Opcode::S_MOV_B64:
        state.masked = !(dst.kind == OperandKind::ExecLo && before.Full(inst.src[0]));
        break;
    case Opcode::S_OR_B64:
        state.masked = !(with_exec && before.Covers(*other));
        break;
    case Opcode::S_OR_SAVEEXEC_B64:
        state.masked = !before.Covers(inst.src[0]);
        break;
    case Opcode::S_AND_B64:
        state.masked = !(with_exec && before.Full(*other));
        break;
    case Opcode::S_AND_SAVEEXEC_B64:
        state.masked = before.masked || !before.Full(inst.src[0]);
        break;
    case Opcode::S_XOR_B64:
    case Opcode::S_ANDN2_B64:
        // EXEC ^ Y or EXEC & ~Y of a full EXEC: Y covers the lanes it clears.
        state.masked = true;
        if (with_exec && !before.masked && ExecState::IsPair(*other) &&
            (inst.opcode == Opcode::S_XOR_B64 || other == &inst.src[1])) {
            state.covering.set(other->code);
        }
        break;
    default:
        state.masked = true;
        break;
    }
    if (!state.masked) {
        state.Unmask();
    }
}

// Steps the state over one instruction.
void StepExecState(const GcnInst& inst, ExecState& state) {
    const ExecState before = state;
    ForgetScalarWrites(inst, state);
    const InstOperand& dst = inst.dst[0];
    const bool to_pair = ExecState::IsPair(dst);
    const InstOperand* other = OtherThanExec(inst);
    // A copy of EXEC (a SAVEEXEC form saves the mask it is about to change), or its complement.
    if (to_pair && (IsSaveExec(inst.opcode) ||
                    (inst.opcode == Opcode::S_MOV_B64 && inst.src[0].kind == OperandKind::ExecLo))) {
        if (!before.masked) {
            state.full.set(dst.code);
        }
    } else if (to_pair && other && before.Full(*other) &&
               (inst.opcode == Opcode::S_XOR_B64 ||
                (inst.opcode == Opcode::S_ANDN2_B64 && other == &inst.src[0]))) {
        state.covering.set(dst.code); // Y ^ EXEC or Y & ~EXEC of a full Y
    }
    if (WritesExec(inst)) {
        StepExecWrite(inst, before, state);
    }
}

// The computed jump S_GETPC_B64; S_ADD_U32 or S_SUB_U32 of a literal; (carry); S_SETPC_B64.
std::optional<u32> ResolveSetPcTarget(std::span<const GcnInst> insts, u32 i,
                                      std::span<const u32> inst_offsets) {
    if (i < 3) {
        return std::nullopt;
    }
    const GcnInst& getpc = insts[i - 3];
    const GcnInst& add = insts[i - 2];
    const GcnInst& setpc = insts[i];
    if (getpc.opcode != Opcode::S_GETPC_B64 ||
        (add.opcode != Opcode::S_ADD_U32 && add.opcode != Opcode::S_SUB_U32) ||
        setpc.opcode != Opcode::S_SETPC_B64) {
        return std::nullopt;
    }
    if (getpc.dst[0].code != setpc.src[0].code || getpc.dst[0].code != add.dst[0].code) {
        return std::nullopt;
    }
    if (add.src_count < 2 || add.src[1].kind != OperandKind::Literal) {
        return std::nullopt;
    }
    const s32 offset = add.opcode == Opcode::S_SUB_U32 ? -static_cast<s32>(add.src[1].code)
                                                       : static_cast<s32>(add.src[1].code);
    const u32 base = inst_offsets[i - 3] + getpc.length;
    const u32 target = base + static_cast<u32>(offset);
    LOG_DEBUG("Render.Recompiler", "SetPC target: {} + {} = {}", base, offset, target);
    return target & ~3u;
}

} // namespace

CFG::CFG(Common::ObjectPool<Block>& pool_, std::span<const GcnInst> insts_)
    : pool{pool_}, insts{insts_} {
    labels.reserve(32);
    EmitLabels();
    EmitBlocks();
    LinkBlocks();
    SeparateEntryBlock();
    SplitDivergenceScopes();
    RemoveUnreachableBlocks();
}

u32 CFG::GetIndex(u32 offset) const {
    if (offset == 0) {
        return 0;
    }
    const auto it = std::lower_bound(inst_offsets.begin(), inst_offsets.end(), offset);
    return static_cast<u32>(it - inst_offsets.begin());
}

void CFG::AddLabel(u32 offset) {
    if (std::find(labels.begin(), labels.end(), offset) == labels.end()) {
        labels.push_back(offset);
    }
}

u32 CFG::BranchTargetOf(u32 index) const {
    const GcnInst& inst = insts[index];
    const u32 pc = inst_offsets[index];
    if (inst.opcode != Opcode::S_SETPC_B64) {
        return inst.BranchTarget(pc);
    }
    const auto target = ResolveSetPcTarget(insts, index, inst_offsets);
    REFUSE_UNLESS(target.has_value(),
                  "S_SETPC_B64 without a resolvable offset at PC {:#x} (Index {}): Involved "
                  "instructions not recognized or invalid pattern",
                  pc, index);
    return *target;
}

void CFG::EmitLabels() {
    inst_offsets.resize(insts.size() + 1);
    u32 pc = 0;
    for (size_t i = 0; i < insts.size(); ++i) {
        inst_offsets[i] = pc;
        pc += insts[i].length;
    }
    const u32 code_end = pc;
    inst_offsets.back() = code_end;

    // Every place control reaches must be the start of an instruction of this code.
    const auto check_destination = [&](u32 index, u32 destination, const char* what) {
        const auto begin = inst_offsets.begin();
        const auto end = inst_offsets.end() - 1;
        const bool starts_instruction = std::binary_search(begin, end, destination);
        REFUSE_UNLESS(starts_instruction,
                      "{} at PC {:#x} (Index {}) {} {:#x}, which is no instruction of the code "
                      "({:#x} bytes)",
                      NameOf(insts[index].opcode), inst_offsets[index], index, what, destination,
                      code_end);
    };

    AddLabel(0);
    for (u32 i = 0; i < insts.size(); ++i) {
        const GcnInst& inst = insts[i];
        const u32 next = inst_offsets[i] + inst.length;
        if (inst.IsUnconditionalBranch()) {
            const u32 target = BranchTargetOf(i);
            check_destination(i, target, "branches to");
            AddLabel(target);
            AddLabel(next);
        } else if (inst.IsConditionalBranch()) {
            const u32 target = inst.BranchTarget(inst_offsets[i]);
            if (target != next) {
                check_destination(i, target, "branches to");
                check_destination(i, next, "falls through to");
                AddLabel(target);
                AddLabel(next);
            }
        } else if (inst.opcode == Opcode::S_ENDPGM) {
            AddLabel(next);
        }
    }
    std::sort(labels.begin(), labels.end());

    // Blocks run from label to label: the last label must be the end of the code, and there must
    // be code at all.
    REFUSE_UNLESS(labels.back() == code_end,
                  "the code does not end in S_ENDPGM or a branch: the instructions from {:#x} to "
                  "{:#x} belong to no block",
                  labels.back(), code_end);
    REFUSE_UNLESS(labels.size() >= 2, "the shader has no instructions");
}

void CFG::EmitBlocks() {
    for (size_t i = 0; i + 1 < labels.size(); ++i) {
        const u32 start = labels[i];
        const u32 end = labels[i + 1];
        Block* block = pool.Create();
        block->start_offset = start;
        block->end_offset = end;
        block->first_index = GetIndex(start);
        block->last_index = GetIndex(end) - 1;
        block->last_inst = insts[block->last_index];
        // A block that ends only because a label follows falls through with condition True,
        // a compare that writes EXEC included: the structuriser needs a false successor for
        // every other condition.
        block->condition = BranchCondition(block->last_inst.opcode);
        blocks.insert_unique(*block);
    }
}

Block* CFG::BlockAt(u32 offset) {
    const auto it = blocks.find(offset, OffsetCompare{});
    ASSERT(it != blocks.end());
    return &*it;
}

void CFG::LinkBlocks() {
    for (Block& block : blocks) {
        const GcnInst& last = block.last_inst;
        if (!last.IsTerminateInstruction()) {
            block.end_kind = BlockEnd::Branch;
            block.true_target = BlockAt(block.end_offset);
            ++block.true_target->pred_count;
            continue;
        }
        const u32 target = last.IsConditionalBranch() || last.IsUnconditionalBranch()
                               ? BranchTargetOf(block.last_index)
                               : 0;
        if (last.IsUnconditionalBranch()) {
            block.end_kind = BlockEnd::Branch;
            block.true_target = BlockAt(target);
            ++block.true_target->pred_count;
        } else if (last.IsConditionalBranch()) {
            block.end_kind = BlockEnd::Branch;
            Block* next = BlockAt(block.end_offset);
            if (target == block.end_offset) {
                block.condition = IR::Condition::True;
                block.true_target = next;
            } else {
                block.true_target = BlockAt(target);
                ++block.true_target->pred_count;
                block.false_target = next;
            }
            ++next->pred_count;
        } else if (last.opcode == Opcode::S_ENDPGM) {
            block.end_kind = BlockEnd::Exit;
        } else {
            UNREACHABLE();
        }
    }
}

// The entry block runs once and holds the prologue, and values cannot flow into it: when a branch
// leads back to the first block, an empty block in front of it becomes the entry.
void CFG::SeparateEntryBlock() {
    if (blocks.empty()) {
        return;
    }
    Block& first = *blocks.begin();
    const bool is_target = std::any_of(blocks.begin(), blocks.end(), [&](const Block& block) {
        return block.true_target == &first || block.false_target == &first;
    });
    if (!is_target) {
        return;
    }
    Block* const entry = pool.Create();
    entry->start_offset = first.start_offset;
    entry->end_offset = first.start_offset;
    entry->first_index = first.first_index;
    entry->last_index = first.first_index - 1;
    entry->condition = IR::Condition::True;
    entry->end_kind = BlockEnd::Branch;
    entry->true_target = &first;
    ++first.pred_count;
    blocks.insert_unique(*entry);
}

// Entry i: some lane that runs instruction i may have its EXEC bit clear. The state flows along
// the graph's edges; a branch on EXEC sends on only the lanes whose bit it tested set.
std::vector<u8> CFG::MaskedLanesBefore() const {
    std::vector<u8> masked(insts.size() + 1, 0);
    std::unordered_map<const Block*, ExecState> entry;
    std::vector<const Block*> pending;
    const auto reach = [&](const Block* block, const ExecState& state) {
        const auto [it, inserted] = entry.try_emplace(block, state);
        if (!inserted) {
            ExecState merged = it->second;
            merged.Merge(state);
            if (merged == it->second) {
                return;
            }
            it->second = merged;
        }
        pending.push_back(block);
    };
    reach(&*blocks.begin(), ExecState{});
    while (!pending.empty()) {
        const Block* const block = pending.back();
        pending.pop_back();
        ExecState state = entry.at(block);
        for (u32 i = block->first_index; i != block->last_index + 1; ++i) {
            masked[i] = state.masked;
            StepExecState(insts[i], state);
        }
        if (block->end_kind == BlockEnd::Exit) {
            continue;
        }
        ExecState active = state;
        active.Unmask();
        const bool true_active = block->condition == IR::Condition::Execnz;
        const bool false_active = block->condition == IR::Condition::Execz;
        reach(block->true_target, true_active ? active : state);
        if (block->false_target) {
            reach(block->false_target, false_active ? active : state);
        }
    }
    return masked;
}

// A region runs under a narrowed EXEC from where EXEC is written (or from a block's start, when
// lanes arrive masked) to the next write of EXEC, the program's end or the block's end. Its
// instructions from the first to the last that depend on EXEC become a block of their own, which
// the lanes whose EXEC bit is set enter; a region that begins with the block itself leaves an
// empty block in front of it to branch from.
void CFG::SplitDivergenceScopes() {
    masked_lanes = MaskedLanesBefore();
    const std::vector<u8>& masked = masked_lanes;
    std::unordered_set<const Block*> scopes;
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
        Block* block = &*it;
        if (scopes.contains(block) || block->start_offset == block->end_offset) {
            continue;
        }
        std::optional<u32> region; // the index the open region begins at
        if (masked[block->first_index]) {
            region = block->first_index;
        }
        for (u32 i = block->first_index; i != block->last_index + 1; ++i) {
            const GcnInst& inst = insts[i];
            const bool writes_exec = WritesExec(inst);
            // A wave operation only interrupts the region: EXEC stays as it was after it.
            const bool ends = writes_exec || IsWaveOperation(inst) || inst.opcode == Opcode::S_ENDPGM;
            if (region && (ends || i == block->last_index)) {
                const u32 begin = *region;
                region.reset();
                Block* const scope = SplitScope(*block, begin, ends ? i : i + 1);
                if (scope) {
                    scopes.insert(scope);
                    break; // the block now ends before i; the rest is scanned as its own block
                }
            }
            if (ends && i < block->last_index && masked[i + 1]) {
                region = i + 1;
            }
        }
    }
}

Block* CFG::SplitScope(Block& block, u32 begin, u32 end) {
    u32 first = begin;
    while (first < end && IgnoresExec(insts[first])) {
        ++first;
    }
    if (first == end) {
        return nullptr;
    }
    u32 last = end - 1;
    while (IgnoresExec(insts[last])) {
        --last;
    }
    Block* scope = pool.Create();
    scope->start_offset = inst_offsets[first];
    scope->end_offset = inst_offsets[last + 1];
    scope->first_index = first;
    scope->last_index = last;
    scope->last_inst = insts[last];
    scope->pred_count = 1;
    scope->condition = IR::Condition::True;
    scope->end_kind = BlockEnd::Branch;
    if (last == block.last_index) {
        ASSERT(block.condition == IR::Condition::True && block.true_target);
        scope->true_target = block.true_target;
        block.false_target = block.true_target;
        ++block.true_target->pred_count;
    } else {
        Block* rest = pool.Create();
        rest->start_offset = inst_offsets[last + 1];
        rest->end_offset = block.end_offset;
        rest->first_index = last + 1;
        rest->last_index = block.last_index;
        rest->last_inst = block.last_inst;
        rest->pred_count = 2;
        rest->condition = block.condition;
        rest->end_kind = block.end_kind;
        rest->true_target = block.true_target;
        rest->false_target = block.false_target;
        blocks.insert_unique(*rest);
        scope->true_target = rest;
        block.false_target = rest;
    }
    // The block keeps what comes before the scope, possibly nothing; an empty block still sorts
    // before the scope that shares its offset.
    block.last_index = first - 1;
    block.end_offset = inst_offsets[first];
    block.last_inst = first > block.first_index ? insts[first - 1] : GcnInst{};
    block.condition = IR::Condition::Execnz;
    block.end_kind = BlockEnd::Branch;
    block.true_target = scope;
    blocks.insert_unique(*scope);
    return scope;
}

// Every block the entry does not lead to goes, also those reached only from other unreachable
// blocks: their values would never be defined. Successor counts stay as the linking found them.
void CFG::RemoveUnreachableBlocks() {
    if (blocks.empty()) {
        return;
    }
    std::unordered_set<const Block*> reached{&*blocks.begin()};
    std::vector<const Block*> pending{&*blocks.begin()};
    while (!pending.empty()) {
        const Block* const block = pending.back();
        pending.pop_back();
        for (const Block* const next : {block->true_target, block->false_target}) {
            if (next != nullptr && reached.insert(next).second) {
                pending.push_back(next);
            }
        }
    }
    for (auto it = std::next(blocks.begin()); it != blocks.end();) {
        if (!reached.contains(&*it)) {
            LOG_WARNING("Render.Recompiler", "Removing unreachable block begin={:#x}",
                        it->start_offset);
            it = blocks.erase(it);
        } else {
            ++it;
        }
    }
}

std::string CFG::Dot() const {
    const auto name = [](const Block* block) {
        return fmt::format("\"{:#x}\"", block->start_offset);
    };
    std::string dot = "digraph shader {\n";
    dot += fmt::format("\tsubgraph cluster_{} {{\n", 0);
    dot += "\t\tnode [style=filled];\n";
    u32 exit_number = 0;
    for (const Block& block : blocks) {
        dot += fmt::format("\t\t{};\n", name(&block));
        if (block.end_kind == BlockEnd::Exit) {
            dot += fmt::format("\t\t{}->N{};\n", name(&block), exit_number);
            dot += fmt::format("\t\tN{} [label=\"Exit\"][shape=square][style=stripped];\n",
                               exit_number);
            ++exit_number;
            continue;
        }
        dot += fmt::format("\t\t{}->{}", name(&block), name(block.true_target));
        if (block.condition >= IR::Condition::Scc0) {
            dot += fmt::format(" [label=\"{}\"]", block.condition);
        }
        dot += "\n";
        if (block.condition != IR::Condition::True) {
            dot += fmt::format("\t\t{}->{}\n", name(&block), name(block.false_target));
        }
    }
    dot += "\t\tlabel = \"main\";\n\t}\n";
    if (blocks.empty()) {
        dot += "Start;\n";
    } else {
        dot += fmt::format("\tStart -> {};\n", name(&*blocks.begin()));
    }
    dot += "\tStart [shape=diamond];\n";
    dot += "}\n";
    return dot;
}

} // namespace Shader::Gcn
