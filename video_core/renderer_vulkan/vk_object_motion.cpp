#include "video_core/renderer_vulkan/vk_object_motion.h"

#include "common/assert.h"

namespace Vulkan {

ObjectMotion::ObjectMotion(const Instance&, Scheduler&) {}

ObjectMotion::~ObjectMotion() = default;

void ObjectMotion::Attach(RenderState&, u32, u32) {
    UNREACHABLE_MSG("Object motion attached while it is off");
}

} // namespace Vulkan
