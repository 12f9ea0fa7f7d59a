// The software renderer of the settings menu: pixels at the coordinates the layout puts them, the
// integer blends, the font, the toast and the palettes.
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher_theme.h"
#include "tests/ui/fake_owner.h"
#include "ui/talvik_runtime_ui.h"

namespace {

using ui_test::FakeOwner;
using ui_test::make_item;
using Glyph = std::vector<std::string>;

// The psx palette's colours, each component x 255 truncated (slots 2, 5, 6, 10, 11, 12).
constexpr u32 kPanel = 0x121725;     // 0.071 0.094 0.149
constexpr u32 kSelection = 0x202C45; // 0.129 0.176 0.271
constexpr u32 kSeparator = 0x283147; // 0.157 0.196 0.282
constexpr u32 kAccent = 0x2D7CFF;    // 0.18 0.49 1
constexpr u32 kBright = 0xE8EBF5;    // 0.91 0.925 0.961
constexpr u32 kDim = 0x7D89A2;       // 0.494 0.541 0.639

// The picture under the menu: 101 in every channel, alpha 0.
constexpr u32 kPicture = 0x00656565;
// 101 darkened by the default backdrop (alpha 130): 101 * 125 / 255 = 49.5, truncated to 49.
constexpr u32 kDarkened = 0xFF313131;
// The panel colour at alpha 238 over the darkened picture: (18*238 + 49*17) / 255 = 20,
// (23*238 + 49*17) / 255 = 24, (37*238 + 49*17) / 255 = 37.
constexpr u32 kPanelOverDarkened = 0xFF141825;

u32 opaque(u32 rgb) { return 0xFF000000u | rgb; }

struct Buffer {
    int width, height;
    std::vector<u32> pixels;

    Buffer(int w, int h, u32 fill = kPicture) : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}
    u32 at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    void render(TalvikRuntimeUi *ui) { talvik_runtime_ui_render_argb8888(ui, pixels.data(), width, height, width * 4); }

    // The 5 x 7 glyph at (x, y) drawn at scale s in colour: "X" where its whole s x s square is lit.
    Glyph glyph(int x, int y, int s, u32 colour) const
    {
        Glyph rows;
        for (int r = 0; r < 7; ++r) {
            std::string row;
            for (int c = 0; c < 5; ++c) {
                bool lit = true;
                for (int dy = 0; dy < s; ++dy)
                    for (int dx = 0; dx < s; ++dx) lit = lit && at(x + c * s + dx, y + r * s + dy) == opaque(colour);
                row += lit ? 'X' : '.';
            }
            rows.push_back(row);
        }
        return rows;
    }

    // The rightmost column in [x0, x1) of row y that holds colour, or -1.
    int last_column(int y, int x0, int x1, u32 colour) const
    {
        int last = -1;
        for (int x = x0; x < x1; ++x)
            if (at(x, y) == opaque(colour)) last = x;
        return last;
    }
};

const Glyph kA = {".XXX.", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"};
const Glyph kZero = {".XXX.", "X...X", "X..XX", "X.X.X", "XX..X", "X...X", ".XXX."};
const Glyph kFallback = {".XXX.", "X...X", "...X.", "..X..", "..X..", ".....", "..X.."};
const Glyph kQuestion = {".XXX.", "X...X", "....X", "...X.", "..X..", ".....", "..X.."};
const Glyph kE = {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"};
const Glyph kU = {"X...X", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."};
const Glyph kH = {"X...X", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"};
const Glyph kO = {".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."};
const Glyph kF = {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "X...."};
const Glyph kP = {"XXXX.", "X...X", "X...X", "XXXX.", "X....", "X....", "X...."};
const Glyph kGreater = {".X...", "..X..", "...X.", "....X", "...X.", "..X..", ".X..."};
const Glyph kBlank = {".....", ".....", ".....", ".....", ".....", ".....", "....."};

// A model over its own items, destroyed with the fixture.
struct Menu {
    FakeOwner owner;
    std::vector<TalvikRuntimeUiItem> items;
    std::string subtitle;
    TalvikRuntimeUi *ui = nullptr;

    explicit Menu(std::vector<TalvikRuntimeUiItem> list, const char *title = "TEST", const char *platform = "psx")
        : items(std::move(list))
    {
        TalvikRuntimeUiDesc desc = owner.desc(items.data(), items.size());
        desc.title = title;
        desc.platform = platform;
        desc.subtitle = nullptr;
        ui = talvik_runtime_ui_create(&desc);
        owner.ui = ui;
    }
    ~Menu() { talvik_runtime_ui_destroy(ui); }
    Menu(const Menu &) = delete;
    Menu &operator=(const Menu &) = delete;

    void set_subtitle(std::string text)
    {
        subtitle = std::move(text);
        ui->desc.subtitle = subtitle.c_str();
    }
};

// One item per section of these names (kept for the life of the process: models point at them).
std::vector<TalvikRuntimeUiItem> sections_named(const std::vector<std::string> &names)
{
    static std::deque<std::string> kept;
    std::vector<TalvikRuntimeUiItem> items;
    for (const std::string &name : names) {
        kept.push_back(name);
        items.push_back(make_item("x", kept.back().c_str(), TALVIK_RUNTIME_UI_TOGGLE));
    }
    return items;
}

// ---- Layout ----

TEST(RuntimeUiRender, A640By480MenuAtScale2)
{
    Menu m(sections_named({"AUDIO", "DISC"}));
    talvik_runtime_ui_open(m.ui);
    Buffer b(640, 480);
    b.render(m.ui);

    // Backdrop over the whole picture, panel 488 wide at x = 76 from y = 12 to 467, outline 2.
    EXPECT_EQ(b.at(0, 0), kDarkened);
    EXPECT_EQ(b.at(75, 240), kDarkened);
    EXPECT_EQ(b.at(564, 240), kDarkened);
    EXPECT_EQ(b.at(300, 11), kDarkened);
    EXPECT_EQ(b.at(300, 468), kDarkened);
    EXPECT_EQ(b.at(76, 240), opaque(kAccent));
    EXPECT_EQ(b.at(77, 240), opaque(kAccent));
    EXPECT_EQ(b.at(78, 240), kPanelOverDarkened);
    EXPECT_EQ(b.at(563, 240), opaque(kAccent));
    EXPECT_EQ(b.at(300, 12), opaque(kAccent));
    EXPECT_EQ(b.at(300, 467), opaque(kAccent));
    EXPECT_EQ(b.at(300, 465), kPanelOverDarkened);

    // Title "TEST" at (92, 28) in the accent colour.
    EXPECT_EQ(b.glyph(92, 28, 2, kAccent), (Glyph{"XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "..X.."}));
    EXPECT_EQ(b.at(92, 27), kPanelOverDarkened);

    // Header rule: 456 x 2 at (92, 60).
    EXPECT_EQ(b.at(92, 60), opaque(kSeparator));
    EXPECT_EQ(b.at(547, 61), opaque(kSeparator));
    EXPECT_EQ(b.at(548, 60), kPanelOverDarkened);
    EXPECT_EQ(b.at(91, 60), kPanelOverDarkened);
    EXPECT_EQ(b.at(92, 62), kPanelOverDarkened);

    // First row's text at y = 76 under a selection bar from 70 to 99, x 84 to 555.
    EXPECT_EQ(b.glyph(92, 76, 2, kBright), kA);
    EXPECT_EQ(b.at(84, 70), opaque(kSelection));
    EXPECT_EQ(b.at(555, 99), opaque(kSelection));
    EXPECT_EQ(b.at(84, 69), kPanelOverDarkened);
    EXPECT_EQ(b.at(84, 100), kPanelOverDarkened);
    EXPECT_EQ(b.at(556, 80), kPanelOverDarkened);
    EXPECT_EQ(b.glyph(538, 76, 2, kAccent), kGreater);
    // Second row 30 pixels lower, dim.
    EXPECT_EQ(b.glyph(92, 106, 2, kDim), (Glyph{"XXX..", "X..X.", "X...X", "X...X", "X...X", "X..X.", "XXX.."}));
    EXPECT_EQ(b.glyph(538, 106, 2, kDim), kGreater);

    // Footer line at y = 412 - 8, footer text at 412 + 6.
    EXPECT_EQ(b.at(92, 404), opaque(kSeparator));
    EXPECT_EQ(b.at(547, 405), opaque(kSeparator));
    EXPECT_EQ(b.at(92, 406), kPanelOverDarkened);
    EXPECT_EQ(b.glyph(92, 418, 2, kDim), kU);
}

TEST(RuntimeUiRender, ElevenRowsAtScale2AndTheSelectionScrollsIntoTheLastOne)
{
    std::vector<std::string> names;
    for (char c = 'A'; c <= 'T'; ++c) names.push_back(std::string(1, c));
    Menu m(sections_named(names));
    talvik_runtime_ui_open(m.ui);
    m.ui->section = 10; // the last of the first eleven rows
    Buffer first(640, 480);
    first.render(m.ui);
    EXPECT_EQ(first.glyph(92, 76, 2, kDim), kA);
    EXPECT_EQ(first.at(84, 370), opaque(kSelection));
    EXPECT_EQ(first.glyph(92, 376, 2, kBright), (Glyph{"X...X", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "X...X"}));

    m.ui->section = 15;
    Buffer scrolled(640, 480);
    scrolled.render(m.ui);
    // Rows 5 ("F") to 15 ("P"); the selected one is the last shown.
    EXPECT_EQ(scrolled.glyph(92, 76, 2, kDim), kF);
    EXPECT_EQ(scrolled.glyph(92, 376, 2, kBright), kP);
    EXPECT_EQ(scrolled.at(84, 370), opaque(kSelection));
    EXPECT_EQ(scrolled.at(84, 369), kPanelOverDarkened);
    // Nothing below the eleventh row but the footer.
    for (int y = 400; y < 404; ++y) EXPECT_EQ(scrolled.at(92, y), kPanelOverDarkened) << y;
}

TEST(RuntimeUiRender, A320By200MenuAtScale1)
{
    Menu m(sections_named({"AUDIO"}));
    talvik_runtime_ui_open(m.ui);
    Buffer b(320, 200);
    b.render(m.ui);
    // Panel min(244, 308) = 244 wide at x = 38, from y = 6 to 193, outline 1.
    EXPECT_EQ(b.at(37, 100), kDarkened);
    EXPECT_EQ(b.at(38, 100), opaque(kAccent));
    EXPECT_EQ(b.at(39, 100), kPanelOverDarkened);
    EXPECT_EQ(b.at(281, 100), opaque(kAccent));
    EXPECT_EQ(b.at(282, 100), kDarkened);
    EXPECT_EQ(b.at(100, 5), kDarkened);
    EXPECT_EQ(b.at(100, 6), opaque(kAccent));
    EXPECT_EQ(b.at(100, 193), opaque(kAccent));
    EXPECT_EQ(b.glyph(46, 14, 1, kAccent), (Glyph{"XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "..X.."}));
    EXPECT_EQ(b.glyph(46, 38, 1, kBright), kA);
    // Footer line at 200 - 34 - 4.
    EXPECT_EQ(b.at(46, 162), opaque(kSeparator));
}

TEST(RuntimeUiRender, BackdropDimAndPanelOpacity)
{
    struct Case {
        float dim, opacity;
        u32 outside, inside;
    };
    const Case cases[] = {
        // Default dim: black at alpha 130.
        {150.0f / 255.0f, 1.0f, kDarkened, kPanelOverDarkened},
        // Dim 0: the picture is not darkened, only made opaque; the panel over it at 238:
        // (18*238 + 101*17) / 255 = 23, (23*238 + 1717) / 255 = 28, (37*238 + 1717) / 255 = 41.
        {0.0f, 1.0f, 0xFF656565, 0xFF171C29},
        // Opacity 0: no panel fill.
        {150.0f / 255.0f, 0.0f, kDarkened, kDarkened},
        // Dim 1: alpha 221 (130 / 0.5882353): 101 * 34 / 255 = 13.
        {1.0f, 0.0f, 0xFF0D0D0D, 0xFF0D0D0D},
        // Dim 0.9: alpha 198.9 truncated to 198 (199 would give 22 too).
        {0.9f, 0.0f, 0xFF161616, 0xFF161616},
    };
    for (const Case &c : cases) {
        Menu m(sections_named({"AUDIO"}));
        talvik_runtime_ui_open(m.ui);
        talvik_runtime_ui_set_backdrop(m.ui, c.dim, c.opacity);
        Buffer b(640, 480);
        b.render(m.ui);
        EXPECT_EQ(b.at(10, 10), c.outside) << c.dim << " " << c.opacity;
        EXPECT_EQ(b.at(300, 300), c.inside) << c.dim << " " << c.opacity;
        // The outline and the text are drawn whatever the opacity.
        EXPECT_EQ(b.at(76, 240), opaque(kAccent));
        EXPECT_EQ(b.glyph(92, 76, 2, kBright), kA);
    }
    // Over white, dim 0.9 leaves 255 * 57 / 255 = 57 (alpha 198, not 199).
    Menu m(sections_named({"AUDIO"}));
    talvik_runtime_ui_open(m.ui);
    talvik_runtime_ui_set_backdrop(m.ui, 0.9f, 0.0f);
    Buffer white(640, 480, 0xFFFFFFFF);
    white.render(m.ui);
    EXPECT_EQ(white.at(10, 10), 0xFF393939u);
}

TEST(RuntimeUiRender, EveryPixelIsBlendedByTheIntegerFormula)
{
    // A 1023-wide picture of many channel values: the backdrop (alpha 130) outside the panel and the
    // panel (alpha 238) over it inside, each channel (colour * a + old * (255 - a)) / 255.
    Menu m(sections_named({"AUDIO"}));
    talvik_runtime_ui_open(m.ui);
    const int width = 1023, height = 224;
    Buffer b(width, height);
    const auto picture = [](int x, int y) {
        return static_cast<u32>((x * 7 + y) & 0xFF) << 24 | static_cast<u32>(x & 0xFF) << 16 |
               static_cast<u32>(y & 0xFF) << 8 | static_cast<u32>((x * 5 + y * 13) & 0xFF);
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) b.pixels[static_cast<size_t>(y) * width + x] = picture(x, y);
    b.render(m.ui);
    const auto blend = [](u32 colour, u32 old, u32 a) {
        u32 out = 0xFF000000u;
        for (int shift : {16, 8, 0}) out |= ((colour >> shift & 0xFF) * a + (old >> shift & 0xFF) * (255 - a)) / 255 << shift;
        return out;
    };
    // Panel 244 wide at x = 389, outline 1; rows of text only near the top and bottom.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const u32 darkened = blend(0, picture(x, y), 130);
            if (x < 389 || x >= 633) {
                ASSERT_EQ(b.at(x, y), darkened) << x << "," << y;
            } else if (x > 389 && x < 632 && y >= 60 && y < 180) {
                ASSERT_EQ(b.at(x, y), blend(kPanel, darkened, 238)) << x << "," << y;
            }
        }
    }
}

TEST(RuntimeUiRender, ALongSubtitleMovesToASecondLineAndTheRowsDown)
{
    struct Case {
        size_t chars;
        int subtitle_x, subtitle_y, rule_y, first_row_y;
    };
    // Title "TEST" is 48 wide; 56 + 33 * 12 = 452 fits into 456, 34 characters do not.
    for (const Case c : {Case{33, 152, 28, 60, 76}, Case{34, 140, 48, 80, 96}}) {
        Menu m(sections_named({"AUDIO"}));
        m.set_subtitle(std::string(c.chars, 'A'));
        talvik_runtime_ui_open(m.ui);
        Buffer b(640, 480);
        b.render(m.ui);
        EXPECT_EQ(b.glyph(c.subtitle_x, c.subtitle_y, 2, kDim), kA) << c.chars;
        EXPECT_EQ(b.glyph(c.subtitle_x - 12, c.subtitle_y, 2, kDim), kBlank) << c.chars;
        EXPECT_EQ(b.at(92, c.rule_y), opaque(kSeparator)) << c.chars;
        EXPECT_EQ(b.glyph(92, c.first_row_y, 2, kBright), kA) << c.chars;
        EXPECT_EQ(b.at(84, c.first_row_y - 6), opaque(kSelection)) << c.chars;
        EXPECT_EQ(b.at(84, c.first_row_y - 7), kPanelOverDarkened) << c.chars;
    }
}

TEST(RuntimeUiRender, ItemRowsValueRightAlignedAndColouredBySelection)
{
    Menu m({make_item("one", "PAGE", TALVIK_RUNTIME_UI_TOGGLE), make_item("off", "PAGE", TALVIK_RUNTIME_UI_TOGGLE)});
    m.items[0].label = m.ui->desc.items[0].label;
    m.owner.values["one"] = 1;
    m.owner.values["off"] = 0;
    m.owner.disabled.insert("off");
    talvik_runtime_ui_open_section(m.ui, "PAGE");
    Buffer b(640, 480);
    b.render(m.ui);
    // "On" ends 8s before the panel's right edge: 564 - 16 - 24 = 524.
    EXPECT_EQ(b.glyph(92, 76, 2, kBright), kO);
    EXPECT_EQ(b.glyph(524, 76, 2, kAccent), kO);
    EXPECT_EQ(b.glyph(512, 76, 2, kAccent), kBlank);
    // "Off" (36 wide) at 512, dim like its label.
    EXPECT_EQ(b.glyph(92, 106, 2, kDim), kO);
    EXPECT_EQ(b.glyph(512, 106, 2, kDim), kO);

    // Selected but disabled: both dim.
    m.ui->row = 1;
    Buffer selected(640, 480);
    selected.render(m.ui);
    EXPECT_EQ(selected.at(84, 100), opaque(kSelection));
    EXPECT_EQ(selected.glyph(92, 106, 2, kDim), kO);
    EXPECT_EQ(selected.glyph(512, 106, 2, kDim), kO);
}

TEST(RuntimeUiRender, ALabelTooLongForItsRowEndsInAnEllipsisBeforeTheValue)
{
    const std::string label(60, 'H');
    TalvikRuntimeUiItem item = make_item("v", "PAGE", TALVIK_RUNTIME_UI_INTEGER, 0, 10);
    item.label = label.c_str();
    Menu m({item});
    m.owner.values["v"] = 0;
    talvik_runtime_ui_open_section(m.ui, "PAGE");
    Buffer b(640, 480);
    b.render(m.ui);
    // The value "0" sits at 536; labels end before 536 - 16 = 520. 35 glyphs would end at
    // 92 + 34 * 12 + 10 = 510: 32 of the label and three dots, the last dot at 500.
    const Glyph dot = {".....", ".....", ".....", ".....", ".....", ".XX..", ".XX.."};
    EXPECT_EQ(b.glyph(536, 76, 2, kAccent), kZero);
    EXPECT_EQ(b.glyph(92 + 31 * 12, 76, 2, kBright), kH);
    for (int i = 32; i < 35; ++i) EXPECT_EQ(b.glyph(92 + i * 12, 76, 2, kBright), dot) << i;
    EXPECT_EQ(b.glyph(512, 76, 2, kBright), kBlank);
    EXPECT_EQ(b.last_column(76, 92, 536, kBright), 92 + 31 * 12 + 9);
    EXPECT_EQ(b.last_column(76 + 12, 92, 536, kBright), 500 + 2 * 2 + 1) << "the last dot's right column";
}

TEST(RuntimeUiRender, FooterTexts)
{
    TalvikRuntimeUiItem helped = make_item("helped", "PAGE", TALVIK_RUNTIME_UI_TOGGLE);
    helped.help = "HELP TEXT";
    TalvikRuntimeUiItem empty_help = make_item("empty", "PAGE", TALVIK_RUNTIME_UI_TOGGLE);
    empty_help.help = "";
    Menu m({helped, make_item("plain", "PAGE", TALVIK_RUNTIME_UI_TOGGLE), empty_help,
            make_item("deep", "PAGE/SUB", TALVIK_RUNTIME_UI_TOGGLE)});
    struct Case {
        int in_section;
        size_t row;
        const Glyph &first;
        int last_column;
    };
    // "HELP TEXT" is 9 glyphs: last lit column 92 + 8 * 12 + 9; the default footer, 47 glyphs, wraps
    // and keeps within 548 (the right edge of a 38th glyph, 92 + 37 * 12 + 10).
    const Case cases[] = {
        {1, 0, kH, 92 + 8 * 12 + 9}, {1, 1, kU, 0}, {1, 2, kU, 0}, {1, 3, kE, 0}, {0, 0, kU, 0},
    };
    for (const Case &c : cases) {
        talvik_runtime_ui_open_section(m.ui, "PAGE");
        if (!c.in_section) talvik_runtime_ui_leave_section(m.ui);
        m.ui->row = c.row;
        Buffer b(640, 480);
        b.render(m.ui);
        EXPECT_EQ(b.glyph(92, 418, 2, kDim), c.first) << c.in_section << " " << c.row;
        if (c.last_column) {
            EXPECT_EQ(b.last_column(418, 92, 640, kDim), c.last_column);
        }
        if (c.first == kU) {
            EXPECT_LE(b.last_column(418, 92, 640, kDim), 92 + 37 * 12 + 9);
        }
    }
}

TEST(RuntimeUiRender, TheFolderPathReplacesTheSubtitle)
{
    Menu m({make_item("deep", "PAGE/SUB", TALVIK_RUNTIME_UI_TOGGLE)});
    m.set_subtitle("Z");
    talvik_runtime_ui_open_section(m.ui, "PAGE");
    Buffer top(640, 480);
    top.render(m.ui);
    EXPECT_EQ(top.glyph(536, 28, 2, kDim), (Glyph{"XXXXX", "....X", "...X.", "..X..", ".X...", "X....", "XXXXX"}));
    talvik_runtime_ui_enter_folder(m.ui, 0);
    Buffer inside(640, 480);
    inside.render(m.ui);
    // "PAGE > SUB" is 10 characters: right-aligned at 548 - 120.
    EXPECT_EQ(inside.glyph(428, 28, 2, kDim), kP);
    EXPECT_EQ(inside.glyph(536, 28, 2, kDim), (Glyph{"XXXX.", "X...X", "X...X", "XXXX.", "X...X", "X...X", "XXXX."}));
}

TEST(RuntimeUiRender, TheStatusShowsForItsFramesRightAligned)
{
    Menu m(sections_named({"AUDIO"}));
    talvik_runtime_ui_open(m.ui);
    talvik_runtime_ui_set_status(m.ui, "OK");
    m.ui->status_frames = 3;
    for (int frame = 0; frame < 3; ++frame) {
        Buffer b(640, 480);
        b.render(m.ui);
        // 548 - 24 = 524, at 480 - 36.
        EXPECT_EQ(b.glyph(524, 444, 2, kAccent), kO) << frame;
        EXPECT_EQ(m.ui->status_frames, 2 - frame);
    }
    Buffer gone(640, 480);
    gone.render(m.ui);
    EXPECT_EQ(gone.glyph(524, 444, 2, kAccent), kBlank);
    EXPECT_STREQ(m.ui->status, "");
}

TEST(RuntimeUiRender, NothingIsDrawnForBadArguments)
{
    Menu m(sections_named({"AUDIO"}));
    talvik_runtime_ui_open(m.ui);
    Buffer b(64, 32);
    const std::vector<u32> before = b.pixels;
    talvik_runtime_ui_render_argb8888(nullptr, b.pixels.data(), 64, 32, 256);
    talvik_runtime_ui_render_argb8888(m.ui, nullptr, 64, 32, 256);
    talvik_runtime_ui_render_argb8888(m.ui, b.pixels.data(), 0, 32, 256);
    talvik_runtime_ui_render_argb8888(m.ui, b.pixels.data(), 64, -1, 256);
    talvik_runtime_ui_render_argb8888(m.ui, b.pixels.data(), 64, 32, 252);
    talvik_runtime_ui_render_argb8888(m.ui, b.pixels.data(), 64, 32, 257);
    EXPECT_EQ(b.pixels, before);
    // A closed menu without a toast draws nothing either.
    talvik_runtime_ui_close(m.ui);
    b.render(m.ui);
    EXPECT_EQ(b.pixels, before);
}

TEST(RuntimeUiRender, AWiderStrideLeavesTheGapAlone)
{
    Menu m(sections_named({"AUDIO"}));
    talvik_runtime_ui_open(m.ui);
    const int width = 320, height = 200, stride_words = 330;
    std::vector<u32> pixels(static_cast<size_t>(stride_words) * height, kPicture);
    talvik_runtime_ui_render_argb8888(m.ui, pixels.data(), width, height, stride_words * 4);
    for (int y = 0; y < height; ++y) {
        EXPECT_EQ(pixels[static_cast<size_t>(y) * stride_words + width - 1], kDarkened);
        for (int x = width; x < stride_words; ++x) ASSERT_EQ(pixels[static_cast<size_t>(y) * stride_words + x], kPicture);
    }
    EXPECT_EQ(pixels[static_cast<size_t>(100) * stride_words + 38], opaque(kAccent));
}

// ---- Font ----

// The glyph of a one-character toast title drawn alone on a 64 x 224 buffer: d = 1, the box 14
// wide at x = 25, the text at (29, 8).
Glyph toast_glyph(const char *title)
{
    Menu m(sections_named({"AUDIO"}));
    talvik_runtime_ui_set_toast(m.ui, title, nullptr);
    Buffer b(64, 224);
    b.render(m.ui);
    return b.glyph(29, 8, 1, kAccent);
}

TEST(RuntimeUiFont, GlyphsOfTheFont)
{
    EXPECT_EQ(toast_glyph("A"), kA);
    EXPECT_EQ(toast_glyph("a"), kA);
    EXPECT_EQ(toast_glyph("0"), kZero);
    EXPECT_EQ(toast_glyph("?"), kQuestion);
    for (const char *c : {"\"", "$", "&", "*", ";", "@", "\\", "^", "`", "{", "|", "}", "~", "\x7F", "\x01", "\t"})
        EXPECT_EQ(toast_glyph(c), kFallback) << static_cast<int>(c[0]);
    // Bytes of 128 and above are skipped and take no room.
    EXPECT_EQ(toast_glyph("\xC3\xA9" "A"), kA);
    EXPECT_EQ(toast_glyph("A\xC3\xA9"), kA);
}

TEST(RuntimeUiFont, TextStopsBeforeAGlyphThatWouldPassTheLimit)
{
    // A toast on a 39-wide buffer: box min(6n + 8, 37) wide at x = 1, text from 5 to the limit
    // 1 + 37 - 4 = 34; glyphs at 5, 11, 17, 23 and 29 (right edge 34, on the limit) are drawn, the
    // sixth (at 35) is not.
    Menu m(sections_named({"AUDIO"}));
    talvik_runtime_ui_set_toast(m.ui, "HHHHHHHH", nullptr);
    Buffer b(39, 224);
    b.render(m.ui);
    EXPECT_EQ(b.glyph(29, 8, 1, kAccent), kH);
    EXPECT_EQ(b.last_column(11, 0, 39, kAccent), 37); // the outline's right band
    EXPECT_EQ(b.last_column(11, 0, 37, kAccent), 33);
}

// ---- Toast ----

TEST(RuntimeUiToast, LinesBoxAndOutline)
{
    struct Case {
        const char *title;
        const char *body;
        int lines;
    };
    const Case cases[] = {
        {"", "AB\n", 1},
        {"", "AB\nCD", 2},
        {"", "A\nB\nC\nD\nE\nF\nG\nH\nI", 8},
        {"T", "A\nB\nC\nD\nE\nF\nG\nH\nI", 8},
        {"T", "", 1},
        {"", "\n", 1},
        {"", "A\n\nB", 3},
    };
    for (const Case &c : cases) {
        Menu m(sections_named({"AUDIO"}));
        talvik_runtime_ui_set_toast(m.ui, c.title, c.body);
        Buffer b(200, 224);
        b.render(m.ui);
        const int bottom = 4 + c.lines * 9 + 6 - 1;
        int left = 0;
        while (left < 200 && b.at(left, 10) != opaque(kAccent)) ++left;
        ASSERT_LT(left, 100) << c.body;
        EXPECT_EQ(b.at(left, bottom), opaque(kAccent)) << c.body;
        // The panel colour at alpha 230 over the picture: (18*230 + 101*25) / 255 = 26,
        // (23*230 + 2525) / 255 = 30, (37*230 + 2525) / 255 = 43.
        EXPECT_EQ(b.at(left + 1, bottom - 1), 0xFF1A1E2Bu) << c.body;
        EXPECT_EQ(b.at(left, bottom + 1), kPicture) << c.body;
        EXPECT_EQ(b.at(left, 3), kPicture) << c.body;
        EXPECT_EQ(b.at(left, 4), opaque(kAccent)) << c.body;
    }
    // Eight body lines without a title: "H" is the last, at y = 8 + 9 * 7.
    Menu m(sections_named({"AUDIO"}));
    talvik_runtime_ui_set_toast(m.ui, "", "A\nB\nC\nD\nE\nF\nG\nH\nI");
    Buffer b(200, 224);
    b.render(m.ui);
    EXPECT_EQ(b.glyph(97, 71, 1, kBright), kH);
    // With a title the title is the first line, in the accent colour.
    talvik_runtime_ui_set_toast(m.ui, "T", "A");
    Buffer titled(200, 224);
    titled.render(m.ui);
    EXPECT_EQ(titled.glyph(97, 8, 1, kAccent), (Glyph{"XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "..X.."}));
    EXPECT_EQ(titled.glyph(97, 17, 1, kBright), kA);
}

TEST(RuntimeUiToast, ScaleAndOutlineThickness)
{
    struct Case {
        int height, d, thickness;
    };
    for (const Case c : {Case{224, 1, 1}, Case{448, 2, 1}, Case{672, 3, 1}, Case{896, 4, 2}}) {
        Menu m(sections_named({"AUDIO"}));
        talvik_runtime_ui_set_toast(m.ui, "A", "");
        Buffer b(400, c.height);
        b.render(m.ui);
        // Box: "A" is 6d wide, the box 14d, centred; top 4d, height 9d + 6d.
        const int left = (400 - 14 * c.d) / 2, top = 4 * c.d;
        EXPECT_EQ(b.at(left, top), opaque(kAccent)) << c.height;
        EXPECT_EQ(b.at(left - 1, top), kPicture) << c.height;
        EXPECT_EQ(b.at(left + c.thickness - 1, top + c.thickness), opaque(kAccent)) << c.height;
        EXPECT_NE(b.at(left + c.thickness, top + c.thickness), opaque(kAccent)) << c.height;
        EXPECT_EQ(b.at(left, top + 15 * c.d - 1), opaque(kAccent)) << c.height;
        EXPECT_EQ(b.at(left, top + 15 * c.d), kPicture) << c.height;
        EXPECT_EQ(b.glyph(left + 4 * c.d, 8 * c.d, c.d, kAccent), kA) << c.height;
    }
}

TEST(RuntimeUiToast, DrawnOverAnOpenMenu)
{
    Menu m(sections_named({"AUDIO"}));
    talvik_runtime_ui_open(m.ui);
    talvik_runtime_ui_set_toast(m.ui, "", "A");
    Buffer b(640, 480);
    b.render(m.ui);
    // 14d wide at (640 - 28) / 2, d = 2; the text at (310, 16) over the menu's panel.
    EXPECT_EQ(b.at(306, 8), opaque(kAccent));
    EXPECT_EQ(b.glyph(314, 16, 2, kBright), kA);
}

// ---- Palettes ----

TEST(LauncherTheme, PaletteChoiceByPlatformName)
{
    struct Case {
        const char *name;
        float accent_r, bg_r; // slot 7 and slot 0, different in every palette
    };
    const Case cases[] = {
        {"psx", 0.18f, 0.039f},      {"PS1", 0.18f, 0.039f},     {"PSX2", 0.18f, 0.039f},   {"ps", 0.18f, 0.039f},
        {"GBA", 0.463f, 0.047f},     {"gba", 0.463f, 0.047f},    {"gbc", 0.859f, 0.055f},   {"GB", 0.545f, 0.043f},
        {"GBX", 0.545f, 0.043f},     {"gameboy", 0.604f, 0.039f}, {"genesis", 0.09f, 0.035f}, {"GE", 0.09f, 0.035f},
        {"nds", 0.078f, 0.035f},     {"n64", 0.878f, 0.075f},    {"NES", 0.898f, 0.051f},   {"snes", 0.604f, 0.039f},
        {"P", 0.604f, 0.039f},       {"N6", 0.604f, 0.039f},     {"", 0.604f, 0.039f},      {nullptr, 0.604f, 0.039f},
    };
    for (const Case &c : cases) {
        LauncherTheme theme;
        std::memset(&theme, 0xFF, sizeof theme);
        EXPECT_EQ(launcher_theme_by_name(&theme, c.name), &theme);
        EXPECT_FLOAT_EQ(theme.accent.r, c.accent_r) << (c.name ? c.name : "null");
        EXPECT_FLOAT_EQ(theme.bg.r, c.bg_r) << (c.name ? c.name : "null");
        EXPECT_FLOAT_EQ(theme.accent.a, 1.0f);
    }
}

TEST(LauncherTheme, SpotChecksOfThePalettes)
{
    struct Rgb {
        float r, g, b;
    };
    struct Case {
        const char *name;
        Rgb panel, link, text_muted;
        int flag;
    };
    const Case cases[] = {
        {"psx", {0.071f, 0.094f, 0.149f}, {0.18f, 0.49f, 1.0f}, {0.494f, 0.541f, 0.639f}, 0},
        {"default", {0.078f, 0.102f, 0.157f}, {0.604f, 0.361f, 1.0f}, {0.529f, 0.565f, 0.659f}, 1},
        {"nes", {0.098f, 0.106f, 0.118f}, {0.898f, 0.196f, 0.153f}, {0.541f, 0.557f, 0.588f}, 1},
        {"genesis", {0.067f, 0.094f, 0.149f}, {0.09f, 0.635f, 0.902f}, {0.498f, 0.545f, 0.643f}, 1},
        {"n64", {0.098f, 0.102f, 0.114f}, {0.204f, 0.451f, 0.878f}, {0.541f, 0.557f, 0.596f}, 0},
        {"gb", {0.082f, 0.102f, 0.059f}, {0.604f, 0.361f, 1.0f}, {0.545f, 0.573f, 0.475f}, 0},
        {"nds", {0.075f, 0.086f, 0.102f}, {0.329f, 0.573f, 0.929f}, {0.557f, 0.596f, 0.639f}, 0},
    };
    for (const Case &c : cases) {
        LauncherTheme theme;
        launcher_theme_by_name(&theme, c.name);
        const auto expect_rgb = [&](const DazColor &got, Rgb want, const char *slot) {
            EXPECT_FLOAT_EQ(got.r, want.r) << c.name << " " << slot;
            EXPECT_FLOAT_EQ(got.g, want.g) << c.name << " " << slot;
            EXPECT_FLOAT_EQ(got.b, want.b) << c.name << " " << slot;
            EXPECT_FLOAT_EQ(got.a, 1.0f) << c.name << " " << slot;
        };
        expect_rgb(theme.panel, c.panel, "2");
        expect_rgb(theme.link, c.link, "10");
        expect_rgb(theme.text_muted, c.text_muted, "12");
        EXPECT_EQ(theme.crt_scanlines, c.flag) << c.name;
        EXPECT_FLOAT_EQ(theme.shadow.a, 0.18f);
        EXPECT_FLOAT_EQ(theme.spacing_sm, 8.0f);
        EXPECT_FLOAT_EQ(theme.row_height, 44.0f);
        EXPECT_FLOAT_EQ(theme.focus_ring_width, 2.5f);
    }
    // Slots that differ from the usual white or share one value everywhere.
    LauncherTheme gb, nds, psx;
    launcher_theme_by_name(&gb, "gb");
    launcher_theme_by_name(&nds, "nds");
    launcher_theme_by_name(&psx, "psx");
    EXPECT_FLOAT_EQ(gb.on_accent.r, 0.043f);
    EXPECT_FLOAT_EQ(nds.on_accent.b, 0.055f);
    EXPECT_FLOAT_EQ(psx.on_accent.g, 1.0f);
    EXPECT_FLOAT_EQ(psx.focus.g, 0.882f);
    EXPECT_FLOAT_EQ(gb.warn.r, 0.961f);
}

} // namespace
