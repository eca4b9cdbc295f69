/*
 * Resets the register file, applies state packets to it and gathers what changed. A packet enters
 * through ApplyGraphicsRegisterPacket; a switch on its opcode picks the RegisterPackets function
 * that stores the values and marks their 32-register groups, and the packet's words are then
 * folded into the hash. The ranges that the inline SetRange does not take itself end up in the
 * out-of-line functions here. RegDelta::Capture reads the marked groups, so it has to run before
 * RegDirty::Clear.
 */
#include "video_core/amdgpu/regs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/logging/log.h"
#include "video_core/amdgpu/register_packets.h"

namespace AmdGpu {

const std::array<u32, 85> REG_ARRAY_DEFAULT = [] {
    std::array<u32, 85> values{};
    constexpr u32 head[20] = {0,          0x80000000, 0x40004000, 0xDEADBEEF, 0,
                              0x40004000, 0,          0x40004000, 0,          0x40004000,
                              0,          0x40004000, 0xAA99AAAA, 0,          0xDEADBEEF,
                              0xDEADBEEF, 0x80000000, 0x40004000, 0,          0};
    std::copy(std::begin(head), std::end(head), values.begin());
    // Two runs of 16 register pairs follow the 20 head values, in entries 20 to 51 and 52 to 83; i
    // = 15 writes entries 50, 51, 82 and 83. The second run holds the floats 0.0 and 1.0.
    for (u32 i = 0; i < 16; ++i) {
        values[20 + 2 * i] = 0x80000000; // 0xA094 on
        values[21 + 2 * i] = 0x40004000;
        values[52 + 2 * i] = 0; // 0xA0B4 on
        values[53 + 2 * i] = 0x3F800000;
    }
    values[84] = 0x2A00161A; // 0xA0D4
    return values;
}();

void Regs::SetDefaults() {
    // Has to come first: it would wipe the reset values stored below.
    std::fill(std::begin(reg_array), std::end(reg_array), 0u);
    std::copy(REG_ARRAY_DEFAULT.begin(), REG_ARRAY_DEFAULT.end(), &reg_array[RegArrayDefaultFirst]);
    reg_array[0xA00D] = 0x40004000;
    reg_array[0xA1B6] = 2;
    reg_array[0xA204] = 0x00090000;
    reg_array[0xA205] = 4;
    reg_array[0xA295] = 0x100;
    reg_array[0xA296] = 0x80;
    reg_array[0xA297] = 2;
    reg_array[0xA2AA] = 0x1000;
    reg_array[0xA2F7] = 0x1000;
    reg_array[0xA2F9] = 5;
    std::fill(&reg_array[0xA2FA], &reg_array[0xA2FE], 0x3F800000u); // 1.0f
    reg_array[0xA316] = 0xE;
    reg_array[0xA317] = 0x10;
}

// Needs `first` and `last` in different words, as MarkRange ensures: within one word the two
// partial masks would together set all 64 bits. Groups 60 to 130 set bits 60 to 63 of word 0, all
// of word 1 and bits 0 to 2 of word 2.
void RegDirty::MarkWords(u32 first, u32 last) {
    groups[first / 64] |= ~u64{0} << (first % 64);
    for (u32 word = first / 64 + 1; word < last / 64; ++word) {
        groups[word] = ~u64{0};
    }
    groups[last / 64] |= ~u64{0} >> (63 - last % 64);
}

void RegDirty::MarkAll() {
    groups.fill(~u64{0});
    full_reset = true;
}

void RegDirty::Clear() {
    groups.fill(0);
    full_reset = false;
}

void RegDelta::Capture(const Regs& regs, const RegDirty& dirty) {
    full_reset = dirty.full_reset;
    groups.clear();
    values.clear();
    for (u32 word = 0; word < RegDirty::NumWords; ++word) {
        // Each turn drops the lowest set bit, so groups come out in ascending order and unmarked
        // ones cost no step.
        for (u64 bits = dirty.groups[word]; bits != 0; bits &= bits - 1) {
            const u32 group = word * 64 + std::countr_zero(bits);
            groups.push_back(static_cast<u16>(group));
            const u32* first = &regs.reg_array[group * 32];
            values.insert(values.end(), first, first + 32);
        }
    }
}

namespace RegisterPackets {

void SetRangeOther(Regs& regs, u32 start, const u32* values, u32 count, RegDirty* dirty) {
    // With no values, start + count - 1 would fall before `start`, and groups would be marked
    // though nothing was stored.
    if (count == 0) {
        return;
    }
    // From 0xCFFC, four values end exactly at 0xD000 and are copied whole below; a fifth sends the
    // packet to the clamped path.
    if (start + count > Regs::NumRegs) {
        SetRangeClamped(regs, start, values, count, dirty);
        return;
    }
    std::memcpy(&regs.reg_array[start], values, count * sizeof(u32));
    if (dirty) {
        dirty->MarkRange(RegDirty::GroupOf(start), RegDirty::GroupOf(start + count - 1));
    }
}

void SetRangeClamped(Regs& regs, u32 start, const u32* values, u32 count, RegDirty* dirty) {
    // The range is known to run past the file, so `stored` is below `count` and the copy stays
    // within the packet's values. From 0xCFFC, six values store four and drop two. A start at or
    // past 0xD000 stores none, where the subtraction would otherwise wrap.
    const u32 stored = start < Regs::NumRegs ? Regs::NumRegs - start : 0;
    if (stored != 0) {
        std::memcpy(&regs.reg_array[start], values, stored * sizeof(u32));
        if (dirty) {
            dirty->MarkRange(RegDirty::GroupOf(start), RegDirty::NumGroups - 1);
        }
    }
    LOG_ERROR("Render",
              "{} of {} register values from index {:#x} lie past the register file; dropped",
              count - stored, count, start);
}

} // namespace RegisterPackets

namespace {

// False for a packet that is no state packet.
bool ApplyRegisterEffects(Regs& regs, const PM4Header* header, RegDirty* dirty) {
    namespace Apply = RegisterPackets;
    switch (header->Opcode()) {
    case PM4ItOpcode::ClearState:
        Apply::ClearState(regs, dirty);
        return true;
    case PM4ItOpcode::IndexBufferSize:
        Apply::IndexBufferSize(regs, header, dirty);
        return true;
    case PM4ItOpcode::IndexBase:
        Apply::IndexBase(regs, header, dirty);
        return true;
    case PM4ItOpcode::DrawIndex2:
        Apply::DrawIndex2(regs, header, dirty);
        return true;
    case PM4ItOpcode::IndexType:
        Apply::IndexType(regs, header, dirty);
        return true;
    case PM4ItOpcode::DrawIndexAuto:
        Apply::DrawIndexAuto(regs, header, dirty);
        return true;
    case PM4ItOpcode::NumInstances:
        Apply::NumInstances(regs, header, dirty);
        return true;
    case PM4ItOpcode::DrawIndexOffset2:
        Apply::DrawIndexOffset2(regs, header, dirty);
        return true;
    case PM4ItOpcode::EventWrite:
        return Apply::EventWrite(regs, header, dirty);
    case PM4ItOpcode::SetConfigReg:
        Apply::SetRange(regs, Regs::ConfigBase, header, dirty);
        return true;
    case PM4ItOpcode::SetContextReg:
        Apply::SetRange(regs, Regs::ContextBase, header, dirty);
        return true;
    case PM4ItOpcode::SetShReg:
        // Counts as a state packet even when its offset is a compute one and nothing is stored, so
        // it still enters the hash.
        Apply::SetShRange(regs, header, dirty);
        return true;
    case PM4ItOpcode::SetUconfigReg:
        Apply::SetRange(regs, Regs::UconfigBase, header, dirty);
        return true;
    default:
        return false;
    }
}

} // namespace

void ApplyGraphicsRegisterPacket(Regs& regs, const PM4Header* header, u64& hash, RegDirty* dirty) {
    if (ApplyRegisterEffects(regs, header, dirty)) {
        // Hashes the packet as sent, header included, so values dropped past the end of the file
        // count too.
        hash = HashRegisterPacket(hash, &header->raw, header->NumWords());
    }
}

} // namespace AmdGpu
