// Interrupts of the emulated GPU: the command processor signals an id where the console's GPU would
// raise an interrupt, and the handlers other libraries registered for that id run on the signalling
// thread. No thread and no queue of its own.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "common/types.h"

namespace Platform {

enum class InterruptId : u32 {
    Compute0RelMem = 0,
    Compute1RelMem = 1,
    Compute2RelMem = 2,
    Compute3RelMem = 3,
    Compute4RelMem = 4,
    Compute5RelMem = 5,
    Compute6RelMem = 6,
    GfxFlip = 8,
    GpuIdle = 9,
    GfxEop = 64,
};

// The enumerator's name; empty for ids without one.
std::string_view NameOf(InterruptId id);

using IrqHandler = std::function<void(InterruptId)>;

class IrqController {
public:
    // Ids 0 to 64 are accepted; every operation stops on a larger one.
    static constexpr u32 NumIds = 65;

    // A handler run on every signal of `id`; one per owner key (null is a valid key).
    void Register(InterruptId id, IrqHandler handler, void* owner);
    // A handler run once, by the next signal of `id` that finds it oldest in line.
    void RegisterOnce(InterruptId id, IrqHandler handler);
    // Removes the owner's persistent handler of `id`, if it has one.
    void Unregister(InterruptId id, void* owner);
    // How many persistent handlers `id` has.
    size_t HandlerCount(InterruptId id);
    // Runs every persistent handler of `id`, then the oldest one-shot handler. A handler must not
    // register, unregister or signal on its own id: the id's lock is held while handlers run.
    void Signal(InterruptId id);

private:
    struct IrqContext {
        std::mutex lock;
        std::unordered_map<void*, IrqHandler> persistent;
        std::deque<IrqHandler> one_time;
    };

    // Every id's context exists from the start, so no lookup ever races a creation.
    std::array<IrqContext, NumIds> contexts;
};

} // namespace Platform
