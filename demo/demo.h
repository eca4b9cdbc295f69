/* The demo game's parts: its status lines and app0 files (demo.c), and the scenes it draws. */
#ifndef DEMO_H
#define DEMO_H

#include "orvex_guest.h"

/* Writes a status line to descriptor 1: `format` with %u, %d, %s and %08x, and a newline. */
void demo_say(const char* format, ...);

/* Reads /app0/<name> into `text` (at most `size` - 1 bytes, then a 0, trailing white space
 * dropped); the length, or -1 when the file is not there. */
long demo_read_app0(const char* name, char* text, unsigned long size);

/* A colour byte of the sRGB display as the linear value a shader writes for it. */
float demo_linear(unsigned byte);

/* The scenes, `frames` frames each (0: until the window closes). Each returns the exit status: 0,
 * or the number of the step that failed. */
/* The test scene: one still frame of rectangles and a textured quad. */
int demo_frame_scene(unsigned frames);
/* The game: the intro movie, then the play field. */
int demo_game_scene(unsigned frames);

/* The highest score the game counts to. */
#define DEMO_SCORE_LIMIT 999999u

/* The best score in save data: 0 when there is none yet, or the file holds none. */
unsigned demo_read_best_score(void);
/* Stores `score` as the best; 0, or the failed call's status. */
int demo_save_best_score(unsigned score);

/* The game's sound (sound.c); start and stop return 0, or the number of the step that failed. */
int demo_sound_start(void);
int demo_sound_stop(void);
/* Room in the sound ring, in stereo frames, and frames of 16-bit stereo queued to it. */
uint32_t demo_sound_room(void);
void demo_sound_queue(const int16_t* frames, uint32_t count);
/* A tone mixed in from the next buffer on. */
void demo_sound_tone(unsigned hertz, unsigned milliseconds);

struct demo_screen;
/* Plays /app0/intro.mp4 on `screen`; 0, or the number of the step that failed. */
int demo_intro(struct demo_screen* screen);

#endif
