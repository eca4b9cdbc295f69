// Reading and checking a boot file: every fixed field, the limits, the linked modules, native
// bindings, segments, import names and relocations, and the memory image.
#include "runtime/loader.h"

#include <cstdlib>
#include <cstring>

namespace {

// Turns a forward-only byte source into a filled boot_file through stages that run in a fixed
// order, each returning null or the message of its first failed check, which stops the chain.
// Later stages rely on what earlier ones established: the header's counts bound the later loops,
// and relocations need the segment table. Modules and bindings are read before the segments are
// known, so they are tested against them in a separate pass. The image comes last, so that its
// memory is requested only once everything else has passed.
uint64_t round_up(uint64_t value, uint64_t to) {
    return (value + to - 1) / to * to;
}

// ---- reading ------------------------------------------------------------------------------------

bool read_exact(boot_source* source, void* buffer, size_t size) {
    const size_t got = source->read(source->context, buffer, size);
    // UINT64_MAX means the size is unknown and must stay untouched: one decrement would make it
    // look like a known size, and read_image would then refuse the file.
    if (source->remaining != UINT64_MAX) {
        source->remaining -= got <= source->remaining ? got : source->remaining;
    }
    // A short read counts as failure and is not retried, so the source must deliver the full
    // amount unless it has reached its end.
    return got == size;
}

bool read64(boot_source* source, uint64_t* value) {
    uint8_t bytes[8];
    if (!read_exact(source, bytes, sizeof bytes)) {
        return false;
    }
    uint64_t v = 0;
    // Builds the value from the last byte down, so the file is little-endian whatever the host:
    // bytes 34 12 followed by zeros give 0x1234.
    for (int i = 7; i >= 0; --i) {
        v = v << 8 | bytes[i];
    }
    *value = v;
    return true;
}

// Callers pass the address of a struct's first field to fill several in a row, so the field order
// of boot_segment, boot_module, boot_relocation and boot_tls is the file's order and can't be
// rearranged freely.
bool read64s(boot_source* source, uint64_t* values, int count) {
    for (int i = 0; i < count; ++i) {
        if (!read64(source, &values[i])) {
            return false;
        }
    }
    return true;
}

// An all-zero record passes, which is what version 3 relies on, since it reads no main TLS.
// Testing the offset first keeps the subtraction from wrapping. The last term accepts 0 and powers
// of two: 16 & 15 is 0, while 48 & 47 is 32 and is refused.
bool main_tls_valid(const boot_tls& t, uint64_t image_size) {
    return t.filesz <= t.memsz && t.memsz <= 0x10'0000 && t.offset <= image_size &&
           t.filesz <= image_size - t.offset && t.align <= 4096 && (t.align & (t.align - 1)) == 0;
}

// The base is tested first so that image_size - base can't wrap. The initialiser must lie inside
// the module: with base 0x1000 and size 0x200, 0x11FF passes and 0x1200 does not.
bool module_valid(const boot_module& m, uint64_t image_size) {
    if (m.base >= image_size || m.size < 1 || m.size > image_size - m.base || m.init < m.base ||
        m.init - m.base >= m.size) {
        return false;
    }
    // Id 0 marks a module without TLS; its other TLS fields are then left unchecked, here and in
    // cross_check.
    if (m.tls_module_id == 0) {
        return true;
    }
    return m.tls_offset < image_size && m.tls_memsz <= image_size - m.tls_offset && m.tls_memsz <= 0x10'0000 &&
           m.tls_filesz <= m.tls_memsz && m.tls_module_id <= 7 && m.tls_module_id != 1;
}

bool relocation_valid(const boot_file* f, const boot_relocation& r, uint64_t page) {
    // The first test keeps offset + 8 from wrapping. All 8 bytes must fall in one segment, so a
    // slot straddling two adjacent segments is refused.
    if (r.offset > UINT64_MAX - 8 || !runtime_boot_range_in_segment(f, r.offset, r.offset + 8, false)) {
        return false;
    }
    // For kinds 1 and 2 the value is an import index; for kind 0 it is not, so the import count
    // doesn't apply.
    if (r.kind > 2 || (r.kind != 0 && r.value >= f->import_count)) {
        return false;
    }
    return (r.kind == 2 || r.addend == 0) && r.addend < page;
}

const char* read_header(boot_source* source, const boot_reader_hooks* hooks, boot_file* f) {
    char magic[8];
    if (!read_exact(source, magic, sizeof magic) || std::memcmp(magic, "ORVEXB0", 7) != 0 || magic[7] < '1' ||
        magic[7] > '5') {
        return "bad boot file signature";
    }
    f->version = magic[7] - '0';
    uint64_t header[5];
    if (!read64s(source, header, 5)) {
        return "truncated boot file";
    }
    f->image_size = header[0];
    f->entry = header[1];
    f->segment_count = header[2];
    f->relocation_count = header[3];
    f->import_count = header[4];
    // Version 1 has no capabilities word and keeps 0.
    f->capabilities = 0;
    if (f->version >= 2) {
        if (!read64(source, &f->capabilities)) {
            return "truncated boot file";
        }
        if (f->capabilities >= 2) {
            return "unknown runtime capabilities";
        }
    }
    // Runs before the limits below are checked, so the hook has already been called when a file is
    // refused for its sizes.
    hooks->start(hooks->context, f->capabilities);
    // These limits keep later arithmetic and fixed arrays in range: the names take at most 100,000
    // x 128 = 12,800,000 bytes, and segment_count can't pass the end of segments.
    if (f->image_size < 1 || f->image_size > boot_max_image_size || f->entry >= f->image_size ||
        f->segment_count < 1 || f->segment_count > boot_max_segments ||
        f->relocation_count > boot_max_relocations || f->import_count > boot_max_imports) {
        return "boot file limits exceeded";
    }
    // At least one slot, because calloc may return null for a zero size and that would read as a
    // failed allocation. The zero fill matters too: kind 0 means unbound.
    const uint64_t slots = f->import_count ? f->import_count : 1;
    f->binding_offset = static_cast<uint64_t*>(std::calloc(slots, sizeof(uint64_t)));
    f->binding_kind = static_cast<uint8_t*>(std::calloc(slots, 1));
    if (!f->binding_offset || !f->binding_kind) {
        return "allocation failed";
    }
    return nullptr;
}

const char* read_metadata(boot_source* source, boot_file* f) {
    // Versions 1 and 2 carry no metadata; the zeroed counts then mean no modules and no bindings.
    if (f->version < 3) {
        return nullptr;
    }
    if (f->version == 3 || f->version == 4) {
        boot_module& m = f->modules[0];
        uint64_t v[8];
        if (!read64s(source, v, 8)) {
            return "truncated boot file";
        }
        // Versions 3 and 4 describe a single module and store no TLS module id, so it is fixed at
        // 2. The last two of the eight words are the binding count and procparam.
        m = {v[0], v[1], v[2], v[3], v[4], v[5], 2};
        f->module_count = 1;
        f->binding_count = v[6];
        f->procparam = v[7];
        if (f->version == 4 && !read64s(source, &f->main_tls.offset, 4)) {
            return "truncated boot file";
        }
    } else {
        if (!read64(source, &f->procparam) || !read64s(source, &f->main_tls.offset, 4) ||
            !read64(source, &f->module_count)) {
            return "truncated boot file";
        }
        // Must precede the loop, since modules has a fixed size.
        if (f->module_count < 1 || f->module_count > boot_max_modules) {
            return "invalid module count";
        }
        for (uint64_t i = 0; i < f->module_count; ++i) {
            if (!read64s(source, &f->modules[i].base, 7)) {
                return "truncated boot file";
            }
        }
        if (!read64(source, &f->binding_count)) {
            return "truncated boot file";
        }
    }
    if (!main_tls_valid(f->main_tls, f->image_size)) {
        return "invalid eboot TLS metadata";
    }
    for (uint64_t i = 0; i < f->module_count; ++i) {
        if (!module_valid(f->modules[i], f->image_size)) {
            return "invalid linked module metadata";
        }
    }
    // Each binding must name a different import, so more bindings than imports can't be valid.
    if (f->binding_count > f->import_count) {
        return "invalid binding count";
    }
    for (uint64_t i = 0; i < f->binding_count; ++i) {
        uint64_t b[3];
        if (!read64s(source, b, 3)) {
            return "truncated boot file";
        }
        // In the test below, index is compared with import_count before it is used to look up
        // binding_kind. A nonzero kind found there means the import is already bound, so
        // duplicates are refused.
        const uint64_t index = b[0], offset = b[1], kind = b[2];
        bool in_module = false;
        for (uint64_t m = 0; m < f->module_count; ++m) {
            in_module |= offset >= f->modules[m].base && offset - f->modules[m].base < f->modules[m].size;
        }
        // The kind marks a bound import: an implementation may sit at image offset 0.
        if (!in_module || index >= f->import_count || (kind != 1 && kind != 2) || f->binding_kind[index] != 0) {
            return "invalid native binding";
        }
        f->binding_offset[index] = offset;
        f->binding_kind[index] = static_cast<uint8_t>(kind);
    }
    return nullptr;
}

const char* read_tables(boot_source* source, boot_file* f, uint64_t page) {
    for (uint64_t i = 0; i < f->segment_count; ++i) {
        boot_segment& s = f->segments[i];
        if (!read64s(source, &s.offset, 3)) {
            return "truncated boot file";
        }
        // Comparing the size with what remains after the offset avoids a sum that could wrap. An
        // empty segment at the very end of the image is accepted if its offset is page-aligned.
        if (s.offset > f->image_size || s.size > f->image_size - s.offset || s.offset % page != 0 || s.prot >= 8) {
            return "bad segment";
        }
    }
    const uint64_t name_bytes = f->import_count * boot_name_size;
    f->names = static_cast<char*>(std::malloc(name_bytes ? name_bytes : boot_name_size));
    if (!f->names) {
        return "allocation failed";
    }
    if (!read_exact(source, f->names, name_bytes)) {
        return "truncated import names";
    }
    for (uint64_t i = 0; i < f->import_count; ++i) {
        // The terminator must be within the 128 bytes, so a name has at most 127 characters and
        // can be used as a C string.
        if (!std::memchr(f->names + i * boot_name_size, '\0', boot_name_size)) {
            return "unterminated import name";
        }
    }
    const uint64_t records = f->relocation_count ? f->relocation_count : 1;
    f->relocations = static_cast<boot_relocation*>(std::calloc(records, sizeof(boot_relocation)));
    if (!f->relocations) {
        return "allocation failed";
    }
    for (uint64_t i = 0; i < f->relocation_count; ++i) {
        boot_relocation& r = f->relocations[i];
        if (!read64s(source, &r.offset, 4)) {
            return "truncated boot file";
        }
        // Checked as soon as it is read, which works only because all segments were loaded above.
        if (!relocation_valid(f, r, page)) {
            return "bad relocation";
        }
    }
    return nullptr;
}

const char* cross_check(const boot_file* f) {
    if (f->module_count > 0) {
        for (uint64_t i = 0; i < f->module_count; ++i) {
            const boot_module& m = f->modules[i];
            // module_valid has already bounded the TLS offset and size by the image size, so their
            // sum can't wrap.
            if (!runtime_boot_in_segment(f, m.init, false) ||
                (m.tls_module_id != 0 &&
                 !runtime_boot_range_in_segment(f, m.tls_offset, m.tls_offset + m.tls_memsz, false))) {
                return "unmapped module metadata";
            }
        }
        // Covers the SDK version that step_start_gpu later copies from procparam + 16 without a
        // check of its own.
        if (f->procparam > UINT64_MAX - 64 ||
            !runtime_boot_range_in_segment(f, f->procparam, f->procparam + 64, false)) {
            return "unmapped procparam";
        }
    }
    for (uint64_t i = 0; i < f->import_count; ++i) {
        if (f->binding_kind[i] == 0) {
            continue;
        }
        if (!runtime_boot_in_segment(f, f->binding_offset[i], false)) {
            return "unmapped native export";
        }
        // Only functions need the execute bit; data imports (kind 2) may sit in any segment.
        if (f->binding_kind[i] == 1 && !runtime_boot_in_segment(f, f->binding_offset[i], true)) {
            return "native function is not executable";
        }
    }
    return nullptr;
}

const char* read_image(boot_source* source, const boot_reader_hooks* hooks, boot_file* f) {
    // A file whose size is known and wrong is refused before anything is allocated for it.
    if (source->remaining != UINT64_MAX && source->remaining != f->image_size) {
        return "incorrect memory image size";
    }
    // The instruction-rewrite stubs follow the image, in whole pages.
    const uint64_t stub_area = hooks->stub_area ? round_up(hooks->stub_area(hooks->context), hooks->page_size) : 0;
    // With 0x1000-byte pages an image of 0x12345 bytes takes 0x13000, and the stubs start there.
    // step_rewrite_instructions computes the same address, so the two roundings must agree.
    f->image_area = round_up(f->image_size, hooks->page_size) + stub_area;
    f->image = static_cast<uint8_t*>(hooks->allocate(hooks->context, f->image_area));
    if (!f->image) {
        return "VirtualAlloc failed";
    }
    uint8_t extra;
    // Asking for one byte more catches trailing data when the source's size was not known
    // beforehand.
    if (!read_exact(source, f->image, f->image_size) || source->read(source->context, &extra, 1) != 0) {
        return "incorrect memory image size";
    }
    return nullptr;
}

} // namespace

bool runtime_boot_in_segment(const boot_file* f, uint64_t offset, bool executable) {
    for (uint64_t i = 0; i < f->segment_count; ++i) {
        const boot_segment& s = f->segments[i];
        // Half-open, so an empty segment contains nothing. A segment without the execute bit
        // doesn't end the search; a later one may still match.
        if (offset >= s.offset && offset - s.offset < s.size && (!executable || (s.prot & 1))) {
            return true;
        }
    }
    return false;
}

bool runtime_boot_range_in_segment(const boot_file* f, uint64_t begin, uint64_t end, bool executable) {
    for (uint64_t i = 0; i < f->segment_count; ++i) {
        const boot_segment& s = f->segments[i];
        // The first two tests ensure end >= s.offset, so the subtraction can't wrap. An empty
        // range exactly at a segment's end passes.
        if (begin >= s.offset && end >= begin && end - s.offset <= s.size && (!executable || (s.prot & 1))) {
            return true;
        }
    }
    return false;
}

const char* runtime_boot_read(boot_source* source, const boot_reader_hooks* hooks, boot_file* out) {
    // Nulls every table pointer first, so runtime_boot_release works after a failure at any stage.
    // Tables from an earlier read must be released before reusing the struct, or they leak.
    std::memset(out, 0, sizeof *out);
    const char* error = read_header(source, hooks, out);
    if (!error) {
        error = read_metadata(source, out);
    }
    if (!error) {
        error = read_tables(source, out, hooks->page_size);
    }
    if (!error) {
        error = cross_check(out);
    }
    if (!error) {
        error = read_image(source, hooks, out);
    }
    return error;
}

void runtime_boot_release(boot_file* f) {
    std::free(f->names);
    std::free(f->relocations);
    std::free(f->binding_offset);
    std::free(f->binding_kind);
    // Clearing the pointers makes a second release harmless; the counts keep their values, so they
    // no longer describe readable tables.
    f->names = nullptr;
    f->relocations = nullptr;
    f->binding_offset = nullptr;
    f->binding_kind = nullptr;
}

