// The host side of video output. A flip travels: game call or end-of-pipe interrupt → SubmitFlip →
// the GPU thread prepares a presenter frame → request queue → the present thread takes it at a
// vblank (Flip) → the swap thread presents it, while the flip status, the flip events and the
// previous buffer's label are updated at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "common/types.h"
#include "common/unique_function.h"
#include "core/libraries/videoout/video_out_port.h"

namespace Libraries::GnmDriver {
class CommandProcessor;
}
namespace VideoCore {
class PresenterInterface;
}
namespace Vulkan {
struct Frame;
}

namespace Libraries::VideoOut {

class FrameStats;
class FrameLimitSource;

class VideoOutDriver : public std::enable_shared_from_this<VideoOutDriver> {
public:
    // At most this many flips are pending, blank ones included, and at most this many end-of-pipe
    // flips wait for their flip marker: a game's calls must not make either grow without bound.
    static constexpr s32 MaxPendingFlips = 17;

    // Fills the port for a `width` x `height` output and starts the swap thread (unless
    // ORVEX_PRESENT_THREAD begins with '0') and the present thread. Frames are prepared on `gpu`'s
    // thread and shown by `presenter`; both outlive the driver.
    static std::shared_ptr<VideoOutDriver> Create(u32 width, u32 height,
                                                  GnmDriver::CommandProcessor& gpu,
                                                  VideoCore::PresenterInterface& presenter);
    // Stops the present thread, then the swap thread once it has run the jobs already queued.
    ~VideoOutDriver();
    VideoOutDriver(const VideoOutDriver&) = delete;
    VideoOutDriver& operator=(const VideoOutDriver&) = delete;

    // 1, or ErrorResourceBusy when the port is open; hands the port to the command processor.
    s32 Open(const void* params);
    // Resets the port to its state before the first open. Flips still on their way are shown but
    // neither counted nor signalled.
    void Close(s32 handle);
    // The port for handle 1, else null; open or not.
    VideoOutPort* GetPort(s32 handle);

    // The group index 0..3, or an error code.
    s32 RegisterBuffers(VideoOutPort* port, s32 start_index, void* const* addresses,
                        s32 buffer_num, const BufferAttribute* attribute);
    s32 UnregisterBuffers(VideoOutPort* port, s32 attribute_index);
    s32 ChangeBufferAttribute(VideoOutPort* port, s32 attribute_index,
                              const BufferAttribute* attribute);

    // Counts the flip of buffer `index` (-1: a black frame) as pending and has its frame prepared
    // on the GPU thread: at once for an end-of-pipe flip (the caller is the GPU thread), else
    // through the command processor's command queue. False when MaxPendingFlips are pending.
    bool SubmitFlip(VideoOutPort* port, s32 index, s64 flip_arg, bool eop);
    // Registers the one-shot GfxFlip handler that submits the end-of-pipe flip of `index`. False
    // when MaxPendingFlips handlers still wait for a flip marker (flip requests without one leave
    // theirs queued).
    bool SubmitEopFlip(VideoOutPort* port, u32 index, s64 flip_arg);

    // Presenter jobs for the swap thread, dropped while it is busy.
    void DrawBlankFrame();
    void DrawLastFrame();

    VideoCore::PresenterInterface& Presenter() {
        return presenter;
    }

private:
    struct Request {
        Vulkan::Frame* frame;
        VideoOutPort* port;
        s64 flip_arg;
        s32 index;  // -1 for a blank flip
        bool eop;
        u64 generation;  // the port's generation when the flip was submitted
    };

    VideoOutDriver(u32 width, u32 height, GnmDriver::CommandProcessor& gpu,
                   VideoCore::PresenterInterface& presenter);

    // GPU thread: prepares the frame and queues the request for the present thread.
    void SubmitFlipInternal(VideoOutPort* port, s32 index, s64 flip_arg, bool eop, u64 generation);
    // GPU thread, from the GfxFlip handler.
    void EopFlipReached(VideoOutPort* port, u32 index, s64 flip_arg);
    // Present thread: completes one flip.
    void Flip(const Request& request);
    void PresentJob(Vulkan::Frame* frame, bool hdr);

    // Reads ORVEX_PRESENT_THREAD and starts the swap thread when it is on, then the present thread.
    void StartThreads();
    // Hands a job to the swap thread, or runs it here when there is none.
    void RunPresenter(Common::UniqueFunction<void> job, bool drop_if_busy);
    void SwapThread(std::stop_token stop);
    void PresentThread(std::stop_token stop, u32 vblank_hz, const FrameLimitSource& limit_source,
                       u32 limit);
    // Present thread: the front request, if any.
    bool TakeRequest(Request& request);
    // Present thread: the vblank events, the vblank status and the vblank waiters.
    void Vblank();
    u64 VblankCount();

    GnmDriver::CommandProcessor& gpu;
    VideoCore::PresenterInterface& presenter;
    std::unique_ptr<FrameStats> frame_stats;  // null unless ORVEX_FRAME_STATS is on
    VideoOutPort main_port;
    std::atomic<s32> waiting_eop_flips{0};
    std::atomic<bool> eop_flips_refused{false};  // the refusal is logged once

    std::mutex request_mutex;
    std::condition_variable request_cv;
    std::deque<Request> requests;

    std::mutex swap_mutex;
    std::condition_variable_any swap_cv;
    std::deque<Common::UniqueFunction<void>> swap_jobs;
    bool swap_busy = false;  // a job is running
    bool swap_thread_enabled = true;

    // Started last, by the constructor's body, and joined first, by the destructor's.
    std::jthread swap_thread;
    std::jthread present_thread;
};

// The driver the guest calls reach: made by RegisterLib; tests install their own.
VideoOutDriver* CurrentDriver();
// Makes `next` current and lets go of the previous driver (destroyed unless a handler still holds
// it).
void InstallDriver(std::shared_ptr<VideoOutDriver> next);

} // namespace Libraries::VideoOut
