// Positioned reads split over threads, against one plain read of the same range of a real file in
// a temporary directory.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "host/file_io.h"
#include "tests/support/child_process.h"

using orvex::test::TempDir;

namespace {

// A parallel read returns what one plain read of the same range returns, byte for byte, for ranges
// that split into uneven parts, end in the last part, run past the end of the file or start beyond it.
TEST(ParallelRead, MatchesOnePlainRead) {
    TempDir dir;
    constexpr size_t file_size = 5 * 4096 + 321;
    std::string contents(file_size, '\0');
    for (size_t i = 0; i < file_size; ++i) {
        contents[i] = static_cast<char>(i * 131 + i / 4096);
    }
    const std::string path = dir.Write("parts.bin", contents);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct Case {
        size_t length;
        int64_t offset;
        unsigned threads;
        size_t min_part;
    };
    const Case cases[] = {
        {file_size, 0, 3, 4096},          // three parts, the last one short of a page
        {file_size - 7, 7, 8, 1000},      // more threads than whole-page parts
        {file_size, 4096 + 5, 4, 2048},   // runs past the end, inside a later part
        {3 * 4096, 2 * 4096 + 1, 3, 4096}, // the end of the file falls in the first part
        {8192, file_size + 10, 2, 4096},  // starts beyond the end
        {100, 50, 4, 4096},               // too short to split
        {file_size, 0, 1, 4096},          // one thread
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " offset " << c.offset << " threads "
                                        << c.threads << " part " << c.min_part);
        std::string plain(c.length, '\x55'), parallel(c.length, '\x55');
        const ssize_t expected = compat_pread(fd, plain.data(), c.length, c.offset);
        ASSERT_EQ(compat_pread_parallel(fd, parallel.data(), c.length, c.offset, c.threads, c.min_part), expected);
        ASSERT_GE(expected, 0);
        EXPECT_EQ(parallel.substr(0, expected), plain.substr(0, expected));
    }
    char buffer[3 * 4096];
    errno = 0;
    EXPECT_EQ(compat_pread_parallel(fd, buffer, sizeof buffer, -1, 3, 4096), -1);
    EXPECT_EQ(errno, EINVAL);
    close(fd);
    errno = 0;
    EXPECT_EQ(compat_pread_parallel(fd, buffer, sizeof buffer, 0, 3, 4096), -1);
    EXPECT_EQ(errno, EBADF);
}

} // namespace
