/* The debug commands that report the audio path: the audio trace's taps, counters and events, the
 * host output's state, the SPU's event ring, and a tap written as a WAV file into the captures
 * folder. Rows of the command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_AUDIO_COMMANDS_H
#define PSX_DEBUG_AUDIO_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void handle_audio_stats(int id, const char *request);
void handle_audio_events(int id, const char *request);
void handle_spu_events(int id, const char *request);
void handle_spu_events_reset(int id, const char *request);
void handle_audio_wav(int id, const char *request);

/* The rows of these commands in the debug server's command table. */
#define DEBUG_AUDIO_COMMAND_ROWS                                                                   \
    {"audio_stats", handle_audio_stats}, {"audio_events", handle_audio_events},                    \
        {"spu_events", handle_spu_events}, {"spu_events_reset", handle_spu_events_reset},          \
        {"audio_wav", handle_audio_wav}

PSX_EXTERN_C_END

#endif
