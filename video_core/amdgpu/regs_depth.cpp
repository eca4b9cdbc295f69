/*
 * Sizes one depth slice in bytes; widening the tile count first keeps each product from wrapping
 * at 32 bits.
 */
#include "video_core/amdgpu/regs_depth.h"

#include "common/assert.h"

namespace AmdGpu {

u64 DepthBuffer::GetDepthSliceSize() const {
    const ZFormat format = GetZFormat();
    ASSERT(format != ZFormat::Invalid);
    const u64 bytes_per_texel = format == ZFormat::Z32Float ? 4 : 2;
    return u64{NumTilesPerSlice()} * 64 * bytes_per_texel * NumSamples();
}

} // namespace AmdGpu
