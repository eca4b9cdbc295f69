// What the overlay's performance text shows besides the frame rate: this process's share of the
// GPU's 3D engine and of the CPU, its resident memory against the machine's, and device memory
// against the budget. A sampler thread measures every 500 ms and publishes one Sample; the overlay
// reads the latest, adds its frame figures and formats it.
#pragma once

#include <optional>
#include <string>

#include "common/types.h"

namespace Vulkan {
class Instance;
}

namespace OrvexPerfStats {

// A negative number means "not available".
struct Sample {
    f32 fps = 0.0f;             // filled by the overlay
    f32 frame_ms = 0.0f;        // filled by the overlay
    std::string upscaler_label; // filled by the overlay
    std::string gpu_name;
    f32 gpu_percent = -1.0f;    // 3D-engine use by this process, 0 to 100
    f32 cpu_percent = -1.0f;    // across all hardware threads, at most 100
    f64 ram_used_gb = -1.0;     // resident set, GiB
    f64 ram_total_gb = -1.0;    // physical memory of the machine, GiB
    f64 vram_used_gb = -1.0;    // device-local heaps in use, GiB
    f64 vram_budget_gb = -1.0;  // their budget now, GiB
};

// Starts the sampler once; later calls do nothing until Stop. The instance must outlive the sampler.
void Start(const Vulkan::Instance& instance);
// Stops and joins the sampler; Latest gives the initial values again. The presenter calls it before
// the instance goes.
void Stop();
// A copy of the latest sample; the initial values while none was taken.
Sample Latest();

// The text of the items whose bits are set (bit 0 frame rate, 1 frame time, 2 upscaler, 3 GPU,
// 4 CPU, 5 RAM, 6 VRAM), three spaces apart on one line or one per line.
std::string Format(const Sample& sample, u32 items, bool single_line);

// The measurements, for the sampler and its tests.

// CPU use from busy time and elapsed time on `threads` hardware threads, at most 100.
f32 CpuPercent(u64 busy_ns, u64 elapsed_ns, u32 threads);
// 3D-engine use from engine time and elapsed time, limited to 0..100.
f32 GpuPercent(u64 engine_ns, u64 elapsed_ns);
// The 3D-engine time of every DRM client that a descriptor in `fdinfo_dir` (/proc/self/fdinfo)
// opens, each client counted once; none when no descriptor is a DRM client reporting engine time.
std::optional<u64> DrmEngineNanoseconds(const std::string& fdinfo_dir);

// One sampler: each Cycle measures everything once. CPU and GPU figures need a previous cycle.
class Sampler {
public:
    // `instance` may be null (no device name, no VRAM figures).
    explicit Sampler(const Vulkan::Instance* instance, std::string fdinfo_dir = "/proc/self/fdinfo");
    Sample Cycle();

private:
    const Vulkan::Instance* instance;
    std::string fdinfo_dir;
    std::string gpu_name;
    u32 threads = 1;
    std::optional<u64> previous_cpu_time;
    u64 previous_busy = 0;
    std::optional<u64> previous_gpu_time;
    u64 previous_engine = 0;
};

} // namespace OrvexPerfStats
