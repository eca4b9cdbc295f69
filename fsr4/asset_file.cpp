#include "fsr4/asset_file.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace Vulkan {

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
    // A directory opens as a stream on this host and reports a size; only regular files are assets.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return false;
    }
    std::ifstream file{path, std::ios::binary | std::ios::ate};
    if (!file) {
        return false;
    }
    const std::streamoff size = file.tellg();
    if (size < 0) {
        return false;
    }
    bytes.resize(static_cast<size_t>(size));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(bytes.data()), size);
    return static_cast<bool>(file);
}

} // namespace Vulkan
