// Set 0 of a pipeline: one running binding number over the stages, buffers then images then
// samplers within a stage, and per-mip-level images taking one descriptor per level.
#include <gtest/gtest.h>

#include "shader_recompiler/backend/descriptor_bindings.h"
#include "shader_recompiler/info.h"

namespace Shader::Backend {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DescriptorBinding. Without it a failed comparison would not show the fields by name.
void PrintTo(const DescriptorBinding& b, std::ostream* os) {
    *os << "{kind " << static_cast<int>(b.kind) << ", binding " << b.binding << ", count " << b.count << "}";
}

} // namespace Shader::Backend

namespace {

using namespace Shader;
using Backend::DescriptorBinding;
using Backend::DescriptorKind;

// Both levels are inclusive: 2 and 5 describe four levels. The test below expects a storage image
// for a written one and a sampled image for one that is not.
ImageResource Image(u32 base_level, u32 last_level, bool written, MipMode mip_mode) {
    AmdGpu::Image sharp{};
    sharp.set_type(AmdGpu::ImageType::Color2D);
    sharp.set_base_level(base_level);
    sharp.set_last_level(last_level);
    ImageResource image{};
    image.inline_dwords = sharp.dword;
    image.is_written = written;
    image.mip_mode = mip_mode;
    return image;
}

TEST(DescriptorBindings, StagesNumberOneRunningSetInOrder) {
    Info fragment{HwStage::Fs, SwStage::Fragment, 1};
    fragment.buffers.push_back({});
    fragment.buffers.push_back({});
    fragment.images.push_back(Image(2, 5, true, MipMode::ShaderSelects)); // levels 2 to 5
    fragment.images.push_back(Image(2, 5, false, MipMode::Fixed));
    fragment.samplers.push_back({});
    Info vertex{HwStage::Vs, SwStage::Vertex, 2};
    vertex.buffers.push_back({});
    vertex.samplers.push_back({});

    // Both calls share these counters, so the second stage continues where the first stopped. An
    // image advances the number by its descriptor count: the four-level image at 2 pushes the next
    // one to 6, then come sampler 7, vertex buffer 8 and vertex sampler 9.
    Backend::Bindings bindings;
    const auto first = Backend::AssignStageBindings(fragment, bindings);
    const auto second = Backend::AssignStageBindings(vertex, bindings);
    using K = DescriptorKind;
    EXPECT_EQ(first.buffers, (std::vector<DescriptorBinding>{{K::StorageBuffer, 0, 1}, {K::StorageBuffer, 1, 1}}));
    EXPECT_EQ(first.images, (std::vector<DescriptorBinding>{{K::StorageImage, 2, 4}, {K::SampledImage, 6, 1}}));
    EXPECT_EQ(first.samplers, (std::vector<DescriptorBinding>{{K::Sampler, 7, 1}}));
    EXPECT_EQ(first.first_buffer_slot, 0u);
    EXPECT_EQ(second.buffers, (std::vector<DescriptorBinding>{{K::StorageBuffer, 8, 1}}));
    EXPECT_EQ(second.samplers, (std::vector<DescriptorBinding>{{K::Sampler, 9, 1}}));
    // Buffer slots are counted apart from binding numbers: the vertex buffer has binding 8 but is
    // the third buffer, slot 2.
    EXPECT_EQ(second.first_buffer_slot, 2u);
    EXPECT_EQ(bindings.binding_slot, 10u); // the pipeline's descriptor count
    EXPECT_EQ(bindings.buffer_slot, 3u);
    EXPECT_EQ(bindings.user_data_slot, 0u);
}

TEST(DescriptorBindings, AStageThatExistsAdvancesAsNumberingItDoes) {
    Info fragment{HwStage::Fs, SwStage::Fragment, 1};
    fragment.buffers.push_back({});
    fragment.images.push_back(Image(2, 5, false, MipMode::ShaderSelects));
    fragment.samplers.push_back({});
    fragment.ud_mask = 0b1011;
    // Nonzero starting values show that both functions add to the counters instead of setting
    // them. The mask above has three bits set, which takes the user-data slot from 3 to 6.
    Backend::Bindings numbered{1, 2, 3};
    Backend::AssignStageBindings(fragment, numbered);
    Backend::Bindings advanced{1, 2, 3};
    // Has to move the counters exactly as AssignStageBindings does, or the stages after this one
    // would be numbered differently depending on which function was used.
    Backend::AdvanceStageBindings(fragment, advanced);
    EXPECT_EQ(advanced.binding_slot, numbered.binding_slot) << "per-level images count per level";
    EXPECT_EQ(advanced.buffer_slot, numbered.buffer_slot);
    // The user-data registers the stage pushes.
    EXPECT_EQ(advanced.user_data_slot, 6u);
}

// The count is last - base + 1, and only when the shader selects the level: levels 0 to 9 give 10,
// but 1 with MipMode::None. For base 5 and last 2 the same sum in u32 would be 4294967294.
TEST(DescriptorBindings, MipLevelCounts) {
    Info info{HwStage::Cs, SwStage::Compute, 3};
    EXPECT_EQ(Backend::ImageDescriptorCount(info, Image(0, 0, true, MipMode::ShaderSelects)), 1u);
    EXPECT_EQ(Backend::ImageDescriptorCount(info, Image(0, 9, true, MipMode::ShaderSelects)), 10u);
    EXPECT_EQ(Backend::ImageDescriptorCount(info, Image(0, 9, true, MipMode::None)), 1u);
    // A last level below the base names no range: one descriptor, not a wrapped count.
    EXPECT_EQ(Backend::ImageDescriptorCount(info, Image(5, 2, true, MipMode::ShaderSelects)), 1u);
}

} // namespace
