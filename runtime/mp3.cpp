// MP3 frame headers, gapless headers (Xing or Info with a LAME tag, VBRI, the CRC-protected marker
// block) and one-frame decoding through FFmpeg.
#include "runtime/mp3.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

// ---- Tables --------------------------------------------------------------------------------------

// By version bits (0 MPEG 2.5, 1 reserved, 2 MPEG 2, 3 MPEG 1) and index.
static const uint32_t sample_rates[4][4] = {
    {11025, 12000, 8000, 0}, {0, 0, 0, 0}, {22050, 24000, 16000, 0}, {44100, 48000, 32000, 0}};
// In kbit/s, indexed by the version bits and the top four bits of header byte 2. A zero entry
// marks an index with no usable rate, and parse_frame refuses the frame on it.
static const uint16_t bitrates[4][16] = {
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 0, 0, 0, 0, 0, 0, 0},
    {0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};

static constexpr uint32_t parse_failed = 0xFFFFFFFFu;

// p[0] is widened to unsigned before the shift because a byte of 0x80 or more moved up 24 places
// would not fit in a signed int. The other shifts stay small enough.
static uint32_t big_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

static uint16_t big_u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// ---- Gapless headers -----------------------------------------------------------------------------

// `bits` bits at `position` of the first `n` bytes, most significant first; bits past them read 0.
static uint32_t read_bits(const uint8_t* data, size_t n, uint64_t position, int bits) {
    uint32_t value = 0;
    for (int i = 0; i < bits; ++i, ++position) {
        const uint64_t byte = position / 8;
        const uint32_t bit = byte < n ? (data[byte] >> (7 - position % 8)) & 1 : 0;
        value = value << 1 | bit;
    }
    return value;
}

// Where the frame's audio data ends: past the side information's part lengths.
static size_t audio_data_end(const uint8_t* data, size_t n, bool mpeg1, bool mono, bool crc) {
    // Starts past the 32-bit header, the fixed leading bits of the side information and an
    // optional 16-bit CRC. Each granule and channel then opens with a 12-bit part length inside a
    // record of 59 bits (MPEG 1) or 63 bits. MPEG 1 stereo without CRC and with all lengths zero:
    // 20 + 4 * 59 = 256 bits, so the result is 4 + 32 = 36.
    uint64_t position = 32 + (mpeg1 ? (mono ? 18 : 20) : (mono ? 9 : 10)) + (crc ? 16 : 0);
    uint64_t sum = 0;
    const int granules = mpeg1 ? 2 : 1, channels = mono ? 1 : 2;
    for (int g = 0; g < granules; ++g) {
        for (int c = 0; c < channels; ++c) {
            sum += read_bits(data, n, position, 12);
            position += mpeg1 ? 59 : 63;
        }
    }
    const uint64_t candidate = 4 + (position - 32 + sum + 7) / 8;
    // The part lengths come from the input and can point past the frame. The clamp keeps the
    // caller's n - at from wrapping.
    return candidate > n ? n : static_cast<size_t>(candidate);
}

// Eight-bit CRC over the nine bytes at p, high bit first, starting from 0xFF. The feedback is
// inverted: 0x45 is applied when the incoming bit equals the bit shifted out, not when they
// differ.
static uint8_t marker_crc(const uint8_t* p) {
    uint8_t reg = 0xFF;
    for (int i = 0; i < 9; ++i) {
        for (int b = 7; b >= 0; --b) {
            const bool top = reg & 0x80;
            const bool bit = (p[i] >> b) & 1;
            reg = static_cast<uint8_t>(reg << 1);
            if (bit == top) reg ^= 0x45;
        }
    }
    return reg;
}

// Needs at least 8 readable bytes at tag, which parse_frame checks. On an early return
// gapless_kind stays 0, though frame_count may already be set.
static void parse_xing(const uint8_t* tag, size_t available, mp3_frame_info* info) {
    const uint8_t flags = tag[7];
    size_t skip = 8;
    if (flags & 1) {
        if (available < 12) return;
        info->frame_count = big_u32(tag + 8);
        skip = 12;
    }
    // The optional fields follow one another, so the LAME tag's place depends on the flags. With
    // all four present it lies at 8 + 4 + 4 + 100 + 4 = 120.
    skip += (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
    if (available < skip || available - skip < 24 || std::memcmp(tag + skip, "LAME", 4) != 0) return;
    const uint8_t* lame = tag + skip;
    // Delay and padding are 12-bit values packed into three bytes. Bytes 24 04 50 (hex) give delay
    // 0x240 = 576 and padding 0x450 = 1104.
    const uint32_t delay = static_cast<uint32_t>(lame[21] << 4 | lame[22] >> 4);
    const uint32_t padding = static_cast<uint32_t>((lame[22] & 0xF) << 8 | lame[23]);
    // With 1152 samples per frame and a delay of 576 this is 1152 + 576 + 529 = 2257.
    info->encoder_delay = info->samples + delay + 529;
    // Without a frame count the total stays 0. With 100 frames of 1152, delay 576 and padding 1104
    // it is 115200 - 1104 - 576 = 113520.
    if (info->frame_count) {
        info->total_samples = info->frame_count * info->samples - padding - delay;
    }
    info->gapless_kind = 1;
}

static void parse_marker(const uint8_t* from, const uint8_t* end, mp3_frame_info* info) {
    // A block is ten bytes: 0xB4, a 16-bit delay, a 32-bit total, two bytes that only enter the
    // CRC, and the CRC itself. The loop bound keeps p[9] readable.
    for (const uint8_t* p = from; end - p >= 10; ++p) {
        if (*p != 0xB4) continue;
        if (marker_crc(p) == p[9]) {
            info->encoder_delay = big_u16(p + 1);
            info->total_samples = big_u32(p + 3);
            info->gapless_kind = 3;
        }
        return;  // the first marker byte ends the search either way
    }
}

// ---- Parse ---------------------------------------------------------------------------------------

// `follow_vbri`: whether a VBRI header looks at the next frame for its marker block. That frame's own
// VBRI header is never followed: only a marker block there counts, and following a chain of VBRI
// frames would take one level of the stack per frame of the input.
static uint32_t parse_frame(const uint8_t* data, size_t length, bool parse_gapless, bool require_layer3,
                            bool follow_vbri, mp3_frame_info* info) {
    if (length <= 3 || !data || !info || data[0] != 0xFF || (data[1] & 0xE0) != 0xE0) return parse_failed;
    if (require_layer3 && ((data[1] >> 1) & 3) != 1) return parse_failed;
    // The refusals above leave info untouched; a refusal for a bad rate below leaves it zeroed.
    std::memset(info, 0, sizeof *info);
    const int version = (data[1] >> 3) & 3;
    const bool mpeg1 = version == 3;
    const uint32_t rate = sample_rates[version][(data[2] >> 2) & 3];
    const uint32_t bitrate = bitrates[version][data[2] >> 4] * 1000u;
    if (rate == 0 || bitrate == 0) return parse_failed;
    const bool mono = (data[3] >> 6) == 3;
    info->sample_rate = rate;
    info->bitrate = bitrate;
    info->channels = mono ? 1 : 2;
    info->samples = mpeg1 ? 1152 : 576;
    // 128000 bit/s at 44100 Hz in MPEG 1 gives 417 after the division, or 418 with the padding bit
    // set.
    info->frame_size = bitrate * (mpeg1 ? 144ull : 72ull) / rate + ((data[2] >> 1) & 1);
    if (!parse_gapless) return 0;

    // Gapless data is looked for inside this frame only, and within the given bytes when the frame
    // is cut short.
    const size_t n = info->frame_size < length ? static_cast<size_t>(info->frame_size) : length;
    if (n <= 4) return 0;
    const size_t at = audio_data_end(data, n, mpeg1, mono, (data[1] & 1) == 0);
    const uint8_t* tag = data + at;
    const size_t available = n - at;
    if (available >= 8 && (std::memcmp(tag, "Xing", 4) == 0 || std::memcmp(tag, "Info", 4) == 0)) {
        parse_xing(tag, available, info);
    } else if (available >= 26 && std::memcmp(tag, "VBRI", 4) == 0) {
        info->encoder_delay = big_u16(tag + 6);
        info->gapless_kind = 2;
        // Left uninitialised: parse_frame clears it before it can return 0, and gapless_kind is
        // read only after that result.
        mp3_frame_info next;
        if (follow_vbri && length > info->frame_size &&
            parse_frame(data + info->frame_size, length - info->frame_size, true, false, false, &next) == 0 &&
            next.gapless_kind == 3) {
            // The two delays add up, while the total comes from the marker block alone.
            info->encoder_delay += next.encoder_delay;
            info->total_samples = next.total_samples;
            info->gapless_kind = 4;
        }
    } else {
        parse_marker(tag, data + n, info);
    }
    return 0;
}

uint32_t runtime_mp3_parse(const uint8_t* data, size_t length, bool parse_gapless, bool require_layer3,
                           mp3_frame_info* info) {
    return parse_frame(data, length, parse_gapless, require_layer3, true, info);
}

// ---- Decoder -------------------------------------------------------------------------------------

struct mp3_decoder {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
};

mp3_decoder* runtime_mp3_open() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
    if (!codec) return nullptr;
    auto* d = new (std::nothrow) mp3_decoder;
    if (!d) return nullptr;
    d->context = avcodec_alloc_context3(codec);
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    // The context is opened last, once all three allocations have succeeded. On failure
    // runtime_mp3_close can free a partly built decoder because the members start as null and
    // FFmpeg's free functions accept null.
    if (!d->context || !d->packet || !d->frame || avcodec_open2(d->context, codec, nullptr) != 0) {
        runtime_mp3_close(d);
        return nullptr;
    }
    return d;
}

void runtime_mp3_close(mp3_decoder* decoder) {
    if (!decoder) return;
    avcodec_free_context(&decoder->context);
    av_packet_free(&decoder->packet);
    av_frame_free(&decoder->frame);
    delete decoder;
}

// Drops what the decoder carries over from earlier frames, so a jump in the stream does not mix
// old data into new output.
void runtime_mp3_reset(mp3_decoder* decoder) {
    if (decoder) avcodec_flush_buffers(decoder->context);
}

// Sample i of channel c, as a float.
static float sample_of(const AVFrame* frame, int channels, int i, int c) {
    // The default case relies on runtime_mp3_decode having refused other formats. Integer samples
    // are scaled so that -32768 becomes -1.0.
    switch (frame->format) {
    case AV_SAMPLE_FMT_S16:
        return reinterpret_cast<const int16_t*>(frame->data[0])[i * channels + c] / 32768.0f;
    case AV_SAMPLE_FMT_S16P:
        return reinterpret_cast<const int16_t*>(frame->data[c])[i] / 32768.0f;
    case AV_SAMPLE_FMT_FLT:
        return reinterpret_cast<const float*>(frame->data[0])[i * channels + c];
    default:  // AV_SAMPLE_FMT_FLTP
        return reinterpret_cast<const float*>(frame->data[c])[i];
    }
}

// Returns the samples written per channel, or -1. Capacity is also per channel, so out needs
// capacity times the channel count in floats. 0 means that the decoder took the packet but has no
// frame ready yet.
int runtime_mp3_decode(mp3_decoder* decoder, const uint8_t* data, size_t size, float* out, uint32_t capacity,
                       uint32_t* channels) {
    AVPacket* packet = decoder->packet;
    packet->data = const_cast<uint8_t*>(data);
    packet->size = static_cast<int>(size);
    const int sent = avcodec_send_packet(decoder->context, packet);
    // The packet only borrows the caller's bytes, so the pointer is cleared before it can outlive
    // them.
    packet->data = nullptr;
    packet->size = 0;
    if (sent < 0) return -1;
    uint32_t written = 0;
    for (;;) {
        AVFrame* frame = decoder->frame;
        const int got = avcodec_receive_frame(decoder->context, frame);
        // The normal way out: the decoder wants more input or has ended.
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return static_cast<int>(written);
        if (got < 0) return -1;
        const int count = frame->ch_layout.nb_channels;
        const int format = frame->format;
        const bool known = format == AV_SAMPLE_FMT_S16 || format == AV_SAMPLE_FMT_S16P ||
                           format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_FLTP;
        // The subtraction cannot wrap, since each accepted frame leaves written at or below
        // capacity.
        if ((count != 1 && count != 2) || !known || static_cast<uint32_t>(frame->nb_samples) > capacity - written) {
            av_frame_unref(frame);
            return -1;
        }
        float* to = out + static_cast<size_t>(written) * count;
        if (format == AV_SAMPLE_FMT_FLTP) {  // what FFmpeg's decoder gives: interleave the planes
            for (int c = 0; c < count; ++c) {
                const float* plane = reinterpret_cast<const float*>(frame->data[c]);
                for (int i = 0; i < frame->nb_samples; ++i) to[i * count + c] = plane[i];
            }
        } else {
            for (int i = 0; i < frame->nb_samples; ++i) {
                for (int c = 0; c < count; ++c) to[i * count + c] = sample_of(frame, count, i, c);
            }
        }
        *channels = static_cast<uint32_t>(count);
        written += static_cast<uint32_t>(frame->nb_samples);
        av_frame_unref(frame);
    }
}
