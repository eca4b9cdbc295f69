/*
 * Checks the probe's decision rules on made-up devices, so no Vulkan driver is involved. Device
 * builds the inputs, Captured collects what a rule prints to its FILE, and tables of cases pair
 * each input with the expected answer and text. The rules build on one another: a strict
 * comparison of two devices, the automatic choice, and the choice by id that falls back to it. The
 * live resolution and multisampling rules then judge a single device.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/probe/probe_rules.h"

namespace {

// The 64-bit type matters: 16 * GiB does not fit in 32 bits.
constexpr uint64_t GiB = 1ull << 30;
constexpr uint64_t live_heap_floor = 8053063680ull;  // 7.5 GiB

// Fields not set here are zero, so driver_known is false until a test sets it. The default vendor
// is one without the barycentric condition, and the name "dev" recurs in the expected lines.
probe_device Device(uint32_t api, probe_device_type type, uint64_t heap, uint32_t vendor = 0x1002,
                    bool barycentric = false) {
    probe_device d{};
    std::snprintf(d.name, sizeof(d.name), "dev");
    d.api_version = api;
    d.type = type;
    d.vendor_id = vendor;
    d.largest_local_heap = heap;
    d.has_barycentric = barycentric;
    return d;
}

// Runs `body` with a temporary FILE and returns what it wrote.
template <typename Body>
std::string Captured(Body body) {
    FILE* f = std::tmpfile();
    body(f);
    // After the writes the file position equals the number of bytes written, which sizes the
    // buffer; a body that writes nothing yields an empty string.
    std::string text(static_cast<size_t>(std::ftell(f)), '\0');
    // C requires a repositioning call between writing to a stream and reading from it, and this
    // one also goes back to the start.
    std::rewind(f);
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    return text;
}

TEST(ProbeRules, BetterDeviceDecidesByTheFirstRuleOnWhichDevicesDiffer) {
    struct Case {
        const char* what;
        probe_device a, b;
        bool a_better;
    } cases[] = {
        {"1.3 integrated beats 1.2 discrete",
         Device(probe_api_1_3, probe_type_integrated, 1 * GiB), Device(probe_api_1_2, probe_type_discrete, 16 * GiB), true},
        {"1.2 discrete loses to 1.3 integrated",
         Device(probe_api_1_2, probe_type_discrete, 16 * GiB), Device(probe_api_1_3, probe_type_integrated, 1 * GiB), false},
        {"discrete beats integrated with a larger heap",
         Device(probe_api_1_3, probe_type_discrete, 1 * GiB), Device(probe_api_1_3, probe_type_integrated, 8 * GiB), true},
        {"a GPU beats a CPU device",
         Device(probe_api_1_3, probe_type_other, 0), Device(probe_api_1_3, probe_type_cpu, 8 * GiB), true},
        {"a CPU device loses",
         Device(probe_api_1_3, probe_type_cpu, 8 * GiB), Device(probe_api_1_3, probe_type_integrated, 0), false},
        {"the larger heap wins",
         Device(probe_api_1_3, probe_type_discrete, 8 * GiB + 1), Device(probe_api_1_3, probe_type_discrete, 8 * GiB), true},
        {"equal devices: not strictly better",
         Device(probe_api_1_3, probe_type_discrete, 8 * GiB), Device(probe_api_1_3, probe_type_discrete, 8 * GiB), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(better_device(c.a, c.b), c.a_better) << c.what;
    }
}

TEST(ProbeRules, AutomaticChoiceKeepsTheFirstOfEqualDevices) {
    const std::vector<probe_device> equal = {Device(probe_api_1_2, probe_type_integrated, GiB),
                                             Device(probe_api_1_3, probe_type_discrete, 8 * GiB),
                                             Device(probe_api_1_3, probe_type_discrete, 8 * GiB)};
    // Index 1 beats index 0 on API version, and index 2 is merely equal to it, so 1 stays.
    EXPECT_EQ(automatic_choice(equal.data(), equal.size()), 1u);
    // With a count of 1 the better devices further on must not be looked at.
    EXPECT_EQ(automatic_choice(equal.data(), 1), 0u);
}

TEST(ProbeRules, GpuIdChoosesTheNamedDeviceOrFallsBackToTheAutomaticChoice) {
    // Device 0 ranks highest of three.
    const std::vector<probe_device> devices = {Device(probe_api_1_3, probe_type_discrete, 8 * GiB),
                                               Device(probe_api_1_3, probe_type_integrated, GiB),
                                               Device(probe_api_1_2, probe_type_cpu, GiB)};
    // Printed only for a number past the end: with three devices, 3 is the first such id. A
    // negative id or text without a number falls back silently.
    const std::string outside = "GPU: ORVEX_GPU_ID is outside the device list; choosing automatically\n";
    struct Case {
        const char* gpu_id;
        size_t chosen;
        std::string message;
    } cases[] = {
        {nullptr, 0, ""}, {"-1", 0, ""}, {"7", 0, outside}, {"3", 0, outside},
        {"1", 1, ""},     {"2", 2, ""},  {"abc", 0, ""},    {"2abc", 2, ""},
    };
    for (const Case& c : cases) {
        size_t chosen = 99;
        const std::string err = Captured([&](FILE* f) { chosen = choose_device(devices.data(), devices.size(), c.gpu_id, f); });
        EXPECT_EQ(chosen, c.chosen) << (c.gpu_id ? c.gpu_id : "unset");
        EXPECT_EQ(err, c.message) << (c.gpu_id ? c.gpu_id : "unset");
    }
}

// Every row fails at most one condition, so a wrong answer points at its rule. The floor is
// inclusive, and the size is printed in whole MiB rounded down: 8053063680 bytes are 7680 MiB, one
// byte less prints 7679. The line is written for both answers.
TEST(ProbeRules, LiveResolutionNeedsADiscreteGpuWithSevenAndAHalfGibAndBarycentricsOnVendor10DE) {
    struct Case {
        const char* what;
        probe_device device;
        int suits;
        const char* line;
    } cases[] = {
        {"exactly 7.5 GiB", Device(probe_api_1_3, probe_type_discrete, live_heap_floor), 1,
         "GPU: dev, discrete, 7680 MiB: live resolution changes on\n"},
        {"one byte less", Device(probe_api_1_3, probe_type_discrete, live_heap_floor - 1), 0,
         "GPU: dev, discrete, 7679 MiB: live resolution changes off (startup resolution patch)\n"},
        {"integrated", Device(probe_api_1_3, probe_type_integrated, 16 * GiB), 0,
         "GPU: dev, integrated or other, 16384 MiB: live resolution changes off (startup resolution patch)\n"},
        {"10DE without barycentrics", Device(probe_api_1_3, probe_type_discrete, 16 * GiB, 0x10DE, false), 0,
         "GPU: dev, discrete, 16384 MiB: live resolution changes off (startup resolution patch)\n"},
        {"10DE with barycentrics", Device(probe_api_1_3, probe_type_discrete, 16 * GiB, 0x10DE, true), 1,
         "GPU: dev, discrete, 16384 MiB: live resolution changes on\n"},
    };
    for (const Case& c : cases) {
        int suits = -1;
        const std::string err = Captured([&](FILE* f) { suits = live_resolution_suits(c.device, f); });
        EXPECT_EQ(suits, c.suits) << c.what;
        EXPECT_EQ(err, c.line) << c.what;
    }
}

TEST(ProbeRules, MultisampleDefaultIsOffOnlyForDriverIdsOneAndFive) {
    for (uint32_t id = 0; id < 32; ++id) {
        probe_device d = Device(probe_api_1_3, probe_type_discrete, GiB);
        // Marks the id as valid; Device leaves this false.
        d.driver_known = true;
        d.driver_id = id;
        EXPECT_STREQ(probe_multisample_default(d), id == 1 || id == 5 ? "off" : "on") << id;
    }
    // One below the 1.2 value, with driver_known still false. Id 1 gives "off" in the loop above,
    // so "on" here shows that the id was not used.
    probe_device old = Device(probe_api_1_2 - 1, probe_type_discrete, GiB);
    old.driver_id = 1;  // never read below API 1.2
    EXPECT_STREQ(probe_multisample_default(old), "on");
}

} // namespace
