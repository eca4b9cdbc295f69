// The software-driver device that every end-to-end test of the recompiler in this program shares:
// one instance, made at its first use.
#pragma once

#include "tests/support/spirv/compute_runner.h"

namespace ShaderTest {

inline ComputeRunner& Runner() {
    static ComputeRunner runner;
    return runner;
}

} // namespace ShaderTest
