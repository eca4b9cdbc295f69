// Mounts and guest path translation: the standard mounts, the translation rules and the table's
// capacity.
#include <cerrno>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/runtime/files/file_fixture.h"

namespace orvex::test {
namespace {

using Mounts = FileUnit;

// Gives the host path, or an empty string on failure with the host errno in error. A small size
// lets a test run the translation out of buffer.
std::string Translate(const char* guest, int* error, size_t size = 2048) {
    std::string out(size, '\0');
    *error = runtime_file_translate(guest, out.data(), out.size());
    // Going through c_str() cuts the string at its terminator; otherwise the zero filler up to
    // size would make every comparison fail.
    return *error == 0 ? std::string(out.c_str()) : std::string();
}

TEST_F(Mounts, TranslationRules) {
    const TempDir data;
    const TempDir appdata;
    // These two prefixes overlap standard ones: /app0/data lies inside /app0, and /hostappdata
    // begins with the letters of /hostapp. The longest prefix that ends at a path separator must
    // win, so /app0/data/x goes to the extra directory while /app0/datax stays in the application
    // tree.
    ASSERT_EQ(runtime_file_mount("/app0/data", data.path().c_str()), 0);
    ASSERT_EQ(runtime_file_mount("/hostappdata", appdata.path().c_str()), 0);
    const std::string a = app.path();
    const std::string u = user.path();
    // A relative path resolves under /app0. A component that is exactly ".." is refused with
    // EACCES wherever it stands, while names that merely contain two dots, such as a..b, pass.
    const struct {
        const char* guest;
        int error;
        std::string host;
    } cases[] = {
        {"sce_sys/param.sfo", 0, a + "/sce_sys/param.sfo"},
        {"/app0", 0, a},
        {"/app0/", 0, a + "/"},
        {"/hostapp/x", 0, a + "/x"},
        {"/temp0/save.bin", 0, u + "/temp0/save.bin"},
        {"/download0/d", 0, u + "/download0/d"},
        {"/data/d", 0, u + "/data/d"},
        {"/app0/data/x", 0, data.path() + "/x"},
        {"/app0/datax", 0, a + "/datax"},
        {"/hostappdata/x", 0, appdata.path() + "/x"},
        {"/temp0/a..b", 0, u + "/temp0/a..b"},
        {"/temp0/..a/b..", 0, u + "/temp0/..a/b.."},
        {"/temp0/../app0/x", EACCES, ""},
        {"/temp0/..", EACCES, ""},
        {"../x", EACCES, ""},
        {"/temp0/x/../../../etc/passwd", EACCES, ""},
        {"", ENOENT, ""},
        {"/temp", ENOENT, ""},
        {"/nowhere/x", ENOENT, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.guest);
        int error = -1;
        const std::string host = Translate(c.guest, &error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(host, c.host);
    }
    // A null guest path is answered before the buffer is looked at, so a null buffer of size 0
    // does no harm here.
    EXPECT_EQ(runtime_file_translate(nullptr, nullptr, 0), ENOENT);
}

TEST_F(Mounts, UncoveredPathPrintsTheNoMountLine) {
    testing::internal::CaptureStderr();
    int error = 0;
    Translate("/nowhere/x", &error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Runtime: no mount for guest path /nowhere/x\n");
    EXPECT_EQ(error, ENOENT);
}

TEST_F(Mounts, TooLongForTheBufferOrTheGuestLimit) {
    int error = 0;
    // The guest part alone is 23 characters, so no user directory could make the result fit in 16
    // bytes.
    Translate("/temp0/some/longer/name", &error, 16);
    EXPECT_EQ(error, ENAMETOOLONG);
    // Cutting a guest path would name another file: refused instead.
    const std::string long_path = "/temp0/" + std::string(1100, 'n');
    // The path has 1107 characters and the default buffer 2048, so it is the limit on guest paths
    // that refuses it, not the buffer.
    Translate(long_path.c_str(), &error);
    EXPECT_EQ(error, ENAMETOOLONG);
    // The guest sees the console's number.
    uint8_t record[file_stat_record_size];
    EXPECT_EQ(sce_stat(long_path.c_str(), record), kEnametoolong);
}

TEST_F(Mounts, StandardMountsCreateTheUserDirectories) {
    for (const char* name : {"temp0", "download0", "data"}) {
        struct stat st;
        EXPECT_EQ(stat((user / name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << name;
    }
    EXPECT_EQ(std::string(runtime_file_user_dir()), user.path());
}

// A plain TEST, without the fixture, because the standard mounts would already take up entries of
// the table being filled.
TEST(MountTable, SixteenEntriesReplaceAndUnmount) {
    ClearMounts();
    for (int i = 0; i < file_mount_capacity; ++i) {
        const std::string prefix = "/m" + std::to_string(i);
        ASSERT_EQ(runtime_file_mount(prefix.c_str(), ("/host" + std::to_string(i)).c_str()), 0) << prefix;
    }
    EXPECT_EQ(runtime_file_mount("/m16", "/host16"), -1);
    // An existing prefix takes a new host path even with the table full.
    EXPECT_EQ(runtime_file_mount("/m3", "/elsewhere"), 0);
    int error = 0;
    EXPECT_EQ(Translate("/m3/f", &error), "/elsewhere/f");

    runtime_file_unmount("/m0");
    EXPECT_EQ(Translate("/m0/f", &error), "");
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(Translate("/m15/f", &error), "/host15/f");  // moved into the freed entry
    EXPECT_EQ(runtime_file_mount("/m16", "/host16"), 0);
    runtime_file_unmount("/not-mounted");
    // The table outlives the test, so it is emptied for whichever test runs next.
    ClearMounts();
}

TEST(MountTable, RefusesLongPrefixesAndHostPaths) {
    ClearMounts();
    // The slash counts towards the limit: this prefix has exactly 63 characters and fits, while
    // the one mounted first below has 64 and does not.
    const std::string prefix63 = "/" + std::string(62, 'p');
    const std::string host511(511, 'h');
    EXPECT_EQ(runtime_file_mount(("/" + std::string(63, 'p')).c_str(), "/h"), -1);
    EXPECT_EQ(runtime_file_mount("/m1", (host511 + "h").c_str()), -1);
    EXPECT_EQ(runtime_file_mount(prefix63.c_str(), host511.c_str()), 0);
    // A replacement too long for the entry is refused rather than cut to another directory.
    EXPECT_EQ(runtime_file_mount(prefix63.c_str(), (host511 + "h").c_str()), -1);
    int error = 0;
    // The refused replacement must leave the earlier host path in force.
    EXPECT_EQ(Translate(prefix63.c_str(), &error), host511);
    // ClearMounts does not know this prefix, so it would stay in the table for later tests if it
    // were not removed by name.
    runtime_file_unmount(prefix63.c_str());
}

} // namespace
} // namespace orvex::test
