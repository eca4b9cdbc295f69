// Faults of the game's code and of the program: rewritten-instruction breakpoints, the GPU side's
// tracked pages, recovery points, and one fatal report for everything else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/fault.h"

// Installs `vectored_fault` first in the chain and `unhandled_fault` behind everything (start-up
// step 6), and gives the calling thread its alternate signal stack. Other threads the runtime
// creates or attaches call host_fault_attach_thread.
void runtime_fault_install();

// The saved-register record of the instruction rewrite: flags, then the 16 general registers in
// encoding order (register n at index n + 1).
inline constexpr int isa_frame_words = 17;

// What the instruction rewrite offers the fault handler while a rewrite table is loaded.
struct runtime_fault_rewrite_hooks {
    // Emulates the breakpoint site at `address` on `frame`; 1 with the address to resume at stored in
    // `resume`, 0 when the breakpoint is not one of its sites.
    int (*trap)(uint64_t address, uint64_t* frame, uint64_t* resume);
    // True when `address` lies in a site's stub slot; gives the site's image offset and kind name.
    bool (*stub_site)(uint64_t address, uint64_t* site_offset, const char** kind_name);
    // Writes the rewrite report (the busiest sites) to stderr.
    void (*report)();
};

// Registers the rewrite's hooks when its table is loaded; null when none is.
void runtime_fault_set_rewrite(const runtime_fault_rewrite_hooks* hooks);

// The breakpoint trap: 0 (search on) while no rewrite table is loaded.
int isa_rewrite_trap(uint64_t address, uint64_t* frame, uint64_t* resume);

// The first handler of every fault.
FaultAction vectored_fault(host::Fault* fault);

// The handler of faults nothing else took: the fatal report. Never returns.
[[noreturn]] FaultAction unhandled_fault(host::Fault* fault);

// Writes the fatal report to stderr and ends the process with exit code 3; exactly one report is
// written however many threads fault.
[[noreturn]] void fatal_exception(host::Fault* fault);

// Room for one description.
inline constexpr size_t fault_description_size = 324;

// Describes an address for reports: "guest offset 0x..." inside the image (with the rewrite site it
// emulates, in a stub slot), "<module file>+0x..." inside a loaded module, else "0x...".
void describe_address(char* buffer, uint64_t address);
