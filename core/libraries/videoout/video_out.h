// The video-out library as the graphics driver calls it.
#pragma once

#include "common/types.h"

namespace Libraries::VideoOut {

// Stores at `label_address` the address of the port's 16 display-buffer labels (u64 each, label i
// at byte 8 x i) and returns 16; an error code when the pointer is null or the port is not open.
s32 sceVideoOutGetBufferLabelAddress(s32 handle, u64* label_address);

// Queues the flip of display buffer `buffer_index` for the next flip marker the GPU reaches; 0, or
// an error code when the port is not open. Called by the graphics driver only.
s32 sceVideoOutSubmitEopFlip(s32 handle, u32 buffer_index, u32 flip_mode, s64 flip_arg,
                             void** unused);

} // namespace Libraries::VideoOut
