/*
 * Checks the interrupt controller directly in this process and, where an operation may stop the
 * process, through a small child program whose exit code and output are read. Most in-process
 * tests register tagged handlers from a Recorder and compare its log, so one comparison shows
 * which handlers ran, for which id and in what order. Persistent handlers are kept per id and
 * owner until they are unregistered, while a one-shot is used up by one signal. The last test has
 * four threads register, signal and unregister on the same ids to look for handlers that overlap.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/platform.h"
#include "tests/support/child_process.h"

namespace {

using orvex::test::RunChild;
using Platform::InterruptId;
using Platform::IrqController;

const std::string kProbe = IRQ_PROBE_PATH;

// Handlers that append their tag to one log.
struct Recorder {
    std::vector<std::string> log;
    // The handler keeps a pointer to this Recorder, which therefore has to exist whenever the id
    // is signalled. The log has no lock, so it suits signals from one thread. An entry looks like
    // "first:8", where 8 is the number of GfxFlip.
    Platform::IrqHandler Tag(std::string tag) {
        return [this, tag](InterruptId id) {
            log.push_back(tag + ":" + std::to_string(static_cast<u32>(id)));
        };
    }
};

TEST(IrqController, OneShotHandlersRunOnePerSignalInRequestOrder) {
    auto irq = std::make_unique<IrqController>();
    Recorder rec;
    irq->RegisterOnce(InterruptId::GfxFlip, rec.Tag("first"));
    irq->RegisterOnce(InterruptId::GfxFlip, rec.Tag("second"));
    irq->Signal(InterruptId::GfxFlip);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"first:8"}));
    irq->Signal(InterruptId::GfxFlip);
    // Both requests are used up by now, so this third signal adds nothing to the log.
    irq->Signal(InterruptId::GfxFlip);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"first:8", "second:8"}));
}

TEST(IrqController, PersistentHandlersRunBeforeTheOneShot) {
    auto irq = std::make_unique<IrqController>();
    Recorder rec;
    irq->RegisterOnce(InterruptId::GfxEop, rec.Tag("once"));
    // Registered after the one-shot and still run before it: the kind of handler decides, not the
    // order of registration. A null owner is accepted as a key.
    irq->Register(InterruptId::GfxEop, rec.Tag("always"), nullptr);
    irq->Signal(InterruptId::GfxEop);
    irq->Signal(InterruptId::GfxEop);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"always:64", "once:64", "always:64"}));
}

TEST(IrqController, OwnersAreKeysPerId) {
    auto irq = std::make_unique<IrqController>();
    Recorder rec;
    // Only the addresses of these variables matter: they serve as owner keys, and their values are
    // not used.
    int queue_a = 0, queue_b = 0, stranger = 0;
    irq->Register(InterruptId::GfxEop, rec.Tag("a"), &queue_a);
    irq->Register(InterruptId::Compute2RelMem, rec.Tag("a"), &queue_a); // same owner, other id
    irq->Register(InterruptId::GfxEop, rec.Tag("b"), &queue_b);
    irq->Unregister(InterruptId::GfxEop, &stranger); // never registered: nothing changes
    irq->Signal(InterruptId::GfxEop);
    EXPECT_EQ(rec.log.size(), 2u);
    irq->Unregister(InterruptId::GfxEop, &queue_a);
    irq->Signal(InterruptId::GfxEop);
    irq->Signal(InterruptId::Compute2RelMem);
    // The two entries from before, then b on GfxEop and a on Compute2RelMem. Removing queue_a from
    // one id left its registration on the other.
    EXPECT_EQ(rec.log.size(), 4u);
    EXPECT_EQ(rec.log[2], "b:64");
    EXPECT_EQ(rec.log[3], "a:2");
    // Removed owners may register again.
    irq->Register(InterruptId::GfxEop, rec.Tag("a again"), &queue_a);
    irq->Signal(InterruptId::GfxEop);
    // 4 + 2: b and the handler registered again for queue_a.
    EXPECT_EQ(rec.log.size(), 6u);
}

TEST(IrqController, SignalsAreNotRemembered) {
    auto irq = std::make_unique<IrqController>();
    Recorder rec;
    irq->Signal(InterruptId::GpuIdle); // no handlers: only logs
    irq->Register(InterruptId::GpuIdle, rec.Tag("late"), nullptr);
    irq->RegisterOnce(InterruptId::GpuIdle, rec.Tag("late once"));
    EXPECT_TRUE(rec.log.empty());
    // The first signal came before both registrations and counts for neither; this one runs them,
    // the persistent one first.
    irq->Signal(InterruptId::GpuIdle);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"late:9", "late once:9"}));
}

TEST(IrqController, IdsUpTo64AreAcceptedAndLargerOnesStop) {
    // No handler runs in these cases, so "returned" is the whole output. For unregister this also
    // covers an owner that was never registered.
    for (const char* op : {"register", "register_once", "unregister", "signal"}) {
        const auto ok = RunChild(kProbe, {op, "64"});
        EXPECT_EQ(ok.exit_code, 0) << op << "\n" << ok.err;
        EXPECT_EQ(ok.out, "returned\n") << op;
    }
    const struct {
        const char* op;
        const char* message;
    } refusals[] = {
        {"register", "Assertion Failed!\nInvalid IRQ number"},
        {"register_once", "Assertion Failed!\nInvalid IRQ number"},
        {"unregister", "Assertion Failed!\nInvalid IRQ number"},
        {"signal", "Assertion Failed!\nUnexpected IRQ signaled"},
    };
    for (const auto& c : refusals) {
        const auto r = RunChild(kProbe, {c.op, "65"});
        EXPECT_EQ(r.exit_code, 23) << c.op << "\n" << r.err;
        // The probe prints "returned" after its operation, so an empty output shows that it did
        // not get past it. 65 is the first id beyond the range.
        EXPECT_EQ(r.out, "") << c.op;
        EXPECT_NE(r.err.find("GPU [Debug] <Critical>"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.op << "\n" << r.err;
        EXPECT_NE(r.err.find("STOP: GPU library assertion failed (see GPU log above)"),
                  std::string::npos);
    }
}

// Owner and id are the same in both calls. The same owner on two different ids is allowed, as
// OwnersAreKeysPerId shows.
TEST(IrqController, SameOwnerTwiceOnOneIdStops) {
    const auto r = RunChild(kProbe, {"register_twice", "64"});
    EXPECT_EQ(r.exit_code, 23) << r.err;
    EXPECT_NE(r.err.find("Assertion Failed!\nThe handler is already registered!"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(IrqController, SignalLogsTheIdsNameAtTrace) {
    const auto named = RunChild(kProbe, {"signal", "8"}, {.env = {{"ORVEX_GPU_LOG", "trace"}}});
    EXPECT_EQ(named.exit_code, 0);
    EXPECT_NE(named.err.find("GPU [Core] <Trace> platform.cpp:"), std::string::npos) << named.err;
    EXPECT_NE(named.err.find(" Signal: IRQ signaled: GfxFlip\n"), std::string::npos) << named.err;
    // Id 10 is in range but has no name: the line is still logged and ends after the colon and the
    // space.
    const auto unnamed = RunChild(kProbe, {"signal", "10"}, {.env = {{"ORVEX_GPU_LOG", "trace"}}});
    EXPECT_NE(unnamed.err.find(" Signal: IRQ signaled: \n"), std::string::npos) << unnamed.err;
    const auto quiet = RunChild(kProbe, {"signal", "8"});
    EXPECT_EQ(quiet.err, "");
}

// Handlers of one id never overlap, registrations wait for running handlers, and ids are
// independent: four threads per id hammer every id at once.
TEST(IrqController, OneIdIsSerialisedAcrossThreads) {
    auto irq = std::make_unique<IrqController>();
    constexpr u32 kIds = IrqController::NumIds;
    constexpr int kSignals = 200;
    std::vector<std::atomic<int>> inside(kIds);
    std::vector<std::atomic<int>> overlaps(kIds);
    std::vector<std::atomic<int>> calls(kIds);
    // One element per id and thread gives each registration its own key, since the same owner
    // twice on an id would stop the process. Thread 2 on id 5 uses owners[5 * 4 + 2] = owners[22].
    std::vector<int> owners(kIds * 4);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // The threads wait here until all four exist, so that they work on the same ids at the
            // same time.
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (u32 id = 0; id < kIds; ++id) {
                const InterruptId iid{id};
                irq->Register(
                    iid,
                    [&, id](InterruptId) {
                        // fetch_add returns the count from before this call, so anything but 0
                        // means that another handler of this id has not left yet.
                        if (inside[id].fetch_add(1) != 0) {
                            overlaps[id]++;
                        }
                        calls[id]++;
                        inside[id].fetch_sub(1);
                    },
                    &owners[id * 4 + t]);
                irq->RegisterOnce(iid, [&, id](InterruptId) { calls[id]++; });
                for (int i = 0; i < kSignals; ++i) {
                    irq->Signal(iid);
                }
                irq->Unregister(iid, &owners[id * 4 + t]);
            }
        });
    }
    go.store(true);
    for (auto& thread : threads) {
        thread.join();
    }
    for (u32 id = 0; id < kIds; ++id) {
        EXPECT_EQ(overlaps[id].load(), 0) << id;
        // Each of the 4 one-shots ran exactly once; persistent handlers ran at least on their own
        // signals.
        EXPECT_GE(calls[id].load(), 4 + 4 * kSignals) << id;
    }
}

} // namespace
