// The forked form of resource binding: textures on the texture-bind helper while this thread binds
// buffers and resolves vertex and index buffers, then the join.
#include <cstdio>
#include <cstdlib>

#include <chrono>

#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/vk_bind_helper.h"
#include "video_core/renderer_vulkan/vk_binding_rules.h"
#include "video_core/renderer_vulkan/vk_draw_prep.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_image_desc_cache.h"
#include "video_core/renderer_vulkan/vk_pipeline_common.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"

namespace Vulkan {

namespace {


// Splits the binding of a graphics pipeline's resources between two threads and joins them again.
// HelperEligible rules out pipelines whose descriptor numbers or side effects do not suit a fork.
// BindForked then numbers every stage's descriptors, posts RunTextureTask to the helper and binds
// the buffers itself. The helper takes stages in order and stops at the first it cannot handle,
// and after the join BindForked binds the textures of the rest. The threads share the task arrays
// and the helper_ fields, which the GPU thread may touch again only after Join.
bool Capturing() {
    return FrameCapture::state.load(std::memory_order_relaxed) != FrameCapture::Idle;
}

} // namespace

// Looks at the pipeline's declared resources, not at the images bound to it: those are checked
// stage by stage in TexturesBindableOnHelper.
bool Rasterizer::HelperEligible(const Pipeline* pipeline) const {
    if (pipeline->IsCompute() || bind_helper == nullptr || !bind_helper->Enabled() || Capturing() ||
        OptimizationDisabled(34) || OptimizationDisabled(10) || OptimizationDisabled(30)) {
        return false;
    }
    for (u32 slot = 0; slot < static_cast<u32>(Shader::SwStage::Compute); ++slot) {
        const Shader::Info* stage = pipeline->GetStage(static_cast<Shader::SwStage>(slot));
        if (stage == nullptr) {
            continue;
        }
        for (const Shader::ImageResource& image : stage->images) {
            // BindForked counts one descriptor per image. An image with a mip mode could break
            // that count and shift every later binding.
            if (image.mip_mode != Shader::MipMode::None) {
                return false;
            }
        }
        for (const Shader::BufferResource& buffer : stage->buffers) {
            if (buffer.buffer_type == Shader::BufferType::Guest && buffer.is_written != 0) {
                return false;
            }
        }
    }
    return true;
}

// Runs on the helper and accepts a stage only if each image to be bound already has a current
// description and needs no update, rebind or redirection. Images are touched as they are checked,
// even if a later one makes the stage fail.
bool Rasterizer::TexturesBindableOnHelper(const Shader::Info& stage, const PreparedStage* prepared) {
    for (u32 i = 0; i < stage.images.size(); ++i) {
        const Shader::ImageResource& resource = stage.images[i];
        if (resource.is_written != 0) {
            return false;
        }
        // Prepared stages bring their sharps and memo keys along; otherwise both are worked out
        // here, and they must match in kind for the lookup to hit.
        const AmdGpu::Image sharp = prepared != nullptr ? prepared->images[i] : resource.GetSharp(stage);
        if (ClassifySharp(sharp) != SharpUse::Bind) {
            continue;
        }
        const u64 key = prepared != nullptr ? prepared->image_keys[i] : ImageMemoKey(sharp, resource);
        const ImageDescEntry* entry = image_desc_cache->Lookup(sharp, resource, key, false);
        // An entry from an older registration generation may name an image that is gone, so this
        // test has to come before its id is used.
        if (entry == nullptr || entry->generation != texture_cache.RegistrationGeneration()) {
            return false;
        }
        VideoCore::Image& image = texture_cache.GetImage(entry->image_id);
        texture_cache.TouchImage(image);
        if ((image.binding & VideoCore::IMAGE_NEEDS_REBIND) ||
            !texture_cache.IsUpToDate(entry->image_id) || image.has_scene_proxy ||
            RedirectedByUpscaler(entry->image_id)) {
            return false;
        }
    }
    return true;
}

// An unsuitable stage just ends the loop and is left to the GPU thread, whereas a failed
// BindTextures sets helper_failed and makes the whole bind fail.
void Rasterizer::RunTextureTask(void* arg) {
    Rasterizer& r = *static_cast<Rasterizer*>(arg);
    // The lookups above share the call's cache epoch with the bindings.
    r.image_desc_cache->BeginCall();
    for (u32 i = 0; i < r.helper_task_count; ++i) {
        HelperTask& task = r.helper_tasks[i];
        if (!r.TexturesBindableOnHelper(*task.stage, task.prepared)) {
            return;
        }
        // Works on copies: the GPU thread starts from the task's own numbers if it has to bind the
        // stage.
        Shader::Backend::Bindings bindings = task.bindings;
        u32 write_index = task.write_index;
        if (!r.BindTextures(*task.stage, task.prepared, bindings, write_index, r.helper_barriers,
                            true)) {
            r.helper_failed = true;
            return;
        }
        // Counts finished stages from the front, so this is also the index of the first one left
        // over.
        r.helper_tasks_done = i + 1;
    }
}

void Rasterizer::JoinBindHelper(void* rasterizer) {
    auto* r = static_cast<Rasterizer*>(rasterizer);
    // On the helper itself a join would wait for the very task that is running.
    if (BindHelper::on_helper || r == nullptr || r->bind_helper == nullptr) {
        return;
    }
    r->bind_helper->Join();
}

// Returns false if any buffer or texture binding fails. Expects a pipeline that HelperEligible
// accepted.
bool Rasterizer::BindForked(const StageInfos& stages) {
    helper_task_count = 0;
    helper_tasks_done = 0;
    helper_barriers = false;
    helper_failed = false;
    Shader::Backend::Bindings bindings{};
    for (const Shader::Info* stage : stages) {
        if (stage == nullptr) {
            continue;
        }
        ReserveWrites(*stage);
        stage->PushUd(bindings, push_data);
        const PreparedStage* prepared = FindPreparedStage(*stage);
        // Every image of an eligible pipeline takes one descriptor: the helper's numbers are known
        // before the buffers are bound.
        const u32 buffers = static_cast<u32>(stage->buffers.size());
        const u32 writes = buffers + static_cast<u32>(stage->images.size() + stage->samplers.size());
        Shader::Backend::Bindings textures = bindings;
        // Buffers come first in a stage, then images and samplers. With two buffers, three images
        // and one sampler from slot 0, buffers take 0 and 1, textures start at 2 and the next
        // stage at 6.
        textures.binding_slot += buffers;
        textures.buffer_slot += buffers;
        buffer_tasks[helper_task_count] = {stage, prepared, bindings, write_count};
        helper_tasks[helper_task_count] = {stage, prepared, textures, write_count + buffers};
        bindings.binding_slot += writes;
        bindings.buffer_slot += buffers;
        write_count += writes;
        ++helper_task_count;
    }
    // All tasks are laid out by now, as the helper reads the array and its count from here on.
    bind_helper->Post(&Rasterizer::RunTextureTask, this);

    bool ok = true;
    for (u32 i = 0; i < helper_task_count && ok; ++i) {
        HelperTask& task = buffer_tasks[i];
        ok = BindBuffers(*task.stage, task.prepared, task.bindings, push_data, task.write_index);
    }
    if (ok) {
        ResolveEarly();
    }
    // Reached on failure too: returning earlier would leave the helper writing to this object.
    bind_helper->Join();
    // The helper has a barrier flag of its own, so the two threads never write the same one.
    barriers_pending |= helper_barriers;
    if (!ok || helper_failed) {
        return false;
    }
    ++(helper_tasks_done == helper_task_count ? binds_parallel
       : helper_tasks_done == 0               ? binds_serial
                                              : binds_partly);
    // With three stages and two done, the bind counts as partly parallel and this loop takes stage
    // 2 alone.
    for (u32 i = helper_tasks_done; i < helper_task_count; ++i) {
        HelperTask& task = helper_tasks[i];
        if (!BindTextures(*task.stage, task.prepared, task.bindings, task.write_index,
                          barriers_pending, false)) {
            return false;
        }
    }
    return true;
}

// Counts since the last printed line, because PrintHelperStats resets them.
Rasterizer::HelperCounts Rasterizer::HelperBindCounts() const {
    return {binds_parallel, binds_partly, binds_serial};
}

void Rasterizer::SetHelperStatsWindow(const PrepStatsWindow& window) {
    helper_stats.Restart(window);
}

void Rasterizer::PrintHelperStats() {
    if (!helper_stats.Due(binds_parallel + binds_partly + binds_serial)) {
        return;
    }
    // At least 1, so that a window of serial binds alone does not divide by zero.
    const u64 forks = std::max<u64>(binds_parallel + binds_partly, 1);
    // Reading and zeroing in one atomic step loses no cycles that the helper adds meanwhile.
    const u64 task_cycles = bind_helper != nullptr ? bind_helper->task_cycles.exchange(0) : 0;
    const u64 wait_cycles = bind_helper != nullptr ? std::exchange(bind_helper->wait_cycles, 0) : 0;
    std::printf("Texture helper: %llu binds in parallel, %llu partly, %llu serial; per fork %.0f "
                "cycles helper task, %.0f cycles GPU thread wait\n",
                static_cast<unsigned long long>(binds_parallel),
                static_cast<unsigned long long>(binds_partly),
                static_cast<unsigned long long>(binds_serial),
                static_cast<double>(task_cycles) / static_cast<double>(forks),
                static_cast<double>(wait_cycles) / static_cast<double>(forks));
    std::fflush(stdout);
    binds_parallel = binds_partly = binds_serial = 0;
}

} // namespace Vulkan
