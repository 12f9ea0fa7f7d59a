// The netplay room's rules against the scriptable fake lobby client: the room's picture built from
// the client's members, the drops of the seat tables, seat swap requests, the host's PLAY with its
// input delay, and the hand-off of a settled match.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "fake_lobby_client.h"
#include "launcher/launcher_netplay_lobby.h"
#include "launcher/talvik_launcher_mods.h"
#include "launcher_model_support.h"

namespace {

using namespace launcher_test;

// Builds a member from a zeroed struct, so fields not set here start at zero: no spectator flag,
// no mods checked, no card offered. Latency -1 is a figure for which the rollback delay table
// further down still answers 4, so tests that ignore latency get the lowest delay.
LobbyMember member(int slot, const char *name, bool local = false, bool host = false)
{
    LobbyMember m{};
    m.slot = slot;
    std::snprintf(m.name, sizeof m.name, "%s", name);
    m.is_local = local;
    m.is_room_host = host;
    m.ready = 1;
    m.latency_ms = -1;
    return m;
}

class LobbyRoom : public ModelFiles {
protected:
    // The order counts. The callback table has to hang on the game before init_model, because the
    // model asks it for the room size while it starts up. The fake enters the room afterwards, so
    // the model starts against a client that is in no room yet.
    void SetUp() override
    {
        ModelFiles::SetUp();
        game_ = ps1_game();
        game_.netplay_offered = 1;
        game_.netplay = &fake_.table;
        model_ = init_model(nullptr, &game_);
        fake_.in_room = 1;
    }

    // Writes the disc, BIOS and verdict fields straight into the model, so launch tests pass
    // launcher_model_can_launch without a disc image or BIOS file. Tests that leave this out get a
    // model that refuses to launch.
    void disc_ok()
    {
        model_->rom.rom_loaded = true;
        model_->verdict.disc_verdict = 1;
        model_->verdict.netplay_disc_ok = 1;
        std::snprintf(model_->verdict.netplay_fp, sizeof model_->verdict.netplay_fp, "%s", "f00d");
        std::snprintf(model_->rom.rom_size_text, sizeof model_->rom.rom_size_text, "%s", "640 MB");
        model_->bios.bios_usable = true;
    }

    // Takes a new picture from the fake's present answers on each call. Taking it can also write
    // the room's size back into the model, as the seat limit test checks.
    LobbySnapshot snapshot()
    {
        LobbySnapshot snap;
        np_lobby_snapshot(model_.get(), &fake_.table, &snap);
        return snap;
    }

    // The model holds a pointer to the fake's table through the game info. Members are destroyed
    // in reverse order, so with this order the model goes first, while the table it points to
    // still exists.
    FakeLobbyClient fake_;
    TalvikLauncherCGameInfo game_{};
    Model model_;
};

TEST_F(LobbyRoom, MembersOutsideTheirRangesAreDroppedAndEmptyNamesLeaveOpenSlots)
{
    // Four seats give slots 0 to 3, and two spectator places from slot 8 give slots 8 and 9. Each
    // stray member below misses one of these ranges by a little: spectators at 10 and 7, a player
    // at 8 and another at -1.
    fake_.seat_limit = 4;
    fake_.has_spectators = 1;
    fake_.spectator_capacity = 2;
    fake_.spectator_first = 8;
    LobbyMember watcher = member(9, "Wren");
    watcher.is_spectator = 1;
    LobbyMember stray_watcher = member(10, "Outside");
    stray_watcher.is_spectator = 1;
    LobbyMember low_watcher = member(7, "Below");
    low_watcher.is_spectator = 1;
    // "Eight" has a slot inside the spectator range but no spectator flag, so it belongs to
    // neither table. The range and the flag both have to fit.
    fake_.members = {member(0, "Ada", true, true), member(1, ""), member(8, "Eight"), member(-1, "Minus"),
                     watcher, stray_watcher, low_watcher};
    const LobbySnapshot snap = snapshot();
    EXPECT_TRUE(snap.seat_present[0]);
    EXPECT_FALSE(snap.seat_present[1]) << "an empty name leaves the seat open";
    for (int s = 2; s < 8; ++s) EXPECT_FALSE(snap.seat_present[s]) << s;
    EXPECT_FALSE(snap.spectator_present[0]);
    // Spectators are indexed from the first spectator slot: Wren's slot 9 less 8 is index 1.
    EXPECT_TRUE(snap.spectator_present[1]);
    EXPECT_STREQ(snap.spectators[1].name, "Wren");
    // Ada alone counts as seated. Wren is shown in the room but holds no player seat.
    EXPECT_EQ(snap.seated_count, 1);
}

TEST_F(LobbyRoom, SeatLimitFallsBackToTheModelThenToTheGameAndIsClamped)
{
    // answer is what the room says, model_value what the model held before, limit the number of
    // seats shown and stored what the model holds afterwards. Limit and stored can differ: an
    // answer of 9 is stored as 9 while 8 seats are shown.
    struct Case {
        int answer;
        int model_value;
        int limit;
        int stored;
    } cases[] = {
        {1, 5, 5, 5},   // the room's answer of 1 is not a room size: the model's holds
        {0, 0, 2, 0},   // neither: the game's netplay size, two players
        {9, 3, 8, 9},   // 9 or more shows 8 seats
        {4, 6, 4, 4},   // the room's answer is kept in the model
        {-3, 1, 2, 1},  // the model's 1 is clamped up
    };
    for (const Case &c : cases) {
        fake_.seat_limit = c.answer;
        // Set again in each round, since a snapshot may replace it: in the fourth case the room's
        // 4 overwrites the model's 6.
        model_->np.np_room_max_players = c.model_value;
        EXPECT_EQ(snapshot().player_limit, c.limit) << c.answer << " " << c.model_value;
        EXPECT_EQ(model_->np.np_room_max_players, c.stored) << c.answer;
    }
    // With this table slot gone and no size in the model, the snapshot has to agree with the
    // model's own room size function, so the two cannot drift apart.
    fake_.drop_slot(36);
    model_->np.np_room_max_players = 0;
    EXPECT_EQ(snapshot().player_limit, launcher_model_netplay_room_max_players(model_.get(), false));
}

TEST_F(LobbyRoom, SpectatorTableNeedsAFirstSlotAboveZeroAndShowsAtMostFour)
{
    // The count is the capacity cut to four, provided the first slot is above zero: 6 places from
    // slot 8 show 4, while 2 places from slot 0 show none, because slot 0 is a player seat.
    struct Case {
        int capacity, first, slots;
    } cases[] = {{6, 8, 4}, {2, 0, 0}, {3, -2, 0}, {3, 1, 3}};
    fake_.has_spectators = 1;
    for (const Case &c : cases) {
        fake_.spectator_capacity = c.capacity;
        fake_.spectator_first = c.first;
        EXPECT_EQ(snapshot().spectator_slots, c.slots) << c.capacity << " " << c.first;
    }
    // Capacity 3 and first slot 1 are still set from the last case, which gave three places.
    // Turning the feature off must hide them all the same.
    fake_.has_spectators = 0;
    EXPECT_EQ(snapshot().spectator_slots, 0);
}

TEST_F(LobbyRoom, NotReadyAndNeedFilesListsNameTheGuests)
{
    fake_.seat_limit = 4;
    LobbyMember idle = member(1, "Bo");
    idle.ready = 0;
    // Cy has ready = 1 from member(), yet two missing mods still put him on the not-ready list.
    // Missing mods therefore outweigh the ready flag.
    LobbyMember mods = member(2, "Cy");
    mods.mods_checked = 1;
    mods.missing_mods = 2;
    // Di lacks files but no mods. She goes on the need-files list alone and does not raise the
    // not-ready count, which stays at 2 for Bo and Cy.
    LobbyMember files = member(3, "Di");
    files.mods_checked = 1;
    files.missing_files = 1;
    std::snprintf(files.files_needed, sizeof files.files_needed, "%s", "voices/pack1");
    fake_.members = {member(0, "Ada", true, true), idle, mods, files};
    const LobbySnapshot snap = snapshot();
    EXPECT_EQ(snap.not_ready_count, 2);
    EXPECT_STREQ(snap.not_ready_names, "Bo, Cy");
    EXPECT_EQ(snap.need_files_count, 1);
    // The feature is shown by the part of its path after the slash: "voices/pack1" becomes
    // "pack1".
    EXPECT_STREQ(snap.need_files_names, "Di (pack1)") << "without a provider a feature names itself";
    EXPECT_EQ(snap.seated_count, 4);
}

TEST_F(LobbyRoom, LinkedConsolesOnlyAboveThreeSeats)
{
    // With kind 1 the seat count decides, and three seats are not enough. With kind 0 and the same
    // four seats, the fake's linked answer decides instead.
    fake_.kind = 1;
    fake_.seat_limit = 3;
    EXPECT_FALSE(snapshot().linked_consoles);
    fake_.seat_limit = 4;
    EXPECT_TRUE(snapshot().linked_consoles);
    fake_.kind = 0;
    fake_.linked = 1;
    EXPECT_TRUE(snapshot().linked_consoles);
    fake_.linked = 0;
    EXPECT_FALSE(snapshot().linked_consoles);
}

// ---- drops ----

class LobbyDrops : public LobbyRoom {
protected:
    // Seats P1 host, P2 guest, P3 open; spectator slots S1 (slot 8) open, S2 (slot 9) a watcher.
    void room(bool local_is_host)
    {
        // Flags are cleared first so that a test can call room() twice and start from the same
        // seats. The fake's scripted answers are not reset here, so a test may set one before
        // calling room() again.
        std::memset(present_, 0, sizeof present_);
        std::memset(spec_present_, 0, sizeof spec_present_);
        seats_[0] = member(0, "Ada", local_is_host, true);
        seats_[1] = member(1, "Bo", !local_is_host);
        seats_[2] = LobbyMember{};
        present_[0] = present_[1] = true;
        specs_[0] = LobbyMember{};
        specs_[1] = member(9, "Wren");
        spec_present_[1] = true;
        // Each view gives rows, presence flags, row count, first slot, spectator flag and label
        // letter. A label is the letter plus the row number from one: slot 2 is "P3", and slot 8,
        // the first row of the second view, is "S1".
        views_[0] = {seats_, present_, 3, 0, false, "P"};
        views_[1] = {specs_, spec_present_, 2, 8, true, "S"};
        host_ = local_is_host;
        fake_.calls.clear();
        model_->np.netplay_status[0] = '\0';
    }
    // Source and target are room slots, not row indexes: 9 means the second spectator row.
    void drop(int source, int target) { np_lobby_drop(model_.get(), &fake_.table, views_, 2, host_, source, target); }

    // The views point into these arrays, and room() fills both, so it has to run before the first
    // drop(). They live in the fixture to stay valid for the whole test.
    LobbyMember seats_[3], specs_[2];
    bool present_[3], spec_present_[2];
    LobbySeatView views_[2];
    bool host_ = false;
};

TEST_F(LobbyDrops, OntoItselfOrFromNowhereNothingHappens)
{
    // Slot 5 lies in the gap between the seats 0 to 2 and the spectators 8 and 9, so no row is
    // found to drag. The other two drops end where they began, one on a guest's row and one on the
    // host's own.
    room(true);
    drop(1, 1);
    drop(5, 2);
    drop(0, 0);
    EXPECT_TRUE(fake_.calls.empty());
    EXPECT_STREQ(model_->np.netplay_status, "");
}

TEST_F(LobbyDrops, GuestDraggingAnothersRowDoesNothing)
{
    // The local player is Bo in slot 1. The rows dragged are Ada's and Wren's, and P3 is open, so
    // ownership of the row is the one thing that can stop these drops.
    room(false);
    drop(0, 2);
    drop(9, 2);
    EXPECT_TRUE(fake_.calls.empty());
}

TEST_F(LobbyDrops, HostMovesOthersAndNamesAFailure)
{
    room(true);
    drop(1, 2);
    EXPECT_TRUE(fake_.called("move_member(1,2)"));
    // A non-zero answer means the move failed. The message takes the name from the dragged row,
    // slot 9, and the label from the target, slot 2.
    fake_.move_answer = 1;
    drop(9, 2);
    EXPECT_STREQ(model_->np.netplay_status, "Could not move Wren to P3.");
}

TEST_F(LobbyDrops, HostIntoSpectatorsWhereTheRoomCannotRunItGetsTheStatusAndNoCall)
{
    room(true);
    fake_.host_spectating = 0;
    // The host's own row goes through move_member like the others, but the room's capability is
    // tested before the call. The empty call list proves that the client is not asked first and
    // refused later.
    drop(0, 8);
    EXPECT_TRUE(fake_.calls.empty());
    EXPECT_STREQ(model_->np.netplay_status, "This room cannot run the match with the host in the spectator table.");
    fake_.host_spectating = 1;
    // Clears the status and the calls of the refused attempt. The host_spectating answer set just
    // above survives, because room() leaves it alone.
    room(true);
    drop(0, 8);
    EXPECT_TRUE(fake_.called("move_member(0,8)"));
}

TEST_F(LobbyDrops, OwnRowRequestsASwapOrTakesTheSeat)
{
    // Bo owns slot 1. The target decides the request: a taken place is asked for with a swap, an
    // open one is taken at once. The tables are not refilled in between, so Bo's row stays slot 1
    // for every drop here.
    room(false);
    drop(1, 0);
    EXPECT_TRUE(fake_.called("request_seat_swap(0)"));
    drop(1, 2);
    EXPECT_TRUE(fake_.called("take_seat(2)"));
    // Non-zero is a refusal. S1 is open, so this drop goes down the take-a-seat path and reports
    // that path's failure text.
    fake_.take_seat_answer = 1;
    drop(1, 8);
    EXPECT_STREQ(model_->np.netplay_status, "Could not move to S1 (seat refused by the host).");
    // Wren sits in slot 9, so this is a swap request even though the target is in the spectator
    // table.
    fake_.swap_answer = 1;
    drop(1, 9);
    EXPECT_STREQ(model_->np.netplay_status, "Could not ask Wren to swap seats.");
    // The same drop asked Ada for a swap at the top of the test. With this table slot missing
    // there is no way to ask, so a taken seat ends in a plain message.
    fake_.drop_slot(65);
    drop(1, 0);
    EXPECT_STREQ(model_->np.netplay_status, "P1 is taken.");
}

// ---- seat swaps ----

TEST_F(LobbyRoom, KeepMySeatDeclinesRequestsForThirtySecondsWithoutAsking)
{
    // The room's clock only grows; each run of this test starts past the last one's refusal window.
    static double s_now = 0.0;
    // The step of 1000 seconds is far longer than the 30 second refusal window, so a repeated run
    // in one process is not declined by the window an earlier run left open.
    s_now += 1000.0;
    char name[64];
    int slot = 0;
    fake_.pending_swap = 1;
    fake_.pending_name = "Bo";
    fake_.pending_slot = 1;
    // Outside a refusal window a pending request is reported with the asker's name and slot and
    // left for the player to answer.
    EXPECT_TRUE(np_lobby_swap_request_waits(&fake_.table, s_now, name, sizeof name, &slot));
    EXPECT_STREQ(name, "Bo");
    EXPECT_EQ(slot, 1);
    np_lobby_keep_seat(&fake_.table, s_now);
    // Drops whatever keeping the seat itself sent to the client, so the comparison below sees the
    // automatic decline alone.
    fake_.calls.clear();
    // Arms a new request, both here and before the last check, so that the result depends on the
    // time and not on an earlier answer.
    fake_.pending_swap = 1;
    EXPECT_FALSE(np_lobby_swap_request_waits(&fake_.table, s_now + 29.9, name, sizeof name, &slot));
    // Comparing the whole list shows that exactly one decline was sent and nothing else.
    EXPECT_EQ(fake_.calls, std::vector<std::string>{"answer_swap_request(0)"});
    fake_.pending_swap = 1;
    // The window is open at its end: 29.9 seconds still declines, 30.0 exactly lets the request
    // through again.
    EXPECT_TRUE(np_lobby_swap_request_waits(&fake_.table, s_now + 30.0, name, sizeof name, &slot));
}

TEST_F(LobbyRoom, DeclineCountdownReadsOneMoreThanTheWholeSecondsLeft)
{
    // The value is the whole seconds left plus one, and 0 once nothing is left. A full 30.0
    // seconds therefore reads 31, and half a second still reads 1 instead of 0.
    EXPECT_EQ(np_lobby_decline_seconds(0.8, 30.0), 30); // 29.2 s left
    EXPECT_EQ(np_lobby_decline_seconds(0.0, 30.0), 31);
    EXPECT_EQ(np_lobby_decline_seconds(29.5, 30.0), 1);
    EXPECT_EQ(np_lobby_decline_seconds(30.0, 30.0), 0);
}

// ---- the host's PLAY ----

TEST_F(LobbyRoom, AutoDelayFollowsTheLatencyTable)
{
    // The cases sit on both sides of the steps: with rollback 49 and 50, 119 and 120, 199 and 200,
    // without it 33 and 34. Zero and negative latency give the lowest delay, 4. At 600 without
    // rollback the result is 20, which is also the highest delay a player can type.
    struct Case {
        bool rollback;
        int latency, delay;
    } cases[] = {
        {true, -1, 4},  {true, 49, 4},  {true, 50, 5},  {true, 80, 7},   {true, 119, 7}, {true, 120, 8},
        {true, 160, 9}, {true, 199, 9}, {true, 200, 10}, {false, 0, 4},  {false, -5, 4}, {false, 1, 4},
        {false, 33, 4}, {false, 34, 5}, {false, 100, 7}, {false, 600, 20},
    };
    for (const Case &c : cases) EXPECT_EQ(np_lobby_auto_delay(c.rollback, c.latency), c.delay) << c.latency;
    // These figures fit the delay plus 4, held between 6 and 16: 1 gives 6 and not 5, 4 gives 8,
    // 20 gives 16 and not 24.
    EXPECT_EQ(np_lobby_auto_prediction(1), 6);
    EXPECT_EQ(np_lobby_auto_prediction(4), 8);
    EXPECT_EQ(np_lobby_auto_prediction(12), 16);
    EXPECT_EQ(np_lobby_auto_prediction(20), 16);
}

TEST_F(LobbyRoom, HostsPlaySendsDelayPredictionAndStarts)
{
    LobbyMember far = member(1, "Bo");
    // Without rollback 100 ms gives a delay of 7. If the host's own 900 ms counted, the delay
    // would come out at the top of the range instead.
    far.latency_ms = 100;
    LobbyMember own = member(0, "Ada", true, true);
    own.latency_ms = 900; // the local row's own figure never counts
    fake_.members = {own, far};
    model_->np.np_rollback = false;
    fake_.start_answer = 0;
    np_lobby_start_match(model_.get(), &fake_.table);
    EXPECT_EQ(model_->np.np_input_delay, 7);
    EXPECT_TRUE(fake_.called("set_rollback_enabled(0)"));
    EXPECT_TRUE(fake_.called("set_input_delay(7)"));
    // 11 is the prediction that would go with a delay of 7, so this is the call that would appear
    // if prediction were sent regardless of rollback.
    EXPECT_EQ(fake_.count("set_input_prediction(11)"), 0) << "no prediction without rollback";
    EXPECT_TRUE(fake_.called("set_mods_complete(1)"));
    EXPECT_STREQ(model_->np.netplay_status, "Starting match\xe2\x80\xa6");

    // Second start, now with rollback: index 1 is Bo, whose latency becomes -1. That gives delay 4
    // and, from it, prediction 8. The missing plan entry turns the mods report to 0.
    fake_.calls.clear();
    model_->np.np_rollback = true;
    fake_.members[1].latency_ms = -1;
    fake_.plan_missing = 1;
    np_lobby_start_match(model_.get(), &fake_.table);
    EXPECT_EQ(model_->np.np_input_delay, 4);
    EXPECT_EQ(model_->np.np_input_prediction, 8);
    EXPECT_TRUE(fake_.called("set_input_prediction(8)"));
    EXPECT_TRUE(fake_.called("set_mods_complete(0)"));

    // A non-zero answer is a failed start, and its text has to replace the "Starting match"
    // status.
    fake_.start_answer = 1;
    np_lobby_start_match(model_.get(), &fake_.table);
    EXPECT_STREQ(model_->np.netplay_status,
                 "Could not start lobby (need at least two players, or server rejected start).");
}

TEST_F(LobbyRoom, ManualDelayAndPredictionAreKept)
{
    // With the manual flags set, starting leaves both typed numbers alone. No member has a latency
    // here, so the automatic delay would be 4, and the last line checks that it was not sent.
    model_->np.np_manual_delay = true;
    model_->np.np_manual_prediction = true;
    model_->np.np_input_delay = 9;
    model_->np.np_input_prediction = 3;
    model_->np.np_rollback = true;
    np_lobby_start_match(model_.get(), &fake_.table);
    EXPECT_EQ(model_->np.np_input_delay, 9);
    EXPECT_EQ(model_->np.np_input_prediction, 3);
    EXPECT_EQ(fake_.count("set_input_delay(4)"), 0);
}

// ---- the launch ----

TEST_F(LobbyRoom, LaunchWhileThisMachineCannotLaunchIsConsumedAndRefused)
{
    // A settled match arrives, but disc_ok() was not called. The record is consumed although the
    // launch is refused, so this match is given up. The failed mod commit further down behaves the
    // other way and keeps its record for another try.
    fake_.record.launch = 1;
    fake_.record.slot = 1;
    fake_.launch_ready = 1;
    ASSERT_FALSE(launcher_model_can_launch(model_.get()));
    np_try_launch(model_.get());
    EXPECT_TRUE(fake_.called("launch_consumed"));
    EXPECT_STREQ(model_->np.netplay_status, "Cannot start: select your Disc first.");
    EXPECT_EQ(model_->views.exit_request, 0);
    // The record must not reach the settings either, since that is where the accepted launch is
    // handed over.
    EXPECT_EQ(model_->settings.netplay_launch.launch, 0);
}

// Scripted result and call counter for the provider's commit callback. An answer of 0 is a failed
// commit and 1 a successful one.
struct FailingCommit {
    int answer = 0;
    int calls = 0;
};
// A global, because the callback is a plain function and this test hands it no context. It
// outlives a test, so the test resets it before use.
FailingCommit g_commit;
int commit_netplay(void *, const char *)
{
    ++g_commit.calls;
    return g_commit.answer;
}

TEST_F(LobbyRoom, LaunchWhileTheModCommitFailsWaitsAndIsRetried)
{
    disc_ok();
    ASSERT_TRUE(launcher_model_can_launch(model_.get()));
    TalvikLauncherCModProvider provider{};
    provider.commit_netplay = commit_netplay;
    model_->options.mod_provider = &provider;
    g_commit = {};
    fake_.record.launch = 1;
    // Both tries must run the commit again, giving two calls, and neither may consume the record.
    // Otherwise a commit that succeeds later would find no match to start.
    np_try_launch(model_.get());
    np_try_launch(model_.get());
    EXPECT_EQ(g_commit.calls, 2);
    EXPECT_FALSE(fake_.called("launch_consumed"));
    // rfind from position 0 is a starts-with test. The reason after the prefix is left open.
    EXPECT_EQ(std::string(model_->np.netplay_status).rfind("Cannot start: ", 0), 0u);
    EXPECT_EQ(model_->views.exit_request, 0);
    g_commit.answer = 1;
    np_try_launch(model_.get());
    EXPECT_TRUE(fake_.called("launch_consumed"));
    EXPECT_EQ(model_->views.exit_request, 1);
    // The provider is a local variable and the model outlives it, so the pointer is taken back
    // before the test returns.
    model_->options.mod_provider = nullptr;
}

TEST_F(LobbyRoom, SettledRecordIsCopiedWhole)
{
    // Pins the size of the record that passes through the C interface. A new or resized field
    // stops the build here until the number is changed on purpose.
    static_assert(sizeof(TalvikLauncherCNetplayLaunch) == 248, "the launch record");
    disc_ok();
    unsigned char *bytes = reinterpret_cast<unsigned char *>(&fake_.record);
    // Since 7 and 256 share no factor, the pattern repeats after 256 bytes, more than the record's
    // 248, so every byte differs: byte 0 is 3, byte 1 is 10, byte 37 wraps to 6. A field that is
    // skipped or shifted in the copy shows up.
    for (std::size_t i = 0; i < sizeof fake_.record; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    // Comes after the fill, which would otherwise leave pattern bytes in the flag. The copy below
    // is taken before the launch, so later changes to the fake's record cannot hide a difference.
    fake_.record.launch = 1;
    const TalvikLauncherCNetplayLaunch sent = fake_.record;
    np_try_launch(model_.get());
    EXPECT_EQ(std::memcmp(&model_->settings.netplay_launch, &sent, sizeof sent), 0);
    EXPECT_EQ(model_->views.exit_request, 1);
    EXPECT_TRUE(fake_.called("launch_consumed"));
}

TEST_F(LobbyRoom, UnsettledRecordIsLeftAlone)
{
    disc_ok();
    // Two ways of being unsettled: a record whose launch flag is 0, then a flag of 1 while the
    // client answers that it has no record. Neither may be consumed, or the real record could be
    // lost when it comes.
    fake_.record.launch = 0;
    np_try_launch(model_.get());
    fake_.record.launch = 1;
    fake_.launch_record_answer = 0;
    np_try_launch(model_.get());
    EXPECT_FALSE(fake_.called("launch_consumed"));
    EXPECT_EQ(model_->views.exit_request, 0);
}

TEST_F(LobbyRoom, LocalSeatFromTheRecordThenTheNameThenZero)
{
    // Slots and list positions differ on purpose: Cy is third in the list but in slot 3, so the
    // result shows that the slot is used and not the index.
    fake_.members = {member(0, "Ada"), member(-1, "Bo"), member(3, "Cy")};
    std::snprintf(model_->settings.netplay_name, sizeof model_->settings.netplay_name, "%s", "Cy");
    EXPECT_EQ(np_guess_local_seat(model_.get()), 3);
    std::snprintf(model_->settings.netplay_name, sizeof model_->settings.netplay_name, "%s", "Bo");
    EXPECT_EQ(np_guess_local_seat(model_.get()), 1) << "a negative slot gives the member's index";
    std::snprintf(model_->settings.netplay_name, sizeof model_->settings.netplay_name, "%s", "Nobody");
    EXPECT_EQ(np_guess_local_seat(model_.get()), 0);
    // The name is still "Nobody", which gave 0 just above, so the 2 can come from the launch
    // record alone. The record is looked at before the names.
    fake_.record.launch = 1;
    fake_.record.slot = 2;
    EXPECT_EQ(np_guess_local_seat(model_.get()), 2);
    // Without a context the client cannot be asked, so the seat is 0 even though a settled record
    // still says 2. The context is put back for the rest of the fixture's life.
    fake_.table.context = nullptr;
    EXPECT_EQ(np_guess_local_seat(model_.get()), 0);
    fake_.table.context = &fake_;
}

// ---- the Lobby Settings dialog ----

TEST_F(LobbyRoom, LanAddressSplitsAtItsLastColonWithPort7777ByDefault)
{
    // Splitting at the last colon keeps the colons of an IPv6 address: "fe80::1:9000" gives
    // "fe80::1" and 9000. A colon with nothing after it counts as no port.
    struct Case {
        const char *endpoint, *address, *port;
    } cases[] = {
        {"192.168.1.4:7000", "192.168.1.4", "7000"},
        {"10.0.0.2", "10.0.0.2", "7777"},
        {"", "", "7777"},
        {"host:", "host", "7777"},
        {"fe80::1:9000", "fe80::1", "9000"},
    };
    for (const Case &c : cases) {
        char address[64], port[16];
        np_lobby_split_address(c.endpoint, address, sizeof address, port, sizeof port);
        EXPECT_STREQ(address, c.address) << c.endpoint;
        EXPECT_STREQ(port, c.port) << c.endpoint;
    }
    // Short buffers cut the text and keep the terminator: 8 bytes hold 7 characters and 4 bytes
    // hold 3.
    char address[8], port[4];
    np_lobby_split_address("a-very-long-host-name:123456", address, sizeof address, port, sizeof port);
    EXPECT_STREQ(address, "a-very-");
    EXPECT_STREQ(port, "123");
}

TEST_F(LobbyRoom, TypedDelayAndPredictionAreClampedStoredAndSent)
{
    // Delay is held to 2 to 20 and prediction to 2 to 16, so a typed 20 stays legal for one and
    // becomes 16 for the other. The clamped number goes to the room, so the model and the client
    // agree.
    struct Case {
        bool delay;
        int typed, stored;
    } cases[] = {{true, 25, 20}, {true, 1, 2}, {true, 7, 7}, {false, 20, 16}, {false, 1, 2}, {false, 9, 9}};
    for (const Case &c : cases) {
        fake_.calls.clear();
        if (c.delay) {
            np_lobby_set_delay(model_.get(), &fake_.table, c.typed);
            EXPECT_EQ(model_->np.np_input_delay, c.stored);
            EXPECT_TRUE(fake_.called("set_input_delay(" + std::to_string(c.stored) + ")")) << c.typed;
        } else {
            np_lobby_set_prediction(model_.get(), &fake_.table, c.typed);
            EXPECT_EQ(model_->np.np_input_prediction, c.stored);
            EXPECT_TRUE(fake_.called("set_input_prediction(" + std::to_string(c.stored) + ")")) << c.typed;
        }
    }
}

TEST_F(LobbyRoom, SyncReadsTheRoomsSettingsClamped)
{
    // Both numbers lie outside their ranges, one above and one below, to show that answers from
    // the room are clamped like typed ones: 40 becomes 20 and 0 becomes 2.
    fake_.delay_answer = 40;
    fake_.prediction_answer = 0;
    fake_.rollback_answer = 0;
    model_->np.np_rollback = true;
    np_lobby_sync_settings(model_.get(), &fake_.table);
    EXPECT_EQ(model_->np.np_input_delay, 20);
    EXPECT_EQ(model_->np.np_input_prediction, 2);
    EXPECT_FALSE(model_->np.np_rollback);
    // The fake would still answer 0 for rollback, but the model can no longer ask, so the true set
    // on the next line has to stay.
    fake_.drop_slot(39);
    model_->np.np_rollback = true;
    np_lobby_sync_settings(model_.get(), &fake_.table);
    EXPECT_TRUE(model_->np.np_rollback) << "unchanged without the slot";
}

// ---- P2's memory card ----

TEST_F(LobbyRoom, P2CardIsLitOnlyWhenCapableEnabledAllowedAndBrought)
{
    // Lit needs all four inputs, active needs capable and enabled. P2 can click an active card.
    // For the host, a card that is not offered stays unclickable while guest cards are allowed.
    struct Case {
        int capable, enabled, brings, allowed;
        bool local, host;
        bool lit, active, clickable;
    } cases[] = {
        {1, 1, 1, 1, false, false, true, true, false},  // a guest looking at P2
        {1, 1, 1, 1, true, false, true, true, true},    // P2 itself
        {1, 1, 1, 1, false, true, true, true, true},    // the host may turn it off
        {1, 1, 0, 1, false, true, false, true, false},  // offered by nobody: the host cannot force it
        {1, 1, 1, 0, false, true, false, true, true},   // the host may allow guest cards again
        {1, 0, 1, 1, true, false, false, false, false}, // no card in P2's slot 1
        {0, 1, 1, 1, true, false, false, false, false}, // an older build
    };
    for (const Case &c : cases) {
        LobbyMember p2 = member(1, "Bo", c.local);
        p2.memcard_capable = c.capable;
        p2.memcard_enabled = c.enabled;
        p2.brings_memcard = c.brings;
        fake_.guest_cards = c.allowed;
        const P2CardState s = np_p2_card_state(&fake_.table, p2, c.host);
        EXPECT_EQ(s.lit, c.lit) << c.capable << c.enabled << c.brings << c.allowed << c.local << c.host;
        EXPECT_EQ(s.active, c.active);
        EXPECT_EQ(s.clickable, c.clickable) << c.capable << c.enabled << c.brings << c.allowed << c.local << c.host;
    }
}

TEST_F(LobbyRoom, P2CardClicksOfferTheCardOrAllowGuestCards)
{
    LobbyMember p2 = member(1, "Bo", true);
    p2.memcard_capable = p2.memcard_enabled = 1;
    model_->settings.memcard_enabled[0] = 1;
    // P2's own click flips the offer: not brought sends 1 as the last argument, brought sends 0.
    // The member is the test's copy, so brings_memcard has to be changed by hand between the
    // clicks.
    np_p2_card_click(model_.get(), &fake_.table, np_p2_card_state(&fake_.table, p2, false), p2);
    EXPECT_TRUE(fake_.called("set_local_memcard(1,1)"));
    p2.brings_memcard = 1;
    np_p2_card_click(model_.get(), &fake_.table, np_p2_card_state(&fake_.table, p2, false), p2);
    EXPECT_TRUE(fake_.called("set_local_memcard(1,0)"));

    // Seen from the host, the same click no longer touches P2's offer but flips the room-wide
    // permission for guest cards, first off and then on again.
    p2.is_local = 0;
    np_p2_card_click(model_.get(), &fake_.table, np_p2_card_state(&fake_.table, p2, true), p2);
    EXPECT_TRUE(fake_.called("set_guest_memcards_allowed(0)"));
    fake_.guest_cards = 0;
    np_p2_card_click(model_.get(), &fake_.table, np_p2_card_state(&fake_.table, p2, true), p2);
    EXPECT_TRUE(fake_.called("set_guest_memcards_allowed(1)"));
    fake_.calls.clear();
    np_p2_card_click(model_.get(), &fake_.table, np_p2_card_state(&fake_.table, p2, false), p2);
    EXPECT_TRUE(fake_.calls.empty()) << "a guest cannot switch another's card";
}

TEST_F(LobbyRoom, P2CardTooltipsNameWhatIsMissing)
{
    LobbyMember p2 = member(1, "Bo");
    char tip[400];
    // Each step removes one obstacle, and the tooltip moves on to the next: an incapable launcher,
    // then no card in slot 1, then a card that is not offered.
    np_p2_card_tooltip(np_p2_card_state(&fake_.table, p2, false), p2, false, tip, sizeof tip);
    EXPECT_STREQ(tip, "Bo's launcher cannot bring a memory card (older build).");
    p2.memcard_capable = 1;
    np_p2_card_tooltip(np_p2_card_state(&fake_.table, p2, false), p2, false, tip, sizeof tip);
    EXPECT_STREQ(tip, "Bo has no slot-1 memory card to bring.");
    p2.memcard_enabled = 1;
    np_p2_card_tooltip(np_p2_card_state(&fake_.table, p2, false), p2, false, tip, sizeof tip);
    EXPECT_STREQ(tip, "Bo has a memory card but has not offered it. Only Bo can turn\nthat on.");
    // The card is still not offered here, yet the text is about the host's switch, so that reason
    // comes before the missing offer. The host also gets the line about clicking.
    fake_.guest_cards = 0;
    np_p2_card_tooltip(np_p2_card_state(&fake_.table, p2, true), p2, true, tip, sizeof tip);
    EXPECT_STREQ(tip,
                 "Guest memory cards are turned off by the host \xe2\x80\x94 the match uses the\nhost's slot choices "
                 "only.\nClick to allow P2's card.");
    fake_.guest_cards = 1;
    p2.brings_memcard = 1;
    np_p2_card_tooltip(np_p2_card_state(&fake_.table, p2, false), p2, false, tip, sizeof tip);
    EXPECT_STREQ(tip, "P2's memory card is in: Bo brings their slot-1 card and it becomes\nslot 2 for everyone this "
                      "match. The host's slot-2 card is not used.");
}

} // namespace
