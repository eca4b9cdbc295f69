// Positioned file transfers and tree removal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Read or write `length` bytes at `offset` without moving the descriptor's own position. Short
// transfers are continued until everything is done or the file ends. Returns the bytes transferred,
// or -1 with errno set when nothing was transferred.
ssize_t compat_pread(int fd, void* buffer, size_t length, int64_t offset);
ssize_t compat_pwrite(int fd, const void* buffer, size_t length, int64_t offset);

// Deletes a file or a whole directory tree; links are removed, never followed. 0 on success or when
// the path does not exist; -1 when anything could not be deleted (the rest is still removed).
int compat_remove_tree(const char* path);
