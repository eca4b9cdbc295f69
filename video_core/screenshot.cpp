/*
 * Joins requester and presenter through one process-wide atomic counter; relaxed ordering is
 * enough because no other data travels with the count.
 */
#include "video_core/screenshot.h"

#include <atomic>

namespace VideoCore {

namespace {

std::atomic<int> screenshot_requests{0};

} // namespace

void RequestScreenshot(ScreenshotRequest request) {
    if (request != 0) {
        screenshot_requests.fetch_add(1, std::memory_order_relaxed);
    }
}

int ConsumeGameOnlyScreenshotRequests() {
    return screenshot_requests.exchange(0, std::memory_order_relaxed);
}

} // namespace VideoCore
