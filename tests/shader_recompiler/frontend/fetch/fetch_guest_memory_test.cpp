// Fetch code in guest memory, where a game places it: parsed in place while the runtime's tables
// show it mapped, refused once the guest unmapped it; likewise the V#s its attributes load, read
// through the runtime's fault handler. The console range cannot be reserved under the address
// sanitizer, so these tests have a program of their own.
#include <algorithm>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/core_services.h"
#include "shader_recompiler/frontend/translate/emit_fetch.h"
#include "shader_recompiler/guest_data_error.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "tests/runtime/memory/memory_fixture.h"
#include "tests/support/guest_fault_memory.h"
#include "tests/shader_recompiler/frontend/fetch/fetch_fixture.h"

namespace {

using namespace Shader::Gcn;
using namespace Shader::Gcn::Test;

class FetchInGuestMemory : public memory_test::Memory {};

// The refusal's reason, or "parsed" when the parse returned.
std::string Outcome(const FetchStage& stage) {
    try {
        return ParseFetchShader(stage.info) ? "parsed" : "nothing";
    } catch (const Shader::GuestDataError& e) {
        return e.what();
    }
}

TEST_F(FetchInGuestMemory, ParsedWhileMappedAndRefusedOnceUnmapped) {
    u8* page = MapDirect(Allocate(memory_test::PAGE), memory_test::PAGE);
    const std::vector<u32> words = OneAttributeFetch().Words();
    std::memcpy(page, words.data(), words.size() * sizeof(u32));
    FetchStage stage(OneAttributeFetch());
    stage.Bind(reinterpret_cast<const u32*>(page));
    const auto parsed = ParseFetchShader(stage.info);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->size, 20u);
    ASSERT_EQ(parsed->attributes.size(), 1u);
    EXPECT_EQ(Outcome(stage), "parsed") << "from the thread's cache";

    // The cached parse is checked against memory that is gone now.
    ASSERT_EQ(direct_unmap(page, memory_test::PAGE), 0);
    const std::string gone =
        fmt::format("fetch shader at {:#x} is not readable", reinterpret_cast<u64>(page));
    EXPECT_EQ(Outcome(stage), gone);
    EXPECT_EQ(Outcome(stage), gone) << "a refusal is not cached";
}

// Code at the end of a mapping: the parse reads up to the mapping's end and no further.
TEST_F(FetchInGuestMemory, CodeAtTheEndOfAMappingIsReadUpToItsEnd) {
    u8* page = MapDirect(Allocate(memory_test::PAGE), memory_test::PAGE);
    const std::vector<u32> words = OneAttributeFetch().Words();
    u8* code = page + memory_test::PAGE - words.size() * sizeof(u32);
    std::memcpy(code, words.data(), words.size() * sizeof(u32));
    FetchStage stage(OneAttributeFetch());
    stage.Bind(reinterpret_cast<const u32*>(code));
    EXPECT_EQ(Outcome(stage), "parsed");
    std::memset(code + 16, 0, 4); // the S_SETPC_B64 becomes a word of zeros: the code runs on
    EXPECT_EQ(Outcome(stage),
              fmt::format("fetch shader at {:#x} (20 bytes readable): no S_SETPC_B64 in its first "
                          "20 bytes",
                          reinterpret_cast<u64>(code)));
}

// The V# of the sub-shader's one attribute, dword 3 of the table in s[4:5], read from guest
// memory: as the table holds it while mapped; where the guest unmapped the table, never mapped it
// or the V# runs past the table's mapping, a refusal naming the V#'s address, with a recovery point
// the caller holds back in place; the compile's attribute reads refuse the shader.
class VertexSharpInGuestMemory : public orvex::test::GuestFaultMemory {};

TEST_F(VertexSharpInGuestMemory, ReadWhileMappedAndRefusedWhereItCannotBeRead) {
    u8* pages = MapDirect(Allocate(2 * memory_test::PAGE), 2 * memory_test::PAGE);
    FetchStage stage(OneAttributeFetch());
    const std::optional<FetchShaderData> fetch = ParseFetchShader(stage.info);
    ASSERT_TRUE(fetch.has_value());
    const VertexAttribute& attribute = fetch->attributes.at(0);

    AmdGpu::Buffer sharp{};
    sharp.set_base_address(0x12345600);
    sharp.set_stride(16);
    sharp.set_num_records(4);
    const u64 table = reinterpret_cast<u64>(pages);
    std::memcpy(pages + 12, sharp.dword.data(), sizeof(sharp.dword));
    stage.SetPair(FetchStage::TableRegister, table);
    EXPECT_EQ(attribute.GetSharp(stage.info).dword, sharp.dword);

    const auto refusal = [&](u64 address) {
        return fmt::format("the V# at {:#x} (dword 3 of the table in s[4:5]) is not readable",
                           address);
    };
    const u64 second_page = table + memory_test::PAGE;
    ASSERT_EQ(direct_unmap(pages + memory_test::PAGE, memory_test::PAGE), 0);
    struct Case {
        const char* name;
        u64 table;
    } const cases[] = {
        {"a null table", 0},
        {"a table the guest unmapped", second_page},
        {"a V# running past the table's mapping", second_page - 16},
        {"an address the processor cannot name", u64{1} << 47},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stage.SetPair(FetchStage::TableRegister, c.table);
        OrvexJumpBuffer callers_point{};
        runtime_fault_recover = &callers_point;
        AmdGpu::Buffer untouched{};
        untouched.dword[0] = 7;
        EXPECT_FALSE(attribute.ReadSharp(stage.info, untouched));
        EXPECT_EQ(untouched.dword[0], 7u);
        EXPECT_EQ(runtime_fault_recover, &callers_point);
        runtime_fault_recover = nullptr;
        try {
            attribute.GetSharp(stage.info);
            ADD_FAILURE() << "the V# was read";
        } catch (const Shader::GuestDataError& e) {
            EXPECT_EQ(e.what(), refusal(c.table + 12));
        }
        EXPECT_EQ(runtime_fault_recover, nullptr);
    }
    // The compile's attribute reads refuse the shader as well.
    stage.SetPair(FetchStage::TableRegister, 0);
    Common::ObjectPool<Shader::IR::Inst> inst_pool{64};
    Common::ObjectPool<Shader::IR::Block> block_pool{4};
    Shader::IR::IREmitter ir{*block_pool.Create(inst_pool)};
    EXPECT_THROW(EmitFetchAttributes(ir, stage.info, *fetch), Shader::GuestDataError);

    stage.SetPair(FetchStage::TableRegister, table);
    EXPECT_EQ(attribute.GetSharp(stage.info).dword, sharp.dword) << "the same thread reads again";
}

} // namespace
