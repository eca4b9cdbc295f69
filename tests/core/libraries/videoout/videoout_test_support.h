// What the video-out tests share: a presenter whose frames are tokens and which records what it was
// asked, a command processor that runs posted commands at once or holds them until the test runs
// them, and a fixture that installs a fresh driver over both for every test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/elf_info.h"
#include "common/thread.h"
#include "core/libraries/gnmdriver/command_processor.h"
#include "core/libraries/videoout/driver.h"
#include "core/libraries/videoout/video_out.h"
#include "video_core/presenter_interface.h"

namespace VideoOutTest {

using namespace std::chrono_literals;
using Libraries::VideoOut::BufferAttribute;
using Libraries::VideoOut::BufferAttributeGroup;
using Libraries::VideoOut::PixelFormat;
using Libraries::VideoOut::VideoOutDriver;
using Libraries::VideoOut::VideoOutPort;

// Polls `done` until it holds or `timeout` passes.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// One Present call.
struct Presented {
    u64 address;               // 0 for a black frame
    bool on_present_scheduler;  // a black frame the present thread drew before the port opened
    bool reuse;
    std::string thread;
    std::chrono::steady_clock::time_point time;
};

class RecordingPresenter final : public VideoCore::PresenterInterface {
public:
    struct Token {
        u64 address;
        bool on_present_scheduler;
    };

    Vulkan::Frame* PrepareFrame(const BufferAttributeGroup& group, u64 address) override {
        Add(fmt::format("PrepareFrame({:#x}, {}x{})", address, group.attrib.width,
                        group.attrib.height));
        return Make(address, false);
    }
    Vulkan::Frame* PrepareBlankFrame(bool on_present_scheduler) override {
        if (!on_present_scheduler) {
            Add("PrepareBlankFrame");
        }
        return Make(0, on_present_scheduler);
    }
    Vulkan::Frame* PrepareLastFrame() override {
        std::scoped_lock lock{mutex};
        return last;
    }
    void Present(Vulkan::Frame* frame, bool reuse) override {
        const Token& token = *reinterpret_cast<Token*>(frame);
        Presented record{token.address, token.on_present_scheduler, reuse,
                         Common::GetCurrentThreadName(), std::chrono::steady_clock::now()};
        std::function<void(const Presented&)> hook;
        {
            std::scoped_lock lock{mutex};
            presented.push_back(record);
            if (!reuse) {
                last = frame;
            }
            hook = on_present;
        }
        if (!token.on_present_scheduler) {
            Add(fmt::format("Present({:#x})", token.address));
        }
        if (hook) {
            hook(record);
        }
        cv.notify_all();
    }
    void RegisterVideoOutSurface(const BufferAttributeGroup& group, u64 address) override {
        Add(fmt::format("Surface({:#x}, {})", address,
                        Libraries::VideoOut::GetPixelFormatString(group.attrib.pixel_format)));
    }
    bool IsHdrSupported() const override {
        return hdr_supported;
    }
    void SetHDR(bool enable) override {
        Add(fmt::format("SetHDR({})", enable));
    }
    void SetPostProcessGamma(float value) override {
        std::scoped_lock lock{mutex};
        gamma = value;
    }
    void SetPostProcessHdr(u32 hdr) override {
        Add(fmt::format("PostProcessHdr({})", hdr));
    }
    void OnFlip(u64 address) override {
        {
            std::scoped_lock lock{mutex};
            flip_times.push_back(std::chrono::steady_clock::now());
        }
        Add(fmt::format("OnFlip({:#x})", address));
    }
    void AddDisplayBuffer(u64 address) override {
        Add(fmt::format("DisplayBuffer({:#x})", address));
    }

    // The calls so far, except the present thread's black frames before the port opened.
    std::vector<std::string> Take() {
        std::scoped_lock lock{mutex};
        return std::exchange(calls, {});
    }
    // Waits until the calls (kept for the next Take) hold `line`.
    bool WaitFor(const std::string& line, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock{mutex};
        return cv.wait_for(lock, timeout, [&] {
            return std::find(calls.begin(), calls.end(), line) != calls.end();
        });
    }
    std::vector<Presented> Presents() {
        std::scoped_lock lock{mutex};
        return presented;
    }
    void OnPresent(std::function<void(const Presented&)> hook) {
        std::scoped_lock lock{mutex};
        on_present = std::move(hook);
    }
    // When the present thread took each flip.
    std::vector<std::chrono::steady_clock::time_point> FlipTimes() {
        std::scoped_lock lock{mutex};
        return flip_times;
    }
    float Gamma() {
        std::scoped_lock lock{mutex};
        return gamma;
    }

    bool hdr_supported = false;

private:
    void Add(std::string call) {
        {
            std::scoped_lock lock{mutex};
            calls.push_back(std::move(call));
        }
        cv.notify_all();
    }
    Vulkan::Frame* Make(u64 address, bool on_present_scheduler) {
        std::scoped_lock lock{mutex};
        tokens.push_back(std::make_unique<Token>(Token{address, on_present_scheduler}));
        return reinterpret_cast<Vulkan::Frame*>(tokens.back().get());
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> calls;
    std::vector<Presented> presented;
    std::vector<std::chrono::steady_clock::time_point> flip_times;
    std::vector<std::unique_ptr<Token>> tokens;
    Vulkan::Frame* last = nullptr;
    std::function<void(const Presented&)> on_present;
    float gamma = 1.0f;
};

// Posted commands run at once, or, while held, when the test runs them: the flips' preparation
// then waits as it would behind a busy GPU thread.
class RecordingProcessor final : public Libraries::GnmDriver::CommandProcessor {
public:
    void SubmitGfx(std::span<const u32>, std::span<const u32>) override {}
    void SubmitAsc(u32, std::span<const u32>) override {}
    void SubmitDone() override {}
    bool IsGpuIdle() const override {
        return true;
    }
    Common::SlotVector<AmdGpu::Liverpool::AscQueueInfo>& ComputeRings() override {
        return rings;
    }
    void SendCommand(Common::UniqueFunction<void> command) override {
        {
            std::scoped_lock lock{mutex};
            if (hold) {
                held.push_back(std::move(command));
                return;
            }
        }
        command();
    }
    void BindVideoOutPort(VideoOutPort* port) override {
        std::scoped_lock lock{mutex};
        bound = port;
    }
    VideoOutPort* BoundVideoOutPort() const override {
        std::scoped_lock lock{mutex};
        return bound;
    }

    void Hold(bool on) {
        std::scoped_lock lock{mutex};
        hold = on;
    }
    // Runs the held commands, oldest first.
    void RunHeld() {
        std::deque<Common::UniqueFunction<void>> commands;
        {
            std::scoped_lock lock{mutex};
            commands = std::move(held);
        }
        for (auto& command : commands) {
            command();
        }
    }

private:
    mutable std::mutex mutex;
    bool hold = false;
    std::deque<Common::UniqueFunction<void>> held;
    VideoOutPort* bound = nullptr;
    Common::SlotVector<AmdGpu::Liverpool::AscQueueInfo> rings;
};

inline BufferAttribute Attribute(u32 width = 1280, u32 height = 720) {
    BufferAttribute attribute{};
    Libraries::VideoOut::sceVideoOutSetBufferAttribute(&attribute, PixelFormat::A8R8G8B8Srgb, 0, 0,
                                                       width, height, width);
    return attribute;
}

// Attribute word of a title that may output HDR10.
inline constexpr u32 HdrTitleAttribute = 1u << 29;

// A fresh driver per test over the recorders.
class DriverTest : public testing::Test {
protected:
    void SetUp() override {
        FillTitle(0);
        Restart();
    }
    // Replaces the driver by a new one over the same recorders.
    void Restart() {
        Libraries::VideoOut::InstallDriver(nullptr);
        Libraries::VideoOut::InstallDriver(VideoOutDriver::Create(1920, 1080, gpu, presenter));
        driver = Libraries::VideoOut::CurrentDriver();
        port = driver->GetPort(1);
    }
    void TearDown() override {
        Libraries::VideoOut::InstallDriver(nullptr);
    }
    static void FillTitle(u32 attribute) {
        Common::ElfInfo::Fill("Video out test", "CUSA00001", 0x04508001, attribute);
    }
    // Opens the port and registers `count` buffers from slot 0 at 0x1000, 0x2000, ...
    s32 OpenWithBuffers(s32 count) {
        EXPECT_EQ(Libraries::VideoOut::sceVideoOutOpen(255, 0, 0, nullptr), 1);
        std::vector<void*> addresses;
        for (s32 i = 0; i < count; ++i) {
            addresses.push_back(reinterpret_cast<void*>(u64(0x1000) * (i + 1)));
        }
        const BufferAttribute attribute = Attribute();
        return Libraries::VideoOut::sceVideoOutRegisterBuffers(1, 0, addresses.data(), count,
                                                               &attribute);
    }
    Libraries::VideoOut::FlipStatus CurrentFlipStatus() {
        Libraries::VideoOut::FlipStatus status{};
        EXPECT_EQ(Libraries::VideoOut::sceVideoOutGetFlipStatus(1, &status), 0);
        return status;
    }
    // Waits until `count` flips have been taken since the port opened.
    bool WaitForFlips(u64 count) {
        return WaitUntil([&] { return CurrentFlipStatus().count >= count; });
    }
    u64 VblankCount() {
        Libraries::VideoOut::SceVideoOutVblankStatus status{};
        EXPECT_EQ(Libraries::VideoOut::sceVideoOutGetVblankStatus(1, &status), 0);
        return status.count;
    }

    RecordingPresenter presenter;
    RecordingProcessor gpu;
    VideoOutDriver* driver = nullptr;
    VideoOutPort* port = nullptr;
};

} // namespace VideoOutTest
