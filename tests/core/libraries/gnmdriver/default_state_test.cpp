// Default hardware and context state: the tables dword for dword, the builders' sizes and closing
// Nops, the choice by SDK version, and whole packets over every block.
#include <algorithm>

#include "core/libraries/gnmdriver/gnmdriver.h"
#include "tests/core/libraries/gnmdriver/builder_test_support.h"

using namespace Libraries::GnmDriver;
using namespace GnmTest;

namespace {

// Builds the expected default-state tables as plain vectors and compares them with the driver's
// tables and with what its builders write. One base list is edited step by step, 175 from the
// base, 200 from 175 and 350 from 200, so a change to an earlier generation flows into the later
// ones. The hardware cases put clear_state_sequence in front of a table and the 400 context case
// filters the 350 table, so both follow the same edits. The version test also changes the global
// sdk_version and puts it back at the end.
constexpr u32 Sh = 0xC0017600;
// In a type 3 PM4 header bits 16 to 29 hold the payload length minus one, so 0xC0016900 announces
// two payload dwords, a register offset and one value, making three with the header. Bits 8 to 15
// hold the opcode, 0x76 in Sh and 0x69 here.
constexpr u32 Ctx = 0xC0016900;

// The base table as the hardware documentation lists it: one row per packet.
const std::vector<u32> init_sequence = {
    0xC0001200, 0,                             // ClearState
    Sh,         0x216, 0xFFFFFFFF,             // COMPUTE_STATIC_THREAD_MGMT_SE0
    Sh,         0x217, 0xFFFFFFFF,             // COMPUTE_STATIC_THREAD_MGMT_SE1
    Sh,         0x215, 0,                      // COMPUTE_RESOURCE_LIMITS
    Ctx,        0x2F9, 0x2D,                   // PA_SU_VTX_CNTL
    Ctx,        0x282, 0x8,                    // PA_SU_LINE_CNTL
    Ctx,        0x280, 0x00080008,             // PA_SU_POINT_SIZE
    Ctx,        0x281, 0xFFFF0000,             // PA_SU_POINT_MINMAX
    Ctx,        0x204, 0,                      // PA_CL_CLIP_CNTL
    Ctx,        0x206, 0x43F,                  // PA_CL_VTE_CNTL
    Ctx,        0x083, 0xFFFF,                 // PA_SC_CLIPRECT_RULE
    Ctx,        0x317, 0x10,                   // VGT_OUT_DEALLOC_CNTL
    Ctx,        0x2FA, 0x3F800000,             // PA_CL_GB_VERT_CLIP_ADJ
    Ctx,        0x2FC, 0x3F800000,             // PA_CL_GB_HORZ_CLIP_ADJ
    Ctx,        0x2FB, 0x3F800000,             // PA_CL_GB_VERT_DISC_ADJ
    Ctx,        0x2FD, 0x3F800000,             // PA_CL_GB_HORZ_DISC_ADJ
    Ctx,        0x202, 0x00CC0010,             // CB_COLOR_CONTROL
    Ctx,        0x30E, 0xFFFFFFFF,             // PA_SC_AA_MASK_X0Y0_X1Y0
    Ctx,        0x30F, 0xFFFFFFFF,             // PA_SC_AA_MASK_X0Y1_X1Y1
    0xC0002F00, 1,                             // NumInstances
    Sh,         0x007, 0x1FF,                  // SPI_SHADER_PGM_RSRC3_PS
    Sh,         0x046, 0x1FF,                  // SPI_SHADER_PGM_RSRC3_VS
    Sh,         0x087, 0x1FF,                  // SPI_SHADER_PGM_RSRC3_GS
    Sh,         0x0C7, 0x1FF,                  // SPI_SHADER_PGM_RSRC3_ES
    Sh,         0x107, 0,                      // SPI_SHADER_PGM_RSRC3_HS
    Sh,         0x147, 0x1FF,                  // SPI_SHADER_PGM_RSRC3_LS
    Ctx,        0x1B1, 0x2,                    // SPI_VS_OUT_CONFIG
    Ctx,        0x101, 0,                      // VGT_MIN_VTX_INDX
    Ctx,        0x100, 0xFFFFFFFF,             // VGT_MAX_VTX_INDX
    Ctx,        0x103, 0,                      // VGT_MULTI_PRIM_IB_RESET_INDX
    Ctx,        0x284, 0,                      // VGT_OUTPUT_PATH_CNTL
    Ctx,        0x290, 0,                      // VGT_GS_MODE
    Ctx,        0x2AE, 0,                      // VGT_VTX_CNT_EN
    Ctx,        0x292, 0,                      // PA_SC_MODE_CNTL_0
    Ctx,        0x293, 0x06000000,             // PA_SC_MODE_CNTL_1
    Ctx,        0x2F8, 0,                      // PA_SC_AA_CONFIG
    Ctx,        0x2DE, 0x1E9,                  // PA_SU_POLY_OFFSET_DB_FMT_CNTL
    0xC0036900, 0x295, 0x100,      0x100, 0x4, // VGT_GS_PER_ES, VGT_ES_PER_GS, VGT_GS_PER_VS
    0xC0017900, 0x200, 0xE0000000,             // GRBM_GFX_INDEX
};

// Index of the value dword of the register packet for `offset` with header `header`.
size_t ValueOf(const std::vector<u32>& table, u32 header, u32 offset) {
    // Scans dword by dword rather than packet by packet and returns the first match. Writing the
    // bound as i + 2 avoids unsigned wrap on a table shorter than two dwords and keeps the
    // returned index inside the table. In init_sequence the packet for 0x293 starts at dword 100,
    // so the result is 102.
    for (size_t i = 0; i + 2 < table.size(); ++i) {
        if (table[i] == header && table[i + 1] == offset) {
            return i + 2;
        }
    }
    // A missing packet fails the test without stopping it, so the caller still gets an index and
    // goes on to edit dword 0.
    ADD_FAILURE() << "no packet for offset " << offset;
    return 0;
}

// After the packet that sets `offset`, the three dwords of another single register write.
void InsertAfter(std::vector<u32>& table, u32 header, u32 offset, std::vector<u32> packet) {
    // One past the value dword is the end of the packet only when it sets a single register; after
    // the three-register packet at 0x295 this would split the payload. The packet for 0x147 has
    // its value at dword 75 of the 175 table, so the new one starts at 76. The position is
    // computed before the insertion moves anything.
    table.insert(table.begin() + static_cast<long>(ValueOf(table, header, offset)) + 1,
                 packet.begin(), packet.end());
}

// Same length as the base, 117 dwords; one value differs.
std::vector<u32> Sequence175() {
    std::vector<u32> t = init_sequence;
    t[ValueOf(t, Ctx, 0x293)] = 0x06020000;
    return t;
}

// Starts from the 175 table, so it keeps 0x06020000 at 0x293. Six values are replaced in place and
// one packet is added, giving 120 dwords.
std::vector<u32> Sequence200() {
    std::vector<u32> t = Sequence175();
    const std::pair<u32, u32> rsrc3[] = {{0x007, 0x1701FF}, {0x046, 0x1701FD}, {0x087, 0x1701FF},
                                         {0x0C7, 0x1701FD}, {0x107, 0x17},     {0x147, 0x1701FD}};
    for (const auto& [offset, value] : rsrc3) {
        t[ValueOf(t, Sh, offset)] = value;
    }
    InsertAfter(t, Sh, 0x147, {Sh, 0x047, 0x1C}); // SPI_SHADER_LATE_ALLOC_VS
    return t;
}

// Two more packets bring the table to 126 dwords. The packet for 0x200 is the last one, so the
// second insertion appends at the end.
std::vector<u32> Sequence350() {
    std::vector<u32> t = Sequence200();
    InsertAfter(t, Ctx, 0x2AE, {Ctx, 0x102, 0});           // VGT_INDX_OFFSET
    InsertAfter(t, 0xC0017900, 0x200, {Ctx, 0x2AA, 0xFF}); // IA_MULTI_VGT_PARAM
    return t;
}

// These 3 + 2 + 7 = 12 dwords open each hardware-state block, ahead of the table copy.
const std::vector<u32> clear_state_sequence = {
    0xC0012800, 0x80000000, 0x80000000,               // ContextControl
    0xC0001200, 0,                                    // ClearState
    0xC0055800, 0x2EC47FC0, 0xFFFFFFFF, 0, 0, 0, 0xA, // AcquireMem
};

// std::span has no operator==, so tables are copied into vectors before EXPECT_EQ compares them; a
// mismatch then prints the elements too.
std::vector<u32> Vector(std::span<const u32> words) {
    return {words.begin(), words.end()};
}

TEST(GnmDefaultState, TablesHoldTheDefaultsOfEachSdkGeneration) {
    EXPECT_EQ(Vector(InitSequence), init_sequence);
    EXPECT_EQ(Vector(InitSequence175), Sequence175());
    EXPECT_EQ(Vector(InitSequence200), Sequence200());
    EXPECT_EQ(Vector(InitSequence350), Sequence350());
    for (const std::span<const u32> table :
         {std::span<const u32>(InitSequence), std::span<const u32>(InitSequence175),
          std::span<const u32>(InitSequence200), std::span<const u32>(InitSequence350)}) {
        // Equal contents would not reveal a wrong packet length shared by both lists. The walk has
        // to end exactly on the table's last dword.
        const AmdGpu::PM4WalkResult walk = AmdGpu::WalkPackets(table);
        EXPECT_TRUE(walk.complete);
        EXPECT_EQ(walk.words, table.size());
    }
}

TEST(GnmDefaultState, HardwareStateBuildersClearThenCopyTheirTableUpToDword255) {
    struct HardwareCase {
        const char* name;
        u32 (*build)(u32*, u32);
        std::vector<u32> table;
        // Dword index of the closing Nop, which is also the length of the state before it. The
        // header's count field is 254 - nop_at, since a packet is count + 2 dwords long: for 127
        // that is 0x7F, and 127 + 129 = 256.
        u32 nop_at;
        u32 nop_header;
    };
    const std::vector<HardwareCase> cases = {
        {"sceGnmDrawInitDefaultHardwareState", sceGnmDrawInitDefaultHardwareState, init_sequence,
         127, 0xC07F1000},
        {"sceGnmDrawInitDefaultHardwareState175", sceGnmDrawInitDefaultHardwareState175,
         Sequence175(), 127, 0xC07F1000},
        {"sceGnmDrawInitDefaultHardwareState200", sceGnmDrawInitDefaultHardwareState200,
         Sequence200(), 130, 0xC07C1000},
        {"sceGnmDrawInitDefaultHardwareState350", sceGnmDrawInitDefaultHardwareState350,
         Sequence350(), 136, 0xC0761000},
    };
    for (const HardwareCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u32> golden = clear_state_sequence;
        // The table's own ClearState is left out.
        golden.insert(golden.end(), c.table.begin() + 2, c.table.end());
        // Guards the hand-written index before it is used: 12 + 117 - 2 = 127 for the base and 175
        // tables, 130 for 200 and 136 for 350.
        ASSERT_EQ(golden.size(), c.nop_at);
        golden.push_back(c.nop_header);
        // The builders write one zero after the Nop header and leave the rest of its payload
        // alone, which is why the untouched range starts at nop_at + 2, still inside the 256-dword
        // block.
        golden.push_back(0);

        CommandBuffer buffer(300);
        u32 result = 0;
        // Passing 300 shows that a larger reservation is accepted and that the return value is the
        // fixed block size, not the size passed in.
        EXPECT_EQ(LoggedBy([&] { result = c.build(buffer.data(), 300); }),
                  std::vector<std::string>{Called(c.name)});
        EXPECT_EQ(result, 256u);
        ExpectGolden(buffer, golden);
        EXPECT_TRUE(buffer.UntouchedFrom(c.nop_at + 2));
        ExpectWholePackets(buffer, 256);

        CommandBuffer small(300);
        // One dword too few refuses the whole block, yet the entry line is still logged. The
        // result still holds 256 from the first call, so the 0 must come from this one.
        EXPECT_EQ(LoggedBy([&] { result = c.build(small.data(), 255); }),
                  std::vector<std::string>{Called(c.name)});
        EXPECT_EQ(result, 0u);
        EXPECT_TRUE(small.Untouched());
        EXPECT_EQ(c.build(nullptr, 256), 0u);
    }
}

TEST(GnmDefaultState, ComputeStateIsEighteenDwordsInA256DwordBlock) {
    CommandBuffer buffer(260);
    EXPECT_EQ(sceGnmDispatchInitDefaultHardwareState(buffer.data(), 256), 256u);
    // Bit 1 of the 0xC0017602 headers marks them as compute packets. Three register writes and a
    // 7-dword AcquireMem take 16 dwords, and the Nop with count 0xEE adds 240 to reach 256.
    ExpectGolden(buffer, {0xC0017602, 0x216, 0xFFFFFFFF, 0xC0017602, 0x217, 0xFFFFFFFF, 0xC0017602,
                          0x215, 0x170, 0xC0055800, 0x28000000, 0, 0, 0, 0, 0xA, 0xC0EE1000, 0});
    EXPECT_TRUE(buffer.UntouchedFrom(18));
    ExpectWholePackets(buffer, 256);

    CommandBuffer small(260);
    EXPECT_EQ(sceGnmDispatchInitDefaultHardwareState(small.data(), 255), 0u);
    EXPECT_TRUE(small.Untouched());
    EXPECT_EQ(sceGnmDispatchInitDefaultHardwareState(nullptr, 256), 0u);
}

// The context block of the later SDKs: every context packet of InitSequence350.
std::vector<u32> ContextPacketsOf350() {
    const std::vector<u32> table = Sequence350();
    std::vector<u32> context = {0xC0012800, 0x80000000, 0x80000000};
    AmdGpu::WalkPackets(table, [&](const AmdGpu::PM4Header* header) {
        const AmdGpu::PM4ItOpcode op = header->Opcode();
        // Filters by excluding two opcodes, so ClearState and NumInstances are kept along with the
        // context registers. Ten Sh packets and one Uconfig packet drop out: 126 - 33 = 93, plus
        // the 3 dwords of ContextControl gives 96.
        if (op != AmdGpu::PM4ItOpcode::SetShReg && op != AmdGpu::PM4ItOpcode::SetUconfigReg) {
            const u32* words = &header->raw;
            // NumWords has to count the header as well, or the copy would lose the last dword of
            // each packet.
            context.insert(context.end(), words, words + header->NumWords());
        }
    });
    return context;
}

TEST(GnmDefaultState, ContextStateBlocksNeedTheirExactSize) {
    // The Nop header sits at dword 13 and its count 0x11 makes it 19 dwords long, so 13 + 19 = 32.
    const std::vector<u32> ctx = {0xC0012800, 0x80000000, 0x80000000, 0xC0001200, 0,
                                  0xC0002F00, 1,          Ctx,        0x102,      0,
                                  Ctx,        0x202,      0x00CC0010, 0xC0111000, 0};
    std::vector<u32> ctx400 = ContextPacketsOf350();
    ASSERT_EQ(ctx400.size(), 96u);
    // Count 0x9E makes a 160-dword Nop, and 96 + 160 = 256.
    ctx400.push_back(0xC09E1000);
    ctx400.push_back(0);

    struct ContextCase {
        const char* name;
        u32 (*build)(u32*, u32);
        u32 size;
        // Refers to the vectors built above, which must outlive the loop over the cases.
        const std::vector<u32>& golden;
    };
    for (const ContextCase& c :
         {ContextCase{"sceGnmDrawInitToDefaultContextState", sceGnmDrawInitToDefaultContextState,
                      32, ctx},
          ContextCase{"sceGnmDrawInitToDefaultContextState400",
                      sceGnmDrawInitToDefaultContextState400, 256, ctx400}}) {
        SCOPED_TRACE(c.name);
        CommandBuffer buffer(300);
        u32 result = 0;
        EXPECT_EQ(LoggedBy([&] { result = c.build(buffer.data(), c.size); }),
                  std::vector<std::string>{Called(c.name)});
        EXPECT_EQ(result, c.size);
        ExpectGolden(buffer, c.golden);
        EXPECT_TRUE(buffer.UntouchedFrom(c.golden.size()));
        ExpectWholePackets(buffer, c.size);
        // Unlike the hardware-state builders, these refuse a larger reservation too. The third
        // size is the one the other builder accepts.
        for (const u32 size : {c.size - 1, c.size + 1, c.size == 32 ? 256u : 32u}) {
            CommandBuffer other(300);
            EXPECT_EQ(c.build(other.data(), size), 0u) << size;
            EXPECT_TRUE(other.Untouched());
        }
        EXPECT_EQ(c.build(nullptr, c.size), 0u);
    }
}

// The internal pair and the submission path's table follow the game's SDK version.
TEST(GnmDefaultState, SdkVersionChoosesTheContextBlockAndTheSubmittedTable) {
    struct VersionCase {
        u32 version;
        u32 block;
        std::span<const u32> submitted;
    };
    // The setting is global, so later tests would see the last case's version if it were not put
    // back. The checks in the loop are EXPECT rather than ASSERT, because an ASSERT would return
    // before the restore.
    const u32 saved = sdk_version;
    // The cases sit on both sides of each switch: the table changes at 0x02000000 and again at
    // 0x04000000, while the context block changes only at 0x04000000. Versions below 0x02000000
    // expect the base table, and no case expects InitSequence175.
    for (const VersionCase& c :
         {VersionCase{0, 32, InitSequence}, VersionCase{0x01FFFFFF, 32, InitSequence},
          VersionCase{0x02000000, 32, InitSequence200},
          VersionCase{0x03FFFFFF, 32, InitSequence200},
          VersionCase{0x04000000, 256, InitSequence350},
          VersionCase{0xFFFFFFFF, 256, InitSequence350}}) {
        SCOPED_TRACE(c.version);
        sdk_version = c.version;
        EXPECT_EQ(sceGnmDrawInitToDefaultContextStateInternalSize(), c.block);
        CommandBuffer buffer(300), direct(300);
        EXPECT_EQ(sceGnmDrawInitToDefaultContextStateInternalCommand(buffer.data(), c.block),
                  c.block);
        if (c.block == 32) {
            sceGnmDrawInitToDefaultContextState(direct.data(), 32);
        } else {
            sceGnmDrawInitToDefaultContextState400(direct.data(), 256);
        }
        // Compares all 300 dwords, so the canary behind the block has to match as well.
        EXPECT_EQ(buffer.words, direct.words);
        // The other generation's size does not fit.
        CommandBuffer other(300);
        // 288 is 32 + 256, so the subtraction turns either block size into the other.
        EXPECT_EQ(sceGnmDrawInitToDefaultContextStateInternalCommand(other.data(), 288 - c.block),
                  0u);
        EXPECT_TRUE(other.Untouched());

        const std::span<const u32> submitted = DefaultHardwareState(c.version);
        // Comparing address and length proves that the very table was chosen, which equal contents
        // would not. This call takes the version as an argument, unlike the internal pair above.
        EXPECT_EQ(submitted.data(), c.submitted.data());
        EXPECT_EQ(submitted.size(), c.submitted.size());
    }
    sdk_version = saved;
}

} // namespace
