// The services resolver, the shared id sequence, and the user, system and screen-shot services.
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/file.h"
#include "runtime/services.h"
#include "runtime/trophy.h"
#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"
#include "tests/support/scoped_time_zone.h"

namespace {

// The first field is the lookup key itself, so these rows test the resolver without the console
// name table.
#define ROW(key, function) {key, reinterpret_cast<void*>(&function)}
// A key is an opaque id, a # and the library name, and must be kept character for character. Three
// different keys lead to trophy_release.
const std::pair<const char*, void*> rows[] = {
    ROW("tIYf0W5VTi8#libSceScreenShot", screenshot_disable),
    ROW("2xxUtuC-RzE#libSceScreenShot", screenshot_enable),
    ROW("73WQ4Jj0nJI#libSceScreenShot", screenshot_overlay),
    ROW("CdWp0oHWGr0#libSceUserService", user_initial),
    ROW("j3YMu1MVNNo#libSceUserService", user_initialize),
    ROW("bwFjS+bX9mA#libSceUserService", user_terminate),
    ROW("fPhymKNvK-A#libSceUserService", user_list),
    ROW("1xxcMiGu2fo#libSceUserService", user_name),
    ROW("yH17Q6NWtVg#libSceUserService", user_event),
    ROW("az-0R6eviZ0#libSceUserService", user_initialize2),
    ROW("fZo48un7LK4#libSceSystemService", system_param),
    ROW("rPo6tV8D9bM#libSceSystemService", system_status),
    ROW("656LMQSrg6U#libSceSystemService", system_event),
    ROW("Vo5V8KAwCmk#libSceSystemService", hide_splash),
    ROW("-+3hY+y8bNo#libSceSystemService", launch_browser),
    ROW("1n37q1Bvc5Y#libSceSystemService", safe_area),
    ROW("x1UB9bwDSOw#libSceSystemService", disable_music_player),
    ROW("XbkjbobZlCY#libSceNpTrophy", trophy_context),
    ROW("q7U6tEAQf7c#libSceNpTrophy", trophy_handle),
    ROW("TJCAxto9SEU#libSceNpTrophy", trophy_register),
    ROW("28xmRUFao68#libSceNpTrophy", trophy_unlock),
    ROW("YYP3f2W09og#libSceNpTrophy", trophy_game_info),
    ROW("qqUVGDgQBm0#libSceNpTrophy", trophy_info),
    ROW("LHuSmO3SLd8#libSceNpTrophy", trophy_unlock_state),
    ROW("aTnHs7W-9Uk#libSceNpTrophy", trophy_release),
    ROW("GNcF4oidY0Y#libSceNpTrophy", trophy_release),
    ROW("E1Wrwd07Lr8#libSceNpTrophy", trophy_release),
};
#undef ROW

TEST(Services, EveryRowResolvesThroughItsKey) {
    for (const auto& [key, function] : rows) {
        EXPECT_EQ(runtime_services_resolve(key), function) << key;
    }
    // A known library name is not enough; an unknown id in front of it still gives null.
    EXPECT_EQ(runtime_services_resolve("nothing#libSceUserService"), nullptr);
}

TEST(Services, IdsOfEveryLibraryComeFromOneSequence) {
    int32_t context = 0, handle = 0;
    ASSERT_EQ(trophy_context(&context), 0);
    ASSERT_EQ(trophy_handle(&handle), 0);
    // Compared with the previous id and not with a fixed number, as other tests may already have
    // drawn some. If context is 7, handle must be 8 and the next id 9, so nothing else may draw an
    // id in between.
    EXPECT_EQ(handle, context + 1);
    EXPECT_EQ(runtime_services_next_id(), handle + 1);
}

TEST(Services, UserService) {
    char name[8] = {};
    // "Player" takes 6 characters plus the terminator, so a size of 7 just fits and 6 is refused
    // below.
    EXPECT_EQ(user_name(1, name, 7), 0);
    EXPECT_STREQ(name, "Player");
    EXPECT_EQ(user_name(1, name, 6), static_cast<int32_t>(0x8096000Au));
    EXPECT_EQ(user_name(2, name, 7), static_cast<int32_t>(0x80960005u));
    int32_t ids[4] = {};
    ASSERT_EQ(user_list(ids), 0);
    EXPECT_EQ(ids[0], 1);
    // The array starts as zeros, so -1 in the last slot shows that the call wrote the unused
    // entry.
    EXPECT_EQ(ids[3], -1);
    int32_t user = 0;
    ASSERT_EQ(user_initial(&user), 0);
    EXPECT_EQ(user, 1);
}

// The login event comes once per process.
TEST(Services, ExactlyOneCallerGetsTheLoginEvent) {
    // An earlier user_event call in the same process would already have taken the event, so the
    // body runs only where the helper returns true.
    if (!orvex::test::RunsInFreshProcess({})) {
        return;
    }
    std::vector<std::thread> threads;
    std::atomic<int> logins{0}, none{0}, ready{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            ++ready;
            // Holds each thread until all 8 have started, so that their calls overlap. The number
            // must equal the thread count of the loop above.
            while (ready.load() < 8) {
            }
            for (int i = 0; i < 100; ++i) {
                int32_t event[2] = {-1, -1};
                const int32_t r = user_event(event);
                if (r == 0) {
                    EXPECT_EQ(event[0], 0);
                    EXPECT_EQ(event[1], 1);
                    ++logins;
                } else {
                    EXPECT_EQ(r, static_cast<int32_t>(0x80960007u));
                    ++none;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(logins.load(), 1);
    // 8 threads with 100 calls each make 800 calls; one gets the login and 799 find nothing.
    EXPECT_EQ(none.load(), 799);
}

TEST(Services, SystemParameters) {
    int32_t value = 0;
    {
        // POSIX zone strings count west as positive, so -5:30 lies east of UTC: 5 * 60 + 30 = 330
        // minutes.
        orvex::test::ScopedTimeZone zone("IST-5:30");
        ASSERT_EQ(system_param(4, &value), 0);
        EXPECT_EQ(value, 330);
    }
    {
        orvex::test::ScopedTimeZone zone("XYZ0:01:30");
        ASSERT_EQ(system_param(4, &value), 0);
        // -90 seconds / 60 is -1.5, which becomes -1; rounding down would give -2.
        EXPECT_EQ(value, -1) << "90 seconds west truncates toward zero";
    }
    unsetenv("ORVEX_LANGUAGE");
    ASSERT_EQ(system_param(1, &value), 0);
    EXPECT_EQ(value, 1);
    // The leading space is skipped and reading stops at the x, which leaves 5.
    setenv("ORVEX_LANGUAGE", " 5x", 1);
    ASSERT_EQ(system_param(1, &value), 0);
    EXPECT_EQ(value, 5);
    unsetenv("ORVEX_LANGUAGE");
    for (int id : {2, 3, 1000}) {
        ASSERT_EQ(system_param(id, &value), 0);
        EXPECT_EQ(value, 1) << id;
    }
    ASSERT_EQ(system_param(7, &value), 0);
    // value still holds 1 from the loop, so the 0 must have been written by this call.
    EXPECT_EQ(value, 0);
    EXPECT_EQ(system_param(1, nullptr), static_cast<int32_t>(0x80A10003u));
    // The call ends its process, so it runs in a child; the anchors demand that this line is all
    // it prints to stderr.
    EXPECT_EXIT(system_param(6, &value), ::testing::ExitedWithCode(21), "^STOP: unsupported system parameter 6\n$");
    float area[4] = {};
    ASSERT_EQ(safe_area(area), 0);
    EXPECT_EQ(area[0], 1.0f);
    EXPECT_EQ(system_event(), static_cast<int32_t>(0x80A10004u));
}

TEST(Services, ScreenShotOverlayWantsAPngThroughTheGuestFileSystem) {
    orvex::test::TempDir app, user;
    // The 8 bytes are the PNG signature. What follows is no valid image data, yet the call below
    // succeeds, so the signature is enough.
    app.Write("overlay.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
    app.Write("overlay.txt", "just text");
    // Must come before the calls below, since it ties /app0 to the temporary directory.
    runtime_file_configure(app.path().c_str(), user.path().c_str());
    EXPECT_EQ(screenshot_overlay("/app0/overlay.txt", 1, 2, 3), -1);
    EXPECT_EQ(screenshot_overlay("/app0/missing.png", 1, 2, 3), -1);
    EXPECT_EQ(screenshot_overlay(nullptr, 1, 2, 3), -1);
    // Capture starts after the refused calls, so the text compared is that of the accepted one
    // alone.
    testing::internal::CaptureStdout();
    EXPECT_EQ(screenshot_overlay("/app0/overlay.png", 10, 20, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Runtime: console screenshot overlay registered (10,20), origin=1; capture API unavailable\n");
}

} // namespace
