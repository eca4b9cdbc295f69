// What the overlay tests share: the overlay made once per process on the validated software device
// (a swapchain of B8G8R8A8 with three images), an offscreen image that a frame is rendered into and
// read back from, synthetic SDL events, and a fixture that puts the overlay's state back after
// each case.
#pragma once

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <SDL.h>

#include "common/elf_info.h"
#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "ui/orvex_menu_sounds.h"
#include "ui/orvex_overlay_internal.h"
#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace OverlayTest {

inline constexpr vk::Format SwapchainFormat = vk::Format::eB8G8R8A8Unorm;
inline constexpr u32 SwapchainImages = 3;

// One pixel as read back from a B8G8R8A8 image.
struct Pixel {
    u8 r, g, b, a;
    bool operator==(const Pixel&) const = default;
};

// An image of its own size that frames are rendered into, cleared first, and read back.
class Target {
public:
    Target(Vulkan::Instance& instance_, u32 width_, u32 height_, vk::Format format_ = SwapchainFormat)
        : instance{instance_}, device{instance_.GetDevice()}, width{width_}, height{height_}, format{format_},
          readback{instance_, vk::DeviceSize{width_} * height_ * 4} {
        vk::ImageCreateInfo info{};
        info.imageType = vk::ImageType::e2D;
        info.format = format;
        info.extent = vk::Extent3D{width, height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = vk::SampleCountFlagBits::e1;
        info.usage = vk::ImageUsageFlagBits::eColorAttachment | vk::ImageUsageFlagBits::eTransferDst |
                     vk::ImageUsageFlagBits::eTransferSrc;
        Vulkan::AllocationCreateInfo placement{};
        placement.usage = Vulkan::MemoryUsage::AutoPreferDevice;
        EXPECT_EQ(instance.GetAllocator()->CreateImage(info, placement, &image, &allocation, nullptr),
                  vk::Result::eSuccess);
        view = Vulkan::Check(device.createImageView(
            {{}, image, vk::ImageViewType::e2D, format, {}, {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}}));
        pool = Vulkan::Check(device.createCommandPool(
            {vk::CommandPoolCreateFlagBits::eResetCommandBuffer, instance.GetQueueFamilyIndex()}));
        const auto buffers = Vulkan::Check(device.allocateCommandBuffers({pool, vk::CommandBufferLevel::ePrimary, 1}));
        cmd = buffers[0];
        fence = Vulkan::Check(device.createFence({}));
    }
    ~Target() {
        device.destroyFence(fence);
        device.destroyCommandPool(pool);
        device.destroyImageView(view);
        instance.GetAllocator()->Free(image, allocation);
    }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    vk::Extent2D Extent() const {
        return {width, height};
    }

    // Clears the image to `clear`, lets `record` draw into it in colour-attachment layout, and
    // reads it back once the GPU is done.
    void Frame(const std::function<void(vk::CommandBuffer, vk::ImageView, vk::Extent2D)>& record,
               Pixel clear = {0, 0, 0, 255}) {
        using Stage = vk::PipelineStageFlagBits2;
        using Access = vk::AccessFlagBits2;
        Vulkan::Check(cmd.reset());
        Vulkan::Check(cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit}));
        Transition(vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal, Stage::eNone, Access::eNone,
                   Stage::eClear, Access::eTransferWrite);
        const vk::ClearColorValue colour{std::array<float, 4>{clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f,
                                                              clear.a / 255.0f}};
        const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
        cmd.clearColorImage(image, vk::ImageLayout::eTransferDstOptimal, colour, range);
        Transition(vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eColorAttachmentOptimal, Stage::eClear,
                   Access::eTransferWrite, Stage::eColorAttachmentOutput,
                   Access::eColorAttachmentWrite | Access::eColorAttachmentRead);
        record(cmd, view, Extent());
        Transition(vk::ImageLayout::eColorAttachmentOptimal, vk::ImageLayout::eTransferSrcOptimal,
                   Stage::eColorAttachmentOutput, Access::eColorAttachmentWrite, Stage::eCopy, Access::eTransferRead);
        const vk::BufferImageCopy region{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0},
                                         {width, height, 1}};
        cmd.copyImageToBuffer(image, vk::ImageLayout::eTransferSrcOptimal, readback.Handle(), region);
        Vulkan::Check(cmd.end());
        {
            std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
            Vulkan::Check(instance.GetGraphicsQueue().submit(vk::SubmitInfo{{}, {}, cmd}, fence));
        }
        Vulkan::Check(device.waitForFences(fence, VK_TRUE, UINT64_MAX));
        Vulkan::Check(device.resetFences(fence));
        const volatile u32* words = readback.Words();
        pixels.resize(static_cast<size_t>(width) * height);
        for (size_t i = 0; i < pixels.size(); ++i) {
            const u32 word = words[i];
            const u8 bytes[4] = {static_cast<u8>(word), static_cast<u8>(word >> 8), static_cast<u8>(word >> 16),
                                 static_cast<u8>(word >> 24)};
            pixels[i] = format == vk::Format::eB8G8R8A8Unorm ? Pixel{bytes[2], bytes[1], bytes[0], bytes[3]}
                                                              : Pixel{bytes[0], bytes[1], bytes[2], bytes[3]};
        }
    }

    // One overlay frame.
    void Render(Pixel clear = {0, 0, 0, 255}) {
        Frame([](vk::CommandBuffer c, vk::ImageView v, vk::Extent2D e) { OrvexOverlay::Render(c, v, e); }, clear);
    }

    // Two frames: ImGui shows a window new to it, and the size of one whose contents changed, a
    // frame later.
    void RenderSettled(Pixel clear = {0, 0, 0, 255}) {
        Render(clear);
        Render(clear);
    }

    Pixel At(u32 x, u32 y) const {
        return pixels[static_cast<size_t>(y) * width + x];
    }

    // The smallest rectangle holding every pixel that differs from `background`: x0, y0, x1, y1
    // (exclusive); all zero when none does.
    std::array<u32, 4> Changed(Pixel background) const {
        std::array<u32, 4> box{width, height, 0, 0};
        for (u32 y = 0; y < height; ++y) {
            for (u32 x = 0; x < width; ++x) {
                if (!(At(x, y) == background)) {
                    box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x + 1), std::max(box[3], y + 1)};
                }
            }
        }
        return box[2] == 0 ? std::array<u32, 4>{0, 0, 0, 0} : box;
    }

    std::vector<Pixel> pixels;

private:
    void Transition(vk::ImageLayout from, vk::ImageLayout to, vk::PipelineStageFlags2 src_stage,
                    vk::AccessFlags2 src_access, vk::PipelineStageFlags2 dst_stage, vk::AccessFlags2 dst_access) {
        const vk::ImageMemoryBarrier2 barrier{src_stage, src_access, dst_stage, dst_access, from, to,
                                              VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image,
                                              {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
    }

    Vulkan::Instance& instance;
    vk::Device device;
    u32 width, height;
    vk::Format format;
    SchedulerTest::HostBuffer readback;
    vk::Image image;
    Vulkan::Allocation* allocation = nullptr;
    vk::ImageView view;
    vk::CommandPool pool;
    vk::CommandBuffer cmd;
    vk::Fence fence;
};

// The visible characters the last frame drew in window `name`, in drawing order and without
// spaces, read back from its glyph quads; "(no window)" when it was not drawn.
inline std::string WindowGlyphs(ImGuiWindow* window) {
    if (window == nullptr || !window->Active) {
        return "(no window)";
    }
    std::map<std::pair<float, float>, const ImFontGlyph*> glyphs;
    const ImFont& font = *ImGui::GetIO().Fonts->Fonts[0];
    for (const ImFontGlyph& glyph : font.Glyphs) {
        if (glyph.Visible) {
            glyphs[{glyph.U0, glyph.V0}] = &glyph;
        }
    }
    std::string text;
    const ImVector<ImDrawVert>& vertices = window->DrawList->VtxBuffer;
    for (int i = 0; i + 3 < vertices.Size; ++i) {
        const auto found = glyphs.find({vertices[i].uv.x, vertices[i].uv.y});
        if (found == glyphs.end() || vertices[i + 2].uv.x != found->second->U1 ||
            vertices[i + 2].uv.y != found->second->V1) {
            continue;
        }
        const unsigned c = found->second->Codepoint;
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        } else {
            text += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (c & 0x3F))};
        }
        i += 3;
    }
    return text;
}

inline std::string WindowGlyphs(const char* name) {
    return WindowGlyphs(ImGui::FindWindowByName(name));
}

// The overlay of this process, made on first use.
// The device of this process's overlay. As the presenter does, the overlay lets go of its device
// objects before the device goes: registered after the instance was made, the exit handler runs
// before the instance's destructor.
inline Vulkan::Instance& OverlayInstance() {
    Vulkan::Instance& instance = SchedulerTest::SharedInstance();
    static const bool shut_down_at_exit = [] { return std::atexit([] { OrvexOverlay::Shutdown(); }) == 0; }();
    EXPECT_TRUE(shut_down_at_exit);
    return instance;
}

inline Vulkan::Instance& InitializedOverlay() {
    // The game's record, which the menu's heading and its About rows read, as start-up fills it.
    static const bool filled = [] {
        Common::ElfInfo::Fill("Menu test", "CUSA00042", 0x04508001, 0);
        return true;
    }();
    EXPECT_TRUE(filled);
    Vulkan::Instance& instance = OverlayInstance();
    OrvexOverlay::Init(instance, SwapchainFormat, SwapchainImages);
    EXPECT_TRUE(OrvexOverlay::initialized);
    return instance;
}

inline SDL_Event Key(Uint32 type, SDL_Keycode sym, Uint8 repeat = 0, Uint16 mod = KMOD_NONE) {
    SDL_Event event{};
    event.type = type;
    event.key.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat;
    event.key.keysym.sym = sym;
    event.key.keysym.mod = mod;
    return event;
}

inline SDL_Event PadButton(Uint32 type, SDL_JoystickID pad, Uint8 button) {
    SDL_Event event{};
    event.type = type;
    event.cbutton.type = type;
    event.cbutton.which = pad;
    event.cbutton.button = button;
    event.cbutton.state = type == SDL_CONTROLLERBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    return event;
}

inline SDL_Event PadAxis(SDL_JoystickID pad, Uint8 axis, Sint16 value) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.which = pad;
    event.caxis.axis = axis;
    event.caxis.value = value;
    return event;
}

inline SDL_Event PadRemoved(SDL_JoystickID pad) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERDEVICEREMOVED;
    event.cdevice.type = SDL_CONTROLLERDEVICEREMOVED;
    event.cdevice.which = pad;
    return event;
}

// The overlay made, the menu closed, the settings the overlay reads at their defaults, no pad
// state, no notice; the same again after the case.
class OverlayFixture : public ::testing::Test {
protected:
    void SetUp() override {
        instance = &InitializedOverlay();
        Reset();
    }
    void TearDown() override {
        Reset();
    }

    static void Reset() {
        std::scoped_lock lock{OrvexOverlay::imgui_mutex};
        OrvexOverlay::SetOpen(false);
        OrvexOverlay::menu_controllers = {};
        OrvexOverlay::ForgetStickDirections();
        OrvexOverlay::ClearInput();
        OrvexOverlay::dirty = false;
        auto& settings = OrvexSettings::Get();
        settings.show_fps = false;
        settings.overlay_items = 7;
        settings.overlay_scale = 100;
        settings.overlay_corner = 1;
        settings.overlay_opacity = 50;
        settings.overlay_layout = 0;
        settings.upscaler = 1;
        OrvexOverlay::ShowNotice("", 0);
        OrvexMenuSounds::Player& sounds = OrvexOverlay::MenuSounds();
        sounds.last_navigate_ms = 0;
        // The frame the presenter still draws after a menu closed, which leaves its window out.
        if (OrvexOverlay::Visible()) {
            OrvexOverlay::BuildFrame(1920, 1080, 16.0f);
        }
    }

    // Cues played so far, by cue.
    static u64 Played(OrvexMenuSounds::Cue cue) {
        return OrvexOverlay::MenuSounds().next_voice[cue];
    }

    static bool Offer(const SDL_Event& event) {
        // Navigation cues closer than 40 ms are dropped; these cases count every one.
        OrvexOverlay::MenuSounds().last_navigate_ms = 0;
        return OrvexOverlay::HandleEvent(event);
    }

    Vulkan::Instance* instance = nullptr;
};

} // namespace OverlayTest
