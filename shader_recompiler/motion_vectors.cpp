/*
 * Both atomics are constant-initialised to 0, ahead of any dynamic initialiser.
 */
#include "shader_recompiler/motion_vectors.h"

namespace Shader::MotionVectors {

std::atomic<u64> positions_address{0};
std::atomic<u64> params_address{0};

} // namespace Shader::MotionVectors
