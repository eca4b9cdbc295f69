/* Guest programs that open the save-data list and the IME dialog: the imports and the requests
 * the tests' guests build. */
#ifndef ORVEX_DIALOGS_H
#define ORVEX_DIALOGS_H

#include "orvex_guest.h"

ORVEX_IMPORT(int, save_init, (void), "s9e3+YpRnzw#libSceSaveDataDialog");
ORVEX_IMPORT(int, save_open, (const void* request), "4tPhsP6FpDI#libSceSaveDataDialog");
ORVEX_IMPORT(int, save_status, (void), "KK3Bdg1RWK0#libSceSaveDataDialog");
ORVEX_IMPORT(int, save_result, (void* result), "yEiJ-qqr6Cg#libSceSaveDataDialog");
ORVEX_IMPORT(int, ime_init, (const void* request), "NUeBrN7hzf0#libSceImeDialog");
ORVEX_IMPORT(int, ime_status, (void), "IADmD4tScBY#libSceImeDialog");
ORVEX_IMPORT(int, ime_result, (int* result), "x01jxu+vxlc#libSceImeDialog");

#define SAVE_DIALOG_FINISHED 3
#define IME_DIALOG_FINISHED 2

/* The save names a list request points at. */
struct save_list_items {
    uint8_t pad[16];
    const char (*names)[32];
    int32_t count, pad2;
    const void* new_item;
};

/* A request for the list of `items` to load a game from. */
static inline void save_list_request(uint8_t (*request)[128], const struct save_list_items* items) {
    __builtin_memset(*request, 0, sizeof *request);
    (*request)[52] = 1; /* the list */
    (*request)[56] = 2; /* of saves to load */
    __builtin_memcpy(*request + 72, &items, 8);
}

/* A request for at most `max_length` characters into `buffer` under `title` (none when null). */
static inline void ime_request(uint8_t (*request)[80], uint16_t* buffer, uint32_t max_length, const uint16_t* title) {
    __builtin_memset(*request, 0, sizeof *request);
    __builtin_memcpy(*request + 36, &max_length, 4);
    __builtin_memcpy(*request + 40, &buffer, 8);
    if (title) __builtin_memcpy(*request + 72, &title, 8);
}

#endif
