/*
 * Hands out the embedded shader words as a view, without copying.
 */
#include "video_core/texture_cache/full_screen_triangle.h"

#include "embedded_shaders/fs_tri_vert.h"

namespace VideoCore {

std::span<const u32> FullScreenTriangleVertex() {
    return FS_TRI_VERT;
}

} // namespace VideoCore
