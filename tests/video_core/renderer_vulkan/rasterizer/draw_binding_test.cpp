// Resource binding, the compute copy and clear recognisers and the copy-shader replacement on the
// real rasterizer, its caches and the software driver with the validation layer, over guest memory
// mapped through the runtime core.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/backend/descriptor_bindings.h"
#include "shader_recompiler/info.h"
#include "tests/support/fresh_process.h"
#include "tests/video_core/renderer_vulkan/rasterizer/empty_compute_pipelines.h"
#include "tests/video_core/renderer_vulkan/rasterizer/rasterizer_fixture.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "video_core/renderer_vulkan/vk_draw_commands.h"
#include "video_core/renderer_vulkan/vk_draw_prep.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_motion_gate.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_shader_hle.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/vk_texture_sets.h"
#include "shader_recompiler/profile.h"

namespace RasterizerTest {
namespace {

using ::testing::HasSubstr;
using Vulkan::DrawRegs::PA_CL_CLIP_CNTL;
using PrepClockPoint = Vulkan::PrepStatsWindow::Clock::time_point;

// Builds a V# whose size is stride times records, so stride 16 with 4 records covers 64 bytes.
// With stride 0 the records count bytes, which the first buffer test relies on.
AmdGpu::Buffer Sharp(u64 base, u32 stride, u32 records, u32 data_format = 4) {
    AmdGpu::Buffer sharp{};
    sharp.set_base_address(base);
    sharp.set_stride(stride);
    sharp.set_num_records(records);
    sharp.set_data_format(static_cast<AmdGpu::DataFormat>(data_format));
    return sharp;
}

// The V# is copied into the resource's inline dwords, so a test needs no guest user data to hold
// it. The two flags matter to the callers: `written` decides how the access is noted, and the
// image copy and clear tests pass `formatted` for their targets.
Shader::BufferResource GuestBuffer(const AmdGpu::Buffer& sharp, bool written = false,
                                   bool formatted = false) {
    Shader::BufferResource resource{};
    std::memcpy(resource.inline_dwords.data(), sharp.dword.data(), sizeof(sharp.dword));
    resource.is_written = written;
    resource.is_formatted = formatted;
    return resource;
}

// A resource that carries no V#. Its type alone tells BindBuffers() which host-side range to bind,
// such as the GDS buffer or stream-buffer memory.
Shader::BufferResource HostBuffer(Shader::BufferType type) {
    Shader::BufferResource resource{};
    resource.buffer_type = type;
    return resource;
}

// A linear 8_8_8_8 T# of `size` squared texels at `address`, levels base..last.
AmdGpu::Image Texture(u64 address, u32 size, u32 base_level, u32 last_level) {
    AmdGpu::Image sharp{};
    // The T# holds its address in 256-byte units, and width, height and pitch less one. An address
    // that is no multiple of 256 would lose its low bits here.
    sharp.set_base_address(address >> 8);
    sharp.set_data_format(AmdGpu::DataFormat::Format8_8_8_8);
    sharp.set_num_format(AmdGpu::NumberFormat::Unorm);
    sharp.set_width(size - 1);
    sharp.set_height(size - 1);
    sharp.set_pitch(size - 1);
    sharp.set_dst_sel_x(AmdGpu::CompSwizzle::Red);
    sharp.set_dst_sel_y(AmdGpu::CompSwizzle::Green);
    sharp.set_dst_sel_z(AmdGpu::CompSwizzle::Blue);
    sharp.set_dst_sel_w(AmdGpu::CompSwizzle::Alpha);
    sharp.set_base_level(base_level);
    sharp.set_last_level(last_level);
    sharp.set_tiling_index(AmdGpu::TileMode::DisplayLinearAligned);
    sharp.set_type(AmdGpu::ImageType::Color2D);
    return sharp;
}

// Wraps a T# the way GuestBuffer() wraps a V#. With MipMode::ShaderSelects the binding takes one
// descriptor for each level of the T#, otherwise a single one.
Shader::ImageResource ImageOf(const AmdGpu::Image& sharp, Shader::MipMode mode = Shader::MipMode::None) {
    Shader::ImageResource resource{};
    std::memcpy(resource.inline_dwords.data(), sharp.dword.data(), sizeof(sharp.dword));
    resource.mip_mode = mode;
    return resource;
}

// Gives each test 16 MiB of mapped guest memory at GUEST and helpers that run binding code through
// OnGpu(). Tests place their surfaces at MiB steps inside that range, and the end of the mapping
// serves as the edge for clamping and refusal cases.
class DrawBindingTest : public RasterizerFixture {
protected:
    void SetUp() override {
        RasterizerFixture::SetUp();
        MapGuest(GUEST, 16 * MiB, 0);
        Start();
        // Kept for checking bound offsets, since Vulkan demands that storage-buffer offsets are
        // multiples of this limit.
        alignment = instance->GetLimits().minStorageBufferOffsetAlignment;
    }
    void TearDown() override {
        // What was recorded with the pipelines runs before they go.
        Finish();
        compute.Clear(*instance);
        RasterizerFixture::TearDown();
    }

    // One stage bound the way the binding frame binds it.
    struct StageResult {
        bool ok = false;
        std::vector<vk::WriteDescriptorSet> writes;
        Shader::PushData push{};
        Shader::Backend::Bindings bindings{};
        std::vector<Vulkan::Rasterizer::BufferAccess> accesses;
    };
    StageResult BindStages(std::span<const Shader::Info* const> stages,
                           const AmdGpu::ComputeProgram* cs = nullptr) {
        StageResult result;
        OnGpu([&] {
            // The rasterizer reads the compute program through this static pointer, for example to
            // size shared memory. It is set back to null below because the program belongs to the
            // caller and may be gone after the bind.
            Vulkan::Rasterizer::stage_cs = cs;
            rasterizer->ClearBindingLists();
            u32 write_index = 0;
            bool barriers = false;
            result.ok = true;
            // Bindings, push data and write index are shared by all stages, so numbering continues
            // from one stage to the next. After a failed stage the && keeps later stages from
            // binding, and `ok` stays false.
            for (const Shader::Info* stage : stages) {
                stage->PushUd(result.bindings, result.push);
                result.ok = result.ok &&
                            rasterizer->BindBuffers(*stage, nullptr, result.bindings, result.push,
                                                    write_index) &&
                            rasterizer->BindTextures(*stage, nullptr, result.bindings, write_index,
                                                     barriers, false);
            }
            // The lists are copied before ResetBindings(), which releases them for the next draw
            // or dispatch.
            result.writes = rasterizer->DescriptorWrites();
            const auto accesses = rasterizer->BufferAccesses();
            result.accesses.assign(accesses.begin(), accesses.end());
            rasterizer->ResetBindings(cs != nullptr);
            Vulkan::Rasterizer::stage_cs = nullptr;
        });
        return result;
    }
    StageResult BindStage(const Shader::Info& info, const AmdGpu::ComputeProgram* cs = nullptr) {
        const Shader::Info* stages[] = {&info};
        return BindStages(stages, cs);
    }

    // A compute pipeline over `info` (kept alive by the fixture) whose module does nothing.
    const Vulkan::ComputePipeline& Pipeline(const Shader::Info& info) {
        return compute.Make(*instance, *scheduler, info);
    }

    // Fills just the words these tests depend on: group counts in words 1 to 3, threads per group
    // in word 7, and the shared-memory size from bit 15 of word 0x13. That size counts 512-byte
    // units, so 2 units are 1,024 bytes a group.
    static AmdGpu::ComputeProgram Program(u32 groups_x, u32 threads_x = 64, u32 lds_units = 0) {
        AmdGpu::ComputeProgram cs{};
        cs.words[1] = groups_x;
        cs.words[2] = 1;
        cs.words[3] = 1;
        cs.words[7] = threads_x;
        cs.words[0x13] = lds_units << 15;
        return cs;
    }

    // Takes the recogniser as a member pointer, so one helper drives the image copy, image clear
    // and metadata clear checks. A true result also means that the recogniser has done the work
    // itself in place of the dispatch.
    template <typename Recogniser>
    bool Recognise(const Vulkan::ComputePipeline& pipeline, const AmdGpu::ComputeProgram& cs,
                   Recogniser recogniser) {
        bool recognised = false;
        OnGpu([&] {
            Vulkan::Rasterizer::stage_cs = &cs;
            recognised = ((*rasterizer).*recogniser)(&pipeline);
            Vulkan::Rasterizer::stage_cs = nullptr;
        });
        return recognised;
    }

    // A 128x128 linear 8_8_8_8 colour target at `surface` (64 KiB), found as a render target and
    // so written by the GPU; with `cmask` its metadata surface is recorded.
    Common::SlotId RenderTarget(u64 surface, u64 cmask = 0) {
        AmdGpu::ColorBuffer cb = ColorTarget(surface, 0, 0, cmask);
        // Pitch is stored in 8-texel tiles less one, 128 / 8 - 1 = 15, and the slice in tiles of
        // 64 texels less one, 128 * 128 / 64 - 1 = 255.
        cb.pitch = 128 / 8 - 1;
        cb.slice = 128 * 128 / 64 - 1;
        VideoCore::TextureCache::ImageDesc desc{VideoCore::ImageInfo{cb, AmdGpu::CbDbExtent{}},
                                                VideoCore::ImageViewInfo{cb},
                                                VideoCore::TextureCache::BindingType::RenderTarget};
        Common::SlotId id{};
        OnGpu([&] {
            VideoCore::TextureCache& cache = rasterizer->GetTextureCache();
            id = cache.FindImage(desc);
            // A failed lookup leaves the id empty and is handed back as it is, so callers wrap
            // this helper in ASSERT_TRUE.
            if (id) {
                cache.FindRenderTarget(id, desc);
            }
        });
        return id;
    }

    // The first texel of the 128x128 image at `surface` as the GPU holds it.
    u32 FirstTexel(u64 surface) {
        // 128 x 128 texels of 4 bytes are 65,536 bytes, the full size of the targets
        // RenderTarget() makes.
        return Texel(surface, 128 * 128 * 4);
    }

    u64 alignment = 0;
    EmptyComputePipelines compute;
};

// ---- Buffers ----

TEST_F(DrawBindingTest, EveryBufferKindBindsItsRange) {
    // The order of the push_back calls fixes the binding numbers 0 to 5 that are checked below,
    // one for each kind of buffer.
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 0x1234};
    info.buffers.push_back(GuestBuffer(Sharp(0, 16, 4)));                 // base 0: null
    info.buffers.push_back(GuestBuffer(Sharp(GUEST + 0x104, 0, 100)));    // stride 0: 100 bytes
    info.buffers.push_back(GuestBuffer(Sharp(GUEST + 0x2000, 16, 4), true));
    info.buffers.push_back(HostBuffer(Shader::BufferType::UserClipPlanes));
    info.buffers.push_back(HostBuffer(Shader::BufferType::SharedMemory));
    info.buffers.push_back(HostBuffer(Shader::BufferType::GdsBuffer));
    // Garbage wherever the stream buffer may hand out memory: the shared memory must be zeroed.
    VideoCore::StreamBuffer& stream = rasterizer->GetBufferCache().GetStreamBuffer();
    std::memset(stream.MappedData(), 0xEE, stream.SizeBytes());
    const AmdGpu::ComputeProgram cs = Program(3, 64, 2); // 3 groups x 1,024 bytes

    const StageResult bound = BindStage(info, &cs);
    ASSERT_TRUE(bound.ok);
    ASSERT_EQ(bound.writes.size(), 6u);
    for (u32 i = 0; i < 6; ++i) {
        EXPECT_EQ(bound.writes[i].dstBinding, i);
        EXPECT_EQ(bound.writes[i].descriptorType, vk::DescriptorType::eStorageBuffer);
    }
    const auto range = [&](u32 i) { return *bound.writes[i].pBufferInfo; };
    EXPECT_FALSE(range(0).buffer) << "base 0 binds the null range";
    // For a null buffer handle Vulkan accepts no other range than VK_WHOLE_SIZE, so the size of
    // the V# must not show up here.
    EXPECT_EQ(range(0).range, VK_WHOLE_SIZE);
    EXPECT_EQ(bound.push.buf_offsets[0], 0u);

    // The guest buffer binds from the aligned offset below its host offset, the rest in the push
    // data; its access is noted at the host offset itself.
    ASSERT_EQ(bound.accesses.size(), 2u) << "the null range notes no access";
    // The push data carries what the alignment cut off. With a host offset of 0x104 and an
    // alignment of 16, the binding would start at 0x100 with 4 in the push data and cover 104
    // bytes, so the shader still reaches the last of its 100.
    const u32 adjust = bound.push.buf_offsets[1];
    EXPECT_EQ(range(1).offset % alignment, 0u);
    EXPECT_EQ(range(1).offset + adjust, bound.accesses[0].offset);
    EXPECT_EQ(range(1).range, 100u + adjust);
    EXPECT_EQ(bound.accesses[0].size, 100u);
    // Just the two guest buffers with a base are noted. Clip planes, shared memory and GDS add no
    // entry, so index 1 is the written buffer at 0x2000.
    EXPECT_TRUE(bound.accesses[1].written);
    EXPECT_FALSE(range(3).buffer) << "clip planes off";
    EXPECT_EQ(range(4).range, 3072u);
    const u8* shared = stream.MappedData() + range(4).offset;
    EXPECT_TRUE(std::all_of(shared, shared + 3072, [](u8 b) { return b == 0; }));
    EXPECT_EQ(range(5).buffer, rasterizer->GetBufferCache().GdsBuffer().Handle());
    EXPECT_EQ(range(5).range, VideoCore::BufferCache::GDS_BUFFER_SIZE);
}

TEST_F(DrawBindingTest, GuestBuffersAreNotedReadOrWrittenAndClampedToMappedMemory) {
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 0x77};
    info.buffers.push_back(GuestBuffer(Sharp(GUEST + 0x1000, 4, 16)));
    // This V# asks for 4 x 64 = 256 bytes but starts 64 bytes before the end of the 16 MiB
    // mapping, so three quarters of it have no memory behind them.
    info.buffers.push_back(GuestBuffer(Sharp(GUEST + 16 * MiB - 64, 4, 64), true));
    testing::internal::CaptureStderr();
    std::vector<Vulkan::Rasterizer::BufferAccess> accesses;
    OnGpu([&] {
        Shader::Backend::Bindings bindings{};
        Shader::PushData push{};
        u32 write_index = 0;
        ASSERT_TRUE(rasterizer->BindBuffers(info, nullptr, bindings, push, write_index));
        const auto noted = rasterizer->BufferAccesses();
        accesses.assign(noted.begin(), noted.end());
        // The accesses are copied first, because the reset releases the list they come from.
        rasterizer->ResetBindings(true);
    });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(accesses.size(), 2u);
    EXPECT_EQ(accesses[0].size, 64u);
    EXPECT_FALSE(accesses[0].written);
    EXPECT_EQ(accesses[1].size, 64u) << "cut at the end of the mapping";
    EXPECT_TRUE(accesses[1].written);
    EXPECT_THAT(err, HasSubstr("Clamped size from 256 to 64 for stage 0x77"));
}

// A written V# over the end of a joined arena: the cache holds it only up to that end, and the
// descriptor the dispatch pushes stays inside the arena buffer.
TEST_F(DrawBindingTest, AWrittenBufferOverAJoinedArenasEndBindsWhatTheArenaHolds) {
    const u64 end = JoinFirstTwoArenas();
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 0x66};
    // 32 records of 4 bytes are 128 bytes starting 64 before the arena's end, so half of the V#
    // lies past it. That memory is mapped, so clamping to the mapping alone would not shorten the
    // range.
    info.buffers.push_back(GuestBuffer(Sharp(end - 64, 4, 32), true));
    const StageResult bound = BindStage(info);
    ASSERT_TRUE(bound.ok);
    const vk::DescriptorBufferInfo range = *bound.writes[0].pBufferInfo;
    // Offset plus range is compared with a distance from GUEST, as the joined arena's buffer
    // begins at that address. The sum also holds when the offset was aligned down and the range
    // grew by the same amount.
    EXPECT_EQ(range.offset + range.range, end - GUEST) << "up to the end of the joined arena";
    ASSERT_EQ(bound.accesses.size(), 1u);
    EXPECT_EQ(bound.accesses[0].size, 64u);

    const Vulkan::ComputePipeline& pipeline = Pipeline(info);
    const AmdGpu::ComputeProgram cs = Program(1);
    // The same resource is now dispatched for real. A range past the end of the arena buffer would
    // be an error to the validation layer when the descriptor is pushed.
    OnGpu([&] {
        Vulkan::Rasterizer::stage_cs = &cs;
        rasterizer->DispatchRecord(&pipeline);
        Vulkan::Rasterizer::stage_cs = nullptr;
    });
    Finish();
}

// A frame capture of a G-buffer draw names each vertex-stage buffer by its buffer slot, in the
// note and in the buffer's contents.
TEST_F(DrawBindingTest, CapturedVertexBuffersCarryTheirSlot) {
    const f32 values[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    std::memcpy(reinterpret_cast<void*>(GUEST + 0x3000), values, sizeof(values));
    Shader::Info info{Shader::HwStage::Vs, Shader::SwStage::Vertex, 0x44};
    // Two GDS buffers take slots 0 and 1, so the guest buffer sits in slot 2. Numbering by guest
    // buffers alone would call it 0, and the expected texts would not match.
    info.buffers.push_back(HostBuffer(Shader::BufferType::GdsBuffer));
    info.buffers.push_back(HostBuffer(Shader::BufferType::GdsBuffer));
    info.buffers.push_back(GuestBuffer(Sharp(GUEST + 0x3000, 16, 4)));
    const std::string captured = CapturedFrame([&] {
        // The "gb" note belongs to G-buffer draws, so the pass is switched on around the bind and
        // off again before the draw is captured.
        OnGpu([&] { rasterizer->SetGBufferPass(true); });
        ASSERT_TRUE(BindStage(info).ok);
        OnGpu([&] { rasterizer->SetGBufferPass(false); });
        Vulkan::FrameCapture::Draw(0x44, 0, 3, 1); // the draw takes the buffers seen before it
    });
    // 16 bytes of stride times 4 records give the size of 64, and the four floats written above
    // open the contents.
    EXPECT_THAT(captured, HasSubstr(fmt::format("gb vs 00000044 slot 2 at {:#x} size 64 stride 16: "
                                                "1 2 3 4",
                                                GUEST + 0x3000)))
        << captured;
    EXPECT_THAT(captured, HasSubstr(fmt::format("buffer stage 0000000000000044 slot 2 at {:#x}",
                                                GUEST + 0x3000)))
        << captured;
}

TEST_F(DrawBindingTest, ClipPlanesAndUserDataGoThroughTheStreamBuffer) {
    // A non-zero plane mask switches clip planes on. In the test of every buffer kind the register
    // is left alone, and there the same buffer type binds a null range.
    Reg(PA_CL_CLIP_CNTL) = 0x3;
    for (u32 i = 0; i < 24; ++i) {
        Reg(Vulkan::DrawRegs::PA_CL_UCP_0_X + i) = 100 + i;
    }
    Shader::Info info{Shader::HwStage::Vs, Shader::SwStage::Vertex, 0x88};
    info.buffers.push_back(HostBuffer(Shader::BufferType::UserClipPlanes));
    info.buffers.push_back(HostBuffer(Shader::BufferType::ReadConstBuffer));
    info.flat_buffer = {7, 8, 9};
    const StageResult bound = BindStage(info);
    ASSERT_TRUE(bound.ok);
    const u8* stream = rasterizer->GetBufferCache().GetStreamBuffer().MappedData();
    const vk::DescriptorBufferInfo planes = *bound.writes[0].pBufferInfo;
    // All six planes of four floats are uploaded, 24 dwords or 96 bytes, even though the register
    // names just two of them.
    ASSERT_EQ(planes.range, 96u);
    std::vector<u32> words(24);
    std::memcpy(words.data(), stream + planes.offset, 96);
    EXPECT_EQ(words[0], 100u);
    EXPECT_EQ(words[23], 123u);
    const vk::DescriptorBufferInfo flat = *bound.writes[1].pBufferInfo;
    // The three dwords of flat_buffer come out as 12 bytes, so the bound range follows the data
    // and has no fixed size.
    ASSERT_EQ(flat.range, 12u);
    std::memcpy(words.data(), stream + flat.offset, 12);
    EXPECT_EQ(std::vector<u32>(words.begin(), words.begin() + 3), (std::vector<u32>{7, 8, 9}));
}

TEST_F(DrawBindingTest, SharedMemoryBeyondTheStreamBufferIsRefused) {
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 0x99};
    info.buffers.push_back(HostBuffer(Shader::BufferType::SharedMemory));
    // The product is nearly 16 GiB and does not fit in 32 bits, so the size has to be worked out
    // in 64 bits before it is compared with the stream buffer.
    const AmdGpu::ComputeProgram cs = Program(0x10000, 64, 0x1FF); // 65,536 groups x 255.5 KiB
    testing::internal::CaptureStderr();
    EXPECT_FALSE(BindStage(info, &cs).ok);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("exceeds the stream buffer"));
}

// ---- Numbering across stages ----

TEST_F(DrawBindingTest, BindingNumbersRunOnAcrossStagesAsTheSetLayoutNumbersThem) {
    std::memset(reinterpret_cast<void*>(GUEST + MiB), 0x40, 64 * 64 * 4);
    Shader::Info fragment{Shader::HwStage::Fs, Shader::SwStage::Fragment, 1};
    fragment.buffers.push_back(GuestBuffer(Sharp(GUEST + 0x100, 4, 4)));
    fragment.buffers.push_back(GuestBuffer(Sharp(GUEST + 0x200, 4, 4)));
    fragment.images.push_back(ImageOf(Texture(GUEST + MiB, 64, 0, 0)));
    fragment.samplers.push_back({});
    Shader::Info vertex{Shader::HwStage::Vs, Shader::SwStage::Vertex, 2};
    vertex.buffers.push_back(GuestBuffer(Sharp(GUEST + 0x300, 4, 4)));
    vertex.samplers.push_back({});

    const Shader::Info* stages[] = {&fragment, &vertex};
    const StageResult bound = BindStages(stages);
    ASSERT_TRUE(bound.ok);

    // The expected numbers come from the function that numbers the set layout, walked in the same
    // order of buffers, images and samplers. If binding and layout counted differently, a shader
    // would read another resource's descriptor.
    Shader::Backend::Bindings expected_bindings{};
    std::vector<u32> expected;
    for (const Shader::Info* stage : stages) {
        const auto numbers = Shader::Backend::AssignStageBindings(*stage, expected_bindings);
        for (const auto* list : {&numbers.buffers, &numbers.images, &numbers.samplers}) {
            for (const auto& binding : *list) {
                expected.push_back(binding.binding);
            }
        }
    }
    std::vector<u32> written;
    for (const vk::WriteDescriptorSet& write : bound.writes) {
        written.push_back(write.dstBinding);
    }
    EXPECT_EQ(written, expected);
    // The literal list guards against both sides changing together. The fragment stage takes 0 and
    // 1 for buffers, 2 for the image and 3 for the sampler, and the vertex stage goes on with 4
    // and 5.
    EXPECT_EQ(written, (std::vector<u32>{0, 1, 2, 3, 4, 5}));
    // Buffer slots are counted apart from binding numbers. The vertex buffer has binding 4 but
    // slot 2, and the counter ends at 3.
    EXPECT_EQ(bound.bindings.buffer_slot, 3u) << "the vertex stage's buffer is buffer 2";
}

// ---- Images ----

TEST_F(DrawBindingTest, PerLevelImageBindsOneViewPerLevel) {
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 3};
    // Levels 2 to 5 are both included, 5 - 2 + 1 = 4 descriptors in one write. Binding numbers
    // advance by that count and not by one, which moves the sampler from 1 to 4.
    info.images.push_back(ImageOf(Texture(GUEST + MiB, 64, 2, 5), Shader::MipMode::ShaderSelects));
    info.samplers.push_back({});
    const StageResult bound = BindStage(info);
    ASSERT_TRUE(bound.ok);
    ASSERT_EQ(bound.writes.size(), 2u);
    const vk::WriteDescriptorSet& images = bound.writes[0];
    EXPECT_EQ(images.descriptorType, vk::DescriptorType::eSampledImage);
    EXPECT_EQ(images.descriptorCount, 4u) << "levels 2 to 5";
    EXPECT_EQ(bound.writes[1].dstBinding, 4u) << "the sampler follows the four";
    std::vector<VkImageView> views;
    for (u32 i = 0; i < 4; ++i) {
        ASSERT_TRUE(images.pImageInfo[i].imageView);
        views.push_back(images.pImageInfo[i].imageView);
    }
    // Sorting brings equal handles together, so std::unique reaches the end just when no view
    // occurs twice.
    std::sort(views.begin(), views.end());
    EXPECT_EQ(std::unique(views.begin(), views.end()), views.end()) << "a view per level";
}

TEST_F(DrawBindingTest, NullAndRejectedDescriptorsBindNullViews) {
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 4};
    info.images.push_back(ImageOf(Texture(0, 64, 0, 0)));
    AmdGpu::Image far = Texture(GUEST + MiB, 64, 0, 0);
    // An address of 1 << 40 is refused with a log line, while address 0 above counts as a plain
    // null descriptor and stays silent. Both still get a write, so the bind succeeds and later
    // binding numbers do not shift.
    far.set_base_address((1ull << 40) >> 8);
    info.images.push_back(ImageOf(far));
    testing::internal::CaptureStderr();
    const StageResult bound = BindStage(info);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(bound.ok);
    ASSERT_EQ(bound.writes.size(), 2u);
    EXPECT_FALSE(bound.writes[0].pImageInfo[0].imageView);
    EXPECT_FALSE(bound.writes[1].pImageInfo[0].imageView);
    EXPECT_THAT(err, HasSubstr("Rejecting invalid T# address=0x10000000000"));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "only the rejected one is logged";
}

// The same rejected T# bound again is not reported again; another address is.
TEST_F(DrawBindingTest, ARejectedDescriptorIsReportedOncePerAddress) {
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 5};
    AmdGpu::Image far = Texture(GUEST + MiB, 64, 0, 0);
    // The address differs from the one in the test above, so the expected count does not depend on
    // whether reports are remembered from one test to the next.
    far.set_base_address(((1ull << 40) + 0x10000) >> 8);
    info.images.push_back(ImageOf(far));
    testing::internal::CaptureStderr();
    // Three binds of one address give a single line, and the new address below gives the second,
    // for two lines over four binds.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(BindStage(info).ok);
    }
    far.set_base_address(((1ull << 40) + 0x20000) >> 8);
    info.images[0] = ImageOf(far);
    ASSERT_TRUE(BindStage(info).ok);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_THAT(err, HasSubstr("Rejecting invalid T# address=0x10000010000"));
    EXPECT_THAT(err, HasSubstr("Rejecting invalid T# address=0x10000020000"));
}

TEST_F(DrawBindingTest, TextureThenStorageOfOneImageForcesTheGeneralLayout) {
    const AmdGpu::Image sharp = Texture(GUEST + MiB, 64, 0, 0);
    Shader::ImageResource sampled = ImageOf(sharp);
    Shader::ImageResource storage = ImageOf(sharp);
    // Being written makes the second binding a storage image, which Vulkan allows in the general
    // layout but not in the read-only one.
    storage.is_written = 1;
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 5};
    info.images.push_back(sampled);
    info.images.push_back(storage);
    const StageResult bound = BindStage(info);
    ASSERT_TRUE(bound.ok);
    // The sampled binding was made first, before the storage binding was known. Its write must
    // still end up with the general layout, because both bindings name the same image within one
    // dispatch.
    EXPECT_EQ(bound.writes[0].pImageInfo[0].imageLayout, vk::ImageLayout::eGeneral);
    EXPECT_EQ(bound.writes[1].pImageInfo[0].imageLayout, vk::ImageLayout::eGeneral);
    EXPECT_EQ(bound.writes[1].descriptorType, vk::DescriptorType::eStorageImage);

    // The other way round nothing forces it: the storage binding came first.
    Shader::Info reversed{Shader::HwStage::Cs, Shader::SwStage::Compute, 6};
    const AmdGpu::Image other = Texture(GUEST + 2 * MiB, 64, 0, 0);
    Shader::ImageResource other_storage = ImageOf(other);
    other_storage.is_written = 1;
    reversed.images.push_back(other_storage);
    reversed.images.push_back(ImageOf(other));
    const StageResult plain = BindStage(reversed);
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(plain.writes[0].pImageInfo[0].imageLayout, vk::ImageLayout::eGeneral);
    EXPECT_EQ(plain.writes[1].pImageInfo[0].imageLayout, vk::ImageLayout::eShaderReadOnlyOptimal);
}

// A sampled image with a current scene proxy binds the proxy while the scene renders at another
// size; a storage binding, a per-level binding and the native scene size bind the image itself.
TEST_F(DrawBindingTest, SampledImageWithACurrentProxyBindsTheProxyWhileTheSceneIsScaled) {
    AmdGpu::Image sharp = Texture(GUEST + 4 * MiB, 64, 0, 0);
    // The T# is widened to the full scene size so that the image can have a scene proxy. At 1920 x
    // 1080 x 4 bytes, just under 8 MiB, it still fits between 4 MiB and the end of the mapping.
    sharp.set_width(1920 - 1);
    sharp.set_height(1080 - 1);
    sharp.set_pitch(1920 - 1);
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 7};
    info.images.push_back(ImageOf(sharp));
    // This bind also puts the image into the texture cache. The lookup by address range below
    // would find nothing without it.
    const StageResult native = BindStage(info);
    ASSERT_TRUE(native.ok);
    const vk::ImageView native_view = native.writes[0].pImageInfo[0].imageView;
    ASSERT_TRUE(native_view);

    Vulkan::SceneTargets& scene = rasterizer->GetSceneTargets();
    VideoCore::TextureCache& cache = rasterizer->GetTextureCache();
    const Common::SlotId id = cache.FindImageIdFromRange(GUEST + 4 * MiB, 1920 * 1080 * 4, false);
    ASSERT_TRUE(id);
    vk::ImageView proxy_view{};
    OnGpu([&] {
        // 1280x720 differs from the image's own size, so the scene counts as scaled. Get() makes
        // the proxy and SampleProxy() gives the view that the next bind is expected to choose by
        // itself.
        ASSERT_TRUE(scene.SetSize({1280, 720}));
        scene.Get(id, 0);
        const auto sampled = scene.SampleProxy(cache.GetImage(id), VideoCore::ImageViewInfo{sharp, info.images[0]});
        ASSERT_TRUE(sampled.has_value());
        proxy_view = sampled->view;
    });
    ASSERT_TRUE(proxy_view);
    const StageResult scaled = BindStage(info);
    ASSERT_TRUE(scaled.ok);
    EXPECT_EQ(scaled.writes[0].pImageInfo[0].imageView, proxy_view);
    EXPECT_EQ(scaled.writes[0].pImageInfo[0].imageLayout, vk::ImageLayout::eShaderReadOnlyOptimal);
    // Texel addresses and size queries mean the image's own texels; a scene-debug frame names the
    // native read.
    Shader::Info texel = info;
    // Texel coordinates computed for 1920x1080 would miss or fall outside a 1280x720 proxy, so
    // this flag must bring back the native view even though the proxy is current.
    texel.images[0].is_texel_access = 1;
    OnGpu([&] { rasterizer->SetSceneDebugFrame(true); });
    testing::internal::CaptureStdout();
    const StageResult texels = BindStage(texel);
    const std::string report = testing::internal::GetCapturedStdout();
    OnGpu([&] { rasterizer->SetSceneDebugFrame(false); });
    ASSERT_TRUE(texels.ok);
    EXPECT_EQ(texels.writes[0].pImageInfo[0].imageView, native_view)
        << "texel access binds the image";
    EXPECT_THAT(report, HasSubstr("Scene native read: cs 0000000000000007 "));
    EXPECT_THAT(report,
                HasSubstr(" 1920x1080 needs_native 1 written 0 bindings 1 mip_fallback 0\n"));
    // Binding the unchanged resource again shows that the texel-access bind did not replace what
    // is remembered for the sampling one.
    const StageResult sampled_again = BindStage(info);
    ASSERT_TRUE(sampled_again.ok);
    EXPECT_EQ(sampled_again.writes[0].pImageInfo[0].imageView, proxy_view)
        << "the sampling resource still takes the proxy";

    Shader::Info storage = info;
    // Writes into the proxy would not reach the image itself, so a storage binding must not be
    // redirected.
    storage.images[0].is_written = 1;
    const StageResult written = BindStage(storage);
    ASSERT_TRUE(written.ok);
    EXPECT_NE(written.writes[0].pImageInfo[0].imageView, proxy_view) << "storage binds the image";
    Shader::Info per_level = info;
    per_level.images[0].mip_mode = Shader::MipMode::ShaderSelects;
    const StageResult levels = BindStage(per_level);
    ASSERT_TRUE(levels.ok);
    EXPECT_NE(levels.writes[0].pImageInfo[0].imageView, proxy_view) << "per-level views bind the image";

    // The proxy still exists at this point. Going back to the native size must be enough to make
    // the bind ignore it.
    OnGpu([&] { ASSERT_TRUE(scene.SetSize({1920, 1080})); });
    const StageResult full = BindStage(info);
    ASSERT_TRUE(full.ok);
    EXPECT_EQ(full.writes[0].pImageInfo[0].imageView, native_view);
}

// The texture diagnostics, switched on in a fresh process: a T# at a render target's metadata is
// reported, and a capture dumps the images the chosen program samples, and only that program's.
TEST_F(DrawBindingTest, TextureDiagnosticsReportMetadataReadsAndDumpTheChosenProgramsImages) {
    const orvex::test::TempDir diag;
    // In the parent the call returns false and the test ends there. The rest runs in the child,
    // which starts with the three variables set.
    if (!orvex::test::RunsInFreshProcess({{"ORVEX_WARN_META_TEXTURE", ""},
                                          {"ORVEX_DIAG_SHADER", "5eed0007"},
                                          {"ORVEX_DIAG_DIR", diag.path()}})) {
        return;
    }
    // The target's metadata surface lies at GUEST + 2 MiB, just where the chosen program's T#
    // points. That address is what sets off the warning.
    ASSERT_TRUE(RenderTarget(GUEST + MiB, GUEST + 2 * MiB));
    // The hash equals the value of ORVEX_DIAG_SHADER, and the other program differs from it in the
    // last digit, so a loose match would dump both.
    Shader::Info chosen{Shader::HwStage::Cs, Shader::SwStage::Compute, 0x5eed0007};
    chosen.images.push_back(ImageOf(Texture(GUEST + 2 * MiB, 64, 0, 0)));
    Shader::Info other{Shader::HwStage::Cs, Shader::SwStage::Compute, 0x5eed0008};
    other.images.push_back(ImageOf(Texture(GUEST + 3 * MiB, 64, 0, 0)));

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(BindStage(other).ok) << "not captured yet";
    // The state is set directly instead of starting a whole capture, and goes back to idle before
    // the checks, so a failed bind cannot leave capturing switched on.
    Vulkan::FrameCapture::state.store(Vulkan::FrameCapture::Capturing);
    const bool bound = BindStage(chosen).ok && BindStage(other).ok;
    Vulkan::FrameCapture::state.store(Vulkan::FrameCapture::Idle);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(bound);
    // One warning for three binds: the other program reads no metadata, and the chosen one is
    // bound once.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_THAT(err, HasSubstr("<Warning>"));
    EXPECT_THAT(err, HasSubstr("Unexpected metadata read by a shader (texture)"));
    // The directory the parent made and passed on.
    EXPECT_EQ(out, "Diag: " + std::string(std::getenv("ORVEX_DIAG_DIR")) + "/000_s5eed0007_i00_" +
                       fmt::format("{:x}", GUEST + 2 * MiB) + "_64x64_p64_b4_f37.raw\n");
}

TEST_F(DrawBindingTest, RepeatedTexturesSkipTheLookupUntilTheCacheRegistersAnImage) {
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 7};
    info.images.push_back(ImageOf(Texture(GUEST + MiB, 64, 0, 0)));
    info.images.push_back(ImageOf(Texture(GUEST + 2 * MiB, 64, 0, 0)));
    const auto lookups = [&] { return rasterizer->GetTextureCache().FindImageCalls(); };
    // The first bind registers both images, the second finds them with the generation steady.
    ASSERT_TRUE(BindStage(info).ok);
    const StageResult warm = BindStage(info);
    ASSERT_TRUE(warm.ok);
    const u64 before = lookups();
    // The third bind is the first that can skip the lookup. Registering the images in the first
    // one changed the cache's generation, so what was remembered then was already stale.
    const StageResult cached = BindStage(info);
    ASSERT_TRUE(cached.ok);
    EXPECT_EQ(lookups(), before) << "both from the descriptor cache";
    for (u32 i = 0; i < 2; ++i) {
        EXPECT_EQ(cached.writes[i].pImageInfo[0].imageView, warm.writes[i].pImageInfo[0].imageView);
    }

    // Registering another image makes every cached image stale at once.
    Shader::Info other{Shader::HwStage::Cs, Shader::SwStage::Compute, 8};
    other.images.push_back(ImageOf(Texture(GUEST + 3 * MiB, 64, 0, 0)));
    ASSERT_TRUE(BindStage(other).ok);
    // Taken after the other image was registered, so the two lookups counted next belong to the
    // two textures of `info`. The bind after that adds none, as both entries are fresh again.
    const u64 registered = lookups();
    ASSERT_TRUE(BindStage(info).ok);
    EXPECT_EQ(lookups(), registered + 2);
    ASSERT_TRUE(BindStage(info).ok);
    EXPECT_EQ(lookups(), registered + 2);

    // Bit 5 rebuilds every entry, bit 10 bypasses the found images: either way every binding is
    // looked up.
    for (const u32 bit : {5u, 10u}) {
        const u64 saved = runtime_disabled_optimizations.load();
        // fetch_or leaves other disabled optimizations as they were, and the stored value is put
        // back at the end of the round, so the bits are tested one at a time.
        runtime_disabled_optimizations.fetch_or(u64{1} << bit);
        const u64 at = lookups();
        ASSERT_TRUE(BindStage(info).ok);
        ASSERT_TRUE(BindStage(info).ok);
        // Two binds of two images make four lookups, so with either bit set the second bind saves
        // nothing over the first.
        EXPECT_EQ(lookups(), at + 4) << "bit " << bit;
        runtime_disabled_optimizations.store(saved);
    }
}

// An image the upscaler redirects (the HUD target its display pass samples in its own image) is
// bound afresh each time: neither a recorded texture set nor the texture-bind helper binds it.
TEST_F(DrawBindingTest, AnImageTheUpscalerRedirectsIsNeitherReplayedNorLeftToTheHelper) {
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 10};
    const AmdGpu::Image sharp = Texture(GUEST + MiB, 64, 0, 0);
    info.images.push_back(ImageOf(sharp));
    const u64 key = Vulkan::ImageMemoKey(sharp, info.images[0]);
    // The prepared stage holds pointers to the T# and its key. Both are locals of the test and
    // must stay alive and in place for as long as bind() is called.
    VideoCore::PreparedStage prepared{};
    prepared.images = &sharp;
    prepared.image_keys = &key;
    prepared.num_images = 1;
    Vulkan::TemporalUpscaler& upscaler = rasterizer->GetUpscaler();
    ASSERT_TRUE(upscaler.Active());
    bool from_set = false;
    bool on_helper = false;
    const auto bind = [&] {
        OnGpu([&] {
            rasterizer->ClearBindingLists();
            Shader::Backend::Bindings bindings{};
            u32 write_index = 0;
            bool barriers = false;
            Vulkan::TextureSet* set = nullptr;
            // The helper is asked before anything is bound, so the answer reflects what earlier
            // binds left in the descriptor cache and whether the image is redirected now.
            on_helper = rasterizer->TexturesBindableOnHelper(info, &prepared);
            from_set = rasterizer->BindTexturesFromSet(info, &prepared, barriers, set);
            if (!from_set) {
                // The fallback ends the redirection, so redirect() has to be called again before
                // each bind that should see it.
                upscaler.SetRedirectedDisplayTarget({}); // bound natively, and recorded
                EXPECT_TRUE(
                    rasterizer->BindTextures(info, &prepared, bindings, write_index, barriers, false));
            }
            rasterizer->ResetBindings(true);
        });
    };
    const auto redirect = [&] {
        const Common::SlotId id =
            rasterizer->GetTextureCache().FindImageIdFromRange(GUEST + MiB, 64 * 64 * 4, false);
        ASSERT_TRUE(id);
        OnGpu([&] { upscaler.SetRedirectedDisplayTarget(id); });
    };

    // With the set memo off every bind goes through the descriptor cache: the first registers the
    // image, the second keeps it there, the third finds it bindable on the helper.
    const u64 saved = runtime_disabled_optimizations.load();
    // Bit 45 switches off recorded texture sets. Otherwise the second bind could replay a set, and
    // the descriptor cache that the helper depends on would not be exercised.
    runtime_disabled_optimizations.fetch_or(u64{1} << 45);
    for (int i = 0; i < 3; ++i) {
        bind();
    }
    EXPECT_TRUE(on_helper);
    redirect();
    bind();
    EXPECT_FALSE(on_helper) << "the helper leaves a redirected image to the binding thread";
    runtime_disabled_optimizations.store(saved);

    // With the memo: recorded, then replayed, until the image is redirected.
    bind();
    bind();
    EXPECT_TRUE(from_set);
    // The counter names the reason for a miss. Its rise by one below shows that the set was
    // refused because of the image's state and not because of a new key or generation.
    const u64 image_checks = rasterizer->TextureSetStats().image_check;
    redirect();
    bind();
    EXPECT_FALSE(from_set) << "the recorded set is stale while the image is redirected";
    EXPECT_EQ(rasterizer->TextureSetStats().image_check, image_checks + 1);
}

TEST_F(DrawBindingTest, PreparedStagesReplayTheirTextureSetUntilTheCacheRegistersAnImage) {
    // A prepared stage of two sampled images, a null one between them.
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 9};
    // The null T# sits in the middle to show that a recorded set keeps its place, so the third
    // binding does not move up into the second.
    const std::array<AmdGpu::Image, 3> sharps{Texture(GUEST + MiB, 64, 0, 0), Texture(0, 64, 0, 0),
                                              Texture(GUEST + 2 * MiB, 64, 0, 0)};
    std::array<u64, 3> keys{};
    for (u32 i = 0; i < sharps.size(); ++i) {
        info.images.push_back(ImageOf(sharps[i]));
        keys[i] = Vulkan::ImageMemoKey(sharps[i], info.images[i]);
    }
    VideoCore::PreparedStage prepared{};
    prepared.images = sharps.data();
    prepared.image_keys = keys.data();
    prepared.num_images = 3;
    // Binds through BindTextures() alone and returns the first view of each write in binding
    // order. Comparing two such lists shows whether a replay gives what a full bind gave.
    const auto bind = [&](const Shader::Info& stage, const VideoCore::PreparedStage* with) {
        std::vector<VkImageView> views;
        OnGpu([&] {
            rasterizer->ClearBindingLists();
            Shader::Backend::Bindings bindings{};
            u32 write_index = 0;
            bool barriers = false;
            EXPECT_TRUE(rasterizer->BindTextures(stage, with, bindings, write_index, barriers, false));
            for (const vk::WriteDescriptorSet& write : rasterizer->DescriptorWrites()) {
                views.push_back(write.pImageInfo[0].imageView);
            }
            rasterizer->ResetBindings(true);
        });
        return views;
    };
    const auto stats = [&] { return rasterizer->TextureSetStats(); };

    const std::vector<VkImageView> recorded = bind(info, &prepared);
    // The first bind finds no recorded set, so it counts as a miss for another key and records
    // one. The next bind with the same keys can replay it.
    EXPECT_EQ(stats().misses, 1u);
    EXPECT_EQ(stats().other_key, 1u) << "an empty entry";
    const u64 lookups = rasterizer->GetTextureCache().FindImageCalls();
    EXPECT_EQ(bind(info, &prepared), recorded) << "the recorded views";
    EXPECT_EQ(stats().hits, 1u);
    EXPECT_EQ(rasterizer->GetTextureCache().FindImageCalls(), lookups) << "no lookup at all";
    EXPECT_FALSE(recorded[1]) << "the null binding stays null";

    // Any registration makes the set stale.
    Shader::Info other{Shader::HwStage::Cs, Shader::SwStage::Compute, 10};
    other.images.push_back(ImageOf(Texture(GUEST + 3 * MiB, 64, 0, 0)));
    // This image is bound without a prepared stage and matters just for its registration, which
    // moves the texture cache's generation on.
    bind(other, nullptr);
    // The views are the same as before because these images did not change. Just the recorded set
    // was stale, so this bind misses and records it again.
    EXPECT_EQ(bind(info, &prepared), recorded);
    EXPECT_EQ(stats().generation, 1u);
    EXPECT_EQ(stats().hits, 1u);
    bind(info, &prepared);
    EXPECT_EQ(stats().hits, 2u) << "recorded again";

    // So do rebuilt scene proxies, with the texture cache's generation steady.
    OnGpu([&] { ASSERT_TRUE(rasterizer->GetSceneTargets().SetSize({1280, 720})); });
    EXPECT_EQ(bind(info, &prepared), recorded);
    EXPECT_EQ(stats().hits, 2u);
    EXPECT_EQ(stats().other, 1u);
    bind(info, &prepared);
    EXPECT_EQ(stats().hits, 3u) << "recorded in the new epoch";

    // Bit 45, a storage image and 17 images keep the memo out of it.
    const u64 seen = stats().hits + stats().misses;
    const u64 saved = runtime_disabled_optimizations.load();
    runtime_disabled_optimizations.fetch_or(u64{1} << 45);
    bind(info, &prepared);
    runtime_disabled_optimizations.store(saved);
    Shader::Info storage = info;
    storage.images[0].is_written = 1;
    bind(storage, &prepared);
    Shader::Info many{Shader::HwStage::Cs, Shader::SwStage::Compute, 11};
    // All 17 entries repeat one texture, so the stage differs from the others in its number of
    // images and brings in no new registration.
    std::vector<AmdGpu::Image> many_sharps(17, sharps[0]);
    std::vector<u64> many_keys(17, keys[0]);
    for (u32 i = 0; i < 17; ++i) {
        many.images.push_back(info.images[0]);
    }
    VideoCore::PreparedStage many_prepared{};
    many_prepared.images = many_sharps.data();
    many_prepared.image_keys = many_keys.data();
    many_prepared.num_images = 17;
    bind(many, &many_prepared);
    EXPECT_EQ(stats().hits + stats().misses, seen);
}

// ---- The per-draw lists ----

TEST_F(DrawBindingTest, DispatchBeyondTheDrawListsIsSkippedWithAnError) {
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 7};
    // Levels 0 to 15 ask for 16 descriptors an image, so the five images need 80. The refusal has
    // to come before any write is made, as the empty list checked below shows.
    for (u32 i = 0; i < 5; ++i) {
        info.images.push_back(
            ImageOf(Texture(GUEST + MiB, 64, 0, 15), Shader::MipMode::ShaderSelects));
    }
    const Vulkan::ComputePipeline& pipeline = Pipeline(info);
    const AmdGpu::ComputeProgram cs = Program(1);
    testing::internal::CaptureStderr();
    bool bound = true;
    OnGpu([&] {
        Vulkan::Rasterizer::stage_cs = &cs;
        bound = rasterizer->BindResources(&pipeline);
        EXPECT_TRUE(rasterizer->DescriptorWrites().empty());
        rasterizer->ResetBindings(true);
        Vulkan::Rasterizer::stage_cs = nullptr;
    });
    EXPECT_FALSE(bound);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("exceed the per-draw lists"));
}

// ---- Statistics ----

// The texture helper's line with ORVEX_FRAME_STATS: printed when it is on, never with 0.
struct HelperStatsCase {
    const char* frame_stats;
    bool printed;
};
class HelperStatsLine : public DrawBindingTest, public testing::WithParamInterface<HelperStatsCase> {};

PrepClockPoint helper_clock_now{};
PrepClockPoint HelperClock() {
    return helper_clock_now;
}

TEST_P(HelperStatsLine, FollowsTheFrameStatisticsSwitch) {
    // Each case runs in its own process, so a switch value read by one case cannot carry over to
    // the other.
    if (!orvex::test::RunsInFreshProcess({{"ORVEX_FRAME_STATS", GetParam().frame_stats}})) {
        return;
    }
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 0x5A};
    const Vulkan::ComputePipeline& pipeline = Pipeline(info);
    const AmdGpu::ComputeProgram cs = Program(1);
    // With a window of one draw and five seconds, and a clock that moves six seconds after each
    // bind, the line is due within the three binds. Without the replaced clock the test would have
    // to wait for it.
    rasterizer->SetHelperStatsWindow(
        {.every_draws = 1, .interval = std::chrono::seconds{5}, .now = &HelperClock});
    testing::internal::CaptureStdout();
    OnGpu([&] {
        Vulkan::Rasterizer::stage_cs = &cs;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(rasterizer->BindResources(&pipeline));
            rasterizer->ResetBindings(true);
            helper_clock_now += std::chrono::seconds{6};
        }
        Vulkan::Rasterizer::stage_cs = nullptr;
    });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Texture helper: ") != std::string::npos, GetParam().printed) << out;
}

INSTANTIATE_TEST_SUITE_P(Switch, HelperStatsLine,
                         testing::Values(HelperStatsCase{"1", true}, HelperStatsCase{"0", false}));

// ---- Dispatch recording ----

TEST_F(DrawBindingTest, DispatchRecordsWithItsBindingsAndReleasesThem) {
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 0x55};
    // 64 records of 4 bytes are the 256 bytes that are checked at the end for belonging to the
    // GPU.
    info.buffers.push_back(GuestBuffer(Sharp(GUEST + 0x4000, 4, 64), true));
    info.buffers.push_back(HostBuffer(Shader::BufferType::GdsBuffer));
    info.images.push_back(ImageOf(Texture(GUEST + MiB, 64, 0, 0)));
    info.samplers.push_back({});
    const Vulkan::ComputePipeline& pipeline = Pipeline(info);
    const AmdGpu::ComputeProgram cs = Program(2);
    OnGpu([&] {
        Vulkan::Rasterizer::stage_cs = &cs;
        rasterizer->DispatchRecord(&pipeline);
        // 12 bytes hold the three group counts of an indirect dispatch. Recording it straight
        // after the direct one also shows that the first left nothing behind that upsets the
        // second.
        rasterizer->DispatchIndirectRecord(&pipeline, GUEST + 0x100, 12);
        Vulkan::Rasterizer::stage_cs = nullptr;
        // Bindings, bound images and the barrier flag belong to one dispatch. Anything left here
        // would be added to the next draw or dispatch.
        EXPECT_TRUE(rasterizer->BufferAccesses().empty());
        EXPECT_TRUE(rasterizer->BoundImages().empty());
        EXPECT_FALSE(rasterizer->BarriersPending());
    });
    Finish();
    EXPECT_TRUE(rasterizer->GetBufferCache().IsRegionGpuModified(GUEST + 0x4000, 256))
        << "the written buffer is the GPU's now";
}

TEST_F(DrawBindingTest, RecognisedCopyShaderDispatchBindsNothing) {
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, Vulkan::CopyShaderHash};
    info.buffers.push_back(GuestBuffer(Sharp(GUEST + 0x100, 12, 16)));
    info.buffers.push_back(GuestBuffer(Sharp(GUEST + 0x1000, 4, 64)));
    info.buffers.push_back(GuestBuffer(Sharp(GUEST + 0x2000, 4, 64), true));
    const Vulkan::ComputePipeline& pipeline = Pipeline(info);
    // No groups means no table entries, so the replacement has nothing to copy. It still takes the
    // dispatch over, which is why no descriptor is written.
    const AmdGpu::ComputeProgram cs = Program(0);
    OnGpu([&] {
        Vulkan::Rasterizer::stage_cs = &cs;
        rasterizer->DispatchRecord(&pipeline);
        Vulkan::Rasterizer::stage_cs = nullptr;
        EXPECT_TRUE(rasterizer->DescriptorWrites().empty()) << "replaced before binding";
    });
}

// ---- Recognisers ----

TEST_F(DrawBindingTest, ImageCopyOfSameShapedTargetsNeedsOneGroupPer256Bytes) {
    constexpr u64 a = GUEST + MiB, b = GUEST + 2 * MiB;
    // Both ranges must be known to the cache as images of one shape before the dispatch can be
    // taken for an image copy.
    ASSERT_TRUE(RenderTarget(a));
    ASSERT_TRUE(RenderTarget(b));
    OnGpu([&] {
        VideoCore::Image& source = rasterizer->GetTextureCache().GetImage(
            rasterizer->GetTextureCache().FindImageIdFromRange(a, 65536, false));
        vk::ClearValue value{};
        value.color.float32 = std::array<f32, 4>{0.2f, 0.4f, 0.6f, 1.0f};
        runtime->ClearImage(&source, {0, 0, 1, 1}, value);
    });
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 8};
    // 16,384 records of 4 bytes cover the whole 65,536-byte target, and the written one below does
    // the same for the destination.
    info.buffers.push_back(GuestBuffer(Sharp(a, 4, 16384, 10), false, true));
    info.buffers.push_back(GuestBuffer(Sharp(b, 4, 16384, 10), true, true));
    const Vulkan::ComputePipeline& pipeline = Pipeline(info);
    // 64 threads of 4 bytes make 256 bytes a group, so 65,536 bytes need 256 groups. With 255 the
    // copy would be partial and must run as it is.
    EXPECT_FALSE(Recognise(pipeline, Program(255), &Vulkan::Rasterizer::IsComputeImageCopy));
    EXPECT_FALSE(Recognise(pipeline, Program(256, 32), &Vulkan::Rasterizer::IsComputeImageCopy))
        << "32 threads a group";
    EXPECT_TRUE(Recognise(pipeline, Program(256), &Vulkan::Rasterizer::IsComputeImageCopy));
    // 0.2, 0.4 and 0.6 of 255 are 0x33, 0x66 and 0x99, with red in the lowest byte. The pipeline's
    // module does nothing, so the colour can have come just from the recogniser's own copy.
    EXPECT_EQ(FirstTexel(b), 0xFF996633u);

    Shader::Info with_image = info;
    with_image.images.push_back(ImageOf(Texture(a, 128, 0, 0)));
    EXPECT_FALSE(Recognise(Pipeline(with_image), Program(256), &Vulkan::Rasterizer::IsComputeImageCopy))
        << "two buffers and an image";
}

TEST_F(DrawBindingTest, ImageClearTakesItsSixteenByteValueAndNeverClearsDepth) {
    constexpr u64 target = GUEST + MiB, value = GUEST + 0x100;
    ASSERT_TRUE(RenderTarget(target));
    // Taken as they are: for this unorm target, four floats.
    const f32 words[] = {1.0f, 0.0f, 0.2f, 1.0f};
    std::memcpy(reinterpret_cast<void*>(value), words, sizeof(words));
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 9};
    info.buffers.push_back(GuestBuffer(Sharp(value, 16, 1)));
    info.buffers.push_back(GuestBuffer(Sharp(target, 4, 16384, 10), true, true));
    const Vulkan::ComputePipeline& pipeline = Pipeline(info);
    // A clear covers 512 bytes a group, twice as much as a copy, so 65,536 bytes take 128 groups
    // and 127 leave a part untouched.
    EXPECT_FALSE(Recognise(pipeline, Program(127), &Vulkan::Rasterizer::IsComputeImageClear));
    EXPECT_TRUE(Recognise(pipeline, Program(128), &Vulkan::Rasterizer::IsComputeImageClear));
    // Red 1.0, green 0, blue 0.2 and alpha 1.0 become the bytes FF, 00, 33 and FF from the lowest
    // up.
    EXPECT_EQ(FirstTexel(target), 0xFF3300FFu);

    Shader::Info wide_value = info;
    wide_value.buffers[0] = GuestBuffer(Sharp(value, 16, 2));
    EXPECT_FALSE(Recognise(Pipeline(wide_value), Program(128), &Vulkan::Rasterizer::IsComputeImageClear))
        << "a 32-byte value";
    Shader::Info unmapped_value = info;
    // The value starts 8 bytes before the end of the mapping, so half of its 16 bytes cannot be
    // read.
    unmapped_value.buffers[0] = GuestBuffer(Sharp(GUEST + 16 * MiB - 8, 16, 1));
    EXPECT_FALSE(
        Recognise(Pipeline(unmapped_value), Program(128), &Vulkan::Rasterizer::IsComputeImageClear))
        << "a value running into unmapped memory";

    // A 64x64 32-bit float depth surface.
    constexpr u64 depth = GUEST + 4 * MiB, depth_read = GUEST + 5 * MiB;
    Reg(0xC242) = 4;          // VGT_PRIMITIVE_TYPE: triangles
    Reg(0xA003) = 0x28000000; // DB_RENDER_OVERRIDE: copy depth from the read surface
    Reg(0xA010) = 3;
    // The depth base registers take 256-byte units as well. Read and write surface get different
    // addresses, and the one at `depth` is what the clear aims at later.
    Reg(0xA012) = static_cast<u32>(depth_read >> 8);
    Reg(0xA014) = static_cast<u32>(depth >> 8);
    Reg(0xA016) = 7 | 7u << 11;
    Reg(0xA017) = 63;
    // Running the draw through the filter with these registers is what makes the depth surface
    // known to the cache. The next line makes sure of it, as the refusal below would otherwise
    // prove nothing.
    OnGpu([&] { rasterizer->FilterDraw(); });
    ASSERT_TRUE(rasterizer->GetTextureCache().FindImageIdFromRange(depth, 64 * 64 * 4, false));
    Shader::Info depth_clear = info;
    depth_clear.buffers[1] = GuestBuffer(Sharp(depth, 4, 4096, 4), true, true);
    // 64 x 64 x 4 bytes at 512 a group are just 32 groups, so size and group count fit a clear.
    // The depth target is what makes the recogniser refuse.
    EXPECT_FALSE(Recognise(Pipeline(depth_clear), Program(32), &Vulkan::Rasterizer::IsComputeImageClear));
}

TEST_F(DrawBindingTest, MetadataWriteWithoutXorMarksEverySliceFastCleared) {
    constexpr u64 surface = GUEST + MiB, cmask = GUEST + 4 * MiB;
    ASSERT_TRUE(RenderTarget(surface, cmask));
    VideoCore::TextureCache& cache = rasterizer->GetTextureCache();
    ASSERT_TRUE(cache.SurfaceMetaInfo(cmask));
    // Starts from a mask of zero, so that all bits set at the end can have come just from the
    // recogniser.
    cache.UpdateSurfaceMeta(cmask, 0, ~0u);

    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 10};
    info.buffers.push_back(GuestBuffer(Sharp(cmask, 4, 64), true));
    Shader::Info with_xor = info;
    with_xor.uses_bitwise_xor = 1;
    EXPECT_FALSE(Recognise(Pipeline(with_xor), Program(1), &Vulkan::Rasterizer::IsComputeMetaClear));
    // A refused dispatch must leave the mask alone, since marking slices as cleared would make
    // their old contents disappear.
    EXPECT_EQ(cache.SurfaceMetaInfo(cmask)->clear_mask, 0u);
    Shader::Info reader = info;
    reader.buffers.push_back(GuestBuffer(Sharp(cmask, 4, 64)));
    EXPECT_FALSE(Recognise(Pipeline(reader), Program(1), &Vulkan::Rasterizer::IsComputeMetaClear))
        << "it also reads metadata";
    EXPECT_TRUE(Recognise(Pipeline(info), Program(1), &Vulkan::Rasterizer::IsComputeMetaClear));
    // All 32 bits are set, one for each slice the mask can tell apart.
    EXPECT_EQ(cache.SurfaceMetaInfo(cmask)->clear_mask, ~0u);
}

// ---- Copy-shader replacement ----

class CopyShaderTest : public DrawBindingTest {
protected:
    static constexpr u64 TABLE = GUEST + 0x10000, SRC = GUEST + MiB, DST = GUEST + 4 * MiB;
    static constexpr u32 STRIDE = 4;

    void SetUp() override {
        DrawBindingTest::SetUp();
        u32* source = reinterpret_cast<u32*>(SRC);
        // Element i holds i + 1, so no copied element is 0. One that was never written therefore
        // cannot be mistaken for one that arrived.
        std::iota(source, source + 256 * 1024, 1u);
        info.buffers.push_back(GuestBuffer(Sharp(TABLE, 12, 1024)));
        info.buffers.push_back(GuestBuffer(Sharp(SRC, STRIDE, 1 << 20)));
        info.buffers.push_back(GuestBuffer(Sharp(DST, STRIDE, 1 << 20), true));
    }

    // Entries {dst index, src index, count - 1} in elements of STRIDE bytes.
    void SetTable(const std::vector<std::array<u32, 3>>& entries) {
        std::memcpy(reinterpret_cast<void*>(TABLE), entries.data(), entries.size() * 12);
        table_entries = static_cast<u32>(entries.size());
    }

    // Runs the replacement with one group per table entry and returns whether it took the dispatch
    // over. The counters keep running over all calls, so their state is saved first and
    // Dispatches() and BufferCopies() give the difference.
    bool Execute() {
        bool replaced = false;
        const AmdGpu::ComputeProgram cs = Program(table_entries);
        counts_before = Vulkan::ShaderHleCounters();
        OnGpu([&] {
            replaced = Vulkan::ExecuteShaderHLE(info, liverpool->regs, cs, *rasterizer);
            // The result lies in GPU buffers. It is brought back to guest memory and waited for
            // before the test reads it through plain pointers.
            rasterizer->GetBufferCache().ReadMemory(readback.first, readback.second, false, true);
            rasterizer->Finish();
        });
        return replaced;
    }
    u64 Dispatches() const {
        return Vulkan::ShaderHleCounters().dispatches - counts_before.dispatches;
    }
    u64 BufferCopies() const {
        return Vulkan::ShaderHleCounters().buffer_copies - counts_before.buffer_copies;
    }
    // Whether every entry's elements arrived, and nothing else was written.
    void ExpectCopied(const std::vector<std::array<u32, 3>>& entries) {
        // 1 << 20 elements of 4 bytes are the 4 MiB that Execute() reads back. Starting from zeros
        // means that a stray write outside the entries shows up too.
        std::vector<u32> expected(1 << 20, 0);
        for (const auto& [dst, src, count] : entries) {
            // The <= is needed because the table stores the count less one.
            for (u32 i = 0; i <= count; ++i) {
                expected[dst + i] = src + i + 1;
            }
        }
        const u32* destination = reinterpret_cast<const u32*>(DST);
        for (u32 i = 0; i < expected.size(); ++i) {
            if (destination[i] != expected[i]) {
                ADD_FAILURE() << "element " << i << ": " << destination[i] << " instead of "
                              << expected[i];
                // Stops at the first difference, as one wrong offset could otherwise report a
                // million elements.
                return;
            }
        }
    }

    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, Vulkan::CopyShaderHash};
    // What Execute reads back from the GPU: address and size.
    std::pair<u64, u64> readback{DST, 4 * MiB};
    u32 table_entries = 0;
    Vulkan::ShaderHleCounts counts_before{};
};

TEST_F(CopyShaderTest, EightNearbyCopiesRunAsOneDispatchByteExact) {
    std::vector<std::array<u32, 3>> entries;
    // Eight entries are the fewest that go as a dispatch, as the test with seven shows. With
    // 4-byte elements all offsets and sizes are multiples of four, which the dispatch needs too.
    for (u32 i = 0; i < 8; ++i) {
        entries.push_back({i * 100, 5000 + i * 37, 20 + i});
    }
    SetTable(entries);
    EXPECT_TRUE(Execute());
    EXPECT_EQ(Dispatches(), 1u);
    EXPECT_EQ(BufferCopies(), 0u);
    ExpectCopied(entries);
}

TEST_F(CopyShaderTest, SevenCopiesOrAnUnalignedSizeUseBufferCopies) {
    std::vector<std::array<u32, 3>> entries;
    for (u32 i = 0; i < 7; ++i) {
        entries.push_back({i * 100, 5000 + i * 37, 20 + i});
    }
    SetTable(entries);
    EXPECT_TRUE(Execute());
    EXPECT_EQ(Dispatches(), 0u);
    // The seven regions count as one buffer copy, because they lie close enough together to be
    // issued in one group.
    EXPECT_EQ(BufferCopies(), 1u);
    ExpectCopied(entries);

    // Two-byte elements make every offset and size a multiple of 2 only.
    info.buffers[1] = GuestBuffer(Sharp(SRC, 2, 1 << 20));
    info.buffers[2] = GuestBuffer(Sharp(DST, 2, 1 << 20), true);
    entries.assign(8, {0, 0, 0});
    // Eight entries are enough for a dispatch, but three elements of 2 bytes make 6, which is no
    // multiple of 4, so they fall back to a buffer copy.
    for (u32 i = 0; i < 8; ++i) {
        entries[i] = {i * 10, i * 10, 2}; // 6 bytes each
    }
    SetTable(entries);
    EXPECT_TRUE(Execute());
    EXPECT_EQ(Dispatches(), 0u) << "an unaligned size";
    EXPECT_EQ(BufferCopies(), 1u);
}

TEST_F(CopyShaderTest, SpansBeyondTheMergeDistanceSplitIntoGroups) {
    // 16,384 elements of 4 bytes: the two copies' spans are 65,536 bytes, then 65,540.
    SetTable({{0, 0, 8191}, {8192, 8192, 8191}});
    EXPECT_TRUE(Execute());
    EXPECT_EQ(BufferCopies(), 1u);
    SetTable({{0, 0, 8191}, {8193, 8193, 8191}});
    EXPECT_TRUE(Execute());
    EXPECT_EQ(BufferCopies(), 2u);
    // The destination is not cleared between the two runs, so the expected contents are those of
    // both tables together.
    ExpectCopied({{0, 0, 8191}, {8192, 8192, 8191}, {8193, 8193, 8191}});
}

// A destination over the end of a joined arena: the copy goes in pieces, each inside the host buffer
// that holds it, and arrives whole.
TEST_F(CopyShaderTest, ACopyOverAJoinedArenasEndArrivesWhole) {
    const u64 end = JoinFirstTwoArenas();
    // The destination begins 4 KiB before the arena's end, so an 8 KiB copy lies half in one host
    // buffer and half in the next.
    const u64 destination = end - 4 * KiB;
    info.buffers[2] = GuestBuffer(Sharp(destination, STRIDE, 4096), true);
    readback = {destination, 16 * KiB};
    // One entry takes the buffer-copy path and eight reach the dispatch, so the split at the
    // arena's end is checked on both. The eight separate copies end exactly at the boundary or
    // start there, four on each side.
    for (const u32 entries : {1u, 8u}) {
        std::vector<std::array<u32, 3>> table;
        for (u32 i = 0; i < entries; ++i) {
            table.push_back({i * 256, i * 256, 255}); // 1 KiB each, 8 KiB in all when 8
        }
        table[0][2] = entries == 1 ? 2047 : 255; // alone: 8 KiB, half past the arena's end
        SetTable(table);
        EXPECT_TRUE(Execute());
        const u32 elements = entries == 1 ? 2048 : 8 * 256;
        const u32* copied = reinterpret_cast<const u32*>(destination);
        for (u32 i = 0; i < elements; ++i) {
            if (copied[i] != i + 1) {
                ADD_FAILURE() << entries << " entries: element " << i << " is " << copied[i];
                break;
            }
        }
        // Both rounds copy the same values to the same place. Clearing them keeps the second round
        // from passing on what the first one left.
        std::memset(reinterpret_cast<void*>(destination), 0, 8 * KiB);
    }
}

TEST_F(CopyShaderTest, TablesItCannotReadOrStridesItWasNotWrittenForRunAsTheyAre) {
    SetTable({});
    // True means that the caller has nothing left to dispatch, which also holds when there was
    // nothing to copy.
    EXPECT_TRUE(Execute()) << "no entries: replaced by nothing";
    EXPECT_EQ(Dispatches() + BufferCopies(), 0u);

    SetTable({{0, 0, 3}});
    // From here each case differs from a valid setup in one point, and the buffer is put right
    // again before the next. Half the records at twice the stride keep the destination at 4 MiB.
    info.buffers[2] = GuestBuffer(Sharp(DST, 8, 1 << 19), true);
    EXPECT_FALSE(Execute()) << "unequal strides";
    info.buffers[2] = GuestBuffer(Sharp(DST, STRIDE, 1 << 20), true);
    info.buffers[0] = GuestBuffer(Sharp(TABLE, 16, 1024));
    EXPECT_FALSE(Execute()) << "a table stride of 16";
    // The single 12-byte entry starts 6 bytes before the end of the mapping, so its first half
    // could be read and its second could not.
    info.buffers[0] = GuestBuffer(Sharp(GUEST + 16 * MiB - 6, 12, 1024));
    EXPECT_FALSE(Execute()) << "a table running into unmapped memory";
    info.pgm_hash = 0x1234;
    info.buffers[0] = GuestBuffer(Sharp(TABLE, 12, 1024));
    EXPECT_FALSE(Execute()) << "another shader";
}

// ---- Object-motion gate ----

TEST_F(DrawBindingTest, MotionGateIgnoresCameraBlocksAndBypassesLargeOnes) {
    struct Case {
        const char* name;
        u32 records; // of 16 bytes
        bool gate_off;
        bool hashed;
    };
    // The sizes are records times 16 bytes. 96 is 2 x 48 and gets hashed, while 112 leaves 16
    // over. 864 is 18 x 48 and would pass that rule, so the camera block needs its own exception,
    // and 16,400 lies 16 bytes above 16 KiB.
    const Case cases[] = {
        {"864 bytes: the camera block, ignored", 54, false, false},
        {"1,024 bytes: the gate is off", 64, true, false},
        {"96 bytes: hashed", 6, false, true},
        {"112 bytes: no multiple of 48", 7, false, false},
        {"16,400 bytes: ignored", 1025, false, false},
    };
    // 8,192 dwords are 32 KiB, enough to fill the largest case with non-zero data, so a hash of 0
    // cannot be put down to empty memory.
    std::iota(reinterpret_cast<u32*>(GUEST), reinterpret_cast<u32*>(GUEST) + 8192, 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shader::Info vertex{Shader::HwStage::Vs, Shader::SwStage::Vertex, 11};
        vertex.buffers.push_back(GuestBuffer(Sharp(GUEST, 16, c.records)));
        const Vulkan::GateConstants gate = Vulkan::HashGateConstants(vertex, Memory());
        EXPECT_EQ(gate.gate_off, c.gate_off);
        // A hash of 0 stands for no constants taken in, which is expected of the ignored blocks as
        // well as of the one that turns the gate off.
        EXPECT_EQ(gate.hash != 0, c.hashed);
    }
}

} // namespace
} // namespace RasterizerTest
