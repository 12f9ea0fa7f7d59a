// The PS1 seats' pads: which connected or remembered pad each Gamepad seat uses, the pad's display
// name, and the profiles stored in input.ini before the game starts. Everything lives in the
// model's seat fields and the PS1 pad store; a seat's pad_slot is the pad's id + 1, 0 for none.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds_internal.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_platform.h"
#include "launcher/tvui_psx_binds.h"

namespace {

constexpr int kSeats = TALVIK_LAUNCHER_MAX_PLAYERS;
constexpr int kGuidCap = 40;
constexpr std::size_t kFallbackTail = 8;

// A connected pad's texts, terminated whatever the record holds.
struct Pad {
    s32 id;
    char name[kLbPadNameCap];
    char guid[kGuidCap];
};

Pad pad_at(const LauncherGamepadInfo *pads, int i)
{
    Pad pad{};
    pad.id = pads[i].id;
    std::memcpy(pad.name, pads[i].name, sizeof pad.name - 1);
    std::memcpy(pad.guid, pads[i].guid, sizeof pad.guid - 1);
    return pad;
}

bool pads_given(const LauncherGamepadInfo *pads, int count) { return pads && count > 0; }



// Some other Gamepad seat drives the connected pad with this id.
bool connected_held_elsewhere(const LauncherModel *m, int seat, s32 id)
{
    for (int other = 0; other < kSeats; ++other)
        if (other != seat && lb_gamepad_seat(m, other) && m->settings.pad_slot[other] == id + 1) return true;
    return false;
}

// Some other Gamepad seat uses the remembered pad with this GUID.
bool remembered_held_elsewhere(const LauncherModel *m, int seat, const char *guid)
{
    for (int other = 0; other < kSeats; ++other)
        if (other != seat && lb_gamepad_seat(m, other) && lb_seat_guid(m, other)[0] &&
            std::strcmp(lb_seat_guid(m, other), guid) == 0)
            return true;
    return false;
}

// A seat without a pad takes the first connected pad no other seat drives (with a GUID, unless
// any_guid), else the first pad of the list.
void assign_connected_pad(LauncherModel *m, int seat, const LauncherGamepadInfo *pads, int count, bool any_guid)
{
    int chosen = 0;
    for (int i = 0; i < count; ++i) {
        const Pad pad = pad_at(pads, i);
        if ((any_guid || pad.guid[0]) && !connected_held_elsewhere(m, seat, pad.id)) {
            chosen = i;
            break;
        }
    }
    const Pad pad = pad_at(pads, chosen);
    launcher_model_set_source(m, seat, TALVIK_SOURCE_GAMEPAD, pad.id, pad.name, pad.guid);
}

// With no pad connected, a seat without a pad takes the first remembered pad no other seat uses.
void assign_remembered_pad(LauncherModel *m, int seat)
{
    const char *pad_path = lb_psx_pad_path();
    const int known = tvui_psx_pad_binds_known_count(pad_path);
    for (int i = 0; i < known; ++i) {
        char guid[kGuidCap];
        char listed_name[kLbPadNameCap];
        if (!tvui_psx_pad_binds_known_at(pad_path, i, guid, sizeof guid, listed_name, sizeof listed_name) ||
            !guid[0] || remembered_held_elsewhere(m, seat, guid))
            continue;
        char name[kLbPadNameCap];
        tvui_psx_pad_binds_name(pad_path, guid, name, sizeof name);
        if (lb_name_missing(name)) lb_fallback_pad_label(guid, name);
        launcher_model_set_source(m, seat, TALVIK_SOURCE_GAMEPAD, 0, name, guid);
        return;
    }
}

// The connected pad driving the seat: the one in its pad_slot when that still carries the seat's
// GUID, else the first pad with the seat's GUID; only pads no other seat drives. -1 for none.
int find_connected_pad(const LauncherModel *m, int seat, const LauncherGamepadInfo *pads, int count)
{
    const char *guid = lb_seat_guid(m, seat);
    const s32 slot = m->settings.pad_slot[seat];
    if (slot != 0) {
        for (int i = 0; i < count; ++i) {
            const Pad pad = pad_at(pads, i);
            if (pad.id + 1 == slot && pad.guid[0] && std::strcmp(pad.guid, guid) == 0 &&
                !connected_held_elsewhere(m, seat, pad.id))
                return i;
        }
    }
    for (int i = 0; i < count; ++i) {
        const Pad pad = pad_at(pads, i);
        if (std::strcmp(pad.guid, guid) == 0 && !connected_held_elsewhere(m, seat, pad.id)) return i;
    }
    return -1;
}

void drive_with(LauncherModel *m, int seat, s32 id)
{
    m->seats.seat_pad_id[seat] = id;
    m->settings.pad_slot[seat] = id + 1;
}

void name_from_connected_pad(LauncherModel *m, int seat, const Pad &pad)
{
    const char *pad_path = lb_psx_pad_path();
    const char *guid = lb_seat_guid(m, seat);
    char *shown = m->seats.seat_pad_name[seat];
    if (tvui_psx_pad_binds_name_is_custom(pad_path, guid)) {
        char remembered[kLbPadNameCap];
        tvui_psx_pad_binds_name(pad_path, guid, remembered, sizeof remembered);
        if (remembered[0]) lm_copy(shown, kLbPadNameCap, remembered);
        return;
    }
    if (lb_name_missing(pad.name) || std::strcmp(pad.name, shown) == 0) return;
    lm_copy(shown, kLbPadNameCap, pad.name);
    tvui_psx_pad_binds_remember(pad_path, guid, shown, -1);
}

void name_without_connected_pad(LauncherModel *m, int seat)
{
    const char *guid = lb_seat_guid(m, seat);
    char *shown = m->seats.seat_pad_name[seat];
    char remembered[kLbPadNameCap];
    tvui_psx_pad_binds_name(lb_psx_pad_path(), guid, remembered, sizeof remembered);
    if (!lb_name_missing(remembered))
        lm_copy(shown, kLbPadNameCap, remembered);
    else if (lb_name_missing(shown))
        lb_fallback_pad_label(guid, shown);
    m->seats.seat_pad_id[seat] = 0;
    m->settings.pad_slot[seat] = 0;
}

// A seat that just got its pad shows that pad's bindings.
void refresh_if_assigned(LauncherModel *m, int seat)
{
    if (lb_seat_guid(m, seat)[0]) lb_psx_refresh_player(m, seat + 1);
}

void sync_seat(LauncherModel *m, int seat, const LauncherGamepadInfo *pads, int count)
{
    const bool connected = pads_given(pads, count);
    if (!lb_seat_guid(m, seat)[0]) {
        if (connected)
            assign_connected_pad(m, seat, pads, count, false);
        else
            assign_remembered_pad(m, seat);
        refresh_if_assigned(m, seat);
    }
    if (!lb_seat_guid(m, seat)[0]) return;
    const int found = connected ? find_connected_pad(m, seat, pads, count) : -1;
    if (found < 0) {
        name_without_connected_pad(m, seat);
        return;
    }
    const Pad pad = pad_at(pads, found);
    drive_with(m, seat, pad.id);
    name_from_connected_pad(m, seat, pad);
}

void prepare_seat(LauncherModel *m, int seat, const LauncherGamepadInfo *pads, int count)
{
    const bool connected = pads_given(pads, count);
    if (!lb_seat_guid(m, seat)[0] && connected) {
        assign_connected_pad(m, seat, pads, count, true);
        refresh_if_assigned(m, seat);
    }
    const char *guid = lb_seat_guid(m, seat);
    if (!guid[0]) return;
    const char *pad_path = lb_psx_pad_path();
    const int custom = tvui_psx_pad_binds_name_is_custom(pad_path, guid);
    char name[kLbPadNameCap];
    if (custom) {
        tvui_psx_pad_binds_name(pad_path, guid, name, sizeof name);
        if (!name[0]) lb_fallback_pad_label(guid, name);
    } else {
        if (lb_name_missing(m->seats.seat_pad_name[seat]))
            lb_fallback_pad_label(guid, name);
        else
            lm_copy(name, m->seats.seat_pad_name[seat]);
        const int found = connected ? find_connected_pad(m, seat, pads, count) : -1;
        if (found >= 0) {
            const Pad pad = pad_at(pads, found);
            // A pad without a name of its own ("Gamepad") must not overwrite the remembered one.
            if (!lb_name_missing(pad.name)) lm_copy(name, pad.name);
            lm_copy(m->seats.seat_pad_name[seat], name);
            drive_with(m, seat, pad.id);
        }
    }
    tvui_psx_pad_binds_save_profile(pad_path, guid, name, custom, lb_seat_deadzone(m, seat));
}

} // namespace

bool lb_name_missing(const char *name) { return !name || !name[0] || std::strcmp(name, "Gamepad") == 0; }

const char *lb_seat_guid(const LauncherModel *model, int seat) { return model->settings.pad_guid[seat]; }

bool lb_gamepad_seat(const LauncherModel *model, int seat)
{
    return model->settings.input_source[seat] == TALVIK_SOURCE_GAMEPAD;
}

int lb_seat_deadzone(const LauncherModel *model, int seat) { return std::clamp(model->settings.deadzone[seat], 0, 100); }

void lb_pad_name_to_store(const LauncherModel *model, int seat, char out[kLbPadNameCap])
{
    if (lb_name_missing(model->seats.seat_pad_name[seat]))
        lb_fallback_pad_label(lb_seat_guid(model, seat), out);
    else
        lm_copy(out, kLbPadNameCap, model->seats.seat_pad_name[seat]);
}

void lb_fallback_pad_label(const char *guid, char out[kLbPadNameCap])
{
    const std::size_t length = guid ? std::strlen(guid) : 0;
    if (length >= kFallbackTail)
        std::snprintf(out, kLbPadNameCap, "Controller \u2026%s", guid + length - kFallbackTail);
    else if (length > 0)
        std::snprintf(out, kLbPadNameCap, "Controller %s", guid);
    else
        std::snprintf(out, kLbPadNameCap, "Controller");
}

extern "C" {

void launcher_binds_sync_psx_pad_sources(LauncherModel *m, const LauncherGamepadInfo *pads, int count)
{
    if (!lb_console_is(m, "psx")) return;
    const int visible = std::clamp(launcher_model_visible_player_count(m), 0, kSeats);
    for (int seat = 0; seat < visible; ++seat)
        if (lb_gamepad_seat(m, seat)) sync_seat(m, seat, pads, count);
}

void launcher_binds_prepare_psx_launch(LauncherModel *m, const LauncherGamepadInfo *pads, int count)
{
    if (!lb_console_is(m, "psx")) return;
    for (int seat = 0; seat < kSeats; ++seat)
        if (lb_gamepad_seat(m, seat)) prepare_seat(m, seat, pads, count);
}

void launcher_binds_hydrate_psx_pad_names(LauncherModel *m)
{
    if (!lb_console_is(m, "psx")) return;
    for (int seat = 0; seat < kSeats; ++seat) {
        const char *guid = lb_seat_guid(m, seat);
        char *shown = m->seats.seat_pad_name[seat];
        if (!lb_gamepad_seat(m, seat) || !guid[0] || !lb_name_missing(shown)) continue;
        tvui_psx_pad_binds_name(lb_psx_pad_path(), guid, shown, kLbPadNameCap);
        if (lb_name_missing(shown)) lb_fallback_pad_label(guid, shown);
    }
}

} // extern "C"
