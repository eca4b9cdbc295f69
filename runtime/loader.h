// The boot file: its reader (usable in-process, returning its error instead of ending the process),
// and the loader that places the image, protects it, sets up the linked modules and calls the
// game's entry.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint64_t boot_max_image_size = 0x2000'0000;
inline constexpr uint64_t boot_max_segments = 64;
inline constexpr uint64_t boot_max_relocations = 1'000'000;
inline constexpr uint64_t boot_max_imports = 100'000;
inline constexpr uint64_t boot_max_modules = 16;
inline constexpr size_t boot_name_size = 128;

struct boot_segment {
    uint64_t offset, size, prot;  // prot: bit 0 execute, bit 1 write, bit 2 read
};

struct boot_module {
    uint64_t base, size, init, tls_offset, tls_memsz, tls_filesz, tls_module_id;
};

struct boot_relocation {
    uint64_t offset, kind, value, addend;  // kind 0 image-relative, 1 function import, 2 data import
};

struct boot_tls {
    uint64_t offset, filesz, memsz, align;
};

// Everything the boot file says, and the image once read.
struct boot_file {
    int version;  // 1..5
    uint64_t image_size, entry, segment_count, relocation_count, import_count, capabilities;
    uint64_t module_count, binding_count, procparam;
    boot_tls main_tls;
    boot_module modules[boot_max_modules];
    boot_segment segments[boot_max_segments];
    char* names;                    // import_count x 128 bytes
    boot_relocation* relocations;   // relocation_count records
    uint64_t* binding_offset;       // per import: native implementation offset, 0 = none
    uint8_t* binding_kind;          // per import: 1 function, 2 data
    uint8_t* image;                 // image_size bytes, at the start of `image_area`
    uint64_t image_area;            // bytes allocated for the image (whole pages, plus the stub area)
};

// Where the reader takes its bytes from. `read` returns the bytes it delivered (fewer at the end).
// `remaining` is the number of bytes left when known (a file's size), else UINT64_MAX.
struct boot_source {
    void* context;
    size_t (*read)(void* context, void* buffer, size_t size);
    uint64_t remaining;
};

// The reader's calls out: `start` receives the header's capabilities (runtime_start), `allocate`
// the image area size (null when nothing can be allocated). `page_size` is the host page size.
struct boot_reader_hooks {
    void (*start)(void* context, uint64_t capabilities);
    void* (*allocate)(void* context, uint64_t size);
    void* context;
    uint64_t page_size;
    // Bytes of instruction-rewrite stubs to allocate behind the image (null: none); called once the
    // file's metadata has passed its checks.
    uint64_t (*stub_area)(void* context) = nullptr;
};

// Reads and checks a boot file (loading steps 1 to 7 after the file is open). Returns null on
// success, else the message of the first failed check; on failure `out` holds nothing to release
// but what `runtime_boot_release` frees. The image area comes from `hooks->allocate`.
const char* runtime_boot_read(boot_source* source, const boot_reader_hooks* hooks, boot_file* out);

// Frees the reader's tables (names, relocations, bindings); not the image area.
void runtime_boot_release(boot_file* file);

// True when `offset` lies in a segment (one with the execute bit when `executable`).
bool runtime_boot_in_segment(const boot_file* file, uint64_t offset, bool executable);

// True when [begin, end) lies inside one segment.
bool runtime_boot_range_in_segment(const boot_file* file, uint64_t begin, uint64_t end, bool executable);

// ---- the loader of this process -------------------------------------------------------------------

// Steps 1 to 7: opens, reads and checks the boot file and fills the image; ends the process through
// `fail` on any error. With `strict_imports` the runtime starts with capabilities 0.
void runtime_loader_load(const char* path, bool strict_imports);

// The instruction rewrite's part in step 7: `stub_area` gives the bytes of stubs to allocate behind
// the image, `match` checks the table against the image as read (and may stop the process).
void runtime_loader_set_rewrite(uint64_t (*stub_area)(), void (*match)(const uint8_t* image, uint64_t image_size));

// The loaded boot file (valid after runtime_loader_load).
const boot_file* runtime_loader_boot();
uint8_t* runtime_loader_image();
uint64_t runtime_loader_page_size();

// Native bindings are allowed: not "--strict-imports", an ORVEXB03 file or later, capabilities bit 0.
bool runtime_loader_native_allowed();

// Read-write pages for loader areas: low memory first, then anywhere; `fail` when neither works.
void* runtime_loader_allocate(uint64_t size);

// Host protection of [address, address + size) from the segment bits; `fail` when refused.
void runtime_loader_protect_range(void* address, uint64_t size, uint64_t prot);

// Set before the GPU side starts; the fault handlers read it.
void runtime_loader_set_gpu_enabled(bool enabled);
bool runtime_loader_gpu_enabled();

// True once the game's entry is being called.
bool runtime_loader_entered_game();

// Step 8: trampolines and stubs execute+read, the image no access but its segments, the entry check
// and the "Mapped" line.
void runtime_loader_protect();

// Step 9 (only when native bindings are allowed): module TLS, main TLS and thread, process
// parameters and the linked modules' initialisers.
void runtime_loader_native_setup();

// Step 10: calls the game's entry; never returns.
[[noreturn]] void runtime_loader_enter();
