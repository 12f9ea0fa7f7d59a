// The GPU's save-state section: a 296-byte register core packed little-endian without gaps (some
// fields at odd offsets), then, under the reference-timing models, the FIFO queue part, the
// reference service's part, the texture-cache image and the reference raster's part. Every part
// is checked before the first field is stored. The same encoding serves the netplay digest (with
// the present helpers masked), the co-simulation snapshot and dump, and the render-pass checkpoint.
#include "gpu/gpu_snapshot.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/interrupts.h"
#include "core/state_check.h"
#include "core/psx_video_timing.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_source.h"
#include "gpu/gpu_widescreen.h"

namespace {

// Must stay equal to the sum of the wire widths in kCoreFields: the parts behind the core are
// located at this offset, while core_bytes() counts the table itself. The present total is 296
// bytes.
constexpr u32 kCoreBytes = GPU_SNAPSHOT_CORE_BYTES;
// Covers a 4-byte tag, the configuration word, three arrays of 16 words (192 bytes) and nine
// further words: 4 + 4 + 192 + 36 = 236. A field added to write_queue_part changes this sum and
// the fixed offsets used by the two functions that read the part.
constexpr u32 kQueuePartBytes = 236;
constexpr u32 kPassRegsBytes = 512;
// Byte position of the "GPR1" tag, the sum of the wire widths of the fields before it in
// kCoreFields. It is followed only by gpuread_data_last, at 292. Inserting or resizing a field
// ahead of the tag moves it, and section_valid would then compare the wrong bytes.
constexpr u32 kTagOffset = 288;
// Marks a present word whose bit 8 alone says whether the skip flag is set. Words without this bit
// are decoded by a different rule in gpu_snap_parse.
constexpr u32 kPresentNewerEncoding = 0x200;
constexpr u32 kPresentSkip = 0x100;
// ORed into the configuration word while the reference service runs, so a queue part taken with
// the service active does not match a configuration where it is inactive.
constexpr u32 kServiceActiveConfigBit = 0x20;
constexpr u64 kHashStart = 0x14650FB0739D0383ull;
constexpr u64 kFnvPrime = 0x100000001B3ull;

// ---- cursors ----

// Without a buffer the writer only counts; a write past the end fails and counts nothing.
struct PstWriter {
    u8 *cur;
    u8 *end;
    u32 count;
    bool failed;
};

// The bottom of the other write helpers. Failure is sticky: once a write does not fit, later ones
// return false too, even if they are short enough, so a buffer never gets a later field placed
// after a hole.
bool pst_w_bytes(PstWriter &w, const void *src, u32 n)
{
    if (w.failed) return false;
    if (w.cur) {
        if ((u32)(w.end - w.cur) < n) {
            w.failed = true;
            return false;
        }
        std::memcpy(w.cur, src, n);
        w.cur += n;
    }
    // Counted with or without a buffer, which is what lets core_bytes() measure the layout by
    // running the real emitter.
    w.count += n;
    return true;
}

// The bytes are split out by shifts, so the section is little-endian whatever the host's byte
// order. For example 0x12345678 is stored as 78 56 34 12.
bool pst_w_u32(PstWriter &w, u32 v)
{
    const u8 b[4] = {(u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24)};
    return pst_w_bytes(w, b, 4);
}

bool pst_w_u16(PstWriter &w, u16 v)
{
    const u8 b[2] = {(u8)v, (u8)(v >> 8)};
    return pst_w_bytes(w, b, 2);
}

struct PstReader {
    const u8 *cur;
    const u8 *end;
};

// On a short buffer it returns false and leaves both *v and the cursor as they were, so the
// caller's initial value of *v stands.
bool pst_r_u32(PstReader &r, u32 *v)
{
    if (r.end - r.cur < 4) return false;
    *v = (u32)r.cur[0] | (u32)r.cur[1] << 8 | (u32)r.cur[2] << 16 | (u32)r.cur[3] << 24;
    r.cur += 4;
    return true;
}

bool pst_r_u16(PstReader &r, u16 *v)
{
    if (r.end - r.cur < 2) return false;
    *v = (u16)(r.cur[0] | r.cur[1] << 8);
    r.cur += 2;
    return true;
}

u32 get_u32(const u8 *p)
{
    return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

// ---- the core's fields ----

enum class Kind : u8 { kValue, kPresentWord, kTag };

// One entry of the core layout. The order of entries in kCoreFields is the byte order of the
// section, and the name is the key by which the checks and the dump find a value.
struct Field {
    const char *name;
    // Null for the present word and the tag, whose bytes are not a plain copy of one variable.
    // Code that goes through read_var or write_var must therefore be limited to kValue fields.
    void *var;
    u8 var_bytes;  // width of the GPU state variable
    u8 wire_bytes; // width in the section
    Kind kind;
};

// The name is the spelling of the argument, so an array element is found as "gp0_cmd_buf[0]",
// brackets included. The variable's own width comes from sizeof, separately from the wire width.
#define GPU_FIELD(v, wire) Field{#v, &(v), (u8)sizeof(v), (u8)(wire), Kind::kValue}

// The single description of the core: writing, sizing, parsing, checking and dumping all walk this
// table. Reordering, resizing or inserting an entry changes the save format as well as the fixed
// offsets 276 and 288 used elsewhere. The 2-byte polyline_color at 224 puts polyline_prev_x at
// 226, so 4-byte fields are not always aligned and have to be assembled byte by byte.
const Field kCoreFields[] = {
    GPU_FIELD(texpage_x, 4), GPU_FIELD(texpage_y, 4), GPU_FIELD(semi_transparency, 4),
    GPU_FIELD(texpage_colors, 4), GPU_FIELD(dither_enabled, 4), GPU_FIELD(draw_to_display, 4),
    GPU_FIELD(texture_disable, 4), GPU_FIELD(texture_window_value, 4), GPU_FIELD(set_mask_bit, 4),
    GPU_FIELD(check_mask_bit, 4), GPU_FIELD(interlace_field, 4), GPU_FIELD(reverse_flag, 4),
    GPU_FIELD(draw_area_left, 4), GPU_FIELD(draw_area_top, 4), GPU_FIELD(draw_area_right, 4),
    GPU_FIELD(draw_area_bottom, 4), GPU_FIELD(draw_offset_x, 4), GPU_FIELD(draw_offset_y, 4),
    GPU_FIELD(hres1, 4), GPU_FIELD(hres2, 4), GPU_FIELD(vres, 4), GPU_FIELD(video_mode, 4),
    GPU_FIELD(display_depth, 4), GPU_FIELD(vertical_interlace, 4), GPU_FIELD(display_disabled, 4),
    GPU_FIELD(irq1_flag, 4), GPU_FIELD(dma_direction, 4), GPU_FIELD(lcf, 4),
    GPU_FIELD(display_area_x, 4), GPU_FIELD(display_area_y, 4), GPU_FIELD(h_display_x1, 4),
    GPU_FIELD(h_display_x2, 4), GPU_FIELD(v_display_y1, 4), GPU_FIELD(v_display_y2, 4),
    GPU_FIELD(gpuread_latch, 4), GPU_FIELD(gp0_state, 4),
    GPU_FIELD(gp0_cmd_buf[0], 4), GPU_FIELD(gp0_cmd_buf[1], 4), GPU_FIELD(gp0_cmd_buf[2], 4),
    GPU_FIELD(gp0_cmd_buf[3], 4), GPU_FIELD(gp0_cmd_buf[4], 4), GPU_FIELD(gp0_cmd_buf[5], 4),
    GPU_FIELD(gp0_cmd_buf[6], 4), GPU_FIELD(gp0_cmd_buf[7], 4), GPU_FIELD(gp0_cmd_buf[8], 4),
    GPU_FIELD(gp0_cmd_buf[9], 4), GPU_FIELD(gp0_cmd_buf[10], 4), GPU_FIELD(gp0_cmd_buf[11], 4),
    GPU_FIELD(gp0_cmd_buf[12], 4), GPU_FIELD(gp0_cmd_buf[13], 4), GPU_FIELD(gp0_cmd_buf[14], 4),
    GPU_FIELD(gp0_cmd_buf[15], 4),
    GPU_FIELD(gp0_words_collected, 4), GPU_FIELD(gp0_words_needed, 4),
    GPU_FIELD(gp0_next_source_addr, 4), GPU_FIELD(gp0_cmd_source_addr, 4),
    GPU_FIELD(polyline_color, 2), GPU_FIELD(polyline_prev_x, 4), GPU_FIELD(polyline_prev_y, 4),
    GPU_FIELD(polyline_prev_c, 2), GPU_FIELD(polyline_semi_trans, 4), GPU_FIELD(polyline_has_prev, 4),
    GPU_FIELD(vram_write_x, 2), GPU_FIELD(vram_write_y, 2), GPU_FIELD(vram_write_w, 2),
    GPU_FIELD(vram_write_h, 2), GPU_FIELD(vram_write_col, 2), GPU_FIELD(vram_write_row, 2),
    GPU_FIELD(vram_write_remaining, 4), GPU_FIELD(vram_read_active, 4),
    GPU_FIELD(vram_read_x, 2), GPU_FIELD(vram_read_y, 2), GPU_FIELD(vram_read_w, 2),
    GPU_FIELD(vram_read_h, 2), GPU_FIELD(vram_read_col, 2), GPU_FIELD(vram_read_row, 2),
    GPU_FIELD(s_d24_upload_x1, 4),
    Field{"s_d24_present", nullptr, 4, 4, Kind::kPresentWord},
    GPU_FIELD(s_d24_prev_disp_h, 4),
    Field{"tag", nullptr, 4, 4, Kind::kTag},
    GPU_FIELD(gpuread_data_last, 4),
};

#undef GPU_FIELD

// Only widths of 2 and 4 are told apart; a variable that is not 2 bytes wide is read as 4, so the
// table must hold no other width. A 2-byte value is zero-extended, and memcpy lets one path serve
// signed and unsigned variables alike.
u32 read_var(const Field &f)
{
    if (f.var_bytes == 2) {
        u16 v;
        std::memcpy(&v, f.var, 2);
        return v;
    }
    u32 v;
    std::memcpy(&v, f.var, 4);
    return v;
}

// The inverse of read_var: a 2-byte variable takes the low 16 bits, and a signed 4-byte variable
// gets its bit pattern back unchanged, so 0xFFFFFFFF restores as -1.
void write_var(const Field &f, u32 value)
{
    if (f.var_bytes == 2) {
        const u16 v = (u16)value;
        std::memcpy(f.var, &v, 2);
    } else {
        std::memcpy(f.var, &value, 4);
    }
}

// Packs two variables into one word: the hold count in bits 0 to 7, the skip flag in bit 8 and the
// encoding marker in bit 9. A hold of 2 with skip set gives 0x302.
u32 present_word(void)
{
    return (s_d24_present_hold & 0xFF) | (s_d24_present_skip ? kPresentSkip : 0) | kPresentNewerEncoding;
}

// The core's field sequence, for writing or (without a buffer) sizing.
bool gpu_snap_emit(PstWriter &w)
{
    for (const Field &f : kCoreFields) {
        bool ok;
        // The tag and the present word have a null variable pointer, so they must be picked out
        // before the branches that call read_var.
        if (f.kind == Kind::kTag) ok = pst_w_bytes(w, "GPR1", 4);
        else if (f.kind == Kind::kPresentWord) ok = pst_w_u32(w, present_word());
        else if (f.wire_bytes == 2) ok = pst_w_u16(w, (u16)read_var(f));
        else ok = pst_w_u32(w, read_var(f));
        if (!ok) return false;
    }
    return true;
}

// Runs the emitter with no buffer, so the size follows the table and cannot differ from what is
// really written.
u32 core_bytes(void)
{
    PstWriter w{nullptr, nullptr, 0, false};
    gpu_snap_emit(w);
    return w.count;
}

// The same sequence for reading: stores each field into the GPU state as it goes.
void gpu_snap_parse(const u8 *core)
{
    PstReader r{core, core + kCoreBytes};
    for (const Field &f : kCoreFields) {
        u32 v = 0;
        if (f.wire_bytes == 2) {
            u16 h = 0;
            pst_r_u16(r, &h);
            v = h;
        } else {
            pst_r_u32(r, &v);
        }
        if (f.kind == Kind::kValue) {
            write_var(f, v);
        } else if (f.kind == Kind::kPresentWord) {
            s_d24_present_hold = v & 0xFF;
            // With the marker, only bit 8 decides, so 0x202 means hold 2 and no skip. Without it,
            // a nonzero value in the low nine bits means skip, so a plain 3 gives hold 3 and skip
            // set.
            s_d24_present_skip = (v & kPresentNewerEncoding) ? (v & kPresentSkip) != 0 : (v & 0x1FF) != 0;
        }
    }
}

// ---- checks of the core ----

// A decoded core: values by field name, read from the section, not from the GPU.
struct CoreView {
    const u8 *p;
    // Finds the offset by adding up the wire widths of the entries before the match. The name must
    // be spelled exactly as in the table, because an unknown one reads as 0, a value that an
    // upper-limit check accepts.
    u32 at(const char *name) const
    {
        u32 offset = 0;
        for (const Field &f : kCoreFields) {
            if (std::strcmp(f.name, name) == 0)
                return f.wire_bytes == 2 ? (u32)(p[offset] | p[offset + 1] << 8) : get_u32(p + offset);
            offset += f.wire_bytes;
        }
        return 0;
    }
    s32 signed_at(const char *name) const { return (s32)at(name); }
};

using psx_state::FieldCheck;

void all_at_most(FieldCheck &check, const CoreView &c, std::initializer_list<const char *> names, u32 max)
{
    for (const char *n : names)
        check.at_most(n, c.at(n), max);
}

// For fields whose bit pattern is a negative number: a stored 0xFFFFFFFF is compared as -1 and
// lies inside -1024 to 1023, whereas an unsigned limit would refuse it.
void signed_in(FieldCheck &check, const CoreView &c, const char *name, s32 lo, s32 hi)
{
    check.range(name, c.signed_at(name), lo, hi);
}

// Bounds the two VRAM rectangles to 1024 by 512, then ties the cursors to them when a transfer is
// under way. Positions stop one short of the limit (1023, 511), while sizes may reach it (1024,
// 512).
void transfer_rectangles_valid(FieldCheck &check, const CoreView &c)
{
    check.at_most("vram_write_x", c.at("vram_write_x"), 1023);
    check.at_most("vram_write_y", c.at("vram_write_y"), 511);
    check.at_most("vram_write_w", c.at("vram_write_w"), 1024);
    check.at_most("vram_write_h", c.at("vram_write_h"), 512);
    check.at_most("vram_read_x", c.at("vram_read_x"), 1023);
    check.at_most("vram_read_y", c.at("vram_read_y"), 511);
    check.at_most("vram_read_w", c.at("vram_read_w"), 1024);
    check.at_most("vram_read_h", c.at("vram_read_h"), 512);
    // 0x40000 is 262144, which is 1024 x 512 / 2: a full-size rectangle at two 16-bit pixels per
    // word.
    check.at_most("vram_write_remaining", c.at("vram_write_remaining"), 0x40000);
    check.flag("vram_read_active", c.at("vram_read_active"));
    // State 2 is an upload in progress. Only then do the cursors have to lie inside the rectangle;
    // in the other states, leftover column and row values are accepted. With a width of 64, column
    // 63 passes and 64 is refused.
    if (c.at("gp0_state") == 2) {
        const u32 w = c.at("vram_write_w"), h = c.at("vram_write_h");
        check.rule(w != 0 && h != 0, "vram_write_w", "is 0 (or the height is) during an upload");
        check.rule(c.at("vram_write_col") < w, "vram_write_col", "%u is not inside the width %u", c.at("vram_write_col"),
                   w);
        check.rule(c.at("vram_write_row") < h, "vram_write_row", "%u is not inside the height %u", c.at("vram_write_row"),
                   h);
        check.rule(c.at("vram_write_remaining") != 0, "vram_write_remaining", "is 0 during an upload");
    }
    // The same cursor rules as for an upload, but keyed to the read's own active flag, since a
    // read is not represented by gp0_state here.
    if (c.at("vram_read_active")) {
        const u32 w = c.at("vram_read_w"), h = c.at("vram_read_h");
        check.rule(w != 0 && h != 0, "vram_read_w", "is 0 (or the height is) during a read");
        check.rule(c.at("vram_read_col") < w, "vram_read_col", "%u is not inside the width %u", c.at("vram_read_col"), w);
        check.rule(c.at("vram_read_row") < h, "vram_read_row", "%u is not inside the height %u", c.at("vram_read_row"), h);
    }
}

// State 1 means a command is partly gathered. In the other states the word counts need only fit
// the 16-word buffer, and the buffered opcode is not examined.
void command_state_valid(FieldCheck &check, const CoreView &c)
{
    const u32 state = c.at("gp0_state"), collected = c.at("gp0_words_collected");
    const u32 needed = c.at("gp0_words_needed");
    check.at_most("gp0_state", state, 4);
    check.at_most("gp0_words_collected", collected, 16);
    check.at_most("gp0_words_needed", needed, 16);
    if (state != 1) return;
    // A gathered command has at least one word and still lacks at least one. With 4 words needed,
    // 1 to 3 collected pass, while 0 and 4 are refused.
    check.rule(needed > 1 && collected != 0 && collected < needed, "gp0_words_collected",
               "%u is not between the first and the last of %u words", collected, needed);
    // A command being gathered is one that the port gathers: its opcode takes exactly that many
    // words. Anything else (a polyline or an unused opcode) would only ever run from a forged state.
    const u8 opcode = (u8)(c.at("gp0_cmd_buf[0]") >> 24);
    check.rule(gp0_command_word_count(opcode) == (int)needed, "gp0_words_needed",
               "%u is not the length of command 0x%02X", needed, opcode);
}

// Range checks of the core (gpu_source_prefix_valid). The present word's encoding is checked only
// under the reference models, so that older sections without its marker still load.
bool gpu_source_prefix_valid(const u8 *core, bool reference_models)
{
    const CoreView c{core};
    FieldCheck check("GPU");
    check.at_most("texpage_x", c.at("texpage_x"), 15);
    check.flag("texpage_y", c.at("texpage_y"));
    check.at_most("texture_window_value", c.at("texture_window_value"), 0xFFFFF);
    all_at_most(check, c, {"semi_transparency", "texpage_colors", "hres1", "dma_direction"}, 3);
    all_at_most(check, c,
                {"dither_enabled", "draw_to_display", "texture_disable", "set_mask_bit", "check_mask_bit",
                 "interlace_field", "reverse_flag", "hres2", "vres", "video_mode", "display_depth",
                 "vertical_interlace", "display_disabled", "irq1_flag", "lcf"},
                1);
    all_at_most(check, c,
                {"draw_area_left", "draw_area_top", "draw_area_right", "draw_area_bottom", "display_area_x",
                 "v_display_y1", "v_display_y2"},
                1023);
    check.at_most("display_area_y", c.at("display_area_y"), 511);
    check.at_most("h_display_x1", c.at("h_display_x1"), 4095);
    check.at_most("h_display_x2", c.at("h_display_x2"), 4095);
    signed_in(check, c, "draw_offset_x", -1024, 1023);
    signed_in(check, c, "draw_offset_y", -1024, 1023);
    command_state_valid(check, c);
    signed_in(check, c, "polyline_prev_x", -2048, 2047);
    signed_in(check, c, "polyline_prev_y", -2048, 2047);
    check.flag("polyline_semi_trans", c.at("polyline_semi_trans"));
    check.at_most("polyline_has_prev", c.at("polyline_has_prev"), 3);
    transfer_rectangles_valid(check, c);
    check.at_most("s_d24_upload_x1", c.at("s_d24_upload_x1"), 1024);
    check.at_most("s_d24_prev_disp_h", c.at("s_d24_prev_disp_h"), 1023);
    if (reference_models)
        check.rule((c.at("s_d24_present") & ~0x103u) == kPresentNewerEncoding, "s_d24_present",
                   "0x%X is not of the newer encoding", c.at("s_d24_present"));
    return check.ok();
}

// ---- the parts behind the core ----

struct TailLayout {
    u32 queue, service, texture, raster; // byte sizes
};

// The raster reference has no separate switch here: a nonzero snapshot size is what says it is on.
bool reference_raster_on(void)
{
    return interrupts_source_snapshot_bytes() != 0;
}

// Depends on the live configuration, not on the section, so a section loads only under a
// configuration that gives the same layout. The raster part is independent of the queue, while the
// service and texture parts exist only with it, and texture needs the service to be active as
// well.
TailLayout tail_layout(void)
{
    TailLayout t{0, 0, 0, interrupts_source_snapshot_bytes()};
    if (source_gpu_queue_enabled) {
        t.queue = kQueuePartBytes;
        t.service = hook_source_gpu_runtime_snapshot_bytes();
        if (source_gpu_runtime_active()) t.texture = sw_source_texture_snapshot_bytes();
    }
    return t;
}

// Used for both writing and checking the queue part, so that equal sizes alone do not let a part
// from a differently configured model through.
u32 current_config_word(void)
{
    return (u32)source_gpu_config | (source_gpu_runtime_active() ? kServiceActiveConfigBit : 0);
}

// The order and widths here fix the offsets that queue_part_valid and apply_queue_part use: tag at
// 0, configuration at 4, words at 8, source addresses at 72, ranks at 136, count at 200. The three
// functions must be changed together.
void write_queue_part(PstWriter &w)
{
    pst_w_bytes(w, "GSQ1", 4);
    pst_w_u32(w, current_config_word());
    for (u32 v : gpu_queue.words) pst_w_u32(w, v);
    for (s32 v : gpu_queue.source_addrs) pst_w_u32(w, (u32)v);
    for (u32 v : gpu_queue.ot_ranks) pst_w_u32(w, v);
    pst_w_u32(w, gpu_queue.count);
    pst_w_u32(w, (u32)gpu_queue.budget);
    // The 64-bit cycle is stored as two words, low half first at 208 and high half at 212.
    pst_w_u32(w, (u32)gpu_queue.last_cycle);
    pst_w_u32(w, (u32)(gpu_queue.last_cycle >> 32));
    pst_w_u32(w, (u32)gpu_walk_quad_pending);
    pst_w_u32(w, (u32)gpu_walk_quad_floor);
    pst_w_u32(w, (u32)gpu_queue_quad_second);
    pst_w_u32(w, (u32)source_ll_polyline_vertices);
    pst_w_u32(w, (u32)source_ll_incomplete_terminator);
}

// Reads the part by fixed offsets, so the caller must have confirmed the section size first. It
// changes no queue state.
bool queue_part_valid(const u8 *p)
{
    FieldCheck check("GPU");
    check.item("queue");
    check.rule(std::memcmp(p, "GSQ1", 4) == 0, "tag", "is missing");
    check.rule(get_u32(p + 4) == current_config_word(), "configuration", "0x%X differs from this one's 0x%X",
               get_u32(p + 4), current_config_word());
    for (int i = 0; i < 16; i++)
        check.at_most("order-table rank", get_u32(p + 136 + 4 * i), 0xFFFF);
    // The queue's arrays have 16 entries, so a larger count would index past them.
    check.at_most("count", get_u32(p + 200), 16);
    // In effect only an upper limit: the lower bound is the smallest 32-bit integer, so a negative
    // budget of whatever size is accepted.
    check.range("budget", (s32)get_u32(p + 204), INT32_MIN, 256);
    check.flag("quad pending", get_u32(p + 216));
    check.range("second quad half", (s32)get_u32(p + 224), 0, INT32_MAX);
    check.at_most("polyline vertices", get_u32(p + 228), 2);
    check.flag("incomplete terminator", get_u32(p + 232));
    return check.ok();
}

// Stores without checking; gpu_snapshot_read reaches it only after queue_part_valid has accepted
// the same bytes.
void apply_queue_part(const u8 *p)
{
    for (int i = 0; i < 16; i++) {
        gpu_queue.words[i] = get_u32(p + 8 + 4 * i);
        gpu_queue.source_addrs[i] = (s32)get_u32(p + 72 + 4 * i);
        gpu_queue.ot_ranks[i] = get_u32(p + 136 + 4 * i);
    }
    gpu_queue.count = get_u32(p + 200);
    gpu_queue.budget = (s32)get_u32(p + 204);
    // Each half is widened on its own before joining. Shifting the 32-bit high half by 32 before
    // the cast would be undefined.
    gpu_queue.last_cycle = (u64)get_u32(p + 208) | (u64)get_u32(p + 212) << 32;
    gpu_walk_quad_pending = (s32)get_u32(p + 216);
    gpu_walk_quad_floor = (s32)get_u32(p + 220);
    gpu_queue_quad_second = (s32)get_u32(p + 224);
    source_ll_polyline_vertices = (s32)get_u32(p + 228);
    source_ll_incomplete_terminator = (s32)get_u32(p + 232);
}

// The parts of the reference models check their own fields; a refusal names the part.
bool refuse_part(const char *part)
{
    psx_state_refuse("GPU", "%s is refused", part);
    return false;
}

// Checks (apply 0) or applies (apply 1) everything behind the core; the size is already right.
bool gpu_source_tail_read(const u8 *section, u32 size, int apply)
{
    const TailLayout t = tail_layout();
    const u8 *queue = section + kCoreBytes;
    const u8 *service = queue + t.queue;
    const u8 *texture = service + t.service;
    // Measured from the end of the section, so the raster part is found whether or not the queue
    // parts stand before it. With the queue off it starts right after the core, at 296.
    const u8 *raster = section + size - t.raster;
    if (!interrupts_source_snapshot_read(raster, t.raster, apply))
        return refuse_part("reference raster part");
    // The raster part is dealt with above this line because it can be present without the queue;
    // the remaining parts cannot.
    if (!source_gpu_queue_enabled) return true;
    if (!apply && !queue_part_valid(queue)) return false;
    if (apply) apply_queue_part(queue);
    if (!hook_source_gpu_runtime_snapshot_read(service, t.service, apply)) return refuse_part("reference service part");
    if (t.texture && !sw_source_texture_snapshot_read(texture, t.texture, apply))
        return refuse_part("texture-cache part");
    return true;
}

// The order matters: the size is compared before the tail is read, because the tail's offsets and
// the fixed core offsets rely on it. A null section is rejected without a refusal message, while a
// wrong size or missing tag reports one.
bool section_valid(const u8 *section, u32 size)
{
    if (!section) return false;
    if (size != gpu_snapshot_bytes()) {
        psx_state_refuse("GPU", "section of %u bytes is not this configuration's %u", size, gpu_snapshot_bytes());
        return false;
    }
    if (!gpu_source_tail_read(section, size, 0)) return false;
    if (std::memcmp(section + kTagOffset, "GPR1", 4) != 0) {
        psx_state_refuse("GPU", "tag GPR1 is missing");
        return false;
    }
    // Either reference model being on makes the present word's marker mandatory.
    return gpu_source_prefix_valid(section, source_gpu_queue_enabled || reference_raster_on());
}

// Pushes the restored registers into the renderer, which holds its own copies of them. It reads
// the GPU variables, so it must run after gpu_snap_parse.
void update_renderer(void)
{
    gr_set_draw_area((int)draw_area_left, (int)draw_area_top, (int)draw_area_right, (int)draw_area_bottom);
    gr_set_dither((int)dither_enabled);
    if (source_gpu_queue_enabled) {
        gr_set_mask_bits((int)set_mask_bit, (int)check_mask_bit);
        gr_set_texture_window(texture_window_value);
        gr_set_draw_offset(draw_offset_x, draw_offset_y);
        gr_set_semi_transparency(0, (int)semi_transparency);
    }
    // State 2 means the section was taken in the middle of an upload, so the renderer is told
    // whether one is open.
    gr_vram_upload_set_open(gp0_state == 2);
    ws_nw_sync_target();
}

// ---- render-pass checkpoint ----

// The repeat-rectangle tags stay out: tags the game wrote during a re-rendered pass are kept.
struct WsPresentation {
    WsPacketTag tags[WS_PACKET_TAG_SLOTS];
    WsHashedTag hud_anchor[WS_HUD_ANCHOR_TAG_SLOTS], background[WS_BACKGROUND_TAG_SLOTS];
    WsHashedTag reveal_clear[WS_REVEAL_CLEAR_SLOTS], screen_mask[WS_SCREEN_MASK_SLOTS];
    WsRadialMaskTag radial_mask[WS_RADIAL_MASK_TAG_SLOTS];
    WsRectTag feedback_rect[WS_FEEDBACK_RECT_SLOTS];
    WsPrimitiveRole primitive_roles[WS_PRIMITIVE_ROLE_SLOTS];
    WsUiItem prepass[WS_UI_PREPASS_ITEMS];
    WsUiNode prepass_nodes[WS_UI_PREPASS_NODES];
    u32 prepass_count, prepass_node_count;
    u16 prepass_rank;
    s32 auto_ui_dense, shared_ui_copy, background_tag_frame, background_tags_used, last_tag_stamp;
    s32 bg_phase_frame, bg_phase_over;
};

// Small enough to be copied whole at save time. A field added here must be added to both
// save_scene and restore_scene.
struct WsScene {
    s32 gte_frame, scene_latch[WS_LATCH_FIELDS], scene_hold[WS_HOLD_FIELDS], gte_count, gte_prev_verts, last_gte_stamp;
    s32 last_world3d_stamp, sust_world3d_stamp, ovh_frame, ovh_count, ovh_prev, last_ovh_stamp;
    s32 sust_ovh_stamp, world_scale[2];
    WsBdx bdx;
    s32 fmv_frame_cache, fmv_cached;
};

u8 s_pass_regs[kPassRegsBytes];
// Nonzero while a checkpoint is waiting to be restored; gpu_pass_checkpoint_restore sets it back
// to 0.
u32 s_pass_regs_len;
u32 s_pass_poll_count;
s32 s_pass_doff_min, s_pass_doff_max, s_pass_doff_cnt;
SplitTrace s_pass_split_this;
WsPresentation s_pass_presentation;
WsScene s_pass_scene;

// ---- copy-on-write of the tag tables ----

// A checkpoint saves none of a tag table's bytes up front (the tables are over a megabyte, and a
// pass touches few of their slots): the first announced change to a block after the save copies
// that block's earlier bytes aside, and the restore puts back exactly the blocks copied.
constexpr u32 kGuardBlockBytes = 4096;

// Pairs a live table with its equally laid out copy inside s_pass_presentation, both seen as raw
// bytes so that one block copier serves tables of different types.
struct GuardedTable {
    u8 *live;
    u8 *saved;
    u32 bytes;
};

// Both arguments share one type parameter, so a live table and its copy must match in element type
// and length or the call does not compile.
template <class Table> GuardedTable guarded(Table &live, Table &saved)
{
    // 64 blocks of 4096 bytes make 262144 bytes, the largest table a single mask can track.
    static_assert(sizeof live <= 64 * kGuardBlockBytes, "a table's copied blocks fit one 64-bit mask");
    return GuardedTable{reinterpret_cast<u8 *>(live), reinterpret_cast<u8 *>(saved), (u32)sizeof live};
}

// A table listed here is restored only as far as its changes are announced through
// gpu_ws_tables_will_change; a write made without that call survives the restore.
const GuardedTable kGuardedTables[] = {
    guarded(ws_tags, s_pass_presentation.tags),
    guarded(ws_hud_anchor_tags, s_pass_presentation.hud_anchor),
    guarded(ws_background_tags, s_pass_presentation.background),
    guarded(ws_reveal_clear_tags, s_pass_presentation.reveal_clear),
    guarded(ws_screen_mask_tags, s_pass_presentation.screen_mask),
    guarded(ws_radial_screen_mask_tags, s_pass_presentation.radial_mask),
    guarded(ws_feedback_rect_tags, s_pass_presentation.feedback_rect),
    guarded(ws_primitive_roles, s_pass_presentation.primitive_roles),
};
constexpr int kGuardedCount = (int)(sizeof kGuardedTables / sizeof kGuardedTables[0]);

bool s_guard_armed;
// One mask per table, with bit n set once block n has been copied aside since the guard was armed.
u64 s_guard_copied[kGuardedCount];

// The last block of a table may be short. In a table of 10000 bytes, block 2 starts at 8192 and
// has 1808 bytes, and copying a full 4096 would run past the end.
u32 block_bytes(const GuardedTable &t, u32 block)
{
    const u32 at = block * kGuardBlockBytes;
    return t.bytes - at < kGuardBlockBytes ? t.bytes - at : kGuardBlockBytes;
}

// Copies aside the not yet copied blocks of table t that bytes [first, last] lie in.
void guard_blocks(int t, u32 first, u32 last)
{
    const GuardedTable &table = kGuardedTables[t];
    for (u32 block = first / kGuardBlockBytes; block <= last / kGuardBlockBytes; block++) {
        const u64 bit = 1ull << block;
        // Only the first copy holds the bytes from the time of the save. Copying again after a
        // change would replace them with altered ones.
        if (s_guard_copied[t] & bit) continue;
        const u32 at = block * kGuardBlockBytes;
        std::memcpy(table.saved + at, table.live + at, block_bytes(table, block));
        s_guard_copied[t] |= bit;
    }
}

// Clearing the masks discards the copies of an earlier checkpoint, so the blocks are copied afresh
// relative to the new save.
void arm_table_guard(void)
{
    std::memset(s_guard_copied, 0, sizeof s_guard_copied);
    s_guard_armed = true;
}

void restore_guarded_tables(void)
{
    for (int t = 0; t < kGuardedCount; t++) {
        const GuardedTable &table = kGuardedTables[t];
        // Visits the set bits from lowest to highest: the trailing-zero count gives the block
        // number and left & (left - 1) clears that bit. A mask of binary 1010 restores block 1,
        // then block 3.
        for (u64 left = s_guard_copied[t]; left; left &= left - 1) {
            const u32 block = (u32)__builtin_ctzll(left);
            const u32 at = block * kGuardBlockBytes;
            std::memcpy(table.live + at, table.saved + at, block_bytes(table, block));
        }
    }
    std::memset(s_guard_copied, 0, sizeof s_guard_copied);
    // Disarmed once the tables are back, so table changes outside a checkpoint cost no copying.
    s_guard_armed = false;
}

// Caps a record count at the array's capacity, so the copies below stay within both arrays even
// when the live counter has gone beyond it. The counter itself is saved and restored uncapped.
u32 used(u32 count, u32 capacity) { return count < capacity ? count : capacity; }

void save_presentation(WsPresentation &p)
{
    arm_table_guard();
    p.prepass_count = ws_ui_prepass_count;
    p.prepass_node_count = ws_ui_prepass_node_count;
    p.prepass_rank = ws_ui_prepass_rank;
    std::memcpy(p.prepass, ws_ui_prepass, used(p.prepass_count, WS_UI_PREPASS_ITEMS) * sizeof p.prepass[0]);
    std::memcpy(p.prepass_nodes, ws_ui_prepass_nodes,
                used(p.prepass_node_count, WS_UI_PREPASS_NODES) * sizeof p.prepass_nodes[0]);
    p.auto_ui_dense = ws_auto_ui_dense;
    p.shared_ui_copy = ws_shared_ui_copy;
    p.background_tag_frame = ws_background_tag_frame;
    p.background_tags_used = ws_background_tags_used;
    p.last_tag_stamp = ws_last_tag_stamp;
    p.bg_phase_frame = s_bg_phase_frame;
    p.bg_phase_over = s_bg_phase_over;
}

// Mirror of save_presentation. The copy lengths come from the saved counts, so list entries beyond
// them keep whatever the pass left there.
void restore_presentation(const WsPresentation &p)
{
    restore_guarded_tables();
    ws_ui_prepass_count = p.prepass_count;
    ws_ui_prepass_node_count = p.prepass_node_count;
    ws_ui_prepass_rank = p.prepass_rank;
    std::memcpy(ws_ui_prepass, p.prepass, used(p.prepass_count, WS_UI_PREPASS_ITEMS) * sizeof p.prepass[0]);
    std::memcpy(ws_ui_prepass_nodes, p.prepass_nodes,
                used(p.prepass_node_count, WS_UI_PREPASS_NODES) * sizeof p.prepass_nodes[0]);
    // The node records changed under the sorted index: it must be rebuilt before the next lookup.
    ws_ui_prepass_gen++;
    ws_auto_ui_dense = p.auto_ui_dense;
    ws_shared_ui_copy = p.shared_ui_copy;
    ws_background_tag_frame = p.background_tag_frame;
    ws_background_tags_used = p.background_tags_used;
    ws_last_tag_stamp = p.last_tag_stamp;
    s_bg_phase_frame = p.bg_phase_frame;
    s_bg_phase_over = p.bg_phase_over;
}

void save_scene(WsScene &s)
{
    s.gte_frame = ws_gte_frame;
    std::memcpy(s.scene_latch, ws_scene_latch, sizeof s.scene_latch);
    std::memcpy(s.scene_hold, s_ws_scene_hold, sizeof s.scene_hold);
    s.gte_count = ws_gte_count;
    s.gte_prev_verts = ws_gte_prev_verts;
    s.last_gte_stamp = ws_last_gte_stamp;
    s.last_world3d_stamp = ws_last_world3d_stamp;
    s.sust_world3d_stamp = ws_sust_world3d_stamp;
    s.ovh_frame = ws_ovh_frame;
    s.ovh_count = ws_ovh_count;
    s.ovh_prev = ws_ovh_prev;
    s.last_ovh_stamp = ws_last_ovh_stamp;
    s.sust_ovh_stamp = ws_sust_ovh_stamp;
    std::memcpy(s.world_scale, ws_world_scale, sizeof s.world_scale);
    s.bdx = ws_bdx;
    s.fmv_frame_cache = s_ws_fmv_frame_cache;
    s.fmv_cached = s_ws_fmv_cached;
}

// Writes only from the saved copy and does not alter it, which allows gpu_pass_checkpoint_restore
// to call it twice.
void restore_scene(const WsScene &s)
{
    ws_gte_frame = s.gte_frame;
    std::memcpy(ws_scene_latch, s.scene_latch, sizeof ws_scene_latch);
    std::memcpy(s_ws_scene_hold, s.scene_hold, sizeof s.scene_hold);
    ws_gte_count = s.gte_count;
    ws_gte_prev_verts = s.gte_prev_verts;
    ws_last_gte_stamp = s.last_gte_stamp;
    ws_last_world3d_stamp = s.last_world3d_stamp;
    ws_sust_world3d_stamp = s.sust_world3d_stamp;
    ws_ovh_frame = s.ovh_frame;
    ws_ovh_count = s.ovh_count;
    ws_ovh_prev = s.ovh_prev;
    ws_last_ovh_stamp = s.last_ovh_stamp;
    ws_sust_ovh_stamp = s.sust_ovh_stamp;
    std::memcpy(ws_world_scale, s.world_scale, sizeof s.world_scale);
    ws_bdx = s.bdx;
    s_ws_fmv_frame_cache = s.fmv_frame_cache;
    s_ws_fmv_cached = s.fmv_cached;
}

// ---- co-simulation dump ----

const Field *field_named(const char *name)
{
    for (const Field &f : kCoreFields)
        if (std::strcmp(f.name, name) == 0) return &f;
    return nullptr;
}

// Fixes the order of the dump text, which differs from the section's: gpuread_data_last comes
// before gp0_state. The command buffer is printed between the two lists, and the s_d24 fields and
// the tag are left out.
const char *const kDumpHead[] = {
    "texpage_x", "texpage_y", "semi_transparency", "texpage_colors", "dither_enabled",
    "draw_to_display", "texture_disable", "texture_window_value", "set_mask_bit", "check_mask_bit",
    "interlace_field", "reverse_flag", "draw_area_left", "draw_area_top", "draw_area_right",
    "draw_area_bottom", "draw_offset_x", "draw_offset_y", "hres1", "hres2", "vres", "video_mode",
    "display_depth", "vertical_interlace", "display_disabled", "irq1_flag", "dma_direction", "lcf",
    "display_area_x", "display_area_y", "h_display_x1", "h_display_x2", "v_display_y1",
    "v_display_y2", "gpuread_latch", "gpuread_data_last", "gp0_state"};

const char *const kDumpTail[] = {
    "gp0_words_collected", "gp0_words_needed", "gp0_next_source_addr", "gp0_cmd_source_addr",
    "polyline_color", "polyline_prev_x", "polyline_prev_y", "polyline_prev_c", "polyline_semi_trans",
    "polyline_has_prev", "vram_write_x", "vram_write_y", "vram_write_w", "vram_write_h",
    "vram_write_col", "vram_write_row", "vram_write_remaining", "vram_read_active", "vram_read_x",
    "vram_read_y", "vram_read_w", "vram_read_h", "vram_read_col", "vram_read_row"};

// The lookup result is used directly, so the name must belong to a kValue entry of kCoreFields.
// Values are printed as hex without leading zeros: 16 appears as 10 and a draw offset of -1 as
// ffffffff.
bool append_field(std::string &out, const char *name)
{
    const Field *f = field_named(name);
    const u32 mask = f->wire_bytes == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    char item[64];
    const int n = std::snprintf(item, sizeof item, " %s %llx", name,
                                (unsigned long long)(read_var(*f) & mask));
    if (n < 0) return false;
    out += item;
    return true;
}

// Reads the live GPU variables and covers only the core; the reference models' parts do not
// appear. The command words are labelled gp0_cmd_buf0 to gp0_cmd_buf15 and padded to eight digits,
// unlike the other fields.
bool build_dump(std::string &out)
{
    for (const char *name : kDumpHead)
        if (!append_field(out, name)) return false;
    for (int i = 0; i < 16; i++) {
        char item[32];
        if (std::snprintf(item, sizeof item, " gp0_cmd_buf%d %08x", i, gp0_cmd_buf[i]) < 0) return false;
        out += item;
    }
    for (const char *name : kDumpTail)
        if (!append_field(out, name)) return false;
    out += "\n";
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Section

u32 gpu_snapshot_bytes(void)
{
    const TailLayout t = tail_layout();
    return core_bytes() + t.queue + t.service + t.texture + t.raster;
}

// dst must have room for gpu_snapshot_bytes() bytes. The bounded writer covers the core and the
// queue part; the other parts are written by their own modules at offsets that match those used by
// gpu_source_tail_read.
void gpu_snapshot_write(u8 *dst)
{
    const u32 size = gpu_snapshot_bytes();
    PstWriter w{dst, dst + size, 0, false};
    if (!gpu_snap_emit(w)) return;
    const TailLayout t = tail_layout();
    if (source_gpu_queue_enabled) {
        write_queue_part(w);
        hook_source_gpu_runtime_snapshot_write(dst + kCoreBytes + t.queue);
        if (t.texture) sw_source_texture_snapshot_write(dst + kCoreBytes + t.queue + t.service);
    }
    interrupts_source_snapshot_write(dst + size - t.raster);
}

// Makes the same checks as a load without storing anything.
int gpu_snapshot_validate(const u8 *section, u32 size)
{
    return section_valid(section, size) ? 1 : 0;
}

// Returns 0 before the first store if the section is refused. The steps after the parse depend on
// it: the video timing takes the restored video_mode, and the renderer takes the restored drawing
// registers.
int gpu_snapshot_read(const u8 *section, u32 size)
{
    if (!section_valid(section, size)) return 0;
    gpu_snap_parse(section);
    gpu_source_tail_read(section, size, 1);
    psx_video_timing_set_pal((int)video_mode);
    gpu_ws_reset_scene_state();
    update_renderer();
    return 1;
}

void gpu_snapshot_mask_present_helpers(u8 *section, u32 size)
{
    if (!section || size < core_bytes()) return;
    // Zeroes bytes 276 to 287 of the section: s_d24_upload_x1, the present word and
    // s_d24_prev_disp_h. The tag at 288 stays, and so do the live variables. With these bytes
    // cleared, differences in the present helpers no longer affect a digest of the section.
    std::memset(section + 276, 0, 12);
}

u32 gpu_cosim_snapshot_bytes(void)
{
    return gpu_snapshot_bytes();
}

void gpu_cosim_snapshot_write(u8 *dst)
{
    gpu_snapshot_write(dst);
}

// Text that does not fit is cut, and the result is still terminated: a size of 10 gives at most 9
// characters, and a size of 1 gives an empty string. A null buffer or a size below 1 writes
// nothing.
void gpu_cosim_dump(char *buf, int size)
{
    if (!buf || size < 1) return;
    std::string text;
    if (!build_dump(text)) {
        buf[0] = '\0';
        return;
    }
    const size_t n = text.size() < (size_t)size - 1 ? text.size() : (size_t)size - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

// ---------------------------------------------------------------------------------------------
// Render-pass checkpoint

int gpu_pass_checkpoint_save(void)
{
    const u32 size = gpu_snapshot_bytes();
    // The queue part alone brings the section to 296 + 236 = 532 bytes, over the 512 available, so
    // no checkpoint is made while the queue is enabled. Returning here leaves an earlier
    // checkpoint as it was.
    if (size > kPassRegsBytes) return 0;
    PstWriter w{s_pass_regs, s_pass_regs + kPassRegsBytes, 0, false};
    gpu_snap_emit(w);
    s_pass_regs_len = size;
    s_pass_poll_count = gpustat_poll_count;
    s_pass_doff_min = g_doff_min_this;
    s_pass_doff_max = g_doff_max_this;
    s_pass_doff_cnt = g_doff_cnt_this;
    s_pass_split_this = split_trace_this;
    // Arms the table guard, so table changes from here until the restore have to be announced
    // before they are made.
    save_presentation(s_pass_presentation);
    save_scene(s_pass_scene);
    return 1;
}

// Undoes what the pass did to the saved state. A checkpoint can be restored once: the length is
// cleared at the end, and a further call without a new save returns at once.
void gpu_pass_checkpoint_restore(void)
{
    if (s_pass_regs_len == 0) return;
    gpu_snap_parse(s_pass_regs);
    gpustat_poll_count = s_pass_poll_count;
    g_doff_min_this = s_pass_doff_min;
    g_doff_max_this = s_pass_doff_max;
    g_doff_cnt_this = s_pass_doff_cnt;
    split_trace_this = s_pass_split_this;
    restore_presentation(s_pass_presentation);
    restore_scene(s_pass_scene);
    // The renderer keeps its own drawing settings, so they are sent again from the variables just
    // parsed.
    gr_set_texture_window(texture_window_value);
    gr_set_draw_area((int)draw_area_left, (int)draw_area_top, (int)draw_area_right, (int)draw_area_bottom);
    gr_set_draw_offset(draw_offset_x, draw_offset_y);
    gr_set_mask_bits((int)set_mask_bit, (int)check_mask_bit);
    gr_set_dither((int)dither_enabled);
    ws_nw_sync_target();
    // The sync may move the scene state; the pass must leave it exactly as saved.
    restore_scene(s_pass_scene);
    s_pass_regs_len = 0;
}

// FNV-1a style: XOR a byte, then multiply by the 64-bit FNV prime. It returns 0 when the section
// exceeds the buffer, so callers must not take 0 as a real match.
u64 gpu_pass_state_hash(void)
{
    const u32 size = gpu_snapshot_bytes();
    if (size > kPassRegsBytes) return 0;
    // Zero-filled so that bytes up to `size` which the emitter does not write hash the same on
    // each call.
    u8 buffer[kPassRegsBytes] = {};
    PstWriter w{buffer, buffer + kPassRegsBytes, 0, false};
    gpu_snap_emit(w);
    u64 h = kHashStart;
    for (u32 i = 0; i < size; i++) {
        h ^= buffer[i];
        h *= kFnvPrime;
    }
    // The poll count is not part of the core, so it is mixed in as a whole, with one more multiply
    // to spread it.
    h ^= gpustat_poll_count;
    return h * kFnvPrime;
}

// Must be called before the write, since it copies the bytes that are about to change. The span
// may cover several guarded tables or none; without an armed guard or with zero bytes it does
// nothing.
void gpu_ws_tables_will_change(const void *at, size_t bytes)
{
    if (!s_guard_armed || bytes == 0) return;
    const uintptr_t first = reinterpret_cast<uintptr_t>(at), end = first + bytes;
    for (int t = 0; t < kGuardedCount; t++) {
        const uintptr_t base = reinterpret_cast<uintptr_t>(kGuardedTables[t].live);
        const uintptr_t limit = base + kGuardedTables[t].bytes;
        if (first >= limit || end <= base) continue;
        // Clips the span to this table and turns it into inclusive offsets. For a table at 0x1000
        // of 0x3000 bytes, 0x100 bytes announced at 0x1F80 become offsets 0xF80 to 0x107F, which
        // touch blocks 0 and 1.
        const uintptr_t from = first > base ? first : base, to = end < limit ? end : limit;
        guard_blocks(t, (u32)(from - base), (u32)(to - base - 1));
    }
}
