// The text-entry (IME) dialog: text typed into the window's title bar or taken from ORVEX_IME_TEXT,
// written into the game's UTF-16 buffer.
#pragma once

#include <cstddef>
#include <cstdint>

int32_t ime_init(const void* request);
int32_t ime_status();
int32_t ime_result(int32_t* result);
int32_t ime_term();

// UTF-16 units up to a 0 unit or `count` into NUL-terminated UTF-8 that fits `size` bytes.
void utf16_to_utf8(const uint16_t* source, size_t count, char* destination, size_t size);

// Ends the dialog: when accepted, writes the UTF-8 text into the game's buffer as UTF-16.
void ime_complete(bool cancelled, const char* text);
