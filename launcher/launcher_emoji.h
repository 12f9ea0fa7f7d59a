// Emoji sequences in player-entered launcher text (names, lobby titles, chat). Each sequence the
// platform can render becomes a coloured sprite with a private code point of its own, U+E000 + its
// index: Debian's Dear ImGui keeps code points in 16 bits, so they must lie in the Basic
// Multilingual Plane. Texts are drawn in their display form, the sequences replaced by those code
// points; the font rebuild turns every ready sprite into a glyph of the base font. Sprites last for
// the whole launcher run. Main thread only.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/psx_types.h"
#include "ui/imgui_compat.h"

struct EmojiSprite {
    std::string sequence; // the sequence's UTF-8 bytes
    u32 codepoint;        // kEmojiFirstCodepoint + the sprite's index
    s32 width;
    s32 height;
    std::vector<u8> pixels; // RGBA, width x height x 4
    bool ready;             // rendering succeeded
    int glyph;              // the atlas rectangle of its glyph, -1 until the font rebuild placed it
};

constexpr u32 kEmojiFirstCodepoint = 0xE000;
constexpr int kEmojiMaxSprites = 1024;
// New sprites are made only while the pixels of all sprites take at most this many bytes.
constexpr s64 kEmojiMaxSpriteBytes = 0x7FFFFF;
// The buffer size of emoji_restore and of the fields the input callback converts.
constexpr size_t kEmojiTextSize = 1024;

extern std::vector<EmojiSprite> g_emoji_sprites;
// Sequence to sprite index; sequences that failed to render stay here so they are not tried again.
extern std::unordered_map<std::string, int> g_emoji_lookup;
// The sprite height in pixels, set by the font rebuild; at or below 0 texts are left as they are.
extern int g_emoji_px;
extern s64 g_emoji_sprite_bytes;
// A sprite was added since the atlas was last built.
extern bool g_emoji_atlas_dirty;

// Writes the display form of text into out (at most out_size - 1 bytes, always terminated). Text
// that does not fit is cut before a character or code point, never inside one.
void emoji_display(const char *text, char *out, size_t out_size);
// Writes text with every sprite's code point replaced by its sequence into out (kEmojiTextSize
// bytes); other characters are kept. What does not fit whole is left out, and the text ends there.
void emoji_restore(const char *display_text, char *out);
// The text-input callback of fields that accept emoji (with kEmojiFieldFlags): the field shows the
// display form, the cursor stays behind what was typed. Text held for the field (below) is put in
// at the cursor, over the selection, in display form. Owners call emoji_restore on the field's
// text before they use it.
int emoji_input_callback(ImGuiInputTextCallbackData *data);
// The flags of a field that accepts emoji: the callback converts edits and, on the frames without
// one, puts in held text.
constexpr ImGuiInputTextFlags kEmojiFieldFlags = ImGuiInputTextFlags_CallbackEdit | ImGuiInputTextFlags_CallbackAlways;

// Dear ImGui 1.86 turns every typed or pasted character above U+FFFF into U+FFFD and drops typed
// private-use characters, so a typed emoji would never reach the callback. Text that holds a
// character above U+FFFF or an emoji sequence is therefore held for the emoji field that is active
// and handed to it by its callback in the coming frame; once text is held, later text of the same
// frame is held behind it, so the order stays. True when the text was held; false when it goes to
// Dear ImGui as characters (no emoji field active, or nothing it would spoil). Held text that no
// callback took in its frame is dropped. At most kEmojiHeldCap bytes are held a frame.
bool emoji_input_hold(const char *utf8);
constexpr size_t kEmojiHeldCap = 64 * 1024;
// Called once a new context's platform backend is set up: forgets what was held before and puts a
// clipboard getter in front of io's own, so that while an emoji field is active a clipboard text
// Dear ImGui would spoil is held for that field and Dear ImGui's paste gets an empty text.
void emoji_input_start(ImGuiIO &io);

// Font rebuild: at a new sprite height every sprite is rendered again (within the byte budget).
void emoji_render_sprites(int px);
// Every sprite loses its atlas rectangle; the ready ones come back as glyphs for an atlas of that
// pixel size, as wide as the sprite plus one pixel of advance and centred on the line.
std::vector<imgui_compat::CustomGlyph> emoji_atlas_glyphs(float font_pixels);
// Remembers where the atlas placed the glyphs.
void emoji_atlas_placed(const std::vector<imgui_compat::CustomGlyph> &glyphs);
