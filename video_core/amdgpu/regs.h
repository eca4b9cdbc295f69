// The GPU register file: 0xD000 32-bit registers by hardware index, with the dirty groups, change
// sets, reset values and the one routine that applies a state packet to it. Packet families write
// at fixed bases; users copy and hash the array as raw bytes, so nothing else lives in it.
#pragma once

#include <array>
#include <cstring>
#include <type_traits>
#include <vector>

#include "common/types.h"
#include "video_core/amdgpu/pm4_opcodes.h"

namespace AmdGpu {

struct Regs {
    static constexpr u32 NumRegs = 0xD000;
    static constexpr u32 ConfigBase = 0x2000;
    static constexpr u32 ShBase = 0x2C00;
    static constexpr u32 ContextBase = 0xA000;
    static constexpr u32 UconfigBase = 0xC000;

    // Where the typed register blocks start.
    static constexpr u32 DepthViewIndex = 0xA002;
    static constexpr u32 DepthBufferIndex = 0xA010;
    static constexpr u32 BorderColorBufferIndex = 0xA020;
    static constexpr u32 DepthControlIndex = 0xA200;
    static constexpr u32 VsOutputControlIndex = 0xA207;
    static constexpr u32 GsOutPrimitiveTypeIndex = 0xA29B;
    static constexpr u32 ShaderStageEnableIndex = 0xA2D5;
    static constexpr u32 PrimitiveTypeIndex = 0xC242;
    // 15 registers per colour target, targets 0 to 7.
    static constexpr u32 ColorBufferIndex(u32 target) {
        return 0xA318 + 15 * target;
    }

    // Registers the draw packets write themselves.
    static constexpr u32 IndexBaseHiIndex = 0xA1F9; // bits 0-7: index base bits 32-39
    static constexpr u32 IndexBaseLoIndex = 0xA1FA;
    static constexpr u32 DrawInitiatorIndex = 0xA1FC;
    static constexpr u32 MaxIndexCountIndex = 0xA29E;
    static constexpr u32 IndexTypeIndex = 0xA29F;
    static constexpr u32 StreamoutFlushIndex = 0xC03F; // bit 0: set by a streamout-flush event
    static constexpr u32 NumIndicesIndex = 0xC24C;
    static constexpr u32 NumInstancesIndex = 0xC24D;

    // Compute dispatch registers 0x2E00 to 0x2E4F live in each queue's compute program, not here.
    static constexpr u32 ComputeShOffsetFirst = 0x200;
    static constexpr u32 ComputeShOffsetLast = 0x250;

    u32 reg_array[NumRegs];

    // Zero everything, then the reset values of the context registers that have one.
    void SetDefaults();

    // A copy of the register block `View` at `index`.
    template <typename View>
    View Get(u32 index) const {
        static_assert(std::is_trivially_copyable_v<View> && sizeof(View) % 4 == 0);
        View view;
        std::memcpy(&view, &reg_array[index], sizeof(View));
        return view;
    }
    // The same at the block's own index (`View::RegIndex`).
    template <typename View>
    View Get() const {
        return Get<View>(View::RegIndex);
    }
};
static_assert(sizeof(Regs) == 0x34000);
static_assert(std::is_trivially_copyable_v<Regs> && std::is_standard_layout_v<Regs>);

// Width (bits 0-15) and height (bits 16-31) of a render target as a hint packet stated it; 0 when no
// extent was stated and the size comes from the target's pitch and slice.
struct CbDbExtent {
    u32 raw;

    constexpr u32 Width() const {
        return raw & 0xFFFF;
    }
    constexpr u32 Height() const {
        return raw >> 16;
    }
};
static_assert(sizeof(CbDbExtent) == 4);

// Colour targets 0 to 7, then the depth target.
inline constexpr u32 NumCbDbExtents = 9;
inline constexpr u32 DepthExtentIndex = 8;

// One bit per 32-register group, plus a flag for a full reset. Applying packets only sets bits;
// clearing is the consumer's business.
struct RegDirty {
    static constexpr u32 NumGroups = Regs::NumRegs / 32;
    static constexpr u32 NumWords = NumGroups / 64;
    static_assert(NumGroups == 1664 && NumWords * 64 == NumGroups);

    std::array<u64, NumWords> groups{};
    bool full_reset = false;

    static constexpr u32 GroupOf(u32 reg_index) {
        return reg_index >> 5;
    }
    void Mark(u32 group) {
        groups[group / 64] |= u64{1} << (group % 64);
    }
    // Groups `first` to `last`, inclusive: one OR when they share a word, as most ranges do, and
    // the fewest steps for one group, as most ranges are.
    void MarkRange(u32 first, u32 last) {
        if (first == last) [[likely]] {
            Mark(first);
        } else if (first / 64 == last / 64) {
            groups[first / 64] |= ((u64{2} << (last - first)) - 1) << (first % 64);
        } else {
            MarkWords(first, last);
        }
    }
    // MarkRange over more than one word.
    void MarkWords(u32 first, u32 last);
    void MarkAll();
    void Clear();
    bool IsMarked(u32 group) const {
        return (groups[group / 64] >> (group % 64)) & 1;
    }
};

// The marked groups of a register file and their values, handed to the draw-preparation workers.
struct RegDelta {
    bool full_reset = false;
    std::vector<u16> groups; // ascending
    std::vector<u32> values; // 32 per listed group, in register order

    // Fills the delta from the dirty groups; the dirty bits stay set.
    void Capture(const Regs& regs, const RegDirty& dirty);
};

// Reset values of the context registers 0xA080 to 0xA0D4.
inline constexpr u32 RegArrayDefaultFirst = 0xA080;
extern const std::array<u32, 85> REG_ARRAY_DEFAULT;

// Folds `num_words` words into `hash`; 0 words return it unchanged.
inline u64 HashRegisterPacket(u64 hash, const u32* words, u32 num_words) {
    for (u32 i = 0; i < num_words; ++i) {
        hash ^= words[i];
        hash *= 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 29;
    }
    return hash;
}

// Applies one type-3 packet (whose words all lie in the caller's buffer) to `regs`: state packets
// store their values, mark the groups they touched in `dirty` when it is given, and are folded into
// `hash`; every other packet changes nothing.
void ApplyGraphicsRegisterPacket(Regs& regs, const PM4Header* header, u64& hash, RegDirty* dirty);

} // namespace AmdGpu
