/* The movie player's records and the calls a guest plays a movie with. */
#ifndef ORVEX_AVPLAYER_H
#define ORVEX_AVPLAYER_H

#include "orvex_guest.h"

/* Each callback takes an object pointer first, so the guest can reach its own state without
   globals. Alignment comes before size, both 32-bit, so swapped arguments compile silently. */
struct allocator {
    void* object;
    void* (*allocate)(void* object, uint32_t alignment, uint32_t size);
    void (*deallocate)(void* object, void* memory);
    void* (*allocate_texture)(void* object, uint32_t alignment, uint32_t size);
    void (*deallocate_texture)(void* object, void* memory);
};

/* No callback carries a file handle, so whatever identifies the open file must be reachable
   through `object`. */
struct file_callbacks {
    void* object;
    int32_t (*open)(void* object, const char* path);
    int32_t (*close)(void* object);
    int32_t (*read_offset)(void* object, uint8_t* buffer, uint64_t position, uint32_t length);
    uint64_t (*size)(void* object);
};

struct event_callback {
    void* object;
    void (*callback)(void* object, int32_t event, int32_t source_id, void* data);
};

/* The callback tables are embedded by value: `file` starts at 0x28, `events` at 0x50 and
   `reserved` at 0x60, so growing one table shifts everything after it. */
struct init_data {
    struct allocator memory;
    struct file_callbacks file;
    struct event_callback events;
    uint32_t reserved[2];
    int32_t video_frame_buffer_count;
    uint8_t auto_start;
    uint8_t padding[3];
    const char* default_language;
};
/* 40 + 40 + 16 bytes of callbacks, 8 reserved, 4 + 1 + 3 for count, flag and padding, and an
   8-byte pointer make 120. */
_Static_assert(sizeof(struct init_data) == 0x78, "the player's initialisation record");

/* A taken picture or sound block: its buffer, then the picture's or the sound's details. */
struct frame_info {
    uint8_t* data;
    uint32_t reserved, padding;
    uint64_t time_stamp;
    /* No field says which member is valid; go by the call that filled the record, `av_video_ex` or
       `av_audio`. */
    union {
        struct {
            uint16_t channels, reserved;
            uint32_t rate, size;
        } audio;
        struct {
            uint32_t width, height;
            float aspect;
            char language[4];
            uint32_t reserved, crop_left, crop_right, crop_top, crop_bottom, pitch;
            /* Brings `video` to 80 bytes, which after the 24-byte head gives the asserted 0x68. */
            uint8_t rest[40];
        } video;
    } details;
};
_Static_assert(sizeof(struct frame_info) == 0x68, "the player's picture record");

ORVEX_IMPORT(void*, av_init, (struct init_data * data), "aS66RI0gGgo#libSceAvPlayer");
ORVEX_IMPORT(int, av_add_source, (void* player, const char* path), "KMcEa+rHsIo#libSceAvPlayer");
ORVEX_IMPORT(_Bool, av_video_ex, (void* player, struct frame_info* info), "JdksQu8pNdQ#libSceAvPlayer");
ORVEX_IMPORT(_Bool, av_audio, (void* player, struct frame_info* info), "Wnp1OVcrZgk#libSceAvPlayer");
ORVEX_IMPORT(_Bool, av_is_active, (void* player), "UbQoYawOsfY#libSceAvPlayer");
ORVEX_IMPORT(int, av_close, (void* player), "NkJwDzKmIlw#libSceAvPlayer");

#endif
