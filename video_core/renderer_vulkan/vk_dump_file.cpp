/*
 * Picks the dump folder from the environment, gives the texel size of the formats raw dumps cover,
 * and passes finished bytes to the host file layer, turning its failure into a log line and false.
 */
#include "video_core/renderer_vulkan/vk_dump_file.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "common/logging/log.h"
#include "host/file_io.h"

namespace Vulkan {

std::string DumpFolderFromEnvironment() {
    const char* folder = std::getenv("ORVEX_DUMP_DIR");
    return folder != nullptr && folder[0] != '\0' ? folder : "out/dump";
}

u32 DumpTexelBytes(vk::Format format) {
    switch (format) {
    case vk::Format::eR8G8B8A8Unorm:
    case vk::Format::eR8G8B8A8Srgb:
    case vk::Format::eB8G8R8A8Unorm:
    case vk::Format::eB8G8R8A8Srgb:
    case vk::Format::eA2B10G10R10UnormPack32:
    case vk::Format::eA2R10G10B10UnormPack32:
        return 4;
    case vk::Format::eR16G16B16A16Sfloat:
        return 8;
    default:
        return 0;
    }
}

bool WriteDumpFile(const std::string& path, std::span<const u8> bytes) {
    if (compat_write_file_whole(path.c_str(), bytes.data(), bytes.size()) == 0) {
        return true;
    }
    // The cause is taken from errno before the log call, which could itself change errno.
    const std::string cause = std::error_code{errno, std::generic_category()}.message();
    LOG_ERROR("Render.Vulkan", "Dump: cannot write {}: {}", path, cause);
    return false;
}

} // namespace Vulkan
