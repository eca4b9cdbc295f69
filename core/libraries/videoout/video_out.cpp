// The guest-facing video-out functions: each checks its arguments, answers with the library's code
// and hands the work to the one driver and its port. Then the registration.
#include "core/libraries/videoout/video_out.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <span>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/elf_info.h"
#include "common/logging/log.h"
#include "common/settings.h"
#include "common/singleton.h"
#include "core/libraries/gnmdriver/command_processor.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/videoout/driver.h"
#include "runtime/core_services.h"
#include "video_core/presenter_interface.h"

namespace Libraries::VideoOut {

namespace {

constexpr const char* LogClass = "Lib.VideoOut";
constexpr s32 BusTypeMain = 0;
// Signed, because it is compared with the game's signed buffer index. Against an unsigned count an
// index of -1 would turn into a huge number and fail the range check, though -1 is accepted.
constexpr s32 NumBufferLabels = static_cast<s32>(VideoOutPort::NumBufferLabels);
// The title may output HDR10 (bit 29 of its attribute word).
constexpr u32 AttributeHdr = 1u << 29;
// Both bounds are themselves accepted gammas.
constexpr float MinGamma = 0.1f;
constexpr float MaxGamma = 2.0f;

// Looks the driver up anew on each call and keeps no reference, since RegisterLib can install a
// new driver and the previous one is then destroyed. A call before the first registration stops at
// the assertion.
VideoOutDriver& Driver() {
    VideoOutDriver* const current = CurrentDriver();
    ASSERT_MSG(current != nullptr, "Video out is not registered");
    return *current;
}

// Does not look at is_open, so a caller that needs an open port has to go through OpenPortOf.
VideoOutPort* PortOf(s32 handle) {
    return Driver().GetPort(handle);
}

// Null stands both for a handle without a port and for a port that is not open. Callers answer
// ErrorInvalidHandle in both cases.
VideoOutPort* OpenPortOf(s32 handle) {
    VideoOutPort* const port = PortOf(handle);
    return port && port->is_open ? port : nullptr;
}

// Read by the capability query and by the output-mode call, so a title that is not offered HDR
// cannot request it either.
bool TitleAllowsHdr() {
    return (Common::Singleton<Common::ElfInfo>::Instance()->GetPSFAttributes() & AttributeHdr) != 0;
}

// A handle outside the kernel's range names no queue rather than a truncated one.
std::shared_ptr<Kernel::EqueueInternal> QueueOf(s64 handle) {
    // Tested on the full 64 bits, before the cast: 0x100000003 would otherwise become 3 and reach
    // whatever queue has that handle.
    if (handle < INT_MIN || handle > INT_MAX) {
        return nullptr;
    }
    return Kernel::GetEqueue(static_cast<int>(handle));
}

using EventList = std::vector<s64> VideoOutPort::*;

// Serves flip and vblank events alike; `list` picks the port's vector that belongs to `ident`. The
// event goes into the queue before the queue is listed, so once the present thread finds the
// handle in the list, the queue already knows the event. With both handles bad, the port's error
// wins.
s32 AddEvent(s64 queue_handle, s32 handle, void* user_data, u64 ident, EventList list) {
    VideoOutPort* const port = PortOf(handle);
    if (!port) {
        return ErrorInvalidHandle;
    }
    const auto queue = QueueOf(queue_handle);
    if (!queue) {
        return ErrorInvalidEventQueue;
    }
    LOG_INFO(LogClass, "handle = {}", handle);
    Kernel::GuestKernelEvent event{};
    event.ident = ident;
    event.filter = EventFilter;
    event.flags = Kernel::GuestKernelEvent::EV_ADD;
    event.udata = user_data;
    queue->AddEvent(event);
    // Vblank() walks vblank_events under this mutex, so the vector cannot be reallocated in the
    // middle of its loop. Only the handle is stored: the list does not keep the queue alive, and
    // Vblank() skips a handle that no longer finds one. Adding the same queue twice lists it
    // twice.
    std::scoped_lock lock{port->vblank_mutex};
    (port->*list).push_back(queue_handle);
    return 0;
}

// The counterpart of AddEvent, with the same checks in the same order. A queue that was never
// listed also gets 0, because erasing nothing is no error.
s32 DeleteEvent(s64 queue_handle, s32 handle, u64 ident, EventList list) {
    VideoOutPort* const port = PortOf(handle);
    if (!port) {
        return ErrorInvalidHandle;
    }
    const auto queue = QueueOf(queue_handle);
    if (!queue) {
        return ErrorInvalidEventQueue;
    }
    queue->RemoveEvent(ident, EventFilter);
    // The queue's one event is gone, so every listing of the queue goes with it.
    std::scoped_lock lock{port->vblank_mutex};
    // Erases by value, so duplicates left by repeated adds go in one call.
    std::erase(port->*list, queue_handle);
    return 0;
}

// Judges a record by its filter alone and leaves the ident to the caller. `event` must not be
// null, which callers test first so that they can answer ErrorInvalidAddress rather than
// ErrorInvalidEvent.
const Kernel::GuestKernelEvent* VideoOutEvent(const void* event) {
    const auto* const record = static_cast<const Kernel::GuestKernelEvent*>(event);
    return record->filter == EventFilter ? record : nullptr;
}

} // namespace

std::string GetPixelFormatString(PixelFormat format) {
    switch (format) {
    case PixelFormat::A8R8G8B8Srgb:
        return "A8R8G8B8Srgb";
    case PixelFormat::A8B8G8R8Srgb:
        return "A8B8G8R8Srgb";
    case PixelFormat::A2R10G10B10Srgb:
        return "A2R10G10B10Srgb";
    case PixelFormat::A2R10G10B10:
        return "A2R10G10B10";
    case PixelFormat::A2R10G10B10Bt2020Pq:
        return "A2R10G10B10Bt2020Pq";
    case PixelFormat::A16R16G16B16Float:
        return "A16R16G16B16Float";
    }
    // The enum has a fixed u32 base, so any number the game passes is a legal value and may match
    // no case. 0x1234 comes out as "0x1234".
    return fmt::format("{:#x}", static_cast<u32>(format));
}

s32 sceVideoOutOpen(s32, s32 bus_type, s32 index, const void* param) {
    LOG_INFO(LogClass, "called");
    if (index != 0) {
        LOG_ERROR(LogClass, "Index != 0");
        return ErrorInvalidValue;
    }
    if (bus_type != BusTypeMain) {
        LOG_ERROR(LogClass, "Bus type {} is not served; only the main bus (0) is", bus_type);
        return ErrorInvalidValue;
    }
    // Any negative answer of the driver reaches the game as ErrorResourceBusy.
    const s32 handle = Driver().Open(param);
    if (handle < 0) {
        LOG_ERROR(LogClass, "All available handles are open");
        return ErrorResourceBusy;
    }
    return handle;
}

s32 sceVideoOutClose(s32 handle) {
    Driver().Close(handle);
    return 0;
}

// Only fills the game's record; no value is judged here. The initialiser follows the field order
// of BufferAttribute, and its three trailing zeros clear option and both reserved fields, so
// nothing of the old memory contents stays in them.
void sceVideoOutSetBufferAttribute(BufferAttribute* attribute, PixelFormat pixel_format,
                                   u32 tiling_mode, u32 aspect_ratio, u32 width, u32 height,
                                   u32 pitch_in_pixel) {
    LOG_INFO(LogClass,
             "pixelFormat = {}, tilingMode = {}, aspectRatio = {}, width = {}, height = {}, "
             "pitchInPixel = {}",
             GetPixelFormatString(pixel_format), tiling_mode, aspect_ratio, width, height,
             pitch_in_pixel);
    // There is no result to report a null record with, so such a call is logged and writes
    // nothing.
    if (!attribute) {
        return;
    }
    *attribute = {pixel_format, tiling_mode, aspect_ratio, width, height, pitch_in_pixel, 0, 0, 0};
}

s32 sceVideoOutRegisterBuffers(s32 handle, s32 start_index, void* const* addresses,
                               s32 buffer_num, const BufferAttribute* attribute) {
    // Pointers are tested before the handle, so a call with both wrong gets ErrorInvalidAddress.
    // sceVideoOutSubmitChangeBufferAttribute tests in the opposite order.
    if (!addresses || !attribute) {
        LOG_ERROR(LogClass, "Addresses are null");
        return ErrorInvalidAddress;
    }
    VideoOutPort* const port = OpenPortOf(handle);
    if (!port) {
        LOG_ERROR(LogClass, "Invalid handle = {}", handle);
        return ErrorInvalidHandle;
    }
    return Driver().RegisterBuffers(port, start_index, addresses, buffer_num, attribute);
}

s32 sceVideoOutUnregisterBuffers(s32 handle, s32 attribute_index) {
    VideoOutPort* const port = OpenPortOf(handle);
    if (!port) {
        return ErrorInvalidHandle;
    }
    return Driver().UnregisterBuffers(port, attribute_index);
}

s32 sceVideoOutSubmitChangeBufferAttribute(s32 handle, s32 attribute_index,
                                           const BufferAttribute* attribute) {
    VideoOutPort* const port = OpenPortOf(handle);
    if (!port) {
        return ErrorInvalidHandle;
    }
    if (!attribute) {
        return ErrorInvalidAddress;
    }
    return Driver().ChangeBufferAttribute(port, attribute_index, attribute);
}

s32 sceVideoOutSubmitFlip(s32 handle, s32 buffer_index, s32 flip_mode, s64 flip_arg) {
    // A paused game queues no flips, nor does one whose user is quitting.
    runtime_pause_gate();
    // Both gates stand before the port lookup, so no port pointer is held while a call is kept
    // waiting in them.
    runtime_exit_frame_gate();
    VideoOutPort* const port = PortOf(handle);
    if (!port) {
        LOG_ERROR(LogClass, "Invalid handle = {}", handle);
        return ErrorInvalidHandle;
    }
    // Another mode is only logged: the driver is not told the mode, and the flip is queued like
    // any other.
    if (flip_mode != 1) {
        LOG_WARNING(LogClass, "flipmode = {}", flip_mode);
    }
    // With 16 labels the accepted range is -1 to 15.
    if (buffer_index < -1 || buffer_index >= NumBufferLabels) {
        LOG_ERROR(LogClass, "Invalid bufferIndex = {}", buffer_index);
        return ErrorInvalidIndex;
    }
    // Index -1 names no slot, so it skips this check and goes to the driver as it is; looking it
    // up would read in front of the slot array.
    if (buffer_index >= 0) {
        // The lock ends with this block, so the driver's SubmitFlip below is called without it.
        std::scoped_lock lock{port->flip_status_mutex};
        // A negative group index marks a slot that has no registered buffer.
        if (port->buffer_slots[buffer_index].group_index < 0) {
            LOG_ERROR(LogClass, "Slot in bufferIndex = {} is not registered", buffer_index);
            return ErrorInvalidIndex;
        }
    }
    LOG_DEBUG(LogClass, "bufferIndex = {}, flipMode = {}, flipArg = {}", buffer_index, flip_mode,
              flip_arg);
    // The driver reports only success or failure, and a failure is passed on as a full queue.
    if (!Driver().SubmitFlip(port, buffer_index, flip_arg, false)) {
        return ErrorFlipQueueFull;
    }
    return 0;
}

// Answers with the number of waiting flips, not with a yes or no: two waiting flips give 2. The
// error codes are negative as s32, so they cannot be mistaken for a count.
s32 sceVideoOutIsFlipPending(s32 handle) {
    LOG_TRACE(LogClass, "called");
    VideoOutPort* const port = PortOf(handle);
    if (!port) {
        return ErrorInvalidHandle;
    }
    std::scoped_lock lock{port->flip_status_mutex};
    return port->flip_status.flip_pending_num;
}

s32 sceVideoOutSetFlipRate(s32 handle, s32 rate) {
    LOG_TRACE(LogClass, "called");
    VideoOutPort* const port = PortOf(handle);
    if (!port) {
        return ErrorInvalidHandle;
    }
    // Flips are taken at vblank counts that are multiples of rate + 1.
    if (rate < 0) {
        return ErrorInvalidValue;
    }
    // PresentThread loads this once per vblank, so a new rate takes effect on its next pass. Rate
    // 0 lets a flip through at any count, rate 2 at counts 0, 3, 6 and so on. Under a frame limit,
    // a rate other than 0 also turns off the flip window that follows the vblank.
    port->flip_rate = rate;
    return 0;
}

s32 sceVideoOutGetFlipStatus(s32 handle, FlipStatus* status) {
    if (!status) {
        LOG_ERROR(LogClass, "Flip status is null");
        return ErrorInvalidAddress;
    }
    VideoOutPort* const port = PortOf(handle);
    if (!port) {
        LOG_ERROR(LogClass, "Invalid port handle = {}", handle);
        return ErrorInvalidHandle;
    }
    {
        // Copied under the lock so that the fields belong to one moment. The log line below reads
        // the caller's copy, with the lock already released.
        std::scoped_lock lock{port->flip_status_mutex};
        *status = port->flip_status;
    }
    LOG_TRACE(LogClass,
              "count = {}, processTime = {}, tsc = {}, submitTsc = {}, flipArg = {}, gcQueueNum = "
              "{}, flipPendingNum = {}, currentBuffer = {}",
              status->count, status->process_time, status->tsc, status->submit_tsc,
              status->flip_arg, status->gc_queue_num, status->flip_pending_num,
              status->current_buffer);
    return 0;
}

s32 sceVideoOutGetVblankStatus(s32 handle, SceVideoOutVblankStatus* status) {
    if (!status) {
        return ErrorInvalidAddress;
    }
    VideoOutPort* const port = PortOf(handle);
    if (!port) {
        LOG_ERROR(LogClass, "Invalid port handle = {}", handle);
        return ErrorInvalidHandle;
    }
    // Vblank() updates count and times under this mutex, so the copy never mixes the count of one
    // vblank with the time of another.
    std::scoped_lock lock{port->vblank_mutex};
    *status = port->vblank_status;
    return 0;
}

s32 sceVideoOutGetResolutionStatus(s32 handle, SceVideoOutResolutionStatus* status) {
    LOG_INFO(LogClass, "called");
    VideoOutPort* const port = OpenPortOf(handle);
    if (!port) {
        return ErrorInvalidHandle;
    }
    if (!status) {
        return ErrorInvalidAddress;
    }
    // A copy by bytes suits the guest's record, which is only 4-byte aligned although it holds a
    // 64-bit field.
    std::memcpy(status, &port->resolution, sizeof(SceVideoOutResolutionStatus));
    return 0;
}

// Waits for the next vblank, even if one has just passed: called at count 41, it returns once the
// count is 42 or more. There is no timeout, so it relies on the present thread to keep ticking.
s32 sceVideoOutWaitVblank(s32 handle) {
    VideoOutPort* const port = PortOf(handle);
    if (!port) {
        return ErrorInvalidHandle;
    }
    std::unique_lock lock{port->vblank_mutex};
    const u64 seen = port->vblank_status.count;
    // The wait releases the mutex, which Vblank() needs to advance the count. Comparing with the
    // count seen on entry sends spurious wake-ups back to sleep.
    port->vblank_cv.wait(lock, [&] { return port->vblank_status.count != seen; });
    return 0;
}

// The ident and the list must be of the same kind, here and in the three functions below;
// otherwise a queue would be listed for events it was not given.
s32 sceVideoOutAddFlipEvent(s64 queue, s32 handle, void* user_data) {
    return AddEvent(queue, handle, user_data, FlipEventIdent, &VideoOutPort::flip_events);
}

s32 sceVideoOutAddVblankEvent(s64 queue, s32 handle, void* user_data) {
    return AddEvent(queue, handle, user_data, VblankEventIdent, &VideoOutPort::vblank_events);
}

s32 sceVideoOutDeleteFlipEvent(s64 queue, s32 handle) {
    return DeleteEvent(queue, handle, FlipEventIdent, &VideoOutPort::flip_events);
}

s32 sceVideoOutDeleteVblankEvent(s64 queue, s32 handle) {
    return DeleteEvent(queue, handle, VblankEventIdent, &VideoOutPort::vblank_events);
}

s32 sceVideoOutGetEventId(const void* event) {
    if (!event) {
        return ErrorInvalidAddress;
    }
    const Kernel::GuestKernelEvent* const record = VideoOutEvent(event);
    if (!record) {
        return ErrorInvalidEvent;
    }
    // Only the low 16 bits of the ident choose the answer, so 0x10007 counts as VblankEventIdent
    // and gives 1.
    switch (record->ident & 0xFFFF) {
    case FlipEventIdent:
        return 0;
    case VblankEventIdent:
        return 1;
    case 0x51:
        return 8;
    case 0x58:
        return 12;
    case 0x59:
        return 2;
    case 0x63:
        return 1;
    default:
        return ErrorInvalidEvent;
    }
}

// Drops the low 16 bits of the event's data word, where Vblank() puts the ident beneath the count.
// A word of 0x50007, built from count 5 and ident 7, gives 5.
s32 sceVideoOutGetEventData(const void* event, s64* data) {
    if (!event || !data) {
        return ErrorInvalidAddress;
    }
    const Kernel::GuestKernelEvent* const record = VideoOutEvent(event);
    if (!record) {
        return ErrorInvalidEvent;
    }
    *data = static_cast<s64>(record->data >> 16);
    return 0;
}

s32 sceVideoOutGetEventCount(const void* event) {
    if (!event) {
        return ErrorInvalidAddress;
    }
    return VideoOutEvent(event) ? 0 : ErrorInvalidEvent;
}

s32 sceVideoOutGetDeviceCapabilityInfo(s32, SceVideoOutDeviceCapabilityInfo* info) {
    if (!info) {
        return ErrorInvalidAddress;
    }
    info->capability = 0;
    // HDR is offered only if the presenter's output and the title both allow it. With a presenter
    // that reports no HDR the capability stays 0.
    if (Driver().Presenter().IsHdrSupported() && TitleAllowsHdr()) {
        info->capability |= CapabilityBt2020Pq;
    }
    return 0;
}

s32 sceVideoOutConfigureOutputMode_(s32 handle, u32 reserved, const SceVideoOutMode* mode,
                                    const void*, u32, u32) {
    VideoOutPort* const port = PortOf(handle);
    if (!port) {
        return ErrorInvalidHandle;
    }
    if (reserved != 0) {
        return ErrorInvalidValue;
    }
    if (!mode) {
        return ErrorInvalidAddress;
    }
    switch (mode->colorimetry) {
    // 0xFF is also the byte that sceVideoOutModeSetAny_ fills in, so a record passed on straight
    // from there withdraws an HDR request.
    case ColorimetryAny:
        port->hdr_requested = false;
        return 0;
    case ColorimetryBt2020Pq:
        // A title without the HDR attribute gets 0 as well, and hdr_requested keeps its value.
        if (TitleAllowsHdr()) {
            port->hdr_requested = true;
        }
        return 0;
    default:
        return ErrorInvalidValue;
    }
}

void sceVideoOutModeSetAny_(SceVideoOutMode* mode, u32 size) {
    if (!mode) {
        return;
    }
    // `size` is the caller's word for the length of its record, and that many bytes are written.
    // The colorimetry byte lies at offset 6, so a size of at least 7 is needed for it to read as
    // ColorimetryAny.
    std::memset(mode, 0xFF, size);
    // A record too small for its size word keeps only the fill.
    if (size >= sizeof(mode->size)) {
        // Has to follow the fill, which covers these first four bytes too.
        mode->size = size;
    }
}

s32 sceVideoOutColorSettingsSetGamma(SceVideoOutColorSettings* settings, float gamma) {
    if (!settings) {
        return ErrorInvalidAddress;
    }
    // A refused gamma leaves the record as it was. An accepted one is only stored, and reaches the
    // picture through sceVideoOutAdjustColor.
    if (gamma < MinGamma || gamma > MaxGamma) {
        return ErrorInvalidValue;
    }
    settings->gamma = gamma;
    return 0;
}

s32 sceVideoOutAdjustColor(s32 handle, const SceVideoOutColorSettings* settings) {
    if (!settings) {
        return ErrorInvalidAddress;
    }
    if (!PortOf(handle)) {
        return ErrorInvalidHandle;
    }
    // The handle only has to name a port: the gamma goes to the driver's presenter and is not kept
    // in the port.
    Driver().Presenter().SetPostProcessGamma(settings->gamma);
    return 0;
}

s32 sceVideoOutSetWindowModeMargins(s32, s32 top, s32 bottom) {
    LOG_ERROR(LogClass, "(STUBBED) called top = {}, bottom = {}", top, bottom);
    return 0;
}

// The table is a function-local static, built on the first call, so the returned span stays valid
// afterwards. Its 30 rows lead to 27 functions, as three of them are listed under two identifiers.
std::span<const Kernel::KernelExport> VideoOutExports() {
    constexpr const char* Lib = "libSceVideoOut";
    const auto row = [](const char* nid, const void* function) {
        return Kernel::KernelExport{nid, Lib, Lib, function};
    };
// A cast from a function pointer to a data pointer is not allowed in a constant expression, which
// is why the table is const and not constexpr.
#define FN(function) reinterpret_cast<const void*>(&function)
    static const Kernel::KernelExport exports[] = {
        row("SbU3dwp80lQ", FN(sceVideoOutGetFlipStatus)),
        row("U46NwOiJpys", FN(sceVideoOutSubmitFlip)),
        row("w3BY+tAEiQY", FN(sceVideoOutRegisterBuffers)),
        row("HXzjK9yI30k", FN(sceVideoOutAddFlipEvent)),
        row("Xru92wHJRmg", FN(sceVideoOutAddVblankEvent)),
        row("CBiu4mCE1DA", FN(sceVideoOutSetFlipRate)),
        row("i6-sR91Wt-4", FN(sceVideoOutSetBufferAttribute)),
        row("6kPnj51T62Y", FN(sceVideoOutGetResolutionStatus)),
        row("8XGijEoThE0", FN(sceVideoOutGetResolutionStatus)),
        row("Ek+VR4lcJQI", FN(sceVideoOutAddVblankEvent)),
        row("Up36PTk687E", FN(sceVideoOutOpen)),
        row("zgXifHT9ErY", FN(sceVideoOutIsFlipPending)),
        row("N5KDtkIjjJ4", FN(sceVideoOutUnregisterBuffers)),
        row("OcQybQejHEY", FN(sceVideoOutGetBufferLabelAddress)),
        row("uquVH4-Du78", FN(sceVideoOutClose)),
        row("1FZBKy8HeNU", FN(sceVideoOutGetVblankStatus)),
        row("d1AjT2uZJn0", FN(sceVideoOutGetVblankStatus)),
        row("kGVLc3htQE8", FN(sceVideoOutGetDeviceCapabilityInfo)),
        row("j6RaAUlaLv0", FN(sceVideoOutWaitVblank)),
        row("U2JJtSqNKZI", FN(sceVideoOutGetEventId)),
        row("rWUTcKdkUzQ", FN(sceVideoOutGetEventData)),
        row("Mt4QHHkxkOc", FN(sceVideoOutGetEventCount)),
        row("DYhhWbJSeRg", FN(sceVideoOutColorSettingsSetGamma)),
        row("pv9CI5VC+R0", FN(sceVideoOutAdjustColor)),
        row("-Ozn0F1AFRg", FN(sceVideoOutDeleteFlipEvent)),
        row("oNOQn3knW6s", FN(sceVideoOutDeleteVblankEvent)),
        row("pjkDsgxli6c", FN(sceVideoOutModeSetAny_)),
        row("N1bEoJ4SRw4", FN(sceVideoOutConfigureOutputMode_)),
        row("MTxxrOCeSig", FN(sceVideoOutSetWindowModeMargins)),
        row("IOdgHlCGU-k", FN(sceVideoOutSubmitChangeBufferAttribute)),
    };
#undef FN
    return exports;
}

// The presenter is checked first because it is dereferenced for the new driver. The driver is
// installed before the exports are added, since the exported functions assert that there is one.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    ASSERT_MSG(GnmDriver::presenter != nullptr, "Video out needs the presenter");
    InstallDriver(VideoOutDriver::Create(
        static_cast<u32>(EmulatorSettingsImpl::GetInternalScreenWidth()),
        static_cast<u32>(EmulatorSettingsImpl::GetInternalScreenHeight()),
        GnmDriver::BoundCommandProcessor(), *GnmDriver::presenter));
    Kernel::RegisterExports(sym, VideoOutExports());
}

} // namespace Libraries::VideoOut
