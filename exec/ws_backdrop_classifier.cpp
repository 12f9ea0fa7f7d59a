// The automatic backdrop-bound classifier: finds the game's background column index computed from
// the camera x, q = (camera * 0x66666667) >> 32 >> 5, and the two instructions that derive the
// column range from q; the one with the smaller immediate is the lower bound (kind 1), the other
// the upper bound (kind 2).
#include <array>

#include "exec/ws_interp_hooks.h"
#include "exec/ws_interp_internal.h"

namespace {

constexpr u32 kMagic = 0x66666667u;
constexpr u32 kCameraAddress = 0x1F800176u;
constexpr u32 kMaxSites = 32;
constexpr u32 kMultBack = 48;     // how far back the constant operand is looked for
constexpr u32 kMfhiScan = 17;     // MFHI and SRA within the words after the MULT
constexpr u32 kCandidateScan = 8; // the words after the SRA that may derive the range
constexpr int kConstantDepth = 2;
constexpr int kCameraBaseDepth = 3;
constexpr int kCameraDepth = 7;

u32 s_window[ws_window::kBackdropWords];
u32 s_count = 0; // the words of s_window the current classification may read

struct Site {
    u32 address;
    int kind;
    s32 span;
};

u32 op(u32 w) { return w >> 26; }
u32 rs(u32 w) { return (w >> 21) & 31; }
u32 rt(u32 w) { return (w >> 16) & 31; }
u32 rd(u32 w) { return (w >> 11) & 31; }
u32 sa(u32 w) { return (w >> 6) & 31; }
u32 funct(u32 w) { return w & 63; }
s32 simm(u32 w) { return static_cast<s16>(w & 0xFFFF); }
bool special(u32 w, u32 f) { return op(w) == 0 && funct(w) == f; }

bool is_cond_branch(u32 w) { return op(w) == 0x01 || (op(w) >= 0x04 && op(w) <= 0x07); }

// The register w writes (0 for none).
u32 written(u32 w)
{
    const u32 o = op(w);
    if (o == 0) {
        const u32 f = funct(w);
        if (f <= 0x07 || f == 0x09 || f == 0x10 || f == 0x12 || (f >= 0x20 && f <= 0x2B))
            return rd(w);
        return 0;
    }
    if ((o >= 0x08 && o <= 0x0F) || (o >= 0x20 && o <= 0x26))
        return rt(w);
    if ((o == 0x10 || o == 0x12) && rs(w) <= 2)
        return rt(w);
    if (o == 0x03)
        return 31;
    return 0;
}

// The writer of reg before index (examining from index - 1 down to lowest): its index, or -1
// when the search fails. Crossing into code reached only by a branch over a J costs one level.
int find_writer(u32 index, u32 reg, int depth, u32 lowest)
{
    u32 e = index;
    while (e > lowest) {
        --e;
        if (e >= 1 && op(s_window[e - 1]) == 0x02) {
            // s_window[e] is the J's delay slot: the code after it is reached only by a branch.
            int branch = -1;
            for (u32 b = 0; b + 1 < e; ++b) {
                if (is_cond_branch(s_window[b]) && static_cast<s32>(b) + 1 + simm(s_window[b]) == static_cast<s32>(e) + 1) {
                    if (branch >= 0)
                        return -1;
                    branch = static_cast<int>(b);
                }
            }
            if (branch < 0 || --depth <= 0)
                return -1;
            e = static_cast<u32>(branch) + 2; // continue from the branch's delay slot
            if (e <= lowest)
                return -1;
            continue;
        }
        const u32 w = s_window[e];
        if (op(w) == 0x03 || special(w, 0x09)) {
            if (reg < 16 || reg > 23)
                return -1;
        }
        if (written(w) == reg)
            return static_cast<int>(e);
    }
    return -1;
}

bool copies_with_r0(u32 w, u32 *other)
{
    if (!special(w, 0x21) && !special(w, 0x25))
        return false;
    if (rs(w) == 0) {
        *other = rt(w);
        return true;
    }
    if (rt(w) == 0) {
        *other = rs(w);
        return true;
    }
    return false;
}

} // namespace

u32 *ws_backdrop_window() { return s_window; }

int psx_ws_bd_constant(const u32 *words, u32 index, u32 reg, int depth, u32 lowest, u32 *value)
{
    (void)words; // the classifier's own window
    if (reg == 0) {
        *value = 0;
        return 1;
    }
    if (depth <= 0)
        return 0;
    const int k = find_writer(index, reg, depth, lowest);
    if (k < 0)
        return 0;
    const u32 w = s_window[k];
    u32 base = 0, other = 0;
    switch (op(w)) {
    case 0x0F:
        *value = (w & 0xFFFF) << 16;
        return 1;
    case 0x09:
        if (!psx_ws_bd_constant(words, static_cast<u32>(k), rs(w), depth - 1, lowest, &base))
            return 0;
        *value = base + static_cast<u32>(simm(w));
        return 1;
    case 0x0D:
        if (!psx_ws_bd_constant(words, static_cast<u32>(k), rs(w), depth - 1, lowest, &base))
            return 0;
        *value = base | (w & 0xFFFF);
        return 1;
    default:
        if (!copies_with_r0(w, &other))
            return 0;
        return psx_ws_bd_constant(words, static_cast<u32>(k), other, depth - 1, lowest, value);
    }
}

int psx_ws_bd_camera(const u32 *words, u32 index, u32 reg, int depth)
{
    if (reg == 0 || depth <= 0)
        return 0;
    const int k = find_writer(index, reg, depth, 0);
    if (k < 0)
        return 0;
    const u32 w = s_window[k];
    const u32 at = static_cast<u32>(k);
    switch (op(w)) {
    case 0x21:
    case 0x25: {
        u32 base = 0;
        return psx_ws_bd_constant(words, at, rs(w), kCameraBaseDepth, 0, &base) &&
               base + static_cast<u32>(simm(w)) == kCameraAddress;
    }
    case 0x08:
    case 0x09:
        return psx_ws_bd_camera(words, at, rs(w), depth - 1);
    case 0x00:
        if (funct(w) == 0x21 || funct(w) == 0x25) {
            if (funct(w) == 0x25 && rs(w) != 0 && rt(w) != 0)
                return 0;
            return psx_ws_bd_camera(words, at, rs(w), depth - 1) || psx_ws_bd_camera(words, at, rt(w), depth - 1);
        }
        if (funct(w) == 0x23)
            return psx_ws_bd_camera(words, at, rs(w), depth - 1);
        return 0;
    default:
        return 0;
    }
}

namespace {

struct SiteList {
    std::array<Site, kMaxSites> sites;
    u32 count = 0;
    void add(u32 address, int kind, s32 span)
    {
        for (u32 i = 0; i < count; ++i) {
            if (sites[i].address == address)
                return;
        }
        if (count < kMaxSites)
            sites[count++] = Site{address, kind, span};
    }
};

// The camera-times-constant MULT at k: which register is the camera operand.
bool camera_mult(u32 k)
{
    const u32 w = s_window[k];
    if (!special(w, 0x18) || rs(w) == rt(w))
        return false;
    const u32 lowest = k > kMultBack ? k - kMultBack : 0;
    const u32 operands[2][2] = {{rs(w), rt(w)}, {rt(w), rs(w)}};
    for (const auto &pair : operands) {
        u32 c = 0;
        if (psx_ws_bd_constant(s_window, k, pair[0], kConstantDepth, lowest, &c) && c == kMagic && pair[1] != 0 &&
            psx_ws_bd_camera(s_window, k, pair[1], kCameraDepth))
            return true;
    }
    return false;
}

// After the MULT at k: the index of the SRA d, h, 5 that completes q (its d in *q), or -1.
int find_column_index(u32 k, u32 *q)
{
    const u32 end = s_count < k + kMfhiScan ? s_count : k + kMfhiScan;
    int h = -1;
    for (u32 i = k + 1; i < end; ++i) {
        const u32 w = s_window[i];
        const u32 o = op(w);
        if ((o >= 0x01 && o <= 0x07) || special(w, 0x08) || special(w, 0x09))
            return -1;
        if (special(w, 0x10)) {
            h = static_cast<int>(rd(w));
        } else if (h >= 0 && special(w, 0x03) && sa(w) == 5 && rt(w) == static_cast<u32>(h)) {
            *q = rd(w);
            return static_cast<int>(i);
        }
    }
    return -1;
}

struct Candidate {
    bool is;
    bool copy; // ADDU or OR moving q (immediate 0)
    u32 dest;
    s32 imm;
};

Candidate candidate_of(u32 w, u32 q)
{
    if ((op(w) == 0x08 || op(w) == 0x09) && rs(w) == q)
        return Candidate{true, false, rt(w), simm(w)};
    if ((special(w, 0x21) || special(w, 0x25)) && ((rs(w) == q && rt(w) == 0) || (rs(w) == 0 && rt(w) == q)))
        return Candidate{true, true, rd(w), 0};
    return Candidate{false, false, 0, 0};
}

// The five words after a copy into c that the game uses to round q, skipped as a unit.
bool rounding_unit(u32 i, u32 q, u32 c)
{
    if (i + 5 >= s_count)
        return false;
    const u32 *w = &s_window[i + 1];
    const u32 sll = (q << 16) | (q << 11) | (16u << 6);
    const u32 bgez = (0x01u << 26) | (q << 21) | (0x01u << 16) | 3u;
    const bool addiu = op(w[2]) == 0x09 && rs(w[2]) == c && rt(w[2]) == q;
    const u32 clear = (c << 11) | 0x21u;
    return w[0] == sll && w[1] == bgez && addiu && w[3] == clear && w[4] == w[2];
}

bool ends_scan(u32 w)
{
    const u32 o = op(w);
    return o == 0x01 || o == 0x03 || (o >= 0x04 && o <= 0x07) || special(w, 0x08) || special(w, 0x09);
}

// The writes that break the pattern: ALU-immediate results and SPECIAL results.
u32 alu_written(u32 w)
{
    if (op(w) >= 0x08 && op(w) <= 0x0F)
        return rt(w);
    if (op(w) == 0 && written(w) != 0)
        return written(w);
    return 0xFFu;
}

bool combines_q(u32 w, u32 q)
{
    return (special(w, 0x21) || special(w, 0x23)) && (rs(w) == q || rt(w) == q);
}

// The two bound instructions after the SRA at s, added to the list when found.
void find_bounds(u32 s, u32 q, u32 window_start, SiteList &list)
{
    u32 limit = s_count < s + 1 + kCandidateScan ? s_count : s + 1 + kCandidateScan;
    bool have_first = false;
    u32 first_index = 0, first_reg = 0;
    s32 first_imm = 0;
    for (u32 i = s + 1; i < limit; ++i) {
        const u32 w = s_window[i];
        const Candidate c = candidate_of(w, q);
        if (c.is && !have_first) {
            if (c.dest == q)
                return;
            if (c.copy && rounding_unit(i, q, c.dest)) {
                limit = s_count < i + 14 ? s_count : i + 14;
                i += 5;
                continue;
            }
            have_first = true;
            first_index = i;
            first_reg = c.dest;
            first_imm = c.imm;
            continue;
        }
        if (c.is) {
            if (c.copy && c.dest == first_reg)
                continue;
            if (c.dest == first_reg || (c.copy && c.dest == q))
                return;
            if (c.imm == first_imm)
                return;
            const s32 delta = c.imm - first_imm;
            const s32 span = delta < 0 ? -delta : delta;
            list.add(window_start + 4 * first_index, delta > 0 ? 1 : 2, span);
            list.add(window_start + 4 * i, delta > 0 ? 2 : 1, span);
            return;
        }
        if (combines_q(w, q)) {
            if (have_first)
                return;
            q = rd(w);
            continue;
        }
        if (ends_scan(w))
            return;
        if (op(w) == 0x02) {
            limit = limit < i + 2 ? limit : i + 2;
            continue;
        }
        const u32 reg = alu_written(w);
        if (reg == q || (have_first && reg == first_reg))
            return;
    }
}

} // namespace

int psx_ws_backdrop_kind_at(u32 count, u32 window_start, u32 pc, s32 *span)
{
    s_count = count < ws_window::kBackdropWords ? count : ws_window::kBackdropWords;
    SiteList list;
    for (u32 k = 0; k < s_count; ++k) {
        if (!camera_mult(k))
            continue;
        u32 q = 0;
        const int s = find_column_index(k, &q);
        if (s >= 0)
            find_bounds(static_cast<u32>(s), q, window_start, list);
    }
    *span = 0;
    for (u32 i = 0; i < list.count; ++i) {
        if (list.sites[i].address == pc) {
            *span = list.sites[i].span;
            return list.sites[i].kind;
        }
    }
    return 0;
}
