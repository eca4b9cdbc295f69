// Any bytes as a rewrite table file: the reader refuses or accepts them without reading past what it
// holds, an accepted table is internally consistent, and patching an image that holds the table's
// instructions stays inside the image and the stub area.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "runtime/isa_rewrite.h"

namespace {

std::string table_path() {
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_isa_table_XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) {
            close(fd);
        }
        return std::string(name);
    }();
    return path;
}

// The reader and the patcher report on stderr; the fuzzer's own reports must stay visible, so
// stderr goes to /dev/null only while they run.
struct Quiet {
    int saved;
    Quiet() {
        static const int null_fd = open("/dev/null", O_WRONLY);
        std::fflush(stderr);
        saved = dup(STDERR_FILENO);
        dup2(null_fd, STDERR_FILENO);
    }
    ~Quiet() {
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
};

// Moves a record's fields into their valid ranges, keeping the input's choices, so that most shaped
// tables load and reach the patcher.
void shape_record(isa_site_record& r, uint64_t* next_offset) {
    static const uint8_t sizes[] = {16, 32, 64};
    static const uint8_t scales[] = {1, 2, 4, 8};
    auto reg = [](uint8_t v) { return static_cast<uint8_t>(v & 0x10 ? isa_memory_operand : v & 15); };
    r.offset = *next_offset + (r.offset & 15);
    r.kind = static_cast<uint8_t>(1 + r.kind % 11);
    r.operand_size = sizes[r.operand_size % 3];
    r.form = r.form % 4;
    r.length = r.form == isa_form_relocate || r.form == isa_form_breakpoint ? 4 : static_cast<uint8_t>(5 + r.length % 11);
    r.next_length = r.form == isa_form_relocate ? static_cast<uint8_t>(1 + r.next_length % 15) : r.next_length % 16;
    r.destination = reg(r.destination);
    r.source1 = reg(r.source1);
    r.source2 = reg(r.source2);
    r.base = reg(r.base);
    r.index = reg(r.index);
    r.scale = r.index == isa_memory_operand ? 0 : scales[r.scale % 4];
    r.reserved %= 3;
    r.operand_flags &= 1;
    r.displacement = r.operand_flags ? static_cast<int64_t>(static_cast<uint64_t>(r.displacement) % 64) : r.displacement;
    *next_offset = r.offset + (r.form == isa_form_relocate ? 4u + r.next_length : r.length);
}

// An image with every site's expected bytes in place, patched with every set selected.
void patch_matching_image(isa_table* table) {
    constexpr uint64_t largest_image = 1 << 16;
    if (table->image_size > largest_image) {
        return;
    }
    const uint64_t stubs = isa_stub_area_size(table);
    auto* area = static_cast<uint8_t*>(std::calloc(1, table->image_size + stubs + 1));
    if (area == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < table->site_count; ++i) {
        const isa_site_record& site = table->sites[i];
        std::memcpy(area + site.offset, site.bytes, site.length);
        if (site.form == isa_form_relocate) {
            std::memcpy(area + site.offset + 4, site.next_bytes, site.next_length);
        }
    }
    const isa_rewrite_result result = [&] {
        const Quiet quiet;
        return isa_rewrite_apply(table, area, area + table->image_size, ~0u);
    }();
    if (result.rewritten + result.skipped > table->site_count) {
        std::abort();
    }
    std::free(area);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs that look like a table header most of the time, so the record checks get reached.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size >= 1 && (data[0] & 1)) {
        bytes.replace(0, std::min<size_t>(8, bytes.size()), "ORVEXI01");
        if (bytes.size() >= 64) {
            const uint32_t count = static_cast<uint32_t>((bytes.size() - 64) / 64);
            std::memcpy(&bytes[48], &count, 4);
            bytes.resize(64 + 64 * static_cast<size_t>(count));
            if (data[0] & 2) {
                uint64_t next_offset = 0;
                for (uint32_t i = 0; i < count; ++i) {
                    isa_site_record record;
                    std::memcpy(&record, &bytes[64 + 64 * static_cast<size_t>(i)], sizeof record);
                    shape_record(record, &next_offset);
                    std::memcpy(&bytes[64 + 64 * static_cast<size_t>(i)], &record, sizeof record);
                }
                const uint64_t image_size = next_offset + 64;
                std::memcpy(&bytes[8], &image_size, 8);
            }
        }
    }
    std::FILE* file = std::fopen(table_path().c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    isa_table* table = [] {
        const Quiet quiet;
        return isa_table_load(table_path().c_str());
    }();
    if (table != nullptr) {
        for (uint32_t i = 0; i < table->site_count; ++i) {
            const isa_site_record& site = table->sites[i];
            const uint64_t length = site.form == isa_form_relocate ? 4u + site.next_length : site.length;
            if (site.offset + length > table->image_size || (i > 0 && site.offset <= table->sites[i - 1].offset)) {
                std::abort();
            }
        }
        patch_matching_image(table);
        isa_table_free(table);
    }
    return 0;
}
