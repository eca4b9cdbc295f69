// Reads asset files (files from outside the program) whole, refusing sizes no asset can have.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vulkan {

// The largest SPIR-V module accepted as an asset; the passes are a few hundred KiB.
constexpr uint64_t ASSET_MODULE_LIMIT = uint64_t{32} << 20;

enum class FileRead {
    Read,       // the whole file is in the bytes
    Unreadable, // it cannot be opened, is not a regular file, or could not be read whole
    TooLarge,   // it is larger than the limit and was not read
};

// Reads the whole file into `bytes` in one read when it holds at most `limit` bytes; its size comes
// from the open file before anything is allocated. `bytes` is empty unless the result is Read; an
// empty file is Read with no bytes.
FileRead ReadFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t limit);

} // namespace Vulkan
