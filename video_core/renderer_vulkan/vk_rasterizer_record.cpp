// Recording of draws and dispatches into the draw scheduler: resources bound, the command recorded
// as a closure of plain values, the accesses noted, and the recorder handed its chance to replay.
#include <cstdlib>

#include <fmt/format.h>

#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_draw_commands.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_hle.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"

namespace Vulkan {

namespace {

constexpr u64 DISPATCH_LABEL_SALT = 0xD15A;
constexpr u32 MAX_DIAG_IMAGES = 64;

bool Capturing() {
    return FrameCapture::state.load(std::memory_order_relaxed) != FrameCapture::Idle;
}

bool DiagImagesWanted() {
    static const bool wanted = [] {
        const char* value = std::getenv("ORVEX_DIAG_IMAGES");
        return value != nullptr && value[0] == '1';
    }();
    return wanted;
}

} // namespace

const AmdGpu::ComputeProgram& Rasterizer::ComputeProgram() const {
    if (stage_cs != nullptr) {
        return *stage_cs;
    }
    const s32 queue = liverpool->CurrentQueueIndex();
    return liverpool->GetComputeProgram(queue < 0 ? 0 : static_cast<u32>(queue));
}

void Rasterizer::DrawRecord(const GraphicsPipeline*, const PreparedDraw*, bool, u32) {}

void Rasterizer::DrawIndirectRecord(const GraphicsPipeline*, bool, const IndirectDraw&) {}

void Rasterizer::DispatchRecord(const ComputePipeline* pipeline) {
    FrameCapture::Poll();
    gbuffer_pass = false;
    scheduler.PopPendingOperations();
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
    scheduler.EndRendering();
    if (GpuProfiler* const profiler = GpuProfiler::instance_ptr) {
        const u64 label = info.pgm_hash ^ DISPATCH_LABEL_SALT;
        if (!profiler->HasLabel(label)) {
            profiler->AddLabel(label, fmt::format("dispatch cs {:016x} ({}x{}x{} groups)",
                                                  info.pgm_hash, cs.DimX(), cs.DimY(), cs.DimZ()));
        }
        profiler->WriteTimestamp(label);
    }
    pipeline->BindResources(descriptor_writes, push_data);
    if (Capturing()) {
        FrameCapture::Dispatch(info.pgm_hash, cs.DimX(), cs.DimY(), cs.DimZ());
    }
    scheduler.Record(DispatchCommand{pipeline->Handle(), cs.DimX(), cs.DimY(), cs.DimZ(),
                                     Scheduler::FullBarriers()});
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

void Rasterizer::DispatchIndirectRecord(const ComputePipeline* pipeline, u64 address, u32 size) {
    scheduler.PopPendingOperations();
    if (!BindResources(pipeline)) {
        ResetBindings(true);
        return;
    }
    const auto [buffer, offset] = buffer_cache.ObtainBuffer(address, size, false, false);
    barriers_pending |= runtime.IsBufferAccessed(buffer, offset, size, false);
    if (barriers_pending) {
        runtime.FlushBarriers();
    }
    scheduler.EndRendering();
    pipeline->BindResources(descriptor_writes, push_data);
    scheduler.Record(IndirectDispatchCommand{pipeline->Handle(), buffer->Handle(), offset,
                                             Scheduler::FullBarriers()});
    runtime.AccessBuffer(buffer, offset, size, vk::PipelineStageFlagBits2::eDrawIndirect,
                         vk::AccessFlagBits2::eIndirectCommandRead);
    ResetBindings(true);
    scheduler.KickRecording(false);
}

} // namespace Vulkan
