// The overlay's own ImGui renderer on the software device, with an ImGui context of the test's
// own: pictures sampled where they were placed, blending over the image, clipping, draw lists too
// long for 16-bit indices, the descriptor pool's limit, and formats it cannot blend into.
#include <gtest/gtest.h>

#include "tests/ui/overlay_fixture.h"

namespace OverlayTest {
namespace {

using OrvexOverlay::Renderer;
using OrvexOverlay::Texture;
using OrvexOverlay::TextureStatus;

// An ImGui context for one case, with the default font uploaded; the overlay's context is put back
// afterwards.
class RendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        instance = &SchedulerTest::SharedInstance();
        previous = ImGui::GetCurrentContext();
        context = ImGui::CreateContext();
        // CreateContext leaves an already current context in place, so the new one has to be made
        // current by hand before anything below touches ImGui's state.
        ImGui::SetCurrentContext(context);
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name ImGui neither reads nor writes its settings file, so no window state
        // leaks between runs.
        io.IniFilename = nullptr;
        // Lets ImGui go past 65,536 vertices in one list by giving draw commands a vertex offset.
        // The long-list case below depends on it, as does Record honouring that offset.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        std::string problem;
        renderer = Renderer::Create(*instance, SwapchainFormat, 2, problem);
        // A fatal failure here skips the test body, but TearDown still runs, so it has to cope
        // with a null renderer and no textures.
        ASSERT_NE(renderer, nullptr) << problem;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->AddFontDefault();
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        // The atlas keeps ownership of `pixels`, so the four bytes per pixel are copied into the
        // texture's own vector.
        font = MakeTexture(width, height, std::vector<u8>(pixels, pixels + width * height * 4));
        // Must be set before the first frame, since draw commands take the atlas identifier from
        // here. Plain filled shapes need it too: ImGui draws them with a white texel of the font
        // atlas.
        io.Fonts->SetTexID(font->Id());
    }
    void TearDown() override {
        // The renderer goes first because it was handed raw pointers to the textures.
        // DestroyContext leaves no current context when it destroys the current one, so the
        // previous one is set again last.
        renderer.reset();
        textures.clear();
        ImGui::DestroyContext(context);
        ImGui::SetCurrentContext(previous);
    }

    Texture* MakeTexture(int width, int height, std::vector<u8> pixels) {
        auto texture = std::make_unique<Texture>();
        texture->width = width;
        texture->height = height;
        texture->pixels = std::move(pixels);
        // The renderer gets a plain pointer while `textures` keeps ownership. Each texture is its
        // own heap object, so its address holds when the vector grows. Nothing is uploaded until
        // the next recorded frame.
        renderer->Add(texture.get());
        textures.push_back(std::move(texture));
        return textures.back().get();
    }

    // One frame of what `draw` puts on the foreground list, rendered into `target`.
    void Frame(Target& target, const std::function<void(ImDrawList&)>& draw, Pixel clear = {0, 0, 0, 255}) {
        ImGuiIO& io = ImGui::GetIO();
        // With the display as large as the target, one ImGui unit is one pixel, so the cases can
        // use draw coordinates as pixel positions.
        io.DisplaySize = ImVec2(static_cast<float>(target.Extent().width), static_cast<float>(target.Extent().height));
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        draw(*ImGui::GetForegroundDrawList());
        ImGui::Render();
        target.Frame(
            [&](vk::CommandBuffer cmd, vk::ImageView view, vk::Extent2D extent) {
                // The draw data belongs to the current context and stays valid until its next
                // NewFrame, so it can be read here and also by a case after Frame returns.
                renderer->Record(cmd, *ImGui::GetDrawData(), view, extent);
            },
            clear);
    }

    Vulkan::Instance* instance = nullptr;
    ImGuiContext* previous = nullptr;
    ImGuiContext* context = nullptr;
    std::unique_ptr<Renderer> renderer;
    std::vector<std::unique_ptr<Texture>> textures;
    // Not an owner; it points into `textures`.
    Texture* font = nullptr;
};

TEST_F(RendererTest, APictureIsSampledWhereItWasPlaced) {
    // Red, green / blue, white: each texel covers a quarter of the 64-pixel square.
    Texture* picture = MakeTexture(2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
    Target target{*instance, 128, 96};
    Frame(target, [&](ImDrawList& list) { list.AddImage(picture->Id(), ImVec2(0, 0), ImVec2(64, 64)); });
    EXPECT_EQ(picture->status, TextureStatus::Ok);
    // Pixels whose filtered reads see only their own texel.
    EXPECT_EQ(target.At(15, 15), (Pixel{255, 0, 0, 255}));
    // A texel spans 32 pixels. The centre of pixel 48 lies at 48.5 / 32 = 1.516 texels, just past
    // the second texel's centre at 1.5, and pixel 15 at 0.484, just before the first one's at 0.5.
    // Pixels between those centres would mix neighbouring colours.
    EXPECT_EQ(target.At(48, 15), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(target.At(15, 48), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(target.At(48, 48), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(target.Changed({0, 0, 0, 255}), (std::array<u32, 4>{0, 0, 64, 64}));
}

TEST_F(RendererTest, ColoursBlendOverTheImage) {
    Target target{*instance, 64, 64};
    Frame(
        target, [](ImDrawList& list) { list.AddRectFilled(ImVec2(0, 0), ImVec2(32, 32), IM_COL32(255, 0, 0, 128)); },
        {0, 0, 200, 255});
    const Pixel blended = target.At(10, 10);
    // The alpha is 128 / 255 = 0.502: red becomes 255 * 0.502 = 128, and blue keeps 200 * 0.498,
    // about 100.
    EXPECT_NEAR(blended.r, 128, 1);
    EXPECT_EQ(blended.g, 0);
    EXPECT_NEAR(blended.b, 100, 1);
    EXPECT_EQ(target.At(40, 40), (Pixel{0, 0, 200, 255}));
}

TEST_F(RendererTest, DrawingStaysInsideItsClipRectangle) {
    Target target{*instance, 64, 64};
    Frame(target, [](ImDrawList& list) {
        // The minimum is inside the rectangle and the maximum outside, so columns 10 to 29 and
        // rows 20 to 24 are filled. The checks below probe both sides of those edges.
        list.PushClipRect(ImVec2(10, 20), ImVec2(30, 25));
        list.AddRectFilled(ImVec2(0, 0), ImVec2(64, 64), IM_COL32_WHITE);
        list.PopClipRect();
        // PushClipRect does not intersect with the current rectangle by default, so the 500
        // reaches the renderer unchanged. Columns and rows 50 to 63 must still be filled.
        list.PushClipRect(ImVec2(50, 50), ImVec2(500, 500));  // beyond the image
        list.AddRectFilled(ImVec2(0, 0), ImVec2(64, 64), IM_COL32_WHITE);
        list.PopClipRect();
    });
    EXPECT_EQ(target.At(10, 20), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(target.At(29, 24), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(target.At(30, 24), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(target.At(29, 25), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(target.At(9, 20), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(target.At(63, 63), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(target.At(49, 63), (Pixel{0, 0, 0, 255}));
}

TEST_F(RendererTest, ListsBeyondSixteenBitIndicesDrawWhole) {
    // 20,000 one-pixel squares of four vertices each: 80,000 vertices in one list.
    constexpr u32 width = 200, height = 100;
    Target target{*instance, width, height};
    Frame(target, [](ImDrawList& list) {
        for (u32 i = 0; i < width * height; ++i) {
            const float x = static_cast<float>(i % width), y = static_cast<float>(i / width);
            list.AddRectFilled(ImVec2(x, y), ImVec2(x + 1, y + 1), IM_COL32(0, 255, 0, 255));
        }
    });
    // Guards the case itself: with fewer vertices the indices would fit in 16 bits and the loop
    // below would prove nothing.
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 65536);
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            // Every square covers exactly one pixel, so a misplaced vertex offset shows up as a
            // hole. The fatal check stops at the first one instead of reporting thousands.
            ASSERT_EQ(target.At(x, y), (Pixel{0, 255, 0, 255})) << x << "," << y;
        }
    }
}

TEST_F(RendererTest, TexturesBeyondThePoolWaitForASetToBeFreed) {
    Target target{*instance, 32, 32};
    std::vector<Texture*> pictures;
    // One set is the font's.
    for (int i = 0; i < 130; ++i) {
        pictures.push_back(MakeTexture(1, 1, {static_cast<u8>(i), 0, 0, 255}));
    }
    Frame(target, [](ImDrawList&) {});
    // The font and 127 pictures fill a pool of 128 sets, so 3 of the 130 pictures stay in
    // WantCreate.
    EXPECT_EQ(std::count_if(pictures.begin(), pictures.end(), [](Texture* t) { return t->status == TextureStatus::Ok; }),
              127);
    Texture* waiting = pictures.back();
    EXPECT_EQ(waiting->status, TextureStatus::WantCreate);
    // A waiting texture already has an identifier that a draw list can carry. The renderer must
    // skip such a command, leaving the clear colour.
    Frame(target, [&](ImDrawList& list) { list.AddImage(waiting->Id(), ImVec2(0, 0), ImVec2(8, 8)); });
    EXPECT_EQ(target.At(4, 4), (Pixel{0, 0, 0, 255})) << "a texture without a set is not drawn";

    // Three are given up, as many as are waiting, so the last picture gets a set in whatever order
    // the waiting ones are served.
    for (int i = 0; i < 3; ++i) {
        pictures[i]->status = TextureStatus::WantDestroy;
    }
    // Retired in the next recording, destroyed two later; then the waiting ones take their sets.
    for (int frame = 0; frame < 3; ++frame) {
        Frame(target, [](ImDrawList&) {});
    }
    EXPECT_EQ(pictures[0]->status, TextureStatus::Destroyed);
    Frame(target, [&](ImDrawList& list) { list.AddImage(waiting->Id(), ImVec2(0, 0), ImVec2(8, 8)); });
    EXPECT_EQ(waiting->status, TextureStatus::Ok);
    // The red value is the loop index the picture was made with, 129 for the last one, so this
    // also proves that the set shows the right picture.
    EXPECT_EQ(target.At(4, 4), (Pixel{129, 0, 0, 255}));
}

TEST(OverlayRendererFormats, TheImageFormatMustTakeBlendedColour) {
    Vulkan::Instance& instance = SchedulerTest::SharedInstance();
    for (const vk::Format format : {vk::Format::eB8G8R8A8Unorm, vk::Format::eR8G8B8A8Unorm,
                                    vk::Format::eB8G8R8A8Srgb, vk::Format::eA2B10G10R10UnormPack32}) {
        SCOPED_TRACE(vk::to_string(format));
        std::string problem;
        EXPECT_NE(Renderer::Create(instance, format, 2, problem), nullptr) << problem;
    }
    // An integer format cannot be blended, and neither a depth nor a block-compressed format can
    // be a colour attachment. Create reports this with a null result and a message that names the
    // format.
    for (const vk::Format format : {vk::Format::eR32G32B32A32Uint, vk::Format::eD32Sfloat, vk::Format::eBc1RgbaUnormBlock}) {
        SCOPED_TRACE(vk::to_string(format));
        std::string problem;
        EXPECT_EQ(Renderer::Create(instance, format, 2, problem), nullptr);
        EXPECT_NE(problem.find(vk::to_string(format)), std::string::npos) << problem;
    }
}

} // namespace
} // namespace OverlayTest
