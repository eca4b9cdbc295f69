// Recording of draws and dispatches into the draw scheduler. Nothing is recorded yet: a draw that
// passed filtering and found its pipeline ends here.
#include "video_core/renderer_vulkan/vk_rasterizer.h"

namespace Vulkan {

void Rasterizer::DrawRecord(const GraphicsPipeline*, const PreparedDraw*, bool, u32) {}

void Rasterizer::DrawIndirectRecord(const GraphicsPipeline*, bool, const IndirectDraw&) {}

void Rasterizer::DispatchRecord(const ComputePipeline*) {}

void Rasterizer::DispatchIndirectRecord(const ComputePipeline*, u64, u32) {}

} // namespace Vulkan
