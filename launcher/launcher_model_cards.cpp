// The launcher model's memory cards (choosing, creating and inspecting the two card files), the
// multitap with its analog option, the virtual stylus, the player count and the dashboard tabs.
#include <algorithm>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/talvikui_memcard.h"

namespace {

// Keeps each card's path in the settings and what was learned about that file in the game profile.
// Storing a path drops the old findings and then runs the game's inspector, if there is one, so
// the findings of an earlier file are not shown for the new one. Player and tab counts are worked
// out afresh on each call from the media requirements and the settings. The chosen tab is stored
// on its own and fitted to the current count when it is read.
constexpr int kCards = 2;
// Fifteen blocks take bits 0 to 14, so a card's whole directory fits the u16 mask.
constexpr int kDirectoryBlocks = 15;
constexpr int kMaxRoomPlayers = 8;
constexpr int kCardTabsMode = 2;
// What the dashboard shows for a card nobody could inspect: blocks 1, 3 and 6, and blocks 1 and 4.
constexpr int kSampleMasks[kCards] = {37, 9};

bool card_valid(int card) { return card >= 0 && card < kCards; }

// The old mask stays in card_used_blocks, which is why readers must look at card_inspected before
// using it. The caller has already checked the card number.
void forget_inspection(LauncherModel *m, int card)
{
    m->game.card_fresh[card] = false;
    m->game.card_inspected[card] = false;
    m->game.card_formatted[card] = false;
}

// The order matters: the inspector reads the path from the settings, and an inspection that fails
// or cannot run leaves the flags alone, so they must be cleared before it. A null path empties the
// stored one.
void store_card_path(LauncherModel *m, int card, const char *path)
{
    lm_copy(m->settings.memcard_paths[card], path);
    forget_inspection(m, card);
    lm_inspect_card(m, card);
}

// max_players in 1..8, and only the two ports without the multitap on the PS1.
int players_shown(const LauncherModel *m)
{
    const int players = std::clamp(m->media.max_players, 1, 8);
    // With max_players 4 this gives 2 while the multitap is off and 4 once it is on; a one-player
    // game stays at 1.
    return lm_is_psx_profile(m) && !m->settings.multitap ? std::min(players, 2) : players;
}

bool tabbed(const LauncherModel *m) { return m->media.system && m->media.system->tabbed_dashboard; }

} // namespace

// Each early return leaves the findings as they were, so code that changes the path has to call
// forget_inspection first.
void lm_inspect_card(LauncherModel *m, int card)
{
    LauncherGameProfile &p = m->game;
    if (!card_valid(card) || !m->settings.memcard_paths[card][0] || !p.memcard_inspect) return;
    TalvikLauncherCMemcard summary{};
    if (!p.memcard_inspect(m->settings.memcard_paths[card], &summary)) return;
    // Directory entry n becomes bit n: entries 0 and 2 in use give 1 + 4 = 5.
    u16 mask = 0;
    for (int block = 0; block < kDirectoryBlocks; ++block)
        if (summary.block_used[block]) mask = static_cast<u16>(mask | (1u << block));
    p.card_used_blocks[card] = mask;
    p.card_formatted[card] = summary.formatted != 0;
    p.card_inspected[card] = true;
}

extern "C" {

// Formatting comes first, so a failure leaves the card's old path and findings in place.
void launcher_model_new_memcard(LauncherModel *m, int card, const char *path)
{
    if (!m || !card_valid(card) || !path || !path[0]) return;
    if (talvikui_memcard_format_file(path) != 0) return;
    store_card_path(m, card, path);
    // Has to follow store_card_path, which clears the flag. It makes a new card read as empty, not
    // as the sample, when the game has no inspector.
    m->game.card_fresh[card] = true;
}

void launcher_model_set_memcard_path(LauncherModel *m, int card, const char *path)
{
    if (m && card_valid(card)) store_card_path(m, card, path);
}

// Returns a bit mask, not a count. A successful inspection wins; a fresh card, or one whose
// inspector gave no answer, reads as empty. Without an inspector the system's own check is asked,
// and the sample mask is the last resort.
int launcher_model_memcard_blocks_used(const LauncherModel *m, int card)
{
    if (!m || !card_valid(card)) return 0;
    const LauncherGameProfile &p = m->game;
    if (p.card_inspected[card]) return p.card_used_blocks[card];
    if (p.card_fresh[card] || p.memcard_inspect) return 0;
    const LauncherSystemProfile *profile = m->media.system;
    if (profile && profile->memcard_check && profile->memcard_check(m, card)) return p.card_used_blocks[card];
    return kSampleMasks[card];
}

void launcher_model_toggle_memcard(LauncherModel *m, int card)
{
    if (!m || !card_valid(card)) return;
    s32 &enabled = m->settings.memcard_enabled[card];
    enabled = enabled == 0 ? 1 : 0;
}

bool launcher_model_multitap_available(const LauncherModel *m)
{
    return m && m->media.max_players > 2 && lm_is_psx_profile(m);
}

// The stored setting can stay on for a game that cannot use a multitap, so availability is checked
// along with it.
bool launcher_model_multitap_enabled(const LauncherModel *m)
{
    return launcher_model_multitap_available(m) && m->settings.multitap;
}

// Also pulls the player being configured back into range: switching off at player index 3 sets the
// limit to 2 and the index to 1. A limit of 0 or less gives index 0.
void launcher_model_toggle_multitap(LauncherModel *m)
{
    if (!m) return;
    const bool was_on = m->settings.multitap != 0;
    if (launcher_model_multitap_available(m)) m->settings.multitap = !was_on;
    const bool switched_off = was_on && !m->settings.multitap;
    const int limit = switched_off ? 2 : std::min(m->media.max_players, TALVIK_LAUNCHER_MAX_PLAYERS);
    s32 &player = m->views.config_player;
    if (player >= limit) player = limit > 0 ? limit - 1 : 0;
}

// Does not ask whether the multitap is switched on, just whether the game could use one and has an
// analog mode to offer.
bool launcher_model_multitap_analog_available(const LauncherModel *m)
{
    if (!m || m->media.max_players <= 2 || !lm_is_psx_profile(m)) return false;
    return m->media.analog_offered || m->media.default_pad_mode != TALVIK_PAD_DPAD;
}

bool launcher_model_multitap_analog_enabled(const LauncherModel *m)
{
    return launcher_model_multitap_analog_available(m) && m->settings.multitap_analog;
}

void launcher_model_toggle_multitap_analog(LauncherModel *m)
{
    if (launcher_model_multitap_analog_available(m)) m->settings.multitap_analog = !m->settings.multitap_analog;
}

bool launcher_model_virtual_stylus_available(const LauncherModel *m) { return m && m->display.virtual_stylus_offered; }

// A negative setting means switched off; 0, where nobody has chosen yet, counts as on.
bool launcher_model_virtual_stylus_enabled(const LauncherModel *m)
{
    return launcher_model_virtual_stylus_available(m) && m->settings.virtual_stylus >= 0;
}

// Moves between -1 and 1, so the first toggle from 0 switches the stylus off, matching what the
// getter showed.
void launcher_model_toggle_virtual_stylus(LauncherModel *m)
{
    if (!launcher_model_virtual_stylus_available(m)) return;
    s32 &stylus = m->settings.virtual_stylus;
    stylus = stylus < 0 ? 1 : -1;
}

int launcher_model_visible_player_count(const LauncherModel *m) { return m ? players_shown(m) : 1; }

// An answer of 1 or less from the netplay callback counts as no answer, and the game's player
// count is used instead. Either way the result is 2 to 8: a one-player game gives 2, an answer of
// 12 gives 8.
int launcher_model_netplay_room_max_players(const LauncherModel *m, bool lan)
{
    if (!m) return 2;
    const TalvikLauncherCNetplayCallbacks *np = m->options.netplay;
    if (m->options.netplay_available && np && np->max_players) {
        const int answer = np->max_players(np->context, lan ? 1 : 0);
        if (answer > 1) return std::min(answer, kMaxRoomPlayers);
    }
    const int players = m->media.max_players < 1 ? 2 : m->media.max_players;
    return std::clamp(players, 2, kMaxRoomPlayers);
}

bool launcher_model_dashboard_tabbed(const LauncherModel *m) { return m && tabbed(m); }

// A single player needs no tab strip, so the result is 0 or at least 2.
int launcher_model_player_tabs(const LauncherModel *m)
{
    if (!m || m->media.controller_panel_hidden || !tabbed(m)) return 0;
    const int players = players_shown(m);
    return players == 1 ? 0 : players;
}

// Fits the stored tab to the present count without changing it: with two tabs a stored 3 reads as
// 1, and is 3 again once the count grows.
int launcher_model_player_tab(const LauncherModel *m)
{
    const int tabs = launcher_model_player_tabs(m);
    return tabs > 0 ? std::clamp(m->views.player_tab, 0, tabs - 1) : 0;
}

// Limited by the launcher's maximum, not by the tabs now visible; launcher_model_player_tab does
// the narrower fitting.
void launcher_model_set_player_tab(LauncherModel *m, int tab)
{
    if (m) m->views.player_tab = std::clamp(tab, 0, TALVIK_LAUNCHER_MAX_PLAYERS - 1);
}

// A count other than 1 or 2 in the system profile, such as 0, is taken as 2.
int launcher_model_card_tabs(const LauncherModel *m)
{
    if (!m || !tabbed(m) || m->media.system->card_tab_mode != kCardTabsMode) return 0;
    const int count = m->media.system->card_tab_count;
    return count == 1 || count == 2 ? count : 2;
}

int launcher_model_card_tab(const LauncherModel *m)
{
    const int tabs = launcher_model_card_tabs(m);
    return tabs > 0 ? std::clamp(m->views.card_tab, 0, tabs - 1) : 0;
}

void launcher_model_set_card_tab(LauncherModel *m, int tab)
{
    if (m) m->views.card_tab = std::clamp(tab, 0, kCards - 1);
}

} // extern "C"
