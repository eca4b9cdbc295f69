// The console kernel's counting semaphores: 32-bit ids, a maximum count, waits for several units
// at once with optional timeouts that report the time left, cancellation and deletion.
#pragma once

#include <cstdint>

// ---- Host side -----------------------------------------------------------------------------------

// Threads waiting on a semaphore (0 for an unknown id).
uint32_t runtime_sema_waiters(uint32_t id);

void* runtime_sema_resolve(const char* key);
void runtime_sema_report();

// ---- Guest-callable ------------------------------------------------------------------------------

int32_t sem_create(uint32_t* id_out, const char* name, uint32_t attribute, int32_t initial, int32_t maximum,
                   const void* options);
int32_t sem_wait(uint32_t id, int32_t need, uint32_t* timeout_us);
int32_t sem_signal(uint32_t id, int32_t count);
int32_t sem_poll(uint32_t id, int32_t need);
int32_t sem_cancel(uint32_t id, int32_t new_count, int32_t* waiters_out);
int32_t sem_delete(uint32_t id);
