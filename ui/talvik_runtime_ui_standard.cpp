// The catalogue of standard settings items that every console host of the runtime menu switches on
// by flags; the host's own items follow them.
#include <bit>
#include <cstdint>
#include <cstdlib>

#include "ui/talvik_runtime_ui.h"
#include "ui/ui_alloc.h"

namespace {

// A name's position is its value: the catalogue entry runs from 0 to 2 with 3 choices. A name
// added here needs both the maximum and the choice count in its entry raised as well.
const char *const kFullscreenChoices[] = {"Windowed", "Borderless", "Exclusive"};
const char *const kTextureFilterChoices[] = {"Nearest", "Linear"};
const char *const kFmvFilterChoices[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// Tells standard_item which part of a catalogue entry is replaced from the caller's description.
// Fixed entries are copied as they stand.
enum class Range { Fixed, ViewMode, WindowScale, ResolutionScale, StateSlot };

struct StandardItem {
    // Tested against the caller's flags. Two entries may share a flag, as the two menu backdrop
    // entries do, but items_to_build must then count the extra one, or append_items writes past
    // the array.
    u64 flag;
    TalvikRuntimeUiItem item;
    Range range;
    // Null for items that act at once. An entry with a text here must have its flag in
    // kConfirmedFlags, since append_items stores the text without checking that the array exists.
    const char *confirm;
};

constexpr u32 kToggle = TALVIK_RUNTIME_UI_TOGGLE;
constexpr u32 kInteger = TALVIK_RUNTIME_UI_INTEGER;
constexpr u32 kChoice = TALVIK_RUNTIME_UI_CHOICE;
constexpr u32 kAction = TALVIK_RUNTIME_UI_ACTION;

// In the order in which they are appended.
const StandardItem kStandardItems[] = {
    {TALVIK_RUNTIME_UI_STD_FULLSCREEN,
     {"display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.", kChoice, 0, 2, 1,
      kFullscreenChoices, 3, nullptr},
     Range::Fixed, nullptr},
    {TALVIK_RUNTIME_UI_STD_WINDOW_SCALE,
     {"display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.", kInteger, 1, 8, 1,
      nullptr, 0, nullptr},
     Range::WindowScale, nullptr},
    {TALVIK_RUNTIME_UI_STD_VIEW_MODE,
     {"display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.", kChoice, 0, 2,
      1, nullptr, 0, nullptr},
     Range::ViewMode, nullptr},
    {TALVIK_RUNTIME_UI_STD_WIDESCREEN_HUD,
     {"display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.", kToggle, 0, 1, 1,
      nullptr, 0, nullptr},
     Range::Fixed, nullptr},
    {TALVIK_RUNTIME_UI_STD_MENU_BACKDROP,
     {"display.menu_dim", "Display", "Game dimming", "How dark the game gets behind a menu.", kInteger, 0, 100, 10,
      nullptr, 0, nullptr},
     Range::Fixed, nullptr},
    {TALVIK_RUNTIME_UI_STD_MENU_BACKDROP,
     {"display.menu_opacity", "Display", "Menu opacity", "How solid the menus' backgrounds are.", kInteger, 0, 100, 10,
      nullptr, 0, nullptr},
     Range::Fixed, nullptr},
    {TALVIK_RUNTIME_UI_STD_INTEGER_SCALE,
     {"graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.", kToggle,
      0, 1, 1, nullptr, 0, nullptr},
     Range::Fixed, nullptr},
    {TALVIK_RUNTIME_UI_STD_LINEAR_FILTER,
     {"graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.", kToggle, 0, 1, 1, nullptr,
      0, nullptr},
     Range::Fixed, nullptr},
    {TALVIK_RUNTIME_UI_STD_TEXTURE_FILTER,
     {"graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.", kChoice, 0, 1,
      1, kTextureFilterChoices, 2, nullptr},
     Range::Fixed, nullptr},
    {TALVIK_RUNTIME_UI_STD_FMV_FILTER,
     {"graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.", kChoice, 0, 3,
      1, kFmvFilterChoices, 4, nullptr},
     Range::Fixed, nullptr},
    {TALVIK_RUNTIME_UI_STD_RESOLUTION_SCALE,
     {"graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.", kInteger,
      1, 8, 1, nullptr, 0, nullptr},
     Range::ResolutionScale, nullptr},
    {TALVIK_RUNTIME_UI_STD_COLOR_CORRECTION,
     {"graphics.color_correction", "Graphics", "Color correction", "Use display-aware handheld color correction.",
      kToggle, 0, 1, 1, nullptr, 0, nullptr},
     Range::Fixed, nullptr},
    {TALVIK_RUNTIME_UI_STD_LCD_GHOSTING,
     {"graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.", kToggle, 0, 1, 1,
      nullptr, 0, nullptr},
     Range::Fixed, nullptr},
    {TALVIK_RUNTIME_UI_STD_AUDIO_ENABLED,
     {"audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", kToggle, 0, 1, 1, nullptr, 0, nullptr},
     Range::Fixed, nullptr},
    {TALVIK_RUNTIME_UI_STD_AUDIO_VOLUME,
     {"audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", kInteger, 0, 100, 5, nullptr, 0, nullptr},
     Range::Fixed, nullptr},
    {TALVIK_RUNTIME_UI_STD_RESUME,
     {"system.resume", "System", "Resume game", "Close settings and return to the game.", kAction, 0, 0, 0, nullptr, 0,
      nullptr},
     Range::Fixed, nullptr},
    {TALVIK_RUNTIME_UI_STD_STATE_SLOT,
     {"system.state_slot", "System", "State slot", "The slot Save state and Load state use.", kInteger, 1, 10, 1,
      nullptr, 0, nullptr},
     Range::StateSlot, nullptr},
    {TALVIK_RUNTIME_UI_STD_SAVE_STATE,
     {"system.save_state", "System", "Save state", "Save the current state.", kAction, 0, 0, 0, nullptr, 0, nullptr},
     Range::Fixed, nullptr},
    {TALVIK_RUNTIME_UI_STD_LOAD_STATE,
     {"system.load_state", "System", "Load state", "Load the current state slot.", kAction, 0, 0, 0, nullptr, 0,
      nullptr},
     Range::Fixed, nullptr},
    {TALVIK_RUNTIME_UI_STD_PAUSE_IN_MENU,
     {"system.pause_in_menu", "System", "Pause in menu", "Hold the game while a menu is open.", kToggle, 0, 1, 1,
      nullptr, 0, nullptr},
     Range::Fixed, nullptr},
    {TALVIK_RUNTIME_UI_STD_RESET,
     {"system.reset", "System", "Reset game", "Reset the emulated machine.", kAction, 0, 0, 0, nullptr, 0, nullptr},
     Range::Fixed, nullptr},
    {TALVIK_RUNTIME_UI_STD_RETURN_TO_LAUNCHER,
     {"system.return_to_launcher", "System", "Return to launcher", "Close the game, open the launcher. Press twice.",
      kAction, 0, 0, 0, nullptr, 0, nullptr},
     Range::Fixed, "Press again for the launcher"},
    {TALVIK_RUNTIME_UI_STD_QUIT,
     {"system.quit", "System", "Quit game", "Close the game. Press twice.", kAction, 0, 0, 0, nullptr, 0, nullptr},
     Range::Fixed, "Press again to quit"},
};

// Decides whether allocate makes the confirm_texts array. Leaving out the flag of an entry that
// has a confirm text would make append_items write through a null pointer.
constexpr u64 kConfirmedFlags = TALVIK_RUNTIME_UI_STD_RETURN_TO_LAUNCHER | TALVIK_RUNTIME_UI_STD_QUIT;

// Zero and negative values select the fallback. A positive value is taken as it is, even above the
// fallback: with a fallback of 8, 0 gives 8 and 12 stays 12.
s32 maximum_or(s32 value, s32 fallback) { return value > 0 ? value : fallback; }

// The arrays the builder makes and the model owns once it exists.
struct Built {
    TalvikRuntimeUiItem *items = nullptr;
    // Parallel to items: the text at index i belongs to item i, and null means it has none. The
    // whole array is null when no confirmed flag is set.
    const char **confirm_texts = nullptr;
    // Parallel to view_values, with room for three entries of which the first view_count are
    // filled. Both stay null without the view mode flag.
    const char **view_labels = nullptr;
    s32 *view_values = nullptr;
    size_t view_count = 0;

    // For the failure paths only. Arrays not yet allocated are null, which free ignores, so a
    // half-built set can be released. The pointers are not cleared, so it must run at most once,
    // and not after the model has taken the arrays.
    void release()
    {
        std::free(items);
        std::free(confirm_texts);
        std::free(view_labels);
        std::free(view_values);
    }
};

// 0 also when the count cannot be held (no allocation could hold it either).
size_t items_to_build(const TalvikRuntimeUiStandardDesc &desc)
{
    // This one flag appends two items, dimming and opacity, while the bit count below sees it
    // once.
    const size_t menu_backdrop_second = (desc.flags & TALVIK_RUNTIME_UI_STD_MENU_BACKDROP) ? 1 : 0;
    // An upper bound on the catalogue items: a set bit that no entry uses only leaves a zeroed
    // slot at the end. Backdrop plus quit gives 2 bits + 1 = 3 slots.
    const size_t standard = static_cast<size_t>(std::popcount(desc.flags)) + menu_backdrop_second;
    // Compares by subtraction because the sum itself could wrap round. The standard part is at
    // most 65, so the subtraction cannot.
    if (desc.extra_count > SIZE_MAX - standard) return 0;
    return standard + desc.extra_count;
}

// Stores the label pointer, not a copy of the text, so an override label must outlive the array.
// There is no bounds check: allocate makes at most three calls for its three slots.
void add_view_mode(Built &built, const char *label, const char *override_label, s32 value)
{
    built.view_labels[built.view_count] = override_label ? override_label : label;
    built.view_values[built.view_count] = value;
    ++built.view_count;
}

// On false, the arrays made so far stay in built and the caller must release them.
bool allocate(const TalvikRuntimeUiStandardDesc &desc, size_t count, Built &built)
{
    built.items = static_cast<TalvikRuntimeUiItem *>(ui_alloc_zeroed(count, sizeof(TalvikRuntimeUiItem)));
    if (!built.items) return false;
    if (desc.flags & kConfirmedFlags) {
        // As long as items, not just as many as there are confirmed entries, so that one index
        // serves both arrays.
        built.confirm_texts = static_cast<const char **>(ui_alloc_zeroed(count, sizeof(const char *)));
        if (!built.confirm_texts) return false;
    }
    if (desc.flags & TALVIK_RUNTIME_UI_STD_VIEW_MODE) {
        built.view_labels = static_cast<const char **>(ui_alloc_zeroed(3, sizeof(const char *)));
        built.view_values = static_cast<s32 *>(ui_alloc_zeroed(3, sizeof(s32)));
        if (!built.view_labels || !built.view_values) return false;
        // Added unconditionally, so the list has at least one choice.
        add_view_mode(built, "Native", desc.native_label, 0);
        // The value stays with the mode when a mode is left out. With only adaptive allowed
        // besides native, the labels are Native and Adaptive and the values 0 and 2, so adaptive
        // sits at position 1 but still means 2.
        if (desc.view_modes & TALVIK_RUNTIME_UI_VIEW_WIDE) add_view_mode(built, "16:9 fixed", desc.wide_label, 1);
        if (desc.view_modes & TALVIK_RUNTIME_UI_VIEW_ADAPTIVE)
            add_view_mode(built, "Adaptive", desc.adaptive_label, 2);
    }
    return true;
}

// Needs allocate to have run first, since a view mode item takes its pointers and count from
// built.
TalvikRuntimeUiItem standard_item(const TalvikRuntimeUiStandardDesc &desc, const Built &built, const StandardItem &entry)
{
    TalvikRuntimeUiItem item = entry.item;
    switch (entry.range) {
    case Range::ViewMode:
        item.choices = built.view_labels;
        item.choice_values = built.view_values;
        item.choice_count = built.view_count;
        break;
    // Only the upper limit follows the caller; the lower limit and the step stay those of the
    // catalogue.
    case Range::WindowScale: item.max = maximum_or(desc.window_scale_max, 8); break;
    case Range::ResolutionScale: item.max = maximum_or(desc.resolution_scale_max, 8); break;
    case Range::StateSlot: item.max = maximum_or(desc.state_slot_max, 10); break;
    case Range::Fixed: break;
    }
    return item;
}

// Fills the items in catalogue order, then the caller's own, and returns how many were written,
// which can be fewer than were allocated.
size_t append_items(const TalvikRuntimeUiStandardDesc &desc, Built &built)
{
    size_t count = 0;
    for (const StandardItem &entry : kStandardItems) {
        if (!(desc.flags & entry.flag)) continue;
        // Must come before the next line, which advances count; otherwise the text would land on
        // the following item.
        if (entry.confirm) built.confirm_texts[count] = entry.confirm;
        built.items[count++] = standard_item(desc, built, entry);
    }
    // A null array adds nothing even when extra_count is not zero; the slots reserved for it then
    // stay unused and outside the returned count.
    if (desc.extra_items)
        for (size_t i = 0; i < desc.extra_count; ++i) built.items[count++] = desc.extra_items[i];
    return count;
}

} // namespace

// Returns null for a null description, for one that yields no items, and when an allocation or the
// model's creation fails.
TalvikRuntimeUi *talvik_runtime_ui_create_standard(const TalvikRuntimeUiStandardDesc *desc)
{
    if (!desc) return nullptr;
    const size_t count = items_to_build(*desc);
    if (count == 0) return nullptr;
    Built built;
    if (!allocate(*desc, count, built)) {
        built.release();
        return nullptr;
    }
    // A copy, so the caller's description is untouched. Any items and item count set in its base
    // are replaced by the built ones.
    TalvikRuntimeUiDesc head = desc->base;
    head.items = built.items;
    // The number actually written, not the allocated count, so that the model does not see unused
    // zeroed slots.
    head.item_count = append_items(*desc, built);
    TalvikRuntimeUi *ui = talvik_runtime_ui_create(&head);
    if (!ui) {
        built.release();
        return nullptr;
    }
    // From here the model owns the arrays. Built has no destructor, so leaving this function frees
    // nothing, and release must not be called any more.
    ui->owned_items = built.items;
    ui->owned_confirm_texts = built.confirm_texts;
    ui->owned_view_labels = built.view_labels;
    ui->owned_view_values = built.view_values;
    return ui;
}
