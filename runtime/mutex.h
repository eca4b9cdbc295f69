// The guest's mutexes and condition variables, in the console flavour (console error codes) and the
// POSIX flavour (plain console error numbers). Guest objects are 64-bit words in guest memory that
// hold the address of a runtime block, created lazily for statically initialised words.
#pragma once

#include <cstddef>
#include <cstdint>

// Console mutex types of a guest attribute object.
enum : uint32_t {
    GUEST_MUTEX_ERRORCHECK = 1,
    GUEST_MUTEX_RECURSIVE = 2,
    GUEST_MUTEX_NORMAL = 3,
    GUEST_MUTEX_ADAPTIVE = 4,
};

// Guest mutex word values below the address of a block.
inline constexpr uint64_t GUEST_MUTEX_STATIC = 0;     // 0 and 1: no block yet
inline constexpr uint64_t GUEST_MUTEX_DESTROYED = 2;

// An absolute realtime deadline as the guest passes it.
struct guest_timespec {
    int64_t seconds;
    int64_t nanoseconds;
};

// ---- Host side -----------------------------------------------------------------------------------

struct runtime_mutex_counts {
    size_t created, locks, unlocks;
    size_t conds, waits, wakeups;
};
runtime_mutex_counts runtime_mutex_counters();

// Console code of a host error number (a host pthread call's, or the runtime's own mutexes'): 0, or
// 0x80020000 with the console errno of the errors the lock calls can give. Any other host error
// prints `stop_line` (a format of the host number) and stops the process.
int32_t runtime_sync_console_error(int host_error, const char* stop_line);

void* runtime_mutex_resolve(const char* key);
void runtime_mutex_report();

// ---- Guest-callable ------------------------------------------------------------------------------

int32_t condattr_init(uint64_t* attribute);
int32_t condattr_destroy(uint64_t* attribute);
int32_t posix_cond_init(uint64_t* cond, const uint64_t* attribute);
int32_t posix_cond_destroy(uint64_t* cond);
int32_t posix_cond_wait(uint64_t* cond, uint64_t* mutex);
int32_t posix_cond_timedwait(uint64_t* cond, uint64_t* mutex, const guest_timespec* deadline);
int32_t posix_cond_signal(uint64_t* cond);
int32_t posix_cond_broadcast(uint64_t* cond);
int32_t cond_init(uint64_t* cond, const uint64_t* attribute, const char* name);
int32_t cond_destroy(uint64_t* cond);
int32_t cond_wait(uint64_t* cond, uint64_t* mutex);
int32_t cond_timedwait(uint64_t* cond, uint64_t* mutex, uint32_t microseconds);
int32_t cond_signal(uint64_t* cond);
int32_t cond_broadcast(uint64_t* cond);
int32_t mutex_timedlock(uint64_t* mutex, uint32_t microseconds);
int32_t posix_mutexattr_init(uint64_t* attribute);
int32_t posix_mutexattr_type(uint64_t* attribute, uint32_t type);
int32_t posix_mutexattr_destroy(uint64_t* attribute);
int32_t posix_mutex_init(uint64_t* mutex, const uint64_t* attribute);
int32_t posix_mutex_destroy(uint64_t* mutex);
int32_t posix_mutex_lock(uint64_t* mutex);
int32_t posix_mutex_trylock(uint64_t* mutex);
int32_t posix_mutex_unlock(uint64_t* mutex);
int32_t mutexattr_init(uint64_t* attribute);
int32_t mutexattr_type(uint64_t* attribute, uint32_t type);
int32_t mutexattr_destroy(uint64_t* attribute);
int32_t mutexattr_protocol(uint64_t* attribute, uint32_t protocol);
int32_t mutex_init(uint64_t* mutex, const uint64_t* attribute, const char* name);
int32_t mutex_lock(uint64_t* mutex);
int32_t mutex_trylock(uint64_t* mutex);
int32_t mutex_unlock(uint64_t* mutex);
int32_t mutex_destroy(uint64_t* mutex);
