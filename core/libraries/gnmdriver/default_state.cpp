// Default hardware and context state: constant packet tables, built at compile time by the packet
// writers the builders use, and the builders that copy them into the game's command buffer.
#include <algorithm>

#include "common/logging/log.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/gnmdriver/pm4_builder.h"

namespace Libraries::GnmDriver {

// Builds packet tables at compile time and copies them into buffers the caller supplies. One list
// of registers, run through a writer that advances a pointer, yields the four hardware-state
// tables and, with some register groups dropped, the larger context block. At run time a builder
// checks its buffer, copies the packets and lets a closing Nop span the rest; it returns the
// dwords covered, or 0 when it refuses. The builders share one mutable value, sdk_version, which
// is 0 until set and picks the context block, so it must not cross Sdk400 between the internal
// size query and the internal command.
u32 sdk_version = 0;

namespace {

using Pm4::PM4ItOpcode;

constexpr u32 HardwareStateSize = 256;
constexpr u32 ContextStateSize = 32;
constexpr u32 ContextState400Size = 256;

constexpr u32 Sdk200 = 0x02000000;
constexpr u32 Sdk400 = 0x04000000;

// The SDK generations whose default hardware state differs.
enum class Generation { Base, Sdk175, Sdk200, Sdk350 };

// Writes state packets by absolute register index. In the context-only form the shader and
// user-configuration registers are left out.
class StateWriter {
public:
    // The writer knows no end of its buffer, so out must have room for everything emitted. For the
    // constexpr blocks below, an overrun stops compilation.
    constexpr StateWriter(u32* out, bool context_only) : at{out}, context_only{context_only} {}

    constexpr void Sh(u32 reg, u32 value) {
        if (!context_only) {
            at = Pm4::SetShReg(at, reg - Pm4::ShRegBase, {value});
        }
    }
    // The values go to consecutive registers starting at reg under one header, so a list of three
    // takes 5 dwords: header, offset and the values.
    constexpr void Ctx(u32 reg, std::initializer_list<u32> values) {
        at = Pm4::SetContextReg(at, reg - Pm4::ContextRegBase, values);
    }
    constexpr void Uconfig(u32 reg, u32 value) {
        if (!context_only) {
            at = Pm4::SetReg(at, PM4ItOpcode::SetUconfigReg, reg - Pm4::UconfigRegBase, {value});
        }
    }
    // Not filtered by context_only, so ClearState and NumInstances also appear in the context-only
    // form.
    constexpr void Packet(PM4ItOpcode opcode, std::initializer_list<u32> body) {
        at = Pm4::Packet(at, opcode, body);
    }
    constexpr void ContextControl() {
        Packet(PM4ItOpcode::ContextControl, {0x80000000, 0x80000000});
    }

    // Next dword to write. It is public because some blocks call the Pm4 functions directly and
    // must store the advanced pointer back here.
    u32* at;

private:
    bool context_only;
};

// Emits 117 dwords for Base and Sdk175, 120 for Sdk200 and 126 for Sdk350. ClearState must stay
// first and two dwords long, because InitDefaultHardwareState skips exactly that much of a table.
constexpr void InitPackets(StateWriter& out, Generation gen) {
    // The flags are cumulative: Sdk350 sets all three, so a later generation keeps the changes of
    // the earlier ones.
    const bool sdk175 = gen != Generation::Base;
    const bool sdk200 = gen == Generation::Sdk200 || gen == Generation::Sdk350;
    const bool sdk350 = gen == Generation::Sdk350;

    out.Packet(PM4ItOpcode::ClearState, {0});
    out.Sh(0x2E16, 0xFFFFFFFF);    // COMPUTE_STATIC_THREAD_MGMT_SE0
    out.Sh(0x2E17, 0xFFFFFFFF);    // COMPUTE_STATIC_THREAD_MGMT_SE1
    out.Sh(0x2E15, 0);             // COMPUTE_RESOURCE_LIMITS
    out.Ctx(0xA2F9, {0x2D});       // PA_SU_VTX_CNTL
    out.Ctx(0xA282, {0x8});        // PA_SU_LINE_CNTL
    out.Ctx(0xA280, {0x00080008}); // PA_SU_POINT_SIZE
    out.Ctx(0xA281, {0xFFFF0000}); // PA_SU_POINT_MINMAX
    out.Ctx(0xA204, {0});          // PA_CL_CLIP_CNTL
    out.Ctx(0xA206, {0x43F});      // PA_CL_VTE_CNTL
    out.Ctx(0xA083, {0xFFFF});     // PA_SC_CLIPRECT_RULE
    out.Ctx(0xA317, {0x10});       // VGT_OUT_DEALLOC_CNTL
    out.Ctx(0xA2FA, {0x3F800000}); // PA_CL_GB_VERT_CLIP_ADJ
    out.Ctx(0xA2FC, {0x3F800000}); // PA_CL_GB_HORZ_CLIP_ADJ
    out.Ctx(0xA2FB, {0x3F800000}); // PA_CL_GB_VERT_DISC_ADJ
    out.Ctx(0xA2FD, {0x3F800000}); // PA_CL_GB_HORZ_DISC_ADJ
    out.Ctx(0xA202, {0x00CC0010}); // CB_COLOR_CONTROL
    out.Ctx(0xA30E, {0xFFFFFFFF}); // PA_SC_AA_MASK_X0Y0_X1Y0
    out.Ctx(0xA30F, {0xFFFFFFFF}); // PA_SC_AA_MASK_X0Y1_X1Y1
    out.Packet(PM4ItOpcode::NumInstances, {1});
    out.Sh(0x2C07, sdk200 ? 0x1701FF : 0x1FF); // SPI_SHADER_PGM_RSRC3_PS
    out.Sh(0x2C46, sdk200 ? 0x1701FD : 0x1FF); // SPI_SHADER_PGM_RSRC3_VS
    out.Sh(0x2C87, sdk200 ? 0x1701FF : 0x1FF); // SPI_SHADER_PGM_RSRC3_GS
    out.Sh(0x2CC7, sdk200 ? 0x1701FD : 0x1FF); // SPI_SHADER_PGM_RSRC3_ES
    out.Sh(0x2D07, sdk200 ? 0x17 : 0);         // SPI_SHADER_PGM_RSRC3_HS
    out.Sh(0x2D47, sdk200 ? 0x1701FD : 0x1FF); // SPI_SHADER_PGM_RSRC3_LS
    if (sdk200) {
        out.Sh(0x2C47, 0x1C); // SPI_SHADER_LATE_ALLOC_VS
    }
    out.Ctx(0xA1B1, {0x2});        // SPI_VS_OUT_CONFIG
    out.Ctx(0xA101, {0});          // VGT_MIN_VTX_INDX
    out.Ctx(0xA100, {0xFFFFFFFF}); // VGT_MAX_VTX_INDX
    out.Ctx(0xA103, {0});          // VGT_MULTI_PRIM_IB_RESET_INDX
    out.Ctx(0xA284, {0});          // VGT_OUTPUT_PATH_CNTL
    out.Ctx(0xA290, {0});          // VGT_GS_MODE
    out.Ctx(0xA2AE, {0});          // VGT_VTX_CNT_EN
    if (sdk350) {
        out.Ctx(0xA102, {0}); // VGT_INDX_OFFSET
    }
    out.Ctx(0xA292, {0});                                  // PA_SC_MODE_CNTL_0
    // The only difference between Base and Sdk175, which is why their tables have equal length.
    // The u suffixes are needed: gen is not a constant here, so an int result inside the braces
    // would be a narrowing error.
    out.Ctx(0xA293, {sdk175 ? 0x06020000u : 0x06000000u}); // PA_SC_MODE_CNTL_1
    out.Ctx(0xA2F8, {0});                                  // PA_SC_AA_CONFIG
    out.Ctx(0xA2DE, {0x1E9});                              // PA_SU_POLY_OFFSET_DB_FMT_CNTL
    out.Ctx(0xA295, {0x100, 0x100, 0x4}); // VGT_GS_PER_ES, VGT_ES_PER_GS, VGT_GS_PER_VS
    out.Uconfig(0xC200, 0xE0000000);      // GRBM_GFX_INDEX
    if (sdk350) {
        out.Ctx(0xA2AA, {0xFF}); // IA_MULTI_VGT_PARAM
    }
}

// A table assembled in a block of the largest size; Take cuts it to its length.
struct Block {
    // Zero-filled, and as long as the longest block built here, the 256 dwords of
    // HardwareStateSize and ContextState400Size.
    std::array<u32, 256> words{};
    u32 size = 0;
};

// Emit receives the writer by reference, so after the call out.at marks the end of the packets and
// its distance from the start is the length.
template <typename Emit> constexpr Block Assemble(Emit emit) {
    Block block;
    StateWriter out{block.words.data(), false};
    emit(out);
    block.size = static_cast<u32>(out.at - block.words.data());
    return block;
}

// N has to equal block.size: a smaller N would cut a packet off, a larger one would append zero
// words as if they were packets.
template <size_t N> constexpr std::array<u32, N> Take(const Block& block) {
    std::array<u32, N> table{};
    std::copy_n(block.words.begin(), N, table.begin());
    return table;
}

constexpr Block HardwareBlock(Generation gen) {
    return Assemble([gen](StateWriter& out) { InitPackets(out, gen); });
}

constexpr Block init_block = HardwareBlock(Generation::Base);
constexpr Block init175_block = HardwareBlock(Generation::Sdk175);
constexpr Block init200_block = HardwareBlock(Generation::Sdk200);
constexpr Block init350_block = HardwareBlock(Generation::Sdk350);
// Ties the generated lengths to the literal sizes given to Take below. A three-dword register
// write added for every generation would turn 117 into 120 and require both places to change.
static_assert(init_block.size == 117 && init175_block.size == 117 && init200_block.size == 120 &&
              init350_block.size == 126);

// Resets the register file and waits for the caches before a builder's own state.
constexpr Block clear_state_block = Assemble([](StateWriter& out) {
    out.ContextControl();
    out.Packet(PM4ItOpcode::ClearState, {0});
    out.Packet(PM4ItOpcode::AcquireMem, {0x2EC47FC0, 0xFFFFFFFF, 0, 0, 0, 0xA});
});
// Three dwords of ContextControl, two of ClearState and seven of AcquireMem.
static_assert(clear_state_block.size == 12);

constexpr Block compute_state_block = Assemble([](StateWriter& out) {
    const u32 compute = Pm4::ComputeShaderType;
    // SetReg takes offsets already relative to the shader-register base. StateWriter::Sh is not
    // used because it has no way to mark the packet as compute.
    out.at = Pm4::SetReg(out.at, PM4ItOpcode::SetShReg, 0x216, {0xFFFFFFFF}, compute);
    out.at = Pm4::SetReg(out.at, PM4ItOpcode::SetShReg, 0x217, {0xFFFFFFFF}, compute);
    out.at = Pm4::SetReg(out.at, PM4ItOpcode::SetShReg, 0x215, {0x170}, compute);
    out.Packet(PM4ItOpcode::AcquireMem, {0x28000000, 0, 0, 0, 0, 0xA});
    // Three register writes of 3 dwords and an AcquireMem of 7 make the 16 dwords before this Nop,
    // which therefore spans 240.
    out.at = Pm4::Nop(out.at, HardwareStateSize - 16);
});
static_assert(compute_state_block.size == HardwareStateSize);

// The stored part of a context block; its closing Nop covers the rest of the block.
constexpr Block ctx_block = Assemble([](StateWriter& out) {
    out.ContextControl();
    out.Packet(PM4ItOpcode::ClearState, {0});
    out.Packet(PM4ItOpcode::NumInstances, {1});
    out.Ctx(0xA102, {0});          // VGT_INDX_OFFSET
    out.Ctx(0xA202, {0x00CC0010}); // CB_COLOR_CONTROL
    // The packets above take 3 + 2 + 2 + 3 + 3 = 13 dwords, leaving a Nop of 19.
    out.at = Pm4::Nop(out.at, ContextStateSize - 13);
});
static_assert(ctx_block.size == ContextStateSize);

constexpr Block ctx400_block = Assemble([](StateWriter& out) {
    out.ContextControl();
    // A second writer continues in the same block with the filter on. It moves its own pointer, so
    // out.at stays just after ContextControl until the Nop below.
    StateWriter context{out.at, true};
    InitPackets(context, Generation::Sdk350);
    // The filter drops ten shader writes and one user-configuration write, 33 dwords, so 126
    // becomes 93. With the 3 of ContextControl that makes 96, and the Nop spans 160.
    out.at = Pm4::Nop(context.at, ContextState400Size - static_cast<u32>(context.at - out.at) - 3);
});
static_assert(ctx400_block.size == ContextState400Size);

// Words of a context block that are written: up to and including its closing Nop's zero.
constexpr u32 ctx_stored = 15;
// The 96 dwords of state plus the Nop's header and first payload word.
constexpr u32 ctx400_stored = 98;
// Checks that the Nop header sits at index 13 with length 19, so a change to the packets that
// leaves the stored count behind fails to compile.
static_assert(ctx_block.words[ctx_stored - 2] ==
              Pm4::Header(PM4ItOpcode::Nop, ContextStateSize - ctx_stored + 2));
static_assert(ctx400_block.words[ctx400_stored - 2] ==
              Pm4::Header(PM4ItOpcode::Nop, ContextState400Size - ctx400_stored + 2));

u32 InitDefaultHardwareState(u32* cmdbuf, u32 size, std::span<const u32> table) {
    // A larger buffer is accepted here, but only its first 256 dwords are used.
    if (cmdbuf == nullptr || size < HardwareStateSize) {
        return 0;
    }
    u32* out = std::copy(clear_state_block.words.begin(),
                         clear_state_block.words.begin() + clear_state_block.size, cmdbuf);
    // The table's own ClearState is left out: the sequence above has cleared already.
    out = std::copy(table.begin() + 2, table.end(), out);
    // For the 117-dword table, 12 + 115 = 127 dwords are written by now and the Nop spans 129.
    Pm4::Nop(out, HardwareStateSize - static_cast<u32>(out - cmdbuf));
    return HardwareStateSize;
}

u32 InitContextState(u32* cmdbuf, u32 size, const Block& block, u32 stored) {
    // Unlike the hardware state, the size must match exactly; a larger reservation is refused as
    // well.
    if (cmdbuf == nullptr || size != block.size) {
        return 0;
    }
    // Dwords past the stored part keep whatever the buffer held. The Nop's length covers them, so
    // the command processor skips them, and the full block size is still returned.
    std::copy_n(block.words.begin(), stored, cmdbuf);
    return block.size;
}

} // namespace

// Cut to exact length because InitDefaultHardwareState copies up to the table's end; the zero
// words behind a Block's packets must not follow.
constexpr std::array<u32, 117> InitSequence = Take<117>(init_block);
constexpr std::array<u32, 117> InitSequence175 = Take<117>(init175_block);
constexpr std::array<u32, 120> InitSequence200 = Take<120>(init200_block);
constexpr std::array<u32, 126> InitSequence350 = Take<126>(init350_block);

// Thresholds are inclusive from below: 0x01FFFFFF gets the 117-dword table, 0x02000000 the
// 120-dword one and 0x04000000 the 126-dword one. The span views static storage and stays valid,
// and its table still begins with ClearState.
std::span<const u32> DefaultHardwareState(u32 version) {
    if (version < Sdk200) {
        return InitSequence;
    }
    if (version < Sdk400) {
        return InitSequence200;
    }
    return InitSequence350;
}

u32 sceGnmDrawInitDefaultHardwareState(u32* cmdbuf, u32 size) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return InitDefaultHardwareState(cmdbuf, size, InitSequence);
}

u32 sceGnmDrawInitDefaultHardwareState175(u32* cmdbuf, u32 size) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return InitDefaultHardwareState(cmdbuf, size, InitSequence175);
}

u32 sceGnmDrawInitDefaultHardwareState200(u32* cmdbuf, u32 size) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return InitDefaultHardwareState(cmdbuf, size, InitSequence200);
}

u32 sceGnmDrawInitDefaultHardwareState350(u32* cmdbuf, u32 size) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return InitDefaultHardwareState(cmdbuf, size, InitSequence350);
}

u32 sceGnmDispatchInitDefaultHardwareState(u32* cmdbuf, u32 size) {
    LOG_TRACE("Lib.GnmDriver", "called");
    // Same contract as the draw builders: at least 256 dwords, and 0 with nothing written
    // otherwise.
    if (cmdbuf == nullptr || size < HardwareStateSize) {
        return 0;
    }
    // Up to the closing Nop's zero at dword 17.
    std::copy_n(compute_state_block.words.begin(), 18, cmdbuf);
    return HardwareStateSize;
}

u32 sceGnmDrawInitToDefaultContextState(u32* cmdbuf, u32 size) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return InitContextState(cmdbuf, size, ctx_block, ctx_stored);
}

u32 sceGnmDrawInitToDefaultContextState400(u32* cmdbuf, u32 size) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return InitContextState(cmdbuf, size, ctx400_block, ctx400_stored);
}

u32 sceGnmDrawInitToDefaultContextStateInternalCommand(u32* cmdbuf, u32 size) {
    LOG_TRACE("Lib.GnmDriver", "called");
    // Compares as sceGnmDrawInitToDefaultContextStateInternalSize does. The two must stay in step,
    // since the chosen builder refuses any size but its own.
    if (sdk_version >= Sdk400) {
        return sceGnmDrawInitToDefaultContextState400(cmdbuf, size);
    }
    return sceGnmDrawInitToDefaultContextState(cmdbuf, size);
}

u32 sceGnmDrawInitToDefaultContextStateInternalSize() {
    LOG_TRACE("Lib.GnmDriver", "called");
    // The size in dwords to reserve for the internal command: 256 from Sdk400 on, 32 below it.
    return sdk_version >= Sdk400 ? ContextState400Size : ContextStateSize;
}

} // namespace Libraries::GnmDriver
