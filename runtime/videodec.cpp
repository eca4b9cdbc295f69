// The video decoder library over FFmpeg's H.264 decoder and swscale. The game's decoder control
// record holds a handle (slot index and generation) into a small table, never a host pointer, so a
// stale or forged record reaches no decoder.
#include "runtime/videodec.h"

#include <pthread.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "runtime/imports.h"
#include "runtime/pause.h"

// ---- State ---------------------------------------------------------------------------------------

static constexpr int32_t VIDEODEC_FAILED = static_cast<int32_t>(0x80C10000u);
static constexpr int32_t VIDEODEC_BAD_SIZE = static_cast<int32_t>(0x80C10002u);
static constexpr int32_t VIDEODEC_NO_DECODER = static_cast<int32_t>(0x80C10003u);
static constexpr int32_t VIDEODEC_BAD_INPUT_SIZE = static_cast<int32_t>(0x80C10009u);
static constexpr int32_t VIDEODEC_NULL_DATA = static_cast<int32_t>(0x80C1000Au);
static constexpr int32_t VIDEODEC_BUFFER_TOO_SMALL = static_cast<int32_t>(0x80C1000Bu);
static constexpr int32_t VIDEODEC_NULL_BUFFER = static_cast<int32_t>(0x80C1000Cu);
static constexpr int32_t VIDEODEC_NULL_POINTER = static_cast<int32_t>(0x80C1000Fu);

// One entry of the static table. The FFmpeg pointers are usable only while used is true, and
// fields other than the lock are read or changed with the lock held.
struct decoder_slot {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;  // held for a whole call on this decoder
    // Goes up on each successful create and is not reset by release, so a handle from a deleted
    // decoder no longer matches once its slot is taken again.
    uint32_t generation = 0;
    bool used = false;
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    // Holds the NV12 copy when the decoder outputs another pixel format; otherwise it stays empty.
    AVFrame* converted = nullptr;
    SwsContext* scaler = nullptr;
};

static constexpr uint32_t slot_count = 16;
static decoder_slot slots[slot_count];

// Records in game memory: each but the input starts with its own size.
template <typename T>
static T field(const void* record, size_t offset) {
    // Copying bytes lets a record sit at any alignment and avoids reading game memory through a
    // mismatched type.
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
    return value;
}

template <typename T>
static void put(void* record, size_t offset, T value) {
    std::memcpy(static_cast<uint8_t*>(record) + offset, &value, sizeof value);
}

// The match is exact, so a larger record is refused too. The record must already be known to be
// non-null.
static bool sized(const void* record, uint64_t size) {
    return field<uint64_t>(record, 0) == size;
}

// Rounds up to a multiple of a nonzero step: 1080 with step 16 gives 1095 / 16 * 16 = 1088, and
// 1088 stays 1088.
static uint64_t align_up(uint64_t value, uint64_t to) {
    return (value + to - 1) / to * to;
}

// ---- Decoder table -------------------------------------------------------------------------------

static uint64_t handle_of(uint32_t index, uint32_t generation) {
    // The generation fills the high half and index + 1 the low half, so slot 0 at generation 1
    // gives 0x100000001. The added one keeps a zero handle from naming slot 0.
    return static_cast<uint64_t>(generation) << 32 | (index + 1);
}

// The slot the control record names, locked; null when it names none.
static decoder_slot* lock_decoder(const void* control) {
    const uint64_t handle = field<uint64_t>(control, 8);
    // A low half of zero wraps to the largest 64-bit value here, so the range test below rejects
    // it along with indexes of 16 and up.
    const uint64_t index = (handle & 0xFFFFFFFFu) - 1;
    if (index >= slot_count) {
        return nullptr;
    }
    decoder_slot& slot = slots[index];
    pthread_mutex_lock(&slot.lock);
    // Tested only after locking, because create and delete change both fields under the same lock.
    // On success the caller owns the lock and must hand the slot to unlock_decoder.
    if (!slot.used || slot.generation != static_cast<uint32_t>(handle >> 32)) {
        pthread_mutex_unlock(&slot.lock);
        return nullptr;
    }
    return &slot;
}

static void unlock_decoder(decoder_slot* slot) {
    pthread_mutex_unlock(&slot->lock);
}

// The caller holds the slot's lock. The FFmpeg free functions accept null and clear the pointer
// they are given, so this also cleans up a half-opened slot.
static void release(decoder_slot& slot) {
    avcodec_free_context(&slot.context);
    av_packet_free(&slot.packet);
    av_frame_free(&slot.frame);
    av_frame_free(&slot.converted);
    sws_freeContext(slot.scaler);
    // sws_freeContext gets the pointer by value, so it must be cleared by hand or the next decoder
    // in this slot would reuse a freed scaler.
    slot.scaler = nullptr;
    slot.used = false;
}

// On failure whatever was allocated stays in the slot; the caller must run release on it.
static bool open_codec(decoder_slot& slot) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) {
        return false;
    }
    slot.context = avcodec_alloc_context3(codec);
    slot.packet = av_packet_alloc();
    slot.frame = av_frame_alloc();
    slot.converted = av_frame_alloc();
    // Each frame carries the attached value of its packet through the context's reordered opaque.
    return slot.context && slot.packet && slot.frame && slot.converted &&
           avcodec_open2(slot.context, codec, nullptr) == 0;
}

// ---- Picture delivery ----------------------------------------------------------------------------

static const AVFrame* as_nv12(decoder_slot& slot) {
    // The result is either the decoded frame itself or the slot's converted frame. Both belong to
    // the slot and last only until its next picture is received.
    AVFrame* frame = slot.frame;
    if (frame->format == AV_PIX_FMT_NV12) {
        return frame;
    }
    AVFrame* out = slot.converted;
    // Drops the previous picture's buffer and resets the fields, so format and size have to be set
    // after this and before av_frame_get_buffer, which allocates from them.
    av_frame_unref(out);
    out->format = AV_PIX_FMT_NV12;
    out->width = frame->width;
    out->height = frame->height;
    // Returns the same scaler while size and format are unchanged and replaces it otherwise, so
    // the result must be stored back. Source and destination sizes are equal: only the pixel
    // format changes.
    slot.scaler = sws_getCachedContext(slot.scaler, frame->width, frame->height,
                                       static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
                                       AV_PIX_FMT_NV12, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!slot.scaler || av_frame_get_buffer(out, 0) < 0 ||
        sws_scale(slot.scaler, frame->data, frame->linesize, 0, frame->height, out->data, out->linesize) < 0) {
        return nullptr;
    }
    return out;
}

// Rows past the picture repeat its last luma and chroma row.
static void copy_nv12(const AVFrame* picture, uint8_t* out, uint64_t pitch, uint64_t rows) {
    // The output is rows * pitch bytes of luma followed by half as many of interleaved chroma; the
    // caller has checked that it fits. For 1920x1080, pitch is 1920 and rows is 1088: luma rows
    // 1080 to 1087 repeat row 1079, chroma starts at byte 2088960, and chroma rows 540 to 543
    // repeat row 539. Bytes between width and pitch are left as they were.
    const int width = picture->width, height = picture->height;
    const int chroma_height = (height + 1) / 2;
    uint8_t* chroma_out = out + rows * pitch;
    for (uint64_t r = 0; r < rows; ++r) {
        const int from = static_cast<int>(r) < height ? static_cast<int>(r) : height - 1;
        std::memcpy(out + r * pitch, picture->data[0] + from * picture->linesize[0], width);
    }
    for (uint64_t r = 0; r < rows / 2; ++r) {
        const int from = static_cast<int>(r) < chroma_height ? static_cast<int>(r) : chroma_height - 1;
        std::memcpy(chroma_out + r * pitch, picture->data[1] + from * picture->linesize[1], width);
    }
}

static void fill_picture(void* picture, const AVFrame* decoded, uint64_t pitch, uint64_t rows) {
    const uint32_t width = static_cast<uint32_t>(decoded->width);
    const uint32_t height = static_cast<uint32_t>(decoded->height);
    // This word marks the picture as valid; begin_output cleared it.
    put<uint32_t>(picture, 8, 1);
    put<uint32_t>(picture, 12, 0);
    put<uint32_t>(picture, 16, static_cast<uint32_t>(align_up(width, 16)));
    put<uint32_t>(picture, 20, static_cast<uint32_t>(pitch));
    put<uint32_t>(picture, 24, static_cast<uint32_t>(rows));
    put<uint32_t>(picture, 28, 0);
    put<uint64_t>(picture, 32, static_cast<uint64_t>(decoded->pts));
    put<uint64_t>(picture, 40, static_cast<uint64_t>(decoded->reordered_opaque));
    // Clears the rest of the 112-byte record, bytes 48 to 111. It must come before the three
    // writes below, which land inside that range.
    std::memset(static_cast<uint8_t*>(picture) + 48, 0, 64);
    put<uint8_t>(picture, 62, static_cast<uint8_t>(decoded->colorspace));  // matrix coefficients
    // These two are the padding on the right and at the bottom: an 854x480 picture has pitch 896
    // and 480 rows, giving 42 and 0.
    put<uint32_t>(picture, 72, static_cast<uint32_t>(pitch - width));
    put<uint32_t>(picture, 80, static_cast<uint32_t>(rows - height));
}

// Takes at most one decoded picture out of the decoder and delivers it.
static int32_t receive(decoder_slot& slot, const void* frame_buffer, void* picture) {
    av_frame_unref(slot.frame);
    const int got = avcodec_receive_frame(slot.context, slot.frame);
    // The decoder needs more input or is fully drained. That counts as success, and the caller
    // tells it from a delivered picture by the word at offset 8, still 0.
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
        return 0;
    }
    if (got < 0) {
        return VIDEODEC_FAILED;
    }
    const AVFrame* nv12 = as_nv12(slot);
    if (!nv12) {
        return VIDEODEC_FAILED;
    }
    const uint64_t pitch = align_up(static_cast<uint64_t>(nv12->width), 64);
    const uint64_t rows = align_up(static_cast<uint64_t>(nv12->height), 16);
    // Luma plus half-height chroma must fit the size the game declared: 1920 * 1088 * 3 / 2 =
    // 3133440 bytes for a 1080-line picture.
    if (rows * pitch * 3 / 2 > field<uint64_t>(frame_buffer, 16)) {
        return VIDEODEC_BUFFER_TOO_SMALL;
    }
    copy_nv12(nv12, reinterpret_cast<uint8_t*>(field<uint64_t>(frame_buffer, 8)), pitch, rows);
    // Passes the decoded frame, not the NV12 one, because a converted frame carries only format,
    // size and pixels, without the timestamp, attached value or colour matrix.
    fill_picture(picture, slot.frame, pitch, rows);
    return 0;
}

// ---- Guest-callable functions --------------------------------------------------------------------

static int32_t check_query(const void* configuration, const void* resource_info) {
    // The null tests come first because sized reads from the records.
    if (!configuration || !resource_info) return VIDEODEC_NULL_POINTER;
    if (!sized(configuration, 40) || !sized(resource_info, 56)) return VIDEODEC_BAD_SIZE;
    return 0;
}

int32_t videodec_query(const void* configuration, void* resource_info) {
    if (int32_t bad = check_query(configuration, resource_info)) return bad;
    int64_t width = field<int32_t>(configuration, 20), height = field<int32_t>(configuration, 24);
    // If either dimension is missing, both are replaced by a default size.
    if (width <= 0 || height <= 0) {
        const bool uhd = field<uint32_t>(configuration, 16) >= 150;
        width = uhd ? 3840 : 1920;
        height = uhd ? 2160 : 1080;
    }
    // The width is rounded to 256 here but only to 64 on delivery, so this is never less than
    // receive asks for at the same dimensions. The 1920x1080 default gives 2048 * 1088 * 3 / 2 +
    // 16384 = 3358720.
    const uint64_t frame_size = align_up(width, 256) * align_up(height, 16) * 3 / 2 + 16384;
    const int32_t references = field<int32_t>(configuration, 28);
    // A positive reference count gets two extra frames, so 4 gives 6; zero or a negative count
    // gives 10.
    const uint64_t count = references > 0 ? static_cast<uint64_t>(references) + 2 : 10;
    put<uint64_t>(resource_info, 8, 16777216);
    put<uint64_t>(resource_info, 16, 0);
    put<uint64_t>(resource_info, 24, count * frame_size + 8388608);
    put<uint64_t>(resource_info, 32, 0);
    put<uint64_t>(resource_info, 40, frame_size);
    put<uint32_t>(resource_info, 48, 256);
    return 0;
}

int32_t videodec_create(const void* configuration, const void* resource_info, void* control) {
    if (!control) return VIDEODEC_NULL_POINTER;
    // Only the sizes of these two records matter here; no other field of them is read, and the
    // decoder takes its dimensions from the stream.
    if (int32_t bad = check_query(configuration, resource_info)) return bad;
    for (uint32_t i = 0; i < slot_count; ++i) {
        decoder_slot& slot = slots[i];
        pthread_mutex_lock(&slot.lock);
        if (slot.used) {
            pthread_mutex_unlock(&slot.lock);
            continue;
        }
        slot.used = true;
        if (!open_codec(slot)) {
            // Also clears used, so the slot can be taken again. The generation has not moved,
            // since no handle was given out.
            release(slot);
            pthread_mutex_unlock(&slot.lock);
            return VIDEODEC_FAILED;
        }
        // Raised before the handle is built, so the first handle of a slot carries generation 1.
        ++slot.generation;
        put<uint64_t>(control, 0, 24);
        put<uint64_t>(control, 8, handle_of(i, slot.generation));
        put<uint64_t>(control, 16, 1);
        pthread_mutex_unlock(&slot.lock);
        return 0;
    }
    return VIDEODEC_FAILED;  // every slot holds a decoder
}

// The checks decode and flush share; on success the decoder is locked and the picture invalid.
static int32_t begin_output(void* control, const void* frame_buffer, void* picture, decoder_slot** out) {
    if (!control || !frame_buffer || !picture) return VIDEODEC_NULL_POINTER;
    if (!sized(control, 24) || !sized(frame_buffer, 24) || !sized(picture, 112)) return VIDEODEC_BAD_SIZE;
    // From here on the slot is locked, so each failing path has to unlock it before returning.
    decoder_slot* slot = lock_decoder(control);
    if (!slot) return VIDEODEC_NO_DECODER;
    if (field<uint64_t>(frame_buffer, 8) == 0) {
        unlock_decoder(slot);
        return VIDEODEC_NULL_BUFFER;
    }
    // Cleared before any decoding, so a call that fails later or yields no picture cannot leave an
    // earlier picture marked valid.
    put<uint32_t>(picture, 8, 0);
    *out = slot;
    return 0;
}

static int32_t send(decoder_slot& slot, const void* input) {
    const uint64_t data = field<uint64_t>(input, 8);
    const uint64_t size = field<uint64_t>(input, 16);
    if (data == 0) return VIDEODEC_NULL_DATA;
    // The upper limit is the largest int, the type of the packet's size field.
    if (size < 1 || size > 2147483647) return VIDEODEC_BAD_INPUT_SIZE;
    AVPacket* packet = slot.packet;
    packet->data = reinterpret_cast<uint8_t*>(data);
    packet->size = static_cast<int>(size);
    packet->pts = static_cast<int64_t>(field<uint64_t>(input, 24));
    packet->dts = static_cast<int64_t>(field<uint64_t>(input, 32));
    // Set before sending, since the decoder attaches the context's current value to the packet it
    // is given.
    slot.context->reordered_opaque = static_cast<int64_t>(field<uint64_t>(input, 40));
    int sent = avcodec_send_packet(slot.context, packet);
    if (sent == AVERROR_EOF) {  // drained by a flush: start again
        // Flushing leaves the drained state, and the same packet is then sent once more; without
        // this, no decode after a flush would succeed.
        avcodec_flush_buffers(slot.context);
        sent = avcodec_send_packet(slot.context, packet);
    }
    // The packet only borrowed the game's memory, so the pointer is dropped before the slot keeps
    // the packet for the next call.
    packet->data = nullptr;
    packet->size = 0;
    return sent < 0 ? VIDEODEC_FAILED : 0;
}

int32_t videodec_decode(void* control, const void* input, const void* frame_buffer, void* picture) {
    // Runs before the argument checks and before any slot is locked.
    runtime_pause_movie_frame();
    if (!input) return VIDEODEC_NULL_POINTER;
    decoder_slot* slot = nullptr;
    if (int32_t bad = begin_output(control, frame_buffer, picture, &slot)) return bad;
    // One packet goes in and at most one picture comes out. If sending fails, nothing is received
    // and the picture stays invalid.
    int32_t result = send(*slot, input);
    if (result == 0) {
        result = receive(*slot, frame_buffer, picture);
    }
    unlock_decoder(slot);
    return result;
}

int32_t videodec_flush(void* control, const void* frame_buffer, void* picture) {
    decoder_slot* slot = nullptr;
    if (int32_t bad = begin_output(control, frame_buffer, picture, &slot)) return bad;
    // A null packet starts draining. Each call delivers one held-back picture, so the game repeats
    // it until the picture comes back invalid.
    avcodec_send_packet(slot->context, nullptr);  // already draining answers end-of-stream: fine
    const int32_t result = receive(*slot, frame_buffer, picture);
    unlock_decoder(slot);
    return result;
}

int32_t videodec_reset(void* control) {
    if (!control) return VIDEODEC_NULL_POINTER;
    decoder_slot* slot = lock_decoder(control);
    if (!slot) return VIDEODEC_NO_DECODER;
    // Discards buffered input and pictures but keeps the slot and its generation, so the same
    // handle goes on working.
    avcodec_flush_buffers(slot->context);
    unlock_decoder(slot);
    return 0;
}

int32_t videodec_delete(void* control) {
    if (!control) return VIDEODEC_NULL_POINTER;
    decoder_slot* slot = lock_decoder(control);
    if (!slot) return VIDEODEC_NO_DECODER;
    release(*slot);
    // A zero handle names no slot, so later calls with this record get VIDEODEC_NO_DECODER; copies
    // of the record fail on the used flag or the generation.
    put<uint64_t>(control, 8, 0);
    // The lock is part of the static table and outlives the decoder, so it can still be released
    // here.
    unlock_decoder(slot);
    return 0;
}

// ---- Resolver ------------------------------------------------------------------------------------

#define EXPORT(name, function) {name, reinterpret_cast<void*>(&function)}
static const runtime_export exports[] = {
    EXPORT("sceVideodecQueryResourceInfo", videodec_query),
    EXPORT("sceVideodecCreateDecoder", videodec_create),
    EXPORT("sceVideodecDecode", videodec_decode),
    EXPORT("sceVideodecFlush", videodec_flush),
    EXPORT("sceVideodecReset", videodec_reset),
    EXPORT("sceVideodecDeleteDecoder", videodec_delete),
};
#undef EXPORT

void* runtime_videodec_resolve(const char* key) {
    return runtime_lookup(exports, sizeof exports / sizeof exports[0], key);
}
