// The steps of resource patching: binding each discovered descriptor to an entry of the stage's
// resource lists, buffer addresses from the GCN addressing operands, and the final operands of
// image instructions once their descriptor is known.
#pragma once

#include "common/types.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "video_core/amdgpu/resource.h"

namespace Shader::Optimization {

// The flat-buffer dword a descriptor source reads: a user-data register's own index, or the slot
// the flattening gave a constant read (NoDwordOffset, with a warning, when it gave none).
u16 SharpLocationFromSource(const IR::Inst& source);

// The resource lists of one Info, adding a record only when no equal one is there; equal records
// share one entry, which collects the uses of both. A full list throws std::bad_alloc.
class Descriptors {
public:
    explicit Descriptors(Info& info_) : info{info_} {}

    u32 Add(const BufferResource& buffer);
    u32 Add(const ImageResource& image);
    u32 Add(const SamplerResource& sampler);

private:
    Info& info;
};

// Sets the address operand of a buffer instruction already bound to its buffer entry.
void PatchBufferArgs(IR::Inst& inst, Info& info);
// The address a buffer access reaches, as a byte address or an element index by its width.
IR::U32 CalculateBufferAddress(IR::IREmitter& ir, const IR::Inst& inst, const Info& info,
                               const AmdGpu::Buffer& buffer, u32 stride);

// Rewrites a bound image instruction into its final form for the image's type.
void PatchImageArgs(IR::Inst& inst, Info& info);
void PatchImageSampleArgs(IR::Inst& inst, Info& info, const ImageResource& image,
                          const AmdGpu::Image& tsharp);
// Layers of a cube map counted eight per cube (as cube-face coordinates give them) become six per
// cube; other images pass unchanged.
IR::Value FixCubeCoords(IR::IREmitter& ir, const AmdGpu::Image& tsharp, const IR::F32& x,
                        const IR::F32& y, const IR::F32& layer);

} // namespace Shader::Optimization
