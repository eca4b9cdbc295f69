// A 1080p H.264 stream decoded into NV12 frame buffers through the video decoder, against FFmpeg's
// decode and swscale conversion of the same packets alone. Both run alternately in every iteration;
// the ratio is reported as a counter.
#include <chrono>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "runtime/videodec.h"
#include "tests/support/h264_stream.h"

namespace {

using Clock = std::chrono::steady_clock;

// The static local is encoded on the first call and kept for the rest of the run, so both decoders
// get identical packets and later calls cost almost nothing.
const std::vector<orvex::test::H264Packet>& Stream() {
    static const auto packets = orvex::test::EncodeH264(1920, 1080, 30, true);
    return packets;
}

// Copying bytes lets a field sit at any offset without alignment concerns. Callers name T outright
// because it sets the width written: Put<uint64_t>(config, 0, 40) stores eight bytes although 40
// is an int.
template <typename T>
void Put(uint8_t* record, size_t offset, T value) {
    std::memcpy(record + offset, &value, sizeof value);
}

int ThroughVideodec(std::vector<uint8_t>& buffer) {
    uint8_t config[40] = {}, info[56] = {}, control[24] = {}, input[48] = {}, frame[24] = {}, picture[112] = {};
    Put<uint64_t>(config, 0, 40);
    // The first eight bytes of config, info, frame and picture each hold that array's own size, so
    // a changed array length needs the same change here.
    Put<uint64_t>(info, 0, 56);
    Put<uint64_t>(frame, 0, 24);
    // The one frame record goes to every decode and flush call, so a single buffer serves the
    // whole stream.
    Put<uint64_t>(frame, 8, reinterpret_cast<uint64_t>(buffer.data()));
    Put<uint64_t>(frame, 16, buffer.size());
    Put<uint64_t>(picture, 0, 112);
    videodec_create(config, info, control);
    int pictures = 0;
    for (const auto& p : Stream()) {
        Put<uint64_t>(input, 8, reinterpret_cast<uint64_t>(p.data.data()));
        Put<uint64_t>(input, 16, p.data.size());
        Put<uint64_t>(input, 24, p.pts);
        videodec_decode(control, input, frame, picture);
        // Byte 8 of picture is added as a number here, while the flush loop below tests it as a
        // flag and stops once it is zero or the call returns nonzero.
        pictures += picture[8];
    }
    while (videodec_flush(control, frame, picture) == 0 && picture[8]) ++pictures;
    videodec_delete(control);
    return pictures;
}

int ThroughFfmpeg() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* decoded = av_frame_alloc();
    AVFrame* nv12 = av_frame_alloc();
    SwsContext* scaler = nullptr;
    int pictures = 0;
    // Takes frames until the decoder returns nonzero, because one packet may yield no frame, one
    // or several.
    auto drain = [&] {
        while (avcodec_receive_frame(context, decoded) == 0) {
            // The context is built on the first frame and reused while size and format stay the
            // same.
            scaler = sws_getCachedContext(scaler, decoded->width, decoded->height,
                                          static_cast<AVPixelFormat>(decoded->format), decoded->width,
                                          decoded->height, AV_PIX_FMT_NV12, SWS_FAST_BILINEAR, nullptr, nullptr,
                                          nullptr);
            // Unreferencing drops the previous picture's buffer but also resets the fields, so
            // format and size must be set again before av_frame_get_buffer.
            av_frame_unref(nv12);
            nv12->format = AV_PIX_FMT_NV12;
            nv12->width = decoded->width;
            nv12->height = decoded->height;
            av_frame_get_buffer(nv12, 0);
            sws_scale(scaler, decoded->data, decoded->linesize, 0, decoded->height, nv12->data, nv12->linesize);
            av_frame_unref(decoded);
            ++pictures;
        }
    };
    for (const auto& p : Stream()) {
        // The packet only borrows the vector's bytes and has no buffer reference, so
        // av_packet_free leaves them alone.
        packet->data = const_cast<uint8_t*>(p.data.data());
        packet->size = static_cast<int>(p.data.size());
        packet->pts = p.pts;
        avcodec_send_packet(context, packet);
        drain();
    }
    // A null packet starts draining; without it the frames held back for reordering would be lost
    // from the count.
    avcodec_send_packet(context, nullptr);
    drain();
    sws_freeContext(scaler);
    av_frame_free(&nv12);
    av_frame_free(&decoded);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return pictures;
}

void BM_VideodecAgainstFfmpegAndSwscale(benchmark::State& state) {
    // NV12 takes 3/2 bytes per pixel, and 1088 is 1080 rounded up to a multiple of 16, giving
    // 3,133,440 bytes.
    std::vector<uint8_t> buffer(1920 * 1088 * 3 / 2);
    // Encodes the stream before the clock starts; otherwise the first videodec time would include
    // it.
    Stream();
    Clock::duration videodec{}, ffmpeg{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(ThroughVideodec(buffer));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(ThroughFfmpeg());
        videodec += t1 - t0;
        ffmpeg += Clock::now() - t1;
    }
    // Divides by packets sent, not by the picture counts the two functions return.
    const double frames = static_cast<double>(state.iterations() * Stream().size());
    state.counters["videodec_ms_per_frame"] = std::chrono::duration<double, std::milli>(videodec).count() / frames;
    state.counters["ffmpeg_ms_per_frame"] = std::chrono::duration<double, std::milli>(ffmpeg).count() / frames;
    state.counters["ratio"] = std::chrono::duration<double>(videodec).count() / std::chrono::duration<double>(ffmpeg).count();
}
BENCHMARK(BM_VideodecAgainstFfmpegAndSwscale)->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace

BENCHMARK_MAIN();
