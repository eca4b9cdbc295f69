// Packet writers shared by the graphics-driver builders and their constant state tables. Each
// writer puts one packet at `out` and returns the dword after it; all are constexpr so the
// default-state tables are built by the same code at compile time.
#pragma once

#include <initializer_list>

#include "common/types.h"
#include "video_core/amdgpu/pm4_opcodes.h"

namespace Libraries::GnmDriver::Pm4 {

using AmdGpu::PM4ItOpcode;

// Header bit 1: the packet belongs to compute work.
inline constexpr u32 ComputeShaderType = 1u << 1;
// Header bit 0: the packet is predicated (taken from bit 0 of a builder's flags).
inline constexpr u32 Predicate = 1u << 0;

// Bases of the register families, as register packets count their offsets.
inline constexpr u32 ShRegBase = 0x2C00;
inline constexpr u32 ContextRegBase = 0xA000;
inline constexpr u32 UconfigRegBase = 0xC000;

// First body dword of a Nop that stands in for a context-register write: the update builders keep
// the packet's length but let no value reach a register.
inline constexpr u32 WrappedContextTag = 0xC01E0000;

constexpr u32 Header(PM4ItOpcode opcode, u32 words) {
    return AmdGpu::PM4Type3Header(opcode, words);
}

// A packet of its header (with `header_bits` or-ed in) and `body`.
constexpr u32* Packet(u32* out, PM4ItOpcode opcode, std::initializer_list<u32> body,
                      u32 header_bits = 0) {
    *out++ = Header(opcode, static_cast<u32>(body.size()) + 1) | header_bits;
    for (const u32 value : body) {
        *out++ = value;
    }
    return out;
}

// A Nop over `words` dwords. Only its header and a zero first body dword are written; the rest of
// its body keeps what the buffer held, which the command processor skips unread.
constexpr u32* Nop(u32* out, u32 words) {
    out[0] = Header(PM4ItOpcode::Nop, words);
    out[1] = 0;
    return out + words;
}

// SetShReg / SetContextReg / SetUconfigReg: the offset within the family, then the values.
constexpr u32* SetReg(u32* out, PM4ItOpcode opcode, u32 offset, std::initializer_list<u32> values,
                      u32 header_bits = 0) {
    *out++ = Header(opcode, static_cast<u32>(values.size()) + 2) | header_bits;
    *out++ = offset;
    for (const u32 value : values) {
        *out++ = value;
    }
    return out;
}

constexpr u32* SetShReg(u32* out, u32 offset, std::initializer_list<u32> values) {
    return SetReg(out, PM4ItOpcode::SetShReg, offset, values);
}

constexpr u32* SetContextReg(u32* out, u32 offset, std::initializer_list<u32> values) {
    return SetReg(out, PM4ItOpcode::SetContextReg, offset, values);
}

// A Nop as long as the SetContextReg it replaces: the tag with the offset, then the values.
constexpr u32* WrappedContextReg(u32* out, u32 offset, std::initializer_list<u32> values) {
    *out++ = Header(PM4ItOpcode::Nop, static_cast<u32>(values.size()) + 2);
    *out++ = WrappedContextTag | offset;
    for (const u32 value : values) {
        *out++ = value;
    }
    return out;
}

} // namespace Libraries::GnmDriver::Pm4
