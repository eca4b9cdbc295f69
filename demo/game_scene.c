/* The game: the intro, then the play field: the background (40,80,160), the 32x32 sprite
 * (240,240,240) the d-pad or the left stick moves, up to 8 pixels a frame each way, and the 64x64
 * target (220,40,40). Each time the sprite touches the target the score rises by one and the
 * target jumps to its next place; a score above the best is saved at once, so it is kept however
 * the game ends; cross ends the game. */
#include "draw.h"

ORVEX_IMPORT(int, pad_init, (void), "hv1luiJrqQM#libScePad");
ORVEX_IMPORT(int, pad_open, (int user, int type, int index, const void* parameter), "xk0AcarP3V4#libScePad");
ORVEX_IMPORT(int, pad_read_state, (int handle, void* state), "YndgXqQVV7c#libScePad");
ORVEX_IMPORT(const char*, libc_getenv, (const char* name), "smbQukfxYJM#libc");

#define SPRITE 32
#define TARGET 64
#define STEP 8
/* How far the left stick must lean from its centre (128) before it moves the sprite. */
#define STICK_DEAD 32

#define PAD_UP 0x10u
#define PAD_RIGHT 0x20u
#define PAD_DOWN 0x40u
#define PAD_LEFT 0x80u
#define PAD_CROSS 0x4000u

/* Where the target stands, in turn: the first on the way right from the start, the next two on
 * the way up the right edge. */
static const struct {
    int x, y;
} places[8] = {{1600, 508}, {1856, 360}, {1856, 60}, {300, 100}, {1200, 200}, {600, 700}, {1500, 900}, {100, 500}};

struct game {
    int sprite_x, sprite_y;
    unsigned place;
    unsigned score;
    unsigned best; /* the best score saved */
    float background[3], sprite[3], target[3];
};

/* What the pad holds this frame. */
struct held {
    uint32_t buttons;
    uint8_t stick_x, stick_y; /* the left stick, 128 at rest */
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

/* A step along one axis: the d-pad's full step, or the stick's lean beyond its dead zone scaled to
 * at most a full step (the keyboard's stick keys lean it all the way). */
static int axis_step(uint32_t buttons, uint32_t less, uint32_t more, uint8_t stick) {
    const int lean = (int)stick - 128;
    const int from_stick = lean > STICK_DEAD || lean < -STICK_DEAD ? clamp(lean * STEP / 127, -STEP, STEP) : 0;
    const int from_pad = (buttons & more ? STEP : 0) - (buttons & less ? STEP : 0);
    return clamp(from_pad + from_stick, -STEP, STEP);
}

static void save_best(struct game* g) {
    const int saved = demo_save_best_score(g->score);
    if (saved == 0) {
        g->best = g->score;
        demo_say("Demo: saved best score %u", g->score);
    } else {
        demo_say("Demo: could not save (0x%08x)", (unsigned)saved);
    }
}

/* One frame of play from what the pad holds; 0 once cross ends the game. */
static int play(struct game* g, struct held held) {
    if (held.buttons & PAD_CROSS) return 0;
    g->sprite_x = clamp(g->sprite_x + axis_step(held.buttons, PAD_LEFT, PAD_RIGHT, held.stick_x), 0, FRAME_WIDTH - SPRITE);
    g->sprite_y = clamp(g->sprite_y + axis_step(held.buttons, PAD_UP, PAD_DOWN, held.stick_y), 0, FRAME_HEIGHT - SPRITE);
    const int tx = places[g->place].x, ty = places[g->place].y;
    if (g->sprite_x < tx + TARGET && tx < g->sprite_x + SPRITE && g->sprite_y < ty + TARGET &&
        ty < g->sprite_y + SPRITE) {
        if (g->score < DEMO_SCORE_LIMIT) ++g->score;
        g->place = (g->place + 1) % 8;
        demo_say("Demo: score %u", g->score);
        demo_sound_tone(880, 120);
        if (g->score > g->best) save_best(g);
    }
    return 1;
}

static struct held held_input(int pad) {
    uint8_t state[120];
    struct held held = {0, 128, 128};
    if (pad < 0 || pad_read_state.fn(pad, state) != 0) return held;
    held.buttons = state[0] | state[1] << 8 | (uint32_t)state[2] << 16 | (uint32_t)state[3] << 24;
    held.stick_x = state[4];
    held.stick_y = state[5];
    return held;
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
    struct game g = {944, 524, 0, 0, best, {0}, {0}, {0}};
    demo_colour_of(g.background, 40, 80, 160);
    demo_colour_of(g.sprite, 240, 240, 240);
    demo_colour_of(g.target, 220, 40, 40);
    unsigned frame = 0;
    while ((frames == 0 || frame < frames) && play(&g, held_input(pad))) {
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
    /* A score whose save failed when it was reached has one more try. */
    if (g.score > g.best) save_best(&g);
    demo_say("Demo: %u frames drawn", frame);
    return 0;
}
