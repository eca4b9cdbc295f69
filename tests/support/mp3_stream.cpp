/*
 * Encodes a synthetic stereo signal of two sines into MP3 packets through libavcodec, and decodes
 * such packets back to 16-bit samples. Each packet travels as its own byte vector, so the
 * encoder's result can go straight to the decoder or be joined into one contiguous stream. The
 * functions share no state: codec contexts, frames and packets live for one call. A failed check
 * throws.
 */
#include "tests/support/mp3_stream.h"

#include <cmath>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace orvex::test {

namespace {

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("MP3 fixture: ") + what);
}

} // namespace

std::vector<std::vector<uint8_t>> EncodeMp3(int frames, int bitrate) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libmp3lame");
    Check(codec != nullptr, "libavcodec has no libmp3lame encoder");
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->sample_rate = 48000;
    encoder->bit_rate = bitrate;
    // Planar, so each channel has its own plane: the loop below fills data[0] and data[1]
    // separately.
    encoder->sample_fmt = AV_SAMPLE_FMT_S16P;
    av_channel_layout_default(&encoder->ch_layout, 2);
    Check(avcodec_open2(encoder, codec, nullptr) == 0, "cannot open libmp3lame");
    AVFrame* frame = av_frame_alloc();
    frame->format = encoder->sample_fmt;
    // The encoder sets frame_size when it is opened, so the frame can be sized only after
    // avcodec_open2.
    frame->nb_samples = encoder->frame_size;
    av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
    Check(av_frame_get_buffer(frame, 0) == 0, "frame buffer");
    AVPacket* packet = av_packet_alloc();
    std::vector<std::vector<uint8_t>> out;
    // Takes packets until the encoder wants more input or, after the flush, has none left. The
    // bytes are copied because unreferencing the packet gives up its data.
    auto collect = [&] {
        while (avcodec_receive_packet(encoder, packet) == 0) {
            out.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
    };
    int64_t t = 0;
    // Counts packets that came out, not frames sent in: the encoder may hold input back before it
    // returns anything.
    while (static_cast<int>(out.size()) < frames) {
        // The encoder may still hold a reference to the last buffer; this gives the frame its own
        // before the samples are overwritten.
        Check(av_frame_make_writable(frame) == 0, "writable frame");
        for (int i = 0; i < frame->nb_samples; ++i, ++t) {
            const double s = std::sin(t * 2 * M_PI * 440 / 48000) * 0.4 + std::sin(t * 2 * M_PI * 1234 / 48000) * 0.2;
            reinterpret_cast<int16_t*>(frame->data[0])[i] = static_cast<int16_t>(s * 32767);
            // Inverted and quieter than the left channel, so swapped or merged channels change the
            // result.
            reinterpret_cast<int16_t*>(frame->data[1])[i] = static_cast<int16_t>(-s * 20000);
        }
        frame->pts = t;
        Check(avcodec_send_frame(encoder, frame) == 0, "encode");
        collect();
    }
    // A null frame starts draining. The held-back packets can take the total past `frames`, and
    // the resize cuts the surplus.
    avcodec_send_frame(encoder, nullptr);
    collect();
    out.resize(static_cast<size_t>(frames));
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    return out;
}

std::vector<int16_t> DecodeMp3Reference(const std::vector<std::vector<uint8_t>>& frames) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    Check(avcodec_open2(decoder, codec, nullptr) == 0, "cannot open the MP3 decoder");
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<int16_t> out;
    for (const auto& f : frames) {
        // The packet only borrows the vector's bytes; it has no buffer reference, so freeing it
        // leaves them alone.
        packet->data = const_cast<uint8_t*>(f.data());
        packet->size = static_cast<int>(f.size());
        Check(avcodec_send_packet(decoder, packet) == 0, "decode");
        while (avcodec_receive_frame(decoder, frame) == 0) {
            Check(frame->format == AV_SAMPLE_FMT_FLTP, "planar float output");
            const int channels = frame->ch_layout.nb_channels;
            for (int i = 0; i < frame->nb_samples; ++i) {
                for (int c = 0; c < channels; ++c) {
                    float v = reinterpret_cast<const float*>(frame->data[c])[i];
                    // Decoded peaks may pass full scale, which would overflow the cast. After the
                    // clamp the range is -32767 to 32767, and 0.5 gives 16383.
                    v = v < -1 ? -1 : v > 1 ? 1 : v;
                    out.push_back(static_cast<int16_t>(v * 32767.0f));
                }
            }
            av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    return out;
}

std::vector<uint8_t> JoinFrames(const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<uint8_t> out;
    for (const auto& f : frames) out.insert(out.end(), f.begin(), f.end());
    return out;
}

} // namespace orvex::test
