// The FSR 4 provider front on the software driver with the validation layer: its capability
// checks, the v07 assets and backend built from asset trees the tests make, model frames through
// the draw scheduler, the failure texts and their printing, and the FSR 4.1.1 replay path.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fsr4/ffx_fsr4_assets.h"
#include "fsr4/ffx_fsr4_vk.h"
#include "tests/fsr4/fsr4_device.h"
#include "tests/fsr4/test_shaders.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/video_core/renderer_vulkan/dispatch_hook.h"
#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_fsr4.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

using Fsr4Test::FeatureBypass;
using Fsr4Test::Fsr4Device;
using Fsr4Test::HalfToFloat;
using Fsr4Test::TestImage;
using Vulkan::Fsr4Upscaler;

namespace fs = std::filesystem;

// Runs Fsr4Upscaler::Record on small images and checks what it returns, what it prints, and what
// Problem() and Fatal() say afterwards. The fixture supplies device, scheduler, images and a
// temporary folder; the tests fill that folder with asset files, point environment variables at
// it, and then build the provider. Helpers rewrite SPIR-V word by word, to give the test passes
// the entry names the model expects or to damage a file on purpose. Damaged trees are loaded in a
// child process, so that a crash there shows up as a failed check.
void WriteBytes(const std::string& path, const void* data, size_t size) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream{path, std::ios::binary | std::ios::trunc}.write(static_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
}

// The module with its entry point renamed (OpEntryPoint and the entry function's OpName).
std::vector<uint32_t> RenameEntry(const FfxFsr4VkShaderBlob& blob, const std::string& name) {
    const uint32_t* words = blob.code;
    const size_t count = blob.size / 4;
    // The five header words go over unchanged; renaming adds no ids, so the id bound in them still
    // holds.
    std::vector<uint32_t> out(words, words + 5);
    for (size_t at = 5; at < count;) {
        // An instruction's first word holds its length in words in the upper half and its opcode
        // in the lower. A length of 0 would keep the loop in place forever, so the blob must be a
        // valid module.
        const uint32_t length = words[at] >> 16, opcode = words[at] & 0xffff;
        if (opcode == 15) { // OpEntryPoint: model, function id, name, interface ids
            const char* old_name = reinterpret_cast<const char*>(&words[at + 3]);
            // The closing zero byte needs room, so a name whose length is a multiple of four takes
            // one more word: "main" fills two.
            const size_t old_words = std::strlen(old_name) / 4 + 1;
            std::vector<uint32_t> literal(name.size() / 4 + 1, 0);
            std::memcpy(literal.data(), name.data(), name.size());
            // The length has to follow the new name. "fsr4_model_v07_i8_pass1" has 23 characters
            // and takes 6 words, so replacing "main" makes the instruction 4 words longer.
            out.push_back(static_cast<uint32_t>(length - old_words + literal.size()) << 16 | 15);
            out.insert(out.end(), &words[at + 1], &words[at + 3]);
            out.insert(out.end(), literal.begin(), literal.end());
            // The interface ids come after the name and move along with it.
            out.insert(out.end(), &words[at + 3 + old_words], &words[at + length]);
        } else {
            out.insert(out.end(), &words[at], &words[at + length]);
        }
        at += length;
    }
    return out;
}

// Members are destroyed in reverse order, so the scheduler goes before the device it was built on.
// Keep `device` declared first.
class Fsr4FrontTest : public ::testing::Test {
protected:
    void SetUp() override {
        scheduler = std::make_unique<Vulkan::Scheduler>(device.Instance(), false);
        // The setting belongs to the whole process, so it is saved here and put back in TearDown.
        // The tests use 2 for the model and 3 for the replay path.
        saved_upscaler = OrvexSettings::Get().upscaler.load();
        OrvexSettings::Get().upscaler.store(2);
    }
    void TearDown() override {
        // Recorded frames may still use the images, so the work must finish before they are
        // destroyed.
        scheduler->Finish();
        for (TestImage* image : {&color, &depth, &motion, &output}) {
            // Tests that do not call MakeImages leave these empty.
            if (image->image) {
                device.Destroy(*image);
            }
        }
        OrvexSettings::Get().upscaler.store(saved_upscaler);
    }

    // The 18 v07 files of a preset and output size under `dir`, from the test passes.
    void WriteModel(const std::string& dir, uint32_t preset, uint32_t w, uint32_t h) {
        FfxFsr4V07AssetSet set{};
        // A failed ASSERT leaves this helper but not the calling test, which goes on with an
        // incomplete tree.
        ASSERT_TRUE(ffxFsr4V07BuildAssetSet(preset, w, h, &set));
        // 99 fills the two data slots, which the loop writes before it looks a blob up. After them
        // the numbering goes on, so slot 16 takes blob 14 and slot 17 blob 15.
        const uint32_t blob_of_slot[FFX_FSR4_ASSET_COUNT] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 99, 99, 14, 15};
        for (uint32_t slot = 0; slot < FFX_FSR4_ASSET_COUNT; ++slot) {
            const std::string path = dir + "/" + set.names[slot];
            if (slot == FFX_FSR4_ASSET_INITIALIZERS || slot == FFX_FSR4_ASSET_PRE_WEIGHTS) {
                // 22304 words for the initializers and 256 for the pre weights. Both sizes are
                // checked by the provider's loading, as the short initializer case of AssetTexts
                // shows for the first.
                std::vector<uint32_t> words(slot == FFX_FSR4_ASSET_INITIALIZERS ? 89216 / 4 : 1024 / 4);
                for (uint32_t i = 0; i < words.size(); ++i) {
                    words[i] = i + 1;
                }
                WriteBytes(path, words.data(), words.size() * 4);
                continue;
            }
            const uint32_t blob = blob_of_slot[slot];
            const FfxFsr4VkShaderBlob shader = Fsr4Test::TestShader(blob);
            // Blobs 1 to 12 are the numbered model passes and need their number in the entry name;
            // 0, 13, 14 and 15 keep the entry they have.
            const std::vector<uint32_t> words =
                blob >= 1 && blob <= 12 ? RenameEntry(shader, "fsr4_model_v07_i8_pass" + std::to_string(blob))
                                        : std::vector<uint32_t>(shader.code, shader.code + shader.size / 4);
            WriteBytes(path, words.data(), words.size() * 4);
        }
    }
    // Gives the bare file name; callers add the folder. The name depends on preset and output
    // size, so both must match those given to WriteModel.
    std::string ModelFile(uint32_t preset, uint32_t w, uint32_t h, uint32_t slot) {
        FfxFsr4V07AssetSet set{};
        EXPECT_TRUE(ffxFsr4V07BuildAssetSet(preset, w, h, &set));
        return set.names[slot];
    }

    // The old handles are overwritten without being destroyed, so call this once per test.
    void MakeImages(uint32_t w, uint32_t h, uint32_t rw, uint32_t rh) {
        color = device.MakeImage(vk::Format::eR16G16B16A16Sfloat, rw, rh);
        depth = device.MakeImage(vk::Format::eR32Sfloat, rw, rh);
        motion = device.MakeImage(vk::Format::eR16G16Sfloat, rw, rh);
        output = device.MakeImage(vk::Format::eR16G16B16A16Sfloat, w, h);
    }

    Fsr4Upscaler::Frame Frame(uint32_t rw, uint32_t rh, int preset = 1) {
        const auto of = [](const TestImage& image) {
            return Fsr4Upscaler::Image{image.image, image.view, image.width, image.height};
        };
        Fsr4Upscaler::Frame frame;
        // This is the command buffer current at the time of the call. After a flush a new frame
        // has to be built.
        frame.command_buffer = static_cast<VkCommandBuffer>(scheduler->CommandBuffer());
        frame.color = of(color);
        frame.depth = of(depth);
        frame.motion = of(motion);
        frame.output = of(output);
        // Plain numbers, independent of the image sizes: tests pass a render size above or below
        // the images made.
        frame.render_width = rw;
        frame.render_height = rh;
        frame.preset = preset;
        return frame;
    }

    // Records one frame with stdout captured; returns what it printed.
    std::string Captured(Fsr4Upscaler& provider, const Fsr4Upscaler::Frame& frame, bool& recorded) {
        // Capturing spans Record alone, so text printed by the provider's constructor or by the
        // scheduler between frames is not part of the result.
        testing::internal::CaptureStdout();
        recorded = provider.Record(frame);
        return testing::internal::GetCapturedStdout();
    }

    Fsr4Device device;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    orvex::test::TempDir tree;
    TestImage color, depth, motion, output;
    int saved_upscaler = 1;
};

// There is no FeatureBypass here, unlike in the tests below, so the provider meets the driver's
// real features.
TEST_F(Fsr4FrontTest, TheSoftwareDriverHasNeitherEngine) {
    MakeImages(16, 8, 8, 4);
    Fsr4Upscaler provider{device.Instance(), *scheduler};
    const std::string lacks = "the GPU lacks INT8 dot product / compute derivative support";
    bool recorded = true;
    std::string printed = Captured(provider, Frame(8, 4), recorded);
    // Both outputs are joined, so the comparison below also fails if the second attempt prints the
    // line again.
    printed += Captured(provider, Frame(8, 4), recorded);
    EXPECT_FALSE(recorded);
    ASSERT_NE(provider.Problem(), nullptr);
    EXPECT_EQ(provider.Problem(), lacks);
    EXPECT_TRUE(provider.Fatal());
    EXPECT_EQ(printed, "Upscaler: FSR 4 unavailable: " + lacks + "\n") << "printed once";
    // The replay path is still tried after the model's fatal problem.
    OrvexSettings::Get().upscaler.store(3);
    printed = Captured(provider, Frame(8, 4), recorded);
    EXPECT_FALSE(recorded);
    const std::string replay = "FSR 4.1.1 needs INT8 dot products and VK_VALVE_shader_mixed_float_dot_product";
    EXPECT_EQ(provider.Problem(), replay);
    EXPECT_EQ(printed, "Upscaler: FSR 4 unavailable: " + replay + "\n");
}

TEST_F(Fsr4FrontTest, AssetTexts) {
    FeatureBypass bypass;
    MakeImages(16, 8, 8, 4);
    const std::string dir = tree.path() + "/model";
    struct Case {
        const char* name;
        const char* env_dir; // ORVEX_FSR4_DIR, null unset
        const char* env_opt; // ORVEX_FSR4_OPT, null unset
        std::function<void()> prepare;
        std::string problem;
        std::string printed_also;
    };
    const std::string pre = ModelFile(1, 16, 8, 0);
    // The path is relative, so the two default cases need a working directory without this file.
    const std::string missing_default = "missing fsr4_shaders/" + pre + " (run tools/tharnwick.sh)";
    const std::vector<Case> cases = {
        {"the default directory", nullptr, nullptr, [] {}, missing_default, ""},
        {"an empty directory setting", "", nullptr, [] {}, missing_default, ""},
        {"a missing pass in the set", dir.c_str(), nullptr,
         [&] { fs::remove(dir + "/" + ModelFile(1, 16, 8, 7)); },
         "missing " + dir + "/" + ModelFile(1, 16, 8, 7) + " (run tools/tharnwick.sh)", ""},
        {"a short initializer before a bad SPIR-V size", dir.c_str(), nullptr,
         [&] {
             // One byte short of the 89216 that WriteModel writes. The second file is damaged too,
             // and the expected text shows that the weights' size is reported first.
             std::vector<uint8_t> bytes(89215, 1);
             WriteBytes(dir + "/" + ModelFile(1, 16, 8, FFX_FSR4_ASSET_INITIALIZERS), bytes.data(), bytes.size());
             std::vector<uint8_t> odd(1001, 1);
             WriteBytes(dir + "/" + ModelFile(1, 16, 8, 3), odd.data(), odd.size());
         },
         "model weights have an unexpected size", ""},
        {"a 1001-byte SPIR-V file", dir.c_str(), nullptr,
         [&] {
             // 1001 is not a multiple of 4, so the file cannot be a sequence of 32-bit words.
             std::vector<uint8_t> odd(1001, 1);
             WriteBytes(dir + "/" + ModelFile(1, 16, 8, 3), odd.data(), odd.size());
         },
         "invalid SPIR-V asset", ""},
        {"blobs that are not SPIR-V", dir.c_str(), nullptr,
         [&] {
             // Eight bytes are whole words and get past the size check; the missing SPIR-V header
             // is noticed when the backend is made, hence the different text.
             const uint32_t zeros[2] = {};
             WriteBytes(dir + "/" + ModelFile(1, 16, 8, 5), zeros, sizeof(zeros));
         },
         "Vulkan backend creation failed (-1000012000)", ""},
        {"a partial opt folder", dir.c_str(), nullptr,
         [&] {
             // Slot 0 is removed from the main folder after the copy, so success proves that it
             // came from opt. The pre weights count as one of the 3 reported passes.
             for (const uint32_t slot : {0u, 1u, FFX_FSR4_ASSET_PRE_WEIGHTS}) {
                 fs::copy_file(dir + "/" + ModelFile(1, 16, 8, slot), dir + "/opt/" + ModelFile(1, 16, 8, slot),
                               fs::copy_options::overwrite_existing);
             }
             fs::remove(dir + "/" + ModelFile(1, 16, 8, 0));
         },
         "", "Upscaler: FSR 4, 3 passes from " + dir + "/opt/\n"},
        {"opt folder off with 0", dir.c_str(), "0",
         [&] {
             // The pass now exists in opt alone, so the "missing" text proves that the setting 0
             // keeps opt from being searched.
             fs::copy_file(dir + "/" + ModelFile(1, 16, 8, 1), dir + "/opt/" + ModelFile(1, 16, 8, 1));
             fs::remove(dir + "/" + ModelFile(1, 16, 8, 1));
         },
         "missing " + dir + "/" + ModelFile(1, 16, 8, 1) + " (run tools/tharnwick.sh)", ""},
        {"opt folder on with no", dir.c_str(), "no",
         [&] { fs::copy_file(dir + "/" + ModelFile(1, 16, 8, 1), dir + "/opt/" + ModelFile(1, 16, 8, 1)); }, "",
         "Upscaler: FSR 4, 1 passes from " + dir + "/opt/\n"},
        {"opt folder on when empty", dir.c_str(), "",
         [&] { fs::copy_file(dir + "/" + ModelFile(1, 16, 8, 2), dir + "/opt/" + ModelFile(1, 16, 8, 2)); }, "",
         "Upscaler: FSR 4, 1 passes from " + dir + "/opt/\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a full tree and an empty opt folder, since the one before has
        // removed or damaged files.
        fs::remove_all(dir);
        WriteModel(dir, 1, 16, 8);
        fs::create_directories(dir + "/opt");
        c.prepare();
        orvex::test::ScopedEnv env_dir{"ORVEX_FSR4_DIR", c.env_dir};
        orvex::test::ScopedEnv env_opt{"ORVEX_FSR4_OPT", c.env_opt};
        // A new provider for each case: the problems here are fatal and would carry over to the
        // next one. It comes after the two variables are set.
        Fsr4Upscaler provider{device.Instance(), *scheduler};
        bool recorded = false;
        const std::string printed = Captured(provider, Frame(8, 4), recorded);
        if (c.problem.empty()) {
            EXPECT_TRUE(recorded) << (provider.Problem() ? provider.Problem() : "");
            EXPECT_EQ(provider.Problem(), nullptr);
            // Searched for and not compared whole, because a successful build prints its model
            // line as well.
            EXPECT_NE(printed.find(c.printed_also), std::string::npos) << printed;
        } else {
            EXPECT_FALSE(recorded);
            ASSERT_NE(provider.Problem(), nullptr);
            EXPECT_EQ(provider.Problem(), c.problem);
            EXPECT_TRUE(provider.Fatal());
            EXPECT_EQ(printed, "Upscaler: FSR 4 unavailable: " + c.problem + "\n");
        }
        // The frame must be done before the provider goes out of scope at the end of this round.
        scheduler->Finish();
    }
    // 1920x1088 takes the 2160 tier.
    orvex::test::ScopedEnv env_dir{"ORVEX_FSR4_DIR", dir.c_str()};
    Fsr4Upscaler provider{device.Instance(), *scheduler};
    Fsr4Upscaler::Frame frame = Frame(8, 4);
    // Just the numbers change; the image is still 16x8. That does no harm because the load fails
    // first: the tree has no files of the 2160 tier.
    frame.output.width = 1920;
    frame.output.height = 1088;
    EXPECT_FALSE(provider.Record(frame));
    EXPECT_EQ(provider.Problem(), "missing " + dir + "/fsr4_model_v07_i8_quality_2160_pre.spv (run tools/tharnwick.sh)");
}

TEST_F(Fsr4FrontTest, ModelFramesAndRebuilds) {
    FeatureBypass bypass;
    const std::string dir = tree.path() + "/model";
    // The three presets whose files the steps below need: -3 ends up at the files of 0, and 9 at
    // those of 5. Both output sizes are written for each.
    for (const uint32_t preset : {0u, 1u, 5u}) {
        WriteModel(dir, preset, 16, 8);
        WriteModel(dir, preset, 8, 8);
    }
    orvex::test::ScopedEnv env_dir{"ORVEX_FSR4_DIR", dir.c_str()};
    MakeImages(16, 8, 8, 4);
    Fsr4Upscaler provider{device.Instance(), *scheduler};
    bool recorded = false;
    std::string printed = Captured(provider, Frame(8, 4), recorded);
    ASSERT_TRUE(recorded) << (provider.Problem() ? provider.Problem() : "");
    EXPECT_EQ(printed, "Upscaler: FSR 4 v07 INT8 quality model, 1080 tier, output 16x8\n");
    EXPECT_EQ(provider.Problem(), nullptr);
    // The output can be read once the GPU has finished the frame.
    scheduler->Finish();
    // The test passes' output: B's exposure (the cleared 1.0) and the texel's own index.
    const std::vector<uint8_t> bytes = device.Read(output, 8);
    // Each texel has four 16-bit floats, 8 bytes in all. Texel 17 is x 1, y 1 and must hold 17 in
    // its last channel; a half float holds integers up to 2048 exactly, so 127 is no problem.
    for (uint32_t i = 0; i < 16 * 8; ++i) {
        uint16_t h[4];
        std::memcpy(h, &bytes[i * 8], 8);
        ASSERT_EQ(HalfToFloat(h[1]), 1.0f) << i;
        ASSERT_EQ(HalfToFloat(h[3]), static_cast<float>(i)) << i;
    }

    // The steps share one provider, so `rebuilt` depends on the step before; reordering them
    // changes the expected lines.
    struct Step {
        int preset;
        uint32_t rw, rh, ow;
        const char* rebuilt; // the build line, null for none
    };
    // A change of render size keeps the model, as in the first step and the fifth. A new model or
    // output size rebuilds it. -3 and then 0 build once, because both mean the native model; 9 and
    // then 5 likewise for drs.
    const Step steps[] = {
        {1, 4, 4, 16, nullptr},
        {-3, 8, 4, 16, "Upscaler: FSR 4 v07 INT8 native model, 1080 tier, output 16x8\n"},
        {0, 8, 4, 16, nullptr},
        {9, 8, 4, 16, "Upscaler: FSR 4 v07 INT8 drs model, 1080 tier, output 16x8\n"},
        {5, 8, 2, 16, nullptr},
        {5, 8, 4, 8, "Upscaler: FSR 4 v07 INT8 drs model, 1080 tier, output 8x8\n"},
    };
    TestImage narrow = device.MakeImage(vk::Format::eR16G16B16A16Sfloat, 8, 8);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.preset);
        Fsr4Upscaler::Frame frame = Frame(step.rw, step.rh, step.preset);
        if (step.ow == 8) {
            frame.output = Fsr4Upscaler::Image{narrow.image, narrow.view, 8, 8};
        }
        printed = Captured(provider, frame, recorded);
        EXPECT_TRUE(recorded) << (provider.Problem() ? provider.Problem() : "");
        // Without a rebuild the output must be empty, so a needless one fails here.
        EXPECT_EQ(printed, step.rebuilt ? step.rebuilt : "");
    }
    // The last step wrote to the narrow image, so it may be destroyed once that work is done.
    scheduler->Finish();
    device.Destroy(narrow);
}

// The backend's destroy waits for the device to be idle, which needs every queue quiet: also when
// it runs because the model's creation failed after the backend was made, it holds the submission
// lock every submitter takes.
namespace locked_destroy {
// The real functions, which the test fills in right after installing its hooks. The hooks call
// through them, so nothing may reach Vulkan in between.
PFN_vkCreateImage create_image = nullptr;
PFN_vkDeviceWaitIdle wait_idle = nullptr;
// Not reset anywhere, so the counts fit a single use in the process.
int waits = 0;
int waits_unlocked = 0;

// The model's 1x1 32-bit counter image, which only its creation makes, cannot be had.
VKAPI_ATTR VkResult VKAPI_CALL CreateImage(VkDevice device, const VkImageCreateInfo* info,
                                           const VkAllocationCallbacks* allocator, VkImage* image) {
    // The image is recognised by format and size alone; other images are created as usual, which
    // lets the backend come up before the model fails.
    if (info->format == VK_FORMAT_R32_UINT && info->extent.width == 1 && info->extent.height == 1) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    return create_image(device, info, allocator, image);
}

VKAPI_ATTR VkResult VKAPI_CALL WaitIdle(VkDevice device) {
    ++waits;
    // Another thread, as a submitter would, finds the lock taken.
    bool taken = false;
    // A thread cannot use try_lock to test a lock it holds itself: with a plain mutex that is
    // undefined, and a recursive one would let it in.
    std::thread other([&] {
        taken = !Vulkan::Scheduler::submit_mutex.try_lock();
        if (!taken) {
            // The attempt succeeded, so the lock must be given back, or the next submission would
            // wait forever.
            Vulkan::Scheduler::submit_mutex.unlock();
        }
    });
    // Only after the join may `taken` be read here.
    other.join();
    waits_unlocked += taken ? 0 : 1;
    // The real wait still happens, since the destroy that follows depends on an idle device.
    return wait_idle(device);
}
} // namespace locked_destroy

TEST_F(Fsr4FrontTest, AModelThatFailsAfterItsBackendWaitsForTheDeviceUnderTheSubmitLock) {
    FeatureBypass bypass;
    const std::string dir = tree.path() + "/model";
    WriteModel(dir, 1, 16, 8);
    orvex::test::ScopedEnv env_dir{"ORVEX_FSR4_DIR", dir.c_str()};
    MakeImages(16, 8, 8, 4);
    Fsr4Upscaler provider{device.Instance(), *scheduler};
    bool recorded = true;
    {
        // The hooks live just for this block, so waits made later, when the provider or the device
        // is destroyed, are not counted.
        VulkanTest::DispatchHook create{VulkanTest::Dispatcher().vkCreateImage, &locked_destroy::CreateImage};
        VulkanTest::DispatchHook wait{VulkanTest::Dispatcher().vkDeviceWaitIdle, &locked_destroy::WaitIdle};
        locked_destroy::create_image = create.Original();
        locked_destroy::wait_idle = wait.Original();
        Captured(provider, Frame(8, 4), recorded);
    }
    EXPECT_FALSE(recorded);
    ASSERT_NE(provider.Problem(), nullptr);
    // Checks the beginning only; the result code that follows is left open.
    EXPECT_EQ(std::string{provider.Problem()}.rfind("provider context creation failed", 0), 0u)
        << provider.Problem();
    // Without this, the next check would pass even if no wait had happened at all.
    EXPECT_GE(locked_destroy::waits, 1);
    EXPECT_EQ(locked_destroy::waits_unlocked, 0);
}

TEST_F(Fsr4FrontTest, FrameFailuresAreNotFatal) {
    FeatureBypass bypass;
    const std::string dir = tree.path() + "/model";
    WriteModel(dir, 1, 16, 8);
    orvex::test::ScopedEnv env_dir{"ORVEX_FSR4_DIR", dir.c_str()};
    MakeImages(16, 8, 8, 4);
    Fsr4Upscaler provider{device.Instance(), *scheduler};
    // The good frame builds the model first, so the failures after it belong to single frames and
    // not to loading.
    ASSERT_TRUE(provider.Record(Frame(8, 4)));

    Fsr4Upscaler::Frame no_motion = Frame(8, 4);
    no_motion.motion.view = VK_NULL_HANDLE;
    bool recorded = true;
    std::string printed = Captured(provider, no_motion, recorded);
    printed += Captured(provider, no_motion, recorded);
    EXPECT_FALSE(recorded);
    const std::string registration = "external image registration failed (motion, -1000011001)";
    EXPECT_EQ(provider.Problem(), registration);
    EXPECT_EQ(printed, "Upscaler: FSR 4 unavailable: " + registration + "\n") << "a repeated failure prints once";
    EXPECT_FALSE(provider.Fatal());

    // A render size above the model's maximum (the output rounded up to 8).
    printed = Captured(provider, Frame(17, 4), recorded);
    EXPECT_FALSE(recorded);
    EXPECT_EQ(provider.Problem(), std::string("dispatch failed (6)"));
    EXPECT_EQ(printed, "Upscaler: FSR 4 unavailable: dispatch failed (6)\n");
    EXPECT_FALSE(provider.Fatal());

    // The failed frames were queued and retire; the slots come back for many more frames.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(provider.Record(Frame(8, 4))) << i << ": " << (provider.Problem() ? provider.Problem() : "");
        EXPECT_EQ(provider.Problem(), nullptr);
        if (i % 3 == 2) {
            scheduler->Flush();
        }
    }
    scheduler->Finish();
}

TEST_F(Fsr4FrontTest, ReplayPath) {
    FeatureBypass bypass;
    // Replaces the 2 that SetUp stored; TearDown still restores the value from before the test.
    OrvexSettings::Get().upscaler.store(3);
    const std::string root = tree.path() + "/replay";
    for (const char* set : {"t1080_m0", "t1080_m1"}) {
        fs::create_directories(root + "/" + set);
        for (const auto& entry : fs::directory_iterator(FSR411_TEST_PASSES)) {
            if (entry.path().stem() != "pass5_unknown") {
                fs::copy_file(entry.path(), root + "/" + set + "/" + entry.path().filename().string());
            }
        }
        // The tree needs a set for each of the two modes the test switches between, each with an
        // initializer of 131072 bytes.
        std::vector<uint8_t> initializer(131072, 2);
        WriteBytes(root + "/" + set + "/initializer.bin", initializer.data(), initializer.size());
    }
    orvex::test::ScopedEnv env_dir{"ORVEX_FSR411_DIR", root.c_str()};
    MakeImages(64, 32, 32, 16);
    Fsr4Upscaler provider{device.Instance(), *scheduler};
    bool recorded = false;
    std::string printed;
    // Nine frames without a submission: the ninth waits for the first, which submits once.
    const uint64_t first_tick = scheduler->CurrentTick();
    for (int i = 0; i < 9; ++i) {
        printed += Captured(provider, Frame(32, 16), recorded);
        ASSERT_TRUE(recorded) << provider.Problem();
        // The tick goes up with a submission: for i from 0 to 7 it must stay, and at i = 8 it must
        // be exactly one higher.
        EXPECT_EQ(scheduler->CurrentTick(), first_tick + (i == 8 ? 1 : 0)) << i;
    }
    // `printed` holds the text of all nine frames, so the line came once.
    EXPECT_EQ(printed, "Upscaler: FSR 4.1.1 replay, t1080_m0 output 64x32\n");
    EXPECT_EQ(provider.Problem(), nullptr);
    // The ultra-performance preset switches to the m1 set, which prints again.
    printed = Captured(provider, Frame(32, 16, 4), recorded);
    EXPECT_TRUE(recorded) << provider.Problem();
    EXPECT_EQ(printed, "Upscaler: FSR 4.1.1 replay, t1080_m1 output 64x32\n");
    // An unsupported size is not fatal; a missing pass is.
    printed = Captured(provider, Frame(65, 16), recorded);
    // Render width 65 is above the output width of 64.
    EXPECT_FALSE(recorded);
    EXPECT_EQ(provider.Problem(), std::string("FSR 4.1.1: unsupported size 65x16 -> 64x32"));
    EXPECT_FALSE(provider.Fatal());
    // The provider is on the m1 set at this point. Going back to m0 reads its files again, which
    // is how the removed pass is noticed.
    fs::remove(root + "/t1080_m0/pass9.spv");
    printed = Captured(provider, Frame(32, 16, 1), recorded);
    EXPECT_FALSE(recorded);
    const std::string missing = "FSR 4.1.1: missing " + root +
                                "/t1080_m0/pass9.spv (tools/quorvane: capture and extract the FSR 4.1.1 assets)";
    EXPECT_EQ(provider.Problem(), missing);
    EXPECT_TRUE(provider.Fatal());
    EXPECT_EQ(printed, "Upscaler: FSR 4 unavailable: " + missing + "\n");
    scheduler->Finish();
}

// The words of a SPIR-V file.
std::vector<uint32_t> ReadWords(const std::string& path) {
    // Opened at the end so that tellg gives the size. The file must exist, since tellg gives -1
    // for a file that did not open.
    std::ifstream file{path, std::ios::binary | std::ios::ate};
    std::vector<uint32_t> words(static_cast<size_t>(file.tellg()) / 4);
    file.seekg(0);
    file.read(reinterpret_cast<char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
    return words;
}

void WriteWords(const std::string& path, const std::vector<uint32_t>& words) {
    WriteBytes(path, words.data(), words.size() * 4);
}

// The module with its first Binding decoration set to `binding`.
void EditBinding(const std::string& path, uint32_t binding) {
    std::vector<uint32_t> words = ReadWords(path);
    // Starts behind the five header words and steps by each instruction's length, as RenameEntry
    // does.
    for (size_t at = 5; at < words.size(); at += words[at] >> 16) {
        // 71 is OpDecorate and 33 the Binding decoration; the words are the target id, the
        // decoration, then its value.
        if ((words[at] & 0xffff) == 71 && words[at + 2] == 33) {
            // Overwritten in place, so the file keeps its size and the size checks still accept
            // it.
            words[at + 3] = binding;
            WriteWords(path, words);
            return;
        }
    }
    // Stops a case from quietly testing an unedited module.
    FAIL() << path << " has no Binding decoration";
}

// The module cut just before its first OpFunction: every declaration, no code.
void CutBeforeFunctions(const std::string& path) {
    std::vector<uint32_t> words = ReadWords(path);
    for (size_t at = 5; at < words.size(); at += words[at] >> 16) {
        // 54 is OpFunction. Cutting between instructions leaves whole words and an entry point
        // that names a function the module no longer has.
        if ((words[at] & 0xffff) == 54) {
            words.resize(at);
            WriteWords(path, words);
            return;
        }
    }
    FAIL() << path << " has no OpFunction";
}

// A sparse file of 64 GiB, far more than the machine's memory.
void MakeHuge(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream{path, std::ios::binary | std::ios::trunc};
    // 64 GiB is a multiple of 4, so a check for whole words alone would accept it. The shift needs
    // the 64-bit type, as the result does not fit in 32 bits. On a file system without sparse
    // files this would take real space.
    fs::resize_file(path, uint64_t{64} << 30);
}

// Asset trees edited as a user's hand-filled folder might hold them, each recorded from in a child
// process without the validation layer: the provider reports the file, the process goes on.
TEST_F(Fsr4FrontTest, HostileAssetFilesMakeTheProviderUnavailable) {
    const std::string model = tree.path() + "/model";
    const std::string replay = tree.path() + "/replay";
    const std::string set = replay + "/t1080_m0";
    // Ends the text for a missing pass file; the initializer and malformed-module texts come
    // without it.
    const std::string pass = " (tools/quorvane: capture and extract the FSR 4.1.1 assets)";
    const std::string module = model + "/" + ModelFile(1, 64, 32, 3);
    struct Case {
        const char* name;
        const char* mode;
        std::function<void()> change;
        std::string problem;
        bool fatal;
    };
    // Model rows are fatal, and so are replay files that cannot be loaded; a replay module that
    // loads but is malformed is not. The changed bindings are far above any real one, so code that
    // sized a table by them would run out of memory.
    const std::vector<Case> cases = {
        {"a huge model module", "model", [&] { MakeHuge(module); }, "invalid SPIR-V asset", true},
        {"huge model initializers", "model",
         [&] { MakeHuge(model + "/" + ModelFile(1, 64, 32, FFX_FSR4_ASSET_INITIALIZERS)); },
         "model weights have an unexpected size", true},
        {"a huge optimised copy", "model", [&] { MakeHuge(model + "/opt/" + ModelFile(1, 64, 32, 3)); },
         "invalid SPIR-V asset", true},
        {"a model binding of 0xFFFFFFFF", "model", [&] { EditBinding(module, 0xFFFFFFFFu); },
         "Vulkan backend creation failed (-1000012000)", true},
        {"a model binding of 2^31", "model", [&] { EditBinding(module, 0x80000000u); },
         "Vulkan backend creation failed (-1000012000)", true},
        {"a model module cut before its code", "model", [&] { CutBeforeFunctions(module); },
         "Vulkan backend creation failed (-1000012000)", true},
        {"a huge replay initializer", "replay", [&] { MakeHuge(set + "/initializer.bin"); },
         "FSR 4.1.1: missing or wrong " + set + "/initializer.bin", true},
        {"a huge replay pass", "replay", [&] { MakeHuge(set + "/pass3.spv"); },
         "FSR 4.1.1: missing " + set + "/pass3.spv" + pass, true},
        {"a replay binding of 0xFFFFFFFF", "replay", [&] { EditBinding(set + "/pass3.spv", 0xFFFFFFFFu); },
         "FSR 4.1.1: " + set + "/pass3.spv: malformed SPIR-V", false},
        {"a replay binding of 100000000", "replay", [&] { EditBinding(set + "/pass3.spv", 100000000u); },
         "FSR 4.1.1: " + set + "/pass3.spv: malformed SPIR-V", false},
        {"a replay pass cut before its code", "replay", [&] { CutBeforeFunctions(set + "/prepass.spv"); },
         "FSR 4.1.1: " + set + "/prepass.spv: malformed SPIR-V", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both trees are written anew, so each case differs from a good setup in just the one file
        // it edits.
        fs::remove_all(tree.path() + "/model");
        fs::remove_all(replay);
        WriteModel(model, 1, 64, 32);
        fs::create_directories(set);
        for (const auto& entry : fs::directory_iterator(FSR411_TEST_PASSES)) {
            if (entry.path().stem() != "pass5_unknown") {
                fs::copy_file(entry.path(), set + "/" + entry.path().filename().string());
            }
        }
        std::vector<uint8_t> initializer(131072, 2);
        WriteBytes(set + "/initializer.bin", initializer.data(), initializer.size());
        // Last, so that nothing written above replaces the edited file.
        c.change();

        orvex::test::ChildOptions options;
        options.env["ORVEX_FSR4_DIR"] = model;
        options.env["ORVEX_FSR411_DIR"] = replay;
        options.env["ORVEX_FSR4_OPT"] = std::nullopt;
        options.env["ORVEX_VK_VALIDATION"] = std::nullopt;
        options.env["ORVEX_VK_VALIDATION_SYNC"] = std::nullopt;
        // The trees are made for an output of 64x32, so the sizes passed here must stay in step
        // with WriteModel and ModelFile above.
        const orvex::test::ChildResult run = orvex::test::RunChild(FSR4_ASSET_PROBE, {c.mode, "64", "32", "32", "16"},
                                                                   options);
        // An unusable asset is a normal outcome for the child: it must exit with 0, and a crash or
        // a kill shows up here with its signal.
        EXPECT_EQ(run.exit_code, 0) << "signal " << run.signal << "\n" << run.out << run.err;
        EXPECT_NE(run.out.find("Upscaler: FSR 4 unavailable: " + c.problem + "\n"), std::string::npos) << run.out;
        // The three lines are matched as one piece, so the outcome, its text and the fatal flag
        // must belong together.
        EXPECT_NE(run.out.find("RECORDED: 0\nPROBLEM: " + c.problem + "\nFATAL: " + (c.fatal ? "1" : "0") + "\n"),
                  std::string::npos)
            << run.out;
    }
    // The trees as written, untouched, record on both paths.
    for (const char* mode : {"model", "replay"}) {
        orvex::test::ChildOptions options;
        options.env["ORVEX_FSR4_DIR"] = model;
        options.env["ORVEX_FSR411_DIR"] = replay;
        // The last case has damaged prepass.spv, so that file is put back here; the rest of the
        // replay tree is as written. If the last case changes, this repair has to change with it.
        fs::remove_all(model);
        fs::remove(set + "/prepass.spv");
        fs::copy_file(std::string(FSR411_TEST_PASSES) + "/prepass.spv", set + "/prepass.spv");
        WriteModel(model, 1, 64, 32);
        const orvex::test::ChildResult run = orvex::test::RunChild(FSR4_ASSET_PROBE, {mode, "64", "32", "32", "16"},
                                                                   options);
        ASSERT_EQ(run.exit_code, 0) << mode << " signal " << run.signal << "\n" << run.out << run.err;
        // The counter-check to the cases above: it shows that the edits, and not the setup or the
        // child, caused the failures.
        EXPECT_NE(run.out.find("RECORDED: 1\nPROBLEM: \nFATAL: 0\n"), std::string::npos) << mode << run.out;
    }
}

} // namespace
