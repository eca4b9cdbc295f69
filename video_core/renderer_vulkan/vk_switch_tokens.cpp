/*
 * Turns switch text into a bit word and a bit word back into names, both by walking the same token
 * table in order.
 */
#include "video_core/renderer_vulkan/vk_switch_tokens.h"

#include <algorithm>

namespace Vulkan {

u32 ParseSwitchTokens(const char* text, std::span<const SwitchToken> tokens) {
    if (text == nullptr) {
        return 0;
    }
    u32 all_bits = 0;
    for (const SwitchToken& t : tokens) {
        all_bits |= t.bits;
    }
    u32 word = 0;
    const std::string_view all{text};
    std::size_t start = 0;
    // The bound includes the text's size, so the last token needs no separator after it: for "a,b"
    // start goes 0, 2, 4 and stops.
    while (start <= all.size()) {
        const std::size_t end = std::min(all.find_first_of(" ,", start), all.size());
        std::string token{all.substr(start, end - start)};
        for (char& c : token) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        if (token == "1" || token == "all") {
            word |= all_bits;
        }
        for (const SwitchToken& t : tokens) {
            if (token == t.name) {
                word |= t.bits;
            }
        }
        start = end + 1;
    }
    return word;
}

std::string SwitchTokenNames(u32 word, std::span<const SwitchToken> tokens) {
    std::string names;
    for (const SwitchToken& t : tokens) {
        // Names that cover several bits appear only when every one of them is set.
        if ((word & t.bits) == t.bits) {
            names += ' ';
            names += t.name;
        }
    }
    return names;
}

} // namespace Vulkan
