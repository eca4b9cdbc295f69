// Memory inside the console window and below 2^40 for tests of descriptor reads: a V# carries
// only a 40-bit address, and the compile reads guest memory only inside the window.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "runtime/core_services.h"

namespace Shader::Test {

class LowMemory {
public:
    explicit LowMemory(std::size_t size) : size_{size} {
        for (std::uintptr_t hint = CONSOLE_RANGE_START; hint < (std::uintptr_t{1} << 40);
             hint += 0x100'0000) {
            void* p = mmap(reinterpret_cast<void*>(hint), size_, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (p != MAP_FAILED) {
                base_ = p;
                return;
            }
        }
        throw std::runtime_error("no free memory in the console window for the test's guest words");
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
