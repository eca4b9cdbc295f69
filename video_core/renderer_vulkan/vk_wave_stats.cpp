/*
 * Counts how often each combination of shader stages, physical VGPR count and subgroup size occurs
 * among pipelines, and writes the disassembly of the first few to text files. The histogram asks
 * an abstract source for executables, statistics and disassembly, so it makes no driver calls
 * itself. The function at the end wraps a pipeline in the driver-backed source and feeds it to one
 * process-wide histogram under a lock. A summary is printed when a combination is new and at every
 * 256th pipeline.
 */
#include "video_core/renderer_vulkan/vk_wave_stats.h"

#include <cstdio>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "common/io_file.h"
#include "common/path_util.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace Vulkan {

namespace {

namespace fs = std::filesystem;
using Stage = vk::ShaderStageFlagBits;

// The stage statistics are asked for: compute for a compute pipeline, else the last stage of the
// executable in pipeline order.
std::optional<Stage> StatisticsStage(vk::ShaderStageFlags stages, bool is_compute) {
    if (is_compute) {
        return Stage::eCompute;
    }
    // Runs from the back of the pipeline to the front, so the first match is the last stage:
    // vertex and fragment together give fragment. One stage has to be picked because the AMD query
    // takes a single stage, not a set.
    for (const Stage stage : {Stage::eCompute, Stage::eFragment, Stage::eGeometry,
                              Stage::eTessellationEvaluation, Stage::eTessellationControl,
                              Stage::eVertex}) {
        if (stages & stage) {
            return stage;
        }
    }
    return std::nullopt;
}

std::string StatisticsText(const vk::ShaderStatisticsInfoAMD& s) {
    return fmt::format("physical vgprs {}, available {}, used {}; physical sgprs {}, used {}; lds "
                       "{}; workgroup {}x{}x{}",
                       s.numPhysicalVgprs, s.numAvailableVgprs, s.resourceUsage.numUsedVgprs,
                       s.numPhysicalSgprs, s.resourceUsage.numUsedSgprs,
                       s.resourceUsage.ldsUsageSizeInBytes, s.computeWorkGroupSize[0],
                       s.computeWorkGroupSize[1], s.computeWorkGroupSize[2]);
}

void WriteDump(const fs::path& dump_dir, const std::string& name, const std::string& key,
               const std::string& statistics, const std::string& disassembly) {
    std::error_code ec;
    // The error_code overload keeps a failure from throwing into the pipeline build; a directory
    // that already exists is no error.
    fs::create_directories(dump_dir, ec);
    // Whole or not at all: a write cut short leaves the earlier dump as it was.
    const std::string text = fmt::format("key {}\n{}\n{}", key, statistics, disassembly);
    Common::FS::WriteFileWhole(dump_dir / name, std::as_bytes(std::span{text}), "Render.Vulkan");
}

// The driver's answers through the pipeline executable and AMD shader info queries.
class DriverWaveStats final : public WaveStatsSource {
public:
    DriverWaveStats(const Instance& instance, vk::Pipeline pipeline)
        : device{instance.GetDevice()}, pipeline{pipeline},
          shader_info{instance.IsAmdShaderInfoSupported()} {}

    // Appends to `out` without clearing it. False means the query failed, and Record then leaves
    // the pipeline out of its counts.
    bool Executables(std::vector<Executable>& out) override {
        vk::PipelineInfoKHR info{};
        info.pipeline = pipeline;
        auto [result, properties] = device.getPipelineExecutablePropertiesKHR(info);
        if (result != vk::Result::eSuccess) {
            return false;
        }
        for (const auto& p : properties) {
            out.push_back({p.stages, p.subgroupSize});
        }
        return true;
    }
    bool HasShaderInfo() const override {
        return shader_info;
    }
    std::optional<vk::ShaderStatisticsInfoAMD> Statistics(Stage stage) override {
        auto [result, bytes] =
            device.getShaderInfoAMD(pipeline, stage, vk::ShaderInfoTypeAMD::eStatistics);
        // A short answer counts as no statistics, since the copy below would read past its end.
        if (result != vk::Result::eSuccess || bytes.size() < sizeof(vk::ShaderStatisticsInfoAMD)) {
            return std::nullopt;
        }
        vk::ShaderStatisticsInfoAMD statistics;
        std::memcpy(&statistics, bytes.data(), sizeof(statistics));
        return statistics;
    }
    std::string Disassembly(Stage stage) override {
        auto [result, bytes] =
            device.getShaderInfoAMD(pipeline, stage, vk::ShaderInfoTypeAMD::eDisassembly);
        // A failed query turns into an empty string, which Record takes as nothing to write.
        if (result != vk::Result::eSuccess) {
            return {};
        }
        return std::string(bytes.begin(), bytes.end());
    }

private:
    vk::Device device;
    vk::Pipeline pipeline;
    bool shader_info;
};

} // namespace

// Each executable is booked by itself, so a pipeline with several raises several counts. For a
// compute executable with 48 physical VGPRs and subgroup size 64, the key is "{ Compute }/vgpr48"
// and the summary shows "{ Compute }/vgpr48@64 x1". Without statistics the key is the stage set
// alone.
std::optional<std::string> WaveSizeHistogram::Record(WaveStatsSource& source, bool is_compute,
                                                     const fs::path& dump_dir) {
    std::vector<WaveStatsSource::Executable> executables;
    if (!source.Executables(executables)) {
        return std::nullopt;
    }
    bool new_entry = false;
    for (const auto& executable : executables) {
        const std::string stage_set = vk::to_string(executable.stages);
        std::string key = stage_set;
        std::string statistics_text = "stats unavailable";
        std::optional<u32> vgprs;
        const auto stage = StatisticsStage(executable.stages, is_compute);
        if (stage && source.HasShaderInfo()) {
            if (const auto statistics = source.Statistics(*stage)) {
                vgprs = statistics->numPhysicalVgprs;
                key += fmt::format("/vgpr{}", *vgprs);
                statistics_text = StatisticsText(*statistics);
            }
            // The dump limit goes by key without the subgroup size, so executables that differ
            // only in that share the three dumps. The number is raised before the disassembly is
            // fetched, so an empty answer uses one up too.
            u32& dumped = dumps[key];
            if (dumped < 3) {
                ++dumped;
                const std::string disassembly = source.Disassembly(*stage);
                if (!disassembly.empty()) {
                    WriteDump(dump_dir,
                              WaveDumpFileName(stage_set, vgprs, dumped, executable.subgroup_size),
                              key, statistics_text, disassembly);
                }
            }
        }
        u32& count = counts[{key, executable.subgroup_size}];
        // Must come before the increment: a count of 0 means the lookup has just created the
        // entry.
        new_entry |= count == 0;
        ++count;
    }
    ++pipelines;
    // Counts pipelines, not executables, and includes the current one, so the regular summaries
    // come at 256, 512 and so on.
    if (pipelines % 256 == 0 || new_entry) {
        return fmt::format("GPU: wave sizes after {} pipelines: {}\n", pipelines, Summary());
    }
    return std::nullopt;
}

std::string WaveSizeHistogram::Summary() const {
    std::string summary;
    for (const auto& [entry, count] : counts) {
        if (!summary.empty()) {
            summary += ", ";
        }
        summary += fmt::format("{}@{} x{}", entry.first, entry.second, count);
    }
    return summary;
}

// Turns a stage set into a file name: "{ Vertex | Fragment }" with 24 VGPRs, dump 2 and wave size
// 64 gives "Vertex_Fragment_vgpr24_2_64.txt". Spaces and braces are dropped, separators become
// underscores.
std::string WaveDumpFileName(std::string_view stage_set, std::optional<u32> vgprs, u32 dump_index,
                             u32 wave_size) {
    // Accepts a full key as well, cutting its VGPR suffix so that the number does not appear
    // twice. Without a suffix, find returns npos and the whole text stays.
    stage_set = stage_set.substr(0, stage_set.find("/vgpr"));
    std::string name;
    for (const char c : stage_set) {
        if (c == ' ' || c == '{' || c == '}') {
            continue;
        }
        name += (c == '|' || c == '/') ? '_' : c;
    }
    name += vgprs ? fmt::format("_vgpr{}", *vgprs) : std::string{"_vgprNA"};
    name += fmt::format("_{}_{}.txt", dump_index, wave_size);
    return name;
}

void RecordWaveSizes(const Instance& instance, vk::Pipeline pipeline, bool is_compute) {
    // The executable query needs both the extension and its feature, and a valid pipeline handle;
    // otherwise nothing is recorded.
    if (!instance.IsPipelineExecutablePropertiesSupported() ||
        !instance.GetPipelineExecutablePropertiesFeatures().pipelineExecutableInfo || !pipeline) {
        return;
    }
    // Shared by all calls, so counts and dump numbers run on across pipelines for the life of the
    // process.
    static WaveSizeHistogram histogram;
    static std::mutex mutex;
    DriverWaveStats source{instance, pipeline};
    const fs::path dump_dir =
        Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / "wave_dumps";
    // Held over the whole pass, dump writing included, as pipelines are built on many workers.
    std::scoped_lock lock{mutex};
    if (const auto line = histogram.Record(source, is_compute, dump_dir)) {
        std::fputs(line->c_str(), stdout);
    }
}

} // namespace Vulkan
