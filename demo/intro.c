/* The intro: /app0/intro.mp4 through the movie player, started by itself, each picture drawn over
 * the whole screen by the NV12 stage and its sound handed to the game's sound, which re-cuts it
 * into its port's 256-frame buffers. */
#include "draw.h"
#include "orvex_avplayer.h"

ORVEX_IMPORT(int, k_usleep, (uint32_t microseconds), "1jfXLRVzisc#libkernel");


/* ---- Memory: the player's blocks cut from direct memory the GPU reads pictures from ---- */

#define HEAP_BYTES (32u << 20)
static struct {
    volatile int lock;
    uint8_t* base;
    uint64_t used;
} heap;

/* Blocks are not given back one by one: the intro's heap lives as long as the game. */
static void* take(void* object, uint32_t alignment, uint32_t size) {
    (void)object;
    if (alignment < 256) alignment = 256;
    while (__atomic_exchange_n(&heap.lock, 1, __ATOMIC_ACQUIRE)) __asm__ volatile("pause");
    const uint64_t at = (heap.used + alignment - 1) / alignment * alignment;
    void* block = 0;
    if (at + size <= HEAP_BYTES) {
        block = heap.base + at;
        heap.used = at + size;
    }
    __atomic_store_n(&heap.lock, 0, __ATOMIC_RELEASE);
    return block;
}

static void keep(void* object, void* memory) {
    (void)object;
    (void)memory;
}

/* ---- Sound: the player's blocks into the game's sound ring, as long as it has room for one ---- */

#define BLOCK_FRAMES 4096

static void take_sound(void* player) {
    struct frame_info info;
    while (demo_sound_room() >= BLOCK_FRAMES && av_audio.fn(player, &info)) {
        if (info.details.audio.channels != 2) continue;
        const uint32_t frames = info.details.audio.size / 4;
        demo_sound_queue((const int16_t*)info.data, frames < BLOCK_FRAMES ? frames : BLOCK_FRAMES);
    }
}

/* ---- Pictures ---- */

/* The NV12 stage's table: the luma T#, the chroma T#, a bilinear S#. */
static uint32_t* tables;

static void picture_table(uint32_t* table, const struct frame_info* info) {
    /* The right crop counts from the pitch, not from the width rounded up to 16. */
    const uint32_t width = info->details.video.pitch - info->details.video.crop_left - info->details.video.crop_right;
    const uint32_t height = info->details.video.height - info->details.video.crop_top - info->details.video.crop_bottom;
    const uint32_t pitch = info->details.video.pitch;
    const uint8_t* luma = info->data;
    const uint8_t* chroma = info->data + (uint64_t)pitch * info->details.video.height;
    const uint8_t* planes[2] = {luma, chroma};
    for (int p = 0; p < 2; ++p) {
        uint32_t* t = table + 8 * p;
        const uint64_t at = (uint64_t)(uintptr_t)planes[p] >> 8;
        const uint32_t w = p == 0 ? width : width / 2, h = p == 0 ? height : height / 2;
        const uint32_t row = p == 0 ? pitch : pitch / 2;
        t[0] = (uint32_t)at;
        t[1] = (uint32_t)(at >> 32) | (p == 0 ? 1u : 3u) << 20 /* 8 or 8_8 */ | 0u << 26 /* unorm */;
        t[2] = (w - 1) | (h - 1) << 14;
        t[3] = 4u | 5u << 3 | 6u << 6 | 7u << 9 | 8u << 20 /* linear aligned */ | 9u << 28 /* 2D */;
        t[4] = (row - 1) << 13;
        t[5] = t[6] = t[7] = 0;
    }
    /* Clamped to the edge, bilinear. */
    table[16] = 2u | 2u << 3 | 2u << 6;
    table[17] = 0;
    table[18] = 1u << 20 | 1u << 22;
    table[19] = 0;
}

static struct frame_vertex* screen_quad;

static int draw_picture(struct demo_screen* screen, const struct frame_info* info) {
    struct pm4_buffer b;
    const int begun = demo_begin_frame(screen, &b);
    if (begun != 0) return begun;
    uint32_t* table = tables + 32 * (screen->flips & 1);
    picture_table(table, info);
    if (demo_stages_of(&b, demo_stages.fetch_vs, demo_stages.nv12_ps)) return 3;
    uint32_t sharp[4];
    frame_vertex_sharp(sharp, screen_quad, FRAME_QUAD_VERTICES);
    pm4_set(&b, SPI_SHADER_USER_DATA_VS_0, sharp, 4);
    const uint32_t pointer[2] = {pm4_lo(table), pm4_hi(table)};
    pm4_set(&b, SPI_SHADER_USER_DATA_PS_0, pointer, 2);
    if (demo_draw_auto(&b, 4)) return 4;
    if (demo_show_frame(screen, &b) != 0) return 5;
    /* The picture's buffer goes back to the player at the next take. */
    return demo_settle(screen) != 0 ? 6 : 0;
}

int demo_intro(struct demo_screen* screen) {
    heap.base = frame_direct_memory(HEAP_BYTES, 0x10000);
    uint8_t* own = frame_direct_memory(0x10000, 0x10000);
    if (!heap.base || !own) return 1;
    screen_quad = (struct frame_vertex*)own;
    frame_corners(screen_quad, frame_full_screen);
    tables = (uint32_t*)(own + 0x1000);

    struct init_data data;
    __builtin_memset(&data, 0, sizeof data);
    data.memory = (struct allocator){&heap, take, keep, take, keep};
    data.video_frame_buffer_count = 4;
    data.auto_start = 1;
    data.default_language = "eng";
    void* player = av_init.fn(&data);
    if (!player) return 5;
    if (av_add_source.fn(player, "/app0/intro.mp4") != 0) return 6;
    unsigned pictures = 0;
    while (av_is_active.fn(player)) {
        take_sound(player);
        struct frame_info info;
        if (!av_video_ex.fn(player, &info)) {
            k_usleep.fn(2000);
            continue;
        }
        const int drawn = draw_picture(screen, &info);
        if (drawn != 0) return 10 + drawn;
        ++pictures;
    }
    av_close.fn(player);
    demo_say("Demo: intro %u frames", pictures);
    return 0;
}
