// The two-stage road on the real rasterizer with its draw pipe switched on: packets posted on the
// command processor's thread replayed on the recording thread into recording functions of the test's
// own, the constant ring's snapshots and their binding, pending guest writes, ordered calls and
// drains, and the ring's space management on the software driver.
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/core_services.h"
#include "shader_recompiler/info.h"
#include "tests/support/fresh_process.h"
#include "tests/video_core/renderer_vulkan/rasterizer/empty_compute_pipelines.h"
#include "tests/video_core/renderer_vulkan/rasterizer/draw_quad_fixture.h"
#include "tests/video_core/renderer_vulkan/rasterizer/rasterizer_fixture.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_constant_ring.h"
#include "video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"
#include "shader_recompiler/profile.h"

namespace RasterizerTest {
namespace {

using Vulkan::Rasterizer;

// What one replayed packet handed to the recording functions.
struct Replayed {
    char kind = 0; // 'f' filtered, 'd' draw, 'i' indirect draw, 'c' dispatch, 'x' indirect dispatch
    bool on_stage_b = false;
    std::vector<u32> regs;
    u32 snapshots = 0;
    std::vector<u32> user_data;
    std::vector<u32> flat;
    std::vector<u32> program;
    Rasterizer::IndirectDraw indirect{};
    // Per buffer slot of the dispatched stage: its ring snapshot's bytes, empty when bound live.
    std::vector<std::vector<u8>> rings;
    // The first buffer range the dispatch's binding made, and the ring's buffer.
    vk::Buffer bound_buffer{};
    vk::DeviceSize bound_offset = 0;
    vk::Buffer ring_buffer{};
};
std::vector<Replayed> replays; // written on the recording thread, read after a drain

// Copies the register file as Regs() shows it to the calling thread. It has to be a copy, since
// the next packet's replay changes the registers behind the reference.
Replayed Capture(Rasterizer& r, char kind) {
    Replayed out;
    out.kind = kind;
    out.on_stage_b = r.OnDrawPipeThread();
    const AmdGpu::Regs& regs = r.Regs();
    out.regs.assign(regs.reg_array, regs.reg_array + AmdGpu::Regs::NumRegs);
    out.snapshots = Shader::Info::num_ud_snapshots;
    return out;
}

// Reads the stage's inputs through Source(), the way a replay gets them, so a test can tell the
// packet's copies from the values the game has changed since.
void CaptureStage(Rasterizer& r, const Shader::Info& info, Replayed& out) {
    const Shader::DescriptorSource source = info.Source();
    out.user_data.assign(source.user_data.begin(), source.user_data.end());
    out.flat.assign(source.flat_buffer.begin(), source.flat_buffer.end());
    const Vulkan::ConstantRing& ring = *r.GetConstantRing();
    for (u32 slot = 0; slot < info.buffers.size(); ++slot) {
        const Rasterizer::RingBinding* binding = r.FindRingBinding(info, slot);
        // A slot gets its entry even without a ring binding, which keeps `rings` indexed by buffer
        // slot.
        out.rings.emplace_back();
        if (binding != nullptr) {
            // The bytes are copied out because the ring hands the same space out again on a later
            // lap.
            const u8* copy = ring.Data(binding->offset);
            out.rings.back().assign(copy, copy + binding->size);
        }
    }
}

// Stand in for the real recording functions, in the order draw, indirect draw, dispatch, indirect
// dispatch, filter. They are called on the recording thread and append to `replays` without a
// lock, so a test must drain before it reads the list.
constexpr Rasterizer::PacketRecorders FAKE_RECORDERS{
    [](Rasterizer& r, const Vulkan::GraphicsPipeline*, const Vulkan::PreparedDraw*, bool, u32) {
        replays.push_back(Capture(r, 'd'));
    },
    [](Rasterizer& r, const Vulkan::GraphicsPipeline*, bool, const Rasterizer::IndirectDraw& d) {
        replays.push_back(Capture(r, 'i'));
        replays.back().indirect = d;
    },
    [](Rasterizer& r, const Vulkan::ComputePipeline* pipeline) {
        Replayed out = Capture(r, 'c');
        const Shader::Info& info = *pipeline->GetStage(Shader::SwStage::Compute);
        const AmdGpu::ComputeProgram& program = r.ComputeProgram();
        out.program.assign(program.words.begin(), program.words.end());
        CaptureStage(r, info, out);
        // Bound the way the binding frame binds it: the first resource's range.
        r.ClearBindingLists();
        Shader::Backend::Bindings bindings{};
        Shader::PushData push{};
        u32 write_index = 0;
        if (r.BindBuffers(info, nullptr, bindings, push, write_index) &&
            !r.DescriptorWrites().empty()) {
            // The info belongs to the rasterizer's binding lists, so its values are taken before
            // ResetBindings. When nothing was bound, `bound_buffer` stays null and cannot match
            // the ring's buffer.
            const vk::DescriptorBufferInfo& range = *r.DescriptorWrites()[0].pBufferInfo;
            out.bound_buffer = range.buffer;
            out.bound_offset = range.offset;
        }
        r.ResetBindings(true);
        out.ring_buffer = r.GetConstantRing()->Buffer().Handle();
        replays.push_back(std::move(out));
    },
    [](Rasterizer& r, const Vulkan::ComputePipeline*, u64 address, u32 size) {
        replays.push_back(Capture(r, 'x'));
        const AmdGpu::ComputeProgram& program = r.ComputeProgram();
        replays.back().program.assign(program.words.begin(), program.words.end());
        // An indirect dispatch borrows the indirect draw's record: the argument size goes into the
        // stride field, which is where the test looks for its 12 bytes.
        replays.back().indirect = {address, 0, size, 1};
    },
    [](Rasterizer& r) {
        replays.push_back(Capture(r, 'f'));
        // True reports the draw as filtered, so the packet leaves a single 'f' record. The tests
        // use this to post draws with a null pipeline.
        return true;
    },
};

// With a stride of 0 the records count bytes: (0, 16384) describes 16,384 bytes, while (16, 54)
// describes 16 x 54 = 864.
AmdGpu::Buffer Sharp(u64 base, u32 stride, u32 records) {
    AmdGpu::Buffer sharp{};
    sharp.set_base_address(base);
    sharp.set_stride(stride);
    sharp.set_num_records(records);
    sharp.set_data_format(static_cast<AmdGpu::DataFormat>(4));
    return sharp;
}

// The descriptor sits in the record itself. `written` marks a buffer the shader writes, which is
// bound live and noted as a pending guest write.
Shader::BufferResource GuestBuffer(const AmdGpu::Buffer& sharp, bool written = false) {
    Shader::BufferResource resource{};
    std::memcpy(resource.inline_dwords.data(), sharp.dword.data(), sizeof(sharp.dword));
    resource.is_written = written;
    return resource;
}

// An ordered call that holds stage B until the test lets it go.
std::atomic<bool> gate_open{false};
std::atomic<bool> gate_entered{false};
// Run through RunInOrder, it occupies the recording thread, so whatever is posted after it stays
// queued. Open the gate before draining: a drain would otherwise wait for this loop without end.
void Gate(VideoCore::RasterizerInterface&, const u32*) {
    gate_entered = true;
    while (!gate_open.load()) {
        std::this_thread::yield();
    }
}

// Puts the test's recorders behind the real draw pipe. Tests post from the GPU thread through
// OnGpu, drain, and then compare `replays` with what they saw when posting.
class DrawPipeTest : public RasterizerFixture {
protected:
    void SetUp() override {
        RasterizerFixture::SetUp();
        MapGuest(GUEST, 16 * MiB, 0);
        Start();
        ASSERT_TRUE(rasterizer->HasDrawPipe()) << "the test runs with ORVEX_DRAW_PIPE=1";
        // Set before any packet is posted, so that no replay reaches the real recording functions
        // with the null pipelines used here.
        rasterizer->SetPacketRecorders(FAKE_RECORDERS);
        replays.clear();
        // The gate is a global and the previous test left it open.
        gate_open = false;
        gate_entered = false;
    }
    void TearDown() override {
        // A test that stopped at an ASSERT may have left the recording thread in the gate, and
        // shutting down would then hang.
        gate_open = true;
        Finish();
        // Packets refer to pipelines that `compute` holds, so the rasterizer goes before them.
        // Both go before the base class takes the instance down.
        rasterizer.reset();
        compute.Clear(*instance);
        RasterizerFixture::TearDown();
    }

    // Returns once the recording thread has replayed everything posted so far, which is what makes
    // `replays` readable from the test's thread.
    void Drain() {
        OnGpu([this] { rasterizer->DrainDrawPipe(261, __LINE__, "test"); });
    }
    // Sets a register the way the command processor does, value and dirty group together. Posting
    // copies marked groups, so after the first packet a value set through Reg alone does not reach
    // stage B.
    void Mark(u32 index, u32 value) {
        Reg(index) = value;
        liverpool->dirty.Mark(AmdGpu::RegDirty::GroupOf(index));
    }
    // Returns a copy of the whole file, for comparison after later packets have changed the live
    // one. Call it on the GPU thread, right after the post it belongs to.
    std::vector<u32> LiveRegs() {
        return {liverpool->regs.reg_array, liverpool->regs.reg_array + AmdGpu::Regs::NumRegs};
    }

    EmptyComputePipelines compute;
};

TEST_F(DrawPipeTest, ReplayedRegistersAreTheLiveOnesOfEachPostIncludingAReset) {
    std::vector<std::vector<u32>> live;
    OnGpu([&] {
        Mark(0xA100, 7);
        Reg(0xA400) = 0x44; // before the first packet: carried by the first full copy
        rasterizer->PostDraw(nullptr, nullptr, false, 0, nullptr, nullptr);
        live.push_back(LiveRegs());
        Mark(0xA101, 8);
        Mark(0xC24C, 36);
        rasterizer->PostDraw(nullptr, nullptr, false, 0, nullptr, nullptr);
        live.push_back(LiveRegs());
        // A reset: every register back to its default, then one block written.
        liverpool->regs.SetDefaults();
        // SetDefaults changes registers without marking their groups, so this flag is what makes
        // the next packet carry the whole file.
        liverpool->dirty.full_reset = true;
        Mark(0xA202, 0x00CC0010);
        rasterizer->PostDraw(nullptr, nullptr, false, 0, nullptr, nullptr);
        live.push_back(LiveRegs());
        EXPECT_FALSE(liverpool->dirty.full_reset) << "posting clears the live flags";
        EXPECT_FALSE(liverpool->dirty.IsMarked(AmdGpu::RegDirty::GroupOf(0xA202)));
    });
    Drain();
    ASSERT_EQ(replays.size(), 3u);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(replays[i].kind, 'f');
        EXPECT_TRUE(replays[i].on_stage_b);
        EXPECT_EQ(replays[i].snapshots, 0u) << "a filtered draw carries no stages";
        // Compares the whole register file and not just the words set here, so a group copied too
        // late or not at all shows up wherever it is.
        EXPECT_TRUE(replays[i].regs == live[i]) << "packet " << i;
    }
    // Register 0xA400 was never marked: the first full copy brought 0x44 to packets 0 and 1, and
    // the reset's full copy brought the 0 to packet 2.
    EXPECT_EQ(replays[2].regs[0xA400], 0u) << "the reset reached stage B's copy";
    EXPECT_EQ(replays[1].regs[0xA400], 0x44u);
}

// A compute ring's SET_SH_REG outside its program's registers writes the shared file between two
// graphics draws: the second draw's replay sees it as the direct road would.
TEST_F(DrawPipeTest, ASharedShRegisterWrittenByAComputeRingReachesTheNextReplay) {
    OnGpu([&] { rasterizer->PostDraw(nullptr, nullptr, false, 0, nullptr, nullptr); });
    std::vector<u32> ring(64);
    u32 read_offset = 0;
    const u64 ring_base = reinterpret_cast<u64>(ring.data());
    // Queue ids count from one, hence the added 1. The queue keeps using `ring` and `read_offset`,
    // both locals of this test, so it is unmapped before they go out of scope.
    const u32 vqid = liverpool->asc_queues.insert(ring_base, &read_offset, 64, 0).index + 1;
    const std::array<u32, 3> set_sh{0xC0017600u, 0x10u, 0x5EEDu}; // SET_SH_REG 0x10 = 0x5EED
    liverpool->SubmitAsc(vqid, set_sh);
    // The submission is handled on another thread. Posting before it has finished could miss the
    // register write this test is about.
    while (liverpool->num_submits.load() != 0) {
        std::this_thread::yield();
    }
    std::vector<u32> live;
    OnGpu([&] {
        // Offset 0x10 counts from 0x2C00. A failed ASSERT leaves just the lambda, without the
        // second post; the check for two replays then ends the test.
        ASSERT_EQ(Reg(0x2C10), 0x5EEDu);
        rasterizer->PostDraw(nullptr, nullptr, false, 0, nullptr, nullptr);
        live = LiveRegs();
    });
    Drain();
    liverpool->UnmapComputeRing(vqid);
    ASSERT_EQ(replays.size(), 2u);
    EXPECT_EQ(replays[1].regs[0x2C10], 0x5EEDu);
    EXPECT_TRUE(replays[1].regs == live);
}

TEST_F(DrawPipeTest, ADispatchReplaysItsProgramUserDataAndConstantSnapshots) {
    u8* const guest = reinterpret_cast<u8*>(GUEST);
    for (u32 i = 0; i < 64 * KiB; ++i) {
        // Neighbouring bytes differ and the pattern repeats after 256, so a snapshot taken a few
        // bytes off would not compare equal.
        guest[i] = static_cast<u8>(i * 7 + 1);
    }
    Shader::Info built{Shader::HwStage::Cs, Shader::SwStage::Compute, 0x51};
    Shader::Info* const info = &built;
    // The four buffers cover the ways a slot can be bound: at the snapshot limit, one byte over
    // it, written by the shader, and the flat buffer, which has no guest address.
    info->buffers.push_back(GuestBuffer(Sharp(GUEST, 0, 16384)));         // 16 KiB: snapshotted
    info->buffers.push_back(GuestBuffer(Sharp(GUEST + 0x8000, 0, 16385))); // one byte more: live
    info->buffers.push_back(GuestBuffer(Sharp(GUEST + 0xC000, 4, 16), true));
    Shader::BufferResource flat{};
    flat.buffer_type = Shader::BufferType::ReadConstBuffer;
    info->buffers.push_back(flat);
    std::vector<u32> user_data(16);
    for (u32 i = 0; i < 16; ++i) {
        user_data[i] = 0x100 + i;
    }
    info->user_data = user_data;
    info->flat_buffer = {1, 2, 3, 4, 5};
    const Vulkan::ComputePipeline& pipeline = compute.Make(*instance, *scheduler, built);
    Shader::Info& stage = compute.LastInfo();
    AmdGpu::ComputeProgram program{};
    program.words[1] = 3;
    program.words[7] = 64;
    // Kept because the guest memory is overwritten right after the first post.
    std::vector<u8> original(guest, guest + 16384);

    OnGpu([&] {
        rasterizer->PostDraw(&pipeline, nullptr, false, 0, &program, nullptr);
        // Stage A moves on: none of this may reach the replay.
        std::memset(guest, 0xEE, 16384);
        user_data[3] = 0xDEAD;
        stage.flat_buffer[0] = 99;
        // The same object serves both posts. The first replay must show 3 and the second 9, so
        // each post has to take its own copy of the program.
        program.words[1] = 9;
        // The arguments of an indirect dispatch are three 32-bit group counts, hence 12 bytes.
        const Rasterizer::IndirectDraw arguments{GUEST + 0x40, 0, 12, 1};
        rasterizer->PostDraw(&pipeline, nullptr, false, 0, &program, &arguments);
    });
    Drain();
    ASSERT_EQ(replays.size(), 2u);
    const Replayed& first = replays[0];
    EXPECT_EQ(first.kind, 'c');
    EXPECT_EQ(first.snapshots, 1u);
    ASSERT_EQ(first.program.size(), AmdGpu::ComputeProgram::NumWords);
    ASSERT_EQ(first.user_data.size(), 16u);
    EXPECT_EQ(first.program[1], 3u);
    EXPECT_EQ(first.user_data[3], 0x103u);
    EXPECT_THAT(first.flat, testing::ElementsAre(1, 2, 3, 4, 5));
    // One entry per buffer slot, including the two that are bound live.
    ASSERT_EQ(first.rings.size(), 4u);
    EXPECT_TRUE(first.rings[0] == original) << "the 16,384 bytes as they were when posted";
    EXPECT_TRUE(first.rings[1].empty()) << "16,385 bytes are bound live";
    EXPECT_TRUE(first.rings[2].empty()) << "a written buffer is bound live";
    // The flat buffer's five dwords, 5 x 4 = 20 bytes.
    EXPECT_EQ(first.rings[3].size(), 20u);
    EXPECT_EQ(first.bound_buffer, first.ring_buffer) << "slot 0 is bound from the ring";
    const std::vector<Rasterizer::PendingWrite> writes = rasterizer->PendingWrites();
    // Both dispatches write the same 16 x 4 = 64 bytes, and their notes became one entry. It is
    // still listed after the drain, because passed entries are dropped when a later write is
    // noted.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].first, GUEST + 0xC000);
    EXPECT_EQ(writes[0].end, GUEST + 0xC000 + 64);

    const Replayed& second = replays[1];
    EXPECT_EQ(second.kind, 'x');
    ASSERT_EQ(second.program.size(), AmdGpu::ComputeProgram::NumWords);
    EXPECT_EQ(second.program[1], 9u);
    EXPECT_EQ(second.indirect.argument_address, GUEST + 0x40);
    EXPECT_EQ(second.indirect.stride, 12u);
}

TEST_F(DrawPipeTest, SpecialDrawsArePostedAsFilteredDrawsWithoutAPipelineLookup) {
    struct Case {
        u32 color_control;
        u32 primitive;
    };
    // A resolve, a fast-clear elimination, an FMASK decompression, and no primitive at all.
    for (const Case c : {Case{3u << 4, 4}, Case{2u << 4, 4}, Case{5u << 4, 4}, Case{1u << 4, 0}}) {
        // The previous case ended with a drain, so the recording thread no longer touches the
        // list.
        replays.clear();
        OnGpu([&] {
            Mark(0xA202, c.color_control);
            Mark(0xC242, c.primitive);
            ASSERT_TRUE(rasterizer->IsSpecialDraw());
            // Goes through the ordinary Draw entry instead of PostDraw, since the choice to post
            // without a pipeline is made there. The last case is special through its primitive of
            // 0 alone.
            rasterizer->Draw(false, 0, nullptr);
        });
        Drain();
        ASSERT_EQ(replays.size(), 1u) << std::hex << c.color_control;
        EXPECT_EQ(replays[0].kind, 'f');
        EXPECT_EQ(replays[0].regs[0xA202], c.color_control) << "filtered on stage B's registers";
    }
}

TEST_F(DrawPipeTest, PendingWritesMergeAndEndOnceStageBPassesTheirTag) {
    u64 tag = 0;
    OnGpu([&] {
        // The first call holds stage B, so neither note's tag can be passed while the list is
        // examined. The second call moves the producer position on, which gives the two notes
        // different tags.
        ASSERT_TRUE(rasterizer->RunInOrder(&Gate, nullptr, 0, 0));
        rasterizer->NotePendingGpuWrite(0x1000, 0x1000);
        ASSERT_TRUE(rasterizer->RunInOrder(&Gate, nullptr, 0, 0));
        rasterizer->NotePendingGpuWrite(0x2000, 0x1000);
        tag = rasterizer->DrawPipeProducerPosition();
        // Ranges are half-open. The notes cover 0x1000 up to 0x3000: byte 0x2FFF is inside, 0x800
        // + 0x801 reaches just the first byte, and the ranges starting at 0x3000 or ending at
        // 0x1000 touch without overlapping.
        EXPECT_TRUE(rasterizer->PendingWriteOverlaps(0x2FFF, 1));
        EXPECT_TRUE(rasterizer->PendingWriteOverlaps(0x800, 0x801));
        EXPECT_FALSE(rasterizer->PendingWriteOverlaps(0x3000, 0x100));
        EXPECT_FALSE(rasterizer->PendingWriteOverlaps(0x0, 0x1000));
    });
    const std::vector<Rasterizer::PendingWrite> writes = rasterizer->PendingWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].first, 0x1000u);
    EXPECT_EQ(writes[0].end, 0x3000u);
    // The merged entry must wait for the later of its writes; with the earlier tag it would end
    // while the second was still to come.
    EXPECT_EQ(writes[0].tag, tag) << "the later note's tag";
    EXPECT_LT(rasterizer->DrawPipeConsumedPosition(), tag) << "stage B is held";

    gate_open = true;
    Drain();
    EXPECT_GE(rasterizer->DrawPipeConsumedPosition(), tag) << "a fence with this tag is done";
    // Overlap is judged by tag as well as by address, so a finished write no longer counts even
    // while its entry is still in the list.
    OnGpu([&] { EXPECT_FALSE(rasterizer->PendingWriteOverlaps(0x2000, 0x10)); });
    EXPECT_EQ(rasterizer->PendingWrites().size(), 1u) << "before the next compaction";
}

// Stage B offers the camera block a packet carried, not what the game wrote at its address since:
// the guest may change or unmap it once stage A has moved on.
TEST_F(DrawPipeTest, StageBOffersTheCameraBlockAsStageASawIt) {
    // The values form a block that the camera detection accepts: the view starts at float 8 and
    // the projection at float 52, which the checks at the end read back as 1.0 and 1.5.
    f32* const block = reinterpret_cast<f32*>(GUEST + 0x2000);
    block[0] = 3000.0f;
    block[1] = 1.0f / 3000.0f;
    block[4] = 1920.0f;
    block[5] = 1080.0f;
    block[52] = 1.5f;
    block[57] = 2.5f;
    for (u32 i = 0; i < 12; ++i) {
        block[8 + i] = static_cast<f32>(i + 1);
    }
    Shader::Info built{Shader::HwStage::Cs, Shader::SwStage::Compute, 0x52};
    built.buffers.push_back(GuestBuffer(Sharp(GUEST + 0x2000, 16, 54))); // 864 bytes
    const Vulkan::ComputePipeline& pipeline = compute.Make(*instance, *scheduler, built);
    AmdGpu::ComputeProgram program{};
    program.words[1] = 1;
    program.words[7] = 64;
    OnGpu([&] {
        // With stage B held, the memset is certain to run before the replay. A replay that read
        // the guest's address would then find zeros.
        ASSERT_TRUE(rasterizer->RunInOrder(&Gate, nullptr, 0, 0));
        rasterizer->SetGBufferPass(true);
        rasterizer->PostDraw(&pipeline, nullptr, false, 0, &program, nullptr);
        std::memset(block, 0, 864);
    });
    gate_open = true;
    Drain();
    ASSERT_EQ(replays.size(), 1u);
    ASSERT_FALSE(replays[0].rings.empty());
    // A snapshot of the full 864 bytes shows that the block was small enough to be carried by the
    // packet.
    EXPECT_EQ(replays[0].rings[0].size(), 864u) << "the block went through the ring";
    const Vulkan::CameraMotion& camera = rasterizer->GetCameraMotion();
    EXPECT_TRUE(camera.taken);
    EXPECT_TRUE(camera.current.valid);
    EXPECT_EQ(camera.current.view[0], 1.0f);
    EXPECT_EQ(camera.current.projection[0], 1.5f);
}

// A note between two pending writes that it touches joins all three into one entry.
TEST_F(DrawPipeTest, APendingWriteBetweenTwoJoinsThemIntoOne) {
    OnGpu([&] {
        ASSERT_TRUE(rasterizer->RunInOrder(&Gate, nullptr, 0, 0));
        rasterizer->NotePendingGpuWrite(0x3000, 0x1000);
        // The notes come out of address order, and the first three do not touch one another. The
        // last, 0x2000 to 0x3000, ends where one begins and begins where another ends, giving
        // 0x1000 to 0x4000.
        rasterizer->NotePendingGpuWrite(0x1000, 0x1000);
        rasterizer->NotePendingGpuWrite(0x6000, 0x1000);
        rasterizer->NotePendingGpuWrite(0x2000, 0x1000);
        EXPECT_TRUE(rasterizer->PendingWriteOverlaps(0x3800, 1));
        // The gap from 0x4000 to 0x6000 stays free; one byte more reaches the entry at 0x6000.
        EXPECT_FALSE(rasterizer->PendingWriteOverlaps(0x4000, 0x2000));
        EXPECT_TRUE(rasterizer->PendingWriteOverlaps(0x4000, 0x2001));
    });
    const std::vector<Rasterizer::PendingWrite> writes = rasterizer->PendingWrites();
    // Entries come back sorted by address, whatever the order of the notes.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].first, 0x1000u);
    EXPECT_EQ(writes[0].end, 0x4000u);
    EXPECT_EQ(writes[1].first, 0x6000u);
    EXPECT_EQ(writes[1].end, 0x7000u);
    gate_open = true;
    Drain();
}

// Notes stage B has already passed go as new ones come, also when nothing asks about overlaps: a
// long run of disjoint notes leaves a short list.
TEST_F(DrawPipeTest, PendingWritesStageBHasPassedGoAsNewOnesAreNoted) {
    OnGpu([&] {
        for (u64 i = 0; i < 40'000; ++i) {
            // Each note covers 0x10 bytes of a 0x100 step, so none touch and merging cannot
            // shorten the list. No packet is queued, so their tags are passed already, and
            // dropping such entries is what keeps it short.
            rasterizer->NotePendingGpuWrite(0x100000 + i * 0x100, 0x10);
        }
    });
    EXPECT_LE(rasterizer->PendingWrites().size(), 64u);
}

// Drains a recording-thread call makes, whether it saw itself on stage B, and its argument.
std::atomic<u64> drains_seen{0};
std::atomic<bool> ran_on_stage_b{false};
std::atomic<u32> argument_seen{0};
// Runs as an ordered call. A drain made here would wait for the thread it is on, so it has to
// return without waiting, and the pipe's count of drains must not move.
void DrainFromStageB(VideoCore::RasterizerInterface& r, const u32* argument) {
    auto& rasterizer = static_cast<Rasterizer&>(r);
    ran_on_stage_b = rasterizer.OnDrawPipeThread() && rasterizer.IsGpuSideThread();
    argument_seen = argument[0];
    const u64 before = rasterizer.GetDrawPipe()->drains.load();
    rasterizer.DrainDrawPipe(261, __LINE__, "DrainFromStageB");
    drains_seen = rasterizer.GetDrawPipe()->drains.load() - before;
}

TEST_F(DrawPipeTest, ADrainOnTheRecordingThreadReturnsAtOnce) {
    const u32 argument = 5;
    bool posted = false;
    // The argument is one u32, 4 bytes. RunInOrder returns true when the call was posted and false
    // when it ran at once on the calling thread.
    OnGpu([&] { posted = rasterizer->RunInOrder(&DrainFromStageB, &argument, 4, 0); });
    EXPECT_TRUE(posted);
    Drain();
    // Checked along with the drain count, which is 0 from the start and would look right even if
    // the call had never run.
    EXPECT_TRUE(ran_on_stage_b);
    EXPECT_EQ(argument_seen.load(), 5u);
    EXPECT_EQ(drains_seen.load(), 0u);
}

void NoteThread(VideoCore::RasterizerInterface& r, const u32*) {
    ran_on_stage_b = r.OnDrawPipeThread();
}

TEST_F(DrawPipeTest, OrderedCallsRunAtOnceWhenTheirSyncBitOrTheOffBitIsSet) {
    struct Case {
        u64 disabled;
        u64 sync_mask;
        bool posted;
    };
    // The optimization switches are global to the process. The checks in the loop are EXPECTs, so
    // no early return skips putting the saved value back.
    const u64 saved = runtime_disabled_optimizations.load();
    // Bit 42 switched off matters to a call whose mask has bit 42, but not to one with bit 38. Bit
    // 37 turns posting off whatever the mask, here 0.
    for (const Case c : {Case{0, u64{1} << 42, true}, Case{u64{1} << 42, u64{1} << 42, false},
                         Case{u64{1} << 42, u64{1} << 38, true},
                         Case{u64{1} << 38, u64{1} << 38, false}, Case{u64{1} << 37, 0, false}}) {
        runtime_disabled_optimizations = c.disabled;
        // Both results start as the opposite of what is expected, so a call that never ran cannot
        // pass.
        ran_on_stage_b = !c.posted;
        bool posted = !c.posted;
        OnGpu([&] { posted = rasterizer->RunInOrder(&NoteThread, nullptr, 0, c.sync_mask); });
        Drain();
        EXPECT_EQ(posted, c.posted) << std::hex << c.disabled << " " << c.sync_mask;
        EXPECT_EQ(ran_on_stage_b.load(), c.posted) << std::hex << c.disabled << " " << c.sync_mask;
    }
    runtime_disabled_optimizations = saved;
}

TEST_F(DrawPipeTest, VerifiedPacketsReportAStageCopyThatWentAstray) {
    // The rest runs in a process started with this variable set; elsewhere the helper returns
    // false and the test ends here.
    if (!orvex::test::RunsInFreshProcess({{"ORVEX_PIPE_VERIFY", "1"}})) {
        return;
    }
    testing::internal::CaptureStdout();
    OnGpu([&] {
        Mark(0xA100, 1);
        rasterizer->PostDraw(nullptr, nullptr, false, 0, nullptr, nullptr);
        Mark(0xA100, 2);
        rasterizer->PostDraw(nullptr, nullptr, false, 0, nullptr, nullptr);
        // Drained inside the capture, so that anything the recording thread reports about these
        // packets is in the captured text.
        rasterizer->DrainDrawPipe(261, __LINE__, "test");
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "copies that agree";
    testing::internal::CaptureStdout();
    OnGpu([&] {
        // Stage B's copy keeps 0 while the live register holds 0x1234. The report gives the copy's
        // value first and the live one second.
        Reg(0xA105) = 0x1234; // written past the dirty bits: stage B never hears of it
        rasterizer->PostDraw(nullptr, nullptr, false, 0, nullptr, nullptr);
        rasterizer->DrainDrawPipe(261, __LINE__, "test");
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Draw pipe: register copy differs at word 0xa105 (0 vs 0x1234)\n");
}

// What 1,024 posted packets, five seconds and 1,024 more print with ORVEX_FRAME_STATS as it is set.
// The statistics window over a clock the test moves.
Vulkan::PrepStatsWindow::Clock::time_point pipe_clock_now{};
// A plain function reading a global, so a test passes the window's five seconds by moving
// `pipe_clock_now` instead of sleeping.
Vulkan::PrepStatsWindow::Clock::time_point PipeClock() {
    return pipe_clock_now;
}

// Runs the pipe's statistics on the test's clock. The window is set on the Rasterizer class, so
// SetUp sets it again for each test.
class DrawPipeStatsTest : public DrawPipeTest {
protected:
    void SetUp() override {
        DrawPipeTest::SetUp();
        Rasterizer::SetPipeStatsWindow(
            {.every_draws = 1024, .interval = std::chrono::seconds{5}, .now = &PipeClock});
    }
    void Post(int packets) {
        OnGpu([&] {
            for (int i = 0; i < packets; ++i) {
                rasterizer->PostDraw(nullptr, nullptr, false, 0, nullptr, nullptr);
            }
        });
    }
    // The first 1,024 packets meet the draw count with no time passed. After the clock moves 5.1
    // s, the second 1,024 meet both conditions and the statistics are due.
    std::string PrintedOverTwoWindows() {
        testing::internal::CaptureStdout();
        Post(1024);
        pipe_clock_now += std::chrono::milliseconds(5100);
        Post(1024);
        Drain();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(DrawPipeStatsTest, FrameStatsOnPrintTheStatisticsOnceTheWindowPassedFiveSeconds) {
    if (!orvex::test::RunsInFreshProcess({{"ORVEX_FRAME_STATS", "1"}})) {
        return;
    }
    const std::string printed = PrintedOverTwoWindows();
    EXPECT_THAT(printed, testing::ContainsRegex("Draw pipe: [0-9]+ draws/s pipelined, [0-9]+ "
                                                "drains/s that waited, stage A waited [0-9.]+%, "
                                                "stage B busy [0-9.]+%"));
    EXPECT_THAT(printed, testing::HasSubstr("%\n  drains by reason/s:"));
    EXPECT_THAT(printed, testing::HasSubstr("\n  stage A waits over 0.5%:"));
}

TEST_F(DrawPipeStatsTest, FrameStatsOfZeroPrintNothing) {
    if (!orvex::test::RunsInFreshProcess({{"ORVEX_FRAME_STATS", "0"}})) {
        return;
    }
    // The same packets and clock as in the test above, so the variable's value is what keeps the
    // output away.
    EXPECT_THAT(PrintedOverTwoWindows(), testing::Not(testing::HasSubstr("Draw pipe:")));
}

// What stage A waited for before the window began is not counted in it: every share printed is
// of the window's own time.
TEST_F(DrawPipeStatsTest, SharesAreOfTheWindowTheCountsWereTakenOver) {
    if (!orvex::test::RunsInFreshProcess({{"ORVEX_FRAME_STATS", "1"}})) {
        return;
    }
    // With a window of one draw, the first posted draw starts it and the next one after five
    // seconds prints.
    Rasterizer::SetPipeStatsWindow(
        {.every_draws = 1, .interval = std::chrono::seconds{5}, .now = &PipeClock});
    // A drain that waits a while, before any draw starts the window.
    OnGpu([&] { ASSERT_TRUE(rasterizer->RunInOrder(&Gate, nullptr, 0, 0)); });
    // The drain below blocks the test's thread, so another thread has to open the gate. The 50 ms
    // make stage A's wait long enough to be measured.
    std::thread opener{[] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate_open = true;
    }};
    Drain();
    opener.join();
    testing::internal::CaptureStdout();
    Post(1);
    // Six seconds of the test's clock, past the interval of five.
    pipe_clock_now += std::chrono::seconds{6};
    Post(1);
    Drain();
    const std::string printed = testing::internal::GetCapturedStdout();
    // Without this check the loop below would pass on output that holds no percentage at all.
    ASSERT_THAT(printed, testing::HasSubstr("  drains by reason/s:")) << printed;
    const std::regex share{R"(([0-9.]+)%)"};
    // Takes every number followed by a percent sign, the 0.5% of the heading included, which is
    // below 100 as well.
    for (auto it = std::sregex_iterator(printed.begin(), printed.end(), share);
         it != std::sregex_iterator(); ++it) {
        EXPECT_LE(std::stod((*it)[1].str()), 100.0) << printed;
    }
}

// Real draws through the pipe: recorded on stage B with the registers of their post.
class PostedDrawTest : public DrawRecordTest {};

TEST_F(PostedDrawTest, PostedDrawsFillWhatTheirOwnRegistersSaidWithNoVerifyReport) {
    if (!orvex::test::RunsInFreshProcess({{"ORVEX_PIPE_VERIFY", "1"}})) {
        return;
    }
    ASSERT_TRUE(rasterizer->UseDrawPipe());
    const Vulkan::GraphicsPipeline& quad = Pipeline();
    testing::internal::CaptureStdout();
    // Stage B held: the next draw's smaller scissor is set while the first is still queued.
    OnGpu([&] {
        // This fixture does not derive from DrawPipeTest, so nothing has reset the gate for it.
        gate_open = false;
        rasterizer->RunInOrder(&Gate, nullptr, 0, 0);
        rasterizer->PostDraw(&quad, nullptr, false, 0, nullptr, nullptr);
        // The scissor's right edge is in the low half and its bottom edge in the high half: 8 by 8
        // pixels. Texel (31, 31) is therefore filled only if the first draw kept its own
        // registers.
        Reg(PA_SC_GENERIC_SCISSOR_BR) = 8 | 8u << 16;
        liverpool->dirty.Mark(AmdGpu::RegDirty::GroupOf(PA_SC_GENERIC_SCISSOR_BR));
        rasterizer->PostDraw(&quad, nullptr, false, 0, nullptr, nullptr);
        // Opened before the drain on this same thread, which would otherwise wait for the gate for
        // good.
        gate_open = true;
        rasterizer->DrainDrawPipe(261, __LINE__, "test");
    });
    EXPECT_EQ(Texel(3, 3), MAGENTA);
    EXPECT_EQ(Texel(31, 31), MAGENTA) << "the first draw's scissor";
    EXPECT_EQ(Texel(32, 3), GUEST_BYTES) << "right of it";
    EXPECT_EQ(Texel(40, 40), GUEST_BYTES);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::Not(testing::HasSubstr("differs")));
    EXPECT_TRUE(rasterizer->PendingWrites().empty());
}

TEST_F(PostedDrawTest, HostLabelsKeepTheExistingPipeUnused) {
    if (!orvex::test::RunsInFreshProcess({{"ORVEX_VK_MARKERS", "1"}})) {
        return;
    }
    EXPECT_TRUE(rasterizer->HasDrawPipe());
    EXPECT_FALSE(rasterizer->UseDrawPipe());
    bool posted = true;
    // `posted` starts as true, so the false below is RunInOrder's answer: the call ran at once
    // even though a pipe exists.
    OnGpu([&] { posted = rasterizer->RunInOrder(&NoteThread, nullptr, 0, 0); });
    EXPECT_FALSE(posted);
    EXPECT_EQ(rasterizer->DrawPipeProducerPosition(), 0u) << "nothing ever posted";
}

// ---- The constant ring's space ----

class ConstantRingTest : public RasterizerFixture {};

TEST_F(ConstantRingTest, SnapshotsAlignAndSkipToTheNextLap) {
    Vulkan::ConstantRing ring{*instance, *scheduler, 256};
    // Positions count bytes handed out since the ring was made. The first snapshot ends at 300,
    // and the next begins at 512, the first multiple of 256 after it.
    EXPECT_EQ(ring.Reserve(300), 0u);
    EXPECT_EQ(ring.Head(), 300u);
    EXPECT_EQ(ring.Reserve(100), 512u) << "300 rounded up to the alignment of 256";
    Vulkan::ConstantRing device{*instance, *scheduler};
    // A snapshot may be bound as a uniform or a storage buffer. Vulkan's alignment limits are
    // powers of two, so the larger of them satisfies both.
    EXPECT_EQ(device.Alignment(),
              std::max<u64>(instance->GetLimits().minUniformBufferOffsetAlignment,
                            instance->GetLimits().minStorageBufferOffsetAlignment));
    // The first lap needs nothing back: it ends exactly at 32 MiB.
    constexpr u64 LAP = Vulkan::ConstantRing::RING_SIZE;
    Vulkan::ConstantRing lap{*instance, *scheduler, 256};
    EXPECT_EQ(lap.Reserve(LAP - 1024), 0u);
    // Filling the lap to its last byte is allowed, and the head then stands exactly at the lap's
    // end.
    EXPECT_EQ(lap.Reserve(1024), LAP - 1024);
    EXPECT_EQ(lap.Head(), LAP);
}

TEST_F(ConstantRingTest, SpaceComesBackOnlyAfterAReleaseWhoseTickTheGpuCompleted) {
    constexpr u64 LAP = Vulkan::ConstantRing::RING_SIZE;
    Vulkan::ConstantRing ring{*instance, *scheduler, 256};
    ASSERT_EQ(ring.Reserve(LAP - 512), 0u);
    // 1,024 bytes do not fit before the lap's end: they would start the next lap, whose space the
    // GPU has not given back: bound live, and the head stays.
    EXPECT_EQ(ring.Reserve(1024), std::nullopt);
    EXPECT_EQ(ring.Head(), LAP - 512);

    // Stage B used everything below the head under the current tick, which is not submitted.
    const u64 tick = scheduler->CurrentTick();
    // Retire says that all below a position was used under a tick. Positions under one tick gather
    // until a call with a later tick queues them, which is why the second call is needed.
    ring.Retire(LAP - 512, tick);
    ring.Retire(LAP - 256, tick + 1); // the tick moved on: the release is queued
    EXPECT_EQ(ring.Reserve(1024), std::nullopt) << "the GPU has not completed the tick";

    // Submits the open tick and waits for the GPU, which completes the queued release.
    scheduler->Finish();
    EXPECT_EQ(ring.Reserve(1024), 0u) << "the next lap, from its start";
    // The head keeps counting across laps: the 512 bytes left at the end are skipped, and offset 0
    // of the second lap is position LAP.
    EXPECT_EQ(ring.Head(), LAP + 1024);
    // 1,024 + (LAP - 1,536) = LAP - 512, exactly the released position. Anything further would
    // overwrite bytes not yet given back.
    EXPECT_EQ(ring.Reserve(LAP - 1024 - 512), 1024u) << "up to the released position";
    EXPECT_EQ(ring.Reserve(1024), std::nullopt) << "past it";
}

} // namespace
} // namespace RasterizerTest
