// Guest mutexes and condition variables on host pthread objects. A guest word holds the address of
// a heap block with the host object; words 0 and 1 are statically initialised objects whose host
// object is created on first use under `static_init`, so racing first users share one host object.
// Guest words are read and written atomically because that first use races by design.
#include "runtime/mutex.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <pthread.h>

#include "host/errno_table.h"
#include "runtime/counter.h"
#include "runtime/imports.h"
#include "runtime/startup.h"

// ---- State ---------------------------------------------------------------------------------------

static constexpr int32_t CONSOLE_ERROR_BASE = static_cast<int32_t>(0x80020000u);
static constexpr uint64_t FIRST_HOST_OBJECT = 3;  // word values below this hold no host object

static pthread_mutex_t static_init = PTHREAD_MUTEX_INITIALIZER;

// Host objects live in blocks of whole cache lines: a game makes its mutexes one after another, and
// heap blocks packed together would make threads that each lock their own mutex write each other's
// lines.
static constexpr size_t cache_line = 64;

// The heap block behind a guest mutex word.
struct alignas(cache_line) guest_mutex {
    pthread_mutex_t host;
};

// The heap block behind a guest condition variable word. The host's destroy waits for every waiter
// to leave instead of refusing, so the block counts its waiters and a destroy while any wait gets
// the console's busy answer rather than hanging.
struct alignas(cache_line) guest_cond {
    pthread_cond_t host;
    std::atomic<uint32_t> waiters;
};

template <typename Block>
static Block* allocate_block() {
    return static_cast<Block*>(std::aligned_alloc(alignof(Block), sizeof(Block)));
}

// Counted per thread, so that threads on mutexes of their own share nothing (counter.h).
static const runtime_counter created = runtime_counter_new(), locks = runtime_counter_new(),
                             unlocks = runtime_counter_new();
static const runtime_counter conds = runtime_counter_new(), waits = runtime_counter_new(),
                             wakeups = runtime_counter_new();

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

static int host_mutex_type(uint32_t console_type) {
    switch (console_type) {
    case GUEST_MUTEX_NORMAL:
        return PTHREAD_MUTEX_NORMAL;
    case GUEST_MUTEX_RECURSIVE:
        return PTHREAD_MUTEX_RECURSIVE;
    default:  // error-checking and adaptive
        return PTHREAD_MUTEX_ERRORCHECK;
    }
}

static int32_t create_mutex(uint32_t console_type, pthread_mutex_t** out) {
    auto* block = reinterpret_cast<pthread_mutex_t*>(allocate_block<guest_mutex>());
    if (!block) {
        return NO_MEMORY;
    }
    pthread_mutexattr_t attributes;
    int error = pthread_mutexattr_init(&attributes);
    if (error == 0) {
        error = pthread_mutexattr_settype(&attributes, host_mutex_type(console_type));
        if (error == 0) {
            error = pthread_mutex_init(block, &attributes);
        }
        pthread_mutexattr_destroy(&attributes);
    }
    if (error != 0) {
        std::free(block);
        return console_error(error);
    }
    runtime_counter_add(created);
    *out = block;
    return 0;
}

// Loads a guest word into `value`; while it holds 0 or 1 (no host object yet), `create` makes the
// object once under `static_init` and its address is stored in the word.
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
[[gnu::noinline]] static int32_t ensure_mutex_slow(uint64_t* word, pthread_mutex_t** out) {
    if (!word) {
        return INVALID;
    }
    uint64_t value = 0;
    const int32_t result = create_on_first_use(word, &value, [](uint64_t* object) {
        pthread_mutex_t* block = nullptr;
        const int32_t created = create_mutex(GUEST_MUTEX_ERRORCHECK, &block);
        *object = reinterpret_cast<uint64_t>(block);
        return created;
    });
    if (result != 0) {
        return result;
    }
    if (value == GUEST_MUTEX_DESTROYED) {
        return INVALID;
    }
    *out = reinterpret_cast<pthread_mutex_t*>(value);
    return 0;
}

// The host mutex of a guest word, created for a statically initialised word.
static int32_t ensure_mutex(uint64_t* word, pthread_mutex_t** out) {
    if (word) [[likely]] {
        const uint64_t value = load_word(word);
        if (value >= FIRST_HOST_OBJECT) [[likely]] {
            *out = reinterpret_cast<pthread_mutex_t*>(value);
            return 0;
        }
    }
    return ensure_mutex_slow(word, out);
}

// The console answer to a host lock or unlock call, counted in `counter` when it succeeded.
static inline int32_t counted(runtime_counter counter, int host_error) {
    if (host_error != 0) [[unlikely]] {
        return console_error(host_error);
    }
    runtime_counter_add(counter);
    return 0;
}

// The host mutex of a word that already has one (a condition variable waits only on those).
static pthread_mutex_t* created_mutex(const uint64_t* word) {
    if (!word) {
        return nullptr;
    }
    const uint64_t value = load_word(word);
    return value < FIRST_HOST_OBJECT ? nullptr : reinterpret_cast<pthread_mutex_t*>(value);
}

static int32_t create_cond(guest_cond** out) {
    auto* block = allocate_block<guest_cond>();
    if (!block) {
        return NO_MEMORY;
    }
    new (&block->waiters) std::atomic<uint32_t>(0);
    const int error = pthread_cond_init(&block->host, nullptr);
    if (error != 0) {
        std::free(block);
        return console_error(error);
    }
    runtime_counter_add(conds);
    *out = block;
    return 0;
}

// The host condition variable of a guest word, created when the word holds none (a statically
// initialised or destroyed condition variable).
static int32_t ensure_cond(uint64_t* word, guest_cond** out) {
    if (!word) {
        return INVALID;
    }
    uint64_t value = 0;
    const int32_t result = create_on_first_use(word, &value, [](uint64_t* object) {
        guest_cond* block = nullptr;
        const int32_t created = create_cond(&block);
        *object = reinterpret_cast<uint64_t>(block);
        return created;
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

static int32_t wait_on(uint64_t* word, uint64_t* mutex_word, const timespec* deadline) {
    guest_cond* cond = nullptr;
    if (const int32_t result = ensure_cond(word, &cond); result != 0) {
        return result;
    }
    pthread_mutex_t* mutex = created_mutex(mutex_word);
    if (!mutex) {
        return INVALID;
    }
    runtime_counter_add(waits);
    cond->waiters.fetch_add(1, std::memory_order_relaxed);
    const int error = deadline ? pthread_cond_timedwait(&cond->host, mutex, deadline)
                               : pthread_cond_wait(&cond->host, mutex);
    cond->waiters.fetch_sub(1, std::memory_order_release);
    return console_error(error);
}

static int32_t wake(uint64_t* word, bool all) {
    guest_cond* cond = nullptr;
    if (const int32_t result = ensure_cond(word, &cond); result != 0) {
        return result;
    }
    runtime_counter_add(wakeups);
    return console_error(all ? pthread_cond_broadcast(&cond->host) : pthread_cond_signal(&cond->host));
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
    if (const int error = pthread_cond_destroy(&block->host); error != 0) {
        return console_error(error);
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
    pthread_mutex_t* host = nullptr;
    if (const int32_t result = ensure_mutex(mutex, &host); result != 0) {
        return result;
    }
    timespec deadline;
    if (!deadline_after(microseconds, &deadline)) {
        return INVALID;
    }
    return counted(locks, pthread_mutex_timedlock(host, &deadline));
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

// The protocol is accepted and not recorded: host mutexes have no priority protocols here.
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
    pthread_mutex_t* block = nullptr;
    if (const int32_t result = create_mutex(type, &block); result != 0) {
        return result;
    }
    store_word(mutex, reinterpret_cast<uint64_t>(block));
    return 0;
}

// A lock or trylock of a null, destroyed or statically initialised word.
template <int (*host_lock)(pthread_mutex_t*)>
[[gnu::noinline]] static int32_t lock_new_word(uint64_t* word) {
    pthread_mutex_t* host = nullptr;
    if (const int32_t result = ensure_mutex_slow(word, &host); result != 0) {
        return result;
    }
    return counted(locks, host_lock(host));
}

// A lock or trylock: the host mutex straight from the word, which holds one once it was used.
template <int (*host_lock)(pthread_mutex_t*)>
[[gnu::always_inline]] static inline int32_t lock_word(uint64_t* word) {
    pthread_mutex_t* host = created_mutex(word);
    if (!host) [[unlikely]] {
        return lock_new_word<host_lock>(word);
    }
    return counted(locks, host_lock(host));
}

int32_t mutex_lock(uint64_t* mutex) {
    return lock_word<pthread_mutex_lock>(mutex);
}

int32_t mutex_trylock(uint64_t* mutex) {
    return lock_word<pthread_mutex_trylock>(mutex);
}

int32_t mutex_unlock(uint64_t* mutex) {
    if (!mutex) {
        return INVALID;
    }
    const uint64_t value = load_word(mutex);
    if (value == GUEST_MUTEX_DESTROYED) {
        return INVALID;
    }
    if (value < GUEST_MUTEX_DESTROYED) {
        return NOT_OWNER;
    }
    return counted(unlocks, pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(value)));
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
    auto* block = reinterpret_cast<pthread_mutex_t*>(value);
    if (const int error = pthread_mutex_destroy(block); error != 0) {
        return console_error(error);
    }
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
