// A fake host behind the replay session's callbacks (the link wraps every replay_host_ function):
// a tiny deterministic machine whose RAM, cycle count and four digests follow the input it is fed,
// with an anchor it can save and load, memory cards, settings and identity texts a case can change,
// and a record of every OSD text with its duration.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/psx_types.h"
#include "states/input_route_file.h"

namespace replay_fake {

struct Machine {
    std::vector<u8> ram = std::vector<u8>(0x200000, 0);
    u64 cycle = 0;
    u32 av = 0;
    u32 frame = 0; // frames stepped since power-on
};

struct Host {
    Machine machine;
    bool at_power_on = false;
    std::string can_record_refusal;    // empty: a recording may start
    std::string identity_refusal;      // empty: the identity is given
    ReplayIdentity identity{};
    std::string product = "exe_sha256=00ff\ncodegen=12345678\nbios_crc32=abcd1234\nrenderer=software\nplatform=linux-x64\n";
    std::string settings = "cd_speed=2\nmods=none\n";
    std::string differences;           // what applying a replay's settings reports
    bool anchor_grant = true;          // the anchor request is accepted
    int anchor_delay = 0;              // boundaries before the anchor is ready
    int anchor_result = 1;             // 1 taken, -1 failed
    bool anchor_pending = false;
    bool load_grant = true;
    int load_result = 1;               // 1 loaded, -1 failed
    std::vector<u8> pending_load;
    bool cards_grant = true;
    std::vector<u8> cards = std::vector<u8>(2 * 131072, 0);
    u32 cards_mask = 3;
    std::vector<u8> installed_cards;
    u32 installed_mask = 0;
    bool digests = true;               // the host gives digests
    s64 av_noise_frame = -1;           // the av digest is off by one at this machine frame
    s64 cycle_nudge_frame = -1;        // this machine frame takes one cycle more, RAM alike
    std::map<u32, std::vector<u32>> digest_log; // machine frame -> the four digests handed out
    std::vector<std::pair<std::string, u32>> osd;
    std::vector<std::string> applied_settings;
    int settings_restores = 0, cards_restores = 0, power_on_pins = 0;
    std::string folder;                // slot folder (base "replay_test")
    std::string title = "Game";
};

Host &host();
void reset();

// The machine's step with the input of one frame.
void step(u16 word, u32 sticks);
// One frame as the host runs it: the boundary with the live input, then the machine steps with
// the replay's input when the session supplies it, else the live one. Answers the boundary's result.
int frame(u16 live_word, u32 live_sticks = 0x80808080u);
// The OSD texts shown, oldest first, as "text|ms".
std::vector<std::string> osd_lines();

} // namespace replay_fake
