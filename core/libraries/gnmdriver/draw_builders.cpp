// Draw and dispatch builders: one packet each, in a reservation of one exact size whose rest a Nop
// fills, so the command processor reaches the next command exactly at the reservation's end.
#include <array>

#include "common/logging/log.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/gnmdriver/pm4_builder.h"

namespace Libraries::GnmDriver {

namespace {

using Pm4::PM4ItOpcode;

// Encodes draws and dispatches as command packets in buffers the caller has reserved. Each working
// builder first checks the buffer, its exact dword count and any argument limits, returning -1
// before writing if a check fails. It then writes the packet, takes the returned pointer as the
// start of the closing Nop, and returns 0. The indirect draws share two writers that do no
// checking themselves, so validation has to come first. No state is kept between calls; this value
// goes into the last dword of the draws that use an index buffer.
constexpr u32 DrawInitiatorIndexed = 0;
// Used by the draws without an index buffer, where the vertex index is generated by counting.
constexpr u32 DrawInitiatorAutoIndex = 2;

// Non-indexed and indexed indirect-argument records.
constexpr u32 DrawRecordStride = 16;
// In bytes: an indexed record has five dwords against four, so records 0, 1 and 2 lie at 0, 20 and
// 40 from the data offset.
constexpr u32 IndexedDrawRecordStride = 20;

// Draw count read from memory (counted multi-draw).
constexpr u32 CountFromMemory = 0x40000000;

// Flags bits that sceGnmDrawIndex and sceGnmDrawIndexAuto refuse.
constexpr u32 DrawFlagsReserved = 0x1FFFFFFE;

// Base of each shader stage's user-data registers in the shader-register block; only the vertex,
// export and local stages have one.
constexpr std::array<u32, 7> indirect_sgpr_offsets{0, 0, 0x4C, 0, 0xCC, 0, 0x14C};
// The last index of indirect_sgpr_offsets. The two must change together, as this bound keeps the
// lookup inside the table.
constexpr u32 MaxShaderStage = 6;
// Exclusive limit, so offsets run from 0 to 15; the highest register for stage 2 is 0x4C + 15 =
// 0x5B.
constexpr u32 SgprOffsetLimit = 16;

// Equality matters: the packet and Nop lengths are fixed, so in a larger reservation they would
// end early and leave stale dwords to be read as commands.
constexpr bool Fits(const u32* cmdbuf, u32 size, u32 required) {
    return cmdbuf != nullptr && size == required;
}

// Masks out everything else in flags, because the result goes into the packet header, where other
// bits have meanings of their own.
constexpr u32 PredicateOf(u32 flags) {
    return flags & Pm4::Predicate;
}

// Bit 0 is set whatever the flags say, and only bits 3 and 4 pass through: flags 0x19 gives 0x19,
// flags 0x7 gives 1.
constexpr u32 DispatchInitiator(u32 flags) {
    return 1 | (flags & 0x18);
}

// The user-data register that receives a draw's base vertex or start instance; 0 names none.
u32 UserRegisterLocation(u32 sgpr_offset, u32 shader_stage) {
    // Offset 0 is tested first, so that it yields 0 and not the stage's base. Offset 3 in stage 2
    // yields 0x4C + 3 = 0x4F. The stage must have been range-checked before this call.
    return sgpr_offset == 0 ? 0 : indirect_sgpr_offsets[shader_stage] + sgpr_offset;
}

bool IndirectArgumentsValid(u32 shader_stage, u32 vertex_sgpr_offset, u32 instance_sgpr_offset) {
    return shader_stage <= MaxShaderStage && vertex_sgpr_offset < SgprOffsetLimit &&
           instance_sgpr_offset < SgprOffsetLimit;
}

// The indexed multi-draws run only from stages that have user-data registers of their own.
bool IndexedMultiArgumentsValid(u32 shader_stage, u32 vertex_sgpr_offset,
                                u32 instance_sgpr_offset) {
    // The order matters: the range check has to succeed before shader_stage indexes the table. Of
    // the stages 0 to 6, only 2, 4 and 6 pass both tests.
    return IndirectArgumentsValid(shader_stage, vertex_sgpr_offset, instance_sgpr_offset) &&
           indirect_sgpr_offsets[shader_stage] != 0;
}

// DrawIndirect and DrawIndexIndirect: 5 dwords, then a 4-dword Nop.
s32 WriteIndirectDraw(u32* cmdbuf, PM4ItOpcode opcode, u32 initiator, u32 data_offset,
                      u32 shader_stage, u32 vertex_sgpr_offset, u32 instance_sgpr_offset,
                      u32 flags) {
    // The caller must already have checked the buffer and arguments. Header and four body dwords
    // make 5, and with the Nop 9, the size both callers demand.
    u32* out = Pm4::Packet(cmdbuf, opcode,
                           {data_offset, UserRegisterLocation(vertex_sgpr_offset, shader_stage),
                            UserRegisterLocation(instance_sgpr_offset, shader_stage), initiator},
                           PredicateOf(flags));
    Pm4::Nop(out, 4);
    return 0;
}

// DrawIndirectMulti and DrawIndexIndirectMulti: 7 dwords, then a 4-dword Nop.
s32 WriteIndirectMultiDraw(u32* cmdbuf, PM4ItOpcode opcode, u32 stride, u32 initiator,
                           u32 data_offset, u32 max_count, u32 shader_stage, u32 vertex_sgpr_offset,
                           u32 instance_sgpr_offset, u32 flags) {
    // Here max_count and stride join the body, so the packet has 7 dwords and fills the callers'
    // 11 together with the Nop. The checks are again the callers' duty.
    u32* out = Pm4::Packet(cmdbuf, opcode,
                           {data_offset, UserRegisterLocation(vertex_sgpr_offset, shader_stage),
                            UserRegisterLocation(instance_sgpr_offset, shader_stage), max_count,
                            stride, initiator},
                           PredicateOf(flags));
    Pm4::Nop(out, 4);
    return 0;
}

} // namespace

s32 sceGnmDispatchDirect(u32* cmdbuf, u32 size, u32 threads_x, u32 threads_y, u32 threads_z,
                         u32 flags) {
    LOG_TRACE("Lib.GnmDriver", "called");
    // ORing the three counts tests bit 31 of all of them at once, so each may be at most
    // 0x7FFFFFFF. Zero counts are accepted.
    if (!Fits(cmdbuf, size, 9) || ((threads_x | threads_y | threads_z) & 0x80000000) != 0) {
        return -1;
    }
    // The compute bit marks the packet for the compute shader registers; the predicate bit joins
    // it in the same header. Five dwords here and four of Nop fill the 9.
    u32* out = Pm4::Packet(cmdbuf, PM4ItOpcode::DispatchDirect,
                           {threads_x, threads_y, threads_z, DispatchInitiator(flags)},
                           Pm4::ComputeShaderType | PredicateOf(flags));
    Pm4::Nop(out, 4);
    return 0;
}

s32 sceGnmDispatchIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 flags) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (!Fits(cmdbuf, size, 7)) {
        return -1;
    }
    // The arguments are named only by an offset, so their base address has to be set by an earlier
    // command. Three dwords here and four of Nop fill the 7.
    u32* out =
        Pm4::Packet(cmdbuf, PM4ItOpcode::DispatchIndirect, {data_offset, DispatchInitiator(flags)},
                    Pm4::ComputeShaderType | PredicateOf(flags));
    Pm4::Nop(out, 4);
    return 0;
}

// The compute-queue form carries a 64-bit argument address. It logs nothing.
s32 sceGnmDispatchIndirectOnMec(u32* cmdbuf, u32 size, u64 args_address, u32 flags) {
    // The address must be non-zero and 4-byte aligned. Its extra high dword makes the reservation
    // 8 instead of 7.
    if (!Fits(cmdbuf, size, 8) || args_address == 0 || (args_address & 3) != 0) {
        return -1;
    }
    // The address is split low dword first: 0x100000010 becomes 0x10, then 1.
    u32* out = Pm4::Packet(cmdbuf, PM4ItOpcode::DispatchIndirect,
                           {static_cast<u32>(args_address), static_cast<u32>(args_address >> 32),
                            DispatchInitiator(flags)},
                           Pm4::ComputeShaderType | PredicateOf(flags));
    Pm4::Nop(out, 4);
    return 0;
}

// Never predicated, whatever flags bit 0 says.
s32 sceGnmDrawIndex(u32* cmdbuf, u32 size, u32 index_count, u64 index_address, u32 flags,
                    u32 /*primitive_type*/) {
    LOG_TRACE("Lib.GnmDriver", "called");
    // Indices are at least 16 bits wide, so an odd address is refused. The flags mask covers bits
    // 1 to 28; bit 0 and the top three bits pass but have no effect on the packet.
    if (!Fits(cmdbuf, size, 10) || index_address == 0 || (index_address & 1) != 0 ||
        (flags & DrawFlagsReserved) != 0) {
        return -1;
    }
    // The count appears twice, first as the size limit of the index buffer and then as the number
    // of indices to draw. No predicate argument is passed, which is what keeps the draw
    // unconditional.
    u32* out =
        Pm4::Packet(cmdbuf, PM4ItOpcode::DrawIndex2,
                    {index_count, static_cast<u32>(index_address),
                     static_cast<u32>(index_address >> 32), index_count, DrawInitiatorIndexed});
    Pm4::Nop(out, 4);
    return 0;
}

// Never predicated, whatever flags bit 0 says.
s32 sceGnmDrawIndexAuto(u32* cmdbuf, u32 size, u32 index_count, u32 flags) {
    LOG_TRACE("Lib.GnmDriver", "called");
    // A count of 0 is accepted. The 7 dwords are a 3-dword packet and the Nop.
    if (!Fits(cmdbuf, size, 7) || (flags & DrawFlagsReserved) != 0) {
        return -1;
    }
    u32* out =
        Pm4::Packet(cmdbuf, PM4ItOpcode::DrawIndexAuto, {index_count, DrawInitiatorAutoIndex});
    Pm4::Nop(out, 4);
    return 0;
}

s32 sceGnmDrawIndexOffset(u32* cmdbuf, u32 size, u32 index_offset, u32 index_count, u32 flags) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (!Fits(cmdbuf, size, 9)) {
        return -1;
    }
    // Carries no index address: the draw starts index_offset indices into the buffer an earlier
    // command has set. Unlike in sceGnmDrawIndex, bit 0 of flags does predicate this draw, and the
    // other bits are ignored.
    u32* out = Pm4::Packet(cmdbuf, PM4ItOpcode::DrawIndexOffset2,
                           {index_count, index_offset, index_count, DrawInitiatorIndexed},
                           PredicateOf(flags));
    Pm4::Nop(out, 4);
    return 0;
}

s32 sceGnmDrawIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 shader_stage,
                       u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (!Fits(cmdbuf, size, 9) ||
        !IndirectArgumentsValid(shader_stage, vertex_sgpr_offset, instance_sgpr_offset)) {
        return -1;
    }
    // The auto-index initiator has to go with the DrawIndirect opcode, as the shared writer does
    // not check that the two agree.
    return WriteIndirectDraw(cmdbuf, PM4ItOpcode::DrawIndirect, DrawInitiatorAutoIndex, data_offset,
                             shader_stage, vertex_sgpr_offset, instance_sgpr_offset, flags);
}

s32 sceGnmDrawIndexIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 shader_stage,
                            u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags) {
    LOG_TRACE("Lib.GnmDriver", "called");
    // Takes the wider stage check, so stage 0 is accepted here though the indexed multi-draws
    // refuse it.
    if (!Fits(cmdbuf, size, 9) ||
        !IndirectArgumentsValid(shader_stage, vertex_sgpr_offset, instance_sgpr_offset)) {
        return -1;
    }
    return WriteIndirectDraw(cmdbuf, PM4ItOpcode::DrawIndexIndirect, DrawInitiatorIndexed,
                             data_offset, shader_stage, vertex_sgpr_offset, instance_sgpr_offset,
                             flags);
}

s32 sceGnmDrawIndirectMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count, u32 shader_stage,
                            u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (!Fits(cmdbuf, size, 11) ||
        !IndirectArgumentsValid(shader_stage, vertex_sgpr_offset, instance_sgpr_offset)) {
        return -1;
    }
    // The stride matches the four-dword non-indexed record; with the indexed stride, each record
    // after the first would be read from the wrong place. The value of max_count is passed on
    // unchecked.
    return WriteIndirectMultiDraw(cmdbuf, PM4ItOpcode::DrawIndirectMulti, DrawRecordStride,
                                  DrawInitiatorAutoIndex, data_offset, max_count, shader_stage,
                                  vertex_sgpr_offset, instance_sgpr_offset, flags);
}

s32 sceGnmDrawIndexIndirectMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count,
                                 u32 shader_stage, u32 vertex_sgpr_offset, u32 instance_sgpr_offset,
                                 u32 flags) {
    LOG_TRACE("Lib.GnmDriver", "called");
    // The stricter check limits this draw to stages 2, 4 and 6, even when both register offsets
    // are 0.
    if (!Fits(cmdbuf, size, 11) ||
        !IndexedMultiArgumentsValid(shader_stage, vertex_sgpr_offset, instance_sgpr_offset)) {
        return -1;
    }
    return WriteIndirectMultiDraw(
        cmdbuf, PM4ItOpcode::DrawIndexIndirectMulti, IndexedDrawRecordStride, DrawInitiatorIndexed,
        data_offset, max_count, shader_stage, vertex_sgpr_offset, instance_sgpr_offset, flags);
}

// A 3-dword Nop, the 10-dword draw, and a 3-dword Nop.
s32 sceGnmDrawIndexIndirectCountMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count,
                                      u64 count_address, u32 shader_stage, u32 vertex_sgpr_offset,
                                      u32 instance_sgpr_offset, u32 flags) {
    LOG_TRACE("Lib.GnmDriver", "called");
    // The 16 dwords are 3 + 10 + 3, so the draw packet occupies dwords 3 to 12.
    if (!Fits(cmdbuf, size, 16) ||
        !IndexedMultiArgumentsValid(shader_stage, vertex_sgpr_offset, instance_sgpr_offset)) {
        return -1;
    }
    u32* out = Pm4::Nop(cmdbuf, 3);
    // With a count address, the number of draws is read from memory and max_count caps it. With
    // address 0 the memory flag stays clear, both address dwords are 0 and max_count itself is the
    // number of draws.
    out = Pm4::Packet(out, PM4ItOpcode::DrawIndexIndirectCountMulti,
                      {data_offset, UserRegisterLocation(vertex_sgpr_offset, shader_stage),
                       UserRegisterLocation(instance_sgpr_offset, shader_stage),
                       count_address != 0 ? CountFromMemory : 0, max_count,
                       static_cast<u32>(count_address), static_cast<u32>(count_address >> 32),
                       IndexedDrawRecordStride, DrawInitiatorIndexed},
                      PredicateOf(flags));
    // Three dwords, not the four used by the other builders, because the leading Nop has already
    // taken three of the 16.
    Pm4::Nop(out, 3);
    return 0;
}

s32 sceGnmDrawIndexMultiInstanced(u32* /*cmdbuf*/, u32 /*size*/) {
    LOG_ERROR("Lib.GnmDriver", "(STUBBED) called");
    return -1;
}

s32 sceGnmDrawIndirectCountMulti(u32* /*cmdbuf*/, u32 /*size*/) {
    LOG_ERROR("Lib.GnmDriver", "(STUBBED) called");
    return -1;
}

} // namespace Libraries::GnmDriver
