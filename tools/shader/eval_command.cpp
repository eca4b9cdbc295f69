// eval [REG=VALUE]... FILE: translates a compute shader without its prologue and runs it on the
// one-lane interpreter. s0-s103, v0-v255, vcc, exec, m0 and scc start at the given values (decimal
// or 0x hex), else 0 (exec 1); shared memory starts zero. Prints every register the program writes,
// in the order s, v, vcc, exec, m0, scc: 32-bit registers as 0x%08x, vcc and exec as 16 hex digits,
// scc as 0 or 1; then every shared-memory dword it wrote, by byte address: lds[0x%04x]=0x%08x.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "tests/support/gcn_translation.h"
#include "tests/support/ir_interpreter.h"
#include "tools/shader/shader_tool.h"

namespace ShaderTool {

namespace {

constexpr const char* EvalUsage = "eval [REG=VALUE]... FILE";

using Shader::IR::Test::Interpreter;

std::optional<u64> ParseNumber(const std::string& text) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
                              std::string::npos) {
        return std::nullopt;
    }
    errno = 0;
    const u64 value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (errno != 0) {
        return std::nullopt;
    }
    return value;
}

// A register number after `prefix` ("s12" -> 12), below `count`.
std::optional<u32> RegisterIndex(const std::string& name, char prefix, u32 count) {
    if (name.size() < 2 || name[0] != prefix) {
        return std::nullopt;
    }
    const std::string digits = name.substr(1);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 3 ||
        (digits.size() > 1 && digits[0] == '0')) {
        return std::nullopt;
    }
    const u32 index = static_cast<u32>(std::stoul(digits));
    return index < count ? std::optional<u32>{index} : std::nullopt;
}

// Sets one register from "NAME=VALUE"; false for a name or value it does not take.
bool SetRegister(Interpreter& lane, const std::string& assignment) {
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos) {
        return false;
    }
    const std::string name = assignment.substr(0, equals);
    const auto value = ParseNumber(assignment.substr(equals + 1));
    if (!value) {
        return false;
    }
    const bool fits32 = *value <= 0xFFFFFFFFu;
    if (name == "vcc" || name == "exec") {
        (name == "vcc" ? lane.regs.vcc : lane.regs.exec) = *value;
        return true;
    }
    if (name == "scc") {
        lane.regs.scc = *value != 0;
        return *value <= 1;
    }
    if (name == "m0") {
        lane.regs.m0 = static_cast<u32>(*value);
        return fits32;
    }
    if (const auto s = RegisterIndex(name, 's', Shader::IR::NUM_SCALAR_REGS)) {
        lane.regs.sgpr[*s] = static_cast<u32>(*value);
        return fits32;
    }
    if (const auto v = RegisterIndex(name, 'v', Shader::IR::NUM_VECTOR_REGS)) {
        lane.regs.vgpr[*v] = static_cast<u32>(*value);
        return fits32;
    }
    return false;
}

void PrintWritten(const Interpreter& lane) {
    for (u32 i = 0; i < Shader::IR::NUM_SCALAR_REGS; ++i) {
        if (lane.written.sgpr[i]) {
            std::printf("s%u=0x%08x\n", i, lane.regs.sgpr[i]);
        }
    }
    for (u32 i = 0; i < Shader::IR::NUM_VECTOR_REGS; ++i) {
        if (lane.written.vgpr[i]) {
            std::printf("v%u=0x%08x\n", i, lane.regs.vgpr[i]);
        }
    }
    if (lane.written.vcc) {
        std::printf("vcc=0x%016" PRIx64 "\n", lane.regs.vcc);
    }
    if (lane.written.exec) {
        std::printf("exec=0x%016" PRIx64 "\n", lane.regs.exec);
    }
    if (lane.written.m0) {
        std::printf("m0=0x%08x\n", lane.regs.m0);
    }
    if (lane.written.scc) {
        std::printf("scc=%d\n", lane.regs.scc ? 1 : 0);
    }
    for (const u32 address : lane.shared_written) {
        u32 word = 0;
        for (u32 i = 0; i < 4; ++i) {
            word |= u32{lane.shared_memory[address + i]} << (8 * i);
        }
        std::printf("lds[0x%04x]=0x%08x\n", address, word);
    }
}

} // namespace

int Eval(std::span<const std::string> args) {
    if (args.empty()) {
        return UsageError(EvalUsage);
    }
    Interpreter lane;
    for (const std::string& assignment : args.first(args.size() - 1)) {
        if (!SetRegister(lane, assignment)) {
            std::fprintf(stderr, "ERROR: cannot set a register from \"%s\"\n",
                         assignment.c_str());
            return 2;
        }
    }
    const auto words = ReadWords(args.back());
    if (!words) {
        return 1;
    }
    orvex::test::GcnTranslation translation{ToolRuntimeInfo(Shader::HwStage::Cs, *words)};
    translation.Translate(*words, false);
    if (const int failed = ReportTranslationFailure(translation.info)) {
        return failed;
    }
    try {
        lane.Run(translation.Entry());
    } catch (const Shader::IR::Test::InterpreterError& error) {
        std::fprintf(stderr, "ERROR: %s\n", error.what());
        return 1;
    }
    PrintWritten(lane);
    return 0;
}

} // namespace ShaderTool
