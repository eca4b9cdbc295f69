// Positioned transfers, tree removal, locked writers, private and replaced files on real files in a
// temporary directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/file_io.h"
#include "tests/support/child_process.h"
#include "tests/support/file_size_limit.h"

using orvex::test::TempDir;

namespace {

class FileIo : public testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.Write("data.bin", "0123456789");
        fd_ = open(path_.c_str(), O_RDWR);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { close(fd_); }
    TempDir dir_;
    std::string path_;
    int fd_ = -1;
};

TEST_F(FileIo, TransfersAtOffsetsLeaveThePositionAlone) {
    ASSERT_EQ(lseek(fd_, 3, SEEK_SET), 3);
    char buffer[8] = {};
    EXPECT_EQ(compat_pread(fd_, buffer, 4, 5), 4);
    EXPECT_EQ(std::string(buffer, 4), "5678");
    EXPECT_EQ(compat_pread(fd_, buffer, 8, 7), 3); // cut at the end of the file
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(compat_pwrite(fd_, "abc", 3, 12), 3); // past the end: the gap reads as zeros
    EXPECT_EQ(lseek(fd_, 0, SEEK_CUR), 3);
    EXPECT_EQ(orvex::test::ReadFile(path_), std::string("0123456789\0\0abc", 15));
}

TEST_F(FileIo, ReadBeyondTheEndReturnsZeroAndLeavesErrno) {
    char buffer[4];
    errno = 1234;
    EXPECT_EQ(compat_pread(fd_, buffer, sizeof buffer, 100), 0);
    EXPECT_EQ(errno, 1234);
}

TEST_F(FileIo, Refusals) {
    char buffer[4];
    errno = 0;
    EXPECT_EQ(compat_pread(fd_, buffer, 4, -1), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(compat_pwrite(fd_, buffer, 4, -5), -1);
    EXPECT_EQ(errno, EINVAL);
    for (size_t length : {size_t{0}, size_t{4}}) {
        errno = 0;
        EXPECT_EQ(compat_pread(-1, buffer, length, 0), -1);
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        EXPECT_EQ(compat_pwrite(9999, buffer, length, 0), -1);
        EXPECT_EQ(errno, EBADF);
    }
}

TEST_F(FileIo, WriteStoppedPartWayReturnsWhatWasWritten) {
    // A file-size limit cuts the first write short and refuses the next one.
    const std::string data(10000, 'x');
    ssize_t written = 0;
    orvex::test::WithFileSizeLimit(4096, [&] { written = compat_pwrite(fd_, data.data(), data.size(), 0); });
    EXPECT_EQ(written, 4096);
}

TEST(FileIoLarge, WriteOfThreeGibibytesCompletes) {
    // Larger than one kernel transfer; /dev/null takes it all without storing it, and the untouched
    // anonymous mapping costs no memory.
    const size_t length = size_t{3} << 30;
    void* source = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(source, MAP_FAILED);
    const int fd = open("/dev/null", O_WRONLY);
    ASSERT_GE(fd, 0) << "/dev/null is missing";
    EXPECT_EQ(compat_pwrite(fd, source, length, 0), static_cast<ssize_t>(length));
    close(fd);
    munmap(source, length);
}

TEST(RemoveTree, MissingFileAndTree) {
    TempDir dir;
    EXPECT_EQ(compat_remove_tree((dir / "missing").c_str()), 0);

    const std::string file = dir.Write("single.txt", "x");
    EXPECT_EQ(compat_remove_tree(file.c_str()), 0);
    EXPECT_NE(access(file.c_str(), F_OK), 0);

    // A tree with nested folders, an empty folder, a read-only file and links to things outside it.
    const std::string outside = dir.Write("outside/keep.txt", "keep");
    dir.Write("tree/a/b/c.txt", "c");
    dir.Write("tree/a/d.txt", "d");
    ASSERT_EQ(mkdir((dir / "tree/empty").c_str(), 0755), 0);
    const std::string read_only = dir.Write("tree/ro.txt", "r");
    ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "tree/link_dir").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (dir / "tree/a/link_file").c_str()), 0);
    EXPECT_EQ(compat_remove_tree((dir / "tree").c_str()), 0);
    EXPECT_NE(access((dir / "tree").c_str(), F_OK), 0);
    EXPECT_EQ(orvex::test::ReadFile(outside), "keep");
}

TEST(RemoveTree, LinkToDirectoryIsRemovedNotFollowed) {
    TempDir dir;
    const std::string kept = dir.Write("target/kept.txt", "k");
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(compat_remove_tree((dir / "link").c_str()), 0);
    EXPECT_NE(access((dir / "link").c_str(), F_OK), 0);
    EXPECT_EQ(orvex::test::ReadFile(kept), "k");
}

// Whether /proc/locks shows a writer waiting for the lock on the file with inode `inode`.
bool LockWaiterOn(ino_t inode) {
    std::ifstream locks{"/proc/locks"};
    const std::string suffix = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
            line.find(suffix) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(LockedWriter, AWaiterNeverEmptiesTheFileTheHolderRenamedAway) {
    TempDir dir;
    const std::string temporary = dir / "blob.key.tmp";
    const std::string final_path = dir / "blob.key";
    const int holder = compat_open_locked_for_writing(temporary.c_str());
    ASSERT_GE(holder, 0);
    ASSERT_EQ(compat_pwrite(holder, "first", 5, 0), 5);
    struct stat held{};
    ASSERT_EQ(fstat(holder, &held), 0);

    int waiter = -1;
    std::thread second{[&] { waiter = compat_open_locked_for_writing(temporary.c_str()); }};
    // The second writer has opened the same file and waits for its lock.
    while (!LockWaiterOn(held.st_ino)) {
        std::this_thread::yield();
    }
    ASSERT_EQ(rename(temporary.c_str(), final_path.c_str()), 0);
    close(holder);
    second.join();

    ASSERT_GE(waiter, 0);
    EXPECT_EQ(orvex::test::ReadFile(final_path), "first");
    struct stat got{};
    struct stat now{};
    ASSERT_EQ(fstat(waiter, &got), 0);
    ASSERT_EQ(stat(temporary.c_str(), &now), 0);
    EXPECT_NE(got.st_ino, held.st_ino);
    EXPECT_EQ(got.st_ino, now.st_ino);
    close(waiter);
}

TEST(LockedWriter, EmptiesWhatAnEarlierWriterLeft) {
    TempDir dir;
    const std::string path = dir.Write("left.tmp", "partial contents");
    const int fd = compat_open_locked_for_writing(path.c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(compat_pwrite(fd, "ab", 2, 0), 2);
    close(fd);
    EXPECT_EQ(orvex::test::ReadFile(path), "ab");
    EXPECT_EQ(compat_open_locked_for_writing((dir / "missing/x.tmp").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(PrivateFile, CreatedWholeForTheOwnerOnlyAndNeverReplaced) {
    TempDir dir;
    const std::string path = dir / "secret";
    ASSERT_EQ(compat_create_private_file(path.c_str(), "0123456789abcdef", 16), 0);
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(orvex::test::ReadFile(path), "0123456789abcdef");

    errno = 0;
    EXPECT_EQ(compat_create_private_file(path.c_str(), "other", 5), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(orvex::test::ReadFile(path), "0123456789abcdef");
    // Nothing but the file is left in the directory.
    std::ostringstream listing;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        listing << entry.path().filename().string() << "\n";
    }
    EXPECT_EQ(listing.str(), "secret\n");
    EXPECT_EQ(compat_create_private_file((dir / "missing/secret").c_str(), "x", 1), -1);
    EXPECT_EQ(errno, ENOENT);
}

// A write cut short (here by a file-size limit) leaves the old file as it was.
TEST(ReplacedFile, IsWholeOldOrWholeNew) {
    TempDir dir;
    const std::string path = dir.Write("record", std::string(1000, 'o'));
    const std::string fresh(2000, 'n');
    int result = 0, error = 0;
    orvex::test::WithFileSizeLimit(512, [&] {
        errno = 0;
        result = compat_replace_file(path.c_str(), fresh.data(), fresh.size());
        error = errno;
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(orvex::test::ReadFile(path), std::string(1000, 'o'));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    ASSERT_EQ(compat_replace_file(path.c_str(), fresh.data(), fresh.size()), 0);
    EXPECT_EQ(orvex::test::ReadFile(path), fresh);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    EXPECT_EQ(compat_replace_file((dir / "missing/record").c_str(), "x", 1), -1);
    EXPECT_EQ(errno, ENOENT);
}

} // namespace

// A FIFO where a writer puts its temporary file would hold the writer until a reader came; it is
// refused at once, with or without a reader. In a child with a timeout, so a writer that waits fails
// the test instead of hanging it.
TEST(PlantedFifos, AreRefusedAtOnceByTheWriters) {
    TempDir dir;
    const std::string blob = dir / "blob.key";
    ASSERT_EQ(mkfifo((blob + ".tmp").c_str(), 0600), 0);
    const auto result = orvex::test::RunForked([&] {
        const int reader = open((blob + ".tmp").c_str(), O_RDONLY | O_NONBLOCK);
        for (const bool with_reader : {true, false}) {
            if (!with_reader) {
                close(reader);
            }
            errno = 0;
            if (compat_open_locked_for_writing((blob + ".tmp").c_str()) != -1 || errno != EINVAL) {
                std::exit(2);
            }
            if (compat_replace_file(blob.c_str(), "new", 3) != -1 || errno != EINVAL) {
                std::exit(3);
            }
        }
    }, {.timeout_seconds = 20});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_FALSE(std::filesystem::exists(blob));
}

// The new name is flushed with its folder after the rename, so a power loss keeps it: seen in the
// system calls of a child that replaces a file.
TEST(ReplaceFile, FlushesTheFolderAfterTheRename) {
    if (const char* path = std::getenv("ORVEX_TEST_REPLACE_PATH")) {
        std::exit(compat_replace_file(path, "new", 3) == 0 ? 0 : 2);
    }
    TempDir dir;
    const std::string record = dir / "record";
    orvex::test::ChildResult traced = orvex::test::RunChild(
        "/usr/bin/strace", {"-y", "-e", "trace=fsync,rename", "/proc/" + std::to_string(getpid()) + "/exe",
                   "--gtest_filter=ReplaceFile.FlushesTheFolderAfterTheRename"},
        // The leak checker cannot run in a traced process.
        {.env = {{"ORVEX_TEST_REPLACE_PATH", record}, {"ASAN_OPTIONS", "detect_leaks=0"}}, .timeout_seconds = 60});
    ASSERT_EQ(traced.exit_code, 0) << traced.err;
    const size_t renamed = traced.err.find("rename(\"" + record + ".tmp\"");
    ASSERT_NE(renamed, std::string::npos) << traced.err;
    EXPECT_NE(traced.err.find("fsync(", renamed), std::string::npos) << traced.err;
    EXPECT_NE(traced.err.find("<" + std::string{dir.path()} + ">)", renamed), std::string::npos) << traced.err;
    EXPECT_EQ(orvex::test::ReadFile(record), "new");
}

// A link planted where a writer puts its temporary file (anyone who can write the cache directory
// can plant one) never leads the write to the file it names.
TEST(PlantedLinks, AreNeverFollowedByTheWriters) {
    TempDir dir;
    const std::string outside = dir.Write("outside", "precious");
    const std::string blob = dir / "blob.key";
    ASSERT_EQ(symlink(outside.c_str(), (blob + ".tmp").c_str()), 0);
    errno = 0;
    EXPECT_EQ(compat_open_locked_for_writing((blob + ".tmp").c_str()), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(compat_replace_file(blob.c_str(), "new", 3), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(std::filesystem::exists(blob));

    const std::string secret = dir / "secret";
    const std::string temporary = secret + "." + std::to_string(getpid()) + ".new";
    ASSERT_EQ(symlink(outside.c_str(), temporary.c_str()), 0);
    ASSERT_EQ(compat_create_private_file(secret.c_str(), "fresh", 5), 0);
    EXPECT_EQ(orvex::test::ReadFile(secret), "fresh");
    EXPECT_FALSE(std::filesystem::is_symlink(secret));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary)));
    EXPECT_EQ(orvex::test::ReadFile(outside), "precious");
}

// Only regular files are opened for reading: a FIFO is refused at once instead of waiting for a
// writer, and so are directories and devices.
TEST(RegularReader, OpensRegularFilesAndLinksToThemOnly) {
    TempDir dir;
    const std::string file = dir.Write("blob", "bytes");
    const std::string link = dir / "link";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    for (const std::string& path : {file, link}) {
        const int fd = compat_open_regular_for_reading(path.c_str());
        ASSERT_GE(fd, 0) << path;
        char bytes[5] = {};
        EXPECT_EQ(compat_pread(fd, bytes, 5, 0), 5);
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        close(fd);
    }
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, dir.path(), std::string{"/dev/null"}}) {
        errno = 0;
        EXPECT_EQ(compat_open_regular_for_reading(path.c_str()), -1) << path;
        EXPECT_EQ(errno, EINVAL) << path;
    }
    EXPECT_EQ(compat_open_regular_for_reading((dir / "missing").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

namespace {

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// A file written whole appears under its name complete or not at all, and a name that was a link
// becomes the file: the link's target keeps what it held.
TEST(WholeFile, IsWrittenCompleteOrNotAtAllAndNeverThroughALink) {
    TempDir dir;
    const std::string outside = dir.Write("outside", "precious");
    const std::string dump = dir / "dump.raw";
    ASSERT_EQ(symlink(outside.c_str(), dump.c_str()), 0);
    const std::string pixels(4000, 'p');
    ASSERT_EQ(compat_write_file_whole(dump.c_str(), pixels.data(), pixels.size()), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(dump));
    EXPECT_EQ(orvex::test::ReadFile(dump), pixels);
    EXPECT_EQ(orvex::test::ReadFile(outside), "precious");

    // A write cut short leaves neither the file nor its temporary.
    const std::string cut = dir / "cut.raw";
    int result = 0, error = 0;
    orvex::test::WithFileSizeLimit(1024, [&] {
        errno = 0;
        result = compat_write_file_whole(cut.c_str(), pixels.data(), pixels.size());
        error = errno;
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dump.raw", "outside"}));

    // An existing file is replaced whole.
    ASSERT_EQ(compat_write_file_whole(dump.c_str(), "new", 3), 0);
    EXPECT_EQ(orvex::test::ReadFile(dump), "new");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dump.raw", "outside"}));
}

TEST(WholeFile, FoldersAndNamesTheFileSystemRefuseAreErrors) {
    TempDir dir;
    const std::string file = dir.Write("file", "x");
    const std::string longest = dir / std::string(255, 'n');
    EXPECT_EQ(compat_write_file_whole(longest.c_str(), "x", 1), 0) << "the longest name fits";
    EXPECT_EQ(orvex::test::ReadFile(longest), "x");
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {dir / "missing/dump.raw", ENOENT},
        {file + "/dump.raw", ENOTDIR},
        {dir / std::string(256, 'n'), ENAMETOOLONG},
        {dir.path(), EISDIR},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(compat_write_file_whole(c.path.c_str(), "x", 1), -1) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
    }
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"file", std::string(255, 'n')}));
}
