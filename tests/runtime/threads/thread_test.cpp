// Thread records, TLS blocks and TCBs: lazy attachment, the TLS layout and its alignment, threads
// that attached before the TLS description, the thread pointer, and per-thread errno.
#include <cstdint>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "host/thread_pointer.h"
#include "runtime/thread.h"
#include "tests/support/fresh_process.h"

namespace {

// Views the TCB as 64-bit words, so index 1 is byte offset 8 and index 2 is byte offset 16.
const uint64_t* Tcb(const guest_thread* t) {
    return reinterpret_cast<const uint64_t*>(t->tcb);
}

TEST(ThreadAttach, FirstCallMakesAHostRecordAndLaterCallsReturnIt) {
    // The checks run in a new std::thread because attachment happens once per thread: the test's
    // main thread may already have a record from an earlier test, and then no first call would be
    // left to observe.
    std::thread([] {
        guest_thread* t = runtime_thread_current();
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->name, "host");
        EXPECT_EQ(t->attr.priority, 700);
        EXPECT_EQ(t->attr.magic, thread_attr_magic);
        EXPECT_EQ(t->attr.policy, 1u);
        EXPECT_EQ(t->attr.stack_size, 0x100000u);
        EXPECT_EQ(t->attr.affinity, 0x7Fu);
        EXPECT_EQ(t->host_owned, 1u);
        EXPECT_EQ(runtime_thread_current(), t);
        // The record's own address serves as the handle, so looking it up must give the same
        // pointer back.
        EXPECT_EQ(runtime_thread_find(t), t);
        EXPECT_EQ(runtime_thread_current_priority(), 700);
    }).join();
}

TEST(ThreadAttach, TcbPointsAtItselfAndItsRecordAndIsTheThreadPointer) {
    std::thread([] {
        guest_thread* t = runtime_thread_current();
        // Word 0 holds the TCB's own address because x86-64 TLS code reads the thread pointer from
        // there before it adds an offset. Word 2 leads back to the thread record.
        EXPECT_EQ(Tcb(t)[0], t->tcb);
        EXPECT_NE(Tcb(t)[1], 0u);
        EXPECT_EQ(Tcb(t)[2], reinterpret_cast<uint64_t>(t));
        EXPECT_EQ(host_thread_pointer_get(), t->tcb);
        EXPECT_EQ(runtime_thread_tcb_offset(), 0u);
    }).join();
}

TEST(ThreadAttach, NamesOfHostAndMainThreads) {
    std::thread([] {
        runtime_thread_attach_host(nullptr);
        EXPECT_STREQ(runtime_thread_current()->name, "host");
        runtime_thread_attach_host("orvex:a-name-well-over-thirty-one-characters");
        // The name is cut to 31 characters, which with the terminator fill 32 bytes. Attaching
        // again renames the existing record, as the step from "host" to this name and then to
        // "main" shows.
        EXPECT_STREQ(runtime_thread_current()->name, "orvex:a-name-well-over-thirty-o");
        runtime_thread_attach_main();
        EXPECT_STREQ(runtime_thread_current()->name, "main");
    }).join();
}

TEST(ThreadTls, TemplateBelowTheTcbWithAlignmentZeroAsSixteen) {
    static const uint8_t tmpl[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // 12 template bytes, 20 bytes in memory, alignment 0. The description has to be set before the
    // thread starts, because the thread's block is laid out from it on attachment.
    runtime_set_main_tls(tmpl, 12, 20, 0);
    std::thread([] {
        guest_thread* t = runtime_thread_current();
        // 20 bytes rounded up to 16 make a 32-byte block directly below the TCB.
        const auto* block = reinterpret_cast<const uint8_t*>(t->tcb - 32);
        EXPECT_EQ(block, t->tls_block);
        EXPECT_EQ(std::memcmp(block, tmpl, 12), 0);
        // Bytes 12 to 19 are the part of the 20 that the template does not cover; bytes 20 to 31
        // are the rounding. Both must read as zero.
        for (int i = 12; i < 32; ++i) {
            EXPECT_EQ(block[i], 0) << i;
        }
        // The block is aligned to 64 bytes even though the description led to an alignment of 16.
        EXPECT_EQ(reinterpret_cast<uint64_t>(t->tls_block) % 64, 0u);
    }).join();
}

TEST(ThreadTls, LargeAlignmentsAlignTheBlockAndTheTcb) {
    static uint8_t tmpl[8] = {0xAB};
    runtime_set_main_tls(tmpl, 8, 100, 4096);
    std::thread([] {
        guest_thread* t = runtime_thread_current();
        // 100 bytes rounded up to 4096 make one 4096-byte block that ends at the TCB, so an
        // aligned TCB also means an aligned block at tcb - 4096.
        EXPECT_EQ(t->tcb % 4096, 0u);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(t->tcb - 4096)[0], 0xAB);
    }).join();
}

TEST(ThreadTls, ThreadsAttachedBeforeTheDescriptionGetTheirBlockWhenItArrives) {
    // What happens before the process's first TLS description shows only in a fresh process.
    if (!orvex::test::RunsInFreshProcess({})) {
        // The rest of the body runs just where the helper returned true; elsewhere an earlier test
        // may already have set a description.
        return;
    }
    static const uint8_t tmpl[16] = {9, 8, 7, 6, 5, 4, 3, 2};
    // Orders the two threads: 1 means the early thread has attached, 2 means the description is
    // set. The atomic's default ordering also makes what was written before the store of 2 visible
    // to the early thread.
    std::atomic<int> stage{0};
    std::thread early([&] {
        guest_thread* t = runtime_thread_current();
        EXPECT_EQ(t->tls_pending, 1u) << "attached before any description";
        stage = 1;
        while (stage != 2) {
            std::this_thread::yield();
        }
        // The TCB stayed where it was; the whole 4 KiB block below it is usable.
        EXPECT_EQ(host_thread_pointer_get(), t->tcb);
        // 4000 bytes rounded up to the alignment of 4096 give a block of 4096 bytes.
        const auto* block = reinterpret_cast<uint8_t*>(t->tcb - 4096);
        EXPECT_EQ(std::memcmp(block, tmpl, 8), 0);
        // Overwrites everything after the 8 template bytes, right up to the TCB. The write would
        // crash if part of the block were not backed by memory.
        std::memset(reinterpret_cast<uint8_t*>(t->tcb - 4096 + 8), 0x5A, 4096 - 8);
        EXPECT_EQ(t->tls_pending, 0u);
    });
    while (stage != 1) {
        std::this_thread::yield();
    }
    // This call comes from another thread, yet it has to fill the early thread's block, which
    // exists already and cannot move.
    runtime_set_main_tls(tmpl, 8, 4000, 4096);
    stage = 2;
    early.join();
}

TEST(ThreadErrno, EachThreadHasItsOwn) {
    *runtime_errno() = 7;
    std::thread([] {
        // The new thread starts at 0 although the main thread has just stored 7, so the value is
        // neither shared nor inherited.
        EXPECT_EQ(*runtime_errno(), 0);
        *guest_error() = 9;
        EXPECT_EQ(*runtime_errno(), 9);
    }).join();
    // Checked after the other thread stored 9 in its own slot. Both accessor names must give the
    // same address within one thread.
    EXPECT_EQ(*runtime_errno(), 7);
    EXPECT_EQ(guest_error(), runtime_errno());
}

} // namespace
