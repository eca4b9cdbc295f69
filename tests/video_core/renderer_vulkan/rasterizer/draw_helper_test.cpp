// Resource binding forked to the texture-bind helper (this program runs with ORVEX_TEXTURE_HELPER
// set): which binds are forked, how far the helper gets, and that a forked bind writes what a serial
// one does. Real rasterizer, caches and software driver with the validation layer.
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "tests/video_core/renderer_vulkan/rasterizer/rasterizer_fixture.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace RasterizerTest {
namespace {

// These words become the shader modules, while the resources a bind sees come from the
// Shader::Info records the tests build by hand.
const u32 vert_words[] = {
#include "target_quad.vert.inc"
};
const u32 frag_words[] = {
#include "target_colour.frag.inc"
};
const u32 compute_words[] = {
#include "draw_empty.comp.inc"
};

// An inline linear 8_8_8_8 T# of 64 x 64 texels at `address`.
Shader::ImageResource InlineTexture(u64 address) {
    AmdGpu::Image sharp{};
    // The T# counts its base address in units of 256 bytes, so the low eight bits of `address` are
    // dropped here. The tests pass offsets of whole MiB from GUEST.
    sharp.set_base_address(address >> 8);
    sharp.set_data_format(AmdGpu::DataFormat::Format8_8_8_8);
    sharp.set_num_format(AmdGpu::NumberFormat::Unorm);
    // Width, height and pitch are stored minus one: 63 means 64 texels.
    sharp.set_width(63);
    sharp.set_height(63);
    sharp.set_pitch(63);
    sharp.set_dst_sel_x(AmdGpu::CompSwizzle::Red);
    sharp.set_dst_sel_y(AmdGpu::CompSwizzle::Green);
    sharp.set_dst_sel_z(AmdGpu::CompSwizzle::Blue);
    sharp.set_dst_sel_w(AmdGpu::CompSwizzle::Alpha);
    sharp.set_tiling_index(AmdGpu::TileMode::DisplayLinearAligned);
    sharp.set_type(AmdGpu::ImageType::Color2D);
    Shader::ImageResource resource{};
    // The descriptor travels inside the resource record, so a test needs no user data or guest
    // table to hold it.
    std::memcpy(resource.inline_dwords.data(), sharp.dword.data(), sizeof(sharp.dword));
    return resource;
}

// Owns what a graphics or compute pipeline is built from and the pipelines themselves, which refer
// to the heap and must go before it.
class DrawHelperTest : public RasterizerFixture {
protected:
    void SetUp() override {
        RasterizerFixture::SetUp();
        // The images used start 1 to 4 MiB into this range. Each takes 64 x 64 x 4 = 16,384 bytes,
        // so they neither overlap nor leave the mapping.
        MapGuest(GUEST, 16 * MiB, 0x22);
        Start();
        heap = std::make_unique<Vulkan::DescriptorHeap>(*instance, *scheduler,
                                                        Vulkan::DescriptorHeapSizes);
        // Indexed by software stage, as `infos` is in Pipeline(): a module in another slot would
        // not belong to its stage's record.
        modules[static_cast<u32>(Shader::SwStage::Vertex)] =
            Vulkan::CompileSPV(vert_words, instance->GetDevice());
        modules[static_cast<u32>(Shader::SwStage::Fragment)] =
            Vulkan::CompileSPV(frag_words, instance->GetDevice());
        compute_module = Vulkan::CompileSPV(compute_words, instance->GetDevice());
    }
    void TearDown() override {
        // Finish comes first, ahead of destroying anything that submitted work could use. The
        // pipelines then go before the heap they were built with, and the base class last, because
        // destroying the modules still needs its device.
        Finish();
        pipelines.clear();
        heap.reset();
        for (vk::ShaderModule module : modules) {
            // Six slots, of which SetUp fills the vertex and fragment ones; the others hold null
            // handles.
            if (module) {
                instance->GetDevice().destroyShaderModule(module);
            }
        }
        instance->GetDevice().destroyShaderModule(compute_module);
        RasterizerFixture::TearDown();
    }

    // A pipeline of a vertex and a fragment stage with these records.
    const Vulkan::GraphicsPipeline& Pipeline(const Shader::Info& vs, const Shader::Info& fs) {
        // Builds a new pipeline at each call, with one 8_8_8_8 colour target. The reference stays
        // valid until TearDown: the vector owns the pipelines through pointers, so its growth
        // moves the pointers and not the pipelines.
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
        std::array<const Shader::Info*, 6> infos{};
        infos[static_cast<u32>(Shader::SwStage::Vertex)] = &vs;
        infos[static_cast<u32>(Shader::SwStage::Fragment)] = &fs;
        const std::array<Shader::RuntimeInfo, 6> runtime_infos{};
        Vulkan::GraphicsPipeline::SerializationSupport sdata;
        auto pipeline = std::make_unique<Vulkan::GraphicsPipeline>(
            *instance, *scheduler, *heap, profile, key, vk::PipelineCache{}, infos, runtime_infos,
            std::nullopt, modules, sdata, false);
        // Taken before the move, which leaves `pipeline` null.
        const Vulkan::GraphicsPipeline& made = *pipeline;
        pipelines.push_back(std::move(pipeline));
        return made;
    }

    // What one bind produced. The counts are the rasterizer's running totals and not this bind's
    // share, so tests compare them with those of an earlier bind.
    struct Bound {
        bool ok = false;
        std::vector<VkImageView> views; // of every image write, in write order
        std::vector<u32> bindings;      // of every write
        Vulkan::Rasterizer::HelperCounts counts{};
    };
    Bound Bind(const Vulkan::Pipeline& pipeline) {
        Bound bound;
        // Binds on the GPU thread and copies the results out there. ResetBindings ends the bind,
        // so the writes and the image infos they point to have to be read before it.
        OnGpu([&] {
            bound.ok = rasterizer->BindResources(&pipeline);
            for (const vk::WriteDescriptorSet& write : rasterizer->DescriptorWrites()) {
                bound.bindings.push_back(write.dstBinding);
                // Sampler writes add a binding number but no view: two stages with three images
                // and two samplers give five bindings and three views.
                if (write.descriptorType == vk::DescriptorType::eSampledImage) {
                    bound.views.push_back(write.pImageInfo[0].imageView);
                }
            }
            bound.counts = rasterizer->HelperBindCounts();
            rasterizer->ResetBindings(pipeline.IsCompute());
        });
        return bound;
    }

    std::unique_ptr<Vulkan::DescriptorHeap> heap;
    std::array<vk::ShaderModule, 6> modules{};
    vk::ShaderModule compute_module{};
    Shader::Profile profile{};
    std::vector<std::unique_ptr<Vulkan::Pipeline>> pipelines;
};

TEST_F(DrawHelperTest, TheHelperBindsWhatNeedsNoLookupAndTheBindingThreadTheRest) {
    ASSERT_TRUE(rasterizer->TextureHelperEnabled());
    Shader::Info vs{Shader::HwStage::Vs, Shader::SwStage::Vertex, 0x10};
    vs.images.push_back(InlineTexture(GUEST + MiB));
    vs.samplers.push_back({});
    Shader::Info fs{Shader::HwStage::Fs, Shader::SwStage::Fragment, 0x20};
    fs.images.push_back(InlineTexture(GUEST + 2 * MiB));
    fs.images.push_back(InlineTexture(GUEST + 3 * MiB));
    fs.samplers.push_back({});
    const Vulkan::GraphicsPipeline& pipeline = Pipeline(vs, fs);

    // The first binds look the images up: nothing is for the helper yet.
    const Bound cold = Bind(pipeline);
    // A failed bind may have stopped early, which would make the comparisons of views and counts
    // below meaningless.
    ASSERT_TRUE(cold.ok);
    const Bound warm = Bind(pipeline);
    ASSERT_TRUE(warm.ok);
    EXPECT_EQ(warm.counts.parallel, 0u);
    const Bound parallel = Bind(pipeline);
    ASSERT_TRUE(parallel.ok);
    // The count goes up once per bind, not per stage: two stages were bound by the helper and it
    // reads 1.
    EXPECT_EQ(parallel.counts.parallel, 1u) << "both stages' images are cached now";
    // Comparing whole vectors checks the order of the writes as well as the views in them.
    EXPECT_EQ(parallel.views, warm.views) << "the same views as the binding thread bound";
    EXPECT_EQ(parallel.bindings, warm.bindings);
    // The fragment stage comes first with images 0 and 1 and sampler 2, then the vertex stage with
    // image 3 and sampler 4.
    EXPECT_EQ(parallel.bindings, (std::vector<u32>{0, 1, 2, 3, 4}))
        << "per stage images then samplers, numbered on across the stages";
    EXPECT_EQ(parallel.counts.serial, 2u) << "the first two";

    // Stages bind fragment first: a vertex stage whose image must be looked up makes the helper
    // stop after the fragment stage.
    Shader::Info vs_new{Shader::HwStage::Vs, Shader::SwStage::Vertex, 0x11};
    // No earlier bind used the image at 4 MiB, while the fragment record is the one whose images
    // are already cached.
    vs_new.images.push_back(InlineTexture(GUEST + 4 * MiB));
    vs_new.samplers.push_back({});
    const Vulkan::GraphicsPipeline& partly = Pipeline(vs_new, fs);
    const Bound first = Bind(partly);
    ASSERT_TRUE(first.ok);
    // The helper finished the fragment stage and the binding thread did the vertex stage, so the
    // bind counts as partly forked and leaves the parallel total alone.
    EXPECT_EQ(first.counts.partly, parallel.counts.partly + 1);
    EXPECT_EQ(first.counts.parallel, parallel.counts.parallel);
    // Two fragment views and one vertex view: the handover between the threads neither lost nor
    // left empty a write.
    ASSERT_EQ(first.views.size(), 3u);
    EXPECT_TRUE(first.views[0] && first.views[1] && first.views[2]);
}

TEST_F(DrawHelperTest, ComputeAndCapturedBindsAreNeverForked) {
    Shader::Info vs{Shader::HwStage::Vs, Shader::SwStage::Vertex, 0x10};
    Shader::Info fs{Shader::HwStage::Fs, Shader::SwStage::Fragment, 0x20};
    fs.images.push_back(InlineTexture(GUEST + 2 * MiB));
    const Vulkan::GraphicsPipeline& pipeline = Pipeline(vs, fs);
    // Two binds bring the image into the caches, so that the third is forked. Without this proof
    // that the pipeline can be forked, the refusals below would show nothing.
    ASSERT_TRUE(Bind(pipeline).ok);
    ASSERT_TRUE(Bind(pipeline).ok);
    const Bound forked = Bind(pipeline);
    EXPECT_EQ(forked.counts.parallel, 1u);
    EXPECT_TRUE(rasterizer->HelperEligible(&pipeline));

    Vulkan::FrameCapture::state.store(Vulkan::FrameCapture::Capturing);
    EXPECT_FALSE(rasterizer->HelperEligible(&pipeline)) << "a running capture";
    const Bound captured = Bind(pipeline);
    // The capture state is static and outlives this test. It is put back before the ASSERT, whose
    // early return would otherwise leave later binds in this process under a capture.
    Vulkan::FrameCapture::state.store(Vulkan::FrameCapture::Idle);
    ASSERT_TRUE(captured.ok);
    // The image is still cached, so the capture alone moved this bind to the serial count.
    EXPECT_EQ(captured.counts.serial, forked.counts.serial + 1);
    EXPECT_EQ(captured.counts.parallel, forked.counts.parallel);

    // A written guest buffer keeps the whole pipeline on the binding thread.
    Shader::Info writer{Shader::HwStage::Fs, Shader::SwStage::Fragment, 0x22};
    Shader::BufferResource written{};
    written.is_written = 1;
    writer.buffers.push_back(written);
    // Eligibility is asked without binding, so this buffer needs no descriptor or guest memory
    // behind it.
    EXPECT_FALSE(rasterizer->HelperEligible(&Pipeline(vs, writer)));
    // So does a per-level image.
    Shader::Info levels{Shader::HwStage::Fs, Shader::SwStage::Fragment, 0x23};
    levels.images.push_back(InlineTexture(GUEST + 2 * MiB));
    // The image is the one that was forked above; the mip mode is what differs.
    levels.images[0].mip_mode = Shader::MipMode::ShaderSelects;
    EXPECT_FALSE(rasterizer->HelperEligible(&Pipeline(vs, levels)));

    // A compute dispatch is bound on its own thread.
    Shader::Info cs{Shader::HwStage::Cs, Shader::SwStage::Compute, 0x30};
    cs.images.push_back(InlineTexture(GUEST + 2 * MiB));
    Vulkan::ComputePipeline::SerializationSupport sdata;
    pipelines.push_back(std::make_unique<Vulkan::ComputePipeline>(
        *instance, *scheduler, *heap, profile, vk::PipelineCache{}, 0x30, cs, compute_module,
        sdata, false));
    const Vulkan::Pipeline& compute = *pipelines.back();
    EXPECT_FALSE(rasterizer->HelperEligible(&compute));
    // As many binds as got the graphics pipeline forked. For compute all three stay serial, hence
    // the total three higher below.
    ASSERT_TRUE(Bind(compute).ok);
    ASSERT_TRUE(Bind(compute).ok);
    const Bound dispatched = Bind(compute);
    ASSERT_TRUE(dispatched.ok);
    EXPECT_EQ(dispatched.counts.parallel, captured.counts.parallel);
    EXPECT_EQ(dispatched.counts.serial, captured.counts.serial + 3);
}

} // namespace
} // namespace RasterizerTest
