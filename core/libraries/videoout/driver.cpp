// The video-out driver's port, buffers and flips. The present and swap threads are in
// present_thread.cpp.
#include "core/libraries/videoout/driver.h"

#include <optional>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/singleton.h"
#include "core/libraries/gnmdriver/command_processor.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/videoout/frame_stats.h"
#include "core/platform.h"
#include "video_core/presenter_interface.h"

namespace Libraries::VideoOut {

namespace {

constexpr const char* LogClass = "Lib.VideoOut";
constexpr s32 MainPortHandle = 1;
constexpr u64 RefreshRate59_94Hz = 3;
constexpr float ScreenSizeInInch = 50.0f;

std::shared_ptr<VideoOutDriver> driver;

// Shared by the port's constructor and Close. A current_buffer of -1 means no buffer is on show,
// which is also what a blank flip reports.
FlipStatus InitialFlipStatus() {
    FlipStatus status{};
    status.flip_arg = -1;
    status.current_buffer = -1;
    return status;
}

// The reserved words, the aspect ratio, the pitch and the tiling mode, in that order; 0 when the
// attribute passes.
// The pixel formats the presenter shows a display buffer in.
bool IsShownPixelFormat(PixelFormat format) {
    // A16R16G16B16Float is a named format but falls to the default, as does an unknown number from
    // the game, so CheckAttribute refuses both with ErrorInvalidValue.
    switch (format) {
    case PixelFormat::A8R8G8B8Srgb:
    case PixelFormat::A8B8G8R8Srgb:
    case PixelFormat::A2R10G10B10Srgb:
    case PixelFormat::A2R10G10B10:
    case PixelFormat::A2R10G10B10Bt2020Pq:
        return true;
    default:
        return false;
    }
}

// The first failing check picks the code, so the order shows when an attribute breaks two rules.
// RegisterBuffers and ChangeBufferAttribute both run this before storing anything, so a stored
// attribute has passed.
s32 CheckAttribute(const BufferAttribute& attribute) {
    if (attribute.reserved0 != 0 || attribute.reserved1 != 0) {
        LOG_ERROR(LogClass, "Invalid reserved members");
        return ErrorInvalidValue;
    }
    if (attribute.aspect_ratio != 0) {
        LOG_ERROR(LogClass, "Invalid aspect ratio = {}", attribute.aspect_ratio);
        return ErrorInvalidAspectRatio;
    }
    if (attribute.width > attribute.pitch_in_pixel) {
        LOG_ERROR(LogClass, "Buffer width {} is larger than pitch {}", attribute.width,
                  attribute.pitch_in_pixel);
        return ErrorInvalidPitch;
    }
    if (attribute.tiling_mode >= 2) {
        LOG_ERROR(LogClass, "Invalid tilingMode = {}", attribute.tiling_mode);
        return ErrorInvalidTilingMode;
    }
    // The presenter makes an image of the buffer and samples it in its format: one it has no
    // view for, or a buffer of no area, would stop the process when the buffer is registered.
    if (!IsShownPixelFormat(attribute.pixel_format)) {
        LOG_ERROR(LogClass, "Invalid pixelFormat = {:#x}", static_cast<u32>(attribute.pixel_format));
        return ErrorInvalidValue;
    }
    if (attribute.width == 0 || attribute.height == 0) {
        LOG_ERROR(LogClass, "Invalid buffer size = {}x{}", attribute.width, attribute.height);
        return ErrorInvalidValue;
    }
    return 0;
}

// Queues are kept as handles, not pointers, so one that no longer exists is simply skipped.
// Clearing the list stops later flips from triggering them. Close calls this with vblank_mutex
// held, the lock under which Flip walks flip_events.
void RemoveQueueEvents(std::vector<s64>& queues, u64 ident) {
    for (const s64 handle : queues) {
        if (const auto queue = Kernel::GetEqueue(static_cast<int>(handle))) {
            queue->RemoveEvent(ident, EventFilter);
        }
    }
    queues.clear();
}

} // namespace

VideoOutPort::VideoOutPort(u32 width, u32 height) {
    resolution.full_width = static_cast<s32>(width);
    resolution.full_height = static_cast<s32>(height);
    resolution.pane_width = static_cast<s32>(width);
    resolution.pane_height = static_cast<s32>(height);
    resolution.refresh_rate = RefreshRate59_94Hz;
    resolution.screen_size_in_inch = ScreenSizeInInch;
    flip_status = InitialFlipStatus();
}

// Waiters sleep on this port's own mutex and condition variable, so both must outlive them.
// Whoever leaves has to lower label_waiters under vblank_mutex and notify label_cv, or this wait
// does not end.
VideoOutPort::~VideoOutPort() {
    ReleaseLabelWaiters();
    std::unique_lock lock{vblank_mutex};
    label_cv.wait(lock, [this] { return label_waiters == 0; });
}

void VideoOutPort::ReleaseLabelWaiters() {
    {
        // The flag is set under the mutex so a waiter that has just tested it and is about to
        // sleep cannot miss the notify.
        std::scoped_lock lock{vblank_mutex};
        labels_released = true;
    }
    label_cv.notify_all();
}

VideoOutDriver::VideoOutDriver(u32 width, u32 height, GnmDriver::CommandProcessor& gpu_,
                               VideoCore::PresenterInterface& presenter_)
    : gpu{gpu_}, presenter{presenter_}, main_port{width, height} {
    // frame_stats is set before the threads start, because Flip reads the pointer without a lock.
    if (FrameStats::Enabled()) {
        frame_stats = std::make_unique<FrameStats>(FrameStats::FromEnvironment());
    }
    StartThreads();
}

std::shared_ptr<VideoOutDriver> VideoOutDriver::Create(u32 width, u32 height,
                                                       GnmDriver::CommandProcessor& gpu,
                                                       VideoCore::PresenterInterface& presenter) {
    return std::shared_ptr<VideoOutDriver>(new VideoOutDriver(width, height, gpu, presenter));
}

s32 VideoOutDriver::Open(const void*) {
    bool closed = false;
    if (!main_port.is_open.compare_exchange_strong(closed, true)) {
        return ErrorResourceBusy;
    }
    gpu.BindVideoOutPort(&main_port);
    return MainPortHandle;
}

void VideoOutDriver::Close(s32) {
    // Holding request_mutex keeps SubmitFlipInternal from queueing a request while the port is
    // reset. Requests already queued stay there; Flip recognises them by their old generation.
    std::scoped_lock requests_lock{request_mutex};
    VideoOutPort& port = main_port;
    port.is_open = false;
    port.flip_rate = 0;
    {
        std::scoped_lock lock{port.flip_status_mutex};
        port.prev_index = -1;
        port.groups = {};
        port.flip_status = InitialFlipStatus();
        port.buffer_slots = {};
        // Raised under the same lock that SubmitFlip reads it with, so a flip is counted either
        // wholly before the reset or wholly after it. A flip submitted in generation 4 finds 5
        // when it is shown and leaves the new counts alone.
        ++port.generation;
    }
    {
        std::scoped_lock lock{port.vblank_mutex};
        port.vblank_status = {};
        // Zero is the released value that Flip also writes, so waiters woken by the notify below
        // find their buffer free.
        for (u64& label : port.buffer_labels) {
            std::atomic_ref<u64>(label).store(0, std::memory_order_release);
        }
        RemoveQueueEvents(port.flip_events, FlipEventIdent);
        RemoveQueueEvents(port.vblank_events, VblankEventIdent);
    }
    port.label_cv.notify_all();
}

VideoOutPort* VideoOutDriver::GetPort(s32 handle) {
    return handle == MainPortHandle ? &main_port : nullptr;
}

s32 VideoOutDriver::RegisterBuffers(VideoOutPort* port, s32 start_index, void* const* addresses,
                                    s32 buffer_num, const BufferAttribute* attribute) {
    // A negative index or count becomes a huge unsigned value, so the range check below catches
    // it: -1 turns into 4294967295.
    const u32 start = static_cast<u32>(start_index);
    const u32 count = static_cast<u32>(buffer_num);
    BufferAttributeGroup group{};
    s32 group_index = -1;
    {
        std::scoped_lock lock{port->flip_status_mutex};
        for (u32 i = 0; i < VideoOutPort::NumGroups && group_index < 0; ++i) {
            if (!port->groups[i].is_occupied) {
                group_index = static_cast<s32>(i);
            }
        }
        if (group_index < 0) {
            return ErrorNoEmptySlot;
        }
        // Each value is tested alone first because the sum can wrap: start 4294967295 plus count 2
        // would give 1.
        if (count > VideoOutPort::NumBufferLabels || start > VideoOutPort::NumBufferLabels ||
            start + count > VideoOutPort::NumBufferLabels) {
            LOG_ERROR(LogClass,
                      "Attempted to register too many buffers startIndex = {}, bufferNum = {}",
                      start_index, buffer_num);
            return ErrorInvalidValue;
        }
        // All wanted slots are tested before one is written, so a refusal leaves the port as it
        // was; -1 marks a free slot.
        for (u32 slot = start; slot < start + count; ++slot) {
            if (port->buffer_slots[slot].group_index != -1) {
                return ErrorSlotOccupied;
            }
        }
        if (const s32 refused = CheckAttribute(*attribute); refused != 0) {
            return refused;
        }
        LOG_INFO(LogClass,
                 "startIndex = {}, bufferNum = {}, pixelFormat = {}, aspectRatio = {}, tilingMode "
                 "= {}, width = {}, height = {}, pitchInPixel = {}, option = {:#x}",
                 start_index, buffer_num, GetPixelFormatString(attribute->pixel_format),
                 attribute->aspect_ratio, attribute->tiling_mode, attribute->width,
                 attribute->height, attribute->pitch_in_pixel, attribute->option);
        group = {true, *attribute};
        port->groups[group_index] = group;
        for (u32 i = 0; i < count; ++i) {
            port->buffer_slots[start + i] = {group_index, reinterpret_cast<u64>(addresses[i]), 0};
        }
    }
    // The presenter is called after the lock is gone, using the local copy of the group, so flip
    // bookkeeping does not wait for it. Each label starts at 0, the released state.
    for (u32 i = 0; i < count; ++i) {
        const u64 address = reinterpret_cast<u64>(addresses[i]);
        presenter.AddDisplayBuffer(address);
        port->SetLabel(start + i, 0);
        presenter.RegisterVideoOutSurface(group, address);
        LOG_INFO(LogClass, "buffers[{}] = {:#x}", start + i, address);
    }
    return group_index;
}

s32 VideoOutDriver::UnregisterBuffers(VideoOutPort* port, s32 attribute_index) {
    std::scoped_lock lock{port->flip_status_mutex};
    const u32 index = static_cast<u32>(attribute_index);
    if (index >= VideoOutPort::NumGroups || !port->groups[index].is_occupied) {
        LOG_ERROR(LogClass, "Invalid attribute index {}", attribute_index);
        return ErrorInvalidValue;
    }
    port->groups[index].is_occupied = false;
    // Only the link to the group is cut. The address stays in the slot, so a flip prepared earlier
    // can still pass it to OnFlip, while one prepared later finds no group and shows black.
    for (VideoOutPort::BufferSlot& slot : port->buffer_slots) {
        if (slot.group_index == attribute_index) {
            slot.group_index = -1;
        }
    }
    return 0;
}

s32 VideoOutDriver::ChangeBufferAttribute(VideoOutPort* port, s32 attribute_index,
                                          const BufferAttribute* attribute) {
    std::scoped_lock lock{port->flip_status_mutex};
    const u32 index = static_cast<u32>(attribute_index);
    if (index >= VideoOutPort::NumGroups || !port->groups[index].is_occupied) {
        LOG_ERROR(LogClass, "Invalid attribute index {}", attribute_index);
        return ErrorInvalidValue;
    }
    if (const s32 refused = CheckAttribute(*attribute); refused != 0) {
        return refused;
    }
    LOG_INFO(LogClass,
             "attributeIndex = {}, pixelFormat = {}, aspectRatio = {}, tilingMode = {}, width = "
             "{}, height = {}, pitchInPixel = {}, option = {:#x}",
             attribute_index, GetPixelFormatString(attribute->pixel_format),
             attribute->aspect_ratio, attribute->tiling_mode, attribute->width, attribute->height,
             attribute->pitch_in_pixel, attribute->option);
    // Slots name their group by index, so every buffer of the group takes the new attribute when
    // its next frame is prepared. A frame being prepared meanwhile works from a copy of the old
    // one.
    port->groups[index].attrib = *attribute;
    return 0;
}

// Counts the flip at once, so it is pending before its frame exists; Flip takes the counts back
// down when the frame is shown. False means the queue was full and nothing was counted.
bool VideoOutDriver::SubmitFlip(VideoOutPort* port, s32 index, s64 flip_arg, bool eop) {
    u64 generation;
    {
        std::scoped_lock lock{port->flip_status_mutex};
        FlipStatus& status = port->flip_status;
        if (status.flip_pending_num >= MaxPendingFlips) {
            LOG_ERROR(LogClass, "Flip queue is full");
            return false;
        }
        if (eop) {
            ++status.gc_queue_num;
        }
        ++status.flip_pending_num;
        status.submit_tsc = Kernel::sceKernelReadTsc();
        generation = port->generation;
    }
    if (eop) {
        SubmitFlipInternal(port, index, flip_arg, eop, generation);
    } else {
        // The driver may be replaced before the command processor runs the preparation.
        gpu.SendCommand([self = weak_from_this(), port, index, flip_arg, generation] {
            if (const auto owner = self.lock()) {
                owner->SubmitFlipInternal(port, index, flip_arg, false, generation);
            }
        });
    }
    return true;
}

// The index must be -1, for a blank frame, or a valid position in buffer_slots.
void VideoOutDriver::SubmitFlipInternal(VideoOutPort* port, s32 index, s64 flip_arg, bool eop,
                                        u64 generation) {
    Vulkan::Frame* frame;
    if (index == -1) {
        frame = presenter.PrepareBlankFrame(false);
    } else {
        std::optional<BufferAttributeGroup> group;
        u64 address = 0;
        {
            // Group and address are copied as a pair under the lock, so an unregister or attribute
            // change during PrepareFrame cannot mix old and new.
            std::scoped_lock lock{port->flip_status_mutex};
            const VideoOutPort::BufferSlot& slot = port->buffer_slots[index];
            if (slot.group_index >= 0) {
                group = port->groups[slot.group_index];
                address = slot.address_left;
            }
        }
        if (group) {
            frame = presenter.PrepareFrame(*group, address);
        } else {
            // Unregistered (or the port closed) after the flip was submitted: the flip still
            // completes, so its counts and its label stay consistent, but shows black.
            LOG_WARNING(LogClass, "Buffer {} is no longer registered; its flip shows a black frame",
                        index);
            frame = presenter.PrepareBlankFrame(false);
        }
    }
    {
        std::scoped_lock lock{request_mutex};
        requests.push_back({frame, port, flip_arg, index, eop, generation});
    }
    request_cv.notify_one();
}

bool VideoOutDriver::SubmitEopFlip(VideoOutPort* port, u32 index, s64 flip_arg) {
    // fetch_add returns the count before this call, so callers that read 0 to MaxPendingFlips - 1
    // pass. A refused one takes its own step back, and only the first refusal is logged.
    if (waiting_eop_flips.fetch_add(1) >= MaxPendingFlips) {
        waiting_eop_flips.fetch_sub(1);
        if (!eop_flips_refused.exchange(true)) {
            LOG_ERROR(LogClass, "{} end-of-pipe flips wait for a flip marker; further ones are refused",
                      MaxPendingFlips);
        }
        return false;
    }
    // The handler is held by a global object that can outlive this driver, so it keeps a weak
    // pointer and does nothing once the driver is gone.
    Common::Singleton<Platform::IrqController>::Instance()->RegisterOnce(
        Platform::InterruptId::GfxFlip,
        [self = weak_from_this(), port, index, flip_arg](Platform::InterruptId irq) {
            ASSERT_MSG(irq == Platform::InterruptId::GfxFlip, "An end-of-pipe flip on interrupt {}",
                       static_cast<u32>(irq));
            if (const auto owner = self.lock()) {
                owner->waiting_eop_flips.fetch_sub(1);
                owner->EopFlipReached(port, index, flip_arg);
            }
        });
    return true;
}

void VideoOutDriver::EopFlipReached(VideoOutPort* port, u32 index, s64 flip_arg) {
    if (const u64 label = port->Label(index); label != 1) {
        LOG_WARNING(LogClass, "Label of buffer {} is {} when its flip is reached", index, label);
    }
    if (!SubmitFlip(port, static_cast<s32>(index), flip_arg, true)) {
        // The flip is lost: its label must not keep the game waiting for it.
        LOG_ERROR(LogClass, "End-of-pipe flip of buffer {} dropped; its label is released", index);
        port->SetLabel(index, 0);
    }
}

void VideoOutDriver::Flip(const Request& request) {
    VideoOutPort* const port = request.port;
    // hdr_requested is read once, when the job is made, so a later switch does not affect this
    // frame.
    RunPresenter([this, frame = request.frame, hdr = port->hdr_requested.load()] {
        PresentJob(frame, hdr);
    }, false);

    u64 address = 0;
    s32 released;
    {
        std::scoped_lock lock{port->flip_status_mutex};
        if (request.generation != port->generation) {
            // Submitted before the port was closed: shown, but neither counted nor signalled.
            return;
        }
        if (request.index >= 0) {
            address = port->buffer_slots[request.index].address_left;
        }
        FlipStatus& status = port->flip_status;
        ++status.count;
        status.process_time = Kernel::sceKernelGetProcessTime();
        status.tsc = Kernel::sceKernelReadTsc();
        status.flip_arg = request.flip_arg;
        status.current_buffer = request.index;
        if (request.eop) {
            --status.gc_queue_num;
        }
        --status.flip_pending_num;
        // The buffer shown until now is the one released, not the new one. Flipping 0 and then 1
        // frees label 0 on the second flip; a blank flip after that frees label 1 and stores -1,
        // so the flip after it frees nothing.
        released = port->prev_index;
        port->prev_index = request.index;
    }
    presenter.OnFlip(address);
    if (frame_stats) {
        frame_stats->OnFlip(FrameStats::Clock::now());
    }
    {
        // The argument moves up 16 bits to make room for the ident and loses its top 16: 5 gives
        // 0x50000 with the ident or-ed in.
        const u64 data = (static_cast<u64>(request.flip_arg) << 16) | FlipEventIdent;
        std::scoped_lock lock{port->vblank_mutex};
        for (const s64 handle : port->flip_events) {
            if (const auto queue = Kernel::GetEqueue(static_cast<int>(handle))) {
                queue->TriggerEvent(FlipEventIdent, EventFilter, reinterpret_cast<void*>(data));
            }
        }
    }
    // Done last, after the new frame has gone to the presenter and the events are sent, because a
    // label of 0 tells the game the buffer is free again.
    if (released != -1) {
        port->SetLabel(static_cast<u32>(released), 0);
    }
}

void VideoOutDriver::PresentJob(Vulkan::Frame* frame, bool hdr) {
    if (presenter.IsHdrSupported()) {
        presenter.SetHDR(hdr);
        presenter.SetPostProcessHdr(hdr ? 1 : 0);
    }
    presenter.Present(frame, false);
}

// The raw pointer carries no ownership, so count on it only until InstallDriver replaces the
// driver; it is null when none is installed.
VideoOutDriver* CurrentDriver() {
    return driver.get();
}

void InstallDriver(std::shared_ptr<VideoOutDriver> next) {
    // The old driver is kept in a local, so if this was its last owner it is destroyed on return,
    // when CurrentDriver already gives the new one.
    std::shared_ptr<VideoOutDriver> previous = std::move(driver);
    driver = std::move(next);
}

} // namespace Libraries::VideoOut
