/* A display buffer drawn by fast clears: colour target 0 on display buffer 0 with a CMASK, and
 * fast-clear eliminations of it. The first elimination applies the clear every new target holds
 * (magenta); once DMA_DATA has filled the CMASK the next applies the clear colour (0x20, 0x60,
 * 0xA0, 0xFF); the last, with nothing filled since, applies nothing (its green never shows). Then
 * the buffer is flipped until the test closes the window. Exits with 9 when no window close came,
 * with 200 plus the failed step's number when a call fails. */
#include "orvex_frame.h"

/* Bytes in memory order R, G, B, A. */
#define MAGENTA 0xFFFF00FFu
#define CLEAR_COLOUR 0xFFA06020u
#define GREEN 0xFF00FF00u

#define CB_TARGET_MASK 0xA08Eu
#define CB_COLOR_CONTROL 0xA202u
#define VGT_PRIMITIVE_TYPE 0xC242u
#define MODE_NORMAL 1u
#define MODE_ELIMINATE_FAST_CLEAR 2u
#define RECTANGLE_LIST 17u

#define CMASK_BYTES 0x10000u

static uint32_t dcb[256];

static int run(void) {
    struct frame_display display;
    const int opened = frame_open_display(&display);
    if (opened != 0) return 200 + opened;
    void* cmask = frame_direct_memory(CMASK_BYTES, CMASK_BYTES);
    if (!cmask) return 210;

    struct pm4_buffer b = {dcb, 0};
    pm4_context(&b, CB_TARGET_MASK, 0xF);
    pm4_uconfig(&b, VGT_PRIMITIVE_TYPE, RECTANGLE_LIST);
    pm4_context(&b, CB_COLOR_CONTROL, MODE_ELIMINATE_FAST_CLEAR << 4);
    pm4_color_target(&b, 0, display.buffers[0], FRAME_WIDTH, FRAME_HEIGHT, cmask, MAGENTA);
    pm4_draw_auto(&b, 3);
    pm4_fill(&b, cmask, 0, CMASK_BYTES);
    pm4_color_target(&b, 0, display.buffers[0], FRAME_WIDTH, FRAME_HEIGHT, cmask, CLEAR_COLOUR);
    pm4_draw_auto(&b, 3);
    pm4_color_target(&b, 0, display.buffers[0], FRAME_WIDTH, FRAME_HEIGHT, cmask, GREEN);
    pm4_draw_auto(&b, 3);
    pm4_context(&b, CB_COLOR_CONTROL, MODE_NORMAL << 4);
    const int submitted = frame_submit(&b);
    if (submitted != 0) return 210 + submitted;

    const int shown = frame_show(&display, 0);
    return shown == 0 ? 9 : 220 + shown;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    libc_exit.fn(run());
    guest_hang();
}
