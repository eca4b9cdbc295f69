// A vertex stage whose user data points at fetch code and a V# table in this process's memory.
#pragma once

#include <array>
#include <vector>

#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "tests/support/gcn_encoder.h"

namespace Shader::Gcn::Test {

using namespace orvex::test::gcn;

// s_load_dwordx4 s[8:11] from dword 3 of the table in s[4:5]; v0 += s6; a four-component load
// from the V# in s[8:11] into v[4:7]; return.
inline Encoder OneAttributeFetch() {
    Encoder e;
    e.Smrd(Opcode::S_LOAD_DWORDX4, 8, 4, 3)
        .Vop2(Opcode::V_ADD_I32, V(0), S(6), V(0))
        .Mubuf(Opcode::BUFFER_LOAD_FORMAT_XYZW, {.vaddr = 0, .vdata = 4, .srsrc = 8, .idxen = true})
        .Sop1(Opcode::S_SETPC_B64, S(0), S(0));
    return e;
}

struct FetchStage {
    static constexpr u32 FetchRegister = 2; // s[2:3] hold the sub-shader's address
    static constexpr u32 TableRegister = 4; // s[4:5] hold the V# table's address

    explicit FetchStage(const Encoder& fetch) : code{fetch.Words()} {
        Bind(code.data());
        SetTable(table.data());
        info.user_data = user_data;
        info.has_fetch_shader = 1;
        info.fetch_shader_sgpr_base = FetchRegister;
    }

    void Bind(const u32* address) {
        SetPair(FetchRegister, reinterpret_cast<u64>(address));
    }
    void SetTable(const u32* address) {
        SetPair(TableRegister, reinterpret_cast<u64>(address));
    }
    void SetPair(u32 sgpr, u64 value) {
        user_data[sgpr] = static_cast<u32>(value);
        user_data[sgpr + 1] = static_cast<u32>(value >> 32);
    }
    // The V# at dword `dword` of the table.
    void SetBuffer(u32 dword, const AmdGpu::Buffer& buffer) {
        std::copy(buffer.dword.begin(), buffer.dword.end(), table.begin() + dword);
    }

    std::vector<u32> code;
    std::array<u32, 64> table{};
    std::array<u32, NumUserDataRegs> user_data{};
    Info info{HwStage::Vs, SwStage::Vertex, 0x1234};
};

} // namespace Shader::Gcn::Test
