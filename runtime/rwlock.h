// The guest's read-write locks (console flavour) on host read-write locks, with the holders of
// each lock kept by the runtime so that unlocks by non-holders, recursive write requests and the
// destruction of busy locks get the console's answers.
#pragma once

#include <cstdint>

#include "runtime/mutex.h"

// Guest rwlock word values below the address of a lock record.
inline constexpr uint64_t GUEST_RWLOCK_STATIC = 0;  // created on first use
inline constexpr uint64_t GUEST_RWLOCK_DESTROYED = 1;

// ---- Host side -----------------------------------------------------------------------------------

void* runtime_rwlock_resolve(const char* key);
void runtime_rwlock_report();

// ---- Guest-callable ------------------------------------------------------------------------------

int32_t rw_init(uint64_t* rwlock, const uint64_t* attribute, const char* name);
int32_t rw_destroy(uint64_t* rwlock);
int32_t rw_read(uint64_t* rwlock);
int32_t rw_write(uint64_t* rwlock);
int32_t rw_tryread(uint64_t* rwlock);
int32_t rw_trywrite(uint64_t* rwlock);
int32_t rw_unlock(uint64_t* rwlock);
int32_t rw_timedread(uint64_t* rwlock, const guest_timespec* deadline);
int32_t rw_timedwrite(uint64_t* rwlock, const guest_timespec* deadline);
