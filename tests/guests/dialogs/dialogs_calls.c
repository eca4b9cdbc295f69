/* The offline network and NP answers, the id sequence, the message and save-data dialogs without a
 * window, the IME dialog with ORVEX_IME_TEXT (the test sets "a" + U+1F600 + "bcdef"), PlayGo from
 * /app0's chunk file (4 chunks), the mouse and the disc map, through real import binding.
 * Exits 7, or another status naming the first wrong answer. */
#include "orvex_dialogs.h"

ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");
ORVEX_IMPORT(int, net_pton, (int family, const char* text, void* out), "8Kcp5d-q1Uo#libSceNet");
ORVEX_IMPORT(uint16_t, net_htons, (uint16_t v), "iWQWrwiSt8A#libSceNet");
ORVEX_IMPORT(int, net_socket, (const char* name, int family, int type, int protocol), "Q4qBuN-c0ZM#libSceNet");
ORVEX_IMPORT(int*, net_errno_loc, (void), "HQOwnfMGipQ#libSceNet");
ORVEX_IMPORT(int, np_state, (int user, int* state), "eQH7nWPcAgc#libSceNpManager");
ORVEX_IMPORT(int, np_availability_a, (int request, int user), "8Z2Jc5GvGDI#libSceNpManager");
ORVEX_IMPORT(int, np_poll, (int request, int* result), "uqcPJLWL08M#libSceNpManager");
ORVEX_IMPORT(int, np_request, (void), "eiqMCt9UshI#libSceNpManager");
ORVEX_IMPORT(int, http_template, (void), "0gYjPTR-6cY#libSceHttp");
ORVEX_IMPORT(int, msg_init, (void), "lDqxaY1UbEo#libSceMsgDialog");
ORVEX_IMPORT(int, msg_open, (const void* request), "b06Hh0DPEaE#libSceMsgDialog");
ORVEX_IMPORT(int, msg_status, (void), "6fIC3XKt2k0#libSceMsgDialog");
ORVEX_IMPORT(int, msg_result, (void* result), "Lr8ovHH9l6A#libSceMsgDialog");
ORVEX_IMPORT(int, playgo_init, (const void* parameters), "ts6GlZOKRrE#libScePlayGo");
ORVEX_IMPORT(int, playgo_open, (uint32_t* handle, const void* parameters), "M1Gma1ocrGE#libScePlayGo");
ORVEX_IMPORT(int, playgo_chunk_ids, (uint32_t handle, uint16_t* ids, uint32_t capacity, uint32_t* count),
             "73fF1MFU8hA#libScePlayGo");
ORVEX_IMPORT(int, playgo_locus, (uint32_t handle, const uint16_t* ids, uint32_t number, uint8_t* loci),
             "uWIYLFkkwqk#libScePlayGo");
ORVEX_IMPORT(int, mouse_open, (int user, int type, int index, const void* parameters), "RaqxZIf6DvE#libSceMouse");
ORVEX_IMPORT(int, mouse_read, (int handle, void* data, int number), "x8qnXqh-tiM#libSceMouse");
ORVEX_IMPORT(int, discmap_on_hdd, (const char* path, uint64_t offset, uint64_t size, int* answer),
             "lbQKqsERhtE#libSceDiscMap");

/* Every check here and in the three groups below has its own status (10 to 15, 20 to 23, 30 and
   31, 40 to 44). None of them is 7, so a failure can't be mistaken for success. */
static int network(void) {
    uint8_t address[4];
    /* The bytes come out in network order: 192 (0xC0) first and the final 1 last. */
    if (net_pton.fn(2, "192.168.0.1", address) != 1 || address[0] != 0xC0 || address[3] != 1) return 10;
    if (net_htons.fn(0x1234) != 0x3412) return 11;
    /* The call's result and the errno must tell the same story: the low byte of 0x80410133 is
       0x33, which is 51. */
    if (net_socket.fn("s", 2, 1, 0) != (int)0x80410133u || *net_errno_loc.fn() != 51) return 12;
    int state = 0, result = 0;
    if (np_state.fn(5, &state) != 0 || state != 1) return 13;
    /* Nothing that draws an id may come between this call and the template below, which must get
       exactly the next number. */
    const int request = np_request.fn();
    if (http_template.fn() != request + 1) return 14; /* one id sequence across libraries */
    /* The availability call and the poll both return 0; the offline error arrives only through the
       poll's result. */
    if (np_availability_a.fn(request, 1) != 0 || np_poll.fn(request, &result) != 0 || result != (int)0x80550006u)
        return 15;
    return 0;
}

static int dialogs(void) {
    uint8_t message[64] = {0};
    /* Starts at 9 because 0 and 1 are the expected answers, so a call that writes nothing fails
       the check. */
    uint32_t result[2] = {9, 9};
    /* The status is read once, straight after opening: the dialog has to be finished by then, with
       no polling. */
    if (msg_init.fn() != 0 || msg_open.fn(message) != 0 || msg_status.fn() != 3) return 20;
    if (msg_result.fn(result) != 0 || result[0] != 0 || result[1] != 1) return 21;
    static const char names[1][32] = {"SAVE0"};
    const struct save_list_items items = {{0}, names, 1, 0, 0};
    uint8_t request[128];
    save_list_request(&request, &items);
    if (save_init.fn() != 0 || save_open.fn(request) != 0 || save_status.fn() != SAVE_DIALOG_FINISHED) return 22;
    uint8_t record[40] = {0};
    if (save_result.fn(record) != 0 || record[4] != 1) return 23; /* no window: cancelled */
    return 0;
}

static int ime(void) {
    /* Four units of text plus a terminator. The 0x7777 filler shows that the final 0 was really
       written. */
    uint16_t text[5] = {0x7777, 0x7777, 0x7777, 0x7777, 0x7777};
    uint8_t request[80];
    ime_request(&request, text, 4, 0);
    int end = 9;
    if (ime_init.fn(request) != 0 || ime_status.fn() != IME_DIALOG_FINISHED || ime_result.fn(&end) != 0 || end != 0) return 30;
    /* The limit of 4 counts UTF-16 units, not characters. U+1F600 takes two: 0x1F600 - 0x10000 =
       0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00. With "a" and "b" that
       makes four, so "cdef" is cut off. */
    if (text[0] != 'a' || text[1] != 0xD83D || text[2] != 0xDE00 || text[3] != 'b' || text[4] != 0) return 31;
    return 0;
}

static int environment(void) {
    uint32_t handle = 0, count = 0;
    uint16_t ids[8];
    uint8_t loci[4] = {0};
    if (playgo_init.fn(0) != 0 || playgo_open.fn(&handle, 0) != 0) return 40;
    /* There is room for 8 ids, so the count of 4 comes from the chunk file and not from the
       capacity. */
    if (playgo_chunk_ids.fn(handle, ids, 8, &count) != 0 || count != 4 || ids[3] != 3) return 41;
    if (playgo_locus.fn(handle, ids, 4, loci) != 0 || loci[3] != 3) return 42;
    uint8_t mouse[2 * 40];
    /* Two records of 40 bytes are asked for, but exactly one must come back. */
    if (mouse_read.fn(mouse_open.fn(1, 0, 0, 0), mouse, 2) != 1) return 43;
    int answer = 0;
    if (discmap_on_hdd.fn("/app0/x", 0, 1, &answer) != (int)0x81100004u) return 44;
    return 0;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    int failure = network();
    if (!failure) failure = dialogs();
    if (!failure) failure = ime();
    if (!failure) failure = environment();
    libc_exit.fn(failure ? failure : 7);
}

ORVEX_IMPORT(int, kernel_usleep, (uint32_t microseconds), "1jfXLRVzisc#libkernel");

/* The IME dialog on screen: the text typed into the title bar reaches the game's buffer. The entry
 * starts with "Player" (the buffer is empty). Exits 7 when "Playerhello" was accepted, 8 when the
 * entry was cancelled, 9 when nothing came within a minute. */
void ime_on_screen(const struct orvex_entry_args* args, void (*exit_callback)(void)) {
    (void)args;
    (void)exit_callback;
    /* 16 units plus a terminator; static storage starts zeroed, which makes the buffer the empty
       one the dialog begins with. */
    static uint16_t text[17];
    static const uint16_t title[] = {'N', 'a', 'm', 'e', 0};
    uint8_t request[80];
    ime_request(&request, text, 16, title);
    if (ime_init.fn(request) != 0) libc_exit.fn(10);
    /* 3000 waits of 20 ms make the minute. The loop also ends on a timeout, so the result call
       below has to tell the two cases apart. */
    for (int i = 0; i < 3000 && ime_status.fn() != IME_DIALOG_FINISHED; ++i) kernel_usleep.fn(20000);
    int end = -1;
    /* The checks from here on rely on exit not returning, as nothing else stops them from falling
       through. */
    if (ime_result.fn(&end) != 0) libc_exit.fn(9);
    if (end == 1) libc_exit.fn(8);
    static const char hello[] = "Playerhello";
    /* Twelve units are the 11 letters and the terminator, so longer text such as "Playerhello!"
       fails at index 11. */
    for (int i = 0; i < 12; ++i) {
        if (text[i] != (uint16_t)(unsigned char)hello[i]) libc_exit.fn(11);
    }
    libc_exit.fn(7);
}
