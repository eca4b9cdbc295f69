// Save data on the host file system. Guest-supplied names (titles, directory names) become host
// paths, so every one must be a single plain name, and every path is built with a checked format:
// one that does not fit fails the call instead of naming another directory.
#include "runtime/savedata.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "host/file_io.h"
#include "runtime/exit.h"
#include "runtime/file.h"
#include "runtime/imports.h"

// ---- State ---------------------------------------------------------------------------------------

static constexpr int32_t SAVE_BAD_ARGUMENT = static_cast<int32_t>(0x809F0000u);
// Status codes the guest calls return; 0 is success. The cast is needed because the values lie
// above INT32_MAX, so as int32_t they are negative.
static constexpr int32_t SAVE_NOT_INITIALIZED = static_cast<int32_t>(0x809F0001u);
// Returned by the parameter and icon calls for a mount point without a slot in use; save_umount
// answers the same case with SAVE_NOT_FOUND.
static constexpr int32_t SAVE_NOT_MOUNTED = static_cast<int32_t>(0x809F0004u);
static constexpr int32_t SAVE_EXISTS = static_cast<int32_t>(0x809F0007u);
static constexpr int32_t SAVE_NOT_FOUND = static_cast<int32_t>(0x809F0008u);
static constexpr int32_t SAVE_HOST_FAILED = static_cast<int32_t>(0x809F000Bu);
static constexpr int32_t SAVE_NO_SLOT = static_cast<int32_t>(0x809F000Cu);
// The save directory already sits in a slot. A second mount is refused whatever its mode,
// read-only included.
static constexpr int32_t SAVE_BUSY = static_cast<int32_t>(0x809F000Du);
static constexpr int32_t SAVE_BAD_USER = static_cast<int32_t>(0x809F0011u);
// Save-data memory was used before a successful memory_setup; it has nothing to do with host
// memory running out.
static constexpr int32_t SAVE_NO_MEMORY = static_cast<int32_t>(0x809F0012u);

static constexpr int slot_count = 16;
// Size of a directory path with its terminator. Buffers for a file inside such a directory add 16
// bytes, enough for "/param.bin" or "/icon0.png" behind a path of 699 characters.
static constexpr size_t path_size = 700;

// One mounted save. All zeros means free, which is both the state at start-up and what
// release_slot puts back.
struct save_slot {
    int in_use;
    int writing;  // mounted for writing: a save under way until it is unmounted
    char save_dir[path_size];
    char system_dir[path_size];
};

// Used when a request names no title, and for the save-data memory and the dialog functions.
// Whatever is stored here has passed valid_title, so request_title hands it out unchecked.
static char title_id[16] = "UNKNOWN";
static bool initialized;
// Guards the slots, the memory path and size, and the counters. It is not recursive, so helpers
// that run with it held, such as slot_of and release_slot, must not take it.
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static save_slot slots[slot_count];
static char memory_path[720];
// Size given to the last successful memory_setup; 0 until then, which memory_io takes as "not set
// up".
static uint64_t memory_size;
static size_t mounts_done, memory_writes;

// ---- Names and paths -----------------------------------------------------------------------------

// One plain name: 1 to 31 characters, not starting with '.', '/' or '\\', no separator, no "..".
static bool valid_name(const char* name) {
    // The scan stops at 32 characters, so an overlong name is refused without being read to its
    // end. The limit of 31 also lets a name and its terminator fill the 32-byte name fields of a
    // search result.
    const size_t length = strnlen(name, 32);
    if (length == 0 || length >= 32 || name[0] == '.' || name[0] == '/' || name[0] == '\\') return false;
    // Starts at 1 because the first character was checked above, which also makes name[i - 1]
    // valid. "a.b" passes; "a..b" fails at i = 2.
    for (size_t i = 1; i < length; ++i) {
        if (name[i] == '/' || name[i] == '\\' || (name[i] == '.' && name[i - 1] == '.')) return false;
    }
    return true;
}

static bool ends_with(const char* name, const char* suffix) {
    const size_t length = std::strlen(name), suffix_length = std::strlen(suffix);
    return length >= suffix_length && std::strcmp(name + length - suffix_length, suffix) == 0;
}

// A save's name and a title must not name the unit's own entries beside them: "<save>.sce_sys" is
// a save's system directory, "<title>.memory" the save-data memory of a title.
static bool valid_save_name(const char* name) {
    // Without the suffix test a save called "A.sce_sys" would share its directory with the
    // parameter record and icon of save "A".
    return valid_name(name) && !ends_with(name, ".sce_sys");
}

// The memory of title "X" lives in "X.memory" beside the directory "X", so a title with that
// ending would mix its saves with another title's memory file.
static bool valid_title(const char* title) {
    return valid_name(title) && !ends_with(title, ".memory");
}

// Formats into `out`; false when the text does not fit.
__attribute__((format(printf, 3, 4))) static bool format_path(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(out, size, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs, without the terminator. In a 700-byte
    // buffer 699 fits, while 700 means the text was cut and counts as failure.
    return n >= 0 && static_cast<size_t>(n) < size;
}

// The title of a request: its own when it names one (it must be one plain name), else the game's.
static const char* request_title(const char* requested, bool* ok) {
    *ok = true;
    // A null or empty request is not an error: it selects the configured title.
    if (requested == nullptr || requested[0] == '\0') return title_id;
    *ok = valid_title(requested);
    // The pointer comes back even when the name was refused, so the caller must look at `ok`
    // before using it in a path.
    return requested;
}

// Gives "<user dir>/savedata/<user id>/<title>". Taking the array by reference keeps sizeof at the
// full 700 bytes; a plain pointer would give the size of a pointer.
static bool save_root(char (&out)[path_size], int32_t user_id, const char* title) {
    return format_path(out, sizeof out, "%s/savedata/%d/%s", runtime_file_user_dir(), user_id, title);
}

// The host paths of one save: the title's directory, the save directory in it, and the system
// directory beside the save directory.
struct save_paths {
    char root[path_size];
    char save_dir[path_size];
    char system_dir[path_size];
};

// The root has to be built first, as the other two are formatted from it. On false the later
// members may be unset, so none of them may be used. The name must have passed valid_save_name.
static bool build_paths(save_paths& p, int32_t user_id, const char* title, const char* name) {
    return save_root(p.root, user_id, title) && format_path(p.save_dir, path_size, "%s/%s", p.root, name) &&
           format_path(p.system_dir, path_size, "%s/%s.sce_sys", p.root, name);
}

static bool is_directory(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates every prefix of the path and then the path; 0 when it exists afterwards.
static int make_dirs(const char* path) {
    char prefix[path_size];
    const size_t length = strnlen(path, path_size);
    if (length >= path_size) return -1;
    // Starting at 1 skips the leading slash, which would give an empty prefix. For "/a/b/c" this
    // makes "/a" and "/a/b"; the last part is made after the loop.
    for (size_t i = 1; i < length; ++i) {
        if (path[i] == '/') {
            std::memcpy(prefix, path, i);
            prefix[i] = '\0';
            // The result is ignored because most prefixes exist already. If one really could not
            // be made, the final mkdir fails for want of its parent and reports it.
            mkdir(prefix, 0755);
        }
    }
    return mkdir(path, 0755) == 0 || errno == EEXIST ? 0 : -1;
}

// ---- Parameter records ---------------------------------------------------------------------------

static int read_param(const char* system_dir, save_param* record) {
    std::memset(record, 0, sizeof *record);
    char path[path_size + 16];
    if (!format_path(path, sizeof path, "%s/param.bin", system_dir)) return -1;
    FILE* f = std::fopen(path, "rb");
    if (!f) return -1;
    const size_t got = std::fread(record, 1, sizeof *record, f);
    std::fclose(f);
    struct stat st {};
    // The time shown for a save is the host file's modification time, which replaces the one
    // stored in the record.
    if (stat(path, &st) == 0) record->mtime = st.st_mtim.tv_sec;
    return got == sizeof *record ? 0 : -1;
}

// Writes the record stamped with the current time; false when it could not be written whole, and
// then the record before it is still there.
static bool write_param(const char* system_dir, const save_param& record) {
    // The system directory must exist already, since nothing here creates it.
    char path[path_size + 16];
    if (!format_path(path, sizeof path, "%s/param.bin", system_dir)) return false;
    // The stamp goes into a copy, so the caller's record stays as it was and a time supplied by
    // the guest is not kept.
    save_param stamped = record;
    stamped.mtime = std::time(nullptr);
    return compat_replace_file(path, &stamped, sizeof stamped) == 0;
}

// ---- Mount points --------------------------------------------------------------------------------

// The slot a "/savedata<N>" text names, or -1.
static int slot_of(const char* mount_point) {
    if (mount_point == nullptr || std::strncmp(mount_point, "/savedata", 9) != 0) return -1;
    // Text after the digits is ignored: "/savedata3/x" gives slot 3. A number too large for long
    // comes back as LONG_MAX and fails the range test.
    const long n = std::strtol(mount_point + 9, nullptr, 10);
    // The range test has to come before slots[n] is read. A number in range whose slot is free
    // also gives -1.
    return n >= 0 && n < slot_count && slots[n].in_use ? static_cast<int>(n) : -1;
}

static void slot_mount_point(int slot, char (&out)[24]) {
    std::snprintf(out, sizeof out, "/savedata%d", slot);
}

// Frees a slot and its own mount point; the caller holds the lock.
static void release_slot(int slot) {
    char point[24];
    slot_mount_point(slot, point);
    runtime_file_unmount(point);
    // Pairs with the runtime_exit_write_begin in mount(). This must be read before the slot is
    // cleared, or the begin would never be matched.
    if (slots[slot].writing) runtime_exit_write_end();
    slots[slot] = {};
}

// ---- Guest-callable functions --------------------------------------------------------------------

int32_t save_initialize() {
    initialized = true;
    return 0;
}

int32_t save_terminate() {
    if (!initialized) return SAVE_NOT_INITIALIZED;
    initialized = false;
    return 0;
}

int32_t save_clear_progress() {
    return initialized ? 0 : SAVE_NOT_INITIALIZED;
}

// Progress is always 0: the calls here do their work before they return, so there is no running
// operation to measure.
int32_t save_get_progress(uint32_t* progress) {
    if (!initialized) return SAVE_NOT_INITIALIZED;
    if (!progress) return SAVE_BAD_ARGUMENT;
    *progress = 0;
    return 0;
}

// Reads one member of a guest structure at a byte offset. Copying the bytes avoids alignment and
// aliasing trouble; the caller has to have checked the record for null.
template <typename T>
static T field(const void* record, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
    return value;
}

static int32_t mount_slot(int32_t user_id, const char* requested_title, const char* name, uint32_t mode,
                          void* result, bool writing);

// A mount for writing is one save from mount to unmount: the user's quit lets it finish.
static int32_t mount(int32_t user_id, const char* requested_title, const char* name, uint32_t mode, void* result) {
    // Bit 0 of the mode asks for read-only; every mode without it counts as writing.
    const bool writing = (mode & 1) == 0;
    // Begins before mount_slot because that may already create directories and write a record. A
    // failed mount ends it here; after a successful one, release_slot ends it.
    if (writing) runtime_exit_write_begin();
    const int32_t status = mount_slot(user_id, requested_title, name, mode, result, writing);
    if (writing && status != 0) runtime_exit_write_end();
    return status;
}

// Does the mount itself: checks the request, picks a slot, creates the save if allowed, enters it
// in the mount table and fills in the slot and the result.
static int32_t mount_slot(int32_t user_id, const char* requested_title, const char* name, uint32_t mode,
                          void* result, bool writing) {
    if (!initialized) return SAVE_NOT_INITIALIZED;
    if (user_id < 0) return SAVE_BAD_USER;
    // The name is checked before any path is built from it.
    if (!name || !result || !valid_save_name(name)) return SAVE_BAD_ARGUMENT;
    bool title_ok;
    const char* title = request_title(requested_title, &title_ok);
    if (!title_ok) return SAVE_BAD_ARGUMENT;
    save_paths p;
    if (!build_paths(p, user_id, title, name)) return SAVE_HOST_FAILED;
    const bool exists = is_directory(p.save_dir);
    // Bit 4 means create, and fails on an existing save. Bit 32 means create if missing. With
    // neither, the save must exist: for a missing save mode 1 gives SAVE_NOT_FOUND, mode 32 goes
    // on to create it, and so does mode 4.
    if ((mode & 4) && exists) return SAVE_EXISTS;
    if (!exists && !(mode & 4) && !(mode & 32)) return SAVE_NOT_FOUND;

    // Held from the search for a slot until the slot is filled, so two mounts cannot pick the same
    // slot or mount the same save twice.
    pthread_mutex_lock(&lock);
    int free_slot = -1;
    for (int i = 0; i < slot_count; ++i) {
        // Whole host paths are compared, so saves of the same name under another user or title do
        // not block each other. The loop runs through all slots even after a free one is found,
        // since the save may be mounted in a later one.
        if (slots[i].in_use && std::strcmp(slots[i].save_dir, p.save_dir) == 0) {
            pthread_mutex_unlock(&lock);
            return SAVE_BUSY;
        }
        if (!slots[i].in_use && free_slot < 0) free_slot = i;
    }
    int32_t failure = free_slot < 0 ? SAVE_NO_SLOT : 0;
    // Reached only with a free slot, so a full slot table leaves nothing new on the host. A new
    // save starts with a zeroed record, so later reads of its parameters find a whole param.bin.
    if (!failure && !exists && (make_dirs(p.save_dir) != 0 || make_dirs(p.system_dir) != 0 ||
                                !write_param(p.system_dir, save_param{}))) {
        failure = SAVE_HOST_FAILED;
    }
    char point[24];
    if (!failure) {
        slot_mount_point(free_slot, point);
        // The mount table is shared with the other guest mounts: a full one fails the mount.
        if (runtime_file_mount(point, p.save_dir) != 0) failure = SAVE_HOST_FAILED;
    }
    if (failure) {
        pthread_mutex_unlock(&lock);
        return failure;
    }
    // The slot is marked in use only now that the mount has succeeded, so the failure paths above
    // have no slot to give back.
    save_slot& slot = slots[free_slot];
    slot.in_use = 1;
    slot.writing = writing ? 1 : 0;
    std::memcpy(slot.save_dir, p.save_dir, path_size);
    std::memcpy(slot.system_dir, p.system_dir, path_size);
    uint8_t* out = static_cast<uint8_t*>(result);
    // The result is 64 bytes: the mount point text at 0 and a word at 28 that is 1 for a newly
    // created save, else 0. The longest text, "/savedata15", takes 12 bytes and stays clear of
    // that word.
    std::memset(out, 0, 64);
    std::memcpy(out, point, std::strlen(point) + 1);
    const uint32_t status = exists ? 0 : 1;
    std::memcpy(out + 28, &status, 4);
    ++mounts_done;
    pthread_mutex_unlock(&lock);
    std::printf("Runtime: save data '%s' mounted at %s (%s%s)\n", name, point, exists ? "existing" : "created",
                (mode & 1) ? ", read-only" : "");
    return 0;
}

// This request holds the user at 0, the title at 8, the name at 16 and the mode at 40.
int32_t save_mount(const void* request, void* result) {
    if (!request) return SAVE_BAD_ARGUMENT;
    return mount(field<int32_t>(request, 0), field<const char*>(request, 8), field<const char*>(request, 16),
                 field<uint32_t>(request, 40), result);
}

// This form has no title, so the configured one is used; the name is at 8 and the mode at 24.
int32_t save_mount2(const void* request, void* result) {
    if (!request) return SAVE_BAD_ARGUMENT;
    return mount(field<int32_t>(request, 0), nullptr, field<const char*>(request, 8), field<uint32_t>(request, 24),
                 result);
}

// Also ends the pending write of a save mounted for writing. A second unmount of the same point
// finds the slot free and returns SAVE_NOT_FOUND.
int32_t save_umount(const char* mount_point) {
    if (!initialized) return SAVE_NOT_INITIALIZED;
    pthread_mutex_lock(&lock);
    const int slot = slot_of(mount_point);
    if (slot >= 0) release_slot(slot);
    pthread_mutex_unlock(&lock);
    return slot >= 0 ? 0 : SAVE_NOT_FOUND;
}

// The text field of a parameter type (1 title, 2 subtitle, 3 detail), or null.
static char* text_field(save_param& record, uint32_t type, size_t* width) {
    switch (type) {
    case 1: *width = sizeof record.title; return record.title;
    case 2: *width = sizeof record.subtitle; return record.subtitle;
    case 3: *width = sizeof record.detail; return record.detail;
    default: return nullptr;
    }
}

static int32_t apply_param(save_param& record, uint32_t type, const void* buffer, uint64_t size) {
    size_t width = 0;
    if (char* text = text_field(record, type, &width)) {
        // The precision keeps snprintf from reading past `size` bytes, so the guest text needs no
        // terminator. With a 128-byte title and a size of 200, precision is 128 and at most 127
        // characters are stored; a size of 0 empties the text.
        const int precision = size < width ? static_cast<int>(size) : static_cast<int>(width);
        std::snprintf(text, width, "%.*s", precision, static_cast<const char*>(buffer));
        return 0;
    }
    // Type 0 replaces the whole record. A shorter buffer is refused instead of being read past its
    // end.
    if (type == 0 && size >= sizeof record) {
        std::memcpy(&record, buffer, sizeof record);
        return 0;
    }
    if (type == 4 && size >= 4) {
        std::memcpy(&record.user_param, buffer, 4);
        return 0;
    }
    return SAVE_BAD_ARGUMENT;
}

// Changes one parameter by reading the record, altering it and writing it back, all under the lock
// so that two changes to a save cannot lose one another.
int32_t save_set_param(const char* mount_point, uint32_t type, const void* buffer, uint64_t size) {
    if (!initialized) return SAVE_NOT_INITIALIZED;
    if (!buffer) return SAVE_BAD_ARGUMENT;
    pthread_mutex_lock(&lock);
    const int slot = slot_of(mount_point);
    int32_t result = SAVE_NOT_MOUNTED;
    if (slot >= 0) {
        save_param record;
        // A failed read does not fail the call: the change then goes onto the zeros or partial
        // data that read_param left.
        read_param(slots[slot].system_dir, &record);
        result = type > 4 ? SAVE_BAD_ARGUMENT : apply_param(record, type, buffer, size);
        if (result == 0 && !write_param(slots[slot].system_dir, record)) result = SAVE_HOST_FAILED;
    }
    pthread_mutex_unlock(&lock);
    return result;
}

// The icon structure has the data pointer at 0 and its byte count at 16. The image is stored as
// given, without a look at its format.
int32_t save_icon(const char* mount_point, const void* icon) {
    if (!initialized) return SAVE_NOT_INITIALIZED;
    if (!icon || !field<const void*>(icon, 0)) return SAVE_BAD_ARGUMENT;
    const void* data = field<const void*>(icon, 0);
    const uint64_t size = field<uint64_t>(icon, 16);
    pthread_mutex_lock(&lock);
    const int slot = slot_of(mount_point);
    int32_t result = SAVE_NOT_MOUNTED;
    char path[path_size + 16];
    if (slot >= 0) {
        const bool fits = format_path(path, sizeof path, "%s/icon0.png", slots[slot].system_dir);
        result = fits && compat_replace_file(path, data, size) == 0 ? 0 : SAVE_HOST_FAILED;
    }
    pthread_mutex_unlock(&lock);
    return result;
}

// Deletes a save, mounted or not. The request holds the user at 0, the title at 8 and the name at
// 16; both names are checked first because whole directory trees are removed at the paths built
// from them.
int32_t save_delete(const void* request) {
    if (!initialized) return SAVE_NOT_INITIALIZED;
    if (!request) return SAVE_BAD_ARGUMENT;
    const char* name = field<const char*>(request, 16);
    if (!name || !valid_save_name(name)) return SAVE_BAD_ARGUMENT;
    bool title_ok;
    const char* title = request_title(field<const char*>(request, 8), &title_ok);
    if (!title_ok) return SAVE_BAD_ARGUMENT;
    save_paths p;
    if (!build_paths(p, field<int32_t>(request, 0), title, name)) return SAVE_HOST_FAILED;
    struct stat st {};
    if (stat(p.save_dir, &st) != 0) return SAVE_NOT_FOUND;
    // A mounted save loses its slot and its mount with the directory.
    pthread_mutex_lock(&lock);
    for (int i = 0; i < slot_count; ++i) {
        // Besides the mount, this ends the pending write of a save open for writing, which no
        // later unmount could do once the slot is gone.
        if (slots[i].in_use && std::strcmp(slots[i].save_dir, p.save_dir) == 0) release_slot(i);
    }
    pthread_mutex_unlock(&lock);
    compat_remove_tree(p.save_dir);
    compat_remove_tree(p.system_dir);
    std::printf("Runtime: save data '%s' deleted\n", name);
    return 0;
}

int32_t save_get_param(const char* mount_point, uint32_t type, void* buffer, uint64_t size, uint64_t* written) {
    if (!initialized) return SAVE_NOT_INITIALIZED;
    // A size of 0 is refused here because the text branch computes size - 1, which would wrap
    // around.
    if (type > 5 || !buffer || size == 0) return SAVE_BAD_ARGUMENT;
    pthread_mutex_lock(&lock);
    const int slot = slot_of(mount_point);
    save_param record;
    // Only the read of the file needs the lock; the copying below works on the local record.
    int32_t result = slot < 0 ? SAVE_NOT_MOUNTED : read_param(slots[slot].system_dir, &record) != 0 ? SAVE_HOST_FAILED : 0;
    pthread_mutex_unlock(&lock);
    if (result) return result;
    size_t width = 0;
    uint64_t count = 0;
    if (const char* text = text_field(record, type, &width)) {
        // One byte is kept for the terminator, and the field's width bounds the scan should the
        // stored text have none. For the title "Slot A" and a size of 4 the limit is 3: the guest
        // gets "Slo" and a count of 4, terminator included.
        const size_t limit = size - 1 < width ? static_cast<size_t>(size - 1) : width;
        count = strnlen(text, limit);
        std::memcpy(buffer, text, count);
        static_cast<char*>(buffer)[count] = '\0';
        count += 1;
    } else {
        // Indexed by type: 0 is the whole record, 4 user_param at 1280, 5 mtime at 1288. The zeros
        // for 1 to 3 are never used, as those types take the text branch. The numbers must follow
        // any change to save_param.
        const size_t offsets[] = {0, 0, 0, 0, 1280, 1288};
        const uint64_t sizes[] = {sizeof record, 0, 0, 0, 4, 8};
        if (size < sizes[type]) return SAVE_BAD_ARGUMENT;
        count = sizes[type];
        std::memcpy(buffer, reinterpret_cast<const uint8_t*>(&record) + offsets[type], count);
    }
    if (written) *written = count;
    return 0;
}

// ---- Directory search ----------------------------------------------------------------------------

// '%' matches any run of characters, '_' one character, anything else itself. Backtracks only to the
// last '%', so the cost stays linear in the pattern for each name position.
static bool like(const char* name, const char* pattern) {
    const char* star = nullptr;  // just past the last '%'
    const char* star_name = nullptr;
    while (*name) {
        if (*pattern == '%') {
            star = ++pattern;
            star_name = name;
        } else if (*pattern && (*pattern == '_' || *pattern == *name)) {
            ++pattern;
            ++name;
        } else if (star) {
            // On a mismatch the last '%' swallows one more character of the name and the pattern
            // resumes just behind it.
            pattern = star;
            name = ++star_name;
        } else {
            return false;
        }
    }
    while (*pattern == '%') ++pattern;
    // The name is used up, so what is left of the pattern may be nothing but '%'.
    return *pattern == '\0';
}

// A hit is kept as a copy, so it can be sorted and handed out after the directory is closed.
struct search_entry {
    char name[32];
    save_param param;
};

// Negative, zero or positive like strcmp. Key 1 sorts by user_param, key 3 by time, any other key
// by name. The values are compared, not subtracted, so large differences cannot overflow.
static int compare(const search_entry& a, const search_entry& b, uint32_t key) {
    if (key == 1) return a.param.user_param < b.param.user_param ? -1 : a.param.user_param > b.param.user_param;
    if (key == 3) return a.param.mtime < b.param.mtime ? -1 : a.param.mtime > b.param.mtime;
    return std::strcmp(a.name, b.name);
}

static bool is_system_dir(const char* name, size_t length) {
    // At least 9 characters: the 8 of the suffix and one of a save's name before it.
    return length >= 9 && std::strcmp(name + length - 8, ".sce_sys") == 0;
}

// Lists the saves of a title. The condition holds the user at 0, the title at 8, the pattern at
// 16, the sort key at 24 and the order at 28.
int32_t save_search(const void* condition, void* result) {
    if (!initialized) return SAVE_NOT_INITIALIZED;
    if (!condition || !result) return SAVE_BAD_ARGUMENT;
    bool title_ok;
    const char* title = request_title(field<const char*>(condition, 8), &title_ok);
    if (!title_ok) return SAVE_BAD_ARGUMENT;
    const char* pattern = field<const char*>(condition, 16);
    const uint32_t key = field<uint32_t>(condition, 24), order = field<uint32_t>(condition, 28);
    uint8_t* out = static_cast<uint8_t*>(result);
    std::vector<search_entry> entries;
    char root[path_size];
    // A title directory that cannot be opened, as before the first save, is no error: the search
    // succeeds with 0 hits.
    DIR* dir = save_root(root, field<int32_t>(condition, 0), title) ? opendir(root) : nullptr;
    if (dir) {
        entries.reserve(16);
        while (dirent* e = readdir(dir)) {
            const size_t length = std::strlen(e->d_name);
            // Leaves out "." and "..", other hidden entries, system directories and names that
            // would not fit the 32-byte field with their terminator.
            if (e->d_name[0] == '.' || length >= 32 || is_system_dir(e->d_name, length)) continue;
            if (pattern && pattern[0] && !like(e->d_name, pattern)) continue;
            search_entry entry{};
            std::memcpy(entry.name, e->d_name, length + 1);
            char system_dir[path_size];
            if (format_path(system_dir, sizeof system_dir, "%s/%s.sce_sys", root, e->d_name)) {
                // The result is ignored, so a save with no readable record is still listed, with
                // zeros or what could be read.
                read_param(system_dir, &entry.param);
            }
            entries.push_back(entry);
        }
        closedir(dir);
    }
    std::sort(entries.begin(), entries.end(), [&](const search_entry& a, const search_entry& b) {
        const int c = compare(a, b, key);
        // Order 0 is ascending, anything else descending. Both tests are strict, as std::sort
        // requires; `<=` would break it on equal keys.
        return order == 0 ? c < 0 : c > 0;
    });
    const uint32_t hits = static_cast<uint32_t>(entries.size());
    const uint32_t capacity = field<uint32_t>(result, 16);
    // With 20 hits and a capacity of 16, 16 entries are written, while the result reports 20 at
    // offset 0 and 16 at offset 20.
    const uint32_t set = hits < capacity ? hits : capacity;
    uint8_t* names = field<uint8_t*>(result, 8);
    uint8_t* params = field<uint8_t*>(result, 24);
    uint8_t* infos = field<uint8_t*>(result, 32);
    for (uint32_t i = 0; i < set; ++i) {
        // Each output array is optional. The entry was zeroed before its name was copied in, so
        // the bytes behind the name are zeros.
        if (names) std::memcpy(names + i * 32, entries[i].name, 32);
        if (params) std::memcpy(params + i * sizeof(save_param), &entries[i].param, sizeof(save_param));
        if (infos) {
            uint8_t* info = infos + i * 48;
            std::memset(info, 0, 48);
            // The same two fixed counts go to every entry; the host's real space is not consulted.
            const uint64_t blocks = 32768, free_blocks = 16384;
            std::memcpy(info, &blocks, 8);
            std::memcpy(info + 8, &free_blocks, 8);
        }
    }
    std::memcpy(out, &hits, 4);
    std::memcpy(out + 20, &set, 4);
    return 0;
}

// ---- Save-data memory ----------------------------------------------------------------------------

int32_t memory_setup(int32_t user_id, uint64_t size, const save_param* record) {
    if (!initialized) return SAVE_NOT_INITIALIZED;
    if (size == 0) return SAVE_BAD_ARGUMENT;
    char root[path_size], dir[path_size];
    if (!save_root(root, user_id, title_id) || !format_path(dir, sizeof dir, "%s.memory", root)) {
        return SAVE_HOST_FAILED;
    }
    if (make_dirs(dir) != 0) return SAVE_HOST_FAILED;
    pthread_mutex_lock(&lock);
    int32_t result = SAVE_HOST_FAILED;
    if (format_path(memory_path, sizeof memory_path, "%s/memory.dat", dir)) {
        const int fd = open(memory_path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        struct stat st {};
        // The file only ever grows: a 4096-byte file set up with 1024 keeps all its bytes, but
        // only the first 1024 can be reached. Bytes added by ftruncate read as zeros.
        if (fd >= 0 && fstat(fd, &st) == 0 &&
            (static_cast<uint64_t>(st.st_size) >= size || ftruncate(fd, static_cast<off_t>(size)) == 0)) {
            memory_size = size;
            result = 0;
        }
        if (fd >= 0) close(fd);
    }
    if (result == 0 && record) write_param(dir, *record);  // a record that cannot be written is silent
    pthread_mutex_unlock(&lock);
    if (result == 0) std::printf("Runtime: save data memory ready (%llu bytes)\n", static_cast<unsigned long long>(size));
    return result;
}

// Common path of both memory calls. The file is opened anew for each transfer, so no descriptor is
// held between calls.
static int32_t memory_io(void* buffer, uint64_t size, int64_t offset, bool write) {
    if (!initialized) return SAVE_NOT_INITIALIZED;
    if (!buffer || offset < 0) return SAVE_BAD_ARGUMENT;
    pthread_mutex_lock(&lock);
    int32_t result = 0;
    if (memory_size == 0) {
        result = SAVE_NO_MEMORY;
    } else if (size > memory_size || static_cast<uint64_t>(offset) > memory_size - size) {
        result = SAVE_BAD_ARGUMENT;
    } else {
        const int fd = open(memory_path, O_RDWR | O_CLOEXEC);
        const ssize_t moved = fd < 0 ? -1
                              : write ? compat_pwrite(fd, buffer, size, offset)
                                      : compat_pread(fd, buffer, size, offset);
        if (fd >= 0) close(fd);
        // A short transfer counts as a failure too, so success means every byte was moved.
        if (moved < 0 || static_cast<uint64_t>(moved) != size) {
            result = SAVE_HOST_FAILED;
        } else if (write) {
            ++memory_writes;
        }
    }
    pthread_mutex_unlock(&lock);
    return result;
}

// The user argument is not looked at: the transfer goes to the file memory_setup chose.
int32_t memory_get(int32_t, void* buffer, uint64_t size, int64_t offset) {
    return memory_io(buffer, size, offset, false);
}

int32_t memory_set(int32_t, const void* buffer, uint64_t size, int64_t offset) {
    // The cast only fits the shared signature; with `write` set the buffer is just passed on to
    // compat_pwrite.
    return memory_io(const_cast<void*>(buffer), size, offset, true);
}

// ---- Host functions for the rest of the system ---------------------------------------------------

void runtime_savedata_configure(const char* title) {
    if (title == nullptr || title[0] == '\0') return;
    char cut[16];
    std::snprintf(cut, sizeof cut, "%s", title);
    // The cut text is what must be checked, because cutting to 15 characters can itself produce a
    // forbidden ending.
    if (!valid_title(cut)) {
        std::printf("Runtime: save data title '%s' is not a plain name; saves use UNKNOWN\n", cut);
        return;
    }
    std::memcpy(title_id, cut, sizeof title_id);
}

// Needs neither save_initialize nor a mount. With a refused name the record is left untouched;
// after a failed read it is zeroed or partly filled.
int runtime_savedata_param(int32_t user_id, const char* name, save_param* record) {
    save_paths p;
    if (!name || !valid_save_name(name) || !build_paths(p, user_id, title_id, name)) return -1;
    return read_param(p.system_dir, record);
}

int runtime_savedata_icon(int32_t user_id, const char* name, char* buffer, uint64_t size) {
    save_paths p;
    if (!name || !valid_save_name(name) || !build_paths(p, user_id, title_id, name)) return -1;
    // Only the path is formed; 0 does not mean that an icon file exists there.
    return format_path(buffer, size, "%s/icon0.png", p.system_dir) ? 0 : -1;
}

// ---- Resolver and report -------------------------------------------------------------------------

#define EXPORT(name, function) {name, reinterpret_cast<void*>(&function)}
// Maps import names to the functions above. The cast drops the signatures, so the compiler cannot
// notice when a function's parameters no longer match what the guest passes.
static const runtime_export exports[] = {
    EXPORT("sceSaveDataInitialize", save_initialize),
    EXPORT("sceSaveDataInitialize2", save_initialize),
    EXPORT("sceSaveDataInitialize3", save_initialize),
    EXPORT("sceSaveDataTerminate", save_terminate),
    EXPORT("sceSaveDataClearProgress", save_clear_progress),
    EXPORT("sceSaveDataGetProgress", save_get_progress),
    EXPORT("sceSaveDataMount", save_mount),
    EXPORT("sceSaveDataMount2", save_mount2),
    EXPORT("sceSaveDataUmount", save_umount),
    EXPORT("sceSaveDataSetParam", save_set_param),
    EXPORT("sceSaveDataSaveIcon", save_icon),
    EXPORT("sceSaveDataDelete", save_delete),
    EXPORT("sceSaveDataGetParam", save_get_param),
    EXPORT("sceSaveDataDirNameSearch", save_search),
    EXPORT("sceSaveDataSetupSaveDataMemory", memory_setup),
    EXPORT("sceSaveDataGetSaveDataMemory", memory_get),
    EXPORT("sceSaveDataSetSaveDataMemory", memory_set),
};
#undef EXPORT

void* runtime_savedata_resolve(const char* key) {
    return runtime_lookup(exports, sizeof exports / sizeof exports[0], key);
}

void runtime_savedata_report() {
    // The counters change under this lock, so taking it gives a consistent pair.
    pthread_mutex_lock(&lock);
    std::printf("Runtime: save data mounts=%zu, memory writes=%zu\n", mounts_done, memory_writes);
    pthread_mutex_unlock(&lock);
}
