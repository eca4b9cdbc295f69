/*
 * Each interrupt id has its own mutex, a map of persistent handlers keyed by owner and a queue of
 * one-shot handlers. Registration fills these containers, and Signal runs their contents on the
 * calling thread while holding the id's mutex, so a slow handler delays other calls on the same id
 * but not on different ones.
 */
#include "core/platform.h"

#include "common/assert.h"

namespace Platform {

std::string_view NameOf(InterruptId id) {
    switch (id) {
    case InterruptId::Compute0RelMem:
        return "Compute0RelMem";
    case InterruptId::Compute1RelMem:
        return "Compute1RelMem";
    case InterruptId::Compute2RelMem:
        return "Compute2RelMem";
    case InterruptId::Compute3RelMem:
        return "Compute3RelMem";
    case InterruptId::Compute4RelMem:
        return "Compute4RelMem";
    case InterruptId::Compute5RelMem:
        return "Compute5RelMem";
    case InterruptId::Compute6RelMem:
        return "Compute6RelMem";
    case InterruptId::GfxFlip:
        return "GfxFlip";
    case InterruptId::GpuIdle:
        return "GpuIdle";
    case InterruptId::GfxEop:
        return "GfxEop";
    }
    return {};
}

void IrqController::Register(InterruptId id, IrqHandler handler, void* owner) {
    ASSERT_MSG(static_cast<u32>(id) < NumIds, "Invalid IRQ number");
    IrqContext& ctx = contexts[static_cast<u32>(id)];
    std::scoped_lock lock{ctx.lock};
    // Checked before the insertion because emplace would keep the old handler and silently drop
    // the new one. The same owner may still register on other ids.
    ASSERT_MSG(!ctx.persistent.contains(owner), "The handler is already registered!");
    ctx.persistent.emplace(owner, std::move(handler));
}

void IrqController::RegisterOnce(InterruptId id, IrqHandler handler) {
    ASSERT_MSG(static_cast<u32>(id) < NumIds, "Invalid IRQ number");
    IrqContext& ctx = contexts[static_cast<u32>(id)];
    std::scoped_lock lock{ctx.lock};
    ctx.one_time.push_back(std::move(handler));
}

// Waits for a Signal of this id running on another thread, so once this returns the owner's
// handler is neither running nor able to start for it. One-shot handlers carry no owner and stay
// queued.
void IrqController::Unregister(InterruptId id, void* owner) {
    ASSERT_MSG(static_cast<u32>(id) < NumIds, "Invalid IRQ number");
    IrqContext& ctx = contexts[static_cast<u32>(id)];
    std::scoped_lock lock{ctx.lock};
    ctx.persistent.erase(owner);
}

size_t IrqController::HandlerCount(InterruptId id) {
    ASSERT_MSG(static_cast<u32>(id) < NumIds, "Invalid IRQ number");
    IrqContext& ctx = contexts[static_cast<u32>(id)];
    std::scoped_lock lock{ctx.lock};
    return ctx.persistent.size();
}

void IrqController::Signal(InterruptId id) {
    ASSERT_MSG(static_cast<u32>(id) < NumIds, "Unexpected IRQ signaled");
    IrqContext& ctx = contexts[static_cast<u32>(id)];
    std::scoped_lock lock{ctx.lock};
    LOG_TRACE("Core", "IRQ signaled: {}", NameOf(id));
    // The map is unordered, so persistent handlers must not rely on running in registration order.
    for (const auto& [owner, handler] : ctx.persistent) {
        handler(id);
    }
    // One is taken per signal: with two queued, the first signal runs the older and the second
    // signal the newer.
    if (!ctx.one_time.empty()) {
        // Taken off the queue first, so a throwing or re-entrant handler never runs twice.
        const IrqHandler handler = std::move(ctx.one_time.front());
        ctx.one_time.pop_front();
        handler(id);
    }
}

} // namespace Platform
