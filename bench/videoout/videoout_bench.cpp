// Games poll sceVideoOutIsFlipPending and sceVideoOutGetFlipStatus while they wait for a flip,
// often from several threads, against the present thread taking flips and vblanks. These
// benchmarks time both calls through the guest functions, on an open port whose present thread is
// running, against the same lock and copy on a status the caller holds, in alternating batches on
// 1 and 8 threads, and report the ratio as a counter.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/libraries/gnmdriver/command_processor.h"
#include "core/libraries/videoout/driver.h"
#include "core/libraries/videoout/video_out.h"
#include "video_core/presenter_interface.h"

#include "bench/support/paired_batches.h"

namespace {

using namespace Libraries::VideoOut;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "videoout_bench: %s failed\n", what);
        std::exit(1);
    }
}

// Runs posted flip preparations at once; there is no GPU behind it.
class ImmediateProcessor final : public Libraries::GnmDriver::CommandProcessor {
public:
    void SubmitGfx(std::span<const u32>, std::span<const u32>) override {}
    void SubmitAsc(u32, std::span<const u32>) override {}
    void SubmitDone() override {}
    bool IsGpuIdle() const override {
        return true;
    }
    Common::SlotVector<AmdGpu::Liverpool::AscQueueInfo>& ComputeRings() override {
        return rings;
    }
    void SendCommand(Common::UniqueFunction<void> command) override {
        command();
    }
    void BindVideoOutPort(VideoOutPort* port) override {
        bound = port;
    }
    VideoOutPort* BoundVideoOutPort() const override {
        return bound;
    }

private:
    VideoOutPort* bound = nullptr;
    Common::SlotVector<AmdGpu::Liverpool::AscQueueInfo> rings;
};

// One open port for the whole run.
struct OpenPort {
    OpenPort() : presenter{VideoCore::CreateStandinPresenter()} {
        InstallDriver(VideoOutDriver::Create(1920, 1080, gpu, *presenter));
        Check(sceVideoOutOpen(255, 0, 0, nullptr) == 1, "open");
    }
    // The driver's threads use both members: it goes first.
    ~OpenPort() {
        InstallDriver(nullptr);
    }
    ImmediateProcessor gpu;
    std::unique_ptr<VideoCore::PresenterInterface> presenter;
};

OpenPort& Port() {
    static OpenPort port;
    return port;
}

// The same work on a status the caller holds: a lock and a read or a copy.
struct HeldStatus {
    std::mutex mutex;
    FlipStatus status{};
};

void BM_IsFlipPendingRatio(benchmark::State& state) {
    Port();
    static HeldStatus held;
    Bench::RunPairedBatches(
        state, "driver_ns", "held_ns", [] { Check(sceVideoOutIsFlipPending(1) == 0, "is flip pending"); },
        [] {
            std::scoped_lock lock{held.mutex};
            benchmark::DoNotOptimize(held.status.flip_pending_num);
        });
}
BENCHMARK(BM_IsFlipPendingRatio)->Threads(1)->Threads(8)->UseRealTime();

void BM_GetFlipStatusRatio(benchmark::State& state) {
    Port();
    static HeldStatus held;
    FlipStatus status{};
    Bench::RunPairedBatches(
        state, "driver_ns", "held_ns", [&] { Check(sceVideoOutGetFlipStatus(1, &status) == 0, "get flip status"); },
        [&] {
            std::scoped_lock lock{held.mutex};
            status = held.status;
            benchmark::DoNotOptimize(status);
        });
}
BENCHMARK(BM_GetFlipStatusRatio)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
