/*
 * Lower-cases and splits byte strings, converts between UTF-8 and UTF-16, and fetches host error
 * texts. Both conversions go through single code points: one side is decoded and checked, then the
 * other side is written. The first malformed unit discards all output gathered so far, so a caller
 * cannot tell bad input from empty input by the result alone.
 */
#include "common/string_util.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

namespace Common {

std::string ToLower(std::string_view str) {
    std::string result{str};
    ToLowerInPlace(result);
    return result;
}

void ToLowerInPlace(std::string& str) {
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF, which bytes from 0x80 up would be where char is signed.
    std::transform(str.begin(), str.end(), str.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
}

std::vector<std::string> SplitString(const std::string& str, char delimiter) {
    std::istringstream stream{str};
    std::vector<std::string> pieces(1);
    // Each read fills the last piece and success appends a fresh one. For "a,b," the reads give
    // "a" and "b", the third fails, and its empty piece is dropped.
    while (std::getline(stream, pieces.back(), delimiter)) {
        pieces.emplace_back();
    }
    // The read that failed at the end left the last piece empty.
    pieces.pop_back();
    return pieces;
}

std::string_view U8stringToString(std::u8string_view str) {
    // The result views the same bytes, so the caller must keep the original text alive.
    return {reinterpret_cast<const char*>(str.data()), str.size()};
}

namespace {

// Decodes one code point at `pos`, advancing it; nullopt for a malformed sequence (overlong forms,
// surrogates and values above U+10FFFF included).
std::optional<char32_t> DecodeUtf8(std::string_view in, size_t& pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(in[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int length;
    char32_t cp;
    // The smallest code point that needs this length. The bytes C0 80 decode to 0, below 0x80, and
    // are refused as overlong.
    char32_t min;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    // Must precede the loop, which reads up to `length - 1` bytes past the lead.
    if (in.size() - pos < static_cast<size_t>(length)) {
        return std::nullopt;
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    pos += length;
    return cp;
}

// Checks nothing itself; UTF16ToUTF8 has already ruled out lone surrogates.
void EncodeUtf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::string UTF16ToUTF8(std::u16string_view input) {
    std::string out;
    out.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        char32_t cp = input[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 == input.size() || input[i + 1] < 0xDC00 || input[i + 1] > 0xDFFF) {
                return {};
            }
            // Joins the pair and steps over its second half: D83D DE00 gives 0x10000 + 0xF400 +
            // 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (input[++i] - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return {};
        }
        EncodeUtf8(cp, out);
    }
    return out;
}

std::u16string UTF8ToUTF16W(std::string_view input) {
    std::u16string out;
    // Enough for any input, since a sequence of one to three bytes becomes one unit and one of
    // four bytes becomes two.
    out.reserve(input.size());
    size_t pos = 0;
    while (pos < input.size()) {
        const auto cp = DecodeUtf8(input, pos);
        if (!cp) {
            return {};
        }
        if (*cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((*cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((*cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(*cp);
        }
    }
    return out;
}

std::string NativeErrorToString(int code) {
    // The host has a text for every error it names; for other numbers it only makes one up.
    if (!strerrorname_np(code)) {
        return "(FormatMessageA failed to format error)";
    }
    char buffer[256];
    // This is the GNU strerror_r: it returns the text, which may lie outside `buffer`, so the
    // returned pointer is the one to use.
    return strerror_r(code, buffer, sizeof(buffer));
}

std::string GetLastErrorMsg() {
    return NativeErrorToString(errno);
}

} // namespace Common
