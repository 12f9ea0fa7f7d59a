// The resets that make a session start from a clean runtime, whatever an earlier one left: the
// session reset before the retail-disc check, the boot reset after "loading BIOS from".
#include "host/session_reset.h"

#include <atomic>

#include "core/psx_cycles.h"
#include "debug/debug_server.h"
#include "debug/starvation_ring.h"
#include "exec/dirty_ram_interp.h"
#include "exec/overlay_loader.h"
#include "host/host_frame.h"
#include "host/present_cadence.h"
#include "host/session_services.h"
#include "host/startup_phases.h"

int g_video_boot_valid = 0;
std::mutex g_video_res_applied_mutex;
int g_video_res_applied = 0;
int g_video_ss_applied_milli = 1000;
int g_video_live_res_failed = 0;
int g_video_live_res_capable = 0;
u32 g_openxr_ready_execution_generation = 0;

namespace {

// The presenters and the render thread read these without the mutex: each store is fenced.
void store_fenced(int &value, int to)
{
    value = to;
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void reset_applied_video()
{
    store_fenced(g_video_boot_valid, 0);
    {
        std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
        store_fenced(g_video_res_applied, 0);
        store_fenced(g_video_ss_applied_milli, 1000);
    }
    store_fenced(g_video_live_res_failed, 0);
    store_fenced(g_video_live_res_capable, 0);
}

} // namespace

void startup_session_reset(HostStartup &)
{
    reset_applied_video();
    if (++g_openxr_ready_execution_generation == 0) g_openxr_ready_execution_generation = 1;
    QuillfernV4::mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
    psx_disc_tray_reset_session();
}

void startup_boot_reset(HostStartup &)
{
    psx_cycles_reset_for_boot();
    starvation_ring_reset();
    present_session_reset();
    psx_netplay_cold_reset();
    s_frame_count = 0;
    g_debug_current_func_addr = 0;
    g_debug_last_store_pc = 0;
    g_call_unit_depth = 0;
    g_psx_dispatch_depth = 0;
}
