// Detiling a 2048 x 2048 surface of 32-bit elements, in Display2DThin and in Thin1DThin, on the
// CPU and on the GPU (to the end of the scheduler's Finish), against memcpy of the same bytes in
// the same run. The counters cpu_ratio and gpu_ratio are each side's throughput over memcpy's; the
// CPU side pairs each detile with a memcpy.
// Runs on whatever driver the loader picks; for the software driver:
// VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json detile_bench
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/stream_buffer.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/tile.h"
#include "video_core/texture_cache/tile_manager.h"

namespace {

using AmdGpu::TileMode;
using VideoCore::ImageInfo;

constexpr u32 SURFACE_SIZE = 2048;

ImageInfo Surface(TileMode mode) {
    ImageInfo info{};
    info.pixel_format = vk::Format::eR32Uint;
    info.tile_mode = mode;
    info.array_mode = AmdGpu::GetArrayMode(mode);
    info.props.is_tiled = true;
    info.num_bits = 32;
    info.size = {SURFACE_SIZE, SURFACE_SIZE, 1};
    info.pitch = SURFACE_SIZE;
    info.UpdateSize();
    return info;
}

std::vector<u8> RandomBytes(u64 size) {
    std::mt19937 random{7};
    std::vector<u8> bytes(size);
    for (u8& byte : bytes) {
        byte = static_cast<u8>(random());
    }
    return bytes;
}

// Bytes per second of memcpy over the same surface size: the Memcpy benchmark's figure, or
// measured here when that benchmark is filtered out.
double memcpy_rate = 0;

double MemcpyRate(u64 bytes) {
    if (memcpy_rate == 0) {
        const std::vector<u8> source(bytes, 1);
        std::vector<u8> destination(bytes);
        constexpr int RUNS = 50;
        const auto start = std::chrono::steady_clock::now();
        for (int run = 0; run < RUNS; ++run) {
            std::memcpy(destination.data(), source.data(), bytes);
            benchmark::ClobberMemory();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        memcpy_rate = static_cast<double>(bytes) * RUNS / seconds;
    }
    return memcpy_rate;
}

double RateOf(const benchmark::State& state, u64 bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) * state.iterations() / seconds : 0;
}

// The device side: a scheduler, transfer runtime, stream buffer and tile manager, with the tiled
// guest bytes in a device-local buffer.
struct Device {
    Device() {
        scheduler = std::make_unique<Vulkan::Scheduler>(instance, true);
        runtime = std::make_unique<Vulkan::Runtime>(instance, *scheduler);
        stream = std::make_unique<VideoCore::StreamBuffer>(instance, *scheduler,
                                                           VideoCore::MemoryType::Stream, 1ull << 20);
        tile_manager =
            std::make_unique<VideoCore::TileManager>(instance, *scheduler, *runtime, *stream);
    }

    ~Device() {
        runtime->FlushBarriers();
        scheduler->Finish();
        buffers.clear();
        tile_manager.reset();
        stream.reset();
        runtime.reset();
        scheduler.reset();
    }

    const VideoCore::Buffer* Upload(const std::vector<u8>& bytes) {
        VideoCore::Buffer* host = MakeBuffer(bytes.size(), VideoCore::MemoryType::HostCached);
        std::memcpy(host->MappedData(), bytes.data(), bytes.size());
        host->Flush(0, bytes.size());
        VideoCore::Buffer* local = MakeBuffer(bytes.size(), VideoCore::MemoryType::DeviceLocal);
        const std::array copy{vk::BufferCopy{0, 0, bytes.size()}};
        runtime->CopyBuffer(host, local, copy);
        Finish();
        return local;
    }

    VideoCore::Buffer* MakeBuffer(u64 size, VideoCore::MemoryType type) {
        return buffers
            .emplace_back(std::make_unique<VideoCore::Buffer>(instance, *scheduler, 0, size, type,
                                                              "detile bench"))
            .get();
    }

    void Finish() {
        runtime->FlushBarriers();
        scheduler->Finish();
    }

    Vulkan::Instance instance{-1, false};
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<VideoCore::StreamBuffer> stream;
    std::unique_ptr<VideoCore::TileManager> tile_manager;
    std::vector<std::unique_ptr<VideoCore::Buffer>> buffers;
};

Device& SharedDevice() {
    static Device device;
    return device;
}

void Memcpy(benchmark::State& state) {
    const ImageInfo info = Surface(TileMode::Display2DThin);
    const std::vector<u8> source = RandomBytes(info.guest_size);
    std::vector<u8> destination(info.guest_size);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(destination.data(), source.data(), source.size());
        benchmark::ClobberMemory();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    memcpy_rate = RateOf(state, info.guest_size, seconds);
    state.SetBytesProcessed(state.iterations() * info.guest_size);
}

void CpuDetile(benchmark::State& state) {
    const ImageInfo info = Surface(TileMode(state.range(0)));
    const std::vector<u8> tiled = RandomBytes(info.guest_size);
    std::vector<u8> linear(info.guest_size);
    std::vector<u8> copy(info.guest_size);
    // Each detile is paired with a memcpy of the same bytes right after it, so that both see the
    // same load on a shared machine.
    double seconds = 0;
    double memcpy_seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        VideoCore::DetileImageCpu(info, tiled, linear);
        benchmark::ClobberMemory();
        const auto middle = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), tiled.data(), tiled.size());
        benchmark::ClobberMemory();
        const auto end = std::chrono::steady_clock::now();
        seconds += std::chrono::duration<double>(middle - start).count();
        memcpy_seconds += std::chrono::duration<double>(end - middle).count();
    }
    state.SetBytesProcessed(state.iterations() * info.guest_size);
    state.counters["cpu_ratio"] = seconds > 0 ? memcpy_seconds / seconds : 0;
}

void GpuDetile(benchmark::State& state) {
    const ImageInfo info = Surface(TileMode(state.range(0)));
    Device& device = SharedDevice();
    const VideoCore::Buffer* guest = device.Upload(RandomBytes(info.guest_size));
    // The pipeline is built once, outside the measurement.
    device.tile_manager->DetileImage(guest, 0, info);
    device.Finish();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        device.tile_manager->DetileImage(guest, 0, info);
        device.Finish();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetBytesProcessed(state.iterations() * info.guest_size);
    state.counters["gpu_ratio"] =
        RateOf(state, info.guest_size, seconds) / MemcpyRate(info.guest_size);
}

constexpr int DISPLAY_2D_THIN = static_cast<int>(TileMode::Display2DThin);
constexpr int THIN_1D_THIN = static_cast<int>(TileMode::Thin1DThin);

BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(CpuDetile)->Arg(DISPLAY_2D_THIN)->Arg(THIN_1D_THIN)->Unit(benchmark::kMillisecond);
BENCHMARK(GpuDetile)
    ->Arg(DISPLAY_2D_THIN)
    ->Arg(THIN_1D_THIN)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
