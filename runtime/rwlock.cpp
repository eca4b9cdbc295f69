// Guest read-write locks. The host lock does not know who holds it, so each lock record keeps a list
// of the threads holding or acquiring it. `registry_lock` guards the records, their holder lists and
// the counters, and is never held while a thread blocks on a host lock.
#include "runtime/rwlock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>

#include "runtime/imports.h"
#include "runtime/mutex.h"
#include "runtime/startup.h"

// ---- State ---------------------------------------------------------------------------------------

struct rw_holder {
    pthread_t thread;
    uint32_t reads;      // recursive read holds
    uint32_t write;
    uint32_t acquiring;  // this thread's acquisitions in progress
    rw_holder* next;
};

struct rw_record {
    pthread_rwlock_t lock;
    rw_holder* holders;
    uint32_t acquiring;
    rw_record* next;
};

enum rw_mode : int { MODE_READ, MODE_WRITE, MODE_TRY_READ, MODE_TRY_WRITE, MODE_TIMED_READ, MODE_TIMED_WRITE };


static pthread_mutex_t registry_lock = PTHREAD_MUTEX_INITIALIZER;
static rw_record* registry;
static size_t created, reads, writes, unlocks;

static int32_t console_error(int host_error) {
    return runtime_sync_console_error(host_error, "STOP: unmapped rwlock error %d\n");
}

static bool is_write(int mode) {
    return mode == MODE_WRITE || mode == MODE_TRY_WRITE || mode == MODE_TIMED_WRITE;
}

static bool is_try(int mode) {
    return mode == MODE_TRY_READ || mode == MODE_TRY_WRITE;
}

// Under `registry_lock`.
static int create_record(uint64_t* word) {
    auto* record = static_cast<rw_record*>(std::calloc(1, sizeof(rw_record)));
    if (!record) {
        return ENOMEM;
    }
    if (const int error = pthread_rwlock_init(&record->lock, nullptr); error != 0) {
        std::free(record);
        return error;
    }
    record->next = registry;
    registry = record;
    *word = reinterpret_cast<uint64_t>(record);
    ++created;
    return 0;
}

// Under `registry_lock`: the record a word names, or null when it names none.
static rw_record* registered(uint64_t word) {
    for (rw_record* record = registry; record; record = record->next) {
        if (reinterpret_cast<uint64_t>(record) == word) {
            return record;
        }
    }
    return nullptr;
}

static rw_holder* find_holder(rw_record* record) {
    const pthread_t self = pthread_self();
    for (rw_holder* holder = record->holders; holder; holder = holder->next) {
        if (pthread_equal(holder->thread, self)) {
            return holder;
        }
    }
    return nullptr;
}

// Under `registry_lock`: frees a holder record that holds nothing and acquires nothing.
static void drop_if_idle(rw_record* record, rw_holder* holder) {
    if (holder->reads != 0 || holder->write != 0 || holder->acquiring != 0) {
        return;
    }
    for (rw_holder** link = &record->holders; *link; link = &(*link)->next) {
        if (*link == holder) {
            *link = holder->next;
            std::free(holder);
            return;
        }
    }
}

// The host call of one acquisition, made without `registry_lock`.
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

static int32_t acquire(uint64_t* word, int mode, const guest_timespec* deadline) {
    if (!word) {
        return console_error(EINVAL);
    }
    pthread_mutex_lock(&registry_lock);
    if (*word == GUEST_RWLOCK_STATIC) {
        if (const int error = create_record(word); error != 0) {
            pthread_mutex_unlock(&registry_lock);
            return console_error(error);
        }
    }
    rw_record* record = registered(*word);
    if (!record) {
        pthread_mutex_unlock(&registry_lock);
        return console_error(EINVAL);
    }
    rw_holder* holder = find_holder(record);
    if (!holder) {
        holder = static_cast<rw_holder*>(std::calloc(1, sizeof(rw_holder)));
        if (!holder) {
            pthread_mutex_unlock(&registry_lock);
            return console_error(ENOMEM);
        }
        holder->thread = pthread_self();
        holder->next = record->holders;
        record->holders = holder;
    }
    int refusal = 0;
    if (holder->write != 0 || (is_write(mode) && holder->reads != 0)) {
        refusal = is_try(mode) ? EBUSY : EDEADLK;
    } else if (!is_write(mode) && holder->reads == UINT32_MAX) {
        refusal = EAGAIN;
    }
    if (refusal != 0) {
        drop_if_idle(record, holder);
        pthread_mutex_unlock(&registry_lock);
        return console_error(refusal);
    }
    ++record->acquiring;
    ++holder->acquiring;
    pthread_mutex_unlock(&registry_lock);

    const int error = host_acquire(record, mode, deadline);

    pthread_mutex_lock(&registry_lock);
    --record->acquiring;
    --holder->acquiring;
    if (error == 0) {
        if (is_write(mode)) {
            holder->write = 1;
            ++writes;
        } else {
            ++holder->reads;
            ++reads;
        }
    }
    drop_if_idle(record, holder);
    pthread_mutex_unlock(&registry_lock);
    return console_error(error);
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
    pthread_mutex_lock(&registry_lock);
    const int error = create_record(rwlock);
    pthread_mutex_unlock(&registry_lock);
    return console_error(error);
}

int32_t rw_destroy(uint64_t* rwlock) {
    if (!rwlock) {
        return console_error(EINVAL);
    }
    pthread_mutex_lock(&registry_lock);
    int error = 0;
    if (*rwlock != GUEST_RWLOCK_STATIC) {
        rw_record* record = registered(*rwlock);
        if (!record) {
            error = EINVAL;
        } else if (record->holders || record->acquiring != 0) {
            error = EBUSY;
        } else {
            error = pthread_rwlock_destroy(&record->lock);
            if (error == 0) {
                for (rw_record** link = &registry; *link; link = &(*link)->next) {
                    if (*link == record) {
                        *link = record->next;
                        break;
                    }
                }
                std::free(record);
                *rwlock = GUEST_RWLOCK_DESTROYED;
            }
        }
    }
    pthread_mutex_unlock(&registry_lock);
    return console_error(error);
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
    if (!rwlock) {
        return console_error(EINVAL);
    }
    pthread_mutex_lock(&registry_lock);
    int error = 0;
    rw_record* record = registered(*rwlock);
    rw_holder* holder = record ? find_holder(record) : nullptr;
    if (!record) {
        error = EINVAL;
    } else if (!holder || (holder->reads == 0 && holder->write == 0)) {
        error = EPERM;
    } else {
        error = pthread_rwlock_unlock(&record->lock);
        if (error == 0) {
            if (holder->write != 0) {
                holder->write = 0;
            } else {
                --holder->reads;
            }
            ++unlocks;
            drop_if_idle(record, holder);
        }
    }
    pthread_mutex_unlock(&registry_lock);
    return console_error(error);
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
    pthread_mutex_lock(&registry_lock);
    std::printf("Runtime: rwlocks created=%zu, reads=%zu, writes=%zu, unlocks=%zu\n", created, reads, writes, unlocks);
    pthread_mutex_unlock(&registry_lock);
}
