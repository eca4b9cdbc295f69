/* The game's dialogs over its own frames: the guest fills display buffer 0 as present_frame does
 * (left half (0x40, 0x80, 0xC0, 0xFF), right half (0xFF, 0, 0, 0xFF)), flips it ten times, opens a
 * dialog and keeps flipping until the dialog ends.
 *
 * The default entry opens the save-data list of SAVE0, SAVE1 and SAVE2 and exits 7 when SAVE2 was
 * chosen, 8 when the list was cancelled or another save chosen. The entry `ime_over_frames` asks
 * for a name (the entry starts with "Player") and exits 7 when "Playerhello" was accepted, 8 when
 * it was cancelled or other text came back. Both exit 9 when the dialog did not end within the
 * 3600 flips, 200 plus the failed step's number when a call fails. */
#include "orvex_dialogs.h"
#include "orvex_frame.h"

#define LEFT_COLOUR 0xFFC08040u
#define RIGHT_COLOUR 0xFF0000FFu

/* Opens the display and shows the game image for ten flips: 0, or the failed step's status. */
static int show_game(struct frame_display* display) {
    const int opened = frame_open_display(display);
    if (opened != 0) return 200 + opened;
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        uint32_t* row = display->buffers[0] + y * FRAME_WIDTH;
        for (int x = 0; x < FRAME_WIDTH; ++x) row[x] = x < FRAME_WIDTH / 2 ? LEFT_COLOUR : RIGHT_COLOUR;
    }
    for (int flip = 0; flip < 10; ++flip) {
        const int flipped = frame_flip(display, 0, flip);
        if (flipped != 0) return 210 + flipped;
    }
    return 0;
}

/* Flips until `finished` reports the dialog's end: 0, 9 when it never ended, else the failed flip. */
static int flip_until(struct frame_display* display, int (*status)(void), int finished) {
    for (int flip = 0; flip < 3600; ++flip) {
        if (status() == finished) return 0;
        const int flipped = frame_flip(display, 0, flip);
        if (flipped != 0) return 220 + flipped;
    }
    return 9;
}

static int save_list(void) {
    struct frame_display display;
    int failed = show_game(&display);
    if (failed) return failed;
    static const char names[3][32] = {"SAVE0", "SAVE1", "SAVE2"};
    const struct save_list_items items = {{0}, names, 3, 0, 0};
    uint8_t request[128];
    save_list_request(&request, &items);
    if (save_init.fn() != 0 || save_open.fn(request) != 0) return 230;
    failed = flip_until(&display, save_status.fn, SAVE_DIALOG_FINISHED);
    if (failed) return failed;
    static char chosen[32];
    uint8_t record[40] = {0};
    char* chosen_pointer = chosen;
    __builtin_memcpy(record + 16, &chosen_pointer, 8);
    if (save_result.fn(record) != 0) return 231;
    int32_t result = 0;
    __builtin_memcpy(&result, record + 4, 4);
    static const char wanted[] = "SAVE2";
    for (int i = 0; i < 6; ++i) {
        if (result != 0 || chosen[i] != wanted[i]) return 8;
    }
    return 7;
}

static int ime(void) {
    struct frame_display display;
    int failed = show_game(&display);
    if (failed) return failed;
    static uint16_t text[17];
    static const uint16_t title[] = {'N', 'a', 'm', 'e', 0};
    uint8_t request[80];
    ime_request(&request, text, 16, title);
    if (ime_init.fn(request) != 0) return 240;
    failed = flip_until(&display, ime_status.fn, IME_DIALOG_FINISHED);
    if (failed) return failed;
    int end = -1;
    if (ime_result.fn(&end) != 0) return 241;
    static const char hello[] = "Playerhello";
    for (int i = 0; i < 12; ++i) {
        if (end != 0 || text[i] != (uint16_t)(unsigned char)hello[i]) return 8;
    }
    return 7;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    libc_exit.fn(save_list());
    guest_hang();
}

void ime_over_frames(const struct orvex_entry_args* args, void (*exit_callback)(void)) {
    (void)args;
    (void)exit_callback;
    libc_exit.fn(ime());
    guest_hang();
}
