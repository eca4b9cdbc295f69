// The fault record of real faults (codes, addresses, access kinds, registers), resuming with changed
// registers, passing faults on to a handler installed earlier, alternate stacks and checked reads.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include "host/fault.h"

extern "C" {
// The load is the first instruction and 3 bytes long: the tests expect the fault at the function's
// own address and resume 3 bytes on. What rax holds then is the return value.
uint64_t case_read(const uint64_t* address);
void case_write(uint64_t* address, uint64_t value);
void case_execute(void* address);
void case_breakpoint();
void case_illegal();
uint32_t case_divide(uint32_t dividend, uint32_t divisor);
// Loads each general register except rsp with 0x1100 plus its index, faults once on a 3-byte
// instruction, then stores the registers it resumed with into out, by the same index.
void case_registers(uint64_t out[16]);
}

namespace {

// How the test handler resumes the faulting thread.
enum class Resume { step_over, return_from_call, as_is, set_registers };

// Filled in by test_handler during the fault and read by the test once the faulting call has
// returned. A test that faults more than once must reset it in between, or count adds up.
struct Observed {
    int count = 0;
    host::Fault fault{};
    uint64_t rip = 0;
    uint64_t flags = 0;
    uint64_t registers[fault_register_count] = {};
    uint64_t handler_stack = 0;  // an address on the stack the handler ran on
};

// The handler gets nothing from the test but the fault, so resume and step_bytes are set before
// the faulting call. The fixture does not reset them; they keep the last test's values.
Resume resume = Resume::as_is;
uint64_t step_bytes = 0;
Observed observed;

uint8_t* pass_on_page = nullptr;  // faults here go to the handler installed before ours
int previous_calls = 0;
uint64_t previous_address = 0;

FaultAction test_handler(host::Fault* fault) {
    // Checked before anything is recorded, so a fault that is passed on leaves observed untouched
    // and its count at 0.
    if (fault->has_access && fault->access_address == reinterpret_cast<uint64_t>(pass_on_page)) {
        return FaultAction::continue_search;
    }
    // The address of a local variable tells which stack the handler is running on.
    volatile char here = 0;
    observed.handler_stack = reinterpret_cast<uint64_t>(&here);
    observed.count++;
    observed.fault = *fault;
    observed.rip = host_fault_rip(fault);
    observed.flags = host_fault_flags(fault);
    for (int i = 0; i < fault_register_count; ++i) {
        observed.registers[i] = host_fault_register(fault, i);
    }
    switch (resume) {
    case Resume::step_over:
        // Integer results are returned in rax, so the interrupted function returns 0x5A5A, which
        // proves that the changed register reached the resumed thread.
        host_fault_set_register(fault, fault_rax, 0x5A5A);
        host_fault_set_rip(fault, host_fault_rip(fault) + step_bytes);
        break;
    // The call into the non-executable page has already pushed its return address. Taking rip from
    // the top of the stack and adding 8 to rsp does what a ret would do, so the caller goes on
    // normally.
    case Resume::return_from_call: {
        const uint64_t sp = host_fault_register(fault, fault_rsp);
        host_fault_set_rip(fault, *reinterpret_cast<const uint64_t*>(sp));
        host_fault_set_register(fault, fault_rsp, sp + 8);
        break;
    }
    // Enough for a breakpoint, whose saved rip is already past the instruction; a faulting load
    // resumed this way would fault again.
    case Resume::as_is:
        break;
    case Resume::set_registers:
        for (int i = 0; i < fault_register_count; ++i) {
            // The resumed code still needs its stack, so rsp keeps its value.
            if (i != fault_rsp) {
                host_fault_set_register(fault, i, 0x2200 + i);
            }
        }
        host_fault_set_rip(fault, host_fault_rip(fault) + 3);
        break;
    }
    return FaultAction::continue_execution;
}

// Ends the whole test process with status 99, since no handler is left that could resume the
// thread. It uses only write and _exit, which may be called from a signal handler.
FaultAction unexpected_unhandled(host::Fault*) {
    static const char text[] = "fault reached the unhandled handler\n";
    (void)!write(2, text, sizeof text - 1);
    _exit(99);
}

// A handler of the kind a library installs for its own faults: it steps over a 3-byte load.
void previous_handler(int, siginfo_t* info, void* context) {
    previous_calls++;
    previous_address = reinterpret_cast<uint64_t>(info->si_addr);
    // Without this step the return from the signal would run the same load again and fault without
    // end.
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP] += 3;
}

// Returns one zero-filled page with the given protection, or null when the mapping fails. The
// callers leave these pages mapped until the process ends.
uint8_t* map_page(int prot) {
    void* p = mmap(nullptr, static_cast<size_t>(getpagesize()), prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

// The order matters: previous_handler has to own SIGSEGV before host_fault_install runs, or there
// is no earlier handler to pass faults to. SetUp runs for each test, and a repeated sigaction
// would put previous_handler back in front, hence call_once.
void install_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        pass_on_page = map_page(PROT_NONE);
        struct sigaction action{};
        action.sa_sigaction = previous_handler;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, nullptr);
        host_fault_install(test_handler, unexpected_unhandled);
    });
}

class HostFault : public ::testing::Test {
protected:
    void SetUp() override {
        install_once();
        observed = Observed{};
    }
};

uint64_t address_of(const void* p) {
    return reinterpret_cast<uint64_t>(p);
}

TEST_F(HostFault, RecordsCodeAddressAndAccessOfEachKind) {
    uint8_t* none = map_page(PROT_NONE);
    uint8_t* read_only = map_page(PROT_READ);
    uint8_t* no_exec = map_page(PROT_READ | PROT_WRITE);
    ASSERT_TRUE(none && read_only && no_exec);

    struct Case {
        const char* name;
        // The pages come in as parameters because only a lambda without captures converts to a
        // plain function pointer.
        void (*run)(uint8_t* none, uint8_t* read_only, uint8_t* no_exec);
        Resume resume;
        uint64_t step;
        uint32_t code;
        bool has_access;
        uint64_t access;
        uint8_t* access_page;   // the address accessed, when has_access
        uint64_t instruction;   // where it happened, 0: at the accessed address
    };
    // The step is the length of the faulting instruction. In the divide row the instruction starts
    // 4 bytes into case_divide and is 2 bytes long, so the thread resumes at offset 6 with 0x5A5A
    // in rax.
    const Case cases[] = {
        {"read", [](uint8_t* n, uint8_t*, uint8_t*) { EXPECT_EQ(case_read(reinterpret_cast<uint64_t*>(n)), 0x5A5Au); },
         Resume::step_over, 3, fault_code_access_violation, true, fault_access_read, none, address_of((void*)case_read)},
        {"write", [](uint8_t*, uint8_t* r, uint8_t*) { case_write(reinterpret_cast<uint64_t*>(r), 7); },
         Resume::step_over, 3, fault_code_access_violation, true, fault_access_write, read_only,
         address_of((void*)case_write)},
        {"execute", [](uint8_t*, uint8_t*, uint8_t* x) { case_execute(x); },
         Resume::return_from_call, 0, fault_code_access_violation, true, fault_access_execute, no_exec, 0},
        {"breakpoint", [](uint8_t*, uint8_t*, uint8_t*) { case_breakpoint(); },
         Resume::as_is, 0, fault_code_breakpoint, false, 0, nullptr, address_of((void*)case_breakpoint)},
        {"illegal", [](uint8_t*, uint8_t*, uint8_t*) { case_illegal(); },
         Resume::step_over, 2, fault_code_illegal_instruction, false, 0, nullptr, address_of((void*)case_illegal)},
        {"divide", [](uint8_t*, uint8_t*, uint8_t*) { EXPECT_EQ(case_divide(10, 0), 0x5A5Au); },
         Resume::step_over, 2, fault_code_int_divide_by_zero, false, 0, nullptr, address_of((void*)case_divide) + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        observed = Observed{};
        resume = c.resume;
        step_bytes = c.step;
        c.run(none, read_only, no_exec);
        // Zero would mean that nothing was reported, and more than one that the thread resumed on
        // the faulting instruction. The fields below describe a single fault only when this holds.
        ASSERT_EQ(observed.count, 1);
        EXPECT_EQ(observed.fault.code, c.code);
        EXPECT_EQ(observed.fault.has_access, c.has_access);
        if (c.has_access) {
            EXPECT_EQ(observed.fault.access, c.access);
            EXPECT_EQ(observed.fault.access_address, address_of(c.access_page));
        }
        // For the execute row the fetch itself faults, so the instruction address and the accessed
        // address are both the start of no_exec.
        const uint64_t instruction = c.instruction ? c.instruction : address_of(c.access_page);
        EXPECT_EQ(observed.fault.address, instruction);
    }
    // The thread resumes after the breakpoint, while the record names the breakpoint itself.
    observed = Observed{};
    resume = Resume::as_is;
    case_breakpoint();
    EXPECT_EQ(observed.rip, address_of((void*)case_breakpoint) + 1);
}

TEST_F(HostFault, ReadsAndWritesEveryGeneralRegister) {
    resume = Resume::set_registers;
    uint64_t out[16] = {};
    case_registers(out);
    ASSERT_EQ(observed.count, 1);
    // The faulting access goes through the register with index 0, which holds 0x1100 + 0.
    EXPECT_EQ(observed.fault.access_address, 0x1100u);
    for (int i = 0; i < fault_register_count; ++i) {
        if (i == fault_rsp) {
            EXPECT_NE(observed.registers[i], 0u);
            continue;
        }
        // Register 5, for example, must be seen as 0x1105 in the handler and come back as 0x2205,
        // so two swapped indexes fail the test.
        EXPECT_EQ(observed.registers[i], 0x1100u + i) << "register " << i;
        EXPECT_EQ(out[i], 0x2200u + i) << "register " << i;
    }
    EXPECT_NE(observed.flags & 0x2, 0u);  // the always-set bit of the flags
}

TEST_F(HostFault, ContinueSearchPassesTheFaultToTheEarlierHandler) {
    previous_calls = 0;
    // The result is ignored: previous_handler moves only rip, so rax holds nothing the test has
    // set.
    case_read(reinterpret_cast<const uint64_t*>(pass_on_page));
    EXPECT_EQ(previous_calls, 1);
    EXPECT_EQ(previous_address, address_of(pass_on_page));
    EXPECT_EQ(observed.count, 0);
}

TEST_F(HostFault, FaultsOfOtherThreadsReachTheHandlerOnTheirOwnStacks) {
    uint8_t* none = map_page(PROT_NONE);
    resume = Resume::step_over;
    step_bytes = 3;
    bool had_stack = false;
    bool handled_on_it = false;
    bool released = false;
    // The worker writes plain variables, observed included; the join below orders those writes
    // before the checks.
    std::thread worker([&] {
        host_fault_attach_thread();
        // With a null first argument sigaltstack changes nothing and only reports the calling
        // thread's current alternate stack.
        stack_t stack{};
        sigaltstack(nullptr, &stack);
        had_stack = !(stack.ss_flags & SS_DISABLE) && stack.ss_size >= 64 * 1024;
        case_read(reinterpret_cast<const uint64_t*>(none));
        const uint64_t low = reinterpret_cast<uint64_t>(stack.ss_sp);
        handled_on_it = observed.handler_stack >= low && observed.handler_stack < low + stack.ss_size;
        host_fault_detach_thread();
        sigaltstack(nullptr, &stack);
        released = (stack.ss_flags & SS_DISABLE) != 0;
    });
    worker.join();
    EXPECT_TRUE(had_stack);
    EXPECT_TRUE(handled_on_it);
    EXPECT_TRUE(released);
    EXPECT_EQ(observed.count, 1);
}

TEST(HostFaultRead, ChecksEveryByte) {
    const long page = getpagesize();
    uint8_t* two = static_cast<uint8_t*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(two, MAP_FAILED);
    std::memcpy(two + page - 8, "ABCDEFGH", 8);
    // Protected only after the copy, so the last 8 bytes before the gap are known and the next
    // byte cannot be read.
    ASSERT_EQ(mprotect(two + page, page, PROT_NONE), 0);

    char buffer[16] = {};
    EXPECT_TRUE(host_fault_read_memory(address_of(two + page - 8), buffer, 8));
    EXPECT_EQ(std::memcmp(buffer, "ABCDEFGH", 8), 0);
    // The first 8 of the 16 bytes are readable, yet the whole read is refused.
    EXPECT_FALSE(host_fault_read_memory(address_of(two + page - 8), buffer, 16));  // runs into the gap
    EXPECT_FALSE(host_fault_read_memory(address_of(two + page), buffer, 8));
    EXPECT_FALSE(host_fault_read_memory(0, buffer, 8));
}

// A prefix read stops at the first page that cannot be read and keeps what came before it, also
// from inside a page and at the very end of the address space.
TEST(HostFaultRead, APrefixStopsAtTheFirstUnreadablePage) {
    const long page = getpagesize();
    uint8_t* three = static_cast<uint8_t*>(
        mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(three, MAP_FAILED);
    std::memset(three, 'a', 2 * page);
    std::memcpy(three + 2 * page - 4, "WXYZ", 4);
    ASSERT_EQ(mprotect(three + 2 * page, page, PROT_NONE), 0);

    std::vector<char> buffer(3 * page);
    // The read starts 8 bytes into the first page and stops at the third: with 4096-byte pages
    // that is 8184 bytes, and WXYZ lands at buffer offset 8180.
    EXPECT_EQ(host_fault_read_prefix(address_of(three + 8), buffer.data(), buffer.size()),
              static_cast<size_t>(2 * page - 8));
    EXPECT_EQ(std::memcmp(buffer.data() + 2 * page - 12, "WXYZ", 4), 0);
    EXPECT_EQ(host_fault_read_prefix(address_of(three), buffer.data(), 16), 16u) << "all of it";
    EXPECT_EQ(host_fault_read_prefix(address_of(three + 2 * page), buffer.data(), 16), 0u);
    EXPECT_EQ(host_fault_read_prefix(0, buffer.data(), 16), 0u);
    // Only 4 bytes remain up to the top of the address space, so start plus length wraps around to
    // a low address.
    EXPECT_EQ(host_fault_read_prefix(~uint64_t{0} - 3, buffer.data(), 16), 0u);
    munmap(three, 3 * page);
}

TEST(HostFaultWrite, ChecksEveryByteAndTheProtection) {
    const long page = getpagesize();
    uint8_t* three = static_cast<uint8_t*>(
        mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(three, MAP_FAILED);
    // The three pages are now writable, inaccessible and read-only, in that order.
    ASSERT_EQ(mprotect(three + page, page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(three + 2 * page, page, PROT_READ), 0);

    EXPECT_TRUE(host_fault_write_memory(address_of(three + page - 8), "ABCDEFGH", 8));
    EXPECT_EQ(std::memcmp(three + page - 8, "ABCDEFGH", 8), 0);
    EXPECT_FALSE(host_fault_write_memory(address_of(three + page - 8), "0123456789abcdef", 16));  // into the gap
    EXPECT_FALSE(host_fault_write_memory(address_of(three + 2 * page), "x", 1));  // read-only
    // Anonymous memory starts as zeros, so a zero here shows that the refused write left the byte
    // alone.
    EXPECT_EQ(three[2 * page], 0);
    EXPECT_FALSE(host_fault_write_memory(0, "x", 1));
    munmap(three, 3 * page);
}

} // namespace
