/*
 * Recognises camera matrices in constant blocks, keeps the latest two accepted cameras and derives
 * the transform from the current view space to the previous one. OnConstants and
 * OnBrasmereConstants share the `taken` flag, so one camera at most is accepted between two
 * display passes. RecordMotion and the debug overlay push the same Constants layout to their
 * compute shaders, and PreserveBrasmereDepth copies the scene depth once both cameras are valid.
 * OnDisplayPass has to end the frame, since it drops the depth image id and reopens the flags.
 */
#include "video_core/renderer_vulkan/vk_camera_motion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/assert.h"
#include "runtime/core_services.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_dump_file.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"
#include "video_core/texture_cache/texture_cache.h"

#include "embedded_shaders/camera_motion_comp.h"
#include "embedded_shaders/camera_motion_debug_comp.h"

namespace Vulkan {

namespace BrasmereCamera {

namespace {

constexpr size_t block_floats = 984;

bool Near0(f32 value, f32 tolerance) {
    return std::abs(value) <= tolerance;
}

} // namespace

bool Read(std::span<const f32> f, Camera& camera) {
    // The exact size keeps every index below in range. On any failed test the function returns
    // before it writes to `camera`, so the caller's camera is complete or untouched.
    if (f.size() != block_floats) {
        return false;
    }
    // Every float read below is finite, so no NaN slips through a comparison.
    if (!std::all_of(f.begin() + 4, f.begin() + 32, [](f32 v) { return std::isfinite(v); })) {
        return false;
    }
    // Floats 4 to 19 are read as a 4x4 projection in rows. Only entries 4, 9, 14, 15 and 18 may
    // differ from zero, so an off-centre projection, with a value at 6 or 10, is refused too.
    for (const size_t zero : {5, 6, 7, 8, 10, 11, 12, 13, 16, 17, 19}) {
        if (!Near0(f[zero], 1e-5f)) {
            return false;
        }
    }
    if (f[4] < 0.05f || f[4] > 100.0f || f[9] < 0.05f || f[9] > 100.0f) {
        return false;
    }
    if (!Near0(f[18] + 1.0f, 1e-5f)) {
        return false;
    }
    const f32 c = f[14];
    const f32 d = f[15];
    // With both signs fixed, the two quotients below are positive. For c = -1.25 and d = -0.5 the
    // near plane is 0.4 and the far plane -0.5 / -0.25 = 2. An infinite far plane, c = -1, fails
    // here, and a c just below -1 may still overflow, which the finite test catches.
    if (!(c < -1.0f) || !(d < 0.0f)) {
        return false;
    }
    const f32 near = d / c;
    const f32 far = d / (c + 1.0f);
    if (!std::isfinite(far) || !(near > 0.001f) || !(near < far)) {
        return false;
    }
    const std::array<f32, 3> a{f[20], f[21], f[22]};
    const std::array<f32, 3> b{f[24], f[25], f[26]};
    const std::array<f32, 3> r{f[28], f[29], f[30]};
    const auto dot = [](const std::array<f32, 3>& x, const std::array<f32, 3>& y) {
        return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
    };
    constexpr f32 tolerance = 0.003f;
    const auto unit = [&](const std::array<f32, 3>& x) { return Near0(dot(x, x) - 1.0f, tolerance); };
    const auto orthogonal = [&](const std::array<f32, 3>& x, const std::array<f32, 3>& y) {
        return Near0(dot(x, y), tolerance) && Near0(dot(y, x), tolerance);
    };
    if (!unit(a) || !unit(b) || !unit(r) || !orthogonal(a, b) || !orthogonal(a, r) || !orthogonal(b, r)) {
        return false;
    }
    // Unit length and right angles also hold for a mirrored basis, whose determinant is -1. Only a
    // proper rotation passes.
    const f32 determinant = a[0] * (b[1] * r[2] - b[2] * r[1]) - a[1] * (b[0] * r[2] - b[2] * r[0]) +
                            a[2] * (b[0] * r[1] - b[1] * r[0]);
    if (!Near0(determinant - 1.0f, tolerance)) {
        return false;
    }
    // Since the three rows form a rotation, the inverse is its transpose with the translation
    // rotated back and negated. No general matrix inversion is needed, but the result is only as
    // exact as the tolerances above allow.
    const f32 tx = f[23], ty = f[27], tz = f[31];
    // The inverse of the camera transform with its third axis negated: +z points into the screen.
    camera.view = {a[0], b[0], r[0], -(a[0] * tx + b[0] * ty + r[0] * tz),
                   a[1], b[1], r[1], -(a[1] * tx + b[1] * ty + r[1] * tz),
                   -a[2], -b[2], -r[2], a[2] * tx + b[2] * ty + r[2] * tz};
    camera.inverse_view = {a[0], a[1], -a[2], tx, b[0], b[1], -b[2], ty, r[0], r[1], -r[2], tz};
    // The third term changes sign because the view's z axis was flipped. With c = -1.25 and d =
    // -0.5, depth is (1.25 z - 0.5) / z, which is 0 at z = 0.4 and 1 at z = 2.
    camera.projection = {f[4], f[9], -c, d};
    return true;
}

} // namespace BrasmereCamera

namespace {

constexpr vk::ShaderStageFlags compute_stage = vk::ShaderStageFlagBits::eCompute;
constexpr u64 debug_history_bytes =
    u64{CameraMotion::debug_max_width} * CameraMotion::debug_max_height * sizeof(u32);
// Bits of the disabled-optimizations mask that pick the debug picture; the lowest set one wins.
constexpr u32 debug_mode_first_bit = 20;
// Modes 1 to 4 sit on bits 20 to 23 of the mask.
constexpr u32 debug_modes = 4;
constexpr u32 log_period = 200;

// Process-wide limits of the repeated messages.
u32 snapshot_wait_reports = 0;
// Counts overlays that got past the size and format check; the matrices are printed on every
// 200th.
u32 overlay_calls = 0;
bool overlay_warned = false;

bool EnvBeginsWithOne(const char* name) {
    const char* value = std::getenv(name);
    // Only the first character counts, so "10" also turns the option on, and an unset variable
    // leaves it off.
    return value != nullptr && value[0] == '1';
}

bool UpscalerNone() {
    const char* value = std::getenv("ORVEX_UPSCALER");
    return value != nullptr && std::strcmp(value, "none") == 0;
}

struct ComputePass {
    vk::UniqueDescriptorSetLayout set_layout;
    vk::UniquePipelineLayout layout;
    vk::UniquePipeline pipeline;
};

// Builds one compute pipeline whose binding numbers are the positions in `bindings`, so that order
// must match the shader and the descriptor writes made when recording. The set layout is for push
// descriptors, so no pool or descriptor set has to be allocated or kept alive. The push constant
// range covers a whole Constants for both passes.
ComputePass MakeComputePass(vk::Device device, std::span<const vk::DescriptorType> bindings,
                            std::span<const u32> code) {
    std::vector<vk::DescriptorSetLayoutBinding> layout_bindings;
    for (u32 i = 0; i < bindings.size(); ++i) {
        layout_bindings.push_back({i, bindings[i], 1, compute_stage});
    }
    ComputePass pass;
    pass.set_layout = Check<"create camera motion set layout">(
        device.createDescriptorSetLayoutUnique(vk::DescriptorSetLayoutCreateInfo{
            vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, layout_bindings}));
    const vk::PushConstantRange push_range{compute_stage, 0, sizeof(CameraMotion::Constants)};
    const vk::DescriptorSetLayout set_layout = *pass.set_layout;
    pass.layout = Check<"create camera motion pipeline layout">(
        device.createPipelineLayoutUnique(vk::PipelineLayoutCreateInfo{{}, set_layout, push_range}));
    const vk::ShaderModule module = CompileSPV(code, device);
    ASSERT(module);
    const vk::ComputePipelineCreateInfo pipeline_ci{
        {}, vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eCompute, module, "main"},
        *pass.layout};
    pass.pipeline = Check<"create camera motion pipeline">(device.createComputePipelineUnique(nullptr, pipeline_ci));
    // A shader module is no longer needed once the pipeline has been created from it.
    device.destroyShaderModule(module);
    return pass;
}

vk::WriteDescriptorSet ImageWrite(u32 binding, vk::DescriptorType type, const vk::DescriptorImageInfo* info) {
    return vk::WriteDescriptorSet{{}, binding, 0, 1, type, info};
}

} // namespace

CameraMotion::CameraMotion(const Instance& instance_, Scheduler& scheduler_,
                           VideoCore::TextureCache& texture_cache_, Runtime& runtime_)
    : instance{instance_}, scheduler{scheduler_}, texture_cache{texture_cache_}, runtime{runtime_},
      debug{EnvBeginsWithOne("ORVEX_DEBUG_MOTION")}, enabled{!UpscalerNone()} {
    // The two passes do not depend on each other: the debug overlay can run while the motion pass
    // is off, and then motion_pipeline stays null.
    if (enabled) {
        CreateMotionPass();
    }
    if (debug) {
        CreateDebugPass();
        std::printf("GPU: camera motion debug overlay on\n");
    }
}

CameraMotion::~CameraMotion() {
    // The snapshot and the debug buffers may still be in use by submitted work.
    if (snapshot.image || debug_history[0]) {
        scheduler.Finish();
    }
}

void CameraMotion::CreateMotionPass() {
    // In binding order: scene depth, motion output, object motion. RecordMotion writes its
    // descriptors in the same order.
    constexpr std::array bindings{vk::DescriptorType::eSampledImage, vk::DescriptorType::eStorageImage,
                                  vk::DescriptorType::eSampledImage};
    ComputePass pass = MakeComputePass(instance.GetDevice(), bindings, CAMERA_MOTION_COMP);
    motion_set_layout = std::move(pass.set_layout);
    motion_layout = std::move(pass.layout);
    motion_pipeline = std::move(pass.pipeline);
}

void CameraMotion::CreateDebugPass() {
    // In binding order: scene depth, display image, last frame's history, this frame's history.
    constexpr std::array bindings{vk::DescriptorType::eSampledImage, vk::DescriptorType::eStorageImage,
                                  vk::DescriptorType::eStorageBuffer, vk::DescriptorType::eStorageBuffer};
    ComputePass pass = MakeComputePass(instance.GetDevice(), bindings, CAMERA_MOTION_DEBUG_COMP);
    debug_set_layout = std::move(pass.set_layout);
    debug_layout = std::move(pass.layout);
    debug_pipeline = std::move(pass.pipeline);
    // Two buffers are made so that one can be read while the other is written; Overlay swaps their
    // roles on each run.
    for (std::unique_ptr<VideoCore::Buffer>& buffer : debug_history) {
        buffer = std::make_unique<VideoCore::Buffer>(instance, scheduler, 0, debug_history_bytes,
                                                     VideoCore::MemoryType::DeviceLocal, "");
    }
}

// ---- Cameras ----

void CameraMotion::OnConstants(const f32* c) {
    // NaN fails each test; the render size must also fit the integers it becomes.
    constexpr f32 largest_size = 65536.0f;
    // The block is recognised by its values: exactly 3000 at index 0, its reciprocal at index 1
    // within 0.1 percent, and a plausible render size at 4 and 5. No length is passed in, so the
    // caller must provide at least 192 readable floats, the end of the last matrix copied below.
    // Once a camera is taken, further matches are ignored until the next display pass.
    if (c == nullptr || !(c[0] == 3000.0f) || !(c[4] >= 64.0f) || !(c[5] >= 64.0f) ||
        !(c[4] <= largest_size) || !(c[5] <= largest_size) || !(std::abs(c[1] * 3000.0f - 1.0f) <= 0.001f) ||
        taken) {
        return;
    }
    // The shift happens only for an accepted block, so a rejected one leaves the pair of cameras
    // as it was.
    previous = current;
    std::copy_n(c + 8, 12, current.view.begin());
    std::copy_n(c + 180, 12, current.inverse_view.begin());
    // These are entries (0,0), (1,1), (2,2) and (2,3) of a 4x4 matrix stored in rows from index
    // 52; the rest is not kept.
    current.projection = {c[52], c[57], c[62], c[63]};
    // A NaN or an infinity in any matrix would reach every motion vector and the near and far
    // planes the providers get.
    const auto finite = [](std::span<const f32> values) {
        return std::all_of(values.begin(), values.end(), [](f32 v) { return std::isfinite(v); });
    };
    // A bad camera is stored but marked invalid, and it still uses up this frame's turn. It
    // becomes `previous` at the next accepted block, so code that needs both cameras waits for two
    // good ones in a row.
    current.valid = c[52] != 0.0f && c[57] != 0.0f && finite(current.view) &&
                    finite(current.inverse_view) && finite(current.projection);
    const std::array<u32, 2> size{static_cast<u32>(c[4]), static_cast<u32>(c[5])};
    if (size != scene_size) {
        std::printf("Camera motion: scene render size %ux%u\n", size[0], size[1]);
        scene_size = size;
    }
    taken = true;
}

void CameraMotion::OnBrasmereConstants(const f32* data, u64 size) {
    // The depth image must already be known, because this block is not asked for a render size;
    // the size comes from that image below.
    if (data == nullptr || taken || size != brasmere_block_bytes || !gbuffer_depth) {
        return;
    }
    BrasmereCamera::Camera camera;
    // A block that fails leaves `taken` unset, so a later block in the same frame can still supply
    // the camera.
    if (!BrasmereCamera::Read({data, brasmere_block_bytes / sizeof(f32)}, camera)) {
        return;
    }
    VideoCore::Image& depth = texture_cache.GetImage(gbuffer_depth);
    texture_cache.TouchImage(depth);
    previous = current;
    // The cast assigns only the matrices of the base part, so `valid` has to be set separately.
    static_cast<BrasmereCamera::Camera&>(current) = camera;
    current.valid = true;
    const std::array<u32, 2> depth_size{depth.info.size.width, depth.info.size.height};
    if (depth_size != scene_size) {
        std::printf("Brasmere camera candidate: %ux%u, projection %.6f %.6f %.6f %.6f\n", depth_size[0],
                    depth_size[1], camera.projection[0], camera.projection[1], camera.projection[2],
                    camera.projection[3]);
        scene_size = depth_size;
    }
    taken = true;
}

void CameraMotion::OnDisplayPass(Common::SlotId display_id) {
    // The overlay runs first because it still needs the depth id and both cameras, which the code
    // below may drop.
    if (debug && display_id && gbuffer_depth && current.valid && previous.valid) {
        Overlay(display_id);
    }
    // No camera was accepted since the last display pass, so the stored pair no longer describes
    // neighbouring frames. The test must come before `taken` is cleared.
    if (!taken) {
        ForgetCameras();
    }
    taken = false;
    depth_preserved = false;
    gbuffer_depth = {};
}

std::array<f32, 12> CameraMotion::Reprojection() const {
    // Computes previous.view times current.inverse_view, both 3x4 in rows with an implied last row
    // of 0 0 0 1. If the camera moved from x = 0 to x = 1 without turning, m[3] becomes 1: a point
    // at x = 0 in the current view was at x = 1 in the previous one.
    std::array<f32, 12> m{};
    for (u32 i = 0; i < 3; ++i) {
        for (u32 j = 0; j < 4; ++j) {
            f32 sum = 0.0f;
            for (u32 k = 0; k < 3; ++k) {
                sum += previous.view[i * 4 + k] * current.inverse_view[k * 4 + j];
            }
            m[i * 4 + j] = sum;
        }
        // This is the implied last row's share: its 1 multiplies the previous translation, which
        // the loop over three rows leaves out.
        m[i * 4 + 3] += previous.view[i * 4 + 3];
    }
    return m;
}

// `mode` means different things to the two shaders: for the motion pass it is 1 when object motion
// is valid, for the overlay it selects the debug picture.
CameraMotion::Constants CameraMotion::MakeConstants(u32 width, u32 height, u32 mode) const {
    return Constants{
        .reproject = Reprojection(),
        .proj = current.projection,
        .prev_proj = previous.projection,
        .size = {static_cast<f32>(width), static_cast<f32>(height)},
        .jitter = jitter,
        .previous_jitter = previous_jitter,
        .mode = mode,
    };
}

f32 CameraMotion::VerticalFov() const {
    // The second projection term is the cotangent of half the angle, so a value of 1 gives 2 *
    // atan(1), or 90 degrees, in radians.
    return 2.0f * std::atan(1.0f / current.projection[1]);
}

f32 CameraMotion::Near() const {
    // Solves for the view depth at which the projected depth is 0: terms 1.25 and -0.5 give 0.4.
    return -current.projection[3] / current.projection[2];
}

f32 CameraMotion::Far() const {
    const f32 a = current.projection[2];
    // Solves for the view depth at which the projected depth is 1: terms 1.25 and -0.5 give 0.5 /
    // 0.25 = 2. At a = 1 the quotient would be infinite and below it the sign would flip, so those
    // cases, like an invalid camera, return 3000.
    return current.valid && a > 1.0f ? -current.projection[3] / (a - 1.0f) : 3000.0f;
}

std::array<std::array<f32, 4>, 3> CameraMotion::TaaDepthParameters() const {
    const std::array<f32, 12> m = Reprojection();
    // The last vector is the third row of the reprojection. Its dot product with a current view
    // position (x, y, z, 1) is that point's depth in the previous view.
    return {current.projection, previous.projection, std::array<f32, 4>{m[8], m[9], m[10], m[11]}};
}

vk::ImageView CameraMotion::ObjectMotionView() const {
    return object_motion != nullptr && object_motion->Enabled() ? object_motion->MotionView() : vk::ImageView{};
}

vk::Image CameraMotion::ObjectMotionImage(u32 width, u32 height) const {
    // Unlike ObjectMotionView, this also requires an attached image of exactly the requested size,
    // and returns a null handle otherwise.
    if (object_motion == nullptr || !object_motion->Enabled() || !object_motion->Attached() ||
        object_motion->ImageWidth() != width || object_motion->ImageHeight() != height) {
        return {};
    }
    return object_motion->MotionImage();
}

// ---- The motion pass ----

void CameraMotion::RecordMotion(vk::CommandBuffer cmdbuf, vk::ImageView depth, vk::ImageView motion,
                                u32 width, u32 height) {
    if (!motion_pipeline) {
        return;
    }
    // The layout has a third image binding that needs a view in any case, so the depth view fills
    // it while there is no object motion, and mode stays 0.
    vk::ImageView object_input = depth;
    u32 mode = 0;
    if (object_motion != nullptr && object_motion->Enabled()) {
        bool valid = false;
        // PrepareRead is given the command buffer, so it is called ahead of the bind and the
        // dispatch; whatever it records then comes before the shader's reads.
        object_input = object_motion->PrepareRead(cmdbuf, width, height, valid);
        mode = valid ? 1 : 0;
    }
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, *motion_pipeline);
    // No barrier for the depth or motion image is recorded here. The caller must have both in the
    // general layout and ready for compute access.
    const vk::DescriptorImageInfo depth_info{{}, depth, vk::ImageLayout::eGeneral};
    const vk::DescriptorImageInfo motion_info{{}, motion, vk::ImageLayout::eGeneral};
    const vk::DescriptorImageInfo object_info{{}, object_input, vk::ImageLayout::eGeneral};
    const std::array writes{ImageWrite(0, vk::DescriptorType::eSampledImage, &depth_info),
                            ImageWrite(1, vk::DescriptorType::eStorageImage, &motion_info),
                            ImageWrite(2, vk::DescriptorType::eSampledImage, &object_info)};
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *motion_layout, 0, writes);
    const Constants constants = MakeConstants(width, height, mode);
    cmdbuf.pushConstants(*motion_layout, compute_stage, 0, sizeof(constants), &constants);
    // Rounds up to whole groups of 8x8 pixels so that the right and bottom edges are covered: a
    // width of 1366 gives 171 groups, or 1368 pixels.
    cmdbuf.dispatch((width + 7) / 8, (height + 7) / 8, 1);
}

// ---- The title's depth snapshot ----

void CameraMotion::PreserveBrasmereDepth(u64 address) {
    // The first successful copy of a frame is kept, and later calls do nothing until OnDisplayPass
    // clears the flag.
    if (depth_preserved) {
        return;
    }
    if (!current.valid || !previous.valid || !gbuffer_depth) {
        // The counter moves only when a camera was taken this frame, and values 0 to 3 print, so
        // the message appears four times per process.
        if (taken && snapshot_wait_reports++ <= 3) {
            std::printf("Brasmere: depth snapshot waiting for camera history (current %u, previous %u, "
                        "depth %u)\n",
                        current.valid ? 1u : 0u, previous.valid ? 1u : 0u, gbuffer_depth ? 1u : 0u);
        }
        return;
    }
    VideoCore::Image& depth = texture_cache.GetImage(gbuffer_depth);
    texture_cache.TouchImage(depth);
    // Only the depth image noted for this frame, in this exact format, is copied. A mismatch
    // leaves depth_preserved unset, so a later call with the right address can still succeed.
    if (depth.info.guest_address != address || depth.info.pixel_format != vk::Format::eD32SfloatS8Uint) {
        return;
    }
    // Vulkan does not allow an image copy inside a render pass, so rendering ends first.
    scheduler.EndRendering();
    const u32 width = depth.info.size.width;
    const u32 height = depth.info.size.height;
    const vk::Format format = depth.info.pixel_format;
    if (width != snapshot_width || height != snapshot_height || format != snapshot_format) {
        // The old snapshot may still be read by submitted work.
        scheduler.Finish();
        // The view goes before the image it refers to is replaced.
        snapshot_view.reset();
        snapshot = VideoCore::UniqueImage{instance.GetDevice(), instance.GetAllocator(), scheduler};
        vk::ImageCreateInfo image_ci{};
        image_ci.imageType = vk::ImageType::e2D;
        image_ci.format = format;
        image_ci.extent = vk::Extent3D{width, height, 1};
        image_ci.mipLevels = 1;
        image_ci.arrayLayers = 1;
        image_ci.samples = vk::SampleCountFlagBits::e1;
        image_ci.tiling = vk::ImageTiling::eOptimal;
        image_ci.usage = vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
                         vk::ImageUsageFlagBits::eSampled;
        image_ci.sharingMode = vk::SharingMode::eExclusive;
        image_ci.initialLayout = vk::ImageLayout::eUndefined;
        snapshot.Create(image_ci);
        // The view selects depth alone, as a sampled view of a combined depth and stencil image
        // must name a single aspect.
        snapshot_view = Check<"create depth snapshot view">(
            instance.GetDevice().createImageViewUnique(vk::ImageViewCreateInfo{
                {}, snapshot.image, vk::ImageViewType::e2D, format, {},
                {vk::ImageAspectFlagBits::eDepth, 0, 1, 0, 1}}));
        snapshot_width = width;
        snapshot_height = height;
        snapshot_format = format;
        std::printf("Brasmere: preserve scene depth %ux%u before HUD clear\n", width, height);
    }
    // The source has to be in the transfer layout, with earlier writes to it visible, before the
    // copy recorded below reads it.
    runtime.Transit(&depth, vk::ImageLayout::eTransferSrcOptimal, vk::PipelineStageFlagBits2::eAllTransfer,
                    vk::AccessFlagBits2::eTransferRead);
    runtime.FlushBarriers();
    const vk::Image source = depth.GetImage();
    const vk::Image target = snapshot.image;
    // The lambda captures handles and sizes by value, so it does not depend on these locals or on
    // when the scheduler runs it.
    scheduler.Record([source, target, width, height](vk::CommandBuffer cmdbuf) {
        // Both aspects change layout; only the depth is copied.
        const vk::ImageAspectFlags aspects = vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil;
        // The old layout is given as undefined, which lets the driver discard the previous
        // snapshot. That costs nothing for depth, which is fully overwritten; the stencil contents
        // are undefined from here on.
        Motion::RecordImageBarrier(cmdbuf, Motion::ImageBarrier(target, aspects, vk::ImageLayout::eUndefined,
                                                                vk::ImageLayout::eTransferDstOptimal,
                                                                vk::PipelineStageFlagBits2::eAllTransfer,
                                                                vk::AccessFlagBits2::eTransferWrite));
        const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eDepth, 0, 0, 1};
        const vk::ImageCopy region{layers, {}, layers, {}, vk::Extent3D{width, height, 1}};
        cmdbuf.copyImage(source, vk::ImageLayout::eTransferSrcOptimal, target,
                         vk::ImageLayout::eTransferDstOptimal, region);
        vk::ImageMemoryBarrier2 readable =
            Motion::ImageBarrier(target, aspects, vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eGeneral,
                                 vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderRead);
        // The source side must name the copy's write; otherwise a compute shader could read the
        // snapshot before the copy has finished.
        readable.srcStageMask = vk::PipelineStageFlagBits2::eAllTransfer;
        readable.srcAccessMask = vk::AccessFlagBits2::eTransferWrite;
        Motion::RecordImageBarrier(cmdbuf, readable);
    });
    depth_preserved = true;
}

// ---- The debug view and the dump ----

namespace {

u32 DebugMode() {
    // The mask is read on every call, so the picture can change while the program runs. With bits
    // 21 and 22 set, the loop stops at mode 2; with none of the four set, it returns 0.
    const u64 mask = runtime_disabled_optimizations.load(std::memory_order_relaxed);
    for (u32 mode = 1; mode <= debug_modes; ++mode) {
        if ((mask >> (debug_mode_first_bit + mode - 1)) & 1) {
            return mode;
        }
    }
    return 0;
}

} // namespace

bool CameraMotion::OverlayFits(vk::Format depth_format, vk::Extent2D depth_size, vk::Format display_format,
                               bool display_storage, vk::Extent2D display_size) {
    // The shader writes into the display image, which therefore needs storage usage, and one
    // dispatch covers both images, which therefore need equal sizes. The limit is on the pixel
    // count and not on each side, so 2160x3840 fits as well.
    const bool depth_fits = depth_format == vk::Format::eD32Sfloat || depth_format == vk::Format::eD32SfloatS8Uint;
    const bool display_fits = display_format == vk::Format::eR8G8B8A8Unorm && display_storage;
    // The history buffers hold one word per pixel of a 3840x2160 display.
    const bool size_fits = depth_size == display_size &&
                           u64{display_size.width} * display_size.height <= u64{debug_max_width} * debug_max_height;
    return depth_fits && display_fits && size_fits;
}

void CameraMotion::Overlay(Common::SlotId display_id) {
    VideoCore::Image& depth = texture_cache.GetImage(gbuffer_depth);
    VideoCore::Image& display = texture_cache.GetImage(display_id);
    texture_cache.TouchImage(depth);
    texture_cache.TouchImage(display);
    const vk::Format depth_format = depth.info.pixel_format;
    const vk::Format display_format = display.info.pixel_format;
    const u32 width = display.info.size.width;
    const u32 height = display.info.size.height;
    if (!OverlayFits(depth_format, {depth.info.size.width, depth.info.size.height}, display_format,
                     static_cast<bool>(display.usage_flags & vk::ImageUsageFlagBits::eStorage), {width, height})) {
        // Reported once per process, since the same mismatch would otherwise print on every frame.
        if (!overlay_warned) {
            overlay_warned = true;
            std::printf("Camera motion: overlay skipped (depth %s, frame %s %ux%u)\n",
                        vk::to_string(depth_format).c_str(), vk::to_string(display_format).c_str(), width,
                        height);
        }
        return;
    }
    const vk::Device device = instance.GetDevice();
    // Both views are made anew for this one dispatch and handed to the deferred operation at the
    // end, because the recorded commands still refer to them after this function returns.
    const vk::ImageView depth_view = Check<"create motion debug depth view">(
        device.createImageView(vk::ImageViewCreateInfo{{}, depth.GetImage(), vk::ImageViewType::e2D, depth_format,
                                                       {}, {vk::ImageAspectFlagBits::eDepth, 0, 1, 0, 1}}));
    const vk::ImageView display_view = Check<"create motion debug display view">(device.createImageView(
        vk::ImageViewCreateInfo{{}, display.GetImage(), vk::ImageViewType::e2D, vk::Format::eR8G8B8A8Unorm, {},
                                {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}}));
    scheduler.EndRendering();
    runtime.Transit(&depth, vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits2::eComputeShader,
                    vk::AccessFlagBits2::eShaderRead);
    // The display image is declared for reading as well as writing, as the pass works on it in
    // place.
    runtime.Transit(&display, vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits2::eComputeShader,
                    vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite);
    runtime.FlushBarriers();

    const Constants constants = MakeConstants(width, height, DebugMode());
    if (++overlay_calls % log_period == 0) {
        const Frame& c = current;
        const std::array<f32, 12> r = constants.reproject;
        std::printf("Camera motion: proj %g %g %g %g prev %g %g %g %g\n"
                    "  view  %8.4f %8.4f %8.4f %9.3f | %8.4f %8.4f %8.4f %9.3f | %8.4f %8.4f %8.4f %9.3f\n"
                    "  reproj %8.4f %8.4f %8.4f %9.4f | %8.4f %8.4f %8.4f %9.4f | %8.4f %8.4f %8.4f %9.4f\n"
                    "  depth %s %ux%u, frame %ux%u\n",
                    c.projection[0], c.projection[1], c.projection[2], c.projection[3], previous.projection[0],
                    previous.projection[1], previous.projection[2], previous.projection[3], c.view[0], c.view[1],
                    c.view[2], c.view[3], c.view[4], c.view[5], c.view[6], c.view[7], c.view[8], c.view[9],
                    c.view[10], c.view[11], r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10],
                    r[11], vk::to_string(depth_format).c_str(), depth.info.size.width, depth.info.size.height,
                    width, height);
    }
    // The buffer written now is the one read as history on the next run: with index 0, buffer 0 is
    // written and buffer 1 read, then the index flips to 1 and the roles change over. Both handles
    // must be fetched before the flip.
    const vk::Buffer next_frame = debug_history[debug_history_index]->Handle();
    const vk::Buffer prev_frame = debug_history[debug_history_index ^ 1]->Handle();
    debug_history_index ^= 1;
    scheduler.Record([pipeline = *debug_pipeline, layout = *debug_layout, depth_view, display_view, prev_frame,
                      next_frame, constants, width, height](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        const vk::DescriptorImageInfo depth_info{{}, depth_view, vk::ImageLayout::eGeneral};
        const vk::DescriptorImageInfo display_info{{}, display_view, vk::ImageLayout::eGeneral};
        const vk::DescriptorBufferInfo prev_info{prev_frame, 0, VK_WHOLE_SIZE};
        const vk::DescriptorBufferInfo next_info{next_frame, 0, VK_WHOLE_SIZE};
        const std::array writes{
            ImageWrite(0, vk::DescriptorType::eSampledImage, &depth_info),
            ImageWrite(1, vk::DescriptorType::eStorageImage, &display_info),
            vk::WriteDescriptorSet{{}, 2, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &prev_info},
            vk::WriteDescriptorSet{{}, 3, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &next_info}};
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, writes);
        cmdbuf.pushConstants(layout, compute_stage, 0, sizeof(constants), &constants);
        // Last frame's history writes come before this frame's reads and writes of the buffers.
        const vk::MemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eComputeShader,
                                         vk::AccessFlagBits2::eShaderWrite,
                                         vk::PipelineStageFlagBits2::eComputeShader,
                                         vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite};
        vk::DependencyInfo dependency{};
        dependency.memoryBarrierCount = 1;
        dependency.pMemoryBarriers = &barrier;
        cmdbuf.pipelineBarrier2(dependency);
        cmdbuf.dispatch((width + 7) / 8, (height + 7) / 8, 1);
    });
    // Destroying the views here directly would pull them from under work that has not yet
    // executed.
    scheduler.DeferOperation([device, depth_view, display_view] {
        device.destroyImageView(depth_view);
        device.destroyImageView(display_view);
    });
}

void CameraMotion::DumpState(int frame) const {
    std::string text;
    const auto line = [&text](const char* label, std::span<const f32> values) {
        text += label;
        for (const f32 value : values) {
            char number[32];
            // Nine significant digits are enough to restore any 32-bit float exactly, so the dump
            // can be used to repeat the calculation. The longest such number fits well within the
            // 32 characters.
            std::snprintf(number, sizeof(number), " %.9g", value);
            text += number;
        }
        text += '\n';
    };
    line("current_view", current.view);
    line("previous_view", previous.view);
    line("current_projection", current.projection);
    line("previous_projection", previous.projection);
    // The matrix is not stored anywhere; it is computed from the two cameras dumped above and
    // matches them.
    line("reproject", Reprojection());
    line("jitter", jitter);
    line("previous_jitter", previous_jitter);
    // The frame number is padded to three digits, so frame 7 becomes f007_camera.txt and names
    // sort in order up to 999.
    const std::string path = fmt::format("{}/f{:03d}_camera.txt", DumpFolderFromEnvironment(), frame);
    WriteDumpFile(path, {reinterpret_cast<const u8*>(text.data()), text.size()});
}

} // namespace Vulkan
