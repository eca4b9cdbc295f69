/*
 * Defines each thread's fault recovery point, null when the thread starts.
 */
#include "runtime/jump_buffer.h"

thread_local constinit OrvexJumpBuffer* runtime_fault_recover = nullptr;
