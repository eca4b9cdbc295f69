// Jump buffers: a thread saves a point with orvex_setjmp and later returns to it with orvex_longjmp,
// from deeper calls or from a fault handler that redirects the thread. The GPU side recovers from
// faults through them too, so the buffer, both calls and the thread's recovery point are declared
// with its services.
#pragma once

#include "runtime/core_services.h"
