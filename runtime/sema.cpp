// Counting semaphores. A semaphore's count lives in one atomic word with its id and a flag for
// waiting threads, so taking units that are there, and signalling a semaphore nobody waits on, is
// one compare-and-swap on that semaphore's own word. Blocking waits, signals to waiting threads,
// cancel and delete take the semaphore's own mutex; each waiting thread sleeps on its own condition
// variable, and a signal grants units to waiters while holding the mutex, so a woken waiter never
// competes for its units again. Ids find their records through a two-level table indexed by the id
// itself, so a lookup never collides, walks or locks. Records are reused, never freed, so a late
// lookup may still read one: the id in its word says whether it still names the semaphore.
#include "runtime/sema.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>

#include "runtime/counter.h"
#include "runtime/imports.h"
#include "runtime/startup.h"

// ---- State ---------------------------------------------------------------------------------------

struct sema_waiter {
    int32_t need;
    int32_t result;
    uint32_t woken;
    pthread_cond_t wake;
    sema_waiter* next;
};

struct alignas(64) sema_record {
    // id << 32 | count << 1 | 1 while the waiter list is not empty. Id 0: the record names nothing.
    std::atomic<uint64_t> state;
    pthread_mutex_t guard;  // the waiter list, `in_wait`, `deleted`; held while the waiting flag changes
    std::atomic<uint32_t> attribute;
    std::atomic<int32_t> initial;
    std::atomic<int32_t> maximum;
    uint32_t in_wait;  // threads inside a blocking wait; the last one gives back a deleted record
    uint32_t deleted;
    sema_waiter* waiters;
    sema_record* next;  // in the free list, under `table_lock`
};

static constexpr int32_t SEMA_NO_SUCH = static_cast<int32_t>(0x80020003u);
static constexpr int32_t SEMA_INVALID = static_cast<int32_t>(0x80020016u);
static constexpr int32_t SEMA_BUSY = static_cast<int32_t>(0x80020010u);
static constexpr int32_t SEMA_TIMED_OUT = static_cast<int32_t>(0x8002003Cu);
static constexpr int32_t SEMA_CANCELED = static_cast<int32_t>(0x80020055u);
static constexpr int32_t SEMA_DELETED = static_cast<int32_t>(0x8002000Du);
static constexpr int32_t SEMA_NO_MEMORY = static_cast<int32_t>(0x8002000Cu);
static constexpr int32_t SEMA_NO_IDS = static_cast<int32_t>(0x8002001Cu);

static constexpr uint64_t waiting_flag = 1;

// The record of id i is at `by_id[i >> 16]->records[i & 0xFFFF]`. Ids are never reused, so a leaf
// fills once and stays; a leaf's pages are touched only as its ids are used.
static constexpr uint32_t leaf_bits = 16;
static constexpr uint32_t leaf_size = 1u << leaf_bits;
struct sema_leaf {
    std::atomic<sema_record*> records[leaf_size];
};

// Creation, deletion and the free list; taken after a record's guard, never before.
static pthread_mutex_t table_lock = PTHREAD_MUTEX_INITIALIZER;
static std::atomic<sema_leaf*> by_id[1u << (32 - leaf_bits)];
static sema_record* free_records;
static uint32_t next_id = 1;  // under `table_lock`

static const runtime_counter created = runtime_counter_new(), deleted = runtime_counter_new(),
                             acquired = runtime_counter_new(), signaled = runtime_counter_new(),
                             timeouts = runtime_counter_new();

static size_t total(runtime_counter counter) {
    return static_cast<size_t>(runtime_counter_total(counter));
}

[[noreturn]] static void host_failure(int error) {
    std::fprintf(stderr, "STOP: semaphore host error %d\n", error);
    std::fflush(nullptr);
    std::_Exit(exit_code_runtime_refusal);
}

static void check(int error) {
    if (error != 0) {
        host_failure(error);
    }
}

static void realtime_now(timespec* now) {
    if (clock_gettime(CLOCK_REALTIME, now) != 0) {
        std::perror("clock_gettime");
        std::fflush(nullptr);
        std::_Exit(exit_code_error);
    }
}

static bool trace_blocking() {
    static const bool trace = std::getenv("ORVEX_TRACE_SEMA") != nullptr;
    return trace;
}

// ---- the count word ------------------------------------------------------------------------------

static uint64_t make_state(uint32_t id, int32_t count) {
    return uint64_t{id} << 32 | uint64_t{static_cast<uint32_t>(count)} << 1;
}

static uint32_t state_id(uint64_t state) {
    return static_cast<uint32_t>(state >> 32);
}

static int32_t state_count(uint64_t state) {
    return static_cast<int32_t>((state >> 1) & 0x7FFFFFFF);
}

static uint64_t units(int32_t count) {
    return uint64_t{static_cast<uint32_t>(count)} << 1;
}

// Takes `need` units when there are that many: 0, SEMA_BUSY when there are fewer, SEMA_NO_SUCH
// when the record no longer names `id`.
static int32_t take_units(sema_record* record, uint32_t id, int32_t need) {
    uint64_t state = record->state.load(std::memory_order_relaxed);
    for (;;) {
        if (state_id(state) != id) {
            return SEMA_NO_SUCH;
        }
        if (state_count(state) < need) {
            return SEMA_BUSY;
        }
        if (record->state.compare_exchange_weak(state, state - units(need), std::memory_order_acquire,
                                                std::memory_order_relaxed)) {
            return 0;
        }
    }
}

// Adds `count` units unless they would pass the maximum; with `to_waiters` clear, only while nobody
// waits. 0, SEMA_INVALID, SEMA_NO_SUCH, or SEMA_BUSY when there are waiters to serve first.
static int32_t add_units(sema_record* record, uint32_t id, int32_t count, bool to_waiters) {
    uint64_t state = record->state.load(std::memory_order_relaxed);
    for (;;) {
        if (state_id(state) != id) {
            return SEMA_NO_SUCH;
        }
        if (count <= 0 || count > record->maximum.load(std::memory_order_relaxed) - state_count(state)) {
            return SEMA_INVALID;
        }
        if ((state & waiting_flag) && !to_waiters) {
            return SEMA_BUSY;
        }
        if (record->state.compare_exchange_weak(state, state + units(count), std::memory_order_release,
                                                std::memory_order_relaxed)) {
            return 0;
        }
    }
}

// ---- records -------------------------------------------------------------------------------------

// The place of `id`'s record; null when no id of its leaf was ever created.
static std::atomic<sema_record*>* place_of(uint32_t id) {
    sema_leaf* leaf = by_id[id >> leaf_bits].load(std::memory_order_acquire);
    return leaf ? &leaf->records[id & (leaf_size - 1)] : nullptr;
}

// The record naming `id` when looked at; its word must still be checked by whatever uses it.
static sema_record* find(uint32_t id) {
    std::atomic<sema_record*>* place = place_of(id);
    sema_record* record = place ? place->load(std::memory_order_acquire) : nullptr;
    if (record && state_id(record->state.load(std::memory_order_acquire)) == id) {
        return record;
    }
    return nullptr;
}

// Under `table_lock`: the place of `id`'s record, with its leaf made first when needed; null when
// there is no memory for the leaf.
static std::atomic<sema_record*>* make_place(uint32_t id) {
    if (std::atomic<sema_record*>* place = place_of(id)) {
        return place;
    }
    auto* leaf = static_cast<sema_leaf*>(std::calloc(1, sizeof(sema_leaf)));
    if (!leaf) {
        return nullptr;
    }
    by_id[id >> leaf_bits].store(leaf, std::memory_order_release);
    return &leaf->records[id & (leaf_size - 1)];
}

// Under `table_lock`: a record naming nothing, from the free list or new.
static sema_record* take_record() {
    if (sema_record* record = free_records) {
        free_records = record->next;
        return record;
    }
    auto* record = static_cast<sema_record*>(std::calloc(1, sizeof(sema_record)));
    if (record) {
        check(pthread_mutex_init(&record->guard, nullptr));
    }
    return record;
}

// Under `table_lock`.
static void give_back(sema_record* record) {
    record->deleted = 0;
    record->next = free_records;
    free_records = record;
}

// Locks the guard of the record naming `id`; null (nothing locked) when no record does.
static sema_record* lock_record(uint32_t id) {
    sema_record* record = find(id);
    if (!record) {
        return nullptr;
    }
    pthread_mutex_lock(&record->guard);
    if (state_id(record->state.load(std::memory_order_relaxed)) != id) {
        pthread_mutex_unlock(&record->guard);
        return nullptr;
    }
    return record;
}

// ---- waiters (under the record's guard) ----------------------------------------------------------

static void clear_waiting_when_empty(sema_record* record) {
    if (!record->waiters) {
        record->state.fetch_and(~waiting_flag, std::memory_order_relaxed);
    }
}

static void unlink_waiter(sema_record* record, sema_waiter* waiter) {
    for (sema_waiter** link = &record->waiters; *link; link = &(*link)->next) {
        if (*link == waiter) {
            *link = waiter->next;
            break;
        }
    }
    clear_waiting_when_empty(record);
}

static void wake_waiter(sema_waiter* waiter, int32_t result) {
    waiter->result = result;
    waiter->woken = 1;
    check(pthread_cond_signal(&waiter->wake));
}

// Unlinks every waiter and wakes it with `result`; returns their number.
static int32_t wake_all(sema_record* record, int32_t result) {
    int32_t woken = 0;
    while (sema_waiter* waiter = record->waiters) {
        record->waiters = waiter->next;
        wake_waiter(waiter, result);
        ++woken;
    }
    return woken;
}

// Waiters that need more than is left stay in place; later ones may still fit.
static void grant_waiters(sema_record* record, uint32_t id) {
    sema_waiter** link = &record->waiters;
    while (sema_waiter* waiter = *link) {
        if (take_units(record, id, waiter->need) == 0) {
            *link = waiter->next;
            wake_waiter(waiter, 0);
        } else {
            link = &waiter->next;
        }
    }
    clear_waiting_when_empty(record);
}

static int64_t microseconds_until(const timespec& deadline) {
    timespec now;
    realtime_now(&now);
    const int64_t left = (static_cast<int64_t>(deadline.tv_sec) - now.tv_sec) * 1000000 +
                         (static_cast<int64_t>(deadline.tv_nsec) - now.tv_nsec) / 1000;
    return left > 0 ? left : 0;
}

// Takes the units now, or raises the waiting flag while they are still missing, so that every
// later signal comes to the waiter list: 0, 1 (flag raised) or SEMA_NO_SUCH.
static int32_t take_or_flag(sema_record* record, uint32_t id, int32_t need) {
    uint64_t state = record->state.load(std::memory_order_relaxed);
    for (;;) {
        if (state_id(state) != id) {
            return SEMA_NO_SUCH;
        }
        const bool enough = state_count(state) >= need;
        const uint64_t next = enough ? state - units(need) : state | waiting_flag;
        if (record->state.compare_exchange_weak(state, next, std::memory_order_acquire, std::memory_order_relaxed)) {
            return enough ? 0 : 1;
        }
    }
}

// Under the guard: blocks until a signal grants the units, a cancel or delete wakes the waiter, or
// the deadline passes.
static int32_t block(sema_record* record, uint32_t id, int32_t need, uint32_t* timeout_us) {
    if (const int32_t taken = take_or_flag(record, id, need); taken != 1) {
        if (taken == 0) {
            runtime_counter_add(acquired);
        }
        return taken;
    }
    if (trace_blocking()) {
        std::fprintf(stderr, "Runtime: blocking wait on semaphore %u (need %d, count %d)\n", id, need,
                     state_count(record->state.load(std::memory_order_relaxed)));
    }
    sema_waiter waiter{need, 0, 0, {}, nullptr};
    check(pthread_cond_init(&waiter.wake, nullptr));
    sema_waiter** tail = &record->waiters;
    while (*tail) {
        tail = &(*tail)->next;
    }
    *tail = &waiter;
    ++record->in_wait;

    timespec deadline{};
    if (timeout_us) {
        realtime_now(&deadline);
        const int64_t nanoseconds = static_cast<int64_t>(deadline.tv_nsec) + int64_t{*timeout_us} * 1000;
        deadline.tv_sec += nanoseconds / 1000000000;
        deadline.tv_nsec = nanoseconds % 1000000000;
    }
    while (!waiter.woken) {
        const int error = timeout_us ? pthread_cond_timedwait(&waiter.wake, &record->guard, &deadline)
                                     : pthread_cond_wait(&waiter.wake, &record->guard);
        if (error == ETIMEDOUT && !waiter.woken) {
            unlink_waiter(record, &waiter);
            waiter.result = SEMA_TIMED_OUT;
            runtime_counter_add(timeouts);
            break;
        }
        if (error != 0 && error != ETIMEDOUT) {
            host_failure(error);
        }
    }
    if (waiter.result == 0) {
        runtime_counter_add(acquired);
    }
    if (timeout_us) {
        *timeout_us = waiter.result == 0 ? static_cast<uint32_t>(microseconds_until(deadline)) : 0;
    }
    check(pthread_cond_destroy(&waiter.wake));
    if (--record->in_wait == 0 && record->deleted) {
        pthread_mutex_lock(&table_lock);
        give_back(record);
        pthread_mutex_unlock(&table_lock);
    }
    return waiter.result;
}

// The checks every call on an id starts with: SEMA_NO_SUCH, SEMA_INVALID for a `need` outside
// 1..maximum, else 0.
static int32_t check_need(sema_record* record, uint32_t id, int32_t need) {
    if (!record || state_id(record->state.load(std::memory_order_acquire)) != id) {
        return SEMA_NO_SUCH;
    }
    return need <= 0 || need > record->maximum.load(std::memory_order_relaxed) ? SEMA_INVALID : 0;
}

// ---- Guest-callable ------------------------------------------------------------------------------

int32_t sem_create(uint32_t* id_out, const char* name, uint32_t attribute, int32_t initial, int32_t maximum,
                   const void* options) {
    if (initial > maximum || !id_out || !name || attribute > 2 || initial < 0 || maximum <= 0) {
        return SEMA_INVALID;
    }
    if (options) {
        std::fputs("STOP: semaphore options are not implemented\n", stderr);
        std::fflush(nullptr);
        std::_Exit(exit_code_runtime_refusal);
    }
    pthread_mutex_lock(&table_lock);
    sema_record* record = take_record();
    if (!record) {
        pthread_mutex_unlock(&table_lock);
        return SEMA_NO_MEMORY;
    }
    if (next_id == UINT32_MAX) {
        give_back(record);
        pthread_mutex_unlock(&table_lock);
        return SEMA_NO_IDS;
    }
    std::atomic<sema_record*>* place = make_place(next_id);
    if (!place) {
        give_back(record);
        pthread_mutex_unlock(&table_lock);
        return SEMA_NO_MEMORY;
    }
    const uint32_t id = next_id++;
    record->attribute.store(attribute, std::memory_order_relaxed);
    record->initial.store(initial, std::memory_order_relaxed);
    record->maximum.store(maximum, std::memory_order_relaxed);
    record->state.store(make_state(id, initial), std::memory_order_release);
    place->store(record, std::memory_order_release);
    *id_out = id;
    runtime_counter_add(created);
    std::printf("Runtime: semaphore id=%u, attr=%u, initial=%d, max=%d\n", id, attribute, initial, maximum);
    pthread_mutex_unlock(&table_lock);
    return 0;
}

int32_t sem_wait(uint32_t id, int32_t need, uint32_t* timeout_us) {
    sema_record* record = find(id);
    if (const int32_t refused = check_need(record, id, need); refused != 0) {
        return refused;
    }
    // Taken at once when there, even while earlier waiters wait for more units.
    const int32_t taken = take_units(record, id, need);
    if (taken != SEMA_BUSY) {
        if (taken == 0) {
            runtime_counter_add(acquired);
        }
        return taken;
    }
    if (timeout_us && *timeout_us == 0) {
        runtime_counter_add(timeouts);
        return SEMA_TIMED_OUT;
    }
    pthread_mutex_lock(&record->guard);
    const int32_t result = block(record, id, need, timeout_us);
    pthread_mutex_unlock(&record->guard);
    return result;
}

int32_t sem_signal(uint32_t id, int32_t count) {
    sema_record* record = find(id);
    if (!record) {
        return SEMA_NO_SUCH;
    }
    int32_t result = add_units(record, id, count, false);
    if (result == SEMA_BUSY) {
        pthread_mutex_lock(&record->guard);
        result = add_units(record, id, count, true);
        if (result == 0) {
            grant_waiters(record, id);
        }
        pthread_mutex_unlock(&record->guard);
    }
    if (result == 0) {
        runtime_counter_add(signaled);
    }
    return result;
}

int32_t sem_poll(uint32_t id, int32_t need) {
    sema_record* record = find(id);
    if (const int32_t refused = check_need(record, id, need); refused != 0) {
        return refused;
    }
    const int32_t result = take_units(record, id, need);
    if (result == 0) {
        runtime_counter_add(acquired);
    }
    return result;
}

int32_t sem_cancel(uint32_t id, int32_t new_count, int32_t* waiters_out) {
    sema_record* record = lock_record(id);
    if (!record) {
        return SEMA_NO_SUCH;
    }
    int32_t result = 0;
    if (new_count > record->maximum.load(std::memory_order_relaxed)) {
        result = SEMA_INVALID;
    } else {
        const int32_t woken = wake_all(record, SEMA_CANCELED);
        if (waiters_out) {
            *waiters_out = woken;
        }
        const int32_t count = new_count < 0 ? record->initial.load(std::memory_order_relaxed) : new_count;
        record->state.store(make_state(id, count), std::memory_order_release);
    }
    pthread_mutex_unlock(&record->guard);
    return result;
}

int32_t sem_delete(uint32_t id) {
    sema_record* record = lock_record(id);
    if (!record) {
        return SEMA_NO_SUCH;
    }
    record->state.store(make_state(0, 0), std::memory_order_release);  // unknown at once
    record->deleted = 1;
    runtime_counter_add(deleted);
    wake_all(record, SEMA_DELETED);
    pthread_mutex_lock(&table_lock);
    place_of(id)->store(nullptr, std::memory_order_relaxed);
    if (record->in_wait == 0) {
        give_back(record);
    }
    pthread_mutex_unlock(&table_lock);
    pthread_mutex_unlock(&record->guard);
    return 0;
}

// ---- Resolver and report -------------------------------------------------------------------------

uint32_t runtime_sema_waiters(uint32_t id) {
    sema_record* record = lock_record(id);
    if (!record) {
        return 0;
    }
    uint32_t waiting = 0;
    for (sema_waiter* waiter = record->waiters; waiter; waiter = waiter->next) {
        ++waiting;
    }
    pthread_mutex_unlock(&record->guard);
    return waiting;
}

#define EXPORT(key, function) {key, reinterpret_cast<void*>(&function)}
static const runtime_export exports[] = {
    EXPORT("188x57JYp0g#libkernel", sem_create),
    EXPORT("Zxa0VhQVTsk#libkernel", sem_wait),
    EXPORT("4czppHBiriw#libkernel", sem_signal),
    EXPORT("12wOHk8ywb0#libkernel", sem_poll),
    EXPORT("4DM06U2BNEY#libkernel", sem_cancel),
    EXPORT("R1Jvn8bSCW8#libkernel", sem_delete),
};
#undef EXPORT

void* runtime_sema_resolve(const char* key) {
    for (const runtime_export& entry : exports) {
        if (std::strcmp(entry.name, key) == 0) {
            return entry.function;
        }
    }
    return nullptr;
}

void runtime_sema_report() {
    std::printf("Runtime: semaphores created=%zu, deleted=%zu, acquired=%zu, signals=%zu, timeouts=%zu\n",
                total(created), total(deleted), total(acquired), total(signaled), total(timeouts));
}
