// Checks of a module's disassembly: each pattern is a regular expression matched within one line.
#pragma once

#include <initializer_list>
#include <iterator>
#include <string>

// GCC's sanitizer builds see a maybe-uninitialized std::function inside the regex compiler.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <gtest/gtest.h>

namespace SpirvTest {

inline size_t Count(const std::string& text, const std::string& pattern) {
    const std::regex re(pattern);
    return std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator());
}

// Each of `lines` is in `text` exactly once.
inline ::testing::AssertionResult HasOnce(const std::string& text,
                                          std::initializer_list<std::string> lines) {
    for (const std::string& line : lines) {
        const size_t n = Count(text, line);
        if (n != 1) {
            return ::testing::AssertionFailure() << "\"" << line << "\" found " << n << " times in\n"
                                                 << text;
        }
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult HasNone(const std::string& text,
                                          std::initializer_list<std::string> lines) {
    for (const std::string& line : lines) {
        if (Count(text, line) != 0) {
            return ::testing::AssertionFailure() << "\"" << line << "\" found in\n" << text;
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace SpirvTest
