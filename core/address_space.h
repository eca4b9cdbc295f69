// Host protection of guest memory as the GPU side wants it for write and read tracking.
#pragma once

#include <boost/icl/interval_set.hpp>

#include "common/types.h"

namespace Core {

enum class MemoryPermission : u32 {
    None = 0,
    Read = 1 << 0,
    Write = 1 << 1,
    ReadWrite = Read | Write,
};

constexpr bool True(MemoryPermission permission, MemoryPermission bits) {
    return (static_cast<u32>(permission) & static_cast<u32>(bits)) != 0;
}

class AddressSpace {
public:
    // Lowers (or restores) the host protection of the mapped parts of [address, address + size)
    // to `permission`, never above what the guest mapped; counted in OrvexStats. False when the host
    // refused a change (at its limit of memory mappings, for one); pages changed before the refusal
    // keep their new protection.
    bool Protect(u64 address, u64 size, MemoryPermission permission);

    // Where guest memory may be: the console range.
    boost::icl::interval_set<u64> GetUsableRegions() const;
};

} // namespace Core
