// Camera motion over the real texture cache on the software driver: camera recognition in both block
// forms, the motion pass and the debug view against a CPU model of their arithmetic, the title's
// depth snapshot and the state dump.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/core_services.h"
#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"
#include "tests/support/scoped_env.h"
#include "tests/video_core/texture_cache/texture_cache_fixture.h"
#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"
#include "video_core/renderer_vulkan/vk_render_state.h"

namespace {

using TextureCacheTest::MiB;
using TextureCacheTest::TextureCacheFixture;
using Vulkan::CameraMotion;
using Vulkan::BrasmereCamera::Camera;

constexpr f32 nan = std::numeric_limits<f32>::quiet_NaN();

// ---- Cameras and their blocks ----

// A camera at `position` turned by `yaw` radians about the vertical axis, with a projection of
// the given scales and planes (stored depth = A + B / z).
Camera MakeCamera(std::array<f32, 3> position, f32 yaw, f32 sx = 1.2f, f32 sy = 2.1f, f32 n = 0.5f,
                  f32 f = 1000.0f) {
    // With a yaw of 0 the rows are the identity, so view x, y and z run along the world axes and
    // the camera looks towards +z.
    const f32 c = std::cos(yaw), s = std::sin(yaw);
    // Rotation rows of the world-to-view transform.
    const std::array<std::array<f32, 3>, 3> r{{{c, 0, -s}, {0, 1, 0}, {s, 0, c}}};
    // Both matrices are 3x4, row by row, with the translation at indices 3, 7 and 11. A view point
    // is R * (world - position), so the view's translation is -R * position, while the inverse
    // holds the transposed rotation and the position itself. For position (1.5, 0, 0) and yaw 0
    // the first view row is 1 0 -0 -1.5, signed zero included, and the dump test compares exactly
    // that text.
    Camera camera;
    for (int i = 0; i < 3; ++i) {
        f32 t = 0;
        for (int k = 0; k < 3; ++k) {
            camera.view[i * 4 + k] = r[i][k];
            camera.inverse_view[k * 4 + i] = r[i][k];
            t += r[i][k] * position[k];
        }
        camera.view[i * 4 + 3] = -t;
        camera.inverse_view[i * 4 + 3] = position[i];
    }
    // A = f / (f - n) and B = -n * f / (f - n) put stored depth 0 at z = n and 1 at z = f. The
    // defaults 0.5 and 1000 give A = 1.0005003 and B = -0.50025, so a stored depth of 0.9 lies at
    // z = 0.50025 / 0.1005 = 4.98. The depths chosen in the tests below rest on these defaults.
    camera.projection = {sx, sy, f / (f - n), -n * f / (f - n)};
    return camera;
}

// The 864-byte block with `camera` and a render size.
std::vector<f32> GenericBlock(const Camera& camera, f32 width = 1920, f32 height = 1080) {
    // 864 bytes are 216 floats. Entries not set here stay zero, and the tests change single
    // entries by index, so the positions below are part of what they check.
    std::vector<f32> c(CameraMotion::camera_block_bytes / 4, 0.0f);
    c[0] = 3000.0f;
    c[1] = 1.0f / 3000.0f;
    c[4] = width;
    c[5] = height;
    // The view fills entries 8 to 19 and the inverse view 180 to 191, so the translations' x and z
    // sit at 11 and 19, and at 183 and 191. The projection is a 4x4 matrix from entry 52: 57 and
    // 62 continue its diagonal and 63 is B, beside A.
    std::copy(camera.view.begin(), camera.view.end(), c.begin() + 8);
    std::copy(camera.inverse_view.begin(), camera.inverse_view.end(), c.begin() + 180);
    c[52] = camera.projection[0];
    c[57] = camera.projection[1];
    c[62] = camera.projection[2];
    c[63] = camera.projection[3];
    return c;
}

// The title's 984-float block: a projection and a camera transform with rows a, b, r and position t.
std::vector<f32> TitleBlock(std::array<f32, 3> a = {1, 0, 0}, std::array<f32, 3> b = {0, 1, 0},
                            std::array<f32, 3> r = {0, 0, 1}, std::array<f32, 3> t = {0, 0, 0}) {
    // Entries 4 to 19 are a 4x4 projection by rows and 20 to 31 a 3x4 transform by rows, with the
    // position in its last column (23, 27, 31). The -1 at entry 18 makes w = -z, so this camera
    // looks down its negative z axis, the opposite of MakeCamera's. The near plane is 0.2 / 1.001,
    // or about 0.2.
    std::vector<f32> f(984, 0.0f);
    f[4] = 1.5f;
    f[9] = 2.5f;
    f[14] = -1.001f;
    f[15] = -0.2f;
    f[18] = -1.0f;
    for (int i = 0; i < 3; ++i) {
        f[20 + i] = a[i];
        f[24 + i] = b[i];
        f[28 + i] = r[i];
    }
    f[23] = t[0];
    f[27] = t[1];
    f[31] = t[2];
    return f;
}

// ---- The CPU model of the passes ----

struct Model {
    // Taken from MakeConstants of the object under test, so a comparison with this model covers
    // the arithmetic done per pixel and not the making of the constants.
    CameraMotion::Constants k;

    // Steps shared by the motion pass and the debug view.
    struct Pixel {
        // The view depth is kept beside the motion because mode 2 of the debug view paints it.
        f32 z;
        bool sky;
        // In pixels, pointing from this pixel to where the same point was in the frame before,
        // with y growing downwards.
        std::array<f32, 2> motion;
    };
    Pixel At(u32 x, u32 y, f32 depth) const {
        // The jitter is in pixels, so it is divided by the size and taken off the pixel centre to
        // get the position an unjittered projection would give.
        const f32 u = (x + 0.5f) / k.size[0] - k.jitter[0] / k.size[0];
        const f32 v = (y + 0.5f) / k.size[1] - k.jitter[1] / k.size[1];
        const f32 nx = 2 * u - 1, ny = 1 - 2 * v;
        // A texel at the far value has no position, so it is treated as a direction: w = 0 drops
        // the translation column of the reprojection, and rotation alone moves it. Its z of 1 is
        // arbitrary because the later division cancels it.
        const bool sky = depth >= 1.0f;
        // This inverts depth = A + B / z. B is negative, so the clamp to at most -1e-8 keeps z
        // positive and finite even where a depth below 1 comes close to A.
        const f32 z = sky ? 1.0f : k.proj[3] / std::min(depth - k.proj[2], -1e-8f);
        const std::array<f32, 4> view{nx * z / k.proj[0], ny * z / k.proj[1], z, sky ? 0.0f : 1.0f};
        std::array<f32, 3> prev{};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 4; ++j) {
                prev[i] += k.reproject[i * 4 + j] * view[j];
            }
        }
        // A point at or behind the previous camera would divide by zero or flip its sign; the
        // lower bound keeps the result finite.
        const f32 w = std::max(prev[2], 1e-4f);
        // For a camera that moved right by 1.7, a point at z = 4.98 had a view x larger by 1.7
        // before. That shifts u by 0.5 * 1.7 * 1.2 / 4.98 = 0.205, or 3.28 pixels in an image 16
        // wide. The v line subtracts because view y points up and image y down.
        const f32 pu = 0.5f * (prev[0] * k.prev_proj[0] / w) + 0.5f;
        const f32 pv = 0.5f - 0.5f * (prev[1] * k.prev_proj[1] / w);
        return {z, sky, {(pu - u) * k.size[0], (pv - v) * k.size[1]}};
    }
};

// Exponent 0 means a subnormal, mantissa * 2^-24. Otherwise the hidden bit 0x400 is added and the
// scale is 2^(exponent - 25): 0x3C00 has exponent 15, giving 1024 * 2^-10 = 1. Exponent 31 gets no
// case of its own and comes out as a finite value of 65536 or more, which fails a comparison with
// any motion expected here.
f32 HalfToFloat(u16 h) {
    const u32 sign = (h >> 15) & 1, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    f32 value = exponent == 0 ? std::ldexp(static_cast<f32>(mantissa), -24)
                              : std::ldexp(static_cast<f32>(mantissa | 0x400), static_cast<int>(exponent) - 25);
    return sign ? -value : value;
}

// Red is the low byte and alpha the high one, so 0xFF000000 is opaque black.
std::array<f32, 4> Unpack(u32 texel) {
    return {(texel & 0xFF) / 255.0f, ((texel >> 8) & 0xFF) / 255.0f, ((texel >> 16) & 0xFF) / 255.0f,
            (texel >> 24) / 255.0f};
}

// A depth surface at BASE + `offset`.
VideoCore::TextureCache::ImageDesc DepthSurface(u64 offset, u32 width, u32 height, vk::Format format) {
    // The flags are set by hand because the description starts as that of a plain linear surface.
    // ClearDepth chooses the aspects it clears from has_stencil, so the flag has to agree with the
    // format.
    VideoCore::TextureCache::ImageDesc desc =
        TextureCacheTest::LinearSurface(TextureCacheTest::BASE + offset, width, height, format);
    desc.info.props.is_depth = true;
    desc.info.props.has_stencil = format == vk::Format::eD32SfloatS8Uint;
    return desc;
}

// ---- The fixture ----

class CameraMotionTest : public TextureCacheFixture {
protected:
    // The debug tests do not go through this SetUp, since they need their environment variable in
    // place before Make runs.
    void SetUp() override {
        TextureCacheFixture::SetUp();
        Make();
    }
    // The camera goes first because it was given a raw pointer to the object motion, and both go
    // before the base tears down the scheduler, cache and runtime they were built on. The
    // optimisation mask is a global, so a bit left set would change the tests that follow in the
    // same process.
    void TearDown() override {
        camera.reset();
        object_motion.reset();
        runtime_disabled_optimizations.store(0);
        TextureCacheFixture::TearDown();
    }

    // Makes the camera motion (after the object motion, when one is wanted) and returns what it printed.
    std::string Make(bool with_object_motion = false) {
        // Old objects are destroyed in the same order as in TearDown, before the capture starts,
        // so the returned text holds just what construction printed. The constructors read the
        // environment, so variables have to be set before this call. GoogleTest allows one stdout
        // capture at a time: do not call Make inside Printed.
        camera.reset();
        object_motion.reset();
        testing::internal::CaptureStdout();
        if (with_object_motion) {
            object_motion = std::make_unique<Vulkan::ObjectMotion>(*instance, *scheduler);
        }
        camera = std::make_unique<CameraMotion>(*instance, *scheduler, *cache, *runtime);
        // Without object motion this passes a null pointer, which also keeps the new camera from
        // pointing at an object that was just destroyed.
        camera->SetObjectMotion(object_motion.get());
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    template <typename F>
    std::string Printed(F&& f) {
        // Captures do not nest, so the callable must call neither Printed nor Make.
        testing::internal::CaptureStdout();
        f();
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    // Writes the history directly, bypassing block recognition. The casts assign just the Camera
    // part, so the flags are set apart. `taken` is left alone: a test that then runs OnDisplayPass
    // has to set it too, or the pass counts the frame as one without a camera and drops both.
    void SetCameras(const Camera& before, const Camera& now) {
        static_cast<Camera&>(camera->previous) = before;
        static_cast<Camera&>(camera->current) = now;
        camera->previous.valid = camera->current.valid = true;
    }

    // Members are destroyed in reverse order, so the view goes before the image it looks at. Keep
    // the image first.
    struct TestImage {
        VideoCore::UniqueImage image;
        vk::UniqueImageView view;
    };
    TestImage MakeImage(vk::Format format, u32 width, u32 height, vk::ImageUsageFlags usage,
                        vk::ImageAspectFlags aspect) {
        // One level, one layer, one sample. The contents start undefined, so callers move the
        // image out of eUndefined with Barrier before using it.
        TestImage made{VideoCore::UniqueImage{instance->GetDevice(), instance->GetAllocator(), *scheduler}, {}};
        made.image.Create(vk::ImageCreateInfo{{}, vk::ImageType::e2D, format, vk::Extent3D{width, height, 1}, 1, 1,
                                              vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal, usage});
        made.view = instance->GetDevice()
                        .createImageViewUnique(vk::ImageViewCreateInfo{
                            {}, made.image.image, vk::ImageViewType::e2D, format, {}, {aspect, 0, 1, 0, 1}})
                        .value;
        return made;
    }

    // The fixture's list owns the buffer through a unique_ptr, so the returned reference survives
    // later additions to the list, and the buffer outlives the function that recorded work on it.
    VideoCore::Buffer& HostBuffer(u64 bytes) {
        return *readbacks.emplace_back(std::make_unique<VideoCore::Buffer>(
            *instance, *scheduler, 0, bytes, VideoCore::MemoryType::HostCached, "test"));
    }

    // Waits for all earlier commands and memory accesses and blocks all later ones, so callers
    // need not name stages. It covers level 0 and layer 0, and passing eUndefined as the old
    // layout discards the contents.
    static void Barrier(vk::CommandBuffer cmd, vk::Image image, vk::ImageAspectFlags aspect, vk::ImageLayout from,
                        vk::ImageLayout to) {
        vk::ImageMemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eAllCommands,
                                        vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
                                        vk::PipelineStageFlagBits2::eAllCommands,
                                        vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
                                        from, to, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image,
                                        {aspect, 0, 1, 0, 1}};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
    }

    // Runs the motion pass over `depth` (row by row) and returns the motion of each pixel.
    std::vector<std::array<f32, 2>> RunMotion(const std::vector<f32>& depth, u32 width, u32 height) {
        TestImage depth_image = MakeImage(vk::Format::eD32Sfloat, width, height,
                                          vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst,
                                          vk::ImageAspectFlagBits::eDepth);
        TestImage motion_image = MakeImage(vk::Format::eR16G16Sfloat, width, height,
                                           vk::ImageUsageFlagBits::eStorage | vk::ImageUsageFlagBits::eTransferSrc,
                                           vk::ImageAspectFlagBits::eColor);
        // The CPU's writes have to be flushed before the GPU copies from the buffer, and the
        // download invalidated before the CPU reads it, because cached host memory need not be
        // coherent.
        VideoCore::Buffer& upload = HostBuffer(depth.size() * 4);
        std::memcpy(upload.MappedData(), depth.data(), depth.size() * 4);
        upload.Flush(0, depth.size() * 4);
        // Four bytes a pixel: two half floats, x then y.
        VideoCore::Buffer& download = HostBuffer(u64{width} * height * 4);
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        const vk::Extent3D extent{width, height, 1};
        // The depth goes undefined, copy target, then eGeneral; the motion image goes straight to
        // eGeneral, since the pass overwrites all of it. RecordMotion receives both in eGeneral.
        Barrier(cmd, depth_image.image.image, vk::ImageAspectFlagBits::eDepth, vk::ImageLayout::eUndefined,
                vk::ImageLayout::eTransferDstOptimal);
        cmd.copyBufferToImage(upload.Handle(), depth_image.image.image, vk::ImageLayout::eTransferDstOptimal,
                              vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eDepth, 0, 0, 1}, {}, extent});
        Barrier(cmd, depth_image.image.image, vk::ImageAspectFlagBits::eDepth, vk::ImageLayout::eTransferDstOptimal,
                vk::ImageLayout::eGeneral);
        Barrier(cmd, motion_image.image.image, vk::ImageAspectFlagBits::eColor, vk::ImageLayout::eUndefined,
                vk::ImageLayout::eGeneral);
        camera->RecordMotion(cmd, *depth_image.view, *motion_image.view, width, height);
        Barrier(cmd, motion_image.image.image, vk::ImageAspectFlagBits::eColor, vk::ImageLayout::eGeneral,
                vk::ImageLayout::eTransferSrcOptimal);
        cmd.copyImageToBuffer(motion_image.image.image, vk::ImageLayout::eTransferSrcOptimal, download.Handle(),
                              vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, extent});
        // The commands have to be complete before the mapped download is read and before the two
        // local images go out of scope at return.
        Finish();
        download.Invalidate(0, u64{width} * height * 4);
        std::vector<std::array<f32, 2>> motion(u64{width} * height);
        const auto* halves = reinterpret_cast<const u16*>(download.MappedData());
        for (size_t i = 0; i < motion.size(); ++i) {
            motion[i] = {HalfToFloat(halves[i * 2]), HalfToFloat(halves[i * 2 + 1])};
        }
        return motion;
    }

    // Clears a depth image of the cache (its stencil to 7) as a game's clear would.
    void ClearDepth(Common::SlotId id, f32 value) {
        // The transition goes through the runtime so that the cache's record of the image's layout
        // stays true, and it is flushed first so that it precedes the clear in the command stream.
        VideoCore::Image& image = ImageOf(id);
        runtime->Transit(&image, vk::ImageLayout::eTransferDstOptimal, vk::PipelineStageFlagBits2::eClear,
                         vk::AccessFlagBits2::eTransferWrite);
        runtime->FlushBarriers();
        const vk::ImageAspectFlags aspects = image.info.props.has_stencil
                                                 ? vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil
                                                 : vk::ImageAspectFlagBits::eDepth;
        // The image handle, value and aspects are captured by value, so the recorded function does
        // not depend on this call's locals.
        scheduler->Record([target = image.GetImage(), value, aspects](vk::CommandBuffer cmd) {
            cmd.clearDepthStencilImage(target, vk::ImageLayout::eTransferDstOptimal,
                                       vk::ClearDepthStencilValue{value, 7}, vk::ImageSubresourceRange{aspects, 0, 1, 0, 1});
        });
    }

    // Fills the object-motion image with one texel through a cleared motion pass.
    void FillObjectMotion(u32 width, u32 height, std::array<f32, 4> texel) {
        // No draw is recorded: beginning and ending the rendering is enough, because the clear
        // writes the texel everywhere. The texel holds motion x, motion y, coverage and stored
        // depth. It is put in after Attach has filled the attachment, so that it is the value
        // BeginRendering sees.
        Vulkan::RenderState state{};
        state.width = static_cast<u16>(width);
        state.height = static_cast<u16>(height);
        state.num_layers = 1;
        object_motion->Attach(state, width, height);
        state.colors[Vulkan::ObjectMotion::attachment].clear_value = vk::ClearValue{vk::ClearColorValue{texel}};
        scheduler->BeginRendering(state);
        scheduler->EndRendering();
    }

    // Declared before the camera, so that it is destroyed after it: the camera keeps a raw pointer
    // to it.
    std::unique_ptr<Vulkan::ObjectMotion> object_motion;
    std::unique_ptr<CameraMotion> camera;
};

// ---- Recognition ----

TEST_F(CameraMotionTest, GenericBlocksAreRecognisedByTheirMarkersAndSize) {
    // A block counts as a camera when entry 0 is exactly 3000, entry 1 is its reciprocal within a
    // relative 0.001, and both sizes are at least 64. NaN fails because comparisons with it are
    // false.
    const Camera known = MakeCamera({1, 2, 3}, 0.3f);
    struct Case {
        const char* what;
        int index;
        f32 value;
        bool taken;
    };
    // Index -1 leaves the block as built. The scale cases straddle the limit: 1.000999 / 3000 is
    // off by 0.0999 percent and passes, 1.0011 / 3000 is off by 0.11 percent and does not.
    const Case cases[] = {
        {"the marker block", -1, 0, true},
        {"width 63", 4, 63.0f, false},
        {"height 63", 5, 63.0f, false},
        {"width 64", 4, 64.0f, true},
        {"marker NaN", 0, nan, false},
        {"marker off by a step", 0, std::nextafter(3000.0f, 0.0f), false},
        {"width NaN", 4, nan, false},
        {"scale within 0.001", 1, 1.000999f / 3000.0f, true},
        {"scale below within 0.001", 1, 0.999001f / 3000.0f, true},
        {"scale past 0.001", 1, 1.0011f / 3000.0f, false},
    };
    for (const Case& c : cases) {
        // A frame takes one camera, so without a new object the first accepted block would decide
        // all the later cases.
        Make();
        std::vector<f32> block = GenericBlock(known);
        if (c.index >= 0) {
            block[c.index] = c.value;
        }
        camera->OnConstants(block.data());
        EXPECT_EQ(camera->taken, c.taken) << c.what;
        EXPECT_EQ(camera->current.valid, c.taken) << c.what;
    }
}

// `taken` and `valid` are separate. A recognised block with a bad number still uses up the frame's
// camera, so a later block cannot replace it, but nothing may compute with it.
TEST_F(CameraMotionTest, ACameraWithANonFiniteValueIsTakenButInvalid) {
    const Camera known = MakeCamera({1, 2, 3}, 0.3f);
    const f32 inf = std::numeric_limits<f32>::infinity();
    struct Case {
        const char* what;
        int index;
        f32 value;
    };
    // Every value the motion pass and the providers read: projection, view and inverse view.
    const Case cases[] = {
        {"x scale NaN", 52, nan},        {"y scale infinite", 57, inf},
        {"A NaN", 62, nan},              {"B minus infinity", 63, -inf},
        {"view NaN", 8, nan},            {"view translation infinite", 19, inf},
        {"inverse view NaN", 180, nan},  {"inverse view translation infinite", 191, -inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Make();
        std::vector<f32> block = GenericBlock(known);
        block[c.index] = c.value;
        camera->OnConstants(block.data());
        EXPECT_TRUE(camera->taken) << "the block is this frame's camera";
        EXPECT_FALSE(camera->current.valid);
        // With an invalid camera the far plane falls back to 3000 and is not worked out from the
        // bad projection.
        EXPECT_EQ(camera->Far(), 3000.0f);
        // The next frame's good camera is valid, but has no valid one before it.
        camera->OnDisplayPass(Common::SlotId{});
        camera->OnConstants(GenericBlock(known).data());
        EXPECT_TRUE(camera->current.valid);
        EXPECT_FALSE(camera->previous.valid);
    }
}

// OnConstants moves the current camera to previous and stores the new one; OnDisplayPass ends the
// frame by clearing `taken`. Motion needs both cameras valid, which takes two frames in a row with
// a camera.
TEST_F(CameraMotionTest, OneCameraAFrameAndBothValidFromTheSecond) {
    const Camera first = MakeCamera({0, 0, 0}, 0.0f);
    const Camera second = MakeCamera({5, 0, 0}, 0.1f);
    const std::string size_line = "Camera motion: scene render size 1920x1080\n";
    EXPECT_EQ(Printed([&] { camera->OnConstants(GenericBlock(first).data()); }), size_line);
    EXPECT_TRUE(camera->current.valid);
    EXPECT_FALSE(camera->previous.valid) << "the first camera copies the initial, invalid one";
    EXPECT_EQ(camera->scene_size, (std::array<u32, 2>{1920, 1080}));
    // A second block in the frame changes nothing.
    camera->OnConstants(GenericBlock(second, 1280, 720).data());
    EXPECT_EQ(camera->current.view, first.view);
    EXPECT_EQ(camera->scene_size, (std::array<u32, 2>{1920, 1080}));

    camera->OnDisplayPass(Common::SlotId{});
    EXPECT_FALSE(camera->taken);
    EXPECT_EQ(Printed([&] { camera->OnConstants(GenericBlock(second).data()); }), "") << "same size";
    EXPECT_TRUE(camera->current.valid && camera->previous.valid);
    EXPECT_EQ(camera->previous.view, first.view);
    EXPECT_EQ(camera->current.view, second.view);
    EXPECT_EQ(camera->current.inverse_view, second.inverse_view);
    EXPECT_EQ(camera->current.projection, second.projection);

    // The first call closes the frame that took the second camera. The next closes a frame in
    // which no block came, and that drops the history, so motion is not computed across a gap.
    camera->OnDisplayPass(Common::SlotId{});
    camera->OnDisplayPass(Common::SlotId{});
    EXPECT_FALSE(camera->current.valid) << "a frame without a camera forgets both";
    EXPECT_FALSE(camera->previous.valid);
    // The last size seen was 1920x1080, so this block prints its line again, although the history
    // was forgotten in between.
    EXPECT_EQ(Printed([&] { camera->OnConstants(GenericBlock(first, 1280, 720).data()); }),
              "Camera motion: scene render size 1280x720\n");
    EXPECT_TRUE(camera->current.valid);
    EXPECT_FALSE(camera->previous.valid);
}

TEST_F(CameraMotionTest, ProjectionValuesOfAKnownCamera) {
    Camera known = MakeCamera({0, 0, 0}, 0.0f, 1.2f, 1.0f, 0.5f, 1000.0f);
    camera->OnConstants(GenericBlock(known).data());
    EXPECT_NEAR(camera->VerticalFov(), 2.0f * std::atan(1.0f), 1e-6f) << "90 degrees";
    EXPECT_NEAR(camera->Near(), 0.5f, 1e-5f);
    EXPECT_NEAR(camera->Far(), 1000.0f, 0.5f);

    camera->OnDisplayPass(Common::SlotId{});
    const Camera moved = MakeCamera({0, 0, 2}, 0.0f);
    camera->OnConstants(GenericBlock(moved).data());
    // The order is the current projection, the previous one, then the row that turns a current
    // view position into the previous view depth.
    const auto taa = camera->TaaDepthParameters();
    EXPECT_EQ(taa[0], moved.projection);
    EXPECT_EQ(taa[1], known.projection);
    // Moving forward by 2: a point at view depth z was at z + 2 before.
    EXPECT_NEAR(taa[2][2], 1.0f, 1e-6f);
    EXPECT_NEAR(taa[2][3], 2.0f, 1e-6f);

    camera->OnDisplayPass(Common::SlotId{});
    // Zero is finite, yet a scale of zero cannot be divided by to get back a view position, so the
    // camera has to be refused as well.
    known.projection[0] = 0.0f;
    camera->OnConstants(GenericBlock(known).data());
    EXPECT_TRUE(camera->taken) << "taken";
    EXPECT_FALSE(camera->current.valid) << "but invalid";
    EXPECT_EQ(camera->Far(), 3000.0f);
}

// ---- The title's block ----

TEST_F(CameraMotionTest, TitleBlocksAreReadOnlyWhenTheyHoldACamera) {
    Camera camera_record;
    EXPECT_TRUE(Vulkan::BrasmereCamera::Read(TitleBlock(), camera_record));
    struct Case {
        const char* what;
        int index;
        f32 value;
        bool passes;
    };
    // Each case changes one entry of a block that passes. The near case divides out to 0.0005 *
    // 1.001 / 1.001 = 0.0005, which is too close, and 2e-5 in an entry that should be zero is
    // already too much.
    const Case cases[] = {
        {"f[18] = -0.999995", 18, -0.999995f, true},
        {"f[18] = -0.99999", 18, -0.99999f, false},
        {"f[14] = -1", 14, -1.0f, false},
        {"f[15] = 0", 15, 0.0f, false},
        {"near 0.0005", 15, -0.0005f * 1.001f, false},
        {"a NaN in f[3] is not read", 3, nan, true},
        {"a NaN in an entry read only for finiteness", 5, nan, false},
        {"a NaN in f[31]", 31, nan, false},
        {"an infinity in f[4]", 4, std::numeric_limits<f32>::infinity(), false},
        {"x scale 0.04", 4, 0.04f, false},
        {"an off-diagonal 2e-5", 7, 2e-5f, false},
    };
    for (const Case& c : cases) {
        std::vector<f32> block = TitleBlock();
        block[c.index] = c.value;
        EXPECT_EQ(Vulkan::BrasmereCamera::Read(block, camera_record), c.passes) << c.what;
    }
    // Entries 4 to 31, the projection and the transform, must all be finite, even those whose
    // value is not otherwise used.
    for (int i = 4; i < 32; ++i) {
        std::vector<f32> block = TitleBlock();
        block[i] = nan;
        EXPECT_FALSE(Vulkan::BrasmereCamera::Read(block, camera_record)) << "NaN at " << i;
    }
    // Turning one row around makes the determinant -1: the rows still have unit length and stand
    // at right angles, so only a test of handedness can tell.
    EXPECT_FALSE(Vulkan::BrasmereCamera::Read(TitleBlock({1, 0, 0}, {0, 1, 0}, {0, 0, -1}), camera_record))
        << "mirrored";
    // Rows 0.2 percent too long are refused, because the reader relies on a pure rotation, whose
    // inverse is its transpose.
    EXPECT_FALSE(Vulkan::BrasmereCamera::Read(TitleBlock({1.002f, 0, 0}, {0, 1.002f, 0}, {0, 0, 1.002f}),
                                              camera_record))
        << "scaled";
    std::vector<f32> short_block = TitleBlock();
    short_block.resize(983);
    EXPECT_FALSE(Vulkan::BrasmereCamera::Read(short_block, camera_record));
}

// The title's transform leads from camera to world and looks down -z, while a Camera looks down
// +z. Reading it therefore negates the third column for the inverse view, and the view is the
// transposed rotation with -R * t as its translation.
TEST_F(CameraMotionTest, TitleCameraOfARotatedTranslatedTransform) {
    const f32 c = std::cos(0.5f), s = std::sin(0.5f);
    const std::array<f32, 3> a{c, 0, s}, b{0, 1, 0}, r{-s, 0, c}, t{3, 4, 5};
    Camera read;
    ASSERT_TRUE(Vulkan::BrasmereCamera::Read(TitleBlock(a, b, r, t), read));
    // The third row is (-s, 0, -c), so its translation is -(-s * 3 - c * 5) = s * 3 + c * 5.
    const std::array<f32, 12> view{c, 0, -s, -(c * 3 - s * 5), 0, 1, 0, -4, -s, 0, -c, s * 3 + c * 5};
    const std::array<f32, 12> inverse{c, 0, -s, 3, 0, 1, 0, 4, -s, 0, -c, 5};
    for (int i = 0; i < 12; ++i) {
        EXPECT_NEAR(read.view[i], view[i], 1e-5f) << i;
        EXPECT_NEAR(read.inverse_view[i], inverse[i], 1e-5f) << i;
    }
    // With z = -z', the title's depth (-1.001 * z' - 0.2) / -z' becomes 1.001 - 0.2 / z: A changes
    // its sign and B keeps it.
    EXPECT_EQ(read.projection, (std::array<f32, 4>{1.5f, 2.5f, 1.001f, -0.2f}));
    // View and inverse view undo each other.
    const std::array<f32, 3> world{7, -2, 9};
    std::array<f32, 3> in_view{}, back{};
    for (int i = 0; i < 3; ++i) {
        in_view[i] = read.view[i * 4 + 3];
        for (int k = 0; k < 3; ++k) {
            in_view[i] += read.view[i * 4 + k] * world[k];
        }
    }
    for (int i = 0; i < 3; ++i) {
        back[i] = read.inverse_view[i * 4 + 3];
        for (int k = 0; k < 3; ++k) {
            back[i] += read.inverse_view[i * 4 + k] * in_view[k];
        }
        EXPECT_NEAR(back[i], world[i], 1e-4f);
    }
}

// A title block carries no render size, so it is taken from the G-buffer depth image, here 64x32.
// Until such a pass was seen, a block is ignored and does not use up the frame.
TEST_F(CameraMotionTest, TitleBlocksNeedTheSceneDepthAndTheirSize) {
    const Common::SlotId depth = Use(DepthSurface(0, 64, 32, vk::Format::eD32Sfloat));
    const std::vector<f32> block = TitleBlock();
    camera->OnBrasmereConstants(block.data(), block.size() * 4);
    EXPECT_FALSE(camera->taken) << "no G-buffer depth yet";
    camera->OnGBufferPass(depth);
    // 984 floats are 3936 bytes; 3932 is refused, so the length has to match exactly.
    camera->OnBrasmereConstants(block.data(), block.size() * 4 - 4);
    EXPECT_FALSE(camera->taken) << "another size";
    camera->OnBrasmereConstants(nullptr, block.size() * 4);
    EXPECT_FALSE(camera->taken);
    EXPECT_EQ(Printed([&] { camera->OnBrasmereConstants(block.data(), block.size() * 4); }),
              "Brasmere camera candidate: 64x32, projection 1.500000 2.500000 1.001000 -0.200000\n");
    EXPECT_TRUE(camera->taken && camera->current.valid);
    EXPECT_FALSE(camera->previous.valid);
    std::vector<f32> other = TitleBlock({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1});
    camera->OnBrasmereConstants(other.data(), other.size() * 4);
    // Entry 3 of the inverse view is the camera's x position: 0 from the first block, where the
    // second would give 1.
    EXPECT_EQ(camera->current.inverse_view[3], 0.0f) << "a second block in the frame changes nothing";

    camera->OnDisplayPass(Common::SlotId{});
    camera->OnGBufferPass(depth);
    EXPECT_EQ(Printed([&] { camera->OnBrasmereConstants(other.data(), other.size() * 4); }), "")
        << "the size line only on a change";
    EXPECT_TRUE(camera->current.valid && camera->previous.valid);
    EXPECT_EQ(camera->current.inverse_view[3], 1.0f);
}

// ---- Pipelines by environment ----

TEST_F(CameraMotionTest, PipelinesFollowTheEnvironment) {
    struct Case {
        const char* upscaler;
        const char* debug;
        bool motion;
        bool debug_pass;
    };
    const Case cases[] = {
        {nullptr, nullptr, true, false}, {"none", nullptr, false, false}, {"none", "1", false, true},
        {"fsr3", "1", true, true},       {nullptr, "true", true, false},
    };
    // The two variables live until the end of the iteration and have to be set before Make,
    // because the constructor decides which pipelines exist. The upscaler "none" drops the motion
    // pass but not the debug pass, and "true" does not switch the debug pass on.
    for (const Case& c : cases) {
        orvex::test::ScopedEnv upscaler{"ORVEX_UPSCALER", c.upscaler};
        orvex::test::ScopedEnv debug{"ORVEX_DEBUG_MOTION", c.debug};
        const std::string printed = Make();
        const std::string what = std::string(c.upscaler ? c.upscaler : "-") + "/" + (c.debug ? c.debug : "-");
        EXPECT_EQ(camera->HasMotionPass(), c.motion) << what;
        EXPECT_EQ(camera->HasDebugPass(), c.debug_pass) << what;
        EXPECT_EQ(printed, c.debug_pass ? "GPU: camera motion debug overlay on\n" : "") << what;
    }
}

// ---- The motion pass ----

TEST_F(CameraMotionTest, MotionPassMatchesTheModel) {
    constexpr u32 width = 16, height = 8;
    std::vector<f32> depth(width * height);
    // Every seventh texel is sky and the others cycle through five depths from 0.85 to 0.93, so
    // neighbouring pixels take different paths through the shader.
    for (u32 i = 0; i < depth.size(); ++i) {
        depth[i] = i % 7 == 3 ? 1.0f : 0.85f + 0.1f * (i % 5) / 5.0f; // view depths of about 3 to 7
    }
    struct Case {
        const char* what;
        Camera before;
        Camera now;
        std::array<f32, 2> jitter;
    };
    const Case cases[] = {
        {"translation", MakeCamera({1.0f, 0.5f, 0}, 0), MakeCamera({0, 0, 0.3f}, 0), {0, 0}},
        {"rotation and translation", MakeCamera({0, 0, 0}, 0.05f), MakeCamera({0.5f, 0, 0}, 0), {0, 0}},
        {"jitter", MakeCamera({0, 0, 0}, 0.05f), MakeCamera({0.5f, 0, 0}, 0), {0.25f, -0.4f}},
    };
    for (const Case& c : cases) {
        SetCameras(c.before, c.now);
        camera->jitter = c.jitter;
        camera->previous_jitter = {9, 9}; // not used by the motion pass
        const auto motion = RunMotion(depth, width, height);
        // The jitter has to be set before the constants are made. The last argument is the mode; 0
        // means camera motion alone.
        const Model model{camera->MakeConstants(width, height, 0)};
        bool moved = false;
        for (u32 y = 0; y < height; ++y) {
            for (u32 x = 0; x < width; ++x) {
                const u32 i = y * width + x;
                const Model::Pixel expected = model.At(x, y, depth[i]);
                for (int axis = 0; axis < 2; ++axis) {
                    // The slack covers the half-float output as well as the driver's arithmetic: a
                    // motion between 8 and 16 pixels is stored in steps of 1/128, and the relative
                    // part grows with the step.
                    EXPECT_NEAR(motion[i][axis], expected.motion[axis], 0.02f + std::abs(expected.motion[axis]) * 2e-3f)
                        << c.what << " at " << x << "," << y;
                }
                // Guards against a pass by default: if the model itself gave no motion, an image
                // left at zero would match it.
                moved |= std::abs(expected.motion[0]) > 0.1f;
                if (expected.sky && std::string(c.what) == "translation") {
                    EXPECT_NEAR(motion[i][0], 0.0f, 0.01f) << "the sky does not move with translation";
                    EXPECT_NEAR(motion[i][1], 0.0f, 0.01f);
                }
            }
        }
        EXPECT_TRUE(moved) << c.what;
    }
}

// The object-motion texel replaces the camera's motion where its coverage is full, its depth
// agrees with the scene's and its motion is a number. The other cases must fall back to the
// camera's motion at the same pixel.
TEST_F(CameraMotionTest, ObjectMotionOverridesCoveredPixelsAtTheirDepth) {
    Make(true);
    ASSERT_TRUE(object_motion->Enabled());
    constexpr u32 width = 8, height = 8;
    // 0.9995 lies at a view depth of about 500, where A - depth is about 0.001.
    const std::vector<f32> depth(width * height, 0.9995f);
    SetCameras(MakeCamera({0, 0, 0}, 0.02f), MakeCamera({0.2f, 0, 0}, 0));
    const Model model{camera->MakeConstants(width, height, 1)};
    const std::array<f32, 2> camera_motion = model.At(3, 3, depth[0]).motion;
    // The depth threshold here is max(2e-7, (A - depth) / 100).
    const f32 threshold = (camera->current.projection[2] - depth[0]) * 0.01f;
    struct Case {
        const char* what;
        std::array<f32, 4> texel;
        bool object;
    };
    const Case cases[] = {
        {"covered at its depth", {3.5f, -2.25f, 1.0f, depth[0]}, true},
        {"coverage 0.99", {3.5f, -2.25f, 0.99f, depth[0]}, false},
        {"outside the threshold", {3.5f, -2.25f, 1.0f, depth[0] - threshold * 1.5f}, false},
        {"inside the threshold", {3.5f, -2.25f, 1.0f, depth[0] - threshold * 0.5f}, true},
        {"NaN motion", {nan, -2.25f, 1.0f, depth[0]}, false},
    };
    for (const Case& c : cases) {
        // Starts a new frame for the object motion, which then has to be attached again to count.
        object_motion->OnFrameStart();
        FillObjectMotion(width, height, c.texel);
        const auto motion = RunMotion(depth, width, height);
        // 3.5 and -2.25 are exact in half floats, so an override comes back unchanged.
        const std::array<f32, 2> expected = c.object ? std::array<f32, 2>{c.texel[0], c.texel[1]} : camera_motion;
        EXPECT_NEAR(motion[3 * width + 3][0], expected[0], 0.01f) << c.what;
        EXPECT_NEAR(motion[3 * width + 3][1], expected[1], 0.01f) << c.what;
    }
    // Not attached this frame: the image is not this frame's motion, and the mode stays 0.
    object_motion->OnFrameStart();
    const auto motion = RunMotion(depth, width, height);
    EXPECT_NEAR(motion[3 * width + 3][0], camera_motion[0], 0.01f);
    // Attached at another size.
    object_motion->OnFrameStart();
    FillObjectMotion(width * 2, height, {3.5f, -2.25f, 1.0f, depth[0]});
    EXPECT_NEAR(RunMotion(depth, width, height)[3 * width + 3][0], camera_motion[0], 0.01f);
    // The image is handed out just for the size it was attached at, 16x8; asking for 8x8 gives a
    // null handle.
    EXPECT_EQ(camera->ObjectMotionImage(width, height), vk::Image{});
    EXPECT_EQ(camera->ObjectMotionImage(width * 2, height), object_motion->MotionImage());
    EXPECT_EQ(camera->ObjectMotionView(), object_motion->MotionView());
}

// ---- The title's depth snapshot ----

class CameraSnapshotTest : public CameraMotionTest {
protected:
    Common::SlotId Depth(u64 offset, u32 width, u32 height, vk::Format format, f32 value) {
        const Common::SlotId id = Use(DepthSurface(offset, width, height, format));
        ClearDepth(id, value);
        return id;
    }
    // The order matters. OnDisplayPass closes the frame before and, if that one took no camera,
    // drops the history; so the cameras are set after it, and then `taken` and the depth are set
    // as the new frame's passes would.
    void Frame(Common::SlotId depth) {
        camera->OnDisplayPass(Common::SlotId{});
        SetCameras(MakeCamera({0, 0, 0}, 0), MakeCamera({1, 0, 0}, 0));
        camera->taken = true;
        camera->OnGBufferPass(depth);
    }
    f32 SnapshotTexel() {
        // Four bytes a pixel, since the copy takes just the depth aspect, which is a 32-bit float.
        VideoCore::Buffer& download = HostBuffer(u64{camera->snapshot_width} * camera->snapshot_height * 4);
        const vk::Image snapshot = camera->DepthSnapshot();
        const vk::Extent3D extent{camera->snapshot_width, camera->snapshot_height, 1};
        scheduler->Record([snapshot, buffer = download.Handle(), extent](vk::CommandBuffer cmd) {
            // The image has both aspects, so its layout transitions name both, although the copy
            // below reads depth alone.
            const vk::ImageAspectFlags aspects = vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil;
            Barrier(cmd, snapshot, aspects, vk::ImageLayout::eGeneral, vk::ImageLayout::eTransferSrcOptimal);
            cmd.copyImageToBuffer(snapshot, vk::ImageLayout::eTransferSrcOptimal, buffer,
                                  vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eDepth, 0, 0, 1}, {}, extent});
            // Puts the snapshot back into eGeneral, the layout the first barrier assumes at the
            // next call.
            Barrier(cmd, snapshot, aspects, vk::ImageLayout::eTransferSrcOptimal, vk::ImageLayout::eGeneral);
        });
        Finish();
        // The first texel stands for the whole image because the tests clear their depth to one
        // value.
        download.Invalidate(0, 4);
        f32 value;
        std::memcpy(&value, download.MappedData(), 4);
        return value;
    }
};

// Different clear values tell the copies apart: 0.375 still in the snapshot after the depth
// changed to 0.5 shows that no second copy was made, and 0.5 after the next frame shows that a new
// one was.
TEST_F(CameraSnapshotTest, TheSceneDepthIsCopiedOnceAFrameAndRemadeOnASizeChange) {
    const Common::SlotId depth = Depth(0, 64, 32, vk::Format::eD32SfloatS8Uint, 0.375f);
    const u64 address = ImageOf(depth).info.guest_address;
    Frame(depth);
    EXPECT_EQ(Printed([&] { camera->PreserveBrasmereDepth(address); }),
              "Brasmere: preserve scene depth 64x32 before HUD clear\n");
    EXPECT_TRUE(camera->depth_preserved);
    EXPECT_EQ(SnapshotTexel(), 0.375f);
    EXPECT_EQ(ImageOf(depth).backing->state.layout, vk::ImageLayout::eTransferSrcOptimal)
        << "the depth image is left as a transfer source";
    const vk::Image first = camera->DepthSnapshot();

    // A second clear in the frame takes no second copy.
    ClearDepth(depth, 0.5f);
    camera->PreserveBrasmereDepth(address);
    EXPECT_EQ(SnapshotTexel(), 0.375f);

    // Next frame: same size, no line, a new copy into the same image.
    Frame(depth);
    EXPECT_EQ(Printed([&] { camera->PreserveBrasmereDepth(address); }), "");
    EXPECT_EQ(camera->DepthSnapshot(), first);
    EXPECT_EQ(SnapshotTexel(), 0.5f);

    // Another guest address, or a depth surface without stencil: no copy.
    Frame(depth);
    camera->PreserveBrasmereDepth(address + 0x1000);
    EXPECT_FALSE(camera->depth_preserved);
    // Placed at its own offset so that it does not overlap the first surface in guest memory,
    // which would involve the cache's handling of overlaps.
    const Common::SlotId plain = Depth(4 * MiB, 64, 32, vk::Format::eD32Sfloat, 0.25f);
    Frame(plain);
    camera->PreserveBrasmereDepth(ImageOf(plain).info.guest_address);
    EXPECT_FALSE(camera->depth_preserved);

    const Common::SlotId larger = Depth(8 * MiB, 128, 32, vk::Format::eD32SfloatS8Uint, 0.625f);
    Frame(larger);
    EXPECT_EQ(Printed([&] { camera->PreserveBrasmereDepth(ImageOf(larger).info.guest_address); }),
              "Brasmere: preserve scene depth 128x32 before HUD clear\n");
    EXPECT_EQ(camera->snapshot_width, 128u);
    EXPECT_EQ(SnapshotTexel(), 0.625f);
}

// The message is counted per process, so messages from another test would use up the four. The
// body therefore runs in a process of its own, and the ordinary run returns at the check.
TEST_F(CameraSnapshotTest, WaitingForCameraHistoryIsReportedFourTimes) {
    if (!orvex::test::RunsInFreshProcess({})) {
        return;
    }
    const Common::SlotId depth = Depth(0, 64, 32, vk::Format::eD32SfloatS8Uint, 0.375f);
    std::string printed;
    for (int frame = 0; frame < 6; ++frame) {
        camera->OnDisplayPass(Common::SlotId{});
        camera->OnGBufferPass(depth);
        // The current camera is marked valid by hand and no block is given, so nothing moves into
        // `previous` and the history stays incomplete in all six frames.
        camera->taken = true;
        camera->current.valid = true;
        printed += Printed([&] { camera->PreserveBrasmereDepth(ImageOf(depth).info.guest_address); });
    }
    const std::string line = "Brasmere: depth snapshot waiting for camera history (current 1, previous 0, depth 1)\n";
    EXPECT_EQ(printed, line + line + line + line);
}

// ---- The debug view ----

class CameraDebugTest : public CameraMotionTest {
protected:
    static constexpr u32 size = 16;
    static constexpr f32 depth_value = 0.9f; // a view depth of about 5

    // Calls the texture cache fixture directly, skipping the parent's SetUp: the debug pass is
    // created in the constructor, so the variable has to be set before Make.
    void SetUp() override {
        TextureCacheFixture::SetUp();
        debug_env = std::make_unique<orvex::test::ScopedEnv>("ORVEX_DEBUG_MOTION", "1");
        Make();
        // Guest memory is written through its own address, and before Use, so that the image
        // starts out with these texels.
        u32* texels = reinterpret_cast<u32*>(TextureCacheTest::BASE + display_offset);
        for (u32 i = 0; i < size * size; ++i) {
            // The multipliers are odd, so over the 256 pixels each colour channel takes all 256
            // values once and a texel fetched from the wrong place shows. Pixel 1 is 0xFF250B05.
            original[i] = 0xFF000000u | (i * 37 % 256) << 16 | (i * 11 % 256) << 8 | (i * 5 % 256);
            texels[i] = original[i];
        }
        display = Use(Surface(display_offset, size, size));
        depth = Use(DepthSurface(0, size, size, vk::Format::eD32Sfloat));
        ClearDepth(depth, depth_value);
        // Moving right by 1.7 at this depth shifts the picture by about three pixels.
        SetCameras(MakeCamera({0, 0, 0}, 0), MakeCamera({1.7f, 0, 0}, 0));
    }
    void TearDown() override {
        CameraMotionTest::TearDown();
        debug_env.reset();
    }

    // One display pass in `mode`'s mask bits; the display image's texels after it.
    std::vector<u32> Pass(u64 mask) {
        // The mask is a global that the display pass reads. Setting `taken` keeps the two cameras
        // from SetUp, which a pass without a camera would drop. The image is painted in place and
        // kept for the next pass, so the order of calls in a test is part of its expectations.
        runtime_disabled_optimizations.store(mask);
        camera->OnGBufferPass(depth);
        camera->taken = true;
        camera->OnDisplayPass(display);
        return ReadLevel(display, 0);
    }

    static constexpr u64 display_offset = 4 * MiB;
    std::unique_ptr<orvex::test::ScopedEnv> debug_env;
    std::array<u32, size * size> original{};
    Common::SlotId display;
    Common::SlotId depth;
};

void ExpectColor(u32 texel, std::array<f32, 4> expected, const std::string& what) {
    const std::array<f32, 4> got = Unpack(texel);
    for (int c = 0; c < 4; ++c) {
        // Painted values saturate in the 8-bit image, so the expectation is clamped alike. The
        // slack of 1.6 steps allows for rounding, of the result and of the stored pictures it is
        // worked out from.
        EXPECT_NEAR(got[c], std::clamp(expected[c], 0.0f, 1.0f), 1.6f / 255.0f) << what << " channel " << c;
    }
}

TEST_F(CameraDebugTest, ModesMatchTheModel) {
    const Model model{camera->MakeConstants(size, size, 0)};
    // Mode 0: the motion blended over the frame.
    const std::vector<u32> blended = Pass(0);
    for (u32 i = 0; i < size * size; ++i) {
        const Model::Pixel p = model.At(i % size, i / size, depth_value);
        const std::array<f32, 4> c = Unpack(original[i]);
        // 128 pixels of motion span the whole range around the middle grey. The 3.28 pixels here
        // give 0.5 + 3.28 / 128 = 0.526 in red, which is weighted three to one against the
        // picture; alpha stays the frame's.
        const std::array<f32, 3> mv{0.5f + p.motion[0] / 128.0f, 0.5f + p.motion[1] / 128.0f, 0.5f};
        ExpectColor(blended[i], {c[0] * 0.25f + mv[0] * 0.75f, c[1] * 0.25f + mv[1] * 0.75f,
                                 c[2] * 0.25f + mv[2] * 0.75f, c[3]},
                    "mode 0 at " + std::to_string(i));
    }
    // Mode 3 shows the frame before (the original picture, kept by the mode-0 pass) moved along the
    // motion, black outside; mode 4 the difference of the frame before (mode 0's picture) moved
    // from the current one (mode 3's), times four.
    const std::vector<u32> moved = Pass(1ull << 22);
    const std::vector<u32> difference = Pass(1ull << 23);
    u32 outside = 0;
    for (u32 y = 0; y < size; ++y) {
        for (u32 x = 0; x < size; ++x) {
            const Model::Pixel p = model.At(x, y, depth_value);
            const f32 fx = x + 0.5f + p.motion[0], fy = y + 0.5f + p.motion[1];
            if (std::abs(fx - std::round(fx)) < 0.02f || std::abs(fy - std::round(fy)) < 0.02f) {
                continue; // too close to a pixel edge for the model to pick the same source
            }
            // The source is the texel that holds the moved pixel centre. For x = 0 that is 0.5 +
            // 3.28 = 3.78, pixel 3; for x = 13 it is 16.78, past the edge at 16. So the last three
            // columns have no source.
            const int px = static_cast<int>(std::floor(fx)), py = static_cast<int>(std::floor(fy));
            const bool inside = px >= 0 && py >= 0 && px < int(size) && py < int(size);
            outside += inside ? 0 : 1;
            const u32 i = y * size + x;
            const auto source = [&](const auto& picture) {
                return inside ? Unpack(picture[py * size + px]) : std::array<f32, 4>{0, 0, 0, 1};
            };
            const std::array<f32, 4> prev3 = source(original);
            // The colour comes from the moved position, but alpha stays that of the picture being
            // painted over at this same pixel.
            ExpectColor(moved[i], {prev3[0], prev3[1], prev3[2], Unpack(blended[i])[3]},
                        "mode 3 at " + std::to_string(i));
            const std::array<f32, 4> prev4 = source(blended);
            const std::array<f32, 4> cur = Unpack(moved[i]);
            ExpectColor(difference[i],
                        {std::abs(prev4[0] - cur[0]) * 4, std::abs(prev4[1] - cur[1]) * 4,
                         std::abs(prev4[2] - cur[2]) * 4, cur[3]},
                        "mode 4 at " + std::to_string(i));
        }
    }
    // Both bounds together prove that the comparison covered pixels with a source and pixels
    // without one.
    EXPECT_GT(outside, 0u) << "the motion moves some pixels' sources outside";
    EXPECT_LT(outside, size * size);

    // Modes 1 and 2 paint depth; bits 20 and 22 together give mode 1, and the mask is read at each
    // call.
    const std::vector<u32> stored = Pass((1ull << 20) | (1ull << 22));
    // 4 * 0.9 = 3.6, so red is its fraction 0.6 and green the stored depth 0.9. The depth is
    // uniform, so one texel is enough to check.
    const f32 d4 = 4.0f * depth_value;
    ExpectColor(stored[5], {d4 - std::floor(d4), depth_value, 0, 1}, "mode 1");
    const std::vector<u32> linear = Pass(1ull << 21);
    // The view depth is shown against a range of 50: 4.98 / 50 = 0.0996 in green and the fraction
    // of four times that, 0.398, in red.
    const f32 v = model.At(0, 0, depth_value).z / 50.0f;
    ExpectColor(linear[5], {4 * v - std::floor(4 * v), v, 0, 1}, "mode 2");
}

// The calls are counted per process, so the numbers 200 and 400 hold just in a process where no
// other test has called the overlay.
TEST_F(CameraDebugTest, CameraNumbersArePrintedEvery200thCall) {
    if (!orvex::test::RunsInFreshProcess({})) {
        return;
    }
    std::vector<size_t> printed_at;
    for (int call = 1; call <= 400; ++call) {
        const std::string printed = Printed([&] {
            camera->OnGBufferPass(depth);
            camera->taken = true;
            camera->OnDisplayPass(display);
        });
        if (!printed.empty()) {
            printed_at.push_back(call);
            // A reverse search that starts at 0 finds the text at the very beginning or not at
            // all, so this is a prefix test.
            EXPECT_EQ(printed.rfind("Camera motion: proj ", 0), 0u) << printed;
            EXPECT_NE(printed.find("\n  view  "), std::string::npos) << printed;
            EXPECT_NE(printed.find("\n  reproj "), std::string::npos) << printed;
            EXPECT_NE(printed.find("  depth D32Sfloat 16x16, frame 16x16\n"), std::string::npos) << printed;
        }
        // Submits the recorded work at intervals so that 400 overlay passes do not pile up in one
        // batch.
        if (call % 50 == 0) {
            Finish();
        }
    }
    EXPECT_EQ(printed_at, (std::vector<size_t>{200, 400}));
}

TEST_F(CameraDebugTest, UnsuitableInputsSkipTheOverlayWithOneMessage) {
    if (!orvex::test::RunsInFreshProcess({})) {
        return;
    }
    // The size fits; it is the 16-bit format that the overlay refuses.
    const Common::SlotId small_depth = Use(DepthSurface(8 * MiB, size, size, vk::Format::eD16Unorm));
    camera->OnGBufferPass(small_depth);
    camera->taken = true;
    EXPECT_EQ(Printed([&] { camera->OnDisplayPass(display); }),
              "Camera motion: overlay skipped (depth D16Unorm, frame R8G8B8A8Unorm 16x16)\n");
    EXPECT_EQ(ReadLevel(display, 0), std::vector<u32>(original.begin(), original.end())) << "nothing painted";
    // This time the frame's format is the unsuitable part. The reason differs from the first, yet
    // the message is not printed again.
    const Common::SlotId bgra = Use(Surface(12 * MiB, size, size, vk::Format::eB8G8R8A8Unorm));
    camera->OnGBufferPass(depth);
    camera->taken = true;
    EXPECT_EQ(Printed([&] { camera->OnDisplayPass(bgra); }), "") << "once per process";
}

// The arguments are the depth's format and size, then the frame's format, whether it can be used
// as storage, and its size. The two sizes must be equal.
TEST(CameraOverlayFits, FormatsAndSizes) {
    const vk::Extent2D hd{1920, 1080}, uhd{3840, 2160};
    using F = vk::Format;
    EXPECT_TRUE(CameraMotion::OverlayFits(F::eD32Sfloat, hd, F::eR8G8B8A8Unorm, true, hd));
    EXPECT_TRUE(CameraMotion::OverlayFits(F::eD32SfloatS8Uint, uhd, F::eR8G8B8A8Unorm, true, uhd));
    EXPECT_FALSE(CameraMotion::OverlayFits(F::eD16Unorm, hd, F::eR8G8B8A8Unorm, true, hd));
    EXPECT_FALSE(CameraMotion::OverlayFits(F::eD24UnormS8Uint, hd, F::eR8G8B8A8Unorm, true, hd));
    EXPECT_FALSE(CameraMotion::OverlayFits(F::eD32Sfloat, hd, F::eB8G8R8A8Unorm, true, hd));
    EXPECT_FALSE(CameraMotion::OverlayFits(F::eD32Sfloat, hd, F::eR8G8B8A8Unorm, false, hd)) << "no storage";
    EXPECT_FALSE(CameraMotion::OverlayFits(F::eD32Sfloat, hd, F::eR8G8B8A8Unorm, true, {1920, 1088}));
    // The limit is a pixel count, 3840 * 2160 = 8294400, not a length per side: one more column
    // makes 8296560 and fails, while the same picture turned upright fits.
    EXPECT_FALSE(CameraMotion::OverlayFits(F::eD32Sfloat, {3841, 2160}, F::eR8G8B8A8Unorm, true, {3841, 2160}))
        << "more pixels than the history holds";
    EXPECT_TRUE(CameraMotion::OverlayFits(F::eD32Sfloat, {2160, 3840}, F::eR8G8B8A8Unorm, true, {2160, 3840}));
}

// ---- The dump ----

TEST_F(CameraMotionTest, DumpWritesTheSevenLines) {
    orvex::test::TempDir dir;
    orvex::test::ScopedEnv dump_dir{"ORVEX_DUMP_DIR", dir.path().c_str()};
    SetCameras(MakeCamera({0, 0, 0}, 0), MakeCamera({1.5f, 0, 0}, 0));
    camera->jitter = {0.25f, -0.125f};
    camera->previous_jitter = {0.1f, 0.2f};
    camera->DumpState(7);
    camera->DumpState(1234);
    // The frame number is padded to three digits and longer ones are kept whole, so 7 gives f007
    // and 1234 gives f1234.
    for (const char* name : {"/f007_camera.txt", "/f1234_camera.txt"}) {
        std::ifstream file{dir.path() + name};
        ASSERT_TRUE(file.good()) << name;
        std::vector<std::string> labels;
        std::string line;
        while (std::getline(file, line)) {
            labels.push_back(line.substr(0, line.find(' ')));
            if (labels.back() == "current_view") {
                EXPECT_EQ(line, "current_view 1 0 -0 -1.5 0 1 0 -0 0 0 1 -0");
            }
            if (labels.back() == "jitter") {
                EXPECT_EQ(line, "jitter 0.25 -0.125");
            }
            if (labels.back() == "previous_jitter") {
                // Nine significant digits are enough to read a float back exactly, and they show
                // that 0.1f is not quite 0.1.
                EXPECT_EQ(line, "previous_jitter 0.100000001 0.200000003");
            }
        }
        EXPECT_EQ(labels, (std::vector<std::string>{"current_view", "previous_view", "current_projection",
                                                    "previous_projection", "reproject", "jitter",
                                                    "previous_jitter"}));
    }
    // A folder that does not exist makes the dump report the path and the system's reason on
    // stderr and carry on.
    orvex::test::ScopedEnv missing{"ORVEX_DUMP_DIR", (dir.path() + "/missing").c_str()};
    testing::internal::CaptureStderr();
    camera->DumpState(8);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::HasSubstr("Dump: cannot write " + dir.path() +
                                   "/missing/f008_camera.txt: No such file or directory"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/missing")) << "no directory is made";
}

// A link planted at the dump's name is replaced by the dump, not written through.
TEST_F(CameraMotionTest, ADumpReplacesALinkAtItsName) {
    orvex::test::TempDir dir;
    orvex::test::ScopedEnv dump_dir{"ORVEX_DUMP_DIR", dir.path().c_str()};
    const std::string outside = dir.Write("outside", "precious");
    const std::string name = dir.path() + "/f000_camera.txt";
    std::filesystem::create_symlink(outside, name);
    SetCameras(MakeCamera({0, 0, 0}, 0), MakeCamera({1.5f, 0, 0}, 0));
    camera->DumpState(0);
    EXPECT_FALSE(std::filesystem::is_symlink(name));
    EXPECT_EQ(orvex::test::ReadFile(name).substr(0, 13), "current_view ");
    EXPECT_EQ(orvex::test::ReadFile(outside), "precious");
}

} // namespace
