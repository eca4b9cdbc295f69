/*
 * Turns packet codes into names and holds the packet reads that need more than a field extraction:
 * marker text and colour, addresses with a precondition, the wait comparison and the step to the
 * next packet. Opcodes are looked up by index in a table built at compile time, while event and
 * source codes are searched in short lists. Each of these lookups gives an empty view for a code
 * without a name. The packet methods read the words in place through the view's pointer, so the
 * command buffer must outlive both the view and any label taken from it.
 */
#include "video_core/amdgpu/pm4_cmds.h"

#include <array>
#include <cstring>

#include "common/assert.h"

namespace AmdGpu {

namespace {

struct OpcodeName {
    PM4ItOpcode opcode;
    std::string_view name;
};

// The order here does not matter, because the table below is filled by opcode value. If an opcode
// were listed twice, the later name would win.
constexpr OpcodeName opcode_names[] = {
    {PM4ItOpcode::Nop, "Nop"},
    {PM4ItOpcode::SetBase, "SetBase"},
    {PM4ItOpcode::ClearState, "ClearState"},
    {PM4ItOpcode::IndexBufferSize, "IndexBufferSize"},
    {PM4ItOpcode::DispatchDirect, "DispatchDirect"},
    {PM4ItOpcode::DispatchIndirect, "DispatchIndirect"},
    {PM4ItOpcode::AtomicGds, "AtomicGds"},
    {PM4ItOpcode::Atomic, "Atomic"},
    {PM4ItOpcode::OcclusionQuery, "OcclusionQuery"},
    {PM4ItOpcode::SetPredication, "SetPredication"},
    {PM4ItOpcode::RegRmw, "RegRmw"},
    {PM4ItOpcode::CondExec, "CondExec"},
    {PM4ItOpcode::PredExec, "PredExec"},
    {PM4ItOpcode::DrawIndirect, "DrawIndirect"},
    {PM4ItOpcode::DrawIndexIndirect, "DrawIndexIndirect"},
    {PM4ItOpcode::IndexBase, "IndexBase"},
    {PM4ItOpcode::DrawIndex2, "DrawIndex2"},
    {PM4ItOpcode::ContextControl, "ContextControl"},
    {PM4ItOpcode::IndexType, "IndexType"},
    {PM4ItOpcode::DrawIndirectMulti, "DrawIndirectMulti"},
    {PM4ItOpcode::DrawIndexAuto, "DrawIndexAuto"},
    {PM4ItOpcode::NumInstances, "NumInstances"},
    {PM4ItOpcode::DrawIndexMultiAuto, "DrawIndexMultiAuto"},
    {PM4ItOpcode::IndirectBufferConst, "IndirectBufferConst"},
    {PM4ItOpcode::StrmoutBufferUpdate, "StrmoutBufferUpdate"},
    {PM4ItOpcode::DrawIndexOffset2, "DrawIndexOffset2"},
    {PM4ItOpcode::WriteData, "WriteData"},
    {PM4ItOpcode::DrawIndexIndirectMulti, "DrawIndexIndirectMulti"},
    {PM4ItOpcode::MemSemaphore, "MemSemaphore"},
    {PM4ItOpcode::WaitRegMem, "WaitRegMem"},
    {PM4ItOpcode::IndirectBuffer, "IndirectBuffer"},
    {PM4ItOpcode::CopyData, "CopyData"},
    {PM4ItOpcode::CommandProcessorDma, "CommandProcessorDma"},
    {PM4ItOpcode::PfpSyncMe, "PfpSyncMe"},
    {PM4ItOpcode::SurfaceSync, "SurfaceSync"},
    {PM4ItOpcode::CondWrite, "CondWrite"},
    {PM4ItOpcode::EventWrite, "EventWrite"},
    {PM4ItOpcode::EventWriteEop, "EventWriteEop"},
    {PM4ItOpcode::EventWriteEos, "EventWriteEos"},
    {PM4ItOpcode::ReleaseMem, "ReleaseMem"},
    {PM4ItOpcode::PreambleCntl, "PreambleCntl"},
    {PM4ItOpcode::DmaData, "DmaData"},
    {PM4ItOpcode::ContextRegRmw, "ContextRegRmw"},
    {PM4ItOpcode::AcquireMem, "AcquireMem"},
    {PM4ItOpcode::Rewind, "Rewind"},
    {PM4ItOpcode::LoadShReg, "LoadShReg"},
    {PM4ItOpcode::LoadConfigReg, "LoadConfigReg"},
    {PM4ItOpcode::LoadContextReg, "LoadContextReg"},
    {PM4ItOpcode::SetConfigReg, "SetConfigReg"},
    {PM4ItOpcode::SetContextReg, "SetContextReg"},
    {PM4ItOpcode::SetContextRegIndirect, "SetContextRegIndirect"},
    {PM4ItOpcode::SetShReg, "SetShReg"},
    {PM4ItOpcode::SetShRegOffset, "SetShRegOffset"},
    {PM4ItOpcode::SetQueueReg, "SetQueueReg"},
    {PM4ItOpcode::SetUconfigReg, "SetUconfigReg"},
};

// Names by opcode, 0x00 to 0x7F.
constexpr std::array<std::string_view, 0x80> opcode_name_table = [] {
    // Value-initialised, so each slot that no entry fills stays an empty view.
    std::array<std::string_view, 0x80> table{};
    for (const OpcodeName& entry : opcode_names) {
        // This runs during constant evaluation, so an opcode of 0x80 or more in the list fails to
        // compile instead of writing past the table.
        table[static_cast<u32>(entry.opcode)] = entry.name;
    }
    return table;
}();

// Linear search that returns the first match. N is deduced from the array, so a list can grow
// without a separate count to maintain.
template <typename Enum, size_t N>
std::string_view LookUp(const std::pair<Enum, std::string_view> (&table)[N], Enum value) {
    for (const auto& [key, name] : table) {
        if (key == value) {
            return name;
        }
    }
    return {};
}

using ET = EventType;
// The codes have gaps, such as 9, 14 and 19. The type field of an event packet is 6 bits wide and
// can hold them, so a lookup of a packet's type may find nothing.
constexpr std::pair<EventType, std::string_view> event_type_names[] = {
    {ET::SampleStreamoutStats1, "SampleStreamoutStats1"},
    {ET::SampleStreamoutStats2, "SampleStreamoutStats2"},
    {ET::SampleStreamoutStats3, "SampleStreamoutStats3"},
    {ET::CacheFlushTs, "CacheFlushTs"},
    {ET::ContextDone, "ContextDone"},
    {ET::CacheFlush, "CacheFlush"},
    {ET::CsPartialFlush, "CsPartialFlush"},
    {ET::VgtStreamoutSync, "VgtStreamoutSync"},
    {ET::VgtStreamoutReset, "VgtStreamoutReset"},
    {ET::EndOfPipeIncrDe, "EndOfPipeIncrDe"},
    {ET::EndOfPipeIbEnd, "EndOfPipeIbEnd"},
    {ET::RstPixCnt, "RstPixCnt"},
    {ET::VsPartialFlush, "VsPartialFlush"},
    {ET::PsPartialFlush, "PsPartialFlush"},
    {ET::FlushHsOutput, "FlushHsOutput"},
    {ET::FlushLsOutput, "FlushLsOutput"},
    {ET::CacheFlushAndInvTsEvent, "CacheFlushAndInvTsEvent"},
    {ET::ZpassDone, "ZpassDone"},
    {ET::CacheFlushAndInvEvent, "CacheFlushAndInvEvent"},
    {ET::PerfcounterStart, "PerfcounterStart"},
    {ET::PerfcounterStop, "PerfcounterStop"},
    {ET::PipelineStatStart, "PipelineStatStart"},
    {ET::PipelineStatStop, "PipelineStatStop"},
    {ET::PerfcounterSample, "PerfcounterSample"},
    {ET::FlushEsOutput, "FlushEsOutput"},
    {ET::FlushGsOutput, "FlushGsOutput"},
    {ET::SamplePipelineStat, "SamplePipelineStat"},
    {ET::SoVgtStreamoutFlush, "SoVgtStreamoutFlush"},
    {ET::SampleStreamoutStats, "SampleStreamoutStats"},
    {ET::ResetVtxCnt, "ResetVtxCnt"},
    {ET::VgtFlush, "VgtFlush"},
    {ET::ScSendDbVpz, "ScSendDbVpz"},
    {ET::BottomOfPipeTs, "BottomOfPipeTs"},
    {ET::DbCacheFlushAndInv, "DbCacheFlushAndInv"},
    {ET::FlushAndInvDbDataTs, "FlushAndInvDbDataTs"},
    {ET::FlushAndInvDbMeta, "FlushAndInvDbMeta"},
    {ET::FlushAndInvCbDataTs, "FlushAndInvCbDataTs"},
    {ET::FlushAndInvCbMeta, "FlushAndInvCbMeta"},
    {ET::CsDone, "CsDone"},
    {ET::PsDone, "PsDone"},
    {ET::FlushAndInvCbPixelData, "FlushAndInvCbPixelData"},
    {ET::ThreadTraceStart, "ThreadTraceStart"},
    {ET::ThreadTraceStop, "ThreadTraceStop"},
    {ET::ThreadTraceFlush, "ThreadTraceFlush"},
    {ET::ThreadTraceFinish, "ThreadTraceFinish"},
    {ET::PixelPipeStatControl, "PixelPipeStatControl"},
    {ET::PixelPipeStatDump, "PixelPipeStatDump"},
    {ET::PixelPipeStatReset, "PixelPipeStatReset"},
};

// An event packet's index field is 4 bits wide, so 8 to 15 can also arrive; they have no name.
constexpr std::pair<EventIndex, std::string_view> event_index_names[] = {
    {EventIndex::Other, "Other"},
    {EventIndex::ZpassDone, "ZpassDone"},
    {EventIndex::SamplePipelineStat, "SamplePipelineStat"},
    {EventIndex::SampleStreamoutStatSx, "SampleStreamoutStatSx"},
    {EventIndex::CsVsPsPartialFlush, "CsVsPsPartialFlush"},
    {EventIndex::EopReserved, "EopReserved"},
    {EventIndex::EosReserved, "EosReserved"},
    {EventIndex::CacheFlush, "CacheFlush"},
};

// These four entries cover the whole 2-bit field that the streamout packet's SourceSel() reads.
constexpr std::pair<SourceSelect, std::string_view> source_select_names[] = {
    {SourceSelect::BufferOffset, "BufferOffset"},
    {SourceSelect::VgtStrmoutBufferFilledSize, "VgtStrmoutBufferFilledSize"},
    {SourceSelect::SrcAddress, "SrcAddress"},
    {SourceSelect::None, "None"},
};

} // namespace

std::string_view NameOf(PM4ItOpcode opcode) {
    const u32 value = static_cast<u32>(opcode);
    // The bound is tested before indexing, since an enum value cast from raw bits may lie outside
    // the table.
    return value < opcode_name_table.size() ? opcode_name_table[value] : std::string_view{};
}

std::string_view NameOf(EventType type) {
    return LookUp(event_type_names, type);
}

std::string_view NameOf(EventIndex index) {
    return LookUp(event_index_names, index);
}

std::string_view NameOf(SourceSelect select) {
    return LookUp(source_select_names, select);
}

std::string_view PM4CmdNop::Label() const {
    const char* text = reinterpret_cast<const char*>(w + 2);
    // The limit is in bytes, so count 8 allows 16 bytes of text. With count 0 the search covers
    // nothing and the label is empty.
    const size_t capacity = size_t{Header().Count()} * 2;
    const void* nul = std::memchr(text, 0, capacity);
    // Without a NUL the label fills the whole capacity. Color() relies on this to tell the two
    // cases apart.
    return {text, nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : capacity};
}

std::optional<u32> PM4CmdNop::Color() const {
    const std::string_view label = Label();
    // The text starts at byte 8, after the header and the marker word. For a 5-byte text the NUL
    // is at byte 13 and the colour takes bytes 22 to 25.
    const size_t colour_byte = label.size() + 17;
    // A NUL that was found always leaves the label shorter than the capacity, so equal sizes mean
    // there was none. The second test needs the colour's four bytes to end within the packet: with
    // a 5-byte text, 26 bytes, so at least 7 words.
    if (label.size() == size_t{Header().Count()} * 2 || colour_byte + 4 > size_t{NumWords()} * 4) {
        return std::nullopt;
    }
    u32 colour;
    // The offset follows the text length and need not be a multiple of 4, so the bytes are copied
    // instead of read through a u32 pointer.
    std::memcpy(&colour, reinterpret_cast<const u8*>(w) + colour_byte, sizeof(colour));
    return colour;
}

u64 PM4CmdSetBase::Address() const {
    // Leaves only base indices 0 and 1.
    ASSERT((BaseIndex() & 0xE) == 0);
    // The qualifier is needed because this method hides the base's Address. The low word is kept
    // whole and the high word is cut to 16 bits: 0x00001000 and 0xABCD0012 give 0x1200001000.
    return PM4Packet::Address(1, 0, 2, 16);
}

u64 PM4CmdEventWrite::Address() const {
    const u32 index = static_cast<u32>(Index());
    ASSERT(index >= 1 && index <= 3);
    // Unlike the base address above, all 32 bits of the high word are used.
    return Address64(1, 2);
}

bool PM4CmdWaitRegMem::TestValue(u32 value) const {
    // Only the polled value is masked; the reference is compared as it stands. With mask 0xFF, a
    // value of 0x1234 becomes 0x34 and equals a reference of 0x34, but not one of 0x1234. All
    // comparisons are unsigned.
    const u32 masked = value & Mask();
    const u32 reference = Reference();
    switch (Function()) {
    case 0:
        return true;
    case 1:
        return masked < reference;
    case 2:
        return masked <= reference;
    case 3:
        return masked == reference;
    case 4:
        return masked != reference;
    case 5:
        return masked >= reference;
    case 6:
        return masked > reference;
    default:
        // Function() yields 3 bits, so 7 is the only value that gets here.
        UNREACHABLE();
    }
}

std::span<const u32> NextPacket(std::span<const u32> buffer, u64 words) {
    // Must come before subspan, whose offset may not exceed the size. With 10 words left, a step
    // of 3 leaves 7, a step of 10 ends the buffer with an empty span and no log, and a step of 11
    // is logged. The caller sees an empty span in both of the last two cases.
    if (words > buffer.size()) {
        LOG_ERROR("Lib.GnmDriver",
                  ": packet length exceeds remaining submission size. Packet dword count={}, "
                  "remaining submission dwords={}",
                  words, buffer.size());
        return {};
    }
    return buffer.subspan(words);
}

} // namespace AmdGpu
