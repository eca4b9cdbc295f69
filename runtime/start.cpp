// The runtime's start and the guest C library's process-wide calls: capabilities and the stack
// canary, process parameters and the environment, the application heap, module TLS, exit handlers
// and exit, guards of function-local statics, the stack protector, counted memory functions, and
// the exit report.
#include "runtime/start.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/random.h"
#include "runtime/ajm.h"
#include "runtime/audio.h"
#include "runtime/content.h"
#include "runtime/counter.h"
#include "runtime/file.h"
#include "runtime/memory.h"
#include "runtime/mutex.h"
#include "runtime/pad.h"
#include "runtime/rwlock.h"
#include "runtime/savedata.h"
#include "runtime/sema.h"
#include "runtime/thread.h"

namespace {

// Module ids index the slots directly, so with ids 2 to 7 accepted, slots 0 and 1 stay empty.
constexpr uint64_t tls_module_slots = 8;
constexpr size_t handlers_initial = 64;
constexpr size_t handlers_limit = 1'048'576;

uint64_t capabilities;
uint64_t stack_canary;
void* process_param;
void* application_heap_api;

// The template for one module's thread-local block: `filesz` bytes come from `image` and the rest
// up to `memsz` is zero. Only the pointer is kept, so the image must stay readable for as long as
// new threads may touch the module.
struct tls_module {
    const void* image;
    uint64_t filesz;
    uint64_t memsz;
};
tls_module tls_modules[tls_module_slots];

struct exit_handler {
    void* function;
    void* argument;
    void* module;
    uint32_t kind;    // 0 atexit, 1 __cxa_atexit
    uint32_t active;  // 1 until run
};
static_assert(sizeof(exit_handler) == 32);

// Guards the handler table, its capacity and changes to the count. The count is atomic as well, so
// the report can read it without the lock.
std::mutex handler_lock;
exit_handler* handlers;
size_t handler_capacity;
std::atomic<size_t> handler_count;

size_t calls_init, calls_atexit, calls_cxa;
const runtime_counter guards_acquired = runtime_counter_new(), guards_released = runtime_counter_new(),
                      memory_calls = runtime_counter_new();

// Owner ids start at 1, leaving 0 to mean that a thread has not drawn one yet.
std::atomic<uint32_t> next_guard_owner{1};
thread_local uint32_t guard_owner;
thread_local void* tls_blocks[tls_module_slots];

void (*report_hook)();

uint8_t heap_trace_mask[16];
uint8_t heap_trace_table[512];

// Appends a handler; -1 when the table cannot grow.
int add_handler(void* function, void* argument, void* module, uint32_t kind) {
    std::lock_guard lock(handler_lock);
    const size_t count = handler_count.load();
    if (count == handler_capacity) {
        const size_t grown = handler_capacity ? handler_capacity * 2 : handlers_initial;
        // Doubling from 64 lands exactly on the limit of 1,048,576, so that size is still allowed
        // and the next doubling is refused.
        if (grown > handlers_limit) {
            return -1;
        }
        auto* table = static_cast<exit_handler*>(std::realloc(handlers, grown * sizeof(exit_handler)));
        if (!table) {
            return -1;
        }
        handlers = table;
        handler_capacity = grown;
    }
    handlers[count] = {function, argument, module, kind, 1};
    handler_count.store(count + 1);
    return 0;
}

// `_Exit` runs no handlers or destructors and need not flush streams, so the flush comes first or
// buffered output could be lost.
[[noreturn]] void stop(const char* line, int code) {
    std::fputs(line, stderr);
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace

// ---- host side ------------------------------------------------------------------------------------

void runtime_start(uint64_t caps) {
    capabilities = caps;
    stack_canary = 0;
    if (caps & 1) {
        uint32_t halves[2];
        if (compat_random(&halves[0], 4) != 0 || compat_random(&halves[1], 4) != 0) {
            stop("Cannot initialize stack canary\n", 1);
        }
        // The low byte is forced to zero: halves 0x11223344 and 0x55667788 give
        // 0x5566778811223300. On a little-endian machine that zero comes first in memory, where a
        // C-string read stops.
        stack_canary = (uint64_t{halves[1]} << 32 | halves[0]) & ~uint64_t{0xFF};
    }
}

uint64_t runtime_capabilities() {
    return capabilities;
}

uint64_t* runtime_stack_canary() {
    return &stack_canary;
}

void runtime_set_procparam(void* param) {
    process_param = param;
}

void runtime_set_module_tls(uint64_t id, const void* image, uint64_t filesz, uint64_t memsz) {
    if (id < 2 || id > 7) {
        stop("STOP: unsupported TLS module id\n", 21);
    }
    tls_modules[id] = {image, filesz, memsz};
}

void runtime_set_libc_tls(const void* image, uint64_t filesz, uint64_t memsz) {
    runtime_set_module_tls(2, image, filesz, memsz);
}

void* runtime_application_heap_api() {
    return application_heap_api;
}

// Handlers run one at a time with the lock released, and entries are marked rather than removed,
// so the table only grows.
void runtime_finalize(uint64_t module) {
    std::unique_lock lock(handler_lock);
    for (;;) {
        // The search restarts from the end after each call. If B registers C while it runs, C is
        // therefore called before the older A.
        size_t i = handler_count.load();
        while (i > 0 && !(handlers[i - 1].active && (module == 0 || handlers[i - 1].module == reinterpret_cast<void*>(module)))) {
            --i;
        }
        if (i == 0) {
            return;
        }
        exit_handler& h = handlers[i - 1];
        // Cleared before the call, so a handler that finalizes again or requests exit does not
        // start itself a second time.
        h.active = 0;
        // Copied out under the lock, because a registration made while it is released may
        // reallocate the table and leave `h` dangling.
        void* function = h.function;
        void* argument = h.argument;
        lock.unlock();
        reinterpret_cast<void (*)(void*)>(function)(argument);
        lock.lock();
    }
}

// ---- guest-callable, in the order of the import table -------------------------------------------

void init_env() {
    ++calls_init;
    std::printf("Runtime: _init_env returned (verified libc implementation: RET)\n");
}

int guest_atexit(void (*function)()) {
    ++calls_atexit;
    if (!function) {
        return -1;
    }
    // The null module means that finalizing one particular module skips this handler; it runs when
    // everything is finalized.
    return add_handler(reinterpret_cast<void*>(function), nullptr, nullptr, 0);
}

int guest_cxa_atexit(void (*function)(void*), void* argument, void* module) {
    ++calls_cxa;
    if (!function) {
        return -1;
    }
    return add_handler(reinterpret_cast<void*>(function), argument, module, 1);
}

void guest_libc_exit(int status) {
    std::printf("Runtime: guest requested exit(%d)\n", status);
    // Handlers go before the report so that their own activity is counted in it.
    runtime_finalize(0);
    runtime_report();
    std::fflush(nullptr);
    std::_Exit(status);
}

// A null module becomes 0 and so runs every handler still active.
void guest_finalize(void* module) {
    runtime_finalize(reinterpret_cast<uint64_t>(module));
}

// Returns 1 when the caller must construct the object and then call `guard_release` or
// `guard_abort`, and 0 when it is already built. Bit 0 of the guard means done; while construction
// is under way the upper 32 bits hold the owner's id, so owner 3 stores 0x0000000300000000.
int guard_acquire(uint64_t* guard) {
    if (guard_owner == 0) {
        guard_owner = next_guard_owner.fetch_add(1);
    }
    std::atomic_ref<uint64_t> word(*guard);
    if (word.load() & 1) {
        return 0;
    }
    const uint64_t mine = uint64_t{guard_owner} << 32;
    for (;;) {
        uint64_t expected = 0;
        if (word.compare_exchange_strong(expected, mine)) {
            runtime_counter_add(guards_acquired);
            return 1;
        }
        // A failed exchange leaves the word it found in `expected`, so these tests look at the
        // value that beat this thread.
        if (expected & 1) {
            return 0;
        }
        // The thread already holds this guard, so waiting would never end.
        if (expected >> 32 == guard_owner) {
            stop("STOP: recursive/concurrent static initialization is not supported yet\n", 21);
        }
        // Another thread is constructing. If it aborts, the word returns to zero and the next
        // exchange can claim it.
        std::this_thread::yield();
        if (word.load() & 1) {
            return 0;
        }
    }
}

void guard_release(uint64_t* guard) {
    // One store sets the done bit and drops the owner. Its ordering also makes the finished object
    // visible to a thread that then sees the bit.
    std::atomic_ref<uint64_t>(*guard).store(1);
    runtime_counter_add(guards_released);
}

void guard_abort(uint64_t* guard) {
    // Clears the owner half without setting the done bit, so a waiting or later caller can try the
    // construction again.
    std::atomic_ref<uint64_t>(*guard).fetch_and(0xFFFF'FFFFull);
}

void stack_fail() {
    stop("STOP: guest stack protector detected corruption\n", 22);
}

void* guest_memset(void* destination, int value, size_t size) {
    runtime_counter_add(memory_calls);
    return std::memset(destination, value, size);
}

void* guest_memcpy(void* destination, const void* source, size_t size) {
    runtime_counter_add(memory_calls);
    return std::memcpy(destination, source, size);
}

void* guest_memmove(void* destination, const void* source, size_t size) {
    runtime_counter_add(memory_calls);
    return std::memmove(destination, source, size);
}

int guest_memcmp(const void* a, const void* b, size_t size) {
    runtime_counter_add(memory_calls);
    return std::memcmp(a, b, size);
}

// Unlike the memory functions above, this one is not included in the report's memory operation
// count.
size_t guest_strlen(const char* text) {
    return std::strlen(text);
}

void* guest_tls_get_addr(const uint64_t* index) {
    // `index` holds a module id and an offset. The id range is tested first because the later
    // conditions use it to index the table, and a null image marks a module that was never
    // registered.
    if (!index || index[0] < 2 || index[0] > 7 || !tls_modules[index[0]].image ||
        index[1] >= tls_modules[index[0]].memsz) {
        stop("STOP: unsupported TLS module/offset\n", 21);
    }
    const uint64_t id = index[0];
    // Each thread gets its block on its first access, so later changes to the template do not
    // reach blocks already made.
    if (!tls_blocks[id]) {
        const tls_module& m = tls_modules[id];
        auto* block = static_cast<uint8_t*>(std::calloc(m.memsz, 1));
        if (!block) {
            stop("Cannot allocate module TLS\n", 1);
        }
        // `calloc` has already zeroed the tail: with `filesz` 16 and `memsz` 48, bytes 16 to 47
        // stay zero. The copy relies on `filesz` not exceeding `memsz`.
        std::memcpy(block, m.image, m.filesz);
        tls_blocks[id] = block;
    }
    return static_cast<uint8_t*>(tls_blocks[id]) + index[1];
}

void* guest_procparam() {
    return process_param;
}

const char* guest_getenv(const char* name) {
    if (name == nullptr || std::strncmp(name, "ORVEX_", 6) != 0) {
        return nullptr;
    }
    return std::getenv(name);
}

void guest_set_heap_api(void* api) {
    application_heap_api = api;
    std::printf("Runtime: application heap API registered\n");
}

// Fills bytes 12 to 31 of the caller's record and leaves the first 12 alone, so it needs at least
// 32 writable bytes. The two pointers refer to static arrays and stay valid until the process
// ends.
void guest_heap_trace_info(void* info) {
    auto* record = static_cast<uint8_t*>(info);
    const uint32_t zero = 0;
    const void* mask = heap_trace_mask;
    const void* table = heap_trace_table;
    std::memcpy(record + 12, &zero, sizeof zero);
    std::memcpy(record + 16, &mask, sizeof mask);
    std::memcpy(record + 24, &table, sizeof table);
}

// ---- report ---------------------------------------------------------------------------------------

void runtime_report() {
    // The handler figure counts registrations, including handlers that have already run.
    std::printf("Runtime: _init_env=%zu, atexit=%zu, __cxa_atexit=%zu, registered handlers=%zu\n", calls_init,
                calls_atexit, calls_cxa, handler_count.load());
    std::printf("Runtime: static guards acquired=%zu, released=%zu\n", runtime_counter_total(guards_acquired),
                runtime_counter_total(guards_released));
    // The units report in this order as they land: thread, mutex, rwlock, sema, content, memory, ajm,
    // audio, pad, savedata, file.
    runtime_thread_report();
    runtime_mutex_report();
    runtime_rwlock_report();
    runtime_sema_report();
    runtime_content_report();
    runtime_memory_report();
    runtime_ajm_report();
    runtime_audio_report();
    runtime_pad_report();
    runtime_savedata_report();
    runtime_file_report();
    std::printf("Runtime: memory operations=%zu\n", runtime_counter_total(memory_calls));
    if (report_hook) {
        report_hook();
    }
}

// There is one slot: a later hook replaces the earlier one, and null turns it off.
void runtime_set_report_hook(void (*hook)()) {
    report_hook = hook;
}
