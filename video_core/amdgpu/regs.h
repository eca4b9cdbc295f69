// The GPU register file: 0xD000 32-bit registers by hardware index. Packet families write at fixed
// bases; users copy and hash the array as raw bytes, so nothing else lives in it.
#pragma once

#include "common/types.h"

namespace AmdGpu {

struct Regs {
    static constexpr u32 NumRegs = 0xD000;
    static constexpr u32 ConfigBase = 0x2000;
    static constexpr u32 ShBase = 0x2C00;
    static constexpr u32 ContextBase = 0xA000;
    static constexpr u32 UconfigBase = 0xC000;

    u32 reg_array[NumRegs];
};
static_assert(sizeof(Regs) == 0x34000);

} // namespace AmdGpu
