// What the save-state configuration (savestate_slots.cpp) and the requests and poll
// (savestate.cpp) share.
#pragma once

#include <cstddef>

#include "core/psx_types.h"

namespace QuillfernV4::savestate {

struct SaveStateConfig {
    int configured = 0;
    char root[512] = "";
    char bios_token[32] = "";
    char dir[512] = "";
    u32 bios_checksum = 0;
    u32 entry_pc = 0;
    u32 openbios_wordsum = 0;
    int disc_number = 0;
    char disc_token[16] = "";
    int disc_roster[8] = {};
    int disc_roster_count = 0;
    int content_scope_valid = 1;
    char content_token[71] = "";
    int title_blocked = 0;
};
extern SaveStateConfig g_config;

// The file of a slot for a disc (0: no disc token) with an extension; false when it cannot be named.
bool build_slot_path(int slot, int disc, const char *ext, char *buffer, size_t size);
void reset_config(void);

} // namespace QuillfernV4::savestate

// Creates a folder level by level (mode 0755), ignoring errors.
void savestate_make_dirs(const char *path);
void savestate_cancel_pending(void);
void savestate_write_residency(int slot);
void savestate_restore_residency(int slot);
