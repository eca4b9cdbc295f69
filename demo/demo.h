/* The demo game's parts: its status lines and app0 files (demo.c), and the scenes it draws. */
#ifndef DEMO_H
#define DEMO_H

#include "orvex_guest.h"

/* Writes a status line to descriptor 1: `format` with %u, %d and %s, and a newline. */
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

struct demo_screen;
/* Plays /app0/intro.mp4 on `screen`; 0, or the number of the step that failed. */
int demo_intro(struct demo_screen* screen);

#endif
