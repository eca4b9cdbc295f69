// The performance statistics: the text of every item and its unavailable forms, the measurements
// of one cycle against what the kernel reports, the GPU figure from DRM client records written as
// fixtures, and the sampler thread on the software device.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "ui/orvex_perf_stats.h"

namespace {

using OrvexPerfStats::Format;
using OrvexPerfStats::Sample;

// One bit for each of the seven items, lowest bit first: frame rate 0x01, frame time 0x02,
// upscaler 0x04, GPU 0x08, CPU 0x10, RAM 0x20 and VRAM 0x40. The masks in the tests below are sums
// of these, so 0x18 asks for GPU and CPU.
constexpr u32 AllItems = 0x7F;

// The figures are picked so that rounding shows in the text: 16.66 becomes 16.7, 42.4 becomes 42
// and 1.52 becomes 1.5. 31.25 is exact in binary, so one decimal is a tie, which printf in glibc
// settles on the even digit as 31.2.
Sample Measured() {
    Sample s;
    s.fps = 60.0f;
    s.frame_ms = 16.66f;
    s.upscaler_label = "FSR 3.1";
    s.gpu_name = "Radiant 9000";
    s.gpu_percent = 42.4f;
    s.cpu_percent = 12.0f;
    s.ram_used_gb = 1.52;
    s.ram_total_gb = 31.25;
    s.vram_used_gb = 2.0;
    s.vram_budget_gb = 7.5;
    return s;
}

TEST(PerfStatsFormat, ItemsInBitOrderWithTheirSeparators) {
    struct Row {
        u32 items;
        bool single_line;
        std::string text;
    };
    // Separators stand only between items, three spaces on a single line or one newline otherwise,
    // and none at either end. Bits above the seventh are ignored: 0xFFFFFF80 holds nothing but
    // those and gives an empty text, and 0x80000001 gives the frame rate alone.
    const Row rows[] = {
        {0x11, true, "60 FPS   CPU 12%"},
        {0x11, false, "60 FPS\nCPU 12%"},
        {AllItems, true,
         "60 FPS   16.7 ms   FSR 3.1   Radiant 9000 42%   CPU 12%   RAM 1.5 / 31.2 GB   VRAM 2.0 / 7.5 GB"},
        {AllItems, false,
         "60 FPS\n16.7 ms\nFSR 3.1\nRadiant 9000 42%\nCPU 12%\nRAM 1.5 / 31.2 GB\nVRAM 2.0 / 7.5 GB"},
        {0x10, true, "CPU 12%"},
        {0, true, ""},
        {0xFFFFFF80u, true, ""},
        {0x80000001u, false, "60 FPS"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.items << " " << row.single_line);
        EXPECT_EQ(Format(Measured(), row.items, row.single_line), row.text);
    }
}

TEST(PerfStatsFormat, UnavailableAndEmptyFigures) {
    // A default sample still prints its zero frame rate and frame time as numbers, and an empty
    // upscaler label reads "Native". The other figures start out negative, which is the mark for
    // "n/a", and an empty GPU name falls back to "GPU".
    Sample initial;
    EXPECT_EQ(Format(initial, AllItems, true),
              "0 FPS   0.0 ms   Native   GPU n/a   CPU n/a   RAM n/a   VRAM n/a");
    Sample named = initial;
    named.gpu_name = "Radiant 9000";
    EXPECT_EQ(Format(named, 0x08, true), "Radiant 9000 n/a");
    // A negative total drops only the part after the slash; the used amount is still shown.
    Sample without_totals = Measured();
    without_totals.ram_total_gb = -1.0;
    without_totals.vram_budget_gb = -1.0;
    EXPECT_EQ(Format(without_totals, 0x60, true), "RAM 1.5 GB   VRAM 2.0 GB");
    // Zero is a real reading and must print as 0%, so the test for "n/a" has to be "below zero"
    // and not "zero or less".
    Sample idle = Measured();
    idle.gpu_name.clear();
    idle.gpu_percent = 0.0f;
    idle.cpu_percent = 0.0f;
    EXPECT_EQ(Format(idle, 0x18, true), "GPU 0%   CPU 0%");
}

TEST(PerfStatsFormat, EachItemIsCutAt159Characters) {
    Sample long_name = Measured();
    long_name.gpu_name = std::string(300, 'x');
    EXPECT_EQ(Format(long_name, 0x08, true), std::string(159, 'x'));
    // The cut applies to each item by itself and not to the joined text: the long GPU name loses
    // its percentage, yet the CPU item after it arrives whole.
    std::string cut_then_cpu(159, 'x');
    cut_then_cpu.append("   CPU 12%");
    EXPECT_EQ(Format(long_name, 0x18, true), cut_then_cpu);
    // 154 letters and the four characters of " 42%" make 158, one below the limit, so nothing is
    // cut.
    long_name.gpu_name = std::string(154, 'y');
    std::string whole(154, 'y');
    whole.append(" 42%");
    EXPECT_EQ(Format(long_name, 0x08, true), whole);
}

TEST(PerfStatsMeasure, CpuAndGpuShares) {
    // The arguments are the CPU time used, the wall time passed and the number of CPUs. Twelve
    // CPUs busy for the whole half second give 100, one of twelve gives 100 / 12 = 8.33, and
    // twenty out of twelve is held at 100.
    constexpr u64 half_second = 500'000'000;
    EXPECT_FLOAT_EQ(OrvexPerfStats::CpuPercent(12 * half_second, half_second, 12), 100.0f);
    EXPECT_NEAR(OrvexPerfStats::CpuPercent(half_second, half_second, 12), 8.33f, 0.01f);
    EXPECT_FLOAT_EQ(OrvexPerfStats::CpuPercent(20 * half_second, half_second, 12), 100.0f);
    EXPECT_FLOAT_EQ(OrvexPerfStats::CpuPercent(0, half_second, 4), 0.0f);
    EXPECT_FLOAT_EQ(OrvexPerfStats::GpuPercent(250, 1000), 25.0f);
    EXPECT_FLOAT_EQ(OrvexPerfStats::GpuPercent(3000, 1000), 100.0f) << "several 3D engines together";
}

// fdinfo records as the kernel writes them for DRM clients and for other descriptors.
std::string DrmClient(const char* driver, int client, const char* engine, u64 ns) {
    // Each record also carries 777 ns of compute time, which must stay out of the sum: a client
    // with 5000 ns of gfx time is expected to give 5000 and not 5777.
    std::ostringstream text;
    text << "pos:\t0\nflags:\t02100002\nmnt_id:\t26\nino:\t608\n"
         << "drm-driver:\t" << driver << "\ndrm-pdev:\t0000:03:00.0\ndrm-client-id:\t" << client << "\n"
         << "drm-engine-" << engine << ":\t" << ns << " ns\n"
         << "drm-engine-compute:\t777 ns\ndrm-memory-vram:\t1024 KiB\n";
    return text.str();
}
const char* PlainFile = "pos:\t0\nflags:\t02100002\nmnt_id:\t26\nino:\t11\n";

TEST(PerfStatsMeasure, DrmEngineTimeOfTheProcessClients) {
    struct Row {
        const char* name;
        std::vector<std::pair<const char*, std::string>> files;
        std::optional<u64> ns;
    };
    // Several descriptors can belong to one DRM client and then repeat its times, so a client id
    // counts once, while different ids add up: 5000 + 700 = 5700. No usable gfx or render time is
    // nullopt and not zero, so that "unknown" can be told from "idle".
    const Row rows[] = {
        {"no descriptors", {}, std::nullopt},
        {"no DRM client", {{"0", PlainFile}, {"1", PlainFile}}, std::nullopt},
        {"one client", {{"0", PlainFile}, {"7", DrmClient("amdgpu", 12, "gfx", 5000)}}, 5000},
        {"the same client twice", {{"7", DrmClient("amdgpu", 12, "gfx", 5000)}, {"8", DrmClient("amdgpu", 12, "gfx", 5000)}}, 5000},
        {"two clients", {{"7", DrmClient("amdgpu", 12, "gfx", 5000)}, {"9", DrmClient("amdgpu", 13, "gfx", 700)}}, 5700},
        {"a render engine", {{"5", DrmClient("i915", 3, "render", 900)}}, 900},
        {"only other engines", {{"5", DrmClient("i915", 3, "video", 900)}}, std::nullopt},
        {"engine time without its unit", {{"5", "drm-driver:\ti915\ndrm-client-id:\t3\ndrm-engine-render:\t900\n"}}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new directory for each row, or the records of earlier rows would be added to this one.
        orvex::test::TempDir fdinfo;
        for (const auto& [name, contents] : row.files) {
            fdinfo.Write(name, contents);
        }
        EXPECT_EQ(OrvexPerfStats::DrmEngineNanoseconds(fdinfo.path()), row.ns);
    }
    EXPECT_EQ(OrvexPerfStats::DrmEngineNanoseconds("/nonexistent/fdinfo"), std::nullopt);
}

TEST(PerfStatsMeasure, GpuFiguresNeedTwoCyclesAndStayWithinAHundred) {
    orvex::test::TempDir fdinfo;
    fdinfo.Write("3", PlainFile);
    // The sampler keeps the engine time of its previous cycle, so the steps below build on each
    // other and can't be reordered. Changing the fixture files between two calls of Cycle stands
    // in for the GPU's work.
    OrvexPerfStats::Sampler sampler{nullptr, fdinfo.path()};
    EXPECT_LT(sampler.Cycle().gpu_percent, 0.0f) << "no DRM client";
    fdinfo.Write("7", DrmClient("amdgpu", 4, "gfx", 1000));
    EXPECT_LT(sampler.Cycle().gpu_percent, 0.0f) << "a first reading has nothing to compare with";
    // The added 10^15 ns are about eleven and a half days, far more than the time between two
    // cycles, so the share runs into its upper limit however slow the machine is.
    fdinfo.Write("7", DrmClient("amdgpu", 4, "gfx", 1000 + 1'000'000'000'000'000ull));
    EXPECT_FLOAT_EQ(sampler.Cycle().gpu_percent, 100.0f);
    EXPECT_FLOAT_EQ(sampler.Cycle().gpu_percent, 0.0f) << "no engine time since the last cycle";
    fdinfo.Write("8", DrmClient("amdgpu", 5, "gfx", 9000));
    // This result isn't checked, as the new client's 9000 ns arrive in one jump. The cycle is
    // needed to take them into the stored sum, so that removing the file makes the next sum
    // smaller than the last one. Subtracting those as unsigned numbers would wrap to a huge time,
    // hence the expected "unavailable".
    sampler.Cycle();
    std::filesystem::remove(fdinfo / "8");
    EXPECT_LT(sampler.Cycle().gpu_percent, 0.0f) << "one of two clients went: its time left the sum";
    fdinfo.Write("7", PlainFile);
    EXPECT_LT(sampler.Cycle().gpu_percent, 0.0f) << "the client went";
}

// A figure of /proc/meminfo or /proc/self/status in GiB.
double KernelGiB(const char* file, const std::string& key) {
    std::ifstream in{file};
    std::string line;
    while (std::getline(in, line)) {
        // The colon keeps a longer key that starts the same way from matching. stod skips the
        // blanks before the number and stops at the unit, and the kernel counts in KiB, so
        // 32768000 kB gives 31.25.
        if (line.starts_with(key + ":")) {
            return std::stod(line.substr(key.size() + 1)) / (1024.0 * 1024.0);
        }
    }
    // A fatal assertion can't be used in a function that returns a value, so the failure is
    // recorded and the caller goes on with -1.
    ADD_FAILURE() << "no " << key << " in " << file;
    return -1.0;
}

TEST(PerfStatsMeasure, OneCycleOfMeasurements) {
    OrvexPerfStats::Sampler sampler{nullptr};
    const Sample first = sampler.Cycle();
    EXPECT_LT(first.cpu_percent, 0.0f) << "the first cycle has no earlier CPU time";
    EXPECT_NEAR(first.ram_total_gb, KernelGiB("/proc/meminfo", "MemTotal"), 0.01);
    // Resident memory is read a moment after the cycle and may have moved since, hence the margin
    // of a tenth and 0.01 GiB.
    const double resident = KernelGiB("/proc/self/status", "VmRSS");
    EXPECT_NEAR(first.ram_used_gb, resident, resident * 0.1 + 0.01);
    EXPECT_GT(first.ram_used_gb, 0.0);
    EXPECT_TRUE(first.gpu_name.empty());
    EXPECT_LT(first.vram_used_gb, 0.0);
    EXPECT_LT(first.vram_budget_gb, 0.0);
    EXPECT_EQ(first.fps, 0.0f);
    EXPECT_TRUE(first.upscaler_label.empty());

    // Some work for this process between the cycles.
    volatile u64 sink = 0;
    // The volatile sink keeps the compiler from removing the loop; without the work the process
    // might use too little CPU time for a share above zero.
    for (u64 i = 0; i < 20'000'000; ++i) {
        sink = sink + i;
    }
    const Sample second = sampler.Cycle();
    EXPECT_GT(second.cpu_percent, 0.0f);
    EXPECT_LE(second.cpu_percent, 100.0f);
}

TEST(PerfStatsSampler, PublishesFromItsThreadUntilStopped) {
    Vulkan::Instance& instance = SchedulerTest::SharedInstance();
    // This holds only while no sampler runs in the process, so a test that starts one has to stop
    // it again.
    const Sample initial = OrvexPerfStats::Latest();
    EXPECT_LT(initial.ram_used_gb, 0.0) << "nothing measured before the sampler runs";
    EXPECT_EQ(Format(initial, 0x78, true), "GPU n/a   CPU n/a   RAM n/a   VRAM n/a");

    // The second run checks that the sampler can be started again after a stop.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        OrvexPerfStats::Start(instance);
        // Starting twice must leave one sampler, which the single Stop below ends.
        OrvexPerfStats::Start(instance);
        Sample latest;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // A used RAM figure that is no longer negative marks the first published cycle. The
        // deadline turns a thread that never publishes into a failed expectation instead of an
        // endless wait.
        while ((latest = OrvexPerfStats::Latest()).ram_used_gb < 0.0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GT(latest.ram_used_gb, 0.0);
        EXPECT_EQ(latest.gpu_name, std::string{instance.GetProperties().deviceName.data()});
        EXPECT_EQ(latest.vram_used_gb >= 0.0, instance.IsMemoryBudgetSupported());
        const auto stop_begin = std::chrono::steady_clock::now();
        OrvexPerfStats::Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - stop_begin, std::chrono::seconds(5));
        EXPECT_LT(OrvexPerfStats::Latest().ram_used_gb, 0.0) << "a stopped sampler leaves no figures";
    }
    // Stopping when nothing runs has to return as well.
    OrvexPerfStats::Stop();
}

} // namespace
