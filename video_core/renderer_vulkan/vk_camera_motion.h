// Camera motion: the game's camera found in its scene constants, kept for the current and the
// previous frame, and the per-pixel motion the temporal upscaler reads. This form is switched off
// (as with the upscaler off): it takes no camera and records no motion pass, but keeps the frame's
// scene depth and jitter as the draw path hands them over.
#pragma once

#include <array>

#include "common/slot_vector.h"
#include "common/types.h"

namespace VideoCore {
class TextureCache;
}

namespace Vulkan {

class Instance;
class ObjectMotion;
class Runtime;
class Scheduler;

class CameraMotion {
public:
    // A frame's camera: world to view and back (three rows of four), and the projection's x and y
    // scale with the depth terms A and B (stored depth = A + B / view depth).
    struct Camera {
        std::array<f32, 12> view{};
        std::array<f32, 12> inverse_view{};
        std::array<f32, 4> projection{};
        bool valid = false;
    };

    CameraMotion(const Instance& instance, Scheduler& scheduler,
                 VideoCore::TextureCache& texture_cache, Runtime& runtime);
    ~CameraMotion();

    CameraMotion(const CameraMotion&) = delete;
    CameraMotion& operator=(const CameraMotion&) = delete;

    // Given by the rasterizer right after construction.
    void SetObjectMotion(ObjectMotion* motion) {
        object_motion = motion;
    }

    // The scene depth target of the frame's G-buffer pass.
    void OnGBufferPass(Common::SlotId depth_id) {
        gbuffer_depth = depth_id;
    }
    // The frame's display pass ends its scene: the scene depth is forgotten.
    void OnDisplayPass(Common::SlotId display_id);
    // Constant blocks offered by the scene's draws; no camera is taken from them here.
    void OnConstants(const f32* data);
    void OnBrasmereConstants(const f32* data, u32 size);
    // Keeps a copy of the depth image at `address` before the game clears it; nothing to keep
    // while no motion pass reads it.
    void PreserveBrasmereDepth(u64 address);
    // Forgets both cameras, as after a history reset.
    void ForgetCameras() {
        current.valid = false;
        previous.valid = false;
    }

    // False only with the upscaler switched off, which this form always is.
    bool enabled = false;
    // The motion debug view (its own switch); off here.
    bool debug = false;
    ObjectMotion* object_motion = nullptr;
    Camera current;
    Camera previous;
    // A camera was taken since the last display pass.
    bool taken = false;
    std::array<f32, 2> jitter{};
    std::array<f32, 2> previous_jitter{};
    // The scene render size last reported; 0 x 0 until a camera is taken.
    std::array<u32, 2> scene_size{};
    Common::SlotId gbuffer_depth{};
};

} // namespace Vulkan
