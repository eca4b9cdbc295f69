// The dynamic-state cache of a scheduler's command buffer. The render-pass code owns the items and
// their commit; the scheduler marks everything dirty whenever it begins a new command buffer, since
// dynamic state does not carry over between command buffers.
#pragma once

#include <bitset>
#include <cstddef>

namespace Vulkan {

class DynamicState {
public:
    static constexpr std::size_t NUM_ITEMS = 26;

    void Invalidate() {
        dirty.set();
    }
    bool IsDirty(std::size_t item) const {
        return dirty.test(item);
    }
    void ClearDirty(std::size_t item) {
        dirty.reset(item);
    }
    bool AnyDirty() const {
        return dirty.any();
    }

private:
    std::bitset<NUM_ITEMS> dirty;
};

} // namespace Vulkan
