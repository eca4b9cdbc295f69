#include "core/libraries/avplayer/avplayer_file_streamer.h"

#include <algorithm>
#include <cstdio>
#include <string>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace Libraries::AvPlayer {

namespace {

constexpr int kReadBufferSize = 4096;

} // namespace

AvPlayerFileStreamer::AvPlayerFileStreamer(const AvPlayerFileReplacement& file_replacement_)
    : file_replacement(file_replacement_) {}

AvPlayerFileStreamer::~AvPlayerFileStreamer() {
    if (avio_context != nullptr) {
        // The read buffer may have been replaced by the context; it is freed through the context.
        av_freep(&avio_context->buffer);
        avio_context_free(&avio_context);
    }
    if (file_replacement.close != nullptr && fd >= 0) {
        file_replacement.close(file_replacement.object_pointer);
    }
}

bool AvPlayerFileStreamer::Init(std::string_view path) {
    // The path may come without a terminating NUL.
    const std::string terminated(path);
    fd = file_replacement.open(file_replacement.object_pointer, terminated.c_str());
    if (fd < 0) {
        return false;
    }
    file_size = file_replacement.size(file_replacement.object_pointer);
    auto* buffer = static_cast<u8*>(av_malloc(kReadBufferSize));
    avio_context = avio_alloc_context(buffer, kReadBufferSize, 0, this, &ReadPacket, nullptr, &Seek);
    if (avio_context == nullptr) {
        av_free(buffer);
    }
    return avio_context != nullptr;
}

void AvPlayerFileStreamer::Reset() {
    position = 0;
    // The context's buffered bytes and its idea of the file position go back with it, so its next
    // read asks for the start.
    if (avio_context != nullptr) {
        avio_context->buf_ptr = avio_context->buffer;
        avio_context->buf_end = avio_context->buffer;
        avio_context->pos = 0;
        avio_context->eof_reached = 0;
        avio_context->error = 0;
    }
}

int AvPlayerFileStreamer::ReadPacket(void* opaque, u8* buffer, int size) {
    auto* self = static_cast<AvPlayerFileStreamer*>(opaque);
    if (self->position >= self->file_size) {
        return AVERROR_EOF;
    }
    const u64 length = std::min<u64>(static_cast<u64>(std::max(size, 0)), self->file_size - self->position);
    const s32 result = self->file_replacement.read_offset(self->file_replacement.object_pointer, buffer,
                                                          self->position, static_cast<u32>(length));
    if (result == 0 && length != 0) {
        return AVERROR_EOF;
    }
    // An error code goes to the demultiplexer as it is: only delivered bytes move the position. A
    // count above the request is the game's mistake; no more than was asked for was read.
    if (result < 0) {
        return result;
    }
    const u64 delivered = std::min<u64>(static_cast<u64>(result), length);
    self->position += delivered;
    return static_cast<int>(delivered);
}

s64 AvPlayerFileStreamer::Seek(void* opaque, s64 offset, int whence) {
    auto* self = static_cast<AvPlayerFileStreamer*>(opaque);
    if (whence & AVSEEK_SIZE) {
        return static_cast<s64>(self->file_size);
    }
    // Wide enough that no offset the demultiplexer passes can overflow before the clamp.
    __int128 base = 0;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = self->position;
        break;
    case SEEK_END:
        base = self->file_size;
        break;
    default:
        return -1;
    }
    const __int128 target = std::clamp<__int128>(base + offset, 0, self->file_size);
    self->position = static_cast<u64>(target);
    return static_cast<s64>(target);
}

} // namespace Libraries::AvPlayer
