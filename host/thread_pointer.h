// The guest thread pointer: each thread that runs guest code has its GS base set to its TCB, so the
// game's `mov rax, gs:[0]` reads the TCB's first word, which holds the TCB's own address.
#pragma once

#include <cstdint>

// Sets the calling thread's GS base. Uses wrgsbase when the processor and kernel allow it in user
// mode, else arch_prctl. Returns 0, or the host errno of a refusal.
int host_thread_pointer_set(uint64_t tcb);

// The calling thread's GS base.
uint64_t host_thread_pointer_get();

// True when the user-mode GS base instructions are available (decided once).
bool host_thread_pointer_fast();
