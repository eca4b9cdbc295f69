// Parsing of a vertex stage's fetch sub-shader: which buffer-format loads it makes, into which
// registers, from which V#s, and which registers it adds to the vertex and instance indices.
#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "host/fault.h"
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

// Parses `code`; refuses it with the bare cause.
FetchShaderData ParseWords(std::span<const u32> code) {
    FetchShaderData data;
    data.vertex_offset_sgpr = NoOffsetRegister;
    data.instance_offset_sgpr = NoOffsetRegister;
    std::array<DescriptorLocation, NumScalarRegisters> locations{};
    u8 semantic = 0;

    GcnCodeSlice slice(code);
    GcnDecodeContext context;
    while (true) {
        REFUSE_UNLESS(!slice.atEnd(), "no S_SETPC_B64 in its first {} bytes", code.size_bytes());
        const u32 offset = slice.offset();
        const GcnInst inst = context.decodeInstruction(slice);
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
            const bool vector = inst.dst[0].kind == OperandKind::Vgpr;
            if (vector && inst.dst[0].code == 0) {
                data.vertex_offset_sgpr = sgpr;
            } else if (vector && inst.dst[0].code == 3) {
                data.instance_offset_sgpr = sgpr;
            } else {
                RefuseGuestData("V_ADD_I32 at byte offset {:#x} adds to v{}; only the vertex index "
                                "(v0) and the instance index (v3) take an offset",
                                offset, inst.dst[0].code);
            }
            continue;
        }
        if (inst.inst_class != BufferFormatClass) {
            continue;
        }
        REFUSE_UNLESS(data.attributes.size() < MaxFetchAttributes,
                      "it loads more than {} attributes, the inputs of a vertex stage",
                      MaxFetchAttributes);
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

// Copies `bytes` of the guest's code at `address`, or as many as can be read. Every draw checks its
// cached parse this way, so guest memory the runtime's tables show readable is copied in place;
// anything else (memory the guest never mapped or has unmapped) is read through the kernel, which
// never faults.
size_t CopyGuestCode(u64 address, std::span<u32> out, size_t bytes) {
    if (runtime_memory_allows(address, bytes, 0) != 0) {
        std::memcpy(out.data(), reinterpret_cast<const void*>(address), bytes);
        return bytes;
    }
    return host_fault_read_prefix(address, out.data(), bytes);
}

// The fetch code at `address` is the guest's: it is parsed from a copy of what can be read of it,
// and a parse that cannot finish within the readable words is refused like any other.
FetchShaderData ParseGuestCode(u64 address, std::span<u32, MaxFetchShaderBytes / 4> copy) {
    const size_t readable = CopyGuestCode(address, copy, copy.size_bytes()) / 4;
    REFUSE_UNLESS(readable != 0, "fetch shader at {:#x} is not readable", address);
    try {
        return ParseWords(copy.first(readable));
    } catch (const GuestDataError& e) {
        if (readable < copy.size()) {
            RefuseGuestData("fetch shader at {:#x} ({} bytes readable): {}", address, readable * 4,
                            e.what());
        }
        RefuseGuestData("fetch shader at {:#x}: {}", address, e.what());
    }
}

// Whether the words at `address` are still `words`.
bool StillHolds(u64 address, const std::vector<u32>& words, std::span<u32> scratch) {
    const size_t bytes = words.size() * sizeof(u32);
    return bytes <= scratch.size_bytes() && CopyGuestCode(address, scratch, bytes) == bytes &&
           std::equal(words.begin(), words.end(), scratch.begin());
}

} // namespace

FetchShaderData ParseFetchShaderCode(std::span<const u32> code) {
    try {
        return ParseWords(code);
    } catch (const GuestDataError& e) {
        RefuseGuestData("fetch shader: {}", e.what());
    }
}

const u32* GetFetchShaderCode(const Info& info, u32 sgpr) {
    const std::span<const u32> user_data = info.Source().user_data;
    REFUSE_UNLESS(size_t{sgpr} + 1 < user_data.size(),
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
    const u64 address = reinterpret_cast<u64>(code);
    std::array<u32, MaxFetchShaderBytes / 4> copy;
    auto& cache = ThreadCache();
    if (const auto it = cache.find(code); it != cache.end() && !CacheDisabled()) {
        if (StillHolds(address, it->second.words, copy)) {
            return it->second.result;
        }
    }
    FetchShaderData result = ParseGuestCode(address, copy);
    if (cache.size() >= MaxCachedParses) {
        cache.clear();
    }
    cache[code] = CachedParse{{copy.begin(), copy.begin() + result.size / 4}, result};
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
