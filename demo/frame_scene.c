/* The test scene "frame": every frame the same picture, drawn into the display buffer the frame
 * owns with a command buffer of library calls and packets of its own and flipped with it: the
 * whole screen (40,80,160), a rectangle (250,200,20) drawn by index, a rectangle (10,220,90) cut
 * by the scissor, and a quad sampling a 64x64 texture of four quadrants (red, green, blue, white)
 * point-filtered. */
#include "draw.h"

static const struct frame_rect centre = {480, 270, 1440, 810};
static const struct frame_rect cut = {40, 40, 700, 500};
static const struct frame_rect scissor = {100, 100, 300, 200};
static const struct frame_rect quad = {1680, 810, 1920, 1080};

#define TEXTURE_SIZE 64
/* The texture's quadrants, bytes in memory order R, G, B, A. */
static const uint32_t quadrant_colours[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};

/* Direct memory: the quad's vertices at 0, the indices at 0x1000, the texture at 0x2000. */
#define DATA_BYTES 0x10000u

/* What a frame reads besides its command buffer. */
struct scene {
    const struct frame_vertex* quad;
    const uint16_t* indices;
    const uint32_t* texels;
    float background[3], centre[3], cut[3];
};

/* The frame's draws; 0, or the number of the builder call that refused. */
static int draw(struct pm4_buffer* b, const struct scene* s) {
    if (demo_stages_of(b, demo_stages.corner_vs, demo_stages.colour_ps)) return 2;
    demo_rect_state(b, frame_full_screen, s->background);
    if (demo_draw_auto(b, 4)) return 3;
    demo_rect_state(b, centre, s->centre);
    if (demo_draw_index(b, s->indices, 4)) return 4;
    pm4_scissor(b, scissor);
    demo_rect_state(b, cut, s->cut);
    if (demo_draw_auto(b, 4)) return 5;
    pm4_scissor(b, frame_full_screen);
    if (demo_stages_of(b, demo_stages.fetch_vs, demo_stages.texture_ps)) return 6;
    uint32_t sharp[4];
    frame_vertex_sharp(sharp, s->quad, FRAME_QUAD_VERTICES);
    pm4_set(b, SPI_SHADER_USER_DATA_VS_0, sharp, 4);
    uint32_t sharps[12];
    frame_texture_sharps(sharps, s->texels, TEXTURE_SIZE);
    pm4_set(b, SPI_SHADER_USER_DATA_PS_0, sharps, 12);
    return demo_draw_auto(b, 4) ? 7 : 0;
}

static int prepare(struct scene* s) {
    char* data = frame_direct_memory(DATA_BYTES, DATA_BYTES);
    if (!data) return 0;
    struct frame_vertex* v = (struct frame_vertex*)data;
    frame_corners(v, quad);
    uint16_t* indices = (uint16_t*)(data + 0x1000);
    for (uint16_t i = 0; i < 4; ++i) indices[i] = i;
    uint32_t* texels = (uint32_t*)(data + 0x2000);
    for (int y = 0; y < TEXTURE_SIZE; ++y) {
        for (int x = 0; x < TEXTURE_SIZE; ++x) {
            texels[y * TEXTURE_SIZE + x] = quadrant_colours[(y >= TEXTURE_SIZE / 2) * 2 + (x >= TEXTURE_SIZE / 2)];
        }
    }
    s->quad = v;
    s->indices = indices;
    s->texels = texels;
    demo_colour_of(s->background, 40, 80, 160);
    demo_colour_of(s->centre, 250, 200, 20);
    demo_colour_of(s->cut, 10, 220, 90);
    return 1;
}

int demo_frame_scene(unsigned frames) {
    struct demo_screen screen;
    const int opened = demo_open_screen(&screen);
    if (opened != 0) return 10 + opened;
    struct scene s;
    if (!prepare(&s)) return 15;
    while (frames == 0 || screen.flips < frames) {
        struct pm4_buffer b;
        const int begun = demo_begin_frame(&screen, &b);
        if (begun != 0) return 20 + begun;
        const int drawn = draw(&b, &s);
        if (drawn != 0) return 20 + drawn;
        if (demo_show_frame(&screen, &b) != 0) return 30;
        if (screen.flips == 120) demo_say("Demo: frame 120");
    }
    if (demo_settle(&screen) != 0) return 31;
    demo_say("Demo: %u frames drawn", screen.flips);
    return 0;
}
