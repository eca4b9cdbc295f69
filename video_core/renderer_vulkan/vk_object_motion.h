// Object motion: per-vertex screen motion of the game's moving geometry, written by the draws into an
// eighth colour attachment. This form is switched off: no pipeline asks for motion outputs, no draw
// gets motion parameters and no motion image exists.
#pragma once

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_motion_history.h"

namespace Vulkan {

class Instance;
class Scheduler;
struct RenderState;

class ObjectMotion {
public:
    ObjectMotion(const Instance& instance, Scheduler& scheduler);
    ~ObjectMotion();

    ObjectMotion(const ObjectMotion&) = delete;
    ObjectMotion& operator=(const ObjectMotion&) = delete;

    // Motion is written at all: off here.
    bool Enabled() const {
        return false;
    }
    // Advances the per-frame state; once per frame, at its display pass.
    void OnFrameStart() {
        ++frame;
    }
    // The vertices an indexed draw references; `fetch` yields the index data when it must be read.
    // Nothing is tracked while motion is off, so no draw's indices are read.
    template <typename Fetch>
    Motion::IndexRangeCache::Result IndexRange(const Motion::IndexRangeCache::Key&, Fetch&&) {
        return {};
    }
    // The motion parameter entry of the draw: 0, no motion.
    u32 PrepareDraw(const Motion::Draw&) {
        return 0;
    }
    // Places the motion image as colour attachment 7 of a pass whose pipeline writes motion; no
    // pipeline does while motion is off.
    void Attach(RenderState& state, u32 width, u32 height);

    u64 Frame() const {
        return frame;
    }

private:
    u64 frame = 0;
};

} // namespace Vulkan
