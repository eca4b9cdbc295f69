/*
 * Checks host paths, finds a game's directory by its title id and adds up directory sizes. The
 * filesystem queries take an error_code, so an unreadable directory shortens a search or a sum
 * instead of throwing.
 */
#include "common/path_util.h"

#include "common/logging/log.h"
#include "common/string_util.h"

namespace fs = std::filesystem;

namespace Common::FS {

namespace {

bool IsGameDirectory(const fs::path& dir) {
    std::error_code ec;
    return fs::is_directory(dir, ec) && fs::exists(dir / "sce_sys" / "param.sfo", ec) &&
           fs::exists(dir / "eboot.bin", ec);
}

// A title id becomes part of a host path: only one plain name may do that.
bool IsPlainName(const std::string& name) {
    // A '/' would reach into other directories, and a NUL would cut the path short in system
    // calls.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

std::string PathToUTF8String(const fs::path& path) {
    const std::u8string utf8 = path.u8string();
    return std::string{U8stringToString(utf8)};
}

bool ValidatePath(const fs::path& path) {
    if (path.empty()) {
        LOG_ERROR("Common.Filesystem", "Input path is empty, path={}", PathToUTF8String(path));
        return false;
    }
    const std::string& text = path.native();
    const std::u16string utf16 = UTF8ToUTF16W(text);
    // A name that is not valid UTF-8 is measured in bytes.
    const size_t units = utf16.empty() ? text.size() : utf16.size();
    if (units >= 260) {
        LOG_ERROR("Common.Filesystem", "Input path is too long, path={}", PathToUTF8String(path));
        return false;
    }
    return true;
}

std::optional<fs::path> FindGameByID(const fs::path& dir, const std::string& game_id, int max_depth) {
    if (max_depth < 0 || !IsPlainName(game_id)) {
        return std::nullopt;
    }
    if (dir.filename() == game_id && IsGameDirectory(dir)) {
        return dir;
    }
    // These two are tested even at max_depth 0, where the recursive calls below return at once.
    for (const fs::path& candidate : {dir / game_id, dir / (game_id + ".zar")}) {
        if (IsGameDirectory(candidate)) {
            return candidate;
        }
    }
    std::error_code ec;
    for (fs::directory_iterator it{dir, ec}, end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // is_directory follows symbolic links, so linked directories are searched too; max_depth
        // is what bounds a link cycle.
        if (!fs::is_directory(it->path(), type_ec)) {
            continue;
        }
        // The first match wins, and the iterator's order is unspecified, so duplicates of a game
        // are not ranked.
        if (auto found = FindGameByID(it->path(), game_id, max_depth - 1)) {
            return found;
        }
    }
    return std::nullopt;
}

u64 GetDirectorySize(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        return 0;
    }
    u64 total = 0;
    for (fs::recursive_directory_iterator it{path, fs::directory_options::skip_permission_denied, ec}, end;
         !ec && it != end; it.increment(ec)) {
        // A separate error code for each entry: a file whose size cannot be read adds nothing, and
        // the walk goes on.
        std::error_code entry_ec;
        if (it->is_regular_file(entry_ec)) {
            const auto size = it->file_size(entry_ec);
            if (!entry_ec) {
                total += size;
            }
        }
    }
    return total;
}

} // namespace Common::FS
