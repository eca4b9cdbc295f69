/*
 * Measures on a background thread what this process takes from the CPU, the 3D engine and memory,
 * and turns the figures into the overlay's text. Start launches a thread that owns a Sampler;
 * after each Cycle it publishes a Sample, which Latest copies out for the reader. Two mutexes
 * split the shared state, one for the sample and one for the thread handle and stop flag, so
 * reading a sample does not wait for a start or stop. CPU and GPU shares are differences between
 * two cycles, so a sampler's first cycle has neither. Format works on the Sample it is handed and
 * touches no shared state.
 */
#include "ui/orvex_perf_stats.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "common/thread.h"
#include "common/timer.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace OrvexPerfStats {

namespace {

constexpr f64 GiB = 1024.0 * 1024.0 * 1024.0;
constexpr auto SamplePeriod = std::chrono::milliseconds(500);
constexpr size_t ItemBuffer = 160;
// DRM engines that carry a device's 3D work.
constexpr std::string_view ThreeDEngines[] = {"gfx", "render"};

// The sampler's shared state. It outlives every static destructor (the thread may still be
// publishing at exit), so it is never destroyed.
struct Shared {
    // Held just long enough to copy a Sample in or out. A Sample holds strings, so copying it
    // while another thread writes it would be a data race.
    std::mutex sample_mutex;
    Sample latest;
    // Guards `stopping` and `thread`, and is the mutex that `wake` waits with.
    std::mutex control_mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};

Shared& State() {
    static Shared* shared = new Shared;
    return *shared;
}

void Publish(const Sample& sample) {
    Shared& state = State();
    std::scoped_lock lock{state.sample_mutex};
    state.latest = sample;
}

void Run(const Vulkan::Instance* instance) {
    Common::SetCurrentThreadName("orvex:PerfStats");
    // The sampler lives on this thread's stack, so each Start begins without earlier readings to
    // compare with.
    Sampler sampler{instance};
    Shared& state = State();
    std::unique_lock lock{state.control_mutex};
    while (!state.stopping) {
        // Measuring runs unlocked, so Stop can set the flag meanwhile instead of waiting for the
        // cycle to end.
        lock.unlock();
        Publish(sampler.Cycle());
        lock.lock();
        // The predicate is tested under the lock before sleeping, so a stop requested during the
        // cycle is seen at once though its notification came too early. The pause comes on top of
        // the time the cycle itself took.
        state.wake.wait_for(lock, SamplePeriod, [&] { return state.stopping; });
    }
}

// User and system time of all the process's threads together, so it can grow faster than the
// clock. `ok` tells a failed call from a true zero.
u64 ProcessBusyNanoseconds(bool& ok) {
    rusage usage{};
    ok = getrusage(RUSAGE_SELF, &usage) == 0;
    const auto ns = [](const timeval& t) {
        return static_cast<u64>(t.tv_sec) * 1'000'000'000ull + static_cast<u64>(t.tv_usec) * 1000ull;
    };
    return ok ? ns(usage.ru_utime) + ns(usage.ru_stime) : 0;
}

f64 ResidentGiB() {
    std::ifstream statm{"/proc/self/statm"};
    u64 size = 0, resident = 0;
    if (!(statm >> size >> resident)) {
        return -1.0;
    }
    // statm counts pages: with 4096-byte pages, 262144 resident pages give 1.0.
    return static_cast<f64>(resident) * static_cast<f64>(sysconf(_SC_PAGESIZE)) / GiB;
}

f64 PhysicalGiB() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) {
        return -1.0;
    }
    // `totalram` counts units of `mem_unit` bytes, so both factors are needed.
    return static_cast<f64>(info.totalram) * static_cast<f64>(info.mem_unit) / GiB;
}

bool IsThreeDEngine(std::string_view name) {
    return std::find(std::begin(ThreeDEngines), std::end(ThreeDEngines), name) != std::end(ThreeDEngines);
}

// One descriptor's DRM client: its identity and its 3D-engine time; none for other descriptors.
struct DrmClient {
    std::string identity;  // device and client id
    u64 engine_ns = 0;
};

// A file that cannot be opened yields no lines and so ends as "none", like a descriptor that is no
// DRM client.
std::optional<DrmClient> ReadDrmClient(const std::filesystem::path& path) {
    std::ifstream file{path};
    std::string line, driver, device, client;
    u64 engine_ns = 0;
    bool has_engine = false;
    while (std::getline(file, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        const std::string_view key{line.data(), colon};
        std::istringstream value{line.substr(colon + 1)};
        if (key == "drm-driver") {
            value >> driver;
        } else if (key == "drm-pdev") {
            value >> device;
        } else if (key == "drm-client-id") {
            // 11 is the length of "drm-engine-". The rest must equal an engine name exactly, so
            // "drm-engine-capacity-gfx" is not taken for engine time.
            value >> client;
        } else if (key.starts_with("drm-engine-") && IsThreeDEngine(key.substr(11))) {
            u64 ns = 0;
            std::string unit;
            // Times of several matching engines add up; a value without the unit "ns" is left out.
            if (value >> ns >> unit && unit == "ns") {
                engine_ns += ns;
                has_engine = true;
            }
        }
    }
    if (driver.empty() || !has_engine) {
        return std::nullopt;
    }
    return DrmClient{driver + "/" + device + "/" + client, engine_ns};
}

// The separator goes in front of every item but the first, so switched-off items leave no gaps. An
// item longer than 159 characters is cut, not overrun.
void AppendItem(std::string& text, const char* separator, const char* format, auto... values) {
    char item[ItemBuffer];
    std::snprintf(item, sizeof item, format, values...);
    if (!text.empty()) {
        text += separator;
    }
    text += item;
}

// Without a total the used figure still shows alone; without a used figure the total is dropped
// too.
void AppendMemory(std::string& text, const char* separator, const char* label, f64 used, f64 total) {
    if (used < 0.0) {
        AppendItem(text, separator, "%s n/a", label);
    } else if (total < 0.0) {
        AppendItem(text, separator, "%s %.1f GB", label, used);
    } else {
        AppendItem(text, separator, "%s %.1f / %.1f GB", label, used, total);
    }
}

} // namespace

void Start(const Vulkan::Instance& instance) {
    Shared& state = State();
    std::scoped_lock lock{state.control_mutex};
    // A joinable handle means a sampler is running; assigning over it would terminate the process.
    if (state.thread.joinable()) {
        return;
    }
    state.stopping = false;
    state.thread = std::thread{Run, &instance};
}

void Stop() {
    Shared& state = State();
    std::unique_lock lock{state.control_mutex};
    if (!state.thread.joinable()) {
        return;
    }
    state.stopping = true;
    state.wake.notify_all();
    // Moving the handle out leaves the shared one not joinable, so a second Stop returns early and
    // a later Start can launch again.
    std::thread thread = std::move(state.thread);
    // Must come before the join: the sampler needs this mutex to leave its wait and see the flag,
    // so joining with it held would deadlock.
    lock.unlock();
    thread.join();
    // Only after the join, or the sampler's last cycle could overwrite the reset values.
    Publish(Sample{});
}

Sample Latest() {
    Shared& state = State();
    std::scoped_lock lock{state.sample_mutex};
    return state.latest;
}

std::string Format(const Sample& sample, u32 items, bool single_line) {
    const char* separator = single_line ? "   " : "\n";
    // For example, `items` 9 (binary 1001) selects the frame rate and the GPU.
    const auto has = [items](u32 bit) { return (items >> bit) & 1; };
    std::string text;
    if (has(0)) {
        AppendItem(text, separator, "%.0f FPS", sample.fps);
    }
    if (has(1)) {
        AppendItem(text, separator, "%.1f ms", sample.frame_ms);
    }
    if (has(2)) {
        AppendItem(text, separator, "%s", sample.upscaler_label.empty() ? "Native" : sample.upscaler_label.c_str());
    }
    if (has(3)) {
        const char* label = sample.gpu_name.empty() ? "GPU" : sample.gpu_name.c_str();
        if (sample.gpu_percent < 0.0f) {
            AppendItem(text, separator, "%s n/a", label);
        } else {
            AppendItem(text, separator, "%s %.0f%%", label, sample.gpu_percent);
        }
    }
    if (has(4)) {
        if (sample.cpu_percent < 0.0f) {
            AppendItem(text, separator, "CPU n/a");
        } else {
            AppendItem(text, separator, "CPU %.0f%%", sample.cpu_percent);
        }
    }
    if (has(5)) {
        AppendMemory(text, separator, "RAM", sample.ram_used_gb, sample.ram_total_gb);
    }
    if (has(6)) {
        AppendMemory(text, separator, "VRAM", sample.vram_used_gb, sample.vram_budget_gb);
    }
    return text;
}

// Two seconds of busy time within 0.5 s on 8 threads give 2e9 * 100 / (0.5e9 * 8) = 50. No elapsed
// time or no threads gives -1, "not available", instead of a division by zero.
f32 CpuPercent(u64 busy_ns, u64 elapsed_ns, u32 threads) {
    if (elapsed_ns == 0 || threads == 0) {
        return -1.0f;
    }
    const f64 percent = static_cast<f64>(busy_ns) * 100.0 / (static_cast<f64>(elapsed_ns) * threads);
    return static_cast<f32>(std::min(100.0, percent));
}

f32 GpuPercent(u64 engine_ns, u64 elapsed_ns) {
    if (elapsed_ns == 0) {
        return -1.0f;
    }
    const f64 percent = static_cast<f64>(engine_ns) * 100.0 / static_cast<f64>(elapsed_ns);
    // The sum over several clients or engines can pass the elapsed time, hence the upper limit.
    // 125 ms of engine time in 500 ms give 25.
    return static_cast<f32>(std::clamp(percent, 0.0, 100.0));
}

std::optional<u64> DrmEngineNanoseconds(const std::string& fdinfo_dir) {
    std::error_code error;
    std::filesystem::directory_iterator entries{fdinfo_dir, error};
    if (error) {
        return std::nullopt;
    }
    // Descriptors duplicated or opened twice name the same client; count each client once.
    std::map<std::string, u64> clients;
    for (const auto& entry : entries) {
        if (const std::optional<DrmClient> client = ReadDrmClient(entry.path())) {
            clients[client->identity] = client->engine_ns;
        }
    }
    if (clients.empty()) {
        return std::nullopt;
    }
    u64 total = 0;
    for (const auto& [identity, ns] : clients) {
        total += ns;
    }
    return total;
}

Sampler::Sampler(const Vulkan::Instance* instance_, std::string fdinfo_dir_)
    : instance{instance_}, fdinfo_dir{std::move(fdinfo_dir_)} {
    // hardware_concurrency may return 0 when the count is unknown; CpuPercent would then have no
    // figure to give.
    threads = std::max(1u, std::thread::hardware_concurrency());
    if (instance != nullptr) {
        const auto& name = instance->GetProperties().deviceName;
        // Stops at the terminating NUL, so the padding of the fixed-size name array stays out of
        // the string.
        gpu_name.assign(name.data(), strnlen(name.data(), std::min<size_t>(name.size(), 256)));
    }
}

Sample Sampler::Cycle() {
    Sample sample;
    sample.gpu_name = gpu_name;

    bool have_times = false;
    const u64 busy = ProcessBusyNanoseconds(have_times);
    const u64 now = Common::SteadyNanoseconds();
    if (have_times) {
        // The baseline below moves only when the times were read, so after a failed reading the
        // next difference covers the longer span on both sides of the division.
        if (previous_cpu_time && *previous_cpu_time != now) {
            sample.cpu_percent = CpuPercent(busy - previous_busy, now - *previous_cpu_time, threads);
        }
        previous_busy = busy;
        previous_cpu_time = now;
    }

    sample.ram_used_gb = ResidentGiB();
    sample.ram_total_gb = PhysicalGiB();

    if (instance != nullptr && instance->IsMemoryBudgetSupported()) {
        sample.vram_used_gb = static_cast<f64>(instance->GetDeviceMemoryUsage()) / GiB;
        sample.vram_budget_gb = static_cast<f64>(instance->GetDeviceMemoryBudgetNow()) / GiB;
    }

    // Engine time only grows for a client that stays; a client that went makes the sum drop, which
    // gives no figure for this cycle.
    if (const std::optional<u64> engine = DrmEngineNanoseconds(fdinfo_dir)) {
        if (previous_gpu_time && *previous_gpu_time != now && *engine >= previous_engine) {
            sample.gpu_percent = GpuPercent(*engine - previous_engine, now - *previous_gpu_time);
        }
        // Stored even when the sum dropped, so the next cycle compares with the clients that are
        // left.
        previous_engine = *engine;
        previous_gpu_time = now;
    } else {
        // Forgets the baseline: when engine time comes back, that cycle only sets a new one and
        // the figure follows a cycle later.
        previous_gpu_time.reset();
    }
    return sample;
}

} // namespace OrvexPerfStats
