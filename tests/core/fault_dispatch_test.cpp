// Real faults on guest pages the GPU side protects, through the runtime core's fault handler and
// the bridge into the GPU side's handlers.
#include <atomic>
#include <mutex>

#include "common/signal_context.h"
#include "common/singleton.h"
#include "core/memory.h"
#include "core/signals.h"
#include "runtime/fault.h"
#include "runtime/jump_buffer.h"
#include "runtime/loader.h"
#include "tests/runtime/memory/memory_fixture.h"

namespace core_test {
namespace {

using memory_test::FIXED_BASE;
using memory_test::HostProt;
using memory_test::PAGE;

// What the tracking handler saw of its last fault.
std::atomic<int> faults{0};
std::atomic<bool> last_was_write{false};
std::atomic<uint64_t> last_address{0};
std::atomic<uint64_t> last_rip{0};
// While false, the handler still counts and describes the fault but leaves the page closed and
// declines it, which lets a test send the fault on to the recovery point.
std::atomic<bool> claim{true};

// Stands in for the page manager: a write to a tracked page opens the page and resumes.
bool TrackingHandler(void* fault, void* fault_address) {
    const uint64_t address = reinterpret_cast<uint64_t>(fault_address);
    // Faults outside the one tracked page are declined before they are counted, so they cannot
    // disturb the numbers the tests check.
    if (address < FIXED_BASE || address >= FIXED_BASE + PAGE) {
        return false;
    }
    ++faults;
    last_was_write = Common::IsWriteError(fault);
    last_address = address;
    last_rip = Common::GetRip(fault);
    if (!claim) {
        return false;
    }
    // The page has to be open before true is returned, because the faulting instruction then runs
    // again and would fault again on a closed page.
    Common::Singleton<Core::MemoryManager>::Instance()->GetAddressSpace().Protect(
        FIXED_BASE, PAGE, Core::MemoryPermission::ReadWrite);
    return true;
}

class FaultDispatch : public memory_test::Memory {
protected:
    static void SetUpTestSuite() {
        // The handlers stay installed for the life of the process, so a repeated run of the suite
        // must not add them a second time.
        static std::once_flag once;
        std::call_once(once, [] {
            runtime_fault_install();
            Common::Singleton<Core::SignalDispatch>::Instance()->AddAccessViolationHandler(0, TrackingHandler);
        });
        // This stays outside the call_once because TearDownTestSuite turns it off again, so each
        // run of the suite has to turn it on.
        runtime_loader_set_gpu_enabled(true);
    }
    static void TearDownTestSuite() { runtime_loader_set_gpu_enabled(false); }

    void SetUp() override {
        memory_test::Memory::SetUp();
        // The handler's state is global and one test leaves claim false, so both are reset before
        // each test.
        faults = 0;
        claim = true;
        area = MapDirect(Allocate(PAGE), PAGE, FIXED_BASE);
    }

    Core::AddressSpace& space = Common::Singleton<Core::MemoryManager>::Instance()->GetAddressSpace();
    uint8_t* area = nullptr;
};

// Kept out of line so that the store has an address inside this function; the check of last_rip
// accepts the 64 bytes from its start.
[[gnu::noinline]] void WriteByte(volatile uint8_t* address, uint8_t value) {
    *address = value;
}

TEST_F(FaultDispatch, AWriteToATrackedPageIsClaimedAndResumes) {
    space.Protect(FIXED_BASE, PAGE, Core::MemoryPermission::Read);
    ASSERT_EQ(HostProt(area), "r--");
    WriteByte(area + 100, 0x5A);
    EXPECT_EQ(area[100], 0x5A) << "the write completed after the handler opened the page";
    EXPECT_EQ(faults.load(), 1);
    EXPECT_TRUE(last_was_write.load());
    EXPECT_EQ(last_address.load(), FIXED_BASE + 100);
    const uint64_t write_function = reinterpret_cast<uint64_t>(&WriteByte);
    EXPECT_GE(last_rip.load(), write_function);
    EXPECT_LT(last_rip.load(), write_function + 64) << "the faulting instruction is in WriteByte";
    EXPECT_EQ(HostProt(area), "rw-");

    WriteByte(area + 101, 1);
    EXPECT_EQ(faults.load(), 1) << "an open page does not fault";
}

// Reads `address` under a recovery point: 1 when the thread came back through it.
[[gnu::noinline]] int ReadUnderRecovery(volatile uint8_t* address) {
    OrvexJumpBuffer buffer;
    runtime_fault_recover = &buffer;
    // orvex_setjmp returns 0 when it sets the point and non-zero when a fault jumps back to it.
    // The read has to come after both the pointer and the point are set.
    if (orvex_setjmp(&buffer) != 0) {
        return 1;
    }
    static_cast<void>(*address);
    runtime_fault_recover = nullptr;
    return 0;
}

TEST_F(FaultDispatch, AFaultNoHandlerClaimsReachesTheRecoveryPoint) {
    claim = false;
    space.Protect(FIXED_BASE, PAGE, Core::MemoryPermission::None);
    ASSERT_EQ(HostProt(area), "---");
    EXPECT_EQ(ReadUnderRecovery(area + 8), 1);
    EXPECT_EQ(faults.load(), 1) << "the GPU side was asked first";
    EXPECT_FALSE(last_was_write.load());
    // ReadUnderRecovery clears the pointer only when the read succeeds. Null here shows that the
    // fault path cleared it, so it does not go on pointing at a buffer of a finished call.
    EXPECT_EQ(runtime_fault_recover, nullptr);
    space.Protect(FIXED_BASE, PAGE, Core::MemoryPermission::ReadWrite);
    EXPECT_EQ(ReadUnderRecovery(area + 8), 0);
}

} // namespace
} // namespace core_test
