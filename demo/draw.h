/* The demo's drawing (draw.c): a screen of two display buffers flipped in turn, each frame's
 * command buffer begun with the default state and the target, stages set with the graphics
 * driver's builders, and rectangles of colour placed by the corner stage. */
#ifndef DEMO_DRAW_H
#define DEMO_DRAW_H

#include "demo.h"
#include "orvex_frame.h"

struct demo_screen {
    struct frame_display display;
    unsigned flips; /* frames submitted */
};

/* The stage records of the demo's GCN stages. */
struct demo_stages {
    uint32_t corner_vs[7], fetch_vs[7];
    uint32_t colour_ps[12], texture_ps[12], nv12_ps[12];
};
extern struct demo_stages demo_stages;

/* Each returns 0, or the number of the step that failed. */
int demo_open_screen(struct demo_screen* screen);
/* Waits until the next frame's display buffer is off the screen and begins its command buffer. */
int demo_begin_frame(struct demo_screen* screen, struct pm4_buffer* b);
/* Ends the command buffer with the flip request and submits it to flip the frame's buffer. */
int demo_show_frame(struct demo_screen* screen, struct pm4_buffer* b);
/* Waits until every submitted frame was flipped, so the GPU has read all they drew from. */
int demo_settle(struct demo_screen* screen);

int demo_stages_of(struct pm4_buffer* b, const uint32_t* vs_regs, const uint32_t* ps_regs);
/* The corner stage's rectangle `r` and the colour stage's `colour` (linear). */
void demo_rect_state(struct pm4_buffer* b, struct frame_rect r, const float* colour);
int demo_draw_auto(struct pm4_buffer* b, uint32_t count);
int demo_draw_index(struct pm4_buffer* b, const uint16_t* indices, uint32_t count);

/* The linear colour of sRGB bytes. */
void demo_colour_of(float* colour, unsigned r, unsigned g, unsigned b);

#endif
