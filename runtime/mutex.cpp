// Guest mutexes and condition variables on futex words of the runtime's own. A guest word holds the
// address of a one-cache-line heap block; words 0 and 1 are statically initialised objects whose
// block is made on first use under `static_init`, so racing first users share one block, and 2 is a
// destroyed mutex. Guest words are read and written atomically because that first use races by
// design.
//
// A mutex block's futex word is 0 while free, else the owner's thread id with `WAITERS` set once a
// thread may sleep on it. An uncontended lock is one compare-and-swap from 0 to the caller's id and
// an uncontended unlock one from the id back to 0; only an unlock that finds the waiters bit wakes a
// sleeper, and a thread that found the mutex held takes it with the bit set, since others may still
// sleep. The owner's id answers the checks the guest relies on (relocking, unlocking a mutex held by
// another thread), and a recursive mutex counts its holds beyond the first beside the word.
//
// A condition variable block is a sequence word that every signal and broadcast advances, and a
// count of its waiters. A waiter registers and reads the sequence while it still holds the mutex,
// then releases the mutex and sleeps while the sequence is unchanged, so a signal made after the
// release (by a thread that took the mutex to change what the waiter waits for) either advances the
// sequence before the sleep begins, which then returns at once, or finds the waiter counted and
// wakes a sleeper. A wakeup is never lost, and can be spurious: a signal returns every waiter that
// had released the mutex but not yet fallen asleep, besides the one sleeper it wakes.
#include "runtime/mutex.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <pthread.h>
#include <unistd.h>

#include "host/errno_table.h"
#include "host/futex.h"
#include "runtime/counter.h"
#include "runtime/imports.h"
#include "runtime/startup.h"

#if defined(__SANITIZE_THREAD__)
#define ORVEX_MUTEX_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVEX_MUTEX_TSAN 1
#endif
#endif
#ifdef ORVEX_MUTEX_TSAN
#include <sanitizer/tsan_interface.h>
#endif

// ---- State ---------------------------------------------------------------------------------------

static constexpr int32_t CONSOLE_ERROR_BASE = static_cast<int32_t>(0x80020000u);
static constexpr uint64_t FIRST_BLOCK = 3;  // word values below this hold no block

static pthread_mutex_t static_init = PTHREAD_MUTEX_INITIALIZER;

// Blocks are whole cache lines: a game makes its mutexes one after another, and heap blocks packed
// together would make threads that each lock their own mutex write each other's lines.
static constexpr size_t cache_line = 64;

// Set in a held mutex's futex word while a thread may sleep on it. Thread ids stay below it.
static constexpr uint32_t WAITERS = 1u << 31;

// The heap block behind a guest mutex word.
struct alignas(cache_line) guest_mutex {
    std::atomic<uint32_t> state;  // 0, or the owner's thread id, with `WAITERS`
    std::atomic<uint32_t> depth;  // a recursive mutex's holds beyond the first; its owner writes it
    uint32_t type;                // GUEST_MUTEX_*
};

// The heap block behind a guest condition variable word. A destroy while any thread waits gets the
// console's busy answer, and a signal with no waiter makes no system call.
struct alignas(cache_line) guest_cond {
    std::atomic<uint32_t> sequence;  // advanced by every signal and broadcast; waiters sleep on it
    std::atomic<uint32_t> waiters;
};

static_assert(sizeof(guest_mutex) == cache_line && sizeof(guest_cond) == cache_line);

template <typename Block>
static Block* allocate_block() {
    return static_cast<Block*>(std::aligned_alloc(alignof(Block), sizeof(Block)));
}

// Counted per thread, so that threads on mutexes of their own share nothing (counter.h).
static const runtime_counter created = runtime_counter_new(), locks = runtime_counter_new(),
                             unlocks = runtime_counter_new();
static const runtime_counter conds = runtime_counter_new(), waits = runtime_counter_new(),
                             wakeups = runtime_counter_new();

// The calling thread's id, asked of the kernel once per thread. A forked child's thread has an id of
// its own, so the fork clears the copy the child inherits.
static thread_local constinit uint32_t own_thread_id = 0;

[[gnu::noinline]] static uint32_t first_thread_id() {
    static const int fork_handler = pthread_atfork(nullptr, nullptr, [] { own_thread_id = 0; });
    (void)fork_handler;
    own_thread_id = static_cast<uint32_t>(gettid());
    return own_thread_id;
}

static inline uint32_t thread_id() {
    const uint32_t id = own_thread_id;
    return id != 0 ? id : first_thread_id();
}

static uint64_t load_word(const uint64_t* word) {
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

static void store_word(uint64_t* word, uint64_t value) {
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
}

int32_t runtime_sync_console_error(int host_error, const char* stop_line) {
    switch (host_error) {
    case 0:
        return 0;
    case EPERM:
    case EAGAIN:
    case ENOMEM:
    case EBUSY:
    case EINVAL:
    case EDEADLK:
    case ETIMEDOUT:
        return CONSOLE_ERROR_BASE | host_errno_to_console(host_error);
    default:
        std::fprintf(stderr, stop_line, host_error);
        std::fflush(nullptr);
        std::_Exit(exit_code_runtime_refusal);
    }
}

static int32_t console_error(int host_error) {
    return runtime_sync_console_error(host_error, "STOP: unmapped host pthread error %d\n");
}

static const int32_t INVALID = CONSOLE_ERROR_BASE | 22;
static const int32_t NO_MEMORY = CONSOLE_ERROR_BASE | 12;
static const int32_t NOT_OWNER = CONSOLE_ERROR_BASE | 1;

// The POSIX flavour answers with the console's error number alone.
static int32_t posix_result(int32_t code) {
    return code & 0xFFFF;
}

// ---- ThreadSanitizer ------------------------------------------------------------------------------

// The sanitizer does not see a lock in the futex words, so each mutex operation is described to it;
// without that it would report races on the data the guest's mutexes guard. Between a `pre` and its
// `post` it ignores the accesses the mutex itself makes.
#ifdef ORVEX_MUTEX_TSAN
static void tsan_create(guest_mutex* m) {
    __tsan_mutex_create(m, m->type == GUEST_MUTEX_RECURSIVE ? __tsan_mutex_write_reentrant : 0);
}
static void tsan_destroy(guest_mutex* m) {
    __tsan_mutex_destroy(m, 0);
}
static void tsan_pre_lock(guest_mutex* m, bool attempt) {
    __tsan_mutex_pre_lock(m, attempt ? __tsan_mutex_try_lock : 0);
}
static void tsan_post_lock(guest_mutex* m, bool attempt, bool failed) {
    __tsan_mutex_post_lock(m, (attempt ? __tsan_mutex_try_lock : 0) | (failed ? __tsan_mutex_try_lock_failed : 0),
                           0);
}
static void tsan_pre_unlock(guest_mutex* m) {
    __tsan_mutex_pre_unlock(m, 0);
}
static void tsan_post_unlock(guest_mutex* m) {
    __tsan_mutex_post_unlock(m, 0);
}
// A condition wait releases every hold of the mutex (ended by `tsan_post_unlock`) and takes them back.
static int tsan_pre_release_all(guest_mutex* m) {
    return __tsan_mutex_pre_unlock(m, __tsan_mutex_recursive_unlock);
}
static void tsan_post_retake_all(guest_mutex* m, int holds) {
    __tsan_mutex_post_lock(m, __tsan_mutex_recursive_lock, holds);
}
#else
static void tsan_create(guest_mutex*) {}
static void tsan_destroy(guest_mutex*) {}
static void tsan_pre_lock(guest_mutex*, bool) {}
static void tsan_post_lock(guest_mutex*, bool, bool) {}
static void tsan_pre_unlock(guest_mutex*) {}
static void tsan_post_unlock(guest_mutex*) {}
static int tsan_pre_release_all(guest_mutex*) {
    return 0;
}
static void tsan_post_retake_all(guest_mutex*, int) {}
#endif

// ---- Mutex blocks --------------------------------------------------------------------------------

static int32_t create_mutex(uint32_t console_type, guest_mutex** out) {
    auto* block = allocate_block<guest_mutex>();
    if (!block) {
        return NO_MEMORY;
    }
    new (&block->state) std::atomic<uint32_t>(0);
    new (&block->depth) std::atomic<uint32_t>(0);
    block->type = console_type;
    tsan_create(block);
    runtime_counter_add(created);
    *out = block;
    return 0;
}

// How a lock call waits for a mutex another thread holds.
enum lock_kind : int { LOCK_WAIT, LOCK_TRY, LOCK_TIMED };

static bool is_owner(uint32_t state, uint32_t id) {
    return (state & ~WAITERS) == id;
}

// Takes a mutex held by another thread: sets the waiters bit and sleeps until the word is free, then
// takes it with the bit still set, since other threads may sleep on it too. `state` is the word as
// last read. 0, or the futex wait's error (ETIMEDOUT once `deadline` has passed).
static int acquire_contended(guest_mutex* m, uint32_t id, uint32_t state, const timespec* deadline) {
    for (;;) {
        if (state == 0) {
            if (m->state.compare_exchange_weak(state, id | WAITERS, std::memory_order_acquire,
                                               std::memory_order_relaxed)) {
                return 0;
            }
            continue;
        }
        if ((state & WAITERS) == 0) {
            if (!m->state.compare_exchange_weak(state, state | WAITERS, std::memory_order_relaxed)) {
                continue;
            }
            state |= WAITERS;
        }
        if (const int error = host_futex_wait(reinterpret_cast<uint32_t*>(&m->state), state, deadline);
            error != 0) {
            return error;
        }
        state = m->state.load(std::memory_order_relaxed);
    }
}

// An adaptive mutex spins this many rounds for a holder on another processor before it sleeps.
static constexpr int adaptive_spins = 100;

// A lock whose first compare-and-swap found the mutex held (`state`).
[[gnu::noinline]] static int lock_held(guest_mutex* m, uint32_t id, uint32_t state, lock_kind kind,
                                       const timespec* deadline) {
    if (is_owner(state, id)) {
        switch (m->type) {
        case GUEST_MUTEX_RECURSIVE: {
            const uint32_t depth = m->depth.load(std::memory_order_relaxed);
            if (depth == UINT32_MAX - 1) {
                return EAGAIN;
            }
            m->depth.store(depth + 1, std::memory_order_relaxed);
            return 0;
        }
        case GUEST_MUTEX_NORMAL:
            // Never checked: a trylock finds it busy, and a lock waits for itself as the host's does.
            break;
        default:
            return kind == LOCK_TRY ? EBUSY : EDEADLK;
        }
    }
    if (kind == LOCK_TRY) {
        return EBUSY;
    }
    if (m->type == GUEST_MUTEX_ADAPTIVE) {
        for (int spin = 0; spin < adaptive_spins; ++spin) {
            __builtin_ia32_pause();
            state = m->state.load(std::memory_order_relaxed);
            if (state == 0 &&
                m->state.compare_exchange_strong(state, id, std::memory_order_acquire, std::memory_order_relaxed)) {
                return 0;
            }
        }
    }
    return acquire_contended(m, id, state, deadline);
}

// 0 or the host error number of a lock of `m`.
[[gnu::always_inline]] static inline int lock_mutex(guest_mutex* m, lock_kind kind, const timespec* deadline) {
    const uint32_t id = thread_id();
    tsan_pre_lock(m, kind != LOCK_WAIT);
    uint32_t state = 0;
    int error = 0;
    if (!m->state.compare_exchange_strong(state, id, std::memory_order_acquire, std::memory_order_relaxed))
        [[unlikely]] {
        error = lock_held(m, id, state, kind, deadline);
    }
    tsan_post_lock(m, kind != LOCK_WAIT, error != 0);
    return error;
}

// Frees a held mutex, waking one sleeper if any may sleep on it.
static void release(guest_mutex* m) {
    if (m->state.exchange(0, std::memory_order_release) & WAITERS) {
        host_futex_wake(reinterpret_cast<uint32_t*>(&m->state), 1);
    }
}

// An unlock that is not the owner's plain release (a check failing, a recursive hold, sleepers), and
// every unlock under the sanitizer.
[[gnu::noinline]] static int unlock_checked(guest_mutex* m, uint32_t id) {
    const uint32_t state = m->state.load(std::memory_order_relaxed);
    if (m->type != GUEST_MUTEX_NORMAL && !is_owner(state, id)) {
        return EPERM;
    }
    tsan_pre_unlock(m);
    if (const uint32_t depth = m->depth.load(std::memory_order_relaxed); depth != 0) {
        m->depth.store(depth - 1, std::memory_order_relaxed);
    } else {
        release(m);
    }
    tsan_post_unlock(m);
    return 0;
}

// 0 or the host error number of an unlock of `m`.
[[gnu::always_inline]] static inline int unlock_mutex(guest_mutex* m) {
    const uint32_t id = thread_id();
    // Under the sanitizer every unlock is checked first, so that it hears of the unlocks that succeed
    // before the word is released.
#ifndef ORVEX_MUTEX_TSAN
    uint32_t state = id;
    if (m->depth.load(std::memory_order_relaxed) == 0 &&
        m->state.compare_exchange_strong(state, 0, std::memory_order_release, std::memory_order_relaxed))
        [[likely]] {
        return 0;
    }
#endif
    return unlock_checked(m, id);
}

// Loads a guest word into `value`; while it holds 0 or 1 (no block yet), `create` makes the block
// once under `static_init` and its address is stored in the word.
template <typename Create>
static int32_t create_on_first_use(uint64_t* word, uint64_t* value, Create create) {
    *value = load_word(word);
    if (*value >= 2) {
        return 0;
    }
    pthread_mutex_lock(&static_init);
    *value = load_word(word);
    int32_t result = 0;
    if (*value < 2) {
        uint64_t object = 0;
        result = create(&object);
        if (result == 0) {
            *value = object;
            store_word(word, object);
        }
    }
    pthread_mutex_unlock(&static_init);
    return result;
}

// The slow part of `ensure_mutex`: a null, destroyed or statically initialised word.
[[gnu::noinline]] static int32_t ensure_mutex_slow(uint64_t* word, guest_mutex** out) {
    if (!word) {
        return INVALID;
    }
    uint64_t value = 0;
    const int32_t result = create_on_first_use(word, &value, [](uint64_t* object) {
        guest_mutex* block = nullptr;
        const int32_t made = create_mutex(GUEST_MUTEX_ERRORCHECK, &block);
        *object = reinterpret_cast<uint64_t>(block);
        return made;
    });
    if (result != 0) {
        return result;
    }
    if (value == GUEST_MUTEX_DESTROYED) {
        return INVALID;
    }
    *out = reinterpret_cast<guest_mutex*>(value);
    return 0;
}

// The block of a guest word, created for a statically initialised word.
static int32_t ensure_mutex(uint64_t* word, guest_mutex** out) {
    if (word) [[likely]] {
        const uint64_t value = load_word(word);
        if (value >= FIRST_BLOCK) [[likely]] {
            *out = reinterpret_cast<guest_mutex*>(value);
            return 0;
        }
    }
    return ensure_mutex_slow(word, out);
}

// The console answer to a lock or unlock, counted in `counter` when it succeeded.
static inline int32_t counted(runtime_counter counter, int host_error) {
    if (host_error != 0) [[unlikely]] {
        return console_error(host_error);
    }
    runtime_counter_add(counter);
    return 0;
}

// The block of a word that already has one (a condition variable waits only on those).
static guest_mutex* created_mutex(const uint64_t* word) {
    if (!word) {
        return nullptr;
    }
    const uint64_t value = load_word(word);
    return value < FIRST_BLOCK ? nullptr : reinterpret_cast<guest_mutex*>(value);
}

// ---- Condition variable blocks -------------------------------------------------------------------

static int32_t create_cond(guest_cond** out) {
    auto* block = allocate_block<guest_cond>();
    if (!block) {
        return NO_MEMORY;
    }
    new (&block->sequence) std::atomic<uint32_t>(0);
    new (&block->waiters) std::atomic<uint32_t>(0);
    runtime_counter_add(conds);
    *out = block;
    return 0;
}

// The block of a guest condition variable word, created when the word holds none (a statically
// initialised or destroyed condition variable).
static int32_t ensure_cond(uint64_t* word, guest_cond** out) {
    if (!word) {
        return INVALID;
    }
    uint64_t value = 0;
    const int32_t result = create_on_first_use(word, &value, [](uint64_t* object) {
        guest_cond* block = nullptr;
        const int32_t made = create_cond(&block);
        *object = reinterpret_cast<uint64_t>(block);
        return made;
    });
    if (result != 0) {
        return result;
    }
    *out = reinterpret_cast<guest_cond*>(value);
    return 0;
}

// Realtime now plus a 32-bit microsecond count; false when the clock cannot be read.
static bool deadline_after(uint32_t microseconds, timespec* deadline) {
    if (clock_gettime(CLOCK_REALTIME, deadline) != 0) {
        return false;
    }
    deadline->tv_sec += microseconds / 1000000;
    deadline->tv_nsec += static_cast<long>(microseconds % 1000000) * 1000;
    if (deadline->tv_nsec >= 1000000000) {
        deadline->tv_nsec -= 1000000000;
        deadline->tv_sec += 1;
    }
    return true;
}

// A wait on `cond` releasing `m`: 0 after a wakeup (which may be spurious) and ETIMEDOUT after the
// deadline, both with the mutex held again; EPERM, when the caller does not hold a checked mutex,
// and EINVAL, for a deadline's nanoseconds outside 0..999999999, before the mutex is touched.
static int wait_with(guest_cond* cond, guest_mutex* m, const timespec* deadline) {
    if (deadline && (deadline->tv_nsec < 0 || deadline->tv_nsec > 999999999)) {
        return EINVAL;
    }
    const uint32_t id = thread_id();
    if (m->type != GUEST_MUTEX_NORMAL && !is_owner(m->state.load(std::memory_order_relaxed), id)) {
        return EPERM;
    }
    // Registered and read while the mutex is held; sequentially consistent with the signal's advance
    // and read of the count, so that a signal either finds this waiter or changes the sequence first.
    cond->waiters.fetch_add(1, std::memory_order_seq_cst);
    const uint32_t sequence = cond->sequence.load(std::memory_order_seq_cst);

    // Every hold of a recursive mutex is released for the wait and taken back after it.
    const uint32_t depth = m->depth.load(std::memory_order_relaxed);
    const int tsan_holds = tsan_pre_release_all(m);
    m->depth.store(0, std::memory_order_relaxed);
    release(m);
    tsan_post_unlock(m);

    int error = 0;
    if (deadline && deadline->tv_sec < 0) {
        error = ETIMEDOUT;  // long past; the kernel would refuse it
    } else {
        error = host_futex_wait(reinterpret_cast<uint32_t*>(&cond->sequence), sequence, deadline);
    }
    cond->waiters.fetch_sub(1, std::memory_order_release);

    tsan_pre_lock(m, false);
    uint32_t state = 0;
    if (!m->state.compare_exchange_strong(state, id | WAITERS, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
        acquire_contended(m, id, state, nullptr);
    }
    m->depth.store(depth, std::memory_order_relaxed);
    tsan_post_retake_all(m, tsan_holds);
    return error;
}

static int32_t wait_on(uint64_t* word, uint64_t* mutex_word, const timespec* deadline) {
    guest_cond* cond = nullptr;
    if (const int32_t result = ensure_cond(word, &cond); result != 0) {
        return result;
    }
    guest_mutex* mutex = created_mutex(mutex_word);
    if (!mutex) {
        return INVALID;
    }
    runtime_counter_add(waits);
    return console_error(wait_with(cond, mutex, deadline));
}

static int32_t wake(uint64_t* word, bool all) {
    guest_cond* cond = nullptr;
    if (const int32_t result = ensure_cond(word, &cond); result != 0) {
        return result;
    }
    runtime_counter_add(wakeups);
    cond->sequence.fetch_add(1, std::memory_order_seq_cst);
    if (cond->waiters.load(std::memory_order_seq_cst) != 0) {
        host_futex_wake(reinterpret_cast<uint32_t*>(&cond->sequence), all ? INT_MAX : 1);
    }
    return 0;
}

// A guest attribute word holding a heap object of `size` bytes.
static int32_t new_attribute(uint64_t* attribute, size_t size, uint32_t console_type) {
    if (!attribute) {
        return INVALID;
    }
    void* object = std::calloc(1, size);
    if (!object) {
        return NO_MEMORY;
    }
    if (console_type != 0) {
        std::memcpy(object, &console_type, sizeof console_type);
    }
    *attribute = reinterpret_cast<uint64_t>(object);
    return 0;
}

static int32_t free_attribute(uint64_t* attribute) {
    if (!attribute || *attribute == 0) {
        return INVALID;
    }
    std::free(reinterpret_cast<void*>(*attribute));
    *attribute = 0;
    return 0;
}

static bool valid_type(uint32_t type) {
    return type >= GUEST_MUTEX_ERRORCHECK && type <= GUEST_MUTEX_ADAPTIVE;
}

// ---- Guest-callable ------------------------------------------------------------------------------

int32_t condattr_init(uint64_t* attribute) {
    return new_attribute(attribute, 16, 0);
}

int32_t condattr_destroy(uint64_t* attribute) {
    return free_attribute(attribute);
}

int32_t posix_cond_init(uint64_t* cond, const uint64_t* attribute) {
    return posix_result(cond_init(cond, attribute, nullptr));
}

int32_t posix_cond_destroy(uint64_t* cond) {
    return posix_result(cond_destroy(cond));
}

int32_t posix_cond_wait(uint64_t* cond, uint64_t* mutex) {
    return posix_result(cond_wait(cond, mutex));
}

int32_t posix_cond_timedwait(uint64_t* cond, uint64_t* mutex, const guest_timespec* deadline) {
    if (!deadline || deadline->nanoseconds > 999999999) {
        return 22;
    }
    const timespec host{static_cast<time_t>(deadline->seconds), static_cast<long>(deadline->nanoseconds)};
    return posix_result(wait_on(cond, mutex, &host));
}

int32_t posix_cond_signal(uint64_t* cond) {
    return posix_result(cond_signal(cond));
}

int32_t posix_cond_broadcast(uint64_t* cond) {
    return posix_result(cond_broadcast(cond));
}

int32_t cond_init(uint64_t* cond, const uint64_t*, const char*) {
    if (!cond) {
        return INVALID;
    }
    guest_cond* block = nullptr;
    if (const int32_t result = create_cond(&block); result != 0) {
        return result;
    }
    store_word(cond, reinterpret_cast<uint64_t>(block));
    return 0;
}

int32_t cond_destroy(uint64_t* cond) {
    if (!cond) {
        return INVALID;
    }
    const uint64_t value = load_word(cond);
    if (value < 2) {
        return 0;
    }
    auto* block = reinterpret_cast<guest_cond*>(value);
    if (block->waiters.load(std::memory_order_acquire) != 0) {
        return console_error(EBUSY);
    }
    std::free(block);
    store_word(cond, 0);
    return 0;
}

int32_t cond_wait(uint64_t* cond, uint64_t* mutex) {
    return wait_on(cond, mutex, nullptr);
}

int32_t cond_timedwait(uint64_t* cond, uint64_t* mutex, uint32_t microseconds) {
    timespec deadline;
    if (!deadline_after(microseconds, &deadline)) {
        return INVALID;
    }
    return wait_on(cond, mutex, &deadline);
}

int32_t cond_signal(uint64_t* cond) {
    return wake(cond, false);
}

int32_t cond_broadcast(uint64_t* cond) {
    return wake(cond, true);
}

int32_t mutex_timedlock(uint64_t* mutex, uint32_t microseconds) {
    guest_mutex* block = nullptr;
    if (const int32_t result = ensure_mutex(mutex, &block); result != 0) {
        return result;
    }
    timespec deadline;
    if (!deadline_after(microseconds, &deadline)) {
        return INVALID;
    }
    return counted(locks, lock_mutex(block, LOCK_TIMED, &deadline));
}

int32_t posix_mutexattr_init(uint64_t* attribute) {
    if (!attribute) {
        return 22;
    }
    return mutexattr_init(attribute) == 0 ? 0 : 12;
}

int32_t posix_mutexattr_type(uint64_t* attribute, uint32_t type) {
    return mutexattr_type(attribute, type) == 0 ? 0 : 22;
}

int32_t posix_mutexattr_destroy(uint64_t* attribute) {
    return posix_result(mutexattr_destroy(attribute));
}

int32_t posix_mutex_init(uint64_t* mutex, const uint64_t* attribute) {
    return posix_result(mutex_init(mutex, attribute, nullptr));
}

int32_t posix_mutex_destroy(uint64_t* mutex) {
    return posix_result(mutex_destroy(mutex));
}

int32_t posix_mutex_lock(uint64_t* mutex) {
    return posix_result(mutex_lock(mutex));
}

int32_t posix_mutex_trylock(uint64_t* mutex) {
    return posix_result(mutex_trylock(mutex));
}

int32_t posix_mutex_unlock(uint64_t* mutex) {
    return posix_result(mutex_unlock(mutex));
}

int32_t mutexattr_init(uint64_t* attribute) {
    return new_attribute(attribute, sizeof(uint32_t), GUEST_MUTEX_ERRORCHECK);
}

int32_t mutexattr_type(uint64_t* attribute, uint32_t type) {
    if (!attribute || *attribute == 0 || !valid_type(type)) {
        return INVALID;
    }
    std::memcpy(reinterpret_cast<void*>(*attribute), &type, sizeof type);
    return 0;
}

int32_t mutexattr_destroy(uint64_t* attribute) {
    return free_attribute(attribute);
}

// The protocol is accepted and not recorded: the runtime's mutexes have no priority protocols.
int32_t mutexattr_protocol(uint64_t* attribute, uint32_t protocol) {
    if (!attribute || protocol > 2 || *attribute == 0) {
        return INVALID;
    }
    return 0;
}

int32_t mutex_init(uint64_t* mutex, const uint64_t* attribute, const char*) {
    if (!mutex) {
        return INVALID;
    }
    uint32_t type = GUEST_MUTEX_ERRORCHECK;
    if (attribute) {
        if (*attribute == 0) {
            return INVALID;
        }
        std::memcpy(&type, reinterpret_cast<const void*>(*attribute), sizeof type);
        if (!valid_type(type)) {
            return INVALID;
        }
    }
    guest_mutex* block = nullptr;
    if (const int32_t result = create_mutex(type, &block); result != 0) {
        return result;
    }
    store_word(mutex, reinterpret_cast<uint64_t>(block));
    return 0;
}

// A lock or trylock of a null, destroyed or statically initialised word.
[[gnu::noinline]] static int32_t lock_new_word(uint64_t* word, lock_kind kind) {
    guest_mutex* block = nullptr;
    if (const int32_t result = ensure_mutex_slow(word, &block); result != 0) {
        return result;
    }
    return counted(locks, lock_mutex(block, kind, nullptr));
}

// A lock or trylock: the block straight from the word, which holds one once it was used.
[[gnu::always_inline]] static inline int32_t lock_word(uint64_t* word, lock_kind kind) {
    guest_mutex* block = created_mutex(word);
    if (!block) [[unlikely]] {
        return lock_new_word(word, kind);
    }
    return counted(locks, lock_mutex(block, kind, nullptr));
}

int32_t mutex_lock(uint64_t* mutex) {
    return lock_word(mutex, LOCK_WAIT);
}

int32_t mutex_trylock(uint64_t* mutex) {
    return lock_word(mutex, LOCK_TRY);
}

int32_t mutex_unlock(uint64_t* mutex) {
    if (!mutex) [[unlikely]] {
        return INVALID;
    }
    const uint64_t value = load_word(mutex);
    if (value < FIRST_BLOCK) [[unlikely]] {
        return value == GUEST_MUTEX_DESTROYED ? INVALID : NOT_OWNER;
    }
    return counted(unlocks, unlock_mutex(reinterpret_cast<guest_mutex*>(value)));
}

int32_t mutex_destroy(uint64_t* mutex) {
    if (!mutex) {
        return INVALID;
    }
    const uint64_t value = load_word(mutex);
    if (value == GUEST_MUTEX_DESTROYED) {
        return INVALID;
    }
    if (value < GUEST_MUTEX_DESTROYED) {
        return 0;
    }
    auto* block = reinterpret_cast<guest_mutex*>(value);
    if (block->state.load(std::memory_order_acquire) != 0) {
        return console_error(EBUSY);
    }
    tsan_destroy(block);
    std::free(block);
    store_word(mutex, GUEST_MUTEX_DESTROYED);
    return 0;
}

// ---- Resolver and report -------------------------------------------------------------------------

#define EXPORT(key, function) {key, reinterpret_cast<void*>(&function)}
static const runtime_export exports[] = {
    EXPORT("m5-2bsNfv7s#libkernel", condattr_init),
    EXPORT("waPcxYiR3WA#libkernel", condattr_destroy),
    EXPORT("0TyVk4MSLt0#libkernel", posix_cond_init),
    EXPORT("RXXqi4CtF8w#libkernel", posix_cond_destroy),
    EXPORT("Op8TBGY5KHg#libkernel", posix_cond_wait),
    EXPORT("27bAgiJmOh0#libkernel", posix_cond_timedwait),
    EXPORT("2MOy+rUfuhQ#libkernel", posix_cond_signal),
    EXPORT("mkx2fVhNMsg#libkernel", posix_cond_broadcast),
    EXPORT("2Tb92quprl0#libkernel", cond_init),
    EXPORT("g+PZd2hiacg#libkernel", cond_destroy),
    EXPORT("WKAXJ4XBPQ4#libkernel", cond_wait),
    EXPORT("BmMjYxmew1w#libkernel", cond_timedwait),
    EXPORT("kDh-NfxgMtE#libkernel", cond_signal),
    EXPORT("JGgj7Uvrl+A#libkernel", cond_broadcast),
    EXPORT("IafI2PxcPnQ#libkernel", mutex_timedlock),
    EXPORT("dQHWEsJtoE4#libkernel", posix_mutexattr_init),
    EXPORT("mDmgMOGVUqg#libkernel", posix_mutexattr_type),
    EXPORT("HF7lK46xzjY#libkernel", posix_mutexattr_destroy),
    EXPORT("ttHNfU+qDBU#libkernel", posix_mutex_init),
    EXPORT("ltCfaGr2JGE#libkernel", posix_mutex_destroy),
    EXPORT("7H0iTOciTLo#libkernel", posix_mutex_lock),
    EXPORT("K-jXhbt2gn4#libkernel", posix_mutex_trylock),
    EXPORT("2Z+PpY6CaJg#libkernel", posix_mutex_unlock),
    EXPORT("F8bUHwAG284#libkernel", mutexattr_init),
    EXPORT("iMp8QpE+XO4#libkernel", mutexattr_type),
    EXPORT("smWEktiyyG0#libkernel", mutexattr_destroy),
    EXPORT("1FGvU0i9saQ#libkernel", mutexattr_protocol),
    EXPORT("cmo1RIYva9o#libkernel", mutex_init),
    EXPORT("9UK1vLZQft4#libkernel", mutex_lock),
    EXPORT("upoVrzMHFeE#libkernel", mutex_trylock),
    EXPORT("tn3VlD0hG60#libkernel", mutex_unlock),
    EXPORT("2Of0f+3mhhE#libkernel", mutex_destroy),
};
#undef EXPORT

void* runtime_mutex_resolve(const char* key) {
    for (const runtime_export& entry : exports) {
        if (std::strcmp(entry.name, key) == 0) {
            return entry.function;
        }
    }
    return nullptr;
}

runtime_mutex_counts runtime_mutex_counters() {
    return {runtime_counter_total(created), runtime_counter_total(locks), runtime_counter_total(unlocks),
            runtime_counter_total(conds),   runtime_counter_total(waits), runtime_counter_total(wakeups)};
}

void runtime_mutex_report() {
    const runtime_mutex_counts c = runtime_mutex_counters();
    std::printf("Runtime: mutexes created=%zu, locks=%zu, unlocks=%zu\n", c.created, c.locks, c.unlocks);
    std::printf("Runtime: condition variables created=%zu, waits=%zu, wakeups=%zu\n", c.conds, c.waits, c.wakeups);
}
