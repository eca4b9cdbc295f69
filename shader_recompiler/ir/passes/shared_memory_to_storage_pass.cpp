// A compute shader whose workgroup memory the host cannot give it (too large, or accessed in widths
// the host cannot alias) gets a storage buffer instead: each workgroup owns its shared-memory size
// of bytes in it, in the order of its flattened index.
#include <bit>

#include "common/assert.h"
#include "shader_recompiler/guest_data_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/pass_util.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Optimization {

namespace {

using IR::Inst;
using IR::Opcode;
using IR::Value;

// log2 of the access width in bytes; the buffer is indexed in elements of that width.
u32 ElementShift(Opcode op) {
    // The result is used as a right shift of the byte offset: byte 24 is element 24 >> 3 = 3 for a
    // 64-bit access and element 24 >> 2 = 6 for a 32-bit one. It has to match the width of the
    // buffer operation that Replace picks for the same opcode.
    switch (op) {
    case Opcode::WriteSharedU8:
        return 0;
    case Opcode::LoadSharedU16:
    case Opcode::WriteSharedU16:
    case Opcode::WriteSharedU16InWord:
        return 1;
    case Opcode::LoadSharedU64:
    case Opcode::WriteSharedU64:
    case Opcode::SharedAtomicIAdd64:
    case Opcode::SharedAtomicSMin64:
    case Opcode::SharedAtomicUMin64:
    case Opcode::SharedAtomicSMax64:
    case Opcode::SharedAtomicUMax64:
        return 3;
    default:
        // Covers the 32-bit loads, writes and atomics. A 64-bit atomic not listed above also ends
        // up here, but Replace refuses it, so the index is never used.
        return 2;
    }
}

// The storage-buffer form of one shared-memory access; empty for a write, which has no result.
Value Replace(Inst& inst, IR::IREmitter& ir, const Value& handle, const Value& index) {
    const IR::BufferInstInfo flags{};
    // A load has only its address argument, so reading argument 1 is guarded by the count and
    // `data` stays empty.
    const Value data = inst.NumArgs() > 1 ? inst.Arg(1) : Value{};
    switch (inst.GetOpcode()) {
    case Opcode::LoadSharedU16:
        return ir.LoadBufferU16(handle, index, flags);
    case Opcode::LoadSharedU32:
        // The leading 1 is the number of dwords to load; the 32-bit store below passes the same
        // count.
        return ir.LoadBufferU32(1, handle, index, flags);
    case Opcode::LoadSharedU64:
        return ir.LoadBufferU64(handle, index, flags);
    case Opcode::WriteSharedU8:
        // The value arrives as 32 bits and is narrowed to its low byte, because the buffer can
        // store a byte by itself.
        ir.StoreBufferU8(handle, index, IR::U8{ir.UConvert(8, IR::U32{data})}, flags);
        return {};
    case Opcode::WriteSharedU16:
        ir.StoreBufferU16(handle, index, IR::U16{data}, flags);
        return {};
    case Opcode::WriteSharedU16InWord:
        // Undoes the widening done by SharedMemorySimplifyPass: 0xABCD was extended to 0x0000ABCD
        // and is cut back to 0xABCD here. No masking within the word is needed.
        ir.StoreBufferU16(handle, index, IR::U16{ir.UConvert(16, IR::U32{data})}, flags);
        return {};
    case Opcode::WriteSharedU32:
        ir.StoreBufferU32(1, handle, index, data, flags);
        return {};
    case Opcode::WriteSharedU64:
        ir.StoreBufferU64(handle, index, IR::U64{data}, flags);
        return {};
    case Opcode::SharedAtomicIAdd32:
    case Opcode::SharedAtomicIAdd64:
        // One emitter call serves both widths; the index already differs, as ElementShift gives 2
        // for the 32-bit form and 3 for the 64-bit one.
        return ir.BufferAtomicIAdd(handle, index, data, flags);
    case Opcode::SharedAtomicISub32:
        return ir.BufferAtomicISub(handle, index, data, flags);
    case Opcode::SharedAtomicSMin32:
    case Opcode::SharedAtomicSMin64:
        // The boolean selects a signed comparison. It matters for values with the top bit set:
        // 0xFFFFFFFF is -1 when signed but the largest value when unsigned.
        return ir.BufferAtomicIMin(handle, index, data, true, flags);
    case Opcode::SharedAtomicUMin32:
    case Opcode::SharedAtomicUMin64:
        return ir.BufferAtomicIMin(handle, index, data, false, flags);
    case Opcode::SharedAtomicSMax32:
    case Opcode::SharedAtomicSMax64:
        return ir.BufferAtomicIMax(handle, index, data, true, flags);
    case Opcode::SharedAtomicUMax32:
    case Opcode::SharedAtomicUMax64:
        return ir.BufferAtomicIMax(handle, index, data, false, flags);
    case Opcode::SharedAtomicInc32:
        return ir.BufferAtomicInc(handle, index, data, flags);
    case Opcode::SharedAtomicDec32:
        return ir.BufferAtomicDec(handle, index, data, flags);
    case Opcode::SharedAtomicAnd32:
        return ir.BufferAtomicAnd(handle, index, data, flags);
    case Opcode::SharedAtomicOr32:
        return ir.BufferAtomicOr(handle, index, data, flags);
    case Opcode::SharedAtomicXor32:
        return ir.BufferAtomicXor(handle, index, data, flags);
    case Opcode::SharedAtomicCmpSwap32:
        return ir.BufferAtomicCmpSwap(handle, index, data, inst.Arg(2), flags);
    case Opcode::SharedAtomicExchange32:
        return ir.BufferAtomicSwap(handle, index, data, flags);
    default:
        // The buffer atomics of the IR have 64-bit forms only for add, minimum and maximum.
        RefuseGuestData("{} in shared memory moved to a storage buffer has no buffer form",
                        inst.GetOpcode());
    }
}

} // namespace

// Decides first whether the memory must move, then appends one buffer record and rewrites each
// shared access in place to address its workgroup's slice of that buffer.
void SharedMemoryToStoragePass(IR::Program& program, const RuntimeInfo& runtime_info,
                               const Profile& profile) {
    Info& info = program.info;
    if (info.stage != HwStage::Cs) {
        return;
    }
    const u32 size = runtime_info.hw_info.cs.shared_memory_size;
    const u32 types = CalculateSharedMemoryTypes(program);
    const bool fits = size <= profile.max_shared_memory_size;
    // Memory that is too large moves whatever the host supports. Memory that fits moves only when
    // it is accessed in several widths without explicit layout support: U32 alone has one bit set
    // and stays, U32 with U64 has two and moves.
    if (types == 0 ||
        (fits && (profile.support_workgroup_explicit_layout_16bit || std::popcount(types) == 1))) {
        return;
    }
    BufferResource record;
    record.used_types = types;
    record.buffer_type = BufferType::SharedMemory;
    record.is_written = 1;
    // Taken before the append, so it is the index of the new record: with three buffers present it
    // is 3.
    const u32 buffer = static_cast<u32>(info.buffers.size());
    info.buffers.push_back(record);
    for (IR::Block* const block : program.blocks) {
        for (Inst& inst : *block) {
            if (!IsSharedMemoryAccess(inst.GetOpcode())) {
                continue;
            }
            // The word-based writes count as 32-bit accesses but store in their own width here.
            if (inst.GetOpcode() == Opcode::WriteSharedU8) {
                // Written through the list, because push_back stored a copy and changing `record`
                // would no longer have any effect.
                info.buffers[buffer].used_types |= static_cast<u32>(IR::Type::U8);
            } else if (inst.GetOpcode() == Opcode::WriteSharedU16InWord) {
                info.buffers[buffer].used_types |= static_cast<u32>(IR::Type::U16);
            }
            // None of the instructions emitted from here on is a shared-memory access, so they
            // cannot be rewritten a second time.
            IR::IREmitter ir{inst};
            const IR::U32 workgroup = ir.GetAttributeU32(IR::Attribute::WorkgroupIndex, 0);
            // With a size of 0x1000, address 0x10 in workgroup 2 becomes 0x2010. An address below
            // the size stays within its own workgroup's slice.
            const IR::U32 offset{ir.IAdd(IR::U32{inst.Arg(0)}, ir.IMul(workgroup, ir.Imm32(size)))};
            // Turns bytes into elements: offset 0x2010 becomes index 0x804 for a 32-bit access.
            // The shift drops the low bits, so an unaligned address is rounded down to its
            // element.
            const IR::U32 index{
                ir.ShiftRightLogical(offset, ir.Imm32(ElementShift(inst.GetOpcode())))};
            const Value result = Replace(inst, ir, ir.Imm32(buffer), index);
            // Writes return an empty value and have no users, so the old instruction is simply
            // invalidated. Loads and atomics hand their result over to the users of the old one.
            if (result.IsEmpty()) {
                inst.Invalidate();
            } else {
                inst.ReplaceUsesWith(result);
            }
        }
    }
}

} // namespace Shader::Optimization
