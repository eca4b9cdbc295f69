#include "video_core/amdgpu/regs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/logging/log.h"
#include "video_core/amdgpu/pm4_cmds.h"

namespace AmdGpu {

const std::array<u32, 85> REG_ARRAY_DEFAULT = [] {
    std::array<u32, 85> values{};
    constexpr u32 head[20] = {0,          0x80000000, 0x40004000, 0xDEADBEEF, 0,
                              0x40004000, 0,          0x40004000, 0,          0x40004000,
                              0,          0x40004000, 0xAA99AAAA, 0,          0xDEADBEEF,
                              0xDEADBEEF, 0x80000000, 0x40004000, 0,          0};
    std::copy(std::begin(head), std::end(head), values.begin());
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

void RegDirty::MarkRange(u32 first, u32 last) {
    for (u32 group = first; group <= last; ++group) {
        Mark(group);
    }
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
        for (u64 bits = dirty.groups[word]; bits != 0; bits &= bits - 1) {
            const u32 group = word * 64 + std::countr_zero(bits);
            groups.push_back(static_cast<u16>(group));
            const u32* first = &regs.reg_array[group * 32];
            values.insert(values.end(), first, first + 32);
        }
    }
}

u64 HashRegisterPacket(u64 hash, const u32* words, u32 num_words) {
    for (u32 i = 0; i < num_words; ++i) {
        hash ^= words[i];
        hash *= 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 29;
    }
    return hash;
}

namespace {

// Out of the store's line: the store is on the command processor's hot path.
[[gnu::noinline]] void LogDroppedValues(u32 dropped, u32 count, u32 start) {
    LOG_ERROR("Render",
              "{} of {} register values from index {:#x} lie past the register file; dropped",
              dropped, count, start);
}

// Stores a SET_*_REG packet's values from `base` + offset on. Values at or past the end of the file
// cannot be stored: they are dropped with one Error line.
[[gnu::always_inline]] inline void
StoreRegisterRange(Regs& regs, u32 base, const PM4CmdSetData& packet, RegDirty* dirty) {
    const u32 start = base + packet.RegOffset();
    const u32 count = packet.NumValues();
    if (count == 0) {
        return;
    }
    const u32 end = std::min(start + count, Regs::NumRegs);
    if (start < end) {
        // Most packets carry a handful of values: a plain loop beats a call to memmove.
        const u32* values = packet.Values();
        for (u32 i = 0; i < end - start; ++i) {
            regs.reg_array[start + i] = values[i];
        }
        if (dirty) {
            dirty->MarkRange(RegDirty::GroupOf(start), RegDirty::GroupOf(end - 1));
        }
    }
    const u32 stored = start < end ? end - start : 0;
    if (stored < count) [[unlikely]] {
        LogDroppedValues(count - stored, count, start);
    }
}

void SetLowByte(u32& reg, u32 value) {
    reg = (reg & ~0xFFu) | (value & 0xFF);
}

constexpr u32 DrawGroup = RegDirty::GroupOf(Regs::IndexBaseHiIndex); // 1295
constexpr u32 IndexGroup = RegDirty::GroupOf(Regs::MaxIndexCountIndex); // 1300
constexpr u32 StreamoutGroup = RegDirty::GroupOf(Regs::StreamoutFlushIndex); // 1537
constexpr u32 CountGroup = RegDirty::GroupOf(Regs::NumIndicesIndex); // 1554
static_assert(DrawGroup == RegDirty::GroupOf(Regs::DrawInitiatorIndex));
static_assert(IndexGroup == RegDirty::GroupOf(Regs::IndexTypeIndex));
static_assert(CountGroup == RegDirty::GroupOf(Regs::NumInstancesIndex));

void MarkGroups(RegDirty* dirty, std::initializer_list<u32> groups) {
    if (dirty) {
        for (const u32 group : groups) {
            dirty->Mark(group);
        }
    }
}

} // namespace

void ApplyGraphicsRegisterPacket(Regs& regs, const PM4Header* header, u64& hash, RegDirty* dirty) {
    // The draw and index packets read fixed body words: a packet shorter than its layout reads
    // zeros past its end, never the words that follow it.
    constexpr u32 FixedLayoutWords = 6;
    std::array<u32, FixedLayoutWords> padded{};
    const u32* words = &header->raw;
    if (const u32 num_words = header->NumWords(); num_words < FixedLayoutWords) {
        std::memcpy(padded.data(), words, num_words * sizeof(u32));
        words = padded.data();
    }
    u32* r = regs.reg_array;
    switch (header->Opcode()) {
    case PM4ItOpcode::ClearState:
        regs.SetDefaults();
        if (dirty) {
            dirty->MarkAll();
        }
        break;
    case PM4ItOpcode::IndexBufferSize:
        r[Regs::NumIndicesIndex] = PM4CmdIndexBufferSize(words).NumIndices();
        MarkGroups(dirty, {CountGroup});
        break;
    case PM4ItOpcode::IndexBase: {
        const PM4CmdDrawIndexBase packet(words);
        r[Regs::IndexBaseLoIndex] = packet.AddrLo();
        SetLowByte(r[Regs::IndexBaseHiIndex], packet.AddrHi());
        MarkGroups(dirty, {DrawGroup});
        break;
    }
    case PM4ItOpcode::DrawIndex2: {
        const PM4CmdDrawIndex2 packet(words);
        r[Regs::MaxIndexCountIndex] = packet.MaxSize();
        r[Regs::IndexBaseLoIndex] = packet.IndexBaseLo();
        SetLowByte(r[Regs::IndexBaseHiIndex], packet.IndexBaseHi());
        r[Regs::NumIndicesIndex] = packet.IndexCount();
        r[Regs::DrawInitiatorIndex] = packet.DrawInitiator();
        MarkGroups(dirty, {DrawGroup, IndexGroup, CountGroup});
        break;
    }
    case PM4ItOpcode::IndexType:
        r[Regs::IndexTypeIndex] = PM4CmdDrawIndexType(words).IndexType();
        MarkGroups(dirty, {IndexGroup});
        break;
    case PM4ItOpcode::DrawIndexAuto: {
        const PM4CmdDrawIndexAuto packet(words);
        r[Regs::NumIndicesIndex] = packet.IndexCount();
        r[Regs::DrawInitiatorIndex] = packet.DrawInitiator();
        MarkGroups(dirty, {DrawGroup, CountGroup});
        break;
    }
    case PM4ItOpcode::NumInstances:
        r[Regs::NumInstancesIndex] = PM4CmdDrawNumInstances(words).NumInstances();
        MarkGroups(dirty, {CountGroup});
        break;
    case PM4ItOpcode::DrawIndexOffset2: {
        const PM4CmdDrawIndexOffset2 packet(words);
        r[Regs::MaxIndexCountIndex] = packet.MaxSize();
        r[Regs::NumIndicesIndex] = packet.IndexCount();
        r[Regs::DrawInitiatorIndex] = packet.DrawInitiator();
        MarkGroups(dirty, {DrawGroup, IndexGroup, CountGroup});
        break;
    }
    case PM4ItOpcode::EventWrite:
        if (PM4CmdEventWrite(words).Type() != EventType::SoVgtStreamoutFlush) {
            return;
        }
        r[Regs::StreamoutFlushIndex] |= 1;
        MarkGroups(dirty, {StreamoutGroup});
        break;
    case PM4ItOpcode::SetConfigReg:
        StoreRegisterRange(regs, Regs::ConfigBase, PM4CmdSetData(words), dirty);
        break;
    case PM4ItOpcode::SetContextReg:
        StoreRegisterRange(regs, Regs::ContextBase, PM4CmdSetData(words), dirty);
        break;
    case PM4ItOpcode::SetShReg: {
        const PM4CmdSetData packet(words);
        const u32 offset = packet.RegOffset();
        // The compute registers go to the queue's compute program; the packet is still hashed.
        if (offset < Regs::ComputeShOffsetFirst || offset > Regs::ComputeShOffsetLast) {
            StoreRegisterRange(regs, Regs::ShBase, packet, dirty);
        }
        break;
    }
    case PM4ItOpcode::SetUconfigReg:
        StoreRegisterRange(regs, Regs::UconfigBase, PM4CmdSetData(words), dirty);
        break;
    default:
        return;
    }
    hash = HashRegisterPacket(hash, words, header->NumWords());
}

} // namespace AmdGpu
