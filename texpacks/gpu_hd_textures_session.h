// The HD-texture session's state, shared by the files that make up the session (draw lookup and
// upload tracking read and count through it). Nothing outside texpacks/ includes this.
#pragma once
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/psx_types.h"
#include "texpacks/duckstation_texture_pack.h"
#include "texpacks/hd_texture_pack.h"

struct HdRestageRect {
    u16 x, y, w, h;
};

// A replacement image composed of several parts; cached by the session.
struct Composition;

struct Session {
    std::string root; // exactly as given
    HdTexturePack *hash_pack = nullptr;
    DuckTexturePack *duck_pack = nullptr; // never null in an open session
    bool replacements = false;
    bool dump = false;
    bool dump_failed = false; // no further dumps until dumping is switched off and on again
    bool copy_pending = false; // the DuckStation-style pack carries tracking across a copy in flight
    std::vector<std::shared_ptr<Composition>> compositions;
    u64 composition_bytes = 0; // pixel bytes the compositions hold
    u64 composition_clock = 0; // stamped into a composition on every use
    std::string last_error;
    std::deque<std::string> diagnostics; // only grows: every text handed out stays readable
    std::vector<HdRestageRect> restage_rects; // oldest first; tracking resets keep it
    std::unordered_set<u32> listed_upload_keys; // texture hashes already told while dumping
    u64 draw_queries = 0, matched_draws = 0, ready_draws = 0, applied_draws = 0;
    u64 composition_hits = 0, composition_builds = 0, composition_pixels = 0;
    u64 gl_uploads = 0, gl_evictions = 0;

    Session() = default;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ~Session();
};

// The open session, or null.
Session *hd_session(void);
// The CPU copy of VRAM the session reads.
u16 *hd_session_vram(void);
// Grows on every successful configure and every shutdown: with an image's key it tells the
// renderer's texture cache that images of an older session are gone.
u64 hd_session_generation(void);
bool hd_session_dumps_suppressed(void);
// A dump failed: no further dumps until dumping is switched off and on again. The reason is kept
// for the diagnostics and told to the player once, on standard error.
void hd_session_stop_dumping(Session &session, const std::string &reason);
// Forgets every upload both packs track, every copy in flight, the compositions and the renderer's
// replacement textures; the uploads to stage again are kept.
void hd_session_reset_tracking(Session &session);

// What keeps a handed-out image's pixels alive: either pack's borrowed pixels, or a composition.
struct ImageHolder {
    HdTexturePixels hash_pixels{};
    DuckTexturePixels duck_pixels{};
    std::shared_ptr<Composition> composition;
};

// The draw as the packs see it, from the GPU's texture page, palette position, inclusive sampled
// range {u_first, v_first, u_last, v_last} before the texture window and the GP0(E2h) window.
// False for no session or VRAM, colour mode 3, or a range outside 0..255 or reversed.
bool hd_session_build_query(u16 texpage, u16 clut_x, u16 clut_y, const GpuHdTexelRect *uv, u32 texture_window,
                            HdTextureDrawQuery *query);
// Builds one image from several DuckStation-style parts (or one that leaves texels uncovered) and
// the native texture: 1 with the image filled (kind composition) and the composition held by
// holder, else 0.
extern "C" int hd_session_compose(const HdTextureDrawQuery *query, const DuckTextureMatch *parts, u32 count,
                                  ImageHolder *holder, GpuHdTextureImage *image);
