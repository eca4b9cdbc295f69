#include "video_core/renderer_vulkan/vk_lighting_test.h"

#include <cstdio>
#include <cstdlib>

#include "video_core/renderer_vulkan/vk_switch_tokens.h"

namespace Vulkan {

namespace {

constexpr SwitchToken tokens[] = {
    {"shading", LightingTest::Shading},
    {"msdepth", LightingTest::MsDepth},
    {"dref", LightingTest::Dref},
    {"bias", LightingTest::Bias},
};

} // namespace

u32 LightingTest::Parse(const char* text) {
    return ParseSwitchTokens(text, tokens);
}

u32 LightingTest::Current() {
    // A function-local static: initialised once even when several builders ask at the same time.
    static const u32 word = [] {
        const u32 parsed = Parse(std::getenv("ORVEX_LIGHTING_TEST"));
        if (parsed != 0) {
            std::printf("GPU: lighting test on:%s\n", SwitchTokenNames(parsed, tokens).c_str());
        }
        return parsed;
    }();
    return word;
}

} // namespace Vulkan
