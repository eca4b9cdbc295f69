/*
 * Maintains the operands of IR instructions together with the reverse links from a value to its
 * users. SetArg, AddPhiOperand and ClearArgs change both sides at once, and replacing uses or
 * invalidating an instruction is built on them. Operands sit in shared storage that holds either a
 * fixed array or a phi's growing list; the opcode tells which one is alive, so opcode and storage
 * must change together.
 */
#include <algorithm>
#include <memory>

#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::IR {

// One of the two operand containers is constructed by hand, chosen by the opcode; the destructor
// makes the same choice.
Inst::Inst(IR::Opcode op_, u32 flags_) noexcept : op{op_}, flags{flags_} {
    if (op == Opcode::Phi) {
        std::construct_at(&phi_args);
    } else {
        std::construct_at(&args);
    }
}

Inst::Inst(const Inst& base) : op{base.op}, flags{base.flags} {
    if (base.op == Opcode::Phi) {
        ASSERT_MSG(false, "Copying phi node");
    }
    std::construct_at(&args);
    const std::size_t num_args = NumArgsOf(op);
    for (std::size_t index = 0; index < num_args; ++index) {
        // Going through SetArg registers the copy as a further user of its arguments; the users of
        // base stay with base.
        SetArg(index, base.args[index]);
    }
}

Inst::~Inst() {
    // Pools may be released in either order: an instruction that outlives its block's list
    // destruction is already unlinked, one destroyed first leaves its block's list consistent.
    if (is_linked() && parent != nullptr) {
        parent->instructions.erase(parent->instructions.iterator_to(*this));
    }
    if (op == Opcode::Phi) {
        std::destroy_at(&phi_args);
    } else {
        std::destroy_at(&args);
    }
}

// Leaves the use lists alone, which is why Invalidate calls ClearArgs before it.
void Inst::ReleasePhiStorage() {
    std::destroy_at(&phi_args);
    std::construct_at(&args);
}

void Inst::ReplaceOpcode(IR::Opcode opcode) {
    if (opcode == Opcode::Phi) {
        UNREACHABLE_MSG("Cannot transition into Phi");
    }
    if (op == Opcode::Phi) {
        ReleasePhiStorage();
    }
    op = opcode;
}

bool Inst::MayHaveSideEffects() const noexcept {
    // Compares positions in the Opcode enum, so an opcode inserted between two bounds counts as
    // having side effects without a change here.
    const auto in = [this](Opcode first, Opcode last) { return op >= first && op <= last; };
    return in(Opcode::ConditionRef, Opcode::DebugPrint) ||
           in(Opcode::Barrier, Opcode::EmitPrimitive) ||
           in(Opcode::WriteSharedU16, Opcode::SharedAtomicCmpSwap64) ||
           op == Opcode::SharedAtomicExchange32 || op == Opcode::WriteSharedU8 ||
           op == Opcode::WriteSharedU16InWord ||
           in(Opcode::SharedAtomicFMin32, Opcode::SharedAtomicWrap32) ||
           op == Opcode::SetAttribute || op == Opcode::SetPatch ||
           op == Opcode::SetTcsGenericAttribute ||
           in(Opcode::StoreBufferU8, Opcode::BufferAtomicFCmpSwap32) ||
           in(Opcode::ImageWrite, Opcode::ImageAtomicCmpSwap32) ||
           // Append and consume move a counter the guest can observe even when the result is unused.
           op == Opcode::DataAppend || op == Opcode::DataConsume;
}

bool Inst::AreAllArgsImmediates() const {
    if (op == Opcode::Phi) {
        UNREACHABLE_MSG("Testing for all arguments are immediates on phi instruction");
    }
    const std::size_t num_args = NumArgsOf(op);
    return std::all_of(args.begin(), args.begin() + num_args,
                       [](const Value& value) { return value.IsImmediate(); });
}

IR::Type Inst::Type() const {
    switch (op) {
    case Opcode::Phi:
        // A phi has no fixed result type; its flags carry it.
        return static_cast<IR::Type>(static_cast<u32>(flags));
    case Opcode::GetVirtualRegister:
        return args[0].VirtualReg().type;
    default:
        return TypeOf(op);
    }
}

void Inst::SetArg(std::size_t index, Value value) {
    if (index >= NumArgs()) {
        UNREACHABLE_MSG("Out of bounds argument index {} in opcode {}", index, op);
    }
    Value& slot = op == Opcode::Phi ? phi_args[index].second : args[index];
    if (slot.IsInstRef()) {
        // The old use goes first: if old and new value are the same instruction, removing
        // afterwards would delete the fresh entry too.
        UndoUse(slot.Inst(), static_cast<u32>(index));
    }
    if (value.IsInstRef()) {
        Use(value.Inst(), static_cast<u32>(index));
    }
    slot = value;
}

Block* Inst::PhiBlock(std::size_t index) const {
    if (op != Opcode::Phi) {
        UNREACHABLE_MSG("{} is not a Phi instruction", op);
    }
    if (index >= phi_args.size()) {
        UNREACHABLE_MSG("Out of bounds argument index {} in phi instruction", index);
    }
    return phi_args[index].first;
}

void Inst::AddPhiOperand(Block* predecessor, const Value& value) {
    ASSERT(op == Opcode::Phi);
    if (value.IsInstRef()) {
        // The size before the append is the new operand's index.
        Use(value.Inst(), static_cast<u32>(phi_args.size()));
    }
    phi_args.emplace_back(predecessor, value);
}

void Inst::ClearArgs() {
    if (op == Opcode::Phi) {
        for (std::size_t index = 0; index < phi_args.size(); ++index) {
            const Value& value = phi_args[index].second;
            if (value.IsInstRef()) {
                UndoUse(value.Inst(), static_cast<u32>(index));
            }
        }
        phi_args.clear();
        return;
    }
    // Runs over the whole array, not just NumArgs(), so arguments left from an opcode with more
    // operands are dropped too.
    for (std::size_t index = 0; index < args.size(); ++index) {
        if (args[index].IsInstRef()) {
            UndoUse(args[index].Inst(), static_cast<u32>(index));
        }
        args[index] = Value{};
    }
}

void Inst::Invalidate() {
    ClearArgs();
    if (op == Opcode::Phi) {
        ReleasePhiStorage();
    }
    // The instruction stays linked in its block as a Void and is not freed here.
    op = Opcode::Void;
}

void Inst::ReplaceUsesWith(Value replacement, bool) {
    // Each SetArg removes the visited entry from this list; self-replacement would refill it forever.
    ASSERT(!replacement.IsInstRef() || replacement.Inst() != this);
    for (auto it = uses.begin(); it != uses.end();) {
        // The entry is copied and the iterator advanced before SetArg erases the list node behind
        // it.
        const IR::Use use = *it;
        ++it;
        use.user->SetArg(use.operand, replacement);
    }
    Invalidate();
}

void Inst::Use(Inst* used, u32 operand) {
    used->uses.push_back(IR::Use{this, operand});
}

void Inst::UndoUse(Inst* used, u32 operand) {
    used->uses.remove(IR::Use{this, operand});
}

} // namespace Shader::IR
