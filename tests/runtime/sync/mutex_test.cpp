#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/mutex.h"
#include "sync_support.h"

using namespace sync_test;
using namespace std::chrono_literals;

namespace {

// One flavour of the guest calls: the console names (codes 0x8002xxxx) or the POSIX names (plain
// error numbers). Console-only calls take no attribute or name in the POSIX form.
struct Flavour {
    const char* name;
    int32_t (*init)(uint64_t*, const uint64_t*);
    int32_t (*lock)(uint64_t*);
    int32_t (*trylock)(uint64_t*);
    int32_t (*unlock)(uint64_t*);
    int32_t (*destroy)(uint64_t*);
    int32_t (*mutexattr_init)(uint64_t*);
    int32_t (*mutexattr_type)(uint64_t*, uint32_t);
    int32_t (*mutexattr_destroy)(uint64_t*);
    int32_t (*cond_init)(uint64_t*, const uint64_t*);
    int32_t (*cond_destroy)(uint64_t*);
    int32_t (*cond_wait)(uint64_t*, uint64_t*);
    int32_t (*cond_signal)(uint64_t*);
    int32_t (*cond_broadcast)(uint64_t*);
    bool posix;

    int32_t expect(int32_t number) const { return posix ? number : console_code(number); }
};

const Flavour console_flavour{
    "console",
    [](uint64_t* m, const uint64_t* a) { return mutex_init(m, a, "guest mutex"); },
    mutex_lock, mutex_trylock, mutex_unlock, mutex_destroy,
    mutexattr_init, mutexattr_type, mutexattr_destroy,
    [](uint64_t* c, const uint64_t* a) { return cond_init(c, a, "guest cond"); },
    cond_destroy, cond_wait, cond_signal, cond_broadcast,
    false,
};

const Flavour posix_flavour{
    "posix",
    posix_mutex_init, posix_mutex_lock, posix_mutex_trylock, posix_mutex_unlock, posix_mutex_destroy,
    posix_mutexattr_init, posix_mutexattr_type, posix_mutexattr_destroy,
    posix_cond_init, posix_cond_destroy, posix_cond_wait, posix_cond_signal, posix_cond_broadcast,
    true,
};

const Flavour* const flavours[] = {&console_flavour, &posix_flavour};

// An attribute object of a given type, made through the flavour's own calls.
uint64_t typed_attribute(const Flavour& f, uint32_t type) {
    uint64_t attribute = 0;
    EXPECT_EQ(f.mutexattr_init(&attribute), 0);
    EXPECT_EQ(f.mutexattr_type(&attribute, type), 0);
    return attribute;
}

struct ErrorCase {
    const char* what;
    int32_t number;  // console error number the last call returns
    int32_t (*run)(const Flavour&);
};

const ErrorCase error_cases[] = {
    {"init of a null word", C_EINVAL, [](const Flavour& f) { return f.init(nullptr, nullptr); }},
    {"init with an attribute word holding no object", C_EINVAL,
     [](const Flavour& f) {
         uint64_t m = 0, a = 0;
         return f.init(&m, &a);
     }},
    {"init with a type outside 1..4 in the object", C_EINVAL,
     [](const Flavour& f) {
         uint64_t m = 0, a = typed_attribute(f, GUEST_MUTEX_NORMAL);
         const uint32_t bad = 5;
         std::memcpy(reinterpret_cast<void*>(a), &bad, sizeof bad);
         const int32_t result = f.init(&m, &a);
         f.mutexattr_destroy(&a);
         return result;
     }},
    {"lock of a null word", C_EINVAL, [](const Flavour& f) { return f.lock(nullptr); }},
    {"trylock of a null word", C_EINVAL, [](const Flavour& f) { return f.trylock(nullptr); }},
    {"lock of a destroyed word", C_EINVAL,
     [](const Flavour& f) {
         uint64_t m = GUEST_MUTEX_DESTROYED;
         return f.lock(&m);
     }},
    {"destroy of a destroyed word", C_EINVAL,
     [](const Flavour& f) {
         uint64_t m = 0;
         f.lock(&m);
         f.unlock(&m);
         f.destroy(&m);
         return f.destroy(&m);
     }},
    {"destroy of a null word", C_EINVAL, [](const Flavour& f) { return f.destroy(nullptr); }},
    {"destroy of a static word", 0,
     [](const Flavour& f) {
         uint64_t m = 1;
         return f.destroy(&m);
     }},
    {"unlock of a static word", C_EPERM,
     [](const Flavour& f) {
         uint64_t m = 0;
         return f.unlock(&m);
     }},
    {"unlock of a destroyed word", C_EINVAL,
     [](const Flavour& f) {
         uint64_t m = GUEST_MUTEX_DESTROYED;
         return f.unlock(&m);
     }},
    {"second lock of a lazily created mutex", C_EDEADLK,
     [](const Flavour& f) {
         uint64_t m = 0;
         f.lock(&m);
         const int32_t result = f.lock(&m);
         f.unlock(&m);
         f.destroy(&m);
         return result;
     }},
    {"unlock of an unlocked error-checking mutex", C_EPERM,
     [](const Flavour& f) {
         uint64_t m = 0;
         f.init(&m, nullptr);
         const int32_t result = f.unlock(&m);
         f.destroy(&m);
         return result;
     }},
    {"trylock of a held mutex", C_EBUSY,
     [](const Flavour& f) {
         uint64_t m = 0;
         f.lock(&m);
         const int32_t result = f.trylock(&m);
         f.unlock(&m);
         f.destroy(&m);
         return result;
     }},
    {"destroy of a locked mutex", C_EBUSY,
     [](const Flavour& f) {
         uint64_t m = 0;
         f.lock(&m);
         const int32_t result = f.destroy(&m);
         f.unlock(&m);
         f.destroy(&m);
         return result;
     }},
    {"attribute init of a null word", C_EINVAL, [](const Flavour& f) { return f.mutexattr_init(nullptr); }},
    {"attribute type 0", C_EINVAL,
     [](const Flavour& f) {
         uint64_t a = typed_attribute(f, GUEST_MUTEX_NORMAL);
         const int32_t result = f.mutexattr_type(&a, 0);
         f.mutexattr_destroy(&a);
         return result;
     }},
    {"attribute type 5", C_EINVAL,
     [](const Flavour& f) {
         uint64_t a = typed_attribute(f, GUEST_MUTEX_NORMAL);
         const int32_t result = f.mutexattr_type(&a, 5);
         f.mutexattr_destroy(&a);
         return result;
     }},
    {"attribute type on a word holding no object", C_EINVAL,
     [](const Flavour& f) {
         uint64_t a = 0;
         return f.mutexattr_type(&a, GUEST_MUTEX_NORMAL);
     }},
    {"attribute destroy of a word holding no object", C_EINVAL,
     [](const Flavour& f) {
         uint64_t a = 0;
         return f.mutexattr_destroy(&a);
     }},
    {"condition init of a null word", C_EINVAL, [](const Flavour& f) { return f.cond_init(nullptr, nullptr); }},
    {"condition wait with a never locked mutex word", C_EINVAL,
     [](const Flavour& f) {
         uint64_t c = 0, m = 0;
         const int32_t result = f.cond_wait(&c, &m);
         f.cond_destroy(&c);
         return result;
     }},
    {"condition wait with a destroyed mutex word", C_EINVAL,
     [](const Flavour& f) {
         uint64_t c = 0, m = GUEST_MUTEX_DESTROYED;
         const int32_t result = f.cond_wait(&c, &m);
         f.cond_destroy(&c);
         return result;
     }},
    {"condition wait on a null word", C_EINVAL,
     [](const Flavour& f) {
         uint64_t m = 0;
         return f.cond_wait(nullptr, &m);
     }},
    {"signal of a null word", C_EINVAL, [](const Flavour& f) { return f.cond_signal(nullptr); }},
    {"broadcast of a null word", C_EINVAL, [](const Flavour& f) { return f.cond_broadcast(nullptr); }},
    {"condition destroy of a null word", C_EINVAL, [](const Flavour& f) { return f.cond_destroy(nullptr); }},
    {"condition destroy of a static word", 0,
     [](const Flavour& f) {
         uint64_t c = 1;
         return f.cond_destroy(&c);
     }},
    {"signal of a destroyed condition variable creates it anew", 0,
     [](const Flavour& f) {
         uint64_t c = 0;
         f.cond_init(&c, nullptr);
         f.cond_destroy(&c);
         const int32_t result = f.cond_signal(&c);
         const bool recreated = c > 1;
         f.cond_destroy(&c);
         return recreated ? result : -1;
     }},
};

TEST(MutexErrors, EachCaseInBothFlavours) {
    for (const Flavour* f : flavours) {
        for (const ErrorCase& c : error_cases) {
            EXPECT_EQ(c.run(*f), f->expect(c.number)) << f->name << ": " << c.what;
        }
    }
}

TEST(MutexErrors, ConsoleOnlyCalls) {
    uint64_t a = 0;
    ASSERT_EQ(mutexattr_init(&a), 0);
    EXPECT_EQ(mutexattr_protocol(&a, 2), 0);
    EXPECT_EQ(mutexattr_protocol(&a, 3), console_code(C_EINVAL));
    EXPECT_EQ(mutexattr_protocol(nullptr, 0), console_code(C_EINVAL));
    EXPECT_EQ(mutexattr_destroy(&a), 0);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(mutexattr_protocol(&a, 0), console_code(C_EINVAL));

    uint64_t ca = 0;
    EXPECT_EQ(condattr_init(nullptr), console_code(C_EINVAL));
    ASSERT_EQ(condattr_init(&ca), 0);
    EXPECT_NE(ca, 0u);
    EXPECT_EQ(condattr_destroy(&ca), 0);
    EXPECT_EQ(condattr_destroy(&ca), console_code(C_EINVAL));
}

TEST(MutexErrors, PosixTimedWaitDeadlineIsCheckedFirst) {
    uint64_t c = 0, m = 0;
    const guest_timespec late{0, 1000000000};
    EXPECT_EQ(posix_cond_timedwait(&c, &m, &late), C_EINVAL);
    EXPECT_EQ(posix_cond_timedwait(&c, &m, nullptr), C_EINVAL);
    EXPECT_EQ(c, 0u) << "nothing is created before the deadline check";
}

// What each console type does when its holder locks it again.
TEST(MutexKinds, RelockByTheHolder) {
    struct Kind {
        uint32_t type;
        int32_t relock;       // console error number of a second lock
        int32_t retrylock;    // of a trylock while held
        int32_t retimedlock;  // of a console timed lock while held
    };
    const Kind kinds[] = {
        {GUEST_MUTEX_ERRORCHECK, C_EDEADLK, C_EBUSY, C_EDEADLK},
        {GUEST_MUTEX_ADAPTIVE, C_EDEADLK, C_EBUSY, C_EDEADLK},
        {GUEST_MUTEX_RECURSIVE, 0, 0, 0},
    };
    for (const Flavour* f : flavours) {
        for (const Kind& k : kinds) {
            uint64_t a = typed_attribute(*f, k.type);
            uint64_t m = 0;
            ASSERT_EQ(f->init(&m, &a), 0);
            EXPECT_EQ(f->mutexattr_destroy(&a), 0);
            EXPECT_EQ(f->lock(&m), 0);
            EXPECT_EQ(f->lock(&m), f->expect(k.relock)) << f->name << " type " << k.type;
            EXPECT_EQ(f->trylock(&m), f->expect(k.retrylock)) << f->name << " type " << k.type;
            EXPECT_EQ(mutex_timedlock(&m, 1000), console_code(k.retimedlock)) << f->name << " type " << k.type;
            if (k.type == GUEST_MUTEX_RECURSIVE) {
                for (int hold = 0; hold < 3; ++hold) EXPECT_EQ(f->unlock(&m), 0);
            }
            EXPECT_EQ(f->unlock(&m), 0);
            EXPECT_EQ(f->unlock(&m), f->expect(C_EPERM)) << f->name << " type " << k.type;
            EXPECT_EQ(f->destroy(&m), 0);
            EXPECT_EQ(m, GUEST_MUTEX_DESTROYED);
        }
        // A normal mutex is never checked: trylock reports it busy, and it is not re-entered (a timed
        // lock waits for its own holder until the deadline).
        uint64_t a = typed_attribute(*f, GUEST_MUTEX_NORMAL);
        uint64_t m = 0;
        ASSERT_EQ(f->init(&m, &a), 0);
        EXPECT_EQ(f->lock(&m), 0);
        EXPECT_EQ(f->trylock(&m), f->expect(C_EBUSY));
        EXPECT_EQ(mutex_timedlock(&m, 1000), console_code(C_ETIMEDOUT));
        EXPECT_EQ(f->unlock(&m), 0);
        EXPECT_EQ(f->destroy(&m), 0);
        f->mutexattr_destroy(&a);
    }
}

TEST(MutexThreads, LazyInitialisationRacedGivesOneHostMutex) {
    constexpr int rounds = 50;
    constexpr int increments = 200;
    const size_t created_before = runtime_mutex_counters().created;
    for (int round = 0; round < rounds; ++round) {
        uint64_t word = 0;
        int shared = 0;  // plain: a second host mutex would let the increments race
        uint64_t seen[2] = {};
        std::barrier start(2);
        auto worker = [&](int index) {
            start.arrive_and_wait();
            for (int i = 0; i < increments; ++i) {
                ASSERT_EQ(mutex_lock(&word), 0);
                ++shared;
                ASSERT_EQ(mutex_unlock(&word), 0);
            }
            seen[index] = __atomic_load_n(&word, __ATOMIC_ACQUIRE);
        };
        std::thread a(worker, 0), b(worker, 1);
        a.join();
        b.join();
        EXPECT_EQ(shared, 2 * increments);
        EXPECT_EQ(seen[0], seen[1]);
        EXPECT_GT(seen[0], GUEST_MUTEX_DESTROYED);
        EXPECT_EQ(mutex_destroy(&word), 0);
    }
    EXPECT_EQ(runtime_mutex_counters().created - created_before, size_t{rounds});
}

TEST(MutexThreads, UnlockByAnotherThreadIsRefused) {
    for (const Flavour* f : flavours) {
        uint64_t m = 0;
        ASSERT_EQ(f->lock(&m), 0);
        int32_t result = 0;
        std::thread([&] { result = f->unlock(&m); }).join();
        EXPECT_EQ(result, f->expect(C_EPERM)) << f->name;
        EXPECT_EQ(f->unlock(&m), 0);
        EXPECT_EQ(f->destroy(&m), 0);
    }
}

TEST(MutexThreads, TimedLockOfAHeldMutexTimesOut) {
    uint64_t m = 0;
    ASSERT_EQ(mutex_lock(&m), 0);
    int32_t immediate = 0, waited = 0;
    std::chrono::steady_clock::duration elapsed{};
    std::thread([&] {
        immediate = mutex_timedlock(&m, 0);
        const auto begin = std::chrono::steady_clock::now();
        waited = mutex_timedlock(&m, 30000);
        elapsed = std::chrono::steady_clock::now() - begin;
    }).join();
    EXPECT_EQ(immediate, console_code(C_ETIMEDOUT));
    EXPECT_EQ(waited, console_code(C_ETIMEDOUT));
    EXPECT_GE(elapsed, 25ms);
    EXPECT_EQ(mutex_unlock(&m), 0);

    // Free again: the timed lock takes it at once.
    int32_t taken = -1;
    std::thread([&] {
        taken = mutex_timedlock(&m, 0);
        if (taken == 0) mutex_unlock(&m);
    }).join();
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(mutex_destroy(&m), 0);
}

// A forked child runs on a thread of its own: the mutex that the forking thread held is not the
// child's to unlock, as with host mutexes, and a mutex the child locks is held by the child.
TEST(MutexThreads, AForkedChildIsAnotherThread) {
    uint64_t held = 0, fresh = 0;
    ASSERT_EQ(mutex_init(&held, nullptr, "held"), 0);
    ASSERT_EQ(mutex_init(&fresh, nullptr, "fresh"), 0);
    ASSERT_EQ(mutex_lock(&held), 0);  // the parent's thread id is known before the fork
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool right = mutex_unlock(&held) == console_code(C_EPERM) && mutex_lock(&fresh) == 0 &&
                           mutex_lock(&fresh) == console_code(C_EDEADLK) && mutex_unlock(&fresh) == 0;
        _exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(mutex_unlock(&held), 0);
    EXPECT_EQ(mutex_destroy(&held), 0);
    EXPECT_EQ(mutex_destroy(&fresh), 0);
}

TEST(CondThreads, TimedWaitsTimeOutInBothForms) {
    uint64_t c = 0, m = 0;
    ASSERT_EQ(mutex_lock(&m), 0);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(cond_timedwait(&c, &m, 30000), console_code(C_ETIMEDOUT));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 25ms);
    const guest_timespec deadline = realtime_in(30ms);
    EXPECT_EQ(posix_cond_timedwait(&c, &m, &deadline), C_ETIMEDOUT);
    // The mutex is held again after a timeout.
    EXPECT_EQ(mutex_unlock(&m), 0);
    EXPECT_EQ(cond_destroy(&c), 0);
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(mutex_destroy(&m), 0);
}

// Deadlines a guest may pass that no clock reaches or that are malformed: negative nanoseconds are
// refused, a deadline before 1970 has passed, and the latest second waits for a signal; each leaves
// the mutex held.
TEST(CondThreads, OddDeadlinesOfThePosixTimedWait) {
    uint64_t c = 0, m = 0;
    ASSERT_EQ(posix_mutex_lock(&m), 0);
    const guest_timespec negative_nanoseconds{0, -1}, before_1970{-5, 0};
    EXPECT_EQ(posix_cond_timedwait(&c, &m, &negative_nanoseconds), C_EINVAL);
    EXPECT_EQ(posix_cond_timedwait(&c, &m, &before_1970), C_ETIMEDOUT);

    const guest_timespec latest{INT64_MAX, 999999999};
    std::atomic<bool> returned{false};
    std::thread signaller([&] {
        while (!returned.load()) {
            EXPECT_EQ(posix_cond_signal(&c), 0);
            std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_EQ(posix_cond_timedwait(&c, &m, &latest), 0);
    returned = true;
    signaller.join();
    EXPECT_EQ(posix_mutex_unlock(&m), 0);
    EXPECT_EQ(posix_cond_destroy(&c), 0);
    EXPECT_EQ(posix_mutex_destroy(&m), 0);
}

// Whether thread `id` of this process sleeps in a futex wait on the condition variable of word `c`:
// the word holds the address of its block, which starts with the word its waiters sleep on, and
// /proc shows the system call a blocked thread is in with its arguments.
bool asleep_on_condition_variable(pid_t id, uint64_t c) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(id));
    FILE* file = std::fopen(path, "r");
    if (!file) {
        return false;
    }
    long number = -1;
    unsigned long word = 0;
    const int fields = std::fscanf(file, "%ld %lx", &number, &word);
    std::fclose(file);
    return fields == 2 && number == SYS_futex && word == c;
}

TEST(CondThreads, SignalWakesOneThenBroadcastWakesAll) {
    for (const Flavour* f : flavours) {
        constexpr int waiter_count = 3;
        uint64_t c = 0, m = 0;
        ASSERT_EQ(f->cond_init(&c, nullptr), 0);
        ASSERT_EQ(f->init(&m, nullptr), 0);
        int waiting = 0, returns = 0, woken = 0, permits = 0;  // guarded by the guest mutex
        bool open = false;
        auto locked = [&](auto read) {
            EXPECT_EQ(f->lock(&m), 0);
            auto value = read();
            EXPECT_EQ(f->unlock(&m), 0);
            return value;
        };
        std::vector<std::thread> waiters;
        std::atomic<pid_t> waiter_ids[waiter_count] = {};
        for (int i = 0; i < waiter_count; ++i) {
            waiters.emplace_back([&, i] {
                waiter_ids[i] = gettid();
                ASSERT_EQ(f->lock(&m), 0);
                ++waiting;
                while (permits == 0 && !open) {
                    ASSERT_EQ(f->cond_wait(&c, &m), 0);
                    ++returns;
                }
                if (!open) --permits;
                ++woken;
                ASSERT_EQ(f->unlock(&m), 0);
            });
        }
        ASSERT_TRUE(eventually([&] { return locked([&] { return waiting; }) == waiter_count; }));
        // A waiter counted here but not yet asleep would see the signal as well (wakeups may be
        // spurious); this test counts returns, so it lets every waiter fall asleep first.
        ASSERT_TRUE(eventually([&] {
            for (const std::atomic<pid_t>& id : waiter_ids) {
                if (!asleep_on_condition_variable(id, c)) return false;
            }
            return true;
        })) << f->name;

        locked([&] { return ++permits; });
        ASSERT_EQ(f->cond_signal(&c), 0);
        ASSERT_TRUE(eventually([&] { return locked([&] { return woken; }) == 1; }));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(locked([&] { return returns; }), 1) << f->name << ": a signal wakes one waiter";
        EXPECT_EQ(locked([&] { return woken; }), 1) << f->name;

        locked([&] { return open = true; });
        ASSERT_EQ(f->cond_broadcast(&c), 0);
        for (std::thread& t : waiters) t.join();
        EXPECT_EQ(woken, waiter_count) << f->name;
        EXPECT_EQ(f->cond_destroy(&c), 0);
        EXPECT_EQ(f->destroy(&m), 0);
    }
}

TEST(CondThreads, DestroyWhileAThreadWaitsIsBusy) {
    for (const Flavour* f : flavours) {
        uint64_t c = 0, m = 0;
        ASSERT_EQ(f->cond_init(&c, nullptr), 0);
        bool waiting = false, released = false;  // guarded by the guest mutex
        std::thread waiter([&] {
            ASSERT_EQ(f->lock(&m), 0);
            waiting = true;
            while (!released) {
                ASSERT_EQ(f->cond_wait(&c, &m), 0);
            }
            ASSERT_EQ(f->unlock(&m), 0);
        });
        ASSERT_TRUE(eventually([&] {
            EXPECT_EQ(f->lock(&m), 0);
            const bool inside = waiting;
            EXPECT_EQ(f->unlock(&m), 0);
            return inside;
        }));
        EXPECT_EQ(f->cond_destroy(&c), f->expect(C_EBUSY)) << f->name;
        ASSERT_EQ(f->lock(&m), 0);
        released = true;
        ASSERT_EQ(f->cond_signal(&c), 0);
        ASSERT_EQ(f->unlock(&m), 0);
        waiter.join();
        EXPECT_EQ(f->cond_destroy(&c), 0) << f->name;
        EXPECT_EQ(f->destroy(&m), 0);
    }
}

TEST(CondThreads, StaticConditionVariableIsCreatedOnceWhenRaced) {
    constexpr int rounds = 50;
    const size_t before = runtime_mutex_counters().conds;
    for (int round = 0; round < rounds; ++round) {
        uint64_t c = 0;
        std::barrier start(2);
        auto signal = [&] {
            start.arrive_and_wait();
            EXPECT_EQ(cond_signal(&c), 0);
        };
        std::thread a(signal), b(signal);
        a.join();
        b.join();
        EXPECT_EQ(cond_destroy(&c), 0);
    }
    EXPECT_EQ(runtime_mutex_counters().conds - before, size_t{rounds});
}

// ---- Under contention ------------------------------------------------------------------------------

// Runs `body(index)` on `count` threads and waits up to a minute for all of them; a thread still in
// a guest call then (a lost wakeup leaves one asleep for good) fails the whole program, since it
// can be neither joined nor abandoned.
template <typename Body>
void run_threads_or_stop(int count, Body body) {
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            body(i);
            finished.fetch_add(1);
        });
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (finished.load() != count && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(1ms);
    }
    if (finished.load() != count) {
        std::fprintf(stderr, "%d of %d threads still blocked after a minute: a wakeup was lost\n",
                     count - finished.load(), count);
        std::abort();
    }
    for (std::thread& t : threads) t.join();
}

// A timed condition wait of `delay` in the flavour's own form.
int32_t timed_wait(const Flavour& f, uint64_t* c, uint64_t* m, std::chrono::milliseconds delay) {
    if (f.posix) {
        const guest_timespec deadline = realtime_in(delay);
        return posix_cond_timedwait(c, m, &deadline);
    }
    return cond_timedwait(c, m, static_cast<uint32_t>(delay.count() * 1000));
}

// A mutex of `type` made through the console calls.
uint64_t typed_mutex(uint32_t type) {
    uint64_t a = typed_attribute(console_flavour, type), m = 0;
    EXPECT_EQ(mutex_init(&m, &a, "typed"), 0);
    EXPECT_EQ(mutexattr_destroy(&a), 0);
    return m;
}

const uint32_t all_types[] = {GUEST_MUTEX_ERRORCHECK, GUEST_MUTEX_ADAPTIVE, GUEST_MUTEX_RECURSIVE,
                              GUEST_MUTEX_NORMAL};

// Eight threads adding to one plain counter under one mutex: every increment must survive, whether
// the threads lock, spin on trylock or wait in timed locks, and whatever the mutex type (a recursive
// mutex is taken twice each time).
TEST(MutexContention, ManyThreadsOnOneMutexLoseNoUpdate) {
    enum Take { take_lock, take_trylock, take_timedlock };
    const char* const take_names[] = {"lock", "trylock", "timedlock"};
    constexpr int threads = 8, increments = 5000;
    for (const uint32_t type : all_types) {
        for (const Take take : {take_lock, take_trylock, take_timedlock}) {
            uint64_t m = typed_mutex(type);
            long counter = 0;  // plain: only the guest mutex orders the increments
            std::atomic<int> failures{0};
            const auto acquire = [&] {
                switch (take) {
                case take_lock:
                    return mutex_lock(&m);
                case take_trylock: {
                    int32_t result;
                    while ((result = mutex_trylock(&m)) == console_code(C_EBUSY)) {
                        std::this_thread::yield();
                    }
                    return result;
                }
                case take_timedlock:
                    return mutex_timedlock(&m, 10'000'000);
                }
                return -1;
            };
            run_threads_or_stop(threads, [&](int) {
                for (int i = 0; i < increments; ++i) {
                    const int held = type == GUEST_MUTEX_RECURSIVE ? 2 : 1;
                    for (int h = 0; h < held; ++h) failures += acquire() != 0;
                    ++counter;
                    for (int h = 0; h < held; ++h) failures += mutex_unlock(&m) != 0;
                }
            });
            EXPECT_EQ(failures.load(), 0) << "type " << type << ", " << take_names[take];
            EXPECT_EQ(counter, long{threads} * increments) << "type " << type << ", " << take_names[take];
            EXPECT_EQ(mutex_destroy(&m), 0) << "type " << type << ", " << take_names[take];
        }
    }
}

// A timed lock of a mutex another thread holds times out, and one with time to spare takes the mutex
// as soon as the holder releases it (the release must wake the timed sleeper, not leave it to its
// deadline).
TEST(MutexContention, TimedLockWaitsForTheHolderToRelease) {
    for (const uint32_t type : all_types) {
        uint64_t m = typed_mutex(type);
        ASSERT_EQ(mutex_lock(&m), 0);
        std::atomic<bool> timed_out_first{false};
        int32_t timed_out = 0, taken = -1;
        std::chrono::steady_clock::duration waited{};
        std::thread waiter([&] {
            timed_out = mutex_timedlock(&m, 20'000);
            timed_out_first = true;
            const auto begin = std::chrono::steady_clock::now();
            taken = mutex_timedlock(&m, 20'000'000);  // 20 s: far more than the holder keeps it
            waited = std::chrono::steady_clock::now() - begin;
            if (taken == 0) {
                EXPECT_EQ(mutex_unlock(&m), 0);
            }
        });
        ASSERT_TRUE(eventually([&] { return timed_out_first.load(); }));
        std::this_thread::sleep_for(50ms);  // the waiter is asleep in its second timed lock by now
        EXPECT_EQ(mutex_unlock(&m), 0);
        waiter.join();
        EXPECT_EQ(timed_out, console_code(C_ETIMEDOUT)) << "type " << type;
        EXPECT_EQ(taken, 0) << "type " << type;
        EXPECT_LT(waited, 10s) << "type " << type << ": the release woke the timed waiter";
        EXPECT_EQ(mutex_destroy(&m), 0);
    }
}

// Producers and consumers on a four-slot queue with two condition variables: producers wait untimed
// for room, consumers in timed and untimed waits for values; producers alternate signals and
// broadcasts, and a last broadcast closes the queue. Every value arrives once and every consumer
// leaves, which a lost wakeup would prevent (the untimed waiters would sleep for good).
TEST(CondContention, ProducersAndConsumersWithTimedWaitsAndBroadcasts) {
    for (const Flavour* f : flavours) {
        constexpr int producers = 3, consumers = 4, values_each = 2000, slots = 4;
        uint64_t m = 0, not_empty = 0, not_full = 0;
        ASSERT_EQ(f->init(&m, nullptr), 0);
        ASSERT_EQ(f->cond_init(&not_full, nullptr), 0);  // not_empty is statically initialised
        int queue[slots], head = 0, fill = 0;             // guarded by the guest mutex
        bool closed = false;
        long received_sum = 0;
        int received = 0, timeouts = 0;
        std::atomic<int> failures{0};
        std::atomic<int> producers_done{0};
        run_threads_or_stop(producers + consumers, [&](int index) {
            if (index < producers) {
                for (int i = 1; i <= values_each; ++i) {
                    failures += f->lock(&m) != 0;
                    while (fill == slots) failures += f->cond_wait(&not_full, &m) != 0;
                    queue[(head + fill++) % slots] = index * values_each + i;
                    failures += (i % 2 ? f->cond_signal(&not_empty) : f->cond_broadcast(&not_empty)) != 0;
                    failures += f->unlock(&m) != 0;
                }
                if (producers_done.fetch_add(1) + 1 == producers) {
                    failures += f->lock(&m) != 0;
                    closed = true;
                    failures += f->cond_broadcast(&not_empty) != 0;
                    failures += f->unlock(&m) != 0;
                }
                return;
            }
            const bool timed = index % 2 == 0;
            failures += f->lock(&m) != 0;
            for (;;) {
                while (fill == 0 && !closed) {
                    const int32_t result = timed ? timed_wait(*f, &not_empty, &m, 2ms) : f->cond_wait(&not_empty, &m);
                    if (result == f->expect(C_ETIMEDOUT)) {
                        ++timeouts;
                    } else {
                        failures += result != 0;
                    }
                }
                if (fill == 0) break;
                received_sum += queue[head];
                head = (head + 1) % slots;
                --fill;
                ++received;
                failures += f->cond_signal(&not_full) != 0;
            }
            failures += f->unlock(&m) != 0;
        });
        constexpr long total = long{producers} * values_each;
        EXPECT_EQ(failures.load(), 0) << f->name;
        EXPECT_EQ(received, total) << f->name;
        EXPECT_EQ(received_sum, total * (total + 1) / 2) << f->name;
        EXPECT_EQ(f->cond_destroy(&not_empty), 0) << f->name;
        EXPECT_EQ(f->cond_destroy(&not_full), 0) << f->name;
        EXPECT_EQ(f->destroy(&m), 0) << f->name;
    }
}

// A recursive mutex held twice is released whole for a condition wait, so another thread can take
// it, and is held twice again afterwards; in the untimed and the timed form of the wait.
TEST(CondContention, RecursiveMutexHeldTwiceIsReleasedForTheWait) {
    for (const Flavour* f : flavours) {
        for (const bool timed : {false, true}) {
            uint64_t a = typed_attribute(*f, GUEST_MUTEX_RECURSIVE), m = 0, c = 0;
            ASSERT_EQ(f->init(&m, &a), 0);
            f->mutexattr_destroy(&a);
            std::atomic<bool> waiting{false}, go{false}, done{false};
            int32_t first_unlock = -1, busy_between = -1, second_unlock = -1, third_unlock = -1;
            int wait_failures = 0;
            std::thread holder([&] {
                EXPECT_EQ(f->lock(&m), 0);
                EXPECT_EQ(f->lock(&m), 0);
                waiting = true;
                while (!go.load()) {
                    const int32_t result = timed ? timed_wait(*f, &c, &m, 1s) : f->cond_wait(&c, &m);
                    wait_failures += result != 0 && result != f->expect(C_ETIMEDOUT);
                }
                first_unlock = f->unlock(&m);
                std::thread([&] { busy_between = f->trylock(&m); }).join();
                second_unlock = f->unlock(&m);
                third_unlock = f->unlock(&m);
                done = true;
            });
            ASSERT_TRUE(eventually([&] { return waiting.load(); }));
            // The holder is inside the wait once the mutex can be taken here.
            const bool taken = eventually([&] { return f->trylock(&m) == 0; });
            EXPECT_TRUE(taken) << f->name << (timed ? " timed" : "") << ": the wait kept the mutex held";
            go = true;
            if (taken) {
                EXPECT_EQ(f->cond_signal(&c), 0);
                EXPECT_EQ(f->unlock(&m), 0);
            } else {
                // The wait still holds the mutex: broadcast until the holder has seen `go`.
                while (!eventually([&] { return f->cond_broadcast(&c) == 0 && done.load(); })) {
                }
            }
            holder.join();
            EXPECT_EQ(wait_failures, 0) << f->name;
            EXPECT_EQ(first_unlock, 0) << f->name;
            EXPECT_EQ(busy_between, f->expect(C_EBUSY)) << f->name << (timed ? " timed" : "")
                                                        << ": held twice again after the wait";
            EXPECT_EQ(second_unlock, 0) << f->name;
            EXPECT_EQ(third_unlock, f->expect(C_EPERM)) << f->name;
            EXPECT_EQ(f->cond_destroy(&c), 0);
            EXPECT_EQ(f->destroy(&m), 0);
        }
    }
}

// A wait on a checked mutex the caller does not hold is refused and leaves the mutex as it was.
TEST(CondContention, WaitOnAMutexNotHeldIsRefused) {
    for (const Flavour* f : flavours) {
        uint64_t c = 0, m = 0;
        ASSERT_EQ(f->init(&m, nullptr), 0);
        EXPECT_EQ(timed_wait(*f, &c, &m, 20ms), f->expect(C_EPERM)) << f->name << ": not locked";
        ASSERT_EQ(f->lock(&m), 0);
        int32_t other = 0;
        std::thread([&] { other = timed_wait(*f, &c, &m, 20ms); }).join();
        EXPECT_EQ(other, f->expect(C_EPERM)) << f->name << ": held by another thread";
        EXPECT_EQ(f->unlock(&m), 0) << f->name << ": still held by its owner";
        EXPECT_EQ(f->cond_destroy(&c), 0);
        EXPECT_EQ(f->destroy(&m), 0);
    }
}

TEST(MutexResolver, EveryKeyResolvesToItsFunction) {
    struct Key {
        const char* key;
        void* function;
    };
    const Key keys[] = {
        {"9UK1vLZQft4#libkernel", reinterpret_cast<void*>(&mutex_lock)},
        {"7H0iTOciTLo#libkernel", reinterpret_cast<void*>(&posix_mutex_lock)},
        {"27bAgiJmOh0#libkernel", reinterpret_cast<void*>(&posix_cond_timedwait)},
        {"m5-2bsNfv7s#libkernel", reinterpret_cast<void*>(&condattr_init)},
        {"2Of0f+3mhhE#libkernel", reinterpret_cast<void*>(&mutex_destroy)},
    };
    for (const Key& k : keys) {
        EXPECT_EQ(runtime_mutex_resolve(k.key), k.function) << k.key;
    }
    EXPECT_EQ(runtime_mutex_resolve("9UK1vLZQft4#libScePosix"), nullptr) << "keys are compared whole";
    EXPECT_EQ(runtime_mutex_resolve("9UK1vLZQft4"), nullptr);
}

} // namespace
