// GCN compute shaders through the recompiler on the software Vulkan driver, bound as the draw path
// binds them, against values worked out on the CPU: handler families, formatted buffer accesses,
// loops and EXEC-masked ifs, a descriptor behind nested tables, and waves of 64 lanes on the
// host's narrower subgroups.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/gcn_encoder.h"
#include "tests/shader_recompiler/frontend/driver/lavapipe_runner.h"
#include "tests/support/spirv/gcn_runner.h"

namespace {

using namespace orvex::test::gcn;
using ShaderTest::Runner;
using ShaderTest::GcnComputeJob;

// The job's buffers after the dispatch; fails the test when it does not run.
std::vector<std::vector<u32>> Dispatch(GcnComputeJob job, const Encoder& code) {
    if (!Runner().Problem().empty()) {
        ADD_FAILURE() << "no Vulkan device: " << Runner().Problem();
        return {};
    }
    job.code = code.Words();
    ShaderTest::GcnComputeResult result = ShaderTest::RunGcnCompute(Runner(), job);
    EXPECT_TRUE(result.ok) << result.error;
    return result.buffers;
}

u32 Bits(float value) {
    u32 bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

Encoder& Start(Encoder& e) {
    return e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7));
}

// buffer 0 [local id] = vdata, through the raw V# in s[0:3].
Encoder& StoreByLocalId(Encoder& e, u32 vdata, u32 srsrc = 0) {
    return e.Vop2(Opcode::V_LSHLREV_B32, V(20), Int(2), V(0))
        .Mubuf(Opcode::BUFFER_STORE_DWORD,
               {.vaddr = 20, .vdata = vdata, .srsrc = srsrc, .offen = true});
}

TEST(RecompilerEndToEnd, VectorAluMatchesTheCpu) {
    Encoder e;
    Start(e)
        .Vop1(Opcode::V_CVT_F32_U32, V(1), V(0))
        .Vop2(Opcode::V_MUL_F32, V(1), Lit(Bits(1.5f)), V(1))
        .Vop3(Opcode::V_MAD_F32, V(1), V(1), Float(-0.5f), Float(-1.0f));
    StoreByLocalId(e, 1).Sopp(Opcode::S_ENDPGM);
    const auto out = Dispatch({.buffers = {std::vector<u32>(64)}}, e);
    ASSERT_EQ(out.size(), 1u);
    for (u32 i = 0; i < 64; ++i) {
        const float a = static_cast<float>(i) * 1.5f;
        EXPECT_EQ(out[0][i], Bits(a * -0.5f + -1.0f)) << i;
    }
}

// out[id] = 4 * in[id] + id: a scalar loop of four buffer loads.
TEST(RecompilerEndToEnd, BufferLoadsInAScalarLoop) {
    Encoder e;
    Start(e)
        .Vop2(Opcode::V_LSHLREV_B32, V(2), Int(2), V(0)) // 0x8
        .Vop1(Opcode::V_MOV_B32, V(1), V(0))            // 0xc
        .Sop1(Opcode::S_MOV_B32, S(20), Int(0))         // 0x10
        .Mubuf(Opcode::BUFFER_LOAD_DWORD,               // 0x14 loop
               {.vaddr = 2, .vdata = 3, .srsrc = 0, .offen = true})
        .Sopp(Opcode::S_WAITCNT)                        // 0x1c
        .Vop2(Opcode::V_ADD_I32, V(1), V(1), V(3))      // 0x20
        .Sop2(Opcode::S_ADD_U32, S(20), S(20), Int(1))  // 0x24
        .Sopc(Opcode::S_CMP_LT_U32, S(20), Int(4))      // 0x28
        .Sopp(Opcode::S_CBRANCH_SCC1, 0xFFF9);          // 0x2c: back to 0x14
    StoreByLocalId(e, 1, 4).Sopp(Opcode::S_ENDPGM);
    std::vector<u32> in(64);
    for (u32 i = 0; i < 64; ++i) {
        in[i] = i * 7 + 3;
    }
    const auto out = Dispatch({.buffers = {in, std::vector<u32>(64)}}, e);
    ASSERT_EQ(out.size(), 2u);
    for (u32 i = 0; i < 64; ++i) {
        EXPECT_EQ(out[1][i], 4 * in[i] + i) << i;
    }
    EXPECT_EQ(out[0], in);
}

// out[id] = how many of i = 0..7 are below id % 8: the increment runs under a narrowed EXEC.
TEST(RecompilerEndToEnd, ExecMaskedIfInsideALoop) {
    Encoder e;
    Start(e)
        .Vop2(Opcode::V_AND_B32, V(2), Int(7), V(0))        // 0x8
        .Vop1(Opcode::V_MOV_B32, V(1), Int(0))              // 0xc
        .Sop1(Opcode::S_MOV_B32, S(20), Int(0))             // 0x10
        .Vopc(Opcode::V_CMP_LT_U32, S(20), V(2))            // 0x14 loop
        .Sop1(Opcode::S_AND_SAVEEXEC_B64, S(22), VccLo)     // 0x18
        .Vop2(Opcode::V_ADD_I32, V(1), Int(1), V(1))        // 0x1c
        .Sop2(Opcode::S_OR_B64, ExecLo, ExecLo, S(22))      // 0x20
        .Sop2(Opcode::S_ADD_U32, S(20), S(20), Int(1))      // 0x24
        .Sopc(Opcode::S_CMP_LT_U32, S(20), Int(8))          // 0x28
        .Sopp(Opcode::S_CBRANCH_SCC1, 0xFFF9);              // 0x2c: back to 0x14
    StoreByLocalId(e, 1).Sopp(Opcode::S_ENDPGM);
    const auto out = Dispatch({.buffers = {std::vector<u32>(64)}}, e);
    ASSERT_EQ(out.size(), 1u);
    for (u32 i = 0; i < 64; ++i) {
        EXPECT_EQ(out[0][i], i % 8) << i;
    }
}

// The V# of buffer 0 sits in table 0, which table 1 points at; the walker gathers it.
TEST(RecompilerEndToEnd, DescriptorBehindNestedTables) {
    Encoder e;
    Start(e)
        .Smrd(Opcode::S_LOAD_DWORDX2, 10, 8, 0) // s[10:11] = table 0's address
        .Sopp(Opcode::S_WAITCNT)
        .Smrd(Opcode::S_LOAD_DWORDX4, 12, 10, 0) // s[12:15] = buffer 0's V#
        .Sopp(Opcode::S_WAITCNT)
        .Vop2(Opcode::V_ADD_I32, V(1), Int(9), V(0));
    StoreByLocalId(e, 1, 12).Sopp(Opcode::S_ENDPGM);
    GcnComputeJob job{.buffers = {std::vector<u32>(64)}};
    job.tables = {{.words = {{.sharp_of = 0}}}, {.reg = 8, .words = {{.address_of = 0}}}};
    // Nothing in the user data points at the buffer itself.
    job.user_data = {};
    const auto out = Dispatch(job, e);
    ASSERT_EQ(out.size(), 1u);
    for (u32 i = 0; i < 64; ++i) {
        EXPECT_EQ(out[0][i], i + 9) << i;
    }
}

// Each lane of two workgroups stores the word that table 1 leads to through table 0, plus the
// workgroup id (after the user data), at its global index.
TEST(RecompilerEndToEnd, ConstantBehindNestedTablesAndTheWorkgroupId) {
    Encoder e;
    Start(e)
        .Smrd(Opcode::S_LOAD_DWORDX2, 10, 8, 0) // s[10:11] = table 0's address
        .Sopp(Opcode::S_WAITCNT)
        .Smrd(Opcode::S_LOAD_DWORD, 12, 10, 1) // s12 = table 0's word 1
        .Sopp(Opcode::S_WAITCNT)
        .Sop2(Opcode::S_ADD_U32, S(12), S(12), S(16))
        .Sop2(Opcode::S_LSHL_B32, S(13), S(16), Int(2))
        .Vop2(Opcode::V_ADD_I32, V(3), S(13), V(0))
        .Vop2(Opcode::V_LSHLREV_B32, V(20), Int(2), V(3))
        .Vop1(Opcode::V_MOV_B32, V(1), S(12))
        .Mubuf(Opcode::BUFFER_STORE_DWORD, {.vaddr = 20, .vdata = 1, .srsrc = 0, .offen = true})
        .Sopp(Opcode::S_ENDPGM);
    GcnComputeJob job{.local = {4, 1, 1}, .groups = {2, 1, 1}, .buffers = {std::vector<u32>(8)}};
    job.tables = {{.words = {{.value = 0x100}, {.value = 0x200}}},
                  {.reg = 8, .words = {{.address_of = 0}}}};
    const auto out = Dispatch(job, e);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (std::vector<u32>{0x200, 0x200, 0x200, 0x200, 0x201, 0x201, 0x201, 0x201}));
}

struct FormatCase {
    const char* name;
    ShaderTest::GcnBufferFormat format;
    u32 packed;
    u32 components;
    std::array<float, 4> values;
};

// Each lane loads the packed texel at its index and stores the four converted components.
TEST(RecompilerEndToEnd, FormattedLoadsConvertPackedTexels) {
    const std::vector<FormatCase> cases{
        {"8_8_8_8 unorm", {10, 0}, 0x40'80'FF'00, 4, {0.0f, 1.0f, 128 / 255.0f, 64 / 255.0f}},
        {"2_10_10_10 unorm", {9, 0}, 3u << 30 | 1023u << 20 | 0u << 10 | 341u, 4,
         {341 / 1023.0f, 0.0f, 1.0f, 1.0f}},
        {"10_11_11 float", {6, 7}, 0x1C0u << 22 | 0x400u << 11 | 0x3C0u, 3,
         {1.0f, 2.0f, 0.5f, 0.0f}},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        Encoder e;
        Start(e)
            .Vop2(Opcode::V_LSHLREV_B32, V(2), Int(2), V(0))
            .Mubuf(Opcode::BUFFER_LOAD_FORMAT_XYZW,
                   {.vaddr = 2, .vdata = 4, .srsrc = 0, .offen = true})
            .Sopp(Opcode::S_WAITCNT)
            .Vop2(Opcode::V_LSHLREV_B32, V(3), Int(4), V(0))
            .Mubuf(Opcode::BUFFER_STORE_DWORDX4,
                   {.vaddr = 3, .vdata = 4, .srsrc = 4, .offen = true})
            .Sopp(Opcode::S_ENDPGM);
        GcnComputeJob job{.local = {4, 1, 1},
                          .buffers = {std::vector<u32>(4, c.packed), std::vector<u32>(16)},
                          .buffer_formats = {c.format}};
        const auto out = Dispatch(job, e);
        ASSERT_EQ(out.size(), 2u);
        for (u32 lane = 0; lane < 4; ++lane) {
            for (u32 k = 0; k < c.components; ++k) {
                EXPECT_FLOAT_EQ(std::bit_cast<float>(out[1][lane * 4 + k]), c.values[k])
                    << "lane " << lane << " component " << k;
            }
        }
    }
}

// Each lane stores four floats through an 8_8_8_8 unorm V#: one texel a lane.
TEST(RecompilerEndToEnd, FormattedStorePacksRgba8) {
    Encoder e;
    Start(e)
        .Vop1(Opcode::V_MOV_B32, V(4), Int(0))
        .Vop1(Opcode::V_MOV_B32, V(5), Float(1.0f))
        .Vop1(Opcode::V_MOV_B32, V(6), Lit(Bits(51 / 255.0f)))
        .Vop1(Opcode::V_MOV_B32, V(7), Lit(Bits(102 / 255.0f)))
        .Vop2(Opcode::V_LSHLREV_B32, V(2), Int(2), V(0))
        .Mubuf(Opcode::BUFFER_STORE_FORMAT_XYZW, {.vaddr = 2, .vdata = 4, .srsrc = 0, .offen = true})
        .Sopp(Opcode::S_ENDPGM);
    GcnComputeJob job{.local = {4, 1, 1}, .buffers = {std::vector<u32>(4)},
                      .buffer_formats = {{10, 0}}};
    const auto out = Dispatch(job, e);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], std::vector<u32>(4, 102u << 24 | 51u << 16 | 255u << 8));
}

// Per lane: both words of the ballot of lanes above 20, the lane's index in its wave and lane
// 40's v0; in a workgroup of one wave also the value its mirror lane wrote to LDS, read without a
// barrier.
TEST(RecompilerEndToEnd, WavesOf64LanesOnNarrowerSubgroups) {
    for (const u32 size : {64u, 128u}) {
        SCOPED_TRACE(size);
        Encoder e;
        Start(e)
            .Sop1(Opcode::S_MOV_B32, M0, Int(-1))
            .Vopc(Opcode::V_CMP_LT_U32, Int(20), V(0))
            .Sop1(Opcode::S_MOV_B64, S(20), VccLo)
            .Vop1(Opcode::V_MOV_B32, V(4), S(20))
            .Vop1(Opcode::V_MOV_B32, V(5), S(21))
            .Vop1(Opcode::V_MOV_B32, V(9), Int(0))
            .Vop2(Opcode::V_MBCNT_LO_U32_B32, V(6), Int(-1), V(9))
            .Vop2(Opcode::V_MBCNT_HI_U32_B32, V(6), Int(-1), V(6))
            .Vop3(Opcode::V_READLANE_B32, S(22), V(0), Int(40))
            .Vop1(Opcode::V_MOV_B32, V(7), S(22))
            .Vop2(Opcode::V_LSHLREV_B32, V(3), Int(4), V(0))
            .Mubuf(Opcode::BUFFER_STORE_DWORDX4,
                   {.vaddr = 3, .vdata = 4, .srsrc = 0, .offen = true})
            .Vop2(Opcode::V_LSHLREV_B32, V(10), Int(2), V(0))
            .Ds(Opcode::DS_WRITE_B32, {.addr = 10, .data0 = 0})
            .Vop2(Opcode::V_SUB_I32, V(11), Lit(size - 1), V(0))
            .Vop2(Opcode::V_LSHLREV_B32, V(11), Int(2), V(11))
            .Ds(Opcode::DS_READ_B32, {.addr = 11, .vdst = 8})
            .Sopp(Opcode::S_WAITCNT)
            .Mubuf(Opcode::BUFFER_STORE_DWORD, {.vaddr = 10, .vdata = 8, .srsrc = 4, .offen = true})
            .Sopp(Opcode::S_ENDPGM);
        GcnComputeJob job{.local = {size, 1, 1}, .lds = size * 4,
                          .buffers = {std::vector<u32>(size * 4), std::vector<u32>(size)}};
        const auto out = Dispatch(job, e);
        ASSERT_EQ(out.size(), 2u);
        for (u32 i = 0; i < size; ++i) {
            const u32 wave = i / 64;
            EXPECT_EQ(out[0][i * 4 + 0], wave == 0 ? 0xFFE0'0000u : 0xFFFF'FFFFu) << i;
            EXPECT_EQ(out[0][i * 4 + 1], 0xFFFF'FFFFu) << i;
            EXPECT_EQ(out[0][i * 4 + 2], i % 64) << i;
            EXPECT_EQ(out[0][i * 4 + 3], wave * 64 + 40) << i;
            if (size == 64) {
                EXPECT_EQ(out[1][i], size - 1 - i) << i;
            }
        }
    }
}

// Whole 64-bit lane masks of a compare, per lane: the count of lanes above 20 in the wave, the
// same count of that mask ANDed with EXEC, the first lane above 36, and the lane's own bit of the
// mask shifted up by one (the bit of the lane below it, across host subgroups). The last wave of
// 96 invocations has 32 lanes.
TEST(RecompilerEndToEnd, WholeLaneMasksSeeTheWave) {
    for (const u32 size : {64u, 128u, 96u}) {
        SCOPED_TRACE(size);
        Encoder e;
        Start(e)
            .Vopc(Opcode::V_CMP_LT_U32, Int(20), V(0))
            .Sop1(Opcode::S_BCNT1_I32_B64, S(20), VccLo)
            .Sop2(Opcode::S_AND_B64, S(22), VccLo, ExecLo)
            .Sop1(Opcode::S_BCNT1_I32_B64, S(21), S(22))
            .Sop2(Opcode::S_LSHL_B64, S(26), VccLo, Int(1))
            .Vopc(Opcode::V_CMP_LT_U32, Int(36), V(0))
            .Sop1(Opcode::S_FF1_I32_B64, S(24), VccLo)
            .Vop1(Opcode::V_MOV_B32, V(4), S(20))
            .Vop1(Opcode::V_MOV_B32, V(5), S(21))
            .Vop1(Opcode::V_MOV_B32, V(6), S(24))
            .Vop3(Opcode::V_CNDMASK_B32, V(7), Int(0), Int(1), S(26))
            .Vop2(Opcode::V_LSHLREV_B32, V(3), Int(4), V(0))
            .Mubuf(Opcode::BUFFER_STORE_DWORDX4,
                   {.vaddr = 3, .vdata = 4, .srsrc = 0, .offen = true})
            .Sopp(Opcode::S_ENDPGM);
        GcnComputeJob job{.local = {size, 1, 1}, .buffers = {std::vector<u32>(size * 4)}};
        const auto out = Dispatch(job, e);
        ASSERT_EQ(out.size(), 1u);
        for (u32 i = 0; i < size; ++i) {
            const u32 wave = i / 64;
            const u32 lane = i % 64;
            const u32 lanes = std::min(64u, size - wave * 64);
            u32 above_20 = 0;
            for (u32 l = 0; l < lanes; ++l) {
                above_20 += wave * 64 + l > 20 ? 1 : 0;
            }
            EXPECT_EQ(out[0][i * 4 + 0], above_20) << i;
            EXPECT_EQ(out[0][i * 4 + 1], above_20) << i;
            EXPECT_EQ(out[0][i * 4 + 2], wave == 0 ? 37u : 0u) << i;
            EXPECT_EQ(out[0][i * 4 + 3], lane >= 1 && i - 1 > 20 ? 1u : 0u) << i;
        }
    }
}

// Every lane's float minimum or maximum goes to the first dword of a V# based 4 bytes into its
// buffer, through the offset the push data carries; the old value comes back to lane 0.
TEST(RecompilerEndToEnd, FloatAtomicsOnABufferKeepItsOffset) {
    for (const Opcode op : {Opcode::BUFFER_ATOMIC_FMIN, Opcode::BUFFER_ATOMIC_FMAX}) {
        SCOPED_TRACE(op == Opcode::BUFFER_ATOMIC_FMIN ? "minimum" : "maximum");
        Encoder e;
        Start(e)
            .Smrd(Opcode::S_LOAD_DWORDX4, 12, 8, 0) // s[12:15] = the V# 4 bytes in
            .Sopp(Opcode::S_WAITCNT)
            .Vop1(Opcode::V_CVT_F32_U32, V(1), V(0))
            .Vop2(Opcode::V_SUB_F32, V(1), Lit(Bits(20.0f)), V(1)) // 20 - lane
            .Vop1(Opcode::V_MOV_B32, V(2), Int(0))
            .Mubuf(op, {.vaddr = 2, .vdata = 1, .srsrc = 12, .offen = true})
            .Sopp(Opcode::S_ENDPGM);
        GcnComputeJob job{.buffers = {{Bits(1.0f), Bits(2.0f), Bits(3.0f)}}};
        job.tables = {{.reg = 8, .words = {{.sharp_of = 0, .sharp_offset = 4}}}};
        const auto out = Dispatch(job, e);
        ASSERT_EQ(out.size(), 1u);
        const float want = op == Opcode::BUFFER_ATOMIC_FMIN ? 20.0f - 63.0f : 20.0f;
        EXPECT_EQ(out[0], (std::vector<u32>{Bits(1.0f), Bits(want), Bits(3.0f)}));
    }
}

// Every lane subtracts its number plus one from word 0 and keeps the value it found there: the
// word ends 2080 lower, and the values found are 2080 steps apart by the lanes' amounts.
TEST(RecompilerEndToEnd, BufferAtomicSubtractReturnsTheOldValue) {
    Encoder e;
    Start(e)
        .Vop2(Opcode::V_ADD_I32, V(1), Int(1), V(0))
        .Vop1(Opcode::V_MOV_B32, V(4), V(1))
        .Vop1(Opcode::V_MOV_B32, V(2), Int(0))
        .Mubuf(Opcode::BUFFER_ATOMIC_SUB,
               {.vaddr = 2, .vdata = 1, .srsrc = 0, .offen = true, .glc = true})
        .Sopp(Opcode::S_WAITCNT)
        .Vop2(Opcode::V_LSHLREV_B32, V(3), Int(2), V(4))
        .Mubuf(Opcode::BUFFER_STORE_DWORD, {.vaddr = 3, .vdata = 1, .srsrc = 0, .offen = true})
        .Sopp(Opcode::S_ENDPGM);
    std::vector<u32> start(65);
    start[0] = 5000;
    const auto out = Dispatch({.buffers = {start}}, e);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], 5000u - 2080u);
    // Sorted from the highest, each old value is the one before less that lane's amount.
    std::vector<std::pair<u32, u32>> found; // (old value, amount)
    for (u32 lane = 0; lane < 64; ++lane) {
        found.emplace_back(out[0][lane + 1], lane + 1);
    }
    std::sort(found.rbegin(), found.rend());
    u32 expected = 5000;
    for (const auto& [old, amount] : found) {
        EXPECT_EQ(old, expected) << amount;
        expected -= amount;
    }
}

} // namespace
