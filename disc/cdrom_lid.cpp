// The drive's lid and the discs behind it: the lid timers and the lid notice that the guest sees
// as an error interrupt, disc changes with a two-second lid cycle (a reinsert, another image, a
// roster disc), the tray operations that input routes replay, the tentative mount of a save
// state's disc, and the roster of up to eight disc images.
#include <cstdio>
#include <cstring>

#include "core/core_hooks.h"
#include "core/psx_cycles.h"
#include "disc/cdrom_hooks.h"
#include "disc/cdrom_internal.h"

namespace cdrom {

// Keeps the drive's lid, its timers and the mounted image in step. In s_lid, due is the automatic
// close time while the lid is open and the end of the spin-up once it is closed; zero means
// nothing is scheduled. process_lid_state compares those deadlines with psx_cycle_count and
// retries a lid notice that could not go out at once. The disc operations swap s_iso_handle, with
// or without a lid cycle, and most callers learn of a refusal through a return of 0.
s32 restore_mount_open = 0;
iso_handle *restore_mount_previous = nullptr;
char s_disc_roster[kRosterSlots][kRosterPathBytes];
s32 s_disc_roster_count = 0;
// Counts from 1 like the roster functions below; 0 means that no roster disc is selected.
s32 s_disc_selected = 0;

namespace {

// Marks an open lid without a close time, which stays open until cdrom_route_tray_close.
constexpr u64 kLidNever = ~0ull;
constexpr u32 kDiscChangeLidCycles = 67'737'600; // two seconds
constexpr u32 kSpinUpCycles = 33'868'800;         // one second after a close under the lid models
constexpr u8 kTrayNoticeBusy = 0x16;
constexpr u8 kTrayNoticeIdle = 0x14;
constexpr u8 kStatLidOpen = 0x11;
constexpr u8 kRequestData = 0x80;

constexpr int kRouteTrayOpen = 2;
constexpr int kRouteTrayClose = 3;
constexpr int kRouteDiscSelect = 4;

bool empty_path(const char *path) { return !path || !*path; }

// The lid models and the lid status spin the disc up for a second after every close.
bool spin_up_models() { return s_cd_242_lid_model || s_cd_27_lid_model || s_cd_262_lid_status; }

// The status an open lid shows, by drive model.
u8 lid_open_status()
{
    // Of the old status only the motor bit survives: 0x22 becomes 0x16, and 0x20 becomes 0x14.
    if (s_cd_242_lid_model || s_cd_262_lid_status)
        return (u8)((stat_reg & 0x02) | 0x14);
    return s_cd_27_lid_model ? 0x10 : kStatLidOpen;
}

// Reuses s_lid.due, so s_lid.open must already be 0; with the lid open, the same value would be
// taken as a close time.
void start_spin_up() { s_lid.due = psx_cycle_count + kSpinUpCycles; }

// The end of the spin-up: motor on, and the drive has forgotten the sectors it held.
void end_spin_up()
{
    stat_reg |= 0x02;
    request_reg &= (u8)~kRequestData;
    empty_sector_buffers();
    last_sector_lba = -1;
    s_lid.due = 0;
    if (source_drive_head_valid) {
        // The catch-up reads the hold flag and the target, so it has to run before both are
        // replaced. The head then rests where it was found.
        head_bring_to_now();
        source_drive_hold_logical = 0;
        source_drive_head_target = source_drive_head_lba;
        source_drive_head_due = ~0ull;
    }
}

s32 sector_count_of(iso_handle *h) { return h ? (s32)iso_sector_count(h) : 0; }
s32 track_count_of(iso_handle *h) { return h ? iso_track_count(h) : 0; }

// Everything that plays or streams from the disc stops, before the lid opens.
void stop_disc_activity()
{
    stop_read_stream();
    if (s_source_clock) {
        clear_source_cdda_play();
        s_source_seek_paused = 1;
    }
    stop_cd_audio();
    reset_xa_stream();
}

void open_lid(u64 due)
{
    // The latch outlives the close, so that a later GetStat can still report the opening;
    // get_stat_reference clears it once the lid is shut.
    s_lid.open = 1;
    s_lid.latch = 1;
    s_lid.due = due;
}

void raise_lid_notice()
{
    // Marked pending before the attempt: if the interrupt has to wait, process_lid_state tries
    // again.
    s_lid_irq_pending = 1;
    present_lid_open_irq_if_ready();
}

// Stop, open the lid for two seconds and tell the guest; the lid closes by itself.
void open_lid_for_disc_change()
{
    stop_disc_activity();
    // This holds until the notice goes out; present_lid_open_irq_if_ready then writes the status
    // of the drive model.
    stat_reg = kStatLidOpen;
    open_lid(psx_cycle_count + kDiscChangeLidCycles);
    raise_lid_notice();
    trace_cdrom('O', 0, kDiscChangeLidCycles, 0);
}

// The drive forgets the sectors of the disc it had.
void forget_sectors()
{
    empty_sector_buffers();
    request_reg &= (u8)~kRequestData;
}

void make_current(iso_handle *image)
{
    // Takes ownership of the image. The new handle is installed before the old one is closed, so
    // s_iso_handle does not name a closed image in between.
    iso_handle *old = s_iso_handle;
    s_iso_handle = image;
    iso_close(old);
    trace_cdrom('W', (u32)sector_count_of(image), (u32)track_count_of(image), 0);
}

void close_lid_when_due()
{
    if (!s_lid.open || s_lid.due == kLidNever || psx_cycle_count < s_lid.due)
        return;
    s_lid.open = 0;
    s_lid.due = 0;
    if (spin_up_models()) {
        // The motor bit stays off until end_spin_up sets it, which is how the guest can see the
        // disc coming up to speed.
        stat_reg = (u8)((stat_reg & 0x08) | 0x10);
        start_spin_up();
    } else {
        // Clears bit 0 and the top three bits: 0x11 becomes 0x12 with a disc mounted and 0x10
        // without one.
        stat_reg = (u8)((stat_reg & 0x1E) | (s_iso_handle ? 0x12 : 0x10));
    }
    trace_cdrom('w', 0, s_iso_handle ? 1u : 0u, 0);
}

int route_failure(const char *text, char *error, int error_size)
{
    // The text is cut to fit the caller's buffer and stays terminated. The constant 0 lets callers
    // return this call as their own result.
    if (error && error_size > 0)
        std::snprintf(error, (std::size_t)error_size, "%s", text);
    return 0;
}

} // namespace

void present_lid_open_irq_if_ready()
{
    // An interrupt the guest has not acknowledged keeps the notice waiting rather than being
    // overwritten.
    if (!s_lid_irq_pending || irq_flag != 0)
        return;
    if (s_cd_210_lid_model && s_source_clock && psx_cycle_count < s_source_ready_due)
        return;
    stat_reg = lid_open_status();
    // Built after stat_reg is updated, so the guest gets the open-lid status; the 210 model sends
    // the byte stored in s_source_lid_response instead.
    const u8 r[2] = {s_cd_210_lid_model ? s_source_lid_response : stat_reg, 0x08};
    answer(5, r, 2);
    fire_cdrom_irq();
    s_lid_irq_pending = 0;
    s_source_lid_notice_pending = 0;
    s_source_lid_response = 0;
    // The response already holds 0x14 or 0x16; later status reads start from 0x10.
    if (s_cd_242_lid_model)
        stat_reg = 0x10;
}

void process_lid_state()
{
    // The notice is tried before the close, so one that becomes ready in the same call still
    // reports an open lid, and the close then sets the final status.
    if (spin_up_models() && !s_lid.open && s_lid.due != 0 && psx_cycle_count >= s_lid.due)
        end_spin_up();
    present_lid_open_irq_if_ready();
    close_lid_when_due();
}

void process_source_lid_notice()
{
    s_source_lid_notice_pending = 0;
    // Sampled first, because the steps below stop the activity and clear the flags it reads.
    const bool busy = reading || cdda_playing || (stat_reg & 0x40) || s_source_seek_paused;
    head_stop_at_now();
    stop_read_stream();
    clear_source_cdda_play();
    stop_cd_audio();
    reset_xa_stream();
    stat_reg = 0x10;
    s_source_seek_paused = 0;
    const bool had_pending = pending.active != 0;
    pending.active = 0;
    // A drive that was neither active nor waiting on a second response raises no interrupt for the
    // opened lid.
    if (busy || had_pending) {
        s_lid_irq_pending = 1;
        s_source_lid_response = busy ? kTrayNoticeBusy : kTrayNoticeIdle;
    }
    present_lid_open_irq_if_ready();
}

} // namespace cdrom

using namespace cdrom;

extern "C" {

void debug_force_cd_reinsert(void) { open_lid_for_disc_change(); }

int cdrom_replace_disc(const char *path)
{
    if (empty_path(path) || hook_psx_netplay_active())
        return 0;
    // Opened before anything else changes, so a path that fails leaves the lid and the current
    // disc as they were.
    iso_handle *image = iso_open(path);
    if (!image)
        return 0;
    open_lid_for_disc_change();
    forget_sectors();
    make_current(image);
    return 1;
}

void cdrom_disc_roster_set(const char *const *paths, int count, int selected)
{
    std::memset(s_disc_roster, 0, sizeof s_disc_roster);
    s_disc_roster_count = 0;
    s_disc_selected = 0;
    const int n = paths && count > 0 ? (count < kRosterSlots ? count : kRosterSlots) : 0;
    for (int i = 0; i < n; ++i) {
        // Skipped entries leave no gap: from A, null, C the roster becomes A and C, with C as disc
        // 2. The length test reserves room for the terminator.
        if (!paths[i] || std::strlen(paths[i]) >= (std::size_t)kRosterPathBytes)
            continue;
        std::strcpy(s_disc_roster[s_disc_roster_count++], paths[i]);
    }
    if (selected >= 1 && selected <= s_disc_roster_count)
        s_disc_selected = selected;
}

int cdrom_disc_roster_count(void) { return s_disc_roster_count; }

int cdrom_disc_selected(void) { return s_disc_selected; }

// The pointer leads into the roster's own storage, which the next cdrom_disc_roster_set
// overwrites.
const char *cdrom_disc_roster_path(int i) { return i >= 1 && i <= s_disc_roster_count ? s_disc_roster[i - 1] : nullptr; }

int cdrom_disc_select(int i)
{
    const char *path = cdrom_disc_roster_path(i);
    if (empty_path(path))
        return 0;
    open_lid_for_disc_change();
    // Unlike cdrom_replace_disc, this closes the old image first, so a failed open leaves the
    // drive empty with no disc selected.
    close_disc();
    s_iso_handle = iso_open(path);
    if (!s_iso_handle) {
        s_disc_selected = 0;
        return 0;
    }
    request_reg &= (u8)~kRequestData;
    ++s_stream_generation;
    empty_sector_buffers();
    s_disc_selected = i;
    last_sector_lba = -1;
    last_sector_size = 0;
    // A negative value means no Setloc target; seek_explicit then seeks to sector 0.
    s_setloc_lba = -1;
    warm_route_disarm();
    // Disc 2 of three gives scope 2, while a roster of one gives scope 0.
    hook_savestate_set_disc_scope(s_disc_roster_count >= 2 ? i : 0);
    trace_cdrom('M', 0, (u32)i, 0);
    return 1;
}

int cdrom_mounted_sector_count(void) { return sector_count_of(s_iso_handle); }

int cdrom_mounted_track_count(void) { return track_count_of(s_iso_handle); }

void cdrom_route_observe(CdromRouteObservation *out)
{
    if (!out)
        return;
    out->lid_open = s_lid.open;
    out->disc_present = cdrom_has_disc();
    out->sector_count = cdrom_mounted_sector_count();
    out->track_count = cdrom_mounted_track_count();
}

struct iso_handle *cdrom_route_media_handle(void) { return s_iso_handle; }

int cdrom_route_tray_open(void)
{
    if (hook_psx_netplay_active() || s_lid.open)
        return 0;
    // Activity is not stopped here; process_source_lid_notice does that and decides whether an
    // interrupt follows.
    if (s_cd_210_lid_model) {
        // The drive notices the open tray at its next port access or advance.
        s_source_lid_notice_pending = 1;
        open_lid(kLidNever);
        trace_cdrom('O', 0, 0, 0);
        return 1;
    }
    if (spin_up_models())
        head_stop_at_now();
    stop_disc_activity();
    open_lid(kLidNever);
    stat_reg = lid_open_status();
    if (s_cd_242_lid_model || s_cd_27_lid_model)
        pending.active = 0;
    // The 27 model opens without an interrupt, leaving just the changed status.
    if (!s_cd_27_lid_model)
        raise_lid_notice();
    trace_cdrom('O', 0, 0, 0);
    return 1;
}

int cdrom_route_tray_close(void)
{
    // An empty drive refuses the close, so a disc has to be mounted first.
    if (hook_psx_netplay_active() || !s_lid.open || !s_iso_handle)
        return 0;
    s_lid.open = 0;
    s_lid.due = 0;
    // Cancels an opening that the drive has not yet noticed.
    s_source_lid_notice_pending = 0;
    if (spin_up_models()) {
        stat_reg = (stat_reg & 0x08) ? 0x18 : 0x10;
        start_spin_up();
    } else {
        stat_reg = (u8)((stat_reg & 0x1E) | 0x12);
    }
    trace_cdrom('C', 0, (u32)cdrom_mounted_sector_count(), 0);
    return 1;
}

int cdrom_route_disc_select(const char *path)
{
    // Works on an open lid and leaves it open, so a replayed swap runs as open, select, close.
    if (empty_path(path) || hook_psx_netplay_active() || !s_lid.open)
        return 0;
    iso_handle *image = iso_open(path);
    if (!image)
        return 0;
    make_current(image);
    return 1;
}

int cdrom_route_apply_event(int type, const char *path, char *error, int error_size)
{
    switch (type) {
    case kRouteTrayOpen:
        return cdrom_route_tray_open() ? 1 : route_failure("tray open failed", error, error_size);
    case kRouteTrayClose:
        return cdrom_route_tray_close() ? 1 : route_failure("tray close failed", error, error_size);
    case kRouteDiscSelect:
        // An empty path is reported as an unsupported event, not as a failed select.
        if (empty_path(path))
            break;
        return cdrom_route_disc_select(path) ? 1 : route_failure("disc select failed", error, error_size);
    default:
        break;
    }
    return route_failure("unsupported route event", error, error_size);
}

int cdrom_restore_mount_begin(const char *path)
{
    if (empty_path(path) || hook_psx_netplay_active() || restore_mount_open)
        return 0;
    iso_handle *image = iso_open(path);
    if (!image)
        return 0;
    // The previous image stays open so that cdrom_restore_mount_end can put it back. There is room
    // for one, hence the refusal of a second begin.
    restore_mount_previous = s_iso_handle;
    s_iso_handle = image;
    restore_mount_open = 1;
    return 1;
}

void cdrom_restore_mount_end(int keep)
{
    if (!restore_mount_open)
        return;
    restore_mount_open = 0;
    iso_handle *previous = restore_mount_previous;
    restore_mount_previous = nullptr;
    // Exactly one of the two images is closed: the previous one when the new mount is kept,
    // otherwise the tentative one. Without a matching begin the call does nothing.
    if (keep) {
        iso_close(previous);
        trace_cdrom('W', (u32)cdrom_mounted_sector_count(), (u32)cdrom_mounted_track_count(), 1);
        return;
    }
    iso_close(s_iso_handle);
    s_iso_handle = previous;
}

} // extern "C"
