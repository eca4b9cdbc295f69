/*
 * Decides which extensions to enable by trying names one after another against the device's offer.
 * `Trial` records each attempt in the shared choice, and `ChooseDeviceExtensions` turns the
 * answers into flags. The required part runs first and ends the choice at its first gap. In the
 * optional part, conditions stand to the left of `Add`, so an extension that is ruled out is never
 * tried and appears in neither list.
 */
#include "video_core/renderer_vulkan/vk_device_extensions.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "video_core/renderer_vulkan/vk_amd_paths_off.h"

namespace Vulkan {

namespace {

// Writes into a choice owned by the caller and holds both arguments by reference, so it must not
// outlive them.
class Trial {
public:
    Trial(const DeviceOffer& offer_, DeviceExtensionChoice& choice_)
        : offer{offer_}, choice{choice_} {}

    // Enables `name` when the device offers it.
    bool Add(const char* name) {
        // Compares by text, but the lists then store the bare pointer, so `name` has to outlive
        // the choice; string literals do.
        const bool offered = std::find(offer.extensions.begin(), offer.extensions.end(),
                                       std::string_view{name}) != offer.extensions.end();
        (offered ? choice.enabled : choice.unavailable).push_back(name);
        return offered;
    }

    // A required extension; false (with the refusal) when it is missing.
    bool Require(const char* name) {
        if (!Add(name)) {
            choice.refusal = fmt::format("Required Vulkan extension unavailable: {}", name);
        }
        return choice.refusal.empty();
    }

    // Looks only at what the device reports. Unlike `Require`, it adds nothing to the lists, so
    // enabling the feature is left to device creation.
    bool RequireFeature(bool reported, const char* name) {
        if (!reported) {
            choice.refusal = fmt::format("Required Vulkan feature unavailable: {}", name);
        }
        return choice.refusal.empty();
    }

private:
    const DeviceOffer& offer;
    DeviceExtensionChoice& choice;
};

} // namespace

DeviceExtensionChoice ChooseDeviceExtensions(const DeviceOffer& offer,
                                             const DeviceExtensionSwitches& switches) {
    DeviceExtensionChoice choice;
    Trial trial{offer, choice};
    // The chain stops at the first failure, so the refusal names that one item. Names accepted
    // before it remain in `enabled`, while the flags are all still false.
    const bool usable = trial.Require("VK_KHR_swapchain") &&
                        trial.Require("VK_KHR_push_descriptor") &&
                        trial.Require("VK_EXT_vertex_attribute_divisor") &&
                        trial.Require("VK_EXT_robustness2") &&
                        trial.RequireFeature(offer.robust_buffer_access2, "robustBufferAccess2") &&
                        trial.RequireFeature(offer.robust_image_access2, "robustImageAccess2") &&
                        trial.RequireFeature(offer.null_descriptor, "nullDescriptor");
    if (!usable) {
        return choice;
    }

    DeviceExtensionFlags& f = choice.flags;
    const bool amd_shader_extensions = !(switches.amd_paths_off & AmdPathsOff::SHADER_EXTENSIONS);
    f.maintenance5 = trial.Add("VK_KHR_maintenance5");
    // The extension being offered is not enough: maintenance5 must be enabled and also reported as
    // a feature. With the switch off, the name is not even listed as unavailable.
    f.pipeline_binary = f.maintenance5 && switches.pipeline_binaries && offer.maintenance5 &&
                        offer.pipeline_binaries && trial.Add("VK_KHR_pipeline_binary");
    f.maintenance8 = trial.Add("VK_KHR_maintenance8");
    if (trial.Add("VK_EXT_attachment_feedback_loop_layout")) {
        // The layout is only of use with its dynamic state: both or neither.
        f.attachment_feedback_loop = trial.Add("VK_EXT_attachment_feedback_loop_dynamic_state");
        // The failed trial went to `unavailable`, so the last enabled entry is still the layout
        // extension, and popping it removes exactly that. A trial inserted between the two would
        // break this.
        if (!f.attachment_feedback_loop) {
            choice.enabled.pop_back();
        }
    }
    f.depth_range_unrestricted = trial.Add("VK_EXT_depth_range_unrestricted");
    f.dynamic_state_3 = trial.Add("VK_EXT_extended_dynamic_state3");
    f.custom_border_color = trial.Add("VK_EXT_custom_border_color");
    f.depth_clip_control = trial.Add("VK_EXT_depth_clip_control");
    f.depth_clip_enable = trial.Add("VK_EXT_depth_clip_enable");
    f.vertex_input_dynamic_state = trial.Add("VK_EXT_vertex_input_dynamic_state");
    f.list_restart = trial.Add("VK_EXT_primitive_topology_list_restart");
    f.amd_shader_explicit_vertex_parameter =
        amd_shader_extensions && trial.Add("VK_AMD_shader_explicit_vertex_parameter");
    // Serves as the fallback: it is tried when the AMD extension is not offered or its path is
    // switched off, so the two flags are never both true.
    f.fragment_shader_barycentric =
        !f.amd_shader_explicit_vertex_parameter && trial.Add("VK_KHR_fragment_shader_barycentric");
    f.provoking_vertex = trial.Add("VK_EXT_provoking_vertex");
    f.shader_stencil_export = trial.Add("VK_EXT_shader_stencil_export");
    f.image_load_store_lod = trial.Add("VK_AMD_shader_image_load_store_lod");
    f.amd_gcn_shader = amd_shader_extensions && trial.Add("VK_AMD_gcn_shader");
    f.amd_shader_trinary_minmax = amd_shader_extensions && trial.Add("VK_AMD_shader_trinary_minmax");
    f.nv_framebuffer_mixed_samples = trial.Add("VK_NV_framebuffer_mixed_samples");
    // Has its own bit in `amd_paths_off`, so it can be switched off while the AMD shader
    // extensions stay on, and the reverse.
    f.amd_mixed_attachment_samples = !(switches.amd_paths_off & AmdPathsOff::MIXED_SAMPLES) &&
                                     trial.Add("VK_AMD_mixed_attachment_samples");
    f.shader_atomic_float = trial.Add("VK_EXT_shader_atomic_float");
    f.shader_atomic_float2 = trial.Add("VK_EXT_shader_atomic_float2");
    f.workgroup_memory_explicit_layout = trial.Add("VK_KHR_workgroup_memory_explicit_layout");
    f.image_2d_view_of_3d = trial.Add("VK_EXT_image_2d_view_of_3d");
    f.image_view_min_lod = trial.Add("VK_EXT_image_view_min_lod");
    f.memory_budget = trial.Add("VK_EXT_memory_budget");
    f.compute_shader_derivatives = trial.Add("VK_KHR_compute_shader_derivatives");
    // Depends on the reported feature as well; without it the extension is skipped even if
    // offered.
    f.mixed_float_dot_product =
        offer.mixed_float16_dot_float32 && trial.Add("VK_VALVE_shader_mixed_float_dot_product");
    f.shader_clock = trial.Add("VK_KHR_shader_clock");
    // These two are tried for statistics only, and the AMD one only once the first is enabled.
    if (switches.wave_stats) {
        f.pipeline_executable_properties = trial.Add("VK_KHR_pipeline_executable_properties");
        f.amd_shader_info = f.pipeline_executable_properties && trial.Add("VK_AMD_shader_info");
    }
    return choice;
}

} // namespace Vulkan
