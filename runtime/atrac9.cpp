// ATRAC9 through FFmpeg's decoder. FFmpeg decodes a whole superframe per packet into planar floats,
// while the codec library asks for one frame at a time: the adapter decodes at a superframe's first
// frame, keeps its frames as 16-bit samples and hands them out one by one, each frame counting an
// equal share of the superframe's bytes.
#include "runtime/atrac9.h"

#include <atomic>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

// ---- Configuration word --------------------------------------------------------------------------

static const int32_t config_sample_rates[16] = {11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000,
                                                44100, 48000, 64000, 88200, 96000, 128000, 176400, 192000};
// Base-2 logarithm of the samples per frame, looked up with the same 4-bit index as the sample
// rates: 6 gives 64 samples, 8 gives 256.
static const int8_t config_frame_power[16] = {6, 6, 7, 7, 7, 8, 8, 8, 6, 6, 7, 7, 7, 8, 8, 8};
// A count of 0 marks a channel configuration that the parser rejects.
static const int8_t config_channels[8] = {1, 2, 2, 6, 8, 4, 0, 0};

// Every check comes before the first write, so a rejected word leaves `info` untouched. Example:
// FE 72 17 F0 has rate index 7 (48000 Hz, 256 samples a frame), channel configuration 1 (stereo),
// 192-byte frames and superframe index 2, hence 4 frames in 768 bytes.
bool runtime_atrac9_parse_config(const uint8_t config[4], atrac9_codec_info* info) {
    if (config[0] != 0xFE || (config[1] & 1) != 0) return false;
    const int rate_index = config[1] >> 4;
    const int channel_config = (config[1] >> 1) & 7;
    // The size is stored less one in 11 bits, the top three bits of the last byte being the
    // lowest: (0x17 << 3 | 7) + 1 = 192.
    const int frame_bytes = ((config[2] << 3) | (config[3] >> 5)) + 1;
    const int superframe_index = (config[3] >> 3) & 3;
    // Superframes of 1, 2 or 4 frames pass; index 3 would mean 8.
    if (config_channels[channel_config] == 0 || superframe_index == 3) return false;
    info->channels = config_channels[channel_config];
    info->channel_config = channel_config;
    info->sample_rate = config_sample_rates[rate_index];
    info->frames_per_superframe = 1 << superframe_index;
    info->superframe_bytes = frame_bytes * info->frames_per_superframe;
    info->samples_per_frame = 1 << config_frame_power[rate_index];
    info->word_size = 16;
    std::memcpy(&info->config, config, 4);
    return true;
}

// ---- FFmpeg adapter ------------------------------------------------------------------------------

namespace {

// Owns everything its pointers refer to; they stay null until initialisation, and ffmpeg_close
// frees them.
struct ffmpeg_atrac9 {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    atrac9_codec_info info{};
    int16_t* superframe = nullptr;  // the decoded superframe, interleaved
    int next_frame = 0;             // frame of the superframe handed out next; 0: decode a new one
};

void* ffmpeg_create() {
    return new (std::nothrow) ffmpeg_atrac9;
}

// Works on a half-initialised decoder too: the FFmpeg calls accept null and null the pointer they
// free. The sample buffer is nulled by hand, or a second close would free it twice.
void ffmpeg_close(ffmpeg_atrac9* d) {
    avcodec_free_context(&d->context);
    av_packet_free(&d->packet);
    av_frame_free(&d->frame);
    delete[] d->superframe;
    d->superframe = nullptr;
}

void ffmpeg_release(void* decoder) {
    auto* d = static_cast<ffmpeg_atrac9*>(decoder);
    if (!d) return;
    ffmpeg_close(d);
    delete d;
}

// May be called again on the same decoder, since it starts by dropping the old state and any
// frames not yet handed out. `info` is filled on success only. What a failed attempt allocated
// stays with the decoder until the next close.
int ffmpeg_initialize(void* decoder, const uint8_t config[4], atrac9_codec_info* info) {
    auto* d = static_cast<ffmpeg_atrac9*>(decoder);
    ffmpeg_close(d);
    d->next_frame = 0;
    if (!runtime_atrac9_parse_config(config, &d->info)) return AVERROR_INVALIDDATA;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ATRAC9);
    if (!codec) return AVERROR_DECODER_NOT_FOUND;
    d->context = avcodec_alloc_context3(codec);
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    d->superframe = new (std::nothrow) int16_t[static_cast<size_t>(d->info.channels) * d->info.samples_per_frame *
                                               d->info.frames_per_superframe];
    if (!d->context || !d->packet || !d->frame || !d->superframe) return AVERROR(ENOMEM);
    // Extradata: version 1, the configuration word, four zero bytes.
    uint8_t* extradata = static_cast<uint8_t*>(av_mallocz(12 + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!extradata) return AVERROR(ENOMEM);
    extradata[0] = 1;
    std::memcpy(extradata + 4, config, 4);
    // The context now owns this block and frees it with itself, which is why it comes from
    // FFmpeg's allocator.
    d->context->extradata = extradata;
    d->context->extradata_size = 12;
    // One block is a whole superframe, the same size that decode_superframe gives each packet.
    d->context->block_align = d->info.superframe_bytes;
    const int opened = avcodec_open2(d->context, codec, nullptr);
    if (opened < 0) return opened;
    *info = d->info;
    return 0;
}

// Clamps first because converting an out-of-range float to an integer is undefined. 1.0 becomes
// 32767, -1.0 becomes -32767, and fractions are cut towards zero.
int16_t to_s16(float v) {
    v = v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;
    return static_cast<int16_t>(v * 32767.0f);
}

// Reads a whole superframe from `data`, so that many bytes must be readable there even though the
// caller asked for one frame.
int decode_superframe(ffmpeg_atrac9* d, const uint8_t* data) {
    AVPacket* packet = d->packet;
    packet->data = const_cast<uint8_t*>(data);
    packet->size = d->info.superframe_bytes;
    int result = avcodec_send_packet(d->context, packet);
    // The packet only borrowed the caller's memory; clearing it keeps a stale pointer from
    // outliving the call.
    packet->data = nullptr;
    packet->size = 0;
    if (result < 0) return result;
    result = avcodec_receive_frame(d->context, d->frame);
    if (result < 0) return result;
    const int channels = d->info.channels;
    const int samples = d->info.samples_per_frame * d->info.frames_per_superframe;
    // The copy below trusts this shape: with fewer channels or samples, or another format, it
    // would read beyond the planes or misread them.
    if (d->frame->ch_layout.nb_channels != channels || d->frame->nb_samples < samples ||
        d->frame->format != AV_SAMPLE_FMT_FLTP) {
        av_frame_unref(d->frame);
        return AVERROR_INVALIDDATA;
    }
    for (int c = 0; c < channels; ++c) {
        const float* plane = reinterpret_cast<const float*>(d->frame->data[c]);
        // Planar to interleaved: in stereo, sample 3 of channel 1 lands at index 7.
        for (int i = 0; i < samples; ++i) d->superframe[i * channels + c] = to_s16(plane[i]);
    }
    av_frame_unref(d->frame);
    return 0;
}

// `data` is looked at only when a new superframe is due; for the other frames the stored samples
// answer. `out` needs room for one frame of all channels, 512 values for stereo at 256 samples.
int ffmpeg_decode(void* decoder, const uint8_t* data, int16_t* out, int* bytes_used) {
    auto* d = static_cast<ffmpeg_atrac9*>(decoder);
    if (!d->context) return AVERROR_INVALIDDATA;
    if (d->next_frame == 0) {
        // next_frame stays 0 on failure, so the next call decodes afresh from its own `data`.
        if (int failed = decode_superframe(d, data)) return failed;
    }
    const size_t frame_values = static_cast<size_t>(d->info.channels) * d->info.samples_per_frame;
    std::memcpy(out, d->superframe + frame_values * d->next_frame, frame_values * sizeof(int16_t));
    // With 4 frames this runs 0, 1, 2, 3, 0; with 1 it stays 0 and each call decodes.
    d->next_frame = (d->next_frame + 1) % d->info.frames_per_superframe;
    *bytes_used = d->info.superframe_bytes / d->info.frames_per_superframe;
    return 0;
}

const atrac9_decoder_ops ffmpeg_ops = {ffmpeg_create, ffmpeg_initialize, ffmpeg_decode, ffmpeg_release};

// Atomic, so the table can be swapped while other threads fetch it. A decoder must go back to the
// table that created it, since each table casts the pointer to its own type.
std::atomic<const atrac9_decoder_ops*> current{&ffmpeg_ops};

} // namespace

const atrac9_decoder_ops* runtime_atrac9_decoder() {
    return current.load(std::memory_order_acquire);
}

void runtime_atrac9_set_decoder(const atrac9_decoder_ops* ops) {
    current.store(ops ? ops : &ffmpeg_ops, std::memory_order_release);
}
