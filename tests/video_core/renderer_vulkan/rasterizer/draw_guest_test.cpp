// A guest game draws every frame with GCN stages through the real loader, graphics driver, command
// processor, pipeline cache, draw recording and presenter on the software driver with the
// validation layer: once its pipelines have compiled, the display buffer dumped from a later frame
// holds every region it drew, checked at each region's centre and on both sides of each edge.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <utility>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/guest_frame_test.h"

namespace {

using orvex::test::FRAME_BYTES;
using orvex::test::FRAME_WIDTH;

using Rgba = std::array<int, 4>;
constexpr Rgba BLUE{0, 0, 0xFF, 0xFF}, RED{0xFF, 0, 0, 0xFF}, GREEN{0, 0xFF, 0, 0xFF};
// The texture's quadrants as the guest wrote them.
constexpr Rgba TOP_LEFT{0x20, 0x40, 0x60, 0xFF}, TOP_RIGHT{0xFF, 0xC0, 0, 0xFF},
    BOTTOM_LEFT{0, 0x80, 0xFF, 0xFF}, BOTTOM_RIGHT{0x90, 0x90, 0x90, 0xFF};

struct Probe {
    const char* where;
    int x, y;
    Rgba expected;
};

// Two pixels inside and three outside each edge, clear of the edge's rounding.
const Probe kProbes[] = {
    {"background", 50, 50, BLUE},
    {"background", 1900, 1060, BLUE},
    {"centre", 960, 540, RED},
    {"centre left edge inside", 662, 540, RED},
    {"centre left edge outside", 657, 540, BLUE},
    {"centre right edge inside", 1257, 540, RED},
    {"centre right edge outside", 1262, 540, BLUE},
    {"centre top edge inside", 960, 342, RED},
    {"centre top edge outside", 960, 337, BLUE},
    {"centre bottom edge inside", 960, 737, RED},
    {"centre bottom edge outside", 960, 742, BLUE},
    {"scissored", 300, 250, GREEN},
    {"scissor left inside", 202, 250, GREEN},
    {"scissor left outside", 197, 250, BLUE},
    {"scissor right inside", 397, 250, GREEN},
    {"scissor right outside", 402, 250, BLUE},
    {"scissor top inside", 300, 152, GREEN},
    {"scissor top outside", 300, 147, BLUE},
    {"scissor bottom inside", 300, 347, GREEN},
    {"scissor bottom outside", 300, 352, BLUE},
    {"quad top left", 1500, 700, TOP_LEFT},
    {"quad top right", 1700, 700, TOP_RIGHT},
    {"quad bottom left", 1500, 900, BOTTOM_LEFT},
    {"quad bottom right", 1700, 900, BOTTOM_RIGHT},
    {"quad left edge inside", 1402, 700, TOP_LEFT},
    {"quad left edge outside", 1397, 700, BLUE},
    {"quad right edge inside", 1797, 900, BOTTOM_RIGHT},
    {"quad right edge outside", 1802, 900, BLUE},
    {"quad top edge inside", 1500, 602, TOP_LEFT},
    {"quad top edge outside", 1500, 597, BLUE},
    {"quad bottom edge inside", 1700, 997, BOTTOM_RIGHT},
    {"quad bottom edge outside", 1700, 1002, BLUE},
    {"texture's middle column, left", 1597, 700, TOP_LEFT},
    {"texture's middle column, right", 1602, 700, TOP_RIGHT},
    {"texture's middle row, above", 1500, 797, TOP_LEFT},
    {"texture's middle row, below", 1500, 802, BOTTOM_LEFT},
};

class DrawGuest : public orvex::test::GuestFrameTest {
protected:
    void SetUp() override {
        GuestFrameTest::SetUp();
        // Forty frames with the validation layer take half a minute or more on the software
        // driver of a loaded machine.
        options.timeout_seconds = 480;
        // The guest asks for its dump by creating the trigger under its /temp0.
        options.env["ORVEX_FRAME_DUMP_TRIGGER"] = (user / "temp0" / "dump-next-frame").string();
    }

    const orvex::test::TempDir app;
    const std::filesystem::path user = std::filesystem::path{dir.path()} / "user";
};

TEST_F(DrawGuest, AFrameAfterThePipelinesCompiledHoldsEveryRegionItDrew) {
    // Draw preparation's statistics every 16 draws rather than 1,024, over a window of 100 ms
    // rather than 5 s, so that a line comes within the run however fast it goes; it counts the
    // prepared pipelines the draws used.
    options.env["ORVEX_FRAME_STATS"] = "1";
    options.env["ORVEX_PREP_STATS_DRAWS"] = "16";
    options.env["ORVEX_PREP_STATS_MS"] = "100";
    // The idle-priority workers of a busy machine can lose every race to the command processor
    // unless it waits for them a little.
    options.env["ORVEX_PREP_WAIT_MS"] = "100";
    Start("draw_frame", {"--app0", app.path(), "--user", user.string()});
    const bool dumped = WaitForDumps(0, 420);
    Finish();
    ASSERT_TRUE(dumped) << result.out << result.err;
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_THAT(orvex::test::Complaints(result.err), testing::IsEmpty()) << result.err;
    EXPECT_THAT(result.out,
                testing::ContainsRegex("Draw preparation: [1-9][0-9]* prepared pipelines used"))
        << result.out;

    const std::vector<std::uint8_t> display = orvex::test::ReadBytes(DisplayDump(0));
    ASSERT_EQ(display.size(), FRAME_BYTES);
    for (const Probe& probe : kProbes) {
        const std::uint8_t* texel =
            display.data() + (std::size_t{static_cast<unsigned>(probe.y)} * FRAME_WIDTH + probe.x) * 4;
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(texel[c], probe.expected[c], 1)
                << probe.where << " at " << probe.x << "," << probe.y << " byte " << c;
        }
    }
}

// One way of running the guest that must not change a single byte of what it draws.
struct Variant {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    // Optimizations switched off through the toggle file (0: none).
    unsigned long long disabled = 0;
    // A line of the variant's standard output that shows it took effect, where it prints one
    // before its statistics (those come every 1,024 draws, more than the run makes).
    const char* shown;
};

void PrintTo(const Variant& variant, std::ostream* out) {
    *out << variant.name;
}

class DrawGuestVariant : public DrawGuest, public testing::WithParamInterface<Variant> {
protected:
    // Runs the guest into its own user folder and returns the display buffer of its dump.
    std::vector<std::uint8_t> DisplayOfRun(const std::string& run) {
        std::filesystem::remove_all(dump_dir);
        std::filesystem::create_directory(dump_dir);
        const std::filesystem::path run_user = user / run;
        options.env["ORVEX_FRAME_DUMP_TRIGGER"] = (run_user / "temp0" / "dump-next-frame").string();
        Start("draw_frame", {"--app0", app.path(), "--user", run_user.string()});
        const bool dumped = WaitForDumps(0, 420);
        Finish();
        EXPECT_TRUE(dumped) << run << "\n" << result.out << result.err;
        EXPECT_EQ(result.exit_code, 0) << run << "\n" << result.out << result.err;
        EXPECT_THAT(orvex::test::Complaints(result.err), testing::IsEmpty())
            << run << "\n" << result.err;
        return orvex::test::ReadBytes(DisplayDump(0));
    }
};

// The same frame with the variant's switches as with none of them, byte for byte.
TEST_P(DrawGuestVariant, DumpsTheDefaultRunsDisplayBytes) {
    const Variant& variant = GetParam();
    const std::vector<std::uint8_t> reference = DisplayOfRun("reference");
    ASSERT_EQ(reference.size(), FRAME_BYTES);

    for (const auto& [name, value] : variant.env) {
        options.env[name] = value;
    }
    if (variant.disabled != 0) {
        const std::string toggle = (std::filesystem::path{dir.path()} / "toggle").string();
        std::ofstream{toggle} << variant.disabled;
        options.env["ORVEX_TOGGLE_FILE"] = toggle;
    }
    const std::vector<std::uint8_t> display = DisplayOfRun(variant.name);
    if (variant.shown != nullptr) {
        EXPECT_THAT(result.out, testing::HasSubstr(variant.shown));
    }
    EXPECT_THAT(result.out, testing::Not(testing::HasSubstr("Draw pipe: register copy")));
    EXPECT_THAT(result.out, testing::Not(testing::HasSubstr("Draw pipe: resource tables")));
    ASSERT_EQ(display.size(), FRAME_BYTES);
    EXPECT_TRUE(display == reference) << "the display buffer differs from the default run's";
}

constexpr unsigned long long Bits(std::initializer_list<unsigned> bits) {
    unsigned long long mask = 0;
    for (const unsigned bit : bits) {
        mask |= 1ull << bit;
    }
    return mask;
}

INSTANTIATE_TEST_SUITE_P(
    Switches, DrawGuestVariant,
    testing::Values(
        // Every packet's copies checked against the live state.
        Variant{"DrawPipeVerified", {{"ORVEX_DRAW_PIPE", "1"}, {"ORVEX_PIPE_VERIFY", "1"}}, 0,
                nullptr},
        Variant{"NoPreparationWorkers", {{"ORVEX_PREP_WORKERS", "0"}}, 0,
                "GPU: draw preparation workers: 0 "},
        Variant{"TextureHelper", {{"ORVEX_TEXTURE_HELPER", "1"}}, 0, nullptr},
        // The descriptor caches, bindings from the prepared slot and the texture-set memo off.
        Variant{"MemosAndPreparationOff", {}, Bits({5, 10, 12, 13, 45}),
                "Runtime: disabled optimizations mask=35184372102176\n"}),
    [](const testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

} // namespace
