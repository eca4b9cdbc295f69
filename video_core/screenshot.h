// Screenshots of the game image: requested from the window thread, taken by the presenter at its
// next present. No Vulkan types here, so the overlay and the window include it.
#pragma once

namespace VideoCore {

// What the overlay asks for: 0 is no request, any other value one screenshot.
using ScreenshotRequest = int;

// Counts one pending screenshot for a non-zero request; 0 is ignored. Any thread.
void RequestScreenshot(ScreenshotRequest request);

// Takes every pending request at once: the count that was pending, now 0. However many there were,
// the caller takes one screenshot.
int ConsumeGameOnlyScreenshotRequests();

} // namespace VideoCore
