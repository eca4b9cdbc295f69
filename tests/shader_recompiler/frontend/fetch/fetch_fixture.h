// A vertex stage whose user data points at fetch code and a V# table in this process's memory, and
// pages for fetch code that runs into memory without access.
#pragma once

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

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

// Two pages this process maps for fetch code the parse must not fault on: words placed at the end
// of the first, readable one run into the second, which has no access.
class GuardedPages {
public:
    GuardedPages()
        : page{static_cast<size_t>(sysconf(_SC_PAGESIZE))},
          base{static_cast<u8*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))} {
        if (base == MAP_FAILED || mprotect(base + page, page, PROT_NONE) != 0) {
            std::abort();
        }
    }
    ~GuardedPages() {
        munmap(base, 2 * page);
    }
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;

    // Copies `words` to the end of the readable page; returns where they start.
    const u32* BeforeGuard(const std::vector<u32>& words) {
        u32* begin = reinterpret_cast<u32*>(base + page) - words.size();
        std::copy(words.begin(), words.end(), begin);
        return begin;
    }
    const u32* Inaccessible() const {
        return reinterpret_cast<const u32*>(base + page);
    }
    // The readable page loses its access too, as guest memory unmapped after a parse.
    void Revoke() {
        if (mprotect(base, page, PROT_NONE) != 0) {
            std::abort();
        }
    }

private:
    size_t page;
    u8* base;
};

} // namespace Shader::Gcn::Test
