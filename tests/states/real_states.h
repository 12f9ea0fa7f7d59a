// Real saved states: guest programs are run on the machine (in the default configuration and in the
// reference models that change a section's layout) and saved at a few of their frames through the
// save path a player's save takes. The state fuzz targets start from them (their seed files are
// written at build time by state_seed_writer) and the tests check that every one of them loads.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/psx_types.h"

namespace real_states {

// The configuration a machine runs in: one of the reference models, or none. A model's variable
// is set while the machine is brought up, or, for a model of the SPU alone, while the SPU is
// started again once the machine is up (the SPU's key timing belongs to a timing profile that
// needs an input route; its section is the same in a machine without one).
struct Model {
    const char *name;     // "default", "key_timing", "mdec_reference"
    const char *variable; // null for the default configuration
    const char *value;
    bool spu_only;
};

extern const Model kDefault;
extern const Model kKeyTiming;
extern const Model kMdecReference;

struct State {
    std::string name; // program and frame, "disc_demo_f30"
    const Model *model;
    std::vector<u8> blob; // as the save path wrote it
};

// Runs the programs of guest_dir (their disc and memory cards are made in work_dir) and saves
// states along the way; empty with a reason in error when a program could not run.
std::vector<State> capture(const std::string &guest_dir, const std::string &work_dir, std::string &error);

// The blob's sections by id, inflated.
std::map<u32, std::vector<u8>> sections(const std::vector<u8> &blob);

// The same state with its large sections (RAM, VRAM, sound RAM) compressed and every other stored
// as it is, so that a fuzzer's changes land on the device sections.
std::vector<u8> repack(const std::vector<u8> &blob);

// Brings a machine up in the model's configuration: power_on starts it, then a model of the SPU
// alone restarts the SPU in that model.
void bring_up(const Model &model, const std::function<void()> &power_on);
// The SPU of a running machine restarted in a model of the SPU alone; nothing for other models.
void restart_spu(const Model &model);

} // namespace real_states
