// Reads asset files (files from outside the program) whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vulkan {

// Reads the whole file into `bytes` in one read. False when it cannot be opened, is not a regular
// file, or its size cannot be told; an empty file gives true and no bytes.
bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes);

} // namespace Vulkan
