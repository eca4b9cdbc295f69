// Instruction rewrite: the table of sites that use instruction sets the processor may lack, its check
// against the image, and the patching of each site to a stub or a breakpoint that runs the emulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "runtime/isa_emulate.h"
#include "runtime/sha256.h"

inline constexpr uint32_t isa_max_sites = 0x10'0000;
inline constexpr size_t isa_header_size = 64;
inline constexpr size_t isa_record_size = 64;
inline constexpr size_t isa_stub_slot_size = 256;

enum : uint8_t {
    isa_form_jump = 0,
    isa_form_relocate = 1,
    isa_form_breakpoint = 2,
    isa_form_not_emulable = 3,
};

// A loaded table; the records' forms may change when patching falls back to a breakpoint.
struct isa_table {
    isa_site_record* sites;
    uint64_t* counters;  // executions per site
    uint8_t* trap_stub;  // per site: 1 when its breakpoint continues in its stub
    uint32_t site_count;
    uint32_t reserved;   // the header's reserved word, kept as read
    uint64_t image_size;
    uint8_t digest[sha256_digest_size];
    uint8_t* image;      // set by isa_rewrite_apply
    uint8_t* stub_area;
};

struct isa_rewrite_result {
    uint32_t rewritten, jump, relocated, breakpoint, skipped, not_emulable;
};

// Reads and checks a table file; null after an "ISA: " line on stderr when it is refused.
isa_table* isa_table_load(const char* path);
void isa_table_free(isa_table* table);

// 0 when the image has the table's size and SHA-256 digest.
int isa_table_matches(const isa_table* table, const uint8_t* image, uint64_t image_size);

uint64_t isa_stub_area_size(const isa_table* table);

// Patches the sites whose instruction set is in `mask`; the stubs go to `stub_area`
// (isa_stub_area_size bytes, writable, within rel32 reach of the image).
isa_rewrite_result isa_rewrite_apply(isa_table* table, uint8_t* image, uint8_t* stub_area, uint32_t mask);

// The breakpoint at `address`: 1 with the address to resume at in `resume` (the site's stub, which
// emulates it and returns behind it, or, without a stub, behind the site after emulating it on
// `frame`); 0 when it is not a breakpoint site of the table.
int isa_rewrite_trap(isa_table* table, uint64_t address, uint64_t* frame, uint64_t* resume);

// The site whose stub slot holds `address`, or -1.
int64_t isa_rewrite_site_of_stub(const isa_table* table, uint64_t address);

// Describes the instruction at `code` (image offset `offset`, at most `available` bytes) as a site:
// length, kind, operand size and operands, the bytes, and the form its length allows (jump, or
// breakpoint for four bytes), not emulable when a memory operand is segment-based. False when it
// does not decode or is no kind of site.
bool isa_describe_site(const uint8_t* code, size_t available, uint64_t offset, isa_site_record* record);

// Whether the instruction at `code` cannot run elsewhere unchanged (relative, RIP- or EIP-relative,
// or a call, whose return address would be its own); its length in `length` (0, and true, when it
// does not decode).
bool isa_position_dependent(const uint8_t* code, size_t available, size_t* length);

const char* isa_kind_name(uint8_t kind);
uint32_t isa_site_set(const isa_site_record* record);

// The most executed sites (at most 10), busiest first.
void isa_rewrite_report(const isa_table* table, FILE* stream);
// The same text into `text` without allocating (for fault handlers); returns its length.
size_t isa_rewrite_format_report(const isa_table* table, char* text, size_t capacity);
void isa_report_hook();

// ---- start-up ------------------------------------------------------------------------------------

// The table file of "--isa-rewrite" (null when none) and the names of the missing sets for the STOP
// lines; set before the boot file is loaded.
void isa_startup_configure(const char* path, const char* missing_sets);

// Loads the configured table while the boot file is read; returns the stub area size in bytes.
uint64_t isa_startup_load();

// Matches the loaded table against the image as read; stops with code 20 when it does not match,
// or when the table could not be loaded and the processor lacks a set.
void isa_startup_match(const uint8_t* image, uint64_t image_size);

// The table of this process once loaded and matched, else null.
isa_table* isa_loaded_table();
