/*
 * Lays a decoded frame out as guest NV12. The size is checked first, then the luma and chroma
 * planes are copied, then the rows below each are filled. Size and copy share the same pitch and
 * height helpers, so a buffer of NV12Size bytes passes the check.
 */
#include "core/libraries/videodec/video_utils.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

namespace Libraries::Videodec {

namespace {

u64 AlignUp(u64 value, u64 alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Copies `rows` rows of `width` bytes; one block when the rows are packed on both sides.
void CopyPlane(u8* dst, u64 pitch, const u8* src, u64 line_size, u64 width, u64 rows) {
    if (width == pitch && line_size == width) {
        std::memcpy(dst, src, width * rows);
        return;
    }
    for (u64 row = 0; row < rows; ++row) {
        std::memcpy(dst + row * pitch, src + row * line_size, width);
    }
}

// Rows `from` to `to` - 1 of a plane repeat the source's row `from` - 1.
void RepeatLastRow(u8* dst, u64 pitch, const u8* last_row, u64 width, u64 from, u64 to) {
    for (u64 row = from; row < to; ++row) {
        std::memcpy(dst + row * pitch, last_row, width);
    }
}

} // namespace

u64 NV12Pitch(u32 width) {
    return AlignUp(width, 64);
}

u64 NV12AlignedHeight(u32 height) {
    return AlignUp(height, 16);
}

// A 1920x1080 picture has a pitch of 1920 and 1088 rows: 1920 * 1088 * 3 / 2 = 3133440 bytes.
u64 NV12Size(u32 width, u32 height) {
    return NV12Pitch(width) * NV12AlignedHeight(height) * 3 / 2;
}

void CopyNV12Data(u8* dst, u64 dst_size, const AVFrame& frame) {
    // A negative line size, which libavutil allows for bottom-up pictures, would turn into a huge
    // step once cast to u64.
    if (frame.width <= 0 || frame.height <= 0 || frame.linesize[0] < 0 || frame.linesize[1] < 0) {
        return;
    }
    const u64 width = static_cast<u64>(frame.width);
    const u64 height = static_cast<u64>(frame.height);
    const u64 pitch = NV12Pitch(frame.width);
    const u64 aligned_height = NV12AlignedHeight(frame.height);
    if (NV12Size(frame.width, frame.height) > dst_size) {
        return;
    }
    const u64 luma_line = static_cast<u64>(frame.linesize[0]);
    const u64 chroma_line = static_cast<u64>(frame.linesize[1]);
    const u64 chroma_rows = height / 2;
    u8* const chroma = dst + pitch * aligned_height;

    CopyPlane(dst, pitch, frame.data[0], luma_line, width, height);
    CopyPlane(chroma, pitch, frame.data[1], chroma_line, width, chroma_rows);

    // For a height of 1080 this fills luma rows 1080 to 1087, and the call below fills chroma rows
    // 540 to 543 from row 539.
    RepeatLastRow(dst, pitch, frame.data[0] + (height - 1) * luma_line, width, height, aligned_height);
    if (chroma_rows > 0) {
        RepeatLastRow(chroma, pitch, frame.data[1] + (chroma_rows - 1) * chroma_line, width, chroma_rows,
                      aligned_height / 2);
    }
}

} // namespace Libraries::Videodec
