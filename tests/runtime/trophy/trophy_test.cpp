// Trophy unlocks recorded in a real state file in a temporary folder, and the cards they show.
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/trophy.h"
#include "tests/support/child_process.h"

namespace {

using orvex::test::ReadFile;
using orvex::test::TempDir;

// Ids passed to the card callback, in call order. note_card receives no context argument, so the
// list is global; it has no lock, so unlocks from several threads must not run while note_card is
// installed.
std::vector<int> cards;
void note_card(int id) {
    cards.push_back(id);
}

// Gives each test an empty card list and its own state file path, handed to the runtime through
// ORVEX_TROPHY_FILE. The file does not exist until an unlock or the test itself writes it.
class Trophies : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ORVEX_TROPHY_FILE", path_.c_str(), 1);
        cards.clear();
        runtime_trophy_set_card(note_card);
    }
    void TearDown() override {
        // The callback and the variable belong to the whole process, so they are undone here;
        // otherwise later tests would still reach note_card and a folder that is gone.
        runtime_trophy_set_card(nullptr);
        unsetenv("ORVEX_TROPHY_FILE");
    }
    int32_t Unlock(int id) {
        // Starts at 0 so that the -1 expected below shows that the call really wrote it.
        int32_t platinum = 0;
        const int32_t r = trophy_unlock(1, 2, id, &platinum);
        EXPECT_EQ(platinum, -1);
        return r;
    }
    // Must stay above path_: members are initialised in declaration order, and path_ is built from
    // dir_.
    TempDir dir_;
    const std::string path_ = dir_ / "trophies.json";
};

const std::string time_re = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ";

TEST_F(Trophies, TheFirstUnlockCreatesTheFileAndARepeatLeavesItAsItWas) {
    ASSERT_EQ(Unlock(5), 0);
    const std::string first = ReadFile(path_);
    // Ids are written with three digits, so 5 becomes "005", and the file ends with a newline.
    EXPECT_TRUE(std::regex_match(first, std::regex("\\{\"unlocked\":\\{\"005\":\"" + time_re + "\"\\}\\}\n"))) << first;
    ASSERT_EQ(Unlock(5), 0);
    EXPECT_EQ(ReadFile(path_), first);
    EXPECT_EQ(cards, (std::vector<int>{5, 5})) << "the card shows again";
    EXPECT_FALSE(orvex::test::ReadFile(path_ + ".tmp").size()) << "no temporary file stays";
}

TEST_F(Trophies, MembersAreRewrittenInIdOrderKeepingTheirTimesAndDroppingUnknownIds) {
    // The input is out of order, has an id past the range (130) and names 003 twice. The rewrite
    // sorts, drops 130 and keeps the later value for 003, so unlocking 5 leaves 003, 005 and 007.
    dir_.Write("trophies.json",
               "{\"unlocked\":{\"007\":\"2020-01-01T00:00:07Z\",\"130\":\"2020-01-01T00:01:30Z\",\"003\":\"old\","
               "\"003\":\"2020-01-01T00:00:03Z\"}}\n");
    ASSERT_EQ(Unlock(5), 0);
    const std::string text = ReadFile(path_);
    EXPECT_TRUE(std::regex_match(text, std::regex("\\{\"unlocked\":\\{\"003\":\"2020-01-01T00:00:03Z\",\"005\":\"" +
                                                  time_re + "\",\"007\":\"2020-01-01T00:00:07Z\"\\}\\}\n")))
        << text;
}

TEST_F(Trophies, IdsOutsideTheRangeShowACardFromTheGameButNothingFromTheControlDirectory) {
    // The game's call succeeds and shows a card for 200 although nothing is stored, while the
    // control directory's call below refuses the same id with -1.
    ASSERT_EQ(Unlock(200), 0);
    EXPECT_FALSE(orvex::test::ReadFile(path_).size()) << "nothing recorded";
    EXPECT_EQ(cards, (std::vector<int>{200}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(runtime_kelvane_unlock(200), -1);
    EXPECT_EQ(runtime_kelvane_unlock(-1), -1);
    EXPECT_EQ(runtime_kelvane_unlock(9), 0);
    // The capture spans all three calls, so the exact match also shows that the two refused ones
    // print nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Kelvane: trophy 9 unlocked on request\n");
    EXPECT_EQ(cards, (std::vector<int>{200, 9}));
    EXPECT_NE(ReadFile(path_).find("\"009\":"), std::string::npos);
}

TEST_F(Trophies, TwoThreadsUnlockingAtOnceLoseNothing) {
    // note_card appends to an unlocked vector, so the callback is removed before two threads
    // unlock at once.
    runtime_trophy_set_card(nullptr);
    std::thread a([] {
        // Even ids go through the game's call and odd ids through the control directory's, so both
        // entry points compete for the same file and a lost update would show as a missing id.
        for (int id = 0; id < 128; id += 2) trophy_unlock(1, 1, id, nullptr);
    });
    std::thread b([] {
        for (int id = 1; id < 128; id += 2) runtime_kelvane_unlock(id);
    });
    a.join();
    b.join();
    const std::string text = ReadFile(path_);
    for (int id = 0; id < 128; ++id) {
        // The longest member text, "127": with its quotes and colon, takes 6 characters plus the
        // terminator, so 8 bytes are enough.
        char member[8];
        std::snprintf(member, sizeof member, "\"%03d\":", id);
        EXPECT_NE(text.find(member), std::string::npos) << member;
    }
}

// A rewrite that fails part way (here: the file-size limit) keeps every unlock already recorded.
TEST_F(Trophies, AFailedRewriteKeepsTheOldFile) {
    // 100 entries of 28 characters, 99 commas and the 16 characters around them make 2915 bytes,
    // well over the 1024-byte limit set below, so a complete rewrite cannot succeed.
    std::string old = "{\"unlocked\":{";
    for (int id = 10; id < 110; ++id) {
        char member[40];
        std::snprintf(member, sizeof member, "%s\"%03d\":\"2020-01-01T00:00:00Z\"", id == 10 ? "" : ",", id);
        old += member;
    }
    old += "}}\n";
    dir_.Write("trophies.json", old);
    auto unlock_under_a_size_limit = [] {
        // By default SIGXFSZ ends the process. Ignoring it makes the oversized write return an
        // error instead, so the runtime's own failure handling is what runs.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        trophy_unlock(1, 1, 5, nullptr);
        // Leaves without running destructors, so the child process does not remove the temporary
        // folder that the parent still has to read.
        std::_Exit(0);
    };
    // The limit and the ignored signal are set in the death test's child process, so they do not
    // affect the tests that follow.
    EXPECT_EXIT(unlock_under_a_size_limit(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadFile(path_), old);
}

TEST_F(Trophies, WithoutAStateFileUnlocksStillShowTheirCards) {
    unsetenv("ORVEX_TROPHY_FILE");
    ASSERT_EQ(Unlock(3), 0);
    EXPECT_EQ(cards, (std::vector<int>{3}));
}

// The first 8 bytes of a record give its size. Sizes 9 and 4103 are cleared, their neighbours 8
// and 4104 are left alone, and all four calls still return 0.
TEST(TrophyCalls, RecordsAreClearedByTheirOwnSize) {
    struct Case {
        uint64_t size;
        bool cleared;
    } cases[] = {{8, false}, {9, true}, {4103, true}, {4104, false}};
    for (const Case& c : cases) {
        std::vector<uint8_t> details(4200, 0xEE), data(4200, 0xEE);
        std::memcpy(details.data(), &c.size, 8);
        std::memcpy(data.data(), &c.size, 8);
        EXPECT_EQ(trophy_game_info(1, 1, details.data(), data.data()), 0);
        EXPECT_EQ(details[8] == 0, c.cleared) << c.size;
        EXPECT_EQ(data[8] == 0, c.cleared) << c.size;
        if (c.cleared) {
            // For size 9, byte 8 is both the first and the last byte cleared, and byte 9 must
            // still hold 0xEE.
            EXPECT_EQ(details[c.size - 1], 0) << c.size;
            EXPECT_EQ(details[c.size], 0xEE) << "nothing past the record";
        }
        EXPECT_EQ(trophy_info(1, 1, 3, details.data(), nullptr), 0);
    }
    uint8_t flags[16];
    uint32_t count = 7;
    // Filled with ones and 7 so that the zeros expected below must come from the call; flags[15]
    // is the last of the 16 bytes.
    std::memset(flags, 0xFF, sizeof flags);
    EXPECT_EQ(trophy_unlock_state(1, 1, flags, &count), 0);
    EXPECT_EQ(flags[15], 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(trophy_unlock_state(0, 1, flags, &count), static_cast<int32_t>(0x80551604u));
    EXPECT_EQ(trophy_release(0), static_cast<int32_t>(0x80551604u));
    EXPECT_EQ(trophy_release(3), 0);
    EXPECT_EQ(trophy_context(nullptr), static_cast<int32_t>(0x80551604u));
}

} // namespace
