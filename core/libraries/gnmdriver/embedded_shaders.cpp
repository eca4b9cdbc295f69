// The three built-in programs: machine code, the shader-binary information block the pipeline cache
// identifies them by, and a copy of their register values.
//
// Register records hold a program's address >> 8 in two dwords, and game programs lie below 2^40 so
// that the high one is 0. This program's read-only data lies far above that, so the programs are
// copied once into low memory, each 256-byte aligned, and the records name the copy.
#include "core/libraries/gnmdriver/embedded_shaders.h"

#include <cstring>
#include <span>

#include "common/assert.h"
#include "host/memory.h"
#include "runtime/core_services.h"

namespace Libraries::GnmDriver {

namespace {

// Exports zero to all four components of colour target 0, packed 16-bit.
constexpr std::array<u32, 29> ps0_code{
    0xBEEB03FF, 0x00000003, 0x7E000280, 0x5E000100, 0xBF800000, 0xF8001C0F, 0x00000000, 0xBF810000,
    0x5362724F, 0x07726468, 0x00002043, 0x00000000, 0xB0A45B2B, 0x1D39766D, 0x72044B7B, 0x0000000F,
    0x0FE000F0, 0x00000000, 0x000C0000, 0x00000004, 0x00000000, 0x00000004, 0x00000002, 0x00000002,
    0x00000000, 0x00000000, 0x00000010, 0x0000000F, 0x0000000C,
};

// Exports zero to the first two components of colour target 0, 32-bit.
constexpr std::array<u32, 27> ps1_code{
    0xBEEB03FF, 0x00000003, 0x7E040280, 0xF8001803, 0x02020202, 0xBF810000, 0x5362724F,
    0x07726468, 0x00001841, 0x04080002, 0x98B9CB94, 0x00000000, 0x6F130734, 0x0000000F,
    0x0FE000F2, 0x00000000, 0x00002000, 0x00000000, 0x00000000, 0x00000002, 0x00000002,
    0x00000002, 0x00000000, 0x00000000, 0x00000010, 0x00000003, 0x0000000C,
};

// From vertex index i: position (2(i & 1) - 1, (i & ~1) - 1, 0, 1), so indices 0 to 3 cover the
// viewport, and (1, 1, 1, 1) in parameter 0.
constexpr std::array<u32, 32> shader_code{
    0xBEEB03FF, 0x00000007, 0x36020081, 0x34020281, 0x360000C2, 0x4A0202C1, 0x4A0000C1, 0x7E020B01,
    0x7E000B00, 0x7E040280, 0x7E0602F2, 0xF80008CF, 0x03020001, 0xF800020F, 0x03030303, 0xBF810000,
    0x5362724F, 0x07726468, 0x00004047, 0x00000000, 0x47F8C29F, 0x9B2DA5CF, 0xFF7C5B7D, 0x00000017,
    0x0FE000F1, 0x00000000, 0x000C0000, 0x00000004, 0x00000000, 0x00000004, 0x00000000, 0x00000007,
};

constexpr u64 ProgramAlignment = 256;
constexpr std::array<std::span<const u32>, 3> programs{ps0_code, ps1_code, shader_code};

static_assert(ps0_code.size() * 4 <= ProgramAlignment && ps1_code.size() * 4 <= ProgramAlignment &&
              shader_code.size() * 4 <= ProgramAlignment);

// Copies the programs one per 256-byte slot and returns the slots' addresses. Sanitizer builds keep
// their shadow memory in the low range, so there the copy lies anywhere and the records carry the
// high address bits.
std::array<u64, 3> CopyPrograms() {
    const u64 bytes = ProgramAlignment * programs.size();
    void* base = runtime_low_map(bytes, HOST_PROT_READ | HOST_PROT_WRITE);
    if (base == nullptr) {
        base = host_memory_map_anywhere(bytes, HOST_PROT_READ | HOST_PROT_WRITE);
    }
    ASSERT_MSG(base != nullptr, "No memory for the built-in shader programs");
    std::array<u64, 3> addresses{};
    for (size_t i = 0; i < programs.size(); ++i) {
        u8* slot = static_cast<u8*>(base) + ProgramAlignment * i;
        std::memcpy(slot, programs[i].data(), programs[i].size_bytes());
        addresses[i] = reinterpret_cast<u64>(slot);
    }
    // Nothing writes the programs again.
    host_memory_protect(reinterpret_cast<u64>(base), bytes, HOST_PROT_READ);
    return addresses;
}

EmbeddedShaderRecords BuildRecords() {
    const std::array<u64, 3> at = CopyPrograms();
    const auto lo = [](u64 address) { return static_cast<u32>(address >> 8); };
    const auto hi = [](u64 address) { return static_cast<u32>(address >> 40); };
    return {
        .ps = {{lo(at[0]), hi(at[0]), 0x000C0000, 0x4, 0x0, 0x4, 0x2, 0x2, 0x0, 0x0, 0x10, 0xF},
               {lo(at[1]), hi(at[1]), 0x2000, 0x0, 0x0, 0x2, 0x2, 0x2, 0x0, 0x0, 0x10, 0x3}},
        .vs = {lo(at[2]), hi(at[2]), 0x000C0000, 0x4, 0x0, 0x4, 0x0},
    };
}

} // namespace

const EmbeddedShaderRecords& EmbeddedShaders() {
    static const EmbeddedShaderRecords records = BuildRecords();
    return records;
}

} // namespace Libraries::GnmDriver
