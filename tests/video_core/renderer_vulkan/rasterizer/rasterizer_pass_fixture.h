// Render passes on the real rasterizer and texture cache: the fixture that builds pipelines over
// two small host shaders, sets colour and depth targets in the registers and runs one draw's
// render-pass steps on the command processor's thread.
#pragma once

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "tests/video_core/renderer_vulkan/rasterizer/rasterizer_fixture.h"
#include "video_core/amdgpu/regs_color.h"
#include "video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace RasterizerTest {

// SPIR-V words of the two host shaders, pulled in from generated lists. `inline` lets several test
// files include this header and share one definition.
inline const std::vector<u32> vert_words{
#include "target_quad.vert.inc"
};
inline const std::vector<u32> frag_words{
#include "target_colour.frag.inc"
};

// Register indices for Reg(), which returns a reference the fixture assigns through. A test should
// set them before Draw, whose steps work from the registers.
constexpr u32 DB_RENDER_CONTROL = 0xA000;
constexpr u32 DB_DEPTH_VIEW = 0xA002;
constexpr u32 DB_HTILE_DATA_BASE = 0xA005;
constexpr u32 DB_DEPTH_CLEAR = 0xA00B;
constexpr u32 PA_SC_SCREEN_SCISSOR_BR = 0xA00D;
constexpr u32 DB_Z_INFO = 0xA010;
constexpr u32 DB_STENCIL_INFO = 0xA011;
constexpr u32 DB_Z_READ_BASE = 0xA012;
constexpr u32 DB_STENCIL_READ_BASE = 0xA013;
constexpr u32 DB_Z_WRITE_BASE = 0xA014;
constexpr u32 DB_STENCIL_WRITE_BASE = 0xA015;
constexpr u32 DB_DEPTH_SIZE = 0xA016;
constexpr u32 DB_DEPTH_SLICE = 0xA017;
constexpr u32 PA_SC_WINDOW_SCISSOR_BR = 0xA082;
constexpr u32 CB_TARGET_MASK = 0xA08E;
constexpr u32 PA_SC_GENERIC_SCISSOR_BR = 0xA091;
constexpr u32 PA_CL_VPORT_XSCALE = 0xA10F;
constexpr u32 DB_DEPTH_CONTROL = 0xA200;
constexpr u32 CB_COLOR_CONTROL = 0xA202;
constexpr u32 PA_CL_VTE_CNTL = 0xA206;
constexpr u32 PA_SU_LINE_CNTL = 0xA282;
constexpr u32 VGT_PRIMITIVE_TYPE = 0xC242;

constexpr u32 TRIANGLE_STRIP = 6;
// Each comparison value sits in a field of its own: the stencil one starts at bit 8 and the depth
// one at bit 4. LESS is 1 in both.
constexpr u32 STENCIL_ENABLE = 1u << 0, STENCILFUNC_LESS = 1u << 8;
constexpr u32 Z_ENABLE = 1u << 1, Z_WRITE_ENABLE = 1u << 2, ZFUNC_LESS = 1u << 4;
constexpr u32 TILE_SURFACE_ENABLE = 1u << 29;

// A linear 8_8_8_8 colour target of `width` x `height` at `surface`, over slices first..last, with
// its CMASK at `cmask` (0: none) and the clear colour `clear` (RGBA8 as one word).
inline AmdGpu::ColorBuffer LinearTarget(u64 surface, u32 width, u32 height, u64 cmask = 0,
                                 u32 clear = 0, u32 first_slice = 0, u32 last_slice = 0) {
    AmdGpu::ColorBuffer cb{};
    // Addresses are kept in units of 256 bytes, so the low 8 bits are lost and `surface` and
    // `cmask` must be multiples of 256.
    cb.base_address = static_cast<u32>(surface >> 8);
    // Counts 8-pixel columns less one, and `slice` counts blocks of 64 pixels less one. A 64 x 64
    // target gives 64 / 8 - 1 = 7 and 4096 / 64 - 1 = 63. The width must be a multiple of 8.
    cb.pitch = width / 8 - 1;
    cb.slice = width * height / 64 - 1;
    // The last slice starts at bit 13, so slices 1 to 2 give 1 | 2 << 13 = 0x4001.
    cb.view = first_slice | last_slice << 13;
    // Bit 13 is set only when a CMASK address is given, so a target without one does not point the
    // cache at metadata at address 0.
    cb.info = 10u << 2 | (cmask != 0 ? 1u << 13 : 0);
    cb.attrib = 8; // linear aligned
    cb.cmask_base = static_cast<u32>(cmask >> 8);
    cb.clear_word0 = clear;
    return cb;
}

// The pipeline key for targets of the kind LinearTarget and SetDepthTarget describe. It must agree
// with the registers a test sets, since the draw's steps use both.
inline Vulkan::GraphicsPipelineKey TargetKey(u32 target_mask, bool depth = false, bool motion = false) {
    Vulkan::GraphicsPipelineKey key{};
    const Shader::ColorBufferInfo rgba8{
        Shader::ColorBufferInfo::PackFormat(AmdGpu::DataFormat::Format8_8_8_8,
                                            AmdGpu::NumberFormat::Unorm,
                                            AmdGpu::NumberConversion::NoConversion, 0),
        AmdGpu::CompMapping::Identity()};
    for (u32 slot = 0; slot < 8; ++slot) {
        if ((target_mask >> slot) & 1) {
            key.targets[slot] = rgba8;
            key.write_mask[slot] = 0xF;
            key.target_samples[slot] = 1;
            // Ends as the highest used slot plus one, not the number of targets: mask 0b101 gives
            // 3, with slot 1 left empty in between.
            key.target_count = slot + 1;
        }
    }
    key.shader_mask = 0xFFFFFFFF;
    key.rop3 = 0xCC;
    key.samples = 1;
    key.depth_samples = 1;
    key.target_mask = target_mask;
    key.depth_bits = depth ? 3 : 0; // 32-bit float depth
    key.raster_bits = TRIANGLE_STRIP | 2u << 5 | 1u << 9;
    key.motion_output = motion ? 1 : 0;
    return key;
}

// Builds on the base fixture's rasterizer. A test sets targets in the registers, takes a pipeline
// from Pipeline, runs Draw, then inspects the returned Pass, the memo counters or a texel.
class RasterizerPassTest : public RasterizerFixture {
protected:
    struct Pass {
        bool prepared = false;
        // Empty if PrepareRenderState refused the draw or BeginRendering gave no state.
        std::optional<Vulkan::RenderState> state;
        u64 find_calls = 0; // FindImage calls the draw made
    };

    void SetUp() override {
        RasterizerFixture::SetUp();
        MapGuest(GUEST, 32 * MiB, 0x11);
        Start();
        // The heap and the shader modules are made from the instance and scheduler, so this
        // follows the base SetUp and Start.
        heap = std::make_unique<Vulkan::DescriptorHeap>(*instance, *scheduler,
                                                        Vulkan::DescriptorHeapSizes);
        const vk::Device device = instance->GetDevice();
        vs_module = Vulkan::CompileSPV(vert_words, device);
        fs_module = Vulkan::CompileSPV(frag_words, device);
        Reg(VGT_PRIMITIVE_TYPE) = TRIANGLE_STRIP;
        Reg(CB_COLOR_CONTROL) = 1u << 4; // normal drawing
        Reg(CB_TARGET_MASK) = 0xFFFFFFFF;
    }

    void TearDown() override {
        // A test may have destroyed the rasterizer already. Otherwise a pass that Draw left open
        // is ended and the work finished before the objects it uses go away.
        if (rasterizer) {
            OnGpu([this] { scheduler->EndRendering(); });
            Finish();
        }
        // Pipelines were built with a reference to the heap, so they go first. The heap and
        // modules must in turn go before the base teardown.
        pipelines.clear();
        heap.reset();
        const vk::Device device = instance->GetDevice();
        device.destroyShaderModule(vs_module);
        device.destroyShaderModule(fs_module);
        RasterizerFixture::TearDown();
    }

    const Vulkan::GraphicsPipeline& Pipeline(u32 target_mask, bool depth = false,
                                             bool motion = false) {
        // Packs the three arguments into one map key: mask 3 with depth and no motion is 3 << 2 |
        // 1 = 13. The two low bits keep the variants of one mask apart.
        const u64 name = u64{target_mask} << 2 | (depth ? 1 : 0) | (motion ? 2 : 0);
        // The lookup inserts a null pointer for a new key, which is the sign to build. The
        // returned reference stays valid until TearDown clears the map, as later insertions do not
        // move the pipelines.
        auto& pipeline = pipelines[name];
        if (!pipeline) {
            pipeline = BuildPipeline(TargetKey(target_mask, depth, motion));
        }
        return *pipeline;
    }

    // A pipeline of the fixture's two stages for `key`.
    std::unique_ptr<Vulkan::GraphicsPipeline> BuildPipeline(const Vulkan::GraphicsPipelineKey& key) {
        // Indexed by software stage. Stages other than vertex and fragment keep null entries.
        std::array<const Shader::Info*, 6> infos{};
        std::array<vk::ShaderModule, 6> modules{};
        infos[static_cast<u32>(Shader::SwStage::Vertex)] = &vs_info;
        modules[static_cast<u32>(Shader::SwStage::Vertex)] = vs_module;
        infos[static_cast<u32>(Shader::SwStage::Fragment)] = &fs_info;
        modules[static_cast<u32>(Shader::SwStage::Fragment)] = fs_module;
        const std::array<Shader::RuntimeInfo, 6> runtime_infos{};
        Vulkan::GraphicsPipeline::SerializationSupport sdata;
        return std::make_unique<Vulkan::GraphicsPipeline>(*instance, *scheduler, *heap, profile,
                                                          key, vk::PipelineCache{}, infos,
                                                          runtime_infos, std::nullopt, modules,
                                                          sdata, false);
    }

    void SetColorBuffer(u32 slot, const AmdGpu::ColorBuffer& cb) {
        // Overwrites the slot's whole run of consecutive registers at once, which relies on the
        // struct having the registers' layout.
        std::memcpy(&Reg(AmdGpu::ColorBuffer::RegIndex(slot)), &cb, sizeof(cb));
    }

    // A 64 x 64 float depth target at `surface` over slices first..last, written by the draw.
    void SetDepthTarget(u64 surface, u32 first_slice = 0, u32 last_slice = 0, u64 htile = 0) {
        Reg(DB_Z_INFO) = 3 | (htile != 0 ? TILE_SURFACE_ENABLE : 0);
        Reg(DB_Z_READ_BASE) = static_cast<u32>(surface >> 8);
        Reg(DB_Z_WRITE_BASE) = static_cast<u32>(surface >> 8);
        // Width and height are each stored in 8-pixel units less one, so 64 gives 7 in both
        // fields; the slice size below is 4096 / 64 - 1 = 63.
        Reg(DB_DEPTH_SIZE) = 7 | 7u << 11;
        Reg(DB_DEPTH_SLICE) = 63;
        Reg(DB_DEPTH_VIEW) = first_slice | last_slice << 13;
        Reg(DB_HTILE_DATA_BASE) = static_cast<u32>(htile >> 8);
        Reg(DB_DEPTH_CONTROL) = Z_ENABLE | Z_WRITE_ENABLE | ZFUNC_LESS;
    }

    // One draw's render-pass steps on the command processor's thread: a new draw's bindings,
    // target lookup, `between` (what texture binding would do), begin rendering and, with `open`,
    // the scheduler's pass.
    Pass Draw(const Vulkan::GraphicsPipeline& pipeline, std::function<void()> between = {},
              bool open = true) {
        Pass pass;
        OnGpu([&] {
            VideoCore::TextureCache& cache = rasterizer->GetTextureCache();
            // The counter is read before and after, so the result is the difference. Lookups made
            // by `between` are part of it.
            const u64 calls = cache.FindImageCalls();
            rasterizer->ResetDrawBindings();
            pass.prepared = rasterizer->PrepareRenderState(pipeline);
            if (pass.prepared) {
                // Runs after the targets are looked up and before rendering begins, so whatever it
                // changes in the cache is there for BeginRendering to deal with.
                if (between) {
                    between();
                }
                pass.state = rasterizer->BeginRendering(pipeline);
            }
            pass.find_calls = cache.FindImageCalls() - calls;
            if (pass.state && open) {
                // Pending barriers go out before the pass opens, because image layout changes may
                // not be recorded freely inside a Vulkan render pass.
                runtime->FlushBarriers();
                scheduler->BeginRendering(*pass.state);
            }
        });
        return pass;
    }

    // A render-target request for a 64 x 64 target at `surface`, as a draw would make it.
    static VideoCore::TextureCache::ImageDesc RenderTargetDesc(u64 surface) {
        const AmdGpu::ColorBuffer buffer = LinearTarget(surface, 64, 64);
        VideoCore::TextureCache::ImageDesc desc;
        desc.info = VideoCore::ImageInfo{buffer, AmdGpu::CbDbExtent{}};
        desc.view_info = VideoCore::ImageViewInfo{buffer};
        desc.type = VideoCore::TextureCache::BindingType::RenderTarget;
        return desc;
    }

    // The counters run on from draw to draw, so a test compares the values from before and after
    // the draws it cares about.
    Vulkan::Rasterizer::RenderStateMemoCounters Memo() {
        return rasterizer->MemoCounters();
    }

    // Looks up an image the cache should already hold, so call it after a draw or lookup has
    // registered the surface. The reference is to the cache's own image, not a copy.
    VideoCore::Image& ImageAt(u64 surface, u64 size) {
        VideoCore::TextureCache& cache = rasterizer->GetTextureCache();
        const Common::SlotId id = cache.FindImageIdFromRange(surface, size, false);
        EXPECT_TRUE(id);
        return cache.GetImage(id);
    }

    // The texel (x, y) of layer 0 of the colour image at `surface`, once the GPU is done.
    u32 Texel(u64 surface, u64 size, u32 x, u32 y) {
        VideoCore::Image& image = ImageAt(surface, size);
        // Room for exactly one 4-byte texel. The memory is host-cached, which is why Invalidate is
        // called before it is read.
        VideoCore::Buffer readback{*instance, *scheduler, 0, 4, VideoCore::MemoryType::HostCached,
                                   "Test Readback"};
        // One texel of mip 0, layer 0, written to offset 0 of the buffer; the zero row length and
        // image height mean tightly packed.
        const vk::BufferImageCopy region{0,  0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                         {static_cast<s32>(x), static_cast<s32>(y), 0},
                                         vk::Extent3D{1, 1, 1}};
        OnGpu([&] {
            // A copy from an image is not allowed inside a render pass, and Draw may have left one
            // open. The Finish at the end makes the bytes ready before this thread reads them.
            scheduler->EndRendering();
            runtime->DownloadImage(&image, &readback, {&region, 1});
            rasterizer->Finish();
        });
        readback.Invalidate(0, 4);
        u32 texel = 0;
        std::memcpy(&texel, readback.MappedData(), 4);
        return texel;
    }

    std::unique_ptr<Vulkan::DescriptorHeap> heap;
    Shader::Profile profile{};
    Shader::Info vs_info{Shader::HwStage::Vs, Shader::SwStage::Vertex, 0x10};
    Shader::Info fs_info{Shader::HwStage::Fs, Shader::SwStage::Fragment, 0x20};
    // Plain handles that free nothing by themselves, so TearDown destroys them by hand.
    vk::ShaderModule vs_module, fs_module;
    // Keyed by the packed value from Pipeline, so draws that ask for the same variant share one
    // pipeline object.
    std::map<u64, std::unique_ptr<Vulkan::GraphicsPipeline>> pipelines;
};

// Size of a 64 x 64 target at 4 bytes per pixel, 16384, for the `size` argument of ImageAt and
// Texel.
constexpr u64 TARGET_BYTES = 64 * 64 * 4;

} // namespace RasterizerTest
