// The command table and the commands of the server itself.
#include <cstdlib>
#include <cstring>

#include "debug/crash_trace.h"
#include "debug/debug_arm_commands.h"
#include "debug/debug_audio_commands.h"
#include "debug/debug_call_trace_commands.h"
#include "debug/debug_capture_commands.h"
#include "debug/debug_commands.h"
#include "debug/debug_device_commands.h"
#include "debug/debug_device_trace_commands.h"
#include "debug/debug_disc_commands.h"
#include "debug/debug_enhancement_commands.h"
#include "debug/debug_freeze_commands.h"
#include "debug/debug_gl_ring_commands.h"
#include "debug/debug_host_commands.h"
#include "debug/debug_inspect_commands.h"
#include "debug/debug_io_trace_commands.h"
#include "debug/debug_perf_commands.h"
#include "debug/debug_record_dump_commands.h"
#include "debug/debug_render_commands.h"
#include "debug/debug_ring_commands.h"
#include "debug/debug_run_commands.h"
#include "debug/debug_serial_trace_commands.h"
#include "debug/debug_serial_window_commands.h"
#include "debug/debug_server.h"
#include "debug/debug_session_commands.h"
#include "debug/debug_status_commands.h"
#include "debug/debug_stereo_commands.h"
#include "debug/debug_thread_trace_commands.h"
#include "debug/debug_timing_ring_commands.h"
#include "debug/debug_video_commands.h"
#include "debug/debug_vr_commands.h"
#include "debug/debug_write_trace_commands.h"
#include "debug/debug_ws_commands.h"
#include "debug/dirty_ram_commands.h"
#include "debug/overlay_commands.h"
#include "debug/phase_sampler.h"
#include "debug/probe_commands.h"

namespace {

// The reply reaches the client before the process ends: shutdown lets the I/O thread send what
// is in the reply buffer once this command is marked done, and waits for it.
void handle_quit(int id, const char *)
{
    // This has to come before debug_server_reply_now(), which hands over only what is collected so
    // far. The reply carries the request's id so that the client can match the answer to its
    // request even though the process is about to end.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    debug_server_reply_now();
    // Must precede std::exit, which does not return: nothing placed after the exit call could
    // still record that a quit command ended the run.
    psx_crash_trace_set_exit_origin("tcp_quit");
    debug_server_shutdown();
    // Runs the atexit handlers and the destructors of static objects on the calling thread, but
    // does not unwind the stack: local objects of the callers are not destroyed, and the
    // dispatcher gets no control back.
    std::exit(0);
}

// Rows are searched from the top and the first exact match wins, so a name used twice hides the
// later row, also when one of the two comes from a row macro. A macro such as
// DEBUG_CAPTURE_COMMAND_ROWS expands to several brace pairs without a trailing comma, which is why
// the comma stands here after each macro. The null row must stay last: it ends both the search and
// a walk by other code, and a row placed below it would not be reached.
const DebugCommand s_commands[] = {
    {"quit", handle_quit},
    {"cd_reinsert", handle_cd_reinsert},
    {"disc_select", handle_disc_select},
    {"disc_tray_log", handle_disc_tray_log},
    {"runtime_menu", handle_runtime_menu},
    {"cdrom_timing", handle_cdrom_timing},
    {"cdrom_bursts", handle_cdrom_bursts},
    {"cdrom_instant_rate", handle_cdrom_instant_rate},
    {"cd_overwrite", handle_cd_overwrite},
    {"cdrom_timing_dump", handle_cdrom_timing_dump},
    {"cd_read_log", handle_cd_read_log},
    {"turbo_loads", handle_turbo_loads},
    {"turbo_audio_sink", handle_turbo_audio_sink},
    {"load_transitions", handle_load_transitions},
    {"cdrom_trace_dump", handle_cdrom_trace_dump},
    {"cdrom_command_history", handle_cdrom_command_history},
    {"cdrom_sector_history", handle_cdrom_sector_history},
    {"cdrom_sector_dump", handle_cdrom_sector_dump},
    {"dma_cdrom_history", handle_dma_cdrom_history},
    {"dma_trace_dump", handle_dma_trace_dump},
    {"card_mgr_trace", handle_card_mgr_trace},
    {"card_trace_dump", handle_card_trace_dump},
    {"card_buffer_dump", handle_card_buffer_dump},
    {"sio_trace", handle_sio_trace},
    {"sio_irq_dump", handle_sio_irq_dump},
    {"card_txn_dump", handle_card_txn_dump},
    {"card_handoff", handle_card_handoff},
    {"card_data_writes", handle_card_data_writes},
    {"card_data_writes_reset", handle_card_data_writes_reset},
    {"card_read_summary", handle_card_read_summary},
    {"card_read_summary_reset", handle_card_read_summary_reset},
    {"imask_trace", handle_imask_trace},
    {"evcb_walk_stats", handle_evcb_walk_stats},
    {"sio_pc_trace", handle_sio_pc_trace},
    {"chain_trace", handle_chain_trace},
    {"sio_irq_window", handle_sio_irq_window},
    {"sio_trace_window", handle_sio_trace_window},
    {"sio_ctrl_reg_window", handle_sio_ctrl_reg_window},
    {"sio_ctrl_reg_trace", handle_sio_ctrl_reg_trace},
    {"sio_pc_window", handle_sio_pc_window},
    {"sreg_trace_find", handle_sreg_trace_find},
    {"evcb_walk_dump", handle_evcb_walk_dump},
    {"evcb_snapshot", handle_evcb_snapshot},
    DEBUG_OVERLAY_COMMAND_ROWS,
    DEBUG_PROBE_COMMAND_ROWS,
    DEBUG_DIRTY_RAM_COMMAND_ROWS,
    DEBUG_INSPECT_COMMAND_ROWS,
    DEBUG_RUN_COMMAND_ROWS,
    DEBUG_VIDEO_COMMAND_ROWS,
    DEBUG_RENDER_COMMAND_ROWS,
    DEBUG_WS_COMMAND_ROWS,
    DEBUG_SESSION_COMMAND_ROWS,
    DEBUG_RING_COMMAND_ROWS,
    DEBUG_DEVICE_COMMAND_ROWS,
    DEBUG_CAPTURE_COMMAND_ROWS,
    DEBUG_HOST_COMMAND_ROWS,
    DEBUG_PERF_COMMAND_ROWS,
    DEBUG_PHASE_COMMAND_ROWS,
    DEBUG_STATUS_COMMAND_ROWS,
    DEBUG_CALL_TRACE_COMMAND_ROWS,
    DEBUG_THREAD_TRACE_COMMAND_ROWS,
    DEBUG_WRITE_TRACE_COMMAND_ROWS,
    DEBUG_VR_COMMAND_ROWS,
    DEBUG_ENHANCEMENT_COMMAND_ROWS,
    DEBUG_STEREO_COMMAND_ROWS,
    DEBUG_IO_TRACE_COMMAND_ROWS,
    DEBUG_AUDIO_COMMAND_ROWS,
    DEBUG_ARM_COMMAND_ROWS,
    DEBUG_FREEZE_COMMAND_ROWS,
    DEBUG_RECORD_DUMP_COMMAND_ROWS,
    DEBUG_TIMING_RING_COMMAND_ROWS,
    DEBUG_GL_RING_COMMAND_ROWS,
    {nullptr, nullptr},
};

} // namespace

// Compares with strcmp, so case and stray spaces count: "quit" is found at the first row, while
// "Quit" walks the whole table and gives null. `name` must be a zero-terminated string and not
// null. The result points into the static table, so it stays valid while the program runs and is
// not to be freed.
const DebugCommand *debug_command_find(const char *name)
{
    // The loop ends on the null name before strcmp could be given it.
    for (const DebugCommand *row = s_commands; row->name; ++row)
        if (std::strcmp(row->name, name) == 0) return row;
    // An unknown command is a normal result here and sends no reply; the caller has to test for
    // null before it uses the handler.
    return nullptr;
}

// The array decays to a pointer to its first row and its length is lost, so a caller must walk
// until it meets the null name.
const DebugCommand *debug_command_table(void) { return s_commands; }
