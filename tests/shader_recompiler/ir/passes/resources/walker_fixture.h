// Guest tables for walker tests: memory mapped at fixed addresses inside the console window (as
// the game's descriptor tables are) and shaders whose constant reads go through them.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "resource_fixture.h"

namespace Shader::Optimization::Test {

// Pages at a fixed address of the console window. The tests' addresses are far apart, so tables
// of one process never collide.
class GuestMemory {
public:
    GuestMemory(u64 address, size_t size) : size_{size} {
        void* p = mmap(reinterpret_cast<void*>(address), size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (p != reinterpret_cast<void*>(address)) {
            throw std::runtime_error("cannot map guest memory for the test at " +
                                     std::to_string(address));
        }
        base_ = p;
    }
    ~GuestMemory() {
        munmap(base_, size_);
    }
    GuestMemory(const GuestMemory&) = delete;
    GuestMemory& operator=(const GuestMemory&) = delete;

    u64 Address(size_t byte_offset = 0) const {
        return reinterpret_cast<u64>(base_) + byte_offset;
    }
    u32* Dwords(size_t byte_offset = 0) const {
        return reinterpret_cast<u32*>(Address(byte_offset));
    }
    // Stores a 64-bit pointer at dword `index` of the table at `byte_offset`.
    void SetPointer(size_t byte_offset, u32 index, u64 pointer) const {
        Dwords(byte_offset)[index] = static_cast<u32>(pointer);
        Dwords(byte_offset)[index + 1] = static_cast<u32>(pointer >> 32);
    }
    void Protect(size_t byte_offset, size_t length, int protection) const {
        mprotect(reinterpret_cast<void*>(Address(byte_offset)), length, protection);
    }

private:
    size_t size_;
    void* base_ = nullptr;
};

// A shader that reads constant tables through user-data pointers.
struct WalkerShader : ResourceShader {
    WalkerShader() : ResourceShader{SwStage::Compute} {
        info.stage = HwStage::Cs;
    }

    // The 64-bit pointer at user-data registers reg and reg + 1.
    Value Pointer(u32 reg) {
        return ir.CompositeConstruct(Ud(reg), Ud(reg + 1));
    }
    // The pointer held in dwords `index` and `index + 1` of the table behind `pointer`.
    Value PointerAt(const Value& pointer, u32 index) {
        return ir.CompositeConstruct(Read(pointer, index), Read(pointer, index + 1));
    }
    U32 Read(const Value& pointer, u32 index) {
        return ir.ReadConst(pointer, ir.Imm32(index));
    }
    U32 Read(const Value& pointer, const U32& index) {
        return ir.ReadConst(pointer, index);
    }
    void SetPointer(u32 reg, u64 address) {
        user_data[reg] = static_cast<u32>(address);
        user_data[reg + 1] = static_cast<u32>(address >> 32);
    }
    void Flatten() {
        Order();
        FlattenExtendedUserdataPass(program);
    }
    // The flat-buffer dword the flattening gave `read` (0: none).
    static u16 SlotOf(const U32& read) {
        return GetFlatbufOffset(*read.Inst());
    }
    // The dword a read now yields from the flat buffer (the walker ran at the end of the pass).
    u32 Gathered(const U32& read) const {
        return info.flat_buffer.at(GetFlatbufOffset(*read.Inst()));
    }
    std::span<const u8> Code() const {
        return {reinterpret_cast<const u8*>(info.srt_info.walker_address),
                static_cast<size_t>(info.srt_info.walker_size)};
    }
};

// True when `bytes` appear in `code` in this order, one right after the other.
inline bool Contains(std::span<const u8> code, const std::vector<u8>& bytes) {
    return std::search(code.begin(), code.end(), bytes.begin(), bytes.end()) != code.end();
}

} // namespace Shader::Optimization::Test
