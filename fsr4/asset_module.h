// Checks a SPIR-V module from outside the program before any of it reaches the driver, which
// trusts the modules it is given: a malformed one can crash it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vulkan {

// True when the SPIR-V validator accepts `words` as a module for a device of `api_version` (a
// Vulkan API version number).
bool ValidAssetModule(const uint32_t* words, size_t word_count, uint32_t api_version);

} // namespace Vulkan
