// The user directory tree, created before main runs.
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "common/logging/log.h"
#include "common/path_util.h"

namespace fs = std::filesystem;

namespace Common::FS {

namespace {

using UserPaths = std::unordered_map<PathType, fs::path>;

// Each name sits directly below the root, so creating one level is enough. UserDir has no row
// because it is the root itself.
constexpr std::pair<PathType, const char*> kSubdirectories[] = {
    {PathType::LogDir, "log"},
    {PathType::ScreenshotsDir, "screenshots"},
    {PathType::ShaderDir, "shader"},
    {PathType::DataDir, "data"},
    {PathType::TempDir, "temp"},
    {PathType::SysModulesDir, "sys_modules"},
    {PathType::DownloadDir, "download"},
    {PathType::CapturesDir, "captures"},
    {PathType::CheatsDir, "cheats"},
    {PathType::PatchesDir, "patches"},
    {PathType::GameDataDir, "game_data"},
    {PathType::CustomTrophyDir, "custom_trophy"},
    {PathType::CustomConfigsDir, "custom_configs"},
    {PathType::CacheDir, "cache"},
    {PathType::FontsDir, "fonts"},
    {PathType::TrophyDir, "trophy"},
    {PathType::HomeDir, "home"},
    {PathType::CustomModulesDir, "custom_modules"},
};

constexpr char kTrophyNotice[] =
    "++++++++++++++++++++++++++++++++\n+ Custom Trophy Images / Sound +\n"
    "++++++++++++++++++++++++++++++++\n\nYou can add custom images to the trophies.\n"
    "*We recommend a square resolution image, for example 200x200, 500x500, the same size as the "
    "height and width.\nIn this folder ('user\\custom_trophy'), add the files with the following "
    "names:\n\nbronze.png\nsilver.png\ngold.png\nplatinum.png\n\nYou can add a custom sound for trophy "
    "notifications.\n*By default, no audio is played unless it is in this folder.\nIn this folder "
    "('user\\custom_trophy'), add the files with the following names:\n\ntrophy.mp3";

// Nothing can be stored without the tree, and this runs before main: say why and stop.
[[noreturn]] void FailTree(const fs::path& dir, const std::error_code& ec) {
    // `ec` comes from the creation attempt. When it is clear, the path exists as something other
    // than a directory or could not be examined, and the fixed text is used.
    std::fprintf(stderr, "ERROR: cannot create the GPU user directory %s: %s\n", dir.c_str(),
                 ec ? ec.message().c_str() : "not a directory");
    std::exit(1);
}

void MakeDirectory(const fs::path& dir, bool with_parents) {
    std::error_code ec;
    if (with_parents) {
        fs::create_directories(dir, ec);
    } else {
        fs::create_directory(dir, ec);
    }
    std::error_code type_ec;
    // Success is judged by what is there afterwards, not by `ec`, so a directory that already
    // exists passes. The separate `type_ec` keeps the creation error for the message.
    if (!fs::is_directory(dir, type_ec)) {
        FailTree(dir, ec);
    }
}

void WriteTrophyNotice(const fs::path& dir) {
    // The notice is a courtesy: a failure to write it is not worth reporting. It is written beside
    // and renamed into place only when whole, so a failed write keeps the notice that was there.
    const fs::path notice = dir / "Notice.txt";
    const fs::path temporary = dir / "Notice.txt.tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        return;
    }
    // Leaves out the terminating null that sizeof counts.
    const std::size_t size = sizeof(kTrophyNotice) - 1;
    const bool whole = std::fwrite(kTrophyNotice, 1, size, file) == size;
    // The close is checked too, since buffered bytes may reach the disk only then and a full disk
    // can show up here.
    const bool closed = std::fclose(file) == 0;
    std::error_code ec;
    if (whole && closed) {
        fs::rename(temporary, notice, ec);
    }
    // After a successful rename nothing is left under this name and the call does nothing;
    // otherwise it clears away the partial file.
    fs::remove(temporary, ec);
}

// Builds the root first and then its children, ending the process at the first directory that
// cannot be had.
UserPaths CreateUserTree() {
    const char* env = std::getenv("ORVEX_GPU_USER_DIR");
    std::error_code ec;
    // An empty value names no directory; it counts as unset.
    const fs::path root = env && *env ? fs::path{env} : fs::current_path(ec) / "user";
    MakeDirectory(root, true);
    MakeDirectory(root, false);
    UserPaths paths;
    paths.emplace(PathType::UserDir, root);
    for (const auto& [type, name] : kSubdirectories) {
        MakeDirectory(root / name, false);
        paths.emplace(type, root / name);
    }
    // Has to follow the loop, which creates this directory and adds the map entry looked up here.
    WriteTrophyNotice(paths.at(PathType::CustomTrophyDir));
    return paths;
}

// The static is built on the first call, even when that comes from another file's static
// initialiser, and the language guarantees a single construction if threads race.
UserPaths& Paths() {
    static UserPaths paths = CreateUserTree();
    return paths;
}

// Exists for its initialiser: it forces the tree to be built during static initialisation, and the
// comma expression merely supplies the value.
[[maybe_unused]] const bool tree_created = (Paths(), true);

} // namespace

// A type without an entry makes `at` throw std::out_of_range. The reference points into the map,
// so a later SetUserPath for the same type changes the path it shows.
const fs::path& GetUserPath(PathType type) {
    return Paths().at(type);
}

std::string GetUserPathString(PathType type) {
    return PathToUTF8String(GetUserPath(type));
}

// Accepts only an existing directory and creates none; on refusal the previous path stays in
// force. The map has no lock, so callers must not change a path while another thread reads it.
void SetUserPath(PathType type, const fs::path& new_path) {
    std::error_code ec;
    if (!fs::is_directory(new_path, ec)) {
        LOG_ERROR("Common.Filesystem", "Filesystem object at new_path={} is not a directory",
                  PathToUTF8String(new_path));
        return;
    }
    Paths().insert_or_assign(type, new_path);
}

} // namespace Common::FS
