// Guest code or data that a compile cannot follow: words that decode to no instruction, an
// instruction without a translation, a descriptor the shader computes, tessellation constants
// outside the console window, a register read in a form the recompiler has no lowering for. Only
// the compile that meets it fails; the pipeline cache logs it and skips the draws.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace Shader {

class GuestDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <typename... Args>
[[noreturn]] void RefuseGuestData(fmt::format_string<Args...> format, Args&&... args) {
    throw GuestDataError(fmt::format(format, std::forward<Args>(args)...));
}

} // namespace Shader

// A check of what the guest shader holds: when `cond` is false the compile is refused with the
// formatted reason.
#define REFUSE_UNLESS(cond, ...)                                                                   \
    do {                                                                                           \
        if (!(cond)) [[unlikely]] {                                                                \
            ::Shader::RefuseGuestData(__VA_ARGS__);                                                \
        }                                                                                          \
    } while (0)
