// Event flags: 64-bit bit sets on which guest threads wait until an AND or OR condition over chosen
// bits holds, optionally clearing bits when released.
#pragma once

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "common/types.h"
#include "core/libraries/kernel/kernel.h"

namespace Libraries::Kernel {

class EventFlagInternal {
public:
    enum class ClearMode { None = 0, All = 1, Bits = 2 };
    enum class WaitMode { And = 0, Or = 1 };
    enum class ThreadMode { Single = 0, Multi = 1 };
    enum class QueueMode { Fifo = 0, ThreadPrio = 1 };

    EventFlagInternal(u64 handle, const std::string& name, ThreadMode thread_mode, QueueMode queue_mode, u64 bits);
    EventFlagInternal(const EventFlagInternal&) = delete;
    EventFlagInternal& operator=(const EventFlagInternal&) = delete;

    u64 GetHandle() const {
        return m_handle;
    }

    // Sets bits and releases, in list order, every waiter whose condition now holds.
    void Set(u64 bits);
    // Keeps only the bits of `keep`; wakes nobody.
    void Clear(u64 keep);
    // Replaces the pattern and releases every waiter with 0x80020055.
    void Cancel(u64 pattern, int* released);
    // Waits for the condition (timeout in microseconds, null: no timeout); a console code.
    s32 Wait(u64 pattern, WaitMode wait_mode, ClearMode clear_mode, u64* result, u32* timeout_us);
    // Releases every waiter with 0x8002000D and returns once the last has left.
    void Delete();

    // Threads now waiting (released ones included until they have left).
    size_t WaiterCount();

private:
    struct Waiter {
        std::condition_variable condition;
        u64 pattern;
        WaitMode wait_mode;
        ClearMode clear_mode;
        u64 result = 0;
        bool satisfied = false;
        bool cancelled = false;
        bool deleted = false;
        s32 priority;

        bool Released() const {
            return satisfied || cancelled || deleted;
        }
    };

    bool Holds(u64 pattern, WaitMode wait_mode) const;  // mutex held
    void ApplyClear(const Waiter& waiter);               // mutex held
    void ApplyClear(u64 pattern, ClearMode clear_mode);  // mutex held
    void Leave(Waiter& waiter);                          // mutex held

    const u64 m_handle;
    std::mutex m_mutex;
    std::list<Waiter*> m_waiters;
    std::condition_variable m_deletion;
    std::string m_name;
    ThreadMode m_thread_mode;
    QueueMode m_queue_mode;
    bool m_deleted = false;
    u64 m_bits;
};

// Handles count up from 1 and are never reused, so a deleted flag's handle is refused, not followed.
using GuestEventFlag = u64;

// Live flags at most.
inline constexpr size_t EventFlagSlots = 4096;

struct GuestKernelEventFlagOptParam {
    u64 size;
};

// The live flag of a handle, or null. The caller shares ownership while it holds the result.
std::shared_ptr<EventFlagInternal> GetEventFlag(GuestEventFlag handle);

// ---- Guest-callable (System V) ---------------------------------------------------------------------

s32 sceKernelCancelEventFlag(GuestEventFlag handle, u64 pattern, int* released);
s32 sceKernelClearEventFlag(GuestEventFlag handle, u64 keep);
s32 sceKernelCreateEventFlag(GuestEventFlag* handle, const char* name, u32 attributes, u64 pattern,
                             const GuestKernelEventFlagOptParam* option);
s32 sceKernelDeleteEventFlag(GuestEventFlag handle);
s32 sceKernelPollEventFlag(GuestEventFlag handle, u64 pattern, u32 wait_mode, u64* result);
s32 sceKernelSetEventFlag(GuestEventFlag handle, u64 bits);
s32 sceKernelWaitEventFlag(GuestEventFlag handle, u64 pattern, u32 wait_mode, u64* result, u32* timeout_us);

// The event-flag functions in registration order.
std::span<const KernelExport> EventFlagExports();

// Adds the event-flag functions to the GPU side's symbol table.
void RegisterKernelEventFlag(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Kernel
