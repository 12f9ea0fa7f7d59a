// The Start-button diagnostics. Offline they trace what this machine does; a session would add
// its own mode and re-simulations to the same lines, so that both runs can be compared.
#include "netplay/start_diag.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/frame_pacing.h"

namespace {

// kOff and kOn double as the 0 and 1 the public predicates return; kUnknown never leaves
// switch_on, which settles it first.
enum SwitchState { kUnknown = -1, kOff = 0, kOn = 1 };

struct DiagSwitch {
    const char *variable;
    const char *announcement; // null: turns on silently
    // A SwitchState value held as int; every table entry starts at kUnknown so that the first
    // query reads the environment.
    int state;
};

DiagSwitch s_bisect = {"PSX_START_BISECT",
                       "quillfern: start-bisect ON (PSX_START_BISECT=1 \u2014 every SDL/cap/stage/sio Start sample; "
                       "hold Start 1s offline + online; compare streams)",
                       kUnknown};
DiagSwitch s_no_gc_update = {"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
                             "quillfern: start-bisect NO GameControllerUpdate in admit spin", kUnknown};
DiagSwitch s_no_tiphold = {"PSX_START_BISECT_NO_TIPHOLD_CAPTURE", "quillfern: start-bisect NO TipHold capture refresh",
                           kUnknown};
DiagSwitch s_no_catchup = {"PSX_START_BISECT_NO_CATCHUP", "quillfern: start-bisect NO catch-up budget", kUnknown};
DiagSwitch s_no_replay = {"PSX_START_BISECT_NO_REPLAY_PRODUCE", "quillfern: start-bisect NO Replay tip produce",
                          kUnknown};
DiagSwitch s_spin = {"PSX_START_BISECT_SPIN", nullptr, kUnknown};
DiagSwitch s_consumer = {"PSX_START_CONSUMER",
                         "quillfern: start-consumer ON (PSX_START_CONSUMER=1 \u2014 per-sim Start bit at SIO apply; "
                         "hold Start offline + online; compare game-visible timelines)",
                         kUnknown};

// The first call for a switch reads its variable and caches the answer; later calls return the
// cached state, so changing the environment afterwards has no effect. The announcement sits inside
// the first-call branch, which is what limits it to one line.
int switch_on(DiagSwitch &diag)
{
    if (diag.state == kUnknown) {
        const char *value = std::getenv(diag.variable);
        // The whole string must match: "1" turns the switch on, while an unset variable, "0", "11"
        // or "true" leaves it off.
        diag.state = value && std::strcmp(value, "1") == 0 ? kOn : kOff;
        if (diag.state == kOn && diag.announcement) std::fprintf(stderr, "%s\n", diag.announcement);
    }
    return diag.state;
}

const char *stage_text(int sample) { return sample < 0 ? "na" : sample ? "1" : "0"; }

// Narrowing keeps the low 32 bits, so a millisecond count wraps after about 49.7 days.
u32 wall_ms() { return static_cast<u32>(psx_host_mono_ms()); }

constexpr int kConsumerSlots = 3;

struct ConsumerSlot {
    // Tells an untouched slot from one whose last sample really was sim 0 with Start up.
    bool seen;
    u32 sim;
    bool start;
};

// Line numbers are incremented before printing, so each trace starts at n=1 and counts only lines
// written.
u32 s_bisect_lines = 0;
u32 s_consumer_frames = 0;
u32 s_consumer_lines = 0;
ConsumerSlot s_consumer_slots[kConsumerSlots] = {};

} // namespace

int psx_start_bisect_enabled(void) { return switch_on(s_bisect); }
int psx_start_bisect_no_gc_update_in_admit(void) { return switch_on(s_no_gc_update); }
int psx_start_bisect_no_tiphold_capture(void) { return switch_on(s_no_tiphold); }
int psx_start_bisect_no_catchup(void) { return switch_on(s_no_catchup); }
int psx_start_bisect_no_replay_produce(void) { return switch_on(s_no_replay); }
int psx_start_bisect_spin_log(void) { return switch_on(s_spin); }

void psx_start_bisect_log(const char *path, u32 sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim)
{
    if (!psx_start_bisect_enabled()) return;
    std::fprintf(stderr,
                 "quillfern: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
                 "tip_hold=%d resim=%d\n",
                 ++s_bisect_lines, "offline", path ? path : "?", wall_ms(), sim, stage_text(sdl), stage_text(cap),
                 stage_text(deb), stage_text(sio), latch ? 1 : 0, tip_hold ? 1 : 0, resim ? 1 : 0);
}

int psx_start_consumer_enabled(void) { return switch_on(s_consumer); }

u32 psx_start_consumer_offline_frame(void) { return psx_start_consumer_enabled() ? ++s_consumer_frames : 0; }

void psx_start_consumer_note(int slot, u32 sim, u16 buttons)
{
    // The range test must come before the array access below; other slots are ignored without a
    // line.
    if (!psx_start_consumer_enabled() || slot < 0 || slot >= kConsumerSlots) return;
    ConsumerSlot &last = s_consumer_slots[slot];
    // Active low: 0xFFF7 has bit 3 clear and means pressed, 0xFFFF means released.
    const bool start = (buttons & 0x0008u) == 0;
    // A repeat within one sim is dropped, but a Start change within the same sim still gets its
    // line.
    if (last.seen && last.sim == sim && last.start == start) return;
    // A slot's first sample has no predecessor, so it shows "-" even when pressed. After that,
    // released to pressed gives the down arrow and pressed to released the up arrow.
    const char *edge = !last.seen || last.start == start ? "-" : start ? "\u2193" : "\u2191";
    std::fprintf(stderr,
                 "quillfern: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
                 "resim=%d\n",
                 ++s_consumer_lines, "offline", sim, slot, start ? 1 : 0, edge, static_cast<unsigned>(buttons),
                 wall_ms(), 0);
    // Stored after the edge is worked out, since that compares against the previous sample.
    last = {true, sim, start};
}
