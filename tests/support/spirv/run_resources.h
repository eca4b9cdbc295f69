// What the compute and graphics runners share: the resources of one run in descriptor set 0
// (storage buffers, then images, then samplers, at consecutive bindings), their uploads and
// read-backs around the recorded work, and one-time submission. Objects are destroyed with the
// run, in reverse order, whatever way it ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/types.h"
#include "tests/support/spirv/compute_runner.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
struct Allocation;
} // namespace Vulkan

namespace ShaderTest::Run {

class Cleanup {
public:
    Cleanup() = default;
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;
    ~Cleanup() {
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            (*it)();
        }
    }
    void Add(std::function<void()> step) {
        steps.push_back(std::move(step));
    }

private:
    std::vector<std::function<void()>> steps;
};

// Host-visible, coherent memory the CPU fills and reads directly.
struct HostBuffer {
    vk::Buffer buffer;
    Vulkan::Allocation* allocation = nullptr;
    u32* data = nullptr;
    size_t words = 0;
};

// Makes `out` of `words` words (at least one); an error text, empty on success.
std::string MakeHostBuffer(Vulkan::Instance& instance, Cleanup& cleanup, size_t words,
                           vk::BufferUsageFlags usage, HostBuffer& out);

class Resources {
public:
    Resources(Vulkan::Instance& instance, Cleanup& cleanup) : instance{instance}, cleanup{cleanup} {}

    // The buffers (with their address patches), images and samplers, bound for `stages`; an error
    // text, empty on success.
    std::string Create(const std::vector<std::vector<u32>>& buffers,
                       const std::vector<AddressPatch>& addresses, const std::vector<RunImage>& images,
                       const std::vector<RunSampler>& samplers, vk::ShaderStageFlags stages);

    // Before the work: the images' texels (multisampled ones written by a compute pass) and every
    // image in the general layout. After it: each single-sampled image's levels to its staging.
    void RecordUploads(vk::CommandBuffer cmd);
    void RecordReadbacks(vk::CommandBuffer cmd);

    // The buffers and images as the work left them.
    std::vector<std::vector<u32>> Buffers() const;
    std::vector<std::vector<u32>> Images() const;

    vk::DescriptorSetLayout layout;
    vk::DescriptorSet set; // empty when there is nothing to bind

private:
    struct Image {
        const RunImage* desc = nullptr;
        vk::Format format{};
        vk::Image image;
        Vulkan::Allocation* allocation = nullptr;
        vk::ImageView view;                // every level
        std::vector<vk::ImageView> levels; // one per level, for per-level bindings
        HostBuffer staging;                // every level's texels, or every sample's
    };

    std::string CreateImage(const RunImage& desc, Image& out);
    std::string CreateSet(const std::vector<RunSampler>& samplers, vk::ShaderStageFlags stages);
    // A compute pass that writes the samples of every multisampled image from its staging.
    std::string PrepareSampleFill();

    Vulkan::Instance& instance;
    Cleanup& cleanup;
    std::vector<HostBuffer> buffers;
    std::vector<Image> images;
    std::vector<vk::Sampler> sampler_objects;
    struct SampleFill {
        vk::Pipeline pipeline;
        vk::PipelineLayout layout;
        vk::DescriptorSet set;
        const Image* image = nullptr;
    };
    std::vector<SampleFill> fills;
};

// Records with `record` into a one-time command buffer, submits it and waits; an error text,
// empty on success.
std::string SubmitAndWait(Vulkan::Instance& instance, Cleanup& cleanup,
                          const std::function<void(vk::CommandBuffer)>& record);

// A shader module of `words`, destroyed with the run.
std::string MakeModule(Vulkan::Instance& instance, Cleanup& cleanup, const std::vector<u32>& words,
                       vk::ShaderModule& out);

} // namespace ShaderTest::Run
