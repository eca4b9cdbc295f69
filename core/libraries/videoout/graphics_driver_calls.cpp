// The two video-out calls the graphics driver makes while it rewrites a flip request. Weak, so that
// the graphics driver's tests may link a port of their own in their place.
#include "core/libraries/videoout/driver.h"
#include "core/libraries/videoout/video_out.h"

namespace Libraries::VideoOut {

namespace {

VideoOutPort* PortOf(s32 handle) {
    VideoOutDriver* const driver = CurrentDriver();
    return driver ? driver->GetPort(handle) : nullptr;
}

} // namespace

__attribute__((weak)) s32 sceVideoOutGetBufferLabelAddress(s32 handle, u64* label_address) {
    if (!label_address) {
        return ErrorInvalidAddress;
    }
    VideoOutPort* const port = PortOf(handle);
    if (!port) {
        return ErrorInvalidHandle;
    }
    *label_address = reinterpret_cast<u64>(port->BufferLabels());
    return static_cast<s32>(VideoOutPort::NumBufferLabels);
}

__attribute__((weak)) s32 sceVideoOutSubmitEopFlip(s32 handle, u32 buffer_index, u32,
                                                  s64 flip_arg, void**) {
    VideoOutPort* const port = PortOf(handle);
    if (!port) {
        return ErrorInvalidHandle;
    }
    // The handler releases the buffer's label and the GPU writes it: it must be one of the 16.
    if (buffer_index >= VideoOutPort::NumBufferLabels) {
        return ErrorInvalidIndex;
    }
    return CurrentDriver()->SubmitEopFlip(port, buffer_index, flip_arg) ? 0 : ErrorFlipQueueFull;
}

} // namespace Libraries::VideoOut
