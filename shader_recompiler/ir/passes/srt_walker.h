// The walkers of the whole process: one code region that generated and cached walker code is
// appended to and never freed, and the fault handler that lets a walker load through a bad guest
// pointer read zeros instead.
//
// A walker is called as void(const u32* user_data, u32* flat_buffer) with the System V convention.
// It writes flat-buffer dwords from 16 on, reads guest memory and the flat buffer, and uses only
// R10, RCX, RDX, the flags and the stack.
#pragma once

#include "common/types.h"

namespace Shader {

// Bytes of walker code the process can hold.
inline constexpr u64 SrtCodeRegionSize = 0x2000000;

// Appends `size` bytes of walker code and returns the address they now live at. The first append
// of the process registers the fault handler. When the region has no room for all of them nothing
// is appended and the code generator's "code is too big" error (a std::exception) is thrown.
u64 RegisterWalkerCode(const u8* code, u64 size);

// The fault-dispatch handler of walker code (priority 1): a load that faults inside walker code
// reads 0 and the walker goes on after it. False for faults anywhere else. The first fault of each
// load is reported once.
bool SrtWalkerSignalHandler(void* fault, void* fault_address);

// The walker code appended so far: [start, end), both 0 before the first append.
struct SrtCodeRange {
    u64 start;
    u64 end;
};
SrtCodeRange GetSrtCodeRange();

} // namespace Shader
