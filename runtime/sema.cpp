// Counting semaphores. One host mutex guards every semaphore; each waiting thread sleeps on its own
// condition variable, and a signal grants units to waiters while holding the mutex, so a woken
// waiter never competes for its units again.
#include "runtime/sema.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>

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

struct sema_record {
    uint32_t id;
    uint32_t attribute;
    int32_t count;
    int32_t initial;
    int32_t maximum;
    uint32_t in_wait;  // threads inside a wait; the last one frees a deleted record
    uint32_t deleted;
    sema_waiter* waiters;
    sema_record* next;
};

static constexpr int32_t SEMA_NO_SUCH = static_cast<int32_t>(0x80020003u);
static constexpr int32_t SEMA_INVALID = static_cast<int32_t>(0x80020016u);
static constexpr int32_t SEMA_BUSY = static_cast<int32_t>(0x80020010u);
static constexpr int32_t SEMA_TIMED_OUT = static_cast<int32_t>(0x8002003Cu);
static constexpr int32_t SEMA_CANCELED = static_cast<int32_t>(0x80020055u);
static constexpr int32_t SEMA_DELETED = static_cast<int32_t>(0x8002000Du);
static constexpr int32_t SEMA_NO_MEMORY = static_cast<int32_t>(0x8002000Cu);
static constexpr int32_t SEMA_NO_IDS = static_cast<int32_t>(0x8002001Cu);

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static sema_record* registry;
static uint32_t next_id = 1;
static size_t created, deleted, acquired, signaled, timeouts;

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

// Under `lock`.
static sema_record* find(uint32_t id) {
    for (sema_record* record = registry; record; record = record->next) {
        if (record->id == id) {
            return record;
        }
    }
    return nullptr;
}

static void unlink_waiter(sema_record* record, sema_waiter* waiter) {
    for (sema_waiter** link = &record->waiters; *link; link = &(*link)->next) {
        if (*link == waiter) {
            *link = waiter->next;
            return;
        }
    }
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

static int64_t microseconds_until(const timespec& deadline) {
    timespec now;
    realtime_now(&now);
    const int64_t left = (static_cast<int64_t>(deadline.tv_sec) - now.tv_sec) * 1000000 +
                         (static_cast<int64_t>(deadline.tv_nsec) - now.tv_nsec) / 1000;
    return left > 0 ? left : 0;
}

// Under `lock`: blocks until a signal grants the units, a cancel or delete wakes the waiter, or the
// deadline passes.
static int32_t block(sema_record* record, int32_t need, uint32_t* timeout_us) {
    if (trace_blocking()) {
        std::fprintf(stderr, "Runtime: blocking wait on semaphore %u (need %d, count %d)\n", record->id, need,
                     record->count);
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
        const int error = timeout_us ? pthread_cond_timedwait(&waiter.wake, &lock, &deadline)
                                     : pthread_cond_wait(&waiter.wake, &lock);
        if (error == ETIMEDOUT && !waiter.woken) {
            unlink_waiter(record, &waiter);
            waiter.result = SEMA_TIMED_OUT;
            ++timeouts;
            break;
        }
        if (error != 0 && error != ETIMEDOUT) {
            host_failure(error);
        }
    }
    if (waiter.result == 0) {
        ++acquired;
    }
    if (timeout_us) {
        *timeout_us = waiter.result == 0 ? static_cast<uint32_t>(microseconds_until(deadline)) : 0;
    }
    check(pthread_cond_destroy(&waiter.wake));
    if (--record->in_wait == 0 && record->deleted) {
        std::free(record);
    }
    return waiter.result;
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
    auto* record = static_cast<sema_record*>(std::calloc(1, sizeof(sema_record)));
    if (!record) {
        return SEMA_NO_MEMORY;
    }
    pthread_mutex_lock(&lock);
    if (next_id == UINT32_MAX) {
        pthread_mutex_unlock(&lock);
        std::free(record);
        return SEMA_NO_IDS;
    }
    record->id = next_id++;
    record->attribute = attribute;
    record->count = initial;
    record->initial = initial;
    record->maximum = maximum;
    record->next = registry;
    registry = record;
    *id_out = record->id;
    ++created;
    std::printf("Runtime: semaphore id=%u, attr=%u, initial=%d, max=%d\n", record->id, attribute, initial, maximum);
    pthread_mutex_unlock(&lock);
    return 0;
}

int32_t sem_wait(uint32_t id, int32_t need, uint32_t* timeout_us) {
    pthread_mutex_lock(&lock);
    int32_t result = 0;
    sema_record* record = find(id);
    if (!record) {
        result = SEMA_NO_SUCH;
    } else if (need <= 0 || need > record->maximum) {
        result = SEMA_INVALID;
    } else if (record->count >= need) {
        // Taken at once, even while earlier waiters wait for more units.
        record->count -= need;
        ++acquired;
    } else if (timeout_us && *timeout_us == 0) {
        ++timeouts;
        result = SEMA_TIMED_OUT;
    } else {
        result = block(record, need, timeout_us);
    }
    pthread_mutex_unlock(&lock);
    return result;
}

int32_t sem_signal(uint32_t id, int32_t count) {
    pthread_mutex_lock(&lock);
    int32_t result = 0;
    sema_record* record = find(id);
    if (!record) {
        result = SEMA_NO_SUCH;
    } else if (count <= 0 || count > record->maximum - record->count) {
        result = SEMA_INVALID;
    } else {
        record->count += count;
        ++signaled;
        // Waiters that need more than is left stay in place; later ones may still fit.
        sema_waiter** link = &record->waiters;
        while (sema_waiter* waiter = *link) {
            if (waiter->need <= record->count) {
                record->count -= waiter->need;
                *link = waiter->next;
                wake_waiter(waiter, 0);
            } else {
                link = &waiter->next;
            }
        }
    }
    pthread_mutex_unlock(&lock);
    return result;
}

int32_t sem_poll(uint32_t id, int32_t need) {
    pthread_mutex_lock(&lock);
    int32_t result = 0;
    sema_record* record = find(id);
    if (!record) {
        result = SEMA_NO_SUCH;
    } else if (need <= 0 || need > record->maximum) {
        result = SEMA_INVALID;
    } else if (record->count < need) {
        result = SEMA_BUSY;
    } else {
        record->count -= need;
        ++acquired;
    }
    pthread_mutex_unlock(&lock);
    return result;
}

int32_t sem_cancel(uint32_t id, int32_t new_count, int32_t* waiters_out) {
    pthread_mutex_lock(&lock);
    int32_t result = 0;
    sema_record* record = find(id);
    if (!record) {
        result = SEMA_NO_SUCH;
    } else if (new_count > record->maximum) {
        result = SEMA_INVALID;
    } else {
        const int32_t woken = wake_all(record, SEMA_CANCELED);
        if (waiters_out) {
            *waiters_out = woken;
        }
        record->count = new_count < 0 ? record->initial : new_count;
    }
    pthread_mutex_unlock(&lock);
    return result;
}

int32_t sem_delete(uint32_t id) {
    pthread_mutex_lock(&lock);
    int32_t result = 0;
    sema_record* record = find(id);
    if (!record) {
        result = SEMA_NO_SUCH;
    } else {
        for (sema_record** link = &registry; *link; link = &(*link)->next) {
            if (*link == record) {
                *link = record->next;
                break;
            }
        }
        record->deleted = 1;
        ++deleted;
        wake_all(record, SEMA_DELETED);
        if (record->in_wait == 0) {
            std::free(record);
        }
    }
    pthread_mutex_unlock(&lock);
    return result;
}

// ---- Resolver and report -------------------------------------------------------------------------

uint32_t runtime_sema_waiters(uint32_t id) {
    pthread_mutex_lock(&lock);
    uint32_t waiting = 0;
    if (sema_record* record = find(id)) {
        for (sema_waiter* waiter = record->waiters; waiter; waiter = waiter->next) {
            ++waiting;
        }
    }
    pthread_mutex_unlock(&lock);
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
    pthread_mutex_lock(&lock);
    std::printf("Runtime: semaphores created=%zu, deleted=%zu, acquired=%zu, signals=%zu, timeouts=%zu\n", created,
                deleted, acquired, signaled, timeouts);
    pthread_mutex_unlock(&lock);
}
