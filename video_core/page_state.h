// What the page manager keeps per 4 KiB guest page: how many users watch it for CPU writes and how
// many keep the CPU from reading it. The host protection of the page follows from the two counts.
#pragma once

#include "common/types.h"
#include "core/address_space.h"

namespace VideoCore {

struct PageState {
    // 16 bits each: the buffer and texture caches may stack many watches on one page, and a count
    // must never wrap back to 0 while watches remain.
    u16 write_watches;
    u16 read_protects;

    // No access while any read protection remains, read-only while a write watch remains.
    constexpr Core::MemoryPermission Permission() const {
        if (read_protects != 0) {
            return Core::MemoryPermission::None;
        }
        if (write_watches != 0) {
            return Core::MemoryPermission::Read;
        }
        return Core::MemoryPermission::ReadWrite;
    }
};

} // namespace VideoCore
