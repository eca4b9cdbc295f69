#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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
        int32_t relock;     // console error number of a second lock
        int32_t retrylock;  // of a trylock while held
    };
    const Kind kinds[] = {
        {GUEST_MUTEX_ERRORCHECK, C_EDEADLK, C_EBUSY},
        {GUEST_MUTEX_ADAPTIVE, C_EDEADLK, C_EBUSY},
        {GUEST_MUTEX_RECURSIVE, 0, 0},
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
            if (k.type == GUEST_MUTEX_RECURSIVE) {
                EXPECT_EQ(f->unlock(&m), 0);
                EXPECT_EQ(f->unlock(&m), 0);
            }
            EXPECT_EQ(f->unlock(&m), 0);
            EXPECT_EQ(f->unlock(&m), f->expect(C_EPERM)) << f->name << " type " << k.type;
            EXPECT_EQ(f->destroy(&m), 0);
            EXPECT_EQ(m, GUEST_MUTEX_DESTROYED);
        }
        // A normal mutex is never checked: trylock reports it busy, and it is not re-entered.
        uint64_t a = typed_attribute(*f, GUEST_MUTEX_NORMAL);
        uint64_t m = 0;
        ASSERT_EQ(f->init(&m, &a), 0);
        EXPECT_EQ(f->lock(&m), 0);
        EXPECT_EQ(f->trylock(&m), f->expect(C_EBUSY));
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
        for (int i = 0; i < waiter_count; ++i) {
            waiters.emplace_back([&] {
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
