// The swapchain of a real window on an X server of the test's own, on the software driver with the
// validation layer on: any warning or error it reports fails the running test. Acquires and
// presents go through frames that only move the image into the present layout.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/shim/window.h"
#include "tests/support/gpu_stop.h"
#include "tests/support/xvfb_server.h"
#include "tests/video_core/renderer_vulkan/dispatch_hook.h"
#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_swapchain.h"

namespace {

using testing::HasSubstr;
using VulkanTest::DispatchHook;
using VulkanTest::Dispatcher;

// The window is created at this size, and the tests compare the swapchain's extent with it.
constexpr int WIDTH = 640;
constexpr int HEIGHT = 360;

// Counts of what a swapchain call did, through the dispatcher.
struct Calls {
    // Everything here is static because Vulkan entry points are plain function pointers without a
    // user argument, so the replacements have no object to reach their counters through.
    static inline int device_waits = 0;
    static inline int creations = 0;
    static inline PFN_vkDeviceWaitIdle wait = nullptr;
    static inline PFN_vkCreateSwapchainKHR create = nullptr;

    // Counts the call and passes it on to the driver, so the swapchain behaves as it would without
    // the hook.
    static VKAPI_ATTR VkResult VKAPI_CALL Wait(VkDevice device) {
        ++device_waits;
        return wait(device);
    }
    // A rebuild shows up as one more creation here, which lets a test tell a rebuild from an
    // update that did nothing.
    static VKAPI_ATTR VkResult VKAPI_CALL Create(VkDevice device, const VkSwapchainCreateInfoKHR* info,
                                                 const VkAllocationCallbacks* allocator,
                                                 VkSwapchainKHR* swapchain) {
        ++creations;
        return create(device, info, allocator, swapchain);
    }
};

// Counting lasts as long as an object of this class is alive. The counters are shared statics, so
// two such objects must not overlap.
class CountCalls {
public:
    CountCalls()
        : wait_hook{Dispatcher().vkDeviceWaitIdle, &Calls::Wait},
          create_hook{Dispatcher().vkCreateSwapchainKHR, &Calls::Create} {
        // The counters start from zero here, so a test sees just the calls made since this object
        // was constructed.
        Calls::device_waits = 0;
        Calls::creations = 0;
        // The hooks are already in place at this point, so the saved originals have to be filled
        // in before any device call is made; until then a replacement would call through a null
        // pointer.
        Calls::wait = wait_hook.Original();
        Calls::create = create_hook.Original();
    }

private:
    DispatchHook<PFN_vkDeviceWaitIdle> wait_hook;
    DispatchHook<PFN_vkCreateSwapchainKHR> create_hook;
};

// The X server, the window and the validated instance are shared by the whole suite, while the
// scheduler and the swapchain are made anew for each test. A test that changes the window or the
// settings therefore has to consider the tests that run after it.
class Swapchain : public testing::Test {
protected:
    static void SetUpTestSuite() {
        server = std::make_unique<orvex::test::XvfbServer>("1920x1080x24");
        // The environment has to be set before the window is created, because SDL picks its video
        // driver and display when its video part starts.
        setenv("DISPLAY", server->display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        // Removing these two variables keeps the developer's own session from influencing the run.
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("ORVEX_HDR");
        // Without a display neither the window nor the instance is made. SetUp then fails on the
        // same condition before it touches either of them.
        if (server->display().empty()) {
            return;
        }
        window = std::make_unique<Frontend::WindowSDL>(WIDTH, HEIGHT, "swapchain test");
        // The instance is built inside a callback that runs after the window exists, since it is
        // constructed from the window.
        validated = std::make_unique<SchedulerTest::ValidatedInstance>(
            [] { return std::make_unique<Vulkan::Instance>(*window, -1, true, false); });
    }
    static void TearDownTestSuite() {
        // Teardown runs in reverse order of creation: the instance was made from the window, and
        // the window lives on the server's display.
        validated.reset();
        window.reset();
        server.reset();
    }

    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown,
        // where resetting empty pointers does nothing.
        ASSERT_FALSE(server->display().empty()) << "could not start Xvfb for the window (install xvfb)";
        // The setting is global and the swapchain reads it, so it is put back to a known value
        // before the test makes one.
        OrvexSettings::Get().vsync = true;
        // Catches a test that resized the shared window and did not restore it.
        ASSERT_EQ(window->GetWidth(), WIDTH);
        scheduler = std::make_unique<Vulkan::Scheduler>(Instance(), false);
    }
    void TearDown() override {
        OrvexSettings::Get().vsync = true;
        // The swapchain goes first, in reverse order of creation, and both go before the shared
        // instance they were constructed with.
        swapchain.reset();
        scheduler.reset();
    }

    static Vulkan::Instance& Instance() {
        return *validated->instance;
    }

    // Constructs the swapchain and returns what it printed.
    std::string Make() {
        // The capture starts before construction because the constructor itself prints the chosen
        // present mode.
        testing::internal::CaptureStdout();
        swapchain = std::make_unique<Vulkan::Swapchain>(Instance(), *window);
        return testing::internal::GetCapturedStdout();
    }

    // Acquires, submits a frame that moves the image into the present layout and presents it;
    // false when acquire or present asks for a rebuild.
    bool PresentFrame() {
        // On failure nothing has been recorded or submitted, so no semaphore is left waiting for
        // an image that was not acquired.
        if (!swapchain->AcquireNextImage()) {
            return false;
        }
        // The old layout is undefined, which lets the driver discard the image's contents; that is
        // fine because nothing is drawn. It also makes the same barrier valid for an image's first
        // use and for later ones.
        const vk::ImageMemoryBarrier2 to_present{
            vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eNone,
            vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eNone,
            vk::ImageLayout::eUndefined,              vk::ImageLayout::ePresentSrcKHR,
            VK_QUEUE_FAMILY_IGNORED,                  VK_QUEUE_FAMILY_IGNORED,
            swapchain->GetImage(swapchain->GetImageIndex()),
            {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
        // The three empty arguments are the dependency flags, the memory barriers and the buffer
        // barriers, leaving just the one image barrier.
        scheduler->CommandBuffer().pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_present});
        Vulkan::SubmitInfo info{};
        // The submission waits until the presentation engine has released the image, and signals
        // the semaphore for the present that follows. Both are fetched before Present, which moves
        // the frame index on.
        info.AddWait(swapchain->GetImageAcquiredSemaphore());
        info.AddSignal(swapchain->GetPresentReadySemaphore());
        scheduler->Flush(info);
        // Presenting uses a queue, and Vulkan demands that access to a queue is synchronised by
        // the application. The lock is held until Present has returned.
        std::unique_lock lock{Vulkan::Scheduler::submit_mutex};
        return swapchain->Present();
    }

    // Resizes the window and waits until it reports the new size.
    static void ResizeWindow(int width, int height) {
        // On X11 a resize completes asynchronously, so the loop pumps events until the width
        // arrives, for at most 500 rounds of 10 ms, about five seconds.
        SDL_SetWindowSize(window->GetSdlWindow(), width, height);
        for (int i = 0; i < 500 && window->GetWidth() != width; ++i) {
            window->PollEvents();
            SDL_Delay(10);
        }
        // A fatal assertion leaves only this function; the calling test carries on with its next
        // line.
        ASSERT_EQ(window->GetWidth(), width);
        ASSERT_EQ(window->GetHeight(), height);
    }

    static inline std::unique_ptr<orvex::test::XvfbServer> server;
    static inline std::unique_ptr<Frontend::WindowSDL> window;
    static inline std::unique_ptr<SchedulerTest::ValidatedInstance> validated;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Swapchain> swapchain;
};

TEST_F(Swapchain, ChoosesEightBitUnormFromTheDriversList) {
    Make();
    // The driver is asked directly through the swapchain's own surface, so the expectation rests
    // on the list the swapchain had to choose from.
    auto [result, formats] = Instance().GetPhysicalDevice().getSurfaceFormatsKHR(swapchain->GetSurface());
    ASSERT_EQ(result, vk::Result::eSuccess);
    // Stops the test before the two indexed reads below if the list is shorter than that.
    ASSERT_GE(formats.size(), 2u);
    // The driver lists the sRGB format first; the swapchain takes the UNORM one after it.
    EXPECT_EQ(formats[0].format, vk::Format::eB8G8R8A8Srgb);
    EXPECT_EQ(formats[1].format, vk::Format::eB8G8R8A8Unorm);
    EXPECT_EQ(swapchain->GetSurfaceFormat(),
              (vk::SurfaceFormatKHR{vk::Format::eB8G8R8A8Unorm, vk::ColorSpaceKHR::eSrgbNonlinear}));
    // While HDR is off, the images use the same format as the SDR surface choice.
    EXPECT_EQ(swapchain->GetImageFormat(), swapchain->GetSurfaceFormat());
    EXPECT_FALSE(swapchain->SupportsHdr()) << "no HDR10 colour space on this driver";
    EXPECT_FALSE(swapchain->IsHdrEnabled());
}

TEST_F(Swapchain, MakesOneImageMoreThanTheMinimumAtTheWindowSize) {
    Make();
    auto [result, caps] =
        Instance().GetPhysicalDevice().getSurfaceCapabilitiesKHR(swapchain->GetSurface());
    ASSERT_EQ(result, vk::Result::eSuccess);
    // This pins the driver's minimum, so that the expected count of 3 + 1 = 4 is explained if a
    // different driver is installed.
    EXPECT_EQ(caps.minImageCount, 3u);
    EXPECT_EQ(swapchain->GetImageCount(), 4u);
    for (u32 i = 0; i < swapchain->GetImageCount(); ++i) {
        // The handles convert to true when they are not null; every image needs a view of its own.
        EXPECT_TRUE(swapchain->GetImage(i));
        EXPECT_TRUE(swapchain->GetImageView(i));
    }
    EXPECT_EQ(swapchain->GetExtent(), (vk::Extent2D{WIDTH, HEIGHT}));
    EXPECT_EQ(swapchain->GetWidth(), u32{WIDTH});
    EXPECT_EQ(swapchain->GetHeight(), u32{HEIGHT});
    EXPECT_EQ(swapchain->GetFrameIndex(), 0u);
}

TEST_F(Swapchain, VsyncSettingChoosesThePresentModeAndPrintsIt) {
    EXPECT_EQ(Make(), "Swapchain: VSync on (Fifo)\n");
    EXPECT_EQ(swapchain->GetPresentMode(), vk::PresentModeKHR::eFifo);
    {
        // The object is not used by name; its lifetime is what counts. The block ends the counting
        // before the next step.
        const CountCalls calls;
        testing::internal::CaptureStdout();
        swapchain->UpdateVsync();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "unchanged: nothing to do";
        EXPECT_EQ(Calls::device_waits, 0);
        EXPECT_EQ(Calls::creations, 0);
    }
    OrvexSettings::Get().vsync = false;
    {
        const CountCalls calls;
        testing::internal::CaptureStdout();
        // The setting changed, so the update makes exactly one new swapchain and prints the new
        // mode.
        swapchain->UpdateVsync();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Swapchain: VSync off (Mailbox)\n");
        EXPECT_EQ(Calls::creations, 1);
    }
    EXPECT_EQ(swapchain->GetPresentMode(), vk::PresentModeKHR::eMailbox);
    // A presented frame shows that the rebuilt swapchain works, beyond merely reporting the right
    // mode.
    EXPECT_TRUE(PresentFrame());
    OrvexSettings::Get().vsync = true;
    testing::internal::CaptureStdout();
    swapchain->UpdateVsync();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Swapchain: VSync on (Fifo)\n");
    EXPECT_EQ(swapchain->GetPresentMode(), vk::PresentModeKHR::eFifo);
    EXPECT_TRUE(PresentFrame());
}

TEST_F(Swapchain, FailedPresentModeQueryFallsBackToFifoAndKeepsTheOldSetting) {
    Make();
    OrvexSettings::Get().vsync = false;
    {
        // The hook takes a plain function pointer, so the lambda captures nothing and is converted
        // explicitly to the entry point's type. It fails both the call that asks for the count and
        // the one that would fill the list.
        DispatchHook hook{Dispatcher().vkGetPhysicalDeviceSurfacePresentModesKHR,
                          PFN_vkGetPhysicalDeviceSurfacePresentModesKHR{
                              [](VkPhysicalDevice, VkSurfaceKHR, u32*, VkPresentModeKHR*) {
                                  return VK_ERROR_SURFACE_LOST_KHR;
                              }}};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        swapchain->UpdateVsync();
        // The mode line is printed only for a change that succeeded; the failure goes to stderr as
        // an error.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_THAT(testing::internal::GetCapturedStderr(),
                    HasSubstr("GPU [Render] <Error> vk_swapchain.cpp:"));
        EXPECT_EQ(swapchain->GetPresentMode(), vk::PresentModeKHR::eFifo);
    }
    // The failed query must not leave the swapchain unusable.
    EXPECT_TRUE(PresentFrame());
    // The failed query recorded nothing, so the next update sees the change again.
    testing::internal::CaptureStdout();
    swapchain->UpdateVsync();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Swapchain: VSync off (Mailbox)\n");
}

TEST_F(Swapchain, AcquireAndPresentWalkTheFrameIndexAndSurviveARebuild) {
    Make();
    const u32 count = swapchain->GetImageCount();
    // Two frames beyond the image count make the index wrap: with four images it reads 1, 2, 3, 0,
    // 1, 2. It ends away from zero, so the reset after the rebuild is visible.
    for (u32 i = 0; i < count + 2; ++i) {
        ASSERT_TRUE(PresentFrame()) << i;
        EXPECT_EQ(swapchain->GetFrameIndex(), (i + 1) % count);
    }
    swapchain->Recreate(WIDTH, HEIGHT);
    EXPECT_EQ(swapchain->GetFrameIndex(), 0u);
    for (u32 i = 0; i < count; ++i) {
        ASSERT_TRUE(PresentFrame()) << i;
    }
}

TEST_F(Swapchain, AWindowResizeRecreatesAtTheNewSize) {
    Make();
    EXPECT_TRUE(PresentFrame());
    ResizeWindow(800, 450);
    // The window already has its new size here. An X11 surface reports the window's size as its
    // current extent, and that decides the swapchain's extent over the requested numbers.
    swapchain->Recreate(800, 450);
    EXPECT_EQ(swapchain->GetExtent(), (vk::Extent2D{800, 450}));
    EXPECT_EQ(swapchain->GetWidth(), 800u);
    EXPECT_TRUE(PresentFrame());
    EXPECT_TRUE(PresentFrame());
    // Goes back to the size the other tests expect of the shared window, and covers shrinking as
    // well as growing.
    ResizeWindow(WIDTH, HEIGHT);
    swapchain->Recreate(WIDTH, HEIGHT);
    EXPECT_EQ(swapchain->GetExtent(), (vk::Extent2D{WIDTH, HEIGHT}));
    EXPECT_TRUE(PresentFrame());
}

// With fewer images after a rebuild, an acquire slot past the new count would index past the
// semaphores.
TEST_F(Swapchain, AShrinkingRebuildStartsTheFrameIndexOver) {
    Make();
    ASSERT_EQ(swapchain->GetImageCount(), 4u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(PresentFrame());
    }
    // Index 3 is valid for four images but out of range for the three that the rebuild will make.
    ASSERT_EQ(swapchain->GetFrameIndex(), 3u);
    // The lambda cannot capture and still be a function pointer, so the original is reached
    // through a static.
    static PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR real = nullptr;
    {
        DispatchHook hook{Dispatcher().vkGetPhysicalDeviceSurfaceCapabilitiesKHR,
                          PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR{
                              [](VkPhysicalDevice device, VkSurfaceKHR surface,
                                 VkSurfaceCapabilitiesKHR* caps) {
                                  const VkResult result = real(device, surface, caps);
                                  // Capping the maximum at the driver's minimum of 3 turns the
                                  // usual 3 + 1 into 3.
                                  caps->maxImageCount = caps->minImageCount;
                                  return result;
                              }}};
        // Has to be set before Recreate, which queries the capabilities through the hook.
        real = hook.Original();
        swapchain->Recreate(WIDTH, HEIGHT);
    }
    ASSERT_EQ(swapchain->GetImageCount(), 3u);
    EXPECT_EQ(swapchain->GetFrameIndex(), 0u);
    // Four frames on three images take the index through 1, 2, 0, 1, so the wrap at the new count
    // is covered too.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(PresentFrame()) << i;
        EXPECT_LT(swapchain->GetFrameIndex(), 3u);
    }
}

TEST_F(Swapchain, OutOfDateAcquireAsksForARebuildUntilOneHappens) {
    Make();
    {
        // The replacement returns without touching the driver, so no image is acquired and the
        // semaphore stays unsignalled.
        DispatchHook hook{Dispatcher().vkAcquireNextImageKHR,
                          PFN_vkAcquireNextImageKHR{[](VkDevice, VkSwapchainKHR, u64, VkSemaphore,
                                                       VkFence, u32*) {
                              return VK_ERROR_OUT_OF_DATE_KHR;
                          }}};
        EXPECT_FALSE(swapchain->AcquireNextImage());
    }
    // The driver's own acquire succeeds now, and the swapchain still wants its rebuild.
    EXPECT_FALSE(swapchain->AcquireNextImage());
    // Only the rebuild clears the request; a later acquire that would have worked does not.
    swapchain->Recreate(WIDTH, HEIGHT);
    EXPECT_TRUE(PresentFrame());
}

TEST_F(Swapchain, SuboptimalPresentAdvancesTheFrameAndAsksForARebuild) {
    Make();
    static PFN_vkQueuePresentKHR real = nullptr;
    {
        DispatchHook hook{Dispatcher().vkQueuePresentKHR,
                          PFN_vkQueuePresentKHR{[](VkQueue queue, const VkPresentInfoKHR* info) {
                              // The real present runs first, so the image is really handed back
                              // and its semaphore consumed. Only success is turned into
                              // suboptimal; a genuine error passes through unchanged.
                              const VkResult result = real(queue, info);
                              return result == VK_SUCCESS ? VK_SUBOPTIMAL_KHR : result;
                          }}};
        real = hook.Original();
        EXPECT_FALSE(PresentFrame());
    }
    // The image was presented despite the false result, so the frame index has to move on. It also
    // shows that the failure came from the present and not from the acquire.
    EXPECT_EQ(swapchain->GetFrameIndex(), 1u);
    EXPECT_FALSE(swapchain->AcquireNextImage());
    // This form of Recreate is for a caller that already holds the submit mutex and hands its lock
    // over.
    std::unique_lock lock{Vulkan::Scheduler::submit_mutex};
    swapchain->Recreate(WIDTH, HEIGHT, lock);
    // PresentFrame locks the same mutex on this thread, so the lock has to be released first.
    lock.unlock();
    EXPECT_EQ(swapchain->GetFrameIndex(), 0u);
    EXPECT_TRUE(PresentFrame());
}

TEST_F(Swapchain, UnchangedHdrStateDoesNothing) {
    Make();
    const CountCalls calls;
    // HDR is off already, so asking for off must return before the costly device wait and rebuild.
    swapchain->SetHDR(false);
    EXPECT_EQ(Calls::device_waits, 0);
    EXPECT_EQ(Calls::creations, 0);
    EXPECT_FALSE(swapchain->IsHdrEnabled());
}

// Each rebuild waits for the whole device, which needs the queue to itself: another thread that
// submits meanwhile must be kept out by the submit mutex.
TEST_F(Swapchain, RebuildsWhileAnotherThreadSubmits) {
    Make();
    // A second scheduler on the same instance. The submit mutex is a static of the class, so both
    // schedulers are governed by the same one.
    Vulkan::Scheduler other{Instance(), false};
    std::atomic<bool> stop{false};
    std::atomic<int> submissions{0};
    std::thread submitter{[&] {
        // Keeps submitting without a pause, so that some submissions are likely to fall inside
        // each rebuild.
        while (!stop.load()) {
            other.Flush();
            ++submissions;
        }
        // Finishes this scheduler's work on the thread that submitted it, before the thread ends.
        other.Finish();
    }};
    // Waits for the first submission, so the rebuilds do not all happen before the other thread
    // has got going.
    while (submissions.load() == 0) {
        std::this_thread::yield();
    }
    for (int i = 0; i < 6; ++i) {
        swapchain->Recreate(WIDTH, HEIGHT);
        EXPECT_TRUE(PresentFrame());
    }
    stop = true;
    // The thread uses locals of this test by reference, so it has to end before they go out of
    // scope.
    submitter.join();
    EXPECT_GT(submissions.load(), 0);
}

TEST_F(Swapchain, ResultsItCannotSurviveStopTheProcess) {
    Make();
    // One ordinary frame first, so that a stop in the cases below comes from the faked result and
    // not from a swapchain that did not work.
    PresentFrame();
    orvex::test::ExpectGpuStops({
        {"acquire",
         [&] {
             DispatchHook hook{Dispatcher().vkAcquireNextImageKHR,
                               PFN_vkAcquireNextImageKHR{[](VkDevice, VkSwapchainKHR, u64, VkSemaphore,
                                                            VkFence, u32*) {
                                   return VK_ERROR_DEVICE_LOST;
                               }}};
             swapchain->AcquireNextImage();
         },
         "Unreachable code!"},
        {"present",
         [&] {
             DispatchHook hook{Dispatcher().vkQueuePresentKHR,
                               PFN_vkQueuePresentKHR{[](VkQueue, const VkPresentInfoKHR*) {
                                   return VK_ERROR_SURFACE_LOST_KHR;
                               }}};
             // No image is acquired for this call; the replacement answers without reaching the
             // driver, so only the handling of its result is tested.
             swapchain->Present();
         },
         "Assertion Failed!\nSwapchain presentation failed: ErrorSurfaceLostKHR"},
    });
    // A timeout also ends the process, so the call runs in a forked child, and the text it left on
    // stderr is checked here for the name of the result.
    const orvex::test::ChildResult acquire = orvex::test::RunForked([&] {
        DispatchHook hook{Dispatcher().vkAcquireNextImageKHR,
                          PFN_vkAcquireNextImageKHR{[](VkDevice, VkSwapchainKHR, u64, VkSemaphore,
                                                       VkFence, u32*) { return VK_TIMEOUT; }}};
        swapchain->AcquireNextImage();
    });
    EXPECT_THAT(acquire.err, HasSubstr("Swapchain acquire returned unknown result Timeout"));
}

} // namespace
