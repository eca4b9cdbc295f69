// Compute rings and graphics-core events: the mapping checks, doorbell ranges with wrap and the
// doorbells refused, slot reuse; GPU interrupts reaching kernel event queues through the real
// interrupt controller; the workload and clock answers.
#include <thread>

#include <sys/mman.h>

#include "common/singleton.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/equeue.h"
#include "core/platform.h"
#include "tests/core/libraries/gnmdriver/builder_test_support.h"
#include "tests/core/libraries/gnmdriver/submit_test_support.h"

using namespace Libraries::GnmDriver;
using namespace GnmTest;
using Libraries::Kernel::GuestKernelEvent;
using Platform::InterruptId;

namespace {

// ---- Compute rings ------------------------------------------------------------------------------

constexpr u32 RingWords = 0x1000;
// Mapping refuses a base that is not a multiple of 256 bytes. The alignment makes both rings
// acceptable and `RingBase() + 0x80` surely off.
alignas(256) u32 ring[RingWords];
alignas(256) u32 other_ring[RingWords];
u32 read_ptr;

u64 RingBase(const u32* words = ring) {
    return reinterpret_cast<u64>(words);
}

using QueueTest = SubmitTest;

// A page nothing may read, below which one readable page lies: guest memory the game names but
// never mapped.
class UnmappedPage {
public:
    // Both pages are reserved with no access and only the lower is then opened. The upper one
    // stays part of the reservation, so no later allocation can land there and make it readable.
    UnmappedPage() {
        void* area = mmap(nullptr, 2 * Page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = static_cast<u8*>(area);
        mprotect(base, Page, PROT_READ | PROT_WRITE);
    }
    ~UnmappedPage() {
        munmap(base, 2 * Page);
    }
    // A copy would unmap the same two pages a second time.
    UnmappedPage(const UnmappedPage&) = delete;
    UnmappedPage& operator=(const UnmappedPage&) = delete;
    // The first byte nothing may read.
    u64 Base() const {
        return reinterpret_cast<u64>(base) + Page;
    }
    // Makes the readable page unreadable too.
    void Close() const {
        mprotect(base, Page, PROT_NONE);
    }

private:
    static constexpr u64 Page = 4096;
    u8* base = nullptr;
};

// One page for the whole run, used by the rows of the mapping table. A test that calls Close()
// needs a page of its own, or those rows would lose their readable half.
const UnmappedPage& Unmapped() {
    static const UnmappedPage page;
    return page;
}

// Rows that break several arguments at once prove the order, as each expects the code of the check
// that comes first. The first row breaks all five and gets the pipe's code; the row with its base
// 0x80 off and size 0 gets the base's 0x80D17003 rather than the size's 0x80D17002.
TEST_F(QueueTest, MappingChecksPipeQueueBaseSizeAndReadPointerInThatOrder) {
    struct MapCase {
        const char* name;
        u32 pipe, queue;
        u64 base;
        u32 size;
        u32* read_ptr_address;
        s32 result;
    };
    u32* const unaligned = reinterpret_cast<u32*>(reinterpret_cast<u8*>(&read_ptr) + 2);
    for (const MapCase& c : {
             // Sizes count dwords, and 0x300, which is no power of two, is refused as 0 is. The
             // last row's ring covers 0x100 * 4 = 0x400 bytes from 0x200 below the closed page, so
             // only its first half can be read.
             MapCase{"pipe 7 before anything else", 7, 8, RingBase() + 0x80, 0, unaligned,
                     static_cast<s32>(0x80D17000)},
             MapCase{"queue 8", 6, 8, RingBase() + 0x80, 0, unaligned,
                     static_cast<s32>(0x80D17001)},
             MapCase{"base 0x80 off 256 bytes, before the size", 0, 7, RingBase() + 0x80, 0,
                     &read_ptr, static_cast<s32>(0x80D17003)},
             MapCase{"size 0", 0, 0, RingBase(), 0, &read_ptr, static_cast<s32>(0x80D17002)},
             MapCase{"size 0x300", 0, 0, RingBase(), 0x300, &read_ptr,
                     static_cast<s32>(0x80D17002)},
             MapCase{"read pointer off 4 bytes", 0, 0, RingBase(), 0x100, unaligned,
                     static_cast<s32>(0x80D17004)},
             MapCase{"null read pointer", 0, 0, RingBase(), 0x100, nullptr,
                     static_cast<s32>(0x80D17004)},
             MapCase{"ring at address 0", 0, 0, 0, 0x100, &read_ptr, static_cast<s32>(0x80D17003)},
             MapCase{"ring in unmapped memory", 0, 0, Unmapped().Base(), 0x100, &read_ptr,
                     static_cast<s32>(0x80D17003)},
             MapCase{"ring running into unmapped memory", 0, 0, Unmapped().Base() - 0x200, 0x100,
                     &read_ptr, static_cast<s32>(0x80D17003)},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sceGnmMapComputeQueue(c.pipe, c.queue, c.base, c.size, c.read_ptr_address),
                  c.result);
    }
    // A refused mapping must not use up a slot, or the first good one would not get vqid 1.
    EXPECT_EQ(gpu.rings.Contains(Common::SlotId{0}), false) << "nothing was mapped";
    const std::vector<std::string> lines =
        LoggedBy([] { sceGnmMapComputeQueueWithPriority(0, 0, RingBase(), 0x100, nullptr, 0); });
    EXPECT_EQ(lines.back(), "<Error> CheckRing: The read-pointer address of a compute queue must not be NULL");
}

TEST_F(QueueTest, MappedRingsGetVqidsFromOneAndTheirReadPointersZeroed) {
    // All bits set, so the 0 found afterwards can only have been stored by the mapping.
    read_ptr = 0xFFFFFFFF;
    s32 vqid = 0;
    const auto map = [&] { vqid = sceGnmMapComputeQueue(2, 5, RingBase(), RingWords, &read_ptr); };
    EXPECT_EQ(LoggedBy(map),
              (std::vector<std::string>{
                  "<Trace> sceGnmMapComputeQueue: called",
                  "<Info> sceGnmMapComputeQueue: ASC pipe 2 queue 5 mapped to vqueue 1"}));
    EXPECT_EQ(vqid, 1);
    EXPECT_EQ(read_ptr, 0u);
    // The vqid is the slot index plus one, so vqid 1 lies in slot 0 and vqid 0 names no slot.
    const AmdGpu::Liverpool::AscQueueInfo& slot = gpu.rings[Common::SlotId{0}];
    EXPECT_EQ(slot.map_addr, ring);
    EXPECT_EQ(slot.read_addr, &read_ptr);
    EXPECT_EQ(slot.ring_size_dw, RingWords);
    EXPECT_EQ(slot.pipe_id, 2u);
    EXPECT_EQ(sceGnmMapComputeQueueWithPriority(0, 0, RingBase(other_ring), 0x100, &read_ptr, 9),
              2);
}

TEST_F(QueueTest, DoorbellsHandOverTheNewWordsAndWrapAtTheRingsEnd) {
    ASSERT_EQ(sceGnmMapComputeQueue(0, 0, RingBase(), RingWords, &read_ptr), 1);
    // `next` is the dword offset up to which the ring is filled, not a count. The driver keeps the
    // last offset and hands over the span between the two.
    struct Doorbell {
        u32 next;
        std::vector<std::string> submitted;
    };
    // After 0xF00, a doorbell to 0x80 lies behind the last offset, so it gives two spans: 0xF00 to
    // 0x1000 and 0 to 0x80. Landing exactly on the end gives one span, with no empty second one.
    // Both 0 and 0x1000 mean that end; after either the next span starts at dword 0. Ringing the
    // same offset twice submits nothing.
    for (const Doorbell& d : {
             Doorbell{0x100, {Asc(1, ring, 0, 0x100)}},
             Doorbell{0x100, {}},
             Doorbell{0xF00, {Asc(1, ring, 0x100, 0xF00)}},
             Doorbell{0x80, {Asc(1, ring, 0xF00, 0x1000), Asc(1, ring, 0, 0x80)}},
             Doorbell{0xF00, {Asc(1, ring, 0x80, 0xF00)}},
             Doorbell{0, {Asc(1, ring, 0xF00, 0x1000)}},
             Doorbell{0xF00, {Asc(1, ring, 0, 0xF00)}},
             Doorbell{RingWords, {Asc(1, ring, 0xF00, 0x1000)}},
             Doorbell{0x10, {Asc(1, ring, 0, 0x10)}},
         }) {
        SCOPED_TRACE(fmt::format("doorbell to {:#x}", d.next));
        sceGnmDingDong(1, d.next);
        EXPECT_EQ(Calls().Take(), d.submitted);
    }
    sceGnmDingDongForWorkload(1, 0x20, 7);
    EXPECT_EQ(Calls().Take(), std::vector<std::string>{Asc(1, ring, 0x10, 0x20)});
}

TEST_F(QueueTest, DoorbellsOfNoMappedQueueOrPastTheRingChangeNothing) {
    ASSERT_EQ(sceGnmMapComputeQueue(0, 0, RingBase(), RingWords, &read_ptr), 1);
    // Moves the offset to 0x40 first. The last doorbell of the test then shows whether a refused
    // one moved it.
    sceGnmDingDong(1, 0x40);
    Calls().Take();
    const std::string doorbell = "<Error> sceGnmDingDong: Doorbell of ";
    struct Refused {
        u32 vqid, next;
        std::string error;
    };
    for (const Refused& r : {
             Refused{2, 0x80, doorbell + "vqid 2, which is not a mapped compute queue"},
             Refused{57, 0x80, doorbell + "vqid 57, which is not a mapped compute queue"},
             Refused{1, RingWords + 1,
                     doorbell + "vqid 1 to dword 4097 beyond its ring of 4096 dwords"},
         }) {
        SCOPED_TRACE(r.error);
        std::vector<std::string> errors;
        for (std::string& line : LoggedBy([&] { sceGnmDingDong(r.vqid, r.next); })) {
            if (line.starts_with("<Error>")) {
                errors.push_back(line);
            }
        }
        EXPECT_EQ(errors, std::vector<std::string>{r.error});
        EXPECT_EQ(Calls().Take(), std::vector<std::string>{});
    }
    EXPECT_TRUE(LoggedBy([] { sceGnmDingDong(0, 0x80); }).size() == 1) << "vqid 0: the call's line";
    sceGnmDingDong(1, 0x80);
    EXPECT_EQ(Calls().Take(), std::vector<std::string>{Asc(1, ring, 0x40, 0x80)})
        << "the refused doorbells left the offset where it was";
}

// Ring words the command processor could not read are not handed over: they are passed over with
// an Error line naming them, and the next doorbell starts after them.
TEST_F(QueueTest, DoorbellsOfRingWordsNoLongerMappedSubmitNothing) {
    const UnmappedPage page;
    // The ring covers the readable page exactly: 0x400 dwords are 0x1000 bytes. The first doorbell
    // passes because the page is still open.
    const u64 base = page.Base() - 0x1000;
    ASSERT_EQ(sceGnmMapComputeQueue(0, 0, base, 0x400, &read_ptr), 1);
    sceGnmDingDong(1, 0x100);
    EXPECT_EQ(Calls().Take(), std::vector<std::string>{Asc(1, reinterpret_cast<u32*>(base), 0, 0x100)});
    // Mapping checked the ring while it was readable, so only a check at the doorbell itself can
    // notice this.
    page.Close();
    std::vector<std::string> errors;
    for (std::string& line : LoggedBy([] { sceGnmDingDong(1, 0x200); })) {
        if (line.starts_with("<Error>")) {
            errors.push_back(line);
        }
    }
    // The address is that of the first word not yet handed over: dword 0x100 times 4 bytes is
    // 0x400.
    EXPECT_EQ(errors, std::vector<std::string>{fmt::format(
                          "<Error> sceGnmDingDong: Doorbell of vqid 1: ring words from {:#x} are "
                          "not mapped guest memory; nothing is submitted",
                          base + 0x400)});
    EXPECT_EQ(Calls().Take(), std::vector<std::string>{});
}

TEST_F(QueueTest, UnmappedSlotsAreReusedOnceAndStartTheirRingOver) {
    ASSERT_EQ(sceGnmMapComputeQueue(0, 0, RingBase(), RingWords, &read_ptr), 1);
    ASSERT_EQ(sceGnmMapComputeQueue(0, 1, RingBase(other_ring), RingWords, &read_ptr), 2);
    // Leaves the old ring's offset at 0x800, so that a new ring in slot 0 which inherited it would
    // show at the end.
    sceGnmDingDong(1, 0x800);
    Calls().Take();
    EXPECT_EQ(sceGnmUnmapComputeQueue(1), 0);
    EXPECT_EQ(Calls().Take(), std::vector<std::string>{"Unmap(1)"})
        << "the command processor frees the ring, after the tasks queued on it";
    // Unmapping twice must not free the slot twice, or two later mappings could both get vqid 1.
    // The vqids 0 and 3000 check the ends: 0 stands for no slot and 3000 lies far past those
    // handed out.
    EXPECT_EQ(LoggedBy([] { sceGnmUnmapComputeQueue(1); }),
              std::vector<std::string>{"<Error> sceGnmUnmapComputeQueue: vqid 1 is not mapped"});
    EXPECT_EQ(LoggedBy([] { sceGnmUnmapComputeQueue(0); }),
              std::vector<std::string>{"<Error> sceGnmUnmapComputeQueue: vqid 0 is not mapped"});
    EXPECT_EQ(LoggedBy([] { sceGnmUnmapComputeQueue(3000); }),
              std::vector<std::string>{"<Error> sceGnmUnmapComputeQueue: vqid 3000 is not mapped"});

    // Takes back the freed slot 0, hence vqid 1. Slot 1 is still held, so the next mapping gets
    // slot 2 and vqid 3.
    ASSERT_EQ(sceGnmMapComputeQueue(1, 0, RingBase(other_ring), 0x100, &read_ptr), 1);
    EXPECT_EQ(sceGnmMapComputeQueue(1, 1, RingBase(), 0x100, &read_ptr), 3)
        << "slot 0 was freed once";
    sceGnmDingDong(1, 0x10);
    EXPECT_EQ(Calls().Take(), std::vector<std::string>{Asc(1, other_ring, 0, 0x10)})
        << "the new ring starts at dword 0, not at the old ring's 0x800";
}

TEST_F(QueueTest, SlotsPastTheRingableQueuesMapButTakeNoDoorbell) {
    // All these share one pipe, queue and ring, which mapping does not refuse. vqid 56 is the last
    // that takes doorbells; 57 gets a slot, submits nothing and can still be unmapped.
    for (u32 vqid = 1; vqid <= 57; ++vqid) {
        ASSERT_EQ(sceGnmMapComputeQueue(0, 0, RingBase(), RingWords, &read_ptr),
                  static_cast<s32>(vqid));
    }
    sceGnmDingDong(56, 0x10);
    EXPECT_EQ(Calls().Take(), std::vector<std::string>{Asc(56, ring, 0, 0x10)});
    sceGnmDingDong(57, 0x10);
    EXPECT_EQ(Calls().Take(), std::vector<std::string>{});
    EXPECT_EQ(sceGnmUnmapComputeQueue(57), 0);
    EXPECT_EQ(Calls().Take(), std::vector<std::string>{"Unmap(57)"});
    EXPECT_FALSE(gpu.rings.Contains(Common::SlotId{56}));
}

// ---- Workloads and the clock --------------------------------------------------------------------

TEST(GnmWorkloads, AnswersByTheirArguments) {
    // Starts as 7, a value none of these calls stores, so a write shows and so does its absence:
    // slot 16 stores 0 with the answer 1, while a refused stream keeps its 7.
    u64 workload = 7;
    EXPECT_EQ(sceGnmBeginWorkload(15, &workload), 0);
    EXPECT_EQ(workload, 1u);
    EXPECT_EQ(sceGnmBeginWorkload(16, &workload), 1);
    EXPECT_EQ(workload, 0u);
    EXPECT_EQ(sceGnmBeginWorkload(0, nullptr), 3);

    u32 stream = 7;
    EXPECT_EQ(sceGnmCreateWorkloadStream(0, &stream), 3);
    EXPECT_EQ(sceGnmCreateWorkloadStream(0x1234, nullptr), 3);
    EXPECT_EQ(stream, 7u);
    EXPECT_EQ(sceGnmCreateWorkloadStream(0x1234, &stream), 0);
    EXPECT_EQ(stream, 1u);

    // Workloads 1 to 2^60 - 1 are accepted. 0 and values with bit 60 or a higher one set get 2;
    // the rows stand on both sides of each limit.
    for (const auto& [value, result] : std::vector<std::pair<u64, s32>>{
             {0, 2}, {1, 0}, {(u64{1} << 60) - 1, 0}, {u64{1} << 60, 2}, {~u64{0}, 2}}) {
        EXPECT_EQ(sceGnmEndWorkload(value), result) << value;
    }
    EXPECT_EQ(sceGnmGetGpuCoreClockFrequency(), 800000000u);
}

// ---- Graphics-core events -----------------------------------------------------------------------

void Signal(InterruptId id) {
    Common::Singleton<Platform::IrqController>::Instance()->Signal(id);
}

class GnmEvents : public SubmitTest {
protected:
    void SetUp() override {
        SubmitTest::SetUp();
        ASSERT_EQ(Libraries::Kernel::sceKernelCreateEqueue(&queue, "gnm events"), 0);
    }
    void TearDown() override {
        // Deleting the queue also unregisters the handlers its events brought, so none stays in
        // the process-wide controller for the next test.
        Libraries::Kernel::sceKernelDeleteEqueue(queue);
        SubmitTest::TearDown();
    }

    // The events the queue has triggered now.
    std::vector<GuestKernelEvent> Poll() {
        GuestKernelEvent events[4]{};
        int count = 0;
        // A timeout of 0 looks without waiting. The return code is ignored because an empty queue
        // is a normal answer; `count` then stays 0 and the vector is empty.
        u32 timeout = 0;
        Libraries::Kernel::sceKernelWaitEqueue(queue, events, 4, &count, &timeout);
        return {events, events + count};
    }

    s64 queue = 0;
    int user_data = 0;
};

TEST_F(GnmEvents, AnEndOfPipeInterruptWakesTheWaitingGame) {
    ASSERT_EQ(sceGnmAddEqEvent(queue, 64, &user_data), 0);
    GuestKernelEvent delivered{};
    int count = 0;
    // The signal may come before or after the thread starts to wait; the event is added already,
    // so it is kept for the queue either way. The wait has no timeout, so a lost signal would hang
    // the test instead of failing it.
    std::thread game([&] {
        EXPECT_EQ(Libraries::Kernel::sceKernelWaitEqueue(queue, &delivered, 1, &count, nullptr), 0);
    });
    Signal(InterruptId::GfxEop);
    game.join();
    ASSERT_EQ(count, 1);
    EXPECT_EQ(delivered.ident, 64u);
    EXPECT_EQ(delivered.filter, -14);
    EXPECT_EQ(delivered.data, 64u);
    EXPECT_EQ(delivered.udata, &user_data);
    EXPECT_EQ(sceGnmGetEqEventType(&delivered), 64u);
}

TEST_F(GnmEvents, ComputeReleasesTriggerAndTheOtherInterruptsDoNot) {
    // Ids are accepted even where no interrupt triggers them: 20 can be added, yet signalling 20
    // delivers nothing. Polling after each signal tells which one delivered an event if any did.
    for (const u64 id : {0, 6, 8, 9, 20}) {
        ASSERT_EQ(sceGnmAddEqEvent(queue, id, &user_data), 0) << id;
    }
    for (const InterruptId id : {InterruptId::GfxFlip, InterruptId::GpuIdle,
                                 static_cast<InterruptId>(20)}) {
        Signal(id);
        EXPECT_TRUE(Poll().empty()) << static_cast<u32>(id);
    }
    Signal(InterruptId::Compute6RelMem);
    const std::vector<GuestKernelEvent> events = Poll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].ident, 6u);
    EXPECT_EQ(events[0].data, 6u);
}

TEST_F(GnmEvents, AddingAnEventAgainUpdatesItAndKeepsItsOneHandler) {
    int other = 0;
    ASSERT_EQ(sceGnmAddEqEvent(queue, 64, &user_data), 0);
    // Same queue and id, so the second call replaces the user data instead of adding an entry; one
    // signal then gives one event, carrying `&other`.
    ASSERT_EQ(sceGnmAddEqEvent(queue, 64, &other), 0);
    Signal(InterruptId::GfxEop);
    const std::vector<GuestKernelEvent> events = Poll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].udata, &other);
}

TEST_F(GnmEvents, DeletedEventsAndQueuesAreLeftAlone) {
    ASSERT_EQ(sceGnmAddEqEvent(queue, 64, &user_data), 0);
    ASSERT_EQ(sceGnmDeleteEqEvent(queue, 64), 0);
    Signal(InterruptId::GfxEop);
    EXPECT_TRUE(Poll().empty());
    ASSERT_EQ(sceGnmAddEqEvent(queue, 64, &user_data), 0) << "added again after its deletion";
    Signal(InterruptId::GfxEop);
    EXPECT_EQ(Poll().size(), 1u);

    s64 doomed = 0;
    ASSERT_EQ(Libraries::Kernel::sceKernelCreateEqueue(&doomed, "doomed"), 0);
    ASSERT_EQ(sceGnmAddEqEvent(doomed, 64, &user_data), 0);
    ASSERT_EQ(Libraries::Kernel::sceKernelDeleteEqueue(doomed), 0);
    // Both queues had id 64 added. The signal must pass over the deleted one without using it and
    // still reach the live one, whose event was added again above.
    Signal(InterruptId::GfxEop);
    EXPECT_EQ(Poll().size(), 1u) << "the live queue's event still arrives";
}

size_t HandlerCount(InterruptId id) {
    return Common::Singleton<Platform::IrqController>::Instance()->HandlerCount(id);
}

// A deleted queue's handlers go with it; they would otherwise run on every signal for ever.
TEST_F(GnmEvents, DeletingAQueueUnregistersItsHandlers) {
    // Counts are compared with this starting point and not with 0, since the controller outlives
    // each test.
    const size_t eop = HandlerCount(InterruptId::GfxEop);
    const size_t compute = HandlerCount(InterruptId::Compute6RelMem);
    // Repeating shows that nothing adds up. Each round ends with the dead handle refused by the
    // same code as a queue that never existed.
    for (int round = 0; round < 3; ++round) {
        s64 doomed = 0;
        ASSERT_EQ(Libraries::Kernel::sceKernelCreateEqueue(&doomed, "doomed"), 0);
        ASSERT_EQ(sceGnmAddEqEvent(doomed, 64, &user_data), 0);
        ASSERT_EQ(sceGnmAddEqEvent(doomed, 6, &user_data), 0);
        EXPECT_EQ(HandlerCount(InterruptId::GfxEop), eop + 1);
        EXPECT_EQ(HandlerCount(InterruptId::Compute6RelMem), compute + 1);
        ASSERT_EQ(Libraries::Kernel::sceKernelDeleteEqueue(doomed), 0);
        EXPECT_EQ(HandlerCount(InterruptId::GfxEop), eop);
        EXPECT_EQ(HandlerCount(InterruptId::Compute6RelMem), compute);
        EXPECT_EQ(sceGnmDeleteEqEvent(doomed, 64), static_cast<s32>(0x80020009));
    }
    ASSERT_EQ(sceGnmAddEqEvent(queue, 64, &user_data), 0);
    Signal(InterruptId::GfxEop);
    EXPECT_EQ(Poll().size(), 1u) << "the live queue keeps its handler";
    ASSERT_EQ(sceGnmDeleteEqEvent(queue, 64), 0);
    EXPECT_EQ(HandlerCount(InterruptId::GfxEop), eop);
}

TEST_F(GnmEvents, UnknownQueuesAndIdsAbove64AreRefused) {
    // 0x80020009 answers an unknown queue and 0x80020016 an id above 64. Adding and deleting give
    // the same code for the same mistake.
    EXPECT_EQ(sceGnmAddEqEvent(0x7FFFFFFF, 64, &user_data), static_cast<s32>(0x80020009));
    EXPECT_EQ(sceGnmDeleteEqEvent(0x7FFFFFFF, 64), static_cast<s32>(0x80020009));
    std::vector<std::string> lines;
    s32 result = 0;
    lines = LoggedBy([&] { result = sceGnmAddEqEvent(queue, 65, &user_data); });
    EXPECT_EQ(result, static_cast<s32>(0x80020016));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "<Trace> sceGnmAddEqEvent: called",
                         "<Error> FindEventQueue: Interrupt id 65 is above 64"}));
    EXPECT_EQ(sceGnmDeleteEqEvent(queue, 65), static_cast<s32>(0x80020016));
    EXPECT_TRUE(Poll().empty());
}

} // namespace
