// In-process: recovery points on the thread that registered them, and address descriptions.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "runtime/fault.h"
#include "runtime/jump_buffer.h"
#include "runtime/loader.h"

namespace {

// The handlers belong to the whole process, so they are installed once however many tests ask.
// Every test that faults calls this first and can therefore run alone or in any order.
void install_once() {
    static std::once_flag once;
    std::call_once(once, runtime_fault_install);
}

uint8_t* map_page(int prot) {
    void* p = mmap(nullptr, 4096, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not null, so it is turned into a null that
    // callers can test as false.
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

// Touches `address` under a recovery point; what orvex_setjmp returned last, and the pointer after.
[[gnu::noinline]] int touch_under_recovery(volatile uint8_t* address, bool write, bool* pointer_cleared) {
    OrvexJumpBuffer buffer;
    // Volatile because a local changed between the setjmp and the jump back would otherwise have
    // no defined value. If the read faults, nothing is stored and it stays 0.
    volatile int touched = 0;
    // The buffer is filled only by the next call, so no access that can fault may be put between
    // these two lines.
    runtime_fault_recover = &buffer;
    // Returns 0 when the buffer is filled, and comes back a second time with 1 if the access below
    // faults.
    const int result = orvex_setjmp(&buffer);
    if (result == 0) {
        if (write) {
            *address = 1;
        } else {
            touched = *address;
        }
        // A fault jumps past this line, so on that path a null pointer below is the fault
        // handler's doing.
        runtime_fault_recover = nullptr;  // leaving the region without a fault
    }
    *pointer_cleared = runtime_fault_recover == nullptr;
    // A fault gives 1 + 0. A read that works gives 0 plus the byte read, which is 0 because
    // anonymous pages start out zeroed.
    return result + touched;
}

TEST(Recovery, ThreadResumesAfterItsSetjmpWithResultOne) {
    install_once();
    uint8_t* none = map_page(PROT_NONE);
    uint8_t* read_only = map_page(PROT_READ);
    ASSERT_TRUE(none && read_only);
    struct Case {
        const char* name;
        uint8_t* address;
        bool write;
    };
    const Case cases[] = {{"read of no-access", none, false},
                          {"write of no-access", none, true},
                          {"write of read-only", read_only, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool cleared = false;
        EXPECT_EQ(touch_under_recovery(c.address, c.write, &cleared), 1);
        EXPECT_TRUE(cleared);
    }
    // A read that does not fault leaves the point unused.
    bool cleared = false;
    EXPECT_EQ(touch_under_recovery(read_only, false, &cleared), 0);
}

TEST(Recovery, EachThreadHasItsOwnPoint) {
    install_once();
    uint8_t* none = map_page(PROT_NONE);
    // Never filled by orvex_setjmp, so a jump through it could not give the worker its result of
    // 1.
    OrvexJumpBuffer main_point;
    runtime_fault_recover = &main_point;  // must not be used by the other thread's fault
    int result = -1;
    bool cleared = false;
    std::thread worker([&] {
        // Attaching is done by each thread for itself and has to come before its first fault.
        host_fault_attach_thread();
        result = touch_under_recovery(none, true, &cleared);
    });
    worker.join();
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(cleared);
    EXPECT_EQ(runtime_fault_recover, &main_point);
    // The buffer is a local of this test, so the pointer must not outlive it.
    runtime_fault_recover = nullptr;
}

TEST(Describe, NamesModulesByFileAndOffsetElseTheAddress) {
    char text[fault_description_size];

    describe_address(text, reinterpret_cast<uint64_t>(&std::strlen));
    // Only the beginning is compared, because the offset depends on the build of the library.
    EXPECT_EQ(std::string(text).rfind("libc.so.6+0x", 0), 0u) << text;

    describe_address(text, reinterpret_cast<uint64_t>(&touch_under_recovery));
    EXPECT_EQ(std::string(text).rfind("runtime_fault_tests+0x", 0), 0u) << text;

    describe_address(text, 0x1234);
    EXPECT_STREQ(text, "0x1234");
}

// Claims one single address, 0x5000 into the image, and leaves the outputs untouched for all
// others. That lets the test check both the claimed slot and the byte after it.
bool claim_stub_slot(uint64_t address, uint64_t* site_offset, const char** kind_name) {
    if (address != reinterpret_cast<uint64_t>(runtime_loader_image()) + 0x5000) {
        return false;
    }
    *site_offset = 0x1234;
    *kind_name = "movbe";
    return true;
}

TEST(Describe, NamesImageAddressesByGuestOffsetAndStubSlotsByTheirSite) {
    runtime_loader_load(ORVEX_GUEST_DIR "/faults_breakpoint.bin", false);
    const uint64_t base = reinterpret_cast<uint64_t>(runtime_loader_image());
    ASSERT_NE(base, 0u);
    char text[fault_description_size];

    describe_address(text, base + 0x10);
    EXPECT_STREQ(text, "guest offset 0x10");
    // The last byte of the first 512 MiB, far beyond what the small guest program fills, still
    // counts as a guest offset.
    describe_address(text, base + 0x1fff'ffff);
    EXPECT_STREQ(text, "guest offset 0x1fffffff");

    const runtime_fault_rewrite_hooks hooks = {.trap = nullptr, .stub_site = claim_stub_slot, .report = nullptr};
    runtime_fault_set_rewrite(&hooks);
    describe_address(text, base + 0x5000);
    EXPECT_STREQ(text, "guest offset 0x5000 While emulating site 0x1234 (movbe)");
    // One byte further the hook returns false, so the text must end after the offset with nothing
    // left over from the call before.
    describe_address(text, base + 0x5001);
    EXPECT_STREQ(text, "guest offset 0x5001");
    // Takes the hook out again so that later descriptions in this process do not ask it.
    runtime_fault_set_rewrite(nullptr);
}

} // namespace
