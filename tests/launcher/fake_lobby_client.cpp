/*
 * Test double for a lobby client that is reached through a table of C-style function pointers. The
 * constructor fills the table and stores the object's own address as its context, and the free
 * functions turn that context back into the FakeLobbyClient they work on. Calls that matter to a
 * test are appended as text to one shared log, calls, and answers come from plain fields that the
 * test sets beforehand. Most setters and actions leave those answer fields alone, so a test has to
 * move the state itself. After running the code under test, called and count search the log, while
 * drop_slot and drop_all null table entries to imitate a client that lacks those functions.
 */
#include "fake_lobby_client.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace launcher_test
{

namespace
{

// The cast is unchecked, so ctx must be the pointer the constructor put in table.context.
FakeLobbyClient *fake(void *context) { return static_cast<FakeLobbyClient *>(context); }
void fake_set_server_url(void *ctx, const char *url)
{
    FakeLobbyClient *f = fake(ctx);
    // Log entries are the function name, then the arguments in parentheses joined by commas
    // without spaces, or the bare name when nothing is recorded. Tests compare whole strings, so
    // changing this format breaks their expectations. Text arguments must not be null, because
    // they are concatenated into a std::string.
    f->calls.push_back(std::string("set_server_url(") + url + ")");
}
void fake_connect_server(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back("connect_server");
}
int fake_server_connected(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back("server_connected");
    // The answer does not depend on connect_server having been called; a test sets connected when
    // it wants the link to be up.
    return f->connected;
}
void fake_poll(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back("poll");
}
void fake_set_player_name(void *ctx, const char *name)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back(std::string("set_player_name(") + name + ")");
}
void fake_request_lobby_list(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back("request_lobby_list");
}
// Not logged, so reading the list as often as needed adds nothing that a test would have to allow
// for in calls.
int fake_lobby_count(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    return static_cast<int>(f->lobbies.size());
}
int fake_lobby_get(void *ctx, int index, LobbyListRow *row)
{
    FakeLobbyClient *f = fake(ctx);
    // The size is cast to int so that a negative index is compared as a signed number. With two
    // lobbies, 0 and 1 succeed, while -1 and 2 return 0 and leave row untouched. The other indexed
    // getters follow the same rule.
    if (index < 0 || index >= static_cast<int>(f->lobbies.size())) return 0;
    *row = f->lobbies[index];
    return 1;
}
int fake_local_address(void *ctx, char *buffer, int size)
{
    FakeLobbyClient *f = fake(ctx);
    // An empty string plays the part of an address that is not known: the result is 0 and buffer
    // is not written.
    if (f->local_address.empty()) return 0;
    // snprintf cuts text that does not fit and still terminates it, so a size of 4 keeps three
    // characters. The result is 1 even when the text was cut.
    std::snprintf(buffer, size, "%s", f->local_address.c_str());
    return 1;
}
int fake_create_lobby(void *ctx, const char *name, const char *endpoint, const char *password,
                      const TalvikLauncherCSettings *, int lan, int max_players)
{
    FakeLobbyClient *f = fake(ctx);
    // The settings argument is left out of the entry, so a test cannot check it through the log.
    // An empty password leaves nothing between its commas: name Room, endpoint ep, lan 0 and 4
    // players give create_lobby(Room,ep,,0,4).
    f->calls.push_back(std::string("create_lobby(") + name + "," + endpoint + "," + password + "," +
                       std::to_string(lan) + "," + std::to_string(max_players) + ")");
    return f->create_answer;
}
int fake_join_lobby(void *ctx, const char *id, const char *password, const char *bind)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back(std::string("join_lobby(") + id + "," + password + "," + bind + ")");
    return f->join_answer;
}
int fake_host_address_get(void *ctx, int index, HostAddress *address)
{
    FakeLobbyClient *f = fake(ctx);
    if (index < 0 || index >= static_cast<int>(f->addresses.size())) return 0;
    *address = f->addresses[index];
    return 1;
}
const char *fake_last_error(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    // The pointer refers to the fake's own string and stops being valid once last_error is changed
    // or the fake is destroyed, so a caller that needs the text longer must copy it. The other
    // functions returning text work the same way.
    return f->last_error.c_str();
}
void fake_clear_error(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back("clear_error");
    // With error_clears off the error text survives the call, which lets a test present an error
    // that will not go away. The attempt is logged either way.
    if (f->error_clears) f->last_error.clear();
}
void fake_set_input_delay(void *ctx, int frames)
{
    FakeLobbyClient *f = fake(ctx);
    // Only logged: input_delay keeps answering delay_answer whatever was set here. Rollback and
    // input prediction are split in the same way.
    f->calls.push_back("set_input_delay(" + std::to_string(frames) + ")");
}
void fake_set_rollback_enabled(void *ctx, int on)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back("set_rollback_enabled(" + std::to_string(on) + ")");
}
void fake_set_input_prediction(void *ctx, int frames)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back("set_input_prediction(" + std::to_string(frames) + ")");
}
int fake_server_connecting(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    return f->connecting;
}
int fake_linked_lobbies_supported(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    return f->linked;
}
int fake_lobby_kind(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    return f->kind;
}
void fake_set_lobby_kind(void *ctx, int kind)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back("set_lobby_kind(" + std::to_string(kind) + ")");
    // Stored as well as logged, so a later lobby_kind returns the new value. The
    // spectators_allowed pair behaves likewise.
    f->kind = kind;
}
int fake_spectators_allowed(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    return f->spectators;
}
void fake_set_spectators_allowed(void *ctx, int on)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back("set_spectators_allowed(" + std::to_string(on) + ")");
    f->spectators = on;
}
int fake_online_count(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    return static_cast<int>(f->online.size());
}
int fake_online_get(void *ctx, int index, OnlinePlayerRow *row)
{
    FakeLobbyClient *f = fake(ctx);
    if (index < 0 || index >= static_cast<int>(f->online.size())) return 0;
    *row = f->online[index];
    return 1;
}
int fake_name_rejected(void *ctx, const char *name)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back(std::string("name_rejected(") + name + ")");
    // Compares contents exactly, including case, and an empty list rejects no name. The query is
    // logged before the search, so it shows up whether or not the name is refused.
    for (const std::string &n : f->rejected_names)
        if (n == name) return 1;
    return 0;
}
int fake_sign_in_available(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    return f->sign_in_available;
}
int fake_sign_in(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back("sign_in");
    // Returns the prepared answer without touching sign_in_state; a test steps that field itself
    // to play through a sign-in.
    return f->sign_in_answer;
}
int fake_sign_in_state(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    return f->sign_in_state;
}
const char *fake_account_name(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    return f->account_name.c_str();
}
const char *fake_account_handle(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    return f->account_handle.c_str();
}
const char *fake_sign_in_error(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    return f->sign_in_error.c_str();
}
void fake_sign_out(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    // The account name, handle and sign-in state stay as they were, so a test that expects a
    // signed-out client must reset them.
    f->calls.push_back("sign_out");
}
int fake_set_account_name(void *ctx, const char *name)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back(std::string("set_account_name(") + name + ")");
    return f->account_name_answer;
}
int fake_report_message(void *ctx, const char *const *ids, int count, const char *reason, const char *note)
{
    FakeLobbyClient *f = fake(ctx);
    // Records the first id and the count, not the whole list. Ids a and b with reason spam and an
    // empty note give report_message(a,2,spam,). The count check keeps ids[0] from being read when
    // the list is empty.
    f->calls.push_back(std::string("report_message(") + (count > 0 ? ids[0] : "") + "," + std::to_string(count) + "," +
                       reason + "," + note + ")");
    return f->report_answer;
}
void fake_set_lobby_scope(void *ctx, int scope)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back("set_lobby_scope(" + std::to_string(scope) + ")");
}
int fake_automatch_available(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    return f->automatch_available;
}
int fake_automatch_queue_count(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    // The value -2 means "use the real size of queues"; any other value is returned as it is, even
    // if it disagrees with the list. With three queues, -2 gives 3, 0 gives 0 and -1 gives -1.
    // automatch_queue_get still checks its index against the real list.
    return f->queue_count == -2 ? static_cast<int>(f->queues.size()) : f->queue_count;
}
int fake_automatch_queue_get(void *ctx, int index, AutomatchQueue *queue)
{
    FakeLobbyClient *f = fake(ctx);
    if (index < 0 || index >= static_cast<int>(f->queues.size())) return 0;
    *queue = f->queues[index];
    return 1;
}
int fake_automatch_join(void *ctx, const char *id)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back(std::string("automatch_join(") + id + ")");
    return f->automatch_join_answer;
}
int fake_automatch_state(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    return f->automatch_state;
}
int fake_automatch_offer(void *ctx, AutomatchOffer *offer)
{
    FakeLobbyClient *f = fake(ctx);
    // Whether an offer can be read is controlled separately from automatch_state, so a test can
    // report a state while the offer details are still unavailable. In that case offer is not
    // written.
    if (!f->offer_described) return 0;
    *offer = f->offer;
    return 1;
}
void fake_automatch_answer(void *ctx, int accept)
{
    FakeLobbyClient *f = fake(ctx);
    // Neither automatch_state nor the offer changes on an answer; the test supplies whatever
    // follows.
    f->calls.push_back("automatch_answer(" + std::to_string(accept) + ")");
}
const char *fake_server_message(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    return f->server_message.c_str();
}
int fake_set_max_players(void *ctx, int players)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back("set_max_players(" + std::to_string(players) + ")");
    return f->set_max_players_answer;
}
int fake_relay_connected(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    return f->relay_connected;
}
void fake_startup_switch_a(void *ctx, int on)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back("startup_switch_a(" + std::to_string(on) + ")");
}
void fake_startup_switch_b(void *ctx, int on)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back("startup_switch_b(" + std::to_string(on) + ")");
}
int fake_in_room(void *ctx) { return fake(ctx)->in_room; }
int fake_is_host(void *ctx) { return fake(ctx)->is_host; }
int fake_member_count(void *ctx) { return static_cast<int>(fake(ctx)->members.size()); }
int fake_member_get(void *ctx, int index, LobbyMember *member)
{
    FakeLobbyClient *f = fake(ctx);
    if (index < 0 || index >= static_cast<int>(f->members.size())) return 0;
    *member = f->members[index];
    return 1;
}
int fake_move_member(void *ctx, int from, int to)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back("move_member(" + std::to_string(from) + "," + std::to_string(to) + ")");
    // The members list is not reordered, even when move_answer reports success.
    return f->move_answer;
}
// in_room and members keep their values, so the fake still reports a room until the test changes
// them.
void fake_leave_lobby(void *ctx) { fake(ctx)->calls.push_back("leave_lobby"); }
void fake_set_mods_complete(void *ctx, int complete)
{
    fake(ctx)->calls.push_back("set_mods_complete(" + std::to_string(complete) + ")");
}
int fake_start_match(void *ctx, const TalvikLauncherCSettings *)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back("start_match");
    // Starting does not raise launch_ready or fill record; the test prepares both when it wants a
    // launch to follow.
    return f->start_answer;
}
int fake_launch_ready(void *ctx) { return fake(ctx)->launch_ready; }
void fake_launch_consumed(void *ctx)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back("launch_consumed");
    // Consuming lowers the flag and resets the record together, so the same launch is not reported
    // twice and a later launch_record copies out a blank one.
    f->launch_ready = 0;
    f->record = TalvikLauncherCNetplayLaunch{};
}
// Unlike the indexed getters, this overwrites the caller's record even when launch_record_answer
// is 0, so the return value must decide whether the contents count.
int fake_launch_record(void *ctx, TalvikLauncherCNetplayLaunch *record)
{
    FakeLobbyClient *f = fake(ctx);
    *record = f->record;
    return f->launch_record_answer;
}
void fake_kick(void *ctx, int slot) { fake(ctx)->calls.push_back("kick(" + std::to_string(slot) + ")"); }
int fake_room_seat_limit(void *ctx) { return fake(ctx)->seat_limit; }
int fake_mod_plan_missing(void *ctx) { return fake(ctx)->plan_missing; }
int fake_take_seat(void *ctx, int slot)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back("take_seat(" + std::to_string(slot) + ")");
    return f->take_seat_answer;
}
int fake_request_seat_swap(void *ctx, int slot)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back("request_seat_swap(" + std::to_string(slot) + ")");
    return f->swap_answer;
}
int fake_pending_swap_request(void *ctx, char *name, int size, int *slot)
{
    FakeLobbyClient *f = fake(ctx);
    // Without a pending request neither name nor slot is written. Otherwise the name is cut to fit
    // the buffer, as in local_address.
    if (!f->pending_swap) return 0;
    std::snprintf(name, size, "%s", f->pending_name.c_str());
    *slot = f->pending_slot;
    return 1;
}
void fake_answer_swap_request(void *ctx, int accept)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back("answer_swap_request(" + std::to_string(accept) + ")");
    // Accepting and refusing both end the request; only the logged argument tells them apart. The
    // stored name and slot remain but are no longer reported.
    f->pending_swap = 0;
}
int fake_room_has_spectators(void *ctx) { return fake(ctx)->has_spectators; }
int fake_spectator_capacity(void *ctx) { return fake(ctx)->spectator_capacity; }
// The int argument is ignored, so the same first slot is returned for any value passed.
int fake_spectator_first_slot(void *ctx, int) { return fake(ctx)->spectator_first; }
int fake_host_spectating_allowed(void *ctx) { return fake(ctx)->host_spectating; }
int fake_input_delay(void *ctx) { return fake(ctx)->delay_answer; }
int fake_input_prediction(void *ctx) { return fake(ctx)->prediction_answer; }
int fake_rollback_enabled(void *ctx) { return fake(ctx)->rollback_answer; }
int fake_public_address(void *ctx, char *buffer, int size)
{
    FakeLobbyClient *f = fake(ctx);
    // Logged before the empty check, so even a failed lookup counts. local_address, by contrast,
    // leaves no entry.
    f->calls.push_back("public_address");
    if (f->public_address.empty()) return 0;
    std::snprintf(buffer, size, "%s", f->public_address.c_str());
    return 1;
}
int fake_chat_send(void *ctx, const char *text)
{
    FakeLobbyClient *f = fake(ctx);
    f->calls.push_back(std::string("chat_send(") + text + ")");
    // The sent text is not added to chat, so chat_count stays the same until the test appends a
    // line itself.
    return f->chat_answer;
}
int fake_chat_count(void *ctx) { return static_cast<int>(fake(ctx)->chat.size()); }
int fake_chat_get(void *ctx, int index, ChatLine *line)
{
    FakeLobbyClient *f = fake(ctx);
    if (index < 0 || index >= static_cast<int>(f->chat.size())) return 0;
    *line = f->chat[index];
    return 1;
}
int fake_server_chat_send(void *ctx, const char *text)
{
    fake(ctx)->calls.push_back(std::string("server_chat_send(") + text + ")");
    // The result is fixed at 0, with no field to change it, and server_chat does not grow.
    return 0;
}
int fake_server_chat_count(void *ctx) { return static_cast<int>(fake(ctx)->server_chat.size()); }
int fake_server_chat_get(void *ctx, int index, ChatLine *line)
{
    FakeLobbyClient *f = fake(ctx);
    if (index < 0 || index >= static_cast<int>(f->server_chat.size())) return 0;
    *line = f->server_chat[index];
    return 1;
}
void fake_set_local_memcard(void *ctx, int card, int bring)
{
    fake(ctx)->calls.push_back("set_local_memcard(" + std::to_string(card) + "," + std::to_string(bring) + ")");
}
int fake_guest_memcards_allowed(void *ctx) { return fake(ctx)->guest_cards; }
void fake_set_guest_memcards_allowed(void *ctx, int on)
{
    // guest_cards is not updated, so guest_memcards_allowed goes on returning the value the test
    // chose.
    fake(ctx)->calls.push_back("set_guest_memcards_allowed(" + std::to_string(on) + ")");
}
void fake_set_block_list(void *ctx, const char *text)
{
    // The text goes into the log verbatim, line breaks included, so an expected entry must match
    // it in full.
    fake(ctx)->calls.push_back(std::string("set_block_list(") + text + ")");
}
} // namespace

// Connects the table to the functions above. A new table entry needs its assignment here as well
// as a function that follows the logging and answer conventions.
FakeLobbyClient::FakeLobbyClient()
{
    table.chat_send = fake_chat_send;
    table.chat_count = fake_chat_count;
    table.chat_get = fake_chat_get;
    table.set_block_list = fake_set_block_list;
    table.set_local_memcard = fake_set_local_memcard;
    table.guest_memcards_allowed = fake_guest_memcards_allowed;
    table.set_guest_memcards_allowed = fake_set_guest_memcards_allowed;
    table.server_chat_send = fake_server_chat_send;
    table.server_chat_count = fake_server_chat_count;
    table.server_chat_get = fake_server_chat_get;
    table.input_delay = fake_input_delay;
    table.input_prediction = fake_input_prediction;
    table.rollback_enabled = fake_rollback_enabled;
    table.public_address = fake_public_address;
    table.in_room = fake_in_room;
    table.is_host = fake_is_host;
    table.member_count = fake_member_count;
    table.member_get = fake_member_get;
    table.move_member = fake_move_member;
    table.leave_lobby = fake_leave_lobby;
    table.set_mods_complete = fake_set_mods_complete;
    table.start_match = fake_start_match;
    table.launch_ready = fake_launch_ready;
    table.launch_consumed = fake_launch_consumed;
    table.launch_record = fake_launch_record;
    table.kick = fake_kick;
    table.room_seat_limit = fake_room_seat_limit;
    table.mod_plan_missing = fake_mod_plan_missing;
    table.take_seat = fake_take_seat;
    table.request_seat_swap = fake_request_seat_swap;
    table.pending_swap_request = fake_pending_swap_request;
    table.answer_swap_request = fake_answer_swap_request;
    table.room_has_spectators = fake_room_has_spectators;
    table.spectator_capacity = fake_spectator_capacity;
    table.spectator_first_slot = fake_spectator_first_slot;
    table.host_spectating_allowed = fake_host_spectating_allowed;
    // The table points back at this very object, so the object must outlive every use of the table
    // and stay at the same address. A memberwise copy would carry a table that still logs to the
    // original.
    table.context = this;
    table.set_server_url = fake_set_server_url;
    table.connect_server = fake_connect_server;
    table.server_connected = fake_server_connected;
    table.poll = fake_poll;
    table.set_player_name = fake_set_player_name;
    table.request_lobby_list = fake_request_lobby_list;
    table.lobby_count = fake_lobby_count;
    table.lobby_get = fake_lobby_get;
    table.local_address = fake_local_address;
    table.create_lobby = fake_create_lobby;
    table.join_lobby = fake_join_lobby;
    table.host_address_get = fake_host_address_get;
    table.last_error = fake_last_error;
    table.clear_error = fake_clear_error;
    table.set_input_delay = fake_set_input_delay;
    table.set_rollback_enabled = fake_set_rollback_enabled;
    table.set_input_prediction = fake_set_input_prediction;
    table.server_connecting = fake_server_connecting;
    table.linked_lobbies_supported = fake_linked_lobbies_supported;
    table.lobby_kind = fake_lobby_kind;
    table.set_lobby_kind = fake_set_lobby_kind;
    table.spectators_allowed = fake_spectators_allowed;
    table.set_spectators_allowed = fake_set_spectators_allowed;
    table.online_count = fake_online_count;
    table.online_get = fake_online_get;
    table.name_rejected = fake_name_rejected;
    table.sign_in_available = fake_sign_in_available;
    table.sign_in = fake_sign_in;
    table.sign_in_state = fake_sign_in_state;
    table.account_name = fake_account_name;
    table.account_handle = fake_account_handle;
    table.sign_in_error = fake_sign_in_error;
    table.sign_out = fake_sign_out;
    table.set_account_name = fake_set_account_name;
    table.report_message = fake_report_message;
    table.set_lobby_scope = fake_set_lobby_scope;
    table.automatch_available = fake_automatch_available;
    table.automatch_queue_count = fake_automatch_queue_count;
    table.automatch_queue_get = fake_automatch_queue_get;
    table.automatch_join = fake_automatch_join;
    table.automatch_state = fake_automatch_state;
    table.automatch_offer = fake_automatch_offer;
    table.automatch_answer = fake_automatch_answer;
    table.server_message = fake_server_message;
    table.set_max_players = fake_set_max_players;
    table.relay_connected = fake_relay_connected;
    table.startup_switch_a = fake_startup_switch_a;
    table.startup_switch_b = fake_startup_switch_b;
}

// Nulls one function pointer, chosen by its place in the table. Positions depend on the
// declaration order of the table's members, so reordering them changes which function a given
// number removes.
void FakeLobbyClient::drop_slot(int position)
{
    // Position 0 would be the context pointer, so counting starts at 1. Values outside the range
    // are ignored, which keeps the write inside the slots.
    if (position < 1 || position > kLobbySlotCount) return;
    // The slots follow the context pointer, each one pointer wide.
    void *none = nullptr;
    // The slots have different function pointer types, so the null is copied in as raw bytes. With
    // 8-byte pointers, position 3 starts at byte 24. This relies on function pointers having the
    // size and null representation of void *.
    std::memcpy(reinterpret_cast<char *>(&table) + position * sizeof(void *), &none, sizeof none);
}

void FakeLobbyClient::drop_all()
{
    // The context is left in place, because the loop starts after it.
    for (int position = 1; position <= kLobbySlotCount; ++position) drop_slot(position);
}

bool FakeLobbyClient::called(const std::string &call) const
{
    // Matches a whole entry, arguments included: searching for kick does not find kick(2).
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

int FakeLobbyClient::count(const std::string &call) const
{
    // Uses the same exact match as called and gives 0 when there is none. Neither one looks at
    // order; a test that cares about sequence has to read calls directly.
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

} // namespace launcher_test
