// The GPU side's user directory tree and path helpers. The tree is created during static
// initialisation (root ORVEX_GPU_USER_DIR, else "user" under the working directory); a tree that
// cannot be created ends the process with an "ERROR: " line and exit code 1.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/types.h"

namespace Common::FS {

enum class PathType : u32 {
    UserDir = 0,
    LogDir = 1,
    ScreenshotsDir = 2,
    ShaderDir = 3,
    TempDir = 4,
    DataDir = 5,
    SysModulesDir = 6,
    DownloadDir = 7,
    CapturesDir = 8,
    CheatsDir = 9,
    PatchesDir = 10,
    GameDataDir = 11,
    CustomTrophyDir = 12,
    CustomConfigsDir = 13,
    CacheDir = 14,
    FontsDir = 15,
    TrophyDir = 16,
    HomeDir = 17,
    CustomModulesDir = 18,
};

// The directory of a kind; throws std::out_of_range for a kind without an entry.
const std::filesystem::path& GetUserPath(PathType type);
std::string GetUserPathString(PathType type);
// Replaces the directory of a kind when `new_path` is an existing directory; otherwise logs an error
// and changes nothing.
void SetUserPath(PathType type, const std::filesystem::path& new_path);

std::string PathToUTF8String(const std::filesystem::path& path);

// False (with an Error line) for an empty path or one of 260 or more UTF-16 code units.
bool ValidatePath(const std::filesystem::path& path);

// The game directory (holding "sce_sys/param.sfo" and "eboot.bin") for `game_id` at or below `dir`,
// searching at most `max_depth` directory levels down. An id that is not one plain name finds nothing.
std::optional<std::filesystem::path> FindGameByID(const std::filesystem::path& dir,
                                                  const std::string& game_id, int max_depth);

// Sum of the sizes of the regular files below `path`; 0 when it does not exist.
u64 GetDirectorySize(const std::filesystem::path& path);

} // namespace Common::FS
