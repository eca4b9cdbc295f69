// The wave-size histogram over executables a fake driver reports: keys, summary lines, dumps and
// their names.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/file_size_limit.h"
#include "video_core/renderer_vulkan/vk_wave_stats.h"

namespace {

namespace fs = std::filesystem;
using Stage = vk::ShaderStageFlagBits;
using Vulkan::WaveSizeHistogram;
using Vulkan::WaveStatsSource;

// A pipeline's executables as a test states them; statistics by stage, one disassembly text.
class FakeSource final : public WaveStatsSource {
public:
    // False stands for a failed query and leaves `out` as it was. On success `out` is replaced,
    // not appended to, so a vector reused between calls holds just this pipeline's executables.
    bool Executables(std::vector<Executable>& out) override {
        if (!queryable) {
            return false;
        }
        out = executables;
        return true;
    }
    bool HasShaderInfo() const override {
        return shader_info;
    }
    // The stage is noted before the lookup, so `asked` also shows requests that find no entry. A
    // missing entry gives nullopt, which leads to a key without a register count and the text
    // "stats unavailable".
    std::optional<vk::ShaderStatisticsInfoAMD> Statistics(Stage stage) override {
        asked.push_back(stage);
        const auto it = statistics.find(stage);
        return it == statistics.end() ? std::nullopt : std::optional{it->second};
    }
    // The stage is ignored. The counter goes up even when the text is empty, so a test can tell a
    // dump that was never asked for from one that had nothing to write.
    std::string Disassembly(Stage) override {
        ++disassemblies;
        return disassembly;
    }

    bool queryable = true;
    bool shader_info = true;
    std::vector<Executable> executables;
    std::map<Stage, vk::ShaderStatisticsInfoAMD> statistics;
    std::string disassembly = "s_endpgm\n";
    std::vector<Stage> asked;
    int disassemblies = 0;
};

// Available registers are two fewer than the physical ones, so Stats(128) gives the "available
// 126" of the dump text. The argument must be at least 2, because the unsigned subtraction would
// wrap.
vk::ShaderStatisticsInfoAMD Stats(u32 physical_vgprs) {
    vk::ShaderStatisticsInfoAMD s{};
    s.numPhysicalVgprs = physical_vgprs;
    s.numAvailableVgprs = physical_vgprs - 2;
    s.resourceUsage.numUsedVgprs = 24;
    s.numPhysicalSgprs = 106;
    s.resourceUsage.numUsedSgprs = 40;
    s.resourceUsage.ldsUsageSizeInBytes = 2048;
    s.computeWorkGroupSize = std::array<u32, 3>{64, 1, 1};
    return s;
}

TEST(WaveDumpFileName, StageSetRegistersDumpAndWave) {
    // Braces and spaces are dropped and the bar between stages becomes one underscore.
    EXPECT_EQ(Vulkan::WaveDumpFileName("{ Vertex | Fragment }", 64, 1, 32), "Vertex_Fragment_vgpr64_1_32.txt");
    EXPECT_EQ(Vulkan::WaveDumpFileName("{ Compute }", std::nullopt, 3, 64), "Compute_vgprNA_3_64.txt");
    // The key's own "/vgpr128" is not repeated: the register count in the name comes from the
    // second argument.
    EXPECT_EQ(Vulkan::WaveDumpFileName("{ Compute }/vgpr128", 128, 2, 64), "Compute_vgpr128_2_64.txt");
    // An empty stage set leaves nothing before the first underscore.
    EXPECT_EQ(Vulkan::WaveDumpFileName("{}", std::nullopt, 1, 16), "_vgprNA_1_16.txt");
}

TEST(WaveSizeHistogram, SummaryOrdersByKindThenWave) {
    const orvex::test::TempDir dir;
    WaveSizeHistogram histogram;
    FakeSource compute;
    compute.executables = {{Stage::eCompute, 64}};
    compute.statistics[Stage::eCompute] = Stats(128);
    FakeSource graphics;
    graphics.executables = {{Stage::eVertex | Stage::eFragment, 32}};
    // Only the fragment stage has statistics, so "/vgpr64" can appear in the key only if the
    // histogram asks for that stage and not for the vertex stage.
    graphics.statistics[Stage::eFragment] = Stats(64);
    for (int i = 0; i < 5; ++i) {
        histogram.Record(graphics, false, dir.path());
    }
    // Compute is recorded last and once, yet the summary lists it first, so neither arrival order
    // nor the larger count decides the order.
    histogram.Record(compute, true, dir.path());
    EXPECT_EQ(histogram.Summary(),
              "{ Compute }/vgpr128@64 x1, { Vertex | Fragment }/vgpr64@32 x5");
    // Statistics are asked of the last stage in pipeline order, of compute for a compute pipeline.
    EXPECT_EQ(graphics.asked.front(), Stage::eFragment);
    EXPECT_EQ(compute.asked.front(), Stage::eCompute);
}

TEST(WaveSizeHistogram, LinesForNewPairsAndEvery256thPipeline) {
    const orvex::test::TempDir dir;
    WaveSizeHistogram histogram;
    FakeSource source;
    source.shader_info = false;
    source.executables = {{Stage::eVertex | Stage::eFragment, 32}};
    const auto first = histogram.Record(source, false, dir.path());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, "GPU: wave sizes after 1 pipelines: { Vertex | Fragment }@32 x1\n");
    // Pipelines 2 to 255 repeat a known pair and must stay silent; the next call is the 256th and
    // is due a line whatever its pair.
    for (u32 n = 2; n < 256; ++n) {
        EXPECT_FALSE(histogram.Record(source, false, dir.path()).has_value()) << n;
    }
    const auto at_256 = histogram.Record(source, false, dir.path());
    ASSERT_TRUE(at_256.has_value());
    EXPECT_EQ(*at_256, "GPU: wave sizes after 256 pipelines: { Vertex | Fragment }@32 x256\n");
    // A new wave size for the same kind is a new pair.
    source.executables = {{Stage::eVertex | Stage::eFragment, 64}};
    // This is pipeline 257, which no multiple of 256 explains, so the line can only come from the
    // new pair.
    EXPECT_TRUE(histogram.Record(source, false, dir.path()).has_value());
    // Without shader info there are no register counts and no dumps.
    EXPECT_EQ(source.disassemblies, 0);
    // The directory may be missing or empty; either way no dump was written.
    EXPECT_FALSE(fs::exists(dir.path()) && !fs::is_empty(dir.path()));
}

TEST(WaveSizeHistogram, AFailedQueryRecordsNothing) {
    const orvex::test::TempDir dir;
    WaveSizeHistogram histogram;
    FakeSource source;
    source.queryable = false;
    EXPECT_FALSE(histogram.Record(source, true, dir.path()).has_value());
    EXPECT_EQ(histogram.Pipelines(), 0u);
    EXPECT_EQ(histogram.Summary(), "");
}

TEST(WaveSizeHistogram, AtMostThreeDumpsPerKind) {
    const orvex::test::TempDir dir;
    // The test does not create this directory, so recording has to do so before the first dump.
    const fs::path dumps = fs::path{dir.path()} / "wave_dumps";
    WaveSizeHistogram histogram;
    FakeSource source;
    source.executables = {{Stage::eCompute, 64}};
    source.statistics[Stage::eCompute] = Stats(128);
    for (int i = 0; i < 4; ++i) {
        histogram.Record(source, true, dumps);
    }
    // The fourth pipeline is still counted in the summary, but its disassembly is not even
    // requested: the limit is checked before the text is fetched.
    EXPECT_EQ(source.disassemblies, 3);
    EXPECT_EQ(histogram.Summary(), "{ Compute }/vgpr128@64 x4");
    for (int i = 1; i <= 3; ++i) {
        const fs::path file = dumps / ("Compute_vgpr128_" + std::to_string(i) + "_64.txt");
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(orvex::test::ReadFile(file.string()),
                  "key { Compute }/vgpr128\nphysical vgprs 128, available 126, used 24; physical "
                  "sgprs 106, used 40; lds 2048; workgroup 64x1x1\ns_endpgm\n");
    }
    EXPECT_FALSE(fs::exists(dumps / "Compute_vgpr128_4_64.txt"));

    // Without statistics: the key has no register count and the text says so; an empty
    // disassembly writes no file.
    FakeSource bare;
    // The number in the file name starts at 1 again although compute has used up its three dumps,
    // since the limit is kept for each key.
    bare.executables = {{Stage::eVertex | Stage::eGeometry, 16}};
    histogram.Record(bare, false, dumps);
    EXPECT_TRUE(fs::exists(dumps / "Vertex_Geometry_vgprNA_1_16.txt"));
    EXPECT_EQ(orvex::test::ReadFile((dumps / "Vertex_Geometry_vgprNA_1_16.txt").string()),
              "key { Vertex | Geometry }\nstats unavailable\ns_endpgm\n");
    bare.disassembly.clear();
    // A kind not seen before has all its dumps left, so only the empty text can explain the absent
    // file.
    bare.executables = {{Stage::eTessellationControl, 16}};
    histogram.Record(bare, false, dumps);
    EXPECT_FALSE(fs::exists(dumps / "TessellationControl_vgprNA_1_16.txt"));
}

// A dump cut short (here by a file-size limit, as by a full disk) leaves the earlier file whole.
TEST(WaveSizeHistogram, ADumpCutShortLeavesTheEarlierFile) {
    const orvex::test::TempDir dir;
    const fs::path dumps = fs::path{dir.path()} / "wave_dumps";
    fs::create_directories(dumps);
    // This is the name the first dump below will take: compute, 128 registers, dump 1, wave size
    // 64.
    const fs::path file = dumps / "Compute_vgpr128_1_64.txt";
    // The unnamed stream is closed at the end of the statement, so the text is on disk before the
    // histogram runs.
    std::ofstream{file} << "earlier";
    WaveSizeHistogram histogram;
    FakeSource source;
    source.executables = {{Stage::eCompute, 64}};
    source.statistics[Stage::eCompute] = Stats(128);
    testing::internal::CaptureStderr();
    // The key line takes 24 bytes, so a limit of 32 lets the write begin and stops it inside the
    // statistics line.
    orvex::test::WithFileSizeLimit(32, [&] { histogram.Record(source, true, dumps); });
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(orvex::test::ReadFile(file.string()), "earlier");
    // The one entry allowed is the earlier file itself.
    EXPECT_EQ(std::distance(fs::directory_iterator{dumps}, fs::directory_iterator{}), 1)
        << "no temporary file is left";
}

} // namespace
