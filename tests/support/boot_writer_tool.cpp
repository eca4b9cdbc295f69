// orvex-boot-writer: turns a linked guest program into a boot image (the guest build runs it).
//   orvex-boot-writer [--version N] [--capabilities C] [--entry symbol] [--module-init symbol]
//                     [--procparam symbol] [--module-tls-id N] guest.elf boot.bin
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/boot_elf.h"

namespace {

int Usage(const char* program) {
    std::fprintf(stderr,
                 "Usage: %s [--version N] [--capabilities C] [--entry symbol] [--module-init symbol] "
                 "[--procparam symbol] [--module-tls-id N] guest.elf boot.bin\n",
                 program);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    orvex::test::ElfBootOptions options;
    std::string input, output;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--version" && has_value) {
            options.version = std::atoi(argv[++i]);
        } else if (arg == "--capabilities" && has_value) {
            options.capabilities = std::strtoull(argv[++i], nullptr, 0);
        } else if (arg == "--entry" && has_value) {
            options.entry_symbol = argv[++i];
        } else if (arg == "--module-init" && has_value) {
            options.module_init_symbol = argv[++i];
        } else if (arg == "--procparam" && has_value) {
            options.procparam_symbol = argv[++i];
        } else if (arg == "--module-tls-id" && has_value) {
            options.module_tls_id = std::strtoull(argv[++i], nullptr, 0);
        } else if (input.empty() && arg[0] != '-') {
            input = arg;
        } else if (output.empty() && arg[0] != '-') {
            output = arg;
        } else {
            return Usage(argv[0]);
        }
    }
    if (output.empty() || options.version < 1 || options.version > 5) {
        return Usage(argv[0]);
    }
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], input.c_str());
        return 1;
    }
    const std::vector<uint8_t> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    orvex::test::BootImage boot;
    std::string error;
    if (!orvex::test::ElfToBoot(elf, options, &boot, &error)) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], input.c_str(), error.c_str());
        return 1;
    }
    if (!orvex::test::WriteBootFile(output, boot)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], output.c_str());
        return 1;
    }
    return 0;
}
