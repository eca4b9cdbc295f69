/* Kernel calls through real import binding. The default entry checks a few answers and ends with
 * _exit(7) (another status names the first wrong answer). `key_destructors` lets a guest thread end
 * with two keys set and exits with ten times the calls of a destructor that re-arms its key plus the
 * calls of one that does not (41 expected). The other entries end in the kernel's stops: a debug
 * exception, exception unwinding, and a sysctl name nobody answers. */
#include "orvex_guest.h"

/* The entries in this program report through this call and ignore exit_callback, so a result is
   visible only as the process status. */
ORVEX_IMPORT(void, hard_exit, (int status), "6Z83sYWFlA8#libkernel");
ORVEX_IMPORT(int, getpagesize, (void), "k+AXqu2-eBc#libScePosix");
ORVEX_IMPORT(int, getpid, (void), "HoLVWNanBBc#libkernel");
ORVEX_IMPORT(int, sysctl,
             (const int* name, unsigned name_length, void* old, size_t* old_length, const void* new_value,
              size_t new_length),
             "DFmMT80xcNI#libkernel");
ORVEX_IMPORT(int, key_create, (int* key, void (*destructor)(void*)), "geDaqgH9lTg#libkernel");
ORVEX_IMPORT(int, key_set, (int key, const void* value), "+BzXYkqYeLE#libkernel");
ORVEX_IMPORT(void*, key_get, (int key), "eoht7mQOCmo#libkernel");
ORVEX_IMPORT(int, thread_once, (uint32_t* once, void (*function)(void)), "14bOACANTBo#libkernel");
ORVEX_IMPORT(uint64_t, read_tsc, (void), "-2IRUCO--PM#libkernel");
ORVEX_IMPORT(uint64_t, tsc_frequency, (void), "1j3S3n-tTW4#libkernel");
ORVEX_IMPORT(int, kernel_usleep, (uint32_t microseconds), "1jfXLRVzisc#libkernel");
ORVEX_IMPORT(void, raise_exception, (uint32_t code, uint64_t argument), "OMDRKKAZ8I4#libkernel");
ORVEX_IMPORT(void, sigreturn, (void* context), "mo0bFmWppIw#libkernel");
ORVEX_IMPORT(int, sce_create, (void** thread, void* const* attr, void* (*entry)(void*), void* arg, const char* name),
             "6UgtwV+0zb4#libkernel");
ORVEX_IMPORT(int, sce_join, (void* thread, void** result), "onNY9Byn-W8#libkernel");

static uint32_t once_object;
static int once_runs;
static void count_once(void) { ++once_runs; }

/* Checks run in order and stop at the first wrong answer. Codes start at 10, so none can be
   mistaken for the 7 that stands for success. */
static int first_failure(void) {
    if (getpagesize.fn() != 0x4000) return 10;
    if (getpid.fn() != 1000) return 11;
    const int page_size_name[2] = {6, 7};
    uint32_t value = 0;
    size_t length = sizeof value;
    /* The length goes in as the buffer size and must come back as the bytes written, 4, while the
       value has to agree with getpagesize above. */
    if (sysctl.fn(page_size_name, 2, &value, &length, 0, 0) != 0 || value != 0x4000 || length != 4) return 12;
    int key = 0;
    /* Expects the first key to be numbered 1, so a key created earlier in this entry could turn
       this into failure 13. */
    if (key_create.fn(&key, 0) != 0 || key != 1) return 13;
    if (key_set.fn(key, &value) != 0 || key_get.fn(key) != &value) return 14;
    /* Both calls must succeed, but only the first may run the function. A counter is used because
       a plain flag would look the same after two runs. */
    if (thread_once.fn(&once_object, count_once) != 0 || thread_once.fn(&once_object, count_once) != 0 ||
        once_runs != 1 || once_object != 1)
        return 15;
    if (tsc_frequency.fn() != 1000000000u) return 16;
    const uint64_t before = read_tsc.fn();
    kernel_usleep.fn(10000);
    /* At 1,000,000,000 ticks a second, 10000 microseconds are 10,000,000 ticks. Only the lower
       bound is tested, since a sleep may last longer than asked. */
    if (read_tsc.fn() - before < 10000000u) return 17;
    return 0;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    const int failure = first_failure();
    hard_exit.fn(failure ? failure : 7);
    guest_hang();
}

void debug_exception(const struct orvex_entry_args* args, void (*exit_callback)(void)) {
    (void)args;
    (void)exit_callback;
    /* Status 30 below is reached only if this call returns. */
    raise_exception.fn(0x1234, 0x55);
    hard_exit.fn(30);
}

void unwinding(const struct orvex_entry_args* args, void (*exit_callback)(void)) {
    (void)args;
    (void)exit_callback;
    sigreturn.fn(0);
    hard_exit.fn(30);
}

void unknown_sysctl(const struct orvex_entry_args* args, void (*exit_callback)(void)) {
    (void)args;
    (void)exit_callback;
    const int name[3] = {1, 2, 3};
    size_t length = 0;
    sysctl.fn(name, 3, 0, &length, 0, 0);
    hard_exit.fn(30);
}

static int rearm_key;
static int plain_key;
static int rearm_calls;
static int plain_calls;
static int marker;

/* Setting the key again while the thread ends asks for another destructor pass. The expected 41 is
   4 * 10 + 1, so the passes must stop after four even though the value is never left null. */
static void rearming_destructor(void* value) {
    ++rearm_calls;
    key_set.fn(rearm_key, value);
}

/* Counts a call only when it carries the address that set_keys stored; with a wrong value the
   total would be 40. */
static void plain_destructor(void* value) {
    if (value == &marker) ++plain_calls;
}

/* Key values belong to the calling thread, so they have to be set here and not in the entry. */
static void* set_keys(void* argument) {
    key_set.fn(rearm_key, &marker);
    key_set.fn(plain_key, &marker);
    return argument;
}

void key_destructors(const struct orvex_entry_args* args, void (*exit_callback)(void)) {
    (void)args;
    (void)exit_callback;
    void* thread = 0;
    void* result = 0;
    if (key_create.fn(&rearm_key, rearming_destructor) != 0 || key_create.fn(&plain_key, plain_destructor) != 0)
        hard_exit.fn(1);
    /* The join must come before the counters are read, because they are plain ints that the ending
       thread changes. */
    if (sce_create.fn(&thread, 0, set_keys, 0, "keys") != 0 || sce_join.fn(thread, &result) != 0) hard_exit.fn(2);
    hard_exit.fn(rearm_calls * 10 + plain_calls);
}
