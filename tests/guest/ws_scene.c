/* A 3D scene wider than the screen, for the widescreen and post-processing tests of the product:
 * every frame, on a 320x240 15-bit display, a dark fill, a light grey square in the centre and,
 * beyond the 4:3 edges, a green column of three bands on the left and a blue one on the right (see
 * ws_scene.h for where each lands). As in a game, the GTE projects every corner into a linked list
 * of flat triangles in RAM that DMA channel 2 sends to the GPU. The scene is drawn for 600
 * VBlanks, each awaited by an interrupt handler and a loop the idle-loop skipper knows; every wait
 * for the GPU or the DMA is bounded so a missing device fails the program instead of hanging it. */
#include "bios_calls.h"
#include "screen_frames.h"
#include "ws_scene.h"

#define GP0 (*(volatile unsigned *)0x1F801810)
#define GP1 (*(volatile unsigned *)0x1F801814)
#define GPUSTAT GP1

#define SR_CU2 0x40000000u /* the GTE usable */
#define STAT_READY_FOR_COMMAND (1u << 26)
#define LIST_END 0x00FFFFFFu
#define TRIANGLES 14u
#define NODE_WORDS 5u
#define FRAMES 600u
#define WAIT_LIMIT 2000000u

#define YX(x, y) (((unsigned)(y) << 16) | ((unsigned)(x) & 0xFFFFu))

void ws_scene_gte_setup(void);
void ws_scene_project3(const unsigned v[6], unsigned sxy[3]);

enum failure { GPU_NOT_READY = 1, DMA_NEVER_ENDED = 2, UNEXPECTED_EXCEPTION = 3 };

static int s_failure;

/* Each node: a header word (word count << 24 | next node), the command and three corners. */
static unsigned s_list[TRIANGLES * NODE_WORDS];
static unsigned s_triangles;

static void fail(int why)
{
    if (!s_failure)
        s_failure = why;
}

static void wait_ready(void)
{
    for (unsigned spins = 0; !(GPUSTAT & STAT_READY_FOR_COMMAND); ++spins)
        if (spins == WAIT_LIMIT) {
            fail(GPU_NOT_READY);
            return;
        }
}

static void gp0(const unsigned *words, unsigned count)
{
    wait_ready();
    for (unsigned i = 0; i < count; ++i)
        GP0 = words[i];
}

/* The next node of the list: a flat triangle whose corners, given in view space at depth 256, the
 * GTE projects into it. */
static void triangle(int x0, int y0, int x1, int y1, int x2, int y2, unsigned colour)
{
    const unsigned v[6] = {YX(x0, y0), WS_SCENE_DEPTH, YX(x1, y1), WS_SCENE_DEPTH, YX(x2, y2), WS_SCENE_DEPTH};
    unsigned *node = s_list + NODE_WORDS * s_triangles++;
    const int last = s_triangles == TRIANGLES;
    node[0] = (4u << 24) | (last ? LIST_END : ((unsigned)(node + NODE_WORDS) & 0x00FFFFFFu));
    node[1] = 0x20000000u | colour;
    ws_scene_project3(v, node + 2);
}

/* A rectangle of screen columns x0..x1-1 and lines y0..y1-1, as two projected triangles. */
static void rectangle(int x0, int y0, int x1, int y1, unsigned colour)
{
    const int l = x0 - WS_SCENE_CENTRE_X, r = x1 - WS_SCENE_CENTRE_X;
    const int t = y0 - WS_SCENE_CENTRE_Y, b = y1 - WS_SCENE_CENTRE_Y;
    triangle(l, t, r, t, l, b, colour);
    triangle(r, t, r, b, l, b, colour);
}

static void send_list(void)
{
    wait_ready();
    if (!send_gpu_list(s_list, WAIT_LIMIT))
        fail(DMA_NEVER_ENDED);
}

static void draw_scene(void)
{
    static const unsigned environment[] = {
        0xE1000000u,                               /* no texture page bits, no dithering */
        0xE3000000u,                               /* drawing area from (0,0) ... */
        0xE4000000u | (239u << 10) | 319u,         /* ... to (319,239) */
        0xE5000000u,                               /* no drawing offset */
        0xE6000000u,                               /* no mask bits */
    };
    static const unsigned fill[] = {0x02000000u | WS_SCENE_FILL, YX(0, 0), YX(320, 240)};
    gp0(environment, sizeof environment / sizeof environment[0]);
    gp0(fill, 3);
    s_triangles = 0;
    for (int band = 0; band < 3; ++band) {
        const int top = WS_SCENE_BAND_TOP + band * WS_SCENE_BAND_STEP;
        rectangle(WS_SCENE_LEFT_X0, top, WS_SCENE_LEFT_X1, top + WS_SCENE_BAND_H, WS_SCENE_LEFT);
        rectangle(WS_SCENE_RIGHT_X0, top, WS_SCENE_RIGHT_X1, top + WS_SCENE_BAND_H, WS_SCENE_RIGHT);
    }
    rectangle(WS_SCENE_SQUARE_X0, WS_SCENE_SQUARE_Y0, WS_SCENE_SQUARE_X0 + WS_SCENE_SQUARE,
              WS_SCENE_SQUARE_Y0 + WS_SCENE_SQUARE, WS_SCENE_CENTRE);
    send_list();
}

int main(void)
{
    bios_printf("wide scene\n");
    write_sr(read_sr() | SR_CU2);
    ws_scene_gte_setup();
    set_display();
    take_vblank_interrupts();
    unsigned seen = vblank_count;
    for (unsigned frame = 0; frame < FRAMES && !s_failure; ++frame) {
        seen = idle_wait_flag(&vblank_count, seen);
        draw_scene();
    }
    stop_vblank_interrupts();
    if (vblank_unexpected)
        fail(UNEXPECTED_EXCEPTION);
    if (s_failure)
        bios_printf("wide scene failed: %d\n", s_failure);
    return s_failure;
}
