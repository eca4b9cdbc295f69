// The draw side of the GPU: the one object the command processor hands every draw, dispatch, DMA
// operation and marker to, and the one place guest-memory events meet the GPU caches. It owns the
// caches the draw path needs, the scene-scaling objects and the draw-preparation workers, and hooks
// itself into the command processor, the runtime core's memory manager, the transfer runtime and
// the draw scheduler.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/static_vector.hpp>
#include <boost/icl/interval_set.hpp>
#include <fmt/format.h>

#include "common/shared_first_mutex.h"
#include "common/slot_vector.h"
#include "common/source_location.h"
#include "common/types.h"
#include "runtime/core_services.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/page_manager.h"
#include "video_core/prepared_draw.h"
#include "video_core/rasterizer_interface.h"
#include "shader_recompiler/params.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_pass_label.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_render_state.h"
#include "video_core/renderer_vulkan/vk_stats_line.h"
#include "video_core/renderer_vulkan/vk_draw_commands.h"
#include "video_core/renderer_vulkan/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/vk_vertex_inputs.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/texture_cache/image_buffer_source.h"
#include "video_core/texture_cache/texture_cache.h"

namespace AmdGpu {
class Liverpool;
struct ComputeProgram;
}
namespace Core {
class MemoryManager;
}

namespace Vulkan {

class CameraMotion;
class ComputePipeline;
class BindHelper;
class ConstantRing;
class DrawPreparation;
class GpuProfiler;
class ImageDescCache;
class TextureSetTable;
struct ImageDescEntry;
struct TextureSet;
class GraphicsPipeline;
class Instance;
class MultiCopyPipeline;
class ObjectMotion;
class Runtime;
class Scheduler;
class SceneTargets;
struct GraphicsPipelineKey;
struct SceneReduction;

// Large and address-stable: made once on the heap, 64-byte aligned, never copied or moved.
class alignas(64) Rasterizer final : public VideoCore::RasterizerInterface {
public:
    // The arguments of an indirect draw or dispatch as they are recorded or posted; for a dispatch
    // `stride` is the argument size and `max_count` 1.
    struct IndirectDraw {
        u64 argument_address = 0;
        u64 count_address = 0; // 0: no count buffer
        u32 stride = 0;
        u32 max_count = 0;
    };

    // A colour or depth target of the current pass, as render-target lookup found it.
    struct RenderTarget {
        Common::SlotId image_id{};
        VideoCore::TextureCache::ImageDesc desc{};
    };

    // Everything a pass built by begin rendering depends on: while it stays the same and the pass
    // is still open, the next draw renders in that pass.
    struct BeginSignature {
        std::array<Common::SlotId, RenderState::MAX_COLOR_ATTACHMENTS> color_image_ids{};
        Common::SlotId depth_image_id{};
        std::array<VideoCore::ImageViewInfo, RenderState::MAX_COLOR_ATTACHMENTS> color_views{};
        VideoCore::ImageViewInfo depth_view{};
        u32 color_mask = 0;
        u32 sample_count = 0;
        std::array<u8, RenderState::MAX_COLOR_ATTACHMENTS> slot_samples{};
        bool motion_attachment = false;
        bool scene_flag = false;
        bool raster_scaling = false;
        u64 upscaler_state = 0;
        u64 image_generation = 0;
        u32 depth_control = 0;
        bool depth_valid = false;
        bool stencil_valid = false;

        bool operator==(const BeginSignature&) const = default;
    };
    struct RenderStateMemo {
        BeginSignature signature{};
        bool valid = false;
        RenderState state{};
        u32 scene_size = 0;
        std::array<f32, 2> viewport_scale{1.0f, 1.0f};
    };
    struct RenderStateMemoCounters {
        u64 hits = 0;
        u64 misses = 0;
    };
    // The texture-set memo's counters, printed with the render-state memo's.
    struct TextureSetCounters {
        u64 hits = 0;
        u64 misses = 0;
        u64 other_key = 0;
        u64 generation = 0;
        u64 image_check = 0;
        u64 other = 0;
    };

    // The registers that decide one target, zero-filled past `length` bytes.
    struct TargetKey {
        std::array<u8, 256> bytes{};
        u32 length = 0;

        bool operator==(const TargetKey& other) const;
        // The entry of the shared lookup cache the key goes to.
        u32 CacheIndex() const;
    };

    // A draw-preparation submission kept alive until the draw pipe has read past `position`.
    struct RetiredSubmission {
        u64 position = 0;
        std::shared_ptr<const void> submission;
    };

    // One constant-ring snapshot of a stage's buffer resource `slot`, copied from `address` (0 for
    // the flattened user data).
    struct RingBinding {
        u32 slot = 0;
        u32 size = 0;
        u64 offset = 0;
        u64 address = 0;
    };
    static constexpr u32 MAX_RING_BINDINGS = 40;
    // Stage records a packet carries at most: one per shader stage slot.
    static constexpr u32 MAX_PACKET_STAGES = 6;
    using RingBindings = boost::container::static_vector<RingBinding, MAX_RING_BINDINGS>;
    // The snapshots of one stage of the packet being replayed.
    struct StageRings {
        const Shader::Info* info = nullptr;
        const RingBinding* bindings = nullptr;
        u32 count = 0;
    };
    // Guest memory [first, end) that a posted packet will write, noted at draw-pipe position `tag`.
    struct PendingWrite {
        u64 first = 0;
        u64 end = 0;
        u64 tag = 0;
    };
    // What replayed packets record with; tests put their own in.
    struct PacketRecorders {
        void (*draw)(Rasterizer&, const GraphicsPipeline*, const PreparedDraw*, bool is_indexed,
                     u32 index_offset);
        void (*draw_indirect)(Rasterizer&, const GraphicsPipeline*, bool is_indexed,
                              const IndirectDraw&);
        void (*dispatch)(Rasterizer&, const ComputePipeline*);
        void (*dispatch_indirect)(Rasterizer&, const ComputePipeline*, u64 address, u32 size);
        bool (*filter)(Rasterizer&);
    };

    Rasterizer(const Instance& instance, Scheduler& scheduler, Runtime& runtime,
               AmdGpu::Liverpool* liverpool);
    ~Rasterizer() override;

    Rasterizer(const Rasterizer&) = delete;
    Rasterizer& operator=(const Rasterizer&) = delete;

    // ---- Switches and thread identity ----

    // ORVEX_DRAW_PIPE begins with '1'.
    static bool DrawPipeWanted();
    // ORVEX_TEXTURE_HELPER begins with '1'.
    static bool TextureHelperWanted();
    // Draws and dispatches are posted to the draw pipe rather than recorded on the calling thread.
    bool UseDrawPipe() const;
    // The caller is the command processor's thread.
    bool OnStageA() const;
    // The caller is the command processor's thread or the draw pipe's recording thread.
    bool IsGpuSideThread() override;
    bool IsGpuSideThreadId(u32 os_thread_id) const;
    // The command processor's thread: its standard-library id (32 bits) and its host id.
    u32 GetGpuCommandProcessorThread() const;
    u32 GetGpuCommandProcessorThreadId() const;
    // The runtime's pre-operation hook: waits for a running texture-bind helper.
    static void JoinBindHelper(void* rasterizer);
    bool HostMarkersEnabled() const override {
        return host_markers;
    }
    bool GuestMarkersEnabled() const {
        return guest_markers;
    }
    bool TextureHelperEnabled() const {
        return texture_helper;
    }

    // The register file every draw-side read goes to: the recording thread's private copy while
    // it records, else the command processor's live registers; likewise the target extents.
    const AmdGpu::Regs& Regs() const;
    AmdGpu::CbDbExtent Extent(u32 index) const;

    // ---- Draws and dispatches (command processor's thread) ----

    void Draw(bool is_indexed, u32 index_offset, const PreparedDraw* prepared) override;
    void DrawIndirect(bool is_indexed, u64 base, u32 offset, u32 stride, u32 max_count,
                      u64 count_address, u16 vertex_offset_location,
                      u16 instance_offset_location) override;
    void DispatchDirect() override;
    void DispatchIndirect(u64 base, u32 offset, u32 size) override;
    // Submits the recorded work; the tick of that submission.
    u64 Flush() override;
    void Finish(Common::SourceLocation location = Common::SourceLocation::current()) override;
    void OnSubmit() override;
    void RetireSubmission() override;
    // A frame begins: the frame counters and, with ORVEX_BUFFER_STATS, the GPU lag statistics.
    void NoteFrameStart();
    // Null when draw preparation runs no workers.
    VideoCore::DrawPreparationInterface* GetDrawPreparation() override;

    // Recording of one draw or dispatch on the thread that records.
    void DrawRecord(const GraphicsPipeline* pipeline, const PreparedDraw* prepared, bool is_indexed,
                    u32 index_offset);
    void DrawIndirectRecord(const GraphicsPipeline* pipeline, bool is_indexed,
                            const IndirectDraw& indirect);
    void DispatchRecord(const ComputePipeline* pipeline);
    void DispatchIndirectRecord(const ComputePipeline* pipeline, u64 address, u32 size);
    // The argument and count buffers of an indirect draw, and the draws the arguments held let it
    // record.
    struct IndirectArguments {
        VideoCore::ObtainedBuffer arguments;
        VideoCore::ObtainedBuffer count; // no buffer without a count address
        u32 draw_count = 0;
    };
    IndirectArguments ObtainIndirectArguments(const IndirectDraw& indirect, bool is_indexed);

    // ---- Draw pipe ----

    bool HasDrawPipe() const override {
        return draw_pipe != nullptr;
    }
    u64 DrawPipeProducerPosition() const override;
    u64 DrawPipeConsumedPosition() const override;
    bool OnDrawPipeThread() const override {
        return DrawPipe::on_stage_b;
    }
    // Stage A waits until stage B has consumed every posted packet; anywhere else it returns at
    // once. `reason` is a PM4 opcode or one of the named codes from 256 on.
    void DrainDrawPipe(u32 reason, u32 site, const char* function) override;
    bool RunInOrder(InOrderFunction function, const void* argument, u32 length,
                    u64 sync_mask) override;
    void NotePendingGpuWrite(u64 address, u64 size) override;
    // A noted write that stage B has not reached yet overlaps [address, address + size).
    bool PendingWriteOverlaps(u64 address, u64 size);
    // Drops the noted writes stage B has reached, once the notes and tests since the last time
    // outnumber what was left then (and 64), so that the work stays in proportion.
    void CompactPendingWrites();
    // Stage A: one draw, dispatch, filtered draw (no pipeline) or indirect one as a packet.
    void PostDraw(const Pipeline* pipeline, const PreparedDraw* prepared, bool is_indexed,
                  u32 index_offset, const AmdGpu::ComputeProgram* program,
                  const IndirectDraw* indirect);
    // Stage B: the draw pipe's packet callback.
    static void RunDrawPacket(void* rasterizer, const u8* payload, u32 length);
    // Stage A: snapshots of the small read-only buffers of `info` into the constant ring.
    void CollectRingBindings(const Shader::Info& info, const PreparedDraw* prepared,
                             RingBindings& out);
    // The snapshot of buffer resource `slot` of `info` in the packet being replayed, or null.
    const RingBinding* FindRingBinding(const Shader::Info& info, u32 slot) const;
    // Stage A, after each posted draw-type packet: the pipe's statistics every 5 seconds with
    // ORVEX_FRAME_STATS, considered at every 1,024th packet.
    void PrintPipeStats();
    // Replaces that window (packets counted) and starts it over.
    static void SetPipeStatsWindow(const PrepStatsWindow& window);
    void SetPacketRecorders(const PacketRecorders& recorders_) {
        recorders = recorders_;
    }
    DrawPipe* GetDrawPipe() {
        return draw_pipe.get();
    }
    ConstantRing* GetConstantRing() {
        return constant_ring.get();
    }
    // The noted writes, by address.
    std::vector<PendingWrite> PendingWrites() const;
    // Stage B's register file, copied from the live one by the first posted draw.
    const AmdGpu::Regs& StageRegisterFile() const {
        return stage_register_file;
    }

    // ---- Special draws ----

    // False when the draw was a special operation carried out here (a resolve, a fast-clear
    // elimination, a depth-stencil copy) or one to skip; true when it draws normally.
    bool FilterDraw();
    // Whether FilterDraw would do anything but draw: the draws the draw pipe must not post.
    bool IsSpecialDraw() const;

    // ---- Render passes and fixed-function state ----

    // Finds the draw's colour and depth targets in the texture cache and marks them bound as
    // targets; false when the texture cache refused one (it says why), and the draw is skipped.
    bool PrepareRenderState(const GraphicsPipeline& pipeline);
    // The pass the draw renders in; none when the draw cannot render and is skipped.
    std::optional<RenderState> BeginRendering(const GraphicsPipeline& pipeline);
    BeginSignature MakeBeginSignature(const GraphicsPipeline& pipeline) const;
    // The pass built from scratch, past the memo.
    std::optional<RenderState> BeginRenderingFull(const GraphicsPipeline& pipeline);
    // A draw begins: the images the last one bound lose their binding marks.
    void ResetDrawBindings();

    // ---- Pass marking ----

    // A profiler timestamp under the pass's label when the draw opens a new pass.
    void MarkPass(const GraphicsPipeline* pipeline, const RenderState& state);
    // The pipeline's squaring variant when the draw is to be drawn again with it, else null.
    vk::Pipeline SquarePass(const GraphicsPipeline& pipeline) const;
    // With ORVEX_DIAG_IMAGES, while a capture runs: the colour targets of each pass that ends
    // (a compute dispatch forces the end) are dumped as "pNNN".
    void DiagPassBoundary(bool force);
    // Whether ORVEX_DIAG_IMAGES asks for image dumps while a capture runs.
    static bool DiagImagesWanted();
    // The pass the profiler labels, with the formats of the current targets.
    PassLabel DescribePass(const GraphicsPipeline& pipeline, const RenderState& state);

    // The draw's fixed-function state as dynamic state of the draw scheduler, committed there.
    void UpdateDynamicState(const GraphicsPipeline* pipeline, bool is_indexed) const;
    void UpdateViewportScissorState() const;
    void UpdateDepthStencilState() const;
    void UpdatePrimitiveState(bool is_indexed) const;
    void UpdateRasterizationState() const;
    void UpdateColorBlendingState(const GraphicsPipeline* pipeline) const;

    // What the render-pass steps leave for the rest of the draw.
    const RenderTarget& ColorTarget(u32 slot) const {
        return color_targets[slot];
    }
    const RenderTarget& DepthTarget() const {
        return depth_target;
    }
    std::span<const Common::SlotId> BoundImages() const {
        return {bound_images.data(), bound_images.size()};
    }
    bool FeedbackLoop() const {
        return feedback_loop;
    }
    bool ScenePassActive() const {
        return scene_active;
    }
    std::array<f32, 2> ViewportScale() const {
        return viewport_scale;
    }
    const Shader::PushData& PushData() const {
        return push_data;
    }
    RenderStateMemoCounters MemoCounters() const {
        return {memo_hits, memo_misses};
    }

    // ---- Resource binding ----

    // A guest buffer range a draw reads or writes, noted with the runtime once it is recorded.
    struct BufferAccess {
        const VideoCore::Buffer* buffer = nullptr;
        u64 offset = 0;
        u32 size = 0;
        bool written = false;
    };

    // Prepares the descriptor writes and push data of every stage; false when nothing is to be
    // recorded: the dispatch was a copy or clear carried out here, or the draw cannot be bound
    // (it was said why).
    bool BindResources(const Pipeline* pipeline);
    // After the draw is recorded: notes its buffer accesses and releases the per-draw lists.
    void ResetBindings(bool compute);
    // Empties the descriptor writes and the infos they point into, as every bind begins.
    void ClearBindingLists();
    const PreparedStage* FindPreparedStage(const Shader::Info& stage) const;
    // One stage's buffers, textures and samplers; `bindings` runs on across the stages. False when
    // the draw cannot be bound.
    bool BindBuffers(const Shader::Info& info, const PreparedStage* prepared,
                     Shader::Backend::Bindings& bindings, Shader::PushData& push,
                     u32& write_index);
    bool BindTextures(const Shader::Info& info, const PreparedStage* prepared,
                      Shader::Backend::Bindings& bindings, u32& write_index, bool& barriers,
                      bool on_helper);
    void BindSamplers(const Shader::Info& info, const PreparedStage* prepared,
                      Shader::Backend::Bindings& bindings, u32& write_index);
    // A stage's textures bound from the texture-set memo: false on a miss, when `out` may name the
    // entry the binding records into.
    bool BindTexturesFromSet(const Shader::Info& info, const PreparedStage* prepared,
                             bool& barriers, TextureSet*& out);
    TextureSetCounters TextureSetStats() const {
        return texture_set_counters;
    }
    // Whether the draw's textures may be bound on the texture-bind helper, and whether one stage's
    // need nothing that must happen on the binding thread.
    bool HelperEligible(const Pipeline* pipeline) const;
    bool TexturesBindableOnHelper(const Shader::Info& stage, const PreparedStage* prepared);
    // The active upscaler redirects the image's sampling (its display pass's HUD target): it is
    // bound afresh, never from a texture set or on the helper, and never through a scene proxy.
    bool RedirectedByUpscaler(Common::SlotId image_id) const;
    // Binds done with the helper: all stages' textures there, some, or none.
    struct HelperCounts {
        u64 parallel = 0;
        u64 partly = 0;
        u64 serial = 0;
    };
    HelperCounts HelperBindCounts() const;
    // Replaces the window of the helper's statistics line (binds counted) and starts it over.
    void SetHelperStatsWindow(const PrepStatsWindow& window);
    // The helper's task: the recorded stages' textures, as far as they need nothing else.
    static void RunTextureTask(void* rasterizer);
    // Compute dispatches carried out as image operations: true when the dispatch was handled.
    bool IsComputeImageCopy(const Pipeline* pipeline);
    bool IsComputeMetaClear(const Pipeline* pipeline);
    bool IsComputeImageClear(const Pipeline* pipeline);
    // The compute program being dispatched: the recording thread's copy while it records.
    const AmdGpu::ComputeProgram& ComputeProgram() const;

    const std::vector<vk::WriteDescriptorSet>& DescriptorWrites() const {
        return descriptor_writes;
    }
    std::span<const BufferAccess> BufferAccesses() const {
        return {buffer_accesses.data(), buffer_accesses.size()};
    }
    bool BarriersPending() const {
        return barriers_pending;
    }
    bool FaultBufferPending() const {
        return fault_buffer_pending;
    }

    // ---- Vertex and index buffers ----

    // The draw's vertex inputs; `GetVertexInputs().refused` when an attribute cannot be read, and
    // the draw is to be skipped (warned once per vertex shader and cause).
    void ResolveVertexBuffers(const GraphicsPipeline* pipeline, const PreparedDraw* prepared);
    // Whether the accepted slot's vertex inputs stand for the pipeline's attribute reads.
    bool UsePreparedVertexInputs(const GraphicsPipeline& pipeline,
                                 const PreparedDraw* prepared) const;
    void EmitVertexBuffers();
    // `index_offset` counts indices.
    void ResolveIndexBuffer(u32 index_offset);
    void EmitIndexBuffer();
    const VertexInputs& GetVertexInputs() const {
        return vertex_inputs;
    }
    const IndexBinding& GetIndexBinding() const {
        return index_binding;
    }

    // ---- Guest memory and DMA ----

    void FillBuffer(u64 address, u32 num_bytes, u32 value, bool is_gds) override;
    void CopyBuffer(u64 dst, u64 src, u32 num_bytes, bool dst_gds, bool src_gds) override;
    u32 ReadDataFromGds(u32 gds_offset) override;
    bool InvalidateMemory(u64 address, u64 size, bool on_gpu_thread) override;
    bool IsMapped(u64 address, u64 size) override;
    bool OnWriteFault(u64 address, bool on_gpu_thread) override;
    bool ReadMemory(u64 address, u64 size, bool on_gpu_thread) override;
    void ProcessDownloadImages() override;
    void MapMemory(u64 address, u64 size) override;
    void RegisterMemory(u64 address, u64 size) override;
    void UnmapMemory(u64 address, u64 size) override;
    void NoteBackingWrite(u64 address, u64 size) override;
    void WaitHostCopies() override;
    void SignalAfterHostCopies(std::function<void()> signal) override;
    void WaitDeferredSignals() override;

    // ---- Debug labels ----

    void ScopeMarkerBegin(std::string_view text, bool from_guest) override;
    void ScopeMarkerEnd(bool from_guest) override;
    void ScopedMarkerInsert(std::string_view text, bool from_guest);
    void ScopedMarkerInsertColor(std::string_view text, u32 color, bool from_guest) override;
    // Runs `work` inside a host label formatted from `format`; with host labels off nothing is
    // formatted.
    template <typename Work, typename... Args>
    void ScopeMarker(Work&& work, fmt::format_string<Args...> format, Args&&... args) {
        if (!host_markers) {
            work();
            return;
        }
        ScopeMarkerBegin(fmt::format(format, std::forward<Args>(args)...), false);
        work();
        ScopeMarkerEnd(false);
    }

    // ---- Owned objects ----

    VideoCore::PageManager& GetPageManager() {
        return page_manager;
    }
    VideoCore::BufferCache& GetBufferCache() {
        return buffer_cache;
    }
    VideoCore::TextureCache& GetTextureCache() {
        return texture_cache;
    }
    PipelineCache& GetPipelineCache() {
        return pipeline_cache;
    }
    SceneTargets& GetSceneTargets() {
        return *scene_targets;
    }
    // Frame starts arm it from ORVEX_SCENE_DEBUG; tests arm it directly on the recording thread.
    void SetSceneDebugFrame(bool armed) {
        scene_debug_frame = armed;
    }
    // Render-target preparation marks G-buffer draws; tests mark them directly.
    void SetGBufferPass(bool gbuffer) {
        gbuffer_pass = gbuffer;
    }
    CameraMotion& GetCameraMotion() {
        return *camera_motion;
    }
    ObjectMotion& GetObjectMotion() {
        return *object_motion;
    }
    TemporalUpscaler& GetUpscaler() {
        return *upscaler;
    }
    Scheduler& GetScheduler() {
        return scheduler;
    }
    Runtime& GetRuntime() {
        return runtime;
    }
    Core::MemoryManager& GetMemory() {
        return *memory;
    }
    // The built-in buffer copy pipeline, made on first use.
    const MultiCopyPipeline& GetMultiCopyPipeline();

    // Bit `bit` of the disabled-optimizations mask, read at every use: that fast path is off.
    static bool OptimizationDisabled(u32 bit) {
        return (runtime_disabled_optimizations.load(std::memory_order_relaxed) >> bit) & 1;
    }

    // The recording thread's register file while it records a posted draw; null elsewhere.
    static inline thread_local const AmdGpu::Regs* stage_regs = nullptr;
    // Its compute program while it records a posted dispatch; null elsewhere.
    static inline thread_local const AmdGpu::ComputeProgram* stage_cs = nullptr;

private:
    // The guest bytes of [address, address + size) that are mapped, from `address` on without a
    // gap; the caller holds the mapped ranges' shared lock.
    u64 MappedBytesFrom(u64 address, u64 size) const;
    // A processor fill or copy of guest memory: what lies outside the mapped ranges is left alone
    // and logged.
    void CpuFill(u64 address, u32 num_bytes, u32 value);
    void CpuCopy(u64 dst, u64 src, u32 num_bytes);
    // The part of a GDS operand [offset, offset + size) that lies in the GDS buffer; the rest is
    // logged.
    u32 ClampToGds(const char* operation, u64 offset, u32 size) const;
    // A fill of `num_bytes` from `offset` in `buffer` on the GPU, at any alignment.
    void GpuFill(const VideoCore::Buffer* buffer, u64 offset, u32 num_bytes, u32 value);
    // Whether the guest mapped the GPU-mapped bytes a DMA writes writable; an Error line when not.
    bool DmaWritable(const char* operation, u64 address, u32 num_bytes);
    // One GPU copy between buffer ranges, through a temporary buffer when they overlap in one
    // buffer.
    void GpuCopy(const VideoCore::Buffer* src, u64 src_offset, const VideoCore::Buffer* dst,
                 u64 dst_offset, u32 num_bytes);
    // Marks the draw's vertex inputs refused for `cause` (a V# that cannot be read or has no host
    // vertex format), with one warning per vertex shader and cause.
    void RefuseVertexInputs(const GraphicsPipeline& pipeline, std::string_view cause);
    // The prepared draw's outcome for the draw-preparation statistics.
    void CountPrepared(const PreparedDraw* prepared, const GraphicsPipeline* pipeline);
    // The images of a copy's source and destination, up to date and touched; nulls when the
    // texture cache refused either.
    std::pair<VideoCore::Image*, VideoCore::Image*> FindTransferPair(
        VideoCore::TextureCache::ImageDesc& src_desc, VideoCore::TextureCache::ImageDesc& dst_desc,
        bool exact_format);
    // Whether a copy's source and destination are one image, which it then skips with one
    // Warning through `warned`.
    static bool SameSurface(const char* operation, const VideoCore::Image* source,
                            const VideoCore::Image* destination, std::atomic<bool>& warned);
    void EliminateFastClear();
    void Resolve();
    void DepthStencilCopy();

    // Target requests: colour slot `slot`, and the depth target at its read or write bases.
    VideoCore::TextureCache::ImageDesc RenderTargetRequest(u32 slot) const;
    VideoCore::TextureCache::ImageDesc DepthTargetRequest(bool write_surface) const;

    // ---- Render-target lookup ----

    // One slot's last lookup, and an entry of the lookup cache that all slots share; valid while
    // the texture cache's registration generation still has the value stored with them.
    struct TargetMemo {
        TargetKey key{};
        u64 generation = INVALID_GENERATION;
        Common::SlotId image_id{};
    };
    struct TargetCacheEntry {
        TargetKey key{};
        u64 generation = INVALID_GENERATION;
        Common::SlotId image_id{};
        VideoCore::TextureCache::ImageDesc desc{};
    };
    static constexpr u64 INVALID_GENERATION = ~u64{0};
    static constexpr u32 TARGET_CACHE_SIZE = 64;
    static constexpr u32 DEPTH_MEMO = RenderState::MAX_COLOR_ATTACHMENTS;

    TargetKey ColorTargetKey(u32 slot) const;
    TargetKey DepthTargetKey() const;
    template <typename Request>
    Common::SlotId LookupTarget(u32 memo_index, const TargetKey& key, RenderTarget& target,
                                Request&& request);
    void BindTarget(RenderTarget& target, Common::SlotId id);
    void AddBoundImage(Common::SlotId id);
    // Whether the depth registers name a depth surface a depth-stencil image can be found by.
    bool HasDepthSurface() const;
    void NoteGBufferPass(const GraphicsPipelineKey& key);
    void NoteSceneColor(const GraphicsPipelineKey& key);
    // The image colour target 0 of the draw about to be prepared renders into, found as preparing
    // its render state finds it; the invalid id when there is none.
    Common::SlotId ColorTargetImage();

    // ---- Begin rendering ----

    // The attachments the temporal upscaler took over, and what they stood for.
    struct Redirection {
        bool color = false;
        bool depth = false;
        TemporalUpscaler::Target target{};
        vk::ImageView kept_view{};
        vk::ImageLayout kept_layout = vk::ImageLayout::eUndefined;
        u32 guest_width = 0;
        u32 guest_height = 0;
    };

    u64 UpscalerState() const;
    bool RenderStateMemoHits(const BeginSignature& signature);
    void PrintRenderStateStats();
    // False, after a one-time warning, for targets a pass cannot render into: a colour target the
    // draw also writes as a storage image, a depth view of several levels or one awaiting a rebind.
    bool PassSupported(u32 num_color_attachments);
    bool AttachColor(u32 n, const GraphicsPipelineKey& key, bool reduced, RenderState& state);
    void AttachDepth(bool reduced, bool capturing, RenderState& state, PassCensus::State& census);
    // Consumes the pending fast clear of `layer` recorded with the metadata at `address`; whether
    // there was one.
    bool ConsumeFastClear(u64 address, u32 layer);
    void CapturePass(const GraphicsPipelineKey& key, const RenderState& state,
                     PassCensus::State& census);
    SceneReduction DecideScenePass(const GraphicsPipeline& pipeline);
    u32 SceneSizeWord() const;
    void RedirectColor(RenderState& state, Redirection& redirection);
    void RedirectDepth(RenderState& state, Redirection& redirection);
    void AcceptRedirection(RenderState& state, const Redirection& redirection);
    void ApplyReducedExtent(RenderState& state, const SceneReduction& scene);
    // An image for the log: its guest address, size and format, or "-".
    std::string ImageText(Common::SlotId id);
    // Records one debug-utils label command on the draw scheduler's command buffer.
    void RecordLabel(int command, std::string_view text, u32 color);
    // Closes the label regions still open in the command buffer about to be submitted.
    void CloseOpenLabels();

    // The render-state memo of begin rendering.
    RenderStateMemo render_state_memo;
    // The last display buffer a draw rendered into.
    u64 last_display_address = 0;

    const Instance& instance;
    Scheduler& scheduler;
    Runtime& runtime;
    VideoCore::PageManager page_manager;
    VideoCore::BufferCache buffer_cache;
    VideoCore::BufferCacheImageSource image_source;
    VideoCore::TextureCache texture_cache;
    AmdGpu::Liverpool* liverpool;
    Core::MemoryManager* memory;
    boost::icl::interval_set<u64> mapped_ranges;
    mutable Common::SharedFirstMutex mapped_ranges_mutex;
    PipelineCache pipeline_cache;
    std::unique_ptr<DrawPreparation> draw_preparation;
    std::unique_ptr<CameraMotion> camera_motion;
    std::unique_ptr<SceneTargets> scene_targets;
    // The frame has begun its scene pass.
    bool scene_active = false;
    std::unique_ptr<ObjectMotion> object_motion;
    // The current draw's pipeline writes object motion, and its vertex-buffer key (0: none).
    bool wants_vertex_identity = false;
    u64 vertex_identity = 0;
    // The current draw writes the G-buffer.
    bool gbuffer_pass = false;
    std::unique_ptr<TemporalUpscaler> upscaler;
    // Added to every viewport origin; host target size over guest target size.
    std::array<f32, 2> viewport_offset{0.0f, 0.0f};
    std::array<f32, 2> viewport_scale{1.0f, 1.0f};
    bool host_markers = false;
    bool guest_markers = false;
    std::array<RenderTarget, RenderState::MAX_COLOR_ATTACHMENTS> color_targets{};
    RenderTarget depth_target{};
    std::array<TargetMemo, RenderState::MAX_COLOR_ATTACHMENTS + 1> target_memos{};
    // The images the current draw binds: its targets, then its textures.
    boost::container::static_vector<Common::SlotId, 64> bound_images;
    // The colour images of the last pass begun while capturing, for the pass-boundary dumps.
    boost::container::static_vector<Common::SlotId, RenderState::MAX_COLOR_ATTACHMENTS>
        pending_images;
    // The colour target addresses of the current pass (all 0 after a forced boundary), and the
    // number of passes dumped so far.
    std::array<u64, RenderState::MAX_COLOR_ATTACHMENTS> last_color_addresses{};
    u32 dumped_passes = 0;
    // The current stage's push constants.
    Shader::PushData push_data{};
    std::array<TargetCacheEntry, TARGET_CACHE_SIZE> target_cache{};
    u64 memo_hits = 0;
    u64 memo_misses = 0;
    TextureSetCounters texture_set_counters{};
    // Texture binding's T# to description and image memo.
    std::unique_ptr<ImageDescCache> image_desc_cache;
    std::unique_ptr<TextureSetTable> texture_sets;
    // The prepared draw being recorded.
    const PreparedDraw* current_prepared = nullptr;
    bool texture_helper = false;
    // A stage reaching guest memory directly was bound since the last submission end.
    bool fault_buffer_pending = false;
    bool feedback_loop = false;
    // Barriers were queued since the last flush.
    bool barriers_pending = false;
    // The recording thread's target extents.
    std::array<AmdGpu::CbDbExtent, AmdGpu::NumCbDbExtents> stage_extents{};
    u64 proxy_samples = 0;
    std::atomic<f32> scene_mip_bias{0.0f};
    bool scene_debug_frame = false;
    // ---- Draw pipe state ----
    AmdGpu::Regs stage_register_file{};
    bool stage_registers_ready = false;
    // By first address; the ranges neither overlap nor touch.
    std::map<u64, PendingWrite> pending_writes;
    // Notes and overlap tests since the last compaction, and how many make the next one.
    u64 pending_events = 0;
    u64 pending_compact_at = 64;
    std::array<StageRings, MAX_PACKET_STAGES> stage_rings{};
    u32 num_stage_rings = 0;
    PacketRecorders recorders;
    std::unique_ptr<ConstantRing> constant_ring;
    std::deque<RetiredSubmission> retired_submissions;
    std::unique_ptr<DrawPipe> draw_pipe;
    // The draw scheduler's timestamp profiler with ORVEX_GPU_PROFILE.
    std::unique_ptr<GpuProfiler> gpu_profiler;
    // ---- Draw recording steps ----
    // A draw into a registered display buffer begins a frame.
    void DetectFrameStart(const GraphicsPipeline& pipeline);
    void NoteUpscalerDraw(const GraphicsPipeline& pipeline);
    // The viewport transform of the push data at the pass's scale.
    void ScalePushData();
    // The upscaler's jitter for draws into the scene depth; small draws may be exempt.
    void UpdateViewportOffset(bool small_draw_exempt);
    u32 MotionParam(const GraphicsPipeline& pipeline, bool is_indexed, u32 index_offset,
                    const DrawOffsets& offsets, u32 instances);
    DrawOffsets DrawOffsetsOf(const GraphicsPipeline& pipeline) const;
    void NoteCapturedDraw(const GraphicsPipeline& pipeline, u32 count, u32 instances);

    // On a scene-debug frame: a binding that samples the native image of one with a scene proxy.
    void NoteNativeSceneRead(const Shader::Info& info, const Shader::ImageResource& resource,
                             const VideoCore::Image& image, bool proxy, u32 count) const;

    // Guest constant blocks offered to the camera motion, and to the capture (as buffer `slot`),
    // while the G-buffer is drawn.
    void OfferConstants(const Shader::Info& info, const AmdGpu::Buffer& sharp, u64 size, u32 slot);
    // The same for a constant-ring copy of `size` bytes, which stage B offers in place of guest
    // memory the game may have changed since.
    void OfferConstantCopy(const Shader::Info& info, const u8* copy, u32 size);

    // ---- Per-draw binding state ----
    // One stage's share of a forked bind: the numbers its bindings start from.
    struct HelperTask {
        const Shader::Info* stage = nullptr;
        const PreparedStage* prepared = nullptr;
        Shader::Backend::Bindings bindings{};
        u32 write_index = 0;
    };
    bool BindForked(const StageInfos& stages);
    void ResolveEarly();
    // Grows the writes by the stage's resources; PlaceWrite fills them in order.
    void ReserveWrites(const Shader::Info& stage);
    void PlaceWrite(u32& write_index, const vk::WriteDescriptorSet& write);
    void PrintHelperStats();
    StatsLine helper_stats;
    std::unique_ptr<BindHelper> bind_helper;
    std::array<HelperTask, 6> buffer_tasks{};
    std::array<HelperTask, 6> helper_tasks{};
    u32 helper_task_count = 0;
    // Written by the helper, read after the join.
    u32 helper_tasks_done = 0;
    bool helper_barriers = false;
    bool helper_failed = false;
    u64 binds_parallel = 0;
    u64 binds_partly = 0;
    u64 binds_serial = 0;
    std::vector<vk::WriteDescriptorSet> descriptor_writes;
    u32 write_count = 0;
    // The writes point into these: their elements never move while a draw is bound.
    boost::container::static_vector<vk::DescriptorBufferInfo, 40> buffer_infos;
    boost::container::static_vector<vk::DescriptorImageInfo, 64> image_infos;
    boost::container::static_vector<BufferAccess, 40> buffer_accesses;
    VertexInputs vertex_inputs;
    IndexBinding index_binding;
    EarlyVertexResolve early_resolve;
    std::unique_ptr<MultiCopyPipeline> multi_copy;
    // Label regions opened and not closed in the command buffer being recorded.
    u32 open_labels = 0;
};

} // namespace Vulkan
