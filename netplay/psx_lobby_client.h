/* The lobby client as the launcher's lobby screens and the host shell reach it. The client lies
 * outside the system: without it every entry point gives its fixed "no lobby" answer (refused, none,
 * empty, a zero-filled record), except the default server address, which works by itself. The
 * arguments that only the lobby client reads are its own business. Plain C. */
#ifndef PSX_LOBBY_CLIENT_H
#define PSX_LOBBY_CLIENT_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The pending join record: valid when its first word is non-zero. */
typedef struct PsxLobbyJoinInfo {
    s32 valid;
    s32 join;
} PsxLobbyJoinInfo;

#define PSX_LOBBY_MATCH_MODS 12

/* One mod of the host's plan: package, version, and the features to enable ("" all of them). */
typedef struct PsxLobbyMatchMod {
    char package[96];
    char version[96];
    char features[392];
} PsxLobbyMatchMod;

/* The match capabilities the lobby hands over for a match. */
typedef struct PsxLobbyMatchCaps {
    s32 valid;
    s32 aspect_num; /* the match's display aspect */
    s32 aspect_den;
    u8 lobby_private[92];
    char plan_fp[72]; /* the host's plan fingerprint: 64 hexadecimal digits */
    s32 mod_count;    /* 0 to 12 */
    PsxLobbyMatchMod mods[PSX_LOBBY_MATCH_MODS];
} PsxLobbyMatchCaps;
#ifdef __cplusplus
static_assert(sizeof(PsxLobbyMatchCaps) == 7188, "the lobby's match record is 7,188 bytes");
#else
_Static_assert(sizeof(PsxLobbyMatchCaps) == 7188, "the lobby's match record is 7,188 bytes");
#endif

/* The offers and credentials the lobby keeps; valid when the first word is non-zero, the rest is
 * the lobby client's. */
typedef struct PsxLobbyModOffer {
    s32 valid;
} PsxLobbyModOffer;
typedef struct PsxLobbyTurnCredentials {
    s32 valid;
} PsxLobbyTurnCredentials;
typedef struct PsxLobbyBiosOffer {
    s32 valid;
} PsxLobbyBiosOffer;
typedef struct PsxLobbyMemcardOffer {
    s32 valid;
} PsxLobbyMemcardOffer;

/* The lobby server's address: PSX_NET_LOBBY_URL when set and non-empty, else the built-in one. */
const char *psx_lobby_default_url(void);

/* ---- Connection, rooms and members (-1 refused, 0 none) ---- */
int psx_lobby_connect(const char *url);
int psx_lobby_connected(void);
int psx_lobby_connecting(void);
void psx_lobby_disconnect(void);
void psx_lobby_pump(void);
void psx_lobby_set_display_name(const char *name);
const char *psx_lobby_display_name(void);
const char *psx_lobby_player_id(void);
const char *psx_lobby_host_player_id(void);
void psx_lobby_set_game_identity(const char *serial, const char *title);
void psx_lobby_set_disc_fp(const char *fingerprint);
const char *psx_lobby_disc_fp(void);
void psx_lobby_set_max_slots(int slots);
const char *psx_lobby_game_version(void);
void psx_lobby_set_last_error(const char *text);
void psx_lobby_request_list(void);
int psx_lobby_list_count(void);
int psx_lobby_list_get(int index, char *out, size_t size);
int psx_lobby_online_count(void);
int psx_lobby_online_get(int index, char *out, size_t size);
int psx_lobby_create(const char *room);
int psx_lobby_join(const char *room);
int psx_lobby_leave(void);
int psx_lobby_in_lobby(void);
int psx_lobby_is_host(void);
int psx_lobby_member_count(void);
int psx_lobby_member_get(int index, char *out, size_t size);
int psx_lobby_member_is_host(int index);
int psx_lobby_member_latency_ms(int index);
int psx_lobby_kick(int index);
int psx_lobby_move_member(int index, int seat);

/* ---- Seats and spectators ---- */
int psx_lobby_seat_valid(int seat); /* seats 0 to 7 */
int psx_lobby_seat_move_self(int seat);
int psx_lobby_seat_swap_request(int seat);
int psx_lobby_seat_swap_respond(int accept);
int psx_lobby_seat_swap_incoming(void);
int psx_lobby_seat_swap_outgoing(void);
void psx_lobby_seat_swap_clear(void);
int psx_lobby_spectator_slot_base(void); /* the first session slot of a spectator */
int psx_lobby_spectator_slot(void);
int psx_lobby_local_wire_slot(void);
void psx_lobby_set_allow_spectators(int allow);
int psx_lobby_allow_spectators_pref(void);
int psx_lobby_allow_spectators(void);
int psx_lobby_max_spectators(void);
int psx_lobby_spectator_count(void);
int psx_lobby_local_is_spectator(void);

/* ---- Readiness and the start of a match ---- */
int psx_lobby_set_ready(int ready);
int psx_lobby_local_ready(void);
int psx_lobby_all_ready(void);
int psx_lobby_request_start(void);
int psx_lobby_ready_message(char *out, size_t size);
int psx_lobby_start_message(char *out, size_t size);
int psx_lobby_handoff_active(void);
int psx_lobby_launch_pending(void);
void psx_lobby_clear_launch_pending(void);
const PsxLobbyJoinInfo *psx_lobby_join_info(void);
void psx_lobby_resume_waiting_room_rtt(void);

/* ---- Chat ---- */
int psx_lobby_send_chat(const char *text);
int psx_lobby_chat_count(void);
int psx_lobby_chat_get(int index, char *out, size_t size);
void psx_lobby_chat_clear(void);
int psx_lobby_report_chat(int index);
int psx_lobby_set_blocks(const char *ids);
int psx_lobby_send_server_chat(const char *text);
int psx_lobby_server_chat_count(void);
int psx_lobby_server_chat_get(int index, char *out, size_t size);

/* ---- Automatch ---- */
int psx_lobby_automatch_available(void);
int psx_lobby_automatch_request_rulesets(void);
int psx_lobby_automatch_ruleset_count(void);
int psx_lobby_automatch_ruleset_get(int index, char *out, size_t size);
int psx_lobby_automatch_queue(int ruleset);
int psx_lobby_automatch_cancel(void);
int psx_lobby_automatch_accept(int accept);
int psx_lobby_automatch_state(void);
int psx_lobby_automatch_queued_secs(void);
int psx_lobby_automatch_pool(void);
int psx_lobby_automatch_found_get(char *out, size_t size);
int psx_lobby_automatch_room(char *out, size_t size);
const char *psx_lobby_automatch_error(void);
void psx_lobby_automatch_refuse_local(const char *reason);

/* ---- Signalling, relays and ICE ---- */
int psx_lobby_send_signal(const char *to, const char *payload);
int psx_lobby_poll_signal(char *out, size_t size);
void psx_lobby_clear_signals(void);
void psx_lobby_set_ice_signal_accept(int accept);
int psx_lobby_request_turn_credentials(void);
const PsxLobbyTurnCredentials *psx_lobby_turn_credentials(void);
void psx_lobby_set_relay_host_pref(int on);
int psx_lobby_relay_host_pref(void);
int psx_lobby_host_relay_status(void);
void psx_lobby_host_relay_release_port(void);
void psx_lobby_set_relay_via_ice_pref(int on);
int psx_lobby_relay_via_ice_pref(void);
int psx_lobby_ice_available(void);
int psx_lobby_host_ice_status(void);
int psx_lobby_ice_take_hub(void);
int psx_lobby_ice_take_guest_agent(void);
void psx_lobby_ice_discard(void);
void psx_lobby_ice_destroy_agent(void);
const char *psx_lobby_ice_launch_error(void);

/* ---- Match capabilities, mods, BIOS and memory cards ---- */
const PsxLobbyMatchCaps *psx_lobby_match_caps(void);
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps *caps);
void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps *caps);
int psx_lobby_encode_match_caps(const PsxLobbyMatchCaps *caps, char *out, size_t size);
int psx_lobby_decode_match_caps(const char *text, PsxLobbyMatchCaps *caps);
void psx_lobby_set_mod_offer(const PsxLobbyModOffer *offer);
const PsxLobbyModOffer *psx_lobby_mod_offer(void);
int psx_lobby_need_mods_count(void);
int psx_lobby_need_mods_get(int index, char *out, size_t size);
int psx_lobby_need_mods_can_transfer(void);
int psx_lobby_mod_xfer_start(void);
int psx_lobby_mod_xfer_progress(void);
/* The text of a failed mod transfer (cleared without a lobby client); non-zero when it failed. */
int psx_lobby_mod_xfer_failed(char *buf, size_t size);
void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer *offer);
const PsxLobbyBiosOffer *psx_lobby_bios_offer(void);
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer *offer);
const PsxLobbyMemcardOffer *psx_lobby_memcard_offer(void);
/* The BIOS the session plays with: its name (cut to size - 1), its CRC-32 and a note for the player;
 * 0, or -1 when name is null or size below 9. */
int psx_lobby_settle_session_bios(char *name, size_t size, s32 *crc, char *note, size_t note_size);

/* ---- Replays and records of a room ---- */
/* Both fetch what the lobby keeps for room into buf; -1 with the reason in buf without a client. */
int psx_lobby_replay_room(const char *room, char *buf, size_t size);
int psx_lobby_ingest_record(const char *record, char *buf, size_t size);
/* The text of field key of a JSON object text, in out (cleared without a client); non-zero when found. */
int psx_lobby_json_str(const char *json, const char *key, char *out, size_t size);

PSX_EXTERN_C_END

#endif
