// Parsing of a vertex stage's fetch sub-shader: which buffer-format loads it makes, into which
// registers, from which V#s, and which registers it adds to the vertex and instance indices.
#include <algorithm>
#include <array>
#include <unordered_map>

#include "common/assert.h"
#include "runtime/core_services.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/guest_data_error.h"
#include "shader_recompiler/info.h"

namespace Shader::Gcn {

namespace {

// Scalar memory reads (S_LOAD_DWORD*, S_BUFFER_LOAD_DWORD*) and the buffer-format loads and stores.
constexpr u32 ScalarLoadClass = 50;
constexpr u32 BufferFormatClass = 53;

constexpr u32 NumScalarRegisters = 104;
constexpr u8 NoOffsetRegister = 0xFF;
constexpr size_t MaxCachedParses = 4096;

struct CachedParse {
    std::vector<u32> words; // the sub-shader as parsed, `result.size` bytes
    FetchShaderData result;
};

std::unordered_map<const u32*, CachedParse>& ThreadCache() {
    thread_local std::unordered_map<const u32*, CachedParse> cache;
    return cache;
}

// Bit 1 of the disabled-optimizations mask: every parse decodes (results are still stored).
bool CacheDisabled() {
    return (runtime_disabled_optimizations.load(std::memory_order_relaxed) >> 1) & 1;
}

// Where a scalar register's value was loaded from: a dword of the table whose address lies in the
// register pair `table_register`.
struct DescriptorLocation {
    u32 dword_offset = 0;
    u32 table_register = 0;
};

bool IsTypedBufferLoad(Opcode opcode) {
    return opcode >= Opcode::TBUFFER_LOAD_FORMAT_X && opcode <= Opcode::TBUFFER_LOAD_FORMAT_XYZW;
}

// The fetch sub-shader is parsed on the draw path too, where nothing takes a refusal: words that
// decode to no instruction stop there as every malformed fetch sub-shader does.
GcnInst DecodeFetchInstruction(GcnDecodeContext& context, GcnCodeSlice& slice) {
    try {
        return context.decodeInstruction(slice);
    } catch (const GuestDataError& e) {
        UNREACHABLE_MSG("fetch shader: {}", e.what());
    }
}

} // namespace

FetchShaderData ParseFetchShaderCode(std::span<const u32> code) {
    FetchShaderData data;
    data.vertex_offset_sgpr = NoOffsetRegister;
    data.instance_offset_sgpr = NoOffsetRegister;
    std::array<DescriptorLocation, NumScalarRegisters> locations{};
    u8 semantic = 0;

    GcnCodeSlice slice(code);
    GcnDecodeContext context;
    while (true) {
        ASSERT_MSG(!slice.atEnd(), "fetch shader has no S_SETPC_B64 in its first {} bytes",
                   code.size_bytes());
        const GcnInst inst = DecodeFetchInstruction(context, slice);
        data.size += inst.length;
        if (inst.opcode == Opcode::S_SETPC_B64) {
            break;
        }
        if (inst.inst_class == ScalarLoadClass) {
            // Registers past the scalar file have no entry.
            const u32 destination = inst.dst[0].code;
            if (destination < NumScalarRegisters) {
                locations[destination] = {static_cast<u32>(inst.control.smrd.offset),
                                          2 * inst.src[0].code};
            }
            continue;
        }
        if (inst.opcode == Opcode::V_ADD_I32) {
            const u8 sgpr = static_cast<u8>(inst.src[0].code);
            if (inst.dst[0].kind == OperandKind::Vgpr && inst.dst[0].code == 0) {
                data.vertex_offset_sgpr = sgpr;
            } else if (inst.dst[0].kind == OperandKind::Vgpr && inst.dst[0].code == 3) {
                data.instance_offset_sgpr = sgpr;
            } else {
                UNREACHABLE();
            }
            continue;
        }
        if (inst.inst_class != BufferFormatClass) {
            continue;
        }
        // The descriptor operand counts in units of four registers.
        const u32 descriptor = 4 * inst.src[2].code;
        const DescriptorLocation location =
            descriptor < NumScalarRegisters ? locations[descriptor] : DescriptorLocation{};
        VertexAttribute& attribute = data.attributes.emplace_back();
        attribute.semantic = semantic++;
        attribute.dest_vgpr = static_cast<u8>(inst.src[1].code);
        attribute.num_elements = static_cast<u8>(inst.control.raw >> 56 & 7);
        attribute.sgpr_base = static_cast<u8>(location.table_register);
        attribute.dword_offset = static_cast<u8>(location.dword_offset);
        attribute.instance_data = static_cast<InstanceIdType>(inst.src[0].code);
        attribute.base_offset = static_cast<u8>(inst.control.raw & 0xFF);
        if (IsTypedBufferLoad(inst.opcode)) {
            attribute.data_format = static_cast<u8>(inst.control.mtbuf.dfmt);
            attribute.num_format = static_cast<u8>(inst.control.mtbuf.nfmt);
        }
    }
    return data;
}

const u32* GetFetchShaderCode(const Info& info, u32 sgpr) {
    const std::span<const u32> user_data = info.Source().user_data;
    ASSERT_MSG(size_t{sgpr} + 1 < user_data.size(),
               "fetch shader address in s[{}:{}], outside the {} user-data registers", sgpr,
               sgpr + 1, user_data.size());
    const u64 address = user_data[sgpr] | u64{user_data[sgpr + 1]} << 32;
    return reinterpret_cast<const u32*>(address);
}

std::optional<FetchShaderData> ParseFetchShader(const Info& info) {
    if (const FetchShaderSnapshot* snapshot = CurrentFetchShaderSnapshot();
        snapshot && snapshot->info == &info) {
        return snapshot->fetch;
    }
    if (!info.has_fetch_shader) {
        return std::nullopt;
    }
    const u32* code = GetFetchShaderCode(info, info.fetch_shader_sgpr_base);
    auto& cache = ThreadCache();
    if (const auto it = cache.find(code); it != cache.end() && !CacheDisabled()) {
        const std::vector<u32>& words = it->second.words;
        if (std::equal(words.begin(), words.end(), code)) {
            return it->second.result;
        }
    }
    FetchShaderData result = ParseFetchShaderCode({code, MaxFetchShaderBytes / 4});
    if (cache.size() >= MaxCachedParses) {
        cache.clear();
    }
    cache[code] = CachedParse{{code, code + result.size / 4}, result};
    return result;
}

void FetchShaderSnapshot::Capture(const Info& info_) {
    info = &info_;
    fetch = ParseFetchShader(info_);
    buffers.clear();
    if (fetch) {
        for (const VertexAttribute& attribute : fetch->attributes) {
            buffers.push_back(attribute.GetSharp(info_));
        }
    }
}

} // namespace Shader::Gcn
