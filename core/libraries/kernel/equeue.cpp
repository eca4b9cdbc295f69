/*
 * Implements the kernel's event queues: the guest registers events by ident and filter, other code
 * or timers trigger them, and waiting threads collect what has fired. The exported calls look a
 * queue up by handle and run one method of it, which keeps the queue's events, small timers,
 * closed flag and waiter count under m_mutex. A trigger marks an event and wakes a waiter, and the
 * waiter then copies the event out and clears or removes it according to its flags. Longer timers
 * run as asio waits whose callbacks find the queue again by handle, while very short HR timers are
 * polled by the waiting thread itself. Deleting a queue closes it, wakes its waiters and then
 * tells the registered listeners.
 */
#include "core/libraries/kernel/equeue.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include <x86intrin.h>

#include <boost/asio/steady_timer.hpp>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/kernel/handle_table.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/kernel_error.h"
#include "host/fault.h"

namespace Libraries::Kernel {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// Held through a unique_ptr in its event, so when m_events grows or closes a gap the pointer moves
// and the asio timer stays where it is, with its pending wait untouched.
struct EventTimer {
    explicit EventTimer(boost::asio::io_context& context) : timer(context) {}
    boost::asio::steady_timer timer;
};

// These members are defined here, where EventTimer is a complete type, because destroying or
// move-assigning the unique_ptr to it needs the full definition.
EqueueEvent::EqueueEvent() = default;
EqueueEvent::EqueueEvent(const GuestKernelEvent& record) : event(record) {}
EqueueEvent::EqueueEvent(EqueueEvent&&) noexcept = default;
EqueueEvent& EqueueEvent::operator=(EqueueEvent&&) noexcept = default;
EqueueEvent::~EqueueEvent() = default;

namespace {

constexpr const char* log_class = "Kernel.Event";
// An HR timer strictly shorter than this goes to the polled small timers. One of exactly 1,200,000
// ns already takes the asio path.
constexpr u64 small_timer_limit_ns = 1'200'000;

// The period an HR timer event's data word points at: whole seconds and a binary fraction of one.
struct HrTimerPeriod {
    u64 seconds;
    // In units of 2^-64 second: 0x8000000000000000 is half a second and 0x4000000000000000 a
    // quarter.
    u64 fraction;
};

constexpr int first_equeue_handle = 0x40000;

HandleTable<EqueueInternal>& Queues() {
    // Allocated once and never destroyed, so a thread that still looks up a handle while the
    // process is exiting finds a live table.
    static auto* const queues = new HandleTable<EqueueInternal>(first_equeue_handle);
    return *queues;
}

std::mutex listeners_mutex;
std::vector<EqueueDeletedFn> deletion_listeners;

const char* FilterName(s16 filter) {
    static constexpr const char* names[] = {"None",  "Read",  "Write", "Aio",     "Vnode",   "Proc",
                                            "Signal", "Timer", "",      "Fs",      "Lio",     "User",
                                            "Polling", "VideoOut", "GraphicsCore", "HrTimer"};
    // Filters are zero or negative and the table is indexed by their negation: -7 gives "Timer"
    // and -15 "HrTimer". The range test keeps other values from the guest out of the array.
    return filter <= 0 && filter >= -15 ? names[-filter] : "unknown";
}

// Dividing the limit first avoids a product that wraps. With a unit of 1,000,000,000 the largest
// count that still multiplies is 9,223,372,036 and anything above becomes the maximum duration.
// The unit must not be zero.
nanoseconds SaturatingNanoseconds(u64 count, u64 unit_ns) {
    const u64 limit = static_cast<u64>(nanoseconds::max().count());
    return nanoseconds(count > limit / unit_ns ? limit : count * unit_ns);
}

Clock::time_point SaturatingAdd(Clock::time_point point, nanoseconds interval) {
    // Comparing against max() - interval keeps the addition from overflowing, which holds for
    // intervals of zero or more. A saturated interval therefore yields a time point that is
    // practically never reached.
    return point > Clock::time_point::max() - interval ? Clock::time_point::max() : point + interval;
}

// A timer event's period. A Timer event's data word counts milliseconds; a period under one would
// re-arm at once for ever on the service thread, so it counts as one.
nanoseconds EventInterval(const GuestKernelEvent& record) {
    switch (record.filter) {
    case GuestKernelEvent::HrTimer: {
        // For this filter the data word is an address that is dereferenced here, so it must stay
        // readable until the call that registers the timer returns. Callers in this file point it
        // at a local copy of the period.
        const auto* period = reinterpret_cast<const HrTimerPeriod*>(record.data);
        if (!period) {
            return nanoseconds(0);
        }
        // Uses the top 32 bits of the fraction, so that the product stays within 64 bits. For half
        // a second, 0x80000000 * 1,000,000,000 >> 32 gives 500,000,000 ns.
        const u64 fraction_ns = ((period->fraction >> 32) * 1'000'000'000ull) >> 32;
        const nanoseconds whole = SaturatingNanoseconds(period->seconds, 1'000'000'000);
        // The fraction is cut to the room left above the whole seconds. When the seconds have
        // already saturated that room is zero, and the sum stays at the maximum instead of
        // overflowing.
        return whole + std::min(nanoseconds(fraction_ns), nanoseconds::max() - whole);
    }
    case GuestKernelEvent::Timer:
        return SaturatingNanoseconds(std::max<u64>(record.data, 1), 1'000'000);
    default:
        return nanoseconds(0);
    }
}

// No timeout stays no deadline, which WaitForEvents takes as waiting without limit. A huge timeout
// saturates to the clock's last time point.
std::optional<Clock::time_point> DeadlineAfter(std::optional<u64> timeout_us) {
    if (!timeout_us) {
        return std::nullopt;
    }
    return SaturatingAdd(Clock::now(), SaturatingNanoseconds(*timeout_us, 1000));
}

} // namespace

EqueueInternal::EqueueInternal(int handle_, std::string name_) : handle(handle_), name(std::move(name_)) {}

EqueueInternal::~EqueueInternal() = default;

// Reads m_events without locking, so the caller must hold m_mutex. The returned pointer is good
// only until the vector changes or the lock is released.
EqueueEvent* EqueueInternal::FindEvent(u64 ident, s16 filter) {
    for (EqueueEvent& event : m_events) {
        if (event.event.ident == ident && event.event.filter == filter) {
            return &event;
        }
    }
    return nullptr;
}

// Registers an event, or updates the one that already has this ident and filter, so a pair occurs
// once in m_events. It returns false when the queue is closed, or when a timer's entry was removed
// before it could be armed.
bool EqueueInternal::AddEvent(const GuestKernelEvent& record) {
    {
        std::scoped_lock lock{m_mutex};
        if (m_closed) {
            return false;
        }
        EqueueEvent added(record);
        added.time_added = Clock::now();
        added.timer_interval = EventInterval(record);
        // A running Timer takes up the new period when TimerCallback next re-arms it. Nothing is
        // scheduled on this path, as a second wait on the same timer would add expiries.
        if (EqueueEvent* existing = FindEvent(record.ident, record.filter)) {
            // Only the period and user data change; a running timer keeps its expiry.
            existing->timer_interval = added.timer_interval;
            existing->event.udata = record.udata;
            return true;
        }
        added.event.flags &= ~GuestKernelEvent::EV_ADD;
        // Every filter but User is reset once reported. A User event keeps the flags it came with,
        // so without EV_CLEAR it stays triggered and is reported again by each later wait until it
        // is removed.
        if (record.filter != GuestKernelEvent::User) {
            added.event.flags |= GuestKernelEvent::EV_CLEAR;
        }
        // Clears the word only after EventInterval has read it. From here on it holds the event's
        // result, and for an HR timer this also drops the address of a period that may not outlive
        // the call.
        added.event.data = 0;
        m_events.push_back(std::move(added));
    }
    // Arming comes after the block above has released the lock, because ScheduleEvent takes
    // m_mutex itself and looks the entry up afresh.
    switch (record.filter) {
    case GuestKernelEvent::HrTimer:
        return ScheduleEvent(record.ident, record.filter, HrTimerCallback);
    case GuestKernelEvent::Timer:
        return ScheduleEvent(record.ident, record.filter, TimerCallback);
    default:
        return true;
    }
}

bool EqueueInternal::RemoveEvent(u64 ident, s16 filter) {
    std::scoped_lock lock{m_mutex};
    const auto it = std::find_if(m_events.begin(), m_events.end(), [&](const EqueueEvent& event) {
        return event.event.ident == ident && event.event.filter == filter;
    });
    if (it == m_events.end()) {
        return false;
    }
    // Erasing a timer event destroys its asio timer and so cancels the wait. A callback already
    // under way does no harm to the list, since it searches by ident and filter again and finds no
    // match.
    m_events.erase(it);
    return true;
}

bool EqueueInternal::TriggerEvent(u64 ident, s16 filter, void* trigger_data) {
    bool matched = false;
    {
        std::scoped_lock lock{m_mutex};
        for (EqueueEvent& entry : m_events) {
            GuestKernelEvent& event = entry.event;
            if (event.ident != ident || event.filter != filter) {
                continue;
            }
            matched = true;
            entry.triggered = true;
            const u64 payload = reinterpret_cast<u64>(trigger_data);
            switch (filter) {
            case GuestKernelEvent::User:
                // The trigger's pointer replaces the one given at registration, so
                // sceKernelGetEventUserData returns the value from the latest trigger.
                event.udata = trigger_data;
                break;
            case GuestKernelEvent::VideoOut:
                // The payload carries the port's event in its low byte; the data word gets a time
                // stamp in bits 0-11 and, in bits 12-15, how often it fired since the last report.
                if (payload != 0 && (payload & 0xFF) == ident && ident != 0xFE) {
                    // The counter stops at 15 rather than carrying into bit 16, where the
                    // payload's own bits start. The first firing after a report gives 0x1000, the
                    // second 0x2000, and from the fifteenth on it stays 0xF000.
                    const u64 fired = (event.data & 0xF000) == 0xF000 ? 0xF000 : (event.data & 0xF000) + 0x1000;
                    event.data = (__rdtsc() & 0xFFF) + (payload & ~u64{0xFFFF}) + fired;
                }
                break;
            case GuestKernelEvent::HrTimer:
            case GuestKernelEvent::Timer:
                // Counts expiries since the last report: a timer that expired three times before
                // anyone waited is reported once, with data 3.
                event.data += 1;
                break;
            default:
                event.data = payload;
                break;
            }
        }
    }
    if (matched) {
        m_cond.notify_one();
    }
    return matched;
}

// Copies triggered events out in registration order, up to the size of the span; those that do not
// fit stay triggered for a later call. The caller must hold m_mutex.
int EqueueInternal::GetTriggeredEvents(std::span<GuestKernelEvent> events) {
    size_t count = 0;
    for (auto it = m_events.begin(); it != m_events.end() && count < events.size();) {
        if (!it->triggered) {
            ++it;
            continue;
        }
        // The copy is made before the entry is reset, so the caller receives the data and fflags
        // that the clearing below wipes.
        events[count++] = it->event;
        if (it->event.flags & GuestKernelEvent::EV_CLEAR) {
            it->triggered = false;
            it->event.fflags = 0;
            it->event.data = 0;
        }
        if (it->event.flags & GuestKernelEvent::EV_ONESHOT) {
            // A one-shot event leaves the queue by being reported, not by firing, so until someone
            // collects it, it can still be found and removed.
            it = m_events.erase(it);
            continue;
        }
        ++it;
    }
    return static_cast<int>(count);
}

int EqueueInternal::CollectEvents(std::span<GuestKernelEvent> events) {
    // Triggered events take the room first, and small timers get what is left. A due small timer
    // that does not fit stays in the map and is reported by the next collection.
    size_t count = static_cast<size_t>(GetTriggeredEvents(events));
    const Clock::time_point now = Clock::now();
    for (auto it = m_small_timers.begin(); it != m_small_timers.end() && count < events.size();) {
        if (now - it->second.time_added >= it->second.interval) {
            events[count++] = it->second.event;
            // Small timers fire once: reporting one removes it.
            it = m_small_timers.erase(it);
        } else {
            ++it;
        }
    }
    return static_cast<int>(count);
}

// Sleeps on the condition variable, except while small timers are pending: those are shorter than
// the host's sleep granularity, so the wait polls them, yielding between passes, and reports one
// within a pass of its becoming due. Every pass also collects the events triggered meanwhile.
int EqueueInternal::WaitForEvents(std::span<GuestKernelEvent> events, std::optional<u64> timeout_us) {
    // Fixed before the lock is taken, so time spent waiting for the mutex and in repeated passes
    // counts against the timeout.
    const auto deadline = DeadlineAfter(timeout_us);
    std::unique_lock lock{m_mutex};
    int count = CollectEvents(events);
    // A timeout of zero is a poll: one collection and no sleep. An absent timeout does not compare
    // equal to zero, so it goes on to the loop.
    if (timeout_us == 0u) {
        return count;
    }
    // Changed under the lock, so WaiterCount sees only threads that have given the lock up inside
    // the loop below.
    ++m_waiting;
    // The loop also absorbs spurious wake-ups and wake-ups whose event another waiter took first.
    // After a timed-out sleep there is one more collection before the deadline ends it. A result
    // of 0 means timeout or closure, and callers tell the two apart with IsClosed.
    while (count == 0 && !m_closed && !(deadline && Clock::now() >= *deadline)) {
        if (!m_small_timers.empty()) {
            // The lock is dropped while yielding so that other threads can trigger events, remove
            // the timer or close the queue between passes.
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        } else if (deadline) {
            m_cond.wait_until(lock, *deadline);
        } else {
            m_cond.wait(lock);
        }
        count = CollectEvents(events);
    }
    --m_waiting;
    return count;
}

bool EqueueInternal::ScheduleEvent(u64 ident, s16 filter, TimerCallbackFn callback) {
    std::scoped_lock lock{m_mutex};
    EqueueEvent* entry = FindEvent(ident, filter);
    if (!entry) {
        return false;
    }
    ASSERT(filter == GuestKernelEvent::Timer || filter == GuestKernelEvent::HrTimer);
    if (entry->timer) {
        // A periodic timer re-arms from its last expiry, so it keeps its phase.
        boost::asio::steady_timer& timer = entry->timer->timer;
        timer.cancel();
        // If an expiry was due at T and its callback runs at T + 0.4 ms, a 10 ms timer is next due
        // at T + 10 ms. When callbacks fall several periods behind, the new expiry is already past
        // and completes at once, so the missed periods are still counted.
        timer.expires_at(SaturatingAdd(timer.expiry(), entry->timer_interval));
    } else {
        entry->timer = std::make_unique<EventTimer>(KernelIoContext());
        entry->timer->timer.expires_at(SaturatingAdd(Clock::now(), entry->timer_interval));
    }
    // The handler holds a shared pointer, so the queue outlives the wait, and a copy of the record
    // rather than a pointer to the entry, which may move or be erased meanwhile. shared_from_this
    // requires the queue to be owned by a shared_ptr, as CreateQueue arranges. Asio does not run
    // the handler inside async_wait, so holding m_mutex here cannot deadlock with the callback.
    entry->timer->timer.async_wait(
        [queue = shared_from_this(), record = entry->event, callback](const boost::system::error_code& error) {
            if (!error) {
                callback(queue->GetHandle(), record);
            } else if (error == boost::asio::error::operation_aborted) {
                LOG_DEBUG(log_class, "Timer cancelled");
            } else {
                LOG_ERROR(log_class, "Timer callback error: {}", error.message());
            }
        });
    KernelSignalRequest();
    return true;
}

bool EqueueInternal::EventExists(u64 ident, s16 filter) {
    std::scoped_lock lock{m_mutex};
    return FindEvent(ident, filter) != nullptr;
}

bool EqueueInternal::AddSmallTimer(const GuestKernelEvent& record) {
    // The period is read through the data word at this point, before the next line overwrites that
    // word.
    SmallTimer timer{record, Clock::now(), EventInterval(record)};
    timer.event.data = 1;  // reported as one expiry, like an HR timer on the steady-timer path
    {
        std::scoped_lock lock{m_mutex};
        if (m_closed) {
            return false;
        }
        // Adding the same ident again replaces the timer and restarts it from now, unlike
        // AddEvent, which lets a running timer keep its expiry.
        m_small_timers.insert_or_assign(record.ident, timer);
    }
    m_cond.notify_one();  // a blocked waiter turns to polling
    return true;
}

bool EqueueInternal::HasSmallTimer() {
    std::scoped_lock lock{m_mutex};
    return !m_small_timers.empty();
}

bool EqueueInternal::RemoveSmallTimer(u64 ident) {
    std::scoped_lock lock{m_mutex};
    return m_small_timers.erase(ident) != 0;
}

void EqueueInternal::Close() {
    // Declared outside the locked block, so the swapped-out events and their timers are destroyed
    // after m_mutex has been released.
    std::vector<EqueueEvent> events;
    {
        std::scoped_lock lock{m_mutex};
        // Set under the lock, so a waiter either sees it before sleeping or is already asleep and
        // gets the notification. Later AddEvent and AddSmallTimer calls are refused.
        m_closed = true;
        events.swap(m_events);
        m_small_timers.clear();
    }
    m_cond.notify_all();
    // `events` goes here: destroying the timers cancels their waits, whose handlers only log.
}

bool EqueueInternal::IsClosed() {
    std::scoped_lock lock{m_mutex};
    return m_closed;
}

int EqueueInternal::WaiterCount() {
    std::scoped_lock lock{m_mutex};
    return m_waiting;
}

// Listeners run from sceKernelDeleteEqueue with listeners_mutex held, so a listener must neither
// register another listener nor delete a queue on the same thread.
void AddEqueueDeletionListener(EqueueDeletedFn listener) {
    std::scoped_lock lock{listeners_mutex};
    deletion_listeners.push_back(listener);
}

std::shared_ptr<EqueueInternal> GetEqueue(int handle) {
    return Queues().Find(static_cast<u64>(handle));
}

bool SupportedEqueueFilter(s16 filter) {
    switch (filter) {
    case GuestKernelEvent::HrTimer:
    case GuestKernelEvent::GraphicsCore:
    case GuestKernelEvent::VideoOut:
    case GuestKernelEvent::User:
    case GuestKernelEvent::Timer:
        return true;
    default:
        return false;
    }
}

void TimerCallback(int handle, const GuestKernelEvent& record) {
    const auto queue = GetEqueue(handle);
    // The lookup by handle matters although the handler keeps the queue object alive: it stops the
    // timer once the handle no longer leads to a queue or the event has been removed.
    if (!queue || !queue->EventExists(record.ident, GuestKernelEvent::Timer)) {
        return;
    }
    // Re-armed before the waiter is woken, so whatever the waiter does next finds the next period
    // pending.
    if (!(record.flags & GuestKernelEvent::EV_ONESHOT)) {
        queue->ScheduleEvent(record.ident, GuestKernelEvent::Timer, TimerCallback);
    }
    queue->TriggerEvent(record.ident, GuestKernelEvent::Timer, nullptr);
}

// Unlike TimerCallback this schedules nothing further, so an HR timer expires once for each
// arming. If the event has been removed, TriggerEvent matches nothing and the call has no effect.
void HrTimerCallback(int handle, const GuestKernelEvent& record) {
    if (const auto queue = GetEqueue(handle)) {
        queue->TriggerEvent(record.ident, GuestKernelEvent::HrTimer, nullptr);
    }
}

namespace {

// Handles count up across both creation calls and are never reused; 0 when the table is full.
// A null name makes the name "kqueue<handle>".
int CreateQueue(const char* name) {
    return static_cast<int>(Queues().Add([name](u64 handle) {
        const int queue_handle = static_cast<int>(handle);
        return std::make_shared<EqueueInternal>(queue_handle,
                                                name ? std::string(name) : fmt::format("kqueue{}", queue_handle));
    }));
}

// Guest handles are 64-bit; queues are found by the low 32 bits.
std::shared_ptr<EqueueInternal> FindQueue(s64 handle) {
    return GetEqueue(static_cast<int>(handle));
}

u64 IdentOf(int id) {
    // Sign-extends, so id -1 becomes ident 0xFFFFFFFFFFFFFFFF. Adding, triggering and deleting by
    // id go through this same conversion, which is what makes them meet on one event.
    return static_cast<u64>(static_cast<s64>(id));
}

// The code of `call` on the queue of `handle`, or 0x80020009 when there is none.
template <typename Call>
s32 WithQueue(s64 handle, Call call) {
    // This shared pointer keeps the queue alive for the length of the call, even if another thread
    // deletes it meanwhile.
    const auto queue = FindQueue(handle);
    return queue ? call(*queue) : ErrorEbadf;
}

s32 AddEventCode(s64 handle, const GuestKernelEvent& record) {
    return WithQueue(handle, [&](EqueueInternal& queue) { return queue.AddEvent(record) ? 0 : ErrorEnomem; });
}

s32 RemoveEventCode(s64 handle, int id, s16 filter) {
    return WithQueue(handle,
                     [&](EqueueInternal& queue) { return queue.RemoveEvent(IdentOf(id), filter) ? 0 : ErrorEnoent; });
}

// The most events one posix_kevent reports; the rest stay triggered for the next call.
constexpr u64 max_events_reported = 4096;

// Seconds and nanoseconds, negative parts as 0, in microseconds (saturated).
u64 TimespecMicroseconds(const GuestKernelTimespec& time) {
    const u64 seconds = time.tv_sec > 0 ? static_cast<u64>(time.tv_sec) : 0;
    // Rounds down: 1,999 ns becomes 1 microsecond, and a timeout of only 999 ns becomes 0, which
    // WaitForEvents treats as a poll.
    const u64 micros = time.tv_nsec > 0 ? static_cast<u64>(time.tv_nsec) / 1000 : 0;
    if (seconds > (UINT64_MAX - micros) / 1'000'000) {
        return UINT64_MAX;
    }
    return seconds * 1'000'000 + micros;
}

} // namespace

int posix_kqueue() {
    const int handle = CreateQueue(nullptr);
    if (handle == 0) {
        *__Error() = BareErrno(ErrorEnomem);
        return -1;
    }
    LOG_INFO(log_class, "kqueue created with name kqueue{}", handle);
    return handle;
}

// Applies the changes in list order, then waits if there is room for events. The first change that
// fails ends the call with -1, and the changes before it stay in force.
int posix_kevent(int handle, const GuestKernelEvent* changelist, u64 nchanges, GuestKernelEvent* eventlist,
                 u64 nevents, const GuestKernelTimespec* timeout) {
    LOG_INFO(log_class, "called, eq = {}, nchanges = {}, nevents = {}", handle, nchanges, nevents);
    const auto fail = [](s32 code) {
        *__Error() = BareErrno(code);
        return -1;
    };
    const auto queue = GetEqueue(handle);
    if (!queue) {
        return fail(ErrorEbadf);
    }
    if ((nchanges != 0 && !changelist) || (nevents != 0 && !eventlist)) {
        return fail(ErrorEfault);
    }
    // The lists and the timeout are the game's memory: every access to them is checked.
    for (u64 i = 0; i < nchanges; ++i) {
        GuestKernelEvent change;
        if (!host_fault_read_memory(reinterpret_cast<u64>(changelist + i), &change, sizeof change)) {
            return fail(ErrorEfault);
        }
        // An unsupported filter is logged and skipped; it does not fail the call, and the
        // remaining changes are still applied.
        if (!SupportedEqueueFilter(change.filter)) {
            LOG_ERROR(log_class, "Unsupported event filter {}", FilterName(change.filter));
            continue;
        }
        if (change.flags & GuestKernelEvent::EV_ADD) {
            // An HR timer's data word points at its period: read it once, without trusting it.
            GuestKernelEvent added = change;
            HrTimerPeriod period{};
            if (change.filter == GuestKernelEvent::HrTimer) {
                if (!host_fault_read_memory(change.data, &period, sizeof period)) {
                    LOG_ERROR(log_class, "HR timer period at {:#x} is not readable", change.data);
                    return fail(ErrorEinval);
                }
                // Points at the local copy, which lives to the end of this iteration. That is long
                // enough, because AddEvent converts the period to an interval before it returns.
                added.data = reinterpret_cast<u64>(&period);
            }
            if (!queue->AddEvent(added)) {
                return fail(ErrorEnomem);
            }
        } else if (change.flags & GuestKernelEvent::EV_DELETE) {
            if (!queue->RemoveEvent(change.ident, change.filter)) {
                return fail(ErrorEnoent);
            }
        } else if (change.filter == GuestKernelEvent::User && change.fflags == GuestKernelEvent::NOTE_TRIGGER) {
            if (!queue->TriggerEvent(change.ident, GuestKernelEvent::User, change.udata)) {
                return fail(ErrorEnoent);
            }
        } else if (change.fflags != 0) {
            LOG_ERROR(log_class, "Unhandled fflags {:#x} for event filter {}", change.fflags,
                      FilterName(change.filter));
        }
    }
    if (nevents == 0) {
        return 0;
    }
    std::optional<u64> timeout_us;
    // Without a timeout structure timeout_us stays empty and the wait has no limit.
    if (timeout) {
        GuestKernelTimespec time;
        if (!host_fault_read_memory(reinterpret_cast<u64>(timeout), &time, sizeof time)) {
            return fail(ErrorEfault);
        }
        timeout_us = TimespecMicroseconds(time);
    }
    // Events are gathered here and copied out; as with the host's kevent, events a failed copy
    // would have reported are gone.
    std::array<GuestKernelEvent, 32> few;
    std::vector<GuestKernelEvent> many;
    std::span<GuestKernelEvent> gathered{few};
    // Up to 32 events use the array on the stack and larger requests the heap, capped so that a
    // huge nevents cannot force a huge allocation: 10,000 asks for 4,096 slots.
    if (nevents > few.size()) {
        many.resize(std::min<u64>(nevents, max_events_reported));
        gathered = many;
    } else {
        gathered = gathered.first(nevents);
    }
    const int count = queue->WaitForEvents(gathered, timeout_us);
    // Closure is an error only when nothing was collected; events gathered before the queue closed
    // are still delivered. A plain timeout falls through and returns 0.
    if (count == 0 && queue->IsClosed()) {
        return fail(ErrorEbadf);
    }
    if (!host_fault_write_memory(reinterpret_cast<u64>(eventlist), gathered.data(), count * sizeof(GuestKernelEvent))) {
        return fail(ErrorEfault);
    }
    return count;
}

s32 sceKernelCreateEqueue(s64* handle, const char* name) {
    if (!handle) {
        LOG_ERROR(log_class, "Event queue is null!");
        return ErrorEinval;
    }
    if (!name) {
        LOG_ERROR(log_class, "Event queue name is null!");
        return ErrorEinval;
    }
    // Looks at no more than 33 bytes, so a long or unterminated name is not scanned further. A
    // name of 32 characters passes and one of 33 is refused.
    if (strnlen(name, 33) > 32) {
        LOG_ERROR(log_class, "Event queue name exceeds 32 bytes!");
        return ErrorEnametoolong;
    }
    LOG_INFO(log_class, "name = {}", name);
    const int created = CreateQueue(name);
    if (created == 0) {
        return ErrorEnomem;
    }
    *handle = created;
    return 0;
}

s32 sceKernelDeleteEqueue(s64 handle) {
    const auto queue = Queues().Take(static_cast<u64>(static_cast<int>(handle)));
    if (!queue) {
        return ErrorEbadf;
    }
    // Closing before the listeners run means that waiters are already being woken with ErrorEbadf
    // and that no event can be added while the listeners are told.
    queue->Close();
    std::scoped_lock lock{listeners_mutex};
    for (const EqueueDeletedFn listener : deletion_listeners) {
        listener(queue->GetHandle());
    }
    return 0;
}

s32 sceKernelWaitEqueue(s64 handle, GuestKernelEvent* events, int count, int* out, const u32* timeout) {
    const auto queue = FindQueue(handle);
    if (!queue) {
        return ErrorEbadf;
    }
    LOG_TRACE(log_class, "equeue = {} num = {}", queue->GetName(), count);
    if (!events) {
        return ErrorEfault;
    }
    if (count < 1) {
        if (out) {
            *out = 0;
        }
        return ErrorEinval;
    }
    // The value is in microseconds: a null pointer waits without limit and a pointed-to zero only
    // polls.
    const std::optional<u64> timeout_us = timeout ? std::optional<u64>(*timeout) : std::nullopt;
    const int reported = queue->WaitForEvents({events, static_cast<size_t>(count)}, timeout_us);
    if (out) {
        *out = reported;
    }
    if (reported == 0 && queue->IsClosed()) {
        return ErrorEbadf;
    }
    return reported != 0 ? 0 : ErrorEtimedout;
}

void* sceKernelGetEventUserData(const GuestKernelEvent* event) {
    ASSERT(event != nullptr);
    return event->udata;
}

s32 sceKernelAddUserEvent(s64 handle, int id) {
    // Registered without EV_CLEAR, so the event stays triggered after a report; the edge variant
    // below sets the flag and is reported once per trigger.
    return AddEventCode(handle, {.ident = IdentOf(id), .filter = GuestKernelEvent::User,
                                 .flags = GuestKernelEvent::EV_ADD});
}

s32 sceKernelAddUserEventEdge(s64 handle, int id) {
    return AddEventCode(handle, {.ident = IdentOf(id), .filter = GuestKernelEvent::User,
                                 .flags = GuestKernelEvent::EV_ADD | GuestKernelEvent::EV_CLEAR});
}

s32 sceKernelAddHRTimerEvent(s64 handle, int id, const GuestKernelTimespec* time, void* udata) {
    return WithQueue(handle, [&](EqueueInternal& queue) {
        if (!time) {
            return ErrorEinval;
        }
        // Fields out of range would make a period that wraps, or one that never comes.
        if (time->tv_sec < 0 || time->tv_nsec < 0 || time->tv_nsec >= 1'000'000'000) {
            LOG_ERROR(log_class, "Invalid HR timer time {{{}, {}}}", time->tv_sec, time->tv_nsec);
            return ErrorEinval;
        }
        // The factor is 2^64 / 1,000,000,000 rounded down, so the largest allowed 999,999,999 ns
        // still fits in 64 bits. The rounding can cost a nanosecond on the way back: 500,000,000
        // ns returns from EventInterval as 499,999,999.
        const HrTimerPeriod period{static_cast<u64>(time->tv_sec),
                                   static_cast<u64>(time->tv_nsec) * 18446744073ull};
        const GuestKernelEvent record{.ident = IdentOf(id),
                                      .filter = GuestKernelEvent::HrTimer,
                                      .flags = GuestKernelEvent::EV_ADD | GuestKernelEvent::EV_ONESHOT,
                                      .data = reinterpret_cast<u64>(&period),
                                      .udata = udata};
        s64 total_ns = 0;
        // The overflow checks come first, so a period too long for 64-bit nanoseconds counts as
        // not small. For example, 1 ms is polled, while 2 ms goes to an asio timer.
        const bool small = !__builtin_mul_overflow(time->tv_sec, s64{1'000'000'000}, &total_ns) &&
                           !__builtin_add_overflow(total_ns, time->tv_nsec, &total_ns) &&
                           total_ns < s64{small_timer_limit_ns};
        const bool added = small ? queue.AddSmallTimer(record) : queue.AddEvent(record);
        return added ? 0 : ErrorEnomem;
    });
}

s32 sceKernelDeleteHRTimerEvent(s64 handle, int id) {
    return WithQueue(handle, [id](EqueueInternal& queue) {
        // A timer may sit in either list, whatever the other holds.
        const bool removed = queue.RemoveSmallTimer(IdentOf(id)) ||
                             queue.RemoveEvent(IdentOf(id), GuestKernelEvent::HrTimer);
        return removed ? 0 : ErrorEnoent;
    });
}

s32 sceKernelAddTimerEvent(s64 handle, int id, u32 period_us, void* udata) {
    // The period is cut to whole milliseconds, the unit EventInterval expects: 16,667 microseconds
    // becomes 16 ms, and 500 becomes 0, which is then raised to 1 ms.
    return AddEventCode(handle, {.ident = IdentOf(id),
                                 .filter = GuestKernelEvent::Timer,
                                 .flags = GuestKernelEvent::EV_ADD,
                                 .data = period_us / 1000,
                                 .udata = udata});
}

s32 sceKernelDeleteTimerEvent(s64 handle, int id) {
    return RemoveEventCode(handle, id, GuestKernelEvent::Timer);
}

s32 sceKernelTriggerUserEvent(s64 handle, int id, void* udata) {
    return WithQueue(handle, [&](EqueueInternal& queue) {
        return queue.TriggerEvent(IdentOf(id), GuestKernelEvent::User, udata) ? 0 : ErrorEnoent;
    });
}

s32 sceKernelDeleteUserEvent(s64 handle, int id) {
    return RemoveEventCode(handle, id, GuestKernelEvent::User);
}

u64 sceKernelGetEventId(const GuestKernelEvent* event) {
    return event->ident;
}

int sceKernelGetEventFilter(const GuestKernelEvent* event) {
    return event->filter;
}

u64 sceKernelGetEventData(const GuestKernelEvent* event) {
    return event->data;
}

std::span<const KernelExport> EventQueueExports() {
    // Static, because the returned span refers to this array after the function has ended.
    static const KernelExport exports[] = {
        {"nh2IFMgKTv8", "libScePosix", "libkernel", reinterpret_cast<const void*>(&posix_kqueue)},
        {"RW-GEfpnsqg", "libScePosix", "libkernel", reinterpret_cast<const void*>(&posix_kevent)},
        {"D0OdFMjp46I", "libkernel", "libkernel", reinterpret_cast<const void*>(&sceKernelCreateEqueue)},
        {"jpFjmgAC5AE", "libkernel", "libkernel", reinterpret_cast<const void*>(&sceKernelDeleteEqueue)},
        {"fzyMKs9kim0", "libkernel", "libkernel", reinterpret_cast<const void*>(&sceKernelWaitEqueue)},
        {"vz+pg2zdopI", "libkernel", "libkernel", reinterpret_cast<const void*>(&sceKernelGetEventUserData)},
        {"4R6-OvI2cEA", "libkernel", "libkernel", reinterpret_cast<const void*>(&sceKernelAddUserEvent)},
        {"WDszmSbWuDk", "libkernel", "libkernel", reinterpret_cast<const void*>(&sceKernelAddUserEventEdge)},
        {"R74tt43xP6k", "libkernel", "libkernel", reinterpret_cast<const void*>(&sceKernelAddHRTimerEvent)},
        {"J+LF6LwObXU", "libkernel", "libkernel", reinterpret_cast<const void*>(&sceKernelDeleteHRTimerEvent)},
        {"57ZK+ODEXWY", "libkernel", "libkernel", reinterpret_cast<const void*>(&sceKernelAddTimerEvent)},
        {"YWQFUyXIVdU", "libkernel", "libkernel", reinterpret_cast<const void*>(&sceKernelDeleteTimerEvent)},
        {"F6e0kwo4cnk", "libkernel", "libkernel", reinterpret_cast<const void*>(&sceKernelTriggerUserEvent)},
        {"LJDwdSNTnDg", "libkernel", "libkernel", reinterpret_cast<const void*>(&sceKernelDeleteUserEvent)},
        {"mJ7aghmgvfc", "libkernel", "libkernel", reinterpret_cast<const void*>(&sceKernelGetEventId)},
        {"23CPPI1tyBY", "libkernel", "libkernel", reinterpret_cast<const void*>(&sceKernelGetEventFilter)},
        {"kwGyyjohI50", "libkernel", "libkernel", reinterpret_cast<const void*>(&sceKernelGetEventData)},
    };
    return exports;
}

void RegisterEventQueue(Core::Loader::SymbolsResolver* sym) {
    RegisterExports(sym, EventQueueExports());
}

} // namespace Libraries::Kernel
