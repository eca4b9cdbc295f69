// The common dialogs' state machines, and the save-data list shown through a fake window over saves
// in a temporary user directory.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "runtime/dialogs.h"
#include "runtime/file.h"
#include "runtime/savedata.h"
#include "tests/runtime/dialogs/fake_bridge.h"
#include "tests/support/child_process.h"

namespace {

using dialog_test::window;

// The top bit is set in all of these codes, so they are negative as int32_t, the type they are
// compared in: 0x80B80003 becomes -2135425021.
constexpr int32_t NOT_INITIALIZED = static_cast<int32_t>(0x80B80003u);
constexpr int32_t ALREADY = static_cast<int32_t>(0x80B80004u);
constexpr int32_t NOT_FINISHED = static_cast<int32_t>(0x80B80005u);
constexpr int32_t BUSY = static_cast<int32_t>(0x80B80006u);
constexpr int32_t BAD_VALUE = static_cast<int32_t>(0x80B8000Au);
constexpr int32_t NOT_RUNNING = static_cast<int32_t>(0x80B8000Bu);
constexpr int32_t NULL_ARGUMENT = static_cast<int32_t>(0x80B8000Du);

// The status runs 0 (not initialised), 1 (initialised), 2 (running), 3 (finished). The state
// outlives a single test, so the first calls rely on nobody having left the dialog initialised,
// and the closing msg_term() puts it back to 0.
TEST(MessageDialog, StateTableAndTheProgressBar) {
    uint8_t request[64] = {};
    uint32_t result[2] = {7, 7};
    EXPECT_EQ(msg_open(request), NOT_INITIALIZED);
    EXPECT_EQ(msg_term(), NOT_INITIALIZED);
    ASSERT_EQ(msg_init(), 0);
    EXPECT_EQ(msg_init(), ALREADY);
    EXPECT_EQ(msg_status(), 1);
    EXPECT_EQ(msg_close(), NOT_RUNNING);
    EXPECT_EQ(msg_progress(0, 50), NOT_RUNNING);
    EXPECT_EQ(msg_result(result), NOT_FINISHED);
    EXPECT_EQ(msg_open(nullptr), NULL_ARGUMENT);

    request[56] = 2;  // progress bar: runs until closed
    ASSERT_EQ(msg_open(request), 0);
    EXPECT_EQ(msg_status(), 2);
    // Progress is accepted only while the bar runs, and only with a first argument of 0.
    EXPECT_EQ(msg_progress(0, 50), 0);
    EXPECT_EQ(msg_progress(1, 50), BAD_VALUE);
    ASSERT_EQ(msg_close(), 0);
    EXPECT_EQ(msg_status(), 3);
    // Both words started as 7, so the zeros show that the call wrote them.
    ASSERT_EQ(msg_result(result), 0);
    EXPECT_EQ(result[0], 0u);
    EXPECT_EQ(result[1], 0u);
    EXPECT_EQ(msg_result(nullptr), NULL_ARGUMENT);

    request[56] = 0;  // any other mode completes at once with result value 1
    // A finished dialog can be opened again without a new msg_init().
    ASSERT_EQ(msg_open(request), 0);
    EXPECT_EQ(msg_status(), 3);
    ASSERT_EQ(msg_result(result), 0);
    EXPECT_EQ(result[1], 1u);
    EXPECT_EQ(msg_term(), 0);
    EXPECT_EQ(msg_status(), 0);
}

// Opening before initialisation answers BUSY here, where the message dialog answers
// NOT_INITIALIZED.
TEST(ErrorDialog, OpensFromInitialisedOrFinishedOnly) {
    uint32_t request[4] = {16, 0x80020003u, 1, 0};
    EXPECT_EQ(error_open(request), BUSY) << "before initialise";
    ASSERT_EQ(error_init(), 0);
    EXPECT_EQ(error_open(nullptr), NULL_ARGUMENT);
    // The first word has to be 16, the size in bytes of this four-word request; 12 is refused.
    request[0] = 12;
    EXPECT_EQ(error_open(request), BAD_VALUE);
    request[0] = 16;
    EXPECT_EQ(error_open(request), 0);
    // The first open has already finished, so the second one starts from a finished dialog and is
    // not refused as busy.
    EXPECT_EQ(error_open(request), 0) << "twice in a row";
    EXPECT_EQ(error_status(), 3);
    EXPECT_EQ(error_term(), 0);
}

TEST(OtherDialogs, ProfileAndCommerceCompleteAtOnce) {
    EXPECT_EQ(profile_open(), NOT_INITIALIZED);
    ASSERT_EQ(profile_init(), 0);
    ASSERT_EQ(profile_open(), 0);
    EXPECT_EQ(profile_status(), 3);
    // Starts at 9 so that the 0 is known to have been written. Unlike msg_result, profile_result
    // accepts a null pointer.
    int32_t result = 9;
    EXPECT_EQ(profile_result(&result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(profile_result(nullptr), 0);
    EXPECT_EQ(profile_term(), 0);
    ASSERT_EQ(commerce_init(), 0);
    ASSERT_EQ(commerce_open(), 0);
    EXPECT_EQ(commerce_status(), 3);
    EXPECT_EQ(commerce_term(), 0);
    // The second call fails because the first one already took the dialog back to its
    // uninitialised state.
    EXPECT_EQ(commerce_term(), NOT_INITIALIZED);
}

// Saves of the configured title for user 1, written as the save-data unit keeps them.
class SaveList : public ::testing::Test {
protected:
    // The dialog state is shared by the whole process, so save_term() first drops whatever an
    // earlier test left; its result is ignored because there may be nothing to end. Without it
    // save_init() could fail.
    void SetUp() override {
        runtime_file_configure(app_.path().c_str(), user_.path().c_str());
        dialog_test::Install();
        save_term();
        ASSERT_EQ(save_init(), 0);
    }
    // Takes the fake window out again, so that later tests do not go on talking to it.
    void TearDown() override {
        save_term();
        runtime_dialog_set_bridge(nullptr);
    }
    // Writes the record as the raw bytes of save_param, with over-long titles cut by snprintf. The
    // empty file "x" is there to make the save's own directory exist.
    void MakeSave(const std::string& name, const char* title, const char* subtitle, int64_t mtime) {
        const std::string system = user_.path() + "/savedata/1/UNKNOWN/" + name + ".sce_sys";
        save_param record{};
        std::snprintf(record.title, sizeof record.title, "%s", title);
        std::snprintf(record.subtitle, sizeof record.subtitle, "%s", subtitle);
        user_.Write("savedata/1/UNKNOWN/" + name + "/x", "");
        user_.Write("savedata/1/UNKNOWN/" + name + ".sce_sys/param.bin",
                    std::string(reinterpret_cast<const char*>(&record), sizeof record));
        // The first entry is the access time and the second the modification time. They are set
        // after the file is written, as writing would move the modification time to now, and the
        // list shows that time as the save's date.
        const timespec times[2] = {{mtime, 0}, {mtime, 0}};
        utimensat(AT_FDCWD, (system + "/param.bin").c_str(), times, 0);
    }
    // The open request: mode at 52, display type at 56, items at 72, user data at 112.
    int32_t Open(int32_t mode, int32_t display, const void* items, uint64_t user_data = 0x1234) {
        uint8_t request[128] = {};
        std::memcpy(request + 52, &mode, 4);
        std::memcpy(request + 56, &display, 4);
        std::memcpy(request + 72, &items, 8);
        std::memcpy(request + 112, &user_data, 8);
        return save_open(request);
    }
    struct Result {
        int32_t mode, result, value;
        char name[32];
        save_param param;
        uint64_t user_data;
    };
    // The pointers at 16 and 24 are filled in beforehand and tell save_result where to put the
    // name and the parameters. The mode, result, value and user data are read back from offsets 0,
    // 4, 8 and 32. Both pointers lead into r, so they must not be used after it is returned.
    Result Finish() {
        Result r{};
        uint8_t record[40] = {};
        char* name = r.name;
        save_param* param = &r.param;
        std::memcpy(record + 16, &name, 8);
        std::memcpy(record + 24, &param, 8);
        EXPECT_EQ(save_result(record), 0);
        std::memcpy(&r.mode, record, 4);
        std::memcpy(&r.result, record + 4, 4);
        std::memcpy(&r.value, record + 8, 4);
        std::memcpy(&r.user_data, record + 32, 8);
        return r;
    }
    orvex::test::TempDir app_, user_;
};

// The items record: names at 16 (32-byte entries), count at 24, new-item pointer at 32.
struct Items {
    uint8_t pad[16];
    const char (*names)[32];
    int32_t count;
    int32_t pad2;
    // When null, the list has no new-save entry and starts with the first name.
    const void* new_item;
};

// The empty middle name is skipped by the list: these three names give two entries, and the
// new-save entry makes three.
const char names3[3][32] = {"SAVE_A", "", "SAVE_B"};

// A choice is picked up by save_status(): it reports 2 while the window is open and 3 once the
// window has an answer, so it has to be called before Finish().
TEST_F(SaveList, ChoosingTheNewSaveOrASaveFromTheList) {
    MakeSave("SAVE_A", "First", "", 86400 * 365);
    MakeSave("SAVE_B", "Second", "Chapter 2", 86400 * 366);
    const int marker = 1;
    Items items{{}, names3, 3, 0, &marker};
    ASSERT_EQ(Open(1, 2, &items), 0);
    EXPECT_EQ(save_status(), 2);
    EXPECT_EQ(window.title, "Load game");
    ASSERT_EQ(window.labels.size(), 3u);
    EXPECT_EQ(window.labels[0], "New save");
    EXPECT_EQ(window.pictures[0], "");
    char date[32];
    // Day 366 after the epoch is 1971-01-02 in UTC, but the label shows local time, so the
    // expected text is made with localtime_r and holds in any time zone.
    const std::time_t t = 86400 * 366;
    std::tm local{};
    localtime_r(&t, &local);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
    EXPECT_EQ(window.labels[2], std::string("Second\nChapter 2\n") + date);
    EXPECT_EQ(std::count(window.labels[1].begin(), window.labels[1].end(), '\n'), 1) << "no subtitle: two lines";
    EXPECT_EQ(window.pictures[1], user_.path() + "/savedata/1/UNKNOWN/SAVE_A.sce_sys/icon0.png");

    // Choosing the new save gives result 0 and value 1 like any other choice; the empty name is
    // what tells it apart.
    window.choice = 0;  // the new-save entry
    EXPECT_EQ(save_status(), 3);
    Result r = Finish();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.value, 1);
    EXPECT_STREQ(r.name, "");
    EXPECT_EQ(r.user_data, 0x1234u);
    EXPECT_EQ(r.mode, 1);

    ASSERT_EQ(Open(1, 2, &items), 0);
    // The choice counts the entries shown, with the new save as 0 and SAVE_A as 1, so 2 is SAVE_B.
    window.choice = 2;
    EXPECT_EQ(save_status(), 3);
    r = Finish();
    EXPECT_STREQ(r.name, "SAVE_B");
    EXPECT_STREQ(r.param.title, "Second");

    // Display type 1 titles the window as saving, where type 2 above titled it as loading.
    ASSERT_EQ(Open(1, 1, &items), 0);
    EXPECT_EQ(window.title, "Save game");
    // This negative choice stands for cancelling: result 1, value 0 and no name.
    window.choice = -2;
    EXPECT_EQ(save_status(), 3);
    r = Finish();
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.value, 0);
    EXPECT_STREQ(r.name, "");
}

// Opening succeeds in all of these cases and the dialog then finishes as cancelled (result 1), so
// the caller learns of it from the result and not from an error of the open call.
TEST_F(SaveList, WithoutEntriesOrWindowTheListIsCancelled) {
    Items none{{}, nullptr, 0, 0, nullptr};
    ASSERT_EQ(Open(1, 3, &none), 0);
    EXPECT_EQ(window.begins, 0) << "no entries: the overlay is not asked";
    EXPECT_EQ(save_status(), 3);
    Result r = Finish();
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.value, 0);
    ASSERT_EQ(Open(1, 3, nullptr), 0);
    EXPECT_EQ(window.begins, 0);

    // Here there are entries to show, so the missing window alone causes the cancelling.
    window.present = false;
    Items items{{}, names3, 3, 0, nullptr};
    ASSERT_EQ(Open(1, 3, &items), 0);
    EXPECT_EQ(save_status(), 3);
    r = Finish();
    EXPECT_EQ(r.result, 1);
}

TEST_F(SaveList, LabelsOfMissingRecordsAndLongTitles) {
    const std::string long_title(100, 'T'), long_subtitle(100, 'S');
    MakeSave("LONG", long_title.c_str(), long_subtitle.c_str(), 0);
    const char names[2][32] = {"MISSING", "LONG"};
    Items items{{}, names, 2, 0, nullptr};
    ASSERT_EQ(Open(1, 1, &items), 0);
    ASSERT_EQ(window.labels.size(), 2u);
    EXPECT_EQ(window.labels[0], "MISSING") << "no param.bin: the directory name";
    // Title and subtitle are each cut to 60 characters, so the title with its line break takes 0
    // to 60 and the subtitle with its own 61 to 121. A date of 16 characters then gives 138, well
    // within the 199 allowed.
    EXPECT_EQ(window.labels[1].substr(0, 61), std::string(60, 'T') + "\n");
    EXPECT_EQ(window.labels[1].substr(61, 61), std::string(60, 'S') + "\n");
    EXPECT_LE(window.labels[1].size(), 199u);
}

// Mode 5 keeps running until save_close() and ends with value 0, while mode 2 is finished as soon
// as it is opened, with value 1. The second open needs no new save_init().
TEST_F(SaveList, OtherModesCompleteAtOnceOrRunAsAProgressBar) {
    ASSERT_EQ(Open(5, 1, nullptr), 0);
    EXPECT_EQ(save_status(), 2);
    EXPECT_EQ(save_progress(0, 10), 0);
    EXPECT_EQ(save_close(), 0);
    EXPECT_EQ(Finish().value, 0);
    ASSERT_EQ(Open(2, 1, nullptr), 0);
    EXPECT_EQ(save_status(), 3);
    EXPECT_EQ(Finish().value, 1);
    EXPECT_EQ(save_ready(), 1);
}

} // namespace
