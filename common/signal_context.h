// What the GPU side's fault handlers read of a fault. Their first argument is the fault record the
// runtime core passes on (a host::Fault), kept opaque here.
#pragma once

#include "common/types.h"

namespace Common {

// The instruction pointer of the faulting context.
u64 GetRip(void* fault);

// True when the faulting access was a write (false for reads and instruction fetches).
bool IsWriteError(void* fault);

} // namespace Common
