// Mod texture banks and the packet arenas whose GP0 packets name them. The renderer caches one
// texture per bank number until the bank's range is forgotten, so a defined bank never changes in
// place; the GPU searches the arena table for every shaded textured triangle it runs.
#include "mods/mod_texture_banks.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/mod_arena.h"
#include "core/psx_cycles.h"
#include "gl/gpu_gl_renderer.h"
#include "mods/mod_guest_services.h"
#include "mods/mod_runtime.h"

namespace {

constexpr u32 kBankCount = 65536;
constexpr u32 kBankMask = 0xFFFFu;
constexpr s32 kWidestBank = 1024;
constexpr s32 kTallestBank = 512;
// The limit counts against s_bank_bytes. A bank of the largest size takes 1024 * 512 * 2 =
// 1,048,576 bytes, so 256 of them fill it.
constexpr s32 kMostBankBytes = 0x10000000;
constexpr u32 kMostArenas = 16;
// Drops the top three address bits: 0x80012340 and 0xA0012340 both become 0x00012340, so an arena
// matches whichever of these addresses a packet is named by.
constexpr u32 kLow29 = 0x1FFFFFFFu;

constexpr u32 kPacketWords = 9;
constexpr u32 kShadedTexturedTriangle = 13; // the top six bits of word 0: commands 0x34..0x37
constexpr u32 kPacketBytes = 36;
constexpr u32 kPrecisionTag = 0x48545031u; // "1PTH" in memory order
constexpr u32 kPrecisionBytes = 40;        // the tag, three w and six x/y
constexpr u32 kPrecisionPacketSpan = kPacketBytes + kPrecisionBytes;
// Arenas of 40 to 79 bytes can be allocated and their packets can name banks, but no precision
// block is read from them.
constexpr u32 kSmallestPrecisionArena = 80;
constexpr float kPrecisionXyLimit = 2048.0f;

struct TextureBank {
    u16 *pixels; // owned copy, null while the bank is not defined
    s32 width;
    s32 height;
};

struct PacketArena {
    u32 address; // physical
    u32 length;
};

TextureBank s_banks[kBankCount];
s32 s_bank_bytes = 0;
// True only while the resolver callback runs. It keeps a nested lookup from starting the resolver
// again, and resets and range forgets are refused meanwhile.
bool s_resolving = false;
PsxModTextureBankResolver s_resolve_bank = nullptr;
bool s_bank_batching = false;
PacketArena s_arenas[kMostArenas];
u32 s_arena_count = 0;

s32 bank_bytes(s32 width, s32 height) { return width * height * 2; }

// The bank must be defined. Sizes are compared first, so memcmp runs only when both buffers have
// the same byte count.
bool same_bank(const TextureBank &bank, s32 width, s32 height, const u16 *pixels)
{
    return bank.width == width && bank.height == height &&
           std::memcmp(bank.pixels, pixels, static_cast<size_t>(bank_bytes(width, height))) == 0;
}

void forget_bank(TextureBank &bank)
{
    if (!bank.pixels)
        return;
    // The byte count is derived from the bank's own size, so it has to be taken off before the
    // entry is cleared below.
    s_bank_bytes -= bank_bytes(bank.width, bank.height);
    std::free(bank.pixels);
    bank = TextureBank{nullptr, 0, 0};
}

bool reset_refused() { return s_resolving || g_psx_render_pass_active; }

int reset_banks()
{
    if (reset_refused())
        return 0;
    // Without this the renderer would go on drawing its cached texture for a number that the next
    // session defines anew. Bank 0 is left out because it can never be defined.
    gl_renderer_forget_texture_bank_range(1, kBankCount - 1);
    for (TextureBank &bank : s_banks)
        forget_bank(bank);
    s_arena_count = 0;
    s_resolve_bank = nullptr;
    s_bank_batching = false;
    return 1;
}

// The exact word count is part of the test, so a caller that gets true may read words 3 and 6.
bool shaded_textured_triangle(const u32 *words, int count)
{
    return words && count == static_cast<int>(kPacketWords) && (words[0] >> 26) == kShadedTexturedTriangle;
}

// An arena of at least smallest bytes that holds span bytes at phys, the first in table order.
bool arena_holds(u32 phys, u32 span, u32 smallest)
{
    for (u32 i = 0; i < s_arena_count; ++i) {
        const PacketArena &arena = s_arenas[i];
        // Testing length against span first keeps the last subtraction from wrapping, and no end
        // address is computed that could overflow. With an 80-byte arena and a 76-byte span,
        // offsets 0 to 4 pass and offset 8 fails.
        if (arena.length >= smallest && arena.length >= span && arena.address <= phys &&
            phys - arena.address <= arena.length - span)
            return true;
    }
    return false;
}

float float_at(const u8 *bytes)
{
    float value;
    // Copied bytewise because the block gives no promise of float alignment.
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

bool valid_weight(float w) { return std::isfinite(w) && w > 0.0f && w <= 1.0f; }
bool valid_position(float v) { return std::isfinite(v) && v >= -kPrecisionXyLimit && v <= kPrecisionXyLimit; }

// Reads count values into out, stopping at the first invalid one.
bool read_checked(const u8 *bytes, float *out, int count, bool (*valid)(float))
{
    for (int i = 0; i < count; ++i) {
        out[i] = float_at(bytes + 4 * i);
        if (!valid(out[i]))
            return false;
    }
    return true;
}

} // namespace

extern "C" {

int psx_mod_define_texture_bank(u32 number, u32 width, u32 height, const u16 *pixels)
{
    // Only the low 16 bits count: 0x10001 means bank 1, and 0x10000 becomes 0, which is refused
    // because 0 stands for no bank.
    const u32 index = number & kBankMask;
    if (index == 0 || !pixels || width < 1 || width > static_cast<u32>(kWidestBank) || height < 1 ||
        height > static_cast<u32>(kTallestBank))
        return 0;
    TextureBank &bank = s_banks[index];
    const s32 w = static_cast<s32>(width);
    const s32 h = static_cast<s32>(height);
    // Defining a bank again succeeds only with identical size and texels, and then nothing is
    // copied. To change its contents, forget the bank first.
    if (bank.pixels)
        return same_bank(bank, w, h, pixels) ? 1 : 0;
    const s32 bytes = bank_bytes(w, h);
    // Compared with the room left, so the running total is never pushed past the limit.
    if (bytes > kMostBankBytes - s_bank_bytes)
        return 0;
    u16 *copy = static_cast<u16 *>(std::malloc(static_cast<size_t>(bytes)));
    if (!copy)
        return 0;
    std::memcpy(copy, pixels, static_cast<size_t>(bytes));
    bank = TextureBank{copy, w, h};
    s_bank_bytes += bytes;
    return 1;
}

int psx_mod_forget_texture_bank_range(u32 first, u32 count)
{
    const u32 index = first & kBankMask;
    // The range may not wrap past the last bank: from index 65535 only a count of 1 is accepted.
    if (index == 0 || count == 0 || count > kBankCount - index || s_resolving)
        return 0;
    gl_renderer_forget_texture_bank_range(index, count);
    for (u32 i = 0; i < count; ++i)
        forget_bank(s_banks[index + i]);
    return 1;
}

void psx_mod_set_texture_bank_resolver(PsxModTextureBankResolver resolver) { s_resolve_bank = resolver; }

void psx_mod_set_texture_bank_batching(int on) { s_bank_batching = on != 0; }

u32 psx_mod_alloc_texture_packet_memory(u32 length, u32 alignment)
{
    // Refused before anything is allocated, so a full table does not cost guest memory that no
    // lookup would find.
    if (psx_mod_host_output_scope() || s_arena_count >= kMostArenas || length < kPrecisionBytes)
        return 0;
    const u32 address = psx_mod_gpu_dma_memory_alloc(length, alignment);
    // The table keeps the physical address for the lookups, while the caller gets the address as
    // the allocator gave it. A failed allocation takes no slot.
    if (address)
        s_arenas[s_arena_count++] = PacketArena{address & kLow29, length};
    return address;
}

const u16 *mod_texture_bank_pixels(u32 number, s32 *width, u32 *height)
{
    // Both outputs are cleared before any refusal, so a caller that ignores the null result still
    // sees an empty size.
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    const u32 index = number & kBankMask;
    if (index == 0 || !width || !height)
        return nullptr;
    const TextureBank &bank = s_banks[index];
    // The resolver is expected to answer by defining the bank, which stays allowed while it runs.
    // The reference points into the fixed table, so the reads below see the new entry; if nothing
    // was defined they give null and zero sizes.
    if (!bank.pixels && s_resolve_bank && !s_resolving) {
        s_resolving = true;
        s_resolve_bank(index);
        s_resolving = false;
    }
    *width = bank.width;
    *height = static_cast<u32>(bank.height);
    return bank.pixels;
}

int mod_texture_bank_batchable(int bank_selected, int mask_check, int semi)
{
    return s_bank_batching && bank_selected && !mask_check && (semi == 0 || semi == 1 || semi == 3) ? 1 : 0;
}

int mod_texture_banks_begin_session(int reset) { return reset ? reset_banks() : 1; }

int mod_texture_banks_reset_session(void) { return reset_banks(); }

void mod_texture_bank_resolver_clear(void)
{
    s_resolve_bank = nullptr;
    s_bank_batching = false;
}

u32 mod_texture_packet_bank(u32 source_address, const u32 *words, int count)
{
    if (!shaded_textured_triangle(words, count) || !arena_holds(source_address & kLow29, kPacketBytes, 0))
        return 0;
    // The bank number sits in the top bytes of the second and third colour words, high byte in
    // word 6. With 0x12 there and 0x34 in word 3 the result is 0x1234. A result of 0 means no
    // bank.
    return (words[6] >> 24) << 8 | words[3] >> 24;
}

int mod_texture_packet_precision(u32 source_address, float q[3], float xy[6])
{
    if (!q || !xy)
        return 0;
    std::memset(q, 0, 3 * sizeof *q);
    std::memset(xy, 0, 6 * sizeof *xy);
    const u32 phys = source_address & kLow29;
    // The packet and the block right behind it, 36 + 40 = 76 bytes, must lie in one arena.
    if (!arena_holds(phys, kPrecisionPacketSpan, kSmallestPrecisionArena))
        return 0;
    const u8 *block = mod_arena_resolve(phys + kPacketBytes, kPrecisionBytes);
    if (!block)
        return 0;
    u32 tag;
    std::memcpy(&tag, block, sizeof tag);
    if (tag != kPrecisionTag)
        return 0;
    // Behind the 4-byte tag come three weights at bytes 4 to 15 and six coordinates at bytes 16 to
    // 39. Values are stored as they are read, so q and xy are meant for use only when the answer
    // is 1.
    return read_checked(block + 4, q, 3, valid_weight) && read_checked(block + 16, xy, 6, valid_position) ? 1 : 0;
}

} // extern "C"
