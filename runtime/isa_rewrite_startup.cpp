// The rewrite of this process: the table of "--isa-rewrite" loaded while the boot file is read,
// matched against the image, and offered to the fault handler and the exit report.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "runtime/cpu.h"
#include "runtime/fault.h"
#include "runtime/isa_rewrite.h"
#include "runtime/startup.h"

namespace {

// Null means no table was asked for; loading and matching then do nothing.
const char* startup_path = nullptr;
const char* startup_missing = "";
isa_table* startup_table = nullptr;  // loaded, not yet matched
// The fault hooks below use this without a null check, which holds because they are registered
// only after it is set.
isa_table* process_table = nullptr;  // loaded and matched

// ---- what the fault handler asks ---------------------------------------------------------------------

int fault_trap(uint64_t address, uint64_t* frame, uint64_t* resume) {
    return isa_rewrite_trap(process_table, address, frame, resume);
}

// Writes the two outputs only when it returns true; a negative index means the address lies in no
// stub slot.
bool fault_stub_site(uint64_t address, uint64_t* site_offset, const char** kind_name) {
    const int64_t i = isa_rewrite_site_of_stub(process_table, address);
    if (i < 0) {
        return false;
    }
    *site_offset = process_table->sites[i].offset;
    *kind_name = isa_kind_name(process_table->sites[i].kind);
    return true;
}

// Formats into a stack buffer and uses write directly, because a fault may have interrupted code
// that holds the heap or a stream lock.
void fault_report() {
    char text[1024];
    const size_t length = isa_rewrite_format_report(process_table, text, sizeof text);
    // write may take only part of the text, so the rest is sent again; an error or zero ends the
    // loop, which could otherwise spin.
    for (size_t done = 0; done < length;) {
        const ssize_t written = write(STDERR_FILENO, text + done, length - done);
        if (written <= 0) {
            break;
        }
        done += static_cast<size_t>(written);
    }
}

const runtime_fault_rewrite_hooks fault_hooks = {fault_trap, fault_stub_site, fault_report};

} // namespace

void isa_report_hook() {
    isa_rewrite_report(process_table, stdout);
}

// ---- start-up -------------------------------------------------------------------------------------

void isa_startup_configure(const char* path, const char* missing_sets) {
    startup_path = path;
    startup_missing = missing_sets;
}

// A refused table gives 0, just as no table does; isa_startup_match decides later whether the
// process may go on.
uint64_t isa_startup_load() {
    if (startup_path == nullptr) {
        return 0;
    }
    startup_table = isa_table_load(startup_path);
    return startup_table != nullptr ? isa_stub_area_size(startup_table) : 0;
}

void isa_startup_match(const uint8_t* image, uint64_t image_size) {
    if (startup_path == nullptr) {
        return;
    }
    const bool usable = startup_table != nullptr && isa_table_matches(startup_table, image, image_size) == 0;
    // A loaded table that does not match stops the process in every case. One that failed to load
    // stops it only when the processor lacks a set; otherwise the process goes on with
    // process_table null.
    if (!usable && (startup_table != nullptr || cpu_missing_sets != 0)) {
        std::printf("STOP: this CPU lacks %s and no rewrite table matches the image\n", startup_missing);
        std::fflush(stdout);
        std::_Exit(exit_code_cpu_refusal);
    }
    if (usable) {
        process_table = startup_table;
        runtime_fault_set_rewrite(&fault_hooks);
    }
}

isa_table* isa_loaded_table() {
    return process_table;
}
