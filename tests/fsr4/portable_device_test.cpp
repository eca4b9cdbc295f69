// The portable FSR 3 layer on the software Vulkan driver (lavapipe): the capability query against
// the test's own queries, context creation and its argument errors, the answer of a build without
// the effect SDK, and, through a fake SDK, what the layer hands the SDK and its history images.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fsr4/ffx_vk_portable.h"
#include "fsr4/ffx_vk_portable_internal.h"
#include "tests/fsr4/fake_fsr3_sdk.h"
#include "tests/fsr4/portable_records.h"
#include "tests/support/child_process.h"
#include "tests/video_core/renderer_vulkan/dispatch_hook.h"
#include "tests/video_core/renderer_vulkan/vulkan_test_paths.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace {

using namespace Fsr3Test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using VulkanTest::DispatchHook;
using VulkanTest::Dispatcher;

// The forked child's output is compared with this text character for character, trailing newline
// included, so it has to change together with the wording the layer prints.
constexpr const char* UNAVAILABLE_LINE = "Upscaler: FSR 3.1 unavailable (built without the FidelityFX SDK)\n";

// One real image with its own memory.
struct DeviceImage {
    // Kept so that the destructor can release the two handles below. The struct has the implicit
    // copy operations and an owning destructor, so the tests hold it as a local or through a
    // unique_ptr; a copy would destroy the same handles twice.
    vk::Device device;
    vk::Image image;
    vk::DeviceMemory memory;

    DeviceImage(const Vulkan::Instance& instance, vk::Format format, uint32_t width, uint32_t height,
                vk::ImageUsageFlags usage)
        : device{instance.GetDevice()} {
        // Fields not set here keep the Vulkan-Hpp defaults: one sample, optimal tiling, exclusive
        // sharing and an undefined initial layout.
        vk::ImageCreateInfo info{};
        info.imageType = vk::ImageType::e2D;
        info.format = format;
        info.extent = vk::Extent3D{width, height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.usage = usage;
        image = device.createImage(info).value;
        const vk::MemoryRequirements requirements = device.getImageMemoryRequirements(image);
        // The memory type is the index of the lowest set bit: memoryTypeBits 0b0110 gives type 1.
        // The builtin is undefined for zero, but Vulkan promises at least one bit for a valid
        // image. Whether the type is host visible does not matter, as nothing here maps the
        // memory.
        vk::MemoryAllocateInfo allocate{requirements.size,
                                        static_cast<uint32_t>(__builtin_ctz(requirements.memoryTypeBits))};
        memory = device.allocateMemory(allocate).value;
        // A non-fatal check, because gtest's ASSERT macros return from the enclosing function and
        // cannot be used in a constructor.
        EXPECT_EQ(device.bindImageMemory(image, memory, 0), vk::Result::eSuccess);
    }
    // The image goes first, so the memory is not freed while an image is still bound to it.
    ~DeviceImage() {
        device.destroyImage(image);
        device.freeMemory(memory);
    }
    VkImage handle() const {
        return static_cast<VkImage>(image);
    }
};

// Fixture that shares one Vulkan device, command pool and command buffer between the tests of a
// suite. Because the device and the global dispatch table outlive a single test, a test that
// replaces a driver function does so through a scoped DispatchHook, and each test destroys the
// contexts it manages to create.
class Fsr3PortableDevice : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // On failure this returns before the instance exists and leaves the pointer null, which is
        // why TearDownTestSuite checks it.
        ASSERT_TRUE(VulkanTest::SoftwareDriverPresent());
        instance = new Vulkan::Instance(-1, false);
        const vk::Device device = instance->GetDevice();
        pool = device.createCommandPool({{}, instance->GetQueueFamilyIndex()}).value;
        // The tests never begin, submit or read this command buffer. It is a real handle that
        // travels through the layer to the fake SDK, where it can be compared.
        command_buffer = device.allocateCommandBuffers({pool, vk::CommandBufferLevel::ePrimary, 1}).value[0];
    }
    static void TearDownTestSuite() {
        if (instance != nullptr) {
            // Destroying the pool also frees the command buffer allocated from it, and it has to
            // happen while the device still exists, so before the instance is deleted.
            instance->GetDevice().destroyCommandPool(pool);
        }
        delete instance;
        // FrameGeneration derives from this fixture and shares these statics, and gtest runs the
        // suite set-up again for it. The null keeps a failed second set-up from leading to a
        // second delete of the old instance.
        instance = nullptr;
    }

    // Builds a device record that the layer accepts. Tests start from it and then spoil or extend
    // single fields, so it has to stay valid as a whole. The two optional shader features follow
    // what the driver reports, while requiredValue is 1 because upscale creation refuses 0 and 2.
    static FfxVkPortableDeviceInfo DeviceInfo() {
        FfxVkPortableDeviceInfo info{};
        info.structSize = sizeof info;
        info.instance = instance->GetInstance();
        info.physicalDevice = instance->GetPhysicalDevice();
        info.device = instance->GetDevice();
        info.getDeviceProcAddr = Dispatcher().vkGetDeviceProcAddr;
        info.queue = instance->GetGraphicsQueue();
        info.queueFamilyIndex = instance->GetQueueFamilyIndex();
        info.shaderFloat16Int8 = instance->GetVk12Features().shaderFloat16 ? 1 : 0;
        info.subgroupSizeControl = instance->GetVk13Features().subgroupSizeControl ? 1 : 0;
        info.synchronization2 = 1;
        info.requiredValue = 1;
        return info;
    }
    static VkCommandBuffer Cmd() {
        return static_cast<VkCommandBuffer>(command_buffer);
    }

    // Inline static members belong to the class and not to a test object, so the derived
    // FrameGeneration fixture sees the same device. Tests must not destroy or replace them.
    static inline Vulkan::Instance* instance = nullptr;
    static inline vk::CommandPool pool;
    static inline vk::CommandBuffer command_buffer;
};

// --- the capability query ---

TEST_F(Fsr3PortableDevice, CapabilitiesAreTheDevicesOwnAnswers) {
    // The expected values are worked out here from plain Vulkan queries, independently of the
    // layer, so the test holds on whatever the driver supports. A change to the layer's support
    // rules has to be repeated in the expressions below.
    const vk::PhysicalDevice gpu = instance->GetPhysicalDevice();
    FfxVkPortableDeviceCapabilities caps{};
    caps.structSize = 200;  // a caller built against a larger record
    ASSERT_EQ(ffxVkPortableQueryDeviceCapabilities(gpu, &caps), FFX_VK_PORTABLE_OK);

    const vk::PhysicalDeviceProperties props = gpu.getProperties();
    vk::PhysicalDeviceSubgroupProperties subgroup{};
    vk::PhysicalDeviceSubgroupSizeControlProperties size_control{};
    vk::PhysicalDeviceShaderIntegerDotProductProperties dot{};
    vk::PhysicalDeviceProperties2 props2{};
    // The three records form one chain, subgroup to size control to dot product, so a single
    // getProperties2 call fills them. A record left out of the chain would stay zero and the
    // comparison would fail on a driver that reports something.
    props2.pNext = &subgroup;
    subgroup.pNext = &size_control;
    size_control.pNext = &dot;
    gpu.getProperties2(&props2);
    vk::PhysicalDeviceVulkan12Features vk12{};
    vk::PhysicalDeviceVulkan13Features vk13{};
    vk::PhysicalDeviceFeatures2 features2{};
    features2.pNext = &vk12;
    vk12.pNext = &vk13;
    gpu.getFeatures2(&features2);
    bool compute_queue = false;
    for (const auto& family : gpu.getQueueFamilyProperties()) {
        // A queue family counts only if it has at least one queue and its flags include compute.
        // The loop ORs the families together, so one suitable family is enough.
        compute_queue |= family.queueCount > 0 && bool(family.queueFlags & vk::QueueFlagBits::eCompute);
    }
    using F = vk::FormatFeatureFlagBits;
    // Answers true only if each wanted bit is present: with sampled and storage wanted, a format
    // that offers sampled alone fails. Linear tiling features are not considered.
    const auto has = [&](vk::Format format, vk::FormatFeatureFlags wanted) {
        return (gpu.getFormatProperties(format).optimalTilingFeatures & wanted) == wanted;
    };
    const vk::FormatFeatureFlags rw = F::eSampledImage | F::eStorageImage | F::eTransferSrc | F::eTransferDst;
    // One missing bit in one format makes the whole value false. The needs differ by format: R16
    // snorm and R32G32 float only have to be sampled and copied into, several formats must also be
    // colour attachments, and R32 uint needs atomic storage access.
    const bool formats =
        has(vk::Format::eR8Unorm, rw | F::eColorAttachment) && has(vk::Format::eR8G8Unorm, rw) &&
        has(vk::Format::eR8G8B8A8Unorm, rw) && has(vk::Format::eR16Snorm, F::eSampledImage | F::eTransferDst) &&
        has(vk::Format::eR16Sfloat, rw | F::eColorAttachment) && has(vk::Format::eR16G16Sfloat, rw | F::eColorAttachment) &&
        has(vk::Format::eR16G16B16A16Sfloat, rw | F::eColorAttachment) && has(vk::Format::eR16G16Sint, rw) &&
        has(vk::Format::eR32Sfloat, rw | F::eColorAttachment) &&
        has(vk::Format::eR32G32Sfloat, F::eSampledImage | F::eTransferDst) &&
        has(vk::Format::eR32G32B32A32Sfloat, rw) && has(vk::Format::eR32Uint, rw | F::eStorageImageAtomic);
    using S = vk::SubgroupFeatureFlagBits;
    const vk::SubgroupFeatureFlags ops = S::eBasic | S::eVote | S::eArithmetic | S::eBallot | S::eShuffle | S::eQuad;
    // The operations alone do not suffice. They also have to be available in the compute stage,
    // which the driver reports in a separate mask.
    const bool subgroup_ops = bool(subgroup.supportedStages & vk::ShaderStageFlagBits::eCompute) &&
                              (subgroup.supportedOperations & ops) == ops;

    // The caller passed 200 and gets 96 back: the layer overwrites structSize with the size of the
    // record it knows, which tells a caller with a larger record how far the answer reaches.
    EXPECT_EQ(caps.structSize, 96u);
    EXPECT_EQ(caps.apiVersion, props.apiVersion);
    EXPECT_EQ(caps.driverVersion, props.driverVersion);
    EXPECT_EQ(caps.vendorID, props.vendorID);
    EXPECT_EQ(caps.deviceID, props.deviceID);
    EXPECT_EQ(caps.subgroupSize, subgroup.subgroupSize);
    EXPECT_EQ(caps.minSubgroupSize, size_control.minSubgroupSize);
    EXPECT_EQ(caps.maxSubgroupSize, size_control.maxSubgroupSize);
    EXPECT_EQ(caps.hasComputeQueue, compute_queue ? 1u : 0u);
    EXPECT_EQ(caps.computeSubgroupOperations, subgroup_ops ? 1u : 0u);
    EXPECT_EQ(caps.subgroupSizeControl, vk13.subgroupSizeControl);
    EXPECT_EQ(caps.computeFullSubgroups, vk13.computeFullSubgroups);
    EXPECT_EQ(caps.shaderFloat16, vk12.shaderFloat16);
    EXPECT_EQ(caps.shaderInt8, vk12.shaderInt8);
    EXPECT_EQ(caps.storageBuffer8BitAccess, vk12.storageBuffer8BitAccess);
    EXPECT_EQ(caps.uniformAndStorageBuffer8BitAccess, vk12.uniformAndStorageBuffer8BitAccess);
    EXPECT_EQ(caps.shaderIntegerDotProduct, vk13.shaderIntegerDotProduct);
    EXPECT_EQ(caps.integerDotProduct8BitSignedAccelerated, dot.integerDotProduct8BitSignedAccelerated);
    EXPECT_EQ(caps.timelineSemaphore, vk12.timelineSemaphore);
    EXPECT_EQ(caps.synchronization2, vk13.synchronization2);
    EXPECT_EQ(caps.requiredFormats, formats ? 1u : 0u);
    // Upscaling also needs storage image writes without a declared format, a feature from the core
    // Vulkan 1.0 block, so it is read from features2 itself and not from the chained records.
    const bool upscale = compute_queue && subgroup_ops && formats &&
                         features2.features.shaderStorageImageWriteWithoutFormat;
    EXPECT_EQ(caps.upscaleSupported, upscale ? 1u : 0u);
    // The conditional operator binds more loosely than the logical and, so this reads as (upscale
    // and timeline semaphore) ? 1 : 0. Frame generation is thus upscaling plus one more
    // requirement.
    EXPECT_EQ(caps.frameGenerationSupported, upscale && vk12.timelineSemaphore ? 1u : 0u);
    // The int8 path is judged on its own: it shares the compute queue and subgroup conditions with
    // upscaling, but depends neither on the image formats nor on format-less storage writes.
    const bool int8 = compute_queue && subgroup_ops && dot.integerDotProduct8BitSignedAccelerated &&
                      vk13.shaderIntegerDotProduct && vk12.uniformAndStorageBuffer8BitAccess &&
                      vk12.storageBuffer8BitAccess && vk12.shaderInt8;
    EXPECT_EQ(caps.int8PathSupported, int8 ? 1u : 0u);
    // The software driver runs the upscaler's passes: the rest of these tests rely on it.
    EXPECT_EQ(caps.upscaleSupported, 1u);
}

// A size of 95 is one byte below the 96 the layer needs. The marker in vendorID has to survive the
// refused call, which shows that the layer rejects a short record before it writes into it.
TEST_F(Fsr3PortableDevice, CapabilityQueryRefusesNullAndShortRecords) {
    FfxVkPortableDeviceCapabilities caps{};
    caps.structSize = 95;
    caps.vendorID = 0xAAAA;
    EXPECT_EQ(ffxVkPortableQueryDeviceCapabilities(instance->GetPhysicalDevice(), &caps),
              FFX_VK_PORTABLE_ERROR_STRUCT_SIZE);
    EXPECT_EQ(caps.vendorID, 0xAAAAu);
    // With the size valid again, the null answers below cannot be confused with the size error.
    caps.structSize = 96;
    EXPECT_EQ(ffxVkPortableQueryDeviceCapabilities(VK_NULL_HANDLE, &caps), FFX_VK_PORTABLE_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(ffxVkPortableQueryDeviceCapabilities(instance->GetPhysicalDevice(), nullptr),
              FFX_VK_PORTABLE_ERROR_NULL_ARGUMENT);
}

VKAPI_ATTR void VKAPI_CALL PropertiesOfVulkan11(VkPhysicalDevice gpu, VkPhysicalDeviceProperties* properties);
// Holds the driver's function while the hook is installed. The replacement calls through it, so it
// has to be set before the first query that reaches the hook.
PFN_vkGetPhysicalDeviceProperties real_properties = nullptr;
// Forwards to the driver and then lowers the version alone, so the other properties remain the
// real ones and the outcome can be put down to the version.
VKAPI_ATTR void VKAPI_CALL PropertiesOfVulkan11(VkPhysicalDevice gpu, VkPhysicalDeviceProperties* properties) {
    real_properties(gpu, properties);
    properties->apiVersion = VK_MAKE_API_VERSION(0, 1, 1, 0);
}

TEST_F(Fsr3PortableDevice, AVulkan11DeviceSupportsNothingAndCreateIsUnsupported) {
    DispatchHook hook{Dispatcher().vkGetPhysicalDeviceProperties, &PropertiesOfVulkan11};
    // Stored right after the hook goes in and before the capability query, because the replacement
    // would otherwise call through a null pointer.
    real_properties = hook.Original();
    FfxVkPortableDeviceCapabilities caps{};
    caps.structSize = sizeof caps;
    ASSERT_EQ(ffxVkPortableQueryDeviceCapabilities(instance->GetPhysicalDevice(), &caps), FFX_VK_PORTABLE_OK);
    EXPECT_EQ(caps.apiVersion, VK_MAKE_API_VERSION(0, 1, 1, 0));
    // Queue families and format properties are still read from an old device, so these two are
    // answered as usual. The subgroup and timeline fields below stay zero, although the underlying
    // driver could report them, because the reported version is too low.
    EXPECT_EQ(caps.hasComputeQueue, 1u);
    EXPECT_EQ(caps.requiredFormats, 1u);
    EXPECT_EQ(caps.subgroupSize, 0u);
    EXPECT_EQ(caps.timelineSemaphore, 0u);
    EXPECT_EQ(caps.upscaleSupported, 0u);
    EXPECT_EQ(caps.frameGenerationSupported, 0u);

    FakeFsr3Sdk sdk;  // even with the SDK there
    const FfxVkPortableDeviceInfo device = DeviceInfo();
    const FfxVkPortableUpscaleCreateInfo create = UpscaleCreateInfo();
    FfxVkPortableUpscaleContext* context = nullptr;
    EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&device, &create, &context), FFX_VK_PORTABLE_ERROR_UNSUPPORTED);
    EXPECT_EQ(context, nullptr);
    const FfxVkPortableFrameGenerationCreateInfo fg = FrameGenerationCreateInfo();
    FfxVkPortableFrameGenerationContext* fg_context = nullptr;
    EXPECT_EQ(ffxVkPortableFrameGenerationContextCreate(&device, &fg, &fg_context), FFX_VK_PORTABLE_ERROR_UNSUPPORTED);
    // Both creations are refused on the device's capabilities before the SDK is asked for
    // anything. With the fake installed, the unsupported answer cannot come from the SDK being
    // absent.
    EXPECT_TRUE(sdk.calls.empty());
}

// --- creation: argument errors and the answer without the SDK ---

TEST_F(Fsr3PortableDevice, CreateArgumentErrorsLeaveTheOutPointerNull) {
    // Without the SDK a valid creation would also answer -6, the same code as the required-value
    // rows below. With the fake installed, -6 there can only mean the value was refused. The fake
    // also records whether a bad argument slipped through to it.
    FakeFsr3Sdk sdk;
    using MutateDevice = void (*)(FfxVkPortableDeviceInfo&);
    using MutateCreate = void (*)(FfxVkPortableUpscaleCreateInfo&);
    // Each row takes a valid pair of records, changes it through the two callbacks and names the
    // result: -2 for a short record, -1 for a null handle or function, -4 for unusable sizes or
    // flags and -6 for a wrong required value. An empty callback leaves its record valid.
    const struct {
        const char* what;
        MutateDevice device;
        MutateCreate create;
        FfxVkPortableResult result;
    } cases[] = {
        {"short device info", [](auto& d) { d.structSize = 103; }, [](auto&) {}, -2},
        {"short create info", [](auto&) {}, [](auto& c) { c.structSize = 23; }, -2},
        {"null physical device", [](auto& d) { d.physicalDevice = VK_NULL_HANDLE; }, [](auto&) {}, -1},
        {"null device", [](auto& d) { d.device = VK_NULL_HANDLE; }, [](auto&) {}, -1},
        {"null proc-address getter", [](auto& d) { d.getDeviceProcAddr = nullptr; }, [](auto&) {}, -1},
        {"short device info before null handles",
         [](auto& d) {
             // Two errors at once. The answer is -2 and not -1, so the size is checked before the
             // handles; a record that declares itself too short may not even contain the fields
             // behind it.
             d.structSize = 0;
             d.device = VK_NULL_HANDLE;
         },
         [](auto&) {}, -2},
        {"output size exceeds maximum",
         [](auto&) {},
         [](auto& c) {
             // Here the largest render size, 1920 by 1080, is bigger than the display size, 1280
             // by 720. The layer refuses a context that would have to shrink the image.
             c.maxRenderSize = {1920, 1080};
             c.displaySize = {1280, 720};
         },
         -4},
        {"zero extent", [](auto&) {}, [](auto& c) { c.displaySize = {0, 0}; }, -4},
        {"flags 256", [](auto&) {}, [](auto& c) { c.flags = 256; }, -4},
        {"required value 0", [](auto& d) { d.requiredValue = 0; }, [](auto&) {}, -6},
        {"required value 2", [](auto& d) { d.requiredValue = 2; }, [](auto&) {}, -6},
    };
    for (const auto& c : cases) {
        FfxVkPortableDeviceInfo device = DeviceInfo();
        FfxVkPortableUpscaleCreateInfo create = UpscaleCreateInfo();
        c.device(device);
        c.create(create);
        // A made-up non-null pointer that is never dereferenced. Since it starts non-null, finding
        // null afterwards proves that the failing call wrote to it; starting from null would prove
        // nothing.
        auto* context = reinterpret_cast<FfxVkPortableUpscaleContext*>(0x1234);
        EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&device, &create, &context), c.result) << c.what;
        EXPECT_EQ(context, nullptr) << c.what;
    }
    const FfxVkPortableDeviceInfo device = DeviceInfo();
    const FfxVkPortableUpscaleCreateInfo create = UpscaleCreateInfo();
    FfxVkPortableUpscaleContext* context = reinterpret_cast<FfxVkPortableUpscaleContext*>(0x1234);
    EXPECT_EQ(ffxVkPortableUpscaleContextCreate(nullptr, &create, &context), -1);
    EXPECT_EQ(context, nullptr);
    // Set again because the call above has already cleared it, and the next check would otherwise
    // pass without a write.
    context = reinterpret_cast<FfxVkPortableUpscaleContext*>(0x1234);
    EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&device, nullptr, &context), -1);
    EXPECT_EQ(context, nullptr);
    // With no place to store a context, the call has to return the null-argument code without
    // writing through the pointer.
    EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&device, &create, nullptr), -1);
    EXPECT_TRUE(sdk.calls.empty()) << "nothing reaches the SDK before the checks pass";
}

TEST_F(Fsr3PortableDevice, FrameGenerationCreateArgumentErrors) {
    FakeFsr3Sdk sdk;
    using MutateCreate = void (*)(FfxVkPortableFrameGenerationCreateInfo&);
    // These rows change only the creation record, since the device record goes through the upscale
    // cases. The last one is a valid Vulkan format without a counterpart in the SDK, and it counts
    // as a bad argument, -4, not as unsupported.
    const struct {
        const char* what;
        MutateCreate create;
        FfxVkPortableResult result;
    } cases[] = {
        {"short create info", [](auto& c) { c.structSize = 31; }, -2},
        {"undefined output format", [](auto& c) { c.outputFormat = VK_FORMAT_UNDEFINED; }, -4},
        {"flags 300", [](auto& c) { c.flags = 300; }, -4},
        {"a source format the SDK cannot express", [](auto& c) { c.interpolationSourceFormat = VK_FORMAT_B8G8R8A8_SRGB; },
         -4},
    };
    const FfxVkPortableDeviceInfo device = DeviceInfo();
    for (const auto& c : cases) {
        FfxVkPortableFrameGenerationCreateInfo create = FrameGenerationCreateInfo();
        c.create(create);
        auto* context = reinterpret_cast<FfxVkPortableFrameGenerationContext*>(0x1234);
        EXPECT_EQ(ffxVkPortableFrameGenerationContextCreate(&device, &create, &context), c.result) << c.what;
        EXPECT_EQ(context, nullptr) << c.what;
    }
    // A copy with a null device next to the valid one, so the two calls below each have exactly
    // one thing wrong with them.
    FfxVkPortableDeviceInfo no_device = DeviceInfo();
    no_device.device = VK_NULL_HANDLE;
    const FfxVkPortableFrameGenerationCreateInfo create = FrameGenerationCreateInfo();
    FfxVkPortableFrameGenerationContext* context = nullptr;
    EXPECT_EQ(ffxVkPortableFrameGenerationContextCreate(&no_device, &create, &context), -1);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextCreate(&device, &create, nullptr), -1);
    // Frame generation does not look at the upscale context's required value.
    FfxVkPortableDeviceInfo any_value = DeviceInfo();
    any_value.requiredValue = 0;
    // The same record with requiredValue 0 is answered with -6 by upscale creation. Here it
    // succeeds, so the context has to be destroyed again.
    EXPECT_EQ(ffxVkPortableFrameGenerationContextCreate(&any_value, &create, &context), FFX_VK_PORTABLE_OK);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextDestroy(context), FFX_VK_PORTABLE_OK);
}

// No FakeFsr3Sdk is created in the child, so the layer gives the answer of a build without the
// SDK. The child inherits the already created device, and its captured output is compared as one
// piece.
TEST_F(Fsr3PortableDevice, WithoutTheSdkCreateIsUnsupportedAndSaysSoOncePerProcess) {
    // The line is printed once per process: a process of its own counts it.
    const orvex::test::ChildResult child = orvex::test::RunForked([] {
        const FfxVkPortableDeviceInfo device = DeviceInfo();
        FfxVkPortableUpscaleCreateInfo create = UpscaleCreateInfo();
        FfxVkPortableUpscaleContext* context = nullptr;
        // An argument error comes first on purpose. It has to be answered with -4 and must not use
        // up or print the once-only line, which the expected text places after this refusal.
        create.flags = 256;
        std::printf("refused %d\n", ffxVkPortableUpscaleContextCreate(&device, &create, &context));
        // Flushing after each print keeps the test's own lines in order with the line the layer
        // prints; text left in the buffer could come out after it and break the match.
        std::fflush(stdout);
        create.flags = FFX_VK_PORTABLE_CREATE_HDR | FFX_VK_PORTABLE_CREATE_AUTO_EXPOSURE;
        // The second round gets the same -6 but must print no further line.
        for (int i = 0; i < 2; ++i) {
            const FfxVkPortableResult result = ffxVkPortableUpscaleContextCreate(&device, &create, &context);
            std::printf("upscale %d %s\n", result, context == nullptr ? "null" : "set");
            std::fflush(stdout);
        }
        // Frame generation shares the once-only line with upscaling, so after the two upscale
        // attempts it prints only its result.
        const FfxVkPortableFrameGenerationCreateInfo fg = FrameGenerationCreateInfo();
        FfxVkPortableFrameGenerationContext* fg_context = nullptr;
        std::printf("frame generation %d %s\n", ffxVkPortableFrameGenerationContextCreate(&device, &fg, &fg_context),
                    fg_context == nullptr ? "null" : "set");
        std::fflush(stdout);
    });
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    // The expected text is one unbroken block, so a second copy of the line between two results
    // makes the search fail. Other output before or after the block is tolerated.
    const std::string expected = std::string("refused -4\n") + UNAVAILABLE_LINE +
                                 "upscale -6 null\nupscale -6 null\nframe generation -6 null\n";
    EXPECT_NE(child.out.find(expected), std::string::npos) << child.out;
}

// --- through the fake SDK ---

struct UpscaleSetup {
    FfxVkPortableDeviceInfo device;
    FfxVkPortableUpscaleCreateInfo create;
    FfxVkPortableUpscaleContext* context = nullptr;
};

TEST_F(Fsr3PortableDevice, CreateHandsTheSdkItsDeviceFlagsAndScratch) {
    // The low seven flag bits pass through unchanged, while 0x80 becomes 0x100 and also installs a
    // message printer. For example 0xA1 is 0x80 plus 0x21, which gives 0x100 plus 0x21, or 0x121.
    const struct {
        uint32_t flags;
        uint32_t sdk_flags;
        bool printer;
    } cases[] = {
        {0, 0, false},
        {33, 33, false},
        {0x7F, 0x7F, false},
        {0x80, 0x100, true},
        {0xA1, 0x121, true},
        {0xFF, 0x17F, true},
    };
    for (const auto& c : cases) {
        // A new fake for each row, so the recorded calls and counters below start from nothing.
        FakeFsr3Sdk sdk;
        // 1000 is not a multiple of 32. The checks below want the address aligned to 32 and the
        // size still 1000, so aligning the buffer must not show in the size handed to the SDK.
        sdk.scratch_size = 1000;
        FfxVkPortableDeviceInfo device = DeviceInfo();
        // DeviceInfo() leaves this field and the next at zero. They are set here so that the
        // extension words expected below also cover devices that have these features.
        device.amdBufferMarker = 1;
        device.accelerationStructure = 1;
        const FfxVkPortableUpscaleCreateInfo create = UpscaleCreateInfo(1280, 720, 1920, 1080, c.flags);
        FfxVkPortableUpscaleContext* context = nullptr;
        ASSERT_EQ(ffxVkPortableUpscaleContextCreate(&device, &create, &context), FFX_VK_PORTABLE_OK) << c.flags;
        ASSERT_NE(context, nullptr);
        ASSERT_EQ(sdk.upscale_descriptions.size(), 1u);
        const SdkUpscaleDescription& d = sdk.upscale_descriptions[0];
        EXPECT_EQ(d.flags, c.sdk_flags) << c.flags;
        EXPECT_EQ(d.printer != nullptr, c.printer) << c.flags;
        EXPECT_EQ(d.max_render_width, 1280u);
        EXPECT_EQ(d.max_render_height, 720u);
        EXPECT_EQ(d.max_upscale_width, 1920u);
        EXPECT_EQ(d.max_upscale_height, 1080u);
        // The description's backend is a copy whose create-backend-context entry is the tracked one.
        EXPECT_EQ(sdk.GetCreateBackendContext(d.backend), &FfxPortable::TrackedCreateBackendContext);
        EXPECT_EQ(sdk.backend_context_calls, 1);
        ASSERT_EQ(sdk.devices.size(), 1u);
        EXPECT_EQ(sdk.devices[0].device, device.device);
        EXPECT_EQ(sdk.devices[0].physical_device, device.physicalDevice);
        EXPECT_EQ(sdk.devices[0].get_device_proc_addr, device.getDeviceProcAddr);
        // The order of the words is part of what the SDK receives. Two of the nine follow the
        // device record, because the driver decides them; the other seven are fixed for the record
        // built above.
        EXPECT_THAT(sdk.devices[0].extension_words,
                    ElementsAre(0, device.shaderFloat16Int8, device.subgroupSizeControl, 0, 1, 1, 0, 0, 1));
        EXPECT_EQ(sdk.scratch_addresses[0] % 32, 0u);
        EXPECT_EQ(sdk.scratch_sizes[0], 1000u);
        // The scratch size has to be known before the backend is made, and the backend before the
        // context. The backend context is requested from within the SDK's own creation, and the
        // shared image descriptions are read once the context exists.
        EXPECT_THAT(sdk.calls, ElementsAre("scratch size", "backend", "create upscale", "backend context",
                                           "upscale shared"));
        EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(context), FFX_VK_PORTABLE_OK);
        EXPECT_EQ(sdk.calls.back(), "destroy upscale");
    }
}

// When the SDK's creation fails, the layer has to know whether a context was left half made. The
// tracked entry point tells it: a context is destroyed if its backend context was made, and left
// alone otherwise.
TEST_F(Fsr3PortableDevice, ATrackedHalfMadeContextIsDestroyedAndNothingElse) {
    const FfxVkPortableDeviceInfo device = DeviceInfo();
    const FfxVkPortableUpscaleCreateInfo create = UpscaleCreateInfo();
    // In the first two rows the backend context succeeds and creation then fails, so one destroy
    // is expected. In the third the backend context itself fails and its error, -7, is the one
    // reported. In the fourth it is never requested. Neither of those has anything to destroy.
    const struct {
        const char* what;
        SdkResult backend_context;
        SdkResult create;
        bool skip_backend_context;
        FfxVkPortableResult result;
        bool destroyed;
    } cases[] = {
        {"fails after its backend context", SDK_OK, SDK_ERROR_INVALID_ARGUMENT, false, -4, true},
        {"fails out of memory after its backend context", SDK_OK, SDK_ERROR_OUT_OF_MEMORY, false, -5, true},
        {"its backend context fails", SDK_ERROR_BACKEND_API_ERROR, SDK_OK, false, -7, false},
        {"fails before asking for a backend context", SDK_OK, SDK_ERROR_INVALID_POINTER, true, -1, false},
    };
    for (const auto& c : cases) {
        FakeFsr3Sdk sdk;
        sdk.backend_context_result = c.backend_context;
        sdk.create_result = c.create;
        sdk.create_skips_backend_context = c.skip_backend_context;
        auto* context = reinterpret_cast<FfxVkPortableUpscaleContext*>(0x1234);
        EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&device, &create, &context), c.result) << c.what;
        EXPECT_EQ(context, nullptr);
        EXPECT_EQ(std::count(sdk.calls.begin(), sdk.calls.end(), "destroy upscale"), c.destroyed ? 1 : 0) << c.what;
        // A failed creation never gets as far as asking for the shared image descriptions.
        EXPECT_EQ(std::count(sdk.calls.begin(), sdk.calls.end(), "upscale shared"), 0) << c.what;
    }
    // Called outside a creation, the tracked entry answers that the interface is incomplete.
    SdkBackend backend{};
    // There is no creation in progress at this point, so the tracked entry has no real function to
    // forward to and has to return an error instead of calling one.
    uint32_t id = 0;
    EXPECT_EQ(FfxPortable::TrackedCreateBackendContext(&backend, 1, &id), SDK_ERROR_INCOMPLETE_INTERFACE);
}

TEST_F(Fsr3PortableDevice, BackendAndScratchFailures) {
    const FfxVkPortableDeviceInfo device = DeviceInfo();
    const FfxVkPortableUpscaleCreateInfo create = UpscaleCreateInfo();
    FfxVkPortableUpscaleContext* context = nullptr;
    {
        FakeFsr3Sdk sdk;
        // A scratch size of zero is taken as an allocation failure, and the layer stops before it
        // asks for a backend.
        sdk.scratch_size = 0;
        EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&device, &create, &context), FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY);
        EXPECT_THAT(sdk.calls, ElementsAre("scratch size"));
    }
    {
        FakeFsr3Sdk sdk;
        sdk.backend_result = 0x8000000Cu;  // null device
        EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&device, &create, &context), FFX_VK_PORTABLE_ERROR_NULL_ARGUMENT);
        // The call list ends with the failed backend. No context was created, so no destroy may
        // follow.
        EXPECT_THAT(sdk.calls, ElementsAre("scratch size", "backend"));
    }
    EXPECT_EQ(context, nullptr);
}

TEST_F(Fsr3PortableDevice, OwnedImagesAreMadeOnTheDeviceFromTheSharedDescriptions) {
    FakeFsr3Sdk sdk;
    // One description for each image the layer has to allocate itself, in the order dilated depth,
    // dilated motion vectors, reconstructed previous depth. They differ in format, usage and mip
    // count, so a mix-up between them shows in the checks below; the 2 in the third row is its mip
    // count.
    sdk.upscale_shared[0] = {1, SDK_FORMAT_R32_FLOAT, 1280, 720, 1, 1, 0, 0};
    sdk.upscale_shared[1] = {1, SDK_FORMAT_R16G16_FLOAT, 1280, 720, 1, 1, 0, SDK_USAGE_RENDER_TARGET};
    sdk.upscale_shared[2] = {1, SDK_FORMAT_R32_UINT, 1280, 720, 1, 2, 0, 0};
    const FfxVkPortableDeviceInfo device = DeviceInfo();
    const FfxVkPortableUpscaleCreateInfo create = UpscaleCreateInfo();
    FfxVkPortableUpscaleContext* context = nullptr;
    ASSERT_EQ(ffxVkPortableUpscaleContextCreate(&device, &create, &context), FFX_VK_PORTABLE_OK);

    DeviceImage color{*instance, vk::Format::eR16G16B16A16Sfloat, 1280, 720, vk::ImageUsageFlagBits::eSampled};
    DeviceImage depth{*instance, vk::Format::eD32Sfloat, 1280, 720, vk::ImageUsageFlagBits::eSampled};
    DeviceImage motion{*instance, vk::Format::eR16G16Sfloat, 1280, 720, vk::ImageUsageFlagBits::eSampled};
    DeviceImage output{*instance, vk::Format::eR16G16B16A16Sfloat, 1920, 1080, vk::ImageUsageFlagBits::eStorage};
    const FfxVkPortableUpscaleDispatchInfo d =
        UpscaleDispatch(create, Cmd(), {color.handle(), depth.handle(), motion.handle(), output.handle()});
    ASSERT_EQ(ffxVkPortableUpscaleContextRecordDispatch(context, &d), FFX_VK_PORTABLE_OK);
    ASSERT_EQ(sdk.upscale_dispatches.size(), 1u);
    const SdkUpscaleDispatch& sent = sdk.upscale_dispatches[0];
    // The three arrays run in step with the shared descriptions above: index 1 is the motion
    // vector image in each of them. A reordering has to be made in all of these places.
    const SdkImage* owned[] = {&sent.dilated_depth, &sent.dilated_motion_vectors, &sent.reconstructed_previous_depth};
    const VkFormat formats[] = {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R32_UINT};
    const std::wstring names[] = {L"portable FSR3 dilated depth", L"portable FSR3 dilated motion vectors",
                                  L"portable FSR3 reconstructed previous depth"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(owned[i]->image, VK_NULL_HANDLE) << i;
        EXPECT_EQ(owned[i]->info.format, formats[i]) << i;
        EXPECT_EQ(owned[i]->state, SDK_STATE_UNORDERED_ACCESS) << i;
        EXPECT_EQ(owned[i]->name, names[i]) << i;
        // A real image of the device: it has memory requirements of its size.
        const vk::MemoryRequirements requirements =
            instance->GetDevice().getImageMemoryRequirements(vk::Image{owned[i]->image});
        // Each of the three formats takes four bytes per texel, so 1280 by 720 needs at least
        // 3,686,400 bytes. The driver may ask for more because of alignment or the extra mip
        // level, hence a lower bound and not an exact size.
        EXPECT_GE(requirements.size, 1280u * 720u * 4u) << i;
    }
    EXPECT_EQ(sent.reconstructed_previous_depth.info.mipLevels, 2u);
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(context), FFX_VK_PORTABLE_OK);
}

// The error that the two stubs below return. It has to be set before a stub is hooked in: with
// VK_SUCCESS they would report success without having written a handle.
VkResult next_image_result = VK_SUCCESS;
// Stands in for image creation. It leaves the output handle untouched, as the caller may not use
// it after an error.
VKAPI_ATTR VkResult VKAPI_CALL FailingCreateImage(VkDevice, const VkImageCreateInfo*, const VkAllocationCallbacks*,
                                                  VkImage*) {
    return next_image_result;
}
// Fails one step later than the stub above: by then an image already exists, and the layer has to
// give it back.
VKAPI_ATTR VkResult VKAPI_CALL FailingAllocateMemory(VkDevice, const VkMemoryAllocateInfo*,
                                                     const VkAllocationCallbacks*, VkDeviceMemory*) {
    return next_image_result;
}
PFN_vkGetImageMemoryRequirements real_requirements = nullptr;
// Keeps the driver's size and alignment and clears just the type mask, so the search for a memory
// type finds no candidate while the rest of the answer stays plausible. It needs real_requirements
// to be set first.
VKAPI_ATTR void VKAPI_CALL NoMemoryTypes(VkDevice device, VkImage image, VkMemoryRequirements* requirements) {
    real_requirements(device, image, requirements);
    requirements->memoryTypeBits = 0;
}

TEST_F(Fsr3PortableDevice, OwnedImageFailuresMapAndReleaseEverything) {
    const FfxVkPortableDeviceInfo device = DeviceInfo();
    const FfxVkPortableUpscaleCreateInfo create = UpscaleCreateInfo();
    // Runs one creation that is expected to fail and returns its code for the caller to compare.
    // It also checks what the failures have in common: the out pointer is cleared, and the SDK
    // context, which already exists when the images are made, is destroyed as the last SDK call.
    const auto create_fails_with = [&](FakeFsr3Sdk& sdk) {
        FfxVkPortableUpscaleContext* context = reinterpret_cast<FfxVkPortableUpscaleContext*>(0x1234);
        const FfxVkPortableResult result = ffxVkPortableUpscaleContextCreate(&device, &create, &context);
        EXPECT_EQ(context, nullptr);
        EXPECT_EQ(sdk.calls.back(), "destroy upscale") << "the SDK context goes with the failed image";
        return result;
    };
    {
        FakeFsr3Sdk sdk;
        sdk.upscale_shared[1].format = 17;  // a format code the layer cannot allocate
        EXPECT_EQ(create_fails_with(sdk), FFX_VK_PORTABLE_ERROR_UNSUPPORTED);
    }
    {
        FakeFsr3Sdk sdk;
        // This time the descriptions cannot be read at all. The SDK context was already made by
        // then, so it still has to be destroyed.
        sdk.shared_result = SDK_ERROR_INVALID_SIZE;
        EXPECT_EQ(create_fails_with(sdk), FFX_VK_PORTABLE_ERROR_INVALID);
    }
    // Out of memory, on the host or the device, becomes -5, a missing feature or format -6, and
    // other Vulkan errors such as a lost device -3.
    const struct {
        VkResult vk;
        FfxVkPortableResult result;
    } vulkan_errors[] = {
        {VK_ERROR_OUT_OF_HOST_MEMORY, -5},  {VK_ERROR_OUT_OF_DEVICE_MEMORY, -5},
        {VK_ERROR_FEATURE_NOT_PRESENT, -6}, {VK_ERROR_FORMAT_NOT_SUPPORTED, -6},
        {VK_ERROR_DEVICE_LOST, -3},         {VK_ERROR_UNKNOWN, -3},
    };
    // Each error is raised at two points, in image creation and in memory allocation, and has to
    // give the same result at both.
    for (const auto& c : vulkan_errors) {
        next_image_result = c.vk;
        {
            FakeFsr3Sdk sdk;
            // The hook lives only in this block, so the allocation case below creates its images
            // through the driver again and fails at the step it is meant to test.
            DispatchHook hook{Dispatcher().vkCreateImage, &FailingCreateImage};
            EXPECT_EQ(create_fails_with(sdk), c.result) << "image creation " << c.vk;
        }
        {
            FakeFsr3Sdk sdk;
            DispatchHook hook{Dispatcher().vkAllocateMemory, &FailingAllocateMemory};
            EXPECT_EQ(create_fails_with(sdk), c.result) << "allocation " << c.vk;
        }
    }
    {
        FakeFsr3Sdk sdk;
        DispatchHook hook{Dispatcher().vkGetImageMemoryRequirements, &NoMemoryTypes};
        // Has to be stored before the creation below, because the replacement forwards to it.
        real_requirements = hook.Original();
        EXPECT_EQ(create_fails_with(sdk), FFX_VK_PORTABLE_ERROR_UNSUPPORTED) << "no memory type";
    }
}

TEST_F(Fsr3PortableDevice, HistoryIsUndefinedUntilAFirstSuccessfulDispatch) {
    FakeFsr3Sdk sdk;
    const FfxVkPortableDeviceInfo device = DeviceInfo();
    const FfxVkPortableUpscaleCreateInfo create = UpscaleCreateInfo();
    FfxVkPortableUpscaleContext* context = nullptr;
    ASSERT_EQ(ffxVkPortableUpscaleContextCreate(&device, &create, &context), FFX_VK_PORTABLE_OK);
    DeviceImage color{*instance, vk::Format::eR16G16B16A16Sfloat, 1280, 720, vk::ImageUsageFlagBits::eSampled};
    DeviceImage depth{*instance, vk::Format::eD32Sfloat, 1280, 720, vk::ImageUsageFlagBits::eSampled};
    DeviceImage motion{*instance, vk::Format::eR16G16Sfloat, 1280, 720, vk::ImageUsageFlagBits::eSampled};
    DeviceImage output{*instance, vk::Format::eR16G16B16A16Sfloat, 1920, 1080, vk::ImageUsageFlagBits::eStorage};
    FfxVkPortableUpscaleDispatchInfo d =
        UpscaleDispatch(create, Cmd(), {color.handle(), depth.handle(), motion.handle(), output.handle()});
    // An undefined input has no state of its own in the SDK's terms. It is expected to arrive as
    // the common state together with a flag that its contents are undefined.
    d.color.state = FFX_VK_PORTABLE_STATE_UNDEFINED;
    // Reset stays at 1 for the three dispatches below. The third still reports valid history, so
    // the undefined flag depends on an earlier success and not on this request.
    d.reset = 1;

    sdk.dispatch_result = SDK_ERROR_BACKEND_API_ERROR;  // a failed dispatch starts no history
    EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(context, &d), FFX_VK_PORTABLE_ERROR_BACKEND);
    sdk.dispatch_result = SDK_OK;
    EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(context, &d), FFX_VK_PORTABLE_OK);
    EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(context, &d), FFX_VK_PORTABLE_OK);
    ASSERT_EQ(sdk.upscale_dispatches.size(), 3u);
    // The first dispatch fails and the second is the first to succeed, so both are sent images
    // with undefined contents. From the third on, the contents written by the second have to be
    // kept; marking them undefined again would allow the driver to discard the history.
    const bool undefined[] = {true, true, false};
    for (int i = 0; i < 3; ++i) {
        const SdkUpscaleDispatch& sent = sdk.upscale_dispatches[i];
        EXPECT_EQ(sent.dilated_depth.undefined_contents, undefined[i]) << i;
        EXPECT_EQ(sent.dilated_motion_vectors.undefined_contents, undefined[i]) << i;
        EXPECT_EQ(sent.reconstructed_previous_depth.undefined_contents, undefined[i]) << i;
    }
    const SdkUpscaleDispatch& sent = sdk.upscale_dispatches[2];
    EXPECT_EQ(sent.command_list, Cmd());
    EXPECT_EQ(sent.color.image, color.handle());
    EXPECT_EQ(sent.color.state, SDK_STATE_COMMON);
    EXPECT_TRUE(sent.color.undefined_contents);
    EXPECT_EQ(sent.color.name, std::wstring(L"portable FSR3 color"));
    EXPECT_EQ(sent.depth.state, SDK_STATE_COMPUTE_READ);
    EXPECT_EQ(sent.depth.info.format, VK_FORMAT_D32_SFLOAT);
    EXPECT_EQ(sent.depth.info.extent.width, 1280u);
    EXPECT_EQ(sent.output.state, SDK_STATE_UNORDERED_ACCESS);
    EXPECT_EQ(sent.output.name, std::wstring(L"portable FSR3 output"));
    // No exposure image was given. The SDK still receives a named entry, with a null image in it.
    EXPECT_EQ(sent.exposure.image, VK_NULL_HANDLE);
    EXPECT_EQ(sent.exposure.name, std::wstring(L"portable FSR3 exposure"));
    EXPECT_EQ(sent.transparency_and_composition.name, std::wstring(L"portable FSR3 transparency and composition mask"));
    EXPECT_EQ(sent.jitter_x, 0.25f);
    EXPECT_EQ(sent.jitter_y, -0.25f);
    EXPECT_EQ(sent.render_width, 1280u);
    EXPECT_EQ(sent.upscale_height, 1080u);
    EXPECT_TRUE(sent.enable_sharpening);
    EXPECT_EQ(sent.sharpness, 0.5f);
    EXPECT_EQ(sent.frame_time_delta, 16.6f);
    EXPECT_TRUE(sent.reset);
    EXPECT_EQ(sent.camera_far, 3000.0f);
    EXPECT_EQ(sent.flags, 0u);
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(context), FFX_VK_PORTABLE_OK);
}

TEST_F(Fsr3PortableDevice, DispatchMemoryUsageAndDestroyRefuseWhatIsNotLive) {
    FakeFsr3Sdk sdk;
    // The two figures are far apart, so swapped fields would show in the checks below.
    sdk.memory_total = 123456789;
    sdk.memory_aliasable = 4096;
    const FfxVkPortableDeviceInfo device = DeviceInfo();
    const FfxVkPortableUpscaleCreateInfo create = UpscaleCreateInfo();
    FfxVkPortableUpscaleContext* context = nullptr;
    ASSERT_EQ(ffxVkPortableUpscaleContextCreate(&device, &create, &context), FFX_VK_PORTABLE_OK);

    FfxVkPortableMemoryUsage usage{};
    usage.structSize = sizeof usage;
    EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(context, &usage), FFX_VK_PORTABLE_OK);
    EXPECT_EQ(usage.totalUsageInBytes, 123456789u);
    EXPECT_EQ(usage.aliasableUsageInBytes, 4096u);
    usage.structSize = 23;
    EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(context, &usage), FFX_VK_PORTABLE_ERROR_STRUCT_SIZE);
    EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(context, nullptr), FFX_VK_PORTABLE_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(nullptr, &usage), FFX_VK_PORTABLE_ERROR_NULL_ARGUMENT);
    usage.structSize = sizeof usage;
    // Cleared first, because the successful read above left a figure here that would hide whether
    // the failed read stored anything.
    usage.totalUsageInBytes = 0;
    sdk.memory_result = SDK_ERROR_INVALID_ARGUMENT;
    EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(context, &usage), FFX_VK_PORTABLE_ERROR_INVALID);
    EXPECT_EQ(usage.totalUsageInBytes, 0u) << "a failed read stores nothing";

    FfxVkPortableUpscaleDispatchInfo d = UpscaleDispatch(create, Cmd());
    EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(nullptr, &d), FFX_VK_PORTABLE_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(context, nullptr), FFX_VK_PORTABLE_ERROR_NULL_ARGUMENT);
    d.structSize = 431;
    EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(context, &d), FFX_VK_PORTABLE_ERROR_STRUCT_SIZE);
    d = UpscaleDispatch(create, Cmd());
    // One pixel wider than the 1280 the context was created for. The size is checked against the
    // context's own maximum, not only for being non-zero.
    d.renderSize = {1281, 720};
    EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(context, &d), FFX_VK_PORTABLE_ERROR_INVALID);
    // None of the refused dispatches may have reached the SDK.
    EXPECT_TRUE(sdk.upscale_dispatches.empty());

    // A context whose tag was cleared: every entry point refuses it.
    alignas(64) static unsigned char cleared[8192] = {};
    // Stands for a context whose memory is still readable but no longer carries its tag. The
    // buffer is large and aligned so that looking for the tag stays inside storage that belongs to
    // the test; it is static and zeroed.
    auto* dead = reinterpret_cast<FfxVkPortableUpscaleContext*>(cleared);
    d = UpscaleDispatch(create, Cmd());
    EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(dead, &d), FFX_VK_PORTABLE_ERROR_INVALID);
    EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(dead, &usage), FFX_VK_PORTABLE_ERROR_INVALID);
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(dead), FFX_VK_PORTABLE_ERROR_INVALID);
    // Destroying null succeeds and does nothing, in the manner of delete, whereas destroying an
    // untagged object is an error.
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(nullptr), FFX_VK_PORTABLE_OK);

    // The SDK's destroy result comes back after the object is gone.
    sdk.destroy_result = SDK_ERROR_BACKEND_API_ERROR;
    // The error is reported although the layer's object has already been released, so the caller
    // must not try to destroy the context a second time.
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(context), FFX_VK_PORTABLE_ERROR_BACKEND);
}

TEST_F(Fsr3PortableDevice, DebugCheckingPrintsTheSdksMessages) {
    FakeFsr3Sdk sdk;
    const FfxVkPortableDeviceInfo device = DeviceInfo();
    const FfxVkPortableUpscaleCreateInfo create =
        UpscaleCreateInfo(1280, 720, 1920, 1080, FFX_VK_PORTABLE_CREATE_DEBUG_CHECKING);
    FfxVkPortableUpscaleContext* context = nullptr;
    ASSERT_EQ(ffxVkPortableUpscaleContextCreate(&device, &create, &context), FFX_VK_PORTABLE_OK);
    // The fake never calls the printer by itself, so the test takes it from the recorded
    // description and calls it directly. With at(0), a description that was not recorded ends in
    // an exception and not in an invalid read.
    const SdkMessagePrinter printer = sdk.upscale_descriptions.at(0).printer;
    ASSERT_NE(printer, nullptr);
    testing::internal::CaptureStderr();
    // Type 0 is printed as an error, while both 1 and 7 come out as warnings, so a type other than
    // 0 falls into the warning branch. A null message is replaced by a placeholder. The wide text
    // arrives on stderr with one line for each message.
    printer(0, L"resource missing");
    printer(1, L"jitter looks odd");
    printer(7, nullptr);
    printer(0, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "portable FSR3 error: resource missing\n"
              "portable FSR3 warning: jitter looks odd\n"
              "portable FSR3 warning: (no message)\n"
              "portable FSR3 error: (no message)\n");
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(context), FFX_VK_PORTABLE_OK);
}

// --- frame generation through the fake SDK ---

TEST_F(Fsr3PortableDevice, FrameGenerationCreateMapsFlagsFormatsAndMakesFiveImages) {
    // Unlike the upscale flags, these are rearranged: 0x01 to 0x04 move up by three bits, 0x08 and
    // 0x10 move down by three, 0x80 stays, and 0x20 and 0x40 set nothing in the interpolation
    // flags. All together, 0xFF gives 0x38 plus 0x03 plus 0x80, which is 0xBB.
    const struct {
        uint32_t flags;
        uint32_t sdk_flags;
    } cases[] = {
        {0, 0}, {0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x08, 0x01}, {0x10, 0x02},
        {0x20, 0}, {0x40, 0}, {0x80, 0x80}, {0xFF, 0xBB},
    };
    for (const auto& c : cases) {
        FakeFsr3Sdk sdk;
        const FfxVkPortableDeviceInfo device = DeviceInfo();
        FfxVkPortableFrameGenerationCreateInfo create = FrameGenerationCreateInfo(c.flags);
        // The output format is made different from the source format, so that the two format codes
        // checked below cannot be exchanged without notice.
        create.outputFormat = VK_FORMAT_R16G16B16A16_SFLOAT;
        FfxVkPortableFrameGenerationContext* context = nullptr;
        ASSERT_EQ(ffxVkPortableFrameGenerationContextCreate(&device, &create, &context), FFX_VK_PORTABLE_OK);
        ASSERT_EQ(sdk.interpolation_descriptions.size(), 1u);
        const SdkFrameInterpolationDescription& d = sdk.interpolation_descriptions[0];
        EXPECT_EQ(d.flags, c.sdk_flags) << c.flags;
        EXPECT_EQ(d.back_buffer_format, 3u);
        EXPECT_EQ(d.previous_interpolation_source_format, 10u);
        EXPECT_EQ(d.max_render_width, 1280u);
        EXPECT_EQ(d.display_height, 1080u);
        ASSERT_EQ(sdk.flow_descriptions.size(), 1u);
        // The optical flow context gets no flags, whichever ones the caller passed, and works at
        // the display size and not at the render size.
        EXPECT_EQ(sdk.flow_descriptions[0].flags, 0u);
        EXPECT_EQ(sdk.flow_descriptions[0].width, 1920u);
        EXPECT_EQ(sdk.flow_descriptions[0].height, 1080u);
        EXPECT_EQ(sdk.backend_context_calls, 2);
        ASSERT_EQ(sdk.scratch_addresses.size(), 2u);
        // Each of the two SDK contexts works in scratch memory of its own.
        EXPECT_NE(sdk.scratch_addresses[0], sdk.scratch_addresses[1]);
        EXPECT_THAT(sdk.calls, ElementsAre("scratch size", "backend", "scratch size", "backend",
                                           "create optical flow", "backend context", "create interpolation",
                                           "backend context", "optical flow shared", "interpolation shared"));
        EXPECT_EQ(ffxVkPortableFrameGenerationContextDestroy(context), FFX_VK_PORTABLE_OK);
        // Ten calls belong to creation and two to destruction. The contexts go in the reverse
        // order of their creation, interpolation first and optical flow last.
        EXPECT_EQ(sdk.calls.size(), 12u);
        EXPECT_EQ(sdk.calls[10], "destroy interpolation");
        EXPECT_EQ(sdk.calls[11], "destroy optical flow");
    }
}

TEST_F(Fsr3PortableDevice, FrameGenerationCreateFailuresReleaseInOrder) {
    const FfxVkPortableDeviceInfo device = DeviceInfo();
    const FfxVkPortableFrameGenerationCreateInfo create = FrameGenerationCreateInfo();
    FfxVkPortableFrameGenerationContext* context = nullptr;
    {
        FakeFsr3Sdk sdk;
        // The failure comes when both SDK contexts already exist, so both have to be destroyed, in
        // the same order as in a normal destroy.
        sdk.interpolation_shared[2].format = 99;
        EXPECT_EQ(ffxVkPortableFrameGenerationContextCreate(&device, &create, &context),
                  FFX_VK_PORTABLE_ERROR_UNSUPPORTED);
        EXPECT_EQ(sdk.calls[sdk.calls.size() - 2], "destroy interpolation");
        EXPECT_EQ(sdk.calls.back(), "destroy optical flow");
    }
    {
        // The interpolation context fails after its backend context: it goes, then the optical flow.
        FakeFsr3Sdk sdk;
        sdk.interpolation_create_result = SDK_ERROR_INVALID_ARGUMENT;
        EXPECT_EQ(ffxVkPortableFrameGenerationContextCreate(&device, &create, &context), FFX_VK_PORTABLE_ERROR_INVALID);
        EXPECT_THAT(sdk.calls, ElementsAre("scratch size", "backend", "scratch size", "backend",
                                           "create optical flow", "backend context", "create interpolation",
                                           "backend context", "destroy interpolation", "destroy optical flow"));
    }
    {
        FakeFsr3Sdk sdk;
        sdk.create_result = SDK_ERROR_OUT_OF_MEMORY;  // the optical flow, after its backend context
        EXPECT_EQ(ffxVkPortableFrameGenerationContextCreate(&device, &create, &context),
                  FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY);
        // The interpolation context was never created, so only the optical flow is destroyed, even
        // though scratch memory and a backend had been set up for both.
        EXPECT_THAT(sdk.calls, ElementsAre("scratch size", "backend", "scratch size", "backend",
                                           "create optical flow", "backend context", "destroy optical flow"));
    }
    EXPECT_EQ(context, nullptr);
}

// Fixture with a live frame generation context and a full set of real images for each test.
// Prepare and Dispatch build valid records for a frame id, so a test normally states only the
// frame, the reset flag and the expected result.
class FrameGeneration : public Fsr3PortableDevice {
protected:
    void SetUp() override {
        // The fake has to be in place before the context is created, because creation already
        // calls into the SDK.
        sdk = std::make_unique<FakeFsr3Sdk>();
        device = DeviceInfo();
        create = FrameGenerationCreateInfo();
        ASSERT_EQ(ffxVkPortableFrameGenerationContextCreate(&device, &create, &context), FFX_VK_PORTABLE_OK);
        const auto color = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferSrc;
        depth = std::make_unique<DeviceImage>(*instance, vk::Format::eD32Sfloat, 1280, 720,
                                              vk::ImageUsageFlagBits::eSampled);
        motion = std::make_unique<DeviceImage>(*instance, vk::Format::eR16G16Sfloat, 1280, 720,
                                               vk::ImageUsageFlagBits::eSampled);
        source = std::make_unique<DeviceImage>(*instance, vk::Format::eR8G8B8A8Unorm, 1920, 1080, color);
        // A second colour image of the same format and size as the source. It differs by its
        // handle alone, so a refusal can be put down to the image being another one.
        other = std::make_unique<DeviceImage>(*instance, vk::Format::eR8G8B8A8Unorm, 1920, 1080, color);
        output = std::make_unique<DeviceImage>(*instance, vk::Format::eR8G8B8A8Unorm, 1920, 1080,
                                               vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage);
        // The source handle fills both the interpolation source and the present colour, because
        // without a HUD-less image the layer insists that the two are the same.
        images = {depth->handle(), motion->handle(), source->handle(), source->handle(), output->handle()};
    }
    // The context is destroyed here, while the fake SDK and the images still exist; those members
    // go with the test object afterwards. The check also requires the destroy to succeed at the
    // end of each test.
    void TearDown() override {
        EXPECT_EQ(ffxVkPortableFrameGenerationContextDestroy(context), FFX_VK_PORTABLE_OK);
    }
    // Records the prepare step with the fixture's own source image. The result is returned
    // unchecked, as several tests expect a failure.
    FfxVkPortableResult Prepare(uint64_t frame, uint32_t reset = 0) {
        FfxVkPortableFrameGenerationPrepareInfo p = FrameGenerationPrepare(create, Cmd(), frame, images);
        p.reset = reset;
        const FfxVkPortableImage src = FrameGenerationSource(create, images.source);
        return ffxVkPortableFrameGenerationContextPrepare(context, &p, &src);
    }
    // Records the interpolation for a frame. It succeeds only after a successful Prepare with the
    // same id.
    FfxVkPortableResult Dispatch(uint64_t frame, uint32_t reset = 0) {
        FfxVkPortableFrameGenerationDispatchInfo d = FrameGenerationDispatch(create, Cmd(), frame, images);
        d.reset = reset;
        return ffxVkPortableFrameGenerationContextRecordDispatch(context, &d);
    }

    std::unique_ptr<FakeFsr3Sdk> sdk;
    FfxVkPortableDeviceInfo device{};
    FfxVkPortableFrameGenerationCreateInfo create{};
    FfxVkPortableFrameGenerationContext* context = nullptr;
    std::unique_ptr<DeviceImage> depth, motion, source, other, output;
    FrameGenerationImages images;
};

// One successful prepare allows one successful dispatch of the same frame id. Asking for frame 2
// is refused but does not use up the prepare for frame 1, which still dispatches afterwards.
TEST_F(FrameGeneration, DispatchNeedsItsOwnPrepare) {
    EXPECT_EQ(Dispatch(1), FFX_VK_PORTABLE_ERROR_INVALID) << "no prepare yet";
    EXPECT_EQ(Prepare(1), FFX_VK_PORTABLE_OK);
    EXPECT_EQ(Dispatch(2), FFX_VK_PORTABLE_ERROR_INVALID) << "another frame id";
    EXPECT_EQ(Dispatch(1), FFX_VK_PORTABLE_OK);
    EXPECT_EQ(Dispatch(1), FFX_VK_PORTABLE_ERROR_INVALID) << "twice for one prepare";
    EXPECT_EQ(Prepare(2), FFX_VK_PORTABLE_OK);
    EXPECT_EQ(Dispatch(2), FFX_VK_PORTABLE_OK);
    // Five dispatches were tried and two reached the SDK: the three refused ones stopped in the
    // layer.
    EXPECT_EQ(sdk->interpolation_dispatches.size(), 2u);
    EXPECT_EQ(sdk->prepares.size(), 2u);
    EXPECT_EQ(sdk->flow_dispatches.size(), 2u);
}

TEST_F(FrameGeneration, PrepareChecksTheSourceAndStartsHistory) {
    FfxVkPortableFrameGenerationPrepareInfo p = FrameGenerationPrepare(create, Cmd(), 1, images);
    FfxVkPortableImage src = FrameGenerationSource(create, images.source);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(nullptr, &p, &src), -1);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, nullptr, &src), -1);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &p, nullptr), -1);
    using Mutate = void (*)(FfxVkPortableImage&);
    // Each entry spoils one field of a valid source description. The format and size have to match
    // what the context was created with, so a width of 1280 fails against a display width of 1920.
    // The two usage entries show that sampling and transfer source are both required, as either
    // one alone is refused.
    const Mutate bad_sources[] = {
        [](FfxVkPortableImage& s) { s.structSize = 40; },
        [](FfxVkPortableImage& s) { s.image = VK_NULL_HANDLE; },
        [](FfxVkPortableImage& s) { s.format = VK_FORMAT_R16G16B16A16_SFLOAT; },
        [](FfxVkPortableImage& s) { s.width = 1280; },
        [](FfxVkPortableImage& s) { s.mipLevels = 0; },
        [](FfxVkPortableImage& s) { s.arrayLayers = 2; },
        [](FfxVkPortableImage& s) { s.usage = VK_IMAGE_USAGE_SAMPLED_BIT; },
        [](FfxVkPortableImage& s) { s.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT; },
    };
    for (const Mutate mutate : bad_sources) {
        // A fresh copy for each entry, so that one fault does not carry over into the next check.
        FfxVkPortableImage bad = src;
        mutate(bad);
        EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &p, &bad), FFX_VK_PORTABLE_ERROR_INVALID);
    }
    // Equal minimum and maximum luminance leave an empty range, which is refused. The source is
    // valid again here, so the luminance is the only fault.
    p.minLuminance = p.maxLuminance;
    EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &p, &src), FFX_VK_PORTABLE_ERROR_INVALID);
    EXPECT_TRUE(sdk->flow_dispatches.empty());

    sdk->optical_flow_result = SDK_ERROR_BACKEND_API_ERROR;
    EXPECT_EQ(Prepare(1), FFX_VK_PORTABLE_ERROR_BACKEND);
    EXPECT_TRUE(sdk->prepares.empty()) << "no interpolation prepare after a failed optical flow";
    EXPECT_EQ(Dispatch(1), FFX_VK_PORTABLE_ERROR_INVALID) << "a failed prepare prepares nothing";
    sdk->optical_flow_result = SDK_OK;
    EXPECT_EQ(Prepare(1, 1), FFX_VK_PORTABLE_OK);
    EXPECT_EQ(Prepare(2), FFX_VK_PORTABLE_OK);
    // The failed attempt is recorded too, which makes three optical flow dispatches against two
    // interpolation prepares. Flow entry 1 therefore belongs to prepare entry 0, and flow entry 2
    // to prepare entry 1.
    ASSERT_EQ(sdk->flow_dispatches.size(), 3u);
    ASSERT_EQ(sdk->prepares.size(), 2u);
    // The failed attempt before it started no history, so the first successful prepare still sends
    // its images as undefined. The one after it must send them as defined in both the optical flow
    // and the interpolation step.
    EXPECT_TRUE(sdk->flow_dispatches[1].optical_flow_vector.undefined_contents);
    EXPECT_TRUE(sdk->prepares[0].dilated_depth.undefined_contents);
    EXPECT_FALSE(sdk->flow_dispatches[2].optical_flow_scene_change_detection.undefined_contents);
    EXPECT_FALSE(sdk->prepares[1].reconstructed_previous_depth.undefined_contents);
    const SdkOpticalFlowDispatch& flow = sdk->flow_dispatches[1];
    EXPECT_EQ(flow.color.image, images.source);
    EXPECT_EQ(flow.color.name, std::wstring(L"portable FSR3 FI interpolation source"));
    EXPECT_TRUE(flow.reset);
    EXPECT_EQ(flow.max_luminance, 1000.0f);
    const SdkFrameInterpolationPrepare& prepare = sdk->prepares[0];
    EXPECT_EQ(prepare.frame_id, 1u);
    EXPECT_EQ(prepare.depth.image, images.depth);
    EXPECT_EQ(prepare.depth.name, std::wstring(L"portable FSR3 FI depth"));
    EXPECT_EQ(prepare.motion_vectors.name, std::wstring(L"portable FSR3 FI motion vectors"));
    EXPECT_EQ(prepare.render_width, 1280u);
    EXPECT_EQ(prepare.camera_up[1], 1.0f);
    EXPECT_EQ(prepare.camera_forward[2], 1.0f);
    // The same image is used again for the next frame. Handing over a new one would lose the
    // history that the second prepare declares as valid.
    EXPECT_EQ(prepare.dilated_motion_vectors.image, sdk->prepares[1].dilated_motion_vectors.image);
    EXPECT_NE(prepare.dilated_motion_vectors.image, VK_NULL_HANDLE);
}

TEST_F(FrameGeneration, TransferFunctionsTheOpticalFlowKnows) {
    const struct {
        uint32_t transfer;
        uint32_t sent;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}};
    for (const auto& c : cases) {
        // Frame 5 is prepared three times without a dispatch in between, so an unused prepare does
        // not block another one, even for the same frame id.
        FfxVkPortableFrameGenerationPrepareInfo p = FrameGenerationPrepare(create, Cmd(), 5, images);
        p.backBufferTransferFunction = c.transfer;
        const FfxVkPortableImage src = FrameGenerationSource(create, images.source);
        ASSERT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &p, &src), FFX_VK_PORTABLE_OK);
        EXPECT_EQ(sdk->flow_dispatches.back().backbuffer_transfer_function, c.sent);
    }
}

TEST_F(FrameGeneration, DispatchUsesThePreparedSourceAndFrame) {
    ASSERT_EQ(Prepare(7, 1), FFX_VK_PORTABLE_OK);
    // The present colour must be the prepared source when no HUD-less image is given.
    FfxVkPortableFrameGenerationDispatchInfo d = FrameGenerationDispatch(create, Cmd(), 7, images);
    // The prepare used the fixture's source image, so this present colour no longer matches it.
    d.presentColor.image = other->handle();
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &d), FFX_VK_PORTABLE_ERROR_INVALID);
    // With the prepared source as the HUD-less image, another present colour is fine.
    d.hudlessColor = FrameGenerationSource(create, images.source);
    // The HUD-less image has just settled the source question, so the refusal that follows can
    // only come from the output format.
    d.output.format = VK_FORMAT_R16G16B16A16_SFLOAT;
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &d), FFX_VK_PORTABLE_ERROR_INVALID)
        << "an output of another format";
    d.output.format = VK_FORMAT_R8G8B8A8_UNORM;
    // Four different numbers, given as left, top, width and height, so that exchanged fields show.
    // The sent rectangle is expected to have x 8 and height 500.
    d.interpolationRect = {8, 16, 1000, 500};
    // The two refusals above have not used up the prepare for frame 7.
    ASSERT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &d), FFX_VK_PORTABLE_OK);
    ASSERT_EQ(sdk->interpolation_dispatches.size(), 1u);
    const SdkFrameInterpolationDispatch& sent = sdk->interpolation_dispatches[0];
    EXPECT_EQ(sent.present_color.image, other->handle());
    EXPECT_EQ(sent.present_color.name, std::wstring(L"portable FSR3 FI present color"));
    EXPECT_EQ(sent.hudless_color.image, images.source);
    EXPECT_EQ(sent.hudless_color.name, std::wstring(L"portable FSR3 FI HUDless color"));
    EXPECT_EQ(sent.output.name, std::wstring(L"portable FSR3 FI output"));
    EXPECT_EQ(sent.distortion_field.image, VK_NULL_HANDLE);
    EXPECT_EQ(sent.distortion_field.name, std::wstring(L"portable FSR3 FI distortion field"));
    EXPECT_TRUE(sent.reset) << "the prepared reset carries into the dispatch";
    EXPECT_EQ(sent.render_width, 1280u);
    EXPECT_EQ(sent.display_width, 1920u);
    EXPECT_EQ(sent.rect_x, 8);
    EXPECT_EQ(sent.rect_height, 500u);
    // The buffer size is not computed from the display size here but has to equal that of the
    // first shared optical flow image, the vector image the layer allocated.
    EXPECT_EQ(sent.optical_flow_buffer_width, sdk->flow_shared[0].width);
    EXPECT_EQ(sent.optical_flow_buffer_height, sdk->flow_shared[0].height);
    // The scale is one over the display size, separately for each axis: 1/1920 across and 1/1080
    // down.
    EXPECT_FLOAT_EQ(sent.optical_flow_scale_x, 1.0f / 1920.0f);
    EXPECT_FLOAT_EQ(sent.optical_flow_scale_y, 1.0f / 1080.0f);
    EXPECT_EQ(sent.optical_flow_block_size, 8u);
    EXPECT_EQ(sent.frame_id, 7u);
    // The prepare for this frame has already filled the dilated images, so the dispatch must not
    // declare them undefined, even though the frame asked for a reset.
    EXPECT_FALSE(sent.dilated_depth.undefined_contents);

    // A reset can come from the prepare or from the dispatch. Frame 7 had it from its prepare,
    // frame 8 has it from its dispatch and frame 9 from neither, so a reset must not linger into
    // later frames.
    ASSERT_EQ(Prepare(8), FFX_VK_PORTABLE_OK);
    ASSERT_EQ(Dispatch(8, 1), FFX_VK_PORTABLE_OK);
    ASSERT_EQ(Prepare(9), FFX_VK_PORTABLE_OK);
    ASSERT_EQ(Dispatch(9), FFX_VK_PORTABLE_OK);
    EXPECT_TRUE(sdk->interpolation_dispatches[1].reset) << "the dispatch's own reset";
    EXPECT_FALSE(sdk->interpolation_dispatches[2].reset);
}

TEST_F(FrameGeneration, AFailedDispatchCanBeRetriedAndAClearedContextIsRefused) {
    ASSERT_EQ(Prepare(3), FFX_VK_PORTABLE_OK);
    // The SDK fails after the layer's own checks have passed. The prepare must remain usable, so
    // the same frame can be dispatched again without preparing it a second time.
    sdk->dispatch_result = SDK_ERROR_INVALID_ARGUMENT;
    EXPECT_EQ(Dispatch(3), FFX_VK_PORTABLE_ERROR_INVALID);
    sdk->dispatch_result = SDK_OK;
    EXPECT_EQ(Dispatch(3), FFX_VK_PORTABLE_OK);

    alignas(64) static unsigned char cleared[8192] = {};
    // Zeroed, aligned storage without a live context's tag. The records passed with it are valid,
    // so the refusals concern the context alone.
    auto* dead = reinterpret_cast<FfxVkPortableFrameGenerationContext*>(cleared);
    FfxVkPortableFrameGenerationPrepareInfo p = FrameGenerationPrepare(create, Cmd(), 4, images);
    const FfxVkPortableImage src = FrameGenerationSource(create, images.source);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(dead, &p, &src), FFX_VK_PORTABLE_ERROR_INVALID);
    FfxVkPortableFrameGenerationDispatchInfo d = FrameGenerationDispatch(create, Cmd(), 4, images);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(dead, &d), FFX_VK_PORTABLE_ERROR_INVALID);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, nullptr), FFX_VK_PORTABLE_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextDestroy(dead), FFX_VK_PORTABLE_ERROR_INVALID);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextDestroy(nullptr), FFX_VK_PORTABLE_OK);
}

} // namespace
