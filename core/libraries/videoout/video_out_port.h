// The video-out port as the command processor meets it: the 16 display-buffer labels, which the GPU
// and the video-out side write, and the wait that holds the GPU thread until a label passes a test.
#pragma once

#include <array>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "common/types.h"

namespace Libraries::VideoOut {

class VideoOutPort {
public:
    static constexpr u32 NumBufferLabels = 16;

    // Address of label `index`; the labels are contiguous u64 words.
    const u64* BufferLabel(u32 index) const {
        return &buffer_labels[index];
    }

    // Sets a label from the video-out side and wakes the label waits.
    void SetLabel(u32 index, u64 value) {
        {
            std::scoped_lock lock{vblank_mutex};
            buffer_labels[index] = value;
        }
        label_cv.notify_all();
    }

    // Blocks until `test` passes; it is evaluated under the label mutex at every label change.
    template <typename Test>
    void WaitVoLabel(Test&& test) {
        std::unique_lock lock{vblank_mutex};
        label_cv.wait(lock, std::forward<Test>(test));
    }

    // 1: the buffer is queued for display or on screen; 0: it may be rendered into.
    std::array<u64, NumBufferLabels> buffer_labels{};
    std::mutex vblank_mutex;
    std::condition_variable label_cv;
};

} // namespace Libraries::VideoOut
