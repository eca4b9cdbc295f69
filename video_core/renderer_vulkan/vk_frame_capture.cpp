#include "video_core/renderer_vulkan/vk_frame_capture.h"

namespace Vulkan {

std::string PassCensus::Format(const State&) {
    return {};
}

void FrameCapture::OnFlip(u64) {}

void FrameCapture::AddDisplayBuffer(u64) {}

void FrameCapture::Request() {}

std::string FrameCapture::LastResult() {
    return {};
}

bool FrameCapture::IsDisplayBuffer(u64) {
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
