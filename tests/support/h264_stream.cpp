/*
 * Generates a synthetic picture sequence, encodes it with libx264, decodes packets back to tightly
 * packed NV12 pictures and serialises packets into a clip file. Encoder and decoder follow the
 * same libavcodec pattern: send one input, drain whatever output is ready, then send null and
 * drain the rest. The packet list from the encoder is in decode order and feeds both the reference
 * decoder and the clip writer. A failed check throws, so a caller gets no partial result.
 */
#include "tests/support/h264_stream.h"

#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace orvex::test {

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("H.264 fixture: ") + what);
    }
}

// Runs until the encoder has nothing ready, which can be at once while it still holds pictures
// back. The bytes are copied because the unref releases the packet's buffer before the next round.
void Collect(AVCodecContext* encoder, AVPacket* packet, std::vector<H264Packet>& out) {
    while (avcodec_receive_packet(encoder, packet) == 0) {
        out.push_back({std::vector<uint8_t>(packet->data, packet->data + packet->size), packet->pts, packet->dts});
        av_packet_unref(packet);
    }
}

Nv12Picture ToNv12(const AVFrame* frame) {
    SwsContext* scaler = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                        frame->width, frame->height, AV_PIX_FMT_NV12, SWS_FAST_BILINEAR, nullptr,
                                        nullptr, nullptr);
    AVFrame* nv12 = av_frame_alloc();
    nv12->format = AV_PIX_FMT_NV12;
    nv12->width = frame->width;
    nv12->height = frame->height;
    Check(scaler && av_frame_get_buffer(nv12, 0) == 0, "NV12 conversion set-up");
    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, nv12->data, nv12->linesize);
    Nv12Picture picture{frame->width, frame->height, frame->pts, {}, {}};
    // Rows are copied one by one because linesize may exceed the width; the padding must not reach
    // the picture.
    for (int r = 0; r < frame->height; ++r) {
        const uint8_t* row = nv12->data[0] + r * nv12->linesize[0];
        picture.luma.insert(picture.luma.end(), row, row + frame->width);
    }
    // NV12 chroma has half the rows but the full width in bytes, as each U and V pair covers two
    // pixels: 1920x1080 gives 540 rows of 1920 bytes.
    for (int r = 0; r < (frame->height + 1) / 2; ++r) {
        const uint8_t* row = nv12->data[1] + r * nv12->linesize[1];
        picture.chroma.insert(picture.chroma.end(), row, row + frame->width);
    }
    av_frame_free(&nv12);
    sws_freeContext(scaler);
    return picture;
}

} // namespace

std::vector<H264Packet> EncodeH264(int width, int height, int frames, bool b_frames) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    Check(codec != nullptr, "libavcodec has no libx264 encoder");
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->width = width;
    encoder->height = height;
    encoder->time_base = {1, 30};
    encoder->framerate = {30, 1};
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->gop_size = 12;
    encoder->max_b_frames = b_frames ? 2 : 0;
    encoder->thread_count = 1;
    av_opt_set(encoder->priv_data, "preset", "veryfast", 0);
    Check(avcodec_open2(encoder, codec, nullptr) == 0, "cannot open libx264");
    AVFrame* frame = av_frame_alloc();
    frame->format = encoder->pix_fmt;
    frame->width = width;
    frame->height = height;
    Check(av_frame_get_buffer(frame, 0) == 0, "frame buffer");
    AVPacket* packet = av_packet_alloc();
    std::vector<H264Packet> out;
    for (int i = 0; i < frames; ++i) {
        // The encoder may still hold a reference to the picture sent last; this gives the frame a
        // fresh buffer in that case instead of overwriting queued input.
        Check(av_frame_make_writable(frame) == 0, "writable frame");
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The cast wraps the sum at 256. For x = 16, y = 0, i = 1 it is 48 + 0 + 5 + 16 =
                // 69; i shifts the gradient from picture to picture.
                frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(x * 3 + y * 2 + i * 5 + ((x ^ y) & 16));
            }
        }
        for (int y = 0; y < height / 2; ++y) {
            for (int x = 0; x < width / 2; ++x) {
                frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(128 + x - i * 3);
                frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(64 + y + i * 7);
            }
        }
        frame->pts = i;
        Check(avcodec_send_frame(encoder, frame) == 0, "encode");
        Collect(encoder, packet, out);
    }
    // A null frame starts the flush: pictures delayed by lookahead or B-frame reordering come out
    // only now.
    avcodec_send_frame(encoder, nullptr);
    Collect(encoder, packet, out);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    return out;
}

std::vector<Nv12Picture> DecodeH264Reference(const std::vector<H264Packet>& packets) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    Check(avcodec_open2(decoder, codec, nullptr) == 0, "cannot open the H.264 decoder");
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<Nv12Picture> out;
    auto drain = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            out.push_back(ToNv12(frame));
            av_frame_unref(frame);
        }
    };
    for (const H264Packet& p : packets) {
        packet->data = const_cast<uint8_t*>(p.data.data());
        packet->size = static_cast<int>(p.data.size());
        packet->pts = p.pts;
        packet->dts = p.dts;
        Check(avcodec_send_packet(decoder, packet) == 0, "decode");
        drain();
    }
    // Pictures held for reordering are released only after this null packet, so the last ones
    // would be missing without it.
    avcodec_send_packet(decoder, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    return out;
}

std::string H264ClipFile(const std::vector<H264Packet>& packets) {
    std::string file;
    auto append = [&file](const void* data, size_t size) { file.append(static_cast<const char*>(data), size); };
    // Integers go out in the host's byte order and dts is left out. One packet of 100 bytes makes
    // a file of 4 + 4 + 8 + 100 = 116 bytes.
    const uint32_t count = static_cast<uint32_t>(packets.size());
    append(&count, 4);
    for (const H264Packet& p : packets) {
        const uint32_t size = static_cast<uint32_t>(p.data.size());
        append(&size, 4);
        append(&p.pts, 8);
        append(p.data.data(), p.data.size());
    }
    return file;
}

} // namespace orvex::test
