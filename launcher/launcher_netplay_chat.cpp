// The chat panel, the player menu, country flags and the block list sent to the lobby client.
#include "launcher/launcher_netplay_chat.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/psx_text.h"
#include "launcher/launcher_emoji.h"
#include "launcher/launcher_netplay_internal.h"
#include "launcher/talvik_emoji.h"
#include "launcher/talvik_moderation.h"
#include "ui/imgui_compat.h"

namespace {

constexpr float kSendWidth = 72.0f, kGap = 8.0f, kLineGap = 6.0f, kMinLogHeight = 80.0f;
// Both block list buffers share this size, so a list that fits in one is copied whole to the other
// and the comparison in np_push_blocks stays exact.
constexpr std::size_t kBlockListSize = 10496;

// Connection state and list as of the last send. They are shared by the whole process, not kept
// per model.
bool s_was_connected = false;
char s_last[kBlockListSize];
char s_list[kBlockListSize];

// Draws one log line. System lines have no sender, so they skip the ignore test and the player
// menu. The line's texts must already be terminated.
void chat_line(LauncherModel *model, const LauncherTheme *theme, const ChatLine &line, int index)
{
    char shown[640];
    if (line.system) {
        emoji_display(line.text, shown, sizeof shown);
        np_text(theme->text_muted, shown);
        return;
    }
    if (!np_chat_line_shown(line)) return;
    char name[96];
    emoji_display(line.name[0] ? line.name : "?", name, sizeof name);
    // The player menu uses one fixed popup id, so the line index is needed to open the menu of the
    // name that was clicked and no other.
    ImGui::PushID(index);
    np_text(line.own ? theme->good : theme->accent, name);
    // Must directly follow the name, because the menu attaches to the last item drawn.
    if (!line.own) np_player_menu(model, theme, line.account_id, line.name, line.message_id);
    ImGui::PopID();
    ImGui::SameLine(0.0f, kLineGap);
    emoji_display(line.text, shown, sizeof shown);
    // Position 0 wraps at the right edge of the log, so a long message continues on further lines
    // instead of being cut off.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(shown);
    ImGui::PopTextWrapPos();
}

// A line from the client with every text terminated within its buffer.
void terminate(ChatLine &line)
{
    line.name[sizeof line.name - 1] = '\0';
    line.message_id[sizeof line.message_id - 1] = '\0';
    line.account_id[sizeof line.account_id - 1] = '\0';
    line.text[sizeof line.text - 1] = '\0';
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

} // namespace

// A player's own lines are shown whatever the moderation list says about the account.
bool np_chat_line_shown(const ChatLine &line)
{
    return line.own || !talvik_moderation_is_ignored(line.account_id);
}

// Sends the input without its outer spaces: "  hi " goes out as "hi". Text of spaces alone returns
// false without an error message. The input is cleared only after a successful send, so a failed
// message stays in the field for another try.
bool np_chat_submit(LauncherModel *model, const ChatPanelIo &io, char *input, std::size_t input_size,
                    const char *failure_text)
{
    const char *start = input;
    while (*start == ' ') ++start;
    std::size_t length = std::strlen(start);
    while (length > 0 && start[length - 1] == ' ') --length;
    if (length == 0 || !io.send) return false;
    char trimmed[kEmojiTextSize];
    // Longer text is cut to leave room for the terminator, so the copy below stays inside the
    // buffer.
    if (length >= sizeof trimmed) length = sizeof trimmed - 1;
    std::memcpy(trimmed, start, length);
    trimmed[length] = '\0';
    char text[kEmojiTextSize];
    emoji_restore(trimmed, text);
    if (io.send(io.context, text) != 0) {
        np_status(model, failure_text);
        return false;
    }
    if (input_size > 0) input[0] = '\0';
    return true;
}

// Draws the log, the input field and the Send button. The caller owns the state kept between
// frames: the input text, the serial of the last line seen and the request to take the focus
// again. The id keeps widgets of several panels apart.
void draw_chat_panel(LauncherModel *model, const LauncherTheme *theme, const ChatPanelIo &io, const char *id,
                     const char *title, const char *empty_text, const char *hint, const char *failure_text,
                     char *input, int *seen, bool *refocus)
{
    // The input is a bare pointer, so its size cannot be checked here: the caller's buffer must
    // hold at least 256 bytes.
    constexpr std::size_t kInputSize = 256;
    ImGui::PushID(id);
    np_text(theme->link, title);
    ImGui::Spacing();
    // Leaves room for the input row. With 200 units available and a frame height of 20 the log is
    // 170 high; in a small panel it stops shrinking at 80.
    const float height = ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeight() + 10.0f);
    ImGui::BeginChild("##chat_log", ImVec2(0.0f, height > kMinLogHeight ? height : kMinLogHeight), true);
    const int count = io.count ? io.count(io.context) : 0;
    if (count <= 0) np_wrapped(theme->text_muted, empty_text, ImGui::GetContentRegionAvail().x);
    // Starting from the seen value means that an empty log, or one whose lines cannot be read,
    // causes no scrolling.
    int last_serial = *seen;
    for (int i = 0; io.get && i < count; ++i) {
        ChatLine line{};
        if (io.get(io.context, i, &line) == 0) continue;
        terminate(line);
        chat_line(model, theme, line, i);
        // Taken for hidden lines as well, since chat_line may have drawn nothing for this one.
        last_serial = line.serial;
    }
    // Scrolls only when the newest serial has changed, so a user who has scrolled up to read is
    // not pulled down on every frame. The call must come before EndChild to act on the log.
    if (last_serial != *seen) {
        ImGui::SetScrollHereY(1.0f);
        *seen = last_serial;
    }
    ImGui::EndChild();

    // The call gives the focus to the next widget, so it stands just before the input field.
    if (*refocus) {
        ImGui::SetKeyboardFocusHere();
        *refocus = false;
    }
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - kSendWidth - kGap);
    const bool entered = ImGui::InputTextWithHint("##chat_edit", hint, input, kInputSize,
                                                  ImGuiInputTextFlags_EnterReturnsTrue | kEmojiFieldFlags,
                                                  emoji_input_callback);
    ImGui::SameLine(0.0f, kGap);
    const bool pressed = ImGui::Button(np_tr("Send"), ImVec2(kSendWidth, 0.0f));
    // Enter takes the focus from the field; this gives it back on the next frame, so the user can
    // go on typing.
    if (entered) *refocus = true;
    if (entered || pressed) np_chat_submit(model, io, input, kInputSize, failure_text);
    ImGui::PopID();
}

// A blocked account cannot be ignored separately, so the menu entry is disabled for it.
bool np_ignore_enabled(const char *account_id)
{
    return talvik_moderation_level(account_id) != TALVIK_MODERATION_BLOCKED;
}

// Switches between no level and ignored. A blocked account is left alone, because setting either
// level here would lift the block.
void np_ignore_toggle(const char *account_id, const char *name)
{
    const s32 level = talvik_moderation_level(account_id);
    if (level == TALVIK_MODERATION_BLOCKED) return;
    talvik_moderation_set(account_id, name, level == TALVIK_MODERATION_NONE ? TALVIK_MODERATION_IGNORED
                                                                            : TALVIK_MODERATION_NONE);
}

// Blocking replaces an ignore, as an account has one level. Unblocking goes back to none, so an
// earlier ignore is not restored.
void np_block_toggle(const char *account_id, const char *name)
{
    const s32 level = talvik_moderation_level(account_id);
    talvik_moderation_set(account_id, name, level == TALVIK_MODERATION_BLOCKED ? TALVIK_MODERATION_NONE
                                                                               : TALVIK_MODERATION_BLOCKED);
}

// Copies the id and the name because the caller's chat line lives only while it is being drawn.
// The note, status and reason are reset so that nothing from an earlier report shows up in this
// one.
void np_open_report(LauncherModel *model, const char *message_id, const char *name)
{
    NpDialogs &d = np_dialogs(model);
    psx_copy_text(d.report_message_id, sizeof d.report_message_id, message_id);
    psx_copy_text(d.report_name, sizeof d.report_name, name && *name ? name : "Player");
    d.report_note[0] = '\0';
    d.report_status[0] = '\0';
    d.report_reason = 0;
    d.report_open = true;
}

// Context menu for the item drawn just before the call, in online scope only. The chat passes a
// message id and the player list passes null, which leaves out the report entry. Once the popup
// has begun, every way out must call EndPopup.
void np_player_menu(LauncherModel *model, const LauncherTheme *theme, const char *account_id, const char *name,
                    const char *message_id)
{
    if (model->np.lobby_scope != kNpScopeOnline) return;
    if (!ImGui::BeginPopupContextItem("##player_menu")) return;
    char shown[96];
    emoji_display(name && *name ? name : np_tr("Player"), shown, sizeof shown);
    np_text(theme->text_muted, shown);
    ImGui::Separator();
    // Moderation is stored by account id, so without one the menu can only explain why nothing can
    // be done.
    if (!account_id || !*account_id) {
        np_text(theme->text_muted, np_tr("Signed-out players cannot be ignored:"));
        np_text(theme->text_muted, np_tr("there is no account to remember."));
        ImGui::EndPopup();
        return;
    }
    // Read once before the entries, so both check marks show the same level even on the frame in
    // which one is clicked.
    const s32 level = talvik_moderation_level(account_id);
    if (ImGui::MenuItem(np_tr("Ignore Player"), nullptr, level != TALVIK_MODERATION_NONE,
                        np_ignore_enabled(account_id)))
        np_ignore_toggle(account_id, name);
    // The entry is disabled for blocked players, and ImGui reports no hover on disabled items
    // without this flag; the explanation would then never appear.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        np_tooltip(np_tr(level == TALVIK_MODERATION_BLOCKED ? "Already blocked, which includes this"
                                                            : "Hide their chat. They can still be in your lobby."));
    if (ImGui::MenuItem(np_tr("Block Player"), nullptr, level == TALVIK_MODERATION_BLOCKED))
        np_block_toggle(account_id, name);
    if (ImGui::IsItemHovered())
        np_tooltip(np_tr("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you."));
    const TalvikLauncherCNetplayCallbacks *np = np_client(model);
    if (message_id && np && np->report_message) {
        ImGui::Separator();
        if (ImGui::MenuItem(np_tr("Report Message..."))) np_open_report(model, message_id, name);
        if (ImGui::IsItemHovered())
            np_tooltip(np_tr("Send this line to the server's moderation queue. The server records what IT relayed, "
                             "not text from here."));
    }
    ImGui::Separator();
    if (ImGui::MenuItem(np_tr("Moderation list..."))) model->np.blocklist_open = true;
    ImGui::EndPopup();
}

// Returns 0 for no flag, 1 for flag text in out with the letters in tip, and 2 for a bracketed
// code such as "[DE]", when tip is left unwritten. The caller must give out at least 16 bytes and
// tip at least 3.
int np_country_flag_text(const char *code, char *out, char *tip)
{
    // The second character is read only after the first has proved to be a letter, so an empty
    // code is not read past its end.
    if (!code || !is_letter(code[0]) || !is_letter(code[1])) return 0;
    const char a = static_cast<char>(std::toupper(static_cast<unsigned char>(code[0])));
    const char b = static_cast<char>(std::toupper(static_cast<unsigned char>(code[1])));
    const char *backend = talvik_emoji_backend_name();
    // The directwrite backend does not count as drawing flags by itself; with it, or with no
    // backend, the pair must be found by talvik_emoji_flags_has.
    const bool renderer = talvik_emoji_backend_available() && !(backend && std::strcmp(backend, "directwrite") == 0);
    if (!renderer && !talvik_emoji_flags_has(a, b)) {
        std::snprintf(out, 16, "[%c%c]", a, b);
        return 2;
    }
    // Regional indicators are U+1F1E6 onwards: F0 9F 87 A6 + the letter's distance from A.
    int at = 0;
    // "DE" ends its two groups in A6 + 3 = A9 and A6 + 4 = AA. Z gives A6 + 25 = BF, so only the
    // last byte ever changes. Two letters take 8 bytes and the terminator.
    for (char letter : {a, b}) {
        out[at++] = static_cast<char>(0xF0);
        out[at++] = static_cast<char>(0x9F);
        out[at++] = static_cast<char>(0x87);
        out[at++] = static_cast<char>(0xA6 + (letter - 'A'));
    }
    out[at] = '\0';
    std::snprintf(tip, 3, "%c%c", a, b);
    return 1;
}

// Leaves the cursor on the same line, so the caller's text follows the flag. Without a valid code
// nothing is drawn and no gap is added.
void np_draw_country_flag(const LauncherTheme *theme, const char *code)
{
    char text[16], tip[4];
    const int kind = np_country_flag_text(code, text, tip);
    if (kind == 0) return;
    if (kind == 1) {
        char shown[32];
        emoji_display(text, shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        if (ImGui::IsItemHovered()) np_tooltip(tip);
    } else {
        np_text(theme->text_muted, text);
    }
    ImGui::SameLine(0.0f, kLineGap);
}

// Called on every frame by the lobby list, but sends only when there is something new for the
// server. Being offline clears s_was_connected, so the list is sent again after a reconnect even
// if it has not changed.
void np_push_blocks(LauncherModel *model)
{
    const TalvikLauncherCNetplayCallbacks *np = np_client(model);
    if (!np || !np->set_block_list) return;
    talvik_moderation_blocked_list(s_list, sizeof s_list);
    if (!np->server_connected || np->server_connected(np->context) == 0) {
        s_was_connected = false;
        return;
    }
    if (s_was_connected && std::strcmp(s_list, s_last) == 0) return;
    np->set_block_list(np->context, s_list);
    // Remembers what was sent, so the next frames compare equal and send nothing until the list
    // changes.
    psx_copy_text(s_last, sizeof s_last, s_list);
    s_was_connected = true;
}
