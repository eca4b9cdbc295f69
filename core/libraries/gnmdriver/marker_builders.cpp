// Debug markers, wait packets, the primitive-group control register, the tessellation-factor ring
// and the compute-unit mask translation.
#include <cstring>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/singleton.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/gnmdriver/pm4_builder.h"
#include "core/libraries/videoout/video_out.h"
#include "core/memory.h"
#include "video_core/amdgpu/pm4_cmds.h"

namespace Libraries::GnmDriver {

namespace {

using AmdGpu::PM4NopMarker;
using Pm4::PM4ItOpcode;

constexpr u32 NumDisplayBufferLabels = 16;

// WaitRegMem control word: the compare function in bits 0 to 2, bit 4 for a memory address.
constexpr u32 WaitFunctionEqual = 3;
constexpr u32 WaitFunctionInvalid = 7;
constexpr u32 WaitOnMemory = 1u << 4;
constexpr u32 WaitPollInterval = 10;
// Addresses below this are register offsets.
constexpr u64 FirstMemoryAddress = 0x10000;

constexpr u32 IaMultiVgtParam = 0x2AA;
// Groups of 256 primitives, no partial vertex waves.
constexpr u32 IaMultiVgtParamReset = 0xFF;

constexpr u64 TessellationFactorRingAddress = 0x7F0000000;

// Nop length minus 2 of a text marker with a text of `length` bytes; the game sizes the reservation
// by the same rule. The coloured form has room for the colour 8 bytes after the text's NUL.
constexpr u64 TextMarkerCount(u64 length, bool coloured) {
    return coloured ? (length + 12) / 4 + 2 * ((length + 16) / 8)
                    : (length + 8) / 4 + 2 * ((length + 12) / 8);
}

// The text and its NUL from byte 8, for the coloured form the colour at byte L + 17 with the 8
// bytes between left as they were, and zeros to the end of the packet.
s32 WriteTextMarker(u32* cmdbuf, u32 size, const char* text, PM4NopMarker marker,
                    const u32* colour) {
    if (cmdbuf == nullptr || text == nullptr) {
        return -1;
    }
    const u64 length = std::strlen(text);
    const u64 count = TextMarkerCount(length, colour != nullptr);
    if (count + 2 != size) {
        return -1;
    }
    cmdbuf[0] = Pm4::Header(PM4ItOpcode::Nop, size);
    cmdbuf[1] = static_cast<u32>(marker);
    u8* bytes = reinterpret_cast<u8*>(cmdbuf);
    std::memcpy(bytes + 8, text, length + 1);
    u64 end = 9 + length;
    if (colour != nullptr) {
        std::memcpy(bytes + length + 17, colour, sizeof(*colour));
        end = length + 21;
    }
    std::memset(bytes + end, 0, u64{size} * 4 - end);
    return 0;
}

// A WaitRegMem at `out`: 7 dwords.
u32* WaitRegMem(u32* out, u32 control, u64 address, u32 reference, u32 mask) {
    return Pm4::Packet(out, PM4ItOpcode::WaitRegMem,
                       {control, static_cast<u32>(address), static_cast<u32>(address >> 32),
                        reference, mask, WaitPollInterval});
}

} // namespace

s32 sceGnmInsertPushMarker(u32* cmdbuf, u32 size, const char* marker) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return WriteTextMarker(cmdbuf, size, marker, PM4NopMarker::PushMarker, nullptr);
}

s32 sceGnmInsertSetMarker(u32* cmdbuf, u32 size, const char* marker) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return WriteTextMarker(cmdbuf, size, marker, PM4NopMarker::SetMarker, nullptr);
}

s32 sceGnmInsertPushColorMarker(u32* cmdbuf, u32 size, const char* marker, u32 colour) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return WriteTextMarker(cmdbuf, size, marker, PM4NopMarker::ColorMarker, &colour);
}

s32 sceGnmInsertPopMarker(u32* cmdbuf, u32 size) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (cmdbuf == nullptr || size != 6) {
        return -1;
    }
    Pm4::Packet(cmdbuf, PM4ItOpcode::Nop, {static_cast<u32>(PM4NopMarker::PopMarker), 0, 0, 0, 0});
    return 0;
}

s32 sceGnmInsertDingDongMarker(u32* cmdbuf, u32 size) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (cmdbuf == nullptr || size != 4) {
        return -1;
    }
    Pm4::Packet(cmdbuf, PM4ItOpcode::Nop, {0, 0, 0});
    return 0;
}

// Waits until the buffer's label reads 0: neither waiting for its flip nor on screen. A buffer
// index of 16 or more has no label, and the wait would read past the port's labels.
s32 sceGnmInsertWaitFlipDone(u32* cmdbuf, u32 size, s32 video_out_handle, u32 buffer_index) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (cmdbuf == nullptr || size != 7 || buffer_index >= NumDisplayBufferLabels) {
        return -1;
    }
    u64 labels = 0;
    const s32 result = VideoOut::sceVideoOutGetBufferLabelAddress(video_out_handle, &labels);
    ASSERT_MSG(result == static_cast<s32>(NumDisplayBufferLabels),
               "sceVideoOutGetBufferLabelAddress call failed");
    WaitRegMem(cmdbuf, WaitOnMemory | WaitFunctionEqual, (labels + 8 * u64{buffer_index}) & ~u64{3},
               0, 0xFFFFFFFF);
    return 0;
}

// Compare function 7 is not defined by the command processor's wait test: refused.
s32 sceGnmComputeWaitOnAddress(u32* cmdbuf, u32 size, u64 address, u32 mask, u32 compare_function,
                               u32 reference) {
    LOG_TRACE("Lib.GnmDriver", "called");
    const u32 function = compare_function & 7;
    if (cmdbuf == nullptr || size != 14 || function == WaitFunctionInvalid) {
        return -1;
    }
    const bool memory = address >= FirstMemoryAddress;
    u32* out = Pm4::Nop(cmdbuf, 4);
    out = WaitRegMem(out, function | (memory ? WaitOnMemory : 0),
                     memory ? address & ~u64{3} : address & 0xFFFF, reference, mask);
    Pm4::Nop(out, 3);
    return 0;
}

// The switch-on-end-of-packet mode is checked but has no register field here.
s32 sceGnmSetVgtControl(u32* cmdbuf, u32 size, u32 primitive_group_size_minus_one,
                        u32 partial_vs_wave_mode, u32 switch_on_eop_mode) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (cmdbuf == nullptr || size != 3 || primitive_group_size_minus_one >= 256 ||
        partial_vs_wave_mode > 1 || switch_on_eop_mode > 1) {
        return -1;
    }
    Pm4::SetContextReg(cmdbuf, IaMultiVgtParam,
                       {partial_vs_wave_mode << 16 | primitive_group_size_minus_one});
    return 0;
}

s32 sceGnmResetVgtControl(u32* cmdbuf, u32 size) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (cmdbuf == nullptr || size != 3) {
        return -1;
    }
    Pm4::SetContextReg(cmdbuf, IaMultiVgtParam, {IaMultiVgtParamReset});
    return 0;
}

u64 sceGnmGetTheTessellationFactorRingBufferBaseAddress() {
    LOG_TRACE("Lib.GnmDriver", "called");
    // The ring lies in guest memory, which the memory manager looks after.
    static const u64 tessellation_factors_ring_addr = [] {
        Common::Singleton<Core::MemoryManager>::Instance();
        return TessellationFactorRingAddress;
    }();
    return tessellation_factors_ring_addr;
}

s32 sceGnmLogicalCuMaskToPhysicalCuMask(u64 /*unused*/, s32 logical_cu_mask) {
    LOG_INFO("Lib.GnmDriver", "called, logical_cu_mask: {}", logical_cu_mask);
    return logical_cu_mask;
}

} // namespace Libraries::GnmDriver
