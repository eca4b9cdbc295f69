// The file unit: the mounts from guest path prefixes to host directories, the translation of guest
// paths, the guest descriptor table, and the console's file calls in both flavours.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core_services.h"  // runtime_file_translate

inline constexpr int file_mount_capacity = 16;
inline constexpr int file_descriptor_capacity = 1024;  // 0 to 2 are the host's standard streams
inline constexpr size_t file_stat_record_size = 120;
inline constexpr uint64_t file_transfer_limit = 0x7FFFF000;  // per read or write call

// Guest open flags.
enum : int {
    GUEST_O_ACCMODE = 0x3,  // 0 read, 1 write, 2 read-write
    GUEST_O_APPEND = 0x8,
    GUEST_O_CREAT = 0x200,
    GUEST_O_TRUNC = 0x400,
    GUEST_O_EXCL = 0x800,
    GUEST_O_DIRECTORY = 0x20000,
    GUEST_O_WRITE_TYPE = 0xE0B,  // any of these writes
};

// ---- Host side ------------------------------------------------------------------------------------
// Results are a non-negative value or minus a host errno value, unless said otherwise.

// Mounts `host_path` at `guest_prefix`, replacing the host path of an existing mount of exactly that
// prefix. 0, or -1 with 16 mounts in use, a prefix of 64 characters or more, or a host path of 512 or
// more.
int runtime_file_mount(const char* guest_prefix, const char* host_path);
// Removes the mount of exactly this prefix; the last mount takes its place. Nothing when none.
void runtime_file_unmount(const char* guest_prefix);
// The standard mounts: "/app0" and "/hostapp" on `app_dir`; "/temp0", "/download0" and "/data" on
// directories of those names under `user_dir`, which are created when missing.
void runtime_file_configure(const char* app_dir, const char* user_dir);
// The user directory ("user" until configured).
const char* runtime_file_user_dir();

// Opens a guest path with guest flags; the mode is ignored. Returns the guest descriptor.
int runtime_file_open(const char* guest_path, int flags, int mode);
int runtime_file_close(int fd);
int64_t runtime_file_read(int fd, void* buffer, uint64_t size);
int64_t runtime_file_pread(int fd, void* buffer, uint64_t size, int64_t offset);
int64_t runtime_file_write(int fd, const void* data, uint64_t size);
int64_t runtime_file_lseek(int fd, int64_t offset, int whence);

void runtime_file_report();
void* runtime_file_resolve(const char* key);

// ---- Guest-callable (System V) --------------------------------------------------------------------
// The console flavour returns the result or 0x8002xxxx (the console errno) sign-extended; the POSIX
// flavour returns the result or -1 with the guest errno set.

int64_t sce_open(const char* path, int flags, int mode);
int64_t sce_close(int fd);
int64_t sce_read(int fd, void* buffer, uint64_t size);
int64_t sce_pread(int fd, void* buffer, uint64_t size, int64_t offset);
int64_t sce_write(int fd, const void* data, uint64_t size);
int64_t sce_pwrite(int fd, const void* data, uint64_t size, int64_t offset);
int64_t sce_lseek(int fd, int64_t offset, int whence);
int64_t sce_fstat(int fd, void* record);
int64_t sce_stat(const char* path, void* record);
int64_t sce_getdents(int fd, char* buffer, int size, int64_t* position);
int64_t sce_rename(const char* from, const char* to);
int64_t sce_ftruncate(int fd, int64_t size);
int64_t sce_truncate(const char* path, int64_t size);
int64_t sce_fsync(int fd);
int64_t sce_check_reachability(const char* path);
int64_t sce_mkdir(const char* path, int mode);
int64_t sce_rmdir(const char* path);
int64_t sce_unlink(const char* path);

int64_t posix_open(const char* path, int flags, int mode);
int64_t posix_close(int fd);
int64_t posix_read(int fd, void* buffer, uint64_t size);
int64_t posix_pread(int fd, void* buffer, uint64_t size, int64_t offset);
int64_t posix_write(int fd, const void* data, uint64_t size);
int64_t posix_pwrite(int fd, const void* data, uint64_t size, int64_t offset);
int64_t posix_lseek(int fd, int64_t offset, int whence);
int64_t posix_fstat(int fd, void* record);
int64_t posix_stat(const char* path, void* record);
int64_t posix_getdents(int fd, char* buffer, int size, int64_t* position);
int64_t posix_rename(const char* from, const char* to);
int64_t posix_ftruncate(int fd, int64_t size);
int64_t posix_truncate(const char* path, int64_t size);
int64_t posix_fsync(int fd);
int64_t posix_access(const char* path, int mode);
int64_t posix_mkdir(const char* path, int mode);
int64_t posix_rmdir(const char* path);
int64_t posix_unlink(const char* path);
