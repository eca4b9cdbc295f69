// Seals over what the pipeline cache reads back and runs as code: an HMAC-SHA-256 tag keyed by a
// secret of this installation, kept in the user directory (outside the cache, owner-only). A cache
// directory copied from elsewhere carries seals that do not verify here, so its code is never run.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>

#include "common/types.h"

namespace Storage {

inline constexpr size_t SealSize = 32;
using Seal = std::array<u8, SealSize>;

// The seal of `bytes`; nothing when the installation has no usable secret.
std::optional<Seal> SealOf(std::span<const u8> bytes);

// Whether `seal` is the seal of `bytes` here; false without a secret.
bool IsSealed(std::span<const u8> bytes, std::span<const u8> seal);

// The secret's file, created with fresh random bytes when missing.
std::filesystem::path SecretPath();

inline constexpr size_t SecretSize = 32;
using Secret = std::array<u8, SecretSize>;

// The secret kept at `path`, made there when missing or when what is there is not a regular file
// of this user that only it may read (Warning); nothing when none can be made. The installation's
// secret is the one at SecretPath(), loaded once.
std::optional<Secret> LoadSecret(const std::filesystem::path& path);

} // namespace Storage
