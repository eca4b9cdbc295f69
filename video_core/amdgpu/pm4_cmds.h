// Views of the type-3 packets the command processor interprets. A view reads the words of one
// packet in place (it points at the header); fields the processor does not read are not offered.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "video_core/amdgpu/pm4_opcodes.h"

namespace Platform {
enum class InterruptId : u32;
}

namespace AmdGpu {

class Liverpool;

// Marker words carried in the first body word of a Nop.
enum class PM4NopMarker : u32 {
    PushMarker = 0x68750001,
    PopMarker = 0x68750002,
    SetMarker = 0x68750003,
    ColorMarker = 0x6875000E,
    FlipMarker = 0x68750776,
};

enum class EventType : u32 {
    SampleStreamoutStats1 = 1,
    SampleStreamoutStats2 = 2,
    SampleStreamoutStats3 = 3,
    CacheFlushTs = 4,
    ContextDone = 5,
    CacheFlush = 6,
    CsPartialFlush = 7,
    VgtStreamoutSync = 8,
    VgtStreamoutReset = 10,
    EndOfPipeIncrDe = 11,
    EndOfPipeIbEnd = 12,
    RstPixCnt = 13,
    VsPartialFlush = 15,
    PsPartialFlush = 16,
    FlushHsOutput = 17,
    FlushLsOutput = 18,
    CacheFlushAndInvTsEvent = 20,
    ZpassDone = 21,
    CacheFlushAndInvEvent = 22,
    PerfcounterStart = 23,
    PerfcounterStop = 24,
    PipelineStatStart = 25,
    PipelineStatStop = 26,
    PerfcounterSample = 27,
    FlushEsOutput = 28,
    FlushGsOutput = 29,
    SamplePipelineStat = 30,
    SoVgtStreamoutFlush = 31,
    SampleStreamoutStats = 32,
    ResetVtxCnt = 33,
    VgtFlush = 36,
    ScSendDbVpz = 39,
    BottomOfPipeTs = 40,
    DbCacheFlushAndInv = 42,
    FlushAndInvDbDataTs = 43,
    FlushAndInvDbMeta = 44,
    FlushAndInvCbDataTs = 45,
    FlushAndInvCbMeta = 46,
    CsDone = 47,
    PsDone = 48,
    FlushAndInvCbPixelData = 49,
    ThreadTraceStart = 51,
    ThreadTraceStop = 52,
    ThreadTraceFlush = 54,
    ThreadTraceFinish = 55,
    PixelPipeStatControl = 56,
    PixelPipeStatDump = 57,
    PixelPipeStatReset = 58,
};

enum class EventIndex : u32 {
    Other = 0,
    ZpassDone = 1,
    SamplePipelineStat = 2,
    SampleStreamoutStatSx = 3,
    CsVsPsPartialFlush = 4,
    EopReserved = 5,
    EosReserved = 6,
    CacheFlush = 7,
};

enum class SourceSelect : u32 {
    BufferOffset = 0,
    VgtStrmoutBufferFilledSize = 1,
    SrcAddress = 2,
    None = 3,
};

// Names for the log; empty for values without one.
std::string_view NameOf(EventType type);
std::string_view NameOf(EventIndex index);
std::string_view NameOf(SourceSelect select);

// The base of every view: `w` points at the header, body word k is w[k + 1].
class PM4Packet {
public:
    explicit PM4Packet(const u32* words) : w{words} {
    }

    PM4Header Header() const {
        return {w[0]};
    }
    u32 Body(u32 k) const {
        return w[k + 1];
    }
    const u32* Words() const {
        return w;
    }
    u32 NumWords() const {
        return Header().NumWords();
    }

protected:
    u64 Address64(u32 lo_word, u32 hi_word) const {
        return u64{Body(lo_word)} | u64{Body(hi_word)} << 32;
    }
    // Low word with `lo_ignored` low bits dropped, and `hi_bits` bits of the high word.
    u64 Address(u32 lo_word, u32 lo_ignored, u32 hi_word, u32 hi_bits) const {
        const u64 lo = Body(lo_word) & ~((1u << lo_ignored) - 1);
        const u64 hi = Body(hi_word) & ((u64{1} << hi_bits) - 1);
        return lo | hi << 32;
    }

    const u32* w;
};

class PM4CmdNop : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    // Count 0 carries no marker: its one body word is a hint.
    std::optional<PM4NopMarker> Marker() const {
        if (Header().Count() == 0) {
            return std::nullopt;
        }
        return static_cast<PM4NopMarker>(Body(0));
    }
    // Text of a push or coloured marker: the count x 2 bytes from body word 1, cut at the first
    // NUL.
    std::string_view Label() const;
    // Colour of a coloured marker: the u32 8 bytes past the text's NUL (byte L + 17 for a text of L
    // bytes), as the marker builder puts it. None when the text has no NUL or the colour would reach
    // past the packet.
    std::optional<u32> Color() const;
};

class PM4CmdSetBase : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u32 BaseIndex() const {
        return Body(0) & 0xF;
    }
    // Asserts that base-index bits 1-3 are clear.
    u64 Address() const;
};

class PM4CmdIndexBufferSize : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u32 NumIndices() const {
        return Body(0);
    }
};

class PM4CmdDispatchDirect : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u32 DimX() const {
        return Body(0);
    }
    u32 DimY() const {
        return Body(1);
    }
    u32 DimZ() const {
        return Body(2);
    }
    u32 DispatchInitiator() const {
        return Body(3);
    }
};

class PM4CmdDispatchIndirect : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    // Graphics queue: byte offset of the 12-byte argument record from the indirect-argument base.
    u32 DataOffset() const {
        return Body(0);
    }
    // Compute queues: the argument record's address.
    u64 Address() const {
        return PM4Packet::Address(0, 0, 1, 16);
    }
};

class PM4CmdCondExec : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u64 Address() const {
        return PM4Packet::Address(0, 2, 1, 16);
    }
    u32 Command() const {
        return Body(1) >> 28;
    }
    bool UsesReservedCommand() const {
        return Body(1) >= 0x10000000;
    }
    u32 ExecCount() const {
        return Body(2) & 0x3FFF;
    }
};

// DrawIndirect (16-byte records) and DrawIndexIndirect (20-byte records): one draw. The multi-draw
// forms begin with the same three words.
class PM4CmdDrawIndirect : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u32 DataOffset() const {
        return Body(0);
    }
    u16 BaseVtxLoc() const {
        return Body(1) & 0xFFFF;
    }
    u16 StartInstLoc() const {
        return Body(2) & 0xFFFF;
    }
};

class PM4CmdDrawIndexBase : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u32 AddrLo() const {
        return Body(0);
    }
    u32 AddrHi() const {
        return Body(1) & 0xFF;
    }
};

class PM4CmdDrawIndex2 : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u32 MaxSize() const {
        return Body(0);
    }
    u32 IndexBaseLo() const {
        return Body(1);
    }
    u32 IndexBaseHi() const {
        return Body(2) & 0xFF;
    }
    u32 IndexCount() const {
        return Body(3);
    }
    u32 DrawInitiator() const {
        return Body(4);
    }
};

class PM4CmdDrawIndexType : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u32 IndexType() const {
        return Body(0);
    }
};

// DrawIndirectMulti and DrawIndexIndirectMulti: the single draw's words, then count and stride.
class PM4CmdDrawIndirectMulti : public PM4CmdDrawIndirect {
public:
    using PM4CmdDrawIndirect::PM4CmdDrawIndirect;
    u32 DrawCount() const {
        return Body(3);
    }
    u32 Stride() const {
        return Body(4);
    }
};

class PM4CmdDrawIndexAuto : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u32 IndexCount() const {
        return Body(0);
    }
    u32 DrawInitiator() const {
        return Body(1);
    }
};

class PM4CmdDrawNumInstances : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u32 NumInstances() const {
        return Body(0);
    }
};

// IndirectBuffer and IndirectBufferConst.
class PM4CmdIndirectBuffer : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u64 Address() const {
        return PM4Packet::Address(0, 0, 1, 16);
    }
    u32 SizeInWords() const {
        return Body(2) & 0xFFFFF;
    }
};

class PM4CmdStrmoutBufferUpdate : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u32 UpdateMemory() const {
        return Body(0) & 1;
    }
    SourceSelect SourceSel() const {
        return static_cast<SourceSelect>((Body(0) >> 1) & 3);
    }
    u32 BufferSelect() const {
        return (Body(0) >> 8) & 3;
    }
};

class PM4CmdDrawIndexOffset2 : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u32 MaxSize() const {
        return Body(0);
    }
    u32 IndexOffset() const {
        return Body(1);
    }
    u32 IndexCount() const {
        return Body(2);
    }
    u32 DrawInitiator() const {
        return Body(3);
    }
};

class PM4CmdWriteData : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u32 DstSel() const {
        return (Body(0) >> 8) & 0xF;
    }
    bool WriteToOneAddress() const {
        return (Body(0) >> 16) & 1;
    }
    u64 Address() const {
        return Address64(1, 2);
    }
    // count - 2 data words; a count below 2 has none (and is malformed).
    u32 NumData() const {
        const u32 count = Header().Count();
        return count >= 2 ? count - 2 : 0;
    }
    const u32* Data() const {
        return w + 4;
    }
};

class PM4CmdMemSemaphore : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u64 Address() const {
        return PM4Packet::Address(0, 3, 1, 8);
    }
    // Signal: set the semaphore to 1 instead of incrementing it.
    bool SignalSetsOne() const {
        return (Body(1) >> 20) & 1;
    }
    bool IsSignal() const {
        return (Body(1) >> 29) == 6;
    }
};

class PM4CmdWaitRegMem : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u32 Function() const {
        return Body(0) & 7;
    }
    bool IsMemorySpace() const {
        return (Body(0) >> 4) & 1;
    }
    u32 Engine() const {
        return (Body(0) >> 8) & 1;
    }
    u64 PollAddress() const {
        return PM4Packet::Address(1, 2, 2, 32);
    }
    u32 RegisterIndex() const {
        return Body(1) & 0xFFFF;
    }
    u32 Reference() const {
        return Body(3);
    }
    u32 Mask() const {
        return Body(4);
    }
    // (value & mask) against the reference by the function; function 7 is not valid (fatal).
    bool TestValue(u32 value) const;
};

class PM4CmdCopyData : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u32 SrcSel() const {
        return Body(0) & 0xF;
    }
    u32 DstSel() const {
        return (Body(0) >> 8) & 0xF;
    }
    u32 CountSel() const {
        return (Body(0) >> 16) & 1;
    }
    u32 WrConfirm() const {
        return (Body(0) >> 20) & 1;
    }
    u32 EngineSel() const {
        return Body(0) >> 30;
    }
};

class PM4CmdEventWrite : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    EventType Type() const {
        return static_cast<EventType>(Body(0) & 0x3F);
    }
    EventIndex Index() const {
        return static_cast<EventIndex>((Body(0) >> 8) & 0xF);
    }
    // Only event indices 1 to 3 carry an address; asking any other is fatal.
    u64 Address() const;
};

class PM4CmdEventWriteEop : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u64 Address() const {
        return PM4Packet::Address(1, 0, 2, 16);
    }
    u32 IntSel() const {
        return (Body(2) >> 24) & 3;
    }
    u32 DataSel() const {
        return Body(2) >> 29;
    }
    u32 DataLo() const {
        return Body(3);
    }
    u64 Data64() const {
        return Address64(3, 4);
    }
    // Decodes the packet into `write(address, value, size)` (none for data select 0; the clocks of
    // data selects 3 and 4 read now) and `interrupt()` for interrupt selects 1 and 2, in that
    // order. Invalid selects stop before either is called. Defined with the fence code, its only
    // user.
    template <typename Write, typename Interrupt>
    void SignalFence(Write&& write, Interrupt&& interrupt) const;
};

class PM4CmdEventWriteEos : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u64 Address() const {
        return PM4Packet::Address(1, 0, 2, 16);
    }
    // 1: copy from GDS, 2: store data.
    u32 Command() const {
        return Body(2) >> 29;
    }
    u32 Data() const {
        return Body(3);
    }
    u32 GdsOffset() const {
        return Body(3) & 0xFFFF;
    }
    u32 NumDwords() const {
        return Body(3) >> 16;
    }
    // Command 2 becomes `write(address, data, 4)`; command 1 (from GDS) writes nothing here and
    // must copy one dword; other commands stop.
    template <typename Write>
    void SignalFence(Write&& write) const;
};

class PM4CmdReleaseMem : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u32 IntSel() const {
        return (Body(1) >> 24) & 7;
    }
    u32 DataSel() const {
        return Body(1) >> 29;
    }
    u64 Address() const {
        return Address64(2, 3);
    }
    u32 DataLo() const {
        return Body(4);
    }
    u64 Data64() const {
        return Address64(4, 5);
    }
    u32 GdsOffset() const {
        return Body(4) & 0xFFFF;
    }
    u32 NumDwords() const {
        return Body(4) >> 16;
    }
    // Stores the data at once and raises `interrupt` for interrupt selects 2 and 3; a GDS source
    // goes through the processor's rasterizer, when it has one.
    void SignalFence(Platform::InterruptId interrupt, Liverpool& liverpool) const;
};

class PM4CmdDmaData : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    // 0 and 3: memory, 1: GDS.
    u32 DstSel() const {
        return (Body(0) >> 20) & 3;
    }
    // 0 and 3: memory, 1: GDS, 2: data.
    u32 SrcSel() const {
        return (Body(0) >> 29) & 3;
    }
    // Source address, GDS byte offset or fill data.
    u32 SrcAddrLo() const {
        return Body(1);
    }
    u64 SrcAddress() const {
        return Address64(1, 2);
    }
    u32 DstAddrLo() const {
        return Body(3);
    }
    u64 DstAddress() const {
        return Address64(3, 4);
    }
    u32 NumBytes() const {
        return Body(5) & 0x1FFFFF;
    }
    bool DstAddressSpaceSet() const {
        return (Body(5) >> 27) & 1;
    }
};

class PM4CmdRewind : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    // Re-read from the command buffer every time: the game sets the bit while the packet waits.
    bool Valid() const {
        return (reinterpret_cast<const volatile u32*>(w)[1] >> 31) != 0;
    }
};

// SetConfigReg, SetContextReg, SetShReg and SetUconfigReg.
class PM4CmdSetData : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u32 RegOffset() const {
        return Body(0) & 0xFFFF;
    }
    u32 NumValues() const {
        return Header().Count();
    }
    const u32* Values() const {
        return w + 2;
    }
};

class PM4CmdSetQueueReg : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u32 RegOffset() const {
        return Body(0) & 0xFF;
    }
    u32 Vqid() const {
        return (Body(0) >> 16) & 0x3FF;
    }
};

class PM4CmdConstRamWrite : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u32 ByteOffset() const {
        return Body(0) & 0xFFFF;
    }
    u32 NumData() const {
        return Header().Count();
    }
    const u32* Data() const {
        return w + 2;
    }
};

class PM4CmdConstRamDump : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u32 ByteOffset() const {
        return Body(0) & 0xFFFF;
    }
    u32 NumDwords() const {
        return Body(1) & 0x7FFF;
    }
    u64 Address() const {
        return Address64(2, 3);
    }
};

class PM4CmdWaitOnDeCounterDiff : public PM4Packet {
public:
    using PM4Packet::PM4Packet;
    u32 Diff() const {
        return Body(0);
    }
};

class PM4CmdDrawIndexIndirectCountMulti : public PM4CmdDrawIndirect {
public:
    using PM4CmdDrawIndirect::PM4CmdDrawIndirect;
    bool CountFromMemory() const {
        return (Body(3) >> 30) & 1;
    }
    u32 MaxCount() const {
        return Body(4);
    }
    // Zero unless the draw count is read from memory.
    u64 CountAddress() const {
        return CountFromMemory() ? Address64(5, 6) : 0;
    }
    u32 Stride() const {
        return Body(7);
    }
};

// The rest of `buffer` after `words` words. Asking for more than remains logs an Error and returns
// an empty span, which ends the walk of that buffer.
std::span<const u32> NextPacket(std::span<const u32> buffer, u64 words);

} // namespace AmdGpu
