// A draw-preparation worker reads guest memory (the shaders' resource tables) under a recovery point:
// a fault there abandons that draw's preparation and the GPU thread looks the draw up itself later.
// The GPU side's fault handlers must decline such a fault instead of answering it with work that can
// block (a readback through the GPU thread, which may be waiting for this very worker), so that the
// runtime resumes the thread at its recovery point.
#pragma once

#include "runtime/core_services.h"

namespace VideoCore {

namespace Detail {
inline thread_local bool preparation_recovery_armed = false;
}

// True on a preparation worker while it reads guest memory under its recovery point.
inline bool IsPreparationRecoveryArmed() {
    return Detail::preparation_recovery_armed;
}

// A fault of the calling thread resumes at `point` until disarmed. The runtime clears its own
// pointer when it resumes there; the resumed code disarms too.
inline void ArmPreparationRecovery(OrvexJumpBuffer* point) {
    Detail::preparation_recovery_armed = true;
    runtime_fault_recover = point;
}

inline void DisarmPreparationRecovery() {
    runtime_fault_recover = nullptr;
    Detail::preparation_recovery_armed = false;
}

} // namespace VideoCore
