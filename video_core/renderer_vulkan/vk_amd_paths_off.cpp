#include "video_core/renderer_vulkan/vk_amd_paths_off.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace Vulkan::AmdPathsOff {

uint16_t Parse(const char* text) {
    if (!text) {
        return 0;
    }
    uint16_t flags = 0;
    const std::string_view all{text};
    std::size_t start = 0;
    while (start <= all.size()) {
        const std::size_t end = std::min(all.find_first_of(" ,", start), all.size());
        std::string token{all.substr(start, end - start)};
        for (char& c : token) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        if (token == "1" || token == "all") {
            flags |= MIXED_SAMPLES | SHADER_EXTENSIONS;
        } else if (token == "mixed") {
            flags |= MIXED_SAMPLES;
        } else if (token == "shaderext") {
            flags |= SHADER_EXTENSIONS;
        }
        start = end + 1;
    }
    return flags;
}

uint16_t Current() {
    static const uint16_t flags = [] {
        const uint16_t parsed = Parse(std::getenv("ORVEX_AMD_PATHS_OFF"));
        if (parsed & (MIXED_SAMPLES | SHADER_EXTENSIONS)) {
            std::printf("GPU: amd paths off:%s%s\n", (parsed & MIXED_SAMPLES) ? " mixed" : "",
                        (parsed & SHADER_EXTENSIONS) ? " shaderext" : "");
        }
        return parsed;
    }();
    return flags;
}

} // namespace Vulkan::AmdPathsOff
