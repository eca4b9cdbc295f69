// The FSR 4.1.1 runner's state, shared by its resources (fsr411_resources.cpp), its pass loading
// (fsr411_passes.cpp) and its frame recording (fsr411_record.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fsr4/asset_file.h"
#include "fsr4/fsr411_upscaler.h"

namespace Fsr411 {

constexpr uint32_t PASS_COUNT = 29;
constexpr uint32_t FRAME_SLOTS = 8;
constexpr uint32_t QUERIES_PER_SLOT = 30;
constexpr uint32_t IMAGE_COUNT = 8;
constexpr uint32_t BUFFER_COUNT = 5;
constexpr uint64_t INITIALIZER_SIZE = 131072;
constexpr uint64_t TENSOR_SIZES_BYTES = 512;
constexpr uint64_t TENSOR_SIZES_RANGE = 272;
constexpr uint32_t PROFILE_FRAMES = 300;

// The passes in replay order, and what sizes each one's dispatch.
enum class PassKind : uint8_t { Spd, Prepass, Model, ModelPost, Postpass, Rcas };
struct PassInfo {
    const char* name;
    PassKind kind;
    uint32_t n; // the number after "pass"
};
extern const PassInfo kPasses[PASS_COUNT];

// The images and buffers of a replay set, by index.
enum ImageIndex : uint32_t {
    IMAGE_RECURRENT,
    IMAGE_HISTORY,
    IMAGE_REPROJECTED,
    IMAGE_MODEL_OUTPUT,
    IMAGE_EXPOSURE,
    IMAGE_FIXED_EXPOSURE,
    IMAGE_SPD_COUNTER,
    IMAGE_EXPOSURE_MIP5,
};
enum BufferIndex : uint32_t { BUFFER_SCRATCH, BUFFER_INITIALIZER, BUFFER_STAGING, BUFFER_CONSTANTS, BUFFER_TENSORS };

struct Binding {
    uint32_t binding;
    uint32_t type; // VkDescriptorType
    std::string name;
    int32_t resource = -1; // what the name binds to (ResourceOfName), -1 for a name the runner does not know
};

// The resources passes bind by name, resolved once when a pass is loaded.
int32_t ResourceOfName(const std::string& name);

struct Reflection {
    std::string entry = "main";
    uint32_t local_size[3] = {1, 1, 1};
    std::vector<Binding> bindings;
};

// Reads a module's entry point, workgroup size and bindings; false when it is malformed or binds a
// number at or past `binding_limit`.
bool Reflect(const std::vector<uint32_t>& words, uint32_t binding_limit, Reflection& out);

struct Upscaler::Impl {
    struct Pass : Reflection {
        VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        VkPipeline pipeline = VK_NULL_HANDLE;
    };
    struct Img {
        VkImage image = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
    };
    struct Buf {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkDeviceSize size = 0;
        void* mapped = nullptr;
    };

    Impl(VkPhysicalDevice physical_device, VkDevice device, std::string root);
    ~Impl();

    bool Create(const std::string& name, uint32_t width, uint32_t height, bool t2160);
    void Upload(VkCommandBuffer cmd);
    void Destroy();
    bool LoadPass(uint32_t index);
    bool Record(const Frame& frame);
    bool Rebuilds(const Frame& frame) const;
    void CollectProfile(uint32_t slot);

    bool MakeImage(Img& image, VkFormat format, uint32_t width, uint32_t height);
    bool MakeBuffer(Buf& buffer, VkDeviceSize size, VkBufferUsageFlags usage, bool host);
    bool Allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags wanted, VkDeviceMemory& memory);

    VkPhysicalDevice physical_device;
    VkDevice device;
    std::string root;
    std::string error;
    VkPhysicalDeviceMemoryProperties memory_properties{};
    VkDeviceSize stride = 256;
    uint32_t api_version = 0;
    uint32_t binding_limit = 0; // binding numbers a pass may use: the device's resources per stage
    PFN_vkCmdPushDescriptorSetKHR push_descriptors = nullptr;
    std::function<void()> gpu_wait;

    std::string set_name;
    uint32_t width = 0, height = 0;
    bool created = false;
    bool uploaded = false;
    std::array<Pass, PASS_COUNT> passes;
    VkSampler sampler = VK_NULL_HANDLE;
    std::array<Img, IMAGE_COUNT> images;
    std::array<Buf, BUFFER_COUNT> buffers;
    std::vector<uint8_t> initializer;

    // One frame's descriptor writes, kept between frames so recording allocates nothing.
    std::array<std::vector<VkWriteDescriptorSet>, PASS_COUNT> frame_writes;
    std::array<std::vector<VkDescriptorImageInfo>, PASS_COUNT> frame_images;
    std::array<std::vector<VkDescriptorBufferInfo>, PASS_COUNT> frame_buffers;

    uint64_t frame_counter = 0;
    float previous_pre_exposure = 0.0f;

    VkQueryPool query_pool = VK_NULL_HANDLE;
    float timestamp_period = 1.0f;
    uint32_t timestamp_count[FRAME_SLOTS] = {};
    uint8_t timestamp_pass[FRAME_SLOTS][PASS_COUNT] = {};
    double pass_ms[PASS_COUNT] = {};
    uint64_t profiled_frames = 0;
};

} // namespace Fsr411
