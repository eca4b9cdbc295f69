// Runs one runtime call that ends the process, for the child-process tests of the C-library glue.
#include <cstdio>
#include <cstring>

#include "runtime/start.h"

namespace {

void handler(void* name) {
    std::printf("handler %s\n", static_cast<const char*>(name));
}

} // namespace

int main(int argc, char** argv) {
    // Unbuffered output keeps lines printed before the process ends, even if it ends without
    // flushing stdio.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const char* what = argc > 1 ? argv[1] : "";
    runtime_start(1);
    if (std::strcmp(what, "recursive-guard") == 0) {
        uint64_t guard = 0;
        guard_acquire(&guard);
        // The first acquire was neither released nor aborted, so this is the same thread entering
        // an initialization still in progress.
        guard_acquire(&guard);
    } else if (std::strcmp(what, "tls-offset") == 0) {
        static const char image[4] = {1, 2, 3, 4};
        // Module 2 has 4 initialized bytes in a 16-byte block, so offset 15 is its last byte and
        // offset 16 is one past the end.
        runtime_set_module_tls(2, image, 4, 16);
        const uint64_t last[2] = {2, 15};
        std::printf("last byte %d\n", *static_cast<char*>(guest_tls_get_addr(last)));
        const uint64_t past[2] = {2, 16};
        guest_tls_get_addr(past);
    } else if (std::strcmp(what, "tls-id") == 0) {
        runtime_set_module_tls(8, "", 0, 0);
    } else if (std::strcmp(what, "stack-fail") == 0) {
        stack_fail();
    } else if (std::strcmp(what, "exit") == 0) {
        runtime_set_report_hook([] { std::printf("report hook\n"); });
        // Different arguments make the order in which the handlers run visible in the output.
        guest_cxa_atexit(handler, const_cast<char*>("first"), nullptr);
        guest_cxa_atexit(handler, const_cast<char*>("second"), nullptr);
        guest_libc_exit(3);
    }
    // Reached when the chosen call came back, or when the argument named no case.
    std::printf("returned\n");
    return 0;
}
