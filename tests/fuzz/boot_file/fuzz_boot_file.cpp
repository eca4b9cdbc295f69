// Arbitrary bytes through the boot-file reader: every input ends in success or one of its messages.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/loader.h"

namespace {

struct memory {
    const uint8_t* data;
    size_t size;
};

size_t memory_read(void* context, void* buffer, size_t size) {
    auto* m = static_cast<memory*>(context);
    const size_t n = size < m->size ? size : m->size;
    std::memcpy(buffer, m->data, n);
    m->data += n;
    m->size -= n;
    return n;
}

void no_start(void*, uint64_t) {}

void* allocate(void*, uint64_t size) {
    return std::malloc(size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Half the inputs hide their length, so the image is read without the size check up front.
    const bool known = (size & 1) == 0;
    memory m{data, size};
    boot_source source{&m, memory_read, known ? size : UINT64_MAX};
    boot_reader_hooks hooks{no_start, allocate, nullptr, 4096};
    boot_file file;
    const char* error = runtime_boot_read(&source, &hooks, &file);
    if (!error && (file.image_size == 0 || !file.image)) {
        std::abort();
    }
    std::free(file.image);
    runtime_boot_release(&file);
    return 0;
}
