// Primitive role tagging. Writers store into fixed open-addressed tables: the home slot is
// (key >> 2) & (size - 1) and a short run of probes follows it, so a full table never refuses a
// tag but evicts the oldest candidate it can see, or the home slot. Ages are unsigned differences
// of frame numbers, so a tag stamped in the future (after a state load) is never honoured.
#include "geometry/ws_tags.h"

#include <cmath>

#include "core/memory.h"
#include "core/mod_arena.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_gp0.h"
#include "gpu/gpu.h"
#include "gpu/gpu_draw_state.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/gpu_widescreen.h"

namespace {

// Running counts bumped by the writers and lookups below and copied out by gpu_ws_get_tag_stats.
// Tag calls, rejections, stale finds and guard mismatches are counted apart, so a tag that failed
// to act can be traced to the step that dropped it.
GpuWsTagStats s_hud_stats, s_background_stats;
// Single static record behind the pointer ws_screen_tag returns; the next successful call
// overwrites it.
WsScreenTag s_screen_tag;

// The two limits meet: a tag stamped in frame 100 is honoured through frame 102 and may be reused
// from frame 103. A record that is still live can therefore be lost only through the home-slot
// fallback of find_slot.
constexpr u32 kLiveFrames = 2, kReusableAge = 3;
// This value is word-aligned, so the alignment test alone would let it through, and adding 4 to it
// would wrap to address 0.
constexpr u32 kNoPacket = 0xFFFFFFFCu;
constexpr s32 kMaxPeriod = 4096, kMaxStripWidth = 256, kMaxRectHeight = 511;
constexpr float kMinRatio = 1.0f, kMaxRatio = 64.0f;

u32 frame_now() { return gpu_frame_number(); }
// With now at 100, a stamp of 98 gives 2 and is live, while a stamp of 101 wraps to 0xFFFFFFFF and
// is not.
bool live(u32 frame, u32 now) { return now - frame <= kLiveFrames; }

// The wide configuration: native wide at a ratio wider than 4:3.
bool wide_configuration() { return ws_native_wide_condition() != 0; }
bool squeezing() { return ws_xnum != ws_xden; }

// Packet tags and roles have no used flag here, so key 0 means an empty slot. Writers must refuse
// a zero key, or the record they store would look free.
bool is_free(const WsPacketTag &tag) { return tag.key == 0; }
bool is_free(const WsPrimitiveRole &role) { return role.key == 0; }
template <class Tag> bool is_free(const Tag &tag) { return tag.used == 0; }

template <class Tag, int N> Tag &probe(Tag (&table)[N], u32 key, int i)
{
    // The mask replaces a modulo, so N must be a power of two. It also wraps a run that starts
    // near the end of the table: with 256 slots, home slot 255 is followed by slot 0.
    return table[((key >> 2) + static_cast<u32>(i)) & static_cast<u32>(N - 1)];
}

// The first probe that is free or already holds the key; else the last of probes 1.. that is old
// enough to reuse; else the home slot, whatever its age.
template <class Tag, int N> Tag &find_slot(Tag (&table)[N], u32 key, int probes, u32 now)
{
    // All probes are searched for the key before anything is evicted, so tagging the same packet
    // again refreshes its record instead of taking a second slot.
    for (int i = 0; i < probes; i++) {
        Tag &slot = probe(table, key, i);
        if (is_free(slot) || slot.key == key) return slot;
    }
    for (int i = probes - 1; i >= 1; i--) {
        Tag &slot = probe(table, key, i);
        // The same unsigned age makes a record stamped in the future look very old, so it is
        // reusable here just as it is not live for the lookups.
        if (now - slot.frame >= kReusableAge) return slot;
    }
    return probe(table, key, 0);
}

// The slot a writer is about to fill, announced to the render-pass checkpoint first.
template <class Tag, int N> Tag &choose_slot(Tag (&table)[N], u32 key, int probes, u32 now)
{
    Tag &slot = find_slot(table, key, probes, now);
    // The call has to come before the caller's first write, while the slot still holds its old
    // contents. It covers exactly one record, so a writer may go on to fill any field of the
    // returned slot but not its neighbours.
    gpu_ws_tables_will_change(&slot, sizeof slot);
    return slot;
}

bool in_ram_or_arena(u32 address, u32 bytes)
{
    // Masking the top three bits makes the mirrored segments equal: 0x80001000 and 0x00001000 both
    // test as 0x1000. The sum is taken in 64 bits so that it cannot wrap, and a range ending
    // exactly at the RAM size is accepted.
    const u32 physical = address & 0x1FFFFFFFu;
    return static_cast<u64>(physical) + bytes <= g_psx_ram_size || psx_mod_gpu_dma_memory_contains(physical, bytes);
}

// A packet as a writer sees it: the command behind the header, its key and its hash.
struct Captured {
    // Only the first count words belong to the command; its length depends on the opcode.
    u32 words[WS_TAG_MAX_WORDS];
    int count;
    u32 key;
    u64 hash;
    u8 opcode() const { return static_cast<u8>(words[0] >> 24); }
};

bool capture_packet(u32 packet, Captured *c)
{
    if ((packet & 3) != 0 || packet == kNoPacket) return false;
    // packet addresses the header word, and the GP0 command starts one word later. The key is made
    // from the command address, so hashed tables are looked up with the source address itself,
    // whereas ws_tags is keyed by the header and looked up with source - 4.
    const u32 command = packet + 4;
    if (!ws_hud_command_words(command, c->words, &c->count)) return false;
    c->key = psx_gpu_packet_key(command);
    c->hash = gpu_ws_command_hash(c->words, c->count);
    return c->key != 0;
}

s8 side_of(u32 argument)
{
    // The argument is a register-style unsigned word read as signed and reduced to its sign:
    // 0xFFFFFFFF becomes -1, 5 becomes 1.
    const s32 side = static_cast<s32>(argument);
    return static_cast<s8>(side < 0 ? -1 : side > 0 ? 1 : 0);
}

// ---- hashed tables ----

template <int N> void store_hashed(WsHashedTag (&table)[N], const Captured &c, s8 side, u8 projected)
{
    const u32 now = frame_now();
    WsHashedTag &slot = choose_slot(table, c.key, WS_TAG_PROBES, now);
    // Clearing the slot first keeps fields of an evicted record from leaking into the new one. The
    // word count and hash stored below let a lookup notice that the packet's memory was rewritten
    // after it was tagged.
    slot = WsHashedTag{};
    slot.key = c.key;
    slot.frame = now;
    slot.side = side;
    slot.used = 1;
    slot.projected = projected;
    slot.words = static_cast<u32>(c.count);
    slot.hash = c.hash;
}

template <int N> void store_rect(WsRectTag (&table)[N], const Captured &c, u32 value)
{
    const u32 now = frame_now();
    WsRectTag &slot = choose_slot(table, c.key, WS_TAG_PROBES, now);
    slot = WsRectTag{};
    slot.key = c.key;
    slot.frame = now;
    // The meaning of value belongs to the table: the repeat period in pixels for
    // ws_repeat_rect_tags, a plain 1 for ws_feedback_rect_tags.
    slot.value = value;
    slot.used = 1;
    slot.words = static_cast<u32>(c.count);
    slot.hash = c.hash;
}

void hud_anchor_tag(u32 packet, u32 side, u8 projected)
{
    s_hud_stats.tag_calls++;
    Captured c{};
    // HUD anchors are taken in squeeze mode as well as in native wide, unlike the background and
    // mask writers. capture_packet runs last, so packet memory is not read when neither mode
    // applies.
    if (!(wide_configuration() || squeezing()) || !capture_packet(packet, &c)) {
        s_hud_stats.tag_rejected++;
        return;
    }
    store_hashed(ws_hud_anchor_tags, c, side_of(side), projected);
    s_hud_stats.last_tag_frame = frame_now();
}

// Opcodes 0x20 to 0x3F are the polygons, and bit 1 selects semi-transparency: 0x2C passes, 0x2E
// does not.
bool opaque_polygon(u8 op) { return op >= 0x20 && op <= 0x3F && (op & 0x02) == 0; }
bool variable_textured_rect(u8 op) { return op == 0x64 || op == 0x65; }
// A flat quad is one colour word and four vertices, five words in all. 0x2A is the
// semi-transparent form of 0x28.
bool flat_quad(const Captured &c) { return c.count == 5 && (c.opcode() == 0x28 || c.opcode() == 0x2A); }
// A gouraud quad carries a colour with each of its four vertices, hence eight words.
bool gouraud_quad(const Captured &c) { return c.count == 8 && (c.opcode() == 0x38 || c.opcode() == 0x3A); }

// Width and height from the size word, u from the texture word.
bool repeatable_rect(const Captured &c)
{
    if (!variable_textured_rect(c.opcode())) return false;
    const s32 width = static_cast<s32>(c.words[3] & 0xFFFFu), height = static_cast<s32>(c.words[3] >> 16);
    const s32 u = static_cast<s32>(c.words[2] & 0xFFu);
    // The texture span must stay within the 256 columns that u can address: u 192 with width 64 is
    // accepted, width 65 is refused. ws_repeat_textured_rect_reveal checks the same limit before
    // it draws copies.
    return width >= 1 && width <= kMaxStripWidth && u + width <= 256 && height >= 1 && height <= kMaxRectHeight;
}

// ---- packet tags ----

WsPacketTag *store_screen_tag(u32 packet, s32 anchor_x)
{
    Captured c{};
    if (ws_mode == 0 || !capture_packet(packet, &c)) return nullptr;
    // The guard hash covers the command, but the key comes from the header address, which is what
    // matching_packet_tag and ws_screen_packet_tag look for first.
    const u32 key = psx_gpu_packet_key(packet);
    if (key == 0) return nullptr;
    const u32 now = frame_now();
    WsPacketTag &slot = choose_slot(ws_tags, key, WS_TAG_PROBES, now);
    slot = WsPacketTag{};
    slot.key = key;
    slot.frame = now;
    slot.value = anchor_x;
    slot.guarded = 1;
    slot.words = static_cast<u32>(c.count);
    slot.hash = c.hash;
    // Callers add strip or stretch fields through this pointer. That needs no second announcement,
    // because choose_slot has already announced the whole record.
    return &slot;
}

bool source_known() { return gp0_cmd_source_addr != -1; }
u32 source_address() { return static_cast<u32>(gp0_cmd_source_addr); }

// The current command's hash, worked out once and only when a guarded record needs it.
struct CurrentHash {
    bool done = false;
    u64 value = 0;
    u64 get()
    {
        // A separate flag is kept because 0 is a possible hash and could not serve as "not worked
        // out yet".
        if (!done) value = gpu_ws_command_hash(gp0_cmd_buf, gp0_words_needed);
        done = true;
        return value;
    }
};

bool guard_holds(const WsPacketTag &tag, CurrentHash &hash)
{
    // The cheap length test comes first, so the hash is computed only for a command of the right
    // length.
    return tag.words == static_cast<u32>(gp0_words_needed) && tag.hash == hash.get();
}

// First through the packet address (source - 4), then through the source itself. Guarded records
// count only in squeeze mode and only through the packet address.
const WsPacketTag *matching_packet_tag()
{
    if (!source_known()) return nullptr;
    const u32 now = frame_now();
    CurrentHash hash;
    for (int pass = 0; pass < 2; pass++) {
        const u32 key = psx_gpu_packet_key(source_address() - (pass == 0 ? 4u : 0u));
        // A zero key would compare equal to the key of an empty slot.
        if (key == 0) continue;
        for (int i = 0; i < WS_TAG_PROBES; i++) {
            const WsPacketTag &tag = probe(ws_tags, key, i);
            if (tag.key != key || !live(tag.frame, now)) continue;
            if (!tag.guarded) return &tag;
            // A guarded record that fails here does not end the search; the remaining probes and
            // the second pass still get their turn.
            if (ws_mode == 1 && pass == 0 && guard_holds(tag, hash)) return &tag;
        }
    }
    return nullptr;
}

bool native_presentation() { return ws_native_scene_now() || gpu_ws_present_native_43(); }

// ---- roles ----

// A slot that is new to this key, or last tagged in an older frame, forgets the other role's field.
WsPrimitiveRole *role_slot(u32 packet)
{
    const u32 key = psx_gpu_packet_key(packet);
    if (key == 0) return nullptr;
    const u32 now = frame_now();
    WsPrimitiveRole &slot = choose_slot(ws_primitive_roles, key, WS_ROLE_PROBES, now);
    // Tagging a packet as HUD and then as world within one frame keeps both fields. In the next
    // frame the first of the two calls clears the record, so a role that is not repeated
    // disappears. No display mode is checked, so roles are recorded in every mode.
    if (slot.key != key || slot.frame != now) slot = WsPrimitiveRole{};
    slot.key = key;
    slot.frame = now;
    return &slot;
}

} // namespace

int ws_hud_command_words(u32 command_address, u32 words[WS_TAG_MAX_WORDS], int *count)
{
    // One word is checked and read first because the opcode in it decides the length; the full
    // range is checked again before the rest is read. On failure neither words nor count is
    // written.
    if ((command_address & 3) != 0 || !in_ram_or_arena(command_address, 4)) return 0;
    const u32 first = ws_peek_word(command_address);
    const u8 op = static_cast<u8>(first >> 24);
    if (op < 0x20 || op > 0x7F) return 0;
    const int n = gp0_command_word_count(op);
    if (n < 1 || n > WS_TAG_MAX_WORDS || !in_ram_or_arena(command_address, 4u * static_cast<u32>(n))) return 0;
    for (int i = 0; i < n; i++) words[i] = ws_peek_word(command_address + 4u * static_cast<u32>(i));
    *count = n;
    return 1;
}

// ---- HUD anchors and the other hashed writers ----

void gpu_ws_tag_hud_prim(u32 packet, u32 side) { hud_anchor_tag(packet, side, 0); }

void gpu_ws_tag_hud_prim_projected(u32 packet, u32 side) { hud_anchor_tag(packet, side, 1); }

void gpu_ws_tag_background_prim(u32 packet)
{
    s_background_stats.tag_calls++;
    Captured c{};
    // The order matters: the opcode tests read c, which is filled only once capture_packet has
    // succeeded.
    const bool accepted = wide_configuration() && capture_packet(packet, &c) &&
                          (opaque_polygon(c.opcode()) || variable_textured_rect(c.opcode()));
    if (!accepted) {
        s_background_stats.tag_rejected++;
        return;
    }
    store_hashed(ws_background_tags, c, 0, 0);
    const u32 now = frame_now();
    // These two globals change only for an accepted tag, so a rejected call leaves the record of
    // the last background tagging as it was.
    ws_background_tags_used = 1;
    ws_background_tag_frame = static_cast<s32>(now);
    s_background_stats.last_tag_frame = now;
}

void gpu_ws_tag_black_reveal_rect(u32 packet)
{
    Captured c{};
    if (wide_configuration() && capture_packet(packet, &c) && variable_textured_rect(c.opcode()))
        store_hashed(ws_reveal_clear_tags, c, 0, 0);
}

void gpu_ws_tag_screen_mask_quad(u32 packet)
{
    Captured c{};
    if (wide_configuration() && capture_packet(packet, &c) && flat_quad(c)) store_hashed(ws_screen_mask_tags, c, 0, 0);
}

// The ratio is handed back unchanged on every path, stored or not and never clamped, so a caller
// can pass its value through this call. The bounds match those of scale_quad in ws_reveal.cpp,
// which applies the stored ratio about the screen centre.
float gpu_ws_tag_radial_screen_mask_quad(u32 packet, float ratio)
{
    Captured c{};
    if (!std::isfinite(ratio) || ratio < kMinRatio || ratio > kMaxRatio) return ratio;
    if (!wide_configuration() || !capture_packet(packet, &c) || !(flat_quad(c) || gouraud_quad(c))) return ratio;
    const u32 now = frame_now();
    WsRadialMaskTag &slot = choose_slot(ws_radial_screen_mask_tags, c.key, WS_TAG_PROBES, now);
    slot = WsRadialMaskTag{};
    slot.key = c.key;
    slot.frame = now;
    slot.used = 1;
    slot.words = static_cast<u32>(c.count);
    slot.hash = c.hash;
    slot.ratio = ratio;
    return ratio;
}

void gpu_ws_tag_repeat_rect(u32 packet, s32 period)
{
    Captured c{};
    // The period later serves as a divisor when the copies are laid out, so it must be at least 1.
    if (!wide_configuration() || period < 1 || period > kMaxPeriod) return;
    if (capture_packet(packet, &c) && repeatable_rect(c))
        store_rect(ws_repeat_rect_tags, c, static_cast<u32>(period));
}

void gpu_ws_tag_feedback_rect(u32 packet)
{
    Captured c{};
    // The range takes in the semi-transparent forms 0x66 and 0x67, which variable_textured_rect
    // leaves out.
    if (wide_configuration() && capture_packet(packet, &c) && c.opcode() >= 0x64 && c.opcode() <= 0x67)
        store_rect(ws_feedback_rect_tags, c, 1);
}

// ---- packet tags ----

void gpu_ws_tag_screen_prim(u32 packet, s32 anchor_x) { store_screen_tag(packet, anchor_x); }

void gpu_ws_tag_tiled_strip(u32 packet, s32 anchor_x, s32 stride, s32 width)
{
    // A stride no smaller than the width keeps neighbouring tiles from overlapping: width 64 with
    // stride 64 is accepted, stride 63 is not. Refused figures store nothing, not even the plain
    // anchor.
    if (width < 1 || width > kMaxStripWidth || stride < width || stride > kMaxPeriod) return;
    if (WsPacketTag *tag = store_screen_tag(packet, anchor_x)) {
        tag->stride = stride;
        tag->width = width;
    }
}

void gpu_ws_tag_stretched_prim(u32 packet, s32 source_left, s32 source_right, s32 left_anchor, s32 right_anchor)
{
    // An empty or reversed source span is refused, so a stored stretch always has a positive
    // width. The left anchor is also kept as the record's ordinary value.
    if (source_left >= source_right) return;
    if (WsPacketTag *tag = store_screen_tag(packet, left_anchor)) {
        tag->stretch_source_left = source_left;
        tag->stretch_source_right = source_right;
        tag->stretch_anchor_left = left_anchor;
        tag->stretch_anchor_right = right_anchor;
    }
}

// Unlike the screen tags, this writer never reads the packet, so the record carries no guard and
// can be matched through either address in matching_packet_tag. The second parameter is unused.
void psx_ws_sprite_tag(u32 packet_address, u32 (*)(u32))
{
    if (ws_mode == 0 || ws_anchor_addr == 0) return;
    const u32 key = psx_gpu_packet_key(packet_address);
    if (key == 0) return;
    const u32 now = frame_now();
    WsPacketTag &slot = choose_slot(ws_tags, key, WS_TAG_PROBES, now);
    slot = WsPacketTag{};
    slot.key = key;
    slot.frame = now;
    // The anchor is the low half of the word, sign-extended: 0xFFF0 becomes -16. It is sampled
    // now, so later changes at ws_anchor_addr do not affect this tag.
    slot.value = static_cast<s16>(ws_peek_word(ws_anchor_addr) & 0xFFFFu);
    ws_last_tag_stamp = static_cast<s32>(now);
}

// ---- roles ----

void gpu_ws_tag_hud_primitive(u32 packet, u32 side)
{
    // The field is unsigned, so side -1 is stored as 255.
    if (WsPrimitiveRole *role = role_slot(packet)) role->hud_side = static_cast<u8>(side_of(side));
}

void gpu_ws_tag_world_primitive(u32 packet, u32 flag)
{
    // A zero flag still creates or refreshes the record, with wide set to 0.
    if (WsPrimitiveRole *role = role_slot(packet)) role->wide = flag != 0 ? 1 : 0;
}

// ---- lookups ----

int ws_explicit_hud_anchor_ex(int *side, int *projected)
{
    if (!source_known() || gp0_words_needed < 1 || gp0_words_needed > WS_TAG_MAX_WORDS) return 0;
    const u32 address = source_address();
    if ((address & 3) != 0 || !in_ram_or_arena(address, 4)) return 0;
    const u32 key = psx_gpu_packet_key(address);
    const WsHashedTag *tag = nullptr;
    for (int i = 0; i < WS_TAG_PROBES && !tag; i++) {
        const WsHashedTag &slot = probe(ws_hud_anchor_tags, key, i);
        // The search stops at the first slot with this key whatever its age; freshness and
        // contents are judged afterwards so that each failure lands in its own counter.
        if (slot.used && slot.key == key) tag = &slot;
    }
    if (!tag) return 0;
    const u32 now = frame_now();
    if (!live(tag->frame, now)) {
        s_hud_stats.stale++;
        return 0;
    }
    if (tag->words != static_cast<u32>(gp0_words_needed) ||
        tag->hash != gpu_ws_command_hash(gp0_cmd_buf, gp0_words_needed)) {
        s_hud_stats.guard_mismatch++;
        return 0;
    }
    s_hud_stats.hit++;
    s_hud_stats.last_hit_frame = now;
    // Either pointer may be null, and both targets are left untouched unless the function returns
    // 1.
    if (side) *side = tag->side;
    if (projected) *projected = tag->projected;
    return 1;
}

// The key comes from the caller, but the guard is checked against the command now in gp0_cmd_buf,
// so the key has to be that command's own.
int ws_background_tag_matches(u32 key)
{
    const WsHashedTag *tag = nullptr;
    for (int i = 0; i < WS_TAG_PROBES && !tag; i++) {
        const WsHashedTag &slot = probe(ws_background_tags, key, i);
        if (slot.used && slot.key == key) tag = &slot;
    }
    if (!tag) return 0;
    const u32 now = frame_now();
    if (!live(tag->frame, now)) {
        s_background_stats.stale++;
        return 0;
    }
    if (tag->words != static_cast<u32>(gp0_words_needed) ||
        tag->hash != gpu_ws_command_hash(gp0_cmd_buf, gp0_words_needed)) {
        s_background_stats.guard_mismatch++;
        return 0;
    }
    s_background_stats.hit++;
    s_background_stats.last_hit_frame = now;
    return 1;
}

int psx_ws_prim_is_tagged(void) { return ws_mode != 0 && matching_packet_tag() != nullptr; }

const WsPacketTag *ws_screen_packet_tag(void)
{
    if (ws_mode != 1 || !squeezing() || native_presentation() || !source_known()) return nullptr;
    const u32 key = psx_gpu_packet_key(source_address() - 4);
    if (key == 0) return nullptr;
    const u32 now = frame_now();
    CurrentHash hash;
    for (int i = 0; i < WS_TAG_PROBES; i++) {
        const WsPacketTag &tag = probe(ws_tags, key, i);
        // Unguarded records from psx_ws_sprite_tag are passed over here; only tags written through
        // store_screen_tag qualify.
        if (tag.key == key && tag.guarded && live(tag.frame, now) && guard_holds(tag, hash)) return &tag;
    }
    return nullptr;
}

const WsScreenTag *ws_screen_tag(void)
{
    const WsPacketTag *tag = ws_screen_packet_tag();
    if (!tag) return nullptr;
    s_screen_tag = WsScreenTag{tag->value, tag->stride, tag->width};
    return &s_screen_tag;
}

int ws_tagged_anchor(s32 *anchor)
{
    // With ws_mode 0 the presentation test is skipped, so the squeeze ratio alone decides. *anchor
    // is written only when the function returns 1.
    if (!squeezing() || (ws_mode != 0 && native_presentation()) || !source_known()) return 0;
    // A live explicit HUD anchor wins; it is applied elsewhere.
    if (ws_explicit_hud_anchor_ex(nullptr, nullptr)) return 0;
    const WsPacketTag *tag = matching_packet_tag();
    if (!tag) return 0;
    *anchor = tag->value;
    return 1;
}

void gpu_ws_get_tag_stats(GpuWsTagStats *hud, GpuWsTagStats *background)
{
    if (hud) *hud = s_hud_stats;
    if (background) *background = s_background_stats;
}

void gpu_ws_get_role_stats(GpuWsTagStats *hud_roles, GpuWsTagStats *world_roles)
{
    if (hud_roles) *hud_roles = GpuWsTagStats{};
    if (world_roles) *world_roles = GpuWsTagStats{};
}
