/*
 * Finds one key in a parameter file and hands back its value as a 32-bit integer or as text cut to
 * fit the buffer. The path entry point loads the front of the file and passes the byte count
 * actually read to the lookup, which walks the entry table until a key matches. Positions taken
 * from the file are checked against that count before they are followed, and no state is kept
 * between calls.
 */
#include "runtime/sfo.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t sfo_magic = 0x46535000;  // "\0PSF"
constexpr size_t header_size = 20;
constexpr size_t entry_size = 16;
constexpr uint16_t format_integer = 0x0404;

uint32_t u32(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

uint16_t u16(const uint8_t* at) {
    uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// True when the NUL-terminated key at `at` lies within the bytes and equals `key`.
bool key_matches(const uint8_t* data, size_t size, uint64_t at, const char* key) {
    const size_t length = std::strlen(key);
    // Needs `at` below `size`, or the subtraction would wrap; the strict comparison leaves room
    // for the NUL.
    return length < size - at && std::memcmp(data + at, key, length) == 0 && data[at + length] == 0;
}

} // namespace

int sfo_lookup(const uint8_t* data, size_t size, const char* key, char* text, size_t text_capacity,
               int32_t* integer) {
    if (size < header_size || u32(data) != sfo_magic) {
        return 0;
    }
    // Offsets are summed in 64 bits: 32-bit sums of crafted values could wrap back inside the bytes.
    const uint64_t key_table = u32(data + 8);
    const uint64_t data_table = u32(data + 12);
    const uint32_t count = u32(data + 16);
    // The table also ends where the bytes do: 52 bytes hold two entries (20 + 2 * 16), whatever
    // the count says.
    for (uint64_t i = 0; i < count && header_size + (i + 1) * entry_size <= size; ++i) {
        const uint8_t* entry = data + header_size + i * entry_size;
        const uint64_t key_at = key_table + u16(entry);
        const uint16_t format = u16(entry + 2);
        const uint64_t used = u32(entry + 4);
        const uint64_t value_at = data_table + u32(entry + 12);
        if (key_at >= size || value_at + used > size || !key_matches(data, size, key_at, key)) {
            continue;
        }
        if (integer && format == format_integer && used >= 4) {
            *integer = static_cast<int32_t>(u32(data + value_at));
        } else if (text && text_capacity > 0) {
            // One byte is kept for the NUL: 10 used bytes with capacity 4 give 3 bytes and the
            // NUL.
            const size_t n = used < text_capacity - 1 ? used : text_capacity - 1;
            std::memcpy(text, data + value_at, n);
            text[n] = '\0';
        }
        return 1;
    }
    return 0;
}

int sfo_value(const char* path, const char* key, char* text, size_t text_capacity, int32_t* integer) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        return 0;
    }
    std::vector<uint8_t> bytes(sfo_max_bytes);
    const size_t size = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return sfo_lookup(bytes.data(), size, key, text, text_capacity, integer);
}
