// The presenter of a real window on an X server of the program's own, on the software driver with
// the validation layer on: any warning or error it reports fails the running test. Display buffers
// lie in host memory at a fixed address below the GPU's address-space limit, so the program also
// runs under ThreadSanitizer, whose shadow covers the console range; the texture cache reads them
// as zeros, which no check here looks at.
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/libraries/videoout/buffer.h"
#include "gpu/shim/window.h"
#include "tests/support/xvfb_server.h"
#include "tests/video_core/renderer_vulkan/validation_messages.h"
#include "ui/orvex_settings.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/regs_color.h"
#include "video_core/renderer_vulkan/vk_presenter.h"

namespace {

using Libraries::VideoOut::BufferAttributeGroup;
using Libraries::VideoOut::PixelFormat;
using Libraries::VideoOut::TilingMode;

constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;
constexpr const char* TITLE = "presenter window test";
// Display buffers of up to 1920 x 1080 texels, 8 MiB apart.
constexpr u64 BUFFERS = 0x10'4000'0000ull;
constexpr u64 BUFFER_BYTES = 0x80'0000ull;
constexpr u64 NUM_BUFFERS = 4;

BufferAttributeGroup Group(u32 width, u32 height) {
    BufferAttributeGroup group{};
    group.is_occupied = true;
    group.attrib = {PixelFormat::A8B8G8R8Srgb, TilingMode::Linear, 0, width, height, width, 0, 0, 0};
    return group;
}

u64 Buffer(u64 index) {
    return BUFFERS + index * BUFFER_BYTES;
}

// One X server, window and presenter for the program: SDL keeps its connection to the first X
// server for the life of the process, so they are built once, before the first test, and go when
// the process ends, however often the tests repeat (repeats set environments up again).
class PresenterSetup : public testing::Environment {
public:
    void SetUp() override {
        if (server != nullptr) {
            return;
        }
        server = new orvex::test::XvfbServer("1920x1080x24");
        if (server->display().empty()) {
            return;
        }
        setenv("DISPLAY", server->display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("ORVEX_HDR");
        void* area = mmap(reinterpret_cast<void*>(BUFFERS), NUM_BUFFERS * BUFFER_BYTES,
                          PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                          -1, 0);
        mapped = area == reinterpret_cast<void*>(BUFFERS);
        Common::ElfInfo::Fill("Presenter window tests", "TEST00031", 0, 0);
        OrvexSettings::Get().vsync = false;
        OrvexSettings::Get().frames_queued = 0;
        window = new Frontend::WindowSDL(WIDTH, HEIGHT, TITLE);
        liverpool = new AmdGpu::Liverpool();
        presenter = new Vulkan::Presenter(*window, liverpool);
        messages = new VulkanTest::ValidationMessages();
        installed = messages->Install(presenter->GetInstance().GetInstance(),
                                      vk::DebugUtilsMessageTypeFlagBitsEXT::eGeneral |
                                          vk::DebugUtilsMessageTypeFlagBitsEXT::eValidation);
        for (u64 i = 0; i < NUM_BUFFERS; ++i) {
            presenter->RegisterVideoOutSurface(Group(WIDTH, HEIGHT), Buffer(i));
        }
        // Made after everything the presenter made on its way, so it goes before all of it.
        static const Teardown teardown;
    }

private:
    struct Teardown {
        ~Teardown() {
            messages->Remove(presenter->GetInstance().GetInstance());
            delete messages;
            delete presenter;
            delete liverpool;
            delete window;
            delete server;
        }
    };

public:

    static inline orvex::test::XvfbServer* server = nullptr;
    static inline Frontend::WindowSDL* window = nullptr;
    static inline AmdGpu::Liverpool* liverpool = nullptr;
    static inline Vulkan::Presenter* presenter = nullptr;
    static inline VulkanTest::ValidationMessages* messages = nullptr;
    static inline vk::Result installed = vk::Result::eErrorInitializationFailed;
    static inline bool mapped = false;
};

[[maybe_unused]] testing::Environment* const presenter_setup =
    testing::AddGlobalTestEnvironment(new PresenterSetup);

class PresenterWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server->display().empty()) << "could not start Xvfb for the window (install xvfb)";
        ASSERT_TRUE(mapped) << "no host memory at the display buffers' address";
        ASSERT_EQ(installed, vk::Result::eSuccess) << "no debug messenger";
    }
    void TearDown() override {
        presenter->GetDrawScheduler().Finish();
        presenter->GetPresentScheduler().Finish();
        EXPECT_EQ(messages->Take(), std::vector<std::string>{}) << "validation messages";
    }

    // Drives the window's events on this thread, the one that made it, until its pixel size is
    // `width` x `height`; false when it never got there.
    static bool WaitForWindowSize(int width, int height) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (window->GetWidth() != width || window->GetHeight() != height) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            window->PollEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    static bool ResizeWindow(int width, int height) {
        return orvex::test::ResizeX11Window(server->display(), TITLE, width, height, 10) &&
               WaitForWindowSize(width, height);
    }

    // Prepares a frame of display buffer `index` described by `group` and presents it; the slot's
    // size.
    static vk::Extent2D Show(const BufferAttributeGroup& group, u64 index) {
        Vulkan::Frame* frame = presenter->PrepareFrame(group, Buffer(index));
        const vk::Extent2D slot{frame->width, frame->height};
        presenter->Present(frame, false);
        return slot;
    }

    static inline orvex::test::XvfbServer*& server = PresenterSetup::server;
    static inline Frontend::WindowSDL*& window = PresenterSetup::window;
    static inline Vulkan::Presenter*& presenter = PresenterSetup::presenter;
    static inline VulkanTest::ValidationMessages*& messages = PresenterSetup::messages;
    static inline vk::Result& installed = PresenterSetup::installed;
    static inline bool& mapped = PresenterSetup::mapped;
};

// The window is resized from outside, as a window manager does: the present after it rebuilds the
// swapchain at the window's size, and the slots taken after that present fit the game image into
// it, down to a window of one pixel.
TEST_F(PresenterWindow, SlotsFollowTheWindowAsItIsResized) {
    const BufferAttributeGroup full = Group(WIDTH, HEIGHT);
    Show(full, 0);
    EXPECT_EQ(Show(full, 0), (vk::Extent2D{1920, 1080}));

    struct Step {
        int width, height;
        vk::Extent2D slot;
    };
    for (const Step& step : {Step{960, 540, {960, 540}}, Step{1280, 400, {711, 400}},
                             Step{1, 1, {1, 1}}, Step{WIDTH, HEIGHT, {1920, 1080}}}) {
        SCOPED_TRACE(testing::Message() << step.width << "x" << step.height);
        ASSERT_TRUE(ResizeWindow(step.width, step.height)) << "the window kept its size";
        // The first present after the resize follows the window; the slot it showed was taken
        // before.
        Show(full, 0);
        EXPECT_EQ(presenter->GetSwapchain().GetExtent(),
                  (vk::Extent2D{static_cast<u32>(step.width), static_cast<u32>(step.height)}));
        EXPECT_EQ(Show(full, 0), step.slot);
    }
}

// A game image of 3840 x 1 fits the window in slots of one row, and one of 1 x 1080 in slots of
// one column.
TEST_F(PresenterWindow, DegenerateGameImagesGetSlotsOfOnePixelASide) {
    for (const auto& [group, slot] : {std::pair{Group(3840, 1), vk::Extent2D{1920, 1}},
                                      std::pair{Group(1, 1080), vk::Extent2D{1, 1080}}}) {
        SCOPED_TRACE(testing::Message() << group.attrib.width << "x" << group.attrib.height);
        presenter->RegisterVideoOutSurface(group, Buffer(3));
        Show(group, 3);
        Show(group, 3);
        EXPECT_EQ(Show(group, 3), slot);
    }
    Show(Group(WIDTH, HEIGHT), 0);
}

// The presenter's shared state from the threads that use it at once: frames prepared on one
// thread (the command processor's), presented on another (the presenter-job thread), display
// buffers registered and looked up on a third and fourth (guest threads and the draw path).
TEST_F(PresenterWindow, FramesPreparedPresentedAndRegisteredOnTheirOwnThreads) {
    constexpr int FRAMES = 24;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Vulkan::Frame*> queued;
    bool prepared_all = false;
    std::thread preparing([&] {
        for (int i = 0; i < FRAMES; ++i) {
            // Every third frame is blank; the others alternate their image's aspect.
            Vulkan::Frame* frame = i % 3 == 2
                                       ? presenter->PrepareBlankFrame(false)
                                       : presenter->PrepareFrame(Group(i % 2 ? 1280 : WIDTH, 720 + i % 2 * 360),
                                                                 Buffer(static_cast<u64>(i % 2)));
            {
                std::scoped_lock lock{mutex};
                queued.push_back(frame);
            }
            ready.notify_one();
        }
        std::scoped_lock lock{mutex};
        prepared_all = true;
        ready.notify_one();
    });
    std::thread presenting([&] {
        for (;;) {
            Vulkan::Frame* frame = nullptr;
            {
                std::unique_lock lock{mutex};
                ready.wait(lock, [&] { return !queued.empty() || prepared_all; });
                if (queued.empty()) {
                    return;
                }
                frame = queued.front();
                queued.pop_front();
            }
            presenter->Present(frame, false);
        }
    });
    std::atomic<bool> done{false};
    std::atomic<int> found{0};
    std::thread registering([&] {
        for (u64 i = 0; !done.load(); ++i) {
            presenter->RegisterVideoOutSurface(Group(WIDTH, HEIGHT), Buffer(2));
            presenter->SetPostProcessGamma(1.0f + static_cast<float>(i % 2) * 0.1f);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::thread looking_up([&] {
        AmdGpu::ColorBuffer buffer{};
        buffer.base_address = static_cast<u32>(Buffer(2) >> 8);
        while (!done.load()) {
            found += presenter->IsVideoOutSurface(buffer) ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    preparing.join();
    presenting.join();
    done = true;
    registering.join();
    looking_up.join();
    EXPECT_GT(found.load(), 0);
    EXPECT_EQ(presenter->FreeFrameCount(), presenter->FrameCount()) << "every slot came back";
}

} // namespace
