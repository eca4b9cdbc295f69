// The GPU's core clock, as the graphics driver reports it and the command processor's fences use
// it.
#include "core/libraries/gnmdriver/gnmdriver.h"

namespace Libraries::GnmDriver {

u32 sceGnmGetGpuCoreClockFrequency() {
    return 800'000'000;
}

} // namespace Libraries::GnmDriver
