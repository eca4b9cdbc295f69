/*
 * Tests settings on two levels: the parsing rules are called in this process, while the accessors
 * run in child processes because a value they have read stays fixed. The flag and number tests
 * share one variable, set or removed through SetVar and removed again at their end. The vblank and
 * frame limit rules take their texts, and the latter a display callback, as arguments, so they
 * need no environment.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/settings.h"
#include "common/singleton.h"
#include "tests/support/child_process.h"
#include "tests/support/log_threshold.h"

namespace {

constexpr const char* kVar = "ORVEX_TEST_SETTING";

// Null removes the variable, which is not the same as setting it to empty text: an unset flag
// takes the fallback, an empty one is false.
void SetVar(const char* value) {
    if (value) {
        setenv(kVar, value, 1);
    } else {
        unsetenv(kVar);
    }
}

TEST(SettingsFlag, FirstCharacterDecides) {
    struct Case {
        const char* value;
        bool fallback;
        bool expected;
    } cases[] = {
        {nullptr, true, true}, {nullptr, false, false}, {"1", false, true},    {"t", false, true},
        {"y", false, true},    {"yes", false, true},    {"true", false, true}, {"0", true, false},
        {"no", true, false},   {"false", true, false},  {"", true, false},     {"T", true, false},
        {"Y", true, false},    {"on", true, false},     {" 1", true, false},
    };
    // Where a value is set, the fallback is the opposite of the expected result, so returning the
    // fallback by mistake fails. Only a leading 1, t or y in lower case turns a flag on; " 1"
    // fails on its space and "on" on its first letter.
    for (const auto& c : cases) {
        SetVar(c.value);
        EXPECT_EQ(EmulatorSettingsImpl::Flag(kVar, c.fallback), c.expected)
            << (c.value ? c.value : "(unset)") << " fallback " << c.fallback;
    }
    SetVar(nullptr);
}

TEST(SettingsNumber, BaseTenLikeTheCLibrary) {
    struct Case {
        const char* value;
        long expected;
    } cases[] = {
        {nullptr, -5},   {"42", 42},     {"  -7", -7},    {"+5", 5},
        {"12abc", 12},   {"abc", 0},     {"", 0},         {"0x10", 0},
        {"2147483647", INT_MAX},         {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    // Leading spaces and a sign are accepted and reading stops at the first character that is no
    // digit, so "0x10" gives 0. Set text without digits gives 0 rather than the fallback of -5,
    // and values beyond int are clamped to its limits.
    for (const auto& c : cases) {
        SetVar(c.value);
        EXPECT_EQ(EmulatorSettingsImpl::Number(kVar, -5), c.expected) << (c.value ? c.value : "(unset)");
    }
    SetVar(nullptr);
}

int Display144() { return 144; }
int Display50() { return 50; }
int Display200() { return 200; }
// Fails the test when called, yet returns a usable rate so that the remaining cases still run.
int DisplayMustNotBeAsked() {
    ADD_FAILURE() << "display rate asked for although the limit does not follow it";
    return 60;
}

TEST(SettingsVblank, RateAndFrameLimitRules) {
    EXPECT_EQ(EmulatorSettingsImpl::VblankFrequencyFrom(nullptr), 60);
    EXPECT_EQ(EmulatorSettingsImpl::VblankFrequencyFrom("144"), 144);
    // Zero, negative and non-numeric text all select 480, whereas an unset variable selects 60.
    EXPECT_EQ(EmulatorSettingsImpl::VblankFrequencyFrom("0"), 480);
    EXPECT_EQ(EmulatorSettingsImpl::VblankFrequencyFrom("-3"), 480);
    EXPECT_EQ(EmulatorSettingsImpl::VblankFrequencyFrom("abc"), 480);
    EXPECT_EQ(EmulatorSettingsImpl::VblankFrequencyFrom("1000"), 1000);
    // Faster rates would leave no period to wait: they run at 1000 Hz.
    for (const char* fast : {"1001", "1000000001", "99999999999999999999"}) {
        // The threshold has to admit warnings, or the captured text would lack the message checked
        // below.
        const orvex::test::LogThreshold warnings{spdlog::level::warn};
        testing::internal::CaptureStderr();
        EXPECT_EQ(EmulatorSettingsImpl::VblankFrequencyFrom(fast), 1000) << fast;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("<Warning> settings.cpp:")), std::string::npos) << err;
        // The message repeats the variable's text, so even the 20-digit value, too large for 64
        // bits, appears in full.
        EXPECT_NE(err.find(std::string("ORVEX_VBLANK_HZ=") + fast + " is above 1000 Hz; using 1000 Hz\n"),
                  std::string::npos)
            << err;
    }

    struct Case {
        const char* fps;
        const char* vblank;
        int (*display)();
        int expected;
    } cases[] = {
        {nullptr, nullptr, DisplayMustNotBeAsked, 0},
        {nullptr, "144", DisplayMustNotBeAsked, 0},
        {nullptr, "0", Display144, 120},
        {nullptr, "0", Display50, 60},
        {nullptr, "-1", Display200, 120},
        {"-1", "0", Display144, 120},
        {"-1", nullptr, DisplayMustNotBeAsked, 0},
        {"0", "0", DisplayMustNotBeAsked, 0},
        {"30", "0", DisplayMustNotBeAsked, 30},
        {"90", nullptr, DisplayMustNotBeAsked, 90},
    };
    // A limit of 0 or more is used as given. When it is unset or -1, the result is 0 unless the
    // vblank text is 0 or negative; then the display decides, with 144 and 200 Hz giving 120 and
    // 50 Hz giving 60.
    for (const auto& c : cases) {
        EXPECT_EQ(EmulatorSettingsImpl::FrameLimitFrom(c.fps, c.vblank, c.display), c.expected)
            << "fps " << (c.fps ? c.fps : "(unset)") << " vblank " << (c.vblank ? c.vblank : "(unset)");
    }
}

// Every accessor, through a child so that each case reads its variables fresh.
TEST(SettingsAccessors, DefaultsAndVariables) {
    const std::string defaults =
        "GpuId=-1/-1\nVkValidation=0\nVkValidationSync=0\nPipelineCache=1\nHdr=0\nNullGpu=0\n"
        "HostMarkers=0\nGuestMarkers=0\nWidth=1920\nHeight=1080\nReadbacks=1\nReadbackLinear=0\n"
        "CopyGpuBuffers=0\nDirectMemory=0\nDumpShaders=0\nVblank=60\nFrameLimit=0\n";
    const char* names[] = {"ORVEX_GPU_ID",         "ORVEX_VK_VALIDATION",   "ORVEX_VK_VALIDATION_SYNC",
                           "ORVEX_PIPELINE_CACHE", "ORVEX_HDR",             "ORVEX_NULL_GPU",
                           "ORVEX_VK_MARKERS",     "ORVEX_INTERNAL_WIDTH",  "ORVEX_INTERNAL_HEIGHT",
                           "ORVEX_READBACKS",      "ORVEX_READBACK_LINEAR", "ORVEX_COPY_GPU_BUFFERS",
                           "ORVEX_DIRECT_MEMORY_ACCESS", "ORVEX_DUMP_SHADERS", "ORVEX_VBLANK_HZ",
                           "ORVEX_FPS_LIMIT"};
    orvex::test::ChildOptions unset;
    // Removing every variable by name keeps the environment of the test run from leaking into the
    // defaults.
    for (const char* name : names) {
        unset.env[name] = std::nullopt;
    }
    auto r = orvex::test::RunChild(ORVEX_SETTINGS_PROBE_PATH, {}, unset);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, defaults);

    // Starting from the cleared set leaves ORVEX_FPS_LIMIT removed, as it is not among the values
    // below. With vblank at 0 the frame limit then follows the display's 60.
    orvex::test::ChildOptions set = unset;
    // Values differ from the defaults so that an ignored variable shows: "abc" turns GPU id -1
    // into 0, and empty text switches the pipeline cache off. ORVEX_VK_MARKERS drives both marker
    // lines.
    const std::pair<const char*, const char*> values[] = {
        {"ORVEX_GPU_ID", "abc"},        {"ORVEX_VK_VALIDATION", "1"},    {"ORVEX_VK_VALIDATION_SYNC", "y"},
        {"ORVEX_PIPELINE_CACHE", ""},   {"ORVEX_HDR", "true"},           {"ORVEX_NULL_GPU", "t"},
        {"ORVEX_VK_MARKERS", "1"},      {"ORVEX_INTERNAL_WIDTH", "3840"}, {"ORVEX_INTERNAL_HEIGHT", "2160"},
        {"ORVEX_READBACKS", "2"},       {"ORVEX_READBACK_LINEAR", "1"},  {"ORVEX_COPY_GPU_BUFFERS", "1"},
        {"ORVEX_DIRECT_MEMORY_ACCESS", "1"}, {"ORVEX_DUMP_SHADERS", "1"}, {"ORVEX_VBLANK_HZ", "0"},
    };
    for (const auto& [name, value] : values) {
        set.env[name] = value;
    }
    r = orvex::test::RunChild(ORVEX_SETTINGS_PROBE_PATH, {}, set);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Without a display probe linked, the display's rate reads as 60.
    EXPECT_EQ(r.out,
              "GpuId=0/0\nVkValidation=1\nVkValidationSync=1\nPipelineCache=0\nHdr=1\nNullGpu=1\n"
              "HostMarkers=1\nGuestMarkers=1\nWidth=3840\nHeight=2160\nReadbacks=2\nReadbackLinear=1\n"
              "CopyGpuBuffers=1\nDirectMemory=1\nDumpShaders=1\nVblank=480\nFrameLimit=60\n");
}

struct Counted {
    static inline int constructed = 0;
    Counted() { ++constructed; }
    int value = 5;
};

TEST(Singleton, CreatedOnceOnFirstUse) {
    // Holds only while nothing earlier in the process has asked for this singleton, which is why
    // the type is local to this file.
    EXPECT_EQ(Counted::constructed, 0);
    Counted* first = Common::Singleton<Counted>::Instance();
    EXPECT_EQ(Common::Singleton<Counted>::Instance(), first);
    EXPECT_EQ(Counted::constructed, 1);
    EXPECT_EQ(first->value, 5);
}

} // namespace
