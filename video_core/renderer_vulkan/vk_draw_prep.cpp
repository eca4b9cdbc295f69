// Draw preparation: the submission queue, the scanner, the workers and the prepared slots.
#include "video_core/renderer_vulkan/vk_draw_prep.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "common/orvex_stats.h"
#include "common/thread.h"
#include "runtime/core_services.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/pm4_walk.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/preparation_recovery.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/orvex_copy.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_pipeline_selection.h"

namespace Vulkan {

namespace {

using AmdGpu::PM4Header;
using AmdGpu::PM4ItOpcode;
using VideoCore::PreparedDraw;
using VideoCore::PreparedStage;
using VideoCore::PreparedVertexInputs;

// Upper limit for a requested count; without a request the count stays within MaxDefaultWorkers.
constexpr u32 MaxWorkers = 16;
constexpr u32 MaxDefaultWorkers = 8;
// The command processor may run this many submissions ahead of an unscanned queue before the
// scanner is re-based on the live registers.
constexpr u64 RebaseLag = 64;
constexpr u32 VgtInstanceStepRate0 = 0xA2A8;
constexpr u32 VgtInstanceStepRate1 = 0xA2A9;

// Build's draw count and the worker's slot index both rest on this test, so slot n belongs to the
// n-th packet with one of these three opcodes. NextDraw has to be called once per such packet for
// the indices to agree.
bool IsDrawPacket(const PM4Header* header) {
    const PM4ItOpcode opcode = header->Opcode();
    return opcode == PM4ItOpcode::DrawIndex2 || opcode == PM4ItOpcode::DrawIndexAuto ||
           opcode == PM4ItOpcode::DrawIndexOffset2;
}

// Brings `regs` from the start of a submission to its end without walking the packets again. The
// reset comes first, as it would wipe out the group values otherwise. Each group is 32 registers:
// group 3 overwrites registers 96 to 127.
void FoldDelta(AmdGpu::Regs& regs, const AmdGpu::RegDelta& delta) {
    if (delta.full_reset) {
        regs.SetDefaults();
    }
    for (size_t i = 0; i < delta.groups.size(); ++i) {
        std::memcpy(&regs.reg_array[u32{delta.groups[i]} * 32], &delta.values[i * 32],
                    32 * sizeof(u32));
    }
}

// Per-thread lists the gathers fill and reuse, so that a steady state allocates nothing.
struct ResourceScratch {
    std::vector<AmdGpu::Image> images;
    std::vector<u64> keys;
    std::vector<AmdGpu::Sampler> samplers;
    std::vector<AmdGpu::Buffer> buffers;
};
struct VertexScratch {
    std::vector<vk::VertexInputAttributeDescription2EXT> attributes;
    std::vector<vk::VertexInputBindingDescription2EXT> bindings;
    std::vector<AmdGpu::Buffer> buffers;
    std::vector<PreparedVertexInputs::Range> ranges;
    std::vector<PreparedVertexInputs::Range> merged;
    std::vector<u8> range_index;
};
// These live outside the gathers' frames because a fault jumps out of a gather without running
// destructors. A half-filled list may be left behind then, and the next gather clears it.
thread_local ResourceScratch resource_scratch;
thread_local VertexScratch vertex_scratch;

// Reads one stage's descriptors from its flattened user data.
[[gnu::noinline]] void GatherResources(const Shader::Info& info, ResourceScratch& out) {
    out.images.clear();
    out.keys.clear();
    out.samplers.clear();
    out.buffers.clear();
    for (const Shader::ImageResource& resource : info.images) {
        const AmdGpu::Image sharp = resource.GetSharp(info);
        out.images.push_back(sharp);
        out.keys.push_back(ImageMemoKey(sharp, resource));
    }
    for (const Shader::SamplerResource& resource : info.samplers) {
        out.samplers.push_back(resource.GetSharp(info));
    }
    for (const Shader::BufferResource& resource : info.buffers) {
        // Host-supplied buffers have no guest descriptor: they carry the unreadable placeholder.
        AmdGpu::Buffer sharp{};
        if (resource.buffer_type == Shader::BufferType::Guest) {
            sharp = resource.GetSharp(info);
        } else {
            sharp.dword[0] = 1;
        }
        out.buffers.push_back(sharp);
    }
}

// Untranslatable leaves the draw prepared with its vertex inputs marked invalid, while Unreadable
// makes PrepareSlot refuse the whole draw.
enum class VertexGather { Complete, Untranslatable, Unreadable };

// Reads the fetch attributes' V#s and builds their descriptions and ranges.
[[gnu::noinline]] VertexGather GatherVertexInputs(const Shader::Info& info,
                                                  const Shader::Gcn::FetchShaderData& fetch,
                                                  const AmdGpu::Regs& regs, VertexScratch& out) {
    out.attributes.clear();
    out.bindings.clear();
    out.buffers.clear();
    out.ranges.clear();
    // Has room for MaxVertexBuffers entries; PrepareVertexInputs turns larger fetches away before
    // the call.
    std::array<AmdGpu::Buffer, MaxVertexBuffers> sharps;
    if (Shader::Gcn::ReadSharps(info, fetch.attributes, sharps) < fetch.attributes.size()) {
        return VertexGather::Unreadable;
    }
    for (size_t n = 0; n < fetch.attributes.size(); ++n) {
        const Shader::Gcn::VertexAttribute& attribute = fetch.attributes[n];
        const AmdGpu::Buffer& sharp = sharps[n];
        const AmdGpu::DataFormat data_format = AmdGpu::EffectiveDataFormat(sharp.data_format());
        const AmdGpu::NumberFormat num_format =
            AmdGpu::EffectiveNumberFormat(sharp.num_format(), sharp.data_format());
        const vk::Format format = LiverpoolToVK::TrySurfaceFormat(data_format, num_format);
        // A descriptor whose data format is FormatInvalid passes with an undefined format; any
        // other format without a Vulkan equivalent ends the gather.
        if (format == vk::Format::eUndefined &&
            sharp.data_format() != AmdGpu::DataFormat::FormatInvalid) {
            return VertexGather::Untranslatable;
        }
        vk::VertexInputAttributeDescription2EXT description{};
        description.location = attribute.semantic;
        // The semantic serves as location and binding alike, and the binding description below
        // uses the same number to match up.
        description.binding = attribute.semantic;
        description.format = format;
        description.offset = 0;
        out.attributes.push_back(description);

        using Shader::Gcn::InstanceIdType;
        vk::VertexInputBindingDescription2EXT binding{};
        binding.binding = attribute.semantic;
        binding.stride = sharp.stride();
        binding.inputRate = attribute.instance_data != InstanceIdType::None
                                ? vk::VertexInputRate::eInstance
                                : vk::VertexInputRate::eVertex;
        // The divisor is a step rate register's value for the two stepped kinds and 1 otherwise,
        // which also covers per-vertex input.
        binding.divisor = attribute.instance_data == InstanceIdType::OverStepRate1
                              ? regs.reg_array[VgtInstanceStepRate1]
                          : attribute.instance_data == InstanceIdType::OverStepRate0
                              ? regs.reg_array[VgtInstanceStepRate0]
                              : 1;
        out.bindings.push_back(binding);
        out.buffers.push_back(sharp);

        const u64 base = sharp.base_address();
        // A stride of 0 counts as 1 byte per record: 256 records then span 256 bytes. Descriptors
        // with a null base or no records keep their entries in the other lists but add no range;
        // PrepareVertexInputs repeats this test when it builds range_index.
        const u64 size = u64{std::max(sharp.stride(), 1u)} * sharp.num_records();
        if (base != 0 && size != 0) {
            out.ranges.push_back({base, base + size});
        }
    }
    return VertexGather::Complete;
}

// The gathers under a recovery point: false when a fault abandoned them. Nothing with a destructor
// lives in these frames, since a fault resumes here without unwinding.
[[gnu::noinline]] bool GatherResourcesRecovering(const Shader::Info& info, ResourceScratch& out) {
    OrvexJumpBuffer recovery;
    // orvex_setjmp returns 0 when the point is set and nonzero when a fault jumps back here. Both
    // ways out disarm the point, since a jump into this function after it has returned would run
    // on a dead stack frame.
    if (orvex_setjmp(&recovery) != 0) {
        VideoCore::DisarmPreparationRecovery();
        return false;
    }
    VideoCore::ArmPreparationRecovery(&recovery);
    GatherResources(info, out);
    VideoCore::DisarmPreparationRecovery();
    return true;
}

[[gnu::noinline]] bool GatherVertexInputsRecovering(const Shader::Info& info,
                                                    const Shader::Gcn::FetchShaderData& fetch,
                                                    const AmdGpu::Regs& regs, VertexScratch& out,
                                                    VertexGather& result) {
    OrvexJumpBuffer recovery;
    if (orvex_setjmp(&recovery) != 0) {
        VideoCore::DisarmPreparationRecovery();
        return false;
    }
    VideoCore::ArmPreparationRecovery(&recovery);
    // `result` is assigned only if the gather ends normally; after a fault the false return stands
    // in for it.
    result = GatherVertexInputs(info, fetch, regs, out);
    VideoCore::DisarmPreparationRecovery();
    return true;
}

// False when guest memory the descriptors come from faulted.
bool PrepareResources(const Shader::Info& info, PreparedStage& stage, FlatArena& arena) {
    // The lists are filled first and copied to the arena after the gather succeeded, so a faulting
    // gather adds nothing to the arena. One count serves `images` and `image_keys`, which have
    // equal lengths.
    ResourceScratch& scratch = resource_scratch;
    if (!GatherResourcesRecovering(info, scratch)) {
        return false;
    }
    stage.images = arena.AppendArray(scratch.images.data(), scratch.images.size());
    stage.image_keys = arena.AppendArray(scratch.keys.data(), scratch.keys.size());
    stage.samplers = arena.AppendArray(scratch.samplers.data(), scratch.samplers.size());
    stage.buffers = arena.AppendArray(scratch.buffers.data(), scratch.buffers.size());
    stage.num_images = static_cast<u32>(scratch.images.size());
    stage.num_samplers = static_cast<u32>(scratch.samplers.size());
    stage.num_buffers = static_cast<u32>(scratch.buffers.size());
    return true;
}

// False when guest memory faulted or a V# could not be read; an untranslatable format only leaves
// `out` invalid.
bool PrepareVertexInputs(const Shader::Info& info, const Shader::Gcn::FetchShaderData& fetch,
                         const AmdGpu::Regs& regs, PreparedVertexInputs& out, FlatArena& arena) {
    // Set first, so that the early returns with true leave inputs that are marked as not filled
    // in.
    out.valid = false;
    // The draw path binds at most this many: a larger fetch is left to it, which refuses it.
    if (fetch.attributes.size() > MaxVertexBuffers) {
        return true;
    }
    VertexScratch& scratch = vertex_scratch;
    VertexGather gathered = VertexGather::Complete;
    if (!GatherVertexInputsRecovering(info, fetch, regs, scratch, gathered) ||
        gathered == VertexGather::Unreadable) {
        return false;
    }
    if (gathered != VertexGather::Complete) {
        return true;
    }
    // Sorting by start lets one pass merge overlapping and touching ranges: [0x1000, 0x1100) and
    // [0x1100, 0x1180) become [0x1000, 0x1180), while a range from 0x1200 starts a new one. The
    // max below keeps a long range from being shortened by one nested in it.
    std::sort(scratch.ranges.begin(), scratch.ranges.end(),
              [](const auto& a, const auto& b) { return a.start < b.start; });
    scratch.merged.clear();
    for (const PreparedVertexInputs::Range& range : scratch.ranges) {
        if (scratch.merged.empty() || range.start > scratch.merged.back().end) {
            scratch.merged.push_back(range);
        } else {
            scratch.merged.back().end = std::max(scratch.merged.back().end, range.end);
        }
    }
    scratch.range_index.clear();
    // Adds one entry for each buffer that has a range, in attribute order. Empty buffers are
    // skipped, so a reader must skip them too to keep in step. The merged ranges do not overlap,
    // so a base lies in exactly one of them.
    for (const AmdGpu::Buffer& sharp : scratch.buffers) {
        const u64 base = sharp.base_address();
        if (base == 0 || u64{std::max(sharp.stride(), 1u)} * sharp.num_records() == 0) {
            continue;
        }
        for (size_t r = 0; r < scratch.merged.size(); ++r) {
            if (scratch.merged[r].start <= base && base < scratch.merged[r].end) {
                scratch.range_index.push_back(static_cast<u8>(r));
                break;
            }
        }
    }
    // The Vulkan-Hpp structures have the layout of their C counterparts, which is what the casts
    // rely on.
    out.attributes = reinterpret_cast<const VkVertexInputAttributeDescription2EXT*>(
        arena.AppendArray(scratch.attributes.data(), scratch.attributes.size()));
    out.bindings = reinterpret_cast<const VkVertexInputBindingDescription2EXT*>(
        arena.AppendArray(scratch.bindings.data(), scratch.bindings.size()));
    out.buffers = arena.AppendArray(scratch.buffers.data(), scratch.buffers.size());
    out.range_index = arena.AppendArray(scratch.range_index.data(), scratch.range_index.size());
    out.ranges = arena.AppendArray(scratch.merged.data(), scratch.merged.size());
    out.num_attributes = static_cast<u32>(scratch.attributes.size());
    out.num_ranges = static_cast<u32>(scratch.merged.size());
    // The hash covers the raw descriptors in attribute order, including those without a range.
    out.buffers_hash = scratch.buffers.empty()
                           ? 0
                           : XXH3_64bits(scratch.buffers.data(),
                                         scratch.buffers.size() * sizeof(AmdGpu::Buffer));
    out.valid = true;
    return true;
}

} // namespace

// ---- Arena, worker count, packet walk, memo key ----

void* FlatArena::Append(const void* data, u64 bytes) {
    // Sizes are rounded up to whole dwords, and the start moves to an even dword so that 64-bit
    // members stay aligned: after 12 bytes (3 dwords) the next array starts at dword 4.
    const u64 dwords = (bytes + 3) / 4;
    used = (used + 1) & ~u64{1};
    // `used` can exceed BlockDwords after an array that got an oversized block, where the plain
    // subtraction would wrap round to a huge room.
    const u64 room = used > BlockDwords ? 0 : BlockDwords - used;
    // A new block is added rather than the old one grown, so pointers returned earlier stay valid.
    // What is left in the old block goes unused.
    if (blocks.empty() || dwords > room) {
        const u64 size = std::max(BlockDwords, dwords);
        blocks.push_back(std::make_unique_for_overwrite<u32[]>(size));
        block_sizes.push_back(size);
        used = 0;
    }
    u32* copy = blocks.back().get() + used;
    std::memcpy(copy, data, bytes);
    used += dwords;
    return copy;
}

void FlatArena::Reset() {
    blocks.clear();
    block_sizes.clear();
    used = BlockDwords;
}

// The blocks change owner but not address, so arrays in them stay where they were.
std::vector<std::unique_ptr<u32[]>> FlatArena::TakeBlocks() {
    std::vector<std::unique_ptr<u32[]>> taken = std::move(blocks);
    Reset();
    return taken;
}

// A value of 12 gives 12 workers, 99 gives 16, and 0, a negative number or text without a leading
// number gives 0, which turns preparation off. Without a value it is half the CPUs, kept within 1
// to 8: 6 CPUs give 3, 32 give 8.
u32 PrepWorkerCount(const char* value, u32 cpus) {
    if (value != nullptr) {
        const long parsed = std::strtol(value, nullptr, 10);
        return parsed < 1 ? 0 : static_cast<u32>(std::min<long>(parsed, MaxWorkers));
    }
    return std::clamp(cpus / 2, 1u, MaxDefaultWorkers);
}

// Stops the walk as soon as `limit` draws are found. The zero check is needed because the visitor
// counts a draw before it compares.
u32 CountDrawPackets(std::span<const u32> commands, u32 limit) {
    u32 draws = 0;
    if (limit != 0) {
        AmdGpu::WalkPackets(commands, [&](const PM4Header* header) {
            draws += IsDrawPacket(header);
            return draws < limit;
        });
    }
    return draws;
}

// The usage flags are mixed in so that one descriptor used in two ways gets two keys: a written
// array image has flags 1 + 4 = 5. The multipliers are odd, so each step can be undone for a given
// descriptor and different flags cannot end in the same key.
u64 ImageMemoKey(const AmdGpu::Image& sharp, const Shader::ImageResource& resource) {
    constexpr u64 K = 0x9E3779B97F4A7C15ull;
    constexpr u64 M = 0xFF51AFD7ED558CCDull;
    std::array<u64, 4> q;
    std::memcpy(q.data(), sharp.dword.data(), sizeof(q));
    const u64 flags = u64{resource.is_written != 0} + 2 * u64{resource.is_depth != 0} +
                      4 * u64{resource.is_array != 0};
    u64 h = (q[0] ^ flags * K) * M;
    h = (h ^ (h >> 32) ^ q[1]) * M;
    h = (h ^ (h >> 32) ^ q[2]) * M;
    h = (h ^ (h >> 32) ^ q[3]) * M;
    return h ^ (h >> 32);
}

// ---- The object ----

struct DrawPreparation::Worker {
    std::unique_ptr<AmdGpu::Regs> regs = std::make_unique<AmdGpu::Regs>();
    PrepareScratch scratch;
    PipelineSelection selection;
    FlatArena arena;
    bool valid = false; // `regs` holds the start of `valid_seq`
    u64 valid_seq = 0;

    // `selection` keeps pointers to this object's registers and scratch, so a Worker must stay
    // where it was built; WorkerLoop holds it as a local for the thread's whole life.
    Worker() {
        selection.regs = regs.get();
        selection.prepare_scratch = &scratch;
    }
};

// Submissions whose last holder let them go, with their command copies and slot arrays, for the
// next Build: a steady stream of submissions allocates and clears nothing but what it outgrows.
// The pool also bounds the slots all submissions hold at once, so that a game submitting huge
// command buffers of draws costs a bounded amount of memory. Game threads build while the command
// processor and the workers let go, so it has a lock of its own.
struct DrawPreparation::SubmissionPool {
    // More than the command processor keeps queued and in flight at once.
    static constexpr size_t MaxKept = 32;

    std::mutex mutex;
    std::vector<std::unique_ptr<Submission>> kept;
    u64 held_slots = 0; // in every submission alive or kept

    // Takes the submission returned last, whose arrays keep their capacity. A new one is allocated
    // after the lock is released.
    std::unique_ptr<Submission> Take() {
        {
            const std::scoped_lock lock{mutex};
            if (!kept.empty()) {
                std::unique_ptr<Submission> reused = std::move(kept.back());
                kept.pop_back();
                return reused;
            }
        }
        return std::make_unique<Submission>();
    }

    void Give(Submission* released) {
        // Declared before the lock, so a submission that does not fit is deleted after the lock is
        // released.
        std::unique_ptr<Submission> submission{released};
        // The arrays the slots pointed into go now; the slots are rewritten before they are read.
        submission->arena.clear();
        const std::scoped_lock lock{mutex};
        if (kept.size() < MaxKept) {
            kept.push_back(std::move(submission));
        } else {
            // Its array goes with it, so its slots no longer count; those of a kept submission
            // still do.
            held_slots -= submission->draws_capacity;
        }
    }

    // Gives `s` room for up to `wanted` slots within the bound on held slots, taking it from kept
    // submissions first; returns how many it has room for.
    u32 Reserve(Submission& s, u32 wanted) {
        if (wanted <= s.draws_capacity) {
            return wanted;
        }
        std::vector<std::unique_ptr<PreparedDraw[]>> freed;
        u32 room = 0;
        {
            const std::scoped_lock lock{mutex};
            // Its own array leaves the count while room is worked out, because a new one would
            // replace it. Kept submissions then give up theirs one by one until `wanted` fits. If
            // `s` holds 100, wants 300 and the rest leave 250 below the bound, it gets a new array
            // of 250; if they leave 100, it keeps its array and 100 is returned.
            held_slots -= s.draws_capacity;
            for (auto it = kept.begin(); it != kept.end() && held_slots + wanted > MaxHeldSlots;
                 ++it) {
                held_slots -= (*it)->draws_capacity;
                (*it)->draws_capacity = 0;
                freed.push_back(std::move((*it)->draws));
            }
            // held_slots stays at or below MaxHeldSlots, so the subtraction cannot wrap below
            // zero.
            room = static_cast<u32>(std::min<u64>(wanted, MaxHeldSlots - held_slots));
            if (room <= s.draws_capacity) {
                // No more room than it has: it keeps its array.
                held_slots += s.draws_capacity;
                return room;
            }
            held_slots += room;
        }
        // Allocated and freed outside the lock: other game threads build meanwhile.
        freed.clear();
        s.draws = std::make_unique<PreparedDraw[]>(room);
        s.draws_capacity = room;
        return room;
    }

    u64 HeldSlots() {
        const std::scoped_lock lock{mutex};
        return held_slots;
    }
};

DrawPreparation::DrawPreparation(PipelineKeyBuilder& pipeline_cache_)
    : DrawPreparation{pipeline_cache_,
                      PrepWorkerCount(std::getenv("ORVEX_PREP_WORKERS"), OrvexThreads::Available()),
                      OrvexThreads::Available()} {}

// With zero workers neither threads nor register copies are made; Build then returns null and
// NextDraw finds no slots. Otherwise the threads start at once but wait until the first
// BeginSubmission supplies registers.
DrawPreparation::DrawPreparation(PipelineKeyBuilder& pipeline_cache_, u32 num_workers_, u32 cpus)
    : pipeline_cache{pipeline_cache_}, pool{std::make_shared<SubmissionPool>()},
      num_workers{std::min(num_workers_, MaxWorkers)} {
    if (num_workers != 0) {
        scan_regs = std::make_unique<AmdGpu::Regs>();
        base_regs = std::make_unique<AmdGpu::Regs>();
        scanner = std::jthread{[this](std::stop_token stop) { ScannerLoop(stop); }};
        workers.reserve(num_workers);
        for (u32 i = 0; i < num_workers; ++i) {
            workers.emplace_back([this, i](std::stop_token stop) { WorkerLoop(stop, i); });
        }
    }
    if (const char* value = std::getenv("ORVEX_PREP_WAIT_MS")) {
        // Clamped to 0 to 10000 ms; 0 makes NextDraw return without waiting.
        const long ms = std::strtol(value, nullptr, 10);
        slot_wait = std::chrono::milliseconds{std::clamp(ms, 0L, 10'000L)};
    }
    std::printf("GPU: draw preparation workers: %u (+1 scanner, %u hardware threads)\n",
                num_workers, cpus);
    std::fflush(stdout);
}

DrawPreparation::~DrawPreparation() {
    for (std::jthread& worker : workers) {
        worker.request_stop();
    }
    scanner.request_stop();
    {
        const std::scoped_lock lock{mutex};
        cv.notify_all();
    }
    // The threads are joined before the state they use goes away, and outside the lock, which they
    // need to leave their waits.
    for (auto it = workers.rbegin(); it != workers.rend(); ++it) {
        if (it->joinable()) {
            it->join();
        }
    }
    if (scanner.joinable()) {
        scanner.join();
    }
    current.reset();
    queue.clear();
}

std::shared_ptr<DrawPreparation::Prescan> DrawPreparation::Build(std::span<const u32> dcb) {
    if (num_workers == 0) {
        return nullptr;
    }
    // The deleter holds its own reference to the pool, so a submission can return there even after
    // this object is gone.
    std::shared_ptr<Submission> submission{
        pool->Take().release(), [pool = pool](Submission* released) { pool->Give(released); }};
    Submission& s = *submission;
    s.seq = 0;
    // The scanner and the workers walk this copy, so they do not depend on the caller's buffer
    // after Build returns.
    s.commands.assign(dcb.begin(), dcb.end());
    // The walk ends at the last draw that may have a slot: a huge list of draws costs no more.
    s.num_draws = CountDrawPackets(s.commands, MaxSlotsPerSubmission);
    // May be fewer than num_draws when the bound on held slots is reached; NextDraw returns null
    // for the draws past it.
    s.num_slots = pool->Reserve(s, s.num_draws);
    // A slot's other fields are read only once a worker published it as prepared, and the worker
    // writes all of them first.
    for (u32 i = 0; i < s.num_slots; ++i) {
        // A reused array still carries the states of its former submission, which would pass for
        // finished slots.
        s.draws[i].state = PreparedDraw::Empty;
    }
    s.start_hash = s.end_hash = 0;
    s.delta.full_reset = false;
    s.delta.groups.clear();
    s.delta.values.clear();
    s.scanned = s.claimed = s.executed = false;
    return submission;
}

// Sequence numbers must be enqueued in order and without gaps, since Find and BeginSubmission turn
// a number into a queue index by subtracting the front's.
void DrawPreparation::Enqueue(u64 seq, std::shared_ptr<Prescan> submission) {
    if (!submission) {
        return;
    }
    submission->seq = seq;
    const std::scoped_lock lock{mutex};
    queue.push_back(std::move(submission));
    cv.notify_all();
}

// Must come before the submission's first NextDraw, with `live` holding the registers as they
// stand before its first packet. The first call supplies the starting state that the scanner and
// the workers wait for.
void DrawPreparation::BeginSubmission(u64 seq, const AmdGpu::Regs& live, u64 live_hash) {
    cursor = 0;
    current.reset();
    if (num_workers == 0) {
        return;
    }
    // Tells workers to leave older submissions alone; one that reads a stale value just prepares
    // slots that go unused.
    executing_seq.store(seq, std::memory_order_relaxed);
    const std::scoped_lock lock{mutex};
    if (!based) {
        *scan_regs = live;
        *base_regs = live;
        scan_hash = base_hash = live_hash;
        scan_seq = base_seq = seq;
        based = true;
        cv.notify_all();
    }
    // With base_seq 100 this triggers from submission 165 on, provided the queue's front is older
    // than `seq` and still unscanned. Submissions before `seq` are dropped, and the scanner finds
    // its own position below base_seq and copies base_regs.
    if (!queue.empty() && seq > base_seq + RebaseLag && queue.front()->seq < seq &&
        !queue.front()->scanned) {
        // The scanner lags too far behind: it starts over from the live registers.
        *base_regs = live;
        base_seq = seq;
        base_hash = live_hash;
        while (!queue.empty() && queue.front()->seq < seq) {
            queue.pop_front();
        }
        ++rebases;
        cv.notify_all();
    }
    // If the submission is not in the queue, `current` stays null and NextDraw returns null for
    // its draws.
    if (!queue.empty() && seq >= queue.front()->seq && seq - queue.front()->seq < queue.size()) {
        current = queue[seq - queue.front()->seq];
    }
}

// Returns slots in packet order and in whatever state they are, Empty and Refused included, so the
// caller has to check the state.
const VideoCore::PreparedDraw* DrawPreparation::NextDraw() {
    if (!current || cursor >= current->num_slots) {
        return nullptr;
    }
    // The cursor advances even when the slot is then withheld, so that later draws still meet
    // their own slots once the bit is cleared.
    const PreparedDraw* slot = &current->draws[cursor++];
    // Bit 13 keeps prepared draws unused; the workers go on preparing them.
    if ((runtime_disabled_optimizations.load(std::memory_order_relaxed) >> 13) & 1) {
        return nullptr;
    }
    if (slot_wait.count() != 0 && slot->LoadState() == VideoCore::PreparedDraw::Empty) {
        // Polls about every 50 µs until a worker publishes or the time is up; the slot may still
        // be Empty afterwards.
        const auto deadline = std::chrono::steady_clock::now() + slot_wait;
        while (slot->LoadState() == VideoCore::PreparedDraw::Empty &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds{50});
        }
    }
    return slot;
}

void DrawPreparation::EndSubmission() {
    if (current) {
        // Lets Collect remove the submission; a worker still busy with it keeps it alive through
        // its own reference.
        current->executed = true;
        current.reset();
    }
    if (num_workers != 0) {
        Collect();
    }
}

// Moves the base past finished submissions at the queue's front. With base_seq 10, submissions 10
// and 11 executed and scanned and 12 still running, it folds both deltas and ends with base_seq
// 12.
void DrawPreparation::Collect() {
    const std::scoped_lock lock{mutex};
    while (!queue.empty() && based) {
        Submission& front = *queue.front();
        if (!front.executed) {
            break;
        }
        // Submissions older than the scanner's starting point are not scanned and have no delta,
        // so they are just removed. For the others the base waits for the scanner, as their delta
        // is needed to move on.
        if (front.seq >= scan_seq) {
            if (!front.scanned) {
                break;
            }
            FoldDelta(*base_regs, front.delta);
            base_seq = front.seq + 1;
            base_hash = front.end_hash;
        }
        queue.pop_front();
    }
}

// Zero, text and numbers out of range keep the window's defaults. A zero every_draws would divide
// by zero in Due.
PrepStatsWindow PrepStatsWindow::FromEnvironment() {
    PrepStatsWindow window;
    if (const char* value = std::getenv("ORVEX_PREP_STATS_DRAWS")) {
        const long draws = std::strtol(value, nullptr, 10);
        if (draws > 0 && draws <= 1 << 30) {
            window.every_draws = static_cast<u32>(draws);
        }
    }
    if (const char* value = std::getenv("ORVEX_PREP_STATS_MS")) {
        const long ms = std::strtol(value, nullptr, 10);
        if (ms > 0 && ms <= 3'600'000) {
            window.interval = std::chrono::milliseconds{ms};
        }
    }
    return window;
}

// Tests the cheap conditions first, so the clock is read only when the count is a multiple of
// every_draws. The first such call just starts the window. With 1000 draws and 5 s, started at
// count 1000, count 2000 after 4 s gives false and count 3000 after 6 s gives true.
bool StatsLine::Due(u64 counted) {
    if (!OrvexStats::enabled || static_cast<u32>(counted) % window.every_draws != 0) {
        return false;
    }
    const PrepStatsWindow::Clock::time_point now = window.now();
    if (!started) {
        started = true;
        last = now;
        return false;
    }
    if (now - last < window.interval) {
        return false;
    }
    last = now;
    return true;
}

void DrawPreparation::SetStatsWindow(const PrepStatsWindow& window) {
    stats_line.Restart(window);
}

void DrawPreparation::Count(bool used) {
    ++(used ? used_count : missed_count);
    if (!stats_line.Due(used_count + missed_count)) {
        return;
    }
    // Rebases takes the mutex, so Count must not be called with it held.
    std::printf("Draw preparation: %llu prepared pipelines used, %llu not (%u workers, %llu "
                "scanner rebases)\n",
                static_cast<unsigned long long>(used_count),
                static_cast<unsigned long long>(missed_count), num_workers,
                static_cast<unsigned long long>(Rebases()));
    std::fflush(stdout);
    // Both restart with each printed line, so the figures cover the time since the line before.
    used_count = 0;
    missed_count = 0;
}

u64 DrawPreparation::Rebases() {
    const std::scoped_lock lock{mutex};
    return rebases;
}

u64 DrawPreparation::BaseSeq() {
    const std::scoped_lock lock{mutex};
    return base_seq;
}

u64 DrawPreparation::BaseHash() {
    const std::scoped_lock lock{mutex};
    return base_hash;
}

u64 DrawPreparation::HeldSlots() const {
    return pool->HeldSlots();
}

size_t DrawPreparation::QueueSize() {
    const std::scoped_lock lock{mutex};
    return queue.size();
}

// Returns at once for a number that is not in the queue, whether already collected or not yet
// enqueued.
void DrawPreparation::WaitScanned(u64 seq) {
    std::unique_lock lock{mutex};
    cv.wait(lock, [&] {
        const Submission* entry = Find(seq);
        return entry == nullptr || entry->scanned;
    });
}

// Needs the mutex held. The queue's numbers are consecutive: with 40 at the front and three
// entries, 42 is index 2 and 43 gives null.
DrawPreparation::Submission* DrawPreparation::Find(u64 seq) const {
    if (queue.empty() || seq < queue.front()->seq || seq - queue.front()->seq >= queue.size()) {
        return nullptr;
    }
    return queue[seq - queue.front()->seq].get();
}

// ---- Scanner ----

void DrawPreparation::ScannerLoop(std::stop_token stop) {
    Common::SetCurrentThreadName("orvex:DrawScan");
    Common::SetCurrentThreadIdle();
    std::unique_lock lock{mutex};
    if (!cv.wait(lock, stop, [&] { return based; })) {
        return;
    }
    // A private copy, so that packets can be applied without holding the lock.
    auto regs = std::make_unique<AmdGpu::Regs>(*scan_regs);
    u64 hash = scan_hash;
    u64 q = scan_seq;
    AmdGpu::RegDirty dirty;
    while (!stop.stop_requested()) {
        if (!cv.wait(lock, stop, [&] {
                return q < base_seq || Find(q) != nullptr;
            })) {
            return;
        }
        if (q < base_seq) {
            *regs = *base_regs;
            hash = base_hash;
            q = base_seq;
            continue;
        }
        // The reference keeps the submission alive while the lock is released, since a rebase may
        // drop it from the queue meanwhile.
        const std::shared_ptr<Submission> entry = queue[q - queue.front()->seq];
        lock.unlock();

        // The hashes and the delta belong to the scanner until it sets `scanned` under the lock;
        // workers and Collect read them after that.
        entry->start_hash = hash;
        dirty.Clear();
        AmdGpu::WalkPackets(entry->commands, [&](const PM4Header* header) {
            AmdGpu::ApplyGraphicsRegisterPacket(*regs, header, hash, &dirty);
        });
        entry->delta.Capture(*regs, dirty);
        entry->end_hash = hash;

        lock.lock();
        entry->scanned = true;
        // After a rebase during the walk `q` can now be below base_seq, and the next round starts
        // over from base_regs.
        ++q;
        cv.notify_all();
    }
}

// ---- Workers ----

std::shared_ptr<DrawPreparation::Submission> DrawPreparation::Claimable() const {
    if (!based) {
        return nullptr;
    }
    const u64 executing = executing_seq.load(std::memory_order_relaxed);
    // Picks the oldest submission that the command processor has not passed and no worker has
    // taken. It must be scanned, because its start_hash and the deltas of those before it come
    // from the scanner.
    for (const std::shared_ptr<Submission>& entry : queue) {
        if (entry->seq >= executing && entry->seq >= base_seq && entry->scanned &&
            !entry->claimed) {
            return entry;
        }
    }
    return nullptr;
}

void DrawPreparation::WorkerLoop(std::stop_token stop, u32 index) {
    Common::SetCurrentThreadName(("orvex:DrawPrep" + std::to_string(index)).c_str());
    Common::SetCurrentThreadIdle();
    Worker worker;
    std::vector<std::shared_ptr<Submission>> behind;
    while (!stop.stop_requested()) {
        std::shared_ptr<Submission> claimed;
        {
            std::unique_lock lock{mutex};
            // The predicate runs under the lock and the claim is marked before it is released, so
            // two workers cannot take the same submission.
            if (!cv.wait(lock, stop, [&] { return (claimed = Claimable()) != nullptr; })) {
                return;
            }
            claimed->claimed = true;
            // Deltas before base_seq may already have left the queue, and registers cannot be
            // rolled back, so in both cases the worker restarts from base_regs. The copy is made
            // under the lock because Collect changes them.
            if (!worker.valid || worker.valid_seq < base_seq || worker.valid_seq > claimed->seq) {
                *worker.regs = *base_regs;
                worker.valid = true;
                worker.valid_seq = base_seq;
            }
            // A worker at 12 that claims 15 folds 12, 13 and 14. The references gathered here keep
            // the entries alive for the folding after the lock is released, even if Collect
            // removes them.
            for (u64 seq = worker.valid_seq; seq < claimed->seq; ++seq) {
                if (Find(seq) != nullptr) {
                    behind.push_back(queue[seq - queue.front()->seq]);
                }
            }
            worker.valid_seq = claimed->seq;
        }
        // Submissions the worker skipped are older than the claimed one, hence scanned: their
        // deltas no longer change.
        for (const std::shared_ptr<Submission>& entry : behind) {
            FoldDelta(*worker.regs, entry->delta);
        }
        behind.clear();

        Submission& submission = *claimed;
        u64 hash = submission.start_hash;
        worker.arena.Reset();
        u32 draw = 0;
        AmdGpu::WalkPackets(submission.commands, [&](const PM4Header* header) {
            // No dirty set is passed, as the scanner has already captured this submission's delta.
            AmdGpu::ApplyGraphicsRegisterPacket(*worker.regs, header, hash, nullptr);
            if (!IsDrawPacket(header)) {
                return;
            }
            // Once the command processor has passed the submission its slots are of no use; the
            // packets still run so that the registers end at the submission's end state.
            if (draw < submission.num_slots &&
                submission.seq >= executing_seq.load(std::memory_order_relaxed)) {
                PrepareSlot(worker, submission.draws[draw], hash);
            }
            ++draw;
        });
        // Published slots already point into these blocks. Moving ownership leaves the arrays in
        // place, and `claimed` keeps the submission from returning to the pool, where its arena
        // would be cleared, before this is done.
        submission.arena = worker.arena.TakeBlocks();
        // The registers now hold the start of the next submission, so claiming that one needs no
        // fold.
        worker.valid_seq = submission.seq + 1;
    }
}

// Runs the pipeline selection on the worker's registers and copies the result into the slot. The
// state is published last on each path, since the command processor may look at the slot at any
// time; after Refused the other fields may be half written or stale.
void DrawPreparation::PrepareSlot(Worker& worker, PreparedDraw& slot, u64 hash) {
    PipelineSelection& selection = worker.selection;
    PrepareScratch& scratch = worker.scratch;
    scratch.Reset();
    // The selection is reused from draw to draw; what the last draw left here would otherwise
    // carry over.
    selection.stage_pending = false;
    selection.object_motion = false;
    selection.fetch_shader.reset();
    if (!pipeline_cache.PrepareGraphicsPipeline(selection)) {
        slot.PublishState(PreparedDraw::Refused);
        return;
    }
    // The hash reached at this draw in the walk, which ties the slot to the register state it was
    // prepared from.
    slot.reg_hash = hash;
    static_assert(sizeof(selection.key) == PreparedDraw::KeyBytes);
    std::memcpy(slot.key.data(), &selection.key, sizeof(selection.key));
    slot.motion_wanted = selection.motion_wanted;
    slot.num_stages = static_cast<u32>(scratch.stages.size());
    for (u32 i = 0; i < slot.num_stages; ++i) {
        const PrepareScratch::Stage& from = scratch.stages[i];
        PreparedStage& stage = slot.stages[i];
        stage.program = from.program;
        stage.info = &const_cast<Program*>(from.program)->info;
        stage.hash = from.hash;
        stage.stage = from.stage;
        stage.code_address = from.code_address;
        // Copied because the scratch is reset for the next draw, while the arena's blocks move to
        // the submission and stay until it returns to the pool.
        stage.user_data_words = worker.arena.AppendArray(from.user_data_words, from.user_data_count);
        stage.user_data_count = from.user_data_count;
        // Descriptors are read through the scratch's info for this program, not through the
        // program's own one that stage.info points to.
        const Shader::Info& copy = *scratch.infos.at(from.program);
        if (!PrepareResources(copy, stage, worker.arena)) {
            slot.PublishState(PreparedDraw::Refused);
            return;
        }
    }
    // The slot may come from a reused array, so without this a draw that has no fetch shader would
    // show the inputs of an earlier one.
    slot.vertex_inputs = {};
    const Shader::Info* vertex = selection.infos[static_cast<u32>(Shader::SwStage::Vertex)];
    // False comes from descriptors that could not be read. An untranslatable format leaves
    // vertex_inputs.valid false, and the slot is still published as Prepared.
    if (vertex != nullptr && selection.fetch_shader &&
        !PrepareVertexInputs(*vertex, *selection.fetch_shader, *worker.regs, slot.vertex_inputs,
                             worker.arena)) {
        slot.PublishState(PreparedDraw::Refused);
        return;
    }
    slot.PublishState(PreparedDraw::Prepared);
}

} // namespace Vulkan
