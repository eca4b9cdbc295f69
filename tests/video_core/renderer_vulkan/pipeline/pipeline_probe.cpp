// Drives the pipeline objects and shader services into the cases that end the process or read a
// switch once per process, for the tests that run it as a child. Prints "done" when a mode ends
// normally.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/elf_info.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_lighting_test.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace {

const u32 vert_words[] = {
#include "pass.vert.inc"
};

// Builds a vertex-only pipeline whose fetch shader has `count` attributes and asks for its vertex
// inputs as the draw path does.
void VertexInputs(Vulkan::Instance& instance, u32 count) {
    Common::ElfInfo::Fill("Probe", "PROBE0001", 0, 0);
    Vulkan::Scheduler scheduler{instance};
    Vulkan::DescriptorHeap heap{instance, scheduler, Vulkan::DescriptorHeapSizes};
    const Shader::Profile profile{};
    const Shader::Info vs{Shader::HwStage::Vs, Shader::SwStage::Vertex, 1};
    // Both arrays are indexed by the logical stage. A null record means the pipeline lacks that
    // stage, so only the Vertex slot is filled here and in `modules`.
    std::array<const Shader::Info*, 6> infos{};
    infos[static_cast<u32>(Shader::SwStage::Vertex)] = &vs;
    std::array<vk::ShaderModule, 6> modules{};
    modules[static_cast<u32>(Shader::SwStage::Vertex)] =
        Vulkan::CompileSPV(vert_words, instance.GetDevice());
    Shader::Gcn::FetchShaderData fetch{};
    for (u32 i = 0; i < count; ++i) {
        // The loop index goes in as u8 and would wrap past 255. Every attribute takes its V# from
        // dword 0 of the user data.
        fetch.attributes.push_back({static_cast<u8>(i), 0, 4, Shader::UserDataInline, 0,
                                    Shader::Gcn::InstanceIdType::None, 0, 0, 0});
    }
    Vulkan::GraphicsPipelineKey key{};
    // Primitive type 4 (triangle list) with polygon mode 2 (fill) in bits 5 and 6 makes 0x44.
    key.raster_bits = 4 | 2u << 5;
    key.samples = 1;
    key.depth_samples = 1;
    const std::array<Shader::RuntimeInfo, 6> runtime{};
    Vulkan::GraphicsPipeline::SerializationSupport sdata;
    const Vulkan::GraphicsPipeline pipeline{instance, scheduler, heap, profile, key, {}, infos,
                                            runtime, fetch, modules, sdata, false};
    Vulkan::VertexList<vk::VertexInputAttributeDescription2EXT> attributes;
    Vulkan::VertexList<vk::VertexInputBindingDescription2EXT> bindings;
    Vulkan::VertexList<vk::VertexInputBindingDivisorDescriptionEXT> divisors;
    Vulkan::VertexList<AmdGpu::Buffer> buffers;
    pipeline.GetVertexInputs(attributes, bindings, divisors, buffers, 1, 1);
    std::printf("%zu attributes\n", attributes.size());
    // The handle does not own its module, so it is destroyed by hand. Vulkan allows this while a
    // pipeline made from the module still exists.
    instance.GetDevice().destroyShaderModule(modules[static_cast<u32>(Shader::SwStage::Vertex)]);
}

// Has the signature of vkCreateShaderModule so it can replace that entry point. It fails without
// writing the output handle.
VKAPI_ATTR VkResult VKAPI_CALL RejectModule(VkDevice, const VkShaderModuleCreateInfo*,
                                            const VkAllocationCallbacks*, VkShaderModule*) {
    return VK_ERROR_OUT_OF_HOST_MEMORY;
}

// Needs argv[1] to exist, which main checks. Returns 0 when a mode runs to its end and 2 for an
// unknown mode or a wrong argument count.
int Run(int argc, char** argv) {
    const std::string mode = argv[1];
    if (mode == "lighting") {
        std::printf("word 0x%08x\n", Vulkan::LightingTest::Current());
        // The second call in the same process shows whether the value of the first one holds.
        std::printf("again 0x%08x\n", Vulkan::LightingTest::Current());
        return 0;
    }
    if (mode == "dump" && argc == 6) {
        const u32 words[] = {0x07230203, 0x11223344, 0x55667788};
        // Base 0 lets the two 64-bit arguments be given in decimal or with a 0x prefix, while the
        // stage is a plain decimal number.
        Vulkan::PipelineCache::DumpShader(words, std::strtoull(argv[2], nullptr, 0),
                                          static_cast<Shader::HwStage>(std::atoi(argv[3])),
                                          std::strtoull(argv[4], nullptr, 0), argv[5]);
        std::printf("done\n");
        return 0;
    }
    // Created after the modes that need no device have returned, so those run without Vulkan.
    Vulkan::Instance instance{-1, false};
    if (mode == "compile-rejected") {
        // The swap is not undone, because the process ends with this mode.
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateShaderModule = &RejectModule;
        const u32 words[] = {0x07230203};
        Vulkan::CompileSPV(words, instance.GetDevice());
        std::printf("done\n");
        return 0;
    }
    if (mode == "vertex-inputs" && argc == 3) {
        VertexInputs(instance, static_cast<u32>(std::atoi(argv[2])));
        std::printf("done\n");
        return 0;
    }
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    return argc < 2 ? 2 : Run(argc, argv);
}
