// The kernel's small calls: thread-specific keys, once, fixed answers, exit and debug stops, signal
// bookkeeping, resource usage and sysctl. Unsupported uses stop the process so that they are noticed.
#include "runtime/kernel_misc.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/cpu_times.h"
#include "host/errno_table.h"
#include "host/random.h"
#include "runtime/clock.h"
#include "runtime/imports.h"
#include "runtime/start.h"
#include "runtime/startup.h"
#include "runtime/thread.h"

namespace {

// The low 16 bits are zero, so a guest errno can be ORed in: 22 gives 0x80020016, a negative value
// as int32_t.
constexpr int32_t kernel_error_base = static_cast<int32_t>(0x80020000u);
constexpr int32_t kernel_einval = kernel_error_base | 22;
constexpr int32_t kernel_eagain = kernel_error_base | 35;
constexpr int32_t kernel_esrch = kernel_error_base | 3;
constexpr int32_t kernel_efault = kernel_error_base | 14;

// Bounds the passes for destructors that keep storing new values, so that a thread can end.
constexpr int destructor_passes = 4;
constexpr int signal_count = 128;
// Four 32-bit words hold 128 bits, the same number as signal_count; callers' sets must have these
// 16 bytes.
constexpr size_t signal_set_words = 4;
constexpr size_t usage_record_size = 144;
constexpr uint32_t sysctl_components_shown = 8;

// Creating and deleting hold key_lock, but setting a value and running destructors read the
// entries without it, hence the atomics.
struct KeyEntry {
    std::atomic<uint32_t> used;
    std::atomic<void (*)(void*)> destructor;
};

std::mutex key_lock;
KeyEntry keys[guest_key_count];
// Indexed by key, one array per thread; a value starts as 0, which counts as not set.
thread_local uint64_t key_values[guest_key_count];

// Handlers are only remembered here so that guest_signal can return the previous one; nothing in
// this unit calls them.
std::atomic<void*> handlers[signal_count];
thread_local uint32_t signal_mask[signal_set_words];

const char* const guest_argv[] = {"eboot.bin", nullptr};

// These values live in the guest's own once word, so a zero-initialised word means not run.
enum OnceState : uint32_t { once_not_run = 0, once_done = 1, once_running = 2 };

// Takes the guest's number, not the host's; the caller gets -1 and reads the reason from the
// thread's guest errno.
int fail_errno(int guest_value) {
    *runtime_errno() = guest_value;
    return -1;
}

// The report and the flush come before _Exit, which runs no exit handlers or static destructors
// and need not flush streams.
[[noreturn]] void debug_stop(const char* line) {
    std::fputs(line, stderr);
    runtime_report();
    std::fflush(nullptr);
    std::_Exit(exit_code_debug_stop);
}

bool key_in_range(int32_t key) {
    return key >= 1 && key < guest_key_count;
}

// One destructor pass; true when a destructor ran.
bool run_key_destructors() {
    bool ran = false;
    for (int key = 1; key < guest_key_count; ++key) {
        const uint64_t value = key_values[key];
        void (*destructor)(void*) = keys[key].destructor.load();
        // Keys without a value, deleted keys and keys without a destructor are passed over, and
        // their values stay as they are.
        if (value == 0 || !keys[key].used.load() || !destructor) {
            continue;
        }
        // Cleared before the call: if the destructor sets the key again, the new value survives
        // for the next pass, and the old one is not destroyed twice.
        key_values[key] = 0;
        destructor(reinterpret_cast<void*>(value));
        ran = true;
    }
    return ran;
}

// Writes seconds, then the remaining microseconds, as two 64-bit values: 2,500,000 becomes 2 and
// 500,000. memcpy makes no demand on the record's alignment.
void store_timeval(uint8_t* record, uint64_t microseconds) {
    const int64_t pair[2] = {static_cast<int64_t>(microseconds / 1'000'000), static_cast<int64_t>(microseconds % 1'000'000)};
    std::memcpy(record, pair, sizeof pair);
}

// The processor count and page size answers: a u32 into `old` when given.
int sysctl_u32(uint32_t value, void* old, size_t* old_length) {
    // The length is required even when `old` is null; that case is a size query, which only stores
    // 4 in the length. A buffer that is too short fails before anything is written.
    if (!old_length) {
        return fail_errno(22);
    }
    if (old) {
        if (*old_length < sizeof value) {
            return fail_errno(12);
        }
        std::memcpy(old, &value, sizeof value);
    }
    *old_length = sizeof value;
    return 0;
}

// Fills exactly as many bytes as the caller's length says. Unlike sysctl_u32 it has no size query,
// so both pointers are required.
int sysctl_random(void* old, const size_t* old_length) {
    if (!old || !old_length) {
        return fail_errno(22);
    }
    if (compat_random(old, *old_length) != 0) {
        return fail_errno(5);
    }
    return 0;
}

[[noreturn]] void sysctl_unsupported(const int32_t* name, uint32_t name_length) {
    char line[160];
    int used = std::snprintf(line, sizeof line, "STOP: unsupported sysctl mib");
    // The cap keeps the line within its buffer: 28 characters of text and eight components of at
    // most 12 characters each make 124 of 160. So `used` stays below the size, and the subtraction
    // below cannot wrap.
    const uint32_t shown = name_length < sysctl_components_shown ? name_length : sysctl_components_shown;
    for (uint32_t i = 0; i < shown; ++i) {
        used += std::snprintf(line + used, sizeof line - used, " %d", name[i]);
    }
    std::fprintf(stderr, "%s\n", line);
    std::fflush(nullptr);
    std::_Exit(exit_code_runtime_refusal);
}

// The once worker: 0, or EINVAL.
int once_worker(uint32_t* once, void (*function)()) {
    if (!once || !function) {
        return EINVAL;
    }
    // The guest's word is a plain integer, so atomic access is laid over it for the duration of
    // the call.
    std::atomic_ref<uint32_t> state(*once);
    for (;;) {
        uint32_t seen = state.load();
        if (seen == once_done) {
            return 0;
        }
        // The exchange lets one thread alone move the word from 0 to 2 and run the function. A
        // thread that loses the race yields and reads the word again.
        if (seen == once_not_run && state.compare_exchange_strong(seen, once_running)) {
            function();
            // Stored only after the function has returned, so threads that see 1 also see
            // everything it initialised.
            state.store(once_done);
            return 0;
        }
        std::this_thread::yield();
    }
}

// Key workers: 0 or a host errno value, shared by both flavours.
int key_create_worker(int32_t* key, void (*destructor)(void*)) {
    if (!key) {
        return EINVAL;
    }
    // The lock makes finding a free slot and claiming it one step, so two threads cannot receive
    // the same key.
    std::lock_guard lock(key_lock);
    // Hands out the lowest free key, starting at 1. With all 255 in use the search ends in EAGAIN.
    for (int index = 1; index < guest_key_count; ++index) {
        if (!keys[index].used.load()) {
            // The destructor goes in before the key is marked used, so a thread that sees the key
            // in use without the lock also finds its destructor.
            keys[index].destructor.store(destructor);
            keys[index].used.store(1);
            *key = index;
            return 0;
        }
    }
    return EAGAIN;
}

int key_delete_worker(int32_t key) {
    if (!key_in_range(key)) {
        return EINVAL;
    }
    std::lock_guard lock(key_lock);
    // The exchange tells whether the key existed, so deleting it a second time gives EINVAL.
    // Deleting calls no destructor.
    const bool was_used = keys[key].used.exchange(0) != 0;
    keys[key].destructor.store(nullptr);
    return was_used ? 0 : EINVAL;
}

int key_set_worker(int32_t key, const void* value) {
    if (!key_in_range(key) || !keys[key].used.load()) {
        return EINVAL;
    }
    key_values[key] = reinterpret_cast<uint64_t>(value);
    return 0;
}

// Zero is handled apart because ORing it with the base would turn success into an error code.
// Guest errno 35 becomes 0x80020023.
int32_t kernel_code(int host_errno) {
    return host_errno == 0 ? 0 : kernel_error_base | runtime_guest_errno(host_errno);
}

// The POSIX flavour returns the guest errno itself, without the base and without setting the
// thread's errno.
int bare_code(int host_errno) {
    return runtime_guest_errno(host_errno);
}

// Import names and the functions that serve them, searched by runtime_kernel_resolve. Paired names
// often share a worker and differ in how errors are returned; both getspecific names share
// key_get, which returns a pointer and no code.
const runtime_export exports[] = {
    {"sceKernelIsNeoMode", reinterpret_cast<void*>(&is_neo_mode)},
    {"sceKernelClockGettime", reinterpret_cast<void*>(&kernel_clock_gettime)},
    {"clock_gettime", reinterpret_cast<void*>(&posix_clock_gettime)},
    {"clock_getres", reinterpret_cast<void*>(&posix_clock_getres)},
    {"sceKernelGetProcessTime", reinterpret_cast<void*>(&process_time)},
    {"sceKernelGetProcessTimeCounter", reinterpret_cast<void*>(&process_time_counter)},
    {"sceKernelGetProcessTimeCounterFrequency", reinterpret_cast<void*>(&process_time_frequency)},
    {"sceKernelReadTsc", reinterpret_cast<void*>(&read_tsc)},
    {"sceKernelGetTscFrequency", reinterpret_cast<void*>(&tsc_frequency)},
    {"sceKernelUsleep", reinterpret_cast<void*>(&kernel_usleep)},
    {"usleep", reinterpret_cast<void*>(&posix_usleep)},
    {"sleep", reinterpret_cast<void*>(&posix_sleep)},
    {"nanosleep", reinterpret_cast<void*>(&posix_nanosleep)},
    {"sceKernelNanosleep", reinterpret_cast<void*>(&kernel_nanosleep)},
    {"sceKernelGettimezone", reinterpret_cast<void*>(&kernel_gettimezone)},
    {"gettimeofday", reinterpret_cast<void*>(&guest_gettimeofday)},
    {"sceKernelGettimeofday", reinterpret_cast<void*>(&kernel_gettimeofday)},
    {"time", reinterpret_cast<void*>(&posix_time)},
    {"getpagesize", reinterpret_cast<void*>(&get_pagesize)},
    {"getpid", reinterpret_cast<void*>(&get_pid)},
    {"sched_yield", reinterpret_cast<void*>(&yield)},
    {"_exit", reinterpret_cast<void*>(&hard_exit)},
    {"sceKernelDebugRaiseException", reinterpret_cast<void*>(&raise_exception)},
    {"sceKernelDebugRaiseExceptionOnReleaseMode", reinterpret_cast<void*>(&raise_exception)},
    {"sceKernelPrintBacktraceWithModuleInfo", reinterpret_cast<void*>(&print_backtrace)},
    {"getargc", reinterpret_cast<void*>(&get_argc)},
    {"getargv", reinterpret_cast<void*>(&get_argv)},
    {"sceKernelStopUnloadModule", reinterpret_cast<void*>(&stop_unload_module)},
    {"sceKernelGetModuleInfoFromAddr", reinterpret_cast<void*>(&module_info_from_addr)},
    {"sceKernelMlock", reinterpret_cast<void*>(&kernel_mlock)},
    {"__elf_phdr_match_addr", reinterpret_cast<void*>(&elf_phdr_match_addr)},
    {"_is_signal_return", reinterpret_cast<void*>(&is_signal_return)},
    {"__pthread_cxa_finalize", reinterpret_cast<void*>(&pthread_cxa_finalize)},
    {"sigreturn", reinterpret_cast<void*>(&unwind_resume)},
    {"__Ux86_64_setcontext", reinterpret_cast<void*>(&unwind_resume)},
    {"signal", reinterpret_cast<void*>(&guest_signal)},
    {"sigprocmask", reinterpret_cast<void*>(&guest_sigprocmask)},
    {"_sigprocmask", reinterpret_cast<void*>(&guest_sigprocmask)},
    {"sigfillset", reinterpret_cast<void*>(&guest_sigfillset)},
    {"sigemptyset", reinterpret_cast<void*>(&guest_sigemptyset)},
    {"getrusage", reinterpret_cast<void*>(&guest_getrusage)},
    {"sysctl", reinterpret_cast<void*>(&guest_sysctl)},
    {"scePthreadOnce", reinterpret_cast<void*>(&thread_once)},
    {"pthread_once", reinterpret_cast<void*>(&posix_once)},
    {"scePthreadKeyCreate", reinterpret_cast<void*>(&key_create)},
    {"scePthreadKeyDelete", reinterpret_cast<void*>(&key_delete)},
    {"scePthreadSetspecific", reinterpret_cast<void*>(&key_set)},
    {"scePthreadGetspecific", reinterpret_cast<void*>(&key_get)},
    {"pthread_key_create", reinterpret_cast<void*>(&posix_key_create)},
    {"pthread_key_delete", reinterpret_cast<void*>(&posix_key_delete)},
    {"pthread_setspecific", reinterpret_cast<void*>(&posix_key_set)},
    {"pthread_getspecific", reinterpret_cast<void*>(&key_get)},
};

} // namespace

// ---- guest-callable, in the order of the exports table -------------------------------------------

int32_t is_neo_mode() {
    return 0;
}

int32_t get_pagesize() {
    // 16384 bytes, the same answer as the page size query in guest_sysctl; the two must agree.
    return 0x4000;
}

int32_t get_pid() {
    return 1000;
}

int32_t yield() {
    std::this_thread::yield();
    return 0;
}

// Ends the whole process with the guest's status, after the report and a flush of the streams.
void hard_exit(int status) {
    std::printf("Runtime: guest requested _exit(%d)\n", status);
    runtime_report();
    std::fflush(nullptr);
    std::_Exit(status);
}

void raise_exception(uint32_t code, uint64_t argument) {
    char line[128];
    std::snprintf(line, sizeof line, "STOP: guest raised debug exception code=0x%x argument=0x%llx\n", code,
                  static_cast<unsigned long long>(argument));
    debug_stop(line);
}

int32_t print_backtrace() {
    std::fputs("Runtime: guest requested a backtrace (not available)\n", stderr);
    return 0;
}

int32_t get_argc() {
    return 1;
}

const char* const* get_argv() {
    return guest_argv;
}

int32_t stop_unload_module(int32_t handle) {
    std::printf("Runtime: sceKernelStopUnloadModule(%d): no such module\n", handle);
    return kernel_esrch;
}

int32_t module_info_from_addr(uint64_t, int32_t flags, void* info) {
    // Flags are checked before the pointer, so a call with both wrong gets EINVAL rather than
    // EFAULT.
    if (flags >= 3) {
        return kernel_einval;
    }
    if (!info) {
        return kernel_efault;
    }
    return kernel_esrch;  // no module is ever found
}

int32_t kernel_mlock() {
    return 0;
}

int32_t elf_phdr_match_addr() {
    return 0;
}

int32_t is_signal_return() {
    return 0;
}

void pthread_cxa_finalize() {}

// Both import names that resume a saved context end here. Such a call does not return to its
// caller on success, so there is no harmless answer to give.
void unwind_resume() {
    debug_stop("STOP: guest C++ exception unwinding (sigreturn/__Ux86_64_setcontext) is not supported\n");
}

void* guest_signal(int32_t signal, void* handler) {
    // Valid numbers are 1 to 127, and slot 0 stays unused. The failure value is the pointer -1,
    // since null is a valid answer for a signal without an earlier handler.
    if (signal < 1 || signal >= signal_count) {
        fail_errno(22);
        return reinterpret_cast<void*>(-1);
    }
    void* previous = handlers[signal].exchange(handler);
    std::printf("Runtime: guest signal(%d) handler recorded (host signals are not forwarded)\n", signal);
    return previous;
}

int guest_sigprocmask(int32_t how, const uint32_t* set, uint32_t* old_set) {
    // The old mask is copied out before any change. With a null `set` the call is a pure query,
    // and `how` is not looked at.
    if (old_set) {
        std::memcpy(old_set, signal_mask, sizeof signal_mask);
    }
    if (!set) {
        return 0;
    }
    if (how < 1 || how > 3) {
        return fail_errno(22);
    }
    for (size_t i = 0; i < signal_set_words; ++i) {
        // 1 adds, 2 removes and 3 replaces. With mask 0110 and set 0011 the results are 0111, 0100
        // and 0011. The mask is only kept per thread and is not applied to the host.
        switch (how) {
        case 1: signal_mask[i] |= set[i]; break;
        case 2: signal_mask[i] &= ~set[i]; break;
        default: signal_mask[i] = set[i]; break;
        }
    }
    return 0;
}

int guest_sigfillset(uint32_t* set) {
    if (!set) {
        return fail_errno(22);
    }
    std::memset(set, 0xFF, signal_set_words * sizeof(uint32_t));
    return 0;
}

int guest_sigemptyset(uint32_t* set) {
    if (!set) {
        return fail_errno(22);
    }
    std::memset(set, 0, signal_set_words * sizeof(uint32_t));
    return 0;
}

int guest_getrusage(int32_t who, void* usage) {
    if ((who != 0 && who != 1) || !usage) {
        return fail_errno(22);
    }
    uint64_t user_us = 0;
    uint64_t system_us = 0;
    if (compat_cpu_times(who, &user_us, &system_us) != 0) {
        return fail_errno(5);
    }
    auto* record = static_cast<uint8_t*>(usage);
    // Clears all 144 bytes first, so the fields behind the two times read as zero. User time fills
    // bytes 0 to 15, system time bytes 16 to 31.
    std::memset(record, 0, usage_record_size);
    store_timeval(record, user_us);
    store_timeval(record + 16, system_us);
    return 0;
}

int guest_sysctl(const int32_t* name, uint32_t name_length, void* old, size_t* old_length, const void* new_value,
                 size_t) {
    // At least two components are needed because both are read below. Passing a new value is
    // refused, so every query is read-only.
    if (!name || name_length < 2 || new_value) {
        return fail_errno(22);
    }
    if (name[0] == 6 && name[1] == 3) {
        return sysctl_u32(7, old, old_length);  // processors offered to the game
    }
    if (name[0] == 6 && name[1] == 7) {
        return sysctl_u32(0x4000, old, old_length);  // page size
    }
    if (name[0] == 1 && name[1] == 37) {
        return sysctl_random(old, old_length);
    }
    // Does not return, so an unknown name ends the process instead of giving the guest an error it
    // might ignore.
    sysctl_unsupported(name, name_length);
}

int32_t thread_once(uint32_t* once, void (*function)()) {
    return kernel_code(once_worker(once, function));
}

int posix_once(uint32_t* once, void (*function)()) {
    return bare_code(once_worker(once, function));
}

int32_t key_create(int32_t* key, void (*destructor)(void*)) {
    return kernel_code(key_create_worker(key, destructor));
}

int32_t key_delete(int32_t key) {
    return kernel_code(key_delete_worker(key));
}

int32_t key_set(int32_t key, const void* value) {
    return kernel_code(key_set_worker(key, value));
}

void* key_get(int32_t key) {
    // There is no error channel here: a key out of range gives null, as does one this thread has
    // never set.
    return key_in_range(key) ? reinterpret_cast<void*>(key_values[key]) : nullptr;
}

int posix_key_create(int32_t* key, void (*destructor)(void*)) {
    return bare_code(key_create_worker(key, destructor));
}

int posix_key_delete(int32_t key) {
    return bare_code(key_delete_worker(key));
}

int posix_key_set(int32_t key, const void* value) {
    return bare_code(key_set_worker(key, value));
}

// ---- host side ------------------------------------------------------------------------------------

int runtime_guest_errno(int host_errno) {
    return host_errno_to_console(host_errno);
}

void runtime_thread_keys_cleanup() {
    // The condition does all the work: it stops after the first pass that runs nothing, or after
    // four. It must run on the ending thread, whose own values it reads. A destructor that sets
    // its key every time runs four times, and its last value is left.
    for (int pass = 0; pass < destructor_passes && run_key_destructors(); ++pass) {
    }
}

void* runtime_kernel_resolve(const char* key) {
    // The count comes from the table itself, so a new entry needs no other change here.
    return runtime_lookup(exports, sizeof exports / sizeof exports[0], key);
}
