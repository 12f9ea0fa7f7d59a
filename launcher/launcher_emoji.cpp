#include "launcher/launcher_emoji.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "launcher/talvik_emoji.h"

std::vector<EmojiSprite> g_emoji_sprites;
std::unordered_map<std::string, int> g_emoji_lookup;
int g_emoji_px = 0;
s64 g_emoji_sprite_bytes = 0;
bool g_emoji_atlas_dirty = false;

namespace {

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// How many of the first length bytes fit in room without splitting a character.
size_t whole_prefix(const char *bytes, size_t length, size_t room)
{
    if (length <= room) return length;
    size_t take = room;
    while (take > 0 && continuation((unsigned char)bytes[take])) --take;
    return take;
}

bool render_sprite(EmojiSprite &sprite, int px)
{
    EmojiImage image{};
    if (!talvik_emoji_render(sprite.sequence.data(), sprite.sequence.size(), px, &image)) return false;
    const size_t bytes = (size_t)image.width * image.height * 4;
    if (!image.pixels || image.width <= 0 || image.height <= 0) {
        talvik_emoji_free(&image);
        return false;
    }
    sprite.width = image.width;
    sprite.height = image.height;
    sprite.pixels.assign(image.pixels, image.pixels + bytes);
    sprite.ready = true;
    g_emoji_sprite_bytes += (s64)bytes;
    talvik_emoji_free(&image);
    return true;
}

// The code point that shows the sequence, or 0 when it stays as text.
u32 sprite_codepoint(const char *sequence, size_t length)
{
    std::string key(sequence, length);
    auto found = g_emoji_lookup.find(key);
    if (found != g_emoji_lookup.end()) {
        const EmojiSprite &sprite = g_emoji_sprites[found->second];
        return sprite.ready ? sprite.codepoint : 0;
    }
    if ((int)g_emoji_sprites.size() >= kEmojiMaxSprites || g_emoji_sprite_bytes > kEmojiMaxSpriteBytes) return 0;
    const int index = (int)g_emoji_sprites.size();
    EmojiSprite sprite{key, kEmojiFirstCodepoint + (u32)index, 0, 0, {}, false, -1};
    if (render_sprite(sprite, g_emoji_px)) g_emoji_atlas_dirty = true;
    g_emoji_lookup.emplace(std::move(key), index);
    g_emoji_sprites.push_back(std::move(sprite));
    return g_emoji_sprites.back().ready ? g_emoji_sprites.back().codepoint : 0;
}

// The length of the UTF-8 character at bytes[0] as its lead byte gives it, 1 when the bytes left
// are too few or the byte leads nothing.
size_t char_length(const unsigned char *bytes, size_t left)
{
    size_t length = 1;
    if ((bytes[0] & 0xE0) == 0xC0) length = 2;
    else if ((bytes[0] & 0xF0) == 0xE0) length = 3;
    else if ((bytes[0] & 0xF8) == 0xF0) length = 4;
    return length <= left ? length : 1;
}

constexpr u32 kReplacementChar = 0xFFFD;

// The code point of the UTF-8 character at bytes[0] and its length; a stray byte or a bad or
// cut-off character is U+FFFD one byte long.
size_t decode_char(const unsigned char *bytes, size_t left, u32 *cp)
{
    const size_t length = char_length(bytes, left);
    if (length == 1) {
        *cp = bytes[0] < 0x80 ? bytes[0] : kReplacementChar;
        return 1;
    }
    u32 value = bytes[0] & (0x7Fu >> length);
    for (size_t i = 1; i < length; ++i) {
        if (!continuation(bytes[i])) {
            *cp = kReplacementChar;
            return 1;
        }
        value = (value << 6) | (bytes[i] & 0x3Fu);
    }
    *cp = value;
    return length;
}

// Code points of the Basic Multilingual Plane only.
void append_utf8(std::string &out, u32 cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// The emoji field whose callback ran last: its context, its id (0 for a read-only field) and the
// frame.
struct SeenField {
    ImGuiContext *context;
    ImGuiID id;
    int frame;
};
SeenField s_field{nullptr, 0, -1};

// Text held for the emoji field's callback in one frame of one context.
struct HeldText {
    ImGuiContext *context;
    int frame;
    std::string text;
};
HeldText s_held{nullptr, -1, {}};

const char *(*s_clipboard_get)(void *user_data) = nullptr;
void *s_clipboard_data = nullptr;

// The frame whose widgets see input arriving now: the one being built, or the next one between
// frames.
int coming_frame(const ImGuiContext &g) { return g.WithinFrameScope ? g.FrameCount : g.FrameCount + 1; }

void note_field(const ImGuiInputTextCallbackData *data)
{
    ImGuiContext *g = ImGui::GetCurrentContext();
    if (!g) return;
    const bool editable = !(data->Flags & ImGuiInputTextFlags_ReadOnly);
    s_field = SeenField{g, editable ? g->ActiveId : 0, g->FrameCount};
}

// An editable emoji field was active at the end of the last frame and still is.
bool emoji_field_active(void)
{
    const ImGuiContext *g = ImGui::GetCurrentContext();
    return g && s_field.context == g && s_field.id != 0 && g->ActiveId == s_field.id &&
           s_field.frame == coming_frame(*g) - 1;
}

// Whether Dear ImGui 1.86 would lose part of the text: a character above U+FFFF, or an emoji
// sequence (which may hold private or joined characters).
bool spoiled_by_imgui(const char *text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (((unsigned char)text[i] & 0xF8) == 0xF0) return true;
    size_t start = 0, seq_length = 0;
    return talvik_emoji_scan(text, length, 0, &start, &seq_length);
}

// A character the field takes as typed text: no control characters but the new line of a
// multi-line field and the tab of one that takes tabs.
bool field_takes(u32 cp, ImGuiInputTextFlags flags)
{
    if (cp == '\n') return (flags & ImGuiInputTextFlags_Multiline) != 0;
    if (cp == '\t') return (flags & ImGuiInputTextFlags_AllowTabInput) != 0;
    return cp >= 0x20 && cp != 0x7F;
}

// The display form of held text as a field gets it: pieces (a sprite's code point, or one
// character) are added while they fit in display_room bytes and, restored, in restored_room
// bytes; the first that does not fit ends it. A character above U+FFFF becomes U+FFFD, as the
// field would store it anyway.
class HeldDisplay {
public:
    HeldDisplay(ImGuiInputTextFlags flags, size_t display_room, size_t restored_room)
        : flags_(flags), display_room_(display_room), restored_room_(restored_room)
    {
    }

    std::string convert(const std::string &held)
    {
        const char *text = held.data();
        const size_t length = held.size();
        size_t pos = 0;
        while (pos < length) {
            size_t start = length, seq_length = 0;
            talvik_emoji_scan(text, length, pos, &start, &seq_length);
            if (!put_characters(text + pos, start - pos) || start == length) break;
            const u32 cp = g_emoji_px > 0 ? sprite_codepoint(text + start, seq_length) : 0;
            std::string piece;
            if (cp) append_utf8(piece, cp);
            if (cp ? !put(piece, seq_length) : !put_characters(text + start, seq_length)) break;
            pos = start + seq_length;
        }
        return out_;
    }

private:
    bool put(const std::string &piece, size_t restored_bytes)
    {
        if (out_.size() + piece.size() > display_room_ || restored_ + restored_bytes > restored_room_) return false;
        out_ += piece;
        restored_ += restored_bytes;
        return true;
    }

    bool put_characters(const char *text, size_t length)
    {
        const auto *bytes = (const unsigned char *)text;
        for (size_t at = 0; at < length;) {
            u32 cp = 0;
            at += decode_char(bytes + at, length - at, &cp);
            if (!field_takes(cp, flags_)) continue;
            std::string piece;
            append_utf8(piece, cp > 0xFFFF ? kReplacementChar : cp);
            if (!put(piece, piece.size())) return false;
        }
        return true;
    }

    ImGuiInputTextFlags flags_;
    size_t display_room_, restored_room_;
    std::string out_;
    size_t restored_ = 0;
};

// Puts the text held for this frame in at the cursor, over the selection, as far as the field's
// buffer and the restored text's 1023 bytes take it.
void insert_held(ImGuiInputTextCallbackData *data)
{
    ImGuiContext *g = ImGui::GetCurrentContext();
    if (!g || s_held.context != g || s_held.frame != g->FrameCount || s_held.text.empty()) return;
    const std::string held = std::move(s_held.text);
    s_held.text.clear();
    if ((data->Flags & ImGuiInputTextFlags_ReadOnly) || data->BufSize <= 0) return;
    const int length = std::clamp(data->BufTextLen, 0, data->BufSize - 1);
    int from = std::clamp(std::min(data->SelectionStart, data->SelectionEnd), 0, length);
    int to = std::clamp(std::max(data->SelectionStart, data->SelectionEnd), 0, length);
    if (from == to) from = to = std::clamp(data->CursorPos, 0, length);
    const std::string rest = std::string(data->Buf, (size_t)from) + std::string(data->Buf + to, (size_t)(length - to));
    const size_t cap = std::min((size_t)data->BufSize, kEmojiTextSize) - 1;
    if (rest.size() >= cap) return;
    char restored[kEmojiTextSize];
    emoji_restore(rest.c_str(), restored);
    HeldDisplay display(data->Flags, cap - rest.size(), kEmojiTextSize - 1 - std::strlen(restored));
    const std::string insert = display.convert(held);
    if (insert.empty()) return;
    if (to > from) data->DeleteChars(from, to - from);
    data->InsertChars(from, insert.c_str(), insert.c_str() + insert.size());
    data->CursorPos = data->SelectionStart = data->SelectionEnd = from + (int)insert.size();
}

const char *held_clipboard_text(void *)
{
    const char *text = s_clipboard_get ? s_clipboard_get(s_clipboard_data) : nullptr;
    return text && emoji_input_hold(text) ? "" : text;
}

} // namespace

void emoji_display(const char *text, char *out, size_t out_size)
{
    if (!out || out_size == 0) return;
    out[0] = '\0';
    if (!text) return;
    const size_t length = std::strlen(text), cap = out_size - 1;
    size_t pos = 0, n = 0;
    while (pos < length && n < cap) {
        size_t start = 0, seq_length = 0;
        const bool found = talvik_emoji_scan(text, length, pos, &start, &seq_length);
        const size_t plain = (found ? start : length) - pos;
        const size_t take = whole_prefix(text + pos, plain, cap - n);
        std::memcpy(out + n, text + pos, take);
        n += take;
        if (!found || take < plain) break;
        const u32 cp = g_emoji_px > 0 ? sprite_codepoint(text + start, seq_length) : 0;
        if (cp) {
            if (n + 3 > cap) break;
            out[n++] = char(0xE0 | (cp >> 12));
            out[n++] = char(0x80 | ((cp >> 6) & 0x3F));
            out[n++] = char(0x80 | (cp & 0x3F));
        } else {
            const size_t kept = whole_prefix(text + start, seq_length, cap - n);
            std::memcpy(out + n, text + start, kept);
            n += kept;
            if (kept < seq_length) break;
        }
        pos = start + seq_length;
    }
    out[n] = '\0';
}

void emoji_restore(const char *display_text, char *out)
{
    if (!out) return;
    out[0] = '\0';
    if (!display_text) return;
    const auto *text = (const unsigned char *)display_text;
    const size_t length = std::strlen(display_text), cap = kEmojiTextSize - 1;
    const u32 end = kEmojiFirstCodepoint + (u32)g_emoji_sprites.size();
    size_t pos = 0, n = 0;
    while (pos < length) {
        const size_t step = char_length(text + pos, length - pos);
        const char *piece = display_text + pos;
        size_t piece_length = step;
        if (step == 3) {
            const u32 cp = ((text[pos] & 0x0Fu) << 12) | ((text[pos + 1] & 0x3Fu) << 6) | (text[pos + 2] & 0x3Fu);
            if (cp >= kEmojiFirstCodepoint && cp < end) {
                const std::string &sequence = g_emoji_sprites[cp - kEmojiFirstCodepoint].sequence;
                piece = sequence.data();
                piece_length = sequence.size();
            }
        }
        if (n + piece_length > cap) break;
        std::memcpy(out + n, piece, piece_length);
        n += piece_length;
        pos += step;
    }
    out[n] = '\0';
}

int emoji_input_callback(ImGuiInputTextCallbackData *data)
{
    if (!data) return 0;
    note_field(data);
    insert_held(data);
    if (data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
    char restored[kEmojiTextSize], converted[kEmojiTextSize];
    emoji_restore(data->Buf, restored);
    emoji_display(restored, converted, sizeof converted);
    if (std::strcmp(converted, data->Buf) == 0) return 0;
    const int converted_length = (int)std::strlen(converted);
    if (converted_length >= data->BufSize) return 0;
    const int cursor = std::min(std::clamp(data->CursorPos, 0, data->BufTextLen), (int)kEmojiTextSize - 1);
    char prefix[kEmojiTextSize];
    std::memcpy(prefix, data->Buf, (size_t)cursor);
    prefix[cursor] = '\0';
    emoji_restore(prefix, restored);
    char prefix_converted[kEmojiTextSize];
    emoji_display(restored, prefix_converted, sizeof prefix_converted);
    const int new_cursor = (int)std::strlen(prefix_converted);
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, converted);
    data->CursorPos = data->SelectionStart = data->SelectionEnd = new_cursor;
    return 0;
}

bool emoji_input_hold(const char *utf8)
{
    if (!utf8 || !utf8[0] || !emoji_field_active()) return false;
    ImGuiContext *g = ImGui::GetCurrentContext();
    const int frame = coming_frame(*g);
    if (s_held.context != g || s_held.frame != frame) s_held = HeldText{g, frame, {}};
    const size_t length = std::strlen(utf8);
    if (s_held.text.empty() && !spoiled_by_imgui(utf8, length)) return false;
    s_held.text.append(utf8, whole_prefix(utf8, length, kEmojiHeldCap - s_held.text.size()));
    return true;
}

void emoji_input_start(ImGuiIO &io)
{
    s_field = SeenField{nullptr, 0, -1};
    s_held = HeldText{nullptr, -1, {}};
    if (io.GetClipboardTextFn == held_clipboard_text) return;
    s_clipboard_get = io.GetClipboardTextFn;
    s_clipboard_data = io.ClipboardUserData;
    io.GetClipboardTextFn = held_clipboard_text;
    io.ClipboardUserData = nullptr;
}

void emoji_render_sprites(int px)
{
    if (px == g_emoji_px) return;
    g_emoji_px = px;
    g_emoji_sprite_bytes = 0;
    for (EmojiSprite &sprite : g_emoji_sprites) {
        sprite.pixels.clear();
        sprite.ready = false;
        sprite.width = sprite.height = 0;
        if (g_emoji_sprite_bytes <= kEmojiMaxSpriteBytes) render_sprite(sprite, px);
    }
}

std::vector<imgui_compat::CustomGlyph> emoji_atlas_glyphs(float font_pixels)
{
    std::vector<imgui_compat::CustomGlyph> glyphs;
    for (EmojiSprite &sprite : g_emoji_sprites) {
        sprite.glyph = -1;
        if (!sprite.ready) continue;
        glyphs.push_back({(ImWchar)sprite.codepoint, sprite.width, sprite.height, (float)(sprite.width + 1),
                          ImVec2(0.0f, (font_pixels - (float)sprite.height) * 0.5f), sprite.pixels.data(), -1});
    }
    return glyphs;
}

void emoji_atlas_placed(const std::vector<imgui_compat::CustomGlyph> &glyphs)
{
    for (const imgui_compat::CustomGlyph &glyph : glyphs) {
        const u32 index = glyph.codepoint - kEmojiFirstCodepoint;
        if (index < g_emoji_sprites.size()) g_emoji_sprites[index].glyph = glyph.rect;
    }
}
