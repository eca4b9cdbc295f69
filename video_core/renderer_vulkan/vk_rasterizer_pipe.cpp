// The draw pipe's two sides in the rasterizer: stage A posts each draw and dispatch as a packet that
// carries the registers changed since the last one, the stages' user data and constant snapshots,
// and ordered calls; stage B replays them on its own copy of the register file. Also the drains,
// the pending guest writes of queued packets and the pipe's statistics.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/orvex_stats.h"
#include "core/memory.h"
#include "runtime/core_services.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/pm4_opcodes.h"
#include "video_core/preparation_recovery.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_constant_ring.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_vertex_inputs.h"

namespace Vulkan {

namespace {

// Drain reasons below 256 are PM4 opcodes. From 256 up they index the name table in
// PrintPipeStats, so 261 prints as entry 5, "rasterizer".
constexpr u32 DRAIN_RASTERIZER = 261;
// Disabled-optimization bits: no constant snapshots, and the draw pipe unused.
constexpr u32 NO_SNAPSHOTS_BIT = 36;
constexpr u32 NO_DRAW_PIPE_BIT = 37;
// With this bit set, CollectRingBindings reads each V# through the shader info even if the draw
// preparation already has it.
constexpr u32 NO_PREPARED_DESCRIPTORS_BIT = 12;
// Compactions of the pending-write list come no more often than this many notes and tests.
constexpr u64 PENDING_COMPACTION_EVERY = 64;

// The kind decides what follows the head: the dispatch kinds carry a compute program, the indirect
// kinds carry indirect arguments, and an ordered call has a head of its own. PostDraw and
// RunDrawPacket must agree on this.
enum PacketKind : u32 {
    KIND_DRAW = 0,
    KIND_ORDERED = 1,
    KIND_DISPATCH = 2,
    KIND_FILTERED = 3,
    KIND_DRAW_INDIRECT = 4,
    KIND_DISPATCH_INDIRECT = 5,
};

constexpr u32 BLOCK_BYTES = 32 * sizeof(u32);
constexpr u32 NUM_BLOCKS = AmdGpu::RegDirty::NumGroups;
constexpr u32 EXTENT_BYTES = AmdGpu::NumCbDbExtents * sizeof(AmdGpu::CbDbExtent);
constexpr u32 PROGRAM_BYTES = sizeof(AmdGpu::ComputeProgram);
constexpr u32 INDIRECT_BYTES = sizeof(Rasterizer::IndirectDraw);
constexpr u32 RING_BINDING_BYTES = sizeof(Rasterizer::RingBinding);
// These parts are copied raw into packets and read in place. Sizes that are multiples of 8 keep
// whatever follows them aligned.
static_assert(PROGRAM_BYTES == 320 && INDIRECT_BYTES == 24 && RING_BINDING_BYTES == 24);
static_assert(EXTENT_BYTES == 36);

// The fixed head of a draw-type packet; the block indices follow it.
struct PacketHead {
    // The kind comes first in both head types, so LoadKind can read it before the packet's type is
    // known.
    u32 kind;
    u32 unused;
    // The packet holds bare pointers to the pipeline and the prepared draw, so both must stay
    // alive until stage B has replayed it.
    const Pipeline* pipeline;
    const PreparedDraw* prepared;
    u32 index_offset;
    u8 indexed;
    u8 reset;
    u16 num_blocks;
    u32 num_stages;
    u32 verify;
    AmdGpu::CbDbExtent extents[AmdGpu::NumCbDbExtents];
    // Fills the gap after the 36 bytes of extents, which end at offset 76, so that the 64-bit
    // ring_head starts at 80.
    u32 padding;
    u64 ring_head;
};
static_assert(sizeof(PacketHead) == 88 && offsetof(PacketHead, extents) == 40 &&
              offsetof(PacketHead, ring_head) == 80);

// One per shader stage, followed by its ring bindings, user data words, flat buffer words and
// padding to 8 bytes. The counts here are all the reader has to find the next stage.
struct StageHead {
    const Shader::Info* info;
    u64 code_base;
    u32 user_data_count;
    u32 flat_count;
    u32 ring_count;
    u32 zero;
};
static_assert(sizeof(StageHead) == 32);

struct OrderedHead {
    u32 kind;
    // The argument's length in bytes before padding. The function receives a pointer to the copy
    // inside the packet.
    u32 length;
    VideoCore::RasterizerInterface::InOrderFunction function;
};
static_assert(sizeof(OrderedHead) == 16);

u32 LoadKind(const u8* payload) {
    u32 kind;
    std::memcpy(&kind, payload, sizeof(kind));
    return kind;
}

// Rounds up to a multiple of 8: 6 becomes 8, 8 stays 8 and 52 becomes 56.
constexpr u32 Align8(u32 bytes) {
    return (bytes + 7) & ~7u;
}

// Reads a packet front to back.
struct Reader {
    const u8* at;

    // Returns a pointer into the packet, not a copy, so the result is valid only while the packet
    // is being replayed. Data must have been written at an offset that is aligned for T.
    template <typename T>
    const T* Take(u32 bytes = sizeof(T)) {
        const T* const value = reinterpret_cast<const T*>(at);
        at += bytes;
        return value;
    }
};

struct Writer {
    u8* at;

    void Put(const void* data, u32 bytes) {
        // An empty vector may give a null data pointer, and memcpy must not get one even for zero
        // bytes.
        if (bytes != 0) {
            std::memcpy(at, data, bytes);
        }
        at += bytes;
    }
    template <typename T>
    void Put(const T& value) {
        Put(&value, sizeof(T));
    }
    void Pad(u32 bytes) {
        std::memset(at, 0, bytes);
        at += bytes;
    }
};

// 0 turns verification off, which is also what an unset or non-numeric variable gives. With 100,
// the packets posted when the count is 0, 100, 200 and so on are verified.
u32 VerifyInterval() {
    static const u32 interval = [] {
        const char* const value = std::getenv("ORVEX_PIPE_VERIFY");
        return value != nullptr ? static_cast<u32>(std::strtoul(value, nullptr, 10)) : 0u;
    }();
    return interval;
}

// Stage A's waits by the calling function and site; touched by the command processor only.
std::map<std::pair<std::string, u32>, u64>& SiteWaits() {
    static std::map<std::pair<std::string, u32>, u64> waits;
    return waits;
}

// Reports of the verification, each kind limited over the whole process.
constexpr u32 MAX_VERIFY_REPORTS = 32;
// Plain counters without synchronization. Only the verification, which runs during replay, changes
// them.
u32 table_reports = 0;
u32 register_reports = 0;

// Runs the stage's walker over the snapshot's user data into `out` under a recovery point;
// false when it faulted. Nothing with a destructor lives in this frame.
[[gnu::noinline]] bool WalkUnderRecovery(const Shader::PersistentSrtInfo& srt,
                                         std::span<const u32> user_data, u32* out) {
    OrvexJumpBuffer recovery;
    // The first return is 0 and goes on to the walk. A nonzero return means that a fault in the
    // walk jumped back here.
    if (orvex_setjmp(&recovery) != 0) {
        VideoCore::DisarmPreparationRecovery();
        return false;
    }
    VideoCore::ArmPreparationRecovery(&recovery);
    srt.Walk(user_data, out);
    // The recovery point refers to a buffer in this stack frame, so it is disarmed on both ways
    // out, before the frame is gone.
    VideoCore::DisarmPreparationRecovery();
    return true;
}

// Walks each stage's resource tables again at replay and compares the result with the flat buffer
// stage A put in the packet. A difference means that guest memory changed between the two reads.
void VerifyResourceTables(std::span<const Shader::UserDataSnapshot> snapshots) {
    std::vector<u32> rebuilt;
    for (const Shader::UserDataSnapshot& snap : snapshots) {
        if (table_reports >= MAX_VERIFY_REPORTS) {
            return;
        }
        const auto walker = snap.key->srt_info.GetWalker();
        const u32 u = snap.user_data_count;
        const u32 f = snap.flat_buffer_count;
        if (walker == nullptr || u == 0 || f == 0) {
            continue;
        }
        rebuilt.assign(f, 0);
        // The table starts from the user data words, as many as both arrays can hold, and the
        // walker then runs over it.
        std::copy_n(snap.user_data, std::min(f, u), rebuilt.begin());
        // Tables that can no longer be read are skipped, not reported as different.
        if (!WalkUnderRecovery(snap.key->srt_info, {snap.user_data, u}, rebuilt.data())) {
            continue;
        }
        u32 differing = 0;
        u32 first = 0;
        for (u32 i = 0; i < f; ++i) {
            if (rebuilt[i] != snap.flat_buffer[i]) {
                // Keeps the index of the first differing word while the count goes on.
                first = differing == 0 ? i : first;
                ++differing;
            }
        }
        if (differing != 0) {
            ++table_reports;
            std::printf("Draw pipe: resource tables of shader %016llx changed after the GPU thread "
                        "read them (%u of %u words, first %u: %#x -> %#x, user data %u words)\n",
                        static_cast<unsigned long long>(snap.key->pgm_hash), differing, f, first,
                        snap.flat_buffer[first], rebuilt[first], u);
            std::fflush(stdout);
        }
    }
}

// Checks the register file built up from changed blocks against the full copy taken at posting. A
// difference points to a register write that did not mark its block dirty. Each differing block is
// reported once, by its first differing word.
void VerifyRegisters(const AmdGpu::Regs& stage, const u32* packet_copy) {
    for (u32 block = 0; block < NUM_BLOCKS && register_reports < MAX_VERIFY_REPORTS; ++block) {
        const u32* const ours = stage.reg_array + block * 32;
        const u32* const theirs = packet_copy + block * 32;
        if (std::memcmp(ours, theirs, BLOCK_BYTES) == 0) {
            continue;
        }
        const u32 word = static_cast<u32>(std::mismatch(ours, ours + 32, theirs).first - ours);
        ++register_reports;
        std::printf("Draw pipe: register copy differs at word %#x (%#x vs %#x)\n", block * 32 + word,
                    ours[word], theirs[word]);
        std::fflush(stdout);
    }
}

// The pipe's statistics window: its timing and the totals at its start.
struct PipeStatsWindow {
    PrepStatsWindow timing{};
    bool started = false;
    PrepStatsWindow::Clock::time_point start{};
    u64 tick_reference = 0;
    u64 packets = 0;
    u64 drains = 0;
    u64 drain_ticks = 0;
    u64 busy_ticks = 0;
};
// Shared by SetPipeStatsWindow and PrintPipeStats. The drain and packet fields hold running totals
// at the window's start, to be subtracted later.
PipeStatsWindow& PipeWindow() {
    static PipeStatsWindow window;
    return window;
}

} // namespace

// ---- Positions and drains ----

u64 Rasterizer::DrawPipeProducerPosition() const {
    return draw_pipe ? draw_pipe->WritePosition() : 0;
}

u64 Rasterizer::DrawPipeConsumedPosition() const {
    return draw_pipe ? draw_pipe->ReadPosition() : 0;
}

void Rasterizer::DrainDrawPipe(u32 reason, u32 site, const char* function) {
    // Stage B must not wait here: it would be waiting for the packet it is itself replaying.
    if (!draw_pipe || !OnStageA()) {
        return;
    }
    const u64 ticks = draw_pipe->Drain(reason);
    // A drain that found nothing to wait for returns 0 ticks and leaves no entry for the site.
    if (ticks != 0 && OrvexStats::enabled) {
        SiteWaits()[{function, site}] += ticks;
    }
}

// ---- Ordered calls ----

bool Rasterizer::RunInOrder(InOrderFunction function, const void* argument, u32 length,
                            u64 sync_mask) {
    const u64 disabled = runtime_disabled_optimizations.load(std::memory_order_relaxed);
    // Runs the call at once, after a drain so that it still follows the queued packets, when there
    // is no pipe, when host markers are on, or when an optimization named in `sync_mask` is
    // disabled.
    if (!draw_pipe || host_markers || ((disabled >> NO_DRAW_PIPE_BIT) & 1) ||
        (sync_mask & disabled) != 0) {
        DrainDrawPipe(DRAIN_RASTERIZER, __LINE__, "RunInOrder");
        function(*this, static_cast<const u32*>(argument));
        // False tells the caller that the function has already run. True means it is queued and
        // runs later, on stage B.
        return false;
    }
    // For 20 argument bytes this is 24 + 16 = 40. The same size goes to Begin and Commit.
    const u32 capacity = Align8(length) + sizeof(OrderedHead);
    Writer out{draw_pipe->Begin(capacity)};
    out.Put(OrderedHead{KIND_ORDERED, length, function});
    // The argument is copied, so the caller may reuse its buffer at once. Whatever the argument
    // points to must live until the call runs.
    out.Put(argument, length);
    draw_pipe->Commit(capacity);
    return true;
}

// ---- Pending guest writes ----

void Rasterizer::NotePendingGpuWrite(u64 address, u64 size) {
    if (!draw_pipe || size == 0) {
        return;
    }
    CompactPendingWrites();
    // A range that would pass the top of the address space ends at the highest address and does
    // not wrap to a small one.
    const u64 end = size > ~u64{0} - address ? ~u64{0} : address + size;
    const u64 tag = draw_pipe->WritePosition();
    // The entries the range overlaps or touches become one with it, under the newer tag.
    auto it = pending_writes.upper_bound(address);
    // Joining keeps the entries disjoint and sorted, so only the one just before `address` can
    // reach into the new range. With [0x1000, 0x2000) stored, a write of 0x100 bytes at 0x2000
    // gives the single entry [0x1000, 0x2100).
    if (it != pending_writes.begin() && std::prev(it)->second.end >= address) {
        --it;
    }
    PendingWrite joined{address, end, tag};
    while (it != pending_writes.end() && it->first <= end) {
        // The range may grow to the left or right with each entry taken in. The loop can keep
        // testing the original `end` because the stored entries do not touch each other.
        joined.first = std::min(joined.first, it->second.first);
        joined.end = std::max(joined.end, it->second.end);
        it = pending_writes.erase(it);
    }
    pending_writes.emplace_hint(it, joined.first, joined);
}

void Rasterizer::CompactPendingWrites() {
    if (++pending_events < pending_compact_at) {
        return;
    }
    const u64 consumed = DrawPipeConsumedPosition();
    std::erase_if(pending_writes, [&](const auto& entry) { return entry.second.tag <= consumed; });
    pending_events = 0;
    // The next sweep waits for at least as many events as entries survived, so 200 survivors mean
    // 200 more events. That keeps the average cost of a note or test low when the list is long.
    pending_compact_at = std::max<u64>(PENDING_COMPACTION_EVERY, pending_writes.size());
}

bool Rasterizer::PendingWriteOverlaps(u64 address, u64 size) {
    const u64 end = size > ~u64{0} - address ? ~u64{0} : address + size;
    // Quick exit for a range wholly outside the list. As the entries are disjoint and sorted, the
    // last one has the highest end.
    if (pending_writes.empty() || address >= pending_writes.rbegin()->second.end ||
        pending_writes.begin()->first >= end) {
        return false;
    }
    CompactPendingWrites();
    const u64 consumed = DrawPipeConsumedPosition();
    auto it = pending_writes.upper_bound(address);
    // Strictly greater here, unlike in NotePendingGpuWrite: ranges are half-open, so one that
    // merely touches `address` does not overlap it.
    if (it != pending_writes.begin() && std::prev(it)->second.end > address) {
        --it;
    }
    for (; it != pending_writes.end() && it->first < end; ++it) {
        if (it->second.tag > consumed) {
            return true;
        }
    }
    return false;
}

std::vector<Rasterizer::PendingWrite> Rasterizer::PendingWrites() const {
    std::vector<PendingWrite> writes;
    for (const auto& entry : pending_writes) {
        writes.push_back(entry.second);
    }
    return writes;
}

// ---- Constant snapshots ----

void Rasterizer::CollectRingBindings(const Shader::Info& info, const PreparedDraw* prepared,
                                     RingBindings& out) {
    // The draw preparation's pre-read V#s of this stage, when it prepared this very program.
    const AmdGpu::Buffer* prepared_buffers = nullptr;
    if (prepared != nullptr && !OptimizationDisabled(NO_PREPARED_DESCRIPTORS_BIT)) {
        for (u32 i = 0; i < prepared->num_stages; ++i) {
            const PreparedStage& stage = prepared->stages[i];
            // The slot numbers index both lists, so the prepared V#s are used only for this same
            // info object and an equal buffer count.
            if (stage.info == &info && stage.num_buffers == info.buffers.size()) {
                prepared_buffers = stage.buffers;
                break;
            }
        }
    }
    // Copies a buffer's bytes into the ring, from `data` if given and otherwise from guest memory,
    // and records where they went. Without a recorded binding, FindRingBinding later returns null
    // for the slot.
    const auto snapshot = [&](u32 slot, u64 bytes, u64 address, const void* data) {
        const std::optional<u64> offset = constant_ring->Reserve(bytes);
        if (!offset) {
            return; // the GPU still reads that space: bound live
        }
        u8* const copy = constant_ring->Data(*offset);
        if (data != nullptr) {
            std::memcpy(copy, data, bytes);
        } else {
            memory->CopySparseMemory(address, copy, bytes);
        }
        constant_ring->Flush(*offset, bytes);
        out.push_back({slot, static_cast<u32>(bytes), *offset, address});
    };
    for (u32 slot = 0; slot < info.buffers.size() && out.size() < out.capacity(); ++slot) {
        const Shader::BufferResource& resource = info.buffers[slot];
        // The flat buffer is held by the shader info, not at a guest address, so its binding gets
        // address 0.
        if (resource.buffer_type == Shader::BufferType::ReadConstBuffer) {
            if (!info.flat_buffer.empty()) {
                snapshot(slot, info.flat_buffer.size() * sizeof(u32), 0, info.flat_buffer.data());
            }
            continue;
        }
        if (resource.buffer_type != Shader::BufferType::Guest) {
            continue;
        }
        const AmdGpu::Buffer sharp =
            prepared_buffers != nullptr ? prepared_buffers[slot] : resource.GetSharp(info);
        const u64 base = sharp.base_address();
        // The guest's two 32-bit fields multiplied in 64 bits: a product past 4 GiB must not
        // wrap into a small size whose snapshot would miss most of the buffer.
        const u64 sharp_size = VertexBufferBytes(sharp);
        if (base == 0 || sharp_size == 0) {
            continue;
        }
        const u64 size = memory->ClampRangeSize(base, sharp_size);
        // Buffers the shader writes get no snapshot. Their range is noted so that
        // PendingWriteOverlaps can be asked about it when later buffers are considered.
        if (resource.is_written != 0) {
            // Uses the clamped size, so only the part of the V#'s range that the memory manager
            // accepts is noted.
            NotePendingGpuWrite(base, size);
        } else if (size >= 1 && size <= ConstantRing::MAX_SNAPSHOT &&
                   !buffer_cache.IsRegionGpuModified(base, size) &&
                   !PendingWriteOverlaps(base, size)) {
            snapshot(slot, size, base, nullptr);
        }
    }
}

// Used during replay, when stage_rings describes the current packet. A null result means this slot
// has no snapshot. The pointer leads into the packet and must not be kept after it.
const Rasterizer::RingBinding* Rasterizer::FindRingBinding(const Shader::Info& info,
                                                           u32 slot) const {
    for (u32 i = 0; i < num_stage_rings; ++i) {
        const StageRings& stage = stage_rings[i];
        if (stage.info != &info) {
            continue;
        }
        for (u32 b = 0; b < stage.count; ++b) {
            if (stage.bindings[b].slot == slot) {
                return &stage.bindings[b];
            }
        }
        return nullptr;
    }
    return nullptr;
}

// ---- Posting ----

void Rasterizer::PostDraw(const Pipeline* pipeline, const PreparedDraw* prepared, bool is_indexed,
                          u32 index_offset, const AmdGpu::ComputeProgram* program,
                          const IndirectDraw* indirect) {
    AmdGpu::Liverpool& cp = *liverpool;
    if (!stage_registers_ready) {
        // Stage B has replayed no draw yet and reads no registers.
        stage_register_file = cp.regs;
        // The full copy already contains the marked blocks, so the first packet need not send them
        // again.
        cp.dirty.Clear();
        stage_registers_ready = true;
    }
    std::array<u16, NUM_BLOCKS> blocks;
    u32 num_blocks = 0;
    for (u32 word = 0; word < AmdGpu::RegDirty::NumWords; ++word) {
        // Each step clears the lowest set bit. Bit 5 of word 2 gives block 2 * 64 + 5 = 133, which
        // holds registers 4256 to 4287.
        for (u64 bits = cp.dirty.groups[word]; bits != 0; bits &= bits - 1) {
            blocks[num_blocks++] = static_cast<u16>(word * 64 + std::countr_zero(bits));
        }
    }

    std::array<const Shader::Info*, MAX_PACKET_STAGES> stages{};
    u32 num_stages = 0;
    if (pipeline != nullptr) {
        for (u32 slot = 0; slot < Shader::NumSwStages; ++slot) {
            if (const Shader::Info* info = pipeline->GetStage(static_cast<Shader::SwStage>(slot))) {
                stages[num_stages++] = info;
            }
        }
    }
    // Kept per thread and reused from draw to draw.
    static thread_local std::array<RingBindings, MAX_PACKET_STAGES> rings;
    const bool snapshots = constant_ring != nullptr && !OptimizationDisabled(NO_SNAPSHOTS_BIT);
    for (u32 e = 0; e < num_stages; ++e) {
        // Cleared even when snapshots are off, because the sizes are read below and would
        // otherwise be those of an earlier draw.
        rings[e].clear();
        if (snapshots) {
            CollectRingBindings(*stages[e], prepared, rings[e]);
        }
    }

    // Must add up to exactly what is written below, as replay asserts that it read the whole
    // length. With three changed blocks this part is 88 + 8 + 384 = 480 bytes.
    u32 size = sizeof(PacketHead) + Align8(num_blocks * 2) + num_blocks * BLOCK_BYTES;
    for (u32 e = 0; e < num_stages; ++e) {
        const Shader::Info& info = *stages[e];
        size += sizeof(StageHead) + rings[e].size() * RING_BINDING_BYTES +
                Align8(static_cast<u32>(info.user_data.size() + info.flat_buffer.size()) * 4);
    }
    size += program != nullptr ? PROGRAM_BYTES : 0;
    size += indirect != nullptr ? INDIRECT_BYTES : 0;
    const u32 interval = VerifyInterval();
    // Decided once, before Begin, so that the size, the head and the trailing register copy agree.
    const bool verify = interval != 0 && draw_pipe->packets_posted.load() % interval == 0;
    size += verify ? sizeof(AmdGpu::Regs) : 0;

    // A null pipeline without program or arguments becomes a filtered packet. It still has to be
    // posted because it carries register changes, whose dirty bits are cleared below.
    const u32 kind = program != nullptr ? (indirect != nullptr ? KIND_DISPATCH_INDIRECT : KIND_DISPATCH)
                     : indirect != nullptr ? KIND_DRAW_INDIRECT
                     : pipeline == nullptr ? KIND_FILTERED
                                           : KIND_DRAW;
    Writer out{draw_pipe->Begin(size)};
    PacketHead head{};
    head.kind = kind;
    head.pipeline = pipeline;
    head.prepared = prepared;
    head.index_offset = index_offset;
    head.indexed = is_indexed ? 1 : 0;
    head.reset = cp.dirty.full_reset ? 1 : 0;
    head.num_blocks = static_cast<u16>(num_blocks);
    head.num_stages = num_stages;
    head.verify = verify ? 1 : 0;
    std::memcpy(head.extents, cp.last_cb_extent.data(), EXTENT_BYTES);
    // Read after the snapshots were taken, so the position also covers the ones made for this
    // packet.
    head.ring_head = constant_ring != nullptr ? constant_ring->Head() : 0;
    out.Put(head);
    out.Put(blocks.data(), num_blocks * 2);
    out.Pad(Align8(num_blocks * 2) - num_blocks * 2);
    for (u32 b = 0; b < num_blocks; ++b) {
        // The values are copied now, since stage A may change the live registers before stage B
        // gets to this packet.
        out.Put(cp.regs.reg_array + blocks[b] * 32, BLOCK_BYTES);
    }
    for (u32 e = 0; e < num_stages; ++e) {
        const Shader::Info& info = *stages[e];
        const u32 u = static_cast<u32>(info.user_data.size());
        const u32 f = static_cast<u32>(info.flat_buffer.size());
        out.Put(StageHead{&info, info.code_base, u, f, static_cast<u32>(rings[e].size()), 0});
        out.Put(rings[e].data(), static_cast<u32>(rings[e].size()) * RING_BINDING_BYTES);
        // User data and flat buffer are copied by value, so replay does not depend on what the
        // shared shader info holds by then.
        out.Put(info.user_data.data(), u * 4);
        out.Put(info.flat_buffer.data(), f * 4);
        // With 5 user data words and 8 flat words, 52 bytes are written and 4 bytes of padding
        // follow.
        out.Pad(Align8((u + f) * 4) - (u + f) * 4);
    }
    if (program != nullptr) {
        out.Put(*program);
    }
    if (indirect != nullptr) {
        out.Put(*indirect);
    }
    if (verify) {
        out.Put(cp.regs);
    }
    // The live dirty bits now mean "changed since the last packet": nothing else clears them.
    cp.dirty.Clear();
    draw_pipe->Commit(size);
    PrintPipeStats();
}

// ---- Replay ----

void Rasterizer::RunDrawPacket(void* user, const u8* payload, u32 length) {
    Rasterizer& self = *static_cast<Rasterizer*>(user);
    Reader in{payload};
    if (LoadKind(payload) == KIND_ORDERED) {
        const OrderedHead& ordered = *in.Take<OrderedHead>();
        ordered.function(self, in.Take<u32>(ordered.length));
        return;
    }
    const PacketHead& head = *in.Take<PacketHead>();
    // The reset has to come before the blocks, or it would wipe out the values they bring.
    if (head.reset != 0) {
        self.stage_register_file.SetDefaults();
    }
    const u16* const blocks = in.Take<u16>(Align8(head.num_blocks * 2));
    for (u32 b = 0; b < head.num_blocks; ++b) {
        std::memcpy(self.stage_register_file.reg_array + blocks[b] * 32, in.Take<u8>(BLOCK_BYTES),
                    BLOCK_BYTES);
    }
    ASSERT(head.num_stages < 7);
    for (u32 i = 0; i < head.num_stages; ++i) {
        const StageHead& stage = *in.Take<StageHead>();
        const RingBinding* const bindings =
            in.Take<RingBinding>(stage.ring_count * RING_BINDING_BYTES);
        const u32* const user_data = in.Take<u32>(stage.user_data_count * 4);
        const u32* const flat = in.Take<u32>(stage.flat_count * 4);
        // Skips the padding after the two word arrays so that the next stage head is read from an
        // aligned position.
        in.Take<u8>(Align8((stage.user_data_count + stage.flat_count) * 4) -
                    (stage.user_data_count + stage.flat_count) * 4);
        // Bindings and snapshots point straight into the payload. The counts set after the loop
        // make them visible, and they are set back to 0 before this function returns.
        self.stage_rings[i] = {stage.info, bindings, stage.ring_count};
        Shader::Info::ud_snapshots[i] = {stage.info,       user_data, stage.user_data_count, 0,
                                         flat,             stage.flat_count, 0,
                                         stage.code_base};
    }
    Shader::Info::num_ud_snapshots = head.num_stages;
    self.num_stage_rings = head.num_stages;
    const bool dispatch = head.kind == KIND_DISPATCH || head.kind == KIND_DISPATCH_INDIRECT;
    const AmdGpu::ComputeProgram* const program =
        dispatch ? in.Take<AmdGpu::ComputeProgram>() : nullptr;
    const bool indirect = head.kind == KIND_DRAW_INDIRECT || head.kind == KIND_DISPATCH_INDIRECT;
    const IndirectDraw* const arguments = indirect ? in.Take<IndirectDraw>() : nullptr;
    if (head.verify != 0) {
        VerifyResourceTables({Shader::Info::ud_snapshots.data(), head.num_stages});
        VerifyRegisters(self.stage_register_file, in.Take<u32>(sizeof(AmdGpu::Regs)));
    }
    // Catches a layout that PostDraw and this function do not share, before anything is recorded
    // from it.
    ASSERT(static_cast<u32>(in.at - payload) == length);

    // Set before any recorder runs, as are the extents, so that recording works from this packet's
    // state and not from the live registers.
    stage_regs = &self.stage_register_file;
    std::memcpy(self.stage_extents.data(), head.extents, EXTENT_BYTES);
    const PacketRecorders& record = self.recorders;
    switch (head.kind) {
    // Nothing is drawn, but the capture poll and the scheduler's pending operations still get
    // their turn.
    case KIND_FILTERED:
        FrameCapture::Poll();
        self.scheduler.PopPendingOperations();
        record.filter(self);
        break;
    case KIND_DISPATCH:
    case KIND_DISPATCH_INDIRECT: {
        // The cast is unchecked. The packet's kind alone says which pipeline class the pointer
        // refers to.
        const auto* const pipeline = static_cast<const ComputePipeline*>(head.pipeline);
        stage_cs = program;
        if (arguments != nullptr) {
            record.dispatch_indirect(self, pipeline, arguments->argument_address,
                                     arguments->stride);
        } else {
            record.dispatch(self, pipeline);
        }
        // The program lies in the packet, so the pointer is dropped as soon as the dispatch is
        // recorded.
        stage_cs = nullptr;
        break;
    }
    case KIND_DRAW_INDIRECT:
        record.draw_indirect(self, static_cast<const GraphicsPipeline*>(head.pipeline),
                             head.indexed != 0, *arguments);
        break;
    default:
        record.draw(self, static_cast<const GraphicsPipeline*>(head.pipeline), head.prepared,
                    head.indexed != 0, head.index_offset);
        break;
    }
    // From here on, lookups must find no snapshot or ring binding, because the packet's memory is
    // no longer theirs to read.
    Shader::Info::num_ud_snapshots = 0;
    self.num_stage_rings = 0;
    if (self.constant_ring) {
        // Done after recording, with the tick the scheduler has by then, so that the ring can hold
        // back the space up to ring_head until the GPU is done with it.
        self.constant_ring->Retire(head.ring_head, self.scheduler.CurrentTick());
    }
}

// ---- Statistics ----

void Rasterizer::SetPipeStatsWindow(const PrepStatsWindow& timing) {
    // The other fields return to their defaults, so the next check in PrintPipeStats opens a new
    // window and prints nothing.
    PipeWindow() = {timing};
}

void Rasterizer::PrintPipeStats() {
    PipeStatsWindow& window = PipeWindow();
    // Looks at the clock only once per `every_draws` packets, to keep the cost per draw small.
    if (!OrvexStats::enabled || draw_pipe->packets_posted.load() % window.timing.every_draws != 0) {
        return;
    }
    DrawPipe& pipe = *draw_pipe;
    const auto now = window.timing.now();
    const auto start_window = [&](u64 ticks) {
        // Every count and share printed is of this window: what came before it is dropped.
        window.started = true;
        window.start = now;
        window.tick_reference = ticks;
        window.packets = pipe.packets_posted.load();
        window.drains = pipe.drains.load();
        window.drain_ticks = pipe.drain_ticks_total.load();
        window.busy_ticks = pipe.BusyTicks();
        // The counts per reason are set to zero for each window, while the running totals above
        // are remembered and subtracted.
        for (u32 code = 0; code < DrawPipe::NUM_REASONS; ++code) {
            pipe.drain_counts[code].store(0, std::memory_order_relaxed);
            pipe.drain_ticks[code].store(0, std::memory_order_relaxed);
        }
        SiteWaits().clear();
    };
    if (!window.started) {
        start_window(__builtin_ia32_rdtsc());
        return;
    }
    const double seconds = std::chrono::duration<double>(now - window.start).count();
    if (now - window.start < window.timing.interval) {
        return;
    }
    const u64 ticks_now = __builtin_ia32_rdtsc();
    // Waiting and busy times are in time-stamp counter ticks, so shares are taken against the
    // window's ticks. The minimum of 1 avoids a division by zero.
    const double t = static_cast<double>(std::max<u64>(ticks_now - window.tick_reference, 1));
    const u64 packets = pipe.packets_posted.load();
    const u64 drains = pipe.drains.load();
    const u64 drain_ticks = pipe.drain_ticks_total.load();
    const u64 busy = pipe.BusyTicks();
    std::printf("Draw pipe: %.0f draws/s pipelined, %.0f drains/s that waited, stage A waited "
                "%.1f%%, stage B busy %.1f%%\n",
                (packets - window.packets) / seconds, (drains - window.drains) / seconds,
                (drain_ticks - window.drain_ticks) * 100.0 / t, (busy - window.busy_ticks) * 100.0 / t);
    static constexpr const char* names[] = {"ConstRam",       "commands", "compute",
                                            "submission end", "draw",     "rasterizer"};
    std::printf("  drains by reason/s:");
    for (u32 code = 0; code < DrawPipe::NUM_REASONS; ++code) {
        const u64 count = pipe.drain_counts[code].load();
        if (count == 0) {
            continue;
        }
        std::string name;
        if (code >= 256) {
            // A new reason from 256 up needs an entry in `names`, at its code minus 256.
            name = names[code - 256];
        } else {
            name = AmdGpu::NameOf(static_cast<AmdGpu::PM4ItOpcode>(code));
            if (name.empty()) {
                name = fmt::format("opcode {:#04x}", code);
            }
        }
        std::printf(" %s=%.0f (%.1f%%)", name.c_str(), count / seconds,
                    pipe.drain_ticks[code].load() * 100.0 / t);
    }
    std::printf("\n  stage A waits over 0.5%%:");
    for (const auto& [site, waited] : SiteWaits()) {
        // Equivalent to waited / t > 1/200, the 0.5% of the heading.
        if (waited * 200.0 > t) {
            std::printf(" %s:%u %.1f%%", site.first.c_str(), site.second, waited * 100.0 / t);
        }
    }
    std::printf("\n");
    std::fflush(stdout);
    // Reuses the ticks and time read before printing, so the time spent printing counts toward the
    // next window and no gap is left.
    start_window(ticks_now);
}

} // namespace Vulkan
