// The values draws and dispatches are recorded with, without a device: what the closures record
// (run against a log that stands in for the dispatcher's draw commands), the offsets and index
// buffers taken from registers, the binding rules, the vertex-range merge, the copy grouping of the
// copy-shader replacement and the object-motion gate.
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/memory.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_binding_rules.h"
#include "video_core/renderer_vulkan/vk_draw_commands.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_motion_history.h"
#include "video_core/renderer_vulkan/vk_shader_hle.h"
#include "video_core/renderer_vulkan/vk_vertex_inputs.h"

namespace {

using namespace Vulkan;

// ---- A log in place of the dispatcher's draw and dispatch commands ----

std::vector<std::string> lines;

// Turns a handle into a number the log prints in decimal, so the expected lines show 0x100 as 256
// and 0x200 as 512.
u64 Id(const void* handle) {
    return reinterpret_cast<u64>(handle);
}

// The bind point is logged as its Vulkan number: 0 for graphics and 1 for compute, which tells a
// draw's pipeline from a dispatch's in the expected lines.
VKAPI_ATTR void VKAPI_CALL BindPipeline(VkCommandBuffer, VkPipelineBindPoint point, VkPipeline p) {
    lines.push_back(fmt::format("BindPipeline {} {}", static_cast<int>(point), Id(p)));
}
VKAPI_ATTR void VKAPI_CALL Draw(VkCommandBuffer, u32 count, u32 instances, u32 first, u32 base) {
    lines.push_back(fmt::format("Draw {} {} {} {}", count, instances, first, base));
}
// The order is Vulkan's: first index, then the signed vertex offset, then the first instance. An
// expected "DrawIndexed 6 2 0 5 3" therefore starts at index 0 and adds 5 to each index.
VKAPI_ATTR void VKAPI_CALL DrawIndexed(VkCommandBuffer, u32 count, u32 instances, u32 first,
                                       s32 offset, u32 base) {
    lines.push_back(fmt::format("DrawIndexed {} {} {} {} {}", count, instances, first, offset, base));
}
VKAPI_ATTR void VKAPI_CALL DrawIndirect(VkCommandBuffer, VkBuffer b, VkDeviceSize o, u32 n, u32 s) {
    lines.push_back(fmt::format("DrawIndirect {} {} {} {}", Id(b), o, n, s));
}
VKAPI_ATTR void VKAPI_CALL DrawIndexedIndirect(VkCommandBuffer, VkBuffer b, VkDeviceSize o, u32 n,
                                               u32 s) {
    lines.push_back(fmt::format("DrawIndexedIndirect {} {} {} {}", Id(b), o, n, s));
}
// The argument buffer and its offset are logged before the count buffer and its offset. The last
// two numbers are the largest draw count and the stride.
VKAPI_ATTR void VKAPI_CALL DrawIndirectCount(VkCommandBuffer, VkBuffer b, VkDeviceSize o,
                                             VkBuffer c, VkDeviceSize co, u32 n, u32 s) {
    lines.push_back(fmt::format("DrawIndirectCount {} {} {} {} {} {}", Id(b), o, Id(c), co, n, s));
}
VKAPI_ATTR void VKAPI_CALL DrawIndexedIndirectCount(VkCommandBuffer, VkBuffer b, VkDeviceSize o,
                                                    VkBuffer c, VkDeviceSize co, u32 n, u32 s) {
    lines.push_back(
        fmt::format("DrawIndexedIndirectCount {} {} {} {} {} {}", Id(b), o, Id(c), co, n, s));
}
VKAPI_ATTR void VKAPI_CALL Dispatch(VkCommandBuffer, u32 x, u32 y, u32 z) {
    lines.push_back(fmt::format("Dispatch {} {} {}", x, y, z));
}
VKAPI_ATTR void VKAPI_CALL DispatchIndirect(VkCommandBuffer, VkBuffer b, VkDeviceSize o) {
    lines.push_back(fmt::format("DispatchIndirect {} {}", Id(b), o));
}
// The dependency info is not read, so the tests check where a barrier is recorded and not its
// stages or access masks.
VKAPI_ATTR void VKAPI_CALL Barrier(VkCommandBuffer, const VkDependencyInfo*) {
    lines.push_back("FullBarrier");
}

// Points the entries of the default dispatcher that the commands use at the logging functions
// above, so a command can run without a device. A command that calls a further Vulkan function
// needs an entry in SetUp too, or the call goes to whatever the dispatcher held before.
class DrawCommandLog : public ::testing::Test {
protected:
    void SetUp() override {
        // The dispatcher is a global shared with other tests of the process, so the whole table is
        // copied before the first entry is replaced. Copied later, it would keep log functions in
        // place after TearDown.
        saved = VULKAN_HPP_DEFAULT_DISPATCHER;
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        d.vkCmdBindPipeline = &BindPipeline;
        d.vkCmdDraw = &Draw;
        d.vkCmdDrawIndexed = &DrawIndexed;
        d.vkCmdDrawIndirect = &DrawIndirect;
        d.vkCmdDrawIndexedIndirect = &DrawIndexedIndirect;
        d.vkCmdDrawIndirectCount = &DrawIndirectCount;
        d.vkCmdDrawIndexedIndirectCount = &DrawIndexedIndirectCount;
        d.vkCmdDispatch = &Dispatch;
        d.vkCmdDispatchIndirect = &DispatchIndirect;
        d.vkCmdPipelineBarrier2 = &Barrier;
        lines.clear();
    }
    void TearDown() override {
        VULKAN_HPP_DEFAULT_DISPATCHER = saved;
        lines.clear();
    }

    // Runs one recorded closure and returns just the lines it logged, so a test can change a field
    // of the same command and run it again without seeing earlier output.
    template <typename Command>
    std::vector<std::string> Run(const Command& command) {
        lines.clear();
        // The command buffer is a made-up value. That works because the log functions ignore this
        // argument; a real driver function would dereference it.
        command(vk::CommandBuffer{reinterpret_cast<VkCommandBuffer>(uintptr_t{0x10})});
        // Hands the lines to the caller and leaves an empty log behind.
        return std::exchange(lines, {});
    }

    vk::detail::DispatchLoaderDynamic saved;
};

// Makes a Vulkan handle out of a plain number. Such a handle has an identity to compare and print
// but no object behind it, so it may only reach the log functions.
template <typename T>
T Handle(u64 value) {
    return T{reinterpret_cast<typename T::CType>(value)};
}

using Lines = std::vector<std::string>;

// The same four numbers go through both kinds of draw. Unindexed, the 5 is the first vertex;
// indexed, it becomes the vertex offset and the first index is 0. A squared pipeline repeats the
// draw with the same arguments after the first one.
TEST_F(DrawCommandLog, DrawsOnceAndAgainWithTheSquaredPipeline) {
    DrawCommand draw{false, 6, 2, 5, 3, Handle<vk::Pipeline>(0x100), {}};
    EXPECT_EQ(Run(draw), (Lines{"BindPipeline 0 256", "Draw 6 2 5 3"}));
    draw.indexed = true;
    draw.squared_pipeline = Handle<vk::Pipeline>(0x200);
    EXPECT_EQ(Run(draw), (Lines{"BindPipeline 0 256", "DrawIndexed 6 2 0 5 3",
                                "BindPipeline 0 512", "DrawIndexed 6 2 0 5 3"}));
}

// One command is changed step by step, so each expectation builds on the fields set before it. The
// handles 0x10 and 0x20 appear as 16 and 32 in the lines.
TEST_F(DrawCommandLog, IndirectDrawsByKindAndCountBuffer) {
    IndirectDrawCommand draw{};
    draw.argument_buffer = Handle<vk::Buffer>(0x10);
    draw.argument_offset = 64;
    draw.max_count = 3;
    draw.stride = 16;
    EXPECT_TRUE(Run(draw).empty()) << "no pipeline: nothing is recorded";
    draw.pipeline = Handle<vk::Pipeline>(0x100);
    EXPECT_EQ(Run(draw), (Lines{"BindPipeline 0 256", "DrawIndirect 16 64 3 16"}));
    draw.count_buffer = Handle<vk::Buffer>(0x20);
    draw.count_offset = 8;
    EXPECT_EQ(Run(draw), (Lines{"BindPipeline 0 256", "DrawIndirectCount 16 64 32 8 3 16"}));
    draw.indexed = true;
    // Indexed arguments are five 32-bit words, 20 bytes, against four words for an unindexed draw.
    draw.stride = 20;
    draw.squared_pipeline = Handle<vk::Pipeline>(0x200);
    EXPECT_EQ(Run(draw),
              (Lines{"BindPipeline 0 256", "DrawIndexedIndirectCount 16 64 32 8 3 20",
                     "BindPipeline 0 512", "DrawIndexedIndirectCount 16 64 32 8 3 20"}));
    // The null count buffer alone brings back the plain indirect draw: count_offset is still 8 and
    // no longer shows up in the line.
    draw.count_buffer = vk::Buffer{};
    draw.squared_pipeline = vk::Pipeline{};
    EXPECT_EQ(Run(draw), (Lines{"BindPipeline 0 256", "DrawIndexedIndirect 16 64 3 20"}));
}

// With full barriers, one comes before the pipeline is bound and one after the dispatch, so the
// dispatch is ordered against the work on both sides. The indirect form keeps the same order.
TEST_F(DrawCommandLog, DispatchesWithFullBarriersOnlyWhenAsked) {
    DispatchCommand dispatch{Handle<vk::Pipeline>(0x100), 4, 2, 1, false};
    EXPECT_EQ(Run(dispatch), (Lines{"BindPipeline 1 256", "Dispatch 4 2 1"}));
    dispatch.full_barriers = true;
    EXPECT_EQ(Run(dispatch),
              (Lines{"FullBarrier", "BindPipeline 1 256", "Dispatch 4 2 1", "FullBarrier"}));
    IndirectDispatchCommand indirect{Handle<vk::Pipeline>(0x100), Handle<vk::Buffer>(0x30), 12,
                                     true};
    EXPECT_EQ(Run(indirect), (Lines{"FullBarrier", "BindPipeline 1 256", "DispatchIndirect 48 12",
                                    "FullBarrier"}));
}

// ---- Register-derived values ----

struct RegisterFile {
    // Zeroed at the start, so a register that a test does not set reads as 0.
    AmdGpu::Regs regs{};
    u32& operator[](u32 index) {
        return regs.reg_array[index];
    }
};

// The vertex offset and the first instance are chosen separately. With 7 in the register the
// vertex offset is 7, yet the first instance still comes from user data register 3, which holds
// 30.
TEST(DrawOffsets, FromTheOffsetRegisterOrTheUserDataTheFetchDataNames) {
    struct Case {
        const char* name;
        bool fetch;
        u8 vertex_sgpr, instance_sgpr;
        u32 indx_offset;
        u32 vertex, instance;
    };
    const Case cases[] = {
        {"no fetch data: the register and 0", false, 2, 3, 7, 7, 0},
        {"the register wins over user data", true, 2, 3, 7, 7, 30},
        {"user data when the register is 0", true, 2, 3, 0, 20, 30},
        {"no registers named", true, 0xFF, 0xFF, 0, 0, 0},
        {"a register beyond the user data reads 0", true, 40, 3, 0, 0, 30},
    };
    // Entry i holds 10 * i, so a result names the register it was read from: 20 is register 2 and
    // 30 is register 3. With 16 entries, registers 40 and 0xFF lie past the end and must read as 0
    // instead of running over the list.
    std::vector<u32> user_data(16);
    for (u32 i = 0; i < user_data.size(); ++i) {
        user_data[i] = 10 * i;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegisterFile regs;
        regs[DrawRegs::VGT_INDX_OFFSET] = c.indx_offset;
        Shader::Gcn::FetchShaderData fetch;
        fetch.vertex_offset_sgpr = c.vertex_sgpr;
        fetch.instance_offset_sgpr = c.instance_sgpr;
        const DrawOffsets offsets = DrawOffsetsOf(regs.regs, c.fetch ? &fetch : nullptr, user_data);
        EXPECT_EQ(offsets.vertex_offset, c.vertex);
        EXPECT_EQ(offsets.first_instance, c.instance);
    }
}

// The offset counts indices, not bytes, and moves the address without shrinking the size. In the
// second case 2 indices of 4 bytes turn 0x1000 into 0x1008, and the size stays 6 * 4 = 24.
TEST(IndexBuffer, SizeTypeAndAddressFromTheRegisters) {
    struct Case {
        u32 type, base_hi, base_lo, indices, offset;
        u32 size;
        u64 address;
        vk::IndexType index_type;
    };
    // In the fifth case the high word 0x1FF keeps its low 8 bits and the odd base loses bit 0,
    // giving 0xFF'0000'1000; one 16-bit index on is 0x1002. In the last, 0x80000000 * 4 is 2^33,
    // which would wrap to 0 in 32 bits, so the size is held at the largest u32.
    const Case cases[] = {
        {0, 0x12, 0x1000, 6, 0, 12, 0x12'0000'1000, vk::IndexType::eUint16},
        {1, 0x12, 0x1000, 6, 2, 24, 0x12'0000'1008, vk::IndexType::eUint32},
        {2, 0, 0x1000, 1, 0, 4, 0x1000, vk::IndexType::eUint32},
        {3, 0, 0x1000, 1, 0, 4, 0x1000, vk::IndexType::eUint32},
        {0, 0x1FF, 0x1001, 3, 1, 6, 0xFF'0000'1002, vk::IndexType::eUint16}, // odd base, high bits
        {1, 0, 0, 0x80000000u, 0, 0xFFFFFFFFu, 0, vk::IndexType::eUint32},   // bounded size
    };
    for (const Case& c : cases) {
        RegisterFile regs;
        regs[AmdGpu::Regs::IndexTypeIndex] = c.type;
        regs[AmdGpu::Regs::IndexBaseHiIndex] = c.base_hi;
        regs[AmdGpu::Regs::IndexBaseLoIndex] = c.base_lo;
        regs[AmdGpu::Regs::NumIndicesIndex] = c.indices;
        const IndexBufferInfo info = IndexBufferOf(regs.regs, c.offset);
        EXPECT_EQ(info.address, c.address) << c.type;
        EXPECT_EQ(info.size, c.size) << c.type;
        EXPECT_EQ(info.type, c.index_type) << c.type;
    }
}

// A stride must hold one draw's arguments, 16 bytes or 20 when indexed, and be a multiple of 4 as
// Vulkan requires. So 16 passes unindexed but fails indexed, and 22 is long enough but not
// aligned.
TEST(IndirectStride, MultiplesOfFourFromTheArgumentSize) {
    struct Case {
        bool indexed;
        u32 stride;
        bool supported;
    };
    const Case cases[] = {{false, 16, true},  {true, 20, true},   {false, 20, true},
                          {false, 32, true},  {true, 24, true},   {true, 16, false},
                          {false, 12, false}, {false, 18, false}, {true, 22, false},
                          {false, 0, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(IndirectStrideSupported(c.indexed, c.stride), c.supported)
            << c.indexed << " " << c.stride;
    }
}

// A draw counts when its arguments lie wholly inside the held bytes; the space up to the next
// stride is not needed. With 36 bytes held and a stride of 32, the first draw ends at 16 and a
// second would need bytes up to 48, so the count is 1.
TEST(IndirectStride, TheDrawCountIsWhatTheArgumentBytesHold) {
    struct Case {
        u64 held;
        u32 stride;
        u32 argument_size;
        u32 max_count;
        u32 count;
    };
    const Case cases[] = {
        {64, 16, 16, 16'778'240, 4}, // the guest's count cut to what is held
        {64, 16, 16, 3, 3},          // the guest's own count when it fits
        {60, 16, 16, 100, 3},        // a last partial stride still holds its arguments
        {52, 20, 20, 100, 2},
        {36, 32, 16, 100, 1},        // the last draw needs only its own 16 bytes
        {15, 16, 16, 100, 0},        // not even one draw's arguments
        {0, 16, 16, 100, 0},
        {64, 16, 16, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IndirectDrawCount(c.held, c.stride, c.argument_size, c.max_count), c.count)
            << c.held << " " << c.stride << " " << c.max_count;
    }
}

// Each scale and offset has its own enable bit. The four values differ, so a swapped axis or field
// shows up, and the negative Y scale must keep its sign.
TEST(ViewportPush, TransformAsTheEnableBitsSay) {
    RegisterFile regs;
    regs[DrawRegs::PA_CL_VPORT_XSCALE] = std::bit_cast<u32>(960.0f);
    regs[DrawRegs::PA_CL_VPORT_XOFFSET] = std::bit_cast<u32>(961.0f);
    regs[DrawRegs::PA_CL_VPORT_YSCALE] = std::bit_cast<u32>(-540.0f);
    regs[DrawRegs::PA_CL_VPORT_YOFFSET] = std::bit_cast<u32>(541.0f);
    Shader::PushData push = ViewportPushData(regs.regs);
    // A part that is not enabled takes its neutral value, offset 0 or scale 1, whatever its
    // register holds.
    EXPECT_EQ(std::vector<f32>({push.xoffset, push.yoffset, push.xscale, push.yscale}),
              std::vector<f32>({0.0f, 0.0f, 1.0f, 1.0f}))
        << "VTE 0";
    regs[DrawRegs::PA_CL_VTE_CNTL] = 0xF;
    push = ViewportPushData(regs.regs);
    EXPECT_EQ(std::vector<f32>({push.xoffset, push.yoffset, push.xscale, push.yscale}),
              std::vector<f32>({961.0f, 541.0f, 960.0f, -540.0f}));
    // 0x5 sets bits 0 and 2, the two scales. The offset registers still hold 961 and 541, but the
    // offsets go back to 0.
    regs[DrawRegs::PA_CL_VTE_CNTL] = 0x5; // scales only
    push = ViewportPushData(regs.regs);
    EXPECT_EQ(std::vector<f32>({push.xoffset, push.yoffset, push.xscale, push.yscale}),
              std::vector<f32>({0.0f, 0.0f, 960.0f, -540.0f}));
}

// The start is rounded down to the alignment and the bytes skipped are added to the size, so the
// binding still reaches the same end: 0x104 becomes 0x100, 4 bytes are left over, and 100 grows to
// 104. Without the adjustment the shader would read 4 bytes too early.
TEST(AlignedBinding, StartsAtTheAlignmentAndTellsTheShaderTheRest) {
    const AlignedBinding binding = AlignBinding(0x104, 100, 0x100);
    EXPECT_EQ(binding.offset, 0x100u);
    EXPECT_EQ(binding.size, 104u);
    EXPECT_EQ(binding.adjust, 4u);
    EXPECT_EQ(AlignBinding(0x200, 16, 0x100).adjust, 0u);
}

// Words 1 to 3 are the group counts, here 3 * 1 * 1 groups of 1,024 bytes.
TEST(SharedMemory, GroupsTimesBytesPerGroupIn64Bits) {
    AmdGpu::ComputeProgram cs{};
    cs.words[1] = 3;
    cs.words[2] = 1;
    cs.words[3] = 1;
    cs.words[0x13] = 2u << 15; // 1,024 bytes a group
    EXPECT_EQ(SharedMemoryBytes(cs), 3072u);
    // The group count alone is now 2^32, which is 0 in 32 bits, so the product has to be widened
    // before the counts are multiplied and not just at the end.
    cs.words[1] = cs.words[2] = 0x10000;
    EXPECT_EQ(SharedMemoryBytes(cs), 0x10000ull * 0x10000 * 1024) << "no 32-bit wrap";
}

// The limits apply to the sum over the stages, not to each stage: 30 vertex buffers and 10
// fragment buffers fill the list together.
TEST(DrawLists, ResourcesBeyondTheListsDoNotFit) {
    Shader::Info vertex{Shader::HwStage::Vs, Shader::SwStage::Vertex, 1};
    Shader::Info fragment{Shader::HwStage::Fs, Shader::SwStage::Fragment, 2};
    for (u32 i = 0; i < 30; ++i) {
        vertex.buffers.push_back({});
    }
    for (u32 i = 0; i < 10; ++i) {
        fragment.buffers.push_back({});
    }
    StageInfos stages{};
    stages[0] = &fragment;
    stages[3] = &vertex;
    EXPECT_TRUE(FitsDrawLists(DemandOf(stages), 0)) << "40 buffers fit";
    // The stage list holds pointers, so the added buffer is seen when the demand is worked out
    // again.
    fragment.buffers.push_back({});
    EXPECT_FALSE(FitsDrawLists(DemandOf(stages), 0)) << "41 do not";

    Shader::Info compute{Shader::HwStage::Cs, Shader::SwStage::Compute, 3};
    Shader::ImageResource per_level{};
    AmdGpu::Image sharp = AmdGpu::Image::Null();
    sharp.set_base_level(0);
    // Levels 0 to 15 are 16 levels. As the shader selects the level, each one takes a descriptor
    // of its own, so the four images below need 4 * 16 = 64.
    sharp.set_last_level(15);
    std::memcpy(per_level.inline_dwords.data(), sharp.dword.data(), sizeof(sharp.dword));
    per_level.mip_mode = Shader::MipMode::ShaderSelects;
    for (u32 i = 0; i < 4; ++i) {
        compute.images.push_back(per_level);
    }
    StageInfos compute_stages{};
    compute_stages[5] = &compute;
    EXPECT_EQ(DemandOf(compute_stages).images, 64u);
    EXPECT_TRUE(FitsDrawLists(DemandOf(compute_stages), 0)) << "64 per-level descriptors fit";
    EXPECT_FALSE(FitsDrawLists(DemandOf(compute_stages), 1)) << "not beside a bound target";
    // Samplers share the list of image infos with the images, so one sampler is too many once 64
    // images are in it.
    compute.samplers.push_back({});
    EXPECT_FALSE(FitsDrawLists(DemandOf(compute_stages), 0)) << "65 image infos";
}

// ---- Vertex ranges ----

AmdGpu::Buffer VertexBuffer(u64 base, u32 stride, u32 records) {
    AmdGpu::Buffer buffer{};
    buffer.set_base_address(base);
    buffer.set_stride(stride);
    buffer.set_num_records(records);
    return buffer;
}

// The buffers come in unsorted, while the ranges come out by rising address without overlap. A
// stride of 0 makes the record count a size in bytes, so the fourth buffer ends at 0x3040 + 100.
TEST(VertexRanges, SharedAndTouchingBuffersMergeEmptyOnesAreLeftOut) {
    const std::vector<AmdGpu::Buffer> buffers{
        VertexBuffer(0x3000, 16, 4),  // 0x3000..0x3040, touches the next
        VertexBuffer(0x1000, 32, 8),  // 0x1000..0x1100
        VertexBuffer(0x1000, 32, 8),  // interleaved with the one before
        VertexBuffer(0x3040, 0, 100), // stride 0: 100 bytes
        VertexBuffer(0, 16, 4),       // no memory
        VertexBuffer(0x8000, 16, 0),  // no records
    };
    const VertexRanges ranges = MergeVertexRanges(buffers);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].start, 0x1000u);
    EXPECT_EQ(ranges[0].end, 0x1100u);
    EXPECT_EQ(ranges[1].start, 0x3000u);
    EXPECT_EQ(ranges[1].end, 0x3040u + 100);
    // The lookup takes an address inside a merged range, not just its start: 0x3040 began a buffer
    // that was joined to the one at 0x3000. The result points into the list, so the list must
    // outlive it. An address in the gap gives null.
    EXPECT_EQ(FindVertexRange(ranges, 0x3040), &ranges[1]);
    EXPECT_EQ(FindVertexRange(ranges, 0x2000), nullptr);
    // This product needs 46 bits, so a multiplication in 32 bits would give a far smaller size.
    EXPECT_EQ(VertexBufferBytes(VertexBuffer(0x10, 0x3FFF, 0xFFFFFFFF)), 0x3FFFull * 0xFFFFFFFF)
        << "64-bit product";
}

// ---- Copy grouping ----

TEST(CopyGrouping, SpansUpToTheLimitJoinOneByteMoreSplits) {
    // Two 32 KiB copies whose combined spans are 65,536 bytes, then 65,537.
    const std::vector<vk::BufferCopy> within{{0, 0, 0x8000}, {0x8000, 0x8000, 0x8000}};
    // The limit itself is still allowed: the source and the destination each run from 0 to
    // 0x10000, exactly 65,536 bytes.
    EXPECT_EQ(GroupCopies(within, 65536).size(), 1u);
    const std::vector<vk::BufferCopy> beyond{{0, 0, 0x8000}, {0x8001, 0x8001, 0x8000}};
    // A group is a pair of indices into the copies, with the second one past the end: {0, 1} is
    // the first copy and {1, 2} the second.
    EXPECT_EQ(GroupCopies(beyond, 65536),
              (std::vector<std::pair<u32, u32>>{{0, 1}, {1, 2}}));
    // A wide destination span alone splits too.
    const std::vector<vk::BufferCopy> far_destination{{0, 0, 16}, {16, 0x20000, 16}};
    // The source spans only 32 bytes, but the destination runs to 0x20010, and either span over
    // the limit is enough to split.
    EXPECT_EQ(GroupCopies(far_destination, 65536).size(), 2u);
    // A single copy larger than the limit forms its own group.
    const std::vector<vk::BufferCopy> large{{0, 0, 0x20000}, {0x20000, 0x20000, 16}};
    // The large copy is not cut or dropped. It stays whole, and the small copy after it starts a
    // new group.
    EXPECT_EQ(GroupCopies(large, 65536).size(), 2u);
    // A limit of 0: every copy alone.
    EXPECT_EQ(GroupCopies(within, 0).size(), 2u);
}

// The text is a number of KiB, so "16" gives 16 * 1024 = 16,384 bytes. An unset variable gives 64
// KiB, while text that is no number gives 0, which leaves the copies ungrouped.
TEST(CopyGrouping, MergeDistanceFromTheEnvironmentText) {
    EXPECT_EQ(ParseMergeDistance(nullptr), 65536u);
    EXPECT_EQ(ParseMergeDistance("0"), 0u);
    EXPECT_EQ(ParseMergeDistance("16"), 16384u);
    EXPECT_EQ(ParseMergeDistance("lots"), 0u);
}

TEST(CopyGrouping, DispatchOnlyForEightAlignedCopies) {
    std::vector<vk::BufferCopy> copies(8, vk::BufferCopy{16, 32, 64});
    EXPECT_TRUE(MultiCopyEligible(copies));
    // The bad copy sits in the middle of the list, so a check of the first or last copy alone
    // would miss it.
    copies[5].size = 66;
    EXPECT_FALSE(MultiCopyEligible(copies)) << "an unaligned size";
    // The list is filled afresh to drop the size of 66, so the number of copies is the only reason
    // left to refuse.
    copies.assign(7, vk::BufferCopy{16, 32, 64});
    EXPECT_FALSE(MultiCopyEligible(copies)) << "seven copies";
}

// ---- Object-motion gate ----

TEST(MotionGate, OccurrencesTellIdenticalDrawsApart) {
    Motion::History history{16};
    const Motion::History::GateKey key{0xABC, 1, 0, 6, 1, 0, 0};
    EXPECT_FALSE(history.GatePasses(key, 10)) << "first frame: nothing to compare with";
    EXPECT_FALSE(history.GatePasses(key, 20));
    history.NextFrame();
    EXPECT_FALSE(history.GatePasses(key, 10)) << "occurrence 0 against occurrence 0";
    EXPECT_TRUE(history.GatePasses(key, 30)) << "occurrence 1 had 20";
    // Counts the refused draws, including the two of the first frame, and is not reset by
    // NextFrame: two there and one in the second frame make 3.
    EXPECT_EQ(history.still, 3u);
    // The second call ends a frame without draws. Hashes are kept for the directly preceding frame
    // only, so 99 finds nothing to differ from and is refused like a first draw.
    history.NextFrame();
    history.NextFrame();
    EXPECT_FALSE(history.GatePasses(key, 99)) << "two frame ends forget the gate hashes";
}

// ---- Display buffers ----

TEST(DisplayBuffers, RegisteredAddressesAreRecognisedOthersNot) {
    constexpr u64 first = 0x7F'1234'0000, second = 0x7F'1240'0000;
    EXPECT_FALSE(FrameCapture::IsDisplayBuffer(first));
    FrameCapture::AddDisplayBuffer(first);
    // Registering an address again is allowed, as a guest may do so, and changes nothing in the
    // answers below.
    FrameCapture::AddDisplayBuffer(first);
    FrameCapture::AddDisplayBuffer(second);
    FrameCapture::AddDisplayBuffer(0);
    EXPECT_TRUE(FrameCapture::IsDisplayBuffer(first));
    EXPECT_TRUE(FrameCapture::IsDisplayBuffer(second));
    // The match is on the exact start address: one 0x100 bytes into the buffer is not recognised.
    EXPECT_FALSE(FrameCapture::IsDisplayBuffer(first + 0x100));
    EXPECT_FALSE(FrameCapture::IsDisplayBuffer(0)) << "address 0 is never a display buffer";
}

} // namespace
