// The Vulkan device on the software driver (lavapipe), run in a child process.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/xvfb_server.h"
#include "tests/video_core/renderer_vulkan/vulkan_test_paths.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using orvex::test::ChildOptions;
using orvex::test::ChildResult;
using orvex::test::RunChild;

// The ull suffix makes the shift 64-bit: the budget test computes 2 * GiB = 2147483648, one more
// than a 32-bit int can hold.
constexpr uint64_t GiB = 1ull << 30;
using VulkanTest::LAVAPIPE_ICD;

// The device tests run the probe on lavapipe with none of the device switches set, except those a
// test names.
ChildResult RunProbe(const std::string& mode,
                     std::map<std::string, std::optional<std::string>> env = {}) {
    // Starts a fresh child process per call, so a case that stops the program or changes its
    // environment leaves the next case untouched. Tests judge a run by its exit code, its stdout
    // (out), where the probe prints "KEY: value" lines, and its stderr (err), where the GPU log
    // and stop reasons go.
    ChildOptions options;
    // A switch exported in the developer's shell would otherwise reach the child and change what
    // the tests expect. A device switch added to the program needs its name here too.
    for (const char* name : {"ORVEX_GPU_ID", "ORVEX_VK_VALIDATION", "ORVEX_VK_VALIDATION_SYNC",
                             "ORVEX_HDR", "ORVEX_NO_MSAA", "ORVEX_AMD_PATHS_OFF",
                             "ORVEX_PIPELINE_BINARIES", "ORVEX_WAVE_STATS", "ORVEX_GPU_LOG"}) {
        options.env[name] = std::nullopt;
    }
    // Set before the test's own variables are merged, so that NoDriverStopsInstanceCreation can
    // replace it with a path that does not exist.
    options.env["VK_ICD_FILENAMES"] = LAVAPIPE_ICD;
    // Static, so it is created on the first call and shared by the later probes of this test
    // process. It outlives each child that is given its path.
    static const orvex::test::TempDir user_dir;
    options.env["ORVEX_GPU_USER_DIR"] = user_dir.path();
    // Merged last, so the test's value wins over the defaults above. A nullopt value means unset
    // here as well, which lets a table hold an unset case beside "0" and "".
    for (auto& [name, value] : env) {
        options.env[name] = value;
    }
    options.timeout_seconds = 120;
    return RunChild(ORVEX_VK_DEVICE_PROBE_PATH, {mode}, options);
}

// Fixture for tests that need lavapipe. The loader and result-check tests further down use plain
// TEST, as they stop before a driver is needed or do not ask for one.
class VulkanDevice : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so a machine
        // without the driver gives one plain failure per test and not a string of missing output
        // lines.
        ASSERT_TRUE(VulkanTest::SoftwareDriverPresent());
    }
};

// Returns what follows the first occurrence of key up to the end of that line: "SPARSE: 0\n" with
// key "SPARSE: " gives "0". The search is not tied to a line start, so pass the key with its colon
// and space; "BUDGET: " then does not match "BUDGET_NOW: ".
std::string LineAfter(const std::string& text, const std::string& key) {
    const auto at = text.find(key);
    if (at == std::string::npos) {
        // A marker in place of an empty string: the failed comparison then names the line that the
        // probe did not print.
        return "<no " + key + " line>";
    }
    const auto start = at + key.size();
    // If the last line has no newline, find gives npos and the length becomes huge; substr cuts it
    // to the end of the text.
    return text.substr(start, text.find('\n', start) - start);
}

TEST_F(VulkanDevice, ListsDevicesAndChoosesTheSoftwareDevice) {
    const ChildResult r = RunProbe("device");
    // ASSERT here, because the checks below say nothing useful once the child has failed; its
    // stderr is streamed to show why.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("GPU 0: llvmpipe"));
    EXPECT_THAT(r.out, HasSubstr(" (Cpu)\n"));
    EXPECT_THAT(r.out, HasSubstr("GPU: using llvmpipe"));
    // ORVEX_GPU_ID is unset in this run, so no complaint about a selected index may appear.
    EXPECT_THAT(r.out, Not(HasSubstr("not in the device list")));
    EXPECT_EQ(LineAfter(r.out, "GRAPHICS_QUEUE: "), "1");
}

TEST_F(VulkanDevice, GpuIdChoosesOrFallsBackToAutomaticChoice) {
    struct Case {
        const char* gpu_id;
        bool out_of_list_line;
    };
    // lavapipe lists one device, so 0 is the one index in the list and 1 is already past its end.
    // "-1" and "abc" lead to the automatic choice without the out-of-list line. In each case the
    // run must still end on llvmpipe.
    for (const Case& c : {Case{"1", true}, Case{"7", true}, Case{"0", false}, Case{"-1", false},
                          Case{"abc", false}}) {
        SCOPED_TRACE(c.gpu_id);
        const ChildResult r = RunProbe("device", {{"ORVEX_GPU_ID", c.gpu_id}});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string line = std::string("GPU: selected GPU ") + c.gpu_id +
                                 " is not in the device list; choosing automatically\n";
        // Comparing presence with the expected flag checks both directions: the line must appear
        // for 1 and 7 and must be absent for the rest.
        EXPECT_EQ(r.out.find(line) != std::string::npos, c.out_of_list_line) << r.out;
        EXPECT_THAT(r.out, HasSubstr("GPU: using llvmpipe"));
    }
}

// The whole list is compared as one string, so a changed order, a missing name or an extra one
// fails. The four required extensions come first; the rest follow the order of kTrialOrder in
// vk_rules_test.cpp. A driver that offers other extensions needs a new list here.
TEST_F(VulkanDevice, EnablesTheRequiredAndOfferedOptionalExtensionsInTrialOrder) {
    const ChildResult r = RunProbe("device");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // lavapipe offers the attachment-feedback-loop layout but not its dynamic state, so neither is
    // enabled; it has no memory budget, maintenance or AMD extensions.
    EXPECT_EQ(LineAfter(r.out, "ENABLED: "),
              "VK_KHR_swapchain,VK_KHR_push_descriptor,VK_EXT_vertex_attribute_divisor,"
              "VK_EXT_robustness2,VK_EXT_depth_range_unrestricted,VK_EXT_extended_dynamic_state3,"
              "VK_EXT_custom_border_color,VK_EXT_depth_clip_control,VK_EXT_depth_clip_enable,"
              "VK_EXT_vertex_input_dynamic_state,VK_EXT_primitive_topology_list_restart,"
              "VK_EXT_provoking_vertex,VK_EXT_shader_stencil_export,VK_EXT_shader_atomic_float,"
              "VK_EXT_shader_atomic_float2,VK_EXT_image_2d_view_of_3d,VK_KHR_shader_clock");
}

TEST_F(VulkanDevice, WithoutSparseBindingTheDeviceStillComesUp) {
    const ChildResult r = RunProbe("device");
    // Missing sparse binding is reported and worked around, not refused: the exit code stays 0 and
    // the log names the fallback to ordinary memory.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("GPU: sparse binding unavailable; buffers use ordinary memory\n"));
    EXPECT_EQ(LineAfter(r.out, "SPARSE: "), "0");
}

TEST_F(VulkanDevice, GuestMultisamplingFollowsDriverAndSwitch) {
    struct Case {
        std::optional<std::string> no_msaa;
        const char* line;
    };
    const char* on = "GPU: guest multisampling on\n";
    const char* off = "GPU: guest multisampling off (single-sampled images; ORVEX_NO_MSAA=0 keeps it)\n";
    // With this driver only "1" among these values turns guest multisampling off; unset, "0",
    // empty and "yes" leave it on. Other drivers can have a different default, which the
    // GuestMultisampling rules test covers.
    for (const Case& c : {Case{std::nullopt, on}, Case{"1", off}, Case{"0", on}, Case{"", on},
                          Case{"yes", on}}) {
        SCOPED_TRACE(c.no_msaa.value_or("<unset>"));
        const ChildResult r = RunProbe("device", {{"ORVEX_NO_MSAA", c.no_msaa}});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.line));
    }
}

// The probe prints bytes in decimal: 2 GiB is 2147483648 and an eighth of it is 268435456, so both
// budget lines must read 1879048192.
TEST_F(VulkanDevice, BudgetWithoutTheBudgetExtensionComesFromTheHeap) {
    const ChildResult r = RunProbe("device");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // One 2 GiB device-local heap, no budget figures: the heap less one eighth, at start-up and
    // now (the caches' eviction compares usage against it).
    EXPECT_EQ(LineAfter(r.out, "BUDGET: "), std::to_string(2 * GiB - 2 * GiB / 8));
    EXPECT_EQ(LineAfter(r.out, "BUDGET_NOW: "), std::to_string(2 * GiB - 2 * GiB / 8));
    EXPECT_EQ(LineAfter(r.out, "USAGE: "), "0");
}

TEST_F(VulkanDevice, FormatTableSubstitutesAndAnswers) {
    const ChildResult r = RunProbe("device");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The D16S8 answer is a different format, one with more depth bits and the same 8 stencil
    // bits, while the D32 answer is the plain 32-bit float depth format.
    EXPECT_EQ(LineAfter(r.out, "D16S8: "), "D24UnormS8Uint");
    EXPECT_EQ(LineAfter(r.out, "D32: "), "D32Sfloat");
    EXPECT_EQ(LineAfter(r.out, "UNDEFINED_SUPPORTED: "), "1");
    EXPECT_EQ(LineAfter(r.out, "EMPTY_REQUEST: "), "1");
    EXPECT_EQ(LineAfter(r.out, "UNIQUE_MOVED: "), "1");
}

// Nothing of the GPU side runs without a device: a driver that refuses it stops the program with
// the device's name and the driver's answer in the log, before anything uses the device.
TEST_F(VulkanDevice, ADeviceTheDriverRefusesStopsWithItsReason) {
    const ChildResult r = RunProbe("device-refused");
    // EXPECT and not ASSERT: when the exit code is wrong, the checks on the log below still help
    // to find the cause.
    EXPECT_EQ(r.exit_code, 23) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Failed to create device: ErrorInitializationFailed"));
    EXPECT_THAT(r.err, HasSubstr("Assertion Failed!\nCould not create a Vulkan device on llvmpipe"));
    EXPECT_THAT(r.err, HasSubstr("(see the log above)"));
    EXPECT_THAT(r.err, HasSubstr("STOP: GPU library assertion failed (see GPU log above)"));
    // The probe's "DEVICE:" output must be missing, which shows that the program stopped before it
    // got as far as reporting on a device.
    EXPECT_THAT(r.out, Not(HasSubstr("DEVICE:")));
}

// Asking about a format outside the queried set is a programming error: the program stops and
// names the format, so the caller does not go on with empty properties.
TEST_F(VulkanDevice, UnqueriedFormatStops) {
    const ChildResult r = RunProbe("unqueried-format");
    EXPECT_EQ(r.exit_code, 23);
    EXPECT_THAT(r.err, HasSubstr("Assertion Failed!\nProperties of format R8G8B8Unorm have not been queried."));
    EXPECT_THAT(r.err, HasSubstr("STOP: GPU library assertion failed (see GPU log above)"));
}

TEST_F(VulkanDevice, ValidationErrorsArriveAsErrorLogLines) {
    // Without the layer no message could arrive, so its absence fails the test here with a clear
    // cause.
    ASSERT_TRUE(VulkanTest::ValidationLayerPresent());
    const ChildResult r = RunProbe("validation", {{"ORVEX_VK_VALIDATION", "1"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("VALIDATION: done"));
    EXPECT_THAT(r.err, HasSubstr("GPU [Render.Vulkan] <Error>"));
    // This identifier is Vulkan's rule that a buffer's size must be greater than 0; the probe's
    // validation mode breaks it on purpose.
    EXPECT_THAT(r.err, HasSubstr("DebugUtilsCallback: VUID-VkBufferCreateInfo-size-00912"));
    // The bring-up itself is clean: the provoked error is the only one.
    std::size_t errors = 0;
    // Counts the identifiers in the log. Searching again from at + 1 steps past the current match;
    // searching from at would find the same one for ever.
    for (auto at = r.err.find("DebugUtilsCallback: VUID-"); at != std::string::npos;
         at = r.err.find("DebugUtilsCallback: VUID-", at + 1)) {
        ++errors;
    }
    EXPECT_EQ(errors, 1u) << r.err;
    // An object's debug name must come through in the callback's text, so that a message can be
    // traced to the object concerned.
    EXPECT_THAT(r.err, HasSubstr("name = Device #3 of 0xff"));
    // This layer version has no layer settings: reported, and the instance comes up without them.
    EXPECT_THAT(r.err, HasSubstr("Settings for layer VK_LAYER_KHRONOS_validation not available."));
}

// This layer version has no layer settings: the synchronisation switch reaches it through the
// validation features instead, and only it makes the layer report a hazard.
TEST_F(VulkanDevice, SyncValidationSwitchMakesTheLayerReportHazards) {
    ASSERT_TRUE(VulkanTest::ValidationLayerPresent());
    const struct {
        std::optional<std::string> sync;
        bool reported;
    } cases[] = {{"1", true}, {"0", false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sync.value_or("<unset>"));
        // Validation is on in all three cases, so the sync switch is the one difference between
        // them. VK_LAYER_ENABLES is unset because the validation layer reads it itself: a value
        // from the shell could turn on synchronisation checks whatever the switch says.
        const ChildResult r = RunProbe("sync-hazard", {{"ORVEX_VK_VALIDATION", "1"},
                                                       {"ORVEX_VK_VALIDATION_SYNC", c.sync},
                                                       {"VK_LAYER_ENABLES", std::nullopt}});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Shows that the probe got past the hazard, so a log without a report means the layer kept
        // silent and not that the run ended early.
        EXPECT_THAT(r.out, HasSubstr("HAZARD: done"));
        if (c.reported) {
            EXPECT_THAT(r.err, HasSubstr("SYNC-HAZARD-WRITE-AFTER-WRITE")) << r.err;
        } else {
            // Searches for the bare prefix, so a hazard of another kind fails the case as well.
            EXPECT_THAT(r.err, Not(HasSubstr("SYNC-HAZARD"))) << r.err;
        }
        // The bring-up itself is clean.
        EXPECT_THAT(r.err, Not(HasSubstr("VUID-"))) << r.err;
    }
}

TEST_F(VulkanDevice, WithoutTheValidationSwitchNothingIsReported) {
    // Unset, "0" and empty all mean off. The mode is the one that provokes an error in
    // ValidationErrorsArriveAsErrorLogLines, so silence here comes from the switch.
    const std::optional<std::string> values[] = {std::nullopt, "0", ""};
    for (const std::optional<std::string>& value : values) {
        SCOPED_TRACE(value.value_or("<unset>"));
        const ChildResult r = RunProbe("validation", {{"ORVEX_VK_VALIDATION", value}});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("VALIDATION: done"));
        EXPECT_THAT(r.err, Not(HasSubstr("DebugUtilsCallback")));
    }
}

TEST_F(VulkanDevice, AmdPathsOffAnnouncesAndWithholds) {
    const ChildResult r = RunProbe("device", {{"ORVEX_AMD_PATHS_OFF", "Mixed, ShaderExt"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The value is read without regard to case or spaces and announced in normal form: "Mixed,
    // ShaderExt" becomes "mixed shaderext". lavapipe enables no AMD extension either way, so the
    // choice among offered ones is tested on synthetic offers in DeviceExtensions.
    EXPECT_THAT(r.out, HasSubstr("GPU: amd paths off: mixed shaderext\n"));
    EXPECT_THAT(r.out, HasSubstr("GPU: fragment barycentrics: none\n"));
}

TEST_F(VulkanDevice, SwitchesAskForExtensionsTheDriverLacks) {
    struct Case {
        const char* variable;
        const char* value;
        const char* line; // logged when the switch asks for the missing extension
    };
    for (const Case& c :
         {Case{"ORVEX_HDR", "1", "Candidate instance extension VK_EXT_swapchain_colorspace is not available"},
          Case{"ORVEX_WAVE_STATS", "1", "Extension VK_KHR_pipeline_executable_properties unavailable."}}) {
        SCOPED_TRACE(c.variable);
        // Both runs log at info level, so the line's absence in the second one means that the
        // extension was not asked for, not that the log level hid the line.
        const ChildResult on = RunProbe("device", {{c.variable, c.value}, {"ORVEX_GPU_LOG", "info"}});
        ASSERT_EQ(on.exit_code, 0) << on.err;
        EXPECT_THAT(on.err, HasSubstr(c.line));
        const ChildResult off = RunProbe("device", {{"ORVEX_GPU_LOG", "info"}});
        ASSERT_EQ(off.exit_code, 0) << off.err;
        EXPECT_THAT(off.err, Not(HasSubstr(c.line)));
    }
}

TEST_F(VulkanDevice, SurfaceWithoutAWindowSystemStops) {
    const ChildResult r = RunProbe("surface-without-window-system");
    EXPECT_EQ(r.exit_code, 23);
    EXPECT_THAT(r.err, HasSubstr("<Critical> vk_platform.cpp"));
    EXPECT_THAT(r.err, HasSubstr("Presentation not supported on this platform\n"));
    EXPECT_THAT(r.err, HasSubstr("Unreachable code!"));
}

// VK_EXT_debug_utils is a debugging aid, so its absence costs a warning and leaves the messenger
// null; the run must still end with exit code 0.
TEST_F(VulkanDevice, WithoutDebugUtilsMessengerAndNamesAreSkipped) {
    const ChildResult r = RunProbe("no-debug-utils");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(LineAfter(r.out, "MESSENGER: "), "0");
    EXPECT_THAT(r.err, HasSubstr("<Warning>"));
    EXPECT_THAT(r.err, HasSubstr("VK_EXT_debug_utils is not available"));
}

TEST_F(VulkanDevice, EnumerateOnlyInstanceListsDevices) {
    const ChildResult r = RunProbe("list");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(LineAfter(r.out, "DEVICES: "), "1");
    // Listing must not go on to choose a device: the line that announces the choice stays out of
    // the output.
    EXPECT_THAT(r.out, Not(HasSubstr("GPU: using")));
}

TEST(VulkanLoader, MissingLoaderStopsWithAClearReason) {
    struct Case {
        const char* mode;
        const char* reason;
    };
    // Two ways to fail: the first library cannot be opened at all, while libm.so.6 is a real
    // library that opens but does not export Vulkan's entry point.
    for (const Case& c :
         {Case{"loader-missing", "Could not open the Vulkan loader libvulkan-orvex-missing.so.1"},
          Case{"loader-without-entry", "The Vulkan loader libm.so.6 has no vkGetInstanceProcAddr"}}) {
        SCOPED_TRACE(c.mode);
        const ChildResult r = RunProbe(c.mode);
        EXPECT_EQ(r.exit_code, 23);
        EXPECT_THAT(r.err, HasSubstr(std::string("Assertion Failed!\n") + c.reason));
        EXPECT_THAT(r.err, HasSubstr("STOP: GPU library assertion failed"));
    }
}

// The loader's version answers the software setup never gives: below 1.3, none at all (1.0) and a
// failed query stop with their reasons; 1.4 passes.
TEST(VulkanLoader, InstanceVersionBelow13Stops) {
    // vkEnumerateInstanceVersion came with Vulkan 1.1, so a loader without it counts as 1.0. That
    // case therefore ends in the "too old" message, whereas a query that exists but fails has a
    // message of its own.
    const struct {
        const char* mode;
        const char* reason;
    } cases[] = {
        {"instance-version-1.2",
         "Assertion Failed!\nVulkan 1.3 is required, but only 1.2 is supported by instance!"},
        {"instance-version-absent",
         "Assertion Failed!\nVulkan 1.3 is required, but only 1.0 is supported by instance!"},
        {"instance-version-fails",
         "Assertion Failed!\nFailed to query Vulkan API version: ErrorOutOfHostMemory"},
    };
    for (const auto& c : cases) {
        const ChildResult r = RunProbe(c.mode);
        EXPECT_EQ(r.exit_code, 23) << c.mode << "\n" << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.reason)) << c.mode;
        EXPECT_THAT(r.err, HasSubstr("STOP: GPU library assertion failed (see GPU log above)"));
    }
    // The check is a lower bound, so a version above 1.3 must pass and be reported as it is.
    const ChildResult ok = RunProbe("instance-version-1.4");
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_EQ(LineAfter(ok.out, "VERSION: "), "1.4");
}

// A loader that finds no driver cannot create the instance: the bring-up stops with the result.
TEST(VulkanLoader, NoDriverStopsInstanceCreation) {
    // Replaces the lavapipe path that RunProbe sets. The loader then has no driver to offer and
    // answers with ErrorIncompatibleDriver.
    const ChildResult r = RunProbe("device", {{"VK_ICD_FILENAMES", "/nonexistent/orvex_icd.json"}});
    EXPECT_EQ(r.exit_code, 23) << r.err;
    EXPECT_THAT(r.err,
                HasSubstr("Assertion Failed!\nFailed to create instance: ErrorIncompatibleDriver"));
    EXPECT_THAT(r.err, HasSubstr("STOP: GPU library assertion failed (see GPU log above)"));
}

TEST(VulkanCheck, AnythingButSuccessStopsWithTheResultName) {
    struct Case {
        const char* mode;
        const char* reason;
    };
    // SuboptimalKHR is a success code in Vulkan, yet the check stops on it, so code that can live
    // with a suboptimal swapchain has to handle that result before checking. A result without a
    // name is printed by its hexadecimal value.
    for (const Case& c :
         {Case{"check-suboptimal", "Assertion Failed!\nvk::Result=SuboptimalKHR\n"},
          Case{"check-action", "Assertion Failed!\nFailed to create frame image view: vk::Result=ErrorDeviceLost\n"},
          Case{"check-unnamed", "Assertion Failed!\nvk::Result=invalid ( 7abc )\n"}}) {
        SCOPED_TRACE(c.mode);
        const ChildResult r = RunProbe(c.mode);
        EXPECT_EQ(r.exit_code, 23);
        EXPECT_THAT(r.err, HasSubstr("GPU [Debug] <Critical>"));
        EXPECT_THAT(r.err, HasSubstr(" Check: "));
        EXPECT_THAT(r.err, HasSubstr(c.reason));
    }
    const ChildResult ok = RunProbe("check-success");
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_EQ(LineAfter(ok.out, "VALUE: "), "42");
}

TEST_F(VulkanDevice, SurfaceForAnSdlWindowUnderXvfb) {
    // The server is a local of the test, so it stays up until RunProbe has returned and the child
    // is done with its window.
    orvex::test::XvfbServer server("320x240x24");
    ASSERT_FALSE(server.display().empty())
        << "could not start Xvfb for the window test (install xvfb)";
    const ChildResult r = RunProbe("surface", server.ChildEnv());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("SURFACE: Success present=1"));
}

TEST_F(VulkanDevice, InstanceAndSurfaceForTheProgramWindowUnderXvfb) {
    orvex::test::XvfbServer server("320x240x24");
    ASSERT_FALSE(server.display().empty())
        << "could not start Xvfb for the window test (install xvfb)";
    // SDL is pinned to X11 and WAYLAND_DISPLAY is unset, so the window opens on the Xvfb display
    // and not in a Wayland session of the desktop that runs the tests.
    const ChildResult r = RunProbe("window-surface", {{"DISPLAY", server.display()},
                                                      {"SDL_VIDEODRIVER", "x11"},
                                                      {"WAYLAND_DISPLAY", std::nullopt}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("SURFACE: Success present=1"));
}

} // namespace
