// System modules and the app content as a game meets them: guests through the real loader, with and
// without a content profile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

using orvex::test::ChildResult;
using orvex::test::RunChild;
using orvex::test::TempDir;

// A profile with the values 1, 3, 5, 7 and 9.
std::string Profile() {
    // The file is an eight-character tag followed by five four-byte words with the low byte first,
    // 8 + 5 * 4 = 28 bytes in all.
    std::string profile = "ORVEXC01";
    for (uint8_t v : {1, 3, 5, 7, 9}) {
        // The braces build the string from a list of characters, so the three zero bytes count
        // towards its length; value 9 is appended as 09 00 00 00.
        profile += std::string{static_cast<char>(v), 0, 0, 0};
    }
    return profile;
}

// The temporary directory is a local of this function, so the profile written into it stays in
// place until RunChild has returned.
ChildResult RunGuest(const std::string& guest, bool with_profile) {
    TempDir dir;
    std::vector<std::string> args = {std::string(ORVEX_GUEST_DIR) + "/" + guest + ".bin", "--cpu-only"};
    if (with_profile) {
        args.push_back("--content-profile");
        args.push_back(dir.Write("profile.bin", Profile()));
    }
    return RunChild(orvex::test::OrvexBinary(), args);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(AppContent, ModulesAndParametersAnswerFromTheProfile) {
    const ChildResult r = RunGuest("content_calls", true);
    EXPECT_EQ(r.exit_code, 7) << r.out << r.err;
    // Each line is searched for on its own, so their order in the output is not checked. Parameter
    // 4 answers 9, the last of the five profile values when counted from 0, and the second load
    // raises the count to 2 instead of failing.
    for (const char* line : {
             "Runtime: AppContent host provider loaded; references=1\n",
             "Runtime: system module 0x25 loaded (host implementation)\n",
             "Runtime: AppContent initialized; offline base-game profile, no mounted add-ons\n",
             "Runtime: AppContent parameter 4 = 9\n",
             "Runtime: AppContent host provider loaded; references=2\n",
             "Runtime: AppContent references=0, initialized=0, parameter queries=6, list queries=1\n",
         }) {
        EXPECT_TRUE(Contains(r.out, line)) << line << "\n" << r.out;
    }
}

TEST(AppContent, MisuseTheOfflineProfileCannotAnswerStops) {
    struct Case {
        const char* guest;
        bool with_profile;
        const char* line;
    } cases[] = {
        {"content_query_after_unload", true, "STOP: AppContent query before initialization\n"},
        {"content_load_without_profile", false, "STOP: AppContent needs --content-profile\n"},
        {"content_init_before_load", true, "STOP: AppContent called before module load\n"},
        {"content_init_before_load", false, "STOP: AppContent needs --content-profile\n"},
        {"content_service_label", true, "STOP: nonzero AppContent service label unsupported\n"},
    };
    // Standard error is compared as a whole, so a stop must print its one line there and nothing
    // else. The guest that initializes before loading runs twice: with a profile the stop names
    // the missing load, without one the missing profile.
    for (const Case& c : cases) {
        const ChildResult r = RunGuest(c.guest, c.with_profile);
        EXPECT_EQ(r.exit_code, 21) << c.guest;
        EXPECT_EQ(r.err, c.line) << c.guest;
    }
}

} // namespace
