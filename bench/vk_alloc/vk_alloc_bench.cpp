// Creating and freeing 100,000 small buffers through the allocator, against one vkAllocateMemory
// per buffer, and the ratio of the two. Runs on whatever driver the loader picks; for the software
// driver: VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json vk_alloc_bench
// The direct side makes as many buffers as the device allows memory objects (the limit is
// maxMemoryAllocationCount, 4096 on many drivers), at most 100,000; the ratio compares the time
// per buffer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"

namespace {

constexpr uint32_t buffer_count = 100'000;
constexpr vk::DeviceSize buffer_size = 256;
// Memory objects the bring-up and the driver may hold besides the benchmark's own.
constexpr uint32_t spare_memory_objects = 64;

constexpr vk::BufferUsageFlags usage = vk::BufferUsageFlagBits::eTransferSrc |
                                       vk::BufferUsageFlagBits::eTransferDst |
                                       vk::BufferUsageFlagBits::eUniformBuffer |
                                       vk::BufferUsageFlagBits::eStorageBuffer;

// Built on the first call and shared by both benchmarks, so they measure the same device. Both
// call it before their timed loops, which keeps the bring-up out of the figures.
Vulkan::Instance& Device() {
    static Vulkan::Instance instance{-1, false};
    return instance;
}

// With a limit of 4096 this gives 4096 - 64 = 4032 buffers, and a very large limit is capped at
// 100,000. A limit of 64 or less gives 1, as the unsigned subtraction would otherwise reach zero
// or wrap.
uint32_t DirectCount() {
    const uint32_t limit = Device().GetLimits().maxMemoryAllocationCount;
    return std::min(buffer_count, limit > spare_memory_objects ? limit - spare_memory_objects : 1);
}

// Nanoseconds per buffer of the last run of each side.
double allocator_ns = 0;
// Zero means that this side has not run, which main relies on before it divides.
double direct_ns = 0;

// Times the whole of run, creation and release together, and spreads it over count, so sides with
// different buffer counts can be compared.
template <typename F>
double NanosecondsPerBuffer(uint32_t count, F&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / count;
}

void AllocatorSmallBuffers(benchmark::State& state) {
    Vulkan::MemoryAllocator* allocator = Device().GetAllocator();
    const vk::BufferCreateInfo info{{}, buffer_size, usage, vk::SharingMode::eExclusive};
    const Vulkan::AllocationCreateInfo create_info{Vulkan::AllocationFlags::WithinBudget,
                                                   Vulkan::MemoryUsage::AutoPreferDevice};
    // Sized outside the timed part, so the vectors' own allocation is not measured.
    std::vector<vk::Buffer> buffers(buffer_count);
    std::vector<Vulkan::Allocation*> allocations(buffer_count);
    for (auto _ : state) {
        allocator_ns = NanosecondsPerBuffer(buffer_count, [&] {
            for (uint32_t i = 0; i < buffer_count; ++i) {
                if (allocator->CreateBuffer(info, create_info, &buffers[i], &allocations[i], nullptr) !=
                    vk::Result::eSuccess) {
                    // The return leaves only the lambda; SkipWithError is what ends the loop over
                    // state.
                    state.SkipWithError("the allocator refused a buffer");
                    return;
                }
            }
            // Freeing in a second pass keeps all 100,000 buffers alive at once, so the allocator
            // is measured under full load rather than reusing one slot.
            for (uint32_t i = 0; i < buffer_count; ++i) {
                allocator->Free(buffers[i], allocations[i]);
            }
        });
    }
    state.SetItemsProcessed(state.iterations() * buffer_count);
}

// Gives each buffer its own memory object, with the same create info and the same two passes as
// the allocator side.
void DirectSmallBuffers(benchmark::State& state) {
    const vk::Device device = Device().GetDevice();
    const uint32_t count = DirectCount();
    const vk::BufferCreateInfo info{{}, buffer_size, usage, vk::SharingMode::eExclusive};
    const auto& memory = Device().GetMemoryProperties();
    std::vector<vk::Buffer> buffers(count);
    std::vector<vk::DeviceMemory> memories(count);
    for (auto _ : state) {
        direct_ns = NanosecondsPerBuffer(count, [&] {
            for (uint32_t i = 0; i < count; ++i) {
                auto [result, buffer] = device.createBuffer(info);
                const vk::MemoryRequirements requirements = device.getBufferMemoryRequirements(buffer);
                uint32_t type = 0;
                // Finds the lowest type that the buffer accepts and that is device local. With
                // memoryTypeBits 0b110 and only type 2 device local, type 0 fails the mask, type 1
                // fails the flag and the loop stops at 2.
                while (type < memory.memoryTypeCount &&
                       (!(requirements.memoryTypeBits & (1u << type)) ||
                        !(memory.memoryTypes[type].propertyFlags & vk::MemoryPropertyFlagBits::eDeviceLocal))) {
                    ++type;
                }
                // Uses requirements.size because the driver may need more than the 256 bytes asked
                // for.
                auto [memory_result, device_memory] =
                    device.allocateMemory(vk::MemoryAllocateInfo{requirements.size, type});
                // The order of the tests matters: binding is attempted only when both the buffer
                // and its memory exist.
                if (result != vk::Result::eSuccess || memory_result != vk::Result::eSuccess ||
                    device.bindBufferMemory(buffer, device_memory, 0) != vk::Result::eSuccess) {
                    state.SkipWithError("direct allocation failed");
                    return;
                }
                buffers[i] = buffer;
                memories[i] = device_memory;
            }
            // Each buffer goes before the memory bound to it, so no live buffer is left without
            // backing.
            for (uint32_t i = 0; i < count; ++i) {
                device.destroyBuffer(buffers[i]);
                device.freeMemory(memories[i]);
            }
        });
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// The iteration count is fixed, so the library does not repeat these long runs to reach a minimum
// time; the last of the three sets the printed figure.
BENCHMARK(AllocatorSmallBuffers)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(DirectSmallBuffers)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

// Written out instead of BENCHMARK_MAIN because the comparison can only be printed after both
// benchmarks have run.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A filter that leaves out one side keeps its figure at zero, and the line is skipped. With
    // 500 ns for the allocator and 5000 ns direct, the ratio printed is 10.00, so above 1 the
    // allocator is faster.
    if (allocator_ns > 0 && direct_ns > 0) {
        std::printf("Small buffers of %llu bytes: allocator %.0f ns each (%u buffers), direct "
                    "vkAllocateMemory %.0f ns each (%u buffers); direct / allocator = %.2f\n",
                    static_cast<unsigned long long>(buffer_size), allocator_ns, buffer_count,
                    direct_ns, DirectCount(), direct_ns / allocator_ns);
    }
    return 0;
}
