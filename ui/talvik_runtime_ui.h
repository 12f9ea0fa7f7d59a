/* The in-game settings menu as a model: items grouped into sections and nested folders, a
 * selection, an open/closed state, a one-line status, a two-step confirmation for dangerous
 * actions, a text-entry buffer, a backdrop and a toast. The model never stores setting values: it
 * reads and writes them through its owner's callbacks, and every renderer (software, ImGui) draws
 * the same model. Input arrives as seven abstract codes, so keyboard, gamepad and debug commands
 * drive it alike.
 *
 * The model has no lock: its owner serialises every call, rendering included. All functions take
 * a null model and then do nothing (or answer 0). Nothing is allocated after creation. Plain C. */
#ifndef PSX_TALVIK_RUNTIME_UI_H
#define PSX_TALVIK_RUNTIME_UI_H

#include "core/psx_types.h"

#include <stddef.h>

PSX_EXTERN_C_BEGIN

/* Input codes; each input carries a pressed and a repeat (key auto-repeat) flag. */
enum {
    TALVIK_RUNTIME_UI_INPUT_TOGGLE = 0,
    TALVIK_RUNTIME_UI_INPUT_BACK = 1,
    TALVIK_RUNTIME_UI_INPUT_UP = 2,
    TALVIK_RUNTIME_UI_INPUT_DOWN = 3,
    TALVIK_RUNTIME_UI_INPUT_LEFT = 4,
    TALVIK_RUNTIME_UI_INPUT_RIGHT = 5,
    TALVIK_RUNTIME_UI_INPUT_ACCEPT = 6
};

/* Item kinds. */
enum {
    TALVIK_RUNTIME_UI_TOGGLE = 0,
    TALVIK_RUNTIME_UI_INTEGER = 1,
    TALVIK_RUNTIME_UI_CHOICE = 2,
    TALVIK_RUNTIME_UI_ACTION = 3,
    TALVIK_RUNTIME_UI_TEXT = 4
};

/* nav_flags bit 0: moving the selection skips disabled items. */
#define TALVIK_RUNTIME_UI_NAV_SKIP_DISABLED 0x01u

#define TALVIK_RUNTIME_UI_MAX_DEPTH 8
#define TALVIK_RUNTIME_UI_PATH_MAX 191
#define TALVIK_RUNTIME_UI_STATUS_SIZE 160
#define TALVIK_RUNTIME_UI_TEXT_SIZE 128
#define TALVIK_RUNTIME_UI_TOAST_TITLE_SIZE 96
#define TALVIK_RUNTIME_UI_TOAST_BODY_SIZE 320
#define TALVIK_RUNTIME_UI_ROW_TEXT_SIZE 96

/* How long the model's own statuses last, in frames: "Saved" and "Done" 90, prompts and the
 * owner's statuses 180. */
#define TALVIK_RUNTIME_UI_SHORT_STATUS_FRAMES 90
#define TALVIK_RUNTIME_UI_STATUS_FRAMES 180

/* One menu entry; the owner keeps the array alive as long as the model. */
typedef struct TalvikRuntimeUiItem {
    const char *id;      /* stable key ("display.fullscreen"); callbacks dispatch on it */
    const char *section; /* "Section" or "Section/Folder/..."; null or empty means "Settings" */
    const char *label;   /* row text; null shows as empty */
    const char *help;    /* footer help while selected; null or empty gives the default footer */
    u32 kind;            /* TALVIK_RUNTIME_UI_TOGGLE ... TALVIK_RUNTIME_UI_TEXT */
    s32 min;             /* integer and choice kinds */
    s32 max;
    s32 step;                  /* integer kind; below 1 counts as 1 */
    const char *const *choices; /* labels of the choice kind */
    size_t choice_count;
    const s32 *choice_values; /* value of each label, or null: label i has value min + i */
} TalvikRuntimeUiItem;

typedef struct TalvikRuntimeUiDesc {
    const char *title;    /* null shows "Settings" */
    const char *subtitle; /* the owner may rewrite the text it points to */
    const TalvikRuntimeUiItem *items;
    size_t item_count;
    void *user; /* first argument of every callback */
    /* Reads a value; 0 = unavailable. */
    int (*get)(void *user, const TalvikRuntimeUiItem *item, int *out);
    /* Writes a value; 0 = refused. */
    int (*set)(void *user, const TalvikRuntimeUiItem *item, int value);
    /* Runs an action; nonzero = done. */
    int (*action)(void *user, const TalvikRuntimeUiItem *item);
    /* 0 greys the item out and blocks changes; null = all enabled. */
    int (*enabled)(void *user, const TalvikRuntimeUiItem *item);
    /* After every successful set or text commit. */
    void (*changed)(void *user);
    /* When the menu opens (1) and closes (0). */
    void (*visibility)(void *user, int open);
    int (*get_text)(void *user, const TalvikRuntimeUiItem *item, char *buf, size_t cap);
    int (*set_text)(void *user, const TalvikRuntimeUiItem *item, const char *text);
    const char *platform;    /* selects the colour theme, e.g. "psx" */
    const char *accept_hint; /* footer button names, e.g. "Enter / Cross" */
    const char *back_hint;   /* e.g. "Esc / Circle" */
    u32 layout_flags;        /* bit 0: the ImGui renderer's large touch layout */
    u8 nav_flags;            /* TALVIK_RUNTIME_UI_NAV_SKIP_DISABLED */
} TalvikRuntimeUiDesc;

/* One entry of the current page: an item, or a folder whose name is name_len bytes of the first
 * item's section path from name_offset. */
typedef struct TalvikRuntimeUiPageEntry {
    u32 item;
    u32 is_folder;
    u32 name_offset;
    u32 name_len;
} TalvikRuntimeUiPageEntry;

typedef struct TalvikRuntimeUi {
    TalvikRuntimeUiDesc desc;
    char **sections; /* owned names, in order of first appearance */
    size_t section_count;
    size_t section; /* current section index */
    size_t row;     /* selected row on the current page */
    int open;
    int in_section; /* 0: the list of sections is shown; 1: a section's page */
    char path[TALVIK_RUNTIME_UI_PATH_MAX + 1]; /* folders below the section, joined by "/" */
    int depth;
    size_t folder_rows[TALVIK_RUNTIME_UI_MAX_DEPTH]; /* per level, the row the folder was entered from */
    char status[TALVIK_RUNTIME_UI_STATUS_SIZE];
    int status_frames;  /* frames the status is still shown (renderers count it down) */
    float status_age;   /* fraction of a frame already consumed */
    u32 status_serial;  /* advances with every status set, so a set callback's own message is seen */
    const TalvikRuntimeUiItem *confirm_item; /* the action waiting for its second press */
    int text_active;
    char text[TALVIK_RUNTIME_UI_TEXT_SIZE];
    float dim;     /* backdrop darkness 0..1 */
    float opacity; /* panel opacity 0..1 */
    char toast_title[TALVIK_RUNTIME_UI_TOAST_TITLE_SIZE];
    char toast_body[TALVIK_RUNTIME_UI_TOAST_BODY_SIZE];
    /* The current page, rebuilt when page_dirty is set (capacity item_count). */
    TalvikRuntimeUiPageEntry *page;
    size_t page_count;
    int page_dirty;
    /* Filled only by the standard builder, and freed with the model. */
    TalvikRuntimeUiItem *owned_items;
    const char **owned_view_labels;
    s32 *owned_view_values;
    const char **owned_confirm_texts; /* indexed like the items; null entries need no confirmation */
} TalvikRuntimeUi;

/* A renderer-neutral view of one row on screen. */
typedef struct TalvikRuntimeUiRow {
    const TalvikRuntimeUiItem *item; /* null for a section or folder row */
    char label[TALVIK_RUNTIME_UI_ROW_TEXT_SIZE];
    char value[TALVIK_RUNTIME_UI_ROW_TEXT_SIZE];
    int enabled;
} TalvikRuntimeUiRow;

/* Null for a null description, no items, or when memory runs out. Closed; dim 150/255, opacity 1. */
TalvikRuntimeUi *talvik_runtime_ui_create(const TalvikRuntimeUiDesc *desc);
/* Calls visibility (user, 0) when open; frees the model and what it owns, never the owner's items. */
void talvik_runtime_ui_destroy(TalvikRuntimeUi *ui);

int talvik_runtime_ui_is_open(const TalvikRuntimeUi *ui);
/* Shows the section list, highlighting the section last used. */
void talvik_runtime_ui_open(TalvikRuntimeUi *ui);
void talvik_runtime_ui_close(TalvikRuntimeUi *ui);
void talvik_runtime_ui_enter_section(TalvikRuntimeUi *ui, size_t index);
/* Opens the menu on the section of exactly that name; 0 when there is none. */
int talvik_runtime_ui_open_section(TalvikRuntimeUi *ui, const char *name);
void talvik_runtime_ui_leave_section(TalvikRuntimeUi *ui);

/* 1 when the model took the input. */
int talvik_runtime_ui_handle_input(TalvikRuntimeUi *ui, int code, int pressed, int repeat);
/* Changes (direction -1/+1) or activates the selected entry. */
void talvik_runtime_ui_adjust_current(TalvikRuntimeUi *ui, int direction, int activate, int repeat);

int talvik_runtime_ui_item_enabled(const TalvikRuntimeUi *ui, const TalvikRuntimeUiItem *item);
/* get's answer as 0/1, the value in out. */
int talvik_runtime_ui_current_value(const TalvikRuntimeUi *ui, const TalvikRuntimeUiItem *item, int *out);
/* The item's text through get_text, blank when it fails; always terminated. */
void talvik_runtime_ui_current_text(const TalvikRuntimeUi *ui, const TalvikRuntimeUiItem *item, char *buf, size_t cap);
/* Stores an edited text; 1 when set_text accepted it. */
int talvik_runtime_ui_commit_text(TalvikRuntimeUi *ui, const TalvikRuntimeUiItem *item, const char *text);
int talvik_runtime_ui_wants_text_input(const TalvikRuntimeUi *ui);
void talvik_runtime_ui_set_backdrop(TalvikRuntimeUi *ui, float dim, float opacity);
/* An owner's status: 180 frames, an empty one 0. Cancels a pending confirmation. */
void talvik_runtime_ui_set_status(TalvikRuntimeUi *ui, const char *text);
/* Counts the status down by that many (possibly fractional) frames; the renderers call it. */
void talvik_runtime_ui_status_tick(TalvikRuntimeUi *ui, float frames);
/* 1 when item's confirmation is pending and its prompt still shown (consumed); otherwise shows
 * prompt (null: "Press again to confirm"), remembers item and answers 0. */
int talvik_runtime_ui_confirm(TalvikRuntimeUi *ui, const TalvikRuntimeUiItem *item, const char *prompt);
void talvik_runtime_ui_set_toast(TalvikRuntimeUi *ui, const char *title, const char *body);
int talvik_runtime_ui_toast_visible(const TalvikRuntimeUi *ui);

/* Items whose section is exactly the section's name (folder items not counted). */
size_t talvik_runtime_ui_section_item_count(const TalvikRuntimeUi *ui, size_t section);
const TalvikRuntimeUiItem *talvik_runtime_ui_section_item(const TalvikRuntimeUi *ui, size_t section, size_t n);

size_t talvik_runtime_ui_page_entry_count(TalvikRuntimeUi *ui);
/* The item of entry n, or null for a folder (its name copied into name) or an invalid n. */
const TalvikRuntimeUiItem *talvik_runtime_ui_page_entry(TalvikRuntimeUi *ui, size_t n, char *name, size_t cap);
int talvik_runtime_ui_enter_folder(TalvikRuntimeUi *ui, size_t n);
int talvik_runtime_ui_leave_folder(TalvikRuntimeUi *ui);
/* "Section > Folder > ...", kept at least 4 characters short of cap. */
void talvik_runtime_ui_page_title(const TalvikRuntimeUi *ui, char *out, size_t cap);

/* What is on screen: the sections outside a section, else the page entries. */
size_t talvik_runtime_ui_view_row_count(TalvikRuntimeUi *ui);
size_t talvik_runtime_ui_view_selected_row(const TalvikRuntimeUi *ui);
int talvik_runtime_ui_view_row(TalvikRuntimeUi *ui, size_t n, TalvikRuntimeUiRow *out);

/* ---- Drawing ---- */

/* Draws the menu (and the toast) over the ARGB8888 pixels already in the buffer; stride in bytes.
 * Nothing for a null model or buffer, an empty size, or a stride that is not a whole row of pixels.
 * Counts the status down by one frame per call. */
void talvik_runtime_ui_render_argb8888(TalvikRuntimeUi *ui, u32 *pixels, int width, int height, int stride);

/* ---- The standard settings items ---- */

/* Standard item flags. */
#define TALVIK_RUNTIME_UI_STD_FULLSCREEN 0x1ull
#define TALVIK_RUNTIME_UI_STD_WINDOW_SCALE 0x2ull
#define TALVIK_RUNTIME_UI_STD_VIEW_MODE 0x4ull
#define TALVIK_RUNTIME_UI_STD_WIDESCREEN_HUD 0x8ull
#define TALVIK_RUNTIME_UI_STD_INTEGER_SCALE 0x10ull
#define TALVIK_RUNTIME_UI_STD_LINEAR_FILTER 0x20ull
#define TALVIK_RUNTIME_UI_STD_TEXTURE_FILTER 0x40ull
#define TALVIK_RUNTIME_UI_STD_RESOLUTION_SCALE 0x80ull
#define TALVIK_RUNTIME_UI_STD_COLOR_CORRECTION 0x100ull
#define TALVIK_RUNTIME_UI_STD_LCD_GHOSTING 0x200ull
#define TALVIK_RUNTIME_UI_STD_AUDIO_ENABLED 0x400ull
#define TALVIK_RUNTIME_UI_STD_AUDIO_VOLUME 0x800ull
#define TALVIK_RUNTIME_UI_STD_RESUME 0x1000ull
#define TALVIK_RUNTIME_UI_STD_SAVE_STATE 0x2000ull
#define TALVIK_RUNTIME_UI_STD_LOAD_STATE 0x4000ull
#define TALVIK_RUNTIME_UI_STD_RESET 0x8000ull
#define TALVIK_RUNTIME_UI_STD_FMV_FILTER 0x10000ull
#define TALVIK_RUNTIME_UI_STD_RETURN_TO_LAUNCHER 0x20000ull
#define TALVIK_RUNTIME_UI_STD_QUIT 0x40000ull
#define TALVIK_RUNTIME_UI_STD_MENU_BACKDROP 0x80000ull /* two items: dimming and opacity */
#define TALVIK_RUNTIME_UI_STD_PAUSE_IN_MENU 0x100000ull
#define TALVIK_RUNTIME_UI_STD_STATE_SLOT 0x200000ull

/* view_modes bits: "16:9 fixed" and "Adaptive" ("Native" is always offered). */
#define TALVIK_RUNTIME_UI_VIEW_WIDE 0x2u
#define TALVIK_RUNTIME_UI_VIEW_ADAPTIVE 0x4u

typedef struct TalvikRuntimeUiStandardDesc {
    TalvikRuntimeUiDesc base; /* its items and item_count are ignored */
    u64 flags;                /* TALVIK_RUNTIME_UI_STD_ bits */
    u32 view_modes;           /* TALVIK_RUNTIME_UI_VIEW_ bits */
    const char *native_label; /* replace "Native", "16:9 fixed", "Adaptive" when non-null */
    const char *wide_label;
    const char *adaptive_label;
    s32 window_scale_max;     /* 8 when 0 or negative */
    s32 resolution_scale_max; /* 8 when 0 or negative */
    const TalvikRuntimeUiItem *extra_items; /* the host's own items, copied after the standard ones */
    size_t extra_count;
    s32 state_slot_max; /* 10 when 0 or negative */
} TalvikRuntimeUiStandardDesc;

/* A model of the flagged standard items followed by the extras; null when there is nothing to
 * build or memory runs out. */
TalvikRuntimeUi *talvik_runtime_ui_create_standard(const TalvikRuntimeUiStandardDesc *desc);

PSX_EXTERN_C_END

#endif
