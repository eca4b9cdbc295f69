// A folder on a file system of its own for one test: a tmpfs of a given size mounted on a new
// temporary folder, or one mounted read-only, for writers that must cope with a full disk or a
// folder nobody may write. Mounting needs root, which CI runs as; elsewhere `Mounted()` is false and
// `Problem()` says so.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <sys/mount.h>
#include <unistd.h>

namespace orvex::test {

class ScratchMount {
public:
    ScratchMount(std::uint64_t bytes, bool read_only) {
        char name[] = "/tmp/orvex-mount-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            problem_ = std::string{"no temporary folder: "} + std::strerror(errno);
            return;
        }
        path_ = name;
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (mount("tmpfs", name, "tmpfs", read_only ? MS_RDONLY : 0, options.c_str()) != 0) {
            problem_ = std::string{"mounting a tmpfs needs root (CI runs as root): "} +
                       std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~ScratchMount() {
        if (mounted_) {
            umount2(path_.c_str(), MNT_DETACH);
        }
        if (!path_.empty()) {
            std::error_code error;
            std::filesystem::remove_all(path_, error);
        }
    }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Problem() const { return problem_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string problem_;
    bool mounted_ = false;
};

} // namespace orvex::test
