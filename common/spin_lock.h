// A one-byte spin lock for very short critical sections.
#pragma once

#include <atomic>

#include "common/types.h"

namespace Common {

class SpinLock {
public:
    void lock() noexcept {
        while (state.exchange(1) != 0) {
            __builtin_ia32_pause();
        }
    }

    void unlock() noexcept { state.store(0); }

    bool try_lock() noexcept { return state.exchange(1) == 0; }

private:
    std::atomic<u8> state{0};
};

} // namespace Common
