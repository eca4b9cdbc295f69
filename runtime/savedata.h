// Save data on the host file system: every save directory is a host directory under the user
// directory, with a sibling system directory holding its parameter record and icon. The game mounts
// a save directory at "/savedata<N>" and reads and writes it through the ordinary file calls.
#pragma once

#include <cstdint>

// The parameter record, stored as the raw bytes of param.bin.
struct save_param {
    char title[128];
    char subtitle[128];
    char detail[1024];
    uint32_t user_param;
    uint32_t reserved;
    int64_t mtime;  // seconds since 1970-01-01 UTC
    uint8_t reserved2[32];
};
static_assert(sizeof(save_param) == 1328);

// Start-up: the title whose saves the game uses when a request names none (cut to 15 characters).
// A title that is not one plain name keeps "UNKNOWN".
void runtime_savedata_configure(const char* title);

// For the save-data dialog: the parameter record of a save directory of the configured title
// (0, or -1), and the host path of its icon (0, or -1).
int runtime_savedata_param(int32_t user_id, const char* name, save_param* record);
int runtime_savedata_icon(int32_t user_id, const char* name, char* buffer, uint64_t size);

int32_t save_initialize();
int32_t save_terminate();
int32_t save_clear_progress();
int32_t save_get_progress(uint32_t* progress);
int32_t save_mount(const void* request, void* result);
int32_t save_mount2(const void* request, void* result);
int32_t save_umount(const char* mount_point);
int32_t save_set_param(const char* mount_point, uint32_t type, const void* buffer, uint64_t size);
int32_t save_icon(const char* mount_point, const void* icon);
int32_t save_delete(const void* request);
int32_t save_get_param(const char* mount_point, uint32_t type, void* buffer, uint64_t size, uint64_t* written);
int32_t save_search(const void* condition, void* result);
int32_t memory_setup(int32_t user_id, uint64_t size, const save_param* record);
int32_t memory_get(int32_t user_id, void* buffer, uint64_t size, int64_t offset);
int32_t memory_set(int32_t user_id, const void* buffer, uint64_t size, int64_t offset);

void* runtime_savedata_resolve(const char* key);
void runtime_savedata_report();
