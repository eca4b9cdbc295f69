/*
 * Records one upscaling pass per frame with either the FSR 4 v07 model or the FSR 4.1.1 replay,
 * chosen at each Record by the upscaler setting. The v07 path builds its backend and model on
 * first use and again when preset or output size changes; the replay runner is created once and
 * kept. Both remember the scheduler tick of each recorded frame, so that objects are reused or
 * destroyed only after the GPU has passed it. Waiting may submit the caller's command buffer, so
 * the buffer to record into is chosen after the waits. Failures end in Fail, which feeds Problem
 * and Fatal.
 */
#include "video_core/renderer_vulkan/vk_fsr4.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "fsr4/ffx_fsr4_assets.h"
#include "fsr4/ffx_fsr4_v07.h"
#include "fsr4/ffx_fsr4_vk.h"
#include "fsr4/fsr411_upscaler.h"
#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_master_semaphore.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {

// The value of the upscaler setting that sends Record to Record411; other values take the v07
// path.
constexpr int UPSCALER_FSR411 = 3;
// Serves both as the read limit for the file and as the exact size it must have.
constexpr uint64_t INITIALIZERS_SIZE = 89216;
constexpr uint64_t PRE_WEIGHTS_SIZE = 1024;
constexpr uint32_t SPIRV_ASSETS = 16;

// A variable that is set but empty counts as unset, so the fallback applies.
std::string EnvOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : fallback;
}

// Rounds up to a multiple of 8: 1080 stays 1080, while 1366 becomes 1373 & ~7 = 1368.
uint32_t RoundUp8(uint32_t value) {
    return (value + 7) & ~7u;
}

FfxFsr4Resource ResourceOf(const Fsr4Upscaler::Image& image, uint32_t format, uint32_t state) {
    FfxFsr4Resource r{};
    // The handle is the image view, the same one that Record declares to the backend with the
    // image's state.
    r.handle = reinterpret_cast<void*>(image.view);
    r.kind = FFX_FSR4_RESOURCE_IMAGE_2D;
    r.format = format;
    r.width = image.width;
    r.height = image.height;
    r.depth = 1;
    r.mip_count = 1;
    r.state = state;
    return r;
}

Fsr411::Image ReplayImage(const Fsr4Upscaler::Image& image) {
    return Fsr411::Image{image.image, image.view, image.width, image.height};
}

// The backend's destroy waits for the device to be idle, which needs every queue quiet: each one,
// also the one a model creation that fails after the backend exists makes, runs under the
// submission lock.
std::atomic<FfxFsr4DestroyBackendCtxFunc> backend_destroy{nullptr};

// Has the signature of the backend's own destroy callback, which it replaces. The original is kept
// in `backend_destroy`, since the replaced field no longer holds it.
int32_t DestroyBackendLocked(FfxFsr4VkBackendInterface* backend, uint32_t effect_id) {
    std::scoped_lock lock{Scheduler::submit_mutex};
    return backend_destroy.load(std::memory_order_relaxed)(backend, effect_id);
}

} // namespace

struct Fsr4Upscaler::Impl {
    Impl(const Instance& instance_, Scheduler& scheduler_) : instance{instance_}, scheduler{scheduler_} {}
    ~Impl();

    bool Record(const Frame& frame);
    bool Record411(const Frame& frame);
    bool CreateBackend(int preset, unsigned width, unsigned height);
    void Retire();
    void Fail(std::string text, bool fatal);
    void Destroy(bool wait_submitted);
    bool ModelSupported() const;
    // The command buffer to record into: the caller's, unless a wait or a rebuild since `start_tick`
    // had to submit it, when recording goes on in the scheduler's fresh one.
    VkCommandBuffer Recording(VkCommandBuffer given, u64 start_tick) const {
        return scheduler.CurrentTick() == start_tick ? given
                                                     : static_cast<VkCommandBuffer>(scheduler.CommandBuffer());
    }
    // A frame that failed before its jobs ran is still open, and an open frame refuses the next
    // begin: running the (empty) job queue closes it, recording only what the context had pending
    // (uploads, first-use transitions, clears of its own images) into this frame's command buffer.
    // A frame whose jobs ran is closed already, and the call does nothing then.
    void CloseFrame(VkCommandBuffer cmd) {
        backend.cbExecuteJobs(&backend, cmd, 0);
    }

    const Instance& instance;
    Scheduler& scheduler;
    // Scratch memory of the Vulkan context. It must neither move nor be freed while `vk_context`
    // is true, so it is reassigned only after Destroy has released the previous context.
    std::vector<u8> context_memory;
    FfxFsr4VkBackendInterface backend{};
    bool vk_context = false;
    FfxFsr4V07Context* model = nullptr;
    // -1 matches no request, because Record clamps the preset to 0 or more.
    int key_preset = -1;
    u32 key_width = 0, key_height = 0;
    std::string problem;
    bool fatal = false;
    // Keeps counting across rebuilds, so a new backend does not see an id used with an earlier
    // one.
    u64 next_frame = 1;
    // Oldest first, with ticks that do not decrease; Retire and Destroy rely on this order when
    // they look only at the front or the back.
    std::deque<std::pair<u64, u64>> in_flight; // (frame id, scheduler tick)
    std::unique_ptr<Fsr411::Upscaler> replay;
    std::deque<u64> replay_ticks;
    std::string replay_description;
};

Fsr4Upscaler::Impl::~Impl() {
    // Covers the v07 objects only and returns at once when there are none, so the replay frames
    // need their own wait below.
    Destroy(false);
    // The runner's objects may still be in use by recorded replay frames.
    if (replay && !replay_ticks.empty()) {
        scheduler.Wait(replay_ticks.back());
    }
    replay.reset();
}

void Fsr4Upscaler::Impl::Fail(std::string text, bool is_fatal) {
    // Record may fail with the same text every frame; it is printed once, and again only after
    // another failure or a success in between.
    if (text != problem) {
        std::printf("Upscaler: FSR 4 unavailable: %s\n", text.c_str());
        std::fflush(stdout);
    }
    problem = std::move(text);
    // A later failure that is not fatal leaves an earlier fatal one in force.
    fatal = fatal || is_fatal;
}

bool Fsr4Upscaler::Impl::ModelSupported() const {
    // The library's test switch skips the feature checks altogether.
    if (ffxFsr4VkTestFeatureBypass() != 0) {
        return true;
    }
    const auto& vk12 = instance.GetVk12Features();
    const auto& core = instance.GetFeatures();
    return vk12.shaderFloat16 && vk12.shaderInt8 && core.shaderInt16 && core.shaderStorageImageExtendedFormats &&
           instance.GetVk13Features().shaderIntegerDotProduct && instance.IsComputeShaderDerivativesSupported() &&
           instance.GetComputeShaderDerivativesFeatures().computeDerivativeGroupLinear;
}

// Releases finished frames in order and stops at the first one the GPU has not completed, as those
// behind it cannot be done earlier.
void Fsr4Upscaler::Impl::Retire() {
    Semaphore& semaphore = *scheduler.GetMasterSemaphore();
    while (!in_flight.empty()) {
        const auto [id, tick] = in_flight.front();
        if (semaphore.KnownGpuTick() < tick) {
            // The known tick is a cached value, so it is refreshed only when it does not already
            // prove the frame finished.
            semaphore.Refresh();
            if (semaphore.KnownGpuTick() < tick) {
                return;
            }
        }
        ffxFsr4VkRetireFrame(&backend, id);
        in_flight.pop_front();
    }
}

void Fsr4Upscaler::Impl::Destroy(bool wait_submitted) {
    if (model == nullptr && !vk_context) {
        return;
    }
    // Frames recorded into the command buffer not yet submitted use the objects too: then only a
    // submission and a full wait lets them go.
    const bool unsubmitted = !in_flight.empty() && in_flight.back().second >= scheduler.CurrentTick();
    // Either branch waits for the GPU before anything is destroyed. Finish may also submit the
    // current command buffer, which is why Record asks Recording for the buffer only after a
    // rebuild.
    if (wait_submitted && !unsubmitted) {
        scheduler.WaitSubmitted();
    } else {
        scheduler.Finish();
    }
    if (model != nullptr) {
        // Its backend destroy takes the submission lock (DestroyBackendLocked).
        ffxFsr4V07DestroyContext(&model, nullptr);
        model = nullptr;
    }
    if (vk_context) {
        ffxFsr4VkDestroyContext(context_memory.data());
        vk_context = false;
    }
    backend = FfxFsr4VkBackendInterface{};
    in_flight.clear();
    // Forces the next Record to rebuild, even for the same preset and size.
    key_preset = -1;
}

bool Fsr4Upscaler::Impl::CreateBackend(int preset, unsigned width, unsigned height) {
    FfxFsr4V07AssetSet set{};
    if (!ffxFsr4V07BuildAssetSet(static_cast<uint32_t>(preset), width, height, &set)) {
        Fail("output size is not supported by the v07 model", true);
        return false;
    }
    const std::string dir = EnvOr("ORVEX_FSR4_DIR", "fsr4_shaders") + "/";
    const char* opt_value = std::getenv("ORVEX_FSR4_OPT");
    // Optimised files are used unless the variable starts with '0'.
    const bool optimised = opt_value == nullptr || opt_value[0] != '0';
    uint32_t optimised_count = 0;

    // The files in the order they are read: the 14 model modules, sharpening, exposure, then data.
    const uint32_t order[FFX_FSR4_ASSET_COUNT] = {0,  1,  2,  3,  4,  5,  6,  7,  8,
                                                  9,  10, 11, 12, 13, FFX_FSR4_ASSET_RCAS,
                                                  FFX_FSR4_ASSET_SPD, FFX_FSR4_ASSET_INITIALIZERS,
                                                  FFX_FSR4_ASSET_PRE_WEIGHTS};
    std::vector<std::vector<u8>> files(FFX_FSR4_ASSET_COUNT);
    // A file above its limit is found but not read: it fails the size checks below, in their order.
    bool too_large[FFX_FSR4_ASSET_COUNT] = {};
    for (uint32_t i = 0; i < FFX_FSR4_ASSET_COUNT; ++i) {
        const std::string name = set.names[order[i]];
        // `files` is indexed by reading order, not by asset id: 0 to 15 are SPIR-V modules, 16 the
        // initializers and 17 the pre-pass weights.
        const uint64_t limit = i == 16 ? INITIALIZERS_SIZE : i == 17 ? PRE_WEIGHTS_SIZE : ASSET_MODULE_LIMIT;
        // The fallback works file by file, so opt/ may hold only some of the files and the rest
        // come from the main directory. A file in opt/ that is too large does not fall back.
        FileRead read = optimised ? ReadFile(dir + "opt/" + name, files[i], limit) : FileRead::Unreadable;
        if (read != FileRead::Unreadable) {
            ++optimised_count;
        } else {
            read = ReadFile(dir + name, files[i], limit);
        }
        if (read == FileRead::Unreadable) {
            Fail("missing " + dir + name + " (run tools/tharnwick.sh)", true);
            return false;
        }
        too_large[i] = read == FileRead::TooLarge;
    }
    const std::vector<u8>& initializers = files[16];
    const std::vector<u8>& weights = files[17];
    if (initializers.size() != INITIALIZERS_SIZE || weights.size() != PRE_WEIGHTS_SIZE) {
        Fail("model weights have an unexpected size", true);
        return false;
    }
    if (optimised_count > 0) {
        std::printf("Upscaler: FSR 4, %u passes from %sopt/\n", optimised_count, dir.c_str());
    }
    // Entry point names in the same order as the modules: 1 to 12 have a name per pass, while 0,
    // 13, sharpening and exposure use "main". Being static, the strings outlive the pointers to
    // them in `info`.
    static const std::vector<std::string> entries = [] {
        std::vector<std::string> names(SPIRV_ASSETS, "main");
        for (uint32_t n = 1; n <= 12; ++n) {
            names[n] = "fsr4_model_v07_i8_pass" + std::to_string(n);
        }
        return names;
    }();
    for (uint32_t i = 0; i < SPIRV_ASSETS; ++i) {
        // SPIR-V is a sequence of 32-bit words, so a byte count that is not a multiple of 4 cannot
        // be a whole module.
        if (files[i].size() % 4 != 0 || too_large[i]) {
            Fail("invalid SPIR-V asset", true);
            return false;
        }
    }
    context_memory.assign(ffxFsr4VkGetScratchMemorySize(), 0);
    FfxFsr4VkCreateInfo info{};
    info.device = static_cast<VkDevice>(instance.GetDevice());
    info.physical_device = static_cast<VkPhysicalDevice>(instance.GetPhysicalDevice());
    for (uint32_t i = 0; i < SPIRV_ASSETS; ++i) {
        info.shaders[i] = FfxFsr4VkShaderBlob{reinterpret_cast<const uint32_t*>(files[i].data()), files[i].size(),
                                              entries[i].c_str()};
    }
    info.model_initializer = initializers.data();
    info.model_initializer_size = initializers.size();
    info.pre_pass_weights = weights.data();
    info.pre_pass_weights_size = weights.size();
    info.context_memory = context_memory.data();
    info.context_memory_size = context_memory.size();
    const VkResult created = ffxFsr4VkCreateContext(&info, &backend);
    if (created != VK_SUCCESS) {
        Fail("Vulkan backend creation failed (" + std::to_string(static_cast<int>(created)) + ")", true);
        backend = FfxFsr4VkBackendInterface{};
        return false;
    }
    // Set before the model is created, so that if that step fails, the Destroy call in Record
    // still releases the Vulkan context.
    vk_context = true;
    backend_destroy.store(backend.cbDestroyBackendCtx, std::memory_order_relaxed);
    // Must be in place before the model is created, since a failing creation may already call it.
    backend.cbDestroyBackendCtx = &DestroyBackendLocked;

    // The model is created for dimensions rounded up to 8, while the key below keeps the exact
    // output size.
    const FfxFsr4V07CreateDesc desc{{FFX_FSR4_V07_CREATE, nullptr}, 33, RoundUp8(width), RoundUp8(height),
                                    RoundUp8(width), RoundUp8(height), 0};
    // The interface is installed just for the creation call and removed right after it, whether or
    // not it succeeded.
    ffxFsr4V07SetBackendInterface(&backend);
    const int32_t model_created = ffxFsr4V07CreateContext(&model, &desc.header, nullptr);
    ffxFsr4V07SetBackendInterface(nullptr);
    if (model_created != FFX_FSR4_V07_OK) {
        // Leaves Destroy with only the Vulkan context to release.
        model = nullptr;
        Fail("provider context creation failed (" + std::to_string(static_cast<uint32_t>(model_created)) + ")", true);
        return false;
    }
    // The key is set last, so it describes a backend that was built completely.
    key_preset = preset;
    key_width = width;
    key_height = height;
    std::printf("Upscaler: FSR 4 v07 INT8 %s model, %s tier, output %ux%u\n",
                ffxFsr4ModelPresetName(static_cast<uint32_t>(preset)), set.tier, width, height);
    std::fflush(stdout);
    return true;
}

bool Fsr4Upscaler::Impl::Record(const Frame& frame) {
    if (OrvexSettings::Get().upscaler.load(std::memory_order_relaxed) == UPSCALER_FSR411) {
        return Record411(frame);
    }
    // No retry after a fatal failure, which would otherwise read the asset files again every
    // frame.
    if (fatal) {
        return false;
    }
    if (!ModelSupported()) {
        Fail("the GPU lacks INT8 dot product / compute derivative support", true);
        return false;
    }
    // Taken before anything that can submit, so that Recording can tell whether the caller's
    // command buffer is still the open one.
    const u64 start_tick = scheduler.CurrentTick();
    const int preset = std::clamp(frame.preset, 0, DynamicPreset);
    if (model == nullptr || key_preset != preset || key_width != frame.output.width ||
        key_height != frame.output.height) {
        Destroy(true);
        if (!CreateBackend(preset, frame.output.width, frame.output.height)) {
            // Cleans up after a partial build; it does nothing if the failure came before the
            // context existed.
            Destroy(true);
            return false;
        }
    }
    Retire();
    const u64 id = next_frame++;
    VkResult begun = ffxFsr4VkBeginFrame(&backend, id);
    // Every frame slot is busy: wait for the oldest frame, retire it and try again. Each round
    // shortens `in_flight`, so the loop ends, at the latest when nothing is left to wait for.
    while (begun == VK_NOT_READY) {
        if (in_flight.empty()) {
            break;
        }
        scheduler.Wait(in_flight.front().second);
        Retire();
        begun = ffxFsr4VkBeginFrame(&backend, id);
    }
    const VkCommandBuffer cmd = Recording(frame.command_buffer, start_tick);
    if (begun != VK_SUCCESS) {
        Fail("no free provider frame (" + std::to_string(static_cast<int>(begun)) + ")", false);
        return false;
    }

    static constexpr const char* names[4] = {"color", "depth", "motion", "output"};
    const Image* images[4] = {&frame.color, &frame.depth, &frame.motion, &frame.output};
    for (uint32_t i = 0; i < 4; ++i) {
        // All four images are read; only the output, index 3, also gets write access.
        const uint32_t access = VK_ACCESS_SHADER_READ_BIT | (i == 3 ? uint32_t{VK_ACCESS_SHADER_WRITE_BIT} : 0u);
        FfxFsr4VkExternalImageState state{};
        state.structSize = sizeof(state);
        state.image = images[i]->image;
        state.view = images[i]->view;
        // Current and final state are equal, so the images are expected in the general layout,
        // used by compute shaders, and are handed back the same way.
        state.current_layout = state.final_layout = VK_IMAGE_LAYOUT_GENERAL;
        state.current_stage_mask = state.final_stage_mask = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        state.current_access_mask = state.final_access_mask = access;
        const VkResult declared = ffxFsr4VkSetExternalImageState(&backend, &state);
        if (declared != VK_SUCCESS) {
            CloseFrame(cmd);
            // The failed frame is tracked too, because closing it may have recorded uploads or
            // clears that the GPU still has to run before the id can be retired.
            in_flight.emplace_back(id, scheduler.CurrentTick());
            Fail(std::string("external image registration failed (") + names[i] + ", " +
                     std::to_string(static_cast<int>(declared)) + ")",
                 false);
            return false;
        }
    }

    FfxFsr4V07DispatchDesc desc{};
    desc.header = {FFX_FSR4_V07_DISPATCH, nullptr};
    desc.command_buffer = cmd;
    desc.color = ResourceOf(frame.color, FFX_FSR4_FORMAT_R16G16B16A16_FLOAT, FFX_FSR4_STATE_COMPUTE_READ);
    desc.depth = ResourceOf(frame.depth, FFX_FSR4_FORMAT_R32_FLOAT, FFX_FSR4_STATE_COMPUTE_READ);
    desc.motion = ResourceOf(frame.motion, FFX_FSR4_FORMAT_R16G16_FLOAT, FFX_FSR4_STATE_COMPUTE_READ);
    desc.output = ResourceOf(frame.output, FFX_FSR4_FORMAT_R16G16B16A16_FLOAT, FFX_FSR4_STATE_UNORDERED_ACCESS);
    desc.jitter_x = frame.jitter_x;
    desc.jitter_y = frame.jitter_y;
    desc.motion_scale_x = desc.motion_scale_y = 1.0f;
    desc.render_width = frame.render_width;
    desc.render_height = frame.render_height;
    desc.output_width = frame.output.width;
    desc.output_height = frame.output.height;
    // A sharpness of 0 turns the sharpening pass off even when the option is on.
    desc.enable_sharpening = frame.sharpen && frame.sharpness > 0.0f;
    desc.auto_exposure = frame.auto_exposure;
    desc.sharpness = frame.sharpness;
    desc.frame_time_ms = frame.frame_time_ms;
    desc.pre_exposure = 1.0f;
    desc.reset = frame.reset;
    desc.camera_near = frame.camera_near;
    desc.camera_far = frame.camera_far;
    desc.fov_y = frame.fov_y;
    desc.view_space_to_meters = 1.0f;
    const int32_t dispatched = ffxFsr4V07Dispatch(&model, &desc.header);
    // Queued before the result is checked, so a failed dispatch is also retired only once its
    // command buffer has completed.
    in_flight.emplace_back(id, scheduler.CurrentTick());
    if (dispatched != FFX_FSR4_V07_OK) {
        CloseFrame(cmd);
        Fail("dispatch failed (" + std::to_string(static_cast<uint32_t>(dispatched)) + ")", false);
        return false;
    }
    // Success removes the message of an earlier temporary failure, and Problem returns null again.
    problem.clear();
    return true;
}

bool Fsr4Upscaler::Impl::Record411(const Frame& frame) {
    const bool supported = ffxFsr4VkTestFeatureBypass() != 0 ||
                           (ModelSupported() && instance.IsMixedFloatDotProductSupported());
    if (!supported) {
        Fail("FSR 4.1.1 needs INT8 dot products and VK_VALVE_shader_mixed_float_dot_product", true);
        return false;
    }
    if (!replay) {
        replay = std::make_unique<Fsr411::Upscaler>(static_cast<VkPhysicalDevice>(instance.GetPhysicalDevice()),
                                                    static_cast<VkDevice>(instance.GetDevice()),
                                                    EnvOr("ORVEX_FSR411_DIR", "fsr4_411"));
        // A rebuild destroys the set the frames in flight were recorded with.
        replay->SetGpuWait([this] {
            if (!replay_ticks.empty()) {
                scheduler.Wait(replay_ticks.back());
            }
        });
    }
    const u64 start_tick = scheduler.CurrentTick();
    // At most eight replay frames are in flight: with eight ticks queued, the oldest is waited for
    // and removed before this frame adds its own.
    while (replay_ticks.size() >= 8) {
        scheduler.Wait(replay_ticks.front());
        replay_ticks.pop_front();
    }
    Fsr411::Frame replay_frame;
    replay_frame.color = ReplayImage(frame.color);
    replay_frame.depth = ReplayImage(frame.depth);
    replay_frame.motion = ReplayImage(frame.motion);
    replay_frame.output = ReplayImage(frame.output);
    replay_frame.render_width = frame.render_width;
    replay_frame.render_height = frame.render_height;
    replay_frame.ultra_performance = frame.preset == 4;
    replay_frame.jitter_x = frame.jitter_x;
    replay_frame.jitter_y = frame.jitter_y;
    replay_frame.motion_scale_x = replay_frame.motion_scale_y = 1.0f;
    replay_frame.pre_exposure = 1.0f;
    replay_frame.sharpness = frame.sharpness;
    replay_frame.sharpen = frame.sharpen && frame.sharpness > 0.0f;
    replay_frame.reset = frame.reset;
    replay_frame.auto_exposure = frame.auto_exposure;
    // A rebuild destroys the set that the frames in flight, this command buffer's among them, use:
    // they finish first, and recording goes on in the command buffer the wait leaves.
    if (replay->Rebuilds(replay_frame) && !replay_ticks.empty()) {
        // Waiting here rather than inside the runner's callback matters: the command buffer is
        // handed over just below, and a later wait could submit it while it is being recorded.
        scheduler.Wait(replay_ticks.back());
    }
    replay_frame.command_buffer = Recording(frame.command_buffer, start_tick);
    if (!replay->Record(replay_frame)) {
        const std::string& error = replay->Error();
        // rfind at position 0 tests for a prefix: an error that begins with "missing" is fatal,
        // others may be retried on the next frame.
        Fail("FSR 4.1.1: " + error, error.rfind("missing", 0) == 0);
        return false;
    }
    replay_ticks.push_back(scheduler.CurrentTick());
    const std::string description = replay->Describe();
    // The description is printed when it changes, not every frame.
    if (description != replay_description) {
        replay_description = description;
        std::printf("Upscaler: FSR 4.1.1 replay, %s\n", description.c_str());
        std::fflush(stdout);
    }
    problem.clear();
    return true;
}

Fsr4Upscaler::Fsr4Upscaler(const Instance& instance, Scheduler& scheduler)
    : impl{std::make_unique<Impl>(instance, scheduler)} {}

// Defined here, where Impl is a complete type, as the unique_ptr needs to delete it.
Fsr4Upscaler::~Fsr4Upscaler() = default;

bool Fsr4Upscaler::Record(const Frame& frame) {
    return impl->Record(frame);
}

const char* Fsr4Upscaler::Problem() const {
    // The pointer refers to the stored string, so it is valid only until the next Record changes
    // or clears the message.
    return impl->problem.empty() ? nullptr : impl->problem.c_str();
}

bool Fsr4Upscaler::Fatal() const {
    return impl->fatal;
}

} // namespace Vulkan
