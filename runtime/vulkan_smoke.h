// "--vulkan-only": a minimal Vulkan round trip through the host's driver, without the game.
#pragma once

// 0 when a transfer-filled buffer reads back as written; 1 when it does not or no usable device
// exists. Ends the process with code 1 on any Vulkan error.
int vulkan_smoke();
