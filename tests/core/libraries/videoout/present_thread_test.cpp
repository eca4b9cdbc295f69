// The present and swap threads in real time, with generous bounds: the vblank rate, the flip rate,
// the live frame limit and its status lines, and presents without the swap thread.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/core/libraries/videoout/videoout_test_support.h"
#include "ui/orvex_settings.h"

using namespace Libraries::VideoOut;
using namespace VideoOutTest;

namespace {

std::multiset<std::string> ThreadNames() {
    std::multiset<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    return names;
}

std::vector<std::string> Lines(const std::string& text, std::string_view prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) {
            lines.push_back(line);
        }
    }
    return lines;
}

class PresentThread : public DriverTest {
protected:
    // Whether the driver runs a swap thread. A thread that has ended may stay listed for a moment,
    // and a new one is listed under its creator's name until it names itself.
    static void ExpectSwapThread(bool expected) {
        if (expected) {
            EXPECT_TRUE(WaitUntil([] { return ThreadNames().count("orvex:Present") == 1; }));
            return;
        }
        EXPECT_TRUE(WaitUntil([] {
            const auto names = ThreadNames();
            return names.count("Quillon:Present") == 1 && names.count("orvex:Present") == 0;
        }));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(ThreadNames().count("orvex:Present"), 0u);
    }
    void TearDown() override {
        DriverTest::TearDown();
        unsetenv("ORVEX_PRESENT_THREAD");
        auto& settings = OrvexSettings::Get();
        settings.fps_limit = 0;
        settings.active_engine_fps = 120;
    }
    // The count of vblanks during `span`.
    u64 VblanksIn(std::chrono::milliseconds span) {
        const u64 before = VblankCount();
        std::this_thread::sleep_for(span);
        return VblankCount() - before;
    }
};

TEST_F(PresentThread, VblanksComeAbout60TimesASecond) {
    const u64 vblanks = VblanksIn(1000ms);
    EXPECT_GE(vblanks, 40u);
    EXPECT_LE(vblanks, 80u);
}

// With flip rate 1 a flip is taken only at even vblank counts. Without the swap thread the
// present runs inside the flip, before that vblank's count goes up.
TEST_F(PresentThread, FlipRateOneFlipsAtEvenVblanksOnTheThreadOfThePresentThread) {
    setenv("ORVEX_PRESENT_THREAD", "0", 1);
    Restart();
    ExpectSwapThread(false);

    std::mutex mutex;
    std::vector<u64> counts;
    std::vector<std::string> threads;
    presenter.OnPresent([&](const Presented& presented) {
        if (presented.on_present_scheduler) {
            return;
        }
        const u64 count = VblankCount();
        std::scoped_lock lock{mutex};
        counts.push_back(count);
        threads.push_back(presented.thread);
    });
    ASSERT_EQ(OpenWithBuffers(1), 0);
    ASSERT_EQ(sceVideoOutSetFlipRate(1, 1), 0);
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, i), 0);
    }
    ASSERT_TRUE(WaitForFlips(6));
    presenter.OnPresent(nullptr);
    std::scoped_lock lock{mutex};
    ASSERT_EQ(counts.size(), 6u);
    for (size_t i = 0; i < counts.size(); ++i) {
        EXPECT_EQ(counts[i] % 2, 0u) << counts[i];
        EXPECT_EQ(threads[i], "Quillon:Present");
        if (i > 0) {
            EXPECT_GE(counts[i] - counts[i - 1], 2u);
        }
    }
}

// With the settings' limit of 30 and the vblank at 60, queued flips settle to one every 33 ms
// (after at most two taken at once to catch up) while the vblank keeps its rate. A late flip lets
// the next one follow sooner, so the pace shows over several flips rather than in each gap.
TEST_F(PresentThread, ALiveLimitOf30SpacesFlips33MsApart) {
    OrvexSettings::Get().fps_limit = 30;
    ASSERT_EQ(OpenWithBuffers(1), 0);
    ASSERT_TRUE(WaitUntil([&] { return VblankCount() >= 3; }));
    constexpr int flips = 10;
    for (int i = 0; i < flips; ++i) {
        ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, i), 0);
    }
    const u64 vblank_start = VblankCount();
    ASSERT_TRUE(WaitForFlips(flips));
    // A flip is counted before the presenter hears of it.
    ASSERT_TRUE(WaitUntil([&] { return presenter.FlipTimes().size() >= flips; }));
    const auto times = presenter.FlipTimes();
    ASSERT_EQ(times.size(), static_cast<size_t>(flips));
    // Six intervals after the catch-up: the first of them may be taken up to an interval late.
    // Unlimited, the six would take one vblank each, 100 ms.
    const auto settled = times.back() - times[3];
    EXPECT_GE(settled, 5 * 33ms);
    EXPECT_LE(settled, 9 * 33ms);
    const auto span = std::chrono::duration<double>(times.back() - times.front()).count();
    const double vblanks = static_cast<double>(VblankCount() - vblank_start);
    EXPECT_GE(vblanks, 0.6 * 60 * span);
}

// The first line names the rate and the limit; every change of the limit the thread follows prints
// one line, a change that leaves the smaller of limit and engine rate as it was prints none.
TEST_F(PresentThread, EachChangeOfTheLiveLimitPrintsOneLine) {
    DriverTest::TearDown();
    auto& settings = OrvexSettings::Get();
    testing::internal::CaptureStdout();
    Restart();
    const auto settle = [&] {
        const u64 now = VblankCount();
        EXPECT_TRUE(WaitUntil([&] { return VblankCount() >= now + 3; }));
    };
    settle();
    settings.fps_limit = 30;
    settle();
    settings.active_engine_fps = 30;
    settings.fps_limit = 60;
    settle();
    settings.fps_limit = 0;
    settle();
    DriverTest::TearDown();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Lines(out, "VideoOut: "),
              (std::vector<std::string>{"VideoOut: vblank 60 Hz, frame limit 0 FPS",
                                        "VideoOut: frame limit 30 FPS",
                                        "VideoOut: frame limit 0 FPS"}));
}

// The swap thread exists unless ORVEX_PRESENT_THREAD begins with '0'.
TEST_F(PresentThread, TheSwapThreadFollowsItsSetting) {
    const struct {
        const char* value;
        bool swap_thread;
    } cases[] = {{nullptr, true}, {"1", true}, {"", true}, {"0", false}, {"0x", false}};
    for (const auto& c : cases) {
        if (c.value) {
            setenv("ORVEX_PRESENT_THREAD", c.value, 1);
        } else {
            unsetenv("ORVEX_PRESENT_THREAD");
        }
        SCOPED_TRACE(c.value ? c.value : "unset");
        Restart();
        ExpectSwapThread(c.swap_thread);
    }
}

} // namespace
