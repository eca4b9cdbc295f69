// The guest file calls on host-function entries over temporary directories: read-only areas, file
// transfers, directory listings and their seeks, the directory flag, descriptor rules and
// exhaustion, stat records, a close racing a read, and the trace and report lines.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/thread.h"
#include "tests/runtime/files/file_fixture.h"

namespace orvex::test {
namespace {

using FileCalls = FileUnit;

// The fixed part of a record takes 8 bytes: number at 0, record length at 4, type at 6 and name
// length at 7. The name follows at 8.
struct DirRecord {
    uint32_t fileno;
    uint16_t length;
    uint8_t type;
    std::string name;
};

// Walks the records by their own length fields and checks their layout on the way, so each listing
// test gets these checks without asking.
std::vector<DirRecord> ParseRecords(const char* buffer, int64_t size) {
    std::vector<DirRecord> records;
    for (int64_t at = 0; at < size;) {
        DirRecord r;
        std::memcpy(&r.fileno, buffer + at, 4);
        std::memcpy(&r.length, buffer + at + 4, 2);
        r.type = static_cast<uint8_t>(buffer[at + 6]);
        // Read as unsigned, since a name of 255 bytes would otherwise come out as -1.
        const uint8_t name_length = static_cast<uint8_t>(buffer[at + 7]);
        r.name.assign(buffer + at + 8, name_length);
        EXPECT_EQ(r.length % 8, 0) << r.name;
        // Header, name and a terminating zero must fit. For "a.txt" that is 8 + 5 + 1 = 14, and
        // the multiple of 8 makes it at least 16. The loop below starts at the terminator, so that
        // byte is checked along with the padding.
        EXPECT_GE(r.length, 8 + name_length + 1) << r.name;
        for (int64_t i = 8 + name_length; i < r.length; ++i) {
            EXPECT_EQ(buffer[at + i], 0) << r.name << " padding byte " << i;
        }
        // The checks above do not stop the loop, and a length of 0 would keep it at the same
        // record for ever.
        if (r.length == 0) {
            ADD_FAILURE() << "record of length 0";
            break;
        }
        at += r.length;
        records.push_back(r);
    }
    return records;
}

// The result points into the vector and is valid only while that stays unchanged. A missing name
// gives null.
const DirRecord* Find(const std::vector<DirRecord>& records, const std::string& name) {
    for (const DirRecord& r : records) {
        if (r.name == name) {
            return &r;
        }
    }
    return nullptr;
}

// The count includes the descriptor that opendir itself uses. It is there in every call, so the
// tests compare two counts and never look at one alone.
int HostDescriptorCount() {
    int count = 0;
    DIR* d = opendir("/proc/self/fd");
    while (const dirent* e = readdir(d)) {
        count += e->d_name[0] != '.';
    }
    closedir(d);
    return count;
}

// Waits until thread `tid` sits in the host's read system call (number 0), for at most 10 seconds.
bool BlockedInRead(const std::atomic<pid_t>& tid) {
    for (int i = 0; i < 1000; ++i) {
        // 0 means that the reader has not stored its thread id yet.
        if (tid != 0) {
            const std::string path = "/proc/self/task/" + std::to_string(tid.load()) + "/syscall";
            // The kernel puts the system call number first in this file, so the space after the 0
            // is part of the match. A thread that is not blocked shows other text there.
            if (ReadFile(path).rfind("0 ", 0) == 0) {
                return true;
            }
        }
        usleep(10 * 1000);
    }
    return false;
}

std::string Contents(int fd, size_t size) {
    std::string text(size, '\0');
    const int64_t n = sce_read(fd, text.data(), size);
    // An error becomes text such as "<-5>", so a failed comparison prints the code. A short read
    // is cut to the bytes that arrived.
    return n < 0 ? "<" + std::to_string(n) + ">" : text.substr(0, static_cast<size_t>(n));
}

TEST_F(FileCalls, ReadOnlyAreasRefuseEveryWriteTypeFlag) {
    app.Write("game.dat", "original");
    const TempDir appdata;
    // This name begins with "/hostapp", which is read-only, but is an area of its own. It is used
    // at the end to show that areas are compared by whole path parts.
    ASSERT_EQ(runtime_file_mount("/hostappdata", appdata.path().c_str()), 0);
    const struct {
        const char* path;
        int flags;
    } refused[] = {
        {"/app0/game.dat", 1},   {"/app0/game.dat", 2},      {"/app0/new", GUEST_O_CREAT},
        {"/app0/game.dat", GUEST_O_TRUNC}, {"/app0/game.dat", GUEST_O_APPEND},
        {"/app0/new", GUEST_O_EXCL}, {"/app0", 1},          {"/hostapp/game.dat", 1},
        {"game.dat", 2},         {"sce_sys/new", GUEST_O_CREAT | 1},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.path) + " flags " + std::to_string(c.flags));
        EXPECT_EQ(sce_open(c.path, c.flags, 0666), kErofs);
        *runtime_errno() = 0;
        // The same open through the other entry returns -1 and leaves the number in errno. It was
        // reset just above, so a 30 left from the previous round cannot pass.
        EXPECT_EQ(posix_open(c.path, c.flags, 0666), -1);
        EXPECT_EQ(*runtime_errno(), 30);
    }
    // A rename is refused if either end lies in a read-only area, so both directions are tried.
    EXPECT_EQ(sce_rename("/temp0/a", "/app0/b"), kErofs);
    EXPECT_EQ(sce_rename("/app0/game.dat", "/temp0/b"), kErofs);
    EXPECT_EQ(sce_truncate("/app0/game.dat", 0), kErofs);
    EXPECT_EQ(sce_mkdir("/app0/dir", 0777), kErofs);
    EXPECT_EQ(sce_rmdir("/hostapp/dir"), kErofs);
    EXPECT_EQ(sce_unlink("game.dat"), kErofs);
    // A refusal must come before the host file is touched, or the open with GUEST_O_TRUNC would
    // already have emptied it.
    EXPECT_EQ(ReadFile(app / "game.dat"), "original");

    // Reading is fine, and a prefix that merely starts alike is not read-only.
    const int64_t fd = sce_open("/app0/game.dat", 0, 0);
    // Numbers 0 to 2 belong to the standard streams, so the first one an open can return is 3.
    ASSERT_GE(fd, 3);
    EXPECT_EQ(Contents(static_cast<int>(fd), 64), "original");
    EXPECT_EQ(sce_close(static_cast<int>(fd)), 0);
    const int64_t writable = sce_open("/hostappdata/new", GUEST_O_CREAT | 1, 0);
    ASSERT_GE(writable, 3);
    EXPECT_EQ(sce_write(static_cast<int>(writable), "x", 1), 1);
    EXPECT_EQ(sce_close(static_cast<int>(writable)), 0);
    EXPECT_EQ(ReadFile(appdata / "new"), "x");
}

TEST_F(FileCalls, WriteReadSeekPositionedTransfersAndPathCalls) {
    const int fd = static_cast<int>(sce_open("/temp0/out.bin", GUEST_O_CREAT | GUEST_O_TRUNC | 2, 0));
    ASSERT_GE(fd, 3);
    EXPECT_EQ(sce_write(fd, "hello world", 11), 11);
    EXPECT_EQ(sce_lseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(Contents(fd, 5), "hello");
    char word[5];
    EXPECT_EQ(sce_pread(fd, word, 5, 6), 5);
    EXPECT_EQ(std::string(word, 5), "world");
    EXPECT_EQ(sce_pwrite(fd, "W", 1, 6), 1);
    EXPECT_EQ(sce_lseek(fd, 0, SEEK_CUR), 5);  // positioned calls leave the position alone
    EXPECT_EQ(Contents(fd, 64), " World");
    // The file has 11 bytes, and 11 - 2 = 9.
    EXPECT_EQ(sce_lseek(fd, -2, SEEK_END), 9);
    // Linux gives the value 3 a meaning of its own (SEEK_DATA), so handing it to the host
    // unchecked could succeed.
    EXPECT_EQ(sce_lseek(fd, 0, 3), kEinval);
    EXPECT_EQ(sce_ftruncate(fd, 5), 0);
    EXPECT_EQ(sce_fsync(fd), 0);
    EXPECT_EQ(sce_close(fd), 0);
    EXPECT_EQ(ReadFile(user / "temp0/out.bin"), "hello");

    EXPECT_EQ(sce_truncate("/temp0/out.bin", 2), 0);
    EXPECT_EQ(sce_rename("/temp0/out.bin", "/temp0/renamed.bin"), 0);
    EXPECT_EQ(ReadFile(user / "temp0/renamed.bin"), "he");
    user.Write("temp0/target.bin", "old");
    EXPECT_EQ(sce_rename("/temp0/renamed.bin", "/temp0/target.bin"), 0);  // replaces the target
    EXPECT_EQ(ReadFile(user / "temp0/target.bin"), "he");
    EXPECT_EQ(sce_check_reachability("/temp0/target.bin"), 0);
    EXPECT_EQ(sce_check_reachability("/temp0/renamed.bin"), kEnoent);
    // Read, write and execute are asked for together, and even execute is granted on a plain data
    // file.
    EXPECT_EQ(posix_access("/temp0/target.bin", 4 | 2 | 1), 0);
    *runtime_errno() = 0;
    EXPECT_EQ(posix_access("/temp0/renamed.bin", 0), -1);
    EXPECT_EQ(*runtime_errno(), 2);
    // A path that climbs with ".." is refused with 13 instead of being looked up, which would give
    // 2.
    EXPECT_EQ(posix_access("/temp0/../x", 0), -1);
    EXPECT_EQ(*runtime_errno(), 13);
    EXPECT_EQ(sce_unlink("/temp0/target.bin"), 0);
    EXPECT_EQ(sce_unlink("/temp0/target.bin"), kEnoent);

    EXPECT_EQ(sce_mkdir("/temp0/dir", 0), 0);
    EXPECT_EQ(posix_mkdir("/temp0/dir", 0), -1);
    EXPECT_EQ(*runtime_errno(), 17);
    user.Write("temp0/dir/f", "f");
    // 0x42 is 66, while Linux numbers this error 39, so host error numbers have to be translated
    // and cannot be passed through.
    EXPECT_EQ(sce_rmdir("/temp0/dir"), Kernel(0x80020042));  // ENOTEMPTY in the console's numbering
    EXPECT_EQ(sce_unlink("/temp0/dir/f"), 0);
    EXPECT_EQ(sce_rmdir("/temp0/dir"), 0);
}

TEST_F(FileCalls, DirectoryListingRecords) {
    user.Write("temp0/list/a.txt", "a");
    user.Write("temp0/list/sub/inner", "i");
    // 255 is the longest name that the one-byte length field can express.
    const std::string long_name(255, 'n');
    user.Write("temp0/list/" + long_name, "");
    const int fd = static_cast<int>(sce_open("/temp0/list", 0, 0));
    ASSERT_GE(fd, 3);

    char buffer[4096];
    int64_t position = -1;
    // One byte below the 512 that the next test uses with success. Neither this call nor the one
    // with a null buffer may use up entries, as the full listing after them still starts at number
    // 1.
    EXPECT_EQ(sce_getdents(fd, buffer, 511, &position), kEinval);
    EXPECT_EQ(sce_getdents(fd, nullptr, 4096, &position), kEfault);
    const int64_t n = sce_getdents(fd, buffer, sizeof buffer, &position);
    ASSERT_GT(n, 0);
    // Receives the position before the call: 0 for the first batch, and 5 once all five entries
    // have been handed out.
    EXPECT_EQ(position, 0);
    const std::vector<DirRecord> records = ParseRecords(buffer, n);
    ASSERT_EQ(records.size(), 5u);
    for (size_t i = 0; i < records.size(); ++i) {
        // The number is the entry's place in the listing, counted from 1, and not the host's
        // inode.
        EXPECT_EQ(records[i].fileno, i + 1);
    }
    const struct {
        std::string name;
        uint8_t type;
    } expected[] = {{".", 4}, {"..", 4}, {"a.txt", 8}, {"sub", 4}, {long_name, 8}};
    // Looked up by name because the host returns directory entries in no fixed order.
    for (const auto& e : expected) {
        const DirRecord* r = Find(records, e.name);
        ASSERT_NE(r, nullptr) << e.name;
        EXPECT_EQ(r->type, e.type) << e.name;
    }
    // 8 + 255 + 1 = 264 is already a multiple of 8, so no padding is added.
    EXPECT_EQ(Find(records, long_name)->length, 264);

    EXPECT_EQ(sce_getdents(fd, buffer, sizeof buffer, &position), 0);
    EXPECT_EQ(position, 5);
    char byte;
    // A directory descriptor exists but cannot be used for file transfers, which gives the same
    // error as a number that is not open.
    EXPECT_EQ(sce_read(fd, &byte, 1), kEbadf);
    EXPECT_EQ(sce_write(fd, "x", 1), kEbadf);
    EXPECT_EQ(sce_open("/temp0/list", 2, 0), kEisdir);
    EXPECT_EQ(sce_close(fd), 0);
}

TEST_F(FileCalls, DirectoryRecordsStopWhereTheBufferIsFull) {
    for (int i = 0; i < 40; ++i) {
        user.Write("temp0/many/file_with_a_longish_name_" + std::to_string(i), "");
    }
    const int fd = static_cast<int>(sce_open("/temp0/many", 0, 0));
    ASSERT_GE(fd, 3);
    // Each file record takes at least 40 bytes (8 + 26 + 1 = 35, rounded up), so at most 12 fit
    // into 512 and the 40 files need several calls.
    char buffer[512];
    std::vector<DirRecord> all;
    for (int64_t n; (n = sce_getdents(fd, buffer, sizeof buffer, nullptr)) > 0;) {
        EXPECT_LE(n, 512);
        const std::vector<DirRecord> part = ParseRecords(buffer, n);
        all.insert(all.end(), part.begin(), part.end());
    }
    // The 40 files plus "." and "..".
    ASSERT_EQ(all.size(), 42u);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].fileno, i + 1);  // nothing lost or repeated across calls
    }
    EXPECT_EQ(sce_close(fd), 0);
}

TEST_F(FileCalls, DirectorySeeks) {
    user.Write("temp0/seek/a", "");
    user.Write("temp0/seek/b", "");
    const int fd = static_cast<int>(sce_open("/temp0/seek", 0, 0));
    ASSERT_GE(fd, 3);
    EXPECT_EQ(sce_lseek(fd, 0, SEEK_CUR), kEinval);
    EXPECT_EQ(sce_lseek(fd, 0, SEEK_END), kEinval);
    EXPECT_EQ(sce_lseek(fd, -1, SEEK_SET), kEinval);
    EXPECT_EQ(sce_lseek(fd, 0, 3), kEinval);
    // Directory positions count entries and not bytes. Of ".", "..", "a" and "b", two are skipped,
    // so two remain and the first of them has number 3.
    EXPECT_EQ(sce_lseek(fd, 2, SEEK_SET), 2);
    char buffer[4096];
    const int64_t n = sce_getdents(fd, buffer, sizeof buffer, nullptr);
    const std::vector<DirRecord> records = ParseRecords(buffer, n);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].fileno, 3u);
    // A seek past the end is accepted, and the listing after it is simply empty.
    EXPECT_EQ(sce_lseek(fd, 100, SEEK_SET), 100);
    EXPECT_EQ(sce_getdents(fd, buffer, sizeof buffer, nullptr), 0);
    EXPECT_EQ(sce_close(fd), 0);
    EXPECT_EQ(sce_lseek(fd, 0, SEEK_SET), kEbadf);
    EXPECT_EQ(sce_lseek(1, 0, SEEK_SET), kEbadf);
}

TEST_F(FileCalls, DirectoryFlag) {
    user.Write("temp0/file", "f");
    ASSERT_EQ(mkdir((user / "temp0/dir").c_str(), 0777), 0);
    testing::internal::CaptureStdout();
    // A missing path is "not found" even when a directory was asked for. All three misses must
    // print the same kind of line, with the path as the guest wrote it.
    EXPECT_EQ(sce_open("/temp0/missing", GUEST_O_DIRECTORY, 0), kEnoent);
    EXPECT_EQ(sce_open("/temp0/no/such/dir", GUEST_O_DIRECTORY, 0), kEnoent);
    EXPECT_EQ(sce_open("/temp0/missing.txt", 0, 0), kEnoent);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Runtime: open(/temp0/missing) -> not found\n"
              "Runtime: open(/temp0/no/such/dir) -> not found\n"
              "Runtime: open(/temp0/missing.txt) -> not found\n");
    EXPECT_EQ(sce_open("/temp0/file", GUEST_O_DIRECTORY, 0), kEnotdir);
    // The path leads through a regular file, so the answer is "not a directory" and not "not
    // found".
    EXPECT_EQ(sce_open("/temp0/file/x", GUEST_O_DIRECTORY, 0), kEnotdir);
    const int64_t fd = sce_open("/temp0/dir", GUEST_O_DIRECTORY, 0);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(sce_close(static_cast<int>(fd)), 0);
}

TEST_F(FileCalls, CloseRules) {
    // Closing a standard stream reports success without closing anything: the host's stdout stays
    // open, and the guest can still write to descriptor 1 afterwards.
    EXPECT_EQ(sce_close(0), 0);
    EXPECT_EQ(sce_close(1), 0);
    EXPECT_EQ(sce_close(2), 0);
    EXPECT_EQ(fcntl(1, F_GETFD), 0) << "the host's stdout must stay open";
    EXPECT_EQ(sce_write(1, "", 0), 0);
    // 1023 is the highest valid number but not open, while -1 and 1024 lie outside the table. All
    // three must give the same error, so the range has to be checked before the table is read.
    EXPECT_EQ(sce_close(1023), kEbadf);
    EXPECT_EQ(sce_close(-1), kEbadf);
    EXPECT_EQ(sce_close(1024), kEbadf);
    *runtime_errno() = 0;
    EXPECT_EQ(posix_close(1023), -1);
    EXPECT_EQ(*runtime_errno(), 9);
    char byte;
    EXPECT_EQ(sce_read(1023, &byte, 1), kEbadf);
    EXPECT_EQ(sce_read(-5, &byte, 1), kEbadf);
    EXPECT_EQ(sce_write(4096, "x", 1), kEbadf);

    user.Write("temp0/f", "f");
    const int fd = static_cast<int>(sce_open("/temp0/f", 0, 0));
    ASSERT_GE(fd, 3);
    EXPECT_EQ(sce_close(fd), 0);
    EXPECT_EQ(sce_close(fd), kEbadf);
    EXPECT_EQ(sce_read(fd, &byte, 1), kEbadf);
}

TEST_F(FileCalls, ExhaustionReleasesTheHostDescriptor) {
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GE(limit.rlim_max, 1200u) << "the test needs room for 1200 host descriptors";
    // The soft limit is raised so that the guest's table fills up before the host runs out.
    // Otherwise the failure below could come from the host and would not test the table.
    if (limit.rlim_cur < 1200) {
        limit.rlim_cur = 1200;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    user.Write("temp0/f", "f");
    std::vector<int> fds;
    // Three entries are taken by the standard streams, so 1021 opens use up the numbers 3 to 1023.
    for (int i = 0; i < file_descriptor_capacity - 3; ++i) {
        const int64_t fd = sce_open("/temp0/f", 0, 0);
        ASSERT_GE(fd, 3) << "open " << i;
        fds.push_back(static_cast<int>(fd));
    }
    EXPECT_EQ(fds.front(), 3);
    EXPECT_EQ(fds.back(), 1023);
    const int host_before = HostDescriptorCount();
    EXPECT_EQ(sce_open("/temp0/f", 0, 0), kEmfile);
    EXPECT_EQ(sce_open("/temp0", 0, 0), kEmfile);  // a listing is released as well
    // Whatever the refused opens acquired on the host must be released again, or each failure
    // would lose a descriptor.
    EXPECT_EQ(HostDescriptorCount(), host_before);
    for (int fd : fds) {
        EXPECT_EQ(sce_close(fd), 0);
    }
    // Each guest descriptor held exactly one host descriptor, so the count drops by the number of
    // closes.
    EXPECT_EQ(HostDescriptorCount(), host_before - (file_descriptor_capacity - 3));
    const int64_t again = sce_open("/temp0/f", 0, 0);
    // The lowest free number is given out again.
    EXPECT_EQ(again, 3);
    sce_close(static_cast<int>(again));
}

struct GuestStat {
    uint32_t dev, ino;
    uint16_t mode, nlink;
    int64_t atime, mtime, ctime, size, blocks;
    uint32_t blksize;
    int64_t birthtime;
    bool other_bytes_zero;
};

// Taking the array by reference keeps its size in the type, so a buffer of another size does not
// compile. The fields are copied out with memcpy, as the byte array has no alignment to rely on.
GuestStat Decode(const uint8_t (&record)[file_stat_record_size]) {
    GuestStat s{};
    std::memcpy(&s.dev, record + 0, 4);
    std::memcpy(&s.ino, record + 4, 4);
    std::memcpy(&s.mode, record + 8, 2);
    std::memcpy(&s.nlink, record + 10, 2);
    std::memcpy(&s.atime, record + 24, 8);
    std::memcpy(&s.mtime, record + 40, 8);
    std::memcpy(&s.ctime, record + 56, 8);
    std::memcpy(&s.size, record + 72, 8);
    std::memcpy(&s.blocks, record + 80, 8);
    std::memcpy(&s.blksize, record + 88, 4);
    std::memcpy(&s.birthtime, record + 104, 8);
    s.other_bytes_zero = true;
    // Each number stands for four bytes, so 12, 16 and 20 together cover 12 to 23. StatRecords
    // fills the buffer with 0xAA first, which exposes a checked byte that the call left unwritten.
    for (size_t i : {12, 16, 20, 32, 48, 64, 92, 96, 100, 112}) {
        for (size_t j = i; j < i + 4; ++j) {
            s.other_bytes_zero &= record[j] == 0;
        }
    }
    return s;
}

// A directory whose guest path is longer than an entry keeps: its status is its own, not that of the
// directory its cut path names.
TEST_F(FileCalls, ADirectoryOpenedByALongPathReportsItsOwnStatus) {
    std::string guest = "/temp0", host = user / "temp0";
    // Each round adds 61 characters to the initial 6, and the ninth brings the path to 555, past
    // the limit of 520. The directories are made on the host one level at a time.
    while (guest.size() <= 520) {
        const std::string part = "/" + std::string(60, 'd');
        guest += part;
        host += part;
        ASSERT_EQ(mkdir(host.c_str(), 0700), 0);
    }
    struct stat own, parent;
    ASSERT_EQ(stat(host.c_str(), &own), 0);
    ASSERT_EQ(stat(host.substr(0, host.rfind('/')).c_str(), &parent), 0);
    const int dir = static_cast<int>(sce_open(guest.c_str(), 0, 0));
    ASSERT_GE(dir, 3);
    uint8_t record[file_stat_record_size];
    ASSERT_EQ(sce_fstat(dir, record), 0);
    // The record holds only 32 bits of the inode, so the host's value is cut down in the same way.
    EXPECT_EQ(Decode(record).ino, static_cast<uint32_t>(own.st_ino));
    EXPECT_NE(Decode(record).ino, static_cast<uint32_t>(parent.st_ino));
    EXPECT_EQ(sce_close(dir), 0);
}

TEST_F(FileCalls, StatRecords) {
    user.Write("temp0/thousand", std::string(1000, 'x'));
    ASSERT_EQ(mkdir((user / "temp0/dir").c_str(), 0700), 0);
    struct stat host;
    ASSERT_EQ(stat((user / "temp0/thousand").c_str(), &host), 0);

    uint8_t record[file_stat_record_size];
    std::memset(record, 0xAA, sizeof record);
    ASSERT_EQ(sce_stat("/temp0/thousand", record), 0);
    const GuestStat file = Decode(record);
    // 0x81A4 is octal 100644, a regular file with permissions 644.
    EXPECT_EQ(file.mode, 0x81A4);
    EXPECT_EQ(file.size, 1000);
    // Counted in units of 512 bytes and rounded up from the size: 1000 bytes need 2. The host's
    // own block count may differ.
    EXPECT_EQ(file.blocks, 2);
    EXPECT_EQ(file.blksize, 4096u);
    EXPECT_EQ(file.nlink, 1);
    EXPECT_EQ(file.ino, static_cast<uint32_t>(host.st_ino));
    EXPECT_EQ(file.mtime, host.st_mtime);
    EXPECT_EQ(file.ctime, host.st_ctime);
    // The birth time is expected to repeat the change time.
    EXPECT_EQ(file.birthtime, file.ctime);
    EXPECT_TRUE(file.other_bytes_zero);

    const int fd = static_cast<int>(sce_open("/temp0/thousand", 0, 0));
    ASSERT_GE(fd, 3);
    uint8_t by_descriptor[file_stat_record_size];
    ASSERT_EQ(sce_fstat(fd, by_descriptor), 0);
    // Asking by path and by descriptor must give the same record, byte for byte.
    EXPECT_EQ(std::memcmp(record, by_descriptor, sizeof record), 0);
    EXPECT_EQ(sce_close(fd), 0);

    // Opening a directory reads it, which may move its access time: both records come after that.
    const int dir = static_cast<int>(sce_open("/temp0/dir", 0, 0));
    ASSERT_GE(dir, 3);
    ASSERT_EQ(sce_fstat(dir, by_descriptor), 0);
    ASSERT_EQ(sce_stat("/temp0/dir", record), 0);
    // Octal 40755, although the directory was made with 0700: the permissions shown to the guest
    // are not the host's.
    EXPECT_EQ(Decode(record).mode, 0x41ED);
    EXPECT_EQ(std::memcmp(record, by_descriptor, sizeof record), 0);
    EXPECT_EQ(sce_close(dir), 0);

    EXPECT_EQ(sce_fstat(1, record), 0);
    EXPECT_EQ(sce_fstat(1023, record), kEbadf);
    EXPECT_EQ(sce_stat("/temp0/thousand", nullptr), kEfault);
    EXPECT_EQ(sce_stat("/temp0/none", record), kEnoent);
    EXPECT_EQ(sce_stat("/temp0/../x", record), kEacces);
    *runtime_errno() = 0;
    EXPECT_EQ(posix_stat("/temp0/none", record), -1);
    EXPECT_EQ(*runtime_errno(), 2);
}

// A close while another thread reads: the read keeps its host descriptor, the guest descriptor is
// gone at once, and the host descriptor is closed when the read ends instead of being reused.
TEST_F(FileCalls, CloseDuringAReadKeepsTheHostDescriptorUntilTheReadEnds) {
    const std::string fifo = user / "temp0/pipe";
    // A pipe with no data keeps the reader blocked for as long as the test needs, which a regular
    // file could not do.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int fd = static_cast<int>(sce_open("/temp0/pipe", 2, 0));  // read-write: opens without a peer
    ASSERT_GE(fd, 3);
    const int host_before = HostDescriptorCount();

    char received[8] = {};
    int64_t result = 0;
    std::atomic<pid_t> reader_tid{0};
    std::thread reader([&] {
        reader_tid = gettid();
        result = sce_read(fd, received, 5);
    });
    // The close must happen while the host read is really under way. Without this wait it could
    // come first, and the read would just fail on a closed descriptor.
    ASSERT_TRUE(BlockedInRead(reader_tid)) << "the reader never blocked in the host read";
    EXPECT_EQ(sce_close(fd), 0);
    EXPECT_EQ(sce_close(fd), kEbadf);
    const int64_t other = sce_open("/temp0/pipe", 2, 0);
    EXPECT_GT(other, fd) << "the entry is still in use by the read";
    // The new open adds one, and the closed descriptor still counts because the read is using it.
    // Had the close released it at once, the total would be unchanged.
    EXPECT_EQ(HostDescriptorCount(), host_before + 1);

    const int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "hello", 5), 5);
    // The result and the buffer are plain variables written by the reader, so they may be looked
    // at only after the join.
    reader.join();
    close(writer);
    EXPECT_EQ(result, 5);
    EXPECT_EQ(std::string(received), "hello");
    EXPECT_EQ(HostDescriptorCount(), host_before);  // the closed one went when the read ended
    EXPECT_EQ(sce_close(static_cast<int>(other)), 0);
    const int64_t reused = sce_open("/temp0/pipe", 2, 0);
    // Once the read has ended the entry is free, and its old number is the lowest available again.
    EXPECT_EQ(reused, fd);
    sce_close(static_cast<int>(reused));
}

TEST_F(FileCalls, ModTraceNamesOpensInsideTheModsDirectory) {
    app.Write("mods/texture.bin", "m");
    app.Write("plain.bin", "p");
    setenv("ORVEX_MOD_TRACE", "1", 1);
    // The extra "/./" must be normalised away before paths are compared, and the expected lines
    // show the directory without it.
    setenv("ORVEX_MODS_DIR", (app.path() + "/./mods").c_str(), 1);
    testing::internal::CaptureStdout();
    // One path inside the directory, one outside that must print nothing, and a relative one. The
    // trace repeats the guest's spelling but shows the same host path for both hits.
    for (const char* path : {"/app0/mods/texture.bin", "/app0/plain.bin", "mods/texture.bin"}) {
        const int64_t fd = sce_open(path, 0, 0);
        EXPECT_GE(fd, 3) << path;
        sce_close(static_cast<int>(fd));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("ORVEX_MOD_TRACE");
    unsetenv("ORVEX_MODS_DIR");
    const std::string line = " -> " + app.path() + "/mods/texture.bin\n";
    EXPECT_EQ(out, "Mods: open /app0/mods/texture.bin" + line + "Mods: open mods/texture.bin" + line);
}

TEST_F(FileCalls, ReportLineCountsOpensTransfersAndMisses) {
    const auto report = [] {
        testing::internal::CaptureStdout();
        runtime_file_report();
        const std::string out = testing::internal::GetCapturedStdout();
        std::vector<unsigned long long> counts(5, 0);
        char end = 0;
        // Six conversions include the character after the last number. Its being a newline shows
        // that the line ends there.
        EXPECT_EQ(std::sscanf(out.c_str(), "Runtime: files opened=%llu, reads=%llu (%llu bytes), writes=%llu, not found=%llu%c",
                              &counts[0], &counts[1], &counts[2], &counts[3], &counts[4], &end),
                  6)
            << out;
        EXPECT_EQ(end, '\n') << out;
        return counts;
    };
    // The counters run for the whole process and include the work of earlier tests, so only
    // differences are checked.
    const std::vector<unsigned long long> before = report();
    const int fd = static_cast<int>(sce_open("/temp0/counted", GUEST_O_CREAT | 2, 0));
    ASSERT_GE(fd, 3);
    EXPECT_EQ(sce_write(fd, "abc", 3), 3);
    EXPECT_EQ(sce_pwrite(fd, "d", 1, 3), 1);  // positioned writes are not counted
    char buffer[8];
    // Eight bytes are asked for but the file holds "abcd", and the byte count goes up by the 4
    // that arrived. Positioned reads are counted, unlike positioned writes.
    EXPECT_EQ(sce_pread(fd, buffer, 8, 0), 4);
    EXPECT_EQ(sce_close(fd), 0);
    // The capture only keeps the "not found" line out of the test output, and its text is dropped.
    testing::internal::CaptureStdout();
    EXPECT_EQ(sce_open("/temp0/uncounted", 0, 0), kEnoent);
    testing::internal::GetCapturedStdout();
    const std::vector<unsigned long long> after = report();
    // Two opens were tried, but the one that failed counts as a miss and not as opened.
    EXPECT_EQ(after[0] - before[0], 1u);
    EXPECT_EQ(after[1] - before[1], 1u);
    EXPECT_EQ(after[2] - before[2], 4u);
    EXPECT_EQ(after[3] - before[3], 1u);
    EXPECT_EQ(after[4] - before[4], 1u);
}

} // namespace
} // namespace orvex::test
