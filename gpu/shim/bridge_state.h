// What the GPU side's libraries read of the bridge's start-up.
#pragma once

#include "common/types.h"

namespace Frontend {
class WindowSDL;
}

// The one window; null until the window thread has created it, never changed afterwards.
extern Frontend::WindowSDL* g_window;

// The game's compiled SDK version, as given to orvexgpu_init.
extern u32 g_sdk_version;
