#include "video_core/renderer_vulkan/vk_camera_motion.h"

namespace Vulkan {

CameraMotion::CameraMotion(const Instance&, Scheduler&, VideoCore::TextureCache&, Runtime&) {}

CameraMotion::~CameraMotion() = default;

void CameraMotion::OnDisplayPass(Common::SlotId) {
    gbuffer_depth = {};
    taken = false;
}

void CameraMotion::OnConstants(const f32*) {}

void CameraMotion::OnBrasmereConstants(const f32*, u32) {}

void CameraMotion::PreserveBrasmereDepth(u64) {}

} // namespace Vulkan
