/* The portable FSR 3 layer: the FSR 3.1 upscaler and its frame-generation family behind plain,
 * size-tagged records, Vulkan handles and small integer results. Callers never see an SDK type.
 * Every record starts with `structSize`, set by the caller to the size it was built against; a
 * record below its minimum is refused and nothing past the size field is read. Fields keep their
 * declaration order with natural alignment: the minimum sizes are the sizes of these layouts. */
#ifndef ORVEX_FSR4_FFX_VK_PORTABLE_H
#define ORVEX_FSR4_FFX_VK_PORTABLE_H

#include <stddef.h>
#include <stdint.h>

#include <vulkan/vulkan_core.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares two kinds of context, upscaling and frame generation, with the same life cycle: create
   from a device record and a create record, record work into the caller's command buffer, destroy.
   Frame generation splits its recording into a prepare call and a dispatch call. The validate
   functions take the same records but return a mask of issue bits, while the functions that act
   return one of the result codes below. The size assertions at the end pin the record layouts that
   both sides of the interface rely on. */
typedef int32_t FfxVkPortableResult;
#define FFX_VK_PORTABLE_OK 0
#define FFX_VK_PORTABLE_ERROR_NULL_ARGUMENT (-1)
#define FFX_VK_PORTABLE_ERROR_STRUCT_SIZE (-2)
/* Also the fallback for Vulkan results that have no closer match here, including non-error codes
   other than VK_SUCCESS. */
#define FFX_VK_PORTABLE_ERROR_VULKAN (-3)
#define FFX_VK_PORTABLE_ERROR_INVALID (-4)
#define FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY (-5)
#define FFX_VK_PORTABLE_ERROR_UNSUPPORTED (-6)
/* The fallback for SDK error codes that have no closer match here. */
#define FFX_VK_PORTABLE_ERROR_BACKEND (-7)

/* Validation issues: one bit each, reported together as a 64-bit mask (0 = valid). */
#define FFX_VK_PORTABLE_ISSUE_NONE 0ull
/* For an image record this comes back alone, because the fields of a short record are not
   inspected. */
#define FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE 1ull
#define FFX_VK_PORTABLE_ISSUE_NULL_HANDLE 2ull
#define FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT 4ull
#define FFX_VK_PORTABLE_ISSUE_RENDER_SIZE_EXCEEDS_MAXIMUM 8ull
/* The create check sets this when the maximum render size is larger than the display size on
   either axis. */
#define FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE_EXCEEDS_MAXIMUM 16ull
#define FFX_VK_PORTABLE_ISSUE_RESOURCE_TOO_SMALL 32ull
#define FFX_VK_PORTABLE_ISSUE_RESOURCE_FORMAT_UNDEFINED 64ull
/* Covers more than missing usage flags: no mip levels, a layer count other than 1, an empty aspect
   mask or an unknown state also set it. */
#define FFX_VK_PORTABLE_ISSUE_RESOURCE_USAGE 128ull
#define FFX_VK_PORTABLE_ISSUE_NON_FINITE_VALUE 256ull
#define FFX_VK_PORTABLE_ISSUE_FRAME_TIME 512ull
#define FFX_VK_PORTABLE_ISSUE_PRE_EXPOSURE 1024ull
#define FFX_VK_PORTABLE_ISSUE_SHARPNESS 2048ull
#define FFX_VK_PORTABLE_ISSUE_CAMERA 4096ull
#define FFX_VK_PORTABLE_ISSUE_INTERPOLATION_RECTANGLE 8192ull
#define FFX_VK_PORTABLE_ISSUE_LUMINANCE_RANGE 16384ull
typedef uint64_t FfxVkPortableValidationIssue;

/* Create flags: bits 0 to 6 are the effect's own creation flags, passed through. */
#define FFX_VK_PORTABLE_CREATE_HDR 0x1u
/* Besides reaching the effect, this lifts the camera check's rule that near must be below far. */
#define FFX_VK_PORTABLE_CREATE_DEPTH_INFINITE 0x10u
#define FFX_VK_PORTABLE_CREATE_AUTO_EXPOSURE 0x20u
/* Bit 7, just outside the range that belongs to the effect. */
#define FFX_VK_PORTABLE_CREATE_DEBUG_CHECKING 0x80u
/* Allows the low eight bits in any mix; HDR with auto exposure, for example, is 0x21, or 33. */
#define FFX_VK_PORTABLE_CREATE_FLAGS_MAX 255u

/* The numbers are part of the interface. A new state needs a case in SdkStateOf, which otherwise
   maps it to the common state, and a higher limit in the image check. */
typedef enum FfxVkPortableImageState {
    /* Tells the layer that the image's present contents need not be kept. */
    FFX_VK_PORTABLE_STATE_UNDEFINED = 0,
    FFX_VK_PORTABLE_STATE_GENERIC_READ = 1,
    FFX_VK_PORTABLE_STATE_SHADER_READ = 2,
    FFX_VK_PORTABLE_STATE_STORAGE = 3,
    FFX_VK_PORTABLE_STATE_COPY_SOURCE = 4,
    FFX_VK_PORTABLE_STATE_COPY_DESTINATION = 5,
    FFX_VK_PORTABLE_STATE_COLOR_ATTACHMENT = 6,
    FFX_VK_PORTABLE_STATE_DEPTH_ATTACHMENT = 7,
    FFX_VK_PORTABLE_STATE_PRESENT = 8,
    /* Not a state: it makes the enum need 32 bits, which the 48-byte image record depends on. */
    FFX_VK_PORTABLE_STATE_MAX_ENUM = 0x7FFFFFFF
} FfxVkPortableImageState;

typedef struct FfxVkPortableExtent2D {
    uint32_t width;
    uint32_t height;
} FfxVkPortableExtent2D;

/* Filled once per device. The nine extension words say 1 when the extension is enabled. */
typedef struct FfxVkPortableDeviceInfo {
    uint32_t structSize;
    VkInstance instance; /* carried, not read */
    VkPhysicalDevice physicalDevice;
    VkDevice device;
    /* Must not be null; it is passed on to the SDK backend. */
    PFN_vkGetDeviceProcAddr getDeviceProcAddr;
    /* Vulkan requires compatible callbacks when an object is destroyed, so these must stay usable
       until the layer's images are gone. */
    const VkAllocationCallbacks* allocator; /* for the layer's own images and memory; may be null */
    VkQueue queue;                          /* carried */
    uint32_t queueFamilyIndex;              /* carried */
    /* From here to accelerationStructure the nine words go to the backend in this order, so moving
       one changes its meaning there. This word is also compared with exactly 1 when memory for an
       image is chosen. */
    uint32_t amdDeviceCoherentMemory;
    uint32_t shaderFloat16Int8;
    uint32_t subgroupSizeControl;
    uint32_t extensionWord4; /* passed through */
    uint32_t synchronization2;
    uint32_t amdBufferMarker;
    uint32_t debugUtils;
    uint32_t descriptorIndexing;
    uint32_t accelerationStructure;
    uint32_t requiredValue; /* 1 for an upscale context */
} FfxVkPortableDeviceInfo;

typedef struct FfxVkPortableUpscaleCreateInfo {
    uint32_t structSize;
    uint32_t flags; /* at most 255 */
    FfxVkPortableExtent2D maxRenderSize;
    FfxVkPortableExtent2D displaySize;
} FfxVkPortableUpscaleCreateInfo;

/* One caller-owned image. A null image marks an empty optional slot. */
typedef struct FfxVkPortableImage {
    uint32_t structSize;
    VkImage image;
    VkFormat format;
    /* Width and height may exceed the size a slot asks for, but may not fall below it. */
    uint32_t width;
    uint32_t height;
    uint32_t mipLevels;
    /* Must be 1; array images are refused. */
    uint32_t arrayLayers;
    /* Must contain all the flags a slot asks for; extra flags do no harm. */
    VkImageUsageFlags usage;
    VkImageAspectFlags aspectMask;
    FfxVkPortableImageState state; /* the state when the recorded commands execute */
} FfxVkPortableImage;

/* Seven images of 48 bytes make up 336 of the 432 bytes. An empty optional slot still needs its
   structSize, since that is checked before the null image. */
typedef struct FfxVkPortableUpscaleDispatchInfo {
    uint32_t structSize;
    VkCommandBuffer commandBuffer;
    FfxVkPortableImage color;        /* render size */
    FfxVkPortableImage depth;        /* render size */
    FfxVkPortableImage motionVectors; /* render size */
    FfxVkPortableImage exposure;     /* optional, 1x1 or larger */
    FfxVkPortableImage reactiveMask; /* optional, render size */
    FfxVkPortableImage transparencyAndCompositionMask; /* optional, render size */
    FfxVkPortableImage output;       /* upscale size */
    float jitterOffsetX;
    float jitterOffsetY;
    float motionVectorScaleX;
    float motionVectorScaleY;
    FfxVkPortableExtent2D renderSize;
    FfxVkPortableExtent2D upscaleSize;
    float frameTimeDelta; /* milliseconds */
    float preExposure;
    float cameraNear;
    float cameraFar;
    float cameraFovAngleVertical; /* radians */
    float viewSpaceToMetersFactor;
    float sharpness; /* 0 to 1 */
    uint32_t enableSharpening;
    uint32_t reset;
    uint64_t frameCounter; /* carried */
} FfxVkPortableUpscaleDispatchInfo;

/* Set structSize before the query; the rest is overwritten. Below Vulkan 1.2 the query stops
   early, and the subgroup fields, feature fields and the three support flags stay 0. */
typedef struct FfxVkPortableDeviceCapabilities {
    uint32_t structSize; /* written back as 96 */
    uint32_t apiVersion;
    uint32_t driverVersion;
    uint32_t vendorID;
    uint32_t deviceID;
    uint32_t subgroupSize;
    uint32_t minSubgroupSize;
    uint32_t maxSubgroupSize;
    uint32_t hasComputeQueue;
    uint32_t computeSubgroupOperations;
    uint32_t subgroupSizeControl;
    uint32_t computeFullSubgroups;
    uint32_t shaderFloat16;
    uint32_t shaderInt8;
    uint32_t storageBuffer8BitAccess;
    uint32_t uniformAndStorageBuffer8BitAccess;
    uint32_t shaderIntegerDotProduct;
    uint32_t integerDotProduct8BitSignedAccelerated;
    uint32_t timelineSemaphore;
    uint32_t synchronization2;
    /* 1 only when each format in the query's table has the features listed for it with optimal
       tiling. */
    uint32_t requiredFormats;
    /* Also depends on storage image writes without a format, a feature that has no field of its
       own here. */
    uint32_t upscaleSupported;
    /* Needs everything upscaleSupported needs, plus timeline semaphores. */
    uint32_t frameGenerationSupported;
    /* Independent of requiredFormats, so it can be 1 while upscaleSupported is 0. */
    uint32_t int8PathSupported;
} FfxVkPortableDeviceCapabilities;

typedef struct FfxVkPortableMemoryUsage {
    uint32_t structSize;
    uint64_t totalUsageInBytes;
    uint64_t aliasableUsageInBytes;
} FfxVkPortableMemoryUsage;

/* Opaque to callers, who hold only a pointer and hand it back to the functions below. */
typedef struct FfxVkPortableUpscaleContext FfxVkPortableUpscaleContext;

/* Frame generation. */
typedef struct FfxVkPortableFrameGenerationCreateInfo {
    uint32_t structSize;
    uint32_t flags; /* the upscale create flags' meanings; at most 255 */
    FfxVkPortableExtent2D maxRenderSize;
    FfxVkPortableExtent2D displaySize;
    VkFormat interpolationSourceFormat;
    VkFormat outputFormat;
} FfxVkPortableFrameGenerationCreateInfo;

#define FFX_VK_PORTABLE_TRANSFER_SRGB 0u
#define FFX_VK_PORTABLE_TRANSFER_PQ 1u
#define FFX_VK_PORTABLE_TRANSFER_SCRGB 2u

typedef struct FfxVkPortableFrameGenerationPrepareInfo {
    uint32_t structSize;
    VkCommandBuffer commandBuffer;
    FfxVkPortableImage depth;         /* render size */
    FfxVkPortableImage motionVectors; /* render size */
    FfxVkPortableExtent2D renderSize;
    float jitterOffsetX;
    float jitterOffsetY;
    float motionVectorScaleX;
    float motionVectorScaleY;
    float frameTimeDelta;
    float cameraNear;
    float cameraFar;
    float cameraFovAngleVertical;
    float viewSpaceToMetersFactor;
    float minLuminance;
    float maxLuminance;
    uint32_t backBufferTransferFunction;
    float cameraPosition[3];
    float cameraUp[3];
    float cameraRight[3];
    float cameraForward[3];
    uint32_t reset;
    uint64_t frameID;
} FfxVkPortableFrameGenerationPrepareInfo;

/* The origin is signed and the extent is not, so the type itself admits a rectangle that starts
   left of or above the image. */
typedef struct FfxVkPortableRect2D {
    int32_t x;
    int32_t y;
    uint32_t width;
    uint32_t height;
} FfxVkPortableRect2D;

typedef struct FfxVkPortableFrameGenerationDispatchInfo {
    uint32_t structSize;
    VkCommandBuffer commandBuffer;
    FfxVkPortableImage presentColor;
    FfxVkPortableImage hudlessColor;    /* optional */
    FfxVkPortableImage distortionField; /* optional */
    FfxVkPortableImage output;
    FfxVkPortableExtent2D displaySize;
    FfxVkPortableRect2D interpolationRect;
    float frameTimeDelta;
    float cameraNear;
    float cameraFar;
    float cameraFovAngleVertical;
    float viewSpaceToMetersFactor;
    float minLuminance;
    float maxLuminance;
    uint32_t backBufferTransferFunction;
    uint32_t reset;
    uint64_t frameID;
} FfxVkPortableFrameGenerationDispatchInfo;

typedef struct FfxVkPortableFrameGenerationContext FfxVkPortableFrameGenerationContext;

/* Needs only a physical device, so support can be tested before a logical device exists. */
FfxVkPortableResult ffxVkPortableQueryDeviceCapabilities(VkPhysicalDevice physicalDevice,
                                                         FfxVkPortableDeviceCapabilities* capabilities);
uint64_t ffxVkPortableValidateUpscaleCreateInfo(const FfxVkPortableUpscaleCreateInfo* createInfo);
uint64_t ffxVkPortableValidateUpscaleDispatchInfo(const FfxVkPortableUpscaleCreateInfo* createInfo,
                                                  const FfxVkPortableUpscaleDispatchInfo* dispatchInfo);
/* Takes a single issue bit. Split a mask first: 6, which is null handle plus zero extent, gives
   "unknown". */
const char* ffxVkPortableValidationIssueName(uint64_t issue);

FfxVkPortableResult ffxVkPortableUpscaleContextCreate(const FfxVkPortableDeviceInfo* deviceInfo,
                                                      const FfxVkPortableUpscaleCreateInfo* createInfo,
                                                      FfxVkPortableUpscaleContext** outContext);
FfxVkPortableResult ffxVkPortableUpscaleContextGetMemoryUsage(FfxVkPortableUpscaleContext* context,
                                                              FfxVkPortableMemoryUsage* usage);
FfxVkPortableResult ffxVkPortableUpscaleContextRecordDispatch(
    FfxVkPortableUpscaleContext* context, const FfxVkPortableUpscaleDispatchInfo* dispatchInfo);
/* Takes the pointer by value, so the caller's own copy still holds the old address afterwards and
   must not be used again. */
FfxVkPortableResult ffxVkPortableUpscaleContextDestroy(FfxVkPortableUpscaleContext* context);

uint64_t ffxVkPortableValidateFrameGenerationCreateInfo(
    const FfxVkPortableFrameGenerationCreateInfo* createInfo);
uint64_t ffxVkPortableValidateFrameGenerationPrepareInfo(
    const FfxVkPortableFrameGenerationCreateInfo* createInfo,
    const FfxVkPortableFrameGenerationPrepareInfo* prepareInfo);
uint64_t ffxVkPortableValidateFrameGenerationDispatchInfo(
    const FfxVkPortableFrameGenerationCreateInfo* createInfo,
    const FfxVkPortableFrameGenerationDispatchInfo* dispatchInfo);

FfxVkPortableResult ffxVkPortableFrameGenerationContextCreate(
    const FfxVkPortableDeviceInfo* deviceInfo, const FfxVkPortableFrameGenerationCreateInfo* createInfo,
    FfxVkPortableFrameGenerationContext** outContext);
/* The source image travels beside the record and not in it, so it carries a structSize of its own. */
FfxVkPortableResult ffxVkPortableFrameGenerationContextPrepare(
    FfxVkPortableFrameGenerationContext* context, const FfxVkPortableFrameGenerationPrepareInfo* prepareInfo,
    const FfxVkPortableImage* interpolationSource);
FfxVkPortableResult ffxVkPortableFrameGenerationContextRecordDispatch(
    FfxVkPortableFrameGenerationContext* context,
    const FfxVkPortableFrameGenerationDispatchInfo* dispatchInfo);
FfxVkPortableResult ffxVkPortableFrameGenerationContextDestroy(FfxVkPortableFrameGenerationContext* context);

#ifdef __cplusplus
} /* extern "C" */

/* Checked in C++ builds only, and the figures assume 8-byte pointers. Here seven 8-byte slots and
   eleven words make 100 bytes, rounded up to 104 by alignment. */
static_assert(sizeof(FfxVkPortableDeviceInfo) == 104);
static_assert(sizeof(FfxVkPortableUpscaleCreateInfo) == 24);
static_assert(sizeof(FfxVkPortableImage) == 48);
static_assert(sizeof(FfxVkPortableUpscaleDispatchInfo) == 432);
static_assert(sizeof(FfxVkPortableDeviceCapabilities) == 96);
static_assert(sizeof(FfxVkPortableMemoryUsage) == 24);
static_assert(sizeof(FfxVkPortableFrameGenerationCreateInfo) == 32);
static_assert(sizeof(FfxVkPortableFrameGenerationPrepareInfo) == 232);
static_assert(sizeof(FfxVkPortableFrameGenerationDispatchInfo) == 280);
#endif

#endif /* ORVEX_FSR4_FFX_VK_PORTABLE_H */
