// Which extensions the logical device is created with, as a plain function of what the device offers
// and of the switches, so that devices other than the one at hand can be checked: the required
// extensions and features (a device without one is refused), then the optional extensions in a fixed
// order of trial, each answered by one capability flag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vulkan {

// What the choice looks at of a device.
struct DeviceOffer {
    std::vector<std::string> extensions;
    // Reported features that make the device usable at all.
    bool robust_buffer_access2 = false;
    bool robust_image_access2 = false;
    bool null_descriptor = false;
    // Reported features without which an offered extension is not asked for.
    bool maintenance5 = false;
    bool pipeline_binaries = false;
    bool mixed_float16_dot_float32 = false;
};

struct DeviceExtensionSwitches {
    uint16_t amd_paths_off = 0;   // Vulkan::AmdPathsOff flags
    bool pipeline_binaries = true; // ORVEX_PIPELINE_BINARIES not off
    bool wave_stats = false;       // ORVEX_WAVE_STATS on
};

// One flag per optional extension: true exactly when it is enabled.
struct DeviceExtensionFlags {
    bool maintenance5 = false;
    bool pipeline_binary = false;
    bool maintenance8 = false;
    bool attachment_feedback_loop = false; // the layout and its dynamic state, both or neither
    bool depth_range_unrestricted = false;
    bool dynamic_state_3 = false;
    bool custom_border_color = false;
    bool depth_clip_control = false;
    bool depth_clip_enable = false;
    bool vertex_input_dynamic_state = false;
    bool list_restart = false;
    bool amd_shader_explicit_vertex_parameter = false;
    bool fragment_shader_barycentric = false; // only without the AMD explicit vertex parameter
    bool provoking_vertex = false;
    bool shader_stencil_export = false;
    bool image_load_store_lod = false;
    bool amd_gcn_shader = false;
    bool amd_shader_trinary_minmax = false;
    bool nv_framebuffer_mixed_samples = false;
    bool amd_mixed_attachment_samples = false;
    bool shader_atomic_float = false;
    bool shader_atomic_float2 = false;
    bool workgroup_memory_explicit_layout = false;
    bool image_2d_view_of_3d = false;
    bool image_view_min_lod = false;
    bool memory_budget = false;
    bool compute_shader_derivatives = false;
    bool mixed_float_dot_product = false;
    bool shader_clock = false;
    bool pipeline_executable_properties = false;
    bool amd_shader_info = false;
};

struct DeviceExtensionChoice {
    // In the order of trial, which is the order passed to device creation.
    std::vector<const char*> enabled;
    // Extensions tried but not offered, in the order of trial.
    std::vector<const char*> unavailable;
    DeviceExtensionFlags flags;
    // Why the device cannot be used: the first required extension or feature it lacks. Empty when
    // it can; the choice stops there.
    std::string refusal;
};

DeviceExtensionChoice ChooseDeviceExtensions(const DeviceOffer& offer,
                                             const DeviceExtensionSwitches& switches);

} // namespace Vulkan
