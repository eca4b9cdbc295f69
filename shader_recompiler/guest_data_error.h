// Guest data that a compile cannot follow: tessellation constants outside the console window or
// not found, a control-point stride of 0, a register read in a form the recompiler has no lowering
// for. Only the compile that meets it fails; the pipeline cache logs it and skips the draws.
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
