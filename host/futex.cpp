#include "host/futex.h"

#include <cerrno>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

int host_futex_wait(const uint32_t* word, uint32_t expected, const timespec* deadline) {
    // The bitset form takes an absolute deadline on the clock the guest's deadlines use.
    const int op = FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG | (deadline ? FUTEX_CLOCK_REALTIME : 0);
    if (syscall(SYS_futex, word, op, expected, deadline, nullptr, FUTEX_BITSET_MATCH_ANY) == 0) {
        return 0;
    }
    return errno == ETIMEDOUT || errno == EINVAL ? errno : 0;
}

void host_futex_wake(const uint32_t* word, int count) {
    syscall(SYS_futex, word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, count, nullptr, nullptr, 0);
}
