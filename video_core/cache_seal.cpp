#include "video_core/cache_seal.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "host/file_io.h"
#include "host/random.h"
#include "runtime/core_services.h"

namespace Storage {

namespace {

namespace fs = std::filesystem;

// The secret at `path` when it is one this user alone can have written and read: a regular file
// (not a link to one) of its own, with no group or other permissions, of the secret's size.
// `present` tells whether anything is at the path.
std::optional<Secret> ReadSecret(const fs::path& path, bool& present) {
    struct stat st{};
    present = ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
    const auto private_file = [](const struct stat& s) {
        return S_ISREG(s.st_mode) && s.st_uid == ::geteuid() && (s.st_mode & 077) == 0 &&
               s.st_size == static_cast<off_t>(SecretSize);
    };
    if (!present || !private_file(st)) {
        return std::nullopt;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // The file read is the one checked: not one put in its place meanwhile.
    struct stat opened{};
    Secret secret{};
    const bool read = ::fstat(fd, &opened) == 0 && private_file(opened) &&
                      opened.st_ino == st.st_ino && opened.st_dev == st.st_dev &&
                      compat_pread(fd, secret.data(), secret.size(), 0) ==
                          static_cast<ssize_t>(secret.size());
    ::close(fd);
    return read ? std::optional{secret} : std::nullopt;
}

} // namespace

// A file at the path that is not such a secret (one anyone else could have read or planted) is
// replaced, which only makes earlier seals fail. Never logged.
std::optional<Secret> LoadSecret(const fs::path& path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool present = false;
        if (auto secret = ReadSecret(path, present)) {
            return secret;
        }
        if (present) {
            LOG_WARNING("Render",
                        "Pipeline cache secret {} is not a private file of this user: making a "
                        "new one",
                        Common::FS::PathToUTF8String(path));
            std::error_code ec;
            fs::remove(path, ec);
        }
        Secret fresh{};
        if (compat_random(fresh.data(), fresh.size()) != 0) {
            break;
        }
        if (compat_create_private_file(path.c_str(), fresh.data(), fresh.size()) == 0) {
            return fresh;
        }
        if (errno != EEXIST) {
            break;
        }
        // Another process made it first: read its secret.
    }
    LOG_WARNING("Render", "No pipeline cache secret at {}: cached shader code is not reused",
                Common::FS::PathToUTF8String(path));
    return std::nullopt;
}

namespace {

const std::optional<Secret>& InstallationSecret() {
    static const std::optional<Secret> secret = LoadSecret(SecretPath());
    return secret;
}

Seal Tag(const Secret& secret, std::span<const u8> bytes) {
    Seal seal{};
    hmac_sha256(secret.data(), secret.size(), bytes.data(), bytes.size(), seal.data());
    return seal;
}

} // namespace

fs::path SecretPath() {
    return Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "pipeline_cache.secret";
}

std::optional<Seal> SealOf(std::span<const u8> bytes) {
    const auto& secret = InstallationSecret();
    if (!secret) {
        return std::nullopt;
    }
    return Tag(*secret, bytes);
}

bool IsSealed(std::span<const u8> bytes, std::span<const u8> seal) {
    const auto& secret = InstallationSecret();
    if (!secret || seal.size() != SealSize) {
        return false;
    }
    const Seal expected = Tag(*secret, bytes);
    // Every byte is compared, so the time taken tells nothing about where a forgery went wrong.
    u8 difference = 0;
    for (size_t i = 0; i < SealSize; ++i) {
        difference |= static_cast<u8>(expected[i] ^ seal[i]);
    }
    return difference == 0;
}

} // namespace Storage
