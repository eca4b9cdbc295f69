// The DLSS provider with fake bridges: each case copies the probe program and a bridge into a
// directory of its own and runs the probe there, on the software Vulkan driver; the bridge writes
// the calls it got to a log. The quality table, the executable directory and the extension list
// rule are checked in this process.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/video_core/renderer_vulkan/vulkan_test_paths.h"
#include "video_core/renderer_vulkan/vk_dlss.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using orvex::test::ChildOptions;
using orvex::test::ChildResult;
using orvex::test::ReadFile;
using orvex::test::RunChild;
using orvex::test::TempDir;

using Env = std::map<std::string, std::optional<std::string>>;

// Which files sit beside the probe.
struct Layout {
    std::optional<std::string> bridge = ORVEX_FAKE_DLSS_BRIDGE;  // copied as liborvex_dlss.so
    bool runtime = true;                                         // libnvngx_dlss.so
    bool user_dir = true;                                        // ORVEX_GPU_USER_DIR set
};

struct ProbeRun {
    ChildResult child;
    std::string log;  // the bridge's
    std::string dir;  // where the probe ran from
};

void Copy(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    // This replaces the mode bits with read, write and execute for the owner, so the copied probe
    // can be started whatever mode its source had.
    std::filesystem::permissions(to, std::filesystem::perms::owner_all);
}

// Fills `dir` according to `layout`, runs the probe there and gathers its output and the bridge's
// log. It takes a plain path, so that a case can run from a directory it made inside its TempDir.
ProbeRun RunProbeIn(const std::string& dir, const std::string& mode, const Env& env = {},
                    const Layout& layout = {}) {
    // The probe is copied because the provider works from the directory of the running executable,
    // as the "configure app=" lines show. Each case thus gets its own set of libraries.
    Copy(ORVEX_DLSS_PROBE_PATH, dir + "/dlss_probe");
    if (layout.bridge) {
        Copy(*layout.bridge, dir + "/liborvex_dlss.so");
    }
    if (layout.runtime) {
        // Plain text is enough here: with this file the provider exists and can even report
        // "ready", so these tests depend on its presence and not on its content.
        std::FILE* runtime = std::fopen((dir + "/libnvngx_dlss.so").c_str(), "w");
        std::fputs("the vendor's runtime stands here\n", runtime);
        std::fclose(runtime);
    }
    ChildOptions options;
    // Settings inherited from the shell that runs the tests would change the outcome, so they are
    // taken out of the child's environment.
    for (const char* name : {"ORVEX_DLSS", "ORVEX_GPU_ID", "ORVEX_VK_VALIDATION", "ORVEX_GPU_LOG",
                             "ORVEX_AMD_PATHS_OFF", "ORVEX_PIPELINE_BINARIES", "ORVEX_WAVE_STATS"}) {
        options.env[name] = std::nullopt;
    }
    options.env["VK_ICD_FILENAMES"] = VulkanTest::LAVAPIPE_ICD;
    options.env["FAKE_DLSS_LOG"] = dir + "/bridge.log";
    options.env["ORVEX_GPU_USER_DIR"] = layout.user_dir ? std::optional{dir + "/user"} : std::nullopt;
    // The case's own variables go in last, so they win over the defaults above. A case can, for
    // example, take ORVEX_GPU_USER_DIR away again although the layout sets it.
    for (const auto& [name, value] : env) {
        options.env[name] = value;
    }
    options.timeout_seconds = 120;
    ProbeRun run;
    run.child = RunChild(dir + "/dlss_probe", {mode}, options);
    // The bridge creates its log with the first line it writes, so a missing file means that none
    // of its functions ran. That is reported as an empty log.
    run.log = std::filesystem::exists(dir + "/bridge.log") ? ReadFile(dir + "/bridge.log") : "";
    run.dir = dir;
    return run;
}

ProbeRun RunProbe(const TempDir& dir, const std::string& mode, const Env& env = {}, const Layout& layout = {}) {
    return RunProbeIn(dir.path(), mode, env, layout);
}

// Returns what follows the first `key` up to the end of that line: for "PROVIDER: yes\n" and the
// key "PROVIDER: " it gives "yes". Keys include the colon, so "EVALUATE: " does not match
// "EVALUATE_BEFORE: ". A missing key gives a text of its own, so a check for an empty value fails
// when the line was not printed at all.
std::string LineAfter(const std::string& text, const std::string& key) {
    const auto at = text.find(key);
    if (at == std::string::npos) {
        return "<no " + key + " line>";
    }
    const auto start = at + key.size();
    // If no newline follows, the count is larger than the rest of the text, and substr stops at
    // its end.
    return text.substr(start, text.find('\n', start) - start);
}

class DlssProvider : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so without the software
        // driver these tests fail at once with a clear cause.
        ASSERT_TRUE(VulkanTest::SoftwareDriverPresent());
    }
};

TEST_F(DlssProvider, TheSwitchAndBothLibrariesDecideWhetherThereIsAProvider) {
    const struct {
        const char* what;
        std::optional<std::string> dlss;
        Layout layout;
        const char* provider;
    } cases[] = {
        {"unset", std::nullopt, {}, "yes"},
        {"1", "1", {}, "yes"},
        {"10", "10", {}, "yes"},
        {"0", "0", {}, "no"},
        {"0 and more", "0ff", {}, "no"},
        {"no runtime library", std::nullopt, {.runtime = false}, "no"},
        {"no bridge library", std::nullopt, {.bridge = std::nullopt}, "no"},
    };
    // The pairs "1" and "10", "0" and "0ff" show that a leading 0 switches the provider off,
    // whatever follows it. Taking away either library has the same effect as the switch.
    for (const auto& c : cases) {
        const TempDir dir;
        const ProbeRun run = RunProbe(dir, "get", {{"ORVEX_DLSS", c.dlss}}, c.layout);
        ASSERT_EQ(run.child.exit_code, 0) << c.what << run.child.err;
        EXPECT_EQ(LineAfter(run.child.out, "PROVIDER: "), c.provider) << c.what;
        // Without a provider the bridge is never loaded.
        EXPECT_EQ(run.log.empty(), std::string(c.provider) == "no") << c.what << run.log;
    }
    // A directory of the runtime's name is not the runtime.
    const TempDir dir;
    // The layout below leaves out the runtime, since otherwise RunProbeIn would try to open a file
    // under this directory's name.
    std::filesystem::create_directory(dir / "libnvngx_dlss.so");
    const ProbeRun run = RunProbe(dir, "get", {}, {.runtime = false});
    EXPECT_EQ(LineAfter(run.child.out, "PROVIDER: "), "no");
}

TEST_F(DlssProvider, ABridgeThatDoesNotAnswerAsVersion1IsRefused) {
    // This directory must outlive the loop, because `junk` is only a path into it and is copied
    // for the last case.
    const TempDir junk_source;
    const std::string junk = junk_source.Write("junk.so", "not a shared object\n");
    const struct {
        const char* what;
        Env env;
        std::string bridge;
    } cases[] = {
        {"version 2", {{"FAKE_DLSS_VERSION", "2"}}, ORVEX_FAKE_DLSS_BRIDGE},
        {"version 0", {{"FAKE_DLSS_VERSION", "0"}}, ORVEX_FAKE_DLSS_BRIDGE},
        {"a null table", {{"FAKE_DLSS_NULL_TABLE", "1"}}, ORVEX_FAKE_DLSS_BRIDGE},
        {"no entry", {}, ORVEX_FAKE_DLSS_BRIDGE_WITHOUT_ENTRY},
        {"an entry that is data, not code", {}, ORVEX_FAKE_DLSS_BRIDGE_DATA_ENTRY},
        {"not a library", {}, junk},
    };
    for (const auto& c : cases) {
        const TempDir dir;
        // The mode "device" also brings up Vulkan, to show that a refused bridge does not stop the
        // device from being created.
        const ProbeRun run = RunProbe(dir, "device", c.env, {.bridge = c.bridge});
        ASSERT_EQ(run.child.exit_code, 0) << c.what << run.child.err;
        EXPECT_THAT(run.child.out,
                    HasSubstr("DLSS: unavailable (liborvex_dlss.so is missing or from another version)\n"))
            << c.what;
        // A bridge that is present but refused still gives a provider. The refusal shows in
        // Problem(), unlike a missing library file, for which Get() returns null.
        EXPECT_EQ(LineAfter(run.child.out, "PROVIDER: "), "yes") << c.what;
        EXPECT_EQ(LineAfter(run.child.out, "PROBLEM: "), "liborvex_dlss.so is missing or from another version");
        EXPECT_EQ(LineAfter(run.child.out, "DEVICE: "), "created") << c.what;
        // Single calls are looked for rather than an empty log, because OrvexDlssGetApi writes
        // "get api" before its answer is judged. Nothing from a refused table may be called.
        EXPECT_THAT(run.log, Not(HasSubstr("configure"))) << c.what;
        EXPECT_THAT(run.log, Not(HasSubstr("shutdown"))) << c.what;
    }
}

TEST_F(DlssProvider, ConfigureGetsTheDirectoriesAndTheBridgeLogsThroughTheProvider) {
    {
        const TempDir dir;
        const ProbeRun run = RunProbe(dir, "get", {{"FAKE_DLSS_LOG_MESSAGES", "1"}});
        EXPECT_THAT(run.log, HasSubstr("configure app=" + dir.path() + " data=" + dir.path() + "/user/dlss\n"));
        // The fake bridge creates no directories, so this one was made on the provider's side.
        EXPECT_TRUE(std::filesystem::is_directory(dir / "user/dlss"));
        // The bridge sends level 0, level 2 and then level 0 with a null text. Level 2 gains the
        // "warning: " prefix, and the null text comes out as an empty message.
        EXPECT_THAT(run.child.out, HasSubstr("DLSS: bridge says hello\nDLSS: warning: bridge is careful\nDLSS: \n"));
        EXPECT_EQ(LineAfter(run.child.out, "PROBLEM: "), "");
    }
    for (const bool empty : {false, true}) {
        const TempDir dir;
        // In both rounds the data directory falls back to "dlss" beside the probe instead of lying
        // under the user directory.
        const ProbeRun run = RunProbe(dir, "get", {{"ORVEX_GPU_USER_DIR", empty ? std::optional<std::string>{""} : std::nullopt}},
                                 {.user_dir = false});
        EXPECT_THAT(run.log, HasSubstr("configure app=" + dir.path() + " data=" + dir.path() + "/dlss\n")) << empty;
        EXPECT_TRUE(std::filesystem::is_directory(dir / "dlss")) << empty;
    }
    {
        // Paths reach the bridge as wide text, one character per UTF-8 sequence.
        const TempDir dir;
        // The bytes are UTF-8 for é (C3 A9), à (C3 A0) and € (E2 82 AC). As single wide characters
        // they are 233, 224 and 8364, which the fake bridge logs as <233>, <224> and <8364>. A
        // conversion byte by byte would log seven codes instead of three.
        const std::string named = dir / "d\xC3\xA9j\xC3\xA0 \xE2\x82\xAC";
        std::filesystem::create_directory(named);
        const ProbeRun run = RunProbeIn(named, "get", {{"ORVEX_GPU_USER_DIR", std::nullopt}});
        const std::string wide = dir.path() + "/d<233>j<224> <8364>";
        EXPECT_THAT(run.log, HasSubstr("configure app=" + wide + " data=" + wide + "/dlss\n"));
    }
    {
        // Control characters of the bridge's text are shown, not sent to the terminal.
        const TempDir dir;
        const ProbeRun run = RunProbe(dir, "get", {{"FAKE_DLSS_LOG_CONTROLS", "1"}});
        // Escape, carriage return, newline, bell and delete each become \x and two hex digits. The
        // control character U+009B is escaped as its two UTF-8 bytes, while é, also two bytes
        // long, passes unchanged.
        EXPECT_THAT(run.child.out,
                    HasSubstr("DLSS: clear\\x1b[2J\\x0dforged line\\x0aDLSS: ready\\x07\\x7f \\xc2\\x9b31m "
                              "caf\xc3\xa9\n"));
        // The message has a newline right before "DLSS: ready". Left unescaped, it would start a
        // line that looks just like the provider's own success message.
        EXPECT_THAT(run.child.out, Not(HasSubstr("\nDLSS: ready")));
    }
    const TempDir dir;
    const ProbeRun run = RunProbe(dir, "device", {{"FAKE_DLSS_CONFIGURE_FAILS", "1"}});
    EXPECT_THAT(run.child.out, HasSubstr("DLSS: unavailable (bridge configuration failed)\n"));
    EXPECT_EQ(LineAfter(run.child.out, "DEVICE: "), "created");
    // After a failed configure the bridge is asked nothing more, and the device comes up without
    // it.
    EXPECT_THAT(run.log, Not(HasSubstr("instance extensions")));
}

// `item` `times` over, comma-separated.
std::string Repeated(const std::string& item, int times) {
    std::string list;
    for (int i = 0; i < times; ++i) {
        list += (i == 0 ? "" : ",") + item;
    }
    return list;
}

TEST_F(DlssProvider, InstanceExtensionsTheLoaderLacksDisableDlss) {
    // 256 is the size of the extensionName field, which the fake bridge fills to the last byte.
    // The expected message holds exactly these 256 characters, so the name must be read with a
    // bound and not up to a terminator.
    const std::string unterminated(256, 'X');
    const struct {
        const char* what;
        Env env;
        std::string missing_line;  // empty: none
        std::string problem;
    } cases[] = {
        {"a missing extension", {{"FAKE_DLSS_INSTANCE_EXTENSIONS", "VK_KHR_surface:1,VK_ORVEX_not_there:1"}},
         "DLSS: missing Vulkan extension VK_ORVEX_not_there\n", "required Vulkan instance extensions are missing"},
        {"a spec version above the loader's", {{"FAKE_DLSS_INSTANCE_EXTENSIONS", "VK_KHR_surface:100000"}},
         "DLSS: missing Vulkan extension VK_KHR_surface\n", "required Vulkan instance extensions are missing"},
        {"a name without its terminator", {{"FAKE_DLSS_INSTANCE_EXTENSIONS", "UNTERMINATED"}},
         "DLSS: missing Vulkan extension " + unterminated + "\n", "required Vulkan instance extensions are missing"},
        {"a null list with a count", {{"FAKE_DLSS_INSTANCE_NULL_LIST", "1"}}, "", "instance extension query failed"},
        {"a count far beyond its list",
         {{"FAKE_DLSS_INSTANCE_EXTENSIONS", "VK_KHR_surface:1"}, {"FAKE_DLSS_INSTANCE_COUNT", "100000000"}}, "",
         "instance extension query failed"},
        {"65 names", {{"FAKE_DLSS_INSTANCE_EXTENSIONS", Repeated("VK_KHR_surface:1", 65)}}, "",
         "instance extension query failed"},
        {"a failed query", {{"FAKE_DLSS_INSTANCE_QUERY_FAILS", "1"}}, "", "instance extension query failed"},
    };
    // Two kinds of failure are told apart. A readable list with a name or spec version the loader
    // lacks gets a line naming that extension. An answer that cannot be used (a null list with a
    // count, a count beyond 64, a failed query) counts as a failed query, and no extension is
    // named.
    for (const auto& c : cases) {
        const TempDir dir;
        // The device poses as NVIDIA here, so the vendor check cannot be the reason why DLSS is
        // unavailable.
        const ProbeRun run = RunProbe(dir, "nvidia", c.env);
        ASSERT_EQ(run.child.exit_code, 0) << c.what << run.child.err;
        if (!c.missing_line.empty()) {
            EXPECT_THAT(run.child.out, HasSubstr(c.missing_line)) << c.what;
        } else {
            EXPECT_THAT(run.child.out, Not(HasSubstr("missing Vulkan extension"))) << c.what;
        }
        EXPECT_THAT(run.child.out, HasSubstr("DLSS: unavailable (" + c.problem + ")\n")) << c.what;
        EXPECT_EQ(LineAfter(run.child.out, "DEVICE: "), "created") << c.what;
        EXPECT_EQ(LineAfter(run.child.out, "AVAILABLE: "), "0") << c.what;
        EXPECT_THAT(run.child.out, Not(HasSubstr("VK_ORVEX_not_there,"))) << c.what;
        // A failure at the instance stage ends the exchange: the bridge is neither asked for
        // device extensions nor initialised.
        EXPECT_THAT(run.log, Not(HasSubstr("device extensions"))) << c.what;
        EXPECT_THAT(run.log, Not(HasSubstr("initialize"))) << c.what;
    }
}

TEST_F(DlssProvider, ListsOfUpTo64NamesAreTaken) {
    const TempDir dir;
    // 64 is the largest count accepted, and the cases with 65 names fail. The limit applies to the
    // entries the bridge reports, not to distinct names: here one name is repeated 64 times, and
    // the repeats do no harm.
    const ProbeRun run = RunProbe(dir, "nvidia",
                                  {{"FAKE_DLSS_INSTANCE_EXTENSIONS", Repeated("VK_KHR_surface:1", 64)},
                                   {"FAKE_DLSS_DEVICE_EXTENSIONS", Repeated("VK_KHR_swapchain:1", 64)}});
    ASSERT_EQ(run.child.exit_code, 0) << run.child.err;
    EXPECT_THAT(run.child.out, HasSubstr("DLSS: ready\n"));
    EXPECT_EQ(LineAfter(run.child.out, "PROBLEM: "), "");
}

TEST_F(DlssProvider, OnTheSoftwareDriverDlssIsUnavailableAndTheDeviceStillComesUp) {
    const TempDir dir;
    const ProbeRun run = RunProbe(dir, "device",
                             {{"FAKE_DLSS_INSTANCE_EXTENSIONS", "VK_KHR_external_memory_capabilities:1"},
                              {"FAKE_DLSS_DEVICE_EXTENSIONS", "VK_KHR_swapchain:1"}});
    ASSERT_EQ(run.child.exit_code, 0) << run.child.err;
    EXPECT_THAT(run.child.out, HasSubstr("DLSS: unavailable (not an NVIDIA GPU)\n"));
    EXPECT_EQ(LineAfter(run.child.out, "DEVICE: "), "created");
    EXPECT_EQ(LineAfter(run.child.out, "PROBLEM: "), "not an NVIDIA GPU");
    // What the bridge asked of the instance stays in it.
    EXPECT_THAT(LineAfter(run.child.out, "INSTANCE_EXTENSIONS: "), HasSubstr("VK_KHR_external_memory_capabilities"));
    // The instance's extensions are asked for before the vendor decides, as the instance has to
    // exist before its devices can be examined. The questions about the device come after the
    // vendor check and so are not asked here.
    EXPECT_THAT(run.log, HasSubstr("instance extensions\n"));
    EXPECT_THAT(run.log, Not(HasSubstr("device extensions")));
    EXPECT_THAT(run.log, Not(HasSubstr("initialize")));
    EXPECT_THAT(run.log, Not(HasSubstr("shutdown"))) << "never initialised, never shut down";
}

// The bytes a bridge resource record holds, in the bridge's layout.
void PutResource(std::vector<uint8_t>& bytes, uint64_t image, uint32_t aspect, uint32_t format, uint32_t width,
                 uint32_t height) {
    // Low byte first, which is how a little-endian machine holds the structure that the fake
    // bridge copies byte by byte.
    const auto put64 = [&](uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    };
    const auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    };
    put64(image);
    put64(image + 1);
    // Two handles of 8 bytes and these eight words of 4 bytes make a record of 48 bytes.
    for (const uint32_t word : {aspect, 0u, 1u, 0u, 1u, format, width, height}) {
        put32(word);
    }
}

// Two lower-case digits for each byte, the same format as in the fake bridge's Evaluate, since the
// two texts are compared as they are.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string hex;
    char pair[3];
    for (const uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

TEST_F(DlssProvider, AnNvidiaDeviceGetsTheBridgesExtensionsAndItsFeature) {
    const TempDir dir;
    const ProbeRun run = RunProbe(dir, "nvidia",
                             {{"FAKE_DLSS_INSTANCE_EXTENSIONS", "VK_KHR_external_memory_capabilities:1"},
                              {"FAKE_DLSS_DEVICE_EXTENSIONS", "VK_KHR_swapchain:1,VK_KHR_external_memory_fd:1"}});
    ASSERT_EQ(run.child.exit_code, 0) << run.child.err;
    EXPECT_THAT(run.child.out, HasSubstr("DLSS: ready\n"));
    EXPECT_EQ(LineAfter(run.child.out, "AVAILABLE: "), "1");
    EXPECT_EQ(LineAfter(run.child.out, "PROBLEM: "), "");
    // With a comma at both ends, each name can be searched for as ",name,", and a longer name that
    // merely contains it does not match.
    const std::string device_extensions = "," + LineAfter(run.child.out, "DEVICE_EXTENSIONS: ") + ",";
    EXPECT_THAT(device_extensions, HasSubstr(",VK_KHR_external_memory_fd,"));
    const auto swapchain_at = device_extensions.find(",VK_KHR_swapchain,");
    ASSERT_NE(swapchain_at, std::string::npos);
    // The search resumes one character after the first match. The comma that closes one name can
    // open the next, so even two adjacent copies would be found.
    EXPECT_EQ(device_extensions.find(",VK_KHR_swapchain,", swapchain_at + 1), std::string::npos)
        << "a name the device already enables is not added twice";

    EXPECT_EQ(LineAfter(run.child.out, "HAS_FEATURE_BEFORE: "), "0");
    EXPECT_EQ(LineAfter(run.child.out, "EVALUATE_BEFORE: "), "0");
    EXPECT_EQ(LineAfter(run.child.out, "CREATE: "), "1");
    // The second number is for the description with hdr off, for which no feature was created.
    EXPECT_EQ(LineAfter(run.child.out, "HAS_FEATURE: "), "1 0");
    EXPECT_EQ(LineAfter(run.child.out, "EVALUATE: "), "1");
    EXPECT_EQ(LineAfter(run.child.out, "HAS_FEATURE_AFTER_RELEASE: "), "0");
    EXPECT_EQ(LineAfter(run.child.out, "EVALUATE_AFTER_RELEASE: "), "0");

    // The expected argument of Evaluate is built by hand: color, depth, motion vectors and output,
    // then jitter, reset, frame time and sharpness. The values repeat those DriveFeature sets, so
    // a change there has to be made here too.
    std::vector<uint8_t> expected;
    PutResource(expected, 0x1000, VK_IMAGE_ASPECT_COLOR_BIT, VK_FORMAT_R16G16B16A16_SFLOAT, 1280, 720);
    PutResource(expected, 0x2000, VK_IMAGE_ASPECT_DEPTH_BIT, VK_FORMAT_D32_SFLOAT, 1280, 720);
    PutResource(expected, 0x3000, VK_IMAGE_ASPECT_COLOR_BIT, VK_FORMAT_R16G16_SFLOAT, 1280, 720);
    PutResource(expected, 0x4000, VK_IMAGE_ASPECT_COLOR_BIT, VK_FORMAT_R16G16B16A16_SFLOAT, 1920, 1080);
    for (const float value : {0.25f, -0.5f}) {
        uint32_t bits;
        // The float's bit pattern is copied, not its value converted: 0.25f is 0x3E800000 and goes
        // in as 00 00 80 3e.
        std::memcpy(&bits, &value, 4);
        for (int i = 0; i < 4; ++i) expected.push_back(uint8_t(bits >> (8 * i)));
    }
    for (int i = 0; i < 4; ++i) expected.push_back(i == 0 ? 1 : 0);  // reset
    for (const float value : {16.5f, 0.75f}) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        for (int i = 0; i < 4; ++i) expected.push_back(uint8_t(bits >> (8 * i)));
    }
    // Four records of 48 bytes make 192, and two jitter floats, the reset word and two more floats
    // add 20. The fake bridge logs exactly these 212 bytes.
    ASSERT_EQ(expected.size(), 212u);
    // Comparing the whole log fixes the order of the calls and rules out extra ones. The probe
    // calls Evaluate three times, but one call arrives: the provider answers those before creation
    // and after release itself. The release comes before the shutdown.
    EXPECT_EQ(run.log,
              "get api\n"
              "configure app=" + dir.path() + " data=" + dir.path() + "/user/dlss\n"
              "instance extensions\n"
              "device extensions instance=set physical=set\n"
              "initialize instance=set physical=set device=set instance_proc=set device_proc=works\n"
              "create feature cmd=set 1280 720 1920 1080 1 0 0 1\n"
              "evaluate cmd=set " + Hex(expected) + "\n"
              "release feature\n"
              "shutdown\n");
}

TEST_F(DlssProvider, FailuresOnAnNvidiaDevice) {
    // These settings alone lead to a working feature, as in the test above, so the one variable a
    // case adds is what makes it fail.
    const Env extensions = {{"FAKE_DLSS_INSTANCE_EXTENSIONS", "VK_KHR_external_memory_capabilities:1"},
                            {"FAKE_DLSS_DEVICE_EXTENSIONS", "VK_KHR_swapchain:1"}};
    const struct {
        const char* what;
        Env env;
        std::string problem;  // empty: ready
        // Whether the bridge's initialize was reached, and so whether a shutdown must follow. It
        // is true even where initialize itself fails: that bridge is still shut down.
        bool initialised;
    } cases[] = {
        {"the device query fails", {{"FAKE_DLSS_DEVICE_QUERY_FAILS", "1"}},
         "this GPU or driver does not support DLSS (GeForce RTX needed)", false},
        {"a device count far beyond its list", {{"FAKE_DLSS_DEVICE_COUNT", "100000000"}},
         "this GPU or driver does not support DLSS (GeForce RTX needed)", false},
        {"65 device names", {{"FAKE_DLSS_DEVICE_EXTENSIONS", Repeated("VK_KHR_swapchain:1", 65)}},
         "this GPU or driver does not support DLSS (GeForce RTX needed)", false},
        {"a device extension is missing", {{"FAKE_DLSS_DEVICE_EXTENSIONS", "VK_ORVEX_no_such_device_extension:1"}},
         "required Vulkan device extensions are missing", false},
        {"initialisation fails", {{"FAKE_DLSS_INIT_FAILS", "1"}},
         "NVIDIA NGX initialization failed (update the GPU driver)", true},
        {"feature creation fails", {{"FAKE_DLSS_CREATE_FAILS", "1"}}, "", true},
    };
    for (const auto& c : cases) {
        Env env = extensions;
        for (const auto& [name, value] : c.env) {
            // Assignment replaces a value that is already there, which the cases that change
            // FAKE_DLSS_DEVICE_EXTENSIONS rely on.
            env[name] = value;
        }
        const TempDir dir;
        const ProbeRun run = RunProbe(dir, "nvidia", env);
        ASSERT_EQ(run.child.exit_code, 0) << c.what << run.child.err;
        EXPECT_EQ(LineAfter(run.child.out, "DEVICE: "), "created") << c.what;
        EXPECT_EQ(LineAfter(run.child.out, "PROBLEM: "), c.problem) << c.what;
        if (!c.problem.empty()) {
            EXPECT_THAT(run.child.out, HasSubstr("DLSS: unavailable (" + c.problem + ")\n")) << c.what;
            EXPECT_THAT(run.child.out, Not(HasSubstr("DLSS: ready"))) << c.what;
            // The probe drives the feature even when DLSS is unavailable. CreateFeature then
            // returns false without the request reaching the bridge.
            EXPECT_EQ(LineAfter(run.child.out, "CREATE: "), "0") << c.what;
            EXPECT_THAT(run.log, Not(HasSubstr("create feature"))) << c.what;
        } else {
            // Here the provider is ready and the bridge did get the request but refused it. The
            // provider must not remember the feature as created, so HasFeature stays 0 and
            // Evaluate is turned down.
            EXPECT_EQ(LineAfter(run.child.out, "CREATE: "), "0") << c.what;
            EXPECT_EQ(LineAfter(run.child.out, "HAS_FEATURE: "), "0 0") << c.what;
            EXPECT_EQ(LineAfter(run.child.out, "EVALUATE: "), "0") << c.what;
        }
        EXPECT_THAT(run.log, Not(HasSubstr("evaluate"))) << c.what;
        EXPECT_EQ(run.log.find("shutdown") != std::string::npos, c.initialised) << c.what << run.log;
        EXPECT_THAT(run.child.out, Not(HasSubstr("VK_ORVEX_no_such_device_extension,")));
    }
}

TEST(DlssQuality, ScaleTable) {
    const struct {
        float scale;
        uint32_t quality;
    } cases[] = {
        {0.5f, 0}, {1.0f, 0}, {1.01f, 0}, {1.0101f, 1}, {1.5f, 1}, {1.6499f, 1}, {1.65f, 2}, {1.9499f, 2},
        {1.95f, 3}, {2.0f, 3}, {2.8999f, 3}, {2.9f, 4}, {3.0f, 4}, {8.0f, 4},
    };
    // The values sit on both sides of each step: up to 1.01 gives 0, then 1 to just below 1.65, 2
    // to just below 1.95, 3 to just below 2.9, and 4 from there on. The first step belongs to the
    // lower quality, the others to the higher one. Scales below 1 also give 0.
    for (const auto& c : cases) {
        EXPECT_EQ(Vulkan::Dlss::QualityForScale(c.scale), c.quality) << c.scale;
    }
}

TEST(DlssExecutableDirectory, APathThatDoesNotFitIsNotFoundRatherThanCut) {
    char self[4096] = {};
    // readlink writes no terminator, so the string below is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    const std::string path(self, static_cast<size_t>(length));
    const std::string directory = path.substr(0, path.rfind('/'));
    // The argument is the size of the buffer for the path, which must exceed the path's length by
    // one. For a path of 20 characters, 21 finds the directory, while 20 and 15 give nullopt.
    // readlink cuts silently, so a completely filled buffer cannot be told from a cut path.
    EXPECT_EQ(Vulkan::DlssExecutableDirectory(path.size() + 1), directory);
    EXPECT_EQ(Vulkan::DlssExecutableDirectory(4096), directory);
    EXPECT_EQ(Vulkan::DlssExecutableDirectory(path.size()), std::nullopt);
    EXPECT_EQ(Vulkan::DlssExecutableDirectory(path.size() - 5), std::nullopt);
}

TEST(DeviceExtensionList, ProviderNamesAreAddedOnceAndTheListHoldsAtMost64) {
    std::vector<const char*> enabled = {"VK_KHR_swapchain", "VK_KHR_push_descriptor"};
    const std::string swapchain = "VK_KHR_swapchain";  // an equal name at another address
    // Names are compared by their text: the swapchain name is already enabled and VK_NV_one comes
    // twice, so two names are added. They follow the enabled ones in the order given.
    Vulkan::AddProviderExtensions(enabled, {swapchain.c_str(), "VK_NV_one", "VK_NV_one", "VK_NV_two"});
    EXPECT_THAT(enabled, ::testing::ElementsAre(std::string("VK_KHR_swapchain"), std::string("VK_KHR_push_descriptor"),
                                                std::string("VK_NV_one"), std::string("VK_NV_two")));
    std::vector<std::string> names;
    for (int i = 0; i < 70; ++i) {
        names.push_back("VK_EXT_name_" + std::to_string(i));
    }
    // The pointers are taken only once `names` is complete. Growing that vector moves its strings,
    // which can leave earlier c_str() pointers dangling.
    std::vector<const char*> added;
    for (const std::string& name : names) {
        added.push_back(name.c_str());
    }
    std::vector<const char*> full = {"VK_KHR_swapchain"};
    Vulkan::AddProviderExtensions(full, added);
    // One name is there already, so 63 of the 70 fit: VK_EXT_name_0 to VK_EXT_name_62. The last
    // seven are dropped, and the start of the list stays as it was.
    ASSERT_EQ(full.size(), 64u);
    EXPECT_STREQ(full.back(), "VK_EXT_name_62");
}

} // namespace
