// Runs one call of the kernel libraries that ends the process, chosen by the first argument.
#include <cstdio>
#include <cstring>

#include "core/libraries/kernel/equeue.h"

int main(int argc, char** argv) {
    using namespace Libraries::Kernel;
    if (argc == 2 && std::strcmp(argv[1], "user-data-of-null") == 0) {
        sceKernelGetEventUserData(nullptr);
        std::puts("returned");
        return 0;
    }
    std::fprintf(stderr, "usage: %s user-data-of-null\n", argv[0]);
    return 2;
}
