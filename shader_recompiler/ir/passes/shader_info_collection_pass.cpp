// Records in the shader's Info what the final program uses: user-data registers, attribute
// components, patch values, shared-memory widths and the usage flags from which the SPIR-V backend
// picks capabilities, helpers and interface variables. Flags are only ever set here.
#include "common/logging/log.h"
#include "common/settings.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/pass_util.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

// Host buffers that direct guest-memory access adds: the page table of device addresses and the
// buffer the shader reports unmapped pages in.
constexpr auto DeviceAddressPageTable = static_cast<BufferType>(2);
constexpr auto FaultBuffer = static_cast<BufferType>(3);

// Bits of shared_access_widths.
constexpr u8 Shared16 = 1u << 0;
constexpr u8 Shared32 = 1u << 1;
constexpr u8 Shared64 = 1u << 2;

// Bits of dma_access_types: the shader needs the read_const and read_const_dynamic helpers.
constexpr u32 ReadConstHelpers = 0x3;

// Fills only these three fields and leaves the rest of the record at its defaults. The caller
// appends the result to info.buffers, whose order gives each buffer its index.
BufferResource HostBuffer(IR::Type used_types, BufferType type, bool written) {
    BufferResource buffer;
    buffer.used_types = static_cast<u32>(used_types);
    buffer.buffer_type = type;
    buffer.is_written = written ? 1 : 0;
    return buffer;
}

// Both ends are included. The test relies on the order in which the opcodes are declared, so
// inserting or moving an opcode between `first` and `last` changes what the callers match.
bool In(Opcode op, Opcode first, Opcode last) {
    return op >= first && op <= last;
}

// Each slot has one byte and each component one bit in it: component 2 sets 0x04. The component
// has to be an immediate, because its value is read here at compile time.
void MarkAttribute(std::array<u8, NumAttributeSlots>& masks, const IR::Value& attribute,
                   const IR::Value& component) {
    const auto slot = static_cast<std::size_t>(attribute.Attribute());
    ASSERT(slot < NumAttributeSlots);
    masks[slot] |= static_cast<u8>(1u << component.U32());
}

void MarkGenericPatch(Info& info, u64 patch) {
    // Four consecutive patch values form one generic attribute, hence the shift by 2: Component0 +
    // 5 gives 5 >> 2 = 1 and sets mask 0x2. Callers pass only values from Component0 up, as a
    // smaller one would wrap in the unsigned subtraction.
    info.generic_patch_mask |= 1u << ((patch - static_cast<u64>(IR::Patch::Component0)) >> 2);
}

} // namespace

// Whether a value of the instruction, its result or an argument, is of `types`. Folding can take
// away every pack and unpack of a register pair and leave the floats alone.
bool HasValueOf(const IR::Inst& inst, IR::Type types) {
    // Comes before the calls to Type and NumArgs, so neither is asked about an opcode outside the
    // known range.
    if (static_cast<std::size_t>(inst.GetOpcode()) >= IR::Detail::NUM_OPCODES) {
        return false; // the backend refuses it
    }
    // IR types are bit flags, so one AND tests the result against a whole set of scalar and vector
    // types.
    if ((inst.Type() & types) != IR::Type::Void) {
        return true;
    }
    // The arguments count as well: a comparison of two doubles yields a boolean, so its result
    // type alone would not show the use of 64-bit floats.
    for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
        if ((inst.Arg(i).Type() & types) != IR::Type::Void) {
            return true;
        }
    }
    return false;
}

void Visit(Info& info, const IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    constexpr IR::Type F64Types =
        IR::Type::F64 | IR::Type::F64x2 | IR::Type::F64x3 | IR::Type::F64x4;
    constexpr IR::Type F16Types =
        IR::Type::F16 | IR::Type::F16x2 | IR::Type::F16x3 | IR::Type::F16x4;
    // Both float checks stand before the early returns below, so shared atomics on floats are
    // covered too. Once a flag is set, the || skips the scan of the arguments for the remaining
    // instructions.
    info.uses_fp64 = info.uses_fp64 || HasValueOf(inst, F64Types);
    info.uses_fp16 = info.uses_fp16 || HasValueOf(inst, F16Types);
    // The shared atomics are handled by range and predicate ahead of the switch, which has no
    // cases for them.
    if (IsSharedAtomic64(op)) {
        info.shared_access_widths |= Shared64;
        info.uses_shared_int64_atomics = true;
        return;
    }
    if (In(op, Opcode::SharedAtomicIAdd32, Opcode::SharedAtomicCmpSwap32) ||
        op == Opcode::SharedAtomicExchange32 ||
        In(op, Opcode::SharedAtomicFMin32, Opcode::SharedAtomicWrap32)) {
        info.shared_access_widths |= Shared32;
        return;
    }
    switch (op) {
    case Opcode::Discard:
    case Opcode::DiscardCond:
        info.has_discard = true;
        break;
    case Opcode::ReadConst:
        // However many ReadConst instructions the program has, the buffer is appended once; a
        // second record would take up another index in info.buffers.
        if (!info.has_read_const_buffer) {
            info.buffers.push_back(
                HostBuffer(IR::Type::U32, BufferType::ReadConstBuffer, false));
            info.has_read_const_buffer = true;
        }
        // Flags 0: the flattening could not resolve the address, it is read at run time.
        if (inst.Flags() == 0) {
            // Provisional: CollectShaderInfoPass clears both fields after the walk when direct
            // memory access is disabled.
            info.dma_access_types |= ReadConstHelpers;
            info.reads_dynamic_constants = 1;
        }
        break;
    case Opcode::LoadSharedU16:
    case Opcode::WriteSharedU16:
        info.shared_access_widths |= Shared16;
        break;
    case Opcode::LoadSharedU32:
    case Opcode::WriteSharedU32:
    case Opcode::WriteSharedU8: // replaced in its word
    case Opcode::WriteSharedU16InWord:
        info.shared_access_widths |= Shared32;
        break;
    case Opcode::LoadSharedU64:
    case Opcode::WriteSharedU64:
        info.shared_access_widths |= Shared64;
        break;
    case Opcode::GetUserData:
        // The modulo keeps the shift below the width of the 32-bit mask, so s5 sets bit 5.
        info.ud_mask |= 1u << (static_cast<u32>(inst.Arg(0).ScalarReg()) % 32);
        break;
    case Opcode::GetAttribute:
    case Opcode::GetAttributeU1:
    case Opcode::GetAttributeU32:
        MarkAttribute(info.attribute_loads, inst.Arg(0), inst.Arg(1));
        break;
    case Opcode::SetAttribute:
        // A store carries its component in argument 2, whereas the loads above carry it in
        // argument 1.
        MarkAttribute(info.attribute_stores, inst.Arg(0), inst.Arg(2));
        break;
    case Opcode::GetPatch: {
        const auto patch = static_cast<u64>(inst.Arg(0).Patch());
        // Only generic components are recorded for reads. Reading a tessellation level leaves no
        // mark, unlike writing one in SetPatch.
        if (patch >= static_cast<u64>(IR::Patch::Component0)) {
            MarkGenericPatch(info, patch);
        }
        break;
    }
    case Opcode::SetPatch: {
        const auto patch = static_cast<u64>(inst.Arg(0).Patch());
        // The chain depends on the order of the patch values: outer levels up to
        // TessellationLodBottom, then inner levels, then generic components from Component0. The
        // last branch thereby meets the precondition of MarkGenericPatch.
        if (patch <= static_cast<u64>(IR::Patch::TessellationLodBottom)) {
            info.stores_tess_outer = true;
        } else if (patch < static_cast<u64>(IR::Patch::Component0)) {
            info.stores_tess_inner = true;
        } else {
            MarkGenericPatch(info, patch);
        }
        break;
    }
    case Opcode::BufferAtomicIAdd64:
    case Opcode::BufferAtomicSMin64:
    case Opcode::BufferAtomicUMin64:
    case Opcode::BufferAtomicSMax64:
    case Opcode::BufferAtomicUMax64:
        info.uses_buffer_int64_atomics = true;
        break;
    case Opcode::BufferAtomicFMin32:
    case Opcode::BufferAtomicFMax32:
        info.uses_buffer_float_atomics = true;
        break;
    case Opcode::BitCastU16F16:
    case Opcode::BitCastF16U16:
    case Opcode::ConvertF16F32:
    case Opcode::ConvertF32F16:
        info.uses_fp16 = true;
        break;
    case Opcode::PackDouble2x32:
    case Opcode::UnpackDouble2x32:
        info.uses_fp64 = true;
        break;
    case Opcode::PackUfloat10_11_11:
        info.uses_pack_10_11_11 = true;
        break;
    case Opcode::UnpackUfloat10_11_11:
        info.uses_unpack_10_11_11 = true;
        break;
    case Opcode::BitwiseXor32:
        info.uses_bitwise_xor = 1;
        break;
    case Opcode::ImageGather:
    case Opcode::ImageGatherDref:
        info.has_image_gather = true;
        break;
    case Opcode::ImageQueryDimensions:
    case Opcode::ImageQueryLod:
        info.has_image_query = true;
        break;
    case Opcode::ImageWrite:
        info.has_image_write = true;
        break;
    case Opcode::ImageAtomicFMax32:
    case Opcode::ImageAtomicFMin32:
        info.uses_image_float_atomics = true;
        break;
    case Opcode::QuadBroadcast:
        info.uses_quad_broadcast = true;
        break;
    case Opcode::Shuffle:
    case Opcode::ShuffleXor:
        info.uses_shuffle = true;
        break;
    case Opcode::ReadFirstLane:
    case Opcode::ReadLane:
    case Opcode::WriteLane:
        info.uses_read_lane = true;
        break;
    case Opcode::Ballot:
    case Opcode::BallotFindLsb:
    case Opcode::InverseBallot:
    case Opcode::DataAppend:
    case Opcode::DataConsume:
        // This group needs both flags, while the lane reads and writes above set only
        // uses_read_lane.
        info.uses_read_lane = true;
        info.uses_lane_id = true;
        break;
    case Opcode::LaneId:
        info.uses_lane_id = true;
        break;
    case Opcode::Memtime:
        info.uses_clock = true;
        break;
    default:
        break;
    }
}

// Has to run after the passes that add, replace or remove instructions. The flags describe the
// program as it stands now, and a later rewrite would not be reflected in them.
void CollectShaderInfoPass(IR::Program& program, const Profile&) {
    Info& info = program.info;
    // Marks are only added during the walk, so the order of blocks does not affect the result. A
    // block absent from post_order_blocks contributes nothing.
    for (const IR::Block* const block : program.post_order_blocks) {
        for (const IR::Inst& inst : *block) {
            Visit(info, inst);
        }
    }
    // Decided after the walk, since only then is it known whether any read stayed dynamic. With
    // the setting off, the ReadConst buffer that Visit appended stays in the list; only the
    // request for run-time reads is withdrawn.
    if (!EmulatorSettingsImpl::IsDirectMemoryAccessEnabled()) {
        info.reads_dynamic_constants = 0;
        info.dma_access_types = 0;
    } else if (info.reads_dynamic_constants != 0) {
        // Both buffers go at the end, behind the ReadConst buffer from Visit, so indices already
        // handed out stay valid. The page table is declared with 64-bit elements and the fault
        // buffer with 32-bit ones.
        info.buffers.push_back(HostBuffer(IR::Type::U64, DeviceAddressPageTable, true));
        info.buffers.push_back(HostBuffer(IR::Type::U32, FaultBuffer, true));
        LOG_ERROR("Render", "Enabling DMA for shader {:#x}", info.pgm_hash);
    }
}

} // namespace Shader::Optimization
