// orvex-shader SUBCOMMAND ARG...: finds the subcommand and hands it the rest of the command line.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/shader/shader_tool.h"

namespace {

// `name` is compared exactly with the first command-line argument, and what `run` returns becomes
// the exit code.
struct Subcommand {
    const char* name;
    const char* usage;
    ShaderTool::Command run;
};

// Rows are listed in this order in the usage text, and a subcommand without a row cannot be
// reached from the command line.
const Subcommand Subcommands[] = {
    {"decode", "decode FILE", ShaderTool::Decode},
    {"cfg", "cfg FILE", ShaderTool::Cfg},
    {"fetch", "fetch FILE", ShaderTool::Fetch},
    {"copy", "copy FILE", ShaderTool::Copy},
    {"op", "op NAME ARG...", ShaderTool::Op},
    {"translate", "translate [--stage NAME] FILE", ShaderTool::Translate},
    {"eval", "eval [REG=VALUE]... FILE", ShaderTool::Eval},
    {"compile", "compile [--stage NAME] [--ud REG=VALUE]... FILE -o OUT", ShaderTool::Compile},
    {"run", "run [--local X,Y,Z] [--groups X,Y,Z] [--lds BYTES] [--buffer DWORDS[=W,...]]... "
            "[--table [REG=]W,...]... [--ud REG=VALUE]... FILE",
     ShaderTool::Run},
};

// Returns 2 so that main can pass it on, both for a missing subcommand and for an unknown one.
int PrintUsage() {
    std::fputs("Usage: orvex-shader SUBCOMMAND ARG...\n", stderr);
    for (const Subcommand& s : Subcommands) {
        std::fprintf(stderr, "  orvex-shader %s\n", s.usage);
    }
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return PrintUsage();
    }
    const std::string name = argv[1];
    // With no further arguments argv + 2 equals argv + argc, so this is empty. It must outlive the
    // call to `run`, which gets only a view of it.
    const std::vector<std::string> args(argv + 2, argv + argc);
    for (const Subcommand& s : Subcommands) {
        if (name == s.name) {
            // The recompiler refuses code it cannot follow by throwing, as it does for the game.
            try {
                return s.run(args);
            } catch (const std::exception& e) {
                // Pushes out results printed before the throw, so they come ahead of the error
                // when both streams share a destination.
                std::fflush(stdout);
                std::fprintf(stderr, "ERROR: %s\n", e.what());
                return 1;
            }
        }
    }
    std::fprintf(stderr, "orvex-shader: unknown subcommand \"%s\"\n", name.c_str());
    return PrintUsage();
}
