// A game's save data through the real loader: the save tree it leaves on the host, with the title
// start-up reads from param.sfo.
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "runtime/savedata.h"
#include "tests/support/child_process.h"
#include "tests/support/param_sfo_writer.h"

namespace {

namespace fs = std::filesystem;
using orvex::test::ReadFile;
using orvex::test::RunChild;
using orvex::test::TempDir;

// Puts a param.sfo with the given title into the app directory, then runs the guest with that
// directory and the user directory, so both tests differ only in the title.
orvex::test::ChildResult RunSaves(const TempDir& app, const TempDir& user, const std::string& title_id) {
    // The terminator is appended by hand because a std::string does not count one in its size.
    app.Write("sce_sys/param.sfo", orvex::test::Sfo({{"TITLE_ID", 0x0204, title_id + '\0'}}));
    return RunChild(orvex::test::OrvexBinary(), {std::string(ORVEX_GUEST_DIR) + "/savedata_calls.bin", "--cpu-only",
                                                 "--app0", app.path(), "--user", user.path()});
}

TEST(SaveDataGuest, SavesLandUnderTheTitleFromParamSfo) {
    TempDir app, user;
    const auto r = RunSaves(app, user, "CUSA12345");
    // The guest's expected exit code; with any other the files checked below would say nothing.
    ASSERT_EQ(r.exit_code, 7) << r.out << r.err;
    const std::string root = user / "savedata/1/CUSA12345";
    EXPECT_EQ(ReadFile(root + "/SAVE1/data.bin"), "hello");
    save_param record{};
    const std::string param = ReadFile(root + "/SAVE1.sce_sys/param.bin");
    // The size is asserted first, as the copy below reads a whole record from the string.
    ASSERT_EQ(param.size(), sizeof record);
    std::memcpy(&record, param.data(), sizeof record);
    EXPECT_STREQ(record.title, "Chapter");
    // Neither half of SAVE2 may remain, the data directory or its system sibling.
    EXPECT_FALSE(fs::exists(root + "/SAVE2"));
    EXPECT_FALSE(fs::exists(root + "/SAVE2.sce_sys"));
    size_t entries = 0;
    for (const auto& e : fs::recursive_directory_iterator(user.path() + "/savedata")) {
        const std::string path = e.path().string();
        // An entry passes if it lies under the title's root or is one of the directories leading
        // to it, such as savedata/1.
        EXPECT_TRUE(path.rfind(root, 0) == 0 || root.rfind(path, 0) == 0) << path << " lies outside the title's saves";
        ++entries;
    }
    // Guards against a loop that passed because it found nothing.
    EXPECT_GT(entries, 0u);
    EXPECT_NE(r.out.find("Runtime: save data 'SAVE1' mounted at /savedata0 (created)\n"), std::string::npos);
    EXPECT_NE(r.out.find("Runtime: save data mounts=3, memory writes=0\n"), std::string::npos) << r.out;
}

TEST(SaveDataGuest, ATitleThatIsNotAPlainNameKeepsUnknown) {
    TempDir app, user;
    const auto r = RunSaves(app, user, "../escape");
    ASSERT_EQ(r.exit_code, 7) << r.out << r.err;
    EXPECT_NE(r.out.find("Runtime: save data title '../escape' is not a plain name; saves use UNKNOWN\n"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(user / "savedata/1/UNKNOWN/SAVE1/data.bin"));
    // Where savedata/1/../escape would have ended up.
    EXPECT_FALSE(fs::exists(fs::path(user.path()) / "savedata/escape"));
}

} // namespace
