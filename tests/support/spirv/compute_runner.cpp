/*
 * Runs one compute shader on the lavapipe software Vulkan driver and hands back the buffers and
 * images it leaves behind. The constructor sets up a device that all runs share, and a setup
 * failure is kept as text that each later run returns as its error. A run checks the SPIR-V,
 * creates its resources and pipeline, records uploads, dispatch and readbacks into one submission,
 * and collects the results after the wait. Validation messages gathered on the way turn a finished
 * run into a failed one.
 */
#include "tests/support/spirv/compute_runner.h"

#include <fmt/format.h>

#include "tests/shader_recompiler/backend/spirv/module/spirv_tools.h"
#include "tests/support/spirv/run_resources.h"
#include "tests/video_core/renderer_vulkan/validation_messages.h"
#include "tests/video_core/renderer_vulkan/vulkan_test_paths.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_shader_profile.h"

namespace ShaderTest {

// Members are destroyed in reverse order, so `validation` goes before the instance it was
// installed on.
struct ComputeRunner::State {
    std::unique_ptr<Vulkan::Instance> instance;
    VulkanTest::ValidationMessages validation;
    bool validating = false;
};

ComputeRunner::ComputeRunner() : state{std::make_unique<State>()} {
    if (!VulkanTest::FileExists(VulkanTest::LAVAPIPE_ICD)) {
        problem = fmt::format("the software Vulkan driver (lavapipe) is missing: {} (install "
                              "mesa-vulkan-drivers)",
                              VulkanTest::LAVAPIPE_ICD);
        return;
    }
    // The layer is optional: without its JSON file the runner still works, but reports no
    // validation messages.
    state->validating = VulkanTest::FileExists(VulkanTest::VALIDATION_LAYER_JSON);
    state->instance = std::make_unique<Vulkan::Instance>(-1, state->validating);
    if (!state->instance->GetDevice()) {
        problem = "the Vulkan device could not be created";
        return;
    }
    if (state->validating) {
        const vk::Result result = state->validation.Install(
            state->instance->GetInstance(), vk::DebugUtilsMessageTypeFlagBitsEXT::eGeneral |
                                                vk::DebugUtilsMessageTypeFlagBitsEXT::eValidation);
        // From here on the flag means that messages are really being collected, not just that the
        // layer was found.
        state->validating = result == vk::Result::eSuccess;
    }
}

ComputeRunner::~ComputeRunner() {
    // The messenger belongs to the instance and must be removed while that still exists; `state`
    // is destroyed only after this body. The instance is null when the driver was missing.
    if (state->instance && state->validating) {
        state->validation.Remove(state->instance->GetInstance());
    }
}

// Dereferences the instance, so it needs a runner whose constructor found the driver.
Shader::DeviceProperties ComputeRunner::DeviceProperties() const {
    return Vulkan::ShaderDeviceProperties(*state->instance);
}

Shader::Profile ComputeRunner::Profile(u32 memory_page_bits) const {
    return Shader::MakeProfile(DeviceProperties(), memory_page_bits, false, nullptr);
}

ComputeResult ComputeRunner::Run(const ComputeJob& job) {
    ComputeResult result;
    if (!problem.empty()) {
        result.error = problem;
        return result;
    }
    TakeValidationMessages(); // what earlier runs left
    // Vulkan leaves the behaviour of an invalid module undefined, so one that spirv-val rejects
    // never reaches the driver.
    const SpirvTest::ToolResult validated = SpirvTest::Validate(job.spirv);
    if (!validated.ok) {
        result.error = "spirv-val: " + validated.output;
        return result;
    }
    Vulkan::Instance& instance = *state->instance;
    const vk::Device device = instance.GetDevice();
    // Declared ahead of the resources and the pipeline objects, which register with it as they are
    // made; the early returns below therefore destroy nothing themselves.
    Run::Cleanup cleanup;
    Run::Resources resources{instance, cleanup};
    result.error = resources.Create(job.buffers, job.addresses, job.images, job.samplers,
                                    vk::ShaderStageFlagBits::eCompute);
    if (!result.error.empty()) {
        return result;
    }
    const auto fail = [&result](std::string_view what, vk::Result code) {
        result.error = fmt::format("{}: {}", what, vk::to_string(code));
        return result;
    };
    // The layout and the pushConstants call below use the same stage, offset and byte count and
    // must stay in step. Vulkan wants the count to be a nonzero multiple of 4.
    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eCompute, 0,
                                           static_cast<u32>(job.push.size())};
    auto [layout_result, pipeline_layout] =
        device.createPipelineLayout(vk::PipelineLayoutCreateInfo{{}, resources.layout, push_range});
    if (layout_result != vk::Result::eSuccess) {
        return fail("pipeline layout", layout_result);
    }
    cleanup.Add([device, pipeline_layout] { device.destroyPipelineLayout(pipeline_layout); });
    vk::ShaderModule module;
    result.error = Run::MakeModule(instance, cleanup, job.spirv, module);
    if (!result.error.empty()) {
        return result;
    }
    // The shader's entry point must be called "main".
    const vk::ComputePipelineCreateInfo pipeline_info{
        {}, vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eCompute, module, "main"},
        pipeline_layout};
    auto [pipeline_result, pipeline] = device.createComputePipeline({}, pipeline_info);
    if (pipeline_result != vk::Result::eSuccess) {
        return fail("compute pipeline", pipeline_result);
    }
    cleanup.Add([device, pipeline] { device.destroyPipeline(pipeline); });

    // The order inside the recording matters: uploads must precede the dispatch that reads them,
    // and readbacks must follow it to see what the shader wrote.
    result.error = Run::SubmitAndWait(instance, cleanup, [&](vk::CommandBuffer cmd) {
        resources.RecordUploads(cmd);
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        // A job may have no descriptor set, and then there is nothing to bind.
        if (resources.set) {
            cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, pipeline_layout, 0, resources.set,
                                   {});
        }
        cmd.pushConstants(pipeline_layout, vk::ShaderStageFlagBits::eCompute, 0,
                          static_cast<u32>(job.push.size()), job.push.data());
        cmd.dispatch(job.groups[0], job.groups[1], job.groups[2]);
        resources.RecordReadbacks(cmd);
    });
    if (!result.error.empty()) {
        return result;
    }
    // Read only after the wait has succeeded, since the readbacks are filled by the submitted
    // commands.
    result.buffers = resources.Buffers();
    result.images = resources.Images();
    result.ok = true;
    // Any message withdraws the success, yet the buffers and images stay in the result, so a
    // caller must look at `ok` before trusting them.
    for (const std::string& message : TakeValidationMessages()) {
        result.ok = false;
        result.error += "validation: " + message + "\n";
    }
    return result;
}

// The reference is to the runner's own instance and is valid only as long as the runner lives.
Vulkan::Instance& ComputeRunner::Device() {
    return *state->instance;
}

// Taking empties the store, which is what lets a run start by discarding old messages. An empty
// list may also mean that validation is off, so it does not prove that a run was checked.
std::vector<std::string> ComputeRunner::TakeValidationMessages() {
    return state->validating ? state->validation.Take() : std::vector<std::string>{};
}

} // namespace ShaderTest
