// The ATRAC9 decoder behind the audio codec library: a narrow interface (create, initialise from the
// 4-byte configuration word, decode one frame into 16-bit samples, release), so that tests can put a
// fake behind it. The real one runs FFmpeg's decoder.
#pragma once

#include <cstdint>

// The codec information an initialised decoder reports.
struct atrac9_codec_info {
    int32_t channels;
    int32_t channel_config;
    int32_t sample_rate;
    int32_t superframe_bytes;
    int32_t frames_per_superframe;
    int32_t samples_per_frame;
    int32_t word_size;  // bits per output sample
    int32_t config;     // the configuration word as read from memory
};

struct atrac9_decoder_ops {
    void* (*create)();
    // 0 when the configuration word is usable; fills the codec information.
    int (*initialize)(void* decoder, const uint8_t config[4], atrac9_codec_info* info);
    // Decodes the frame at `data` into interleaved 16-bit samples; 0, or the decoder's error code.
    int (*decode)(void* decoder, const uint8_t* data, int16_t* out, int* bytes_used);
    void (*release)(void* decoder);
};

// The decoder in use; tests replace it (null puts the real one back).
const atrac9_decoder_ops* runtime_atrac9_decoder();
void runtime_atrac9_set_decoder(const atrac9_decoder_ops* ops);

// Reads the configuration word as the console's decoder does; false when it is not usable.
bool runtime_atrac9_parse_config(const uint8_t config[4], atrac9_codec_info* info);
