// The graphics walk of the command processor over a DCB of register packets and draws, as the game
// builds them (no rasterizer bound), against a plain loop over the same dwords that only follows
// the headers. The paired benchmark times both in alternating rounds and reports their ratio.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "common/singleton.h"
#include "core/platform.h"
#include "video_core/amdgpu/liverpool.h"

namespace {

using namespace AmdGpu;
using Clock = std::chrono::steady_clock;
using Op = PM4ItOpcode;

// One draw's worth of state: render-target and shader registers, user data, then the draw.
std::vector<u32> MakeDcb(u32 draws, u32* num_packets) {
    std::vector<u32> words;
    u32 packets = 0;
    const auto packet = [&](Op opcode, std::initializer_list<u32> body) {
        words.push_back(PM4Type3Header(opcode, static_cast<u32>(body.size()) + 1));
        words.insert(words.end(), body);
        ++packets;
    };
    for (u32 i = 0; i < draws; ++i) {
        packet(Op::SetContextReg, {0x200, 0x4F, 0x10, i}); // depth control, 3 values
        packet(Op::SetContextReg, {0x1C0 + (i & 7), 0xFFFFFFFF}); // one blend register
        packet(Op::SetShReg, {0x48, 0x1000, i, 0x2A, 0x1F}); // vertex program and resources
        packet(Op::SetShReg, {0x4C, i, i + 1, i + 2, i + 3, i + 4, i + 5}); // vertex user data
        packet(Op::SetShReg, {0x0C, 0x2000, 0, 0x3F, 0x17}); // pixel program
        packet(Op::SetContextReg, {0x191, 0x1, 0x2}); // interpolation
        packet(Op::IndexType, {1});
        packet(Op::NumInstances, {1});
        packet(Op::DrawIndex2, {0x3000, 0x100000, 0, 36, 0});
    }
    *num_packets = packets;
    return words;
}

// A command processor whose submissions can be waited for through the idle interrupt.
class Processor {
public:
    Processor() : liverpool{std::make_unique<Liverpool>()} {
        irq->Register(
            Platform::InterruptId::GpuIdle,
            [this](Platform::InterruptId) {
                std::scoped_lock lock{mutex};
                idle.notify_all();
            },
            this);
    }
    ~Processor() {
        liverpool.reset();
        irq->Unregister(Platform::InterruptId::GpuIdle, this);
    }
    // Nanoseconds of CPU time the GPU thread has used. The kernel names a thread's CPU clock by its
    // id; the wall time of a walk also counts the moments a loaded host keeps the thread waiting.
    double GpuThreadCpuNs() const {
        const clockid_t clock = static_cast<clockid_t>(~liverpool->GpuHostThreadId() << 3 | 6);
        timespec ts{};
        clock_gettime(clock, &ts);
        return ts.tv_sec * 1e9 + ts.tv_nsec;
    }
    void Run(const std::vector<u32>& dcb) {
        std::unique_lock lock{mutex};
        liverpool->SubmitGfx(dcb, {});
        idle.wait(lock, [this] { return liverpool->IsGpuIdle(); });
    }

private:
    Platform::IrqController* const irq = Common::Singleton<Platform::IrqController>::Instance();
    std::unique_ptr<Liverpool> liverpool;
    std::mutex mutex;
    std::condition_variable idle;
};

u64 FollowHeaders(const std::vector<u32>& dcb) {
    u64 packets = 0;
    for (size_t at = 0; at < dcb.size(); ++packets) {
        at += PM4Header{dcb[at]}.NumWords();
    }
    return packets;
}

constexpr u32 kDraws = 20000;

void BM_GraphicsWalk(benchmark::State& state) {
    u32 packets = 0;
    const std::vector<u32> dcb = MakeDcb(kDraws, &packets);
    Processor processor;
    for (auto _ : state) {
        processor.Run(dcb);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * packets);
}
BENCHMARK(BM_GraphicsWalk)->Unit(benchmark::kMicrosecond);

void BM_FollowHeaders(benchmark::State& state) {
    u32 packets = 0;
    const std::vector<u32> dcb = MakeDcb(kDraws, &packets);
    for (auto _ : state) {
        benchmark::DoNotOptimize(FollowHeaders(dcb));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * packets);
}
BENCHMARK(BM_FollowHeaders)->Unit(benchmark::kMicrosecond);

void BM_GraphicsWalkAgainstHeaderLoopRatio(benchmark::State& state) {
    u32 packets = 0;
    const std::vector<u32> dcb = MakeDcb(kDraws, &packets);
    Processor processor;
    processor.Run(dcb);
    Clock::duration walk{}, plain{};
    double walk_cpu_ns = 0;
    for (auto _ : state) {
        const double cpu_begin = processor.GpuThreadCpuNs();
        const auto begin = Clock::now();
        processor.Run(dcb);
        const auto middle = Clock::now();
        walk_cpu_ns += processor.GpuThreadCpuNs() - cpu_begin;
        benchmark::DoNotOptimize(FollowHeaders(dcb));
        const auto end = Clock::now();
        walk += middle - begin;
        plain += end - middle;
    }
    const double n = static_cast<double>(state.iterations()) * packets;
    state.counters["walk_ns_per_packet"] =
        std::chrono::duration<double, std::nano>(walk).count() / n;
    state.counters["walk_cpu_ns_per_packet"] = walk_cpu_ns / n;
    state.counters["headers_ns_per_packet"] =
        std::chrono::duration<double, std::nano>(plain).count() / n;
    state.counters["ratio"] =
        std::chrono::duration<double>(walk).count() / std::chrono::duration<double>(plain).count();
    state.counters["cpu_ratio"] =
        walk_cpu_ns / std::chrono::duration<double, std::nano>(plain).count();
}
BENCHMARK(BM_GraphicsWalkAgainstHeaderLoopRatio)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
