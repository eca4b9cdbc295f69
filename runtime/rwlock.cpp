// Guest read-write locks. The host lock does not know who holds it, so the runtime keeps the holds
// itself: each thread lists the locks it holds in a table of its own, and each lock record counts
// the holds and acquisitions in progress of all threads, which a destroy must find at 0. Records
// live in one table reserved at the first creation, so a guest word is checked in constant time
// (inside the table, on a record, naming a live one) and threads on locks of their own share no
// lock and no cache line.
#include "runtime/rwlock.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>

#include "host/memory.h"
#include "runtime/counter.h"
#include "runtime/imports.h"
#include "runtime/mutex.h"
#include "runtime/startup.h"

// ---- State ---------------------------------------------------------------------------------------

struct alignas(64) rw_record {
    pthread_rwlock_t lock;
    // Holds plus acquisitions in progress, over all threads; `record_dead` is added while the record
    // names no lock. A use adds 1 before it touches the host lock and sees at once whether the
    // record was live, so a destroy (0 to dead) never meets a user.
    std::atomic<uint64_t> users;
    rw_record* next_free;  // under `table_lock`
};

static constexpr uint64_t record_dead = 1ull << 63;
static constexpr uint64_t table_capacity = 1u << 18;  // live locks at once; one more is "no memory"

static pthread_mutex_t table_lock = PTHREAD_MUTEX_INITIALIZER;  // creation, destruction, first use
static std::atomic<rw_record*> table;                           // null until the first creation
static std::atomic<uint64_t> table_used;                        // records handed out at least once
static rw_record* free_records;                                 // under `table_lock`

// One lock the calling thread holds.
struct rw_hold {
    const rw_record* record;
    uint32_t reads;  // recursive read holds
    uint32_t write;
};

// The calling thread's holds, inline while few. Trivially destructible, so that reaching it costs
// no first-use check: a thread that outgrew the inline entries frees its heap entries through
// `heap_holds_key` when it ends.
struct rw_holds {
    static constexpr uint32_t inline_capacity = 8;
    rw_hold inline_entries[inline_capacity];
    rw_hold* heap_entries;
    uint32_t count;
    uint32_t heap_capacity;
    rw_hold* entries() { return heap_entries ? heap_entries : inline_entries; }
    uint32_t capacity() const { return heap_entries ? heap_capacity : inline_capacity; }
};

static thread_local constinit rw_holds own_holds{};
static pthread_key_t heap_holds_key;
static pthread_once_t heap_holds_once = PTHREAD_ONCE_INIT;

enum rw_mode : int { MODE_READ, MODE_WRITE, MODE_TRY_READ, MODE_TRY_WRITE, MODE_TIMED_READ, MODE_TIMED_WRITE };

static const runtime_counter created = runtime_counter_new(), reads = runtime_counter_new(),
                             writes = runtime_counter_new(), unlocks = runtime_counter_new();

static int32_t console_error(int host_error) {
    if (host_error == 0) [[likely]] {
        return 0;
    }
    return runtime_sync_console_error(host_error, "STOP: unmapped rwlock error %d\n");
}

static bool is_write(int mode) {
    return mode == MODE_WRITE || mode == MODE_TRY_WRITE || mode == MODE_TIMED_WRITE;
}

static bool is_try(int mode) {
    return mode == MODE_TRY_READ || mode == MODE_TRY_WRITE;
}

static uint64_t load_word(const uint64_t* word) {
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

static void store_word(uint64_t* word, uint64_t value) {
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
}

// ---- the record table ----------------------------------------------------------------------------

// Under `table_lock`: a dead record from the free list or the unused end of the table.
static rw_record* take_record() {
    if (rw_record* record = free_records) {
        free_records = record->next_free;
        return record;
    }
    rw_record* records = table.load(std::memory_order_relaxed);
    if (!records) {
        records = static_cast<rw_record*>(host_memory_map_sparse_table(table_capacity * sizeof(rw_record)));
        if (!records) {
            return nullptr;
        }
        table.store(records, std::memory_order_release);
    }
    const uint64_t used = table_used.load(std::memory_order_relaxed);
    if (used == table_capacity) {
        return nullptr;
    }
    records[used].users.store(record_dead, std::memory_order_relaxed);
    table_used.store(used + 1, std::memory_order_release);
    return &records[used];
}

// Under `table_lock`.
static void give_back(rw_record* record) {
    record->next_free = free_records;
    free_records = record;
}

// Under `table_lock`: a new live record whose address the word receives.
static int create_record(uint64_t* word) {
    rw_record* record = take_record();
    if (!record) {
        return ENOMEM;
    }
    if (const int error = pthread_rwlock_init(&record->lock, nullptr); error != 0) {
        give_back(record);
        return error;
    }
    // Subtracted rather than stored: a late use of a stale word may still be taking back its 1.
    record->users.fetch_sub(record_dead, std::memory_order_release);
    store_word(word, reinterpret_cast<uint64_t>(record));
    runtime_counter_add(created);
    return 0;
}

// The record of a word of 0, made by whichever thread comes first.
[[gnu::noinline]] static int create_on_first_use(uint64_t* word) {
    pthread_mutex_lock(&table_lock);
    const int error = load_word(word) == GUEST_RWLOCK_STATIC ? create_record(word) : 0;
    pthread_mutex_unlock(&table_lock);
    return error;
}

// The record a word value names, live or not; null when it names none.
[[gnu::always_inline]] static inline rw_record* record_at(uint64_t value) {
    // The count first: the table is in place before any record of it is handed out. A value below
    // the table wraps to an offset past its end.
    const uint64_t used = table_used.load(std::memory_order_acquire);
    rw_record* records = table.load(std::memory_order_acquire);
    const uint64_t offset = value - reinterpret_cast<uint64_t>(records);
    if (offset >= used * sizeof(rw_record) || offset % sizeof(rw_record) != 0) {
        return nullptr;
    }
    return &records[offset / sizeof(rw_record)];
}

// The record of a guest word, created first for a word of 0 when `create` is set; EINVAL when the
// word names none.
[[gnu::always_inline]] static inline int record_of(uint64_t* word, bool create, rw_record** out) {
    if (!word) {
        return EINVAL;
    }
    uint64_t value = load_word(word);
    if (value == GUEST_RWLOCK_STATIC && create) [[unlikely]] {
        if (const int error = create_on_first_use(word); error != 0) {
            return error;
        }
        value = load_word(word);
    }
    *out = record_at(value);
    return *out ? 0 : EINVAL;
}

// Counts one use of a record; false (and nothing counted) when it names no lock.
static bool enter(rw_record* record) {
    if (record->users.fetch_add(1, std::memory_order_acquire) & record_dead) [[unlikely]] {
        record->users.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    return true;
}

static void leave(rw_record* record) {
    record->users.fetch_sub(1, std::memory_order_release);
}

// ---- the calling thread's holds ------------------------------------------------------------------

[[gnu::always_inline]] static inline rw_hold* find_hold(const rw_record* record) {
    rw_hold* entries = own_holds.entries();
    for (uint32_t i = 0; i < own_holds.count; ++i) {
        if (entries[i].record == record) {
            return &entries[i];
        }
    }
    return nullptr;
}

static void free_heap_holds(void* entries) {
    std::free(entries);
    own_holds.heap_entries = nullptr;
    own_holds.count = 0;
}

static void make_heap_holds_key() {
    if (pthread_key_create(&heap_holds_key, free_heap_holds) != 0) {
        std::fputs("STOP: cannot make the rwlock thread key\n", stderr);
        std::fflush(nullptr);
        std::_Exit(exit_code_runtime_refusal);
    }
}

// Room for one more hold; false when there is no memory for it.
[[gnu::noinline]] static bool grow_holds() {
    rw_holds& holds = own_holds;
    pthread_once(&heap_holds_once, make_heap_holds_key);
    const uint32_t capacity = holds.capacity() * 2;
    auto* grown = static_cast<rw_hold*>(std::malloc(sizeof(rw_hold) * capacity));
    if (!grown) {
        return false;
    }
    std::memcpy(grown, holds.entries(), sizeof(rw_hold) * holds.count);
    std::free(holds.heap_entries);
    holds.heap_entries = grown;
    holds.heap_capacity = capacity;
    pthread_setspecific(heap_holds_key, grown);
    return true;
}

static bool reserve_hold() {
    return own_holds.count < own_holds.capacity() || grow_holds();
}

// After `reserve_hold`.
static void add_hold(const rw_record* record, bool write) {
    own_holds.entries()[own_holds.count++] = {record, write ? 0u : 1u, write ? 1u : 0u};
}

// Gives back one hold; the entry goes once it holds nothing. A thread holds either the write lock
// or read locks, never both, so only the field just changed is tested (a wider load of a field just
// stored would wait for the store).
static void release_hold(rw_hold* hold) {
    if (hold->write != 0 || --hold->reads == 0) {
        const rw_hold* last = &own_holds.entries()[--own_holds.count];
        if (hold != last) {
            *hold = *last;
        }
    }
}

// ---- acquisition ---------------------------------------------------------------------------------

// The host call of one acquisition.
static int host_acquire(rw_record* record, int mode, const guest_timespec* deadline) {
    pthread_rwlock_t* lock = &record->lock;
    switch (mode) {
    case MODE_READ:
        return pthread_rwlock_rdlock(lock);
    case MODE_WRITE:
        return pthread_rwlock_wrlock(lock);
    case MODE_TRY_READ:
        return pthread_rwlock_tryrdlock(lock);
    case MODE_TRY_WRITE:
        return pthread_rwlock_trywrlock(lock);
    default:
        break;
    }
    // Timed: a free lock is taken whatever the deadline says.
    const bool write = mode == MODE_TIMED_WRITE;
    const int error = write ? pthread_rwlock_trywrlock(lock) : pthread_rwlock_tryrdlock(lock);
    if (error != EBUSY) {
        return error;
    }
    if (!deadline || deadline->nanoseconds > 999999999) {
        return EINVAL;
    }
    const timespec host{static_cast<time_t>(deadline->seconds), static_cast<long>(deadline->nanoseconds)};
    return write ? pthread_rwlock_timedwrlock(lock, &host) : pthread_rwlock_timedrdlock(lock, &host);
}

// The console's refusal of a request by a thread with `hold` (null: holds nothing), or 0.
static int refusal(const rw_hold* hold, int mode) {
    if (!hold) {
        return 0;
    }
    if (hold->write != 0 || (is_write(mode) && hold->reads != 0)) {
        return is_try(mode) ? EBUSY : EDEADLK;
    }
    return !is_write(mode) && hold->reads == UINT32_MAX ? EAGAIN : 0;
}

// Inlined into each lock function, so that each is compiled for its own mode.
[[gnu::always_inline]] static inline int acquire_worker(uint64_t* word, int mode, const guest_timespec* deadline) {
    rw_record* record = nullptr;
    if (const int error = record_of(word, true, &record); error != 0) {
        return error;
    }
    rw_hold* hold = find_hold(record);
    if (!hold && !reserve_hold()) {
        return ENOMEM;
    }
    if (const int refused = refusal(hold, mode); refused != 0) {
        return refused;
    }
    if (!enter(record)) {
        return EINVAL;
    }
    // A successful acquisition keeps its use: the hold it becomes counts instead.
    if (const int error = host_acquire(record, mode, deadline); error != 0) {
        leave(record);
        return error;
    }
    const bool write = is_write(mode);
    if (!hold) {
        add_hold(record, write);
    } else if (write) {
        hold->write = 1;
    } else {
        ++hold->reads;
    }
    runtime_counter_add(write ? writes : reads);
    return 0;
}

[[gnu::always_inline]] static inline int32_t acquire(uint64_t* word, int mode, const guest_timespec* deadline) {
    return console_error(acquire_worker(word, mode, deadline));
}

static int unlock_worker(uint64_t* word) {
    rw_record* record = nullptr;
    if (const int error = record_of(word, false, &record); error != 0) {
        return error;
    }
    rw_hold* hold = find_hold(record);
    if (!hold) {
        return record->users.load(std::memory_order_relaxed) & record_dead ? EINVAL : EPERM;
    }
    if (const int error = pthread_rwlock_unlock(&record->lock); error != 0) {
        return error;
    }
    release_hold(hold);
    leave(record);
    runtime_counter_add(unlocks);
    return 0;
}

static int destroy_worker(uint64_t* word) {
    if (!word) {
        return EINVAL;
    }
    const uint64_t value = load_word(word);
    if (value == GUEST_RWLOCK_STATIC) {
        return 0;
    }
    rw_record* record = record_at(value);
    if (!record) {
        return EINVAL;
    }
    pthread_mutex_lock(&table_lock);
    uint64_t users = 0;
    int error = 0;
    if (!record->users.compare_exchange_strong(users, record_dead, std::memory_order_acquire)) {
        error = users & record_dead ? EINVAL : EBUSY;
    } else if ((error = pthread_rwlock_destroy(&record->lock)) != 0) {
        record->users.fetch_sub(record_dead, std::memory_order_release);
    } else {
        give_back(record);
        store_word(word, GUEST_RWLOCK_DESTROYED);
    }
    pthread_mutex_unlock(&table_lock);
    return error;
}

// ---- Guest-callable ------------------------------------------------------------------------------

int32_t rw_init(uint64_t* rwlock, const uint64_t* attribute, const char*) {
    if (!rwlock || (attribute && *attribute == 0)) {
        return console_error(EINVAL);
    }
    if (attribute) {
        std::fputs("STOP: non-default console rwlock attributes are not implemented\n", stderr);
        std::fflush(nullptr);
        std::_Exit(exit_code_runtime_refusal);
    }
    pthread_mutex_lock(&table_lock);
    const int error = create_record(rwlock);
    pthread_mutex_unlock(&table_lock);
    return console_error(error);
}

int32_t rw_destroy(uint64_t* rwlock) {
    return console_error(destroy_worker(rwlock));
}

int32_t rw_read(uint64_t* rwlock) {
    return acquire(rwlock, MODE_READ, nullptr);
}

int32_t rw_write(uint64_t* rwlock) {
    return acquire(rwlock, MODE_WRITE, nullptr);
}

int32_t rw_tryread(uint64_t* rwlock) {
    return acquire(rwlock, MODE_TRY_READ, nullptr);
}

int32_t rw_trywrite(uint64_t* rwlock) {
    return acquire(rwlock, MODE_TRY_WRITE, nullptr);
}

int32_t rw_unlock(uint64_t* rwlock) {
    return console_error(unlock_worker(rwlock));
}

int32_t rw_timedread(uint64_t* rwlock, const guest_timespec* deadline) {
    return acquire(rwlock, MODE_TIMED_READ, deadline);
}

int32_t rw_timedwrite(uint64_t* rwlock, const guest_timespec* deadline) {
    return acquire(rwlock, MODE_TIMED_WRITE, deadline);
}

// ---- Resolver and report -------------------------------------------------------------------------

#define EXPORT(key, function) {key, reinterpret_cast<void*>(&function)}
static const runtime_export exports[] = {
    EXPORT("6ULAa0fq4jA#libkernel", rw_init),
    EXPORT("BB+kb08Tl9A#libkernel", rw_destroy),
    EXPORT("Ox9i0c7L5w0#libkernel", rw_read),
    EXPORT("mqdNorrB+gI#libkernel", rw_write),
    EXPORT("XD3mDeybCnk#libkernel", rw_tryread),
    EXPORT("bIHoZCTomsI#libkernel", rw_trywrite),
    EXPORT("+L98PIbGttk#libkernel", rw_unlock),
    EXPORT("iPtZRWICjrM#libkernel", rw_timedread),
    EXPORT("adh--6nIqTk#libkernel", rw_timedwrite),
};
#undef EXPORT

void* runtime_rwlock_resolve(const char* key) {
    for (const runtime_export& entry : exports) {
        if (std::strcmp(entry.name, key) == 0) {
            return entry.function;
        }
    }
    return nullptr;
}

void runtime_rwlock_report() {
    std::printf("Runtime: rwlocks created=%zu, reads=%zu, writes=%zu, unlocks=%zu\n",
                static_cast<size_t>(runtime_counter_total(created)), static_cast<size_t>(runtime_counter_total(reads)),
                static_cast<size_t>(runtime_counter_total(writes)), static_cast<size_t>(runtime_counter_total(unlocks)));
}
