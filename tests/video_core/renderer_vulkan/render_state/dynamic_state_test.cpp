// The dynamic-state cache and its commit: which commands a commit records, from which dirty items,
// under which capabilities, with the stencil faces folded where they agree.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/video_core/renderer_vulkan/render_state/command_log.h"
#include "video_core/renderer_vulkan/vk_dynamic_state.h"

namespace {

using Vulkan::DynamicState;
using Vulkan::StencilOps;
using Lines = std::vector<std::string>;

// Capabilities passed to CommitWith. They default to present, so a test names the ones it takes
// away and a plain Commit() has them all.
struct Caps {
    bool depth_bounds = true;
    bool write_masks = true;
    bool feedback_loop = true;
};

class DynamicStateCommit : public testing::Test {
protected:
    // The recorder runs each closure at once, so by the time CommitWith returns the lines are
    // written, and Take returns the lines of this commit alone, provided the log was empty before.
    Lines Commit(Caps caps = {}) {
        state.CommitWith(caps.depth_bounds, caps.write_masks, caps.feedback_loop, log.Recorder());
        return log.Take();
    }
    // Every item set to a value that enables the items depending on it.
    void EnableEverything() {
        state.SetViewports({vk::Viewport{0, 0, 64, 32, 0, 1}});
        state.SetScissors({vk::Rect2D{{1, 2}, {3, 4}}});
        state.SetDepthTestEnabled(true);
        state.SetDepthWriteEnabled(true);
        state.SetDepthCompareOp(vk::CompareOp::eLess);
        state.SetDepthBoundsTestEnabled(true);
        state.SetDepthBounds(0.25f, 0.75f);
        state.SetDepthBiasEnabled(true);
        state.SetDepthBias(2.0f, 0.5f, 0.125f);
        state.SetStencilTestEnabled(true);
        // In the order fail, pass, depth fail, compare, which the log prints as 2 3 1 2. Both
        // faces get the same operations, reference and masks, so each front and back pair can fold
        // into one command.
        const StencilOps ops{vk::StencilOp::eReplace, vk::StencilOp::eIncrementAndClamp,
                             vk::StencilOp::eZero, vk::CompareOp::eEqual};
        state.SetStencilFrontOps(ops);
        state.SetStencilBackOps(ops);
        state.SetStencilFrontReference(7);
        state.SetStencilBackReference(7);
        state.SetStencilFrontWriteMask(0xFF);
        state.SetStencilBackWriteMask(0xFF);
        state.SetStencilFrontCompareMask(0x0F);
        state.SetStencilBackCompareMask(0x0F);
        state.SetPrimitiveRestartEnable(true);
        state.SetRasterizerDiscardEnable(true);
        state.SetCullMode(vk::CullModeFlagBits::eBack);
        state.SetFrontFace(vk::FrontFace::eClockwise);
        state.SetBlendConstants({0.5f, 0.25f, 1.0f, 0.0f});
        DynamicState::WriteMasks masks{};
        // Red and alpha sum to 9 on the first attachment; the other seven masks stay 0.
        masks[0] = vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eA;
        state.SetColorWriteMasks(masks);
        state.SetLineWidth(2.0f);
        state.SetFeedbackLoopAspects(1);
    }

    // Being a fixture member, the log patches the dispatcher before each test body and restores it
    // afterwards.
    orvex::test::CommandLog log;
    DynamicState state;
};

TEST_F(DynamicStateCommit, AfterInvalidateEveryAllowedItemIsRecordedOnceInFlagOrder) {
    EnableEverything();
    // Clears the dirty flags, so the lines of the next commit come from Invalidate and not from
    // the setters.
    Commit();
    state.Invalidate();
    // 22 lines for 26 items: the four stencil pairs hold equal values, so each pair takes one line
    // instead of two.
    const Lines expected{
        "Viewports 1: (0 0 64 32 0 1)",
        "Scissors 1: (1 2 3 4)",
        "DepthTestEnable 1",
        "DepthWriteEnable 1",
        "DepthCompareOp 1",
        "DepthBoundsTestEnable 1",
        "DepthBounds 0.25 0.75",
        "DepthBiasEnable 1",
        "DepthBias 2 0.5 0.125",
        "StencilTestEnable 1",
        "StencilOp FrontAndBack 2 3 1 2",
        "StencilReference FrontAndBack 7",
        "StencilWriteMask FrontAndBack 255",
        "StencilCompareMask FrontAndBack 15",
        "PrimitiveRestartEnable 1",
        "RasterizerDiscardEnable 1",
        "CullMode 2",
        "FrontFace 1",
        "BlendConstants 0.5 0.25 1 0",
        "ColorWriteMask 0 8: 9 0 0 0 0 0 0 0",
        "LineWidth 2",
        "FeedbackLoop 1",
    };
    EXPECT_EQ(Commit(), expected);
    EXPECT_FALSE(state.AnyDirty());
    EXPECT_EQ(Commit(), Lines{});
    // Setting the values it already holds changes nothing.
    EnableEverything();
    EXPECT_EQ(Commit(), Lines{});
}

TEST_F(DynamicStateCommit, ItemsWhoseEnableIsOffWaitUntilItTurnsOn) {
    // A fresh cache: all values zero, all flags set. Depth compare, bounds, bias and the stencil
    // items wait for their enables.
    const Lines first = Commit();
    const Lines expected{
        "Viewports 0:",
        "Scissors 0:",
        "DepthTestEnable 0",
        "DepthWriteEnable 0",
        "DepthBoundsTestEnable 0",
        "DepthBiasEnable 0",
        "StencilTestEnable 0",
        "PrimitiveRestartEnable 0",
        "RasterizerDiscardEnable 0",
        "CullMode 0",
        "FrontFace 0",
        "BlendConstants 0 0 0 0",
        "ColorWriteMask 0 8: 0 0 0 0 0 0 0 0",
        "LineWidth 0",
        "FeedbackLoop 0",
    };
    EXPECT_EQ(first, expected);
    // A skipped item has to keep its flag. If the commit cleared it, the held value would not be
    // recorded once its enable turns on.
    for (const auto item : {DynamicState::DepthCompareOp, DynamicState::DepthBounds,
                            DynamicState::DepthBias, DynamicState::StencilFrontOps,
                            DynamicState::StencilBackCompareMask}) {
        EXPECT_TRUE(state.IsDirty(item)) << "item " << item;
    }

    // With the stencil test off, stencil changes record nothing.
    state.SetStencilFrontReference(3);
    state.SetStencilBackWriteMask(0x80);
    EXPECT_EQ(Commit(), Lines{});

    // Turning the enables on records the held values at once.
    state.SetDepthTestEnabled(true);
    state.SetDepthBiasEnabled(true);
    state.SetStencilTestEnabled(true);
    const Lines enabled{
        "DepthTestEnable 1",
        "DepthCompareOp 0",
        "DepthBiasEnable 1",
        "DepthBias 0 0 0",
        "StencilTestEnable 1",
        "StencilOp FrontAndBack 0 0 0 0",
        "StencilReference Front 3",
        "StencilReference Back 0",
        "StencilWriteMask Front 0",
        "StencilWriteMask Back 128",
        "StencilCompareMask FrontAndBack 0",
    };
    EXPECT_EQ(Commit(), enabled);
    EXPECT_TRUE(state.IsDirty(DynamicState::DepthBounds)) << "the bounds test is still off";
}

TEST_F(DynamicStateCommit, MissingCapabilitiesRecordNothingOfTheirItems) {
    EnableEverything();
    const Lines without = Commit({.depth_bounds = false, .write_masks = false,
                                  .feedback_loop = false});
    for (const std::string& line : without) {
        // "DepthBounds" is also the start of "DepthBoundsTestEnable", so this one search covers
        // both commands.
        EXPECT_EQ(line.find("DepthBounds"), std::string::npos) << line;
        EXPECT_EQ(line.find("ColorWriteMask"), std::string::npos) << line;
        EXPECT_EQ(line.find("FeedbackLoop"), std::string::npos) << line;
    }
    // The 22 lines of a full commit, less the bounds test enable, the bounds, the write masks and
    // the feedback loop.
    EXPECT_EQ(without.size(), 18u);
    // Depth bounds and write masks are done with; the feedback loop waits for its capability.
    EXPECT_FALSE(state.IsDirty(DynamicState::DepthBoundsTestEnabled));
    EXPECT_FALSE(state.IsDirty(DynamicState::DepthBounds));
    EXPECT_FALSE(state.IsDirty(DynamicState::ColorWriteMasks));
    EXPECT_TRUE(state.IsDirty(DynamicState::FeedbackLoopAspects));
    EXPECT_EQ(Commit({.depth_bounds = false, .write_masks = false, .feedback_loop = false}),
              Lines{});
    // Once the capabilities are back, the feedback loop is the one item still dirty, so it alone
    // is recorded. The items already cleared do not return by themselves.
    EXPECT_EQ(Commit(), Lines{"FeedbackLoop 1"});
}

TEST_F(DynamicStateCommit, StencilFacesFoldOnlyWhereBothChangedToOneValue) {
    // The cases below run in order on this one state, and each starts from the values the previous
    // one left; moving a case changes what the later ones record.
    EnableEverything();
    Commit();

    struct Case {
        const char* name;
        std::function<void(DynamicState&)> change;
        Lines expected;
    };
    // Value-initialised operations print as 0 0 0 0, that is keep three times and compare never.
    // The inverted set prints as 5 0 0 7. After the back face alone takes it, giving the front the
    // same values still names just the front, because folding needs both faces dirty as well as
    // equal.
    const StencilOps keep{};
    const StencilOps invert{vk::StencilOp::eInvert, vk::StencilOp::eKeep, vk::StencilOp::eKeep,
                            vk::CompareOp::eAlways};
    const std::vector<Case> cases{
        {"both faces to one value",
         [](DynamicState& s) {
             s.SetStencilFrontReference(9);
             s.SetStencilBackReference(9);
         },
         {"StencilReference FrontAndBack 9"}},
        {"faces to different values",
         [](DynamicState& s) {
             s.SetStencilFrontWriteMask(1);
             s.SetStencilBackWriteMask(2);
         },
         {"StencilWriteMask Front 1", "StencilWriteMask Back 2"}},
        {"only the back face",
         [&](DynamicState& s) { s.SetStencilBackOps(invert); },
         {"StencilOp Back 5 0 0 7"}},
        {"only the front face, to the back face's value",
         [&](DynamicState& s) { s.SetStencilFrontOps(invert); },
         {"StencilOp Front 5 0 0 7"}},
        {"both to the same ops, compare masks apart",
         [&](DynamicState& s) {
             s.SetStencilFrontOps(keep);
             s.SetStencilBackOps(keep);
             s.SetStencilFrontCompareMask(3);
             s.SetStencilBackCompareMask(4);
         },
         {"StencilOp FrontAndBack 0 0 0 0", "StencilCompareMask Front 3",
          "StencilCompareMask Back 4"}},
    };
    for (const Case& c : cases) {
        c.change(state);
        EXPECT_EQ(Commit(), c.expected) << c.name;
    }
}

TEST_F(DynamicStateCommit, NaNValuesAreRecordedOnEveryCommit) {
    EnableEverything();
    Commit();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN is unequal even to itself, so setting it again counts as a change and the viewport and
    // blend constants return on each pass. The line width repeats the 2 already held and stays out
    // of the log, which shows that the repeats come from the NaN.
    for (int draw = 0; draw < 3; ++draw) {
        state.SetViewports({vk::Viewport{nan, 0, 64, 32, 0, 1}});
        state.SetBlendConstants({nan, 0, 0, 0});
        state.SetLineWidth(2.0f);
        EXPECT_EQ(Commit(), (Lines{"Viewports 1: (nan 0 64 32 0 1)", "BlendConstants nan 0 0 0"}))
            << "draw " << draw;
    }
}

TEST_F(DynamicStateCommit, ClosuresHoldTheirOwnCopies) {
    EnableEverything();
    std::vector<std::function<void(vk::CommandBuffer)>> recorded;
    state.Invalidate();
    // Stores the closures instead of running them, as a deferred recorder would. A closure that
    // referred to the cache would replay the values set below, not those of the commit.
    state.CommitWith(true, true, true, [&](auto&& closure) { recorded.emplace_back(closure); });
    // The cache moves on before the recorder replays the closures.
    state.SetViewports({vk::Viewport{1, 1, 2, 2, 0, 1}, vk::Viewport{3, 3, 4, 4, 0, 1}});
    state.SetDepthBias(9.0f, 9.0f, 9.0f);
    state.SetLineWidth(5.0f);
    for (auto& closure : recorded) {
        closure(orvex::test::CommandLog::Placeholder());
    }
    const Lines replayed = log.Take();
    // One closure for each of the 22 commands. Indexes 0, 8 and 20 below are their places in flag
    // order, and they belong to the three items changed after the commit.
    ASSERT_EQ(replayed.size(), 22u);
    EXPECT_EQ(replayed[0], "Viewports 1: (0 0 64 32 0 1)");
    EXPECT_EQ(replayed[8], "DepthBias 2 0.5 0.125");
    EXPECT_EQ(replayed[20], "LineWidth 2");
}

TEST_F(DynamicStateCommit, ScissorsCompareByCountAndBytes) {
    state.SetScissors({vk::Rect2D{{0, 0}, {8, 8}}});
    // Clears the flag that a fresh cache starts with, so the check after the next setter sees the
    // effect of that setter alone.
    Commit();
    state.SetScissors({vk::Rect2D{{0, 0}, {8, 8}}});
    EXPECT_FALSE(state.IsDirty(DynamicState::Scissors));
    // The first rectangle is unchanged and the second equals it, so the count is the only
    // difference, and that must be enough to mark the item.
    state.SetScissors({vk::Rect2D{{0, 0}, {8, 8}}, vk::Rect2D{{0, 0}, {8, 8}}});
    EXPECT_TRUE(state.IsDirty(DynamicState::Scissors));
    Commit();
    // Same count with one offset changed, y from 0 to 1 in the second rectangle; the whole list is
    // recorded again, not just the changed entry.
    state.SetScissors({vk::Rect2D{{0, 0}, {8, 8}}, vk::Rect2D{{0, 1}, {8, 8}}});
    EXPECT_EQ(Commit(), Lines{"Scissors 2: (0 0 8 8) (0 1 8 8)"});
}

} // namespace
