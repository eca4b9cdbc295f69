// Draw preparation without a device: the packet walk, the worker count, the arena, the memo key and
// the submission queue with its scanner, re-base and collection, over a key builder that has no
// programs (so every slot a worker reaches is refused).
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/core_services.h"
#include "shader_recompiler/resource.h"
#include "tests/support/fresh_process.h"
#include "tests/support/pm4_stream.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/pm4_opcodes.h"
#include "video_core/amdgpu/pm4_walk.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_draw_prep.h"
#include "tests/video_core/renderer_vulkan/draw_prep/no_programs.h"

namespace {

using DrawPrepTest::NoPrograms;

using AmdGpu::PM4ItOpcode;
using orvex::test::Pm4Stream;
using PrepClockPoint = Vulkan::PrepStatsWindow::Clock::time_point;
using Vulkan::DrawPreparation;
using VideoCore::PreparedDraw;

// Offsets in a SetContextReg packet count from here in reg_array: offset 0x300 is entry 0xA300.
constexpr u32 SetContextRegBase = 0xA000;
// The same for SetShReg: offset 0x4D is entry 0x2C4D.
constexpr u32 SetShRegBase = 0x2C00;

// Builds a bare type-3 header, for packets whose count must not match the words that follow. The
// count is the number of body words less one, in 14 bits: a count of 1 announces two body words,
// and 0x3FFF is the largest that fits.
u32 Header(PM4ItOpcode opcode, u32 count) {
    return 3u << 30 | (count & 0x3FFF) << 16 | static_cast<u32>(opcode) << 8;
}

Pm4Stream& Draw(Pm4Stream& stream) {
    return stream.Packet(PM4ItOpcode::DrawIndexAuto, {3, 2});
}

// The register file and hash the command processor reaches by applying `commands` to `regs`.
u64 Replay(AmdGpu::Regs& regs, u64 hash, std::span<const u32> commands) {
    // The hash is this function's own copy, folded in place through the capture, while regs is the
    // caller's object and keeps the changes. Calls can therefore be chained by passing the
    // returned hash and the same registers to the next one.
    AmdGpu::WalkPackets(commands, [&](const AmdGpu::PM4Header* header) {
        AmdGpu::ApplyGraphicsRegisterPacket(regs, header, hash, nullptr);
    });
    return hash;
}

// Waits, with a generous bound, until `done` holds.
template <typename Done>
bool Eventually(Done&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
    // The condition is tested before the clock, so one that already holds returns at once, and one
    // that comes true during the last sleep still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    return true;
}

TEST(DrawPrepWalk, CountsDrawPacketsAsTheCommandProcessorStepsThem) {
    struct Case {
        const char* name;
        std::vector<u32> words;
        u32 draws;
    };
    std::vector<Case> cases;
    {
        Pm4Stream s;
        Draw(s).Filler();
        s.Packet(PM4ItOpcode::DrawIndex2, {0, 0, 0, 3, 0});
        s.Packet(PM4ItOpcode::DrawIndexOffset2, {0, 0, 3, 0});
        s.SetRegs(PM4ItOpcode::SetContextReg, 0x10, {1});
        cases.push_back({"the three draw opcodes among others", s.words, 3});
    }
    {
        // A count of 0x3FFF is a body of 0x4000 words: the draw headers inside it are data.
        std::vector<u32> words{Header(PM4ItOpcode::Nop, 0x3FFF)};
        // Every body word looks like a draw header. A walk that took the body for shorter than it
        // is would count some of them, so the expected 1 can only come from the draw appended
        // behind the body.
        for (u32 i = 0; i < 0x4000; ++i) {
            words.push_back(Header(PM4ItOpcode::DrawIndexAuto, 1));
        }
        Pm4Stream after;
        Draw(after);
        words.insert(words.end(), after.words.begin(), after.words.end());
        cases.push_back({"a count of 0x3FFF", words, 1});
    }
    {
        Pm4Stream s;
        Draw(s);
        // A count of 4 announces five body words but only one follows, so this packet is not
        // counted and the complete draw before it still is.
        s.words.push_back(Header(PM4ItOpcode::DrawIndex2, 4));
        s.words.push_back(0);
        cases.push_back({"a draw cut off by the end", s.words, 1});
    }
    {
        Pm4Stream s;
        Draw(s);
        s.Raw(0x00000000); // type 0 ends the walk
        Draw(s);
        cases.push_back({"a type-0 header", s.words, 1});
    }
    cases.push_back({"an empty list", {}, 0});
    for (const Case& c : cases) {
        EXPECT_EQ(Vulkan::CountDrawPackets(c.words), c.draws) << c.name;
    }
    // A limit ends the count at that many draws.
    Pm4Stream five;
    for (int i = 0; i < 5; ++i) {
        Draw(five);
    }
    // The stream has five draws: a limit of 3 cuts the count short, a limit equal to the number of
    // draws changes nothing, and a limit of 0 counts none.
    EXPECT_EQ(Vulkan::CountDrawPackets(five.words, 3), 3u);
    EXPECT_EQ(Vulkan::CountDrawPackets(five.words, 5), 5u);
    EXPECT_EQ(Vulkan::CountDrawPackets(five.words, 0), 0u);
}

// A negative setting or one that is no number gives 0 workers, and one above 16 is cut to 16. A
// setting is not held to the processor count, as 16 workers on 2 CPUs show. Only an unset value
// looks at the CPUs, and even a single CPU then gets one worker.
TEST(DrawPrepWorkers, CountFromTheSettingOrTheCpus) {
    struct Case {
        const char* value;
        u32 cpus;
        u32 workers;
    } cases[] = {
        {"0", 24, 0},  {"-1", 24, 0},    {"x", 24, 0},     {"40", 1, 16},   {"16", 2, 16},
        {"3", 24, 3},  {nullptr, 1, 1},  {nullptr, 2, 1},  {nullptr, 24, 8}, {nullptr, 9, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vulkan::PrepWorkerCount(c.value, c.cpus), c.workers)
            << (c.value ? c.value : "unset") << " with " << c.cpus << " CPUs";
    }
}

TEST(DrawPrepArena, AlignsCopiesAndGivesLargeArraysTheirOwnBlock) {
    Vulkan::FlatArena arena;
    const u8 bytes[3] = {1, 2, 3};
    const u64 words[2] = {0x1122334455667788ull, 9};
    const u8* small = arena.AppendArray(bytes, 3);
    // The three bytes before it take up one dword, so the next free place is byte 4. That is no
    // multiple of 8, and the u64 array moves on to byte 8.
    const u64* aligned = arena.AppendArray(words, 2);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 8, 0u);
    EXPECT_EQ(std::memcmp(small, bytes, 3), 0);
    EXPECT_EQ(aligned[0], words[0]);
    EXPECT_EQ(reinterpret_cast<const u8*>(aligned) - small, 8) << "the next even dword";
    ASSERT_EQ(arena.Blocks().size(), 1u);
    EXPECT_EQ(arena.BlockSize(0), Vulkan::FlatArena::BlockDwords);

    // Five dwords more than an ordinary block holds, so the array cannot share one and must get a
    // block made to its size.
    std::vector<u32> big(Vulkan::FlatArena::BlockDwords + 5, 7);
    const u32* copy = arena.AppendArray(big.data(), big.size());
    ASSERT_EQ(arena.Blocks().size(), 2u);
    EXPECT_EQ(arena.BlockSize(1), big.size()) << "exactly its size";
    EXPECT_EQ(copy, arena.Blocks()[1].get());
    EXPECT_EQ(copy[big.size() - 1], 7u);
    // One byte would still fit in the first block, but appending never goes back to an earlier
    // block, and the large array's block has no room left.
    arena.AppendArray(bytes, 1);
    ASSERT_EQ(arena.Blocks().size(), 3u) << "the next append opens a fresh block";
    EXPECT_EQ(arena.BlockSize(2), Vulkan::FlatArena::BlockDwords);
    // An empty array gives null and opens no block, which is why three blocks are taken below and
    // not four.
    EXPECT_EQ(arena.AppendArray(bytes, 0), nullptr);

    // Taking the blocks empties the arena; from here on they belong to the caller.
    const auto taken = arena.TakeBlocks();
    EXPECT_EQ(taken.size(), 3u);
    EXPECT_TRUE(arena.Blocks().empty());
}

TEST(DrawPrepMemoKey, MixesTheDescriptorAndTheResourceFlags) {
    // Eight different dwords, so that leaving one out or swapping two would change the key. The
    // expected keys are fixed numbers, so any change to the mixing shows up here, even one that is
    // consistent with itself.
    AmdGpu::Image sharp{};
    sharp.dword = {0x11111111, 0x22222222, 0x33333333, 0x44444444,
                   0x55555555, 0x66666666, 0x77777777, 0x88888888};
    Shader::ImageResource resource{};
    EXPECT_EQ(Vulkan::ImageMemoKey(sharp, resource), 0x4fb1f054dfae5cffull);
    resource.is_written = 1;
    resource.is_array = 1;
    EXPECT_EQ(Vulkan::ImageMemoKey(sharp, resource), 0x4506020335cf7cfcull);
    // The flags add up: this third key is for written, array and depth together.
    resource.is_depth = 1;
    EXPECT_EQ(Vulkan::ImageMemoKey(sharp, resource), 0x95e40520ba88656full);
}

// Holds what stands in for the command processor: its live registers and hash, handed to
// BeginSubmission. Each test makes its own DrawPreparation as a local, so its threads are gone
// before the builder and the registers here are destroyed.
class DrawPrepQueue : public ::testing::Test {
protected:
    void SetUp() override {
        live->SetDefaults();
        // The mask is global to the process. Restoring it in TearDown keeps a bit set by one test
        // from reaching the next, even when an assertion leaves the test early.
        saved_mask = runtime_disabled_optimizations.load();
    }
    void TearDown() override {
        runtime_disabled_optimizations.store(saved_mask);
    }

    // Builds and queues in one step. The sequence number is the one BeginSubmission must name
    // later, and the returned pointer keeps the submission readable after the queue has dropped
    // it.
    std::shared_ptr<DrawPreparation::Submission> Submit(DrawPreparation& prep, u64 seq,
                                                         std::span<const u32> commands) {
        auto submission = prep.Build(commands);
        prep.Enqueue(seq, submission);
        return submission;
    }

    NoPrograms builder;
    std::unique_ptr<AmdGpu::Regs> live = std::make_unique<AmdGpu::Regs>();
    u64 live_hash = 0x1234;
    u64 saved_mask = 0;
};

TEST_F(DrawPrepQueue, WithoutWorkersNothingIsBuiltOrHandedOut) {
    DrawPreparation prep{builder, 0, 4};
    Pm4Stream s;
    Draw(s);
    // With no workers Build returns null, so Enqueue has to accept null, and the whole begin, next
    // and end sequence must still run without a submission.
    EXPECT_EQ(prep.Build(s.words), nullptr);
    prep.Enqueue(0, nullptr);
    prep.BeginSubmission(0, *live, live_hash);
    EXPECT_EQ(prep.NextDraw(), nullptr);
    prep.EndSubmission();
    EXPECT_EQ(prep.NumWorkers(), 0u);
}

TEST_F(DrawPrepQueue, ScannerReplaysTheStreamAndCollectFoldsIt) {
    DrawPreparation prep{builder, 2, 4};
    Pm4Stream first;
    first.SetRegs(PM4ItOpcode::SetContextReg, 0x202, {0xCC0010});
    Draw(first);
    first.SetRegs(PM4ItOpcode::SetShReg, 0x4C, {0xABCD, 0x1234});
    Pm4Stream second;
    // The clear in the second stream makes its delta a full reset, so folding it must bring back
    // the defaults as well as the single register written after it.
    second.Packet(PM4ItOpcode::ClearState, {0});
    second.SetRegs(PM4ItOpcode::SetContextReg, 0x203, {7});
    Draw(second);
    Draw(second);
    // No packets at all: its start and end hash must both equal the end hash of the submission
    // before it.
    Pm4Stream empty;

    const auto a = Submit(prep, 10, first.words);
    const auto b = Submit(prep, 11, second.words);
    const auto c = Submit(prep, 12, empty.words);
    ASSERT_EQ(a->num_draws, 1u);
    ASSERT_EQ(b->num_draws, 2u);
    ASSERT_EQ(c->num_draws, 0u);

    live->reg_array[SetContextRegBase + 0x300] = 0x55; // survives no full reset
    // Only submission 10 is begun, and its registers and hash are where the scan starts. 11 and 12
    // are scanned ahead from there, each from the state the one before it ends in.
    prep.BeginSubmission(10, *live, live_hash);
    // The hashes and deltas read below are written by the scanner, so they may be read only after
    // this wait.
    prep.WaitScanned(12);
    // The command processor's own replay.
    auto expect = std::make_unique<AmdGpu::Regs>(*live);
    // Replays into the same registers twice, first from live_hash and then from after_a, just as
    // the scanner has to chain the submissions.
    const u64 after_a = Replay(*expect, live_hash, first.words);
    EXPECT_EQ(a->start_hash, live_hash);
    EXPECT_EQ(a->end_hash, after_a);
    EXPECT_EQ(b->start_hash, after_a);
    const u64 after_b = Replay(*expect, after_a, second.words);
    EXPECT_EQ(b->end_hash, after_b);
    EXPECT_TRUE(b->delta.full_reset);
    EXPECT_EQ(c->start_hash, after_b);
    EXPECT_EQ(c->end_hash, after_b);
    // Every slot the workers reach is refused: the builder has no programs.
    EXPECT_TRUE(Eventually([&] { return b->draws[1].LoadState() != PreparedDraw::Empty; }));
    EXPECT_EQ(b->draws[1].LoadState(), PreparedDraw::Refused);

    EXPECT_EQ(prep.NextDraw(), &a->draws[0]);
    // The second call gives null although 11 has draws waiting, because slots come only from the
    // submission that was begun.
    EXPECT_EQ(prep.NextDraw(), nullptr);
    prep.EndSubmission();
    // Ending 10 folds its delta into the base, which now stands at the start of 11. The marker at
    // 0x300 is still there since the first stream resets nothing.
    EXPECT_EQ(prep.BaseSeq(), 11u);
    EXPECT_EQ(prep.BaseHash(), after_a);
    EXPECT_EQ(prep.BaseRegs().reg_array[SetShRegBase + 0x4D], 0x1234u);
    EXPECT_EQ(prep.BaseRegs().reg_array[SetContextRegBase + 0x300], 0x55u);

    // The live registers were never moved on by either stream. The match with the replay below can
    // therefore come only from the folded deltas, not from a fresh copy of what is passed here.
    prep.BeginSubmission(11, *live, after_a);
    prep.EndSubmission();
    EXPECT_EQ(prep.BaseSeq(), 12u);
    EXPECT_EQ(prep.BaseHash(), after_b);
    EXPECT_EQ(std::memcmp(&prep.BaseRegs(), expect.get(), sizeof(AmdGpu::Regs)), 0)
        << "the folded deltas, the reset's defaults included, equal the replay";
    EXPECT_EQ(prep.BaseRegs().reg_array[SetContextRegBase + 0x300], 0u) << "reset to default";
    // Submission 12 alone is left, queued but never begun.
    EXPECT_EQ(prep.QueueSize(), 1u);
    EXPECT_EQ(prep.Rebases(), 0u);

}

TEST_F(DrawPrepQueue, MaskBit13HandsOutNoSlotButConsumesIt) {
    DrawPreparation prep{builder, 1, 4};
    Pm4Stream s;
    Draw(s);
    Draw(s);
    Draw(s);
    const auto a = Submit(prep, 0, s.words);
    prep.BeginSubmission(0, *live, live_hash);
    runtime_disabled_optimizations.fetch_or(u64{1} << 13);
    // Returns null but still moves past draw 0, so the next call gives draw 1. If the skipped draw
    // were not consumed, every later draw would be paired with the slot of the one before it.
    EXPECT_EQ(prep.NextDraw(), nullptr);
    runtime_disabled_optimizations.fetch_and(~(u64{1} << 13));
    EXPECT_EQ(prep.NextDraw(), &a->draws[1]);
    EXPECT_EQ(prep.NextDraw(), &a->draws[2]);
    EXPECT_EQ(prep.NextDraw(), nullptr);
    // The workers went on preparing every draw. Wait before the submission ends: an ended one is
    // collected, and a worker that had not claimed it yet never prepares it.
    for (u32 i = 0; i < a->num_draws; ++i) {
        EXPECT_TRUE(Eventually([&] { return a->draws[i].LoadState() != PreparedDraw::Empty; }))
            << "draw " << i;
    }
    prep.EndSubmission();
}

// A command list of more draws than one submission has slots for: the first draws get slots, the
// rest take the unprepared road.
TEST_F(DrawPrepQueue, DrawsPastTheSlotsOfOneSubmissionGetNone) {
    DrawPreparation prep{builder, 1, 4};
    constexpr u32 max = DrawPreparation::MaxSlotsPerSubmission;
    Pm4Stream s;
    // Ten draws more than there are slots; the count stops at the limit, so num_draws and
    // num_slots agree.
    for (u32 i = 0; i < max + 10; ++i) {
        Draw(s);
    }
    const auto a = Submit(prep, 0, s.words);
    EXPECT_EQ(a->num_draws, max) << "counted up to the slots";
    EXPECT_EQ(a->num_slots, max);
    // The slot storage of one submission stays within 16 MiB; the product is taken in 64 bits so
    // that it cannot wrap.
    EXPECT_LE(u64{a->draws_capacity} * sizeof(PreparedDraw), u64{16} << 20);
    prep.BeginSubmission(0, *live, live_hash);
    u32 handed = 0;
    while (prep.NextDraw() != nullptr) {
        ++handed;
    }
    EXPECT_EQ(handed, max);
    prep.EndSubmission();
}

// Submissions hold a bounded number of slots between them, queued or kept for reuse: one built past
// the bound gets none, and slots let go serve the next ones.
TEST_F(DrawPrepQueue, SubmissionsShareABoundedNumberOfSlots) {
    DrawPreparation prep{builder, 1, 4};
    constexpr u32 max = DrawPreparation::MaxSlotsPerSubmission;
    static_assert(DrawPreparation::MaxHeldSlots == 4 * u64{max});
    Pm4Stream s;
    for (u32 i = 0; i < max; ++i) {
        Draw(s);
    }
    // These pointers keep all five submissions alive, so none of their slots can be reused while
    // the bound is tested. Submissions 0 to 3 take max slots each, which is the whole bound of
    // four times max, and submission 4 finds none left.
    std::vector<std::shared_ptr<DrawPreparation::Submission>> queued;
    for (u64 seq = 0; seq < 5; ++seq) {
        queued.push_back(Submit(prep, seq, s.words));
    }
    EXPECT_EQ(queued[3]->num_slots, max);
    EXPECT_EQ(queued[4]->num_slots, 0u) << "past the bound";
    EXPECT_EQ(prep.HeldSlots(), DrawPreparation::MaxHeldSlots);
    // Runs every submission through, the one without slots too, so that the queue lets go of them
    // all.
    for (u64 seq = 0; seq < 5; ++seq) {
        prep.BeginSubmission(seq, *live, live_hash);
        prep.WaitScanned(seq);
        prep.EndSubmission();
    }
    queued.clear();
    // Once the worker has let go of the last one it walked too.
    EXPECT_TRUE(Eventually([&] { return prep.Build(s.words)->num_slots == max; }))
        << "the slots let go serve again";
    EXPECT_LE(prep.HeldSlots(), DrawPreparation::MaxHeldSlots);
}

TEST_F(DrawPrepQueue, WithASlotWaitEachDrawIsHandedOutOnceItsWorkerIsDone) {
    DrawPreparation prep{builder, 1, 4};
    // With this set, NextDraw itself waits for the worker, so the state below can be read once
    // without polling. Thirty seconds is far more than a refusal takes, so the wait should end by
    // the worker's result and not by the time limit.
    prep.SetSlotWait(std::chrono::seconds{30});
    Pm4Stream s;
    for (int i = 0; i < 8; ++i) {
        Draw(s);
    }
    const auto a = Submit(prep, 0, s.words);
    prep.BeginSubmission(0, *live, live_hash);
    for (u32 i = 0; i < a->num_draws; ++i) {
        const PreparedDraw* slot = prep.NextDraw();
        ASSERT_EQ(slot, &a->draws[i]);
        EXPECT_EQ(slot->LoadState(), PreparedDraw::Refused) << "draw " << i;
    }
    prep.EndSubmission();
}

TEST_F(DrawPrepQueue, RebasesOnlyBeyondALagOf64) {
    DrawPreparation prep{builder, 1, 4};
    Pm4Stream s;
    s.SetRegs(PM4ItOpcode::SetContextReg, 0x203, {3});
    std::vector<std::shared_ptr<DrawPreparation::Submission>> kept;
    for (u64 seq = 0; seq <= 70; ++seq) {
        kept.push_back(Submit(prep, seq, s.words));
    }
    // Submission 0 is older than the first one begun: it is never scanned and stays in front.
    prep.BeginSubmission(1, *live, live_hash);
    prep.EndSubmission();
    // The lag counts from submission 1, the first one begun: 65 is 64 ahead and still allowed, 66
    // is 65 ahead and forces the re-base. It can grow this far because submission 0 stays in front
    // and keeps the ended ones behind it from being collected.
    prep.BeginSubmission(65, *live, live_hash);
    prep.EndSubmission();
    EXPECT_EQ(prep.Rebases(), 0u) << "a lag of exactly 64";
    EXPECT_FALSE(kept[0]->scanned);

    // A new register value and a changed hash, so the checks below can tell that the base was
    // copied from the arguments of this call and not folded from old deltas.
    live->reg_array[SetContextRegBase + 0x210] = 0x99;
    prep.BeginSubmission(66, *live, live_hash + 1);
    EXPECT_EQ(prep.Rebases(), 1u);
    EXPECT_EQ(prep.BaseSeq(), 66u);
    EXPECT_EQ(prep.BaseHash(), live_hash + 1);
    EXPECT_EQ(prep.BaseRegs().reg_array[SetContextRegBase + 0x210], 0x99u);
    // Of the 71 submissions queued, the re-base drops 0 to 65, including the one that was never
    // scanned.
    EXPECT_EQ(prep.QueueSize(), 5u) << "66 to 70 remain";
    prep.WaitScanned(70);
    for (u64 seq = 66; seq < 70; ++seq) {
        // After the re-base the scan runs on from 66 without a gap: each submission starts at the
        // hash the one before it ended with.
        EXPECT_EQ(kept[seq + 1]->start_hash, kept[seq]->end_hash) << seq;
    }
    prep.EndSubmission();
}

TEST_F(DrawPrepQueue, ASubmissionNotQueuedGetsNoSlots) {
    DrawPreparation prep{builder, 1, 4};
    Pm4Stream s;
    Draw(s);
    const auto a = Submit(prep, 0, s.words);
    // Only submission 0 is queued. Its slot must not be handed out for another sequence number,
    // whose draws it does not describe.
    prep.BeginSubmission(5, *live, live_hash);
    EXPECT_EQ(prep.NextDraw(), nullptr);
    prep.EndSubmission();
    EXPECT_EQ(prep.CurrentSubmission(), nullptr);
}

TEST_F(DrawPrepQueue, AProgramWithoutAFooterIsRefusedOnTheWorker) {
    // Program memory without the binary-information signature anywhere, 256-byte aligned as a
    // program address must be.
    constexpr size_t Bytes = 4096;
    // Memory from aligned_alloc has to go back through free, hence the deleter. It is declared
    // before the DrawPreparation and so is freed after it, when no worker can still be reading the
    // program.
    std::unique_ptr<u32[], decltype(&std::free)> code{
        static_cast<u32*>(std::aligned_alloc(256, Bytes)), &std::free};
    std::memset(code.get(), 0, Bytes);
    const u64 address = reinterpret_cast<u64>(code.get());
    // The registers hold the address without its low 8 bits, split in two: 0x7F1234567800 gives lo
    // 0x12345678 and hi 0x7F. This is why the memory must be 256-byte aligned.
    const u32 lo = static_cast<u32>(address >> 8);
    const u32 hi = static_cast<u32>(address >> 40);
    struct Case {
        const char* name;
        u32 fs_lo, fs_hi, vs_lo, vs_hi;
    };
    const Case cases[] = {
        {"the fragment program's", lo, hi, 0, 0},
        {"the vertex program's, with no fragment program", 0, 0, lo, hi},
    };
    DrawPreparation prep{builder, 1, 4};
    u64 seq = 0;
    for (const Case& c : cases) {
        Pm4Stream s;
        // Both address pairs are written in each case, zeros included, so the fragment program of
        // the first case cannot carry over into the second.
        s.SetRegs(PM4ItOpcode::SetShReg, 0x08, {c.fs_lo, c.fs_hi});
        s.SetRegs(PM4ItOpcode::SetShReg, 0x48, {c.vs_lo, c.vs_hi});
        Draw(s);
        const auto a = Submit(prep, seq, s.words);
        prep.BeginSubmission(seq, *live, live_hash);
        EXPECT_TRUE(Eventually([&] { return a->draws[0].LoadState() != PreparedDraw::Empty; }))
            << c.name;
        EXPECT_EQ(a->draws[0].LoadState(), PreparedDraw::Refused) << c.name;
        prep.EndSubmission();
        ++seq;
    }
}

TEST_F(DrawPrepQueue, AReusedSubmissionStartsWithEmptySlotsAndItsNewCommands) {
    DrawPreparation prep{builder, 1, 4};
    Pm4Stream three;
    three.SetRegs(PM4ItOpcode::SetContextReg, 0x203, {1});
    Draw(three);
    Draw(three);
    Draw(three);
    auto first = Submit(prep, 0, three.words);
    // Kept only to compare addresses after the submission is let go; it is never read through.
    const VideoCore::PreparedDraw* first_slots = first->draws.get();
    prep.BeginSubmission(0, *live, live_hash);
    // Waits for the last slot to be filled, so that the storage holds finished states when it is
    // reused and the emptiness checked below is not just that of new memory.
    ASSERT_TRUE(Eventually([&] { return first->draws[2].LoadState() != PreparedDraw::Empty; }));
    while (prep.NextDraw() != nullptr) {
    }
    prep.EndSubmission();
    first.reset();

    // Once the worker lets the first go too, the next build reuses its storage.
    Pm4Stream two;
    Draw(two);
    Draw(two);
    std::shared_ptr<DrawPreparation::Submission> second;
    // While the worker still holds the first submission, Build has to use other storage. Each new
    // try replaces the last one in second, until the old address comes back.
    ASSERT_TRUE(Eventually([&] {
        second = prep.Build(two.words);
        return second->draws.get() == first_slots;
    }));
    EXPECT_EQ(second->num_draws, 2u);
    EXPECT_EQ(second->commands, two.words);
    for (u32 i = 0; i < 2; ++i) {
        // Nothing is queued yet, so no worker can be filling these slots. A state left over from
        // the first use would pass for a finished result of the new commands.
        EXPECT_EQ(second->draws[i].LoadState(), PreparedDraw::Empty) << i;
    }
    EXPECT_FALSE(second->scanned || second->claimed || second->executed);

    prep.Enqueue(1, second);
    prep.BeginSubmission(1, *live, live_hash);
    prep.WaitScanned(1);
    EXPECT_TRUE(Eventually([&] { return second->draws[1].LoadState() != PreparedDraw::Empty; }));
    EXPECT_EQ(prep.NextDraw(), &second->draws[0]);
    EXPECT_EQ(prep.NextDraw(), &second->draws[1]);
    EXPECT_EQ(prep.NextDraw(), nullptr);
    prep.EndSubmission();
}

// The statistics window over a clock the test moves.
PrepClockPoint stats_clock_now{};
// A plain function, because the window takes its clock as a function pointer. Time moves only when
// a test adds to the variable, so the exact edges of the interval can be tested without sleeping.
PrepClockPoint StatsClock() {
    return stats_clock_now;
}

TEST_F(DrawPrepQueue, StatisticsComeAtTheDrawMultipleOnceTheIntervalPassed) {
    // The test body runs only in the process that has the variable set; elsewhere the test returns
    // here.
    if (!orvex::test::RunsInFreshProcess({{"ORVEX_FRAME_STATS", "1"}})) {
        return;
    }
    DrawPreparation prep{builder, 0, 4};
    prep.SetStatsWindow({.every_draws = 8, .interval = std::chrono::seconds{5}, .now = &StatsClock});
    // Counts the used draws first and then the missed ones, and returns whatever was printed on
    // the way. An empty string means no line came out.
    const auto count = [&](u32 used, u32 missed) {
        testing::internal::CaptureStdout();
        for (u32 i = 0; i < used + missed; ++i) {
            prep.Count(i < used);
        }
        return testing::internal::GetCapturedStdout();
    };
    EXPECT_EQ(count(6, 2), "") << "the first multiple starts the window";
    // One millisecond short of the interval, at draw 16, a multiple of 8: the draw count is right
    // but the time is not.
    stats_clock_now += std::chrono::milliseconds{4999};
    EXPECT_EQ(count(8, 0), "") << "too soon";
    stats_clock_now += std::chrono::milliseconds{1};
    EXPECT_EQ(count(3, 4), "") << "not at a multiple";
    // Draw 24 is the first multiple with the full 5 seconds gone. The line covers everything since
    // the start, including the draws before the window opened: 6 + 8 + 3 used and 2 + 4 + 1
    // missed.
    EXPECT_EQ(count(0, 1), "Draw preparation: 17 prepared pipelines used, 7 not (0 workers, 0 "
                           "scanner rebases)\n");
    stats_clock_now += std::chrono::seconds{5};
    EXPECT_EQ(count(0, 8), "Draw preparation: 0 prepared pipelines used, 8 not (0 workers, 0 "
                           "scanner rebases)\n")
        << "the counts start over after a line";
}

TEST(DrawPrepStats, TheWindowsDrawsAndIntervalComeFromTheEnvironment) {
    if (!orvex::test::RunsInFreshProcess(
            {{"ORVEX_PREP_STATS_DRAWS", "16"}, {"ORVEX_PREP_STATS_MS", "250"}})) {
        return;
    }
    const Vulkan::PrepStatsWindow window = Vulkan::PrepStatsWindow::FromEnvironment();
    EXPECT_EQ(window.every_draws, 16u);
    EXPECT_EQ(window.interval, std::chrono::milliseconds{250});
    for (const char* unusable : {"0", "-5", "soon"}) {
        // The environment is read again on each call, so changing the variable here takes effect.
        // Zero, a negative number and a word all fall back to 5 seconds.
        setenv("ORVEX_PREP_STATS_MS", unusable, 1);
        EXPECT_EQ(Vulkan::PrepStatsWindow::FromEnvironment().interval, std::chrono::seconds{5})
            << unusable;
    }
}

TEST_F(DrawPrepQueue, FrameStatisticsOfZeroPrintNoLine) {
    if (!orvex::test::RunsInFreshProcess({{"ORVEX_FRAME_STATS", "0"}})) {
        return;
    }
    DrawPreparation prep{builder, 0, 4};
    prep.SetStatsWindow({.every_draws = 8, .interval = std::chrono::seconds{5}, .now = &StatsClock});
    testing::internal::CaptureStdout();
    // Draws 16 and 24 each come at a multiple of 8 and 6 seconds after the last one, so with
    // statistics on, lines would be due. The empty output is down to the variable alone.
    for (int window = 0; window < 3; ++window) {
        for (int i = 0; i < 8; ++i) {
            prep.Count(true);
        }
        stats_clock_now += std::chrono::seconds{6};
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(DrawPrepQueue, TeardownWithWorkQueuedJoinsEveryThread) {
    Pm4Stream s;
    for (int i = 0; i < 64; ++i) {
        s.SetRegs(PM4ItOpcode::SetContextReg, 0x203, {static_cast<u32>(i)});
        Draw(s);
    }
    // Several rounds, since how far the scanner and the workers have got when teardown begins
    // differs from run to run.
    for (int round = 0; round < 4; ++round) {
        DrawPreparation prep{builder, 4, 8};
        for (u64 seq = 0; seq < 8; ++seq) {
            // The returned pointer is dropped, so the test keeps no submission alive and teardown
            // has to cope with the queue and the threads holding the last references.
            Submit(prep, seq, s.words);
        }
        // Begun but never ended: the destructor runs at the end of this round with up to 512 draws
        // still to prepare. Nothing is checked afterwards; the test passes by coming back from the
        // destructor.
        prep.BeginSubmission(0, *live, live_hash);
    }
}

} // namespace
