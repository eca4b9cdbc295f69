/* Event queues and event flags across two guest threads. The main thread creates two queues (the
 * first ones of the process, so their handles are 0x40000 and 0x40001) and a flag, and starts a
 * worker. The worker waits on the flag, answers with a user event carrying a pointer, waits for a
 * user event the main thread triggers through kevent on the second queue, and sets a flag bit. The
 * main thread also waits for a periodic and a high-resolution timer event. Exits with a checksum of
 * what was reported (below 200) when every check passed, else with 200 plus the first failed
 * check's number. */
#include "orvex_guest.h"

/* The imported calls read and fill this record through pointers, so field order and sizes are a
   binary contract: 8 + 2 + 2 + 4 + 8 + 8 = 32 bytes with no padding. */
struct guest_event {
    uint64_t ident;
    int16_t filter;
    uint16_t flags;
    uint32_t fflags;
    uint64_t data;
    void* udata;
};

struct guest_timespec {
    int64_t seconds;
    int64_t nanoseconds;
};

typedef void* (*entry_fn)(void*);

ORVEX_IMPORT(int, sce_create, (void** thread, void* const* attr, entry_fn entry, void* arg, const char* name),
             "6UgtwV+0zb4#libkernel");
ORVEX_IMPORT(int, sce_join, (void* thread, void** result), "onNY9Byn-W8#libkernel");
ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");

ORVEX_IMPORT(int, posix_kqueue, (void), "nh2IFMgKTv8#libScePosix");
ORVEX_IMPORT(int, posix_kevent,
             (int queue, const struct guest_event* changes, uint64_t nchanges, struct guest_event* events,
              uint64_t nevents, const struct guest_timespec* timeout),
             "RW-GEfpnsqg#libScePosix");
ORVEX_IMPORT(int, create_equeue, (int64_t* queue, const char* name), "D0OdFMjp46I#libkernel");
ORVEX_IMPORT(int, delete_equeue, (int64_t queue), "jpFjmgAC5AE#libkernel");
ORVEX_IMPORT(int, wait_equeue, (int64_t queue, struct guest_event* events, int count, int* out, uint32_t* timeout),
             "fzyMKs9kim0#libkernel");
ORVEX_IMPORT(void*, event_user_data, (const struct guest_event* event), "vz+pg2zdopI#libkernel");
ORVEX_IMPORT(int, add_user_event_edge, (int64_t queue, int id), "WDszmSbWuDk#libkernel");
ORVEX_IMPORT(int, add_hr_timer_event, (int64_t queue, int id, const struct guest_timespec* time, void* udata),
             "R74tt43xP6k#libkernel");
ORVEX_IMPORT(int, add_timer_event, (int64_t queue, int id, uint32_t period_us, void* udata), "57ZK+ODEXWY#libkernel");
ORVEX_IMPORT(int, delete_timer_event, (int64_t queue, int id), "YWQFUyXIVdU#libkernel");
ORVEX_IMPORT(int, trigger_user_event, (int64_t queue, int id, void* udata), "F6e0kwo4cnk#libkernel");
ORVEX_IMPORT(uint64_t, event_id, (const struct guest_event* event), "mJ7aghmgvfc#libkernel");
ORVEX_IMPORT(int, event_filter, (const struct guest_event* event), "23CPPI1tyBY#libkernel");
ORVEX_IMPORT(uint64_t, event_data, (const struct guest_event* event), "kwGyyjohI50#libkernel");

ORVEX_IMPORT(int, create_flag, (uint64_t* flag, const char* name, uint32_t attributes, uint64_t bits, const void* option),
             "BpFoboUJoZU#libkernel");
ORVEX_IMPORT(int, delete_flag, (uint64_t flag), "8mql9OcQnd4#libkernel");
ORVEX_IMPORT(int, set_flag, (uint64_t flag, uint64_t bits), "IOnSvHzqu6A#libkernel");
ORVEX_IMPORT(int, wait_flag, (uint64_t flag, uint64_t pattern, uint32_t mode, uint64_t* result, uint32_t* timeout),
             "JTvBflhYazQ#libkernel");
ORVEX_IMPORT(int, poll_flag, (uint64_t flag, uint64_t pattern, uint32_t mode, uint64_t* result),
             "9lvj5DjHZiA#libkernel");

#define FILTER_TIMER (-7)
#define FILTER_USER (-11)
#define FILTER_HR_TIMER (-15)
#define EV_ADD 0x0001
#define EV_CLEAR 0x0020
#define NOTE_TRIGGER 0x01000000u
#define WAIT_AND 0x01
#define WAIT_OR 0x02
#define CLEAR_PATTERN 0x20
/* Same value as CLEAR_PATTERN but for another argument: this one goes into the attributes of
   create_flag, the other into a wait mode. */
#define FLAG_MULTI 0x20

/* The three handles are written before the worker starts and only read afterwards, so the threads
   share them without a lock. */
static int64_t queue;
static int kqueue;
static uint64_t flag;
/* Its address is the pointer carried by the user events, and its value goes into the checksum. */
static int answer = 42;

/* Returns null on success or the number of the failed step as a pointer, which run adds to 230; a
   bad kevent count, for example, ends as 233. */
static void* worker(void* arg) {
    (void)arg;
    uint64_t bits = 0;
    /* The flag is created with 0x2 and the main thread adds 0x1, so 0x3 is reported. That is the
       value before clearing; afterwards only 0x2 remains. */
    if (wait_flag.fn(flag, 0x1, WAIT_AND | CLEAR_PATTERN, &bits, 0) != 0 || bits != 0x3) return (void*)1;
    if (trigger_user_event.fn(queue, 7, &answer) != 0) return (void*)2;
    struct guest_event event = {0};
    if (posix_kevent.fn(kqueue, 0, 0, &event, 1, 0) != 1) return (void*)3;
    if (event.ident != 8 || event.filter != FILTER_USER || event.udata != &answer) return (void*)4;
    return set_flag.fn(flag, 0x4) == 0 ? 0 : (void*)5;
}

static int checksum = 1;

/* Depends on the order of the calls and stays within 0 to 198, clear of the failure codes.
   Starting from 1, the values 7, 42, 6, 93 and 10 give 38, 26, 16, 191 and finally 160. */
static void mix(uint64_t value) {
    checksum = (int)((checksum * 31 + value) % 199);
}

static int run(void) {
    if (create_equeue.fn(&queue, "guest queue") != 0 || queue != 0x40000) return 201;
    kqueue = posix_kqueue.fn();
    if (kqueue != 0x40001) return 202;
    if (create_flag.fn(&flag, "guest flag", FLAG_MULTI, 0x2, 0) != 0) return 203;
    if (add_user_event_edge.fn(queue, 7) != 0) return 204;
    /* User event 8 is registered before the worker exists, so the later trigger finds it whether
       or not the worker is already waiting. */
    const struct guest_event add = {.ident = 8, .filter = FILTER_USER, .flags = EV_ADD | EV_CLEAR};
    if (posix_kevent.fn(kqueue, &add, 1, 0, 0, 0) != 0) return 205;

    void* thread = 0;
    if (sce_create.fn(&thread, 0, worker, 0, "worker") != 0) return 206;
    /* The flag keeps the bit, so it makes no difference whether the worker reaches its wait before
       or after this call. */
    if (set_flag.fn(flag, 0x1) != 0) return 207;

    /* The worker's answer. */
    struct guest_event events[4];
    int count = 0;
    /* There is room for four events, yet exactly one must arrive: the queue holds nothing but user
       event 7 so far. */
    if (wait_equeue.fn(queue, events, 4, &count, 0) != 0 || count != 1) return 208;
    if (event_id.fn(&events[0]) != 7 || event_filter.fn(&events[0]) != FILTER_USER) return 209;
    if (event_user_data.fn(&events[0]) != &answer) return 210;
    mix(event_id.fn(&events[0]));
    mix((uint64_t)*(int*)event_user_data.fn(&events[0]));

    /* Release the worker through the second queue, then wait for its flag bit. */
    const struct guest_event trigger = {.ident = 8, .filter = FILTER_USER, .fflags = NOTE_TRIGGER, .udata = &answer};
    /* With room for no events the call only applies the change and returns 0; it does not collect
       the event meant for the worker. */
    if (posix_kevent.fn(kqueue, &trigger, 1, 0, 0, 0) != 0) return 211;
    uint64_t bits = 0;
    uint32_t timeout = 10000000;
    /* 0x6 is the initial 0x2 plus the worker's 0x4. A remaining 0x1 would mean that the worker's
       wait did not clear its pattern. */
    if (wait_flag.fn(flag, 0x4, WAIT_OR, &bits, &timeout) != 0 || bits != 0x6) return 212;
    /* The timeout is also an output: the time left must have been written back, neither zero nor
       more than was given. */
    if (timeout == 0 || timeout > 10000000) return 213;
    mix(bits);
    /* Bit 0x1 is gone by now, so the poll must fail at once instead of waiting. The cast is needed
       because the error code is negative as an int. */
    if (poll_flag.fn(flag, 0x1, WAIT_AND, &bits) != (int)0x80020010) return 214;

    /* A periodic timer of 16 ms, then a 2 ms high-resolution one. */
    if (add_timer_event.fn(queue, 9, 16666, &answer) != 0) return 215;
    if (wait_equeue.fn(queue, events, 4, &count, 0) != 0 || count != 1) return 216;
    /* A periodic timer may have expired more than once before the wait returns, so the data is
       only checked to be at least 1 and is kept out of the checksum. */
    if (event_id.fn(&events[0]) != 9 || event_filter.fn(&events[0]) != FILTER_TIMER || event_data.fn(&events[0]) < 1)
        return 217;
    /* Adding 100 turns the filter -7 into 93, which keeps the unsigned conversion in mix from
       wrapping. */
    mix((uint64_t)(event_filter.fn(&events[0]) + 100));
    /* The periodic timer has to go before the next wait, or it could fire again and be reported in
       place of event 10. */
    if (delete_timer_event.fn(queue, 9) != 0) return 218;
    const struct guest_timespec two_ms = {0, 2000000};
    if (add_hr_timer_event.fn(queue, 10, &two_ms, 0) != 0) return 219;
    if (wait_equeue.fn(queue, events, 4, &count, 0) != 0 || count != 1) return 220;
    if (event_id.fn(&events[0]) != 10 || event_filter.fn(&events[0]) != FILTER_HR_TIMER || event_data.fn(&events[0]) != 1)
        return 221;
    mix(event_id.fn(&events[0]));

    uint32_t zero = 0;
    /* A zero timeout makes this a poll. It must find nothing, which shows that the events already
       delivered are not reported a second time. */
    if (wait_equeue.fn(queue, events, 4, &count, &zero) != (int)0x8002003C || count != 0) return 222;

    /* Starts as a value the worker never returns, so a join that stores nothing gives 229 instead
       of passing. */
    void* result = (void*)-1;
    if (sce_join.fn(thread, &result) != 0) return 223;
    if (result != 0) return 230 + (int)(uintptr_t)result;
    /* The worker has been joined, so nobody else uses the flag when it is deleted. The old handle
       must then be refused. */
    if (delete_flag.fn(flag) != 0 || set_flag.fn(flag, 1) != (int)0x80020003) return 224;
    /* The same call deletes both queues, although the second one was made by posix_kqueue. */
    if (delete_equeue.fn(queue) != 0 || delete_equeue.fn(kqueue) != 0) return 225;
    if (delete_equeue.fn(queue) != (int)0x80020009) return 226;
    return checksum;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    libc_exit.fn(run());
    guest_hang();
}
