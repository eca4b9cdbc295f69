// Frame capture around the GPU thread's passes over its queues. Until the presenter's capture
// exists, starting and ending a capture do nothing.
#pragma once

namespace VideoCore {

// Called by the GPU thread at the start of every pass.
inline void StartCapture() {
}
// Called when a pass ends a frame's submissions.
inline void EndCapture() {
}

} // namespace VideoCore
