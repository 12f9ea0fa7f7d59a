// The game-start mark. Much of the system behaves differently once the game's own executable
// runs (BIOS call emulation, store filters, overlay capture, save states); this is where that
// moment is recorded, once.
#include "exec/fntrace.h"

#include "core/memory.h"
#include "core/text_source_guard.h"
#include "disc/cdrom.h"
#include "exec/dirty_ram_interp.h"
#include "states/boot_state.h"

void (*g_fntrace_game_entry_hook)(void) = nullptr;

static u32 s_game_entry_phys = 0;

void fntrace_set_game_range(u32 entry_address)
{
    s_game_entry_phys = entry_address & 0x1FFFFFFFu;
    s_game_started = 0;
}

void fntrace_mark_game_started(CPUState *cpu)
{
    if (s_game_started)
        return;
    s_game_started = 1;
    if (g_fntrace_game_entry_hook)
        g_fntrace_game_entry_hook();
    dirty_ram_clear_image_baseline();
    memory_note_game_entry();
    dirty_ram_pc_table_game_load();
    cdrom_notify_game_started();
    boot_state_trigger_capture(cpu);
}

void fntrace_maybe_mark_game_started(CPUState *cpu, u32 target)
{
    if (s_game_started || s_game_entry_phys == 0)
        return;
    const u32 phys = target & 0x1FFFFFFFu;
    if (phys == s_game_entry_phys ||
        (dirty_ram_text_image_registered() && psx_game_address_in_text(target) && psx_game_text_native_ok()))
        fntrace_mark_game_started(cpu);
}
