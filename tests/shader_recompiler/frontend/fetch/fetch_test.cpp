// The fetch sub-shader parse: attributes and offset registers, the per-thread cache (hits, changed
// words, the switch that turns it off, the 4097th address), snapshots and their guards, and the
// refusals of fetch code the guest left unusable, in child processes.
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/memory.h"
#include "tests/shader_recompiler/frontend/fetch/fetch_fixture.h"
#include "tests/support/gpu_stop.h"
#include "tests/support/refusal.h"

namespace {

using namespace Shader;
using namespace Shader::Gcn;
using namespace Shader::Gcn::Test;
using orvex::test::DescribeChild;
using orvex::test::GpuStopReason;
using orvex::test::RunForked;

// Fills the fields by position, so the argument order must follow the order of the struct's
// members. The three defaults fit a MUBUF load, which leaves the offset and both formats at zero
// in these tests; an MTBUF load brings its own formats and needs them spelled out.
VertexAttribute Attribute(u8 semantic, u8 dest_vgpr, u8 num_elements, u8 sgpr_base,
                          u8 dword_offset, InstanceIdType index, u8 base_offset = 0,
                          u8 data_format = 0, u8 num_format = 0) {
    return {semantic,    dest_vgpr,   num_elements, sgpr_base, dword_offset,
            index,       base_offset, data_format,  num_format};
}

// ASSERT_EQ returns from this helper alone, so after a count mismatch the calling test still runs
// on; the early return keeps the loop from indexing past the shorter list.
void ExpectAttributes(const FetchShaderData& data, const std::vector<VertexAttribute>& expected) {
    ASSERT_EQ(data.attributes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // Compares the raw bytes of the whole record, so a field added to VertexAttribute is
        // covered without a change here, but padding inside it would make equal records differ.
        // The message casts each field to int because a stream prints a u8 as a character.
        EXPECT_EQ(std::memcmp(&data.attributes[i], &expected[i], sizeof(VertexAttribute)), 0)
            << "semantic " << int(data.attributes[i].semantic) << " vgpr "
            << int(data.attributes[i].dest_vgpr) << " count "
            << int(data.attributes[i].num_elements) << " table s"
            << int(data.attributes[i].sgpr_base) << " dword "
            << int(data.attributes[i].dword_offset) << " index "
            << int(data.attributes[i].instance_data) << " offset "
            << int(data.attributes[i].base_offset) << " formats "
            << int(data.attributes[i].data_format) << "/" << int(data.attributes[i].num_format);
    }
}

// The expected record follows from the fixture's code: the load into s8 ties s8 to dword 3 of the
// table in s4, and the buffer load names s8 as its V# and v4 as its target for four components.
TEST(GcnFetchShader, OneAttribute) {
    FetchStage stage(OneAttributeFetch());
    const auto data = ParseFetchShader(stage.info);
    ASSERT_TRUE(data.has_value());
    // The size is in bytes and includes the final S_SETPC_B64: 4 for the scalar load, 4 for the
    // add, 8 for the buffer load and 4 for the return.
    EXPECT_EQ(data->size, 20u);
    EXPECT_EQ(data->vertex_offset_sgpr, 6u);
    // 0xFF stands for no offset register; this code adds to v0 but not to v3.
    EXPECT_EQ(data->instance_offset_sgpr, 0xFFu);
    ExpectAttributes(*data, {Attribute(0, 4, 4, 4, 3, InstanceIdType::None)});
}

// The vaddr register decides the index type: v0 gives None, v1 OverStepRate0, v2 OverStepRate1 and
// v3 Plain. Semantics count the format-class buffer instructions in code order, so
// BUFFER_LOAD_DWORD takes no number.
TEST(GcnFetchShader, AttributesInLoadOrder) {
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, S(20), Lit(0x12345678)) // a literal counts in the size
        .Smrd(Opcode::S_LOAD_DWORDX8, 8, 4, 0)
        .Smrd(Opcode::S_LOAD_DWORDX4, 16, 10, 0x24)
        .Vop2(Opcode::V_ADD_I32, V(3), S(7), V(3))
        .Sopp(Opcode::S_WAITCNT, 0)
        // Formats from the instruction; a one-component load; an offset of 0x104.
        .Mtbuf(Opcode::TBUFFER_LOAD_FORMAT_XY,
               {.vaddr = 0, .vdata = 4, .srsrc = 8, .offset = 0x104, .idxen = true, .dfmt = 11,
                .nfmt = 7})
        .Mubuf(Opcode::BUFFER_LOAD_FORMAT_X, {.vaddr = 3, .vdata = 6, .srsrc = 16, .idxen = true})
        // Registers no scalar load wrote; the last register of a multi-register load.
        .Mubuf(Opcode::BUFFER_LOAD_FORMAT_XY, {.vaddr = 1, .vdata = 8, .srsrc = 20})
        .Mubuf(Opcode::BUFFER_LOAD_FORMAT_XYZ, {.vaddr = 2, .vdata = 12, .srsrc = 12})
        // A store of the format class counts too; other loads do not.
        .Mubuf(Opcode::BUFFER_STORE_FORMAT_XYZW, {.vaddr = 0, .vdata = 16, .srsrc = 8})
        .Mubuf(Opcode::BUFFER_LOAD_DWORD, {.vaddr = 0, .vdata = 20, .srsrc = 8})
        .Sop1(Opcode::S_SETPC_B64, S(0), S(0))
        .Word(0xFFFFFFFF); // not code: the parse ends at S_SETPC_B64
    FetchStage stage(e);
    const auto data = ParseFetchShader(stage.info);
    ASSERT_TRUE(data.has_value());
    // 76 bytes: 8 for the move with its literal, four single-word instructions, six buffer
    // instructions of 8 bytes and the S_SETPC_B64. The word after the return is not counted, and
    // BUFFER_LOAD_DWORD is counted although it yields no attribute.
    EXPECT_EQ(data->size, 8u + 4 + 4 + 4 + 4 + 6 * 8 + 4);
    EXPECT_EQ(data->vertex_offset_sgpr, 0xFFu);
    // The add on v3, the instance index, takes s7; nothing adds to v0, so the vertex offset above
    // stays 0xFF.
    EXPECT_EQ(data->instance_offset_sgpr, 7u);
    // The offset 0x104 is kept in eight bits, hence 0x04. A V# register without an entry reports
    // table s0 and dword 0: s20 was never loaded, and s12 lies inside the eight-register load into
    // s8, which makes an entry for its first register alone. The store finds the entry of s8
    // again, since a use does not consume it.
    ExpectAttributes(*data, {
                                Attribute(0, 4, 2, 4, 0, InstanceIdType::None, 0x04, 11, 7),
                                Attribute(1, 6, 1, 10, 0x24, InstanceIdType::Plain),
                                Attribute(2, 8, 2, 0, 0, InstanceIdType::OverStepRate0),
                                Attribute(3, 12, 3, 0, 0, InstanceIdType::OverStepRate1),
                                Attribute(4, 16, 4, 4, 0, InstanceIdType::None),
                            });
}

// The scalar file ends at s103. With an index taken modulo 104, register 104 would land on s0 and
// 124 on s20, and both hold entries here, so a wrapped lookup would return dword 5 or 6 instead of
// zeros.
TEST(GcnFetchShader, RegistersOutsideTheScalarFileHaveNoEntry) {
    // Entries at s0 and s20 would be found by an index that wraps.
    Encoder e;
    e.Smrd(Opcode::S_LOAD_DWORDX4, 0, 4, 5)
        .Smrd(Opcode::S_LOAD_DWORDX4, 20, 4, 6)
        .Smrd(Opcode::S_LOAD_DWORDX4, 104, 4, 7) // into the registers above s103
        .Smrd(Opcode::S_LOAD_DWORDX4, 100, 4, 9)
        .Mubuf(Opcode::BUFFER_LOAD_FORMAT_X, {.vdata = 1, .srsrc = 104})
        .Mubuf(Opcode::BUFFER_LOAD_FORMAT_X, {.vdata = 2, .srsrc = 124})
        .Mubuf(Opcode::BUFFER_LOAD_FORMAT_X, {.vdata = 3, .srsrc = 100})
        .Mubuf(Opcode::BUFFER_LOAD_FORMAT_X, {.vdata = 4, .srsrc = 0})
        .Sop1(Opcode::S_SETPC_B64, S(0), S(0));
    FetchStage stage(e);
    const auto data = ParseFetchShader(stage.info);
    ASSERT_TRUE(data.has_value());
    // The first two attributes have no table entry. The fourth shows that the load into s104 did
    // not overwrite the entry of s0, which still reads dword 5 and not 7; s100 is inside the file
    // and keeps its dword 9.
    ExpectAttributes(*data, {
                                Attribute(0, 1, 1, 0, 0, InstanceIdType::None),
                                Attribute(1, 2, 1, 0, 0, InstanceIdType::None),
                                Attribute(2, 3, 1, 4, 9, InstanceIdType::None),
                                Attribute(3, 4, 1, 4, 5, InstanceIdType::None),
                            });
}

// The user data still points at valid code here, so the flag alone makes the parse return nothing.
TEST(GcnFetchShader, NoFetchShader) {
    FetchStage stage(OneAttributeFetch());
    stage.info.has_fetch_shader = 0;
    EXPECT_FALSE(ParseFetchShader(stage.info).has_value());
}

// The low register s2 holds 0x76543210 and the high one s3 holds 0xFEDCBA98. The upper 16 bits are
// set so that an address cut to 48 bits would compare unequal. The pointer is compared and not
// read through.
TEST(GcnFetchShader, AddressUsesAll64Bits) {
    FetchStage stage(OneAttributeFetch());
    stage.SetPair(2, 0xFEDCBA9876543210);
    EXPECT_EQ(reinterpret_cast<u64>(GetFetchShaderCode(stage.info, 2)), 0xFEDCBA9876543210u);
}

// Each decode of this code logs one "unhandled DPP operation" line, which shows a re-parse.
Encoder CountedFetch(u32 table_dword) {
    Encoder e;
    // The move to v9 is there for the log line its DPP operand causes; it adds no attribute. The
    // table dword is the one thing that differs between two of these shaders, so their word counts
    // are equal.
    e.Vop1(Opcode::V_MOV_B32, V(9), DppSrc)
        .Dpp({.src0 = 9})
        .Smrd(Opcode::S_LOAD_DWORDX4, 8, 4, table_dword)
        .Mubuf(Opcode::BUFFER_LOAD_FORMAT_XYZW, {.vdata = 4, .srsrc = 8})
        .Sop1(Opcode::S_SETPC_B64, S(0), S(0));
    return e;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    // The search resumes one character after each match, so overlapping matches count too. `what`
    // must not be empty, as an empty string matches at every position.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Runs `body` on a new thread (an empty cache) in a child; returns how often it decoded.
size_t DecodesIn(const std::function<void()>& body) {
    // The cache belongs to a thread, so a fresh thread starts without entries whatever ran before.
    // The fork lets the parent read the child's log from its error output, and keeps changes to
    // global state, such as the optimization mask, out of the other tests.
    const auto result = RunForked([&] { std::thread(body).join(); });
    EXPECT_EQ(result.exit_code, 0) << DescribeChild(result);
    return Count(result.err, "unhandled DPP operation");
}

TEST(GcnFetchShaderCache, UnchangedWordsAreNotDecodedAgain) {
    // Bodies run in the child report a wrong result with abort, which gives the failing exit code
    // DecodesIn checks; a failed expectation there would be recorded in the child's copy of the
    // test state.
    EXPECT_EQ(DecodesIn([] {
                  FetchStage stage(CountedFetch(3));
                  const auto first = ParseFetchShader(stage.info);
                  const auto second = ParseFetchShader(stage.info);
                  // One decode alone would not prove the cached answer right, so the second result
                  // is checked for its content as well.
                  if (!first || !second || second->attributes.at(0).dword_offset != 3 ||
                      second->size != first->size) {
                      std::abort();
                  }
              }),
              1u);
}

TEST(GcnFetchShaderCache, ChangedWordsAreParsedAgainAndReplaceTheEntry) {
    // The first parse stores dword 3. The second finds different words and decodes again, and the
    // third matches the replaced entry, which makes two decodes for three calls.
    EXPECT_EQ(DecodesIn([] {
                  FetchStage stage(CountedFetch(3));
                  (void)ParseFetchShader(stage.info);
                  stage.code = CountedFetch(5).Words(); // same address, new offset
                  const auto changed = ParseFetchShader(stage.info);
                  const auto again = ParseFetchShader(stage.info);
                  if (changed->attributes.at(0).dword_offset != 5 ||
                      again->attributes.at(0).dword_offset != 5) {
                      std::abort();
                  }
              }),
              2u);
}

TEST(GcnFetchShaderCache, DisabledByBit1OfTheOptimizationMask) {
    EXPECT_EQ(DecodesIn([] {
                  // Bit 1 is the value 0x2. Both parses under it decode, although their words are
                  // the same.
                  runtime_disabled_optimizations.store(0x2);
                  FetchStage stage(CountedFetch(3));
                  (void)ParseFetchShader(stage.info);
                  (void)ParseFetchShader(stage.info);
                  // With bit 1 clear the third parse adds no decode, so the total stays at two. It
                  // can do so because the parses made under 0x2 left an entry behind: the bit
                  // stops the cache from answering, not from being filled.
                  runtime_disabled_optimizations.store(0x1); // other bits leave it on
                  (void)ParseFetchShader(stage.info);
              }),
              2u);
}

TEST(GcnFetchShaderCache, The4097thAddressEmptiesTheCache) {
    EXPECT_EQ(DecodesIn([] {
                  // Takes the first of the 4096 entries. The other shaders have no DPP operation,
                  // so just this one's decodes show in the count.
                  FetchStage counted(CountedFetch(3));
                  (void)ParseFetchShader(counted.info);
                  // 4095 more addresses fill the cache to 4096 entries.
                  FetchStage others(OneAttributeFetch());
                  // One block holds all the copies, allocated at full size up front so that the
                  // addresses stay fixed and distinct. The words are the same in each copy:
                  // entries go by address, not by content.
                  std::vector<u32> copies(4096 * others.code.size());
                  for (u32 i = 0; i < 4096; ++i) {
                      u32* copy = copies.data() + i * others.code.size();
                      std::copy(others.code.begin(), others.code.end(), copy);
                      // The last copy is written but not parsed yet: counted plus copies 0 to 4094
                      // make exactly 4096 entries.
                      if (i < 4095) {
                          others.Bind(copy);
                          (void)ParseFetchShader(others.info);
                      }
                  }
                  (void)ParseFetchShader(counted.info); // still cached
                  // Copy 4095 is the address that no longer fits. The expected two decodes are the
                  // first parse of counted and the one after the cache was emptied; the parses
                  // just before and at the end are hits.
                  others.Bind(copies.data() + 4095 * others.code.size());
                  (void)ParseFetchShader(others.info); // the 4097th: the cache is emptied first
                  (void)ParseFetchShader(counted.info);   // decoded again
                  (void)ParseFetchShader(counted.info);   // and cached again
              }),
              2u);
}

TEST(GcnFetchShaderSnapshot, CapturedParseAndBuffersAnswerUnderTheGuard) {
    FetchStage stage(OneAttributeFetch());
    AmdGpu::Buffer buffer{{0x1000, 0x20000, 64, 0xFAC}};
    // The index 3 has to match the dword the fixture's scalar load reads, or the capture would
    // pick up zeros from the table.
    stage.SetBuffer(3, buffer);
    FetchShaderSnapshot snapshot;
    snapshot.Capture(stage.info);
    ASSERT_TRUE(snapshot.fetch.has_value());
    // The snapshot keeps the address of the Info it was taken from and answers for that object, so
    // later calls must pass the same one and not a copy.
    EXPECT_EQ(snapshot.info, &stage.info);
    ASSERT_EQ(snapshot.buffers.size(), 1u);
    EXPECT_EQ(snapshot.buffers[0], buffer);

    // The draw's state changes; the compile still sees what was captured.
    const VertexAttribute attribute = snapshot.fetch->attributes[0];
    // All three sources a live parse would use are changed: the V# in the table, the code words
    // and the flag. A correct answer under the guard can then come from nowhere but the snapshot.
    stage.SetBuffer(3, AmdGpu::Buffer{{0x2000, 0, 0, 0}});
    stage.code = Encoder().Sop1(Opcode::S_SETPC_B64, S(0), S(0)).Words();
    stage.info.has_fetch_shader = 0;
    {
        const ScopedFetchShaderSnapshot guard(snapshot);
        EXPECT_EQ(CurrentFetchShaderSnapshot(), &snapshot);
        const auto data = ParseFetchShader(stage.info);
        ASSERT_TRUE(data.has_value());
        EXPECT_EQ(data->attributes.size(), 1u);
        EXPECT_EQ(attribute.GetSharp(stage.info), buffer);
    }
    // Once the guard is gone, the same calls see the live state: the cleared flag gives no fetch
    // shader, and the V# is the 0x2000 one written after the capture.
    EXPECT_EQ(CurrentFetchShaderSnapshot(), nullptr);
    EXPECT_FALSE(ParseFetchShader(stage.info).has_value());
    EXPECT_EQ(attribute.GetSharp(stage.info).dword[0], 0x2000u);
}

TEST(GcnFetchShaderSnapshot, AnEmptyCaptureMeansNoFetchShader) {
    FetchStage stage(OneAttributeFetch());
    stage.info.has_fetch_shader = 0;
    FetchShaderSnapshot snapshot;
    snapshot.Capture(stage.info);
    EXPECT_FALSE(snapshot.fetch.has_value());
    EXPECT_TRUE(snapshot.buffers.empty());
    // Live state now has a fetch shader again, yet the parse under the guard returns nothing. An
    // empty capture is an answer in itself and does not fall back to guest memory.
    stage.info.has_fetch_shader = 1;
    const ScopedFetchShaderSnapshot guard(snapshot);
    EXPECT_FALSE(ParseFetchShader(stage.info).has_value());
}

TEST(GcnFetchShaderSnapshot, ASnapshotForAnotherInfoIsIgnored) {
    FetchStage stage(OneAttributeFetch());
    stage.SetBuffer(3, AmdGpu::Buffer{{0x3000, 0, 0, 0}});
    Info other{HwStage::Vs, SwStage::Vertex, 0x99};
    FetchShaderSnapshot snapshot;
    // Set by hand, without a capture, so the snapshot holds no fetch data. Were it used for
    // stage.info, the parse would return nothing; the attribute and the 0x3000 V# show that both
    // calls went to live state.
    snapshot.info = &other;
    const ScopedFetchShaderSnapshot guard(snapshot);
    const auto data = ParseFetchShader(stage.info);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->attributes.size(), 1u);
    EXPECT_EQ(data->attributes[0].GetSharp(stage.info).dword[0], 0x3000u);
}

TEST(GcnFetchShaderSnapshot, NestedGuardsRestoreTheOuterSnapshot) {
    // Guards hold on to the snapshot's address, which is what the checks compare, so both objects
    // are declared outside the blocks and outlive their guards.
    FetchShaderSnapshot outer, inner;
    {
        const ScopedFetchShaderSnapshot outer_guard(outer);
        {
            const ScopedFetchShaderSnapshot inner_guard(inner);
            EXPECT_EQ(CurrentFetchShaderSnapshot(), &inner);
        }
        // The inner guard puts back the pointer it found instead of clearing it, so a nested
        // compile does not strip the outer one of its snapshot.
        EXPECT_EQ(CurrentFetchShaderSnapshot(), &outer);
        // Other threads have their own.
        std::thread([] { EXPECT_EQ(CurrentFetchShaderSnapshot(), nullptr); }).join();
    }
    EXPECT_EQ(CurrentFetchShaderSnapshot(), nullptr);
}

u64 AddressOf(const u32* code) {
    return reinterpret_cast<u64>(code);
}

// Fetch code is the guest's: whatever it holds and wherever it points, the parse refuses it with
// the reason, and the compile or draw that needed it deals with the refusal.
TEST(GcnFetchShaderRefusals, GuestDataIsRefusedWithItsReason) {
    FetchStage other_register(Encoder()
                                  .Vop2(Opcode::V_ADD_I32, V(1), S(6), V(1))
                                  .Sop1(Opcode::S_SETPC_B64, S(0), S(0)));
    Encoder nops;
    // With a bound of 4096 bytes this gives 1025 words, one more than the parse may read, so the
    // bound ends the search and not the end of the code.
    for (u32 i = 0; i < MaxFetchShaderBytes / 4 + 1; ++i) {
        nops.Sopp(Opcode::S_NOP);
    }
    FetchStage unbounded(nops);
    FetchStage outside(OneAttributeFetch());
    // The address takes a pair of registers. Of s[15:16] the first is still user data, the second
    // is past the last of the 16.
    outside.info.fetch_shader_sgpr_base = 15;

    // Each case has pages of its own, since placing words or revoking access would otherwise
    // change what another case sees.
    GuardedPages unmapped_pages, short_pages, straddling_pages, revoked_pages;
    FetchStage unmapped(OneAttributeFetch());
    unmapped.Bind(unmapped_pages.Inaccessible());
    FetchStage cut_short(OneAttributeFetch());
    // Two S_NOP words fill the last 8 bytes before the guard page, so the code starts at the
    // inaccessible address minus 8, as the expected message computes.
    cut_short.Bind(short_pages.BeforeGuard(Encoder().Sopp(Opcode::S_NOP).Sopp(Opcode::S_NOP).Words()));
    // The first word of a two-word load, its second one in the inaccessible page.
    const std::vector<u32> load =
        Encoder().Mubuf(Opcode::BUFFER_LOAD_FORMAT_X, {.vdata = 1, .srsrc = 8}).Words();
    FetchStage straddling(OneAttributeFetch());
    // Just 4 of the instruction's 8 bytes are readable, so it is refused as running past the end
    // and not for a missing S_SETPC_B64.
    straddling.Bind(straddling_pages.BeforeGuard({load[0]}));
    FetchStage revoked(OneAttributeFetch());
    revoked.Bind(revoked_pages.BeforeGuard(OneAttributeFetch().Words()));

    // The cases capture the stages and pages by reference, so these must stay alive until
    // ExpectRefusals has run.
    const std::vector<orvex::test::RefusalCase> cases{
        {"V_ADD_I32 into another register", [&] { (void)ParseFetchShader(other_register.info); },
         fmt::format("fetch shader at {:#x}: V_ADD_I32 at byte offset 0x0 adds to v1; only the "
                     "vertex index (v0) and the instance index (v3) take an offset",
                     AddressOf(other_register.code.data()))},
        {"no S_SETPC_B64 in the bound", [&] { (void)ParseFetchShader(unbounded.info); },
         fmt::format("fetch shader at {:#x}: no S_SETPC_B64 in its first 4096 bytes",
                     AddressOf(unbounded.code.data()))},
        {"no S_SETPC_B64 in the code given",
         [] {
             // ParseFetchShaderCode gets words without a guest address, so its messages begin with
             // "fetch shader:" and name no location.
             const auto words = Encoder().Sopp(Opcode::S_NOP).Sopp(Opcode::S_NOP).Words();
             (void)ParseFetchShaderCode(words);
         },
         "fetch shader: no S_SETPC_B64 in its first 8 bytes"},
        {"a word that decodes to no instruction",
         [] {
             // A valid S_NOP comes first, which puts the bad word at byte offset 4 and shows that
             // the message gives the offset of the word and not of the code.
             const auto words = Encoder().Sopp(Opcode::S_NOP).Word(0xD4000000).Words();
             (void)ParseFetchShaderCode(words);
         },
         "fetch shader: illegal encoding: 0xd4000000 at byte offset 0x4"},
        {"more attribute loads than a vertex stage has inputs",
         [] {
             Encoder loads;
             // 33 loads, one above the limit of 32. They take 264 bytes, far below the 4096-byte
             // bound, and a return follows, so nothing but the number of attributes can cause the
             // refusal.
             for (u32 i = 0; i < MaxFetchAttributes + 1; ++i) {
                 loads.Mubuf(Opcode::BUFFER_LOAD_FORMAT_X, {.vdata = 4, .srsrc = 8});
             }
             (void)ParseFetchShaderCode(loads.Sop1(Opcode::S_SETPC_B64, S(0), S(0)).Words());
         },
         "fetch shader: it loads more than 32 attributes, the inputs of a vertex stage"},
        {"address register outside the user data", [&] { (void)ParseFetchShader(outside.info); },
         "fetch shader address in s[15:16], outside the 16 user-data registers"},
        {"an address with no access", [&] { (void)ParseFetchShader(unmapped.info); },
         fmt::format("fetch shader at {:#x} is not readable",
                     AddressOf(unmapped_pages.Inaccessible()))},
        {"code that runs into memory with no access", [&] { (void)ParseFetchShader(cut_short.info); },
         fmt::format("fetch shader at {:#x} (8 bytes readable): no S_SETPC_B64 in its first 8 bytes",
                     AddressOf(short_pages.Inaccessible()) - 8)},
        {"an instruction that runs into memory with no access",
         [&] { (void)ParseFetchShader(straddling.info); },
         fmt::format("fetch shader at {:#x} (4 bytes readable): instruction at byte offset 0x0 "
                     "runs past the end of the code at byte offset 0x4",
                     AddressOf(straddling_pages.Inaccessible()) - 4)},
        // The per-thread cache compares the words now there with those it parsed.
        {"a cached parse whose memory lost its access",
         [&] {
             // This parse has to succeed and fill the cache before access is revoked; otherwise
             // the second call would test an ordinary unreadable address.
             if (!ParseFetchShader(revoked.info)) {
                 std::abort();
             }
             revoked_pages.Revoke();
             (void)ParseFetchShader(revoked.info);
         },
         fmt::format("fetch shader at {:#x} is not readable",
                     AddressOf(revoked_pages.Inaccessible()) - 20)},
        {"a snapshot's capture of unreadable code",
         [&] {
             // Capture parses the code itself, so unreadable code is refused at the draw, before a
             // compile starts.
             FetchShaderSnapshot snapshot;
             snapshot.Capture(unmapped.info);
         },
         fmt::format("fetch shader at {:#x} is not readable",
                     AddressOf(unmapped_pages.Inaccessible()))},
    };
    orvex::test::ExpectRefusals(cases);
}

// What the parse hands out comes from its own records: a snapshot without the attribute a parse
// under it returned is an internal fault.
TEST(GcnFetchShaderStops, AnAttributeMissingFromTheSnapshotStops) {
    // Unlike bad guest data, which is refused with an exception, this ends in a stop with a
    // message.
    orvex::test::ExpectGpuStops({
        {"attribute missing from the snapshot",
         [] {
             FetchStage stage(OneAttributeFetch());
             FetchShaderSnapshot snapshot;
             snapshot.Capture(stage.info);
             const ScopedFetchShaderSnapshot guard(snapshot);
             VertexAttribute attribute = snapshot.fetch->attributes[0];
             // The captured attribute has dword 3. Changing it to 4 alters one of the bytes the
             // lookup compares, so no captured V# matches and GetSharp stops instead of reading
             // the live table.
             attribute.dword_offset = 4;
             (void)attribute.GetSharp(stage.info);
         },
         "Unreachable code!\nFetch attribute missing from compiler snapshot"},
    });
}

TEST(GcnFetchShader, MatchingOnlyTheFirstSixBytes) {
    // Bytes 7 to 9 (offset and formats) do not take part in finding the snapshot's V#.
    FetchStage stage(OneAttributeFetch());
    FetchShaderSnapshot snapshot;
    snapshot.Capture(stage.info);
    // The table in the fixture is all zeros, so 0x4000 can be read from the snapshot alone.
    snapshot.buffers[0] = AmdGpu::Buffer{{0x4000, 0, 0, 0}};
    const ScopedFetchShaderSnapshot guard(snapshot);
    VertexAttribute attribute = snapshot.fetch->attributes[0];
    // All three bytes outside the comparison could differ without losing the match; two are
    // changed here. The dword offset is inside it, as the stop in the test above shows.
    attribute.base_offset = 0x40;
    attribute.data_format = 4;
    EXPECT_EQ(attribute.GetSharp(stage.info).dword[0], 0x4000u);
}

} // namespace
