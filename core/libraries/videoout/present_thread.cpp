// The video-out driver's two threads. "Quillon:PresentThread" is the emulated display: it ticks at
// the vblank rate, takes at most one queued flip per vblank (more under a frame limit), triggers
// the vblank events and keeps the vblank status. "orvex:Present" runs presenter jobs, so that the
// time a present takes is spent outside the vblank loop.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "common/settings.h"
#include "common/thread.h"
#include "common/timer.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/gnmdriver/command_processor.h"
#include "core/libraries/videoout/driver.h"
#include "core/libraries/videoout/frame_stats.h"
#include "ui/orvex_settings.h"
#include "video_core/presenter_interface.h"

namespace Libraries::VideoOut {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// The vblank rate of a free-running vblank (ORVEX_VBLANK_HZ of 0 or less).
constexpr u32 FreeVblankHz = 480;

void SleepUntil(Clock::time_point when) {
    Common::AccurateSleep(when - Clock::now());
}

} // namespace

// Where the frame limit comes from: fixed by ORVEX_FPS_LIMIT (or by the display when vblank runs
// free), else followed live from the settings, as the smaller of the limit and the engine rate.
class FrameLimitSource {
public:
    explicit FrameLimitSource(u32 vblank_hz)
        : fixed{std::getenv("ORVEX_FPS_LIMIT") != nullptr || vblank_hz == FreeVblankHz} {}

    // Frames per second; 0 for no limit.
    u32 Current() const {
        if (fixed) {
            return static_cast<u32>(std::max(EmulatorSettingsImpl::GetFrameLimit(), 0));
        }
        const OrvexSettings::Values& settings = OrvexSettings::Get();
        const int limit = settings.fps_limit.load(std::memory_order_relaxed);
        if (limit == 0) {
            return 0;
        }
        const int engine = settings.active_engine_fps.load(std::memory_order_relaxed);
        return static_cast<u32>(std::max(std::min(limit, engine), 0));
    }

private:
    bool fixed;
};

namespace {

// The pace of limited flips: the earliest time of the next one.
struct FramePacer {
    u32 limit = 0;
    nanoseconds interval{0};
    Clock::time_point pace;

    void Set(u32 frames_per_second, Clock::time_point now) {
        limit = frames_per_second;
        interval = nanoseconds{limit == 0 ? 0 : 1'000'000'000 / limit};
        pace = now;
    }
    bool Active() const {
        return limit != 0;
    }
    // A late flip catches up by at most one interval.
    void Advance(Clock::time_point taken_at) {
        pace = std::max(pace + interval, taken_at - interval);
    }
};

} // namespace

void VideoOutDriver::StartThreads() {
    const char* const present_thread_setting = std::getenv("ORVEX_PRESENT_THREAD");
    swap_thread_enabled = present_thread_setting == nullptr || present_thread_setting[0] != '0';
    if (swap_thread_enabled) {
        swap_thread = std::jthread([this](std::stop_token stop) { SwapThread(stop); });
    }
    // The first status line comes from here rather than from the new thread, so that it stands in
    // the start-up output at a fixed place.
    const u32 vblank_hz = static_cast<u32>(EmulatorSettingsImpl::GetVblankFrequency());
    const FrameLimitSource limit_source{vblank_hz};
    const u32 limit = limit_source.Current();
    std::printf("VideoOut: vblank %u Hz, frame limit %u FPS\n", vblank_hz, limit);
    present_thread = std::jthread([this, vblank_hz, limit_source, limit](std::stop_token stop) {
        PresentThread(stop, vblank_hz, limit_source, limit);
    });
}

VideoOutDriver::~VideoOutDriver() {
    present_thread.request_stop();
    present_thread.join();
    if (swap_thread.joinable()) {
        swap_thread.request_stop();
        swap_thread.join();
    }
    // A label wait of the GPU thread ends before the port is unbound, which waits for it to leave.
    main_port.ReleaseLabelWaiters();
    if (gpu.BoundVideoOutPort() == &main_port) {
        gpu.BindVideoOutPort(nullptr);
    }
}

void VideoOutDriver::RunPresenter(Common::UniqueFunction<void> job, bool drop_if_busy) {
    if (!swap_thread_enabled) {
        job();
        return;
    }
    {
        std::scoped_lock lock{swap_mutex};
        if (drop_if_busy && (swap_busy || !swap_jobs.empty())) {
            return;
        }
        swap_jobs.push_back(std::move(job));
    }
    swap_cv.notify_one();
}

void VideoOutDriver::DrawBlankFrame() {
    RunPresenter([this] { presenter.Present(presenter.PrepareBlankFrame(true), false); }, true);
}

void VideoOutDriver::DrawLastFrame() {
    RunPresenter([this] {
        if (Vulkan::Frame* const frame = presenter.PrepareLastFrame()) {
            presenter.Present(frame, true);
        }
    }, true);
}

void VideoOutDriver::SwapThread(std::stop_token stop) {
    Common::SetCurrentThreadName("orvex:Present");
    for (;;) {
        Common::UniqueFunction<void> job;
        {
            std::unique_lock lock{swap_mutex};
            swap_busy = false;
            // After a stop request the jobs still queued are run before the thread ends.
            swap_cv.wait(lock, stop, [this] { return !swap_jobs.empty(); });
            if (swap_jobs.empty()) {
                return;
            }
            job = std::move(swap_jobs.front());
            swap_jobs.pop_front();
            swap_busy = true;
        }
        job();
    }
}

bool VideoOutDriver::TakeRequest(Request& request) {
    std::scoped_lock lock{request_mutex};
    if (requests.empty()) {
        return false;
    }
    request = requests.front();
    requests.pop_front();
    return true;
}

u64 VideoOutDriver::VblankCount() {
    std::scoped_lock lock{main_port.vblank_mutex};
    return main_port.vblank_status.count;
}

void VideoOutDriver::Vblank() {
    VideoOutPort& port = main_port;
    std::scoped_lock lock{port.vblank_mutex};
    SceVideoOutVblankStatus& status = port.vblank_status;
    const u64 data = (status.count << 16) | VblankEventIdent;
    for (const s64 handle : port.vblank_events) {
        if (const auto queue = Kernel::GetEqueue(static_cast<int>(handle))) {
            queue->TriggerEvent(VblankEventIdent, EventFilter, reinterpret_cast<void*>(data));
        }
    }
    ++status.count;
    status.process_time = Kernel::sceKernelGetProcessTime();
    status.tsc = Kernel::sceKernelReadTsc();
    port.vblank_cv.notify_all();
}

void VideoOutDriver::PresentThread(std::stop_token stop, u32 vblank_hz,
                                   const FrameLimitSource& limit_source, u32 limit) {
    const nanoseconds period{1'000'000'000 / vblank_hz};
    Common::SetCurrentThreadName("Quillon:PresentThread");
    Common::SetCurrentThreadRealtime(period.count());
    Common::AccurateTimer timer{period};
    FramePacer pacer;
    pacer.Set(limit, Clock::now());

    while (!stop.stop_requested()) {
        if (const u32 limit = limit_source.Current(); limit != pacer.limit) {
            pacer.Set(limit, Clock::now());
            std::printf("VideoOut: frame limit %u FPS\n", limit);
        }
        timer.Start();
        const Clock::time_point vblank_end = Clock::now() + period;

        // Flip phase: the front request, when the pace and the flip rate allow one now.
        const u64 flip_rate = static_cast<u64>(std::max(main_port.flip_rate.load(), 0));
        const Clock::time_point now = Clock::now();
        if (!(pacer.Active() && now < pacer.pace) && VblankCount() % (flip_rate + 1) == 0) {
            Request request;
            if (TakeRequest(request)) {
                if (pacer.Active()) {
                    pacer.Advance(now);
                }
                Flip(request);
            } else if (timer.Owed().count() < 0 && !main_port.is_open) {
                // Until the game opens its port the window shows black; an open port with nothing
                // to flip keeps its last picture.
                DrawBlankFrame();
            }
        }

        Vblank();

        if (!pacer.Active() || flip_rate != 0) {
            timer.End();
            continue;
        }
        // Limited with flip rate 0: the rest of the period is a flip window, in which flips are
        // taken as soon as they are queued and their pace time has come.
        while (!stop.stop_requested()) {
            {
                std::unique_lock lock{request_mutex};
                if (!request_cv.wait_until(lock, vblank_end, [this] { return !requests.empty(); })) {
                    break;
                }
            }
            if (Clock::now() < pacer.pace) {
                if (pacer.pace >= vblank_end) {
                    break;
                }
                SleepUntil(pacer.pace);
            }
            const Clock::time_point taken_at = Clock::now();
            Request request;
            if (TakeRequest(request)) {
                pacer.Advance(taken_at);
                Flip(request);
            }
        }
        SleepUntil(vblank_end);
    }
}

} // namespace Libraries::VideoOut
