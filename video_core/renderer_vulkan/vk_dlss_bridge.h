/* The table of the DLSS bridge library, as its entry "OrvexDlssGetApi" returns it: a version (1),
 * then eight functions, each in an 8-byte slot. The int-returning ones answer 0 for failure. The
 * records are the bridge's ABI: field order and sizes are fixed. */
#ifndef ORVEX_VK_DLSS_BRIDGE_H
#define ORVEX_VK_DLSS_BRIDGE_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include <vulkan/vulkan_core.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVEX_DLSS_BRIDGE_VERSION 1u
#define ORVEX_DLSS_BRIDGE_ENTRY "OrvexDlssGetApi"

/* level 0 is information, anything else a warning */
typedef void (*OrvexDlssLogFunction)(int level, const char* message);

typedef struct OrvexDlssCreateFeature {
    uint32_t render_width;
    uint32_t render_height;
    uint32_t output_width;
    uint32_t output_height;
    uint32_t quality;
    uint32_t reserved0;
    uint32_t reserved1;
    uint32_t hdr;
} OrvexDlssCreateFeature;

#pragma pack(push, 4)
typedef struct OrvexDlssResource {
    VkImage image;
    VkImageView view;
    VkImageSubresourceRange range;
    VkFormat format;
    uint32_t width;
    uint32_t height;
} OrvexDlssResource;

typedef struct OrvexDlssEvaluate {
    OrvexDlssResource color;
    OrvexDlssResource depth;
    OrvexDlssResource motion_vectors;
    OrvexDlssResource output;
    float jitter_x;
    float jitter_y;
    uint32_t reset;
    float frame_time;
    float sharpness;
} OrvexDlssEvaluate;
#pragma pack(pop)

typedef struct OrvexDlssBridgeApi {
    uint32_t version;
    int (*configure)(const wchar_t* application_dir, const wchar_t* data_dir, OrvexDlssLogFunction log);
    int (*instance_extensions)(uint32_t* count, const VkExtensionProperties** list);
    int (*device_extensions)(VkInstance instance, VkPhysicalDevice physical_device, uint32_t* count,
                             const VkExtensionProperties** list);
    int (*initialize)(VkInstance instance, VkPhysicalDevice physical_device, VkDevice device,
                      PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                      PFN_vkGetDeviceProcAddr get_device_proc_addr);
    int (*create_feature)(VkCommandBuffer command_buffer, const OrvexDlssCreateFeature* feature);
    int (*evaluate)(VkCommandBuffer command_buffer, const OrvexDlssEvaluate* evaluate);
    void (*release_feature)(void);
    void (*shutdown)(void);
} OrvexDlssBridgeApi;

typedef const OrvexDlssBridgeApi* (*OrvexDlssGetApiFunction)(void);

#ifdef __cplusplus
} /* extern "C" */
static_assert(sizeof(OrvexDlssCreateFeature) == 32);
static_assert(sizeof(OrvexDlssResource) == 48);
static_assert(sizeof(OrvexDlssEvaluate) == 212);
static_assert(offsetof(OrvexDlssBridgeApi, configure) == 8);
static_assert(sizeof(OrvexDlssBridgeApi) == 72);
#endif

#endif /* ORVEX_VK_DLSS_BRIDGE_H */
