// A shared library that handles faults in its own code, as graphics drivers do: its handler is
// installed before the runtime's and takes the faults whose instruction lies inside the library.
#include <csetjmp>
#include <csignal>
#include <cstdint>

#include <dlfcn.h>
#include <ucontext.h>

namespace {

thread_local sigjmp_buf probe_point;
thread_local bool probing = false;
struct sigaction earlier{};

bool inside_this_library(uint64_t address) {
    Dl_info mine{}, theirs{};
    return dladdr(reinterpret_cast<void*>(&inside_this_library), &mine) != 0 &&
           dladdr(reinterpret_cast<void*>(address), &theirs) != 0 && mine.dli_fbase == theirs.dli_fbase;
}

void library_handler(int signal, siginfo_t* info, void* context) {
    const auto* registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    if (probing && inside_this_library(static_cast<uint64_t>(registers[REG_RIP]))) {
        siglongjmp(probe_point, 1);
    }
    // Not ours: what was there before decides.
    sigaction(signal, &earlier, nullptr);
    (void)info;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void fault_library_install() {
    struct sigaction action{};
    action.sa_sigaction = library_handler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &earlier);
}

// Reads *address; -1 when the read faulted and the library's handler caught it.
__attribute__((visibility("default"))) long fault_library_read(const volatile long* address) {
    probing = true;
    if (sigsetjmp(probe_point, 1) != 0) {
        probing = false;
        return -1;
    }
    const long value = *address;
    probing = false;
    return value;
}

} // extern "C"
