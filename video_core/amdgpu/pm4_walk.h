// Steps over the packets of a command buffer by their headers alone: type 3 by count + 2 words, the
// type-2 filler by one. Used to scan buffers ahead of execution and to check builders' output.
#pragma once

#include <span>
#include <type_traits>

#include "video_core/amdgpu/pm4_opcodes.h"

namespace AmdGpu {

struct PM4WalkResult {
    u64 words; // words of the whole packets stepped over
    bool complete; // the last packet ended exactly at the end of the buffer
};

// Calls `on_packet(const PM4Header*)` for each type-3 packet that lies wholly in `buffer`. The walk
// stops at a type-0 or type-1 header, or at a packet longer than what remains, and after a packet
// for which an `on_packet` returning bool returns false.
template <typename OnPacket>
PM4WalkResult WalkPackets(std::span<const u32> buffer, OnPacket&& on_packet) {
    u64 at = 0;
    while (at < buffer.size()) {
        const PM4Header header{buffer[at]};
        u64 words;
        if (header.Type() == 3) {
            words = header.NumWords();
        } else if (header.Type() == 2) {
            words = 1;
        } else {
            return {at, false};
        }
        if (words > buffer.size() - at) {
            return {at, false};
        }
        if (header.Type() == 3) {
            const auto* packet = reinterpret_cast<const PM4Header*>(&buffer[at]);
            if constexpr (std::is_same_v<decltype(on_packet(packet)), bool>) {
                if (!on_packet(packet)) {
                    return {at + words, false};
                }
            } else {
                on_packet(packet);
            }
        }
        at += words;
    }
    return {at, true};
}

inline PM4WalkResult WalkPackets(std::span<const u32> buffer) {
    return WalkPackets(buffer, [](const PM4Header*) {});
}

} // namespace AmdGpu
