/* What the host frame does with replays each frame: starts playback and recording from the command
 * line and the environment, feeds the replay session player 1's live input, plays replays latched
 * to fast forward, samples frame times and ends scripted runs with their exit status. Also the
 * deterministic test input of scripted recordings. Emulation thread only. Plain C. */
#ifndef PSX_REPLAY_FRAME_HOST_H
#define PSX_REPLAY_FRAME_HOST_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define REPLAY_PATH_BYTES 1024

typedef struct ReplayFrameHost {
    int initialised;         /* the environment has been read */
    int exit_at_end;         /* PSX_REPLAY_EXIT_AT_END is "1", or a replay came from the command line */
    int fast;                /* replays play latched to fast forward */
    int saved_fast_forward;  /* the player's latch while a fast replay plays; -1 none */
    int has_play_file, has_record_file;
    char play_file[REPLAY_PATH_BYTES];
    char record_file[REPLAY_PATH_BYTES];
    s64 record_at;           /* VBlank index at which recording into the record file starts; -1 none */
    s64 record_frames;       /* frames to record before stopping; -1 none */
    s64 recorded_frames;
    u8 record_power_on;      /* record the session into the replays folder from the first VBlank */
    char power_on_path[REPLAY_PATH_BYTES];
    u64 vblank_index;        /* host frames seen by this host */
    int previous_state;      /* replay session state of the previous frame */
} ReplayFrameHost;

extern ReplayFrameHost s_replay_frame_host;

/* 1 while the replay host records from a record file or PSX_REPLAY_RECORD_BOOT: the test input
 * then drives player 1. */
extern int g_replay_scripted_record;
/* Player 1 as the replay supplies it this frame (active-low word; LX, LY, RX, RY from the low
 * byte), fed to the ports while the replay owns player 1. */
extern u16 g_replay_p1_buttons;
extern u32 g_replay_p1_sticks;
/* The launcher asked for the session to be recorded, and the game name chosen there (empty for
 * none); set by the launcher hand-off. */
extern int g_launcher_record_replay;
extern char g_launcher_replay_name[128];

/* Back to the state of a fresh process (a new session; tests). The frame-time samples and the
 * test input's seed are kept: they belong to the process. */
void replay_frame_host_reset(void);
/* The fast-forward latch a fast replay saved, -1 when none. */
s32 replay_frame_host_manual_turbo(void);
/* The disc serial the power-on recording is named after when the launcher gave no name. */
void replay_frame_host_set_disc_serial(const char *serial);

/* One frame of the replay host, offline; answers the frame's input word (negative for none).
 * May end the process with the scripted statuses 0, 3, 4 or 5. */
int replay_frame_host_run(int input_override);

/* Whether the start asks for a replay to play or record: a replay file on the command line or in
 * PSX_REPLAY_FILE, PSX_REPLAY_RECORD_FILE, PSX_REPLAY_RECORD_BOOT=1, or the launcher's request. */
int replay_frame_host_start_asks_for_replay(void);

/* The status of a run that ends because the program itself ended: a scripted playback still going
 * then was cut short, which is no verdict (4, and a line that says so); otherwise `status`. */
int replay_frame_host_end_status(int status);

/* Player 1's live word and sticks for the replay session: the test input of scripted recordings,
 * else the override, else the pad chain, else nothing pressed. */
u16 replay_live_p1(int input_override, int state, u32 *sticks);

/* Frame-time samples (PSX_REPLAY_FRAME_TIMES): one per frame while armed. */
void replay_frame_times_tick(int state);
/* Writes the samples as "vblank,us,state,cycles,pal" CSV to the armed path (registered at exit). */
void replay_frame_times_write(void);
/* The samples taken so far; 0 when not armed. */
u64 replay_frame_times_count(void);
/* Forgets the arming and the samples, so that PSX_REPLAY_FRAME_TIMES is read again (tests). */
void replay_frame_times_reset(void);
/* Forgets the test input's seed and frame counter, so that PSX_REPLAY_TEST_INPUT_SEED is read
 * again (tests). */
void replay_test_input_reset(void);

PSX_EXTERN_C_END

#endif
