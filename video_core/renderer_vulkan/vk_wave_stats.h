// Wave-size statistics (ORVEX_WAVE_STATS): for every pipeline built, the subgroup size the driver
// chose for each executable and, with AMD shader info, its register use, gathered in one
// process-wide histogram with a summary line now and then and a few disassembly dumps per kind of
// executable.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Instance;

// What the driver tells about the executables of one pipeline.
class WaveStatsSource {
public:
    struct Executable {
        vk::ShaderStageFlags stages;
        u32 subgroup_size = 0;
    };

    virtual ~WaveStatsSource() = default;
    // False when the executables cannot be queried.
    virtual bool Executables(std::vector<Executable>& out) = 0;
    // Whether register statistics and disassembly can be asked for at all.
    virtual bool HasShaderInfo() const = 0;
    // The statistics record of a stage's code; nothing when unavailable.
    virtual std::optional<vk::ShaderStatisticsInfoAMD> Statistics(vk::ShaderStageFlagBits stage) = 0;
    // The disassembly of a stage's code; empty when unavailable.
    virtual std::string Disassembly(vk::ShaderStageFlagBits stage) = 0;
};

class WaveSizeHistogram {
public:
    // Records the executables of one pipeline and returns the summary line to print, if any: the
    // first time a (kind, wave size) pair is seen and at every 256th pipeline. Disassembly dumps go
    // to `dump_dir`, at most three per kind.
    std::optional<std::string> Record(WaveStatsSource& source, bool is_compute,
                                      const std::filesystem::path& dump_dir);

    // "kind@wave xcount" for every pair, ordered by kind, then wave size; joined with ", ".
    std::string Summary() const;

    u32 Pipelines() const {
        return pipelines;
    }

private:
    std::map<std::pair<std::string, u32>, u32> counts;
    std::map<std::string, u32> dumps;
    u32 pipelines = 0;
};

// "Vertex_Fragment_vgpr64_1_32.txt" for the stage set "{ Vertex | Fragment }" with 64 vector
// registers, dump 1, wave size 32; "NA" in place of an unknown register count.
std::string WaveDumpFileName(std::string_view stage_set, std::optional<u32> vgprs, u32 dump_index,
                             u32 wave_size);

// Records `pipeline` in the process-wide histogram and prints its summary line when due; does
// nothing unless the device was created with pipeline executable properties.
void RecordWaveSizes(const Instance& instance, vk::Pipeline pipeline, bool is_compute);

} // namespace Vulkan
