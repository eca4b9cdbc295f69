// Kernel event queues: kqueue-style queues that the game waits on and that user triggers, timers and
// the GPU side's libraries (graphics-core interrupts, video-out flips and vblanks) deliver events to.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/types.h"
#include "core/libraries/kernel/kernel.h"

namespace Libraries::Kernel {

// The guest's event record.
struct GuestKernelEvent {
    enum Filter : s16 {
        None = 0,
        Read = -1,
        Write = -2,
        Aio = -3,
        Vnode = -4,
        Proc = -5,
        Signal = -6,
        Timer = -7,
        Fs = -9,
        Lio = -10,
        User = -11,
        Polling = -12,
        VideoOut = -13,
        GraphicsCore = -14,
        HrTimer = -15,
    };

    static constexpr u16 EV_ADD = 0x0001;
    static constexpr u16 EV_DELETE = 0x0002;
    static constexpr u16 EV_ONESHOT = 0x0010;
    static constexpr u16 EV_CLEAR = 0x0020;
    static constexpr u32 NOTE_TRIGGER = 0x01000000;

    u64 ident = 0;
    s16 filter = 0;
    u16 flags = 0;
    u32 fflags = 0;
    u64 data = 0;
    void* udata = nullptr;
};
static_assert(sizeof(GuestKernelEvent) == 32);

struct GuestKernelTimespec {
    s64 tv_sec;
    s64 tv_nsec;
};

// The steady timer behind a Timer or HrTimer event (defined beside the event loop's code).
struct EventTimer;

// One registered event.
struct EqueueEvent {
    GuestKernelEvent event;
    std::chrono::steady_clock::time_point time_added;
    std::chrono::nanoseconds timer_interval{0};
    std::unique_ptr<EventTimer> timer;  // created on first scheduling; destroying it cancels it
    bool triggered = false;

    EqueueEvent();
    explicit EqueueEvent(const GuestKernelEvent& record);
    EqueueEvent(EqueueEvent&&) noexcept;
    EqueueEvent& operator=(EqueueEvent&&) noexcept;
    ~EqueueEvent();
};

class EqueueInternal;

// Runs on the kernel service thread when an event's timer expires.
using TimerCallbackFn = void (*)(int handle, const GuestKernelEvent& record);

class EqueueInternal : public std::enable_shared_from_this<EqueueInternal> {
public:
    struct SmallTimer {
        GuestKernelEvent event;
        std::chrono::steady_clock::time_point time_added;
        std::chrono::nanoseconds interval;
    };

    EqueueInternal(int handle, std::string name);
    ~EqueueInternal();
    EqueueInternal(const EqueueInternal&) = delete;
    EqueueInternal& operator=(const EqueueInternal&) = delete;

    int GetHandle() const {
        return handle;
    }
    const std::string& GetName() const {
        return name;
    }

    // Adds the event, or updates the interval and user data of the one with its ident and filter.
    // Timer events are armed; false when that fails.
    bool AddEvent(const GuestKernelEvent& record);
    // Removes the first event with this ident and filter (cancelling its timer).
    bool RemoveEvent(u64 ident, s16 filter);
    // Marks the matching events triggered, updates their payload and wakes one waiter.
    bool TriggerEvent(u64 ident, s16 filter, void* trigger_data);
    // Fills `events` with triggered events; no timeout waits for ever, a timeout of 0 polls.
    // Returns the number written: 0 after a timeout or when the queue was deleted meanwhile.
    int WaitForEvents(std::span<GuestKernelEvent> events, std::optional<u64> timeout_us);
    // Arms (or, from a timer callback, re-arms in phase) the timer of a Timer or HrTimer event.
    bool ScheduleEvent(u64 ident, s16 filter, TimerCallbackFn callback);
    bool EventExists(u64 ident, s16 filter);

    // HR timers shorter than 1.2 ms: served by polling in the waiting thread.
    bool AddSmallTimer(const GuestKernelEvent& record);
    bool HasSmallTimer();
    bool RemoveSmallTimer(u64 ident);

    // Deletion by the game: the events and their timers go, every waiter wakes and finds the queue
    // closed. The object itself lives until its last user lets go.
    void Close();
    bool IsClosed();

    // Threads now blocked in WaitForEvents.
    int WaiterCount();

private:
    int GetTriggeredEvents(std::span<GuestKernelEvent> events);  // mutex held
    // The triggered events, then the small timers that are due (mutex held).
    int CollectEvents(std::span<GuestKernelEvent> events);
    EqueueEvent* FindEvent(u64 ident, s16 filter);  // mutex held

    const int handle;
    const std::string name;
    std::mutex m_mutex;
    std::vector<EqueueEvent> m_events;
    std::condition_variable m_cond;
    std::unordered_map<u64, SmallTimer> m_small_timers;
    bool m_closed = false;
    int m_waiting = 0;
};

// The queue with this handle, or null. The caller shares ownership while it holds the result.
std::shared_ptr<EqueueInternal> GetEqueue(int handle);

// Told the handle of every queue the game deletes, once the queue is closed, so that libraries can
// let go of what they keep for it. Listeners are added once and stay.
using EqueueDeletedFn = void (*)(int handle);
void AddEqueueDeletionListener(EqueueDeletedFn listener);

// The filters this implementation handles: HrTimer, GraphicsCore, VideoOut, User and Timer.
bool SupportedEqueueFilter(s16 filter);

// Timer expiries, run on the kernel service thread.
void TimerCallback(int handle, const GuestKernelEvent& record);
void HrTimerCallback(int handle, const GuestKernelEvent& record);

// ---- Guest-callable (System V) ---------------------------------------------------------------------

int posix_kqueue();
int posix_kevent(int handle, const GuestKernelEvent* changelist, u64 nchanges, GuestKernelEvent* eventlist,
                 u64 nevents, const GuestKernelTimespec* timeout);
s32 sceKernelCreateEqueue(s64* handle, const char* name);
s32 sceKernelDeleteEqueue(s64 handle);
s32 sceKernelWaitEqueue(s64 handle, GuestKernelEvent* events, int count, int* out, const u32* timeout);
void* sceKernelGetEventUserData(const GuestKernelEvent* event);
s32 sceKernelAddUserEvent(s64 handle, int id);
s32 sceKernelAddUserEventEdge(s64 handle, int id);
s32 sceKernelAddHRTimerEvent(s64 handle, int id, const GuestKernelTimespec* time, void* udata);
s32 sceKernelDeleteHRTimerEvent(s64 handle, int id);
s32 sceKernelAddTimerEvent(s64 handle, int id, u32 period_us, void* udata);
s32 sceKernelDeleteTimerEvent(s64 handle, int id);
s32 sceKernelTriggerUserEvent(s64 handle, int id, void* udata);
s32 sceKernelDeleteUserEvent(s64 handle, int id);
u64 sceKernelGetEventId(const GuestKernelEvent* event);
int sceKernelGetEventFilter(const GuestKernelEvent* event);
u64 sceKernelGetEventData(const GuestKernelEvent* event);

// The event-queue functions in registration order.
std::span<const KernelExport> EventQueueExports();

// Adds the event-queue functions to the GPU side's symbol table.
void RegisterEventQueue(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Kernel
