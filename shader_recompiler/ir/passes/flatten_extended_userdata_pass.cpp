// Turns the shader's reads of constant tables in guest memory (ReadConst, and ReadConstBuffer of
// descriptor dwords) into reads of the stage's flat buffer: every distinct read that hangs off the
// user data gets a slot from dword 16 on, and a straight-line host routine, the walker, follows the
// same pointer chains before each draw and copies each read dword into its slot.
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <xbyak/xbyak.h>

#include "common/assert.h"
#include "common/decoder.h"
#include "common/io_file.h"
#include "common/path_util.h"
#include "common/settings.h"
#include "runtime/core_services.h"
#include "shader_recompiler/guest_data_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/pass_util.h"
#include "shader_recompiler/ir/passes/srt_walker.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/ir/srt_gvn_table.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;
using IR::Value;

constexpr u64 SharpSourceBit = u64{1} << 24;
// The dwords below this one hold the user-data registers, so a gathered read cannot get slot 0,
// and 0 is free to mean that a read has no slot.
constexpr u32 FirstSlot = NumUserDataRegs;
// Guest pointers carry 48 address bits; a descriptor's second dword holds its stride above them.
constexpr u64 GuestPointerMask = 0xFFFF'FFFF'FFFFull;


// The producers a pointer half may come from if the walker is to follow it: another table read or
// a user-data register.
bool IsConstantSource(const Value& value) {
    return IsInstOf(value, Opcode::ReadConst) || IsInstOf(value, Opcode::ReadConstBuffer) ||
           IsInstOf(value, Opcode::GetUserData);
}

// Marks a ReadConstBuffer that fetches descriptor dwords. CollectReads gathers these on their own
// account, and the unmarked ones only when an offset depends on them.
bool IsSharpSource(const IR::Inst& inst) {
    return (inst.Flags() & SharpSourceBit) != 0;
}

// CollectReads looks through these opcodes and ComputeOffset emits code for them, so the two must
// stay in step: an opcode added here without a case in ComputeOffset's second switch ends in
// UNREACHABLE.
bool IsOffsetOpcode(Opcode op) {
    switch (op) {
    case Opcode::IAdd32:
    case Opcode::ISub32:
    case Opcode::IMul32:
    case Opcode::ShiftLeftLogical32:
    case Opcode::ShiftRightLogical32:
    case Opcode::BitwiseAnd32:
    case Opcode::BitwiseOr32:
    case Opcode::BitwiseXor32:
    case Opcode::BitFieldUExtract:
    case Opcode::BitwiseNot32:
    case Opcode::UMin32:
    case Opcode::UMax32:
        return true;
    default:
        return false;
    }
}

// Where each instruction is: its block's place in the program's list, then its place in the block.
using InstPlaces = std::unordered_map<const IR::Inst*, std::pair<size_t, size_t>>;

// Offsets of one pointer: immediates first by value, then instructions in program order.
struct OffsetOrder {
    // Points at PassInfo::places, which has to outlive the maps and must hold every instruction
    // used as an offset, since at() throws for an unknown one.
    const InstPlaces* places;

    bool operator()(const Value& a, const Value& b) const {
        if (a.IsInstRef() != b.IsInstRef()) {
            return !a.IsInstRef();
        }
        if (!a.IsInstRef()) {
            return a.U32() < b.U32();
        }
        // Comparing places instead of addresses gives the same slot order on every run. It also
        // puts offsets computed earlier in the program first.
        return places->at(a.Inst()) < places->at(b.Inst());
    }
};
using PointerReads = std::map<Value, IR::Inst*, OffsetOrder>;

// The pass's shared state: CollectReads fills reads, BuildPointerTable derives the maps from it,
// and the generator follows roots and pointer_uses. Pointers in these maps are representatives, so
// equal pointers computed by different instructions share one entry.
struct PassInfo {
    SrtGvnTable gvn;
    // The first collected read (or user-data read) of each value number.
    std::unordered_map<u32, IR::Inst*> representatives;
    std::unordered_map<IR::Inst*, PointerReads> pointer_uses;
    std::map<u32, IR::Inst*> roots; // user-data register -> its GetUserData
    std::vector<IR::Inst*> reads;
    InstPlaces places;

    IR::Inst* Representative(IR::Inst* inst) {
        const auto it = representatives.find(gvn.GetValueNumber(inst));
        return it == representatives.end() ? nullptr : it->second;
    }
};

// lo = IAdd32(base, off) and hi = IAdd32(hbase, carry of lo): the walker's 64-bit address
// arithmetic carries by itself, so the pair becomes (base, hbase) and off moves into the offset.
void SimplifyReadConstAddressAdd(IR::Inst& read) {
    // Once rewritten, the pair's low half is a constant source and no longer an IAdd32, so a later
    // ReadConst sharing the pair returns early and the offset is not added twice.
    const Value address = read.Arg(0);
    if (!IsInstOf(address, Opcode::CompositeConstructU32x2)) {
        return;
    }
    IR::Inst* pair = address.Inst();
    const Value lo = pair->Arg(0);
    const Value hi = pair->Arg(1);
    if (!IsInstOf(lo, Opcode::IAdd32) || !IsInstOf(hi, Opcode::IAdd32)) {
        return;
    }
    const IR::Inst* lo_add = lo.Inst();
    // Either operand of the add may be the base; the one that comes from constant memory or user
    // data is taken, and the other becomes the offset.
    const bool base_first = IsConstantSource(lo_add->Arg(0));
    if (!base_first && !IsConstantSource(lo_add->Arg(1))) {
        return;
    }
    const Value base = lo_add->Arg(base_first ? 0 : 1);
    const Value off = lo_add->Arg(base_first ? 1 : 0);
    const Value carry = hi.Inst()->Arg(1);
    if (!IsInstOf(carry, Opcode::SelectU32) || carry.Inst()->Arg(1) != Value{u32{1}} ||
        carry.Inst()->Arg(2) != Value{u32{0}}) {
        return;
    }
    const Value hbase = hi.Inst()->Arg(0);
    pair->SetArg(0, base);
    pair->SetArg(1, hbase);
    // The pair is edited in place, so every reader of it needs the offset added to its own index.
    // The uses are copied first, so the loop does not depend on the list while instructions are
    // edited. A user other than a ReadConst address would silently see a different address, hence
    // the assertion.
    const std::vector<IR::Use> uses(pair->Uses().begin(), pair->Uses().end());
    for (const IR::Use& use : uses) {
        ASSERT(use.user->GetOpcode() == Opcode::ReadConst && use.operand == 0);
        IR::Inst& user = *use.user;
        IR::IREmitter ir{user};
        const Value dword_offset = user.Arg(1);
        // The moved offset counts bytes and the read's index counts dwords, so it is divided by 4:
        // an offset of 16 bytes and index 3 become index 7. With two immediates no instruction is
        // needed.
        if (!off.IsInstRef() && !dword_offset.IsInstRef()) {
            user.SetArg(1, Value{dword_offset.U32() + off.U32() / 4});
            continue;
        }
        const IR::U32 delta = off.IsInstRef()
                                  ? IR::U32{ir.ShiftRightLogical(IR::U32{off}, ir.Imm32(2u))}
                                  : ir.Imm32(off.U32() / 4);
        user.SetArg(1, ir.IAdd(IR::U32{dword_offset}, delta));
    }
}

// Every ReadConst, every descriptor ReadConstBuffer, and the ReadConstBuffers that the offsets of
// those reads are computed from.
void CollectReads(IR::Program& program, PassInfo& pass) {
    // Shared by all collect calls, so an offset expression used by several reads is searched once
    // and a buffer read found in it is listed once.
    std::unordered_set<const IR::Inst*> seen;
    const auto collect = [&](IR::Inst& read) {
        pass.reads.push_back(&read);
        std::deque<IR::Inst*> queue;
        const auto enqueue = [&](const Value& value) {
            if (value.IsInstRef() && seen.insert(value.Inst()).second) {
                queue.push_back(value.Inst());
            }
        };
        enqueue(read.Arg(1));
        while (!queue.empty()) {
            IR::Inst* node = queue.front();
            queue.pop_front();
            // Only offset arithmetic is looked through. A ReadConst or descriptor read met here is
            // not added, because the loop over the blocks collects it by itself.
            if (IsOffsetOpcode(node->GetOpcode())) {
                for (size_t i = node->NumArgs(); i-- > 0;) {
                    enqueue(node->Arg(i));
                }
            } else if (node->GetOpcode() == Opcode::ReadConstBuffer && !IsSharpSource(*node)) {
                pass.reads.push_back(node);
                enqueue(node->Arg(1));
            }
        }
    };
    for (auto block = program.post_order_blocks.rbegin(); block != program.post_order_blocks.rend();
         ++block) {
        for (IR::Inst& inst : **block) {
            if (inst.GetOpcode() == Opcode::ReadConst) {
                SimplifyReadConstAddressAdd(inst);
                collect(inst);
            } else if (inst.GetOpcode() == Opcode::ReadConstBuffer && IsSharpSource(inst)) {
                collect(inst);
            }
        }
    }
}

// True when `hi` is the dword right after `lo`: the next offset of the same table as an immediate
// or as `lo`'s offset plus one.
bool IsNextOffset(PassInfo& pass, const Value& lo, const Value& hi) {
    if (!lo.IsInstRef() && !hi.IsInstRef()) {
        // Compared in 64 bits so that offset 0 does not count as the successor of 0xFFFFFFFF.
        return u64{hi.U32()} == u64{lo.U32()} + 1;
    }
    if (!IsInstOf(hi, Opcode::IAdd32)) {
        return false;
    }
    const IR::Inst* add = hi.Inst();
    // The 1 may be on either side of the add. The other side is compared by value number, so a
    // separate but equal computation of the low offset matches as well.
    for (size_t i = 0; i < 2; ++i) {
        const Value one = add->Arg(i);
        const Value other = add->Arg(1 - i);
        if (!one.IsInstRef() && one.U32() == 1 &&
            pass.gvn.GetValueNumber(other) == pass.gvn.GetValueNumber(lo)) {
            return true;
        }
    }
    return false;
}

// The walker loads a pointer as the qword at its low half, so it follows a pair only when the high
// half is the dword after the low one, from the same registers or the same table.
bool IsWalkablePointer(PassInfo& pass, const Value& lo, const Value& hi) {
    if (!IsConstantSource(lo) || !IsConstantSource(hi)) {
        return false;
    }
    const IR::Inst* low = lo.Inst();
    const IR::Inst* high = hi.Inst();
    if (low->GetOpcode() != high->GetOpcode()) {
        return false;
    }
    if (low->GetOpcode() == Opcode::GetUserData) {
        const auto reg = static_cast<u32>(low->Arg(0).ScalarReg());
        // The second register must be a user-data register too, or the qword load would run past
        // them into the gathered slots.
        return reg + 1 < NumUserDataRegs && static_cast<u32>(high->Arg(0).ScalarReg()) == reg + 1;
    }
    return pass.gvn.GetValueNumber(low->Arg(0)) == pass.gvn.GetValueNumber(high->Arg(0)) &&
           IsNextOffset(pass, low->Arg(1), high->Arg(1));
}

void BuildPointerTable(IR::Program& program, PassInfo& pass) {
    // Has to run after CollectReads, whose address rewriting inserts new offset instructions;
    // these need a place before OffsetOrder can compare them.
    for (size_t b = 0; b < program.blocks.size(); ++b) {
        size_t position = 0;
        for (const IR::Inst& inst : *program.blocks[b]) {
            pass.places.emplace(&inst, std::pair{b, position++});
        }
    }
    for (IR::Inst* read : pass.reads) {
        const u32 number = pass.gvn.GetValueNumber(read);
        // Every collected read gets a representative here, ahead of each continue below, and the
        // end of the pass relies on that. A read equal to an earlier one stops here and later
        // receives that one's slot.
        const auto [representative, is_first] = pass.representatives.try_emplace(number, read);
        if (!is_first && representative->second != read) {
            continue;
        }
        const Value address = read->Arg(0);
        REFUSE_UNLESS(address.IsInstRef(), "ReadConst base low not from constant memory");
        // For a ReadConst this is the address pair; for a descriptor read the first two dwords of
        // the descriptor play the same part.
        const Value lo = address.Inst()->Arg(0);
        const Value hi = address.Inst()->Arg(1);
        if (!IsWalkablePointer(pass, lo, hi)) {
            continue; // a pointer chosen per lane or assembled apart: read at run time
        }
        // Tables are filed under the representative of the pointer's low half, so that reads
        // through equal pointers end up in one table and the pointer is followed once.
        IR::Inst* pointer = pass.Representative(lo.Inst());
        if (pointer == nullptr) {
            pointer = lo.Inst();
            // Equal user-data reads are one root.
            if (pointer->GetOpcode() == Opcode::GetUserData) {
                pass.representatives.emplace(pass.gvn.GetValueNumber(pointer), pointer);
            }
        }
        auto& reads = pass.pointer_uses.try_emplace(pointer, OffsetOrder{&pass.places}).first->second;
        reads.insert_or_assign(read->Arg(1), read);
        if (pointer->GetOpcode() == Opcode::GetUserData) {
            pass.roots.try_emplace(static_cast<u32>(pointer->Arg(0).ScalarReg()), pointer);
        }
    }
}

// Walker code is assembled apart and appended whole, so a failed generation leaves nothing behind.
struct HeapAllocator final : Xbyak::Allocator {
    u8* alloc(size_t size) override {
        return static_cast<u8*>(std::malloc(size));
    }
    void free(u8* p) override {
        std::free(p);
    }
    // The buffer is not executed where it is assembled, as its bytes are copied out, so Xbyak need
    // not change the protection of heap memory.
    bool useProtect() const override {
        return false;
    }
};

// Emits the walker by descending from the user-data roots. In the emitted code RDI points at the
// current table, at first the user data, and RSI at the flat buffer, whose leading dwords must
// already hold the user data because ComputeOffset reads registers from there. Values are computed
// in R10; RCX and RDX are scratch. The methods that compute offsets return false when they cannot
// finish, and the caller then rewinds the buffer.
class WalkerGenerator : public Xbyak::CodeGenerator {
public:
    WalkerGenerator(PassInfo& pass_, HeapAllocator& allocator)
        : Xbyak::CodeGenerator(4096, Xbyak::AutoGrow, &allocator), pass{pass_} {}

    std::vector<u8> Generate() {
        for (const auto& [reg, root] : pass.roots) {
            VisitPointer(Value{reg}, root);
        }
        ret();
        // With AutoGrow the jump targets are filled in only by ready(), so it must come before the
        // bytes are copied.
        ready();
        return {getCode(), getCode() + getSize()};
    }

    u32 SlotCount() const {
        return next_slot;
    }

private:
    // Byte displacement of dword `index` of a table.
    static int Displacement(u32 index) {
        // The encoded displacement is signed: dword 0x20000000 would be byte 0x80000000 and would
        // address memory before the table, so it is refused.
        const u64 bytes = u64{index} * 4;
        if (bytes > 0x7FFF'FFFF) {
            throw std::runtime_error(fmt::format(
                "Constant read at dword {:#x} of a table lies beyond a 32-bit displacement",
                index));
        }
        return static_cast<int>(bytes);
    }

    u32 TakeSlot() {
        if (next_slot >= MaxFlatBufferDwords) {
            throw std::runtime_error(fmt::format(
                "Shader reads more than {} flat-buffer dwords", MaxFlatBufferDwords));
        }
        return next_slot++;
    }

    // The bytes a pointer's immediate offsets reach; computed offsets are checked where they load.
    static u64 ImmediateReach(const PointerReads& reads, const PassInfo& pass) {
        // Starts at 8 so that even a table with only computed offsets has room for one pointer;
        // CheckedLoad relies on this. A read that is itself followed needs 8 bytes, since its
        // pointer is loaded as a qword. Dword 3 as plain data and dword 6 as a pointer reach
        // max(16, 32) = 32 bytes.
        u64 reach = 8;
        for (const auto& [offset, read] : reads) {
            if (!offset.IsInstRef()) {
                const u64 size = pass.pointer_uses.contains(read) ? 8 : 4;
                reach = std::max(reach, u64{offset.U32()} * 4 + size);
            }
        }
        return reach;
    }

    // R10 = the byte offset of dword `offset` of the table, zero-extended.
    bool ComputeByteOffset(const Value& offset) {
        if (!ComputeOffset(offset)) {
            return false;
        }
        // Writing a 32-bit register clears its upper half, so all of R10 can be used as an index
        // and compared in CheckedLoad.
        shl(r10d, 2);
        mov(r10d, r10d);
        return true;
    }

    // A load at a computed offset stays inside the console window; outside it reads 0.
    template <typename Load, typename Zero>
    void CheckedLoad(u64 size, Load&& load, Zero&& zero) {
        Xbyak::Label inside, done;
        // Tests offset <= end - size - RDI. The subtraction cannot wrap, because VisitPointer has
        // already kept RDI at least 8 bytes below the end and no load here is larger. The offset
        // is unsigned, so the lower bound needs no test.
        mov(rcx, CONSOLE_RANGE_END - size);
        sub(rcx, rdi);
        cmp(r10, rcx);
        jbe(inside, T_NEAR);
        zero();
        jmp(done, T_NEAR);
        L(inside);
        load();
        L(done);
    }

    // Loads the pointer (into RDI) or the dword (into R10D) at `offset` of the table RDI points
    // at. False, with nothing emitted, when the offset cannot be computed.
    bool LoadFromTable(const Value& offset, bool pointer) {
        if (!offset.IsInstRef()) {
            const int displacement = Displacement(offset.U32());
            pointer ? mov(rdi, qword[rdi + displacement]) : mov(r10d, dword[rdi + displacement]);
            return true;
        }
        // Everything emitted since this mark is dropped on failure, including pushes that were not
        // yet matched by a pop. ComputeOffset defines no labels, so no jump is left pointing into
        // the removed bytes.
        const size_t mark = getSize();
        if (!ComputeByteOffset(offset)) {
            LOG_ERROR("Render.Recompiler", "Failed to compute offset for SRT walker");
            setSize(mark);
            return false;
        }
        if (pointer) {
            // A zero loaded in place of a pointer still passes through VisitPointer's window test
            // before anything is read from it.
            CheckedLoad(8, [&] { mov(rdi, qword[rdi + r10]); }, [&] { xor_(edi, edi); });
        } else {
            CheckedLoad(4, [&] { mov(r10d, dword[rdi + r10]); }, [&] { xor_(r10d, r10d); });
        }
        return true;
    }

    void VisitPointer(const Value& offset, IR::Inst* pointer) {
        if (pointer->GetOpcode() != Opcode::GetUserData && GetFlatbufOffset(*pointer) == 0) {
            return; // its own dwords were not gathered
        }
        const size_t start = getSize();
        // Keeps the parent's table for the reads that follow this one; both the normal and the
        // outside path end at the pop.
        push(rdi);
        if (!LoadFromTable(offset, true)) {
            setSize(start);
            return;
        }
        // The mask does not fit the immediate of a 64-bit and, so it goes through R10.
        mov(r10, GuestPointerMask);
        and_(rdi, r10);

        const auto uses = pass.pointer_uses.find(pointer);
        ASSERT(uses != pass.pointer_uses.end());
        const PointerReads& reads = uses->second;

        // A pointer outside the console window is never followed: its slots read 0.
        Xbyak::Label outside, done;
        const u64 reach = ImmediateReach(reads, pass);
        // One unsigned compare covers both ends of the window: an address below the start wraps to
        // a huge value and also takes the jump. The upper limit is lowered by the reach, so the
        // immediate loads below need no tests of their own.
        mov(r10, u64{0} - CONSOLE_RANGE_START);
        add(r10, rdi);
        mov(rcx, CONSOLE_RANGE_END - reach - CONSOLE_RANGE_START);
        cmp(r10, rcx);
        ja(outside, T_NEAR);

        const u32 first_slot = next_slot;
        // Copies all dwords of this table before following any pointer. Immediate offsets come
        // first in the map, so computed offsets, here or in tables further down, can already use
        // their slots.
        for (const auto& [read_offset, read] : reads) {
            if (!LoadFromTable(read_offset, false)) {
                continue; // the read gets no slot
            }
            const u32 slot = TakeSlot();
            mov(dword[rsi + static_cast<int>(slot * 4)], r10d);
            SetFlatbufOffset(*read, static_cast<u16>(slot));
        }
        for (const auto& [read_offset, read] : reads) {
            // A read with table entries of its own is also a pointer. Its full qword is loaded
            // again from the current table, as its slot holds only the low dword.
            if (pass.pointer_uses.contains(read)) {
                VisitPointer(read_offset, read);
            }
        }
        jmp(done, T_NEAR);
        L(outside);
        xor_(r10d, r10d);
        // The slots taken since first_slot include those of all tables nested below, because the
        // recursion has finished by now. Skipping this pointer therefore clears its whole subtree
        // and leaves no values from an earlier draw.
        for (u32 slot = first_slot; slot < next_slot; ++slot) {
            mov(dword[rsi + static_cast<int>(slot * 4)], r10d);
        }
        L(done);
        pop(rdi);
    }

    // Leaves the 32-bit value of `value` in R10D. False when some part of it is not available to
    // the walker; the caller then drops what it emitted.
    bool ComputeOffset(const Value& value) {
        IR::Inst* inst = value.Inst();
        const Opcode op = inst->GetOpcode();
        switch (op) {
        // A read's value comes from its slot in the flat buffer, not from guest memory. This works
        // only if the slot was assigned earlier in the walk, so that the emitted code has already
        // filled it.
        case Opcode::ReadConst:
        case Opcode::ReadConstBuffer: {
            const IR::Inst* representative = pass.Representative(inst);
            const u16 slot = representative ? GetFlatbufOffset(*representative) : 0;
            if (slot == 0) {
                return false; // not gathered before this point
            }
            mov(r10d, dword[rsi + slot * 4]);
            return true;
        }
        case Opcode::GetUserData:
            mov(r10d, dword[rsi + static_cast<int>(inst->Arg(0).ScalarReg()) * 4]);
            return true;
        default:
            break;
        }
        if (!IsOffsetOpcode(op)) {
            LOG_ERROR("Render.Recompiler", "Unexpected instruction for offset computation, {}", op);
            return false;
        }
        // The helpers below need at least one instruction operand and call ComputeOffset on it.
        // Operations on immediates alone must have been folded before this pass.
        ASSERT(!inst->AreAllArgsImmediates());
        switch (op) {
        case Opcode::IAdd32:
        case Opcode::BitwiseAnd32:
        case Opcode::BitwiseOr32:
        case Opcode::BitwiseXor32:
        case Opcode::IMul32:
            return ComputeCommutative(op, inst->Arg(0), inst->Arg(1));
        case Opcode::ISub32:
            return ComputeSubtract(inst->Arg(0), inst->Arg(1));
        case Opcode::ShiftLeftLogical32:
        case Opcode::ShiftRightLogical32:
            return ComputeShift(op == Opcode::ShiftLeftLogical32, inst->Arg(0), inst->Arg(1));
        case Opcode::BitwiseNot32:
            if (!ComputeOffset(inst->Arg(0))) {
                return false;
            }
            not_(r10d);
            return true;
        case Opcode::UMin32:
        case Opcode::UMax32:
            return ComputeMinMax(op == Opcode::UMin32, inst->Arg(0), inst->Arg(1));
        case Opcode::BitFieldUExtract:
            return ComputeBitFieldExtract(inst->Arg(0), inst->Arg(1), inst->Arg(2));
        default:
            UNREACHABLE();
        }
    }

    void ApplyImmediate(Opcode op, u32 k) {
        switch (op) {
        case Opcode::IAdd32:
            add(r10d, k);
            break;
        case Opcode::BitwiseAnd32:
            and_(r10d, k);
            break;
        case Opcode::BitwiseOr32:
            or_(r10d, k);
            break;
        case Opcode::BitwiseXor32:
            xor_(r10d, k);
            break;
        default:
            // The low 32 bits of a product are the same for signed and unsigned operands, so the
            // signed multiply serves here.
            imul(r10d, r10d, static_cast<int>(k));
            break;
        }
    }

    void ApplyStackTop(Opcode op) {
        const Xbyak::Address top = dword[rsp];
        switch (op) {
        case Opcode::IAdd32:
            add(r10d, top);
            break;
        case Opcode::BitwiseAnd32:
            and_(r10d, top);
            break;
        case Opcode::BitwiseOr32:
            or_(r10d, top);
            break;
        case Opcode::BitwiseXor32:
            xor_(r10d, top);
            break;
        default:
            imul(r10d, top);
            break;
        }
    }

    // The operation of two operands with the same result either way round: with one immediate
    // the other operand is computed and `with_immediate` applies the constant; otherwise a is
    // kept on the stack while b is computed, and `with_stack_top` combines them.
    template <typename WithImmediate, typename WithStackTop>
    bool ComputeSymmetric(const Value& a, const Value& b, WithImmediate&& with_immediate,
                          WithStackTop&& with_stack_top) {
        if (!a.IsInstRef() || !b.IsInstRef()) {
            const Value& computed = a.IsInstRef() ? a : b;
            const Value& constant = a.IsInstRef() ? b : a;
            if (!ComputeOffset(computed)) {
                return false;
            }
            with_immediate(constant.U32());
            return true;
        }
        if (!ComputeOffset(a)) {
            return false;
        }
        // Computing b overwrites R10 and perhaps RCX and RDX, so a waits on the stack. Every
        // successful ComputeOffset leaves the stack balanced, so a is on top again afterwards.
        push(r10);
        if (!ComputeOffset(b)) {
            return false;
        }
        with_stack_top();
        // Drops the saved operand without overwriting a register; it comes after the combining
        // step, which still reads it.
        add(rsp, 8);
        return true;
    }

    bool ComputeCommutative(Opcode op, const Value& a, const Value& b) {
        return ComputeSymmetric(
            a, b, [&](u32 k) { ApplyImmediate(op, k); }, [&] { ApplyStackTop(op); });
    }

    bool ComputeSubtract(const Value& a, const Value& b) {
        if (!b.IsInstRef()) {
            if (!ComputeOffset(a)) {
                return false;
            }
            sub(r10d, b.U32());
            return true;
        }
        if (!a.IsInstRef()) {
            if (!ComputeOffset(b)) {
                return false;
            }
            // Only b is in a register, so a - b is formed as -b + a: with a = 10 and b = 3, -3 +
            // 10 = 7.
            neg(r10d);
            add(r10d, a.U32());
            return true;
        }
        if (!ComputeOffset(a)) {
            return false;
        }
        push(r10);
        if (!ComputeOffset(b)) {
            return false;
        }
        neg(r10d);
        add(r10d, dword[rsp]);
        add(rsp, 8);
        return true;
    }

    bool ComputeShift(bool left, const Value& base, const Value& count) {
        if (!count.IsInstRef()) {
            if (!ComputeOffset(base)) {
                return false;
            }
            // Masked to 0..31, which is also what the processor does with CL for a 32-bit shift,
            // so immediate and computed counts agree.
            const int k = static_cast<int>(count.U32() & 31);
            left ? shl(r10d, k) : shr(r10d, k);
            return true;
        }
        if (!ComputeOffset(count)) {
            return false;
        }
        if (base.IsInstRef()) {
            // The count waits on the stack while the base is computed, because that may itself use
            // CL.
            push(r10);
            if (!ComputeOffset(base)) {
                return false;
            }
            pop(rcx);
        } else {
            mov(ecx, r10d);
            mov(r10d, base.U32());
        }
        left ? shl(r10d, cl) : shr(r10d, cl);
        return true;
    }

    bool ComputeMinMax(bool is_min, const Value& a, const Value& b) {
        // Replaces R10D by the other operand when that one is smaller, or larger for the maximum,
        // in an unsigned compare. A conditional move takes no immediate, so a constant goes
        // through ECX first.
        const auto select = [&](const Xbyak::Operand& other) {
            cmp(r10d, other);
            is_min ? cmova(r10d, other) : cmovb(r10d, other);
        };
        return ComputeSymmetric(
            a, b,
            [&](u32 k) {
                mov(ecx, k);
                select(ecx);
            },
            [&] { select(dword[rsp]); });
    }

    bool ComputeBitFieldExtract(const Value& base, const Value& offset, const Value& count) {
        if (base.IsInstRef()) {
            if (!ComputeOffset(base)) {
                return false;
            }
        } else {
            mov(r10d, base.U32());
        }
        bool pushed = false;
        if (!offset.IsInstRef()) {
            shr(r10d, static_cast<int>(offset.U32() & 31));
        } else {
            // With a computed offset the base stays on the stack and is shifted there; pushed
            // records this, so that the steps below know where the partly extracted value is.
            push(r10);
            pushed = true;
            if (!ComputeOffset(offset)) {
                return false;
            }
            mov(ecx, r10d);
            shr(dword[rsp], cl);
        }
        if (!count.IsInstRef()) {
            // The shifted value is fetched back before masking. Base 0x1234 with offset 4 and
            // count 8 is 0x123 here and 0x23 after the mask.
            if (pushed) {
                pop(r10);
            }
            // A count of 32 keeps nothing, as the shift of the mask wraps.
            and_(r10d, (1u << (count.U32() % 32)) - 1);
            return true;
        }
        if (!pushed) {
            push(r10);
        }
        if (!ComputeOffset(count)) {
            return false;
        }
        mov(ecx, r10d);
        // Builds the mask (1 << count) - 1 at run time, so a count of 5 gives 0x1F, and applies it
        // to the value on the stack.
        mov(edx, 1);
        shl(edx, cl);
        dec(edx);
        and_(dword[rsp], edx);
        pop(r10);
        return true;
    }

    PassInfo& pass;
    u32 next_slot = FirstSlot;
};

// "<stage>_<hash>.srtprogram.txt": the walker's instructions, one a line.
void DumpWalker(const Info& info, u64 address, u64 size) {
    const std::filesystem::path directory =
        Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / "dumps";
    // The error code keeps a failure to create the directory from throwing, so a dump problem does
    // not stop the shader's translation at this point.
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    std::string text;
    Common::DecoderImpl decoder;
    const u8* const code = reinterpret_cast<const u8*>(address);
    for (u64 at = 0; at < size;) {
        ZydisDecodedInstruction instruction;
        ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
        // The decoder is given no more than the bytes that remain, so it does not read past the
        // walker's end. If an instruction cannot be decoded, the text ends there.
        const u64 length = std::min<u64>(ZYDIS_MAX_INSTRUCTION_LENGTH, size - at);
        if (!ZYAN_SUCCESS(decoder.decodeInstruction(instruction, operands, code + at, length))) {
            break;
        }
        text += decoder.disassembleInst(instruction, operands, address + at);
        text += '\n';
        at += instruction.length;
    }
    const std::string name = fmt::format("{}_{:#018x}.srtprogram.txt", info.stage, info.pgm_hash);
    Common::FS::WriteFileWhole(directory / name, std::as_bytes(std::span{text}),
                               "Render.Recompiler");
}

void GenerateSrtProgram(IR::Program& program, PassInfo& pass) {
    Info& info = program.info;
    // Slot numbering starts right after the user data, so nothing else may have enlarged the flat
    // buffer yet.
    ASSERT(info.srt_info.flat_buf_size_dw == NumUserDataRegs);
    HeapAllocator allocator;
    WalkerGenerator generator{pass, allocator};
    // May throw when a displacement or the slot limit is exceeded; the code is registered and the
    // info filled in only afterwards.
    const std::vector<u8> code = generator.Generate();
    const u64 address = RegisterWalkerCode(code.data(), code.size());
    info.srt_info.walker_address = address;
    info.srt_info.walker_size = code.size();
    // Counts the user-data dwords as well as the gathered slots.
    info.srt_info.flat_buf_size_dw = generator.SlotCount();
    if (EmulatorSettingsImpl::IsDumpShaders()) {
        DumpWalker(info, address, code.size());
    }
}

} // namespace

// The slot shares the flags with other bits: it takes the lowest 16 for ReadConst and the highest
// 16 for ReadConstBuffer, whose bit 24 is the descriptor mark. A result of 0 means no slot.
u16 GetFlatbufOffset(const IR::Inst& inst) {
    switch (inst.GetOpcode()) {
    case Opcode::ReadConst:
        return static_cast<u16>(inst.Flags() & 0xFFFF);
    case Opcode::ReadConstBuffer:
        return static_cast<u16>(inst.Flags() >> 48);
    default:
        UNREACHABLE_MSG("Instruction not supported");
    }
}

// Replaces only the 16 slot bits and keeps the remaining flags. The layout has to match
// GetFlatbufOffset.
void SetFlatbufOffset(IR::Inst& inst, u16 offset) {
    switch (inst.GetOpcode()) {
    case Opcode::ReadConst:
        inst.SetFlags((inst.Flags() & ~u64{0xFFFF}) | offset);
        break;
    case Opcode::ReadConstBuffer:
        inst.SetFlags((inst.Flags() & ~(u64{0xFFFF} << 48)) | u64{offset} << 48);
        break;
    default:
        UNREACHABLE_MSG("Instruction not supported");
    }
}

void FlattenExtendedUserdataPass(IR::Program& program) {
    PassInfo pass;
    CollectReads(program, pass);
    BuildPointerTable(program, pass);
    // Without a root there is nothing to walk, so no walker is registered and the reads keep slot
    // 0.
    if (!pass.roots.empty()) {
        GenerateSrtProgram(program, pass);
    }
    // Slots were set on representatives only, so equal reads copy theirs here. If the
    // representative was not gathered, they copy its 0.
    for (IR::Inst* read : pass.reads) {
        const IR::Inst* representative = pass.Representative(read);
        ASSERT(representative != nullptr);
        SetFlatbufOffset(*read, GetFlatbufOffset(*representative));
    }
    program.info.RefreshFlatBuf();
}

} // namespace Shader::Optimization
