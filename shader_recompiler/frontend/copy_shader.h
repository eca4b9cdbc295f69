// Parsing of a geometry shader's copy shader, which reads each output vertex back from the ring
// and exports it: which ring offset becomes which attribute component.
#pragma once

#include <span>

#include "common/types.h"
#include "shader_recompiler/info.h"

namespace Shader {

// Parses the copy shader's whole code, from its first word to its end. No code, or code that does
// not start as a shader, is refused as guest data; code the parse cannot follow (ring offsets from
// registers of unknown value, ring loads into v64 and above) stops the compile.
CopyShaderData ParseCopyShader(std::span<const u32> code);

} // namespace Shader
