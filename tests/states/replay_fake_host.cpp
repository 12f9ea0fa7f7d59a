/*
 * Stands in for the replay session's host with a small machine whose state depends on nothing but
 * the input it is fed. A case calls reset, changes fields of the shared Host, then calls frame
 * once per frame; the session reaches the __wrap_ functions, which answer from that same Host or
 * log into it. Anchors and loads work in two stages: a request marks them pending, and a later
 * take call saves or restores the machine. Because equal input gives equal RAM, cycles and
 * digests, a difference in a replay comes from the input or from a knob the case has set.
 */
#include "replay_fake_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "states/replay_host.h"
#include "states/replay_session.h"

namespace replay_fake {

namespace {

// FNV-1a in 32 bits: XOR first, then multiply, with wrap-around. No bytes at all give the starting
// value.
u32 fnv(const u8 *bytes, size_t count)
{
    u32 h = 2166136261u;
    for (size_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * 16777619u;
    return h;
}

// Layout shared with restore: cycle at 0, av at 8, frame at 12, RAM from 16 on. With 2 MiB of RAM
// a blob is 2,097,168 bytes.
std::vector<u8> snapshot(const Machine &m)
{
    std::vector<u8> blob(16 + m.ram.size());
    std::memcpy(blob.data(), &m.cycle, 8);
    std::memcpy(blob.data() + 8, &m.av, 4);
    std::memcpy(blob.data() + 12, &m.frame, 4);
    std::memcpy(blob.data() + 16, m.ram.data(), m.ram.size());
    return blob;
}

// Needs a blob made by snapshot: the size is not checked, and the RAM keeps the size it has.
void restore(Machine &m, const std::vector<u8> &blob)
{
    std::memcpy(&m.cycle, blob.data(), 8);
    std::memcpy(&m.av, blob.data() + 8, 4);
    std::memcpy(&m.frame, blob.data() + 12, 4);
    std::memcpy(m.ram.data(), blob.data() + 16, m.ram.size());
}

} // namespace

Host &host()
{
    static Host h;
    return h;
}

void reset()
{
    // The slot folder survives a reset, so a case can go on with files it wrote before; the other
    // fields return to their defaults.
    const std::string folder = host().folder;
    host() = Host{};
    host().folder = folder;
    ReplayIdentity &id = host().identity;
    id.present = 1;
    std::snprintf(id.build_pin, sizeof id.build_pin, "%s", "0123456789abcdef0123456789abcdef01234567");
    std::snprintf(id.disc_serial, sizeof id.disc_serial, "%s", "SLUS-00001");
    std::snprintf(id.bios_stem, sizeof id.bios_stem, "%s", "SCPH1001");
    std::snprintf(id.boot_mode, sizeof id.boot_mode, "%s", "hle");
    id.disc_digest_kind = 2;
    std::memset(id.disc_digest, 0x11, sizeof id.disc_digest);
    // The two card images get different fill bytes, so swapped cards show up in a comparison.
    for (size_t i = 0; i < host().cards.size(); ++i) host().cards[i] = static_cast<u8>(i < 131072 ? 0xC1 : 0xC2);
}

void step(u16 word, u32 sticks)
{
    Machine &m = host().machine;
    const u32 f = m.frame++;
    // One byte per frame, each frame in the next 4 KiB page. Frame 513 writes page 1, offset 1,
    // which is address 4097. A lost or changed input therefore shows in the page of its own frame.
    m.ram[(f % 512) * 4096 + (f / 512) % 4096] = static_cast<u8>(word);
    // Input 0xFFFF with centred sticks costs 1000 + 255 + 128 = 1383 cycles. The nudge frame adds
    // one more without touching RAM; its default of -1 matches no frame.
    m.cycle += 1000 + (word & 0xFF) + (sticks & 0xFF) + (static_cast<s64>(f) == host().cycle_nudge_frame ? 1 : 0);
    m.av = m.av * 31 + word;
    if (host().at_power_on) host().at_power_on = false;
}

int frame(u16 live_word, u32 live_sticks)
{
    // The session may overwrite this copy, and live_sticks stays intact for the case where it does
    // not own the frame.
    u32 sticks = live_sticks;
    u16 out_word = 0;
    u32 out_sticks = 0;
    const int owned = replay_session_boundary(live_word, &sticks, &out_word, &out_sticks);
    if (owned)
        step(out_word, out_sticks);
    else
        step(live_word, live_sticks);
    return owned;
}

std::vector<std::string> osd_lines()
{
    std::vector<std::string> out;
    for (const auto &[text, ms] : host().osd) out.push_back(text + "|" + std::to_string(ms));
    return out;
}

} // namespace replay_fake

using replay_fake::host;

extern "C" {

void __wrap_replay_host_osd(const char *text, u32 ms) { host().osd.emplace_back(text ? text : "", ms); }

int __wrap_replay_host_can_record(char *reason, size_t size)
{
    if (host().can_record_refusal.empty()) return 1;
    std::snprintf(reason, size, "%s", host().can_record_refusal.c_str());
    return 0;
}

int __wrap_replay_host_identity(InputRouteMeta *meta, char *reason, size_t size)
{
    if (!host().identity_refusal.empty()) {
        std::snprintf(reason, size, "%s", host().identity_refusal.c_str());
        return 0;
    }
    meta->identity = host().identity;
    return 1;
}

int __wrap_replay_host_request_anchor(void)
{
    // Nothing is saved yet: the anchor shows the machine as it is when take_anchor hands it over.
    if (!host().anchor_grant) return 0;
    host().anchor_pending = true;
    return 1;
}

int __wrap_replay_host_take_anchor(u8 **blob, size_t *size)
{
    if (!host().anchor_pending) return 0;
    // With a delay of 2, two calls answer 0 and the third delivers.
    if (host().anchor_delay > 0) {
        --host().anchor_delay;
        return 0;
    }
    // Cleared before the failure answer, so a failed anchor is reported once and later calls
    // answer 0.
    host().anchor_pending = false;
    if (host().anchor_result < 0) return -1;
    // The snapshot goes out in a malloc'd buffer that the host does not keep, so freeing it falls
    // to the caller.
    const std::vector<u8> state = replay_fake::snapshot(host().machine);
    *blob = static_cast<u8 *>(std::malloc(state.size()));
    std::memcpy(*blob, state.data(), state.size());
    *size = state.size();
    return 1;
}

int __wrap_replay_host_load_anchor(const u8 *blob, size_t size)
{
    if (!host().load_grant) return 0;
    // The bytes are copied, and the machine stays as it is until take_load_result restores them.
    host().pending_load.assign(blob, blob + size);
    return 1;
}

int __wrap_replay_host_take_load_result(void)
{
    // An empty buffer doubles as the sign that no load is pending, which is why both outcomes
    // below clear it.
    if (host().pending_load.empty()) return 0;
    if (host().load_result < 0) {
        host().pending_load.clear();
        return -1;
    }
    replay_fake::restore(host().machine, host().pending_load);
    host().pending_load.clear();
    return 1;
}

void __wrap_replay_host_settings_capture(char *out, size_t size) { std::snprintf(out, size, "%s", host().settings.c_str()); }

void __wrap_replay_host_settings_apply(const char *text, char *differences, size_t size)
{
    host().applied_settings.push_back(text ? text : "");
    std::snprintf(differences, size, "%s", host().differences.c_str());
}

void __wrap_replay_host_settings_restore(void) { ++host().settings_restores; }

int __wrap_replay_host_thumb(u32 *pixels)
{
    // Consecutive values make a shifted or swapped pixel visible. The largest addend, 12,287, does
    // not carry into the top byte.
    for (int i = 0; i < 128 * 96; ++i) pixels[i] = 0xFF112233u + static_cast<u32>(i);
    return 1;
}

const char *__wrap_replay_host_game_title(void) { return host().title.c_str(); }
s32 __wrap_replay_host_frame_rate(void) { return 60; }
const u8 *__wrap_replay_host_ram(void) { return host().machine.ram.data(); }
u64 __wrap_replay_host_cycle(void) { return host().machine.cycle; }

int __wrap_replay_host_state_digest(u32 *core, u32 *av, u32 *aux, u32 *ext)
{
    if (!host().digests) return 0;
    // The cycle count is mixed into core, so a cycle nudge changes that digest while the RAM stays
    // equal. Noise flips the lowest bit of av alone, and aux and ext are constant.
    const replay_fake::Machine &m = host().machine;
    *core = replay_fake::fnv(m.ram.data(), m.ram.size()) ^ static_cast<u32>(m.cycle);
    *av = m.av ^ (static_cast<s64>(m.frame) == host().av_noise_frame ? 1u : 0u);
    *aux = 0xA0A0A0A0u;
    *ext = 0xE0E0E0E0u;
    // Keyed by machine frame: when a replay passes a frame again, its digests replace those logged
    // earlier.
    host().digest_log[m.frame] = {*core, *av, *aux, *ext};
    return 1;
}

const char *__wrap_replay_host_export_dir(void)
{
    // Static, so the returned pointer stays valid until the next call.
    static std::string dir;
    dir = host().folder + "/replays";
    return dir.c_str();
}

const char *__wrap_replay_host_disc_serial(void) { return "SLUS-00001"; }
int __wrap_replay_host_at_power_on(void) { return host().at_power_on ? 1 : 0; }
void __wrap_replay_host_power_on_begin(void) { ++host().power_on_pins; }

int __wrap_replay_host_cards_capture(u8 *images, u32 *mask)
{
    // Both images are copied whatever the mask says, so the caller needs room for 262,144 bytes.
    std::memcpy(images, host().cards.data(), host().cards.size());
    *mask = host().cards_mask;
    return 1;
}

int __wrap_replay_host_cards_install(const u8 *images, u32 mask)
{
    if (!host().cards_grant) return 0;
    host().installed_cards.assign(images, images + 2 * 131072);
    host().installed_mask = mask;
    return 1;
}

void __wrap_replay_host_cards_restore(void) { ++host().cards_restores; }

int __wrap_replay_host_slot_base(char *folder, size_t folder_size, char *base, size_t base_size)
{
    if (host().folder.empty()) return 0;
    std::snprintf(folder, folder_size, "%s", host().folder.c_str());
    std::snprintf(base, base_size, "%s", "replay_test");
    return 1;
}

void __wrap_replay_host_product(char *out, size_t size) { std::snprintf(out, size, "%s", host().product.c_str()); }

} // extern "C"
