/*
 * Checks the text helpers against fixed inputs and results. Valid text is converted between UTF-8
 * and UTF-16 in both directions, while malformed text in either encoding must give an empty
 * string. Empty input gives the same result, so a caller cannot tell the two apart by the result
 * alone.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/string_util.h"

namespace {

TEST(StringUtil, LowerCase) {
    EXPECT_EQ(Common::ToLower("Shader.SPV ABC_09"), "shader.spv abc_09");
    std::string text = "MiXeD\xC3\x89";
    Common::ToLowerInPlace(text);
    EXPECT_EQ(text, "mixed\xC3\x89"); // bytes above ASCII are left alone
}

TEST(StringUtil, SplitKeepsInnerEmptyPiecesOnly) {
    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,,b,", {"a", "", "b"}},
        {"", {}},
        {",", {""}},
        {"one", {"one"}},
        {",x", {"", "x"}},
        {"a,b,,", {"a", "b", ""}},
    };
    // Only an empty piece after the last separator is dropped: "a,b,," keeps the one between its
    // final commas, "," gives a single empty piece and empty text gives none.
    for (const auto& c : cases) {
        EXPECT_EQ(Common::SplitString(c.text, ','), c.pieces) << '"' << c.text << '"';
    }
}

TEST(StringUtil, Utf8AndUtf16RoundTrip) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"orvex:window", u"orvex:window"},
        {"caf\xC3\xA9", u"caf\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x8E\xAE!", u"\U0001F3AE!"},
        {"\xEF\xBF\xBF", u"\uFFFF"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    };
    for (const auto& c : cases) {
        // Characters above U+FFFF need two UTF-16 units: the four bytes of U+1F3AE become D83C
        // DFAE.
        EXPECT_EQ(Common::UTF8ToUTF16W(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(Common::UTF16ToUTF8(c.utf16), c.utf8) << c.utf8;
    }
}

TEST(StringUtil, MalformedInputGivesEmptyText) {
    const char* bad_utf8[] = {
        "a\x80",             // stray continuation byte
        "\xC3",              // cut short
        "\xC0\xAF",          // overlong '/'
        "\xE0\x80\xAF",      // overlong, three bytes
        "\xED\xA0\x80",      // encoded surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xFF",
    };
    for (const char* text : bad_utf8) {
        EXPECT_EQ(Common::UTF8ToUTF16W(text), u"") << text;
    }
    // A high surrogate at the end, a low one with no high before it, and a high one followed by a
    // letter.
    const std::u16string bad_utf16[] = {
        std::u16string(1, char16_t(0xD800)),
        std::u16string{char16_t(0xDC00), u'a'},
        std::u16string{char16_t(0xD83C), u'a'},
    };
    for (const auto& text : bad_utf16) {
        EXPECT_EQ(Common::UTF16ToUTF8(text), "");
    }
}

TEST(StringUtil, ErrorTexts) {
    EXPECT_EQ(Common::NativeErrorToString(ENOENT), "No such file or directory");
    EXPECT_EQ(Common::NativeErrorToString(0), "Success");
    // Codes without a system text, negative ones included, share one fixed message.
    EXPECT_EQ(Common::NativeErrorToString(99999), "(FormatMessageA failed to format error)");
    EXPECT_EQ(Common::NativeErrorToString(-1), "(FormatMessageA failed to format error)");
    // Set directly before the call, since any library call between could change errno.
    errno = EACCES;
    EXPECT_EQ(Common::GetLastErrorMsg(), "Permission denied");
    const std::u8string u8 = u8"abc";
    EXPECT_EQ(Common::U8stringToString(u8), "abc");
}

} // namespace
