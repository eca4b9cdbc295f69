// The cached graphics-pipeline path against doubles of the pipeline-binary extension's five entry
// points over a device of the software driver (which lacks the extension itself and ignores its
// records), and the device set-up on that driver.
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/log_threshold.h"
#include "tests/video_core/renderer_vulkan/pipeline/binary_fixture.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_binary_key.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace {

namespace fs = std::filesystem;
using namespace BinaryTest;

// Doubles of the five entry points: pipeline keys and captured binaries as a driver with the
// extension would give them.
struct FakeDriver {
    Bytes pipeline_key = PipelineKey;
    VkResult key_result = VK_SUCCESS;
    std::vector<Binary> captured = TwoBinaries();
    VkResult restore_result = VK_SUCCESS;
    VkResult release_result = VK_SUCCESS;
    std::vector<Binary> restored;
    // Handles given out by FakeCreateBinaries, whether for a restore or a capture; the fixture's
    // Build compares this count with handles_destroyed.
    u32 handles_made = 0;
    u32 handles_destroyed = 0;
    u32 releases = 0;
};
FakeDriver fake;

// A null create info asks for the global key, which succeeds whatever key_result says, so a test
// can fail the pipeline's own key query alone.
VkResult FakeGetKey(VkDevice, const vk::PipelineCreateInfoKHR* info, vk::PipelineBinaryKeyKHR* key) {
    const Bytes& bytes = info == nullptr ? GlobalKey : fake.pipeline_key;
    key->keySize = static_cast<u32>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), key->key);
    return info == nullptr ? VK_SUCCESS : fake.key_result;
}

// Serves both uses of the entry point. With keys and data it plays a restore and records what it
// was handed; otherwise it plays a capture, where a first call without an output array gets just
// the count and a second call gets the handles.
VkResult FakeCreateBinaries(VkDevice, const vk::PipelineBinaryCreateInfoKHR* info,
                            const VkAllocationCallbacks*, vk::PipelineBinaryHandlesInfoKHR* out) {
    u32 count = 0;
    if (info->pKeysAndDataInfo != nullptr) {
        const vk::PipelineBinaryKeysAndDataKHR& in = *info->pKeysAndDataInfo;
        // Holds the latest restore attempt alone, so a test reads what came back from the file in
        // its last build.
        fake.restored.clear();
        for (u32 i = 0; i < in.binaryCount; ++i) {
            const auto* data = static_cast<const u8*>(in.pPipelineBinaryData[i].pData);
            fake.restored.push_back(
                {Bytes(in.pPipelineBinaryKeys[i].key,
                       in.pPipelineBinaryKeys[i].key + in.pPipelineBinaryKeys[i].keySize),
                 Bytes(data, data + in.pPipelineBinaryData[i].dataSize)});
        }
        // The refusal comes after the recording and before any handle is made, so a refused
        // restore leaves the handle counts balanced.
        if (fake.restore_result != VK_SUCCESS) {
            return fake.restore_result;
        }
        count = in.binaryCount;
    } else {
        count = static_cast<u32>(fake.captured.size());
        if (out->pPipelineBinaries == nullptr) {
            out->pipelineBinaryCount = count;
            return VK_SUCCESS;
        }
    }
    for (u32 i = 0; i < count; ++i) {
        // The handle is the binary's index plus 100, which FakeGetData undoes: handle 101 is
        // captured[1]. The numbers repeat from call to call, so leaks show in the counters and not
        // in the values.
        out->pPipelineBinaries[i] = 100 + i;
        ++fake.handles_made;
    }
    return VK_SUCCESS;
}

void FakeDestroyBinary(VkDevice, vk::PipelineBinaryKHR, const VkAllocationCallbacks*) {
    ++fake.handles_destroyed;
}

// Also called in two steps: with null data it reports the key and the size, with a buffer it
// copies the bytes too. A handle that stands for no captured binary makes at() throw.
VkResult FakeGetData(VkDevice, const vk::PipelineBinaryDataInfoKHR* info,
                     vk::PipelineBinaryKeyKHR* key, size_t* size, void* data) {
    const Binary& binary = fake.captured.at(info->pipelineBinary - 100);
    key->keySize = static_cast<u32>(binary.key.size());
    std::copy(binary.key.begin(), binary.key.end(), key->key);
    if (data != nullptr) {
        // The copy is bounded by the size the caller passed in; the full size is written back
        // afterwards, so this line has to read *size first.
        std::memcpy(data, binary.data.data(), std::min(*size, binary.data.size()));
    }
    *size = binary.data.size();
    return VK_SUCCESS;
}

VkResult FakeRelease(VkDevice, const vk::ReleaseCapturedPipelineDataInfoKHR*,
                     const VkAllocationCallbacks*) {
    // Counted before the result is returned, so a test sees that the release was asked for
    // whatever its outcome.
    ++fake.releases;
    return fake.release_result;
}

// The device of the software driver without the validation layer, which would report the
// extension's records that the driver ignores.
Instance& PlainInstance() {
    // Created on first use and shared by the cases of the process; a QuadPipeline borrows its
    // device and destroys just its own modules and layout.
    static Instance instance{-1, false};
    return instance;
}

// A quad drawn into one RGBA8 target with dynamic rendering: everything a graphics pipeline needs.
class QuadPipeline {
public:
    // Fills the create infos once. They point at one another and at other members, so the object
    // has to stay where it was built for as long as info is used.
    QuadPipeline() : device{PlainInstance().GetDevice()} {
        static const u32 vertex[] = {
#include "pass.vert.inc"
        };
        static const u32 fragment[] = {
#include "color.frag.inc"
        };
        modules[0] = CompileSPV(vertex, device);
        modules[1] = CompileSPV(fragment, device);
        // An empty layout is enough for shaders that use no descriptors and no push constants.
        layout = Check(device.createPipelineLayout({}));
        stages[0] = {{}, vk::ShaderStageFlagBits::eVertex, modules[0], "main"};
        stages[1] = {{}, vk::ShaderStageFlagBits::eFragment, modules[1], "main"};
        assembly.topology = vk::PrimitiveTopology::eTriangleStrip;
        // Counts without arrays are valid because viewport and scissor are both dynamic states
        // below.
        viewport_state.viewportCount = 1;
        viewport_state.scissorCount = 1;
        // The default of 0 is not a valid width: without the wide lines feature Vulkan demands
        // exactly 1.0 for a static line width.
        rasterization.lineWidth = 1.0f;
        // A default mask is empty and would mask out every channel.
        blend_attachment.colorWriteMask = vk::ColorComponentFlagBits::eR |
                                          vk::ColorComponentFlagBits::eG |
                                          vk::ColorComponentFlagBits::eB |
                                          vk::ColorComponentFlagBits::eA;
        blend.attachmentCount = 1;
        blend.pAttachments = &blend_attachment;
        dynamic.dynamicStateCount = static_cast<u32>(dynamic_states.size());
        dynamic.pDynamicStates = dynamic_states.data();
        rendering.colorAttachmentCount = 1;
        rendering.pColorAttachmentFormats = &format;
        // With dynamic rendering the attachment formats come from this chained record, and
        // info.renderPass stays null.
        info.pNext = &rendering;
        info.stageCount = 2;
        info.pStages = stages.data();
        info.pVertexInputState = &vertex_input;
        info.pInputAssemblyState = &assembly;
        info.pViewportState = &viewport_state;
        info.pRasterizationState = &rasterization;
        info.pMultisampleState = &multisample;
        info.pColorBlendState = &blend;
        info.pDynamicState = &dynamic;
        info.layout = layout;
    }
    ~QuadPipeline() {
        device.destroyPipelineLayout(layout);
        for (const vk::ShaderModule module : modules) {
            device.destroyShaderModule(module);
        }
    }
    // A copy's info would still point into the original's members, and both destructors would
    // destroy the same modules and layout.
    QuadPipeline(const QuadPipeline&) = delete;
    QuadPipeline& operator=(const QuadPipeline&) = delete;

    // One build through the cache; the pipeline must come out.
    void Build(const vk::PipelineBinaryKeyKHR& global, const fs::path& dir) {
        // The pipeline key is a default one in each build, so what changes the outcome is the
        // double's settings, the global key and the files in dir. A failed ASSERT ends just this
        // function; the calling test goes on.
        auto [result, pipeline] =
            CreateCachedGraphicsPipeline(device, {}, info, GraphicsPipelineKey{}, global, dir);
        ASSERT_EQ(result, vk::Result::eSuccess);
        ASSERT_TRUE(pipeline);
    }

    vk::Device device;
    std::array<vk::ShaderModule, 2> modules;
    vk::PipelineLayout layout;
    std::array<vk::PipelineShaderStageCreateInfo, 2> stages;
    vk::PipelineVertexInputStateCreateInfo vertex_input;
    vk::PipelineInputAssemblyStateCreateInfo assembly;
    vk::PipelineViewportStateCreateInfo viewport_state;
    vk::PipelineRasterizationStateCreateInfo rasterization;
    vk::PipelineMultisampleStateCreateInfo multisample;
    vk::PipelineColorBlendAttachmentState blend_attachment;
    vk::PipelineColorBlendStateCreateInfo blend;
    std::array<vk::DynamicState, 2> dynamic_states{vk::DynamicState::eViewport,
                                                   vk::DynamicState::eScissor};
    vk::PipelineDynamicStateCreateInfo dynamic;
    vk::Format format = vk::Format::eR8G8B8A8Unorm;
    vk::PipelineRenderingCreateInfo rendering;
    vk::GraphicsPipelineCreateInfo info;
};

// The doubles in place of the entry points, a global key and a directory of binaries.
class CachedPath : public testing::Test {
protected:
    // The members are initialised before this body runs, so the quad exists and the statistics are
    // already noted when the doubles go in. Resetting fake drops the settings and counters of the
    // previous case.
    CachedPath() {
        fake = {};
        PipelineBinaryFunctions() = {&FakeCreateBinaries, &FakeDestroyBinary, &FakeGetKey,
                                     &FakeGetData, &FakeRelease};
        global.keySize = static_cast<u32>(GlobalKey.size());
        std::copy(GlobalKey.begin(), GlobalKey.end(), global.key);
    }
    ~CachedPath() override {
        // The table belongs to the process, so the doubles are taken out again before another test
        // can reach them.
        PipelineBinaryFunctions() = {};
    }
    // The handle counts run over the whole case, so the check covers this build and those before
    // it.
    void Build() {
        quad.Build(global, dir);
        EXPECT_EQ(fake.handles_destroyed, fake.handles_made) << "every binary handle is destroyed";
    }
    // Files of the current form are named by the pipeline key alone; the legacy ones below put
    // sixteen hex digits of a tag and an underscore before it.
    fs::path Current() const {
        return dir / (std::string{PipelineKeyName} + ".bin");
    }
    // Reads the file with the keys a build would expect. The default tag 0 is the one current
    // files carry; a legacy file has its own.
    std::optional<std::vector<Binary>> Stored(const fs::path& file, u64 tag = 0) const {
        return PipelineBinaryCache::Load(file, GlobalKey, PipelineKey, tag);
    }

    // What this case's builds added to the process's statistics.
    void ExpectStats(u64 hits, u64 misses, u64 rejected, u64 saved, u64 errors) const {
        const PipelineBinaryStats stats = GetPipelineBinaryStats();
        EXPECT_EQ(stats.hits - before.hits, hits);
        EXPECT_EQ(stats.misses - before.misses, misses);
        EXPECT_EQ(stats.rejected - before.rejected, rejected);
        EXPECT_EQ(stats.saved - before.saved, saved);
        EXPECT_EQ(stats.errors - before.errors, errors);
    }

    // Declared before dir, whose initialiser reads its path. The subdirectory does not exist until
    // something is saved, which a test below relies on.
    orvex::test::TempDir temp;
    fs::path dir = fs::path{temp.path()} / "pipeline-binaries";
    vk::PipelineBinaryKeyKHR global{};
    QuadPipeline quad;
    // The statistics are the process's: earlier cases' builds are in them.
    const PipelineBinaryStats before = GetPipelineBinaryStats();
};

TEST_F(CachedPath, ACaptureIsStoredAndTheNextBuildRestoresIt) {
    Build();
    ExpectStats(0, 1, 0, 1, 0);
    EXPECT_EQ(fake.releases, 1u);
    const auto stored = Stored(Current());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->size(), 2u);

    Build();
    ExpectStats(1, 1, 0, 1, 0);
    // These bytes went from the capture through the file to the driver, so they check the stored
    // form as well as the hit.
    ASSERT_EQ(fake.restored.size(), 2u);
    EXPECT_EQ(fake.restored[0].key, (Bytes{1, 2}));
    EXPECT_EQ(fake.restored[0].data, (Bytes{10, 11, 12}));
    EXPECT_EQ(fake.releases, 1u) << "a restore captures nothing";
}

TEST_F(CachedPath, DamagedOrForeignFilesAreReplacedByTheNextCaptureWithoutAnError) {
    const Bytes good = PipelineBinaryCache::Encode(GlobalKey, PipelineKey, 0, TwoBinaries());
    Bytes damaged = good;
    // One flipped bit in the last byte is enough for the file to be refused.
    damaged.back() ^= 1;
    const Bytes foreign = PipelineBinaryCache::Encode(Bytes{9}, PipelineKey, 0, TwoBinaries());
    u64 misses = 0;
    for (const Bytes& image : {damaged, foreign}) {
        ASSERT_TRUE(PipelineBinaryCache::Save(Current(), image));
        Build();
        ++misses;
        // Neither file counts as a rejection, since that is kept for binaries the driver itself
        // turns down. Each round adds one miss and one save, so both totals equal the rounds run.
        ExpectStats(0, misses, 0, misses, 0);
        EXPECT_TRUE(Stored(Current()).has_value());
    }
}

TEST_F(CachedPath, BinariesTheDriverRefusesCountARejectionAndAreCapturedAgain) {
    Build();
    fake.restore_result = VK_ERROR_INITIALIZATION_FAILED;
    Build();
    // The first build is a miss and a save. The second finds the file, is refused by the driver,
    // and so adds a rejection, a miss and another save, with no error.
    ExpectStats(0, 2, 1, 2, 0);
}

TEST_F(CachedPath, ALegacyFileIsFoundWrittenAgainUnderItsKeyAndKept) {
    const u64 tag = 0x0123456789abcdefull;
    // The padding keeps the leading zero, so the name starts with 0123456789abcdef_.
    const fs::path legacy = dir / fmt::format("{:016x}_{}.bin", tag, PipelineKeyName);
    ASSERT_TRUE(PipelineBinaryCache::Save(
        legacy, PipelineBinaryCache::Encode(GlobalKey, PipelineKey, tag, TwoBinaries())));
    Build();
    // The legacy file counts as a hit, and writing it again under the current name is not counted
    // as a save.
    ExpectStats(1, 0, 0, 0, 0);
    EXPECT_TRUE(fs::exists(legacy));
    EXPECT_TRUE(Stored(Current(), 0).has_value());
}

TEST_F(CachedPath, ALegacyFileWithAnotherTagThanItsNameIsRefused) {
    // The name says 0000000000000005 while the contents were encoded with tag 6.
    const fs::path legacy = dir / fmt::format("{:016x}_{}.bin", 5, PipelineKeyName);
    ASSERT_TRUE(PipelineBinaryCache::Save(
        legacy, PipelineBinaryCache::Encode(GlobalKey, PipelineKey, 6, TwoBinaries())));
    Build();
    ExpectStats(0, 1, 0, 1, 0);
    // The mismatch is found before the driver is offered anything; the build then compiles and
    // saves a capture of its own.
    EXPECT_TRUE(fake.restored.empty());
}

TEST_F(CachedPath, ACaptureWithoutBinariesCountsAnErrorAndWritesNoFile) {
    fake.captured.clear();
    Build();
    ExpectStats(0, 1, 0, 0, 1);
    EXPECT_FALSE(fs::exists(Current()));
    EXPECT_EQ(fake.releases, 1u) << "the captured data is released all the same";
}

TEST_F(CachedPath, BinariesThatBreakALimitAreNotStored) {
    fake.captured = {{Bytes(33, 1), {1}}};
    Build();
    fake.captured = std::vector<Binary>(33, Binary{{1}, {1}});
    Build();
    // Both builds still deliver a pipeline: each counts a miss for the compile and an error for
    // the capture that could not be kept.
    ExpectStats(0, 2, 0, 0, 2);
    EXPECT_FALSE(fs::exists(Current()));
}

TEST_F(CachedPath, AFailedKeyQueryCompilesOnThePlainPath) {
    fake.key_result = VK_ERROR_OUT_OF_HOST_MEMORY;
    Build();
    ExpectStats(0, 1, 0, 0, 1);
    // Without a pipeline key there is nothing to name a file by, so no data is captured and there
    // is none to release.
    EXPECT_EQ(fake.releases, 0u);
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(CachedPath, WithoutAGlobalKeyNothingIsCountedOrPrinted) {
    testing::internal::CaptureStdout();
    // Any 256 counted builds in a row would reach a multiple of 256 and print the line, so silence
    // here shows that none was counted.
    for (int i = 0; i < 256; ++i) {
        quad.Build(vk::PipelineBinaryKeyKHR{}, dir);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ExpectStats(0, 0, 0, 0, 0);
}

TEST_F(CachedPath, The256thCachedBuildPrintsTheStatisticsLine) {
    // With the key query failing, each build adds exactly one miss and one error and touches no
    // file, which makes the expected totals easy to work out.
    fake.key_result = VK_ERROR_OUT_OF_HOST_MEMORY;
    // The line comes whenever the process's hits and misses reach a multiple of 256: 256 builds
    // in a fresh process, fewer after the builds of earlier cases.
    const u64 builds = 256 - (before.hits + before.misses) % 256;
    testing::internal::CaptureStdout();
    // One build fewer than needed. If 13 were counted before, builds is 256 - 13 = 243 and this
    // loop runs 242; at an exact multiple it is 256, never 0.
    for (u64 i = 1; i < builds; ++i) {
        quad.Build(global, dir);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Read before the last build, because the times belong to the process and an earlier case may
    // have restored something.
    const bool restored_before = GetPipelineBinaryTimes().restore_ns != 0;
    testing::internal::CaptureStdout();
    quad.Build(global, dir);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string counts = fmt::format(
        "Pipeline binary cache: {} hits, {} compiled, {} rejected, {} saved, {} cache errors ",
        before.hits, before.misses + builds, before.rejected, before.saved,
        before.errors + builds);
    EXPECT_EQ(out.rfind(counts, 0), 0u) << out;
    // Without a restore so far the restore average is exactly zero.
    const std::string restore = restored_before ? R"(\d+\.\d{3})" : R"(0\.000)";
    const std::regex times{R"(\(restore )" + restore + R"( ms, compile \d+\.\d{3} ms each\)\n)"};
    // The rest of the output has to match to its end, newline included. The min keeps substr from
    // throwing when the output is shorter than the expected counts.
    EXPECT_TRUE(std::regex_match(out.substr(std::min(counts.size(), out.size())), times)) << out;
}

TEST(BinaryCacheSetUp, TheSoftwareDriverHasNoPipelineBinaries) {
    struct Case {
        const char* setting;
        bool extension;
        const char* line;
    };
    // The cases go one step further each time: the setting turns the cache off although the
    // extension is reported, then the extension is missing with no setting, then both allow it and
    // the driver has no entry points to give.
    const Case cases[] = {
        {"0", true, "Pipeline binary cache disabled by settings; using normal compilation"},
        {nullptr, false, "Pipeline binary cache unsupported; using normal compilation"},
        {"1", true, "Pipeline binary cache functions unavailable; using normal compilation"},
    };
    const vk::Device device = PlainInstance().GetDevice();
    EXPECT_EQ(PlainInstance().GetPipelineBinaryKey().keySize, 0u);
    // The expected lines are looked for in the captured log, so the threshold has to let info
    // messages through.
    const orvex::test::LogThreshold info{spdlog::level::info};
    for (const Case& c : cases) {
        if (c.setting != nullptr) {
            setenv("ORVEX_PIPELINE_BINARIES", c.setting, 1);
        } else {
            unsetenv("ORVEX_PIPELINE_BINARIES");
        }
        vk::PipelineBinaryKeyKHR key{};
        // A size left over from before, so that the zero checked below must have been written by
        // the call.
        key.keySize = 5;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(InitializePipelineBinaryCache(device, c.extension, key));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(key.keySize, 0u);
    }
}

} // namespace
