// Memory inside the console window and below 2^40 for tests of descriptor reads: a V# carries
// only a 40-bit address, and the compile reads guest memory only inside the window.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "runtime/core_services.h"

namespace Shader::Test {

// Under AddressSanitizer the console window lies in its shadow gap, where nothing can be mapped:
// tests that need guest words there are skipped.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVEX_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(ORVEX_ADDRESS_SANITIZER)
inline constexpr bool ConsoleWindowMappable = false;
#else
inline constexpr bool ConsoleWindowMappable = true;
#endif
#define ORVEX_SKIP_WITHOUT_CONSOLE_WINDOW()                                                        \
    if (!::Shader::Test::ConsoleWindowMappable)                                                    \
    GTEST_SKIP() << "no console window to map guest words in under this sanitizer"

class LowMemory {
public:
    explicit LowMemory(std::size_t size) : size_{size} {
        // Without the window, low memory still serves descriptor reads that need no window.
        const std::uintptr_t first = ConsoleWindowMappable ? CONSOLE_RANGE_START : 0x2000'0000;
        for (std::uintptr_t hint = first; hint < (std::uintptr_t{1} << 40);
             hint += 0x100'0000) {
            void* p = mmap(reinterpret_cast<void*>(hint), size_, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (p != MAP_FAILED) {
                base_ = p;
                return;
            }
        }
        throw std::runtime_error("no free memory below 2^40 for the test's guest words");
    }
    ~LowMemory() {
        munmap(base_, size_);
    }
    LowMemory(const LowMemory&) = delete;
    LowMemory& operator=(const LowMemory&) = delete;

    template <typename T = std::uint32_t>
    T* As() const {
        return static_cast<T*>(base_);
    }
    std::uint64_t Address() const {
        return reinterpret_cast<std::uint64_t>(base_);
    }

private:
    std::size_t size_;
    void* base_ = nullptr;
};

} // namespace Shader::Test
