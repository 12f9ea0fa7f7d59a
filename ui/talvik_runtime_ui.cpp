// The in-game settings menu model: sections and folders derived from the items' section paths,
// navigation, value changes through the owner's callbacks, statuses and confirmations.
#include "ui/talvik_runtime_ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/psx_text.h"
#include "ui/ui_alloc.h"

namespace {

// 150/255: the default backdrop darkness.
constexpr float kDefaultDim = 150.0f / 255.0f;
const char kDefaultSection[] = "Settings";
const char kDefaultPrompt[] = "Press again to confirm";

// ---- Section paths ----

const char *item_path(const TalvikRuntimeUiItem &item)
{
    // The result is never null or empty, which the length arithmetic in path_valid depends on.
    return item.section && item.section[0] ? item.section : kDefaultSection;
}

// A path that begins or ends with "/" or holds "//" puts its item nowhere.
bool path_valid(const char *path)
{
    // Expects a non-empty path, since path[len - 1] is read; item_path guarantees that. "/Video",
    // "Video/" and "Video//HUD" are all rejected, so no folder name on a page can be empty.
    const size_t len = std::strlen(path);
    return path[0] != '/' && path[len - 1] != '/' && !std::strstr(path, "//");
}

// Length up to the first "/" or the end of the text: "Video/HUD" and "Video" both give 5.
size_t component_len(const char *text) { return std::strcspn(text, "/"); }

// Copies a span that has no terminator of its own and cuts it to fit: with cap 8 and len 10, seven
// bytes and the terminator are written.
void copy_span(char *dst, size_t cap, const char *src, size_t len)
{
    if (!dst || cap == 0) return;
    if (len > cap - 1) len = cap - 1;
    std::memcpy(dst, src, len);
    dst[len] = '\0';
}

// ---- Creation ----

bool section_known(const TalvikRuntimeUi *ui, const char *name, size_t len)
{
    // name points into a longer path and is not terminated, so length and bytes are compared; for
    // "Video/HUD" only the first 5 bytes count.
    for (size_t i = 0; i < ui->section_count; ++i)
        if (std::strlen(ui->sections[i]) == len && std::memcmp(ui->sections[i], name, len) == 0) return true;
    return false;
}

// Stores the first component of each valid path once, in item order. An item adds at most one
// name, so the item_count slots reserved by the create function suffice.
bool collect_sections(TalvikRuntimeUi *ui)
{
    for (size_t i = 0; i < ui->desc.item_count; ++i) {
        const char *path = item_path(ui->desc.items[i]);
        if (!path_valid(path)) continue;
        const size_t len = component_len(path);
        if (section_known(ui, path, len)) continue;
        // The extra zeroed byte is the terminator; the copy below does not write one.
        char *name = static_cast<char *>(ui_alloc_zeroed(len + 1, 1));
        if (!name) return false;
        std::memcpy(name, path, len);
        // The count advances only once the name is in place, so after a failed allocation
        // free_model releases exactly the names stored so far.
        ui->sections[ui->section_count++] = name;
    }
    return true;
}

// Also cleans up a half-built model: the struct starts zeroed, so parts not yet allocated are null
// and std::free ignores them. The items in desc belong to the owner and are left alone.
void free_model(TalvikRuntimeUi *ui)
{
    if (ui->sections)
        for (size_t i = 0; i < ui->section_count; ++i) std::free(ui->sections[i]);
    std::free(ui->sections);
    std::free(ui->page);
    std::free(ui->owned_items);
    std::free(ui->owned_view_labels);
    std::free(ui->owned_view_values);
    std::free(ui->owned_confirm_texts);
    std::free(ui);
}

// ---- The current page ----

bool section_valid(const TalvikRuntimeUi *ui) { return ui->section < ui->section_count; }

// Whether path lies at or below the current section and folder path; prefix_len is their length.
bool under_current_page(const TalvikRuntimeUi *ui, const char *path, size_t *prefix_len)
{
    // The caller must have checked section_valid first, because the section index is used
    // unchecked here.
    const char *name = ui->sections[ui->section];
    const size_t name_len = std::strlen(name);
    const size_t folder_len = std::strlen(ui->path);
    if (std::strncmp(path, name, name_len) != 0) return false;
    if (folder_len) {
        // The "/" is tested first, so the text after it can be read. Section "Video" with folder
        // path "HUD" gives a prefix length of 5 + 1 + 3 = 9.
        if (path[name_len] != '/' || std::strncmp(path + name_len + 1, ui->path, folder_len) != 0) return false;
        *prefix_len = name_len + 1 + folder_len;
    } else {
        *prefix_len = name_len;
    }
    // The match must end at a component boundary; otherwise section "Video" would also claim
    // "Video2/HUD", whose byte 5 is "2".
    return path[*prefix_len] == '\0' || path[*prefix_len] == '/';
}

// Points into the item's own section string and runs on past the folder name, so readers must
// limit themselves to name_len bytes.
const char *entry_name(const TalvikRuntimeUi *ui, const TalvikRuntimeUiPageEntry &entry)
{
    return item_path(ui->desc.items[entry.item]) + entry.name_offset;
}

// Checks the entries gathered so far, which lets rebuild_page list a folder once however many
// items lie below it.
bool folder_listed(const TalvikRuntimeUi *ui, const char *name, size_t len)
{
    for (size_t i = 0; i < ui->page_count; ++i) {
        const TalvikRuntimeUiPageEntry &entry = ui->page[i];
        if (entry.is_folder && entry.name_len == len && std::memcmp(entry_name(ui, entry), name, len) == 0)
            return true;
    }
    return false;
}

// Makes one pass in item order: an item exactly at the current location becomes a row, and deeper
// ones collapse into a folder row at their first occurrence. In section "Video", the paths
// "Video", "Video/HUD" and "Video/HUD/Clock" give two rows, the item and the folder "HUD". Each
// item adds at most one entry, so the page array cannot overflow.
void rebuild_page(TalvikRuntimeUi *ui)
{
    // Reset before the scan, because folder_listed searches the first page_count entries.
    ui->page_count = 0;
    ui->page_dirty = 0;
    if (!section_valid(ui)) return;
    for (size_t i = 0; i < ui->desc.item_count; ++i) {
        const char *path = item_path(ui->desc.items[i]);
        size_t prefix_len = 0;
        if (!path_valid(path) || !under_current_page(ui, path, &prefix_len)) continue;
        TalvikRuntimeUiPageEntry entry = {static_cast<u32>(i), 0, 0, 0};
        if (path[prefix_len] == '/') {
            const char *folder = path + prefix_len + 1;
            const size_t len = component_len(folder);
            if (folder_listed(ui, folder, len)) continue;
            // The entry keeps the index of the first item below the folder and locates the name in
            // its path: "Video/HUD/Clock" in section "Video" gives offset 6 and length 3.
            entry = {static_cast<u32>(i), 1, static_cast<u32>(prefix_len + 1), static_cast<u32>(len)};
        }
        ui->page[ui->page_count++] = entry;
    }
}

// Must run before page or page_count is read, since navigation only marks the page dirty and
// leaves the rebuild to the next reader.
void ensure_page(TalvikRuntimeUi *ui)
{
    if (ui->page_dirty) rebuild_page(ui);
}

void page_changed(TalvikRuntimeUi *ui) { ui->page_dirty = 1; }

// Null means a folder entry, whose item index serves only to find the folder's name.
const TalvikRuntimeUiItem *entry_item(const TalvikRuntimeUi *ui, const TalvikRuntimeUiPageEntry &entry)
{
    return entry.is_folder ? nullptr : &ui->desc.items[entry.item];
}

// A folder always counts as selectable; an item only when the owner enables it.
bool entry_selectable(const TalvikRuntimeUi *ui, size_t n)
{
    const TalvikRuntimeUiItem *item = entry_item(ui, ui->page[n]);
    return !item || talvik_runtime_ui_item_enabled(ui, item);
}

bool skips_disabled(const TalvikRuntimeUi *ui) { return (ui->desc.nav_flags & TALVIK_RUNTIME_UI_NAV_SKIP_DISABLED) != 0; }

// Without the skip flag this is row 0. With it, row 0 is also the fallback when nothing is
// selectable, so the selection can rest on a disabled item; adjust_current checks for that again.
void select_first_row(TalvikRuntimeUi *ui)
{
    ui->row = 0;
    if (!section_valid(ui)) return;
    ensure_page(ui);
    for (size_t n = 0; n < ui->page_count; ++n) {
        if (!skips_disabled(ui) || entry_selectable(ui, n)) {
            ui->row = n;
            return;
        }
    }
}

// Keeps the section index, so the section list still highlights the section last used.
void clear_location(TalvikRuntimeUi *ui)
{
    ui->path[0] = '\0';
    ui->in_section = 0;
    ui->row = 0;
    ui->depth = 0;
    page_changed(ui);
}

// ---- Status ----

void show_status(TalvikRuntimeUi *ui, const char *text, int frames)
{
    psx_copy_text(ui->status, sizeof ui->status, text);
    // An empty text gets no display time, whatever duration was asked for.
    ui->status_frames = ui->status[0] ? frames : 0;
    ui->status_age = 0.0f;
    // Any new status withdraws a pending confirmation, because its prompt is no longer on screen.
    // talvik_runtime_ui_confirm therefore sets confirm_item after this call.
    ui->confirm_item = nullptr;
    ++ui->status_serial;
}

// Leaves confirm_item alone; a confirmation whose prompt has run out is refused by the
// status_frames test in talvik_runtime_ui_confirm.
void clear_status(TalvikRuntimeUi *ui)
{
    ui->status[0] = '\0';
    ui->status_frames = 0;
    ui->status_age = 0.0f;
}

// ---- Navigation ----

void move_section(TalvikRuntimeUi *ui, int delta)
{
    if (ui->section_count == 0) return;
    const size_t count = ui->section_count;
    // Adding count before delta makes the unsigned sum work for -1: with 4 sections, moving up
    // from 0 gives (0 + 4 - 1) % 4 = 3.
    ui->section = (ui->section % count + count + static_cast<size_t>(delta)) % count;
}

void move_row(TalvikRuntimeUi *ui, int delta)
{
    ensure_page(ui);
    const size_t count = ui->page_count;
    if (count == 0) return;
    // A row beyond the end of the page restarts from the first one.
    size_t row = ui->row < count ? ui->row : 0;
    // Tries at most count rows, the last of them being the starting row when delta is -1 or 1. If
    // none is selectable, the selection stays put.
    for (size_t turn = 0; turn < count; ++turn) {
        row = (row + count + static_cast<size_t>(delta)) % count;
        if (!skips_disabled(ui) || entry_selectable(ui, row)) {
            ui->row = row;
            return;
        }
    }
}

// Undoes one level per press: folder to parent, section page to section list, section list to
// closed menu.
void go_back(TalvikRuntimeUi *ui)
{
    if (!ui->in_section) {
        talvik_runtime_ui_close(ui);
    } else if (ui->path[0]) {
        talvik_runtime_ui_leave_folder(ui);
    } else {
        ui->in_section = 0;
        ui->row = 0;
    }
}

// ---- Value changes ----

long long positive_mod(long long value, long long count) { return ((value % count) + count) % count; }

// Both conditions matter: a choice item without labels is treated as a plain range from min to max
// and shown as a number.
bool has_labels(const TalvikRuntimeUiItem &item) { return item.choices && item.choice_count > 0; }

// The next value of a choice item, wrapping; false when it has no choices.
bool next_choice(const TalvikRuntimeUiItem &item, int value, int direction, long long *next)
{
    // Widened before subtracting, so a range as wide as s32 allows cannot overflow. Without labels
    // the value wraps inside the range: with min 1 and max 3, going right from 3 gives 1 and going
    // left from 1 gives 3.
    const long long count = has_labels(item) ? static_cast<long long>(item.choice_count)
                                             : static_cast<long long>(item.max) - item.min + 1;
    // Catches max below min, and keeps the modulo from dividing by zero.
    if (count < 1) return false;
    if (has_labels(item) && item.choice_values) {
        // A current value missing from choice_values is treated as the first label, so right leads
        // to the second label and left to the last.
        long long index = 0;
        for (long long i = 0; i < count; ++i)
            if (item.choice_values[i] == value) {
                index = i;
                break;
            }
        *next = item.choice_values[positive_mod(index + direction, count)];
        return true;
    }
    *next = item.min + positive_mod(static_cast<long long>(value) - item.min + direction, count);
    return true;
}

// Stops at the limits instead of wrapping. With min 0, max 10 and step 4, right from 8 gives 10,
// and left from there gives 6, so values need not stay on multiples of the step. The arithmetic is
// 64-bit, so the sum cannot overflow before clamping.
long long next_integer(const TalvikRuntimeUiItem &item, int value, int direction)
{
    const long long step = item.step < 1 ? 1 : item.step;
    long long next = value + direction * step;
    if (next < item.min) next = item.min;
    if (next > item.max) next = item.max;
    return next;
}

// Works from a value freshly read through get, and gives up without a status when a callback is
// absent, the read fails or set refuses.
void change_value(TalvikRuntimeUi *ui, const TalvikRuntimeUiItem &item, int direction, int repeat)
{
    int value = 0;
    if (!ui->desc.set || !ui->desc.get || !ui->desc.get(ui->desc.user, &item, &value)) return;
    long long next = 0;
    if (item.kind == TALVIK_RUNTIME_UI_TOGGLE) {
        // A held key would make a toggle flicker; choices and integers do follow key repeat.
        if (repeat) return;
        next = value ? 0 : 1;
    } else if (item.kind == TALVIK_RUNTIME_UI_CHOICE) {
        if (!next_choice(item, value, direction, &next)) return;
    } else {
        next = next_integer(item, value, direction);
    }
    // Reached at an integer's limit or with a single choice: nothing is written, no "Saved"
    // appears and changed is not called.
    if (next == value) return;
    // Taken before set runs, so a status shown inside the callback can be recognised by the
    // advanced serial.
    const u32 serial = ui->status_serial;
    if (!ui->desc.set(ui->desc.user, &item, static_cast<int>(next))) return;
    // A set callback that showed a message of its own keeps it.
    if (ui->status_serial == serial) show_status(ui, "Saved", TALVIK_RUNTIME_UI_SHORT_STATUS_FRAMES);
    // Needed when show_status was skipped: a confirmation started inside the set callback would
    // otherwise stay pending.
    ui->confirm_item = nullptr;
    if (ui->desc.changed) ui->desc.changed(ui->desc.user);
}

// Finds the prompt by the item's position in desc.items. Null means that the action runs at the
// first press, as it does when the model has no confirmation table.
const char *confirm_text(const TalvikRuntimeUi *ui, const TalvikRuntimeUiItem &item)
{
    if (!ui->owned_confirm_texts || &item < ui->desc.items || &item >= ui->desc.items + ui->desc.item_count)
        return nullptr;
    return ui->owned_confirm_texts[&item - ui->desc.items];
}

void run_action(TalvikRuntimeUi *ui, const TalvikRuntimeUiItem &item)
{
    if (!ui->desc.action) return;
    const char *prompt = confirm_text(ui, item);
    // The first press shows the prompt and ends here; a second one while the prompt is visible
    // passes and runs the action.
    if (prompt && !talvik_runtime_ui_confirm(ui, &item, prompt)) return;
    // When the callback answers 0, a status it set itself stays on screen. The model is used again
    // after a nonzero answer, so the callback must not destroy it.
    if (ui->desc.action(ui->desc.user, &item)) show_status(ui, "Done", TALVIK_RUNTIME_UI_SHORT_STATUS_FRAMES);
}

// Seeds the edit buffer with the stored text, cut to its size. From here
// talvik_runtime_ui_wants_text_input answers 1 while the menu is open; closing the menu ends the
// entry.
void start_text_entry(TalvikRuntimeUi *ui, const TalvikRuntimeUiItem &item)
{
    talvik_runtime_ui_current_text(ui, &item, ui->text, sizeof ui->text);
    ui->text_active = 1;
}

// ---- Rows ----

void value_text(const TalvikRuntimeUi *ui, const TalvikRuntimeUiItem &item, char *out, size_t cap)
{
    // Actions are answered before get is called, as they have no value to read.
    if (item.kind == TALVIK_RUNTIME_UI_ACTION) {
        psx_copy_text(out, cap, ">");
        return;
    }
    int value = 0;
    if (!ui->desc.get || !ui->desc.get(ui->desc.user, &item, &value)) {
        psx_copy_text(out, cap, "?");
        return;
    }
    if (item.kind == TALVIK_RUNTIME_UI_TOGGLE) {
        psx_copy_text(out, cap, value ? "On" : "Off");
        return;
    }
    if (item.kind == TALVIK_RUNTIME_UI_CHOICE && has_labels(item)) {
        // Stays -1 when no entry of choice_values matches, which leads to "?" below.
        long long index = -1;
        if (item.choice_values) {
            for (size_t i = 0; i < item.choice_count && index < 0; ++i)
                if (item.choice_values[i] == value) index = static_cast<long long>(i);
        } else {
            // Without a value table the labels count up from min: with min 1, value 3 selects
            // label index 2. A value outside the labels fails the range check that follows.
            index = static_cast<long long>(value) - item.min;
        }
        const bool known = index >= 0 && index < static_cast<long long>(item.choice_count);
        psx_copy_text(out, cap, known ? item.choices[index] : "?");
        return;
    }
    // Serves integers and also choices without labels.
    std::snprintf(out, cap, "%d", value);
}

} // namespace

// ---- Life cycle ----

TalvikRuntimeUi *talvik_runtime_ui_create(const TalvikRuntimeUiDesc *desc)
{
    if (!desc || !desc->items || desc->item_count == 0) return nullptr;
    auto *ui = static_cast<TalvikRuntimeUi *>(ui_alloc_zeroed(1, sizeof(TalvikRuntimeUi)));
    if (!ui) return nullptr;
    // A shallow copy: the strings, the items and the user pointer still belong to the owner and
    // must outlive the model.
    ui->desc = *desc;
    ui->dim = kDefaultDim;
    ui->opacity = 1.0f;
    ui->page_dirty = 1;
    // Both arrays are sized for the worst case, one section or one page entry per item, so they
    // never have to grow.
    ui->sections = static_cast<char **>(ui_alloc_zeroed(desc->item_count, sizeof(char *)));
    ui->page = static_cast<TalvikRuntimeUiPageEntry *>(ui_alloc_zeroed(desc->item_count, sizeof(TalvikRuntimeUiPageEntry)));
    if (!ui->sections || !ui->page || !collect_sections(ui)) {
        free_model(ui);
        return nullptr;
    }
    return ui;
}

void talvik_runtime_ui_destroy(TalvikRuntimeUi *ui)
{
    if (!ui) return;
    // Called before anything is freed, so the callback can still query the model.
    if (ui->open && ui->desc.visibility) ui->desc.visibility(ui->desc.user, 0);
    free_model(ui);
}

int talvik_runtime_ui_is_open(const TalvikRuntimeUi *ui) { return ui && ui->open; }

void talvik_runtime_ui_open(TalvikRuntimeUi *ui)
{
    if (!ui) return;
    // Done even when the menu is already open: a second call returns to the section list without
    // reporting visibility again.
    clear_location(ui);
    if (ui->open) return;
    // Set before the callback, which then sees an open menu; a nested open call returns at the
    // check above.
    ui->open = 1;
    if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 1);
}

// Every close passes here, so visibility (user, 0) is called once per opening.
void talvik_runtime_ui_close(TalvikRuntimeUi *ui)
{
    if (!ui) return;
    ui->text_active = 0;
    // A pending prompt is withdrawn, so a press after reopening cannot complete an old
    // confirmation. An ordinary status is kept.
    if (ui->confirm_item) {
        ui->confirm_item = nullptr;
        clear_status(ui);
    }
    if (!ui->open) return;
    // Cleared before the callback, so that a nested close returns at the check above.
    ui->open = 0;
    ui->in_section = 0;
    ui->path[0] = '\0';
    ui->depth = 0;
    page_changed(ui);
    if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 0);
}

// Selects the section's top page but does not open the menu; talvik_runtime_ui_open_section does
// both.
void talvik_runtime_ui_enter_section(TalvikRuntimeUi *ui, size_t index)
{
    if (!ui || index >= ui->section_count) return;
    ui->section = index;
    ui->path[0] = '\0';
    ui->in_section = 1;
    ui->depth = 0;
    // Must precede select_first_row, which would otherwise choose a row from the previous page.
    page_changed(ui);
    select_first_row(ui);
}

int talvik_runtime_ui_open_section(TalvikRuntimeUi *ui, const char *name)
{
    if (!ui || !name) return 0;
    size_t index = 0;
    while (index < ui->section_count && std::strcmp(ui->sections[index], name) != 0) ++index;
    // An unknown name leaves the location and the open state untouched. "Video/HUD" is unknown
    // too, because section names hold only the first component.
    if (index == ui->section_count) return 0;
    clear_location(ui);
    if (!ui->open) {
        ui->open = 1;
        if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 1);
    }
    talvik_runtime_ui_enter_section(ui, index);
    return 1;
}

void talvik_runtime_ui_leave_section(TalvikRuntimeUi *ui)
{
    if (ui) clear_location(ui);
}

// ---- Input ----

int talvik_runtime_ui_handle_input(TalvikRuntimeUi *ui, int code, int pressed, int repeat)
{
    if (!ui) return 0;
    if (!ui->open) {
        // While closed, the model takes only a fresh press of the toggle code; everything else
        // answers 0 and is left to the caller.
        if (code != TALVIK_RUNTIME_UI_INPUT_TOGGLE || !pressed || repeat) return 0;
        talvik_runtime_ui_open(ui);
        return 1;
    }
    // Releases are taken without effect while the menu is open.
    if (!pressed) return 1;
    switch (code) {
    case TALVIK_RUNTIME_UI_INPUT_TOGGLE:
        if (!repeat) talvik_runtime_ui_close(ui);
        break;
    case TALVIK_RUNTIME_UI_INPUT_BACK:
        if (!repeat) go_back(ui);
        break;
    case TALVIK_RUNTIME_UI_INPUT_UP:
    case TALVIK_RUNTIME_UI_INPUT_DOWN: {
        const int delta = code == TALVIK_RUNTIME_UI_INPUT_UP ? -1 : 1;
        if (ui->in_section)
            move_row(ui, delta);
        else
            move_section(ui, delta);
        break;
    }
    // On a page, accept acts as a step to the right with activation, so it also advances toggles,
    // choices and integers. In the section list it enters the highlighted section.
    case TALVIK_RUNTIME_UI_INPUT_ACCEPT:
        if (ui->in_section)
            talvik_runtime_ui_adjust_current(ui, 1, 1, repeat);
        else if (!repeat)
            talvik_runtime_ui_enter_section(ui, ui->section);
        break;
    case TALVIK_RUNTIME_UI_INPUT_LEFT:
    case TALVIK_RUNTIME_UI_INPUT_RIGHT:
        // With activate 0, left and right change values but do not run actions, start text entry
        // or enter folders.
        if (ui->in_section) talvik_runtime_ui_adjust_current(ui, code == TALVIK_RUNTIME_UI_INPUT_LEFT ? -1 : 1, 0, repeat);
        break;
    default:
        break;
    }
    return 1;
}

void talvik_runtime_ui_adjust_current(TalvikRuntimeUi *ui, int direction, int activate, int repeat)
{
    if (!ui) return;
    ensure_page(ui);
    // Also covers an empty page, where no row exists.
    if (ui->row >= ui->page_count) return;
    const TalvikRuntimeUiItem *item = entry_item(ui, ui->page[ui->row]);
    if (!item) {
        if (activate && !repeat && ui->depth < TALVIK_RUNTIME_UI_MAX_DEPTH) talvik_runtime_ui_enter_folder(ui, ui->row);
        return;
    }
    // The selection can rest on a disabled item, so the check is made here as well as during
    // movement.
    if (!talvik_runtime_ui_item_enabled(ui, item)) return;
    switch (item->kind) {
    case TALVIK_RUNTIME_UI_ACTION:
        if (activate && !repeat) run_action(ui, *item);
        break;
    case TALVIK_RUNTIME_UI_TEXT:
        if (activate && !repeat) start_text_entry(ui, *item);
        break;
    default:
        // Any direction that is not negative counts as +1, including 0.
        change_value(ui, *item, direction < 0 ? -1 : 1, repeat);
        break;
    }
}

// ---- Items and values ----

int talvik_runtime_ui_item_enabled(const TalvikRuntimeUi *ui, const TalvikRuntimeUiItem *item)
{
    if (!ui || !item) return 0;
    return !ui->desc.enabled || ui->desc.enabled(ui->desc.user, item) != 0;
}

int talvik_runtime_ui_current_value(const TalvikRuntimeUi *ui, const TalvikRuntimeUiItem *item, int *out)
{
    if (!ui || !item || !out || !ui->desc.get) return 0;
    return ui->desc.get(ui->desc.user, item, out) != 0;
}

void talvik_runtime_ui_current_text(const TalvikRuntimeUi *ui, const TalvikRuntimeUiItem *item, char *buf, size_t cap)
{
    if (!buf || cap == 0) return;
    buf[0] = '\0';
    if (!ui || !item || !ui->desc.get_text) return;
    // A callback may have written part of a text before failing, so the buffer is blanked again.
    // The line after it bounds a text that fills the whole buffer.
    if (!ui->desc.get_text(ui->desc.user, item, buf, cap)) buf[0] = '\0';
    buf[cap - 1] = '\0';
}

int talvik_runtime_ui_commit_text(TalvikRuntimeUi *ui, const TalvikRuntimeUiItem *item, const char *text)
{
    if (!ui || !item || !text || !ui->desc.set_text) return 0;
    if (!ui->desc.set_text(ui->desc.user, item, text)) return 0;
    // Shown after set_text and before changed, so a message meant to outlast "Saved" has to be set
    // from changed.
    show_status(ui, "Saved", TALVIK_RUNTIME_UI_SHORT_STATUS_FRAMES);
    if (ui->desc.changed) ui->desc.changed(ui->desc.user);
    return 1;
}

int talvik_runtime_ui_wants_text_input(const TalvikRuntimeUi *ui) { return ui && ui->open && ui->text_active; }

void talvik_runtime_ui_set_backdrop(TalvikRuntimeUi *ui, float dim, float opacity)
{
    if (!ui) return;
    // Written so that NaN also ends at 0.
    ui->dim = dim > 0.0f ? (dim < 1.0f ? dim : 1.0f) : 0.0f;
    ui->opacity = opacity > 0.0f ? (opacity < 1.0f ? opacity : 1.0f) : 0.0f;
}

// ---- Status, confirmation and toast ----

void talvik_runtime_ui_set_status(TalvikRuntimeUi *ui, const char *text)
{
    if (ui) show_status(ui, text, TALVIK_RUNTIME_UI_STATUS_FRAMES);
}

void talvik_runtime_ui_status_tick(TalvikRuntimeUi *ui, float frames)
{
    // The negated comparison also turns away NaN, which would otherwise spoil status_age for good.
    if (!ui || ui->status_frames <= 0 || !(frames > 0.0f)) return;
    ui->status_age += frames;
    // Only whole frames are taken off and the fraction is carried over. At 0.5 frames per call,
    // the first call leaves 90 frames with age 0.5; the second reaches 1.0, leaving 89 with age 0.
    const float whole = static_cast<float>(static_cast<int>(ui->status_age));
    if (whole >= static_cast<float>(ui->status_frames)) {
        clear_status(ui);
        return;
    }
    ui->status_frames -= static_cast<int>(whole);
    ui->status_age -= whole;
}

int talvik_runtime_ui_confirm(TalvikRuntimeUi *ui, const TalvikRuntimeUiItem *item, const char *prompt)
{
    if (!ui || !item) return 0;
    const TalvikRuntimeUiItem *pending = ui->confirm_item;
    // Items are matched by id rather than by address, and a null id counts as empty, so actions
    // that ask for confirmation need distinct ids. The prompt must still have time left.
    if (pending && ui->status_frames > 0 &&
        std::strcmp(pending->id ? pending->id : "", item->id ? item->id : "") == 0) {
        // Consumed by this press, so the next one asks again.
        ui->confirm_item = nullptr;
        return 1;
    }
    // An empty prompt gets 0 frames, so a second press would not be accepted for it.
    show_status(ui, prompt ? prompt : kDefaultPrompt, TALVIK_RUNTIME_UI_STATUS_FRAMES);
    ui->confirm_item = item;
    return 0;
}

void talvik_runtime_ui_set_toast(TalvikRuntimeUi *ui, const char *title, const char *body)
{
    if (!ui) return;
    // The toast is independent of the status and its countdown, and of whether the menu is open;
    // setting both texts empty hides it.
    psx_copy_text(ui->toast_title, sizeof ui->toast_title, title);
    psx_copy_text(ui->toast_body, sizeof ui->toast_body, body);
}

int talvik_runtime_ui_toast_visible(const TalvikRuntimeUi *ui)
{
    return ui && (ui->toast_title[0] || ui->toast_body[0]);
}

// ---- Sections and pages ----

size_t talvik_runtime_ui_section_item_count(const TalvikRuntimeUi *ui, size_t section)
{
    if (!ui || section >= ui->section_count) return 0;
    size_t count = 0;
    for (size_t i = 0; i < ui->desc.item_count; ++i) {
        const char *own = ui->desc.items[i].section;
        if (own && std::strcmp(own, ui->sections[section]) == 0) ++count;
    }
    return count;
}

const TalvikRuntimeUiItem *talvik_runtime_ui_section_item(const TalvikRuntimeUi *ui, size_t section, size_t n)
{
    if (!ui || section >= ui->section_count) return nullptr;
    for (size_t i = 0; i < ui->desc.item_count; ++i) {
        const char *own = ui->desc.items[i].section;
        // n is decremented only for items that match, so n = 2 passes over two matches and returns
        // the third.
        if (own && std::strcmp(own, ui->sections[section]) == 0 && n-- == 0) return &ui->desc.items[i];
    }
    return nullptr;
}

size_t talvik_runtime_ui_page_entry_count(TalvikRuntimeUi *ui)
{
    if (!ui) return 0;
    ensure_page(ui);
    return ui->page_count;
}

const TalvikRuntimeUiItem *talvik_runtime_ui_page_entry(TalvikRuntimeUi *ui, size_t n, char *name, size_t cap)
{
    // Cleared first so a caller can tell the null results apart: with room for at least one
    // character, a folder leaves a non-empty name and an invalid n leaves it empty.
    if (name && cap) name[0] = '\0';
    if (!ui) return nullptr;
    ensure_page(ui);
    if (n >= ui->page_count) return nullptr;
    const TalvikRuntimeUiPageEntry &entry = ui->page[n];
    if (!entry.is_folder) return &ui->desc.items[entry.item];
    copy_span(name, cap, entry_name(ui, entry), entry.name_len);
    return nullptr;
}

int talvik_runtime_ui_enter_folder(TalvikRuntimeUi *ui, size_t n)
{
    if (!ui || ui->depth >= TALVIK_RUNTIME_UI_MAX_DEPTH) return 0;
    ensure_page(ui);
    if (n >= ui->page_count || !ui->page[n].is_folder) return 0;
    const TalvikRuntimeUiPageEntry &entry = ui->page[n];
    const size_t path_len = std::strlen(ui->path);
    // Length of the new path, with a separator only below another folder: "HUD" plus "Clock" gives
    // 3 + 1 + 5 = 9, and the name is copied to offset 4.
    const size_t joined = path_len + (path_len ? 1 : 0) + entry.name_len;
    // Refused before anything is written, so the current location stays intact.
    if (joined > TALVIK_RUNTIME_UI_PATH_MAX) return 0;
    if (path_len) ui->path[path_len] = '/';
    std::memcpy(ui->path + joined - entry.name_len, entry_name(ui, entry), entry.name_len);
    ui->path[joined] = '\0';
    // Remembers the row for talvik_runtime_ui_leave_folder. The depth check at the top keeps this
    // index inside folder_rows.
    ui->folder_rows[ui->depth++] = n;
    page_changed(ui);
    select_first_row(ui);
    return 1;
}

int talvik_runtime_ui_leave_folder(TalvikRuntimeUi *ui)
{
    if (!ui || !ui->path[0]) return 0;
    // Cuts off the last component: "HUD/Clock" becomes "HUD", and "HUD" becomes empty, which is
    // the section's top page.
    char *slash = std::strrchr(ui->path, '/');
    *(slash ? slash : ui->path) = '\0';
    size_t row = 0;
    if (ui->depth > 0) {
        --ui->depth;
        row = ui->folder_rows[ui->depth];
        ui->folder_rows[ui->depth] = 0;
    }
    // Pages are rebuilt in the same item order, so the saved index selects the folder just left.
    ui->row = row;
    page_changed(ui);
    return 1;
}

void talvik_runtime_ui_page_title(const TalvikRuntimeUi *ui, char *out, size_t cap)
{
    if (!out || cap == 0) return;
    out[0] = '\0';
    if (!ui || !section_valid(ui)) return;
    size_t len = 0;
    // Room for at least three more characters and the terminator stays free.
    const auto put = [&](const char *text) {
        // With cap 16 the text stops at 12 characters; a cap of 4 or less yields an empty title.
        for (; *text && len + 4 < cap; ++text) out[len++] = *text;
        out[len] = '\0';
    };
    put(ui->sections[ui->section]);
    if (!ui->path[0]) return;
    put(" > ");
    // Passing one character at a time keeps names and separators under the same length limit.
    for (const char *c = ui->path; *c; ++c) {
        const char one[2] = {*c, '\0'};
        put(*c == '/' ? " > " : one);
    }
}

// ---- The view ----

size_t talvik_runtime_ui_view_row_count(TalvikRuntimeUi *ui)
{
    if (!ui) return 0;
    // Rows are sections or page entries depending on in_section, and the selected row and the row
    // contents switch on the same flag, so an index is valid only for the view it was taken from.
    return ui->in_section ? talvik_runtime_ui_page_entry_count(ui) : ui->section_count;
}

size_t talvik_runtime_ui_view_selected_row(const TalvikRuntimeUi *ui)
{
    if (!ui) return 0;
    return ui->in_section ? ui->row : ui->section;
}

// Answers 0 for a row that does not exist. The output is reset first, so a section or folder row
// has a null item and an empty value and counts as enabled.
int talvik_runtime_ui_view_row(TalvikRuntimeUi *ui, size_t n, TalvikRuntimeUiRow *out)
{
    if (!ui || !out) return 0;
    *out = TalvikRuntimeUiRow{};
    out->enabled = 1;
    if (!ui->in_section) {
        if (n >= ui->section_count) return 0;
        psx_copy_text(out->label, sizeof out->label, ui->sections[n]);
        return 1;
    }
    ensure_page(ui);
    if (n >= ui->page_count) return 0;
    const TalvikRuntimeUiItem *item = talvik_runtime_ui_page_entry(ui, n, out->label, sizeof out->label);
    // A folder row: its label was already filled in by the call above.
    if (!item) return 1;
    out->item = item;
    psx_copy_text(out->label, sizeof out->label, item->label);
    out->enabled = talvik_runtime_ui_item_enabled(ui, item);
    // Text items are read through get_text; the other kinds go through value_text.
    if (item->kind == TALVIK_RUNTIME_UI_TEXT)
        talvik_runtime_ui_current_text(ui, item, out->value, sizeof out->value);
    else
        value_text(ui, *item, out->value, sizeof out->value);
    return 1;
}
