/*
 * Passes a module's words to spirv-val or spirv-dis through a temporary file, and can also split
 * the words into instructions in process. The three tool wrappers differ in program and arguments
 * and share one runner. Parse and Count start no child process, so they need no installed tools.
 */
#include "tests/shader_recompiler/backend/spirv/module/spirv_tools.h"

#include <algorithm>
#include <fstream>

#include "tests/support/child_process.h"

namespace SpirvTest {

namespace {

ToolResult Run(const std::string& program, const char* package_hint,
               std::vector<std::string> args, const std::vector<u32>& words) {
    if (program.empty()) {
        return {false, std::string("spirv-tools program not found at configure time (") +
                           package_hint + "); install spirv-tools"};
    }
    orvex::test::TempDir dir;
    const std::string path = dir / "module.spv";
    {
        // The inner scope closes the stream, so the words are flushed before the child opens the
        // file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(words.data()),
                  static_cast<std::streamsize>(words.size() * sizeof(u32)));
    }
    args.push_back(path);
    const auto r = orvex::test::RunChild(program, args, {.timeout_seconds = 60});
    if (r.exit_code == 127 || r.signal != 0) {
        return {false, program + " could not run: " + r.err};
    }
    return {r.exit_code == 0, r.out + r.err};
}

} // namespace

ToolResult Validate(const std::vector<u32>& words) {
    return Run(SPIRV_VAL_PATH, "spirv-val", {"--target-env", "vulkan1.3"}, words);
}

ToolResult Disassemble(const std::vector<u32>& words) {
    return Run(SPIRV_DIS_PATH, "spirv-dis", {"--no-color", "--raw-id"}, words);
}

ToolResult DisassembleNamed(const std::vector<u32>& words) {
    return Run(SPIRV_DIS_PATH, "spirv-dis", {"--no-color"}, words);
}

std::vector<Instruction> Parse(const std::vector<u32>& words) {
    std::vector<Instruction> result;
    for (size_t at = 5; at < words.size();) {
        // The high half counts the opcode word too: 0x00020011 is opcode 17 with one operand.
        const u32 count = words[at] >> 16;
        // A zero count would loop forever and an overlong one would read past the end, so either
        // stops the parse and keeps what was found.
        if (count == 0 || at + count > words.size()) {
            break;
        }
        result.push_back({static_cast<spv::Op>(words[at] & 0xFFFF),
                          std::vector<u32>(words.begin() + at + 1, words.begin() + at + count)});
        at += count;
    }
    return result;
}

size_t Count(const std::vector<Instruction>& instructions, spv::Op op) {
    return std::count_if(instructions.begin(), instructions.end(),
                         [op](const Instruction& i) { return i.op == op; });
}

} // namespace SpirvTest
