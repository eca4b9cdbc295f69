// Process-wide endings of the program: the exit codes, the error line of malformed input, and the
// relaunch.
#pragma once

#include "runtime/core_services.h"  // runtime_restart

// Exit codes of the program. A guest's own exit passes its status through unchanged.
inline constexpr int exit_code_ok = 0;               // diagnostic mode done, guest exit 0, quit, relaunch
inline constexpr int exit_code_error = 1;            // usage or option error, "ERROR: " lines, relaunch failure
inline constexpr int exit_code_fatal_fault = 3;      // fatal fault report
inline constexpr int exit_code_cpu_refusal = 20;     // processor or rewrite refusal, unresolved import
inline constexpr int exit_code_runtime_refusal = 21; // "STOP: " lines of the runtime core and libraries
inline constexpr int exit_code_stack_protector = 22; // the guest's stack protector fired
inline constexpr int exit_code_debug_stop = 23;      // GPU-side assertion, guest debug exception, unwinding

// Writes "ERROR: <message>" to stderr and exits with code 1. For malformed or unreadable input files
// and failed host allocations during start-up.
[[noreturn]] void fail(const char* message);
