// Any bytes as a rewrite table file: the reader refuses or accepts them without reading past what it
// holds, and an accepted table is internally consistent.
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

// The reader reports each refusal on stderr; the fuzzer's own reports must stay visible.
isa_table* load_quietly(const char* path) {
    static const int null_fd = open("/dev/null", O_WRONLY);
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(null_fd, STDERR_FILENO);
    isa_table* table = isa_table_load(path);
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    return table;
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
        }
    }
    std::FILE* file = std::fopen(table_path().c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    isa_table* table = load_quietly(table_path().c_str());
    if (table != nullptr) {
        for (uint32_t i = 0; i < table->site_count; ++i) {
            const isa_site_record& site = table->sites[i];
            const uint64_t length = site.form == isa_form_relocate ? 4u + site.next_length : site.length;
            if (site.offset + length > table->image_size || (i > 0 && site.offset <= table->sites[i - 1].offset)) {
                std::abort();
            }
        }
        isa_table_free(table);
    }
    return 0;
}
