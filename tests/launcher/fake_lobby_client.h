// A scriptable lobby client for the netplay screens' tests: a TalvikLauncherCNetplayCallbacks table
// whose slots answer what the test set and record every call in order. Any slot can be taken away
// (set to null) by its position in the table. It never touches the network.
#pragma once

#include <string>
#include <vector>

#include "launcher/talvik_launcher.h"
#include "launcher/talvik_lobby_records.h"

namespace launcher_test {

struct FakeLobbyClient {
    // The table handed to the launcher; its context is this object.
    TalvikLauncherCNetplayCallbacks table{};
    // Calls in order: "slot" or "slot(argument,...)".
    std::vector<std::string> calls;

    // Answers.
    int connected = 0, connecting = 0;
    std::vector<LobbyListRow> lobbies;
    std::vector<HostAddress> addresses;
    std::string local_address; // empty: local_address answers 0
    int create_answer = 0, join_answer = 0;
    std::string last_error;
    bool error_clears = true;
    int relay_connected = 0;
    int linked = 0, kind = 0, spectators = 0;
    std::vector<OnlinePlayerRow> online;
    std::vector<std::string> rejected_names;
    int sign_in_available = 0, sign_in_answer = 0, sign_in_state = 0;
    std::string account_name, account_handle, sign_in_error;
    int account_name_answer = 0;
    int report_answer = 0;
    int automatch_available = 1;
    std::vector<AutomatchQueue> queues;
    int queue_count = -2; // -2: as many as queues holds
    int automatch_join_answer = 0, automatch_state = 0;
    bool offer_described = true;
    AutomatchOffer offer{};
    std::string server_message;
    int set_max_players_answer = -1;
    // The room.
    int in_room = 0, is_host = 0;
    std::vector<LobbyMember> members;
    int seat_limit = 0;
    int has_spectators = 0, spectator_capacity = 0, spectator_first = 0;
    int move_answer = 0, take_seat_answer = 0, swap_answer = 0;
    int host_spectating = 0;
    int pending_swap = 0, pending_slot = -1;
    std::string pending_name;
    int launch_ready = 0, launch_record_answer = 1;
    TalvikLauncherCNetplayLaunch record{};
    int start_answer = 0, plan_missing = 0;
    int delay_answer = 4, prediction_answer = 8, rollback_answer = 1;
    std::string public_address; // empty: public_address answers 0
    int guest_cards = 1;
    std::vector<ChatLine> chat, server_chat;
    int chat_answer = 0;

    FakeLobbyClient();
    // Takes away the slot at this position (1 .. 124).
    void drop_slot(int position);
    // Every slot null.
    void drop_all();
    bool called(const std::string &call) const;
    int count(const std::string &call) const;
};

// Slot positions of the table (1 .. 124), for drop_slot.
constexpr int kLobbySlotCount = 124;

} // namespace launcher_test
