/* A game playing /app0/movie.mp4 through the movie player, as an intro is played: automatic start,
 * its own allocator over flexible memory, its own file callbacks over the kernel's file calls, and
 * an event callback. Every picture goes to /temp0/video.bin (the 104-byte frame record, then pitch
 * times height times 3/2 bytes of NV12), every sound block to /temp0/audio.bin (the 40-byte record,
 * then its samples). After the first picture it creates /temp0/playing and waits for /app0/seen
 * before it takes the rest; it takes no sound before that picture. After closing the player it writes /temp0/events.bin (per event: u32
 * event, u32 source id, u32 warning code) and /temp0/memory.bin (u32 plain blocks, texture blocks,
 * blocks given back through the pair that made them, blocks given back otherwise, blocks still
 * held) and exits 7; another status names the first failure. */
#include "orvex_avplayer.h"

ORVEX_IMPORT(long, k_open, (const char* path, int flags, int mode), "1G3lF1Gg1k8#libkernel");
ORVEX_IMPORT(long, k_pread, (int fd, void* buffer, size_t size, int64_t offset), "+r3rMFwItV4#libkernel");
ORVEX_IMPORT(int64_t, k_lseek, (int fd, int64_t offset, int whence), "oib76F-12fk#libkernel");
ORVEX_IMPORT(long, k_write, (int fd, const void* data, size_t size), "4wSze92BhLI#libkernel");
ORVEX_IMPORT(int, k_close, (int fd), "UK2Tl2DWUns#libkernel");
ORVEX_IMPORT(int, k_usleep, (uint32_t microseconds), "1jfXLRVzisc#libkernel");
ORVEX_IMPORT(int, k_map_flexible, (void** address, size_t size, int prot, int flags), "IWIBBdTHit4#libkernel");
ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");

ORVEX_IMPORT(int, av_stream_count, (void* player), "hdTyRzCXQeQ#libSceAvPlayer");
ORVEX_IMPORT(uint64_t, av_current_time, (void* player), "wwM99gjFf1Y#libSceAvPlayer");

#define O_RDONLY 0
#define O_WRONLY 1
#define O_CREAT 0x200
#define O_TRUNC 0x400
#define SEEK_END 2
#define PROT_RW 3

static void fail(int status) {
    libc_exit.fn(status);
    guest_hang();
}

/* ---- The game's allocator: blocks cut from one flexible mapping ---------------------------------- */

#define HEAP_SIZE (8u << 20)
#define MAX_BLOCKS 256

static struct {
    volatile int lock;
    uint8_t* base;
    uint64_t used;
    struct {
        uint8_t* at;
        uint8_t texture;
        uint8_t live;
    } blocks[MAX_BLOCKS];
    uint32_t count;
    uint32_t plain, texture, matched, mismatched;
} heap;

static void heap_lock(void) {
    while (__atomic_exchange_n(&heap.lock, 1, __ATOMIC_ACQUIRE)) __asm__ volatile("pause");
}

static void heap_unlock(void) {
    __atomic_store_n(&heap.lock, 0, __ATOMIC_RELEASE);
}

static void* take(uint32_t alignment, uint32_t size, int texture) {
    heap_lock();
    uint64_t at = (heap.used + alignment - 1) / alignment * alignment;
    void* block = 0;
    if (at + size <= HEAP_SIZE && heap.count < MAX_BLOCKS) {
        block = heap.base + at;
        heap.used = at + size;
        heap.blocks[heap.count].at = block;
        heap.blocks[heap.count].texture = (uint8_t)texture;
        heap.blocks[heap.count].live = 1;
        ++heap.count;
        if (texture) ++heap.texture; else ++heap.plain;
    }
    heap_unlock();
    return block;
}

static void give_back(void* block, int texture) {
    heap_lock();
    int found = 0;
    for (uint32_t i = 0; i < heap.count; ++i) {
        if (heap.blocks[i].at == block && heap.blocks[i].live && heap.blocks[i].texture == texture) {
            heap.blocks[i].live = 0;
            found = 1;
            break;
        }
    }
    if (found) ++heap.matched; else ++heap.mismatched;
    heap_unlock();
}

static int heap_tag;  /* the allocator's object pointer */

static void* allocate(void* object, uint32_t alignment, uint32_t size) {
    return object == &heap_tag ? take(alignment, size, 0) : 0;
}

static void deallocate(void* object, void* memory) {
    if (object == &heap_tag) give_back(memory, 0);
}

static void* allocate_texture(void* object, uint32_t alignment, uint32_t size) {
    return object == &heap_tag ? take(alignment, size, 1) : 0;
}

static void deallocate_texture(void* object, void* memory) {
    if (object == &heap_tag) give_back(memory, 1);
}

/* ---- The game's file callbacks ------------------------------------------------------------------- */

static struct {
    int fd;
    int opens, closes;
} movie = {-1, 0, 0};

static int32_t file_open(void* object, const char* path) {
    if (object != &movie) return -1;
    long fd = k_open.fn(path, O_RDONLY, 0);
    if (fd < 0) return -1;
    movie.fd = (int)fd;
    ++movie.opens;
    return 0;
}

static int32_t file_close(void* object) {
    if (object != &movie || movie.fd < 0) return -1;
    k_close.fn(movie.fd);
    movie.fd = -1;
    ++movie.closes;
    return 0;
}

static int32_t file_read(void* object, uint8_t* buffer, uint64_t position, uint32_t length) {
    if (object != &movie) return -1;
    return (int32_t)k_pread.fn(movie.fd, buffer, length, (int64_t)position);
}

static uint64_t file_size(void* object) {
    if (object != &movie) return 0;
    const int64_t size = k_lseek.fn(movie.fd, 0, SEEK_END);
    return size > 0 ? (uint64_t)size : 0;
}

/* ---- The game's event callback ------------------------------------------------------------------- */

#define MAX_EVENTS 64

static int events_tag;
static uint32_t event_log[MAX_EVENTS][3];
static uint32_t event_count;

static void on_event(void* object, int32_t event, int32_t source_id, void* data) {
    if (object != &events_tag) return;
    const uint32_t at = __atomic_fetch_add(&event_count, 1, __ATOMIC_ACQ_REL);
    if (at >= MAX_EVENTS) return;
    event_log[at][0] = (uint32_t)event;
    event_log[at][1] = (uint32_t)source_id;
    event_log[at][2] = event == 0x20 && data ? *(const uint32_t*)data : 0;
}

/* ---- Playing ------------------------------------------------------------------------------------- */

static int create(const char* path) {
    long fd = k_open.fn(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) fail(20);
    return (int)fd;
}

static void put(int fd, const void* data, size_t size) {
    if (k_write.fn(fd, data, size) != (long)size) fail(21);
}

static int exists(const char* path) {
    long fd = k_open.fn(path, O_RDONLY, 0);
    if (fd < 0) return 0;
    k_close.fn((int)fd);
    return 1;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    void* base = 0;
    if (k_map_flexible.fn(&base, HEAP_SIZE, PROT_RW, 0) != 0 || !base) fail(10);
    heap.base = base;

    struct init_data data;
    __builtin_memset(&data, 0, sizeof data);
    data.memory = (struct allocator){&heap_tag, allocate, deallocate, allocate_texture, deallocate_texture};
    data.file = (struct file_callbacks){&movie, file_open, file_close, file_read, file_size};
    data.events = (struct event_callback){&events_tag, on_event};
    data.video_frame_buffer_count = 4;
    data.auto_start = 1;
    data.default_language = "eng";
    void* player = av_init.fn(&data);
    if (!player) fail(11);
    if (av_add_source.fn(player, "/app0/movie.mp4") != 0) fail(12);

    const int video = create("/temp0/video.bin");
    const int audio = create("/temp0/audio.bin");
    int pictures = 0, waited = 0;
    /* At most 60 s of wall time in steps of 2 ms. */
    for (int step = 0; step < 30000; ++step) {
        struct frame_info record;
        int took = 0;
        __builtin_memset(&record, 0, sizeof record);
        if (av_video_ex.fn(player, &record)) {
            put(video, &record, sizeof record);
            const size_t nv12 = (size_t)record.details.video.pitch * record.details.video.height * 3 / 2;
            put(video, record.data, nv12);
            took = 1;
            if (++pictures == 1) {
                k_close.fn(create("/temp0/playing"));
                for (; !exists("/app0/seen") && waited < 10000; ++waited) k_usleep.fn(2000);
            }
        }
        /* Until then no sound is taken either, so every decoder still waits for buffers. */
        __builtin_memset(&record, 0, 40);
        if (pictures != 0 && av_audio.fn(player, &record)) {
            put(audio, &record, 40);
            put(audio, record.data, record.details.audio.size);
            took = 1;
        }
        if (!took) {
            if (!av_is_active.fn(player)) break;
            k_usleep.fn(2000);
        }
    }
    k_close.fn(video);
    k_close.fn(audio);
    if (av_is_active.fn(player)) fail(13);
    if (av_stream_count.fn(player) != 2 || av_current_time.fn(player) == 0) fail(14);
    /* The player sends StateStop once the last frame was taken. */
    for (int i = 0; i < 5000 && !(event_count && event_log[event_count - 1][0] == 1); ++i) k_usleep.fn(2000);
    if (av_close.fn(player) != 0) fail(15);
    if (movie.opens != 1 || movie.closes != 1 || movie.fd != -1) fail(16);

    const int events = create("/temp0/events.bin");
    put(events, event_log, (event_count < MAX_EVENTS ? event_count : MAX_EVENTS) * sizeof event_log[0]);
    k_close.fn(events);
    uint32_t live = 0;
    for (uint32_t i = 0; i < heap.count; ++i) live += heap.blocks[i].live;
    const uint32_t counts[5] = {heap.plain, heap.texture, heap.matched, heap.mismatched, live};
    const int memory = create("/temp0/memory.bin");
    put(memory, counts, sizeof counts);
    k_close.fn(memory);
    libc_exit.fn(7);
}
