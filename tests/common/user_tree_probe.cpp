// Prints the user directory of every kind, one per line; "set <dir>" first tries SetUserPath on the
// cache directory with <dir>.
#include <cstdio>
#include <cstring>

#include "common/path_util.h"

int main(int argc, char** argv) {
    using Common::FS::PathType;
    if (argc > 2 && std::strcmp(argv[1], "set") == 0) {
        Common::FS::SetUserPath(PathType::CacheDir, argv[2]);
    }
    for (unsigned kind = 0; kind <= 18; ++kind) {
        std::printf("%u=%s\n", kind, Common::FS::GetUserPathString(static_cast<PathType>(kind)).c_str());
    }
    try {
        Common::FS::GetUserPath(static_cast<PathType>(19));
        std::printf("19=present\n");
    } catch (const std::out_of_range&) {
        std::printf("19=out_of_range\n");
    }
    return 0;
}
