/*
 * Runs the upscaler as a list of jobs handed to a backend through its callbacks. Creating a
 * context copies the backend interface, makes the internal resources and schedules their first
 * clears; each dispatch then registers the caller's four images, schedules the passes in order,
 * executes them and unregisters the images. The context carries history, exposure and a ping-pong
 * index from one frame to the next, and these move on only when a frame succeeds. The interface
 * has to be set before a context is created. Requests arrive as chains of typed records, searched
 * by type.
 */
#include "fsr4/ffx_fsr4_v07.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fsr4/ffx_fsr4_assets.h"

// Borrowed, not owned. Creation copies the struct it points to, so setting another interface later
// affects new contexts and leaves existing ones on their own copy.
FfxFsr4VkBackendInterface* g_fsr4_backend_interface = nullptr;

namespace {

// The weights go to the shader as a constant block of exactly this size; a frame whose weights
// have another length is not scheduled.
constexpr uint32_t PRE_PASS_WEIGHTS_SIZE = 1024;
// The bits of 1.0f, because a clear job takes its value as raw words.
constexpr uint32_t ONE_FLOAT = 0x3f800000u;

// The blocks the passes read as uniform buffers; their layouts are fixed by the shaders.
struct MainConstants {
    float inv_output_width, inv_output_height;
    float output_over_render_x, output_over_render_y;
    float render_over_output_x, render_over_output_y;
    float jitter_x, jitter_y;
    float motion_scale_x, motion_scale_y;
    float max_output_width, max_output_height;
    float max_render_width, max_render_height;
    uint32_t zero0[2];
    uint32_t padded_width, padded_height;
    uint32_t reset;
    uint32_t render_width, render_height;
    float pre_exposure;
    float previous_pre_exposure;
    uint32_t enable_sharpening;
    float sharpness;
    uint32_t zero1;
};
// 26 members of four bytes each. A member added, removed or widened here would shift what the
// shader reads after it.
static_assert(sizeof(MainConstants) == 104);

struct SpdConstants {
    uint32_t mips;
    uint32_t work_groups;
    uint32_t zero0[2];
    float inv_render_width, inv_render_height;
    float pre_exposure;
    uint32_t zero1;
};
static_assert(sizeof(SpdConstants) == 32);

struct RcasConstants {
    float k;
    uint32_t k_half_pair;
    uint32_t zero0[2];
    float pre_exposure;
    uint32_t zero1[3];
};
static_assert(sizeof(RcasConstants) == 32);

// Returns the first record of the wanted type, or null. Callers cast the result to the full
// record, which relies on each record beginning with this header.
const FfxFsr4ChainHeader* FindRecord(const FfxFsr4ChainHeader* chain, uint64_t type) {
    for (; chain != nullptr; chain = static_cast<const FfxFsr4ChainHeader*>(chain->next)) {
        if (chain->type == type) {
            return chain;
        }
    }
    return nullptr;
}

// Sizes are held in 64 bits but have to fit in 32; zero is refused as well, so an empty blob fails
// creation.
bool InSizeRange(uint64_t size) {
    return size >= 1 && size <= UINT32_MAX;
}

// A compute job with every slot empty.
FfxFsr4Job ComputeJob(uint32_t shader, const uint32_t (&groups)[3]) {
    FfxFsr4Job job{};
    job.kind = FFX_FSR4_JOB_COMPUTE;
    FfxFsr4ComputeJob& c = job.compute;
    // Pipeline indices are one above the shader numbers, so shader 0 is index 1.
    c.pipeline_index = shader + 1;
    c.x = groups[0];
    c.y = groups[1];
    c.z = groups[2];
    // The job starts zeroed, and a zero in these tables would read as resource index 0, so empty
    // slots are marked with -1 explicitly.
    std::fill(std::begin(c.image_inputs), std::end(c.image_inputs), -1);
    std::fill(std::begin(c.image_outputs), std::end(c.image_outputs), -1);
    std::fill(std::begin(c.buffer_inputs), std::end(c.buffer_inputs), -1);
    std::fill(std::begin(c.buffer_outputs), std::end(c.buffer_outputs), -1);
    return job;
}

// Places `index` in `slot` of a slot table and grows its count to cover it.
void Put(int32_t* table, uint32_t& count, uint32_t slot, int32_t index) {
    table[slot] = index;
    // Slots may be filled with gaps. The pre pass fills 0 to 4 and then 6, which gives a count of
    // 7 with slot 5 still at -1.
    if (count < slot + 1) {
        count = slot + 1;
    }
}

// Blocks are numbered by the order of the calls, so the pre pass has to add the main block before
// the weights.
void AddConstants(FfxFsr4ComputeJob& job, const FfxFsr4StagedConstants& constants) {
    job.constants[job.constant_buffer_count++] = constants;
}

FfxFsr4Job ClearJob(int32_t resource, uint32_t word) {
    FfxFsr4Job job{};
    job.kind = FFX_FSR4_JOB_CLEAR;
    job.clear.resource = resource;
    std::fill(std::begin(job.clear.value), std::end(job.clear.value), word);
    return job;
}

// Creates the resources in order and schedules their first clears. Nothing is undone here on
// failure: the caller drops the whole context, and with it the backend context the resources were
// created under.
int32_t CreateResources(FfxFsr4V07Context& context, const void* initializer, uint64_t initializer_size,
                        uint64_t scratch_size) {
    FfxFsr4VkBackendInterface& backend = context.backend;
    const auto image = [](uint32_t format, uint32_t width, uint32_t height) {
        return FfxFsr4VkResourceDesc{FFX_FSR4_RESOURCE_IMAGE_2D, format, width, height, nullptr, 0};
    };
    const uint32_t ow = context.max_output_width;
    const uint32_t oh = context.max_output_height;
    // The order has to match the FFX_FSR4_V07 resource numbers, since entry i is stored in
    // resources[i] and looked up by those names later. The images are sized for the maximum
    // output, except the last three; the final one has a texel per 16x16 block of render pixels,
    // rounded up, so 1920x1080 gives 120x68.
    const FfxFsr4VkResourceDesc plan[FFX_FSR4_V07_RESOURCE_COUNT] = {
        {FFX_FSR4_RESOURCE_BUFFER, 0, 0, 0, nullptr, scratch_size},
        {FFX_FSR4_RESOURCE_BUFFER, 0, 0, 0, initializer, initializer_size},
        image(FFX_FSR4_FORMAT_R16G16B16A16_FLOAT, ow, oh),
        image(FFX_FSR4_FORMAT_R8G8B8A8_UNORM, ow, oh),
        image(FFX_FSR4_FORMAT_R8G8B8A8_UNORM, ow, oh),
        image(FFX_FSR4_FORMAT_R16G16B16A16_FLOAT, ow, oh),
        image(FFX_FSR4_FORMAT_R16G16B16A16_FLOAT, ow, oh),
        image(FFX_FSR4_FORMAT_R32_FLOAT, 2, 1),
        image(FFX_FSR4_FORMAT_R32_UINT, 1, 1),
        image(FFX_FSR4_FORMAT_R32_FLOAT, (context.max_render_width + 15) / 16,
              (context.max_render_height + 15) / 16),
    };
    for (uint32_t i = 0; i < FFX_FSR4_V07_RESOURCE_COUNT; ++i) {
        if (backend.cbCreateRes(&backend, &plan[i], context.effect_id, &context.resources[i]) != FFX_FSR4_OK) {
            return FFX_FSR4_V07_ERROR;
        }
    }
    // These images are read or carried over between frames, so the first frame has to find zeros
    // in them and not undefined contents. The clears are only scheduled: creation has no command
    // buffer, and jobs are executed from the dispatch.
    for (const uint32_t cleared : {FFX_FSR4_V07_HISTORY, FFX_FSR4_V07_PING, FFX_FSR4_V07_PONG,
                                   FFX_FSR4_V07_PRE_RESULT, FFX_FSR4_V07_POST_RESULT,
                                   FFX_FSR4_V07_SPD_COUNTER}) {
        const FfxFsr4Job job = ClearJob(context.resources[cleared], 0);
        if (backend.cbScheduleJob(&backend, &job) != FFX_FSR4_OK) {
            return FFX_FSR4_V07_ERROR;
        }
    }
    // Exposure starts at 1.0 and not 0, because a first frame without auto exposure reads this
    // image as it stands.
    const FfxFsr4Job exposure = ClearJob(context.resources[FFX_FSR4_V07_EXPOSURE], ONE_FLOAT);
    return backend.cbScheduleJob(&backend, &exposure) == FFX_FSR4_OK ? FFX_FSR4_V07_OK : FFX_FSR4_V07_ERROR;
}

// Also used when creation fails halfway, hence the check that the backend context exists. The
// memory comes from calloc, so it goes back through free.
void FreeContext(FfxFsr4V07Context* context) {
    if (context->backend_created) {
        context->backend.cbDestroyBackendCtx(&context->backend, context->effect_id);
    }
    std::free(context);
}

// Clamps sharpness to 0..1 and maps it to a power of two: 0 gives 0.25, 0.5 gives 0.5 and 1 gives
// 1. A NaN becomes 0, since fmax returns its other operand.
float RcasK(float sharpness) {
    const float s = std::fmin(std::fmax(sharpness, 0.0f), 1.0f);
    return std::exp2(-(2.0f - 2.0f * s));
}

// Everything one dispatch computes before it touches the backend.
struct Frame {
    // Points at the caller's record, so a frame must not outlive the dispatch call that built it.
    const FfxFsr4V07DispatchDesc* desc;
    uint32_t output_width, output_height;
    FfxFsr4Dot4Schedule dot4;
    float pre_exposure;
    bool sharpen;
    bool auto_exposure;
};

// Collects the block shared by the pre and post passes. It reads the previous frame's exposure
// from the context, so it has to run before the dispatch stores the new one.
MainConstants MakeMainConstants(const FfxFsr4V07Context& context, const Frame& frame) {
    const FfxFsr4V07DispatchDesc& d = *frame.desc;
    const float ow = static_cast<float>(frame.output_width);
    const float oh = static_cast<float>(frame.output_height);
    const float rw = static_cast<float>(d.render_width);
    const float rh = static_cast<float>(d.render_height);
    MainConstants c{};
    c.inv_output_width = 1.0f / ow;
    c.inv_output_height = 1.0f / oh;
    c.output_over_render_x = ow / rw;
    c.output_over_render_y = oh / rh;
    c.render_over_output_x = rw / ow;
    c.render_over_output_y = rh / oh;
    c.jitter_x = d.jitter_x;
    c.jitter_y = d.jitter_y;
    // Dividing by the render size turns the scale into a fraction of the image: a scale of 1920 at
    // a render width of 1920 becomes 1.0.
    c.motion_scale_x = d.motion_scale_x / rw;
    c.motion_scale_y = d.motion_scale_y / rh;
    c.max_output_width = static_cast<float>(context.max_output_width);
    c.max_output_height = static_cast<float>(context.max_output_height);
    c.max_render_width = static_cast<float>(context.max_render_width);
    c.max_render_height = static_cast<float>(context.max_render_height);
    c.padded_width = frame.dot4.padded_width;
    c.padded_height = frame.dot4.padded_height;
    c.reset = d.reset ? 1 : 0;
    c.render_width = d.render_width;
    c.render_height = d.render_height;
    c.pre_exposure = frame.pre_exposure;
    c.previous_pre_exposure = context.previous_pre_exposure;
    c.enable_sharpening = frame.sharpen ? 1 : 0;
    c.sharpness = d.sharpness;
    return c;
}

// Schedules the jobs of one frame; registered holds colour, depth, motion, output.
bool ScheduleFrame(FfxFsr4V07Context& context, const Frame& frame, const int32_t (&registered)[4]) {
    FfxFsr4VkBackendInterface& backend = context.backend;
    const int32_t* r = context.resources;
    const int32_t color = registered[0], depth = registered[1], motion = registered[2], output = registered[3];
    // The two images swap roles each successful frame: with ping_pong 0 the pre pass reads the
    // first and the post pass writes the second, and the next frame reads that second one. The sum
    // relies on PONG directly following PING in the numbering.
    const int32_t ping = r[FFX_FSR4_V07_PING + context.ping_pong];
    const int32_t pong = r[FFX_FSR4_V07_PING + (context.ping_pong ^ 1u)];
    const auto stage = [&backend](const void* data, uint32_t size, FfxFsr4StagedConstants& out) {
        return backend.cbStageCbuf(&backend, data, size, &out) == FFX_FSR4_OK;
    };
    const auto schedule = [&backend](const FfxFsr4Job& job) {
        return backend.cbScheduleJob(&backend, &job) == FFX_FSR4_OK;
    };

    uint64_t weights_size = 0;
    const void* weights = ffxFsr4VkGetPrePassWeights(&backend, &weights_size);
    // Both blocks are staged before any job of the frame is scheduled, so bad weights or a staging
    // failure end the frame with nothing queued by it.
    const MainConstants main = MakeMainConstants(context, frame);
    FfxFsr4StagedConstants main_block{}, weights_block{};
    if (!stage(&main, sizeof(main), main_block) || weights == nullptr ||
        weights_size != PRE_PASS_WEIGHTS_SIZE ||
        !stage(weights, PRE_PASS_WEIGHTS_SIZE, weights_block)) {
        return false;
    }

    const FfxFsr4V07DispatchDesc& d = *frame.desc;
    // This has to come before the pre pass, which reads the exposure image written here. With auto
    // exposure off, the image is set back to 1.0 only if the last successful frame had it on;
    // otherwise it already holds 1.0 and no job is needed.
    if (frame.auto_exposure) {
        FfxFsr4SpdSchedule spd{};
        if (!ffxFsr4BuildSpdSchedule(d.render_width, d.render_height, &spd)) {
            return false;
        }
        SpdConstants constants{};
        constants.mips = spd.mips;
        // The count of all groups in the dispatch: a 1920x1080 render gives 30 x 17 = 510.
        constants.work_groups = spd.total;
        constants.inv_render_width = 1.0f / static_cast<float>(d.render_width);
        constants.inv_render_height = 1.0f / static_cast<float>(d.render_height);
        constants.pre_exposure = frame.pre_exposure;
        FfxFsr4StagedConstants block{};
        if (!stage(&constants, sizeof(constants), block)) {
            return false;
        }
        FfxFsr4Job job = ComputeJob(FFX_FSR4_SHADER_SPD, {spd.x, spd.y, 1});
        FfxFsr4ComputeJob& c = job.compute;
        Put(c.image_inputs, c.image_input_count, 0, color);
        Put(c.image_outputs, c.image_output_count, 0, r[FFX_FSR4_V07_SPD_COUNTER]);
        Put(c.image_outputs, c.image_output_count, 1, r[FFX_FSR4_V07_SPD_LUMINANCE]);
        Put(c.image_outputs, c.image_output_count, 2, r[FFX_FSR4_V07_EXPOSURE]);
        AddConstants(c, block);
        if (!schedule(job)) {
            return false;
        }
    } else if (context.previous_auto_exposure &&
               !schedule(ClearJob(r[FFX_FSR4_V07_EXPOSURE], ONE_FLOAT))) {
        return false;
    }

    // Combines the new colour, depth and motion with the history of the last frame, and leaves the
    // input of the model passes in the scratch buffer.
    FfxFsr4Job pre = ComputeJob(FFX_FSR4_SHADER_PRE, frame.dot4.dispatch[0]);
    {
        FfxFsr4ComputeJob& c = pre.compute;
        Put(c.image_inputs, c.image_input_count, 0, r[FFX_FSR4_V07_HISTORY]);
        Put(c.image_inputs, c.image_input_count, 1, motion);
        Put(c.image_inputs, c.image_input_count, 2, depth);
        Put(c.image_inputs, c.image_input_count, 3, color);
        Put(c.image_inputs, c.image_input_count, 4, ping);
        Put(c.image_inputs, c.image_input_count, 6, r[FFX_FSR4_V07_EXPOSURE]);
        Put(c.image_outputs, c.image_output_count, 3, r[FFX_FSR4_V07_PRE_RESULT]);
        Put(c.buffer_outputs, c.buffer_output_count, 0, r[FFX_FSR4_V07_SCRATCH]);
        // Set only for the pre and post passes; the model passes keep the zero from the cleared
        // job.
        c.buffer_output_slot = FFX_FSR4_FULL_LAYOUT_BUFFER_SLOT;
        AddConstants(c, main_block);
        AddConstants(c, weights_block);
    }
    if (!schedule(pre)) {
        return false;
    }
    // The pass number serves both as shader number and as schedule entry. Every pass reads and
    // writes the same scratch buffer, so each one depends on the results of those before it and
    // the order cannot change.
    for (uint32_t pass = 1; pass <= 12; ++pass) {
        FfxFsr4Job job = ComputeJob(pass, frame.dot4.dispatch[pass]);
        FfxFsr4ComputeJob& c = job.compute;
        Put(c.buffer_inputs, c.buffer_input_count, 0, r[FFX_FSR4_V07_SCRATCH]);
        Put(c.buffer_inputs, c.buffer_input_count, 1, r[FFX_FSR4_V07_WEIGHTS]);
        Put(c.buffer_outputs, c.buffer_output_count, 0, r[FFX_FSR4_V07_SCRATCH]);
        Put(c.buffer_outputs, c.buffer_output_count, 1, r[FFX_FSR4_V07_SCRATCH]);
        if (!schedule(job)) {
            return false;
        }
    }
    // Turns the scratch contents into the picture. It overwrites the history image that the pre
    // pass of this same frame has read, and writes pong for the next frame, so it cannot move
    // ahead of the pre pass.
    FfxFsr4Job post = ComputeJob(FFX_FSR4_SHADER_POST, frame.dot4.dispatch[13]);
    {
        FfxFsr4ComputeJob& c = post.compute;
        Put(c.image_inputs, c.image_input_count, 3, color);
        Put(c.image_inputs, c.image_input_count, 6, r[FFX_FSR4_V07_EXPOSURE]);
        Put(c.image_inputs, c.image_input_count, 9, r[FFX_FSR4_V07_PRE_RESULT]);
        Put(c.image_outputs, c.image_output_count, 1, r[FFX_FSR4_V07_HISTORY]);
        // With sharpening on, the picture goes to an intermediate image that the last job reads;
        // otherwise it goes straight to the caller's output.
        Put(c.image_outputs, c.image_output_count, 2, frame.sharpen ? r[FFX_FSR4_V07_POST_RESULT] : output);
        Put(c.image_outputs, c.image_output_count, 6, pong);
        Put(c.buffer_outputs, c.buffer_output_count, 0, r[FFX_FSR4_V07_SCRATCH]);
        c.buffer_output_slot = FFX_FSR4_FULL_LAYOUT_BUFFER_SLOT;
        AddConstants(c, main_block);
    }
    if (!schedule(post)) {
        return false;
    }
    if (!frame.sharpen) {
        return true;
    }
    RcasConstants rcas{};
    rcas.k = RcasK(d.sharpness);
    const uint32_t half = ffxFsr4HalfTruncated(rcas.k);
    // The same half-precision value in both halves of the word: a k of 0.5 is 0x3800, which makes
    // 0x38003800.
    rcas.k_half_pair = half | (half << 16);
    rcas.pre_exposure = frame.pre_exposure;
    FfxFsr4StagedConstants rcas_block{};
    if (!stage(&rcas, sizeof(rcas), rcas_block)) {
        return false;
    }
    FfxFsr4Job job = ComputeJob(FFX_FSR4_SHADER_RCAS, frame.dot4.dispatch[14]);
    FfxFsr4ComputeJob& c = job.compute;
    Put(c.image_inputs, c.image_input_count, 6, r[FFX_FSR4_V07_EXPOSURE]);
    Put(c.image_inputs, c.image_input_count, 18, r[FFX_FSR4_V07_POST_RESULT]);
    Put(c.image_outputs, c.image_output_count, 11, output);
    AddConstants(c, rcas_block);
    return schedule(job);
}

// Unregisters the dispatch's images and reports failure, as every failure after registration does.
int32_t Fail(FfxFsr4V07Context& context, VkCommandBuffer cmd) {
    context.backend.cbUnregisterRes(&context.backend, cmd, context.effect_id);
    return FFX_FSR4_V07_ERROR;
}

// Mirrors the digits of n in the given base around the point, giving a value from 0 up to 1. For n
// = 6 in base 2 the digits 110 become 0.011, that is 0.25 + 0.125 = 0.375.
float RadicalInverse(uint32_t n, uint32_t base) {
    float result = 0.0f;
    float scale = 1.0f / static_cast<float>(base);
    for (; n > 0; n /= base) {
        result += static_cast<float>(n % base) * scale;
        scale /= static_cast<float>(base);
    }
    return result;
}

} // namespace

extern "C" {

void ffxFsr4V07SetBackendInterface(FfxFsr4VkBackendInterface* backend) {
    g_fsr4_backend_interface = backend;
}

// Checks its input, then builds the context in steps, each failure releasing what exists by then.
// The caller's pointer is written only at the very end, so it stays untouched when creation fails.
int32_t ffxFsr4V07CreateContext(FfxFsr4V07Context** out, const FfxFsr4ChainHeader* chain, const void*) {
    if (out == nullptr || chain == nullptr) {
        return FFX_FSR4_V07_PARAMETER_ERROR;
    }
    if (g_fsr4_backend_interface == nullptr) {
        return FFX_FSR4_V07_ERROR;
    }
    const auto* desc = reinterpret_cast<const FfxFsr4V07CreateDesc*>(FindRecord(chain, FFX_FSR4_V07_CREATE));
    if (desc == nullptr || desc->max_render_width == 0 || desc->max_render_height == 0 ||
        desc->max_output_width < 1 || desc->max_output_width > FFX_FSR4_MAX_OUTPUT_WIDTH ||
        desc->max_output_height < 1 || desc->max_output_height > FFX_FSR4_MAX_OUTPUT_HEIGHT) {
        return FFX_FSR4_V07_PARAMETER_ERROR;
    }
    // Zeroed memory, so backend_created and ready read as false until they are set below.
    auto* context = static_cast<FfxFsr4V07Context*>(std::calloc(1, sizeof(FfxFsr4V07Context)));
    if (context == nullptr) {
        return FFX_FSR4_V07_ERROR;
    }
    context->backend = *g_fsr4_backend_interface;
    context->max_render_width = desc->max_render_width;
    context->max_render_height = desc->max_render_height;
    context->max_output_width = desc->max_output_width;
    context->max_output_height = desc->max_output_height;
    context->flags = desc->flags;
    FfxFsr4VkBackendInterface& backend = context->backend;
    if (backend.cbCreateBackendCtx(&backend, FFX_FSR4_EFFECT_UPSCALE, nullptr, &context->effect_id) !=
        FFX_FSR4_OK) {
        // Plain free, because no backend context was created that would have to be destroyed
        // first.
        std::free(context);
        return FFX_FSR4_V07_ERROR;
    }
    context->backend_created = 1;
    // Marks the resources as not yet created, because zero would look like an index.
    std::fill(std::begin(context->resources), std::end(context->resources), -1);
    uint64_t initializer_size = 0;
    const void* initializer = ffxFsr4VkGetModelInitializer(&backend, &initializer_size);
    // Taken from the maximum output size, whose tier covers every smaller output that a dispatch
    // accepts.
    const uint64_t scratch_size = ffxFsr4GetDot4ScratchSize(desc->max_output_width, desc->max_output_height);
    if (initializer == nullptr || !InSizeRange(initializer_size) || !InSizeRange(scratch_size) ||
        CreateResources(*context, initializer, initializer_size, scratch_size) != FFX_FSR4_V07_OK) {
        FreeContext(context);
        return FFX_FSR4_V07_ERROR;
    }
    context->ping_pong = 0;
    // There is no earlier frame, so these describe a neutral one: pre-exposure 1.0, and auto
    // exposure off to match the exposure image just cleared to 1.0.
    context->previous_pre_exposure = 1.0f;
    context->previous_auto_exposure = 0;
    context->ready = 1;
    *out = context;
    return FFX_FSR4_V07_OK;
}

// Validates everything before it touches the backend, so a parameter error leaves nothing to undo.
// From the first registration on, every way out passes through an unregister call.
int32_t ffxFsr4V07Dispatch(FfxFsr4V07Context** handle, const FfxFsr4ChainHeader* chain) {
    if (handle == nullptr || *handle == nullptr || chain == nullptr) {
        return FFX_FSR4_V07_PARAMETER_ERROR;
    }
    FfxFsr4V07Context& context = **handle;
    if (!context.backend_created || !context.ready) {
        return FFX_FSR4_V07_ERROR;
    }
    const auto* desc = reinterpret_cast<const FfxFsr4V07DispatchDesc*>(FindRecord(chain, FFX_FSR4_V07_DISPATCH));
    if (desc == nullptr || desc->command_buffer == VK_NULL_HANDLE) {
        return FFX_FSR4_V07_PARAMETER_ERROR;
    }
    Frame frame{};
    frame.desc = desc;
    // An output side of 0 means the maximum given at creation. Each side is replaced on its own.
    frame.output_width = desc->output_width != 0 ? desc->output_width : context.max_output_width;
    frame.output_height = desc->output_height != 0 ? desc->output_height : context.max_output_height;
    if (desc->render_width == 0 || desc->render_height == 0 ||
        desc->render_width > context.max_render_width || desc->render_height > context.max_render_height ||
        frame.output_width > context.max_output_width || frame.output_height > context.max_output_height ||
        !ffxFsr4BuildDot4Schedule(frame.output_width, frame.output_height, &frame.dot4)) {
        return FFX_FSR4_V07_PARAMETER_ERROR;
    }
    // Zero, negative and NaN values all fail the comparison and become 1.0.
    frame.pre_exposure = desc->pre_exposure > 0.0f ? desc->pre_exposure : 1.0f;
    frame.sharpen = desc->enable_sharpening != 0;
    frame.auto_exposure = desc->auto_exposure != 0;

    FfxFsr4VkBackendInterface& backend = context.backend;
    const VkCommandBuffer cmd = desc->command_buffer;
    // This order is the one ScheduleFrame unpacks: colour, depth, motion, output.
    const FfxFsr4Resource* images[4] = {&desc->color, &desc->depth, &desc->motion, &desc->output};
    int32_t registered[4] = {-1, -1, -1, -1};
    for (uint32_t i = 0; i < 4; ++i) {
        if (images[i]->handle == nullptr ||
            backend.cbRegisterRes(&backend, images[i], context.effect_id, &registered[i]) != FFX_FSR4_OK) {
            return Fail(context, cmd);
        }
    }
    if (!ScheduleFrame(context, frame, registered)) {
        return Fail(context, cmd);
    }
    const int32_t executed = backend.cbExecuteJobs(&backend, cmd, context.effect_id);
    // Runs even when execution failed, so the images do not stay registered; both results are
    // judged afterwards.
    const int32_t unregistered = backend.cbUnregisterRes(&backend, cmd, context.effect_id);
    if (executed != FFX_FSR4_OK || unregistered != FFX_FSR4_OK) {
        return FFX_FSR4_V07_ERROR;
    }
    // Reached only by a successful frame. After a failure the next dispatch still sees the values
    // of the last good frame and reads the same ping image again.
    context.previous_pre_exposure = frame.pre_exposure;
    context.previous_auto_exposure = frame.auto_exposure ? 1 : 0;
    context.ping_pong ^= 1u;
    return FFX_FSR4_V07_OK;
}

// Answers every record it knows in the chain and passes over the rest. A record with unusable
// fields is skipped without writing its results, and the call still reports success.
int32_t ffxFsr4V07Query(const void*, const FfxFsr4ChainHeader* chain) {
    if (chain == nullptr) {
        return FFX_FSR4_V07_PARAMETER_ERROR;
    }
    for (const FfxFsr4ChainHeader* record = chain; record != nullptr;
         record = static_cast<const FfxFsr4ChainHeader*>(record->next)) {
        if (record->type == FFX_FSR4_V07_QUERY_JITTER_OFFSET) {
            const auto& query = *reinterpret_cast<const FfxFsr4V07JitterOffsetQuery*>(record);
            if (query.x == nullptr || query.y == nullptr || query.phase_count < 1) {
                continue;
            }
            // The remainder takes the sign of the index: 9 with 8 phases gives 1, while -3 gives
            // -3 and is answered with the fixed offset below.
            const int32_t remainder = query.index % query.phase_count;
            if (remainder < 0) {
                *query.x = -0.5f;
                *query.y = -0.5f;
                continue;
            }
            // Counting starts at 1 because the inverse of 0 is 0 in both bases. Index 0 thus gives
            // x = 0.5 - 0.5 = 0 and y = 0.333 - 0.5 = -0.167.
            const uint32_t n = static_cast<uint32_t>(remainder) + 1;
            *query.x = RadicalInverse(n, 2) - 0.5f;
            *query.y = RadicalInverse(n, 3) - 0.5f;
        } else if (record->type == FFX_FSR4_V07_QUERY_JITTER_PHASE_COUNT) {
            const auto& query = *reinterpret_cast<const FfxFsr4V07JitterPhaseCountQuery*>(record);
            if (query.count == nullptr) {
                continue;
            }
            // Avoids dividing by zero; 8 is also what a ratio of 1 gives.
            if (query.render_width == 0) {
                *query.count = 8;
                continue;
            }
            const float ratio = static_cast<float>(query.output_width) / static_cast<float>(query.render_width);
            // Eight phases per render pixel's share of the output: 3840 over 1920 is a ratio of 2
            // and gives 32. The result is held to 1..256 before the cast, because converting a
            // float outside the integer's range is undefined.
            const float phases = std::ceil(8.0f * ratio * ratio);
            *query.count = phases < 2.0f ? 1 : phases >= 256.0f ? 256 : static_cast<int32_t>(phases);
        }
    }
    return FFX_FSR4_V07_OK;
}

// Ignores its arguments and reports success, even for null.
int32_t ffxFsr4V07Configure(FfxFsr4V07Context**, const FfxFsr4ChainHeader*) {
    return FFX_FSR4_V07_OK;
}

// Returns 1 or 0, not the status codes used by the other calls. Here 0 selects the history image
// and 1 the pre pass result.
int32_t ffxFsr4GetDebugResource(FfxFsr4V07Context** handle, uint32_t which, FfxFsr4Resource* out) {
    if (handle == nullptr || *handle == nullptr || out == nullptr || which > 1) {
        return 0;
    }
    FfxFsr4V07Context& context = **handle;
    FfxFsr4VkBackendInterface& backend = context.backend;
    const int32_t index = context.resources[which == 0 ? FFX_FSR4_V07_HISTORY : FFX_FSR4_V07_PRE_RESULT];
    *out = FfxFsr4Resource{};
    FfxFsr4ResourceInfo info{};
    // The handle and the description come from two separate callbacks. By this point the caller's
    // struct has been cleared, so its old contents are gone even when either of them fails.
    if (backend.cbGetRes(out, &backend, index) != FFX_FSR4_OK ||
        backend.cbGetResDesc(&info, &backend, index) != FFX_FSR4_OK) {
        return 0;
    }
    out->kind = info.kind;
    out->format = info.format;
    out->width = info.width;
    out->height = info.height;
    out->depth = info.depth;
    out->mip_count = info.mip_count;
    return out->handle != nullptr && out->width != 0 && out->height != 0 ? 1 : 0;
}

// Clears the caller's handle, so a second destroy or a later dispatch through it gets a parameter
// error. Other copies of the pointer are left dangling.
int32_t ffxFsr4V07DestroyContext(FfxFsr4V07Context** handle, const void*) {
    if (handle == nullptr || *handle == nullptr) {
        return FFX_FSR4_V07_PARAMETER_ERROR;
    }
    FreeContext(*handle);
    *handle = nullptr;
    return FFX_FSR4_V07_OK;
}

// Converts a float to half precision by dropping the low mantissa bits, without rounding to
// nearest. The result is in the low 16 bits.
uint32_t ffxFsr4HalfTruncated(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t exponent = (bits >> 23) & 0xffu;
    const uint32_t mantissa = bits & 0x7fffffu;
    if (exponent == 0xffu) {
        // The quiet bit is set for a NaN, since its payload may sit wholly in the 13 dropped bits
        // and would otherwise turn into an infinity.
        return sign | 0x7c00u | (mantissa != 0 ? 0x200u | (mantissa >> 13) : 0u);
    }
    // 65504 is the largest finite half. Anything beyond it becomes infinity, which also keeps the
    // exponent below from overflowing its five bits.
    if (std::fabs(value) > 65504.0f) {
        return sign | 0x7c00u;
    }
    const int32_t unbiased = static_cast<int32_t>(exponent) - 127;
    // Moves the exponent from a bias of 127 to one of 15: 0.25 has exponent -2, which gives 13 <<
    // 10 = 0x3400.
    if (unbiased >= -14) {
        return sign | (static_cast<uint32_t>(unbiased + 15) << 10) | (mantissa >> 13);
    }
    // Below the smallest normal half: a truncated denormal (zero once it underflows entirely).
    if (unbiased < -25) {
        return sign;
    }
    // A denormal half has no implied leading one, so that bit is restored before shifting. 2^-24
    // shifts by 23 and gives 1, the smallest half; 2^-25 shifts by 24 and gives 0.
    const uint32_t full = mantissa | 0x800000u;
    return sign | (full >> static_cast<uint32_t>(-unbiased - 1));
}

} // extern "C"
