// What each state packet does to a register file and its dirty groups, one function per packet
// kind. ApplyGraphicsRegisterPacket dispatches to them; the graphics walk calls them from its own
// dispatch, so that a packet is decoded once there.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>

#include "video_core/amdgpu/pm4_cmds.h"
#include "video_core/amdgpu/regs.h"

namespace AmdGpu::RegisterPackets {

// The words of a packet whose layout has `Layout` words, header included. A packet shorter than its
// layout reads zeros past its end, never the words that follow it.
template <u32 Layout>
class FixedWords {
public:
    explicit FixedWords(const PM4Header* header) : words{&header->raw} {
        if (const u32 num_words = header->NumWords(); num_words < Layout) [[unlikely]] {
            padded.fill(0);
            std::memcpy(padded.data(), words, num_words * sizeof(u32));
            words = padded.data();
        }
    }
    FixedWords(const FixedWords&) = delete;
    FixedWords& operator=(const FixedWords&) = delete;

    const u32* Get() const {
        return words;
    }

private:
    const u32* words;
    std::array<u32, Layout> padded;
};

constexpr u32 DrawGroup = RegDirty::GroupOf(Regs::IndexBaseHiIndex); // 1295
constexpr u32 IndexGroup = RegDirty::GroupOf(Regs::MaxIndexCountIndex); // 1300
constexpr u32 StreamoutGroup = RegDirty::GroupOf(Regs::StreamoutFlushIndex); // 1537
constexpr u32 CountGroup = RegDirty::GroupOf(Regs::NumIndicesIndex); // 1554
static_assert(DrawGroup == RegDirty::GroupOf(Regs::DrawInitiatorIndex));
static_assert(IndexGroup == RegDirty::GroupOf(Regs::IndexTypeIndex));
static_assert(CountGroup == RegDirty::GroupOf(Regs::NumInstancesIndex));

template <size_t Bytes>
[[gnu::always_inline]] inline void MoveBytes(u32* to, const u32* from) {
    std::array<u8, Bytes> chunk;
    std::memcpy(chunk.data(), from, Bytes);
    std::memcpy(to, chunk.data(), Bytes);
}

// Copies one to eight values with at most two moves of 16 or 8 bytes: most packets carry a
// handful, where a call to memcpy would cost more than the copy.
[[gnu::always_inline]] inline void CopyFewValues(u32* to, const u32* from, u32 count) {
    if (count >= 4) {
        MoveBytes<16>(to, from);
        MoveBytes<16>(to + count - 4, from + count - 4);
    } else if (count >= 2) {
        MoveBytes<8>(to, from);
        MoveBytes<8>(to + count - 2, from + count - 2);
    } else {
        to[0] = from[0];
    }
}

// Values of a SET_*_REG packet that reach past the file: those within it are stored and their
// groups marked, the rest dropped with one Error line.
void SetRangeClamped(Regs& regs, u32 start, const u32* values, u32 count, RegDirty* dirty);

// SetRange for every packet its one test does not take: no values, more than eight, or an end
// near or past the end of the file.
void SetRangeOther(Regs& regs, u32 start, const u32* values, u32 count, RegDirty* dirty);

// `count` values of a SET_*_REG packet, decoded by the caller, from `base` + `offset` on, with
// their groups marked. Values at or past the end of the file cannot be stored: they are dropped
// with one Error line.
[[gnu::always_inline]] inline void SetRange(Regs& regs, u32 base, u32 offset, const u32* values,
                                            u32 count, RegDirty* dirty) {
    const u32 start = base + offset;
    // One test takes the packets most buffers are made of: one to eight values that end well
    // inside the file. (A count of 0 wraps round and fails it.)
    if (count - 1 < 8 && start <= Regs::NumRegs - 8) [[likely]] {
        CopyFewValues(&regs.reg_array[start], values, count);
        if (dirty) {
            dirty->MarkRange(RegDirty::GroupOf(start), RegDirty::GroupOf(start + count - 1));
        }
        return;
    }
    SetRangeOther(regs, start, values, count, dirty);
}

// A SET_*_REG packet's values from `base` + offset on, with their groups marked.
[[gnu::always_inline]] inline void SetRange(Regs& regs, u32 base, const PM4Header* header,
                                            RegDirty* dirty) {
    const PM4CmdSetData packet(&header->raw);
    SetRange(regs, base, packet.RegOffset(), packet.Values(), packet.NumValues(), dirty);
}

// SET_SH_REG: the compute dispatch registers are not kept here (they go to the queue's compute
// program); every other offset stores as the other families do.
[[gnu::always_inline]] inline void SetShRange(Regs& regs, const PM4Header* header,
                                              RegDirty* dirty) {
    const u32 offset = PM4CmdSetData(&header->raw).RegOffset();
    if (offset < Regs::ComputeShOffsetFirst || offset > Regs::ComputeShOffsetLast) {
        SetRange(regs, Regs::ShBase, header, dirty);
    }
}

inline void SetLowByte(u32& reg, u32 value) {
    reg = (reg & ~0xFFu) | (value & 0xFF);
}

inline void Mark(RegDirty* dirty, u32 group) {
    if (dirty) {
        dirty->Mark(group);
    }
}

inline void ClearState(Regs& regs, RegDirty* dirty) {
    regs.SetDefaults();
    if (dirty) {
        dirty->MarkAll();
    }
}

inline void IndexBufferSize(Regs& regs, const PM4Header* header, RegDirty* dirty) {
    const FixedWords<2> words(header);
    regs.reg_array[Regs::NumIndicesIndex] = PM4CmdIndexBufferSize(words.Get()).NumIndices();
    Mark(dirty, CountGroup);
}

inline void IndexBase(Regs& regs, const PM4Header* header, RegDirty* dirty) {
    const FixedWords<3> words(header);
    const PM4CmdDrawIndexBase packet(words.Get());
    regs.reg_array[Regs::IndexBaseLoIndex] = packet.AddrLo();
    SetLowByte(regs.reg_array[Regs::IndexBaseHiIndex], packet.AddrHi());
    Mark(dirty, DrawGroup);
}

inline void DrawIndex2(Regs& regs, const PM4Header* header, RegDirty* dirty) {
    const FixedWords<6> words(header);
    const PM4CmdDrawIndex2 packet(words.Get());
    u32* const r = regs.reg_array;
    r[Regs::MaxIndexCountIndex] = packet.MaxSize();
    r[Regs::IndexBaseLoIndex] = packet.IndexBaseLo();
    SetLowByte(r[Regs::IndexBaseHiIndex], packet.IndexBaseHi());
    r[Regs::NumIndicesIndex] = packet.IndexCount();
    r[Regs::DrawInitiatorIndex] = packet.DrawInitiator();
    Mark(dirty, DrawGroup);
    Mark(dirty, IndexGroup);
    Mark(dirty, CountGroup);
}

inline void IndexType(Regs& regs, const PM4Header* header, RegDirty* dirty) {
    const FixedWords<2> words(header);
    regs.reg_array[Regs::IndexTypeIndex] = PM4CmdDrawIndexType(words.Get()).IndexType();
    Mark(dirty, IndexGroup);
}

inline void DrawIndexAuto(Regs& regs, const PM4Header* header, RegDirty* dirty) {
    const FixedWords<3> words(header);
    const PM4CmdDrawIndexAuto packet(words.Get());
    regs.reg_array[Regs::NumIndicesIndex] = packet.IndexCount();
    regs.reg_array[Regs::DrawInitiatorIndex] = packet.DrawInitiator();
    Mark(dirty, DrawGroup);
    Mark(dirty, CountGroup);
}

inline void NumInstances(Regs& regs, const PM4Header* header, RegDirty* dirty) {
    const FixedWords<2> words(header);
    regs.reg_array[Regs::NumInstancesIndex] = PM4CmdDrawNumInstances(words.Get()).NumInstances();
    Mark(dirty, CountGroup);
}

inline void DrawIndexOffset2(Regs& regs, const PM4Header* header, RegDirty* dirty) {
    const FixedWords<5> words(header);
    const PM4CmdDrawIndexOffset2 packet(words.Get());
    regs.reg_array[Regs::MaxIndexCountIndex] = packet.MaxSize();
    regs.reg_array[Regs::NumIndicesIndex] = packet.IndexCount();
    regs.reg_array[Regs::DrawInitiatorIndex] = packet.DrawInitiator();
    Mark(dirty, DrawGroup);
    Mark(dirty, IndexGroup);
    Mark(dirty, CountGroup);
}

// Only the streamout flush is a state packet among the events: false for any other event.
inline bool EventWrite(Regs& regs, const PM4Header* header, RegDirty* dirty) {
    if (PM4CmdEventWrite(&header->raw).Type() != EventType::SoVgtStreamoutFlush) {
        return false;
    }
    regs.reg_array[Regs::StreamoutFlushIndex] |= 1;
    Mark(dirty, StreamoutGroup);
    return true;
}

} // namespace AmdGpu::RegisterPackets
