// What the lobby browser and the room share: a chat log with its input line, the right-click menu
// on a player's name, country flags and the blocked accounts the lobby client is told about. Names,
// texts and codes come from other players and are only ever shown, cut to their buffers.
// Main thread only.
#pragma once

#include <cstddef>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/talvik_lobby_records.h"

// The chat the panel reads and sends through: the room's or the server's three slots.
struct ChatPanelIo {
    void *context;
    int (*send)(void *context, const char *text); // 0: sent
    int (*count)(void *context);
    int (*get)(void *context, int index, ChatLine *line); // nonzero: filled
};

void draw_chat_panel(LauncherModel *model, const LauncherTheme *theme, const ChatPanelIo &io, const char *id,
                     const char *title, const char *empty_text, const char *hint, const char *failure_text,
                     char *input, int *seen, bool *refocus);
// The input line sent: trimmed, an empty text sends nothing; a refused text stays and the failure
// text goes to the status line. True when sent.
bool np_chat_submit(LauncherModel *model, const ChatPanelIo &io, char *input, std::size_t input_size,
                    const char *failure_text);
// Whether a chat line is shown: own lines always, others unless their account is ignored.
bool np_chat_line_shown(const ChatLine &line);

// The right-click menu on the item just drawn (a player's name); online mode only.
void np_player_menu(LauncherModel *model, const LauncherTheme *theme, const char *account_id, const char *name,
                    const char *message_id);
// What the menu's moderation entries do: "Ignore Player" toggles ignoring (not on a blocked
// account), "Block Player" toggles blocking.
bool np_ignore_enabled(const char *account_id);
void np_ignore_toggle(const char *account_id, const char *name);
void np_block_toggle(const char *account_id, const char *name);
// "Report Message..." fills and opens the report dialog.
void np_open_report(LauncherModel *model, const char *message_id, const char *name);

// The flag of a two-letter country code, then the next item on the same line.
void np_draw_country_flag(const LauncherTheme *theme, const char *code);
// The flag's text: 0 nothing (not two letters), 1 the regional-indicator pair (out gets its UTF-8,
// tip the upper-case letters), 2 the bracketed letters (out). out holds at least 16 bytes.
int np_country_flag_text(const char *code, char *out, char *tip);

// Tells a connected lobby client the blocked accounts after every (re)connection and change.
void np_push_blocks(LauncherModel *model);
