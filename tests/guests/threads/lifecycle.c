/* Guest threads through the real loader: joinable threads with results, an early exit in both
 * flavours, a detached thread, per-thread TLS (a template value and an over-aligned block) read
 * through the thread pointer, per-thread errno, and the main TLS as the linked module's initialiser
 * saw it. Exits with the sum of the threads' results less 200 (109) when every check held, else
 * with the number of the first failed check. `main_exit_start` calls the thread-exit call on the
 * main thread instead. */
#include "orvex_guest.h"
#include "tls.h"

typedef void* (*entry_fn)(void*);

ORVEX_IMPORT(int, sce_create, (void** thread, void* const* attr, entry_fn entry, void* arg, const char* name),
             "6UgtwV+0zb4#libkernel");
ORVEX_IMPORT(int, sce_join, (void* thread, void** result), "onNY9Byn-W8#libkernel");
ORVEX_IMPORT(void, sce_exit, (void* value), "3kg7rT0NQIs#libkernel");
ORVEX_IMPORT(int, attr_init, (void** attr), "nsYoNRywwNg#libkernel");
ORVEX_IMPORT(int, attr_destroy, (void** attr), "62KCwEMmzcM#libkernel");
ORVEX_IMPORT(int, attr_set_detach, (void** attr, int state), "-Wreprtu0Qs#libkernel");
ORVEX_IMPORT(int, attr_set_stack, (void** attr, size_t size), "UTXzJbWhhTE#libkernel");
ORVEX_IMPORT(void*, thread_self, (void), "aI+OeCz8xrQ#libkernel");
ORVEX_IMPORT(int, thread_yield, (void), "T72hz6ffq08#libkernel");
ORVEX_IMPORT(int, posix_create, (void** thread, void* const* attr, entry_fn entry, void* arg),
             "OxhIB8LB-PQ#libkernel");
ORVEX_IMPORT(int, posix_join, (void* thread, void** result), "h9CcP3J0oVM#libkernel");
ORVEX_IMPORT(void, posix_exit, (void* value), "FJrT5LuUBAU#libkernel");
ORVEX_IMPORT(int*, error_location, (void), "9BcDykPmo1I#libkernel");
ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");

__attribute__((used)) __thread int tls_counter = 5;
__attribute__((used, aligned(256))) __thread char tls_block[300];

static int module_init_saw;
static volatile int detached_done;
static volatile int ran_past_exit;

int orvex_module_init(void) {
    module_init_saw = *TLS_ADDRESS(tls_counter);
    return 0;
}

/* The TCB: word 0 is its own address, word 2 the thread's record (its handle). */
static int tcb_ok(void) {
    uint64_t* tcb = (uint64_t*)thread_pointer();
    return tcb[0] == (uint64_t)tcb && tcb[2] == (uint64_t)thread_self.fn();
}

/* Returns (5 + n) * 10 + n when its TLS started from the template and stayed its own, else a
 * negative check number. */
static void* worker(void* arg) {
    const long n = (long)arg;
    int* counter = TLS_ADDRESS(tls_counter);
    char* block = *TLS_ADDRESS(tls_block);
    if (*counter != 5) return (void*)-1;
    if (((uintptr_t)block & 255) != 0 || block[0] != 0) return (void*)-2;
    if (!tcb_ok()) return (void*)-3;
    *counter += (int)n;
    block[0] = (char)n;
    *error_location.fn() = (int)n;
    for (int i = 0; i < 100; ++i) thread_yield.fn();
    if (*error_location.fn() != n) return (void*)-4;
    return (void*)(long)(*TLS_ADDRESS(tls_counter) * 10 + (*TLS_ADDRESS(tls_block))[0]);
}

static void leave_early(long value, int posix) {
    if (posix) {
        posix_exit.fn((void*)value);
    } else {
        sce_exit.fn((void*)value);
    }
    ran_past_exit = 1;
}

static void* exits_early(void* arg) {
    leave_early(77, 0);
    return arg;
}

static void* posix_exits_early(void* arg) {
    leave_early(99, 1);
    return arg;
}

static void* detached(void* arg) {
    __atomic_store_n(&detached_done, 1, __ATOMIC_RELEASE);
    return arg;
}

static int run(void) {
    if (module_init_saw != 5) return 1;
    if (!tcb_ok()) return 2;
    void* attr = 0;
    if (attr_init.fn(&attr) != 0 || attr_set_stack.fn(&attr, 0x4000) != 0) return 3;
    void* a;
    void* b;
    void* c;
    void* d;
    void* e;
    if (sce_create.fn(&a, &attr, worker, (void*)1, "small") != 0) return 4;
    if (sce_create.fn(&b, 0, worker, (void*)2, "worker") != 0) return 5;
    if (sce_create.fn(&c, 0, exits_early, 0, "early") != 0) return 6;
    if (posix_create.fn(&d, 0, posix_exits_early, 0) != 0) return 7;
    if (attr_set_detach.fn(&attr, 1) != 0 || sce_create.fn(&e, &attr, detached, 0, "detached") != 0) return 8;
    if (attr_destroy.fn(&attr) != 0) return 9;
    void* ra = 0;
    void* rb = 0;
    void* rc = 0;
    void* rd = 0;
    if (sce_join.fn(a, &ra) != 0 || sce_join.fn(b, &rb) != 0) return 10;
    if (sce_join.fn(c, &rc) != 0 || posix_join.fn(d, &rd) != 0) return 11;
    while (!__atomic_load_n(&detached_done, __ATOMIC_ACQUIRE)) thread_yield.fn();
    if (sce_join.fn(e, 0) != (int)0x80020016) return 12;
    if (sce_join.fn(thread_self.fn(), 0) != (int)0x80020003) return 13; /* the main thread is host-owned */
    if (ran_past_exit) return 14;
    if (*TLS_ADDRESS(tls_counter) != 5 || (*TLS_ADDRESS(tls_block))[0] != 0) return 15;
    const long sum = (long)ra + (long)rb + (long)rc + (long)rd;
    return (int)(sum - 200);
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    libc_exit.fn(run());
    guest_hang();
}

void main_exit_start(const struct orvex_entry_args* args, void (*exit_callback)(void)) {
    (void)args;
    (void)exit_callback;
    sce_exit.fn((void*)1);
    libc_exit.fn(1);
    guest_hang();
}
