/*
 * Runs host_errno_to_console over a table of host errno values and checks each result against a
 * literal console number. The host column uses the errno constants, while the console column is
 * spelled out, so the two numberings are compared and not assumed equal.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "host/errno_table.h"

namespace {

TEST(HostErrnoTable, ConsoleNumbersBySymbol) {
    // On Linux the two numberings cross: EDEADLK is 35 and EAGAIN is 11, while the console wants
    // 11 and 35, so passing values through unchanged fails both rows.
    struct Case {
        const char* name;
        int host;
        int console;
    } cases[] = {
        {"none", 0, 0},           {"EPERM", EPERM, 1},         {"ENOENT", ENOENT, 2},
        {"EINTR", EINTR, 4},      {"EIO", EIO, 5},             {"EBADF", EBADF, 9},
        {"EDEADLK", EDEADLK, 11}, {"ENOMEM", ENOMEM, 12},      {"EACCES", EACCES, 13},
        {"EFAULT", EFAULT, 14},   {"EBUSY", EBUSY, 16},        {"EEXIST", EEXIST, 17},
        {"ENOTDIR", ENOTDIR, 20}, {"EISDIR", EISDIR, 21},      {"EINVAL", EINVAL, 22},
        {"EMFILE", EMFILE, 24},   {"ENOSPC", ENOSPC, 28},      {"ESPIPE", ESPIPE, 29},
        {"EPIPE", EPIPE, 32},     {"ERANGE", ERANGE, 34},      {"EAGAIN", EAGAIN, 35},
        {"EWOULDBLOCK", EWOULDBLOCK, 35}, {"ETIMEDOUT", ETIMEDOUT, 60}, {"ELOOP", ELOOP, 62},
        {"ENAMETOOLONG", ENAMETOOLONG, 63}, {"ENOTEMPTY", ENOTEMPTY, 66}, {"ENOSYS", ENOSYS, 78},
        {"EOVERFLOW", EOVERFLOW, 84}, {"ECANCELED", ECANCELED, 85},
        // No console name: reported as EIO.
        {"EPROTO", EPROTO, 5},    {"ENOTSUP", ENOTSUP, 5},     {"EHWPOISON", EHWPOISON, 5},
        {"unknown", 9999, 5},     {"negative", -1, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host_errno_to_console(c.host), c.console) << c.name;
    }
}

} // namespace
