/*
 * Wraps one stdio stream with logged failures, and adds two helpers that write or read a file
 * whole. Open closes what was held before, then records and opens the new path; Close ends the
 * stream and, if Unlink was called, removes the recorded path. Calls that need the stream return
 * 0, false or an empty result on a closed object without logging, except GetFileMapping, which
 * asserts. Reads and writes clear the stream's error mark after logging it, so one failure is not
 * reported again by the next call.
 */
#include "common/io_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/path_util.h"
#include "common/string_util.h"
#include "host/file_io.h"

namespace fs = std::filesystem;

namespace Common::FS {

namespace {

constexpr const char* kLogClass = "Common.Filesystem";

// An unknown mode or type gives an empty string, which Open turns into EINVAL without calling
// fopen.
const char* OpenMode(FileAccessMode mode, FileType type) {
    const bool binary = type == FileType::BinaryFile;
    if (!binary && type != FileType::TextFile) {
        return "";
    }
    switch (mode) {
    case FileAccessMode::Read:
        return binary ? "rb" : "r";
    case FileAccessMode::Write:
    case FileAccessMode::ReadWrite:
        // "w" would truncate, so Write uses "r+" as well: the contents stay, a missing file is an
        // error, and the stream can also be read.
        return binary ? "r+b" : "r+";
    case FileAccessMode::Append:
        return binary ? "ab" : "a";
    case FileAccessMode::ReadAppend:
        return binary ? "a+b" : "a+";
    case FileAccessMode::Create:
        return binary ? "wb" : "w";
    }
    return "";
}

} // namespace

// The error number from Open is dropped here, so callers of the constructors test IsOpen.
IOFile::IOFile(const char* path, FileAccessMode mode, FileType type, FileShareFlag flag) {
    Open(path, mode, type, flag);
}

IOFile::IOFile(const std::string& path, FileAccessMode mode, FileType type, FileShareFlag flag) {
    Open(path, mode, type, flag);
}

IOFile::IOFile(std::string_view path, FileAccessMode mode, FileType type, FileShareFlag flag) {
    Open(path, mode, type, flag);
}

IOFile::IOFile(const fs::path& path, FileAccessMode mode, FileType type, FileShareFlag flag) {
    Open(path, mode, type, flag);
}

IOFile::~IOFile() {
    Close();
}

// Relies on the default member values: the assignment begins with Close, which must find a null
// stream.
IOFile::IOFile(IOFile&& other) noexcept {
    *this = std::move(other);
}

IOFile& IOFile::operator=(IOFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is closed first, and deleted if Unlink had marked it.
        Close();
        file = std::exchange(other.file, nullptr);
        file_path = std::move(other.file_path);
        file_access_mode = other.file_access_mode;
        file_type = other.file_type;
        // Resetting both in the source matters if it is opened again: it would otherwise hand out
        // the old descriptor or delete its new file on closing.
        file_mapping = std::exchange(other.file_mapping, -1);
        unlink_on_close = std::exchange(other.unlink_on_close, false);
    }
    return *this;
}

int IOFile::Open(const fs::path& path, FileAccessMode mode, FileType type, FileShareFlag) {
    Close();
    // Stored before the outcome is known, so after a failed open GetPath names the file that
    // failed.
    file_path = path;
    file_access_mode = mode;
    file_type = type;
    errno = 0;

    const char* open_mode = OpenMode(mode, type);
    int error = EINVAL;
    if (*open_mode) {
        file = std::fopen(path.c_str(), open_mode);
        error = file ? 0 : errno;
    }
    // Unlike other hosts, this one opens directories for reading; a directory is not a file.
    struct stat info;
    if (file && fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        file = nullptr;
        error = EISDIR;
    }
    if (!file) {
        LOG_ERROR(kLogClass, "Failed to open the file at path={}, error_message={}", PathToUTF8String(path),
                  NativeErrorToString(error));
        return error;
    }
    return 0;
}

void IOFile::Close() {
    if (!IsOpen()) {
        return;
    }
    errno = 0;
    if (std::fclose(file) != 0) {
        LOG_ERROR(kLogClass, "Failed to close the file at path={}, ec_message={}", PathToUTF8String(file_path),
                  GetLastErrorMsg());
    }
    // The stream is gone even when fclose reports an error, so the pointer is dropped in both
    // cases.
    file = nullptr;
    // The system may give the same descriptor number to another file, so the cached one must not
    // outlive the stream.
    file_mapping = -1;
    // Clearing the mark keeps a later Open on this object from deleting its file too. A failed
    // removal is silent.
    if (std::exchange(unlink_on_close, false)) {
        std::error_code ec;
        fs::remove(file_path, ec);
    }
}

u64 IOFile::ReadElements(void* data, u64 size, u64 count) const {
    if (!IsOpen()) {
        return 0;
    }
    errno = 0;
    const u64 read = std::fread(data, size, count, file);
    if (std::ferror(file)) {
        // A damaged or unreadable file is the caller's to handle: it sees the short count.
        LOG_ERROR(kLogClass, "Failed to read file, error = {}", GetLastErrorMsg());
        // This clears the end-of-file mark as well. A plain end of file does not come here, since
        // ferror is not set by it.
        std::clearerr(file);
    }
    return read;
}

u64 IOFile::WriteElements(const void* data, u64 size, u64 count) const {
    if (!IsOpen()) {
        return 0;
    }
    errno = 0;
    u64 written = std::fwrite(data, size, count, file);
    // errno is saved now because the flush below may overwrite it.
    int error = std::ferror(file) ? errno : 0;
    if (std::fflush(file) != 0) {
        // What was still buffered is lost, and how much of it reached the file is unknown.
        error = errno;
        written = 0;
    }
    if (error != 0 || std::ferror(file)) {
        // A full disk must not end the process: the caller sees the short count.
        LOG_ERROR(kLogClass, "Failed to write to file, error = {}", NativeErrorToString(error));
        std::clearerr(file);
    }
    return written;
}

std::string IOFile::ReadString(u64 length) const {
    if (!IsOpen()) {
        return {};
    }
    // A length read from a damaged file must not decide the allocation: no more than what is left.
    struct stat info;
    // ftello counts what the caller has consumed, not what stdio has read ahead. With 100 bytes in
    // the file and position 90, a length of 4096 becomes 10.
    const s64 position = Tell();
    // Pipes and devices have no useful size, so for them the length stays as requested.
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && position >= 0 &&
        position <= info.st_size) {
        length = std::min<u64>(length, static_cast<u64>(info.st_size - position));
    }
    std::string result(length, '\0');
    result.resize(ReadRaw<char>(result.data(), length));
    return result;
}

bool IOFile::Flush() const {
    if (!IsOpen()) {
        return false;
    }
    errno = 0;
    if (std::fflush(file) != 0) {
        LOG_ERROR(kLogClass, "Failed to flush the file at path={}, ec_message={}", PathToUTF8String(file_path),
                  GetLastErrorMsg());
        return false;
    }
    return true;
}

bool IOFile::Commit() const {
    if (!IsOpen()) {
        return false;
    }
    errno = 0;
    // fsync covers only what has reached the descriptor, so stdio's buffer has to be flushed
    // first.
    if (std::fflush(file) != 0 || fsync(fileno(file)) != 0) {
        LOG_ERROR(kLogClass, "Failed to commit the file at path={}, ec_message={}",
                  PathToUTF8String(file_path), GetLastErrorMsg());
        return false;
    }
    return true;
}

bool IOFile::SetSize(u64 size) const {
    if (!IsOpen()) {
        return false;
    }
    errno = 0;
    // Flushing first keeps buffered bytes from being written after the cut and growing the file
    // again. The stream position does not move.
    if (std::fflush(file) != 0 || ftruncate(fileno(file), static_cast<off_t>(size)) != 0) {
        LOG_ERROR(kLogClass, "Failed to resize the file at path={}, size={}, ec_message={}",
                  PathToUTF8String(file_path), size, GetLastErrorMsg());
        return false;
    }
    return true;
}

u64 IOFile::GetSize() const {
    if (!IsOpen()) {
        return 0;
    }
    // The size is looked up by path, so bytes still buffered would not be counted without this
    // flush. A result of 0 can mean an empty file, a closed object or a logged failure.
    std::fflush(file);
    std::error_code ec;
    const u64 size = fs::file_size(file_path, ec);
    if (ec) {
        LOG_ERROR(kLogClass, "Failed to retrieve the file size of path={}, ec_message={}",
                  PathToUTF8String(file_path), ec.message());
        return 0;
    }
    return size;
}

bool IOFile::Seek(s64 offset, SeekOrigin origin) const {
    if (!IsOpen()) {
        return false;
    }
    int whence = SEEK_SET;
    switch (origin) {
    case SeekOrigin::SetOrigin:
        whence = SEEK_SET;
        break;
    case SeekOrigin::CurrentPosition:
        whence = SEEK_CUR;
        break;
    case SeekOrigin::End:
        whence = SEEK_END;
        break;
    default:
        UNREACHABLE_MSG("Impossible SeekOrigin {}", static_cast<u32>(origin));
    }
    errno = 0;
    // Offsets may be negative: -16 from End in a 100-byte file gives position 84.
    if (fseeko(file, static_cast<off_t>(offset), whence) != 0) {
        LOG_ERROR(kLogClass, "Failed to seek the file at path={}, offset={}, origin={}, ec_message={}",
                  PathToUTF8String(file_path), offset, static_cast<u32>(origin), GetLastErrorMsg());
        return false;
    }
    return true;
}

// Gives 0 when closed and -1 when ftello fails, which is why ReadString checks the sign.
s64 IOFile::Tell() const {
    if (!IsOpen()) {
        return 0;
    }
    return ftello(file);
}

// Only sets a mark; the file keeps its name until Close, the destructor, a new Open or a move into
// this object.
bool IOFile::Unlink() {
    if (!IsOpen()) {
        return false;
    }
    unlink_on_close = true;
    return true;
}

// The descriptor still belongs to the stream: the caller must not close it, and it ends with
// Close.
int IOFile::GetFileMapping() {
    if (file_mapping >= 0) {
        return file_mapping;
    }
    // Descriptors are mapped directly on this host; no separate mapping object is needed.
    errno = 0;
    file_mapping = IsOpen() ? fileno(file) : -1;
    ASSERT_MSG(file_mapping >= 0, "{}", IsOpen() ? GetLastErrorMsg() : NativeErrorToString(EBADF));
    return file_mapping;
}

bool WriteFileWhole(const std::filesystem::path& path, std::span<const std::byte> bytes,
                    std::string_view log_class) {
    static std::atomic<u64> next_temporary{0};
    fs::path temporary = path;
    // The process id separates processes and the counter separates calls within one. For "a.bin",
    // process 812 starts with "a.bin.812.0.tmp". Staying in the same directory keeps the rename
    // within one file system.
    temporary += fmt::format(".{}.{}.tmp", ::getpid(), next_temporary.fetch_add(1));
    std::error_code error;
    {
        // The inner scope closes the stream before the rename.
        const IOFile file{temporary, FileAccessMode::Create};
        if (!file.IsOpen()) {
            return false;
        }
        const u64 written = file.WriteSpan(bytes);
        // WriteElements flushes and reports 0 when the flush fails, so a full count means that the
        // system accepted all the bytes.
        if (written != bytes.size()) {
            LOG_ERROR(log_class, "Wrote {} of {} bytes of {}; the earlier file stays", written,
                      bytes.size(), path.string());
            fs::remove(temporary, error);
            return false;
        }
    }
    // rename replaces an existing file in one step, so a reader opening the path finds either the
    // old contents or the new.
    fs::rename(temporary, path, error);
    if (error) {
        LOG_ERROR(log_class, "Failed to move the file to path={}, error_message={}", path.string(),
                  error.message());
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

std::optional<std::vector<u8>> ReadRegularFile(const std::filesystem::path& path, u64 max_bytes) {
    const int fd = compat_open_regular_for_reading(path.c_str());
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::vector<u8>> bytes;
    struct stat st{};
    // The size is checked before the allocation, so max_bytes also bounds the memory used. A file
    // of exactly max_bytes is accepted.
    if (fstat(fd, &st) == 0 && st.st_size >= 0 && static_cast<u64>(st.st_size) <= max_bytes) {
        bytes.emplace(static_cast<size_t>(st.st_size));
        // A file that shrank after fstat gives a short read and so no result, rather than a tail
        // of zeros.
        if (compat_pread(fd, bytes->data(), bytes->size(), 0) != static_cast<ssize_t>(bytes->size())) {
            bytes.reset();
        }
    }
    ::close(fd);
    return bytes;
}

} // namespace Common::FS
