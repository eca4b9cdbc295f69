// Setting the GPU log's threshold at run time, apart from log.h so that the few callers (tests that
// look at log lines) do not make every user of the log rebuild.
#pragma once

#include "common/logging/log.h"

namespace Common::Log {

// Replaces the threshold, whatever ORVEX_GPU_LOG says, and returns the one before.
Level SetThreshold(Level level);

} // namespace Common::Log
