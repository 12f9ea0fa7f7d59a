// The lobby client's entry points while no lobby client is attached: nothing connects, no room or
// member exists, every request is refused and every record handed out is empty. Only the default
// server address works by itself.
#include "netplay/psx_lobby_client.h"

#include <cstdlib>

#include "netplay/netplay_text.h"

namespace {

// The scheme and port of the default lobby server are fixed; its host name is our setting.
const char *const kBuiltInLobbyUrl = "ws://lobby.quillfern.net:8765";
// Shared by the replay and record requests, so both report the same reason.
const char *const kNoLobbyClient = "this build has no lobby client";

// Each record type gets its own static, value-initialised to zero, so its valid word reads 0.
// Callers receive a non-null pointer that stays good for the rest of the run and must not be
// freed; the const keeps the shared record from being changed through it.
template <typename Record> const Record *empty_record()
{
    static const Record record{};
    return &record;
}

} // namespace

const char *psx_lobby_default_url(void)
{
    // Read again on each call, so a change to the environment takes effect at the next one. The
    // returned pointer may be the environment's own storage: do not free it, and copy it if the
    // variable may be altered later.
    const char *url = std::getenv("PSX_NET_LOBBY_URL");
    return url && url[0] ? url : kBuiltInLobbyUrl;
}

// The refusal is immediate: connected and connecting both stay 0 afterwards, so there is no
// pending state to wait for.
int psx_lobby_connect(const char *) { return -1; }
int psx_lobby_connected(void) { return 0; }
int psx_lobby_connecting(void) { return 0; }
void psx_lobby_disconnect(void) {}
void psx_lobby_pump(void) {}
void psx_lobby_set_display_name(const char *) {}
// The text getters answer an empty string and not null, so the result can be printed or compared
// directly. The setters drop their argument, so a name just set does not read back.
const char *psx_lobby_display_name(void) { return ""; }
const char *psx_lobby_player_id(void) { return ""; }
const char *psx_lobby_host_player_id(void) { return ""; }
void psx_lobby_set_game_identity(const char *, const char *) {}
void psx_lobby_set_disc_fp(const char *) {}
const char *psx_lobby_disc_fp(void) { return ""; }
void psx_lobby_set_max_slots(int) {}
const char *psx_lobby_game_version(void) { return "0.1.4"; }
void psx_lobby_set_last_error(const char *) {}
void psx_lobby_request_list(void) {}
int psx_lobby_list_count(void) { return 0; }
// Returns 0 without touching the buffer, as the other indexed getters here do. A caller must check
// the result before reading the text, or clear the buffer itself.
int psx_lobby_list_get(int, char *, size_t) { return 0; }
int psx_lobby_online_count(void) { return 0; }
int psx_lobby_online_get(int, char *, size_t) { return 0; }
int psx_lobby_create(const char *) { return -1; }
int psx_lobby_join(const char *) { return -1; }
int psx_lobby_leave(void) { return -1; }
int psx_lobby_in_lobby(void) { return 0; }
int psx_lobby_is_host(void) { return 0; }
int psx_lobby_member_count(void) { return 0; }
int psx_lobby_member_get(int, char *, size_t) { return 0; }
int psx_lobby_member_is_host(int) { return 0; }
// Answers -1 and not 0, which could be taken for a measured latency of 0 ms.
int psx_lobby_member_latency_ms(int) { return -1; }
int psx_lobby_kick(int) { return -1; }
int psx_lobby_move_member(int, int) { return -1; }

// A real range check that works without a room: 0 and 7 pass, -1 and 8 fail. It says nothing about
// whether the seat is free.
int psx_lobby_seat_valid(int seat) { return seat >= 0 && seat <= 7; }
int psx_lobby_seat_move_self(int) { return -1; }
int psx_lobby_seat_swap_request(int) { return -1; }
int psx_lobby_seat_swap_respond(int) { return -1; }
int psx_lobby_seat_swap_incoming(void) { return 0; }
int psx_lobby_seat_swap_outgoing(void) { return 0; }
void psx_lobby_seat_swap_clear(void) {}
// Lies above the seats 0 to 7, so a spectator's slot number cannot be confused with a player's
// seat.
int psx_lobby_spectator_slot_base(void) { return 64; }
// With 0 a valid seat number, "no slot" has to be -1 here and in the local wire slot below.
int psx_lobby_spectator_slot(void) { return -1; }
int psx_lobby_local_wire_slot(void) { return -1; }
void psx_lobby_set_allow_spectators(int) {}
// Stays 0 even after the setter was called with 1, because the setter stores nothing. The relay
// preferences further down behave the same way.
int psx_lobby_allow_spectators_pref(void) { return 0; }
int psx_lobby_allow_spectators(void) { return 0; }
int psx_lobby_max_spectators(void) { return 0; }
int psx_lobby_spectator_count(void) { return 0; }
int psx_lobby_local_is_spectator(void) { return 0; }

int psx_lobby_set_ready(int) { return -1; }
int psx_lobby_local_ready(void) { return 0; }
int psx_lobby_all_ready(void) { return 0; }
int psx_lobby_request_start(void) { return -1; }
// Both message builders report failure as -1, where the indexed getters use 0, and leave the
// buffer unwritten.
int psx_lobby_ready_message(char *, size_t) { return -1; }
int psx_lobby_start_message(char *, size_t) { return -1; }
int psx_lobby_handoff_active(void) { return 0; }
int psx_lobby_launch_pending(void) { return 0; }
void psx_lobby_clear_launch_pending(void) {}
const PsxLobbyJoinInfo *psx_lobby_join_info(void) { return empty_record<PsxLobbyJoinInfo>(); }
void psx_lobby_resume_waiting_room_rtt(void) {}

int psx_lobby_send_chat(const char *) { return -1; }
int psx_lobby_chat_count(void) { return 0; }
int psx_lobby_chat_get(int, char *, size_t) { return 0; }
void psx_lobby_chat_clear(void) {}
int psx_lobby_report_chat(int) { return -1; }
int psx_lobby_set_blocks(const char *) { return -1; }
int psx_lobby_send_server_chat(const char *) { return -1; }
int psx_lobby_server_chat_count(void) { return 0; }
int psx_lobby_server_chat_get(int, char *, size_t) { return 0; }

int psx_lobby_automatch_available(void) { return 0; }
int psx_lobby_automatch_request_rulesets(void) { return -1; }
int psx_lobby_automatch_ruleset_count(void) { return 0; }
int psx_lobby_automatch_ruleset_get(int, char *, size_t) { return 0; }
int psx_lobby_automatch_queue(int) { return -1; }
int psx_lobby_automatch_cancel(void) { return -1; }
int psx_lobby_automatch_accept(int) { return -1; }
int psx_lobby_automatch_state(void) { return 0; }
int psx_lobby_automatch_queued_secs(void) { return 0; }
int psx_lobby_automatch_pool(void) { return 0; }
int psx_lobby_automatch_found_get(char *, size_t) { return 0; }
int psx_lobby_automatch_room(char *, size_t) { return 0; }
const char *psx_lobby_automatch_error(void) { return ""; }
void psx_lobby_automatch_refuse_local(const char *) {}

int psx_lobby_send_signal(const char *, const char *) { return -1; }
// A 0 means that no signal is waiting, so a loop that polls until 0 ends at its first call.
int psx_lobby_poll_signal(char *, size_t) { return 0; }
void psx_lobby_clear_signals(void) {}
void psx_lobby_set_ice_signal_accept(int) {}
int psx_lobby_request_turn_credentials(void) { return -1; }
const PsxLobbyTurnCredentials *psx_lobby_turn_credentials(void) { return empty_record<PsxLobbyTurnCredentials>(); }
void psx_lobby_set_relay_host_pref(int) {}
int psx_lobby_relay_host_pref(void) { return 0; }
int psx_lobby_host_relay_status(void) { return 0; }
void psx_lobby_host_relay_release_port(void) {}
void psx_lobby_set_relay_via_ice_pref(int) {}
int psx_lobby_relay_via_ice_pref(void) { return 0; }
int psx_lobby_ice_available(void) { return 0; }
int psx_lobby_host_ice_status(void) { return 0; }
// The two take calls differ in their "nothing" answer: -1 for the hub, 0 for the guest agent.
int psx_lobby_ice_take_hub(void) { return -1; }
int psx_lobby_ice_take_guest_agent(void) { return 0; }
void psx_lobby_ice_discard(void) {}
void psx_lobby_ice_destroy_agent(void) {}
const char *psx_lobby_ice_launch_error(void) { return ""; }

// The zeroed record has mod_count 0 but also an aspect of 0 by 0, so valid must be checked before
// aspect_den is used as a divisor.
const PsxLobbyMatchCaps *psx_lobby_match_caps(void) { return empty_record<PsxLobbyMatchCaps>(); }
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps *) { return -1; }
void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps *) {}
int psx_lobby_encode_match_caps(const PsxLobbyMatchCaps *, char *, size_t) { return 0; }
// Returns 0 and leaves caps as the caller had it, so its contents mean nothing new after this
// call.
int psx_lobby_decode_match_caps(const char *, PsxLobbyMatchCaps *) { return 0; }
void psx_lobby_set_mod_offer(const PsxLobbyModOffer *) {}
const PsxLobbyModOffer *psx_lobby_mod_offer(void) { return empty_record<PsxLobbyModOffer>(); }
int psx_lobby_need_mods_count(void) { return 0; }
int psx_lobby_need_mods_get(int, char *, size_t) { return 0; }
int psx_lobby_need_mods_can_transfer(void) { return 0; }
int psx_lobby_mod_xfer_start(void) { return -1; }
int psx_lobby_mod_xfer_progress(void) { return -1; }

int psx_lobby_mod_xfer_failed(char *buf, size_t size)
{
    // Cleared although the answer is 0, so a caller that shows the text without checking the
    // result does not show stale bytes. A null buffer or size 0 is tolerated by the helper.
    netplay_text_out(buf, size, "");
    return 0;
}

void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer *) {}
const PsxLobbyBiosOffer *psx_lobby_bios_offer(void) { return empty_record<PsxLobbyBiosOffer>(); }
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer *) {}
const PsxLobbyMemcardOffer *psx_lobby_memcard_offer(void) { return empty_record<PsxLobbyMemcardOffer>(); }

// Without a lobby every session plays with the built-in BIOS.
int psx_lobby_settle_session_bios(char *name, size_t size, s32 *crc, char *note, size_t note_size)
{
    // "openbios" is 8 characters plus the terminator, so 9 is the smallest size that holds it
    // uncut. On -1 none of the outputs has been written, including crc and note.
    if (!name || size < 9) return -1;
    netplay_text_out(name, size, "openbios");
    // Only name is required: crc may be null, and a null note is skipped by the text helper.
    if (crc) *crc = 0;
    netplay_text_out(note, note_size, "");
    return 0;
}

int psx_lobby_replay_room(const char *, char *buf, size_t size)
{
    // The reason is cut to fit: a buffer of 11 bytes receives "this build". The -1 tells the
    // caller that buf holds a reason and not a replay.
    netplay_text_out(buf, size, kNoLobbyClient);
    return -1;
}

int psx_lobby_ingest_record(const char *, char *buf, size_t size)
{
    netplay_text_out(buf, size, kNoLobbyClient);
    return -1;
}

int psx_lobby_json_str(const char *, const char *, char *out, size_t size)
{
    // The JSON is not parsed: the field counts as not found even when the text contains it, and
    // out is emptied so that no earlier value survives.
    netplay_text_out(out, size, "");
    return 0;
}
