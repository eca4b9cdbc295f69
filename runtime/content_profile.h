// The content profile ("--content-profile"): the game's five app-content parameters in a 28-byte
// file, the magic "ORVEXC01" and five u32 little-endian values.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t content_profile_size = 28;
inline constexpr size_t content_profile_values = 5;

// Checks the file bytes and takes the values. Returns null, or the refusal.
const char* runtime_content_profile_parse(const uint8_t* data, size_t size, uint32_t values[content_profile_values]);

// Reads and checks the file at `path` and keeps its values; ends the process through `fail` when the
// file cannot be opened or is not a content profile.
void runtime_content_profile_load(const char* path);

// The loaded values, or null when no profile was given.
const uint32_t* runtime_content_profile();
