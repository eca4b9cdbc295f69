// The shader services around the pipelines: lighting-test switches, shader names, dumps and
// patches, and modules from SPIR-V on the software driver.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/path_util.h"
#include "tests/support/child_process.h"
#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "video_core/renderer_vulkan/vk_lighting_test.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace {

namespace fs = std::filesystem;
using orvex::test::RunChild;
using orvex::test::TempDir;
using Vulkan::LightingTest;
using Vulkan::PipelineCache;

// Path of the helper program, set by the build. Tests start it as a child process where the result
// depends on the environment at start-up or where the code under test ends the process. They then
// judge it by its exit code and by the exact text it writes to its two output streams.
const std::string kProbe = PIPELINE_PROBE_PATH;

// Each switch owns one byte of the word and sets its lowest bit: shading 0x00000001, msdepth
// 0x00000100, dref 0x00010000, bias 0x01000000. "Shading, BIAS" therefore gives 0x01000001,
// whatever the letter case. Commas and spaces both separate names, empty and unknown names are
// skipped, and a name must match whole, so "shadingbias" sets nothing.
TEST(LightingTest, ParsesNamedSwitches) {
    struct Case {
        const char* text;
        u32 word;
    } cases[] = {
        {nullptr, 0},
        {"", 0},
        {"Shading, BIAS", 0x01000001},
        {"all", 0x01010101},
        {"1", 0x01010101},
        {"2", 0},
        {"msdepth", 0x00000100},
        {"dref,,shading", 0x00010001},
        {"bias unknown dref", 0x01010000},
        {"shadingbias", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LightingTest::Parse(c.text), c.word) << (c.text ? c.text : "(null)");
    }
}

TEST(LightingTest, CurrentReadsTheSwitchOnceAndAnnouncesIt) {
    // The child gets the variable before its first read, which this process could not ensure for a
    // value that is read once. Comparing the whole output shows that the announcement comes ahead
    // of the first word and is not repeated for the second read.
    const auto on = RunChild(kProbe, {"lighting"}, {.env = {{"ORVEX_LIGHTING_TEST", "Shading, BIAS"}}});
    EXPECT_EQ(on.exit_code, 0) << on.err;
    EXPECT_EQ(on.out, "GPU: lighting test on: shading bias\nword 0x01000001\nagain 0x01000001\n");

    // With no value the word is 0 and the announcement is left out altogether.
    const auto off = RunChild(kProbe, {"lighting"}, {.env = {{"ORVEX_LIGHTING_TEST", std::nullopt}}});
    EXPECT_EQ(off.exit_code, 0) << off.err;
    EXPECT_EQ(off.out, "word 0x00000000\nagain 0x00000000\n");
}

// A name is the lower-case stage, the hash as 16 zero-padded hex digits and, when one is given,
// the permutation in decimal. Dump and patch files are named this way too, so a change of format
// would leave existing patches unfound.
TEST(ShaderNames, StageHashAndPermutation) {
    EXPECT_EQ(PipelineCache::GetShaderName(Shader::HwStage::Cs, 0xabc), "cs_0x0000000000000abc");
    EXPECT_EQ(PipelineCache::GetShaderName(Shader::HwStage::Vs, 0x1234, 0), "vs_0x0000000000001234_0");
    // A hash that needs all 16 digits keeps the same width as the padded ones.
    EXPECT_EQ(PipelineCache::GetShaderName(Shader::HwStage::Ls, 0xFEDCBA9876543210ull, 17),
              "ls_0xfedcba9876543210_17");
}

TEST(ShaderDumps, WrittenOnlyWhenDumpingIsOn) {
    const TempDir user;
    // The arguments are hash, stage, permutation and extension; stage 1 comes out as "vs" in the
    // file name.
    const auto on = RunChild(kProbe, {"dump", "0x1234", "1", "0", "spv"},
                             {.env = {{"ORVEX_DUMP_SHADERS", "1"}, {"ORVEX_GPU_USER_DIR", user.path()}}});
    EXPECT_EQ(on.exit_code, 0) << on.err;
    const std::string dumped = orvex::test::ReadFile(user / "shader/dumps/vs_0x0000000000001234_0.spv");
    // The file holds the words 0x07230203, 0x11223344 and 0x55667788 in little-endian byte order,
    // with no header before them.
    EXPECT_EQ(dumped, std::string("\x03\x02\x23\x07\x44\x33\x22\x11\x88\x77\x66\x55", 12));

    // The extension is appended as given, so it may contain a dot of its own.
    const auto copy = RunChild(kProbe, {"dump", "0xabc", "1", "0", "copy.bin"},
                               {.env = {{"ORVEX_DUMP_SHADERS", "1"}, {"ORVEX_GPU_USER_DIR", user.path()}}});
    EXPECT_EQ(copy.exit_code, 0) << copy.err;
    EXPECT_TRUE(fs::exists(user / "shader/dumps/vs_0x0000000000000abc_0.copy.bin"));
    // Each dump is renamed into place: no temporary file stays beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator{user / "shader/dumps"}, fs::directory_iterator{}), 2);

    // A second directory, since the dumps made above would hide whether this run creates the
    // folder.
    const TempDir quiet;
    const auto off = RunChild(kProbe, {"dump", "0x1234", "1", "0", "spv"},
                              {.env = {{"ORVEX_DUMP_SHADERS", std::nullopt}, {"ORVEX_GPU_USER_DIR", quiet.path()}}});
    EXPECT_EQ(off.exit_code, 0) << off.err;
    EXPECT_FALSE(fs::exists(quiet / "shader/dumps")) << "nothing is made while dumping is off";
}

// Points the process-wide shader directory at a temporary one for the length of a test, and writes
// patch files where the lookup will search for them.
class ShaderPatches : public testing::Test {
protected:
    // A shader directory of this test's own: cases run in parallel processes, which would remove
    // each other's patches from a shared one.
    void SetUp() override {
        // The path is global to the process, so the old one is kept for TearDown to put back.
        previous = Common::FS::GetUserPath(Common::FS::PathType::ShaderDir);
        Common::FS::SetUserPath(Common::FS::PathType::ShaderDir, shader_dir.path());
        // Only the name is formed here. The directory is left unmade because one test checks that
        // the first lookup creates it.
        dir = fs::path{shader_dir.path()} / "patch";
    }
    void TearDown() override {
        Common::FS::SetUserPath(Common::FS::PathType::ShaderDir, previous);
    }
    // Makes the directory itself, so a test may write a patch before any lookup. The stream is a
    // temporary that closes at the end of the statement, so the bytes are in the file before the
    // next lookup opens it.
    void Write(const std::string& name, const std::string& bytes) {
        fs::create_directories(dir);
        std::ofstream{dir / name, std::ios::binary} << bytes;
    }

    TempDir shader_dir;
    fs::path previous;
    fs::path dir;
};

// The first SPIR-V word, 0x07230203, as its little-endian bytes.
const std::string kMagic("\x03\x02\x23\x07", 4);

TEST_F(ShaderPatches, WholeWordsOfAFileThatStartsWithTheMagicWord) {
    EXPECT_EQ(PipelineCache::GetShaderPatch(0x55, Shader::HwStage::Fs, 2, "spv"), std::nullopt);
    EXPECT_TRUE(fs::is_directory(dir)) << "the patch directory is made on first use";

    // Ten bytes in all: two whole words and two bytes left over, which the lookup drops. The
    // explicit length is needed because the text contains zero bytes, which would otherwise end
    // it.
    Write("fs_0x0000000000000055_2.spv", kMagic + std::string("\x01\x00\x00\x00\x09\x09", 6));
    const auto patch = PipelineCache::GetShaderPatch(0x55, Shader::HwStage::Fs, 2, "spv");
    ASSERT_TRUE(patch.has_value());
    EXPECT_EQ(*patch, (std::vector<u32>{0x07230203, 1}));
    // Another permutation or stage has no patch.
    EXPECT_EQ(PipelineCache::GetShaderPatch(0x55, Shader::HwStage::Fs, 1, "spv"), std::nullopt);
    // Hash, stage and permutation all take part in the lookup; sharing two of them is not enough.
    EXPECT_EQ(PipelineCache::GetShaderPatch(0x55, Shader::HwStage::Vs, 2, "spv"), std::nullopt);
}

TEST_F(ShaderPatches, FilesThatCannotBeSpirvAreIgnored) {
    // The first file has whole words but the wrong first one. The second starts like the magic
    // word but is too short to hold it.
    Write("cs_0x0000000000000001_0.spv", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    Write("cs_0x0000000000000002_0.spv", std::string("\x03\x02", 2));
    testing::internal::CaptureStderr();
    EXPECT_EQ(PipelineCache::GetShaderPatch(1, Shader::HwStage::Cs, 0, "spv"), std::nullopt);
    EXPECT_EQ(PipelineCache::GetShaderPatch(2, Shader::HwStage::Cs, 0, "spv"), std::nullopt);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cs_0x0000000000000001_0.spv: not SPIR-V"), std::string::npos) << err;
    EXPECT_NE(err.find("cs_0x0000000000000002_0.spv: not SPIR-V"), std::string::npos) << err;

    // Past the size limit nothing is read, whatever the file holds.
    fs::create_directories(dir);
    const fs::path big = dir / "cs_0x0000000000000003_0.spv";
    std::ofstream{big, std::ios::binary} << kMagic;
    // Growing the file fills it with zeros, so its start is still valid and its size, four bytes
    // over the limit, is the only ground for refusal.
    fs::resize_file(big, PipelineCache::MaxPatchBytes + 4);
    testing::internal::CaptureStderr();
    EXPECT_EQ(PipelineCache::GetShaderPatch(3, Shader::HwStage::Cs, 0, "spv"), std::nullopt);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("more than 16777216"), std::string::npos);
    // The limit itself is allowed: 16777216 bytes load as 4194304 words.
    fs::resize_file(big, PipelineCache::MaxPatchBytes);
    const auto at_limit = PipelineCache::GetShaderPatch(3, Shader::HwStage::Cs, 0, "spv");
    ASSERT_TRUE(at_limit.has_value());
    EXPECT_EQ(at_limit->size(), PipelineCache::MaxPatchBytes / 4);
}

TEST_F(ShaderPatches, APatchReplacesTheEmittedWords) {
    const std::vector<u32> emitted{0x07230203, 0xAAAA};
    // With no patch file the emitted words come back unchanged.
    EXPECT_EQ(PipelineCache::PatchedSpirv(emitted, 0x77, Shader::HwStage::Fs, 0), emitted);
    // The patch is taken whole, its magic word included; nothing of the emitted words is mixed in.
    Write("fs_0x0000000000000077_0.spv", kMagic + std::string("\xBB\xBB\x00\x00", 4));
    EXPECT_EQ(PipelineCache::PatchedSpirv(emitted, 0x77, Shader::HwStage::Fs, 0),
              (std::vector<u32>{0x07230203, 0xBBBB}));
}

TEST(CompileSpv, ModuleOfTheWordsOnTheDevice) {
    const u32 module_words[] = {
#include "empty_compute.comp.inc"
    };
    const vk::Device device = SchedulerTest::SharedInstance().GetDevice();
    const vk::ShaderModule module = Vulkan::CompileSPV(module_words, device);
    EXPECT_TRUE(module);
    // The handle does not own the module, and the device is shared with other tests, so the module
    // has to be destroyed by hand.
    device.destroyShaderModule(module);
}

TEST(CompileSpv, ARejectedModuleStopsWithTheResult) {
    // The failed compile ends the process, so it has to happen in a child.
    const auto r = RunChild(kProbe, {"compile-rejected"});
    EXPECT_EQ(r.exit_code, 23) << r.err;
    EXPECT_NE(r.err.find("Assertion Failed!\nFailed to compile SPIR-V shader: ErrorOutOfHostMemory\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with("STOP: GPU library assertion failed (see GPU log above)\n")) << r.err;
    // The probe never gets as far as its closing line, so the failure does not return to the
    // caller.
    EXPECT_EQ(r.out.find("done"), std::string::npos);
}

TEST(VertexInputs, ThirtyTwoAttributesFitAThirtyThirdStops) {
    // The last count that fits; one more attribute takes the stopping path below.
    const auto fits = RunChild(kProbe, {"vertex-inputs", "32"});
    EXPECT_EQ(fits.exit_code, 0) << fits.err;
    EXPECT_TRUE(fits.out.ends_with("32 attributes\ndone\n")) << fits.out;

    const auto r = RunChild(kProbe, {"vertex-inputs", "33"});
    EXPECT_EQ(r.exit_code, 23) << r.err;
    EXPECT_NE(r.err.find("Assertion Failed!\nVertex attribute binding count exceeded limit: 33 >= 32\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with("STOP: GPU library assertion failed (see GPU log above)\n")) << r.err;
    // The stop comes before the probe can report a count, so no list with a 33rd attribute reaches
    // it.
    EXPECT_EQ(r.out.find("attributes"), std::string::npos) << r.out;
}

} // namespace
