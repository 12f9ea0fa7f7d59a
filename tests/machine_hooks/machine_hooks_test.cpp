// The machine's hook records: start-up wiring fills each slot with its function (or leaves a
// do-nothing stand-in's slot empty), an empty record answers as the stand-ins did, and installed
// hooks run in the order the machine called those functions before it had hooks.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "../support/guest_machine.h"
#include "../support/scratch_dir.h"
#include "core/core_hooks.h"
#include "core/data_shards.h"
#include "core/dma_media_jobs.h"
#include "core/exec_words.h"
#include "core/idle_skip.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "core/reference_gpu_port.h"
#include "core/text_source_guard.h"
#include "core/traps.h"
#include "core/bios_hle.h"
#include "core/frame_count.h"
#include "core/psx_icache.h"
#include "debug/crash_trace.h"
#include "debug/debug_recorders.h"
#include "debug/debug_server.h"
#include "debug/frame_trace.h"
#include "debug/host_span_ring.h"
#include "debug/parity_trace.h"
#include "debug/segment_miss.h"
#include "debug/starvation_ring.h"
#include "disc/cdrom_hooks.h"
#include "exec/dirty_ram_interp.h"
#include "exec/lockstep.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_shadow.h"
#include "geometry/gte_hooks.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_hooks.h"
#include "gpu/gpu_render.h"
#include "host/host_wire_machine.h"
#include "input/sio.h"
#include "input/sio_hooks.h"
#include "mods/mod_runtime.h"
#include "netplay/psx_netplay.h"
#include "passes/frame_gen.h"
#include "passes/render_pass.h"
#include "states/savestate.h"
#include "states/source_gpu_runtime.h"
#include "texpacks/gpu_hd_textures.h"
#include "ui/text_xlate.h"
#include "vulkan/gpu_vk_renderer.h"

namespace {

// The calls the recording hooks below saw, in order.
std::vector<std::string> g_calls;
// The log is a global because the slots are plain function pointers: only a lambda without
// captures converts to one, so a recording hook has nowhere else to keep its calls.
void seen(const char *name) { g_calls.emplace_back(name); }

// One copy of all six global hook records, so that a test can save, empty and put them back
// together. A record added to the machine has to be added here, in current_records and in
// put_records, or changes to it leak from one test into the next.
struct Records {
    PsxCoreHooks core;
    PsxReferenceGpuPort port;
    GpuHooks gpu;
    CdromHooks cdrom;
    SioHooks sio;
    GteHooks gte;
};

// The braces fill Records by position, so this list must keep the order of its members.
Records current_records() { return {g_core_hooks, g_reference_gpu_port, g_gpu_hooks, g_cdrom_hooks, g_sio_hooks, g_gte_hooks}; }

void put_records(const Records &r)
{
    g_core_hooks = r.core;
    g_reference_gpu_port = r.port;
    g_gpu_hooks = r.gpu;
    g_cdrom_hooks = r.cdrom;
    g_sio_hooks = r.sio;
    g_gte_hooks = r.gte;
}

// Each test starts from the wired records on a fresh machine and leaves them wired.
class MachineHooks : public ::testing::Test {
protected:
    // The wired records are saved before the test body can replace a slot. g_calls is cleared here
    // because it is a global and still holds what the previous test recorded.
    void SetUp() override
    {
        wired = current_records();
        testsupport::boot_scripted_machine(cpu);
        g_calls.clear();
    }
    // Runs after a failed ASSERT too, so the mode flags and hooks a test left behind do not reach
    // the next one. A test that changes other global state, such as the renderer or the vblank
    // callback, has to undo that itself.
    void TearDown() override
    {
        g_ls_mode = 0;
        g_ds_recording = 0;
        g_psx_render_pass_active = 0;
        g_psx_savestate_pending = 0;
        g_idle_skip_enabled = 0;
        // A null argument selects the built-in DMA ports again, in case a test stopped while its
        // own were installed.
        dma_set_ports(nullptr);
        put_records(wired);
    }
    // Value-initialises all six records at once. What the machine then answers comes from the code
    // that calls through the slots, which is what the empty-record tests check.
    static void empty_records() { put_records(Records{}); }
    Records wired;
    CPUState cpu;
};

// ---- Wiring ----

struct Slot {
    const char *name;
    const void *installed;
    const void *expected; // null: the slot stays empty
};

// Slots have many different signatures; turning each function into a plain address lets one table
// hold and compare them all.
template <typename Function> const void *address_of(Function function) { return reinterpret_cast<const void *>(function); }
// Chosen for rows that expect an empty slot: reinterpret_cast does not accept nullptr itself, so
// the template above would not compile for it.
const void *address_of(std::nullptr_t) { return nullptr; }

// A slot and its function often share a name. The second argument is read as a field of the
// record, the third as the global function, and the text of the second becomes the name printed on
// a mismatch.
#define SLOT(record, name, expected) Slot{#name, address_of(record.name), address_of(expected)}

// Compares a record with its table, slot by slot. The checks are EXPECTs, so one run reports each
// wrong slot instead of stopping at the first.
void expect_slots(const char *record, const std::vector<Slot> &slots, size_t record_bytes)
{
    // The record is taken to be nothing but pointers, so its size gives the number of slots: with
    // 8-byte pointers a record of three slots has 24 bytes and needs three rows. A slot added to
    // the record without a row here fails this line.
    EXPECT_EQ(slots.size() * sizeof(void *), record_bytes) << record << ": a slot is missing from this table";
    for (const Slot &s : slots)
        EXPECT_EQ(s.installed, s.expected) << record << "." << s.name;
}

// A plain TEST without the fixture: it reads the global records as they stand, so they must have
// been wired before the tests start and put back by each test that changed them. A slot added on
// purpose needs a row in the matching table, with nullptr when wiring leaves it empty.
TEST(MachineWiring, EachSlotHoldsItsFunctionOrStaysEmpty)
{
    const PsxCoreHooks &c = g_core_hooks;
    // Rows are matched by field name, so their order need not follow the struct; only their number
    // is compared with its size.
    expect_slots("core",
                 {SLOT(c, ls_read_hook, ls_read_hook), SLOT(c, ls_write_hook, ls_write_hook),
                  SLOT(c, ls_shadow_record_unreplayable, ls_shadow_record_unreplayable),
                  SLOT(c, ds_note_read, ds_note_read), SLOT(c, ds_note_write, ds_note_write),
                  SLOT(c, ds_note_dma_write, ds_note_dma_write), SLOT(c, debug_server_trace_mmio_read, nullptr),
                  SLOT(c, debug_server_trace_mmio_write, nullptr), SLOT(c, debug_server_trace_ram_read_watch, debug_server_trace_ram_read_watch),
                  SLOT(c, parity_trace_note_write, nullptr), // installed by arming the parity trace
                  SLOT(c, render_pass_mmio_read_allowed, render_pass_mmio_read_allowed),
                  SLOT(c, render_pass_store_to, render_pass_store_to), SLOT(c, psx_netplay_active, psx_netplay_active),
                  SLOT(c, psx_selfcheck_enabled, psx_selfcheck_enabled), SLOT(c, savestate_pending, savestate_pending),
                  SLOT(c, savestate_poll, savestate_poll), SLOT(c, psx_netplay_poll_snap, nullptr),
                  SLOT(c, psx_selfcheck_poll, psx_selfcheck_poll), SLOT(c, psx_rewind_poll, psx_rewind_poll),
                  SLOT(c, debug_server_poll, debug_server_poll), SLOT(c, psx_fatal_halt, psx_fatal_halt),
                  SLOT(c, ls_note_exception_entry, ls_note_exception_entry),
                  SLOT(c, mod_runtime_function_entry_context_save, mod_runtime_function_entry_context_save),
                  SLOT(c, mod_runtime_function_entry_context_restore, mod_runtime_function_entry_context_restore),
                  SLOT(c, psx_mod_function_entry_active, psx_mod_function_entry_active),
                  SLOT(c, overlay_loader_shadow_native_thread_switch_bail,
                       overlay_loader_shadow_native_thread_switch_bail),
                  SLOT(c, overlay_loader_shadow_escape_fixup, overlay_loader_shadow_escape_fixup),
                  SLOT(c, overlay_loader_shadow_scheduler_escape_fixup, overlay_loader_shadow_scheduler_escape_fixup),
                  SLOT(c, ds_note_thread_switch, ds_note_thread_switch), SLOT(c, psx_netplay_rb_recover_null_pc, nullptr),
                  SLOT(c, debug_server_log_thread_event, nullptr), SLOT(c, debug_server_log_restore_event, nullptr),
                  SLOT(c, psx_publish_note, psx_publish_note), SLOT(c, psx_unknown_dispatch_record, psx_unknown_dispatch_record),
                  SLOT(c, parity_trace_is_armed, parity_trace_is_armed),
                  SLOT(c, parity_trace_record, parity_trace_record),
                  SLOT(c, psx_crash_trace_dump, psx_crash_trace_dump), SLOT(c, crash_trace_dispatch_seq_get, crash_trace_dispatch_seq_get),
                  SLOT(c, crash_trace_dispatch_ring_get, crash_trace_dispatch_ring_get),
                  SLOT(c, gpu_timeline_note, gpu_timeline_note), SLOT(c, overlay_capture_before_dma, overlay_capture_before_dma),
                  SLOT(c, overlay_capture_on_dma, overlay_capture_on_dma),
                  SLOT(c, overlay_loader_get_inprogress, overlay_loader_get_inprogress),
                  SLOT(c, overlay_loader_note_code_write, overlay_loader_note_code_write),
                  SLOT(c, overlay_loader_active_write_check, overlay_loader_active_write_check),
                  SLOT(c, overlay_loader_resync_validation_after_restore, overlay_loader_resync_validation_after_restore),
                  SLOT(c, dirty_ram_irq_ambient_resync_after_restore, dirty_ram_irq_ambient_resync_after_restore),
                  SLOT(c, psx_mod_host_output_scope, psx_mod_host_output_scope), SLOT(c, device_trace_note, device_trace_note),
                  SLOT(c, starvation_watchdog_check, nullptr), SLOT(c, starvation_ring_pc_sample, nullptr)},
                 sizeof c);
    const PsxReferenceGpuPort &p = g_reference_gpu_port;
    expect_slots("reference GPU port",
                 {SLOT(p, source_gpu_runtime_advance, source_gpu_runtime_advance),
                  SLOT(p, source_gpu_runtime_cycles_to_event, source_gpu_runtime_cycles_to_event),
                  SLOT(p, source_gpu_runtime_dma_write, source_gpu_runtime_dma_write),
                  SLOT(p, source_gpu_runtime_gp0, source_gpu_runtime_gp0),
                  SLOT(p, source_gpu_runtime_gp1, source_gpu_runtime_gp1),
                  SLOT(p, source_gpu_runtime_read, source_gpu_runtime_read),
                  SLOT(p, source_gpu_runtime_ready, source_gpu_runtime_ready),
                  SLOT(p, source_gpu_runtime_status_bits, source_gpu_runtime_status_bits),
                  SLOT(p, source_gpu_runtime_set_dispatch_sink, source_gpu_runtime_set_dispatch_sink),
                  SLOT(p, source_gpu_runtime_copy, source_gpu_runtime_copy),
                  SLOT(p, source_gpu_runtime_snapshot_bytes, source_gpu_runtime_snapshot_bytes),
                  SLOT(p, source_gpu_runtime_snapshot_write, source_gpu_runtime_snapshot_write),
                  SLOT(p, source_gpu_runtime_snapshot_read, source_gpu_runtime_snapshot_read)},
                 sizeof p);
    const GpuHooks &g = g_gpu_hooks;
    expect_slots("gpu",
                 {SLOT(g, text_xlate_vram_upload, text_xlate_vram_upload),
                  SLOT(g, mod_runtime_on_vblank, mod_runtime_on_vblank),
                  SLOT(g, mod_texture_packet_bank, mod_texture_packet_bank),
                  SLOT(g, mod_texture_packet_precision, mod_texture_packet_precision),
                  SLOT(g, psx_netplay_rb_sticky_bb_pc, psx_netplay_rb_sticky_bb_pc),
                  SLOT(g, gl_renderer_frame_generation, gl_renderer_frame_generation),
                  SLOT(g, gl_renderer_fg_source, gl_renderer_fg_source),
                  SLOT(g, gl_renderer_note_wide_triangle_recovery, gl_renderer_note_wide_triangle_recovery),
                  SLOT(g, gl_renderer_pgxp_render_wanted, gl_renderer_pgxp_render_wanted),
                  SLOT(g, gl_renderer_select_texture_bank, gl_renderer_select_texture_bank),
                  SLOT(g, gl_renderer_select_texture_bank_live_clut, gl_renderer_select_texture_bank_live_clut),
                  SLOT(g, gl_backend_get, gl_backend_get), SLOT(g, vk_backend_get, vk_backend_get),
                  SLOT(g, gpu_hd_textures_active, gpu_hd_textures_active),
                  SLOT(g, gpu_hd_textures_dump_enabled, gpu_hd_textures_dump_enabled),
                  SLOT(g, gpu_hd_textures_set_vram, gpu_hd_textures_set_vram),
                  SLOT(g, gpu_hd_textures_begin_upload, gpu_hd_textures_begin_upload),
                  SLOT(g, gpu_hd_textures_track_upload, gpu_hd_textures_track_upload),
                  SLOT(g, gpu_hd_textures_invalidate, gpu_hd_textures_invalidate),
                  SLOT(g, gpu_hd_textures_begin_copy, gpu_hd_textures_begin_copy),
                  SLOT(g, gpu_hd_textures_end_copy, gpu_hd_textures_end_copy),
                  SLOT(g, gpu_hd_textures_observe_draw, gpu_hd_textures_observe_draw)},
                 sizeof g);
    const CdromHooks &d = g_cdrom_hooks;
    expect_slots("cdrom",
                 {SLOT(d, savestate_set_disc_scope, savestate_set_disc_scope),
                  SLOT(d, psx_netplay_cd_bisect_active, nullptr), SLOT(d, psx_netplay_sim_tick, nullptr),
                  SLOT(d, psx_netplay_is_resimulating, psx_netplay_is_resimulating),
                  SLOT(d, mod_runtime_disc_extent_start, mod_runtime_disc_extent_start),
                  SLOT(d, mod_runtime_disc_sector_count, mod_runtime_disc_sector_count),
                  SLOT(d, mod_runtime_read_disc_extent, mod_runtime_read_disc_extent),
                  SLOT(d, mod_runtime_patch_disc_sector, mod_runtime_patch_disc_sector),
                  SLOT(d, mod_runtime_cdda_track_count, mod_runtime_cdda_track_count),
                  SLOT(d, mod_runtime_cdda_track_start, mod_runtime_cdda_track_start),
                  SLOT(d, mod_runtime_read_cdda_sector, mod_runtime_read_cdda_sector),
                  SLOT(d, host_span_begin, host_span_begin), SLOT(d, host_span_end, host_span_end)},
                 sizeof d);
    const SioHooks &s = g_sio_hooks;
    expect_slots("sio",
                 {SLOT(s, debug_server_log_sio_write, nullptr), SLOT(s, debug_server_update_poll, debug_server_update_poll),
                  SLOT(s, starvation_ring_record, starvation_ring_record)},
                 sizeof s);
    const GteHooks &t = g_gte_hooks;
    expect_slots("gte",
                 {SLOT(t, psx_overlay_shadow_diff_active, psx_overlay_shadow_diff_active),
                  SLOT(t, gl_renderer_projective_supported, gl_renderer_projective_supported),
                  SLOT(t, gl_renderer_draw_projected_triangle, gl_renderer_draw_projected_triangle),
                  SLOT(t, psx_mod_counter_add, psx_mod_counter_add)},
                 sizeof t);
}

// Wiring must be repeatable: a second call may not wrap, chain or clear what the first one stored.
TEST(MachineWiring, WiringAgainOnlyStoresTheSameAddresses)
{
    const Records before = current_records();
    host_wire_machine();
    const Records after = current_records();
    // A byte comparison is exact here because the records hold only pointers, as the size checks
    // of the tables above confirm, and so have no padding with undefined contents.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

// ---- Debug recorders ----

TEST_F(MachineHooks, BiosCallsWatchedReadsAndFetchesReachTheDebugRecorders)
{
    EXPECT_EQ(g_input_instruction_histogram_callback, input_instruction_histogram_record);
    debug_recorders_reset();
    // Entries are four bytes wide, so 0x3F * 4 = 0xFC, and 0x2FC lies that far into a table
    // starting at 0x200. The address written here is expected back as call.function, which shows
    // that the recorder looks the function up in guest RAM.
    psx_write_word(0x800002FCu, 0x8005ABCDu); // the A0 table's entry of function 0x3F
    // The BIOS convention passes the function number in t1 (register 9); a0 is register 4 and the
    // return address register 31. The three values differ so that a mix-up between fields would
    // show.
    cpu.gpr[9] = 0x3F;
    cpu.gpr[4] = 0x1234;
    cpu.gpr[31] = 0x80010020u;
    // An ASSERT, because the next line calls through this pointer.
    ASSERT_NE(g_psx_bios_hle_hook, nullptr) << "every kernel call passes the dispatch while a recorder is in";
    EXPECT_EQ(g_psx_bios_hle_hook(&cpu, 0xA0), 0) << "with no shortcut on, the call runs in the kernel";
    // The reset above starts the sequence at zero, so one call makes it 1 and entry 0 is the call
    // just made.
    ASSERT_EQ(psx_bioscall_seq(), 1u);
    PsxBioscallEntry call;
    psx_bioscall_get(&call, 0);
    EXPECT_EQ(call.table, 0xA0u);
    EXPECT_EQ(call.index, 0x3Fu);
    EXPECT_EQ(call.function, 0x8005ABCDu);
    EXPECT_EQ(call.a0, 0x1234u);
    EXPECT_EQ(call.ra, 0x80010020u);

    // The end of the watched range is exclusive: of the reads below, the one at 0x1004 lies inside
    // and the one at 0x1008 just outside.
    debug_read_watch_set(0x1000, 0x1008);
    debug_rec_arm(static_cast<s64>(s_frame_count));
    psx_write_word(0x80001004u, 0xCAFEF00Du);
    // Written through the cached segment at 0x80000000 and read through its uncached mirror at
    // 0xA0000000. Both reach the same RAM, and the record must hold the offset without the segment
    // bits.
    EXPECT_EQ(psx_read_word(0xA0001004u), 0xCAFEF00Du);
    EXPECT_EQ(psx_read_word(0x80001008u), 0u);
    // One entry proves two things: the write to the watched word was not recorded, and neither was
    // the read at the range's end. It also guards the two lookups of entry 0 below.
    ASSERT_EQ(debug_rec_count(), 1u);
    EXPECT_EQ(debug_rec_get(0)->address, 0x1004u) << "the physical RAM offset";
    EXPECT_EQ(debug_rec_get(0)->value, 0xCAFEF00Du);
    // TearDown does not touch the recorders, so the watch set here is dropped before the next
    // test.
    debug_recorders_reset();
}

// ---- Bus layers ----

constexpr u32 kWord = 0x80001000u;

TEST_F(MachineHooks, BusWithAnEmptyRecordRunsWithoutRenderPassesOrRecorders)
{
    empty_records();
    // Stored while no pass is active, so the later read can tell a dropped store (0x11) from one
    // that went through (0x22).
    psx_write_word(kWord, 0x11u);
    // The flag says that a pass is running while the slots that would serve it are empty. Device
    // reads and stores must then follow different defaults: the read is allowed, the store is not.
    g_psx_render_pass_active = 1;
    MemoryBusCounters before, after;
    // The two snapshots enclose a single store, so the drop counter must grow by exactly one
    // whatever earlier tests added to it.
    memory_get_bus_counters(&before);
    psx_write_word(kWord, 0x22u);
    i_mask = 0x5u;
    EXPECT_EQ(psx_read_word(0x1F801074u), 0x5u) << "no pass: a device read is allowed";
    memory_get_bus_counters(&after);
    // Lowered before RAM is checked, so that the read takes the ordinary path and shows what
    // memory really holds.
    g_psx_render_pass_active = 0;
    EXPECT_EQ(psx_read_word(kWord), 0x11u) << "no pass: the store is dropped";
    EXPECT_EQ(after.render_pass_drops[5], before.render_pass_drops[5] + 1) << "as \"other\"";
    g_ds_recording = 1;
    psx_write_word(kWord, 0x33u);
    EXPECT_EQ(psx_read_word(kWord), 0x33u) << "no data-shard recorder: the bus stores and loads as ever";
}

// Covers both lockstep modes with one set of hooks. In mode 1 a store and a load pass all the
// observers; in mode 2 the lockstep hooks answer alone.
TEST_F(MachineHooks, BusLayersRunInTheirOrder)
{
    g_core_hooks.ds_note_read = [](u32, u32) { seen("ds_note_read"); };
    g_core_hooks.ds_note_write = [](u32, u32) { seen("ds_note_write"); };
    // What this hook returns is what the bus hands to the guest, so mode 1 has to pass the value
    // on unchanged. In mode 2 it returns 0x77, a value never stored here, to prove that the load
    // was answered by the hook.
    g_core_hooks.ls_read_hook = [](u32, u32, u32 value) -> u32 {
        seen("ls_read_hook");
        return g_ls_mode == 2 ? 0x77u : value;
    };
    g_core_hooks.ls_write_hook = [](u32, u32, u32) { seen("ls_write_hook"); };
    g_core_hooks.parity_trace_note_write = [](u32, u32, u32) { seen("parity_trace_note_write"); };
    g_ls_mode = 1;
    g_ds_recording = 1;
    psx_write_word(kWord, 0x44u);
    EXPECT_EQ(psx_read_word(kWord), 0x44u);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"ds_note_write", "ls_write_hook", "parity_trace_note_write",
                                                 "ds_note_read", "ls_read_hook"}));
    g_calls.clear();
    // g_ds_recording is still 1 from above, so the missing ds_ calls below come from the mode and
    // not from a recorder that was switched off.
    g_ls_mode = 2;
    psx_write_word(kWord, 0x55u);
    EXPECT_EQ(psx_read_word(kWord), 0x77u) << "a replay answers the recorded load";
    EXPECT_EQ(g_calls, (std::vector<std::string>{"ls_write_hook", "ls_read_hook"})) << "and nothing reaches RAM";
}

// ---- Check polls ----

void quiet_interrupts(CPUState &cpu)
{
    // Leaves no interrupt to deliver: nothing pending, nothing unmasked and the processor's own
    // enable bits clear. The check functions then show their polls and return values without
    // entering an exception.
    psx_irq_delivery_clear(1);
    i_stat = 0;
    i_mask = 0;
    cpu.cop0[PSX_COP0_SR] = 0;
}

TEST_F(MachineHooks, CheckWithAnEmptyRecordSeesNoSessionAndNoWaitingState)
{
    empty_records();
    quiet_interrupts(cpu);
    // The global flag is raised but the slot that reports it is empty. The check must ask the slot
    // and therefore see nothing waiting.
    g_psx_savestate_pending = 1;
    EXPECT_EQ(psx_check_interrupts_quick(&cpu, 0x80010000u), 1) << "the quick return: no save state waits";
    g_idle_skip_enabled = 1;
    EXPECT_EQ(psx_idle_skip_is_enabled(), 1) << "no netplay session or self-check holds it off";
    // One slot filled in an otherwise empty record is enough to change the answer, so the hold-off
    // comes from this hook and not from the idle-skip flag, which stays 1.
    g_core_hooks.psx_netplay_active = [] { return 1; };
    EXPECT_EQ(psx_idle_skip_is_enabled(), 0);
}

// savestate_pending answers 1 whenever it is asked, so the poll for a waiting state and the
// regular round of polls both happen within one check.
TEST_F(MachineHooks, CheckPollsRunInTheirOrder)
{
    quiet_interrupts(cpu);
    g_core_hooks.savestate_pending = [] { return 1; };
    g_core_hooks.savestate_poll = [](CPUState *, u32) { seen("savestate_poll"); };
    g_core_hooks.psx_netplay_poll_snap = [](CPUState *, u32) { seen("psx_netplay_poll_snap"); };
    g_core_hooks.psx_selfcheck_poll = [](CPUState *, u32) { seen("psx_selfcheck_poll"); };
    g_core_hooks.psx_rewind_poll = [](CPUState *, u32) { seen("psx_rewind_poll"); };
    g_core_hooks.debug_server_poll = [] { seen("debug_server_poll"); };
    psx_check_interrupts(&cpu);
    // savestate_poll stands twice on purpose: once for the waiting state, then again as the first
    // of the regular polls. Dropping either call or moving it behind another poll fails this
    // comparison.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"savestate_poll", "savestate_poll", "psx_netplay_poll_snap",
                                                 "psx_selfcheck_poll", "psx_rewind_poll", "debug_server_poll"}))
        << "the waiting save state first, then every poll";
}

// ---- Scheduler and traps ----

TEST_F(MachineHooks, FatalHaltWithAnEmptyRecordPrintsAndExits)
{
    empty_records();
    testsupport::enter_private_dir();
    // The exit happens in a child process, so the test carries on below with the records still
    // empty. The message is matched as a pattern against what the child wrote to stderr.
    EXPECT_EXIT(psx_trap_crash("hooks gone"), ::testing::ExitedWithCode(1), "quillfern: fatal: hooks gone");
    PsxModFunctionEntryContext context;
    // Filled with a non-zero pattern first, so the zeros and nulls expected below must have been
    // written by the call and cannot be left over from the stack.
    std::memset(&context, 0xA5, sizeof context);
    hook_mod_runtime_function_entry_context_save(&context);
    EXPECT_EQ(context.entry_depth, 0);
    EXPECT_EQ(context.plugin, nullptr);
    EXPECT_EQ(context.cpu, nullptr);
    EXPECT_EQ(context.host_output_depth, 0) << "no mods: an empty context";
}

// When guest code leaves its block through a scheduler resume, the mod context has to be restored
// and the overlay loader's state fixed up before any guest code runs again.
TEST_F(MachineHooks, EscapeCleanUpRunsInItsOrder)
{
    g_core_hooks.mod_runtime_function_entry_context_restore = [](const PsxModFunctionEntryContext *) {
        seen("mod_runtime_function_entry_context_restore");
    };
    g_core_hooks.overlay_loader_shadow_scheduler_escape_fixup = [] {
        seen("overlay_loader_shadow_scheduler_escape_fixup");
    };
    psx_write_word(0x108, 0);
    // Two scripted blocks stand in for guest code: the first asks the scheduler to resume at the
    // second, and the second records that it was reached. Any clean-up logged after "resumed"
    // would have come too late.
    testsupport::scripted_guest().code[0x80010000] = [](CPUState *) { psx_scheduler_resume_at(0x80020000); };
    testsupport::scripted_guest().code[0x80020000] = [](CPUState *) { seen("resumed"); };
    cpu.pc = 0x80010000;
    psx_scheduler_run(&cpu);
    psx_scheduler_top_level_resume_clear();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"mod_runtime_function_entry_context_restore",
                                                 "overlay_loader_shadow_scheduler_escape_fixup", "resumed"}));
}

// ---- Clock, DMA, event ring and code-write observers ----

TEST_F(MachineHooks, RestoredDevicePortsReachTheInstalledCaptureObservers)
{
    g_core_hooks.overlay_capture_before_dma = [](u32, u32) { seen("overlay_capture_before_dma"); };
    g_core_hooks.overlay_capture_on_dma = [](u32, u32, const u8 *) { seen("overlay_capture_on_dma"); };
    // Starts from a copy of the current ports and replaces one member, so the rest keep working
    // while the copy is installed.
    DmaPorts other = *dma_ports();
    other.capture_before_dma = [](u32, u32) { seen("other"); };
    dma_set_ports(&other);
    dma_ports()->capture_before_dma(kWord, 4);
    // Back on the built-in ports, the same call must reach the core hook. The expected list also
    // shows that the replacement above did not pass its call on to that hook.
    dma_set_ports(nullptr);
    dma_ports()->capture_before_dma(kWord, 4);
    dma_ports()->capture_on_dma(kWord, 4, nullptr);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"other", "overlay_capture_before_dma", "overlay_capture_on_dma"}));
    g_calls.clear();
    // The ports are left alone and only the records are emptied. That the calls now do nothing
    // shows that the built-in ports look at the slot at the time of the call and keep no earlier
    // copy of the function.
    empty_records();
    dma_ports()->capture_before_dma(kWord, 4);
    dma_ports()->capture_on_dma(kWord, 4, nullptr);
    EXPECT_TRUE(g_calls.empty()) << "no capture: nothing observed";
}

// The loader is told that code changed before it brings its validation up to date; the other way
// round, the later note would follow a validation that had already been resynchronised.
TEST_F(MachineHooks, RamRestoreTellsTheOverlayLoaderInItsOrder)
{
    g_core_hooks.overlay_loader_note_code_write = [] { seen("overlay_loader_note_code_write"); };
    g_core_hooks.overlay_loader_resync_validation_after_restore = [] {
        seen("overlay_loader_resync_validation_after_restore");
    };
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"overlay_loader_note_code_write",
                                                 "overlay_loader_resync_validation_after_restore"}));
}

// ---- Reference GPU port ----

TEST_F(MachineHooks, EmptyPortAnswersAsAServiceThatIsOff)
{
    empty_records();
    // With no service there is no next event, reported as the largest u32 and not as 0, which
    // would read as an event due now.
    EXPECT_EQ(hook_source_gpu_runtime_cycles_to_event(), 0xFFFFFFFFu);
    EXPECT_EQ(hook_source_gpu_runtime_ready(), -2);
    EXPECT_EQ(hook_source_gpu_runtime_snapshot_bytes(), 0u);
    const u8 part[4] = {1, 2, 3, 4};
    // The size reported above is 0, so a state saved without the service carries an empty part and
    // must still load. Four bytes of data would need a service to take them, so that read fails.
    EXPECT_EQ(hook_source_gpu_runtime_snapshot_read(part, 0, 1), 1) << "an empty part reads";
    EXPECT_EQ(hook_source_gpu_runtime_snapshot_read(part, sizeof part, 1), 0) << "any other is refused";
    gpu_init();
    EXPECT_EQ(gpu_dma_source_ll_ready(), 1) << "the GPU answers for itself: idle";
}

TEST_F(MachineHooks, ClockCatchUpReachesTheInstalledPort)
{
    // Advancing the clock and then synchronising the devices must bring the reference GPU along.
    g_reference_gpu_port.source_gpu_runtime_advance = [] { seen("source_gpu_runtime_advance"); };
    psx_advance_cycles(64);
    psx_devices_mmio_sync();
    // Guards front(), which is undefined on an empty vector. Only the first entry is compared, so
    // the test does not depend on how many times the port is advanced.
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls.front(), "source_gpu_runtime_advance");
}

// ---- GPU ----

TEST_F(MachineHooks, GpuWithAnEmptyRecordFallsBackToSoftware)
{
    empty_records();
    // With the provider slot empty there is no table of operations to switch to, so the choice
    // ends at the software renderer for both hardware backends.
    gr_set_backend(GR_OPENGL);
    EXPECT_EQ(gr_backend(), GR_SOFTWARE) << "renderer unavailable";
    gr_set_backend(GR_VULKAN);
    EXPECT_EQ(gr_backend(), GR_SOFTWARE);
    EXPECT_EQ(hook_mod_texture_packet_bank(0, nullptr, 0), 0u) << "no mod bank";
    EXPECT_EQ(hook_gl_renderer_frame_generation(), 0) << "no frame generation";
}

TEST_F(MachineHooks, VBlankObserversRunInTheirOrder)
{
    // The timeline slot receives other kinds of events too; the filter keeps them out of the log
    // so that the comparison below covers the vblank alone.
    g_core_hooks.gpu_timeline_note = [](int kind, u32, u32) {
        if (kind == GPU_TIMELINE_VBLANK) seen("gpu_timeline_note");
    };
    g_gpu_hooks.mod_runtime_on_vblank = [] { seen("mod_runtime_on_vblank"); };
    g_core_hooks.psx_netplay_active = [] {
        seen("psx_netplay_active");
        return 0;
    };
    // This callback is not part of the saved records, so TearDown would not remove it; the test
    // clears it right after the tick.
    gpu_set_vblank_callback([] { seen("vblank_callback"); });
    gpu_vblank_tick();
    gpu_set_vblank_callback(nullptr);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"gpu_timeline_note", "mod_runtime_on_vblank", "psx_netplay_active",
                                                 "vblank_callback"}));
}

TEST_F(MachineHooks, RendererChoiceAsksTheInstalledProvider)
{
    // Static for two reasons: a lambda without captures can still use it, and the pointer it hands
    // out stays valid after the test ends. As a copy of the software table it brings working
    // operations, so no Vulkan device is needed.
    static GpuBackendOps table = SW_BACKEND;
    table.name = "recorded";
    g_gpu_hooks.vk_backend_get = []() -> const GpuBackendOps * {
        seen("vk_backend_get");
        return &table;
    };
    gr_set_backend(GR_VULKAN);
    EXPECT_EQ(gr_backend(), GR_VULKAN);
    // The chosen backend is not restored by TearDown, so the test leaves the software renderer
    // selected for those that follow.
    gr_set_backend(GR_SOFTWARE);
    // A single entry means that the provider is asked once, when the backend is chosen, and that
    // neither gr_backend() nor the switch back asks it again.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"vk_backend_get"}));
}

// ---- CD-ROM drive and disc reader, serial port, geometry ----

TEST_F(MachineHooks, DiscPortAndGeometryWithAnEmptyRecordSeeNoModsAndNoDebugServer)
{
    empty_records();
    EXPECT_EQ(hook_mod_runtime_disc_extent_start(), 0u);
    // The stock size goes in as the argument and must come back unchanged, where a fixed default
    // such as 0 would leave the drive with an empty disc.
    EXPECT_EQ(hook_mod_runtime_disc_sector_count(333000u), 333000u) << "the stock disc's size";
    EXPECT_EQ(hook_mod_runtime_cdda_track_count(), 0);
    EXPECT_EQ(hook_psx_netplay_is_resimulating(), 0);
    EXPECT_EQ(hook_host_span_begin(), 0u);
    // The same rule for the pad: the middle argument holds the buttons, and without a debug server
    // to override them it is returned as it came.
    EXPECT_EQ(hook_debug_server_update_poll(0, 0xBEEFu, 0x41u), 0xBEEFu) << "the pad's own buttons";
    EXPECT_EQ(hook_psx_overlay_shadow_diff_active(), 0);
    EXPECT_EQ(hook_gl_renderer_projective_supported(), 0);
}

// Each write is logged but only some of them poll, so the test writes until a poll turns up and
// then checks its place just before the log entry of the same write.
TEST_F(MachineHooks, SerialWritesPollTheDebugServerBeforeTheirLog)
{
    g_core_hooks.debug_server_poll = [] { seen("debug_server_poll"); };
    g_sio_hooks.debug_server_log_sio_write = [](u32, u32, u32) { seen("debug_server_log_sio_write"); };
    // The write count may already stand anywhere in its cycle, so the poll can come on the first
    // write or as late as the 1,024th. The size is tested first because size() - 2 would wrap to a
    // huge index with fewer than two entries.
    for (int i = 0; i < 1024 && (g_calls.size() < 2 || g_calls[g_calls.size() - 2] != "debug_server_poll"); ++i)
        sio_write(0x1F801048u, 0x000Du);
    // The loop can also end by running out of writes, so the size is checked again before the log
    // is indexed from its end.
    ASSERT_GE(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[g_calls.size() - 2], "debug_server_poll") << "every 1,024 writes";
    EXPECT_EQ(g_calls.back(), "debug_server_log_sio_write");
}

} // namespace
