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

/* The test scene: one still frame of rectangles and a textured quad, `frames` times (0: until the
 * window closes). The exit status: 0, or the number of the step that failed. */
int demo_frame_scene(unsigned frames);

#endif
