// Step 24 of start-up: the netplay match start. The rules it applies are here as pure functions;
// the step itself is startup_start_netplay (host/startup_phases.h).
#pragma once

#include <string>

#include "core/psx_types.h"

// The session disc's TOC fingerprint and whether the disc passed the netplay policy.
extern std::string g_session_disc_fp;
extern int g_session_netplay_disc_ok;
// Whether the overlay tier is held for the match.
extern int s_netplay_overlay_pinned;
// Why a lobby match ended softly at its start (the player's text).
extern std::string g_netplay_exit_reason_text;

// Puts the state above (and the once-read PSX_NETPLAY_NO_OVERLAY_PIN) back to its initial values.
void netplay_start_reset();

// Gives back the overlay tier the match start held, when it holds it (every end of a match).
void netplay_release_overlay_pin();

// An input player other than 0 and 1 becomes 0 when player slot 1 has a device, else 1 when slot 2
// has one, else 0.
int netplay_input_player(int input_player, bool slot1_has_device, bool slot2_has_device);

// Fewer than two seats become max(offline pads, 2); more than two become 2.
int netplay_seat_total(int seats, int offline_pads);

// The controller class the seat check refuses by: 1 mouse, 3 light gun, 2 a keyboard or gamepad in
// controller mode 3 (neGcon), else 0.
int netplay_controller_class(const std::string &device, int mode);

// The guest cycle-scale tag: 0 for a configured value below 2, else the value ORed with the kind of
// the batch profile's setting.
u32 netplay_cycle_scale_tag(u32 configured, bool batch);

// The plan fingerprint with the tag mixed in: a fingerprint that is not exactly 64 characters is
// first replaced by the default; then each of its last 8 hex digits is XORed with the tag's digit at
// the same place (read case-blind, written lower case).
std::string netplay_tag_fingerprint(const std::string &fingerprint, u32 tag);

// "quillfern: netplay start failed (...) — ... (slot=... bind=... peer=...)" with the system text in
// " [system: ...]" only when it is not empty; newline-terminated.
std::string netplay_start_failure_line(int code, const std::string &player_text, const std::string &system_text,
                                       int slot, const std::string &bind, const std::string &peer);
