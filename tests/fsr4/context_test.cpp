// The FSR 4 Vulkan context and its backend operations on the software driver: creation and its
// feature requirement, the frame ring, external image states, resources, constants and jobs.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fsr4/ffx_fsr4_vk.h"
#include "tests/fsr4/fsr4_device.h"
#include "tests/fsr4/test_shaders.h"

namespace {

using Fsr4Test::ContextBlock;
using Fsr4Test::FeatureBypass;
using Fsr4Test::Fsr4Device;
using Fsr4Test::TestImage;

// Compares raw bytes, padding included, so a function pointer added to the table later is covered
// without a change here. Tests fill the table with 0x55 first; a failed creation must clear all of
// it so that no stale operation can be called.
bool AllZero(const FfxFsr4VkBackendInterface& backend) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&backend);
    for (size_t i = 0; i < sizeof(backend); ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// GoogleTest builds a new fixture for each test, so no test sees another's device state. A
// ContextBlock is a local of the test body and is therefore gone before the device member is
// destroyed.
class Fsr4ContextTest : public ::testing::Test {
protected:
    Fsr4Device device;
};

// The one test without a FeatureBypass: creation runs its real feature check here and stops at it.
// The tests that need a working context hold a bypass for their whole body.
TEST_F(Fsr4ContextTest, TheSoftwareDriverLacksTheModelsFeatures) {
    ContextBlock block{device};
    std::memset(&block.backend, 0x55, sizeof(block.backend));
    EXPECT_EQ(block.Create(), VK_ERROR_FEATURE_NOT_PRESENT);
    EXPECT_TRUE(AllZero(block.backend));
    // The size is pinned because callers allocate this memory themselves; the case that is one
    // byte short in the next test relies on the same number.
    EXPECT_EQ(ffxFsr4VkGetScratchMemorySize(), 3881728u);
}

// Each case starts from a block that would succeed and breaks one thing, so the expected error can
// only come from that change. Shader faults report an invalid shader, and missing handles, memory
// or model data report failed initialization.
TEST_F(Fsr4ContextTest, CreationChecksItsArguments) {
    FeatureBypass bypass;
    FfxFsr4VkBackendInterface backend{};
    EXPECT_EQ(ffxFsr4VkCreateContext(nullptr, &backend), VK_ERROR_INITIALIZATION_FAILED);
    struct Case {
        const char* name;
        void (*change)(ContextBlock&);
        VkResult expected;
    };
    // The first word is the SPIR-V magic number, so the blob fails for its length of 6, which
    // isn't a multiple of 4. The array is static because a lambda that is converted to a function
    // pointer can't capture a local.
    static const uint32_t six_bytes[2] = {0x07230203, 0};
    const Case cases[] = {
        {"memory one byte short", [](ContextBlock& b) { b.info.context_memory_size = 3881727; },
         VK_ERROR_INITIALIZATION_FAILED},
        {"no device", [](ContextBlock& b) { b.info.device = VK_NULL_HANDLE; }, VK_ERROR_INITIALIZATION_FAILED},
        {"no physical device", [](ContextBlock& b) { b.info.physical_device = VK_NULL_HANDLE; },
         VK_ERROR_INITIALIZATION_FAILED},
        {"a 6-byte blob", [](ContextBlock& b) { b.info.shaders[3] = {six_bytes, 6, "main"}; },
         VK_ERROR_INVALID_SHADER_NV},
        {"a size without code", [](ContextBlock& b) { b.info.shaders[14] = {nullptr, 4, "main"}; },
         VK_ERROR_INVALID_SHADER_NV},
        {"code of size 0", [](ContextBlock& b) { b.info.shaders[14].size = 0; }, VK_ERROR_INVALID_SHADER_NV},
        {"a blob against its index's rules", [](ContextBlock& b) { b.info.shaders[0] = Fsr4Test::TestShader(1); },
         VK_ERROR_INVALID_SHADER_NV},
        {"a combined image-sampler", [](ContextBlock& b) { b.info.shaders[0] = Fsr4Test::CombinedSamplerShader(); },
         VK_ERROR_INVALID_SHADER_NV},
        {"initializer without a size", [](ContextBlock& b) { b.info.model_initializer_size = 0; },
         VK_ERROR_INITIALIZATION_FAILED},
        {"weights size without data", [](ContextBlock& b) { b.info.pre_pass_weights = nullptr; },
         VK_ERROR_INITIALIZATION_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContextBlock block{device};
        c.change(block);
        // The fill comes right before creation, so zeros afterwards can only be the work of the
        // failed call.
        std::memset(&block.backend, 0x55, sizeof(block.backend));
        EXPECT_EQ(block.Create(), c.expected);
        EXPECT_TRUE(AllZero(block.backend));
    }
    // Absent blobs are allowed at creation, and so is absent model data.
    ContextBlock block{device};
    // Code and size are cleared together. That makes a blob absent, which is allowed, whereas one
    // without the other was refused above.
    block.info.shaders[14] = {};
    block.info.model_initializer = nullptr;
    block.info.model_initializer_size = 0;
    ASSERT_EQ(block.Create(), VK_SUCCESS);
    // The 99 shows that the getter writes a size of 0 even when it has no data to return.
    uint64_t size = 99;
    EXPECT_EQ(ffxFsr4VkGetModelInitializer(&block.backend, &size), nullptr);
    EXPECT_EQ(size, 0u);
    const void* weights = ffxFsr4VkGetPrePassWeights(&block.backend, &size);
    ASSERT_NE(weights, nullptr);
    EXPECT_EQ(size, 1024u);
    EXPECT_NE(weights, block.weights.data()) << "the context keeps its own copy";
    EXPECT_EQ(std::memcmp(weights, block.weights.data(), 1024), 0);
    EXPECT_EQ(block.backend.context_memory, block.memory.data());
    EXPECT_EQ(block.backend.context_memory_size, block.memory.size());
    EXPECT_NE(block.backend.context, nullptr);
}

// Walks the ring through its states. A slot is taken by beginning a frame and stays taken after
// execution has closed that frame; only retiring frees it. That is why three frames can be
// recorded before the first retirement and the fourth has to wait.
TEST_F(Fsr4ContextTest, ThreeFramesInFlight) {
    FeatureBypass bypass;
    ContextBlock block{device};
    ASSERT_EQ(block.Create(), VK_SUCCESS);
    FfxFsr4VkBackendInterface* b = &block.backend;
    FfxFsr4StagedConstants staged{};
    const uint8_t data[4] = {};
    for (uint64_t frame = 1; frame <= 3; ++frame) {
        ASSERT_EQ(ffxFsr4VkBeginFrame(b, frame), VK_SUCCESS);
        // The number is higher than any used so far, so the refusal comes from the open frame and
        // not from a number that runs backwards.
        EXPECT_EQ(ffxFsr4VkBeginFrame(b, frame + 10), VK_ERROR_VALIDATION_FAILED_EXT) << "a frame is open";
        ASSERT_EQ(b->cbStageCbuf(b, data, 4, &staged), FFX_FSR4_OK);
        // Segments are 524288 bytes long: frame 1 starts at 0, frame 2 at 524288 and frame 3 at
        // 1048576.
        EXPECT_EQ(staged.offset, (frame - 1) * 524288) << "each slot its own segment";
        // No job is queued, so even an empty execution closes the frame, and the next round can
        // begin one.
        ASSERT_EQ(b->cbExecuteJobs(b, device.Cmd(), 0), FFX_FSR4_OK) << "execution closes the frame";
    }
    device.Submit();
    // Not ready is a separate answer from the validation error above: no frame is open, but all
    // three slots are still held, and the caller can try again after retiring one.
    EXPECT_EQ(ffxFsr4VkBeginFrame(b, 4), VK_NOT_READY);
    // Frees only the first slot; frames 2 and 3 keep theirs, so frame 4 must reuse segment 0.
    ASSERT_EQ(ffxFsr4VkRetireFrame(b, 1), VK_SUCCESS);
    ASSERT_EQ(ffxFsr4VkBeginFrame(b, 4), VK_SUCCESS);
    ASSERT_EQ(b->cbStageCbuf(b, data, 4, &staged), FFX_FSR4_OK);
    EXPECT_EQ(staged.offset, 0u) << "the retired first slot again";
    // Retiring below the open frame is refused and closes nothing.
    EXPECT_EQ(ffxFsr4VkRetireFrame(b, 3), VK_ERROR_VALIDATION_FAILED_EXT);
    // These two calls prove that frame 4 is still open after the refused retirement: a new frame
    // is rejected, and staging still works.
    EXPECT_EQ(ffxFsr4VkBeginFrame(b, 5), VK_ERROR_VALIDATION_FAILED_EXT);
    EXPECT_EQ(b->cbStageCbuf(b, data, 4, &staged), FFX_FSR4_OK);
    // Retiring the open frame closes it and frees every slot at or below it.
    ASSERT_EQ(ffxFsr4VkRetireFrame(b, 4), VK_SUCCESS);
    EXPECT_EQ(b->cbStageCbuf(b, data, 4, &staged), FFX_FSR4_ERROR_INVALID_ARGUMENT);
    // Three more frames run without execution: each is closed by its own retirement, while naming
    // the frame before it is refused as long as the newer one is open.
    for (uint64_t frame = 5; frame <= 7; ++frame) {
        EXPECT_EQ(ffxFsr4VkBeginFrame(b, frame), VK_SUCCESS);
        EXPECT_EQ(ffxFsr4VkRetireFrame(b, frame - 1), VK_ERROR_VALIDATION_FAILED_EXT);
        EXPECT_EQ(ffxFsr4VkRetireFrame(b, frame), VK_SUCCESS);
    }
    EXPECT_EQ(ffxFsr4VkBeginFrame(nullptr, 1), VK_ERROR_INITIALIZATION_FAILED);
}

// States are kept in a table of eight entries with the view as key. The test fills the table,
// replaces an entry, and then checks the refusals while it is still full.
TEST_F(Fsr4ContextTest, ExternalImageStates) {
    FeatureBypass bypass;
    ContextBlock block{device};
    ASSERT_EQ(block.Create(), VK_SUCCESS);
    FfxFsr4VkBackendInterface* b = &block.backend;
    TestImage image = device.MakeImage(vk::Format::eR16G16B16A16Sfloat, 4, 4);
    FfxFsr4VkExternalImageState state = Fsr4Device::Declared(image, false);
    for (uintptr_t view = 1; view <= 8; ++view) {
        // The views are made-up numbers, so a declaration may use a view only as a key and must
        // not pass it to the driver.
        state.view = reinterpret_cast<VkImageView>(view);
        EXPECT_EQ(ffxFsr4VkSetExternalImageState(b, &state), VK_SUCCESS) << view;
    }
    state.view = reinterpret_cast<VkImageView>(uintptr_t{9});
    EXPECT_EQ(ffxFsr4VkSetExternalImageState(b, &state), VK_ERROR_OUT_OF_POOL_MEMORY);
    // View 3 is already in the full table, so this succeeds only if the lookup for an existing
    // entry comes before the search for a free one.
    state.view = reinterpret_cast<VkImageView>(uintptr_t{3});
    state.final_access_mask = VK_ACCESS_SHADER_WRITE_BIT;
    EXPECT_EQ(ffxFsr4VkSetExternalImageState(b, &state), VK_SUCCESS) << "re-declaring replaces";

    struct Case {
        const char* name;
        void (*change)(FfxFsr4VkExternalImageState&);
    };
    // Vulkan doesn't allow a transition into the undefined or preinitialized layout, so neither
    // can be the state an image is handed back in.
    const Case refused[] = {
        {"final layout preinitialized", [](FfxFsr4VkExternalImageState& s) { s.final_layout = VK_IMAGE_LAYOUT_PREINITIALIZED; }},
        {"final layout undefined", [](FfxFsr4VkExternalImageState& s) { s.final_layout = VK_IMAGE_LAYOUT_UNDEFINED; }},
        {"size 40", [](FfxFsr4VkExternalImageState& s) { s.structSize = 40; }},
        {"no image", [](FfxFsr4VkExternalImageState& s) { s.image = VK_NULL_HANDLE; }},
        {"no view", [](FfxFsr4VkExternalImageState& s) { s.view = VK_NULL_HANDLE; }},
        {"no current stage", [](FfxFsr4VkExternalImageState& s) { s.current_stage_mask = 0; }},
        {"no final stage", [](FfxFsr4VkExternalImageState& s) { s.final_stage_mask = 0; }},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        // The real view was never declared and the table is full, so a valid state would run out
        // of pool memory here. Getting the validation error instead shows that the fields are
        // checked before a slot is looked for.
        FfxFsr4VkExternalImageState changed = Fsr4Device::Declared(image, false);
        c.change(changed);
        EXPECT_EQ(ffxFsr4VkSetExternalImageState(b, &changed), VK_ERROR_VALIDATION_FAILED_EXT);
    }
    EXPECT_EQ(ffxFsr4VkSetExternalImageState(b, nullptr), VK_ERROR_VALIDATION_FAILED_EXT);

    // A registration finds its declared state by view; an undeclared view is refused.
    FfxFsr4Resource record{};
    // For an image the handle of a registration is its view, not the image itself; the view is
    // what leads to the declared state.
    record.handle = reinterpret_cast<void*>(static_cast<VkImageView>(image.view));
    record.kind = FFX_FSR4_RESOURCE_IMAGE_2D;
    record.format = FFX_FSR4_FORMAT_R16G16B16A16_FLOAT;
    record.width = 4;
    record.height = 4;
    // Starts at 7 so that the -1 below is known to be written by the failing call.
    int32_t index = 7;
    EXPECT_EQ(b->cbRegisterRes(b, &record, 0, &index), FFX_FSR4_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(index, -1);
    device.Destroy(image);
}

// Follows the resource table from empty to full and back. Created and registered resources share
// its indices, which are handed out in order, so later steps depend on how many entries the
// earlier ones left.
TEST_F(Fsr4ContextTest, ResourcesAndTheirLimits) {
    FeatureBypass bypass;
    ContextBlock block{device};
    ASSERT_EQ(block.Create(), VK_SUCCESS);
    FfxFsr4VkBackendInterface* b = &block.backend;
    EXPECT_EQ(b->cbGetSDKVersion(), 0x800000u);
    FfxFsr4DeviceCapabilities caps{};
    ASSERT_EQ(b->cbGetDeviceCaps(b, &caps), FFX_FSR4_OK);
    EXPECT_EQ(caps.shader_model, 100u);

    int32_t image = -1, buffer = -1, elements = -1;
    const FfxFsr4VkResourceDesc image_desc{FFX_FSR4_RESOURCE_IMAGE_2D, FFX_FSR4_FORMAT_R8G8B8A8_UNORM, 8, 4, nullptr, 0};
    ASSERT_EQ(b->cbCreateRes(b, &image_desc, 0, &image), FFX_FSR4_OK);
    const uint32_t words[4] = {1, 2, 3, 4};
    // This buffer takes its size from the 16 bytes of initial data; the next one gives no byte
    // size and takes it from a width of 5 elements, 5 * 4 = 20 bytes.
    const FfxFsr4VkResourceDesc buffer_desc{FFX_FSR4_RESOURCE_BUFFER, 0, 0, 0, words, sizeof(words)};
    ASSERT_EQ(b->cbCreateRes(b, &buffer_desc, 0, &buffer), FFX_FSR4_OK);
    const FfxFsr4VkResourceDesc element_desc{FFX_FSR4_RESOURCE_BUFFER, 0, 5, 0, nullptr, 0};
    ASSERT_EQ(b->cbCreateRes(b, &element_desc, 0, &elements), FFX_FSR4_OK);
    EXPECT_EQ(image, 0);
    EXPECT_EQ(buffer, 1);
    EXPECT_EQ(elements, 2);
    EXPECT_NE(ffxFsr4VkGetImage(b, image), VK_NULL_HANDLE);
    EXPECT_EQ(ffxFsr4VkGetWidth(b, image), 8u);
    EXPECT_EQ(ffxFsr4VkGetHeight(b, image), 4u);
    EXPECT_EQ(ffxFsr4VkNeedsInitialTransition(b, image), 1u);
    EXPECT_EQ(ffxFsr4VkGetImage(b, buffer), VK_NULL_HANDLE);
    FfxFsr4ResourceInfo info{};
    ASSERT_EQ(b->cbGetResDesc(&info, b, image), FFX_FSR4_OK);
    EXPECT_EQ(info.kind, FFX_FSR4_RESOURCE_IMAGE_2D);
    EXPECT_EQ(info.format, FFX_FSR4_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(info.width, 8u);
    ASSERT_EQ(b->cbGetResDesc(&info, b, elements), FFX_FSR4_OK);
    EXPECT_EQ(info.kind, FFX_FSR4_RESOURCE_BUFFER);
    EXPECT_EQ(info.width, 20u) << "five 32-bit elements";
    EXPECT_EQ(info.height, 1u);
    FfxFsr4EffectMemoryUsage usage{};
    ASSERT_EQ(b->cbGetEffectGpuMemUsage(b, 0, &usage), FFX_FSR4_OK);
    // 1572864 is three frame segments of 524288 bytes. The memory behind the resources comes on
    // top and depends on the driver, so only a lower bound is checked.
    EXPECT_GT(usage.total, 1572864u + sizeof(words)) << "upload buffer, owned memory and the staging copy";

    // Refusals of creation.
    struct Case {
        FfxFsr4VkResourceDesc desc;
        int32_t expected;
    };
    // In order: a format number that isn't accepted, an image with no height, one with no width, a
    // buffer with data but a size of 0, and a resource kind that doesn't exist. Each kind of
    // mistake has its own error code.
    const Case refused[] = {
        {{FFX_FSR4_RESOURCE_IMAGE_2D, 5, 8, 4, nullptr, 0}, FFX_FSR4_ERROR_INVALID_ARGUMENT},
        {{FFX_FSR4_RESOURCE_IMAGE_2D, FFX_FSR4_FORMAT_R32_FLOAT, 8, 0, nullptr, 0}, FFX_FSR4_ERROR_INVALID_ARGUMENT},
        {{FFX_FSR4_RESOURCE_IMAGE_1D, FFX_FSR4_FORMAT_R32_FLOAT, 0, 1, nullptr, 0}, FFX_FSR4_ERROR_INVALID_ARGUMENT},
        {{FFX_FSR4_RESOURCE_BUFFER, 0, 4, 0, words, 0}, FFX_FSR4_ERROR_INVALID_SIZE},
        {{3, 0, 4, 4, nullptr, 0}, FFX_FSR4_ERROR_INVALID_ENUM},
    };
    for (const Case& c : refused) {
        int32_t index = -1;
        EXPECT_EQ(b->cbCreateRes(b, &c.desc, 0, &index), c.expected);
    }
    // Indices beyond the count are checked by every operation that takes one.
    FfxFsr4Resource record{};
    void* mapped = nullptr;
    // Three entries exist, so 0 to 2 are valid and 3 is the first index past them; the refused
    // creations above took no slot.
    EXPECT_EQ(b->cbGetRes(&record, b, 3), FFX_FSR4_ERROR_OUT_OF_RANGE);
    EXPECT_EQ(b->cbGetRes(&record, b, -1), FFX_FSR4_ERROR_OUT_OF_RANGE);
    EXPECT_EQ(b->cbGetResDesc(&info, b, 3), FFX_FSR4_ERROR_OUT_OF_RANGE);
    EXPECT_EQ(b->cbMapRes(b, 3, &mapped), FFX_FSR4_ERROR_OUT_OF_RANGE);
    EXPECT_EQ(b->cbUnmapRes(b, 3), FFX_FSR4_ERROR_OUT_OF_RANGE);
    EXPECT_EQ(b->cbDestroyRes(b, 3), FFX_FSR4_ERROR_OUT_OF_RANGE);
    EXPECT_EQ(b->cbMapRes(b, image, &mapped), FFX_FSR4_ERROR_INVALID_ARGUMENT) << "an image has no buffer memory";
    // The buffer's own handle is borrowed to have a real one to register below.
    ASSERT_EQ(b->cbGetRes(&record, b, buffer), FFX_FSR4_OK);
    EXPECT_NE(record.handle, nullptr);

    // A registered buffer has no memory of the context's to map.
    FfxFsr4Resource registration{};
    registration.handle = record.handle;
    registration.kind = FFX_FSR4_RESOURCE_BUFFER;
    registration.width = 16;
    int32_t registered = -1;
    ASSERT_EQ(b->cbRegisterRes(b, &registration, 0, &registered), FFX_FSR4_OK);
    EXPECT_EQ(registered, 3);
    EXPECT_EQ(b->cbMapRes(b, registered, &mapped), FFX_FSR4_ERROR_INVALID_ARGUMENT);
    registration.width = 0;
    EXPECT_EQ(b->cbRegisterRes(b, &registration, 0, &registered), FFX_FSR4_ERROR_INVALID_SIZE);
    // The width is still 0 from the refusal before, so success here means that the null handle is
    // looked at before the size.
    registration.handle = nullptr;
    EXPECT_EQ(b->cbRegisterRes(b, &registration, 0, &registered), FFX_FSR4_OK) << "nothing to register";
    EXPECT_EQ(registered, -1);
    // Drops the registered entry and keeps the three created ones, which is why the filling loop
    // starts at 3.
    ASSERT_EQ(b->cbUnregisterRes(b, VK_NULL_HANDLE, 0), FFX_FSR4_OK);
    EXPECT_EQ(b->cbGetRes(&record, b, 3), FFX_FSR4_ERROR_OUT_OF_RANGE) << "registrations are gone";

    // The table holds 192 resources.
    for (int32_t i = 3; i < 192; ++i) {
        int32_t index = -1;
        ASSERT_EQ(b->cbCreateRes(b, &element_desc, 0, &index), FFX_FSR4_OK) << i;
        ASSERT_EQ(index, i);
    }
    int32_t index = -1;
    EXPECT_EQ(b->cbCreateRes(b, &element_desc, 0, &index), FFX_FSR4_ERROR_OUT_OF_RANGE);
    // The handle is made up, which works because a full table refuses the registration before the
    // handle matters.
    registration.handle = reinterpret_cast<void*>(uintptr_t{1});
    registration.width = 16;
    EXPECT_EQ(b->cbRegisterRes(b, &registration, 0, &index), FFX_FSR4_ERROR_OUT_OF_RANGE);
    EXPECT_EQ(b->cbDestroyBackendCtx(b, 0), FFX_FSR4_OK);
    EXPECT_EQ(b->cbCreateRes(b, &element_desc, 0, &index), FFX_FSR4_OK) << "destroying the backend empties the table";
    EXPECT_EQ(index, 0);
}

// Constants are placed one after another in the open frame's segment, each at the next multiple of
// 256. The test uses the segment up to its last byte and separates data that can never fit from
// data that no longer fits.
TEST_F(Fsr4ContextTest, ConstantStaging) {
    FeatureBypass bypass;
    ContextBlock block{device};
    ASSERT_EQ(block.Create(), VK_SUCCESS);
    FfxFsr4VkBackendInterface* b = &block.backend;
    std::vector<uint8_t> data(524289, 7);
    FfxFsr4StagedConstants staged{};
    EXPECT_EQ(b->cbStageCbuf(b, data.data(), 300, &staged), FFX_FSR4_ERROR_INVALID_ARGUMENT) << "no frame open";
    ASSERT_EQ(ffxFsr4VkBeginFrame(b, 1), VK_SUCCESS);
    // Retiring frame 1 at once frees the first slot, so frame 2 gets it again and the offsets
    // below start at 0 instead of 524288.
    ASSERT_EQ(ffxFsr4VkRetireFrame(b, 1), VK_SUCCESS);
    ASSERT_EQ(ffxFsr4VkBeginFrame(b, 2), VK_SUCCESS);
    ASSERT_EQ(ffxFsr4VkBeginFrame(b, 3), VK_ERROR_VALIDATION_FAILED_EXT);
    // One byte more than a whole segment. Neither this refusal nor the one for size 0 moves the
    // write position, since the next constants still land at 0.
    EXPECT_EQ(b->cbStageCbuf(b, data.data(), 524289, &staged), FFX_FSR4_ERROR_INVALID_SIZE);
    EXPECT_EQ(b->cbStageCbuf(b, data.data(), 0, &staged), FFX_FSR4_ERROR_INVALID_SIZE);
    ASSERT_EQ(b->cbStageCbuf(b, data.data(), 300, &staged), FFX_FSR4_OK);
    EXPECT_EQ(staged.offset, 0u);
    EXPECT_EQ(staged.size, 300u);
    EXPECT_EQ(staged.reserved, 0u);
    ASSERT_EQ(b->cbStageCbuf(b, data.data(), 300, &staged), FFX_FSR4_OK);
    EXPECT_EQ(staged.offset, 512u);
    // The segment's end: 512 + 300 rounds to 1024, and 523264 more bytes fill it exactly.
    ASSERT_EQ(b->cbStageCbuf(b, data.data(), 523264, &staged), FFX_FSR4_OK);
    EXPECT_EQ(staged.offset, 1024u);
    // The segment is full, so even one byte is out of range; the size alone would be valid, hence
    // the different error code.
    EXPECT_EQ(b->cbStageCbuf(b, data.data(), 1, &staged), FFX_FSR4_ERROR_OUT_OF_RANGE);
    ASSERT_EQ(b->cbExecuteJobs(b, device.Cmd(), 0), FFX_FSR4_OK);
    device.Submit();
}

// Creates pipelines by name, then queues jobs that are wrong in one way each, and at last fills
// and runs the queue. A job is checked when it is scheduled, so a bad one is reported there and
// not during execution.
TEST_F(Fsr4ContextTest, PipelinesAndJobs) {
    FeatureBypass bypass;
    ContextBlock block{device};
    // Without this blob the context is still created; the gap shows up only when the pipeline is
    // requested or a job names it.
    block.info.shaders[FFX_FSR4_SHADER_RCAS] = {};
    ASSERT_EQ(block.Create(), VK_SUCCESS);
    FfxFsr4VkBackendInterface* b = &block.backend;
    uint32_t id = 99;
    EXPECT_EQ(b->cbCreateBackendCtx(b, 21, nullptr, &id), FFX_FSR4_ERROR_INVALID_ARGUMENT);
    ASSERT_EQ(b->cbCreateBackendCtx(b, FFX_FSR4_EFFECT_UPSCALE, nullptr, &id), FFX_FSR4_OK);
    EXPECT_EQ(id, 0u);

    struct Name {
        const char* name;
        uint32_t pass;
        int32_t result;
        uint32_t index;
    };
    // Index 0 means no pipeline, so real ones start at 1: pre is 1, model passes 1 to 12 are 2 to
    // 13, post is 14, sharpening 15 and SPD 16. A number in the name selects the pass, as in pass
    // 7 giving 8; a bare model name takes it from the description, 12 giving 13. The pre pass
    // ignores its 9. The last name holds a number that doesn't fit 32 bits.
    const Name names[] = {
        {"FSR4_PRE", 9, FFX_FSR4_OK, 1},       {"FSR4_POST", 0, FFX_FSR4_OK, 14},
        {"FSR4_SPD", 0, FFX_FSR4_OK, 16},      {"FSR4_MODEL_PASS_7", 0, FFX_FSR4_OK, 8},
        {"FSR4_MODEL", 12, FFX_FSR4_OK, 13},   {"FSR4_RCAS", 0, FFX_FSR4_ERROR_BACKEND_API, 0},
        {"pass16", 0, FFX_FSR4_ERROR_INVALID_ARGUMENT, 0}, {"pass99999999999", 0, FFX_FSR4_ERROR_INVALID_ARGUMENT, 0},
    };
    for (const Name& n : names) {
        SCOPED_TRACE(n.name);
        FfxFsr4PipelineState state{};
        const FfxFsr4PipelineDescription desc{n.pass};
        EXPECT_EQ(b->cbCreatePipeline(b, &desc, n.name, 0, &state), n.result);
        EXPECT_EQ(state.pipeline_index, n.index);
        // Destroying also succeeds for a state whose creation failed, and it resets the index to
        // 0.
        EXPECT_EQ(b->cbDestroyPipeline(b, &state), FFX_FSR4_OK);
        EXPECT_EQ(state.pipeline_index, 0u);
    }

    int32_t buffer = -1, image = -1;
    // The table is empty before this, so the buffer gets index 0 and the image index 1, and 2 is
    // the first index that is out of range in the jobs below.
    const FfxFsr4VkResourceDesc buffer_desc{FFX_FSR4_RESOURCE_BUFFER, 0, 0, 0, nullptr, 64};
    ASSERT_EQ(b->cbCreateRes(b, &buffer_desc, 0, &buffer), FFX_FSR4_OK);
    const FfxFsr4VkResourceDesc image_desc{FFX_FSR4_RESOURCE_IMAGE_2D, FFX_FSR4_FORMAT_R32_FLOAT, 2, 1, nullptr, 0};
    ASSERT_EQ(b->cbCreateRes(b, &image_desc, 0, &image), FFX_FSR4_OK);

    FfxFsr4Job job{};
    job.kind = FFX_FSR4_JOB_COMPUTE;
    job.compute = FfxFsr4ComputeJob{};
    job.compute.pipeline_index = 2;
    job.compute.x = job.compute.y = 1;
    job.compute.z = 0;
    EXPECT_EQ(b->cbScheduleJob(b, &job), FFX_FSR4_ERROR_INVALID_ARGUMENT) << "z = 0";
    job.compute.z = 1;
    job.compute.pipeline_index = 15;
    EXPECT_EQ(b->cbScheduleJob(b, &job), FFX_FSR4_ERROR_INVALID_ARGUMENT) << "the absent sharpening pass";
    job.compute.pipeline_index = 17;
    EXPECT_EQ(b->cbScheduleJob(b, &job), FFX_FSR4_ERROR_INVALID_ARGUMENT);
    // The valid pipeline goes back in first, so that the buffer slots are the only thing left to
    // refuse.
    job.compute.pipeline_index = 2;
    job.compute.buffer_input_count = 2;
    job.compute.buffer_inputs[0] = buffer;
    job.compute.buffer_inputs[1] = 2;
    EXPECT_EQ(b->cbScheduleJob(b, &job), FFX_FSR4_ERROR_OUT_OF_RANGE) << "a slot beyond the table";
    job.compute.buffer_inputs[1] = -2;
    EXPECT_EQ(b->cbScheduleJob(b, &job), FFX_FSR4_ERROR_OUT_OF_RANGE);
    job.compute.buffer_inputs[1] = buffer;
    job.compute.image_input_count = 22;
    EXPECT_EQ(b->cbScheduleJob(b, &job), FFX_FSR4_ERROR_OUT_OF_RANGE) << "more slots than a job has";
    job.compute.image_input_count = 0;

    FfxFsr4Job copy{};
    copy.kind = FFX_FSR4_JOB_COPY;
    // Bytes 0 to 31 go to 32 to 63 of the same 64-byte buffer, ending exactly at its end; with 33
    // bytes the target range would end at 65. This accepted copy stays in the queue.
    copy.copy = FfxFsr4CopyJob{buffer, 0, buffer, 32, 32};
    EXPECT_EQ(b->cbScheduleJob(b, &copy), FFX_FSR4_OK);
    copy.copy.size = 33;
    EXPECT_EQ(b->cbScheduleJob(b, &copy), FFX_FSR4_ERROR_INVALID_ARGUMENT) << "past the buffer's end";
    copy.copy = FfxFsr4CopyJob{buffer, 0, image, 0, 4};
    EXPECT_EQ(b->cbScheduleJob(b, &copy), FFX_FSR4_ERROR_INVALID_ARGUMENT) << "an image";
    FfxFsr4Job clear{};
    clear.kind = FFX_FSR4_JOB_CLEAR;
    clear.clear.resource = 2;
    EXPECT_EQ(b->cbScheduleJob(b, &clear), FFX_FSR4_ERROR_INVALID_ARGUMENT);
    FfxFsr4Job unknown{};
    unknown.kind = 3;
    EXPECT_EQ(b->cbScheduleJob(b, &unknown), FFX_FSR4_ERROR_INVALID_ENUM);

    // Execution without an open frame fails and still empties the queue, which then takes 96 jobs.
    clear.clear.resource = image;
    // The queue now holds two jobs, the copy and this clear. Had the failed execution kept them,
    // the loop below would run out of room after 94 more.
    ASSERT_EQ(b->cbScheduleJob(b, &clear), FFX_FSR4_OK);
    EXPECT_EQ(b->cbExecuteJobs(b, device.Cmd(), 0), FFX_FSR4_ERROR_INVALID_ARGUMENT);
    for (int i = 0; i < 96; ++i) {
        ASSERT_EQ(b->cbScheduleJob(b, &clear), FFX_FSR4_OK) << i;
    }
    EXPECT_EQ(b->cbScheduleJob(b, &clear), FFX_FSR4_ERROR_OUT_OF_RANGE);
    ASSERT_EQ(ffxFsr4VkBeginFrame(b, 1), VK_SUCCESS);
    EXPECT_EQ(b->cbExecuteJobs(b, device.Cmd(), 0), FFX_FSR4_OK);
    device.Submit();
    // Retired only after the commands were submitted, since the frame holds its slot until then.
    EXPECT_EQ(ffxFsr4VkRetireFrame(b, 1), VK_SUCCESS);
}

} // namespace
