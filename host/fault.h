// Hardware faults of any thread as one neutral record: the exception code the reports print, where
// it happened, what was accessed, and the thread's registers, which a handler may change before the
// thread resumes. The handlers run on the faulting thread, on its alternate signal stack.
#pragma once

#include <cstddef>
#include <cstdint>

// Exception codes.
inline constexpr uint32_t fault_code_access_violation = 0xC0000005;
inline constexpr uint32_t fault_code_breakpoint = 0x80000003;
inline constexpr uint32_t fault_code_single_step = 0x80000004;
inline constexpr uint32_t fault_code_misalignment = 0x80000002;
inline constexpr uint32_t fault_code_illegal_instruction = 0xC000001D;
inline constexpr uint32_t fault_code_privileged_instruction = 0xC0000096;
inline constexpr uint32_t fault_code_int_divide_by_zero = 0xC0000094;
inline constexpr uint32_t fault_code_int_overflow = 0xC0000095;
inline constexpr uint32_t fault_code_float_divide_by_zero = 0xC000008E;
inline constexpr uint32_t fault_code_float_inexact = 0xC000008F;
inline constexpr uint32_t fault_code_float_invalid = 0xC0000090;
inline constexpr uint32_t fault_code_float_overflow = 0xC0000091;
inline constexpr uint32_t fault_code_float_underflow = 0xC0000093;
inline constexpr uint32_t fault_code_stack_overflow = 0xC00000FD;

// What an access violation tried to do; the values are those the reports decode.
enum : uint64_t {
    fault_access_read = 0,
    fault_access_write = 1,
    fault_access_execute = 8,
};

// The general registers in encoding order.
enum : int {
    fault_rax, fault_rcx, fault_rdx, fault_rbx, fault_rsp, fault_rbp, fault_rsi, fault_rdi,
    fault_r8, fault_r9, fault_r10, fault_r11, fault_r12, fault_r13, fault_r14, fault_r15,
    fault_register_count,
};

namespace host {

struct Fault {
    uint32_t code;
    uint64_t address;         // the faulting instruction; a breakpoint's own address
    bool has_access;          // an access violation that knows what it accessed
    uint64_t access;          // fault_access_*
    uint64_t access_address;  // the address accessed
    int signal;               // the host signal behind it
    void* context;            // the thread's saved context (ucontext_t)
};

} // namespace host

// The thread's registers as they will be when it resumes.
uint64_t host_fault_register(const host::Fault* fault, int index);
void host_fault_set_register(host::Fault* fault, int index, uint64_t value);
uint64_t host_fault_flags(const host::Fault* fault);
void host_fault_set_flags(host::Fault* fault, uint64_t value);
uint64_t host_fault_rip(const host::Fault* fault);
void host_fault_set_rip(host::Fault* fault, uint64_t value);

enum class FaultAction {
    continue_execution,  // resume with the (possibly changed) registers
    continue_search,     // let the next handler decide
};

using host_fault_handler = FaultAction (*)(host::Fault* fault);

// Installs `first` ahead of every handler installed before it for SIGSEGV, SIGBUS, SIGILL, SIGFPE
// and SIGTRAP, and gives the calling thread its alternate signal stack. "Continue search" hands the
// fault to the handler that was there before; where there was none, `unhandled` gets it (it should
// not return; if it does, the host's default action ends the process). Installing again replaces
// both handlers and keeps the first previous actions.
void host_fault_install(host_fault_handler first, host_fault_handler unhandled);

// Gives the calling thread an alternate signal stack, so that its faults are handled even when its
// own stack is exhausted. Every thread the runtime creates or attaches calls it once; calling it
// again does nothing.
void host_fault_attach_thread();

// Releases the calling thread's alternate signal stack; for threads that end while the process runs.
void host_fault_detach_thread();

// Copies `size` bytes from `address` without faulting. False when any byte is unreadable.
bool host_fault_read_memory(uint64_t address, void* buffer, size_t size);

// Copies up to `size` bytes from `address` without faulting, one host page at a time, and stops at
// the first page that cannot be read: for code and records of the guest whose end is not known
// before they are read. Returns the bytes copied.
size_t host_fault_read_prefix(uint64_t address, void* buffer, size_t size);

// Copies `size` bytes to `address` without faulting. False when any byte is not writable.
bool host_fault_write_memory(uint64_t address, const void* buffer, size_t size);

// The calling thread's host thread id.
uint64_t host_thread_id();
