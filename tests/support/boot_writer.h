// Writes boot images in every version of the format, valid or deliberately malformed: the loader's
// tests describe an image field by field, and the guest build turns linked guest programs into
// images through the same code (boot_elf.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvex::test {

struct BootSegment {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t prot = 0;   // bit 0 execute, bit 1 write, bit 2 read
};

enum : uint64_t { kProtExec = 1, kProtWrite = 2, kProtRead = 4 };

struct BootRelocation {
    uint64_t offset = 0;
    uint64_t kind = 0;   // 0 image-relative pointer, 1 function import, 2 data import
    uint64_t value = 0;  // kind 0: target image offset; kinds 1 and 2: import index
    uint64_t addend = 0;
};

struct BootModule {
    uint64_t base = 0;
    uint64_t size = 0;
    uint64_t init = 0;
    uint64_t tls_offset = 0;
    uint64_t tls_memsz = 0;
    uint64_t tls_filesz = 0;
    uint64_t tls_module_id = 0;   // written by ORVEXB05 only (ORVEXB03/04 imply 2)
};

struct BootBinding {
    uint64_t import_index = 0;
    uint64_t offset = 0;
    uint64_t kind = 1;   // 1 function, 2 data
};

struct BootTls {
    uint64_t offset = 0;
    uint64_t filesz = 0;
    uint64_t memsz = 0;
    uint64_t align = 0;
};

struct BootImage {
    int version = 5;            // 1..5: selects the layout and the magic
    std::string magic;          // written instead of "ORVEXB0<version>" when not empty (any length)
    uint64_t entry = 0;
    uint64_t capabilities = 1;  // not written by version 1
    std::vector<BootSegment> segments;
    std::vector<BootRelocation> relocations;
    // Each name fills a 128-byte slot, zero padded; a name of 128 bytes or more is cut to exactly
    // 128 bytes and so has no terminating NUL.
    std::vector<std::string> imports;
    // Version 3 and 4 write exactly one module record (the first, or zeros); version 5 writes all.
    std::vector<BootModule> modules;
    std::vector<BootBinding> bindings;
    uint64_t procparam = 0;
    BootTls main_tls;           // versions 4 and 5
    std::vector<uint8_t> image;

    // Header counts written instead of the real ones (the arrays are written as they are).
    std::optional<uint64_t> image_size;
    std::optional<uint64_t> segment_count;
    std::optional<uint64_t> relocation_count;
    std::optional<uint64_t> import_count;
    std::optional<uint64_t> module_count;
    std::optional<uint64_t> binding_count;
    std::string trailing;       // bytes after the memory image
};

// The file bytes of `boot`.
std::string SerializeBoot(const BootImage& boot);

// Writes the file; false when it cannot be written.
bool WriteBootFile(const std::string& path, const BootImage& boot);

// A small valid image: `image_pages` pages of zeros, one read+execute segment over the first page
// with the entry at offset 0 (returning 0), one read+write segment over the rest, no imports. Version 3
// and later get one module over the whole image with its init at offset 0 and the process
// parameters at the first writable page.
BootImage MinimalBoot(int version, uint64_t image_pages = 2);

} // namespace orvex::test
