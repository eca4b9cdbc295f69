// Resource binding of one draw or dispatch: the descriptor writes of every stage, numbered across
// the stages as the pipeline's set layout numbers them, the push data, the image transitions and the
// buffer ranges whose accesses are noted once the draw is recorded.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/reported_keys.h"
#include "core/memory.h"
#include "shader_recompiler/backend/descriptor_bindings.h"
#include "shader_recompiler/info.h"
#include "ui/orvex_settings.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/renderer_vulkan/vk_binding_rules.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_draw_commands.h"
#include "video_core/renderer_vulkan/vk_draw_prep.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_image_desc_cache.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_constant_ring.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/vk_texture_sets.h"

namespace Vulkan {

namespace {

// Outside the Brasmere setting, a constant buffer goes to the camera tracking when its size equals
// this exactly; a larger buffer that merely begins with the same data does not qualify.
constexpr u32 CAMERA_CONSTANTS_BYTES = 864;

// True in every state but Idle, which is wider than the test for FrameCapture::Capturing that
// guards the image dump in BindTextures. The relaxed load orders no other memory, so a caller may
// act on the flag but not on data published along with it.
bool Capturing() {
    return FrameCapture::state.load(std::memory_order_relaxed) != FrameCapture::Idle;
}

// ORVEX_WARN_META_TEXTURE set: textures read from a render target's metadata are reported.
bool WarnMetaTexture() {
    // The environment is read on the first call and kept for the life of the process. The
    // variable's presence decides, so setting it to 0 also turns the report on.
    static const bool wanted = std::getenv("ORVEX_WARN_META_TEXTURE") != nullptr;
    return wanted;
}

// ORVEX_DIAG_SHADER: the program hash (hexadecimal) whose sampled images a capture dumps; 0 none.
u64 DiagShader() {
    // Text without leading hexadecimal digits parses to 0, the same as an unset variable. The
    // image dump therefore tests for a nonzero hash before it compares hashes.
    static const u64 hash = [] {
        const char* value = std::getenv("ORVEX_DIAG_SHADER");
        return value != nullptr ? std::strtoull(value, nullptr, 16) : 0ull;
    }();
    return hash;
}

// T#s the guest's data makes unusable, reported once per address rather than per binding.
Common::ReportedKeys rejected_sharps;

// The array is indexed by SwStage and unused slots stay null, which callers must skip. Its order
// matters: stages are bound in slot order, and that decides the descriptor numbers each stage
// receives. A compute pipeline fills just its own slot, a graphics pipeline the slots below it.
StageInfos StagesOf(const Pipeline& pipeline) {
    StageInfos stages{};
    if (pipeline.IsCompute()) {
        stages[static_cast<u32>(Shader::SwStage::Compute)] =
            pipeline.GetStage(Shader::SwStage::Compute);
        return stages;
    }
    for (u32 slot = 0; slot < static_cast<u32>(Shader::SwStage::Compute); ++slot) {
        stages[slot] = pipeline.GetStage(static_cast<Shader::SwStage>(slot));
    }
    return stages;
}

// The write keeps the pointer and does not copy what it points to, so the info must stay at the
// same address until the descriptors are written. The destination set stays null here.
vk::WriteDescriptorSet BufferWrite(u32 binding, const vk::DescriptorBufferInfo* info) {
    vk::WriteDescriptorSet write{};
    write.dstBinding = binding;
    write.descriptorCount = 1;
    write.descriptorType = vk::DescriptorType::eStorageBuffer;
    write.pBufferInfo = info;
    return write;
}

} // namespace

// ---- The binding frame ----

bool Rasterizer::BindResources(const Pipeline* pipeline) {
    // A dispatch recognised by one of these three returns before any binding list is touched.
    // False therefore means that there is nothing left to record, not necessarily that binding
    // failed.
    if (IsComputeImageCopy(pipeline) || IsComputeMetaClear(pipeline) ||
        IsComputeImageClear(pipeline)) {
        return false;
    }
    // This has to come before the bias is chosen below, because it also sets scene_mip_bias back
    // to zero.
    ClearBindingLists();

    if (!pipeline->IsCompute() && !OptimizationDisabled(57)) {
        const auto* graphics = static_cast<const GraphicsPipeline*>(pipeline);
        // A draw counts as a scene draw when at least five of the low eight bits of its target
        // mask are set: 0x1F has five and takes the bias, 0x0F has four and keeps the zero set by
        // ClearBindingLists.
        if (std::popcount(graphics->GetGraphicsKey().target_mask & 0xFFu) >= 5) {
            const f32 bias = upscaler->SceneMipBias();
            scene_mip_bias.store(bias, std::memory_order_relaxed);
            // Only scene draws take the bias: the draws between them, bound without one, are no
            // change of it.
            static f32 printed_bias = 0.0f;
            if (bias != printed_bias || std::isnan(bias)) {
                std::printf("Upscaler: scene texture LOD bias %.2f\n", bias);
                std::fflush(stdout);
                printed_bias = bias;
            }
        }
    }

    // Demand is checked for all stages together before anything is pushed, since the writes hold
    // pointers into the info lists. The current size of bound_images is counted in because
    // ClearBindingLists leaves that list alone, so it can already hold images at this point.
    const StageInfos stages = StagesOf(*pipeline);
    if (!FitsDrawLists(DemandOf(stages), static_cast<u32>(bound_images.size()))) {
        LOG_ERROR("Render.Vulkan",
                  "Draw skipped: the resources of {} exceed the per-draw lists ({} buffers, {} "
                  "image descriptors and samplers, {} bound images)",
                  pipeline->GetDebugString(), MaxDrawBufferInfos, MaxDrawImageInfos,
                  MaxDrawBoundImages);
        return false;
    }

    // Push data starts afresh from the viewport registers for each bind; the stages then add their
    // user data and buffer offsets to it. Doing this later would wipe what they added.
    push_data = ViewportPushData(Regs());
    PrintHelperStats();
    // One stage with DMA accesses is enough. The flag is gathered ahead of the fork so that both
    // binding paths share the synchronisation at the end.
    bool uses_dma = false;
    for (const Shader::Info* stage : stages) {
        uses_dma |= stage != nullptr && stage->dma_access_types != 0;
    }
    // Both paths must give the same numbering and leave the same lists behind, as everything after
    // this branch treats them alike. A false from BindForked abandons the draw, as a failing stage
    // does on the serial path.
    if (HelperEligible(pipeline)) {
        if (!BindForked(stages)) {
            return false;
        }
    } else {
        ++binds_serial;
        // One counter object runs through all stages, so a stage continues where the one before it
        // stopped. Two buffers, one single-descriptor image and one sampler move binding_slot by 4
        // but buffer_slot by 2, because images and samplers take no buffer slot.
        Shader::Backend::Bindings bindings{};
        for (const Shader::Info* stage : stages) {
            if (stage == nullptr) {
                continue;
            }
            // The places are added just before the stage fills them, and write_count already
            // stands at the first of them, since each earlier stage used exactly as many as it
            // reserved.
            ReserveWrites(*stage);
            stage->PushUd(bindings, push_data);
            const PreparedStage* prepared = FindPreparedStage(*stage);
            // Buffers come before textures, and BindTextures ends with the samplers. This order is
            // part of the descriptor numbering, so swapping the calls would put resources at the
            // wrong bindings.
            if (!BindBuffers(*stage, prepared, bindings, push_data, write_count) ||
                !BindTextures(*stage, prepared, bindings, write_count, barriers_pending, false)) {
                return false;
            }
        }
    }
    // Reached once every stage has been bound, so a refused draw on the serial path does not
    // resolve its vertex and index buffers here.
    ResolveEarly();
    // The synchronisation follows the binding of all stages, and the pending flag records that
    // this draw or dispatch may leave something in the fault buffer.
    if (uses_dma) {
        buffer_cache.SynchronizeDmaBuffers();
        fault_buffer_pending = true;
    }
    return true;
}

void Rasterizer::ResolveEarly() {
    // The done flag makes a second call for the same draw do nothing. It is set after both
    // lookups, and the index buffer is resolved only for an indexed draw. Bit 35 turns the early
    // step off.
    if (early_resolve.pending && !early_resolve.done && !OptimizationDisabled(35)) {
        ResolveVertexBuffers(early_resolve.pipeline, early_resolve.prepared);
        if (early_resolve.indexed) {
            ResolveIndexBuffer(early_resolve.index_offset);
        }
        early_resolve.done = true;
    }
}

void Rasterizer::ReserveWrites(const Shader::Info& stage) {
    // One place per resource, not per descriptor: an image with five selectable levels still takes
    // a single write whose descriptorCount is 5. Growing the list can move it, so this must not
    // run while another thread is filling places.
    descriptor_writes.resize(descriptor_writes.size() + stage.buffers.size() +
                             stage.images.size() + stage.samplers.size());
}

// The index must not exceed the list's size. With four places reserved, indices 0 to 3 overwrite
// them and index 4 appends; appending may move the list, so a thread that shares it must stay
// within its reserved places.
void Rasterizer::PlaceWrite(u32& write_index, const vk::WriteDescriptorSet& write) {
    // Writes go to the places reserved for their stage, so that two threads can fill one draw's.
    if (write_index == descriptor_writes.size()) {
        descriptor_writes.push_back(write);
    } else {
        descriptor_writes[write_index] = write;
    }
    ++write_index;
}

// Runs at the start of a bind. It leaves bound_images and buffer_accesses alone, as those must
// last until ResetBindings has used them. Clearing the bias keeps dispatches and non-scene draws
// from sampling with the value of an earlier scene draw.
void Rasterizer::ClearBindingLists() {
    write_count = 0;
    descriptor_writes.clear();
    buffer_infos.clear();
    image_infos.clear();
    scene_mip_bias.store(0.0f, std::memory_order_relaxed);
}

// Ends the draw or dispatch that BindResources began. Until it runs, the images keep their
// per-draw flags, and the next bind would take them for images shared with a target or a storage
// write and choose another layout.
void Rasterizer::ResetBindings(bool compute) {
    for (const Common::SlotId id : bound_images) {
        // A lookup of the draw may have freed an image bound before it.
        if (!texture_cache.HasImage(id)) {
            continue;
        }
        VideoCore::Image& image = texture_cache.GetImage(id);
        texture_cache.TouchImage(image);
        // Only the flags that describe this one draw are removed; other bits of the field survive.
        image.binding &= ~(VideoCore::IMAGE_IS_BOUND | VideoCore::IMAGE_IS_TARGET |
                           VideoCore::IMAGE_NEEDS_REBIND | VideoCore::IMAGE_WRITTEN_AS_STORAGE);
    }
    const vk::PipelineStageFlags2 stage = compute ? vk::PipelineStageFlagBits2::eComputeShader
                                                  : vk::PipelineStageFlagBits2::eAllGraphics;
    // The accesses reach the runtime here and not while binding, so the IsBufferAccessed queries
    // in BindBuffers compare a buffer with earlier work and not with other bindings of the same
    // draw.
    for (const BufferAccess& access : buffer_accesses) {
        runtime.AccessBuffer(access.buffer, access.offset, access.size, stage,
                             access.written ? vk::AccessFlagBits2::eShaderRead |
                                                  vk::AccessFlagBits2::eShaderWrite
                                            : vk::AccessFlagBits2::eShaderRead);
    }
    bound_images.clear();
    buffer_accesses.clear();
    barriers_pending = false;
}

// Gives the descriptors read ahead for this stage, or null, in which case callers read each
// descriptor from the stage's own data with GetSharp.
const PreparedStage* Rasterizer::FindPreparedStage(const Shader::Info& stage) const {
    // Bit 12 makes every stage read its descriptors again.
    if (current_prepared == nullptr || OptimizationDisabled(12)) {
        return nullptr;
    }
    for (u32 i = 0; i < current_prepared->num_stages; ++i) {
        const PreparedStage& prepared = current_prepared->stages[i];
        // The stage is matched by address, and the three counts must agree as well, because
        // callers index the prepared arrays by resource number without a further check.
        if (prepared.info == &stage && prepared.num_images == stage.images.size() &&
            prepared.num_samplers == stage.samplers.size() &&
            prepared.num_buffers == stage.buffers.size()) {
            return &prepared;
        }
    }
    return nullptr;
}

// ---- Texture sets ----

bool Rasterizer::RedirectedByUpscaler(Common::SlotId image_id) const {
    // While this holds for an image, its binding may be given another view, so a stored texture
    // set is not replayed for it and no scene proxy is sampled in its place.
    return upscaler->Active() && upscaler->IsRedirectedDisplayTarget(image_id);
}

// There are three outcomes. True means that one info per image was appended and nothing else is
// needed for the images. False with out null means the stage cannot use the memo. False with out
// set hands the caller a slot to fill while it binds the images the long way.
bool Rasterizer::BindTexturesFromSet(const Shader::Info& info, const PreparedStage* prepared,
                                     bool& barriers, TextureSet*& out) {
    out = nullptr;
    const u32 count = static_cast<u32>(info.images.size());
    // Bit 45 turns the memo off; a capture sees every binding.
    if (prepared == nullptr || count == 0 || count > TextureSet::MaxImages ||
        OptimizationDisabled(45) || Capturing()) {
        return false;
    }
    // With only sampled images without mip selection, each image has exactly one descriptor. The
    // records, the infos and the writes that BindTextures makes after a hit all rely on that
    // one-to-one match.
    for (const Shader::ImageResource& resource : info.images) {
        if (resource.is_written != 0 || resource.mip_mode != Shader::MipMode::None) {
            return false;
        }
    }
    const u64 keys_bytes = u64{count} * sizeof(u64);
    // The hash covers the image keys and is seeded with the address of the stage info, so equal
    // textures in two stages get different tags. Setting the lowest bit keeps a tag from ever
    // being 0, the value BindTextures stores to void a slot: a hash ending in 6 becomes a tag
    // ending in 7.
    const u64 tag =
        XXH3_64bits_withSeed(prepared->image_keys, keys_bytes, reinterpret_cast<u64>(&info)) | 1;
    TextureSet& set = texture_sets->At(tag);
    out = &set;
    const u64 generation = texture_cache.RegistrationGeneration();
    // The tag finds the slot but does not prove a match, so the keys are compared in full as well.
    // A change of the registration generation or of the scene targets also voids the records,
    // since image ids and views may no longer hold.
    if (set.tag != tag || set.stage != &info || set.count != count ||
        set.generation != generation || set.scene_epoch != scene_targets->Generation() ||
        std::memcmp(set.keys.data(), prepared->image_keys, keys_bytes) != 0) {
        ++texture_set_counters.misses;
        if (set.tag != tag) {
            ++texture_set_counters.other_key;
        } else if (set.generation == generation) {
            ++texture_set_counters.other;
        } else {
            ++texture_set_counters.generation;
        }
        // The slot is claimed for this stage and these keys but stays unusable: count 0 and
        // NoGeneration cannot match a lookup. BindTextures makes it valid at its end, so a bind
        // that fails halfway leaves no half-filled set to replay.
        set.tag = tag;
        set.stage = &info;
        set.count = 0;
        set.generation = TextureSet::NoGeneration;
        std::memcpy(set.keys.data(), prepared->image_keys, keys_bytes);
        return false;
    }
    // The first pass only checks; the lists are filled in a second one. If a failure on the third
    // image came after two infos had been pushed, the caller's full path would append behind them
    // and the descriptors would be out of step.
    for (u32 i = 0; i < count; ++i) {
        const TextureSet::Record& record = set.records[i];
        if (!record.image_id) {
            continue;
        }
        VideoCore::Image& image = texture_cache.GetImage(record.image_id);
        texture_cache.TouchImage(image);
        // An image with one of these flags needs a different layout or a new lookup, neither of
        // which a replay provides.
        constexpr u32 Unreplayable = VideoCore::IMAGE_IS_TARGET | VideoCore::IMAGE_NEEDS_REBIND |
                                     VideoCore::IMAGE_WRITTEN_AS_STORAGE;
        // The recorded view belongs to the backing the image had at that time, so another backing
        // makes it unusable. Images with a scene proxy are sent down the full path, which can pick
        // the proxy; bit 48 switches proxies off and this check with them.
        if (reinterpret_cast<u64>(image.backing) != record.backing ||
            (image.binding & Unreplayable) != 0 || !texture_cache.IsUpToDate(record.image_id) ||
            RedirectedByUpscaler(record.image_id) ||
            (!OptimizationDisabled(48) && image.has_scene_proxy)) {
            ++texture_set_counters.image_check;
            ++texture_set_counters.misses;
            // Voiding the generation is enough, because out still points to the slot and the
            // caller records it anew during this same bind.
            set.generation = TextureSet::NoGeneration;
            return false;
        }
    }
    ++texture_set_counters.hits;
    out = nullptr;
    for (u32 i = 0; i < count; ++i) {
        const TextureSet::Record& record = set.records[i];
        if (!record.image_id) {
            // An image that had no usable T# is replayed as a null view, so that the infos after
            // it keep their positions.
            image_infos.push_back({vk::Sampler{}, vk::ImageView{}, vk::ImageLayout::eGeneral});
            continue;
        }
        VideoCore::Image& image = texture_cache.GetImage(record.image_id);
        image.tick_accessed_last = scheduler.CurrentTick();
        texture_cache.TouchImage(image);
        image.binding |= VideoCore::IMAGE_IS_BOUND;
        bound_images.push_back(record.image_id);
        image.usage |= VideoCore::IMAGE_USED_AS_TEXTURE;
        // The view is reused but the transition is not: the image may have been used in another
        // way since the set was recorded. The layout is read back afterwards from the image's own
        // state.
        barriers |= runtime.Transit(&image,
                                    record.depth ? vk::ImageLayout::eDepthStencilReadOnlyOptimal
                                                 : vk::ImageLayout::eShaderReadOnlyOptimal,
                                    vk::PipelineStageFlagBits2::eAllCommands,
                                    vk::AccessFlagBits2::eShaderRead, record.range);
        image_infos.push_back(
            {vk::Sampler{}, vk::ImageView{record.view},
             image.GetSubresourceState(record.range.base_mip, record.range.base_layer).layout});
    }
    return true;
}

// ---- Buffers ----

bool Rasterizer::BindBuffers(const Shader::Info& info, const PreparedStage* prepared,
                             Shader::Backend::Bindings& bindings, Shader::PushData& push,
                             u32& write_index) {
    // Vulkan demands that a storage buffer descriptor's offset be a multiple of this value.
    const u64 alignment = instance.GetLimits().minStorageBufferOffsetAlignment;
    VideoCore::StreamBuffer& stream = buffer_cache.GetStreamBuffer();
    for (u32 index = 0; index < info.buffers.size(); ++index) {
        const Shader::BufferResource& resource = info.buffers[index];
        // This null buffer with offset 0 and the whole size is the form Vulkan prescribes for a
        // null descriptor. Cases below that find no data leave it as it is, and the resource still
        // takes its binding number.
        vk::DescriptorBufferInfo range{vk::Buffer{}, 0, VK_WHOLE_SIZE};
        if (const RingBinding* const ring = FindRingBinding(info, index)) {
            // Stage A's copy of what the game had written when it met the draw.
            const u8* const copy = constant_ring->Data(ring->offset);
            if (Capturing()) {
                FrameCapture::Buffer(info.pgm_hash, index, ring->address, copy, ring->size);
            }
            // The descriptor uses the ring offset unchanged, so a guest buffer gets an adjustment
            // of 0. This path adds no entry to buffer_accesses.
            if (resource.buffer_type == Shader::BufferType::Guest) {
                OfferConstantCopy(info, copy, ring->size);
                push.AddOffset(bindings.buffer_slot, 0);
            }
            range = vk::DescriptorBufferInfo{constant_ring->Buffer().Handle(), ring->offset,
                                             ring->size};
        } else switch (resource.buffer_type) {
        case Shader::BufferType::Guest: {
            const AmdGpu::Buffer sharp =
                prepared != nullptr ? prepared->buffers[index] : resource.GetSharp(info);
            const u64 base = sharp.base_address();
            const u64 sharp_size = VertexBufferBytes(sharp);
            // Called ahead of the null check and with the guest's unclamped size, because the
            // camera constants are recognised by that size; the callee limits its own reads to
            // mapped memory.
            OfferConstants(info, sharp, sharp_size, bindings.buffer_slot);
            // Leaving here keeps the null descriptor and adds no offset to the push data.
            if (base == 0 || sharp_size == 0) {
                break;
            }
            // The guest's size is a product of two 32-bit fields: it is clamped to what is mapped
            // and to what one lookup holds before it meets a u32.
            u64 size = memory->ClampRangeSize(base, sharp_size);
            if (size != sharp_size) {
                LOG_ERROR("Render", "Clamped size from {} to {} for stage {:#x}", sharp_size, size,
                          info.pgm_hash);
            }
            // A mapped range of 5 GiB becomes 0xFFFFFFFF here, so the cast in the lookup below
            // keeps the value instead of wrapping it to 1 GiB.
            size = std::min<u64>(size, 0xFFFFFFFFull);
            const bool written = resource.is_written != 0;
            const auto [buffer, offset, held] = buffer_cache.ObtainBuffer(
                base, static_cast<u32>(size), written, resource.is_formatted != 0);
            // What lies past an arena's end is not in this buffer.
            size = held;
            // The buffer's offset need not suit the descriptor alignment. The descriptor takes the
            // aligned offset, and the remaining distance travels to the shader through the push
            // data under this buffer's slot.
            const AlignedBinding aligned = AlignBinding(offset, size, alignment);
            if (aligned.adjust % 4 != 0) {
                LOG_WARNING("Render.Vulkan", "Buffer binding in shader {:#x} isn't dword aligned",
                            info.pgm_hash);
            }
            push.AddOffset(bindings.buffer_slot, aligned.adjust);
            range = vk::DescriptorBufferInfo{buffer->Handle(), aligned.offset, aligned.size};
            // The access is noted with the buffer's own offset and held size rather than the
            // aligned range of the descriptor.
            buffer_accesses.push_back({buffer, offset, static_cast<u32>(size), written});
            // A shader write makes textures built from the same guest memory stale, so the texture
            // cache is told of the range, cut to what the buffer holds.
            if (written) {
                texture_cache.InvalidateMemoryFromGPU(base, size);
            }
            barriers_pending |= runtime.IsBufferAccessed(buffer, offset, size, written);
            break;
        }
        case Shader::BufferType::ReadConstBuffer: {
            const std::span<const u32> data = info.Source().flat_buffer;
            const u64 bytes = data.size_bytes();
            if (Capturing()) {
                FrameCapture::Buffer(info.pgm_hash, bindings.buffer_slot, 0, data.data(), bytes);
            }
            // The flattened constants are copied into the stream buffer for this bind, at an
            // offset that already meets the alignment, so no adjustment is pushed. Empty data
            // leaves the null descriptor.
            if (bytes != 0) {
                range = vk::DescriptorBufferInfo{stream.Handle(), stream.Copy(data.data(), bytes, alignment), bytes};
            }
            break;
        }
        case Shader::BufferType::BdaPagetable:
            range = vk::DescriptorBufferInfo{buffer_cache.PageTableBuffer().Handle(), 0, VK_WHOLE_SIZE};
            break;
        case Shader::BufferType::FaultBuffer:
            range = vk::DescriptorBufferInfo{buffer_cache.FaultBuffer().Handle(), 0, VK_WHOLE_SIZE};
            break;
        case Shader::BufferType::GdsBuffer: {
            const VideoCore::Buffer& gds = buffer_cache.GdsBuffer();
            range = vk::DescriptorBufferInfo{gds.Handle(), 0, gds.SizeBytes()};
            barriers_pending |= runtime.IsBufferAccessed(&gds, 0, gds.SizeBytes(), false);
            break;
        }
        case Shader::BufferType::SharedMemory: {
            // The groups and their shared memory come from the guest: a dispatch the stream
            // buffer cannot hold at once is refused rather than waited for forever.
            const u64 bytes = SharedMemoryBytes(ComputeProgram());
            if (bytes > VideoCore::BufferCache::STREAM_BUFFER_SIZE / 2) {
                LOG_ERROR("Render.Vulkan",
                          "Dispatch of {:#x} skipped: its shared memory of {} bytes exceeds the "
                          "stream buffer",
                          info.pgm_hash, bytes);
                return false;
            }
            if (bytes != 0) {
                // Stream memory is reused, so it is zeroed between Map and Commit; otherwise the
                // dispatch would start with leftovers of earlier uploads in its shared memory.
                const auto [pointer, offset] = stream.Map(bytes, alignment);
                ASSERT_MSG(pointer != nullptr, "Failed to map {:#x} bytes", bytes);
                std::memset(pointer, 0, bytes);
                stream.Commit();
                range = vk::DescriptorBufferInfo{stream.Handle(), offset, bytes};
            }
            break;
        }
        case Shader::BufferType::UserClipPlanes: {
            const AmdGpu::Regs& regs = Regs();
            // The low six bits enable the six user clip planes. With none enabled, nothing is
            // copied and the descriptor stays null.
            if ((regs.reg_array[DrawRegs::PA_CL_CLIP_CNTL] & 0x3F) != 0) {
                // Six planes of four dwords make 96 bytes, copied as one run that starts at the
                // first plane's X register. All six are copied even if just one is enabled, so a
                // plane's index stays its position in the buffer.
                constexpr u64 bytes = 6 * 4 * sizeof(u32);
                range = vk::DescriptorBufferInfo{stream.Handle(),
                         stream.Copy(&regs.reg_array[DrawRegs::PA_CL_UCP_0_X], bytes, alignment),
                         bytes};
            }
            break;
        }
        default:
            UNREACHABLE_MSG("Unexpected buffer type {}", static_cast<u32>(resource.buffer_type));
        }
        // The info goes in first, as the write below takes the address of the stored element and
        // not of the local variable.
        buffer_infos.push_back(range);
        PlaceWrite(write_index, BufferWrite(bindings.binding_slot, &buffer_infos.back()));
        // Both counters advance for every resource, null ones included; skipping one would shift
        // the numbers of all later resources.
        ++bindings.binding_slot;
        ++bindings.buffer_slot;
    }
    return true;
}

// The counterpart of OfferConstants for data that already lies in the constant ring: the copy can
// be read in full, so no check of guest mappings is needed.
void Rasterizer::OfferConstantCopy(const Shader::Info& info, const u8* copy, u32 size) {
    if (!gbuffer_pass) {
        return;
    }
    if (OrvexSettings::Get().is_brasmere) {
        if (info.sw_stage == Shader::SwStage::Vertex) {
            camera_motion->OnBrasmereConstants(reinterpret_cast<const f32*>(copy), size);
        }
    } else if (size == CAMERA_CONSTANTS_BYTES) {
        // The copy, not the address: the game may have changed or unmapped it since stage A.
        camera_motion->OnConstants(reinterpret_cast<const f32*>(copy));
    }
}

// Shows guest constants to the camera tracking during the G-buffer pass and, while a capture runs,
// notes those of vertex stages. It reads guest memory directly and changes neither the bindings
// nor the push data.
void Rasterizer::OfferConstants(const Shader::Info& info, const AmdGpu::Buffer& sharp, u64 size,
                                u32 slot) {
    if (!gbuffer_pass) {
        return;
    }
    const u64 base = sharp.base_address();
    // Guest memory is read in place: only what is mapped from the base on.
    const u64 readable = base != 0 ? memory->ClampRangeSize(base, size) : 0;
    // Forming the pointer reads nothing. The accesses below depend on readable being nonzero or
    // copy no more than that many bytes.
    const auto* data = reinterpret_cast<const f32*>(base);
    if (OrvexSettings::Get().is_brasmere) {
        if (info.sw_stage == Shader::SwStage::Vertex && readable != 0) {
            camera_motion->OnBrasmereConstants(data, readable);
        }
    } else if (size == CAMERA_CONSTANTS_BYTES && readable == size) {
        // OnConstants receives no length, so the whole block has to be mapped: with 864 bytes
        // declared and 800 readable, the call is skipped. The Brasmere call is given the readable
        // length and can take a shorter range.
        camera_motion->OnConstants(data);
    }
    if (Capturing() && info.sw_stage == Shader::SwStage::Vertex && base != 0) {
        // Zeroed first because fewer than 16 bytes may be readable: with 8, the note shows two
        // values from the guest and two zeros.
        f32 first[4]{};
        std::memcpy(first, data, std::min<u64>(readable, sizeof(first)));
        FrameCapture::Note(
            fmt::format("\n  gb vs {:08x} slot {} at {:#x} size {} stride {}: {} {} {} {}",
                        static_cast<u32>(info.pgm_hash), slot, base, size, sharp.stride(),
                        first[0], first[1], first[2], first[3]));
        if (readable != 0) {
            FrameCapture::Buffer(info.pgm_hash, slot, base, data, readable);
        }
    }
}

// ---- Textures and samplers ----

bool Rasterizer::BindTextures(const Shader::Info& info, const PreparedStage* prepared,
                              Shader::Backend::Bindings& bindings, u32& write_index,
                              bool& barriers, bool on_helper) {
    // Carries one descriptor from the lookup loop to the loop that makes views and transitions. An
    // empty id stands for a T# that is not bound and becomes a null view.
    struct Binding {
        Common::SlotId id{};
        VideoCore::TextureCache::ImageDesc desc{};
        bool storage = false;
        // May sample the image's scene proxy in its place.
        bool proxy = false;
        // The descriptor-cache entry the image came from; its view memo serves the view lookup.
        ImageDescEntry* entry = nullptr;
    };
    // The helper never uses the texture-set memo.
    TextureSet* set = nullptr;
    if (!on_helper && BindTexturesFromSet(info, prepared, barriers, set)) {
        // A hit has just appended one info per image at the end of the list: with 10 infos and 4
        // images, this stage's infos start at 6.
        const u32 first = static_cast<u32>(image_infos.size() - info.images.size());
        for (u32 i = 0; i < info.images.size(); ++i) {
            vk::WriteDescriptorSet write{};
            write.dstBinding = bindings.binding_slot++;
            write.descriptorCount = 1;
            write.descriptorType = vk::DescriptorType::eSampledImage;
            write.pImageInfo = &image_infos[first + i];
            PlaceWrite(write_index, write);
        }
        BindSamplers(info, prepared, bindings, write_index);
        return true;
    }
    // Starts true only if the memo offered a slot. Anything below that a later replay could not
    // reproduce turns it false, and it never goes back to true.
    bool recordable = set != nullptr;
    image_desc_cache->BeginCall();
    // One binding per descriptor, in resource order; each resource's count follows.
    boost::container::static_vector<Binding, MaxDrawImageInfos> image_bindings;
    boost::container::static_vector<u32, Shader::ImageResourceList::capacity()> counts;
    // Proxies stand in for native images only while the scene renders at another size.
    const bool scene_scaled = !on_helper && !OptimizationDisabled(48) &&
                              !(scene_targets->Size() == SceneResolution::Size{});
    // All lookups of the stage finish before the first view is made or layout chosen. A later
    // resource can write an image that an earlier one samples, and that changes the layout the
    // earlier one needs.
    for (u32 index = 0; index < info.images.size(); ++index) {
        const Shader::ImageResource& resource = info.images[index];
        const AmdGpu::Image sharp =
            prepared != nullptr ? prepared->images[index] : resource.GetSharp(info);
        // The T# holds its address in units of 256 bytes, so the shift gives the byte address:
        // 0x12345 stands for 0x1234500.
        if (WarnMetaTexture() && texture_cache.SurfaceMetaInfo(sharp.base_address() << 8)) {
            LOG_WARNING("Render.Vulkan", "Unexpected metadata read by a shader (texture)");
        }
        const SharpUse use = ClassifySharp(sharp);
        if (use != SharpUse::Bind) {
            if (use == SharpUse::Rejected) {
                Common::ReportOnce(rejected_sharps, sharp.base_address(), [&] {
                    LOG_WARNING("Render.Vulkan",
                                "Rejecting invalid T# address={:#x}, pitch={}, width={}, "
                                "data_format={}, num_format={}",
                                sharp.base_address() << 8, sharp.pitch(), sharp.width(),
                                static_cast<u32>(sharp.data_format()),
                                static_cast<u32>(sharp.num_format()));
                });
            }
            // An unusable T# still yields one empty binding and a count of 1, which keeps the
            // infos and the writes that follow in step.
            image_bindings.push_back({});
            counts.push_back(1);
            continue;
        }
        const bool storage = resource.is_written != 0;
        const u32 count = Shader::Backend::ImageDescriptorCount(info, resource);
        const bool proxy = count == 1 && scene_scaled && !storage && !resource.needs_native() &&
                           resource.mip_mode == Shader::MipMode::None;
        const u64 key =
            prepared != nullptr ? prepared->image_keys[index] : ImageMemoKey(sharp, resource);
        // Bit 5 rebuilds every description; without an entry the description is built here.
        ImageDescEntry* const entry =
            image_desc_cache->Lookup(sharp, resource, key, OptimizationDisabled(5));
        const bool single_view = resource.mip_mode == Shader::MipMode::None;
        for (u32 level = 0; level < count; ++level) {
            Binding binding{{},
                            entry != nullptr
                                ? entry->desc
                                : VideoCore::TextureCache::ImageDesc{
                                      VideoCore::ImageInfo{sharp, resource},
                                      VideoCore::ImageViewInfo{sharp, resource},
                                      storage ? VideoCore::TextureCache::BindingType::Storage
                                              : VideoCore::TextureCache::BindingType::Texture},
                            storage,
                            proxy};
            // Read before the lookup because FindImage can itself register images. If the number
            // moved from 40 to 41 meanwhile, the result is used for this bind but not stored in
            // the entry.
            const u64 generation = texture_cache.RegistrationGeneration();
            // While no image was registered or freed, the image found before still serves; bit 10
            // sends every binding through the lookup.
            if (single_view && entry != nullptr && entry->generation == generation &&
                !OptimizationDisabled(10)) {
                // The lookup is skipped, so the access tick is set by hand here, and found_desc
                // supplies the description as it stood after the earlier FindImage. Marking the
                // entry used keeps a later binding of this call from overwriting an entry whose
                // memo this binding points to.
                image_desc_cache->MarkUsed(*entry);
                binding.id = entry->image_id;
                binding.desc = entry->found_desc;
                binding.entry = entry;
                texture_cache.GetImage(binding.id).tick_accessed_last = scheduler.CurrentTick();
            } else {
                if (resource.mip_mode == Shader::MipMode::ShaderSelects) {
                    // One view per level: the shader picks the descriptor of the level it wants.
                    binding.desc.view_info.range.base_mip += level;
                    binding.desc.view_info.range.num_mips = 1;
                }
                binding.id = texture_cache.FindImage(binding.desc);
                if (!binding.id) {
                    // The texture cache said why; the draw cannot sample what it refused.
                    return false;
                }
                // A ShaderSelects result is not kept, as each level changes the description. The
                // view memo is emptied because it may belong to another image. This binding does
                // not take the entry itself, so the memo is first used when a later binding finds
                // the entry valid.
                if (single_view && entry != nullptr &&
                    generation == texture_cache.RegistrationGeneration() &&
                    !image_desc_cache->UsedThisCall(*entry)) {
                    entry->generation = generation;
                    entry->image_id = binding.id;
                    entry->found_desc = binding.desc;
                    entry->memo = {};
                }
            }
            VideoCore::Image& image = texture_cache.GetImage(binding.id);
            texture_cache.TouchImage(image);
            NoteNativeSceneRead(info, resource, image, proxy, count);
            // Bound before in this draw, as a texture or as its target, and now written: both uses
            // need the general layout, and a target written so cannot be rendered into.
            if ((image.binding & (VideoCore::IMAGE_IS_BOUND | VideoCore::IMAGE_IS_TARGET)) &&
                storage) {
                image.binding |= VideoCore::IMAGE_WRITTEN_AS_STORAGE;
            }
            // Set after the test above, so an image's first use as storage does not count as
            // shared with itself. With an image sampled by resource 0 and written by resource 1,
            // the flag is raised at resource 1 and the next loop sees it for both.
            image.binding |= VideoCore::IMAGE_IS_BOUND;
            image_bindings.push_back(binding);
        }
        counts.push_back(count);
    }

    // The infos of this stage start here; earlier stages may have put theirs in the same list.
    const u32 first_info = static_cast<u32>(image_infos.size());
    for (Binding& binding : image_bindings) {
        if (!binding.id) {
            if (const u32 j = static_cast<u32>(&binding - image_bindings.data());
                recordable && j < TextureSet::MaxImages) {
                set->records[j] = {};
            }
            image_infos.push_back({vk::Sampler{}, vk::ImageView{}, vk::ImageLayout::eGeneral});
            continue;
        }
        VideoCore::Image* image = &texture_cache.GetImage(binding.id);
        // The image carries a request to be looked up again, so the id from the first loop is
        // replaced. The entry's view memo was made for that earlier image and is dropped, and the
        // set is not recorded from a bind that had to change its images.
        if (image->binding & VideoCore::IMAGE_NEEDS_REBIND) {
            image->binding = 0;
            binding.id = texture_cache.FindImage(binding.desc);
            if (!binding.id) {
                return false;
            }
            image = &texture_cache.GetImage(binding.id);
            if (binding.entry != nullptr) {
                binding.entry->memo = {};
            }
            recordable = false;
        }
        // Entered so that ResetBindings can clear the image's flags after the draw.
        bound_images.push_back(binding.id);
        texture_cache.TouchImage(*image);
        // The helper leaves guest memory alone: it binds only images already up to date.
        VideoCore::ImageView& view = texture_cache.FindTexture(
            binding.id, binding.desc, binding.entry != nullptr ? &binding.entry->memo : nullptr,
            !on_helper);
        if (DiagShader() != 0 && DiagShader() == info.pgm_hash &&
            FrameCapture::state.load(std::memory_order_relaxed) == FrameCapture::Capturing) {
            const std::string name =
                fmt::format("s{:08x}_i{:02}", static_cast<u32>(info.pgm_hash),
                            static_cast<u32>(&binding - image_bindings.data()));
            texture_cache.DiagDumpImage(binding.id, name.c_str());
        }
        // Valid only now that the first loop is done, since a storage use found late there marks
        // an image that was sampled earlier.
        const bool shared_with_target =
            (image->binding & (VideoCore::IMAGE_IS_TARGET | VideoCore::IMAGE_WRITTEN_AS_STORAGE)) != 0;
        // Only plain sampled bindings replay: their transition depends on nothing but the image.
        // A proxy sampled in its place is left to the next bind.
        recordable = recordable && !binding.storage && !shared_with_target;
        // The proxy is refused for an image that this draw also writes or renders to, because the
        // two would then show different contents. When SampleProxy returns nothing, the native
        // image is bound below as usual.
        if (binding.proxy && !shared_with_target && !RedirectedByUpscaler(binding.id)) {
            if (const auto sampled = scene_targets->SampleProxy(*image, binding.desc.view_info)) {
                image->usage |= VideoCore::IMAGE_USED_AS_TEXTURE;
                image_infos.push_back({vk::Sampler{}, sampled->view, sampled->layout});
                ++proxy_samples;
                recordable = false;
                continue;
            }
        }
        // Colour images used in two ways at once need a layout that allows both. The feedback loop
        // layout serves sampling from a current target where the device supports it; the general
        // layout covers the rest. Depth images go on to the branches below.
        if (shared_with_target && !image->info.props.is_depth) {
            if (instance.IsAttachmentFeedbackLoopSupported() &&
                (image->binding & VideoCore::IMAGE_IS_TARGET)) {
                barriers |= runtime.Transit(image, vk::ImageLayout::eAttachmentFeedbackLoopOptimalEXT,
                                            vk::PipelineStageFlagBits2::eAllGraphics,
                                            vk::AccessFlagBits2::eShaderRead);
            } else {
                barriers |= runtime.Transit(
                    image, vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits2::eAllCommands,
                    vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite);
            }
        } else if (binding.storage) {
            barriers |= runtime.Transit(
                image, vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits2::eAllCommands,
                vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite,
                view.info.range);
        } else {
            // The read covers all commands and not one stage, and the transition is limited to the
            // view's range, so other levels or layers can keep a different layout.
            barriers |= runtime.Transit(image,
                                        image->info.props.is_depth
                                            ? vk::ImageLayout::eDepthStencilReadOnlyOptimal
                                            : vk::ImageLayout::eShaderReadOnlyOptimal,
                                        vk::PipelineStageFlagBits2::eAllCommands,
                                        vk::AccessFlagBits2::eShaderRead, view.info.range);
        }
        image->usage |= binding.storage ? VideoCore::IMAGE_USED_AS_STORAGE
                                        : VideoCore::IMAGE_USED_AS_TEXTURE;
        if (Capturing()) {
            FrameCapture::Sampled(image->info, binding.storage);
            FrameCapture::ImageBinding(info.pgm_hash, static_cast<u32>(&binding - image_bindings.data()),
                                       image->info, view.info);
        }
        // The handle and layout are held in locals because the upscaler may substitute its own
        // below, after the native image has been put in its layout.
        vk::ImageView handle = view.Handle();
        // Transitions of a view's range leave the image's state per subresource.
        vk::ImageLayout layout =
            image->GetSubresourceState(view.info.range.base_mip, view.info.range.base_layer).layout;
        if (upscaler->Active() && upscaler->RedirectSampled(binding.id, view.info, handle, layout)) {
            recordable = false;
        }
        const u32 j = static_cast<u32>(&binding - image_bindings.data());
        // The record holds what a replay needs to bind without a lookup, plus the backing that
        // shows whether the view still belongs to the image. The index is checked because the
        // bindings of a stage can outnumber the records.
        if (recordable && j < TextureSet::MaxImages) {
            set->records[j] = {binding.id, static_cast<VkImageView>(handle),
                               reinterpret_cast<u64>(image->backing), view.info.range,
                               image->info.props.is_depth != 0};
        }
        image_infos.push_back({vk::Sampler{}, handle, layout});
    }
    // The set becomes valid only here, after every image has been recorded. The generation is read
    // now and not at the start, as the lookups above may have raised it. Tag 0 voids the slot,
    // since real tags are odd.
    if (set != nullptr) {
        if (recordable && image_bindings.size() == info.images.size()) {
            set->generation = texture_cache.RegistrationGeneration();
            set->scene_epoch = scene_targets->Generation();
            set->count = static_cast<u32>(info.images.size());
        } else {
            set->tag = 0;
        }
    }

    // The writes follow the infos in resource order, and both positions move by the descriptor
    // count. Counts of 1, 3 and 1, with infos from 5 and bindings from 8, give writes at infos 5,
    // 6 and 9 and bindings 8, 9 and 12.
    u32 next_info = first_info;
    for (u32 i = 0; i < info.images.size(); ++i) {
        vk::WriteDescriptorSet write{};
        write.dstBinding = bindings.binding_slot;
        write.descriptorCount = counts[i];
        write.descriptorType = info.images[i].is_written ? vk::DescriptorType::eStorageImage
                                                         : vk::DescriptorType::eSampledImage;
        write.pImageInfo = &image_infos[next_info];
        PlaceWrite(write_index, write);
        next_info += counts[i];
        bindings.binding_slot += counts[i];
    }
    BindSamplers(info, prepared, bindings, write_index);
    return true;
}

// In a debug frame this lists bindings that read the native image although it has scene proxies,
// with the properties that ruled the proxy out. A binding allowed to use a proxy is not listed,
// even if SampleProxy later finds none.
void Rasterizer::NoteNativeSceneRead(const Shader::Info& info, const Shader::ImageResource& resource,
                                     const VideoCore::Image& image, bool proxy, u32 count) const {
    if (!scene_debug_frame || proxy || !scene_targets->HasProxies(image)) {
        return;
    }
    std::printf("Scene native read: %s %016llx %s %ux%u needs_native %d written %d bindings %u "
                "mip_fallback %d\n",
                info.stage == Shader::HwStage::Cs ? "cs" : "gfx",
                static_cast<unsigned long long>(info.pgm_hash),
                vk::to_string(image.info.pixel_format).c_str(), image.info.size.width,
                image.info.size.height, resource.needs_native() ? 1 : 0,
                resource.is_written != 0 ? 1 : 0, count, static_cast<int>(resource.mip_mode));
}

// Samplers take the last binding numbers of a stage, one each, on both the memo path and the full
// path. Their infos share image_infos with the images, which is why the demand check counts the
// two together.
void Rasterizer::BindSamplers(const Shader::Info& info, const PreparedStage* prepared,
                              Shader::Backend::Bindings& bindings, u32& write_index) {
    const u64 border_colors = Regs().reg_array[DrawRegs::TA_BC_BASE_ADDR];
    for (u32 index = 0; index < info.samplers.size(); ++index) {
        const Shader::SamplerResource& resource = info.samplers[index];
        // The bias was fixed in BindResources before any stage was bound, so all samplers of a
        // draw get the same value, including those bound on another thread.
        const vk::Sampler sampler = texture_cache.GetSampler(
            prepared != nullptr ? prepared->samplers[index] : resource.GetSharp(info),
            border_colors, resource.is_depth_compare != 0,
            scene_mip_bias.load(std::memory_order_relaxed));
        image_infos.push_back({sampler, vk::ImageView{}, vk::ImageLayout::eGeneral});
        vk::WriteDescriptorSet write{};
        write.dstBinding = bindings.binding_slot++;
        write.descriptorCount = 1;
        write.descriptorType = vk::DescriptorType::eSampler;
        // Points into the list, so image_infos must not move its elements until the descriptors
        // are written.
        write.pImageInfo = &image_infos.back();
        PlaceWrite(write_index, write);
    }
}

} // namespace Vulkan
