/*
 * Turns the format and component swap fields of a colour target's info register into a component
 * mapping, by a table lookup whose result goes through EffectiveSwizzle.
 */
#include "video_core/amdgpu/regs_color.h"

#include <array>

namespace AmdGpu {

CompMapping ColorBuffer::Swizzle() const {
    using S = CompSwizzle;
    // [component swap][components - 1]
    static constexpr std::array<std::array<CompMapping, 4>, 4> mrt_swizzles = {{
        {{{S::Red, S::Zero, S::Zero, S::Zero},
          {S::Red, S::Green, S::Zero, S::Zero},
          {S::Red, S::Green, S::Blue, S::Zero},
          {S::Red, S::Green, S::Blue, S::Alpha}}},
        {{{S::Green, S::Zero, S::Zero, S::Zero},
          {S::Red, S::Alpha, S::Zero, S::Zero},
          {S::Red, S::Green, S::Alpha, S::Zero},
          {S::Blue, S::Green, S::Red, S::Alpha}}},
        {{{S::Blue, S::Zero, S::Zero, S::Zero},
          {S::Green, S::Red, S::Zero, S::Zero},
          {S::Blue, S::Green, S::Red, S::Zero},
          {S::Alpha, S::Blue, S::Green, S::Red}}},
        {{{S::Alpha, S::Zero, S::Zero, S::Zero},
          {S::Alpha, S::Red, S::Zero, S::Zero},
          {S::Alpha, S::Green, S::Red, S::Zero},
          {S::Alpha, S::Red, S::Green, S::Blue}}},
    }};
    const DataFormat format = GetDataFmt();
    const u32 components = NumComponents(format);
    // Has to leave before the lookup: components - 1 would wrap to a huge index.
    if (components == 0) {
        return CompMapping::Identity();
    }
    // The swap is masked to two bits, so it stays within the four rows; the component count must
    // not exceed 4. Swap 1 gives Red, Alpha for two components and Blue, Green, Red, Alpha for
    // four.
    return EffectiveSwizzle(format, mrt_swizzles[GetCompSwap()][components - 1]);
}

} // namespace AmdGpu
