// Recording one FSR 4.1.1 frame: the size checks, the replay set, the frame slot's constant blocks,
// then the passes in replay order, each bound by resource name through push descriptors, dispatched
// by the table of group counts and followed by one global barrier.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/number_utils.h"
#include "fsr4/fsr411_impl.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Fsr411 {

namespace {

// Turns one Frame into compute commands. Record first rebuilds the replay set if the output size
// or set name changed, then gathers the frame's sizes in a FrameState and resolves the bindings of
// the passes that will run, and only then touches the command buffer. The frame counter picks one
// of FRAME_SLOTS slots, which selects both the constant blocks and the timestamp queries. A slot
// comes round again after eight recorded frames, so the GPU must have finished the older frame by
// then.
constexpr uint32_t kRunLevel[13] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 2, 2, 1};
// Both tables are indexed by the number in the pass name and give the right shift applied to the
// padded output size. They differ at 9 and 11, where the post pass works one level larger than the
// model pass before it: pass9 shifts by 3, pass9_post by 2.
constexpr uint32_t kPostLevel[13] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 2, 2, 1, 1};
// These sizes are the descriptor ranges and must match the arrays in WriteConstants: 26 words make
// 104 bytes, 8 words make 32.
constexpr VkDeviceSize MODEL_CONSTANTS_SIZE = 104;
constexpr VkDeviceSize SMALL_CONSTANTS_SIZE = 32;

const auto& Api() {
    return VULKAN_HPP_DEFAULT_DISPATCHER;
}

// Rounds up so a partly covered group is still dispatched: 1080 over 16 gives 68, where plain
// division gives 67. The divisor must not be zero.
uint32_t CeilDiv(uint32_t value, uint32_t divisor) {
    return (value + divisor - 1) / divisor;
}

// Sizes padded to a multiple of 8 divide evenly at the deepest level, a shift by 3: 1081 becomes
// 1088, then 136.
uint32_t RoundUp8(uint32_t value) {
    return (value + 7) & ~7u;
}

// What one frame records: sizes, the slot, the flags that choose resources.
struct FrameState {
    // Borrowed from Record's caller, so a FrameState must not outlive that call.
    const Frame* frame;
    // Output size, render size, output size rounded up to 8, and the full width of the tier the
    // set is made for, 1920 or 3840.
    uint32_t w, h, rw, rh, w8, h8, tier_width;
    uint32_t slot;
    float pre_exposure;
};

// One binding's descriptor: an image view or a buffer range.
struct Resolved {
    // Tells which fields count: the view for an image, or the buffer with its offset and range.
    // The others stay null or zero.
    bool image;
    VkImageView view;
    VkBuffer buffer;
    VkDeviceSize offset, range;
};

uint32_t GroupsX(const PassInfo& pass, const Reflection& reflection, const FrameState& f) {
    switch (pass.kind) {
    case PassKind::Spd:
        return CeilDiv(f.rw, 64);
    case PassKind::Prepass:
    case PassKind::Rcas:
        return CeilDiv(f.w, 16);
    case PassKind::Postpass:
        return CeilDiv(f.w, 32);
    case PassKind::Model:
        // A 1920 wide output at level 2 is 480 wide and takes 8 groups of 64.
        return CeilDiv(f.w8 >> kRunLevel[pass.n], 64);
    case PassKind::ModelPost: {
        const uint32_t level = pass.n == 0 ? 1 : kPostLevel[pass.n];
        // The tier width is at least w8 because Supported and IsT2160 bound the output width, so
        // the subtraction below cannot wrap.
        const uint32_t wl = f.w8 >> level, hl = f.h8 >> level, twl = f.tier_width >> level;
        // A level as wide as its tier gets a pad of 1, narrower ones up to 5. At 1280 in the 1920
        // tier, level 1 is 640 against 960, and 321 is cut to 5.
        const uint32_t pad = std::min(twl - wl + 1, 5u);
        // Counts border elements, not an area: pad + 1 per row, plus two rows of the padded width.
        // For 1920x1080 at level 1 that is 540 * 2 + 2 * 962 = 3004, or 94 groups at a workgroup
        // width of 32.
        const uint32_t border = hl * (pad + 1) + 2 * (wl + pad + 1);
        // The width comes from the module, so a zero is raised to 1 before dividing.
        return CeilDiv(border, std::max(reflection.local_size[0], 1u));
    }
    }
    return 1;
}

uint32_t GroupsY(const PassInfo& pass, const FrameState& f) {
    switch (pass.kind) {
    case PassKind::Spd:
        return CeilDiv(f.rh, 64);
    case PassKind::Prepass:
    case PassKind::Rcas:
        return CeilDiv(f.h, 16);
    case PassKind::Postpass:
        return CeilDiv(f.h, 32);
    case PassKind::Model:
        // One group per row, with no division: 1080 rows at level 2 give 270 groups.
        return f.h8 >> kRunLevel[pass.n];
    case PassKind::ModelPost:
        // GroupsX already counts the whole border along one axis.
        return 1;
    }
    return 1;
}

// Record asks this both when resolving and when dispatching, and the answers must agree, since a
// skipped pass has no descriptor writes. Resolve makes up for a skipped pass by reading the fixed
// exposure or by sending the model output straight to the frame's output.
bool Skipped(const PassInfo& pass, const Frame& frame) {
    return (pass.kind == PassKind::Rcas && !frame.sharpen) || (pass.kind == PassKind::Spd && !frame.auto_exposure);
}

// Puts the same half float in both halves of the word: 1.0 is 0x3C00 and gives 0x3C003C00.
uint32_t HalfPair(float value) {
    const uint32_t half = NumberUtils::F32ToF16(value);
    return half + (half << 16);
}

} // namespace

namespace {

// Kept apart from ImageIndex because some resources belong to the caller or depend on the frame's
// flags. Values start at 0, which leaves -1 free for unknown names.
enum Resource : int32_t {
    INPUT_COLOR,
    DEPTH,
    VELOCITY,
    RECURRENT,
    HISTORY,
    REPROJECTED,
    MODEL_OUTPUT,
    RCAS_INPUT,
    RCAS_OUTPUT,
    EXPOSURE_WRITTEN,
    EXPOSURE_READ,
    SPD_ATOMIC,
    EXPOSURE_MIP5,
    SCRATCH,
    INITIALIZER,
    MODEL_CONSTANTS,
    SPD_CONSTANTS,
    RCAS_CONSTANTS,
    TENSOR_SIZES,
};

// Read and write names of one image share an entry value where both use the same view. Auto
// exposure has two, since its reader may be given the fixed image instead.
constexpr std::pair<const char*, Resource> RESOURCE_NAMES[] = {
    {"r_input_color", INPUT_COLOR},
    {"r_depth", DEPTH},
    {"r_velocity", VELOCITY},
    {"r_recurrent_0", RECURRENT},
    {"rw_recurrent_0", RECURRENT},
    {"r_history_color", HISTORY},
    {"rw_history_color", HISTORY},
    {"r_reprojected_color", REPROJECTED},
    {"rw_reprojected_color", REPROJECTED},
    {"rw_mlsr_output_color", MODEL_OUTPUT},
    {"r_rcas_input", RCAS_INPUT},
    {"rw_rcas_output", RCAS_OUTPUT},
    {"rw_auto_exposure_texture", EXPOSURE_WRITTEN},
    {"r_auto_exposure_texture", EXPOSURE_READ},
    {"rw_spd_global_atomic", SPD_ATOMIC},
    {"rw_autoexp_mip_5", EXPOSURE_MIP5},
    {"ScratchBuffer", SCRATCH},
    {"InitializerBuffer", INITIALIZER},
    {"MLSR_Optimized_Constants", MODEL_CONSTANTS},
    {"AutoExposureSPDConstants", SPD_CONSTANTS},
    {"cbRCAS", RCAS_CONSTANTS},
    {"CsTensorSizes", TENSOR_SIZES},
};

// The descriptor a resolved name gets in this frame.
Resolved Resolve(const Upscaler::Impl& impl, const FrameState& f, int32_t resource) {
    const Frame& frame = *f.frame;
    const auto image = [](VkImageView view) { return Resolved{true, view, VK_NULL_HANDLE, 0, 0}; };
    const auto buffer = [&](BufferIndex index, VkDeviceSize offset, VkDeviceSize range) {
        return Resolved{false, VK_NULL_HANDLE, impl.buffers[index].buffer, offset, range};
    };
    const auto& images = impl.images;
    // A slot owns four strides of the constants buffer: model, exposure and sharpening blocks, and
    // one that is not written. With a stride of 256, slot 2 starts at 2048 and its sharpening
    // block at 2560. WriteConstants must use the same arithmetic.
    const VkDeviceSize block = 4 * f.slot * impl.stride;
    switch (static_cast<Resource>(resource)) {
    case INPUT_COLOR:
        return image(frame.color.view);
    case DEPTH:
        return image(frame.depth.view);
    case VELOCITY:
        return image(frame.motion.view);
    case RECURRENT:
        return image(images[IMAGE_RECURRENT].view);
    case HISTORY:
        return image(images[IMAGE_HISTORY].view);
    case REPROJECTED:
        return image(images[IMAGE_REPROJECTED].view);
    case MODEL_OUTPUT:
        // With sharpening the result goes to an intermediate image that the rcas pass reads;
        // without it, directly to the output.
        return image(frame.sharpen ? images[IMAGE_MODEL_OUTPUT].view : frame.output.view);
    case RCAS_INPUT:
        return image(images[IMAGE_MODEL_OUTPUT].view);
    case RCAS_OUTPUT:
        return image(frame.output.view);
    case EXPOSURE_WRITTEN:
        return image(images[IMAGE_EXPOSURE].view);
    case EXPOSURE_READ:
        return image(images[frame.auto_exposure ? IMAGE_EXPOSURE : IMAGE_FIXED_EXPOSURE].view);
    case SPD_ATOMIC:
        return image(images[IMAGE_SPD_COUNTER].view);
    case EXPOSURE_MIP5:
        return image(images[IMAGE_EXPOSURE_MIP5].view);
    case SCRATCH:
        return buffer(BUFFER_SCRATCH, 0, VK_WHOLE_SIZE);
    case INITIALIZER:
        return buffer(BUFFER_INITIALIZER, 0, VK_WHOLE_SIZE);
    case MODEL_CONSTANTS:
        return buffer(BUFFER_CONSTANTS, block, MODEL_CONSTANTS_SIZE);
    case SPD_CONSTANTS:
        return buffer(BUFFER_CONSTANTS, block + impl.stride, SMALL_CONSTANTS_SIZE);
    case RCAS_CONSTANTS:
        return buffer(BUFFER_CONSTANTS, block + 2 * impl.stride, SMALL_CONSTANTS_SIZE);
    case TENSOR_SIZES:
        return buffer(BUFFER_TENSORS, 0, TENSOR_SIZES_RANGE);
    }
    // Reached only by a value outside the enum; Record turns away negative ones before calling.
    return Resolved{};
}

// Fills the slot's blocks through the mapped pointer, so the GPU must no longer be reading that
// slot. It reads the previous frame's pre-exposure and has to run before Record replaces it.
void WriteConstants(const Upscaler::Impl& impl, const FrameState& f) {
    const Frame& frame = *f.frame;
    auto* base = static_cast<uint8_t*>(impl.buffers[BUFFER_CONSTANTS].mapped) + 4 * f.slot * impl.stride;
    const float w = static_cast<float>(f.w), h = static_cast<float>(f.h);
    const float rw = static_cast<float>(f.rw), rh = static_cast<float>(f.rh);
    const float p = f.pre_exposure;
    // The blocks mix floats and integers, so floats are stored by bit pattern in arrays of 32-bit
    // words.
    const auto bits = [](float value) { return std::bit_cast<uint32_t>(value); };

    // The order is the layout the shaders read, so values cannot be moved or inserted freely.
    // Sizes appear twice, first as floats and later as integers, and motion is scaled by the
    // render size.
    const uint32_t model[26] = {
        bits(1.0f / w), bits(1.0f / h), bits(w / rw), bits(h / rh),
        bits(rw / w), bits(rh / h), bits(frame.jitter_x), bits(frame.jitter_y),
        bits(frame.motion_scale_x / rw), bits(frame.motion_scale_y / rh),
        bits(w), bits(h), bits(w), bits(h),
        0, 0, f.w, f.h, frame.reset ? 1u : 0u, f.rw, f.rh,
        bits(p), bits(impl.previous_pre_exposure), frame.sharpen ? 1u : 0u, bits(frame.sharpness), 0,
    };
    std::memcpy(base, model, sizeof(model));

    const uint32_t largest = std::max(f.rw, f.rh);
    // The floor of the base 2 logarithm, at most 12: a largest side of 1280 has bit width 11 and
    // gives 10.
    const uint32_t mips = largest < 2 ? 0 : std::min(static_cast<uint32_t>(std::bit_width(largest)) - 1, 12u);
    // The second word must equal the group count of the spd dispatch: 1280x720 gives 20 * 12 =
    // 240.
    const uint32_t exposure[8] = {mips, CeilDiv(f.rw, 64) * CeilDiv(f.rh, 64), 0, 0, bits(1.0f / rw),
                                  bits(1.0f / rh), bits(p), 0};
    std::memcpy(base + impl.stride, exposure, sizeof(exposure));

    // Maps sharpness 0 to 1 onto an exponent from 2 down to 0, clamping outside it. The factor c
    // is then 0.25 at 0, 0.5 at 0.5 and 1 at 1.
    const float t = frame.sharpness < 0.0f ? 2.0f : frame.sharpness > 1.0f ? 0.0f : 2.0f - 2.0f * frame.sharpness;
    const float c = std::exp2(-t);
    const uint32_t sharpening[8] = {bits(c), HalfPair(c), 0, 0, bits(p), 0, 0, 0};
    std::memcpy(base + 2 * impl.stride, sharpening, sizeof(sharpening));
}

} // namespace

namespace {

// Later code relies on these bounds: the constants divide by all four sizes, and the border count
// needs the width to fit its tier.
bool Supported(const Frame& frame) {
    const uint32_t w = frame.output.width, h = frame.output.height;
    const uint32_t rw = frame.render_width, rh = frame.render_height;
    return w != 0 && h != 0 && rw != 0 && rh != 0 && rw <= w && rh <= h && w <= 3840 && h <= 2160;
}

// Both sides must fit the smaller tier, so 1920x1200 already takes the larger one.
bool IsT2160(const Frame& frame) {
    return !(frame.output.width <= 1920 && frame.output.height <= 1080);
}

// Serves as the directory LoadPass reads from and as the identity Rebuilds compares. A 2560x1440
// output with ultra performance gives "t2160_m1".
std::string SetName(const Frame& frame) {
    return std::string(IsT2160(frame) ? "t2160" : "t1080") + (frame.ultra_performance ? "_m1" : "_m0");
}

} // namespace

// False for an unsupported frame, because Record rejects it before rebuilding. A new render size
// alone needs no rebuild, while switching ultra performance does, through the set name.
bool Upscaler::Impl::Rebuilds(const Frame& frame) const {
    return Supported(frame) && (!created || SetName(frame) != set_name || frame.output.width != width ||
                                frame.output.height != height);
}

bool Upscaler::Impl::Record(const Frame& frame) {
    const auto& api = Api();
    error.clear();
    const uint32_t w = frame.output.width, h = frame.output.height;
    const uint32_t rw = frame.render_width, rh = frame.render_height;
    if (!Supported(frame)) {
        error = "unsupported size " + std::to_string(rw) + "x" + std::to_string(rh) + " -> " + std::to_string(w) + "x" +
                std::to_string(h);
        return false;
    }
    const bool t2160 = IsT2160(frame);
    if (Rebuilds(frame)) {
        if (!Create(SetName(frame), w, h, t2160)) {
            Destroy();
            return false;
        }
    }

    // A pre-exposure that is zero, negative or not a number becomes 1, since the shaders get it as
    // a scale.
    FrameState f{&frame, w, h, rw, rh, RoundUp8(w), RoundUp8(h), t2160 ? 3840u : 1920u,
                 static_cast<uint32_t>(frame_counter % FRAME_SLOTS), frame.pre_exposure > 0.0f ? frame.pre_exposure : 1.0f};

    // Every name is resolved before anything is recorded: a frame that cannot bind a pass records
    // nothing and takes no slot, so the frames in flight stay the ones the caller counts.
    auto& writes = frame_writes;
    auto& image_infos = frame_images;
    auto& buffer_infos = frame_buffers;
    for (uint32_t i = 0; i < PASS_COUNT; ++i) {
        // Clears skipped passes too, so no writes from an earlier frame remain; the vector keeps
        // its capacity.
        writes[i].clear();
        if (Skipped(kPasses[i], frame)) {
            continue;
        }
        const Pass& pass = passes[i];
        // Sized before the loop because the writes keep pointers to these elements, and growing
        // the vectors later could move them. Samplers leave their element unused so that b stays
        // the index in all cases.
        image_infos[i].resize(pass.bindings.size());
        buffer_infos[i].resize(pass.bindings.size());
        for (size_t b = 0; b < pass.bindings.size(); ++b) {
            const Binding& binding = pass.bindings[b];
            if (binding.type == VK_DESCRIPTOR_TYPE_SAMPLER) {
                continue;
            }
            if (binding.resource < 0) {
                error = std::string(kPasses[i].name) + ": unknown resource " + binding.name;
                return false;
            }
            const Resolved resolved = Resolve(*this, f, binding.resource);
            VkWriteDescriptorSet write{};
            write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            write.dstBinding = binding.binding;
            write.descriptorCount = 1;
            write.descriptorType = static_cast<VkDescriptorType>(binding.type);
            if (resolved.image) {
                // The images, including the caller's color, depth, motion and output, must be in
                // the general layout when the passes run.
                image_infos[i][b] = VkDescriptorImageInfo{VK_NULL_HANDLE, resolved.view, VK_IMAGE_LAYOUT_GENERAL};
                write.pImageInfo = &image_infos[i][b];
            } else {
                buffer_infos[i][b] = VkDescriptorBufferInfo{resolved.buffer, resolved.offset, resolved.range};
                write.pBufferInfo = &buffer_infos[i][b];
            }
            writes[i].push_back(write);
        }
    }

    const VkCommandBuffer cmd = frame.command_buffer;
    // The upload goes into the same command buffer ahead of the passes that read its data.
    if (!uploaded) {
        Upload(cmd);
    }
    // Advanced only once the frame can no longer fail; f.slot keeps the value taken before.
    ++frame_counter;
    // Must come before the reset and before this frame's bookkeeping, which replace the older
    // timings held by the slot.
    CollectProfile(f.slot);
    const uint32_t first_query = f.slot * QUERIES_PER_SLOT;
    if (query_pool != VK_NULL_HANDLE) {
        api.vkCmdResetQueryPool(cmd, query_pool, first_query, QUERIES_PER_SLOT);
        // The slot's first query is the starting stamp. One more per pass makes 30 at most, which
        // is QUERIES_PER_SLOT.
        api.vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, query_pool, first_query);
    }
    WriteConstants(*this, f);
    previous_pre_exposure = f.pre_exposure;

    uint32_t recorded = 0;
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    // Writes are included because passes share images and buffers, so a later pass may overwrite
    // what an earlier one wrote.
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    for (uint32_t i = 0; i < PASS_COUNT; ++i) {
        if (Skipped(kPasses[i], frame)) {
            continue;
        }
        const Pass& pass = passes[i];
        api.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pass.pipeline);
        push_descriptors(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pass.layout, 0, static_cast<uint32_t>(writes[i].size()),
                         writes[i].data());
        api.vkCmdDispatch(cmd, GroupsX(kPasses[i], pass, f), GroupsY(kPasses[i], f), 1);
        if (query_pool != VK_NULL_HANDLE) {
            // Queries are numbered by passes recorded, not by table index, so skipped passes leave
            // no gaps that would make the readback fail. timestamp_pass keeps the way back to the
            // table.
            api.vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, query_pool, first_query + 1 + recorded);
            timestamp_pass[f.slot][recorded] = static_cast<uint8_t>(i);
        }
        ++recorded;
        api.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1,
                                 &barrier, 0, nullptr, 0, nullptr);
    }
    timestamp_count[f.slot] = query_pool != VK_NULL_HANDLE ? recorded : 0;
    return true;
}

void Upscaler::Impl::CollectProfile(uint32_t slot) {
    const uint32_t count = timestamp_count[slot];
    if (count == 0 || query_pool == VK_NULL_HANDLE) {
        return;
    }
    // Cleared before reading, so a frame whose results are not ready is dropped and not tried
    // again.
    timestamp_count[slot] = 0;
    uint64_t stamps[QUERIES_PER_SLOT] = {};
    // No wait flag is passed, so the call reports that results are not ready instead of stalling.
    // It asks for one stamp more than there are passes, for the start.
    if (Api().vkGetQueryPoolResults(device, query_pool, slot * QUERIES_PER_SLOT, count + 1, sizeof(stamps), stamps,
                                    sizeof(uint64_t), VK_QUERY_RESULT_64_BIT) != VK_SUCCESS) {
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Each pass lasts from the previous stamp to its own. The period is in nanoseconds per
        // tick: 100000 ticks at 10 ns are 1 ms.
        pass_ms[timestamp_pass[slot][i]] += static_cast<double>(stamps[i + 1] - stamps[i]) * timestamp_period * 1e-6;
    }
    // Counts only frames that were read back. The sums are printed and cleared after 300 of them,
    // while the counter runs on.
    if (++profiled_frames % PROFILE_FRAMES != 0) {
        return;
    }
    double total = 0.0;
    for (const double ms : pass_ms) {
        total += ms;
    }
    std::printf("FSR 4.1.1 profile: %.3f ms/frame\n", total / PROFILE_FRAMES);
    for (uint32_t i = 0; i < PASS_COUNT; ++i) {
        if (pass_ms[i] > 0.0) {
            // Divided by the full frame count, so a pass that ran in half the frames shows half
            // its cost.
            std::printf("  %6.3f ms/frame  %s\n", pass_ms[i] / PROFILE_FRAMES, kPasses[i].name);
        }
        pass_ms[i] = 0.0;
    }
    std::fflush(stdout);
}

int32_t ResourceOfName(const std::string& name) {
    // A linear search by exact text is enough, because LoadPass calls this once per binding and
    // Record then works with the number.
    for (const auto& [known, resource] : RESOURCE_NAMES) {
        if (name == known) {
            return resource;
        }
    }
    return -1;
}

} // namespace Fsr411
