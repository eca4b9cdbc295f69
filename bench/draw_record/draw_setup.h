// The set-up the draw benchmarks share: a rasterizer over guest memory with one warm pipeline that
// draws a textured quad into a 64x64 target, reading one buffer, one texture and one sampler.
#pragma once

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/regs_color.h"
#include "video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace DrawBench {

// Each array takes its words from an included list, so the shaders are compiled into the benchmark
// and need no file at run time. Setup makes modules from them, and the draw preparation
// benchmark's translator returns copies of the same words.
inline const u32 vert_words[] = {
#include "target_quad.vert.inc"
};
inline const u32 frag_words[] = {
#include "textured.frag.inc"
};

// The range starting at GUEST has to be mapped before a draw reads it; the benchmarks do so before
// they construct Setup. The tint lies 4 KiB in, the target 1 MiB and the texture 2 MiB. A 64x64
// surface of four-byte pixels takes 16 KiB, so the three do not overlap.
inline constexpr u64 GUEST = 0x40'0000'0000ull;
inline constexpr u64 GUEST_BYTES = 16ull << 20;
inline constexpr u64 TARGET = GUEST + (1ull << 20), TEXTURE = GUEST + (2ull << 20), TINT = GUEST + 0x1000;
inline constexpr u32 SUBMIT_EVERY = 256;

// Copies the descriptor's raw bytes to the front of the array. The array must be at least as large
// as the descriptor, and dwords beyond it keep their values.
template <typename T, size_t N>
void Inline(std::array<u32, N>& dwords, const T& sharp) {
    std::memcpy(dwords.data(), &sharp, sizeof(sharp));
}

// Members are built in declaration order, and each may use only those above it: the rasterizer
// takes the instance, scheduler, runtime and liverpool. The constructor body then fills the
// registers and fs_info before it builds the pipeline from them.
struct Setup {
    Setup() {
        liverpool->regs.SetDefaults();
        u32* r = liverpool->regs.reg_array;
        AmdGpu::ColorBuffer cb{};
        // The register holds the address in 256-byte units: 0x4000100000 >> 8 is 0x40001000, which
        // fits in 32 bits.
        cb.base_address = static_cast<u32>(TARGET >> 8);
        // Pitch and slice count 8x8 tiles, less one: 64 pixels across give 7, and 64x64 pixels
        // give 63.
        cb.pitch = 64 / 8 - 1;
        cb.slice = 64 * 64 / 64 - 1;
        cb.info = 10u << 2;
        cb.attrib = 8;
        std::memcpy(&r[AmdGpu::ColorBuffer::RegIndex(0)], &cb, sizeof(cb));
        r[0xA202] = 1u << 4;  // CB_COLOR_CONTROL: normal
        r[0xA08E] = 0xF;      // CB_TARGET_MASK
        r[0xC242] = 6;        // VGT_PRIMITIVE_TYPE: triangle strip
        r[0xC24C] = 4;        // VGT_NUM_INDICES
        r[0xA206] = 0x3F;     // PA_CL_VTE_CNTL
        // Scale and offset pairs for x, y and z. In x, -1 maps to -32 + 32 = 0 and 1 maps to 64;
        // in z, -1..1 becomes 0..1. RawDraw's fixed viewport covers the same area and depth range.
        const f32 viewport[] = {32.0f, 32.0f, 32.0f, 32.0f, 0.5f, 0.5f};
        std::memcpy(&r[0xA10F], viewport, sizeof(viewport));
        r[0xA00D] = r[0xA082] = r[0xA091] = 64 | 64u << 16; // scissors
        r[0xA282] = 8;                                       // one-pixel lines

        AmdGpu::Buffer tint{};
        tint.set_base_address(TINT);
        tint.set_stride(16);
        tint.set_num_records(1);
        Shader::BufferResource buffer{};
        Inline(buffer.inline_dwords, tint);
        fs_info.buffers.push_back(buffer);
        AmdGpu::Image texture{};
        texture.set_base_address(TEXTURE >> 8);
        texture.set_data_format(AmdGpu::DataFormat::Format8_8_8_8);
        // Width, height and pitch are stored less one, so 63 means 64 texels.
        texture.set_width(63);
        texture.set_height(63);
        texture.set_pitch(63);
        texture.set_dst_sel_x(AmdGpu::CompSwizzle::Red);
        texture.set_dst_sel_y(AmdGpu::CompSwizzle::Green);
        texture.set_dst_sel_z(AmdGpu::CompSwizzle::Blue);
        texture.set_dst_sel_w(AmdGpu::CompSwizzle::Alpha);
        texture.set_tiling_index(AmdGpu::TileMode::DisplayLinearAligned);
        texture.set_type(AmdGpu::ImageType::Color2D);
        Shader::ImageResource image{};
        Inline(image.inline_dwords, texture);
        fs_info.images.push_back(image);
        fs_info.samplers.push_back({});

        // The key is written by hand rather than derived from the registers, so a change to the
        // target's format, write mask or primitive above has to be repeated here.
        Vulkan::GraphicsPipelineKey key{};
        key.targets[0] = {Shader::ColorBufferInfo::PackFormat(
                              AmdGpu::DataFormat::Format8_8_8_8, AmdGpu::NumberFormat::Unorm,
                              AmdGpu::NumberConversion::NoConversion, 0),
                          AmdGpu::CompMapping::Identity()};
        key.write_mask[0] = 0xF;
        key.target_samples[0] = 1;
        key.target_count = 1;
        key.shader_mask = 0xFFFFFFFF;
        key.rop3 = 0xCC;
        key.samples = 1;
        key.depth_samples = 1;
        key.target_mask = 1;
        key.raster_bits = 6 | 2u << 5 | 1u << 9;
        const vk::Device device = instance.GetDevice();
        modules[static_cast<u32>(Shader::SwStage::Vertex)] = Vulkan::CompileSPV(vert_words, device);
        modules[static_cast<u32>(Shader::SwStage::Fragment)] = Vulkan::CompileSPV(frag_words, device);
        // Infos and modules share the SwStage index. Stages without a shader stay null in both.
        std::array<const Shader::Info*, 6> infos{};
        infos[static_cast<u32>(Shader::SwStage::Vertex)] = &vs_info;
        infos[static_cast<u32>(Shader::SwStage::Fragment)] = &fs_info;
        const std::array<Shader::RuntimeInfo, 6> runtime_infos{};
        Vulkan::GraphicsPipeline::SerializationSupport sdata;
        pipeline = std::make_unique<Vulkan::GraphicsPipeline>(
            instance, scheduler, heap, profile, key, vk::PipelineCache{}, infos, runtime_infos,
            std::nullopt, modules, sdata, false);
    }
    // The rasterizer finishes its work on the command processor's thread first, because Vulkan
    // forbids destroying a pipeline that pending commands still use. The rasterizer goes before
    // the liverpool it points to, and the device outlives the modules because instance is
    // destroyed last.
    ~Setup() {
        liverpool->SendCommand<true>([this] { rasterizer->Finish(); });
        rasterizer.reset();
        pipeline.reset();
        for (vk::ShaderModule module : modules) {
            if (module) {
                instance.GetDevice().destroyShaderModule(module);
            }
        }
    }

    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, false};
    Vulkan::Runtime runtime{instance, scheduler};
    Vulkan::DescriptorHeap heap{instance, scheduler, Vulkan::DescriptorHeapSizes};
    std::unique_ptr<AmdGpu::Liverpool> liverpool = std::make_unique<AmdGpu::Liverpool>();
    std::unique_ptr<Vulkan::Rasterizer> rasterizer =
        std::make_unique<Vulkan::Rasterizer>(instance, scheduler, runtime, liverpool.get());
    Shader::Profile profile{};
    Shader::Info vs_info{Shader::HwStage::Vs, Shader::SwStage::Vertex, 0x10};
    Shader::Info fs_info{Shader::HwStage::Fs, Shader::SwStage::Fragment, 0x20};
    std::array<vk::ShaderModule, 6> modules{};
    std::unique_ptr<Vulkan::GraphicsPipeline> pipeline;
};

// The warm draw's commands recorded straight into the scheduler: bind, push descriptors and
// constants, viewport, scissor, draw. Made on the command processor's thread after one recorded
// draw, whose descriptors and pass it reuses.
struct RawDraw {
    // The pass is read from the scheduler before the body runs, so the warm draw must already have
    // set it.
    RawDraw(Vulkan::Rasterizer& rasterizer, Vulkan::Scheduler& scheduler_,
            const Vulkan::GraphicsPipeline& pipeline_)
        : scheduler{scheduler_}, pipeline{pipeline_}, pass{scheduler.GetRenderState()} {
        rasterizer.BindResources(&pipeline);
        // The copied writes still point at descriptor infos held elsewhere. Those infos are copied
        // into this object and the pointers redirected, so the writes survive ResetBindings. The
        // order is fixed: buffer, texture, sampler. A copied RawDraw would still point into the
        // original's arrays.
        for (const vk::WriteDescriptorSet& write : rasterizer.DescriptorWrites()) {
            writes.push_back(write);
        }
        buffers[0] = *writes[0].pBufferInfo;
        images[0] = *writes[1].pImageInfo;
        images[1] = *writes[2].pImageInfo;
        writes[0].pBufferInfo = &buffers[0];
        writes[1].pImageInfo = &images[0];
        writes[2].pImageInfo = &images[1];
        rasterizer.ResetBindings(false);
        push = rasterizer.PushData();
    }

    void Record() {
        scheduler.BeginRendering(pass);
        // The closure keeps this pointer, so the RawDraw has to outlive its execution.
        scheduler.Record([this](vk::CommandBuffer cmdbuf) {
            cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.Handle());
            cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, pipeline.GetLayout(), 0,
                                        writes);
            cmdbuf.pushConstants(pipeline.GetLayout(), vk::ShaderStageFlagBits::eAllGraphics, 0,
                                 sizeof(push), &push);
            cmdbuf.setViewportWithCount(viewport);
            cmdbuf.setScissorWithCount(scissor);
            // No vertex buffers are bound; the four vertices form a two-triangle strip, matching
            // the index count in Setup's registers.
            cmdbuf.setVertexInputEXT(0, nullptr, 0, nullptr);
            cmdbuf.draw(4, 1, 0, 0);
        });
    }

    Vulkan::Scheduler& scheduler;
    const Vulkan::GraphicsPipeline& pipeline;
    const Vulkan::RenderState pass;
    std::vector<vk::WriteDescriptorSet> writes;
    std::array<vk::DescriptorBufferInfo, 1> buffers{};
    std::array<vk::DescriptorImageInfo, 2> images{};
    Shader::PushData push{};
    const vk::Viewport viewport{0.0f, 0.0f, 64.0f, 64.0f, 0.0f, 1.0f};
    const vk::Rect2D scissor{{0, 0}, {64, 64}};
};

} // namespace DrawBench
