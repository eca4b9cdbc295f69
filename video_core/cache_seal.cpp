#include "video_core/cache_seal.h"

#include <cerrno>
#include <system_error>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "host/file_io.h"
#include "host/random.h"
#include "runtime/core_services.h"

namespace Storage {

namespace {

namespace fs = std::filesystem;

constexpr size_t SecretSize = 32;
using Secret = std::array<u8, SecretSize>;

std::optional<Secret> ReadSecret(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) != SecretSize) {
        return std::nullopt;
    }
    const Common::FS::IOFile file{path, Common::FS::FileAccessMode::Read};
    Secret secret{};
    if (!file.IsOpen() || file.ReadRaw<u8>(secret.data(), secret.size()) != secret.size()) {
        return std::nullopt;
    }
    return secret;
}

// The secret of this installation: read, or made once. A damaged secret file is replaced, which
// only makes earlier seals fail. Never logged.
std::optional<Secret> LoadSecret() {
    const fs::path path = SecretPath();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (auto secret = ReadSecret(path)) {
            return secret;
        }
        std::error_code ec;
        if (fs::exists(path, ec)) {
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

const std::optional<Secret>& InstallationSecret() {
    static const std::optional<Secret> secret = LoadSecret();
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
