#include "video_core/renderer_vulkan/vk_frame_capture.h"

#include <array>
#include <mutex>

#include <fmt/format.h>

namespace Vulkan {

namespace {

// Display buffers as the video-out driver registers them: written by its thread, read by the
// thread that records draws at every draw into a colour target, so reads take no lock. Entries are
// only ever added; an address registered again is not added twice.
constexpr u32 MAX_DISPLAY_BUFFERS = 64;
std::array<std::atomic<u64>, MAX_DISPLAY_BUFFERS> display_buffers{};
std::atomic<u32> num_display_buffers{0};
std::mutex display_buffers_mutex;

} // namespace

std::string PassCensus::Format(const State& state) {
    static constexpr std::array<const char*, 4> SAMPLE_MODES{"equal", "mixed-amd", "mixed-nv",
                                                             "forced-equal"};
    static constexpr std::array<const char*, 3> DEPTH_CLEARS{"none", "register", "htile"};
    const auto digit = [](u8 value) { return static_cast<char>('0' + value); };
    const auto name = [](const auto& names, u8 value) {
        return value < names.size() ? names[value] : "?";
    };
    std::string samples;
    for (const u8 count : state.color_samples) {
        samples += samples.empty() ? "" : ",";
        samples += std::to_string(count);
    }
    std::string text = fmt::format(
        "state samples c{} d{} r{} {} shading {} | stencil t{} w{} c{} | zclear {} | ds {} | fb {} "
        "| area {}x{}",
        samples.empty() ? "0" : samples, state.depth_samples, state.raster_samples,
        name(SAMPLE_MODES, state.sample_mode), digit(state.sample_shading),
        digit(state.stencil_test), digit(state.stencil_write), digit(state.stencil_clear),
        name(DEPTH_CLEARS, state.depth_clear),
        state.depth_layout.empty() ? "-" : state.depth_layout, digit(state.feedback_loop),
        state.area_width, state.area_height);
    if (state.depth_width != 0 &&
        (state.depth_width != state.area_width || state.depth_height != state.area_height)) {
        text += fmt::format(" (depth {}x{})", state.depth_width, state.depth_height);
    }
    return text;
}

void FrameCapture::OnFlip(u64) {}

void FrameCapture::AddDisplayBuffer(u64 address) {
    std::scoped_lock lock{display_buffers_mutex};
    const u32 count = num_display_buffers.load(std::memory_order_relaxed);
    if (address == 0 || IsDisplayBuffer(address) || count == MAX_DISPLAY_BUFFERS) {
        return;
    }
    display_buffers[count].store(address, std::memory_order_relaxed);
    num_display_buffers.store(count + 1, std::memory_order_release);
}

void FrameCapture::Request() {}

std::string FrameCapture::LastResult() {
    return {};
}

bool FrameCapture::IsDisplayBuffer(u64 address) {
    const u32 count = num_display_buffers.load(std::memory_order_acquire);
    for (u32 i = 0; i < count; ++i) {
        if (display_buffers[i].load(std::memory_order_relaxed) == address) {
            return true;
        }
    }
    return false;
}

void FrameCapture::BeginPass(const VideoCore::ImageInfo* const*, u32, const VideoCore::ImageInfo*,
                             std::string_view) {}

void FrameCapture::Draw(u64, u64, u32, u32) {}

void FrameCapture::Dispatch(u64, u32, u32, u32) {}

void FrameCapture::Buffer(u64, u32, u64, const void*, u64) {}

void FrameCapture::Sampled(const VideoCore::ImageInfo&, bool) {}

void FrameCapture::ImageBinding(u64, u32, const VideoCore::ImageInfo&,
                                const VideoCore::ImageViewInfo&) {}

void FrameCapture::Note(std::string_view) {}

void FrameCapture::Poll() {}

} // namespace Vulkan
