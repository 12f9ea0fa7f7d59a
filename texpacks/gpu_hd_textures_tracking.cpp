// The session's side of upload tracking: every VRAM write reaches both packs through here, the
// uploads the hash-keyed pack replaces are remembered so that a state load can track them again,
// and the "PHDR" residency blob carries the hash-keyed tracking across a save and load.
//
// The write entry points run on whichever thread writes the CPU copy of VRAM (the render thread
// when the renderer is threaded) and take no lock: the session only changes while that thread is
// parked. hd_session_vram() always names the copy the caller has just written.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/psx_le.h"
#include "gl/gpu_gl_renderer.h"
#include "texpacks/gpu_hd_textures.h"
#include "texpacks/gpu_hd_textures_session.h"
#include "texpacks/hd_texture_pack_record.h"

namespace {

constexpr int kVramWidth = 1024;
constexpr int kVramHeight = 512;
constexpr u64 kVramWords = u64(kVramWidth) * kVramHeight;

// Upload keys listed while dumping, at most: a game that streams endless distinct uploads does not
// grow the list (or the log) without end.
constexpr size_t kMaxListedUploadKeys = 65536;

// The restage list stays small enough to re-hash at every state load.
constexpr size_t kRestageMaxEntries = 256;
constexpr u64 kRestageMaxTexels = 524288;

constexpr u8 kResidencyMagic[4] = {'P', 'H', 'D', 'R'};
constexpr u32 kResidencyVersion = 2;
constexpr size_t kResidencyHeaderBytes = sizeof(HdResidencyBlob);
static_assert(kResidencyHeaderBytes == 16, "the blob's header is four little-endian words");
// No valid tracking block is larger, so nothing longer is worth reading.
constexpr size_t kResidencyMaxBytes = kResidencyHeaderBytes + hd_pack::kTrackingMaxBytes;

bool size_in_vram(int w, int h) { return w >= 1 && w <= kVramWidth && h >= 1 && h <= kVramHeight; }

// The rectangle's halfwords row after row, columns wrapping at 1024 and rows at 512; null when the
// buffer cannot be had. The caller frees it.
u16 *copy_rect(const u16 *vram, int x, int y, int w, int h)
{
    auto *words = static_cast<u16 *>(std::malloc(sizeof(u16) * size_t(w) * size_t(h)));
    if (!words) return nullptr;
    u16 *out = words;
    for (int row = 0; row < h; ++row) {
        const u16 *line = vram + size_t((y + row) & (kVramHeight - 1)) * kVramWidth;
        for (int column = 0; column < w; ++column) *out++ = line[(x + column) & (kVramWidth - 1)];
    }
    return words;
}

void invalidate_both(Session &session, int x, int y, int w, int h)
{
    const int mx = x & (kVramWidth - 1), my = y & (kVramHeight - 1);
    hd_texture_pack_invalidate(session.hash_pack, u16(mx), u16(my), u16(w), u16(h));
    duck_texture_pack_invalidate(session.duck_pack, u32(mx), u32(my), u32(w), u32(h));
}

void invalidate_or_reset(int x, int y, int w, int h)
{
    Session *session = hd_session();
    if (!session || w < 1 || h < 1) return;
    if (w > kVramWidth || h > kVramHeight)
        hd_session_reset_tracking(*session);
    else
        invalidate_both(*session, x, y, w, h);
}

u64 restage_texels(const std::vector<HdRestageRect> &rects)
{
    u64 texels = 0;
    for (const HdRestageRect &r : rects) texels += u64(r.w) * r.h;
    return texels;
}

// Oldest entries go first, but the newest always stays, however large it is.
void remember_replaced(std::vector<HdRestageRect> &rects, HdRestageRect rect)
{
    const auto same = [&](const HdRestageRect &r) { return r.x == rect.x && r.y == rect.y && r.w == rect.w && r.h == rect.h; };
    if (std::any_of(rects.begin(), rects.end(), same)) return;
    rects.push_back(rect);
    u64 texels = restage_texels(rects);
    while (rects.size() > 1 && (rects.size() > kRestageMaxEntries || texels > kRestageMaxTexels)) {
        texels -= u64(rects.front().w) * rects.front().h;
        rects.erase(rects.begin());
    }
}

// Tracks the rectangle again when its current words are a replaced texture; false when no buffer
// could be had.
bool restage_rect(Session &session, const u16 *vram, const HdRestageRect &r)
{
    u16 *words = copy_rect(vram, r.x, r.y, r.w, r.h);
    if (!words) return false;
    const u64 count = u64(r.w) * r.h;
    if (hd_texture_pack_has_texture(session.hash_pack, hd_texture_crc32_words_le(words, count)))
        hd_texture_pack_track_upload(session.hash_pack, r.x, r.y, r.w, r.h, words, count, nullptr);
    std::free(words);
    return true;
}

u32 vram_crc(const u16 *vram) { return hd_texture_crc32_words_le(vram, kVramWords); }

// While dumping, every upload key met for the first time is told: a hash-keyed pack names its
// images by these keys, and nothing else shows them to a pack author.
void list_upload_key(Session &session, u32 key, const HdRestageRect &rect)
{
    std::unordered_set<u32> &listed = session.listed_upload_keys;
    if (listed.size() >= kMaxListedUploadKeys || !listed.insert(key).second) return;
    std::printf("quillfern: texture pack: upload key %08X (%ux%u words at %u,%u)\n", key, unsigned(rect.w),
                unsigned(rect.h), unsigned(rect.x), unsigned(rect.y));
    if (listed.size() == kMaxListedUploadKeys)
        std::printf("quillfern: texture pack: %zu upload keys listed; later ones are not\n", kMaxListedUploadKeys);
    std::fflush(stdout);
}

bool residency_header_fits(const HdResidencyBlob &header, const Session &session, const u16 *vram)
{
    return std::memcmp(header.magic, kResidencyMagic, sizeof kResidencyMagic) == 0 &&
           psx_le32_get(header.version) == kResidencyVersion &&
           psx_le32_get(header.pack_identity) == hd_texture_pack_identity(session.hash_pack) &&
           psx_le32_get(header.vram_crc) == vram_crc(vram);
}

} // namespace

void hd_session_reset_tracking(Session &session)
{
    gl_renderer_clear_hd_texture_cache();
    session.compositions.clear();
    session.composition_bytes = 0;
    session.copy_pending = false;
    hd_texture_pack_reset_tracking(session.hash_pack);
    duck_texture_pack_reset_tracking(session.duck_pack);
}

extern "C" {

void gpu_hd_textures_begin_upload(int x, int y, int w, int h) { invalidate_or_reset(x, y, w, h); }

void gpu_hd_textures_invalidate(int x, int y, int w, int h) { invalidate_or_reset(x, y, w, h); }

void gpu_hd_textures_track_upload(int x, int y, int w, int h)
{
    Session *session = hd_session();
    const u16 *vram = hd_session_vram();
    if (!session || !vram || !size_in_vram(w, h)) return;
    if (w == kVramWidth && h == kVramHeight) {
        hd_session_reset_tracking(*session);
        return;
    }
    // Tracking half an upload would leave the packs disagreeing with VRAM; forgetting everything
    // only costs replacements until the game uploads its textures again.
    u16 *words = copy_rect(vram, x, y, w, h);
    if (!words) {
        hd_session_reset_tracking(*session);
        return;
    }
    const HdRestageRect rect = {u16(x & (kVramWidth - 1)), u16(y & (kVramHeight - 1)), u16(w), u16(h)};
    const u64 count = u64(w) * h;
    u32 hash = 0;
    hd_texture_pack_track_upload(session->hash_pack, rect.x, rect.y, rect.w, rect.h, words, count, &hash);
    if (session->dump) list_upload_key(*session, hd_texture_crc32_words_le(words, count), rect);
    std::free(words);
    duck_texture_pack_track_upload(session->duck_pack, rect.x, rect.y, rect.w, rect.h, vram, kVramWords);
    if (session->hash_pack && hd_texture_pack_has_texture(session->hash_pack, hash))
        remember_replaced(session->restage_rects, rect);
}

void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h)
{
    Session *session = hd_session();
    const u16 *vram = hd_session_vram();
    if (!session || !vram) return;
    session->copy_pending = false;
    if (!size_in_vram(w, h)) {
        hd_session_reset_tracking(*session);
        return;
    }
    const u32 msx = u32(sx & (kVramWidth - 1)), msy = u32(sy & (kVramHeight - 1));
    const u32 mdx = u32(dx & (kVramWidth - 1)), mdy = u32(dy & (kVramHeight - 1));
    // Hash-keyed tracking never follows a copy: the copied words are hashed again only when the
    // game uploads them.
    hd_texture_pack_invalidate(session->hash_pack, u16(mdx), u16(mdy), u16(w), u16(h));
    if (duck_texture_pack_begin_copy(session->duck_pack, msx, msy, mdx, mdy, u32(w), u32(h), vram, kVramWords) > 0)
        session->copy_pending = true;
    else
        duck_texture_pack_invalidate(session->duck_pack, mdx, mdy, u32(w), u32(h));
}

void gpu_hd_textures_end_copy(void)
{
    Session *session = hd_session();
    if (!session || !session->copy_pending) return;
    session->copy_pending = false;
    duck_texture_pack_end_copy(session->duck_pack, hd_session_vram(), kVramWords);
}

void gpu_hd_textures_reset_tracking(void)
{
    if (Session *session = hd_session()) hd_session_reset_tracking(*session);
}

void gpu_hd_textures_restage(void)
{
    Session *session = hd_session();
    if (!session) return;
    hd_session_reset_tracking(*session);
    const u16 *vram = hd_session_vram();
    if (!session->hash_pack || !vram) return;
    for (const HdRestageRect &rect : session->restage_rects) {
        if (!restage_rect(*session, vram, rect)) {
            hd_session_reset_tracking(*session);
            return;
        }
    }
}

int gpu_hd_textures_residency_save(u8 **out, size_t *out_len)
{
    if (out) *out = nullptr;
    if (out_len) *out_len = 0;
    const Session *session = hd_session();
    const u16 *vram = hd_session_vram();
    if (!out || !out_len || !session || !session->hash_pack || !vram) return 0;
    u8 *state = nullptr;
    size_t state_len = 0;
    if (!hd_texture_pack_tracking_state_save(session->hash_pack, &state, &state_len)) return 0;
    auto *blob = static_cast<u8 *>(std::malloc(kResidencyHeaderBytes + state_len));
    if (!blob) {
        std::free(state);
        return 0;
    }
    HdResidencyBlob header;
    std::memcpy(header.magic, kResidencyMagic, sizeof kResidencyMagic);
    psx_le32_put(header.version, kResidencyVersion);
    psx_le32_put(header.vram_crc, vram_crc(vram));
    psx_le32_put(header.pack_identity, hd_texture_pack_identity(session->hash_pack));
    std::memcpy(blob, &header, kResidencyHeaderBytes);
    if (state_len) std::memcpy(blob + kResidencyHeaderBytes, state, state_len);
    std::free(state);
    *out = blob;
    *out_len = kResidencyHeaderBytes + state_len;
    return 1;
}

int gpu_hd_textures_residency_load(const u8 *blob, size_t len)
{
    if (!blob || len < kResidencyHeaderBytes || len > kResidencyMaxBytes) return 0;
    Session *session = hd_session();
    const u16 *vram = hd_session_vram();
    if (!session || !session->hash_pack || !vram) return 0;
    HdResidencyBlob header;
    std::memcpy(&header, blob, kResidencyHeaderBytes);
    if (!residency_header_fits(header, *session, vram)) return 0;
    const u8 *state = blob + kResidencyHeaderBytes;
    const size_t state_len = len - kResidencyHeaderBytes;
    if (!hd_texture_pack_tracking_state_check(state, state_len)) return 0;
    return hd_texture_pack_tracking_state_load(session->hash_pack, state, state_len);
}

} // extern "C"
