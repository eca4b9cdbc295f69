/*
 * Turns a render pass description into a stable 64-bit id and into readable report text; both read
 * the same fields and stop at the smaller of num_colors and the slot count.
 */
#include "video_core/renderer_vulkan/vk_pass_label.h"

#include <fmt/format.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace Vulkan {

u64 PassLabelId(const PassLabel& pass) {
    // Words 4 to 11 belong to the colour slots; 12 and 13 stay zero but are hashed too, so
    // resizing the array would change the ids.
    std::array<u64, 14> key{};
    key[0] = u64{pass.height} << 32 | pass.width;
    key[1] = pass.vs_hash;
    key[2] = pass.ps_hash;
    if (pass.depth) {
        key[3] = static_cast<u64>(static_cast<s64>(static_cast<s32>(*pass.depth)));
    }
    for (u32 i = 0; i < pass.colors.size() && i < pass.num_colors; ++i) {
        if (pass.colors[i]) {
            key[4 + i] = static_cast<u64>(static_cast<s64>(static_cast<s32>(*pass.colors[i]))) + 1;
        }
    }
    static_assert(sizeof(key) == 112);
    return XXH3_64bits(key.data(), sizeof(key));
}

std::string PassLabelText(const PassLabel& pass) {
    std::string formats;
    for (u32 i = 0; i < pass.colors.size() && i < pass.num_colors; ++i) {
        formats += pass.colors[i] ? vk::to_string(*pass.colors[i]) : "-";
        formats += ' ';
    }
    return fmt::format("pass {}x{} [{}] depth {} vs {:016x} ps {:016x}", pass.width, pass.height,
                       formats, pass.depth ? vk::to_string(*pass.depth) : "-", pass.vs_hash,
                       pass.ps_hash);
}

} // namespace Vulkan
