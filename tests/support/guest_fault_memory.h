// Suites whose tests take real faults on guest memory: the runtime core's fault handler is
// installed once per process, and faults go to the GPU side while the suite runs.
#pragma once

#include <mutex>

#include "runtime/fault.h"
#include "runtime/loader.h"
#include "tests/runtime/memory/memory_fixture.h"

namespace orvex::test {

class GuestFaultMemory : public memory_test::Memory {
protected:
    static void SetUpTestSuite() {
        static std::once_flag once;
        std::call_once(once, [] { runtime_fault_install(); });
        runtime_loader_set_gpu_enabled(true);
    }
    static void TearDownTestSuite() {
        runtime_loader_set_gpu_enabled(false);
    }
};

} // namespace orvex::test
