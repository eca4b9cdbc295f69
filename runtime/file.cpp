// The file unit: guest path prefixes mounted on host directories, the translation of guest paths,
// a fixed table of guest descriptors over host descriptors and in-memory directory listings, and the
// console's file calls in the console and the POSIX flavour.
//
// Guest path names come from the game: a translation never leaves the mount it matched (".."
// components are refused). Symbolic links inside a mounted host directory are followed; what they
// point at is the host user's choice.
#include "runtime/file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/file_io.h"
#include "runtime/exit.h"
#include "runtime/imports.h"
#include "runtime/jump_buffer.h"
#include "runtime/kernel_misc.h"
#include "runtime/startup.h"
#include "runtime/thread.h"

namespace {

// ---- state ----------------------------------------------------------------------------------------

constexpr size_t prefix_capacity = 64;
// Bounds include the closing NUL, so a host directory may be 511 characters long.
// runtime_file_mount refuses a longer one, while copy_text would cut it without a word.
constexpr size_t host_path_capacity = 512;
constexpr size_t guest_path_capacity = 1024;  // a normalised guest path: 1023 characters
// Sized so that joining cannot overflow it: a host directory of at most 511 characters plus a
// remainder of at most 1023 makes 1534, which fits in 1536 with its NUL. A change to either bound
// carries over by itself.
constexpr size_t translated_capacity = host_path_capacity + guest_path_capacity;
constexpr size_t entry_path_capacity = 512;
// Guest descriptors 0 to 2 stand for the host's standard streams and have no table entry, so the
// search for a free slot starts at 3.
constexpr int first_descriptor = 3;
// Must stay a power of two, since touch_range finds the next page by masking with touch_step - 1,
// and must not exceed the host's page size, or pages would be skipped.
constexpr uint64_t touch_step = 4096;
constexpr int mod_trace_line_limit = 32;
constexpr size_t mod_trace_path_limit = 260;

// One prefix and the directory behind it. The prefix carries no trailing slash, because
// `continues` wants the path's end or a slash directly after it.
struct mount_entry {
    char guest[prefix_capacity];
    char host[host_path_capacity];
};

// A directory as listed when it was opened: names with their NULs one after another, with each
// name's offset and type (4 directory, 8 regular file, 0 anything else).
struct dir_listing {
    // One growing block. It may move when it grows, which is why names are found through `offsets`
    // and not through stored pointers.
    char* names;
    size_t names_used;
    size_t names_capacity;
    // `offsets` and `types` run in parallel and grow together: index i in both describes the same
    // name. `capacity` counts their elements, whereas `names_capacity` counts bytes.
    size_t* offsets;
    uint8_t* types;
    size_t count;
    size_t capacity;
};

// An entry passes through three states: free (`used` 0, `users` 0), open (`used` 1), and closed
// with calls still running (`used` 0, `users` above 0). In the last state the guest already gets
// EBADF, but the host descriptor stays valid for the calls that hold it. `listing` is set for a
// directory and null for a file, and the calls below tell the two apart by it.
struct file_entry {
    int used;             // 1 while the guest descriptor is open
    int host_fd;          // for a directory, a descriptor held for its status only
    dir_listing* listing;
    uint64_t position;    // next listing index of a directory
    uint32_t users;       // calls using host_fd right now; the entry is reused only at 0
    char path[entry_path_capacity];
};

// Not recursive: functions that take it, such as translate or drop_file, must not be called while
// it is held. Host opens, reads, writes and closes run outside it, so a slow transfer does not
// stop other descriptors.
std::mutex lock;  // mounts, user_root and the descriptor table
// Entries 0 to mount_count - 1 are in use without gaps, and their prefixes are distinct, since
// runtime_file_mount replaces the directory of a prefix it already has.
mount_entry mounts[file_mount_capacity];
int mount_count;
// This default holds until runtime_file_configure stores the configured directory.
char user_root[host_path_capacity] = "user";
// Indexed by the guest descriptor itself. An entry that was not opened yet is all zeros, so its
// `host_fd` reads 0, a valid host descriptor: test `used`, not `host_fd`, to learn whether a slot
// is open.
file_entry files[file_descriptor_capacity];

// Totals for runtime_file_report, atomic because transfers count outside `lock`.
std::atomic<uint64_t> opens, reads, bytes_read, writes, missing;
std::atomic<int> mod_trace_lines;

// ---- helpers --------------------------------------------------------------------------------------

void copy_text(char* out, size_t capacity, const char* text) {
    // The text goes in as an argument, never as the format, so a percent sign in a guest path is
    // copied as it is. Text that does not fit is cut and still ends in a NUL; callers for whom a
    // cut matters check the length first.
    std::snprintf(out, capacity, "%s", text);
}

// Turns a worker's result into the console flavour. Workers return a negative host errno on
// failure; this maps it to the guest's number and puts it in the low bits of an error code. A
// guest errno of 2 gives 0x80020002.
int64_t kernel_result(int64_t result) {
    if (result >= 0) {
        return result;
    }
    const uint32_t code = 0x80020000u | static_cast<uint32_t>(runtime_guest_errno(static_cast<int>(-result)));
    // Going through int32_t sign-extends the code, so the 64-bit result is negative as well
    // (0xFFFFFFFF80020002) and a guest testing for less than 0 sees the failure in either width.
    return static_cast<int32_t>(code);
}

// The POSIX flavour of the same conversion: the guest's errno number goes to the place
// runtime_errno gives, and the caller gets -1. On success that place is left untouched.
int64_t posix_result(int64_t result) {
    if (result >= 0) {
        return result;
    }
    *runtime_errno() = runtime_guest_errno(static_cast<int>(-result));
    return -1;
}

// The environment is read once, at the first call, and the answer kept; a later change of the
// variable has no effect.
bool audio_trace() {
    static const bool on = [] {
        const char* value = std::getenv("ORVEX_AUDIO_TRACE");
        return value != nullptr && value[0] == '1';
    }();
    return on;
}

// A guest path component ".." anywhere in the path.
bool has_parent_reference(const char* path) {
    // Steps through the occurrences of ".." and accepts one only as a whole component.
    // "/data/../x" and "/data/.." are caught, while "/data/a..b" and "/data/..." pass, since there
    // a neighbour is neither a slash nor an end.
    for (const char* p = path; (p = std::strstr(p, "..")) != nullptr; p += 2) {
        const bool starts = p == path || p[-1] == '/';
        const bool ends = p[2] == '\0' || p[2] == '/';
        if (starts && ends) {
            return true;
        }
    }
    return false;
}

// `prefix` followed by the end or a slash.
bool continues(const char* path, const char* prefix) {
    // Comparing the prefix alone would let "/app0" cover "/app01/x". The character after the
    // prefix decides: "/app0" and "/app0/x" match, "/app01" does not. Reading path[length] is
    // within bounds because strncmp has already found that many equal characters.
    const size_t length = std::strlen(prefix);
    return std::strncmp(path, prefix, length) == 0 && (path[length] == '\0' || path[length] == '/');
}

// Relative paths, /app0 and /hostapp are the game's own files.
bool read_only_area(const char* path) {
    // A null path counts as not read-only here; the callers pass it on to translate, which answers
    // ENOENT.
    return path != nullptr && (path[0] != '/' || continues(path, "/app0") || continues(path, "/hostapp"));
}

// The mount covering `path` (longest prefix at a component boundary; the first of equal ones), or
// -1. Caller holds `lock`.
int find_mount(const char* path) {
    int best = -1;
    size_t best_length = 0;
    for (int i = 0; i < mount_count; ++i) {
        const size_t length = std::strlen(mounts[i].guest);
        // The test for best < 0 lets even an empty prefix become the first match. After that a
        // strictly greater length is needed: with "/data" and "/data/save" mounted, "/data/save/a"
        // goes to the second, whatever their order in the table.
        if ((best < 0 || length > best_length) && continues(path, mounts[i].guest)) {
            best = i;
            best_length = length;
        }
    }
    return best;
}

// Builds the host path for a guest path. Returns 0 or a positive host errno, which the workers
// negate. The steps are ordered: complete the path, refuse one that is too long, refuse "..", and
// only then look for a mount. The result is a copy, so a later unmount does not disturb a caller
// that already has it.
int translate(const char* guest_path, char* out, size_t out_size) {
    if (guest_path == nullptr || guest_path[0] == '\0') {
        return ENOENT;
    }
    char path[guest_path_capacity];
    // A relative path is taken below /app0: "data.bin" becomes "/app0/data.bin". The length test
    // below covers both forms, because snprintf returns the length the whole text would have had.
    const int length = guest_path[0] == '/' ? std::snprintf(path, sizeof path, "%s", guest_path)
                                            : std::snprintf(path, sizeof path, "/app0/%s", guest_path);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
        return ENAMETOOLONG;  // a shortened path would name another file
    }
    if (has_parent_reference(path)) {
        return EACCES;
    }
    // Held until the host directory has been copied into `out`, since another thread may replace
    // or move mount entries.
    std::lock_guard guard(lock);
    const int mount = find_mount(path);
    if (mount < 0) {
        std::fprintf(stderr, "Runtime: no mount for guest path %s\n", path);
        return ENOENT;
    }
    // What follows the prefix is empty or starts with a slash, so the two parts join without a
    // separator: with /app0 on "game", "/app0/a/b" gives "game/a/b" and "/app0" gives "game".
    const char* rest = path + std::strlen(mounts[mount].guest);
    // A null `out` is turned into a negative length and leaves through the same error as a buffer
    // that is too small.
    const int written = out == nullptr ? -1 : std::snprintf(out, out_size, "%s%s", mounts[mount].host, rest);
    if (written < 0 || static_cast<size_t>(written) >= out_size) {
        return ENAMETOOLONG;
    }
    return 0;
}

// Does not return, so `grow` and list_directory need no failure path. _Exit runs no exit handlers
// and need not flush the streams, hence the explicit flush before it.
[[noreturn]] void out_of_listing_memory() {
    std::fputs("Out of memory listing directory\n", stderr);
    std::fflush(nullptr);
    std::_Exit(exit_code_error);
}

// Callers may assign the result straight over the old pointer: the usual loss of the old block on
// a failed realloc does not arise, because failure ends the process. A null block makes it a first
// allocation.
void* grow(void* block, size_t bytes) {
    void* grown = std::realloc(block, bytes);
    if (grown == nullptr) {
        out_of_listing_memory();
    }
    return grown;
}

// Takes null, so release_resources can pass on the listing of a plain file without a test.
void free_listing(dir_listing* listing) {
    if (listing != nullptr) {
        std::free(listing->names);
        std::free(listing->offsets);
        std::free(listing->types);
        std::free(listing);
    }
}

// Flag 0 makes fstatat follow symbolic links, so a link to a directory is listed as type 4, in
// line with do_open, which also follows it. A link whose target is gone gives 0.
uint8_t entry_type(int directory_fd, const char* name) {
    struct stat st;
    if (fstatat(directory_fd, name, &st, 0) != 0) {
        return 0;
    }
    return S_ISDIR(st.st_mode) ? 4 : S_ISREG(st.st_mode) ? 8 : 0;
}

// Adds one name at the end, growing the arrays as needed. Capacities double, so a large directory
// costs few reallocations.
void append_entry(dir_listing* listing, const char* name, uint8_t type) {
    if (listing->count == listing->capacity) {
        listing->capacity = listing->capacity == 0 ? 64 : listing->capacity * 2;
        listing->offsets = static_cast<size_t*>(grow(listing->offsets, listing->capacity * sizeof(size_t)));
        listing->types = static_cast<uint8_t*>(grow(listing->types, listing->capacity));
    }
    const size_t size = std::strlen(name) + 1;
    if (listing->names_used + size > listing->names_capacity) {
        // Worked from the size needed, not from the old capacity, so a single step is enough for a
        // name of any length. For a first name "." (2 bytes) the block becomes 4 bytes; ".." then
        // needs 5 and makes it 10.
        listing->names_capacity = (listing->names_used + size) * 2;
        listing->names = static_cast<char*>(grow(listing->names, listing->names_capacity));
    }
    std::memcpy(listing->names + listing->names_used, name, size);
    listing->offsets[listing->count] = listing->names_used;
    listing->types[listing->count] = type;
    listing->names_used += size;
    listing->count += 1;
}

// The directory's entries in the host's order, "." and ".." included; null when it cannot be read.
dir_listing* list_directory(const char* host_path) {
    DIR* directory = opendir(host_path);
    if (directory == nullptr) {
        return nullptr;
    }
    // The zeros from calloc matter: append_entry relies on null blocks and zero capacities for its
    // first growth.
    auto* listing = static_cast<dir_listing*>(std::calloc(1, sizeof(dir_listing)));
    if (listing == nullptr) {
        out_of_listing_memory();
    }
    while (const dirent* entry = readdir(directory)) {
        // Types are found now, relative to the open directory, so do_getdents later needs no host
        // call and the guest sees one consistent snapshot even if the directory changes.
        append_entry(listing, entry->d_name, entry_type(dirfd(directory), entry->d_name));
    }
    closedir(directory);
    return listing;
}

// One byte of every 4 KiB page from `first` to `last`: an atomic or of zero, which changes nothing
// even while another thread writes the same byte, or a plain load.
[[gnu::noinline]] void touch_range(uintptr_t first, uintptr_t last, bool for_write) {
    // The first byte touched is `first` itself and the later ones are page starts. For 0x1FFE to
    // 0x2001 that means 0x1FFE and 0x2000; the next step, 0x3000, lies past `last`. No byte
    // outside the range is touched, which matters where the neighbouring page is not accessible.
    for (uintptr_t p = first;;) {
        if (for_write) {
            asm volatile("lock orb $0, (%0)" : : "r"(p) : "memory");
        } else {
            asm volatile("movb (%0), %%al" : : "r"(p) : "al", "memory");
        }
        const uintptr_t next = (p & ~(touch_step - 1)) + touch_step;
        // `next` wraps to 0 after the highest page of the address space; without that test the
        // loop would start again from the bottom.
        if (next == 0 || next > last) {
            return;
        }
        p = next;
    }
}

// Makes every page of [buffer, buffer + length) writable (or readable) through the ordinary fault
// path before a host call transfers into (or out of) it: the kernel fails a system call on a
// protected page instead of faulting, so pages the GPU side protects to track writes are resolved
// here first. False when a page is not accessible at all.
bool touch_pages(const void* buffer, uint64_t length, bool for_write) {
    // Works together with access_violation in fault.cpp. A fault on a page the GPU side tracks is
    // resolved there and the touch repeated; otherwise the handler jumps to the recovery point set
    // here, and orvex_setjmp returns a second time with 1.
    const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
    // Must come before the next test, where length - 1 would wrap for 0.
    if (length == 0) {
        return true;
    }
    // Refuses a range that runs past the end of the address space. Comparing length - 1 lets a
    // range ending exactly at the last byte through.
    if (length - 1 > UINTPTR_MAX - start) {
        return false;
    }
    OrvexJumpBuffer recovery;
    // An outer recovery point may already be set on entry. It is put back on both ways out;
    // leaving `recovery` in place would make a later fault jump into a stack frame that has ended.
    OrvexJumpBuffer* const outer = runtime_fault_recover;
    runtime_fault_recover = &recovery;
    if (orvex_setjmp(&recovery) != 0) {
        runtime_fault_recover = outer;
        return false;
    }
    touch_range(start, start + (length - 1), for_write);
    runtime_fault_recover = outer;
    return true;
}

// ---- descriptors ----------------------------------------------------------------------------------

bool table_descriptor(int fd) {
    // True for the numbers that index `files`; whether the entry is open is a separate test under
    // `lock`.
    return fd >= first_descriptor && fd < file_descriptor_capacity;
}

// Takes the entry's host descriptor, the listing and the path out of a closed entry that nothing
// uses any more, leaving it free. Caller holds `lock`; the host descriptor is closed outside it.
void take_resources(file_entry& entry, int* host_fd, dir_listing** listing) {
    *host_fd = entry.host_fd;
    *listing = entry.listing;
    // Back to "nothing owned", so the resources have exactly one owner from here on: the caller,
    // who hands them to release_resources.
    entry.host_fd = -1;
    entry.listing = nullptr;
    entry.position = 0;
    entry.path[0] = '\0';
}

// The second half of take_resources, to be called after `lock` is released. With -1 and null it
// does nothing, so do_close and drop_file call it in either case.
void release_resources(int host_fd, dir_listing* listing) {
    if (host_fd >= 0) {
        close(host_fd);
    }
    free_listing(listing);
}

// A host descriptor held for one call: the standard streams as they are, table files with their
// entry's user count raised so that a racing close leaves the host descriptor open until the call
// is done.
struct held_file {
    // Copied under `lock`. It stays valid after the lock is released because the entry's user
    // count is raised.
    int host_fd;
    int entry;  // -1 for a standard stream
};

// A success must be paired with one drop_file; a missed one would keep the slot from being reused
// and, after a close, the host descriptor open.
int hold_file(int fd, held_file* held) {
    if (fd >= 0 && fd < first_descriptor) {
        *held = {fd, -1};
        return 0;
    }
    if (!table_descriptor(fd)) {
        return -EBADF;
    }
    std::lock_guard guard(lock);
    file_entry& entry = files[fd];
    // A directory is refused like a closed descriptor, so reading, writing, truncating or syncing
    // one gives EBADF. do_fstat and do_lseek, which do accept directories, raise the count
    // themselves.
    if (!entry.used || entry.listing != nullptr) {
        return -EBADF;
    }
    entry.users += 1;
    *held = {entry.host_fd, fd};
    return 0;
}

// The last user of an entry that was closed meanwhile does the cleanup do_close had to leave.
// Example: a read holds fd 5 (`users` 1), another thread closes it (`used` 0, nothing freed), and
// this call brings `users` to 0 and closes the host file.
void drop_file(const held_file& held) {
    if (held.entry < 0) {
        return;
    }
    int host_fd = -1;
    dir_listing* listing = nullptr;
    {
        std::lock_guard guard(lock);
        file_entry& entry = files[held.entry];
        entry.users -= 1;
        // Both conditions are needed: an entry that is still open keeps its descriptor although no
        // call is using it.
        if (entry.users == 0 && !entry.used) {
            take_resources(entry, &host_fd, &listing);
        }
    }
    // May change errno, so callers save the error of their host call before dropping the file.
    release_resources(host_fd, listing);
}

// Guest flag bits are translated one by one, because their values need not match the host's; guest
// bits not named here are dropped. Returns -1 when the access mode is the fourth, invalid
// combination.
int host_open_flags(int flags) {
    static constexpr int access[] = {O_RDONLY, O_WRONLY, O_RDWR, -1};
    int host = access[flags & GUEST_O_ACCMODE];
    if (host < 0) {
        return -1;
    }
    // Keeps the descriptor from leaking into a program the process might start.
    host |= O_CLOEXEC;
    if (flags & GUEST_O_APPEND) host |= O_APPEND;
    if (flags & GUEST_O_CREAT) host |= O_CREAT;
    if (flags & GUEST_O_TRUNC) host |= O_TRUNC;
    if (flags & GUEST_O_EXCL) host |= O_EXCL;
    return host;
}

// Takes the place of -ENOENT in do_open, so that a missing file is also counted and printed.
int64_t not_found(const char* guest_path) {
    missing.fetch_add(1);
    std::printf("Runtime: open(%s) -> not found\n", guest_path);
    return -ENOENT;
}

// The absolute form of a host path, "." and ".." resolved by name; false when it would be longer
// than `limit` characters.
bool absolute_form(const char* path, char* out, size_t limit) {
    // Room for the longest working directory (4095), a slash and a translated path with its NUL.
    // It has to be a writable copy, since strtok cuts it up in place.
    char joined[translated_capacity + 4096];
    if (path[0] == '/') {
        copy_text(joined, sizeof joined, path);
    } else {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            return false;
        }
        std::snprintf(joined, sizeof joined, "%s/%s", cwd, path);
    }
    size_t length = 0;
    out[0] = '\0';
    for (char* part = std::strtok(joined, "/"); part != nullptr; part = std::strtok(nullptr, "/")) {
        if (std::strcmp(part, ".") == 0) {
            continue;
        }
        if (std::strcmp(part, "..") == 0) {
            // Drops the last component with its slash: "/a/b" of length 4 goes back to length 2
            // and becomes "/a". At the root the length is already 0, so ".." changes nothing
            // there.
            while (length > 0 && out[--length] != '/') {
            }
            out[length] = '\0';
            continue;
        }
        const size_t part_length = std::strlen(part);
        // `limit` excludes the NUL, so `out` must have limit + 1 bytes. The 1 counted here is the
        // slash put before the component.
        if (length + 1 + part_length > limit) {
            return false;
        }
        // The result is built with leading slashes and none at the end, the form in which
        // trace_mod_open compares two paths. Repeated slashes vanish because strtok skips empty
        // parts.
        out[length++] = '/';
        std::memcpy(out + length, part, part_length + 1);
        length += part_length;
    }
    // With no component left the path is the root itself.
    if (length == 0) {
        copy_text(out, limit + 1, "/");
    }
    return true;
}

// Prints the opens that end up inside the mods directory, when ORVEX_MOD_TRACE starts with 1 and
// ORVEX_MODS_DIR is set. Both paths are made absolute first, since either may be relative to the
// working directory. A path longer than the limit is passed over without a message.
void trace_mod_open(const char* guest_path, const char* host_path) {
    const char* trace = std::getenv("ORVEX_MOD_TRACE");
    const char* mods = std::getenv("ORVEX_MODS_DIR");
    if (trace == nullptr || trace[0] != '1' || mods == nullptr) {
        return;
    }
    char host_absolute[mod_trace_path_limit + 1];
    char mods_absolute[mod_trace_path_limit + 1];
    if (!absolute_form(host_path, host_absolute, mod_trace_path_limit) ||
        !absolute_form(mods, mods_absolute, mod_trace_path_limit)) {
        return;
    }
    const size_t length = std::strlen(mods_absolute);
    // The separator after the common part keeps "/mods2/x" from counting as inside "/mods".
    const bool inside = std::strncmp(host_absolute, mods_absolute, length) == 0 &&
                        (host_absolute[length] == '/' || host_absolute[length] == '\\');
    // The counter is advanced for matching files alone, as the && stops before it otherwise; after
    // 32 lines the trace falls silent.
    if (inside && mod_trace_lines.fetch_add(1) < mod_trace_line_limit) {
        std::printf("Mods: open %s -> %s\n", guest_path, host_absolute);
    }
}

// ---- workers --------------------------------------------------------------------------------------

int do_open(const char* guest_path, int flags) {
    // Optional because a plain read must stay possible while the process is ending. When filled,
    // it lasts until the function returns and so covers the host open, which may create or empty a
    // file.
    std::optional<runtime_exit_write_guard> under_way;
    if (flags & GUEST_O_WRITE_TYPE) {
        under_way.emplace();  // it may create or empty a file
    }
    // Checked on the guest path before any host call, so a refused open has not touched the game's
    // own files.
    if ((flags & GUEST_O_WRITE_TYPE) && read_only_area(guest_path)) {
        return -EROFS;
    }
    char host_path[translated_capacity];
    if (const int failed = translate(guest_path, host_path, sizeof host_path)) {
        return -failed;
    }
    int host_fd = -1;
    dir_listing* listing = nullptr;
    struct stat st;
    const bool exists = stat(host_path, &st) == 0;
    // Saved at once: the O_DIRECTORY branch needs the reason stat failed, and later calls may
    // overwrite errno.
    const int stat_errno = errno;
    if (exists && S_ISDIR(st.st_mode)) {
        // A nonzero access mode asks for writing, which a directory does not allow.
        if (flags & GUEST_O_ACCMODE) {
            return -EISDIR;
        }
        // The whole content is read at open, and do_getdents serves from this copy.
        listing = list_directory(host_path);
        if (listing == nullptr) {
            return -EACCES;
        }
        // The guest path kept in the entry may be cut: the directory's status comes from this.
        host_fd = open(host_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (host_fd < 0) {
            // Kept before free_listing runs, so the result does not depend on what freeing does to
            // errno.
            const int failed = errno;
            free_listing(listing);
            return -failed;
        }
    } else if (flags & GUEST_O_DIRECTORY) {
        // A missing path is reported as not found; something that exists but is no directory gives
        // ENOTDIR.
        return !exists && stat_errno == ENOENT ? not_found(guest_path) : -ENOTDIR;
    } else {
        const int host_flags = host_open_flags(flags);
        if (host_flags < 0) {
            return -EINVAL;
        }
        // Files created here are readable and writable for the host user alone. The mode the guest
        // passes is dropped by the callers.
        host_fd = open(host_path, host_flags, S_IRUSR | S_IWUSR);
        if (host_fd < 0) {
            return errno == ENOENT ? not_found(guest_path) : -errno;
        }
    }

    int fd = -1;
    {
        // The host file is opened before the lock is taken, so a slow open does not hold up other
        // calls. The search and the filling of the slot share one locked section, so two opens
        // cannot pick the same slot.
        std::lock_guard guard(lock);
        for (int i = first_descriptor; i < file_descriptor_capacity; ++i) {
            // A closed entry with `users` above 0 is skipped: its host descriptor is still in use,
            // and drop_file would otherwise clear the new file's data. The lowest free number
            // wins, as POSIX expects.
            if (!files[i].used && files[i].users == 0) {
                fd = i;
                break;
            }
        }
        if (fd >= 0) {
            file_entry& entry = files[fd];
            entry.used = 1;
            entry.host_fd = host_fd;
            entry.listing = listing;
            entry.position = 0;
            copy_text(entry.path, sizeof entry.path, guest_path);
            opens.fetch_add(1);
        }
    }
    // The table is full, and nothing else refers to the new descriptor and listing, so they are
    // released here.
    if (fd < 0) {
        release_resources(host_fd, listing);
        return -EMFILE;
    }

    if (audio_trace() && std::strstr(guest_path, "sound/") != nullptr) {
        struct stat opened;
        const long long size = host_fd >= 0 && fstat(host_fd, &opened) == 0 ? opened.st_size : 0;
        std::printf("Audio trace: open(%s) -> fd %d, %lld bytes\n", guest_path, fd, size);
    }
    trace_mod_open(guest_path, host_path);
    return fd;
}

// The guest number becomes invalid at once, while the host descriptor may outlive the call if
// another thread is still transferring. Closing 0, 1 or 2 reports success and leaves the host's
// streams open.
int do_close(int fd) {
    if (fd >= 0 && fd < first_descriptor) {
        return 0;
    }
    if (!table_descriptor(fd)) {
        return -EBADF;
    }
    int host_fd = -1;
    dir_listing* listing = nullptr;
    {
        std::lock_guard guard(lock);
        file_entry& entry = files[fd];
        if (!entry.used) {
            return -EBADF;
        }
        entry.used = 0;
        if (entry.users == 0) {
            take_resources(entry, &host_fd, &listing);
        }
    }
    release_resources(host_fd, listing);
    return 0;
}

// Shared by do_read and do_pread. A read at the end of the file, with count 0, still counts as a
// read.
int64_t finish_read(int64_t count) {
    if (count >= 0) {
        reads.fetch_add(1);
        bytes_read.fetch_add(static_cast<uint64_t>(count));
    }
    return count;
}

// One read into `buffer` or write from it on the host file behind `fd`, of at most
// file_transfer_limit bytes and restarted when a signal interrupts it. Returns the failure to hold
// `fd`, or 0 with the count (or -1 and the host errno) in `*count` and `*error`.
int transfer_held(int fd, void* buffer, uint64_t size, bool reading, ssize_t* count, int* error) {
    // Two kinds of failure are kept apart: the return value says that no transfer was tried
    // because `fd` could not be held, whereas a negative `*count` says that the host call or the
    // buffer failed.
    held_file held;
    if (const int failed = hold_file(fd, &held)) {
        return failed;
    }
    // A larger request ends in a short count, as read and write allow; the guest continues from
    // there. The same length goes to touch_pages, so no page beyond the transfer is touched.
    const size_t length = std::min(size, file_transfer_limit);
    *count = -1;
    *error = EFAULT;
    // The direction flips: reading a file writes to the buffer, so its pages must be writable,
    // whereas for a write it is enough that they can be read. If a page is out of reach, the
    // EFAULT set before stands and no host call is made.
    if (touch_pages(buffer, length, reading)) {
        do {
            *count = reading ? read(held.host_fd, buffer, length) : write(held.host_fd, buffer, length);
        } while (*count < 0 && errno == EINTR);
        *error = errno;
    }
    drop_file(held);
    return 0;
}

int64_t do_read(int fd, void* buffer, uint64_t size) {
    ssize_t count = -1;
    int error = 0;
    // `failed` is already a negative errno and is returned as it is; `error` is positive and is
    // negated below.
    if (const int failed = transfer_held(fd, buffer, size, true, &count, &error)) {
        return failed;
    }
    if (count < 0) {
        if (audio_trace()) {
            std::printf("Audio trace: read(fd %d, %llu) failed, errno %d\n", fd, static_cast<unsigned long long>(size),
                        runtime_guest_errno(error));
        }
        return -error;
    }
    return finish_read(count);
}

// Reads at `offset` through compat_pread. The holding, touching and counting follow do_read, but
// the requested size goes in without the cap of transfer_held.
int64_t do_pread(int fd, void* buffer, uint64_t size, int64_t offset) {
    held_file held;
    if (const int failed = hold_file(fd, &held)) {
        return failed;
    }
    ssize_t count = -1;
    int error = EFAULT;
    if (touch_pages(buffer, size, true)) {
        count = compat_pread(held.host_fd, buffer, size, offset);
        // Taken before drop_file, whose close could replace it. After a successful read the value
        // is stale, but it is not looked at then.
        error = errno;
    }
    drop_file(held);
    if (count < 0) {
        if (audio_trace()) {
            std::printf("Audio trace: pread(fd %d, %llu @%lld) failed, errno %d\n", fd,
                        static_cast<unsigned long long>(size), static_cast<long long>(offset),
                        runtime_guest_errno(error));
        }
        return -error;
    }
    return finish_read(count);
}

int64_t do_write(int fd, const void* data, uint64_t size) {
    // Declared first so that it is destroyed last: the write counts as under way until the file
    // has been dropped. Once the process is ending, a new write waits here for good.
    const runtime_exit_write_guard under_way;
    ssize_t count = -1;
    int error = 0;
    // A write only reads the buffer.
    if (const int failed = transfer_held(fd, const_cast<void*>(data), size, false, &count, &error)) {
        return failed;
    }
    if (count < 0) {
        return -error;
    }
    writes.fetch_add(1);
    return count;
}

int64_t do_pwrite(int fd, const void* data, uint64_t size, int64_t offset) {
    const runtime_exit_write_guard under_way;
    held_file held;
    if (const int failed = hold_file(fd, &held)) {
        return failed;
    }
    ssize_t count = -1;
    int error = EFAULT;
    // `false` asks for readable pages, so constant data in read-only memory can be written out.
    if (touch_pages(data, size, false)) {
        count = compat_pwrite(held.host_fd, data, size, offset);
        error = errno;
    }
    drop_file(held);
    return count < 0 ? -error : count;
}

// Standard streams are refused here. The check and the raising of the user count sit in one locked
// section, because a directory is answered from the table and hold_file would refuse it.
int64_t do_lseek(int fd, int64_t offset, int whence) {
    if (!table_descriptor(fd)) {
        return -EBADF;
    }
    held_file held;
    {
        std::lock_guard guard(lock);
        file_entry& entry = files[fd];
        if (!entry.used) {
            return -EBADF;
        }
        if (whence < 0 || whence > 2) {
            return -EINVAL;
        }
        if (entry.listing != nullptr) {
            // A directory's position is an entry index, not a byte offset, and can be set
            // absolutely only. Seeking to 3 makes do_getdents go on with the fourth entry; an
            // index past the end is accepted and yields an empty listing.
            if (whence != SEEK_SET || offset < 0) {
                return -EINVAL;
            }
            entry.position = static_cast<uint64_t>(offset);
            return offset;
        }
        // From here the file is held as by hold_file, so the host seek can run without the lock.
        entry.users += 1;
        held = {entry.host_fd, fd};
    }
    const off_t result = lseek(held.host_fd, offset, whence);
    const int error = errno;
    drop_file(held);
    return result < 0 ? -error : result;
}

// Writes one of its results to every byte of the guest record.
void convert_stat(const struct stat& st, void* record) {
    // Built in a zeroed local record and copied in one go: fields without a `put` reach the guest
    // as 0, and memcpy asks for no alignment of the guest's record.
    uint8_t out[file_stat_record_size] = {};
    const auto put = [&out](size_t offset, auto value) { std::memcpy(out + offset, &value, sizeof value); };
    put(0, static_cast<uint32_t>(st.st_dev));
    put(4, static_cast<uint32_t>(st.st_ino));
    // In octal 040755 for a directory and 0100644 for anything else. The host's own permission
    // bits are not passed on.
    put(8, static_cast<uint16_t>(S_ISDIR(st.st_mode) ? 0x41ED : 0x81A4));
    put(10, static_cast<uint16_t>(st.st_nlink));
    put(24, static_cast<int64_t>(st.st_atime));
    put(40, static_cast<int64_t>(st.st_mtime));
    put(56, static_cast<int64_t>(st.st_ctime));
    put(72, static_cast<int64_t>(st.st_size));
    // Derived from the size, rounded up to blocks of 512 bytes, not from the space the host uses:
    // 513 bytes give 2 blocks, an empty file 0.
    put(80, static_cast<int64_t>((st.st_size + 511) / 512));
    put(88, static_cast<uint32_t>(4096));
    put(104, static_cast<int64_t>(st.st_ctime));
    std::memcpy(record, out, sizeof out);
}

// Returns 0 or a negative host errno, unlike translate, whose positive errno is negated here.
// Shared by do_stat and do_check_reachability.
int stat_host_path(const char* guest_path, struct stat* st) {
    char host_path[translated_capacity];
    if (const int failed = translate(guest_path, host_path, sizeof host_path)) {
        return -failed;
    }
    return stat(host_path, st) == 0 ? 0 : -errno;
}

int do_stat(const char* guest_path, void* record) {
    if (record == nullptr) {
        return -EFAULT;
    }
    struct stat st;
    if (const int failed = stat_host_path(guest_path, &st)) {
        return failed;
    }
    convert_stat(st, record);
    return 0;
}

int do_fstat(int fd, void* record) {
    if (record == nullptr) {
        return -EFAULT;
    }
    struct stat st;
    // Starts out as a standard stream with entry -1, for which drop_file does nothing; table
    // descriptors replace it below.
    held_file held = {fd, -1};
    if (table_descriptor(fd)) {
        std::lock_guard guard(lock);
        file_entry& entry = files[fd];
        if (!entry.used) {
            return -EBADF;
        }
        entry.users += 1;  // files and directories alike: both hold a host descriptor
        held = {entry.host_fd, fd};
    } else if (fd < 0 || fd >= first_descriptor) {
        return -EBADF;
    }
    // errno is read in this same expression, before drop_file can change it.
    const int result = fstat(held.host_fd, &st) == 0 ? 0 : -errno;
    drop_file(held);
    // The guest's record is written after the file has been dropped and stays unchanged on
    // failure.
    if (result == 0) {
        convert_stat(st, record);
    }
    return result;
}

// One directory record: fileno, record length, type, name length (names cut to 255), the name, and
// zeros up to the record length, a multiple of 8.
size_t directory_record(const dir_listing* listing, size_t index, char* out, size_t room) {
    const char* name = listing->names + listing->offsets[index];
    const size_t name_length = std::min<size_t>(std::strlen(name), 255);
    // Header of 8, the name, its NUL, rounded up to a multiple of 8: "." needs 10 bytes and gets
    // 16, and a name of 255 needs 264, the largest record possible.
    const size_t length = (8 + name_length + 1 + 7) & ~size_t{7};
    if (length > room) {
        return 0;
    }
    // 271 bytes, enough for the largest record of 264. The zeros supply both the name's NUL and
    // the padding.
    char record[8 + 256 + 7] = {};
    // The entry's index plus 1, so it is never 0. It is not the inode number that convert_stat
    // reports.
    const uint32_t fileno = static_cast<uint32_t>(index + 1);
    const uint16_t record_length = static_cast<uint16_t>(length);
    std::memcpy(record, &fileno, 4);
    std::memcpy(record + 4, &record_length, 2);
    record[6] = static_cast<char>(listing->types[index]);
    record[7] = static_cast<char>(name_length);
    std::memcpy(record + 8, name, name_length);
    std::memcpy(out, record, length);
    return length;
}

int do_getdents(int fd, char* buffer, int size, int64_t* position) {
    if (!table_descriptor(fd)) {
        return -EBADF;
    }
    // Held for the whole call, unlike in file transfers: the records come from `listing`, which a
    // concurrent close would free. No host call is made meanwhile.
    std::lock_guard guard(lock);
    file_entry& entry = files[fd];
    if (!entry.used) {
        return -EBADF;
    }
    if (entry.listing == nullptr) {
        return -EINVAL;
    }
    if (buffer == nullptr) {
        return -EFAULT;
    }
    // Since the largest record is 264 bytes, a buffer of 512 takes at least one. A result of 0
    // therefore means the end of the listing and not a lack of room.
    if (size < 512) {
        return -EINVAL;
    }
    if (position != nullptr) {
        *position = static_cast<int64_t>(entry.position);
    }
    size_t written = 0;
    while (entry.position < entry.listing->count) {
        // Entries are written whole or not at all. One that does not fit is left for the next
        // call, as `position` moves on only after a record was written.
        const size_t length = directory_record(entry.listing, entry.position, buffer + written,
                                               static_cast<size_t>(size) - written);
        if (length == 0) {
            break;
        }
        written += length;
        entry.position += 1;
    }
    return static_cast<int>(written);
}

// Both ends must lie outside the read-only areas: moving a file out of /app0 would change it as
// much as moving one in.
int do_rename(const char* from, const char* to) {
    const runtime_exit_write_guard under_way;
    if (read_only_area(from) || read_only_area(to)) {
        return -EROFS;
    }
    char host_from[translated_capacity];
    char host_to[translated_capacity];
    if (const int failed = translate(from, host_from, sizeof host_from)) {
        return -failed;
    }
    if (const int failed = translate(to, host_to, sizeof host_to)) {
        return -failed;
    }
    return rename(host_from, host_to) == 0 ? 0 : -errno;
}

int do_truncate(const char* guest_path, int64_t size) {
    const runtime_exit_write_guard under_way;
    if (read_only_area(guest_path)) {
        return -EROFS;
    }
    char host_path[translated_capacity];
    if (const int failed = translate(guest_path, host_path, sizeof host_path)) {
        return -failed;
    }
    // No O_CREAT: truncating a missing file fails with ENOENT. The descriptor belongs to this call
    // and does not enter the guest's table.
    const int host_fd = open(host_path, O_RDWR | O_CLOEXEC);
    if (host_fd < 0) {
        return -errno;
    }
    const int result = ftruncate(host_fd, size) == 0 ? 0 : -errno;
    close(host_fd);
    return result;
}

int do_ftruncate(int fd, int64_t size) {
    const runtime_exit_write_guard under_way;
    held_file held;
    if (const int failed = hold_file(fd, &held)) {
        return failed;
    }
    const int result = ftruncate(held.host_fd, size) == 0 ? 0 : -errno;
    drop_file(held);
    return result;
}

// Counts as a write under way, so the process does not end between the guest's request and the
// host's flush while the settle still waits.
int do_fsync(int fd) {
    const runtime_exit_write_guard under_way;
    held_file held;
    if (const int failed = hold_file(fd, &held)) {
        return failed;
    }
    const int result = fsync(held.host_fd) == 0 ? 0 : -errno;
    drop_file(held);
    return result;
}

enum path_operation { op_mkdir, op_rmdir, op_unlink };

// The three operations share their checks and differ in the host call alone.
int path_op(const char* guest_path, path_operation operation) {
    const runtime_exit_write_guard under_way;
    if (read_only_area(guest_path)) {
        return -EROFS;
    }
    char host_path[translated_capacity];
    if (const int failed = translate(guest_path, host_path, sizeof host_path)) {
        return -failed;
    }
    int result = 0;
    switch (operation) {
    // The host's umask narrows 0777; the guest's mode does not reach this point.
    case op_mkdir: result = mkdir(host_path, 0777); break;
    case op_rmdir: result = rmdir(host_path); break;
    case op_unlink: result = unlink(host_path); break;
    }
    return result == 0 ? 0 : -errno;
}

int do_access(const char* guest_path, int mode) {
    char host_path[translated_capacity];
    if (const int failed = translate(guest_path, host_path, sizeof host_path)) {
        return -failed;
    }
    // The execute bit is masked out, so a request for it alone becomes mode 0, which tests whether
    // the path exists.
    return access(host_path, mode & (R_OK | W_OK)) == 0 ? 0 : -errno;
}

// The path is reachable when its status can be read; the status itself is thrown away.
int do_check_reachability(const char* guest_path) {
    struct stat st;
    return stat_host_path(guest_path, &st);
}

} // namespace

// ---- Host side: mounts ----------------------------------------------------------------------------

int runtime_file_mount(const char* guest_prefix, const char* host_path) {
    if (guest_prefix == nullptr || host_path == nullptr || std::strlen(host_path) >= host_path_capacity) {
        return -1;  // a shortened host path would mount another directory
    }
    std::lock_guard guard(lock);
    // Looked for before the capacity test, so an existing prefix can get a new directory even when
    // the table is full. The comparison is exact: "/data" and "/data/" are two different prefixes.
    for (int i = 0; i < mount_count; ++i) {
        if (std::strcmp(mounts[i].guest, guest_prefix) == 0) {
            copy_text(mounts[i].host, sizeof mounts[i].host, host_path);
            return 0;
        }
    }
    if (mount_count == file_mount_capacity || std::strlen(guest_prefix) >= prefix_capacity) {
        return -1;
    }
    copy_text(mounts[mount_count].guest, sizeof mounts[mount_count].guest, guest_prefix);
    copy_text(mounts[mount_count].host, sizeof mounts[mount_count].host, host_path);
    mount_count += 1;
    return 0;
}

// An unknown prefix is ignored. Files already open go on working, since they hold host descriptors
// and do not use the mount again.
void runtime_file_unmount(const char* guest_prefix) {
    if (guest_prefix == nullptr) {
        return;
    }
    std::lock_guard guard(lock);
    for (int i = 0; i < mount_count; ++i) {
        if (std::strcmp(mounts[i].guest, guest_prefix) == 0) {
            // The last entry fills the gap. This changes the order of the table, which find_mount
            // does not depend on, because prefixes are distinct and the longest one wins.
            mounts[i] = mounts[mount_count - 1];
            mount_count -= 1;
            return;
        }
    }
}

// Sets up the standard mounts. The block around the first copy ends the lock before
// runtime_file_mount takes it again; holding on to it would block the thread on itself.
void runtime_file_configure(const char* app_dir, const char* user_dir) {
    {
        std::lock_guard guard(lock);
        copy_text(user_root, sizeof user_root, user_dir);
    }
    // Two guest names for the same directory; read_only_area lists both, so neither opens a way to
    // write there.
    runtime_file_mount("/app0", app_dir);
    runtime_file_mount("/hostapp", app_dir);
    mkdir(user_dir, 0777);  // an existing one is fine; other failures show at first use
    for (const char* name : {"temp0", "download0", "data"}) {
        // Larger than host_path_capacity on purpose of the length check: an overlong path keeps at
        // least 512 characters here and is refused by runtime_file_mount, not mounted in a
        // shortened form.
        char host_path[600];
        char guest_prefix[prefix_capacity];
        std::snprintf(host_path, sizeof host_path, "%s/%s", user_dir, name);
        std::snprintf(guest_prefix, sizeof guest_prefix, "/%s", name);
        mkdir(host_path, 0777);
        runtime_file_mount(guest_prefix, host_path);
    }
}

// Hands out the shared buffer itself, not a copy: its text is what the last runtime_file_configure
// stored.
const char* runtime_file_user_dir() {
    return user_root;
}

// Returns a positive host errno on failure, whereas the host-side file functions below return a
// negative one.
int runtime_file_translate(const char* guest_path, char* out, size_t out_size) {
    return translate(guest_path, out, out_size);
}

// ---- Host side: files -----------------------------------------------------------------------------

int runtime_file_open(const char* guest_path, int flags, int mode) {
    (void)mode;
    // Host-side callers share the descriptor table and the checks with the guest, but get the
    // worker's negative host errno unchanged; the guest's errno is not touched.
    return do_open(guest_path, flags);
}

int runtime_file_close(int fd) {
    return do_close(fd);
}

int64_t runtime_file_read(int fd, void* buffer, uint64_t size) {
    return do_read(fd, buffer, size);
}

int64_t runtime_file_pread(int fd, void* buffer, uint64_t size, int64_t offset) {
    return do_pread(fd, buffer, size, offset);
}

int64_t runtime_file_write(int fd, const void* data, uint64_t size) {
    return do_write(fd, data, size);
}

int64_t runtime_file_lseek(int fd, int64_t offset, int whence) {
    return do_lseek(fd, offset, whence);
}

// ---- Guest-callable functions, in the order of the exports table ----------------------------------

int64_t sce_open(const char* path, int flags, int mode) {
    (void)mode;
    return kernel_result(do_open(path, flags));
}

// Same worker as sce_open; the two flavours differ only in how a failure is reported. The same
// holds for the pairs that follow.
int64_t posix_open(const char* path, int flags, int mode) {
    (void)mode;
    return posix_result(do_open(path, flags));
}

int64_t sce_close(int fd) {
    return kernel_result(do_close(fd));
}

int64_t posix_close(int fd) {
    return posix_result(do_close(fd));
}

int64_t sce_read(int fd, void* buffer, uint64_t size) {
    return kernel_result(do_read(fd, buffer, size));
}

int64_t posix_read(int fd, void* buffer, uint64_t size) {
    return posix_result(do_read(fd, buffer, size));
}

int64_t sce_pread(int fd, void* buffer, uint64_t size, int64_t offset) {
    return kernel_result(do_pread(fd, buffer, size, offset));
}

int64_t posix_pread(int fd, void* buffer, uint64_t size, int64_t offset) {
    return posix_result(do_pread(fd, buffer, size, offset));
}

int64_t sce_write(int fd, const void* data, uint64_t size) {
    return kernel_result(do_write(fd, data, size));
}

int64_t posix_write(int fd, const void* data, uint64_t size) {
    return posix_result(do_write(fd, data, size));
}

int64_t sce_pwrite(int fd, const void* data, uint64_t size, int64_t offset) {
    return kernel_result(do_pwrite(fd, data, size, offset));
}

int64_t posix_pwrite(int fd, const void* data, uint64_t size, int64_t offset) {
    return posix_result(do_pwrite(fd, data, size, offset));
}

int64_t sce_lseek(int fd, int64_t offset, int whence) {
    return kernel_result(do_lseek(fd, offset, whence));
}

int64_t posix_lseek(int fd, int64_t offset, int whence) {
    return posix_result(do_lseek(fd, offset, whence));
}

int64_t sce_fstat(int fd, void* record) {
    return kernel_result(do_fstat(fd, record));
}

int64_t posix_fstat(int fd, void* record) {
    return posix_result(do_fstat(fd, record));
}

int64_t sce_stat(const char* path, void* record) {
    return kernel_result(do_stat(path, record));
}

int64_t posix_stat(const char* path, void* record) {
    return posix_result(do_stat(path, record));
}

int64_t sce_getdents(int fd, char* buffer, int size, int64_t* position) {
    return kernel_result(do_getdents(fd, buffer, size, position));
}

int64_t posix_getdents(int fd, char* buffer, int size, int64_t* position) {
    return posix_result(do_getdents(fd, buffer, size, position));
}

int64_t sce_rename(const char* from, const char* to) {
    return kernel_result(do_rename(from, to));
}

int64_t posix_rename(const char* from, const char* to) {
    return posix_result(do_rename(from, to));
}

int64_t sce_ftruncate(int fd, int64_t size) {
    return kernel_result(do_ftruncate(fd, size));
}

int64_t posix_ftruncate(int fd, int64_t size) {
    return posix_result(do_ftruncate(fd, size));
}

int64_t sce_truncate(const char* path, int64_t size) {
    return kernel_result(do_truncate(path, size));
}

int64_t posix_truncate(const char* path, int64_t size) {
    return posix_result(do_truncate(path, size));
}

int64_t sce_fsync(int fd) {
    return kernel_result(do_fsync(fd));
}

int64_t posix_fsync(int fd) {
    return posix_result(do_fsync(fd));
}

// Has no POSIX partner, just as posix_access below has no console one.
int64_t sce_check_reachability(const char* path) {
    return kernel_result(do_check_reachability(path));
}

int64_t posix_access(const char* path, int mode) {
    return posix_result(do_access(path, mode));
}

int64_t sce_mkdir(const char* path, int mode) {
    (void)mode;
    return kernel_result(path_op(path, op_mkdir));
}

int64_t posix_mkdir(const char* path, int mode) {
    (void)mode;
    return posix_result(path_op(path, op_mkdir));
}

int64_t sce_rmdir(const char* path) {
    return kernel_result(path_op(path, op_rmdir));
}

int64_t posix_rmdir(const char* path) {
    return posix_result(path_op(path, op_rmdir));
}

int64_t sce_unlink(const char* path) {
    return kernel_result(path_op(path, op_unlink));
}

int64_t posix_unlink(const char* path) {
    return posix_result(path_op(path, op_unlink));
}

// ---- resolver and report --------------------------------------------------------------------------

#define EXPORT(name, function) {name, reinterpret_cast<void*>(&function)}

// Maps the names the game imports to the functions above. Names with a leading underscore share
// the plain name's function. A new call needs an entry here to be found by runtime_file_resolve.
static const runtime_export exports[] = {
    EXPORT("sceKernelOpen", sce_open),
    EXPORT("open", posix_open),
    EXPORT("_open", posix_open),
    EXPORT("sceKernelClose", sce_close),
    EXPORT("close", posix_close),
    EXPORT("_close", posix_close),
    EXPORT("sceKernelRead", sce_read),
    EXPORT("read", posix_read),
    EXPORT("_read", posix_read),
    EXPORT("sceKernelPread", sce_pread),
    EXPORT("pread", posix_pread),
    EXPORT("sceKernelWrite", sce_write),
    EXPORT("write", posix_write),
    EXPORT("_write", posix_write),
    EXPORT("sceKernelPwrite", sce_pwrite),
    EXPORT("pwrite", posix_pwrite),
    EXPORT("sceKernelLseek", sce_lseek),
    EXPORT("lseek", posix_lseek),
    EXPORT("sceKernelFstat", sce_fstat),
    EXPORT("fstat", posix_fstat),
    EXPORT("sceKernelStat", sce_stat),
    EXPORT("stat", posix_stat),
    EXPORT("sceKernelGetdirentries", sce_getdents),
    EXPORT("getdirentries", posix_getdents),
    EXPORT("sceKernelRename", sce_rename),
    EXPORT("rename", posix_rename),
    EXPORT("sceKernelFtruncate", sce_ftruncate),
    EXPORT("ftruncate", posix_ftruncate),
    EXPORT("sceKernelTruncate", sce_truncate),
    EXPORT("truncate", posix_truncate),
    EXPORT("sceKernelFsync", sce_fsync),
    EXPORT("fsync", posix_fsync),
    EXPORT("sceKernelCheckReachability", sce_check_reachability),
    EXPORT("access", posix_access),
    EXPORT("sceKernelMkdir", sce_mkdir),
    EXPORT("mkdir", posix_mkdir),
    EXPORT("sceKernelRmdir", sce_rmdir),
    EXPORT("rmdir", posix_rmdir),
    EXPORT("sceKernelUnlink", sce_unlink),
    EXPORT("unlink", posix_unlink),
};

#undef EXPORT

void* runtime_file_resolve(const char* key) {
    // std::size follows the table, so adding an entry needs no count to be changed.
    return runtime_lookup(exports, std::size(exports), key);
}

void runtime_file_report() {
    // The counters are loaded one after another, so with files still in use the figures may come
    // from slightly different moments.
    std::printf("Runtime: files opened=%zu, reads=%zu (%llu bytes), writes=%zu, not found=%zu\n",
                static_cast<size_t>(opens.load()), static_cast<size_t>(reads.load()),
                static_cast<unsigned long long>(bytes_read.load()), static_cast<size_t>(writes.load()),
                static_cast<size_t>(missing.load()));
}
