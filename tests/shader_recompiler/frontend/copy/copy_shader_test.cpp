// The copy-shader parse: ring offsets from immediates and the few scalar instructions that compute
// them, exports paired with ring loads, the counts, and the stops in child processes.
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/frontend/copy_shader.h"
#include "shader_recompiler/guest_data_error.h"
#include "tests/support/gcn_encoder.h"
#include "tests/support/gpu_stop.h"
#include "tests/support/refusal.h"

namespace {

using namespace Shader;
using namespace orvex::test::gcn;
using Shader::Gcn::Opcode;

// Export target numbers the cases build on: positions start at 12 and parameters at 32, so Param0
// + 5 is target 37. A target in the gap between the two ranges, 20, is tested too.
constexpr u32 Pos0 = 12;
constexpr u32 Param0 = 32;

// The marker every shader starts with, then `body`.
Encoder CopyShader(const std::function<void(Encoder&)>& body) {
    Encoder e;
    // ParseCopyShader refuses code that opens with anything else, so a body can only add
    // instructions after this one. The literal takes a second word, which puts the body at byte 8.
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(0x1234));
    body(e);
    return e;
}

// A ring load of one dword into `vgpr` at immediate `offset` plus `soffset`.
void RingLoad(Encoder& e, u32 vgpr, u32 offset, Operand soffset = Code(128)) {
    // Code(128) is the inline constant zero, so a caller that passes no soffset gets the immediate
    // alone. An export finds a load through its vgpr, so that number has to appear in the export's
    // vsrc.
    e.Mubuf(Opcode::BUFFER_LOAD_DWORD, {.vaddr = 0, .vdata = vgpr, .srsrc = 8, .soffset = soffset,
                                        .offset = offset, .offen = true, .glc = true});
}

using Entry = std::tuple<u32, u32, u32>; // ring offset, export target, component

struct Case {
    const char* name;
    std::function<void(Encoder&)> body;
    // Listed by ascending ring offset, the order in which the test expects to walk the parsed map,
    // and not in load or export order.
    std::vector<Entry> ring_map;
    // Highest exported parameter index plus one, so gaps count: a lone export to Param0 + 5 gives
    // 6. Position targets add nothing.
    u32 param_count;
    // Matches the gap between the two lowest mapped offsets divided by 64, or 0 with fewer than
    // two entries. Offsets 0x804, 0x8F4 and 0x904 give 0xF0 >> 6 = 3, whereas the full range would
    // give 4.
    u32 offset_span;
    // Counts loads whether or not their register is exported.
    u32 ring_loads;
};

const std::vector<Case> Cases{
    {"two loads exported as Param0.xy",
     [](Encoder& e) {
         RingLoad(e, 4, 0);
         RingLoad(e, 5, 256);
         e.Exp({.target = Param0, .en = 0b0011, .vsrc = {4, 5, 0, 0}});
         e.Sopp(Opcode::S_ENDPGM);
     },
     {{0, Param0, 0}, {256, Param0, 1}}, 1, 4, 2},
    {"S_MOVK_I32 scalar offset",
     [](Encoder& e) {
         e.Sopk(Opcode::S_MOVK_I32, S(2), 0x400);
         // The ring offset is the register plus the immediate: 0x400 + 16 = 0x410.
         RingLoad(e, 4, 16, S(2));
         e.Exp({.target = Param0, .en = 1, .vsrc = {4, 0, 0, 0}});
     },
     {{0x410, Param0, 0}}, 1, 0, 1},
    {"S_MOV_B32 literal and S_ADDK_I32 up and down",
     [](Encoder& e) {
         e.Sop1(Opcode::S_MOV_B32, S(3), Lit(0x800));
         RingLoad(e, 1, 4, S(3));
         e.Sopk(Opcode::S_ADDK_I32, S(3), 0x100);
         RingLoad(e, 2, 4, S(3));
         // s3 goes 0x800, 0x900, 0x8F0, and each load adds 4 to the value held at that moment.
         // Using only the final value would put all three loads at 0x8F4.
         e.Sopk(Opcode::S_ADDK_I32, S(3), 0xFFF0); // -16
         RingLoad(e, 3, 4, S(3));
         e.Exp({.target = Param0 + 1, .en = 0b0111, .vsrc = {1, 2, 3, 0}});
     },
     {{0x804, Param0 + 1, 0}, {0x8F4, Param0 + 1, 2}, {0x904, Param0 + 1, 1}}, 2, 3, 3},
    {"S_LSHL_B32 and S_BFM_B32 of inline integers",
     [](Encoder& e) {
         e.Sop2(Opcode::S_LSHL_B32, S(4), Int(4), Int(8));
         // Four ones shifted left by 40 modulo 32 = 8 give 0xF00. The S_LSHL_B32 before it gives 4
         // << 8 = 0x400.
         e.Sop2(Opcode::S_BFM_B32, S(5), Int(4), Int(40)); // shifts count modulo 32
         RingLoad(e, 1, 0, S(4));
         RingLoad(e, 2, 0, S(5));
         e.Exp({.target = Pos0, .en = 0b0011, .vsrc = {1, 2, 0, 0}});
     },
     {{0x400, Pos0, 0}, {0xF00, Pos0, 1}}, 0, 0xB00 >> 6, 2},
    {"positions only",
     [](Encoder& e) {
         RingLoad(e, 1, 0);
         RingLoad(e, 2, 64);
         // Both registers are exported twice. The map keeps one entry per offset, so components 2
         // and 3 replace 0 and 1.
         e.Exp({.target = Pos0 + 3, .en = 0b1111, .vsrc = {1, 2, 1, 2}});
     },
     {{0, Pos0 + 3, 2}, {64, Pos0 + 3, 3}}, 0, 1, 2},
    {"disabled components and sources never loaded",
     [](Encoder& e) {
         RingLoad(e, 1, 0);
         RingLoad(e, 2, 64);
         RingLoad(e, 3, 128);
         // Mask 0b0101 enables components 0 and 2. v2 and v3 are loaded but sit in disabled slots,
         // and v9 is enabled but has no load, which leaves v1 as the only entry.
         e.Exp({.target = Param0 + 5, .en = 0b0101, .vsrc = {1, 2, 9, 3}});
     },
     {{0, Param0 + 5, 0}}, 6, 0, 3},
    {"sources from v64 on have no ring offset",
     [](Encoder& e) {
         // v0 and v8 are loaded: an index that wrapped would find them.
         RingLoad(e, 0, 96);
         RingLoad(e, 4, 32);
         RingLoad(e, 8, 160);
         // Modulo 64, source 64 would become v0 and 200 would become v8, adding offsets 96 and 160
         // to the map.
         e.Exp({.target = Param0 + 2, .en = 0b1111, .vsrc = {64, 4, 200, 255}});
     },
     {{32, Param0 + 2, 1}}, 3, 0, 3},
    {"a later export of an offset wins; parsing goes on past S_ENDPGM",
     [](Encoder& e) {
         RingLoad(e, 1, 0);
         e.Exp({.target = Param0, .en = 1, .vsrc = {1, 0, 0, 0}});
         e.Sopp(Opcode::S_ENDPGM);
         // Component 1 reads v1 again, so offset 0 moves from Param0.x to Param0 + 7, and the
         // parameter count rises to 8.
         e.Exp({.target = Param0 + 7, .en = 0b0010, .vsrc = {0, 1, 0, 0}});
     },
     {{0, Param0 + 7, 1}}, 8, 0, 1},
    {"targets between positions and parameters count no parameters",
     [](Encoder& e) {
         RingLoad(e, 1, 0);
         e.Exp({.target = 20, .en = 1, .vsrc = {1, 0, 0, 0}});
     },
     {{0, 20, 0}}, 0, 0, 1},
    {"nothing exported", [](Encoder& e) { RingLoad(e, 1, 0); }, {}, 0, 0, 1},
};

TEST(CopyShader, RingMapAndCounts) {
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.name);
        const CopyShaderData data = ParseCopyShader(CopyShader(c.body).Span());
        std::vector<Entry> ring_map;
        for (const auto& [offset, value] : data.ring_map) {
            ring_map.emplace_back(offset, static_cast<u32>(value.first), value.second);
        }
        // Vector equality checks length and order as well, so a surplus entry fails.
        EXPECT_EQ(ring_map, c.ring_map);
        EXPECT_EQ(data.param_count, c.param_count);
        EXPECT_EQ(data.offset_span, c.offset_span);
        EXPECT_EQ(data.ring_load_count, c.ring_loads);
    }
}

// A ring load whose scalar offset is s2 after `set` wrote it.
std::function<void()> LoadAfter(const std::function<void(Encoder&)>& set) {
    // The closure runs long after this call returns, so it holds its own copy of set instead of a
    // reference to the caller's temporary.
    return [set] {
        (void)ParseCopyShader(CopyShader([&](Encoder& e) {
                                  set(e);
                                  RingLoad(e, 1, 0, S(2));
                              }).Span());
    };
}

const std::string NotConstants =
    "the copy shader's {} takes operands other than positive constants";
// This refusal comes at the load. An instruction that merely leaves s2 unknown is accepted by
// itself, which is why LoadAfter appends a load.
const std::string UnknownOffset =
    "the copy shader loads the ring at an offset s2 it does not set to a constant";

const std::vector<orvex::test::RefusalCase> Refusals{
    {"S_LSHL_B32 of a register",
     LoadAfter([](Encoder& e) { e.Sop2(Opcode::S_LSHL_B32, S(2), S(3), Int(8)); }),
     fmt::format(fmt::runtime(NotConstants), "S_LSHL_B32")},
    {"S_BFM_B32 of a negative constant",
     LoadAfter([](Encoder& e) { e.Sop2(Opcode::S_BFM_B32, S(2), Int(4), Int(-1)); }),
     fmt::format(fmt::runtime(NotConstants), "S_BFM_B32")},
    {"ring load into v64",
     [] { (void)ParseCopyShader(CopyShader([](Encoder& e) { RingLoad(e, 64, 0); }).Span()); },
     "offsets array for geometry shaders is too short"},
    {"scalar offset never set", LoadAfter([](Encoder&) {}), UnknownOffset},
    {"S_MOVK_I32 of 0xFFFF is unknown",
     LoadAfter([](Encoder& e) { e.Sopk(Opcode::S_MOVK_I32, S(2), 0xFFFF); }), UnknownOffset},
    {"S_MOV_B32 from a register is unknown",
     LoadAfter([](Encoder& e) {
         // s3 does hold a known 0x40 here, yet the copy is not followed: S_MOV_B32 gives a known
         // value only from a literal.
         e.Sopk(Opcode::S_MOVK_I32, S(3), 0x40).Sop1(Opcode::S_MOV_B32, S(2), S(3));
     }),
     UnknownOffset},
    {"S_MOV_B32 of an inline constant is unknown",
     LoadAfter([](Encoder& e) { e.Sop1(Opcode::S_MOV_B32, S(2), Int(5)); }), UnknownOffset},
    {"S_ADDK_I32 to an unknown value stays unknown",
     LoadAfter([](Encoder& e) { e.Sopk(Opcode::S_ADDK_I32, S(2), 0x10); }), UnknownOffset},
    {"cut code", [] { (void)ParseCopyShader(std::vector<u32>{0xBEEB03FF}); },
     "instruction at byte offset 0x0 runs past the end of the code at byte offset 0x4"},
};

// A geometry draw without a copy shader, or with something else at its registers, fails its own
// compile only.
TEST(CopyShaderStops, NoCopyShaderIsRefusedAsGuestData) {
    const std::vector<std::pair<std::vector<u32>, std::string>> cases{
        {{}, "the geometry stage has no copy shader"},
        {Encoder().Sopp(Opcode::S_ENDPGM).Words(),
         "the copy shader does not start with s_mov_b32 vcc_hi, #imm"},
    };
    for (const auto& [code, reason] : cases) {
        SCOPED_TRACE(reason);
        try {
            (void)ParseCopyShader(code);
            // Reached only when parsing returns normally. An exception of another type leaves the
            // handler unmatched and fails the test through the framework.
            ADD_FAILURE() << "not refused";
        } catch (const GuestDataError& e) {
            EXPECT_EQ(std::string{e.what()}, reason);
        }
    }
}

TEST(CopyShaderStops, EachRefusalGivesItsReason) {
    // The marker with its literal is fine; so is an S_MOV_B32 literal before a load.
    const CopyShaderData ok = ParseCopyShader(
        CopyShader([](Encoder& e) { e.Sop1(Opcode::S_MOV_B32, S(2), Lit(8)); }).Span());
    // No load and no export is accepted as well; the count is simply zero.
    EXPECT_EQ(ok.ring_load_count, 0u);
    orvex::test::ExpectRefusals(Refusals);
}

} // namespace
