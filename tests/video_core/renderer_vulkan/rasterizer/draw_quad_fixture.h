// A quad drawn by a real pipeline over the upper-left quarter of a 64x64 target, for tests of the
// draw recording on the real rasterizer and the software driver; the target reads as GUEST_BYTES
// where nothing was drawn and as MAGENTA where the quad was.
#pragma once

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "tests/video_core/renderer_vulkan/rasterizer/rasterizer_fixture.h"
#include "video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace RasterizerTest {

// The included file's text becomes the array's initializer, so it must hold nothing but
// comma-separated words that fit a u32.
inline const u32 vert_words[] = {
#include "target_quad.vert.inc"
};
inline const u32 frag_words[] = {
#include "target_colour.frag.inc"
};

// Indices for Reg(). PA_CL_VPORT_XSCALE is the first of six consecutive viewport registers, which
// SetUp reaches by adding 0 to 5.
inline constexpr u32 PA_SC_SCREEN_SCISSOR_BR = 0xA00D, PA_SC_WINDOW_SCISSOR_BR = 0xA082,
              PA_SC_GENERIC_SCISSOR_BR = 0xA091, PA_CL_VPORT_XSCALE = 0xA10F,
              PA_CL_VTE_CNTL = 0xA206, PA_SU_LINE_CNTL = 0xA282, CB_COLOR_CONTROL = 0xA202,
              CB_TARGET_MASK = 0xA08E, VGT_PRIMITIVE_TYPE = 0xC242, VGT_NUM_INDICES = 0xC24C,
              VGT_NUM_INSTANCES = 0xC24D;
inline constexpr u32 TRIANGLE_STRIP = 6;
// Both are whole texels read as a u32. GUEST_BYTES is the 0x11 fill byte of SetUp's MapGuest four
// times over, so the two must change together. MAGENTA is the bytes FF 00 FF FF in memory: red,
// blue and alpha full, green zero.
inline constexpr u32 MAGENTA = 0xFFFF00FF, GUEST_BYTES = 0x11111111;
// The target takes 64 * 64 * 4 = 0x4000 bytes from here, inside the 16 MiB mapping and clear of
// the indirect arguments at GUEST + 0x100 and the attribute records at GUEST + 0x5000.
inline constexpr u64 SURFACE = GUEST + MiB;

// SetUp fills the guest registers and compiles the shaders, a test takes a pipeline from one of
// the Pipeline methods and records draws with it, and Texel reads the result. The registers and
// the key built in MakePipeline describe the same draw separately, so a change to the target,
// primitive or write mask belongs in both.
class DrawRecordTest : public RasterizerFixture {
protected:
    void SetUp() override {
        RasterizerFixture::SetUp();
        MapGuest(GUEST, 16 * MiB, 0x11);
        Start();
        // Needs instance and scheduler to exist, so it comes after the base SetUp and Start.
        // MakePipeline in turn needs this heap and both shader modules.
        heap = std::make_unique<Vulkan::DescriptorHeap>(*instance, *scheduler,
                                                        Vulkan::DescriptorHeapSizes);
        vs_module = Vulkan::CompileSPV(vert_words, instance->GetDevice());
        fs_module = Vulkan::CompileSPV(frag_words, instance->GetDevice());

        // A 64x64 linear 8_8_8_8 target drawn over its upper-left quarter.
        AmdGpu::ColorBuffer cb = ColorTarget(SURFACE);
        cb.clear_word0 = cb.clear_word1 = 0;
        // The descriptor spans several registers, so one copy fills the whole run that starts at
        // target 0's index.
        std::memcpy(&Reg(AmdGpu::ColorBuffer::RegIndex(0)), &cb, sizeof(cb));
        Reg(CB_COLOR_CONTROL) = 1u << 4;
        Reg(CB_TARGET_MASK) = 0xF;
        Reg(VGT_PRIMITIVE_TYPE) = TRIANGLE_STRIP;
        // Four vertices of a strip make two triangles, which form the quad.
        Reg(VGT_NUM_INDICES) = 4;
        Reg(PA_CL_VTE_CNTL) = 0x3F;
        // Scale and offset pairs for x, y and z. With 32 and 32, clip coordinates -1 to 1 map to 0
        // to 64, and with 0.5 and 0.5 depth maps to 0 to 1. The floats are copied bit by bit
        // because assigning one to a u32 register would store the integer 32 instead.
        for (const auto& [index, value] : {std::pair{0u, 32.0f}, {1u, 32.0f}, {2u, 32.0f},
                                          {3u, 32.0f}, {4u, 0.5f}, {5u, 0.5f}}) {
            std::memcpy(&Reg(PA_CL_VPORT_XSCALE + index), &value, 4);
        }
        // The right edge is in the low half and the bottom edge in the high half: 64 | 64 << 16 is
        // 0x00400040.
        Reg(PA_SC_SCREEN_SCISSOR_BR) = 64 | 64u << 16;
        Reg(PA_SC_WINDOW_SCISSOR_BR) = 64 | 64u << 16;
        // The tightest of the three scissors: it keeps drawing to x and y below 32 although the
        // other two admit the whole target.
        Reg(PA_SC_GENERIC_SCISSOR_BR) = 32 | 32u << 16;
        Reg(PA_SU_LINE_CNTL) = 8;
    }

    void TearDown() override {
        if (rasterizer) {
            // Vulkan forbids destroying objects that pending commands still use, so rendering is
            // ended and finished before the pipelines, heap and modules go.
            OnGpu([this] { scheduler->EndRendering(); });
            Finish();
        }
        // The pipelines were built with a reference to the heap, so they are released before it.
        // The base TearDown comes last because destroying the modules still needs the device.
        pipeline.reset();
        extra_pipelines.clear();
        heap.reset();
        instance->GetDevice().destroyShaderModule(vs_module);
        instance->GetDevice().destroyShaderModule(fs_module);
        RasterizerFixture::TearDown();
    }

    const Vulkan::GraphicsPipeline& Pipeline() {
        // Built on first use, so later calls return the same object, and changes made to vs_info
        // after the first call do not build a new one.
        if (!pipeline) {
            pipeline = MakePipeline(1);
        }
        return *pipeline;
    }

    // The same quad's pipeline over the first `targets` 8_8_8_8 colour targets (the shader writes
    // the first), kept by the fixture.
    const Vulkan::GraphicsPipeline& PipelineWithTargets(u32 targets) {
        // Each call builds another pipeline. The vector holds pointers, so references returned
        // earlier stay valid when it grows.
        return *extra_pipelines.emplace_back(MakePipeline(targets));
    }

    // The quad's pipeline with fetch data, kept by the fixture.
    const Vulkan::GraphicsPipeline& PipelineWithFetch(const Shader::Gcn::FetchShaderData& fetch) {
        return *extra_pipelines.emplace_back(MakePipeline(1, fetch));
    }

    // The quad's pipeline fetching one attribute whose V# is vertex user data 4 to 7:
    // AttributeBuffer in the given formats.
    const Vulkan::GraphicsPipeline& PipelineWithInlineAttribute(AmdGpu::DataFormat data_format,
                                                                AmdGpu::NumberFormat number_format) {
        const AmdGpu::Buffer sharp = AttributeBuffer(data_format, number_format);
        std::memcpy(&vertex_user_data[4], sharp.dword.data(), sizeof(sharp.dword));
        vs_info.user_data = vertex_user_data;
        Shader::Gcn::FetchShaderData fetch;
        // UserDataInline says that the V# itself sits in user data, and the 4 after it is the
        // index where it starts.
        fetch.attributes.push_back({0, 0, 4, Shader::UserDataInline, 4, {}, 0, 0, 0});
        return PipelineWithFetch(fetch);
    }

    // The same attribute with its V# at dword 0 of the table at `table`, whose address is vertex
    // user data 4 and 5.
    const Vulkan::GraphicsPipeline& PipelineWithTableAttribute(u64 table) {
        const AmdGpu::Buffer sharp = AttributeBuffer(AmdGpu::DataFormat::Format32_32_32_32,
                                                     AmdGpu::NumberFormat::Float);
        // The guest address is used directly as a host pointer, so `table` must lie in mapped,
        // writable memory with room for the V#.
        std::memcpy(reinterpret_cast<void*>(table), sharp.dword.data(), sizeof(sharp.dword));
        SetAttributeTable(table);
        vs_info.user_data = vertex_user_data;
        Shader::Gcn::FetchShaderData fetch;
        // Here the fourth value is the user data index of the table's address and the fifth is the
        // V#'s dword offset in the table.
        fetch.attributes.push_back({0, 0, 4, 4, 0, {}, 0, 0, 0});
        return PipelineWithFetch(fetch);
    }
    // Low half first: 0x200001000 gives 0x00001000 in element 4 and 0x2 in element 5. It changes
    // only the array; PipelineWithTableAttribute then assigns that to vs_info.
    void SetAttributeTable(u64 table) {
        vertex_user_data[4] = static_cast<u32>(table);
        vertex_user_data[5] = static_cast<u32>(table >> 32);
    }

    // Four records of 16 bytes at GUEST + 0x5000 in the given formats.
    static AmdGpu::Buffer AttributeBuffer(AmdGpu::DataFormat data_format,
                                          AmdGpu::NumberFormat number_format) {
        // This only describes the memory, 4 * 16 = 64 bytes. Until a test writes there, the
        // records hold the 0x11 fill.
        AmdGpu::Buffer sharp{};
        sharp.set_base_address(GUEST + 0x5000);
        sharp.set_stride(16);
        sharp.set_num_records(4);
        sharp.set_data_format(data_format);
        sharp.set_num_format(number_format);
        return sharp;
    }

    std::unique_ptr<Vulkan::GraphicsPipeline> MakePipeline(
        u32 targets, std::optional<Shader::Gcn::FetchShaderData> fetch = std::nullopt) {
        Vulkan::GraphicsPipelineKey key{};
        for (u32 i = 0; i < targets; ++i) {
            key.targets[i] = {Shader::ColorBufferInfo::PackFormat(
                                  AmdGpu::DataFormat::Format8_8_8_8, AmdGpu::NumberFormat::Unorm,
                                  AmdGpu::NumberConversion::NoConversion, 0),
                              AmdGpu::CompMapping::Identity()};
            key.write_mask[i] = 0xF;
            key.target_samples[i] = 1;
        }
        key.target_count = targets;
        key.shader_mask = 0xFFFFFFFF;
        key.rop3 = 0xCC;
        key.samples = 1;
        key.depth_samples = 1;
        // One bit per target: 3 targets give 0b111.
        key.target_mask = (1u << targets) - 1;
        // Comes to 6 | 0x40 | 0x200 = 0x246. The low bits repeat the primitive type that SetUp
        // writes to VGT_PRIMITIVE_TYPE.
        key.raster_bits = TRIANGLE_STRIP | 2u << 5 | 1u << 9;
        // Both arrays are indexed by SwStage, so a stage's info and module must share a slot; the
        // stages left out stay null.
        std::array<const Shader::Info*, 6> infos{};
        std::array<vk::ShaderModule, 6> modules{};
        // The pipeline is given the address of a fixture member, which outlives it because
        // TearDown releases the pipelines first.
        infos[static_cast<u32>(Shader::SwStage::Vertex)] = &vs_info;
        modules[static_cast<u32>(Shader::SwStage::Vertex)] = vs_module;
        infos[static_cast<u32>(Shader::SwStage::Fragment)] = &fs_info;
        modules[static_cast<u32>(Shader::SwStage::Fragment)] = fs_module;
        const std::array<Shader::RuntimeInfo, 6> runtime_infos{};
        Vulkan::GraphicsPipeline::SerializationSupport sdata;
        return std::make_unique<Vulkan::GraphicsPipeline>(
            *instance, *scheduler, *heap, profile, key, vk::PipelineCache{}, infos, runtime_infos,
            std::move(fetch), modules, sdata, false);
    }

    u32 Texel(u32 x, u32 y) {
        // The base name is qualified because this two-argument overload hides it.
        return RasterizerFixture::Texel(SURFACE, 64 * 64 * 4, x, y);
    }

    // Two direct draws and an indirect one of `pipeline` that the guest's data refuses: none
    // draws, their bindings are released, and the warning `line` comes once.
    void ExpectDrawsSkippedWithOneWarning(const Vulkan::GraphicsPipeline& pipeline,
                                          const std::string& line) {
        // Four vertices and one instance from zero, the same quad as the direct draws, in a
        // 16-byte record. Valid arguments leave the refusal to come from the other guest data.
        const u32 arguments[4] = {4, 1, 0, 0};
        std::memcpy(reinterpret_cast<void*>(GUEST + 0x100), arguments, sizeof(arguments));
        testing::internal::CaptureStderr();
        OnGpu([&] {
            rasterizer->DrawRecord(&pipeline, nullptr, false, 0);
            rasterizer->DrawRecord(&pipeline, nullptr, false, 0);
            rasterizer->DrawIndirectRecord(&pipeline, false, {GUEST + 0x100, 0, 16, 1});
        });
        // Finishing comes before the capture is read, so that output from all three draws is in
        // it.
        Finish();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(line), std::string::npos) << err;
        // First and last position are equal only if the line occurs once. They would also be equal
        // if it were missing, which the check above rules out.
        EXPECT_EQ(err.find(line), err.rfind(line)) << err;
        // The point (3, 3) lies inside the quarter the quad covers, so a draw that went through
        // would show here.
        EXPECT_EQ(Texel(3, 3), GUEST_BYTES) << "nothing is drawn";
        EXPECT_TRUE(rasterizer->BoundImages().empty()) << "the draw's bindings are released";
    }

    std::unique_ptr<Vulkan::DescriptorHeap> heap;
    // Plain handles that do not free themselves, so TearDown destroys both by hand.
    vk::ShaderModule vs_module{};
    vk::ShaderModule fs_module{};
    Shader::Profile profile{};
    Shader::Info vs_info{Shader::HwStage::Vs, Shader::SwStage::Vertex, 0x10};
    // Shared by the attribute helpers, which overwrite elements from 4 on, so a later call
    // replaces what an earlier one stored.
    std::array<u32, 16> vertex_user_data{};
    Shader::Info fs_info{Shader::HwStage::Fs, Shader::SwStage::Fragment, 0x20};
    std::unique_ptr<Vulkan::GraphicsPipeline> pipeline;
    std::vector<std::unique_ptr<Vulkan::GraphicsPipeline>> extra_pipelines;
};

} // namespace RasterizerTest
