#include "common/assert.h"

#include <cstdio>
#include <unistd.h>

[[noreturn]] void assert_fail_impl() {
    std::fflush(stdout);
    std::fputs("STOP: GPU library assertion failed (see GPU log above)\n", stderr);
    // No exit handlers and no destructors: other threads may still be running.
    _exit(23);
}

[[noreturn]] void unreachable_impl() {
    assert_fail_impl();
}

[[noreturn]] void assert_fail_debug_msg(const char* msg) {
    LOG_CRITICAL("Debug", "Assertion Failed!\n{}", msg);
    assert_fail_impl();
}
