// Fetch code in guest memory, where a game places it: parsed in place while the runtime's tables
// show it mapped, refused once the guest unmapped it. The console range cannot be reserved under
// the address sanitizer, so these tests have a program of their own.
#include <algorithm>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/guest_data_error.h"
#include "tests/runtime/memory/memory_fixture.h"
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

} // namespace
