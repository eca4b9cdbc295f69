// A 1280x720 H.264 and AAC movie played free-running through the movie source (demultiplexer and
// decoder threads, NV12 and 16-bit copies into the game's buffers, the game taking every frame)
// against FFmpeg's demultiplexing, decoding and conversion of the same file on one thread; and the
// NV12 copy of a 1080p picture against memcpy of the same bytes; and the calls a game makes on every
// frame it polls the player (active, a picture, a sound block) against taking the locks those calls
// need, on 1 and 8 threads. Every pair alternates in each iteration and reports its ratio.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "bench/support/paired_batches.h"
#include "core/libraries/avplayer/avplayer.h"
#include "core/libraries/avplayer/avplayer_source.h"
#include "core/libraries/videodec/video_utils.h"
#include "runtime/file.h"
#include "tests/support/child_process.h"
#include "tests/support/movie_file.h"

namespace {

using namespace Libraries::AvPlayer;
using Clock = std::chrono::steady_clock;

const std::string& MovieDirectory() {
    static const orvex::test::TempDir directory;
    return directory.path();
}

const std::string& Movie() {
    static const std::string path = [] {
        const std::string made = MovieDirectory() + "/bench.mp4";
        orvex::movie::WriteMovie(made, orvex::movie::SimpleMovie(1280, 720, 60, true));
        runtime_file_mount("/app0", MovieDirectory().c_str());
        return made;
    }();
    return path;
}

class FreeRunning final : public AvPlayerStateCallback {
public:
    AvPlayerAvSyncMode GetSyncMode() override {
        return AvPlayerAvSyncMode::None;
    }
    void OnWarning(u32) override {}
    void OnError() override {}
    void OnEOF() override {}
};

void* Allocate(void*, u32 alignment, u32 size) {
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
void Deallocate(void*, void* memory) {
    std::free(memory);
}

// Opens, plays and closes the movie as a game would, touching every frame it takes.
int ThroughSource() {
    FreeRunning player;
    AvPlayerInitData data{};
    data.memory_replacement = {nullptr, &Allocate, &Deallocate, &Allocate, &Deallocate};
    data.video_frame_buffer_count = 4;
    AvPlayerSource source(player);
    source.Init(data, "/app0/bench.mp4");
    source.FindStreams();
    source.EnableStream(0);
    source.EnableStream(1);
    source.Start();
    int frames = 0;
    unsigned touched = 0;
    while (source.IsActive()) {
        AvPlayerFrameInfoEx video{};
        AvPlayerFrameInfo audio{};
        bool took = false;
        if (source.GetVideoData(video)) {
            touched += video.data[0];
            ++frames;
            took = true;
        }
        if (source.GetAudioData(audio)) {
            touched += audio.data[0];
            took = true;
        }
        if (!took) {
            // A game waits for its next frame rather than spinning on a core the decoders need.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    benchmark::DoNotOptimize(touched);
    return frames;
}

int ThroughFfmpeg() {
    int frames = 0;
    orvex::movie::DecodeVisitor visitor;
    visitor.picture = [&](const AVFrame&, uint64_t) { ++frames; };
    visitor.sound = [](const AVFrame&, uint64_t) {};
    orvex::movie::DecodeMovie(Movie(), 0, 1, visitor);
    return frames;
}

void BM_FreeRunningPlaybackAgainstFfmpegOnOneThread(benchmark::State& state) {
    Movie();
    Clock::duration source{}, ffmpeg{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(ThroughSource());
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(ThroughFfmpeg());
        source += t1 - t0;
        ffmpeg += Clock::now() - t1;
    }
    const auto millis = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const double runs = static_cast<double>(state.iterations());
    state.counters["source_ms"] = millis(source) / runs;
    state.counters["ffmpeg_ms"] = millis(ffmpeg) / runs;
    state.counters["ratio"] = millis(source) / millis(ffmpeg);
}
BENCHMARK(BM_FreeRunningPlaybackAgainstFfmpegOnOneThread)->Unit(benchmark::kMillisecond)->MinTime(5);

void BM_CopyNV12DataAgainstMemcpy(benchmark::State& state) {
    constexpr int width = 1920, height = 1080;
    std::vector<u8> luma(width * height, 0x40), chroma(width * height / 2, 0x80);
    AVFrame frame{};
    frame.format = AV_PIX_FMT_NV12;
    frame.width = width;
    frame.height = height;
    frame.data[0] = luma.data();
    frame.data[1] = chroma.data();
    frame.linesize[0] = width;
    frame.linesize[1] = width;
    const u64 size = Libraries::Videodec::NV12Size(width, height);
    std::vector<u8> destination(size), source(size, 0x55);
    Bench::RunPairedBatches(
        state, "copy_ns", "memcpy_ns",
        [&] {
            Libraries::Videodec::CopyNV12Data(destination.data(), size, frame);
            benchmark::ClobberMemory();
        },
        [&] {
            std::memcpy(destination.data(), source.data(), size);
            benchmark::ClobberMemory();
        });
}
BENCHMARK(BM_CopyNV12DataAgainstMemcpy)->Unit(benchmark::kMicrosecond)->Iterations(3);

// A player with its movie open and its streams found, not started: every poll finds no frame due,
// which is what a game sees on most of its frames.
struct ReadyPlayer {
    ReadyPlayer() {
        AvPlayerInitData data{};
        data.memory_replacement = {nullptr, &Allocate, &Deallocate, &Allocate, &Deallocate};
        // A callback of the game's own leaves the start to it.
        data.event_replacement = {this, &OnEvent};
        data.video_frame_buffer_count = 4;
        handle = sceAvPlayerInit(&data);
        Check(handle != nullptr && sceAvPlayerAddSource(handle, "/app0/bench.mp4") == 0, "add source");
        while (!ready) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Check(sceAvPlayerEnableStream(handle, 0) == 0 && sceAvPlayerEnableStream(handle, 1) == 0, "enable");
    }
    ~ReadyPlayer() {
        sceAvPlayerClose(handle);
    }
    static void OnEvent(void* object, s32 event, s32, void*) {
        if (static_cast<AvPlayerEvents>(event) == AvPlayerEvents::StateReady) {
            static_cast<ReadyPlayer*>(object)->ready = true;
        }
    }
    static void Check(bool condition, const char* what) {
        if (!condition) {
            std::fprintf(stderr, "avplayer_bench: %s failed\n", what);
            std::abort();
        }
    }
    AvPlayerHandle handle = nullptr;
    std::atomic<bool> ready{false};
};

ReadyPlayer& Player() {
    Movie();
    static ReadyPlayer player;
    return player;
}

// What each of the three calls cannot do without: the player's reader lock and one queue's mutex.
struct HeldLocks {
    std::shared_mutex player;
    std::mutex queue;
    bool frame_due = false;
};

void BM_GameFramePollAgainstItsLocks(benchmark::State& state) {
    const AvPlayerHandle handle = Player().handle;
    static HeldLocks held;
    Bench::RunPairedBatches(
        state, "poll_ns", "locks_ns",
        [handle] {
            AvPlayerFrameInfoEx video{};
            AvPlayerFrameInfo audio{};
            const bool active = sceAvPlayerIsActive(handle);
            const bool picture = sceAvPlayerGetVideoDataEx(handle, &video);
            const bool sound = sceAvPlayerGetAudioData(handle, &audio);
            ReadyPlayer::Check(active && !picture && !sound, "poll");
        },
        [] {
            for (int call = 0; call < 3; ++call) {
                std::shared_lock player{held.player};
                std::scoped_lock queue{held.queue};
                benchmark::DoNotOptimize(held.frame_due);
            }
        });
}
BENCHMARK(BM_GameFramePollAgainstItsLocks)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
