// 60 s of 48 kHz stereo MP3 decoded through the audio codec library (jobs of 64 frames, 16-bit
// output), against FFmpeg's decode and 16-bit conversion of the same frames alone. Both run in every
// iteration; the ratio is reported as a counter.
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "runtime/ajm.h"
#include "tests/support/mp3_stream.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int frames_per_job = 64;

// The stream is encoded on the first call and kept for the whole run; the benchmark makes that
// call while sizing its buffer, before any clock starts.
const std::vector<std::vector<uint8_t>>& Frames() {
    static const auto frames = orvex::test::EncodeMp3(2500);  // 60 s of 1152-sample frames
    return frames;
}

// One contiguous copy of the frames, so that a single input pointer can run across frame borders
// from job to job.
const std::vector<uint8_t>& Joined() {
    static const auto joined = orvex::test::JoinFrames(Frames());
    return joined;
}

// Returns bytes, not samples: written / 2 below turns the count into an index into pcm, and
// pcm.size() * 2 - written is the room left in bytes.
size_t ThroughAjm(std::vector<int16_t>& pcm) {
    uint32_t context = 0, instance = 0, id = 0;
    ajm_initialize(0, &context);
    ajm_module_register(context, 0, 0);
    ajm_instance_create(context, 0, 0x1 | (1ull << 32), &instance);
    const uint8_t* at = Joined().data();
    const uint8_t* end = at + Joined().size();
    size_t written = 0;
    uint8_t batch[128];
    uint32_t sideband[6];
    for (size_t f = 0; f < Frames().size(); f += frames_per_job) {
        uint64_t bytes = 0;
        // The second bound shortens the last job: 2500 frames make 39 jobs of 64 and one of 4.
        for (size_t i = f; i < f + frames_per_job && i < Frames().size(); ++i) bytes += Frames()[i].size();
        uint8_t* batch_end = job_run(batch, instance, 0x1000 | (1ull << 47), at, bytes, pcm.data() + written / 2,
                                     pcm.size() * 2 - written, sideband, sizeof sideband, nullptr);
        ajm_batch_start(context, batch, batch_end - batch, 0, nullptr, &id);
        // The wait must come before sideband is read, since the next job's input and output
        // positions are taken from it.
        ajm_batch_wait(context, id);
        at += sideband[2];
        written += sideband[3];
        if (at >= end) break;
    }
    ajm_finalize(context);
    return written;
}

size_t ThroughFfmpeg(std::vector<int16_t>& pcm) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    size_t written = 0;
    for (const auto& f : Frames()) {
        // The packet only borrows the frame's bytes and has no buffer reference of its own, so
        // freeing it leaves Frames() intact.
        packet->data = const_cast<uint8_t*>(f.data());
        packet->size = static_cast<int>(f.size());
        avcodec_send_packet(context, packet);
        while (avcodec_receive_frame(context, frame) == 0) {
            const int channels = frame->ch_layout.nb_channels;
            for (int i = 0; i < frame->nb_samples; ++i) {
                for (int c = 0; c < channels; ++c) {
                    // Each channel has its own plane of floats; the inner loop over channels
                    // interleaves them as left, right, left, right.
                    float v = reinterpret_cast<const float*>(frame->data[c])[i];
                    // Clamping keeps the cast in range: 1.2 becomes 1 and gives 32767, where
                    // unclamped it would be 39320, too large for int16_t.
                    v = v < -1 ? -1 : v > 1 ? 1 : v;
                    pcm[written++] = static_cast<int16_t>(v * 32767.0f);
                }
            }
            av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return written * 2;
}

void BM_AjmAgainstFfmpeg(benchmark::State& state) {
    // Both decoders overwrite this one buffer, so its allocation is in neither time.
    std::vector<int16_t> pcm(Frames().size() * 1152 * 2 + 4096);
    Clock::duration ajm{}, ffmpeg{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(ThroughAjm(pcm));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(ThroughFfmpeg(pcm));
        ajm += t1 - t0;
        ffmpeg += Clock::now() - t1;
    }
    state.counters["ajm_ms"] = std::chrono::duration<double, std::milli>(ajm).count() / state.iterations();
    state.counters["ffmpeg_ms"] = std::chrono::duration<double, std::milli>(ffmpeg).count() / state.iterations();
    // The iteration count cancels out in the totals: 30 ms against 40 ms gives 0.75, and below 1
    // the library is faster.
    state.counters["ratio"] = std::chrono::duration<double>(ajm).count() / std::chrono::duration<double>(ffmpeg).count();
}
BENCHMARK(BM_AjmAgainstFfmpeg)->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace

BENCHMARK_MAIN();
