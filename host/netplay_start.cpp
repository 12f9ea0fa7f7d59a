/*
 * Takes a netplay start from its configuration to a running session. startup_start_netplay
 * verifies the disc, requires a listen address, settles the player, the seat count and the plan
 * fingerprint, judges the seat's controller, and only then starts the session and holds the
 * overlay tier. A disc or address problem refuses the start outright. A seat or connection problem
 * does so only outside a lobby match; in one it becomes a soft exit with a reason text and
 * start-up goes on. The disc result and the overlay hold are kept in globals between calls.
 */
#include "host/netplay_start.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/psx_cycles.h"
#include "debug/crash_trace.h"
#include "disc/disc_identity.h"
#include "disc/disc_roster.h"
#include "exec/overlay_tier_witness.h"
#include "host/host_settings.h"
#include "host/launcher_handoff.h"
#include "host/live_video.h"
#include "host/run_modes.h"
#include "host/session_services.h"
#include "host/start_messages.h"
#include "host/start_refusal.h"
#include "host/startup_phases.h"
#include "input/host_input_needs.h"
#include "mods/mod_runtime_state.h"
#include "netplay/psx_netplay_session.h"

// Kept with its verdict after a check, so a later start without a disc path can rely on the
// earlier verification.
std::string g_session_disc_fp;
int g_session_netplay_disc_ok = 0;
// Nonzero only while this code owns a hold on the overlay tier, so that it is released once and
// never without having been taken.
int s_netplay_overlay_pinned = 0;
std::string g_netplay_exit_reason_text;

namespace {

constexpr size_t kFingerprintDigits = 64;
constexpr size_t kTagDigits = 8;
constexpr u32 kOverlayHolderNetplay = 1;

int s_no_overlay_pin = -1; // PSX_NETPLAY_NO_OVERLAY_PIN, read once

// Accepts both cases; any other character counts as 0. The cast to unsigned char is needed because
// tolower is undefined for negative values.
int hex_value(char c)
{
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower >= '0' && lower <= '9') return lower - '0';
    if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
    return 0;
}

bool has_device(const std::string &device) { return !device.empty() && device != "none"; }

} // namespace

// Clears only the record of the overlay hold, not the hold itself: netplay_release_overlay_pin
// does nothing afterwards, so it has to be called first if a hold is still owned.
void netplay_start_reset()
{
    g_session_disc_fp.clear();
    g_session_netplay_disc_ok = 0;
    s_netplay_overlay_pinned = 0;
    s_no_overlay_pin = -1;
    g_netplay_exit_reason_text.clear();
}

// An explicit 0 or 1 stands even if that player has no device. Otherwise the first player with a
// device is taken, and player 0 when neither has one.
int netplay_input_player(int input_player, bool slot1_has_device, bool slot2_has_device)
{
    if (input_player == 0 || input_player == 1) return input_player;
    if (slot1_has_device) return 0;
    return slot2_has_device ? 1 : 0;
}

// Fewer than two seats means the number was not settled, so the offline pad count is used, at
// least 2. A given number is capped at 2: seats 4 gives 2, while seats 0 with 3 offline pads gives
// 3.
int netplay_seat_total(int seats, int offline_pads)
{
    if (seats < 2) return std::max(offline_pads, 2);
    return std::min(seats, 2);
}

// A mouse or a guncon is classed by device whatever its mode; mode 3 matters only for other real
// devices. The class is what netplay_seat_refusal judges.
int netplay_controller_class(const std::string &device, int mode)
{
    if (device == "mouse") return 1;
    if (device == "guncon") return 3;
    if (has_device(device) && mode == 3) return 2;
    return 0;
}

// Scales 0 and 1 give tag 0, which leaves a fingerprint's digits unchanged when mixed in. Above
// that the batch profile is part of the tag, so peers must agree on both.
u32 netplay_cycle_scale_tag(u32 configured, bool batch)
{
    if (configured < 2) return 0;
    return configured | (batch ? QuillfernV4::kNetplayCycleScaleKindBatchOn : QuillfernV4::kNetplayCycleScaleKindBatchOff);
}

// XORs the tag into the last eight hex digits: an ending of 0000000f with tag 2 becomes 0000000d.
// A fingerprint that is not 64 digits long, an empty one included, is first replaced by the
// default plan, which must itself have 64 digits for the indexing to hold.
std::string netplay_tag_fingerprint(const std::string &fingerprint, u32 tag)
{
    std::string fp = fingerprint.size() == kFingerprintDigits ? fingerprint : QuillfernV4::kNetplayDefaultPlanFingerprint;
    char tag_digits[kTagDigits + 1];
    std::snprintf(tag_digits, sizeof tag_digits, "%08x", tag);
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < kTagDigits; ++i) {
        char &digit = fp[kFingerprintDigits - kTagDigits + i];
        digit = kHex[hex_value(digit) ^ hex_value(tag_digits[i])];
    }
    return fp;
}

std::string netplay_start_failure_line(int code, const std::string &player_text, const std::string &system_text,
                                       int slot, const std::string &bind, const std::string &peer)
{
    // The bracketed system part appears only when there is such a text, so an empty one leaves no
    // bare brackets.
    const bool with_system = !system_text.empty();
    char line[1024];
    std::snprintf(line, sizeof line, "quillfern: netplay start failed (%d) \u2014 %s%s%s%s (slot=%d bind=%s peer=%s)\n",
                  code, player_text.c_str(), with_system ? " [system: " : "", with_system ? system_text.c_str() : "",
                  with_system ? "]" : "", slot, bind.c_str(), peer.c_str());
    return line;
}


namespace {

constexpr size_t kSeatWhyCap = 160;
constexpr size_t kFailureTextCap = 192;

char s_netplay_start_report[kFailureTextCap];

// Chooses how a failure ends: a lobby match returns to its lobby by a soft exit, any other start
// is refused.
bool lobby_match() { return g_netplay_from_lobby != 0; }

int refuse_netplay_disc(const std::string &reason)
{
    return refuse_start("netplay_disc", "Disc not valid for online play",
                        "This disc image cannot be used for online play, so the match cannot start.\n\n" + reason,
                        s_player_message_seq);
}

// The match's disc: its TOC fingerprint, verified now or earlier.
int check_netplay_disc(const HostStartup &start)
{
    const std::filesystem::path &disc = start.mount_disc_path;
    if (disc.empty()) {
        // Without a disc path, an earlier check in this session is enough, provided it passed and
        // left a fingerprint.
        if (g_session_netplay_disc_ok && !g_session_disc_fp.empty()) return kStartGoesOn;
        std::fputs("quillfern: netplay refused \u2014 no verified disc TOC fingerprint (mount the supported .cue dump)\n",
                   stderr);
        return refuse_start("netplay_disc", "Disc not valid for online play",
                            "Online play needs a verified disc image and none is selected, so the match cannot start. "
                            "Select the disc image this build needs: its .cue file, or a .chd.",
                            s_player_message_seq);
    }
    const std::string serial = QuillfernV4::disc_roster_expected_serial(g_disc_metadata_roster, g_route_disc_serials,
                                                           g_program_discs, disc, g_lnch_expected_serial);
    const QuillfernV4::NetplayDiscExpect expect = QuillfernV4::netplay_expect_for_disc(disc);
    const QuillfernV4::DiscIdentity identity =
        QuillfernV4::identify_disc(disc, serial, g_lnch_expected_crc, g_lnch_has_crc != 0, g_lnch_has_crc != 0, &expect);
    // Stored and passed to the lobby before the verdict is tested, so a failing disc replaces the
    // result of an earlier good one.
    g_session_disc_fp = identity.toc_fingerprint;
    // Both are required: an accepted identity without a fingerprint is still refused.
    g_session_netplay_disc_ok = identity.netplay_ok && !g_session_disc_fp.empty();
    psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    if (g_session_netplay_disc_ok) return kStartGoesOn;
    const std::string reason = !identity.netplay_message.empty() ? identity.netplay_message : "";
    std::fprintf(stderr, "quillfern: netplay refused \u2014 disc mount not valid for online (%s)\n",
                 reason.empty() ? "TOC fingerprint missing or policy failed" : reason.c_str());
    return refuse_netplay_disc(reason.empty() ? "Its track list could not be read or does not match the disc this build needs."
                                              : reason);
}

// The session plan fingerprint, with the guest cycle scale mixed in.
void settle_plan_fingerprint(PsxNetplayConfig &config)
{
    // Stays empty without content negotiation. Mode 2 always takes the runtime's plan, other modes
    // only when the lobby match has no valid capabilities.
    std::string fp;
    if (g_netplay_content_negotiation && (g_netplay_content_negotiation == 2 || !psx_lobby_match_caps()->valid))
        fp = QuillfernV4::mod_runtime_session_plan_fp();
    const u32 scale = psx_guest_cycle_scale_config();
    // At scale 1 an empty fingerprint stays empty. At any other scale tagging always yields 64
    // digits, so peers with different scales do not match by both being empty.
    if (scale != 1) {
        fp = netplay_tag_fingerprint(fp, netplay_cycle_scale_tag(scale, g_psx_gcs_batch != 0));
        std::printf("quillfern: netplay requires guest_cycle_scale %u, batch profile %d on every peer\n", scale,
                    g_psx_gcs_batch != 0);
    }
    // Cleared in full first, so no bytes of an earlier fingerprint remain after the new text.
    std::memset(config.content_fp, 0, sizeof config.content_fp);
    std::snprintf(config.content_fp, sizeof config.content_fp, "%s", fp.c_str());
}

// Without a transport there is no failed connection to describe: no kind, no system error.
int fail_netplay_start(const PsxNetplayConfig &config, int code)
{
    const int have_netplay = psx_netplay_built();
    // Two texts are made from the same failure: the short one for the log, the message box and the
    // lobby, and the report for the recorded refusal.
    char why[kFailureTextCap] = {};
    netplay_start_failure_text(code, have_netplay, config.bind, config.peer, 0, 0, nullptr, why, sizeof why);
    netplay_start_failure_report_text(code, have_netplay, config.bind, config.peer, 0, 0, nullptr,
                                      s_netplay_start_report, sizeof s_netplay_start_report);
    std::fputs(netplay_start_failure_line(code, why, "", config.slot, config.bind, config.peer).c_str(), stderr);
    // A lobby match returns success here although no session runs; the soft exit and the reason
    // text carry the failure instead.
    if (lobby_match()) {
        netplay_soft_exit("netplay_start_failed");
        g_netplay_exit_reason_text = why;
        return kStartGoesOn;
    }
    psx_start_refusal_set("netplay_start", "Match could not start", s_netplay_start_report);
    show_start_message_box("Match could not start", why);
    std::fputs("quillfern: start refused (netplay_start)\n", stderr);
    psx_crash_trace_set_exit_origin("start_refused");
    return 1;
}

const char *transport_name(int transport) { return transport == 1 ? "ice" : transport == 2 ? "lan" : "udp"; }

void pin_overlay_tier()
{
    // -1 means not read yet, so the variable is looked up once until a reset. Only text that
    // begins with 1 switches the hold off.
    if (s_no_overlay_pin < 0) {
        const char *text = std::getenv("PSX_NETPLAY_NO_OVERLAY_PIN");
        s_no_overlay_pin = text && text[0] == '1';
    }
    // The flag prevents a second hold, and it stays 0 when the loader declines, so no release is
    // made for a hold that was not obtained.
    if (!s_netplay_overlay_pinned && !s_no_overlay_pin)
        s_netplay_overlay_pinned = overlay_loader_tier_hold(kOverlayHolderNetplay) != 0;
}

} // namespace

void netplay_release_overlay_pin()
{
    if (!s_netplay_overlay_pinned) return;
    // Cleared before the release, so a nested or repeated call finds nothing left to release.
    s_netplay_overlay_pinned = 0;
    overlay_loader_tier_release(kOverlayHolderNetplay);
}

// Works on the configuration inside start, so the settled player, seat count and fingerprint
// remain there for the caller. A disabled netplay returns before anything is touched.
int startup_start_netplay(HostStartup &start)
{
    PsxNetplayConfig &config = start.netplay;
    if (!config.enabled) return kStartGoesOn;
    if (const int code = check_netplay_disc(start); code != kStartGoesOn) return code;
    if (!config.bind[0]) {
        std::fprintf(stderr, "quillfern: netplay refused \u2014 empty bind (bind='%s' peer='%s' session=%u)\n",
                     config.bind, config.peer, config.session_id);
        return refuse_start("netplay_address", "Match could not start",
                            "No address to listen on was given for this match, so it cannot start.",
                            s_player_message_seq);
    }
    // Must precede the seat check, which picks the device and mode of the player settled here.
    config.input_player = netplay_input_player(config.input_player, has_device(start.player.p1_device),
                                               has_device(start.player.p2_device));
    config.slots = netplay_seat_total(config.slots, g_offline_pad_count);
    settle_plan_fingerprint(config);

    const bool second = config.input_player == 1;
    const int device_class = netplay_controller_class(second ? start.player.p2_device : start.player.p1_device,
                                                      second ? start.player.p2_mode : start.player.p1_mode);
    char seat_why[kSeatWhyCap] = {};
    // The seat is numbered from 1 for the message, while input_player counts from 0.
    const bool seat_refused = netplay_seat_refusal(device_class, config.input_player + 1, seat_why, sizeof seat_why) != 0;
    if (seat_refused) {
        std::fprintf(stderr, "quillfern: netplay refused \u2014 %s\n", seat_why);
        // Outside a lobby the refusal comes before any session exists. A lobby match goes on to
        // start, and the refusal takes effect below once the session is up.
        if (!lobby_match()) return refuse_start("netplay_seat", "Match could not start", seat_why, s_player_message_seq);
    }

    if (const int code = psx_netplay_start(&config); code != 0) return fail_netplay_start(config, code);
    // Taken only after a successful start, so a failed one leaves no hold behind.
    pin_overlay_tier();
    apply_netplay_local_viewport_aspect(1);
    std::printf("quillfern: netplay transport=%s slot=%d input_player=%d delay=%d force_turn=%d bind=%s peer=%s "
                "session=%u\n",
                transport_name(config.transport), config.slot, config.input_player, config.delay,
                config.force_turn != 0, config.bind, config.transport == 1 ? "(ice)" : config.peer, config.session_id);
    // The reason is set after the soft exit, as in fail_netplay_start, and start-up still goes on.
    if (seat_refused) {
        netplay_soft_exit("netplay_seat_not_pad");
        g_netplay_exit_reason_text = seat_why;
    }
    return kStartGoesOn;
}
