// Arbitrary bytes through the content-profile reader: accepted exactly when they are 28 bytes with
// the magic, and then the values are the file's.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/content_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that any read past the input is seen by the sanitizer.
    std::vector<uint8_t> bytes(data, data + size);
    uint32_t values[content_profile_values] = {};
    const char* refusal = runtime_content_profile_parse(bytes.data(), bytes.size(), values);
    const bool valid = size == content_profile_size && std::memcmp(data, "ORVEXC01", 8) == 0;
    if ((refusal == nullptr) != valid) {
        std::abort();
    }
    if (valid && std::memcmp(values, data + 8, sizeof values) != 0) {
        std::abort();
    }
    return 0;
}
