// The lighting-test switches of ORVEX_LIGHTING_TEST: each turns one lighting-related host path off
// so that a rendering difference can be traced to it. One byte per switch, each 0 or 1.
#pragma once

#include "common/types.h"

namespace Vulkan {

class LightingTest {
public:
    static constexpr u32 Shading = 1u << 0;  // no per-sample shading
    static constexpr u32 MsDepth = 1u << 8;  // multisampled depth paths
    static constexpr u32 Dref = 1u << 16;    // depth-compare sampling
    static constexpr u32 Bias = 1u << 24;    // depth bias

    // Tokens split at spaces and commas, case-insensitive: "shading", "msdepth", "dref", "bias", or
    // "1" / "all" for every switch; others are ignored. Null or empty text gives 0.
    static u32 Parse(const char* text);

    // The word of ORVEX_LIGHTING_TEST, parsed on first use, when the status line naming the switches
    // that are on is printed.
    static u32 Current();
};

} // namespace Vulkan
