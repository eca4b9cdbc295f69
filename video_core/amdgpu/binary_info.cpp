/*
 * Locates the record of a shader program from the program's first word. Two lookups follow the
 * literal of a leading scalar move: one with plain loads, the other through fault-tolerant reads
 * that fall back to scanning a copy of the code. The third wraps the scanning one and treats a
 * miss as fatal.
 */
#include "video_core/amdgpu/binary_info.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/assert.h"
#include "host/fault.h"

namespace AmdGpu {

namespace {

// A scalar move whose source is the 32-bit literal in the next word.
constexpr u32 ScalarMoveLiteral = 0xBEEB03FF;
constexpr u64 ScanBytes = 0x10000;

bool HasSignatureAt(u64 address) {
    char bytes[sizeof(BinaryInfo::Signature)];
    return host_fault_read_memory(address, bytes, sizeof(bytes)) &&
           std::memcmp(bytes, BinaryInfo::Signature, sizeof(bytes)) == 0;
}

} // namespace

const BinaryInfo* LiteralBinaryInfo(const u32* code) {
    if (code[0] != ScalarMoveLiteral) {
        return nullptr;
    }
    // The literal counts pairs of dwords after the two-dword move: a literal of 5 leads to dword
    // 12, byte 48. Widening to u64 keeps a large literal from wrapping at 32 bits.
    const auto* candidate = reinterpret_cast<const BinaryInfo*>(code + u64{code[1]} * 2 + 2);
    return std::memcmp(candidate->words, BinaryInfo::Signature, sizeof(BinaryInfo::Signature)) == 0
               ? candidate
               : nullptr;
}

const BinaryInfo* FindBinaryInfo(const u32* code) {
    const u64 start = reinterpret_cast<u64>(code);
    u32 head[2];
    if (host_fault_read_memory(start, head, sizeof(head)) && head[0] == ScalarMoveLiteral) {
        const u64 candidate = start + (u64{head[1]} * 2 + 2) * 4;
        if (HasSignatureAt(candidate)) {
            return reinterpret_cast<const BinaryInfo*>(candidate);
        }
    }
    // The last offset looked at is 0xFFFC; its signature reaches 7 bytes further.
    std::vector<u8> bytes(ScanBytes - 4 + sizeof(BinaryInfo::Signature));
    // A program near the end of mapped memory yields a shorter prefix; the loop then stops where a
    // whole signature no longer fits.
    const u64 readable = host_fault_read_prefix(start, bytes.data(), bytes.size());
    for (u64 offset = 0; offset < ScanBytes && offset + sizeof(BinaryInfo::Signature) <= readable;
         offset += 4) {
        if (std::memcmp(&bytes[offset], BinaryInfo::Signature, sizeof(BinaryInfo::Signature)) ==
            0) {
            // Points into the program's own memory, not into the local copy, which is freed on
            // return.
            return reinterpret_cast<const BinaryInfo*>(start + offset);
        }
    }
    return nullptr;
}

const BinaryInfo* SearchBinaryInfo(const u32* code) {
    const BinaryInfo* info = FindBinaryInfo(code);
    if (info == nullptr) {
        UNREACHABLE_MSG("Shader binary info not found.");
    }
    return info;
}

} // namespace AmdGpu
