// DLSS through an outside bridge library: "liborvex_dlss.so" wraps the vendor's runtime
// "libnvngx_dlss.so", and both sit beside the running executable. The provider takes part in
// Vulkan start-up (the extensions the bridge needs, then its initialisation once the device
// exists); afterwards the upscaler creates a feature for its sizes and records one evaluation per
// frame. Any failure on the way leaves DLSS unavailable with a problem text; nothing stops.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

namespace Vulkan {

class Dlss {
public:
    struct FeatureDesc {
        uint32_t render_width = 0;
        uint32_t render_height = 0;
        uint32_t output_width = 0;
        uint32_t output_height = 0;
        uint32_t quality = 0;
        bool hdr = false;
        bool operator==(const FeatureDesc&) const = default;
    };

    struct Resource {
        VkImage image = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        VkFormat format = VK_FORMAT_UNDEFINED;
        VkImageAspectFlags aspect_mask = 0;
        uint32_t width = 0;
        uint32_t height = 0;
    };

    struct Frame {
        Resource color;
        Resource depth;
        Resource motion_vectors;
        Resource output;
        float jitter_x = 0.0f;
        float jitter_y = 0.0f;
        bool reset = false;
        float frame_time = 0.0f;  // milliseconds
        float sharpness = 0.0f;
    };

    // The provider, made on the first call; null for the whole run when ORVEX_DLSS begins with '0'
    // or either library is missing beside the executable.
    static Dlss* Get();

    // The quality for a scale of output width over render width.
    static uint32_t QualityForScale(float scale);

    // Start-up hooks, called by instance and device creation. Each does nothing once DLSS failed.
    // The names appended stay valid for the provider's life.
    void AppendInstanceExtensions(std::vector<const char*>& extensions);
    void AppendDeviceExtensions(VkInstance instance, VkPhysicalDevice physical_device,
                                std::vector<const char*>& extensions);
    void Initialize(VkInstance instance, VkPhysicalDevice physical_device, VkDevice device);

    bool Available() const;
    // Empty while nothing failed.
    const std::string& Problem() const;

    bool HasFeature(const FeatureDesc& desc) const;
    bool CreateFeature(VkCommandBuffer command_buffer, const FeatureDesc& desc);
    bool Evaluate(VkCommandBuffer command_buffer, const Frame& frame);
    void ReleaseFeature();
    // Ends the bridge; run at process exit.
    void Shutdown();

    ~Dlss();
    Dlss(const Dlss&) = delete;
    Dlss& operator=(const Dlss&) = delete;

    struct Impl;

private:
    explicit Dlss(const std::string& executable_dir);
    void Disable(const char* problem);
    std::unique_ptr<Impl> impl;
};

// The directory of the running executable, read through /proc/self/exe into a buffer of
// `buffer_size` bytes; nothing when the path does not fit (a cut path would name another place).
std::optional<std::string> DlssExecutableDirectory(std::size_t buffer_size);

} // namespace Vulkan
