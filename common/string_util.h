// String helpers: lower-casing, splitting, UTF-8/UTF-16 conversion and host error texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Common {

std::string ToLower(std::string_view str);
void ToLowerInPlace(std::string& str);

// The pieces between delimiters; empty pieces between two delimiters are kept, a trailing delimiter
// adds no empty piece and an empty text gives no pieces.
std::vector<std::string> SplitString(const std::string& str, char delimiter);

std::string_view U8stringToString(std::u8string_view str);

// Strict conversions: malformed input (bad UTF-8 sequences, unpaired surrogates) gives the empty text.
std::string UTF16ToUTF8(std::u16string_view input);
std::u16string UTF8ToUTF16W(std::string_view input);

// The host's message for an error number; a number the host does not know gives
// "(FormatMessageA failed to format error)".
std::string NativeErrorToString(int code);
// NativeErrorToString of the calling thread's errno.
std::string GetLastErrorMsg();

} // namespace Common
