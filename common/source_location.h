// The place a call was written, taken through a default argument: std::source_location where the
// compiler offers it, else a stand-in over the compiler's builtins (the clang of the fuzzing build
// lacks it over this standard library; its function names are unqualified).
#pragma once

#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>

namespace Common {
using SourceLocation = std::source_location;
} // namespace Common

#else
#include <cstdint>

namespace Common {

class SourceLocation {
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            const char* function = __builtin_FUNCTION(),
                                            std::uint_least32_t line = __builtin_LINE()) noexcept {
        SourceLocation location;
        location.file_ = file;
        location.function_ = function;
        location.line_ = line;
        return location;
    }

    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr std::uint_least32_t line() const noexcept { return line_; }

private:
    const char* file_ = "";
    const char* function_ = "";
    std::uint_least32_t line_ = 0;
};

} // namespace Common

#endif
