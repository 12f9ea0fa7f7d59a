// Stand-ins for guest-code-execution Parts that later work builds: lockstep checkers, the overlay
// loader and the interpreter report at the game-start mark.
#include "exec/dirty_ram_interp.h"
#include "exec/lockstep.h"
#include "exec/overlay_loader.h"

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

void dirty_ram_pc_table_game_load(void) {}
