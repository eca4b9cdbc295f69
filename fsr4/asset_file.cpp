#include "fsr4/asset_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Vulkan {

namespace {

// Reads `size` bytes; false on an error or when the file ends early.
bool ReadAll(int fd, uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, out + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

} // namespace

FileRead ReadFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t limit) {
    bytes.clear();
    // Non-blocking, so a FIFO of an asset's name is refused below instead of waiting for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return FileRead::Unreadable;
    }
    struct stat status {};
    FileRead result = FileRead::Unreadable;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        const uint64_t size = static_cast<uint64_t>(status.st_size);
        if (size > limit) {
            result = FileRead::TooLarge;
        } else {
            bytes.resize(size);
            result = ReadAll(fd, bytes.data(), bytes.size()) ? FileRead::Read : FileRead::Unreadable;
        }
    }
    close(fd);
    if (result != FileRead::Read) {
        bytes.clear();
    }
    return result;
}

} // namespace Vulkan
