// What reading a vertex stage's eight attribute V#s costs a draw. VertexSharpReads: the draw path's
// read of all eight under one recovery point, so that a table the guest unmapped refuses the draw,
// against each attribute's V# read with plain loads, as it was without the recovery point.
// VertexSharpTableCheck: the other way to the same end, the runtime's memory tables asked before
// each plain load, against the same plain loads. Both on 1 and 8 threads: the GPU thread and the
// preparation workers read V#s at once.
#include <array>
#include <cstring>

#include <benchmark/benchmark.h>

#include "bench/support/guest_memory.h"
#include "bench/support/paired_batches.h"
#include "runtime/core_services.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"

namespace {

constexpr u64 GUEST = 0x40'0000'0000ull;
constexpr u64 GUEST_BYTES = 64 * 1024;
constexpr u32 TableRegister = 4;
constexpr size_t Attributes = 8;

// A vertex stage whose eight attributes load their V#s from consecutive slots of one table in
// guest memory, as a game's fetch sub-shader does.
struct Stage {
    Stage() {
        Bench::MapGuestMemoryOrExit(GUEST, GUEST_BYTES, "vertex_sharp_bench");
        u32* const table = reinterpret_cast<u32*>(GUEST);
        for (u32 n = 0; n < Attributes; ++n) {
            AmdGpu::Buffer sharp{};
            sharp.set_base_address(GUEST + 0x1000 * (n + 1));
            sharp.set_stride(16);
            sharp.set_num_records(1024);
            std::memcpy(table + 4 * n, sharp.dword.data(), sizeof(sharp.dword));
            attributes[n] = {static_cast<u8>(n), static_cast<u8>(4 * n), 4, TableRegister,
                             static_cast<u8>(4 * n), {}, 0, 0, 0};
        }
        user_data[TableRegister] = static_cast<u32>(GUEST);
        user_data[TableRegister + 1] = static_cast<u32>(GUEST >> 32);
        info.user_data = user_data;
    }

    std::array<Shader::Gcn::VertexAttribute, Attributes> attributes{};
    std::array<u32, Shader::NumUserDataRegs> user_data{};
    Shader::Info info{Shader::HwStage::Vs, Shader::SwStage::Vertex, 0x1234};
};

Stage& SharedStage() {
    static Stage stage;
    return stage;
}

// The attribute's V# as it was read without the recovery point: the same steps, with plain loads
// from the table.
[[gnu::noinline]] AmdGpu::Buffer PlainRead(const Shader::Info& info,
                                           const Shader::Gcn::VertexAttribute& attribute) {
    using Shader::Gcn::CurrentFetchShaderSnapshot;
    if (const Shader::Gcn::FetchShaderSnapshot* snapshot = CurrentFetchShaderSnapshot();
        snapshot != nullptr && snapshot->info == &info) {
        return snapshot->buffers.at(0);
    }
    const auto ud = info.Source().user_data;
    AmdGpu::Buffer sharp;
    if (size_t{attribute.sgpr_base} + 1 >= ud.size()) {
        return AmdGpu::Buffer::Null();
    }
    const u64 table =
        (ud[attribute.sgpr_base] | u64{ud[attribute.sgpr_base + 1]} << 32) & ((u64{1} << 48) - 1);
    std::memcpy(sharp.dword.data(), reinterpret_cast<const u32*>(table) + attribute.dword_offset,
                sizeof(sharp.dword));
    sharp.set_base_address(sharp.base_address() + attribute.base_offset);
    if (attribute.data_format != 0) {
        sharp.set_data_format(static_cast<AmdGpu::DataFormat>(attribute.data_format & 0xF));
        sharp.set_num_format(static_cast<AmdGpu::NumberFormat>(attribute.num_format & 0x7));
    }
    return sharp;
}

void VertexSharpReads(benchmark::State& state) {
    const Stage& stage = SharedStage();
    Bench::RunPairedBatches(
        state, "recovering_ns", "plain_ns",
        [&] {
            std::array<AmdGpu::Buffer, Shader::Gcn::MaxFetchAttributes> sharps;
            benchmark::DoNotOptimize(Shader::Gcn::ReadSharps(stage.info, stage.attributes, sharps));
            benchmark::DoNotOptimize(sharps);
        },
        [&] {
            for (const Shader::Gcn::VertexAttribute& attribute : stage.attributes) {
                AmdGpu::Buffer sharp = PlainRead(stage.info, attribute);
                benchmark::DoNotOptimize(sharp);
            }
        });
}
BENCHMARK(VertexSharpReads)->Threads(1)->Threads(8)->UseRealTime();

void VertexSharpTableCheck(benchmark::State& state) {
    const Stage& stage = SharedStage();
    Bench::RunPairedBatches(
        state, "table_check_ns", "plain_ns",
        [&] {
            for (const Shader::Gcn::VertexAttribute& attribute : stage.attributes) {
                const u64 address = GUEST + u64{attribute.dword_offset} * 4;
                AmdGpu::Buffer sharp{};
                if (runtime_memory_allows(address, sizeof(sharp.dword), 0) != 0) {
                    sharp = PlainRead(stage.info, attribute);
                }
                benchmark::DoNotOptimize(sharp);
            }
        },
        [&] {
            for (const Shader::Gcn::VertexAttribute& attribute : stage.attributes) {
                AmdGpu::Buffer sharp = PlainRead(stage.info, attribute);
                benchmark::DoNotOptimize(sharp);
            }
        });
}
BENCHMARK(VertexSharpTableCheck)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
