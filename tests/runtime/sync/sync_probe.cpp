// Drives the sync units for the cases that end the process or write status lines.
//   sync_probe rwlock-attribute | sema-options | sema-trace | report
#include <cstdio>
#include <cstring>

#include "runtime/mutex.h"
#include "runtime/rwlock.h"
#include "runtime/sema.h"

// Exits with 2 for a bad command line and 0 when the chosen mode runs to its end, so a caller can
// tell a call that returned from one that ended the process.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sync_probe MODE\n");
        return 2;
    }
    const char* mode = argv[1];
    if (std::strcmp(mode, "rwlock-attribute") == 0) {
        uint64_t word = 0;
        uint64_t attribute = 0x1000;  // any initialised attribute object
        rw_init(&word, &attribute, "probe");
        return 0;
    }
    if (std::strcmp(mode, "sema-options") == 0) {
        uint32_t id = 0;
        const uint64_t options = 0;
        sem_create(&id, "probe", 0, 0, 1, &options);
        return 0;
    }
    if (std::strcmp(mode, "sema-trace") == 0) {
        uint32_t id = 0;
        sem_create(&id, "probe", 1, 0, 2, nullptr);
        uint32_t timeout = 1000;
        // Nothing signals this semaphore, so the wait for 2 units ends by its 1000 microsecond
        // timeout.
        const int32_t result = sem_wait(id, 2, &timeout);
        std::printf("result=0x%x\n", static_cast<unsigned>(result));
        return 0;
    }
    if (std::strcmp(mode, "report") == 0) {
        // The words start at zero and go straight to the calls, with no init call before them.
        uint64_t mutex = 0, cond = 0, rwlock = 0;
        mutex_lock(&mutex);
        cond_signal(&cond);
        // The mutex is held here, as a condition wait requires, and is held again on return for
        // the unlock.
        cond_timedwait(&cond, &mutex, 0);
        mutex_unlock(&mutex);
        rw_read(&rwlock);
        rw_unlock(&rwlock);
        uint32_t id = 0;
        sem_create(&id, "probe", 0, 1, 1, nullptr);
        sem_poll(id, 1);
        // The reports come last, after each unit has been used.
        runtime_mutex_report();
        runtime_rwlock_report();
        runtime_sema_report();
        return 0;
    }
    std::fprintf(stderr, "unknown mode %s\n", mode);
    return 2;
}
