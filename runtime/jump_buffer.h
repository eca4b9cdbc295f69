// Jump buffers: a thread saves a point with orvex_setjmp and later returns to it with orvex_longjmp,
// from deeper calls or from a fault handler that redirects the thread.
#pragma once

#include <cstdint>

// Layout (little-endian): rbx, rbp, rdi, rsi at 0..24; r12..r15 at 32..56; the caller's stack pointer
// after the return at 64; the return address at 72; xmm6..xmm15 at 80..239; MXCSR (u32) at 240; the
// x87 control word (u16) at 244.
struct OrvexJumpBuffer {
    uint64_t words[31];
};
static_assert(sizeof(OrvexJumpBuffer) == 248);

extern "C" {
// Saves the calling point and returns 0; returns again, with the value given to orvex_longjmp, when a
// thread jumps back.
__attribute__((returns_twice)) int orvex_setjmp(OrvexJumpBuffer* buffer);

// Restores the saved registers, MXCSR and the x87 control word, and resumes at the saved point, whose
// orvex_setjmp then returns `value` (1 when `value` is 0). The function that saved the point must
// still be active.
[[noreturn]] void orvex_longjmp(OrvexJumpBuffer* buffer, int value);
}

// The calling thread's recovery point for faults on guest memory, null when it has none. Set by the
// thread around accesses that may fault; cleared by the fault handler when it resumes there.
extern thread_local constinit OrvexJumpBuffer* runtime_fault_recover;
