// ORVEX_AMD_PATHS_OFF: withholds AMD-specific device extensions, for comparing paths on AMD hardware.
// Tokens (separated by spaces or commas, any case): "mixed" (mixed attachment samples), "shaderext"
// (the AMD shader extensions), "1" or "all" (both).
#pragma once

#include <cstdint>

namespace Vulkan::AmdPathsOff {

constexpr uint16_t MIXED_SAMPLES = 1u << 0;
constexpr uint16_t SHADER_EXTENSIONS = 1u << 8;

uint16_t Parse(const char* text);

// The flags of ORVEX_AMD_PATHS_OFF, parsed (and announced on stdout when any is set) on the first call.
uint16_t Current();

} // namespace Vulkan::AmdPathsOff
