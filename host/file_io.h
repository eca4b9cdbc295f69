// Positioned file transfers, tree removal, files written under an exclusive lock and private files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Read or write `length` bytes at `offset` without moving the descriptor's own position. Short
// transfers are continued until everything is done or the file ends. Returns the bytes transferred,
// or -1 with errno set when nothing was transferred.
ssize_t compat_pread(int fd, void* buffer, size_t length, int64_t offset);
ssize_t compat_pwrite(int fd, const void* buffer, size_t length, int64_t offset);

// compat_pread split into consecutive parts of at least `min_part` bytes read by up to `threads`
// threads at once: large reads into fresh memory spend most of their time in page faults and copies
// that run side by side. Returns the bytes read without a gap from `offset` on (a short or failed
// part ends the count; bytes past it may have been written), or -1 with errno set when none were.
ssize_t compat_pread_parallel(int fd, void* buffer, size_t length, int64_t offset, unsigned threads,
                              size_t min_part);

// Deletes a file or a whole directory tree; links are removed, never followed. 0 on success or when
// the path does not exist; -1 when anything could not be deleted (the rest is still removed).
int compat_remove_tree(const char* path);

// Opens `path` for writing (created with mode 0644 when missing; a link there is refused, never
// followed) under an exclusive advisory lock that every other opener through this call honours,
// then empties it. Waits while another descriptor holds the lock; when the path was renamed or
// replaced meanwhile, the file now at the path is opened instead, so a holder may rename its
// finished file away without a waiter emptying it. Returns the descriptor (closing it releases the
// lock), or -1 with errno set.
int compat_open_locked_for_writing(const char* path);

// Creates `path` holding `size` bytes of `data`, readable and writable by its owner only, unless a
// file is there already; the file appears complete or not at all. 0 when created, -1 with errno
// EEXIST when the path existed, -1 with another errno on failure.
int compat_create_private_file(const char* path, const void* data, size_t size);

// Replaces the file at `path` with `size` bytes of `data` (mode 0644 when new): written beside it as
// "<path>.tmp" (a link there is refused, not followed), flushed to the disk and renamed over it,
// so the old contents stay whole until the new ones are. 0 on success; -1 with errno set, the old file untouched, on failure.
int compat_replace_file(const char* path, const void* data, size_t size);

// Saves `size` bytes of `data` as the file at `path`, keeping what the file is: a link there is
// followed and the file it names replaced (the link stays a link), an existing file keeps its
// permission bits and, where the caller may set it, its owner, and a new one gets 0666 less the
// umask. A file the caller may not write is refused (EACCES or EROFS), and so is anything but a
// regular file (EINVAL). The bytes go to a file of their own beside the target, are flushed to the
// disk and renamed over it, and the folder is flushed, so the old contents stay whole until the new
// ones are on the disk. 0 on success; -1 with errno set, the old file untouched, on failure.
int compat_save_file(const char* path, const void* data, size_t size);

// Writes `size` bytes of `data` as the file at `path`, whole or not at all: they go into a file made
// for them in the same folder (exclusively, so never through a link or into a file already there),
// every write and the close are checked, and only then is it renamed to `path`, replacing whatever
// has that name (a link there is replaced, its target left alone). Nothing is flushed to the disk:
// for files whose loss in a power failure does no harm, such as diagnostic dumps. 0 on success;
// -1 with errno set, and no file left under either name, on failure.
int compat_write_file_whole(const char* path, const void* data, size_t size);

// Opens `path` for reading when it is a regular file (links to one are followed); anything else, a
// FIFO or a device included, is refused at once with errno EINVAL rather than waited on. Returns the
// descriptor, or -1 with errno set.
int compat_open_regular_for_reading(const char* path);
