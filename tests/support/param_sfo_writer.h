// param.sfo files for tests: a header, the entries, the key table and the data table.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orvex::test {

struct SfoEntry {
    std::string key;
    uint16_t format;  // 0x0204 text, 0x0404 32-bit integer
    std::string data;
};

// `count` overrides the entry count in the header.
inline std::string Sfo(const std::vector<SfoEntry>& entries, int64_t count = -1) {
    auto put32 = [](std::string* s, size_t at, uint32_t v) { std::memcpy(s->data() + at, &v, 4); };
    std::string keys, values;
    std::string s(20 + 16 * entries.size(), '\0');
    put32(&s, 0, 0x46535000);
    put32(&s, 4, 0x101);
    put32(&s, 16, count < 0 ? static_cast<uint32_t>(entries.size()) : static_cast<uint32_t>(count));
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t e = 20 + 16 * i;
        const uint16_t key_offset = static_cast<uint16_t>(keys.size());
        std::memcpy(s.data() + e, &key_offset, 2);
        std::memcpy(s.data() + e + 2, &entries[i].format, 2);
        put32(&s, e + 4, static_cast<uint32_t>(entries[i].data.size()));
        put32(&s, e + 8, static_cast<uint32_t>(entries[i].data.size()));
        put32(&s, e + 12, static_cast<uint32_t>(values.size()));
        keys += entries[i].key + '\0';
        values += entries[i].data;
    }
    put32(&s, 8, static_cast<uint32_t>(s.size()));
    put32(&s, 12, static_cast<uint32_t>(s.size() + keys.size()));
    return s + keys + values;
}

} // namespace orvex::test
