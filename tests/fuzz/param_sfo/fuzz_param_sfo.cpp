// Arbitrary parameter files through the key lookup: nothing outside the bytes is read (the input is
// an exact-size copy under the sanitizer), texts stay within their buffer and end with a NUL.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/sfo.h"

namespace {

const char* const keys[] = {"TITLE", "TITLE_ID", "ATTRIBUTE", "INSTALL_DIR_SAVEDATA", ""};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > sfo_max_bytes) {
        size = sfo_max_bytes;
    }
    std::vector<uint8_t> bytes(data, data + size);
    for (const char* key : keys) {
        char text[17];
        std::memset(text, 0x7F, sizeof text);
        int32_t value = 0;
        if (sfo_lookup(bytes.data(), bytes.size(), key, text, 16, &value) == 1 && text[0] != 0x7F &&
            std::memchr(text, 0, 16) == nullptr) {
            std::abort();
        }
        if (text[16] != 0x7F) {
            std::abort();
        }
        sfo_lookup(bytes.data(), bytes.size(), key, nullptr, 0, &value);
    }
    return 0;
}
