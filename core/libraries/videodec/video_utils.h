// Decoded pictures in the layout the console's movie player hands to the game.
#pragma once

#include "common/types.h"

struct AVFrame;

namespace Libraries::Videodec {

// Bytes of the guest NV12 layout of a width x height picture: rows of the width rounded up to 64
// bytes, the height rounded up to 16 rows, the interleaved chroma plane after the luma plane.
u64 NV12Pitch(u32 width);
u64 NV12AlignedHeight(u32 height);
u64 NV12Size(u32 width, u32 height);

// Copies an NV12 frame into `dst` in that layout; the rows below the picture repeat its last row and
// the bytes from the width to the pitch keep what they held. Writes nothing when the layout does
// not fit `dst_size` bytes.
void CopyNV12Data(u8* dst, u64 dst_size, const AVFrame& frame);

} // namespace Libraries::Videodec
