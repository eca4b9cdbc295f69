#include "host/thread_pointer.h"

#include <asm/prctl.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Linux sets this bit of AT_HWCAP2 once it has enabled the FS/GS base instructions for user mode.
constexpr unsigned long hwcap2_fsgsbase = 1ul << 1;

bool detect_fast() {
    return (getauxval(AT_HWCAP2) & hwcap2_fsgsbase) != 0;
}

const bool fast = detect_fast();

} // namespace

int host_thread_pointer_set(uint64_t tcb) {
    if (fast) {
        __asm__ volatile("wrgsbase %0" : : "r"(tcb) : "memory");
        return 0;
    }
    if (syscall(SYS_arch_prctl, ARCH_SET_GS, tcb) != 0) {
        return errno;
    }
    return 0;
}

uint64_t host_thread_pointer_get() {
    uint64_t base = 0;
    if (fast) {
        __asm__ volatile("rdgsbase %0" : "=r"(base));
        return base;
    }
    if (syscall(SYS_arch_prctl, ARCH_GET_GS, &base) != 0) {
        return 0;
    }
    return base;
}

bool host_thread_pointer_fast() {
    return fast;
}
