#include "host/file_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The kernel transfers at most about 2 GiB per call; smaller pieces keep every call well inside it.
constexpr size_t max_piece = 0x4000'0000;

template <typename Transfer>
ssize_t positioned(int fd, size_t length, int64_t offset, Transfer transfer) {
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    if (length == 0) {
        return transfer(fd, 0, 0, static_cast<off_t>(offset)) < 0 ? -1 : 0; // still reports a bad descriptor
    }
    size_t done = 0;
    while (done < length) {
        const size_t piece = length - done < max_piece ? length - done : max_piece;
        const ssize_t n = transfer(fd, done, piece, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (done > 0) {
                return static_cast<ssize_t>(done);
            }
            return -1;
        }
        if (n == 0) {
            break; // end of file, or a device that takes no more
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Removes `name` inside the directory `dir_fd`; -1 when it or anything below it stayed.
int remove_at(int dir_fd, const char* name) {
    struct stat st{};
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        return unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT ? 0 : -1;
    }
    int result = 0;
    const int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        result = -1;
    } else if (DIR* dir = fdopendir(fd)) {
        while (dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
                continue;
            }
            if (remove_at(fd, entry->d_name) != 0) {
                result = -1;
            }
        }
        closedir(dir);
    } else {
        close(fd);
        result = -1;
    }
    if (unlinkat(dir_fd, name, AT_REMOVEDIR) != 0) {
        result = -1;
    }
    return result;
}

// Opens without waiting on a FIFO's other end, and keeps the descriptor only for a regular file
// (errno EINVAL for anything else); the descriptor then blocks as usual.
int open_regular(const char* path, int flags, mode_t mode) {
    const int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == ENXIO) {
            errno = EINVAL;  // a FIFO without a reader, or a device without its driver
        }
        return -1;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        close(fd);
        errno = S_ISREG(st.st_mode) ? error : EINVAL;
        return -1;
    }
    const int status = fcntl(fd, F_GETFL);
    if (status >= 0) {
        fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    return fd;
}

// Flushes a directory's entries, so that a name just renamed into it survives a power loss. A file
// system that cannot flush directories keeps the name as well as it can; the data is in place.
void sync_parent_directory(const char* path) {
    std::string folder{path};
    const size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

} // namespace

ssize_t compat_pread(int fd, void* buffer, size_t length, int64_t offset) {
    auto* bytes = static_cast<char*>(buffer);
    return positioned(fd, length, offset, [bytes](int f, size_t done, size_t piece, off_t at) {
        return pread(f, bytes + done, piece, at);
    });
}

ssize_t compat_pread_parallel(int fd, void* buffer, size_t length, int64_t offset, unsigned threads,
                              size_t min_part) {
    const size_t parts = min_part == 0 ? 1 : std::min<size_t>(threads, length / min_part);
    if (parts < 2 || offset < 0) {
        return compat_pread(fd, buffer, length, offset);
    }
    // Parts in whole pages, so that no two threads fault in one page; the last takes the rest.
    constexpr size_t page = 4096;
    const size_t part = (length / parts + page - 1) / page * page;
    auto* bytes = static_cast<char*>(buffer);
    struct Result {
        ssize_t count;
        int error;
    };
    std::vector<Result> results(parts);
    const auto read_part = [&](size_t i) {
        const size_t begin = i * part;
        const size_t size = begin >= length ? 0 : std::min(part, length - begin);
        const ssize_t count = compat_pread(fd, bytes + begin, size, offset + static_cast<int64_t>(begin));
        results[i] = {count, count < 0 ? errno : 0};
    };
    std::vector<std::thread> helpers;
    helpers.reserve(parts - 1);
    for (size_t i = 1; i < parts; ++i) {
        try {
            helpers.emplace_back(read_part, i);
        } catch (const std::system_error&) {
            read_part(i); // no thread to spare: this one reads the part itself
        }
    }
    read_part(0);
    for (std::thread& helper : helpers) {
        helper.join();
    }
    size_t done = 0;
    for (size_t i = 0; i < parts; ++i) {
        const size_t size = i * part >= length ? 0 : std::min(part, length - i * part);
        if (results[i].count < 0) {
            if (done == 0) {
                errno = results[i].error;
                return -1;
            }
            break;
        }
        done += static_cast<size_t>(results[i].count);
        if (static_cast<size_t>(results[i].count) < size) {
            break;
        }
    }
    return static_cast<ssize_t>(done);
}

ssize_t compat_pwrite(int fd, const void* buffer, size_t length, int64_t offset) {
    const auto* bytes = static_cast<const char*>(buffer);
    return positioned(fd, length, offset, [bytes](int f, size_t done, size_t piece, off_t at) {
        return pwrite(f, bytes + done, piece, at);
    });
}

int compat_remove_tree(const char* path) {
    return remove_at(AT_FDCWD, path);
}

int compat_open_locked_for_writing(const char* path) {
    for (;;) {
        // A link planted at the path is refused, never followed to a file elsewhere.
        const int fd = open_regular(path, O_WRONLY | O_CREAT | O_NOFOLLOW, 0644);
        if (fd < 0) {
            return -1;
        }
        int locked;
        while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        struct stat held{};
        struct stat now{};
        const bool same = locked == 0 && fstat(fd, &held) == 0 && lstat(path, &now) == 0 &&
                          held.st_dev == now.st_dev && held.st_ino == now.st_ino;
        if (same && ftruncate(fd, 0) == 0) {
            return fd;
        }
        const int error = errno;
        close(fd);
        if (locked != 0 || same) {
            errno = error;
            return -1;
        }
        // The holder renamed the file away while this one waited: start over on the new file.
    }
}

int compat_create_private_file(const char* path, const void* data, size_t size) {
    const std::string temporary = std::string{path} + "." + std::to_string(getpid()) + ".new";
    // Only a file made here is written: whatever lies at the name (one left by an earlier process
    // of this id, or a planted link) is removed first, a link never followed.
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && (errno != EEXIST || unlink(temporary.c_str()) != 0)) {
            return -1;
        }
    }
    if (fd < 0) {
        return -1;
    }
    bool written = compat_pwrite(fd, data, size, 0) == static_cast<ssize_t>(size);
    written = fsync(fd) == 0 && written;
    int error = errno;
    if (close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    // A link never replaces an existing file, so a second creator finds the first one's file.
    const int result = written ? link(temporary.c_str(), path) : -1;
    if (result != 0 && written) {
        error = errno;
    }
    unlink(temporary.c_str());
    errno = error;
    return result;
}

namespace {

// Writes `size` bytes of `data` into the new file `fd` (closing it), flushes it to the disk when
// `durable` and renames it from `temporary` over `path`, then flushes the folder when `durable`; on
// failure the temporary goes and errno tells why. The old file at `path` stays whole until the new
// one is complete (on the disk, when `durable`).
int write_and_rename(int fd, const std::string& temporary, const char* path, const void* data, size_t size,
                     bool durable = true) {
    errno = 0;
    bool written = compat_pwrite(fd, data, size, 0) == static_cast<ssize_t>(size);
    int error = errno != 0 ? errno : EIO;  // a write cut short at the end of the device sets none
    if (written && durable && fsync(fd) != 0) {
        written = false;
        error = errno;
    }
    if (close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && rename(temporary.c_str(), path) == 0) {
        if (durable) {
            sync_parent_directory(path);
        }
        return 0;
    }
    if (written) {
        error = errno;
    }
    unlink(temporary.c_str());
    errno = error;
    return -1;
}

// Follows the chain of links at `path` (at most 40) to the name it ends at, which may not exist
// yet. False with errno set when a link cannot be read or the chain does not end.
bool follow_links(std::string& path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st{};
        if (lstat(path.c_str(), &st) != 0) {
            return errno == ENOENT;
        }
        if (!S_ISLNK(st.st_mode)) {
            return true;
        }
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t length = readlink(path.c_str(), target.data(), target.size());
        if (length < 0) {
            return false;
        }
        std::string next(target.data(), static_cast<size_t>(length));
        if (next.empty() || next.front() != '/') {
            const size_t slash = path.rfind('/');
            next = (slash == std::string::npos ? std::string{} : path.substr(0, slash + 1)) + next;
        }
        path = std::move(next);
    }
    errno = ELOOP;
    return false;
}

} // namespace

int compat_replace_file(const char* path, const void* data, size_t size) {
    const std::string temporary = std::string{path} + ".tmp";
    const int fd = open_regular(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return -1;
    }
    return write_and_rename(fd, temporary, path, data, size);
}

int compat_save_file(const char* path, const void* data, size_t size) {
    std::string target = path;
    if (!follow_links(target)) {
        return -1;
    }
    struct stat existing{};
    const bool exists = stat(target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) {
        return -1;
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    // Renaming needs only the folder's permission: a file its owner made read-only stays so.
    if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        return -1;
    }
    static std::atomic<unsigned> next_temporary{0};
    const std::string temporary =
        target + "." + std::to_string(getpid()) + "." + std::to_string(next_temporary.fetch_add(1)) + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    if (exists) {
        // A change of owner clears the set-id bits, so the mode comes after it.
        if (existing.st_uid != geteuid() || existing.st_gid != getegid()) {
            [[maybe_unused]] const int owned = fchown(fd, existing.st_uid, existing.st_gid);
        }
        fchmod(fd, existing.st_mode & 07777);
    }
    return write_and_rename(fd, temporary, target.c_str(), data, size);
}

int compat_write_file_whole(const char* path, const void* data, size_t size) {
    // A short name of its own in the target's folder: the rename stays within one file system, and
    // a final name near the length limit still gets a temporary that fits.
    static std::atomic<unsigned> sequence{0};
    const std::string_view target{path};
    const size_t slash = target.rfind('/');
    const std::string folder{slash == std::string_view::npos ? std::string_view{}
                                                             : target.substr(0, slash + 1)};
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temporary = folder + ".orvex-" + std::to_string(getpid()) + "-" +
                    std::to_string(sequence.fetch_add(1, std::memory_order_relaxed)) + ".part";
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) {
            return -1;
        }
    }
    if (fd < 0) {
        return -1;
    }
    return write_and_rename(fd, temporary, path, data, size, false);
}

int compat_open_regular_for_reading(const char* path) {
    return open_regular(path, O_RDONLY, 0);
}
