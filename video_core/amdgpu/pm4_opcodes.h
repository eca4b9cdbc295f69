// PM4 packet headers and type-3 opcodes: the words every command buffer is made of. Builders encode
// headers with the helpers here; the command processor and the pre-scan decode them.
#pragma once

#include <string_view>

#include "common/types.h"

namespace AmdGpu {

enum class PM4ItOpcode : u32 {
    Nop = 0x10,
    SetBase = 0x11,
    ClearState = 0x12,
    IndexBufferSize = 0x13,
    DispatchDirect = 0x15,
    DispatchIndirect = 0x16,
    AtomicGds = 0x1D,
    Atomic = 0x1E,
    OcclusionQuery = 0x1F,
    SetPredication = 0x20,
    RegRmw = 0x21,
    CondExec = 0x22,
    PredExec = 0x23,
    DrawIndirect = 0x24,
    DrawIndexIndirect = 0x25,
    IndexBase = 0x26,
    DrawIndex2 = 0x27,
    ContextControl = 0x28,
    IndexType = 0x2A,
    DrawIndirectMulti = 0x2C,
    DrawIndexAuto = 0x2D,
    NumInstances = 0x2F,
    DrawIndexMultiAuto = 0x30,
    IndirectBufferConst = 0x33,
    StrmoutBufferUpdate = 0x34,
    DrawIndexOffset2 = 0x35,
    WriteData = 0x37,
    DrawIndexIndirectMulti = 0x38,
    MemSemaphore = 0x39,
    WaitRegMem = 0x3C,
    IndirectBuffer = 0x3F,
    CopyData = 0x40,
    CommandProcessorDma = 0x41,
    PfpSyncMe = 0x42,
    SurfaceSync = 0x43,
    CondWrite = 0x45,
    EventWrite = 0x46,
    EventWriteEop = 0x47,
    EventWriteEos = 0x48,
    ReleaseMem = 0x49,
    PreambleCntl = 0x4A,
    DmaData = 0x50,
    ContextRegRmw = 0x51,
    AcquireMem = 0x58,
    Rewind = 0x59,
    LoadShReg = 0x5F,
    LoadConfigReg = 0x60,
    LoadContextReg = 0x61,
    SetConfigReg = 0x68,
    SetContextReg = 0x69,
    SetContextRegIndirect = 0x73,
    SetShReg = 0x76,
    SetShRegOffset = 0x77,
    SetQueueReg = 0x78,
    SetUconfigReg = 0x79,
    // Constant-engine and late opcodes; they have no printable name.
    WriteConstRam = 0x81,
    DumpConstRam = 0x83,
    IncrementCeCounter = 0x84,
    IncrementDeCounter = 0x85,
    WaitOnCeCounter = 0x86,
    WaitOnDeCounterDiff = 0x88,
    GetLodStats = 0x8E,
    DrawIndexIndirectCountMulti = 0x9D,
};

// The enumerator's name for opcodes up to 0x7F that have one; empty otherwise.
std::string_view NameOf(PM4ItOpcode opcode);

// One packet header word.
struct PM4Header {
    u32 raw;

    constexpr u32 Type() const {
        return raw >> 30;
    }
    // Type 3: body words - 1; the packet occupies count + 2 words.
    constexpr u32 Count() const {
        return (raw >> 16) & 0x3FFF;
    }
    constexpr PM4ItOpcode Opcode() const {
        return static_cast<PM4ItOpcode>((raw >> 8) & 0xFF);
    }
    constexpr u32 NumWords() const {
        return Count() + 2;
    }
    // Type 0: the first register and the number of values - 1 (reported only).
    constexpr u32 Type0BaseIndex() const {
        return raw & 0xFFFF;
    }
    constexpr u32 Type0Count() const {
        return (raw >> 16) & 0x3FFF;
    }
};
static_assert(sizeof(PM4Header) == 4);

// Header of a type-3 packet of `num_words` words in all (header included, at least 2).
constexpr u32 PM4Type3Header(PM4ItOpcode opcode, u32 num_words) {
    return 3u << 30 | ((num_words - 2) & 0x3FFF) << 16 | static_cast<u32>(opcode) << 8;
}

// The one-word filler packet.
inline constexpr u32 PM4Type2Filler = 2u << 30;

// A Nop with one body word: the header that carries a render-target extent hint.
inline constexpr u32 PM4NopHintHeader = PM4Type3Header(PM4ItOpcode::Nop, 2);
static_assert(PM4NopHintHeader == 0xC0001000);

} // namespace AmdGpu
