// Process-wide glue of the guest C library: capabilities and the stack canary, process parameters,
// the application heap registration, module TLS, exit handlers and exit, static-initialisation
// guards, the stack-protector stop, counted memory functions, and the exit report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core_services.h"  // runtime_report

// ---- Host side ------------------------------------------------------------------------------------

// Stores the capabilities; with bit 0 set draws the stack canary (exit 1 when the draw fails).
void runtime_start(uint64_t capabilities);
uint64_t runtime_capabilities();
// The guest's `__stack_chk_guard`.
uint64_t* runtime_stack_canary();

void runtime_set_procparam(void* param);
// Module ids 2 to 7; any other id is a STOP (exit 21).
void runtime_set_module_tls(uint64_t id, const void* image, uint64_t filesz, uint64_t memsz);
void runtime_set_libc_tls(const void* image, uint64_t filesz, uint64_t memsz);
void* runtime_application_heap_api();

// Runs the exit handlers registered with `module` (all when 0), newest first.
void runtime_finalize(uint64_t module);

void runtime_set_report_hook(void (*hook)());

// ---- Guest-callable -------------------------------------------------------------------------------

void init_env();
int guest_atexit(void (*function)());
int guest_cxa_atexit(void (*function)(void*), void* argument, void* module);
[[noreturn]] void guest_libc_exit(int status);
void guest_finalize(void* module);
int guard_acquire(uint64_t* guard);
void guard_release(uint64_t* guard);
void guard_abort(uint64_t* guard);
[[noreturn]] void stack_fail();
void* guest_memset(void* destination, int value, size_t size);
void* guest_memcpy(void* destination, const void* source, size_t size);
void* guest_memmove(void* destination, const void* source, size_t size);
int guest_memcmp(const void* a, const void* b, size_t size);
size_t guest_strlen(const char* text);
void* guest_tls_get_addr(const uint64_t* index);
void* guest_procparam();
// getenv: the host's value of a variable in orvex's own namespace (a name beginning "ORVEX_"), so
// that a run's settings reach the game; null for every other name, as the console's environment
// holds none of the host's.
const char* guest_getenv(const char* name);
void guest_set_heap_api(void* api);
void guest_heap_trace_info(void* info);
