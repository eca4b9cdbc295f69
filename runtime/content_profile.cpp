/*
 * Reads a content-profile file into one process-wide array, checking length and magic first, and
 * hands that array out only once a load has succeeded.
 */
#include "runtime/content_profile.h"

#include <cstdio>
#include <cstring>

#include "runtime/startup.h"

namespace {

constexpr char content_magic[8] = {'O', 'R', 'V', 'E', 'X', 'C', '0', '1'};

uint32_t profile[content_profile_values];
bool loaded;

} // namespace

const char* runtime_content_profile_parse(const uint8_t* data, size_t size, uint32_t values[content_profile_values]) {
    // The size test comes first, so memcmp never reads past the end of a short buffer.
    if (size != content_profile_size || std::memcmp(data, content_magic, sizeof content_magic) != 0) {
        return "invalid content profile";
    }
    // The 8 magic bytes and 5 * 4 value bytes make up the 28 checked above.
    std::memcpy(values, data + sizeof content_magic, content_profile_values * sizeof(uint32_t));
    return nullptr;
}

void runtime_content_profile_load(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        fail("cannot open content profile");
    }
    uint8_t bytes[content_profile_size + 1];  // one more shows a file that is too long
    const size_t size = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    if (const char* refusal = runtime_content_profile_parse(bytes, size, profile)) {
        fail(refusal);
    }
    loaded = true;
}

const uint32_t* runtime_content_profile() {
    return loaded ? profile : nullptr;
}
