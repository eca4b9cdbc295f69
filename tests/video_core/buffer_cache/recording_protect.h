// A page manager whose host protection is a list of recorded calls, optionally refused from some
// call on, standing in for the host where a test counts or breaks protection changes.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

#include "core/address_space.h"
#include "tests/support/tracking_rasterizer.h"
#include "video_core/page_manager.h"

namespace tracking_test {

using Core::MemoryPermission;

constexpr uint64_t PAGE = 4096;
// A 4 MiB-aligned stretch of the GPU-visible space.
constexpr uint64_t BASE = 0x40'0000'0000ull;

inline const char* Name(MemoryPermission permission) {
    switch (permission) {
    case MemoryPermission::None:
        return "none";
    case MemoryPermission::Read:
        return "read";
    case MemoryPermission::Write:
        return "write";
    case MemoryPermission::ReadWrite:
        return "read-write";
    }
    return "?";
}

struct ProtectCall {
    uint64_t address;
    uint64_t size;
    MemoryPermission permission;
    bool operator==(const ProtectCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ProtectCall& call) {
    return out << "Protect(page " << (call.address - BASE) / PAGE << ", " << call.size / PAGE
               << " pages, " << Name(call.permission) << ")";
}

// Pages [first, first + count) of BASE at `permission`.
inline ProtectCall Pages(uint64_t first, uint64_t count, MemoryPermission permission) {
    return {BASE + first * PAGE, count * PAGE, permission};
}

class RecordingImpl final : public VideoCore::PageManager::Impl {
public:
    using Impl::Impl;

    bool Protect(uint64_t address, uint64_t size, MemoryPermission permission) override {
        std::scoped_lock lock{mutex};
        calls.push_back({address, size, permission});
        const uint64_t index = calls.size() - 1;
        return index < refused_begin || index >= refused_end;
    }

    std::vector<ProtectCall> Take() {
        std::scoped_lock lock{mutex};
        refused_begin -= std::min<uint64_t>(refused_begin, calls.size());
        refused_end -= std::min<uint64_t>(refused_end, calls.size());
        return std::move(calls);
    }

    // Refuses `count` calls after the next `allowed` ones.
    void Refuse(uint64_t allowed, uint64_t count = 1) {
        std::scoped_lock lock{mutex};
        refused_begin = calls.size() + allowed;
        refused_end = refused_begin + count;
    }

private:
    std::mutex mutex;
    std::vector<ProtectCall> calls;
    uint64_t refused_begin = 0;
    uint64_t refused_end = 0;
};

// A page manager over recorded protection, with a rasterizer that maps the first 64 MiB of BASE.
struct RecordingPages {
    RecordingPages() {
        rasterizer.AddMapped(BASE, 64ull << 20);
        auto owned = std::make_unique<RecordingImpl>(&rasterizer);
        host = owned.get();
        pages = std::make_unique<VideoCore::PageManager>(std::move(owned));
    }

    VideoCore::PageState State(uint64_t page) const {
        return pages->State(BASE + page * PAGE);
    }

    orvex::test::TrackingRasterizer rasterizer;
    RecordingImpl* host = nullptr;
    std::unique_ptr<VideoCore::PageManager> pages;
};

} // namespace tracking_test
