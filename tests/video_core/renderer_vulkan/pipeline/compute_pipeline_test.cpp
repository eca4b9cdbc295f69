// Compute pipelines and the per-dispatch bind on the software driver: the set-0 numbering, push
// descriptors against the heap, and what BindResources records in each scheduler mode.
#include <vector>

#include <gtest/gtest.h>

#include "runtime/memory.h"
#include "tests/video_core/renderer_vulkan/pipeline/pipeline_fixture.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace {

using namespace PipelineTest;
using Vulkan::ComputePipeline;

// The included file supplies the initialisers, so the shader's words are built into the test
// program and no file is read at run time.
const u32 bindings_words[] = {
#include "bindings.comp.inc"
};
const u32 push_value_words[] = {
#include "push_value.comp.inc"
};

// A compute pipeline over `info` with the module of `words`; the module lives as long as it.
struct Compute {
    // Members are initialised in the order they are declared, not in the order written here. The
    // pipeline comes last because its constructor takes info, module and sdata; declared any
    // earlier, it would be handed members that do not exist yet.
    Compute(PipelineEnv& env, const Shader::Info& info_, std::span<const u32> words)
        : info{info_}, module{Vulkan::CompileSPV(words, SharedInstance().GetDevice())},
          pipeline{SharedInstance(), env.scheduler, env.heap, env.profile, {}, 0x1234, info,
                   module, sdata, false} {}
    // This body runs before the members are destroyed, so the module goes before the pipeline.
    // Vulkan allows that once the pipeline has been created.
    ~Compute() {
        SharedInstance().GetDevice().destroyShaderModule(module);
    }

    // A copy, so that a temporary from ComputeInfo can be passed to the constructor and the
    // pipeline still has a living object to refer to.
    Shader::Info info;
    vk::ShaderModule module;
    ComputePipeline::SerializationSupport sdata;
    ComputePipeline pipeline;
};

vk::WriteDescriptorSet BufferWrite(u32 binding, const vk::DescriptorBufferInfo* info) {
    // dstSet stays null here. Push descriptors have no set to name, and in heap mode BindResources
    // fills it in. The write only points at `info`, so the buffer information must live at least
    // until BindResources has returned.
    vk::WriteDescriptorSet write{};
    write.dstBinding = binding;
    write.descriptorCount = 1;
    write.descriptorType = vk::DescriptorType::eStorageBuffer;
    write.pBufferInfo = info;
    return write;
}

void Dispatch(Vulkan::Scheduler& scheduler, const ComputePipeline& pipeline) {
    // Captures the handle by value, because the scheduler may run the lambda later than this call.
    // It records one workgroup and expects BindResources to have been called before it.
    scheduler.Record([handle = pipeline.Handle()](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, handle);
        cmdbuf.dispatch(1, 1, 1);
    });
}

TEST(SetBindings, BuffersThenImagesThenSamplersWithPerLevelCounts) {
    Vulkan::StageInfos stages{};
    const Shader::Info compute = ComputeInfo(3, 1, 1, 1, 5);
    stages[static_cast<u32>(Shader::SwStage::Compute)] = &compute;
    const Vulkan::SetLayoutBindings set = Vulkan::CollectSetBindings(stages);
    using T = vk::DescriptorType;
    // The per-level image takes one descriptor for each of its 5 levels, so it starts at binding 4
    // and uses the numbers 4 to 8, which puts the sampler at 9. The total is 3 + 1 + 5 + 1 = 10
    // descriptors in only six bindings.
    const std::vector<std::tuple<u32, T, u32>> expected{
        {0, T::eStorageBuffer, 1}, {1, T::eStorageBuffer, 1}, {2, T::eStorageBuffer, 1},
        {3, T::eSampledImage, 1},  {4, T::eSampledImage, 5},  {9, T::eSampler, 1}};
    ASSERT_EQ(set.bindings.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& b = set.bindings[i];
        EXPECT_EQ(std::tuple(b.binding, b.descriptorType, b.descriptorCount), expected[i]) << i;
        EXPECT_EQ(b.stageFlags, vk::ShaderStageFlagBits::eCompute) << i;
    }
    EXPECT_EQ(set.descriptors, 10u);
}

TEST(SetBindings, StagesInLogicalOrderEachWithItsOwnBit) {
    // The stages are built and stored in another order than the expected one, so the numbering
    // must come from the index in the stage array. It runs on across stages: fragment 0 and 1,
    // vertex 2 and 3, geometry 4 to 8.
    Shader::Info fragment{Shader::HwStage::Fs, Shader::SwStage::Fragment, 1};
    fragment.buffers.push_back({});
    fragment.samplers.push_back({});
    Shader::Info vertex{Shader::HwStage::Vs, Shader::SwStage::Vertex, 2};
    vertex.buffers.push_back({});
    Shader::ImageResource written{};
    // A written image must become a storage image instead of a sampled one.
    written.is_written = 1;
    vertex.images.push_back(written);
    // A per-level image whose T# has base level 2 and last level 5 takes four descriptors.
    Shader::Info geometry = ComputeInfo(0, 0, 0, 1, 6);
    Shader::ImageResource& levels = geometry.images[0];
    AmdGpu::Image sharp;
    // The T# is kept as raw dwords in the resource, so it is copied out, changed and copied back.
    // Levels 2 to 5 are 5 - 2 + 1 = 4 descriptors, and the sampler behind them moves to binding 8.
    std::memcpy(sharp.dword.data(), levels.inline_dwords.data(), sizeof(sharp.dword));
    sharp.set_base_level(2);
    std::memcpy(levels.inline_dwords.data(), sharp.dword.data(), sizeof(sharp.dword));
    geometry.samplers.push_back({});

    Vulkan::StageInfos stages{};
    stages[static_cast<u32>(Shader::SwStage::Vertex)] = &vertex;
    stages[static_cast<u32>(Shader::SwStage::Fragment)] = &fragment;
    stages[static_cast<u32>(Shader::SwStage::Geometry)] = &geometry;
    const Vulkan::SetLayoutBindings set = Vulkan::CollectSetBindings(stages);
    using T = vk::DescriptorType;
    using S = vk::ShaderStageFlagBits;
    const std::vector<std::tuple<u32, T, u32, S>> expected{
        {0, T::eStorageBuffer, 1, S::eFragment}, {1, T::eSampler, 1, S::eFragment},
        {2, T::eStorageBuffer, 1, S::eVertex},   {3, T::eStorageImage, 1, S::eVertex},
        {4, T::eSampledImage, 4, S::eGeometry},  {8, T::eSampler, 1, S::eGeometry}};
    ASSERT_EQ(set.bindings.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& b = set.bindings[i];
        // Turns the flag set into a single bit for the tuple comparison. This works because each
        // expected binding belongs to exactly one stage.
        EXPECT_EQ(std::tuple(b.binding, b.descriptorType, b.descriptorCount, S(VkShaderStageFlags(b.stageFlags))),
                  expected[i])
            << i;
    }
    EXPECT_EQ(set.descriptors, 9u);
}

TEST(ComputePipelines, TheBindingExampleDispatchedAndReadBack) {
    PipelineEnv env;
    Compute compute{env, ComputeInfo(3, 1, 1, 1, 5), bindings_words};
    EXPECT_TRUE(compute.pipeline.UsesPushDescriptors());
    EXPECT_TRUE(compute.pipeline.IsCompute());
    EXPECT_EQ(compute.pipeline.GetDebugString(), "cs_0x000000000000c0de");

    StorageBuffer in0, in1, out;
    in0.words[0] = 40;
    in1.words[0] = 2;
    ValueImage image3{env.scheduler, 333};
    std::vector<std::unique_ptr<ValueImage>> levels;
    std::vector<vk::DescriptorImageInfo> level_infos;
    // The images are held by pointer, so growing the vector does not move them. Their descriptors
    // are also copied into one contiguous array, because a single write for binding 4 needs five
    // infos in a row.
    for (u32 i = 0; i < 5; ++i) {
        levels.push_back(std::make_unique<ValueImage>(env.scheduler, 100 + i));
        level_infos.push_back(levels.back()->descriptor);
    }
    const vk::Sampler sampler = Vulkan::Check(SharedInstance().GetDevice().createSampler({}));
    const vk::DescriptorImageInfo sampler_info{sampler, {}, {}};

    std::vector<vk::WriteDescriptorSet> writes{BufferWrite(0, &in0.descriptor),
                                               BufferWrite(1, &in1.descriptor),
                                               BufferWrite(2, &out.descriptor)};
    vk::WriteDescriptorSet image_write{};
    image_write.dstBinding = 3;
    image_write.descriptorCount = 1;
    image_write.descriptorType = vk::DescriptorType::eSampledImage;
    image_write.pImageInfo = &image3.descriptor;
    writes.push_back(image_write);
    // push_back copied the write for binding 3, so the same variable can be changed and reused for
    // the level array.
    image_write.dstBinding = 4;
    image_write.descriptorCount = 5;
    image_write.pImageInfo = level_infos.data();
    writes.push_back(image_write);
    vk::WriteDescriptorSet sampler_write{};
    sampler_write.dstBinding = 9;
    sampler_write.descriptorCount = 1;
    sampler_write.descriptorType = vk::DescriptorType::eSampler;
    sampler_write.pImageInfo = &sampler_info;
    writes.push_back(sampler_write);

    Shader::PushData push{};
    // The push field is a float, but the shader uses its bits as an integer. bit_cast carries them
    // over unchanged, where a conversion would store the float 1000.0.
    push.xoffset = std::bit_cast<f32>(u32{1000});
    BindCounter counter;
    compute.pipeline.BindResources(writes, push);
    Dispatch(env.scheduler, compute.pipeline);
    // The results may be read from mapped memory only after the submitted work has completed.
    env.scheduler.Finish();

    // 40 from the first buffer, 2 from the second and 1000 from the push data. The next words hold
    // the single image's value and then those of levels 0 to 4, so a wrong binding number shows up
    // as a wrong word.
    EXPECT_EQ(out.words[0], 1042u);
    EXPECT_EQ(out.words[1], 333u);
    for (u32 i = 0; i < 5; ++i) {
        EXPECT_EQ(out.words[2 + i], 100 + i) << i;
    }
    // The compute bind point, compute push stages and all 128 bytes.
    EXPECT_EQ(BindCounter::counts.push_constants, 1u);
    EXPECT_EQ(BindCounter::counts.push_descriptors, 1u);
    EXPECT_EQ(BindCounter::counts.bind_sets, 0u);
    EXPECT_EQ(BindCounter::counts.push_stages, VkShaderStageFlags(VK_SHADER_STAGE_COMPUTE_BIT));
    EXPECT_EQ(BindCounter::counts.push_size, 128u);
    EXPECT_EQ(BindCounter::counts.bind_point, VK_PIPELINE_BIND_POINT_COMPUTE);
    // Comes after Finish, since a sampler must not be destroyed while submitted work still uses
    // it.
    SharedInstance().GetDevice().destroySampler(sampler);
}

TEST(ComputePipelines, PushDescriptorsBelowTheDeviceLimitTheHeapFromIt) {
    const u32 limit = SharedInstance().GetPushDescriptorProperties().maxPushDescriptors;
    // The test builds a pipeline with `limit` buffers, which must fit in the fixed-capacity
    // resource list.
    ASSERT_LE(limit, Shader::BufferResourceList::capacity());
    PipelineEnv env;
    // The limit itself already selects the heap: with a limit of 32, 31 buffers would use push
    // descriptors and 32 would not.
    Compute below{env, ComputeInfo(limit - 1), push_value_words};
    Compute at{env, ComputeInfo(limit), push_value_words};
    EXPECT_TRUE(below.pipeline.UsesPushDescriptors());
    EXPECT_FALSE(at.pipeline.UsesPushDescriptors());
}

// The parameter goes to PipelineEnv: true runs with the recorder, false in direct mode.
class BindResources : public testing::TestWithParam<bool> {};

TEST_P(BindResources, NoWritesRecordOnlyThePushConstants) {
    PipelineEnv env{GetParam()};
    Compute push{env, ComputeInfo(1), push_value_words};
    Compute heap{env, ComputeInfo(SharedInstance().GetPushDescriptorProperties().maxPushDescriptors),
                 push_value_words};
    BindCounter counter;
    std::vector<vk::WriteDescriptorSet> none;
    // One call in each descriptor mode. Both must still push their constants, which makes 2, while
    // an empty write list may neither push descriptors nor bind a set.
    push.pipeline.BindResources(none, Shader::PushData{});
    heap.pipeline.BindResources(none, Shader::PushData{});
    env.scheduler.Finish();
    EXPECT_EQ(BindCounter::counts.push_constants, 2u);
    EXPECT_EQ(BindCounter::counts.push_descriptors, 0u);
    EXPECT_EQ(BindCounter::counts.bind_sets, 0u);
}

TEST_P(BindResources, HeapModeCommitsAFreshSetEveryCall) {
    PipelineEnv env{GetParam()};
    // As many buffers as the device limit force heap mode, although the test writes only binding
    // 0.
    Compute heap{env, ComputeInfo(SharedInstance().GetPushDescriptorProperties().maxPushDescriptors),
                 push_value_words};
    ASSERT_FALSE(heap.pipeline.UsesPushDescriptors());
    StorageBuffer first, second;
    std::vector<vk::DescriptorSet> sets;
    BindCounter counter;
    for (StorageBuffer* target : {&first, &second}) {
        std::vector<vk::WriteDescriptorSet> writes{BufferWrite(0, &target->descriptor)};
        Shader::PushData push{};
        push.xoffset = std::bit_cast<f32>(target == &first ? u32{7} : u32{8});
        heap.pipeline.BindResources(writes, push);
        // BindResources stores the chosen set in the caller's writes. It can be read here in
        // recorder mode too, so the set is picked during the call and not at replay.
        sets.push_back(writes[0].dstSet);
        Dispatch(env.scheduler, heap.pipeline);
    }
    env.scheduler.Finish();
    EXPECT_TRUE(sets[0] && sets[1]);
    // Both dispatches are recorded before Finish. If they shared one set, the second update could
    // redirect the first dispatch, and the values 7 and 8 would not end up in separate buffers.
    EXPECT_NE(sets[0], sets[1]);
    EXPECT_EQ(first.words[0], 7u);
    EXPECT_EQ(second.words[0], 8u);
    EXPECT_EQ(BindCounter::counts.bind_sets, 2u);
    EXPECT_EQ(BindCounter::counts.push_descriptors, 0u);
    EXPECT_EQ(BindCounter::counts.bind_point, VK_PIPELINE_BIND_POINT_COMPUTE);
}

INSTANTIATE_TEST_SUITE_P(Recorder, BindResources, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "recorder" : "direct"; });

TEST(BindResourcesRecorded, ACopyOfTheWritesSurvivesTheCallerRewritingThem) {
    PipelineEnv env{true};
    ASSERT_TRUE(env.scheduler.UsesRecorder());
    Compute push{env, ComputeInfo(1), push_value_words};
    StorageBuffer wanted, other;
    // The write points at this local copy and not at the buffer's own descriptor, so the test can
    // later change what the pointer leads to. Copying only the write structure would still follow
    // the pointer to the changed value.
    vk::DescriptorBufferInfo target = wanted.descriptor;
    std::vector<vk::WriteDescriptorSet> writes{BufferWrite(0, &target)};
    Shader::PushData data{};
    data.xoffset = std::bit_cast<f32>(u32{0x600D});
    push.pipeline.BindResources(writes, data);
    Dispatch(env.scheduler, push.pipeline);
    // Shows that the commands are still queued, without which the rewriting below would prove
    // nothing.
    EXPECT_FALSE(env.scheduler.IsDirectMode());
    // The next draw reuses the caller's arrays before the recorder has replayed the first.
    target = other.descriptor;
    // A pipeline with one buffer has no binding 7, so a replay that read the caller's write would
    // not reach the wanted buffer.
    writes[0].dstBinding = 7;
    env.scheduler.Finish();
    EXPECT_EQ(wanted.words[0], 0x600Du);
    EXPECT_EQ(other.words[0], 0u);
}

TEST(BindResourcesRecorded, OptimizationBit4BindsAtOnce) {
    PipelineEnv env{true};
    Compute push{env, ComputeInfo(1), push_value_words};
    StorageBuffer out;
    std::vector<vk::WriteDescriptorSet> writes{BufferWrite(0, &out.descriptor)};
    Shader::PushData data{};
    data.xoffset = std::bit_cast<f32>(u32{44});
    // Sets bit 4, the value 16, in a mask shared by the whole process. It has to be cleared again
    // before the test ends, or later tests would run with it. Only EXPECT checks stand in between,
    // because a failing ASSERT would return early and skip the clearing.
    runtime_disabled_optimizations.fetch_or(u64{1} << 4);
    BindCounter counter;
    push.pipeline.BindResources(writes, data);
    // Issued on the current command buffer before the call returned.
    EXPECT_TRUE(env.scheduler.IsDirectMode());
    // Counted before Finish, so these calls cannot come from a later replay.
    EXPECT_EQ(BindCounter::counts.push_constants, 1u);
    EXPECT_EQ(BindCounter::counts.push_descriptors, 1u);
    Dispatch(env.scheduler, push.pipeline);
    env.scheduler.Finish();
    runtime_disabled_optimizations.fetch_and(~(u64{1} << 4));
    EXPECT_EQ(out.words[0], 44u);
}

} // namespace
