// MP3 support of the audio codec library: the frame-header parser with the gapless headers encoders
// put in a stream's first frames, and a one-frame decoder over FFmpeg.
#pragma once

#include <cstddef>
#include <cstdint>

// What the parser found; the 40-byte layout the game receives.
struct mp3_frame_info {
    uint64_t frame_size;
    uint32_t channels;
    uint32_t samples;  // per channel
    uint32_t bitrate;  // bits per second
    uint32_t sample_rate;
    uint32_t encoder_delay;
    uint32_t frame_count;
    uint32_t total_samples;
    uint32_t gapless_kind;  // 0 none, 1 Xing/Info with LAME tag, 2 VBRI, 3 marker block, 4 VBRI then marker
};
static_assert(sizeof(mp3_frame_info) == 40);

// 0, or 0xFFFFFFFF when the data is not a usable frame header.
uint32_t runtime_mp3_parse(const uint8_t* data, size_t length, bool parse_gapless, bool require_layer3,
                           mp3_frame_info* info);

struct mp3_decoder;
mp3_decoder* runtime_mp3_open();
void runtime_mp3_close(mp3_decoder* decoder);
void runtime_mp3_reset(mp3_decoder* decoder);

// Decodes one frame into interleaved floats; samples per channel written, or -1.
int runtime_mp3_decode(mp3_decoder* decoder, const uint8_t* data, size_t size, float* out, uint32_t capacity,
                       uint32_t* channels);
