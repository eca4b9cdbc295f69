// orvex-shader: a developer tool over console shader code. Each subcommand takes a file of
// little-endian 32-bit words (the shader's code as the console stores it) and prints what the
// GPU side makes of it on stdout, one item a line.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader {
struct Info;
}

namespace ShaderTool {

// A subcommand: its arguments after the subcommand name; returns the exit code.
using Command = int (*)(std::span<const std::string> args);

// The words of `path`. Prints "ERROR: ..." and returns nothing when the file cannot be read or
// its size is not a multiple of 4.
std::optional<std::vector<u32>> ReadWords(const std::string& path);

// Writes `words` little-endian to `path`. Prints "ERROR: ..." and returns false when it cannot.
bool WriteWords(const std::string& path, std::span<const u32> words);

// The hardware stage of a name (fs, vs, gs, es, hs, ls, cs).
std::optional<Shader::HwStage> ParseStage(const std::string& name);

// Prints "Usage: orvex-shader <usage>" to stderr and returns 2.
int UsageError(const char* usage);

// The user-data registers a stage starts with, as compile and run give them.
inline constexpr u32 NumUserData = 16;
// Sets the register of "REG=VALUE" (numbers in C notation); false when the text is not one or
// REG is 16 or more.
bool ParseUserData(const std::string& text, std::array<u32, NumUserData>& user_data);

int Decode(std::span<const std::string> args);
int Cfg(std::span<const std::string> args);
int Fetch(std::span<const std::string> args);
int Copy(std::span<const std::string> args);
int Op(std::span<const std::string> args);
int Translate(std::span<const std::string> args);
int Eval(std::span<const std::string> args);
int Compile(std::span<const std::string> args);
int Run(std::span<const std::string> args);


// The stage record the translating subcommands use: no user data or input registers, as many
// vector registers as `words` name.
Shader::RuntimeInfo ToolRuntimeInfo(Shader::HwStage stage, std::span<const u32> words);
// 1 with "ERROR: Shader translation has failed" when an instruction had no translation, else 0.
int ReportTranslationFailure(const Shader::Info& info);

} // namespace ShaderTool
