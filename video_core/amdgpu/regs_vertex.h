// Stage-enable and geometry-output registers, laid out as in the register file.
#pragma once

#include <type_traits>

#include "common/types.h"

namespace AmdGpu {

enum class GsOutputPrimitiveType : u32 {
    PointList = 0,
    LineStrip = 1,
    TriangleStrip = 2,
};

struct GsOutPrimitiveType {
    static constexpr u32 RegIndex = 0xA29B;

    u32 raw;

    // Streams 0 to 3 share the stream-0 type unless bit 27 gives each its own.
    GsOutputPrimitiveType GetPrimitiveType(u32 stream) const;
};

struct ShaderStageEnable {
    static constexpr u32 RegIndex = 0xA2D5;

    u32 raw;

    // Hardware stage numbers: fs 0, vs 1, gs 2, es 3, hs 4, ls 5.
    bool IsStageEnabled(u32 hw_stage) const;
    template <typename Stage>
        requires std::is_enum_v<Stage>
    bool IsStageEnabled(Stage hw_stage) const {
        return IsStageEnabled(static_cast<u32>(hw_stage));
    }
};

static_assert(sizeof(GsOutPrimitiveType) == 4 && std::is_standard_layout_v<GsOutPrimitiveType>);
static_assert(sizeof(ShaderStageEnable) == 4 && std::is_standard_layout_v<ShaderStageEnable>);

} // namespace AmdGpu
