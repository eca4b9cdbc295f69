// File misuse that stops the process: the IOFile tests run each mode as a child.
#include <cstdio>
#include <string>

#include "common/io_file.h"

using namespace Common::FS;

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    const std::string mode = argv[1];
    std::printf("before stop\n");
    if (mode == "seek3") {
        IOFile file(std::string(argv[2]), FileAccessMode::Read);
        file.Seek(0, static_cast<SeekOrigin>(3));
    } else if (mode == "mapping-closed") {
        IOFile file;
        file.GetFileMapping();
    }
    return 0;
}
