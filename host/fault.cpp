#include "host/fault.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <Zydis/Zydis.h>

#include "host/page_size.h"

namespace {

constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
constexpr int fault_signal_count = sizeof fault_signals / sizeof fault_signals[0];

// Room for the handlers, the GPU side's fault handling included, above one guard page.
constexpr size_t alternate_stack_size = 256 * 1024;
// A fault this close to the low end of the thread's stack, with the stack pointer there too, is the
// stack running out.
constexpr uint64_t stack_overflow_margin = 64 * 1024;

std::atomic<host_fault_handler> first_handler{nullptr};
std::atomic<host_fault_handler> unhandled_handler{nullptr};
struct sigaction previous_actions[fault_signal_count];
std::atomic<bool> installed{false};

// Read by the signal handler, so plain values only (no thread_local with a destructor here).
thread_local constinit void* alternate_stack = nullptr;  // ours, with its guard page; null if none
thread_local constinit uint64_t stack_low = 0;           // lowest usable address of the thread's stack

// Releases the alternate stack when a thread that attached ends.
struct AttachedThread {
    ~AttachedThread() { host_fault_detach_thread(); }
};
thread_local AttachedThread attached_thread;

int signal_slot(int signal) {
    for (int i = 0; i < fault_signal_count; ++i) {
        if (fault_signals[i] == signal) {
            return i;
        }
    }
    return -1;
}

// ---- the record ----------------------------------------------------------------------------------

constexpr int register_slots[fault_register_count] = {
    REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
    REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15,
};

greg_t* registers_of(const host::Fault* fault) {
    return static_cast<ucontext_t*>(fault->context)->uc_mcontext.gregs;
}

// The page-fault error code: bit 1 a write, bit 4 an instruction fetch.
uint64_t access_kind(const greg_t* registers) {
    const uint64_t error = static_cast<uint64_t>(registers[REG_ERR]);
    if (error & 0x10) {
        return fault_access_execute;
    }
    return (error & 0x2) ? fault_access_write : fault_access_read;
}

bool is_stack_overflow(uint64_t accessed, uint64_t stack_pointer) {
    if (stack_low == 0 || stack_pointer >= stack_low + stack_overflow_margin) {
        return false;
    }
    return accessed + stack_overflow_margin >= stack_pointer && accessed < stack_pointer + stack_overflow_margin;
}

// Kernel-only instructions the decoder's privileged attribute misses, beside those it flags.
constexpr ZydisMnemonic kernel_only_mnemonics[] = {
    ZYDIS_MNEMONIC_CLI,    ZYDIS_MNEMONIC_STI,   ZYDIS_MNEMONIC_HLT,    ZYDIS_MNEMONIC_LGDT,  ZYDIS_MNEMONIC_LIDT,
    ZYDIS_MNEMONIC_LLDT,   ZYDIS_MNEMONIC_LTR,   ZYDIS_MNEMONIC_LMSW,   ZYDIS_MNEMONIC_CLTS,  ZYDIS_MNEMONIC_INVD,
    ZYDIS_MNEMONIC_WBINVD, ZYDIS_MNEMONIC_INVLPG, ZYDIS_MNEMONIC_RDMSR, ZYDIS_MNEMONIC_WRMSR, ZYDIS_MNEMONIC_RDPMC,
    ZYDIS_MNEMONIC_SWAPGS, ZYDIS_MNEMONIC_SYSRET, ZYDIS_MNEMONIC_SYSEXIT,
};

// Whether the instruction at `address` is one user code may not run: kernel-only instructions, port
// input and output, and changes of the interrupt flag. Read without faulting: when the whole 15
// bytes are not readable, the instruction may still end before the unreadable page.
bool is_privileged_instruction(uint64_t address) {
    uint8_t code[ZYDIS_MAX_INSTRUCTION_LENGTH];
    size_t length = sizeof code;
    if (!host_fault_read_memory(address, code, length)) {
        length = ((address | 4095) + 1) - address;
        if (length >= sizeof code || !host_fault_read_memory(address, code, length)) {
            return false;
        }
    }
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    ZydisDecodedInstruction instruction;
    if (ZYAN_FAILED(ZydisDecoderDecodeInstruction(&decoder, nullptr, code, length, &instruction))) {
        return false;
    }
    if ((instruction.attributes & ZYDIS_ATTRIB_IS_PRIVILEGED) || instruction.meta.category == ZYDIS_CATEGORY_IO ||
        instruction.meta.category == ZYDIS_CATEGORY_IOSTRINGOP) {
        return true;
    }
    for (const ZydisMnemonic mnemonic : kernel_only_mnemonics) {
        if (instruction.mnemonic == mnemonic) {
            return true;
        }
    }
    return false;
}

void describe_memory_fault(host::Fault* fault, const siginfo_t* info, const greg_t* registers) {
    if (info->si_code == SI_KERNEL && is_privileged_instruction(static_cast<uint64_t>(registers[REG_RIP]))) {
        // A general-protection fault of an instruction, not of an access.
        fault->code = fault_code_privileged_instruction;
        return;
    }
    fault->code = fault_code_access_violation;
    fault->has_access = true;
    if (info->si_code == SI_KERNEL) {
        // A general-protection fault (a non-canonical address, for one) names no address.
        fault->access = fault_access_read;
        fault->access_address = ~0ull;
        return;
    }
    fault->access = access_kind(registers);
    fault->access_address = reinterpret_cast<uint64_t>(info->si_addr);
    if (fault->access != fault_access_execute &&
        is_stack_overflow(fault->access_address, static_cast<uint64_t>(registers[REG_RSP]))) {
        fault->code = fault_code_stack_overflow;
    }
}

uint32_t float_fault_code(int si_code) {
    switch (si_code) {
    case FPE_INTDIV: return fault_code_int_divide_by_zero;
    case FPE_INTOVF: return fault_code_int_overflow;
    case FPE_FLTDIV: return fault_code_float_divide_by_zero;
    case FPE_FLTOVF: return fault_code_float_overflow;
    case FPE_FLTUND: return fault_code_float_underflow;
    case FPE_FLTRES: return fault_code_float_inexact;
    default: return fault_code_float_invalid;
    }
}

host::Fault make_fault(int signal, const siginfo_t* info, void* context) {
    host::Fault fault{};
    fault.signal = signal;
    fault.context = context;
    const greg_t* registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    fault.address = static_cast<uint64_t>(registers[REG_RIP]);
    switch (signal) {
    case SIGSEGV:
        describe_memory_fault(&fault, info, registers);
        break;
    case SIGBUS:
        if (info->si_code == BUS_ADRALN) {
            fault.code = fault_code_misalignment;
        } else {
            describe_memory_fault(&fault, info, registers);
        }
        break;
    case SIGILL:
        fault.code = info->si_code == ILL_PRVOPC ? fault_code_privileged_instruction : fault_code_illegal_instruction;
        break;
    case SIGFPE:
        fault.code = float_fault_code(info->si_code);
        break;
    case SIGTRAP:
        if (info->si_code == SI_KERNEL || info->si_code == TRAP_BRKPT) {
            // The processor stops after the int3; the breakpoint is the byte before.
            fault.code = fault_code_breakpoint;
            fault.address -= 1;
        } else {
            fault.code = fault_code_single_step;
        }
        break;
    }
    return fault;
}

// ---- passing on ----------------------------------------------------------------------------------

bool is_handler_function(const struct sigaction& action) {
    if (action.sa_flags & SA_SIGINFO) {
        return action.sa_sigaction != nullptr;
    }
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// Runs the handler that was installed before ours, with the signal mask it asked for. False when
// there was none.
bool call_previous(int signal, siginfo_t* info, void* context) {
    const int slot = signal_slot(signal);
    const struct sigaction action = previous_actions[slot];
    if (!is_handler_function(action)) {
        return false;
    }
    if (action.sa_flags & SA_RESETHAND) {
        previous_actions[slot].sa_handler = SIG_DFL;
        previous_actions[slot].sa_flags &= ~SA_SIGINFO;
    }
    sigset_t mask = action.sa_mask;
    if (!(action.sa_flags & SA_NODEFER)) {
        sigaddset(&mask, signal);
    }
    sigset_t saved;
    pthread_sigmask(SIG_BLOCK, &mask, &saved);
    if (action.sa_flags & SA_SIGINFO) {
        action.sa_sigaction(signal, info, context);
    } else {
        action.sa_handler(signal);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return true;
}

// The host's own ending for the signal.
void default_action(int signal) {
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

void on_fault_signal(int signal, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    if (info->si_code <= 0) {
        // Sent by a process rather than raised by an instruction: not a fault of this thread.
        if (!call_previous(signal, info, context)) {
            default_action(signal);
        }
        errno = saved_errno;
        return;
    }
    host::Fault fault = make_fault(signal, info, context);
    const host_fault_handler first = first_handler.load(std::memory_order_acquire);
    if (first == nullptr || first(&fault) == FaultAction::continue_search) {
        if (!call_previous(signal, info, context)) {
            if (const host_fault_handler unhandled = unhandled_handler.load(std::memory_order_acquire)) {
                unhandled(&fault);
            }
            default_action(signal);
        }
    }
    errno = saved_errno;
}

void record_stack_bounds() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
        return;
    }
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
        stack_low = reinterpret_cast<uint64_t>(low);
    }
    pthread_attr_destroy(&attributes);
}

// Copies through a pipe, whose reads and writes the kernel checks instead of faulting; in pieces
// smaller than a pipe's buffer, so a write never waits for a reader.
bool copy_through_pipe(const void* from, void* to, size_t size) {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        return false;
    }
    constexpr size_t piece = 4096;
    bool complete = true;
    for (size_t done = 0; complete && done < size; done += piece) {
        const size_t length = std::min(piece, size - done);
        complete = write(pipe_ends[1], static_cast<const char*>(from) + done, length) == static_cast<ssize_t>(length) &&
                   ::read(pipe_ends[0], static_cast<char*>(to) + done, length) == static_cast<ssize_t>(length);
    }
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    return complete;
}

} // namespace

uint64_t host_fault_register(const host::Fault* fault, int index) {
    return static_cast<uint64_t>(registers_of(fault)[register_slots[index]]);
}

void host_fault_set_register(host::Fault* fault, int index, uint64_t value) {
    registers_of(fault)[register_slots[index]] = static_cast<greg_t>(value);
}

uint64_t host_fault_flags(const host::Fault* fault) {
    return static_cast<uint64_t>(registers_of(fault)[REG_EFL]);
}

void host_fault_set_flags(host::Fault* fault, uint64_t value) {
    registers_of(fault)[REG_EFL] = static_cast<greg_t>(value);
}

uint64_t host_fault_rip(const host::Fault* fault) {
    return static_cast<uint64_t>(registers_of(fault)[REG_RIP]);
}

void host_fault_set_rip(host::Fault* fault, uint64_t value) {
    registers_of(fault)[REG_RIP] = static_cast<greg_t>(value);
}

void host_fault_install(host_fault_handler first, host_fault_handler unhandled) {
    first_handler.store(first, std::memory_order_release);
    unhandled_handler.store(unhandled, std::memory_order_release);
    host_fault_attach_thread();
    if (installed.exchange(true)) {
        return;
    }
    struct sigaction action{};
    action.sa_sigaction = on_fault_signal;
    // No signal is held back while a handler runs: a fault inside the handling (the fatal report
    // included) must reach the handler again rather than have the host end the process.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < fault_signal_count; ++i) {
        sigaction(fault_signals[i], &action, &previous_actions[i]);
    }
}

void host_fault_attach_thread() {
    if (alternate_stack != nullptr) {
        return;
    }
    (void)&attached_thread;  // its destructor releases the stack when the thread ends
    record_stack_bounds();
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
        return;  // the thread already has one of its own
    }
    const size_t guard = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* block = mmap(nullptr, guard + alternate_stack_size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (block == MAP_FAILED) {
        return;
    }
    mprotect(block, guard, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(block) + guard;
    stack.ss_size = alternate_stack_size;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(block, guard + alternate_stack_size);
        return;
    }
    alternate_stack = block;
}

void host_fault_detach_thread() {
    if (alternate_stack == nullptr) {
        return;
    }
    stack_t disable{};
    disable.ss_flags = SS_DISABLE;
    if (sigaltstack(&disable, nullptr) != 0) {
        return;  // still in use: running on it
    }
    munmap(alternate_stack, static_cast<size_t>(sysconf(_SC_PAGESIZE)) + alternate_stack_size);
    alternate_stack = nullptr;
}

bool host_fault_read_memory(uint64_t address, void* buffer, size_t size) {
    iovec local{buffer, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    const ssize_t read = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (read >= 0 || (errno != ENOSYS && errno != EPERM)) {
        return read == static_cast<ssize_t>(size);
    }
    // Without cross-process reads, the kernel still checks the bytes a pipe is given.
    return copy_through_pipe(reinterpret_cast<const void*>(address), buffer, size);
}

size_t host_fault_read_prefix(uint64_t address, void* buffer, size_t size) {
    const uint64_t page = host_page_size();
    size_t done = 0;
    while (done < size) {
        const uint64_t at = address + done;
        if (at < address) {
            break;  // past the end of the address space
        }
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(size - done, page - at % page));
        if (!host_fault_read_memory(at, static_cast<char*>(buffer) + done, piece)) {
            break;
        }
        done += piece;
    }
    return done;
}

bool host_fault_write_memory(uint64_t address, const void* buffer, size_t size) {
    iovec local{const_cast<void*>(buffer), size};
    iovec remote{reinterpret_cast<void*>(address), size};
    const ssize_t written = process_vm_writev(getpid(), &local, 1, &remote, 1, 0);
    if (written >= 0 || (errno != ENOSYS && errno != EPERM)) {
        return written == static_cast<ssize_t>(size);
    }
    // Without cross-process writes, the kernel still checks the buffer a pipe's reader gives it.
    return copy_through_pipe(buffer, reinterpret_cast<void*>(address), size);
}

uint64_t host_thread_id() {
    return static_cast<uint64_t>(gettid());
}
