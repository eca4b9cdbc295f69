/*
 * Translates host errno values to the console's numbers by a linear search through a constant
 * table.
 */
#include "host/errno_table.h"

#include <cerrno>

namespace {

// The host side is the platform's macro and the console side a fixed number. On Linux EAGAIN is 11
// and becomes 35, while EDEADLK is 35 and becomes 11.
struct ErrnoPair {
    int host;
    int console;
};

// Written by symbol so that the host's numbering never leaks into the console's.
constexpr ErrnoPair errno_table[] = {
    {EPERM, 1},         {ENOENT, 2},     {ESRCH, 3},      {EINTR, 4},        {EIO, 5},
    {ENXIO, 6},         {E2BIG, 7},      {ENOEXEC, 8},    {EBADF, 9},        {ECHILD, 10},
    {EDEADLK, 11},      {ENOMEM, 12},    {EACCES, 13},    {EFAULT, 14},      {ENOTBLK, 15},
    {EBUSY, 16},        {EEXIST, 17},    {EXDEV, 18},     {ENODEV, 19},      {ENOTDIR, 20},
    {EISDIR, 21},       {EINVAL, 22},    {ENFILE, 23},    {EMFILE, 24},      {ENOTTY, 25},
    {ETXTBSY, 26},      {EFBIG, 27},     {ENOSPC, 28},    {ESPIPE, 29},      {EROFS, 30},
    {EMLINK, 31},       {EPIPE, 32},     {EDOM, 33},      {ERANGE, 34},      {EAGAIN, 35},
    {ETIMEDOUT, 60},    {ELOOP, 62},     {ENAMETOOLONG, 63}, {ENOTEMPTY, 66}, {ENOSYS, 78},
    {EOVERFLOW, 84},    {ECANCELED, 85},
};

constexpr int console_eio = 5;

} // namespace

// Zero is answered first, since it has no row and would otherwise come out as 5. A negated errno
// matches no row either, so callers pass the positive value.
int host_errno_to_console(int host_errno) {
    if (host_errno == 0) {
        return 0;
    }
    for (const ErrnoPair& pair : errno_table) {
        if (pair.host == host_errno) {
            return pair.console;
        }
    }
    return console_eio;
}
