/* Save data through real import binding: mounts SAVE1 and SAVE2 (created), writes data.bin through
 * the mount point, sets and reads back the title, remounts, searches, deletes SAVE2, and is refused a
 * title that climbs out of the save root. Exits 7, or another status naming the first failure. */
#include "orvex_savedata.h"

/* The entry exits with whatever first_failure returns, and that is one chain of calls in which
   later steps lean on state left by earlier ones: the file and the title need SAVE1 mounted, and
   the search counts both saves. A step that fails returns its own number at once, so nothing after
   it runs and nothing is unmounted or deleted on the way out. */
ORVEX_IMPORT(long, k_open, (const char* path, int flags, int mode), "1G3lF1Gg1k8#libkernel");
ORVEX_IMPORT(long, k_write, (int fd, const void* data, size_t size), "4wSze92BhLI#libkernel");
ORVEX_IMPORT(int, k_close, (int fd), "UK2Tl2DWUns#libkernel");
ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");
ORVEX_IMPORT(int, sd_init, (void), "ZkZhskCPXFw#libSceSaveData");
ORVEX_IMPORT(int, sd_search, (const void* condition, void* result), "dyIhnXq-0SM#libSceSaveData");
ORVEX_IMPORT(int, sd_delete, (const void* request), "S1GkePI17zQ#libSceSaveData");
ORVEX_IMPORT(int, sd_mount, (const void* request, void* result), "32HQAQdwM2o#libSceSaveData");
ORVEX_IMPORT(int, sd_umount, (const char* point), "BMR4F-Uek3E#libSceSaveData");
ORVEX_IMPORT(int, sd_set_param, (const char* point, uint32_t type, const void* buffer, uint64_t size),
             "85zul--eGXs#libSceSaveData");
ORVEX_IMPORT(int, sd_get_param, (const char* point, uint32_t type, void* buffer, uint64_t size, uint64_t* written),
             "XgvSuIdnMlw#libSceSaveData");

/* Passes the create mode every time, so one call serves both a missing save and an existing one;
   callers tell them apart by result->status. */
static int mount(const char* title, const char* name, struct mount_result* result) {
    struct mount_request request = {1, 0, title, name, {0, 0}, SAVE_MOUNT_CREATE, 0};
    return sd_mount.fn(&request, result);
}

/* Stops at the first difference or at the end of a, so "SAVE" against "SAVE1" compares 0 with '1'
   and gives 0. */
static int same(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

static int first_failure(void) {
    struct mount_result one, two;
    if (sd_init.fn() != 0) return 10;
    /* A status of 1 is expected only on this first mount and 0 on the remount below, so SAVE1 must
       not exist beforehand. */
    if (mount(0, "SAVE1", &one) != 0 || one.status != 1 || !same(one.point, "/savedata0")) return 11;
    if (mount(0, "SAVE2", &two) != 0 || !same(two.point, "/savedata1")) return 12;
    long fd = k_open.fn("/savedata0/data.bin", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || k_write.fn((int)fd, "hello", 5) != 5) return 13;
    k_close.fn((int)fd);
    /* The size 8 counts the seven letters and the terminating zero, and the read back must report
       the same 8. */
    if (sd_set_param.fn(one.point, 1, "Chapter", 8) != 0) return 14;
    char title[16];
    uint64_t written = 0;
    if (sd_get_param.fn(one.point, 1, title, sizeof title, &written) != 0 || !same(title, "Chapter") || written != 8)
        return 15;
    if (sd_umount.fn(one.point) != 0 || mount(0, "SAVE1", &one) != 0 || one.status != 0) return 16;
    char names[4][32];
    struct {
        uint32_t hits, pad;
        char (*names)[32];
        uint32_t capacity, set;
        void* params;
        void* infos;
    } found = {0, 0, names, 4, 0, 0, 0};
    struct {
        int32_t user_id, pad;
        const char* title;
        const char* pattern;
        uint32_t key, order;
    } condition = {1, 0, 0, "SAVE%", 0, 0};
    if (sd_search.fn(&condition, &found) != 0 || found.hits != 2 || !same(names[1], "SAVE2")) return 17;
    struct {
        int32_t user_id, pad;
        const char* title;
        const char* name;
    } doomed = {1, 0, 0, "SAVE2"}, climbing = {1, 0, "../..", "SAVE1"};
    /* SAVE2 is still mounted here on purpose: the last unmount expects an error because its mount
       went with it. */
    if (sd_delete.fn(&doomed) != 0) return 18;
    if (sd_delete.fn(&climbing) != (int)0x809F0000u) return 19;
    struct mount_result outside;
    if (mount("../../x", "SAVE1", &outside) != (int)0x809F0000u) return 20;
    if (sd_umount.fn(two.point) != (int)0x809F0008u) return 21; /* deleted with its save */
    return 7;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    libc_exit.fn(first_failure());
}
