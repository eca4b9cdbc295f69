// The one video-out port: its display buffers with their attribute groups and labels, the flip and
// vblank status the game reads, the event queues it delivers to, and the locks that the guest
// threads, the GPU thread and the present thread share. The command processor holds its wait
// packets on the labels through WaitVoLabel.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include "common/types.h"
#include "core/libraries/videoout/video_out.h"

namespace Libraries::VideoOut {

class VideoOutPort {
public:
    static constexpr u32 NumBufferLabels = 16;
    static constexpr u32 NumGroups = 4;

    struct BufferSlot {
        s32 group_index = -1;  // -1: free
        u64 address_left = 0;
        u64 address_right = 0;  // always 0
    };

    explicit VideoOutPort(u32 width = 1920, u32 height = 1080);

    // Address of label `index`; the labels are contiguous u64 words inside this object, where the
    // game and the GPU read and write them.
    const u64* BufferLabel(u32 index) const {
        return &buffer_labels[index];
    }
    u64* BufferLabels() {
        return buffer_labels.data();
    }
    u64 Label(u32 index) const {
        return std::atomic_ref<u64>(const_cast<u64&>(buffer_labels[index]))
            .load(std::memory_order_acquire);
    }
    // Sets a label from the video-out side and wakes the label waits.
    void SetLabel(u32 index, u64 value) {
        {
            std::scoped_lock lock{vblank_mutex};
            std::atomic_ref<u64>(buffer_labels[index]).store(value, std::memory_order_release);
        }
        label_cv.notify_all();
    }
    // Releases label waits at once and waits until the last one has left.
    ~VideoOutPort();

    // Holds the caller (the command processor) until `test` passes, the port releases its waiters
    // or `stop` is requested; `test` is evaluated under the vblank mutex at every label reset.
    // False only when the stop ended the wait.
    template <typename Test>
    bool WaitVoLabel(std::stop_token stop, Test&& test) {
        std::unique_lock lock{vblank_mutex};
        ++label_waiters;
        label_cv.wait(lock, stop, [&] { return labels_released || test(); });
        --label_waiters;
        const bool stopped = stop.stop_requested() && !labels_released && !test();
        lock.unlock();
        label_cv.notify_all();
        return !stopped;
    }
    // Ends every label wait now and in future: the port is going away and its labels with it.
    void ReleaseLabelWaiters();

    // 1 = the buffer is queued for display or on screen; 0 = it may be rendered into.
    alignas(8) std::array<u64, NumBufferLabels> buffer_labels{};

    // Guarded by the flip-status mutex: slots, groups, flip status, previous index, generation.
    SceVideoOutResolutionStatus resolution{};
    std::array<BufferSlot, NumBufferLabels> buffer_slots{};
    std::array<BufferAttributeGroup, NumGroups> groups{};
    FlipStatus flip_status{};
    // Buffer index of the last flip taken, whose label the next flip releases.
    s32 prev_index = -1;
    // Advanced by Close: flips submitted before it neither count nor signal after it.
    u64 generation = 0;
    std::mutex flip_status_mutex;

    // Guarded by the vblank mutex: vblank status, the event-queue lists and the label waits.
    SceVideoOutVblankStatus vblank_status{};
    std::vector<s64> flip_events;
    std::vector<s64> vblank_events;
    std::mutex vblank_mutex;
    std::condition_variable_any label_cv;
    u32 label_waiters = 0;
    bool labels_released = false;
    std::condition_variable vblank_cv;

    // A flip is taken only at vblanks whose count is a multiple of flip_rate + 1.
    std::atomic<s32> flip_rate{0};
    std::atomic<bool> is_open{false};
    std::atomic<bool> hdr_requested{false};
};

} // namespace Libraries::VideoOut
