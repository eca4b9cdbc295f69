/* The save-data library's mount records and the open flags a guest writes its save files with. */
#ifndef ORVEX_SAVEDATA_H
#define ORVEX_SAVEDATA_H

#include "orvex_guest.h"

#define O_RDONLY 0
#define O_WRONLY 1
#define O_CREAT 0x200
#define O_TRUNC 0x400
#define O_EXCL 0x800

/* Mount modes: read only; made when it is not there yet (for reading and writing). */
#define SAVE_MOUNT_READ_ONLY 1u
#define SAVE_MOUNT_CREATE 32u

struct mount_request {
    int32_t user_id;
    int32_t pad0;
    const char* title; /* null: the game's own */
    const char* name;
    uint64_t pad1[2];
    uint32_t mode;
    uint32_t pad2;
};
struct mount_result {
    char point[28];
    uint32_t status;
    uint8_t rest[32];
};

#endif
