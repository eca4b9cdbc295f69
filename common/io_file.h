// A file of the GPU side: a C stdio stream with logged failures, reported through the results.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace Common::FS {

enum class FileAccessMode : u32 {
    Read = 1,       // existing file
    Write = 2,      // existing file, contents kept
    ReadWrite = 3,  // existing file, contents kept
    Append = 4,     // created when missing, writes at the end
    ReadAppend = 5, // created when missing, writes at the end
    Create = 8,     // created, or truncated when it exists
};

enum class FileType : u32 {
    BinaryFile = 0,
    TextFile = 1,
};

// Host share modes; this host has none, so the flag is accepted and has no effect.
enum class FileShareFlag : u32 {
    ShareNone = 0,
    ShareReadOnly = 1,
    ShareWriteOnly = 2,
    ShareReadWrite = 3,
};

enum class SeekOrigin : u32 {
    SetOrigin = 0,
    CurrentPosition = 1,
    End = 2,
};

class IOFile {
public:
    IOFile() = default;
    IOFile(const char* path, FileAccessMode mode, FileType type = FileType::BinaryFile,
           FileShareFlag flag = FileShareFlag::ShareReadOnly);
    IOFile(const std::string& path, FileAccessMode mode, FileType type = FileType::BinaryFile,
           FileShareFlag flag = FileShareFlag::ShareReadOnly);
    IOFile(std::string_view path, FileAccessMode mode, FileType type = FileType::BinaryFile,
           FileShareFlag flag = FileShareFlag::ShareReadOnly);
    IOFile(const std::filesystem::path& path, FileAccessMode mode, FileType type = FileType::BinaryFile,
           FileShareFlag flag = FileShareFlag::ShareReadOnly);
    ~IOFile();

    IOFile(const IOFile&) = delete;
    IOFile& operator=(const IOFile&) = delete;
    IOFile(IOFile&& other) noexcept;
    IOFile& operator=(IOFile&& other) noexcept;

    // 0 on success, else the error number (the failure is logged).
    int Open(const std::filesystem::path& path, FileAccessMode mode, FileType type = FileType::BinaryFile,
             FileShareFlag flag = FileShareFlag::ShareReadOnly);
    void Close();

    bool IsOpen() const { return file != nullptr; }
    const std::filesystem::path& GetPath() const { return file_path; }
    FileAccessMode GetAccessMode() const { return file_access_mode; }
    FileType GetType() const { return file_type; }

    // Elements read; short at the end of the file or after a read error (logged).
    template <typename T>
    u64 ReadRaw(void* data, u64 count) const {
        return ReadElements(data, sizeof(T), count);
    }
    // Elements written; every write is flushed at once. A failed write (logged) gives a short count.
    template <typename T>
    u64 WriteRaw(const void* data, u64 count) const {
        return WriteElements(data, sizeof(T), count);
    }
    template <typename T>
    u64 WriteSpan(std::span<const T> data) const {
        return WriteElements(data.data(), sizeof(T), data.size());
    }

    // Up to `length` bytes; exactly the bytes read.
    std::string ReadString(u64 length) const;

    bool Flush() const;
    // Flush, then force the data to disk.
    bool Commit() const;
    bool SetSize(u64 size) const;
    u64 GetSize() const;
    bool Seek(s64 offset, SeekOrigin origin = SeekOrigin::SetOrigin) const;
    s64 Tell() const;

    // Deletes the file when it is closed.
    bool Unlink();

    // The host handle of the open file (its descriptor); a closed file is an assertion stop.
    int GetFileMapping();

private:
    u64 ReadElements(void* data, u64 size, u64 count) const;
    u64 WriteElements(const void* data, u64 size, u64 count) const;

    std::FILE* file = nullptr;
    std::filesystem::path file_path;
    FileAccessMode file_access_mode{};
    FileType file_type{};
    int file_mapping = -1;
    bool unlink_on_close = false;
};

// Writes `bytes` to a temporary file of its own beside `path` and renames it over `path`, so two
// writers of one name never interleave in one file. A file not written whole is dropped and the
// earlier file of that name stays. Failures are logged at Error under `log_class`; returns whether
// `path` now holds the bytes.
bool WriteFileWhole(const std::filesystem::path& path, std::span<const std::byte> bytes,
                    std::string_view log_class);

// The whole of the regular file at `path` (a link to one is followed) when it holds at most
// `max_bytes`; nothing when it is missing, not a regular file (a FIFO is never waited on), larger,
// or cannot be read whole. For files anyone may have placed, such as caches.
std::optional<std::vector<u8>> ReadRegularFile(const std::filesystem::path& path, u64 max_bytes);

} // namespace Common::FS
