// The device rules as tables over synthetic device reports: ranking, driver versions, guest
// multisampling, memory budgets, the AMD paths switch, device extensions and the messenger's
// levels.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_amd_paths_off.h"
#include "video_core/renderer_vulkan/vk_device_extensions.h"
#include "video_core/renderer_vulkan/vk_device_info.h"
#include "video_core/renderer_vulkan/vk_device_rank.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace {

using ::testing::HasSubstr;

// The tables below give memory in bytes, up to 32 * GiB, so the unit has to be a 64-bit value.
constexpr uint64_t GiB = 1ull << 30;

// Ranking over synthetic devices: each case lists devices in enumeration order and the index the
// rule must choose.
TEST(DeviceRanking, ChoosesByVersionTypeAndMemory) {
    using Type = Vulkan::RankDeviceType;
    // Vulkan packs a version with the major number from bit 22, the minor from bit 12 and the
    // patch below: 1.3.0 is 4194304 + 12288 = 4206592 and 1.2.0 is 4202496. A newer version is
    // thus a larger number and can be compared directly.
    constexpr uint32_t v13 = (1u << 22) | (3u << 12);
    constexpr uint32_t v12 = (1u << 22) | (2u << 12);
    struct Case {
        const char* name;
        std::vector<Vulkan::DeviceRankRecord> devices;
        std::size_t chosen;
    };
    // The criteria apply in order: version, type, memory, then position. Most cases let the loser
    // lead on a later criterion: a 1.2 discrete device with 16 GiB loses to a 1.3 integrated one
    // with 1 GiB, and an integrated device with 32 GiB loses to a discrete one with 4. The larger
    // heap is tried in both positions, so place in the list cannot explain the result. A lone 1.2
    // CPU device without memory is still chosen, as ranking does not reject devices.
    const Case cases[] = {
        {"larger discrete heap wins", {{v13, Type::DiscreteGpu, 8 * GiB}, {v13, Type::DiscreteGpu, 12 * GiB}}, 1},
        {"larger discrete heap wins first", {{v13, Type::DiscreteGpu, 12 * GiB}, {v13, Type::DiscreteGpu, 8 * GiB}}, 0},
        {"version before type", {{v12, Type::DiscreteGpu, 16 * GiB}, {v13, Type::IntegratedGpu, 1 * GiB}}, 1},
        {"integrated before cpu", {{v13, Type::Cpu, 2 * GiB}, {v13, Type::IntegratedGpu, 1 * GiB}}, 1},
        {"identical: first wins", {{v13, Type::DiscreteGpu, 8 * GiB}, {v13, Type::DiscreteGpu, 8 * GiB}}, 0},
        {"virtual and other equal in type", {{v13, Type::Other, 1 * GiB}, {v13, Type::VirtualGpu, 2 * GiB}}, 1},
        {"discrete before larger integrated", {{v13, Type::IntegratedGpu, 32 * GiB}, {v13, Type::DiscreteGpu, 4 * GiB}}, 1},
        {"single device", {{v12, Type::Cpu, 0}}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vulkan::ChooseDevice(c.devices), c.chosen) << c.name;
    }
}

TEST(DeviceRanking, LargestDeviceLocalHeap) {
    // The 16 GiB heap is the largest but not device-local, so it does not count. Of the other two
    // the answer is the larger, 6 GiB, and not their sum of 10.
    const Vulkan::RankHeap heaps[] = {{16 * GiB, false}, {4 * GiB, true}, {6 * GiB, true}};
    EXPECT_EQ(Vulkan::LargestDeviceLocalHeap(heaps), 6 * GiB);
    // Without a device-local heap the answer is 0, which is an ordinary value for ranking and not
    // an error.
    const Vulkan::RankHeap system_only[] = {{16 * GiB, false}};
    EXPECT_EQ(Vulkan::LargestDeviceLocalHeap(system_only), 0u);
}

TEST(DeviceParameters, DriverVersionNames) {
    struct Case {
        uint32_t driver_id;
        uint32_t version;
        const char* name;
    };
    // The packing depends on the driver. NVIDIA has its second number from bit 14, so the standard
    // layout would read 546.33 as 546.132.0. Intel on Windows splits at bit 14 into two numbers;
    // read the standard way, 101.5333 would come out as 0.405.1237. The other two ids use the
    // standard layout: 279 fits in the low 12 bits and becomes the patch of 2.0.279.
    for (const Case& c : {Case{Vulkan::DRIVER_ID_NVIDIA_PROPRIETARY, (546u << 22) | (33u << 14), "546.33.0.0"},
                          Case{Vulkan::DRIVER_ID_INTEL_PROPRIETARY_WINDOWS, (101u << 14) | 5333u, "101.5333"},
                          Case{13, (2u << 22) | 279u, "2.0.279"},
                          Case{Vulkan::DRIVER_ID_AMD_PROPRIETARY, (2u << 22) | (3u << 12) | 5u, "2.3.5"}}) {
        EXPECT_EQ(Vulkan::DriverVersionName(c.driver_id, c.version), c.name);
    }
}

TEST(DeviceParameters, GuestMultisampling) {
    struct Case {
        uint32_t driver_id;
        const char* value;
        // True means that multisampling is switched off, so the flag has the opposite sense of
        // "supported".
        bool off;
    };
    const uint32_t amd = Vulkan::DRIVER_ID_AMD_PROPRIETARY;
    const uint32_t nvidia = Vulkan::DRIVER_ID_NVIDIA_PROPRIETARY;
    const uint32_t intel_windows = Vulkan::DRIVER_ID_INTEL_PROPRIETARY_WINDOWS;
    // "1" forces multisampling off and "0" keeps it on, even on AMD, where unset means off. Other
    // text counts as unset and leaves the driver's default: "yes" and "true" keep it on for
    // NVIDIA, and the empty string keeps it off for AMD.
    for (const Case& c : {Case{amd, nullptr, true}, Case{amd, "0", false}, Case{intel_windows, nullptr, true},
                          Case{nvidia, nullptr, false}, Case{nvidia, "1", true}, Case{nvidia, "yes", false},
                          Case{nvidia, "true", false}, Case{amd, "", true}}) {
        EXPECT_EQ(Vulkan::GuestMultisamplingOff(c.driver_id, c.value), c.off)
            << c.driver_id << " " << (c.value ? c.value : "<unset>");
    }
}

TEST(DeviceParameters, MemoryBudgets) {
    using Heap = Vulkan::MemoryHeapReport;
    struct Case {
        const char* name;
        // The heap values are, in order, size, device-local, usage and budget. Cases that give
        // just the first two belong to devices without budget figures.
        std::vector<Heap> heaps;
        bool integrated;
        bool has_budget;
        uint64_t total;
        // Indices into heaps of those that count towards the budget: for a discrete device the
        // device-local ones, for an integrated device the system heap as well, since both kinds
        // share the same memory.
        std::vector<uint32_t> valid_heaps;
    };
    // A discrete device holds back an eighth, but no more than 1 GiB: 4 GiB loses 512 MiB, while
    // 16 GiB loses 1 GiB and not 2, leaving 15. When the driver reports a budget, that replaces
    // the heap size: the 8 GiB heap with a 6 GiB budget gives 6 - 0.75 = 5.25 GiB.
    const Case cases[] = {
        {"discrete 16 GiB", {{16 * GiB, true}, {32 * GiB, false}}, false, false, 15 * GiB, {0}},
        {"discrete 4 GiB", {{32 * GiB, false}, {4 * GiB, true}}, false, false, 4 * GiB - GiB / 2, {1}},
        {"discrete uses driver budget",
         {{8 * GiB, true, 1 * GiB, 6 * GiB}, {32 * GiB, false, 5 * GiB, 20 * GiB}}, false, true,
         6 * GiB - 6 * GiB / 8, {0}},
        {"integrated with budget",
         {{2 * GiB, true, 1 * GiB, 12 * GiB}, {2 * GiB, true, 0, 4 * GiB}, {16 * GiB, false, 1 * GiB, 4 * GiB}},
         true, true, 10 * GiB, {0, 1, 2}},
        {"integrated budget below reserve keeps local",
         {{2 * GiB, true, 1 * GiB, 5 * GiB}, {2 * GiB, true, 0, 2 * GiB}, {16 * GiB, false, 1 * GiB, 2 * GiB}},
         true, true, 4 * GiB, {0, 1, 2}},
        {"no heaps", {}, false, false, 0, {}},
    };
    for (const Case& c : cases) {
        // The integrated figures fit this sum: budgets of 12 + 4 + 4 = 20 GiB, less 2 in use, less
        // 8 held back, give 10. In the next case 5 + 2 + 2 = 9 less 2 leaves 7, which is below
        // what is held back, so the result falls to the size of the two device-local heaps, 2 + 2
        // = 4 GiB. A plain unsigned subtraction would wrap round there.
        const Vulkan::MemoryBudget budget = Vulkan::ComputeMemoryBudget(c.heaps, c.integrated, c.has_budget);
        EXPECT_EQ(budget.total, c.total) << c.name;
        EXPECT_EQ(budget.valid_heaps, c.valid_heaps) << c.name;
    }
}

TEST(DeviceParameters, QueueFamilies) {
    // These are the bit values of Vulkan's own VkQueueFlagBits, written out so that the table can
    // combine them as plain integers.
    constexpr uint32_t GRAPHICS = 0x1, COMPUTE = 0x2, TRANSFER = 0x4, SPARSE = 0x8;
    struct Case {
        const char* what;
        // One entry per family: its capability bits and its number of queues. The expected values
        // below are indices into this list.
        std::vector<Vulkan::QueueFamilyReport> families;
        uint32_t graphics;
        bool sparse_binding;
        uint32_t sparse;
        std::string refusal;
    };
    // Graphics comes from the last family that has it, so families 0 and 2 give 2. Sparse binding
    // comes from the first family that has both the bit and a queue: in the third case family 1
    // has the bit but 0 queues, so 2 is chosen ahead of 3. Without sparse binding the sparse index
    // equals the graphics index, as the second case shows with 2 and 2.
    const std::vector<Case> cases = {
        {"graphics with sparse binding", {{GRAPHICS | COMPUTE | SPARSE, 1}}, 0, true, 0, ""},
        {"the last graphics family", {{GRAPHICS, 1}, {COMPUTE, 1}, {GRAPHICS, 1}}, 2, false, 2, ""},
        {"sparse binding from the first family that has it",
         {{GRAPHICS, 1}, {TRANSFER | SPARSE, 0}, {TRANSFER | SPARSE, 2}, {COMPUTE | SPARSE, 1}}, 0,
         true, 2, ""},
        {"no sparse binding anywhere (as on the software device)", {{GRAPHICS | COMPUTE, 1}}, 0,
         false, 0, ""},
        {"no queues", {}, 0, false, 0, "Physical device reported no queues."},
        {"no graphics", {{COMPUTE | SPARSE, 1}, {TRANSFER, 1}}, 0, false, 0,
         "Unable to find graphics and/or present queues."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Vulkan::QueueFamilyChoice choice = Vulkan::ChooseQueueFamilies(c.families);
        EXPECT_EQ(choice.refusal, c.refusal);
        // After a refusal the indices have no meaning, so they are compared only for an accepted
        // choice.
        if (c.refusal.empty()) {
            EXPECT_EQ(choice.graphics, c.graphics);
            EXPECT_EQ(choice.sparse_binding, c.sparse_binding);
            EXPECT_EQ(choice.sparse, c.sparse);
        }
    }
}

TEST(AmdPathsOff, Parse) {
    using namespace Vulkan::AmdPathsOff;
    struct Case {
        const char* text;
        uint16_t flags;
    };
    // The text is split at commas, trimmed and matched as whole words without regard to case. "1"
    // and "ALL" stand for both flags. Empty items and unknown words are ignored: "mixed,,other"
    // gives MIXED_SAMPLES, and "mixedshaderext" gives 0 because it is one unknown word. Null and
    // empty text withhold nothing.
    for (const Case& c : {Case{nullptr, 0}, Case{"", 0}, Case{"Mixed, ShaderExt", MIXED_SAMPLES | SHADER_EXTENSIONS},
                          Case{"1", MIXED_SAMPLES | SHADER_EXTENSIONS}, Case{"ALL", MIXED_SAMPLES | SHADER_EXTENSIONS},
                          Case{"mixed,,other", MIXED_SAMPLES}, Case{"shaderext", SHADER_EXTENSIONS},
                          Case{"  ,", 0}, Case{"mixedshaderext", 0}}) {
        EXPECT_EQ(Parse(c.text), c.flags) << (c.text ? c.text : "<null>");
    }
}

// The device extensions in the order they are tried, and the flag each optional one answers.
using Vulkan::DeviceExtensionFlags;
// A null flag marks a required extension: its absence refuses the device, so there is no flag to
// answer. The order matters where one choice depends on an earlier one: maintenance5 comes before
// pipeline_binary, the AMD vertex parameter before the barycentrics that replace it, and
// executable properties before shader_info. The two feedback-loop entries share one flag. An
// extension added to the rule needs a row at the same place, or the order check at the end of the
// choice test fails.
const std::vector<std::pair<const char*, bool DeviceExtensionFlags::*>> kTrialOrder = {
    {"VK_KHR_swapchain", nullptr},
    {"VK_KHR_push_descriptor", nullptr},
    {"VK_EXT_vertex_attribute_divisor", nullptr},
    {"VK_EXT_robustness2", nullptr},
    {"VK_KHR_maintenance5", &DeviceExtensionFlags::maintenance5},
    {"VK_KHR_pipeline_binary", &DeviceExtensionFlags::pipeline_binary},
    {"VK_KHR_maintenance8", &DeviceExtensionFlags::maintenance8},
    {"VK_EXT_attachment_feedback_loop_layout", &DeviceExtensionFlags::attachment_feedback_loop},
    {"VK_EXT_attachment_feedback_loop_dynamic_state",
     &DeviceExtensionFlags::attachment_feedback_loop},
    {"VK_EXT_depth_range_unrestricted", &DeviceExtensionFlags::depth_range_unrestricted},
    {"VK_EXT_extended_dynamic_state3", &DeviceExtensionFlags::dynamic_state_3},
    {"VK_EXT_custom_border_color", &DeviceExtensionFlags::custom_border_color},
    {"VK_EXT_depth_clip_control", &DeviceExtensionFlags::depth_clip_control},
    {"VK_EXT_depth_clip_enable", &DeviceExtensionFlags::depth_clip_enable},
    {"VK_EXT_vertex_input_dynamic_state", &DeviceExtensionFlags::vertex_input_dynamic_state},
    {"VK_EXT_primitive_topology_list_restart", &DeviceExtensionFlags::list_restart},
    {"VK_AMD_shader_explicit_vertex_parameter",
     &DeviceExtensionFlags::amd_shader_explicit_vertex_parameter},
    {"VK_KHR_fragment_shader_barycentric", &DeviceExtensionFlags::fragment_shader_barycentric},
    {"VK_EXT_provoking_vertex", &DeviceExtensionFlags::provoking_vertex},
    {"VK_EXT_shader_stencil_export", &DeviceExtensionFlags::shader_stencil_export},
    {"VK_AMD_shader_image_load_store_lod", &DeviceExtensionFlags::image_load_store_lod},
    {"VK_AMD_gcn_shader", &DeviceExtensionFlags::amd_gcn_shader},
    {"VK_AMD_shader_trinary_minmax", &DeviceExtensionFlags::amd_shader_trinary_minmax},
    {"VK_NV_framebuffer_mixed_samples", &DeviceExtensionFlags::nv_framebuffer_mixed_samples},
    {"VK_AMD_mixed_attachment_samples", &DeviceExtensionFlags::amd_mixed_attachment_samples},
    {"VK_EXT_shader_atomic_float", &DeviceExtensionFlags::shader_atomic_float},
    {"VK_EXT_shader_atomic_float2", &DeviceExtensionFlags::shader_atomic_float2},
    {"VK_KHR_workgroup_memory_explicit_layout",
     &DeviceExtensionFlags::workgroup_memory_explicit_layout},
    {"VK_EXT_image_2d_view_of_3d", &DeviceExtensionFlags::image_2d_view_of_3d},
    {"VK_EXT_image_view_min_lod", &DeviceExtensionFlags::image_view_min_lod},
    {"VK_EXT_memory_budget", &DeviceExtensionFlags::memory_budget},
    {"VK_KHR_compute_shader_derivatives", &DeviceExtensionFlags::compute_shader_derivatives},
    {"VK_VALVE_shader_mixed_float_dot_product", &DeviceExtensionFlags::mixed_float_dot_product},
    {"VK_KHR_shader_clock", &DeviceExtensionFlags::shader_clock},
    {"VK_KHR_pipeline_executable_properties",
     &DeviceExtensionFlags::pipeline_executable_properties},
    {"VK_AMD_shader_info", &DeviceExtensionFlags::amd_shader_info},
};

// A device offering every extension that is tried and every feature that is looked at.
Vulkan::DeviceOffer EverythingOffered() {
    // Starting from a full offer lets a case name just what it takes away. A new feature that the
    // rule looks at must be set here as well, or cases that expect its extension will fail.
    Vulkan::DeviceOffer offer{.robust_buffer_access2 = true,
                              .robust_image_access2 = true,
                              .null_descriptor = true,
                              .maintenance5 = true,
                              .pipeline_binaries = true,
                              .mixed_float16_dot_float32 = true};
    for (const auto& [name, flag] : kTrialOrder) {
        offer.extensions.emplace_back(name);
    }
    return offer;
}

// One change to the full offer or the switches, and what must follow from it. The defaults let a
// case state its differences only. Designated initialisers must follow the order of declaration,
// so moving a field breaks the cases that name it out of turn.
struct ExtensionCase {
    const char* what;
    std::vector<std::string> withheld; // not offered by the device
    // Clears features on the offer while the extensions stay listed. The default does nothing,
    // because the test calls it for every case and calling an empty std::function would throw.
    std::function<void(Vulkan::DeviceOffer&)> unreported = [](Vulkan::DeviceOffer&) {};
    Vulkan::DeviceExtensionSwitches switches{};
    // Empty means that the device must be accepted.
    std::string refusal;
    // Of the extensions tried: those that must be enabled and those that must not.
    std::vector<std::string> enabled;
    // Need not name withheld extensions, as the test checks those by itself.
    std::vector<std::string> not_enabled;
};

TEST(DeviceExtensions, ChoiceFollowsTheOfferFeaturesAndSwitches) {
    using Vulkan::AmdPathsOff::MIXED_SAMPLES;
    using Vulkan::AmdPathsOff::SHADER_EXTENSIONS;
    // Where several things are missing, the refusal names the first in order: with robustness2 and
    // swapchain both withheld it names VK_KHR_swapchain, and with robustBufferAccess2 and
    // nullDescriptor both cleared it names robustBufferAccess2. An extension and its feature are
    // separate matters: with the maintenance5 feature cleared, VK_KHR_maintenance5 is still
    // enabled but VK_KHR_pipeline_binary is not.
    const std::vector<ExtensionCase> cases = {
        {.what = "AMD explicit vertex parameter wins over barycentrics",
         .enabled = {"VK_AMD_shader_explicit_vertex_parameter", "VK_AMD_gcn_shader",
                     "VK_AMD_shader_trinary_minmax", "VK_AMD_mixed_attachment_samples"},
         .not_enabled = {"VK_KHR_fragment_shader_barycentric",
                         "VK_KHR_pipeline_executable_properties", "VK_AMD_shader_info"}},
        {.what = "AMD shader extensions withheld: barycentrics instead",
         .switches = {.amd_paths_off = SHADER_EXTENSIONS},
         .enabled = {"VK_KHR_fragment_shader_barycentric", "VK_AMD_mixed_attachment_samples",
                     "VK_AMD_shader_image_load_store_lod"},
         .not_enabled = {"VK_AMD_shader_explicit_vertex_parameter", "VK_AMD_gcn_shader",
                         "VK_AMD_shader_trinary_minmax"}},
        {.what = "AMD mixed samples withheld",
         .switches = {.amd_paths_off = MIXED_SAMPLES},
         .enabled = {"VK_AMD_shader_explicit_vertex_parameter", "VK_NV_framebuffer_mixed_samples"},
         .not_enabled = {"VK_AMD_mixed_attachment_samples"}},
        {.what = "no AMD explicit vertex parameter on the device",
         .withheld = {"VK_AMD_shader_explicit_vertex_parameter"},
         .enabled = {"VK_KHR_fragment_shader_barycentric", "VK_AMD_gcn_shader"}},
        {.what = "pipeline binaries switched off",
         .switches = {.pipeline_binaries = false},
         .enabled = {"VK_KHR_maintenance5"},
         .not_enabled = {"VK_KHR_pipeline_binary"}},
        {.what = "pipeline binaries without the maintenance5 feature",
         .unreported = [](Vulkan::DeviceOffer& o) { o.maintenance5 = false; },
         .enabled = {"VK_KHR_maintenance5"},
         .not_enabled = {"VK_KHR_pipeline_binary"}},
        {.what = "pipeline binaries without their feature",
         .unreported = [](Vulkan::DeviceOffer& o) { o.pipeline_binaries = false; },
         .not_enabled = {"VK_KHR_pipeline_binary"}},
        {.what = "pipeline binaries without maintenance5",
         .withheld = {"VK_KHR_maintenance5"},
         .not_enabled = {"VK_KHR_pipeline_binary"}},
        {.what = "feedback loop layout without its dynamic state: neither",
         .withheld = {"VK_EXT_attachment_feedback_loop_dynamic_state"},
         .not_enabled = {"VK_EXT_attachment_feedback_loop_layout"}},
        {.what = "mixed float dot product not reported",
         .unreported = [](Vulkan::DeviceOffer& o) { o.mixed_float16_dot_float32 = false; },
         .not_enabled = {"VK_VALVE_shader_mixed_float_dot_product"}},
        {.what = "wave statistics",
         .switches = {.wave_stats = true},
         .enabled = {"VK_KHR_pipeline_executable_properties", "VK_AMD_shader_info"}},
        {.what = "wave statistics without executable properties",
         .withheld = {"VK_KHR_pipeline_executable_properties"},
         .switches = {.wave_stats = true},
         .not_enabled = {"VK_AMD_shader_info"}},
        {.what = "no swapchain",
         .withheld = {"VK_KHR_swapchain"},
         .refusal = "Required Vulkan extension unavailable: VK_KHR_swapchain"},
        {.what = "no push descriptors",
         .withheld = {"VK_KHR_push_descriptor"},
         .refusal = "Required Vulkan extension unavailable: VK_KHR_push_descriptor"},
        {.what = "no vertex attribute divisor",
         .withheld = {"VK_EXT_vertex_attribute_divisor"},
         .refusal = "Required Vulkan extension unavailable: VK_EXT_vertex_attribute_divisor"},
        {.what = "no robustness2",
         .withheld = {"VK_EXT_robustness2", "VK_KHR_swapchain"},
         .refusal = "Required Vulkan extension unavailable: VK_KHR_swapchain"},
        {.what = "robustness2 without robust buffer access",
         .unreported =
             [](Vulkan::DeviceOffer& o) { o.robust_buffer_access2 = o.null_descriptor = false; },
         .refusal = "Required Vulkan feature unavailable: robustBufferAccess2"},
        {.what = "robustness2 without robust image access",
         .unreported = [](Vulkan::DeviceOffer& o) { o.robust_image_access2 = false; },
         .refusal = "Required Vulkan feature unavailable: robustImageAccess2"},
        {.what = "robustness2 without null descriptors",
         .unreported = [](Vulkan::DeviceOffer& o) { o.null_descriptor = false; },
         .refusal = "Required Vulkan feature unavailable: nullDescriptor"},
    };
    for (const ExtensionCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new full offer per case, since the next two steps remove parts of it.
        Vulkan::DeviceOffer offer = EverythingOffered();
        std::erase_if(offer.extensions, [&](const std::string& name) {
            return std::find(c.withheld.begin(), c.withheld.end(), name) != c.withheld.end();
        });
        c.unreported(offer);
        const Vulkan::DeviceExtensionChoice choice =
            Vulkan::ChooseDeviceExtensions(offer, c.switches);
        // Compared for accepted devices too, where both sides must be empty, so an unexpected
        // refusal shows its text.
        EXPECT_EQ(choice.refusal, c.refusal);
        if (!c.refusal.empty()) {
            // A refused device is not going to be created, so nothing is required of its extension
            // list or flags.
            continue;
        }
        // Copied into strings so that the matchers and std::find below compare the text of the
        // names.
        const std::vector<std::string> enabled(choice.enabled.begin(), choice.enabled.end());
        for (const std::string& name : c.enabled) {
            EXPECT_THAT(enabled, ::testing::Contains(name));
        }
        for (const std::string& name : c.not_enabled) {
            EXPECT_THAT(enabled, ::testing::Not(::testing::Contains(name)));
        }
        // Creating a device with an extension that it does not offer fails, so a withheld name
        // must not turn up in the choice.
        for (const std::string& name : c.withheld) {
            EXPECT_THAT(enabled, ::testing::Not(::testing::Contains(name)));
        }
        // In the order of trial, and each flag true exactly when its extension is enabled.
        std::vector<std::string> in_order;
        // Rebuilds the expected list by walking the table and keeping the names that were enabled.
        for (const auto& [name, flag] : kTrialOrder) {
            const bool on = std::find(enabled.begin(), enabled.end(), name) != enabled.end();
            if (on) {
                in_order.emplace_back(name);
            }
            // Required extensions have no flag, and reading through a null member pointer is
            // undefined. For the shared feedback-loop flag this check also ties the pair together:
            // if one of the two were enabled alone, the flag would disagree with one of the rows.
            if (flag != nullptr) {
                EXPECT_EQ(choice.flags.*flag, on) << name;
            }
        }
        // Besides a wrong order, this catches a name enabled twice and one that the table does not
        // have, since in_order holds each table row at most once.
        EXPECT_EQ(enabled, in_order);
    }
}

TEST(DebugMessenger, SeverityLevels) {
    using Level = Common::Log::Level;
    struct Case {
        uint32_t severity;
        Level level;
    };
    // The four severity bits are verbose, info, warning and error. They are logged one step more
    // quietly than their names, except for error: info becomes debug and warning becomes info. The
    // value is matched as a whole and not bit by bit, so a combination such as 0x1001 is logged as
    // info although it contains the error bit, and so are 0 and unknown bits.
    for (const Case& c : {Case{0x1, Level::debug}, Case{0x10, Level::debug}, Case{0x100, Level::info},
                          Case{0x1000, Level::err}, Case{0, Level::info}, Case{0x1001, Level::info},
                          Case{0x2, Level::info}, Case{1u << 13, Level::info}}) {
        EXPECT_EQ(Vulkan::DebugSeverityLevel(c.severity), c.level) << std::hex << c.severity;
    }
}

TEST(DebugMessenger, NullTextsPrintAsNull) {
    // The braces zero the structure, so the message's id name is null, as Vulkan allows; the
    // callback must print "<null>" for it and not read through the pointer.
    VkDebugUtilsMessengerCallbackDataEXT data{};
    data.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
    data.pMessage = "the message";
    ::testing::internal::CaptureStderr();
    // The callback is called directly, so the test needs neither an instance nor a validation
    // layer. Its log line goes to stderr, which is being captured at this point.
    const VkBool32 abort_call = Vulkan::DebugUtilsCallback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
                                                           VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT,
                                                           &data, nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // VK_FALSE lets the Vulkan call that triggered the message carry on. With VK_TRUE the layer
    // would abort that call, so switching validation on would change how the program behaves.
    EXPECT_EQ(abort_call, VK_FALSE);
    EXPECT_THAT(err, HasSubstr("GPU [Render.Vulkan] <Error>"));
    EXPECT_THAT(err, HasSubstr("DebugUtilsCallback: <null>: the message\n"));
}

} // namespace
