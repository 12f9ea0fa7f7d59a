// The overlay loader's start-up, kept configuration and message buffers.
#include "exec/overlay_loader_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "exec/overlay_cache_names.h"

namespace {

// Holds the loader's text state in fixed static buffers, so logging allocates nothing. Messages
// overwrite one another in s_last_msg, and one of them can be kept aside in s_stale_cache_msg. The
// accessors return these buffers themselves, so a pointer obtained earlier shows whatever was
// written last.
char s_last_msg[OVERLAY_LOADER_MSG_SIZE];
char s_stale_cache_msg[OVERLAY_LOADER_MSG_SIZE];
u64 s_abi_rejected;

char s_cache_dir[OVERLAY_LOADER_CACHE_DIR_MAX + 1];
char s_game_id[OVERLAY_LOADER_GAME_ID_MAX + 1];
u32 s_config_hash;

// A null text becomes an empty string, and a long one is cut to size - 1 characters and still
// terminated. The text must not overlap out.
void copy_bounded(char *out, size_t size, const char *text)
{
    std::snprintf(out, size, "%s", text != nullptr ? text : "");
}

} // namespace

extern "C" {

void overlay_loader_set_config(const char *cache_dir, const char *game_id, u32 codegen_config_hash)
{
    copy_bounded(s_cache_dir, sizeof s_cache_dir, cache_dir);
    overlay_cache_game_id_sanitize(game_id, s_game_id, sizeof s_game_id);
    s_config_hash = codegen_config_hash;
}

const char *overlay_loader_cache_dir(void) { return s_cache_dir; }
const char *overlay_loader_game_id(void) { return s_game_id; }
u32 overlay_loader_config_hash(void) { return s_config_hash; }

void overlay_loader_log(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(s_last_msg, sizeof s_last_msg, format, args);
    va_end(args);
}

void overlay_loader_keep_stale_cache_msg(void)
{
    // An empty buffer means "none kept", so the first message stays until
    // overlay_loader_reset_state, and keeping an empty last message leaves the slot open.
    if (s_stale_cache_msg[0] == '\0')
        copy_bounded(s_stale_cache_msg, sizeof s_stale_cache_msg, s_last_msg);
}

void overlay_loader_count_abi_rejection(void) { ++s_abi_rejected; }

const char *overlay_loader_last_msg(void) { return s_last_msg; }
const char *overlay_loader_stale_cache_msg(void) { return s_stale_cache_msg; }
u64 overlay_loader_abi_rejected(void) { return s_abi_rejected; }

void overlay_loader_reset_state(void)
{
    s_last_msg[0] = '\0';
    s_stale_cache_msg[0] = '\0';
    s_cache_dir[0] = '\0';
    s_game_id[0] = '\0';
    s_config_hash = 0;
}

} // extern "C"
