// Diagnostic switch words set from an environment text of named tokens, and the names of the
// switches a word has on, for the status line that announces them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/types.h"

namespace Vulkan {

struct SwitchToken {
    std::string_view name; // lower case
    u32 bits;
};

// Tokens separated by spaces or commas, in any case: each listed name sets its bits, "1" and "all"
// set the bits of every name, other tokens are ignored. Null or empty text gives 0.
u32 ParseSwitchTokens(const char* text, std::span<const SwitchToken> tokens);

// " name" for every listed name whose bits are all set in `word`, in list order.
std::string SwitchTokenNames(u32 word, std::span<const SwitchToken> tokens);

} // namespace Vulkan
