// Guest threads: every host thread that runs game code, or calls back into it, has a thread record,
// a guest TLS block with the console's thread control block (TCB) directly above it, a thread
// pointer (the GS base) that points at the TCB, and a guest errno. The console's thread and
// attribute calls work on these records.
#pragma once

#include <cstddef>
#include <cstdint>

#include <pthread.h>

#include "runtime/core_services.h"  // attaching host threads, priority and errno

inline constexpr uint32_t thread_attr_magic = 0x41545452;
inline constexpr int32_t thread_default_priority = 700;
inline constexpr uint64_t thread_default_stack = 0x100000;
inline constexpr uint64_t thread_default_guard = 0x1000;
inline constexpr uint64_t thread_default_affinity = 0x7F;
inline constexpr size_t thread_name_capacity = 32;  // 31 characters and the NUL

// The attribute record; the guest's attribute object is a pointer-sized handle holding its address.
struct guest_thread_attr {
    uint32_t magic;         // thread_attr_magic while live
    uint32_t detach_state;  // 0 joinable, 1 detached
    uint32_t policy;        // 1, 2 or 3
    int32_t priority;
    uint32_t inherit;       // 0 or 4
    uint32_t reserved;
    uint64_t stack_size;
    uint64_t guard_size;
    uint64_t affinity;
    guest_thread_attr* next;  // list link; 0 in a thread's embedded copy
};
static_assert(sizeof(guest_thread_attr) == 56);
inline constexpr size_t thread_attr_copied = 48;  // the bytes before the link

// One per guest thread, never freed; its address is the guest's thread handle.
struct guest_thread {
    uint64_t tcb;         // the guest thread pointer
    uint8_t* tls_block;   // start of the TLS allocation
    pthread_t host;
    void* entry;
    void* argument;
    uint64_t result;      // returned by the entry or passed to the exit call
    guest_thread_attr attr;
    char name[thread_name_capacity];
    uint32_t detached;    // created detached or detached later
    uint32_t joining;     // a join has started; a second one is refused
    uint32_t host_owned;  // attached host thread (main, GPU side): not joinable, cannot exit
    uint32_t tls_pending; // attached before the main TLS description: filled in when it arrives
    alignas(16) uint8_t exit_jump[256];  // orvex_setjmp buffer of the thread-exit call
    guest_thread* next;
};

// ---- Host side ------------------------------------------------------------------------------------

// The main executable's TLS description (set once by start-up, before guest code runs). Threads that
// attached earlier receive their TLS blocks now. An alignment of 0 counts as 16.
void runtime_set_main_tls(const void* tls_template, uint64_t filesz, uint64_t memsz, uint64_t align);

// The offset from the GS base at which the guest thread pointer is read: 0, because the GS base is
// the TCB and TCB word 0 holds the TCB's own address.
uint32_t runtime_thread_tcb_offset();

// The calling thread's record, attaching the thread (as "host", host-owned) on first use.
guest_thread* runtime_thread_current();

// The same with the name "main"; start-up calls it on the main thread before the game's entry.
void runtime_thread_attach_main();

// Runs on every created guest thread after its entry returned or it exited, before it counts as
// exited: the thread-specific keys' destructors. Null for none.
void runtime_thread_set_exit_hook(void (*hook)());

// The record of `handle` when it names a guest thread, else null (looked up under the unit's lock).
guest_thread* runtime_thread_find(const void* handle);

// The shared worker of the creation calls: console error codes (0 or 0x8002xxxx).
int32_t runtime_thread_create(guest_thread** result, guest_thread_attr* const* attr, void* entry,
                              void* argument, const char* name);

// Prints the thread counters (at exit).
void runtime_thread_report();

// Host function for a console import key, or null.
void* runtime_thread_resolve(const char* key);

// ---- Guest-callable (System V) --------------------------------------------------------------------

guest_thread* thread_self();
int* guest_error();

int32_t attr_init(guest_thread_attr** handle);
int32_t attr_destroy(guest_thread_attr** handle);
int32_t attr_get(guest_thread* thread, guest_thread_attr** handle);
int32_t attr_affinity(guest_thread_attr** handle, uint64_t* mask);
int32_t attr_set_stack(guest_thread_attr** handle, uint64_t size);
int32_t attr_set_detach(guest_thread_attr** handle, uint32_t state);
int32_t attr_set_policy(guest_thread_attr** handle, uint32_t policy);
int32_t attr_set_param(guest_thread_attr** handle, const int32_t* param);
int32_t attr_set_affinity(guest_thread_attr** handle, uint64_t mask);
int32_t attr_set_inherit(guest_thread_attr** handle, uint32_t inherit);
int32_t attr_get_detach(guest_thread_attr** handle, uint32_t* state);
int32_t attr_get_stack(guest_thread_attr** handle, uint64_t* size);
int32_t attr_get_param(guest_thread_attr** handle, int32_t* param);
int32_t attr_set_guard(guest_thread_attr** handle, uint64_t size);
int32_t thread_create(guest_thread** result, guest_thread_attr* const* attr, void* entry, void* argument,
                      const char* name);
int32_t thread_join(guest_thread* thread, uint64_t* result);
int32_t thread_detach(guest_thread* thread);
[[noreturn]] void thread_exit(uint64_t value);
int32_t thread_yield();
int32_t thread_get_prio(guest_thread* thread, int32_t* priority);
int32_t thread_set_prio(guest_thread* thread, int32_t priority);
int32_t thread_set_affinity(guest_thread* thread, uint64_t mask);
int32_t thread_get_affinity(guest_thread* thread, uint64_t* mask);
int32_t thread_rename(guest_thread* thread, const char* name);
int32_t thread_equal(guest_thread* a, guest_thread* b);
int32_t posix_attr_init(guest_thread_attr** handle);
int32_t posix_attr_destroy(guest_thread_attr** handle);
int32_t posix_attr_set_detach(guest_thread_attr** handle, uint32_t state);
int32_t posix_attr_set_stack(guest_thread_attr** handle, uint64_t size);
int32_t posix_attr_set_param(guest_thread_attr** handle, const int32_t* param);
int32_t posix_create(guest_thread** result, guest_thread_attr* const* attr, void* entry, void* argument);
int32_t posix_create_name(guest_thread** result, guest_thread_attr* const* attr, void* entry, void* argument,
                          const char* name);
int32_t posix_join(guest_thread* thread, uint64_t* result);
