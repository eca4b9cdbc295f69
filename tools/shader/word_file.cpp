/*
 * Moves shader code between files and vectors of 32-bit words, and prints usage errors. Words are
 * taken apart and put together byte by byte, so the file layout does not depend on the host's byte
 * order. Failures are reported on stderr here, which leaves callers only the exit code to choose.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/shader/shader_tool.h"

namespace ShaderTool {

std::optional<std::vector<u32>> ReadWords(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "ERROR: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), {}};
    if (file.bad()) {
        std::fprintf(stderr, "ERROR: cannot read %s\n", path.c_str());
        return std::nullopt;
    }
    // An empty file passes and gives no words, while 6 bytes are refused.
    if (bytes.size() % 4 != 0) {
        std::fprintf(stderr, "ERROR: %s holds %zu bytes, not a whole number of 32-bit words\n",
                     path.c_str(), bytes.size());
        return std::nullopt;
    }
    std::vector<u32> words(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); ++i) {
        // Bytes 78 56 34 12 become 0x12345678. Widening before the shift keeps a high top byte out
        // of int's sign bit.
        words[i] = u32{bytes[4 * i]} | u32{bytes[4 * i + 1]} << 8 | u32{bytes[4 * i + 2]} << 16 |
                   u32{bytes[4 * i + 3]} << 24;
    }
    return words;
}

bool WriteWords(const std::string& path, std::span<const u32> words) {
    std::string bytes;
    bytes.reserve(words.size() * 4);
    for (const u32 word : words) {
        for (u32 i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<char>(word >> (8 * i)));
        }
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // The flush brings out write errors before success is returned.
    if (!file || !file.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) ||
        !file.flush()) {
        std::fprintf(stderr, "ERROR: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

int UsageError(const char* usage) {
    std::fprintf(stderr, "Usage: orvex-shader %s\n", usage);
    return 2;
}

} // namespace ShaderTool
