/* hud_frame.c as a game whose camera block the GPU side does not recognise. */
#define HUD_CAMERA 0
#include "hud_frame.c"
