// Prepared slots of the real pipeline cache on the software driver: the GPU thread accepts each slot
// as soon as it is published, while the worker goes on preparing the next draws of the submission.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/pm4_stream.h"
#include "tests/video_core/renderer_vulkan/pipeline/lookup_fixture.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_draw_prep.h"

namespace {

using namespace LookupTest;
using AmdGpu::PM4ItOpcode;
using VideoCore::PreparedDraw;

// Returns the last state read, so a timeout yields Empty and the caller's comparison with Prepared
// fails with the draw's number instead of hanging the test.
u32 AwaitState(const PreparedDraw& slot) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{60};
    u32 state;
    while ((state = slot.LoadState()) == PreparedDraw::Empty &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    return state;
}

TEST(DrawPrepCache, SlotsAreAcceptedWhileTheWorkerPreparesTheNextDraws) {
    CacheEnv env;
    Vulkan::GraphicsPipeline* pipeline = env.Draw();
    ASSERT_NE(pipeline, nullptr);
    // The value itself does not matter. BeginSubmission gets it as the start hash and the loop
    // folds every packet into the same field, so the slot's hash and this one start out equal.
    env.liverpool->reg_hash = 0x7070;

    constexpr u32 Draws = 48;
    orvex::test::Pm4Stream commands;
    for (u32 i = 0; i < Draws; ++i) {
        commands.Packet(PM4ItOpcode::DrawIndexAuto, {3, 2});
    }
    Vulkan::DrawPreparation prep{*env.cache, 1, 1};
    auto submission = prep.Build(commands.words);
    ASSERT_EQ(submission->num_draws, Draws);
    prep.Enqueue(0, submission);
    prep.BeginSubmission(0, env.liverpool->regs, env.liverpool->reg_hash);

    const Vulkan::Program* fs = env.cache->FindProgram(FsHash);
    ASSERT_NE(fs, nullptr);
    const Shader::ImageResource image = InlineImage();
    // Index of the next packet's header in the stream. The stream holds nothing but draws, so one
    // packet is applied per slot: a header and two body words put the headers at 0, 3, 6 and so
    // on.
    u32 at = 0;
    for (u32 i = 0; i < Draws; ++i) {
        // The command processor folds the draw packet into its hash before it hands the draw over.
        const auto* header = reinterpret_cast<const AmdGpu::PM4Header*>(&commands.words[at]);
        AmdGpu::ApplyGraphicsRegisterPacket(env.liverpool->regs, header, env.liverpool->reg_hash,
                                            nullptr);
        at += header->NumWords();
        const PreparedDraw* slot = prep.NextDraw();
        ASSERT_EQ(slot, &submission->draws[i]);
        // Waits for this slot alone; the slots after it may still be empty or in work while this
        // one is accepted below.
        ASSERT_EQ(AwaitState(*slot), PreparedDraw::Prepared) << "draw " << i;
        // Equal only because the draw packet was applied above first; compared before that step,
        // the live hash would be one packet behind the slot's.
        EXPECT_EQ(slot->reg_hash, env.liverpool->reg_hash);
        EXPECT_EQ(env.cache->TryPreparedPipeline(*slot), pipeline) << "draw " << i;
        ASSERT_EQ(slot->num_stages, 2u);
        const VideoCore::PreparedStage* fragment = nullptr;
        for (u32 s = 0; s < slot->num_stages; ++s) {
            const VideoCore::PreparedStage& stage = slot->stages[s];
            // Compares addresses, not contents, so a copy with equal fields would fail here.
            EXPECT_EQ(stage.info, &const_cast<Vulkan::Program*>(stage.program)->info)
                << "the program's own record, never the worker's copy";
            if (stage.program == fs) {
                fragment = &stage;
            }
        }
        // The fragment stage was found by its program, so the test does not depend on the order of
        // the two stages.
        ASSERT_NE(fragment, nullptr);
        ASSERT_EQ(fragment->num_images, 1u);
        ASSERT_EQ(fragment->num_samplers, 1u);
        EXPECT_EQ(fragment->images[0].dword, image.inline_dwords);
        EXPECT_EQ(fragment->image_keys[0], Vulkan::ImageMemoKey(fragment->images[0], image));
        EXPECT_EQ(fragment->samplers[0].dword[0], 0x1u) << "the user-data S#";
        EXPECT_EQ(fragment->user_data_count, fs->info.flat_buffer.size());
    }
    EXPECT_EQ(prep.NextDraw(), nullptr);
    prep.EndSubmission();
}

} // namespace
