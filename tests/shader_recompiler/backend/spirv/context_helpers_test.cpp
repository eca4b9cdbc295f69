// The emit context's helper functions on the software driver: the device-address page-table
// lookup with its fault bits, and the constant readers with their fallbacks.
#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "tests/support/spirv/compute_runner.h"
#include "tests/support/spirv/stage_module.h"

namespace {

using namespace Shader;
using Backend::SPIRV::EmitContext;
using Backend::SPIRV::Id;
using Words = std::vector<u32>;

constexpr u32 PageBits = 16;
constexpr u32 NumPages = 64;

// Buffers of the helper modules, in binding order.
enum Binding : u32 { FlatBuffer, PageTable, FaultBuffer, Inputs, Results, Data };

ShaderTest::ComputeRunner& Runner() {
    static ShaderTest::ComputeRunner runner;
    return runner;
}

Id Element(EmitContext& ctx, Binding buffer, Id index) {
    const EmitContext::BufferView& view = ctx.buffer_defs[buffer].u32_view;
    return ctx.OpAccessChain(view.element_pointer, view.variable, {ctx.const_u32_zero, index});
}

// A compute module of `invocations` invocations reading constants through device addresses; the
// body gets the invocation's index.
Words HelperModule(u32 invocations, const std::function<void(EmitContext&, Id)>& body) {
    Info info{HwStage::Cs, SwStage::Compute, 0xbda};
    info.reads_dynamic_constants = 1;
    info.dma_access_types = 3;
    info.attribute_loads[static_cast<size_t>(IR::Attribute::LocalInvocationIndex)] = 1;
    const u32 u32_type = static_cast<u32>(IR::Type::U32);
    info.buffers.push_back({.used_types = u32_type, .buffer_type = BufferType::ReadConstBuffer});
    info.buffers.push_back({.used_types = static_cast<u32>(IR::Type::U64),
                            .buffer_type = BufferType::BdaPagetable, .is_written = 1});
    info.buffers.push_back({.used_types = u32_type, .buffer_type = BufferType::FaultBuffer, .is_written = 1});
    info.buffers.push_back({.used_types = u32_type});
    info.buffers.push_back({.used_types = u32_type, .is_written = 1});
    RuntimeInfo runtime{SwStage::Compute, HwStage::Cs};
    runtime.hw_info.cs.workgroup_size = {invocations, 1, 1};
    Backend::Bindings bindings;
    const Profile profile = Runner().Profile(PageBits);
    EmitContext ctx{profile, runtime, info, bindings};
    return ShaderTest::FinishStageModule(ctx, [&] {
        body(ctx, ctx.OpLoad(ctx.u32_ids[1], ctx.local_invocation_index));
    });
}

ShaderTest::ComputeJob Job(Words spirv, Words page_table, Words inputs, u32 result_words) {
    ShaderTest::ComputeJob job;
    job.spirv = std::move(spirv);
    // Dwords 0 to 3 and 2 to 5 are V#s: a stride of 16 and 0x33 records, and no stride.
    const Words flat{0x11, 16u << 16, 0x33, 0x44, 0x55, 0x66};
    page_table.resize(NumPages * 2);
    job.buffers = {flat, page_table, Words(NumPages / 32), std::move(inputs), Words(result_words),
                   Words{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}};
    return job;
}

// Each invocation looks up the address at inputs[2i] and stores what get_bda_pointer returns.
Words LookupModule(u32 invocations) {
    return HelperModule(invocations, [](EmitContext& ctx, Id index) {
        const Id u32_type = ctx.u32_ids[1];
        const Id low_index = ctx.OpIMul(u32_type, index, ctx.ConstU32(2));
        const Id high_index = ctx.OpIAdd(u32_type, low_index, ctx.const_u32_one);
        const Id low = ctx.OpLoad(u32_type, Element(ctx, Inputs, low_index));
        const Id high = ctx.OpLoad(u32_type, Element(ctx, Inputs, high_index));
        const Id address =
            ctx.OpBitcast(ctx.u64_id, ctx.OpCompositeConstruct(ctx.u32_ids[2], {low, high}));
        const Id pointer = ctx.OpFunctionCall(ctx.u64_id, ctx.get_bda_pointer_func, {address});
        const Id halves = ctx.OpBitcast(ctx.u32_ids[2], pointer);
        ctx.OpStore(Element(ctx, Results, low_index), ctx.OpCompositeExtract(u32_type, halves, {0u}));
        ctx.OpStore(Element(ctx, Results, high_index), ctx.OpCompositeExtract(u32_type, halves, {1u}));
    });
}

Words PageAddresses(u32 offset) {
    Words inputs;
    for (u32 page = 0; page < NumPages; ++page) {
        inputs.push_back(page << PageBits | offset);
        inputs.push_back(0);
    }
    return inputs;
}

TEST(ContextHelpers, PageTableMissesReturnZeroAndSetEveryFaultBit) {
    ASSERT_TRUE(Runner().Problem().empty()) << Runner().Problem();
    // Every invocation misses a page of its own, 32 of them in each fault word at once: bits set
    // by a plain load, OR and store would get lost between them.
    const auto r = Runner().Run(Job(LookupModule(NumPages), {}, PageAddresses(0x40), NumPages * 2));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.buffers[Results], Words(NumPages * 2, 0));
    EXPECT_EQ(r.buffers[FaultBuffer], (Words{0xFFFFFFFFu, 0xFFFFFFFFu}));
}

TEST(ContextHelpers, ResidentPagesAddTheOffsetToTheirBase) {
    ASSERT_TRUE(Runner().Problem().empty()) << Runner().Problem();
    Words page_table(NumPages * 2);
    Words expected(NumPages * 2);
    for (u32 page = 0; page < NumPages; page += 2) {
        const u64 base = 0x1234'0000'0000ull + (u64{page} << 20);
        page_table[2 * page] = static_cast<u32>(base);
        page_table[2 * page + 1] = static_cast<u32>(base >> 32);
        expected[2 * page] = static_cast<u32>(base + 0xFFF0);
        expected[2 * page + 1] = static_cast<u32>(base >> 32);
    }
    const auto r = Runner().Run(Job(LookupModule(NumPages), page_table, PageAddresses(0xFFF0), NumPages * 2));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.buffers[Results], expected);
    // Only the odd pages missed.
    EXPECT_EQ(r.buffers[FaultBuffer], (Words{0xAAAAAAAAu, 0xAAAAAAAAu}));
}

// The constant readers, and buffer sizes from V#s in the flat buffer.
TEST(ContextHelpers, ConstantReadersFollowThePageTableAndFallBack) {
    ASSERT_TRUE(Runner().Problem().empty()) << Runner().Problem();
    const Words spirv = HelperModule(1, [](EmitContext& ctx, Id) {
        const Id u32_type = ctx.u32_ids[1];
        const auto base = [&](u32 address) {
            return ctx.ConstU32Vector({address, 0});
        };
        const Id results[] = {
            // Page 3 is the data buffer: dword 4 there.
            ctx.OpFunctionCall(u32_type, ctx.read_const_dynamic_func, {base(0x30000), ctx.ConstU32(4)}),
            // Page 5 is not resident: 0, or the walker's copy in the flat buffer.
            ctx.OpFunctionCall(u32_type, ctx.read_const_dynamic_func, {base(0x50000), ctx.ConstU32(1)}),
            ctx.OpFunctionCall(u32_type, ctx.read_const_func,
                               {base(0x50000), ctx.ConstU32(1), ctx.ConstU32(2)}),
            ctx.OpFunctionCall(u32_type, ctx.read_const_func,
                               {base(0x30004), ctx.ConstU32(1), ctx.ConstU32(3)}),
        };
        for (u32 i = 0; i < 4; ++i) {
            ctx.OpStore(Element(ctx, Results, ctx.ConstU32(i)), results[i]);
        }
        ctx.OpStore(Element(ctx, Results, ctx.ConstU32(4)), ctx.GetBufferSize(0));
        ctx.OpStore(Element(ctx, Results, ctx.ConstU32(5)), ctx.GetBufferSize(2));
    });
    ShaderTest::ComputeJob job = Job(spirv, {}, Words{0}, 6);
    job.addresses.push_back({PageTable, 2 * 3, Data});
    const auto r = Runner().Run(job);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.buffers[Results], (Words{0xA4, 0, 0x33, 0xA2, 0x33 * 16, 0x55}));
    EXPECT_EQ(r.buffers[FaultBuffer], (Words{1u << 5, 0}));
}

} // namespace
