// Emoji sequences in launcher text: display forms with private code points, restoring the typed
// sequences, the text-field callback, and the sprites placed in the font atlas. The renderer is
// wrapped at link time: every flag but Z Z renders as a solid picture whose colour names its letters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "launcher/launcher_emoji.h"
#include "launcher/launcher_frame.h"
#include "launcher/launcher_theme.h"
#include "launcher/talvik_emoji.h"
#include "tests/ui/imgui_headless.h"

namespace {

// The wrapped renderer fills this and reset_emoji clears it. Its size tells whether a sequence was
// rendered anew or taken from the sprites already known.
std::vector<std::pair<std::string, s32>> g_renders; // sequence and pixel size of every render

// The sprite width of a flag cell of the 520 x 390 sheet at that height.
s32 flag_width(s32 height) { return (s32)(20.0 * height / 15.0 + 0.5); }

// The sizes matter to the buffer tests: a private code point such as 0xE000 takes 3 bytes and a
// regional indicator 4, so turning a flag into its sprite shrinks 8 bytes to 3.
std::string utf8(u32 cp)
{
    std::string out;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
    return out;
}

// Takes capital letters: J is 9 after A and gives 0x1F1EF. The result is 8 bytes long.
std::string flag(char a, char b) { return utf8(0x1F1E6 + (a - 'A')) + utf8(0x1F1E6 + (b - 'A')); }
// The text form of the sprite at that index: index 1 is 0xE001. The index counts failed sequences
// too.
std::string sprite_char(int index) { return utf8(kEmojiFirstCodepoint + index); }

// The lookup holds indexes into the sprite list, so both must be emptied together, and the byte
// count with them, or a later test would find sprites that no longer exist.
void reset_emoji()
{
    g_emoji_sprites.clear();
    g_emoji_lookup.clear();
    g_emoji_px = 0;
    g_emoji_sprite_bytes = 0;
    g_emoji_atlas_dirty = false;
    g_renders.clear();
}

std::string display(const std::string &text, size_t out_size = kEmojiTextSize)
{
    // The buffer is filled with X so that a missing terminator shows up as extra characters.
    // out_size must be at least 1, for the terminator.
    std::vector<char> out(out_size, 'X');
    emoji_display(text.c_str(), out.data(), out.size());
    return out.data();
}

std::string restore(const std::string &text)
{
    // emoji_restore is given no size, so the buffer must have the full kEmojiTextSize.
    char out[kEmojiTextSize];
    std::memset(out, 'X', sizeof out);
    emoji_restore(text.c_str(), out);
    return out;
}

// The sprite list, lookup and counters are globals shared by all tests, so they are cleared both
// before and after each one.
class EmojiText : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_emoji();
        // Sequences are converted only when a sprite height is set. 18 stands in for the value a
        // font build would set, so these tests need no atlas.
        g_emoji_px = 18;
    }
    void TearDown() override { reset_emoji(); }
};

} // namespace

// The linker's wrap option sends calls of talvik_emoji_render here, which needs this exact
// unmangled name, hence extern "C". Each call is recorded before it can fail, so failed attempts
// show up in g_renders as well.
extern "C" bool __wrap_talvik_emoji_render(const char *utf8_text, size_t length, s32 height, EmojiImage *out)
{
    *out = EmojiImage{};
    g_renders.emplace_back(std::string(utf8_text, length), height);
    char a = 0, b = 0;
    // What isn't a flag fails, and so does Z Z, which gives the tests a well-formed flag that
    // can't be drawn.
    if (!talvik_emoji_flags_code(utf8_text, length, &a, &b) || (a == 'Z' && b == 'Z')) return false;
    out->width = flag_width(height);
    out->height = height;
    // The pixels pass to the caller with the image.
    out->pixels = (u8 *)std::malloc((size_t)out->width * out->height * 4);
    for (s32 i = 0; i < out->width * out->height; ++i) {
        u8 *p = out->pixels + (size_t)i * 4;
        // The first letter goes into red and the second into green; the fixed blue and full alpha
        // let the atlas test tell a copied pixel from an empty one.
        p[0] = (u8)a, p[1] = (u8)b, p[2] = 0x55, p[3] = 0xFF;
    }
    return true;
}

TEST_F(EmojiText, SameSequenceSharesOneSprite)
{
    const std::string jp = flag('J', 'P');
    EXPECT_EQ(display("A" + jp + "B" + jp), "A" + sprite_char(0) + "B" + sprite_char(0));
    ASSERT_EQ(g_emoji_sprites.size(), 1u);
    const EmojiSprite &sprite = g_emoji_sprites[0];
    EXPECT_EQ(sprite.sequence, jp);
    EXPECT_EQ(sprite.codepoint, 0xE000u);
    EXPECT_TRUE(sprite.ready);
    EXPECT_EQ(sprite.width, flag_width(18));
    EXPECT_EQ(sprite.height, 18);
    // -1 means that no atlas rectangle has been given yet; that happens in the font build.
    EXPECT_EQ(sprite.glyph, -1);
    // The width is 20 x 18 / 15 = 24, so 24 x 18 x 4 = 1728 bytes are counted.
    EXPECT_EQ(g_emoji_sprite_bytes, (s64)flag_width(18) * 18 * 4);
    EXPECT_TRUE(g_emoji_atlas_dirty);
    // The flag stands twice in the text, but the second one is found in the lookup.
    EXPECT_EQ(g_renders.size(), 1u);

    // A second sequence gets the next code point.
    EXPECT_EQ(display(flag('F', 'R') + jp), sprite_char(1) + sprite_char(0));
    EXPECT_EQ(restore("x" + sprite_char(1) + sprite_char(0)), "x" + flag('F', 'R') + jp);
}

TEST_F(EmojiText, NoSpriteHeightLeavesTextAlone)
{
    // Without a height nothing may be recorded either: an entry made now would hold a failure or a
    // picture of no size.
    g_emoji_px = 0;
    const std::string text = "Mika " + flag('J', 'P') + " " + utf8(0x1F44D);
    EXPECT_EQ(display(text), text);
    EXPECT_TRUE(g_emoji_sprites.empty());
    EXPECT_TRUE(g_renders.empty());
    EXPECT_FALSE(g_emoji_atlas_dirty);
}

TEST_F(EmojiText, RestoreKeepsPrivateCharactersThatAreNoSprite)
{
    // This registers sprite 0 alone, so index 1 in the text below is a private character without a
    // sprite.
    display(flag('J', 'P'));
    // 0xDFFF - 0x1000 is 0xCFFF, an ordinary character below the private range, and 0xF8FF is the
    // last one of that range. Both must come through unchanged.
    const std::string typed = "a" + sprite_char(0) + sprite_char(1) + utf8(0xDFFF - 0x1000) + utf8(0xF8FF);
    EXPECT_EQ(restore(typed), "a" + flag('J', 'P') + sprite_char(1) + utf8(0xDFFF - 0x1000) + utf8(0xF8FF));
    // Stray bytes pass one at a time.
    EXPECT_EQ(restore("\xE0\x80 \xFF"), "\xE0\x80 \xFF");
}

TEST_F(EmojiText, RestoreEndsBeforeWhatDoesNotFitWhole)
{
    // The sprite must exist first; without it the private character would be kept as its own 3
    // bytes and the limit not be reached.
    display(flag('J', 'P'));
    // 1020 + 3 = 1023 display bytes; the flag takes 8 after restoring and would end at 1028.
    EXPECT_EQ(restore(std::string(1020, 'a') + sprite_char(0)), std::string(1020, 'a'));
    // 1015 + 8 = 1023 bytes, which with the terminator fills the buffer exactly.
    EXPECT_EQ(restore(std::string(1015, 'a') + sprite_char(0)), std::string(1015, 'a') + flag('J', 'P'));
    // Nor a plain character is cut: 1022 + 2 bytes.
    EXPECT_EQ(restore(std::string(1022, 'a') + utf8(0xE9)), std::string(1022, 'a'));
    // One letter less than above: 1021 + 2 = 1023 fits.
    EXPECT_EQ(restore(std::string(1021, 'a') + utf8(0xE9)), std::string(1021, 'a') + utf8(0xE9));
}

TEST_F(EmojiText, DisplayCutsOnlyBetweenCharacters)
{
    // Sizes include the terminator: "ab" and a sprite need 2 + 3 + 1 = 6. Z Z can't be drawn and
    // stays 8 bytes, so all of "ab", Z Z and "c" needs 12. With 9 there is room for 8 bytes: "ab"
    // and the first indicator take 6, and the second would end at 10.
    const std::string jp = flag('J', 'P'), zz = flag('Z', 'Z');
    struct Case {
        const char *name;
        std::string text;
        size_t out_size;
        std::string expected;
    } cases[] = {
        {"code point fits exactly", "ab" + jp, 6, "ab" + sprite_char(0)},
        {"code point one byte short", "ab" + jp, 5, "ab"},
        {"text after a code point", "ab" + jp + "cd", 7, "ab" + sprite_char(0) + "c"},
        {"kept sequence as far as whole characters fit", "ab" + zz + "c", 9, "ab" + utf8(0x1F1FF)},
        {"kept sequence whole", "ab" + zz + "c", 12, "ab" + zz + "c"},
        {"plain character not split", "a" + utf8(0xE9) + "b", 3, "a"},
        {"only the terminator", "abc", 1, ""},
    };
    // The cases share the sprite list. J P comes first and so holds index 0 throughout; Z Z takes
    // index 1 later without changing that.
    for (const Case &c : cases) EXPECT_EQ(display(c.text, c.out_size), c.expected) << c.name;
}

TEST_F(EmojiText, LimitsKeepNewSequencesAsTyped)
{
    const std::string jp = flag('J', 'P'), fr = flag('F', 'R');
    // The list is filled by hand, which reaches the limit without rendering. List, code points and
    // lookup are kept in step, as the code under test would leave them.
    for (int i = 0; i < kEmojiMaxSprites; ++i) {
        g_emoji_sprites.push_back({"seq" + std::to_string(i), kEmojiFirstCodepoint + i, 1, 1, {0, 0, 0, 0}, true, -1});
        g_emoji_lookup.emplace("seq" + std::to_string(i), i);
    }
    // With no slot left, a new sequence isn't even tried, which the empty g_renders below
    // confirms.
    EXPECT_EQ(display("x" + jp), "x" + jp);
    EXPECT_EQ(g_emoji_sprites.size(), (size_t)kEmojiMaxSprites);
    EXPECT_TRUE(g_renders.empty());

    reset_emoji();
    g_emoji_px = 18;
    // The limit is compared before a new sprite is added: one byte above it refuses, exactly at it
    // still admits. The total may therefore pass the limit by the size of the last sprite.
    g_emoji_sprite_bytes = kEmojiMaxSpriteBytes + 1;
    EXPECT_EQ(display(jp), jp);
    EXPECT_TRUE(g_emoji_sprites.empty());
    g_emoji_sprite_bytes = kEmojiMaxSpriteBytes;
    EXPECT_EQ(display(jp), sprite_char(0));
}

TEST_F(EmojiText, FailedSequenceIsRememberedAndNotRenderedAgain)
{
    const std::string zz = flag('Z', 'Z');
    EXPECT_EQ(display("a" + zz), "a" + zz);
    // The failure took index 0, so J P gets index 1. A failed entry costs a slot, but its bytes
    // aren't counted.
    EXPECT_EQ(display(zz + flag('J', 'P') + zz), zz + sprite_char(1) + zz);
    ASSERT_EQ(g_emoji_sprites.size(), 2u);
    EXPECT_FALSE(g_emoji_sprites[0].ready);
    EXPECT_EQ(g_emoji_sprite_bytes, (s64)flag_width(18) * 18 * 4);
    // Z Z appears three times over two calls and was tried once; the second render is J P.
    ASSERT_EQ(g_renders.size(), 2u);
    EXPECT_EQ(g_renders[0].first, zz);
    EXPECT_EQ(g_renders[1].first, flag('J', 'P'));
    // Restoring leaves the sprite's code point of a failed sequence as its sequence too.
    EXPECT_EQ(restore(sprite_char(0)), zz);
}

namespace {

// A callback record built by hand, so that emoji_input_callback can be tested without a window.
// data.Buf points at the object's own buf, so a copied Field would still edit the original; the
// case table below builds its fields in place.
struct Field {
    char buf[64];
    ImGuiInputTextCallbackData data;

    // size is the capacity the callback is told and may be smaller than the real buffer, which
    // lets a test make the converted text too long for the field.
    Field(const std::string &text, int cursor, ImGuiInputTextFlags event = ImGuiInputTextFlags_CallbackEdit,
          int size = 64)
    {
        std::snprintf(buf, sizeof buf, "%s", text.c_str());
        data.EventFlag = event;
        data.Buf = buf;
        data.BufSize = size;
        data.BufTextLen = (int)std::strlen(buf);
        data.CursorPos = cursor;
        data.SelectionStart = data.SelectionEnd = cursor;
    }
};

} // namespace

TEST_F(EmojiText, TypedFlagBecomesOneCodePointBeforeTheCursor)
{
    const std::string before = "ab", jp = flag('J', 'P');
    // The text is 2 + 8 + 2 = 12 bytes with the cursor at 10, right behind the flag. Conversion
    // takes away 5 bytes, hence length 7 and cursor 5.
    Field field(before + jp + "cd", (int)(before + jp).size());
    // A selection start away from the cursor shows that the callback collapses the selection; its
    // old offsets would no longer fit the shortened text.
    field.data.SelectionStart = 0;
    emoji_input_callback(&field.data);
    EXPECT_EQ(std::string(field.buf), before + sprite_char(0) + "cd");
    EXPECT_EQ(field.data.BufTextLen, 7);
    EXPECT_EQ(field.data.CursorPos, 5);
    EXPECT_EQ(field.data.SelectionStart, 5);
    EXPECT_EQ(field.data.SelectionEnd, 5);
    EXPECT_TRUE(field.data.BufDirty);

    // A cursor beyond the text counts as its end.
    Field past(jp, 99);
    // The cursor 99 is first brought back to the end at 8 and then moves with the conversion to 3.
    emoji_input_callback(&past.data);
    EXPECT_EQ(past.data.CursorPos, 3);
}

TEST_F(EmojiText, InputCallbackLeavesFieldAloneOtherwise)
{
    const std::string jp = flag('J', 'P');
    struct Case {
        const char *name;
        Field field;
    } cases[] = {
        {"not the edit event", Field(jp, 8, ImGuiInputTextFlags_CallbackAlways)},
        {"nothing to convert", Field("plain", 2)},
        // The converted text (3 bytes) needs 4 with its terminator.
        {"converted text does not fit the field", Field(jp, 8, ImGuiInputTextFlags_CallbackEdit, 3)},
    };
    for (Case &c : cases) {
        // Taken as a copy, because the callback edits the buffer in place.
        const std::string text = c.field.buf;
        const int cursor = c.field.data.CursorPos;
        emoji_input_callback(&c.field.data);
        EXPECT_EQ(std::string(c.field.buf), text) << c.name;
        EXPECT_EQ(c.field.data.CursorPos, cursor) << c.name;
        EXPECT_FALSE(c.field.data.BufDirty) << c.name;
    }
    // The counterpart of the last case: one byte more, 3 + 1 = 4, and the same flag is converted.
    Field fits(jp, 8, ImGuiInputTextFlags_CallbackEdit, 4);
    emoji_input_callback(&fits.data);
    EXPECT_EQ(std::string(fits.buf), sprite_char(0));
}

// These tests go through real font builds in a headless context. Sprites are registered by display
// and reach the atlas at the next build, so a test builds, displays and builds again.
class EmojiAtlas : public EmojiText {
protected:
    void SetUp() override
    {
        EmojiText::SetUp();
        // The base fixture's height is taken back so that the first build has to set it from the
        // theme: font size 18 at scale 1 gives 18.
        g_emoji_px = 0;
        launcher_theme_by_name(&theme_, "PS");
        theme_.font_size = 18.0f;
    }
    float build(float scale)
    {
        // Returns the scale the build reports as used, so that a test can compare it with the one
        // requested.
        float built = 0.0f;
        EXPECT_TRUE(launcher_frame_build_fonts(&theme_, scale, imgui_compat::FontFiles{}, &built));
        return built;
    }
    // The atlas pixel at (x, y) of the sprite's rectangle.
    static const u8 *atlas_pixel(const EmojiSprite &sprite, int x, int y)
    {
        ImFontAtlas *atlas = ImGui::GetIO().Fonts;
        unsigned char *pixels = nullptr;
        int w = 0, h = 0;
        // The pixels belong to the atlas and hold until it is built again, so returned pointers
        // must not be kept across a build.
        atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
        // sprite.glyph is the index of a custom rectangle, not of a font glyph, and must not be -1
        // here.
        const ImFontAtlasCustomRect *r = atlas->GetCustomRectByIndex(sprite.glyph);
        return pixels + ((size_t)(r->Y + y) * w + r->X + x) * 4;
    }
    imgui_headless::Context ctx_{640, 480};
    LauncherTheme theme_{};
};

TEST_F(EmojiAtlas, ReadySpritesBecomeGlyphsOfTheBaseFont)
{
    // Nothing is known yet, so this build just sets the height; without it display would leave the
    // flags as typed.
    build(1.0f);
    EXPECT_EQ(g_emoji_px, 18);
    // Z Z fails but still takes index 1, which is why F R gets index 2.
    EXPECT_EQ(display(flag('J', 'P') + flag('Z', 'Z') + flag('F', 'R')),
              sprite_char(0) + flag('Z', 'Z') + sprite_char(2));
    ASSERT_TRUE(g_emoji_atlas_dirty);
    // Both scales are equal, so the dirty flag alone makes the build due.
    EXPECT_TRUE(launcher_frame_fonts_due(1.0f, 1.0f, g_emoji_atlas_dirty));
    build(1.0f);
    EXPECT_FALSE(g_emoji_atlas_dirty);
    EXPECT_EQ(g_renders.size(), 3u); // the same height renders nothing again

    EXPECT_EQ(g_emoji_sprites[1].glyph, -1);
    ImFont *font = ImGui::GetIO().Fonts->Fonts[0];
    // The lookup without fallback is needed, as the usual one would return the font's replacement
    // glyph and hide the missing entry.
    EXPECT_EQ(font->FindGlyphNoFallback(0xE001), nullptr);
    for (int i : {0, 2}) {
        const EmojiSprite &sprite = g_emoji_sprites[i];
        ASSERT_GE(sprite.glyph, 0);
        const ImFontGlyph *glyph = font->FindGlyphNoFallback((ImWchar)sprite.codepoint);
        ASSERT_NE(glyph, nullptr);
        // At height 18 the flag is 24 wide; the advance checked below is 25, one pixel of space
        // behind the picture.
        EXPECT_FLOAT_EQ(glyph->X1 - glyph->X0, 24.0f);
        EXPECT_FLOAT_EQ(glyph->Y1 - glyph->Y0, 18.0f);
        EXPECT_FLOAT_EQ(glyph->X0, 0.0f);
        EXPECT_FLOAT_EQ(glyph->Y0, 0.0f); // (18 - 18) / 2
        EXPECT_FLOAT_EQ(glyph->AdvanceX, 25.0f);
        EXPECT_TRUE(glyph->Colored); // the text colour does not tint it
        // The four corners and a point near the middle of the 24 x 18 picture: a wrong offset or
        // row length in the copy would show at one of them.
        for (auto [x, y] : {std::pair{0, 0}, std::pair{23, 0}, std::pair{0, 17}, std::pair{23, 17}, std::pair{11, 9}}) {
            const u8 *p = atlas_pixel(sprite, x, y);
            // Byte 3 is the last byte of the first indicator. A ends in A6 and J in AF, so AF - A6
            // = 9 gives back J, the letter the renderer stored in red.
            EXPECT_EQ(p[0], (u8)sprite.sequence[3] - 0xA6 + 'A') << i << " at " << x << "," << y;
            EXPECT_EQ(p[2], 0x55);
            EXPECT_EQ(p[3], 0xFF);
        }
    }
    // Green holds the second letter, so a mix-up between two flags would show here as well.
    EXPECT_EQ(atlas_pixel(g_emoji_sprites[0], 0, 0)[1], 'P');
    EXPECT_EQ(atlas_pixel(g_emoji_sprites[2], 0, 0)[1], 'R');
}

TEST_F(EmojiAtlas, NewPixelSizeRendersEverySpriteAgain)
{
    build(1.0f);
    display(flag('J', 'P') + flag('Z', 'Z'));
    build(1.0f);
    // Cleared so that the renders counted below come from the change of size alone.
    g_renders.clear();
    // Scale 2 doubles the font size 18, so the sprites have to be 36 high.
    EXPECT_FLOAT_EQ(build(2.0f), 2.0f);
    EXPECT_EQ(g_emoji_px, 36);
    // The failed Z Z is tried again as well: a failure is remembered for one height, not for good.
    ASSERT_EQ(g_renders.size(), 2u);
    EXPECT_EQ(g_renders[0], std::make_pair(flag('J', 'P'), (s32)36));
    EXPECT_EQ(g_renders[1], std::make_pair(flag('Z', 'Z'), (s32)36));
    EXPECT_EQ(g_emoji_sprites[0].height, 36);
    // Counted afresh, not added to the old size: the width is 48, so 48 x 36 x 4 = 6912 bytes.
    EXPECT_EQ(g_emoji_sprite_bytes, (s64)flag_width(36) * 36 * 4);
    // The code point survives the new size; text already converted in a field would otherwise show
    // another picture.
    EXPECT_EQ(g_emoji_sprites[0].codepoint, 0xE000u);
    const ImFontGlyph *glyph = ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback(0xE000);
    ASSERT_NE(glyph, nullptr);
    EXPECT_FLOAT_EQ(glyph->AdvanceX, (float)flag_width(36) + 1.0f);
}

// ---- Typed and pasted emoji reaching a field through Dear ImGui 1.86 ----

namespace {

// A borrowed pointer: the string a test puts here must live until the paste has been read.
const char *g_clipboard = "";
const char *clipboard_get(void *) { return g_clipboard; }

// The cursor and selection the field's callback left, after the launcher's callback ran.
struct FieldCursor {
    // -1 can't come from a callback, so it shows that none has run since SetUp.
    int cursor = -1;
    int selection_start = -1;
    int selection_end = -1;
};
FieldCursor g_cursor;

int recording_callback(ImGuiInputTextCallbackData *data)
{
    // The launcher's callback runs first, because the tests want the cursor as it is after held
    // text went in.
    const int result = emoji_input_callback(data);
    g_cursor = FieldCursor{data->CursorPos, data->SelectionStart, data->SelectionEnd};
    return result;
}

// One window with an emoji name field and a plain field, drawn through Dear ImGui's own InputText
// in a headless context, input injected as the SDL backend injects it.
class EmojiField : public EmojiText {
protected:
    void SetUp() override
    {
        EmojiText::SetUp();
        g_clipboard = "";
        g_cursor = FieldCursor{};
        // The clipboard function is in place before emoji_input_start, so the launcher's paste
        // handling starts with it.
        ctx_.io().GetClipboardTextFn = clipboard_get;
        emoji_input_start(ctx_.io());
        ctx_.set_draw([this] { draw(); });
        ctx_.frames(1);
    }

    void draw()
    {
        ImGui::Begin("fields");
        if (show_name_) {
            // Dear ImGui gives the focus to the next item, so the request has to come right before
            // its field.
            if (focus_ == 1) ImGui::SetKeyboardFocusHere();
            // name_size_ is the capacity the field is told. Tests may lower it to make text not
            // fit, but must not raise it above the size of name_.
            ImGui::InputText("##name", name_, (size_t)name_size_, kEmojiFieldFlags | name_flags_, recording_callback);
        }
        if (focus_ == 2) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##plain", plain_, sizeof plain_);
        ImGui::End();
        // The request counts for one frame; repeated, it would keep activating the field and
        // disturb cursor and selection.
        focus_ = 0;
    }

    // Makes a field active (1 the emoji field, 2 the plain one) with its text.
    void activate(int field, const std::string &text = "")
    {
        // The text is written before the field becomes active, as Dear ImGui then works on its own
        // copy. Both buffers have the same size, so sizeof name_ serves for either.
        std::snprintf(field == 1 ? name_ : plain_, sizeof name_, "%s", text.c_str());
        focus_ = field;
        // The focus asked for in the first frame takes effect in the next.
        ctx_.frames(2);
    }
    // Text the SDL backend hands to Dear ImGui as characters.
    void type(const std::string &text)
    {
        ctx_.io().AddInputCharactersUTF8(text.c_str());
        ctx_.frames(1);
    }
    void press(ImGuiKey key, bool ctrl = false)
    {
        // Key down and key up each get a frame of their own, so a second press of the same key
        // counts as new. Ctrl covers the frame in which the key goes down.
        ctx_.io().KeyCtrl = ctrl;
        ctx_.key(key, true);
        ctx_.frames(1);
        ctx_.key(key, false);
        ctx_.io().KeyCtrl = false;
        ctx_.frames(1);
    }
    // The frame loop's look at a text-input event: held, or handed to Dear ImGui.
    bool text_event(const std::string &text)
    {
        // Held text goes into the field when its callback runs, so the test has to draw a frame
        // before it looks at the result.
        if (emoji_input_hold(text.c_str())) return true;
        ctx_.io().AddInputCharactersUTF8(text.c_str());
        return false;
    }
    std::string restored_name() { return restore(name_); }

    imgui_headless::Context ctx_{640, 480};
    char name_[kEmojiTextSize] = "";
    char plain_[kEmojiTextSize] = "";
    int name_size_ = 64;
    ImGuiInputTextFlags name_flags_ = 0;
    bool show_name_ = true;
    int focus_ = 0;
};

} // namespace

TEST_F(EmojiField, DearImGuiSpoilsTypedEmojiOnItsOwn)
{
    // Why the text is held: ImGui's 16-bit characters make a flag two U+FFFD, and typed private
    // characters are dropped.
    activate(2);
    type(flag('J', 'P') + sprite_char(0) + "a");
    EXPECT_EQ(std::string(plain_), utf8(0xFFFD) + utf8(0xFFFD) + "a");
}

TEST_F(EmojiField, ATypedFlagBecomesOneSpriteBeforeTheCursor)
{
    const std::string jp = flag('J', 'P');
    activate(1);
    EXPECT_FALSE(text_event("abcd")) << "plain text goes to Dear ImGui";
    ctx_.frames(1);
    // Two steps left from the end of "abcd" put the cursor between b and c.
    press(ImGuiKey_LeftArrow);
    press(ImGuiKey_LeftArrow);
    EXPECT_TRUE(text_event(jp));
    ctx_.frames(1);
    EXPECT_EQ(std::string(name_), "ab" + sprite_char(0) + "cd");
    EXPECT_EQ(g_cursor.cursor, 5) << "3 bytes after the text before it";
    EXPECT_EQ(g_cursor.selection_start, 5);
    EXPECT_EQ(g_cursor.selection_end, 5);
    EXPECT_EQ(restored_name(), "ab" + jp + "cd");
    ASSERT_EQ(g_emoji_sprites.size(), 1u);

    // Typing goes on behind the sprite, and the same flag again takes the same code point.
    type("e");
    EXPECT_TRUE(text_event(jp));
    ctx_.frames(1);
    EXPECT_EQ(std::string(name_), "ab" + sprite_char(0) + "e" + sprite_char(0) + "cd");
    EXPECT_EQ(restored_name(), "ab" + jp + "e" + jp + "cd");
    // 5 from before, 1 for the e and 3 for the second sprite.
    EXPECT_EQ(g_cursor.cursor, 9);
    EXPECT_EQ(g_emoji_sprites.size(), 1u);
}

TEST_F(EmojiField, TextTypedInOneFrameKeepsItsOrder)
{
    const std::string jp = flag('J', 'P');
    activate(1);
    // Dear ImGui inserts its queued characters before the callback adds the held text, so x lands
    // first. Plain text that came after held text must be held too, or z would overtake the flag.
    EXPECT_FALSE(text_event("x"));
    EXPECT_TRUE(text_event(jp + "y"));
    EXPECT_TRUE(text_event("z")) << "held behind the flag";
    ctx_.frames(1);
    EXPECT_EQ(std::string(name_), "x" + sprite_char(0) + "yz");
    // 1 for x, 3 for the sprite and 2 for y and z.
    EXPECT_EQ(g_cursor.cursor, 6);
    // The next frame starts afresh: plain text goes to Dear ImGui again.
    EXPECT_FALSE(text_event("w"));
    ctx_.frames(1);
    EXPECT_EQ(restored_name(), "x" + jp + "yzw");
}

TEST_F(EmojiField, NothingIsHeldWithoutAnActiveEditableEmojiField)
{
    const std::string jp = flag('J', 'P');
    EXPECT_FALSE(text_event(jp)) << "no field active";
    ctx_.frames(1);
    activate(2);
    EXPECT_FALSE(text_event(jp)) << "a field without the emoji callback";
    ctx_.frames(1);
    // The flag is set before the field is activated, so the field is read-only from its first
    // active frame.
    name_flags_ = ImGuiInputTextFlags_ReadOnly;
    activate(1, "kept");
    EXPECT_FALSE(text_event(jp)) << "a read-only field";
    ctx_.frames(1);
    EXPECT_STREQ(name_, "kept");
}

TEST_F(EmojiField, HeldTextNoCallbackTookIsDropped)
{
    activate(1);
    EXPECT_TRUE(text_event(flag('J', 'P')));
    // The field isn't drawn in this frame, so no callback can take the text. It must be given up
    // then, or it would turn up in whichever emoji field came next.
    show_name_ = false;
    ctx_.frames(1);
    show_name_ = true;
    activate(1);
    ctx_.frames(2);
    EXPECT_STREQ(name_, "") << "not put into the field a later frame";
}

TEST_F(EmojiField, ASelectionIsReplaced)
{
    activate(1);
    type("abcd");
    // Ctrl+A selects the four letters, and the held text has to remove them before it goes in.
    press(ImGuiKey_A, true);
    EXPECT_TRUE(text_event(flag('J', 'P')));
    ctx_.frames(1);
    EXPECT_EQ(std::string(name_), sprite_char(0));
    EXPECT_EQ(g_cursor.cursor, 3);
}

TEST_F(EmojiField, WhatDoesNotFitIsDroppedWhole)
{
    const std::string jp = flag('J', 'P');
    // Size 8 is 4 letters, a sprite of 3 and the terminator, so x finds no room. Size 6 leaves one
    // byte that x alone could fill; that it stays empty shows that nothing behind a refused
    // character is put in. Size 7 leaves two bytes: y takes one and the next character needs two.
    struct Case {
        const char *name;
        int size;
        std::string before, held, expected;
    } cases[] = {
        {"a sprite fills the buffer, the rest is dropped", 8, "abcd", jp + "x", "abcd" + sprite_char(0)},
        {"a sprite one byte short drops everything after it", 6, "abcd", jp + "x", "abcd"},
        {"a plain character is not split", 7, "abcd", "y" + utf8(0xE9) + jp, "abcdy"},
        // 1020 display bytes leave room for the sprite's 3, but restored the flag takes 8 of the
        // 3 bytes the restored text has left.
        {"the restored text must fit too", (int)kEmojiTextSize, std::string(1020, 'a'), jp,
         std::string(1020, 'a')},
        {"restored text that fits", (int)kEmojiTextSize, std::string(1015, 'a'), jp,
         std::string(1015, 'a') + sprite_char(0)},
    };
    for (const Case &c : cases) {
        name_size_ = c.size;
        activate(1, c.before);
        press(ImGuiKey_End); // a field activated by code starts with all selected
        EXPECT_TRUE(text_event(c.held)) << c.name;
        ctx_.frames(1);
        EXPECT_EQ(std::string(name_), c.expected) << c.name;
        // An active field keeps its own copy of the text, so it is released, with a frame to
        // settle, before the next case changes size and contents.
        ImGui::ClearActiveID();
        ctx_.frames(1);
    }
}

TEST_F(EmojiField, CharactersTheFieldCannotCarryBecomeWhatDearImGuiMakesOfThem)
{
    const std::string jp = flag('J', 'P'), zz = flag('Z', 'Z'), fffd = utf8(0xFFFD);
    activate(1);
    // A face (no sprite on this platform), a flag that failed to render, a lone regional
    // indicator, a stray byte, control characters, and a private character.
    EXPECT_TRUE(text_event("a" + utf8(0x1F600) + "\n" + zz + "\t" + utf8(0x1F1E6) + "\xFF" + jp + utf8(0xE123)));
    ctx_.frames(1);
    ASSERT_EQ(g_emoji_sprites.size(), 4u); // the face, Z Z and the lone indicator failed
    // The five replacement characters are one for the face, two for Z Z, one for the lone
    // indicator and one for the stray byte; the newline and the tab leave nothing. J P has index 3
    // because three failures came before it, and the private character passes as it is.
    EXPECT_EQ(std::string(name_), "a" + fffd + fffd + fffd + fffd + fffd + sprite_char(3) + utf8(0xE123));
}

TEST_F(EmojiField, APastedFlagIsHeldAndPlainTextPastesAsBefore)
{
    const std::string jp = flag('J', 'P');
    activate(1);
    type("Mika");
    // The space, the flag and " vs" go in behind "Mika", so the cursor ends at 4 + 1 + 3 + 3 = 11.
    // The string is a named local because g_clipboard keeps just its address.
    const std::string pasted = " " + jp + " vs";
    g_clipboard = pasted.c_str();
    press(ImGuiKey_V, true);
    EXPECT_EQ(std::string(name_), "Mika " + sprite_char(0) + " vs");
    EXPECT_EQ(g_cursor.cursor, 11);
    EXPECT_EQ(restored_name(), "Mika" + pasted);

    // Plain text goes in behind the earlier paste, which shows that the held flag was used up and
    // isn't inserted twice.
    g_clipboard = "!";
    press(ImGuiKey_V, true);
    EXPECT_EQ(restored_name(), "Mika" + pasted + "!");

    // Outside an emoji field the clipboard text is what the platform gives.
    ImGui::ClearActiveID();
    g_clipboard = pasted.c_str();
    EXPECT_STREQ(ImGui::GetClipboardText(), pasted.c_str());
    activate(2);
    // The same clipboard in the plain field: each half of the flag becomes one replacement
    // character, as with typed text.
    press(ImGuiKey_V, true);
    EXPECT_EQ(std::string(plain_), " " + utf8(0xFFFD) + utf8(0xFFFD) + " vs");
}
