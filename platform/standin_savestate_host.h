// Seams of the stand-ins that save states call in the host frontend and the texture-pack
// session: the calls are recorded (standin_calls.h) and the answers set here.
#pragma once

#include <string>

struct StandinSavestateHost {
    int residency_ok = 1;  // gpu_hd_textures_residency_load's answer
    std::string residency; // the blob gpu_hd_textures_residency_save gives; none when empty
    int savestates_supported = 1;
};
StandinSavestateHost &standin_savestate_host();
void standin_savestate_host_reset();
