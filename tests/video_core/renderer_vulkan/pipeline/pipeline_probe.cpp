// Drives the pipeline objects and shader services into the cases that end the process or read a
// switch once per process, for the tests that run it as a child. Prints "done" when a mode ends
// normally.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_lighting_test.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace {

VKAPI_ATTR VkResult VKAPI_CALL RejectModule(VkDevice, const VkShaderModuleCreateInfo*,
                                            const VkAllocationCallbacks*, VkShaderModule*) {
    return VK_ERROR_OUT_OF_HOST_MEMORY;
}

int Run(int argc, char** argv) {
    const std::string mode = argv[1];
    if (mode == "lighting") {
        std::printf("word 0x%08x\n", Vulkan::LightingTest::Current());
        std::printf("again 0x%08x\n", Vulkan::LightingTest::Current());
        return 0;
    }
    if (mode == "dump" && argc == 6) {
        const u32 words[] = {0x07230203, 0x11223344, 0x55667788};
        Vulkan::PipelineCache::DumpShader(words, std::strtoull(argv[2], nullptr, 0),
                                          static_cast<Shader::HwStage>(std::atoi(argv[3])),
                                          std::strtoull(argv[4], nullptr, 0), argv[5]);
        std::printf("done\n");
        return 0;
    }
    Vulkan::Instance instance{-1, false};
    if (mode == "compile-rejected") {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateShaderModule = &RejectModule;
        const u32 words[] = {0x07230203};
        Vulkan::CompileSPV(words, instance.GetDevice());
        std::printf("done\n");
        return 0;
    }
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    return argc < 2 ? 2 : Run(argc, argv);
}
