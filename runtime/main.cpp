#include <cstdio>

int main(int argc, char** argv) {
    std::fprintf(stderr,
                 "Usage: %s boot.bin [--cpu-only] [--strict-imports] [--check-imports] [--content-profile file] "
                 "[--app0 dir] [--user dir] [--patches file] [--isa-rewrite file] [--mount guest=host]... "
                 "[--timeout seconds] | --vulkan-only | --cpu-features | --gamepad\n",
                 argc > 0 ? argv[0] : "orvex");
    return 1;
}
