// Video out before the library exists: every port is closed, so each flip request and label query
// is refused as for an unopened handle. Weak, so that a test program may bring its own port.
#include "core/libraries/videoout/video_out.h"

namespace Libraries::VideoOut {

namespace {

constexpr s32 ErrorInvalidHandle = static_cast<s32>(0x8029000B);

} // namespace

__attribute__((weak)) s32 sceVideoOutGetBufferLabelAddress(s32, u64*) {
    return ErrorInvalidHandle;
}

__attribute__((weak)) s32 sceVideoOutSubmitEopFlip(s32, u32, u32, s64, void**) {
    return ErrorInvalidHandle;
}

} // namespace Libraries::VideoOut
