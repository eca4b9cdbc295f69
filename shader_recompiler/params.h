// Per-draw values every host stage of a pipeline receives, and the slot counters used while the
// stages of one pipeline are laid out and bound.
#pragma once

#include <array>
#include <span>

#include "common/types.h"

namespace Shader {

// The 128-byte push-constant block ("AuxData" in the host shaders).
struct PushData {
    static constexpr u32 NumUdRegs = 16;
    static constexpr u32 NumBufOffsets = 40;

    f32 xoffset = 0.0f;
    f32 yoffset = 0.0f;
    f32 xscale = 1.0f;
    f32 yscale = 1.0f;
    std::array<u32, NumUdRegs> ud_regs{}; // user-data values in push order
    std::array<u8, NumBufOffsets>
        buf_offsets{}; // byte offset of each guest buffer in its host buffer
    u32 motion_param = 0;
    u32 scene_size = 0; // width in bits 0-15, height in bits 16-31

    // buf_offsets[binding] = offset; a binding above 39 or an offset above 255 is an invariant
    // stop.
    void AddOffset(u32 binding, u32 offset);
};
static_assert(sizeof(PushData) == 128);

// What a stage hands to the program lookup: its user-data registers, its code as the binary
// information names it, and its hash.
struct ShaderParams {
    const u32* user_data = nullptr; // the stage's 16 user-data registers
    std::span<const u32> code;
    u64 hash = 0;

    u64 CodeAddress() const {
        return reinterpret_cast<u64>(code.data());
    }
};

} // namespace Shader

namespace Shader::Backend {

// Running slot counters across the stages of one pipeline; stored raw inside specialisation keys.
struct Bindings {
    u32 binding_slot = 0;   // next descriptor binding
    u32 buffer_slot = 0;    // next buffer index, the index into PushData::buf_offsets
    u32 user_data_slot = 0; // next free PushData::ud_regs entry

    constexpr bool operator==(const Bindings&) const = default;
};
static_assert(sizeof(Bindings) == 12);

} // namespace Shader::Backend
