// Decoded GCN instructions. The decoder fills in the record; the IR program keeps the decoded list
// of its shader.
#pragma once

namespace Shader::Gcn {

struct GcnInst {};

} // namespace Shader::Gcn
