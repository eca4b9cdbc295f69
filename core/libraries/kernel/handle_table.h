// Guest-visible kernel objects by handle. Handles count up from a first value and are never reused;
// a handle's slot is its count modulo the table size, so a lookup touches only that slot, and the
// object there answers only to its own handle: a deleted object's handle finds nothing, even once
// its slot holds a newer object. Callers share ownership of what they find, so an object deleted
// meanwhile lives until its last user is done.
#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "common/spin_lock.h"
#include "common/types.h"

namespace Libraries::Kernel {

// T has `GetHandle()`, the handle it was made with.
template <typename T, size_t Slots = 4096>
class HandleTable {
public:
    explicit HandleTable(u64 first_handle) : first(first_handle) {}

    // Makes the object for the next handle whose slot is free with `make(handle)` and registers it.
    // 0 when every slot is taken.
    template <typename Make>
    u64 Add(Make&& make) {
        std::scoped_lock lock{changes};
        for (size_t tried = 0; tried < Slots; ++tried) {
            const u64 count = next++;
            Slot& slot = slots[count % Slots];
            // Only Add and Take write slots, and they hold `changes`.
            if (!slot.object) {
                const u64 handle = first + count;
                std::shared_ptr<T> made = make(handle);
                std::scoped_lock slot_lock{slot.lock};
                slot.object = std::move(made);
                return handle;
            }
        }
        return 0;
    }

    std::shared_ptr<T> Find(u64 handle) {
        if (handle < first) {
            return nullptr;
        }
        Slot& slot = slots[(handle - first) % Slots];
        std::scoped_lock lock{slot.lock};
        if (!slot.object || static_cast<u64>(slot.object->GetHandle()) != handle) {
            return nullptr;
        }
        return slot.object;
    }

    // Unregisters the object of `handle` and hands it to the caller; null when none.
    std::shared_ptr<T> Take(u64 handle) {
        std::scoped_lock lock{changes};
        std::shared_ptr<T> found = Find(handle);
        if (found) {
            Slot& slot = slots[(handle - first) % Slots];
            std::scoped_lock slot_lock{slot.lock};
            slot.object.reset();
        }
        return found;
    }

private:
    struct alignas(64) Slot {
        Common::SpinLock lock;
        std::shared_ptr<T> object;
    };

    const u64 first;
    std::mutex changes;  // serialises Add and Take; lookups take only their slot's lock
    u64 next = 0;
    std::array<Slot, Slots> slots;
};

} // namespace Libraries::Kernel
