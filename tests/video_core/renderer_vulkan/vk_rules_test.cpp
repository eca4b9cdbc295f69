// The device rules as tables over synthetic device reports: ranking, driver versions, guest
// multisampling, memory budgets, the AMD paths switch and the messenger's levels.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_amd_paths_off.h"
#include "video_core/renderer_vulkan/vk_device_info.h"
#include "video_core/renderer_vulkan/vk_device_rank.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace {

using ::testing::HasSubstr;

constexpr uint64_t GiB = 1ull << 30;

// Ranking over synthetic devices: each case lists devices in enumeration order and the index the
// rule must choose.
TEST(DeviceRanking, ChoosesByVersionTypeAndMemory) {
    using Type = Vulkan::RankDeviceType;
    constexpr uint32_t v13 = (1u << 22) | (3u << 12);
    constexpr uint32_t v12 = (1u << 22) | (2u << 12);
    struct Case {
        const char* name;
        std::vector<Vulkan::DeviceRankRecord> devices;
        std::size_t chosen;
    };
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
    const Vulkan::RankHeap heaps[] = {{16 * GiB, false}, {4 * GiB, true}, {6 * GiB, true}};
    EXPECT_EQ(Vulkan::LargestDeviceLocalHeap(heaps), 6 * GiB);
    const Vulkan::RankHeap system_only[] = {{16 * GiB, false}};
    EXPECT_EQ(Vulkan::LargestDeviceLocalHeap(system_only), 0u);
}

TEST(DeviceParameters, DriverVersionNames) {
    struct Case {
        uint32_t driver_id;
        uint32_t version;
        const char* name;
    };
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
        bool off;
    };
    const uint32_t amd = Vulkan::DRIVER_ID_AMD_PROPRIETARY;
    const uint32_t nvidia = Vulkan::DRIVER_ID_NVIDIA_PROPRIETARY;
    const uint32_t intel_windows = Vulkan::DRIVER_ID_INTEL_PROPRIETARY_WINDOWS;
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
        std::vector<Heap> heaps;
        bool integrated;
        bool has_budget;
        uint64_t total;
        std::vector<uint32_t> valid_heaps;
    };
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
        const Vulkan::MemoryBudget budget = Vulkan::ComputeMemoryBudget(c.heaps, c.integrated, c.has_budget);
        EXPECT_EQ(budget.total, c.total) << c.name;
        EXPECT_EQ(budget.valid_heaps, c.valid_heaps) << c.name;
    }
}

TEST(AmdPathsOff, Parse) {
    using namespace Vulkan::AmdPathsOff;
    struct Case {
        const char* text;
        uint16_t flags;
    };
    for (const Case& c : {Case{nullptr, 0}, Case{"", 0}, Case{"Mixed, ShaderExt", MIXED_SAMPLES | SHADER_EXTENSIONS},
                          Case{"1", MIXED_SAMPLES | SHADER_EXTENSIONS}, Case{"ALL", MIXED_SAMPLES | SHADER_EXTENSIONS},
                          Case{"mixed,,other", MIXED_SAMPLES}, Case{"shaderext", SHADER_EXTENSIONS},
                          Case{"  ,", 0}, Case{"mixedshaderext", 0}}) {
        EXPECT_EQ(Parse(c.text), c.flags) << (c.text ? c.text : "<null>");
    }
}

TEST(DebugMessenger, SeverityLevels) {
    using Level = Common::Log::Level;
    struct Case {
        uint32_t severity;
        Level level;
    };
    for (const Case& c : {Case{0x1, Level::debug}, Case{0x10, Level::debug}, Case{0x100, Level::info},
                          Case{0x1000, Level::err}, Case{0, Level::info}, Case{0x1001, Level::info},
                          Case{0x2, Level::info}, Case{1u << 13, Level::info}}) {
        EXPECT_EQ(Vulkan::DebugSeverityLevel(c.severity), c.level) << std::hex << c.severity;
    }
}

TEST(DebugMessenger, NullTextsPrintAsNull) {
    VkDebugUtilsMessengerCallbackDataEXT data{};
    data.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
    data.pMessage = "the message";
    ::testing::internal::CaptureStderr();
    const VkBool32 abort_call = Vulkan::DebugUtilsCallback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
                                                           VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT,
                                                           &data, nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(abort_call, VK_FALSE);
    EXPECT_THAT(err, HasSubstr("GPU [Render.Vulkan] <Error>"));
    EXPECT_THAT(err, HasSubstr("DebugUtilsCallback: <null>: the message\n"));
}

} // namespace
