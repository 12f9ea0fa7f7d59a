// Stand-ins for guest-code-execution Parts that later work builds: the game-start mark, lockstep
// checkers and the overlay loader.
#include "exec/fntrace.h"
#include "exec/lockstep.h"
#include "exec/overlay_loader.h"

int fntrace_is_game_started(void) { return 0; }

int g_ls_mode = 0;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;
u32 g_ls_shadow_mmio_watch = 0;
u32 ls_read_hook(u32, u32, u32 value) { return value; }
void ls_write_hook(u32, u32, u32) {}
void ls_shadow_record_unreplayable(void) {}

void (*g_overlay_flush_pending_cycles)(void) = nullptr;
void overlay_loader_note_code_write(void) {}
void overlay_loader_active_write_check(u32, u32) {}
void overlay_loader_resync_validation_after_restore(void) {}
