// The v07 model against a backend table that records every call: what creation makes, the jobs of
// a frame with their pipelines, slots, group counts and constant bytes, the ping-pong pair, the
// exposure clear, and what every failure leaves behind.
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fsr4/ffx_fsr4_assets.h"
#include "fsr4/ffx_fsr4_v07.h"
#include "tests/fsr4/fake_backend.h"

namespace {

using Fsr4Test::Call;
using Fsr4Test::FakeBackend;

// A made-up handle that is only compared, never used as a real command buffer. It is const and not
// constexpr because reinterpret_cast is not allowed in a constant expression.
const VkCommandBuffer COMMAND_BUFFER = reinterpret_cast<VkCommandBuffer>(uintptr_t{0xc0ffee});

// The view argument is a plain number stored as the handle, so a test can recognise which image
// reached the backend.
FfxFsr4Resource Image(uintptr_t view, uint32_t format, uint32_t width, uint32_t height, uint32_t state) {
    FfxFsr4Resource r{};
    r.handle = reinterpret_cast<void*>(view);
    r.kind = FFX_FSR4_RESOURCE_IMAGE_2D;
    r.format = format;
    r.width = width;
    r.height = height;
    r.depth = 1;
    r.mip_count = 1;
    r.state = state;
    return r;
}

// Indices the fake hands out: the ten internal resources first, then each frame's registrations.
enum Internal : int32_t { SCRATCH, WEIGHTS, HISTORY, P0, P1, B, C, EXPOSURE, SPD_COUNTER, SPD_LUMINANCE };

// Holds one model and the fake backend it was created over. A test calls Create() first, then
// Dispatch(), and reads the outcome from the recorded calls. The fake must outlive the model,
// because destroying the model calls into it; TearDown runs before the members go, which keeps
// that order.
class ModelDispatchTest : public ::testing::Test {
protected:
    static constexpr uint32_t OUTPUT_W = 1920, OUTPUT_H = 1080, RENDER_W = 1280, RENDER_H = 720;

    // Creates the model for a 1920x1080 output at most 1920x1080 render, and forgets the calls.
    void Create() {
        ffxFsr4V07SetBackendInterface(fake.Interface());
        const FfxFsr4V07CreateDesc desc{{FFX_FSR4_V07_CREATE, nullptr}, 33, OUTPUT_W, OUTPUT_H, OUTPUT_W, OUTPUT_H, 0};
        ASSERT_EQ(ffxFsr4V07CreateContext(&model, &desc.header, nullptr), FFX_FSR4_V07_OK);
        // Clearing the global table straight after creation means that each later dispatch has to
        // work from what the context itself kept.
        ffxFsr4V07SetBackendInterface(nullptr);
        // Only the log is emptied. The indices 0 to 9 stay taken, so the first frame's
        // registrations start at 10.
        fake.calls.clear();
    }

    void TearDown() override {
        // The pointer is null if the test made no model or has already destroyed it.
        if (model != nullptr) {
            ffxFsr4V07DestroyContext(&model, nullptr);
        }
    }

    // Builds a valid frame that tests then alter. The output size stays 0, which stands for the
    // maximum, and the four handles differ so that their order can be checked. The pre-exposure of
    // 2.0 differs from the 1.0 a new context starts with, so current and previous values cannot be
    // confused.
    FfxFsr4V07DispatchDesc Frame(bool auto_exposure, bool sharpen) const {
        FfxFsr4V07DispatchDesc d{};
        d.header = {FFX_FSR4_V07_DISPATCH, nullptr};
        d.command_buffer = COMMAND_BUFFER;
        d.color = Image(0x100, FFX_FSR4_FORMAT_R16G16B16A16_FLOAT, RENDER_W, RENDER_H, FFX_FSR4_STATE_COMPUTE_READ);
        d.depth = Image(0x200, FFX_FSR4_FORMAT_R32_FLOAT, RENDER_W, RENDER_H, FFX_FSR4_STATE_COMPUTE_READ);
        d.motion = Image(0x300, FFX_FSR4_FORMAT_R16G16_FLOAT, RENDER_W, RENDER_H, FFX_FSR4_STATE_COMPUTE_READ);
        d.output = Image(0x400, FFX_FSR4_FORMAT_R16G16B16A16_FLOAT, OUTPUT_W, OUTPUT_H,
                         FFX_FSR4_STATE_UNORDERED_ACCESS);
        d.jitter_x = 0.25f;
        d.jitter_y = -0.125f;
        d.motion_scale_x = 2.0f;
        d.motion_scale_y = 3.0f;
        d.render_width = RENDER_W;
        d.render_height = RENDER_H;
        d.enable_sharpening = sharpen ? 1 : 0;
        d.auto_exposure = auto_exposure ? 1 : 0;
        d.sharpness = 0.4f;
        d.pre_exposure = 2.0f;
        d.reset = 1;
        return d;
    }

    int32_t Dispatch(const FfxFsr4V07DispatchDesc& desc) {
        return ffxFsr4V07Dispatch(&model, &desc.header);
    }

    // Returns copies in scheduling order, so they stay valid after the log is cleared.
    std::vector<FfxFsr4Job> Jobs() const {
        std::vector<FfxFsr4Job> jobs;
        for (const Call* call : fake.Of("cbScheduleJob")) {
            jobs.push_back(call->job);
        }
        return jobs;
    }

    FakeBackend fake;
    FfxFsr4V07Context* model = nullptr;
};

// Reads a recorded constant block as a struct. A size mismatch fails the test but execution goes
// on, so the copy is limited to the shorter length; bytes not covered stay zero.
template <typename T>
T BlockOf(const Call& call) {
    T block{};
    EXPECT_EQ(call.bytes.size(), sizeof(T));
    std::memcpy(&block, call.bytes.data(), std::min(sizeof(T), call.bytes.size()));
    return block;
}

// Mirrors the main constant block. The float array holds, in pairs, the inverse output size,
// output over render, render over output, jitter, motion scale over render size, and then
// 1920x1080 twice for a full-size frame.
struct MainBlock {
    float f[14];
    uint32_t zero0[2];
    uint32_t padded_w, padded_h, reset, render_w, render_h;
    float pre_exposure, previous_pre_exposure;
    uint32_t sharpen;
    float sharpness;
    uint32_t zero1;
};
// 14 floats take 56 bytes and the 12 following 4-byte fields take 48, so padding or a missing
// field would break the build instead of shifting every later comparison.
static_assert(sizeof(MainBlock) == 104);

// The slots of a job that are not empty, as (slot, index) pairs.
std::vector<std::pair<uint32_t, int32_t>> Filled(const int32_t* slots, uint32_t count) {
    std::vector<std::pair<uint32_t, int32_t>> filled;
    // The position is kept along with the index, so a gap shows: slots {-1, 5} give the single
    // pair (1, 5).
    for (uint32_t i = 0; i < count; ++i) {
        if (slots[i] != -1) {
            filled.emplace_back(i, slots[i]);
        }
    }
    return filled;
}
using Slots = std::vector<std::pair<uint32_t, int32_t>>;

// The maximum render size of 1280x720 differs from the 1920x1080 output here, so the test can tell
// which of the two each resource is sized by.
TEST_F(ModelDispatchTest, CreationMakesTheInternalResourcesAndClearsThem) {
    ffxFsr4V07SetBackendInterface(fake.Interface());
    const FfxFsr4V07CreateDesc desc{{FFX_FSR4_V07_CREATE, nullptr}, 33, 1280, 720, 1920, 1080, 0};
    ASSERT_EQ(ffxFsr4V07CreateContext(&model, &desc.header, nullptr), FFX_FSR4_V07_OK);
    ffxFsr4V07SetBackendInterface(nullptr);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->flags, 33u);
    EXPECT_EQ(model->previous_pre_exposure, 1.0f);

    const auto created = fake.Of("cbCreateBackendCtx");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]->effect, FFX_FSR4_EFFECT_UPSCALE);
    EXPECT_EQ(fake.calls.front().op, "cbCreateBackendCtx");

    const auto resources = fake.Of("cbCreateRes");
    ASSERT_EQ(resources.size(), 10u);
    struct Expected {
        uint32_t kind, format, width, height;
        uint64_t bytes;
        bool data;
    };
    // The rows follow the order of the Internal enum. The full-size images take the output size,
    // while the 80x45 luminance image is a sixteenth of the render size: 1280 / 16 and 720 / 16.
    const Expected expected[10] = {
        {FFX_FSR4_RESOURCE_BUFFER, 0, 0, 0, 20880256, false},
        {FFX_FSR4_RESOURCE_BUFFER, 0, 0, 0, 89216, true},
        {FFX_FSR4_RESOURCE_IMAGE_2D, FFX_FSR4_FORMAT_R16G16B16A16_FLOAT, 1920, 1080, 0, false},
        {FFX_FSR4_RESOURCE_IMAGE_2D, FFX_FSR4_FORMAT_R8G8B8A8_UNORM, 1920, 1080, 0, false},
        {FFX_FSR4_RESOURCE_IMAGE_2D, FFX_FSR4_FORMAT_R8G8B8A8_UNORM, 1920, 1080, 0, false},
        {FFX_FSR4_RESOURCE_IMAGE_2D, FFX_FSR4_FORMAT_R16G16B16A16_FLOAT, 1920, 1080, 0, false},
        {FFX_FSR4_RESOURCE_IMAGE_2D, FFX_FSR4_FORMAT_R16G16B16A16_FLOAT, 1920, 1080, 0, false},
        {FFX_FSR4_RESOURCE_IMAGE_2D, FFX_FSR4_FORMAT_R32_FLOAT, 2, 1, 0, false},
        {FFX_FSR4_RESOURCE_IMAGE_2D, FFX_FSR4_FORMAT_R32_UINT, 1, 1, 0, false},
        {FFX_FSR4_RESOURCE_IMAGE_2D, FFX_FSR4_FORMAT_R32_FLOAT, 80, 45, 0, false},
    };
    for (uint32_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const FfxFsr4VkResourceDesc& d = resources[i]->desc;
        EXPECT_EQ(d.kind, expected[i].kind);
        EXPECT_EQ(d.format, expected[i].format);
        EXPECT_EQ(d.width, expected[i].width);
        EXPECT_EQ(d.height, expected[i].height);
        EXPECT_EQ(d.byte_size, expected[i].bytes);
        EXPECT_EQ(d.initial_data != nullptr, expected[i].data);
        // The fake numbers resources from 0, so equality shows that the model stores them in
        // creation order. The later slot checks depend on it.
        EXPECT_EQ(model->resources[i], i);
    }

    const std::vector<FfxFsr4Job> jobs = Jobs();
    ASSERT_EQ(jobs.size(), 7u);
    // Scheduling order, not enum order: the exposure image comes last because it is the one with a
    // different clear value.
    const int32_t cleared[7] = {HISTORY, P0, P1, B, C, SPD_COUNTER, EXPOSURE};
    for (uint32_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(jobs[i].kind, FFX_FSR4_JOB_CLEAR);
        EXPECT_EQ(jobs[i].clear.resource, cleared[i]);
        // 0x3f800000 is the bit pattern of 1.0f, so the exposure starts out neutral while the
        // other six resources start at zero.
        const uint32_t word = i == 6 ? 0x3f800000u : 0u;
        for (const uint32_t value : jobs[i].clear.value) {
            EXPECT_EQ(value, word);
        }
    }
    EXPECT_TRUE(fake.Of("cbRegisterRes").empty());
    // Creation only schedules the clears. Executing them needs a command buffer, which arrives
    // with a frame.
    EXPECT_TRUE(fake.Of("cbExecuteJobs").empty());
}

TEST_F(ModelDispatchTest, CreationRefusesBadRequests) {
    const FfxFsr4V07CreateDesc good{{FFX_FSR4_V07_CREATE, nullptr}, 33, 1920, 1080, 1920, 1080, 0};
    // A well-formed request without a backend gives the general error, not the parameter error
    // used for malformed requests below.
    EXPECT_EQ(ffxFsr4V07CreateContext(&model, &good.header, nullptr), FFX_FSR4_V07_ERROR) << "no backend set";

    ffxFsr4V07SetBackendInterface(fake.Interface());
    EXPECT_EQ(ffxFsr4V07CreateContext(nullptr, &good.header, nullptr), FFX_FSR4_V07_PARAMETER_ERROR);
    EXPECT_EQ(ffxFsr4V07CreateContext(&model, nullptr, nullptr), FFX_FSR4_V07_PARAMETER_ERROR);
    const FfxFsr4ChainHeader other{FFX_FSR4_V07_DISPATCH, nullptr};
    EXPECT_EQ(ffxFsr4V07CreateContext(&model, &other, nullptr), FFX_FSR4_V07_PARAMETER_ERROR);
    struct Sizes {
        uint32_t rw, rh, ow, oh;
    };
    // Covers a zero in three of the four sizes, then an output one past 7680 wide and one past
    // 4320 high.
    for (const Sizes s : {Sizes{0, 1080, 1920, 1080}, Sizes{1920, 0, 1920, 1080}, Sizes{1920, 1080, 0, 1080},
                          Sizes{1920, 1080, 7681, 1080}, Sizes{1920, 1080, 1920, 4321}}) {
        const FfxFsr4V07CreateDesc bad{{FFX_FSR4_V07_CREATE, nullptr}, 0, s.rw, s.rh, s.ow, s.oh, 0};
        EXPECT_EQ(ffxFsr4V07CreateContext(&model, &bad.header, nullptr), FFX_FSR4_V07_PARAMETER_ERROR);
    }
    // The create record is found anywhere in the chain.
    const FfxFsr4V07CreateDesc chained{{FFX_FSR4_V07_CREATE, nullptr}, 33, 1920, 1080, 1920, 1080, 0};
    // The head has a type that is not the create record, so creation must follow the next pointer
    // to find it.
    const FfxFsr4ChainHeader head{0x99, &chained};
    // Checked before the successful creation adds calls: a refused request must not reach the
    // backend at all.
    EXPECT_TRUE(fake.calls.empty());
    ASSERT_EQ(ffxFsr4V07CreateContext(&model, &head, nullptr), FFX_FSR4_V07_OK);
    ffxFsr4V07SetBackendInterface(nullptr);
}

// Makes one chosen backend call fail during creation and checks that a backend context is
// destroyed exactly when one had been made, and that the caller's pointer stays null.
TEST_F(ModelDispatchTest, CreationFailuresReleaseTheBackendContext) {
    struct Case {
        const char* op;
        uint32_t n;
        bool backend_made;
    };
    // The number says which call of that name fails. Resource 10 and job 7 are the last of their
    // kind, so they cover a failure after nearly everything has been built.
    const Case cases[] = {{"cbCreateBackendCtx", 1, false}, {"cbCreateRes", 1, true}, {"cbCreateRes", 10, true},
                          {"cbScheduleJob", 7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " #" + std::to_string(c.n));
        // A fresh fake for each case starts its call counts at zero and leaves the fixture's own
        // fake out of it.
        FakeBackend failing;
        failing.FailOn(c.op, c.n, FFX_FSR4_ERROR_BACKEND_API);
        ffxFsr4V07SetBackendInterface(failing.Interface());
        const FfxFsr4V07CreateDesc desc{{FFX_FSR4_V07_CREATE, nullptr}, 33, 1920, 1080, 1920, 1080, 0};
        FfxFsr4V07Context* failed = nullptr;
        EXPECT_EQ(ffxFsr4V07CreateContext(&failed, &desc.header, nullptr), FFX_FSR4_V07_ERROR);
        EXPECT_EQ(failed, nullptr);
        EXPECT_EQ(failing.Of("cbDestroyBackendCtx").size(), c.backend_made ? 1u : 0u);
    }
    // No model initializer in the Vulkan context.
    FakeBackend empty;
    // The missing initializer is noticed after the backend context exists but before any resource
    // is made, hence one destroy call and no resource calls.
    empty.SetInitializer({});
    ffxFsr4V07SetBackendInterface(empty.Interface());
    const FfxFsr4V07CreateDesc desc{{FFX_FSR4_V07_CREATE, nullptr}, 33, 1920, 1080, 1920, 1080, 0};
    FfxFsr4V07Context* failed = nullptr;
    EXPECT_EQ(ffxFsr4V07CreateContext(&failed, &desc.header, nullptr), FFX_FSR4_V07_ERROR);
    EXPECT_EQ(empty.Of("cbDestroyBackendCtx").size(), 1u);
    EXPECT_TRUE(empty.Of("cbCreateRes").empty());
    ffxFsr4V07SetBackendInterface(nullptr);
    // Points the shared pointer back at the fixture's fake, which outlives the local ones.
    FakeBackend::current = &fake;
}

// Auto exposure and sharpening are both on, which gives the longest frame: the exposure job, the
// pre pass, 12 middle passes, the post pass and sharpening, 16 jobs in all.
TEST_F(ModelDispatchTest, OneFrameSchedulesEveryPassInOrder) {
    Create();
    ASSERT_EQ(Dispatch(Frame(true, true)), FFX_FSR4_V07_OK);

    // Registrations first, in order, with the records as given.
    const auto registered = fake.Of("cbRegisterRes");
    ASSERT_EQ(registered.size(), 4u);
    const uintptr_t views[4] = {0x100, 0x200, 0x300, 0x400};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(registered[i]->resource.handle), views[i]);
        EXPECT_EQ(registered[i]->effect, 7u) << "the backend's effect id";
    }
    // These continue after the ten internal resources, in registration order.
    const int32_t color = 10, depth = 11, motion = 12, output = 13;

    const std::vector<std::string> ops = fake.Ops();
    // Three blocks are staged before any job because the first two jobs use them. The sharpening
    // block is staged just ahead of its own job. Execution comes once, after all jobs, and
    // unregistration is last.
    const std::vector<std::string> expected_ops = [] {
        std::vector<std::string> o(4, "cbRegisterRes");
        o.insert(o.end(), {"cbStageCbuf", "cbStageCbuf", "cbStageCbuf", "cbScheduleJob", "cbScheduleJob"});
        o.insert(o.end(), 12, "cbScheduleJob");
        o.insert(o.end(), {"cbScheduleJob", "cbStageCbuf", "cbScheduleJob", "cbExecuteJobs", "cbUnregisterRes"});
        return o;
    }();
    EXPECT_EQ(ops, expected_ops);

    const std::vector<FfxFsr4Job> jobs = Jobs();
    ASSERT_EQ(jobs.size(), 16u);
    FfxFsr4Dot4Schedule dot4{};
    // The expected group counts come from the library's own schedule builder for the output size.
    // The test therefore checks that each entry reaches the right job, not the arithmetic behind
    // it.
    ASSERT_TRUE(ffxFsr4BuildDot4Schedule(OUTPUT_W, OUTPUT_H, &dot4));
    const auto staged = fake.Of("cbStageCbuf");
    ASSERT_EQ(staged.size(), 4u);
    const FfxFsr4StagedConstants main_block = staged[0]->staged, weights = staged[1]->staged,
                                 spd_block = staged[2]->staged, rcas_block = staged[3]->staged;
    EXPECT_EQ(weights.size, 1024u);
    EXPECT_EQ(staged[1]->bytes, std::vector<uint8_t>(1024, 0x3c));

    // Offset and size tie a job to one particular staged block, so a job given the wrong block
    // fails even though a block was bound.
    const auto expect_constants = [](const FfxFsr4ComputeJob& job, std::vector<FfxFsr4StagedConstants> blocks) {
        ASSERT_EQ(job.constant_buffer_count, blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(job.constants[i].offset, blocks[i].offset);
            EXPECT_EQ(job.constants[i].size, blocks[i].size);
        }
    };
    for (const FfxFsr4Job& job : jobs) {
        EXPECT_EQ(job.kind, FFX_FSR4_JOB_COMPUTE);
    }

    const FfxFsr4ComputeJob& spd = jobs[0].compute;
    // The group counts fit 64-pixel tiles over the render size: 1280 / 64 = 20, and 720 / 64 =
    // 11.25 rounded up to 12.
    EXPECT_EQ(spd.pipeline_index, 16u);
    EXPECT_EQ(spd.x, 20u);
    EXPECT_EQ(spd.y, 12u);
    EXPECT_EQ(spd.z, 1u);
    EXPECT_EQ(Filled(spd.image_inputs, spd.image_input_count), (Slots{{0, color}}));
    EXPECT_EQ(spd.image_input_count, 1u);
    EXPECT_EQ(Filled(spd.image_outputs, spd.image_output_count),
              (Slots{{0, SPD_COUNTER}, {1, SPD_LUMINANCE}, {2, EXPOSURE}}));
    expect_constants(spd, {spd_block});

    const FfxFsr4ComputeJob& pre = jobs[1].compute;
    EXPECT_EQ(pre.pipeline_index, 1u);
    EXPECT_EQ(pre.x, dot4.dispatch[0][0]);
    EXPECT_EQ(pre.y, dot4.dispatch[0][1]);
    // A slot count is the highest used slot plus one, not the number of bound images: slot 6 gives
    // 7 although slot 5 is empty. The outputs likewise count 4 with only slot 3 filled.
    EXPECT_EQ(pre.image_input_count, 7u);
    EXPECT_EQ(Filled(pre.image_inputs, pre.image_input_count),
              (Slots{{0, HISTORY}, {1, motion}, {2, depth}, {3, color}, {4, P0}, {6, EXPOSURE}}));
    EXPECT_EQ(pre.image_output_count, 4u);
    EXPECT_EQ(Filled(pre.image_outputs, pre.image_output_count), (Slots{{3, B}}));
    EXPECT_EQ(pre.buffer_input_count, 0u);
    EXPECT_EQ(Filled(pre.buffer_outputs, pre.buffer_output_count), (Slots{{0, SCRATCH}}));
    EXPECT_EQ(pre.buffer_output_slot, 11u);
    expect_constants(pre, {main_block, weights});

    // Pass k is job k + 1, runs pipeline k + 1 and uses schedule entry k, so k = 12 is jobs[13]
    // with pipeline 13. These passes bind no images or constants and work on the scratch buffer,
    // which is both input and output.
    for (uint32_t k = 1; k <= 12; ++k) {
        SCOPED_TRACE(k);
        const FfxFsr4ComputeJob& pass = jobs[1 + k].compute;
        EXPECT_EQ(pass.pipeline_index, k + 1);
        EXPECT_EQ(pass.x, dot4.dispatch[k][0]);
        EXPECT_EQ(pass.y, dot4.dispatch[k][1]);
        EXPECT_EQ(pass.z, 1u);
        EXPECT_EQ(pass.image_input_count + pass.image_output_count, 0u);
        EXPECT_EQ(Filled(pass.buffer_inputs, pass.buffer_input_count), (Slots{{0, SCRATCH}, {1, WEIGHTS}}));
        EXPECT_EQ(Filled(pass.buffer_outputs, pass.buffer_output_count), (Slots{{0, SCRATCH}, {1, SCRATCH}}));
        EXPECT_EQ(pass.constant_buffer_count, 0u);
    }

    // Reads the B image that the pre pass wrote. With sharpening on, its color result goes to C,
    // and the next job reads C and writes the frame's output.
    const FfxFsr4ComputeJob& post = jobs[14].compute;
    EXPECT_EQ(post.pipeline_index, 14u);
    EXPECT_EQ(post.x, dot4.dispatch[13][0]);
    EXPECT_EQ(post.image_input_count, 10u);
    EXPECT_EQ(Filled(post.image_inputs, post.image_input_count), (Slots{{3, color}, {6, EXPOSURE}, {9, B}}));
    EXPECT_EQ(post.image_output_count, 7u);
    EXPECT_EQ(Filled(post.image_outputs, post.image_output_count), (Slots{{1, HISTORY}, {2, C}, {6, P1}}));
    // The scratch buffer is listed as an output here too, although this pass takes the network
    // result from it.
    EXPECT_EQ(Filled(post.buffer_outputs, post.buffer_output_count), (Slots{{0, SCRATCH}}));
    EXPECT_EQ(post.buffer_output_slot, 11u);
    expect_constants(post, {main_block});

    const FfxFsr4ComputeJob& rcas = jobs[15].compute;
    EXPECT_EQ(rcas.pipeline_index, 15u);
    EXPECT_EQ(rcas.x, dot4.dispatch[14][0]);
    EXPECT_EQ(rcas.image_input_count, 19u);
    EXPECT_EQ(Filled(rcas.image_inputs, rcas.image_input_count), (Slots{{6, EXPOSURE}, {18, C}}));
    EXPECT_EQ(rcas.image_output_count, 12u);
    EXPECT_EQ(Filled(rcas.image_outputs, rcas.image_output_count), (Slots{{11, output}}));
    expect_constants(rcas, {rcas_block});

    const auto executed = fake.Of("cbExecuteJobs");
    ASSERT_EQ(executed.size(), 1u);
    // All 16 jobs go to the frame's command buffer in one call, and unregistration receives the
    // same one.
    EXPECT_EQ(executed[0]->cmd, COMMAND_BUFFER);
    EXPECT_EQ(fake.Of("cbUnregisterRes")[0]->cmd, COMMAND_BUFFER);
}

// Blocks are staged in the order main, pre-pass weights, exposure, sharpening. The indices into
// the staged list below rely on that order.
TEST_F(ModelDispatchTest, ConstantBlocksCarryTheFrame) {
    Create();
    ASSERT_EQ(Dispatch(Frame(true, true)), FFX_FSR4_V07_OK);
    const auto staged = fake.Of("cbStageCbuf");
    ASSERT_EQ(staged.size(), 4u);

    const MainBlock m = BlockOf<MainBlock>(*staged[0]);
    const float expected_f[14] = {1.0f / 1920, 1.0f / 1080, 1920.0f / 1280, 1080.0f / 720,
                                  1280.0f / 1920, 720.0f / 1080, 0.25f, -0.125f,
                                  2.0f / 1280, 3.0f / 720, 1920, 1080, 1920, 1080};
    for (uint32_t i = 0; i < 14; ++i) {
        EXPECT_EQ(m.f[i], expected_f[i]) << "float " << i;
    }
    // OR-ing the reserved words checks all of them at once, since the result is zero only if each
    // is.
    EXPECT_EQ(m.zero0[0] | m.zero0[1] | m.zero1, 0u);
    EXPECT_EQ(m.padded_w, 1920u);
    EXPECT_EQ(m.padded_h, 1080u);
    EXPECT_EQ(m.reset, 1u);
    EXPECT_EQ(m.render_w, 1280u);
    EXPECT_EQ(m.render_h, 720u);
    EXPECT_EQ(m.pre_exposure, 2.0f);
    EXPECT_EQ(m.previous_pre_exposure, 1.0f);
    EXPECT_EQ(m.sharpen, 1u);
    EXPECT_EQ(m.sharpness, 0.4f);

    struct SpdBlock {
        uint32_t mips, groups, zero0[2];
        float inv_w, inv_h, pre_exposure;
        uint32_t zero1;
    };
    const SpdBlock spd = BlockOf<SpdBlock>(*staged[2]);
    // The 240 groups are the 20 by 12 of the exposure job, and 10 fits a 1280-pixel side, which
    // lies between 2^10 and 2^11.
    EXPECT_EQ(spd.mips, 10u);
    EXPECT_EQ(spd.groups, 240u);
    EXPECT_EQ(spd.zero0[0] | spd.zero0[1] | spd.zero1, 0u);
    EXPECT_EQ(spd.inv_w, 1.0f / 1280);
    EXPECT_EQ(spd.inv_h, 1.0f / 720);
    EXPECT_EQ(spd.pre_exposure, 2.0f);

    struct RcasBlock {
        float k;
        uint32_t k_half, zero0[2];
        float pre_exposure;
        uint32_t zero1[3];
    };
    const RcasBlock rcas = BlockOf<RcasBlock>(*staged[3]);
    // The values in this test follow K = 2^(2 * (sharpness - 1)). Sharpness 0.4 gives 2^-1.2,
    // about 0.4353; 1.5 is clamped to 1 and gives 1.0. This comparison allows a few units of
    // rounding, while the exact powers of two below do not need it.
    EXPECT_FLOAT_EQ(rcas.k, std::exp2(-1.2f));
    // 0.4353 is 1.7411 * 2^-2, and 0.7411 * 1024 = 758.9 is cut to 758 (0x2f6), giving 0x36f6.
    // Rounding would have given 0x36f7.
    EXPECT_EQ(rcas.k_half, 0x36f636f6u) << "truncated half in both halves";
    EXPECT_EQ(rcas.zero0[0] | rcas.zero0[1] | rcas.zero1[0] | rcas.zero1[1] | rcas.zero1[2], 0u);
    EXPECT_EQ(rcas.pre_exposure, 2.0f);

    // The second frame carries the first's pre-exposure; a non-positive one is sent as 1.0; the
    // sharpness is clamped into K only.
    fake.calls.clear();
    // Without auto exposure no exposure block is staged, so the sharpening block moves from index
    // 3 to index 2.
    FfxFsr4V07DispatchDesc next = Frame(false, true);
    next.pre_exposure = 0.0f;
    next.sharpness = 1.5f;
    next.reset = 0;
    ASSERT_EQ(Dispatch(next), FFX_FSR4_V07_OK);
    const auto again = fake.Of("cbStageCbuf");
    ASSERT_EQ(again.size(), 3u) << "main, weights and sharpening blocks";
    const MainBlock m2 = BlockOf<MainBlock>(*again[0]);
    EXPECT_EQ(m2.pre_exposure, 1.0f);
    EXPECT_EQ(m2.previous_pre_exposure, 2.0f);
    EXPECT_EQ(m2.reset, 0u);
    EXPECT_EQ(m2.sharpness, 1.5f);
    const RcasBlock r2 = BlockOf<RcasBlock>(*again[2]);
    EXPECT_EQ(r2.k, 1.0f);
    EXPECT_EQ(r2.k_half, 0x3c003c00u);
    EXPECT_EQ(r2.pre_exposure, 1.0f);

    // Sharpness 0 gives a quarter; 0.5 gives a half.
    for (const auto& [sharpness, k, half] : {std::tuple{0.0f, 0.25f, 0x34003400u}, std::tuple{0.5f, 0.5f, 0x38003800u}}) {
        fake.calls.clear();
        FfxFsr4V07DispatchDesc frame = Frame(false, true);
        frame.sharpness = sharpness;
        ASSERT_EQ(Dispatch(frame), FFX_FSR4_V07_OK);
        const RcasBlock r = BlockOf<RcasBlock>(*fake.Of("cbStageCbuf")[2]);
        EXPECT_EQ(r.k, k);
        EXPECT_EQ(r.k_half, half);
    }
}

// Runs six frames on one model, because both behaviours depend on the frame before. The read and
// written images swap on every frame, whatever the exposure mode is.
TEST_F(ModelDispatchTest, PingPongAlternatesAndExposureClearsOnce) {
    Create();
    struct Step {
        bool auto_exposure;
        bool spd_job;
        bool exposure_clear;
        int32_t read, written;
    };
    // The exposure clear is due only on the first frame after auto exposure is turned off, when
    // the image still holds a computed value. The third frame needs none because the second
    // already reset it to 1.0; the last frame needs one again.
    const Step steps[] = {
        {true, true, false, P0, P1}, {false, false, true, P1, P0}, {false, false, false, P0, P1},
        {true, true, false, P1, P0}, {true, true, false, P0, P1},  {false, false, true, P1, P0},
    };
    int frame = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(frame++);
        fake.calls.clear();
        ASSERT_EQ(Dispatch(Frame(step.auto_exposure, false)), FFX_FSR4_V07_OK);
        const std::vector<FfxFsr4Job> jobs = Jobs();
        bool spd = false, clear = false;
        const FfxFsr4ComputeJob* pre = nullptr;
        const FfxFsr4ComputeJob* post = nullptr;
        // Jobs are found by pipeline index and not by position, as the exposure job or clear at
        // the front is not there in every frame.
        for (const FfxFsr4Job& job : jobs) {
            if (job.kind == FFX_FSR4_JOB_CLEAR) {
                EXPECT_EQ(job.clear.resource, EXPOSURE);
                EXPECT_EQ(job.clear.value[0], 0x3f800000u);
                clear = true;
            } else if (job.compute.pipeline_index == 16) {
                spd = true;
            } else if (job.compute.pipeline_index == 1) {
                pre = &job.compute;
            } else if (job.compute.pipeline_index == 14) {
                post = &job.compute;
            }
        }
        EXPECT_EQ(spd, step.spd_job);
        EXPECT_EQ(clear, step.exposure_clear);
        // The pre pass, 12 middle passes and the post pass make 14; an exposure job or an exposure
        // clear adds one, never both.
        EXPECT_EQ(jobs.size(), 14u + (spd || clear ? 1u : 0u)) << "no sharpening pass";
        ASSERT_NE(pre, nullptr);
        ASSERT_NE(post, nullptr);
        EXPECT_EQ(pre->image_inputs[4], step.read);
        EXPECT_EQ(post->image_outputs[6], step.written);
        // Without sharpening the post pass writes the output itself.
        EXPECT_EQ(post->image_outputs[2], fake.Of("cbRegisterRes")[3]->index);
    }
}

TEST_F(ModelDispatchTest, ParameterErrorsRegisterNothing) {
    Create();
    FfxFsr4V07DispatchDesc base = Frame(false, false);
    // Each copy differs from a valid frame in a single field, so a refusal can only come from that
    // field. The context's maximum is 1920x1080 for render and output alike.
    std::vector<FfxFsr4V07DispatchDesc> bad(6, base);
    bad[0].render_width = 1921;
    bad[1].render_height = 1081;
    bad[2].render_width = 0;
    bad[3].output_width = 1928;
    bad[4].output_height = 1088;
    bad[5].command_buffer = VK_NULL_HANDLE;
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Dispatch(bad[i]), FFX_FSR4_V07_PARAMETER_ERROR);
    }
    EXPECT_EQ(ffxFsr4V07Dispatch(nullptr, &base.header), FFX_FSR4_V07_PARAMETER_ERROR);
    EXPECT_EQ(ffxFsr4V07Dispatch(&model, nullptr), FFX_FSR4_V07_PARAMETER_ERROR);
    const FfxFsr4ChainHeader other{FFX_FSR4_V07_CREATE, nullptr};
    EXPECT_EQ(ffxFsr4V07Dispatch(&model, &other), FFX_FSR4_V07_PARAMETER_ERROR);
    FfxFsr4V07Context* none = nullptr;
    // A valid pointer to a null context is refused just like a null pointer.
    EXPECT_EQ(ffxFsr4V07Dispatch(&none, &base.header), FFX_FSR4_V07_PARAMETER_ERROR);
    // Refusal happens before the first registration, so there is nothing to unregister either.
    EXPECT_TRUE(fake.calls.empty());

    // An output size of 0 means the maximum; a smaller output is scheduled by its own size.
    base.output_width = 0;
    base.output_height = 0;
    EXPECT_EQ(Dispatch(base), FFX_FSR4_V07_OK);
    fake.calls.clear();
    base.output_width = 1280;
    base.output_height = 720;
    ASSERT_EQ(Dispatch(base), FFX_FSR4_V07_OK);
    // With a 1280x720 output the inverse size and the padded width follow the frame, while the
    // stored maximum does not change.
    const MainBlock m = BlockOf<MainBlock>(*fake.Of("cbStageCbuf")[0]);
    EXPECT_EQ(m.padded_w, 1280u);
    EXPECT_EQ(m.f[0], 1.0f / 1280);
    EXPECT_EQ(m.f[10], 1920.0f) << "the maximum stays the context's";
}

// Breaks one backend call per case in a full frame and checks the cleanup. A failure at any of
// these points must still end in one unregistration on the frame's command buffer.
TEST_F(ModelDispatchTest, FailuresUnregisterAndReport) {
    Create();
    struct Case {
        const char* op;
        uint32_t n;
        bool executed;
    };
    // The flag says whether execution was reached. It is true only where execution itself fails; a
    // failure in registering, staging or scheduling must keep the incomplete job list from
    // running.
    const Case cases[] = {
        {"cbRegisterRes", 1, false}, {"cbRegisterRes", 4, false}, {"cbStageCbuf", 1, false},
        {"cbStageCbuf", 2, false},   {"cbStageCbuf", 3, false},   {"cbScheduleJob", 1, false},
        {"cbScheduleJob", 15, false}, {"cbExecuteJobs", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " #" + std::to_string(c.n));
        FakeBackend failing;
        ffxFsr4V07SetBackendInterface(failing.Interface());
        const FfxFsr4V07CreateDesc desc{{FFX_FSR4_V07_CREATE, nullptr}, 33, 1920, 1080, 1920, 1080, 0};
        FfxFsr4V07Context* context = nullptr;
        ASSERT_EQ(ffxFsr4V07CreateContext(&context, &desc.header, nullptr), FFX_FSR4_V07_OK);
        ffxFsr4V07SetBackendInterface(nullptr);
        failing.calls.clear();
        // The fake's count includes the 7 clears scheduled at creation, even though the log was
        // emptied. Job 15 of the frame is therefore its 22nd scheduling call, the post pass.
        failing.FailOn(c.op, c.n + (std::string(c.op) == "cbScheduleJob" ? 7 : 0), FFX_FSR4_ERROR_INVALID_ARGUMENT);
        const FfxFsr4V07DispatchDesc frame = Frame(true, true);
        EXPECT_EQ(ffxFsr4V07Dispatch(&context, &frame.header), FFX_FSR4_V07_ERROR);
        const auto unregistered = failing.Of("cbUnregisterRes");
        ASSERT_EQ(unregistered.size(), 1u);
        EXPECT_EQ(unregistered[0]->cmd, COMMAND_BUFFER);
        EXPECT_EQ(failing.Of("cbExecuteJobs").size(), c.executed ? 1u : 0u);
        EXPECT_EQ(failing.calls.back().op, "cbUnregisterRes");
        // A failed frame does not flip the ping-pong pair or carry its exposure.
        EXPECT_EQ(context->ping_pong, 0u);
        // Still the creation value, not the 2.0 the failed frame carried, so a retry sees the same
        // history as the first attempt.
        EXPECT_EQ(context->previous_pre_exposure, 1.0f);
        EXPECT_EQ(context->previous_auto_exposure, 0u);
        // The context is destroyed while its own fake is still in scope.
        ffxFsr4V07DestroyContext(&context, nullptr);
    }
    FakeBackend::current = &fake;

    // Missing or wrongly sized pre-pass weights fail after registration.
    for (const size_t size : {size_t{0}, size_t{1023}, size_t{1025}}) {
        SCOPED_TRACE(size);
        fake.SetWeights(std::vector<uint8_t>(size, 1));
        fake.calls.clear();
        EXPECT_EQ(Dispatch(Frame(false, false)), FFX_FSR4_V07_ERROR);
        EXPECT_EQ(fake.Of("cbRegisterRes").size(), 4u);
        EXPECT_EQ(fake.Of("cbUnregisterRes").size(), 1u);
        EXPECT_TRUE(fake.Of("cbExecuteJobs").empty());
    }
    // A null image handle fails before the backend sees it.
    fake.SetWeights(std::vector<uint8_t>(1024, 1));
    fake.calls.clear();
    FfxFsr4V07DispatchDesc frame = Frame(false, false);
    frame.motion.handle = nullptr;
    EXPECT_EQ(Dispatch(frame), FFX_FSR4_V07_ERROR);
    // Motion is the third image, so color and depth had been registered by then and still have to
    // be released.
    EXPECT_EQ(fake.Of("cbRegisterRes").size(), 2u);
    EXPECT_EQ(fake.Of("cbUnregisterRes").size(), 1u);
    // An unregistration failure after a good execution is a failure too.
    fake.calls.clear();
    fake.FailNext("cbUnregisterRes", FFX_FSR4_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(Dispatch(Frame(false, false)), FFX_FSR4_V07_ERROR);
    // The frame's work was already recorded at that point; the caller gets an error all the same.
    EXPECT_EQ(fake.Of("cbExecuteJobs").size(), 1u);
}

// Debug index 0 maps to the history image and 1 to the B image; any lookup that yields nothing
// usable returns 0.
TEST_F(ModelDispatchTest, DebugResourcesAndDestruction) {
    Create();
    FfxFsr4Resource record{};
    ASSERT_EQ(ffxFsr4GetDebugResource(&model, 0, &record), 1);
    EXPECT_EQ(record.handle, fake.debug_handle);
    EXPECT_EQ(record.width, 64u);
    EXPECT_EQ(record.height, 32u);
    EXPECT_EQ(fake.Of("cbGetRes")[0]->index, HISTORY);
    ASSERT_EQ(ffxFsr4GetDebugResource(&model, 1, &record), 1);
    EXPECT_EQ(fake.Of("cbGetRes")[1]->index, B);
    EXPECT_EQ(ffxFsr4GetDebugResource(&model, 2, &record), 0);
    // A record with zero width counts as no resource, even though the index is valid.
    fake.debug_width = 0;
    EXPECT_EQ(ffxFsr4GetDebugResource(&model, 0, &record), 0);
    EXPECT_EQ(ffxFsr4V07Configure(&model, nullptr), FFX_FSR4_V07_OK);

    fake.calls.clear();
    ASSERT_EQ(ffxFsr4V07DestroyContext(&model, nullptr), FFX_FSR4_V07_OK);
    EXPECT_EQ(model, nullptr);
    // One backend call is the whole teardown; the internal resources are not released one by one.
    EXPECT_EQ(fake.Ops(), std::vector<std::string>{"cbDestroyBackendCtx"});
    // The first destroy nulled the caller's pointer, so a repeat is reported as a parameter error
    // and does not release the context twice.
    EXPECT_EQ(ffxFsr4V07DestroyContext(&model, nullptr), FFX_FSR4_V07_PARAMETER_ERROR);
    EXPECT_EQ(ffxFsr4V07DestroyContext(nullptr, nullptr), FFX_FSR4_V07_PARAMETER_ERROR);
}

} // namespace
