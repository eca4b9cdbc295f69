/*
 * Builds instruction-rewrite tables for tests and turns them into bytes or files, with overrides
 * that allow malformed ones. A boot file is read into a memory image and its executable ranges,
 * and the scan walks those ranges to produce site records. The caller puts the records into a
 * table that carries the image's size and digest, then serializes it. Record offsets are positions
 * in that same image, so the scan and the digest must be given the same bytes.
 */
#include "tests/support/isa_table_writer.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <Zydis/Zydis.h>

#include "runtime/isa_rewrite.h"
#include "runtime/loader.h"
#include "runtime/sha256.h"

namespace orvex::test {
namespace {

// Writes the lowest byte first whatever the host's byte order: 0x0102 in four bytes becomes 02 01
// 00 00.
void put(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

} // namespace

IsaTable IsaTableFor(const std::vector<uint8_t>& image) {
    IsaTable table;
    table.image_size = image.size();
    sha256(image.data(), image.size(), table.digest);
    return table;
}

std::vector<isa_site_record> ScanIsaSites(const std::vector<uint8_t>& image,
                                          const std::vector<std::pair<uint64_t, uint64_t>>& code_ranges,
                                          IsaFourByteForm four_byte_form) {
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    std::vector<isa_site_record> sites;
    for (const auto& [start, size] : code_ranges) {
        // Cuts a range off at the end of the image; one that starts past it yields no sites.
        const uint64_t end = start + size < image.size() ? start + size : image.size();
        for (uint64_t at = start; at < end;) {
            isa_site_record r;
            if (!isa_describe_site(image.data() + at, end - at, at, &r)) {
                ZydisDecodedInstruction instruction;
                const bool decodes = ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, nullptr, image.data() + at,
                                                                                 end - at, &instruction));
                // For an instruction that is not a site, only its length matters. Bytes that do
                // not decode are skipped one at a time until decoding succeeds again.
                at += decodes ? instruction.length : 1;
                continue;
            }
            const uint64_t next_at = at + r.length;
            size_t next_length = 0;
            if (r.form == isa_form_breakpoint && four_byte_form != IsaFourByteForm::breakpoint && next_at < end) {
                const bool dependent = isa_position_dependent(image.data() + next_at, end - next_at, &next_length);
                // A next_length still at zero keeps the breakpoint form, as does a
                // position-dependent neighbour unless relocate_always is asked for.
                if (next_length > 0 && (four_byte_form == IsaFourByteForm::relocate_always || !dependent)) {
                    r.form = isa_form_relocate;
                    r.next_length = static_cast<uint8_t>(next_length);
                    std::memcpy(r.next_bytes, image.data() + next_at, next_length);
                }
            }
            sites.push_back(r);
            // Steps over the site alone, not over the copied neighbour, which is examined in its
            // own right and may become a site too.
            at = next_at;
        }
    }
    return sites;
}

void FillUnusedIsaFields(std::vector<isa_site_record>& sites, uint8_t value) {
    for (isa_site_record& r : sites) {
        const bool two_sources = r.kind == isa_kind_andn || r.kind == isa_kind_bextr;
        if (!two_sources) {
            r.source2 = value;
        }
        // source2 counts only for the kinds that use it; otherwise a filler equal to
        // isa_memory_operand would make a register-only site look like a memory one.
        const bool memory = r.destination == isa_memory_operand || r.source1 == isa_memory_operand ||
                            (two_sources && r.source2 == isa_memory_operand);
        const bool image_relative = r.operand_flags & isa_operand_image_relative;
        if (!memory) {
            r.displacement = value;
        }
        // An image-relative operand keeps its displacement but uses neither base nor index, so
        // those two can be filled.
        if (!memory || image_relative) {
            r.base = value;
            r.index = value;
        }
        if (r.index == isa_memory_operand) {
            // The scale takes 0 or 8 rather than the filler itself, which need not be a valid
            // scale.
            r.scale = value == isa_memory_operand ? 0 : 8;
        } else if (!memory || image_relative) {
            r.scale = 8;
        }
    }
}

// The header takes 8 + 8 + 32 + 4 + 4 + 8 = 64 bytes, followed by the records and then the
// trailing bytes. A magic of another length is cut or zero-padded to 8, so the later fields keep
// their offsets.
std::string SerializeIsaTable(const IsaTable& table) {
    std::string out = table.magic;
    out.resize(8, '\0');
    put(out, table.image_size, 8);
    out.append(reinterpret_cast<const char*>(table.digest), 32);
    put(out, table.site_count.value_or(static_cast<uint32_t>(table.sites.size())), 4);
    put(out, table.reserved, 4);
    put(out, 0, 8);
    for (const isa_site_record& site : table.sites) {
        // Records are copied as they lie in memory, so the struct's layout is the file's layout.
        out.append(reinterpret_cast<const char*>(&site), sizeof site);
    }
    return out + table.trailing;
}

bool WriteIsaTable(const std::string& path, const IsaTable& table) {
    std::ofstream file(path, std::ios::binary);
    const std::string bytes = SerializeIsaTable(table);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

bool ReadBootImage(const std::string& path, std::vector<uint8_t>* image,
                   std::vector<std::pair<uint64_t, uint64_t>>* code_ranges) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    struct Memory {
        const std::string* bytes;
        size_t at;
    } memory{&bytes, 0};
    boot_source source{&memory,
                       [](void* context, void* buffer, size_t size) -> size_t {
                           auto* m = static_cast<Memory*>(context);
                           // Hands out at most what is left, so a read at the end returns zero
                           // bytes.
                           const size_t n = std::min(size, m->bytes->size() - m->at);
                           std::memcpy(buffer, m->bytes->data() + m->at, n);
                           m->at += n;
                           return n;
                       },
                       bytes.size()};
    // Memory from this hook comes from calloc, which is why the image is given back with free on
    // both the failing and the succeeding path.
    boot_reader_hooks hooks{[](void*, uint64_t) {}, [](void*, uint64_t size) { return std::calloc(1, size); }, nullptr,
                            4096};
    boot_file boot;
    if (runtime_boot_read(&source, &hooks, &boot) != nullptr) {
        runtime_boot_release(&boot);
        std::free(boot.image);
        return false;
    }
    // Image and ranges are copied out before the boot file is released, so the caller's vectors do
    // not depend on it.
    image->assign(boot.image, boot.image + boot.image_size);
    code_ranges->clear();
    for (uint64_t i = 0; i < boot.segment_count; ++i) {
        if (boot.segments[i].prot & 1) {
            code_ranges->emplace_back(boot.segments[i].offset, boot.segments[i].size);
        }
    }
    runtime_boot_release(&boot);
    std::free(boot.image);
    return true;
}

} // namespace orvex::test
