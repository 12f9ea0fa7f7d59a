// Mod texture banks on Mesa's llvmpipe under Xvfb: when banks are supported, selecting and making
// a bank's texture (once, reused; a bank the mod runtime cannot supply asked again), primitives
// drawn from a bank against the same words in VRAM, the live-CLUT palette, nearest filtering, and
// forgetting ranges. The link wraps the mod runtime's bank pixels (served from the test's banks and
// counted) and the batch and window-queue flushes (recorded, passed on); the title's netplay
// profile is registered as a title would.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_api.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_tex_batch.h"
#include "gl/gl_texture_banks.h"
#include "gl/gl_textured.h"
#include "gl/gl_vram_ops.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu_sw_renderer.h"
#include "tests/gl/gl_test_window.h"
#include "tests/support/netplay_profile.h"

namespace {

// Width is signed and height unsigned, as in the mod runtime's interface, so a test can offer
// sizes such as -4 or 0x80000000.
struct Bank {
    s32 width;
    u32 height;
    std::vector<u16> words;
};
std::map<u32, Bank> g_banks;
// Counts requests by bank number, those for missing banks included. Reading a number with [] adds
// an entry, so a check for an empty map must come before such reads.
std::map<u32, int> g_asked;
std::vector<std::string> g_flushes;

} // namespace

extern "C" {
// Counts the request before looking the bank up. On a miss it returns null and leaves width and
// height untouched. The pointer returned belongs to g_banks and holds until that bank is replaced
// or erased.
const u16 *__wrap_mod_texture_bank_pixels(u32 bank, s32 *width, u32 *height)
{
    ++g_asked[bank];
    auto it = g_banks.find(bank);
    if (it == g_banks.end()) return nullptr;
    *width = it->second.width;
    *height = it->second.height;
    return it->second.words.data();
}
void __real_flush_pending_batches(void);
// Records its name before passing the call on, so the entries stand in the order in which the
// flushes began.
void __wrap_flush_pending_batches(void)
{
    g_flushes.push_back("batches");
    __real_flush_pending_batches();
}
void __real_hiw_flush_queue(void);
void __wrap_hiw_flush_queue(void)
{
    g_flushes.push_back("queue");
    __real_hiw_flush_queue();
}
}

namespace {

constexpr int kW = 1024;
constexpr int kH = 512;
// The low bits count the page's x in steps of 64, so 8 means 512; the 2 at bit 7 selects 15-bit
// texels.
constexpr u16 kPage15 = 8 | 2 << 7; // x 512, 15-bit
constexpr u16 kPage4 = 1;           // x 64, 4-bit
constexpr u16 kPage15AtZero = 2 << 7; // x 0, 15-bit: inside a small bank

class GlBanks : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        g_banks.clear();
        g_asked.clear();
        psx_mod_netplay_reset_for_tests();
        // A skip raised in the base SetUp returns only from that function, so it has to be checked
        // for here.
        if (IsSkipped()) return;
        cpu_.assign(kW * kH, 0);
    }
    void TearDown() override
    {
        texture_bank_clear_selection();
        // Numbers 1 to 65535, the full range of banks. Both this and the selection must go before
        // GlTest::TearDown, while the textures can still be deleted.
        gl_renderer_forget_texture_bank_range(1, 65535);
        s_cpu_auth_dual = 0;
        s_hd_native_authority = 0;
        psx_mod_netplay_reset_for_tests();
        GlTest::TearDown();
        // cpu_ is freed with the fixture, so s_vram must not go on pointing into it.
        s_vram = nullptr;
    }
    void start(int scale) { ASSERT_TRUE(gl_test::start_textured_drawing(cpu_.data(), kW, kH, scale, 1)); }
    void put(int x, int y, const std::vector<u16> &words) { gl_test::put_words(cpu_.data(), kW, x, y, words); }
    std::vector<u16> peek(int x, int y, int w) { return gl_test::peek_words(x, y, w); }
    // A bank as large as VRAM holding the CPU copy's words as they are now.
    void bank_from_vram(u32 number)
    {
        // Copies the words, so later writes to VRAM leave the bank unchanged. The tests that
        // compare the two sources depend on this.
        g_banks[number] = Bank{kW, kH, cpu_};
    }
    std::vector<u16> cpu_;
};

TEST_F(GlBanks, BankZeroClearsTheSelectionEvenWithoutAPipeline)
{
    // 77 is a made-up texture name. No window drawing is started in this test, so selecting bank 0
    // has to reset these fields without needing a pipeline.
    s_selected_bank_tex = 77;
    s_selected_bank_live_clut = 1;
    EXPECT_EQ(gl_renderer_select_texture_bank(0), 1);
    EXPECT_EQ(s_selected_bank_tex, 0u);
    EXPECT_EQ(s_selected_bank_live_clut, 0);
    s_selected_bank_tex = 77;
    EXPECT_EQ(gl_renderer_select_texture_bank_live_clut(0), 1);
    EXPECT_EQ(s_selected_bank_tex, 0u);
    EXPECT_EQ(s_selected_bank_live_clut, 0);
    // The bank does exist, so the refusal below can only come from the missing pipeline.
    g_banks[5] = Bank{4, 4, std::vector<u16>(16, 1)};
    EXPECT_EQ(gl_renderer_select_texture_bank(5), 0) << "no live pipeline";
    EXPECT_TRUE(g_asked.empty()) << "the mod runtime is not asked without a pipeline";
}

// No title profile, or one (asking for banks or not) that governs the session or not.
void set_profile(int active, int requires_banks)
{
    // Registration takes an address, so the two profiles are static and stay valid after this
    // function returns.
    static const ZIDOviNetplayProfile plain = testsupport::netplay_profile();
    static const ZIDOviNetplayProfile banks = [] {
        ZIDOviNetplayProfile p = testsupport::netplay_profile();
        p.texture_banks = 1;
        return p;
    }();
    psx_mod_netplay_reset_for_tests();
    if (!active && !requires_banks) return;
    testsupport::register_netplay_profile(requires_banks ? &banks : &plain);
    psx_mod_netplay_set_active(active);
}

// Each refusing row isolates one cause. The HD-native row even has an active profile that asks for
// banks, so only the authority flag can refuse it. In the dual rows the profile must be both
// active and asking for banks.
TEST_F(GlBanks, SupportNeedsALivePipelineNoHdAuthorityAndDualOnlyForABankProfile)
{
    start(1);
    g_banks[3] = Bank{4, 4, std::vector<u16>(16, 1)};
    struct Row {
        const char *what;
        int hd, dual, active, requires_banks, supported;
    } rows[] = {
        {"plain", 0, 0, 0, 0, 1},
        {"HD-native authority", 1, 0, 1, 1, 0},
        {"dual without a profile", 0, 1, 0, 0, 0},
        {"dual with a profile not asking for banks", 0, 1, 1, 0, 0},
        {"dual with an inactive profile", 0, 1, 0, 1, 0},
        {"dual with a profile requiring banks", 0, 1, 1, 1, 1},
    };
    for (const Row &r : rows) {
        s_hd_native_authority = r.hd;
        s_cpu_auth_dual = r.dual;
        set_profile(r.active, r.requires_banks);
        EXPECT_EQ(gl_renderer_texture_banks_supported(), r.supported) << r.what;
        EXPECT_EQ(gl_renderer_select_texture_bank(3), r.supported) << r.what;
        EXPECT_EQ(s_selected_bank_tex != 0, r.supported == 1) << r.what;
        // Without this a selection from one row could be mistaken for the next row's result.
        texture_bank_clear_selection();
    }
    s_hd_native_authority = s_cpu_auth_dual = 0;
    s_raster_ok = 0;
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 0) << "no live pipeline";
    // Put back so that TearDown forgets the bank textures with the pipeline marked live again.
    s_raster_ok = 1;
}

TEST_F(GlBanks, ASuppliedBankIsMadeOnceAndAMissingOneIsAskedAgain)
{
    start(1);
    g_banks[9] = Bank{8, 2, std::vector<u16>(16, 0x7FFF)};
    ASSERT_EQ(gl_renderer_select_texture_bank(9), 1);
    const GLuint first = s_selected_bank_tex;
    ASSERT_NE(first, 0u);
    texture_bank_clear_selection();
    // The palette choice belongs to the selection and not to the texture, so both ways of
    // selecting share one texture and the runtime is asked once.
    ASSERT_EQ(gl_renderer_select_texture_bank_live_clut(9), 1);
    EXPECT_EQ(s_selected_bank_tex, first);
    EXPECT_EQ(s_selected_bank_live_clut, 1);
    EXPECT_EQ(g_asked[9], 1) << "made once, then reused";
    EXPECT_EQ(gl_renderer_select_texture_bank(10), 0);
    EXPECT_EQ(s_selected_bank_tex, 0u) << "nothing stays selected";
    EXPECT_EQ(s_selected_bank_live_clut, 0);
    EXPECT_EQ(gl_renderer_select_texture_bank(10), 0);
    EXPECT_EQ(g_asked[10], 2) << "a bank that could not be had is asked for again";
    g_banks[10] = Bank{2, 2, std::vector<u16>(4, 1)};
    EXPECT_EQ(gl_renderer_select_texture_bank(10), 1) << "once the mod supplies it";
}

// The sizes must be refused before any texel is read, since each bank holds just four words
// whatever size it claims. 0x80000000 is negative as a signed 32-bit number, so a signed
// comparison with the GPU's limit would let it pass.
TEST_F(GlBanks, SizesTheGpuCannotTakeAreRefused)
{
    start(1);
    struct Row {
        const char *what;
        s32 width;
        u32 height;
    } rows[] = {{"no width", 0, 4}, {"negative width", -4, 4}, {"no height", 4, 0},
                {"wider than the GPU takes", s_gl_max_dim + 1, 1}, {"taller than the GPU takes", 1, 0x80000000u}};
    u32 number = 100;
    for (const Row &r : rows) {
        g_banks[number] = Bank{r.width, r.height, std::vector<u16>(4, 1)};
        EXPECT_EQ(gl_renderer_select_texture_bank(static_cast<u16>(number)), 0) << r.what;
        EXPECT_EQ(s_selected_bank_tex, 0u) << r.what;
        ++number;
    }
}

TEST_F(GlBanks, ABankDrawsWhatTheSameWordsDrawFromVram)
{
    start(2);
    std::vector<u16> row(16);
    for (int v = 0; v < 4; ++v) {
        // Column u sets all three channels to u + 1 and each row adds 3 to green, so the 64 words
        // differ and a wrong row or column shows. The largest green is 16 + 9 = 25, which stays
        // within five bits, and no word is 0, which would be transparent.
        for (int u = 0; u < 16; ++u) row[static_cast<size_t>(u)] = static_cast<u16>(0x0421 * (u + 1) + v * 0x20 * 3);
        put(512, v, row);
    }
    gl_renderer_flush_cpu_uploads();
    // Has to come before VRAM is overwritten: the bank keeps the pattern while the same place in
    // VRAM turns to 0x001F.
    bank_from_vram(7);
    GL_BACKEND.draw_textured_rect(0, 100, 16, 4, 0, 0, 0, 0, kPage15);
    for (int v = 0; v < 4; ++v) put(512, v, std::vector<u16>(16, 0x001F)); // VRAM now differs
    gl_renderer_flush_cpu_uploads();
    ASSERT_EQ(gl_renderer_select_texture_bank(7), 1);
    GL_BACKEND.set_texture_filter(1);
    GL_BACKEND.draw_textured_rect(100, 100, 16, 4, 0, 0, 0, 0, kPage15);
    EXPECT_FLOAT_EQ(s_tb[26], 0.0f) << "a bank samples nearest whatever the filter setting";
    gl_renderer_select_texture_bank(0);
    GL_BACKEND.set_texture_filter(0);
    for (int y = 100; y < 104; ++y) {
        const std::vector<u16> from_vram = peek(0, y, 16);
        EXPECT_EQ(peek(100, y, 16), from_vram) << "row " << y;
        // Confirms that the reference itself was drawn from the pattern; otherwise two equally
        // wrong rows could match.
        EXPECT_NE(from_vram[0], 0x001F);
    }
}

TEST_F(GlBanks, TheLiveClutFlagTakesThePaletteFromVram)
{
    start(1);
    // The lowest four bits are the leftmost texel, so this one word draws indices 0, 1, 2, 3 and
    // picks the four palette entries in order.
    put(64, 0, {0x3210});                            // 4-bit indices 0..3
    put(0, 480, {0x0401, 0x0402, 0x0403, 0x0404}); // the bank's own palette
    gl_renderer_flush_cpu_uploads();
    // Taken between the two palette writes, so bank and VRAM differ only in the palette at (0,
    // 480), and the colours drawn tell which one was read.
    bank_from_vram(4);
    put(0, 480, {0x7C01, 0x7C02, 0x7C03, 0x7C04}); // the live palette
    gl_renderer_flush_cpu_uploads();
    ASSERT_EQ(gl_renderer_select_texture_bank(4), 1);
    GL_BACKEND.draw_textured_rect(0, 100, 4, 1, 0, 0, 0, 480, kPage4);
    ASSERT_EQ(gl_renderer_select_texture_bank_live_clut(4), 1);
    GL_BACKEND.draw_textured_rect(0, 101, 4, 1, 0, 0, 0, 480, kPage4);
    gl_renderer_select_texture_bank(0);
    EXPECT_EQ(peek(0, 100, 4), (std::vector<u16>{0x0401, 0x0402, 0x0403, 0x0404})) << "the bank's palette";
    EXPECT_EQ(peek(0, 101, 4), (std::vector<u16>{0x7C01, 0x7C02, 0x7C03, 0x7C04})) << "the raw surface's";
}

TEST_F(GlBanks, ForgettingRangesAndWhatIsSelectedOrPending)
{
    start(1);
    for (u32 n : {1u, 2u, 65535u}) g_banks[n] = Bank{4, 4, std::vector<u16>(16, 0x7FFF)};
    for (u32 n : {1u, 2u, 65535u}) ASSERT_EQ(gl_renderer_select_texture_bank(static_cast<u16>(n)), 1);
    // Such ranges are refused whole and not cut to fit: the first runs past 65535, the second
    // starts at 0, which means no bank, and the third is empty. The first also covers the selected
    // bank 65535, which would be lost if the range were clipped.
    struct Row {
        u32 first, count;
    } ignored[] = {{65535, 2}, {0, 3}, {1, 0}};
    for (const Row &r : ignored) gl_renderer_forget_texture_bank_range(r.first, r.count);
    EXPECT_NE(s_selected_bank_tex, 0u) << "none of those forgets anything";
    gl_renderer_forget_texture_bank_range(65535, 1);
    EXPECT_EQ(s_selected_bank_tex, 0u) << "the selected bank is forgotten";
    EXPECT_EQ(s_selected_bank_live_clut, 0);
    // Selecting them again must reuse their textures: one request each from the start of the test
    // makes 2.
    for (u32 n : {1u, 2u}) ASSERT_EQ(gl_renderer_select_texture_bank(static_cast<u16>(n)), 1);
    EXPECT_EQ(g_asked[1] + g_asked[2], 2) << "the ignored ranges kept banks 1 and 2";
    ASSERT_EQ(gl_renderer_select_texture_bank(65535), 1);
    EXPECT_EQ(g_asked[65535], 2) << "bank 65535 is made again";

    ASSERT_EQ(gl_renderer_select_texture_bank_live_clut(2), 1);
    // The bank is only 4 by 4, so the page has to start at x 0 for the texels to fall inside it.
    GL_BACKEND.draw_textured_rect(0, 100, 4, 1, 0, 0, 0, 480, kPage15AtZero);
    // Only the selection is dropped; the batch waiting to be drawn still refers to the bank's
    // texture, as the next two checks make sure.
    gl_renderer_select_texture_bank(0);
    ASSERT_NE(s_tb_bank_tex, 0u);
    ASSERT_GT(s_tb_n, 0);
    g_flushes.clear();
    gl_renderer_forget_texture_bank_range(2, 1);
    EXPECT_EQ(g_flushes, (std::vector<std::string>{"batches", "queue"})) << "batches, then the window queue";
    EXPECT_EQ(s_tb_n, 0) << "the pending batch is drawn before its texture goes";
    EXPECT_EQ(s_tb_bank_tex, 0u);
    EXPECT_EQ(s_tb_bank_live_clut, 0);
    // The texture is gone by now, so these white pixels show that the waiting rectangle was drawn
    // from it first.
    EXPECT_EQ(peek(0, 100, 4), (std::vector<u16>{0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF}));
}

} // namespace
