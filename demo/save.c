/* The best score in save data "SAVEDATA00", file score.bin: 4 bytes, little-endian. */
#include "demo.h"
#include "orvex_savedata.h"

ORVEX_IMPORT(long, k_open, (const char* path, int flags, int mode), "1G3lF1Gg1k8#libkernel");
ORVEX_IMPORT(long, k_read, (int fd, void* buffer, size_t size), "Cg4srZ6TKbU#libkernel");
ORVEX_IMPORT(long, k_write, (int fd, const void* data, size_t size), "4wSze92BhLI#libkernel");
ORVEX_IMPORT(int, k_close, (int fd), "UK2Tl2DWUns#libkernel");
ORVEX_IMPORT(int, k_rename, (const char* from, const char* to), "52NcYU9+lEo#libkernel");
ORVEX_IMPORT(int, k_unlink, (const char* path), "AUXVxWeJU-A#libkernel");
ORVEX_IMPORT(int, sd_init, (void), "ZkZhskCPXFw#libSceSaveData");
ORVEX_IMPORT(int, sd_mount, (const void* request, void* result), "32HQAQdwM2o#libSceSaveData");
ORVEX_IMPORT(int, sd_umount, (const char* point), "BMR4F-Uek3E#libSceSaveData");

static int mount(uint32_t mode, struct mount_result* result) {
    static int initialised;
    if (!initialised) {
        const int status = sd_init.fn();
        if (status != 0) return status;
        initialised = 1;
    }
    struct mount_request request = {1, 0, 0, "SAVEDATA00", {0, 0}, mode, 0};
    return sd_mount.fn(&request, result);
}

/* The path of file `name` below the mount point. */
static void save_path(char* path, const struct mount_result* mounted, const char* name) {
    int at = 0;
    for (; mounted->point[at] && at < 27; ++at) path[at] = mounted->point[at];
    path[at++] = '/';
    for (int i = 0; name[i]; ++i) path[at++] = name[i];
    path[at] = 0;
}

/* A save that is not there yet holds no score: it is made only when one is saved. A file that is
 * not 4 bytes, or holds a score the game cannot reach, is no best score either: it is said so, and
 * the next save replaces it. */
unsigned demo_read_best_score(void) {
    struct mount_result mounted;
    if (mount(SAVE_MOUNT_READ_ONLY, &mounted) != 0) return 0;
    char path[48];
    save_path(path, &mounted, "score.bin");
    uint8_t bytes[5] = {0, 0, 0, 0, 0};
    const long fd = k_open.fn(path, O_RDONLY, 0);
    unsigned best = 0;
    if (fd >= 0) {
        const long length = k_read.fn((int)fd, bytes, sizeof bytes);
        k_close.fn((int)fd);
        best = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | (unsigned)bytes[3] << 24;
        if (length != 4 || best > DEMO_SCORE_LIMIT) {
            demo_say("Demo: best score file ignored");
            best = 0;
        }
    }
    sd_umount.fn(mounted.point);
    return best;
}

/* Writes the 4 bytes to a new file at `path`; 0, or the failed call's status. Whatever was at the
 * path is removed first, and the file is made afresh, so a link left there is never written
 * through. */
static int write_score(const char* path, unsigned score) {
    const uint8_t bytes[4] = {(uint8_t)score, (uint8_t)(score >> 8), (uint8_t)(score >> 16), (uint8_t)(score >> 24)};
    k_unlink.fn(path);
    const long fd = k_open.fn(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return (int)fd;
    const long written = k_write.fn((int)fd, bytes, 4);
    const int closed = k_close.fn((int)fd);
    if (written < 0) return (int)written;
    return written != 4 ? -1 : closed;
}

/* The score goes to a file of its own that then takes score.bin's place, so a save that fails
 * part way (a full disk) leaves the best score before it as it was. */
int demo_save_best_score(unsigned score) {
    struct mount_result mounted;
    int status = mount(SAVE_MOUNT_CREATE, &mounted);
    if (status != 0) return status;
    char fresh[48], kept[48];
    save_path(fresh, &mounted, "score.new");
    save_path(kept, &mounted, "score.bin");
    status = write_score(fresh, score);
    if (status == 0) status = k_rename.fn(fresh, kept);
    if (status != 0) k_unlink.fn(fresh);
    const int unmounted = sd_umount.fn(mounted.point);
    return status != 0 ? status : unmounted;
}
