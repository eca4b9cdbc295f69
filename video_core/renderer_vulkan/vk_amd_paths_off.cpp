/*
 * Turns a switch string into flag bits through one token table, which also supplies the names
 * printed for the flags that are set.
 */
#include "video_core/renderer_vulkan/vk_amd_paths_off.h"

#include <cstdio>
#include <cstdlib>

#include "video_core/renderer_vulkan/vk_switch_tokens.h"

namespace Vulkan::AmdPathsOff {

namespace {

constexpr SwitchToken tokens[] = {
    {"mixed", MIXED_SAMPLES},
    {"shaderext", SHADER_EXTENSIONS},
};

} // namespace

uint16_t Parse(const char* text) {
    return static_cast<uint16_t>(ParseSwitchTokens(text, tokens));
}

uint16_t Current() {
    // Initialised once even when threads race to the first call; later changes to the variable
    // have no effect.
    static const uint16_t flags = [] {
        const uint16_t parsed = Parse(std::getenv("ORVEX_AMD_PATHS_OFF"));
        if (parsed != 0) {
            std::printf("GPU: amd paths off:%s\n", SwitchTokenNames(parsed, tokens).c_str());
        }
        return parsed;
    }();
    return flags;
}

} // namespace Vulkan::AmdPathsOff
