// The netplay room. Every frame rebuilds its picture from the lobby client's table; nothing about
// the room is kept between frames except the model's fields and the two file-scope values below.
#include "launcher/launcher_netplay_lobby.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/psx_text.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_netplay_chat.h"
#include "launcher/launcher_netplay_internal.h"
#include "launcher/launcher_netplay_mod_files.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_views.h"
#include "launcher/launcher_widgets.h"
#include "launcher/talvik_launcher_mods.h"
#include "ui/imgui_compat.h"

namespace {

// Height in pixels of one table row. The drop area, the drag handle and the centring of each
// cell's contents are worked out from it; the kick cell, 34 pixels high, starts (42 - 34) / 2 = 4
// pixels down.
constexpr float kRowHeight = 42.0f;
constexpr double kKeepSeatSeconds = 30.0;
// Payload type shared by the handle that starts a drag and the row that takes the drop; the two
// must stay equal, or ImGui offers the row nothing. The payload itself is one int, the slot the
// drag began on.
constexpr const char *kDragPayload = "NETPLAY_MEMBER_SLOT";
constexpr const char *kSaveStateNote =
    "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";

// ImGui time up to which seat swap requests are declined without asking; 0 means no such period is
// running. np_lobby_keep_seat sets it, np_lobby_swap_request_waits acts on it and swap_lines shows
// what is left.
double s_swap_decline_until = 0.0;
// Set by "Later" in the ROM dialog so that it does not come back on the next frame. It is cleared
// once the game can launch, and by the Leave Lobby button, so the next room asks again.
bool s_lobby_rom_dismissed = false;

ImVec4 vec(const DazColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

bool is_psx(const LauncherModel *model)
{
    const LauncherSystemProfile *system = model->media.system;
    // A launcher without a system profile, or a profile without an id, counts as not PSX, which
    // hides the BIOS line and the memory card parts of the page.
    return system && system->id && std::strcmp(system->id, "psx") == 0;
}

const char *media_noun(const LauncherModel *model)
{
    const char *noun = model->media.media_noun;
    // Null and empty both fall back to "ROM", so callers can hand the result straight to a %s.
    return noun && *noun ? noun : "ROM";
}

// Appends "separator text" to a list, silently cut at its size.
void list_append(char *list, std::size_t size, const char *text)
{
    // The list must already be terminated and size at least 1. One byte is held back for the
    // terminator: with size 8 and "Anna" in the list, the separator takes 2 of the 3 free bytes
    // and "Bob" is cut to "B", giving "Anna, B".
    std::size_t used = std::strlen(list);
    for (const char *piece : {used ? ", " : "", text}) {
        const std::size_t room = size - 1 - used;
        const std::size_t take = std::min(std::strlen(piece), room);
        std::memcpy(list + used, piece, take);
        used += take;
        list[used] = '\0';
    }
}

// The slot-1 memory card the room offers: 0 none, else 1 unless an inspected card file says invalid.
int slot1_card_value(const LauncherModel *model)
{
    // A negative enabled value is the one that means the slot is off; 0 and above go on to the
    // file checks.
    if (model->settings.memcard_enabled[0] < 0) return 0;
    // The inspection result counts only when there is a path and the file has been inspected. A
    // card that was not looked at yet falls through to 1, so the room is not told there is no card
    // merely because the inspection has not run.
    if (model->settings.memcard_paths[0][0] && model->game.card_inspected[0]) return model->game.card_formatted[0];
    return 1;
}

// The format takes a %s and then a %d, in that order, and a translation has to keep it so. A
// format with just the %s is fine too: printf ignores surplus arguments, and such callers pass 0
// for b.
void set_status(LauncherModel *model, const char *format, const char *a, int b)
{
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    np_status(model, text);
}

// The view whose slot range holds the slot, else null; row gets the index within it.
const LobbySeatView *view_of(const LobbySeatView *views, int view_count, int slot, int *row)
{
    // Ranges are half open: a view that starts at slot 8 with 4 rows holds 8 to 11, and slot 9
    // gives row 1. A view with no rows matches nothing, and row stays unwritten when the result is
    // null.
    for (int i = 0; i < view_count; ++i) {
        const LobbySeatView &v = views[i];
        if (slot >= v.first_slot && slot < v.first_slot + v.count) {
            *row = slot - v.first_slot;
            return &v;
        }
    }
    return nullptr;
}

// A move to the target: a swap request when it is taken, else a seat of one's own.
void request_target(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, const LobbySeatView *target,
                    int target_row, int target_slot)
{
    // Players see seats counted from one, so row 0 of the player view is named P1 in the messages.
    const int shown = target_row + 1;
    // Whether the seat is taken is read from this frame's picture. Nonzero from the client's calls
    // means failure and puts up a status line; a request that went out changes no status here, and
    // its answer shows up later through swap_request_outcome.
    if (target->present[target_row]) {
        if (!np->request_seat_swap)
            set_status(model, np_tr("%s%d is taken."), target->prefix, shown);
        else if (np->request_seat_swap(np->context, target_slot) != 0)
            set_status(model, np_tr("Could not ask %s to swap seats."), target->rows[target_row].name, 0);
        return;
    }
    // A client without take_seat gets the same message as a refusal, so the drop does not end
    // without a word.
    if (!np->take_seat || np->take_seat(np->context, target_slot) != 0)
        set_status(model, np_tr("Could not move to %s%d (seat refused by the host)."), target->prefix, shown);
}

void move_member(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, const LobbyMember &source,
                 const LobbySeatView *target, int target_row, int source_slot, int target_slot)
{
    // The host's direct move. Unlike request_target it does not look at whether the target is
    // occupied; both slots go to the client, and zero from it means the move was accepted.
    if (!np->move_member) return;
    if (np->move_member(np->context, source_slot, target_slot) == 0) return;
    char text[160];
    std::snprintf(text, sizeof text, np_tr("Could not move %s to %s%d."), source.name, target->prefix, target_row + 1);
    np_status(model, text);
}

bool host_spectating_allowed(const TalvikLauncherCNetplayCallbacks *np)
{
    // A client without this callback counts as not allowing it. The guest memory card permission
    // works the other way round, where a missing callback means yes.
    return np->host_spectating_allowed && np->host_spectating_allowed(np->context) != 0;
}

const char *const kHostCannotSpectate = "This room cannot run the match with the host in the spectator table.";

} // namespace

// Rebuilds the whole picture from nothing, so a caller may reuse the struct. The seat limit and
// spectator range come first because members are sorted into them, and the counts are taken from
// the filled seats afterwards. Without a client the snapshot stays empty. It also writes the
// model: a limit the client gives is kept in np_room_max_players.
void np_lobby_snapshot(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, LobbySnapshot *snap)
{
    *snap = LobbySnapshot{};
    if (!np) np = np_client(model);
    if (!np) return;
    void *ctx = np->context;
    snap->local_is_host = np->is_host && np->is_host(ctx) != 0;
    const int count = np->member_count ? np->member_count(ctx) : 0;

    int limit = np->room_seat_limit ? np->room_seat_limit(ctx) : 0;
    // A limit above 1 from the client is stored, which makes it the fallback for a later frame
    // where the client answers 0 or 1. When nothing is stored either, the model works out a limit
    // from whether this is a LAN room.
    if (np->room_seat_limit && limit > 1) {
        model->np.np_room_max_players = limit;
    } else {
        limit = model->np.np_room_max_players;
        if (limit < 1) limit = launcher_model_netplay_room_max_players(model, model->np.np_lan_room);
    }
    // The upper bound matches the eight seats the member loop fills by slot, so loops over
    // player_limit stay inside the arrays. A limit of 1 becomes 2 and a limit of 12 becomes 8.
    snap->player_limit = std::clamp(limit, 2, 8);

    if (np->room_has_spectators && np->room_has_spectators(ctx) != 0) {
        snap->spectator_slots = std::clamp(np->spectator_capacity ? np->spectator_capacity(ctx) : 0, 0, 4);
        snap->spectator_base = np->spectator_first_slot ? np->spectator_first_slot(ctx, 0) : 0;
        // Slot 0 belongs to the player seats, so a first spectator slot below 1 cannot be right.
        // Setting the count to zero then hides the spectator table and makes the member loop drop
        // every spectator.
        if (snap->spectator_base < 1) snap->spectator_slots = 0;
    }

    for (int i = 0; np->member_get && i < count; ++i) {
        LobbyMember m{};
        np->member_get(ctx, i, &m);
        // These texts are filled in by the client and later go to strcmp and %s, so each buffer is
        // terminated here whatever was written into it.
        m.name[sizeof m.name - 1] = '\0';
        m.account_id[sizeof m.account_id - 1] = '\0';
        m.country[sizeof m.country - 1] = '\0';
        m.files_needed[sizeof m.files_needed - 1] = '\0';
        // Presence hangs on the name: a member with an empty name is stored but its seat is shown
        // as open and left out of the counts.
        const bool named = m.name[0] != '\0';
        if (m.is_spectator) {
            // Spectator rows are indexed from the first spectator slot: with a base of 8, slot 10
            // lands in row 2. Slots outside the table are dropped, as they would index past the
            // array.
            const int at = m.slot - snap->spectator_base;
            if (snap->spectator_slots == 0 || at < 0 || at >= snap->spectator_slots) continue;
            snap->spectators[at] = m;
            snap->spectator_present[at] = named;
        } else if (m.slot >= 0 && m.slot < 8) {
            snap->seats[m.slot] = m;
            snap->seat_present[m.slot] = named;
        }
    }

    // Only seats below the limit are counted. A member in seat 5 of a room for four is kept in the
    // array but does not count as seated or hold back the start.
    for (int s = 0; s < snap->player_limit; ++s) {
        if (!snap->seat_present[s]) continue;
        ++snap->seated_count;
        const LobbyMember &m = snap->seats[s];
        // The host counts as seated but goes into neither waiting list. The footer looks at this
        // machine's own copy of the game and missing files through cannot_launch and
        // local_missing_count instead.
        if (m.is_room_host) continue;
        // missing_mods has meaning only once mods_checked is set; before that, ready decides
        // alone. A player who lacks mods is put here and not in the files list below, which asks
        // for missing_mods to be 0.
        if (m.ready == 0 || (m.mods_checked && m.missing_mods >= 1)) {
            list_append(snap->not_ready_names, sizeof snap->not_ready_names, m.name);
            ++snap->not_ready_count;
        }
        // The local player is left out because the files missing on this machine are gathered
        // separately below, with their own labels.
        if (!m.is_local && m.mods_checked && m.missing_mods == 0 && m.missing_files >= 1) {
            const std::string labels = lobby_files_labels(model, m.files_needed);
            // As large as the list it is appended to, so a long set of labels is cut no earlier
            // than the list would cut it.
            char entry[sizeof snap->need_files_names];
            std::snprintf(entry, sizeof entry, "%s (%s)", m.name, labels.c_str());
            list_append(snap->need_files_names, sizeof snap->need_files_names, entry);
            ++snap->need_files_count;
        }
    }

    for (const LobbyMissingFile &file : lobby_local_missing_files(model, np)) {
        list_append(snap->local_missing_names, sizeof snap->local_missing_names, file.resource.label);
        ++snap->local_missing_count;
    }

    snap->cannot_launch = !launcher_model_can_launch(model);
    // Two linked consoles need at least four seats, so a smaller room stays unlinked whatever the
    // client says. From four up, a lobby_kind of 1 decides it; for another kind, or without that
    // callback, the client's general support for linked lobbies does.
    if (snap->player_limit > 3) {
        if (np->lobby_kind && np->lobby_kind(ctx) == 1)
            snap->linked_consoles = true;
        else
            snap->linked_consoles = np->linked_lobbies_supported && np->linked_lobbies_supported(ctx) != 0;
    }
}

// Turns the highest known latency into an input delay. With rollback the delay climbs through
// fixed steps and stops at 10: 49 ms gives 4, 50 gives 5 and 120 gives 8. Without it the delay
// keeps growing with the latency, up to 20.
int np_lobby_auto_delay(bool rollback_on, int latency)
{
    if (rollback_on) {
        if (latency < 50) return 4;
        if (latency < 80) return 5;
        if (latency < 120) return 7;
        if (latency < 160) return 8;
        if (latency < 200) return 9;
        return 10;
    }
    // An unknown latency is treated as none: the smallest delay the table gives.
    if (latency <= 0) return 4;
    // Adding 32 before dividing rounds up to whole steps of 33 ms, and 3 is added on top. So 33 ms
    // gives 1 + 3 = 4, 34 ms gives 5 and 100 ms gives 4 + 3 = 7; the cap of 20 is reached at 529
    // ms.
    return std::min((latency + 32) / 33 + 3, 20);
}

// Four more than the delay, held between 6 and 16: delay 4 gives 8, delay 10 gives 14, and from 12
// on the result stays 16. Delays below 2 give 6, the same as delay 2.
int np_lobby_auto_prediction(int delay) { return delay < 2 ? 6 : std::min(delay + 4, 16); }

// Chooses between asking and ordering. Players may drag just their own row, which becomes a
// request for the seat; the host's drag of somebody else is a direct move. Moves into or out of
// the spectator table get further checks, because they could put the host among the spectators. A
// slot that no view holds ends the drop without a message.
void np_lobby_drop(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, const LobbySeatView *views,
                   int view_count, bool is_host, int source_slot, int target_slot)
{
    if (!np || source_slot == target_slot) return;
    int source_row = 0, target_row = 0;
    const LobbySeatView *source = view_of(views, view_count, source_slot, &source_row);
    const LobbySeatView *target = view_of(views, view_count, target_slot, &target_row);
    if (!source || !target) return;
    // The payload carried a slot, not a player, so whoever sits in that slot in this frame's
    // picture is the one who moves.
    const LobbyMember &member = source->rows[source_row];
    const bool own = source->present[source_row] && member.is_local;
    if (!own && !is_host) return;
    if (!own) {
        move_member(model, np, member, target, target_row, source_slot, target_slot);
        return;
    }
    // Between two player seats the host's own row is treated like anybody else's: take the seat if
    // it is open, ask for a swap if not.
    const bool spectator_move = source->is_spectator_table || target->is_spectator_table;
    if (!spectator_move) {
        request_target(model, np, target, target_row, target_slot);
        return;
    }
    const bool allowed = host_spectating_allowed(np);
    // The host's own move across the tables. If the room allows a spectating host, the direct move
    // is preferred. Otherwise a request is still made, except for a move into the spectator table
    // when that is not allowed. Going back to a player seat therefore works either way.
    if (is_host) {
        if (allowed && np->move_member)
            move_member(model, np, member, target, target_row, source_slot, target_slot);
        else if (!target->is_spectator_table || allowed)
            request_target(model, np, target, target_row, target_slot);
        else
            np_status(model, np_tr(kHostCannotSpectate));
        return;
    }
    if (!target->present[target_row]) {
        // An open seat displaces nobody, so a guest may cross the tables into it without a look at
        // the host rule.
        request_target(model, np, target, target_row, target_slot);
    } else if (target->rows[target_row].is_room_host && source->is_spectator_table) {
        if (allowed)
            request_target(model, np, target, target_row, target_slot);
        else
            np_status(model, np_tr(kHostCannotSpectate));
    } else {
        request_target(model, np, target, target_row, target_slot);
    }
}

int np_lobby_decline_seconds(double now, double until)
{
    if (now >= until) return 0;
    // The fraction is cut off and one added, so 9.4 seconds left read as 10 and 0.3 as 1. Zero
    // therefore means the period is over, which is how swap_lines knows to draw nothing.
    return static_cast<int>(until - now) + 1;
}

// Declines the waiting request and starts the quiet period. The time passed in must come from the
// same clock as the one given to np_lobby_swap_request_waits; the page uses ImGui::GetTime for
// both.
void np_lobby_keep_seat(const TalvikLauncherCNetplayCallbacks *np, double now)
{
    if (np && np->answer_swap_request) np->answer_swap_request(np->context, 0);
    s_swap_decline_until = now + kKeepSeatSeconds;
}

// Tells whether the player has to be asked about a swap. It is more than a query: during the quiet
// period it declines the request itself and returns false, so calling it each frame is what
// carries out the declining.
bool np_lobby_swap_request_waits(const TalvikLauncherCNetplayCallbacks *np, double now, char *name, int size, int *slot)
{
    *slot = -1;
    // Name and slot get defined values before the client is asked, so a caller that draws after a
    // false result does not read stray memory.
    if (size > 0) name[0] = '\0';
    if (!np || !np->pending_swap_request || np->pending_swap_request(np->context, name, size, slot) == 0) return false;
    if (size > 0) name[size - 1] = '\0';
    if (now < s_swap_decline_until) {
        if (np->answer_swap_request) np->answer_swap_request(np->context, 0);
        return false;
    }
    return true;
}

// The host's PLAY. Rollback, delay, prediction and the state of the mods are handed over before
// start_match, so the client has them when the match is started. Delay comes before prediction
// because the automatic prediction is derived from it.
void np_lobby_start_match(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np)
{
    if (!np) return;
    void *ctx = np->context;
    LauncherNetplayState &room = model->np;
    if (np->set_rollback_enabled) np->set_rollback_enabled(ctx, room.np_rollback ? 1 : 0);
    int highest = 0;
    bool known = false;
    const int count = np->member_count ? np->member_count(ctx) : 0;
    for (int i = 0; np->member_get && i < count; ++i) {
        LobbyMember m{};
        np->member_get(ctx, i, &m);
        // Members without a measured latency carry a negative value and are skipped. Spectators
        // are counted along with players. If nobody has a known latency, highest stays 0 and the
        // automatic delay becomes 4.
        if (m.is_local || m.latency_ms < 0) continue;
        highest = known ? std::max(highest, m.latency_ms) : m.latency_ms;
        known = true;
    }
    // A delay set by hand is left as it is and not sent again here. The automatic prediction below
    // still builds on it: a manual delay of 6 gives a prediction of 10.
    if (!room.np_manual_delay) {
        room.np_input_delay = np_lobby_auto_delay(room.np_rollback, highest);
        if (np->set_input_delay) np->set_input_delay(ctx, room.np_input_delay);
    }
    if (room.np_rollback && !room.np_manual_prediction) {
        room.np_input_prediction = np_lobby_auto_prediction(room.np_input_delay);
        if (np->set_input_prediction) np->set_input_prediction(ctx, room.np_input_prediction);
    }
    if (np->set_mods_complete)
        np->set_mods_complete(ctx, !np->mod_plan_missing || np->mod_plan_missing(ctx) == 0 ? 1 : 0);
    if (!np->start_match || np->start_match(ctx, &model->settings) != 0) {
        np_status(model, np_tr("Could not start lobby (need at least two players, or server rejected start)."));
        return;
    }
    np_status(model, "");
    // The launch may be ready at once. If it is not, draw_lobby checks launch_ready on each frame
    // and calls np_try_launch when it turns nonzero.
    if (np->launch_ready && np->launch_ready(ctx) != 0)
        np_try_launch(model);
    else
        np_status(model, np_tr("Starting match\xe2\x80\xa6"));
}

// Turns the client's launch record into an exit of the launcher with the match in its settings. It
// may be called at any time: without a record, or with one whose launch field is zero, it does
// nothing. A verified game and the lobby's mods are required first, and a failure of either leaves
// netplay_launch and exit_request as they were.
void np_try_launch(LauncherModel *model)
{
    const TalvikLauncherCNetplayCallbacks *np = np_client(model);
    if (!np || !np->launch_record) return;
    TalvikLauncherCNetplayLaunch record{};
    if (np->launch_record(np->context, &record) == 0 || !record.launch) return;
    if (!launcher_model_can_launch(model)) {
        std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", media_noun(model));
        char text[160];
        std::snprintf(text, sizeof text, np_tr("Cannot start: select your %s first."), media_noun(model));
        np_status(model, text);
        // The launch is reported as consumed although it was refused. As long as launch_ready
        // stays nonzero, draw_lobby returns here each frame and would print and refuse again.
        if (np->launch_consumed) np->launch_consumed(np->context);
        return;
    }
    const TalvikLauncherCModProvider *mods = model->options.mod_provider;
    // Zero from commit_netplay is the failure. A launcher without a mod provider, or a provider
    // without this call, skips the step and launches.
    if (mods && mods->commit_netplay && mods->commit_netplay(mods->context, launcher_model_rom_path(model)) == 0) {
        mod_note_error(model);
        const char *why = model->mods.mod_error[0] ? model->mods.mod_error
                                                   : np_tr("this lobby's mods could not be applied on this machine.");
        char text[160];
        std::snprintf(text, sizeof text, np_tr("Cannot start: %s"), why);
        np_status(model, text);
        return;
    }
    // The record is a copy held on this stack, so storing it does not depend on what the client
    // keeps. The exit is requested last, when the settings are complete.
    model->settings.netplay_launch = record;
    if (np->launch_consumed) np->launch_consumed(np->context);
    model->views.exit_request = 1;
}

// Finds the seat by the best evidence at hand: the slot in a pending launch record, then the
// member whose name equals the player's. If neither gives one, the answer is 0, so a caller cannot
// tell a real seat 0 from no match.
int np_guess_local_seat(const LauncherModel *model)
{
    const TalvikLauncherCNetplayCallbacks *np = np_client(model);
    if (!np || !np->context) return 0;
    void *ctx = np->context;
    if (np->launch_record) {
        TalvikLauncherCNetplayLaunch record{};
        if (np->launch_record(ctx, &record) != 0 && record.launch && record.slot >= 0) return record.slot;
    }
    const char *name = model->settings.netplay_name;
    // An empty name in the settings is replaced by the client's default, since that is the name to
    // look for in the member list. A null default becomes empty, which skips the search.
    if (!*name && np->default_player_name) {
        const char *fallback = np->default_player_name(ctx);
        name = fallback ? fallback : "";
    }
    if (*name && np->member_count && np->member_get) {
        const int count = np->member_count(ctx);
        for (int i = 0; i < count; ++i) {
            LobbyMember m{};
            if (np->member_get(ctx, i, &m) == 0) continue;
            m.name[sizeof m.name - 1] = '\0';
            // The first member with the name wins, so two players of the same name both resolve to
            // the earlier entry. A member without a slot yet is given by its place in the list.
            if (std::strcmp(m.name, name) == 0) return m.slot >= 0 ? m.slot : i;
        }
    }
    if (np->is_host) np->is_host(ctx);
    return 0;
}

// Works out how the card icon of player 2 looks and whether it reacts. A card is lit when it
// exists, the host permits guest cards and P2 offers it. P2 can toggle the offer whenever there is
// a card; the host can react when guest cards are off, or when a card is on offer and can be
// refused.
P2CardState np_p2_card_state(const TalvikLauncherCNetplayCallbacks *np, const LobbyMember &p2, bool is_host)
{
    P2CardState s{};
    s.allowed = !np || !np->guest_memcards_allowed || np->guest_memcards_allowed(np->context) != 0;
    s.active = p2.memcard_capable && p2.memcard_enabled;
    s.lit = s.active && s.allowed && p2.brings_memcard;
    if (p2.is_local)
        s.clickable = s.active;
    else if (is_host)
        s.clickable = !s.allowed || (s.active && p2.brings_memcard);
    return s;
}

// Explains the first thing that keeps the card out, so the order of the cases matters. The lit
// case comes first as it needs all conditions met; then follow an older launcher, the host's ban,
// no card in slot 1, and last a card that is there but not offered.
void np_p2_card_tooltip(const P2CardState &s, const LobbyMember &p2, bool is_host, char *out, int size)
{
    const char *older = np_tr("%s's launcher cannot bring a memory card (older build).");
    if (s.lit) {
        std::snprintf(out, size,
                      np_tr("P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone "
                            "this match. The host's slot-2 card is not used.%s"),
                      p2.name, s.clickable ? np_tr("\nClick to turn it off.") : "");
    } else if (!p2.memcard_capable) {
        std::snprintf(out, size, older, p2.name);
    } else if (!s.allowed) {
        std::snprintf(
            out, size,
            np_tr("Guest memory cards are turned off by the host \xe2\x80\x94 the match uses the\nhost's slot "
                  "choices only.%s"),
            is_host ? np_tr("\nClick to allow P2's card.") : "");
    } else if (!p2.memcard_enabled) {
        if (p2.is_local)
            psx_copy_text(out, size,
                          np_tr("No memory card enabled in your slot 1. Enable one on the\ndashboard to bring "
                                "it to the match."));
        else
            std::snprintf(out, size, np_tr("%s has no slot-1 memory card to bring."), p2.name);
    } else if (p2.is_local) {
        psx_copy_text(out, size,
                      np_tr("Your slot-1 memory card can become slot 2 for everyone this match.\nA game where each "
                            "player plays from their own card needs that.\nClick to turn it on."));
    } else {
        std::snprintf(out, size, np_tr("%s has a memory card but has not offered it. Only %s can turn\nthat on."),
                      p2.name, p2.name);
    }
}

// Carries out the click that np_p2_card_state declared possible. P2 flips their own offer, the
// host flips the permission for guest cards. P2 being local is tested first here and in the state,
// so both must keep the same order.
void np_p2_card_click(const LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np, const P2CardState &s,
                      const LobbyMember &p2)
{
    if (!np || !s.clickable) return;
    if (p2.is_local) {
        if (np->set_local_memcard)
            np->set_local_memcard(np->context, slot1_card_value(model), p2.brings_memcard ? 0 : 1);
    } else if (np->set_guest_memcards_allowed) {
        // For the host a clickable icon that is not lit can only mean that guest cards are off, so
        // a click on it turns them on, and a click on a lit one turns them off.
        np->set_guest_memcards_allowed(np->context, s.lit ? 0 : 1);
    }
}

// ---- drawing ----

namespace {

void text_in(const DazColor &colour, const char *text) { np_text(colour, text); }

// Decides whether the handle starts a drag. The host needs move_member to drag other people;
// without it the host is treated like a guest, whose own row can be dragged if the client offers
// any way to change seats.
bool row_draggable(const TalvikLauncherCNetplayCallbacks *np, const LobbyMember &m, bool present, bool is_host)
{
    if (!present) return false;
    if (is_host && np->move_member) return true;
    return m.is_local && (np->move_member || np->take_seat || np->request_seat_swap);
}

void drag_handle(const LauncherTheme *theme, bool draggable, int slot, const LobbySeatView *view, int row)
{
    // The button has no look of its own; it reserves the area and gives the drag an item to start
    // from. The three lines are drawn over it at 4 pixels above the centre, on it and 4 below.
    ImGui::InvisibleButton("##member_drag_handle", ImVec2(28.0f, kRowHeight));
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    const ImU32 colour = ImGui::GetColorU32(vec(draggable ? theme->text_muted : theme->border));
    const float cx = (lo.x + hi.x) * 0.5f, cy = (lo.y + hi.y) * 0.5f;
    for (int i = -1; i <= 1; ++i)
        ImGui::GetWindowDrawList()->AddLine(ImVec2(cx - 7.0f, cy + 4.0f * i), ImVec2(cx + 7.0f, cy + 4.0f * i), colour);
    if (!draggable) return;
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
        // ImGui copies the payload, so passing the address of a parameter is fine. What is drawn
        // from here to EndDragDropSource is the preview that follows the mouse.
        ImGui::SetDragDropPayload(kDragPayload, &slot, sizeof slot);
        const LobbyMember &m = view->rows[row];
        ImGui::Text("%s%d", view->prefix, row + 1);
        ImGui::SameLine(0.0f, 28.0f);
        ImGui::TextUnformatted(m.name);
        ImGui::SameLine(0.0f, 28.0f);
        text_in(theme->good, np_tr(m.is_room_host ? "Host" : view->is_spectator_table ? "Watching" : "Connected"));
        ImGui::EndDragDropSource();
    }
}

// Shows one state per member, most important first: the host, then spectators, then missing mods
// before missing files, and readiness last. Missing mods or files count only after mods_checked is
// set. A member without a tooltip of their own gets the BIOS as tooltip if it is known.
void status_cell(const LauncherModel *model, const LauncherTheme *theme, const LobbySeatView *view,
                 const LobbyMember &m, bool present)
{
    if (!present) {
        text_in(theme->text_muted, np_tr("Waiting"));
        return;
    }
    const char *own_tip = nullptr;
    // Declared out here because own_tip may point into it after the branch that filled it has
    // ended.
    char tip[320];
    if (m.is_room_host) {
        text_in(theme->good, np_tr("Host"));
    } else if (view->is_spectator_table) {
        text_in(theme->text_muted, np_tr("Watching"));
        own_tip = np_tr("Runs the match in sync. Its controllers do not reach the game.");
    } else if (m.mods_checked && m.missing_mods > 0) {
        text_in(theme->warn, np_tr("Needs mods"));
    } else if (m.mods_checked && m.missing_files > 0) {
        text_in(theme->warn, np_tr("Needs files"));
        std::snprintf(tip, sizeof tip, np_tr("Has to select: %s"), lobby_files_labels(model, m.files_needed).c_str());
        own_tip = tip;
    } else if (m.ready) {
        text_in(theme->good, np_tr("Connected"));
    } else {
        text_in(theme->warn, np_tr("Not ready"));
        own_tip = np_tr("Has not selected their copy of the game yet.");
    }
    // This asks about the last item drawn, which is the status text, so nothing else may be drawn
    // between the branches and this line.
    if (!ImGui::IsItemHovered()) return;
    if (own_tip) {
        np_tooltip(own_tip);
    } else if (m.bios_known && !view->is_spectator_table) {
        std::snprintf(tip, sizeof tip, np_tr("BIOS: %s%s"), m.uses_openbios ? "OpenBIOS" : "SCPH-1001",
                      m.has_retail_bios ? "" : np_tr(" (no SCPH dump)"));
        np_tooltip(tip);
    }
}

// Draws a working kick button, or a look-alike of the same size that explains why it does nothing.
// A click kicks at once, without a question. The "##kick" id is the same in each row and relies on
// the PushID of draw_lobby_seat_row to be told apart.
void kick_cell(const TalvikLauncherCNetplayCallbacks *np, const LobbySeatView *view, const LobbyMember &m, bool present,
               bool is_host, int slot)
{
    const char *const boot = "\xf0\x9f\xa5\xbe";
    const ImVec2 size(34.0f, 34.0f);
    if (is_host && present && !m.is_room_host && np->kick) {
        if (ImGui::Button("##kick", size)) np->kick(np->context, slot);
        const ImVec2 lo = ImGui::GetItemRectMin();
        const ImVec2 glyph = ImGui::CalcTextSize(boot);
        ImGui::GetWindowDrawList()->AddText(ImVec2(lo.x + (size.x - glyph.x) * 0.5f, lo.y + (size.y - glyph.y) * 0.5f),
                                            ImGui::GetColorU32(ImGuiCol_Text), boot);
        if (ImGui::IsItemHovered()) np_tooltip(np_tr("Kick player"));
        return;
    }
    // A Dummy takes up the same space as the button, so the column does not shift, and still
    // answers to hovering. The frame and glyph go through the draw list, which adds no item, so
    // the hover test below still refers to the Dummy.
    ImGui::Dummy(size);
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    ImDrawList *draw = ImGui::GetWindowDrawList();
    draw->AddRect(lo, hi, ImGui::GetColorU32(ImGuiCol_Border), ImGui::GetStyle().FrameRounding, 0, 1.0f);
    const ImVec2 glyph = ImGui::CalcTextSize(boot);
    draw->AddText(ImVec2(lo.x + (size.x - glyph.x) * 0.5f, lo.y + (size.y - glyph.y) * 0.5f),
                  ImGui::GetColorU32(ImGuiCol_TextDisabled), boot);
    if (!ImGui::IsItemHovered()) return;
    if (!is_host)
        np_tooltip(np_tr("Only the host can kick"));
    else if (!present)
        np_tooltip(np_tr(view->is_spectator_table ? "Open seat" : "Open slot"));
    else if (m.is_room_host)
        np_tooltip(np_tr("Cannot kick the host"));
    else
        np_tooltip(np_tr("Kick unavailable"));
}

void p2_card_icon(LauncherModel *model, const LauncherTheme *theme, const TalvikLauncherCNetplayCallbacks *np,
                  const LobbyMember &p2, bool is_host)
{
    const P2CardState state = np_p2_card_state(np, p2, is_host);
    ImGui::SameLine();
    const float w = 26.0f, h = 18.0f;
    // Centres the 18 pixel icon on the text line of the name beside it; the offset turns negative
    // when the text is lower than the icon.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (ImGui::GetTextLineHeight() - h) * 0.5f);
    const bool clicked = ImGui::InvisibleButton("##p2_memcard", ImVec2(w, h));
    const bool hovered = ImGui::IsItemHovered();
    if (hovered && state.clickable) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
    ImDrawList *draw = ImGui::GetWindowDrawList();
    ImVec4 colour;
    if (state.lit) {
        ImVec4 fill = vec(theme->accent);
        fill.w *= hovered ? 0.55f : 0.35f;
        draw->AddRectFilled(lo, hi, ImGui::GetColorU32(fill), 0.18f * h);
        colour = vec(theme->accent);
    } else if (!state.active && (state.allowed || !p2.memcard_capable)) {
        colour = vec(theme->border);
    } else {
        colour = vec(hovered && state.clickable ? theme->text : theme->text_muted);
    }
    const ImU32 c = ImGui::GetColorU32(colour);
    draw->AddRect(lo, hi, c, 0.18f * h, 0, 1.5f);
    draw->AddRectFilled(ImVec2(lo.x + 0.16f * w, lo.y + 0.24f * h), ImVec2(hi.x - 0.16f * w, lo.y + 0.5f * h), c,
                        0.09f * h);
    draw->AddRectFilled(ImVec2(lo.x + 0.16f * w, hi.y - 0.22f * h), ImVec2(lo.x + 0.58f * w, hi.y - 1.5f), c);
    if (hovered) {
        char tip[400];
        np_p2_card_tooltip(state, p2, is_host, tip, sizeof tip);
        np_tooltip(tip);
    }
    // The click acts on the state this frame was drawn with; the picture shows the change after
    // the next snapshot.
    if (clicked) np_p2_card_click(model, np, state, p2);
}

void p2_card_line(const LauncherModel *model, const LauncherTheme *theme, const TalvikLauncherCNetplayCallbacks *np,
                  const LobbySnapshot &snap)
{
    // These tests and the two below repeat the lit condition of np_p2_card_state, so the sentence
    // and the lit icon appear together. A change to one has to be made to the other.
    if (snap.player_limit <= 1 || !snap.seat_present[1] || !np->set_local_memcard || !is_psx(model)) return;
    const LobbyMember &p2 = snap.seats[1];
    if (!p2.memcard_capable || !p2.memcard_enabled || !p2.brings_memcard) return;
    if (np->guest_memcards_allowed && np->guest_memcards_allowed(np->context) == 0) return;
    char text[160];
    std::snprintf(text, sizeof text,
                  np_tr("P2 (%s) brings their memory card \xe2\x80\x94 it is slot 2 for everyone this match."),
                  p2.name);
    text_in(theme->text_muted, text);
}

// Draws the rows from first_row up to but not including end_row, so one view can be spread over
// several tables. All views are passed along as well, because a row dropped here may have come
// from another table. The six columns are the ones draw_lobby_seat_row addresses by index.
void seat_table(LauncherModel *model, const LauncherTheme *theme, const TalvikLauncherCNetplayCallbacks *np,
                const char *id, const LobbySeatView *view, int first_row, int end_row, const LobbySeatView *views,
                int view_count, bool is_host)
{
    const int flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH;
    // EndTable belongs to a BeginTable that returned true, so the early return must not call it.
    if (!ImGui::BeginTable(id, 6, flags)) return;
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32.0f);
    ImGui::TableSetupColumn(np_tr("Slot"), ImGuiTableColumnFlags_WidthFixed, 40.0f);
    ImGui::TableSetupColumn(np_tr(view->is_spectator_table ? "Spectator" : "Player"),
                            ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(np_tr("Status"), ImGuiTableColumnFlags_WidthFixed, 100.0f);
    ImGui::TableSetupColumn(np_tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 72.0f);
    ImGui::TableSetupColumn(np_tr("Kick"), ImGuiTableColumnFlags_WidthFixed, 56.0f);
    ImGui::TableHeadersRow();
    const float line = ImGui::GetTextLineHeight();
    for (int row = first_row; row < end_row; ++row)
        draw_lobby_seat_row(model, theme, np, view, row, views, view_count, is_host, line);
    ImGui::EndTable();
}

// Sums up which BIOS the session will use from what the seated players report. The host's OpenBIOS
// outranks everything; next comes everyone having the retail BIOS; otherwise somebody lacks it.
// With a host on SCPH-1001 and one guest without a dump, the third text appears in the warning
// colour.
void bios_line(const LauncherModel *model, const LauncherTheme *theme, const LobbySnapshot &snap)
{
    if (!is_psx(model) || snap.player_limit <= 0) return;
    bool all_retail = true, host_openbios = false;
    int present = 0;
    for (int s = 0; s < snap.player_limit; ++s) {
        if (!snap.seat_present[s]) continue;
        ++present;
        const LobbyMember &m = snap.seats[s];
        if (m.bios_known && m.has_retail_bios) {
            if (m.is_room_host) host_openbios = m.uses_openbios != 0;
        } else {
            all_retail = false;
            // A host whose BIOS is not known is shown as using OpenBIOS, and so is one without a
            // retail dump who reports OpenBIOS.
            if (m.is_room_host) host_openbios = !m.bios_known || m.uses_openbios;
        }
    }
    if (present == 0) return;
    // One guest alone in the first seat says nothing about what the host uses, so no line is
    // drawn.
    if (present == 1 && snap.seat_present[0] && !snap.seats[0].is_room_host) return;
    char text[320];
    const char *head = host_openbios ? "Host has selected OpenBIOS for this session."
                       : all_retail
                           ? "All users agree on proprietary BIOS SCPH1001.bin for this session."
                           : "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.";
    std::snprintf(text, sizeof text, "%s%s", np_tr(head), np_tr(kSaveStateNote));
    ImGui::Spacing();
    np_wrapped(host_openbios || all_retail ? theme->good : theme->warn, text, ImGui::GetContentRegionAvail().x);
}

void swap_lines(const LauncherTheme *theme, const TalvikLauncherCNetplayCallbacks *np, const LobbySnapshot &snap)
{
    void *ctx = np->context;
    // The state of the player's own request: 1 is still waiting, -1 was declined and stays on
    // screen until OK, and 2 is cleared at once with no text. The other values, and a missing
    // callback, draw nothing.
    const int outcome = np->swap_request_outcome ? np->swap_request_outcome(ctx) : 0;
    if (outcome == 1) {
        text_in(theme->text_muted, np_tr("Waiting for the other player to accept the seat swap\xe2\x80\xa6"));
    } else if (outcome == -1) {
        text_in(theme->warn, np_tr("That player kept their seat."));
        ImGui::SameLine();
        if (ImGui::SmallButton("OK##swapres") && np->clear_swap_outcome) np->clear_swap_outcome(ctx);
    } else if (outcome == 2 && np->clear_swap_outcome) {
        np->clear_swap_outcome(ctx);
    }
    const int left = np_lobby_decline_seconds(ImGui::GetTime(), s_swap_decline_until);
    if (left > 0) {
        char text[96];
        std::snprintf(text, sizeof text, np_tr("Declining seat requests for another %d s."), left);
        text_in(theme->text_muted, text);
    }
    if (snap.local_is_host && (np->move_member || np->kick)) {
        ImGui::Spacing();
        text_in(theme->text_muted, np_tr(snap.spectator_slots > 0
                                             ? "Drag a row to move a player; drag between the tables to move somebody "
                                               "in or out of play."
                                             : "Drag a row to move a player to another seat."));
    }
}

// Asks the player about somebody else's swap request. The name and slot are fetched anew on each
// frame rather than stored, and the popup is opened by the same string it is begun with. Either
// button answers the client and closes the dialog.
void swap_request_modal(const LauncherTheme *theme, const TalvikLauncherCNetplayCallbacks *np,
                        const LobbySnapshot &snap)
{
    char name[64];
    int slot = -1;
    if (np_lobby_swap_request_waits(np, ImGui::GetTime(), name, sizeof name, &slot))
        ImGui::OpenPopup("Swap seats?");
    if (!ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    char text[200];
    std::snprintf(text, sizeof text, np_tr("%s wants to swap seats with you."),
                  name[0] ? name : np_tr("Another player"));
    ImGui::TextUnformatted(text);
    if (slot >= 0) {
        // Slots below the spectator base are player seats: slot 1 reads as P2. With a base of 8,
        // slot 9 reads as S2. When the room has no spectator base, each slot is taken as a player
        // seat.
        if (snap.spectator_base < 1 || slot < snap.spectator_base)
            std::snprintf(text, sizeof text, np_tr("They are in P%d; you would move there."), slot + 1);
        else
            std::snprintf(text, sizeof text,
                          np_tr("They are watching from S%d; you would move there and they would take your seat."),
                          slot - snap.spectator_base + 1);
        text_in(theme->text_muted, text);
    }
    if (ImGui::Button(np_tr("Swap"), ImVec2(120.0f, 0.0f))) {
        if (np->answer_swap_request) np->answer_swap_request(np->context, 1);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(np_tr("Keep my seat"), ImVec2(140.0f, 0.0f))) {
        // Keeping the seat also starts the quiet period, so the next request within it is declined
        // without opening this dialog.
        np_lobby_keep_seat(np, ImGui::GetTime());
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Asks for the game once per absence: when the game can launch, the dismissal is forgotten, so
// losing the ROM later brings the dialog up again. It runs each frame, also while closed, because
// that reset has to happen then too.
void rom_needed_popup(LauncherModel *model, const LobbySnapshot &snap, const LauncherTheme *theme)
{
    const char *id = "Game ROM needed";
    if (!snap.cannot_launch) s_lobby_rom_dismissed = false;
    // Waits while another dialog of the room is up: opening it then would replace that dialog.
    else if (!s_lobby_rom_dismissed && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) ImGui::OpenPopup(id);
    if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The game may become launchable while the dialog is up, for example after a pick. The dialog
    // then closes itself, and EndPopup is still due because BeginPopupModal returned true.
    if (!snap.cannot_launch) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const char *title = model->game.title && *model->game.title ? model->game.title : np_tr("this game");
    char text[400];
    std::snprintf(
        text, sizeof text,
        np_tr("Every player runs the match from their own copy of %s. Select your %s so the match can start."), title,
        media_noun(model));
    np_wrapped(theme->text, text, 520.0f);
    // A file that is loaded while the launch is still impossible is taken to be the wrong one, and
    // is named so the player knows which pick failed.
    if (model->rom.rom_loaded && model->rom.rom_file_name[0]) {
        std::snprintf(text, sizeof text, np_tr("%s is not a recognized copy of %s."), model->rom.rom_file_name, title);
        np_wrapped(theme->warn, text, 520.0f);
    }
    char select[96];
    std::snprintf(select, sizeof select, np_tr("Select %s\xe2\x80\xa6"), media_noun(model));
    if (ImGui::Button(select, ImVec2(180.0f, 0.0f))) lobby_pick_game_rom(model);
    ImGui::SameLine();
    if (ImGui::Button(np_tr("Later"), ImVec2(120.0f, 0.0f))) {
        s_lobby_rom_dismissed = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void seats_container(LauncherModel *model, const LauncherTheme *theme, const TalvikLauncherCNetplayCallbacks *np,
                     const LobbySnapshot &snap)
{
    text_in(theme->link, np_tr("PLAYERS"));
    ImGui::SameLine();
    char text[64];
    std::snprintf(text, sizeof text, np_tr("  %d / %d seated"), snap.seated_count, snap.player_limit);
    text_in(theme->text_muted, text);
    if (model->np.netplay_status[0])
        np_wrapped(theme->warn, model->np.netplay_status, ImGui::GetContentRegionAvail().x);
    ImGui::Spacing();

    // Both views point into the snapshot and hold no members themselves, so they are valid only as
    // long as it is. The player view starts at slot 0, the spectator view at the room's spectator
    // base. With a view_count of 1 the second is hidden from drops as well as from drawing.
    LobbySeatView views[2] = {{snap.seats, snap.seat_present, snap.player_limit, 0, false, "P"},
                              {snap.spectators, snap.spectator_present, snap.spectator_slots, snap.spectator_base, true,
                               "S"}};
    const int view_count = snap.spectator_slots > 0 ? 2 : 1;
    const bool host = snap.local_is_host;
    if (snap.linked_consoles) {
        text_in(theme->accent, np_tr("PSX-Link lobby"));
        ImGui::SameLine(0.0f, 0.0f);
        text_in(theme->text_muted, np_tr(" \xe2\x80\x94 two linked consoles, 2 players each"));
        text_in(theme->text_muted, np_tr("Console A \xe2\x80\x94 Players 1 & 2"));
        // Both console tables show parts of the same player view, so console B starts at row 2
        // with P3 and slot 2, and a drag from one console to the other is an ordinary seat move.
        seat_table(model, theme, np, "lobby_players_a", &views[0], 0, 2, views, view_count, host);
        ImGui::Spacing();
        text_in(theme->text_muted, np_tr("Console B \xe2\x80\x94 Players 3 & 4"));
        seat_table(model, theme, np, "lobby_players_b", &views[0], 2, std::min(snap.player_limit, 4), views, view_count,
                   host);
        // Console B is seats 2 and 3. Linked consoles need a limit above 3, so in practice this
        // asks whether both seats are open; the tests for smaller limits keep it right if that
        // rule changes.
        const bool b_empty = snap.player_limit <= 2 || (!snap.seat_present[2] &&
                                                        (snap.player_limit == 3 || !snap.seat_present[3]));
        if (b_empty)
            text_in(theme->text_muted,
                    np_tr("Console B is empty \xe2\x80\x94 the match will start as a standard 2-player race."));
    } else {
        if (view_count > 1) text_in(theme->text_muted, np_tr("Players"));
        seat_table(model, theme, np, "lobby_players", &views[0], 0, snap.player_limit, views, view_count, host);
    }
    p2_card_line(model, theme, np, snap);
    if (view_count > 1) {
        ImGui::Spacing();
        text_in(theme->text_muted, np_tr("Spectators"));
        seat_table(model, theme, np, "lobby_spectators", &views[1], 0, snap.spectator_slots, views, view_count, host);
        for (int i = 0; i < snap.spectator_slots; ++i) {
            // Looks for the host among the spectators to explain the unusual role. The wording
            // depends on whether this player is that host, and the loop ends at the first one
            // found.
            if (!snap.spectator_present[i] || !snap.spectators[i].is_room_host) continue;
            np_wrapped(theme->text_muted,
                       np_tr(host ? "You are hosting from the spectator table: you keep save states and the host "
                                    "controls; your controller is not in the game."
                                  : "The host is spectating and still runs the match."),
                       ImGui::GetContentRegionAvail().x);
            break;
        }
    }
    bios_line(model, theme, snap);
    swap_lines(theme, np, snap);
}

} // namespace

// Draws one row and takes drops on it. The row is covered by a selectable that spans all columns
// and serves as the drop target; the handle, name and buttons are then drawn on top of it. The
// line height is passed in to centre the text.
void draw_lobby_seat_row(LauncherModel *model, const LauncherTheme *theme, const TalvikLauncherCNetplayCallbacks *np,
                         const LobbySeatView *view, int row, const LobbySeatView *views, int view_count, bool is_host,
                         float line_height)
{
    const LobbyMember &m = view->rows[row];
    const bool present = view->present[row];
    const int slot = view->first_slot + row;
    const float drop = (kRowHeight - line_height) * 0.5f;
    ImGui::TableNextRow(0, kRowHeight);
    // The widgets below have the same labels in each row; the slot makes their ids differ.
    ImGui::PushID(slot);

    ImGui::TableSetColumnIndex(0);
    const ImVec2 start = ImGui::GetCursorPos();
    // The overlap flag lets the handle and the kick button on top receive the mouse, which this
    // item would otherwise take for the whole row.
    ImGui::Selectable("##member_row_drop", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                      ImVec2(0.0f, kRowHeight));
    // Applies to the item just before it, so the selectable has to come directly above.
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload *payload = ImGui::AcceptDragDropPayload(kDragPayload)) {
            // The size is checked before the copy, so a payload of this type with other contents
            // is ignored.
            if (payload->DataSize == static_cast<int>(sizeof(int))) {
                int source = 0;
                std::memcpy(&source, payload->Data, sizeof source);
                np_lobby_drop(model, np, views, view_count, is_host, source, slot);
            }
        }
        ImGui::EndDragDropTarget();
    }
    // Goes back to the row's top left corner, or the handle would be placed below the selectable,
    // which already moved the cursor down.
    ImGui::SetCursorPos(start);
    drag_handle(theme, row_draggable(np, m, present, is_host), slot, view, row);

    ImGui::TableSetColumnIndex(1);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + drop);
    ImGui::Text("%s%d", view->prefix, row + 1);

    ImGui::TableSetColumnIndex(2);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + drop);
    if (present) {
        np_draw_country_flag(theme, m.country);
        ImGui::TextUnformatted(m.name);
        if (!m.is_local) np_player_menu(model, theme, m.account_id, m.name, nullptr);
        // Only the second player seat gets the card icon, because the card that P2 brings is used
        // as slot 2.
        if (!view->is_spectator_table && slot == 1 && np->set_local_memcard && is_psx(model))
            p2_card_icon(model, theme, np, m, is_host);
    } else
        text_in(theme->text_muted, np_tr(view->is_spectator_table ? "Open seat" : "Open slot"));

    ImGui::TableSetColumnIndex(3);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + drop);
    status_cell(model, theme, view, m, present);

    ImGui::TableSetColumnIndex(4);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + drop);
    // The player's own row has no latency to show, and a negative one is not measured yet; both
    // get a dash rather than a number.
    if (!present || m.is_local || m.latency_ms < 0) {
        text_in(theme->text_muted, "\xe2\x80\x94");
    } else {
        char text[24];
        std::snprintf(text, sizeof text, "%d ms", m.latency_ms);
        ImGui::TextUnformatted(text);
    }

    ImGui::TableSetColumnIndex(5);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (kRowHeight - 34.0f) * 0.5f);
    kick_cell(np, view, m, present, is_host, slot);
    ImGui::PopID();
}

// One frame of the room page. The client is polled first, so errors, launch and snapshot reflect
// this frame. This machine's card and readiness are reported next, then a waiting launch is tried,
// and the picture is taken after all that. The dialogs come last and use the same snapshot as the
// tables.
void draw_lobby(LauncherModel *model, const LauncherTheme *theme)
{
    const TalvikLauncherCNetplayCallbacks *np = np_client(model);
    if (!np) return;
    np_view_size_choice(model);
    void *ctx = np->context;
    if (np->poll) np->poll(ctx);
    np_ingest_last_error(model, np);
    if (np->set_local_memcard && is_psx(model)) np->set_local_memcard(ctx, slot1_card_value(model), -1);
    if (np->set_local_can_launch) np->set_local_can_launch(ctx, launcher_model_can_launch(model) ? 1 : 0);
    // Tried before the test for still being in the room, so a launch that is ready is taken even
    // when the client has already left.
    if (np->launch_ready && np->launch_ready(ctx) != 0) np_try_launch(model);
    // A client without in_room leaves the answer to the LAN flag in the model, which the Leave
    // Lobby button clears.
    const bool in_room = np->in_room ? np->in_room(ctx) != 0 : model->np.np_lan_room;
    if (!in_room) {
        text_in(theme->text_muted, np_tr("Leaving lobby\xe2\x80\xa6"));
        return;
    }
    LobbySnapshot snap;
    np_lobby_snapshot(model, np, &snap);
    const float w = ImGui::GetContentRegionAvail().x;
    // From 920 pixels on, seats and chat stand side by side: the seats get 520, the gap 20 and the
    // chat 380. Below that the chat goes under the seats at full width, 320 high.
    const bool wide = w >= 920.0f;
    begin_container("lobby_seats", ImVec2(wide ? w - 400.0f : w, 0.0f), wide ? 0 : kContainerGrowY);
    seats_container(model, theme, np, snap);
    end_container();
    if (wide) ImGui::SameLine(0.0f, 20.0f);
    else ImGui::Dummy(ImVec2(0.0f, 12.0f));
    begin_container("lobby_side", ImVec2(wide ? 380.0f : w, wide ? 0.0f : 320.0f), 0);
    // The panel needs all three calls; with one missing, a plain note takes its place.
    if (np->chat_send && np->chat_count && np->chat_get) {
        NpDialogs &d = np_dialogs(model);
        const ChatPanelIo io = {ctx, np->chat_send, np->chat_count, np->chat_get};
        draw_chat_panel(model, theme, io, "lobby_chat", np_tr("CHAT"),
                        np_tr("Say hello \xe2\x80\x94 everyone in the room sees this."),
                        np_tr("Message the lobby\xe2\x80\xa6"), np_tr("Chat is not available in this room."),
                        d.lobby_chat_input, &d.lobby_chat_seen, &d.lobby_chat_refocus);
    } else {
        text_in(theme->link, np_tr("CHAT"));
        ImGui::Spacing();
        np_wrapped(theme->text_muted, np_tr("This build does not have lobby chat."), ImGui::GetContentRegionAvail().x);
    }
    end_container();
    draw_lobby_settings_dialog(model, theme, np, snap.local_is_host);
    // Comes before the ROM dialog, which holds back while a popup is open and so gives way to a
    // swap request of the same frame.
    swap_request_modal(theme, np, snap);
    rom_needed_popup(model, snap, theme);
    draw_lobby_mods_dialog(model, theme, np, snap.local_is_host);
    // The files popup waits until the game can launch and the mods dialog is closed, so the player
    // deals with one thing at a time.
    if (!snap.cannot_launch && !model->np.lobby_mods_open)
        draw_lobby_mod_files_popup(model, theme, np, snap.local_is_host);
}

// Draws the room's buttons at fixed places along the footer. It takes a snapshot of its own, so it
// does not depend on draw_lobby having run, and that snapshot serves the whole footer even after a
// click on Leave Lobby.
void draw_lobby_footer(LauncherModel *model, const LauncherTheme *theme, float x, float y0, float w)
{
    const TalvikLauncherCNetplayCallbacks *np = np_client(model);
    if (!np) return;
    LobbySnapshot snap;
    np_lobby_snapshot(model, np, &snap);
    const float h = 46.0f;
    ImGui::SetCursorScreenPos(ImVec2(x, y0));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.2f, 0.24f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
    const bool leave = ImGui::Button(np_tr("Leave Lobby"), ImVec2(150.0f, h));
    // The four colours are popped before the click is handled, so the other buttons keep the
    // theme's look.
    ImGui::PopStyleColor(4);
    if (leave) {
        s_lobby_rom_dismissed = false;
        model->np.np_lan_room = false;
        model->np.lobby_settings_open = false;
        model->np.lobby_mods_open = false;
        // Zeroed so that the next room does not inherit this room's limit: np_lobby_snapshot falls
        // back to the stored value when the client gives none, and works out a new one when it is
        // below 1.
        model->np.np_room_max_players = 0;
        if (np->leave_lobby) np->leave_lobby(np->context);
        launcher_model_set_view(model, 3);
        model->np.np_list_requested = false;
    }

    ImGui::SetCursorScreenPos(ImVec2(x + 160.0f, y0));
    if (ImGui::Button(np_tr(snap.local_is_host ? "Settings" : "Room Info"), ImVec2(130.0f, h))) {
        g_lobby_settings_synced = false;
        model->np.lobby_settings_open = true;
    }
    if (ImGui::IsItemHovered())
        np_tooltip(np_tr(snap.local_is_host ? "Room address, match settings, and the mod plan"
                                            : "Room address and the settings the host chose"));

    if (model->options.mod_provider) {
        ImGui::SetCursorScreenPos(ImVec2(x + 300.0f, y0));
        if (ImGui::Button(np_tr(snap.local_is_host ? "Mods" : "View Mods"), ImVec2(130.0f, h)))
            model->np.lobby_mods_open = true;
        if (ImGui::IsItemHovered())
            np_tooltip(np_tr(snap.local_is_host ? "Pick the mods everyone in this lobby will run"
                                                : "See the mods the host has enabled for this lobby"));
    }

    const float right = x + w - 210.0f;
    ImGui::SetCursorScreenPos(ImVec2(right, y0));
    if (snap.local_is_host) {
        // Only player seats count towards the two needed; spectators do not. Each condition here
        // has its own reason in the tooltip below, so a new one needs a text there as well.
        const bool can_play = snap.seated_count >= 2 && !snap.cannot_launch && snap.local_missing_count == 0 &&
                              snap.not_ready_count == 0 && snap.need_files_count == 0;
        if (neon_cta("##lobby_play", np_tr("PLAY"), ImVec2(210.0f, h), can_play, false))
            np_lobby_start_match(model, np);
        // A disabled item does not normally report hovering, so the flag is needed for the reason
        // to show.
        if (!can_play && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            // The first unmet condition is named. The final text needs no test of its own: with
            // the others met, only players who still lack files can be holding the start back.
            const char *why = snap.seated_count < 2      ? "Waiting for another player to join"
                              : snap.cannot_launch       ? "Select your copy of the game first"
                              : snap.local_missing_count ? "Select the files this lobby's mods need first"
                              : snap.not_ready_count
                                  ? "Waiting for every player to be ready (their copy of the game, or "
                                    "this lobby's mods)"
                                  : "Waiting for every player to select the files this lobby's mods need";
            np_tooltip(np_tr(why));
        }
    } else if (snap.cannot_launch) {
        char label[96];
        std::snprintf(label, sizeof label, np_tr("Select %s\xe2\x80\xa6"), media_noun(model));
        if (neon_cta("##lobby_select_rom", label, ImVec2(210.0f, h), true, false)) lobby_pick_game_rom(model);
        if (ImGui::IsItemHovered()) np_tooltip(np_tr("The match cannot start until you select your copy of the game."));
    } else {
        ImGui::SetCursorScreenPos(ImVec2(right, y0 + (h - ImGui::GetTextLineHeight()) * 0.5f));
        text_in(theme->text_muted, np_tr("Waiting for the host to start\xe2\x80\xa6"));
    }
}
