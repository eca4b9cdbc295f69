// Construction, teardown, thread identity and the draw and dispatch entry points.
#include "video_core/renderer_vulkan/vk_rasterizer.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "common/assert.h"
#include "common/orvex_stats.h"
#include "common/settings.h"
#include "common/singleton.h"
#include "core/memory.h"
#include "host/fault.h"
#include "runtime/core_services.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_bind_helper.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_constant_ring.h"
#include "video_core/renderer_vulkan/vk_draw_prep.h"
#include "video_core/renderer_vulkan/vk_image_desc_cache.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_hle.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/vk_texture_sets.h"

namespace Vulkan {

namespace {

// Drain reasons: a draw on the direct road, and every other rasterizer operation.
constexpr u32 DRAIN_DRAW = 260;
// Only a label for the drain: DrainDrawPipe also gets the line and the function name, which tell
// these callers apart.
constexpr u32 DRAIN_RASTERIZER = 261;
// Disabled-optimization bits: direct dispatches, special draws, and indirect draws and dispatches
// recorded on the command processor's thread.
constexpr u32 DIRECT_DISPATCH_BIT = 40;
// A set bit turns the fast path off. With this one set, a special draw drains the pipe and is
// filtered on the calling thread instead of going out as a packet.
constexpr u32 DIRECT_SPECIAL_BIT = 42;
// Read by both DrawIndirect and DispatchIndirect, so one bit sends both to the direct road.
constexpr u32 DIRECT_INDIRECT_BIT = 46;

// What a replayed packet records with: the recording functions themselves.
constexpr Rasterizer::PacketRecorders RECORDERS{
    [](Rasterizer& r, const GraphicsPipeline* pipeline, const PreparedDraw* prepared,
       bool is_indexed, u32 index_offset) {
        r.DrawRecord(pipeline, prepared, is_indexed, index_offset);
    },
    [](Rasterizer& r, const GraphicsPipeline* pipeline, bool is_indexed,
       const Rasterizer::IndirectDraw& indirect) {
        r.DrawIndirectRecord(pipeline, is_indexed, indirect);
    },
    [](Rasterizer& r, const ComputePipeline* pipeline) { r.DispatchRecord(pipeline); },
    [](Rasterizer& r, const ComputePipeline* pipeline, u64 address, u32 size) {
        r.DispatchIndirectRecord(pipeline, address, size);
    },
    [](Rasterizer& r) { return r.FilterDraw(); },
};

// Looks at the first character only: "1" and "10" count as on, while "true", an empty value or an
// unset variable count as off.
bool BeginsWithOne(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '1';
}

// Used in the buffer cache's initializer, which runs before the pipeline cache's initializer
// dereferences the same pointer, so a null is reported here first.
AmdGpu::Liverpool& Checked(AmdGpu::Liverpool* liverpool) {
    ASSERT_MSG(liverpool != nullptr, "The rasterizer needs a command processor");
    return *liverpool;
}

// Frame-lag statistics; touched only by the thread that records draws.
struct LagStats {
    // One slot more than the 15 earlier frames looked at, so the slot about to be overwritten is
    // never among them.
    static constexpr u32 FRAMES = 16;
    std::array<u64, FRAMES> frame_ticks{};
    // Indexed by lag, which runs from 0 to 15, so the index stays inside the 17 buckets.
    std::array<u64, FRAMES + 1> histogram{};
};
LagStats lag_stats;

} // namespace

// Members are initialized in the header's declaration order, not in the order of this list. The
// buffer cache therefore receives a reference to a texture cache that is not constructed yet and
// may only store it at that point. The body then builds the helpers, and binds the command
// processor and the memory manager once those exist.
Rasterizer::Rasterizer(const Instance& instance_, Scheduler& scheduler_, Runtime& runtime_,
                       AmdGpu::Liverpool* liverpool_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_}, page_manager{this},
      buffer_cache{instance, scheduler, runtime, Checked(liverpool_), texture_cache, page_manager},
      image_source{buffer_cache},
      texture_cache{instance, scheduler, runtime, liverpool_, image_source, page_manager},
      liverpool{liverpool_}, memory{Common::Singleton<Core::MemoryManager>::Instance()},
      pipeline_cache{instance, scheduler, *liverpool, buffer_cache.Geometry().block_bits},
      recorders{RECORDERS} {
    host_markers = EmulatorSettingsImpl::IsVkHostMarkersEnabled();
    guest_markers = EmulatorSettingsImpl::IsVkGuestMarkersEnabled();
    bind_helper = std::make_unique<BindHelper>();
    if (TextureHelperWanted()) {
        bind_helper->Start();
    }
    // Read back from the helper rather than from the switch, so it reflects whether the helper is
    // really enabled.
    texture_helper = bind_helper->Enabled();

    draw_preparation = std::make_unique<DrawPreparation>(pipeline_cache);
    image_desc_cache = std::make_unique<ImageDescCache>();
    texture_sets = std::make_unique<TextureSetTable>();
    scene_targets = std::make_unique<SceneTargets>(instance, scheduler, runtime, texture_cache);
    object_motion = std::make_unique<ObjectMotion>(instance, scheduler);
    object_motion->SetMappedCheck([this](u64 address, u64 size) { return IsMapped(address, size); });
    camera_motion = std::make_unique<CameraMotion>(instance, scheduler, texture_cache, runtime);
    camera_motion->SetObjectMotion(object_motion.get());
    // Dereferences the camera motion and the scene targets, so both must have been made by now.
    upscaler = std::make_unique<TemporalUpscaler>(instance, scheduler, texture_cache, runtime,
                                                  *camera_motion, *scene_targets);

    // Refused in null-GPU mode: the command processor then records nothing.
    liverpool->BindRasterizer(this);
    // The memory hooks are installed either way; every existing mapping is reported at once.
    memory->SetRasterizer(this);

    // Without the switch both pointers stay null; HasDrawPipe is then false and every draw takes
    // the direct road.
    if (DrawPipeWanted()) {
        constant_ring = std::make_unique<ConstantRing>(instance, scheduler);
        draw_pipe = std::make_unique<DrawPipe>(&Rasterizer::RunDrawPacket, this);
    }

    gpu_profiler = GpuProfiler::Init(instance, scheduler);
    // Captures nothing and looks the memory manager up on each call, so it does not depend on this
    // object, whose destructor leaves it installed.
    FrameCapture::mapped_bytes = [](u64 address, u64 size) {
        return Common::Singleton<Core::MemoryManager>::Instance()->ClampRangeSize(address, size);
    };

    // Operations recorded through the runtime first wait for a texture-bind helper that is still
    // running.
    runtime.SetPreOpHook(&Rasterizer::JoinBindHelper, this);
    // Runs for each submission of the draw scheduler. Queued barriers are flushed first so that
    // they are part of the work being submitted, and labels are closed last, after everything else
    // the hook may record.
    scheduler.SetSubmitHook([this](SubmitInfo& info) {
        runtime.FlushBarriers();
        buffer_cache.SubmitPendingArenaBinds(info);
        CloseOpenLabels();
    });
}

Rasterizer::~Rasterizer() {
    // Nothing may reach this object once it starts going: the command processor finishes the
    // packet it is in, the memory manager lets a hook call in flight return.
    liverpool->BindRasterizer(nullptr);
    liverpool->SendCommand<true>([] {});
    // Stage B records its queued packets while the caches and hooks are still there.
    draw_pipe.reset();
    // These only keep alive what posted packets point into, and with the pipe gone no packet is
    // left. The constant ring waits for the same reason: replayed packets read their snapshots
    // from it.
    retired_submissions.clear();
    constant_ring.reset();
    pending_writes.clear();
    memory->SetRasterizer(nullptr);
    runtime.SetPreOpHook(nullptr, nullptr);
    bind_helper.reset();
    // The hook captures this object, so it is removed before the parts it uses go. The final
    // Finish below then runs without it, which is why barriers are flushed by hand there.
    scheduler.SetSubmitHook({});

    // Built on references to the camera motion and the scene targets, so it goes before both.
    upscaler.reset();
    object_motion.reset();
    scene_targets.reset();
    camera_motion.reset();
    draw_preparation.reset();
    // Work recorded with the caches' objects completes before they go.
    runtime.FlushBarriers();
    scheduler.Finish();
    gpu_profiler.reset();
    // Guest threads may run on: the pages the caches watched must not fault once nothing is there
    // to open them.
    page_manager.Release();
}

// ---- Switches and thread identity ----

bool Rasterizer::DrawPipeWanted() {
    // The environment is read on the first call only; changing the variable later has no effect.
    static const bool wanted = BeginsWithOne("ORVEX_DRAW_PIPE");
    return wanted;
}

bool Rasterizer::TextureHelperWanted() {
    static const bool wanted = BeginsWithOne("ORVEX_TEXTURE_HELPER");
    return wanted;
}

// Evaluated at every draw, as the mask can change while running. Switching to the direct road is
// sound only because each direct path drains the pipe before it records.
bool Rasterizer::UseDrawPipe() const {
    // Mask bit 37 keeps an existing draw pipe unused.
    return HasDrawPipe() && !host_markers && !OptimizationDisabled(37);
}

bool Rasterizer::OnStageA() const {
    return liverpool->IsGpuThread();
}

bool Rasterizer::IsGpuSideThread() {
    return OnStageA() || OnDrawPipeThread();
}

// Accepts just the one thread that records: the pipe's consumer when a pipe exists, else the
// command processor's thread. IsGpuSideThread, in contrast, accepts both. Zero never matches, even
// if the recording thread's own id still reads 0.
bool Rasterizer::IsGpuSideThreadId(u32 os_thread_id) const {
    const u32 recording = draw_pipe ? draw_pipe->ConsumerThreadId() : liverpool->GpuHostThreadId();
    return os_thread_id != 0 && os_thread_id == recording;
}

// The hash is cut to 32 bits, so the value can be compared with another one made the same way but
// is no operating system thread id.
u32 Rasterizer::GetGpuCommandProcessorThread() const {
    return static_cast<u32>(std::hash<std::thread::id>{}(liverpool->GpuThread()));
}

u32 Rasterizer::GetGpuCommandProcessorThreadId() const {
    return liverpool->GpuHostThreadId();
}

VideoCore::DrawPreparationInterface* Rasterizer::GetDrawPreparation() {
    return draw_preparation->NumWorkers() != 0 ? draw_preparation.get() : nullptr;
}

// The pointer is thread-local, so while stage B replays a packet from its copy, the command
// processor's thread still reads the live registers through this same call.
const AmdGpu::Regs& Rasterizer::Regs() const {
    return stage_regs != nullptr ? *stage_regs : liverpool->regs;
}

AmdGpu::CbDbExtent Rasterizer::Extent(u32 index) const {
    return stage_regs != nullptr ? stage_extents[index] : liverpool->last_cb_extent[index];
}

// ---- Draws and dispatches ----

void Rasterizer::CountPrepared(const PreparedDraw* prepared, const GraphicsPipeline* pipeline) {
    if (prepared == nullptr || draw_preparation == nullptr) {
        return;
    }
    // A preparation counts as used only if a pipeline was found, the preparation had finished, and
    // it was made for the register state that is live now. It compares with the live hash, so it
    // belongs on the command processor's thread, before the registers move on.
    draw_preparation->Count(pipeline != nullptr && prepared->LoadState() == PreparedDraw::Prepared &&
                            prepared->reg_hash == liverpool->reg_hash);
}

// Takes one of three roads. An ordinary draw with the pipe in use gets its pipeline here and is
// posted; a special one is posted without a pipeline, so that stage B filters it in order with its
// neighbours; anything else drains the pipe and is recorded on this thread.
void Rasterizer::Draw(bool is_indexed, u32 index_offset, const PreparedDraw* prepared) {
    // Counted before filtering and pipeline lookup, so special and skipped draws are included.
    OrvexStats::draws.fetch_add(1, std::memory_order_relaxed);
    if (UseDrawPipe()) {
        if (!IsSpecialDraw()) {
            const GraphicsPipeline* const pipeline =
                pipeline_cache.GetGraphicsPipeline({}, prepared);
            CountPrepared(prepared, pipeline);
            // A draw without a pipeline is dropped: it posts no packet and does not fall through
            // to the direct road.
            if (pipeline != nullptr) {
                PostDraw(pipeline, pipeline_cache.PreparedUsed(), is_indexed, index_offset,
                         nullptr, nullptr);
            }
            return;
        }
        if (!OptimizationDisabled(DIRECT_SPECIAL_BIT)) {
            PostDraw(nullptr, nullptr, false, 0, nullptr, nullptr);
            return;
        }
    }
    // Draws posted earlier must be recorded before this one, or the two threads would record out
    // of guest order.
    DrainDrawPipe(DRAIN_DRAW, __LINE__, "Draw");
    FrameCapture::Poll();
    scheduler.PopPendingOperations();
    // Filtering comes before the lookup, so a resolve or another special operation never asks for
    // a graphics pipeline.
    if (!FilterDraw()) {
        return;
    }
    const GraphicsPipeline* const pipeline = pipeline_cache.GetGraphicsPipeline({}, prepared);
    CountPrepared(prepared, pipeline);
    if (pipeline == nullptr) {
        return;
    }
    // Hands on the preparation the pipeline cache reports as used, not the caller's pointer, which
    // the lookup may have turned down.
    DrawRecord(pipeline, pipeline_cache.PreparedUsed(), is_indexed, index_offset);
}

void Rasterizer::DrawIndirect(bool is_indexed, u64 base, u32 offset, u32 stride, u32 max_count,
                              u64 count_address, u16 vertex_offset_location,
                              u16 instance_offset_location) {
    // A special indirect draw has no packet of its own: it is always filtered here.
    const bool posted =
        UseDrawPipe() && !IsSpecialDraw() && !OptimizationDisabled(DIRECT_INDIRECT_BIT);
    // The pipe can still be in use here, for a special draw or with the indirect bit set, so the
    // drain is needed before anything is recorded on this thread.
    if (!posted) {
        DrainDrawPipe(DRAIN_RASTERIZER, __LINE__, "DrawIndirect");
        scheduler.PopPendingOperations();
        if (!FilterDraw()) {
            return;
        }
    }
    const DrawIndirectParams params{vertex_offset_location, instance_offset_location};
    const GraphicsPipeline* const pipeline = pipeline_cache.GetGraphicsPipeline(params, nullptr);
    if (pipeline == nullptr) {
        return;
    }
    // The arguments are located by address only: a base of 0x10000 and an offset of 0x40 give
    // 0x10040. Both roads share this one description.
    const IndirectDraw indirect{base + offset, count_address, stride, max_count};
    if (posted) {
        PostDraw(pipeline, nullptr, is_indexed, 0, nullptr, &indirect);
    } else {
        DrawIndirectRecord(pipeline, is_indexed, indirect);
    }
}

void Rasterizer::DispatchDirect() {
    OrvexStats::dispatches.fetch_add(1, std::memory_order_relaxed);
    if (UseDrawPipe() && !OptimizationDisabled(DIRECT_DISPATCH_BIT)) {
        if (const ComputePipeline* const pipeline = pipeline_cache.GetComputePipeline()) {
            PostDraw(pipeline, nullptr, false, 0, &ComputeProgram(), nullptr);
        }
        // Returns even when no pipeline was found: the dispatch is dropped, not retried on the
        // direct road.
        return;
    }
    DrainDrawPipe(DRAIN_RASTERIZER, __LINE__, "DispatchDirect");
    if (const ComputePipeline* const pipeline = pipeline_cache.GetComputePipeline()) {
        DispatchRecord(pipeline);
    }
}

void Rasterizer::DispatchIndirect(u64 base, u32 offset, u32 size) {
    if (UseDrawPipe() && !OptimizationDisabled(DIRECT_INDIRECT_BIT)) {
        if (const ComputePipeline* const pipeline = pipeline_cache.GetComputePipeline()) {
            // Packed as an indirect draw because PostDraw takes no other form; the count address
            // of 0 means there is no count buffer.
            const IndirectDraw indirect{base + offset, 0, size, 1};
            PostDraw(pipeline, nullptr, false, 0, &ComputeProgram(), &indirect);
        }
        return;
    }
    DrainDrawPipe(DRAIN_RASTERIZER, __LINE__, "DispatchIndirect");
    if (const ComputePipeline* const pipeline = pipeline_cache.GetComputePipeline()) {
        DispatchIndirectRecord(pipeline, base + offset, size);
    }
}

u64 Rasterizer::Flush() {
    DrainDrawPipe(DRAIN_RASTERIZER, __LINE__, "Flush");
    // Taken after the drain, so posted draws belong to this tick, and before the flush, so the
    // value names the work being submitted and not what is recorded next.
    const u64 tick = scheduler.CurrentTick();
    scheduler.Flush();
    return tick;
}

void Rasterizer::Finish(Common::SourceLocation location) {
    DrainDrawPipe(DRAIN_RASTERIZER, __LINE__, "Finish");
    scheduler.Finish(location);
}

void Rasterizer::OnSubmit() {
    DrainDrawPipe(DRAIN_RASTERIZER, __LINE__, "OnSubmit");
    // Clears the flag as it reads it, so the fault buffer is processed once however many draws set
    // it since the last submission end.
    if (std::exchange(fault_buffer_pending, false)) {
        buffer_cache.ProcessFaultBuffer();
    }
    texture_cache.ProcessDownloadImages();
    texture_cache.RunGarbageCollector();
    runtime.TickFrame();
}

// Keeps the current draw-preparation submission alive while posted packets may point into it. Only
// stage A does this, and since it is also the thread that posts, the producer position cannot move
// during the call.
void Rasterizer::RetireSubmission() {
    if (!HasDrawPipe() || !OnStageA()) {
        return;
    }
    const u64 consumed = DrawPipeConsumedPosition();
    // Entries are added with rising positions, so the first one not yet passed ends the sweep. A
    // consumed position that is slightly out of date only keeps entries longer.
    while (!retired_submissions.empty() && retired_submissions.front().position <= consumed) {
        retired_submissions.pop_front();
    }
    // Nothing posted can still point into the submission once the pipe is empty.
    const u64 produced = DrawPipeProducerPosition();
    if (consumed == produced || draw_preparation == nullptr) {
        return;
    }
    // With 500 produced and 420 consumed, the entry is kept until a later call finds the consumed
    // position at 500 or beyond.
    retired_submissions.push_back({produced, draw_preparation->CurrentSubmission()});
}

void Rasterizer::NoteFrameStart() {
    if (GpuProfiler* const profiler = GpuProfiler::instance_ptr) {
        profiler->BeginFrame();
    }
    // fetch_add returns the old value, so adding 1 numbers the first frame 1.
    const u64 frame = OrvexStats::gpu_frames.fetch_add(1, std::memory_order_relaxed) + 1;
    static const bool buffer_stats = BeginsWithOne("ORVEX_BUFFER_STATS");
    if (!buffer_stats) {
        return;
    }
    // The age, in frames, of the oldest of the last 15 frames whose GPU work is not complete.
    u32 lag = 0;
    Semaphore& master = *scheduler.GetMasterSemaphore();
    // At frame 1 there is nothing to look at, at frame 5 the four before it, and from frame 16 on
    // always 15.
    const u64 looked_at = frame >= 2 ? std::min<u64>(frame - 1, LagStats::FRAMES - 1) : 0;
    for (u64 i = 0; i < looked_at; ++i) {
        // Walks back from the newest: at frame 20, i = 0 reads frame 19 in slot 3 and i = 14 reads
        // frame 5 in slot 5.
        const u64 tick = lag_stats.frame_ticks[(frame - 1 - i) % LagStats::FRAMES];
        if (tick == 0) {
            continue;
        }
        // Refreshes only when the known tick is too old to settle the question, then tests again.
        if (master.KnownGpuTick() < tick) {
            master.Refresh();
        }
        if (master.KnownGpuTick() < tick) {
            // Later turns of the loop look at older frames, so the last assignment leaves the age
            // of the oldest unfinished one; 0 means all of them were complete.
            lag = static_cast<u32>(i + 1);
        }
    }
    lag_stats.histogram[lag] += 1;
    // Stored after the loop, over the entry from 16 frames ago.
    lag_stats.frame_ticks[frame % LagStats::FRAMES] = scheduler.CurrentTick();
    if (frame % 600 != 0) {
        return;
    }
    std::printf("GPU lag at frame start (frames not finished: count):");
    for (u32 bucket = 0; bucket < lag_stats.histogram.size(); ++bucket) {
        if (lag_stats.histogram[bucket] != 0) {
            std::printf(" %u:%llu", bucket,
                        static_cast<unsigned long long>(lag_stats.histogram[bucket]));
        }
    }
    std::printf("\n");
    std::fflush(stdout);
    // Each printed line therefore covers its own 600 frames, while the ticks carry over.
    lag_stats.histogram.fill(0);
}

} // namespace Vulkan
