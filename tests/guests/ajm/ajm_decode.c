/* Decodes /app0/music.mp3 with one run job that takes as many frames as fit, and writes the 16-bit
 * PCM to /temp0/out.pcm; exits 7, or another status naming the first failure. */
#include "orvex_guest.h"

/* Loads the MP3 into a static buffer, has the AJM library decode it in one batch, and checks the
   job's sideband before writing the PCM. The calls depend on each other in order: the context
   comes first, then the codec registration, the instance, the job, the start and the wait.
   Statuses 10 to 16 follow that sequence, so the exit status tells which stage failed. */
ORVEX_IMPORT(long, k_open, (const char* path, int flags, int mode), "1G3lF1Gg1k8#libkernel");
ORVEX_IMPORT(long, k_read, (int fd, void* buffer, size_t size), "Cg4srZ6TKbU#libkernel");
ORVEX_IMPORT(long, k_write, (int fd, const void* data, size_t size), "4wSze92BhLI#libkernel");
ORVEX_IMPORT(int, k_close, (int fd), "UK2Tl2DWUns#libkernel");
ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");
ORVEX_IMPORT(int, ajm_init, (int64_t reserved, uint32_t* context), "dl+4eHSzUu4#libSceAjm");
ORVEX_IMPORT(int, ajm_register, (uint32_t context, uint32_t codec, int64_t reserved), "Q3dyFuwGn64#libSceAjm");
ORVEX_IMPORT(int, ajm_create, (uint32_t context, uint32_t codec, uint64_t flags, uint32_t* instance),
             "AxoDrINp4J8#libSceAjm");
ORVEX_IMPORT(uint8_t*, ajm_job_run,
             (uint8_t* position, uint32_t instance, uint64_t flags, const void* input, uint64_t input_size,
              void* output, uint64_t output_size, void* sideband, uint64_t sideband_size, void* return_address),
             "ElslOCpOIns#libSceAjm");
ORVEX_IMPORT(int, ajm_start,
             (uint32_t context, const uint8_t* batch, uint64_t size, int priority, void* error, uint32_t* id),
             "fFFkk0xfGWs#libSceAjm");
ORVEX_IMPORT(int, ajm_wait, (uint32_t context, uint32_t id), "-qLsfDAywIY#libSceAjm");

#define O_RDONLY 0
#define O_WRONLY 1
#define O_CREAT 0x200
#define O_TRUNC 0x400

/* The read loop appends at mp3 + size and asks only for the room left, so it ends at the end of
   the file, on an error or when the buffer is full. */
static uint8_t mp3[1 << 20];
/* Two bytes per sample make this 4 MiB; the job is given that byte size, not the sample count. */
static int16_t pcm[1 << 21];
/* The job call returns the position just past what it wrote here, and end - batch becomes the size
   handed to the start call. */
static uint8_t batch[256];
/* Read only after the wait succeeds: word 2 must equal the file's size in bytes, and word 3 is the
   number of PCM bytes to write. */
static uint32_t sideband[8];

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    long fd = k_open.fn("/app0/music.mp3", O_RDONLY, 0);
    if (fd < 0) libc_exit.fn(10);
    long size = 0, got;
    while ((got = k_read.fn((int)fd, mp3 + size, sizeof mp3 - size)) > 0) size += got;
    k_close.fn((int)fd);
    uint32_t context = 0, instance = 0, id = 0;
    if (ajm_init.fn(0, &context) != 0 || ajm_register.fn(context, 0, 0) != 0) libc_exit.fn(11);
    if (ajm_create.fn(context, 0, 0x1, &instance) != 0) libc_exit.fn(12);
    const uint64_t flags = 0x1000ull | (1ull << 47);  /* all frames, stream record */
    uint8_t* end = ajm_job_run.fn(batch, instance, flags, mp3, (uint64_t)size, pcm, sizeof pcm, sideband,
                                  sizeof sideband, 0);
    if (ajm_start.fn(context, batch, (uint64_t)(end - batch), 0, 0, &id) != 0) libc_exit.fn(13);
    if (ajm_wait.fn(context, id) != 0) libc_exit.fn(14);
    if (sideband[2] != (uint32_t)size) libc_exit.fn(15); /* every byte consumed */
    long out = k_open.fn("/temp0/out.pcm", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || k_write.fn((int)out, pcm, sideband[3]) != (long)sideband[3]) libc_exit.fn(16);
    k_close.fn((int)out);
    libc_exit.fn(7);
}
