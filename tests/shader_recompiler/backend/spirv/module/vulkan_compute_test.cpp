// Runs the builder's compute module on the software Vulkan driver and reads back what it wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "tests/shader_recompiler/backend/spirv/module/test_modules.h"

namespace {

// Dispatches the module from SpirvTest::BuildComputeModule over one storage buffer and checks each
// u32 in it against SpirvTest::ComputeExpected. A single test does the run in a straight line: it
// picks a device, fills a mapped buffer, binds it at set 0, binding 0, builds the pipeline,
// submits one command buffer and waits before reading. The handles live in one Vulkan object, so
// an assertion that fails midway returns from the test and the destructor releases what exists by
// then. The buffer stays mapped from the fill until after the comparison.
constexpr u32 kWorkgroups = 4;
// One u32 per invocation: a local size of 8 would give 4 x 8 = 32 elements. The buffer size and
// the final loop both follow from this, so changing the workgroup count needs no other edit here.
constexpr u32 kCount = kWorkgroups * SpirvTest::kComputeLocalSize;

// Evaluates the call once and leaves the enclosing function on failure, since ASSERT_EQ expands to
// a return. It therefore fits only functions that return void, such as a test body. The do/while
// makes it one statement that takes a semicolon.
#define VK_OK(call)                                                                                \
    do {                                                                                           \
        const VkResult result_ = (call);                                                           \
        ASSERT_EQ(result_, VK_SUCCESS) << #call;                                                   \
    } while (0)

// Owns every object of the run, destroyed in reverse order of creation.
struct Vulkan {
    // Handles start out null because the destructor may run after any step; the vkDestroy and
    // vkFree calls ignore null handles, so the destructor tests just the device and the instance.
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    u32 queue_family = 0;
    VkQueue queue = VK_NULL_HANDLE;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    VkShaderModule shader = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkCommandPool command_pool = VK_NULL_HANDLE;

    ~Vulkan() {
        if (device) {
            // Objects must not be destroyed while the queue still uses them, which could happen if
            // the test returned between the submit and its own wait.
            vkDeviceWaitIdle(device);
            // Destroying the command pool also frees the command buffer allocated from it, which
            // is why that has no member here. The descriptor set goes with its pool in the same
            // way.
            vkDestroyCommandPool(device, command_pool, nullptr);
            vkDestroyPipeline(device, pipeline, nullptr);
            vkDestroyShaderModule(device, shader, nullptr);
            vkDestroyPipelineLayout(device, pipeline_layout, nullptr);
            vkDestroyDescriptorPool(device, pool, nullptr);
            vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
            vkDestroyBuffer(device, buffer, nullptr);
            // Freeing the memory also ends its mapping, so a return before vkUnmapMemory leaves
            // nothing behind. The buffer goes first because it is bound to this memory.
            vkFreeMemory(device, memory, nullptr);
            vkDestroyDevice(device, nullptr);
        }
        // The instance outlives the device and is released separately, because it can exist
        // without one: the test may stop while still looking for a suitable device.
        if (instance) {
            vkDestroyInstance(instance, nullptr);
        }
    }
};

TEST(SpirvModuleVulkan, ComputeModuleWritesExpectedValues) {
    const std::vector<u32> code = SpirvTest::BuildComputeModule();
    Vulkan vk;

    const VkApplicationInfo app{.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO,
                                .pApplicationName = "spirv_module_vulkan_tests",
                                .apiVersion = VK_API_VERSION_1_3};
    const VkInstanceCreateInfo instance_info{.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO,
                                             .pApplicationInfo = &app};
    // Checked without VK_OK so that the message can tell the reader how to supply a driver.
    const VkResult created = vkCreateInstance(&instance_info, nullptr, &vk.instance);
    ASSERT_EQ(created, VK_SUCCESS)
        << "no Vulkan driver: the software driver (lavapipe, mesa-vulkan-drivers) is needed, "
           "selected through VK_ICD_FILENAMES";

    // The usual two calls: the first gives the count, the second fills an array of that size. Zero
    // devices stops the test before the array is used.
    u32 device_count = 0;
    vkEnumeratePhysicalDevices(vk.instance, &device_count, nullptr);
    ASSERT_GT(device_count, 0u) << "no Vulkan device: lavapipe (mesa-vulkan-drivers) is missing";
    std::vector<VkPhysicalDevice> devices(device_count);
    vkEnumeratePhysicalDevices(vk.instance, &device_count, devices.data());
    for (VkPhysicalDevice candidate : devices) {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(candidate, &properties);
        // The instance accepting version 1.3 says nothing about each device, so the device's own
        // version is checked as well.
        if (properties.apiVersion < VK_API_VERSION_1_3) {
            continue;
        }
        u32 family_count = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(candidate, &family_count, nullptr);
        std::vector<VkQueueFamilyProperties> families(family_count);
        vkGetPhysicalDeviceQueueFamilyProperties(candidate, &family_count, families.data());
        // The first compute-capable family of the first suitable device wins. Testing vk.physical
        // in the loop condition ends this search and also keeps later devices from replacing the
        // choice, as the outer loop runs on.
        for (u32 f = 0; f < family_count && !vk.physical; ++f) {
            if (families[f].queueFlags & VK_QUEUE_COMPUTE_BIT) {
                vk.physical = candidate;
                vk.queue_family = f;
            }
        }
    }
    ASSERT_TRUE(vk.physical) << "no Vulkan 1.3 device with a compute queue";

    const float priority = 1.0f;
    const VkDeviceQueueCreateInfo queue_info{.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO,
                                             .queueFamilyIndex = vk.queue_family,
                                             .queueCount = 1,
                                             .pQueuePriorities = &priority};
    // No features or extensions are enabled, so the module has to do with what a device offers
    // without them.
    const VkDeviceCreateInfo device_info{.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,
                                         .queueCreateInfoCount = 1,
                                         .pQueueCreateInfos = &queue_info};
    VK_OK(vkCreateDevice(vk.physical, &device_info, nullptr, &vk.device));
    vkGetDeviceQueue(vk.device, vk.queue_family, 0, &vk.queue);

    // Host-visible storage buffer, filled with a pattern the shader must overwrite.
    const VkDeviceSize size = kCount * sizeof(u32);
    const VkBufferCreateInfo buffer_info{.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                         .size = size,
                                         .usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                         .sharingMode = VK_SHARING_MODE_EXCLUSIVE};
    VK_OK(vkCreateBuffer(vk.device, &buffer_info, nullptr, &vk.buffer));
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(vk.device, vk.buffer, &requirements);
    VkPhysicalDeviceMemoryProperties memory_properties;
    vkGetPhysicalDeviceMemoryProperties(vk.physical, &memory_properties);
    // Coherent memory lets the pattern written below reach the device, and the results come back,
    // without explicit flush or invalidate calls.
    const VkMemoryPropertyFlags wanted =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // All bits set stands for "not found"; real indices stay below the memory type count, which
    // Vulkan caps at 32, so the shift below is in range too.
    u32 type_index = ~0u;
    for (u32 i = 0; i < memory_properties.memoryTypeCount; ++i) {
        // Bit i of memoryTypeBits says whether the buffer may live in type i: with bits 0110, only
        // types 1 and 2 are candidates. The property test compares with the whole mask because
        // both flags are needed, not either one.
        if ((requirements.memoryTypeBits & (1u << i)) &&
            (memory_properties.memoryTypes[i].propertyFlags & wanted) == wanted) {
            type_index = i;
            break;
        }
    }
    ASSERT_NE(type_index, ~0u) << "no host-visible coherent memory";
    // Uses the required size, which may be larger than the buffer's own size because of alignment.
    const VkMemoryAllocateInfo allocate_info{.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                                             .allocationSize = requirements.size,
                                             .memoryTypeIndex = type_index};
    VK_OK(vkAllocateMemory(vk.device, &allocate_info, nullptr, &vk.memory));
    VK_OK(vkBindBufferMemory(vk.device, vk.buffer, vk.memory, 0));
    void* mapped = nullptr;
    VK_OK(vkMapMemory(vk.device, vk.memory, 0, size, 0, &mapped));
    // Each word becomes 0xCDCDCDCD, so an element that the shader skips keeps this value instead
    // of a plausible zero. The write comes before the submit, which makes earlier host writes
    // visible to the device.
    std::memset(mapped, 0xCD, size);

    // Binding number and descriptor type must agree with what the module declares for its buffer,
    // and the write further down has to repeat both.
    const VkDescriptorSetLayoutBinding binding{.binding = 0,
                                               .descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                               .descriptorCount = 1,
                                               .stageFlags = VK_SHADER_STAGE_COMPUTE_BIT};
    const VkDescriptorSetLayoutCreateInfo set_layout_info{
        .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO,
        .bindingCount = 1,
        .pBindings = &binding};
    VK_OK(vkCreateDescriptorSetLayout(vk.device, &set_layout_info, nullptr, &vk.set_layout));
    // Room for exactly one set with one storage buffer, which is all that is allocated from this
    // pool.
    const VkDescriptorPoolSize pool_size{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1};
    const VkDescriptorPoolCreateInfo pool_info{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
                                               .maxSets = 1,
                                               .poolSizeCount = 1,
                                               .pPoolSizes = &pool_size};
    VK_OK(vkCreateDescriptorPool(vk.device, &pool_info, nullptr, &vk.pool));
    const VkDescriptorSetAllocateInfo set_info{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
                                               .descriptorPool = vk.pool,
                                               .descriptorSetCount = 1,
                                               .pSetLayouts = &vk.set_layout};
    VkDescriptorSet set;
    VK_OK(vkAllocateDescriptorSets(vk.device, &set_info, &set));
    const VkDescriptorBufferInfo descriptor{vk.buffer, 0, VK_WHOLE_SIZE};
    const VkWriteDescriptorSet write{.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
                                     .dstSet = set,
                                     .dstBinding = 0,
                                     .descriptorCount = 1,
                                     .descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                     .pBufferInfo = &descriptor};
    // The set is written before it is bound in the command buffer; updating it after that would
    // invalidate the recorded commands.
    vkUpdateDescriptorSets(vk.device, 1, &write, 0, nullptr);

    const VkPipelineLayoutCreateInfo layout_info{.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
                                                 .setLayoutCount = 1,
                                                 .pSetLayouts = &vk.set_layout};
    VK_OK(vkCreatePipelineLayout(vk.device, &layout_info, nullptr, &vk.pipeline_layout));
    // codeSize counts bytes while the vector counts 32-bit words, hence the multiplication.
    const VkShaderModuleCreateInfo shader_info{.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO,
                                               .codeSize = code.size() * sizeof(u32),
                                               .pCode = code.data()};
    VK_OK(vkCreateShaderModule(vk.device, &shader_info, nullptr, &vk.shader));
    // The entry point is looked up by name, so the module must export a compute entry point called
    // "main".
    const VkComputePipelineCreateInfo pipeline_info{
        .sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO,
        .stage = {.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                  .stage = VK_SHADER_STAGE_COMPUTE_BIT,
                  .module = vk.shader,
                  .pName = "main"},
        .layout = vk.pipeline_layout};
    VK_OK(vkCreateComputePipelines(vk.device, VK_NULL_HANDLE, 1, &pipeline_info, nullptr,
                                   &vk.pipeline));

    // The pool is tied to the chosen family; its command buffers can be submitted only to queues
    // of that family.
    const VkCommandPoolCreateInfo command_pool_info{.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
                                                    .queueFamilyIndex = vk.queue_family};
    VK_OK(vkCreateCommandPool(vk.device, &command_pool_info, nullptr, &vk.command_pool));
    const VkCommandBufferAllocateInfo command_info{
        .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
        .commandPool = vk.command_pool,
        .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
        .commandBufferCount = 1};
    VkCommandBuffer commands;
    VK_OK(vkAllocateCommandBuffers(vk.device, &command_info, &commands));
    const VkCommandBufferBeginInfo begin{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
                                         .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT};
    VK_OK(vkBeginCommandBuffer(commands, &begin));
    vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, vk.pipeline);
    vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, vk.pipeline_layout, 0, 1, &set,
                            0, nullptr);
    // Counts workgroups, not invocations: each of the four runs kComputeLocalSize invocations,
    // which together make kCount.
    vkCmdDispatch(commands, kWorkgroups, 1, 1);
    // Waiting for the queue shows that the shader has finished, but not that its writes are
    // visible to the host. This barrier makes them so, and it must be recorded after the dispatch.
    const VkMemoryBarrier to_host{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
                                  .srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT,
                                  .dstAccessMask = VK_ACCESS_HOST_READ_BIT};
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT,
                         0, 1, &to_host, 0, nullptr, 0, nullptr);
    VK_OK(vkEndCommandBuffer(commands));
    const VkSubmitInfo submit{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
                              .commandBufferCount = 1,
                              .pCommandBuffers = &commands};
    VK_OK(vkQueueSubmit(vk.queue, 1, &submit, VK_NULL_HANDLE));
    // The submit carries no fence, so idling the queue is what keeps the reads below from running
    // ahead of the shader.
    VK_OK(vkQueueWaitIdle(vk.queue));

    const u32* values = static_cast<const u32*>(mapped);
    // The index is also the number passed to ComputeExpected, so a failure names the first wrong
    // element; the assertion stops there.
    for (u32 g = 0; g < kCount; ++g) {
        ASSERT_EQ(values[g], SpirvTest::ComputeExpected(g)) << "invocation " << g;
    }
    vkUnmapMemory(vk.device, vk.memory);
}

} // namespace
