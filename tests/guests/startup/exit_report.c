/* One deterministic use of every unit that reports at exit: a thread, a mutex and a condition
 * variable, a rwlock, a semaphore with a timeout, app content, direct and flexible memory, an Ajm
 * batch, an audio port, the pad, a save-data mount, files and the counted memory functions. Exits 7,
 * or another status naming the first failed call. */
#include "orvex_guest.h"

/* Four groups of calls run in a fixed order, each returning 0 or the number of its first failed
   step: 10 to 14 for synchronisation, 20 to 23 for content and memory, 30 to 33 for audio and pad,
   40 to 43 for saves and files. The entry keeps the first non-zero number and skips the groups
   after it, so a full run, which exits 7, is the only one that has used every unit. Within a
   group, handles and offsets from one call feed the next, so the calls can't be reordered freely. */
typedef void* (*entry_fn)(void*);

ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");
ORVEX_IMPORT(void*, libc_memcpy, (void* destination, const void* source, size_t size), "Q3VBxCXhUHs#libc");
ORVEX_IMPORT(void*, libc_memset, (void* destination, int value, size_t size), "8zTFvBIAIN8#libc");
/* threads and synchronisation */
ORVEX_IMPORT(int, thread_create, (void** thread, void* const* attr, entry_fn entry, void* arg, const char* name),
             "6UgtwV+0zb4#libkernel");
ORVEX_IMPORT(int, thread_join, (void* thread, void** result), "onNY9Byn-W8#libkernel");
ORVEX_IMPORT(int, mutex_init, (uint64_t* mutex, const void* attr, const char* name), "cmo1RIYva9o#libkernel");
ORVEX_IMPORT(int, mutex_lock, (uint64_t* mutex), "9UK1vLZQft4#libkernel");
ORVEX_IMPORT(int, mutex_unlock, (uint64_t* mutex), "tn3VlD0hG60#libkernel");
ORVEX_IMPORT(int, cond_init, (uint64_t* cond, const uint64_t* attr, const char* name), "2Tb92quprl0#libkernel");
ORVEX_IMPORT(int, cond_signal, (uint64_t* cond), "kDh-NfxgMtE#libkernel");
ORVEX_IMPORT(int, rwlock_init, (uint64_t* lock, const void* attr, const char* name), "6ULAa0fq4jA#libkernel");
ORVEX_IMPORT(int, rwlock_read, (uint64_t* lock), "Ox9i0c7L5w0#libkernel");
ORVEX_IMPORT(int, rwlock_write, (uint64_t* lock), "mqdNorrB+gI#libkernel");
ORVEX_IMPORT(int, rwlock_unlock, (uint64_t* lock), "+L98PIbGttk#libkernel");
ORVEX_IMPORT(int, sema_create, (uint32_t* id, const char* name, uint32_t attr, int init, int max, const void* opt),
             "188x57JYp0g#libkernel");
ORVEX_IMPORT(int, sema_wait, (uint32_t id, int need, uint32_t* timeout), "Zxa0VhQVTsk#libkernel");
ORVEX_IMPORT(int, sema_signal, (uint32_t id, int count), "4czppHBiriw#libkernel");
ORVEX_IMPORT(int, sema_delete, (uint32_t id), "R1Jvn8bSCW8#libkernel");
/* app content */
ORVEX_IMPORT(int, module_load, (uint32_t id), "g8cM39EUZ6o#libSceSysmodule");
ORVEX_IMPORT(int, content_init, (const uint8_t* init_parameter, uint8_t* boot_parameter), "R9lA82OraNs#libSceAppContent");
ORVEX_IMPORT(int, content_param, (uint32_t id, int32_t* value), "99b82IKXpH4#libSceAppContent");
ORVEX_IMPORT(int, content_addons, (uint32_t label, void* list, uint32_t capacity, uint32_t* hits),
             "xnd8BJzAxmk#libSceAppContent");
/* memory */
ORVEX_IMPORT(int, direct_allocate,
             (int64_t search_start, int64_t search_end, size_t size, size_t alignment, int type, int64_t* offset),
             "rTXw65xmLIA#libkernel");
ORVEX_IMPORT(int, direct_map, (void** address, size_t size, int prot, int flags, int64_t offset, size_t alignment),
             "L-Q3LEjIbgA#libkernel");
ORVEX_IMPORT(int, flexible_map, (void** address, size_t size, int prot, int flags), "IWIBBdTHit4#libkernel");
ORVEX_IMPORT(int, memory_protect, (const void* address, size_t size, int prot), "vSMAm3cxYTY#libkernel");
ORVEX_IMPORT(int, memory_query, (void* address, void** start, void** end, int* prot), "WFcfL2lzido#libkernel");
/* audio codecs and output, pad, save data */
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
ORVEX_IMPORT(int, audio_init, (void), "JfEPXVxhFqA#libSceAudioOut");
ORVEX_IMPORT(int, audio_open, (int user, int type, int index, uint32_t frames, uint32_t rate, uint32_t format),
             "ekNvsT22rsY#libSceAudioOut");
ORVEX_IMPORT(int, audio_output, (uint32_t handle, const void* buffer), "QOQtbeDqsT4#libSceAudioOut");
ORVEX_IMPORT(int, audio_close, (uint32_t handle), "s1--uE9mBFw#libSceAudioOut");
ORVEX_IMPORT(int, pad_init, (void), "hv1luiJrqQM#libScePad");
ORVEX_IMPORT(int, pad_open, (int user, int type, int index, const void* parameter), "xk0AcarP3V4#libScePad");
ORVEX_IMPORT(int, pad_read_state, (int handle, void* state), "YndgXqQVV7c#libScePad");
ORVEX_IMPORT(int, save_init, (void), "ZkZhskCPXFw#libSceSaveData");
ORVEX_IMPORT(int, save_mount, (const void* request, void* result), "32HQAQdwM2o#libSceSaveData");
ORVEX_IMPORT(int, save_umount, (const char* point), "BMR4F-Uek3E#libSceSaveData");
/* files */
ORVEX_IMPORT(long, file_open, (const char* path, int flags, int mode), "1G3lF1Gg1k8#libkernel");
ORVEX_IMPORT(long, file_read, (int fd, void* buffer, size_t size), "Cg4srZ6TKbU#libkernel");
ORVEX_IMPORT(long, file_write, (int fd, const void* data, size_t size), "4wSze92BhLI#libkernel");
ORVEX_IMPORT(int, file_close, (int fd), "UK2Tl2DWUns#libkernel");

#define O_RDONLY 0
#define O_WRONLY 1
#define O_CREAT 0x200
#define O_TRUNC 0x400
#define PROT_READ 1
#define PROT_WRITE 2
/* The constant doesn't fit a signed int, so the cast turns it into the negative value that an int
   return is compared with. */
#define SEMA_TIMED_OUT ((int)0x8002003Cu)

/* Hands its argument straight back, so the null passed at creation is what the join should
   deliver. */
static void* quiet_thread(void* arg) {
    return arg;
}

static int sync_units(void) {
    void* thread = 0;
    /* Starts non-null so that a null afterwards shows that the join really stored the thread's
       return value. */
    void* result = (void*)1;
    if (thread_create.fn(&thread, 0, quiet_thread, 0, "quiet") != 0 || thread_join.fn(thread, &result) != 0 ||
        result != 0)
        return 10;
    uint64_t mutex = 0, cond = 0, lock = 0;
    if (mutex_init.fn(&mutex, 0, "report") != 0 || mutex_lock.fn(&mutex) != 0 || mutex_unlock.fn(&mutex) != 0)
        return 11;
    /* Nobody waits on the condition variable, so this checks that a signal without a waiter still
       succeeds. */
    if (cond_init.fn(&cond, 0, "report") != 0 || cond_signal.fn(&cond) != 0) return 12;
    /* The read lock is released before the write lock is asked for; one thread does both, so
       keeping it would leave the writer waiting for itself. */
    if (rwlock_init.fn(&lock, 0, "report") != 0 || rwlock_read.fn(&lock) != 0 || rwlock_unlock.fn(&lock) != 0 ||
        rwlock_write.fn(&lock) != 0 || rwlock_unlock.fn(&lock) != 0)
        return 13;
    uint32_t sema = 0, no_wait = 0;
    /* The count starts at 0 with a maximum of 2. The signal raises it to 1 and the first wait
       takes it back to 0, so the second wait, whose timeout is 0, has to time out. The signal must
       come first, as no other thread could raise the count. */
    if (sema_create.fn(&sema, "report", 0, 0, 2, 0) != 0 || sema_signal.fn(sema, 1) != 0 ||
        sema_wait.fn(sema, 1, 0) != 0 || sema_wait.fn(sema, 1, &no_wait) != SEMA_TIMED_OUT || sema_delete.fn(sema) != 0)
        return 14;
    return 0;
}

static int content_and_memory(void) {
    static const uint8_t zeros[32];
    uint8_t boot[40];
    int32_t value = 0;
    uint32_t hits = 0;
    /* The add-on query passes no list and a capacity of 0, so it can only ask for the number of
       hits; that number and the parameter value are not checked, just the return codes. */
    if (module_load.fn(0xB4) != 0 || content_init.fn(zeros, boot) != 0 || content_param.fn(0, &value) != 0 || content_addons.fn(0, 0, 0, &hits) != 0)
        return 20;
    int64_t offset = 0;
    void* direct = 0;
    /* Allocates 64 KiB (0x10000), aligned to 64 KiB, from the first 4 GiB of the search range,
       then maps it at the offset the allocation returned. Neither this memory nor the flexible
       mapping below is released, so both are still held at exit. */
    if (direct_allocate.fn(0, 0x100000000ll, 0x10000, 0x10000, 0, &offset) != 0 ||
        direct_map.fn(&direct, 0x10000, PROT_READ | PROT_WRITE, 0, offset, 0x10000) != 0)
        return 21;
    void* flexible = 0;
    /* Maps 16 KiB as readable and writable, then drops the write right, so the query below has a
       changed protection to find. */
    if (flexible_map.fn(&flexible, 0x4000, PROT_READ | PROT_WRITE, 0) != 0 ||
        memory_protect.fn(flexible, 0x4000, PROT_READ) != 0)
        return 22;
    void *start = 0, *end = 0;
    int prot = 0;
    /* Only the protection is compared, and it must be exactly PROT_READ; the start and end of the
       range are fetched but not checked. */
    if (memory_query.fn(flexible, &start, &end, &prot) != 0 || prot != PROT_READ) return 23;
    return 0;
}

static int audio_units(void) {
    static uint8_t batch[256];
    static uint32_t sideband[8];
    static int16_t pcm[512];
    uint32_t context = 0, instance = 0, id = 0;
    /* The codec is registered in the context before an instance of it is created, and both calls
       need the context that the first one fills in. */
    if (ajm_init.fn(0, &context) != 0 || ajm_register.fn(context, 0, 0) != 0 ||
        ajm_create.fn(context, 0, 0x1, &instance) != 0)
        return 30;
    /* Writes one job into batch and returns the position after it, which gives the batch size
       below. The job has no input (size 0), and its output is the 1024 bytes of pcm. */
    uint8_t* batch_end = ajm_job_run.fn(batch, instance, 0x1000ull | (1ull << 47), pcm, 0, pcm, sizeof pcm, sideband,
                                        sizeof sideband, 0);
    /* The wait must finish before pcm is reused below, because the batch names it as its output
       buffer. */
    if (ajm_start.fn(context, batch, (uint64_t)(batch_end - batch), 0, 0, &id) != 0 || ajm_wait.fn(context, id) != 0)
        return 31;
    /* Clears whatever the job left, so the port plays silence, and adds a memset to the counted
       calls. */
    libc_memset.fn(pcm, 0, sizeof pcm);
    /* A failed init yields -1 without opening a port, so the single check for a negative port
       covers both failures. */
    const int port = audio_init.fn() == 0 ? audio_open.fn(1, 0, 0, 256, 48000, 1) : -1;
    /* The port was opened for 256 frames and pcm holds 512 samples, two per frame; the output call
       must return 512. */
    if (port < 0 || audio_output.fn((uint32_t)port, pcm) != 512 || audio_close.fn((uint32_t)port) != 0) return 32;
    uint8_t state[120];
    /* The open must return handle 1, which is why the read can pass a literal 1. */
    if (pad_init.fn() != 0 || pad_open.fn(1, 0, 0, 0) != 1 || pad_read_state.fn(1, state) != 0) return 33;
    return 0;
}

static int saves_and_files(void) {
    /* Spells out the request's memory layout: the pad fields fill the gaps, which puts title at
       byte 8, name at 16 and mode at 40. */
    struct {
        int32_t user_id, pad0;
        const char* title;
        const char* name;
        uint64_t pad1[2];
        uint32_t mode, pad2;
    } request = {1, 0, 0, "SAVE1", {0, 0}, 32, 0};
    /* Totals 64 bytes, with status at byte 28; the mount fills in point, which the unmount then
       passes back. */
    struct {
        char point[28];
        uint32_t status;
        uint8_t rest[32];
    } mounted;
    if (save_init.fn() != 0 || save_mount.fn(&request, &mounted) != 0 || save_umount.fn(mounted.point) != 0) return 40;
    char text[16];
    const long in = file_open.fn("/app0/hello.txt", O_RDONLY, 0);
    /* Asks for 16 bytes but must get 5, so hello.txt has to be exactly five bytes long. No
       terminator is added, so text is used by length only. */
    if (in < 0 || file_read.fn((int)in, text, sizeof text) != 5 || file_close.fn((int)in) != 0) return 41;
    const long out = file_open.fn("/temp0/copy.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    char copy[5];
    /* Runs before out is checked, which does no harm since it touches only local buffers, and text
       already holds five bytes from the read. */
    libc_memcpy.fn(copy, text, 5);
    if (out < 0 || file_write.fn((int)out, copy, 5) != 5 || file_close.fn((int)out) != 0) return 42;
    /* Opening a missing file must fail with a negative result, so there is no descriptor to close
       afterwards. */
    if (file_open.fn("/app0/absent.txt", O_RDONLY, 0) >= 0) return 43;
    return 0;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    int failed = sync_units();
    failed = failed ? failed : content_and_memory();
    failed = failed ? failed : audio_units();
    failed = failed ? failed : saves_and_files();
    libc_exit.fn(failed ? failed : 7);
}
