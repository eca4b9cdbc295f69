// Save data on a real user directory in a temporary folder: mounts, parameters, icons, searches,
// deletes, the save-data memory, and guest names that must never reach outside the save root.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/file.h"
#include "runtime/savedata.h"
#include "tests/support/child_process.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/fresh_process.h"

namespace {

using orvex::test::ReadFile;
using orvex::test::TempDir;
namespace fs = std::filesystem;

// Cast to the negative signed values that the int32_t results carry; success is 0.
constexpr int32_t BAD_ARGUMENT = static_cast<int32_t>(0x809F0000u);
constexpr int32_t NOT_INITIALIZED = static_cast<int32_t>(0x809F0001u);
constexpr int32_t NOT_MOUNTED = static_cast<int32_t>(0x809F0004u);
constexpr int32_t EXISTS = static_cast<int32_t>(0x809F0007u);
constexpr int32_t NOT_FOUND = static_cast<int32_t>(0x809F0008u);
constexpr int32_t HOST_FAILED = static_cast<int32_t>(0x809F000Bu);
constexpr int32_t NO_SLOT = static_cast<int32_t>(0x809F000Cu);
constexpr int32_t BUSY = static_cast<int32_t>(0x809F000Du);
constexpr int32_t BAD_USER = static_cast<int32_t>(0x809F0011u);
constexpr int32_t NO_MEMORY = static_cast<int32_t>(0x809F0012u);

// Mode bits that can be combined. A mode of 0 opens only a save that already exists.
constexpr uint32_t create_if_missing = 32, create_new = 4, read_only = 1;

// The guest's mount request: user id at 0, title at 8, name at 16, mode at 40.
struct MountRequest {
    int32_t user_id;
    int32_t pad0;
    const char* title;
    const char* name;
    uint8_t pad1[16];
    uint32_t mode;
    uint32_t pad2;
};
static_assert(offsetof(MountRequest, name) == 16 && offsetof(MountRequest, mode) == 40);

// What a mount gives back: the mount point as text, and a status that is 1 when the save was
// created and 0 when it was already there.
struct MountResult {
    char point[28];
    uint32_t status;
    uint8_t rest[32];
};
static_assert(sizeof(MountResult) == 64);

// A null title selects the game's own title, which is UNKNOWN in these tests.
struct DeleteRequest {
    int32_t user_id;
    int32_t pad;
    const char* title;
    const char* name;
};

// A user directory of its own with no standard mounts in the shared table, initialised.
class SaveData : public ::testing::Test {
protected:
    // Configuring adds the five standard mounts to a table that save mounts share. They are taken
    // out again so that all sixteen save slots fit.
    void SetUp() override {
        runtime_file_configure(app_.path().c_str(), user_.path().c_str());
        for (const char* prefix : {"/app0", "/hostapp", "/temp0", "/download0", "/data"}) {
            runtime_file_unmount(prefix);
        }
        save_initialize();
    }
    // Slots are unmounted before the terminate, since afterwards save_umount only answers
    // NOT_INITIALIZED. Answers for slots that hold nothing are ignored.
    void TearDown() override {
        for (int i = 0; i < 16; ++i) save_umount(("/savedata" + std::to_string(i)).c_str());
        save_terminate();
    }

    // Builds the guest request in place; its pointers are the caller's own, so the strings need to
    // live only until the call returns.
    int32_t Mount(const char* name, uint32_t mode, MountResult* result, const char* title = nullptr, int user = 1) {
        MountRequest request{user, 0, title, name, {}, mode, 0};
        return save_mount(&request, result);
    }
    // The host directory holding one user's saves of one title, to which a save name is appended.
    // The default title is the one a null title leads to.
    std::string Root(int user = 1, const char* title = "UNKNOWN") const {
        return user_.path() + "/savedata/" + std::to_string(user) + "/" + title;
    }

    TempDir app_, user_;
};

TEST_F(SaveData, MountCreatesTheDirectoryWithItsSystemSiblingAndAZeroRecord) {
    MountResult result{};
    // Captures from before the first mount: the text is compared whole further down, so an extra
    // or missing line fails too.
    testing::internal::CaptureStdout();
    ASSERT_EQ(Mount("SAVE0", create_if_missing, &result), 0);
    EXPECT_STREQ(result.point, "/savedata0");
    EXPECT_EQ(result.status, 1u);
    EXPECT_TRUE(fs::is_directory(Root() + "/SAVE0"));
    EXPECT_EQ(fs::file_size(Root() + "/SAVE0.sce_sys/param.bin"), 1328u);
    ASSERT_EQ(save_umount("/savedata0"), 0);
    // Slot 0 is free again, so the same mount point comes back, now with status 0 because the
    // directory exists.
    ASSERT_EQ(Mount("SAVE0", create_if_missing | read_only, &result), 0);
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Runtime: save data 'SAVE0' mounted at /savedata0 (created)\n"
              "Runtime: save data 'SAVE0' mounted at /savedata0 (existing, read-only)\n");

    // The guest file system reaches the save directory through the mount point.
    char host[600];
    ASSERT_EQ(runtime_file_translate("/savedata0/a.bin", host, sizeof host), 0);
    EXPECT_EQ(std::string(host), Root() + "/SAVE0/a.bin");

    // SAVE0 is still mounted here. Mounting it again is BUSY, yet asking to create it anew answers
    // EXISTS, so the existence of the save decides first in that mode.
    EXPECT_EQ(Mount("SAVE0", create_if_missing, &result), BUSY);
    EXPECT_EQ(Mount("SAVE0", create_new, &result), EXISTS);
    EXPECT_EQ(Mount("NONE", 0, &result), NOT_FOUND);
    EXPECT_EQ(Mount("SAVE1", create_if_missing, &result, nullptr, -1), BAD_USER);
    EXPECT_EQ(Mount(nullptr, create_if_missing, &result), BAD_ARGUMENT);
    EXPECT_EQ(save_mount(nullptr, &result), BAD_ARGUMENT);
}

TEST_F(SaveData, SixteenSlotsAndTheSharedMountTable) {
    MountResult result{};
    for (int i = 0; i < 16; ++i) {
        // The temporary string lives until the end of the full expression, so its pointer stays
        // valid through the call.
        ASSERT_EQ(Mount(("S" + std::to_string(i)).c_str(), create_if_missing, &result), 0) << i;
    }
    EXPECT_EQ(Mount("S16", create_if_missing, &result), NO_SLOT);
    for (int i = 0; i < 16; ++i) save_umount(("/savedata" + std::to_string(i)).c_str());

    // With the five standard mounts, the table holds eleven save mounts: the twelfth is refused and
    // its slot stays free.
    runtime_file_configure(app_.path().c_str(), user_.path().c_str());
    // Mode 0 is enough: the first loop left these directories on disk.
    for (int i = 0; i < 11; ++i) ASSERT_EQ(Mount(("S" + std::to_string(i)).c_str(), 0, &result), 0) << i;
    // Slots are still free, so the refusal comes from the full shared table and carries another
    // code than NO_SLOT.
    EXPECT_EQ(Mount("S11", 0, &result), HOST_FAILED);
    // Frees a slot and a table entry together; S11 then takes slot 0, the lowest free one.
    ASSERT_EQ(save_umount("/savedata0"), 0);
    EXPECT_EQ(Mount("S11", 0, &result), 0);
    EXPECT_STREQ(result.point, "/savedata0");
}

TEST_F(SaveData, DirectoryNames) {
    // Dots are allowed inside a name but not at its start or doubled. The last two rows mark the
    // length limit: 31 characters pass, 32 do not, which fits a 32-byte field with its terminator.
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {{"a", true},          {"a.b", true},  {"a.b.c", true}, {".a", false},   {"/a", false},
                 {"a/b", false},       {"a\\b", false}, {"\\a", false}, {"a..b", false}, {"", false},
                 {"0123456789012345678901234567890", true}, {"01234567890123456789012345678901", false}};
    for (const Case& c : cases) {
        MountResult result{};
        const int32_t got = Mount(c.name, create_if_missing, &result);
        EXPECT_EQ(got == 0, c.valid) << c.name << " " << std::hex << got;
        // Releases the slot, so the table may grow past sixteen valid names without running out.
        if (got == 0) save_umount(result.point);
        save_param record{};
        // Reads as: a valid name must have a readable record, even after its unmount. For an
        // invalid name either answer passes.
        EXPECT_EQ(runtime_savedata_param(1, c.name, &record) != -1 || !c.valid, true) << c.name;
    }
}

TEST_F(SaveData, TitlesThatAreNotOnePlainNameAreRefusedAndTouchNothing) {
    // Saves of the game's own title exist; a delete with title ".." and name "1" would remove them.
    MountResult result{};
    ASSERT_EQ(Mount("1", create_if_missing, &result, "GAME"), 0);
    save_umount(result.point);
    // The user directory's parent is shared with other programs: only a change there counts.
    const fs::path outside = fs::path(user_.path()).parent_path();
    // Remembered before the attempts, so an x that another program left there does not fail the
    // test.
    const bool outside_x_existed = fs::exists(outside / "x");
    for (const char* title : {"..", "a/b", "../../x", "..\\x", "."}) {
        EXPECT_EQ(Mount("1", create_if_missing, &result, title), BAD_ARGUMENT) << title;
        // With ".." the path savedata/1/../1 is savedata/1 itself, so a delete that let it through
        // would take all saves of user 1.
        DeleteRequest request{1, 0, title, "1"};
        EXPECT_EQ(save_delete(&request), BAD_ARGUMENT) << title;
    }
    // The first check shows the deletes removed nothing; the others look where the mounts would
    // have landed. For example savedata/1/../../x is x in the user directory, and "a/b" would
    // leave savedata/1/a.
    EXPECT_TRUE(fs::is_directory(Root(1, "GAME") + "/1"));
    EXPECT_FALSE(fs::exists(user_.path() + "/savedata/x"));
    EXPECT_FALSE(fs::exists(fs::path(user_.path()) / "x"));
    EXPECT_EQ(fs::exists(outside / "x"), outside_x_existed);
    EXPECT_FALSE(fs::exists(fs::path(user_.path()) / "savedata" / "1" / "a"));
}

TEST_F(SaveData, ParametersAndIcon) {
    MountResult result{};
    ASSERT_EQ(Mount("P", create_if_missing, &result), 0);
    EXPECT_EQ(save_set_param("/savedata0", 1, "Chapter one", 100), 0);
    EXPECT_EQ(save_set_param("/savedata0", 2, "Subtitle text", 3), 0);  // cut to the size
    const uint32_t user_param = 0xABCD;
    // Parameter 4 is a 32-bit number and takes exactly four bytes; three are refused, not padded.
    // Parameter 5, the modification time, cannot be set at all.
    EXPECT_EQ(save_set_param("/savedata0", 4, &user_param, 4), 0);
    EXPECT_EQ(save_set_param("/savedata0", 4, &user_param, 3), BAD_ARGUMENT);
    EXPECT_EQ(save_set_param("/savedata0", 5, &user_param, 4), BAD_ARGUMENT);
    EXPECT_EQ(save_set_param("/savedata7", 1, "x", 1), NOT_MOUNTED);

    // Four bytes hold "Cha" and its terminator: text is cut to the buffer, stays terminated, and
    // the written count of 4 includes the terminator.
    char title[4];
    uint64_t written = 0;
    ASSERT_EQ(save_get_param("/savedata0", 1, title, sizeof title, &written), 0);
    EXPECT_STREQ(title, "Cha");
    EXPECT_EQ(written, 4u);
    char subtitle[64];
    ASSERT_EQ(save_get_param("/savedata0", 2, subtitle, sizeof subtitle, nullptr), 0);
    EXPECT_STREQ(subtitle, "Sub");
    uint32_t got_param = 0;
    ASSERT_EQ(save_get_param("/savedata0", 4, &got_param, 4, &written), 0);
    EXPECT_EQ(got_param, 0xABCDu);
    EXPECT_EQ(written, 4u);

    // The modification time comes from the file, not from the record.
    const std::string param_bin = Root() + "/P.sce_sys/param.bin";
    // The first entry is the access time and the second the modification time; they differ so that
    // reading the wrong one is noticed.
    const timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, param_bin.c_str(), times, 0), 0);
    int64_t mtime = 0;
    ASSERT_EQ(save_get_param("/savedata0", 5, &mtime, 8, &written), 0);
    EXPECT_EQ(mtime, 1234567890);
    // The time needs all eight bytes of room; unlike text it is not cut to fit.
    EXPECT_EQ(save_get_param("/savedata0", 5, &mtime, 7, &written), BAD_ARGUMENT);
    save_param whole{};
    // Parameter 0 returns the whole record, and its time too is taken from the file.
    ASSERT_EQ(save_get_param("/savedata0", 0, &whole, sizeof whole, &written), 0);
    EXPECT_EQ(whole.mtime, 1234567890);
    EXPECT_STREQ(whole.title, "Chapter one");

    const char png[] = "\x89PNG\r\n\x1a\n....";
    // The layout in which the call reads the icon: data pointer at 0, size at 16.
    struct {
        const void* data;
        uint64_t pad;
        // The size leaves out the literal's terminator, so the file must equal the bytes without
        // it.
        uint64_t size;
    } icon{png, 0, sizeof png - 1};
    ASSERT_EQ(save_icon("/savedata0", &icon), 0);
    EXPECT_EQ(ReadFile(Root() + "/P.sce_sys/icon0.png"), std::string(png, sizeof png - 1));
    char icon_path[800];
    ASSERT_EQ(runtime_savedata_icon(1, "P", icon_path, sizeof icon_path), 0);
    EXPECT_EQ(std::string(icon_path), Root() + "/P.sce_sys/icon0.png");
    EXPECT_EQ(runtime_savedata_icon(1, "P", icon_path, 10), -1) << "a path that does not fit is refused";

    // A record that cannot be written is an error, not a success.
    fs::remove(param_bin);
    // A directory in the record's place makes the write fail whatever rights the test runs with,
    // which removing write permission would not do for root.
    fs::create_directory(param_bin);
    EXPECT_EQ(save_set_param("/savedata0", 1, "again", 5), HOST_FAILED);
}

// A write cut short (here by a file-size limit) leaves the record and the icon as they were.
TEST_F(SaveData, AWriteCutShortKeepsTheOldRecordAndIcon) {
    MountResult result{};
    ASSERT_EQ(Mount("CUT", create_if_missing, &result), 0);
    ASSERT_EQ(save_set_param("/savedata0", 1, "Chapter one", 100), 0);
    // The old icon's 300 bytes fit under the 512-byte limit used below; the new icon's 2000 and
    // the record's 1328 do not, so both writes are cut short.
    const std::string old_icon(300, 'i');
    struct {
        const void* data;
        uint64_t pad;
        uint64_t size;
    } icon{old_icon.data(), 0, old_icon.size()};
    ASSERT_EQ(save_icon("/savedata0", &icon), 0);

    const std::string new_icon(2000, 'n');
    icon = {new_icon.data(), 0, new_icon.size()};
    // The results are carried out of the callback and checked afterwards, so no failure report is
    // written while the limit holds.
    int32_t param_result = 0, icon_result = 0;
    orvex::test::WithFileSizeLimit(512, [&] {
        param_result = save_set_param("/savedata0", 1, "Chapter two", 100);
        icon_result = save_icon("/savedata0", &icon);
    });

    EXPECT_EQ(param_result, HOST_FAILED);
    EXPECT_EQ(icon_result, HOST_FAILED);
    // Old contents at full size show that the failed write never touched the record in place.
    EXPECT_EQ(fs::file_size(Root() + "/CUT.sce_sys/param.bin"), 1328u);
    char title[32];
    ASSERT_EQ(save_get_param("/savedata0", 1, title, sizeof title, nullptr), 0);
    EXPECT_STREQ(title, "Chapter one");
    EXPECT_EQ(ReadFile(Root() + "/CUT.sce_sys/icon0.png"), old_icon);
}

// Names that would reach the unit's own entries: a save's system directory, a title's save-data memory.
TEST_F(SaveData, NamesThatAliasTheLayoutAreRefused) {
    MountResult result{};
    // Leaves both X and X.sce_sys on disk; the second is the entry that the names below try to
    // reach.
    ASSERT_EQ(Mount("X", create_if_missing, &result), 0);
    ASSERT_EQ(save_umount(result.point), 0);
    // The save-data memory file, as its setup makes it (the setup itself stays for the process).
    fs::create_directories(Root() + ".memory");
    std::ofstream(Root() + ".memory/memory.dat") << std::string(64, '\0');
    // As a title this names the directory beside the title's own saves, where the memory file
    // lies.
    const std::string memory_title = "UNKNOWN.memory";
    // A dot inside a name is fine in general, as "a.b" is, so this refusal is about the suffix
    // itself.
    EXPECT_EQ(Mount("X.sce_sys", create_if_missing, &result), BAD_ARGUMENT);
    EXPECT_EQ(Mount("memory.dat", create_if_missing, &result, memory_title.c_str()), BAD_ARGUMENT);
    DeleteRequest system_dir{1, 0, nullptr, "X.sce_sys"};
    EXPECT_EQ(save_delete(&system_dir), BAD_ARGUMENT);
    DeleteRequest memory_file{1, 0, memory_title.c_str(), "memory.dat"};
    EXPECT_EQ(save_delete(&memory_file), BAD_ARGUMENT);
    save_param record{};
    EXPECT_EQ(runtime_savedata_param(1, "X.sce_sys", &record), -1);
    // Sizes unchanged: neither the mounts nor the deletes reached the record or the memory file.
    // The checks after them look for the directories that a mount let through could have made.
    EXPECT_EQ(fs::file_size(Root() + "/X.sce_sys/param.bin"), 1328u);
    EXPECT_EQ(fs::file_size(Root() + ".memory/memory.dat"), 64u);
    EXPECT_FALSE(fs::exists(Root() + ".memory/memory.dat/sce_sys"));
    EXPECT_FALSE(fs::exists(Root() + "/X.sce_sys.sce_sys"));
}

TEST_F(SaveData, UmountFreesTheSlotsOwnMountPoint) {
    MountResult result{};
    // Slots are handed out from the lowest, so the fourth save gets number 3.
    for (const char* name : {"A", "B", "C", "D"}) ASSERT_EQ(Mount(name, create_if_missing, &result), 0);
    EXPECT_STREQ(result.point, "/savedata3");
    // The leading zero is accepted and the text read as slot 3. What must be removed is the mount
    // made for that slot, "/savedata3", not the text passed in, or the old mount would stay in the
    // table.
    ASSERT_EQ(save_umount("/savedata03"), 0);
    char host[600];
    EXPECT_NE(runtime_file_translate("/savedata3/x", host, sizeof host), 0) << "slot 3's own mount went with it";
    EXPECT_EQ(save_umount("/savedata3"), NOT_FOUND) << "slot 3 is free";
    // One past the last slot, 15.
    EXPECT_EQ(save_umount("/savedata16"), NOT_FOUND);
    EXPECT_EQ(save_umount("/elsewhere0"), NOT_FOUND);
}

TEST_F(SaveData, DeleteOfAMountedSaveReleasesItsSlotAndMount) {
    MountResult result{};
    ASSERT_EQ(Mount("DEL", create_if_missing, &result), 0);
    // The save is still mounted when it is deleted, so the delete has to release the slot and the
    // mount as well as remove the files.
    DeleteRequest request{1, 0, nullptr, "DEL"};
    testing::internal::CaptureStdout();
    ASSERT_EQ(save_delete(&request), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Runtime: save data 'DEL' deleted\n");
    EXPECT_FALSE(fs::exists(Root() + "/DEL"));
    EXPECT_FALSE(fs::exists(Root() + "/DEL.sce_sys"));
    char host[600];
    EXPECT_NE(runtime_file_translate("/savedata0/x", host, sizeof host), 0);
    EXPECT_EQ(save_umount("/savedata0"), NOT_FOUND);
    // A second delete finds nothing, and says so.
    EXPECT_EQ(save_delete(&request), NOT_FOUND);
    ASSERT_EQ(Mount("DEL", create_if_missing, &result), 0) << "the freed slot and name can be used again";
}

// The result record: hits at 0, names at 8, capacity at 16, set count at 20, records at 24, infos at 32.
struct SearchResult {
    uint32_t hits;
    uint32_t pad;
    char (*names)[32];
    uint32_t capacity;
    uint32_t set;
    save_param* params;
    uint8_t* infos;
};
// As the searches below show, key 0 sorts by name, 1 by the user parameter and 3 by modification
// time; order 0 is ascending and 1 descending.
struct SearchCondition {
    int32_t user_id;
    int32_t pad;
    const char* title;
    const char* pattern;
    uint32_t key;
    uint32_t order;
};

TEST_F(SaveData, SearchesMatchSortAndFillTheirCapacity) {
    MountResult result{};
    const char* names[] = {"SAVE0", "SAVE", "ASAVE", "SAVE00", "B"};
    // Belongs to the names by index, and is chosen so that sorting by it gives another order than
    // sorting by name.
    const uint32_t user_params[] = {5, 1, 4, 2, 3};
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(Mount(names[i], create_if_missing, &result), 0);
        save_set_param(result.point, 4, &user_params[i], 4);
        save_umount(result.point);
    }
    char found[8][32];
    save_param params[8];
    uint8_t infos[8 * 48];
    // Runs one search and returns the hit count with the names found. The buffers lie outside it,
    // so params and infos still hold the last search's records for the checks that follow.
    auto search = [&](const char* pattern, uint32_t key, uint32_t order, uint32_t capacity) {
        SearchCondition condition{1, 0, nullptr, pattern, key, order};
        SearchResult r{0, 0, found, capacity, 0, params, infos};
        EXPECT_EQ(save_search(&condition, &r), 0);
        std::vector<std::string> out;
        for (uint32_t i = 0; i < r.set; ++i) out.push_back(found[i]);
        EXPECT_EQ(r.hits >= r.set, true);
        return std::make_pair(r.hits, out);
    };
    using V = std::vector<std::string>;
    // % stands for any run of characters, including none, so SAVE itself matches.
    EXPECT_EQ(search("SAVE%", 0, 0, 8).second, (V{"SAVE", "SAVE0", "SAVE00"}));
    // _ stands for exactly one character: SAVE has none left for it, and SAVE00 has one too many.
    EXPECT_EQ(search("SAVE_", 0, 0, 8).second, (V{"SAVE0"}));
    EXPECT_EQ(search("%A%E_", 0, 0, 8).second, (V{"SAVE0"}));
    // An empty pattern matches everything, as a null one does.
    EXPECT_EQ(search("", 0, 1, 8).second, (V{"SAVE00", "SAVE0", "SAVE", "B", "ASAVE"}));
    EXPECT_EQ(search(nullptr, 1, 0, 8).second, (V{"SAVE", "SAVE00", "B", "ASAVE", "SAVE0"}));
    // Room for two of five. Sorting comes before the cut, so the entries kept are those with the
    // highest parameters, 5 and 4.
    const auto two = search(nullptr, 1, 1, 2);
    EXPECT_EQ(two.first, 5u);
    EXPECT_EQ(two.second, (V{"SAVE0", "ASAVE"}));
    EXPECT_EQ(params[0].user_param, 5u);
    uint64_t blocks;
    // Copied out because a byte array need not be aligned for a 64-bit read.
    std::memcpy(&blocks, infos, 8);
    EXPECT_EQ(blocks, 32768u);

    // Modification time order.
    const timespec early[2] = {{0, 0}, {100, 0}}, late[2] = {{0, 0}, {200, 0}};
    utimensat(AT_FDCWD, (Root() + "/B.sce_sys/param.bin").c_str(), late, 0);
    utimensat(AT_FDCWD, (Root() + "/ASAVE.sce_sys/param.bin").c_str(), early, 0);
    EXPECT_EQ(search(nullptr, 3, 0, 2).second, (V{"ASAVE", "B"}));
    EXPECT_EQ(search("%A%", 3, 0, 1).second, (V{"ASAVE"}));

    // A pattern the old recursive match took seconds over answers at once.
    std::string long_name(31, 'a');
    ASSERT_EQ(Mount(long_name.c_str(), create_if_missing, &result), 0);
    save_umount(result.point);
    // The name has no b, so a matcher that backtracks would try every way of sharing out the a's
    // before giving up. The check itself is only that nothing matches.
    EXPECT_EQ(search("%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%b", 0, 0, 8).first, 0u);

    // No save root yet for another user: nothing found.
    SearchCondition other{7, 0, nullptr, nullptr, 0, 0};
    // Both counts start at 99, so the zeros below must have been written even though there was
    // nothing to search.
    SearchResult r{99, 0, found, 8, 99, params, infos};
    EXPECT_EQ(save_search(&other, &r), 0);
    EXPECT_EQ(r.hits, 0u);
    EXPECT_EQ(r.set, 0u);
}

// The save-data memory stays set up for the process: before its setup only in a fresh one.
TEST_F(SaveData, SaveDataMemoryBounds) {
    // Where the helper answers false the test ends here; the body runs only in the process started
    // for it, in which no setup has happened yet.
    if (!orvex::test::RunsInFreshProcess({})) {
        return;
    }
    uint8_t buffer[16] = {1, 2, 3};
    EXPECT_EQ(memory_get(1, buffer, 4, 0), NO_MEMORY);
    ASSERT_EQ(memory_setup(1, 64, nullptr), 0);
    // 48 + 16 is exactly the 64 bytes set up; starting one byte later is refused.
    EXPECT_EQ(memory_set(1, buffer, 16, 48), 0) << "a range ending at the size";
    EXPECT_EQ(memory_set(1, buffer, 16, 49), BAD_ARGUMENT);
    EXPECT_EQ(memory_get(1, buffer, 1, INT64_MAX), BAD_ARGUMENT);
    EXPECT_EQ(memory_get(1, buffer, UINT64_MAX, 1), BAD_ARGUMENT);
    // UINT64_MAX - 47 plus 48 is 2^64, which is 0 in 64 bits, so a bound checked on the sum alone
    // would let it pass.
    EXPECT_EQ(memory_get(1, buffer, UINT64_MAX - 47, 48), BAD_ARGUMENT) << "offset + size wraps to 0";
    // INT64_MAX - 1 plus 2 is 2^63, one more than a signed 64-bit offset can hold.
    EXPECT_EQ(memory_get(1, buffer, 2, INT64_MAX - 1), BAD_ARGUMENT) << "an offset near 2^63 must not wrap";
    EXPECT_EQ(memory_get(1, buffer, 1, -1), BAD_ARGUMENT);
    uint8_t back[16] = {};
    // Also shows that the refused write at 49 changed nothing: it would have put a 1 where the 2
    // belongs.
    ASSERT_EQ(memory_get(1, back, 16, 48), 0);
    EXPECT_EQ(std::memcmp(back, buffer, 16), 0);
    EXPECT_EQ(fs::file_size(Root() + ".memory/memory.dat"), 64u);
    // A smaller setup succeeds and keeps the larger file.
    ASSERT_EQ(memory_setup(1, 32, nullptr), 0);
    EXPECT_EQ(fs::file_size(Root() + ".memory/memory.dat"), 64u) << "never shortened";
}

TEST(SaveDataLifecycle, EveryCallWantsInitialisation) {
    // Makes the starting state certain whatever ran earlier in the process, so its answer is not
    // checked.
    save_terminate();
    MountResult result{};
    MountRequest request{1, 0, nullptr, "X", {}, 32, 0};
    // Set to 1 so that the 0 expected after initialising must come from the call.
    uint32_t progress = 1;
    EXPECT_EQ(save_mount(&request, &result), NOT_INITIALIZED);
    EXPECT_EQ(save_umount("/savedata0"), NOT_INITIALIZED);
    EXPECT_EQ(save_get_progress(&progress), NOT_INITIALIZED);
    // Terminating without being initialised is an error like the other calls, and it does not
    // prevent the initialisation that follows.
    EXPECT_EQ(save_terminate(), NOT_INITIALIZED);
    save_initialize();
    EXPECT_EQ(save_get_progress(&progress), 0);
    EXPECT_EQ(progress, 0u);
    EXPECT_EQ(save_get_progress(nullptr), BAD_ARGUMENT);
    EXPECT_EQ(save_terminate(), 0);
}

} // namespace
