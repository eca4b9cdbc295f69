// Faults on purpose, one kind per mode, with the runtime's handlers installed as start-up installs
// them. Run as a child process by the fault tests: most modes end in the fatal report.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "host/fault.h"
#include "runtime/fault.h"
#include "runtime/jump_buffer.h"
#include "runtime/memory.h"

extern "C" {
void fault_library_install();
long fault_library_read(const volatile long* address);
}

namespace {

[[noreturn, gnu::noinline]] void write_to(uint64_t address) {
    *reinterpret_cast<volatile uint8_t*>(address) = 1;
    __builtin_trap();
}

uint8_t* inaccessible_page() {
    void* p = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return static_cast<uint8_t*>(p);
}

// ---- report cases ------------------------------------------------------------------------------

int null_write() {
    write_to(0x10);
}

int breakpoint() {
    asm volatile("int3");
    return 0;
}

int illegal() {
    asm volatile("ud2");
    return 0;
}

int privileged_halt() {
    asm volatile("hlt");
    return 0;
}

int privileged_interrupts_off() {
    asm volatile("cli");
    return 0;
}

int privileged_port_write() {
    asm volatile("outb %%al, %%dx" : : "a"(0), "d"(0x80));
    return 0;
}

int privileged_descriptor_table_load() {
    struct __attribute__((packed)) {
        uint16_t limit;
        uint64_t base;
    } table = {0, 0};
    asm volatile("lgdt %0" : : "m"(table));
    return 0;
}

// Kernel-only unless the kernel lets user code count, which it does not for a process without
// performance counters of its own.
int privileged_counter_read() {
    uint32_t low, high;
    asm volatile("rdpmc" : "=a"(low), "=d"(high) : "c"(0));
    return static_cast<int>(low ^ high);
}

// A non-canonical address faults without naming itself, as the privileged instructions do.
int non_canonical_read() {
    uint64_t value;
    asm volatile("movq (%1), %0" : "=r"(value) : "r"(0x8000'0000'0000'0000ull));
    return static_cast<int>(value);
}

int divide() {
    uint32_t quotient = 7, divisor = 0;
    asm volatile("xorl %%edx, %%edx\n\tdivl %1" : "+a"(quotient) : "r"(divisor) : "rdx");
    return static_cast<int>(quotient);
}

volatile bool stop_recursing = false;

[[gnu::noinline]] uint64_t recurse(uint64_t depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (stop_recursing) {
        return depth;
    }
    return recurse(depth + 1) + static_cast<uint64_t>(frame[0]);
}

// A thread of the runtime runs out of stack: its alternate stack still carries the report.
int overflow() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    pthread_create(&thread, &attributes, [](void*) -> void* {
        host_fault_attach_thread();
        return reinterpret_cast<void*>(recurse(0));
    }, nullptr);
    pthread_join(thread, nullptr);
    return 0;
}

// The main thread runs out of stack.
int overflow_main() {
    return static_cast<int>(recurse(0));
}

// Sent by a process, not raised by an instruction: the host's default action, no report.
int raised() {
    raise(SIGSEGV);
    return 0;
}

// Eight threads fault at the same moment; one report.
int threads() {
    constexpr int count = 8;
    pthread_barrier_t barrier;
    pthread_barrier_init(&barrier, nullptr, count);
    std::vector<std::thread> workers;
    for (int i = 0; i < count; ++i) {
        workers.emplace_back([&barrier, i] {
            host_fault_attach_thread();
            pthread_barrier_wait(&barrier);
            write_to(0x100 + static_cast<uint64_t>(i));
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    return 0;
}

// The report's last step faults: the process still ends with code 3.
int nested() {
    static const runtime_fault_rewrite_hooks hooks = {
        .trap = nullptr,
        .stub_site = nullptr,
        .report = [] { write_to(0x20); },
    };
    runtime_fault_set_rewrite(&hooks);
    write_to(0x10);
}

// A recovery point is used once; the next fault, with the pointer cleared, is fatal.
int recover_once() {
    uint8_t* page = inaccessible_page();
    OrvexJumpBuffer buffer;
    runtime_fault_recover = &buffer;
    const int result = orvex_setjmp(&buffer);
    if (result == 0) {
        write_to(reinterpret_cast<uint64_t>(page));
    }
    std::printf("recovered %d, recovery pointer %s\n", result, runtime_fault_recover == nullptr ? "null" : "set");
    write_to(reinterpret_cast<uint64_t>(page));
}

// ---- breakpoints of rewritten sites --------------------------------------------------------------

extern "C" char probe_trap_site[];

// Emulates the site at probe_trap_site: rax = 42 and the carry flag set, resuming after the int3.
int claim_site(uint64_t address, uint64_t* frame, uint64_t* resume) {
    if (address != reinterpret_cast<uint64_t>(probe_trap_site)) {
        return 0;
    }
    frame[1 + fault_rax] = 42;
    frame[0] |= 1;
    *resume = address + 1;
    return 1;
}

// Emulation that reads guest memory under a recovery point of its own, as the GPU side's code does:
// the fault inside the trap is resolved too.
int claim_site_reading_memory(uint64_t address, uint64_t* frame, uint64_t* resume) {
    static uint8_t* const page = inaccessible_page();
    OrvexJumpBuffer buffer;
    runtime_fault_recover = &buffer;
    volatile int result = orvex_setjmp(&buffer);
    if (result == 0) {
        result = *reinterpret_cast<volatile uint8_t*>(page);
    }
    runtime_fault_recover = nullptr;
    frame[1 + fault_rax] = static_cast<uint64_t>(result) + 6;
    *resume = address + 1;
    return 1;
}

[[gnu::noinline]] int rewrite_trap_nested() {
    static const runtime_fault_rewrite_hooks hooks = {
        .trap = claim_site_reading_memory, .stub_site = nullptr, .report = nullptr};
    runtime_fault_set_rewrite(&hooks);
    uint64_t rax = 0;
    asm volatile("xorl %%eax, %%eax\n\tint3" : "=a"(rax) : : "cc");
    std::printf("trap resumed: rax=%llu\n", static_cast<unsigned long long>(rax));
    return 0;
}

[[gnu::noinline]] int rewrite_trap() {
    static const runtime_fault_rewrite_hooks hooks = {.trap = claim_site, .stub_site = nullptr, .report = nullptr};
    runtime_fault_set_rewrite(&hooks);
    uint64_t rax = 0;
    uint8_t carry = 0;
    asm volatile("xorl %%eax, %%eax\n\t"  // clears the carry flag too
                 ".globl probe_trap_site\n"
                 "probe_trap_site:\n\t"
                 "int3\n\t"
                 "setc %1"
                 : "=a"(rax), "=r"(carry)
                 :
                 : "cc");
    std::printf("trap resumed: rax=%llu carry=%u\n", static_cast<unsigned long long>(rax), carry);
    asm volatile("int3");  // not one of the rewrite's sites: fatal
    return 0;
}

// ---- a library that handles its own faults ---------------------------------------------------------

int library() {
    const long value = fault_library_read(reinterpret_cast<const long*>(inaccessible_page()));
    std::printf("library read returned %ld\n", value);
    return 0;
}

// ---- frame-pointer chains ------------------------------------------------------------------------

uint64_t chain[128];

[[noreturn, gnu::noinline]] void fault_with_frame_pointer(uint64_t frame) {
    asm volatile("movq %0, %%rbp\n\tmovb $0, 0x10" : : "r"(frame) : "memory");
    __builtin_unreachable();
}

// Frames at chain[2 * i], each linking to the next `count` times; the last links to 0.
uint64_t link_frames(int count) {
    for (int i = 0; i < count; ++i) {
        chain[2 * i] = reinterpret_cast<uint64_t>(&chain[2 * i + 2]);
        chain[2 * i + 1] = reinterpret_cast<uint64_t>(&link_frames);
    }
    chain[2 * count] = 0;
    return reinterpret_cast<uint64_t>(&chain[0]);
}

int frames_two() {
    fault_with_frame_pointer(link_frames(2));
}

int frames_many() {
    fault_with_frame_pointer(link_frames(40));
}

int frames_down() {
    chain[20] = reinterpret_cast<uint64_t>(&chain[4]);
    chain[21] = reinterpret_cast<uint64_t>(&link_frames);
    fault_with_frame_pointer(reinterpret_cast<uint64_t>(&chain[20]));
}

int frames_unreadable() {
    fault_with_frame_pointer(reinterpret_cast<uint64_t>(inaccessible_page()));
}

// ---- the runtime's own threads ------------------------------------------------------------------

std::atomic<int> on_alternate_stack{-1};

void note_stack(int) {
    stack_t current{};
    sigaltstack(nullptr, &current);
    on_alternate_stack.store((current.ss_flags & SS_ONSTACK) ? 1 : 0);
}

// The thread of this process with the name `name`, or 0.
pid_t thread_named(const char* name) {
    DIR* tasks = opendir("/proc/self/task");
    pid_t found = 0;
    while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
        char path[320], comm[32] = {};
        std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", entry->d_name);
        if (std::FILE* file = std::fopen(path, "r")) {
            if (std::fgets(comm, sizeof comm, file) && std::strncmp(comm, name, std::strlen(name)) == 0 &&
                comm[std::strlen(name)] == '\n') {
                found = static_cast<pid_t>(std::atoi(entry->d_name));
            }
            std::fclose(file);
        }
    }
    if (tasks) {
        closedir(tasks);
    }
    return found;
}

// Whether the named thread, once it runs, handles a signal on its alternate stack.
const char* signal_stack_of(const char* name) {
    pid_t thread = 0;
    for (int i = 0; i < 200 && (thread = thread_named(name)) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (thread == 0) {
        return "not running";
    }
    on_alternate_stack.store(-1);
    syscall(SYS_tgkill, getpid(), thread, SIGUSR2);
    for (int i = 0; i < 200 && on_alternate_stack.load() < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return on_alternate_stack.load() == 1 ? "alternate stack" : "own stack";
}

// The toggle-file and control-directory watchers (both configured by the test's environment).
int service_stacks() {
    struct sigaction action {};
    action.sa_handler = note_stack;
    action.sa_flags = SA_ONSTACK;
    sigaction(SIGUSR2, &action, nullptr);
    runtime_memory_set_gpu_hooks(nullptr, nullptr, nullptr);
    for (const char* name : {"orvex:toggle", "orvex:control"}) {
        std::printf("%s: %s\n", name, signal_stack_of(name));
    }
    return 0;
}

struct Mode {
    const char* name;
    int (*run)();
};

constexpr Mode modes[] = {
    {"null-write", null_write},
    {"breakpoint", breakpoint},
    {"illegal", illegal},
    {"hlt", privileged_halt},
    {"cli", privileged_interrupts_off},
    {"out", privileged_port_write},
    {"lgdt", privileged_descriptor_table_load},
    {"rdpmc", privileged_counter_read},
    {"non-canonical", non_canonical_read},
    {"divide", divide},
    {"overflow", overflow},
    {"overflow-main", overflow_main},
    {"raised", raised},
    {"threads", threads},
    {"nested", nested},
    {"recover-once", recover_once},
    {"rewrite-trap", rewrite_trap},
    {"rewrite-trap-nested", rewrite_trap_nested},
    {"library", library},
    {"library-unclaimed", library},
    {"frames-two", frames_two},
    {"frames-many", frames_many},
    {"frames-down", frames_down},
    {"frames-unreadable", frames_unreadable},
    {"service-stacks", service_stacks},
};

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s mode\n", argv[0]);
        return 2;
    }
    if (std::strcmp(argv[1], "overflow-main") == 0) {
        const rlimit stack_limit = {8 << 20, 8 << 20};  // a bounded main stack whatever the shell allows
        setrlimit(RLIMIT_STACK, &stack_limit);
    }
    if (std::strcmp(argv[1], "library") == 0) {
        fault_library_install();  // before the runtime's, as a library loaded at start would
    }
    runtime_fault_install();
    for (const Mode& mode : modes) {
        if (std::strcmp(mode.name, argv[1]) == 0) {
            return mode.run();
        }
    }
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
}
