// op NAME ARG...: runs one IR opcode's emitter on the software Vulkan driver. Each argument is a
// hex number of the opcode's argument type (a 64-bit one as one number, a vector or image
// coordinates as components joined by commas); the result prints as its 32-bit words, low word
// first and components in order. Memory the opcode works on starts zeroed.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <fmt/format.h>

#include "tests/support/spirv/compute_runner.h"
#include "tests/support/spirv/one_op_module.h"
#include "tools/shader/shader_tool.h"

namespace ShaderTool {

namespace {

constexpr const char* OpUsage = "op NAME ARG...";

std::optional<u64> ParseHex(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const u64 value = std::strtoull(text.c_str(), &end, 16);
    if (errno != 0 || *end != '\0' || text[0] == '-') {
        return std::nullopt;
    }
    return value;
}

// The words of one argument taking `words` words: one number for up to two (a 64-bit value is
// split low first), else `words` numbers joined by commas.
std::optional<std::vector<u32>> ParseArgument(const std::string& text, u32 words) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
        parts.push_back(text.substr(start, comma - start));
    }
    parts.push_back(text.substr(start));
    std::vector<u32> out;
    if (parts.size() == 1 && words <= 2) {
        const auto value = ParseHex(parts[0]);
        if (!value || (words == 1 && *value > 0xFFFFFFFFu)) {
            return std::nullopt;
        }
        out.push_back(static_cast<u32>(*value));
        if (words == 2) {
            out.push_back(static_cast<u32>(*value >> 32));
        }
        return out;
    }
    if (parts.size() != words) {
        return std::nullopt;
    }
    for (const std::string& part : parts) {
        const auto value = ParseHex(part);
        if (!value || *value > 0xFFFFFFFFu) {
            return std::nullopt;
        }
        out.push_back(static_cast<u32>(*value));
    }
    return out;
}

} // namespace

int Op(std::span<const std::string> args) {
    if (args.empty()) {
        return UsageError(OpUsage);
    }
    const auto opcode = ShaderTest::FindOneOp(args[0]);
    if (!opcode) {
        std::fprintf(stderr, "ERROR: no emitter for IR opcode %s\n", args[0].c_str());
        return 1;
    }
    const size_t num_args = Shader::IR::NumArgsOf(*opcode);
    if (args.size() - 1 != num_args) {
        std::fprintf(stderr, "ERROR: %s takes %zu arguments, %zu given\n", args[0].c_str(), num_args,
                     args.size() - 1);
        return UsageError(OpUsage);
    }
    ShaderTest::OneOpCase one_op{.opcode = *opcode};
    for (size_t i = 0; i < num_args; ++i) {
        const u32 words = ShaderTest::OneOpArgumentWords(*opcode, i);
        const auto parsed = ParseArgument(args[i + 1], words);
        if (!parsed) {
            const std::string expected = words > 2 ? fmt::format("{} hex numbers joined by commas", words)
                                                   : "a hex number of its type";
            std::fprintf(stderr, "ERROR: argument %zu of %s (\"%s\") is not %s\n", i + 1,
                         args[0].c_str(), args[i + 1].c_str(), expected.c_str());
            return 1;
        }
        one_op.args.push_back(*parsed);
    }
    // The device bring-up prints status lines; stdout carries the result alone.
    std::fflush(stdout);
    const int saved_stdout = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    ShaderTest::ComputeRunner runner;
    std::fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    if (!runner.Problem().empty()) {
        std::fprintf(stderr, "ERROR: %s\n", runner.Problem().c_str());
        return 1;
    }
    const ShaderTest::OneOpResult result = ShaderTest::RunOneOp(runner, one_op);
    if (!result.ok) {
        std::fprintf(stderr, "ERROR: %s\n", result.error.c_str());
        return 1;
    }
    std::string line;
    for (const u32 word : result.result) {
        line += fmt::format("{}{:#010x}", line.empty() ? "" : " ", word);
    }
    std::printf("%s\n", line.c_str());
    return 0;
}

} // namespace ShaderTool
