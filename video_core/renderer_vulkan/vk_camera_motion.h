// Camera motion: the game's camera found in its scene constants, kept for the current and the
// previous frame, and the compute pass that turns the scene depth into per-pixel motion for the
// temporal upscaler. It also keeps a copy of the title's scene depth from before the HUD clears it,
// and offers a debug picture of depth and motion over the display image.
#pragma once

#include <array>
#include <memory>
#include <span>

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/image.h"

namespace VideoCore {
class Buffer;
class TextureCache;
} // namespace VideoCore

namespace Vulkan {

class Instance;
class ObjectMotion;
class Runtime;
class Scheduler;

namespace BrasmereCamera {

// A frame's camera: world to view and back (three rows of four, +z into the screen), and the
// projection's x and y scale with the depth terms A and B (stored depth = A + B / view depth).
struct Camera {
    std::array<f32, 12> view{};
    std::array<f32, 12> inverse_view{};
    std::array<f32, 4> projection{};
};

// The title's 984-float camera block: a projection and an orthonormal camera transform. False when
// the block is anything else; `camera` is then unspecified.
bool Read(std::span<const f32> block, Camera& camera);

} // namespace BrasmereCamera

class CameraMotion {
public:
    struct Frame : BrasmereCamera::Camera {
        bool valid = false;
    };

    // The push constants of the motion and the debug pass (std430, 108 bytes).
    struct Constants {
        std::array<f32, 12> reproject;
        std::array<f32, 4> proj;
        std::array<f32, 4> prev_proj;
        std::array<f32, 2> size;
        std::array<f32, 2> jitter;
        std::array<f32, 2> previous_jitter;
        u32 mode;
    };
    static_assert(sizeof(Constants) == 108);

    // Bytes of the generic camera block and of the title's.
    static constexpr u64 camera_block_bytes = 864;
    static constexpr u64 brasmere_block_bytes = 3936;
    // Display pixels the debug view's history buffers hold.
    static constexpr u32 debug_max_width = 3840;
    static constexpr u32 debug_max_height = 2160;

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
    // An 864-byte constant block of a G-buffer draw; the frame's first camera block is taken.
    void OnConstants(const f32* data);
    // A vertex-stage constant block of a G-buffer draw in title mode.
    void OnBrasmereConstants(const f32* data, u64 size);
    // Copies the scene depth at `address` before the game clears it for the HUD.
    void PreserveBrasmereDepth(u64 address);
    // The frame's display pass ends its scene: the debug view is drawn, and a frame without a
    // camera forgets both.
    void OnDisplayPass(Common::SlotId display_id);
    // Forgets both cameras, as after a history reset.
    void ForgetCameras() {
        current.valid = false;
        previous.valid = false;
    }

    // Records the motion pass: `depth` a sampled view of the scene depth, `motion` a storage view
    // of an rg16f image of at least width x height, both in general layout. No barriers.
    void RecordMotion(vk::CommandBuffer cmdbuf, vk::ImageView depth, vk::ImageView motion, u32 width,
                      u32 height);

    f32 VerticalFov() const;
    f32 Near() const;
    f32 Far() const;
    // Current and previous projection and the reprojection's depth row.
    std::array<std::array<f32, 4>, 3> TaaDepthParameters() const;
    vk::ImageView ObjectMotionView() const;
    vk::Image ObjectMotionImage(u32 width, u32 height) const;

    // Writes the frame's camera numbers into the dump directory as f<frame>_camera.txt.
    void DumpState(int frame) const;

    // Whether the debug view can paint over a display: 32-bit depth and a storage RGBA8 display of
    // the same size, within the pixels the history buffers hold.
    static bool OverlayFits(vk::Format depth_format, vk::Extent2D depth_size, vk::Format display_format,
                            bool display_storage, vk::Extent2D display_size);

    // Current view space into the previous one: previous view times current inverse view.
    std::array<f32, 12> Reprojection() const;
    Constants MakeConstants(u32 width, u32 height, u32 mode) const;

    bool HasMotionPass() const {
        return static_cast<bool>(motion_pipeline);
    }
    bool HasDebugPass() const {
        return static_cast<bool>(debug_pipeline);
    }
    vk::Image DepthSnapshot() const {
        return snapshot.image;
    }
    vk::ImageView DepthSnapshotView() const {
        return *snapshot_view;
    }

    const Instance& instance;
    Scheduler& scheduler;
    VideoCore::TextureCache& texture_cache;
    Runtime& runtime;
    // ORVEX_DEBUG_MOTION begins with '1'.
    bool debug = false;
    // False only with ORVEX_UPSCALER=none.
    bool enabled = true;

private:
    void CreateMotionPass();
    void CreateDebugPass();
    void Overlay(Common::SlotId display_id);

    vk::UniqueDescriptorSetLayout motion_set_layout;
    vk::UniquePipelineLayout motion_layout;
    vk::UniquePipeline motion_pipeline;

public:
    ObjectMotion* object_motion = nullptr;
    Frame current;
    Frame previous;
    // A camera was taken since the last display pass.
    bool taken = false;

    // The title's scene depth from before the HUD clear.
    VideoCore::UniqueImage snapshot;
    vk::UniqueImageView snapshot_view;
    u32 snapshot_width = 0;
    u32 snapshot_height = 0;
    vk::Format snapshot_format = vk::Format::eUndefined;
    bool depth_preserved = false;

    std::array<f32, 2> jitter{};
    std::array<f32, 2> previous_jitter{};
    // The scene render size last reported; 0 x 0 until a camera is taken.
    std::array<u32, 2> scene_size{};
    Common::SlotId gbuffer_depth{};

private:
    vk::UniqueDescriptorSetLayout debug_set_layout;
    vk::UniquePipelineLayout debug_layout;
    vk::UniquePipeline debug_pipeline;
    std::array<std::unique_ptr<VideoCore::Buffer>, 2> debug_history;
    u32 debug_history_index = 0;
};

} // namespace Vulkan
