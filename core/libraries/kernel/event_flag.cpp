/*
 * Threads block here on a 64-bit set of bits until it matches their pattern, or until a timeout, a
 * cancellation or deletion ends the wait. The sceKernel functions check the guest's arguments,
 * find the flag by handle in one shared table and call its methods, which work under the flag's
 * mutex. A blocked thread queues a Waiter record from its own stack; Set, Cancel and Delete write
 * the outcome into that record and wake it, and the woken thread takes the record out itself.
 * Deletion therefore has to wait until the queue has drained.
 */
#include "core/libraries/kernel/event_flag.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/kernel/handle_table.h"
#include "core/libraries/kernel/kernel_error.h"
#include "runtime/core_services.h"

namespace Libraries::Kernel {

namespace {

constexpr const char* log_class = "Kernel.Event";

} // namespace

EventFlagInternal::EventFlagInternal(u64 handle, const std::string& name, ThreadMode thread_mode,
                                     QueueMode queue_mode, u64 bits)
    : m_handle(handle), m_name(name), m_thread_mode(thread_mode), m_queue_mode(queue_mode), m_bits(bits) {}

// With bits 0x2 and pattern 0x6, And fails (0x2 is not 0x6) and Or holds. A zero pattern would
// hold under every And and under no Or; ParseWait turns it away before it gets here. Mutex held.
bool EventFlagInternal::Holds(u64 pattern, WaitMode wait_mode) const {
    return wait_mode == WaitMode::And ? (m_bits & pattern) == pattern : (m_bits & pattern) != 0;
}

void EventFlagInternal::ApplyClear(u64 pattern, ClearMode clear_mode) {
    switch (clear_mode) {
    case ClearMode::None:
        return;
    case ClearMode::All:
        m_bits = 0;
        return;
    case ClearMode::Bits:
        // The whole pattern goes, even after an Or wait that matched only part of it: bits 0x7
        // with pattern 0x3 leave 0x4.
        m_bits &= ~pattern;
        return;
    }
    // Reached only by a value outside the enum, since each case above returns.
    UNREACHABLE();
}

void EventFlagInternal::ApplyClear(const Waiter& waiter) {
    ApplyClear(waiter.pattern, waiter.clear_mode);
}

// Called with the mutex held, on every path out of a queued wait: the list points into the
// waiter's stack frame, so the record must be gone before Wait returns. The last one out of a
// deleted flag wakes Delete.
void EventFlagInternal::Leave(Waiter& waiter) {
    m_waiters.remove(&waiter);
    if (m_deleted && m_waiters.empty()) {
        m_deletion.notify_all();
    }
}

void EventFlagInternal::Set(u64 bits) {
    std::scoped_lock lock{m_mutex};
    m_bits |= bits;
    // Each release clears at once, so later waiters see the bits the earlier ones left.
    for (Waiter* waiter : m_waiters) {
        // A released waiter stays queued until its thread runs again, so it is skipped here; a
        // second release would overwrite its result and clear bits on its behalf twice.
        if (waiter->Released() || !Holds(waiter->pattern, waiter->wait_mode)) {
            continue;
        }
        // Taken before the clear, so the waiter sees the bits that satisfied it. Say 0x1 is set
        // and two waiters want 0x1, the first clearing its pattern: the first gets 0x1, the second
        // finds 0 and sleeps on.
        waiter->result = m_bits;
        ApplyClear(*waiter);
        waiter->satisfied = true;
        waiter->condition.notify_one();
    }
}

// The argument is the mask of bits that survive, not of those to drop: bits 0x7 with keep 0x5
// leave 0x5. Nobody is woken, as removing bits cannot make an And or an Or condition come true.
void EventFlagInternal::Clear(u64 keep) {
    std::scoped_lock lock{m_mutex};
    m_bits &= keep;
}

void EventFlagInternal::Cancel(u64 pattern, int* released) {
    std::scoped_lock lock{m_mutex};
    if (released) {
        *released = 0;
    }
    // The bits are replaced, not merged, and the waiters are then released whether or not the new
    // value matches their patterns. No clear mode is applied, so the flag keeps this value
    // afterwards.
    m_bits = pattern;
    for (Waiter* waiter : m_waiters) {
        if (waiter->Released()) {
            continue;
        }
        waiter->result = pattern;
        waiter->cancelled = true;
        waiter->condition.notify_one();
        if (released) {
            ++*released;
        }
    }
}

s32 EventFlagInternal::Wait(u64 pattern, WaitMode wait_mode, ClearMode clear_mode, u64* result, u32* timeout_us) {
    using Clock = std::chrono::steady_clock;
    // Asked before the flag's mutex is taken: the first ask may attach the thread to the runtime.
    const s32 priority = runtime_thread_current_priority();
    std::unique_lock lock{m_mutex};
    if (m_deleted) {
        return ErrorEacces;
    }
    // Tested before the bits, so on a single-waiter flag a second thread is refused even if its
    // pattern already holds. Polls come through here too and get the same answer.
    if (m_thread_mode == ThreadMode::Single && !m_waiters.empty()) {
        return ErrorEperm;
    }
    Waiter waiter{.pattern = pattern, .wait_mode = wait_mode, .clear_mode = clear_mode, .priority = priority};
    // The bits already match: the thread never queues, and the caller's timeout value is left as
    // it was.
    if (Holds(pattern, wait_mode)) {
        if (result) {
            *result = m_bits;
        }
        ApplyClear(waiter);
        return 0;
    }
    auto position = m_waiters.end();
    if (m_queue_mode == QueueMode::ThreadPrio) {
        // Inserts before the first waiter with a larger priority number, so smaller numbers are
        // served first and equals keep their arrival order: 200 joining 100, 200, 300 lands just
        // before 300.
        position = std::find_if(m_waiters.begin(), m_waiters.end(),
                                [priority](const Waiter* queued) { return queued->priority > priority; });
    }
    m_waiters.insert(position, &waiter);

    // Tested under the mutex on each wakeup, so a spurious one just goes back to sleep.
    const auto released = [&waiter] { return waiter.Released(); };
    const Clock::time_point start = Clock::now();
    const u32 budget_us = timeout_us ? *timeout_us : 0;
    if (timeout_us) {
        // False only if the waiter is still unreleased at the deadline; a release that arrives
        // together with the timeout counts as a release. A budget of 0 makes the deadline already
        // past, which is how polling works.
        if (!waiter.condition.wait_until(lock, start + std::chrono::microseconds(budget_us), released)) {
            Leave(waiter);
            if (result) {
                *result = m_bits;
            }
            *timeout_us = 0;
            return ErrorEtimedout;
        }
    } else {
        waiter.condition.wait(lock, released);
    }
    Leave(waiter);
    if (result) {
        *result = waiter.result;
    }
    if (timeout_us) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        // Only a satisfied wait reports time left: a budget of 5000 with 1200 elapsed gives 3800.
        // The comparison also keeps the subtraction from wrapping below zero when the thread woke
        // late.
        const bool time_left = waiter.satisfied && elapsed < budget_us;
        *timeout_us = time_left ? budget_us - static_cast<u32>(elapsed) : 0;
    }
    if (waiter.cancelled) {
        return ErrorEcanceled;
    }
    return waiter.deleted ? ErrorEacces : 0;
}

size_t EventFlagInternal::WaiterCount() {
    std::scoped_lock lock{m_mutex};
    return m_waiters.size();
}

// Blocks until every queued thread has left. Setting m_deleted first makes a thread that already
// holds the flag, but has not yet queued, fail in Wait instead of joining the list.
void EventFlagInternal::Delete() {
    std::unique_lock lock{m_mutex};
    m_deleted = true;
    for (Waiter* waiter : m_waiters) {
        // A waiter already satisfied or cancelled keeps that outcome, even though its thread has
        // not yet run.
        if (!waiter->satisfied && !waiter->cancelled) {
            waiter->deleted = true;
        }
        waiter->condition.notify_one();
    }
    m_deletion.wait(lock, [this] { return m_waiters.empty(); });
}

namespace {

HandleTable<EventFlagInternal, EventFlagSlots>& Flags() {
    // Allocated once and never freed, so the table stays usable for threads still running while
    // static objects are destroyed at exit.
    static auto* const flags = new HandleTable<EventFlagInternal, EventFlagSlots>(1);
    return *flags;
}

} // namespace

std::shared_ptr<EventFlagInternal> GetEventFlag(GuestEventFlag handle) {
    return Flags().Find(handle);
}

namespace {

struct WaitArguments {
    EventFlagInternal::WaitMode wait_mode;
    EventFlagInternal::ClearMode clear_mode;
};

// The mode word: bits 0-1 the condition (1 AND, 2 OR), bits 4-5 the clearing (0 none, 0x10 all,
// 0x20 the pattern's bits). False when the pattern or the word is invalid.
bool ParseWait(u64 pattern, u32 mode, WaitArguments& parsed) {
    const u32 condition = mode & 0x3;
    const u32 clearing = mode & 0x30;
    // Condition bits 0 and 3 and clearing bits 0x30 name no mode, and any bit outside 0x33 is
    // refused. On failure `parsed` is left unwritten.
    if (pattern == 0 || (mode & ~0x33u) != 0 || condition == 0 || condition == 3 || clearing == 0x30) {
        return false;
    }
    parsed.wait_mode = condition == 1 ? EventFlagInternal::WaitMode::And : EventFlagInternal::WaitMode::Or;
    // The cast relies on the enum's values following the word: 0x10 >> 4 = 1 must be All and 0x20
    // >> 4 = 2 must be Bits.
    parsed.clear_mode = static_cast<EventFlagInternal::ClearMode>(clearing >> 4);
    return true;
}

// The shared body of wait and poll: argument checks, then the wait.
s32 WaitOrPoll(GuestEventFlag handle, u64 pattern, u32 mode, u64* result, u32* timeout_us) {
    LOG_DEBUG(log_class, "called bitPattern = {:#x} waitMode = {:#x}", pattern, mode);
    // This shared pointer keeps the flag alive for the whole wait, even if another thread deletes
    // it meanwhile.
    const auto flag = GetEventFlag(handle);
    if (!flag) {
        return ErrorEsrch;
    }
    WaitArguments parsed;
    if (!ParseWait(pattern, mode, parsed)) {
        return ErrorEinval;
    }
    return flag->Wait(pattern, parsed.wait_mode, parsed.clear_mode, result, timeout_us);
}

// Applies `change` to the live flag of `handle`: 0, or 0x80020003 when there is none.
template <typename Change>
s32 WithFlag(GuestEventFlag handle, Change change) {
    const auto flag = GetEventFlag(handle);
    if (!flag) {
        return ErrorEsrch;
    }
    change(*flag);
    return 0;
}

// Hands the code back unchanged. The failure a caller expects in normal use, such as a poll that
// finds nothing, is kept out of the log.
s32 LogResult(s32 code, s32 expected_failure) {
    if (code != 0 && code != expected_failure) {
        LOG_DEBUG(log_class, "returned {:#x}", static_cast<u32>(code));
    }
    return code;
}

} // namespace

s32 sceKernelCancelEventFlag(GuestEventFlag handle, u64 pattern, int* released) {
    LOG_DEBUG(log_class, "called");
    return WithFlag(handle, [&](EventFlagInternal& flag) { flag.Cancel(pattern, released); });
}

s32 sceKernelClearEventFlag(GuestEventFlag handle, u64 keep) {
    LOG_DEBUG(log_class, "called");
    return WithFlag(handle, [keep](EventFlagInternal& flag) { flag.Clear(keep); });
}

s32 sceKernelCreateEventFlag(GuestEventFlag* handle, const char* name, u32 attributes, u64 pattern,
                             const GuestKernelEventFlagOptParam* option) {
    LOG_TRACE(log_class, "called name = {} attr = {:#x} initPattern = {:#x}", name ? name : "(null)", attributes,
              pattern);
    // Bits 0-1: queue mode (0 or 1 first come first served, 2 by priority); bits 4-5: thread mode
    // (0 or 0x10 one waiter, 0x20 several).
    const u32 queue_mode = attributes & 0x3;
    const u32 thread_mode = attributes & 0x30;
    // Attributes of 0 pass and give a single-waiter, first-come flag; 0x22 gives several waiters
    // ordered by priority. `option` has to be null.
    if ((attributes & ~0x33u) != 0 || !handle || !name || option || queue_mode == 3 || thread_mode == 0x30) {
        return ErrorEinval;
    }
    // Reads at most 32 bytes, so an unterminated name is not followed further; 31 characters is
    // the longest accepted.
    if (strnlen(name, 32) > 31) {
        return ErrorEnametoolong;
    }
    const auto threads =
        thread_mode == 0x20 ? EventFlagInternal::ThreadMode::Multi : EventFlagInternal::ThreadMode::Single;
    const auto order = queue_mode == 2 ? EventFlagInternal::QueueMode::ThreadPrio : EventFlagInternal::QueueMode::Fifo;
    const GuestEventFlag added = Flags().Add([&](u64 handle) {
        return std::make_shared<EventFlagInternal>(handle, name, threads, order, pattern);
    });
    if (added == 0) {
        return ErrorEnomem;
    }
    *handle = added;
    return 0;
}

s32 sceKernelDeleteEventFlag(GuestEventFlag handle) {
    // The flag is taken out of the table first and then drained, so this call returns only after
    // its last waiter has left.
    const auto flag = Flags().Take(handle);
    if (!flag) {
        return ErrorEsrch;
    }
    flag->Delete();
    return 0;
}

s32 sceKernelPollEventFlag(GuestEventFlag handle, u64 pattern, u32 wait_mode, u64* result) {
    // A pointer to zero selects the timed path with no budget; a null pointer would wait for ever.
    // The resulting timeout is reported to the guest as busy.
    u32 no_wait = 0;
    const s32 code = WaitOrPoll(handle, pattern, wait_mode, result, &no_wait);
    return LogResult(code == ErrorEtimedout ? ErrorEbusy : code, ErrorEbusy);
}

s32 sceKernelSetEventFlag(GuestEventFlag handle, u64 bits) {
    LOG_TRACE(log_class, "called");
    return WithFlag(handle, [bits](EventFlagInternal& flag) { flag.Set(bits); });
}

s32 sceKernelWaitEventFlag(GuestEventFlag handle, u64 pattern, u32 wait_mode, u64* result, u32* timeout_us) {
    return LogResult(WaitOrPoll(handle, pattern, wait_mode, result, timeout_us), ErrorEtimedout);
}

std::span<const KernelExport> EventFlagExports() {
    // Static, because the returned span only points at the array and is used after this function
    // returns.
    static const KernelExport exports[] = {
        {"PZku4ZrXJqg", "libkernel", "libkernel", reinterpret_cast<const void*>(&sceKernelCancelEventFlag)},
        {"7uhBFWRAS60", "libkernel", "libkernel", reinterpret_cast<const void*>(&sceKernelClearEventFlag)},
        {"BpFoboUJoZU", "libkernel", "libkernel", reinterpret_cast<const void*>(&sceKernelCreateEventFlag)},
        {"8mql9OcQnd4", "libkernel", "libkernel", reinterpret_cast<const void*>(&sceKernelDeleteEventFlag)},
        {"9lvj5DjHZiA", "libkernel", "libkernel", reinterpret_cast<const void*>(&sceKernelPollEventFlag)},
        {"IOnSvHzqu6A", "libkernel", "libkernel", reinterpret_cast<const void*>(&sceKernelSetEventFlag)},
        {"JTvBflhYazQ", "libkernel", "libkernel", reinterpret_cast<const void*>(&sceKernelWaitEventFlag)},
    };
    return exports;
}

void RegisterKernelEventFlag(Core::Loader::SymbolsResolver* sym) {
    RegisterExports(sym, EventFlagExports());
}

} // namespace Libraries::Kernel
