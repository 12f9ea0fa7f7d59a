#include "launcher/launcher_emoji.h"

#include <algorithm>
#include <cstring>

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
    if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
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
