// Recording stand-ins for the guest-core services that start-up configures and that are not built
// yet (idle skip, the VSync-query event horizon): nothing is kept and each call is recorded.
#include "core/idle_skip.h"
#include "core/vsync_query_hle.h"
#include "platform/standin_calls.h"

void psx_idle_skip_set_host_writer(PsxIdleSkipHostWriter writer)
{
    standin_record("psx_idle_skip_set_host_writer", writer ? "writer" : "null");
}

void psx_idle_skip_set_store_tracker(s32 *tracking, u32 *last_address, u32 *last_value)
{
    standin_record("psx_idle_skip_set_store_tracker",
                   standin_join({tracking ? "tracking" : "null", last_address ? "address" : "null",
                                 last_value ? "value" : "null"}));
}

void psx_idle_skip_set_store_counter_sites(const u32 *sites, int count)
{
    standin_record("psx_idle_skip_set_store_counter_sites", standin_words(sites, count));
}

void psx_vsync_query_hle_add_event_horizon_site(u32 pc)
{
    standin_record("psx_vsync_query_hle_add_event_horizon_site", standin_hex(pc));
}

void psx_vsync_query_hle_add_extra_event_horizon_site(u32 pc)
{
    standin_record("psx_vsync_query_hle_add_extra_event_horizon_site", standin_hex(pc));
}
