/*
 * Checks the text dumps of IR programs by two routes: direct calls whose strings are compared with
 * golden files or searched for exact lines, and child runs of the probe program whose files are
 * read back from a temporary user directory. The golden comparisons on both routes use the same
 * fixture program, so the files on disk are held to the same text as the strings. Instruction
 * lines carry addresses that change from run to run, so block text goes through MaskAddresses
 * before it meets a golden file, while syntax lists are compared raw.
 */
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ir_fixture.h"
#include "probe.h"
#include "shader_recompiler/ir/ir_dump.h"

namespace Shader::IR {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string rather than an error, so a missing dump shows
// up as a text mismatch in the caller.
std::string ReadText(const fs::path& path) {
    std::ifstream file{path};
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Uses EXPECT because the ASSERT macros return from the function without a value, which a function
// returning a string cannot do. After a missing file is reported, the caller still compares
// against empty text.
std::string Golden(const char* name) {
    const fs::path path = fs::path{ORVEX_IR_GOLDEN_DIR} / name;
    EXPECT_TRUE(fs::exists(path)) << "missing golden file " << path;
    return ReadText(path);
}

TEST(IrDump, ProgramMatchesGoldenText) {
    Fixture::DumpProgramFixture fixture;
    const ProgramText text = DumpProgramText(fixture.program);
    EXPECT_EQ(Fixture::MaskAddresses(text.blocks), Golden("dump_program.txt")) << text.blocks;
    EXPECT_EQ(text.syntax_list, Golden("dump_asl.txt")) << text.syntax_list;
}

TEST(IrDump, InstructionLines) {
    Fixture::Pools pools;
    Info info{};
    Program program{info};
    program.blocks = pools.NewBlocks(2);
    Block* const block = program.blocks[0];
    const Inst* const add = Fixture::Append(block, Opcode::IAdd32, {Value{u32{1}}, Value{u32{2}}});
    Fixture::Append(block, Opcode::Barrier);
    const std::string text = DumpProgramText(program).blocks;
    // The address is padded to 16 hex digits, the width MaskAddresses looks for. The first
    // instruction here is expected as %3, whereas a block dumped on its own starts at %1.
    EXPECT_NE(text.find(fmt::format("[{:016x}] %3     = IAdd32 #1, #2 (uses: 0)\n",
                                    reinterpret_cast<u64>(add))),
              std::string::npos)
        << text;
    // An instruction without a result gets blanks in place of the number column and no use count.
    EXPECT_NE(text.find("]          Barrier\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Barrier (uses"), std::string::npos) << text;
    EXPECT_NE(text.find("Block $1 predecessors []\n"), std::string::npos) << text;
}

// A block dumped on its own has no number in its header line. The use count of 1 on %1 comes from
// the argument of the INeg32 below it.
TEST(IrDump, BlockWithoutNumbers) {
    Fixture::Pools pools;
    Block* const block = pools.NewBlock();
    Inst* const x = Fixture::Append(block, Opcode::UndefU32);
    Fixture::Append(block, Opcode::INeg32, {Value{x}});
    EXPECT_EQ(Fixture::MaskAddresses(DumpBlock(*block)),
              "Block predecessors []\n"
              "[ADDRESS] %1     = UndefU32 (uses: 1)\n"
              "[ADDRESS] %2     = INeg32 %1 (uses: 0)\n");
}

TEST(IrDump, SyntaxNodeNamingUnknownBlockFailsTheCompilation) {
    Fixture::Pools pools;
    AbstractSyntaxNode node{};
    node.type = AbstractSyntaxNode::Type::Block;
    node.data.block = pools.NewBlock();
    // Both lookup arguments are empty, so the block has no number to print and the dump throws
    // instead of inventing one.
    EXPECT_THROW(DumpASLNode(node, {}, {}), std::logic_error);
    // The node still holds the block set above; only the type changes, so this also shows that the
    // type decides which data is read.
    node.type = AbstractSyntaxNode::Type::Unreachable;
    EXPECT_EQ(DumpASLNode(node, {}, {}), "Unreachable");
}

TEST(IrDump, SwitchOnWritesBothFilesPerPhase) {
    const orvex::test::TempDir user;
    const auto result = Fixture::RunProbe(
        "dump", {.env = {{"ORVEX_DUMP_SHADERS", "1"}, {"ORVEX_GPU_USER_DIR", user.path()}}});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const fs::path dumps = fs::path{user.path()} / "shader" / "dumps";
    // The stage and the hash in the file name come from the Info of the fixture program that the
    // probe builds.
    const std::string stem = "vs_0x0123456789abcdef.";
    EXPECT_EQ(Fixture::MaskAddresses(ReadText(dumps / (stem + "irprogram.txt"))),
              Golden("dump_program.txt"));
    EXPECT_EQ(ReadText(dumps / (stem + "asl.txt")), Golden("dump_asl.txt"));
    EXPECT_EQ(Fixture::MaskAddresses(ReadText(dumps / (stem + "pre-res-discover.irprogram.txt"))),
              Golden("dump_program.txt"));
    // Existence is asserted first because file_size throws on a missing path. The probe clears the
    // syntax list before its second dump, so this file must be there but hold nothing.
    ASSERT_TRUE(fs::exists(dumps / (stem + "pre-res-discover.asl.txt")));
    EXPECT_EQ(fs::file_size(dumps / (stem + "pre-res-discover.asl.txt")), 0u);
    // Nothing but the four files: the temporary files were renamed into place.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator{dumps}) {
        ++files;
    }
    EXPECT_EQ(files, 4u);
}

// A dump that cannot be written whole leaves the earlier dump of that name as it was.
TEST(IrDump, ShortWriteKeepsTheOldFile) {
    const orvex::test::TempDir user;
    const fs::path dumps = fs::path{user.path()} / "shader" / "dumps";
    fs::create_directories(dumps);
    const std::string stem = "vs_0x0123456789abcdef.";
    for (const char* name : {"irprogram.txt", "asl.txt"}) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the probe starts.
        std::ofstream{dumps / (stem + name)} << "the earlier dump\n";
    }
    const auto result = Fixture::RunProbe(
        "dump_past_file_limit",
        {.env = {{"ORVEX_DUMP_SHADERS", "1"}, {"ORVEX_GPU_USER_DIR", user.path()}}});
    // A failed dump is only logged: the probe must still run to its end and exit with 0.
    ASSERT_EQ(result.exit_code, 0) << result.err;
    for (const char* name : {"irprogram.txt", "asl.txt"}) {
        EXPECT_EQ(ReadText(dumps / (stem + name)), "the earlier dump\n") << name;
    }
    EXPECT_NE(result.err.find("<Error>"), std::string::npos) << result.err;
    // The two files and no temporary one.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator{dumps}) {
        ++files;
    }
    EXPECT_EQ(files, 2u);
}

TEST(IrDump, SwitchOffWritesNothing) {
    // The null entry stands for an unset variable, while "0" and "no" are set but count as off.
    // The cast gives all three entries one type, which the braced list needs for deduction.
    for (const char* value : {static_cast<const char*>(nullptr), "0", "no"}) {
        const orvex::test::TempDir user;
        orvex::test::ChildOptions options;
        options.env["ORVEX_GPU_USER_DIR"] = user.path();
        options.env["ORVEX_DUMP_SHADERS"] =
            value ? std::optional<std::string>{value} : std::optional<std::string>{};
        const auto result = Fixture::RunProbe("dump", options);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        // The user tree itself is made at start-up; the dumps add nothing to it.
        const fs::path shader = fs::path{user.path()} / "shader";
        EXPECT_TRUE(fs::is_directory(shader));
        EXPECT_TRUE(fs::is_empty(shader)) << (value ? value : "unset");
    }
}

} // namespace
} // namespace Shader::IR
