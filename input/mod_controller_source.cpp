// Mod controller sources. A source's answer is checked field by field before it reaches the port:
// an invalid sample becomes a neutral pad, reported on the 1st, 601st, 1201st ... occurrence so a
// misbehaving mod cannot flood standard error. Each player's sample is taken once per host frame
// (the chain and the netplay path may both ask) and a removed source hands out one released pad so
// that nothing stays held on the port.
#include "input/mod_controller_source.h"

#include <cstdio>

namespace {

constexpr u32 kStateSize = sizeof(ZIDOviControllerState);
static_assert(kStateSize == 28, "mods write the state as 7 words");

struct SourceSlot {
    ZIDOviControllerSourceFn source;
    bool connected;
    bool release_pending;
    bool cached;
    bool cached_released;
    ZIDOviControllerState cache;
    u32 invalid_count;
};

SourceSlot s_sources[2];

ZIDOviControllerState neutral_state() { return ZIDOviControllerState{kStateSize, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1}; }

bool valid_index(long long index) { return index >= 0 && index <= 1; }

bool state_valid(const ZIDOviControllerState &s)
{
    return s.struct_size == kStateSize && s.buttons <= 0xFFFF && s.lx <= 255 && s.ly <= 255 && s.rx <= 255 &&
           s.ry <= 255 && s.analog <= 1;
}

void report_invalid(u32 player, SourceSlot &slot, const ZIDOviControllerState &s)
{
    ++slot.invalid_count;
    if (slot.invalid_count % 600 != 1) return;
    std::fprintf(stderr,
                 "quillfern: mod controller source (player %u) returned an invalid state (struct_size %u, expected "
                 "%u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u so far)\n",
                 player, s.struct_size, kStateSize, s.buttons, s.lx, s.ly, s.rx, s.ry, s.analog, slot.invalid_count);
}

ZIDOviControllerState ask_source(u32 player, SourceSlot &slot)
{
    ZIDOviControllerState s = neutral_state();
    if (!slot.source(&s)) return neutral_state();
    if (!state_valid(s)) {
        report_invalid(player, slot, s);
        return neutral_state();
    }
    if (!s.analog) s.lx = s.ly = s.rx = s.ry = 0x80;
    return s;
}

int deliver(SourceSlot &slot, const ZIDOviControllerState &s, bool released, ZIDOviControllerState *state,
            int *out_released)
{
    slot.cache = s;
    slot.cached = true;
    slot.cached_released = released;
    *state = s;
    if (out_released) *out_released = released ? 1 : 0;
    return 1;
}

void remove_source(SourceSlot &slot)
{
    if (slot.source) slot.release_pending = true;
    slot.source = nullptr;
    slot.connected = false;
    slot.cached = false;
    slot.invalid_count = 0;
}

} // namespace

int psx_mod_set_controller_source(u32 index, ZIDOviControllerSourceFn source)
{
    if (index > 1) return 0;
    SourceSlot &slot = s_sources[index];
    if (source) {
        slot.release_pending = false;
        slot.source = source;
        slot.connected = true;
        slot.cached = false;
        slot.invalid_count = 0;
    } else {
        remove_source(slot);
    }
    return 1;
}

int psx_mod_set_controller_source_connected(u32 index, u32 connected)
{
    if (index > 1 || !s_sources[index].source || connected > 1) return 0;
    s_sources[index].connected = connected != 0;
    return 1;
}

void mod_controller_source_reset(void)
{
    for (SourceSlot &slot : s_sources) {
        remove_source(slot);
        slot.cached = false;
    }
}

int mod_controller_source_present(int index) { return valid_index(index) && s_sources[index].source ? 1 : 0; }

int mod_controller_source_connected(int index)
{
    return valid_index(index) && s_sources[index].source && s_sources[index].connected ? 1 : 0;
}

void mod_controller_source_begin_frame(void)
{
    for (SourceSlot &slot : s_sources) slot.cached = false;
}

int mod_controller_source_sample(int index, ZIDOviControllerState *state, int *released)
{
    if (released) *released = 0;
    if (!state || !valid_index(index)) return 0;
    SourceSlot &slot = s_sources[index];
    if (slot.cached) {
        *state = slot.cache;
        if (released) *released = slot.cached_released ? 1 : 0;
        return 1;
    }
    if (slot.release_pending) {
        // One released pad, so that whatever the removed source held is seen let go.
        slot.release_pending = false;
        return deliver(slot, neutral_state(), true, state, released);
    }
    if (!slot.source) return 0;
    return deliver(slot, ask_source((u32)index, slot), false, state, released);
}
