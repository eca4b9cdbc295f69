// run [--local X,Y,Z] [--groups X,Y,Z] [--lds BYTES] [--buffer DWORDS[=W,...]]...
//     [--table [REG=]W,...]... [--ud REG=VALUE]... FILE
// Compiles FILE as a compute shader for the software Vulkan driver and dispatches it the way the
// draw path binds a stage: buffers and tables lie in the console window; buffer k gets a raw V#
// (stride 0, its size in bytes, 32-bit float format, selects xyzw) in user-data registers 4k to
// 4k+3; a table's address goes to user data REG and REG+1, and a table word "@K" stands for table
// K's address as two words; the 16 user-data registers are followed by the workgroup ids and
// v0-v2 hold the local id. Prints each buffer as the dispatch left it, "buffer K:" and its words.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/spirv/gcn_runner.h"
#include "tools/shader/shader_tool.h"

namespace ShaderTool {

namespace {

constexpr const char* RunUsage =
    "run [--local X,Y,Z] [--groups X,Y,Z] [--lds BYTES] [--buffer DWORDS[=W,...]]... "
    "[--table [REG=]W,...]... [--ud REG=VALUE]... FILE";

std::optional<u32> ParseNumber(const std::string& text) {
    if (text.empty() || text[0] == '-') {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value > 0xFFFF'FFFFULL) {
        return std::nullopt;
    }
    return static_cast<u32>(value);
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
        parts.push_back(text.substr(start, at - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::optional<std::vector<u32>> ParseNumbers(const std::string& text) {
    std::vector<u32> values;
    for (const std::string& part : Split(text, ',')) {
        const auto value = ParseNumber(part);
        if (!value) {
            return std::nullopt;
        }
        values.push_back(*value);
    }
    return values;
}

bool ParseTriple(const std::string& text, std::array<u32, 3>& out) {
    const auto values = ParseNumbers(text);
    if (!values || values->size() != 3) {
        return false;
    }
    std::copy(values->begin(), values->end(), out.begin());
    return true;
}

bool ParseBuffer(const std::string& text, std::vector<u32>& out) {
    const auto equals = text.find('=');
    const auto size = ParseNumber(text.substr(0, equals));
    if (!size || *size == 0) {
        return false;
    }
    out.assign(*size, 0);
    if (equals == std::string::npos) {
        return true;
    }
    const auto values = ParseNumbers(text.substr(equals + 1));
    if (!values || values->size() > *size) {
        return false;
    }
    std::copy(values->begin(), values->end(), out.begin());
    return true;
}

bool ParseTable(const std::string& text, ShaderTest::GcnTable& out) {
    std::string words = text;
    if (const auto equals = text.find('='); equals != std::string::npos) {
        out.reg = ParseNumber(text.substr(0, equals));
        if (!out.reg || *out.reg + 1 >= NumUserData) {
            return false;
        }
        words = text.substr(equals + 1);
    }
    for (const std::string& part : Split(words, ',')) {
        const bool is_address = part.starts_with('@');
        const auto value = ParseNumber(is_address ? part.substr(1) : part);
        if (!value) {
            return false;
        }
        ShaderTest::GcnTableWord word;
        if (is_address) {
            word.address_of = *value;
        } else {
            word.value = *value;
        }
        out.words.push_back(word);
    }
    return true;
}

bool ParseOption(const std::string& name, const std::string& value, ShaderTest::GcnComputeJob& job) {
    if (name == "--local") {
        return ParseTriple(value, job.local);
    }
    if (name == "--groups") {
        return ParseTriple(value, job.groups);
    }
    if (name == "--lds") {
        const auto lds = ParseNumber(value);
        job.lds = lds.value_or(0);
        return lds.has_value();
    }
    if (name == "--buffer") {
        return job.buffers.size() < 4 && ParseBuffer(value, job.buffers.emplace_back());
    }
    if (name == "--table") {
        return ParseTable(value, job.tables.emplace_back());
    }
    if (name == "--ud") {
        return ParseUserData(value, job.user_data);
    }
    return false;
}

} // namespace

bool ParseUserData(const std::string& text, std::array<u32, NumUserData>& user_data) {
    const auto parts = Split(text, '=');
    if (parts.size() != 2) {
        return false;
    }
    const auto reg = ParseNumber(parts[0]);
    const auto value = ParseNumber(parts[1]);
    if (!reg || !value || *reg >= NumUserData) {
        return false;
    }
    user_data[*reg] = *value;
    return true;
}

int Run(std::span<const std::string> args) {
    ShaderTest::GcnComputeJob job;
    std::optional<std::string> file;
    for (size_t i = 0; i < args.size(); ++i) {
        if (!args[i].starts_with("--")) {
            if (file) {
                return UsageError(RunUsage);
            }
            file = args[i];
            continue;
        }
        if (i + 1 == args.size()) {
            return UsageError(RunUsage);
        }
        if (!ParseOption(args[i], args[i + 1], job)) {
            std::fprintf(stderr, "ERROR: bad value \"%s\" for %s\n", args[i + 1].c_str(),
                         args[i].c_str());
            return UsageError(RunUsage);
        }
        ++i;
    }
    if (!file) {
        return UsageError(RunUsage);
    }
    const auto words = ReadWords(*file);
    if (!words) {
        return 1;
    }
    if (words->empty()) {
        std::fprintf(stderr, "ERROR: %s holds no code\n", file->c_str());
        return 1;
    }
    job.code = *words;
    ShaderTest::ComputeRunner runner;
    if (!runner.Problem().empty()) {
        std::fprintf(stderr, "ERROR: %s\n", runner.Problem().c_str());
        return 1;
    }
    const ShaderTest::GcnComputeResult result = ShaderTest::RunGcnCompute(runner, job);
    if (!result.ok) {
        std::fprintf(stderr, "ERROR: %s\n", result.error.c_str());
        return 1;
    }
    for (size_t k = 0; k < result.buffers.size(); ++k) {
        std::printf("buffer %zu:", k);
        for (const u32 word : result.buffers[k]) {
            std::printf(" 0x%08x", word);
        }
        std::printf("\n");
    }
    return 0;
}

} // namespace ShaderTool
