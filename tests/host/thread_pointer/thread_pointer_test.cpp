// The GS base as the guest thread pointer: the game's `mov rax, gs:[0]` reads the word at the base,
// and each thread keeps its own base.
#include <atomic>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "host/thread_pointer.h"

namespace {

uint64_t GuestLoad() {
    uint64_t value;
    // Volatile keeps the compiler from merging repeated loads, so each call really reads through
    // GS.
    __asm__ volatile(".byte 0x65, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0" : "=a"(value));
    return value;
}

TEST(HostThreadPointer, TheGameLoadReadsTheFirstWordAtTheBase) {
    std::thread([] {
        alignas(64) uint64_t tcb[4] = {};
        // The first word holds its own address, so the load and the getter must give the same
        // number.
        tcb[0] = reinterpret_cast<uint64_t>(tcb);
        ASSERT_EQ(host_thread_pointer_set(reinterpret_cast<uint64_t>(tcb)), 0);
        EXPECT_EQ(host_thread_pointer_get(), reinterpret_cast<uint64_t>(tcb));
        EXPECT_EQ(GuestLoad(), reinterpret_cast<uint64_t>(tcb));
        // Clears the base while tcb is still alive.
        ASSERT_EQ(host_thread_pointer_set(0), 0);
    }).join();
}

TEST(HostThreadPointer, EachThreadHasItsOwnBase) {
    alignas(64) static uint64_t first[1], second[1];
    first[0] = 1;
    second[0] = 2;
    std::atomic<int> ready{0};
    auto body = [&](uint64_t* tcb, uint64_t expected) {
        ASSERT_EQ(host_thread_pointer_set(reinterpret_cast<uint64_t>(tcb)), 0);
        ++ready;
        // Both bases are set before either thread loads; otherwise one could finish early and a
        // base shared by both would go unnoticed.
        while (ready != 2) {
            std::this_thread::yield();
        }
        for (int i = 0; i < 1000; ++i) {
            EXPECT_EQ(GuestLoad(), expected);
            // Yielding invites thread switches, which the base must survive.
            std::this_thread::yield();
        }
        host_thread_pointer_set(0);
    };
    std::thread a(body, first, 1), b(body, second, 2);
    a.join();
    b.join();
}

} // namespace
