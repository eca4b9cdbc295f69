// Whole-file reads of asset files, which come from folders a user fills by hand: what is read, what
// is refused without reading, and a sparse file far larger than memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fsr4/asset_file.h"
#include "tests/support/child_process.h"

namespace {

using Vulkan::FileRead;
using Vulkan::ReadFile;

// Each case checks the vector as well as the result: a refused read has to leave it empty. The
// four-byte file is read at limits 4 and 100 and refused at 3, so a size equal to the limit still
// passes.
TEST(AssetFileTest, ReadsWholeFilesUpToTheLimit) {
    const orvex::test::TempDir dir;
    const std::string four = dir.Write("four.bin", "abcd");
    const std::string empty = dir.Write("empty.bin", "");
    std::filesystem::create_directory(dir / "folder.spv");
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // plain open would hang the test.
    ASSERT_EQ(mkfifo((dir / "fifo.spv").c_str(), 0600), 0);
    const struct {
        std::string path;
        uint64_t limit;
        FileRead result;
        std::string bytes;
    } cases[] = {
        {four, 4, FileRead::Read, "abcd"},
        {four, 100, FileRead::Read, "abcd"},
        {four, 3, FileRead::TooLarge, ""},
        {empty, 0, FileRead::Read, ""},
        {dir / "absent.bin", 100, FileRead::Unreadable, ""},
        {dir / "folder.spv", 100, FileRead::Unreadable, ""},
        {dir / "fifo.spv", 100, FileRead::Unreadable, ""}, // refused, not waited on
    };
    for (const auto& c : cases) {
        // Two stale bytes show that earlier content is dropped whatever the outcome.
        std::vector<uint8_t> bytes = {9, 9};
        EXPECT_EQ(ReadFile(c.path, bytes, c.limit), c.result) << c.path << " " << c.limit;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes) << c.path << " " << c.limit;
    }
}

TEST(AssetFileTest, ASparseFileLargerThanMemoryIsRefusedWithoutReading) {
    const orvex::test::TempDir dir;
    const std::string path = dir / "huge.spv";
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate sets the length to 64 GiB without writing any data, so the test needs no such disk
    // space where sparse files are supported.
    ASSERT_EQ(ftruncate(fd, off_t{64} << 30), 0);
    close(fd);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(ReadFile(path, bytes, Vulkan::ASSET_MODULE_LIMIT), FileRead::TooLarge);
    EXPECT_TRUE(bytes.empty());
    // A capacity of 0 also rules out a buffer that was reserved and then cleared.
    EXPECT_EQ(bytes.capacity(), 0u) << "nothing was allocated for it";
}

} // namespace
