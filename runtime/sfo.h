// Keys of the game's parameter file ("sce_sys/param.sfo"), read only.
#pragma once

#include <cstddef>
#include <cstdint>

// At most this many bytes of the file are looked at.
inline constexpr size_t sfo_max_bytes = 65536;

// Looks `key` up in the file at `path`. Returns 1 when found, 0 when the file is missing, too short,
// not a parameter file, has no entries or lacks the key. On a hit a 32-bit entry is stored through
// `integer` when given; otherwise, with `text` and a non-zero capacity, at most capacity - 1 bytes
// of the value and a NUL are copied.
int sfo_value(const char* path, const char* key, char* text, size_t text_capacity, int32_t* integer);

// The same over bytes already read; nothing outside `data[0, size)` is read.
int sfo_lookup(const uint8_t* data, size_t size, const char* key, char* text, size_t text_capacity,
               int32_t* integer);
