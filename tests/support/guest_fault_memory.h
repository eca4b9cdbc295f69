// Suites whose tests take real faults on guest memory: the runtime core's fault handler is
// installed once per process, and faults go to the GPU side while the suite runs.
#pragma once

#include <mutex>

#include "runtime/fault.h"
#include "runtime/loader.h"
#include "tests/runtime/memory/memory_fixture.h"

namespace orvex::test {

// For a suite's SetUpTestSuite and TearDownTestSuite.
inline void SendGuestFaultsToGpu() {
    static std::once_flag once;
    std::call_once(once, [] { runtime_fault_install(); });
    runtime_loader_set_gpu_enabled(true);
}
inline void StopSendingGuestFaultsToGpu() {
    runtime_loader_set_gpu_enabled(false);
}

class GuestFaultMemory : public memory_test::Memory {
protected:
    static void SetUpTestSuite() {
        SendGuestFaultsToGpu();
    }
    static void TearDownTestSuite() {
        StopSendingGuestFaultsToGpu();
    }
};

} // namespace orvex::test
