// The session, rollback, scheduler and lobby entry points without a transport, lobby client,
// rollback engine or scheduler: offline play runs on these answers, so every query must give its
// fixed answer, every notification must leave everything as it was, and no text output may be
// written outside its buffer.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/sio.h"
#include "netplay/np_sched.h"
#include "netplay/psx_lobby_client.h"
#include "netplay/psx_netplay.h"
#include "netplay/psx_netplay_rb.h"

namespace {

// One row of the answer table: a label for the failure message, a deferred call and the number it
// must return. Answers are widened to long long so that int, unsigned and 64-bit results share one
// column.
struct Answer {
    const char *name;
    std::function<long long()> call;
    // Has to be wider than 32 bits: the np_sched_wire_for_sim(max) row expects 4294967295, which a
    // 32-bit signed field could not tell from -1.
    long long expected;
};

// Builds a row for a function that takes no arguments; #fn turns its name into the label.
// Functions with parameters need a written-out Answer, because the macro calls fn with empty
// parentheses.
#define Q(fn, value) Answer{#fn, [] { return static_cast<long long>(fn()); }, value}

// Adding an entry point means adding a row here. The rows share one process and run in table
// order, so a query that changed state could upset a later row.
TEST(NetplayWithoutTransport, EveryQueryGivesItsFixedAnswer)
{
    // Building the table calls nothing; the lambdas run in the loop at the end. Several rows pass
    // null with size 0, so those entry points have to give their answer without touching the
    // output pointer. The three np_sched_wire_for_sim rows show that the tick comes back
    // unchanged: 0, 77 and the largest 32-bit value, which also shows that the result is unsigned.
    const std::vector<Answer> answers = {
        Q(psx_netplay_active, 0), Q(psx_netplay_is_running, 0), Q(psx_netplay_is_resimulating, 0),
        Q(psx_netplay_is_host, 0), Q(psx_netplay_is_spectator, 0), Q(psx_netplay_host_spectates, 0),
        Q(psx_netplay_local_slot, -1), Q(psx_netplay_local_port, -1), Q(psx_netplay_input_player, 0),
        Q(psx_netplay_seat_count, 0), Q(psx_netplay_peer_seats, 0), Q(psx_netplay_sim_tick, 0),
        Q(psx_netplay_resolved_through, 0), Q(psx_netplay_hash_confirm_through, 0), Q(psx_netplay_remote_lead, 0),
        Q(psx_netplay_input_delay, 2), Q(psx_netplay_rollback_mode, 0), Q(psx_netplay_catchup_budget, 0),
        Q(psx_netplay_running_liveness_timeout_ms, 1500), Q(psx_netplay_ice_failed, 0),
        Q(psx_netplay_local_view, 0), Q(psx_netplay_local_view_shed, 0), Q(psx_netplay_content_note, 0),
        Q(psx_netplay_needs_local_sample, 0), Q(psx_netplay_poll_admit, 1), Q(psx_netplay_in_load_barrier, 0),
        Q(psx_netplay_consume_load_apply_failed, 0), Q(psx_netplay_cd_bisect_active, 0),
        Q(psx_netplay_ice_stash_from_lobby, 0), Q(psx_netplay_ice_stash_held, 0),
        Answer{"psx_netplay_peer_disconnected(0)", [] { return (long long)psx_netplay_peer_disconnected(0); }, 0},
        Answer{"psx_netplay_peer_disconnected(1)", [] { return (long long)psx_netplay_peer_disconnected(1); }, 0},
        Answer{"psx_netplay_sim_pad", [] { return (long long)psx_netplay_sim_pad(0); }, 0},
        Answer{"psx_netplay_request_save", [] { return (long long)psx_netplay_request_save(1); }, 0},
        Answer{"psx_netplay_request_load", [] { return (long long)psx_netplay_request_load(1); }, 0},
        Answer{"psx_netplay_start", [] { return (long long)psx_netplay_start(nullptr); }, -1},
        // Rollback engine.
        Q(psx_netplay_rb_top_level_resume_active, 0), Q(psx_netplay_rb_begin_rewind, 0),
        Q(psx_netplay_rb_tip_extend, 0), Q(psx_netplay_rb_rewind_suppressed, 0), Q(psx_netplay_rb_fmv_defer_rewind, 0),
        Q(psx_netplay_rb_fmv_media_active, 0), Q(psx_netplay_rb_lockstep_no_invent, 0),
        Q(psx_netplay_rb_fmv_settle_active, 0), Q(psx_netplay_rb_fmv_desync_hold, 0),
        Q(psx_netplay_rb_post_fmv_heal_eligible, 0), Q(psx_netplay_rb_fmv_episode_unsafe, 0),
        Q(psx_netplay_rb_media_kf_probe_match, 0), Q(psx_netplay_rb_media_kf_on_ready, 0),
        Q(psx_netplay_rb_media_kf_busy, 0), Q(psx_netplay_rb_take_promote_sweep, 0),
        Q(psx_netplay_rb_fmv_unlock_grace_active, 0), Q(psx_netplay_rb_boot_dig0_gate, 0),
        Q(psx_netplay_rb_boot_dig0_mismatch_since_ms, 0), Q(psx_netplay_rb_active, 0),
        Q(psx_netplay_rb_is_resimulating, 0), Q(psx_netplay_rb_tip_holding, 0), Q(psx_netplay_rb_episode_target, 0),
        Q(psx_netplay_rb_tip_hold_invent_slack, 0), Q(psx_netplay_rb_tip_hold_rereplay_pending, 0),
        Q(psx_netplay_rb_tip_hold_rereplay_from, 0), Q(psx_netplay_rb_tip_runway, 0),
        Q(psx_netplay_rb_ignore_peer_frame_commit, 0), Q(psx_netplay_rb_abort_resim_core_mismatch, 0),
        Q(psx_netplay_rb_load_pending, 0), Q(psx_netplay_rb_baseline_fork_cap, 0), Q(psx_netplay_rb_try_admit, 0),
        Q(psx_netplay_rb_confirmed_frontier, 0), Q(psx_netplay_rb_confirmed_remaining, 0),
        Q(psx_netplay_rb_episode_count, 0), Q(psx_netplay_rb_take_replay_ticks, 0),
        Q(psx_netplay_rb_replay_ticks_total, 0), Q(psx_netplay_rb_phase, 0), Q(psx_netplay_rb_snap_count, 0),
        Q(psx_netplay_rb_sticky_bb_pc, 0), Q(psx_netplay_rb_rtt_estimate_ms, 0),
        // Scheduler.
        Q(np_sched_pre_admit, 0), Q(np_sched_real_delay_enabled, 1),
        Answer{"np_sched_wire_for_sim(0)", [] { return (long long)np_sched_wire_for_sim(0); }, 0},
        Answer{"np_sched_wire_for_sim(77)", [] { return (long long)np_sched_wire_for_sim(77); }, 77},
        Answer{"np_sched_wire_for_sim(max)", [] { return (long long)np_sched_wire_for_sim(0xFFFFFFFFu); }, 0xFFFFFFFFll},
        // Lobby: refused.
        Answer{"psx_lobby_connect", [] { return (long long)psx_lobby_connect("ws://x:1"); }, -1},
        Answer{"psx_lobby_create", [] { return (long long)psx_lobby_create("room"); }, -1},
        Answer{"psx_lobby_join", [] { return (long long)psx_lobby_join("room"); }, -1},
        Q(psx_lobby_leave, -1),
        Answer{"psx_lobby_kick", [] { return (long long)psx_lobby_kick(1); }, -1},
        Answer{"psx_lobby_move_member", [] { return (long long)psx_lobby_move_member(1, 2); }, -1},
        Q(psx_lobby_mod_xfer_start, -1), Q(psx_lobby_mod_xfer_progress, -1),
        Answer{"psx_lobby_set_match_caps", [] { return (long long)psx_lobby_set_match_caps(nullptr); }, -1},
        Answer{"psx_lobby_member_latency_ms", [] { return (long long)psx_lobby_member_latency_ms(0); }, -1},
        Answer{"psx_lobby_send_server_chat", [] { return (long long)psx_lobby_send_server_chat("hi"); }, -1},
        Answer{"psx_lobby_send_signal", [] { return (long long)psx_lobby_send_signal("a", "b"); }, -1},
        Q(psx_lobby_request_turn_credentials, -1),
        Answer{"psx_lobby_set_ready", [] { return (long long)psx_lobby_set_ready(1); }, -1},
        Answer{"psx_lobby_send_chat", [] { return (long long)psx_lobby_send_chat("hi"); }, -1},
        Answer{"psx_lobby_report_chat", [] { return (long long)psx_lobby_report_chat(0); }, -1},
        Answer{"psx_lobby_set_blocks", [] { return (long long)psx_lobby_set_blocks("a"); }, -1},
        Q(psx_lobby_automatch_request_rulesets, -1),
        Answer{"psx_lobby_automatch_queue", [] { return (long long)psx_lobby_automatch_queue(0); }, -1},
        Q(psx_lobby_automatch_cancel, -1),
        Answer{"psx_lobby_automatch_accept", [] { return (long long)psx_lobby_automatch_accept(1); }, -1},
        Answer{"psx_lobby_seat_move_self", [] { return (long long)psx_lobby_seat_move_self(1); }, -1},
        Answer{"psx_lobby_seat_swap_request", [] { return (long long)psx_lobby_seat_swap_request(1); }, -1},
        Answer{"psx_lobby_seat_swap_respond", [] { return (long long)psx_lobby_seat_swap_respond(1); }, -1},
        Q(psx_lobby_request_start, -1),
        Answer{"psx_lobby_ready_message", [] { return (long long)psx_lobby_ready_message(nullptr, 0); }, -1},
        Answer{"psx_lobby_start_message", [] { return (long long)psx_lobby_start_message(nullptr, 0); }, -1},
        Q(psx_lobby_ice_take_hub, -1), Q(psx_lobby_spectator_slot, -1), Q(psx_lobby_local_wire_slot, -1),
        // Lobby: none.
        Q(psx_lobby_connected, 0), Q(psx_lobby_connecting, 0), Q(psx_lobby_list_count, 0),
        Answer{"psx_lobby_list_get", [] { return (long long)psx_lobby_list_get(0, nullptr, 0); }, 0},
        Q(psx_lobby_online_count, 0),
        Answer{"psx_lobby_online_get", [] { return (long long)psx_lobby_online_get(0, nullptr, 0); }, 0},
        Q(psx_lobby_relay_host_pref, 0), Q(psx_lobby_host_relay_status, 0), Q(psx_lobby_relay_via_ice_pref, 0),
        Q(psx_lobby_ice_available, 0), Q(psx_lobby_host_ice_status, 0), Q(psx_lobby_ice_take_guest_agent, 0),
        Q(psx_lobby_allow_spectators_pref, 0), Q(psx_lobby_allow_spectators, 0), Q(psx_lobby_max_spectators, 0),
        Q(psx_lobby_spectator_count, 0), Q(psx_lobby_local_is_spectator, 0), Q(psx_lobby_in_lobby, 0),
        Q(psx_lobby_is_host, 0), Q(psx_lobby_need_mods_count, 0),
        Answer{"psx_lobby_need_mods_get", [] { return (long long)psx_lobby_need_mods_get(0, nullptr, 0); }, 0},
        Q(psx_lobby_need_mods_can_transfer, 0),
        Answer{"psx_lobby_encode_match_caps",
               [] { return (long long)psx_lobby_encode_match_caps(psx_lobby_match_caps(), nullptr, 0); }, 0},
        Answer{"psx_lobby_decode_match_caps", [] { return (long long)psx_lobby_decode_match_caps("", nullptr); }, 0},
        Q(psx_lobby_member_count, 0),
        Answer{"psx_lobby_member_get", [] { return (long long)psx_lobby_member_get(0, nullptr, 0); }, 0},
        Q(psx_lobby_server_chat_count, 0),
        Answer{"psx_lobby_server_chat_get", [] { return (long long)psx_lobby_server_chat_get(0, nullptr, 0); }, 0},
        Answer{"psx_lobby_member_is_host", [] { return (long long)psx_lobby_member_is_host(0); }, 0},
        Answer{"psx_lobby_poll_signal", [] { return (long long)psx_lobby_poll_signal(nullptr, 0); }, 0},
        Q(psx_lobby_local_ready, 0), Q(psx_lobby_all_ready, 0), Q(psx_lobby_automatch_available, 0),
        Q(psx_lobby_automatch_ruleset_count, 0),
        Answer{"psx_lobby_automatch_ruleset_get",
               [] { return (long long)psx_lobby_automatch_ruleset_get(0, nullptr, 0); }, 0},
        Q(psx_lobby_automatch_state, 0), Q(psx_lobby_automatch_queued_secs, 0), Q(psx_lobby_automatch_pool, 0),
        Answer{"psx_lobby_automatch_found_get", [] { return (long long)psx_lobby_automatch_found_get(nullptr, 0); }, 0},
        Answer{"psx_lobby_automatch_room", [] { return (long long)psx_lobby_automatch_room(nullptr, 0); }, 0},
        Q(psx_lobby_seat_swap_incoming, 0), Q(psx_lobby_seat_swap_outgoing, 0), Q(psx_lobby_chat_count, 0),
        Answer{"psx_lobby_chat_get", [] { return (long long)psx_lobby_chat_get(0, nullptr, 0); }, 0},
        Q(psx_lobby_handoff_active, 0), Q(psx_lobby_launch_pending, 0),
        Q(psx_lobby_spectator_slot_base, 64),
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and a.name tells
    // which row failed, since the source line is the same for the whole table.
    for (const Answer &a : answers) EXPECT_EQ(a.call(), a.expected) << a.name;
}

TEST(NetplayWithoutTransport, FixedTextsAndSeats)
{
    EXPECT_STREQ(psx_netplay_transport_name(), "none");
    EXPECT_STREQ(np_sched_admit_stall_tag(), "");
    EXPECT_STREQ(psx_lobby_game_version(), "0.1.4");
    // These getters share one signature, so a list of function pointers covers them. They must
    // return a real empty string: EXPECT_STREQ treats a null pointer as different from "".
    for (const char *(*text)(void) : {psx_lobby_display_name, psx_lobby_player_id, psx_lobby_disc_fp,
                                      psx_lobby_ice_launch_error, psx_lobby_host_player_id, psx_lobby_automatch_error})
        EXPECT_STREQ(text(), "");
    // The range runs two past either end of the valid seats 0 to 7, so -1 and 8, the nearest wrong
    // values, are covered. Comparing with != 0 accepts any nonzero result as yes.
    for (int seat = -2; seat <= 9; ++seat) EXPECT_EQ(psx_lobby_seat_valid(seat) != 0, seat >= 0 && seat <= 7) << seat;
}

// Every record the lobby hands out is there and zero-filled, also after all the notifications ran.
template <typename Record> bool zero_filled(const Record *record)
{
    // A null record counts as a failure, because callers may read through these pointers without a
    // check.
    if (!record) return false;
    // Reading as unsigned char is allowed for an object of any type. It also covers padding bytes
    // and array tails that a field-by-field check would miss.
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(record);
    // The size comes from the pointer's static type, so Record has to be a complete type here.
    for (size_t i = 0; i < sizeof(Record); ++i)
        if (bytes[i]) return false;
    return true;
}

// Run before and after the notifications. A record getter added to the lobby belongs in this list,
// or a setter that fills its record would go unnoticed.
void expect_zero_filled_records()
{
    EXPECT_TRUE(zero_filled(psx_lobby_join_info()));
    EXPECT_TRUE(zero_filled(psx_lobby_match_caps()));
    EXPECT_TRUE(zero_filled(psx_lobby_mod_offer()));
    EXPECT_TRUE(zero_filled(psx_lobby_turn_credentials()));
    EXPECT_TRUE(zero_filled(psx_lobby_bios_offer()));
    EXPECT_TRUE(zero_filled(psx_lobby_memcard_offer()));
}

TEST(NetplayWithoutTransport, NotificationsChangeNothingObservable)
{
    // Checking first separates a record that was never zero from one that a notification below
    // changed.
    expect_zero_filled_records();
    // The arguments are deliberately not zero. If a setter kept its record, the getter would
    // return nonzero bytes and the second zero check would fail.
    PsxLobbyMatchCaps caps{};
    caps.valid = 1;
    caps.aspect_num = 16;
    caps.aspect_den = 9;
    // Braces set the first member to 1 and zero the rest, which is enough to make a stored offer
    // visible.
    PsxLobbyModOffer mod_offer{1};
    PsxLobbyBiosOffer bios_offer{1};
    PsxLobbyMemcardOffer card_offer{1};
    PsxNetplayConfig config{};
    CPUState cpu{};
    const PsxNetPad pad = psx_net_pad_neutral();

    psx_netplay_catchup_consume_frame();
    psx_netplay_touch_peer_liveness();
    psx_netplay_present_local_view();
    psx_netplay_local_view_clear();
    psx_netplay_stage_local(&pad);
    // Staging is tried with a pad and with null, so a caller with no sample must not crash it.
    psx_netplay_stage_local(nullptr);
    psx_netplay_pad_trace_dev(0, 1, 1, 0xFFF7);
    psx_netplay_on_rb_snap_loaded();
    psx_netplay_cd_bisect_arm();
    psx_netplay_diag_tick();
    psx_netplay_ice_stash_discard();
    // The table already tries start with null. A real config is refused as well, so the refusal
    // does not depend on the argument, and the calls that follow run without a session.
    EXPECT_EQ(psx_netplay_start(&config), -1);
    psx_netplay_bind_cpu(&cpu);
    // Null has to be accepted as a CPU too, straight after a real one was bound.
    psx_netplay_bind_cpu(nullptr);
    psx_netplay_bind_guest_saves();
    psx_netplay_pump();
    psx_netplay_finish_frame();
    psx_netplay_wait_recv(0);
    psx_netplay_poll_snap(&cpu, 0x80010000u);
    psx_netplay_hc_fork_recovery_restart();
    psx_netplay_hc_fork_recovery_clear();
    psx_netplay_cold_reset();
    psx_netplay_shutdown();
    psx_netplay_rb_bind(&cpu);
    psx_netplay_rb_start();
    psx_netplay_rb_poll(&cpu, 0x80010000u);
    psx_netplay_rb_flush_resume();
    psx_netplay_rb_request_snap();
    psx_netplay_rb_clear_fmv_desync_hold();
    psx_netplay_rb_request_post_fmv_heal_kf();
    psx_netplay_rb_poll_replay_stall();
    psx_netplay_rb_pump();
    psx_netplay_rb_boot_dig0_note_local(1);
    psx_netplay_rb_boot_dig0_note_peer(2);
    psx_netplay_rb_tip_hold_block_quiet();
    psx_netplay_rb_finish_frame();
    psx_netplay_rb_ownership_step();
    psx_netplay_rb_cold_reset();
    psx_netplay_rb_shutdown();
    np_sched_bind();
    np_sched_reset_session();
    np_sched_sync_delay_from_session();
    np_sched_note_remote_hit(5);
    np_sched_post_admit();
    // A tag that is not empty, so that the check for "" at the end would notice if it were kept.
    np_sched_set_admit_stall("wait");
    np_sched_note_mispredict(5);
    np_sched_note_episode_boundary();
    np_sched_arm_absurd_invent_catchup();
    psx_netplay_timesync_on_episode_boundary();
    psx_lobby_disconnect();
    // This name, and further down the disc fingerprint and the two preferences set to 1, differ
    // from the defaults. Their getters are read back after the last notification.
    psx_lobby_set_display_name("Ann");
    psx_lobby_pump();
    psx_lobby_request_list();
    psx_lobby_set_game_identity("SLUS-00001", "Game");
    psx_lobby_set_disc_fp("abcdef");
    psx_lobby_set_max_slots(4);
    psx_lobby_set_relay_host_pref(1);
    psx_lobby_host_relay_release_port();
    psx_lobby_set_relay_via_ice_pref(1);
    psx_lobby_ice_discard();
    psx_lobby_ice_destroy_agent();
    psx_lobby_set_allow_spectators(1);
    psx_lobby_set_mod_offer(&mod_offer);
    psx_lobby_set_local_match_caps(&caps);
    psx_lobby_resume_waiting_room_rtt();
    psx_lobby_clear_signals();
    psx_lobby_set_ice_signal_accept(1);
    psx_lobby_set_bios_offer(&bios_offer);
    psx_lobby_set_memcard_offer(&card_offer);
    psx_lobby_automatch_refuse_local("busy");
    psx_lobby_seat_swap_clear();
    psx_lobby_chat_clear();
    psx_lobby_set_last_error("boom");
    psx_lobby_clear_launch_pending();

    // From here on the test reads back what the calls above could have altered: the records first,
    // then session state, then the texts and preferences whose setters were given other values.
    expect_zero_filled_records();
    EXPECT_EQ(psx_netplay_active(), 0);
    EXPECT_EQ(psx_netplay_sim_tick(), 0u);
    EXPECT_STREQ(np_sched_admit_stall_tag(), "");
    EXPECT_STREQ(psx_lobby_display_name(), "");
    EXPECT_STREQ(psx_lobby_disc_fp(), "");
    EXPECT_EQ(psx_lobby_relay_host_pref(), 0);
    EXPECT_EQ(psx_lobby_allow_spectators_pref(), 0);
}

// A buffer with guard bytes on both sides: what an entry point writes is read back, and the guards
// show whether it wrote outside the size it was given.
struct Guarded {
    // Eight bytes lie in front of the buffer and 56 from its start to the end of the array. The
    // largest size used is 32, which leaves 24 guard bytes behind it. A case with a larger buffer
    // has to keep some room there.
    static constexpr size_t kGuard = 8;
    char bytes[64];
    // The fill byte is not zero, so a terminator written outside the buffer shows up as a change.
    explicit Guarded() { std::memset(bytes, 0x5A, sizeof bytes); }
    char *buf() { return bytes + kGuard; }
    // Reads up to the first zero byte. The fill contains none, so this may only follow a call that
    // wrote a terminator, which needs a size of at least 1.
    std::string text() const { return std::string(bytes + kGuard); }
    // Every byte outside [kGuard, kGuard + size) is still a guard byte.
    bool untouched_outside(size_t size) const
    {
        // With size 3 the bytes 8, 9 and 10 are exempt and 11 onwards must still be 0x5A. With
        // size 0 nothing is exempt and all 64 bytes are compared.
        for (size_t i = 0; i < sizeof bytes; ++i)
            if ((i < kGuard || i >= kGuard + size) && bytes[i] != 0x5A) return false;
        return true;
    }
};

using TextCall = std::function<void(char *, size_t)>;

// One text output with its other arguments already bound, so that the loop below can vary just the
// buffer and the size. Rows that leave out the last value get cuts = true.
struct TextCase {
    const char *name;
    TextCall call;
    const char *full; // what a buffer of 32 bytes receives
    bool cuts = true; // a buffer of 3 bytes gets the first two characters
};

TEST(NetplayWithoutTransport, TextOutputsStayInsideTheirBuffers)
{
    // The BIOS name row turns cutting off because that call refuses a name buffer that is too
    // small instead of shortening the text. An expected "" still demands a written terminator,
    // since the buffer starts full of guard bytes.
    const std::vector<TextCase> cases = {
        {"diag_snapshot", [](char *b, size_t n) { psx_netplay_diag_snapshot(b, n, nullptr, nullptr); }, "off"},
        {"link_diag", [](char *b, size_t n) { psx_netplay_link_diag(b, n); }, "off"},
        {"admit_wait_info", [](char *b, size_t n) { psx_netplay_admit_wait_info(b, n, nullptr, nullptr); }, "off"},
        {"mod_xfer_failed", [](char *b, size_t n) { psx_lobby_mod_xfer_failed(b, n); }, ""},
        {"json_str", [](char *b, size_t n) { psx_lobby_json_str("{\"a\":\"b\"}", "a", b, n); }, ""},
        {"replay_room", [](char *b, size_t n) { psx_lobby_replay_room("r", b, n); }, "this build has no lobby client"},
        {"ingest_record", [](char *b, size_t n) { psx_lobby_ingest_record("r", b, n); },
         "this build has no lobby client"},
        {"settle_session_bios name", [](char *b, size_t n) { psx_lobby_settle_session_bios(b, n, nullptr, nullptr, 0); },
         "openbios", false},
        {"settle_session_bios note",
         [](char *b, size_t n) {
             // The call needs a name buffer that can hold "openbios" with its terminator, 9 bytes.
             // With a smaller one it would be refused and leave the note unwritten, so the row
             // would no longer test the note.
             char name[16];
             psx_lobby_settle_session_bios(name, sizeof name, nullptr, b, n);
         },
         ""},
    };
    // Each text is tried with room to spare, with size 0, with a null pointer and, where it can be
    // cut, with size 3. A fresh Guarded for each buffer keeps earlier writes out of the
    // comparison.
    for (const TextCase &c : cases) {
        Guarded full;
        // The longest text here has 30 characters and needs 31 bytes, so 32 holds any of them
        // whole. A longer text would need a larger size here and in untouched_outside.
        c.call(full.buf(), 32);
        EXPECT_EQ(full.text(), c.full) << c.name;
        EXPECT_TRUE(full.untouched_outside(32)) << c.name;
        Guarded none;
        // Size 0 leaves no room even for a terminator, so the buffer must stay as it was although
        // the pointer is valid.
        c.call(none.buf(), 0);
        EXPECT_TRUE(none.untouched_outside(0)) << c.name << ": size 0";
        // There is nothing to compare after a null buffer with a nonzero size; the call only has
        // to return without writing through it.
        c.call(nullptr, 32);
        // Texts of two characters or fewer fit into 3 bytes whole, so there would be no cut to
        // see.
        if (c.cuts && std::strlen(c.full) > 2) {
            Guarded cut;
            c.call(cut.buf(), 3);
            // Two characters and the terminator fill the 3 bytes: "off" becomes "of". A function
            // that wrote all three characters would push its terminator onto the guard byte behind
            // them.
            EXPECT_EQ(cut.text(), std::string(c.full, 2)) << c.name << ": cut to size - 1";
            EXPECT_TRUE(cut.untouched_outside(3)) << c.name;
        }
    }
}

TEST(NetplayWithoutTransport, OutputArgumentsAreWrittenOrLeftAsTheirRowsSay)
{
    // The start value is neither 0 nor 0xFFFF, so the test can see that the call writes the
    // neutral pad although it returns 0.
    u16 buttons = 0x1234;
    EXPECT_EQ(psx_netplay_live_pad_buttons(&buttons), 0);
    EXPECT_EQ(buttons, 0xFFFF);
    EXPECT_EQ(psx_netplay_live_pad_buttons(nullptr), 0);

    // The outputs start at 7, 8 and 9. Setting any one of them to zero would pull the sum below
    // 24.
    u32 tick = 7, local = 8, remote = 9;
    EXPECT_EQ(psx_netplay_input_desync(&tick, &local, &remote), 0);
    EXPECT_EQ(tick + local + remote, 24u) << "outputs untouched";
    EXPECT_EQ(psx_netplay_input_desync(nullptr, nullptr, nullptr), 0);

    // Both start nonzero so that the zeros written by the call can be seen. Unlike the desync
    // query above, this one returns 0 and still fills its outputs.
    s32 a = 5, b = 6;
    Guarded diag;
    EXPECT_EQ(psx_netplay_diag_snapshot(diag.buf(), 16, &a, &b), 0);
    EXPECT_EQ(diag.text(), "off");
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);

    s32 sim = 5, lead = 6;
    // One byte has room for the terminator alone, so the text is empty. The two numbers are still
    // set to 0, which shows that they do not depend on how much text fits.
    Guarded one;
    psx_netplay_admit_wait_info(one.buf(), 1, &sim, &lead);
    EXPECT_EQ(one.text(), "");
    EXPECT_TRUE(one.untouched_outside(1));
    EXPECT_EQ(sim, 0);
    EXPECT_EQ(lead, 0);
    Guarded three;
    // Null number outputs are optional and do not stop the text: size 3 gives "of".
    psx_netplay_admit_wait_info(three.buf(), 3, nullptr, nullptr);
    EXPECT_EQ(three.text(), "of");

    u32 pc = 0xBFC00000u;
    // The CPU's own pc is zero here, and the call still returns 0 and leaves the caller's value
    // alone.
    CPUState cpu{};
    EXPECT_EQ(psx_netplay_rb_recover_null_pc(&cpu, &pc), 0);
    EXPECT_EQ(pc, 0xBFC00000u) << "pc_out untouched";

    // Starts as null, so reading "stub" afterwards proves that the call set it. The reason is
    // optional: the null call below gives the same answer of 1.
    const char *why = nullptr;
    EXPECT_EQ(np_sched_on_remote_miss(1, 2, 0, 0, 2, &why), 1);
    EXPECT_STREQ(why, "stub");
    EXPECT_EQ(np_sched_on_remote_miss(1, 2, 0, 0, 2, nullptr), 1);
}

TEST(NetplayWithoutTransport, PresentDigestCopyClearsOnlyThePc)
{
    CPUState src;
    // Source and destination start with different bytes throughout, so a byte that was not copied
    // stays 0 and shows in the comparison below. Filling the object this way relies on CPUState
    // being plain data.
    std::memset(&src, 0xA5, sizeof src);
    // A nonzero pc makes the clearing visible.
    src.pc = 0x80012345u;
    CPUState dst;
    std::memset(&dst, 0, sizeof dst);
    psx_netplay_rb_cpu_for_present_digest(&dst, &src);
    EXPECT_EQ(dst.pc, 0u);
    // Puts back the one field that is meant to differ, so that a single memcmp can cover the whole
    // object. The pc check has to come before this line.
    dst.pc = src.pc;
    EXPECT_EQ(std::memcmp(&dst, &src, sizeof src), 0) << "every other byte copied";

    CPUState untouched;
    std::memset(&untouched, 0x11, sizeof untouched);
    // Without a source the destination must keep its contents; without a destination the call must
    // simply return. The checks sample the first byte and the pc, which reads 0x11111111 when its
    // four fill bytes are intact.
    psx_netplay_rb_cpu_for_present_digest(&untouched, nullptr);
    psx_netplay_rb_cpu_for_present_digest(nullptr, &src);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(&untouched)[0], 0x11);
    EXPECT_EQ(untouched.pc, 0x11111111u);
}

TEST(NetplayWithoutTransport, SessionBiosIsTheBuiltInOne)
{
    char name[16];
    // The fill has no terminator, so name can be read as a string only after the successful call
    // below.
    std::memset(name, 'x', sizeof name);
    s32 crc = 99;
    char note[8] = "note";
    EXPECT_EQ(psx_lobby_settle_session_bios(nullptr, 16, &crc, note, sizeof note), -1);
    // "openbios" takes 8 characters and a terminator, so 8 bytes are one too few. The call refuses
    // rather than cutting the name, and checks this before it writes the checksum or the note.
    EXPECT_EQ(psx_lobby_settle_session_bios(name, 8, &crc, note, sizeof note), -1);
    EXPECT_EQ(name[0], 'x') << "a refused call writes nothing";
    EXPECT_EQ(crc, 99);
    EXPECT_STREQ(note, "note");
    // The smallest size that works. Success also sets the checksum to 0 and empties the note,
    // replacing the values that the refused calls left in place.
    EXPECT_EQ(psx_lobby_settle_session_bios(name, 9, &crc, note, sizeof note), 0);
    EXPECT_STREQ(name, "openbios");
    EXPECT_EQ(crc, 0);
    EXPECT_STREQ(note, "");
    // The checksum and the note are optional; only the name buffer is required.
    EXPECT_EQ(psx_lobby_settle_session_bios(name, 9, nullptr, nullptr, 0), 0);
}

TEST(NetplayWithoutTransport, ReleasingThePadsPutsBothPortsBackToNeutral)
{
    // Both ports start away from 0xFFFF, and with different values, so a release that skipped one
    // of them would fail on that port's own check.
    sio_set_pad_state_slot(0, 0x0000);
    sio_set_pad_state_slot(1, 0x1234);
    EXPECT_EQ(psx_netplay_release_pads(), 0);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
    // Released does not mean unplugged: both ports must still report a connected pad.
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    EXPECT_EQ(sio_get_pad_connected(1), 1);
}

// The match record's layout as the lobby client lays it out: the aspect right after valid, the
// plan fingerprint after 100 bytes, then the count and twelve 584-byte entries.
TEST(LobbyMatchCaps, LayoutIsTheLobbyClients)
{
    // The numbers add up: the entries start at 180, and 12 times 584 is 7008, which gives 7188. A
    // change in the entry size or count, or padding at the end, breaks this sum.
    EXPECT_EQ(sizeof(PsxLobbyMatchCaps), 7188u);
    EXPECT_EQ(offsetof(PsxLobbyMatchCaps, aspect_num), 4u);
    EXPECT_EQ(offsetof(PsxLobbyMatchCaps, aspect_den), 8u);
    // The fingerprint's offset is 4 bytes for valid plus the 100 bytes after it. Up to mod_count
    // at 176 there are 72 bytes, and the 4-byte count brings the entries to 180. A field added
    // before any of these points moves the ones behind it.
    EXPECT_EQ(offsetof(PsxLobbyMatchCaps, plan_fp), 104u);
    EXPECT_EQ(offsetof(PsxLobbyMatchCaps, mod_count), 176u);
    EXPECT_EQ(offsetof(PsxLobbyMatchCaps, mods), 180u);
    EXPECT_EQ(sizeof(PsxLobbyMatchMod), 584u);
    // Features begin 192 bytes into an entry, leaving 392 of its 584 bytes from there on.
    EXPECT_EQ(offsetof(PsxLobbyMatchMod, features), 192u);
}

// Sets or removes the lobby address variable for one scope and puts the earlier state back at its
// end, even when a test returns early. The environment belongs to the whole process, so tests
// running in other threads would see the change.
class ScopedLobbyUrl {
public:
    explicit ScopedLobbyUrl(const char *value)
    {
        // The value is copied before the variable is changed, because the pointer from getenv may
        // no longer be valid after setenv or unsetenv.
        if (const char *old = std::getenv("PSX_NET_LOBBY_URL")) old_ = old, had_ = true;
        // Null removes the variable, while "" leaves it set but empty. The test below needs both
        // states.
        if (value) setenv("PSX_NET_LOBBY_URL", value, 1);
        else unsetenv("PSX_NET_LOBBY_URL");
    }
    ~ScopedLobbyUrl()
    {
        // A variable that did not exist before is removed again rather than left behind as an
        // empty one.
        if (had_) setenv("PSX_NET_LOBBY_URL", old_.c_str(), 1);
        else unsetenv("PSX_NET_LOBBY_URL");
    }

private:
    std::string old_;
    // Kept apart from old_ because an empty string cannot tell a variable that was set to "" from
    // one that was missing.
    bool had_ = false;
};

TEST(LobbyDefaultUrl, EnvironmentFirstElseTheBuiltInServerOnPort8765)
{
    // An unset and an empty variable must both lead to the built-in address. The cast gives both
    // list elements the type const char *, without which the loop's list type could not be
    // deduced.
    for (const char *value : {static_cast<const char *>(nullptr), ""}) {
        ScopedLobbyUrl url(value);
        const std::string built_in = psx_lobby_default_url();
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(built_in.rfind("ws://", 0), 0u) << built_in;
        EXPECT_EQ(built_in.substr(built_in.size() - 5), ":8765") << built_in;
        // The scheme and port alone make 10 characters; anything longer has a host between them.
        EXPECT_GT(built_in.size(), std::string("ws://:8765").size()) << "a host name";
    }
    // The loop's guards have already restored the variable by now. A value that is set comes back
    // unchanged, with its own scheme, port and path, and the function has to pick it up although
    // it was called before with the variable unset.
    ScopedLobbyUrl url("wss://example.test:1/x");
    EXPECT_STREQ(psx_lobby_default_url(), "wss://example.test:1/x");
}

} // namespace
