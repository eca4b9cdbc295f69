// Shader-stage builders: golden register packets per stage, the Update forms' wrapped context
// writes, RSRC1 modifiers, the record checks with their exact messages, the null pixel-shader
// forms, and the built-in programs bound from one low-memory copy.
#include <array>
#include <functional>

#include "core/libraries/gnmdriver/gnmdriver.h"
#include "host/memory.h"
#include "tests/core/libraries/gnmdriver/builder_test_support.h"
#include "video_core/amdgpu/binary_info.h"

using namespace Libraries::GnmDriver;
using namespace GnmTest;

namespace {

using Build = std::function<s32(u32* cmdbuf, u32 size)>;

// A record whose elements are told apart by value: element i holds 0x100 + i, element 1 is 0.
template <size_t N> constexpr std::array<u32, N> Record() {
    std::array<u32, N> r{};
    for (size_t i = 0; i < N; ++i) {
        r[i] = 0x100 + static_cast<u32>(i);
    }
    // Element 1 ends up as the high dword of the program address, and the builders refuse a record
    // where it is not 0: the record checks below set it to 1 to get the invalid address message.
    // Without this line each golden case that passes a record would return -1.
    r[1] = 0;
    return r;
}

// Each length is the number of elements the stage's builders put into packets, so the last element
// has to appear in the golden lists: 0x106 for the seven-element records, 0x10B for the pixel
// record and 0x103 for the four-element ones. At namespace scope the arrays can be used by lambdas
// that capture nothing.
constexpr auto cs = Record<7>();
constexpr auto ps = Record<12>();
constexpr auto vs = Record<7>();
constexpr auto es = Record<4>();
constexpr auto gs = Record<7>();
constexpr auto hs = Record<7>();
constexpr auto ls = Record<4>();

// Wrapped context writes: a Nop as long as the register packet, tagged with the offset.
constexpr u32 Tag(u32 offset) {
    // The tag takes the dword where the register form has the bare offset, so both forms have the
    // same length. Offset 0x1C4 becomes 0xC01E01C4, behind the header 0xC0021000 instead of
    // 0xC0026900. The OR keeps offset and tag apart only while the offset fits in the low 16 bits;
    // the largest one used here is 0x2E5.
    return 0xC01E0000 | offset;
}

// The size and the length of golden differ: golden ends with the header of the closing Nop and its
// first payload dword, while size counts to the end of that Nop. A Nop header's count field, from
// bit 16 up, holds the packet length less two, so 0xC00A1000 spans 12 dwords. For
// sceGnmSetCsShader it starts at dword 13, and 13 + 12 gives 25.
struct StageCase {
    const char* name;
    u32 size; // the minimum it accepts, and the dwords it covers
    Build build;
    std::vector<u32> golden;
};

// The order of the packets is part of what is tested, and it is not always the record's order. The
// Vs forms write element 6 before 4 and 5, the Hs forms write 5 and 6 before 4 and then their
// extra argument 0xABCD, and the Ls form writes element 3 twice, alone and again after element 2.
// With a null pixel record the shorter register list is made up by a longer Nop, 7 + 33 dwords
// with 0xC01F1000 and 10 + 30 with 0xC01C1000, so the total stays 40.
std::vector<StageCase> StageCases() {
    // Each set/update pair puts its closing Nop at the same dword.
    return {
        {"sceGnmSetCsShader",
         25,
         [](u32* b, u32 s) { return sceGnmSetCsShader(b, s, cs.data()); },
         {0xC0027600, 0x20C, 0x100, 0, 0xC0027600, 0x212, 0x102, 0x103, 0xC0037600, 0x207, 0x104,
          0x105, 0x106, 0xC00A1000, 0}},
        {"sceGnmSetCsShaderWithModifier",
         25,
         [](u32* b, u32 s) { return sceGnmSetCsShaderWithModifier(b, s, cs.data(), 0); },
         {0xC0027600, 0x20C, 0x100, 0, 0xC0027600, 0x212, 0x102, 0x103, 0xC0037600, 0x207, 0x104,
          0x105, 0x106, 0xC00A1000, 0}},
        {"sceGnmSetPsShader",
         40,
         [](u32* b, u32 s) { return sceGnmSetPsShader(b, s, ps.data()); },
         {0xC0027600, 0x8,        0x100, 0,          0xC0027600, 0xA,   0x102,      0x103,
          0xC0026900, 0x1C4,      0x104, 0x105,      0xC0026900, 0x1B3, 0x106,      0x107,
          0xC0016900, 0x1B6,      0x108, 0xC0016900, 0x1B8,      0x109, 0xC0016900, 0x203,
          0x10A,      0xC0016900, 0x8F,  0x10B,      0xC00A1000, 0}},
        {"sceGnmSetPsShader350",
         40,
         [](u32* b, u32 s) { return sceGnmSetPsShader350(b, s, ps.data()); },
         {0xC0027600, 0x8,        0x100, 0,          0xC0027600, 0xA,   0x102,      0x103,
          0xC0026900, 0x1C4,      0x104, 0x105,      0xC0026900, 0x1B3, 0x106,      0x107,
          0xC0016900, 0x1B6,      0x108, 0xC0016900, 0x1B8,      0x109, 0xC0016900, 0x203,
          0x10A,      0xC0016900, 0x8F,  0x10B,      0xC00A1000, 0}},
        {"sceGnmUpdatePsShader",
         40,
         [](u32* b, u32 s) { return sceGnmUpdatePsShader(b, s, ps.data()); },
         {0xC0027600, 0x8,        0x100,      0,          0xC0027600, 0xA,
          0x102,      0x103,      0xC0021000, Tag(0x1C4), 0x104,      0x105,
          0xC0021000, Tag(0x1B3), 0x106,      0x107,      0xC0011000, Tag(0x1B6),
          0x108,      0xC0011000, Tag(0x1B8), 0x109,      0xC0011000, Tag(0x203),
          0x10A,      0xC0011000, Tag(0x8F),  0x10B,      0xC00A1000, 0}},
        {"sceGnmUpdatePsShader350",
         40,
         [](u32* b, u32 s) { return sceGnmUpdatePsShader350(b, s, ps.data()); },
         {0xC0027600, 0x8,        0x100,      0,          0xC0027600, 0xA,
          0x102,      0x103,      0xC0021000, Tag(0x1C4), 0x104,      0x105,
          0xC0021000, Tag(0x1B3), 0x106,      0x107,      0xC0011000, Tag(0x1B6),
          0x108,      0xC0011000, Tag(0x1B8), 0x109,      0xC0011000, Tag(0x203),
          0x10A,      0xC0011000, Tag(0x8F),  0x10B,      0xC00A1000, 0}},
        {"sceGnmSetVsShader",
         29,
         [](u32* b, u32 s) { return sceGnmSetVsShader(b, s, vs.data(), 0); },
         {0xC0027600, 0x48, 0x100, 0, 0xC0027600, 0x4A, 0x102, 0x103, 0xC0016900, 0x207, 0x106,
          0xC0016900, 0x1B1, 0x104, 0xC0016900, 0x1C3, 0x105, 0xC00A1000, 0}},
        {"sceGnmUpdateVsShader",
         29,
         [](u32* b, u32 s) { return sceGnmUpdateVsShader(b, s, vs.data(), 0); },
         {0xC0027600, 0x48, 0x100, 0, 0xC0027600, 0x4A, 0x102, 0x103, 0xC0011000, Tag(0x207), 0x106,
          0xC0011000, Tag(0x1B1), 0x104, 0xC0011000, Tag(0x1C3), 0x105, 0xC00A1000, 0}},
        {"sceGnmSetEsShader",
         20,
         [](u32* b, u32 s) { return sceGnmSetEsShader(b, s, es.data(), 0); },
         {0xC0027600, 0xC8, 0x100, 0, 0xC0027600, 0xCA, 0x102, 0x103, 0xC00A1000, 0}},
        {"sceGnmSetLsShader",
         23,
         [](u32* b, u32 s) { return sceGnmSetLsShader(b, s, ls.data(), 0); },
         {0xC0027600, 0x148, 0x100, 0, 0xC0017600, 0x14B, 0x103, 0xC0027600, 0x14A, 0x102, 0x103,
          0xC00A1000, 0}},
        {"sceGnmSetGsShader",
         29,
         [](u32* b, u32 s) { return sceGnmSetGsShader(b, s, gs.data()); },
         {0xC0027600, 0x88, 0x100, 0, 0xC0027600, 0x8A, 0x102, 0x103, 0xC0016900, 0x2E5, 0x104,
          0xC0016900, 0x29B, 0x105, 0xC0016900, 0x2E4, 0x106, 0xC00A1000, 0}},
        {"sceGnmUpdateGsShader",
         29,
         [](u32* b, u32 s) { return sceGnmUpdateGsShader(b, s, gs.data()); },
         {0xC0027600, 0x88, 0x100, 0, 0xC0027600, 0x8A, 0x102, 0x103, 0xC0011000, Tag(0x2E5), 0x104,
          0xC0011000, Tag(0x29B), 0x105, 0xC0011000, Tag(0x2E4), 0x106, 0xC00A1000, 0}},
        {"sceGnmSetHsShader",
         30,
         [](u32* b, u32 s) { return sceGnmSetHsShader(b, s, hs.data(), 0xABCD); },
         {0xC0027600, 0x108,      0x100, 0,      0xC0027600, 0x10A,      0x102,
          0x103,      0xC0026900, 0x286, 0x105,  0x106,      0xC0016900, 0x2DB,
          0x104,      0xC0016900, 0x2D6, 0xABCD, 0xC00A1000, 0}},
        {"sceGnmUpdateHsShader",
         30,
         [](u32* b, u32 s) { return sceGnmUpdateHsShader(b, s, hs.data(), 0xABCD); },
         {0xC0027600, 0x108,      0x100,      0,      0xC0027600, 0x10A,      0x102,
          0x103,      0xC0021000, Tag(0x286), 0x105,  0x106,      0xC0011000, Tag(0x2DB),
          0x104,      0xC0011000, Tag(0x2D6), 0xABCD, 0xC00A1000, 0}},
        // Without a pixel shader: the program and the depth-shader control cleared; the later forms
        // enable colour target 0 with a real register write, in the update form too.
        {"sceGnmSetPsShader",
         40,
         [](u32* b, u32 s) { return sceGnmSetPsShader(b, s, nullptr); },
         {0xC0027600, 0x8, 0, 0, 0xC0016900, 0x203, 0, 0xC01F1000, 0}},
        {"sceGnmSetPsShader350",
         40,
         [](u32* b, u32 s) { return sceGnmSetPsShader350(b, s, nullptr); },
         {0xC0027600, 0x8, 0, 0, 0xC0016900, 0x203, 0, 0xC0016900, 0x8F, 0xF, 0xC01C1000, 0}},
        {"sceGnmUpdatePsShader",
         40,
         [](u32* b, u32 s) { return sceGnmUpdatePsShader(b, s, nullptr); },
         {0xC0027600, 0x8, 0, 0, 0xC0011000, Tag(0x203), 0, 0xC01F1000, 0}},
        {"sceGnmUpdatePsShader350",
         40,
         [](u32* b, u32 s) { return sceGnmUpdatePsShader350(b, s, nullptr); },
         {0xC0027600, 0x8, 0, 0, 0xC0011000, Tag(0x203), 0, 0xC0016900, 0x8F, 0xF, 0xC01C1000, 0}},
    };
}

TEST(GnmShaderBuilders, WriteTheStagesRegistersAndCloseAtTheirLength) {
    for (const StageCase& c : StageCases()) {
        SCOPED_TRACE(c.name);
        // A larger reservation: the builder writes its own length and leaves the rest.
        CommandBuffer buffer(64);
        s32 result = -2;
        const auto lines = LoggedBy([&] { result = c.build(buffer.data(), 64); });
        EXPECT_EQ(result, 0);
        ExpectGolden(buffer, c.golden);
        // Builders leave the payload of the closing Nop alone apart from its first dword. With a
        // pixel record the golden list is 30 long, so dwords 30 to 39 lie inside the Nop and still
        // have to hold the canary, as do 40 to 63 beyond the builder's own length.
        EXPECT_TRUE(buffer.UntouchedFrom(c.golden.size()));
        ExpectWholePackets(buffer, c.size);
        EXPECT_EQ(lines, std::vector<std::string>{Called(c.name)});
    }
}

// Each stage is called three ways: one dword short, with a null buffer and with precisely the
// minimum. The last call shows that the limit is inclusive; without it a builder that asks for one
// dword more would pass the first two.
TEST(GnmShaderBuilders, RefuseASizeBelowTheMinimumOrANullBufferSilently) {
    for (const StageCase& c : StageCases()) {
        SCOPED_TRACE(c.name);
        CommandBuffer buffer(64);
        s32 result = 0;
        // The single call line is all that may be logged: a size refusal, unlike a bad record, has
        // no Error line. The buffer itself has 64 dwords, so the refusal has to come from the size
        // argument.
        EXPECT_EQ(LoggedBy([&] { result = c.build(buffer.data(), c.size - 1); }),
                  std::vector<std::string>{Called(c.name)});
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(buffer.Untouched());
        EXPECT_EQ(c.build(nullptr, c.size), -1);
        CommandBuffer exact(c.size);
        EXPECT_EQ(c.build(exact.data(), c.size), 0);
    }
}

// RSRC1 (element 2) as the vertex, local and compute builders write it under a modifier.
TEST(GnmShaderBuilders, ModifiersReplaceRsrc1Fields) {
    // All bits set in RSRC1 makes the replaced bits visible: a bit that turns 0 came from the
    // modifier, and a bit that stays 1 was either kept or set by it. The other elements keep their
    // Record values, with element 1 at 0, so the address check passes. Seven elements are enough
    // for all the stages listed below.
    const std::array<u32, 7> all_ones = [] {
        std::array<u32, 7> r = Record<7>();
        r[2] = 0xFFFFFFFF;
        return r;
    }();
    struct ModifierCase {
        const char* name;
        std::function<s32(u32*, u32)> build;
        // Position of RSRC1 in the packets, which differs by stage. It usually follows the
        // four-dword address packet, a header and an offset, so it is dword 6, but Ls puts a
        // three-dword packet in between and has it at 9.
        size_t rsrc1_dword;
        u32 rsrc1;
    };
    // Bits 6 to 9 and bits 24 and 25 are replaced as whole fields, zeros included. For 0x01000040
    // the low field becomes 0001, so bits 7 to 9 clear and the dword ends in 0xFC7F, and the upper
    // field becomes 01, so bit 25 clears and the top byte is 0xFD. For 0x02000100 bits 8 and 25
    // survive, which gives 0xFEFFFD3F. Modifier 0 changes nothing, and 0x40 alone leaves the upper
    // field as it was.
    const std::vector<ModifierCase> cases = {
        {"vs 0x01000040",
         [&](u32* b, u32 s) { return sceGnmSetVsShader(b, s, all_ones.data(), 0x01000040); }, 6,
         0xFDFFFC7F},
        {"vs update 0x01000040",
         [&](u32* b, u32 s) { return sceGnmUpdateVsShader(b, s, all_ones.data(), 0x01000040); }, 6,
         0xFDFFFC7F},
        {"vs 0", [&](u32* b, u32 s) { return sceGnmSetVsShader(b, s, all_ones.data(), 0); }, 6,
         0xFFFFFFFF},
        {"es 0x02000100",
         [&](u32* b, u32 s) { return sceGnmSetEsShader(b, s, all_ones.data(), 0x02000100); }, 6,
         0xFEFFFD3F},
        // Only register counts: bits 24 and 25 stay as the record has them.
        {"ls 0x40", [&](u32* b, u32 s) { return sceGnmSetLsShader(b, s, all_ones.data(), 0x40); },
         9, 0xFFFFFC7F},
        {"ls 0x01000040",
         [&](u32* b, u32 s) { return sceGnmSetLsShader(b, s, all_ones.data(), 0x01000040); }, 9,
         0xFDFFFC7F},
        {"cs 0x40",
         [&](u32* b, u32 s) { return sceGnmSetCsShaderWithModifier(b, s, all_ones.data(), 0x40); },
         6, 0xFFFFFC7F},
    };
    for (const ModifierCase& c : cases) {
        SCOPED_TRACE(c.name);
        CommandBuffer buffer(40);
        ASSERT_EQ(c.build(buffer.data(), 40), 0);
        EXPECT_EQ(buffer[c.rsrc1_dword], c.rsrc1);
    }
}

// Each failing check logs its message at Error, word for word, and nothing is written; the first
// failing check wins.
TEST(GnmShaderBuilders, RecordChecksLogTheirMessageAndWriteNothing) {
    const std::array<u32, 12> high = [] {
        std::array<u32, 12> r = Record<12>();
        r[1] = 1;
        return r;
    }();
    const u32* h = high.data();
    struct CheckCase {
        const char* name;
        Build build;
        const char* message;
    };
    // Two wordings exist side by side: the Cs and Ps builders end their messages with a period,
    // the Vs, Es, Ls, Gs and Hs builders do not, and their null message differs as well. Rows that
    // combine h with a bad modifier, 0x1 for Cs and 0x8 for Vs, pin the order: the mask is judged
    // before the address. Cs refuses 0x01000000, a bit that Vs accepts. The Ps forms have no null
    // row, since null is valid input there.
    const std::vector<CheckCase> cases = {
        {"sceGnmSetCsShader", [](u32* b, u32 s) { return sceGnmSetCsShader(b, s, nullptr); },
         "Null pointer in shader registers."},
        {"sceGnmSetCsShader", [h](u32* b, u32 s) { return sceGnmSetCsShader(b, s, h); },
         "Invalid shader address."},
        {"sceGnmSetCsShaderWithModifier",
         [](u32* b, u32 s) { return sceGnmSetCsShaderWithModifier(b, s, nullptr, 0x40); },
         "Null pointer in shader registers."},
        {"sceGnmSetCsShaderWithModifier",
         [](u32* b, u32 s) { return sceGnmSetCsShaderWithModifier(b, s, cs.data(), 0x01000000); },
         "Invalid modifier mask."},
        {"sceGnmSetCsShaderWithModifier",
         [h](u32* b, u32 s) { return sceGnmSetCsShaderWithModifier(b, s, h, 0x40); },
         "Invalid shader address."},
        {"sceGnmSetCsShaderWithModifier",
         [h](u32* b, u32 s) { return sceGnmSetCsShaderWithModifier(b, s, h, 0x1); },
         "Invalid modifier mask."},
        {"sceGnmSetPsShader", [h](u32* b, u32 s) { return sceGnmSetPsShader(b, s, h); },
         "Invalid shader address."},
        {"sceGnmSetPsShader350", [h](u32* b, u32 s) { return sceGnmSetPsShader350(b, s, h); },
         "Invalid shader address."},
        {"sceGnmUpdatePsShader", [h](u32* b, u32 s) { return sceGnmUpdatePsShader(b, s, h); },
         "Invalid shader address."},
        {"sceGnmUpdatePsShader350", [h](u32* b, u32 s) { return sceGnmUpdatePsShader350(b, s, h); },
         "Invalid shader address."},
        {"sceGnmSetVsShader", [](u32* b, u32 s) { return sceGnmSetVsShader(b, s, nullptr, 0); },
         "Null pointer passed as argument"},
        {"sceGnmSetVsShader",
         [](u32* b, u32 s) { return sceGnmSetVsShader(b, s, vs.data(), 0x04000000); },
         "Invalid modifier mask"},
        {"sceGnmSetVsShader", [h](u32* b, u32 s) { return sceGnmSetVsShader(b, s, h, 0x01000000); },
         "Invalid shader address"},
        {"sceGnmSetVsShader", [h](u32* b, u32 s) { return sceGnmSetVsShader(b, s, h, 0x8); },
         "Invalid modifier mask"},
        {"sceGnmUpdateVsShader",
         [](u32* b, u32 s) { return sceGnmUpdateVsShader(b, s, nullptr, 0); },
         "Null pointer passed as argument"},
        {"sceGnmUpdateVsShader",
         [](u32* b, u32 s) { return sceGnmUpdateVsShader(b, s, vs.data(), 0x1); },
         "Invalid modifier mask"},
        {"sceGnmUpdateVsShader", [h](u32* b, u32 s) { return sceGnmUpdateVsShader(b, s, h, 0); },
         "Invalid shader address"},
        {"sceGnmSetEsShader", [](u32* b, u32 s) { return sceGnmSetEsShader(b, s, nullptr, 0); },
         "Null pointer passed as argument"},
        {"sceGnmSetEsShader",
         [](u32* b, u32 s) { return sceGnmSetEsShader(b, s, es.data(), 0x400); },
         "Invalid modifier mask"},
        {"sceGnmSetEsShader", [h](u32* b, u32 s) { return sceGnmSetEsShader(b, s, h, 0); },
         "Invalid shader address"},
        {"sceGnmSetLsShader", [](u32* b, u32 s) { return sceGnmSetLsShader(b, s, nullptr, 0); },
         "Null pointer passed as argument"},
        {"sceGnmSetLsShader",
         [](u32* b, u32 s) { return sceGnmSetLsShader(b, s, ls.data(), 0x80000000); },
         "Invalid modifier mask"},
        {"sceGnmSetLsShader", [h](u32* b, u32 s) { return sceGnmSetLsShader(b, s, h, 0); },
         "Invalid shader address"},
        {"sceGnmSetGsShader", [](u32* b, u32 s) { return sceGnmSetGsShader(b, s, nullptr); },
         "Null pointer passed as argument"},
        {"sceGnmSetGsShader", [h](u32* b, u32 s) { return sceGnmSetGsShader(b, s, h); },
         "Invalid shader address"},
        {"sceGnmUpdateGsShader", [](u32* b, u32 s) { return sceGnmUpdateGsShader(b, s, nullptr); },
         "Null pointer passed as argument"},
        {"sceGnmUpdateGsShader", [h](u32* b, u32 s) { return sceGnmUpdateGsShader(b, s, h); },
         "Invalid shader address"},
        {"sceGnmSetHsShader", [](u32* b, u32 s) { return sceGnmSetHsShader(b, s, nullptr, 0); },
         "Null pointer passed as argument"},
        {"sceGnmSetHsShader", [h](u32* b, u32 s) { return sceGnmSetHsShader(b, s, h, 0); },
         "Invalid shader address"},
        {"sceGnmUpdateHsShader",
         [](u32* b, u32 s) { return sceGnmUpdateHsShader(b, s, nullptr, 0); },
         "Null pointer passed as argument"},
        {"sceGnmUpdateHsShader", [h](u32* b, u32 s) { return sceGnmUpdateHsShader(b, s, h, 0); },
         "Invalid shader address"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.message);
        CommandBuffer buffer(48);
        s32 result = 0;
        // The size, 48, is above each stage's minimum, so the Error line can only come from the
        // record checks.
        EXPECT_EQ(LoggedBy([&] { result = c.build(buffer.data(), 48); }),
                  (std::vector<std::string>{Called(c.name),
                                            "<Error> " + std::string(c.name) + ": " + c.message}));
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(buffer.Untouched());
    }
}

// The program a pixel or vertex packet sequence names: the address from its program registers.
const u32* ProgramAt(const CommandBuffer& buffer) {
    // The registers hold the address divided by 256, low dword first: 0x00012345 and 0 give
    // 0x1234500, and a high dword of 1 would add 2^40. Widening to u64 comes before the shift by
    // 32, which a u32 could not take. Call it only after a successful build, because callers read
    // through the pointer.
    const u64 address = (u64{buffer.words[2]} | u64{buffer.words[3]} << 32) << 8;
    return reinterpret_cast<const u32*>(address);
}

TEST(GnmShaderBuilders, EmbeddedPixelShadersBindTheirProgramAndRegisters) {
    struct EmbeddedCase {
        u32 id;
        u32 rsrc1;
        u32 col_format;
        u32 shader_mask;
        u32 binary_info_word; // where the binary information block starts
        u32 last_word;
    };
    for (const EmbeddedCase& c : {EmbeddedCase{0, 0x000C0000, 0x4, 0xF, 8, 0x0000000C},
                                  EmbeddedCase{1, 0x2000, 0x2, 0x3, 6, 0x0000000C}}) {
        SCOPED_TRACE(c.id);
        CommandBuffer buffer(48);
        s32 result = -2;
        EXPECT_EQ(LoggedBy([&] { result = sceGnmSetEmbeddedPsShader(buffer.data(), 40, c.id, 0); }),
                  std::vector<std::string>{Called("sceGnmSetEmbeddedPsShader")});
        EXPECT_EQ(result, 0);
        // The address is only known at run time, so dwords 2 and 3 are compared with themselves
        // here and judged through ProgramAt below. The rest has the layout of the ordinary pixel
        // form, 28 dwords of registers and a 12-dword Nop, which makes 40.
        ExpectGolden(buffer, {0xC0027600, 0x8,        buffer[2],  buffer[3],
                              0xC0027600, 0xA,        c.rsrc1,    c.id == 0 ? 0x4u : 0u,
                              0xC0026900, 0x1C4,      0,          c.col_format,
                              0xC0026900, 0x1B3,      0x2,        0x2,
                              0xC0016900, 0x1B6,      0,          0xC0016900,
                              0x1B8,      0,          0xC0016900, 0x203,
                              0x10,       0xC0016900, 0x8F,       c.shader_mask,
                              0xC00A1000, 0});
        EXPECT_TRUE(buffer.UntouchedFrom(30));
        ExpectWholePackets(buffer, 40);

        const u32* program = ProgramAt(buffer);
        EXPECT_EQ(reinterpret_cast<u64>(program) % 256, 0u);
        if (host_memory_console_range_usable()) {
            EXPECT_EQ(buffer[3], 0u) << "the copy lies below 2^40";
        }
        EXPECT_EQ(program[0], 0xBEEB03FFu);
        EXPECT_EQ(program[c.binary_info_word], 0x5362724Fu);
        const AmdGpu::BinaryInfo* info = AmdGpu::SearchBinaryInfo(program);
        // SearchBinaryInfo gets only the program's address, so finding the block at the right
        // dword shows that the copied code is laid out as it expects. The code length stored in
        // the block equals the block's own position, since the block follows the code directly: 8
        // dwords for id 0 and 6 for id 1.
        EXPECT_EQ(reinterpret_cast<const u32*>(info), program + c.binary_info_word);
        EXPECT_EQ(info->NumCodeWords(), c.binary_info_word);
        // The register values follow the information block; the program's last dword ends them.
        EXPECT_EQ(program[c.binary_info_word + 10], c.rsrc1);
        EXPECT_EQ(program[c.binary_info_word + 20], c.last_word);
    }
}

TEST(GnmShaderBuilders, EmbeddedVertexShaderBindsTheFullScreenProgram) {
    CommandBuffer buffer(32);
    // The modifier 0x12345678 has bit 3 set, which sceGnmSetVsShader refuses, yet this call
    // succeeds and RSRC1 stays 0x000C0000. If the two modifier fields were applied, the dword
    // would read 0x020C0240. So the argument has no effect for the built-in program.
    ASSERT_EQ(sceGnmSetEmbeddedVsShader(buffer.data(), 29, 0, 0x12345678), 0);
    ExpectGolden(buffer, {0xC0027600, 0x48, buffer[2], buffer[3], 0xC0027600, 0x4A, 0x000C0000, 0x4,
                          0xC0016900, 0x207, 0, 0xC0016900, 0x1B1, 0, 0xC0016900, 0x1C3, 0x4,
                          0xC00A1000, 0});
    EXPECT_TRUE(buffer.UntouchedFrom(19));
    ExpectWholePackets(buffer, 29);
    const u32* program = ProgramAt(buffer);
    EXPECT_EQ(reinterpret_cast<u64>(program) % 256, 0u);
    if (host_memory_console_range_usable()) {
        EXPECT_EQ(buffer[3], 0u);
    }
    EXPECT_EQ(program[0], 0xBEEB03FFu);
    EXPECT_EQ(program[1], 7u);
    const AmdGpu::BinaryInfo* info = AmdGpu::SearchBinaryInfo(program);
    EXPECT_EQ(reinterpret_cast<const u32*>(info), program + 16);
    EXPECT_EQ(program[31], 0x7u);

    // The three programs lie in distinct 256-byte slots.
    CommandBuffer ps0(40), ps1(40);
    // Both pixel calls have to succeed before their addresses are decoded, or ProgramAt would turn
    // canaries into a pointer. Addresses decoded there are multiples of 256, so two that differ
    // are at least 256 bytes apart.
    ASSERT_EQ(sceGnmSetEmbeddedPsShader(ps0.data(), 40, 0, 0), 0);
    ASSERT_EQ(sceGnmSetEmbeddedPsShader(ps1.data(), 40, 1, 0), 0);
    EXPECT_NE(ProgramAt(ps0), ProgramAt(ps1));
    EXPECT_NE(ProgramAt(ps0), program);
    EXPECT_NE(ProgramAt(ps1), program);
}

TEST(GnmShaderBuilders, UnknownEmbeddedShaderIdsLogAndWriteNothing) {
    struct UnknownCase {
        const char* name;
        u32 id;
        std::function<s32(u32*, u32)> build;
    };
    // 2 and 1 are the first ids past the pixel and vertex programs, and 0xFFFFFFFF shows that the
    // id is printed unsigned, as 4294967295. The lambdas ignore the size they are handed and pass
    // a sufficient one, 40 or 29, so the id is the only thing to object to. Each row has its id
    // twice, in the field for the message and in the lambda, and both have to agree.
    const std::vector<UnknownCase> cases = {
        {"sceGnmSetEmbeddedPsShader", 2,
         [](u32* b, u32) { return sceGnmSetEmbeddedPsShader(b, 40, 2, 0); }},
        {"sceGnmSetEmbeddedPsShader", 0xFFFFFFFF,
         [](u32* b, u32) { return sceGnmSetEmbeddedPsShader(b, 40, 0xFFFFFFFF, 0); }},
        {"sceGnmSetEmbeddedVsShader", 1,
         [](u32* b, u32) { return sceGnmSetEmbeddedVsShader(b, 29, 1, 0); }},
    };
    for (const UnknownCase& c : cases) {
        SCOPED_TRACE(c.name);
        CommandBuffer buffer(48);
        s32 result = 0;
        EXPECT_EQ(LoggedBy([&] { result = c.build(buffer.data(), 0); }),
                  (std::vector<std::string>{Called(c.name), "<Error> " + std::string(c.name) +
                                                                ": Unknown shader id " +
                                                                std::to_string(c.id)}));
        // Unlike a bad size or record, which returns -1, an unknown id has its own error code.
        EXPECT_EQ(result, static_cast<s32>(0x8EEE00FF));
        EXPECT_TRUE(buffer.Untouched());
    }
}

} // namespace
