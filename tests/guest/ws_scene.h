/* Shared between tests/guest/ws_scene.c and the product tests that show it: where the wide scene
 * puts its shapes, in the screen columns of the 320x240 picture (x below 0 or from 320 on lies
 * beyond its 4:3 edges), and their colours as GP0 words (0xBBGGRR). */
#ifndef WS_SCENE_H
#define WS_SCENE_H

#define WS_SCENE_DEPTH 256u /* every corner's depth, the projection's H: one view unit a column */
#define WS_SCENE_CENTRE_X 160
#define WS_SCENE_CENTRE_Y 120

#define WS_SCENE_FILL 0x202020u
#define WS_SCENE_LEFT 0x00F800u   /* green, left of the picture */
#define WS_SCENE_RIGHT 0xF80000u  /* blue, right of it */
#define WS_SCENE_CENTRE 0xB0B0B0u /* light grey, the square in its centre */

#define WS_SCENE_LEFT_X0 (-50)
#define WS_SCENE_LEFT_X1 (-6)
#define WS_SCENE_RIGHT_X0 326
#define WS_SCENE_RIGHT_X1 370
#define WS_SCENE_BAND_TOP 24
#define WS_SCENE_BAND_H 48
#define WS_SCENE_BAND_STEP 72

#define WS_SCENE_SQUARE 32
#define WS_SCENE_SQUARE_X0 144
#define WS_SCENE_SQUARE_Y0 104

#endif
