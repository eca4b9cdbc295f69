// Per-channel number conversions between the raw bits of a fetched or stored channel and the
// floats a shader computes with, and the sRGB decoding curve. Each emits its sequence at the
// emitter's insertion point and returns the result. A channel value always travels as an F32;
// for the integer kinds its 32 bits are the channel's integer bits.
#pragma once

#include "shader_recompiler/ir/ir_emitter.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader::IR {

// sRGB to linear: pow((c + 0.055) / 1.055, 2.4) above 0.04045, else c / 12.92.
F32 ApplyGammaToLinear(IREmitter& ir, const F32& value);

// Decodes the first three components of an F32x4; alpha stays as it is.
Value ApplyForceDegamma(IREmitter& ir, const Value& value);

F32 ApplyReadNumberConversion(IREmitter& ir, const F32& value,
                              const AmdGpu::NumberConversion& conversion);
F32 ApplyWriteNumberConversion(IREmitter& ir, const F32& value,
                               const AmdGpu::NumberConversion& conversion);

// Component-wise over an F32x4; NoConversion returns the input and emits nothing.
Value ApplyReadNumberConversionVec4(IREmitter& ir, const Value& value,
                                    const AmdGpu::NumberConversion& conversion);
Value ApplyWriteNumberConversionVec4(IREmitter& ir, const Value& value,
                                     const AmdGpu::NumberConversion& conversion);

} // namespace Shader::IR
