// The fault unit. Everything here may run in a signal handler on the faulting thread: reports are
// formatted into local buffers and written with write(2); nothing allocates or takes stdio locks
// it might wait for.
#include "runtime/fault.h"

#include <atomic>
#include <cstdio>

#include <dlfcn.h>
#include <unistd.h>

#include "gpu/shim/orvexgpu.h"
#include "runtime/jump_buffer.h"
#include "runtime/loader.h"
#include "runtime/startup.h"

namespace {

// Faults at most this far above the image base are the game's own.
constexpr uint64_t guest_image_span = 0x2000'0000;
constexpr int backtrace_frames = 24;
// Where a recovered thread's stack pointer goes below the faulting one: past the red zone, and
// aligned as at a function's entry.
constexpr uint64_t recovery_stack_drop = 168;

// The first thread to report, by host thread id; 0 until a report starts.
std::atomic<uint32_t> fatal_reported{0};

// The instruction rewrite's hooks while its table is loaded.
std::atomic<const runtime_fault_rewrite_hooks*> rewrite_hooks{nullptr};

const runtime_fault_rewrite_hooks* loaded_rewrite() {
    return rewrite_hooks.load(std::memory_order_acquire);
}

// The base address of the program's own executable, for the origin check.
const void* executable_base = nullptr;

// How deep the calling thread is inside vectored_fault. Handling may fault and be resolved in turn
// (an emulated store to a page the GPU side tracks), but a handler that keeps faulting is fatal.
constexpr int max_handling_depth = 4;
thread_local constinit int handling_depth = 0;

struct HandlingScope {
    HandlingScope() { ++handling_depth; }
    ~HandlingScope() { --handling_depth; }
};

// ---- formatting without stdio ------------------------------------------------------------------

struct Text {
    char* data;
    size_t capacity;  // including the terminating zero
    size_t length = 0;

    Text(char* buffer, size_t size) : data(buffer), capacity(size) { data[0] = '\0'; }

    Text& add(const char* text) {
        while (*text != '\0' && length + 1 < capacity) {
            data[length++] = *text++;
        }
        data[length] = '\0';
        return *this;
    }

    // Lower-case hexadecimal, at least `digits` digits.
    Text& hex(uint64_t value, int digits = 1) {
        char digits_text[17];
        int n = 0;
        do {
            digits_text[n++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0 || (n < digits && n < 16));
        char reversed[17];
        for (int i = 0; i < n; ++i) {
            reversed[i] = digits_text[n - 1 - i];
        }
        reversed[n] = '\0';
        return add(reversed);
    }

    Text& decimal(uint64_t value) {
        char digits_text[21];
        int n = 20;
        digits_text[n] = '\0';
        do {
            digits_text[--n] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        return add(digits_text + n);
    }

    Text& pointer(uint64_t value) { return add("0x").hex(value); }
};

void write_all(const char* data, size_t length) {
    while (length > 0) {
        const ssize_t written = write(STDERR_FILENO, data, length);
        if (written <= 0) {
            return;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
}

void write_text(const Text& text) {
    write_all(text.data, text.length);
}

// ---- where an address lies ------------------------------------------------------------------------

uint64_t image_base() {
    return reinterpret_cast<uint64_t>(runtime_loader_image());
}

bool in_guest_image(uint64_t address) {
    const uint64_t base = image_base();
    return base != 0 && address >= base && address - base < guest_image_span;
}

const char* file_name_of(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/') {
            name = p + 1;
        }
    }
    return name;
}

// The program's own executable, the image and unknown code are fatal; a fault inside any other
// module (a library that may handle its own faults) is passed on.
FaultAction origin_check(host::Fault* fault) {
    if (in_guest_image(fault->address)) {
        fatal_exception(fault);
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(fault->address), &info) == 0 || info.dli_fbase == executable_base) {
        fatal_exception(fault);
    }
    return FaultAction::continue_search;
}

// ---- resuming ------------------------------------------------------------------------------------

FaultAction emulate_breakpoint(host::Fault* fault) {
    uint64_t frame[isa_frame_words];
    frame[0] = host_fault_flags(fault);
    for (int i = 0; i < fault_register_count; ++i) {
        frame[i + 1] = host_fault_register(fault, i);
    }
    uint64_t resume = 0;
    if (isa_rewrite_trap(fault->address, frame, &resume) != 1) {
        return FaultAction::continue_search;
    }
    for (int i = 0; i < fault_register_count; ++i) {
        host_fault_set_register(fault, i, frame[i + 1]);
    }
    const uint64_t flags = host_fault_flags(fault);
    host_fault_set_flags(fault, (flags & ~0xFFFF'FFFFull) | static_cast<uint32_t>(frame[0]));
    host_fault_set_rip(fault, resume);
    return FaultAction::continue_execution;
}

// The thread continues in orvex_longjmp(buffer, 1), as if it had called it below its faulting frame.
void resume_at_recovery_point(host::Fault* fault, OrvexJumpBuffer* buffer) {
    const uint64_t stack = (host_fault_register(fault, fault_rsp) & ~15ull) - recovery_stack_drop;
    host_fault_set_register(fault, fault_rsp, stack);
    host_fault_set_register(fault, fault_rdi, reinterpret_cast<uint64_t>(buffer));
    host_fault_set_register(fault, fault_rsi, 1);
    host_fault_set_rip(fault, reinterpret_cast<uint64_t>(&orvex_longjmp));
}

FaultAction access_violation(host::Fault* fault) {
    if (!fault->has_access) {
        return origin_check(fault);
    }
    if (runtime_loader_gpu_enabled() && orvexgpu_handle_fault(fault, fault->access_address) != 0) {
        return FaultAction::continue_execution;
    }
    if (OrvexJumpBuffer* buffer = runtime_fault_recover) {
        runtime_fault_recover = nullptr;
        resume_at_recovery_point(fault, buffer);
        return FaultAction::continue_execution;
    }
    return origin_check(fault);
}

// ---- the report ----------------------------------------------------------------------------------

// Lines already written stay; the process ends with code 3 whatever the streams hold. Streams are
// flushed only when no other thread holds them, since that thread may be parked for good.
[[noreturn]] void end_after_report() {
    for (FILE* stream : {stdout, stderr}) {
        if (ftrylockfile(stream) == 0) {
            fflush_unlocked(stream);
            funlockfile(stream);
        }
    }
    _exit(exit_code_fatal_fault);
}

void write_fault_line(host::Fault* fault) {
    char where[fault_description_size];
    describe_address(where, fault->address);
    char line[512];
    Text text(line, sizeof line);
    if (fault->code == fault_code_access_violation && fault->has_access) {
        const char* kind = fault->access == fault_access_write     ? "write"
                           : fault->access == fault_access_execute ? "execute"
                                                                   : "read";
        text.add("Fault: ").add(kind).add(" access to ").pointer(fault->access_address);
    } else {
        text.add("Fault: exception 0x").hex(fault->code, 8);
    }
    text.add(" at ").add(where).add(" (thread ").decimal(host_thread_id()).add(")\n");
    write_text(text);
}

void write_registers(host::Fault* fault) {
    static const struct {
        const char* prefix;
        int index;
    } order[] = {
        {"  rax=", fault_rax}, {" rbx=", fault_rbx}, {" rcx=", fault_rcx}, {" rdx=", fault_rdx},
        {"\n  rsi=", fault_rsi}, {" rdi=", fault_rdi}, {" rbp=", fault_rbp}, {" rsp=", fault_rsp},
    };
    char line[256];
    Text text(line, sizeof line);
    for (const auto& entry : order) {
        text.add(entry.prefix).hex(host_fault_register(fault, entry.index), 16);
    }
    text.add("\n");
    write_text(text);
}

// Follows the frame-pointer chain from the faulting frame; each step must read and lead upwards.
void write_backtrace(host::Fault* fault) {
    uint64_t frame = host_fault_register(fault, fault_rbp);
    for (int n = 0; n < backtrace_frames && frame != 0; ++n) {
        uint64_t words[2];  // the caller's frame pointer, the return address
        if (!host_fault_read_memory(frame, words, sizeof words) || words[0] <= frame) {
            break;
        }
        char where[fault_description_size];
        describe_address(where, words[1]);
        char line[fault_description_size + 16];
        Text text(line, sizeof line);
        text.add("  #").decimal(static_cast<uint64_t>(n)).add(" ").add(where).add("\n");
        write_text(text);
        frame = words[0];
    }
}

} // namespace

void runtime_fault_install() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&runtime_fault_install), &info) != 0) {
        executable_base = info.dli_fbase;
    }
    host_fault_install(vectored_fault, unhandled_fault);
}

void runtime_fault_set_rewrite(const runtime_fault_rewrite_hooks* hooks) {
    rewrite_hooks.store(hooks, std::memory_order_release);
}

int isa_rewrite_trap(uint64_t address, uint64_t* frame, uint64_t* resume) {
    const runtime_fault_rewrite_hooks* rewrite = loaded_rewrite();
    if (rewrite == nullptr || rewrite->trap == nullptr) {
        return 0;
    }
    return rewrite->trap(address, frame, resume);
}

FaultAction vectored_fault(host::Fault* fault) {
    const HandlingScope scope;
    if (handling_depth > max_handling_depth) {
        fatal_exception(fault);
    }
    switch (fault->code) {
    case fault_code_breakpoint:
        return loaded_rewrite() != nullptr ? emulate_breakpoint(fault) : FaultAction::continue_search;
    case fault_code_access_violation:
        return access_violation(fault);
    case fault_code_misalignment:
    case fault_code_illegal_instruction:
    case fault_code_int_divide_by_zero:
    case fault_code_privileged_instruction:
    case fault_code_stack_overflow:
        return origin_check(fault);
    default:
        return FaultAction::continue_search;
    }
}

FaultAction unhandled_fault(host::Fault* fault) {
    fatal_exception(fault);
}

void fatal_exception(host::Fault* fault) {
    const uint32_t self = static_cast<uint32_t>(host_thread_id());
    uint32_t reporter = 0;
    if (!fatal_reported.compare_exchange_strong(reporter, self)) {
        if (reporter == self) {
            end_after_report();  // the report itself faulted: end with what it wrote
        }
        for (;;) {
            pause();  // the report's end ends this thread too
        }
    }
    write_fault_line(fault);
    write_registers(fault);
    if (runtime_loader_gpu_enabled()) {
        orvexgpu_dump_guest_writes(fault);
    }
    write_backtrace(fault);
    const runtime_fault_rewrite_hooks* rewrite = loaded_rewrite();
    if (rewrite != nullptr && rewrite->report != nullptr) {
        rewrite->report();
    }
    end_after_report();
}

void describe_address(char* buffer, uint64_t address) {
    Text text(buffer, fault_description_size);
    uint64_t site_offset = 0;
    const char* kind_name = nullptr;
    const runtime_fault_rewrite_hooks* rewrite = loaded_rewrite();
    if (rewrite != nullptr && rewrite->stub_site != nullptr && image_base() != 0 &&
        rewrite->stub_site(address, &site_offset, &kind_name)) {
        text.add("guest offset 0x").hex(address - image_base());
        text.add(" While emulating site 0x").hex(site_offset).add(" (").add(kind_name).add(")");
        return;
    }
    if (in_guest_image(address)) {
        text.add("guest offset 0x").hex(address - image_base());
        return;
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_fname != nullptr) {
        text.add(file_name_of(info.dli_fname)).add("+0x").hex(address - reinterpret_cast<uint64_t>(info.dli_fbase));
        return;
    }
    text.pointer(address);
}
