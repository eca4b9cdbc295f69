// Recording of draws and dispatches into the draw scheduler: resources bound, the command recorded
// as a closure of plain values, the accesses noted, and the recorder handed its chance to replay.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "common/reported_keys.h"
#include "core/memory.h"
#include "shader_recompiler/info.h"
#include "ui/orvex_settings.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/regs_color.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_motion_gate.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_draw_commands.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_hle.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"

namespace Vulkan {

namespace {

// XORed into the shader hash in DispatchRecord, so the profiler label of a dispatch is not keyed
// by the bare hash.
constexpr u64 DISPATCH_LABEL_SALT = 0xD15A;
// Bounds the images dumped for one captured dispatch; bound images past the first 64 are left out.
constexpr u32 MAX_DIAG_IMAGES = 64;

// True in any state other than Idle. The image dump in DispatchRecord asks for the Capturing state
// itself and is therefore narrower.
bool Capturing() {
    return FrameCapture::state.load(std::memory_order_relaxed) != FrameCapture::Idle;
}

// Indirect draws the guest's data keeps from being drawn, reported once per stride, and once per
// argument address.
Common::ReportedKeys stride_warnings;
Common::ReportedKeys argument_warnings;

} // namespace

// A program set in stage_cs takes precedence. Otherwise the program comes from the compute queue
// being processed, and a negative queue index falls back to queue 0.
const AmdGpu::ComputeProgram& Rasterizer::ComputeProgram() const {
    if (stage_cs != nullptr) {
        return *stage_cs;
    }
    const s32 queue = liverpool->CurrentQueueIndex();
    return liverpool->GetComputeProgram(queue < 0 ? 0 : static_cast<u32>(queue));
}

// ---- Frame starts and the upscaler's view of draws ----

void Rasterizer::DetectFrameStart(const GraphicsPipeline& pipeline) {
    // Looks for the draw that writes to a display buffer, working from the registers alone because
    // the draw's render state has not been prepared yet. Target 0 must be written by the pipeline,
    // by the colour control mode and by the target mask, and must have a base address and a
    // non-zero format field. The register tests come first, so the display buffer lookup is
    // reached only by draws that can write colour.
    const AmdGpu::Regs& regs = Regs();
    const u32 cb0 = AmdGpu::ColorBuffer::RegIndex(0);
    const u32 base = regs.reg_array[cb0];
    const u32 info = regs.reg_array[cb0 + 4];
    if ((pipeline.GetGraphicsKey().target_mask & 1) == 0 ||
        (regs.reg_array[DrawRegs::CB_COLOR_CONTROL] & 0x70) == 0 ||
        (regs.reg_array[DrawRegs::CB_TARGET_MASK] & 0xF) == 0 || base == 0 || (info & 0x7C) == 0) {
        return;
    }
    // The base register counts units of 256 bytes, and bit 7 of the info word says whether the low
    // byte of the fourth register belongs to the address. A base of 0x12345 gives 0x1234500, or
    // 0x1234540 when the bit is set and that byte is 0x40. Widening to 64 bits before the shift
    // keeps the top eight bits.
    const u64 address = u64{base} << 8 | ((info >> 7) & 1 ? regs.reg_array[cb0 + 3] & 0xFF : 0);
    if (!FrameCapture::IsDisplayBuffer(address)) {
        return;
    }
    // Without camera data a frame is counted by a change of display address. Several draws into
    // the same display buffer therefore count once, and the rest of the function, which advances
    // jitter and motion, is not reached.
    if (!camera_motion->taken) {
        if (upscaler->upscaler_enabled) {
            upscaler->OnDisplayWithoutCamera();
        }
        if (address != last_display_address) {
            last_display_address = address;
            NoteFrameStart();
        }
        return;
    }
    // With camera data the display pass ends the frame's scene, and motion and upscaler advance.
    scene_active = false;
    // With scene_active now false, passes count as outside the scene until DecideScenePass meets
    // one with scene depth again.
    upscaler->BeforeDisplay();
    // The display target itself: colour target 0 still holds the previous draw's target here.
    camera_motion->OnDisplayPass(ColorTargetImage());
    if (upscaler->OnFrameStart()) {
        // An upscaler history reset forgets last frame's positions and gate hashes.
        object_motion->GetHistory().NextFrame();
        object_motion->GetHistory().NextFrame();
        camera_motion->ForgetCameras();
    }
    // The old jitter is copied before it is overwritten, so the pair describes the last frame and
    // the one now starting. Swapping these two lines would make both the same.
    camera_motion->previous_jitter = camera_motion->jitter;
    camera_motion->jitter = upscaler->Jitter();
    object_motion->OnFrameStart();
    NoteFrameStart();
    // The variable is read once per process and names a file. Deleting the file succeeds only if
    // it exists, so creating it turns scene debugging on for one frame: at the next frame start
    // the delete fails and the flag drops back to false.
    static const char* const debug_trigger = std::getenv("ORVEX_SCENE_DEBUG");
    if (debug_trigger != nullptr && debug_trigger[0] != '\0') {
        // The draw path's native-read lines and the proxies' fill and resolve lines, together.
        scene_debug_frame = std::remove(debug_trigger) == 0;
        scene_targets->debug = scene_debug_frame;
    }
}

// Describes a draw to the upscaler, limited to pipelines that write exactly one colour target. It
// reads color_targets and depth_target, so it has to run after PrepareRenderState has filled them
// for this draw.
void Rasterizer::NoteUpscalerDraw(const GraphicsPipeline& pipeline) {
    if (!upscaler->upscaler_enabled || std::popcount(pipeline.GetGraphicsKey().target_mask) != 1) {
        return;
    }
    const AmdGpu::Regs& regs = Regs();
    const auto scale = [&](u32 index) {
        // A viewport scale register holds half the extent, negative when the axis is flipped. An x
        // scale of 960 gives 1920 and a y scale of -540 gives 1080, which the test below accepts
        // with half a pixel of tolerance.
        return std::abs(2.0f * std::bit_cast<f32>(regs.reg_array[index]));
    };
    const bool full_viewport = std::abs(scale(DrawRegs::PA_CL_VPORT_XSCALE) - 1920.0f) < 0.5f &&
                               std::abs(scale(DrawRegs::PA_CL_VPORT_YSCALE) - 1080.0f) < 0.5f;
    // Blending counts only when bit 30 of the blend control enables it and bit 16 of the colour
    // info word does not bypass it.
    const bool blending = ((regs.reg_array[DrawRegs::CB_BLEND0_CONTROL] >> 30) & 1) != 0 &&
                          ((regs.reg_array[AmdGpu::ColorBuffer::RegIndex(0) + 4] >> 16) & 1) == 0;
    const Shader::Info* vs = pipeline.GetStage(Shader::SwStage::Vertex);
    const Shader::Info* fs = pipeline.GetStage(Shader::SwStage::Fragment);
    upscaler->OnDraw(vs != nullptr ? vs->pgm_hash : 0, color_targets[0].image_id,
                     depth_target.image_id, full_viewport, blending,
                     fs != nullptr ? fs->pgm_hash : 0);
}

// Converts the push data's viewport offsets and scales from guest coordinates to those of the
// images actually rendered into. It must follow BeginRendering, where viewport_scale is settled,
// and come before the pipeline takes push_data. It multiplies in place, so a second call for the
// same draw would scale twice: with a scale of 0.5, an offset of 100 becomes 50, then 25.
void Rasterizer::ScalePushData() {
    push_data.xoffset *= viewport_scale[0];
    push_data.yoffset *= viewport_scale[1];
    push_data.xscale *= viewport_scale[0];
    push_data.yscale *= viewport_scale[1];
}

// Applies the frame's jitter only to draws whose depth target is the G-buffer's depth. The offset
// is cleared first, so a draw that does not qualify cannot inherit jitter from the one before it.
// With the exemption on, a draw of at most six indices and fewer than two instances, such as a
// full-screen triangle or quad, stays unjittered. Indirect draws pass false, because their counts
// come from the argument buffer and not from these registers.
void Rasterizer::UpdateViewportOffset(bool small_draw_exempt) {
    viewport_offset = {0.0f, 0.0f};
    const AmdGpu::Regs& regs = Regs();
    const bool small = regs.reg_array[AmdGpu::Regs::NumIndicesIndex] <= 6 &&
                       regs.reg_array[AmdGpu::Regs::NumInstancesIndex] < 2;
    if (upscaler->upscaler_enabled && depth_target.image_id &&
        depth_target.image_id == camera_motion->gbuffer_depth && !(small_draw_exempt && small)) {
        viewport_offset = upscaler->Jitter();
    }
}

// Builds the description by which object motion recognises this draw from frame to frame, and
// returns the value the shader receives as motion_param. Zero means the draw gets no motion of its
// own, either because the feature is off or because the constants gate held it back. DrawRecord
// calls it only after the vertex buffers are resolved and vertex_identity is non-zero.
u32 Rasterizer::MotionParam(const GraphicsPipeline& pipeline, bool is_indexed, u32 index_offset,
                            const DrawOffsets& offsets, u32 instances) {
    if (!object_motion->Enabled()) {
        return 0;
    }
    const AmdGpu::Regs& regs = Regs();
    const Shader::Info* vs = pipeline.GetStage(Shader::SwStage::Vertex);
    const u32 count = regs.reg_array[AmdGpu::Regs::NumIndicesIndex];
    const IndexBufferInfo index = is_indexed ? IndexBufferOf(regs, index_offset) : IndexBufferInfo{};
    Motion::Draw draw{};
    draw.vertex_shader_hash = vs != nullptr ? vs->pgm_hash : 0;
    draw.vertex_binding_hash = vertex_identity;
    draw.index_count = count;
    draw.instance_count = instances;
    draw.first_instance = offsets.first_instance;
    draw.first_vertex = offsets.vertex_offset;
    draw.vertex_count = count;

    // Outside title mode only draws whose constants changed since last frame move on their own.
    static const bool motion_for_all = [] {
        const char* value = std::getenv("ORVEX_OBJECT_MOTION_ALL");
        return value != nullptr && value[0] == '1';
    }();
    // The gate is skipped in title mode and when ORVEX_OBJECT_MOTION_ALL starts with 1. The
    // variable is read once, so changing it later has no effect.
    const bool gated = !motion_for_all && !OrvexSettings::Get().is_brasmere;
    if (gated && vs != nullptr) {
        const GateConstants constants = HashGateConstants(*vs, *memory);
        // The key says which draw this is, while the hash says what its constants hold. Keeping
        // them apart lets the history find the same draw again and compare its constants. When
        // gate_off is set the history is not consulted and the draw goes on.
        const Motion::History::GateKey key{draw.vertex_shader_hash, vertex_identity, index.address, count,
                                           instances, offsets.first_instance, 0};
        if (!constants.gate_off && !object_motion->GetHistory().GatePasses(key, constants.hash)) {
            return 0;
        }
    }
    if (is_indexed) {
        // For an indexed draw the count is a number of indices, not of vertices, so the vertex
        // range set above does not apply. It stays zero unless the index data can be read below.
        draw.first_vertex = 0;
        draw.vertex_count = 0;
        // The guest address is used directly as a host pointer, so the range is read only if it
        // lies below 2^40 and is mapped from end to end. A partly mapped index buffer leaves the
        // draw without an index hash or vertex range.
        if (index.address != 0 && index.address < (1ull << 40) &&
            memory->ClampRangeSize(index.address, index.size) == index.size) {
            // The base vertex and the primitive restart setting are part of the key because both
            // affect which vertices the same indices refer to.
            const Motion::IndexRangeCache::Key key{
                index.address, count, index.index_size, static_cast<s32>(offsets.vertex_offset),
                regs.reg_array[DrawRegs::VGT_MULTI_PRIM_IB_RESET_EN] != 0};
            const auto range = object_motion->IndexRange(
                key, [&] { return reinterpret_cast<const void*>(index.address); });
            draw.index_address = index.address;
            draw.index_hash = range.index_hash;
            draw.first_vertex = range.first_vertex;
            draw.vertex_count = range.vertex_count;
        }
    }
    return object_motion->PrepareDraw(draw);
}

// ---- Draws ----

void Rasterizer::DrawRecord(const GraphicsPipeline* pipeline, const PreparedDraw* prepared,
                            bool is_indexed, u32 index_offset) {
    // Pending operations are popped and the capture is polled only on the draw pipe thread; on
    // another thread the record goes straight on.
    if (OnDrawPipeThread()) {
        FrameCapture::Poll();
        scheduler.PopPendingOperations();
    }
    DiagPassBoundary(false);
    DetectFrameStart(*pipeline);
    current_prepared = prepared;
    // Vertex identity is wanted only by pipelines with a motion output. Both members are set
    // before any buffer is resolved, so no identity from an earlier draw can reach the motion
    // code.
    wants_vertex_identity = pipeline->GetGraphicsKey().motion_output != 0;
    vertex_identity = 0;
    // Fails when a target the draw needs has no image. The draw is then dropped whole, and as on
    // every early exit below, the bindings are reset so that their flags do not carry into the
    // next draw.
    if (!PrepareRenderState(*pipeline)) {
        current_prepared = nullptr;
        ResetBindings(false);
        return;
    }
    NoteUpscalerDraw(*pipeline);

    // Offers BindResources what it needs to resolve the vertex and index buffers itself. Its done
    // flag is read before the structure is cleared, and clearing it at once keeps these pointers
    // from outliving the draw.
    early_resolve = {pipeline, prepared, index_offset, is_indexed, true, false};
    const bool bound = BindResources(pipeline);
    current_prepared = nullptr;
    const bool resolved = early_resolve.done;
    early_resolve = {};
    if (!bound) {
        ResetBindings(false);
        return;
    }
    const std::optional<RenderState> state = BeginRendering(*pipeline);
    if (!state) {
        ResetBindings(false);
        return;
    }
    // Buffers that were not resolved early are resolved here, so either way they are resolved once
    // before being emitted.
    if (!resolved) {
        ResolveVertexBuffers(pipeline, prepared);
        if (is_indexed) {
            ResolveIndexBuffer(index_offset);
        }
    }
    if (vertex_inputs.refused) {
        ResetBindings(false);
        return;
    }
    EmitVertexBuffers();
    if (is_indexed) {
        EmitIndexBuffer();
    }
    // Barriers go out before rendering begins, because Vulkan heavily restricts pipeline barriers
    // inside a rendering instance.
    if (barriers_pending) {
        runtime.FlushBarriers();
    }
    ScalePushData();

    const AmdGpu::Regs& regs = Regs();
    const u32 count = regs.reg_array[AmdGpu::Regs::NumIndicesIndex];
    // An instance count of zero in the register still draws one instance.
    const u32 instances = std::max(regs.reg_array[AmdGpu::Regs::NumInstancesIndex], 1u);
    const DrawOffsets offsets = DrawOffsetsOf(*pipeline);
    push_data.motion_param = 0;
    if (wants_vertex_identity && vertex_identity != 0) {
        push_data.motion_param = MotionParam(*pipeline, is_indexed, index_offset, offsets, instances);
    }
    // Push data is complete only now: the viewport values are scaled and motion_param is set. A
    // change made to push_data after this call would miss the draw.
    pipeline->BindResources(descriptor_writes, push_data);
    UpdateViewportOffset(true);
    UpdateDynamicState(pipeline, is_indexed);
    MarkPass(pipeline, *state);
    scheduler.BeginRendering(*state);
    // An indexed draw reads no more indices than the index buffer holds.
    const u32 drawn = is_indexed ? std::min(count, index_binding.count) : count;
    // For example, 300 indices requested from an index buffer holding 240 are recorded as 240.
    scheduler.Record(DrawCommand{is_indexed, drawn, instances, offsets.vertex_offset,
                                 offsets.first_instance, pipeline->Handle(), SquarePass(*pipeline)});
    if (Capturing()) {
        NoteCapturedDraw(*pipeline, count, instances);
    }
    ResetBindings(false);
    scheduler.KickRecording(false);
}

// Passes the fetch shader and the vertex shader's user data to the free function of the same name.
// The Vulkan:: qualifier is needed, since an unqualified call would find this member instead. A
// missing fetch shader becomes a null pointer and a missing vertex stage an empty span.
DrawOffsets Rasterizer::DrawOffsetsOf(const GraphicsPipeline& pipeline) const {
    const auto& fetch = pipeline.GetFetchShader();
    const Shader::Info* vs = pipeline.GetStage(Shader::SwStage::Vertex);
    const std::span<const u32> user_data =
        vs != nullptr ? vs->Source().user_data : std::span<const u32>{};
    return Vulkan::DrawOffsetsOf(Regs(), fetch ? &*fetch : nullptr, user_data);
}

// Adds the draw to the running capture. A second line with blend details follows only if blending
// is enabled and target 0 has a base address and a format.
void Rasterizer::NoteCapturedDraw(const GraphicsPipeline& pipeline, u32 count, u32 instances) {
    const AmdGpu::Regs& regs = Regs();
    const Shader::Info* vs = pipeline.GetStage(Shader::SwStage::Vertex);
    const Shader::Info* fs = pipeline.GetStage(Shader::SwStage::Fragment);
    const u64 fs_hash = fs != nullptr ? fs->pgm_hash : 0;
    FrameCapture::Draw(vs != nullptr ? vs->pgm_hash : 0, fs_hash, count, instances);
    const u32 blend = regs.reg_array[DrawRegs::CB_BLEND0_CONTROL];
    const u32 cb0 = AmdGpu::ColorBuffer::RegIndex(0);
    if (((blend >> 30) & 1) && regs.reg_array[cb0] != 0 && (regs.reg_array[cb0 + 4] & 0x7C) != 0) {
        const u32 depth = regs.reg_array[AmdGpu::Regs::DepthControlIndex];
        // Source factor, function and destination factor sit at bits 0, 5 and 8 of the blend word.
        // A word of 0x40000504 prints src 4, dst 5, func 0. The two digits after z are bits 1 and
        // 2 of the depth control, so a value of 6 prints 11.
        FrameCapture::Note(fmt::format("\n  blend ps {:08x} idx {}: src {} dst {} func {} z {}{}",
                                       static_cast<u32>(fs_hash), count, blend & 0x1F,
                                       (blend >> 8) & 0x1F, (blend >> 5) & 0x7, (depth >> 1) & 1,
                                       (depth >> 2) & 1));
    }
}

void Rasterizer::DrawIndirectRecord(const GraphicsPipeline* pipeline, bool is_indexed,
                                    const IndirectDraw& indirect) {
    if (OnDrawPipeThread()) {
        FrameCapture::Poll();
        scheduler.PopPendingOperations();
    }
    // Only these argument layouts can be recorded; any other is skipped before anything is bound.
    if (!IndirectStrideSupported(is_indexed, indirect.stride)) {
        // The key packs the stride and the kind of draw: a stride of 20 gives 41 when indexed and
        // 40 when not, so each kind is reported separately.
        Common::ReportOnce(stride_warnings, u64{indirect.stride} << 1 | is_indexed, [&] {
            LOG_WARNING("Render.Vulkan",
                        "Indirect draw skipped: argument stride {} (an {}indexed draw takes a "
                        "multiple of 4 from {})",
                        indirect.stride, is_indexed ? "" : "un", IndirectArgumentSize(is_indexed));
        });
        return;
    }
    // Indirect draws take no part in object motion, so no vertex identity is requested.
    wants_vertex_identity = false;
    vertex_identity = 0;
    if (!PrepareRenderState(*pipeline)) {
        ResetBindings(false);
        return;
    }
    NoteUpscalerDraw(*pipeline);
    if (!BindResources(pipeline)) {
        ResetBindings(false);
        return;
    }
    const std::optional<RenderState> state = BeginRendering(*pipeline);
    if (!state) {
        ResetBindings(false);
        return;
    }
    ResolveVertexBuffers(pipeline, nullptr);
    if (vertex_inputs.refused) {
        ResetBindings(false);
        return;
    }
    EmitVertexBuffers();
    if (is_indexed) {
        // The offset is zero because each indexed argument record carries its own first index.
        ResolveIndexBuffer(0);
        EmitIndexBuffer();
    }
    // Must come before the flush below, since looking up the argument and count buffers can itself
    // make barriers necessary.
    const IndirectArguments args = ObtainIndirectArguments(indirect, is_indexed);
    if (barriers_pending) {
        runtime.FlushBarriers();
    }
    ScalePushData();
    pipeline->BindResources(descriptor_writes, push_data);
    UpdateViewportOffset(false);
    UpdateDynamicState(pipeline, is_indexed);
    MarkPass(pipeline, *state);
    scheduler.BeginRendering(*state);
    IndirectDrawCommand command{};
    command.pipeline = pipeline->Handle();
    command.squared_pipeline = SquarePass(*pipeline);
    command.indexed = is_indexed;
    // A null handle tells the command that there is no count buffer and that max_count alone
    // decides.
    command.count_buffer = args.count.buffer != nullptr ? args.count.buffer->Handle() : vk::Buffer{};
    command.count_offset = args.count.offset;
    command.argument_buffer = args.arguments.buffer->Handle();
    command.argument_offset = args.arguments.offset;
    command.max_count = args.draw_count;
    command.stride = indirect.stride;
    if (args.draw_count != 0) {
        scheduler.Record(command);
    }
    // Noting the indirect reads lets a later write to the same bytes be ordered after them. The
    // count entry has no buffer when the guest gave no count address, and is then passed over.
    for (const VideoCore::ObtainedBuffer& read : {args.arguments, args.count}) {
        if (read.buffer != nullptr) {
            runtime.AccessBuffer(read.buffer, read.offset, read.size,
                                 vk::PipelineStageFlagBits2::eDrawIndirect,
                                 vk::AccessFlagBits2::eIndirectCommandRead);
        }
    }
    ResetBindings(false);
    scheduler.KickRecording(false);
}

Rasterizer::IndirectArguments Rasterizer::ObtainIndirectArguments(const IndirectDraw& indirect,
                                                                   bool is_indexed) {
    // The guest's count is bounded by the argument bytes mapped and held in one buffer, and by
    // what the device draws in one command.
    IndirectArguments args;
    // Multiplied in 64 bits, since stride times count can exceed 32. The mapped part is then
    // capped to what the 32-bit size can hold.
    const u64 bytes = u64{indirect.stride} * indirect.max_count;
    const u32 size = static_cast<u32>(
        std::min<u64>(memory->ClampRangeSize(indirect.argument_address, bytes), 0xFFFFFFFFull));
    args.arguments = buffer_cache.ObtainBuffer(indirect.argument_address, size, false, false);
    args.draw_count = std::min(IndirectDrawCount(args.arguments.size, indirect.stride,
                                                 IndirectArgumentSize(is_indexed),
                                                 indirect.max_count),
                               instance.GetLimits().maxDrawIndirectCount);
    // A guest count of zero asks for nothing and is not reported.
    if (args.draw_count == 0 && indirect.max_count != 0) {
        Common::ReportOnce(argument_warnings, indirect.argument_address, [&] {
            LOG_WARNING("Render.Vulkan",
                        "Indirect draw skipped: its arguments at {:#x} are not in mapped memory",
                        indirect.argument_address);
        });
    }
    // The result is ORed in, so barriers already required by the draw's other resources stay
    // pending.
    barriers_pending |= runtime.IsBufferAccessed(args.arguments.buffer, args.arguments.offset,
                                                 args.arguments.size, false);
    if (indirect.count_address != 0) {
        args.count = buffer_cache.ObtainBuffer(indirect.count_address, 4, false, false);
        // A count the buffer cannot hold whole is not read at all.
        if (args.count.size < 4) {
            args.draw_count = 0;
        }
        barriers_pending |= runtime.IsBufferAccessed(args.count.buffer, args.count.offset,
                                                     args.count.size, false);
    }
    return args;
}

// Order matters here: a shader handled by ExecuteShaderHLE returns before anything is bound, so
// that path has no bindings to reset. For the rest, resources are bound, barriers flushed and any
// open rendering ended before the dispatch is recorded.
void Rasterizer::DispatchRecord(const ComputePipeline* pipeline) {
    FrameCapture::Poll();
    gbuffer_pass = false;
    scheduler.PopPendingOperations();
    DiagPassBoundary(true);
    const Shader::Info& info = *pipeline->GetStage(Shader::SwStage::Compute);
    const AmdGpu::ComputeProgram& cs = ComputeProgram();
    if (upscaler->upscaler_enabled) {
        upscaler->OnDispatch(info.pgm_hash);
    }
    if (ExecuteShaderHLE(info, Regs(), cs, *this)) {
        return;
    }
    if (!BindResources(pipeline)) {
        ResetBindings(true);
        return;
    }
    if (barriers_pending) {
        runtime.FlushBarriers();
    }
    // Vulkan does not allow a dispatch inside a rendering instance.
    scheduler.EndRendering();
    if (GpuProfiler* const profiler = GpuProfiler::instance_ptr) {
        profiler->Mark(info.pgm_hash ^ DISPATCH_LABEL_SALT, [&] {
            return fmt::format("dispatch cs {:016x} ({}x{}x{} groups)", info.pgm_hash, cs.DimX(),
                               cs.DimY(), cs.DimZ());
        });
    }
    pipeline->BindResources(descriptor_writes, push_data);
    if (Capturing()) {
        FrameCapture::Dispatch(info.pgm_hash, cs.DimX(), cs.DimY(), cs.DimZ());
    }
    scheduler.Record(DispatchCommand{pipeline->Handle(), cs.DimX(), cs.DimY(), cs.DimZ(),
                                     Scheduler::FullBarriers()});
    // Images are dumped after the dispatch is recorded and before ResetBindings, while
    // bound_images still lists what this shader used.
    if (DiagImagesWanted() &&
        FrameCapture::state.load(std::memory_order_relaxed) == FrameCapture::Capturing) {
        const std::string name = fmt::format("cs{:08x}", static_cast<u32>(info.pgm_hash));
        for (u32 i = 0; i < bound_images.size() && i < MAX_DIAG_IMAGES; ++i) {
            texture_cache.DiagDumpImage(bound_images[i], name.c_str());
        }
    }
    ResetBindings(true);
    scheduler.KickRecording(false);
}

// Takes its group counts from guest memory at address. It follows DispatchRecord's order but has
// no shader replacement, profiler mark or capture note.
void Rasterizer::DispatchIndirectRecord(const ComputePipeline* pipeline, u64 address, u32 size) {
    scheduler.PopPendingOperations();
    if (!BindResources(pipeline)) {
        ResetBindings(true);
        return;
    }
    // The buffer may hold fewer bytes than asked. Three 32-bit group counts take 12 bytes, so with
    // size 12 and only 8 held nothing is recorded below.
    const auto [buffer, offset, held] = buffer_cache.ObtainBuffer(address, size, false, false);
    barriers_pending |= runtime.IsBufferAccessed(buffer, offset, held, false);
    if (barriers_pending) {
        runtime.FlushBarriers();
    }
    scheduler.EndRendering();
    pipeline->BindResources(descriptor_writes, push_data);
    // Group counts the buffer cannot hold whole are not read.
    if (held >= size) {
        scheduler.Record(IndirectDispatchCommand{pipeline->Handle(), buffer->Handle(), offset,
                                                 Scheduler::FullBarriers()});
    }
    runtime.AccessBuffer(buffer, offset, held, vk::PipelineStageFlagBits2::eDrawIndirect,
                         vk::AccessFlagBits2::eIndirectCommandRead);
    ResetBindings(true);
    scheduler.KickRecording(false);
}

} // namespace Vulkan
