/* The game: the intro, then the play field: the background (40,80,160), the 32x32 sprite
 * (240,240,240) the d-pad moves 8 pixels a frame per held direction, and the 64x64 target
 * (220,40,40). Each time the sprite touches the target the score rises by one and the target jumps
 * to its next place; cross ends the game. */
#include "draw.h"

ORVEX_IMPORT(int, pad_init, (void), "hv1luiJrqQM#libScePad");
ORVEX_IMPORT(int, pad_open, (int user, int type, int index, const void* parameter), "xk0AcarP3V4#libScePad");
ORVEX_IMPORT(int, pad_read_state, (int handle, void* state), "YndgXqQVV7c#libScePad");
ORVEX_IMPORT(const char*, libc_getenv, (const char* name), "smbQukfxYJM#libc");

#define SPRITE 32
#define TARGET 64
#define STEP 8

#define PAD_UP 0x10u
#define PAD_RIGHT 0x20u
#define PAD_DOWN 0x40u
#define PAD_LEFT 0x80u
#define PAD_CROSS 0x4000u

/* Where the target stands, in turn: the first on the way right from the start, the next two on
 * the way up the right edge. */
static const struct {
    int x, y;
} places[8] = {{1600, 508}, {1860, 360}, {1860, 60}, {300, 100}, {1200, 200}, {600, 700}, {1500, 900}, {100, 500}};

struct game {
    int sprite_x, sprite_y;
    unsigned place;
    unsigned score;
    float background[3], sprite[3], target[3];
};

static struct frame_rect square(int x, int y, int size) {
    return (struct frame_rect){x, y, x + size, y + size};
}

static int draw(struct pm4_buffer* b, const struct game* g) {
    if (demo_stages_of(b, demo_stages.corner_vs, demo_stages.colour_ps)) return 2;
    demo_rect_state(b, frame_full_screen, g->background);
    if (demo_draw_auto(b, 4)) return 3;
    demo_rect_state(b, square(places[g->place].x, places[g->place].y, TARGET), g->target);
    if (demo_draw_auto(b, 4)) return 4;
    demo_rect_state(b, square(g->sprite_x, g->sprite_y, SPRITE), g->sprite);
    return demo_draw_auto(b, 4) ? 5 : 0;
}

static int clamp(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

/* One frame of play from the held buttons; 0 once cross ends the game. */
static int play(struct game* g, uint32_t buttons) {
    if (buttons & PAD_CROSS) return 0;
    const int dx = (buttons & PAD_RIGHT ? STEP : 0) - (buttons & PAD_LEFT ? STEP : 0);
    const int dy = (buttons & PAD_DOWN ? STEP : 0) - (buttons & PAD_UP ? STEP : 0);
    g->sprite_x = clamp(g->sprite_x + dx, 0, FRAME_WIDTH - SPRITE);
    g->sprite_y = clamp(g->sprite_y + dy, 0, FRAME_HEIGHT - SPRITE);
    const int tx = places[g->place].x, ty = places[g->place].y;
    if (g->sprite_x < tx + TARGET && tx < g->sprite_x + SPRITE && g->sprite_y < ty + TARGET &&
        ty < g->sprite_y + SPRITE) {
        ++g->score;
        g->place = (g->place + 1) % 8;
        demo_say("Demo: score %u", g->score);
        demo_sound_tone(880, 120);
    }
    return 1;
}

static uint32_t held_buttons(int pad) {
    uint8_t state[120];
    if (pad < 0 || pad_read_state.fn(pad, state) != 0) return 0;
    return state[0] | state[1] << 8 | (uint32_t)state[2] << 16 | (uint32_t)state[3] << 24;
}

/* ORVEX_DEMO_SKIP_INTRO=1 goes straight to the play field. */
static int intro_skipped(void) {
    const char* value = libc_getenv.fn("ORVEX_DEMO_SKIP_INTRO");
    return value != 0 && value[0] == '1' && value[1] == 0;
}

int demo_game_scene(unsigned frames) {
    struct demo_screen screen;
    const int opened = demo_open_screen(&screen);
    if (opened != 0) return 10 + opened;
    const unsigned best = demo_read_best_score();
    demo_say("Demo: best score %u", best);
    const int sound = demo_sound_start();
    if (sound != 0) return 50 + sound;
    if (intro_skipped()) {
        demo_say("Demo: intro skipped");
    } else {
        const int intro = demo_intro(&screen);
        if (intro != 0) return 40 + intro;
    }
    const int pad = pad_init.fn() == 0 ? pad_open.fn(1, 0, 0, 0) : -1;
    struct game g = {944, 524, 0, 0, {0}, {0}, {0}};
    demo_colour_of(g.background, 40, 80, 160);
    demo_colour_of(g.sprite, 240, 240, 240);
    demo_colour_of(g.target, 220, 40, 40);
    unsigned frame = 0;
    while ((frames == 0 || frame < frames) && play(&g, held_buttons(pad))) {
        struct pm4_buffer b;
        const int begun = demo_begin_frame(&screen, &b);
        if (begun != 0) return 20 + begun;
        const int drawn = draw(&b, &g);
        if (drawn != 0) return 20 + drawn;
        if (demo_show_frame(&screen, &b) != 0) return 30;
        ++frame;
        if (frame == 120) demo_say("Demo: frame 120");
        if (frame % 60 == 0) demo_say("Demo: sprite %d,%d at frame %u", g.sprite_x, g.sprite_y, frame);
    }
    if (demo_settle(&screen) != 0) return 31;
    if (demo_sound_stop() != 0) return 54;
    if (g.score > best) {
        const int saved = demo_save_best_score(g.score);
        if (saved == 0) {
            demo_say("Demo: saved best score %u", g.score);
        } else {
            demo_say("Demo: could not save (0x%08x)", (unsigned)saved);
        }
    }
    demo_say("Demo: %u frames drawn", frame);
    return 0;
}
